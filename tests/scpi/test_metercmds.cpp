// Multimeter handlers, executed in process: the meter-mode gate, both coupling tables entry by
// entry, filters, ranges with their tolerance and keywords, and the meter values.
#include "acquisition/TAcquisition.h"
#include "core/gest_db.h"
#include "scpi/handler.h"
#include "scpi/memdat.h"
#include "tests/scpi/handler_cases.h"
#include "tests/support/linkedtraces.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Meter handlers run through the base fixture's run, checkSets and checkQueries. A request reads
// "1:code=value", and the coupling codes climb by 3 per channel.
class MeterCommands : public ScpiHandlerTest {
protected:
    void SetUp() override
    {
        ScpiHandlerTest::SetUp();
        // Called after the base SetUp so every test starts from the meter setup rather than the
        // base one.
        reset();
    }

    // Meter mode, voltage, every channel AC without filter.
    void reset() override
    {
        data = init_par;
        data.instrumentMode = 128;
        data.meterFunction = 0;
        // A coupling of 0 reads back as AC, with no filter bits.
        data.meterCouplingCh1 = data.meterCouplingCh2 = data.meterCouplingCh3 = data.meterCouplingCh4 = 0;
    }
};

TEST_F(MeterCommands, EveryHandlerIsRefusedOutsideTheMeterModes)
{
    for (uint16_t mode : {16, 0x8000, 0x40}) {
        for (const char* line : {"SENS:FUNC?", "SENS:FUNC RES", "INP2:DMM:COUP?", "INP2:DMM:COUP DC",
                                 "INP2:DMM:BAND:RES?", "INP2:DMM:BAND:RES 100", "RANG2:AUTO ON", "RANG2:AUTO?",
                                 "RANG2:VOLT 8", "RANG2:VOLT?", "RANG:OHM 80", "RANG:OHM?", "RANG:CAPA 5E-9",
                                 "RANG:CAPA?", "MEAS:DMM? INT1"}) {
            reset();
            data.instrumentMode = mode;
            // Function 1 would let the resistance commands through the function check, so only the
            // mode gate refuses here.
            data.meterFunction = 1;
            const Outcome o = run(line);
            // Sets and queries alike are refused, with no request posted and no reply written.
            EXPECT_EQ(o.error, kErrSettingsConflict) << line << " mode " << mode;
            EXPECT_EQ(o.requests, "") << line;
            EXPECT_EQ(o.reply, "") << line;
        }
    }
}

// The recorder keeps running and keeps its meter settings: the controller would drop every one
// of these there, so the handler refuses it and posts nothing. Queries still answer.
TEST_F(MeterCommands, TheRecorderRefusesWhatItWouldDrop)
{
    const struct {
        int16_t function;
        const char* line;
        // What the same line posts in mode 128. ABOR, for example, posts two requests there, stop
        // then run.
        const char* inMeterMode;  // the requests the same line makes in mode 128
    } rows[] = {
        {0, "SENS:FUNC RES", "1:151=1"},
        {0, "INP2:DMM:COUP DC", "1:155=1"},
        {0, "INP1:DMM:BAND:RES 100", "1:152=8"},
        {0, "RANG2:AUTO OFF", "1:157=0"},
        {0, "RANG1:VOLT 80", "1:153=2"},
        {1, "RANG:OHM 800", "1:164=1"},
        {3, "RANG:CAPA 5E-8", "1:165=2"},
        {0, "TRIG:RUN:STAT OFF", "1:3=1"},
        {0, "ABOR", "1:3=1 1:3=0"},
        {0, "INIT:CONT:NAME EDGE,OFF", "1:180=0 1:7=1 1:3=1"},
    };
    for (const auto& row : rows) {
        for (uint16_t mode : {128, 130}) {
            reset();
            data.instrumentMode = mode;
            data.meterFunction = row.function;
            const Outcome o = run(row.line);
            // Mode 130 is the recorder: every row is refused there with nothing posted, while mode
            // 128 accepts it.
            EXPECT_EQ(o.error, mode == 130 ? kErrSettingsConflict : 0) << row.line << " mode " << mode;
            EXPECT_EQ(o.requests, mode == 130 ? "" : row.inMeterMode) << row.line << " mode " << mode;
        }
    }
    // What the recorder takes: running on, and the queries.
    for (const char* line : {"TRIG:RUN:STAT ON", "INIT:CONT:NAME EDGE,ON", "*TRG"}) {
        reset();
        data.instrumentMode = 130;
        // Turning running on and triggering are the settings the recorder still accepts.
        EXPECT_EQ(run(line).error, 0) << line;
    }
    reset();
    data.instrumentMode = 130;
    data.meterCouplingCh2 = 0;
    const Outcome query = run("INP2:DMM:COUP?");
    EXPECT_EQ(query.error, 0);
    // Stored coupling 0 reads back as AC.
    EXPECT_EQ(query.reply, "AC\n\r");
}

TEST_F(MeterCommands, FunctionTexts)
{
    // Indexed by stored function; 12 to 17 all read MONITOR.
    static const char* const kTexts[] = {"VOLT", "RES", "CONT", "CAPA", "DIOD", "PT100", "PT1000", "TCK", "POW",
                                         "POW3a", "POW3b", "POW3c", "MONITOR", "MONITOR", "MONITOR", "MONITOR",
                                         "MONITOR", "MONITOR"};
    for (int f = 0; f <= 17; ++f) {
        reset();
        data.meterFunction = static_cast<int16_t>(f);
        EXPECT_EQ(run("SENS:FUNC?").reply, std::string(kTexts[f]) + "\n\r") << f;
    }
    // Mode 129 also takes meter sets. Keywords match without regard to case (POW3C posts 11), and
    // the function takes no suffix.
    checkSets({
        {[] { data.instrumentMode = 129; }, "SENS:FUNC RES", 0, "1:151=1"},
        {nullptr, "FUNC MONITOR", 0, "1:151=12"},
        {nullptr, "FUNC POW3C", 0, "1:151=11"},
        {nullptr, "SENS2:FUNC VOLT", kErrSuffixOutOfRange, ""},
    });
}

// Both coupling tables, entry by entry, through what the coupling commands allow.
TEST_F(MeterCommands, CouplingFollowsTheTablesOfEveryFunction)
{
    const int ch1[17] = {0, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2};
    // Per function: 0 allows both query and set, 1 allows neither, 2 allows the query only.
    // Channel 1 has its own table. Example: resistance (1) refuses both on channel 1 (rule 1) but
    // allows both on channel 2 (rule 0).
    const int chX[17] = {0, 0, 1, 1, 1, 0, 0, 0, 2, 2, 2, 2, 1, 1, 1, 1, 2};
    // A function stored beyond the tables counts as not applicable.
    for (int f = -1; f <= 17; ++f) {
        for (int channel = 1; channel <= 4; ++channel) {
            reset();
            data.meterFunction = static_cast<int16_t>(f);
            // Functions -1 and 17 fall outside both tables and take rule 1.
            const int rule = f < 0 || f > 16 ? 1 : channel == 1 ? ch1[f] : chX[f];
            const std::string n = std::to_string(channel);
            const Outcome query = run("INP" + n + ":DMM:COUP?");
            const Outcome set = run("INP" + n + ":DMM:COUP DC");
            const std::string where = "function " + std::to_string(f) + " channel " + n;
            EXPECT_EQ(query.error, rule == 1 ? kErrSettingsConflict : 0) << where;
            EXPECT_EQ(query.reply, rule == 1 ? "" : "AC\n\r") << where;
            EXPECT_EQ(set.error, rule == 0 ? 0 : kErrSettingsConflict) << where;
            // The channels' coupling parameters are 3 apart: 152, 155, 158 and 161.
            const int code = param::meterCouplingCh1 + 3 * (channel - 1);
            EXPECT_EQ(set.requests, rule == 0 ? "1:" + std::to_string(code) + "=1" : "") << where;
        }
    }
}

TEST_F(MeterCommands, CouplingAndFilterWords)
{
    // Coupling and filter share one value per channel: the low two bits hold the coupling (0 AC, 1
    // DC, 2 or 3 ACDC), and 4 or 8 the filter. Example: 9 = 8 + 1 with AC gives 8; 4 with ACDC
    // gives 4 + 2 = 6.
    checkSets({
        // DC drops the filter; AC and ACDC keep it.
        {[] { data.meterCouplingCh2 = 8; }, "INP2:DMM:COUP DC", 0, "1:155=1"},
        {[] { data.meterCouplingCh2 = 1; }, "INP2:DMM:COUP AC", 0, "1:155=0"},
        {[] { data.meterCouplingCh3 = 4; }, "INP3:DMM:COUP ACDC", 0, "1:158=6"},
        {[] { data.meterCouplingCh4 = 9; }, "INP4:DMM:COUP AC", 0, "1:161=8"},
        {nullptr, "INP5:DMM:COUP AC", kErrSuffixOutOfRange, ""},
        {nullptr, "INP:DMM2:COUP AC", kErrSuffixOutOfRange, ""},
        // Filters by bandwidth; a keyword is 0 Hz.
        {nullptr, "INP1:DMM:BAND:RES 100", 0, "1:152=8"},
        {nullptr, "INP1:DMM:BAND:RES 625", 0, "1:152=8"},
        {nullptr, "INP1:DMM:BAND:RES 626", 0, "1:152=4"},
        {nullptr, "INP1:DMM:BAND:RES 5000", 0, "1:152=4"},
        {[] { data.meterCouplingCh1 = 6; }, "INP1:DMM:BAND:RES 5001", 0, "1:152=2"},
        {[] { data.meterCouplingCh1 = 10; }, "INP1:DMM:BAND:RES 0", 0, "1:152=2"},
        {[] { data.meterCouplingCh1 = 8; }, "INP1:DMM:BAND:RES MAX", 0, "1:152=0"},
        {[] { data.meterCouplingCh1 = 1; }, "INP1:DMM:BAND:RES 100", kErrSettingsConflict, ""},
        {[] { data.meterFunction = 8; }, "INP1:DMM:BAND:RES 100", kErrSettingsConflict, ""},
        {[] { data.meterFunction = 5; }, "INP2:DMM:BAND:RES 100", 0, "1:155=8"},
        {nullptr, "INP2:DMM:BAND2:RES 100", kErrSuffixOutOfRange, ""},
    });
    // Up to 625 Hz selects 8 and up to 5000 Hz selects 4. Above that, 0 or a keyword clears the
    // filter bits while keeping the coupling, so 6 gives 2. A DC coupling, or rule 2 on channel 1,
    // refuses the filter.
    checkQueries({
        {[] { data.meterCouplingCh2 = 1; }, "INP2:DMM:COUP?", "DC", 0},
        {[] { data.meterCouplingCh2 = 2; }, "INP2:DMM:COUP?", "ACDC", 0},
        {[] { data.meterCouplingCh2 = 3; }, "INP2:DMM:COUP?", "ACDC", 0},
        {[] { data.meterFunction = 16; data.meterCouplingCh1 = 1; }, "INP1:DMM:COUP?", "AC", 0},
        {[] { data.meterCouplingCh3 = 4; }, "INP3:DMM:BAND:RES?", "5.0e3", 0},
        {[] { data.meterCouplingCh3 = 8; }, "INP3:DMM:BAND:RES?", "625.0", 0},
        {[] { data.meterCouplingCh3 = 10; data.meterFunction = 16; }, "INP3:DMM:BAND:RES?", "5.0e3", 0},
        {[] { data.meterCouplingCh3 = 12; }, "INP3:DMM:BAND:RES?", "0", 0},
        {[] { data.meterFunction = 1; }, "INP1:DMM:BAND:RES?", nullptr, kErrSettingsConflict},
    });
}

TEST_F(MeterCommands, RangesByValueWithinTolerance)
{
    // The expected MAX requests come from max_par, so they follow whatever that table holds.
    const std::string voltMax = "1:156=" + std::to_string(max_par.meterRangeCh1);
    const std::string ohmMax = "1:164=" + std::to_string(max_par.ohmRange);
    const std::string capaMax = "1:165=" + std::to_string(max_par.capaRange);
    // Range indices: voltage 0 to 3 for 0.8, 8, 80 and 800 V. A value is taken only close to a
    // range: 0.8016 and 7.99 pass, while 8.03, 50 and 8100 Ω are refused. DOWN at 0 and DEF are
    // refused.
    checkSets({
        {nullptr, "RANG2:VOLT 80", 0, "1:156=2"},
        {nullptr, "SENS:RANG2:VOLT 0.8016", 0, "1:156=0"},
        {nullptr, "RANG2:VOLT 7.99", 0, "1:156=1"},
        {nullptr, "RANG4:VOLT 800", 0, "1:162=3"},
        {nullptr, "RANG2:VOLT 50", kErrDataOutOfRange, ""},
        {nullptr, "RANG2:VOLT 8.03", kErrDataOutOfRange, ""},
        {nullptr, "RANG2:VOLT MAX", 0, voltMax.c_str()},
        {[] { data.meterRangeCh3 = 0; }, "RANG3:VOLT DOWN", kErrDataOutOfRange, ""},
        {[] { data.meterRangeCh3 = 1; }, "RANG3:VOLT UP", 0, "1:159=2"},
        {nullptr, "RANG2:VOLT DEF", kErrQuery, ""},
        {nullptr, "RANG5:VOLT 8", kErrSuffixOutOfRange, ""},
        {nullptr, "SENS2:RANG:VOLT 8", kErrSuffixOutOfRange, ""},
        // Channel 1 only in voltage, monitor and the power functions.
        {[] { data.meterFunction = 1; }, "RANG1:VOLT 8", kErrSettingsConflict, ""},
        {[] { data.meterFunction = 9; }, "RANG1:VOLT 8", 0, "1:153=1"},
        {[] { data.meterFunction = 16; }, "RANG:VOLT 8", 0, "1:153=1"},
        {[] { data.meterFunction = 1; }, "RANG2:VOLT 8", 0, "1:156=1"},
        {nullptr, "RANG2:AUTO ON", 0, "1:157=1"},
        {[] { data.meterFunction = 16; }, "RANG2:AUTO ON", kErrSettingsConflict, ""},
        {[] { data.meterFunction = 1; }, "RANG:OHM 8000", 0, "1:164=2"},
        {[] { data.meterFunction = 1; }, "RANG:OHM 3.2E7", 0, "1:164=6"},
        {[] { data.meterFunction = 1; }, "RANG:OHM 8100", kErrDataOutOfRange, ""},
        {[] { data.meterFunction = 1; }, "RANG:OHM MAX", 0, ohmMax.c_str()},
        {[] { data.meterFunction = 1; data.ohmRange = 0; }, "RANG:OHM DOWN", kErrDataOutOfRange, ""},
        {nullptr, "RANG:OHM 80", kErrSettingsConflict, ""},
        {[] { data.meterFunction = 3; }, "RANG:CAPA 5E-9", 0, "1:165=1"},
        {[] { data.meterFunction = 3; }, "RANG:CAPA 0.005", 0, "1:165=7"},
        {[] { data.meterFunction = 3; }, "RANG:CAPA 5E-10", kErrDataOutOfRange, ""},
        {[] { data.meterFunction = 3; }, "RANG:CAPA MIN", 0, "1:165=1"},
        {[] { data.meterFunction = 3; }, "RANG:CAPA MAX", 0, capaMax.c_str()},
        {[] { data.meterFunction = 3; data.capaRange = 1; }, "RANG:CAPA DOWN", kErrDataOutOfRange, ""},
        {[] { data.meterFunction = 3; data.capaRange = 0; }, "RANG:CAPA DOWN", kErrDataOutOfRange, ""},
        {[] { data.meterFunction = 3; data.capaRange = 0; }, "RANG:CAPA UP", 0, "1:165=1"},
        {nullptr, "RANG:CAPA 5E-9", kErrSettingsConflict, ""},
    });
    // Queries print each index's range in the reply's short forms, 0.8 V as 8.0e-1.
    checkQueries({
        {[] { data.meterRangeCh2 = 0; }, "RANG2:VOLT?", "8.0e-1", 0},
        {[] { data.meterRangeCh2 = 1; }, "RANG2:VOLT?", "8.0", 0},
        {[] { data.meterRangeCh2 = 2; }, "RANG2:VOLT?", "8.0e1", 0},
        {[] { data.meterRangeCh2 = 3; }, "RANG2:VOLT?", "8.0e2", 0},
        {[] { data.meterFunction = 2; }, "RANG1:VOLT?", nullptr, kErrSettingsConflict},
        {[] { data.meterAutoRangeCh4 = 1; }, "RANG4:AUTO?", "1", 0},
        {[] { data.meterFunction = 1; data.ohmRange = 2; }, "RANG:OHM?", "8.0e3", 0},
        {[] { data.meterFunction = 1; data.ohmRange = 6; }, "RANG:OHM?", "32.0e6", 0},
        {[] { data.meterFunction = 3; data.capaRange = 0; }, "RANG:CAPA?", "5.0e-10", 0},
        {[] { data.meterFunction = 3; data.capaRange = 7; }, "RANG:CAPA?", "5.0e-3", 0},
    });
}

TEST_F(MeterCommands, MeterValuesOfShownChannelsAndThePowerTrace)
{
    TLinkedTraces linked(TLinkedTraces::kLive | TLinkedTraces::kPower);
    // The power trace, linked at index 8, answers INT5.
    TAcquisition* const traces[5] = {linked.trace(0), linked.trace(1), linked.trace(2), linked.trace(3),
                                     linked.trace(8)};
    const float values[5] = {123.456f, -0.001234f, 0.0f, 5e9f, 42.0f};
    for (int i = 0; i < 5; ++i) {
        traces[i]->measureValue = values[i];
        traces[i]->measureStatus = MEASURE_VALID;
    }
    // Values print with four significant digits, so 123.456 reads 1.235e+02. 0xB hides channel 3,
    // and INT5 answers only under function 8.
    checkQueries({
        {[] { data.channelFlags = 0xF; }, "MEAS:DMM? INT1", "1.235e+02", 0},
        {[] { data.channelFlags = 0xF; }, "MEAS:DMM? INT2", "-1.234e-03", 0},
        {[] { data.channelFlags = 0xF; }, "MEAS:DMM? INT3", "0.000e+00", 0},
        {[] { data.channelFlags = 0xF; }, "MEAS:DMM? INT4", "5.000e+09", 0},
        {[] { data.channelFlags = 0xB; }, "MEAS:DMM? INT3", nullptr, kErrSettingsConflict},
        {[] { data.meterFunction = 8; }, "MEAS:DMM? INT5", "4.200e+01", 0},
        {[] { data.meterFunction = 1; }, "MEAS:DMM? INT5", nullptr, kErrSettingsConflict},
        {nullptr, "MEAS:DMM?", nullptr, kErrMissingParameter},
        {nullptr, "MEAS2:DMM? INT1", nullptr, kErrSuffixOutOfRange},
    });
    // A value the meter has not given yet (the power trace right after the function change) or
    // an overload: no number, whatever the trace last held.
    traces[4]->measureStatus = MEASURE_INVALID;
    traces[1]->measureStatus = MEASURE_PENDING;
    // A pending or invalid status gives "-----" even though the trace still holds a valid-looking
    // number.
    checkQueries({
        {[] { data.meterFunction = 8; }, "MEAS:DMM? INT5", "-----", 0},
        {[] { data.channelFlags = 0xF; }, "MEAS:DMM? INT2", "-----", 0},
    });
}

} // namespace
