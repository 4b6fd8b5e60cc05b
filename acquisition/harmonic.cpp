// The harmonic-analyser cycle: per pass the fundamental's period of each channel is measured on a
// nominal-rate acquisition, then each channel is acquired at 128 samples a period, transformed
// and its harmonics 0-63 written into the result block and the trace's averaged levels.
#include "acquisition/harmonic.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/acqctrl.h"
#include "acquisition/measkernel.h"
#include "acquisition/modecycles.h"
#include "board/lock.h"
#include "core/command.h"
#include "core/gest_db.h"
#include "core/process.h"
#include "core/requests.h"
#include "hardware/chip_acq.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Number of butterfly passes. Each index is mirrored over this many bits, so the reordering is a
// permutation of the points only when kHarmonicPoints is two to this power.
constexpr int kStages = 11;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 57.29577951471995;
// Samples are shifted by this code into signed values before the transform, so a zero input gives
// an empty spectrum.
constexpr int32_t kZeroCode = 0x7FFE0;
// A code at or below kClipLow, or above kClipHigh, makes the whole channel overrange.
constexpr uint32_t kClipLow = 0x60000;
constexpr uint32_t kClipHigh = 655295;
// Highest order whose power enters the distortion figure, which sums orders 2 up to this one.
constexpr int kLastDistortionOrder = 41;

// Twiddle factors e^(-2πik/kHarmonicPoints) for k from 0 to 1024, each part rounded to seven
// decimals. The transform only ever indexes below kHarmonicPoints/2.
std::array<complexe, 1025> buildCoefficients()
{
    std::array<complexe, 1025> c{};
    const auto round7 = [](double v) { return std::round(v * 1e7) / 1e7; };
    for (int k = 0; k <= 1024; ++k) {
        const double a = 2.0 * kPi * k / kHarmonicPoints;
        c[k] = {round7(std::cos(a)), round7(-std::sin(a))};
    }
    return c;
}

// Mirrors the low kStages bits of v. With 11 bits, 1 becomes 1024 and 3 becomes 1536.
unsigned reverseBits(unsigned v)
{
    unsigned r = 0;
    for (int b = 0; b < kStages; ++b)
        r |= ((v >> b) & 1u) << (kStages - 1 - b);
    return r;
}

std::array<uint16_t, kHarmonicPoints> buildReversal()
{
    std::array<uint16_t, kHarmonicPoints> r{};
    for (unsigned i = 0; i < kHarmonicPoints; ++i)
        r[i] = static_cast<uint16_t>(reverseBits(i));
    return r;
}

const std::array<uint16_t, kHarmonicPoints> s_reversed = buildReversal();

// Folds an angle in degrees into [-180, 180]: 270 gives -90, and -450 also gives -90. NaN and
// infinities are returned as they are, where fmod would turn an infinity into NaN.
double wrapDegrees(double d)
{
    if (!std::isfinite(d))
        return d;
    d = std::fmod(d, 360.0);
    if (d > 180.0)
        d -= 360.0;
    else if (d < -180.0)
        d += 360.0;
    return d;
}

// Reads a bin of the last transform's power. Bin 0, the DC level, always reads 0, so it enters no
// level, distortion or amplitude.
double power(int bin)
{
    return bin == 0 ? 0.0 : td_l_module2[bin];
}

// A null mutex lets the caller work unlocked.
void lock(pthread_mutex_t* m)
{
    if (m != nullptr)
        pthread_mutex_lock(m);
}

void unlock(pthread_mutex_t* m)
{
    if (m != nullptr)
        pthread_mutex_unlock(m);
}

// Largest magnitude among the kHarmonicOrders entries, 0 for an all-zero table; callers guard
// their ratio division against that.
double largest(const double* table)
{
    double ref = 0;
    for (int j = 0; j < kHarmonicOrders; ++j)
        ref = std::max(ref, std::fabs(table[j]));
    return ref;
}

} // namespace

// Working buffers shared by every transform, so two HarmonicChannel calls must not run at once.
const std::array<complexe, 1025> Coefficient = buildCoefficients();
double td_l_memHarmonic[kHarmonicPoints];
complexe to_l_result[kHarmonicPoints];
double td_l_module2[kHarmonicPoints / 2];

// Iterative radix-2 transform. Real input is placed in bit-reversed order with zero imaginary
// parts, then each pass merges pairs of half-size spans. A span s uses twiddle index
// (kHarmonicPoints/s)·k, so the span-2 pass multiplies only by Coefficient[0].
void HarmonicFFT(const double* in, complexe* out)
{
    for (int i = 0; i < kHarmonicPoints; ++i)
        out[s_reversed[i]] = {in[i], 0.0};
    for (int span = 2; span <= kHarmonicPoints; span <<= 1) {
        const int half = span / 2;
        const int step = kHarmonicPoints / span;
        for (int group = 0; group < kHarmonicPoints; group += span) {
            complexe* low = out + group;
            complexe* high = low + half;
            for (int k = 0; k < half; ++k) {
                const complexe& w = Coefficient[static_cast<size_t>(step * k)];
                const double re = high[k].re * w.re - high[k].im * w.im;
                const double im = high[k].re * w.im + high[k].im * w.re;
                high[k] = {low[k].re - re, low[k].im - im};
                low[k] = {low[k].re + re, low[k].im + im};
            }
        }
    }
}

// Counts periods in the record and scales the given rate to one of 128 samples a period, writing
// it only on success (0). Example: at 20000/s, 10 periods over a span of 2000 samples are 200
// samples a period, so the rate becomes 20000·128·10/2000 = 12800. Returns 2 without both a valid
// maximum and minimum, and 3 for a count outside 4..624 on a swing under 13104 codes. Any other
// out-of-range count, or a span that is not positive, returns 1.
int FindSampleRate(const uint32_t* samples, double* rate)
{
    mesures m{};
    MeasPixT(samples, &m, 120, 2480, 1);
    if ((m.flags & (MEAS_MAX_VALID | MEAS_MIN_VALID)) != (MEAS_MAX_VALID | MEAS_MIN_VALID))
        return 2;
    if (m.periodCount < 4 || m.periodCount > 624)
        return static_cast<int64_t>(m.maxCode) - static_cast<int64_t>(m.minCode) < 13104 ? 3 : 1;
    const double span = static_cast<double>(m.lastCross50) - static_cast<double>(std::min(m.rise50, m.fall50));
    if (!(span > 0))
        return 1;
    *rate = *rate * 128.0 * m.periodCount / span;
    return 0;
}

// Under m the record is zeroed and given the status. Orders 1 onward of the table get the clipped
// or failed-transfer marker; order 0 keeps its value.
void HarmonicFailed(int32_t status, double* table, THarmonicResults* record, pthread_mutex_t* m)
{
    const double value = status == HARMONIC_OVERRANGE ? kHarmonicClipped : kHarmonicFailedTransfer;
    lock(m);
    std::memset(record, 0, sizeof *record);
    record->status = status;
    if (table != nullptr)
        std::fill(table + 1, table + kHarmonicOrders, value);
    unlock(m);
}

int HarmonicChannel(const uint32_t* samples, double samplingPeriod, int averageCount, bool replaceLevels,
                    double* table, THarmonicResults* record, pthread_mutex_t* m)
{
    // Only kHarmonicPoints words from kHarmonicFirstSample are read. The first bad word ends the
    // call, so a single clipped sample replaces every level of the channel with the marker.
    const uint32_t* in = samples + kHarmonicFirstSample;
    for (int k = 0; k < kHarmonicPoints; ++k) {
        // An empty word is a sample the transfer did not deliver: nothing is measured.
        if (in[k] >= kInvalidSampleFrom) {
            HarmonicFailed(HARMONIC_NOT_MEASURED, table, record, m);
            return HARMONIC_NOT_MEASURED;
        }
        const uint32_t code = in[k] & kSampleCodeMask;
        if (code <= kClipLow || code > kClipHigh) {
            HarmonicFailed(HARMONIC_OVERRANGE, table, record, m);
            return HARMONIC_OVERRANGE;
        }
        td_l_memHarmonic[k] = static_cast<double>(static_cast<int32_t>(code) - kZeroCode);
    }
    HarmonicFFT(td_l_memHarmonic, to_l_result);
    // Bin 0 stays out of the total, so the rms covers only the alternating part. Bins below
    // kHarmonicPoints/2 each stand for their mirrored negative-frequency bin as well, hence the
    // factor 2 below.
    td_l_module2[0] = 0.0;
    double total = 0;
    for (int i = 1; i < kHarmonicPoints / 2; ++i) {
        td_l_module2[i] = to_l_result[i].re * to_l_result[i].re + to_l_result[i].im * to_l_result[i].im;
        total += td_l_module2[i];
    }
    // Order h is read at bin kHarmonicBinsPerOrder·h. Distortion is the square root of the summed
    // power of orders 2 to 41 over the fundamental's power.
    const double fundamental = power(kHarmonicBinsPerOrder);
    double others = 0;
    for (int h = 2; h <= kLastDistortionOrder; ++h)
        others += power(kHarmonicBinsPerOrder * h);

    THarmonicResults r{};
    r.status = HARMONIC_MEASURED;
    // A flat input has no fundamental: no distortion rather than 0/0.
    r.distortion = fundamental > 0 ? static_cast<float>(std::sqrt(others / fundamental)) : 0.0f;
    r.rms = static_cast<float>(std::sqrt(2.0 * total) / kHarmonicPoints);
    const double phi1 = std::atan2(to_l_result[kHarmonicBinsPerOrder].im, to_l_result[kHarmonicBinsPerOrder].re);
    // Levels average exponentially with weight 1/2^n, with n clamped to 0..30 so the shift stays
    // in range. For example, averageCount 3 blends 1/8 of the new level with 7/8 of the old. On a
    // replace the new level goes in alone.
    const int n = std::clamp(averageCount, 0, 30);
    const double weight = replaceLevels ? 1.0 : 1.0 / static_cast<double>(1u << n);

    // Table and record change together under m, so a reader holding it sees the levels and ratios
    // of one pass.
    lock(m);
    for (int h = 1; h < kHarmonicOrders; ++h)
        table[h] = std::sqrt(power(kHarmonicBinsPerOrder * h)) * weight + (1.0 - weight) * table[h];
    // The reference includes order 0 as the table holds it, because this call never writes that
    // entry.
    const double ref = largest(table);
    for (int j = 0; j < kHarmonicOrders; ++j) {
        const complexe& bin = to_l_result[kHarmonicBinsPerOrder * j];
        THarmonicEntry& e = r.entries[j];
        // The fundamental spans 128 samples, so order j's period is 128·samplingPeriod/j. Order 0
        // has none (NaN), and a samplingPeriod of 0 gives 0 for every order.
        e.period = j == 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(128.0 * samplingPeriod / j);
        e.ratio = ref > 0 ? static_cast<float>(table[j] / ref) : 0.0f;
        // Each order's phase is taken relative to j times the fundamental's phase, less (j−1)·90
        // degrees, then folded into range. The fundamental itself therefore always reads 0.
        e.phase = static_cast<float>(wrapDegrees((std::atan2(bin.im, bin.re) - j * phi1) * kDegreesPerRadian - (j * 90.0 - 90.0)));
        // Amplitude is sqrt(2·power)/kHarmonicPoints from the one-sided bin, and order 0 reads 0.
        e.amplitude = static_cast<float>(std::sqrt(2.0 * power(kHarmonicBinsPerOrder * j)) / kHarmonicPoints);
    }
    *record = r;
    unlock(m);
    return HARMONIC_MEASURED;
}

// Power of records 0 and 3, order by order: the product of their averaged levels. Everything runs
// under m, including the reads of the channel tables. The result is not measured if either channel
// record is not.
void HarmonicPower(const THarmonicResults& ch1, const THarmonicResults& ch4, const double* table1,
                   const double* table4, double* powerTable, THarmonicResults* powerRecord, pthread_mutex_t* m)
{
    lock(m);
    THarmonicResults r{};
    if (ch1.status != HARMONIC_MEASURED || ch4.status != HARMONIC_MEASURED) {
        r.status = HARMONIC_NOT_MEASURED;
        *powerRecord = r;
        unlock(m);
        return;
    }
    double phase[kHarmonicOrders] = {};
    for (int h = 1; h < kHarmonicOrders; ++h) {
        phase[h] = wrapDegrees(static_cast<double>(ch1.entries[h].phase) - ch4.entries[h].phase);
        // Voltage and current more than a quarter period apart: the power flows back.
        const double sign = phase[h] < -90.0 || phase[h] > 90.0 ? -1.0 : 1.0;
        // Example: channel phases of 30 and 150 degrees differ by −120, giving a negative product
        // for that order.
        powerTable[h] = sign * table1[h] * table4[h];
    }
    // The reference takes magnitudes, so a negative order can set the scale and ratios span [-1,
    // 1]. Order 0 of powerTable is not written here, yet it enters the reference.
    const double ref = largest(powerTable);
    for (int j = 0; j < kHarmonicOrders; ++j) {
        THarmonicEntry& e = r.entries[j];
        e.period = ch1.entries[j].period;
        e.ratio = ref > 0 ? static_cast<float>(powerTable[j] / ref) : 0.0f;
        e.phase = static_cast<float>(phase[j]);
        const float sign = powerTable[j] < 0 ? -1.0f : 1.0f;
        // Each order's amplitude is the product of the two channels' amplitudes, signed like its
        // level.
        e.amplitude = j == 0 ? 0.0f : sign * ch1.entries[j].amplitude * ch4.entries[j].amplitude;
    }
    r.status = HARMONIC_MEASURED;
    *powerRecord = r;
    unlock(m);
}

namespace {

// Flag bits of ChipAcqRead's result; acquire checks them in the order stop, end, samples.
constexpr int kReadStop = 0x2000;
constexpr int kReadEnd = 0x1000;
constexpr int kReadSamples = 0x10;
constexpr int kSettleMs = 100;
constexpr int kPollMs = 1;
constexpr int kPassPauseMs = 60;
// Words transferred per acquisition; FindSampleRate's window lies inside them.
constexpr uint32_t kHarmonicSamples = 2500;

// The trace whose sampling period clocks an acquisition of these channels (the driver's rule).
TAcquisition* clockTrace(uint16_t channels)
{
    // Single-channel words 2, 4 and 8 clock from their own trace. Word 1, the power word 9 and any
    // other mix clock from trace 0.
    switch (channels) {
    case 2: return channelTrace(1);
    case 4: return channelTrace(2);
    case 8: return channelTrace(3);
    default: return channelTrace(0);
    }
}

// Record n of the shared result block, or null while there is no block; n may be
// kHarmonicPowerRecord.
THarmonicResults* record(int n)
{
    THarmonicResults* block = setupLinks().harmonicResultsPtr;
    return block != nullptr ? block + n : nullptr;
}

// Rate each pass starts from for the frequency selection; any selection other than 1 to 3 takes
// 20000.
double nominalRate(int16_t select)
{
    switch (select) {
    case 1: return 5000.0;
    case 2: return 6000.0;
    case 3: return 40000.0;
    default: return 20000.0;
    }
}

// Ended: the board ended the acquisition without its record.
enum class TAcq { Done, Failed, Stop, Ended };

// One acquisition of ctrl->cycleChannels at the harmonic clock, transferred into the traces.
TAcq acquire(acq_ctrl* ctrl, int16_t filterKind)
{
    {
        // Programming takes the synchro mutex. A failed write counts as a stop. After a 100 ms
        // settle the board is polled every 1 ms with no bound until one of the three flags
        // appears. The filter kind is set on the word's traces before the transfer, and only a
        // transfer returning 1 counts as Done.
        TMutexLock guard(o_g_synchroAcqMutex);
        ChipAcqIoctl(CHIPACQ_HARMONIC, ctrl);
    }
    if (ChipAcqWrite(ctrl) != 0)
        return TAcq::Stop;
    pauseMs(kSettleMs);
    for (;;) {
        const int flags = ChipAcqRead(ctrl, kPollMs);
        if (flags & kReadStop)
            return TAcq::Stop;
        if (flags & kReadEnd)
            return TAcq::Ended;
        if (flags & kReadSamples)
            break;
    }
    ctrl->ringStart = 0;
    for (int n = 0; n < 4; ++n)
        if (TAcquisition* t = channelTrace(n); t != nullptr && (ctrl->cycleChannels & (1u << n)))
            t->filterKind = filterKind;
    return TransferNewSamples(ctrl, kHarmonicSamples) == 1 ? TAcq::Done : TAcq::Failed;
}

// The measurement acquisitions, and the other modes after this one, read unfiltered samples.
void filterOff(uint16_t channels)
{
    for (int n = 0; n < 4; ++n)
        if (TAcquisition* t = channelTrace(n); t != nullptr && (channels & (1u << n)))
            t->filterKind = 0;
}

void failChannels(uint16_t channels)
{
    // Channels without a trace or record are skipped. The not-measured status makes the next
    // measureChannel replace the levels rather than blend with them.
    for (int n = 0; n < 4; ++n) {
        TAcquisition* t = channelTrace(n);
        THarmonicResults* r = record(n);
        if ((channels & (1u << n)) && t != nullptr && r != nullptr)
            HarmonicFailed(HARMONIC_NOT_MEASURED, t->harmonicTable, r, &o_g_autoMeasMutex);
    }
}

// The channels whose period was found.
uint16_t searchRates(uint16_t channels)
{
    uint16_t found = 0;
    // Works from channel 4 down to 1. A channel's rate starts from its current sampling period and
    // is replaced only when FindSampleRate returns 0; the others keep the nominal rate set at the
    // start of the pass.
    for (int n = 3; n >= 0; --n) {
        TAcquisition* t = channelTrace(n);
        if (!(channels & (1u << n)) || t == nullptr || t->samples == nullptr)
            continue;
        t->Filter(kHarmonicSamples);
        double rate = 1.0 / t->GetHarmonicSamplingPeriod();
        if (FindSampleRate(t->samples, &rate) == 0) {
            t->SetHarmonicSampleRate(rate);
            found = static_cast<uint16_t>(found | (1u << n));
        }
    }
    return found;
}

void measureChannel(int n, double samplingPeriod, int averageCount)
{
    TAcquisition* t = channelTrace(n);
    THarmonicResults* r = record(n);
    if (t == nullptr || r == nullptr || t->samples == nullptr)
        return;
    bool replace;
    {
        TMutexLock guard(o_g_autoMeasMutex);
        // Levels after a pass that measured nothing (or a setup change) are not blended with.
        replace = r->status != HARMONIC_MEASURED;
    }
    // The mutex is released between reading the status and this call, which takes it again for the
    // table and record.
    HarmonicChannel(t->samples, samplingPeriod, averageCount, replace, t->harmonicTable, r, &o_g_autoMeasMutex);
}

void powerStep()
{
    TAcquisition* t1 = channelTrace(0);
    TAcquisition* t4 = channelTrace(3);
    TAcquisition* tp = setupLinks().powerAcq;
    THarmonicResults* r1 = record(0);
    THarmonicResults* r4 = record(3);
    THarmonicResults* rp = record(kHarmonicPowerRecord);
    if (rp == nullptr)
        return;
    // A missing trace or channel record only sets the power status; the rest of the power record
    // stays as it was.
    if (t1 == nullptr || t4 == nullptr || tp == nullptr || r1 == nullptr || r4 == nullptr) {
        TMutexLock guard(o_g_autoMeasMutex);
        rp->status = HARMONIC_NOT_MEASURED;
        return;
    }
    THarmonicResults ch1;
    THarmonicResults ch4;
    {
        TMutexLock guard(o_g_autoMeasMutex);
        ch1 = *r1;
        ch4 = *r4;
    }
    HarmonicPower(ch1, ch4, t1->harmonicTable, t4->harmonicTable, tp->harmonicTable, rp, &o_g_autoMeasMutex);
}

} // namespace

void Harmonic(database* setup, acq_ctrl* ctrl)
{
    if (setup == nullptr || ctrl == nullptr || ctrl->acqFlags == 255)
        return;
    // averageCount is read once per call. The frequency selection, channel set and power mode are
    // read again at every pass.
    const int averageCount = setup->averageCount;
    for (;;) {
        const int16_t select = ctrl->harmonicFreqSel;
        const double nominal = nominalRate(select);
        // Every pass starts all four traces from the nominal rate, so a period found earlier does
        // not carry into a pass that finds none.
        for (int n = 0; n < 4; ++n)
            if (TAcquisition* t = channelTrace(n))
                t->SetHarmonicSampleRate(nominal);
        const uint16_t channels = ctrl->acqChannels & 0xF;
        if (channels == 0)
            return;
        const bool powerMode = ctrl->powerMode != 0;
        // In power mode only channel 1's period is searched; its bit is the one that clocks word
        // 9.
        const uint16_t searched = powerMode ? 1 : channels;
        ctrl->cycleChannels = searched;

        // The decimating filter steadies the period search of a selected mains frequency.
        const bool selected = select >= 1 && select <= 3;
        const TAcq search = acquire(ctrl, selected ? 2 : 0);
        uint16_t periodFound = 0;
        if (search == TAcq::Done)
            periodFound = searchRates(searched);
        // The filter is cleared before the stop check, so a stopped cycle also leaves it off.
        filterOff(searched);
        if (search == TAcq::Stop)
            return;
        // An end from the board stops the cycle after this pass: nothing renews its readings then,
        // so none of its channels may go on reading as measured.
        bool ended = search == TAcq::Ended;
        if (search != TAcq::Done) {
            // A failed or ended search marks every selected channel not measured, and the pass
            // makes no per-channel acquisitions.
            failChannels(channels);
        } else {
            for (int n = 3; n >= 0; --n) {
                if (!(channels & (1u << n)))
                    continue;
                // Example: in power mode with channels 1 and 4 (0b1001), word 8 first acquires
                // channel 4 alone, then word 9 acquires and measures both. With only channel 1
                // selected, word 9 still acquires channel 4 but leaves its record alone.
                const uint16_t word = powerMode && n == 0 ? 9 : static_cast<uint16_t>(1u << n);
                ctrl->cycleChannels = word;
                const TAcq a = acquire(ctrl, 0);
                if (a == TAcq::Stop)
                    return;
                if (a == TAcq::Ended) {
                    failChannels(channels);
                    ended = true;
                    break;
                }
                // A channel of the word outside the measured set keeps its record.
                const uint16_t measured = word & channels;
                if (a == TAcq::Failed) {
                    failChannels(measured);
                    continue;
                }
                TAcquisition* clock = clockTrace(word);
                double period = clock != nullptr ? clock->GetHarmonicSamplingPeriod() : 1.0 / nominal;
                // No period found (a DC input): the nominal rate is no frequency of the signal.
                const uint16_t clockBit = word == 9 ? 1 : word;
                // In power mode only bit 1 was searched, so channel 4 acquired alone with word 8
                // gets period 0.
                if ((periodFound & clockBit) == 0)
                    period = 0.0;
                for (int c = 0; c < 4; ++c)
                    if (measured & (1u << c))
                        measureChannel(c, period, averageCount);
            }
        }
        // The power step also runs after a failed pass; the channels' not-measured records then
        // make the power record not measured too.
        if (powerMode)
            powerStep();
        postStateNotice(pipe_dial{REQ_CHANNEL_STATE, 15, 0, 0, 0.0f, senderValue(RTAC_id)});
        if (ended)
            return;
        pauseMs(kPassPauseMs);
        // runStop is read only after the pause, so a stop request waits for the current pass and
        // the pause to finish.
        if (ctrl->runStop == 1)
            return;
    }
}
