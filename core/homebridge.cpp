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
uint32_t hardcopiesStarted = 0;    // the number of the last hard copy whose write began
uint32_t hardcopiesGivenUp = 0;    // hard copies up to this number are not to be written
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
        if (hardcopies.ended != hardcopies.asked)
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

bool hardcopyStarts()
{
    std::lock_guard<std::mutex> lock(hardcopyMutex);
    if (hardcopies.ended == hardcopies.asked)
        return true;  // not asked through the bridge: nobody waits for it
    const uint32_t number = hardcopies.ended + 1;
    if (static_cast<int32_t>(hardcopiesGivenUp - number) >= 0)
        return false;
    hardcopiesStarted = number;
    return true;
}

int waitHardcopies(THardcopyCount before, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(hardcopyMutex);
    if (hardcopies.asked == before.asked)
        return 0;
    const uint32_t asked = hardcopies.asked;
    const auto allEnded = [asked] { return static_cast<int32_t>(hardcopies.ended - asked) >= 0; };
    if (hardcopyChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), allEnded))
        return lastHardcopyResult;
    // Reported failed, so never saved after all (a loaded host held the window past the bound).
    if (static_cast<int32_t>(hardcopiesStarted - asked) < 0) {
        hardcopiesGivenUp = asked;
        return -1;
    }
    // The last one is being written: only the medium is waited for.
    return hardcopyChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), allEnded) ? lastHardcopyResult : -1;
}
