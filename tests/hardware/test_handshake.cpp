// The suspension hand-shake: owned and nested holds, hand-over between holders without a cycle
// of the real-time thread, stray resumes, release without waking, stop without waiting, the
// idle-cycle wake-up, and the debug check of the set-up commands.
#include "board/lock.h"
#include "hardware/handshake.h"
#include "tests/hardware/synchro_detail.h"
#include "tests/support/hangbound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;

bool parked()
{
    TMutexLock lock(o_g_acqSuspendedMutex);
    const bool p = b_g_acqSuspended != 0;
    return p;
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = kHangBound)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A real-time thread as the mode cycles behave: a cycle runs until a stop arrives, then it parks,
// waits for a resume and consumes the word as arming does (unless a stop is pending).
class TRealTime {
public:
    TRealTime()
        : thread_([this] { run(); })
    {
    }
    ~TRealTime()
    {
        quit_ = true;
        while (!finished_) {
            {
                TMutexLock lock(o_g_synchroAcqMutex);
                pthread_cond_broadcast(&o_g_synchroAcqCond);
            }
            if (parked())
                AcqResume(SYNCHRO_RESUME);  // nobody holds by now: stored, wakes it
            std::this_thread::sleep_for(1ms);
        }
        thread_.join();
    }

    int wakes() const { return wakes_.load(); }
    bool inCycle() const { return inCycle_.load(); }
    std::vector<uint32_t> details()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return details_;
    }
private:
    void run()
    {
        cycles();
        finished_ = true;
    }
    void cycles()
    {
        for (;;) {
            inCycle_ = true;
            {
                TMutexLock lock(o_g_synchroAcqMutex);
                while (!(o_g_synchroAcqDetail & SYNCHRO_STOP) && !quit_)
                    pthread_cond_wait(&o_g_synchroAcqCond, &o_g_synchroAcqMutex);
            }
            inCycle_ = false;
            if (quit_)
                return;
            const TSynchroDetail d = AcqWaitForResume(false, AcqParkBetweenCycles());
            if (quit_)
                return;
            {
                TMutexLock lock(o_g_synchroAcqMutex);
                if (!(o_g_synchroAcqDetail & SYNCHRO_STOP))
                    o_g_synchroAcqDetail = SYNCHRO_NONE;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                details_.push_back(d);
            }
            ++wakes_;
        }
    }

    std::atomic<bool> quit_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> inCycle_{false};
    std::atomic<int> wakes_{0};
    std::mutex mutex_;
    std::vector<uint32_t> details_;
    std::thread thread_;
};

// A thread that runs one step at a time on request, so a test can interleave two holders.
class TParty {
public:
    TParty()
        : thread_([this] { run(); })
    {
    }
    ~TParty()
    {
        post(nullptr);
        thread_.join();
    }
    // Queues a step; returns at once.
    void post(std::function<void()> step)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(std::move(step));
        ++posted_;
        changed_.notify_all();
    }
    // True once every queued step has finished (false after limit, which bounds only a hang: at a
    // load of 100 a step took more than 3 s).
    bool idle(std::chrono::milliseconds limit = kHangBound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return done_ == posted_; });
    }
    void run(std::function<void()> step)
    {
        post(std::move(step));
        ASSERT_TRUE(idle());
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> step;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return !steps_.empty(); });
                step = std::move(steps_.front());
                steps_.erase(steps_.begin());
            }
            if (!step)
                return;
            step();
            std::lock_guard<std::mutex> lock(mutex_);
            ++done_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::function<void()>> steps_;
    int posted_ = 0;
    int done_ = 0;
    std::thread thread_;
};
} // namespace

class HandshakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            TMutexLock lock(o_g_synchroAcqMutex);
            o_g_synchroAcqDetail = SYNCHRO_NONE;
        }
        AcqClearHandshakeMisuse();
    }
};

TEST_F(HandshakeTest, NestedSuspendInOneThreadEndsWithTheOutermostResume)
{
    TRealTime rt;
    AcqSuspend();
    EXPECT_TRUE(parked());
    AcqSuspend();  // the owner: at once
    EXPECT_TRUE(AcqHeldByCaller());
    AcqResume(SYNCHRO_TIMEBASE_CHANGE);  // inner level: nothing stored, the 1 remembered
    EXPECT_TRUE(AcqHeldByCaller());
    EXPECT_EQ(detailWord(), SYNCHRO_STOP);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rt.wakes(), 0);

    AcqResume(SYNCHRO_RESUME);
    EXPECT_FALSE(AcqHeldByCaller());
    ASSERT_TRUE(eventually([&] { return rt.wakes() == 1; }));
    EXPECT_EQ(rt.details(), std::vector<uint32_t>{SYNCHRO_TIMEBASE_CHANGE});

    // Without an inner 1 the outer 2 is what the real-time thread sees.
    AcqSuspend();
    AcqSuspend();
    AcqResume(SYNCHRO_RESUME);
    AcqResume(SYNCHRO_RESUME);
    ASSERT_TRUE(eventually([&] { return rt.wakes() == 2; }));
    EXPECT_EQ(rt.details().back(), SYNCHRO_RESUME);
}

TEST_F(HandshakeTest, SecondHolderWaitsAndTakesOverWithoutACycleInBetween)
{
    // The controller holds for a file action; the acquisition control thread's suspend waits, the
    // controller's resume hands the hold over, and the control thread's resume(1) wakes the
    // real-time thread exactly once.
    TRealTime rt;
    TParty controller, control;
    controller.run([] { AcqSuspend(); });
    ASSERT_TRUE(parked());

    std::atomic<bool> controlHolds{false};
    control.post([&] {
        AcqSuspend();
        controlHolds = true;
    });
    // The hand-over needs the second suspend waiting when the first party resumes.
    ASSERT_TRUE(eventually([] { return AcqWaitingHolders() == 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(controlHolds.load()) << "the second suspend waits while the first party holds";

    controller.run([] { AcqResume(SYNCHRO_RESUME); });
    ASSERT_TRUE(control.idle());
    EXPECT_TRUE(controlHolds.load());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rt.wakes(), 0) << "handed over: the real-time thread stays parked";
    EXPECT_TRUE(parked());
    EXPECT_EQ(detailWord(), SYNCHRO_STOP);

    control.run([] { AcqResume(SYNCHRO_TIMEBASE_CHANGE); });
    ASSERT_TRUE(eventually([&] { return rt.wakes() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rt.details(), std::vector<uint32_t>{SYNCHRO_TIMEBASE_CHANGE});
}

TEST_F(HandshakeTest, ARunningHoldHandedAStoppedAcquisitionResumesItAtItsEnd)
{
    // A measurement query's running hold waits while the controller holds for a file action; the
    // controller's resume hands the hold over with the acquisition still parked, and the query's
    // end must give the resume it left out, or the acquisition stays parked for good.
    TRealTime rt;
    TParty controller, query;
    controller.run([] { AcqSuspend(); });
    ASSERT_TRUE(parked());
    std::atomic<bool> queryHolds{false};
    query.post([&] {
        AcqHoldRunning();
        queryHolds = true;
    });
    ASSERT_TRUE(eventually([] { return AcqWaitingHolders() == 1; }));
    controller.run([] { AcqResume(SYNCHRO_RESUME); });
    ASSERT_TRUE(query.idle());
    EXPECT_TRUE(queryHolds.load());
    EXPECT_EQ(rt.wakes(), 0) << "handed over: the real-time thread stays parked";

    query.run([] { AcqEndRunningHold(); });
    ASSERT_TRUE(eventually([&] { return rt.wakes() == 1; })) << "the acquisition stayed parked";
    EXPECT_EQ(rt.details(), std::vector<uint32_t>{SYNCHRO_RESUME});

    // A running hold taken while nobody stopped the acquisition stores nothing at its end.
    query.run([] {
        AcqHoldRunning();
        AcqEndRunningHold();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rt.wakes(), 1);
    EXPECT_FALSE(parked());
    EXPECT_EQ(AcqHandshakeMisuse().strayReleases, 0u);
}

TEST_F(HandshakeTest, StrayResumeWhileAnotherHoldsIsIgnoredAndFlagged)
{
    TRealTime rt;
    TParty holder;
    holder.run([] { AcqSuspend(); });
    AcqResume(SYNCHRO_RESUME);  // this thread holds nothing
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rt.wakes(), 0);
    EXPECT_EQ(detailWord(), SYNCHRO_STOP);
    EXPECT_EQ(AcqHandshakeMisuse().strayResumes, 1u);

    holder.run([] { AcqResume(SYNCHRO_RESUME); });
    ASSERT_TRUE(eventually([&] { return rt.wakes() == 1; }));
    EXPECT_EQ(rt.details(), std::vector<uint32_t>{SYNCHRO_RESUME});
}

TEST_F(HandshakeTest, ReleaseWithoutWakingLeavesItParkedForTheNextHolder)
{
    // The autoset ends its hold without waking; the control thread's suspend then finds the
    // acquisition between two cycles at once, and its resume(1) restarts it.
    TRealTime rt;
    TParty autoset, control;
    autoset.run([] {
        AcqSuspend();
        AcqReleaseHold();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rt.wakes(), 0);
    EXPECT_TRUE(parked());

    control.run([] { AcqSuspend(); });  // returns: the flag is raised
    control.run([] { AcqResume(SYNCHRO_TIMEBASE_CHANGE); });
    ASSERT_TRUE(eventually([&] { return rt.wakes() == 1; }));
    EXPECT_EQ(rt.details(), std::vector<uint32_t>{SYNCHRO_TIMEBASE_CHANGE});

    // A release by a thread that holds nothing changes nothing.
    AcqReleaseHold();
    EXPECT_EQ(AcqHandshakeMisuse().strayReleases, 1u);
}

TEST_F(HandshakeTest, StopWithoutWaitingParksTheCycleAndTakesNoHold)
{
    TRealTime rt;
    ASSERT_TRUE(eventually([&] { return rt.inCycle(); }));
    AcqStopNoWait();
    EXPECT_FALSE(AcqHeldByCaller());
    ASSERT_TRUE(eventually([] { return parked(); }));
    EXPECT_EQ(detailWord(), SYNCHRO_STOP);

    // Nobody holds: a later holder gets through at once and its resume restarts the cycle.
    TParty control;
    control.run([] { AcqSuspend(); });
    control.run([] { AcqResume(SYNCHRO_RESUME); });
    ASSERT_TRUE(eventually([&] { return rt.wakes() == 1; }));
    EXPECT_EQ(AcqHandshakeMisuse().strayResumes, 0u);
}

TEST_F(HandshakeTest, SuspendArrivingBetweenAResumeAndTheRestartKeepsItParked)
{
    TRealTime rt;
    AcqSuspend();
    AcqReleaseHold();
    ASSERT_TRUE(parked());

    // A resume lets the real-time thread out of its wait, but it cannot lower its flag yet: the
    // suspend protocol's first steps hold the flag's mutex and store a stop.
    {
        TMutexLock lock(o_g_acqSuspendedMutex);
        {
            TMutexLock synchroLock(o_g_synchroAcqMutex);
            o_g_synchroAcqDetail = SYNCHRO_RESUME;
            pthread_cond_broadcast(&o_g_synchroAcqCond);
        }
        std::this_thread::sleep_for(20ms);  // it now waits for the flag's mutex
        {
            TMutexLock synchroLock(o_g_synchroAcqMutex);
            o_g_synchroAcqDetail = SYNCHRO_STOP;
            pthread_cond_broadcast(&o_g_synchroAcqCond);
        }
        EXPECT_EQ(b_g_acqSuspended, 1);  // the suspender sees it parked and goes to work
    }

    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(parked()) << "it must not start a cycle under the suspender's feet";
    EXPECT_EQ(rt.wakes(), 0);
    AcqResume(SYNCHRO_RESUME);
    ASSERT_TRUE(eventually([&] { return rt.wakes() == 1; }));
}

TEST_F(HandshakeTest, IdleCycleWaitsForTheNextResumeEvenWhenItCameBeforeTheWait)
{
    // Scripted parking thread: after an idle cycle it parks, lets a whole suspend-apply-resume of
    // another thread run, and only then waits. The resume must still wake it.
    std::mutex m;
    std::condition_variable cv;
    int parkedRound = -1, goRound = -1, wokeRound = -1;
    uint32_t woke = 0;
    constexpr int kRounds = 300;
    std::thread rt([&] {
        for (int round = 0; round < kRounds; ++round) {
            const uint64_t stamp = AcqParkBetweenCycles();
            {
                std::unique_lock<std::mutex> lock(m);
                parkedRound = round;
                cv.notify_all();
                cv.wait(lock, [&] { return goRound == round; });
            }
            const TSynchroDetail d = AcqWaitForResume(true, stamp);
            std::lock_guard<std::mutex> lock(m);
            woke = d;
            wokeRound = round;
            cv.notify_all();
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kHangBound, [&] { return parkedRound == round; }));
        lock.unlock();
        AcqSuspend();  // finds it parked
        AcqResume(SYNCHRO_TIMEBASE_CHANGE);
        lock.lock();
        goRound = round;
        cv.notify_all();
        ASSERT_TRUE(cv.wait_for(lock, kHangBound, [&] { return wokeRound == round; })) << "round " << round << ": the resume was lost";
        EXPECT_EQ(woke, SYNCHRO_TIMEBASE_CHANGE);
    }
    rt.join();
}

TEST_F(HandshakeTest, TimeBaseChangeOutlivesTheResumesThatFollowItBeforeTheCycle)
{
    // The acquisition control thread resumes with 1 after a time-base order; a measurement query
    // holds and resumes with 2 before the real-time thread has woken (a loaded processor). The
    // word then says 2, but the next scope cycle must still program the new time base.
    struct TCase {
        const char* what;
        std::vector<TSynchroDetail> resumes;
        bool programs;
    };
    const TCase cases[] = {
        {"1 then 2", {SYNCHRO_TIMEBASE_CHANGE, SYNCHRO_RESUME}, true},
        {"1 then 2 twice", {SYNCHRO_TIMEBASE_CHANGE, SYNCHRO_RESUME, SYNCHRO_RESUME}, true},
        {"1 alone", {SYNCHRO_TIMEBASE_CHANGE}, true},
        {"2 alone", {SYNCHRO_RESUME}, false},
    };
    for (const TCase& c : cases) {
        AcqHandshakeReset();
        AcqParkBetweenCycles();  // parked between two cycles; it wakes only after every holder
        for (TSynchroDetail d : c.resumes) {
            TParty holder;
            holder.run([d] {
                AcqSuspend();
                AcqResume(d);
            });
        }
        EXPECT_EQ(detailWord(), c.resumes.back()) << c.what;
        EXPECT_EQ(AcqTakeTimeBaseChange(), c.programs) << c.what;
        EXPECT_FALSE(AcqTakeTimeBaseChange()) << c.what << ": taken once";
    }
    AcqHandshakeReset();
}

TEST_F(HandshakeTest, IdleCycleDoesNotRunAgainOnAnOldResume)
{
    AcqResume(SYNCHRO_RESUME);  // the word says "run" already
    std::atomic<bool> woke{false};
    std::thread rt([&] {
        AcqWaitForResume(true, AcqParkBetweenCycles());
        woke = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(woke.load()) << "an idle cycle waits for a new resume";
    AcqSuspend();
    AcqResume(SYNCHRO_RESUME);
    rt.join();
    EXPECT_TRUE(woke.load());
}

TEST_F(HandshakeTest, AHoldThatOnlyReadsLeavesAnIdleAcquisitionParked)
{
    // The real-time thread parked after an idle cycle (a stopped scope): queries that only read
    // the record end their holds without waking it; any hold that may have changed something,
    // before or inside the reading one, or a thread stopped in a running cycle, is woken as ever.
    struct TCase {
        const char* what;
        bool idle;                          // parked after an idle cycle, or stopped in a cycle
        std::function<void(TParty&)> hold;  // what holders do while it is parked
        bool woken;  // once at least: resumes that come before it runs wake it once
    };
    const auto reads = [](TParty& p) {
        for (int i = 0; i < 20; ++i)
            p.run([] {
                AcqSuspend();
                AcqResumeUnchanged();
            });
    };
    const TCase cases[] = {
        {"reads while idle", true, reads, false},
        {"reads while stopped in a cycle", false, reads, true},
        {"a read nesting a time-base change", true,
         [](TParty& p) {
             p.run([] {
                 AcqSuspend();
                 AcqSuspend();
                 AcqResume(SYNCHRO_TIMEBASE_CHANGE);
                 AcqResumeUnchanged();
             });
         },
         true},
        {"a read after a release that left the restart to the next holder", true,
         [](TParty& p) {
             p.run([] {
                 AcqSuspend();
                 AcqReleaseHold();
             });
             p.run([] {
                 AcqSuspend();
                 AcqResumeUnchanged();
             });
         },
         true},
    };
    for (const TCase& c : cases) {
        AcqHandshakeReset();
        std::atomic<int> wakes{0};
        std::atomic<bool> quit{false};
        std::atomic<bool> done{false};
        // Parks again after every wake, as idle or as stopped as the case says.
        std::thread rt([&] {
            while (!quit) {
                const TSynchroDetail d = AcqWaitForResume(c.idle, AcqParkBetweenCycles());
                EXPECT_NE(d & (SYNCHRO_RESUME | SYNCHRO_TIMEBASE_CHANGE), 0u) << c.what;
                {
                    // Taken as arming takes it, so the next park waits again.
                    TMutexLock lock(o_g_synchroAcqMutex);
                    if (!(o_g_synchroAcqDetail & SYNCHRO_STOP))
                        o_g_synchroAcqDetail = SYNCHRO_NONE;
                }
                ++wakes;
            }
            done = true;
        });
        const auto settled = [&c] { return c.idle ? AcqParkedIdle() : parked(); };
        EXPECT_TRUE(eventually(settled)) << c.what;
        {
            TParty holder;
            c.hold(holder);
        }
        if (c.woken) {
            EXPECT_TRUE(eventually([&] { return wakes.load() > 0; })) << c.what;
        } else {
            std::this_thread::sleep_for(30ms);  // time for a wake it should not have had
            EXPECT_EQ(wakes.load(), 0) << c.what;
            EXPECT_TRUE(AcqParkedIdle()) << c.what;
        }
        // Woken into its end, wherever it is.
        quit = true;
        while (!done) {
            AcqNudgeForEnd();
            std::this_thread::sleep_for(1ms);
        }
        rt.join();
    }
    EXPECT_EQ(AcqHandshakeMisuse().strayResumes, 0u);
    AcqHandshakeReset();
}

TEST_F(HandshakeTest, HoldersAreSerialisedAndNoResumeIsLost)
{
    // Three parties suspend and resume in a loop while the real-time thread cycles: no cycle
    // runs while anyone holds, and the last resume always lets it run again.
    TRealTime rt;
    std::atomic<int> holding{0};
    std::atomic<int> overlaps{0};
    auto party = [&](TSynchroDetail resumeWith) {
        for (int i = 0; i < 300; ++i) {
            AcqSuspend();
            if (holding.fetch_add(1) != 0 || rt.inCycle() || !parked())
                ++overlaps;
            std::this_thread::yield();
            if (rt.inCycle())
                ++overlaps;
            holding.fetch_sub(1);
            AcqResume(resumeWith);
        }
    };
    std::thread a(party, SYNCHRO_RESUME), b(party, SYNCHRO_TIMEBASE_CHANGE), c(party, SYNCHRO_RESUME);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(AcqHandshakeMisuse().strayResumes, 0u);
    ASSERT_TRUE(eventually([&] { return rt.inCycle(); })) << "the last resume woke the real-time thread";
    EXPECT_GE(rt.wakes(), 1);
}

TEST_F(HandshakeTest, SetUpCommandsCheckWhoHoldsTheAcquisitionMutex)
{
    EXPECT_FALSE(AcqCheckSetupUnderMutex());
    {
        TMutexLock lock(o_g_synchroAcqMutex);
        EXPECT_TRUE(AcqCheckSetupUnderMutex());
        std::thread other([] { EXPECT_FALSE(AcqCheckSetupUnderMutex()); });
        other.join();
    }
    EXPECT_EQ(AcqHandshakeMisuse().setupsWithoutMutex, 2u);
}
