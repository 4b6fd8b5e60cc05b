// Scoped locking of the pthread mutexes the threads share: the mutex is held from the guard's
// construction to the end of its scope, whatever the exit path.
#pragma once

#include <pthread.h>

class TMutexLock {
public:
    explicit TMutexLock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~TMutexLock() { pthread_mutex_unlock(&mutex_); }
    TMutexLock(const TMutexLock&) = delete;
    TMutexLock& operator=(const TMutexLock&) = delete;

private:
    pthread_mutex_t& mutex_;
};
