// Multimeter cycle parts on scripted records: range requests, time-base choice, overload marking
// and the scale correction from the offset points.
#include "acquisition/TAcquisition.h"
#include "acquisition/TFonction.h"
#include "acquisition/acqctrl.h"
#include "acquisition/measkernel.h"
#include "acquisition/meter.h"
#include "core/command.h"
#include "hardware/frequencemeter.h"
#include "core/gest_db.h"
#include "core/instrumentmode.h"
#include "core/requests.h"
#include "core/scale.h"
#include "tests/support/linkedtraces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMeterZero = 524256;

mesures extremes(uint32_t lo, uint32_t hi, uint8_t overrange = 0)
{
    mesures m{};
    m.flags = MEAS_MAX_VALID | MEAS_MIN_VALID;
    m.minCode = lo;
    m.maxCode = hi;
    m.overrange = overrange;
    return m;
}

class MeterAutorangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memcpy(&data, &init_par, sizeof data);
        data.instrumentMode = 128;
        data.meterFunction = 0;
        data.meterAutoRangeCh1 = data.meterAutoRangeCh2 = data.meterAutoRangeCh3 = data.meterAutoRangeCh4 = 1;
        RTAC_id = static_cast<pthread_t>(0x47A1);
        std::memset(table_, 0, sizeof table_);
        setupLinks().measResultsPtr = table_;
        requests();
    }
    void TearDown() override { setupLinks().measResultsPtr = nullptr; }

    static std::vector<pipe_dial> requests()
    {
        std::vector<pipe_dial> out;
        pipe_dial r{};
        while (o_g_consMessageBox.peek(&r)) {
            o_g_consMessageBox.receive(&r, true, 1);
            out.push_back(r);
        }
        return out;
    }

    mesures table_[10];
};

// Windows around the centre by range 3 (inclusive bounds), overload up, top range, range 0.
TEST_F(MeterAutorangeTest, WindowsOverloadAndLimits)
{
    const struct {
        int16_t range;
        mesures record;
        int expected;  // new range, -1: no request
    } rows[] = {
        {3, extremes(524244, 524268), 0},   {3, extremes(524243, 524268), 0},
        {3, extremes(524126, 524386), 0},   {3, extremes(524125, 524386), 1},
        {3, extremes(522947, 525565), 1},   {3, extremes(522946, 525565), 2},
        {3, extremes(511153, 537359), 2},   {3, extremes(511152, 537359), -1},
        {1, extremes(524250, 524260), 0},   {0, extremes(524250, 524260), -1},
        {1, extremes(0, 0, 1), 2},          {3, extremes(0, 0, 1), -1},
        {2, mesures{}, -1},
    };
    for (const auto& r : rows) {
        data.meterRangeCh3 = r.range;
        table_[2] = r.record;
        const int result = autorange(0x4, 0, &data);
        const auto posted = requests();
        SCOPED_TRACE(testing::Message() << "range " << r.range << " lo " << r.record.minCode);
        if (r.expected < 0) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(posted.empty());
            continue;
        }
        EXPECT_EQ(result, 1);
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].kind, REQ_SET_PARAM);
        EXPECT_EQ(posted[0].code, param::meterRangeCh3);
        EXPECT_EQ(posted[0].intValue, r.expected);
        EXPECT_EQ(posted[0].senderId, senderValue(RTAC_id));
    }
}

// Channels 4 down to 1; the result is the last channel's; resistance ranges go to 6; other
// functions, the auto switch off and every mode but 128 and 129 post nothing.
TEST_F(MeterAutorangeTest, ChannelOrderFunctionsAndMode130)
{
    for (int n = 0; n < 4; ++n)
        table_[n] = extremes(0, 0, 1);
    data.meterRangeCh1 = data.meterRangeCh2 = data.meterRangeCh4 = 1;
    data.meterAutoRangeCh3 = 0;
    EXPECT_EQ(autorange(0xF, 0, &data), 1);
    auto posted = requests();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].code, param::meterRangeCh4);
    EXPECT_EQ(posted[1].code, param::meterRangeCh2);
    EXPECT_EQ(posted[2].code, param::meterRangeCh1);

    // Channel 1 at the top: the result follows channel 1 although channel 2 ranged.
    data.meterRangeCh1 = 3;
    EXPECT_EQ(autorange(0x3, 0, &data), 0);
    EXPECT_EQ(requests().size(), 1u);

    data.meterFunction = 1;
    data.ohmRange = 5;
    EXPECT_EQ(autorange(0x1, 1, &data), 1);
    posted = requests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, param::ohmRange);
    EXPECT_EQ(posted[0].intValue, 6);
    data.ohmRange = 6;
    EXPECT_EQ(autorange(0x1, 1, &data), 0);
    EXPECT_EQ(autorange(0x1, 4, &data), 0) << "no auto-range for the diode";
    EXPECT_TRUE(requests().empty());

    data.instrumentMode = 130;
    data.meterRangeCh2 = 0;
    EXPECT_EQ(autorange(0xF, 0, &data), 0);
    EXPECT_TRUE(requests().empty());
    // Nor outside the meter: a pass that ends after the meter was left (the home screen, the
    // scope) measured records the mode change cleared, which read as overloads.
    for (uint16_t m : {uint16_t(0x8000), uint16_t(16)}) {
        data.instrumentMode = m;
        EXPECT_EQ(autorange(0xF, 0, &data), 0) << m;
        EXPECT_TRUE(requests().empty()) << m;
    }
    data.instrumentMode = 129;
    EXPECT_EQ(autorange(0x2, 0, &data), 1);
    EXPECT_EQ(requests().size(), 1u);
}

TEST(MeterCycleParts, TimebaseSelect)
{
    const struct {
        uint16_t periods;
        mesures record;
        unsigned short expected;
    } rows[] = {
        {0, mesures{}, 21},   {3, mesures{}, 21},   {4, mesures{}, 35},  // a few whole periods at 5.04 us
        {23, mesures{}, 35},  {49, mesures{}, 35},  {64, mesures{}, 18}, {100, mesures{}, 35},
        {64, extremes(524000, 550208), 18},  {100, extremes(524000, 550208), 18},
        {100, extremes(524000, 550209), 35},  {3150, mesures{}, 35},  // f = 0: below 3
        {90, mesures{}, 35},  // f = 0 of 35.0
        {70, mesures{}, 35},  // 45.0: f = 0
        {80, mesures{}, 18},  // 39.375: f = 37
    };
    for (const auto& r : rows) {
        mesures set[6] = {};
        set[1] = r.record;
        set[1].periodCount = r.periods;
        EXPECT_EQ(timebaseSelect(1, set), r.expected) << r.periods << " periods, spread "
                                                      << (r.record.maxCode - r.record.minCode);
    }
}

// Bounds 524256 -+ 144144 / gain; gain 0, negative or not finite counts as 1.
TEST(MeterCycleParts, CheckOverflow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        uint32_t lo, hi;
        double gain;
        bool valid;
        uint8_t overrange;
    } rows[] = {
        {380113, 668399, 1.0, true, 0},  {380112, 600000, 1.0, false, 1}, {500000, 668400, 1.0, false, 1},
        {668400, 668400, 1.0, false, 1}, {380112, 380112, 1.0, false, 1}, {452184, 596328, 2.0, false, 1},
        {452185, 596327, 2.0, true, 0},  {400000, 600000, 0.0, true, 0},  {400000, 600000, nan, true, 0},
        {400000, 600000, -3.0, true, 0}, {380112, 600000, INFINITY, false, 1},
    };
    for (const auto& r : rows) {
        mesures m = extremes(r.lo, r.hi);
        checkOverflow(&m, r.gain);
        EXPECT_EQ(m.flags != 0, r.valid) << r.lo << ".." << r.hi << " gain " << r.gain;
        EXPECT_EQ(m.overrange, r.overrange) << r.lo << ".." << r.hi << " gain " << r.gain;
    }
}

TEST(MeterCycleParts, CoeffAdjustAndItsGuard)
{
    acq_ctrl ctrl{};
    for (int n = 0; n < 4; ++n) {
        ctrl.probeGain[n] = 1.0;
        ctrl.meterFactorA[n] = 1.0;
        ctrl.span[n] = 111;
        ctrl.zero[n] = 222;
    }
    float points[3] = {393216.0f, 655296.0f, 524256.0f};
    EXPECT_TRUE(CoeffAdjust(2, &ctrl, points));
    EXPECT_EQ(ctrl.span[2], 262079);
    EXPECT_EQ(ctrl.zero[2], 393215);

    // The simulated board's edges: the mapping that puts them back at 393216 and 655296.
    float board[3] = {409088.0f - 191.95313f, 639488.0f - 127.96875f, 524288.0f};
    EXPECT_TRUE(CoeffAdjust(1, &ctrl, board));
    const auto code = [&](uint32_t raw) {
        return ctrl.zero[1] + static_cast<int32_t>((uint64_t{raw} * 262144u) / uint32_t(ctrl.span[1])) * 64;
    };
    EXPECT_NEAR(code(248), 393216, 100);
    EXPECT_NEAR(code(3848), 655296, 100);
    EXPECT_NEAR(code(2048), 524256, 70);

    // Equal, reversed or far-off points change nothing.
    const float bad[][3] = {{524256, 524256, 524256}, {655296, 393216, 524256}, {0, 1e6f, 524256}, {0, NAN, 0}};
    for (const auto& p : bad) {
        float q[3] = {p[0], p[1], p[2]};
        EXPECT_FALSE(CoeffAdjust(3, &ctrl, q)) << p[0] << " " << p[1];
        EXPECT_EQ(ctrl.span[3], 111);
        EXPECT_EQ(ctrl.zero[3], 222);
    }
    ctrl.probeGain[3] = 0.0;
    EXPECT_FALSE(CoeffAdjust(3, &ctrl, points));
    EXPECT_FALSE(CoeffAdjust(4, &ctrl, points));
}

// One pass's processing and publication on prepared samples: the set chosen per channel, its
// factor and range in the published record, the resistance formula, and the range step's hold.
class MeterPassTest : public MeterAutorangeTest {
protected:
    void SetUp() override
    {
        MeterAutorangeTest::SetUp();
        linked_ = std::make_unique<TLinkedTraces>(TLinkedTraces::kLive);
        for (int n = 0; n < 4; ++n)
            traces_[n] = linked_->trace(n);
        ctrl_.shownChannels = ctrl_.acqChannels = 0xF;
        for (int n = 0; n < 4; ++n)
            ctrl_.probeGain[n] = 1.0;
        std::memset(pseudo_FqPr, 0, sizeof pseudo_FqPr);
        MeterCycleStart(data);
    }
    void TearDown() override
    {
        linked_.reset();
        MeterAutorangeTest::TearDown();
    }
    // A sine of `amplitude` codes and `period` samples around the centre (0: constant `amplitude`).
    void fill(int n, double amplitude, double period)
    {
        for (uint32_t i = 0; i < 2500; ++i)
            traces_[n]->samples[i] = period > 0
                                         ? static_cast<uint32_t>(std::lround(kMeterZero + amplitude * std::sin(2 * M_PI * i / period)))
                                         : static_cast<uint32_t>(amplitude);
    }
    void pass()
    {
        for (unsigned short tb : {18, 35, 21})
            MeterMeasureSet(&ctrl_, data, tb);
        MeterPublish(&ctrl_, data);
    }

    std::unique_ptr<TLinkedTraces> linked_;
    TAcquisition* traces_[4] = {};
    acq_ctrl ctrl_{};
};

TEST_F(MeterPassTest, PublicationFactorsAndRange)
{
    fill(0, 550000, 0);      // DC: no periods, time base 21
    fill(1, 50000, 20);      // 114 periods (27.63 of 4 us units): time base 18
    fill(2, 50000, 25.3);    // 90 periods: time base 35
    fill(3, 50000, 20);      // the filter flag: always time base 21
    traces_[3]->filterKind = 1;
    for (int n = 0; n < 4; ++n)
        traces_[n]->meterRange = static_cast<uint16_t>(n);
    pass();
    const float factors[4] = {kMeterFactor21, kMeterFactor18, kMeterFactor35, kMeterFactor21};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(table_[n].extraValue, factors[n]) << n << ", periods " << table_[n].periodCount;
        EXPECT_EQ(table_[n].capaWord, n) << n;
        EXPECT_EQ(table_[n].flags & 3, 3) << n;
    }
    EXPECT_NEAR(table_[0].mean, 550000.0, 1.0);
    EXPECT_EQ(table_[8].flags, 0) << "no power function";
    EXPECT_EQ(table_[8].capaWord, 0);

    // Without channel 1 the power records are marked invalid.
    table_[8].flags = 0x3;
    table_[8].overrange = 1;
    ctrl_.shownChannels = 0xE;
    pass();
    EXPECT_EQ(table_[8].flags, 0);
    EXPECT_EQ(table_[8].overrange, 0);
}

// A filtered channel is judged on its input too: the filter smooths a sine of 20 samples to about
// its centre, yet an input beyond the range is an overload that ranges up, and one within it keeps
// the range its swing needs, not the one its filtered level would fit.
TEST_F(MeterPassTest, AFilteredChannelIsJudgedOnItsInput)
{
    const struct {
        double amplitude;  // codes each side of the centre
        uint8_t overrange;
        int range;         // asked for from range 1, -1: none
    } rows[] = {{200000, 1, 2}, {100000, 0, -1}};
    data.meterRangeCh1 = 1;
    ctrl_.shownChannels = 0x1;
    MeterCycleStart(data);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.amplitude);
        fill(0, r.amplitude, 20);
        traces_[0]->filterKind = 1;
        pass();
        EXPECT_EQ(table_[0].overrange, r.overrange);
        EXPECT_EQ(table_[0].flags == 0, r.overrange == 1) << "flags " << table_[0].flags;
        autorange(0x1, 0, &data);
        const auto posted = requests();
        ASSERT_EQ(posted.size(), r.range < 0 ? 0u : 1u) << "asked for " << (posted.empty() ? -1 : posted[0].intValue);
        if (r.range >= 0) {
            EXPECT_EQ(posted[0].intValue, r.range);
        }
    }
}

// Resistance: 655296 + (393216 - average) / 2, at least the centre; at or below the top an
// overload.
TEST_F(MeterPassTest, ResistanceFormula)
{
    data.meterFunction = 1;
    ctrl_.shownChannels = 0x1;
    MeterCycleStart(data);
    const struct {
        uint32_t code;
        double mean;
        int32_t flags;
        uint8_t overrange;
    } rows[] = {
        {501324, 601242.0, 0x2003, 0}, {655296, 524256.0, 0x2003, 0}, {700000, 524256.0, 0x2003, 0},
        {393217, 655295.5, 0x2003, 0}, {393216, 0.0, 0, 1},           {380000, 0.0, 0, 1},
    };
    for (const auto& r : rows) {
        fill(0, r.code, 0);
        pass();
        EXPECT_EQ(table_[0].flags, r.flags) << r.code;
        EXPECT_EQ(table_[0].overrange, r.overrange) << r.code;
        if (r.flags) {
            EXPECT_DOUBLE_EQ(table_[0].mean, r.mean) << r.code;
            EXPECT_EQ(table_[0].maxCode, static_cast<uint32_t>(r.mean)) << r.code;
            EXPECT_EQ(table_[0].periodCount, 0);
        }
    }
}

// A power function over channels 1 and 4: its record takes channel 1's edges and gets its own
// means; a source set the cycle does not know marks the power records invalid.
TEST_F(MeterPassTest, PowerRecordsFollowTheSourceChannels)
{
    static uint32_t* const buffers = new uint32_t[4 * TAcquisition::kNormalisedSamples];
    uint32_t** voies[4] = {&TAcquisition::Voie1Normalisee, &TAcquisition::Voie2Normalisee,
                           &TAcquisition::Voie3Normalisee, &TAcquisition::Voie4Normalisee};
    for (int n = 0; n < 4; ++n)
        *voies[n] = buffers + n * TAcquisition::kNormalisedSamples;
    std::string sum = "ch1+ch4", other = "ch2+ch3";
    TFonction a(0, &sum[0]), b(1, &other[0]);
    ASSERT_TRUE(a.IsDefined());
    TLinkedTraces power(TLinkedTraces::kPower);
    setupLinks().powerFunctionA = &a;
    setupLinks().powerFunctionB = nullptr;
    data.meterFunction = 8;
    MeterCycleStart(data);
    ctrl_.shownChannels = 0x9;
    fill(0, 40000, 25.3);
    fill(3, 40000, 25.3);
    std::copy(traces_[0]->samples, traces_[0]->samples + 2500, TAcquisition::Voie1Normalisee);
    std::copy(traces_[3]->samples, traces_[3]->samples + 2500, TAcquisition::Voie4Normalisee);
    MeterMeasureSet(&ctrl_, data, 21);
    MeterPublish(&ctrl_, data);
    EXPECT_EQ(table_[8].flags & 0xFFF, (table_[0].flags & 0xFFF) | 0xF);
    EXPECT_EQ(table_[8].periodCount, table_[0].periodCount);
    EXPECT_EQ(table_[8].nextRise50, table_[0].nextRise50);
    EXPECT_EQ(table_[8].capaWord, 0);
    EXPECT_EQ(table_[9].flags, 0) << "no second function";

    setupLinks().powerFunctionA = &b;
    ctrl_.shownChannels = 0xF;
    MeterMeasureSet(&ctrl_, data, 21);
    MeterPublish(&ctrl_, data);
    EXPECT_EQ(table_[8].flags, 0) << "sources 2 and 3";
}

// The wattmeters of the three-phase function read channels 1 and 2, then 3 and 4; a function over
// channels 1 and 2 alone reads those two. Each power record holds the mean of its own product
// (in-phase sines: half the product of the amplitudes, over the divv(4) scale), and is invalid as
// soon as one of its own sources is, never because of a channel it does not read.
TEST_F(MeterPassTest, PowerOfTwoAndFourSourceChannelsReadsTheirOwnRecords)
{
    static uint32_t* const buffers = new uint32_t[4 * TAcquisition::kNormalisedSamples];
    uint32_t** voies[4] = {&TAcquisition::Voie1Normalisee, &TAcquisition::Voie2Normalisee,
                           &TAcquisition::Voie3Normalisee, &TAcquisition::Voie4Normalisee};
    for (int n = 0; n < 4; ++n)
        *voies[n] = buffers + n * TAcquisition::kNormalisedSamples;
    TLinkedTraces power(TLinkedTraces::kPower | TLinkedTraces::kPowerFunctions);
    TFonction& a = *power.function(4);
    TFonction& b = *power.function(5);
    const double amplitude[4] = {40000, 30000, 20000, 50000};
    constexpr uint32_t kEmpty = 0x80000000u;
    // Channel `lost` holds no sample at all (-1: every channel a sine).
    auto measure = [&](int lost) {
        for (int n = 0; n < 4; ++n) {
            if (n == lost)
                fill(n, kEmpty, 0);
            else
                fill(n, amplitude[n], 25.3);
            std::copy(traces_[n]->samples, traces_[n]->samples + 2500, *voies[n]);
        }
        pass();
    };
    auto product = [&](int x, int y) { return kMeterZero + amplitude[x] * amplitude[y] / 2 / (4 * 32760.0); };
    auto valid = [&](int record) { return (table_[record].flags & 3) == 3; };

    data.meterFunction = 9;
    a.SetFonctionString(const_cast<char*>("(ch1*ch2)/divv(4)"), false);
    b.SetFonctionString(const_cast<char*>("(ch3*ch4)/divv(4)"), false);
    ASSERT_EQ(a.VoiesSrc() | b.VoiesSrc(), 0xF);
    MeterCycleStart(data);
    measure(-1);
    ASSERT_TRUE(valid(8));
    ASSERT_TRUE(valid(9));
    EXPECT_NEAR(table_[8].mean, product(0, 1), 40);
    EXPECT_NEAR(table_[9].mean, product(2, 3), 40);
    for (int lost = 1; lost < 4; ++lost) {
        SCOPED_TRACE(lost);
        measure(lost);
        EXPECT_FALSE(valid(8));
        EXPECT_FALSE(valid(9));
    }

    data.meterFunction = 8;
    b.RAZ();
    ASSERT_EQ(a.VoiesSrc(), 0x3);
    MeterCycleStart(data);
    for (int lost : {-1, 2, 3}) {
        SCOPED_TRACE(lost);
        measure(lost);
        ASSERT_TRUE(valid(8));
        EXPECT_NEAR(table_[8].mean, product(0, 1), 40);
        EXPECT_FALSE(valid(9));
    }
    measure(1);
    EXPECT_FALSE(valid(8));
}

// The controller stores the range the auto-range asked for, and clears the channel's record, while
// the cycle still runs on the range left (its order stops the cycle later, on a loaded host a pass
// or more later). A 4.7 kohm load on range 3: that pass read on range 2's scale is 467 ohm, and
// judged against range 2 it asks for range 1. Neither happens; once the cycle starts again on
// range 2 its passes publish.
TEST_F(MeterPassTest, APassOnTheRangeLeftIsNeitherPublishedNorJudged)
{
    constexpr uint32_t kOnRange3 = 639837, kOnRange2 = 501341;  // the load's codes on each range
    data.meterFunction = 1;
    data.ohmRange = 3;
    ctrl_.shownChannels = 0x1;
    MeterCycleStart(data);
    fill(0, kOnRange3, 0);
    for (int held = 0; held < 2; ++held) {
        pass();
        MeterRangeStep(&data, &ctrl_);
    }
    pass();
    MeterRangeStep(&data, &ctrl_);
    auto posted = requests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, param::ohmRange);
    EXPECT_EQ(posted[0].intValue, 2);

    data.ohmRange = 2;
    std::memset(&table_[0], 0, sizeof table_[0]);
    for (int late = 0; late < 2; ++late) {
        pass();
        EXPECT_EQ(table_[0].flags, 0) << "published " << (table_[0].mean - kMeterZero) * coeffOhm[2] << " ohm";
        MeterRangeStep(&data, &ctrl_);
        posted = requests();
        EXPECT_TRUE(posted.empty()) << "kind " << posted[0].kind << " value " << posted[0].intValue;
    }

    MeterCycleStart(data);
    fill(0, kOnRange2, 0);
    pass();
    EXPECT_EQ(table_[0].flags, 0x2003);
    EXPECT_NEAR((table_[0].mean - kMeterZero) * coeffOhm[2], 4700.0, 0.005 * 4700.0);
}

// The controller stores a new function, coupling or mode, and clears the records, before its order
// stops the cycle: the passes until then measure as set up before, and read with the new
// setting's quantity they are values the input never had (the 4.7 kohm load on range 3 read as
// continuity is 47 ohm, the first minimum and maximum the continuity box would show). None of
// them is published or judged; the cycle started again under the new setting publishes.
TEST_F(MeterPassTest, APassUnderTheSettingLeftIsNeitherPublishedNorJudged)
{
    constexpr uint32_t kOnRange3 = 639837;  // a 4.7 kohm load on resistance range 3
    constexpr uint32_t kVolts = 550000;     // a DC level below the centre
    struct Row {
        const char* what;
        int16_t function;
        uint32_t code;
        void (*change)();
    };
    const Row rows[] = {
        {"resistance to continuity", 1, kOnRange3, [] { data.meterFunction = 2; }},
        {"continuity to resistance", 2, kOnRange3, [] { data.meterFunction = 1; }},
        {"resistance to capacitance", 1, kOnRange3, [] { data.meterFunction = 3; }},
        {"voltage to resistance", 0, kVolts, [] { data.meterFunction = 1; }},
        {"diode to voltage", 4, kVolts, [] { data.meterFunction = 0; }},
        {"voltage to a power function", 0, kVolts, [] { data.meterFunction = 8; }},
        {"voltage to the monitor", 0, kVolts, [] { data.meterFunction = 16; }},
        {"channel 1 DC to AC", 0, kVolts, [] { data.meterCouplingCh1 = 0; }},
        {"channel 3 AC to AC+DC", 0, kVolts, [] { data.meterCouplingCh3 = 2; }},
        {"meter to recorder", 0, kVolts, [] { data.instrumentMode = mode::recorder; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        data.instrumentMode = mode::meter;
        data.meterFunction = row.function;
        data.ohmRange = 3;
        data.meterCouplingCh1 = 1;
        data.meterCouplingCh3 = 0;
        ctrl_.shownChannels = 0x5;
        MeterCycleStart(data);
        fill(0, row.code, 0);
        fill(2, kVolts, 0);
        pass();
        ASSERT_NE(table_[0].flags, 0);
        requests();

        row.change();
        std::memset(table_, 0, sizeof table_);
        for (int late = 0; late < 3; ++late) {
            pass();
            EXPECT_EQ(table_[0].flags, 0) << "pass " << late;
            EXPECT_EQ(table_[2].flags, 0) << "pass " << late;
            table_[0].overrange = 1;  // not judged either
            MeterRangeStep(&data, &ctrl_);
            const auto posted = requests();
            EXPECT_TRUE(posted.empty()) << "kind " << posted[0].kind << " code " << posted[0].code;
            table_[0].overrange = 0;
        }

        MeterCycleStart(data);
        pass();
        EXPECT_NE(table_[2].flags, 0);
    }
}

// Two passes held at the start, one after a range request; a change of mode or function starts
// the counters again, the same one keeps them.
TEST_F(MeterPassTest, HoldPassesAndCycleStart)
{
    data.meterFunction = 0;
    data.meterRangeCh2 = 0;
    ctrl_.shownChannels = 0x2;
    MeterCycleStart(data);
    fill(1, 550000, 0);
    pass();
    table_[1].overrange = 1;  // as an overload publishes it
    for (int holding : {2, 1}) {
        EXPECT_EQ(meterCycleState().holdPasses, holding);
        MeterRangeStep(&data, &ctrl_);
        EXPECT_EQ(table_[1].flags, 0);
        EXPECT_EQ(table_[1].overrange, 0);
        EXPECT_TRUE(requests().empty());
        table_[1].overrange = 1;
    }
    MeterRangeStep(&data, &ctrl_);
    auto posted = requests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, param::meterRangeCh2);
    EXPECT_EQ(meterCycleState().holdPasses, 1);
    MeterRangeStep(&data, &ctrl_);
    EXPECT_TRUE(requests().empty()) << "the pass after a request only marks its records";
    table_[1] = extremes(500000, 550000);
    MeterRangeStep(&data, &ctrl_);
    posted = requests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].kind, REQ_CHANNEL_STATE);
    EXPECT_EQ(posted[0].intValue, 0x2);

    MeterCycleStart(data);
    EXPECT_EQ(meterCycleState().holdPasses, 0);
    data.meterFunction = 4;
    MeterCycleStart(data);
    EXPECT_EQ(meterCycleState().holdPasses, 2);
    EXPECT_EQ(meterCycleState().passesLeft, 2);
    data.instrumentMode = 130;
    MeterRangeStep(&data, &ctrl_);
    MeterCycleStart(data);
    EXPECT_EQ(meterCycleState().holdPasses, 2);
}

} // namespace
