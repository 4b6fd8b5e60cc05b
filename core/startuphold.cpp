/*
 * Keeps one mutex-guarded flag marking the remote services as held during start-up. Ending the
 * hold clears it and wakes every waiter, and waitForRemoteStartup sleeps on the condition variable
 * until the flag clears or the caller's stop turns true.
 */
#include "core/startuphold.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_held = false;

} // namespace

void holdRemoteForStartup()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_held = true;
}

void endRemoteStartupHold()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_held = false;
    g_changed.notify_all();
}

bool remoteStartupHeld()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_held;
}

bool waitForRemoteStartup(const std::atomic<bool>& stop, std::atomic<bool>* waiting)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_held)
        return true;
    if (waiting)
        *waiting = true;
    g_changed.wait(lock, [&stop] { return !g_held || stop.load(); });
    if (waiting)
        *waiting = false;
    // Woken by stop, the hold may still be on: false tells the caller to give up.
    return !g_held;
}

void wakeRemoteStartupWaiters()
{
    // Under the lock: a waiter between its look at stop and its sleep is not passed by.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_changed.notify_all();
}
