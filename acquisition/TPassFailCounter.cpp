/*
 * Keeps pass and fail counts under one mutex, each saturating at kMaxCount, and renders a chosen
 * count over their total as text.
 */
#include "acquisition/TPassFailCounter.h"

#include "board/lock.h"

namespace {

std::string number(int64_t n)
{
    if (n >= TPassFailCounter::kMaxCount)
        return ">99999";
    return std::to_string(n);
}

} // namespace

void TPassFailCounter::raz()
{
    TMutexLock lock(mutex);
    passCount = 0;
    failCount = 0;
}

void TPassFailCounter::incPass()
{
    TMutexLock lock(mutex);
    if (passCount < kMaxCount)
        ++passCount;
}

void TPassFailCounter::incFail()
{
    TMutexLock lock(mutex);
    if (failCount < kMaxCount)
        ++failCount;
}

std::string TPassFailCounter::get(int16_t type)
{
    int64_t total;
    int64_t count;
    {
        TMutexLock lock(mutex);
        total = int64_t(passCount) + failCount;
        // Type 1 picks passes, 2 fails, any other value the total; both are read under one lock,
        // so they agree.
        count = type == 1 ? passCount : type == 2 ? failCount : total;
    }
    return number(count) + " / " + number(total);
}
