// MEASure queries in process, with the hold recorded instead of taken: identifiers and formats,
// the guards and their order, the measurement taken inside the hold, cursor and phase queries.
#include "acquisition/TAcquisition.h"
#include "acquisition/measkernel.h"
#include "scpi/measure.h"
#include "tests/scpi/handler_cases.h"
#include "tests/support/linkedtraces.h"
#include "ui/traces/automeaschannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

int g_suspends = 0;
int g_resumes = 0;
bool g_heldByTest = false;

class MeasureCommands : public ScpiHandlerTest {
protected:
    void SetUp() override
    {
        ScpiHandlerTest::SetUp();
        saved_ = measureHold();
        measureHold() = TMeasureHold{[] { ++g_suspends; g_heldByTest = true; },
                                     [] { ++g_resumes; g_heldByTest = false; }, nullptr};
        g_suspends = g_resumes = 0;
        linked_ = std::make_unique<TLinkedTraces>(TLinkedTraces::kLive);
        TSetupLinks& l = setupLinks();
        l.mathFunctionCh1 = l.mathFunctionCh2 = l.mathFunctionCh3 = l.mathFunctionCh4 = nullptr;
        l.measResultsPtr = records_;
        l.cursorTablePtr = cursors_;
        // Channel 1: a square wave of 1000 samples a period at 1 ms/div; channel 2: flat.
        trace(0)->timeBase = 18;
        trace(1)->timeBase = 18;
        for (int i = 0; i < 100000; ++i) {
            trace(0)->samples[i] = (i % 1000) < 500 ? 600000u : 500000u;
            trace(1)->samples[i] = 550000u;
        }
        reset();
    }

    void TearDown() override
    {
        measureHold() = saved_;
        linked_.reset();  // the links of before come back
        ScpiHandlerTest::TearDown();
    }

    // Scope mode at 1 ms/div, channels 1 and 2 shown, the records stale.
    void reset() override
    {
        data = init_par;
        data.instrumentMode = 16;
        data.userTimeBase = 18;
        data.timeBaseIndex = 18;
        data.channelFlags = 3;
        data.cursorState = 0;
        for (mesures& m : records_)
            m = mesures{};
        for (int32_t& w : cursors_)
            w = 0;
    }

    // Volts of a sample code for a trace at the screen's middle: 0 V sits four divisions of 32760
    // codes above the converter's zero code 0x60000.
    static double volts(uint32_t code, double voltsPerDiv = 1.0, double probe = 1.0)
    {
        return (static_cast<double>(code) - (0x60000 + 4 * 32760)) * voltsPerDiv * probe / 32760;
    }

    // What the lookup gives now, in the reply's format.
    static std::string lookedUp(unsigned short mask, unsigned short id, const char* format = "%3.3e\n\r")
    {
        float v = 0.0f;
        if (!AutoMeasChannel::getMeasurement(mask, id, nullptr, &v))
            return "-----\n\r";
        char text[48];
        std::snprintf(text, sizeof text, format, static_cast<double>(v));
        return text;
    }

    mesures records_[9];
    int32_t cursors_[7];
    TAcquisition* trace(int i) { return linked_->trace(i); }
    std::unique_ptr<TLinkedTraces> linked_;
    TMeasureHold saved_{};
};

TEST_F(MeasureCommands, EveryHeaderAsksItsIdentifierOfAFreshMeasurement)
{
    struct Case {
        const char* line;
        unsigned short id;
        const char* format;
    } cases[] = {
        {"MEAS:AC? INT1", 0x10C0, "%3.3e\n\r"},        {"MEAS:AC? INT1,CYC", 0x10C0, "%3.3e\n\r"},
        {"MEAS:AC? INT1,INT", 0x1070, "%3.3e\n\r"},    {"MEAS:AMPL? INT1", 0x1050, "%3.3e\n\r"},
        {"MEAS:FALL:OVER? INT1", 0x10A0, "%3.3e\n\r"}, {"MEAS:FALL:TIME? INT1", 0x20, "%3.3e\n\r"},
        {"MEAS:FTIME? INT1", 0x20, "%3.3e\n\r"},       {"MEAS:FREQ? INT1", 0x70, "%3.3e\n\r"},
        {"MEAS:HIGH? INT1", 0x1040, "%3.3e\n\r"},      {"MEAS:LOW? INT1", 0x1030, "%3.3e\n\r"},
        {"MEAS:MAX? INT1", 0x1010, "%3.3e\n\r"},       {"MEAS:MIN? INT1", 0x1000, "%3.3e\n\r"},
        {"MEAS:NWID? INT1", 0x40, "%3.3e\n\r"},        {"MEAS:PDUT? INT1", 0x50, "%3.3e\n\r"},
        {"MEAS:PER? INT1", 0x60, "%3.3e\n\r"},         {"MEAS:PTP? INT1", 0x1020, "%3.3e\n\r"},
        {"MEAS:PUL:COUN? INT1", 0x80, "%1.0f\n\r"},    {"MEAS:PWID? INT1", 0x30, "%3.3e\n\r"},
        {"MEAS:RISE:OVER? INT1", 0x1090, "%3.3e\n\r"}, {"MEAS:RISE:TIME? INT1", 0x10, "%3.3e\n\r"},
        {"MEAS:RTIME? INT1", 0x10, "%3.3e\n\r"},       {"MEAS:SUM? INT1", 0x10B0, "%3.3e\n\r"},
        {"MEAS:VOLT? INT1", 0x1080, "%3.3e\n\r"},      {"MEAS:VOLT:DC? INT1", 0x1080, "%3.3e\n\r"},
    };
    for (const Case& c : cases) {
        reset();
        const Outcome o = run(c.line);
        EXPECT_EQ(o.error, 0) << c.line;
        EXPECT_EQ(o.requests, "") << c.line;
        // The record was empty before: the query measured it.
        EXPECT_NE(records_[0].flags, 0) << c.line;
        EXPECT_EQ(o.reply, lookedUp(1, c.id, c.format)) << c.line;
    }
    EXPECT_EQ(g_suspends, static_cast<int>(sizeof cases / sizeof cases[0]));
    EXPECT_EQ(g_resumes, g_suspends);
    EXPECT_FALSE(g_heldByTest);

    reset();
    EXPECT_EQ(run("MEAS:FREQ? INT1").reply, "1.000e+04\n\r");  // 1000 samples of 0.1 us
    EXPECT_EQ(run("MEAS:PER? INT1").reply, "1.000e-04\n\r");
    EXPECT_EQ(run("MEAS:FREQ? INT2").reply, "-----\n\r");  // flat: no edge, no error
}

// The levels read in volts of the trace's own sensitivity and probe, against the square's codes
// (600000 high, 500000 low, each half of the time).
TEST_F(MeasureCommands, VoltagesAreTheSquaresLevelsAtTheTracesScale)
{
    struct Scale {
        int sensitivity;  // -1: as the default setup made the trace
        double voltsPerDiv;
        float probe;
    } scales[] = {{-1, 1.0, 1.0f}, {6, 0.2, 10.0f}};
    for (const Scale& k : scales) {
        if (k.sensitivity >= 0) {
            trace(0)->sensitivity = static_cast<uint16_t>(k.sensitivity);
            trace(0)->probeCoeff = k.probe;
        }
        const double high = volts(600000u, k.voltsPerDiv, k.probe);
        const double low = volts(500000u, k.voltsPerDiv, k.probe);
        const double rms = std::sqrt((high * high + low * low) / 2);
        const struct {
            const char* line;
            double truth;
        } cases[] = {
            {"MEAS:MAX? INT1", high},
            {"MEAS:HIGH? INT1", high},
            {"MEAS:MIN? INT1", low},
            {"MEAS:LOW? INT1", low},
            {"MEAS:PTP? INT1", high - low},
            {"MEAS:AMPL? INT1", high - low},
            {"MEAS:VOLT? INT1", (high + low) / 2},
            {"MEAS:AC? INT1,INT", rms},
            {"MEAS:AC? INT1,CYC", rms},
            // Volt-seconds of the measured window, samples 5000 to 95000 of 0.1 us.
            {"MEAS:SUM? INT1", (high + low) / 2 * 90000 * 1e-7},
        };
        for (const auto& c : cases) {
            reset();
            const Outcome o = run(c.line);
            ASSERT_EQ(o.error, 0) << c.line;
            // Four significant digits in the reply.
            EXPECT_NEAR(std::strtod(o.reply.c_str(), nullptr), c.truth, 6e-4 * std::fabs(c.truth))
                << c.line << " at " << static_cast<float>(k.voltsPerDiv) << " V/div, probe x" << k.probe << ": "
                << o.reply;
        }
    }
}

// The queries of one reading (one message) read one record, though the acquisition changes it
// between their holds, as at equivalent-time bases; the next reading measures afresh.
TEST_F(MeasureCommands, TheQueriesOfOneReadingReadOneRecord)
{
    // Each hold finds channel 1's square a tenth of its span higher.
    static TAcquisition* moving;
    static uint32_t high;
    moving = trace(0);
    high = 600000u;
    measureHold().suspend = [] {
        ++g_suspends;
        high += 10000u;
        for (int i = 0; i < 100000; ++i)
            moving->samples[i] = (i % 1000) < 500 ? high : 500000u;
    };
    const auto reading = [](const std::vector<std::string>& lines) {
        TScpiMemorySession session;
        for (const std::string& line : lines)
            session.send(line + "\n");
        TUnitReader reader;
        std::vector<double> values;
        for (size_t i = 0; i < lines.size(); ++i) {
            reader.sameReading = i > 0;
            EXPECT_EQ(reader.readUnit().handlerResult, 0) << lines[i];
            values.push_back(std::strtod(session.takeReplies().c_str(), nullptr));
        }
        return values;
    };
    const std::vector<double> first = reading({"MEAS:MAX? INT1", "MEAS:MIN? INT1", "MEAS:PTP? INT1", "MEAS:AC? INT1,INT"});
    ASSERT_EQ(first.size(), 4u);
    EXPECT_NEAR(first[0], volts(610000u), 1e-3);
    EXPECT_NEAR(first[1], volts(500000u), 1e-3);
    EXPECT_NEAR(first[2], first[0] - first[1], 1e-3 * first[2]);
    // The RMS of a square of half duty from its levels, to the reply's three decimals.
    EXPECT_NEAR(first[3], std::sqrt((first[0] * first[0] + first[1] * first[1]) / 2), 2e-3 * first[3]);
    EXPECT_EQ(g_suspends, 4);
    const std::vector<double> next = reading({"MEAS:MAX? INT1", "MEAS:PTP? INT1"});
    ASSERT_EQ(next.size(), 2u);
    // After the first reading's four holds, its own fifth.
    EXPECT_NEAR(next[0], volts(650000u), 1e-3);
    EXPECT_NEAR(next[1], next[0] - first[1], 1e-3 * next[1]);
}

TEST_F(MeasureCommands, GuardsComeInOrderAndNothingIsHeldWhenTheyRefuse)
{
    checkQueries({
        {[] { data.instrumentMode = 0x80; }, "MEAS2:FREQ? INT1", nullptr, kErrSuffixOutOfRange},
        {nullptr, "MEAS:FREQ2? INT1", nullptr, kErrSuffixOutOfRange},
        {[] { data.instrumentMode = 0x80; }, "MEAS:FREQ?", nullptr, kErrSettingsConflict},
        {[] { data.instrumentMode = 0x8000; }, "MEAS:FREQ? INT1", nullptr, kErrSettingsConflict},
        {[] { data.traceFormat = 1; }, "MEAS:FREQ? INT1", nullptr, kErrSettingsConflict},
        {nullptr, "MEAS:FREQ?", nullptr, kErrMissingParameter},
        {nullptr, "MEAS:FREQ? INT3", nullptr, kErrSettingsConflict},
        {[] { data.channelFlags = 0x100; }, "MEAS:FREQ? INT1", nullptr, kErrSettingsConflict},  // memory only
        {nullptr, "MEAS:CURS:DTIME?", nullptr, kErrSettingsConflict},
        {nullptr, "MEAS:MAN:PHAS?", nullptr, kErrSettingsConflict},
        {[] { data.cursorState = 1; }, "MEAS:CURS2:DVOLT?", nullptr, kErrSuffixOutOfRange},
    });
    EXPECT_EQ(g_suspends, 0);
    checkQueries({
        {[] { data.traceFormat = 2; }, "MEAS:FREQ? INT5", "-----", 0},
        {[] { data.channelFlags = 0; }, "MEAS:AMPL? INT5", "-----", 0},
    });
    EXPECT_EQ(g_suspends, 0);
}

// A hold stops the running shot: while a single shot is still to come the queries answer that
// there is no value and hold nothing, or a client asking faster than a shot takes would stop
// every one. A shot taken, or the bus analysis (whose run goes on), is held and measured.
TEST_F(MeasureCommands, ASingleShotStillToComeIsNotHeld)
{
    struct Case {
        uint16_t mode;
        int16_t runStop;
        bool held;
    } cases[] = {{16, 0, false}, {18, 0, false}, {16, 1, true}, {17, 0, true}};
    for (const Case& c : cases) {
        for (const char* line : {"MEAS:MAX? INT1", "MEAS:CURS:DVOLT?"}) {
            reset();
            data.instrumentMode = c.mode;
            data.trigMode = 2;
            data.acqRunStop = c.runStop;
            if (std::string(line).find("CURS") != std::string::npos) {
                data.cursorState = 3;
                cursors_[0] = 1000;
                cursors_[1] = 3000;
                cursors_[2] = 100;
                cursors_[3] = -200;
            }
            g_suspends = 0;
            const Outcome o = run(line);
            EXPECT_EQ(o.error, 0) << line << ", mode " << c.mode;
            EXPECT_EQ(g_suspends, c.held ? 1 : 0) << line << ", mode " << c.mode << ", run/stop " << c.runStop;
            EXPECT_EQ(o.reply == "-----\n\r", !c.held) << line << ", mode " << c.mode << ": " << o.reply;
        }
    }
    EXPECT_FALSE(g_heldByTest);
}

TEST_F(MeasureCommands, CursorQueriesUseTheReferenceChannelAndPhaseNeedsAPeriod)
{
    trace(1)->probeCoeff = 10.0f;  // channel 2's levels differ from channel 1's
    for (int16_t ref : {1, 2, 7}) {
        reset();
        data.cursorState = 3;
        data.measRefChannel = ref;
        cursors_[0] = 1000;
        cursors_[1] = 3000;
        cursors_[2] = 100;
        cursors_[3] = -200;
        const unsigned short mask = ref == 2 ? 2 : 1;
        EXPECT_EQ(run("MEAS:CURS:DTIME?").reply, lookedUp(mask, 0x850)) << ref;
        EXPECT_EQ(run("MEAS:CURS:DVOLT?").reply, lookedUp(mask, 0x1800)) << ref;
    }
    EXPECT_EQ(g_suspends, 6);
    EXPECT_EQ(g_resumes, 6);

    g_suspends = 0;
    checkQueries({
        {[this] { data.cursorState = 1; cursors_[0] = 0; cursors_[1] = 1000; cursors_[4] = 250; }, "MEAS:MAN:PHAS?",
         "90.0", 0},
        {[this] { data.cursorState = 1; cursors_[0] = 500; cursors_[1] = 100; cursors_[4] = 600; }, "MEAS:MAN:PHAS?",
         "-90.0", 0},
        {[this] { data.cursorState = 1; cursors_[0] = 400; cursors_[1] = 400; cursors_[4] = 600; }, "MEAS:MAN:PHAS?",
         "-----", 0},
        {[] { data.cursorState = 1; setupLinks().cursorTablePtr = nullptr; }, "MEAS:MAN:PHAS?", "-----", 0},
    });
    EXPECT_EQ(g_suspends, 0);  // the phase holds nothing
}

} // namespace
