// The driver's progress step: counting, the record end (stop and flush) as the board sees it,
// the flush wait and its time-out, and the reported state and events.
#include "tests/hardware/hwtest.h"
#include "tests/hardware/synchro_detail.h"

#include "board/lock.h"
#include "hardware/chip_acq.h"

#include <thread>

namespace {
using namespace std::chrono_literals;

// Holds the same mutex that orDetail takes for the whole step, so the flush wait inside
// ChipAcqSynchro must release it while it sleeps. Otherwise a helper thread's orDetail or
// AcqStopNoWait could never get in, and the wait would run to its time-out.
void progress()
{
    TMutexLock lock(o_g_synchroAcqMutex);
    ChipAcqSynchro(SYNCHRO_NONE);
}

// Sets the bits and broadcasts under the lock, so a step blocked in the flush wait wakes and sees
// them. Bits set without the broadcast would leave the waiter asleep until its time-out.
void orDetail(TSynchroDetail bits)
{
    TMutexLock lock(o_g_synchroAcqMutex);
    o_g_synchroAcqDetail |= bits;
    pthread_cond_broadcast(&o_g_synchroAcqCond);
}

// SPI writes and serial commands in order, e.g. "spi 8 0x0", "serial 1 0x90 0x1c2".
std::vector<std::string> boardSequence()
{
    std::vector<std::string> out;
    char text[64];
    // SPI and serial entries come back in the one order they happened, so the strings keep the
    // relative order of both kinds. SPI entries use fields b and c, while serial entries use a, b
    // and c.
    for (const auto& e : simboard::log({simboard::TLogKind::SpiWrite, simboard::TLogKind::Serial})) {
        if (e.kind == simboard::TLogKind::SpiWrite)
            std::snprintf(text, sizeof text, "spi %d 0x%x", int(e.b), unsigned(e.c));
        else
            std::snprintf(text, sizeof text, "serial %d 0x%x 0x%x", int(e.a), unsigned(e.b), unsigned(e.c));
        out.push_back(text);
    }
    return out;
}
} // namespace

// Resets the descriptor, status, interrupt registers, ring pointers, relay words and the detail
// word before each test, so each test's outcome depends only on what the test itself sets.
class ProgressTest : public HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        TChipAcqDevDescriptor& d = o_g_chipAcqDevDescriptor;
        d.pretrigWords = d.triggerWords = d.posttrigWords = 0;
        d.delaySamples = 0;
        d.autoTriggered = 0;
        d.acqEvents = 0;
        d.rearmChannels = d.stopChannels = d.vernierChannel = 0;
        acqStateStore(0);
        us_g_chipAcqStatus = 0;
        pseudoFPGA_IRQ4_STAT = 0;
        // A non-zero starting mask lets tests see it change: 0 after a fast-time-base record end,
        // 0x1FF80 after a flush.
        pseudoFPGA_IRQ4_MASK = 0x1FFEF;
        l_g_signalsBufferWritePtr = l_g_signalsBufferWritePtrOld = 0;
        // Long lengths, so a step reaches no fill or record end unless the test lowers them.
        pseudoPretrig = pseudoPostrig = 1000000;
        // Negative marks the vernier as unread in this acquisition. The stop test relies on this
        // to see exactly one 0x1a0 query.
        pseudoMacroVernier = -1;
        pseudoRC = 0;
        for (uint16_t& b : pseudoRC_bwl)
            b = 0;
        pseudoFPGA_CMDE_GEN = 0;
        {
            // The flush wait reads this word under the same mutex.
            TMutexLock lock(o_g_synchroAcqMutex);
            o_g_synchroAcqDetail = SYNCHRO_NONE;
        }
        simboard::clearLog();
    }
};

// 1000 samples fill at 4000 words, i.e. four words per sample. At 3996 words the status stays 0x10
// and the state stays 0; at 4000, bit 0x1 is set, event 0x1 is raised and the state becomes 4.
TEST_F(ProgressTest, PretriggerFillsAtItsLengthInSamples)
{
    us_g_chipAcqStatus = 0x10;
    pseudoPretrig = 1000;
    l_g_signalsBufferWritePtr = 3996;
    progress();
    EXPECT_EQ(us_g_chipAcqStatus, 0x10);
    EXPECT_EQ(o_g_chipAcqDevDescriptor.pretrigWords, 3996u);
    EXPECT_EQ(acqStateLoad(), 0);
    // The old pointer catches up, so the next step counts only the 4 new words (4000 − 3996).
    EXPECT_EQ(l_g_signalsBufferWritePtrOld, 3996);

    l_g_signalsBufferWritePtr = 4000;
    progress();
    EXPECT_EQ(us_g_chipAcqStatus, 0x11);
    EXPECT_EQ(o_g_chipAcqDevDescriptor.acqEvents, 0x1);
    EXPECT_EQ(acqStateLoad(), 4);

    // New words across the ring end count the wrap.
    us_g_chipAcqStatus = 0x20;
    o_g_chipAcqDevDescriptor.pretrigWords = 0;
    // Counting runs from kRingWords − 1000 across the end to 400, giving 1000 + 400 = 1400 words.
    // This is below the 4000-word fill, so the status stays 0x20.
    l_g_signalsBufferWritePtrOld = kRingWords - 1000;
    l_g_signalsBufferWritePtr = 400;
    progress();
    EXPECT_EQ(o_g_chipAcqDevDescriptor.pretrigWords, 1400u);
    EXPECT_EQ(us_g_chipAcqStatus, 0x20);
}

// The 20-sample delay is 80 words and the 100-sample post-trigger is 400 words. For example, 40
// delay words plus 44 new ones make 84, and the 4 past the delay start the post-trigger.
// Auto-triggered 0x23 with 400 new words puts 80 into the delay and 320 into the post-trigger.
TEST_F(ProgressTest, CountingAfterTheTrigger)
{
    struct Row {
        const char* what;
        uint16_t status;
        uint8_t autoTriggered;
        int32_t newWords;
        uint32_t triggerWords;
        uint32_t posttrigWords;
        uint16_t statusAfter;
        uint32_t triggerAfter;
        uint32_t posttrigAfter;
        bool endSent;
        uint16_t state;
        uint16_t events;
    };
    // Delay 20 samples, post-trigger 100 samples.
    const Row rows[] = {
        {"0x13 within the delay", 0x13, 0, 40, 0, 0, 0x13, 40, 0, false, 5, 0x2},
        {"0x13 past the delay", 0x13, 0, 44, 40, 0, 0x17, 84, 4, false, 5, 0x800},
        {"0x23 counts only when auto-triggered", 0x23, 0, 400, 0, 0, 0x23, 0, 0, false, 5, 0x2},
        {"0x23 auto-triggered", 0x23, 1, 400, 0, 0, 0x27, 400, 320, false, 5, 0x800},
        {"0x17 short of the end", 0x17, 0, 396, 0, 0, 0x17, 0, 396, false, 5, 0x800},
        {"0x17 reaching the end", 0x17, 0, 400, 0, 0, 0x1F, 0, 400, true, 6, 0x10},
        {"0x27 counts only when auto-triggered", 0x27, 0, 400, 0, 0, 0x27, 0, 0, false, 5, 0x800},
        {"0x27 auto-triggered reaching the end", 0x27, 1, 400, 0, 0, 0x2F, 0, 400, true, 6, 0x10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TChipAcqDevDescriptor& d = o_g_chipAcqDevDescriptor;
        d.delaySamples = 20;
        pseudoPostrig = 100;
        d.autoTriggered = row.autoTriggered;
        d.triggerWords = row.triggerWords;
        d.posttrigWords = row.posttrigWords;
        d.acqEvents = 0;
        us_g_chipAcqStatus = row.status;
        // With the old pointer at 0, the step's new words equal the write pointer.
        l_g_signalsBufferWritePtrOld = 0;
        l_g_signalsBufferWritePtr = row.newWords;
        pseudoChipAcqPhotoTrig = 0;  // the FPGA's trigger at the step's first sample
        simboard::clearLog();

        progress();

        EXPECT_EQ(us_g_chipAcqStatus, row.statusAfter);
        EXPECT_EQ(d.triggerWords, row.triggerAfter);
        EXPECT_EQ(d.posttrigWords, row.posttrigAfter);
        EXPECT_EQ(acqStateLoad(), row.state);
        EXPECT_EQ(d.acqEvents, row.events);
        // A record end reaches the board as serial 0x96 to mask 15, then SPI register 8 cleared.
        const std::vector<std::string> ended = {"serial 15 0x96 0x0", "spi 8 0x0"};
        EXPECT_EQ(boardSequence(), row.endSent ? ended : std::vector<std::string>{});
    }
}

// The shadow field feeds pseudoFPGA_IRQ4_STAT. Trigger or last-block bits seen there are folded
// into the status (0x10 becomes 0x13, 0x20 becomes 0x2F) before the state and events are chosen.
TEST_F(ProgressTest, StateAndEventsByStatus)
{
    struct Row {
        const char* what;
        uint16_t status;
        uint32_t shadow;
        uint16_t stateBefore;
        uint16_t statusAfter;
        uint16_t state;
        uint16_t events;
    };
    const Row rows[] = {
        {"pre-trigger filled", 0x1, 0, 0, 0x1, 4, 0x1},
        {"triggered", 0x3, 0, 0, 0x3, 5, 0x2},
        {"post-trigger", 0x7, 0, 0, 0x7, 5, 0x800},
        {"meter record complete", 0x4F, 0, 0, 0x4F, 6, 0x10},
        {"meter, nothing yet", 0x40, 0, 1, 0x40, 1, 0},
        {"a fast-time-base 7 survives", 0x1, 0, 7, 0x1, 7, 0x1},
        {"trigger seen by the interrupt thread", 0x10, IRQ_TRIGGER_SEEN, 0, 0x13, 5, 0x2},
        {"last FIFO block seen", 0x20, IRQ_FIFO_LAST, 0, 0x2F, 6, 0x10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        us_g_chipAcqStatus = row.status;
        pseudoFPGA_IRQ4_STAT = row.shadow;
        // A long delay keeps the triggered rows in state 5 with event 0x2 rather than passing into
        // the post-trigger in the same step.
        o_g_chipAcqDevDescriptor.delaySamples = 1000;
        o_g_chipAcqDevDescriptor.acqEvents = 0;
        acqStateStore(row.stateBefore);
        progress();
        EXPECT_EQ(us_g_chipAcqStatus, row.statusAfter);
        EXPECT_EQ(acqStateLoad(), row.state);
        EXPECT_EQ(o_g_chipAcqDevDescriptor.acqEvents, row.events);
    }
}

// With no stop or rearm channels, the record end only clears SPI register 8 and the mask. The
// relay word is untouched and the state becomes 6.
TEST_F(ProgressTest, FastTimeBaseRecordEndWithoutRearmOnlyClearsTheMask)
{
    us_g_chipAcqStatus = 0xF;
    progress();
    EXPECT_EQ(boardSequence(), std::vector<std::string>{"spi 8 0x0"});
    EXPECT_EQ(pseudoFPGA_IRQ4_MASK, 0u);
    EXPECT_EQ(pseudoRC, 0);
    EXPECT_EQ(acqStateLoad(), 6);
}

// The relay words are (0xE0 | bwl) << 1, since bit 0x100 of 0x1E0 is cleared. For example, (0xE0 |
// 1) << 1 = 0x1C2. The general command 0xFF is sent as 0x9D, and the vernier query goes once to
// the vernier channel's mask.
TEST_F(ProgressTest, StopBranchAcknowledgesRestoresTheRelaysAndReadsTheVernierOnce)
{
    TChipAcqDevDescriptor& d = o_g_chipAcqDevDescriptor;
    d.stopChannels = 0xF;
    d.vernierChannel = 2;
    // Sets the value the simulated board answers to the vernier query, which lands in
    // pseudoMacroVernier.
    simboard::setMacroVernier(1, 37);
    pseudoRC = 0x1E0;
    const uint16_t bwl[4] = {1, 2, 4, 8};
    std::copy(bwl, bwl + 4, pseudoRC_bwl);
    pseudoFPGA_CMDE_GEN = 0xFF;
    us_g_chipAcqStatus = 0xF;

    progress();

    EXPECT_EQ(boardSequence(), (std::vector<std::string>{
                                   "spi 8 0x0", "spi 64 0x1", "spi 0 0x9d",
                                   "serial 1 0x90 0x1c2", "serial 2 0x90 0x1c4", "serial 4 0x90 0x1c8",
                                   "serial 8 0x90 0x1d0", "serial 2 0x1a0 0x0"}));
    EXPECT_EQ(pseudoRC, 0xE0);
    EXPECT_EQ(pseudoFPGA_CMDE_GEN, 0x9Du);
    EXPECT_EQ(pseudoMacroVernier, 37);

    // Read in this acquisition (not negative any more): not read again.
    simboard::clearLog();
    // A second record end in the same acquisition must send no 0x1a0 query.
    us_g_chipAcqStatus = 0xF;
    progress();
    for (const std::string& s : boardSequence())
        EXPECT_EQ(s.find("0x1a0"), std::string::npos) << s;
}

// Rearm moves relay bit 0x100 to 0x40: 0x120 becomes 0x140, sent as 0x140 << 1 = 0x280 to every
// channel. The rearm command 0x95 goes to mask 3, the rearm channels, after the vernier query.
TEST_F(ProgressTest, FlushBranchRearmsAndWaitsForSamples)
{
    TChipAcqDevDescriptor& d = o_g_chipAcqDevDescriptor;
    d.rearmChannels = 0x3;
    d.vernierChannel = 1;
    simboard::setMacroVernier(0, -300);  // read back as signed 16 bits
    pseudoRC = 0x120;
    us_g_chipAcqStatus = 0xF;

    // Sets SYNCHRO_SAMPLES 30 ms into the flush wait, well inside its time-out. The join comes
    // only after progress returns.
    std::thread interrupt([] {
        std::this_thread::sleep_for(30ms);
        orDetail(SYNCHRO_SAMPLES);
    });
    progress();
    interrupt.join();

    EXPECT_EQ(boardSequence(), (std::vector<std::string>{
                                   "serial 1 0x90 0x280", "serial 2 0x90 0x280", "serial 4 0x90 0x280",
                                   "serial 8 0x90 0x280", "spi 8 0x0", "spi 8 0x1ff80", "spi 64 0x1",
                                   "serial 1 0x1a0 0x0", "serial 3 0x95 0x0"}));
    EXPECT_EQ(pseudoRC, 0x140);
    EXPECT_EQ(pseudoFPGA_IRQ4_MASK, 0x1FF80u);
    EXPECT_EQ(pseudoMacroVernier, -300);
    EXPECT_EQ(simboard::fifo().threshold, 64);
    EXPECT_EQ(detailWord(), SYNCHRO_SAMPLES) << "ended by the samples, not by the time-out";
}

TEST_F(ProgressTest, FlushWaitEndsOnAStop)
{
    o_g_chipAcqDevDescriptor.rearmChannels = 0x1;
    // Zero is not negative, so the step skips the vernier query.
    pseudoMacroVernier = 0;
    us_g_chipAcqStatus = 0xF;
    std::thread saver([] {
        std::this_thread::sleep_for(20ms);
        AcqStopNoWait();
    });
    progress();
    saver.join();
    EXPECT_EQ(detailWord(), SYNCHRO_STOP);
}

TEST_F(ProgressTest, FlushWithASilentFpgaEndsAfterItsTimeOutWithAnAcquisitionEnd)
{
    o_g_chipAcqDevDescriptor.rearmChannels = 0x1;
    pseudoMacroVernier = 0;
    us_g_chipAcqStatus = 0xF;
    // Nothing sets a detail bit, so the wait lasts the whole kFlushTimeoutMs. The 5 ms allowance
    // is slack on the lower bound.
    const double ms = elapsedMs([] { progress(); });
    EXPECT_GE(ms, kFlushTimeoutMs - 5.0);
    EXPECT_EQ(detailWord(), SYNCHRO_END);
}
