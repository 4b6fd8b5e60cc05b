// Whole acquisitions on the simulated board: set-up commands, arming and read-outs against the
// acquisition engine, with the front end programmed directly through the scaling registers.
#include "tests/hardware/hwtest.h"
#include "tests/hardware/drvtest.h"
#include "tests/hardware/realtime/realtime_support.h"
#include "tests/hardware/synchro_detail.h"
#include "tests/support/forwardingdeviceio.h"
#include "tests/support/hangbound.h"

#include "acquisition/acqctrl.h"
#include "board/deviceio.h"
#include "board/lock.h"
#include "hardware/CmdesBase.h"
#include "hardware/chip_acq.h"
#include "hardware/feserial.h"
#include "hardware/scaling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using realtime::copyBlock;
using realtime::setDetail;
using realtime::TPacer;

// After each step the driver gets up to 100 ms, checked every millisecond, then 100 us more.
constexpr realtime::TPacing kPacing{std::chrono::milliseconds(1), std::chrono::microseconds(100), true};

// Parameter numbers of the front-end chip used here.
enum : int {
    P_AC = 3,
    P_GROUND = 13,
    P_OFFSET = 18,
    P_LEVEL = 19,
    P_TRIGGER_OFF = 40,
    P_TRIGGER_RISING = 41,
};

struct TReadOut {
    int events = 0;        // last answer
    int reads = 0;
    bool framed = false;   // a block with 0x400 was handed out
    int32_t ringStart = 0;
    uint32_t newSamples = 0;
    std::vector<simboard::TSample> block;   // the framed block, copied out of the ring
    std::vector<double> completeAtMs;       // wall time of each record complete
};

// Rising crossings of code 2048 in a channel of a block.
std::vector<size_t> risingCrossings(const std::vector<simboard::TSample>& block, int ch)
{
    std::vector<size_t> out;
    for (size_t i = 1; i < block.size(); ++i)
        if (block[i - 1][ch] < 2048 && block[i][ch] >= 2048)
            out.push_back(i);
    return out;
}

// Passes everything to the simulated board; the register window it maps holds the interrupt
// thread at its first FIFO read once armed, and tells whether the window went while a read was
// held or was read after it went (read as 0 then: the board's window is really gone).
class THeldDrain : public TForwardingDeviceIO {
public:
    using TForwardingDeviceIO::TForwardingDeviceIO;

    int open(const char* p, int flags, mode_t mode) override
    {
        const int fd = inner().open(p, flags, mode);
        if (fd >= 0 && std::strcmp(p, "/dev/uio0") == 0)
            uioFd_ = fd;
        return fd;
    }
    int close(int fd) override
    {
        if (fd == uioFd_.load())
            note([this] { uioClosed_ = true; });
        return inner().close(fd);
    }
    TRegisterWindow* mapRegisterWindow(int fd, size_t l, off_t o) override
    {
        TRegisterWindow* w = inner().mapRegisterWindow(fd, l, o);
        if (!w)
            return nullptr;
        // Kept until the end of the test: a thread may still hold the window after it went.
        windows_.push_back(std::make_unique<TWindow>(*this, w));
        return windows_.back().get();
    }
    int unmapRegisterWindow(TRegisterWindow* w) override
    {
        auto* mine = static_cast<TWindow*>(w);
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_ && !released_)
            goneWhileHeld_ = true;
        unmapped_ = true;
        changed_.notify_all();
        const int r = inner().unmapRegisterWindow(mine->inner);
        mine->inner = nullptr;
        return r;
    }
    void arm() { note([this] { armed_ = true; }); }
    void release() { note([this] { released_ = true; }); }
    // Until pred holds (under the lock), the hang bound at most.
    bool waitUntil(const std::function<bool()>& pred)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kHangBound, pred);
    }

    bool held_ = false, released_ = false, uioClosed_ = false, unmapped_ = false;
    bool goneWhileHeld_ = false, readAfterGone_ = false;

private:
    struct TWindow : TRegisterWindow {
        TWindow(THeldDrain& io, TRegisterWindow* w) : io(io), inner(w) {}
        uint16_t read16(uint32_t word) override
        {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::unique_lock<std::mutex> lock(io.mutex_);
            if (word == ACQ_EIM_FIFO_PORT && io.armed_ && !io.held_ && std::strcmp(name, "tItAcq") == 0) {
                io.held_ = true;
                io.changed_.notify_all();
                io.changed_.wait_for(lock, kHangBound, [this] { return io.released_; });
            }
            if (!inner) {
                io.readAfterGone_ = true;
                return 0;
            }
            return inner->read16(word);
        }
        void write16(uint32_t word, uint16_t value) override
        {
            std::lock_guard<std::mutex> lock(io.mutex_);
            if (inner)
                inner->write16(word, value);
        }
        THeldDrain& io;
        TRegisterWindow* inner;
    };

    void note(const std::function<void()>& change)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        changed_.notify_all();
    }

    std::vector<std::unique_ptr<TWindow>> windows_;
    std::atomic<int> uioFd_{-1};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
};
// Passes everything to the simulated board, but the thread that starts a sample stream runs a
// step of the test's own right after the start command (once, when armed): a thread kept from
// the processor there, as a loaded host does.
class THeldAfterStreamStart : public TForwardingDeviceIO {
public:
    using TForwardingDeviceIO::TForwardingDeviceIO;

    void arm(std::function<void()> step)
    {
        step_ = std::move(step);
        armed_ = true;
    }
    TRegisterWindow* mapRegisterWindow(int fd, size_t l, off_t o) override
    {
        TRegisterWindow* w = inner().mapRegisterWindow(fd, l, o);
        if (!w)
            return nullptr;
        windows_.push_back(std::make_unique<TWindow>(*this, w));
        return windows_.back().get();
    }
    int unmapRegisterWindow(TRegisterWindow* w) override
    {
        return inner().unmapRegisterWindow(static_cast<TWindow*>(w)->inner);
    }

private:
    struct TWindow : TRegisterWindow {
        TWindow(THeldAfterStreamStart& io, TRegisterWindow* w) : io(io), inner(w) {}
        uint16_t read16(uint32_t word) override { return inner->read16(word); }
        void write16(uint32_t word, uint16_t value) override
        {
            inner->write16(word, value);
            constexpr uint16_t kStreamStart = 0x080;
            if (word == FE_WORD_COMMAND && (value & 0x1FF) == kStreamStart && io.armed_.exchange(false))
                io.step_();
        }
        THeldAfterStreamStart& io;
        TRegisterWindow* inner;
    };

    std::vector<std::unique_ptr<TWindow>> windows_;
    std::function<void()> step_;
    std::atomic<bool> armed_{false};
};
// Passes everything to the simulated board, but once armed the interrupt thread, woken by the
// interrupt of channel 1's trigger, first runs the auto-trigger timer's callback: the timer that
// fires while the edge's interrupt waits for a thread a loaded host holds. The board's trigger
// and what it latched are kept from that moment.
class TAutoTimerBeforeTriggerIrq : public TForwardingDeviceIO {
public:
    using TForwardingDeviceIO::TForwardingDeviceIO;

    void arm() { armed_ = true; }
    ssize_t read(int fd, void* b, size_t n) override
    {
        const ssize_t r = inner().read(fd, b, n);
        if (r == 4 && fd == i_g_weim_fd && (simboard::status() & 0x1) && armed_.exchange(false)) {
            engine_ = simboard::engineState();
            for (const simboard::TLogEntry& e : simboard::log({simboard::TLogKind::Engine}))
                if (e.text.rfind("trigger ", 0) == 0)
                    cause_ = e.text;
            heldBeforeEdge_ = engine_.triggerSample - static_cast<int64_t>(simboard::fifo().popped);
            ChipAcqTimerAuto(sigval{});
            fired_ = true;
        }
        return r;
    }

    std::atomic<bool> fired_{false};
    simboard::TEngineState engine_;
    std::string cause_;
    int64_t heldBeforeEdge_ = 0;  // samples the FIFO held before the edge's

private:
    std::atomic<bool> armed_{false};
};
// Once armed, the interrupt thread, woken by an interrupt, first runs the auto-trigger timer's
// callback and then lets the read-out run a step before it handles that interrupt: the timer
// marks the record triggered and forces the FPGA, and the read-out runs before the interrupt
// thread reads where the FPGA triggered. The thread reads it once the FPGA has triggered (the
// board's force takes the next sample it makes).
class TReadOutBeforeForcedTrigger : public TForwardingDeviceIO {
public:
    using TForwardingDeviceIO::TForwardingDeviceIO;

    void arm() { armed_ = true; }
    ssize_t read(int fd, void* b, size_t n) override
    {
        const ssize_t r = inner().read(fd, b, n);
        if (r == 4 && fd == i_g_weim_fd && armed_.exchange(false)) {
            ChipAcqTimerAuto(sigval{});
            std::unique_lock<std::mutex> lock(mutex_);
            fired_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, kHangBound, [this] { return stepped_; });
            for (THangDeadline end; end.ahead() && !simboard::engineState().triggered;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return r;
    }
    // Until the timer fired, the hang bound at most.
    bool waitFired()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kHangBound, [this] { return fired_; });
    }
    // The read-out's step is over: the interrupt thread goes on.
    void stepped()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stepped_ = true;
        changed_.notify_all();
    }

private:
    std::atomic<bool> armed_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool fired_ = false, stepped_ = false;
};
} // namespace

class AcqEndToEndTest : public HardwareTest {
protected:
    // The driver started again with its device I/O through a case's wrapper. Leaving the scope
    // ends the driver first (its interrupt thread leaves the wrapper, its window goes while the
    // wrapper is still there), then gives the board its own device I/O and engine back.
    struct TDriverThrough {
        explicit TDriverThrough(TForwardingDeviceIO& io)
            : inner(io.inner())
        {
            setDeviceIO(&io);
        }
        ~TDriverThrough()
        {
            ChipAcqDrvEnd(kHangBoundMs);
            setDeviceIO(&inner);
            simboard::setEnginePaused(false);
        }
        TDeviceIO& inner;
    };

    void SetUp() override
    {
        HardwareTest::SetUp();
        us_g_swBandwidth.store(3);
        ASSERT_EQ(ChipAcqDrv(), 0);
        ASSERT_TRUE(ChipAcqBoardPresent());
        CmdeLogique(CMDE_CHANNEL_POWER, 0x1);  // the others read mid-scale
        setDetail(SYNCHRO_NONE);
    }
    void TearDown() override
    {
        us_g_swBandwidth.store(0);
        setDetail(SYNCHRO_STOP);
        simboard::shutdown();
        EXPECT_TRUE(waitFor([] { return threadsNamed("tItAcq") == 0; }));
        HardwareTest::TearDown();
    }

    static void speed(double factor)
    {
        simboard::updateScenario([factor](simboard::TScenario& s) { s.speedFactor = factor; });
    }

    // Channel 1 at sensitivity row 7 (0.5 V/div), centred, comparator at 0 V on rising edges.
    static void frontEnd(int offsetP18 = 512, int levelP19 = 511)
    {
        uint16_t params[kScalingParams];
        ScalingLoadDefaults(SCALING_DEFAULTS_SCOPE, params);
        const uint16_t row7[] = {13, 6, 4, 1, 1};  // p24, p27, p35, p33, p34
        const int rowParams[] = {24, 27, 35, 33, 34};
        for (int i = 0; i < 5; ++i)
            params[rowParams[i]] = row7[i];
        params[P_OFFSET] = static_cast<uint16_t>(offsetP18);
        params[P_LEVEL] = static_cast<uint16_t>(levelP19);
        params[P_TRIGGER_OFF] = 0;
        params[P_TRIGGER_RISING] = 1;
        params[P_GROUND] = 0;
        params[P_AC] = 0;
        ASSERT_EQ(ScalingWrite(0, params, 0, SCALING_HOLD_BEFORE | SCALING_RELEASE_AFTER), 0);
    }

    // A scope record on channel 1 with an edge trigger on it, as the acquisition record gives
    // it for time base t and sweep offset o.
    static acq_ctrl scopeRecord(uint16_t t, int32_t sweepOffset, uint16_t triggerMode)
    {
        acq_ctrl c{};
        c.acqMode = 16;
        c.timeBase = t;
        c.cycleChannels = 0x1;
        c.triggerSource = 0;
        c.triggerType = 0;
        c.triggerMode = triggerMode;
        c.holdoff = 15000;
        c.acqFlags = t <= 17 ? 0x20 : t <= 24 ? 0x90 : 0x80;
        // Scale of index 23 over the scale of t, for the middle time bases 18..24.
        static const int32_t kMiddleDecimation[] = {40, 20, 8, 4, 2, 1, 1};
        int32_t d = 1;
        if (t >= 18 && t <= 24)
            d = kMiddleDecimation[t - 18];
        c.decimation = static_cast<uint16_t>(d);
        c.triggerOffset = sweepOffset / d;
        c.preTrigger = static_cast<uint32_t>(sweepOffset < 0 ? -sweepOffset : 0);
        c.postTrigger = static_cast<uint32_t>(sweepOffset + (t <= 17 && sweepOffset >= 0 ? 102400 : 100000));
        return c;
    }

    // Set-up commands 0 and 1 as the scope cycle runs them.
    static void setUpScope(acq_ctrl* c)
    {
        ChipAcqIoctl(CHIPACQ_SCOPE, c);
        TMutexLock lock(o_g_synchroAcqMutex);
        ChipAcqIoctl(CHIPACQ_TIMEBASE, c);
    }

    // Reads until the record is complete, a stop or an end, or wallMs ran out.
    static TReadOut readUntilComplete(acq_ctrl* c, int wallMs)
    {
        TReadOut r;
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::milliseconds(wallMs);
        while (std::chrono::steady_clock::now() < deadline) {
            r.events = ChipAcqRead(c, 200);
            ++r.reads;
            if (r.events == 8192 || r.events == 4096)
                break;
            if ((r.events & 0x400) && !r.framed) {
                r.framed = true;
                r.ringStart = c->ringStart;
                r.newSamples = c->newSamples;
                r.block = copyBlock(c->ringStart, c->newSamples);
            }
            if (r.events & 0x10) {
                r.completeAtMs.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                break;
            }
        }
        return r;
    }
};

TEST_F(AcqEndToEndTest, MiddleTimeBaseSineFramedAroundItsTrigger)
{
    frontEnd();
    TPacer pacer(2000000, kPacing);  // 500 samples a step
    acq_ctrl c = scopeRecord(21, -50000, 1);
    ASSERT_EQ(c.decimation, 4);
    setUpScope(&c);
    ASSERT_EQ(ChipAcqWrite(&c), 0);
    const TReadOut r = readUntilComplete(&c, kHangBoundMs);
    ASSERT_TRUE(r.events & 0x10) << "events " << r.events;
    ASSERT_TRUE(r.framed);
    ASSERT_EQ(r.newSamples, 25000u);

    uint16_t lo = 4095, hi = 0;
    for (const auto& s : r.block) {
        lo = std::min(lo, s[0]);
        hi = std::max(hi, s[0]);
        EXPECT_NE(s[1], 0x0FFF) << "a warm-up sample reached the ring";
    }
    EXPECT_NEAR(lo, 1148, 1148 * 0.01);
    EXPECT_NEAR(hi, 2947, 2947 * 0.01);

    const std::vector<size_t> rising = risingCrossings(r.block, 0);
    ASSERT_GE(rising.size(), 90u);
    for (size_t i = 1; i < rising.size(); ++i)
        EXPECT_NEAR(double(rising[i] - rising[i - 1]), 250.0, 2.0);
    const size_t nearest = *std::min_element(rising.begin(), rising.end(), [](size_t a, size_t b) {
        return std::labs(long(a) - 12500) < std::labs(long(b) - 12500);
    });
    EXPECT_LE(std::labs(long(nearest) - 12500), 2);
}

// The driver's end while the interrupt thread is inside a drain (held at its first FIFO read, as
// a loaded host may leave it): the device closes, the thread finishes its drain through the
// window and ends, and only then does the window go.
TEST_F(AcqEndToEndTest, TheDriversEndUnmapsTheWindowOnlyAfterTheInterruptThreadsDrain)
{
    ASSERT_TRUE(ChipAcqDrvEnd(kHangBoundMs));
    THeldDrain io(deviceIO());
    setDeviceIO(&io);
    struct TRestore {
        TDeviceIO& inner;
        ~TRestore() { setDeviceIO(&inner); }
    } restore{io.inner()};
    ASSERT_EQ(ChipAcqDrv(), 0);
    ASSERT_TRUE(ChipAcqBoardPresent());
    CmdeLogique(CMDE_CHANNEL_POWER, 0x1);
    frontEnd();
    TPacer pacer(2000000, kPacing);
    acq_ctrl c = scopeRecord(21, -50000, 1);
    setUpScope(&c);
    io.arm();
    ASSERT_EQ(ChipAcqWrite(&c), 0);
    ASSERT_TRUE(io.waitUntil([&] { return io.held_; })) << "no drain began";

    std::atomic<bool> ended{false};
    std::thread ender([&] { ended = ChipAcqDrvEnd(kHangBoundMs); });
    const bool moved = io.waitUntil([&] { return io.uioClosed_ || io.unmapped_; });
    io.release();
    ender.join();
    ASSERT_TRUE(moved);
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(io.goneWhileHeld_) << "the window went while the drain was reading it";
    EXPECT_FALSE(io.readAfterGone_) << "the drain read the window after it went";
    EXPECT_TRUE(io.unmapped_);
    // A thread leaves the driver's count just before it exits, so its end is awaited.
    EXPECT_TRUE(waitFor([] { return threadsNamed("tItAcq") == 0; }));
}

TEST_F(AcqEndToEndTest, SlowTimeBaseStreamsBlocksFromTheFramedTrigger)
{
    frontEnd();
    TPacer pacer(50000000, kPacing);  // 1000 samples a step
    acq_ctrl c = scopeRecord(26, -50000, 1);  // 50 us a sample
    setUpScope(&c);
    ASSERT_EQ(ChipAcqWrite(&c), 0);
    std::vector<simboard::TSample> record;
    int events = 0;
    int blocks = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (std::chrono::steady_clock::now() < deadline) {
        events = ChipAcqRead(&c, 200);
        if (events == 8192 || events == 4096)
            break;
        if (events != 0) {
            if (blocks++ == 0) {
                ASSERT_TRUE(events & 0x400) << "the first block is the framed one";
            }
            EXPECT_LE(c.newSamples, 100000u);
            const auto block = copyBlock(c.ringStart, c.newSamples);
            record.insert(record.end(), block.begin(), block.end());
        }
        if (events & 0x10)
            break;
    }
    ASSERT_TRUE(events & 0x10) << "events " << events;
    EXPECT_GT(blocks, 1);
    // 50,000 samples before the trigger, the trigger sample and the post-trigger count after it,
    // however long the blocks a late reader takes (the post phase counts from the trigger sample).
    EXPECT_NEAR(double(record.size()), 100001.0, 2.0);
    const std::vector<size_t> rising = risingCrossings(record, 0);
    ASSERT_FALSE(rising.empty());
    const size_t nearest = *std::min_element(rising.begin(), rising.end(), [](size_t a, size_t b) {
        return std::labs(long(a) - 50000) < std::labs(long(b) - 50000);
    });
    EXPECT_LE(std::labs(long(nearest) - 50000), 2);
    for (const auto& sample : record)
        ASSERT_NE(sample[1], 0x0FFF) << "a warm-up sample reached the ring";
}

// An edge triggers the FPGA, and the auto-trigger timer fires before the interrupt thread takes
// that trigger's interrupt. The FPGA ignores the force (it has triggered) and still reports the
// edge with its position: the record is framed at the edge, not at the ring's write position
// when the interrupt was taken (the edge would stand as many samples late as the FIFO held
// before it).
TEST_F(AcqEndToEndTest, AnEdgeTakenAfterTheAutoTimerFiredStillFramesTheRecordAtTheEdge)
{
    ASSERT_TRUE(ChipAcqDrvEnd(kHangBoundMs));
    TAutoTimerBeforeTriggerIrq io(deviceIO());
    TDriverThrough through(io);
    ASSERT_EQ(ChipAcqDrv(), 0);
    ASSERT_TRUE(ChipAcqBoardPresent());
    CmdeLogique(CMDE_CHANNEL_POWER, 0x1);
    frontEnd();
    // Normal mode: no timer of the driver's own, the hook's call is the only one.
    acq_ctrl c = scopeRecord(26, -50000, 1);
    setUpScope(&c);
    simboard::setEnginePaused(true);
    io.arm();
    ASSERT_EQ(ChipAcqWrite(&c), 0);
    // A 2 Hz sine (10,000 samples a period: a record framed off its edge meets no other) rising
    // through the trigger level 2.575 s after the start: after the pre-trigger fill (2.5 s), in
    // the middle of a step, so that the FIFO holds hundreds of samples before the edge.
    simboard::TSignal slow;
    slow.shape = "sine";
    slow.vpp = 2.0;
    slow.frequency = 2.0;
    const double edgeSeconds = static_cast<double>(simboard::engineState().startNs) * 1e-9 + 2.575;
    slow.phase = -360.0 * std::fmod(slow.frequency * edgeSeconds, 1.0);
    simboard::setSignal(0, slow);
    TPacer pacer(50000000, kPacing);  // 1000 samples a step, from the start on
    std::vector<simboard::TSample> record;
    int32_t framedStart = -1;
    int events = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (std::chrono::steady_clock::now() < deadline) {
        events = ChipAcqRead(&c, 200);
        if (events == 8192 || events == 4096)
            break;
        if (events != 0) {
            if (framedStart < 0 && (events & 0x400))
                framedStart = c.ringStart;
            const auto block = copyBlock(c.ringStart, c.newSamples);
            record.insert(record.end(), block.begin(), block.end());
        }
        if (events & 0x10)
            break;
    }
    pacer.stop();
    ASSERT_TRUE(io.fired_.load()) << "no interrupt of the trigger";
    ASSERT_EQ(io.cause_, "trigger edge");
    ASSERT_TRUE(events & 0x10) << "events " << events;
    ASSERT_GE(framedStart, 0);
    EXPECT_EQ(o_g_chipAcqDevDescriptor.autoTriggered, 1);
    // The edge's sample in the ring (the eight warm-up samples are thrown) and the record's start
    // 50,000 samples before it; the figure is the shift in samples.
    const int64_t edge = 4 * (io.engine_.triggerSample - 8);
    int64_t shift = ((framedStart - edge - 4 * int64_t{c.triggerOffset}) % kRingWords + kRingWords) % kRingWords;
    if (shift > kRingWords / 2)
        shift -= kRingWords;
    EXPECT_EQ(shift / 4, 0) << "edge at FIFO sample " << io.engine_.triggerSample << ", "
                            << io.heldBeforeEdge_ << " samples before it in the FIFO";
    const std::vector<size_t> rising = risingCrossings(record, 0);
    ASSERT_FALSE(rising.empty());
    const size_t nearest = *std::min_element(rising.begin(), rising.end(), [](size_t a, size_t b) {
        return std::labs(long(a) - 50000) < std::labs(long(b) - 50000);
    });
    EXPECT_LE(std::labs(long(nearest) - 50000), 2) << "nearest crossing at " << nearest;
}

// The auto-trigger timer marks a streamed record triggered at once, before the FPGA reports
// the forced trigger's sample. A read-out step between the two must neither count the samples
// stored before the trigger as after it nor frame the record: framed from the unknown position,
// the record began anywhere in the ring and ended tens of thousands of samples short or long.
TEST_F(AcqEndToEndTest, AReadOutBeforeTheForcedTriggersReportFramesTheRecordAtIt)
{
    ASSERT_TRUE(ChipAcqDrvEnd(kHangBoundMs));
    TReadOutBeforeForcedTrigger io(deviceIO());
    TDriverThrough through(io);
    ASSERT_EQ(ChipAcqDrv(), 0);
    ASSERT_TRUE(ChipAcqBoardPresent());
    CmdeLogique(CMDE_CHANNEL_POWER, 0x1);
    simboard::TSignal flat;
    flat.shape = "dc";
    simboard::setSignal(0, flat);
    frontEnd(512, 300);  // the comparator never rises: the forced trigger is the only one
    // Normal mode: no timer of the driver's own, the hook's call is the only one.
    acq_ctrl c = scopeRecord(26, -50000, 1);
    setUpScope(&c);
    ASSERT_EQ(ChipAcqWrite(&c), 0);
    TPacer pacer(50000000, kPacing);  // 1000 samples a step
    std::vector<simboard::TSample> record;
    int32_t framedStart = -1;
    int events = 0;
    bool staged = false;
    const auto take = [&] {
        if (framedStart < 0 && (events & 0x400))
            framedStart = c.ringStart;
        const auto block = copyBlock(c.ringStart, c.newSamples);
        record.insert(record.end(), block.begin(), block.end());
    };
    for (THangDeadline end; end.ahead();) {
        if (!staged) {
            uint16_t status;
            {
                TMutexLock lock(o_g_synchroAcqMutex);
                status = us_g_chipAcqStatus;
            }
            if ((status & 0x3) == 0x1) {
                // The fill is whole: the read-out waits until samples drained since its last step
                // wait for it, then the timer fires.
                while (!(detailWord() & SYNCHRO_SAMPLES)) {
                    ASSERT_TRUE(end.ahead()) << "no samples after the fill";
                    std::this_thread::sleep_for(1ms);
                }
                io.arm();
                ASSERT_TRUE(io.waitFired());
                events = ChipAcqRead(&c, 50);
                const uint32_t left = detailWord();
                io.stepped();
                staged = true;
                ASSERT_EQ(left & SYNCHRO_SAMPLES, 0u) << "the step did not run";
                if (events != 0 && events != 8192 && events != 4096)
                    take();
                continue;
            }
        }
        events = ChipAcqRead(&c, 200);
        if (events == 8192 || events == 4096)
            break;
        if (events != 0)
            take();
        if (events & 0x10)
            break;
    }
    pacer.stop();
    ASSERT_TRUE(staged);
    ASSERT_TRUE(events & 0x10) << "events " << events;
    ASSERT_GE(framedStart, 0);
    // 50,000 samples before the forced trigger's sample, the trigger sample and 50,000 after it;
    // the figure is the shift in samples.
    const int64_t trigger = 4 * (simboard::engineState().triggerSample - 8);  // warm-up samples thrown
    int64_t shift = ((framedStart - trigger - 4 * int64_t{c.triggerOffset}) % kRingWords + kRingWords) % kRingWords;
    if (shift > kRingWords / 2)
        shift -= kRingWords;
    EXPECT_EQ(shift / 4, 0);
    EXPECT_NEAR(double(record.size()), 100001.0, 2.0);
}

TEST_F(AcqEndToEndTest, NormalModeWithoutTriggerWaitsAndAStopEndsIt)
{
    speed(4);
    frontEnd();
    simboard::setNoTrigger(true);
    acq_ctrl c = scopeRecord(21, -50000, 1);
    setUpScope(&c);
    ASSERT_EQ(ChipAcqWrite(&c), 0);
    const TReadOut waiting = readUntilComplete(&c, 400);
    EXPECT_FALSE(waiting.events & 0x12);
    std::thread stopper([] {
        std::this_thread::sleep_for(50ms);
        ChipAcqIoctl(CHIPACQ_STOP, nullptr);
    });
    int result = 0;
    while ((result = ChipAcqRead(&c)) != 8192 && result != 4096 && !(result & 0x10)) {
    }
    stopper.join();
    EXPECT_EQ(result, 8192);
}

TEST_F(AcqEndToEndTest, AutoTriggerOnAFlatInputAfter500ThenAfter80Ms)
{
    simboard::TSignal flat;
    flat.shape = "dc";
    simboard::setSignal(0, flat);
    frontEnd(512, 300);  // the level far above the input: the comparator never rises
    acq_ctrl c = scopeRecord(21, -50000, 0);
    setUpScope(&c);

    // The board's own times (speed 1): from its start to its trigger, the pre-trigger fill (55 ms)
    // and the auto-trigger timer, a bound below. The timer starts when the read-out sees the fill
    // whole, which a loaded host delays by hundreds of milliseconds: the delay chosen is judged
    // by the due time the read-out set, seen right after the read that started the timer.
    std::vector<double> triggerMs;
    std::vector<double> dueInMs;
    for (int acquisition = 0; acquisition < 2; ++acquisition) {
        simboard::clearLog();
        ASSERT_EQ(ChipAcqWrite(&c), 0);
        int events = 0;
        double dueIn = -1;
        for (THangDeadline end; end.ahead() && !(events & 0x10) && events != 8192 && events != 4096;) {
            events = ChipAcqRead(&c, 200);
            TMutexLock lock(o_g_synchroAcqMutex);
            if (dueIn < 0 && o_g_chipAcqDevDescriptor.autoDueNs != 0) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
                dueIn = static_cast<double>(o_g_chipAcqDevDescriptor.autoDueNs - nowNs) / 1e6;
            }
        }
        ASSERT_TRUE(events & 0x10) << "acquisition " << acquisition << " events " << events;
        dueInMs.push_back(dueIn);
        EXPECT_EQ(o_g_chipAcqDevDescriptor.autoTriggered, 1);
        uint64_t startNs = 0, triggerNs = 0;
        for (const simboard::TLogEntry& e : simboard::log({simboard::TLogKind::Engine})) {
            if (e.text == "start" && startNs == 0)
                startNs = e.timeNs;
            if (e.text.rfind("trigger ", 0) == 0 && triggerNs == 0)
                triggerNs = e.timeNs;
        }
        ASSERT_NE(startNs, 0u);
        ASSERT_GT(triggerNs, startNs) << "acquisition " << acquisition;
        triggerMs.push_back(static_cast<double>(triggerNs - startNs) / 1e6);
    }
    // The first waits 500 ms after the fill; the next only 80 ms, far below 500.
    EXPECT_GT(triggerMs[0], 500.0);
    EXPECT_GT(triggerMs[1], 80.0);
    EXPECT_LE(dueInMs[0], 500.0);
    EXPECT_LE(dueInMs[1], 80.0) << "the second wait was set to " << dueInMs[1] << " ms or more";
}

// A remote reading holds the acquisition between two cycles, which stops the one under way. A
// client asking every 300 ms (sooner than the 500 ms auto-trigger delay) must still get records
// of a flat input: the hold does not start the wait again, also not a hold that comes before a
// cycle's fill is whole (the board held through every other cycle: a slow fill on a loaded host).
TEST_F(AcqEndToEndTest, HoldsSoonerThanTheAutoTriggerDelayStillLetRecordsComplete)
{
    speed(4);  // the fills take a few milliseconds of wall time; the auto-trigger timer does not
    simboard::TSignal flat;
    flat.shape = "dc";
    simboard::setSignal(0, flat);
    frontEnd(512, 300);  // the comparator never rises
    struct Row {
        const char* name;
        bool everyOtherFillHeld;
    };
    for (const Row& row : {Row{"every fill whole before its hold", false}, Row{"every other fill held past its hold", true}}) {
        SCOPED_TRACE(row.name);
        acq_ctrl c = scopeRecord(21, -50000, 0);
        setUpScope(&c);  // a set-up programmed anew: a wait of its own

        const auto start = std::chrono::steady_clock::now();
        int held = 0;
        int events = 0;
        for (THangDeadline end; end.ahead() && !(events & 0x10); ++held) {
            const bool fills = !(row.everyOtherFillHeld && held % 2 == 1);
            simboard::setEnginePaused(!fills);
            setDetail(SYNCHRO_RESUME);
            ASSERT_EQ(ChipAcqWrite(&c), 0);
            // Read-outs, then the hold: 300 ms after the fill (the timer then runs), however long
            // the host takes to fill; 300 ms after the start where the board holds the fill.
            auto holdAt = std::chrono::steady_clock::now() + (fills ? kHangBound : 300ms);
            bool timing = false;
            for (auto now = std::chrono::steady_clock::now(); now < holdAt && !(events & 0x10);
                 now = std::chrono::steady_clock::now()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(holdAt - now).count();
                events = ChipAcqRead(&c, static_cast<int32_t>(std::clamp<int64_t>(left, 1, 20)));
                if (fills && !timing && o_g_chipAcqDevDescriptor.autoTimerArmed) {
                    timing = true;
                    holdAt = std::chrono::steady_clock::now() + 300ms;
                }
            }
            if (events & 0x10)
                break;
            setDetail(SYNCHRO_STOP);
            ASSERT_EQ(ChipAcqRead(&c), 8192);
        }
        simboard::setEnginePaused(false);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(events & 0x10) << "no record after " << held << " holds in " << ms << " ms";
        EXPECT_EQ(o_g_chipAcqDevDescriptor.autoTriggered, 1);
        EXPECT_GE(held, 1) << "the first acquisition was to be held before its auto trigger";
        EXPECT_GT(ms, 500.0) << "the auto trigger still waits its whole delay";
    }
}

TEST_F(AcqEndToEndTest, EquivalentTimeRecordAtTimeBase15)
{
    frontEnd();
    TPacer pacer(1000000, kPacing);
    acq_ctrl c = scopeRecord(15, 0, 0);
    setUpScope(&c);
    ASSERT_EQ(ChipAcqWrite(&c), 0);
    const TReadOut r = readUntilComplete(&c, kHangBoundMs);
    ASSERT_TRUE(r.events & 0x10) << "events " << r.events;
    EXPECT_TRUE(r.framed);
    EXPECT_EQ(r.ringStart, 0);
    EXPECT_EQ(r.newSamples, 2500u);
    // The flushed record went from ring position 0: the vernier entry, then the block headers.
    EXPECT_EQ(l_g_signalsBufferWritePtr, 4 * 2689);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(tus_l_signalsBuffer[ch], simboard::etRecord().vernierCode);
    EXPECT_EQ(tus_l_signalsBuffer[4], 0);
}

TEST_F(AcqEndToEndTest, MeterAndHarmonicAcquisitionsCompleteByTheLastBlock)
{
    frontEnd();
    TPacer pacer(10000000, kPacing);
    struct Row {
        const char* what;
        uint16_t mode;
        uint16_t flags;
        int32_t command;
        uint16_t timeBase;
        uint32_t pre, post;
    };
    const Row rows[] = {
        {"meter at time base 21", ACQ_MODE_METER, ACQ_FLAGS_METER, CHIPACQ_METER, 21, 0, 20000},
        {"harmonic", ACQ_MODE_HARMONIC, ACQ_FLAGS_HARMONIC, CHIPACQ_HARMONIC, 21, 0, 20000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        acq_ctrl c{};
        c.acqMode = row.mode;
        c.acqFlags = row.flags;
        c.timeBase = row.timeBase;
        c.cycleChannels = 0x1;
        c.decimation = 1;
        c.preTrigger = row.pre;
        c.postTrigger = row.post;
        c.triggerMode = 0;
        ChipAcqIoctl(CHIPACQ_SCOPE, nullptr);
        if (row.command == CHIPACQ_METER) {
            TMutexLock lock(o_g_synchroAcqMutex);
            ChipAcqIoctl(row.command, &c);
        } else {
            ChipAcqIoctl(row.command, &c);
        }
        ASSERT_EQ(ChipAcqWrite(&c), 0);
        uint32_t samples = 0;
        int events = 0;
        bool warmUp = false;
        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        while (std::chrono::steady_clock::now() < deadline) {
            events = ChipAcqRead(&c, 200);
            if (events == 8192 || events == 4096)
                break;
            if (events != 0) {
                for (const auto& s : copyBlock(c.ringStart, c.newSamples))
                    warmUp |= s[1] == 0x0FFF;
                samples += c.newSamples;
            }
            if (events & 0x10)
                break;
        }
        EXPECT_TRUE(events & 0x10) << "events " << events;
        EXPECT_FALSE(warmUp);
        EXPECT_GT(samples, 0u);
        EXPECT_TRUE(simboard::engineState().lastBlock);
        ChipAcqIoctl(CHIPACQ_STOP_QUIET, nullptr);
        setDetail(SYNCHRO_NONE);
    }
}

// The meter cycle's record of 5.04 us samples lasts 12.6 ms. An arming thread held between the
// stream's start and its forced trigger for longer than that finds the record already drained:
// the record is still the stream's first samples, not the ring's stale ones (the meter then
// read that pass from another set, and its 2 kHz square's mean 4 % low).
TEST_F(AcqEndToEndTest, AMeterRecordDrainedBeforeItsForcedTriggerIsTheStreamsOwn)
{
    ASSERT_TRUE(ChipAcqDrvEnd(kHangBoundMs));
    struct TClearRing {
        ~TClearRing() { std::fill(tus_l_signalsBuffer, tus_l_signalsBuffer + kRingWords, 0); }
    } clearRing;  // after the driver's end below
    THeldAfterStreamStart io(deviceIO());
    TDriverThrough through(io);
    ASSERT_EQ(ChipAcqDrv(), 0);
    ASSERT_TRUE(ChipAcqBoardPresent());
    CmdeLogique(CMDE_CHANNEL_POWER, 0x1);
    frontEnd();
    // No sample code reaches 0xFFFF: a word of it in the record is a stale one.
    constexpr uint16_t kStale = 0xFFFF;
    std::fill(tus_l_signalsBuffer, tus_l_signalsBuffer + kRingWords, kStale);

    acq_ctrl c{};
    c.acqMode = ACQ_MODE_METER;
    c.acqFlags = ACQ_FLAGS_METER;
    c.timeBase = 35;
    c.cycleChannels = 0x1;
    c.decimation = 1;
    c.postTrigger = 2500;
    ChipAcqIoctl(CHIPACQ_SCOPE, nullptr);
    {
        TMutexLock lock(o_g_synchroAcqMutex);
        ChipAcqIoctl(CHIPACQ_METER, &c);
    }
    simboard::setEnginePaused(true);
    bool drained = false;
    io.arm([&] {
        simboard::runEngine(20000000);
        drained = waitFor([] {
            TMutexLock lock(o_g_synchroAcqMutex);
            return l_g_signalsBufferWritePtr >= 4 * 2500 && simboard::fifo().count == 0;
        });
    });
    ASSERT_EQ(ChipAcqWrite(&c), 0);
    ASSERT_TRUE(drained) << "the record did not come before the force";
    TReadOut r = readUntilComplete(&c, kHangBoundMs);
    ASSERT_TRUE(r.events & 0x10) << "events " << r.events;
    ASSERT_TRUE(r.framed);
    const std::vector<simboard::TSample> record = copyBlock(c.ringStart, 2500);
    size_t stale = 0;
    for (const simboard::TSample& s : record)
        stale += size_t(std::count(s.begin(), s.end(), kStale));
    EXPECT_EQ(stale, 0u) << "ring start " << c.ringStart;
}

TEST_F(AcqEndToEndTest, StalledFifoHoldsTheReadOutAndASilentChannelReadsItsCode)
{
    frontEnd();
    {
        // Nothing comes out of a stalled FIFO: the bounded read says "not yet", a stop ends it.
        speed(4);
        simboard::setFifoStalled(true);
        acq_ctrl c = scopeRecord(21, -50000, 1);
        setUpScope(&c);
        ASSERT_EQ(ChipAcqWrite(&c), 0);
        EXPECT_EQ(ChipAcqRead(&c, 300), 0);
        EXPECT_EQ(c.newSamples, 0u);
        ChipAcqIoctl(CHIPACQ_STOP, nullptr);
        EXPECT_EQ(ChipAcqRead(&c), 8192);
        simboard::setFifoStalled(false);
        ChipAcqIoctl(CHIPACQ_STOP_QUIET, nullptr);
        setDetail(SYNCHRO_NONE);
    }
    simboard::setSilentChannel(1, 1000);
    TPacer pacer(2000000, kPacing);
    acq_ctrl c = scopeRecord(21, -50000, 1);
    setUpScope(&c);
    ASSERT_EQ(ChipAcqWrite(&c), 0);
    const TReadOut r = readUntilComplete(&c, kHangBoundMs);
    ASSERT_TRUE(r.events & 0x10) << "events " << r.events;
    ASSERT_EQ(r.block.size(), 25000u);
    for (const auto& s : r.block)
        ASSERT_EQ(s[1], 1000);
    EXPECT_FALSE(risingCrossings(r.block, 0).empty());  // channel 1 still triggers and moves
}
