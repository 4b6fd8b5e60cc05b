// Driver control commands: each programs the FPGA's trigger blocks, hold-offs, time base and
// record lengths for one kind of acquisition, or stops it.
#include "core/instrumentmode.h"
#include "board/clock.h"
#include "hardware/chip_acq.h"

#include "board/process.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/acqctrl.h"
#include "core/command_helpers.h"
#include "core/scale.h"
#include "hardware/feserial.h"
#include "hardware/fpga.h"
#include "hardware/frequencemeter.h"
#include "hardware/frontend_scope.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

// Each pseudo variable holds the last value this file wrote for one front-end or FPGA word. A
// later step can then resend or modify it: delayWords toggles bit 3 of the trigger on/off word,
// and auxiliaryBlock resends the qualifier word. ChipAcqResetCommandWords zeroes the whole set.
// The four init words are only read here, ORed with command bits in sendInitWords.
uint16_t pseudoInitCh1 = 0;
uint16_t pseudoInitCh2 = 0;
uint16_t pseudoInitCh3 = 0;
uint16_t pseudoInitCh4 = 0;
uint32_t pseudoBDT = 0;
uint32_t pseudoFPGA_BDT_ML = 0;
uint16_t pseudoParamTrigger_Main = 0;
uint16_t pseudoParamTrigger_Aux = 0;
uint16_t pseudoOn_Off_Blocs_Trigger = 0;
uint16_t pseudoOn_Off_Blocs_Qualifier = 0;
uint16_t pseudoOn_Off_Blocs_Aux = 0;
uint16_t pseudoParamHO_Trigger = 0;
uint16_t pseudoParamHO_Qualifier = 0;
uint16_t pseudoParamHO_Aux = 0;
uint16_t pseudoHoldOff_Trigger = 0;
uint16_t pseudoHoldOff_Qualifier = 0;
uint16_t pseudoHoldOff_Aux = 0;
uint16_t pseudoFrqMtr = 0;

// ChipAcqRange searches these bounds from index 1. The range r it returns picks a clock code from
// tl_l_holdoffClk and a shift of 4*r for the count. For a hold-off of 100000: 15000 < 100000 <=
// 237499 gives r = 1, so the clock is 4|1 = 5 and the count is (100000-7)>>4 = 6249.
const uint32_t tul_l_holdoffGammee[7] = {0, 15000, 237499, 3749999, 61249999, 937500000, 2500000000u};
const int32_t tl_l_holdoffClk[6] = {0, 4, 8, 12, 16, 20};
const uint32_t tul_l_delayGamme[7] = {0, 15000, 237499, 3749999, 61249999, 937500000, 2500000000u};
// Same bounds as the hold-off and delay tables except the last one; these are used for the
// pulse-width times T1 and T2.
const uint32_t tul_l_dtGamme[7] = {0, 15000, 237499, 3749999, 61249999, 937500000, 1875000000};
// Delay clock codes of trigger type 2, indexed by the delay's range; event counting (type 3) sends
// 0 instead.
const int32_t tl_l_delayClk[6] = {8, 12, 16, 20, 24, 28};
// Clock codes of the pulse-width ranges. The low time's code is ORed in as is and the high time's
// is shifted left by 3; ts_l_deltaTClkCoeff holds the matching shift of each range's count.
const int32_t tl_l_deltaTClk[6] = {0, 8, 16, 24, 32, 40};
const int16_t ts_l_deltaTClkCoeff[6] = {0, 4, 8, 12, 16, 20};
// Pulse condition select bits, indexed by pulseCondition clamped to 3.
const uint16_t tus_l_deltaTSelect[4] = {2, 0, 4, 6};
// Post-trigger divisor by time base index. lengths reads it only for indices below 18, where it
// scales the pre- and post-trigger lengths to sample counts.
const uint16_t tus_l_postrigDiviseur[36] = {
    400, 400, 400, 200, 80, 40, 20, 10, 4, 2, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

namespace {
// Opcodes of the words feSerialSend passes to the front-end channels selected by its mask.
enum : uint16_t {
    OP_DIVIDER = 0x089,
    OP_INIT = 0x0C1,
    OP_ON_OFF = 0x0C2,
    OP_PARAM = 0x0C3,
    OP_PRETRIG = 0x0C4,
    OP_POSTTRIG = 0x0C5,
    OP_HOLDOFF = 0x0C6,
    OP_HOLDOFF_CLOCK = 0x0C7,
    OP_TRIGGER_WORD = 0x0C8,
    OP_PULSE_LOW = 0x0C9,
    OP_DELAY_SETUP = 0x0CA,
    OP_DELAY_COUNT = 0x0CB,
    OP_DELAY_CLOCK = 0x0CC,
    OP_FRAMING = 0x0CD,
    OP_FREQUENCY = 0x0CE,
    OP_PULSE_HIGH = 0x0D1,
};

// FPGA SPI register numbers written with TFpga::setSpiRegister.
enum : unsigned short {
    SPI_OVERSCAN_HIGH = 40,
    SPI_OVERSCAN_LOW = 36,
    SPI_SLOW_CLOCK = 68,
};

// Stored in pseudoBDT whenever the divider words 7 and 16383 are sent. Joined the way
// sendDividerParts splits them, 7<<14 | 16383 = 0x1FFFF.
constexpr uint32_t kNoDivider = 0x1FFFF;
// Beyond this post-trigger length the record ends before the requested post count.
constexpr uint32_t kMaxPostRecorded = 99990;

bool scopeMode(const acq_ctrl* c)
{
    return mode::inScopeFamily(c->acqMode);
}
// Trigger types 2 and 3 use a qualifier channel besides the source.
bool withQualifier(const acq_ctrl* c)
{
    return c->triggerType == 2 || c->triggerType == 3;
}
// Sources 0 to 6 select one bit (source 2 gives 0x4); any larger source gives an empty mask.
uint16_t channelBit(uint16_t source)
{
    return source < 7 ? static_cast<uint16_t>(1u << source) : 0;
}
uint16_t sourceMask(const acq_ctrl* c)
{
    return channelBit(c->triggerSource);
}
uint16_t qualifierMask(const acq_ctrl* c)
{
    return channelBit(c->qualifierSource);
}

// Keeps only the low 16 bits of the Gray code.
uint16_t gray16(uint32_t n)
{
    return static_cast<uint16_t>(BinToGray(n) & 0xFFFF);
}

// A count that a recalled setup may push below its offset stays at 0 instead of wrapping.
uint32_t countAbove(uint32_t value, uint32_t offset, int shift)
{
    // With value 100000, offset 7 and shift 4 this gives 6249; value 5 with offset 7 gives 0.
    return value > offset ? (value - offset) >> shift : 0;
}

// Sends each channel its stored init word with the given bits ORed in; the stored words themselves
// stay unchanged. commonPart sends 0x21 (scope command only) and then 0x22.
void sendInitWords(uint16_t bits)
{
    const uint16_t init[4] = {pseudoInitCh1, pseudoInitCh2, pseudoInitCh3, pseudoInitCh4};
    for (unsigned ch = 0; ch < 4; ++ch)
        feSerialSend(feChannelMask(ch), OP_INIT, static_cast<uint16_t>(init[ch] | bits));
}

void writeGeneralCommand()
{
    TFpga::setSpiRegister(ACQ_SPI_GENERAL_COMMAND, pseudoFPGA_CMDE_GEN);
}

// The Gray code of a count in two parts, bits 14-28 then 0-13.
void sendGraySplit(uint16_t mask, uint16_t opcode, uint32_t value)
{
    const uint32_t g = BinToGray(value);
    feSerialSend(mask, opcode, (g >> 14) & 0x7FFF);
    feSerialSend(mask, opcode, g & 0x3FFF);
}

void sendDividerParts(uint16_t mask, uint32_t d)
{
    // The high part is bits 14-19 (6 bits) and the low part bits 0-13, so the divider 500 of
    // timeBase's middle band splits into 0 and 500.
    feSerialSend(mask, OP_DIVIDER, (d >> 14) & 0x3F);
    feSerialSend(mask, OP_DIVIDER, d & 0x3FFF);
}

// The divider unused: the slow sample clock of SPI 68 paces the acquisition.
void sendSlowClock(uint16_t mask, uint32_t clock)
{
    // Records the clock and marks the divider as unused with kNoDivider, whose two parts are the 7
    // and 16383 sent below.
    pseudoFPGA_BDT_ML = clock;
    TFpga::setSpiRegister(SPI_SLOW_CLOCK, clock);
    pseudoBDT = kNoDivider;
    feSerialSend(mask, OP_DIVIDER, 7);
    feSerialSend(mask, OP_DIVIDER, 16383);
}

// Whole microseconds of a sample period, minus one (1 when it is one microsecond).
uint32_t slowClockOf(double periodSeconds)
{
    // Adding half a microsecond before truncating rounds the period to the nearest microsecond. So
    // 5 us gives 4, both 1 us and 2 us give 1, and anything under 0.5 us gives 0.
    const int64_t m = static_cast<int64_t>((periodSeconds + 5e-7) / 1e-6);
    if (m == 1)
        return 1;
    return m > 1 ? static_cast<uint32_t>(m - 1) : 0;
}

// Stops the auto-trigger POSIX timer by setting a zero itimerspec, then clears the armed flag and
// the due time.
void disarmAutoTimer()
{
    TChipAcqDevDescriptor& d = o_g_chipAcqDevDescriptor;
    // A handle of 0 was never created (the driver is not open).
    if (d.autoTimer != timer_t()) {
        const itimerspec off{};
        timer_settime(d.autoTimer, 0, &off, nullptr);
    }
    d.autoTimerArmed = 0;
    d.autoDueNs = 0;  // a set-up programmed anew begins its own wait
}

// Runs before every ioctl command. It clears the overscan registers, masks and acknowledges the
// acquisition interrupt, clears the auto-trigger state, and resets the init, general-command and
// relay bits. It then restores defaults that later commands may override; calibrationCommand
// changes the first auto timeout.
void commonPart(int32_t command)
{
    TChipAcqDevDescriptor& d = o_g_chipAcqDevDescriptor;
    TFpga::setSpiRegister(SPI_OVERSCAN_HIGH, 0);
    TFpga::setSpiRegister(SPI_OVERSCAN_LOW, 0);
    pseudoFPGA_IRQ4_MASK = 0;
    TFpga::setSpiRegister(ACQ_SPI_IRQ_MASK, 0);
    TFpga::setSpiRegister(ACQ_SPI_IRQ_ACK, 1);

    d.autoTriggered = 0;
    d.previousAutoTriggered = 0;
    // An armed auto-trigger timer would force a trigger into the set-up being programmed.
    disarmAutoTimer();

    if (command == CHIPACQ_SCOPE)
        sendInitWords(0x21);
    // Clears bits 1, 5 and 6 and sets bit 0 of the general command; harmonicCommand sets bit 6
    // again afterwards and meterCommand may set bit 5.
    pseudoFPGA_CMDE_GEN = (pseudoFPGA_CMDE_GEN & ~0x62u) | 1u;
    writeGeneralCommand();
    // Clears relay bits 8 and 10 before every channel's relay word is resent.
    pseudoRC = static_cast<uint16_t>(pseudoRC & ~0x500u);
    ChipAcqSendRelayWords();
    sendInitWords(0x22);

    pseudoParamTrigger_Aux = 19;
    d.delaySamples = 0;
    d.autoTimeoutFirst = kAutoTimeoutFirstNs;
    d.autoTimeoutNext = kAutoTimeoutNextNs;
}

// --- Command 0 --------------------------------------------------------------------------------------

void holdoffs(const acq_ctrl* c)
{
    // Command 0, scope mode only, loads the hold-off into the qualifier and trigger blocks. The
    // count drops 7 and shifts by 4 bits per range; the clock is the range's code with bit 0 set.
    const int r = ChipAcqRange(tul_l_holdoffGammee, c->holdoff);
    const uint16_t count = gray16(countAbove(c->holdoff, 7, 4 * r));
    const uint16_t clock = static_cast<uint16_t>(tl_l_holdoffClk[r] | 1);
    const uint16_t source = sourceMask(c);

    // The non-trigger channels always get hold-off clock 3.
    pseudoParamHO_Aux = 3;
    feSerialSend(ChipAcqAuxChannels(c), OP_HOLDOFF_CLOCK, pseudoParamHO_Aux);

    // Without a qualifier only the shadow changes; nothing is sent to a qualifier channel.
    if (!withQualifier(c)) {
        pseudoOn_Off_Blocs_Qualifier = 0x2000;
    } else {
        const uint16_t q = qualifierMask(c);
        pseudoParamHO_Qualifier = clock;
        feSerialSend(q, OP_HOLDOFF_CLOCK, pseudoParamHO_Qualifier);
        pseudoHoldOff_Qualifier = count;
        feSerialSend(q, OP_HOLDOFF, pseudoHoldOff_Qualifier);
        // Two on/off words go out in a row; only the second is kept as the shadow, which
        // auxiliaryBlock later resends.
        feSerialSend(q, OP_ON_OFF, 9316);
        pseudoOn_Off_Blocs_Qualifier = 9332;
        feSerialSend(q, OP_ON_OFF, pseudoOn_Off_Blocs_Qualifier);
    }

    // Types 2 and 3 load the hold-off clock into the trigger block, but the count goes only to the
    // qualifier. Pulse width (type 1) gets clock 0 and no count. Every other type gets the count,
    // two on/off words and the clock.
    switch (c->triggerType) {
    case 2:
    case 3:
        pseudoOn_Off_Blocs_Trigger = 9461;
        feSerialSend(source, OP_ON_OFF, pseudoOn_Off_Blocs_Trigger);
        pseudoParamHO_Trigger = clock;
        feSerialSend(source, OP_HOLDOFF_CLOCK, pseudoParamHO_Trigger);
        break;
    case 1:
        pseudoOn_Off_Blocs_Trigger = 9969;
        feSerialSend(source, OP_ON_OFF, pseudoOn_Off_Blocs_Trigger);
        pseudoParamHO_Trigger = 0;
        feSerialSend(source, OP_HOLDOFF_CLOCK, pseudoParamHO_Trigger);
        break;
    default:
        pseudoHoldOff_Trigger = count;
        feSerialSend(source, OP_HOLDOFF, pseudoHoldOff_Trigger);
        feSerialSend(source, OP_ON_OFF, 9445);
        pseudoOn_Off_Blocs_Trigger = 9461;
        feSerialSend(source, OP_ON_OFF, pseudoOn_Off_Blocs_Trigger);
        pseudoParamHO_Trigger = clock;
        feSerialSend(source, OP_HOLDOFF_CLOCK, pseudoParamHO_Trigger);
        break;
    }
}

// --- Command 1 --------------------------------------------------------------------------------------

void timeBase(const acq_ctrl* c, uint16_t channels)
{
    // The time base index falls in one of three bands. Below 18 a divider counted in 8 ns steps is
    // used. Above 23 the slow clock is taken from the scale itself. From 18 to 23 the slow clock
    // of index 23 is used with a fixed divider of 500.
    const unsigned short t = c->timeBase;
    const double s = GetHorizontalScaleT(t);
    if (t < 18) {
        // The divider is scale*40 / 8 ns - 0.9, truncated and clamped at 0. A scale of 1e-6 gives
        // 5000 - 0.9 = 4999.1, so 4999.
        const double raw = s * 100000.0 / 2500.0 / 8e-9 + 0.1 - 1.0;
        const uint32_t d = raw > 0.0 ? static_cast<uint32_t>(raw) : 0;
        pseudoBDT = d;
        sendDividerParts(channels, d);
    } else if (t > 23) {
        sendSlowClock(channels, slowClockOf(s));
    } else {
        pseudoFPGA_BDT_ML = slowClockOf(GetHorizontalScaleT(23));
        TFpga::setSpiRegister(SPI_SLOW_CLOCK, pseudoFPGA_BDT_ML);
        pseudoBDT = 500;
        feSerialSend(channels, OP_DIVIDER, 0);
        feSerialSend(channels, OP_DIVIDER, 500);
    }
}

// The non-trigger channels get on/off, delay, parameter and delay clock words, with a 10 us pause
// after each on/off word. The qualifier word resent here is the last stored shadow, which holdoffs
// sets for a qualifier set-up.
void auxiliaryBlock(const acq_ctrl* c)
{
    const uint16_t aux = ChipAcqAuxChannels(c);
    pseudoOn_Off_Blocs_Aux = 9312;
    feSerialSend(aux, OP_ON_OFF, pseudoOn_Off_Blocs_Aux);
    sleepUs(10);
    feSerialSend(aux, OP_DELAY_SETUP, 62);
    feSerialSend(aux, OP_PARAM, 19);
    feSerialSend(aux, OP_DELAY_CLOCK, 3);
    if (withQualifier(c)) {
        feSerialSend(qualifierMask(c), OP_ON_OFF, pseudoOn_Off_Blocs_Qualifier);
        sleepUs(10);
    }
}

void pulseWidthWords(const acq_ctrl* c)
{
    const uint16_t source = sourceMask(c);
    sendInitWords(0x22);
    TriggerSimulation(c->triggerSource, c->triggerEdge);
    // Condition 0 times the pulse against T2 alone and 1 against T1 alone. Conditions 2 and 3 use
    // T1 as the low time and T2-T1 as the high time, or 0 when T2 <= T1.
    const uint16_t p = std::min<uint16_t>(c->pulseCondition, 3);
    uint32_t b;
    uint32_t g;
    if (p == 0) {
        b = c->triggerT2;
        g = 0;
    } else if (p == 1) {
        b = c->triggerT1;
        g = 0;
    } else {
        b = c->triggerT1;
        g = c->triggerT1 < c->triggerT2 ? c->triggerT2 - c->triggerT1 : 0;
    }
    // Example with T1 = 20000, T2 = 300000 and condition 2: k = 1 and j = 2, so the set-up word is
    // 4|8|(16<<3) = 140. The low count is 20000>>4 = 1250 and the high count 280000>>8 = 1093,
    // both Gray coded.
    const int k = ChipAcqRange(tul_l_dtGamme, b);
    const int j = ChipAcqRange(tul_l_dtGamme, g);
    feSerialSend(source, OP_DELAY_SETUP,
                 static_cast<uint32_t>(tus_l_deltaTSelect[p] | tl_l_deltaTClk[k] | (tl_l_deltaTClk[j] << 3)));
    pseudoParamTrigger_Main = 2;
    feSerialSend(source, OP_PARAM, pseudoParamTrigger_Main);
    feSerialSend(source, OP_DELAY_CLOCK, 3);
    feSerialSend(source, OP_PULSE_LOW, gray16(b >> ts_l_deltaTClkCoeff[k]));
    feSerialSend(source, OP_PULSE_HIGH, gray16(g >> ts_l_deltaTClkCoeff[j]));
}

// Edge trigger: default delay set-up and delay clock, trigger parameter 0.
void edgeWords(const acq_ctrl* c)
{
    const uint16_t source = sourceMask(c);
    feSerialSend(source, OP_DELAY_SETUP, 62);
    pseudoParamTrigger_Main = 0;
    feSerialSend(source, OP_PARAM, pseudoParamTrigger_Main);
    feSerialSend(source, OP_DELAY_CLOCK, 3);
}

// Trigger types 2 (delay) and 3 (event count).
void delayWords(const acq_ctrl* c)
{
    const uint16_t source = sourceMask(c);
    const bool events = c->triggerType == 3;
    const int r = ChipAcqRange(tul_l_delayGamme, c->triggerDelay);
    feSerialSend(source, OP_DELAY_SETUP, 62);
    pseudoParamTrigger_Main = 14;
    feSerialSend(source, OP_PARAM, pseudoParamTrigger_Main);
    feSerialSend(source, OP_DELAY_CLOCK, events ? 0 : static_cast<uint32_t>(tl_l_delayClk[r]));
    // Bit 3 of the trigger on/off word is cleared while the count loads, then set again and kept
    // in the shadow.
    feSerialSend(source, OP_ON_OFF, pseudoOn_Off_Blocs_Trigger & ~0x8u);
    // An event count drops 2, so 10 events give 8. A delay drops 5 and shifts by 4 bits per range:
    // 1000 is in range 0 and gives 995.
    const uint32_t count = events ? countAbove(c->triggerEventCount, 2, 0) : countAbove(c->triggerDelay, 5, 4 * r);
    feSerialSend(source, OP_DELAY_COUNT, gray16(count));
    pseudoOn_Off_Blocs_Trigger = static_cast<uint16_t>(pseudoOn_Off_Blocs_Trigger | 0x8);
    feSerialSend(source, OP_ON_OFF, pseudoOn_Off_Blocs_Trigger);
}

// The pre- and post-trigger lengths of command 1 (and of the calibration command), then the
// record framing words.
void lengths(const acq_ctrl* c, uint16_t channels, uint16_t sourceChannels)
{
    // Below index 18 each length is divided by 40*D to give samples: a pre-trigger of 4000 adds
    // 100 with D = 1 and 0 with D = 400. The pre-trigger also gets a fixed 72 ns term, minus 2
    // below index 11, plus 2. The post count is the total minus that pre-trigger, plus 1, kept at
    // 0 or above.
    const unsigned short t = c->timeBase;
    const double s = GetHorizontalScaleT(t);
    const double post = c->postTrigger;
    const double pre = c->preTrigger;
    int64_t word;
    if (t < 18) {
        const double D = tus_l_postrigDiviseur[t];
        const double r = GetRealHorizontalScaleT(t);
        const int64_t pretrig = static_cast<int64_t>(7.2e-8 / (D * r)) - (t < 11 ? 2 : 0)
            + static_cast<int64_t>(pre * 2500.0 / (D * 100000.0)) + 2;
        const int64_t posttrig = static_cast<int64_t>((post + pre) * 2500.0 / (D * 100000.0)) - pretrig + 1;
        pseudoPretrig = static_cast<int32_t>(pretrig);
        pseudoPostrig = static_cast<int32_t>(std::max<int64_t>(posttrig, 0));
        // The word sent adds a 3 ms term in divider units to pretrig, so only in this band does it
        // differ from pseudoPretrig.
        word = static_cast<int64_t>(pretrig + 0.003 / (s * 100000.0 / 2500.0 * D));
    } else if (t <= 22 && (c->acqFlags & 0x90) == 0x90) {
        const double s23 = GetHorizontalScaleT(23);
        const double q = s23 / s;
        pseudoPostrig = static_cast<int32_t>((post + 1.0) / q);
        pseudoPretrig = static_cast<int32_t>((pre + 0.02 / s23) / q);
        word = pseudoPretrig;
    } else {
        pseudoPostrig = static_cast<int32_t>(c->postTrigger);
        pseudoPretrig = static_cast<int32_t>(pre + 0.02 / s);
        word = pseudoPretrig;
    }
    sendGraySplit(channels, OP_PRETRIG, static_cast<uint32_t>(word));
    sendGraySplit(channels, OP_POSTTRIG, static_cast<uint32_t>(pseudoPostrig));
    // In scope mode the source channel is also in channels, so it gets framing word 8 and then 12.
    feSerialSend(channels, OP_FRAMING, 8);
    feSerialSend(sourceChannels, OP_FRAMING, 12);
    pseudoFrqMtr = 3;
    feSerialSend(channels, OP_FREQUENCY, pseudoFrqMtr);
}

// Gives the value for the SPI force-trigger register: 0 without a qualifier, otherwise one code
// per qualifier source, with source 0 and sources above 3 sharing 34.
uint32_t qualifierSelection(const acq_ctrl* c)
{
    if (!withQualifier(c))
        return 0;
    switch (c->qualifierSource) {
    case 3: return 48;
    case 2: return 40;
    case 1: return 36;
    default: return 34;
    }
}

// Posts beyond kMaxPostRecorded are kept as samples to delay: a post-trigger of 100000 gives 10,
// and anything up to 99990 gives 0.
void setDelaySamples(const acq_ctrl* c)
{
    o_g_chipAcqDevDescriptor.delaySamples =
        c->postTrigger > kMaxPostRecorded ? static_cast<int32_t>(c->postTrigger - kMaxPostRecorded) : 0;
}

// Command 1 runs in this order: time base, non-trigger block, trigger words by type, lengths,
// force register, delay samples. Outside scope mode ChipAcqTriggerChannels returns 0 for the mask
// used here.
void timeBaseCommand(const acq_ctrl* c)
{
    const uint16_t channels = ChipAcqTriggerChannels(c);
    timeBase(c, channels);
    auxiliaryBlock(c);
    switch (c->triggerType) {
    case 1: pulseWidthWords(c); break;
    case 2:
    case 3: delayWords(c); break;
    default: edgeWords(c); break;
    }
    lengths(c, channels, sourceMask(c));
    TFpga::setSpiRegister(ACQ_SPI_FORCE_TRIGGER, qualifierSelection(c));
    setDelaySamples(c);
}

// --- Commands 2, 3, 8 ---------------------------------------------------------------------------

// The lengths as given, without framing arithmetic.
void plainLengths(const acq_ctrl* c, uint16_t channels)
{
    // Truncates the set-up lengths to int32 and sends them Gray coded in two parts each.
    pseudoPretrig = static_cast<int32_t>(c->preTrigger);
    pseudoPostrig = static_cast<int32_t>(c->postTrigger);
    sendGraySplit(channels, OP_PRETRIG, static_cast<uint32_t>(pseudoPretrig));
    sendGraySplit(channels, OP_POSTTRIG, static_cast<uint32_t>(pseudoPostrig));
}

// Trigger blocks on, free-running parameter, hold-offs 1: the acquisition is forced at arming.
void freeRunningBlocks(uint16_t channels)
{
    pseudoOn_Off_Blocs_Trigger = 9461;
    pseudoOn_Off_Blocs_Aux = 9461;
    feSerialSend(channels, OP_ON_OFF, 9461);
    pseudoParamTrigger_Aux = 21;
    pseudoParamTrigger_Main = 21;
    feSerialSend(channels, OP_PARAM, 21);
}

void holdoffParametersOne(uint16_t channels)
{
    pseudoParamHO_Trigger = pseudoParamHO_Qualifier = pseudoParamHO_Aux = 1;
    feSerialSend(channels, OP_HOLDOFF_CLOCK, 1);
}

// Maps a single channel bit of cycleChannels to its trace, e.g. 8 to index 3. Any other value,
// including several bits, falls back to trace 0; the caller handles a null trace.
TAcquisition* harmonicTrace(uint16_t channels)
{
    switch (channels) {
    case 4: return channelTrace(2);
    case 8: return channelTrace(3);
    case 2: return channelTrace(1);
    default: return channelTrace(0);
    }
}

void harmonicCommand(const acq_ctrl* c)
{
    const uint16_t channels = ChipAcqTriggerChannels(c);
    // Sets general command bit 6, which commonPart cleared.
    pseudoFPGA_CMDE_GEN |= 0x40;
    writeGeneralCommand();
    TAcquisition* trace = harmonicTrace(c->cycleChannels);
    const double period = trace ? trace->GetHarmonicSamplingPeriod() : 5e-5;
    // The sample period rounds to a whole number k of 80 ns steps, at least 1. The default 5e-5 s
    // gives k = 625 and a rate of 1/(625*80 ns) = 20000 Hz, written back to the trace; the slow
    // clock is 624.
    const int64_t k = std::max<int64_t>(static_cast<int64_t>((period + 4e-8) / 8e-8), 1);
    if (trace)
        trace->SetHarmonicSampleRate(1.0 / (static_cast<double>(k) * 8e-8));
    sendSlowClock(channels, static_cast<uint32_t>(k - 1));
    freeRunningBlocks(channels);
    plainLengths(c, channels);
    holdoffParametersOne(channels);
    pseudoFrqMtr = 3;
    feSerialSend(channels, OP_FREQUENCY, pseudoFrqMtr);
    TFpga::setSpiRegister(ACQ_SPI_FORCE_TRIGGER, 0);
}

void meterCommand(const acq_ctrl* c)
{
    const uint16_t channels = ChipAcqTriggerChannels(c);
    const unsigned short t = c->timeBase;
    sendInitWords(0x22);
    const double s = GetHorizontalScaleT(t);
    // The slow clock comes from the scale times 40, in whole microseconds minus one.
    const uint32_t clock = slowClockOf(s * 100000.0 / 2500.0);
    pseudoFPGA_BDT_ML = clock;
    TFpga::setSpiRegister(SPI_SLOW_CLOCK, clock);
    // Index 35 also sets general command bit 5.
    if (t == 35) {
        pseudoFPGA_CMDE_GEN |= 0x20;
        writeGeneralCommand();
    }
    pseudoBDT = kNoDivider;
    feSerialSend(channels, OP_DIVIDER, 7);
    feSerialSend(channels, OP_DIVIDER, 16383);
    freeRunningBlocks(channels);
    holdoffParametersOne(channels);
    // Without them the FPGA would keep the post count of the previous set-up.
    plainLengths(c, channels);
    // The frequency meter starts only at index 21 outside continuity mode; every other case clears
    // its ready flag.
    if (t == 21 && c->acqFlags != ACQ_FLAGS_CONTINUITY)
        FrequencemeterStart(channels);
    else
        o_g_frequenceMeterReady.store(0);
}

// --- Command 5 --------------------------------------------------------------------------------------

void calibrationCommand(const acq_ctrl* c)
{
    TChipAcqDevDescriptor& d = o_g_chipAcqDevDescriptor;
    // The calibration channels are the cycle channels plus, in scope mode only, the source. When
    // there is no source, framing word 12 of lengths goes to all of them.
    const uint16_t source = scopeMode(c) ? sourceMask(c) : 0;
    const uint16_t channels = static_cast<uint16_t>((c->cycleChannels & 0xF) | source);
    const int r = ChipAcqRange(tul_l_holdoffGammee, c->holdoff);
    // Both auto-trigger timeouts take the next value here.
    d.autoTimeoutFirst = kAutoTimeoutNextNs;
    d.autoTimeoutNext = kAutoTimeoutNextNs;

    // 2e-8 here where the scope's divider uses 8e-9: the calibration acquisitions have their own clock.
    const double raw = GetHorizontalScaleT(c->timeBase) * 100000.0 / 2500.0 / 2e-8 + 0.1 - 1.0;
    // Flag 0x20 selects the divider; otherwise the slow clock is (raw-49)/50. A scale of 1e-6
    // gives raw 1999.1 and slow clock 39.
    if (c->acqFlags & 0x20) {
        const uint32_t div = raw > 0.0 ? static_cast<uint32_t>(raw) : 0;
        pseudoBDT = div;
        sendDividerParts(channels, div);
    } else {
        const double m = (raw - 49.0) / 50.0;
        sendSlowClock(channels, m > 0.0 ? static_cast<uint32_t>(m) : 0);
    }

    pseudoOn_Off_Blocs_Trigger = pseudoOn_Off_Blocs_Qualifier = pseudoOn_Off_Blocs_Aux = 9460;
    feSerialSend(channels, OP_ON_OFF, 9460);
    sleepUs(10);
    const uint16_t clock = static_cast<uint16_t>(tl_l_holdoffClk[r] | 1);
    pseudoParamHO_Trigger = pseudoParamHO_Qualifier = pseudoParamHO_Aux = clock;
    feSerialSend(channels, OP_HOLDOFF_CLOCK, clock);
    feSerialSend(channels, OP_DELAY_SETUP, 62);
    // Parameter 19 is sent and then 1; the shadows keep 1.
    feSerialSend(channels, OP_PARAM, 19);
    feSerialSend(channels, OP_DELAY_CLOCK, 3);
    pseudoParamTrigger_Aux = pseudoParamTrigger_Main = 1;
    feSerialSend(channels, OP_PARAM, 1);
    // Unlike holdoffs, the count is shifted without subtracting 7, and the same count goes to
    // every calibration channel.
    const uint16_t count = gray16(c->holdoff >> (4 * r));
    pseudoHoldOff_Trigger = pseudoHoldOff_Qualifier = pseudoHoldOff_Aux = count;
    feSerialSend(channels, OP_HOLDOFF, count);
    // Its callers set the force bit of SPI 56 themselves.
    lengths(c, channels, source != 0 ? source : channels);
    setDelaySamples(c);
}

// --- Command 6 --------------------------------------------------------------------------------------

void autosetCommand()
{
    // Command 6 writes a fixed list of words to all channels, with a 10 us pause after the on/off
    // word. It then sets the shadows to the values sent and clears the force register.
    struct Word {
        uint16_t opcode;
        uint16_t value;
    };
    static const Word before[] = {{OP_DIVIDER, 7}, {OP_DIVIDER, 16383}, {OP_ON_OFF, 9248}};
    static const Word after[] = {
        {OP_PARAM, 19}, {OP_HOLDOFF, 0}, {OP_HOLDOFF_CLOCK, 3}, {OP_TRIGGER_WORD, 0},
        {OP_PULSE_LOW, 0}, {OP_PULSE_HIGH, 0}, {OP_DELAY_SETUP, 62}, {OP_DELAY_COUNT, 0},
        {OP_DELAY_CLOCK, 3}, {OP_FRAMING, 3}, {OP_FREQUENCY, 3},
    };
    pseudoBDT = kNoDivider;
    for (const Word& w : before)
        feSerialSend(FE_ALL_CHANNELS, w.opcode, w.value);
    pseudoOn_Off_Blocs_Trigger = pseudoOn_Off_Blocs_Qualifier = pseudoOn_Off_Blocs_Aux = 9248;
    sleepUs(10);
    for (const Word& w : after)
        feSerialSend(FE_ALL_CHANNELS, w.opcode, w.value);
    pseudoParamTrigger_Main = 19;
    pseudoHoldOff_Trigger = pseudoHoldOff_Qualifier = pseudoHoldOff_Aux = 0;
    pseudoParamHO_Trigger = pseudoParamHO_Qualifier = pseudoParamHO_Aux = 3;
    pseudoFrqMtr = 3;
    TFpga::setSpiRegister(ACQ_SPI_FORCE_TRIGGER, 0);
}

// --- Commands 10 and 12 -----------------------------------------------------------------------------

void stopSteps()
{
    // Masks and acknowledges the interrupt. When the stream-end status bit is set it also clears
    // general command bits 1, 5 and 6 and relay bit 8. Relay bits 5 and 6 are cleared in every
    // case before the relay words go out.
    pseudoFPGA_IRQ4_MASK = 0;
    TFpga::setSpiRegister(ACQ_SPI_IRQ_MASK, 0);
    TFpga::setSpiRegister(ACQ_SPI_IRQ_ACK, 1);
    if (us_g_chipAcqStatus & ACQ_STATUS_STREAM_FPGA_END) {
        pseudoFPGA_CMDE_GEN &= ~0x62u;
        writeGeneralCommand();
        pseudoRC = static_cast<uint16_t>(pseudoRC & ~0x100u);
    }
    pseudoRC = static_cast<uint16_t>(pseudoRC & ~0x60u);
    ChipAcqSendRelayWords();
}
} // namespace

// Returns k-1 for the first k from 1 to 6 whose bound is at least the value, and 5 past the last
// bound. table[0] is never read, so 0 falls in range 0.
int ChipAcqRange(const uint32_t* table, uint32_t value)
{
    for (int k = 1; k <= 6; ++k) {
        if (table[k] >= value)
            return k - 1;
    }
    return 5;
}

// A null set-up or a mode outside the scope family gives 0. Otherwise the mask is the low four
// cycle channel bits plus the source bit and, for types 2 and 3, the qualifier bit, kept to 7
// bits.
uint16_t ChipAcqTriggerChannels(const acq_ctrl* c)
{
    if (!c || !scopeMode(c))
        return 0;
    uint16_t mask = static_cast<uint16_t>((c->cycleChannels & 0xF) | sourceMask(c));
    if (withQualifier(c))
        mask = static_cast<uint16_t>(mask | qualifierMask(c));
    return static_cast<uint16_t>(mask & 0x7F);
}

// In scope mode, the cycle channels that are neither source nor qualifier; in other modes, all
// four low cycle channel bits.
uint16_t ChipAcqAuxChannels(const acq_ctrl* c)
{
    if (!c)
        return 0;
    uint16_t mask = static_cast<uint16_t>(c->cycleChannels & 0xF);
    if (scopeMode(c)) {
        mask = static_cast<uint16_t>(mask & ~sourceMask(c));
        if (withQualifier(c))
            mask = static_cast<uint16_t>(mask & ~qualifierMask(c));
    }
    return mask;
}

// Zeroes every shadow word and relay word; pseudoELV alone is set to 1.
void ChipAcqResetCommandWords()
{
    pseudoInitCh1 = pseudoInitCh2 = pseudoInitCh3 = pseudoInitCh4 = 0;
    pseudoBDT = 0;
    pseudoFPGA_BDT_ML = 0;
    pseudoParamTrigger_Main = pseudoParamTrigger_Aux = 0;
    pseudoOn_Off_Blocs_Trigger = pseudoOn_Off_Blocs_Qualifier = pseudoOn_Off_Blocs_Aux = 0;
    pseudoParamHO_Trigger = pseudoParamHO_Qualifier = pseudoParamHO_Aux = 0;
    pseudoHoldOff_Trigger = pseudoHoldOff_Qualifier = pseudoHoldOff_Aux = 0;
    pseudoFrqMtr = 0;
    pseudoELV = 1;
    pseudoRC = 0;
    for (int ch = 0; ch < 4; ++ch)
        pseudoRC_bwl[ch] = pseudoRC2[ch] = 0;
}

// Each channel gets the shared relay word ORed with its own pseudoRC_bwl bits.
void ChipAcqSendRelayWords()
{
    for (unsigned ch = 0; ch < 4; ++ch)
        feSerialSend(feChannelMask(ch), ACQ_OP_RELAY, static_cast<uint16_t>(pseudoRC | pseudoRC_bwl[ch]));
}

// Every command first runs commonPart, and every path returns 0. A null ctrl skips the
// command-specific words but not the common part.
int ChipAcqIoctl(int32_t command, acq_ctrl* ctrl)
{
    // The words below outlive the caller's set-up until a power-off.
    registerPowerOffUndo("acquisition driver", [] { return ChipAcqDrvEnd(); });
    // The stop takes the mutex itself, from the common part on, so that the auto-trigger timer's
    // callback cannot slip between the disarm and the stop.
    if (command == CHIPACQ_STOP)
        pthread_mutex_lock(&o_g_synchroAcqMutex);
    else if (command == CHIPACQ_TIMEBASE || command == CHIPACQ_METER || command == CHIPACQ_CAPACITANCE)
        AcqCheckSetupUnderMutex();

    commonPart(command);

    switch (command) {
    case CHIPACQ_SCOPE:
        // The scope command clears every entry of pseudo_FqPr, and programs the hold-offs only in
        // scope mode.
        for (auto& row : pseudo_FqPr)
            for (int32_t& v : row)
                v = 0;
        if (ctrl && scopeMode(ctrl))
            holdoffs(ctrl);
        break;
    case CHIPACQ_TIMEBASE:
        if (ctrl)
            timeBaseCommand(ctrl);
        break;
    case CHIPACQ_HARMONIC:
        if (ctrl)
            harmonicCommand(ctrl);
        break;
    case CHIPACQ_METER:
    case CHIPACQ_CAPACITANCE:
        if (ctrl)
            meterCommand(ctrl);
        break;
    case CHIPACQ_CALIBRATION:
        if (ctrl)
            calibrationCommand(ctrl);
        break;
    case CHIPACQ_AUTOSET:
        autosetCommand();
        break;
    case CHIPACQ_STOP:
        stopSteps();
        // The stop flag is set and waiters are woken while the mutex taken above is still held.
        // The mutex is released before the 10 ms pause.
        o_g_synchroAcqDetail |= SYNCHRO_STOP;
        pthread_cond_broadcast(&o_g_synchroAcqCond);
        pthread_mutex_unlock(&o_g_synchroAcqMutex);
        sleepUs(10000);
        break;
    // Same stop steps, without the mutex, the flag or the wake-up.
    case CHIPACQ_STOP_QUIET:
        stopSteps();
        sleepUs(10000);
        break;
    default:
        // Any other command clears relay bits 5, 6 and 10 and resends the relay words.
        pseudoRC = static_cast<uint16_t>(pseudoRC & ~0x460u);
        ChipAcqSendRelayWords();
        break;
    }
    return 0;
}
