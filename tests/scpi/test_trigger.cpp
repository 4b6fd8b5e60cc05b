// TRIGger and ARM handlers, executed in process one unit at a time against a prepared live
// setup: suffix rules, conversions, bounds, keywords and reply texts.
#include "acquisition/TAcquisition.h"
#include "core/gest_db.h"
#include "scpi/handler.h"
#include "scpi/memdat.h"
#include "tests/scpi/handler_cases.h"
#include "tests/support/linkedtraces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace {

// Fixture for the trigger and arm command tests. Each test starts from the initial parameters with
// all four channels fitted and both sources on channel 1; only the level test adds live traces.
class TriggerCommands : public ScpiHandlerTest {
protected:
    void SetUp() override
    {
        ScpiHandlerTest::SetUp();
        // reset() runs after the base setup so the four-channel parameters are in place before any
        // case's own setup lambda changes them.
        reset();
    }

    void TearDown() override
    {
        // The traces are released before the base teardown runs. Tests that never call
        // installTraces leave linked_ empty, and reset() on an empty pointer does nothing.
        linked_.reset();
        ScpiHandlerTest::TearDown();
    }

    // A four-channel setup: trigger and qualifier on channel 1.
    void reset() override
    {
        // data is shared state that the handlers read, and the cases' capture-less lambdas write
        // it too. Each reset therefore copies init_par back over it in full before setting the few
        // fields below.
        data = init_par;
        // Mask 15 sets bits 0 to 3, one per channel, so sources INT1 to INT4 are all accepted;
        // SourcesMustBeInstalledChannels swaps in 9, bits 0 and 3 only.
        data.hwChannelMask = 15;
        // Source index 0 is channel 1 (TRIG:SOUR INT1 asks for 0), so plain TRIG and ARM commands
        // act on channel 1 fields such as trigLevelCh1.
        data.trigSource = 0;
        data.qualifSource = 0;
    }

    // Live traces of channels 1 and 4. Channel 1: 1 V per 32760 codes, probe x10, offset
    // 3276 codes, so the screen range is 80 V and the offset 1 V. Channel 4: probe x1, no offset.
    void installTraces()
    {
        // Trace indexes are channel numbers less one: trace(0) is channel 1 and trace(3) is
        // channel 4, matching the two flags passed.
        linked_ = std::make_unique<TLinkedTraces>(TLinkedTraces::kCh1 | TLinkedTraces::kCh4);
        trace1_ = linked_->trace(0);
        trace1_->sensitivity = 8;
        trace1_->probeCoeff = 10.0f;
        trace1_->offset = 3276.0f;
        trace4_ = linked_->trace(3);
        trace4_->sensitivity = 8;
        trace4_->probeCoeff = 1.0f;
        trace4_->offset = 0.0f;
        // The setup's sensitivities take the traces' value 8, so the parameter block and the
        // traces agree on each channel's scale.
        data.sensitivityCh1 = 8;
        data.sensitivityCh4 = 8;
    }

    // Owns the linked traces; trace1_ and trace4_ point into it and are valid only while it is
    // set.
    std::unique_ptr<TLinkedTraces> linked_;
    TAcquisition* trace1_ = nullptr;
    TAcquisition* trace4_ = nullptr;
};

// TRIG takes no suffix of its own, and neither do ATRIG, RUN or STAT; SEQuence accepts 1 to 4
// here. Each case gives an optional setup on data, the command, and what the command must produce.
TEST_F(TriggerCommands, ModeRunAndDefineFollowTheirSuffixRules)
{
    // Set cases list the expected error and the request text, which is empty when the command is
    // refused. ON maps to 0 and OFF to 1, for ATRIG as for RUN:STAT, while ATRIG -1 maps to a mode
    // value of its own.
    checkSets({
        {nullptr, "TRIG:ATRIG ON", 0, "1:7=0"},
        {nullptr, "TRIG:ATRIG OFF", 0, "1:7=1"},
        {nullptr, "TRIG:ATRIG -1", 0, "1:7=4"},
        {nullptr, "TRIG:SEQ4:ATRIG:STAT ON", 0, "1:7=0"},
        {nullptr, "TRIG:SEQ5:ATRIG ON", kErrSuffixOutOfRange, ""},
        {nullptr, "TRIG2:ATRIG ON", kErrSuffixOutOfRange, ""},
        {nullptr, "TRIG:ATRIG2 ON", kErrSuffixOutOfRange, ""},
        {nullptr, "TRIG:ATRIG:STAT2 ON", kErrSuffixOutOfRange, ""},
        {nullptr, "TRIG:RUN:STAT ON", 0, "1:3=0"},
        {nullptr, "TRIG:SEQ3:RUN:STAT OFF", 0, "1:3=1"},
        {nullptr, "TRIG:RUN2:STAT OFF", kErrSuffixOutOfRange, ""},
    });
    // Mode 4 reads back as -1, mode 0 as 1, and both 1 and 2 as 0; acqRunStop 0 reads as running.
    // DEFine answers from the SEQuence number only: 1 EDGE, 2 PUL, 3 DEL, 4 EVEN, while 0 and 5
    // are refused.
    checkQueries({
        {[] { data.trigMode = 4; }, "TRIG:ATRIG?", "-1", 0},
        {[] { data.trigMode = 0; }, "TRIG:ATRIG:STAT?", "1", 0},
        {[] { data.trigMode = 1; }, "TRIG:ATRIG?", "0", 0},
        {[] { data.trigMode = 2; }, "TRIG:ATRIG?", "0", 0},
        {[] { data.acqRunStop = 0; }, "TRIG:RUN:STAT?", "1", 0},
        {[] { data.acqRunStop = 1; }, "TRIG:RUN:STAT?", "0", 0},
        // By the suffix alone, whatever the setup's trigger type.
        {[] { data.trigType = 0; }, "TRIG:SEQ2:DEF?", "PUL", 0},
        {nullptr, "TRIG:DEF?", "EDGE", 0},
        {nullptr, "TRIG:SEQ3:DEF?", "DEL", 0},
        {nullptr, "TRIG:SEQ4:DEF?", "EVEN", 0},
        {nullptr, "TRIG:SEQ5:DEF?", nullptr, kErrSuffixOutOfRange},
        {nullptr, "TRIG:SEQ0:DEF?", nullptr, kErrSuffixOutOfRange},
    });
}

TEST_F(TriggerCommands, ATrigMinusOneThenQueryReportsMinusOne)
{
    // Only the request is checked; nothing in process applies it to data, hence the assignment
    // below.
    const Outcome set = run("TRIG:ATRIG -1");
    ASSERT_EQ(set.requests, "1:7=4");
    data.trigMode = 4;  // as the controller applies it
    // run() returns the raw reply, which ends in \n\r.
    EXPECT_EQ(run("TRIG:ATRIG?").reply, "-1\n\r");
}

// Every time is sent as a count of 8 ns steps, rounded to nearest. 1E-6 s is 125 steps; 1.003E-6
// is 125.375 and stays 125; 1.005E-6 is 125.625 and becomes 126. HOLD MAX is 1875000000 steps,
// which is 15 s, so 15.1 is refused.
TEST_F(TriggerCommands, TimesConvertToEightNanosecondStepsWithinTheirRanges)
{
    // Delay limits differ by SEQuence. The trigger delay (3) starts at 6 steps, so 16E-9 s (2
    // steps) is refused there, but the pulse time (2) accepts it because its floor is 2. The
    // trigger delay tops out at 2500000000 steps, or 20 s, which is above 2147483647. UP and DOWN
    // move it by the zoom width truncated to whole steps: 100 + 40 gives 140, 100 - 12.7 gives 88,
    // and 40 - 40 falls below 6. ECOunt 2 and 16385 lie just outside 3..16384.
    checkSets({
        // HOLDoff: any SEQuence, 8..1875000000, keywords step by 1.
        {nullptr, "TRIG:HOLD 1E-6", 0, "1:32=125"},
        {nullptr, "TRIG:HOLD 1.003E-6", 0, "1:32=125"},
        {nullptr, "TRIG:HOLD 1.005E-6", 0, "1:32=126"},
        {nullptr, "TRIG:SEQ7:HOLD 1E-6", 0, "1:32=125"},
        {nullptr, "TRIG:HOLD 0", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:HOLD 15.1", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:HOLD MIN", 0, "1:32=8"},
        {nullptr, "TRIG:HOLD MAX", 0, "1:32=1875000000"},
        {[] { data.trigHoldoff = 12500; }, "TRIG:HOLD UP", 0, "1:32=12501"},
        {[] { data.trigHoldoff = 8; }, "TRIG:HOLD DOWN", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:HOLD DEF", kErrQuery, ""},
        {nullptr, "TRIG:HOLD INF", kErrQuery, ""},
        {nullptr, "TRIG:HOLD2 1E-6", kErrSuffixOutOfRange, ""},
        // DELay: SEQuence 2 is the pulse time T1, 3 the trigger delay; nothing else.
        {nullptr, "TRIG:DEL 1E-6", kErrSuffixOutOfRange, ""},
        {nullptr, "TRIG:SEQ4:DEL 1E-6", kErrSuffixOutOfRange, ""},
        {nullptr, "TRIG:SEQ2:DEL2 1E-6", kErrSuffixOutOfRange, ""},
        {nullptr, "TRIG:SEQ2:DEL 1E-6", 0, "1:177=125"},
        {nullptr, "TRIG:SEQ3:DEL 1E-6", 0, "1:175=125"},
        {nullptr, "TRIG:SEQ2:DEL 16E-9", 0, "1:177=2"},
        {nullptr, "TRIG:SEQ3:DEL 16E-9", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:SEQ3:DEL MIN", 0, "1:175=6"},
        {nullptr, "TRIG:SEQ2:DEL MIN", 0, "1:177=2"},
        // The delay counter goes beyond 32-bit signed values.
        {nullptr, "TRIG:SEQ3:DEL MAX", 0, "1:175=2500000000"},
        {nullptr, "TRIG:SEQ3:DEL 20", 0, "1:175=2500000000"},
        {nullptr, "TRIG:SEQ3:DEL 20.1", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:SEQ2:DEL MAX", 0, "1:177=1875000000"},
        {nullptr, "TRIG:SEQ2:DEL 16", kErrDataOutOfRange, ""},
        // Keywords step by the zoom width in steps.
        {[] { data.trigDelay = 100; data.zoomWidth = 40.0f; }, "TRIG:SEQ3:DEL UP", 0, "1:175=140"},
        {[] { data.trigDelay = 100; data.zoomWidth = 12.7f; }, "TRIG:SEQ3:DEL DOWN", 0, "1:175=88"},
        {[] { data.trigDelay = 40; data.zoomWidth = 40.0f; }, "TRIG:SEQ3:DEL DOWN", kErrDataOutOfRange, ""},
        {[] { data.pulseT1 = 1875000000; }, "TRIG:SEQ2:DEL UP", kErrDataOutOfRange, ""},
        // A damaged zoom width is no step.
        {[] { data.trigDelay = 100; data.zoomWidth = std::nanf(""); }, "TRIG:SEQ3:DEL UP", kErrDataOutOfRange, ""},
        {[] { data.trigDelay = 100; data.zoomWidth = -3.0f; }, "TRIG:SEQ3:DEL DOWN", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:SEQ3:DEL DEF", kErrQuery, ""},
        // DELDpulse: SEQuence 1 or 2, 2..max, keywords step by 1.
        {nullptr, "TRIG:DELD 1E-6", 0, "1:194=125"},
        {nullptr, "TRIG:SEQ2:DELD 16E-9", 0, "1:194=2"},
        {nullptr, "TRIG:DELD 8E-9", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:SEQ3:DELD 1E-6", kErrSuffixOutOfRange, ""},
        {[] { data.pulseT2 = 100; }, "TRIG:DELD UP", 0, "1:194=101"},
        {[] { data.pulseT2 = 100; }, "TRIG:DELD DOWN", 0, "1:194=99"},
        {[] { data.pulseT2 = 1875000000; }, "TRIG:DELD UP", kErrDataOutOfRange, ""},
        {[] { data.pulseT2 = 2; }, "TRIG:DELD DOWN", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:DELD INF", kErrQuery, ""},
        // ECOunt: SEQuence 1 or 4, 3..16384.
        {nullptr, "TRIG:ECO 10", 0, "1:176=10"},
        {nullptr, "TRIG:SEQ4:ECO 10", 0, "1:176=10"},
        {nullptr, "TRIG:SEQ2:ECO 10", kErrSuffixOutOfRange, ""},
        {nullptr, "TRIG:ECO 2", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:ECO 16385", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:ECO MAX", 0, "1:176=16384"},
        {[] { data.eventCount = 3; }, "TRIG:ECO UP", 0, "1:176=4"},
        {[] { data.eventCount = 3; }, "TRIG:ECO DOWN", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:ECO DEF", kErrQuery, ""},
    });
    // Queries print steps times 8 ns in two-decimal exponent form: 12500 steps is 1.00e-04, 125 is
    // 1.00e-06, and 2500000000 is 2.00e+01. That last count is written with a u suffix because it
    // exceeds int.
    checkQueries({
        {[] { data.trigHoldoff = 12500; }, "TRIG:HOLD?", "1.00e-04", 0},
        {[] { data.trigHoldoff = 12500; }, "TRIG:SEQ3:HOLD?", "1.00e-04", 0},
        {[] { data.pulseT1 = 125; }, "TRIG:SEQ2:DEL?", "1.00e-06", 0},
        {[] { data.trigDelay = 2500000000u; }, "TRIG:SEQ3:DEL?", "2.00e+01", 0},
        {nullptr, "TRIG:DEL?", nullptr, kErrSuffixOutOfRange},
        {[] { data.pulseT2 = 250; }, "TRIG:DELD?", "2.00e-06", 0},
        {[] { data.eventCount = 17; }, "TRIG:SEQ4:ECO?", "17", 0},
        // A numeric keyword after a query is accepted and answers the current value.
        {[] { data.trigHoldoff = 12500; }, "TRIG:HOLD? MIN", "1.00e-04", 0},
        {[] { data.eventCount = 17; }, "TRIG:ECO? MAX", "17", 0},
    });
}

// Coupling, filters, hysteresis and slope are stored per channel, so the request moves with the
// source; a source with no channel, such as 7, falls back to channel 1.
TEST_F(TriggerCommands, ChannelSettingsActOnTheSourceChannel)
{
    // Returns a setup lambda that copies both sources by value, so each case carries its own pair.
    auto source = [](int16_t trig, int16_t qualif) {
        return [=] { data.trigSource = trig; data.qualifSource = qualif; };
    };
    // The filters share the coupling field: HPAS ON writes 2, HPAS OFF writes 1, and LPAS on
    // writes 3. HYST takes 0 or 3 only, written as 0 or 1, so 1 is refused and MAX gives 3. SLOP
    // knows only POS and NEG. TYP knows INF, SUP, INS and OUT, on SEQuence 1 or 2 only.
    checkSets({
        {source(2, 0), "TRIG:COUP AC", 0, "1:183=0"},
        {source(2, 0), "TRIG:COUP DC", 0, "1:183=1"},
        {source(7, 0), "TRIG:COUP DC", 0, "1:181=1"},  // no channel source: channel 1
        {source(3, 0), "TRIG:FILT:HPAS ON", 0, "1:184=2"},
        {source(3, 0), "TRIG:FILT:HPAS:STAT OFF", 0, "1:184=1"},
        {source(3, 0), "TRIG:FILT:LPAS 1", 0, "1:184=3"},
        {source(3, 0), "TRIG:FILT2:LPAS ON", kErrSuffixOutOfRange, ""},
        {source(3, 0), "TRIG:FILT:LPAS:STAT2 ON", kErrSuffixOutOfRange, ""},
        {source(1, 0), "TRIG:HYST 3", 0, "1:190=1"},
        {source(1, 0), "TRIG:HYST 0", 0, "1:190=0"},
        {source(1, 0), "TRIG:HYST 1", kErrDataOutOfRange, ""},
        {source(1, 0), "TRIG:HYST MAX", 0, "1:190=1"},
        {source(1, 0), "TRIG:HYST DEF", kErrQuery, ""},
        {source(0, 0), "TRIG:SLOP POS", 0, "1:185=0"},
        {source(0, 0), "TRIG:SEQ2:SLOP NEG", 0, "1:185=1"},
        {source(0, 0), "TRIG:SLOP EITH", kErrInvalidCharacterData, ""},
        {source(0, 0), "TRIG:SLOP NO", kErrInvalidCharacterData, ""},
        {source(0, 0), "TRIG:SLOP WIND", kErrInvalidCharacterData, ""},
        {nullptr, "TRIG:TYP INF", 0, "1:179=0"},
        {nullptr, "TRIG:TYP SUP", 0, "1:179=1"},
        {nullptr, "TRIG:SEQ2:TYP INS", 0, "1:179=2"},
        {nullptr, "TRIG:TYP OUT", 0, "1:179=3"},
        {nullptr, "TRIG:TYP EQU", kErrInvalidCharacterData, ""},
        {nullptr, "TRIG:SEQ3:TYP INF", kErrSuffixOutOfRange, ""},
        // ARM: the qualifier's channel, SEQuence 1, 3 or 4.
        {source(0, 3), "ARM:COUP AC", 0, "1:184=0"},
        {source(0, 3), "ARM:SEQ2:COUP AC", kErrSuffixOutOfRange, ""},
        {source(0, 3), "ARM:SEQ3:SLOP NEG", 0, "1:188=1"},
        {source(0, 3), "ARM:SEQ4:HYST 3", 0, "1:192=1"},
        {source(0, 3), "ARM:FILT:HPAS ON", 0, "1:184=2"},
        {source(0, 2), "ARM:FILT:LPAS:STAT OFF", 0, "1:183=1"},
        {source(0, 3), "ARM:SEQ2:FILT:LPAS ON", kErrSuffixOutOfRange, ""},
    });
    // TRIG:COUP reads field values 0 and 2 as AC, 1 and 3 as DC, and 4 as NONE. ARM:COUP knows
    // only 0 and 1 and reads 2 and 3 as NONE. Hysteresis 5 reads as 3, like 1; slope 7 reads as
    // NEG, like 1. Pulse type 2 reads back as INT, although the set keyword is INS.
    checkQueries({
        {[] { data.trigSource = 1; data.trigCouplingCh2 = 0; }, "TRIG:COUP?", "AC", 0},
        {[] { data.trigSource = 1; data.trigCouplingCh2 = 1; }, "TRIG:COUP?", "DC", 0},
        {[] { data.trigSource = 1; data.trigCouplingCh2 = 2; }, "TRIG:COUP?", "AC", 0},
        {[] { data.trigSource = 1; data.trigCouplingCh2 = 3; }, "TRIG:COUP?", "DC", 0},
        {[] { data.trigSource = 1; data.trigCouplingCh2 = 4; }, "TRIG:COUP?", "NONE", 0},
        {[] { data.qualifSource = 1; data.trigCouplingCh2 = 0; }, "ARM:COUP?", "AC", 0},
        {[] { data.qualifSource = 1; data.trigCouplingCh2 = 1; }, "ARM:COUP?", "DC", 0},
        {[] { data.qualifSource = 1; data.trigCouplingCh2 = 2; }, "ARM:COUP?", "NONE", 0},
        {[] { data.qualifSource = 1; data.trigCouplingCh2 = 3; }, "ARM:COUP?", "NONE", 0},
        {[] { data.trigCouplingCh1 = 2; }, "TRIG:FILT:HPAS?", "1", 0},
        {[] { data.trigCouplingCh1 = 3; }, "TRIG:FILT:HPAS:STAT?", "0", 0},
        {[] { data.trigCouplingCh1 = 3; }, "TRIG:FILT:LPAS?", "1", 0},
        {[] { data.qualifSource = 3; data.trigCouplingCh4 = 2; }, "ARM:FILT:HPAS?", "1", 0},
        {[] { data.noiseRejectCh1 = 1; }, "TRIG:HYST?", "3", 0},
        {[] { data.noiseRejectCh1 = 0; }, "TRIG:HYST?", "0", 0},
        {[] { data.noiseRejectCh1 = 5; }, "TRIG:HYST?", "3", 0},
        {[] { data.trigEdgeCh1 = 0; }, "TRIG:SLOP?", "POS", 0},
        {[] { data.trigEdgeCh1 = 1; }, "TRIG:SLOP?", "NEG", 0},
        {[] { data.trigEdgeCh1 = 7; }, "TRIG:SLOP?", "NEG", 0},
        {[] { data.qualifSource = 3; data.trigEdgeCh4 = 1; }, "ARM:SEQ4:SLOP?", "NEG", 0},
        {nullptr, "ARM:SEQ2:SLOP?", nullptr, kErrSuffixOutOfRange},
        {[] { data.pulseType = 0; }, "TRIG:TYP?", "INF", 0},
        {[] { data.pulseType = 1; }, "TRIG:TYP?", "SUP", 0},
        {[] { data.pulseType = 2; }, "TRIG:TYP?", "INT", 0},
        {[] { data.pulseType = 3; }, "TRIG:SEQ2:TYP?", "OUT", 0},
    });
}

// HYST 3 on channel 1 asks for noise rejection 1, which the query turns back into 3.
TEST_F(TriggerCommands, HysteresisThreeSetsNoiseRejectAndReadsBackThree)
{
    // The source is channel 1 from reset(), so the request names the channel 1 field.
    ASSERT_EQ(run("TRIG:HYST 3").requests, "1:189=1");
    data.noiseRejectCh1 = 1;
    EXPECT_EQ(run("TRIG:HYST?").reply, "3\n\r");
}

// With field value 2 the two coupling queries disagree, as the tables in
// ChannelSettingsActOnTheSourceChannel also show.
TEST_F(TriggerCommands, CouplingQueriesReadFiltersDifferently)
{
    data.trigSource = 0;
    data.qualifSource = 0;
    data.trigCouplingCh1 = 2;  // high-pass filter on
    EXPECT_EQ(run("TRIG:COUP?").reply, "AC\n\r");
    EXPECT_EQ(run("ARM:COUP?").reply, "NONE\n\r");
}

// INT1..INT4 (INTERNAL is the long form) map to indexes 0..3 and are checked against
// hwChannelMask. ARM refuses other kinds of source such as AINT and TIM with a settings conflict.
TEST_F(TriggerCommands, SourcesMustBeInstalledChannels)
{
    checkSets({
        {nullptr, "TRIG:SOUR INT1", 0, "1:112=0"},
        {nullptr, "TRIG:SOUR INT2", 0, "1:112=1"},
        {nullptr, "TRIG:SOUR INTERNAL3", 0, "1:112=2"},
        {nullptr, "TRIG:SEQ4:SOUR INT4", 0, "1:112=3"},
        {nullptr, "TRIG:SOUR2 INT4", kErrSuffixOutOfRange, ""},
        {nullptr, "ARM:SOUR INT2", 0, "1:174=1"},
        {nullptr, "ARM:SEQ3:SOUR INTERNAL4", 0, "1:174=3"},
        {nullptr, "ARM:SOUR AINT", kErrSettingsConflict, ""},
        {nullptr, "ARM:SOUR TIM", kErrSettingsConflict, ""},
        {nullptr, "ARM:SEQ2:SOUR INT1", kErrSuffixOutOfRange, ""},
        // The two-channel model has channels 1 and 4.
        {[] { data.hwChannelMask = 9; }, "TRIG:SOUR INT1", 0, "1:112=0"},
        {[] { data.hwChannelMask = 9; }, "TRIG:SOUR INT2", kErrSettingsConflict, ""},
        {[] { data.hwChannelMask = 9; }, "TRIG:SOUR INT3", kErrSettingsConflict, ""},
        {[] { data.hwChannelMask = 9; }, "TRIG:SOUR INT4", 0, "1:112=3"},
        {[] { data.hwChannelMask = 9; }, "ARM:SOUR INTERNAL2", kErrSettingsConflict, ""},
        {[] { data.hwChannelMask = 9; }, "ARM:SOUR INT4", 0, "1:174=3"},
    });
    // Index 4, which has no channel, still reads as INT4.
    checkQueries({
        {[] { data.trigSource = 0; }, "TRIG:SOUR?", "INT1", 0},
        {[] { data.trigSource = 2; }, "TRIG:SOUR?", "INT3", 0},
        {[] { data.trigSource = 3; }, "TRIG:SOUR?", "INT4", 0},
        {[] { data.trigSource = 4; }, "TRIG:SOUR?", "INT4", 0},
        {[] { data.qualifSource = 1; }, "ARM:SOUR?", "INT2", 0},
    });
}

// Levels are sent in thousandths of the source trace's screen range above its offset, so the
// traces must be installed first.
TEST_F(TriggerCommands, LevelsConvertThroughTheSourceTrace)
{
    installTraces();
    // Tracing channel 1: (5 - 1) / 80 x 1000 gives 50. 5.05 gives 50.625, which rounds to 51.
    // -2.02 gives -37.75, which TRIG rounds to -38 and ARM truncates to -37. 80.9 gives 998.75,
    // which becomes 999; 81.1 gives 1001.25, past 1000. On channel 4, 1 V is 32760 codes, or
    // 125.04 thousandths of 262 codes, so 125. Source 4 has no trace: TRIG refuses it with a
    // suffix error, ARM with a settings conflict.
    checkSets({
        // Channel 1: thousandths of 80 V above an offset of 1 V, rounded to nearest.
        {nullptr, "TRIG:LEV 5", 0, "1:113=50"},
        {nullptr, "TRIG:SEQ3:LEV 5.03", 0, "1:113=50"},
        {nullptr, "TRIG:LEV 5.05", 0, "1:113=51"},
        {nullptr, "TRIG:LEV -2.02", 0, "1:113=-38"},
        {nullptr, "TRIG:LEV 80.9", 0, "1:113=999"},
        {nullptr, "TRIG:LEV 81.1", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:LEV -79.1", kErrDataOutOfRange, ""},
        {nullptr, "TRIG:LEV MAX", 0, "1:113=1000"},
        {nullptr, "TRIG:LEV MIN", 0, "1:113=-1000"},
        {[] { data.trigLevelCh1 = 1000; }, "TRIG:LEV UP", kErrDataOutOfRange, ""},
        {[] { data.trigLevelCh1 = 1000; }, "TRIG:LEV DOWN", 0, "1:113=999"},
        {nullptr, "TRIG:LEV DEF", kErrQuery, ""},
        {nullptr, "TRIG:LEV2 5", kErrSuffixOutOfRange, ""},
        {[] { data.trigSource = 4; }, "TRIG:LEV 0", kErrSuffixOutOfRange, ""},
        // Channel 4: 262 codes of 1/32760 V a thousandth.
        {[] { data.trigSource = 3; }, "TRIG:LEV 1", 0, "1:116=125"},
        // ARM: truncated toward zero, on the qualifier's channel.
        {nullptr, "ARM:LEV 5", 0, "1:113=50"},
        {nullptr, "ARM:LEV -2.02", 0, "1:113=-37"},
        {[] { data.qualifSource = 3; }, "ARM:SEQ3:LEV 1", 0, "1:116=125"},
        {[] { data.qualifSource = 3; }, "ARM:SEQ2:LEV 0", kErrSuffixOutOfRange, ""},
        {[] { data.qualifSource = 4; }, "ARM:LEV 0", kErrSettingsConflict, ""},
        {[] { data.trigLevelCh1 = -1000; }, "ARM:LEV DOWN", kErrDataOutOfRange, ""},
    });
    // On channel 4, -500 x 262 codes is -3.998 V, printed as -4.00e+00. A keyword after the query
    // and SEQ4 on ARM leave the answer unchanged.
    checkQueries({
        // 100 thousandths of 80 V plus 1 V.
        {[] { data.trigLevelCh1 = 100; }, "TRIG:LEV?", "9.00e+00", 0},
        {[] { data.trigLevelCh1 = 100; }, "TRIG:LEV? MAX", "9.00e+00", 0},
        {[] { data.trigLevelCh1 = 100; }, "ARM:SEQ4:LEV?", "9.00e+00", 0},
        {[] { data.trigSource = 3; data.trigLevelCh4 = -500; }, "TRIG:LEV?", "-4.00e+00", 0},
        {[] { data.trigSource = 4; }, "TRIG:LEV?", nullptr, kErrSuffixOutOfRange},
    });
}

} // namespace
