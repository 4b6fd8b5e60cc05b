// Thread starts: round-robin policy and the share's priority in the attributes, the
// inherit-scheduler attribute at its default, so the thread runs with its creator's scheduling;
// the board and the simulated board alike. A thread's request for short turns.
#include "board/process.h"
#include "board/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <cstdint>
#include <sched.h>
#include <string>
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
