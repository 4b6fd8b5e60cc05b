// How startThread (board/process.h) sets up the threads it starts, alike on the board and on the
// simulated board: round-robin policy and the priority of the thread's share stored in its
// attributes, the inherit-scheduler attribute left at its default, so every thread runs with the
// scheduling of the thread that created it (real-time shares would starve the screen).
#pragma once

#include <functional>
#include <pthread.h>

// Test hook: called in the creating thread with each thread's name (null when it has none) and
// its attributes, just before the thread is created. It returns 0 to let the thread be created,
// or an error number that the start returns instead, as pthread_create does when the system has
// no room for another thread (EAGAIN); nullptr removes it.
using TThreadStartObserver = std::function<int(const char* name, const pthread_attr_t& attributes)>;
void setThreadStartObserver(TThreadStartObserver observer);
