// The real sleeps of board/clock.h: the whole length, whole seconds included, resumed when a
// signal interrupts them (a `timespec` of more than 999,999,999 ns is refused by the system, and
// a sleep that gives up at a signal ends early).
#include "board/clock.h"
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> s_signals{0};

void countSignal(int) { s_signals.fetch_add(1); }

int64_t nowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

TEST(BoardSleep, SleepsTheWholeLengthAcrossSecondsAndSignals)
{
    struct Case {
        const char* name;
        std::function<void()> sleep;
        int64_t lengthMs;
    };
    const Case cases[] = {
        {"sleepUs(1'200'000)", [] { sleepUs(1'200'000); }, 1200},
        {"sleepMs(1'100)", [] { sleepMs(1'100); }, 1100},
        {"sleepUs(300'000)", [] { sleepUs(300'000); }, 300},
    };
    // A handler without SA_RESTART: each signal interrupts the sleep with EINTR.
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &before), 0);
    // The signals come from a timer aimed at this thread, not from another thread: on a loaded
    // host such a thread may not run at all during a 300 ms sleep. A sleep that still met fewer
    // than two is tried again; its length is checked every time.
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGUSR2;
    event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
    timer_t timer{};
    ASSERT_EQ(::timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
    const itimerspec every20ms{{0, 20'000'000}, {0, 20'000'000}};
    const itimerspec off{};
    for (const Case& c : cases) {
        int signals = 0;
        for (int attempt = 0; attempt < 5 && signals < 2; ++attempt) {
            s_signals = 0;
            const int64_t start = nowMs();
            ASSERT_EQ(::timer_settime(timer, 0, &every20ms, nullptr), 0);
            c.sleep();
            ::timer_settime(timer, 0, &off, nullptr);
            const int64_t elapsed = nowMs() - start;
            signals = s_signals.load();
            EXPECT_GE(elapsed, c.lengthMs) << c.name;
        }
        EXPECT_GE(signals, 2) << c.name << ": the sleep was never interrupted";
    }
    ::timer_delete(timer);
    ::sigaction(SIGUSR2, &before, nullptr);
}

TEST(BoardSleep, NoLengthReturnsAtOnce)
{
    const int64_t start = nowMs();
    sleepUs(0);
    sleepUs(-1'000'000);
    sleepMs(0);
    sleepMs(-5'000);
    EXPECT_LT(nowMs() - start, 1000);  // a negative length never turns into a long sleep
}

} // namespace
