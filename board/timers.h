// POSIX timers whose expiries run a callback on a thread of the program's own, alike on the board
// and on the simulated board. The C library's thread notification starts its threads behind
// the program's back (no startThread attributes, and race checkers cannot follow them); here each
// timer has one thread, started by startThread (board/threads.h), that waits for the timer's
// signal and runs the callback, one expiry after the other.
#pragma once

#include <csignal>
#include <ctime>

// Creates a CLOCK_MONOTONIC timer, disarmed, and its thread (named `name`, round-robin at
// `sharePercent`). The timer is armed and read with timer_settime and timer_gettime as any
// POSIX timer; each expiry calls callback(value) on the thread (overruns are not repeated).
// False, and nothing left behind, when the timer or its thread could not be made. A made timer's
// handle is never the zero handle, which callers keep for "no timer".
bool createThreadTimer(timer_t* timer, void (*callback)(union sigval), union sigval value, int sharePercent,
                       const char* name);
// Deletes a timer createThreadTimer made and ends its thread, after a callback under way has
// returned (at once when called from that callback: the thread then ends after it). The caller
// must hold no lock the callback takes. Any other timer is simply deleted.
void deleteThreadTimer(timer_t timer);
