// Thread starts: round-robin policy and the share's priority in the attributes, the
// inherit-scheduler attribute at its default, so the thread runs with its creator's scheduling;
// the board and the simulated board alike. A thread's request for short turns. The timers'
// threads.
#include "board/process.h"
#include "board/threads.h"
#include "board/timers.h"
#include "tests/support/hangbound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <cstdint>
#include <sched.h>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

struct TSeen {
    int policy = -1;
    int priority = -1;
};

void* recordScheduling(void* p)
{
    auto* seen = static_cast<TSeen*>(p);
    sched_param param{};
    pthread_getschedparam(pthread_self(), &seen->policy, &param);
    seen->priority = param.sched_priority;
    return nullptr;
}

TSeen ownScheduling()
{
    TSeen own;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &own.policy, &param);
    own.priority = param.sched_priority;
    return own;
}

} // namespace

TEST(ThreadScheduling, AttributesCarryTheShareAndTheThreadRunsWithItsCreatorsScheduling)
{
    const int low = sched_get_priority_min(SCHED_RR);
    const int high = sched_get_priority_max(SCHED_RR);
    struct TAttributes {
        int policy = -1, priority = -1, inherit = -1, detach = -1;
    };
    for (const int share : {0, 15, 45, 65, 100}) {
        for (const bool detached : {false, true}) {
            SCOPED_TRACE(std::to_string(share) + (detached ? " detached" : " joinable"));
            TAttributes attributes;
            setThreadStartObserver([&](const char*, const pthread_attr_t& a) {
                sched_param param{};
                pthread_attr_getschedpolicy(&a, &attributes.policy);
                pthread_attr_getschedparam(&a, &param);
                attributes.priority = param.sched_priority;
                pthread_attr_getinheritsched(&a, &attributes.inherit);
                pthread_attr_getdetachstate(&a, &attributes.detach);
                return 0;
            });
            TSeen seen;
            pthread_t id{};
            ASSERT_EQ(startThread(&id, detached ? [](void*) -> void* { return nullptr; } : recordScheduling, &seen,
                                  share, detached, "schedTest"),
                      0);
            setThreadStartObserver(nullptr);
            EXPECT_EQ(attributes.policy, SCHED_RR);
            EXPECT_EQ(attributes.priority, priorityForShare(low, high, share));
            EXPECT_EQ(attributes.inherit, PTHREAD_INHERIT_SCHED);
            EXPECT_EQ(attributes.detach, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
            if (!detached) {
                pthread_join(id, nullptr);
                EXPECT_EQ(seen.policy, ownScheduling().policy);
                EXPECT_EQ(seen.priority, ownScheduling().priority);
            }
        }
    }
}

namespace {

// The calling thread's slice in nanoseconds as the kernel reports it: 0 from a kernel without
// slices of its own per thread, -1 when it cannot be read.
long long ownSlice()
{
    TSchedAttr attr{};
    if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0)
        return -1;
    return static_cast<long long>(attr.runtime);
}

} // namespace

TEST(ThreadScheduling, ASliceRequestKeepsTheNicenessAndARealTimePolicy)
{
    // A fair thread with a niceness of its own: the slice is set, the niceness stays.
    std::thread([] {
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);
        const long long before = ownSlice();
        EXPECT_TRUE(setThreadSlice(300));
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 5);
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
        if (before > 0) {
            EXPECT_EQ(ownSlice(), 300000);
        }
        EXPECT_FALSE(setThreadSlice(0));
    }).join();
    // A real-time thread keeps its policy and priority (where this process may have one).
    std::thread([] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
            return;
        EXPECT_FALSE(setThreadSlice(300));
        int policy = -1;
        sched_param now{};
        pthread_getschedparam(pthread_self(), &policy, &now);
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_EQ(now.sched_priority, param.sched_priority);
    }).join();
}

namespace {

std::atomic<bool> g_serviceStop{false};
std::atomic<int> g_serviceEnded{0};
std::atomic<bool> g_serviceDeaf{false};

// A service that begins late and clears its flag as it begins, as the instrument's do: a stop
// said before that is lost, and only a stop said again ends it.
void* lateService(void*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_serviceStop = false;
    while (!g_serviceStop || g_serviceDeaf)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++g_serviceEnded;
    return nullptr;
}

} // namespace

TEST(ServiceThreads, APowerOffEndsThemEvenBeforeTheyListenAndNamesOneThatStaysDeaf)
{
    std::string failed;
    ASSERT_TRUE(runPowerOffUndos(&failed)) << failed;
    g_serviceEnded = 0;
    pthread_t first, second;
    ASSERT_EQ(startServiceThread(&first, lateService, nullptr, 50, "late one", [] { g_serviceStop = true; }), 0);
    // A second start before a power-off is ended too.
    ASSERT_EQ(startServiceThread(&second, lateService, nullptr, 50, "late one", [] { g_serviceStop = true; }), 0);
    EXPECT_TRUE(runPowerOffUndos(&failed)) << failed;
    EXPECT_EQ(g_serviceEnded, 2);

    g_serviceDeaf = true;
    pthread_t deaf;
    ASSERT_EQ(startServiceThread(&deaf, lateService, nullptr, 50, "deaf one", [] { g_serviceStop = true; }, 300), 0);
    EXPECT_FALSE(runPowerOffUndos(&failed));
    EXPECT_EQ(failed, "deaf one");
    // A loaded host may begin it only now, clearing the stops said before: said again until it
    // ends, as the undo does.
    g_serviceDeaf = false;
    while (g_serviceEnded < 3) {
        g_serviceStop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pthread_join(deaf, nullptr);
    EXPECT_EQ(g_serviceEnded, 3);
}

namespace {

// What a timer's expiries saw: the threads they ran on and how many ran; a callback may hold
// the thread for a while or delete its own timer.
struct TExpiries {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    std::vector<pthread_t> threads;
    std::string name;
    bool lingering = false;   // the next expiry holds its thread 50 ms
    bool lingerDone = false;
    bool deleteOwn = false;   // the next expiry deletes its own timer
    bool ownDeleted = false;
    timer_t timer{};
};

void countExpiry(union sigval value)
{
    auto* e = static_cast<TExpiries*>(value.sival_ptr);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    bool linger = false, deleteOwn = false;
    {
        std::lock_guard<std::mutex> hold(e->lock);
        ++e->count;
        e->threads.push_back(pthread_self());
        e->name = name;
        std::swap(linger, e->lingering);
        std::swap(deleteOwn, e->deleteOwn);
    }
    e->changed.notify_all();
    if (linger) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> hold(e->lock);
        e->lingerDone = true;
    }
    if (deleteOwn) {
        deleteThreadTimer(e->timer);
        std::lock_guard<std::mutex> hold(e->lock);
        e->ownDeleted = true;
        e->changed.notify_all();
    }
}

// Threads of this process by the name they gave themselves.
int threadsNamed(const std::string& name)
{
    int n = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name)
                ++n;
        }
        closedir(tasks);
    }
    return n;
}

void armEvery(timer_t timer, long nanoseconds)
{
    const itimerspec every{{0, nanoseconds}, {0, nanoseconds}};
    ASSERT_EQ(timer_settime(timer, 0, &every, nullptr), 0);
}

} // namespace

// Expiries run on one thread of the timer's own, started as every thread is (so that a race
// checker follows it, and the board schedules it as the others); deleting the timer ends that
// thread after the expiry under way, and an expiry may delete its own timer.
TEST(ThreadTimers, ExpiriesRunOnTheTimersOwnStartedThreadThatTheDeletionEnds)
{
    struct TSeenStart {
        int starts = 0, policy = -1, priority = -1, inherit = -1;
    } seen;
    setThreadStartObserver([&](const char* name, const pthread_attr_t& a) {
        if (name && std::strcmp(name, "timerTest") == 0) {
            ++seen.starts;
            sched_param param{};
            pthread_attr_getschedpolicy(&a, &seen.policy);
            pthread_attr_getschedparam(&a, &param);
            seen.priority = param.sched_priority;
            pthread_attr_getinheritsched(&a, &seen.inherit);
        }
        return 0;
    });
    TExpiries e;
    sigval value{};
    value.sival_ptr = &e;
    const bool made = createThreadTimer(&e.timer, countExpiry, value, 100, "timerTest");
    setThreadStartObserver(nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(seen.starts, 1);
    EXPECT_EQ(seen.policy, SCHED_RR);
    EXPECT_EQ(seen.priority, sched_get_priority_max(SCHED_RR));
    EXPECT_EQ(seen.inherit, PTHREAD_INHERIT_SCHED);

    armEvery(e.timer, 2'000'000);
    {
        std::unique_lock<std::mutex> hold(e.lock);
        ASSERT_TRUE(e.changed.wait_for(hold, kHangBound, [&] { return e.count >= 3; }));
        EXPECT_EQ(e.name, "timerTest");
        for (pthread_t t : e.threads)
            EXPECT_TRUE(pthread_equal(t, e.threads.front()));
        // The next expiry holds its thread while the timer is deleted.
        e.count = 0;
        e.lingering = true;
        ASSERT_TRUE(e.changed.wait_for(hold, kHangBound, [&] { return e.count >= 1; }));
    }
    deleteThreadTimer(e.timer);
    {
        std::lock_guard<std::mutex> hold(e.lock);
        EXPECT_TRUE(e.lingerDone) << "the deletion returned while an expiry was under way";
    }
    EXPECT_EQ(threadsNamed("timerTest"), 0);

    // An expiry that deletes its own timer returns, and its thread ends after it.
    TExpiries own;
    value.sival_ptr = &own;
    ASSERT_TRUE(createThreadTimer(&own.timer, countExpiry, value, 100, "timerOwnTest"));
    own.deleteOwn = true;
    armEvery(own.timer, 2'000'000);
    {
        std::unique_lock<std::mutex> hold(own.lock);
        EXPECT_TRUE(own.changed.wait_for(hold, kHangBound, [&] { return own.ownDeleted; }));
    }
    const auto end = std::chrono::steady_clock::now() + kHangBound;
    while (threadsNamed("timerOwnTest") != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(threadsNamed("timerOwnTest"), 0);
    std::lock_guard<std::mutex> hold(own.lock);
    EXPECT_EQ(own.count, 1);
}

// The driver keeps the zero handle for a timer not made, and the kernel numbers a process's timers
// from 0: a timer of that number would be neither disarmed by the driver's commands nor safe from
// a call on the handle of a timer not made. Made first in its process, as the driver's are.
TEST(ThreadTimers, NoMadeTimerHasTheZeroHandleThatStandsForNone)
{
    TExpiries e;
    sigval value{};
    value.sival_ptr = &e;
    ASSERT_TRUE(createThreadTimer(&e.timer, countExpiry, value, 100, "timerZeroTest"));
    EXPECT_NE(e.timer, timer_t());
    // Arming the zero handle, as a driver that was never opened does, starts no made timer.
    const itimerspec soon{{0, 0}, {0, 1'000'000}};
    timer_settime(timer_t(), 0, &soon, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> hold(e.lock);
        EXPECT_EQ(e.count, 0) << "the zero handle armed a made timer";
    }
    deleteThreadTimer(e.timer);
}
