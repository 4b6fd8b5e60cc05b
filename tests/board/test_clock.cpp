// The real sleeps of board/clock.h: the whole length, whole seconds included, resumed when a
// signal interrupts them (a `timespec` of more than 999,999,999 ns is refused by the system, and
// a sleep that gives up at a signal ends early).
#include "board/clock.h"
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <functional>
#include <pthread.h>
#include <thread>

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
    for (const Case& c : cases) {
        s_signals = 0;
        std::atomic<bool> done{false};
        const pthread_t sleeper = ::pthread_self();
        std::thread interrupter([&] {
            while (!done) {
                ::pthread_kill(sleeper, SIGUSR2);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
        const int64_t start = nowMs();
        c.sleep();
        const int64_t elapsed = nowMs() - start;
        done = true;
        interrupter.join();
        EXPECT_GE(elapsed, c.lengthMs) << c.name;
        EXPECT_GT(s_signals.load(), 1) << c.name << ": the sleep was never interrupted";
    }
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
