// Bus measurements (reading, scaling, values, verdicts, texts) and the bus (global values,
// steps, quality figure).
#include "acquisition/TAcquisition.h"
#include "acquisition/TFonction.h"
#include "acquisition/fft.h"
#include "busanalysis/bus.h"
#include "busanalysis/busmeasfactory.h"
#include "core/gest_db.h"
#include "core/scale.h"
#include "tests/busanalysis/busxml.h"
#include "tests/support/linkedtraces.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kZero = 524256;  // level code of position 0

class BusMeasurementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The global setup is saved here and put back in TearDown, so a test may change data
        // (trace format, channel flags) without reaching the next one; each test then starts from
        // init_par.
        savedData = data;
        data = init_par;
        linked = std::make_unique<TLinkedTraces>(TLinkedTraces::kLive);
        // All four traces get time base 7, sensitivity 5 and probe coefficient 1, so the expected
        // scales below are computed from these same traces rather than written as fixed numbers.
        for (int i = 0; i < 4; ++i) {
            traces[i] = linked->trace(i);
            traces[i]->timeBase = 7;
            traces[i]->sensitivity = 5;
            traces[i]->probeCoeff = 1;
        }
        TSetupLinks& l = setupLinks();
        char empty[1] = {0};
        // The math functions for the second and third channels are built with an empty name and
        // linked into the setup; the scale test makes channel 1 read through function2 by setting
        // its defined flag.
        function2 = std::make_unique<TFonction>(2, empty);
        function3 = std::make_unique<TFonction>(3, empty);
        l.mathFunctionCh2 = function2.get();
        l.mathFunctionCh3 = function3.get();
        // A fresh factory for each test, so the channel, thresholds and histograms one test sets
        // do not carry over to another.
        factory = std::make_unique<TBusMeasFactory>();
    }
    void TearDown() override
    {
        linked.reset();  // the functions' links go with the traces'
        data = savedData;
    }

    // Holds the live linked traces; traces[] below are pointers taken from it in SetUp and are not
    // used after it is reset.
    std::unique_ptr<TLinkedTraces> linked;
    TAcquisition* traces[4] = {};
    std::unique_ptr<TFonction> function2, function3;
    std::unique_ptr<TBusMeasFactory> factory;
    database savedData;
};

TEST_F(BusMeasurementTest, ReadsMeasureElementsAndTurnsTheWarningIntoABand)
{
    // FLT_MAX marks an absent limit or band. The band is the warning percentage of the span
    // between the limits: 10 % of 3.0 - 1.2 gives 0.18. With only a maximum it is 10 % of that
    // maximum, 3.12e-08. With only a minimum, or none readable, it is 0. Limits of ±3e38 span more
    // than a float holds, so the band stays FLT_MAX.
    struct Case {
        const char* children;
        int result;
        int16_t id;
        float max, min, warning;
    } cases[] = {
        {"<NameMesure a=\"Vdiff Dom\" unit=\"V\"/>\n<IdMesure a=\"$1040\"/>\n<LimiteMax a=\"3.0\"/>\n"
         "<LimiteMin a=\"1.2\"/>\n<Warning a=\"10\"/>\n<NbMesuresMax a=\"10\"/>",
         0, 0x1040, 3.0f, 1.2f, 0.18f},
        {"<IdMesure a=\"16\"/>\n<LimiteMax a=\"3.12e-07\"/>\n<LimiteMin a=\"---\"/>\n<Warning a=\"10\"/>", 0, 0x10,
         3.12e-07f, FLT_MAX, 3.12e-08f},
        {"<IdMesure a=\"4256\"/>\n<LimiteMin a=\"0.5\"/>\n<Warning a=\"10\"/>", 0, 0x10A0, FLT_MAX, 0.5f, 0},
        {"<IdMesure a=\"$10A0\"/>\n<LimiteMax a=\"nan\"/>\n<LimiteMin a=\"inf\"/>\n<Warning a=\"10\"/>", 0, 0x10A0,
         FLT_MAX, FLT_MAX, 0},
        // An absent warning is no band, whatever the limits.
        {"<IdMesure a=\"1\"/>\n<LimiteMax a=\"3\"/>\n<LimiteMin a=\"1\"/>\n<Warning a=\"---\"/>", 0, 1, 3, 1, FLT_MAX},
        {"<IdMesure a=\"1\"/>\n<LimiteMax a=\"3e38\"/>\n<LimiteMin a=\"-3e38\"/>\n<Warning a=\"90\"/>", 0, 1, 3e38f,
         -3e38f, FLT_MAX},
        // A value that does not read ends the element; the ones before it stay.
        {"<IdMesure a=\"5\"/>\n<LimiteMax a=\"2\"/>\n<Warning a=\"50\"/>\n<NbMesuresMax a=\"x\"/>\n<LimiteMin a=\"1\"/>",
         -1, 5, 2, FLT_MAX, 1},
        {"<IdMesure a=\"$\"/>\n<LimiteMax a=\"2\"/>", -1, 0, FLT_MAX, FLT_MAX, FLT_MAX},
        {"<LimiteMax a=\"2\"/>\n<TempoCoupAC a=\"abc\"/>", -1, 0, 2, FLT_MAX, FLT_MAX},
    };
    // A $ prefix reads the identifier as hex, and no prefix reads it as decimal: $1040 gives
    // 0x1040, 4256 gives 0x10A0 and 16 gives 0x10. 'nan', 'inf' and '---' leave a limit absent. In
    // the seventh case NbMesuresMax fails before LimiteMin is read, so the minimum stays absent
    // and the band is 50 % of the maximum 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        // The children are wrapped in a MESURE element so they sit one level below the element
        // passed to setParamsFromXml.
        auto element = xmlElement(std::string("<MESURE>\n") + c.children + "\n</MESURE>");
        ASSERT_TRUE(element->valid);
        TBusMeasurement m;
        EXPECT_EQ(m.setParamsFromXml(element.get()), c.result);
        EXPECT_EQ(m.idmesure, c.id);
        EXPECT_FLOAT_EQ(m.limitemax, c.max);
        EXPECT_FLOAT_EQ(m.limitemin, c.min);
        EXPECT_FLOAT_EQ(m.warning, c.warning);
    }
    // The other fields, read from one element without limits: the name as text, InfluenceMes and
    // TempoCoupAC as floats, Variable2 as a signed integer.
    auto named = xmlElement("<MESURE>\n<NameMesure a=\"Time Rise\"/>\n<InfluenceMes a=\"3\"/>\n"
                            "<TempoCoupAC a=\"250\"/>\n<Variable2 a=\"-7\"/>\n</MESURE>");
    TBusMeasurement m;
    ASSERT_EQ(m.setParamsFromXml(named.get()), 0);
    EXPECT_EQ(m.name, "Time Rise");
    EXPECT_EQ(m.influencemes, 3.0f);
    EXPECT_EQ(m.tempocoupac, 250.0f);
    EXPECT_EQ(m.variable2, -7);
}

TEST_F(BusMeasurementTest, ChoosesTraceScaleAndLevelByChannel)
{
    traces[0]->position = -33;  // the worked example
    traces[0]->sensitivity = 5;
    traces[1]->sensitivity = 6;
    traces[3]->position = 100;
    traces[3]->fftPosition = -100.0;
    // The expected scales come from the same scale function, so the cases test which trace is
    // chosen, not the scale arithmetic; sensitivities 5 and 6 make the two traces' scales differ.
    const double s5 = GetVerticalScale(traces[0], SCALE_SCOPE, -1);
    const double s6 = GetVerticalScale(traces[1], SCALE_SCOPE, -1);
    // Channels 0 to 3 take their own trace's level and scale. Channel 1 with function2 defined
    // reads trace 0's level at twice its scale. Channel 4 has no trace and returns -1 with level 0
    // and scale 1. Trace 1 keeps its untouched position, so its level is kZero.
    struct Case {
        int16_t channel;
        bool math2;
        int result;
        int32_t level;
        double scale;
    } cases[] = {
        {0, false, 0, 515607, s5},
        {1, false, 0, int32_t(kZero), s6},
        {1, true, 0, 515607, 2 * s5},
        {3, false, 0, 393216 + 157248, s5},
        {4, false, -1, 0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        // Set for each case, so the math function only applies where math2 is true.
        function2->defined = c.math2;
        factory->channel = c.channel;
        TBusMeasurement m;
        m.idmesure = 0x1040;
        // The identifier is set before the factory is attached, since the scale and unit chosen
        // depend on it, as the next test shows.
        EXPECT_EQ(m.setBusMeasFactory(factory.get()), c.result);
        EXPECT_EQ(m.levelCode, c.level);
        EXPECT_DOUBLE_EQ(m.scale, c.scale);
    }
    // The FFT position in FFT display; the centre code without a trace.
    data.traceFormat = 1;
    factory->channel = 3;
    // In FFT display, 0x4810 takes its level from the trace's fftPosition (-100) instead of its
    // position (100), so the code differs from the channel-3 case above.
    TBusMeasurement fft;
    fft.idmesure = 0x4810;
    fft.setBusMeasFactory(factory.get());
    EXPECT_EQ(fft.levelCode, 393216 + 104832);
    data.traceFormat = 0;
    // With no trace linked for the fourth channel, the level falls back to 0x7FFE0, which equals
    // kZero.
    setupLinks().acqCh4 = nullptr;
    fft.setBusMeasFactory(factory.get());
    EXPECT_EQ(fft.levelCode, 0x7FFE0);
}

TEST_F(BusMeasurementTest, ScaleOffsetAndUnitByIdentifier)
{
    traces[0]->offset = 1000;
    factory->channel = 0;
    // The expected values use trace 0's own vertical scale and offset and the horizontal scale of
    // time base 7, the time base SetUp gave every trace.
    const double v = GetVerticalScale(traces[0], SCALE_SCOPE, -1);
    const double off = GetVerticalOffset(traces[0], SCALE_SCOPE);
    const double t = GetHorizontalScale(7);
    ASSERT_NE(off, 0);
    // Time identifiers take the horizontal scale in seconds and level identifiers the vertical
    // scale in volts. Ratio identifiers take a percent scale of 0.1 or 1. 0x4840 divides volts by
    // seconds, and 0x4810 doubles both scale and offset. Among these cases, only 0x1040, 0x4850
    // and 0x4810 carry a nonzero offset.
    struct Case {
        int id;
        double scale, offset;
        const char* unit;
    } cases[] = {
        {0x10, t, 0, "s"},          {0x4103, t, 0, "s"},      {0x4021, t, 0, "s"},   {0x1020, v, 0, "V"},
        {0x4881, v, 0, "V"},        {0x1090, 0.1, 0, "%"},    {0x4101, 0.1, 0, "%"}, {0x4040, 1, 0, "%"},
        {0x4084, 1, 0, "%"},        {0x4810, 2 * v, 2 * off, "V"}, {0x4840, v / t, 0, "V/s"},
        {0x1040, v, off, "V"},      {0x4850, v, off, "V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TBusMeasurement m;
        m.idmesure = static_cast<int16_t>(c.id);
        m.setBusMeasFactory(factory.get());
        // The tolerance is relative, so a zero expected offset must come out exactly zero.
        EXPECT_NEAR(m.scale, c.scale, std::fabs(c.scale) * 1e-6);
        EXPECT_NEAR(m.offset, c.offset, std::fabs(c.offset) * 1e-6);
        EXPECT_EQ(m.unit, c.unit);
    }
}

TEST_F(BusMeasurementTest, ValueOfEachIdentifier)
{
    // kLevels marks every level of the record valid; cases clear one bit of it to show which level
    // an identifier needs.
    constexpr int32_t kLevels = 0xF;
    // Every code is kZero plus an offset, so the values come out as those offsets: maximum 1200,
    // minimum -300, top 1000, base -200, middle 400, mean 77.9. The edge fields are sample
    // indices.
    auto record = [](int32_t flags) {
        TBusAutoMeas r{};
        r.flags = flags;
        r.maxCode = kZero + 1200;
        r.minCode = kZero - 300;
        r.topLevel = kZero + 1000;
        r.baseLevel = kZero - 200;
        r.midLevel = kZero + 400;
        r.mean = kZero + 77.9;
        r.rise10 = 100, r.rise90 = 160;
        r.rise55 = 130, r.rise95 = 170;
        r.fall90 = 300, r.fall10 = 390;
        r.fall45 = 340, r.fall5 = 395;
        r.afterFallLevel = kZero - 150;
        return r;
    };
    // Values traced from the record: 0x1020 is 1200 - (-300) = 1500, and 0x1050 is 1000 - (-200) =
    // 1200. 0x1080 needs flag 0x2000 besides both extremes and truncates 77.9 to 77. 0x1090 is
    // (1200 - 1000) * 1000 / 1200, which the code must truncate to 166. 0x4808 is (1200 - 300) / 2
    // = 450.
    struct Case {
        int id;
        int32_t flags;
        bool value;
        double v;
    } cases[] = {
        {0x1000, MEAS_MIN_VALID, true, -300},
        {0x1000, 0, false, 0},
        {0x1010, MEAS_MAX_VALID, true, 1200},
        {0x1020, MEAS_MAX_VALID | MEAS_MIN_VALID, true, 1500},
        {0x1020, MEAS_MAX_VALID, false, 0},
        {0x1030, MEAS_BASE_VALID, true, -200},
        {0x1040, MEAS_TOP_VALID, true, 1000},
        {0x1050, MEAS_TOP_VALID | MEAS_BASE_VALID, true, 1200},
        {0x1080, MEAS_MAX_VALID | MEAS_MIN_VALID | 0x2000, true, 77},
        {0x1080, MEAS_MAX_VALID | MEAS_MIN_VALID, false, 0},
        {0x1090, kLevels, true, 200 * 1000 / 1200},
        {0x10A0, kLevels, true, 100 * 1000 / 1200},
        {0x10A0, MEAS_TOP_VALID | MEAS_BASE_VALID, false, 0},
        {0x4002, kLevels, true, 40},
        {0x4004, kLevels, true, 55},
        {0x4040, kLevels, true, 200 * 100 / 1500},
        {0x4100, MEAS_MAX_VALID | MEAS_TOP_VALID, true, 200 * 1000 / 1000},
        {0x4101, MEAS_MIN_VALID | MEAS_BASE_VALID, true, 100 * 1000 / 200},
        {0x4102, MEAS_RISE | MEAS_FALL, true, 60 - 90},
        {0x4102, MEAS_RISE, false, 0},
        {0x4103, MEAS_RISE | MEAS_FALL, true, 100 - 390},
        {0x4808, MEAS_MAX_VALID | MEAS_MIN_VALID, true, 450},
        {0x4850, MEAS_TOP_VALID | MEAS_BASE_VALID, true, 400},
        {0x4880, MEAS_TOP_VALID | MEAS_FALL, true, -1150},
        {0x4880, MEAS_TOP_VALID, false, 0},
        {0x4881, MEAS_MAX_VALID | MEAS_TOP_VALID, true, 200},
        {0x4882, MEAS_TOP_VALID | MEAS_BASE_VALID, true, -1200},
        {0x4820, MEAS_RISE, false, 0},  // the channel holds no data
        // Each identifier without the parts of the record it needs: no value, never a number.
        {0x10, MEAS_FALL, false, 0},
        {0x20, MEAS_RISE, false, 0},
        {0x1000, MEAS_MIN_VALID, false, 0},  // minimum at the bottom of the range (below)
        {0x1010, MEAS_MAX_VALID, false, 0},  // maximum at the top of the range (below)
        {0x1010, kLevels & ~MEAS_MAX_VALID, false, 0},
        {0x1030, kLevels & ~MEAS_BASE_VALID, false, 0},
        {0x1040, kLevels & ~MEAS_TOP_VALID, false, 0},
        {0x1050, MEAS_TOP_VALID, false, 0},
        {0x1090, kLevels & ~MEAS_MIN_VALID, false, 0},
        {0x4002, kLevels & ~MEAS_TOP_VALID, false, 0},
        {0x4004, kLevels & ~MEAS_BASE_VALID, false, 0},
        {0x4040, kLevels & ~MEAS_MAX_VALID, false, 0},
        {0x4100, MEAS_MAX_VALID, false, 0},
        {0x4101, MEAS_BASE_VALID, false, 0},
        {0x4103, MEAS_RISE, false, 0},
        {0x4808, MEAS_MIN_VALID, false, 0},
        {0x4840, MEAS_TOP_VALID | MEAS_BASE_VALID, false, 0},
        {0x4850, MEAS_BASE_VALID, false, 0},
        {0x4881, MEAS_TOP_VALID, false, 0},
        {0x4882, MEAS_BASE_VALID, false, 0},
        // The factory's figures: no edge in an empty trace, no band, empty histograms.
        {0x4008, -1, false, 0},
        {0x4010, -1, false, 0},
        {0x4810, -1, false, 0},
        {0x4020, -1, false, 0},
        {0x4080, -1, false, 0},
        {0x1234, -1, false, 0},
    };
    // More traced values: 0x4102 is (160 - 100) - (390 - 300) = -30 and 0x4103 is 100 - 390 =
    // -290. 0x4880 is the level after the fall less the top, -150 - 1000. 0x4882 is the base less
    // the top, -200 - 1000.
    factory->channel = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " flags " << c.flags);
        TBusMeasurement m;
        m.idmesure = static_cast<int16_t>(c.id);
        m.nbmesuresmax = 1;
        TBusAutoMeas r = record(c.flags);
        // In the two range cases, the extreme is moved to the code the table's comment names, so
        // the validity flag alone does not produce a value.
        if (!c.value && c.id == 0x1000)
            r.minCode = 0xA32F0;
        if (!c.value && c.id == 0x1010 && c.flags == MEAS_MAX_VALID)
            r.maxCode = 0x5CCD0;
        const int state = m.setBusMeasPixValues(factory.get(), &r);
        // State 4 means no value and leaves the count at zero. With nbmesuresmax 1, state 1 means
        // the one wanted value is in, so minimum, maximum and sum all equal it.
        if (!c.value) {
            EXPECT_EQ(state, 4);
            EXPECT_EQ(m.values, 0);
            continue;
        }
        EXPECT_EQ(state, 1);
        EXPECT_EQ(m.minimum, c.v);
        EXPECT_EQ(m.maximum, c.v);
        EXPECT_EQ(m.sum, c.v);
    }
    // The slope of a rising edge from the channel's samples once the channel holds data.
    data.channelFlags = 1;
    // channelFlags 1 lets 0x4820 read trace 0's samples. They rise by 10 codes per sample, so from
    // rise10 at 100 to rise90 at 160 the slope is 10.
    for (uint32_t i = 0; i < 200; ++i)
        traces[0]->samples[i] = kZero + 10 * i;
    TBusMeasurement slope;
    slope.idmesure = 0x4820;
    slope.nbmesuresmax = 1;
    TBusAutoMeas r = record(MEAS_RISE);
    ASSERT_EQ(slope.setBusMeasPixValues(factory.get(), &r), 1);
    EXPECT_EQ(slope.maximum, 10);
    // Equal indices: 80 % of the amplitude; reversed ones: no value.
    r.rise90 = r.rise10;
    // init clears the slot, so the identifier and count are set again before each call.
    slope.init(), slope.idmesure = 0x4820, slope.nbmesuresmax = 1;
    ASSERT_EQ(slope.setBusMeasPixValues(factory.get(), &r), 1);
    // 80 % of the top-to-base amplitude 1200 is 960.
    EXPECT_EQ(slope.maximum, 1200 * 80 / 100);
    r.rise90 = r.rise10 - 1;
    slope.init(), slope.idmesure = 0x4820, slope.nbmesuresmax = 1;
    EXPECT_EQ(slope.setBusMeasPixValues(factory.get(), &r), 4);
}

// Edge durations and the FFT band come from the factory's search over the channel's trace: the
// slot holds the ramps' lengths and the band's lowest code, each only where the trace has them.
TEST_F(BusMeasurementTest, EdgeDurationsAndFftBandFromTheChannelsTrace)
{
    TAcquisition& trace = *traces[0];
    factory->channel = 0;
    // The factory's thresholds for the edge search; the ramps below swing 150000 codes across this
    // 50000-code window.
    factory->triggerMin = 500000;
    factory->triggerMax = 550000;
    factory->timeBitTheo = 1000;
    // Rising ramps of 30 and 90 samples from 450000 to 600000 and back down in 60.
    auto ramp = [&](int32_t from, int32_t length, uint32_t a, uint32_t b) {
        for (int32_t i = 0; i < length; ++i)
            trace.samples[from + i] = a + static_cast<uint32_t>((double(b) - a) * i / length);
        // Each ramp holds its end level up to sample 100000, so the next ramp overwrites that tail
        // and starts from the previous ramp's level.
        for (int32_t i = from + length; i < 100000; ++i)
            trace.samples[i] = b;
    };
    // A one-sample ramp sets 450000 across the whole trace before the edges are drawn.
    ramp(0, 1, 450000, 450000);
    ramp(10000, 30, 450000, 600000);
    ramp(20000, 60, 600000, 450000);
    ramp(30000, 90, 450000, 600000);
    // createBinarySignal reads a copy of the setup with traceFormat 0, so data itself is not
    // changed.
    database setup = data;
    setup.traceFormat = 0;
    factory->createBinarySignal(&setup);

    // Each measurement starts from an empty record, because these identifiers take their values
    // from the factory's search, not from the record's fields.
    auto measure = [&](int id) {
        auto m = std::make_unique<TBusMeasurement>();
        m->idmesure = static_cast<int16_t>(id);
        m->nbmesuresmax = 1;
        TBusAutoMeas r{};
        EXPECT_EQ(m->setBusMeasPixValues(factory.get(), &r), 1) << std::hex << id;
        return m;
    };
    // Codes between the thresholds span a third of each ramp.
    auto rise = measure(0x4008);
    EXPECT_NEAR(rise->minimum, 30.0 / 3, 1.5);
    EXPECT_NEAR(rise->maximum, 90.0 / 3, 1.5);
    // With two rising edges, the sum holds their mean, truncated; here that is the floor of the
    // mean of the two extremes.
    EXPECT_EQ(rise->sum, std::floor((rise->minimum + rise->maximum) / 2));
    EXPECT_EQ(rise->unit, "s");
    auto fall = measure(0x4010);
    EXPECT_NEAR(fall->minimum, 60.0 / 3, 1.5);
    EXPECT_EQ(fall->maximum, fall->minimum);

    // A flat spectrum; the time record is never read. At this time base a sample of the
    // spectrum's scale is 1.25 Hz.
    trace.timeBase = 18;
    for (int i = 0; i < kFftPoints; ++i)
        trace.loggerRaw[i] = kZero + 40000;
    // Band limits in Hz: at 1.25 Hz per sample, they cover spectrum samples 800 to 4000.
    factory->limitLowFreq = 1000;
    factory->limitHighFreq = 5000;
    auto band = measure(0x4810);
    // The band's lowest code, its low six bits cleared, against the level of position 0.
    EXPECT_EQ(band->minimum, double((kZero + 40000) & ~0x3Fu) - kZero);
    EXPECT_EQ(band->unit, "V");
    // A high limit of 0 leaves no band, so 0x4810 returns state 4 with no value.
    factory->limitHighFreq = 0;
    TBusMeasurement none;
    none.idmesure = 0x4810;
    none.nbmesuresmax = 1;
    TBusAutoMeas r{};
    EXPECT_EQ(none.setBusMeasPixValues(factory.get(), &r), 4);
}

TEST_F(BusMeasurementTest, GathersOverAcquisitionsAndRemovesTheOwnRiseTime)
{
    TBusMeasurement m;
    m.idmesure = 0x1040;
    // Three values are gathered before a verdict. The first two calls return state 2, and the
    // third returns state 1 with minimum 1000, maximum 1300 and mean (1000 + 1100 + 1300) / 3.
    m.nbmesuresmax = 3;
    // The minimum limit is 900 codes expressed in volts, so all three tops pass and the result is
    // 1.
    m.limitemin = 900 * float(GetVerticalScale(traces[0], SCALE_SCOPE, -1));
    m.limitemax = 1e9f;
    TBusAutoMeas r{};
    r.flags = MEAS_TOP_VALID;
    const uint32_t tops[] = {kZero + 1000, kZero + 1100, kZero + 1300};
    int states[3];
    for (int i = 0; i < 3; ++i) {
        r.topLevel = tops[i];
        states[i] = m.setBusMeasPixValues(factory.get(), &r);
    }
    EXPECT_EQ(states[0], 2);
    EXPECT_EQ(states[1], 2);
    EXPECT_EQ(states[2], 1);
    EXPECT_EQ(m.minimum, 1000);
    EXPECT_EQ(m.maximum, 1300);
    EXPECT_DOUBLE_EQ(m.sum, 3400.0 / 3);
    EXPECT_EQ(m.result, 1);

    // Rise time: the instrument's own 1.1667 ns removed; edges shorter than it give one sample,
    // never NaN.
    struct Case {
        double scale;
        uint32_t n;
        double v;
    } cases[] = {{1e-9, 1, 1}, {1e-11, 100, 1}, {1e-11, 116, 1}, {1e-11, 117, 8}, {1e-11, 200, 162}, {1e-9, 3000, 2999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        TBusMeasurement rise;
        rise.idmesure = 0x10;
        rise.acquisitions = 1;  // scale kept as set here
        rise.scale = c.scale;
        TBusAutoMeas e{};
        e.flags = MEAS_RISE;
        e.rise10 = 1000;
        e.rise90 = 1000 + c.n;
        ASSERT_EQ(rise.setBusMeasPixValues(factory.get(), &e), 1);
        EXPECT_EQ(rise.maximum, c.v);
    }
}

// Bit time and jitter are figures of the factory's histograms, which gather every pulse of the
// step: after each acquisition the slot holds the latest figures, not an envelope of the earlier
// ones of fewer pulses. Here the first acquisition's levels differ more than all of them do.
TEST_F(BusMeasurementTest, BitTimeAndJitterAreTheFiguresOfTheStepsPulses)
{
    // Pulse lengths go into three factory histograms over two acquisitions, and both slots are
    // refreshed after each acquisition.
    factory->timeBitTheo = 100;
    struct Acquisition {
        std::vector<uint32_t> high, low, pairs;
    };
    // The first acquisition spreads from 90 to 110, wider than the second's 99 to 101.
    const Acquisition acquisitions[] = {{{90, 110}, {95}, {205}},
                                        {{100, 101, 99, 100}, {100, 100, 101, 99}, {200, 200, 199}}};
    TBusMeasurement bit, jitter;
    bit.idmesure = 0x4020;
    jitter.idmesure = 0x4082;
    TBusAutoMeas r{};
    for (const Acquisition& a : acquisitions) {
        for (uint32_t v : a.high)
            factory->highHistogram.addValue(v);
        for (uint32_t v : a.low)
            factory->lowHistogram.addValue(v);
        for (uint32_t v : a.pairs)
            factory->pairHistogram.addValue(v);
        for (TBusMeasurement* m : {&bit, &jitter})
            m->setBusMeasPixValues(factory.get(), &r);
    }
    // The expected figures are taken from the factory after both acquisitions, so the slots must
    // match the last call; a minimum or maximum kept from the first acquisition would not match.
    double mean = 0, lowest = 0, highest = 0;
    ASSERT_EQ(factory->computeTimeBit(&mean, &lowest, &highest, 3), 0);
    EXPECT_EQ(bit.minimum, lowest);
    EXPECT_EQ(bit.maximum, highest);
    EXPECT_DOUBLE_EQ(bit.sum, mean);
    // Jitter is one percentage, so minimum and maximum both equal it.
    double percent = 0;
    ASSERT_EQ(factory->jitter(0x4082, &percent), 0);
    EXPECT_EQ(jitter.maximum, percent);
    EXPECT_EQ(jitter.minimum, percent);
}

TEST_F(BusMeasurementTest, VerdictDistanceAndText)
{
    // Result 1 passes, 2 warns, 4 fails and 0 means no limits; distance is how far the value lies
    // past the nearer limit, and 0 inside. 3.1 is 0.1 above 3.0, within the 0.18 band, so it
    // warns. 3.3 is 0.3 above and fails. Without a band, 0.1 past already fails. With only a
    // maximum of 3.12e-07 the band is 3.12e-08, so 3.3e-07 warns at 1.8e-08.
    struct Case {
        float min, max, warning;
        double value;
        int result;
        float distance;
    } cases[] = {
        {1.2f, 3.0f, 0.18f, 3.1, 2, 0.1f},
        {1.2f, 3.0f, 0.18f, 3.3, 4, 0.3f},
        {1.2f, 3.0f, 0.18f, 2.0, 1, 0},
        {1.2f, 3.0f, FLT_MAX, 3.1, 4, 0.1f},
        {1.2f, 3.0f, 0.18f, 1.1, 2, -0.1f},
        {FLT_MAX, 3.12e-07f, 3.12e-08f, 3.3e-07, 2, 1.8e-08f},
        {FLT_MAX, 3.12e-07f, 3.12e-08f, -1e-9, 2, -1e-9f},
        {FLT_MAX, 3.12e-07f, 3.12e-08f, -1e-7, 4, -1e-7f},
        {0.5f, FLT_MAX, 0, 0.5, 1, 0},
        {0.5f, FLT_MAX, 0, 0.6, 4, 0.1f},
        {-0.5f, FLT_MAX, 0, -0.2, 1, -0.2f},
        {FLT_MAX, FLT_MAX, FLT_MAX, 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << " " << c.max << " " << c.value);
        TBusMeasurement m;
        m.limitemin = c.min;
        m.limitemax = c.max;
        m.warning = c.warning;
        m.minimum = m.maximum = c.value;
        EXPECT_EQ(m.integrityCompute(), c.result);
        // With minimum and maximum equal, the retained value, the one judged, is that value.
        EXPECT_FLOAT_EQ(m.retained, float(c.value));
        EXPECT_NEAR(m.distance, c.distance, 1e-6 * std::max(1.0f, std::fabs(c.distance)) + 1e-12);
    }
    // The value farther from the centre is retained; ties keep the low one.
    TBusMeasurement spread;
    spread.limitemin = 1, spread.limitemax = 3;
    spread.minimum = 0.5, spread.maximum = 3.2;
    spread.integrityCompute();
    EXPECT_FLOAT_EQ(spread.retained, 0.5f);
    spread.minimum = 1, spread.maximum = 3;
    spread.integrityCompute();
    EXPECT_FLOAT_EQ(spread.retained, 1.0f);

    // toString picks an SI prefix and prints four significant digits. Percentages get one decimal,
    // and FLT_MAX, the absent value, prints as ---.
    TBusMeasurement t;
    t.unit = "V";
    EXPECT_EQ(t.toString(FLT_MAX), "---");
    EXPECT_EQ(t.toString(3.5f), "3.500 V");
    EXPECT_EQ(t.toString(0.5f), "500.0 mV");
    t.unit = "s";
    EXPECT_EQ(t.toString(3.12e-07f), "312.0 ns");
    EXPECT_EQ(t.toString(2e-6f), "2.000 us");
    t.unit = "%";
    EXPECT_EQ(t.toString(12.34f), "12.3%");
    // scaledValue is value * scale + offset, so 3 * 2 + 1 = 7; FLT_MAX passes through unscaled.
    t.scale = 2, t.offset = 1;
    EXPECT_FLOAT_EQ(t.scaledValue(3), 7);
    EXPECT_EQ(t.scaledValue(FLT_MAX), FLT_MAX);
}

TEST_F(BusMeasurementTest, BusGlobalsStepsAndQuality)
{
    // The descriptor has four steps. MESURE0 has two readable measurements and sets channel 3.
    // MESURE1's second identifier does not read. MESURE2 holds only a DIAG. MESURE3 is missing.
    auto descriptor = xmlElement(
        "<FileBUs>\n<BUS>\n<TITLE a=\"CAN@HS@ISO\"/>\n<NbMesureMax a=\"3\"/>\n</BUS>\n"
        "<MESURE0>\n<MESURE>\n<IdMesure a=\"$1040\"/>\n</MESURE>\n<MESURE>\n<IdMesure a=\"$1030\"/>\n</MESURE>\n"
        "<SETUPMESURE>\n<IdVoie a=\"3\"/>\n</SETUPMESURE>\n</MESURE0>\n"
        "<MESURE1>\n<MESURE>\n<IdMesure a=\"$10\"/>\n</MESURE>\n<MESURE>\n<IdMesure a=\"bad\"/>\n</MESURE>\n</MESURE1>\n"
        "<MESURE2>\n<DIAG msg=\"msg1\"/>\n</MESURE2>\n</FileBUs>");
    ASSERT_TRUE(descriptor->valid);
    TBus bus;
    // The global read turns each '@' in the title into a space.
    ASSERT_EQ(bus.readGlobalParamsFromXml(descriptor.get()), 0);
    EXPECT_EQ(bus.title, "CAN HS ISO");
    EXPECT_EQ(bus.nbmesuremax, 3);

    QList<TBusMeasurement*> list;
    // Each call reads the group numbered by stepCount. It fills the list with the slots it used
    // and sets the factory channel from SETUPMESURE. lastSlot is the index of the last filled
    // slot.
    EXPECT_EQ(bus.addStep(descriptor.get(), factory.get(), list), 0);
    EXPECT_EQ(list.size(), 2);
    EXPECT_EQ(bus.lastSlot, 1);
    EXPECT_EQ(factory->channel, 3);
    EXPECT_EQ(bus.getLastMeas(), &bus.measurementSlots[1]);
    // A measurement that does not read releases the step's slots; the step still counts.
    list.clear();
    EXPECT_EQ(bus.addStep(descriptor.get(), factory.get(), list), -1);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(bus.lastSlot, 1);
    EXPECT_EQ(bus.stepCount, 2);
    EXPECT_EQ(bus.addStep(descriptor.get(), factory.get(), list), -4);  // no MESURE child
    EXPECT_EQ(bus.stepCount, 3);
    EXPECT_EQ(bus.addStep(descriptor.get(), factory.get(), list), -5);  // no such step
    EXPECT_EQ(bus.stepCount, 4);
    bus.lastSlot = 15;
    EXPECT_EQ(bus.addStep(descriptor.get(), factory.get(), list), -4);  // no free slot: not counted
    EXPECT_EQ(bus.stepCount, 4);

    // The XML reader may refuse a tag with no name; only when it parses must the global read fail
    // with -1.
    auto emptyTag = xmlElement("<FileBUs>\n<BUS>\n<TITLE a=\"x\"/>\n<>\n</BUS>\n</FileBUs>");
    if (emptyTag->valid) {
        EXPECT_EQ(bus.readGlobalParamsFromXml(emptyTag.get()), -1);
    }
    // initMeasurements empties the slots but keeps the bus's global values.
    bus.initMeasurements();
    EXPECT_EQ(bus.title, "CAN HS ISO");
    EXPECT_EQ(bus.getLastMeas(), nullptr);

    // Quality: weights 1 and 3 passing, a warning of weight 1: 80.
    auto verdicts = [&bus](std::initializer_list<std::pair<int, float>> slots) {
        bus.initMeasurements();
        for (const auto& s : slots) {
            TBusMeasurement& m = bus.measurementSlots[++bus.lastSlot];
            m.state = s.first == 4 && s.second < 0 ? 4 : 1;
            m.result = s.first;
            m.influencemes = std::fabs(s.second);
        }
        bus.stepCount = bus.nbmesuremax;
        int percent = -99;
        const int r = bus.computeBusIntegrity(&percent);
        return r == 0 ? percent : -1000 + r;
    };
    // Passing weights 1 + 3 out of 5 give 80, since a warning counts in the total but not as
    // passing. One failure brings the figure to 0. A slot without limits is left out, so a slot
    // without limits alone gives 0.
    EXPECT_EQ(verdicts({{1, 1}, {1, 3}, {2, 1}}), 80);
    EXPECT_EQ(verdicts({{1, 1}, {4, 1}, {1, 1}}), 0);
    EXPECT_EQ(verdicts({{1, 1}, {0, 1}}), 100);
    EXPECT_EQ(verdicts({{0, 1}}), 0);
    EXPECT_EQ(verdicts({{1, 1}, {4, -1}}), -1001);  // a slot without value
    // With fewer steps than nbmesuremax, the call returns 0 and leaves the output as it was.
    bus.stepCount = 1;
    int untouched = 42;
    EXPECT_EQ(bus.computeBusIntegrity(&untouched), 0);
    EXPECT_EQ(untouched, 42);
}

} // namespace
