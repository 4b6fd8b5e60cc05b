// The harmonic analyser's requests of the web service: the tool bar, the normalised spectra and
// the readings of the selected order, against a linked result block and the traces' tables.
#include "tests/network/ws_handler_fixture.h"

#include "acquisition/TFonction.h"
#include "core/harmonic_results.h"
#include "core/scale.h"
#include "core/scopeprintf.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

// Formats a value through the service's own wsFormatReal into a 40-byte buffer, so expected text
// is built exactly as the replies build it; the default of -1 is handed on unchanged.
std::string real(double value, int decimals = -1)
{
    char text[40];
    wsFormatReal(value, text, sizeof text, decimals);
    return text;
}

// Expected texts swap the micro sign (U+03BC) for a plain 'u' before UTF-8 encoding, matching how
// the web replies spell units.
std::string webText(const QString& text)
{
    QString t = text;
    t.replace(QChar(0x03BC), QLatin1Char('u'));
    return t.toUtf8().toStdString();
}

// Five harmonic result records, linked to the setup, start out not computed; a test fills the ones
// it needs before asking for a reply.
class WsHarmonic : public WsHandlers {
protected:
    void SetUp() override
    {
        WsHandlers::SetUp();
        for (auto& r : records_)
            r = notComputed();
        // The member array stays alive for the whole test, so the linked pointer never outlives
        // the records it points to.
        setupLinks().harmonicResultsPtr = records_.data();
        data.harmPower = 0;
        data.harmOrder = 1;
        // Mask 15 sets bits 0 to 3, one for each of channels 1 to 4; both hardware and shown
        // traces start with all four.
        data.hwChannelMask = 15;
        data.channelFlags = 15;
        // Colours 1 to 4 make each channel's expected colour its index plus one, which the
        // spectrum test relies on.
        data.traceColorCh1 = 1;
        data.traceColorCh2 = 2;
        data.traceColorCh3 = 3;
        data.traceColorCh4 = 4;
    }

    // The memset zeroes every entry, so a record that was never measured yields all-zero
    // amplitudes and readings.
    static THarmonicResults notComputed()
    {
        THarmonicResults r;
        std::memset(&r, 0, sizeof r);
        r.status = HARMONIC_NOT_MEASURED;
        return r;
    }
    // 3.1 % distortion, RMS 230 codes; order n > 0: period 0.02 / n, ratio 1 / n, phase -n,
    // amplitude 230 / n.
    static THarmonicResults measured()
    {
        THarmonicResults r = notComputed();
        r.status = HARMONIC_MEASURED;
        r.distortion = 0.031f;
        r.rms = 230.0f;
        // Order 0 stays all zero, so its period of 0 goes down the dash path; for order 5 the loop
        // gives period 0.004, ratio 0.2, phase -5 and amplitude 46.
        r.entries[0] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int n = 1; n < kHarmonicOrders; ++n)
            r.entries[n] = {0.02f / float(n), 1.0f / float(n), -float(n), 230.0f / float(n)};
        return r;
    }

    TAcquisition* harmonicTrace(int i) { return i == 4 ? setupLinks().powerAcq : trace(i); }

    // Indexed by trace: 0 to 3 for the channels, 4 for the power trace.
    std::array<THarmonicResults, 5> records_;
};

TEST_F(WsHarmonic, ToolBarSetsOrReportsFundamentalAndPower)
{
    data.harmonicFreq = 1;
    data.harmPower = 0;
    // Status: a count of 2, then the fundamental (harmonicFreq 1), then the power choice
    // (harmPower 0).
    EXPECT_EQ(reply("/toolsHarmonic"), "2,1,0,");
    // p0=1 equals the stored fundamental, so the reply is the set reply "0," yet nothing is
    // posted.
    EXPECT_EQ(reply("/toolsHarmonic?p0=1"), "0,");
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(reply("/toolsHarmonic?p1=2&p0=3"), "0,");
    // The two sets come out p0 (code 202) before p1 (code 198), even though the request named p1
    // first.
    EXPECT_EQ(sets(), (std::vector<TWsSet>{{202, 0, 3}, {198, 0, 2}}));
    // A p0 that is no number counts as absent, so the status comes back instead of a set reply.
    EXPECT_EQ(reply("/toolsHarmonic?p0=x"), "2,1,0,");
}

TEST_F(WsHarmonic, SpectraOfTheTracesShown)
{
    char text[] = "ch1+ch4";
    // A defined function object; rows with mathOnTwo link it to channel 2, which removes that
    // channel's spectrum from the mask.
    TFonction function(67, text);
    ASSERT_TRUE(function.IsDefined());
    const struct {
        int16_t power;
        uint16_t hardware;
        uint16_t shown;
        bool mathOnTwo;
        bool noThree;
        bool noPower;
        uint32_t mask;
    } rows[] = {
        {0, 15, 15, false, false, false, 15},
        {1, 15, 15, false, false, false, 16},
        {2, 15, 15, false, false, false, 16},
        {1, 15, 15, false, false, true, 0},
        {0, 9, 15, false, false, false, 9},  // two-channel model
        {0, 15, 7, true, false, false, 5},
        {0, 15, 15, false, true, false, 11},
    };
    for (const auto& row : rows) {
        data.harmPower = row.power;
        data.hwChannelMask = row.hardware;
        data.channelFlags = row.shown;
        // The links are copied here and restored after the reply, so a row that unlinks channel 3
        // or the power trace cannot affect the next row.
        TSetupLinks saved = setupLinks();
        setupLinks().mathFunctionCh2 = row.mathOnTwo ? &function : nullptr;
        if (row.noThree)
            setupLinks().acqCh3 = nullptr;
        if (row.noPower)
            setupLinks().powerAcq = nullptr;
        TWsHarmonicTraces r;
        const std::string bytes = reply("/tracesHarmonic");
        // Restored before the asserts, so a failing row still leaves the fixture's links in place.
        setupLinks() = saved;
        ASSERT_TRUE(wsParseHarmonicTraces(bytes, &r)) << bytes.substr(0, 40);
        EXPECT_EQ(r.mask, row.mask);
        EXPECT_EQ(r.order, 1);
        for (const TWsHarmonicTrace& t : r.traces) {
            // Channels carry traceColorCh (index + 1); the power trace, index 4, carries colour 6
            // whatever the channel colours are.
            EXPECT_EQ(t.colour, t.index == 4 ? 6 : t.index + 1);
            // With every record not computed, each spectrum is 64 zeros whatever the trace tables
            // hold.
            EXPECT_EQ(t.amplitudes, std::vector<double>(64, 0.0));  // not computed
        }
    }
}

TEST_F(WsHarmonic, SpectraAreNormalisedToTheLargestAmplitude)
{
    data.channelFlags = 0x7;
    for (int k = 0; k < 64; ++k) {
        trace(0)->harmonicTable[k] = (k - 10) * 0.5;  // largest: 26.5 at order 63
        trace(1)->harmonicTable[k] = k == 3 ? -4.0 : 1.0;  // largest by magnitude is negative
        trace(2)->harmonicTable[k] = 0.0;
    }
    records_[0] = measured();
    records_[1] = measured();
    records_[1].status = HARMONIC_OVERRANGE;
    records_[2] = measured();
    const std::string bytes = reply("/tracesHarmonic");
    TWsHarmonicTraces r;
    ASSERT_TRUE(wsParseHarmonicTraces(bytes, &r));
    ASSERT_EQ(r.traces.size(), 3u);
    // Head: mask 7, order 1; then each block gives index and colour before its 64 values;
    // harmPower 0 sends no power block.
    std::string expected = "7,1,0,1,";
    for (int k = 0; k < 64; ++k)
        expected += real((k - 10) * 0.5 / 26.5) + ",";
    expected += "1,2,";
    for (int k = 0; k < 64; ++k)
        expected += (k == 3 ? "-1" : "0.25") + std::string(",");
    expected += "2,3,";
    for (int k = 0; k < 64; ++k)
        expected += "0,";  // all zero: no quotient
    EXPECT_EQ(bytes, expected);
    EXPECT_DOUBLE_EQ(r.traces[0].amplitudes[63], 1.0);
    EXPECT_NEAR(r.traces[0].amplitudes[0], -5.0 / 26.5, 1e-6);

    setupLinks().harmonicResultsPtr = nullptr;  // no result block: nothing computed
    ASSERT_TRUE(wsParseHarmonicTraces(reply("/tracesHarmonic"), &r));
    // The trace tables still hold the values written above, yet without a result block every
    // amplitude reads 0.
    EXPECT_EQ(r.traces[0].amplitudes, std::vector<double>(64, 0.0));
}

TEST_F(WsHarmonic, ReadingsOfTheOrderForEveryChannelAndThePowerTrace)
{
    data.harmPower = 1;
    data.harmOrder = 5;
    // Count 37 = order, power choice and five blocks of a colour plus six readings (2 + 5 x 7);
    // the power block is last, with colour 6.
    EXPECT_EQ(reply("/measuresHarmonic"),
              "37,5,1,1,----,----,----,----,----,----,2,----,----,----,----,----,----,3,----,----,----,----,----,"
              "----,4,----,----,----,----,----,----,6,----,----,----,----,----,----,");
    // Setting the order already stored posts nothing; order 7 posts code 39 with value 7.
    EXPECT_EQ(reply("/measuresHarmonic?p0=5"), "0,");
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(reply("/measuresHarmonic?p0=7"), "0,");
    EXPECT_EQ(sets(), (std::vector<TWsSet>{{39, 0, 7}}));

    for (auto& r : records_)
        r = measured();
    // Over-range makes all six readings "-OL-"; any other unmeasured status, here 7, gives six
    // "----".
    records_[1].status = HARMONIC_OVERRANGE;
    records_[2].status = 7;
    // A period of 0 at order 5 on trace 3 turns only its frequency reading into "-Hz".
    records_[3].entries[5].period = 0.0f;
    // Builds the six expected readings: RMS and amplitude scaled by the trace's vertical scale
    // with its unit, distortion in percent, ratio in percent to one decimal, phase in whole
    // degrees, and frequency as 1 / period.
    const auto channelBlock = [&](int i, int order) {
        TAcquisition* t = trace(i);
        const double v = GetVerticalScale(t, SCALE_SCOPE, -1);
        const std::string unit = webText(GetVerticalUnit(t, SCALE_SCOPE, false));
        const THarmonicResults& r = records_[size_t(i)];
        std::vector<std::string> f{webText(ScopePrintf(3, v * 230.0)) + unit, "3.1 %"};
        // Orders above 63 lie beyond the table, so only RMS and distortion are shown and the four
        // per-order readings are dashes.
        if (order > 63) {
            f.insert(f.end(), {"----", "----", "----", "----"});
            return f;
        }
        const THarmonicEntry& e = r.entries[order];
        f.push_back(real(double(e.ratio) * 100.0, 1) + " %");
        f.push_back(real(double(e.phase), 0) + " deg");
        // Order 0 (no period) and a period of 0 alike: a dash.
        f.push_back(e.period == 0.0f || !std::isfinite(e.period)
                        ? std::string("-Hz")
                        : webText(ScopePrintf(2, 1.0 / double(e.period))) + "Hz");
        f.push_back(webText(ScopePrintf(3, v * double(e.amplitude))) + unit);
        return f;
    };
    // Order 0 has no period, 5 and 63 lie inside the table, and 64 is the first order past it.
    for (int order : {0, 5, 63, 64}) {
        data.harmOrder = static_cast<int16_t>(order);
        TWsHarmonicMeasures m;
        ASSERT_TRUE(wsParseHarmonicMeasures(reply("/measuresHarmonic"), &m)) << order;
        EXPECT_EQ(m.order, order);
        EXPECT_EQ(m.power, 1);
        EXPECT_EQ(m.blocks[0].colour, 1);
        EXPECT_EQ(m.blocks[0].readings, channelBlock(0, order)) << order;
        EXPECT_EQ(m.blocks[1].readings, std::vector<std::string>(6, "-OL-"));
        EXPECT_EQ(m.blocks[2].readings, std::vector<std::string>(6, "----"));
        EXPECT_EQ(m.blocks[3].readings, channelBlock(3, order)) << order;
        EXPECT_EQ(m.blocks[4].colour, 6);
        // The power block shares ratio, phase and frequency with trace 0 because every record here
        // has the same entries; its RMS, distortion and amplitude read "+".
        std::vector<std::string> power = channelBlock(0, order);
        power[0] = power[1] = power[5] = "+";
        EXPECT_EQ(m.blocks[4].readings, power) << order;
    }
    // Readable values of order 5: the fifth harmonic of 50 Hz at a fifth of the fundamental.
    data.harmOrder = 5;
    TWsHarmonicMeasures m;
    ASSERT_TRUE(wsParseHarmonicMeasures(reply("/measuresHarmonic"), &m));
    EXPECT_EQ(m.blocks[0].readings[2], "20.0 %");
    EXPECT_EQ(m.blocks[0].readings[3], "-5 deg");
    EXPECT_NE(m.blocks[0].readings[4].find("250"), std::string::npos) << m.blocks[0].readings[4];
    EXPECT_EQ(m.blocks[3].readings[4], "-Hz");

    // A channel without its trace prints no readings; the others stay.
    setupLinks().acqCh1 = nullptr;
    ASSERT_TRUE(wsParseHarmonicMeasures(reply("/measuresHarmonic"), &m));
    EXPECT_EQ(m.blocks[0].colour, 1);
    EXPECT_EQ(m.blocks[0].readings, std::vector<std::string>(6, "----"));
    EXPECT_EQ(m.blocks[3].readings, channelBlock(3, 5));
}

} // namespace
