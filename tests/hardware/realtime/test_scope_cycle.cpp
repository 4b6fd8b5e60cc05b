// The oscilloscope cycle on the simulated board: a 1 kHz sine of 2 V peak to peak on channel 1,
// acquired through the real driver, transferred, displayed and measured. Most cases run the cycle
// in a thread of their own (stopped with a stop request); the hand-shakes run the real
// acquisition threads, because a suspend needs the real-time thread's park.
#include "tests/hardware/hwtest.h"
#include "tests/support/hangbound.h"
#include "tests/hardware/realtime/realtime_support.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/acqctrl.h"
#include "acquisition/acquisit.h"
#include "acquisition/measkernel.h"
#include "acquisition/measvalue.h"
#include "acquisition/scope.h"
#include "board/lock.h"
#include "busanalysis/busmeaskernel.h"
#include "core/command.h"
#include "core/gest_db.h"
#include "core/process.h"
#include "core/requests.h"
#include "core/scale.h"
#include "core/setup.h"
#include "hardware/CmdesBase.h"
#include "hardware/calibration.h"
#include "hardware/chip_acq.h"
#include "hardware/frontend.h"
#include "hardware/handshake.h"
#include "hardware/transfer.h"
#include "hardware/vernier.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using realtime::positionSeconds;
using realtime::setDetail;
using realtime::TPacer;

// Small steps, each once the driver took what the previous one raised: on a loaded machine an
// event raised while the interrupt thread is still busy with the previous one would otherwise
// wait for the next.
constexpr realtime::TPacing kCyclePacing{50us, 50us, true};

constexpr uint32_t kEmpty = 0x80000000u;
constexpr int32_t kCycleRecord = 100000;
constexpr double kCrest = 589776.0;
constexpr double kTrough = 458736.0;
constexpr int32_t kBoardSpan = 230456;  // 2^24 / (262080 / 3600)
constexpr int32_t kBoardZero = 375198;  // 524256 - 2047.5 x 262080 / 3600

// "tavlin_" and the local date and time as yyyy-MM-dd_hh-mm-ss.
bool saveNameValid(const char* name)
{
    const std::string pattern = "tavlin_dddd-dd-dd_dd-dd-dd";
    const std::string text = name ? name : "";
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
            return false;
    return true;
}

class ScopeCycleTest : public HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        // An earlier case's whole records are not this one's: as after a settings order, a
        // channel whose record is under way gives a query no value (it answered with the record
        // the case before had kept).
        scopeForgetWholeRecords();
        simboard::updateScenario([](simboard::TScenario& s) {
            for (auto& sig : s.inputs)
                sig = simboard::TSignal{};
            s.inputs[0].shape = "sine";
            s.inputs[0].vpp = 2.0;
            s.inputs[0].frequency = 1000.0;
            s.speedFactor = 1.0;
        });
        setPauseHook([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
        COMM_id = pthread_self();
        RTAC_id = 0;
        ACQU_id = 0;
        b_g_stateNoticePending.store(false);
        ASSERT_EQ(ChipAcqDrv(), 0);
        ASSERT_TRUE(ChipAcqBoardPresent());
        Startup(&param_calibr, 15);
        const simboard::TVernierLimits limits = simboard::vernierLimits();
        TVernier::us_c_vernierMinCh1 = limits.min;
        TVernier::us_c_vernierMaxCh1 = limits.max;
        // Channel 1 at 0.5 V/div, centred, automatic trigger at 0 V on rising edges.
        data.instrumentMode = 16;
        data.channelFlags = 1;
        data.hwChannelMask = 15;
        data.traceOnCh1 = 1;
        data.traceOnCh2 = data.traceOnCh3 = data.traceOnCh4 = 0;
        data.sensitivityCh1 = 7;
        data.couplingCh1 = 0;
        data.offsetCh1 = 0;
        data.trigSource = 0;
        data.trigLevelCh1 = 0;
        data.trigEdgeCh1 = 0;
        data.trigMode = 0;
        data.acqRunStop = 0;
        data.traceFormat = 0;
        data.cursorState = 0;
        data.repSig = 0;
        data.minMax = 0;
        data.traceMode = 0;
    }

    void TearDown() override
    {
        stopCycle();
        pacer_.stop();
        if (threadsRunning_)
            AcqStopNoWait();  // the real-time thread parks after its cycle
        simboard::shutdown();
        HardwareTest::TearDown();
    }

    // A signal on each channel, channels 2 to 4 shown as channel 1 is: 0.5 V/div, AC.
    void showFourSignals(const std::array<simboard::TSignal, 4>& signals)
    {
        simboard::updateScenario([&](simboard::TScenario& s) {
            for (int c = 0; c < 4; ++c)
                s.inputs[c] = signals[c];
        });
        data.channelFlags = 15;
        data.traceOnCh2 = data.traceOnCh3 = data.traceOnCh4 = 1;
        data.sensitivityCh2 = data.sensitivityCh3 = data.sensitivityCh4 = 7;
        data.couplingCh2 = data.couplingCh3 = data.couplingCh4 = 0;
    }

    // The record, front end and time base as the acquisition control thread sets them up; its
    // resume asks for the time base unless the test does the resumes itself.
    void prepare(int timeBase, bool askTimeBase = true)
    {
        // A new time base comes with an order, which leaves no whole record of the one before to
        // answer a query; the same settings again only start the cycle again.
        if (timeBase != preparedTimeBase_)
            scopeForgetWholeRecords();
        preparedTimeBase_ = timeBase;
        data.timeBaseIndex = static_cast<int16_t>(timeBase);
        data.userTimeBase = static_cast<int16_t>(timeBase);
        std::memset(&ctrl_, 0, sizeof ctrl_);
        affect_par(&data, 29, &param_calibr, &ctrl_);
        // Calibrated for this board: its ADC puts the 8 divisions on 3600 codes around 2047.5
        // (the uncalibrated identity assumes 4096).
        for (int c = 0; c < 4; ++c) {
            ctrl_.span[c] = kBoardSpan;
            ctrl_.zero[c] = kBoardZero;
        }
        ProgramFE(29, &ctrl_, &param_calibr);
        ProgScalingsPowerDown(ctrl_.poweredChannels);
        ChipAcqIoctl(CHIPACQ_SCOPE, &ctrl_);
        if (askTimeBase)
            setDetail(SYNCHRO_TIMEBASE_CHANGE);
        pacer_.start(pacerStep(timeBase), kCyclePacing);
    }
    // At the equivalent-time bases the converter puts 2500 samples into the FIFO in 20 us, well
    // below its 16384 with the 4000 at which the pacer waits for the driver; shorter steps only
    // spent the host's time (48 records took 16 s a base with 1 us steps, under 2 with these).
    static uint64_t pacerStep(int timeBase)
    {
        return std::max<uint64_t>(20000, static_cast<uint64_t>(positionSeconds(timeBase) * 2e11));
    }

    void runCycle()
    {
        returned_.store(false);
        cycle_ = std::thread([this] {
            Scope(&data, &ctrl_);
            returned_.store(true);
        });
    }
    void stopCycle()
    {
        if (!cycle_.joinable())
            return;
        AcqStopNoWait();
        cycle_.join();
    }

    // Takes the controller's part for state notices: every record taken clears the pending flag.
    std::vector<pipe_dial> take(int ms)
    {
        std::vector<pipe_dial> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            pipe_dial r{};
            if (o_g_consMessageBox.peek(&r)) {
                o_g_consMessageBox.receive(&r, true, 1);
                if (r.kind == REQ_CHANNEL_STATE || r.kind == REQ_CHANNEL_STATE2)
                    b_g_stateNoticePending.store(false);
                out.push_back(r);
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        return out;
    }
    // Waits until `count` notices with the whole record held came. The bound is against a hang
    // only: three equivalent-time records took over 20 s on a loaded host.
    bool completeRecords(int count)
    {
        int seen = 0;
        for (THangDeadline end; seen < count && end.ahead();)
            for (const pipe_dial& r : take(20))
                if (r.kind == REQ_CHANNEL_STATE && r.auxValue == kCycleRecord)
                    ++seen;
        return seen >= count;
    }

    static TAcquisition* ch1() { return setupLinks().acqCh1; }
    static mesures* record(int n) { return &setupLinks().measResultsPtr[n]; }
    static int32_t reference(const TAcquisition* t)
    {
        return static_cast<int32_t>(0x60000 + static_cast<int64_t>((t->softPosition + 499.0) * 262080.0) / 999);
    }
    static uint64_t armings()
    {
        uint64_t n = 0;
        for (const simboard::TSerialCommand& c : simboard::globalCommands())
            n += c.opcode == 0x97;
        return n;
    }

    // What a remote query measures of channel 1 now: the highest code, or -1 when there is no
    // record to measure (a query's "no value").
    static int64_t queriedCrest()
    {
        mesures m{};
        TMutexLock lock(o_g_autoMeasMutex);
        if (!scopeLastWholeRecord(&data, 0, &m) || !(m.flags & MEAS_MAX_VALID))
            return -1;
        return m.maxCode;
    }

    void startThreads(int timeBase = 15, uint64_t pacerStepNs = 2000)
    {
        threadsRunning_ = true;
        data.timeBaseIndex = data.userTimeBase = static_cast<int16_t>(timeBase);
        pacer_.start(pacerStepNs, kCyclePacing);
        ASSERT_EQ(startAcquisitionThread(&ACQU_id, acquisit, &param_calibr, 20, "acquisit"), 0);
    }

    acq_ctrl ctrl_{};
    std::thread cycle_;
    std::atomic<bool> returned_{false};
    bool threadsRunning_ = false;
    int preparedTimeBase_ = -1;
    TPacer pacer_;
};

// --- The cycle on the simulated board ------------------------------------------------------------

TEST_F(ScopeCycleTest, SineOnChannelOneAtEquivalentTimeAndMiddleTimeBases)
{
    // Normal trigger: every record is placed by the sine's edge. The automatic one fires on the
    // wall clock: a loaded host that keeps the paced board behind it would force records that no
    // edge placed.
    data.trigMode = 1;
    for (int timeBase : {15, 17, 21}) {
        SCOPED_TRACE(timeBase);
        data.offsetCh1 = 0;
        prepare(timeBase);
        runCycle();
        ASSERT_TRUE(completeRecords(3));
        stopCycle();

        TAcquisition* t = ch1();
        const uint32_t* s = t->samples;
        uint32_t hi = 0, lo = 0xFFFFF;
        for (int32_t i = 0; i < kCycleRecord; ++i)
            if (s[i] < kInvalidSampleFrom) {
                hi = std::max(hi, s[i] & kSampleCodeMask);
                lo = std::min(lo, s[i] & kSampleCodeMask);
            }
        EXPECT_NEAR(hi, kCrest, 655.2);
        EXPECT_NEAR(lo, kTrough, 655.2);

        // The trace follows the sine placed by the trigger: 1 ms period, rising through 0 at 50,000.
        const double dt = positionSeconds(timeBase);
        const int32_t hardwareSample = timeBase <= 17 ? 40 : std::max<int32_t>(ctrl_.decimation, 1);
        // Two percent, plus the slope over one hardware sample of placement.
        const double tolerance = 0.02 * 65520 + 65520 * 2 * M_PI * dt * hardwareSample / 1e-3;
        for (int32_t i = 1000; i < kCycleRecord; i += 7919) {
            const double expected = kZeroLineCode + 65520.0 * std::sin(2 * M_PI * (i - 50000) * dt / 1e-3);
            EXPECT_NEAR(static_cast<double>(s[i] & kSampleCodeMask), expected, tolerance) << i;
        }
        // Period by the kernels over whole periods of the middle of the record, when it holds some.
        mesures m{};
        meas_pix(s, &m, 5000, 95000, reference(t));
        if (90000 * dt > 2.2e-3) {
            ASSERT_GT(m.periodCount, 0);
            const int32_t start = std::min(m.rise50, m.fall50);
            EXPECT_NEAR((m.lastCross50 - start) * dt / m.periodCount, 1e-3, 2e-6);
        }

        // The rising crossing of level 0 nearest the trigger position.
        int32_t best = -1;
        for (int32_t i = 40000; i < 60000; ++i)
            if ((s[i - 1] & kSampleCodeMask) < kZeroLineCode && (s[i] & kSampleCodeMask) >= kZeroLineCode &&
                (best < 0 || std::abs(i - 50000) < std::abs(best - 50000)))
                best = i;
        // A decimated record's samples stand where the macro vernier puts them, to one record
        // sample; an equivalent-time one to a hardware sample.
        EXPECT_LE(std::abs(best - 50000), timeBase <= 17 ? hardwareSample : 1);

        // Envelope pairs: inverted max and min of each 80-sample block.
        for (int32_t mIdx = 0; mIdx < 1250; mIdx += 97) {
            uint32_t bmax = 0, bmin = 0xFFFFFFFFu;
            for (int32_t i = 80 * mIdx; i < 80 * mIdx + 80; ++i)
                if (!(s[i] & kEmpty)) {
                    bmax = std::max(bmax, s[i] & kSampleCodeMask);
                    bmin = std::min(bmin, s[i] & kSampleCodeMask);
                }
            EXPECT_EQ(t->loggerEnvelope[2 * mIdx], (~bmax) & 0xFFFFFu) << mIdx;
            EXPECT_EQ(t->loggerEnvelope[2 * mIdx + 1], (~bmin) & 0xFFFFFu) << mIdx;
        }
        // Display points: every 40th sample from the transfer's first valid position.
        int32_t firstValid = -1;
        for (int32_t f = 0; f < 40 && firstValid < 0; ++f)
            if (t->loggerRaw[1] == ((~s[40 + f]) & 0xFFFFFu) && t->loggerRaw[2] == ((~s[80 + f]) & 0xFFFFFu))
                firstValid = f;
        ASSERT_GE(firstValid, 0);
        for (int32_t e = 0; 40 * e + firstValid < kCycleRecord; e += 101)
            EXPECT_EQ(t->loggerRaw[e], (~s[40 * e + firstValid]) & 0xFFFFFu) << e;

        // Offset 250 moves the mean up by a quarter of the screen.
        const double mean0 = m.mean;
        data.offsetCh1 = 250;
        prepare(timeBase);
        runCycle();
        ASSERT_TRUE(completeRecords(3));
        stopCycle();
        mesures moved{};
        meas_pix(t->samples, &moved, 5000, 95000, reference(t));
        EXPECT_NEAR(moved.mean - mean0, 65520.0, 655.2);
    }
}

TEST_F(ScopeCycleTest, TimeBaseAskedBeforeAPlainResumeStillReachesTheBoard)
{
    // The control thread resumes with 1 after a time-base order; a measurement query holds and
    // resumes with 2 before the real-time thread reads the word (a loaded processor). The next
    // cycle must still program the new time base, or the board samples at the old rate while
    // the record is placed for the new one.
    data.trigMode = 1;
    prepare(17);
    runCycle();
    ASSERT_TRUE(completeRecords(2));
    stopCycle();

    const int timeBase = 15;
    prepare(timeBase, false);
    AcqParkBetweenCycles();
    for (TSynchroDetail d : {SYNCHRO_TIMEBASE_CHANGE, SYNCHRO_RESUME}) {
        AcqSuspend();
        AcqResume(d);
    }
    runCycle();
    ASSERT_TRUE(completeRecords(3));
    stopCycle();
    AcqHandshakeReset();

    // The sine of 1 ms period, rising through 0 at position 50,000 (as in the first case).
    const uint32_t* s = ch1()->samples;
    const double dt = positionSeconds(timeBase);
    const double tolerance = 0.02 * 65520 + 65520 * 2 * M_PI * dt * 40 / 1e-3;
    int off = 0;
    for (int32_t i = 1000; i < kCycleRecord; i += 7919) {
        const double expected = kZeroLineCode + 65520.0 * std::sin(2 * M_PI * (i - 50000) * dt / 1e-3);
        off += std::fabs(static_cast<double>(s[i] & kSampleCodeMask) - expected) > tolerance;
    }
    EXPECT_EQ(off, 0) << "positions off the sine of the new time base";
}

// --- Cycle behaviour ---------------------------------------------------------------------------------

// After the settings changed (forgotten while the cycle is parked, as an order does) the traces
// hold records of before: a query measures none of them, and reads the sine's crest again once a
// record taken under the new settings is whole. At a time base whose record comes in one
// read-out and at one whose record is handed out in parts.
TEST_F(ScopeCycleTest, AQueryReadsNoRecordOfTheSettingsBeforeUntilANewOneIsWhole)
{
    simboard::updateScenario([](simboard::TScenario& s) { s.speedFactor = 50.0; });
    for (int timeBase : {21, 25}) {
        SCOPED_TRACE(timeBase);
        prepare(timeBase);
        ASSERT_EQ((ctrl_.acqFlags & 0x90) == 0x80, timeBase == 25);  // 128-134: handed out in parts
        runCycle();
        ASSERT_TRUE(completeRecords(1));
        stopCycle();
        EXPECT_NEAR(queriedCrest(), kCrest, 655.2);

        scopeForgetWholeRecords();
        EXPECT_EQ(queriedCrest(), -1);
        prepare(timeBase);  // the settings re-applied, as after an order
        runCycle();
        ASSERT_TRUE(completeRecords(1));
        EXPECT_NEAR(queriedCrest(), kCrest, 655.2);
        stopCycle();
    }
}

// An order whose setting changes the record leaves no record to measure until one taken after it
// is whole (the board is held still meanwhile, so none can end); an order of the display, the
// cursors or the measurement window keeps the record of before, which is still the setting's.
TEST_F(ScopeCycleTest, AnOrderThatChangesTheRecordLeavesNoneToMeasureUntilTheNextIsWhole)
{
    constexpr int kTimeBase = 21;
    startThreads(kTimeBase, pacerStep(kTimeBase));
    ASSERT_TRUE(completeRecords(1));
    struct Row {
        int32_t code;
        int32_t mask;
        bool changesTheRecord;
    } rows[] = {{param::sensitivityCh1, 1, true},       {param::couplingCh1, 1, true},
                {param::trigLevelCh1, CH_LIVE_1, true},  {param::horizPosition, CH_ALL, false},
                {param::cursorState, CH_ALL, false},     {param::cursor1Time, CH_ALL, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        pacer_.stop();
        simboard::setEnginePaused(true);
        // The sine's crest, on this board's calibration record.
        const int64_t crest = queriedCrest();
        ASSERT_GT(crest, kZeroLineCode + 32760);
        const TLongArray order{row.code, row.mask, ACQ_RESTART_CLEAR, senderValue(COMM_id)};
        ASSERT_EQ(o_g_acquMessageBox.send(&order), 0);
        bool applied = false;
        for (THangDeadline end; !applied && end.ahead();)
            for (const pipe_dial& r : take(20))
                applied = applied || r.kind == REQ_ACQ_DONE;
        ASSERT_TRUE(applied);
        if (row.changesTheRecord)
            EXPECT_EQ(queriedCrest(), -1);
        else
            EXPECT_NEAR(queriedCrest(), crest, 655.2);
        pacer_.start(pacerStep(kTimeBase), kCyclePacing);
        ASSERT_TRUE(completeRecords(1));
        EXPECT_NEAR(queriedCrest(), crest, 655.2);
    }
}

// The trigger source's equivalent-time record at 10 us/div (a position a nanosecond) fills over
// many triggers, each sampling one position in 40 at its own phase; a 50 MHz sine spans 20
// positions a period, so a record of a few triggers stands at one or two phases a period and
// shows it twice as long. A new cycle (after any hold) starts the record again: a query reads the
// frequency of the last filled record, never half of it, and once the new one is filled, its own.
TEST_F(ScopeCycleTest, AQueryReadsTheFrequencyOfAFilledEquivalentTimeRecordOnly)
{
    constexpr int kTimeBase = 12;
    constexpr double kFrequency = 50e6;
    simboard::updateScenario([](simboard::TScenario& s) { s.inputs[0].frequency = kFrequency; });
    data.trigMode = 1;
    // The frequency a query reads of channel 1 now, or -1 for no value.
    const auto queried = [] {
        mesures m{};
        float f = 0.0f;
        TMutexLock lock(o_g_autoMeasMutex);
        if (!scopeLastWholeRecord(&data, 0, &m) || !measValue(0x70, ch1(), &m, nullptr, &f))
            return -1.0;
        return static_cast<double>(f);
    };
    prepare(kTimeBase);
    ASSERT_EQ(ctrl_.acqFlags & ~4, 32);
    runCycle();
    double f = -1;
    for (THangDeadline end; f < 0 && end.ahead(); f = queried())
        ASSERT_TRUE(completeRecords(1));
    EXPECT_NEAR(f, kFrequency, kFrequency * 0.005);
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        stopCycle();
        prepare(kTimeBase);  // the settings as they were: only the cycle starts again
        runCycle();
        for (int k = 0; k < 4; ++k) {
            ASSERT_TRUE(completeRecords(1));
            EXPECT_NEAR(queried(), kFrequency, kFrequency * 0.005) << "after " << k + 1 << " triggers";
        }
    }
    stopCycle();
}

// An envelope at the equivalent-time bases fills over many triggers as a dots record does: each
// trigger's samples make pairs at its own phase (with min/max, pairs of four converter samples
// every 160 positions, the gaps between them held). A query gives no value of the record while
// it is under way, and measures it once filled: a 50 MHz sine at 10 us a division reads its own
// frequency then, not the half a few triggers' pairs show.
TEST_F(ScopeCycleTest, AQueryMeasuresAnEquivalentTimeEnvelopeOnceFilled)
{
    struct Row {
        const char* name;
        int timeBase;
        int16_t minMax;
        uint16_t flags;
        double frequency;  // of the sine
        bool readFrequency;
    };
    const Row rows[] = {{"envelope", 12, 0, 34, 50e6, true}, {"min/max envelope", 14, 1, 38, 1000.0, false}};
    data.trigMode = 1;
    data.traceMode = 2;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        simboard::updateScenario([&](simboard::TScenario& s) { s.inputs[0].frequency = row.frequency; });
        data.minMax = row.minMax;
        prepare(row.timeBase);
        ASSERT_EQ(ctrl_.acqFlags, row.flags);
        scopeForgetWholeRecords();  // no record of the row before
        runCycle();
        int records = 0;
        int32_t measured = -1;
        mesures m{};
        for (THangDeadline end; measured < 0 && end.ahead(); ++records) {
            ASSERT_TRUE(completeRecords(1));
            TMutexLock lock(o_g_autoMeasMutex);
            if (scopeLastWholeRecord(&data, 0, &m))
                measured = static_cast<int32_t>(std::count_if(ch1()->samples, ch1()->samples + kCycleRecord,
                                                              [](uint32_t w) { return (w & 0xA0000000u) == 0; }));
        }
        stopCycle();
        ASSERT_GE(measured, 0) << "no query value";
        EXPECT_GE(measured, kCycleRecord / 100 * 99) << "measured after " << records << " records";
        if (row.readFrequency) {
            float f = 0.0f;
            ASSERT_TRUE(measValue(0x70, ch1(), &m, nullptr, &f));
            EXPECT_NEAR(f, row.frequency, row.frequency * 0.005);
        }
    }
}

TEST_F(ScopeCycleTest, ReprocessingNeitherArmsNorReadsAndPostsOneKind8Notice)
{
    prepare(15);
    ctrl_.acqFlags = ACQ_FLAGS_REPROCESS_REDRAW;
    ctrl_.shownChannels = 0x101;
    std::fill(TAcquisition::Voie1Normalisee, TAcquisition::Voie1Normalisee + kCycleRecord, kZeroLineCode);
    const uint64_t before = armings();
    Scope(&data, &ctrl_);
    EXPECT_EQ(armings(), before);
    const std::vector<pipe_dial> got = take(50);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, REQ_ACQ_DONE);
    EXPECT_EQ(got[0].auxValue, kCycleRecord);
    EXPECT_EQ(got[0].intValue, 0x101);
    EXPECT_EQ(got[0].senderId, senderValue(ACQU_id));
    // The held record reached the trace and its display.
    EXPECT_EQ(std::count(ch1()->samples, ch1()->samples + kCycleRecord, kEmpty), 0);
    EXPECT_NE(ch1()->loggerEnvelope[0], kEmpty);
}

TEST_F(ScopeCycleTest, SingleTriggerEndsAfterOneAcquisitionAndHoldTransfersNothing)
{
    struct Row {
        uint16_t triggerMode;
        uint16_t runStop;
        int notices;  // with the whole record
    };
    for (const Row& row : {Row{2, 0, 1}, Row{0, 1, 0}}) {
        SCOPED_TRACE(row.runStop);
        prepare(15);
        ctrl_.triggerMode = row.triggerMode;
        ctrl_.runStop = row.runStop;
        std::fill(ch1()->samples, ch1()->samples + kCycleRecord, 0x7FFE1u);
        runCycle();
        std::vector<pipe_dial> got;
        for (THangDeadline end; !returned_.load() && end.ahead();) {
            auto more = take(5);
            got.insert(got.end(), more.begin(), more.end());
        }
        EXPECT_TRUE(returned_.load());
        stopCycle();
        auto more = take(20);
        got.insert(got.end(), more.begin(), more.end());
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const pipe_dial& r) {
                      return r.kind == REQ_CHANNEL_STATE && r.auxValue == kCycleRecord;
                  }),
                  row.notices);
        if (row.runStop) {
            EXPECT_EQ(std::count(ch1()->samples, ch1()->samples + kCycleRecord, 0x7FFE1u), kCycleRecord);
        }
    }
}

TEST_F(ScopeCycleTest, PassFailCountsAndSkipsTheDisplayOfAFailureAndBeepsOnAPass)
{
    TAcquisition* mask = setupLinks().maskAcq;
    ASSERT_NE(mask, nullptr);
    struct Row {
        bool pass;
        const char* counts;  // get(0) after one acquisition
    };
    for (const Row& row : {Row{false, "1 / 1"}, Row{true, "1 / 1"}}) {
        SCOPED_TRACE(row.pass);
        prepare(15);
        ctrl_.triggerMode = 2;
        ctrl_.pfActive = 1;
        ctrl_.pfSource = 0;
        ctrl_.pfDisplay = 1;
        ctrl_.pfBeep = 1;
        TAcquisition::passFailCounter.raz();
        // Even words are the upper bound, odd ones the lower; an empty band fails everything.
        for (int32_t i = 0; i < kCycleRecord; ++i)
            mask->samples[i] = row.pass ? ((i & 1) ? 0u : 0xFFFFFu) : ((i & 1) ? 0xFFFFFu : 0u);
        std::fill(ch1()->loggerEnvelope, ch1()->loggerEnvelope + 2500, 0x12345u);
        const uint32_t beeps = simboard::reg20().pulse24Count;
        Scope(&data, &ctrl_);
        take(20);
        EXPECT_EQ(TAcquisition::passFailCounter.get(row.pass ? 1 : 2), row.counts);
        EXPECT_EQ(TAcquisition::passFailCounter.get(0), "1 / 1");
        const bool redrawn = ch1()->loggerEnvelope[0] != 0x12345u;
        EXPECT_EQ(redrawn, row.pass);
        EXPECT_EQ(simboard::reg20().pulse24Count - beeps, row.pass ? 1u : 0u);
    }
}

TEST_F(ScopeCycleTest, MeasurementsRunOnlyWhileShownOrWhenAStopIsPending)
{
    for (int16_t cursorState : {0, 3}) {
        SCOPED_TRACE(cursorState);
        data.cursorState = cursorState;
        std::memset(record(0), 0xAB, sizeof(mesures));
        prepare(15);
        ctrl_.triggerMode = 2;
        Scope(&data, &ctrl_);
        take(20);
        const bool measured = record(0)->count != static_cast<int32_t>(0xABABABAB);
        EXPECT_EQ(measured, cursorState == 3);
        if (measured) {
            EXPECT_GT(record(0)->count, 0);
            EXPECT_NE(record(0)->flags & MEAS_MAX_VALID, 0);
        }
    }
}

TEST_F(ScopeCycleTest, FftFormatFillsTheDisplayWithTheSpectrumOfTheCompleteRecord)
{
    data.traceFormat = 1;
    data.fftWindow = 0;
    data.fftVerticalScale = 0;
    data.fftZoomWidth = 40.0f;
    data.fftHorizPosition = 0;
    data.fftOffsetCh1 = 0;
    prepare(17);
    ctrl_.triggerMode = 2;
    Scope(&data, &ctrl_);
    take(20);
    const uint32_t* p = ch1()->loggerRaw;
    // The strongest bin (the smallest code) beside DC: periods across the record, two points a bin.
    const int periods = static_cast<int>(std::lround(kCycleRecord * positionSeconds(17) / 1e-3));
    const uint32_t* strongest = std::min_element(p + 4, p + 2500);
    EXPECT_NEAR(strongest - p, 2 * periods, 2);
    EXPECT_TRUE(std::all_of(p, p + 2500, [](uint32_t v) { return v <= 0xFFFC0u || v == kEmpty; }));
}

TEST_F(ScopeCycleTest, RollingRecordKeepsTheNewestSamples)
{
    // Single mode at a slow time base without a trigger: the record rolls on. While it fills,
    // each notice tells a growing count; once full, every read-out moves the oldest samples out.
    simboard::updateScenario([](simboard::TScenario& s) { s.speedFactor = 50.0; });
    data.trigMode = 2;
    data.trigLevelCh1 = 3000;  // above the signal
    prepare(25);
    ASSERT_EQ(ctrl_.acqFlags, 192);
    int32_t last = 0;
    int rolled = 0;
    runCycle();
    for (THangDeadline end; rolled < 5 && end.ahead();)
        for (const pipe_dial& r : take(20))
            if (r.kind == REQ_CHANNEL_STATE) {
                rolled += r.auxValue >= 99000 && last >= 99000;
                last = static_cast<int32_t>(r.auxValue);
            }
    ASSERT_GE(rolled, 5);
    std::vector<uint32_t> envelope;
    {
        TMutexLock lock(o_g_imageMutex);
        envelope.assign(ch1()->loggerEnvelope, ch1()->loggerEnvelope + 2500);
    }
    stopCycle();
    // The trace is full to its start: the oldest samples moved out, none emptied by a reset.
    EXPECT_EQ(std::count(ch1()->samples, ch1()->samples + 90000, kEmpty), 0);
    // Rolled on: the envelope covers the whole record again, nothing emptied past its end.
    EXPECT_EQ(std::count(envelope.begin(), envelope.end(), kEmpty), 0);
}

TEST_F(ScopeCycleTest, AChannelShowingARecalledMemoryKeepsItsBufferThroughTheClears)
{
    // A recall marks channel 2 as showing a memory while the cycle still runs on the channels it
    // started with: neither the first transfer's clear nor a rolling record's reset touches the
    // file's samples.
    struct Case {
        const char* name;
        int timeBase;
        uint8_t trigMode;
        int16_t level;
        double speed;
    };
    for (const Case& c : {Case{"first transfer", 15, 0, 0, 1.0}, Case{"rolling", 25, 2, 3000, 50.0}}) {
        SCOPED_TRACE(c.name);
        simboard::updateScenario([&](simboard::TScenario& s) { s.speedFactor = c.speed; });
        data.trigMode = c.trigMode;
        data.trigLevelCh1 = c.level;
        data.memoryTraceCh2 = 0;
        prepare(c.timeBase);
        uint32_t* memory = normalisedBuffer(1);
        ASSERT_NE(memory, nullptr);
        std::fill(memory, memory + kCycleRecord, 7u);
        data.memoryTraceCh2 = 1;
        ctrl_.acqChannels |= 2;
        runCycle();
        bool notified = false;
        for (THangDeadline end; !notified && end.ahead();)
            for (const pipe_dial& r : take(20))
                notified |= r.kind == REQ_CHANNEL_STATE && r.auxValue > 0;
        stopCycle();
        pacer_.stop();
        ASSERT_TRUE(notified);
        EXPECT_EQ(std::count(memory, memory + kCycleRecord, 7u), kCycleRecord);
    }
    data.memoryTraceCh2 = 0;
}

// --- Hand-shakes ---------------------------------------------------------------------------------------

TEST_F(ScopeCycleTest, SaveAndRestartCompletesWhetherTheSaveComesBeforeOrAfterTheWait)
{
    data.saveRestart = 1;
    prepare(15);
    runCycle();
    for (int delayMs : {0, 300, 0}) {
        SCOPED_TRACE(delayMs);
        pipe_dial save{};
        for (THangDeadline end; save.kind != REQ_FILE && end.ahead();)
            for (const pipe_dial& r : take(20))
                if (r.kind == REQ_FILE)
                    save = r;
        ASSERT_EQ(save.kind, REQ_FILE);
        EXPECT_EQ(save.code, fileTraceSaveAlt);
        EXPECT_EQ(save.senderId, senderValue(RTAC_id));
        EXPECT_STREQ(reinterpret_cast<const char*>(save.auxValue), "");
        EXPECT_TRUE(saveNameValid(reinterpret_cast<const char*>(save.intValue)));
        // The cycle waits: nothing more comes until the save is done.
        EXPECT_TRUE(take(delayMs).empty());
        TMutexLock lock(o_g_synchroSavRelMutex);
        b_g_saveRestartDone = true;
        pthread_cond_broadcast(&o_g_synchroSavRelCond);
    }
    EXPECT_FALSE(returned_.load());
}

TEST_F(ScopeCycleTest, SuspendWhileASaveIsPendingCompletesBoth)
{
    data.saveRestart = 1;
    startThreads();
    pipe_dial save{};
    for (THangDeadline end; save.kind != REQ_FILE && end.ahead();)
        for (const pipe_dial& r : take(20))
            if (r.kind == REQ_FILE)
                save = r;
    ASSERT_EQ(save.kind, REQ_FILE);
    // A queued file request suspends the acquisition before the save is done: the cycle leaves
    // its wait, the suspend completes, and the save is carried out later without a waiter.
    std::atomic<bool> suspended{false};
    std::atomic<bool> saved{false};
    std::thread controller([&] {
        AcqSuspend();
        suspended.store(true);
        while (!saved.load())
            std::this_thread::sleep_for(1ms);
        AcqResume(SYNCHRO_RESUME);
    });
    for (THangDeadline end; !suspended.load() && end.ahead();)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(suspended.load());
    {
        TMutexLock lock(o_g_synchroSavRelMutex);
        b_g_saveRestartDone = true;
        pthread_cond_broadcast(&o_g_synchroSavRelCond);
    }
    saved.store(true);
    controller.join();
    // The acquisition goes on: the next save comes.
    pipe_dial next{};
    for (THangDeadline end; next.kind != REQ_FILE && end.ahead();)
        for (const pipe_dial& r : take(20))
            if (r.kind == REQ_FILE)
                next = r;
    EXPECT_EQ(next.kind, REQ_FILE);
}

TEST_F(ScopeCycleTest, BusyControllerSeesOneStateNoticeAndARestartStillCompletes)
{
    simboard::updateScenario([](simboard::TScenario& s) { s.speedFactor = 20.0; });
    startThreads();
    ASSERT_TRUE(completeRecords(1));
    // The controller busy: the cycle keeps acquiring but queues one notice, however many records
    // it completes meanwhile. Read for a second after the first notice came (which may take
    // longer than a second on a loaded host); reading the box does not clear the notice.
    std::vector<pipe_dial> queued;
    auto notices = [&queued] {
        return std::count_if(queued.begin(), queued.end(),
                             [](const pipe_dial& q) { return q.kind == REQ_CHANNEL_STATE || q.kind == REQ_CHANNEL_STATE2; });
    };
    pipe_dial r{};
    auto drain = [&] {
        while (o_g_consMessageBox.peek(&r)) {
            o_g_consMessageBox.receive(&r, true, 1);
            queued.push_back(r);
        }
    };
    for (THangDeadline end; notices() == 0 && end.ahead();) {
        std::this_thread::sleep_for(100ms);
        drain();
    }
    std::this_thread::sleep_for(1s);
    drain();
    EXPECT_EQ(notices(), 1);
    // Not cleared: still busy. A restart's completion is never held back.
    TLongArray restart{param::sensitivityCh1, 1, ACQ_RESTART_FULL, senderValue(COMM_id)};
    ASSERT_EQ(o_g_acquMessageBox.send(&restart), 0);
    bool done = false;
    for (THangDeadline end; !done && end.ahead();) {
        if (o_g_consMessageBox.receive(&r, true, 1) == 0)
            done = r.kind == REQ_ACQ_DONE;
    }
    EXPECT_TRUE(done);
    b_g_stateNoticePending.store(false);
    EXPECT_TRUE(completeRecords(1));
}

}  // namespace

// A record that the automatic trigger takes holds the sine where the board sampled it: no word
// of it comes from an earlier acquisition (at these time bases each acquisition's samples stand
// on a grid of their own, the positions between them interpolated).
TEST_F(ScopeCycleTest, AutoTriggeredRecordsHoldOnlyTheirOwnAcquisition)
{
    // The trigger on channel 2, a level it never crosses: every record is auto-triggered, so
    // the sine's phase differs from one record to the next.
    simboard::updateScenario([](simboard::TScenario& s) {
        s.inputs[1].shape = "dc";
        s.inputs[1].offset = 0.3;
    });
    data.trigSource = 1;
    data.trigLevelCh2 = 0;
    data.sensitivityCh2 = 7;
    for (int timeBase : {18, 19}) {
        SCOPED_TRACE(timeBase);
        prepare(timeBase);
        runCycle();
        ASSERT_TRUE(completeRecords(4));
        stopCycle();
        // The sine moves at most about a hundred codes a position here; a word from another
        // acquisition stands out from its neighbours by thousands.
        const uint32_t* s = ch1()->samples;
        int spikes = 0, first = -1;
        for (int32_t i = 1; i + 1 < kCycleRecord; ++i) {
            const double a = s[i - 1] & kSampleCodeMask, b = s[i] & kSampleCodeMask, c = s[i + 1] & kSampleCodeMask;
            if (std::fabs(b - (a + c) / 2) > 3000 && spikes++ == 0)
                first = i;
        }
        EXPECT_EQ(spikes, 0) << "the first at " << first;
    }
}

// --- The CAN bus of the sample scenario ----------------------------------------------------------

TEST_F(ScopeCycleTest, CanFramesOnChannelOneReadBackTheirLevels)
{
    // The sample CAN scenario: the differential bus on channel 1 and CAN-H on channel 4, both
    // divided by 10 as a x10 probe does; the setup knows the probes' factor.
    useCanBusSignals();
    data.probeCoeffCh1 = data.probeCoeffCh4 = 10.0f;
    data.sensitivityCh1 = 5;  // 0.1 V a division at the input, 1 V with the probe
    data.couplingCh1 = 1;     // DC
    data.trigLevelCh1 = 100;
    // Normal trigger: every record holds a frame. The automatic one may record the idle bus
    // between frames when a loaded host keeps the simulated bus behind the wall clock.
    data.trigMode = 1;
    prepare(11);
    runCycle();
    ASSERT_TRUE(completeRecords(3));
    stopCycle();

    TBusAutoMeas m;
    ASSERT_EQ(MeasPixT_bus(ch1()->samples, &m, 2000, 98000, 0), 0);
    const double voltsPerCode = 0.1 * 10 / 32760;
    EXPECT_NEAR((double(m.topLevel) - kZeroLineCode) * voltsPerCode, 2.0, 0.04);
    EXPECT_NEAR((double(m.baseLevel) - kZeroLineCode) * voltsPerCode, 0.0, 0.04);
}

// --- Channels beside the trigger source at the equivalent-time bases -----------------------------

namespace {

// One reading of a record: amplitude (top less base), RMS over whole periods (over the window
// without them), frequency and rise time (seconds), each NaN when the kernels find none; and the
// slope of a least-squares line through the window (volts a second).
struct TReading {
    double amplitude = NAN, rms = NAN, frequency = NAN, rise = NAN, slope = NAN;
};

constexpr double kCodesPerVolt = 65520.0;  // at 0.5 V a division

TReading readingOf(const uint32_t* s, double dt)
{
    TReading r;
    mesures m{};
    meas_pix(const_cast<uint32_t*>(s), &m, 5000, 95000, static_cast<int32_t>(kZeroLineCode));
    if ((m.flags & 0xC) == 0xC)
        r.amplitude = (double(m.topLevel) - double(m.baseLevel)) / kCodesPerVolt;
    if (m.flags & 0x3000)
        r.rms = std::sqrt(m.meanSquarePeriods) / kCodesPerVolt;
    if (m.periodCount > 0 && (m.flags & 0x3000)) {
        const int32_t start = (m.flags & 0x70) && (!(m.flags & 0x380) || m.rise50 < m.fall50) ? m.rise50 : m.fall50;
        if (m.lastCross50 > start)
            r.frequency = m.periodCount / ((m.lastCross50 - start) * dt);
    }
    if ((m.flags & 0x70) == 0x70 && m.rise90 != m.rise10)
        r.rise = std::fabs(double(m.rise90) - double(m.rise10)) * dt;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int32_t i = 5000; i < 95000; ++i) {
        if (s[i] >= kInvalidSampleFrom)
            continue;
        const double x = (i - 50000) * dt, y = ((s[i] & kSampleCodeMask) - double(kZeroLineCode)) / kCodesPerVolt;
        n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    if (n > 2)
        r.slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return r;
}

// The scenario's formula (board/sim/SCENARIO.txt) at t seconds.
double scenarioVolts(const simboard::TSignal& sig, double t)
{
    const double x = sig.frequency * t + sig.phase / 360.0;
    const double f = x - std::floor(x);
    const double half = sig.vpp / 2;
    if (sig.shape == "sine")
        return sig.offset + half * std::sin(2 * M_PI * x);
    if (sig.shape == "square")
        return sig.offset + (f < sig.duty / 100.0 ? half : -half);
    if (sig.shape == "triangle")
        return sig.offset + half * (f < 0.5 ? 4 * f - 1 : 3 - 4 * f);
    if (sig.shape == "harmonics") {
        double sum = 0, norm = 0;
        for (size_t k = 0; k < sig.harmonics.size(); ++k) {
            sum += sig.harmonics[k] * std::sin(double(k + 1) * 2 * M_PI * x);
            norm += std::fabs(sig.harmonics[k]);
        }
        return sig.offset + half * sum / norm;
    }
    return sig.offset;
}

// The scenario's signal as an ideal record (placed as the trigger places it: the source rising
// through 0 V at position 50,000), read by the same kernels: the truth of every reading.
TReading truthOf(const simboard::TSignal& sig, double dt)
{
    static std::vector<uint32_t> ideal(kCycleRecord);
    for (int32_t i = 0; i < kCycleRecord; ++i) {
        const double v = scenarioVolts(sig, (i - 50000) * dt);
        ideal[i] = static_cast<uint32_t>(std::lround(kZeroLineCode + v * kCodesPerVolt));
    }
    return readingOf(ideal.data(), dt);
}

}  // namespace

// A display mode of the cases below: the trace mode, the trigger mode, averaging, and the records
// a case waits for.
struct TDisplayMode {
    const char* name;
    int16_t traceMode, trigMode, repSig;
    int records;
};

class BesideTheSourceTest : public ScopeCycleTest, public ::testing::WithParamInterface<TDisplayMode> {};

// At the equivalent-time bases a record is merged from many acquisitions, each at its own
// fraction of the converter's period, placed by the trigger source's edge. A channel beside the
// source whose signal repeats with it reads as the source does: the source's own signal beside it
// reads the source's amplitude, RMS, frequency and rise time (where the source reads its truth),
// sines of 5 and 10 times its frequency and the sum of a square's first harmonics read the truth
// of their ideal records. A 10 Hz triangle beside a 1 kHz trigger does not repeat with it: each
// record of it is one piece of a ramp, whose slope it reads. A record still under way gives a
// query no value, beside the source as at it; where a channel gives one, it reads right. One case
// a display mode: dots, vectors, envelope, averaging and a single shot.
TEST_P(BesideTheSourceTest, ChannelsReadAsTheSourceDoes)
{
    const TDisplayMode& mode = GetParam();
    // A group's signals on the four channels, its time bases, and those at which the case goes
    // on until the source's record is whole (a query measures it) where records accumulate
    // without averaging: averaged, a whole record reads a sine's amplitude up to 0.2 % lower
    // still, a matter of the averaging itself.
    struct TGroup {
        std::array<simboard::TSignal, 4> signals;
        std::vector<int> timeBases;
        std::vector<int> wholeAt;
    };
    simboard::TSignal sine;
    sine.shape = "sine";
    sine.vpp = 2.0;
    sine.frequency = 10e6;
    simboard::TSignal sine50 = sine, sine100 = sine;
    sine50.frequency = 50e6;
    sine100.frequency = 100e6;
    simboard::TSignal square = sine;
    square.shape = "square";
    square.frequency = 1000.0;
    simboard::TSignal harmonics = square;
    harmonics.shape = "harmonics";
    harmonics.harmonics = {1.0, 0.0, 1.0 / 3, 0.0, 1.0 / 5, 0.0, 1.0 / 7};
    simboard::TSignal triangle = square;
    triangle.shape = "triangle";
    triangle.frequency = 10.0;
    triangle.phase = 358.2;  // the lowest point 0.5 ms after a trigger, then every 50 ms a peak
    const TGroup groups[] = {
        // Every equivalent-time base of the acquisition (the faster ones are zooms of 100 ns a
        // division). At 1 us a division the converter samples 50 MHz 5 times a period and
        // 100 MHz 2.5 times; at 4 us 1.25 and 0.625 times.
        {{sine, sine, sine50, sine100}, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, {11}},
        {{square, square, harmonics, triangle}, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, {}},
    };
    data.channelFlags = 15;
    data.traceOnCh2 = data.traceOnCh3 = data.traceOnCh4 = 1;
    data.sensitivityCh2 = data.sensitivityCh3 = data.sensitivityCh4 = 7;
    data.couplingCh2 = data.couplingCh3 = data.couplingCh4 = 0;
    data.averageCount = 2;
    const double step = 0.5 / 450.0;  // a converter step at 0.5 V a division
    for (const TGroup& g : groups) {
        simboard::updateScenario([&](simboard::TScenario& s) {
            for (int c = 0; c < 4; ++c)
                s.inputs[c] = g.signals[c];
        });
        for (int timeBase : g.timeBases) {
            const double dt = positionSeconds(timeBase);
            data.traceMode = mode.traceMode;
            data.trigMode = mode.trigMode;
            data.repSig = mode.repSig;
            uint32_t restartsBefore[4];
            for (int c = 0; c < 4; ++c)
                restartsBefore[c] = recordRestarts(c);
            prepare(timeBase);
            runCycle();
            ASSERT_TRUE(completeRecords(mode.records));
            const bool accumulating = mode.records > 1 && !mode.repSig;
            if (accumulating && std::count(g.wholeAt.begin(), g.wholeAt.end(), timeBase)) {
                const auto sourceWhole = [] {
                    mesures m{};
                    TMutexLock lock(o_g_autoMeasMutex);
                    return scopeLastWholeRecord(&data, 0, &m);
                };
                for (THangDeadline end; !sourceWhole() && end.ahead();)
                    completeRecords(1);
                ASSERT_TRUE(sourceWhole());
            }
            stopCycle();
            TReading read[4];
            bool answers[4], whole[4];
            for (int c = 0; c < 4; ++c) {
                const uint32_t* samples = channelTrace(c)->samples;
                read[c] = readingOf(samples, dt);
                // Whether a query measures the channel now, and whether its record is filled
                // (measured, not interpolated, at 99 % of its positions).
                mesures m{};
                {
                    TMutexLock lock(o_g_autoMeasMutex);
                    answers[c] = scopeLastWholeRecord(&data, c, &m);
                }
                int32_t measured = 0;
                for (int32_t i = 0; i < kCycleRecord; ++i)
                    measured += (samples[i] & 0xA0000000u) == 0;
                whole[c] = measured >= kCycleRecord / 100 * 99;
            }
            const TReading sourceTruth = truthOf(g.signals[0], dt);
            for (int c = 1; c < 4; ++c) {
                const simboard::TSignal& sig = g.signals[c];
                if (sig.shape == "dc")
                    continue;
                const TReading truth = truthOf(sig, dt);
                char what[160];
                std::snprintf(what, sizeof what, "%-9s %-9s %8.3g Hz at %g s/div, CH%d", mode.name,
                              sig.shape.c_str(), sig.frequency, dt * 1e4, c + 1);
                // Another signal sampled fewer than about six times a period by the converter:
                // the fill between the samples of a few triggers does not show it. Its record
                // gives a query no value until filled, as the source's, in every mode that
                // merges triggers (an envelope's too); where it gives one, that must be right.
                const bool asSource = sig.shape == g.signals[0].shape && sig.frequency == g.signals[0].frequency;
                const bool coarse = sig.frequency * dt * 40 > 1.0 / 6;
                const bool merged = mode.records > 1;
                const bool underWay =
                    !asSource && coarse && merged && !whole[c] && !answers[c];
                // A whole number of periods between two converter samples: every sample of one
                // trigger meets the signal at one phase (slowly moving with the residual delay),
                // which no acquisition tells from a level. Its triggers start the record again.
                const double periods = sig.frequency * dt * 40;
                const bool aliased = !asSource && periods >= 1 && std::fabs(periods - std::round(periods)) < 1e-6;
                // The row's reading against its truth, printed beside the source's reading.
                const auto row = [&](const char* name, double reading, double source, double truthValue,
                                     double tolerance) {
                    std::printf("%s %-9s side %12.6g source %12.6g truth %12.6g%s%s\n", what, name, reading, source,
                                truthValue, answers[c] ? "" : " (no query value)", whole[c] ? "" : " (not filled)");
                    // Filled from many triggers, a coarse record may still hold no steady period
                    // (an envelope's pairs of 100 MHz at 4 us/div): no value, never a wrong one.
                    const bool none = std::isnan(reading) && !asSource && coarse && merged;
                    if (!std::isnan(truthValue) && !underWay && !aliased && !none) {
                        EXPECT_NEAR(reading, truthValue, tolerance) << what << " " << name;
                    }
                };
                if (sig.shape == "triangle") {
                    // A ramp that rises less than a few converter steps over the window reads the
                    // slope of its quantisation: a step of one converter step halfway gives 1.5
                    // steps over the window. Beyond 100 us a division the window may hold a peak.
                    const double slope = 2.0 * sig.vpp * sig.frequency;
                    row("slope", std::fabs(read[c].slope), NAN, timeBase <= 15 ? slope : NAN,
                        std::max(0.006 * slope, 3 * step / (0.9 * kCycleRecord * dt)));
                    // Each record of it is one trigger's, whole with it, unless averaged: most
                    // triggers start it again. Two triggers either side of a turn of the ramp
                    // meet one level and rightly merge, and such a record is under way.
                    EXPECT_TRUE(answers[c] || mode.repSig || etRecordMergedBeside(c)) << what;
                    if (mode.records > 1) {
                        EXPECT_GE(recordRestarts(c) - restartsBefore[c], uint32_t(mode.records / 2)) << what;
                    }
                    continue;
                }
                // The source's own signal: its reading is the truth where it reads its own.
                // Another signal reads the truth of its ideal record where the window holds whole
                // periods of it (a piece of one edge reads by where the placement cuts it), from
                // many acquisitions: one acquisition reads as it would as the source, through the
                // kernel's fill.
                const auto truthOfRow = [&](double source, double sourceTrue, double own) {
                    if (!asSource)
                        return std::isnan(truth.frequency) || !merged ? double(NAN) : own;
                    if (std::isnan(source))
                        return double(NAN);
                    // An ideal step rises within a position: the source's reading stands.
                    const bool right = std::isnan(sourceTrue) || std::fabs(source - sourceTrue) <= 0.005 * sourceTrue;
                    return right ? source : double(NAN);
                };
                const double amplitude = truthOfRow(read[0].amplitude, sourceTruth.amplitude, truth.amplitude);
                const double rms = truthOfRow(read[0].rms, sourceTruth.rms, truth.rms);
                const double frequency = truthOfRow(read[0].frequency, sourceTruth.frequency, truth.frequency);
                const double rise = truthOfRow(read[0].rise, sig.shape == "square" ? NAN : sourceTruth.rise, truth.rise);
                row("amplitude", read[c].amplitude, read[0].amplitude, amplitude, std::max(0.005 * amplitude, step));
                row("rms", read[c].rms, read[0].rms, rms, std::max(0.005 * rms, step));
                row("frequency", read[c].frequency, read[0].frequency, frequency, 0.005 * frequency);
                // The kernels look for edges at every second position; the envelope's pairs
                // span two.
                row("rise", read[c].rise, read[0].rise, rise, std::max(0.005 * rise, (mode.traceMode == 2 ? 4 : 2) * dt));
                // Where the source reads nothing (an edge within a position has no rise time, a
                // window without whole periods no frequency), its own signal beside it reads
                // nothing either.
                if (asSource) {
                    const double pairs[][2] = {{read[c].amplitude, read[0].amplitude},
                                               {read[c].rms, read[0].rms},
                                               {read[c].frequency, read[0].frequency},
                                               {read[c].rise, read[0].rise}};
                    for (const auto& p : pairs) {
                        if (std::isnan(p[1])) {
                            EXPECT_TRUE(std::isnan(p[0])) << what << ": " << p[0] << " beside a source reading none";
                        }
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DisplayModes, BesideTheSourceTest,
                         ::testing::Values(TDisplayMode{"dots", 0, 1, 0, 48}, TDisplayMode{"vectors", 1, 1, 0, 48},
                                           TDisplayMode{"envelope", 2, 1, 0, 48},
                                           TDisplayMode{"averaging", 1, 1, 1, 48},
                                           TDisplayMode{"single", 1, 2, 0, 1}),
                         [](const ::testing::TestParamInfo<TDisplayMode>& info) { return std::string(info.param.name); });

// At the decimated time bases each acquisition's samples stand on a grid of their own, which the
// trigger's fine position may move; averaged, a new acquisition's samples meet the words the gap
// filling made between the earlier ones, and the record fills with samples over the acquisitions.
// Once filled it reads each signal's truth: the source's sine, the same sine beside it, a 1 kHz
// square (its edge within a position, as the ideal step's) and a 40 kHz sine the converter
// samples six times a period or fewer, which the averaging of acquisitions placed to a position
// may smooth by what a placement error of half a position does. Where that alone could pass the
// tolerance (the 40 kHz sine from 2 us a position on), the trigger's timing against the
// converter's clock sets the averaged reading, and a record whose grid stays put holds the gap
// filling of one acquisition: both are only printed.
TEST_F(ScopeCycleTest, AveragedDecimatedRecordsReadTheTruthAtTheSourceAndBesideIt)
{
    simboard::TSignal sine;
    sine.shape = "sine";
    sine.vpp = 2.0;
    sine.frequency = 1000.0;
    simboard::TSignal square = sine, fast = sine;
    square.shape = "square";
    fast.frequency = 40e3;
    const std::array<simboard::TSignal, 4> signals = {sine, sine, square, fast};
    showFourSignals(signals);
    data.trigMode = 1;
    data.traceMode = 1;
    data.repSig = 1;
    data.averageCount = 2;
    const double step = 0.5 / 450.0;  // a converter step at 0.5 V a division
    // The measured (not filled) words of channel c's record.
    const auto measured = [](int c) {
        const uint32_t* s = channelTrace(c)->samples;
        int32_t n = 0;
        for (int32_t i = 0; i < kCycleRecord; ++i)
            n += (s[i] & 0xA0000000u) == 0;
        return n;
    };
    for (int timeBase = 18; timeBase <= 24; ++timeBase) {
        const double dt = positionSeconds(timeBase);
        prepare(timeBase);
        ASSERT_EQ(ctrl_.acqFlags, 145);
        runCycle();
        ASSERT_TRUE(completeRecords(2));
        // Acquisitions until the source's record is filled, or a dozen in a row added no sample.
        for (int still = 0, last = measured(0); measured(0) < kCycleRecord / 100 * 99 && still < 12; ++still) {
            ASSERT_TRUE(completeRecords(1));
            if (measured(0) > last) {
                last = measured(0);
                still = 0;
            }
        }
        stopCycle();
        for (int c = 0; c < 4; ++c) {
            const simboard::TSignal& sig = signals[c];
            const TReading read = readingOf(channelTrace(c)->samples, dt);
            const TReading truth = truthOf(sig, dt);
            // What averaging acquisitions placed to a position smooths of a sine.
            const double x = M_PI * sig.frequency * dt;
            const double smoothing = sig.shape == "sine" ? 1 - std::sin(x) / x : 0.0;
            const bool judged = measured(c) >= kCycleRecord / 100 * 99 && smoothing < 0.005;
            char what[120];
            std::snprintf(what, sizeof what, "%-6s %8.3g Hz at %g s/div, CH%d", sig.shape.c_str(), sig.frequency,
                          dt * 1e4, c + 1);
            const auto row = [&](const char* name, double reading, double truthValue, double tolerance,
                                 bool rowJudged) {
                std::printf("%s %-9s %12.6g truth %12.6g%s\n", what, name, reading, truthValue,
                            rowJudged ? "" : " (printed only)");
                if (rowJudged && !std::isnan(truthValue)) {
                    EXPECT_NEAR(reading, truthValue, tolerance) << what << " " << name;
                }
            };
            // The levels of a sine's crest and trough move with the scatter of the few samples
            // there, more than its RMS: a loaded run read the 40 kHz sine's amplitude 1 % low at
            // 10 ms/div where its RMS stood within 0.14 %. Judged where smoothing is all but none.
            row("amplitude", read.amplitude, truth.amplitude, std::max((0.005 + smoothing) * truth.amplitude, step),
                judged && smoothing < 0.001);
            row("rms", read.rms, truth.rms, std::max((0.005 + smoothing) * truth.rms, step), judged);
            row("frequency", read.frequency, truth.frequency, 0.005 * truth.frequency, judged);
            if (sig.shape == "square") {
                row("rise", read.rise, truth.rise, 2 * dt, judged);
                if (judged && std::isnan(truth.rise)) {
                    EXPECT_TRUE(std::isnan(read.rise)) << what << ": a step rising over " << read.rise << " s";
                }
            }
        }
    }
}

// At the decimated time bases a record in dots or vectors, and a single shot, is one
// acquisition's: one converter sample every 40 positions at 1 ms a division, every 20 at 2 ms,
// down to every position from 40 ms on, the words between filled by the kernel. A flat level
// reads flat, its filled words at the level of its samples; a 1 kHz sine and a 1 kHz square read
// their truth where the converter samples them at least twenty times a period (the square's top
// and base are mostly filled words). A 40 kHz sine, six times a period or fewer, and a signal
// sampled more coarsely still are only printed: the kernel's reach smooths them.
class DecimatedRecordTest : public ScopeCycleTest, public ::testing::WithParamInterface<TDisplayMode> {};

TEST_P(DecimatedRecordTest, OneAcquisitionsFillReadsTheTruth)
{
    const TDisplayMode& mode = GetParam();
    simboard::TSignal sine;
    sine.shape = "sine";
    sine.vpp = 2.0;
    sine.frequency = 1000.0;
    simboard::TSignal level, square = sine, fast = sine;
    level.offset = 0.94;
    square.shape = "square";
    fast.frequency = 40e3;
    const std::array<simboard::TSignal, 4> signals = {sine, level, square, fast};
    showFourSignals(signals);
    data.couplingCh2 = 1;  // DC, for the level
    data.traceMode = mode.traceMode;
    data.trigMode = mode.trigMode;
    data.repSig = mode.repSig;
    const double step = 0.5 / 450.0;  // a converter step at 0.5 V a division
    for (int timeBase = 18; timeBase <= 24; ++timeBase) {
        const double dt = positionSeconds(timeBase);
        prepare(timeBase);
        runCycle();
        ASSERT_TRUE(completeRecords(mode.records));
        stopCycle();
        for (int c = 0; c < 4; ++c) {
            const simboard::TSignal& sig = signals[c];
            const uint32_t* s = channelTrace(c)->samples;
            // Positions a converter sample, from the measured words.
            int32_t measured = 0;
            for (int32_t i = 0; i < kCycleRecord; ++i)
                measured += (s[i] & 0xA0000000u) == 0;
            ASSERT_GT(measured, 0);
            const double spacing = double(kCycleRecord) / measured;
            char what[120];
            std::snprintf(what, sizeof what, "%-8s %-6s %8.3g Hz at %g s/div (a sample in %.3g), CH%d", mode.name,
                          sig.shape.c_str(), sig.frequency, dt * 1e4, spacing, c + 1);
            if (sig.shape == "dc") {
                // The filled words against the mean of the measured ones.
                double sum = 0, n = 0;
                for (int32_t i = 5000; i < 95000; ++i)
                    if ((s[i] & 0xA0000000u) == 0)
                        sum += s[i] & kSampleCodeMask, n += 1;
                ASSERT_GT(n, 0) << what;
                double worst = 0;
                for (int32_t i = 5000; i < 95000; ++i)
                    if (s[i] & 0x20000000u)
                        worst = std::max(worst, std::fabs((s[i] & kSampleCodeMask) - sum / n) / kCodesPerVolt);
                std::printf("%s filled words off the level by up to %.3g V\n", what, worst);
                EXPECT_LE(worst, step) << what;
                continue;
            }
            const TReading read = readingOf(s, dt);
            const TReading truth = truthOf(sig, dt);
            const bool judged = 1.0 / (sig.frequency * dt * spacing) >= 20;
            const auto row = [&](const char* name, double reading, double truthValue) {
                std::printf("%s %-9s %12.6g truth %12.6g%s\n", what, name, reading, truthValue,
                            judged ? "" : " (printed only)");
                if (judged && !std::isnan(truthValue)) {
                    EXPECT_NEAR(reading, truthValue, std::max(0.005 * truthValue, step)) << what << " " << name;
                }
            };
            row("amplitude", read.amplitude, truth.amplitude);
            row("rms", read.rms, truth.rms);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DisplayModes, DecimatedRecordTest,
                         ::testing::Values(TDisplayMode{"dots", 0, 1, 0, 2}, TDisplayMode{"vectors", 1, 1, 0, 2},
                                           TDisplayMode{"single", 1, 2, 0, 1}),
                         [](const ::testing::TestParamInfo<TDisplayMode>& info) { return std::string(info.param.name); });
