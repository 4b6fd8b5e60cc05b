/*
 * Implements one instrument trace: its sample buffer, the scaling it reads from the live setup
 * database, a meter recorder that folds values into a raw window and a min/max envelope, viewer
 * conversion between recorder floats and display codes, pass/fail mask building and comparison,
 * and binary file records. Each public set-up call first reports a TTraceCall to callObserver and
 * then runs a private Impl twin; the constructor calls the twins directly, so construction is not
 * reported. setIdentifierImpl derives channelIndex and then runs setMesureImpl, which ends by
 * refreshing fullRange through GetMMRange. putLoggerMeasurement, computeViewerSignal and
 * measValueAt all scale by fullRange, so the measurement parameters must be set before values are
 * recorded or converted.
 */
#include "acquisition/TAcquisition.h"

#include "acquisition/TFonction.h"
#include "acquisition/acqctrl.h"
#include "board/lock.h"
#include "core/fileio.h"
#include "core/gest_db.h"
#include "core/instrumentmode.h"
#include "core/scale.h"
#include "hardware/frontend.h"
#include "hardware/handshake.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unistd.h>

// Statically initialised; genPassFailMask holds it for the whole mask build, including the rewrite
// of the source's own samples.
pthread_mutex_t o_g_autoMeasMutex = PTHREAD_MUTEX_INITIALIZER;
uint32_t o_g_meterRecordClears = 0;

TPassFailCounter TAcquisition::passFailCounter;
// Stay null until start-up sets them; normalisedBuffer hands out null before that, and read then
// skips the copy.
uint32_t* TAcquisition::Voie1Normalisee = nullptr;
uint32_t* TAcquisition::Voie2Normalisee = nullptr;
uint32_t* TAcquisition::Voie3Normalisee = nullptr;
uint32_t* TAcquisition::Voie4Normalisee = nullptr;
uint32_t* TAcquisition::VoieAuxNormalisee = nullptr;
// Written by setAcquisitionImpl for non-math live channels and by read for live and memory
// identifiers.
int16_t TAcquisition::decadrage1_hard = 0;
int16_t TAcquisition::decadrage2_hard = 0;
int16_t TAcquisition::decadrage3_hard = 0;
int16_t TAcquisition::decadrage4_hard = 0;
// Null by default, so notify does nothing unless a test installs a function.
void (*TAcquisition::callObserver)(const TTraceCall&) = nullptr;

namespace {

// Display range of the recorder and viewer codes (393216 at the top).
constexpr double kDisplayBottom = 655296.0;
// recorderCode maps a range r onto this many codes below kDisplayBottom: -r/2 gives 655296 and
// +r/2 gives 655296 - 262080 = 393216.
constexpr double kDisplaySpan = 262080.0;
// Equals kDisplayBottom - kDisplaySpan, the code of +r/2; putLoggerMeasurement uses it for a
// pending non-negative value.
constexpr uint32_t kTopCode = 0x60000u;

// Per-channel setup fields of the live database, channel 0..3.
struct ChannelSetup {
    int16_t offset, coupling, sensitivity, fftOffset;
    int32_t bwLimit;
    float probeCoeff, auxCoeff;
    const char* unit;
    uint8_t meterAutoRange;
    int16_t meterRange, meterCoupling;
    // When this link is set and IsDefined, the channel is handled as a math trace with fixed
    // scaling, such as sensitivity 8.
    TFonction* math;
};

// Copies the fields by value. Any ch other than 0, 1 or 2 falls to the fourth channel's fields,
// including -1 and 8.
ChannelSetup channelSetup(int ch)
{
    const database& d = data;
    const TSetupLinks& l = setupLinks();
    switch (ch) {
    case 0:
        return {d.offsetCh1, d.couplingCh1, d.sensitivityCh1, d.fftOffsetCh1, d.bwLimitCh1, d.probeCoeffCh1,
                d.auxCoeffCh1, d.unitCh1, d.meterAutoRangeCh1, d.meterRangeCh1, d.meterCouplingCh1,
                l.mathFunctionCh1};
    case 1:
        return {d.offsetCh2, d.couplingCh2, d.sensitivityCh2, d.fftOffsetCh2, d.bwLimitCh2, d.probeCoeffCh2,
                d.auxCoeffCh2, d.unitCh2, d.meterAutoRangeCh2, d.meterRangeCh2, d.meterCouplingCh2,
                l.mathFunctionCh2};
    case 2:
        return {d.offsetCh3, d.couplingCh3, d.sensitivityCh3, d.fftOffsetCh3, d.bwLimitCh3, d.probeCoeffCh3,
                d.auxCoeffCh3, d.unitCh3, d.meterAutoRangeCh3, d.meterRangeCh3, d.meterCouplingCh3,
                l.mathFunctionCh3};
    default:
        return {d.offsetCh4, d.couplingCh4, d.sensitivityCh4, d.fftOffsetCh4, d.bwLimitCh4, d.probeCoeffCh4,
                d.auxCoeffCh4, d.unitCh4, d.meterAutoRangeCh4, d.meterRangeCh4, d.meterCouplingCh4,
                l.mathFunctionCh4};
    }
}

// Only the four live channel identifiers; memory identifiers 256 to 2048 share their channelIndex
// but fail this test, so setAcquisitionImpl and write treat them differently.
bool isLive(uint16_t id)
{
    return id == 1 || id == 2 || id == 4 || id == 8;
}

// A null link counts as not defined, so callers need no separate null check.
bool mathDefined(TFonction* f)
{
    return f && f->IsDefined();
}

// Null for a ch outside 0..3.
int16_t* hardPosition(int ch)
{
    int16_t* const p[4] = {&TAcquisition::decadrage1_hard, &TAcquisition::decadrage2_hard,
                           &TAcquisition::decadrage3_hard, &TAcquisition::decadrage4_hard};
    return ch >= 0 && ch < 4 ? p[ch] : nullptr;
}

// Recorder code of value v on a range of span r; empty when the range is unusable.
uint32_t recorderCode(double v, double r)
{
    // A NaN range fails r > 0.0, so NaN, zero, negative and infinite ranges and a NaN value all
    // give the empty word.
    if (!(r > 0.0) || !std::isfinite(r) || std::isnan(v))
        return kEmptySampleWord;
    // Example with r = 10: v = 0 gives 655296 - 26208 * 5 = 524256, the zero line; v = 5 gives
    // 393216.
    double c = kDisplayBottom - (kDisplaySpan / r) * (v + r / 2.0);
    // Clamped to 1..kSampleCodeMask - 1 so no value, not even an infinite one, takes the codes 0
    // and kSampleCodeMask that computeViewerSignal and measValueAt reserve for overloads.
    c = std::min(std::max(c, double(kViewerOverloadHighCode + 1)), double(kViewerOverloadLowCode - 1));
    return static_cast<uint32_t>(c);
}

// Little-endian field writers and readers of the file records.
template <typename T>
void putLE(uint8_t* at, T value)
{
    // Going through memcpy allows any byte offset, such as the double at offset 12 of the header,
    // which is not 8-aligned.
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i)
        at[i] = raw[i];  // the supported hosts are little-endian, as the file is
}

template <typename T>
T getLE(const uint8_t* at)
{
    // Reads through memcpy for the same reason: the fields sit at unaligned offsets of the byte
    // record.
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// Offsets of the trace record header.
constexpr size_t kOffFlags = 0, kOffTimeBase = 2, kOffCoeff = 4, kOffOffset = 8, kOffSoftPos = 12,
                 kOffSensitivity = 20, kOffCoupling = 22, kOffBwLimit = 24, kOffUnit = 28, kOffFnFlag = 32,
                 kOffDashes = 33;
// Checks that each field follows the previous one with no gap for its size, and that the 31 dashes
// from 33 end exactly at the 64-byte header size.
static_assert(kOffTimeBase == kOffFlags + 2 && kOffCoeff == kOffTimeBase + 2 && kOffOffset == kOffCoeff + 4 &&
                  kOffSoftPos == kOffOffset + 4 && kOffSensitivity == kOffSoftPos + 8 &&
                  kOffCoupling == kOffSensitivity + 2 && kOffBwLimit == kOffCoupling + 2 &&
                  kOffUnit == kOffBwLimit + 4 && kOffFnFlag == kOffUnit + 4 && kOffDashes == kOffFnFlag + 1 &&
                  kOffDashes + 31 == TAcquisition::kRecordHeaderSize,
              "trace record header layout");
// Offsets of the recorder information record.
constexpr size_t kLogScale = 0, kLogRange = 4, kLogCoupling = 6, kLogUnit = 8, kLogProbe = 12, kLogOffset = 16,
                 kLogFields = 20;
// Only the first 20 bytes hold fields; writeLoggerInfos leaves the other 44 zero and
// readLoggerInfos reads them only to skip them.
static_assert(kLogRange == kLogScale + 4 && kLogCoupling == kLogRange + 2 && kLogUnit == kLogCoupling + 2 &&
                  kLogProbe == kLogUnit + 4 && kLogOffset == kLogProbe + 4 && kLogFields == kLogOffset + 4 &&
                  kLogFields + 44 == TAcquisition::kLoggerInfoSize,
              "recorder record layout");

// Highest accepted meter range for each scale; diode and power accept any range, and any other
// scale value is refused.
bool meterRangeValid(uint32_t scale, uint32_t range)
{
    switch (scale) {
    case SCALE_OHMMETER: return range <= 6;
    case SCALE_CAPACITANCE: return range <= 7;
    case SCALE_SCOPE: case SCALE_XY: case SCALE_FFT: case SCALE_FFT_DB: return range <= 15;
    case SCALE_METER: return range <= 3;
    case SCALE_DIODE: case SCALE_POWER: return true;
    default: return false;
    }
}

} // namespace

// The auxiliary buffer is not reachable here. Returns null for n outside 0..3 and for a buffer not
// yet allocated.
uint32_t* normalisedBuffer(int n)
{
    uint32_t* const b[4] = {TAcquisition::Voie1Normalisee, TAcquisition::Voie2Normalisee,
                            TAcquisition::Voie3Normalisee, TAcquisition::Voie4Normalisee};
    return n >= 0 && n < 4 ? b[n] : nullptr;
}

TAcquisition::TAcquisition(unsigned short id)
{
    filterKind = 0;
    // Allocated before razImpl, which fills every sample with the empty word.
    samples = new uint32_t[kSampleCount];
    setIdentifierImpl(id);
    // A period where a rate is expected: the harmonic cycle sets the real rate before use.
    SetHarmonicSampleRate(GetHorizontalScale(23));
    // harmonicTable has no in-class initializer, so it is zeroed here.
    std::fill(std::begin(harmonicTable), std::end(harmonicTable), 0.0);
    // loggerRaw and loggerEnvelope have no initializers either; razImpl(true) empties them and
    // zeroes the recorder counters.
    razImpl(true);
    // With a null control record the acquisition parameters come from the setup, as for
    // SetAcquisitionParametres(nullptr).
    setAcquisitionImpl(nullptr);
}

// The copy constructor is deleted and operator= copies contents, so each trace alone owns its
// samples buffer.
TAcquisition::~TAcquisition()
{
    delete[] samples;
}

void TAcquisition::SetIdentifier(unsigned short id)
{
    // The observer hears of the call before the change, with the new identifier as argument.
    notify({TTraceCall::SetIdentifier, this, id, false});
    setIdentifierImpl(id);
}

void TAcquisition::setIdentifierImpl(unsigned short id)
{
    identifier = id;
    // A memory identifier gets the channel index of its live channel; 8192 gets 8; anything else
    // gets -1.
    switch (id) {
    case 1: case 256: channelIndex = 0; break;
    case 2: case 512: channelIndex = 1; break;
    case 4: case 1024: channelIndex = 2; break;
    case 8: case 2048: channelIndex = 3; break;
    case 8192: channelIndex = 8; break;
    default: channelIndex = -1; break;
    }
    // Runs after channelIndex is set, because setMesureImpl selects the channel's setup fields by
    // it.
    setMesureImpl();
}

bool TAcquisition::IsPermanentMemory() const
{
    return identifier == 256 || identifier == 512 || identifier == 1024 || identifier == 2048;
}

void TAcquisition::RazSignalNormalise(bool all)
{
    // The all flag travels with the call so the observer sees the argument.
    TTraceCall call{TTraceCall::RazSignalNormalise, this, identifier, false};
    call.all = all;
    notify(call);
    razImpl(all);
}

void TAcquisition::razImpl(bool all)
{
    // Samples are always emptied; with all false the recorder arrays keep their words, but the
    // counters below still restart, so new values overwrite them from the start.
    std::fill(samples, samples + kSampleCount, kEmptySampleWord);
    if (all) {
        std::fill(std::begin(loggerRaw), std::end(loggerRaw), kEmptySampleWord);
        std::fill(std::begin(loggerEnvelope), std::end(loggerEnvelope), kEmptySampleWord);
    }
    measureValue = 0.0f;
    measureStatus = MEASURE_INVALID;
    loggerCount = 0;
    loggerValues = 0;
    envelopeIndex = 0;
    rawCount = 0;
}

void TAcquisition::SetAcquisitionParametres(acq_ctrl* ctrl)
{
    notify({TTraceCall::SetAcquisitionParametres, this, identifier, ctrl == nullptr});
    setAcquisitionImpl(ctrl);
}

void TAcquisition::setAcquisitionImpl(acq_ctrl* ctrl)
{
    // Non-live traces only get their flags reset; time base, position and sensitivity stay as they
    // were.
    if (!isLive(identifier)) {
        acqFlags = 33;
        return;
    }
    if (ctrl) {
        // A control record supplies flags and time base; without one the flags take the default
        // and the time base comes from data.userTimeBase.
        acqFlags = ctrl->acqFlags;
        timeBase = ctrl->timeBase;
    } else {
        acqFlags = 33;
        timeBase = static_cast<uint16_t>(data.userTimeBase);
    }
    const ChannelSetup s = channelSetup(channelIndex);
    // A math channel keeps its position and the hardware position; only its sensitivity is fixed
    // at 8.
    if (mathDefined(s.math)) {
        sensitivity = 8;
    } else {
        position = s.offset;
        *hardPosition(channelIndex) = s.offset;
        sensitivity = static_cast<uint16_t>(s.sensitivity);
    }
    // Taken in both cases; getOffsetCurs returns it when asked for the FFT offset.
    fftPosition = s.fftOffset;
}

void TAcquisition::SetMesureParametres()
{
    notify({TTraceCall::SetMesureParametres, this, identifier, false});
    setMesureImpl();
}

void TAcquisition::setMesureImpl()
{
    // Memory identifiers 256 to 2048 share no bit with this mask, so their fields are left
    // unchanged; 1, 2, 4, 8 and 8192 pass.
    if (!(identifier & 0x200F))
        return;
    // The power trace: unit coefficient, zero offset and the power scale, so GetMMRange sizes its
    // range from the power functions.
    if (identifier == 8192) {
        probeCoeff = 1.0f;
        offset = 0.0f;
        meterRange = 0;
        meterCoupling = 0;
        meterScale = SCALE_POWER;
        // Four bytes: 'W' followed by three zero bytes from the literal and its terminator.
        std::memcpy(unit, "W\0\0", 4);
        GetMMRange(&fullRange, nullptr, nullptr);
        return;
    }
    if (channelIndex < 0 || channelIndex > 3)
        return;
    const int ch = channelIndex;
    const ChannelSetup s = channelSetup(ch);
    // Only in scope or harmonic mode does a defined math function force the fixed scaling; in
    // other modes the setup's own channel values apply even with math defined.
    if ((data.instrumentMode & (mode::scopeBit | mode::harmonicBit)) && mathDefined(s.math)) {
        position = s.offset;
        sensitivity = 8;
        coupling = 1;
        bwLimit = 0;
        probeCoeff = 1.0f;
        offset = 0.0f;
    } else {
        coupling = static_cast<uint16_t>(s.coupling);
        bwLimit = s.bwLimit;
        probeCoeff = s.probeCoeff;
        // The trace's offset comes from the setup's auxCoeff field.
        offset = s.auxCoeff;
    }
    std::memcpy(unit, s.unit, 4);
    // Auto-range holds only when the setup flag is set and the instrument mode equals the meter
    // mode exactly.
    autoRange = s.meterAutoRange && data.instrumentMode == mode::meter;

    const int fn = data.meterFunction;
    // 4 when either bit 2 or bit 3 of the setup coupling is set, else 0: 8 gives 4, 1 gives 0.
    const auto couplingOf16 = [&](int16_t c) -> uint16_t { return (c & 0xC) ? 4 : 0; };
    // Only channel 0 takes its scale from the meter function; functions 1 to 4 choose a fixed
    // scale and coupling 1, with ranges from the setup.
    if (ch == 0) {
        switch (fn) {
        case 1: meterScale = SCALE_OHMMETER; meterRange = static_cast<uint16_t>(data.ohmRange); meterCoupling = 1; break;
        case 2: meterScale = SCALE_OHMMETER; meterRange = 0; meterCoupling = 1; break;
        case 3: meterScale = SCALE_CAPACITANCE; meterRange = static_cast<uint16_t>(data.capaRange); meterCoupling = 1; break;
        case 4: meterScale = SCALE_DIODE; meterRange = 1; meterCoupling = 1; break;
        // Functions 8 to 11 keep only bits 2 and 3 of the coupling: 13 becomes 12.
        case 8: case 9: case 10: case 11:
            meterScale = SCALE_METER;
            meterRange = static_cast<uint16_t>(s.meterRange);
            meterCoupling = static_cast<uint16_t>(s.meterCoupling & 0xC);
            break;
        case 16:
            meterScale = SCALE_METER;
            meterRange = static_cast<uint16_t>(s.meterRange);
            meterCoupling = couplingOf16(s.meterCoupling);
            break;
        default:
            meterScale = SCALE_METER;
            meterRange = static_cast<uint16_t>(s.meterRange);
            meterCoupling = static_cast<uint16_t>(s.meterCoupling);
            break;
        }
    } else {
        // Other channels always use the meter scale; only their coupling depends on the function.
        meterRange = static_cast<uint16_t>(s.meterRange);
        meterScale = SCALE_METER;
        TFonction* power = setupLinks().powerFunctionA;
        // True when the function has bit 3 set and power function A reads this channel: function
        // 10 with a source mask having bit 2 set takes channel 2.
        const bool readByPower = (fn & 8) && power && (power->VoiesSrc() & (1u << ch));
        if (fn == 9 || readByPower)
            meterCoupling = static_cast<uint16_t>(s.meterCoupling & 0xC);
        else if (fn == 16)
            meterCoupling = couplingOf16(s.meterCoupling);
        else
            meterCoupling = static_cast<uint16_t>(s.meterCoupling);
    }
    // Refreshed last because the range depends on the scale, range and coupling chosen above.
    GetMMRange(&fullRange, nullptr, nullptr);
}

int TAcquisition::GetMMRange(double* span, double* top, bool* autoRangeOut)
{
    double sp = 0.0;
    int result = 0;
    switch (meterScale) {
    case SCALE_CAPACITANCE:
        // Capacitance spans eight vertical divisions of the chosen range.
        sp = double(GetVerticalDiv(this, meterRange, SCALE_CAPACITANCE)) * 8.0;
        break;
    case SCALE_DIODE:
        // The diode span ignores meterRange and uses range 0.
        sp = double(GetVerticalScale(this, SCALE_DIODE, 0)) * 262080.0;
        break;
    case SCALE_POWER: {
        float scaleA = 3.0525032e-5f;
        TFonction* a = setupLinks().powerFunctionA;
        // -1 without power function A; scaleA keeps its starting value then, or when the function
        // leaves it.
        result = a ? a->GetVerticalScale(&scaleA, nullptr, SCALE_METER) : -1;
        sp = double(scaleA) * 262080.0;
        const int fn = data.meterFunction;
        // Function 9 takes twice the larger span of functions A and B; function B's return value
        // is not kept.
        if (fn == 9) {
            float scaleB = 3.0525032e-5f;
            if (TFonction* b = setupLinks().powerFunctionB)
                b->GetVerticalScale(&scaleB, nullptr, SCALE_METER);
            sp = std::max(sp, double(scaleB) * 262080.0) * 2.0;
        } else if (fn == 10) {
            sp *= 3.0;
        } else if (fn == 11) {
            sp *= 1.7320508;
        }
        break;
    }
    default:
        // Every other scale: the vertical scale of the meter range times the code span.
        sp = double(GetVerticalScale(this, meterScale, static_cast<short>(meterRange))) * 262080.0;
        break;
    }
    if (span)
        *span = sp;
    if (top)
        *top = sp + (meterScale == SCALE_POWER ? 0.0 : double(GetVerticalOffset(this, meterScale)));
    if (autoRangeOut)
        *autoRangeOut = autoRange;
    return result;
}

std::string TAcquisition::getSampleAt(uint32_t index)
{
    // "?" for an index past the buffer or for any word at kInvalidSampleFrom or above, including
    // the empty word.
    if (index >= kSampleCount || samples[index] >= kInvalidSampleFrom)
        return "?";
    const uint32_t s = samples[index];
    // Code relative to the zero line and the vertical cadrage, times the volts per code, plus the
    // vertical offset; code 524256 with zero cadrage gives just the offset.
    const double value = (double(int32_t(s & kSampleCodeMask)) - double(kZeroLineCode) -
                          double(GetVerticalCadrage(this, SCALE_SCOPE))) *
                             double(GetVerticalScale(this, SCALE_SCOPE, -1)) +
                         double(GetVerticalOffset(this, SCALE_SCOPE));
    char text[64];
    std::snprintf(text, sizeof text, "%.3f\n\r", value);
    return text;
}

double TAcquisition::getOffsetCurs(short mode, short fft) const
{
    // Outside scope mode there is no cursor offset; fft equal to 1 selects the FFT position, any
    // other value the soft position.
    if (mode != mode::scope)
        return 0.0;
    return fft == 1 ? fftPosition : softPosition;
}

double TAcquisition::SetHarmonicSampleRate(double rate)
{
    // A negative or NaN rate gives a period that fails the test and takes the fastest; a zero rate
    // gives an infinite period, which passes and is stored.
    double period = 1.0 / rate;
    const double fastest = GetHorizontalScale(17);
    if (!(period >= fastest))
        period = fastest;
    harmonicSamplingPeriod = period;
    return period;
}

double TAcquisition::GetHarmonicSamplingPeriod() const
{
    return harmonicSamplingPeriod;
}

void TAcquisition::CadrageSoftT(short newPosition, uint32_t first, uint32_t count)
{
    // The soft position is the requested one less the hardware's error at the current position.
    softPosition = double(newPosition) - double(GetVertPositionError(static_cast<uint16_t>(channelIndex), position));
    // Shift in codes for a change in thousandths, truncated toward zero: position 100 moved to 90
    // gives 10 * 262079 / 1000 = 2620, subtracted from each code.
    const int64_t shift = static_cast<int64_t>((double(position) - double(newPosition)) * 262079.0) / 1000;
    // Nothing is done for a zero shift or a first index past the buffer; the end is computed in 64
    // bits so first + count cannot wrap, then capped.
    if (shift != 0 && first < kSampleCount) {
        const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(first) + count, kSampleCount));
        for (uint32_t i = first; i < end; ++i) {
            const uint32_t w = samples[i];
            // Only words with bit 31 set are skipped; other high bits are kept by the masking
            // below.
            if (w >= kEmptySampleWord)
                continue;
            // Bounded so a shifted code never reaches the flag bits nor goes below zero.
            int64_t code = int64_t(w & kSampleCodeMask) - shift;
            code = std::min<int64_t>(std::max<int64_t>(code, 0), kSampleCodeMask);
            samples[i] = (w & ~kSampleCodeMask) | static_cast<uint32_t>(code);
        }
    }
    // position itself stays as it was; only softPosition and the codes move, then the measurement
    // parameters are re-read.
    setMesureImpl();
}

void TAcquisition::setMeterMeasurement(TMeasureStatus status, float value)
{
    measureStatus = status;
    measureValue = value;
}

void TAcquisition::putLoggerMeasurement(TMeasureStatus status, float value)
{
    setMeterMeasurement(status, value);
    uint32_t c;
    // A valid value maps about the zero line: fullRange 10 and value 5 give 524256 - 5 * 26208 =
    // 393216, the same code recorderCode gives.
    if (status == MEASURE_VALID) {
        if (!(fullRange > 0.0) || !std::isfinite(fullRange) || !std::isfinite(value)) {
            c = kEmptySampleWord;
        } else {
            double code = double(kZeroLineCode) - double(value) * kDisplaySpan / fullRange;
            code = std::min(std::max(code, 0.0), double(kSampleCodeMask));
            c = static_cast<uint32_t>(code);
        }
    } else if (status == MEASURE_PENDING) {
        // A pending value takes an end of the scale: 655296 for a negative value, otherwise the
        // top code 393216.
        c = value < 0.0f ? static_cast<uint32_t>(kDisplayBottom) : kTopCode;
    } else {
        // Invalid values leave a gap in both arrays.
        c = kEmptySampleWord;
    }

    // The screen's thread puts the value in while the trace's worker draws the arrays: under the
    // image mutex, as the worker reads them, so that it never draws a half-changed array.
    TMutexLock lock(o_g_imageMutex);
    // "Every 80 values" counts values, not the saturating loggerCount.
    const uint32_t n = loggerValues;
    // A new envelope pair starts at values 80, 160 and so on, counted from zero.
    const bool step = n != 0 && n % 80 == 0;
    bool skipWiden = false;
    // Filling phase while the pair index is at most 2496; the index reaches 2498 after 1249 steps,
    // at value 99920, and scrolling starts with the next step.
    if (envelopeIndex <= 2497) {
        if (n == 0) {
            loggerEnvelope[envelopeIndex] = c;
            loggerEnvelope[envelopeIndex + 1] = c;
        } else if (step) {
            // The last step lands on the final pair (2498); the envelope is full from then on.
            envelopeIndex = static_cast<uint16_t>(envelopeIndex + 2);
            loggerEnvelope[envelopeIndex] = c;
            loggerEnvelope[envelopeIndex + 1] = c;
            skipWiden = true;
        }
    } else if (step) {
        // Scrolling phase: the oldest pair drops out and the new value opens the last pair.
        std::memmove(loggerEnvelope, loggerEnvelope + 2, (kLoggerWords - 2) * sizeof(uint32_t));
        loggerEnvelope[kLoggerWords - 2] = c;
        loggerEnvelope[kLoggerWords - 1] = c;
        skipWiden = true;
    }
    // Between steps the current pair widens: its first word keeps the smallest code, its second
    // the largest.
    if (!skipWiden) {
        const uint16_t i = std::min<uint16_t>(envelopeIndex, 2498);
        loggerEnvelope[i] = std::min(loggerEnvelope[i], c);
        loggerEnvelope[i + 1] = std::max(loggerEnvelope[i + 1], c);
    }

    // rawCount is incremented before the store, so the first value lands in slot 1; once slot 2499
    // is written, each value scrolls the window by one word.
    if (rawCount > 2498) {
        std::memmove(loggerRaw, loggerRaw + 1, (kLoggerWords - 1) * sizeof(uint32_t));
        loggerRaw[kLoggerWords - 1] = c;
    } else {
        ++rawCount;
        loggerRaw[rawCount] = c;
    }
    // loggerCount stops at 100000, while loggerValues keeps counting and alone decides the steps.
    if (loggerCount < 100000)
        ++loggerCount;
    ++loggerValues;
}

void TAcquisition::computeViewerSignal(uint32_t* values, TAcquisition* trace)
{
    // A null trace gives range 0: every word becomes empty and no run is filled.
    const double r = trace ? trace->fullRange : 0.0;
    const bool usable = r > 0.0 && std::isfinite(r);
    // The side of the last reading (0 before the first, or at zero) and where the run without
    // values after it began.
    int lastSide = 0;
    uint32_t runFrom = 0;
    bool inRun = false;
    for (uint32_t i = 0; i < kSampleCount; ++i) {
        float v;
        // The word holds a float's bit pattern; memcpy reads it as a float before the word is
        // replaced.
        std::memcpy(&v, &values[i], sizeof v);
        // The word is converted first, so a NaN becomes the empty word unless its run is filled
        // below.
        values[i] = recorderCode(double(v), r);
        if (std::isnan(v)) {
            if (!inRun)
                runFrom = i;
            inRun = true;
            continue;
        }
        const int side = v > 0.0f ? 1 : v < 0.0f ? -1 : 0;
        // Only a run closed by a reading on the same side as the one before it is filled: 3.0,
        // NaN, NaN, 2.0 turns both NaNs into the high overload code; runs at the start or end stay
        // empty.
        if (inRun && usable && side != 0 && side == lastSide)
            std::fill(values + runFrom, values + i, side > 0 ? kViewerOverloadHighCode : kViewerOverloadLowCode);
        inRun = false;
        // A zero reading sets the side to 0, so a run after it stays empty.
        lastSide = side;
    }
}

// Inverse of recorderCode: with r = 10, code 524256 gives 131040 / 26208 - 5 = 0.
float TAcquisition::measValueAt(uint32_t* codes, TAcquisition* trace, uint32_t index)
{
    const double r = trace ? trace->fullRange : 0.0;
    if (index >= kSampleCount || codes[index] >= kInvalidSampleFrom || !(r > 0.0) || !std::isfinite(r))
        return NAN;
    // Overload codes are tested before scaling, as they mark no value on the scale.
    if (codes[index] == kViewerOverloadHighCode)
        return INFINITY;
    if (codes[index] == kViewerOverloadLowCode)
        return -INFINITY;
    return static_cast<float>((kDisplayBottom - double(codes[index] & kSampleCodeMask)) / (kDisplaySpan / r) -
                              r / 2.0);
}

void TAcquisition::genPassFailMask(TAcquisition* source, float xTolerance, float yTolerance)
{
    TTraceCall call{TTraceCall::GenPassFailMask, this, identifier, false};
    call.source = source;
    call.xTolerance = xTolerance;
    call.yTolerance = yTolerance;
    notify(call);
    // Taken after notify and held until the mask is complete.
    TMutexLock lock(o_g_autoMeasMutex);
    uint32_t* src = source->samples;
    // Keeps only bit 31 and the code bits, in the source trace itself, before the copy becomes the
    // starting mask.
    for (uint32_t i = 0; i < kSampleCount; ++i)
        src[i] &= 0x800FFFFFu;
    std::memcpy(samples, src, kSampleCount * sizeof(uint32_t));

    // Mask word m takes the max (even words, from lower words) or min (odd words, from upper
    // words) over source pairs j, j ≡ m (mod 8) within ±w, valid lower word at j: a sliding
    // window per residue class gives the same words as the literal double loop.
    const int64_t w = (static_cast<int64_t>(double(xTolerance) * 10000.0) / 8) * 8;
    // A reach of zero or less leaves the copied source as the mask before the vertical widening.
    if (w > 0) {
        const int64_t n = kSampleCount;
        for (int64_t res = 0; res < 8; ++res) {
            const bool even = (res % 2) == 0;
            // Pair j (even) feeds mask words j + 8t (from its lower word) and j + 1 + 8t (upper).
            const int64_t srcStart = even ? res : res - 1;  // source pair index of this class
            // Kept with the best value at the front: newer candidates remove worse ones from the
            // back.
            std::deque<int64_t> window;                      // indices j of candidate pairs
            auto better = [&](uint32_t a, uint32_t b) { return even ? a >= b : a <= b; };
            auto valueOf = [&](int64_t j) { return even ? src[j] : src[j + 1]; };
            int64_t nextJ = srcStart;
            for (int64_t m = res; m < n; m += 8) {
                const int64_t jm = even ? m : m - 1;  // pair aligned with m
                // Admits every pair of this class up to jm + w that lies inside the buffer.
                while (nextJ <= jm + w && nextJ + 1 < n + 1) {
                    // Only a pair with a valid first word counts, and an odd class also needs the
                    // pair's second word inside the buffer.
                    if (nextJ >= 0 && nextJ < n && src[nextJ] < kInvalidSampleFrom &&
                        (even || nextJ + 1 < n)) {
                        while (!window.empty() && better(valueOf(nextJ), valueOf(window.back())))
                            window.pop_back();
                        window.push_back(nextJ);
                    }
                    nextJ += 8;
                }
                // Drops pairs further back than jm - w, so the front is the best within the reach.
                while (!window.empty() && window.front() < jm - w)
                    window.pop_front();
                if (!window.empty()) {
                    const uint32_t v = valueOf(window.front());
                    samples[m] = even ? std::max(samples[m], v) : std::min(samples[m], v);
                }
            }
        }
    }

    // Vertical tolerance in codes: one division gives 262080 / 8 = 32760.
    const uint32_t d = static_cast<uint32_t>(static_cast<int64_t>(double(yTolerance) * 262080.0 / 8.0));
    for (uint32_t i = 0; i + 1 < kSampleCount; i += 2) {
        // Even words move up by d unless the sum would wrap; odd words move down by d unless they
        // are below d; flagged words stay.
        if (samples[i] < kInvalidSampleFrom && samples[i] + d >= samples[i])
            samples[i] += d;
        if (samples[i + 1] < kInvalidSampleFrom && samples[i + 1] >= d)
            samples[i + 1] -= d;
    }

    // The mask takes the source's flags and time base but fixed scaling, as a math trace has.
    acqFlags = source->acqFlags;
    timeBase = source->timeBase;
    probeCoeff = 1.0f;
    offset = 0.0f;
    softPosition = 0.0;
    sensitivity = 8;
    coupling = 1;
    bwLimit = 0;
}

bool TAcquisition::passFailCompare(TAcquisition* signal)
{
    const uint32_t* s = signal->samples;
    // Walks pairs: the signal fails when its even code is above the mask's or its odd code below
    // it; a pair with a flagged word on either side is not checked.
    for (uint32_t k = 0; k < kSampleCount; k += 2) {
        if (samples[k] < kInvalidSampleFrom && s[k] < kInvalidSampleFrom &&
            (samples[k] & kSampleCodeMask) < (s[k] & kSampleCodeMask))
            return false;
        if (samples[k + 1] < kInvalidSampleFrom && s[k + 1] < kInvalidSampleFrom &&
            (s[k + 1] & kSampleCodeMask) < (samples[k + 1] & kSampleCodeMask))
            return false;
    }
    return true;
}

TAcquisition& TAcquisition::operator=(const TAcquisition& other)
{
    // Self-assignment returns before the acquisition is suspended.
    if (this == &other)
        return *this;
    AcqSuspend();
    TTraceCall call{TTraceCall::Assign, this, identifier, false};
    call.source = &other;
    notify(call);
    // Resets counters and the meter value; the arrays copied below keep the other trace's words,
    // but envelopeIndex and rawCount restart at 0.
    razImpl(true);
    probeCoeff = other.probeCoeff;
    position = other.position;
    timeBase = other.timeBase;
    offset = other.offset;
    acqFlags = other.acqFlags;
    sensitivity = other.sensitivity;
    coupling = other.coupling;
    bwLimit = other.bwLimit;
    filterKind = other.filterKind;
    std::memcpy(unit, other.unit, sizeof unit);
    softPosition = other.softPosition;
    std::memcpy(samples, other.samples, kSampleCount * sizeof(uint32_t));
    std::memcpy(loggerRaw, other.loggerRaw, sizeof loggerRaw);
    std::memcpy(loggerEnvelope, other.loggerEnvelope, sizeof loggerEnvelope);
    AcqResume(SYNCHRO_RESUME);
    return *this;
}

int32_t TAcquisition::write(int32_t fd)
{
    uint8_t h[kRecordHeaderSize] = {};
    float coeff = 1.0f;
    char u[4] = {'d', 'i', 'v', 0};
    uint8_t fnFlag = 0;
    // Live non-math channels save their probe coefficient and unit; math channels set the function
    // flag, and every other trace saves 1 and "div".
    if (isLive(identifier)) {
        if (mathDefined(channelSetup(channelIndex).math)) {
            fnFlag = 1;
        } else {
            coeff = probeCoeff;
            std::memcpy(u, unit, 4);
        }
    }
    putLE<uint16_t>(h + kOffFlags, acqFlags);
    putLE<uint16_t>(h + kOffTimeBase, timeBase);
    putLE<float>(h + kOffCoeff, coeff);
    putLE<float>(h + kOffOffset, offset);
    putLE<double>(h + kOffSoftPos, softPosition);
    putLE<uint16_t>(h + kOffSensitivity, sensitivity);
    putLE<uint16_t>(h + kOffCoupling, coupling);
    putLE<int32_t>(h + kOffBwLimit, bwLimit);
    std::memcpy(h + kOffUnit, u, 4);
    h[kOffFnFlag] = fnFlag;
    std::memset(h + kOffDashes, '-', 31);
    // The header goes out before the samples; either short write returns 19.
    if (!writeAll(fd, h, sizeof h))
        return 19;
    if (!writeAll(fd, samples, kSampleCount * sizeof(uint32_t)))
        return 19;
    return 0;
}

int32_t TAcquisition::read(int32_t fd)
{
    uint8_t h[kRecordHeaderSize] = {};
    // A short header leaves the rest of the buffer zero, and the fields are parsed from it as
    // read.
    const ssize_t got = readAll(fd, h, sizeof h);
    const uint16_t flags = getLE<uint16_t>(h + kOffFlags);
    const uint16_t tb = getLE<uint16_t>(h + kOffTimeBase);
    const uint16_t sens = getLE<uint16_t>(h + kOffSensitivity);
    const uint16_t coup = getLE<uint16_t>(h + kOffCoupling);
    const int32_t bw = getLE<int32_t>(h + kOffBwLimit);
    const float coeff = getLE<float>(h + kOffCoeff);
    const float off = getLE<float>(h + kOffOffset);
    const double soft = getLE<double>(h + kOffSoftPos);
    // Fields from a file index the scale tables or become the 16-bit position: refuse the
    // record before changing anything. A short record counts too: its missing bytes read as 0,
    // its partial fields may not.
    if (sens > 15 || tb > 34 || coup > 2 || bw < 0 || bw > 3)
        return 20;
    if (!std::isfinite(coeff) || !std::isfinite(off) || !std::isfinite(soft) || soft < -32768.0 || soft > 32767.0)
        return 20;
    // Bit 0x4000 of the flags is cleared on every load.
    acqFlags = static_cast<uint16_t>(flags & ~0x4000u);
    timeBase = tb;
    probeCoeff = coeff;
    offset = off;
    softPosition = soft;
    sensitivity = sens;
    coupling = coup;
    bwLimit = bw;
    // Only three unit bytes are taken, then terminated.
    std::memcpy(unit, h + kOffUnit, 3);
    unit[3] = 0;
    // The range check above keeps this conversion inside int16_t.
    position = static_cast<int16_t>(softPosition);
    filterKind = 0;
    // Samples are read only after a full header; otherwise the previous samples stay.
    if (got == static_cast<ssize_t>(sizeof h))
        readAll(fd, samples, kSampleCount * sizeof(uint32_t));

    int ch = -1;
    // Live and memory identifiers of the same channel share its hardware position and normalised
    // buffer.
    switch (identifier) {
    case 1: case 256: ch = 0; break;
    case 2: case 512: ch = 1; break;
    case 4: case 1024: ch = 2; break;
    case 8: case 2048: ch = 3; break;
    default: break;
    }
    if (ch >= 0) {
        *hardPosition(ch) = position;
        // The copy is skipped while the buffer is not yet allocated.
        if (uint32_t* buffer = normalisedBuffer(ch))
            std::memcpy(buffer, samples, kSampleCount * sizeof(uint32_t));
    }
    return 0;
}

int32_t TAcquisition::writeLoggerInfos(int fd)
{
    uint8_t r[kLoggerInfoSize] = {};
    putLE<uint32_t>(r + kLogScale, static_cast<uint32_t>(meterScale));
    putLE<uint16_t>(r + kLogRange, meterRange);
    putLE<uint16_t>(r + kLogCoupling, meterCoupling);
    std::memcpy(r + kLogUnit, unit, 4);
    putLE<float>(r + kLogProbe, probeCoeff);
    putLE<float>(r + kLogOffset, offset);
    // 0 on a complete write, 19 otherwise.
    return writeAll(fd, r, sizeof r) ? 0 : 19;
}

int32_t TAcquisition::readLoggerInfos(int fd)
{
    uint8_t r[kLogFields] = {};
    const ssize_t got = readAll(fd, r, sizeof r);
    int32_t result = 0;
    // A short read returns -1 without reading the padding or changing any field.
    if (got < static_cast<ssize_t>(sizeof r)) {
        result = -1;
    } else {
        const uint32_t scale = getLE<uint32_t>(r + kLogScale);
        const uint16_t range = getLE<uint16_t>(r + kLogRange);
        const uint16_t coup = getLE<uint16_t>(r + kLogCoupling);
        const float coeff = getLE<float>(r + kLogProbe);
        const float off = getLE<float>(r + kLogOffset);
        // Scales above the power scale, ranges beyond meterRangeValid's bound and couplings above
        // 11 are refused.
        if (scale > SCALE_POWER || !meterRangeValid(scale, range) || coup > 11 || !std::isfinite(coeff) ||
            !std::isfinite(off)) {
            result = -1;
        } else {
            meterScale = static_cast<TScale>(scale);
            meterRange = range;
            meterCoupling = coup;
            std::memcpy(unit, r + kLogUnit, 3);
            unit[3] = 0;
            probeCoeff = coeff;
            offset = off;
        }
        // The padding is consumed even for a refused record, so the file position reaches the next
        // record.
        uint8_t skip[kLoggerInfoSize - kLogFields];
        readAll(fd, skip, sizeof skip);
    }
    // Recomputed in every case, so fullRange matches whatever meter fields the trace now holds.
    GetMMRange(&fullRange, nullptr, nullptr);
    return result;
}
