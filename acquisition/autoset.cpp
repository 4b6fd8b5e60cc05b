// Autoset: the overscan detector finds the sensitivity and the position of each channel, the
// frequency counter behind the channel's trigger comparator its period.
#include "acquisition/autoset.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/TFonction.h"
#include "core/gest_db.h"
#include "core/process.h"
#include "core/setup_consistency.h"
#include "hardware/CmdesBase.h"
#include "hardware/calibration.h"
#include "hardware/chip_acq.h"
#include "hardware/feserial.h"
#include "hardware/fpga.h"
#include "hardware/frequencemeter.h"
#include "hardware/frontend.h"

#include <cmath>
#include <cstring>

// When set, each public entry point first hands its name and argument to this hook; if the hook
// returns true, the entry point returns the value the hook wrote into its bool and runs no
// autoset.
bool (*autosetObserver)(const TAutosetCall&, bool*) = nullptr;

// Clock-selection word for each counter range; AutosetBdt sends it as (value | 1) << 1, so range 0
// sends (4 | 1) << 1 = 10.
const uint16_t tus_l_selClkFqPr[kAutosetCounterRanges] = {4, 8, 12, 16, 20, 24, 28};
// Counting time for each range in microseconds; pauseForMicroseconds rounds it up to whole
// milliseconds, so 540000 waits 540 ms and 1200 waits 2 ms.
const uint32_t tul_l_countDuration[kAutosetCounterRanges] = {540000, 34000, 2200, 85000, 18000, 1200, 1200};
// Ascending by time-base index; AutosetTimeBaseOf picks the first entry that is not below the
// measured period, and that entry becomes the watch time of later overscan tests.
const float tf_l_periodIdeal[kAutosetTimeBases] = {
    3.333e-9f, 6.667e-9f, 1.667e-8f, 3.333e-8f, 6.667e-8f, 1.667e-7f, 3.333e-7f, 6.667e-7f,
    1.667e-6f, 3.333e-6f, 6.667e-6f, 1.667e-5f, 3.333e-5f, 6.667e-5f, 1.667e-4f, 3.333e-4f,
    6.667e-4f, 1.667e-3f, 3.333e-3f, 6.667e-3f, 0.01667f,  0.03333f,  0.06667f,  0.1667f,
};
// FFT offset for each sensitivity index 0 to 15; fftOffsets clamps the index into this range and
// subtracts a probe term.
const int16_t ts_g_cadrageFft[16] = {625, 500, 500, 375, 250, 250, 125, 0, 0, -125, -250, -250, -375, -500, -500, -625};

namespace {

// Counter units: ranges 0-2 count units per period, ranges 3-6 periods per unit.
constexpr double kCounterUnits[kAutosetCounterRanges] = {8.192e-6, 5.12e-7, 3.2e-8, 0.0335544,
                                                         0.002097152, 1.31072e-4, 6.5536e-5};
// Bounds on the counter value l, used by AutosetCounterAccepts; range 6 checks only the lower
// bound.
constexpr uint32_t kCountLow = 80;
constexpr uint32_t kCountHigh = 16384;

// Serial opcodes and data words of the counter sequence (raw words of the data register).
constexpr uint16_t kOpInit = 0x0C1;
constexpr uint16_t kOpOnOff = 0x0C2;
constexpr uint16_t kOpCounterMode = 0x0C7;
constexpr uint16_t kOpCounterGray = 0x0C6;
constexpr uint16_t kOpSelection = 0x0CE;
constexpr uint16_t kOpCounterRead = 0x1CF;
// Sent with kOpInit to all channels at the start of each autoset and before each counter range;
// kWordStart, sent with the same opcode, starts the count.
constexpr uint16_t kWordInit = 68;
constexpr uint16_t kWordStart = 80;
// AutosetBdt sends kWordOff to all channels, then kWordOn to the measured channel only, so only
// that channel's counter runs.
constexpr uint16_t kWordOff = 18920;
constexpr uint16_t kWordOn = 18922;
constexpr uint16_t kCounterMode = 2;

// SPI register addresses; the quality register holds a 6-bit field per channel starting at bit 6 *
// channel + 4.
constexpr unsigned short kSpiQuality = 32;
constexpr unsigned short kSpiOverscan = 40;
constexpr unsigned short kSpiCounterClear = 56;
constexpr unsigned short kSpiAcknowledge = 64;

// The overscan window is ±437 during the sensitivity search and ±500 during positioning.
constexpr int16_t kSearchWindow = 437;
constexpr int16_t kCadrageWindow = 500;
constexpr float kSearchWatch = 0.06666667f;
// Together with kSearchWatch this is the table's own pair: tf_l_periodIdeal[22] is 0.06667 s.
constexpr uint16_t kSearchTimeBase = 22;
// positionClass 1 gives a trigger level of +75 and class 3 gives -75; any other class gives 0.
constexpr int16_t kPresenceStep = 40;
constexpr int16_t kClassStep = 250;
constexpr int16_t kClassLevel = 75;
// The coarse sweep tests -1250 and then every 250 up to 1250; the fine step of 62 splits one 250
// interval into four tests.
constexpr int16_t kCoarseFirst = -1250;
constexpr int16_t kCoarseEnd = 1500;
constexpr int16_t kCoarseStep = 250;
constexpr int16_t kFineStep = 62;
constexpr int16_t kStartSensitivity = 15;
constexpr int16_t kCouplingAc = 0;
constexpr int16_t kCouplingDc = 1;
constexpr int32_t kBwAuto = 0;
constexpr int16_t kSearchBwTimeBase = 18;
// Wait after switching the channels to their search settings, before the first measurement.
constexpr int kSettleMs = 500;

// Calibration table passed to every calibrated setter in this file.
calibration* calib() { return &param_calibr; }

// The setup fields of one channel.
struct TChannelFields {
    // References into one database, so writing through the struct changes that database;
    // AutosetVertical also uses one on a copy of init_par to read defaults.
    int16_t& trigLevel;
    int16_t& offset;
    int16_t& coupling;
    int16_t& sensitivity;
    uint8_t& traceOn;
    int16_t& trigCoupling;
    int32_t& bwLimit;
    uint8_t& memoryTrace;
    uint8_t& refShown;
    int16_t& fftOffset;
    float& probeCoeff;
};

// Indexes 0 to 2 give channels 1 to 3; any other value gives channel 4.
TChannelFields fieldsOf(database& d, int ch)
{
    switch (ch) {
    case 0:
        return {d.trigLevelCh1, d.offsetCh1, d.couplingCh1, d.sensitivityCh1, d.traceOnCh1, d.trigCouplingCh1,
                d.bwLimitCh1, d.memoryTraceCh1, d.refShownCh1, d.fftOffsetCh1, d.probeCoeffCh1};
    case 1:
        return {d.trigLevelCh2, d.offsetCh2, d.couplingCh2, d.sensitivityCh2, d.traceOnCh2, d.trigCouplingCh2,
                d.bwLimitCh2, d.memoryTraceCh2, d.refShownCh2, d.fftOffsetCh2, d.probeCoeffCh2};
    case 2:
        return {d.trigLevelCh3, d.offsetCh3, d.couplingCh3, d.sensitivityCh3, d.traceOnCh3, d.trigCouplingCh3,
                d.bwLimitCh3, d.memoryTraceCh3, d.refShownCh3, d.fftOffsetCh3, d.probeCoeffCh3};
    default:
        return {d.trigLevelCh4, d.offsetCh4, d.couplingCh4, d.sensitivityCh4, d.traceOnCh4, d.trigCouplingCh4,
                d.bwLimitCh4, d.memoryTraceCh4, d.refShownCh4, d.fftOffsetCh4, d.probeCoeffCh4};
    }
}

// Indexes a four-entry array; every caller in this file has already checked that ch is at most 3.
int16_t highestSensitivity(int ch)
{
    const int16_t limits[4] = {max_par.sensitivityCh1, max_par.sensitivityCh2, max_par.sensitivityCh3,
                               max_par.sensitivityCh4};
    return limits[ch];
}

void undefineMath(int ch)
{
    if (TFonction* f = channelFunction(ch))
        f->RAZ();
}

// False when no hook is set; otherwise the hook's answer decides whether the caller stops.
bool observed(const char* function, unsigned short argument, bool* result)
{
    return autosetObserver != nullptr && autosetObserver(TAutosetCall{function, argument}, result);
}

// Rounds up, so any nonzero remainder costs a whole millisecond: 2200 us gives 3 ms, 0 gives 0.
int pauseForMicroseconds(uint32_t us)
{
    return static_cast<int>((us + 999) / 1000);
}

// A channel at a sensitivity with the search's coupling words, triggered in DC without
// hysteresis.
void searchStart(uint16_t ch)
{
    SetSensitivityCalibr(ch, kStartSensitivity, calib());
    CouplageBwlVertical(ch, kStartSensitivity, kCouplingAc, kBwAuto, kSearchBwTimeBase);
    CouplageTrigger(static_cast<int16_t>(ch), 1);
    HysteresisTrigger(static_cast<int16_t>(ch), 0);
}

// The found settings of a channel into the setup. channel1Guard: channel 1 keeps its trigger
// level in trigger coupling 2.
void writeChannel(int ch, const TAutosetParams& p, bool channel1Guard)
{
    TChannelFields f = fieldsOf(data, ch);
    // With the guard set, channel 1 in trigger coupling 2 keeps its level; every other channel
    // takes the level that was found.
    if (!(channel1Guard && ch == 0 && f.trigCoupling == 2))
        f.trigLevel = p.triggerLevel;
    // Coupling 2 is rewritten only after the guard has read it, so the guard still sees the
    // original coupling.
    if (f.trigCoupling == 2)
        f.trigCoupling = 0;
    // In couplings 1 and 3 the level is stored relative to the position: a level of 75 at position
    // -62 is stored as 137.
    if (f.trigCoupling == 1 || f.trigCoupling == 3)
        f.trigLevel = static_cast<int16_t>(p.triggerLevel - p.position);
    f.offset = p.position;
    f.coupling = p.coupling;
    f.sensitivity = static_cast<int16_t>(p.sensitivity);
    f.traceOn = 1;
    undefineMath(ch);
    // Identifier bit for the channel: channel index 2 gives 4.
    if (TAcquisition* t = channelTrace(ch))
        t->SetIdentifier(static_cast<unsigned short>(1u << ch));
}

void fftOffsets()
{
    for (int ch = 0; ch < 4; ++ch) {
        TChannelFields f = fieldsOf(data, ch);
        // A coefficient that is not a positive number counts as 1.
        const double coeff = std::isfinite(f.probeCoeff) && f.probeCoeff > 0.0f ? f.probeCoeff : 1.0;
        const int index = f.sensitivity < 0 ? 0 : f.sensitivity > 15 ? 15 : f.sensitivity;
        // Sensitivity 3 with probe coefficient 10 gives 375 - log10(10) * 250 = 125; a coefficient
        // of 1 leaves 375.
        f.fftOffset = static_cast<int16_t>(ts_g_cadrageFft[index] - static_cast<int>(std::log10(coeff) * 1000.0 * 0.25));
    }
}

// Parameters that an autoset brings back to their defaults.
constexpr int kScopeDefaults[] = {
    param::trigType, param::trigEdgeCh1, param::trigEdgeCh2, param::trigEdgeCh3, param::trigEdgeCh4,
    param::noiseRejectCh1, param::noiseRejectCh2, param::noiseRejectCh3, param::noiseRejectCh4,
    param::zoomState, param::zoomWidth, param::horizPosition, param::sweepOffset, param::repSig,
    param::trigHoldoff, param::traceMode, param::minMax, param::bwLimitCh1, param::bwLimitCh2,
    param::bwLimitCh3, param::bwLimitCh4, param::traceFormat, param::refCapture, param::trigMode,
    param::channelFlags, param::traceOnCh1, param::traceOnCh2, param::traceOnCh3, param::traceOnCh4,
    param::memoryTraceCh1, param::memoryTraceCh2, param::memoryTraceCh3, param::memoryTraceCh4,
    param::refShownCh1, param::refShownCh2, param::refShownCh3, param::refShownCh4, param::vZoomFactor,
    param::vZoomPosition, param::xyZoomFactor, param::xyZoomPosition, param::averageCount,
};
// A vertical autoset resets only these display and zoom parameters, so the trigger and time-base
// settings survive.
constexpr int kVerticalDefaults[] = {
    param::xyZoomPosition, param::zoomWidth, param::traceFormat, param::zoomState, param::minMax,
    param::traceMode, param::horizPosition, param::vZoomFactor, param::vZoomPosition, param::xyZoomFactor,
    param::averageCount,
};
constexpr int kFftZoomDefaults[] = {param::fftZoomWidth, param::fftZoomState};

template <size_t N>
void restoreDefaults(const int (&parameters)[N])
{
    // For each parameter, copies type_par[p] bytes at offset adr_par[p] from init_par into data.
    for (int p : parameters)
        std::memcpy(reinterpret_cast<char*>(&data) + adr_par[p], reinterpret_cast<const char*>(&init_par) + adr_par[p],
                    type_par[p]);
}

// The result of OverscanTest at a position.
int overscanAt(uint16_t ch, int16_t position, float watch)
{
    // Leaves the channel at the tested position.
    PositionVerticale(ch, position);
    return OverscanTest(ch, watch);
}

// From start by kFineStep: the first position whose result differs from start's, while the
// position stays at or below last; false when none does.
bool fineSweep(uint16_t ch, int start, int last, float watch, int* found)
{
    // The result at start is the reference. With start -500 and last -1, the loop tests -438, -376
    // and so on, up to -4.
    const int first = overscanAt(ch, static_cast<int16_t>(start), watch);
    for (int pos = start + kFineStep; pos <= last; pos += kFineStep) {
        if (overscanAt(ch, static_cast<int16_t>(pos), watch) != first) {
            *found = pos;
            return true;
        }
    }
    return false;
}

bool scopeAutoset(unsigned short which)
{
    // 0 to 3 force that channel as the reference, 4 lets AutosetBestChannel choose, and anything
    // above 4 fails before the hardware is touched.
    if (which > 4)
        return false;
    AlimentationVoies(8191);
    feSerialSendData(FE_ALL_CHANNELS, kOpInit, kWordInit);
    ConfigurationScope(calib());
    for (uint16_t ch = 0; ch < 4; ++ch)
        searchStart(ch);
    pauseMs(kSettleMs);
    ChipAcqIoctl(CHIPACQ_AUTOSET, nullptr);

    TAutosetParams p[4];
    for (uint16_t ch = 0; ch < 4; ++ch) {
        // Channels missing from the hardware mask keep found unset and are never written.
        if ((data.hwChannelMask & (1u << ch)) == 0)
            continue;
        // found needs both the sensitivity search and the counter to succeed; positioning runs
        // only when the setup's coupling equals kCouplingDc's value, and its failure does not
        // clear found.
        if (!AutosetSensibilite(ch, &p[ch]) || !AutosetBdt(ch, &p[ch]))
            continue;
        p[ch].found = 1;
        if (fieldsOf(data, ch).coupling == 1)
            AutosetCadrage(ch, &p[ch]);
    }
    // A forced channel that was not found gives -1, so the function returns before restoreDefaults
    // and leaves the setup data untouched.
    const int reference = which == 4 ? AutosetBestChannel(p) : (p[which].found ? which : -1);
    if (reference < 0)
        return false;

    // Restored first, so trace-on flags go back to their defaults and writeChannel then switches
    // on only the channels that were found.
    restoreDefaults(kScopeDefaults);
    for (int ch = 0; ch < 4; ++ch)
        if (data.hwChannelMask & (1u << ch))
            undefineMath(ch);

    data.trigSource = static_cast<int16_t>(reference);
    // The time base comes from the reference channel only; other channels' periods do not affect
    // it.
    data.timeBaseIndex = static_cast<int16_t>(p[reference].timeBase);
    SetUserTimeBase(static_cast<uint16_t>(data.timeBaseIndex));
    data.acqRunStop = 0;

    for (int ch = 0; ch < 4; ++ch)
        if (p[ch].found)
            writeChannel(ch, p[ch], true);
    return true;
}

} // namespace

// v is the channel's quality field and l the counter value. Ranges 0 to 2 give the period as l *
// unit (range 0 with l = 100 gives 8.192e-4 s); ranges 3 to 6 give unit / l (range 3 with l = 1000
// gives about 3.36e-5 s).
bool AutosetCounterAccepts(int range, uint32_t v, uint32_t l, double* period)
{
    if (range < 0 || range >= kAutosetCounterRanges)
        return false;
    bool accepted;
    if (range <= 2)
        accepted = v != 0 && v != 1 && l >= kCountLow && l <= kCountHigh;
    else if (range <= 5)
        accepted = v > 9 && l >= kCountLow && l <= kCountHigh;
    else
        accepted = v > 9 && l >= kCountLow;
    if (accepted && period != nullptr)
        *period = range <= 2 ? l * kCounterUnits[range] : kCounterUnits[range] / l;
    return accepted;
}

// A period of 2e-6 s passes index 8 (1.667e-6) and stops at index 9 (3.333e-6). A period longer
// than every entry gives timeBase kAutosetTimeBases, one past the table, with the last entry as
// the watch time.
void AutosetTimeBaseOf(double period, TAutosetParams* p)
{
    int below = 0;
    while (below < kAutosetTimeBases && static_cast<double>(tf_l_periodIdeal[below]) < period)
        ++below;
    p->timeBase = static_cast<uint16_t>(below);
    p->watchTime = tf_l_periodIdeal[below < kAutosetTimeBases ? below : kAutosetTimeBases - 1];
}

// Largest time base wins; because of >=, ties go to the higher channel, so time bases 5, 9 and 9
// on channels 0 to 2 pick channel 2.
int AutosetBestChannel(const TAutosetParams (&p)[4])
{
    int best = -1;
    for (int ch = 0; ch < 4; ++ch)
        if (p[ch].found && (best < 0 || p[ch].timeBase >= p[best].timeBase))
            best = ch;
    return best;
}

bool AutosetSensibilite(uint16_t channel, TAutosetParams* p)
{
    *p = TAutosetParams{};
    // Search values stay in p unless AutosetBdt later finds a period.
    p->timeBase = kSearchTimeBase;
    p->watchTime = kSearchWatch;
    if (channel > 3)
        return false;
    const int16_t highest = highestSensitivity(channel);

    OverscanSet(channel, kSearchWindow, -kSearchWindow);
    // Read once before the first test; the value is discarded.
    TFpga::getSpiRegister(kSpiOverscan);
    SetSensitivityCalibr(channel, 0, calib());
    PositionVerticale(channel, 0);

    bool ok = true;
    // Out of the window at index 0: the index is raised until a test comes back inside. If highest
    // is reached without that, the channel is not found.
    if (OverscanTest(channel, p->watchTime) != 0) {
        ok = false;
        while (static_cast<int>(p->sensitivity) < highest) {
            ++p->sensitivity;
            SetSensitivityCalibr(channel, static_cast<int16_t>(p->sensitivity), calib());
            if (OverscanTest(channel, p->watchTime) == 0) {
                ok = true;
                break;
            }
        }
    } else {
        // Inside at the most sensitive index: only a signal that reaches the window's edge
        // when moved a little counts as present.
        ok = (overscanAt(channel, kPresenceStep, p->watchTime) & 2) != 0
            || (overscanAt(channel, -kPresenceStep, p->watchTime) & 1) != 0;
    }
    if (ok) {
        const bool high = overscanAt(channel, kClassStep, p->watchTime) != 0;
        const bool low = overscanAt(channel, -kClassStep, p->watchTime) != 0;
        // Both or neither shift leaving the window gives class 2; only the upward shift gives 1;
        // only the downward shift gives 3.
        p->positionClass = high == low ? 2 : high ? 1 : 3;
    }
    // Leaves the channel at the found position and sensitivity for the steps that follow.
    OverscanReset(channel);
    PositionVerticale(channel, p->position);
    SetSensitivityCalibr(channel, static_cast<int16_t>(p->sensitivity), calib());
    return ok;
}

bool AutosetBdt(uint16_t channel, TAutosetParams* p)
{
    if (channel > 3)
        return false;
    p->triggerLevel = p->positionClass == 1 ? kClassLevel : p->positionClass == 3 ? -kClassLevel : 0;
    const auto source = static_cast<int16_t>(channel);
    ChipAcqIoctl(CHIPACQ_AUTOSET, nullptr);
    CouplageBwlVertical(channel, static_cast<int16_t>(p->sensitivity), kCouplingAc, kBwAuto, kSearchBwTimeBase);
    PositionVerticale(channel, 0);
    SourceTrigger(source, source);
    LevelTrigger(source, p->triggerLevel, 0, 0, 1, 0, calib());
    FrontTrigger(source, 0);

    // The counter is put in its mode on this channel only, after all channels' counters have been
    // switched off.
    const uint16_t own = feChannelMask(channel);
    feSerialSendData(FE_ALL_CHANNELS, kOpOnOff, kWordOff);
    feSerialSendData(own, kOpCounterMode, kCounterMode);
    feSerialSendData(own, kOpCounterGray, static_cast<uint16_t>(BinToGray(kCounterMode) << 1));
    feSerialSendData(own, kOpOnOff, kWordOn);

    bool found = false;
    // Ranges are tried in table order and the first accepted count wins. Each try clears the
    // counter, selects the range's clock, starts the count, clears the quality register, waits the
    // range's time, then reads.
    for (int r = 0; r < kAutosetCounterRanges && !found; ++r) {
        feSerialSendData(FE_ALL_CHANNELS, kOpInit, kWordInit);
        TFpga::setSpiRegister(kSpiCounterClear, 0);
        feSerialSendData(own, kOpSelection, static_cast<uint16_t>((tus_l_selClkFqPr[r] | 1) << 1));
        feSerialSendData(FE_ALL_CHANNELS, kOpInit, kWordStart);
        TFpga::setSpiRegister(kSpiQuality, 0);
        pauseMs(pauseForMicroseconds(tul_l_countDuration[r]));
        // Channel 2's field is bits 16 to 21.
        const uint32_t v = (TFpga::getSpiRegister(kSpiQuality) >> (6 * channel + 4)) & 0x3F;
        // The counter is read Gray-coded and shifted right by 8 after decoding.
        const uint32_t l = GrayToBin(feSerialQuery(own, kOpCounterRead)) >> 8;
        found = AutosetCounterAccepts(r, v, l, &p->period);
    }
    // On failure the time base and watch time keep their search values.
    if (found)
        AutosetTimeBaseOf(p->period, p);
    // Written whether or not a period was found.
    TFpga::setSpiRegister(kSpiAcknowledge, 0);
    return found;
}

bool AutosetCadrage(uint16_t channel, TAutosetParams* p)
{
    if (channel > 3)
        return false;
    const auto sensitivity = static_cast<int16_t>(p->sensitivity);
    OverscanSet(channel, kCadrageWindow, -kCadrageWindow);
    SetSensitivityCalibr(channel, sensitivity, calib());
    CouplageBwlVertical(channel, sensitivity, kCouplingDc, kBwAuto, kSearchBwTimeBase);

    // Coarse: the positions where the result changes, the signal's bottom and then its top
    // crossing the window's edges.
    int changes[2] = {0, 0};
    int seen = 0;
    int previous = overscanAt(channel, kCoarseFirst, p->watchTime);
    // Scans -1000 to 1250 and stops after the second change.
    for (int pos = kCoarseFirst + kCoarseStep; pos < kCoarseEnd && seen < 2; pos += kCoarseStep) {
        const int result = overscanAt(channel, static_cast<int16_t>(pos), p->watchTime);
        if (result != previous)
            changes[seen++] = pos;
        previous = result;
    }
    int f1 = 0, f2 = 0;
    // The second fine sweep ends at its coarse change; the first extends up to 249 past its
    // change.
    const bool ok = seen == 2
        && fineSweep(channel, changes[0] - kCoarseStep, changes[0] + kCoarseStep - 1, p->watchTime, &f1)
        && fineSweep(channel, changes[1] - kCoarseStep, changes[1], p->watchTime, &f2);
    if (ok) {
        // f1 = -438 and f2 = 690 give (252 / 2) - 62 = 64.
        p->position = static_cast<int16_t>((f1 + f2) / 2 - kFineStep);
        // Set only on success; on failure coupling and position keep their earlier values.
        p->coupling = 1;
        SetSensitivityCalibr(channel, sensitivity, calib());
        PositionVerticale(channel, p->position);
    }
    OverscanReset(channel);
    return ok;
}

bool Autoset(unsigned short which)
{
    bool result = false;
    if (observed("Autoset", which, &result))
        return result;
    return scopeAutoset(which);
}

bool AutosetFft(unsigned short which)
{
    bool result = false;
    if (observed("AutosetFft", which, &result))
        return result;
    if (!scopeAutoset(which))
        return false;
    // On top of the scope autoset, this switches the trace format to 1 and converts the chosen
    // time base through autosetFftTimeBase.
    data.traceFormat = 1;
    restoreDefaults(kFftZoomDefaults);
    data.timeBaseIndex = static_cast<int16_t>(autosetFftTimeBase(static_cast<uint16_t>(data.timeBaseIndex)));
    SetUserTimeBase(static_cast<uint16_t>(data.timeBaseIndex));
    fftOffsets();
    return true;
}

bool AutosetVerticalFFT(unsigned short which)
{
    bool result = false;
    if (observed("AutosetVerticalFFT", which, &result))
        return result;
    if (!scopeAutoset(which))
        return false;
    // Unlike AutosetFft, this keeps the scope autoset's time base and trace format.
    restoreDefaults(kFftZoomDefaults);
    fftOffsets();
    return true;
}

bool AutosetVertical(unsigned short channel)
{
    bool result = false;
    if (observed("AutosetVertical", channel, &result))
        return result;
    // Only one channel is searched; the trigger source and time base keep their setup values, and
    // the time base is reapplied at the end.
    if (channel > 3)
        return false;
    AlimentationVoies(8191);
    feSerialSendData(FE_ALL_CHANNELS, kOpInit, kWordInit);
    ChipAcqIoctl(CHIPACQ_AUTOSET, nullptr);
    searchStart(channel);
    pauseMs(kSettleMs);

    TAutosetParams p;
    if (!AutosetSensibilite(channel, &p))
        return false;
    // The results of both steps are ignored, so a failed count or positioning still writes the
    // sensitivity that was found.
    if (fieldsOf(data, channel).coupling == 1) {
        AutosetBdt(channel, &p);
        AutosetCadrage(channel, &p);
    }
    writeChannel(channel, p, false);
    TChannelFields f = fieldsOf(data, channel);
    // A copy, so reading defaults through references cannot change init_par.
    database defaults = init_par;
    const TChannelFields d = fieldsOf(defaults, channel);
    f.bwLimit = d.bwLimit;
    f.memoryTrace = d.memoryTrace;
    f.refShown = d.refShown;
    // Bits 4 and 8 shifted by the channel: channel 1 clears 0x220.
    const auto bits = static_cast<uint16_t>(0x110u << channel);
    data.refCapture = static_cast<int16_t>(data.refCapture & ~bits);
    data.channelFlags = static_cast<uint16_t>(data.channelFlags & ~bits);
    restoreDefaults(kVerticalDefaults);
    SetUserTimeBase(static_cast<uint16_t>(data.timeBaseIndex));
    return true;
}
