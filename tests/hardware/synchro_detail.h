// The driver's synchronisation detail word, read and set under its lock.
#pragma once

#include "hardware/handshake.h"

#include <cstdint>
#include <pthread.h>

inline uint32_t detailWord()
{
    pthread_mutex_lock(&o_g_synchroAcqMutex);
    const uint32_t d = o_g_synchroAcqDetail;
    pthread_mutex_unlock(&o_g_synchroAcqMutex);
    return d;
}

// Waiters on the word are not woken: wake tells them.
inline void setDetail(uint32_t value, bool wake = false)
{
    pthread_mutex_lock(&o_g_synchroAcqMutex);
    o_g_synchroAcqDetail = static_cast<TSynchroDetail>(value);
    if (wake)
        pthread_cond_broadcast(&o_g_synchroAcqCond);
    pthread_mutex_unlock(&o_g_synchroAcqMutex);
}
