#include "core/homebridge.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

std::atomic<THomeBridge*> po_g_homeBridge{nullptr};

namespace {
std::mutex hardcopyMutex;
std::condition_variable hardcopyChanged;
THardcopyCount hardcopies{0, 0};
int lastHardcopyResult = 0;
} // namespace

void hardcopyAsked()
{
    std::lock_guard<std::mutex> lock(hardcopyMutex);
    ++hardcopies.asked;
}

void hardcopyEnded(int result)
{
    {
        std::lock_guard<std::mutex> lock(hardcopyMutex);
        ++hardcopies.ended;
        lastHardcopyResult = result;
    }
    hardcopyChanged.notify_all();
}

THardcopyCount hardcopyCount()
{
    std::lock_guard<std::mutex> lock(hardcopyMutex);
    return hardcopies;
}

int waitHardcopies(THardcopyCount before, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(hardcopyMutex);
    if (hardcopies.asked == before.asked)
        return 0;
    const uint32_t asked = hardcopies.asked;
    const bool ended = hardcopyChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [asked] {
        return static_cast<int32_t>(hardcopies.ended - asked) >= 0;
    });
    return ended ? lastHardcopyResult : -1;
}
