/*
 * Clock reads go through a replaceable BoardClock. boardClock() returns the one setBoardClock
 * stored, or else a never-destroyed host clock over CLOCK_REALTIME and CLOCK_MONOTONIC.
 * monotonicMs and the sleeps always use the host's clocks, whatever clock is installed.
 */
#include "board/clock.h"

#include <atomic>
#include <cerrno>

namespace {

class HostClock : public BoardClock {
public:
    timespec realtime() override
    {
        timespec t{};
        ::clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }
    timespec monotonic() override
    {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return t;
    }
};

HostClock& hostClock()
{
    // Never destroyed: a thread may read it while the process ends.
    static HostClock* clock = new HostClock;
    return *clock;
}

std::atomic<BoardClock*> s_clock{nullptr};

} // namespace

BoardClock& boardClock()
{
    BoardClock* c = s_clock.load();
    return c ? *c : hostClock();
}

void setBoardClock(BoardClock* clock)
{
    s_clock.store(clock);
}

int64_t monotonicMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // The nanoseconds are truncated, not rounded: tv_sec 5 with tv_nsec 2,999,999 gives 5002.
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void sleepUs(int64_t microseconds)
{
    if (microseconds <= 0)
        return;
    timespec left{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000L};
    // nanosleep leaves the remaining time in left, so a retry sleeps only that remainder. For
    // example, 1,500,000 us starts as 1 s plus 500,000,000 ns.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void sleepMs(int64_t milliseconds)
{
    if (milliseconds > 0)
        sleepUs(milliseconds * 1000);
}
