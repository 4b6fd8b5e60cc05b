// What each key does, mode by mode: getRequest over a prepared setup, and the smart-probe keys.
#include "core/frontpanel.h"
#include "tests/core/command_fixture.h"
#include "tests/support/hangbound.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <linux/input.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sender value that SetUp registers through setKeySender. set and screen stamp it on each expected
// record, and the hand-built records below pass it too, except the hardcopy one, which expects
// kSenderHardcopyKey.
constexpr intptr_t kKeys = 0x7A01;

// Expected REQ_SET_PARAM record for a parameter code. The arguments come as value then aux, while
// the record stores aux before value, and its float field stays 0.0f. For example,
// set(param::offsetCh1, 110) is {REQ_SET_PARAM, offsetCh1, 0, 110, 0.0f, kKeys}.
pipe_dial set(int param, intptr_t value, intptr_t aux = 0)
{
    return pipe_dial{REQ_SET_PARAM, param, aux, value, 0.0f, kKeys};
}
// Same layout for REQ_SCREEN records, with a screen code such as IhmKeyHelp in place of the
// parameter. For key help the aux slot holds the key mask, as in screen(IhmKeyHelp, 121, 0x2).
pipe_dial screen(int32_t code, intptr_t value, intptr_t aux = 0)
{
    return pipe_dial{REQ_SCREEN, code, aux, value, 0.0f, kKeys};
}

// The single record a short press yields for a key the mode does not list, or while keyLock is
// set. Long or repeat presses of such keys yield nothing instead.
const pipe_dial kInactive = screen(IhmMessage, MessageKeyInactive);

// Fixture over CommandTest that makes getRequest report kKeys as sender and starts each test with
// channel 0 active in the scope, meter and harmonic key functions.
class KeyTablesTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        // Registered before any request is built, since the expected records assume getRequest
        // stamps kKeys on them.
        setKeySender(kKeys);
        // The active channel survives check's copy of init_par, so resetting it here keeps one
        // test's channel presses from leaking into the next.
        for (TKeyFunction f : {KeyFunctionScope, KeyFunctionMeter, KeyFunctionHarmonic})
            setActiveKeyChannel(f, 0);
    }

    // Runs getRequest into a zeroed buffer of kKeyRecords entries and returns only the n records
    // it reports, so comparisons ignore the unused tail.
    static std::vector<pipe_dial> keys(uint32_t mask, TPressType press, int32_t held = 0)
    {
        pipe_dial out[kKeyRecords] = {};
        const int n = getRequest(mask, press, held, out);
        return std::vector<pipe_dial>(out, out + n);
    }

    // The zoom record a request points to.
    static TZoomRect zoom(const pipe_dial& r) { return *reinterpret_cast<const TZoomRect*>(r.auxValue); }
};

// One table case: a label for SCOPED_TRACE, a lambda that adjusts data and key state, the key
// mask, the press type, the held duration, and the exact records expected in order.
struct Row {
    const char* what;
    std::function<void()> setup;
    uint32_t key;
    TPressType press;
    int32_t held;
    std::vector<pipe_dial> records;
};

// Each row on the defaults with its own changes.
template <size_t N>
void check(const Row (&rows)[N])
{
    // Rows run in order, each on a fresh copy of init_par, so data changes never carry between
    // rows. Channel state changed by getRequest itself does carry over, and
    // ChannelKeysInEveryModeWithAChannel relies on that.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::memcpy(&data, &init_par, sizeof(database));
        row.setup();
        pipe_dial out[kKeyRecords] = {};
        const int n = getRequest(row.key, row.press, row.held, out);
        // Compares whole vectors, so an extra, missing or reordered record fails, and an empty
        // expectation asserts that getRequest returned zero.
        EXPECT_EQ(std::vector<pipe_dial>(out, out + n), row.records);
    }
}

// Puts data into mode 16 with trace format 0, the plain scope view the rows assume. Rows that need
// FFT set traceFormat 1 after calling it.
void scope(int active = 0)
{
    data.instrumentMode = 16;
    data.traceFormat = 0;
    setActiveKeyChannel(KeyFunctionScope, active);
}

TEST_F(KeyTablesTest, ScopeKeysByPressType)
{
    // The limits are read from max_par once, so the [=] lambdas can use them. Offsets are
    // symmetric, so a start at 3 - maxOffset stepping down lands on -maxOffset.
    const int16_t maxOffset = max_par.offsetCh1;
    const int16_t maxSensitivity = max_par.sensitivityCh3;
    // Worked steps from these rows: sensitivity moves by 1 and clamps at 0 and at its max. The
    // offset moves by 10 on a short press or on a repeat held 2000000, and by 50 on a repeat held
    // 2050000. A step that would cross zero stops at 0 (-5 up gives 0, 5 down gives 0). Held and
    // long presses resend the current offset. Run/stop 1 gives 0, and 2 gives 1.
    const Row rows[] = {
        {"sensitivity up on the active channel", [] { scope(2); data.sensitivityCh3 = 2; }, 0x10000, PRESS_SHORT, 0,
         {set(param::sensitivityCh3, 3)}},
        {"sensitivity up at its limit", [=] { scope(2); data.sensitivityCh3 = maxSensitivity; }, 0x10000, PRESS_REPEAT, 0,
         {set(param::sensitivityCh3, maxSensitivity)}},
        {"sensitivity down at 0", [] { scope(1); data.sensitivityCh2 = 0; }, 0x8000, PRESS_SHORT, 0,
         {set(param::sensitivityCh2, 0)}},
        {"offset up across zero stops at 0", [] { scope(); data.offsetCh1 = -5; }, 0x400, PRESS_SHORT, 0,
         {set(param::offsetCh1, 0)}},
        {"offset up", [] { scope(); data.offsetCh1 = 100; }, 0x400, PRESS_REPEAT, 2000000, {set(param::offsetCh1, 110)}},
        {"offset up after 2 s", [] { scope(); data.offsetCh1 = 100; }, 0x400, PRESS_REPEAT, 2050000,
         {set(param::offsetCh1, 150)}},
        {"offset held sends the current value", [] { scope(); data.offsetCh1 = 100; }, 0x400, PRESS_HELD, 2050000,
         {set(param::offsetCh1, 100)}},
        {"offset long sends the current value", [] { scope(); data.offsetCh1 = 100; }, 0x400, PRESS_LONG, 400000,
         {set(param::offsetCh1, 100)}},
        {"offset up at the limit", [=] { scope(); data.offsetCh1 = static_cast<int16_t>(maxOffset - 3); }, 0x400,
         PRESS_SHORT, 0, {set(param::offsetCh1, maxOffset)}},
        {"offset down across zero stops at 0", [] { scope(); data.offsetCh1 = 5; }, 0x800, PRESS_SHORT, 0,
         {set(param::offsetCh1, 0)}},
        {"offset down at minus the limit", [=] { scope(); data.offsetCh1 = static_cast<int16_t>(3 - maxOffset); },
         0x800, PRESS_SHORT, 0, {set(param::offsetCh1, -maxOffset)}},
        {"FFT offset", [] { scope(3); data.traceFormat = 1; data.fftOffsetCh4 = 7; }, 0x400, PRESS_SHORT, 0,
         {set(param::fftOffsetCh4, 17)}},
        {"coupling steps on the long press and every later tick", [] { scope(); data.couplingCh1 = 0; }, 0x20000,
         PRESS_HELD, 0, {set(param::couplingCh1, 1)}},
        {"trigger mode held", [] { scope(); data.trigMode = 0; }, 0x100, PRESS_HELD, 0, {set(param::trigMode, 1)}},
        {"run/stop", [] { scope(); data.acqRunStop = 1; }, 0x8, PRESS_SHORT, 0, {set(param::acqRunStop, 0)}},
        {"run/stop from 2", [] { scope(); data.acqRunStop = 2; }, 0x8, PRESS_LONG, 0, {set(param::acqRunStop, 1)}},
        {"edge of the trigger source", [] { scope(); data.trigSource = 2; data.trigEdgeCh3 = 0; }, 0x2000, PRESS_SHORT,
         0, {set(param::trigEdgeCh3, 1)}},
        {"toggle short or long only", [] { scope(); data.keyToggleFlag = 0; }, 0x4000, PRESS_HELD, 0, {}},
        {"reference capture", [] { scope(); data.refCapture = 0; }, 0x10, PRESS_LONG, 0, {set(param::refCapture, 255)}},
        {"autoset", [] { scope(); }, 0x1, PRESS_SHORT, 0, {set(param::autosetRequest, 0)}},
        {"autoset in FFT", [] { scope(); data.traceFormat = 1; }, 0x200001, PRESS_LONG, 0,
         {set(param::autosetRequest, 11)}},
        {"time base", [] { scope(); data.timeBaseIndex = 5; }, 0x2, PRESS_SHORT, 0, {set(param::timeBaseIndex, 4)}},
        {"brightness down stops at 3", [] { scope(); data.displayBrightness = 3; }, 0x1000000, PRESS_SHORT, 0,
         {set(param::displayBrightness, 3)}},
        {"brightness up", [] { scope(); data.displayBrightness = 8; }, 0x80000, PRESS_SHORT, 0,
         {set(param::displayBrightness, 9)}},
        {"home screen", [] { scope(); }, 0x2000000, PRESS_HELD, 0, {}},
        {"direct command, then the reference channel",
         [] { scope(); }, 0x4200000, PRESS_SHORT, 0, {screen(IhmDirectCommand, 0), set(param::measRefChannel, 2)}},
        {"trigger on channel 4", [] { scope(); }, 0x840000, PRESS_LONG, 0,
         {set(param::trigSource, 3), set(param::trigLevelAuto, 1)}},
        {"cursor state 3 sends nothing", [] { scope(); data.cursorState = 3; }, 0x10000000, PRESS_SHORT, 0, {}},
        {"split screen", [] { scope(); data.splitLayout = 1; }, 0x1000, PRESS_SHORT, 0, {set(param::splitLayout, 0)}},
        {"a key the mode does not list: short", [] { scope(); }, 0x40000000, PRESS_SHORT, 0, {kInactive}},
        {"a key the mode does not list: long", [] { scope(); }, 0x40000000, PRESS_LONG, 0, {}},
        {"key help", [] { scope(); data.keyHelpOn = 1; }, 0x2, PRESS_SHORT, 0, {screen(IhmKeyHelp, 121, 0x2)}},
        {"key help of an unlisted key", [] { scope(); data.keyHelpOn = 1; }, 0x40000000, PRESS_LONG, 0,
         {screen(IhmKeyHelp, -1, 0x40000000)}},
        {"key help of a channel key's long press", [] { scope(); data.keyHelpOn = 1; }, 0x100000, PRESS_LONG, 0,
         {screen(IhmKeyHelp, 58, 0x100000)}},
        // The ticks after a long press must not replace its help with that of no action.
        {"key help: a key held on after its long press", [] { scope(); data.keyHelpOn = 1; }, 0x100000, PRESS_HELD, 0,
         {}},
        {"key help: its repeat ticks", [] { scope(); data.keyHelpOn = 1; }, 0x100000, PRESS_REPEAT, 0, {}},
        {"key help of a key acting on repeat ticks", [] { scope(); data.keyHelpOn = 1; }, 0x8000, PRESS_REPEAT, 0,
         {screen(IhmKeyHelp, 70, 0x8000)}},
        {"the power key acts with the key help on", [] { scope(); data.keyHelpOn = 1; }, kKeyPower, PRESS_LONG, 0,
         {set(param::powerOffRequest, 0)}},
        {"the power key's short press", [] { scope(); }, kKeyPower, PRESS_SHORT, 0,
         {pipe_dial{REQ_SCREEN_SAVER, 5, 0, 0, 0.0f, kKeys}}},
        {"locked: short", [] { scope(); data.keyLock = 1; }, 0x10000, PRESS_SHORT, 0, {kInactive}},
        {"locked: repeat", [] { scope(); data.keyLock = 1; }, 0x10000, PRESS_REPEAT, 0, {}},
        {"locked: no key help", [] { scope(); data.keyLock = 1; data.keyHelpOn = 1; }, 0x2, PRESS_SHORT, 0, {kInactive}},
        {"locked: the power key still powers off", [] { scope(); data.keyLock = 1; }, kKeyPower, PRESS_LONG, 0,
         {set(param::powerOffRequest, 0)}},
        {"hardcopy", [] { scope(); }, 0x200, PRESS_SHORT, 0,
         {pipe_dial{REQ_SET_PARAM, param::hardcopyRequest, 0, 0, 0.0f, kSenderHardcopyKey}}},
        {"hardcopy: short press only", [] { scope(); }, 0x200, PRESS_LONG, 0, {}},
    };
    // The key-help rows expect one IhmKeyHelp record naming a help entry and the mask, or -1 for
    // an unlisted key. The ticks after a long press send nothing, and the power key still sends
    // powerOffRequest. Under keyLock, short presses give kInactive and repeats give nothing.
    check(rows);
}

// Channel keys 0x100000, 0x200000, 0x400000 and 0x800000 act on channels 1 to 4, as the trace and
// meter records show, while the mode decides what a long press does.
TEST_F(KeyTablesTest, ChannelKeysInEveryModeWithAChannel)
{
    const Row rows[] = {
        {"show", [] { scope(); }, 0x100000, PRESS_SHORT, 0, {set(param::traceOnCh1, 1)}},
        {"show a flagged channel", [] { scope(); data.channelFlags = 0x200; }, 0x200000, PRESS_SHORT, 0, {}},
        {"hide", [] { scope(); }, 0x400000, PRESS_DOUBLE, 0, {set(param::traceOnCh3, 0)}},
        {"autoset", [] { scope(); }, 0x800000, PRESS_LONG, 0, {set(param::autosetRequest, 8)}},
        {"held", [] { scope(); }, 0x800000, PRESS_HELD, 0, {}},
        {"harmonic autoset", [] { data.instrumentMode = 64; }, 0x800000, PRESS_LONG, 0, {set(param::autosetRequest, 8)}},
        {"harmonic autoset in FFT", [] { data.instrumentMode = 64; data.traceFormat = 1; }, 0x800000, PRESS_LONG, 0,
         {set(param::autosetRequest, 17)}},
        {"meter auto-range", [] { data.instrumentMode = 128; data.meterAutoRangeCh2 = 0; }, 0x200000, PRESS_LONG, 0,
         {set(param::meterAutoRangeCh2, 1)}},
        {"no channel keys in the recorder", [] { data.instrumentMode = 256; }, 0x200000, PRESS_SHORT, 0, {kInactive}},
    };
    // check resets only data, so each channel key press leaves its channel active in its own key
    // function. The last presses were 0x800000 in the scope and harmonic rows, giving 3, and
    // 0x200000 in the meter row, giving 1. The recorder row changed none of them.
    check(rows);
    // The press made the channel active in its mode.
    EXPECT_EQ(activeKeyChannel(KeyFunctionScope), 3);
    // Harmonic mode 64 uses the same key mask as the scope but keeps its own active channel.
    EXPECT_EQ(activeKeyChannel(KeyFunctionHarmonic), 3);
    EXPECT_EQ(activeKeyChannel(KeyFunctionMeter), 1);
}

TEST_F(KeyTablesTest, MeterKeysAndTheirChannelOneRules)
{
    // Puts data into meter mode 128 with a meter function and an active meter channel. The rows
    // show channel 1's range and coupling depending on that function, while channel 3 ignores it.
    auto meter = [](int active, int16_t function) {
        data.instrumentMode = 128;
        data.meterFunction = function;
        setActiveKeyChannel(KeyFunctionMeter, active);
    };
    // Coupling 0 with function 8 gives 4, while 10, 12 and -1 all step to 1. Coupling of channel 1
    // in function 1 sends nothing. Range down clamps at 0 for ohmRange and at 1 for capaRange.
    const Row rows[] = {
        {"range down", [=] { meter(0, 0); data.meterRangeCh1 = 2; }, 0x8000, PRESS_SHORT, 0, {set(param::meterRangeCh1, 1)}},
        {"resistance range", [=] { meter(0, 1); data.ohmRange = 0; }, 0x8000, PRESS_SHORT, 0, {set(param::ohmRange, 0)}},
        {"capacitance range stops at 1", [=] { meter(0, 3); data.capaRange = 1; }, 0x8000, PRESS_SHORT, 0,
         {set(param::capaRange, 1)}},
        {"capacitance range up", [=] { meter(0, 3); data.capaRange = 1; }, 0x10000, PRESS_REPEAT, 0,
         {set(param::capaRange, 2)}},
        {"channel 3 ignores the function", [=] { meter(2, 1); data.meterRangeCh3 = 0; }, 0x10000, PRESS_SHORT, 0,
         {set(param::meterRangeCh3, 1)}},
        {"coupling of channel 1 in resistance", [=] { meter(0, 1); }, 0x20000, PRESS_SHORT, 0, {}},
        {"coupling of channel 1 with bit 3", [=] { meter(0, 8); data.meterCouplingCh1 = 0; }, 0x20000, PRESS_SHORT, 0,
         {set(param::meterCouplingCh1, 4)}},
        {"coupling 10", [=] { meter(0, 0); data.meterCouplingCh1 = 10; }, 0x20000, PRESS_SHORT, 0,
         {set(param::meterCouplingCh1, 1)}},
        {"coupling above 10", [=] { meter(1, 1); data.meterCouplingCh2 = 12; }, 0x20000, PRESS_SHORT, 0,
         {set(param::meterCouplingCh2, 1)}},
        {"negative coupling", [=] { meter(1, 1); data.meterCouplingCh2 = -1; }, 0x20000, PRESS_SHORT, 0,
         {set(param::meterCouplingCh2, 1)}},
        {"an unlisted key", [=] { meter(0, 0); }, 0x4, PRESS_SHORT, 0, {kInactive}},
    };
    check(rows);
}

TEST_F(KeyTablesTest, OtherModesAndZoomRecords)
{
    // From zoomWidth 40 the zoom key sends one zoomState record whose TZoomRect, reached through
    // auxValue, sits at position 48750. From width 4 the same key sends a rectangle 40 wide.
    scope();
    data.zoomWidth = 40.0f;
    auto r = keys(0x80, PRESS_SHORT);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, param::zoomState);
    EXPECT_EQ(zoom(r[0]).windowPosition, 48750);
    data.zoomWidth = 4.0f;
    EXPECT_EQ(zoom(keys(0x80, PRESS_SHORT)[0]).windowWidth, 40.0f);

    // With traceFormat 1 the key works on the FFT fields, sending fftZoomState, and from an FFT
    // width of 40 the new width is 1.
    data.traceFormat = 1;
    data.fftZoomWidth = 40.0f;
    r = keys(0x80, PRESS_SHORT);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, param::fftZoomState);
    EXPECT_EQ(zoom(r[0]).windowWidth, 1.0f);

    // Trace format 2 behaves alike in modes 16 and 17: a long press first resets xyZoomFactor to
    // 100, then sends the zoomState record with width 40.
    for (uint16_t mode : {uint16_t{16}, uint16_t{17}}) {
        data.instrumentMode = mode;
        data.traceFormat = 2;
        r = keys(0x80, PRESS_LONG);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0], set(param::xyZoomFactor, 100));
        EXPECT_EQ(r[1].code, param::zoomState);
        EXPECT_EQ(zoom(r[1]).windowWidth, 40.0f);
    }

    // In mode 256 the zoom key first sends horizPosition 0, then the same zoom record as the
    // scope, positioned at 48750.
    data.instrumentMode = 256;
    data.zoomWidth = 40.0f;
    r = keys(0x80, PRESS_SHORT);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], set(param::horizPosition, 0));
    EXPECT_EQ(zoom(r[1]).windowPosition, 48750);

    // Mode 0x8000 lists 0x4000, giving an IhmExit screen record with value 180, and does not list
    // 0x8.
    data.instrumentMode = 0x8000;
    EXPECT_EQ(keys(0x4000, PRESS_SHORT), std::vector<pipe_dial>{screen(IhmExit, 180)});
    EXPECT_EQ(keys(0x8, PRESS_SHORT), std::vector<pipe_dial>{kInactive});
    // In mode 130 the split key sends the current splitLayout with its low bit flipped, whatever
    // value the fixture left there.
    data.instrumentMode = 130;
    EXPECT_EQ(keys(0x1000, PRESS_SHORT), std::vector<pipe_dial>{set(param::splitLayout, data.splitLayout ^ 1)});
}

TEST_F(KeyTablesTest, HorizontalStepsBoundedByTheZoomWidth)
{
    // NaN and -3 widths still give a bounded step: their rows expect a 10000 move on a repeat held
    // 2050000, where width 4 moves 1000.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One horizontal case: zoom width, key mask, press type, held duration, the position before,
    // and the single horizPosition expected after.
    struct H {
        float width;
        uint32_t key;
        TPressType press;
        int32_t held;
        int32_t from;
        int32_t to;
    };
    // At width 4 a short press moves 100 and a repeat held 2050000 moves 1000. Results clamp to
    // the range 0 to 90000 (89950 gives 90000, -50 gives 0). A double press resends the position
    // unchanged, and key 0x40 moves the other way.
    const H rows[] = {
        {40.0f, 0x4, PRESS_SHORT, 0, 0, 0},            // the whole record: nowhere to go
        {4.0f, 0x4, PRESS_SHORT, 0, 500, 600},
        {4.0f, 0x4, PRESS_REPEAT, 2050000, 500, 1500},
        {4.0f, 0x4, PRESS_SHORT, 0, 89950, 90000},
        {4.0f, 0x4, PRESS_SHORT, 0, -50, 0},
        {4.0f, 0x4, PRESS_DOUBLE, 0, 500, 500},
        {4.0f, 0x40, PRESS_SHORT, 0, 50, 0},
        {4.0f, 0x40, PRESS_LONG, 0, 500, 400},
        {nan, 0x40, PRESS_REPEAT, 2050000, 20000, 10000},
        {-3.0f, 0x40, PRESS_REPEAT, 2050000, 20000, 10000},
        {1e9f, 0x4, PRESS_SHORT, 0, 0, 0},
    };
    // scope() resets mode, format and active channel before each row, so only the width and the
    // start position differ between rows.
    for (const H& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " " + std::to_string(row.from));
        scope();
        data.zoomWidth = row.width;
        data.horizPosition = row.from;
        EXPECT_EQ(keys(row.key, row.press, row.held), std::vector<pipe_dial>{set(param::horizPosition, row.to)});
    }
    // The FFT trace moves fftHorizPosition by the same 100 from an fftZoomWidth of 4.
    scope();
    data.traceFormat = 1;
    data.fftZoomWidth = 4.0f;
    data.fftHorizPosition = 500;
    EXPECT_EQ(keys(0x4, PRESS_SHORT), std::vector<pipe_dial>{set(param::fftHorizPosition, 600)});
}

TEST_F(KeyTablesTest, NextUsableChannel)
{
    struct N {
        uint16_t mode;
        int16_t from;
        uint16_t flags;
        std::vector<pipe_dial> records;
    };
    // In mode 16, a start of 1 with flags 0x4 gives 4, a start of 8 with 0x100 gives 1, and 8191
    // with 0x2 gives no record. In mode 130 that same start gives 2, and with no flags the start
    // value is sent back unchanged.
    const N rows[] = {
        {16, 1, 0x4, {set(param::measRefChannel, 4)}},
        {16, 2, 0x0, {set(param::measRefChannel, 2)}},
        {16, 8, 0x100, {set(param::measRefChannel, 1)}},
        {16, 4, 0x4, {set(param::measRefChannel, 4)}},
        {16, 8191, 0x2, {}},
        {130, 8191, 0x2, {set(param::measRefChannel, 2)}},
        {130, 8191, 0x0, {set(param::measRefChannel, 8191)}},
        {130, 0, 0x800, {set(param::measRefChannel, 8)}},
        {130, 0, 0x0, {set(param::measRefChannel, 0)}},
    };
    // Rows set only mode, start channel and flags; data is not reset between them, so every other
    // field stays as earlier rows left it.
    for (const N& row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + " " + std::to_string(row.from) + " " + std::to_string(row.flags));
        data.instrumentMode = row.mode;
        data.measRefChannel = row.from;
        data.channelFlags = row.flags;
        EXPECT_EQ(keys(0x8000000, PRESS_SHORT), row.records);
    }
}

TEST_F(KeyTablesTest, PowerKeyBeepsAndRepeatPulses)
{
    // A plain short press leaves the simulated LED history as it was, while the power key's long
    // press adds to it.
    scope();
    const size_t leds = simboard::ledHistory().size();
    keys(0x10000, PRESS_SHORT);
    EXPECT_EQ(simboard::ledHistory().size(), leds);
    keys(kKeyPower, PRESS_LONG);
    EXPECT_GT(simboard::ledHistory().size(), leds);

    // The held press and the recordless 0x800000 repeat leave pulse24Count unchanged, while a
    // 0x10000 repeat, which yields a record, adds exactly one pulse.
    const uint32_t pulses = simboard::reg20().pulse24Count;
    keys(0x10000, PRESS_HELD);
    keys(0x800000, PRESS_REPEAT);  // no record: no pulse
    EXPECT_EQ(simboard::reg20().pulse24Count, pulses);
    keys(0x10000, PRESS_REPEAT);
    EXPECT_EQ(simboard::reg20().pulse24Count, pulses + 1);

    // A null output buffer, PRESS_DOWN and PRESS_WAIT_SECOND each make getRequest report 0
    // records.
    pipe_dial out[kKeyRecords] = {};
    EXPECT_EQ(getRequest(0x10000, PRESS_SHORT, 0, nullptr), 0);
    EXPECT_EQ(getRequest(0x10000, PRESS_DOWN, 0, out), 0);
    EXPECT_EQ(getRequest(0x10000, PRESS_WAIT_SECOND, 0, out), 0);
}

TEST_F(KeyTablesTest, ProbeKeysActAsTheirButtons)
{
    // Runs getKalvexRequest on a probe status bit set into a kKeyRecords buffer and keeps only the
    // records it reports.
    auto probeKeys = [](uint32_t bits) {
        pipe_dial out[kKeyRecords] = {};
        const int n = getKalvexRequest(bits, out);
        return std::vector<pipe_dial>(out, out + n);
    };
    // The two probe event records differ only in their code: 0 for a status of 0, and 1 once bit
    // 0x4 is set.
    const pipe_dial event0{REQ_PROBE_EVENT, 0, 0, 0, 0.0f, kKeys};
    const pipe_dial event1{REQ_PROBE_EVENT, 1, 0, 0, 0.0f, kKeys};
    // With bit 0x4 set and no probe linked, only event1 comes back, and the scope's active channel
    // becomes 1.
    scope();
    EXPECT_EQ(probeKeys(0), std::vector<pipe_dial>{event0});
    EXPECT_EQ(probeKeys(0x4), std::vector<pipe_dial>{event1});  // no probe
    EXPECT_EQ(activeKeyChannel(KeyFunctionScope), 1);

    struct P {
        int index;
        int button;   // 1: status 5, 2: status 6, 3: status 7, 0: none pressed
        std::vector<pipe_dial> records;
    };
    // Known start values make the steps visible: timeBaseIndex 5 goes to 4, and sensitivityCh2
    // goes from 2 to 3 because channel index 1 is the one made active.
    data.timeBaseIndex = 5;
    data.sensitivityCh2 = 2;
    // Index 255 or 7, or button 3, give no record at all. Only a status with no button pressed
    // falls back to event1.
    const P rows[] = {
        {2, 2, {set(param::timeBaseIndex, 4)}},         // second button, index 2: key 0x2
        {0, 1, {set(param::sensitivityCh2, 3)}},        // first button, index 0: key 0x10000
        {6, 2, {set(param::trigLevelAuto, 1)}},         // second button, index 6: key 0x40000
        {255, 1, {}},
        {7, 2, {}},
        {0, 3, {}},
        {0, 0, {event1}},
    };
    // Each row restores channel 0, links a probe with id 0x8001 on slot 1 with the row's index in
    // its second field, and presses its button if it has one. The status then moves the scope's
    // active channel to 1 every time.
    for (const P& row : rows) {
        SCOPED_TRACE(std::to_string(row.index) + " " + std::to_string(row.button));
        setActiveKeyChannel(KeyFunctionScope, 0);
        simboard::TProbeDescription d = probeWithId(0x8001);
        d.second = row.index;
        linkProbe(1, d);
        if (row.button)
            simboard::pressProbeButton(1, row.button);
        EXPECT_EQ(probeKeys(0x4 | 0x10), row.records);
        EXPECT_EQ(activeKeyChannel(KeyFunctionScope), 1);
    }
    // Mode 130 gets no records even with bit 0x4 set.
    data.instrumentMode = 130;
    EXPECT_TRUE(probeKeys(0x4).empty());
}

TEST_F(KeyTablesTest, ProgramDevicesReportEachLineEdgeOnceAndThePanelEvents)
{
    // The program's own devices over the simulated board, opened before any wait.
    std::unique_ptr<TFrontPanelIO> panel = makePanelDevices();
    panel->openDevices();
    // With nothing pending, a ticking wait reports Tick.
    EXPECT_EQ(panel->wait(true), TPanelWait::Tick);
    // A rise and a fall of GPIO 114 each report one LineEdge. readLine consumes it, so the next
    // wait is a plain Tick again.
    for (int level : {1, 0}) {
        simboard::setGpioInput(114, level);
        EXPECT_EQ(panel->wait(true), TPanelWait::LineEdge);
        panel->readLine();
        EXPECT_EQ(panel->wait(true), TPanelWait::Tick) << "the edge was read: no flood";
    }
    panel->writeSpi(4, 31);
    panel->readSpi(12);
    // A key pressed on the board shows up as an input event even on a non-ticking wait, and
    // readSpi(52) then returns the pressed mask 0x8.
    simboard::pressKeys(0x8);
    EXPECT_EQ(panel->wait(false), TPanelWait::InputEvent);
    struct input_event ev {};
    EXPECT_TRUE(panel->readInputEvent(&ev));
    EXPECT_EQ(panel->readSpi(52), 0x8u);
    // Released so the key is not left down on the simulated board.
    simboard::releaseKeys(0x8);
}

// The program's devices under the key logic as on a busy host: the first tick of a press comes
// 1.5 s late, or the first input event is read 1.2 s after the device reported it, or, once a
// press was decided, every one is. The press types
// the logic decides are noted instead of asking the tables.
class TStalledPanel : public TFrontPanelIO {
public:
    // FirstTick delays the first ticking wait by 1.5 s. FirstEventRead delays the first
    // readInputEvent by 1.2 s. EventRead delays every readInputEvent by 1.2 s once a press has
    // been noted.
    enum Stall { FirstTick, FirstEventRead, EventRead };
    explicit TStalledPanel(Stall stall = FirstTick) : stall_(stall) {}

    // One entry per decided short, double or long press, such as "long 0x80000000". It is read
    // only after the control thread has been joined.
    std::vector<std::string> presses;
    // Atomic because the control thread polls it while the key logic increments it on the test
    // thread.
    std::atomic<int> pressCount{0};

    void startLightSensor() override {}
    // Device calls pass through to the real program devices; only ticking waits and event reads
    // are delayed.
    void openDevices() override { devices_->openDevices(); }
    TPanelWait wait(bool tick) override
    {
        // stalled_ is set before sleeping, so only the first ticking wait sleeps; non-ticking
        // waits are never delayed.
        if (stall_ == FirstTick && tick && !stalled_) {
            stalled_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        return devices_->wait(tick);
    }
    bool readInputEvent(struct input_event* event) override
    {
        // Under EventRead, stalled_ stays false, so every read after the first noted press sleeps.
        // Under FirstEventRead it becomes true, and later reads run at once.
        if ((stall_ == EventRead && pressCount > 0) || (stall_ == FirstEventRead && !stalled_)) {
            stalled_ = stall_ == FirstEventRead;
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        }
        return devices_->readInputEvent(event);
    }
    void readLine() override { devices_->readLine(); }
    uint32_t readSpi(int id) override { return devices_->readSpi(id); }
    void writeSpi(int id, uint32_t value) override { devices_->writeSpi(id, value); }
    void pulse() override {}
    void luxAutoSet() override {}
    // Replaces the key tables: decided press types are noted with their mask and no records are
    // returned, so nothing is posted. Repeat and held ticks are ignored.
    int keyRequests(uint32_t keyMask, TPressType press, int32_t, pipe_dial*) override
    {
        if (press == PRESS_SHORT || press == PRESS_DOUBLE || press == PRESS_LONG) {
            char text[32];
            // The longest text, "double 0xFFFFFFFF", takes 17 characters plus the terminator, well
            // within 32 bytes.
            std::snprintf(text, sizeof text, "%s 0x%X", press == PRESS_LONG ? "long" : press == PRESS_SHORT ? "short" : "double",
                          keyMask);
            presses.push_back(text);
            ++pressCount;
        }
        return 0;
    }
    // Probe requests, posts and request-key clearing do nothing, so the panel only notes presses.
    int probeRequests(uint32_t, pipe_dial*) override { return 0; }
    void post(const pipe_dial&) override {}
    void clearRequestKey() override {}
    // Each pause between ticks lasts 50 ms here.
    void pauseTick() override { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

private:
    // Owned real devices, created with the panel, so each row's panel gets fresh ones.
    std::unique_ptr<TFrontPanelIO> devices_ = makePanelDevices();
    Stall stall_;
    bool stalled_ = false;
};

// The key thread measures a press by its own ticks only: a press from a control line is held
// until the thread has counted it (a long one) or read its keys down (any other), however late
// its ticks come.
TEST_F(KeyTablesTest, ControlLinePressOutlastsAStalledKeyThread)
{
    // Each control line with the stall that delays it and the one press the logic must decide;
    // "key 0x8 hold 200" still comes out short.
    const struct {
        const char* line;
        TStalledPanel::Stall stall;
        const char* press;
    } rows[] = {
        {"key power long", TStalledPanel::FirstTick, "long 0x80000000"},
        {"key ch1 long", TStalledPanel::FirstTick, "long 0x100000"},
        {"key ch1", TStalledPanel::FirstTick, "short 0x100000"},
        {"key ch1", TStalledPanel::FirstEventRead, "short 0x100000"},
        {"key 0x8 hold 200", TStalledPanel::FirstEventRead, "short 0x8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        // panel is declared before logic so that it outlives the TKeyLogic that uses it.
        TStalledPanel panel(row.stall);
        TKeyLogic logic(panel);
        logic.start();
        std::atomic<bool> done{false};
        std::string error;
        // The control line blocks until its press is over, so it runs on its own thread while this
        // thread drives the key logic.
        std::thread control([&] {
            simboard::runControlLine(row.line, &error);
            done = true;
        });
        // Steps until the line is done and the logic has stopped ticking, bounded by THangDeadline
        // so that a press that never ends cannot hang the run.
        for (THangDeadline end; (!done || logic.ticking()) && end.ahead();)
            logic.step();
        control.join();
        EXPECT_EQ(error, "");
        // Exactly one press must be decided, of the expected type, despite the stall.
        ASSERT_FALSE(panel.presses.empty());
        EXPECT_EQ(panel.presses.front(), row.press);
        EXPECT_EQ(panel.presses.size(), 1u) << panel.presses.back();
    }
}

// A long press is held for the press it holds: the ticks the key thread counted for the press
// before (a release sends no event that would end their count) and the ticks before its own
// event is read count for nothing, so a press whose event is read late is still a long one.
TEST_F(KeyTablesTest, ControlLineLongPressAfterAnotherPressWithItsEventReadLate)
{
    // Pairs of control lines run one after the other under the EventRead stall, with both presses
    // expected in order.
    const struct {
        const char* first;
        const char* second;
        const char* presses;
    } rows[] = {
        {"key ch1 long", "key power long", "long 0x100000, long 0x80000000"},
        {"key power long", "key power long", "long 0x80000000, long 0x80000000"},
        {"key ch1", "key power long", "short 0x100000, long 0x80000000"},
        {"key power long", "key ch1 long", "long 0x80000000, long 0x100000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.first) + " then " + row.second);
        // EventRead delays every event read once the first press is noted, so the second press is
        // always read late.
        TStalledPanel panel(TStalledPanel::EventRead);
        TKeyLogic logic(panel);
        logic.start();
        std::atomic<bool> done{false};
        std::string error;
        std::thread control([&] {
            simboard::runControlLine(row.first, &error);
            // The second press comes once the first is decided, its ticks left counted.
            for (THangDeadline end; panel.pressCount == 0 && end.ahead();)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A further 300 ms pass before the second line, which is skipped if the first line
            // reported an error.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (error.empty())
                simboard::runControlLine(row.second, &error);
            done = true;
        });
        // The key logic runs on this thread until both lines are done and ticking stops, bounded
        // by the deadline.
        for (THangDeadline end; (!done || logic.ticking()) && end.ahead();)
            logic.step();
        control.join();
        EXPECT_EQ(error, "");
        // Joins the noted presses with ", " so the whole sequence is compared in one string.
        std::string presses;
        for (const auto& p : panel.presses)
            presses += (presses.empty() ? "" : ", ") + p;
        EXPECT_EQ(presses, row.presses);
    }
}

} // namespace
