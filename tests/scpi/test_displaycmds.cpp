// DISPlay handlers, executed in process against a prepared live setup and live traces: suffix
// rules, gates, bounds, keywords, conversions both ways and the reply texts.
#include "acquisition/TAcquisition.h"
#include "core/gest_db.h"
#include "core/scale.h"
#include "scpi/handler.h"
#include "scpi/memdat.h"
#include "tests/scpi/handler_cases.h"
#include "tests/support/linkedtraces.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

class DisplayCommands : public ScpiHandlerTest {
protected:
    void SetUp() override
    {
        ScpiHandlerTest::SetUp();
        // Channel 1: probe x10, an offset and a position, so that every term of the level
        // conversion counts. Channel 2: plain.
        linked_ = std::make_unique<TLinkedTraces>(TLinkedTraces::kCh1 | TLinkedTraces::kCh2);
        trace1_ = linked_->trace(0);
        trace1_->sensitivity = 8;
        trace1_->probeCoeff = 10.0f;
        trace1_->offset = 3276.0f;
        trace1_->position = 100;
        trace2_ = linked_->trace(1);
        trace2_->sensitivity = 5;
        trace2_->probeCoeff = 1.0f;
        // reset() runs last, after the traces are set up, so every test starts from the same
        // database fields that the loops below restore by calling reset() again.
        reset();
    }

    // The traces are released before the base TearDown, which is the reverse of the order SetUp
    // builds them in.
    void TearDown() override
    {
        linked_.reset();
        ScpiHandlerTest::TearDown();
    }

    // Scope mode, cursors shown, reference on channel 1, channels 1 and 3 shown.
    void reset() override
    {
        // Starting from init_par gives every field not listed here its initial value, so each call
        // wipes whatever the previous case or loop pass wrote into data.
        data = init_par;
        data.instrumentMode = 16;
        data.cursorState = 1;
        // measRefChannel holds one bit per channel. 1 is channel 1, and the query rows read 4 as
        // INT3 and 8 as INT4. A value with two bits set, such as 3, gets an empty reply.
        data.measRefChannel = 1;
        data.traceOnCh1 = 1;
        data.traceOnCh2 = 0;
        data.traceOnCh3 = 1;
        data.traceOnCh4 = 0;
    }

    // The value of a setting in a request text "1:code=value".
    static long long posted(const std::string& requests, int code)
    {
        // The key ends in '=', so code 12 cannot match inside "1:121=". The first occurrence wins,
        // and stoll stops at the space before the next request. For example, "1:36=4000 1:121=7"
        // with code 121 gives 7.
        const std::string key = "1:" + std::to_string(code) + "=";
        const size_t at = requests.find(key);
        // -1 marks a code that was not posted. A posted value of -1 would look the same.
        return at == std::string::npos ? -1 : std::stoll(requests.substr(at + key.size()));
    }

    // linked_ owns both traces, and trace1_ and trace2_ point into it. They stay valid only until
    // TearDown resets linked_.
    std::unique_ptr<TLinkedTraces> linked_;
    TAcquisition* trace1_ = nullptr;
    TAcquisition* trace2_ = nullptr;
};

// Formats one number into a 64-byte buffer; longer output is cut to 63 characters. It builds both
// command parameters and expected replies.
std::string text(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

TEST_F(DisplayCommands, BrightnessReferenceStateFormatModeAndSources)
{
    // Each row holds an optional setup lambda run after reset, the line, the expected error and
    // the expected request text. The brightness rows show that a fraction is scaled to 0..9 and
    // that values outside that range are clamped rather than refused.
    checkSets({
        {nullptr, "DISP:BRIG 0.5", 0, "1:103=5"},
        {nullptr, "DISP:BRIG 2", 0, "1:103=9"},
        {nullptr, "DISP:BRIG -1", 0, "1:103=0"},
        {nullptr, "DISP:BRIG 0.05", 0, "1:103=0"},
        {nullptr, "DISP:BRIG MAX", 0, "1:103=9"},
        {nullptr, "DISP2:BRIG 0.5", kErrSuffixOutOfRange, ""},
        // Reference: the channel must be shown; INT5 indexes nothing.
        {nullptr, "DISP:CURS:REF INT3", 0, "1:23=4"},
        {nullptr, "DISP:WIND:CURS:REF INT1", 0, "1:23=1"},
        {nullptr, "DISP:CURS:REF INT2", kErrSettingsConflict, ""},
        {nullptr, "DISP:CURS:REF INT5", kErrInvalidCharacterData, ""},
        {nullptr, "DISP:WIND2:CURS:REF INT1", kErrSuffixOutOfRange, ""},
        {nullptr, "DISP:CURS:STAT ON", 0, "1:93=1"},
        {nullptr, "DISP:CURS:STAT OFF", 0, "1:93=0"},
        {[] { data.cursorState = 3; }, "DISP:CURS:STAT OFF", kErrSettingsConflict, ""},
        {nullptr, "DISP:TRAC:FORM XY", 0, "1:73=2"},
        {nullptr, "DISP:TRAC:FORM A", 0, "1:73=0"},
        {nullptr, "DISP:TRAC:MODE NORM", 0, "1:2=1 1:38=16"},
        {[] { data.instrumentMode = 129; }, "DISP:TRAC:MODE ENV", 0, "1:2=2 1:38=16"},
        {nullptr, "DISP:TRAC:MODE ALL", 0, "1:2=4 1:38=16"},
        {nullptr, "DISP:TRAC:MODE ACC", 0, "1:2=5 1:38=16"},
        {nullptr, "DISP:TRAC:STAT4 ON", 0, "1:20=1"},
        {nullptr, "DISP:TRAC:STAT2 OFF", 0, "1:16=0"},
        {nullptr, "DISP:TRAC:STAT5 ON", kErrSuffixOutOfRange, ""},
        {nullptr, "DISP:TRAC:XY:XDEF INT4", 0, "1:59=3"},
        {nullptr, "DISP:TRAC:XY:YDEF INT2", 0, "1:60=1"},
        {nullptr, "DISP:TRAC:XY:XDEF INT5", kErrInvalidCharacterData, ""},
        {nullptr, "DISP:TRAC:XY:YDEF INT5", kErrInvalidCharacterData, ""},
        {nullptr, "DISP:TRAC:Y:SPAC LIN", 0, "1:98=0"},
        {nullptr, "DISP:TRAC:Y:SPAC LOG", 0, "1:98=1"},
    });
    // Each row holds an optional setup, the query, the expected reply and the expected error. The
    // reference is INT3 because reset() leaves channel 3 shown.
    checkQueries({
        {[] { data.measRefChannel = 4; }, "DISP:CURS:REF?", "INT3", 0},
        {[] { data.measRefChannel = 8; }, "DISP:CURS:REF?", "INT4", 0},
        // Not one channel: an empty line, never a silent wait.
        {[] { data.measRefChannel = 3; }, "DISP:CURS:REF?", "", 0},
        {[] { data.cursorState = 3; }, "DISP:CURS:STAT?", "1", 0},
        {[] { data.cursorState = 0; }, "DISP:CURS:STAT?", "0", 0},
        {[] { data.traceFormat = 1; }, "DISP:TRAC:FORM?", "A", 0},
        {[] { data.traceFormat = 2; }, "DISP:TRAC:FORM?", "XY", 0},
        {[] { data.traceMode = 0; }, "DISP:TRAC:MODE?", "DOT", 0},
        {[] { data.traceMode = 2; }, "DISP:TRAC:MODE?", "ENV", 0},
        {[] { data.traceMode = 3; }, "DISP:TRAC:MODE?", "", 0},
        {[] { data.traceMode = 5; }, "DISP:TRAC:MODE?", "ACC", 0},
        {nullptr, "DISP:TRAC:STAT3?", "1", 0},
        {nullptr, "DISP:TRAC:STAT2?", "0", 0},
        {[] { data.xySourceY = 2; }, "DISP:TRAC:XY:YDEF?", "INT3", 0},
        {[] { data.fftVerticalScale = 0; }, "DISP:TRAC:Y:SPAC?", "LIN", 0},
        {nullptr, "DISP:TRAC:Y:SPAC?", "LOG", 0},  // the default setup's dB scale
    });
}

TEST_F(DisplayCommands, CursorPositionsNeedShownCursors)
{
    // MAX must post the upper bound of the field itself, taken from max_par. The rows also show
    // that TIME with no suffix sets code 24, TIME2 sets 25, TIME3 sets 92 and VOLT2 sets 89.
    const std::string timeMax = "1:24=" + std::to_string(max_par.cursor1Time);
    const std::string levelMax = "1:89=" + std::to_string(max_par.cursor1Level);
    // Time cursors take suffixes 1 to 3 and voltage cursors 1 to 2. A suffix on POS is refused, as
    // are UP and DEF. MIN and MAX are accepted.
    checkSets({
        {[] { data.cursorState = 0; }, "DISP:CURS:TIME2:POS 0", kErrSettingsConflict, ""},
        {[] { data.cursorState = 2; }, "DISP:CURS:VOLT1:POS 0", kErrSettingsConflict, ""},
        {nullptr, "DISP:CURS:TIME4:POS 0", kErrSuffixOutOfRange, ""},
        {nullptr, "DISP:CURS:VOLT3:POS 0", kErrSuffixOutOfRange, ""},
        {nullptr, "DISP:CURS:TIME:POS2 0", kErrSuffixOutOfRange, ""},
        {nullptr, "DISP:CURS:TIME3:POS MIN", 0, "1:92=0"},
        {nullptr, "DISP:CURS:TIME:POS MAX", 0, timeMax.c_str()},
        {nullptr, "DISP:CURS:TIME:POS UP", kErrQuery, ""},
        {nullptr, "DISP:CURS:VOLT2:POS MAX", 0, levelMax.c_str()},
        {nullptr, "DISP:CURS:VOLT:POS DEF", kErrQuery, ""},
        {nullptr, "DISP:CURS:TIME:POS -1", kErrDataOutOfRange, ""},
        {nullptr, "DISP:CURS:TIME:POS 1E30", kErrDataOutOfRange, ""},
        {nullptr, "DISP:CURS:VOLT:POS 1E30", kErrDataOutOfRange, ""},
    });
    checkQueries({
        {[] { data.cursorState = 0; }, "DISP:CURS:TIME2:POS?", nullptr, kErrSettingsConflict},
        {[] { data.cursorState = 0; }, "DISP:CURS:TIME2:YPOS?", nullptr, kErrSettingsConflict},
        {[] { data.cursorState = 0; }, "DISP:CURS:VOLT2:POS?", nullptr, kErrSettingsConflict},
    });
}

TEST_F(DisplayCommands, TimeCursorRoundTripsAtSeveralTimeBases)
{
    // Four time bases times three positions, from zero to a large count. Each pass starts from
    // reset().
    for (int16_t base : {3, 15, 27, 33}) {
        for (int32_t position : {0, 1234, 77777}) {
            reset();
            data.timeBaseIndex = base;
            const double scale = GetHorizontalScaleT(static_cast<unsigned short>(base));
            // The 0.4 of a step keeps the nine-digit text clear of a step boundary, so truncation
            // and rounding to nearest both give back position. For example, 1234.4 × scale must
            // post 1234.
            const std::string line = "DISP:CURS:TIME2:POS " + text("%.9e", (position + 0.4) * scale);
            const Outcome set = run(line);
            ASSERT_EQ(set.error, 0) << line;
            ASSERT_EQ(set.requests, "1:25=" + std::to_string(position)) << line;
            // The query reads data, so the posted position is written into it by hand before
            // asking.
            data.cursor2Time = position;
            // The reply carries three significant digits and the "\n\r" terminator.
            EXPECT_EQ(run("DISP:CURS:TIME2:POS?").reply, text("%.2e\n\r", position * scale)) << line;
        }
    }
}

TEST_F(DisplayCommands, VoltageCursorRoundTripsOnTheReferenceTrace)
{
    // A larger level code is a lower voltage: the two formulas are each other's inverse.
    for (int16_t ref : {1, 2}) {
        TAcquisition* trace = ref == 1 ? trace1_ : trace2_;
        const int32_t top = max_par.cursor1Level;
        // The levels run from 0 to one below the field's maximum, so both ends of the range are
        // converted.
        for (int32_t level : {0, top / 3, top / 2, top - 1}) {
            reset();
            data.measRefChannel = ref;
            // Channel 2 is shown as well, so either reference names a shown trace.
            data.traceOnCh2 = 1;
            const double scale = GetVerticalScale(trace, SCALE_SCOPE, -1);
            const double offset = GetVerticalOffset(trace, SCALE_SCOPE);
            const double cadrage = GetVerticalCadrage(trace, SCALE_SCOPE);
            // The volts are reckoned 0.4 of a level code away from level, the inverse of the reply
            // formula below, with the constant 524256 on both sides. The set must post exactly
            // level.
            const double volts = offset - (level + 0.4 - 524256.0 + cadrage) * scale;
            // Twelve digits keep the fraction intact through parsing.
            const std::string line = "DISP:CURS:VOLT:POS " + text("%.12e", volts);
            const Outcome set = run(line);
            ASSERT_EQ(set.error, 0) << line;
            ASSERT_EQ(set.requests, "1:88=" + std::to_string(level)) << line;
            data.cursor1Level = level;
            EXPECT_EQ(run("DISP:CURS:VOLT1:POS?").reply, text("%.2e\n\r", (524256.0 - level - cadrage) * scale + offset))
                << line;
        }
    }
}

TEST_F(DisplayCommands, SampleUnderTimeCursorEndsWithOneTerminator)
{
    data.cursor3Time = 10;
    trace1_->samples[10] = 524256 + 32760;
    // The reply must equal getSampleAt's text exactly, so that text already ends in the terminator
    // and the handler adds none.
    const std::string expected = trace1_->getSampleAt(10);
    ASSERT_NE(expected, "?");
    EXPECT_EQ(run("DISP:CURS:TIME3:YPOS?").reply, expected);
    // With this sample value the reply is "?" followed by a single terminator.
    trace1_->samples[10] = 0x80000000u;
    EXPECT_EQ(run("DISP:CURS:TIME3:YPOS?").reply, "?\n\r");
    // The reference trace is the one of measRefChannel.
    data.measRefChannel = 2;
    trace2_->samples[10] = 524256;
    EXPECT_EQ(run("DISP:CURS:TIME3:YPOS?").reply, trace2_->getSampleAt(10));
}

TEST_F(DisplayCommands, TimeBasePerDivisionPicksTheSlowerBaseAndTurnsTheZoomOff)
{
    const int last = max_par.timeBaseIndex;
    // Every accepted set posts code 36 as 4000 ahead of the base index in code 121.
    const std::string lastBase = "1:36=4000 1:121=" + std::to_string(last);
    // The per-division value of base i, as the test reckons it from the horizontal scale.
    auto perDivision = [](int i) { return GetHorizontalScaleT(static_cast<unsigned short>(i)) * 10000.0; };
    // Between two bases: the slower one; at a base within 0.2 %: that base.
    Outcome o = run("DISP:TRAC:X:PDIV 3E-4");
    ASSERT_EQ(o.error, 0);
    long long index = posted(o.requests, param::timeBaseIndex);
    // rfind at position 0 is a starts-with test on the request text.
    EXPECT_EQ(o.requests.rfind("1:36=4000 1:121=", 0), 0u) << o.requests;
    data.timeBaseIndex = static_cast<int16_t>(index);
    EXPECT_EQ(run("DISP:TRAC:X:PDIV?").reply, "5.00e-04\n\r");
    EXPECT_GE(perDivision(index), 3e-4);
    EXPECT_LT(perDivision(index - 1), 3e-4);
    // 1.001E-3 is within 0.2 % above the 1E-3 base, so that base is kept rather than the next
    // slower one.
    o = run("DISP:TRAC:X:PDIV 1.001E-3");
    data.timeBaseIndex = static_cast<int16_t>(posted(o.requests, param::timeBaseIndex));
    EXPECT_EQ(run("DISP:TRAC:X:PDIV?").reply, "1.00e-03\n\r");
    reset();
    // UP and DOWN step the current index by one and are refused at either end. Any mode other than
    // reset()'s 16 that the rows try is refused as a conflict.
    checkSets({
        {nullptr, "DISP:TRAC:X:PDIV 1E-10", kErrDataOutOfRange, ""},
        {nullptr, "DISP:TRAC:X:PDIV 1E6", kErrDataOutOfRange, ""},
        {nullptr, "DISP:TRAC:X:PDIV MIN", 0, "1:36=4000 1:121=0"},
        {nullptr, "DISP:WIND:TRAC:X:SCAL:PDIV MAX", 0, lastBase.c_str()},
        {[] { data.timeBaseIndex = 7; }, "DISP:TRAC:X:PDIV UP", 0, "1:36=4000 1:121=8"},
        {[] { data.timeBaseIndex = 0; }, "DISP:TRAC:X:PDIV DOWN", kErrDataOutOfRange, ""},
        {[] { data.timeBaseIndex = static_cast<int16_t>(max_par.timeBaseIndex); }, "DISP:TRAC:X:PDIV UP",
         kErrDataOutOfRange, ""},
        {[] { data.instrumentMode = 128; }, "DISP:TRAC:X:PDIV 1E-3", kErrSettingsConflict, ""},
        {nullptr, "DISP:TRAC:X:SCAL2:PDIV 1E-3", kErrSuffixOutOfRange, ""},
    });
    checkQueries({{[] { data.instrumentMode = 0x8000; }, "DISP:TRAC:X:PDIV?", nullptr, kErrSettingsConflict}});
}

// The first and last time bases bound the command: the 0.2 % tolerance picks a base between
// them and never reaches beyond. The query's own text at either end is taken back.
TEST_F(DisplayCommands, TimeBasePerDivisionStopsAtTheFirstAndLastBase)
{
    const int last = max_par.timeBaseIndex;
    auto perDivision = [](int i) { return GetHorizontalScaleT(static_cast<unsigned short>(i)) * 10000.0; };
    auto line = [](double t) {
        char text[64];
        std::snprintf(text, sizeof text, "DISP:TRAC:X:PDIV %.9e", t);
        return std::string(text);
    };
    // Below the first base by 0.1 % is refused, while 0.1 % above it takes base 0. At the last
    // base, a value a little below rounds to it, but anything above it is refused. Index -1 is
    // never checked.
    const struct {
        double t;
        int error;
        int index;
    } cases[] = {
        {perDivision(0), 0, 0},
        {perDivision(0) * 1.001, 0, 0},  // the first base, within 0.2 %
        {perDivision(0) * 0.999, kErrDataOutOfRange, -1},
        {perDivision(last), 0, last},
        {perDivision(last) * 0.9999, 0, last},
        {perDivision(last) * 1.001, kErrDataOutOfRange, -1},
        {perDivision(last) * 1.0019, kErrDataOutOfRange, -1},
    };
    for (const auto& c : cases) {
        reset();
        const Outcome o = run(line(c.t));
        EXPECT_EQ(o.error, c.error) << line(c.t);
        // Accepted rows must post the expected index, and refused rows must post nothing at all.
        if (c.error == 0)
            EXPECT_EQ(posted(o.requests, param::timeBaseIndex), c.index) << line(c.t);
        else
            EXPECT_EQ(o.requests, "") << line(c.t);
    }
    for (int index : {0, last}) {
        reset();
        data.timeBaseIndex = static_cast<int16_t>(index);
        std::string reply = run("DISP:TRAC:X:PDIV?").reply;
        // Dropping the "\n\r" leaves the three-digit text, which must map back to the same end
        // base despite its rounding.
        reply = reply.substr(0, reply.find('\n'));
        const Outcome o = run("DISP:TRAC:X:PDIV " + reply);
        EXPECT_EQ(o.error, 0) << reply;
        EXPECT_EQ(posted(o.requests, param::timeBaseIndex), index) << reply;
    }
}

TEST_F(DisplayCommands, LabelsAndProbeCoefficients)
{
    Outcome o = run("DISP:TRAC:Y:LAB2 \"mV\"");
    ASSERT_EQ(o.error, 0);
    ASSERT_EQ(o.requests.rfind("1:43=", 0), 0u);
    // The label travels as the address of its text. The posted number is turned back into a
    // pointer to compare the string.
    const char* label = reinterpret_cast<const char*>(posted(o.requests, param::unitCh2));
    EXPECT_STREQ(label, "mV");
    EXPECT_EQ(run("DISP:TRAC:Y:LAB \"volt\"").error, kErrStringTooLong);
    EXPECT_EQ(run("DISP:TRAC:Y:LAB5 \"V\"").error, kErrSuffixOutOfRange);
    // The query reads at most the field's four bytes when no NUL ends them.
    std::memcpy(data.unitCh4, "dBm!", 4);  // four bytes without a NUL
    EXPECT_EQ(run("DISP:TRAC:Y:LAB4?").reply, "dBm!\n\r");

    // The coefficient travels in floatValue; the bound of channel 1 holds for all.
    struct Case {
        const char* line;
        int error;
        float value;
    };
    const float bound = max_par.probeCoeffCh1;
    for (const Case& c : {Case{"DISP:TRAC:Y:PDIV3 10", 0, 10.0f}, Case{"DISP:TRAC:Y:SCAL:PDIV4 0.5", 0, 0.5f},
                          Case{"DISP:TRAC:Y:PDIV MAX", 0, bound}, Case{"DISP:TRAC:Y:PDIV2 MIN", 0, 0.0f},
                          Case{"DISP:TRAC:Y:PDIV -1", kErrDataOutOfRange, 0}, Case{"DISP:TRAC:Y:PDIV UP", kErrQuery, 0},
                          Case{"DISP:TRAC:Y:PDIV5 1", kErrSuffixOutOfRange, 0}}) {
        // The session and reader are driven directly, rather than through run(), so the test can
        // see the request's intValue and floatValue.
        TScpiMemorySession session;
        session.send(std::string(c.line) + "\n");
        TUnitReader reader;
        const TUnitResult r = reader.readUnit();
        // A parse error takes precedence; otherwise the handler's own result counts.
        EXPECT_EQ(r.error ? r.error : r.handlerResult, c.error) << c.line;
        if (c.error == 0) {
            ASSERT_EQ(reader.requestCount, 1) << c.line;
            EXPECT_EQ(reader.requests[0].intValue, 0) << c.line;
            EXPECT_EQ(reader.requests[0].floatValue, c.value) << c.line;
        } else {
            EXPECT_EQ(reader.requestCount, 0) << c.line;
        }
    }
    // One percent over the bound is refused on channel 1. The rows above use the same bound for
    // channels 2 to 4.
    const std::string overBound = "DISP:TRAC:Y:PDIV " + text("%.6e", bound * 1.01);
    EXPECT_EQ(run(overBound).error, kErrDataOutOfRange);
    data.probeCoeffCh3 = 100.0f;
    EXPECT_EQ(run("DISP:TRAC:Y:PDIV3?").reply, "1.00e+02\n\r");
}

// The two-channel model has channels 1 and 4 (hardware mask 9): every command that names channel
// 2 or 3 is refused as one naming a channel the instrument lacks (a header suffix: -114, as for
// channel 5; an INTn parameter: -221, as the trigger source always refused it) and posts nothing,
// while channels 1 and 4 answer exactly as on the four-channel model. The trace list names only
// the model's channels.
TEST_F(DisplayCommands, EveryChannelCommandRefusesAChannelTheModelLacks)
{
    const TLinkedTraces all(TLinkedTraces::kCh1 | TLinkedTraces::kCh2 | TLinkedTraces::kCh3 | TLinkedTraces::kCh4);
    // The mode for the meter rows. Every other row keeps the default mode of 16.
    constexpr uint16_t kMeter = 128;
    const struct {
        const char* line;  // %d: the channel
        int refusal;
        uint16_t mode = 16;
    } rows[] = {
        {"DISP:TRAC:STAT%d ON", kErrSuffixOutOfRange},
        {"DISP:TRAC:STAT%d?", kErrSuffixOutOfRange},
        {"DISP:TRAC:Y:LAB%d \"V\"", kErrSuffixOutOfRange},
        {"DISP:TRAC:Y:PDIV%d 10", kErrSuffixOutOfRange},
        {"INP%d:COUP DC", kErrSuffixOutOfRange},
        {"CALC:MATH%d:DEL", kErrSuffixOutOfRange},
        {"BAND%d 1e6", kErrSuffixOutOfRange},
        {"VOLT%d:RANG:PTP MAX", kErrSuffixOutOfRange},
        {"VOLT%d:RANG:OFFS?", kErrSuffixOutOfRange},
        {"INP%d:DMM:COUP DC", kErrSuffixOutOfRange, kMeter},
        {"RANG%d:AUTO ON", kErrSuffixOutOfRange, kMeter},
        {"TRIG:SOUR INT%d", kErrSettingsConflict},
        {"ARM:SOUR INT%d", kErrSettingsConflict},
        {"PASSFAIL:SOURCE INT%d", kErrSettingsConflict},
        {"DISP:TRAC:XY:XDEF INT%d", kErrSettingsConflict},
        {"DISP:TRAC:XY:YDEF INT%d", kErrSettingsConflict},
        {"DISP:CURS:REF INT%d", kErrSettingsConflict},
        {"MEAS:DMM? INT%d", kErrSettingsConflict, kMeter},
    };
    // Every run shows all four traces and turns pass/fail and the channel flags on, so the two
    // runs of a line differ only in the hardware mask.
    const auto outcome = [this](const std::string& line, uint16_t mode, uint16_t mask) {
        reset();
        data.instrumentMode = mode;
        data.hwChannelMask = mask;
        data.passFailOn = 1;
        data.channelFlags = 0xF;
        data.traceOnCh1 = data.traceOnCh2 = data.traceOnCh3 = data.traceOnCh4 = 1;
        return run(line, false);
    };
    for (const auto& row : rows) {
        for (int channel = 1; channel <= 4; ++channel) {
            char line[64];
            std::snprintf(line, sizeof line, row.line, channel);
            SCOPED_TRACE(line);
            // The same line is sent on mask 15 and on mask 9.
            const Outcome four = outcome(line, row.mode, 15);
            const Outcome two = outcome(line, row.mode, 9);
            if (channel == 2 || channel == 3) {
                // The four-channel model must not give this error, which proves the refusal comes
                // from the mask alone.
                EXPECT_NE(four.error, row.refusal) << "the four-channel model refuses it already";
                EXPECT_EQ(two.error, row.refusal);
                EXPECT_EQ(two.requests, "");
                EXPECT_EQ(two.reply, "");
            } else {
                // Channels 1 and 4 must match in error, requests and reply on both models.
                EXPECT_EQ(two.error, four.error);
                EXPECT_EQ(two.requests, four.requests);
                EXPECT_EQ(two.reply, four.reply);
            }
        }
    }
    EXPECT_EQ(outcome("TRAC:CAT?", 16, 15).reply, "INT1,INT2,INT3,INT4\n\r");
    EXPECT_EQ(outcome("TRAC:CAT?", 16, 9).reply, "INT1,INT4\n\r");
}

} // namespace
