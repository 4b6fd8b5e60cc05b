// The driver's synchronisation detail word, read and set under its lock.
#pragma once

#include "board/lock.h"
#include "hardware/handshake.h"

#include <cstdint>
#include <pthread.h>

inline uint32_t detailWord()
{
    TMutexLock lock(o_g_synchroAcqMutex);
    const uint32_t d = o_g_synchroAcqDetail;
    return d;
}

// Waiters on the word are not woken: wake tells them.
inline void setDetail(uint32_t value, bool wake = false)
{
    TMutexLock lock(o_g_synchroAcqMutex);
    o_g_synchroAcqDetail = static_cast<TSynchroDetail>(value);
    if (wake)
        pthread_cond_broadcast(&o_g_synchroAcqCond);
}
