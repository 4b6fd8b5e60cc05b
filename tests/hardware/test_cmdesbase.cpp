// Board logic: outputs and inputs, start-up and screen-saver sequences, the blink, channel
// powering with its delayed power-down, and register 20 under concurrent writers.
#include "tests/hardware/hwtest.h"
#include "tests/support/hangbound.h"

#include "acquisition/TFonction.h"
#include "hardware/CmdesBase.h"
#include "hardware/handshake.h"

#include <functional>
#include <thread>

namespace {
// Flattens the simulator's sysfs write history into "path text" strings, in the order written, so
// a whole expected sequence of writes can be checked with one EXPECT_EQ.
std::vector<std::string> sysfsTexts()
{
    std::vector<std::string> out;
    for (const auto& w : simboard::sysfsWrites())
        out.push_back(w.path + " " + w.text);
    return out;
}

// Path prefixes: the GPIO prefix takes the line number and "/value" after it, and the LED prefix
// already ends in a slash so "brightness" or "trigger" can be added directly.
const std::string kGpio = "/sys/class/gpio/gpio";
const std::string kBlPower = "/sys/class/backlight/backlight.22/bl_power";
const std::string kBlBrightness = "/sys/class/backlight/backlight.22/brightness";
const std::string kLed = "/sys/class/leds/led426/";

// Reads a POSIX timer's remaining time (it_value) and reload period (it_interval); an it_value of
// zero means the timer is disarmed, which the tests use to confirm that a timer was stopped.
itimerspec timerState(timer_t id)
{
    itimerspec t{};
    timer_gettime(id, &t);
    return t;
}
// Converts a timespec to seconds as a double, e.g. {1, 500000000} gives 1.5.
double seconds(const timespec& t)
{
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}
} // namespace

// Table of CmdeLogique outputs. The rows imply this layout for channel power in register 20: bits
// 0-3 hold the mask, bits 4-7 its complement, bit 8 is set when any channel is on, bits 12-15 hold
// a copy, and bits 9-11 are left alone. For example, 9 over all-ones gives 0xFFFF9F69, and 0x1F is
// cut to 0xF, giving 0xF10F.
TEST_F(HardwareTest, CmdeLogiqueOutputs)
{
    struct Row {
        const char* what;
        int id;
        uint32_t value;
        uint32_t before;
        uint32_t after;  // register 20; equal to before for outputs outside it
        std::vector<std::string> sysfs;
    };
    // All-ones as the starting value shows which bits a command clears. Rows for outputs outside
    // register 20 start from 0x55, so any stray change to the register would show.
    constexpr uint32_t kAll = 0xFFFFFFFF;
    const Row rows[] = {
        {"bit 18 on", 9, 1, 0, 1u << 18, {}},
        {"bit 18 off", 9, 0, kAll, ~(1u << 18), {}},
        {"bit 19 on", 10, 7, 0, 1u << 19, {}},
        {"bit 20 off", 12, 0, kAll, ~(1u << 20), {}},
        {"lamp on", 15, 2, 0, 1u << 9, {}},
        {"lamp off", 15, 0, kAll, ~(1u << 9), {}},
        {"self-test lamps all passed", 13, 0xFF, kAll, 0xFFFFC3FF, {}},
        {"self-test lamps all failed", 13, 0x0F, 0, 0x3C00, {}},
        {"self-test lamps channels 1, 2 passed", 13, 0x33, 0, 0x3000, {}},
        {"status lamp", 14, 3, 0, 0xC00, {}},
        {"status lamp keeps bits 12-13", 14, 1, kAll, ~0x800u, {}},
        {"channel power 9", 17, 9, 0, 0x9169, {}},
        {"channel power 9 over ones", 17, 9, kAll, 0xFFFF9F69, {}},
        {"channel power 0", 17, 0, kAll, 0xFFFF0EF0, {}},
        {"channel power cut to 4 bits", 17, 0x1F, 0, 0xF10F, {}},
        {"probe bus 2", 19, 2, 0, 2u << 22, {}},
        {"probe bus cut to 2 bits", 19, 5, kAll, ~(2u << 22), {}},
        {"backlight on", 1, 3, 0x55, 0x55, {kBlPower + " 0"}},
        {"backlight off", 1, 0, 0x55, 0x55, {kBlPower + " 1"}},
        {"gpio 4", 2, 7, 0x55, 0x55, {kGpio + "4/value 1"}},
        {"gpio 121", 3, 0, 0x55, 0x55, {kGpio + "121/value 0"}},
        {"gpio 127", 5, 1, 0x55, 0x55, {kGpio + "127/value 1"}},
        {"gpio 141", 6, 1, 0x55, 0x55, {kGpio + "141/value 1"}},
        {"gpio 144", 7, 0, 0x55, 0x55, {kGpio + "144/value 0"}},
        {"FPGA reset line", 8, 1, 0x55, 0x55, {kGpio + "145/value 1"}},
        {"id 20 does nothing", 20, 1, 0x55, 0x55, {}},
        {"id 255 does nothing", 255, 1, 0x55, 0x55, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Seeding and clearing the histories come before the command, so the history checks below
        // see only that command's writes.
        simboard::pokeSpiRegister(20, row.before);
        simboard::clearHistories();
        EXPECT_EQ(CmdeLogique(static_cast<TCmdeLogiqueIdentifier>(row.id), row.value), 0);
        EXPECT_EQ(simboard::spiRegister(20), row.after);
        // Rows for sysfs outputs and unknown ids must not write register 20 at all. Every register
        // row changes the value, so it must produce at least one write.
        EXPECT_EQ(simboard::reg20History().empty(), row.after == row.before);
        EXPECT_EQ(sysfsTexts(), row.sysfs);
    }

    simboard::clearHistories();
    // Only the backlight level reaches sysfs; analogue id 2 writes nothing.
    CmdeAnalogique(ANALOG_BACKLIGHT_LEVEL, 7);
    CmdeAnalogique(static_cast<TCmdeAnalogiqueIdentifier>(2), 9);
    EXPECT_EQ(sysfsTexts(), std::vector<std::string>{kBlBrightness + " 7"});
    EXPECT_EQ(simboard::backlightBrightness(), "7");
}

// The pulse is a read-modify-write around bit 24. From 0x205 it writes 0x1000205 and then 0x205
// again, so the other bits survive both writes and the simulator counts one pulse.
TEST_F(HardwareTest, Pulse24WritesRegister20TwiceAroundTheBit)
{
    simboard::pokeSpiRegister(20, 0x205);
    simboard::clearHistories();
    const uint32_t pulsesBefore = simboard::reg20().pulse24Count;
    CmdeLogique(CMDE_REG20_PULSE24, 0);
    const auto history = simboard::reg20History();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].value, 0x1000205u);
    EXPECT_EQ(history[1].value, 0x205u);
    EXPECT_EQ(simboard::reg20().pulse24Count, pulsesBefore + 1);
}

// The beep writes 255 and then 0 to the LED brightness, at least 69 ms apart. Only the lower bound
// is tight.
TEST_F(HardwareTest, BeepHoldsTheLedFileOpenFor70Ms)
{
    simboard::clearLog();
    CmdeLogique(CMDE_BEEP, 0);
    const auto led = simboard::ledHistory();
    ASSERT_EQ(led.size(), 2u);
    EXPECT_EQ(led[0].text, "255");
    EXPECT_EQ(led[1].text, "0");
    const double gapMs = (led[1].timeNs - led[0].timeNs) / 1e6;
    EXPECT_GE(gapMs, 69.0);
    // Only a wait in the wrong unit: a loaded host kept the light on for 586 ms.
    EXPECT_LT(gapMs, 5000.0);
    // One open for both writes.
    int opens = 0;
    // Counts opens of the brightness file. Both writes must go through one open.
    for (const auto& e : simboard::log({simboard::TLogKind::Open}))
        opens += e.text == kLed + "brightness";
    EXPECT_EQ(opens, 1);
}

// The first BaseInit writes the LED, backlight and GPIO sequence in this exact order and leaves
// register 20 with only bits 20 and 9 set.
TEST_F(HardwareTest, BaseInitSetsTheInitialStateAndCreatesTheTimersOnce)
{
    simboard::pokeSpiRegister(20, 0);
    simboard::clearHistories();
    BaseInit(0);
    EXPECT_TRUE(boardTimersCreated());
    EXPECT_EQ(sysfsTexts(), (std::vector<std::string>{kLed + "trigger none", kLed + "brightness 255",
                                                      kLed + "brightness 0", kBlPower + " 0", kGpio + "145/value 1",
                                                      kGpio + "4/value 1", kGpio + "144/value 0"}));
    EXPECT_EQ(simboard::spiRegister(20), (1u << 20) | (1u << 9));
    const timer_t blink = o_g_blinkPeriodTimerId;

    // Later calls repeat the initial state only.
    simboard::clearHistories();
    BaseInit(1);
    BaseInit(0);
    // An unchanged timer id shows that the later calls did not create the timers again. Across
    // both later calls the LED trigger is written only once.
    EXPECT_EQ(o_g_blinkPeriodTimerId, blink);
    int triggers = 0;
    for (const std::string& s : sysfsTexts())
        triggers += s == kLed + "trigger none";
    EXPECT_EQ(triggers, 1);
}

// Register 20 starts with channels 0 and 3 powered (0x9169) plus the lamp, so the drop to 0x0F0
// shows that every channel was cut in one write while bit 9 stayed set.
TEST_F(HardwareTest, ScreenSaverSequencesAndTheBlink)
{
    BaseInit(0);
    simboard::pokeSpiRegister(20, 0x9169 | (1u << 9));
    simboard::clearHistories();

    EconomiseurEcran(true);
    EXPECT_EQ(o_g_synchroAcqDetail, SYNCHRO_STOP);
    EXPECT_EQ(sysfsTexts(), (std::vector<std::string>{kBlPower + " 1", kGpio + "144/value 1"}));
    // Every channel down at once, lamp on, the blink armed at 500 ms.
    EXPECT_EQ(simboard::spiRegister(20), 0x0F0u | (1u << 9));
    itimerspec t = timerState(o_g_blinkPeriodTimerId);
    EXPECT_DOUBLE_EQ(seconds(t.it_interval), 0.5);
    EXPECT_GT(seconds(t.it_value), 0.0);

    // The blink runs on its timer threads.
    bool blinked = false;
    // Polls every 10 ms until the lamp bit goes low, bounded by the hang deadline, because the
    // toggle happens asynchronously on the timer's own thread.
    for (THangDeadline end; !blinked && end.ahead();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        blinked = !simboard::reg20().lamp;
    }
    EXPECT_TRUE(blinked);

    // The detail word is reset directly so the check below can show that leaving the screen saver
    // does not set SYNCHRO_STOP again.
    o_g_synchroAcqDetail = SYNCHRO_NONE;
    simboard::clearHistories();
    EconomiseurEcran(false);
    EXPECT_EQ(o_g_synchroAcqDetail, SYNCHRO_NONE);
    EXPECT_EQ(sysfsTexts(), (std::vector<std::string>{kGpio + "144/value 0", kBlPower + " 0", kGpio + "4/value 1"}));
    t = timerState(o_g_blinkPeriodTimerId);
    EXPECT_EQ(seconds(t.it_value), 0.0);
    EXPECT_TRUE(simboard::reg20().lamp);
    // A late expiry after the stop leaves the lamp on.
    BlinkPeriodCallBack(sigval{});
    BlinkPeriodCallBack(sigval{});
    EXPECT_TRUE(simboard::reg20().lamp);
    // Channels stay off until the next front-end programming powers them.
    EXPECT_EQ(simboard::reg20().channelPower, 0);
}

// With no timer yet, CMDE_BLINK 1 sets the state alone. Each callback flips b_l_blinkPhase, the
// lamp follows the phase, and CMDE_BLINK 0 leaves the lamp on.
TEST_F(HardwareTest, BlinkCallbackTogglesTheLamp)
{
    CmdeLogique(CMDE_BLINK, 1);  // before BaseInit: no timer, the state alone
    EXPECT_TRUE(simboard::reg20().lamp);
    const uint8_t phase = b_l_blinkPhase;
    BlinkPeriodCallBack(sigval{});
    EXPECT_EQ(b_l_blinkPhase, phase ? 0 : 1);
    EXPECT_EQ(simboard::reg20().lamp, b_l_blinkPhase != 0);
    BlinkPeriodCallBack(sigval{});
    EXPECT_EQ(simboard::reg20().lamp, b_l_blinkPhase != 0);
    CmdeLogique(CMDE_BLINK, 0);
    EXPECT_TRUE(simboard::reg20().lamp);
}

TEST_F(HardwareTest, EtatLogiqueInputs)
{
    struct Row {
        const char* what;
        std::function<void(simboard::TScenario&)> scenario;
        uint16_t swBandwidth;
        int id;
        int expected;
    };
    // Small builders that return scenario modifiers. The input builder drives one GPIO line to 1,
    // so a row reads 1 only when the id maps to that line.
    const auto none = [](simboard::TScenario&) {};
    const auto code = [](int c) { return [c](simboard::TScenario& s) { s.boardCode = c; }; };
    const auto lines = [](int l) { return [l](simboard::TScenario& s) { s.bandwidthLines = l; }; };
    const auto input = [](int line) { return [line](simboard::TScenario& s) { s.gpioInputs.push_back({line, 1}); }; };
    const Row rows[] = {
        {"FPGA configured", none, 0, 0, 1},
        {"four-channel model", none, 0, 8, 0},
        {"two-channel model", [](simboard::TScenario& s) { s.model = 2; }, 0, 8, 1},
        {"board code 0", code(0), 0, 5, 0},
        {"board code 1", code(1), 0, 5, 1},
        {"board code 2", code(2), 0, 5, 2},
        {"board code 3", code(3), 0, 5, 3},
        {"board code 1: gpio106 set", code(1), 0, 9, 1},
        {"board code 1: gpio8 clear", code(1), 0, 10, 0},
        {"bandwidth lines 0 read as 1", lines(0), 0, 6, 1},
        {"bandwidth lines 1", lines(1), 0, 6, 1},
        {"bandwidth lines 2", lines(2), 0, 6, 2},
        {"bandwidth lines 3", lines(3), 0, 6, 3},
        {"bandwidth line 161", lines(2), 0, 11, 1},
        {"bandwidth line 160", lines(2), 0, 12, 0},
        {"override wins over the lines", lines(3), 2, 6, 2},
        {"override 3", lines(0), 3, 6, 3},
        {"gpio146", input(146), 0, 1, 1},
        {"gpio123", input(123), 0, 2, 1},
        {"gpio136 as 3", input(136), 0, 3, 1},
        {"gpio136 as 4", input(136), 0, 4, 1},
        {"gpio114", input(114), 0, 13, 1},
        {"gpio146 default", none, 0, 1, 0},
        {"id 7 is not an input", input(7), 0, 7, 0},
        {"id 14", none, 0, 14, 0},
        {"id 255", none, 0, 255, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        simboard::setScenario(simboard::defaultScenario());
        simboard::updateScenario(row.scenario);
        us_g_swBandwidth = row.swBandwidth;
        EXPECT_EQ(EtatLogique(static_cast<TEtatLogiqueIdentifier>(row.id)), row.expected);
    }
    // The override is a global and is reset here so that later tests start without it.
    us_g_swBandwidth = 0;

    // A value file that cannot be opened reads 0.
    simboard::updateScenario([](simboard::TScenario& s) { s.model = 2; });
    // With the two-channel model the input would read 1, as in the table row; failing the open of
    // its value file makes it read 0.
    simboard::setOpenFault("/sys/class/gpio/gpio164/value", ENOENT);
    EXPECT_EQ(EtatLogique(ETAT_TWO_CHANNEL_MODEL), 0);
}

// Fixture starting in scope mode 16 with no traces, trigger type 0 and every source 0, so a test
// needs no channel until it sets fields.
class ChannelPowerTest : public HardwareTest {
protected:
    void SetUp() override
    {
        HardwareTest::SetUp();
        data.instrumentMode = 16;
        data.traceOnCh1 = data.traceOnCh2 = data.traceOnCh3 = data.traceOnCh4 = 0;
        data.trigType = 0;
        data.trigSource = 0;
        data.qualifSource = 0;
    }
};

// Each row sets traces as bit n for channel n+1. For example, trace 1 plus trigger source 3 gives
// 1 | 1<<3 = 9. Delay trigger type 2 adds qualifier 2, giving 0xD. A hardware mask of 9 cuts 0xF
// down to 9. Sources 55, or comparator sources beyond the channels, add nothing.
TEST_F(ChannelPowerTest, NeededChannelsFromTheSetup)
{
    struct Row {
        const char* what;
        uint16_t mode;
        uint8_t traces;
        int16_t trigType, qualif, trigSource;
        uint16_t hw;
        int16_t meterFunction, harmPower;
        uint16_t expected;
    };
    const Row rows[] = {
        {"scope: shown channel and trigger source", 16, 1, 0, 0, 3, 15, 0, 0, 9},
        {"scope: delay trigger adds the qualifier", 16, 1, 2, 2, 3, 15, 0, 0, 0xD},
        {"scope: event count adds the qualifier", 17, 1, 3, 1, 0, 15, 0, 0, 3},
        {"scope: other trigger types do not", 16, 1, 1, 2, 0, 15, 0, 0, 1},
        {"scope: nothing shown, nothing added", 16, 0, 2, 2, 3, 15, 0, 0, 0},
        {"scope: no trigger source", 16, 2, 0, 0, 55, 15, 0, 0, 2},
        {"scope: comparator sources beyond the channels", 16, 2, 2, 6, 4, 15, 0, 0, 2},
        {"two-channel model", 16, 0xF, 0, 0, 1, 9, 0, 0, 9},
        {"meter without power function", 128, 3, 0, 0, 3, 15, 1, 0, 3},
        {"harmonic without power", 64, 5, 0, 0, 3, 15, 0, 0, 5},
        {"harmonic power: only the power sources", 64, 5, 0, 0, 3, 15, 0, 1, 0},
        {"idle", 0x8000, 6, 0, 0, 3, 15, 0, 0, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        data.instrumentMode = row.mode;
        data.traceOnCh1 = row.traces & 1;
        data.traceOnCh2 = (row.traces >> 1) & 1;
        data.traceOnCh3 = (row.traces >> 2) & 1;
        data.traceOnCh4 = (row.traces >> 3) & 1;
        data.trigType = row.trigType;
        data.qualifSource = row.qualif;
        data.trigSource = row.trigSource;
        data.hwChannelMask = row.hw;
        data.meterFunction = row.meterFunction;
        data.harmPower = row.harmPower;
        // Usage and pending power-down marks are cleared for each row, so a channel that an
        // earlier row powered is not kept on and the register equals the row's mask.
        us_g_channelsUsed = us_g_channelsToPowerOff = 0;
        EXPECT_EQ(AlimentationVoies(&data), row.expected);
        EXPECT_EQ(simboard::reg20().channelPower, row.expected);
    }

    // A shown channel with a defined function is replaced by the function's sources.
    static char text[] = "ch1+ch2";
    TFonction function(0, text);
    ASSERT_TRUE(function.IsDefined());
    // The function is attached to channel 1 and detached straight after, so later tests never see
    // a pointer to this local.
    setupLinks().mathFunctionCh1 = &function;
    data.instrumentMode = 0x8000;
    data.hwChannelMask = 15;
    data.traceOnCh1 = 1;
    data.traceOnCh2 = data.traceOnCh3 = data.traceOnCh4 = 0;
    EXPECT_EQ(AlimentationVoies(&data), function.VoiesSrc() & 15);
    setupLinks().mathFunctionCh1 = nullptr;
    // Before BaseInit(0) there is no power-down timer to arm.
    EXPECT_FALSE(boardTimersCreated());
}

// After BaseInit the power-down timer exists. The first call waits the settle time and arms a
// one-shot 300-second period, which is why it_interval is 0.
TEST_F(ChannelPowerTest, ChannelNoLongerNeededStaysPoweredUntilThePowerDown)
{
    BaseInit(0);
    data.traceOnCh1 = data.traceOnCh2 = 1;
    double waited = elapsedMs([] { EXPECT_EQ(AlimentationVoies(&data), 3); });
    EXPECT_GE(waited, kChannelSettleMs - 1);
    EXPECT_EQ(simboard::reg20().channelPower, 3);
    itimerspec t = timerState(o_g_shutDownChannelPowerTimerId);
    EXPECT_GT(seconds(t.it_value), 299.0);
    EXPECT_LE(seconds(t.it_value), 300.0);
    EXPECT_EQ(seconds(t.it_interval), 0.0);

    // Channel 2 switched off: still powered, marked for the power-down.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // After the 1.1-second sleep the remaining time has dropped below 299 s. Reading above 299 s
    // after the next call therefore proves the period was restarted.
    EXPECT_LT(seconds(timerState(o_g_shutDownChannelPowerTimerId).it_value), 299.0);
    data.traceOnCh2 = 0;
    EXPECT_EQ(AlimentationVoies(&data), 1);
    EXPECT_EQ(simboard::reg20().channelPower, 3);
    EXPECT_EQ(us_g_channelsUsed, 3);
    EXPECT_EQ(us_g_channelsToPowerOff, 2);
    // The second call restarted the 300-second period.
    EXPECT_GT(seconds(timerState(o_g_shutDownChannelPowerTimerId).it_value), 299.0);

    // Needed again before the power-down: no longer marked.
    data.traceOnCh2 = 1;
    // Needing channel 2 again clears its mark. The next call marks it once more so that the
    // power-down has something to remove.
    AlimentationVoies(&data);
    EXPECT_EQ(us_g_channelsToPowerOff, 0);
    data.traceOnCh2 = 0;
    AlimentationVoies(&data);

    // The power-down (run directly instead of waiting 300 s) leaves only channel 1.
    shutDownChannelHandler(sigval{});
    EXPECT_EQ(simboard::reg20().channelPower, 1);
    EXPECT_EQ(simboard::reg20().channelPowerCopy, 1);
    EXPECT_EQ(us_g_channelsUsed, 1);
    EXPECT_EQ(us_g_channelsToPowerOff, 0);
    EXPECT_EQ(seconds(timerState(o_g_shutDownChannelPowerTimerId).it_value), 0.0);
}

// The mask form ANDs the request with the installed channels (8191 & 9 = 9), waits the settle time
// and drops any pending power-down marks, here preset to 6.
TEST_F(ChannelPowerTest, MaskFormPowersExactlyTheInstalledChannelsAsked)
{
    data.hwChannelMask = 9;
    us_g_channelsToPowerOff = 6;
    double waited = elapsedMs([] { AlimentationVoies(8191); });
    EXPECT_GE(waited, kChannelSettleMs - 1);
    EXPECT_EQ(simboard::reg20().channelPower, 9);
    EXPECT_EQ(us_g_channelsUsed, 9);
    EXPECT_EQ(us_g_channelsToPowerOff, 0);
    AlimentationVoies(0);
    EXPECT_EQ(simboard::reg20().channelPower, 0);
    EXPECT_FALSE(simboard::reg20().anyChannelPowered);
    EXPECT_EQ(us_g_channelsUsed, 0);

    // The words it leaves end with the power-off, as the board's power does: after a power-on
    // a setup powers exactly the channels it needs, not those of a self test run before.
    AlimentationVoies(8191);
    // TearDown and SetUp stand in for a power cycle after everything was left on. Channel usage
    // must come back as 0, so the next set-up powers only channel 1.
    TearDown();
    SetUp();
    EXPECT_EQ(us_g_channelsUsed, 0);
    data.traceOnCh1 = 1;
    EXPECT_EQ(AlimentationVoies(&data), 1);
    EXPECT_EQ(simboard::reg20().channelPower, 1);
}

// Eight threads each write their own field of register 20 for 150 rounds. Whatever the
// interleaving, each field must end at its own thread's final value; a read-modify-write that lost
// another thread's bits would break one of the checks below.
TEST_F(HardwareTest, ConcurrentRegister20WritersNeverLoseEachOthersBits)
{
    constexpr int kRounds = 150;
    struct Writer {
        TCmdeLogiqueIdentifier id;
        std::function<uint32_t(int)> value;  // value of round i
    };
    const Writer writers[] = {
        {CMDE_REG20_BIT18, [](int i) { return static_cast<uint32_t>(i & 1); }},
        {CMDE_REG20_BIT19, [](int i) { return static_cast<uint32_t>((i + 1) & 1); }},
        {CMDE_REG20_BIT20, [](int i) { return static_cast<uint32_t>(i % 3 == 0); }},
        {CMDE_LAMP, [](int i) { return static_cast<uint32_t>(i & 1); }},
        {CMDE_ACQ_STATUS_LAMP, [](int i) { return static_cast<uint32_t>(i % 4); }},
        {CMDE_CHANNEL_POWER, [](int i) { return static_cast<uint32_t>((i * 7) & 15); }},
        {CMDE_PROBE_I2C_SELECT, [](int i) { return static_cast<uint32_t>(i % 4); }},
        {CMDE_REG20_PULSE24, [](int) { return 0u; }},
    };
    const uint32_t pulsesBefore = simboard::reg20().pulse24Count;
    std::vector<std::thread> threads;
    for (const Writer& w : writers)
        threads.emplace_back([&w] {
            for (int i = 0; i < kRounds; ++i)
                CmdeLogique(w.id, w.value(i));
        });
    for (std::thread& t : threads)
        t.join();

    // With last = 149: bits 18 and 19 read 1 and 0, bit 20 reads 0 (149 % 3 = 2), the lamp reads
    // 1, the status lamp and probe bus read 1, and channel power is 1043 & 15 = 3 with complement
    // 12.
    const int last = kRounds - 1;
    const simboard::TReg20 r = simboard::reg20();
    EXPECT_EQ(r.bit18, (last & 1) != 0);
    EXPECT_EQ(r.bit19, ((last + 1) & 1) != 0);
    EXPECT_EQ(r.bit20, last % 3 == 0);
    EXPECT_EQ(r.lamp, (last & 1) != 0);
    EXPECT_EQ(r.statusLamp, last % 4);
    const uint32_t power = (last * 7) & 15;
    EXPECT_EQ(r.channelPower, power);
    EXPECT_EQ(r.channelPowerInverted, ~power & 15);
    EXPECT_EQ(r.channelPowerCopy, power);
    EXPECT_EQ(r.anyChannelPowered, power != 0);
    EXPECT_EQ(r.probeBus, last % 4);
    // Every pulse ended by clearing bit 24, and the count rose by exactly one per round, so no
    // pulse was lost or merged.
    EXPECT_EQ(r.raw & (1u << 24), 0u);
    EXPECT_EQ(r.pulse24Count, pulsesBefore + kRounds);
}
