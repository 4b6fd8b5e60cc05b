// The capacitance meter on the simulated board, end to end: a capacitor on channel 1's current
// path, the meter's capacitance function from the default range with auto-range on, the cycle
// discharging and charging it, and record 0 read as the meter boxes read it.
#include "tests/hardware/realtime/cycle_e2e.h"
#include "tests/support/hangbound.h"

#include "acquisition/acqctrl.h"
#include "acquisition/capa.h"
#include "core/scale.h"
#include "hardware/frontend_capa.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

class CapaEndToEndTest : public CycleEndToEndTest {
protected:
    static constexpr int kDefaultRange = 4;

    // Runs until record 0 was published `passes` times in a row on `range` with the controller
    // on that range too; the record then.
    static mesures settleOn(int range, int passes, int wallMs = kHangBoundMs)
    {
        int inRow = 0;
        const bool done = runLoop(
            wallMs,
            [&](const pipe_dial& r) {
                if (!cycleNotice(r))
                    return;
                const mesures m = published(0);
                // Only once the acquisition applied every order sent: until then the running
                // cycle may be one an order is about to end (on a loaded host it goes on for a
                // while), and a setting the test makes next would meet that order's restart.
                const TAcquisitLog log = acquisitLog();
                const bool ordersPending =
                    !o_g_acquMessageBox.empty() || log.ordersDone < static_cast<int>(log.orders.size());
                inRow = !ordersPending && data.capaRange == range && m.capaWord == range ? inRow + 1 : 0;
            },
            [&] { return inRow >= passes; });
        EXPECT_TRUE(done) << "range " << data.capaRange << ", published on " << published(0).capaWord;
        return published(0);
    }

    // A notice of the capacitance cycle's pass, as the controller receives it.
    static bool cycleNotice(const pipe_dial& r)
    {
        return r.kind == REQ_CHANNEL_STATE && r.senderId == senderValue(RTAC_id);
    }

    // Runs the controller until `enough` holds for the cycle's notices counted so far; the cycle
    // may ask for no range meanwhile. The notices counted.
    template <typename Enough>
    static int noticesWithoutRangeRequest(Enough enough)
    {
        int notices = 0;
        runLoop(
            kHangBoundMs,
            [&](const pipe_dial& r) {
                notices += cycleNotice(r) ? 1 : 0;
                EXPECT_FALSE(r.kind == REQ_SET_PARAM && r.code == param::capaRange) << "range request " << r.intValue;
            },
            [&] { return enough(notices); });
        return notices;
    }

    // A range request of the cycle, as the controller receives it.
    static bool rangeRequest(const pipe_dial& r)
    {
        return r.kind == REQ_SET_PARAM && r.code == param::capaRange && r.senderId == senderValue(RTAC_id);
    }

    // The controller's change of range as it makes it: the setup stored first, then the meter
    // records cleared and the clear counted (clear).
    static void store(int16_t range) { data.capaRange = range; }
    static void clear()
    {
        TMutexLock lock(o_g_autoMeasMutex);
        ++o_g_meterRecordClears;
        setupLinks().measResultsPtr[0] = mesures{};
    }

    // Settled on `range` with a valid reading; the cycle the step before restarted is valid once
    // its last slopes agree, which on a loaded host takes a few more passes.
    static void settleValid(int range)
    {
        mesures settled = settleOn(range, 2);
        for (int extra = 0; extra < 8 && (settled.flags & kCapaValidFlag) == 0; ++extra)
            settled = settleOn(range, 1);
        ASSERT_EQ(settled.flags & kCapaValidFlag, kCapaValidFlag);
    }

    // Whether the thread `tid` of this process waits on `mutex` (a contended lock waits in futex
    // on the mutex's own address).
    static bool waitsOnLock(long tid, pthread_mutex_t* mutex)
    {
        std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long call = -1;
        std::string first;
        if (!(file >> call >> first) || call != SYS_futex)
            return false;
        return std::stoull(first, nullptr, 16) == reinterpret_cast<uintptr_t>(mutex);
    }

    // Readings are held to 2 % of the capacitor, as every capacitance reading of the suite.
    static constexpr double kTolerance = 0.02;
    static bool reads(const mesures& m, double capacitor)
    {
        return (m.flags & kCapaValidFlag) != 0 && m.overrange == 0 && std::fabs(farads(m) - capacitor) <= kTolerance * capacitor;
    }

    // `from` on `fromRange` by hand, auto-range on again, read right.
    static void readOn(double from, int fromRange)
    {
        // The long records of the top ranges at a faster board.
        setSpeed(fromRange >= 6 ? 40.0 : 4.0);
        simboard::setCapacitor(from);
        // A range chosen by hand turns auto-range off: on again.
        post(param::capaRange, fromRange);
        post(param::meterAutoRangeCh1, 1);
        mesures m = settleOn(fromRange, 2);
        for (int extra = 0; extra < 8 && !reads(m, from); ++extra)
            m = settleOn(fromRange, 1);
        ASSERT_TRUE(reads(m, from)) << "the capacitor before reads " << farads(m) << " F";
    }

    // What the meter showed from a swap of `from` for `to` until it read `to` on `toRange`.
    struct TSwap {
        bool read = false;
        std::vector<std::string> wrong;  // valid values published that read neither capacitor
        int passes = 0;                  // the cycle's passes meanwhile
        double wall = 0, board = 0;      // seconds
        mesures last{};
    };
    static TSwap swap(double from, double to, int toRange)
    {
        TSwap out;
        const auto wallStart = std::chrono::steady_clock::now();
        const uint64_t boardStart = simboard::engineState().startNs;
        simboard::setCapacitor(to);
        out.read = runLoop(
            kHangBoundMs,
            [&](const pipe_dial& r) {
                if (!cycleNotice(r))
                    return;
                ++out.passes;
                const mesures p = published(0);
                const bool value = (p.flags & kCapaValidFlag) && p.capaValue != 0 && std::isfinite(p.capaValue);
                if (value && !reads(p, from) && !reads(p, to)) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%g F on range %d", farads(p), p.capaWord);
                    out.wrong.push_back(text);
                }
            },
            [&] { return data.capaRange == toRange && published(0).capaWord == toRange && reads(published(0), to); });
        out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        out.board = (simboard::engineState().startNs - boardStart) * 1e-9;
        out.last = published(0);
        return out;
    }
    static void print(double from, int fromRange, double to, int toRange, const TSwap& s)
    {
        std::printf("%10.3g %5d %10.3g %5d %12.6g %8.2f %7d %8.2f\n", from, fromRange, to, toRange,
                    (s.last.flags & kCapaValidFlag) ? farads(s.last) : NAN, s.wall, s.passes, s.board);
    }
    static void printHeading()
    {
        std::printf("%10s %5s %10s %5s %12s %8s %7s %8s\n", "from F", "range", "to F", "range", "reading F", "wall s", "passes", "board s");
    }

    // The value the meter boxes show for a published record, read on its own range or on another.
    static double farads(const mesures& m) { return farads(m, m.capaWord); }
    static double farads(const mesures& m, int range)
    {
        return GetSensitivity(static_cast<unsigned short>(range), SCALE_CAPACITANCE) / (-m.capaValue) - 2e-10;
    }
};

TEST_F(CapaEndToEndTest, CapacitorsSettleOnTheirRangeAndRead)
{
    const struct {
        double farads;
        int range;
    } rows[] = {{47e-9, 3}, {2.2e-6, 4}};
    simboard::setCapacitor(rows[0].farads);
    startMeter(128, 3, {0});
    EXPECT_EQ(data.capaRange, kDefaultRange);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.farads);
        simboard::setCapacitor(r.farads);
        // A range chosen by hand turns auto-range off: on again.
        post(param::capaRange, kDefaultRange);
        post(param::meterAutoRangeCh1, 1);
        mesures m = settleOn(r.range, 3);
        // Valid once its last slopes agree, which on a loaded host may take a few more records
        // than the range needs. A reading wrong for good still fails.
        const auto reads = [&](const mesures& p) {
            return (p.flags & kCapaValidFlag) != 0 && std::fabs(farads(p) - r.farads) <= 0.02 * r.farads;
        };
        for (int extra = 0; extra < 8 && !reads(m); ++extra)
            m = settleOn(r.range, 1);
        EXPECT_EQ(m.flags & kCapaValidFlag, kCapaValidFlag);
        EXPECT_EQ(m.overrange, 0);
        EXPECT_NEAR(farads(m), r.farads, 0.02 * r.farads);
    }
    backToScope();
}

// A capacitor swapped for another with auto-range on, over every range boundary up and down and
// far beyond: the meter leaves the range and reads the new capacitor on its own range. A ramp too
// slow to reach the bottom of the screen in the record, or across it in a few samples, kept the
// slope of the capacitor before: the range never moved and the box showed no value. The lowest
// range is only set by hand (auto-range goes no lower than range 1): there its ramps cross the
// screen in four to eight samples, which began charging with the stream's warm-up, before the
// record, and read a sixth short on a rounded centre; it read none of its capacitors. Valid
// records published on the way read either capacitor. The figures are printed: wall time, cycle
// passes and board time from the swap to the reading.
TEST_F(CapaEndToEndTest, ASwappedCapacitorRangesAndReadsIt)
{
    struct Row {
        double from;
        int fromRange;
        double to;
        int toRange;
    };
    const Row rows[] = {
        // Beyond the top of the range, over each boundary.
        {220e-12, 0, 470e-12, 1},
        {220e-12, 0, 2e-9, 1},
        {200e-9, 3, 800e-9, 4},
        {2e-9, 1, 10e-9, 2},
        {20e-9, 2, 100e-9, 3},
        {2e-6, 4, 10e-6, 5},
        {20e-6, 5, 100e-6, 6},
        {200e-6, 6, 1e-3, 7},
        // Far beyond, through ranges on the way.
        {200e-9, 3, 3e-6, 4},
        {2e-9, 1, 100e-9, 3},
        {20e-9, 2, 1e-6, 4},
        {330e-12, 0, 100e-9, 3},
        // Below the bottom of the range, over each boundary, and far below.
        {10e-9, 2, 2e-9, 1},
        {100e-9, 3, 20e-9, 2},
        {1e-6, 4, 200e-9, 3},
        {10e-6, 5, 2e-6, 4},
        {100e-6, 6, 20e-6, 5},
        {1e-3, 7, 200e-6, 6},
        {20e-9, 2, 1e-9, 1},
        {2e-6, 4, 1e-9, 1},
        // Below range 1 the meter stays on it, and reads range 0's capacitors there.
        {2e-9, 1, 220e-12, 1},
    };
    simboard::setCapacitor(rows[0].from);
    startMeter(128, 3, {0});
    printHeading();
    for (const Row& row : rows) {
        char what[64];
        std::snprintf(what, sizeof what, "%g F on range %d to %g F", row.from, row.fromRange, row.to);
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(readOn(row.from, row.fromRange));
        setSpeed(std::max(row.fromRange, row.toRange) >= 6 ? 40.0 : 4.0);
        const TSwap s = swap(row.from, row.to, row.toRange);
        print(row.from, row.fromRange, row.to, row.toRange, s);
        ASSERT_TRUE(s.read) << "range " << data.capaRange << ", published on " << s.last.capaWord << " with flags "
                            << s.last.flags << ": " << farads(s.last) << " F";
        EXPECT_EQ(s.wrong, std::vector<std::string>{});
    }
    backToScope();
}

// A capacitor swapped for another of the same range, up and down, on every range: the meter shows
// the one before until it reads the new one, never a value between. The range's tolerance is in
// slope units and spans several capacitors near its top: the new capacitor's passes were averaged
// with the old ones for up to four passes, and a ramp the swap bent was shown as it read. Figures
// as in the table above.
TEST_F(CapaEndToEndTest, ASwapWithinARangeShowsEitherCapacitor)
{
    const struct {
        int range;
        double from, to;
    } rows[] = {
        {0, 220e-12, 330e-12}, {1, 1e-9, 2.2e-9},  {2, 22e-9, 10e-9},   {3, 200e-9, 400e-9},
        {4, 2.2e-6, 1e-6},     {5, 10e-6, 22e-6},  {6, 220e-6, 100e-6}, {7, 1e-3, 2.2e-3},
    };
    simboard::setCapacitor(rows[0].from);
    startMeter(128, 3, {0});
    printHeading();
    for (const auto& row : rows) {
        char what[64];
        std::snprintf(what, sizeof what, "%g F to %g F on range %d", row.from, row.to, row.range);
        SCOPED_TRACE(what);
        ASSERT_NO_FATAL_FAILURE(readOn(row.from, row.range));
        const TSwap s = swap(row.from, row.to, row.range);
        print(row.from, row.range, row.to, row.range, s);
        ASSERT_TRUE(s.read) << "range " << data.capaRange << ", published on " << s.last.capaWord << ": " << farads(s.last) << " F";
        EXPECT_EQ(s.wrong, std::vector<std::string>{});
    }
    backToScope();
}

TEST_F(CapaEndToEndTest, TooLargeClimbsToTheTopRangeAndOverloads)
{
    setSpeed(40.0);
    simboard::setCapacitor(6e-3);
    startMeter(128, 3, {0});
    const mesures m = settleOn(7, 2);
    EXPECT_EQ(m.flags & kCapaValidFlag, 0);
    EXPECT_EQ(m.overrange, 1);
    backToScope();
}

// The controller applies the auto-range's request before the pass that asked for it publishes, as
// when the cycle's thread is held up between the two on a loaded host: that pass measured on the
// range the change left, and its slope read on the new range's scale is a value the capacitor
// never had. The pass is held at its request (the request box taken by a thread of the test), then
// at its publication (the results lock taken by this one) until the controller has the new range.
TEST_F(CapaEndToEndTest, APassOnTheRangeLeftIsNotPublished)
{
    // Read on range 3 near its top: the cycle asks for range 4.
    const double capacitor = 470e-9;
    simboard::setCapacitor(capacitor);
    startMeter(128, 3, {0});
    using Clock = std::chrono::steady_clock;
    const auto rangeRequest = [](const pipe_dial& r) {
        return r.kind == REQ_SET_PARAM && r.code == param::capaRange && r.senderId == senderValue(RTAC_id);
    };
    pthread_mutex_t& results = o_g_autoMeasMutex;
    bool held = false;
    for (int attempt = 0; attempt < 3 && !held; ++attempt) {
        // Range 3 by hand, auto-range on again; the change clears record 0.
        int notices = 0;
        runLoop(kHangBoundMs, [&](const pipe_dial& r) { notices += cycleNotice(r) ? 1 : 0; }, [&] { return notices >= 2; });
        post(param::capaRange, 3);
        post(param::meterAutoRangeCh1, 1);
        ASSERT_TRUE(runLoop(kHangBoundMs, [](const pipe_dial&) {}, [] {
            return data.capaRange == 3 && data.meterAutoRangeCh1 == 1 && o_g_consMessageBox.empty();
        }));
        pthread_mutex_lock(&results);
        // A request sent before the lock came from a pass that may have published: again.
        bool early = false;
        o_g_consMessageBox.removeIf([&](const pipe_dial& r) {
            early = early || rangeRequest(r);
            return false;
        });
        // Each round: the box taken, the cycle runs on to its next record (a notice, or the
        // request), the lock taken back, the box let go. A request then comes from a pass that
        // waits for the lock to publish.
        bool asked = false;
        for (int round = 0; round < 20 && !early && !asked; ++round) {
            constexpr intptr_t kBoxHolder = -0xB0C5;
            std::atomic<bool> holding{false}, letGo{false};
            pipe_dial marker{};
            marker.senderId = kBoxHolder;
            o_g_consMessageBox.send(&marker);
            std::thread holder([&] {
                o_g_consMessageBox.removeIf([&](const pipe_dial& r) {
                    if (r.senderId != kBoxHolder)
                        return false;
                    holding = true;
                    while (!letGo)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return true;
                });
            });
            while (!holding)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pthread_mutex_unlock(&results);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            pthread_mutex_lock(&results);
            letGo = true;
            holder.join();
            // This thread is the controller meanwhile for every record but the request.
            const auto by = Clock::now() + std::chrono::milliseconds(500);
            while (!asked && Clock::now() < by) {
                pipe_dial r{};
                if (!o_g_consMessageBox.peek(&r))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                else if (rangeRequest(r))
                    asked = true;
                else
                    commandLoopPass();
            }
        }
        if (!asked) {
            pthread_mutex_unlock(&results);
            continue;
        }
        pipe_dial request{};
        o_g_consMessageBox.peek(&request);
        EXPECT_EQ(request.intValue, 4);
        // The controller takes the request on a thread of its own. The lock goes once it is done,
        // or a second after the new range is in the setup should it need the lock to clear the
        // record.
        std::atomic<bool> done{false};
        std::thread controller([&done] {
            commandLoopPass();
            done = true;
        });
        for (THangDeadline end; !done && data.capaRange != 4 && end.ahead();)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto clearedBy = Clock::now() + std::chrono::seconds(1);
        while (!done && Clock::now() < clearedBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pthread_mutex_unlock(&results);
        controller.join();
        ASSERT_EQ(data.capaRange, 4);
        held = true;

        // The held pass goes on: its notice follows its publication.
        mesures after{};
        bool noticed = false;
        runLoop(
            kHangBoundMs,
            [&](const pipe_dial& r) {
                if (!noticed && cycleNotice(r)) {
                    noticed = true;
                    after = published(0);
                }
            },
            [&] { return noticed; });
        ASSERT_TRUE(noticed);
        // No reading, or one of the capacitor on the range the meter now reads it on.
        if ((after.flags & kCapaValidFlag) && after.capaValue != 0 && std::isfinite(after.capaValue)) {
            EXPECT_NEAR(farads(after, 4), capacitor, 0.1 * capacitor) << "published on " << after.capaWord;
        }
    }
    EXPECT_TRUE(held) << "no range request from the cycle while it was held";
    backToScope();
}

// The controller stores a new function or mode, and clears record 0, before its order stops the
// cycle: the passes until then measure a slope, which read as a resistance or a voltage is an
// overload the input never had (the new box's first maximum). None of them is published. The
// change is made here as the controller's store makes it, and the cycle's records are taken
// without being applied, so that no order stops the cycle meanwhile; a request then starts it
// again as it was.
TEST_F(CapaEndToEndTest, APassUnderTheFunctionOrModeLeftIsNotPublished)
{
    struct Row {
        const char* what;
        void (*change)();
        int32_t back;
        intptr_t value;
    };
    const Row rows[] = {
        {"to resistance", [] { data.meterFunction = 1; }, param::meterFunction, 3},
        {"to voltage", [] { data.meterFunction = 0; }, param::meterFunction, 3},
        {"to the scope", [] { data.instrumentMode = 16; }, param::instrumentMode, 128},
    };
    simboard::setCapacitor(2.2e-6);
    startMeter(128, 3, {0});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The cycle the row before restarted is valid once its last slopes agree, which on a
        // loaded host takes a few more passes.
        mesures settled = settleOn(4, 2);
        for (int extra = 0; extra < 8 && (settled.flags & kCapaValidFlag) == 0; ++extra)
            settled = settleOn(4, 1);
        ASSERT_EQ(settled.flags & kCapaValidFlag, kCapaValidFlag);
        {
            TMutexLock lock(o_g_autoMeasMutex);
            row.change();
            std::memset(&setupLinks().measResultsPtr[0], 0, sizeof(mesures));
        }
        int notices = 0;
        for (THangDeadline end; notices < 4 && end.ahead();) {
            pipe_dial r{};
            if (o_g_consMessageBox.receive(&r, false, 1) != 0)
                continue;
            // As the controller takes a notice: the cycle's next one may come.
            if (r.kind == REQ_CHANNEL_STATE || r.kind == REQ_CHANNEL_STATE2)
                b_g_stateNoticePending.store(false);
            o_g_consMessageBox.receive(&r, true, 1);
            notices += cycleNotice(r) ? 1 : 0;
        }
        EXPECT_EQ(notices, 4);
        const mesures after = published(0);
        EXPECT_EQ(after.flags, 0) << "published on range " << after.capaWord << ": " << farads(after) << " F";
        post(row.back, row.value);
    }
    backToScope();
}

// The controller has put the setup on another range and its restart has not reached the cycle
// yet, as on a loaded host: the cycle's record, and so its time base, is still the range
// before's, while the ramp's current follows the setup at once. On range 3 a record of range
// 4's time base reads a slope ten times too steep, a tenth of the capacitor: it asked for
// range 2 and was published. Such a pass asks for nothing and publishes nothing.
TEST_F(CapaEndToEndTest, APassOnTheRecordOfAnotherRangeIsNeitherJudgedNorPublished)
{
    simboard::setCapacitor(470e-9);
    startMeter(128, 3, {0});
    settleOn(kDefaultRange, 2);
    {
        TMutexLock lock(o_g_autoMeasMutex);
        setupLinks().measResultsPtr[0] = mesures{};
    }
    // The setup changed behind the cycle's back: no restart follows.
    data.capaRange = 3;
    EXPECT_GE(noticesWithoutRangeRequest([](int notices) { return notices >= 4; }), 4);
    const mesures m = published(0);
    EXPECT_EQ(m.flags & kCapaValidFlag, 0) << "published on " << m.capaWord << ": " << farads(m) << " F";
    data.capaRange = kDefaultRange;
    backToScope();
}

// The recorder (mode 130) keeps the range even for a capacitor that belongs on another one.
TEST_F(CapaEndToEndTest, RangeHoldsInTheRecorder)
{
    simboard::setCapacitor(47e-9);
    startup();
    // The capacitance function brings the meter mode; the recorder is entered from there.
    post(param::traceOnCh1, 0);
    post(param::meterFunction, 3);
    ASSERT_TRUE(runLoop(kHangBoundMs, [](const pipe_dial&) {}, [] { return data.instrumentMode == 128; }));
    post(param::instrumentMode, 130);
    ASSERT_TRUE(runLoop(kHangBoundMs, [](const pipe_dial&) {}, [] { return data.instrumentMode == 130; }));
    post(param::traceOnCh1, 1);
    // A record is published once its slope agrees with the one before; on this range the ramp
    // is short and its slopes scatter, so that may take more than the four records watched.
    EXPECT_GE(noticesWithoutRangeRequest([](int notices) { return notices >= 4 && published(0).capaWord != 0; }), 4);
    EXPECT_EQ(data.capaRange, kDefaultRange);
    EXPECT_EQ(published(0).capaWord, kDefaultRange);
    backToScope();
}

// Channel 1 stuck far below the discharged level: the cycle discharges again and again and
// never charges; a stop during that ends the call with the ramp off.
TEST_F(CapaEndToEndTest, StopDuringADischargeLeavesTheRampOff)
{
    simboard::setCapacitor(47e-9);
    simboard::setSilentChannel(0, 2048);
    startMeter(128, 3, {0});
    // Counted once the acquisition applied every order of the set-up and its cycle discharges
    // (the ramp off closes the discharge switch). On a loaded host the orders trail the
    // controller: each one sets the front end up again (the switch open) and restarts the cycle,
    // and a stop before the last one's cycle ran finds the set-up's switch open.
    ASSERT_TRUE(runLoop(kHangBoundMs, [](const pipe_dial&) {}, [] {
        const TAcquisitLog log = acquisitLog();
        const bool ordersPending = !o_g_acquMessageBox.empty() || log.ordersDone < static_cast<int>(log.orders.size());
        return data.instrumentMode == 128 && !ordersPending && simboard::frontEnd(0).params[6] == 1;
    }));
    const uint32_t started = simboard::engineState().starts;
    ASSERT_TRUE(runLoop(kHangBoundMs, [](const pipe_dial&) {}, [&] { return simboard::engineState().starts >= started + 3; }));
    EXPECT_EQ(simboard::frontEnd(0).params[17], 1) << "the current relay closed";
    post(param::acqRunStop, 1);
    ASSERT_TRUE(runLoop(kHangBoundMs, [](const pipe_dial&) {}, [] { return data.acqRunStop == 1; }));
    runLoop(2000, [](const pipe_dial&) {}, [] { return false; });
    const uint32_t stopped = simboard::engineState().starts;
    runLoop(1000, [](const pipe_dial&) {}, [] { return false; });
    EXPECT_EQ(simboard::engineState().starts, stopped) << "the cycle ended";
    const simboard::TFrontEnd fe = simboard::frontEnd(0);
    EXPECT_EQ(fe.params[5], 15);
    EXPECT_EQ(fe.params[6], 1);
    simboard::setSilentChannel(0, -1);
    backToScope();
}

// The controller and the acquisition control thread change what a pass is made and judged under
// while it runs, each at one step of the pass, as on a loaded host where the controller's order
// reaches the cycle late: a range's current, time base and scale then belong to different ranges
// and the slope reads a tenth or ten times the capacitor. Each race is played on a few passes in
// a row (a single wrong slope is held by the stability filter as a jump): none of them may ask for
// a range or publish a value the capacitor does not have. The cycle's record stays set up for
// range 4 throughout (no order reaches it).
TEST_F(CapaEndToEndTest, APassMadeUnderAnotherRangeIsNeitherJudgedNorPublished)
{
    using Step = TCapaStep;
    constexpr int kRaced = 3;
    struct Row {
        const char* what;
        bool newCall;  // the race begins as a new call of the cycle begins
        std::function<void(Step, acq_ctrl*, int pass)> act;
    };
    std::atomic<bool> clearOwed{false};
    std::thread storer;
    const Row rows[] = {
        // Range 3 stored after the order that set the record up for range 4, before the call read
        // its setting: range 3's current on range 4's time base, read on range 3's scale.
        {"stored before the call", true,
         [](Step at, acq_ctrl*, int) {
             if (at == Step::CallBegins) {
                 store(3);
                 clear();
             }
         }},
        // Range 3 stored during the call, before a pass.
        {"stored before a pass", false,
         [](Step at, acq_ctrl*, int pass) {
             if (at == Step::PassBegins && pass == 1) {
                 store(3);
                 clear();
             }
         }},
        // Range 5 stored as the record is programmed and set back once it is armed: the ramp runs
        // on range 5's current, and the range is 4 again when the pass is judged.
        {"set and set back around the arming", false,
         [](Step at, acq_ctrl*, int pass) {
             if (pass > kRaced || (at != Step::Programming && at != Step::Armed))
                 return;
             store(at == Step::Programming ? 5 : 4);
             clear();
         }},
        // Range 5 stored and cleared before the pass, set back once the record is in, and that
        // clear counted only after the pass.
        {"set back after the record, its clear late", false,
         [&clearOwed](Step at, acq_ctrl*, int pass) {
             if (at == Step::PassBegins && clearOwed.exchange(false))
                 clear();
             if (pass > kRaced)
                 return;
             if (at == Step::PassBegins) {
                 store(5);
                 clear();
             } else if (at == Step::Measured) {
                 store(4);
                 clearOwed = true;
             }
         }},
        // Range 5 stored and its clear counted, under the results lock, while the pass waits for
        // that lock to take its count of clears; set back once the record is in, that clear
        // counted only after the pass. A pass that read its range before its count would see
        // range 4 throughout and the clear of range 5 in its own count: range 5's current judged
        // on range 4.
        {"stored as the pass counts the clears", false,
         [&clearOwed, &storer](Step at, acq_ctrl*, int pass) {
             // A pass that started again before its record is in: range 4 back at once.
             if (at == Step::PassBegins && storer.joinable()) {
                 storer.join();
                 store(4);
                 clear();
             }
             if (at == Step::PassBegins && clearOwed.exchange(false))
                 clear();
             if (at == Step::Measured && storer.joinable()) {
                 storer.join();
                 store(4);
                 clearOwed = true;
             }
             if (at != Step::PassBegins || pass > kRaced)
                 return;
             const long cycle = syscall(SYS_gettid);
             std::atomic<bool> locked{false};
             storer = std::thread([cycle, &locked] {
                 TMutexLock lock(o_g_autoMeasMutex);
                 locked = true;
                 for (THangDeadline end; !waitsOnLock(cycle, &o_g_autoMeasMutex) && end.ahead();)
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 store(5);
                 ++o_g_meterRecordClears;
                 setupLinks().measResultsPtr[0] = mesures{};
             });
             for (THangDeadline end; !locked && end.ahead();)
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }},
        // Range 6's time base written into the shared record between its reading and its
        // programming, range 4's back before the next pass reads it.
        {"a time base written as the record is programmed", false,
         [](Step at, acq_ctrl* ctrl, int pass) {
             unsigned short timeBase = 0;
             if (at == Step::PassBegins && CapaRangeToScopeReglages(4, &timeBase, nullptr, nullptr))
                 ctrl->timeBase = timeBase;
             if (at == Step::Programming && pass <= kRaced && CapaRangeToScopeReglages(6, &timeBase, nullptr, nullptr))
                 ctrl->timeBase = timeBase;
         }},
    };
    const double capacitor = 2.2e-6;
    simboard::setCapacitor(capacitor);
    startMeter(128, 3, {0});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        settleValid(kDefaultRange);
        std::atomic<bool> begun{!row.newCall};
        std::atomic<int> passes{0};
        setCapaStepHook([&](Step at, acq_ctrl* ctrl) {
            // A call that an order still queued is about to stop is not the one.
            if (at == Step::CallBegins && o_g_acquMessageBox.empty() && !begun.exchange(true))
                row.act(at, ctrl, 0);
            else if (begun && at != Step::CallBegins)
                row.act(at, ctrl, at == Step::PassBegins ? ++passes : passes.load());
        });
        // The same function again: the controller's order starts a new call.
        if (row.newCall)
            post(param::meterFunction, 3);
        std::vector<std::string> wrong;
        const bool watched = runLoop(
            kHangBoundMs,
            [&](const pipe_dial& r) {
                if (rangeRequest(r))
                    wrong.push_back("range request " + std::to_string(r.intValue));
                const mesures m = published(0);
                if (cycleNotice(r) && (m.flags & kCapaValidFlag) && std::fabs(farads(m, kDefaultRange) - capacitor) > 0.1 * capacitor)
                    wrong.push_back("published " + std::to_string(farads(m, kDefaultRange)) + " F");
            },
            [&] { return passes >= kRaced + 3; });
        setCapaStepHook(nullptr);
        if (storer.joinable())
            storer.join();
        EXPECT_TRUE(watched) << passes << " passes";
        EXPECT_EQ(wrong, std::vector<std::string>{});
        // Range 4 stored again if a row left another, and a new call on it.
        if (data.capaRange != kDefaultRange) {
            store(kDefaultRange);
            clear();
        }
        if (clearOwed.exchange(false))
            clear();
        post(param::capaRange, kDefaultRange);
        post(param::meterAutoRangeCh1, 1);
    }
    backToScope();
}

// A new run of the cycle (the function taken again, another capacitor meanwhile) judges nothing
// on the slope of the run before until it measured a ramp of its own: here none of its records
// holds a usable ramp (it ends above the bottom of the screen), and the run before's reading
// would be published again for a capacitor never measured.
TEST_F(CapaEndToEndTest, ANewRunIsNotJudgedOnTheSlopeOfTheRunBefore)
{
    simboard::setCapacitor(2.2e-6);
    startMeter(128, 3, {0});
    settleValid(kDefaultRange);
    std::atomic<bool> begun{false};
    std::atomic<int> measured{0};
    setCapaStepHook([&](TCapaStep at, acq_ctrl*) {
        if (at == TCapaStep::CallBegins && !begun.exchange(true)) {
            // Whatever the run before published is gone, as after the controller's clear.
            TMutexLock lock(o_g_autoMeasMutex);
            setupLinks().measResultsPtr[0] = mesures{};
        } else if (at == TCapaStep::Measured && begun) {
            // A ramp that stops halfway down the screen.
            uint32_t* samples = setupLinks().acqCh1->samples;
            std::fill(samples, samples + 2500, 500000u);
            ++measured;
        }
    });
    post(param::meterFunction, 3);
    // Four passes judged or not, the fifth measured.
    noticesWithoutRangeRequest([&](int) { return measured >= 5; });
    setCapaStepHook(nullptr);
    EXPECT_GE(measured, 5);
    const mesures m = published(0);
    EXPECT_EQ(m.capaWord, 0) << "published " << m.capaValue << " with flags " << m.flags;
    EXPECT_EQ(m.capaValue, 0);
    backToScope();
}

} // namespace

