// Autoset on the simulated board, its pauses really slept: the settings found for each kind of
// signal, the counter sequence on the serial interface, and the failures that change nothing.
#include "tests/core/command_fixture.h"

#include "acquisition/autoset.h"
#include "board/deviceio.h"
#include "core/scale.h"
#include "hardware/calibration.h"
#include "hardware/fpga.h"
#include "hardware/frequencemeter.h"
#include "hardware/frontend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace {

// Builds a simulated input from a shape name, peak-to-peak volts and frequency in hertz; the DC
// offset is 0 unless given, and every other field of the signal keeps its default.
simboard::TSignal signalOf(const char* shape, double vpp, double frequency, double offset = 0.0)
{
    simboard::TSignal s;
    s.shape = shape;
    s.vpp = vpp;
    s.frequency = frequency;
    s.offset = offset;
    return s;
}

// Each test gets the simulated UIO device opened and a register window mapped and published in
// pv_g_fpgaIoMem; TearDown takes the window back out, unmaps it and closes the device before the
// base fixture's own teardown.
class AutosetBoardTest : public CommandParamTest {
protected:
    void SetUp() override
    {
        CommandParamTest::SetUp();
        // Both are cleared so that no observer or pause hook left behind by an earlier test steps
        // into the search.
        autosetObserver = nullptr;
        setPauseHook(nullptr);
        uioFd_ = deviceIO().open("/dev/uio0", O_RDWR);
        ASSERT_GE(uioFd_, 0);
        // 64u << 20 is 67108864 bytes, a 64 MiB window mapped from offset 0 of the device.
        TRegisterWindow* window = deviceIO().mapRegisterWindow(uioFd_, 64u << 20, 0);
        ASSERT_NE(window, nullptr);
        pv_g_fpgaIoMem.store(window);
        FrontEndInit(&param_calibr);
    }

    void TearDown() override
    {
        // exchange(nullptr) empties the global before the unmap, and a SetUp that failed before
        // storing leaves nullptr here, so nothing is unmapped then.
        if (TRegisterWindow* window = pv_g_fpgaIoMem.exchange(nullptr))
            deviceIO().unmapRegisterWindow(window);
        if (uioFd_ >= 0)
            deviceIO().close(uioFd_);
        CommandParamTest::TearDown();
    }

    // Only channel `channel` carries `signal`; the others are flat.
    static void onlyChannel(int channel, const simboard::TSignal& signal)
    {
        // A channel of -1 matches no index, so every input is given the default (flat) signal.
        for (int ch = 0; ch < 4; ++ch)
            simboard::setSignal(ch, ch == channel ? signal : simboard::TSignal{});
    }

    // One channel's settings copied out of data, so tests can compare channels by index instead of
    // by field name.
    struct TChannel {
        int16_t sensitivity, offset, coupling, trigLevel;
        uint8_t traceOn;
    };
    // Indices 0 to 2 pick channels 1 to 3; any other value, out of range included, reads channel
    // 4.
    static TChannel channel(int ch)
    {
        const database& d = data;
        switch (ch) {
        case 0: return {d.sensitivityCh1, d.offsetCh1, d.couplingCh1, d.trigLevelCh1, d.traceOnCh1};
        case 1: return {d.sensitivityCh2, d.offsetCh2, d.couplingCh2, d.trigLevelCh2, d.traceOnCh2};
        case 2: return {d.sensitivityCh3, d.offsetCh3, d.couplingCh3, d.trigLevelCh3, d.traceOnCh3};
        default: return {d.sensitivityCh4, d.offsetCh4, d.couplingCh4, d.trigLevelCh4, d.traceOnCh4};
        }
    }
    // ch must be 0 to 3: it indexes a four-entry array of pointers into data.
    static void setCoupling(int ch, int16_t coupling)
    {
        int16_t* c[4] = {&data.couplingCh1, &data.couplingCh2, &data.couplingCh3, &data.couplingCh4};
        *c[ch] = coupling;
    }

private:
    // Stays -1 if the open fails, and TearDown closes only a descriptor of 0 or more.
    int uioFd_ = -1;
};

TEST_F(AutosetBoardTest, SingleChannelScenarios)
{
    // Sensitivity indices: 5 = 0.1 V/div, 6 = 0.2, 7 = 0.5, 8 = 1 V/div.
    struct Row {
        int channel;
        simboard::TSignal signal;
        int16_t coupling;
        int16_t sensitivity;
        int16_t timeBase;
        // Traced for the first row: 5 periods of 1000 Hz means GetHorizontalScaleT(17) * 100000
        // must be about 0.005, i.e. 5 ms across the screen.
        double periods;  // on the screen's 10 divisions
    };
    const Row rows[] = {
        {0, signalOf("sine", 2.0, 1000.0), 0, 7, 17, 5},
        {1, signalOf("square", 1.0, 4000.0), 1, 6, 15, 4},
        {2, signalOf("triangle", 0.5, 10000.0), 0, 5, 14, 5},
        {3, signalOf("sine", 5.0, 50.0), 1, 8, 21, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "channel " << row.channel + 1 << " " << row.signal.shape);
        // Each row starts again from init_par, so nothing one row's autoset chose carries into the
        // next.
        std::memcpy(&data, &init_par, sizeof data);
        data.hwChannelMask = 15;
        data.instrumentMode = 16;
        onlyChannel(row.channel, row.signal);
        setCoupling(row.channel, row.coupling);
        ASSERT_TRUE(Autoset(4));
        const TChannel c = channel(row.channel);
        EXPECT_EQ(c.sensitivity, row.sensitivity);
        EXPECT_EQ(data.timeBaseIndex, row.timeBase);
        // The screen's time span times the frequency gives the periods shown, to within a tenth of
        // a period.
        EXPECT_NEAR(GetHorizontalScaleT(static_cast<unsigned short>(data.timeBaseIndex)) * 100000.0
                        * row.signal.frequency, row.periods, 0.1);
        EXPECT_EQ(data.trigSource, row.channel);
        EXPECT_EQ(c.coupling, row.coupling);
        // AC keeps the position 0; DC centres the signal, here without offset.
        if (row.coupling == 0)
            EXPECT_EQ(c.offset, 0);
        else
            EXPECT_NEAR(c.offset, 0, 62);
        EXPECT_EQ(c.traceOn, 1);
        EXPECT_EQ(data.acqRunStop, 0);
    }
}

// The counter sequence goes out as raw data words; the counter sees the signal through the
// comparator at the programmed level (a 1 kHz sine counts 122 units of range 0).
TEST_F(AutosetBoardTest, CounterSequenceOnTheSerialInterface)
{
    onlyChannel(0, signalOf("sine", 2.0, 1000.0));
    TAutosetParams p;
    // The same p goes on to AutosetBdt, which runs only after this step succeeds.
    ASSERT_TRUE(AutosetSensibilite(0, &p));
    EXPECT_EQ(p.positionClass, 2);
    // Histories are emptied here, so the serial commands read below are only those sent by
    // AutosetBdt.
    simboard::clearHistories();
    ASSERT_TRUE(AutosetBdt(0, &p));
    EXPECT_EQ(simboard::counterCount(0, 0), 122u);
    // 122 counts times 8.192e-6 s is 0.999424 ms, about the 1 ms period of the 1 kHz sine.
    EXPECT_DOUBLE_EQ(p.period, 122 * 8.192e-6);
    EXPECT_EQ(p.timeBase, 17);
    EXPECT_FLOAT_EQ(p.watchTime, 1.667e-3f);
    EXPECT_EQ(p.triggerLevel, 0);

    struct Word {
        uint16_t mask, opcode, data;
        bool operator==(const Word& o) const { return mask == o.mask && opcode == o.opcode && data == o.data; }
    };
    std::vector<Word> words;
    // Words before the first one matching the starting word are skipped; begun latches, so that
    // word and every later counter word are kept.
    bool begun = false;
    for (const simboard::TSerialCommand& c : simboard::serialCommands()) {
        begun = begun || (c.opcode == 0x0C2 && c.data == 18920);
        const bool counter = c.opcode == 0x0C1 || c.opcode == 0x0C2 || c.opcode == 0x0C6 || c.opcode == 0x0C7
            || c.opcode == 0x0CE || c.opcode == 0x1CF;
        if (begun && counter)
            words.push_back({c.mask, c.opcode, c.data});
    }
    const std::vector<Word> expected{
        {0xF, 0x0C2, 18920}, {0x1, 0x0C7, 2}, {0x1, 0x0C6, 6}, {0x1, 0x0C2, 18922},
        {0xF, 0x0C1, 68},    {0x1, 0x0CE, 10}, {0xF, 0x0C1, 80}, {0x1, 0x1CF, 0},
    };
    // The sizes are checked first, so the indexed loop never reads past the end of expected.
    ASSERT_EQ(words.size(), expected.size());
    for (size_t i = 0; i < words.size(); ++i)
        EXPECT_TRUE(words[i] == expected[i]) << i << ": mask " << words[i].mask << " opcode 0x" << std::hex
                                             << words[i].opcode << std::dec << " data " << words[i].data;
}

// Nothing usable (or not on the requested channel): false, and the setup is untouched.
TEST_F(AutosetBoardTest, FailuresLeaveTheSetupByteIdentical)
{
    struct Row {
        const char* what;
        int signalChannel;  // -1: every input flat
        uint16_t channels;
        unsigned short which;
        bool vertical;
    };
    const Row rows[] = {
        {"a flat only channel", -1, 1, 4, false},
        {"the requested channel is flat", 0, 9, 3, false},
        {"no such channel", 0, 15, 5, false},
        {"vertical on a flat channel", -1, 15, 2, true},
        {"vertical on no channel", 0, 15, 4, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // With signalChannel -1 every input is flat; otherwise only that channel carries the sine.
        onlyChannel(row.signalChannel, signalOf("sine", 2.0, 1000.0));
        data.hwChannelMask = row.channels;
        // The snapshot is taken after the row's channel mask is set, so only the autoset call is
        // judged, every byte of the record compared.
        database before;
        std::memcpy(&before, &data, sizeof before);
        EXPECT_FALSE(row.vertical ? AutosetVertical(row.which) : Autoset(row.which));
        EXPECT_EQ(std::memcmp(&before, &data, sizeof before), 0);
    }
}

// In DC coupling the position brings the middle of the signal to the zero line.
TEST_F(AutosetBoardTest, DcOffsetIsCentred)
{
    // A 1 Vpp sine raised by 0.5 V: in DC coupling its middle sits 0.5 V above zero.
    onlyChannel(0, signalOf("sine", 1.0, 1000.0, 0.5));
    data.couplingCh1 = 1;
    data.trigCouplingCh1 = 1;
    ASSERT_TRUE(Autoset(0));
    EXPECT_EQ(data.sensitivityCh1, 6);
    EXPECT_EQ(data.couplingCh1, 1);
    // Position units are 125 per division here: at 0.2 V/div (sensitivity 6), -0.5 / 0.2 * 125 is
    // -312.5, and 62 allows about half a division.
    const double centred = -0.5 / simboard::analogChannel(0).voltsPerDiv * 125.0;
    EXPECT_NEAR(data.offsetCh1, centred, 62.0);
    // Trigger coupling 1 keeps the level relative to the position.
    EXPECT_NEAR(data.trigLevelCh1, -data.offsetCh1, 75.0);
}

TEST_F(AutosetBoardTest, VerticalAutosetTouchesOnlyItsChannel)
{
    // Flags and reference settings set beforehand, so the ones the vertical autoset clears for
    // channel 3 can be seen to change.
    data.channelFlags = 0xFFF;
    data.refCapture = 0xFF;
    data.timeBaseIndex = 12;
    data.refShownCh3 = 1;
    data.memoryTraceCh3 = 1;
    // Sensitivity 11 and offset 100 on every channel; the other three must still hold them
    // afterwards.
    for (int ch = 0; ch < 4; ++ch) {
        int16_t* sensitivity[4] = {&data.sensitivityCh1, &data.sensitivityCh2, &data.sensitivityCh3, &data.sensitivityCh4};
        int16_t* offset[4] = {&data.offsetCh1, &data.offsetCh2, &data.offsetCh3, &data.offsetCh4};
        *sensitivity[ch] = 11;
        *offset[ch] = 100;
    }
    database before;
    std::memcpy(&before, &data, sizeof before);
    ASSERT_TRUE(AutosetVertical(2));  // the default scenario's 10 kHz triangle, 0.5 Vpp
    EXPECT_EQ(data.sensitivityCh3, 5);
    EXPECT_EQ(data.offsetCh3, 0);
    EXPECT_EQ(data.couplingCh3, 0);
    EXPECT_EQ(data.traceOnCh3, 1);
    EXPECT_EQ(data.refShownCh3, init_par.refShownCh3);
    EXPECT_EQ(data.memoryTraceCh3, init_par.memoryTraceCh3);
    // 0xFFF & ~0x440 is 0xBBF: only bits 0x40 and 0x400 are cleared.
    EXPECT_EQ(data.channelFlags, 0xFFF & ~0x440);
    // 0xFF & ~0x40 is 0xBF, a single bit cleared.
    EXPECT_EQ(data.refCapture, 0xFF & ~0x40);
    EXPECT_EQ(data.timeBaseIndex, 12);
    for (int ch : {0, 1, 3}) {
        SCOPED_TRACE(ch);
        const TChannel c = channel(ch);
        EXPECT_EQ(c.sensitivity, 11);
        EXPECT_EQ(c.offset, 100);
    }
    EXPECT_EQ(data.trigSource, before.trigSource);
    EXPECT_EQ(data.trigLevelCh1, before.trigLevelCh1);
}

// Channels 1-3 carry signals, channel 4 is flat: three found, channel 2 the reference (the
// largest time base, the later channel on a tie with channel 1).
TEST_F(AutosetBoardTest, DefaultScenarioTakesTheLaterOfTheSlowestChannels)
{
    // Settings an autoset brings back to their defaults, left elsewhere beforehand.
    using namespace param;
    // Each parameter is set one above its init_par value, so a parameter that autoset does not
    // bring back still differs from init_par afterwards.
    const int restored[] = {
        trigType, trigEdgeCh1, trigEdgeCh4, noiseRejectCh2, noiseRejectCh3, zoomState, zoomWidth,
        horizPosition, sweepOffset, repSig, trigHoldoff, traceMode, minMax, bwLimitCh1, bwLimitCh4,
        traceFormat, refCapture, trigMode, channelFlags, traceOnCh4, memoryTraceCh1, memoryTraceCh4,
        refShownCh2, refShownCh3, vZoomFactor, vZoomPosition, xyZoomFactor, xyZoomPosition, averageCount,
    };
    for (int p : restored)
        set_db(adr_par, type_par, p, static_cast<uint32_t>(get_db(adr_par, type_par, &init_par, p) + 1));
    // Channel 4 is flat, so its offset must survive the autoset unchanged.
    data.offsetCh4 = 77;
    ASSERT_TRUE(Autoset(4));
    for (int p : restored)
        EXPECT_EQ(get_db(adr_par, type_par, &data, p), get_db(adr_par, type_par, &init_par, p)) << "parameter " << p;
    EXPECT_EQ(data.trigSource, 1);
    EXPECT_EQ(data.timeBaseIndex, 17);
    // By the index table above: 0.5, 0.2 and 0.1 V/div for channels 1 to 3.
    const int16_t sensitivities[3] = {7, 6, 5};
    for (int ch = 0; ch < 3; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(channel(ch).sensitivity, sensitivities[ch]);
        EXPECT_EQ(channel(ch).traceOn, 1);
    }
    EXPECT_EQ(data.offsetCh4, 77);
}

TEST_F(AutosetBoardTest, FftAutosetShiftsTheTimeBaseAndSetsTheOffsets)
{
    onlyChannel(0, signalOf("square", 2.0, 1000.0));
    data.couplingCh1 = 1;
    data.probeCoeffCh1 = 10.0f;
    data.probeCoeffCh2 = 0.0f;  // not a usable coefficient: counts as 1
    // A negative and a NaN coefficient also give the plain table entry, with no shift.
    data.probeCoeffCh3 = -5.0f;
    data.probeCoeffCh4 = std::nanf("");
    data.sensitivityCh2 = 3;
    ASSERT_TRUE(Autoset(4));
    EXPECT_EQ(data.trigSource, 0);
    EXPECT_EQ(data.timeBaseIndex, 17);
    EXPECT_EQ(data.traceOnCh1, 1);
    ASSERT_TRUE(AutosetFft(4));
    // The spectrum autoset moves the time base from 17 to 21, four indices up.
    EXPECT_EQ(data.timeBaseIndex, 21);
    EXPECT_EQ(data.traceFormat, 1);
    // Channel 1's probe of 10 subtracts 250 from its table entry; channel 2 reads entry 3 from the
    // sensitivity set above.
    EXPECT_EQ(data.fftOffsetCh1, ts_g_cadrageFft[data.sensitivityCh1] - 250);
    EXPECT_EQ(data.fftOffsetCh2, ts_g_cadrageFft[3]);
    EXPECT_EQ(data.fftOffsetCh3, ts_g_cadrageFft[data.sensitivityCh3]);
    EXPECT_EQ(data.fftOffsetCh4, ts_g_cadrageFft[data.sensitivityCh4]);
}

// The vertical autoset of the spectrum: the channel's search as the scope's, then the
// spectrum's zoom from the defaults and every channel's spectrum offset from its sensitivity and
// probe; the time base is the scope's, not shifted. A channel without signal changes nothing.
TEST_F(AutosetBoardTest, VerticalFftAutosetResetsTheSpectrumsZoomAndOffsets)
{
    onlyChannel(1, signalOf("square", 2.0, 1000.0));
    data.couplingCh2 = 1;
    data.probeCoeffCh2 = 10.0f;
    data.traceFormat = 1;
    data.fftZoomWidth = 160.0f;
    data.fftZoomState = 2;
    data.fftOffsetCh1 = 333;
    data.fftOffsetCh2 = -333;
    data.fftOffsetCh3 = 111;
    data.fftOffsetCh4 = -111;
    // A whole copy of the record; channel 0 is flat, so the failed call must leave every byte as
    // it was.
    const database before = data;
    EXPECT_FALSE(AutosetVerticalFFT(0));
    EXPECT_EQ(std::memcmp(&before, &data, sizeof data), 0);

    // Channel 2 carries the square through a probe of 10, so its spectrum offset gets the -250
    // shift that the other channels do not.
    ASSERT_TRUE(AutosetVerticalFFT(1));
    EXPECT_EQ(data.trigSource, 1);
    EXPECT_EQ(data.traceOnCh2, 1);
    EXPECT_EQ(data.timeBaseIndex, 17);
    EXPECT_EQ(data.fftZoomWidth, init_par.fftZoomWidth);
    EXPECT_EQ(data.fftZoomState, init_par.fftZoomState);
    EXPECT_EQ(data.fftOffsetCh1, ts_g_cadrageFft[data.sensitivityCh1]);
    EXPECT_EQ(data.fftOffsetCh2, ts_g_cadrageFft[data.sensitivityCh2] - 250);
    EXPECT_EQ(data.fftOffsetCh3, ts_g_cadrageFft[data.sensitivityCh3]);
    EXPECT_EQ(data.fftOffsetCh4, ts_g_cadrageFft[data.sensitivityCh4]);
}

// The controller's request runs the real search and restarts the acquisition.
TEST_F(AutosetBoardTest, ThroughTheControllersRequest)
{
    startRealTimeStandin();
    onlyChannel(0, signalOf("sine", 2.0, 1000.0));
    // Earlier bridge calls are cleared, so the calls checked below are only those made by this
    // request.
    bridge()->clear();
    set(param::autosetRequest, 0, 0, keys());
    EXPECT_EQ(messages(), (std::vector<std::string>{"screenMessage(8,)", "screenMessage(0,)"}));
    EXPECT_EQ(bridge()->calls().back(), "screenMaj(27)");
    EXPECT_EQ(data.trigSource, 0);
    EXPECT_EQ(data.sensitivityCh1, 7);
    EXPECT_EQ(data.timeBaseIndex, 17);
    // Exactly one record reaches the controller: acqRunStop set to 0.
    EXPECT_EQ(inbox(), (std::vector<pipe_dial>{{REQ_SET_PARAM, param::acqRunStop, 0, 0, 0.0f, 0}}));
    EXPECT_EQ(restarts(), std::vector<TLongArray>{restart(27, CH_ALL, ACQ_RESTART_32)});
    // The resume comes only after every check, so the state read above is what the request itself
    // left.
    AcqResume(SYNCHRO_TIMEBASE_CHANGE);
}

} // namespace
