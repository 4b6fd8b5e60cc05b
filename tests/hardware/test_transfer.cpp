#include "hardware/transfer.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/acqctrl.h"
#include "core/gest_db.h"
#include "hardware/calibration.h"
#include "hardware/chip_acq.h"
#include "hardware/vernier.h"
#include "tests/support/linkedtraces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kEmpty = 0x80000000u;
constexpr uint32_t kIdentitySpan = 262080;
constexpr int32_t kIdentityZero = 0x60000;

uint32_t s_buffers[4][100000];

// Normalised code of a 12-bit code through the identity correction.
uint32_t identity(uint32_t x)
{
    return kIdentityZero + ((x * 262144u) / kIdentitySpan) * 64u;
}

// Ring entry of equivalent-time sample (block, phase).
int32_t entryOf(int32_t block, int32_t phase)
{
    return 2 + 21 * block + phase;
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memcpy(&data, &init_par, sizeof data);
        data.instrumentMode = 0;
        VernierTablesEnd();  // as a power-on leaves them
        for (auto& b : s_buffers)
            std::fill(std::begin(b), std::end(b), kEmpty);
        TAcquisition::Voie1Normalisee = s_buffers[0];
        TAcquisition::Voie2Normalisee = s_buffers[1];
        TAcquisition::Voie3Normalisee = s_buffers[2];
        TAcquisition::Voie4Normalisee = s_buffers[3];
        std::fill(std::begin(tus_l_signalsBuffer), std::end(tus_l_signalsBuffer), 0);
        std::memset(&ctrl, 0, sizeof ctrl);
        ctrl.acqChannels = ctrl.cycleChannels = 1;
        ctrl.preTrigger = 50000;
        ctrl.postTrigger = 50000;
        ctrl.dispWidth = 40.0f;
        ctrl.decimation = 1;
        ctrl.calib = &param_calibr;
        for (int c = 0; c < 4; ++c) {
            ctrl.span[c] = kIdentitySpan;
            ctrl.zero[c] = kIdentityZero;
        }
        pseudoELV = 1;
        pseudoMacroVernier = 0;
    }
    void TearDown() override
    {
        TAcquisition::Voie1Normalisee = TAcquisition::Voie2Normalisee = nullptr;
        TAcquisition::Voie3Normalisee = TAcquisition::Voie4Normalisee = nullptr;
        setupLinks().acqCh1 = nullptr;
    }

    // Channel-1 words of consecutive streaming samples from ring word `start`.
    static void putStream(int32_t start, std::initializer_list<uint16_t> codes)
    {
        int32_t w = start;
        for (uint16_t c : codes) {
            tus_l_signalsBuffer[w] = c;
            w = (w + 4) % kRingWords;
        }
    }
    // Equivalent-time ring whose channel-1 codes are their entry index (with junk high bits, so
    // that the 12-bit mask shows).
    static void fillIndexRing()
    {
        for (int32_t e = 0; e < 2689; ++e)
            tus_l_signalsBuffer[e * 4] = static_cast<uint16_t>(0xF000 | e);
    }
    int32_t transfer(uint32_t* held, TInterpolation interp = 1)
    {
        first = -1;
        return acqtrans(&ctrl, held, &first, &interp);
    }

    acq_ctrl ctrl;
    int32_t first = -1;
    uint32_t* buf = s_buffers[0];
};

TEST_F(TransferTest, ClampsToTheRecordAndReportsNothingNew)
{
    ctrl.acqFlags = 129;
    ctrl.newSamples = 5000;
    ctrl.ringStart = 0;
    uint32_t held = 99000;
    EXPECT_EQ(transfer(&held), 1);
    EXPECT_EQ(held, 100000u);
    EXPECT_EQ(buf[99000], identity(0));
    EXPECT_EQ(buf[99999], identity(0));
    EXPECT_EQ(buf[98999], kEmpty);
    // Nothing more fits: 0, the buffer untouched.
    buf[99999] = 7;
    EXPECT_EQ(transfer(&held), 0);
    EXPECT_EQ(buf[99999], 7u);
    ctrl.newSamples = 0;
    held = 10;
    EXPECT_EQ(transfer(&held), 0);
    EXPECT_EQ(held, 10u);
}

TEST_F(TransferTest, StreamingCopyConvertsMasksAndWrapsTheRing)
{
    ctrl.acqFlags = 128;
    ctrl.ringStart = kRingWords - 4;  // last sample, then the ring's start
    ctrl.newSamples = 3;
    putStream(kRingWords - 4, {0xF000, 0x1FFF, 0x0800});
    tus_l_signalsBuffer[kRingWords - 3] = 0x0123;  // channel 2's word: not channel 1's sample
    uint32_t held = 10;
    EXPECT_EQ(transfer(&held), 1);
    EXPECT_EQ(held, 13u);
    EXPECT_EQ(buf[10], 0x60000u);
    EXPECT_EQ(buf[11], 0xA0000u);
    EXPECT_EQ(buf[12], 0x60000u + 2048u * 64u);
    EXPECT_EQ(buf[13], kEmpty);
}

TEST_F(TransferTest, AveragingMovesMeasuredCodesAndReplacesEmptyAndFilledOnes)
{
    struct Case {
        int16_t k;
        uint32_t old;
        uint16_t code;
        uint32_t expected;
    };
    const uint32_t v = identity(2048);  // 0x80000
    const Case cases[] = {
        {0, 0x70000, 2048, v},
        {2, 0x70000, 2048, 0x70000 + ((v - 0x70000) >> 2)},
        {2, 0x40090000, 2048, 0x90000 - (0x10000 >> 2)},        // marks dropped, negative step
        {2, 0x20090000, 2048, v},                                // a filled word holds no sample
        {31, 0x70000, 2048, 0x70000},                            // positive difference >> 31 = 0
        {31, 0x90000, 2048, 0x8FFFF},                            // arithmetic shift: -1
        {40, 0x70000, 2048, 0x70000},                            // shift bounded to 31
        {2, kEmpty, 2048, v},
    };
    ctrl.acqFlags = 128;
    ctrl.newSamples = 1;
    putStream(0, {2048});
    for (const Case& c : cases) {
        ctrl.averageIndex = c.k;
        buf[5] = c.old;
        uint32_t held = 5;
        ASSERT_EQ(transfer(&held), 1);
        EXPECT_EQ(buf[5], c.expected) << "k " << c.k << " old " << std::hex << c.old;
    }
}

TEST_F(TransferTest, StreamingEnvelopeKeepsRunningPairs)
{
    ctrl.acqFlags = 130;
    ctrl.newSamples = 4;
    putStream(0, {100, 300, 200, 200});
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held), 1);
    EXPECT_EQ(buf[0], identity(100));
    EXPECT_EQ(buf[1], identity(300));
    EXPECT_EQ(buf[2], identity(200));
    EXPECT_EQ(buf[3], identity(200));
    putStream(0, {50, 250, 400, 10});
    held = 0;
    ASSERT_EQ(transfer(&held), 1);
    EXPECT_EQ(buf[0], identity(50));
    EXPECT_EQ(buf[1], identity(300));
    EXPECT_EQ(buf[2], identity(10));
    EXPECT_EQ(buf[3], identity(400));
}

TEST_F(TransferTest, StreamingMinMaxTakesTheWiderPairTwice)
{
    ctrl.acqFlags = 133;
    ctrl.timeBase = 22;
    ctrl.newSamples = 8;
    // Pairs arrive in either order; the wider of the two pairs of a group stands for it.
    putStream(0, {200, 100, 150, 400, 900, 100, 500, 520});
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held), 1);
    const uint32_t expected[8] = {identity(150), identity(400), identity(150), identity(400),
                                  identity(100), identity(900), identity(100), identity(900)};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(buf[i], expected[i]) << i;
    EXPECT_EQ(held, 8u);
    // Below index 11 the min/max flag means nothing: a plain copy.
    ctrl.timeBase = 10;
    held = 0;
    ASSERT_EQ(transfer(&held), 1);
    EXPECT_EQ(buf[0], identity(200));
    EXPECT_EQ(buf[1], identity(100));
}

// The envelope codes, streaming (134, 198) and decimated (146 single samples, 150 min/max
// pairs): over two acquisitions, each with a one-sample glitch on a steady signal, the envelope
// holds the signal's extremes (both glitches) and every pair's low word stays at or below its
// high word.
TEST_F(TransferTest, EnvelopeCodesKeepEveryGlitchOfTheSignal)
{
    struct Code {
        uint16_t flags;
        int32_t decimation;
        bool pairs;  // the ring holds min/max pairs
    };
    const Code codes[] = {{134, 1, true}, {198, 1, true}, {146, 4, false}, {150, 4, true}};
    bypassMinOffsetOf(0) = 0;
    bypassMaxOffsetOf(0) = 0;
    constexpr int32_t kWords = 400;
    for (const Code& c : codes) {
        SCOPED_TRACE(c.flags);
        std::fill(std::begin(s_buffers[0]), std::end(s_buffers[0]), kEmpty);
        ctrl.acqFlags = c.flags;
        ctrl.timeBase = 22;
        ctrl.decimation = c.decimation;
        ctrl.newSamples = kWords;
        // A high glitch in the first acquisition, a low one in the second, each at a place of
        // its own; the steady signal lies between 1000 and 1100.
        const struct {
            int32_t at;
            uint16_t low, high;
        } glitches[] = {{2 * 37, 1000, 3000}, {2 * 151, 200, 1100}};
        for (const auto& g : glitches) {
            for (int32_t w = 0; w < kWords; ++w) {
                const bool second = (w & 1) != 0;
                uint16_t code = c.pairs ? (second ? 1100 : 1000) : 1050;
                if (c.pairs && (w & ~1) == g.at)
                    code = second ? g.high : g.low;
                if (!c.pairs && w == g.at)
                    code = g.high != 1100 ? g.high : g.low;
                tus_l_signalsBuffer[4 * w] = code;
            }
            uint32_t held = 0;
            ASSERT_EQ(transfer(&held), 1);
        }
        uint32_t lowest = kEmpty, highest = 0;
        int garbled = 0;
        for (uint32_t p = 0; p + 1 < 100000; p += 2) {
            const uint32_t lo = buf[p], hi = buf[p + 1];
            if (lo & kEmpty || hi & kEmpty)
                continue;
            lowest = std::min(lowest, lo);
            highest = std::max(highest, hi);
            garbled += lo > hi;
        }
        EXPECT_EQ(highest, identity(3000));
        EXPECT_EQ(lowest, identity(200));
        EXPECT_EQ(garbled, 0);
    }
}

TEST_F(TransferTest, DecimatedPlacementAndFirstPosition)
{
    ctrl.acqFlags = 144;
    ctrl.timeBase = 20;
    ctrl.decimation = 10;
    ctrl.newSamples = 3;
    ctrl.dispPosition = 7;
    pseudoMacroVernier = 250;  // t = 10 x 250 / 500 = 5
    putStream(0, {1000, 2000, 3000});
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held), 1);
    EXPECT_EQ(buf[5], identity(1000));
    EXPECT_EQ(buf[15], identity(2000));
    EXPECT_EQ(buf[25], identity(3000));
    EXPECT_EQ(buf[6], kEmpty);
    EXPECT_EQ(first, 8);          // 5 - 7 = -2 -> 10 - 2
    EXPECT_EQ(held, 100000u);     // the whole record counts
    EXPECT_EQ(buf[0], buf[1]);

    struct Case {
        int16_t macro;
        int32_t dispPosition;
        float dispWidth;
        int32_t first;
        int32_t at;
    };
    for (const Case& c : {Case{-5, 0, 40.f, 0, 0}, Case{900, 3, 40.f, 7, 10}, Case{500, 0, 5.f, 0, 10}}) {
        std::fill(std::begin(s_buffers[0]), std::end(s_buffers[0]), kEmpty);
        pseudoMacroVernier = c.macro;
        ctrl.dispPosition = c.dispPosition;
        ctrl.dispWidth = c.dispWidth;
        held = 0;
        ASSERT_EQ(transfer(&held), 1);
        EXPECT_EQ(first, c.first) << c.macro;
        EXPECT_EQ(buf[c.at + 10], identity(2000)) << c.macro;
    }
}

TEST_F(TransferTest, DecimatedGapsAreInterpolatedOnTheFirstTransferOnly)
{
    ctrl.acqFlags = 144;
    ctrl.timeBase = 20;
    ctrl.decimation = 100;
    ctrl.newSamples = 1000;
    for (int i = 0; i < 1000; ++i)
        tus_l_signalsBuffer[4 * i] = 2000;
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held, 1), 1);
    EXPECT_EQ(buf[50], kEmpty);
    held = 0;
    ASSERT_EQ(transfer(&held, 0), 1);
    EXPECT_LT(buf[50], 0x40000000u);
    EXPECT_NEAR(double(buf[50] & 0xFFFFF), double(identity(2000)), 256.0);
}

TEST_F(TransferTest, OtherModesCopyPlainly)
{
    for (uint16_t flags : {385, 641, 642, 643}) {
        ctrl.acqFlags = flags;
        ctrl.averageIndex = 2;  // no averaging here
        ctrl.newSamples = 3;
        putStream(0, {10, 20, 30});
        buf[1] = 5;
        uint32_t held = 0;
        ASSERT_EQ(transfer(&held), 1) << flags;
        EXPECT_EQ(buf[0], identity(20)) << flags;
        EXPECT_EQ(buf[1], identity(20)) << flags;
        EXPECT_EQ(buf[2], identity(30)) << flags;
        EXPECT_EQ(held, 3u);
    }
}

TEST_F(TransferTest, SkipsChannelsOutsideTheCycleAndStartsAtTheTriggerChannel)
{
    ctrl.acqFlags = 128;
    ctrl.acqChannels = 0xF;
    ctrl.cycleChannels = 0x5;
    ctrl.newSamples = 1;
    for (int c = 0; c < 4; ++c)
        tus_l_signalsBuffer[c] = static_cast<uint16_t>(100 * (c + 1));
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held), 1);
    EXPECT_EQ(s_buffers[0][0], identity(100));
    EXPECT_EQ(s_buffers[1][0], kEmpty);
    EXPECT_EQ(s_buffers[2][0], identity(300));
    EXPECT_EQ(s_buffers[3][0], kEmpty);
}

// A live pass that lands after a recording or a trace file was recalled leaves the recalled
// channel's buffer as the file left it; the other channels are written.
TEST_F(TransferTest, AChannelShowingARecalledMemoryKeepsItsBuffer)
{
    ctrl.acqFlags = 128;
    ctrl.acqChannels = ctrl.cycleChannels = 0x3;
    ctrl.newSamples = 2;
    for (int c = 0; c < 2; ++c) {
        tus_l_signalsBuffer[c] = static_cast<uint16_t>(100 * (c + 1));
        tus_l_signalsBuffer[4 + c] = static_cast<uint16_t>(100 * (c + 1));
    }
    std::fill(std::begin(s_buffers[0]), std::end(s_buffers[0]), 7u);
    data.memoryTraceCh1 = 1;
    uint32_t held = 0;
    transfer(&held);
    EXPECT_EQ(std::count(std::begin(s_buffers[0]), std::end(s_buffers[0]), 7u), 100000);
    EXPECT_EQ(s_buffers[1][0], identity(200));
    EXPECT_EQ(s_buffers[1][1], identity(200));
}

// --- Equivalent-time sort -------------------------------------------------------------------

TEST_F(TransferTest, MatriceTriWalksBackwardsWithWrapAndMask)
{
    fillIndexRing();
    pseudoELV = 0xFFFFF;  // g = 1
    pseudoPretrig = 2500;
    pseudoPostrig = 1250;
    ctrl.timeBase = 9;
    MatriceOffsetsV1_inf2us[0] = 1;
    MatriceOffsetsV1_inf2us[1] = 5;  // above the code of entry 3: clamped to 0
    const TPipelineValues values{0, 0, 1024, 0xFFFFF};
    ASSERT_EQ(MatriceTri(1, &ctrl, &values), 2560);
    // Last entry first: sample 0 (block 0, phase 0), then block 127's phase 19, 18, ...
    EXPECT_EQ(tul_g_sortedSignal[2559], uint32_t(entryOf(0, 0) - 1));
    EXPECT_EQ(tul_g_sortedSignal[2558], uint32_t(entryOf(127, 19)));
    EXPECT_EQ(tul_g_sortedSignal[2539], uint32_t(entryOf(127, 0) - 1));
    EXPECT_EQ(tul_g_sortedSignal[2538], uint32_t(entryOf(126, 19)));
    EXPECT_EQ(tul_g_sortedSignal[0], 0u);  // (0, 1): entry 3 less 5
}

TEST_F(TransferTest, MatriceTriStartAndCountRules)
{
    fillIndexRing();
    ctrl.timeBase = 12;
    pseudoELV = 33825;  // g = 5
    pseudoPretrig = 2;
    pseudoPostrig = 1;  // count 3 x 20 / 5 = 12
    // Start phase: vernier position 7 less 7 mod 5, plus the two trailing zeros of G; N 3.
    const TPipelineValues values{3, 7, 5120, 0x84};
    ASSERT_EQ(MatriceTri(1, &ctrl, &values), 12);
    EXPECT_EQ(tul_g_sortedSignal[11], uint32_t(entryOf(3, 7)));
    EXPECT_EQ(tul_g_sortedSignal[10], uint32_t(entryOf(3, 2)));
    EXPECT_EQ(tul_g_sortedSignal[9], uint32_t(entryOf(2, 17)));
    // Start sample wraps into 0..2559: N 127 with start phase 20.
    const TPipelineValues wrapped{127, 19, 5120, 0x20};  // 15 + 5
    ASSERT_EQ(MatriceTri(1, &ctrl, &wrapped), 12);
    EXPECT_EQ(tul_g_sortedSignal[11], uint32_t(entryOf(0, 0)));
    EXPECT_EQ(tul_g_sortedSignal[10], uint32_t(entryOf(127, 15)));
    // Nothing to sort.
    pseudoPretrig = pseudoPostrig = 0;
    EXPECT_EQ(MatriceTri(1, &ctrl, &values), 0);
}

TEST_F(TransferTest, MatriceTriHalfAreaMarks)
{
    fillIndexRing();
    ctrl.timeBase = 12;
    pseudoELV = 1025;  // g = 10
    pseudoPretrig = 3;
    pseudoPostrig = 0;  // count 6
    const TPipelineValues values{64, 0, 10240, 0xFFFFF};
    ASSERT_EQ(MatriceTri(1, &ctrl, &values), 6);
    const uint32_t expected[6] = {uint32_t(entryOf(61, 9)), uint32_t(entryOf(61, 19)),
                                  uint32_t(entryOf(62, 9)), uint32_t(entryOf(62, 19)),
                                  uint32_t(entryOf(63, 9)), 0x40000000u | uint32_t(entryOf(64, 0))};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tul_g_sortedSignal[i], expected[i]) << i;

    // Block pattern 1: the phase-0 sample is marked "drop" and the walk goes on at phase 19.
    pseudoELV = 1;
    pseudoPretrig = 3;  // count 3
    ASSERT_EQ(MatriceTri(1, &ctrl, &values), 3);
    EXPECT_EQ(tul_g_sortedSignal[2], 0x20000000u | uint32_t(entryOf(64, 0)));
    EXPECT_EQ(tul_g_sortedSignal[1], uint32_t(entryOf(62, 19)));
    EXPECT_EQ(tul_g_sortedSignal[0], uint32_t(entryOf(61, 19)));
}

TEST_F(TransferTest, MatriceTriMinMaxPairs)
{
    fillIndexRing();
    ctrl.timeBase = 13;
    ctrl.acqFlags = 37;
    pseudoELV = 1025;
    pseudoPretrig = 8;
    pseudoPostrig = 0;  // count 4 words: two pairs
    MatriceOffsetsMinMaxV1[19] = 1;
    const TPipelineValues values{64, 19, 10240, 0xFFFFF};  // position below 20480: phase 0
    ASSERT_EQ(MatriceTri(1, &ctrl, &values), 4);
    EXPECT_EQ(tul_g_sortedSignal[2], uint32_t(entryOf(64, 0)));
    EXPECT_EQ(tul_g_sortedSignal[3], uint32_t(entryOf(62, 0)));
    EXPECT_EQ(tul_g_sortedSignal[0], uint32_t(entryOf(63, 19) - 1));
    EXPECT_EQ(tul_g_sortedSignal[1], uint32_t(entryOf(61, 19) - 1));
}

// --- Equivalent-time placement --------------------------------------------------------------

class EtTransferTest : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        fillIndexRing();
        ctrl.acqFlags = 33;
        ctrl.acqMode = 0;  // no pipeline read: N 0, position 0, K 20480, G 0xFFFFF
        ctrl.timeBase = 9;
        ctrl.newSamples = 2500;
        ctrl.preTrigger = 50000;
        ctrl.postTrigger = 50000;
        pseudoELV = 0xFFFFF;
        pseudoPretrig = 2500;
        pseudoPostrig = 1250;
    }
    // Sorted entry s of the g = 1 walk from sample 0: sample (s + 1) mod 2560.
    static uint32_t sortedCode(int32_t s)
    {
        const int32_t k = (s + 1) % 2560;
        return identity(static_cast<uint32_t>(entryOf(k / 20, k % 20)));
    }
};

TEST_F(EtTransferTest, PlacesEveryFortiethPositionAndCountsTheWholeRecord)
{
    ctrl.dispWidth = 100.f;
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held), 1);
    // Origin 0: u = 40, sorted index 1.
    EXPECT_EQ(buf[40], sortedCode(1));
    EXPECT_EQ(buf[80], sortedCode(2));
    EXPECT_EQ(buf[99960], sortedCode(2499));
    EXPECT_EQ(buf[41], kEmpty);
    EXPECT_EQ(buf[0], buf[1]);
    EXPECT_EQ(first, 40);
    EXPECT_EQ(held, 100000u);
}

TEST_F(EtTransferTest, OriginAndTimeAlignmentShiftTheStart)
{
    struct Case {
        uint16_t timeBase;
        int32_t origin;
        int32_t alignmentPs;
        int32_t u;  // first position written
        int32_t s;  // its sorted entry
    };
    const Case cases[] = {
        {9, 10240, 0, 60, 1},      // (1 - 0) x 40 + 10240 x 40 / 20480
        {9, 40960, 0, 80, 0},      // (1 - 2) x 40 + 80, sorted index -1: one step skipped
        {9, 0, 2000, 20, 1},       // 2 ns at 100 ps a position = 20 positions
        {0, 0, 50, 20, 13},        // 0.1 ps a position: 500 positions, 12 entries skipped
        {3, 0, 50, 30, 2},         // 1 ps: the float scale is not truncated to 0
        {36, 0, 50, 40, 1},        // no scale: no shift
    };
    for (const Case& c : cases) {
        std::fill(std::begin(s_buffers[0]), std::end(s_buffers[0]), kEmpty);
        ctrl.timeBase = c.timeBase;
        ctrl.transferPhase = c.origin;
        param_calibr.timeAlignment[0] = c.alignmentPs;
        uint32_t held = 0;
        ASSERT_EQ(transfer(&held), 1) << c.timeBase;
        EXPECT_EQ(buf[c.u], sortedCode(c.s)) << c.timeBase << " " << c.origin;
        EXPECT_EQ(buf[c.u + 40], sortedCode(c.s + 1)) << c.timeBase << " " << c.origin;
    }
}

// The mark stands H between the entries on either side of it. The newest entry, which the post
// count ties to the trigger, keeps its place: the older ones move back, so that a walk crossing
// one boundary more or less leaves the trigger where it was.
TEST_F(EtTransferTest, ShiftMarkMovesEarlierPositionsBack)
{
    ctrl.timeBase = 12;
    pseudoELV = 1025;   // g 10, H 4
    pseudoPretrig = 128; // count 256: two samples a block
    pseudoPostrig = 0;
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held), 1);
    // (b, 10) sorted at 2b, (b, 0) at 2b - 1; (64, 0) at 127 carries the mark.
    EXPECT_EQ(buf[40 * 126 - 4], identity(uint32_t(entryOf(63, 9))));  // walk goes on at phase 9
    EXPECT_EQ(buf[40 * 126], kEmpty);
    EXPECT_EQ(buf[40 * 127], identity(uint32_t(entryOf(64, 0))));
    EXPECT_EQ(buf[40 * 128], identity(uint32_t(entryOf(64, 10))));
    EXPECT_EQ(buf[40 * 254], identity(uint32_t(entryOf(127, 10))));  // the newer ones where they were
}

TEST_F(EtTransferTest, DropMarkIsNotStored)
{
    pseudoELV = 1;      // g 20; index 9: no residual delay
    pseudoPretrig = 128;
    pseudoPostrig = 0;  // count 128, one sample a block, (b, 0) at b - 1
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held), 1);
    EXPECT_EQ(buf[40 * 62], identity(uint32_t(entryOf(62, 19))));
    EXPECT_EQ(buf[40 * 63], kEmpty);  // (64, 0), marked 0x20000000
    EXPECT_EQ(buf[40 * 64], identity(uint32_t(entryOf(65, 0))));
}

TEST_F(EtTransferTest, EmptySortEndsWithZero)
{
    pseudoPretrig = pseudoPostrig = 0;
    uint32_t held = 0;
    EXPECT_EQ(transfer(&held), 0);
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(buf[40], kEmpty);
}

TEST_F(EtTransferTest, WholeRecordReachesTheTrace)
{
    TLinkedTraces linked(TLinkedTraces::kCh1);
    TAcquisition* trace = linked.trace(0);
    std::fill(trace->samples, trace->samples + 100000, 0x12345u);
    ctrl.shownChannels = 1;
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held), 1);
    EXPECT_EQ(held, 100000u);
    EXPECT_EQ(trace->samples[40], sortedCode(1));
    EXPECT_EQ(trace->samples[99960], sortedCode(2499));
    EXPECT_EQ(trace->samples[99999], kEmpty);
}

TEST_F(EtTransferTest, EnvelopeKeepsTheExtremesOfRepeatedAcquisitions)
{
    ctrl.acqFlags = 34;
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held), 1);
    EXPECT_EQ(buf[40], sortedCode(1));
    EXPECT_EQ(buf[41], sortedCode(1));
    // The next acquisition reads 100 codes higher: the pair's second word follows it.
    for (int32_t e = 0; e < 2689; ++e)
        tus_l_signalsBuffer[e * 4] = static_cast<uint16_t>(e + 100);
    held = 0;
    ASSERT_EQ(transfer(&held), 1);
    EXPECT_EQ(buf[40], sortedCode(1));
    EXPECT_EQ(buf[41], identity(uint32_t(entryOf(0, 2) + 100)));
    EXPECT_EQ(held, 100000u);
}

// Averaging blends every later acquisition into the words no sample reached yet, so a channel
// beside the trigger source must start from the same fill as the source: straight lines across a
// square's edges stayed in the average and widened them. Both channels carry the same square
// here; the side channel's record starts afresh once at the first acquisition (nothing held) and
// once after an acquisition that did not repeat it (an inverted square held before).
TEST_F(EtTransferTest, AveragedChannelBesideTheSourceStartsFromTheSourcesFill)
{
    ctrl.acqMode = 16;  // the live scope: the channel beside the source is judged
    ctrl.timeBase = 18; // equivalent-time flags without a pipeline to read
    ctrl.acqChannels = ctrl.cycleChannels = 3;
    ctrl.triggerSource = 0;
    ctrl.averageIndex = 2;
    // Two periods of a square across the 2560 samples of the ring, in channel 1 and channel 2
    // (inverted in channel 2 when asked).
    const auto putSquare = [](bool invertSide) {
        for (int32_t k = 0; k < 2560; ++k) {
            const bool high = (k / 640) % 2 == 0;
            const int32_t e = entryOf(k / 20, k % 20);
            tus_l_signalsBuffer[e * 4] = high ? 3000 : 1000;
            tus_l_signalsBuffer[e * 4 + 1] = (high != invertSide) ? 3000 : 1000;
        }
    };
    const uint32_t* source = s_buffers[0];
    const uint32_t* side = s_buffers[1];
    const auto expectSameFill = [&](const char* what) {
        int32_t firstMeasured = -1, lastMeasured = -1, filled = 0, differing = 0;
        // Words between 10 % and 90 % of the step: the width of the square's edges.
        const uint32_t low = identity(1200), high = identity(2800);
        int32_t sideEdges = 0, sourceEdges = 0;
        for (int32_t p = 0; p < 100000; ++p)
            if (!(side[p] & (kEmpty | 0x20000000u))) {
                firstMeasured = firstMeasured < 0 ? p : firstMeasured;
                lastMeasured = p;
            }
        ASSERT_GT(lastMeasured, firstMeasured) << what;
        // The side channel's ends are held within its samples: judged between them.
        for (int32_t p = firstMeasured; p <= lastMeasured; ++p) {
            filled += (side[p] & 0x20000000u) != 0;
            sideEdges += (side[p] & 0xFFFFFu) > low && (side[p] & 0xFFFFFu) < high;
            sourceEdges += (source[p] & 0xFFFFFu) > low && (source[p] & 0xFFFFFu) < high;
            if ((side[p] & 0xFFFFFu) != (source[p] & 0xFFFFFu) && differing++ < 3)
                ADD_FAILURE() << what << ": position " << p << " side " << (side[p] & 0xFFFFFu) << " source "
                              << (source[p] & 0xFFFFFu);
        }
        EXPECT_GT(filled, 90000) << what;
        EXPECT_EQ(sideEdges, sourceEdges) << what << ": edge words beside the source and at it";
        EXPECT_EQ(differing, 0) << what;
    };

    putSquare(false);
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held, 0), 1);
    expectSameFill("first acquisition");

    // The side channel holds an inverted square; the next acquisition does not repeat it.
    for (auto& b : s_buffers)
        std::fill(std::begin(b), std::end(b), kEmpty);
    putSquare(true);
    held = 0;
    ASSERT_EQ(transfer(&held, 0), 1);
    putSquare(false);
    held = 0;
    ASSERT_EQ(transfer(&held, 0), 1);
    expectSameFill("restarted after a mismatch");
}

// A 10 Hz triangle beside a 1 kHz trigger, averaged: each acquisition is a 1 ms window of a slow
// ramp at its own level, which repeats nothing of the record and starts it again, while the
// source's square repeats its record at every fraction of the converter's period the trigger
// places it at. The source's record must then hold its samples' levels: averaged into the words
// the kernel filled, which ring beside the square's edges, it stood more than the noise from the
// square's levels, the source's next acquisition seemed not to repeat it, and the ramp beside it
// was averaged with the other side of its turn.
TEST_F(EtTransferTest, AveragedSlowRampBesideARepeatingSourceKeepsItsSlope)
{
    ctrl.acqMode = 16;  // the live scope: the channel beside the source is judged
    ctrl.timeBase = 18; // equivalent-time flags without a pipeline to read
    ctrl.acqChannels = ctrl.cycleChannels = 3;
    ctrl.triggerSource = 0;
    ctrl.averageIndex = 2;
    // 36 converter steps a window; the 2560 samples stand 40 positions apart over 100000.
    const double slope = 36.0 * 100000 / (2560 * 40);
    // Fractions of the converter's period (fortieths) the trigger places the acquisitions at.
    const int phases[] = {0, 20, 10, 30, 15, 25, 5, 35, 12, 28, 3, 22};
    const uint32_t* source = s_buffers[0];
    const uint32_t* side = s_buffers[1];
    const uint32_t low = identity(1000), high = identity(3000);
    for (int window = -3; window < 9; ++window) {
        for (int32_t k = 0; k < 2560; ++k) {
            const int32_t e = entryOf(k / 20, k % 20);
            tus_l_signalsBuffer[e * 4] = (k / 640) % 2 == 0 ? 3000 : 1000;
            const double t = (k + 2560.0 * window - 1280.0) / 2560.0;
            tus_l_signalsBuffer[e * 4 + 1] = static_cast<uint16_t>(2000 + 36.0 * std::fabs(t));
        }
        ctrl.transferPhase = phases[window + 3] * 20480 / 40;
        uint32_t held = 0;
        ASSERT_EQ(transfer(&held, 0), 1);  // every acquisition its own fill, as the cycle asks
        // The source's measured words hold the square's levels, away from its edges.
        int32_t between = 0;
        for (int32_t p = 0; p < 100000; ++p) {
            const uint32_t w = source[p];
            if (w & (kEmpty | 0x20000000u) || p % 25000 < 200 || p % 25000 > 24800)
                continue;
            between += w != low && w != high;
        }
        EXPECT_EQ(between, 0) << "window " << window << ": measured source words off the square's levels";
        if (window == 0)
            continue;  // its middle holds the turn
        // The record's slope (converter steps over the record) by least squares.
        double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
        for (int32_t p = 0; p < 100000; ++p)
            if (!(side[p] & kEmpty)) {
                const double x = p / 100000.0, y = (side[p] & 0xFFFFFu) / 64.0;
                sx += x;
                sy += y;
                sxx += x * x;
                sxy += x * y;
                n += 1;
            }
        ASSERT_GT(n, 2000) << "window " << window;
        EXPECT_NEAR((n * sxy - sx * sy) / (n * sxx - sx * sx), window < 0 ? -slope : slope, 1.0)
            << "window " << window;
    }
}

// A sine of a few positions a period beside the trigger source, each acquisition placed with an
// error under a position as the trigger's edge places it: while it repeats, every acquisition
// joins the record (all 40 fractions of the converter's period, twice over); once it changes, the
// first acquisition starts the record again and the record then holds the new signal's samples
// alone. Within a few positions the old signal passes through every level the new one takes: a
// slope taken over as many merged another signal into the record until every word was replaced.
TEST_F(EtTransferTest, ACoarseSignalBesideTheSourceJoinsWhileItRepeatsAndRestartsOnceItChanges)
{
    ctrl.acqMode = 16;  // the live scope: the channel beside the source is judged
    ctrl.timeBase = 18; // equivalent-time flags without a pipeline to read
    ctrl.acqChannels = ctrl.cycleChannels = 3;
    ctrl.triggerSource = 0;
    // Periods in positions (40 a converter sample): 100 and 50 are 50 and 100 MHz at 2 us a
    // division, 25 is 100 MHz at 4 us.
    struct Case {
        double from, to;
    };
    const Case cases[] = {{100, 50}, {50, 100}, {50, 25}, {25, 50}, {25, 100}};
    const uint32_t* side = s_buffers[1];
    // Acquisition i: every fraction of the converter's period once in 40, placed up to 0.8 of a
    // position off; the source a sine of 100 samples a period.
    const auto acquire = [&](int i, double period) {
        const int phase = (i * 17) % 40;
        const double off = ((i * 7) % 5 - 2) * 0.4;
        for (int32_t k = 0; k < 2560; ++k) {
            const double x = 40.0 * k + phase + off;
            const int32_t e = entryOf(k / 20, k % 20);
            tus_l_signalsBuffer[e * 4] = static_cast<uint16_t>(std::lround(2000 + 1000 * std::sin(2 * M_PI * x / 4000)));
            tus_l_signalsBuffer[e * 4 + 1] = static_cast<uint16_t>(std::lround(2000 + 1000 * std::sin(2 * M_PI * x / period)));
        }
        ctrl.transferPhase = phase * 20480 / 40;
        uint32_t held = 0;
        ASSERT_EQ(transfer(&held, 0), 1);  // every acquisition its own fill, as the cycle asks
    };
    const auto measured = [&] {
        int32_t n = 0;
        for (int32_t p = 0; p < 100000; ++p)
            n += (side[p] & (kEmpty | 0x20000000u)) == 0;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " positions a period");
        for (auto& b : s_buffers)
            std::fill(std::begin(b), std::end(b), kEmpty);
        const uint32_t before = recordRestarts(1);
        for (int i = 0; i < 80; ++i)
            acquire(i, c.from);
        EXPECT_EQ(recordRestarts(1) - before, 0u) << "the repeating signal started its record again";
        EXPECT_GT(measured(), 99000) << "the repeating signal's record is not filled";
        acquire(80, c.to);
        EXPECT_EQ(recordRestarts(1) - before, 1u) << "the changed signal's first acquisition did not restart the record";
        for (int i = 81; i < 90; ++i)
            acquire(i, c.to);
        EXPECT_EQ(recordRestarts(1) - before, 1u) << "the changed signal started its record again";
        // Ten acquisitions' samples, 2500 each at most: no word of the old signal is left.
        EXPECT_LE(measured(), 25000);
    }
}

TEST_F(EtTransferTest, MinMaxEnvelopePairsEvery160Positions)
{
    ctrl.acqFlags = 38;
    ctrl.timeBase = 13;
    ctrl.dispWidth = 200.f;
    pseudoPretrig = 8;
    pseudoPostrig = 0;  // two pairs: (0,0)/(126,0) and (127,0)/(125,0)
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held), 1);
    EXPECT_EQ(first, 160);
    EXPECT_EQ(buf[160], identity(uint32_t(entryOf(0, 0))));
    EXPECT_EQ(buf[161], identity(uint32_t(entryOf(126, 0))));
    EXPECT_EQ(buf[162], kEmpty);
    EXPECT_EQ(buf[0], kEmpty);  // first two pairs := the third (empty here)
    // First transfer: the gaps hold the pairs, marked as filled.
    std::fill(std::begin(s_buffers[0]), std::end(s_buffers[0]), kEmpty);
    held = 0;
    ASSERT_EQ(transfer(&held, 0), 1);
    EXPECT_EQ(buf[162], identity(uint32_t(entryOf(0, 0))) | 0x20000000u);
    EXPECT_EQ(buf[163], identity(uint32_t(entryOf(126, 0))) | 0x20000000u);
    EXPECT_EQ(buf[0], buf[4]);
    EXPECT_EQ(buf[1], buf[5]);
    EXPECT_EQ(buf[4], identity(uint32_t(entryOf(0, 0))) | 0x20000000u);
}

// A start before the record (a trigger phase of two units, or a time alignment later than the
// first pair) skips the pairs that fall before it: each pair keeps its place in time.
TEST_F(EtTransferTest, MinMaxEnvelopeStartingBeforeTheRecordKeepsThePairsInTime)
{
    ctrl.acqFlags = 38;
    ctrl.timeBase = 13;
    ctrl.dispWidth = 1000.f;
    pseudoPretrig = 16;
    pseudoPostrig = 0;
    uint32_t held = 0;
    ASSERT_EQ(transfer(&held), 1);
    ASSERT_EQ(first, 160);
    const uint32_t a[2] = {buf[160], buf[161]};
    const uint32_t b[2] = {buf[320], buf[321]};
    ASSERT_FALSE(a[0] & kEmpty);
    ASSERT_FALSE(b[0] & kEmpty);

    // Two phase units: every pair stands 320 positions later, the one of sorted index -1 dropped.
    std::fill(std::begin(s_buffers[0]), std::end(s_buffers[0]), kEmpty);
    ctrl.transferPhase = 2 * 20480;
    held = 0;
    ASSERT_EQ(transfer(&held), 1);
    EXPECT_EQ(first, 320);
    EXPECT_EQ(buf[480], a[0]);
    EXPECT_EQ(buf[481], a[1]);
    EXPECT_EQ(buf[640], b[0]);
    EXPECT_EQ(buf[641], b[1]);
    EXPECT_EQ(buf[160], kEmpty);

    // A time alignment of 200 positions (2 ns each): the first pair would stand at -40.
    std::fill(std::begin(s_buffers[0]), std::end(s_buffers[0]), kEmpty);
    ctrl.transferPhase = 0;
    param_calibr.timeAlignment[0] = 200 * 2000;
    held = 0;
    ASSERT_EQ(transfer(&held), 1);
    param_calibr.timeAlignment[0] = 0;
    EXPECT_EQ(first, 120);
    EXPECT_EQ(buf[120], b[0]);
    EXPECT_EQ(buf[121], b[1]);
    for (uint32_t p = 0; p < 120; ++p)
        EXPECT_EQ(buf[p], kEmpty) << p;
}

// --- Pipeline decode ------------------------------------------------------------------------

uint32_t patternReadBack(uint32_t g)
{
    return ((g >> 12) & 0xFF) << 16 | ((g & 0xFFF) << 4);
}

TEST_F(TransferTest, PipelineDecode)
{
    struct Case {
        uint32_t elv;
        uint16_t timeBase;
        uint16_t flags;
        uint32_t b;
        uint32_t g5, g6;
        int32_t n;
        uint32_t g;
        int32_t k;
    };
    const Case cases[] = {
        {0xFFFFF, 9, 33, 26, 0xABCDE, 0x11111, 100, 0xABCDE, 1024},
        {0xFFFFF, 9, 33, 100, 0xABCDE, 0x11111, 26, 0x11111, 1024},
        {0xFFFFF, 9, 33, 127, 0, 0, 127, 0xFFFFF, 1024},          // N -1 -> 127; G 0 -> all
        {1025, 12, 33, 63, 0x00001, 0, 63, 0x80000, 10240},       // N 63: rotated right
        {1025, 12, 33, 62, 0x00001, 0, 64, 0x00001, 10240},
        {349525, 11, 37, 5, 0x00003, 0, 119, 0x00003, 2048},      // min/max: L = 3
        {33825, 13, 33, 1, 0x00002, 0, 125, 0x00002, 5120},
        {1, 17, 33, 1, 0x00002, 0, 125, 0x00002, 20480},
    };
    TVernier::us_c_vernierMinCh1 = 1000;
    TVernier::us_c_vernierMaxCh1 = 3000;
    tus_l_signalsBuffer[0] = 2000;
    for (const Case& c : cases) {
        pseudoELV = c.elv;
        ctrl.timeBase = c.timeBase;
        ctrl.acqFlags = c.flags;
        TPipelineValues v{};
        const TPipelineReadBack rb{c.b, patternReadBack(c.g5), patternReadBack(c.g6)};
        ASSERT_EQ(decodePipeline(&ctrl, tus_l_signalsBuffer, rb, &v), 1);
        EXPECT_EQ(v.phaseIndex, c.n) << c.b;
        EXPECT_EQ(v.pattern, c.g) << c.b;
        EXPECT_EQ(v.phaseUnit, c.k) << c.b;
    }
}

TEST_F(TransferTest, PipelineOrigin)
{
    TVernier::us_c_vernierMinCh2 = 1000;
    TVernier::us_c_vernierMaxCh2 = 3000;
    ctrl.triggerSource = 1;
    tus_l_signalsBuffer[1] = 0xF000 | 2000;  // position 10239
    pseudoELV = 33825;
    ctrl.timeBase = 12;                      // divisor 5
    ctrl.acqFlags = 33;
    ctrl.triggerOffsetFrac = 2;
    pseudoMacroVernier = 3;
    struct Case {
        uint32_t g;
        int32_t origin;
    };
    // (3 x 20480 + 5120 - 10239 mod 5120 - 40 - 1 + 1024 j) / 5, j = shifts until G meets ELV.
    for (const Case& c : {Case{0x00001, 12280}, Case{0x00010, 13099}}) {
        TPipelineValues v{};
        ASSERT_EQ(decodePipeline(&ctrl, tus_l_signalsBuffer, {0, patternReadBack(c.g), 0}, &v), 1);
        EXPECT_EQ(ctrl.transferPhase, c.origin) << c.g;
        EXPECT_EQ(v.vernierPosition, 9);
        TVernier::us_c_vernierMinCh2 = 1000;
        TVernier::us_c_vernierMaxCh2 = 3000;
    }
    // No divisor at index 21: origin and position 0.
    ctrl.timeBase = 21;
    TPipelineValues v{};
    decodePipeline(&ctrl, tus_l_signalsBuffer, {0, patternReadBack(1), 0}, &v);
    EXPECT_EQ(ctrl.transferPhase, 0);
    EXPECT_EQ(v.vernierPosition, 0);
}

TEST_F(TransferTest, MissingVernierPlacesAtASeededRandomPosition)
{
    pseudoELV = 0xFFFFF;
    ctrl.timeBase = 15;  // dynamic macro vernier 50, divisor 50
    ctrl.acqFlags = 33;
    tus_l_signalsBuffer[0] = 4095;
    auto run = [&](uint32_t seed) {
        setTransferRandomSeed(seed);
        TPipelineValues v{};
        pseudoMacroVernier = -1;
        decodePipeline(&ctrl, tus_l_signalsBuffer, {0, patternReadBack(1), 0}, &v);
        return std::make_tuple(v.vernierPosition, pseudoMacroVernier, ctrl.transferPhase);
    };
    const auto a = run(7);
    EXPECT_EQ(a, run(7));
    int differing = 0;
    for (uint32_t seed = 1; seed < 6; ++seed) {
        const auto b = run(seed);
        EXPECT_GE(std::get<0>(b), 0);
        EXPECT_LT(std::get<0>(b), 20);
        EXPECT_GE(std::get<1>(b), 0);
        EXPECT_LT(std::get<1>(b), 50);
        differing += b != a;
    }
    EXPECT_GE(differing, 4);
}

}  // namespace

