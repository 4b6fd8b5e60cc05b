// Capacitance cycle parts on scripted samples and slopes: the ramp's slope, the range check and
// the stability filter.
#include "acquisition/TAcquisition.h"
#include "acquisition/capa.h"
#include "acquisition/measkernel.h"
#include "core/command.h"
#include "core/gest_db.h"
#include "core/requests.h"
#include "core/scale.h"
#include "tests/support/linkedtraces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<uint32_t> ramp(uint32_t top, int start, double perSample, int count = 2500)
{
    std::vector<uint32_t> v(count);
    for (int k = 0; k < count; ++k)
        v[k] = k <= start ? top : static_cast<uint32_t>(std::max(0.0, top - perSample * (k - start)));
    return v;
}

TEST(MeasCapaTest, RampsAndFailures)
{
    const struct {
        const char* what;
        std::vector<uint32_t> samples;
        double previous;
        int result;
        double slope;      // *slope afterwards
        double capaValue;
        bool valid;
    } rows[] = {
        {"linear ramp", ramp(640000, 3, 100), 5, 0, -100, -100, true},
        // Four samples within the screen (the lowest range's ramps): an even count, its centre
        // between two samples.
        {"short ramp", ramp(655000, 0, 31168), 5, 0, -31168, -31168, true},
        {"no ramp", std::vector<uint32_t>(2500, 300000), -42, -1, 0, -42, true},
        {"did not charge", std::vector<uint32_t>(2500, 640000), -42, -1, -kInf, -42, true},
        {"did not charge twice", std::vector<uint32_t>(2500, 640000), -kInf, -1, -kInf, -kInf, true},
        // A ramp through the start level still high as the record ends, or across the screen
        // in a few samples: the capacitor is beyond the range or below it, whatever the slope
        // before (kept, the range would never move).
        {"ramp ends high", ramp(640000, 3, 50), -42, -1, -kInf, -42, true},
        {"ramp ends high after did not charge", ramp(640000, 3, 50), -kInf, -1, -kInf, -kInf, true},
        {"ramp too steep", ramp(640000, 3, 100000), -42, -1, 0, -42, true},
        {"ramp under way before the record", ramp(458717, 0, 14550), -42, -1, 0, -42, true},
        // No ramp from the top of the screen: nothing to judge.
        {"level below the start throughout", std::vector<uint32_t>(2500, 500000), -42, -1, -42, 0, false},
    };
    for (const auto& r : rows) {
        mesures m{};
        m.maxCode = 77;
        double slope = r.previous;
        EXPECT_EQ(MeasCapa(r.samples.data(), &m, 2490, &slope), r.result) << r.what;
        if (std::isinf(r.slope))
            EXPECT_EQ(slope, r.slope) << r.what;
        else
            EXPECT_NEAR(slope, r.slope, 1e-4) << r.what;
        if (std::isinf(r.capaValue))
            EXPECT_EQ(m.capaValue, r.capaValue) << r.what;
        else
            EXPECT_NEAR(m.capaValue, r.capaValue, 1e-4) << r.what;
        EXPECT_EQ((m.flags & kCapaValidFlag) != 0, r.valid) << r.what;
        EXPECT_EQ(m.maxCode, 0u) << r.what << ": the record is cleared first";
    }
}

class CapaRangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memcpy(&data, &init_par, sizeof data);
        data.instrumentMode = 128;
        data.meterFunction = 3;
        data.meterAutoRangeCh1 = 1;
        RTAC_id = static_cast<pthread_t>(0x47A1);
        linked_ = std::make_unique<TLinkedTraces>(TLinkedTraces::kCh1);
        trace_ = linked_->trace(0);
        setRange(4);
        CapaResetState();
        requests();
    }
    void TearDown() override { linked_.reset(); }

    void setRange(int16_t range)
    {
        data.capaRange = range;
        trace_->SetMesureParametres();
    }
    // The slope that reads `fraction` of the range's full scale.
    float slopeFor(double fraction)
    {
        double span = 0;
        trace_->GetMMRange(&span, nullptr, nullptr);
        const double s = GetVerticalScale(trace_, SCALE_CAPACITANCE, data.capaRange);
        const double o = GetVerticalOffset(trace_, SCALE_CAPACITANCE);
        return static_cast<float>(-s / (fraction * span * 0.5 + 2e-10 - o));
    }
    // The capacitance ranges asked for since the last call.
    static std::vector<intptr_t> requests()
    {
        std::vector<intptr_t> out;
        pipe_dial r{};
        while (o_g_consMessageBox.peek(&r)) {
            o_g_consMessageBox.receive(&r, true, 1);
            EXPECT_EQ(r.kind, REQ_SET_PARAM);
            EXPECT_EQ(r.code, param::capaRange);
            out.push_back(r.intValue);
        }
        return out;
    }

    std::unique_ptr<TLinkedTraces> linked_;
    TAcquisition* trace_ = nullptr;
};

TEST_F(CapaRangeTest, AutorangeThresholds)
{
    const struct {
        const char* what;
        int16_t range;
        double fraction;   // of full scale; 0: slope 0; -1: no ramp
        uint16_t mode;
        uint8_t autoRange;
        int result;
        std::vector<intptr_t> asked;
    } rows[] = {
        {"middle", 4, 0.5, 128, 1, 0, {}},
        {"above 0.9 e", 4, 0.95, 128, 1, 0, {5}},
        {"below 0.09 e", 4, 0.05, 128, 1, 0, {3}},
        {"range 1 never goes to 0", 1, 0.05, 128, 1, 0, {}},
        {"slope 0 goes down", 3, 0, 128, 1, 0, {2}},
        {"slope 0 on range 1", 1, 0, 128, 1, 0, {}},
        {"no ramp goes up", 6, -1, 128, 1, -1, {7}},
        {"no ramp on range 7", 7, -1, 128, 1, -1, {}},
        {"range 7 within", 7, 1.0, 128, 1, 0, {}},
        {"range 7 overload", 7, 1.1, 128, 1, -1, {}},
        {"range 7 goes down", 7, 0.05, 128, 1, 0, {6}},
        {"mode 130", 4, 0.95, 130, 1, 0, {}},
        {"auto-range off", 4, 0.95, 128, 0, 0, {}},
    };
    for (const auto& r : rows) {
        setRange(r.range);
        data.instrumentMode = r.mode;
        data.meterAutoRangeCh1 = r.autoRange;
        const float slope = r.fraction == 0 ? 0.0f : r.fraction < 0 ? -std::numeric_limits<float>::infinity() : slopeFor(r.fraction);
        EXPECT_EQ(CapaAutorange(slope, &data), r.result) << r.what;
        EXPECT_EQ(requests(), r.asked) << r.what;
    }
}

// Scripted slopes through the filter, each a share of a slope in the middle of the range: shown
// (capaValue, the same share) or held (NaN). Two slopes in a row of one capacitor are shown;
// within the reading's scatter they are averaged, beyond it (a capacitor swapped within the
// range, here by a quarter or a tenth, well inside the range's tolerance) the average starts
// again with the new one: a value between the two capacitors is never shown.
TEST_F(CapaRangeTest, StabilityFilter)
{
    const struct {
        const char* what;
        int16_t range;
        std::vector<double> slopes;
        std::vector<double> shown;
    } rows[] = {
        {"scatter averages", 4, {1, 1.01, 0.99, 1.004}, {NAN, 1.01, 1.0, 1.00133}},
        {"a step starts again", 4, {1, 1, 0.75, 0.75, 0.75}, {NAN, 1, NAN, 0.75, 0.75}},
        {"a step within tolerance", 3, {1, 1, 1, 1.1, 1.1}, {NAN, 1, 1, NAN, 1.1}},
        {"a bent ramp between", 2, {1, 1, 0.9, 0.8, 0.8}, {NAN, 1, NAN, NAN, 0.8}},
        {"the lowest range averages", 0, {1, 1.01, 0.99}, {NAN, 1.01, 1.0}},
        {"the lowest range steps", 0, {1, 1, 0.5, 0.5}, {NAN, 1, NAN, 0.5}},
        {"the top range starts again", 7, {1, 1.01, 1.0}, {NAN, 1.01, 1.0}},
    };
    for (const auto& r : rows) {
        setRange(r.range);
        CapaResetState();
        const float mid = slopeFor(0.5);
        std::vector<double> shown;
        for (double share : r.slopes) {
            mesures m{};
            m.flags = kCapaValidFlag;
            shown.push_back(CapaFilterSlope(&m, mid * share, &data) ? m.capaValue / mid : NAN);
        }
        requests();
        ASSERT_EQ(shown.size(), r.shown.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            if (std::isnan(r.shown[i]))
                EXPECT_TRUE(std::isnan(shown[i])) << r.what << ", slope " << i << " shown as " << shown[i];
            else
                EXPECT_NEAR(shown[i], r.shown[i], 1e-3) << r.what << ", slope " << i;
        }
    }
    // Overrange: the valid bit goes, overrange 1.
    setRange(4);
    CapaResetState();
    mesures m{};
    m.flags = kCapaValidFlag;
    CapaFilterSlope(&m, -kInf, &data);
    m.flags = kCapaValidFlag;
    ASSERT_TRUE(CapaFilterSlope(&m, -kInf, &data));
    EXPECT_EQ(m.overrange, 1);
    EXPECT_EQ(m.flags & kCapaValidFlag, 0);
    // The first -infinity after 0 was a jump (held); only the second went through the range check.
    EXPECT_EQ(requests(), (std::vector<intptr_t>{5}));
}

// A pass without a ramp (0) is no slope of any capacitor: averaged in with the ramps before it,
// it showed a value between that capacitor and none as the range was left, and the ramps after
// it a half or a third of theirs. The first pass after each change is held as a jump.
TEST_F(CapaRangeTest, APassWithoutARampIsNotAveraged)
{
    setRange(3);
    const float ramp200n = slopeFor(0.4);
    const auto pass = [&](double slope) {
        mesures m{};
        m.flags = kCapaValidFlag;
        return CapaFilterSlope(&m, slope, &data) ? m.capaValue : NAN;
    };
    pass(ramp200n);
    EXPECT_NEAR(pass(ramp200n), ramp200n, 1e-3);
    requests();
    pass(0);
    EXPECT_EQ(pass(0), 0);
    EXPECT_EQ(requests(), std::vector<intptr_t>{2});
    // The ramps that follow on range 3 (the request not applied yet) read as themselves.
    pass(ramp200n);
    EXPECT_NEAR(pass(ramp200n), ramp200n, 1e-3);
    EXPECT_NEAR(pass(ramp200n), ramp200n, 1e-3);
}

// A record without a usable ramp leaves the last pass's slope in place. After a change of range
// that slope is of the range left: read on the new range's scale it is a value the input never
// had, a tenth of the capacitor from range 4 to 3, and asked for range 2. The first such pass is
// held as a jump from nothing; the second agreed with it.
TEST_F(CapaRangeTest, ARecordWithoutARampIsNotJudgedOnTheSlopeOfTheRangeLeft)
{
    setRange(4);
    const float onFour = slopeFor(0.05);
    for (int i = 0; i < 2; ++i) {
        mesures m{};
        m.flags = kCapaValidFlag;
        CapaFilterSlope(&m, onFour, &data);
    }
    requests();
    setRange(3);
    for (int i = 0; i < 2; ++i) {
        mesures none{};
        EXPECT_FALSE(CapaFilterSlope(&none, onFour, &data)) << i;
    }
    EXPECT_EQ(requests(), std::vector<intptr_t>{});
    // The ramps measured on range 3 are judged on it.
    const float onThree = slopeFor(0.95);
    for (int i = 0; i < 2; ++i) {
        mesures m{};
        m.flags = kCapaValidFlag;
        CapaFilterSlope(&m, onThree, &data);
    }
    const std::vector<intptr_t> asked = requests();
    EXPECT_FALSE(asked.empty());
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 4), static_cast<long>(asked.size()));
    // A new run of the cycle on the same range (the function left and taken again, another
    // capacitor meanwhile): the slope from before is no measurement of this run.
    CapaRunBegins();
    mesures none{};
    EXPECT_FALSE(CapaFilterSlope(&none, onThree, &data));
    EXPECT_EQ(requests(), std::vector<intptr_t>{});
    // A capacitor that did not charge says so on every range: carried to the next, it climbs on.
    for (int16_t range : {4, 5}) {
        setRange(range);
        for (int i = 0; i < 2; ++i) {
            mesures m{};
            m.flags = range == 4 ? kCapaValidFlag : 0;
            CapaFilterSlope(&m, -kInf, &data);
        }
    }
    EXPECT_EQ(requests(), (std::vector<intptr_t>{5, 6}));
}

} // namespace
