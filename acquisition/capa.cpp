// The capacitance cycle: channel 1's capacitor is discharged, then charged by the range's current
// while channel 1 is sampled; the ramp's slope is the result, filtered over successive slopes.
#include "acquisition/capa.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/acqctrl.h"
#include "acquisition/measkernel.h"
#include "acquisition/modecycles.h"
#include "board/lock.h"
#include "core/command.h"
#include "core/gest_db.h"
#include "core/instrumentmode.h"
#include "core/process.h"
#include "core/requests.h"
#include "core/scale.h"
#include "hardware/chip_acq.h"
#include "hardware/frontend_capa.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

const int16_t ts_l_dischargeTimeout[8] = {100, 500, 500, 1000, 100, 1000, 1000, 20000};
const int16_t ts_l_ecartMax[8] = {0, 200, 1500, 500, 500, 1000, 1000, 1000};

namespace {

constexpr int kReadStop = 0x2000;
constexpr int kReadEnd = 0x1000;
constexpr int kReadSamples = 0x10;
constexpr int kPollMs = 100;
constexpr uint32_t kCapaSamples = 2500;
constexpr unsigned short kMeasuredSamples = 2490;
constexpr uint32_t kNoRampCode = 0x60000;
constexpr uint32_t kRampStartCode = 602880;
constexpr uint32_t kRampEndCode = 445632;
constexpr double kLowest = -1.7976931348623157e308;
constexpr float kLowestFloat = -3.4028235e38f;
constexpr double kInputCapacitance = 2e-10;

struct TState {
    bool started = false;
    int16_t range = 0;
    bool measured = false;  // a ramp measured on this range: `previous` is of this range
    double previous = 0.0;
    double ring[4] = {0, 0, 0, 0};
    int count = 0;
    int next = 0;
};
TState s_state;

int clampRange(int range) { return std::clamp(range, 0, 7); }

double ringMean()
{
    if (s_state.count == 0)
        return 0.0;
    double sum = 0;
    for (int i = 0; i < s_state.count; ++i)
        sum += s_state.ring[i];
    return sum / s_state.count;
}

void ringRestart(double value)
{
    s_state.ring[0] = value;
    s_state.count = 1;
    s_state.next = 1;
}

void ringAppend(double value)
{
    s_state.ring[s_state.next] = value;
    s_state.next = (s_state.next + 1) % 4;
    s_state.count = std::min(s_state.count + 1, 4);
}

// Forgets slopes of another range: their scale differs.
void followRange(int16_t range)
{
    if (s_state.started && s_state.range == range)
        return;
    s_state = TState{};
    s_state.started = true;
    s_state.range = range;
}

void sendRequest(pipe_dial request) { o_g_consMessageBox.send(&request); }

// Pass-to-pass scatter a reading may have and still be the same capacitor. The range's own
// tolerance is in slope units: near the top of a range, where the slope is shallow, it spans
// several capacitors of the range, and a capacitor swapped within it was averaged with the one
// before for up to four passes. A move beyond this share of the reading is a step.
constexpr double kStepFraction = 0.02;

// Whether two slopes of one range are the same capacitor: within the range's tolerance (none
// when 0) and within the reading's scatter.
bool sameCapacitor(double a, double b, double tolerance)
{
    const double d = std::fabs(a - b);
    return (tolerance == 0 || d < tolerance) && d <= kStepFraction * std::max(std::fabs(a), std::fabs(b));
}

} // namespace

void CapaResetState() { s_state = TState{}; }

void CapaRunBegins() { s_state.measured = false; }

int MeasCapa(const uint32_t* samples, mesures* record, unsigned short count, double* slope)
{
    std::memset(record, 0, sizeof *record);
    if (samples == nullptr || count < 4)
        return -1;
    // Below the range's bottom: the ramp is over before it can be measured (no ramp, slope 0).
    const auto tooSmall = [&] {
        record->flags |= kCapaValidFlag;
        record->capaValue = *slope;
        *slope = 0.0;
        return -1;
    };
    // Beyond the range's top: the capacitor charges too slowly to be measured in the record.
    const auto tooLarge = [&] {
        record->flags |= kCapaValidFlag;
        record->capaValue = *slope < kLowest ? -std::numeric_limits<double>::infinity() : *slope;
        *slope = -std::numeric_limits<double>::infinity();
        return -1;
    };
    if (samples[0] <= kNoRampCode)
        return tooSmall();
    int i = 3;
    while (i < count && samples[i] > kRampStartCode)
        ++i;
    // Checked before the end of the ramp: a capacitor that never charged also ends high.
    if (i >= count)
        return tooLarge();
    if (samples[count - 1] > kRampEndCode - 1) {
        // A ramp that came down through the start level and is still above the end one as the
        // record ends: kept as it was, the slope of the capacitor before would be judged again
        // and again, and the range never left. Ramps this slow read far above any range's top.
        if (samples[i - 1] > kRampStartCode)
            return tooLarge();
        return -1;
    }
    int j = i;
    while (j + 1 < count && samples[j + 1] > kRampEndCode)
        ++j;
    if (samples[i] <= kRampEndCode || j - i <= 2) {
        // Across the screen in three samples or fewer: far below the range's bottom, the same
        // fact as a ramp over before the record. Kept as it was, the slope of the capacitor
        // before would be judged again and again.
        return tooSmall();
    }
    // The ramp's own centre: rounded down to a sample, it leaves the slope short by a factor
    // (n^2 - 1) / (n^2 + 2) on an even count n of samples, a sixth on range 0's ramps of four.
    const double centre = 0.5 * (i + j);
    double sum = 0;
    for (int k = i; k <= j; ++k)
        sum += samples[k];
    const double mean = sum / (j - i + 1);
    double num = 0, den = 0;
    for (int k = i; k <= j; ++k) {
        const double dk = k - centre;
        num += dk * (samples[k] - mean);
        den += dk * dk;
    }
    *slope = den != 0 ? num / den : 0.0;
    record->flags |= kCapaValidFlag;
    record->capaValue = *slope;
    return 0;
}

int CapaAutorange(float slope, database* setup)
{
    int b = clampRange(setup->capaRange);
    const int current = b;
    TAcquisition* trace = setupLinks().acqCh1;
    bool over = false;
    if (slope == 0.0f) {
        if (b > 1)
            --b;
    } else if (slope < kLowestFloat) {
        if (b < 7)
            ++b;
        over = true;
    } else if (trace != nullptr) {
        double span = 0;
        trace->GetMMRange(&span, nullptr, nullptr);
        const double e = span * 0.5;
        const float s = GetVerticalScale(trace, SCALE_CAPACITANCE, static_cast<short>(b));
        const float o = GetVerticalOffset(trace, SCALE_CAPACITANCE);
        const float d = static_cast<float>(o - s / slope - kInputCapacitance);
        if (b < 7) {
            if (d > 0.9 * e)
                ++b;
            else if (b > 1 && d < 0.09 * e)
                --b;
        } else {
            if (d < 0.09 * e)
                --b;
            over = d > 1.05 * e;
        }
    }
    if (setup->instrumentMode != mode::recorder && setup->meterAutoRangeCh1 && b != current)
        sendRequest(pipe_dial{REQ_SET_PARAM, param::capaRange, 0, b, 0.0f, senderValue(RTAC_id)});
    return over ? -1 : 0;
}

bool CapaFilterSlope(mesures* record, double slope, database* setup)
{
    const int16_t range = static_cast<int16_t>(clampRange(setup->capaRange));
    followRange(range);
    // A record without a usable ramp carries the last pass's slope in: after a change of range
    // a ramp of the range left, which read on this one's scale is a value the input never had.
    // No ramp (0) and a capacitor that did not charge (-infinity) say the same on every range.
    if (record->flags & kCapaValidFlag)
        s_state.measured = true;
    else if (!s_state.measured && std::isfinite(slope) && slope != 0)
        return false;
    const double previous = s_state.previous;
    s_state.previous = slope;
    const double tolerance = ts_l_ecartMax[range];
    // Shown once two slopes in a row are one capacitor: a ramp that the swap of a capacitor
    // bent reads between the two and agrees with neither.
    const bool stable = sameCapacitor(previous, slope, tolerance) || (previous < kLowest && slope < kLowest);
    if (!stable)
        return false;
    if (record->flags & kCapaValidFlag) {
        const double mean = ringMean();
        // No ramp measured nothing: averaged in, its 0 would show a value between the capacitor
        // before and none, and a ramp after it twice or four times its capacitor.
        if (slope == 0) {
            s_state.count = 0;
            s_state.next = 0;
        } else if (s_state.count > 0 && mean != 0 && (range == 7 || !sameCapacitor(slope, mean, tolerance)))
            ringRestart(slope);
        else
            ringAppend(slope);
    }
    if (CapaAutorange(static_cast<float>(slope), setup) == -1) {
        record->overrange = 1;
        record->flags &= ~kCapaValidFlag;
    } else {
        record->capaValue = ringMean();
        record->overrange = 0;
    }
    return true;
}

namespace {

enum class TWait { Samples, Restart, Stop };

// Polls the read-out of the armed record until samples, an end without them or a stop.
TWait waitRead(acq_ctrl* armed)
{
    for (;;) {
        const int flags = ChipAcqRead(armed, kPollMs);
        if (flags & kReadStop)
            return TWait::Stop;
        if (flags & kReadEnd)
            return TWait::Restart;
        if (flags & kReadSamples)
            return TWait::Samples;
    }
}

bool transfer(acq_ctrl* ctrl, uint32_t* held)
{
    ctrl->ringStart = 0;
    return TransferNewSamples(ctrl, kCapaSamples, held) == 1;
}

acq_ctrl dischargeRecord(const acq_ctrl& live)
{
    acq_ctrl d{};
    d.decimation = 1;
    d.shownChannels = live.shownChannels;
    d.acqChannels = live.acqChannels;
    d.cycleChannels = live.cycleChannels;
    d.runStop = 0;
    d.triggerMode = 1;
    d.dispWidth = 1.0f;
    d.acqMode = mode::harmonic;
    d.holdoff = 8;
    d.calib = live.calib;
    d.postTrigger = 2500;
    d.preTrigger = 2500;
    d.acqFlags = 0x181;
    d.timeBase = 21;
    d.span[0] = live.span[0];
    d.zero[0] = live.zero[0];
    return d;
}

void capacitanceCommand(acq_ctrl* record)
{
    TMutexLock lock(o_g_synchroAcqMutex);
    ChipAcqIoctl(CHIPACQ_CAPACITANCE, record);
}

enum class TStep { Measure, Restart, Stop };

TStep discharge(acq_ctrl* ctrl, acq_ctrl* record, int range)
{
    const int timeout = ts_l_dischargeTimeout[range];
    const int attempts = timeout < 200 ? 1 : timeout / 100;
    TAcquisition* trace = setupLinks().acqCh1;
    for (int n = 0; n < attempts; ++n) {
        if (ChipAcqWrite(record) != 0)
            return TStep::Stop;
        const TWait w = waitRead(record);
        if (w == TWait::Stop)
            return TStep::Stop;
        if (w == TWait::Restart)
            return TStep::Restart;
        uint32_t held = 0;
        if (!transfer(ctrl, &held) || held == 0 || trace == nullptr || trace->samples == nullptr)
            continue;
        const uint32_t count = std::min<uint32_t>(held, 1000);
        double sum = 0;
        for (uint32_t k = 0; k < count; ++k)
            sum += trace->samples[k] & kSampleCodeMask;
        if (sum / count > kCapaDischarged)
            return TStep::Measure;
    }
    return TStep::Restart;
}

// Whether the cycle's record was made for the range. The controller's restart for a range it set
// reaches the cycle a while after the setup, at once on the ramp's current: meanwhile a record
// of the range before has another time base, and its slope read on the new range's scale is
// a value the input never had (a tenth of it from range 4 to 3).
bool recordOnRange(unsigned short armedTimeBase, int range)
{
    unsigned short timeBase = 0;
    return CapaRangeToScopeReglages(range, &timeBase, nullptr, nullptr) && armedTimeBase == timeBase;
}

uint32_t recordClears()
{
    TMutexLock lock(o_g_autoMeasMutex);
    return o_g_meterRecordClears;
}

// What a pass was made under.
struct TPass {
    // The setup as the call began: the record the call shares was set up for it, and the
    // controller changes the record only while no call runs.
    int16_t startRange = 0;
    int16_t startFunction = 0;
    uint16_t startMode = 0;
    // The controller's clears of the meter records before the pass, then its range: a clear
    // counted later came with a setting changed during the pass, even one set back since.
    uint32_t clears = 0;
    int16_t range = 0;
    // The record's time base before its programming, and whether it was the same once armed.
    unsigned short armedTimeBase = 0;
    bool oneTimeBase = false;
};

// Whether a pass may be judged, and once judged published: `clears` is the controller's count
// now. The ramp's current is the setup's range's as the record is armed, its time base the
// record's, and the scale it is read on the setup's range's now: all three must be one range.
// - The record was made for the range the call started on, with one time base from before its
//   programming to its arming: a call that began after the controller stored a range but before
//   its order set the record up has the range left's time base.
// - The setup is still on the range the call started on, and on the one the pass started on: a
//   range stored before the pass gave its ramp the new range's current on the old record; one
//   stored during the pass and set back before the controller counted the clear is seen only
//   by the pass's own range.
// - No clear was counted since the pass began: a range set and set back during it.
// - The function and mode are the ones the call started under: read as a resistance or a voltage
//   the slope is an overload the input never had.
bool passStands(const TPass& pass, const database& setup, uint32_t clears)
{
    return pass.oneTimeBase && recordOnRange(pass.armedTimeBase, pass.startRange) && setup.capaRange == pass.startRange
        && setup.capaRange == pass.range && clears == pass.clears && setup.meterFunction == pass.startFunction
        && setup.instrumentMode == pass.startMode;
}

std::mutex s_hookMutex;
std::function<void(TCapaStep, acq_ctrl*)> s_hook;

void step(TCapaStep at, acq_ctrl* ctrl)
{
    std::function<void(TCapaStep, acq_ctrl*)> hook;
    {
        std::lock_guard<std::mutex> lock(s_hookMutex);
        hook = s_hook;
    }
    if (hook)
        hook(at, ctrl);
}

} // namespace

void setCapaStepHook(std::function<void(TCapaStep, acq_ctrl*)> hook)
{
    std::lock_guard<std::mutex> lock(s_hookMutex);
    s_hook = std::move(hook);
}

void Capa(database* setup, acq_ctrl* ctrl)
{
    if (ctrl->acqFlags == 255)
        return;
    CapaRunBegins();
    // The channels of the running cycle: the transfer fills only those.
    ctrl->cycleChannels = ctrl->acqChannels;
    acq_ctrl record = dischargeRecord(*ctrl);
    mesures local{};
    step(TCapaStep::CallBegins, ctrl);
    // What the front end was set up for: the controller changes it only while the cycle is
    // stopped. A change of range, function or mode clears the published record, and readers take
    // the next one with the new setting's quantity and scale.
    TPass pass;
    pass.startRange = setup->capaRange;
    pass.startFunction = setup->meterFunction;
    pass.startMode = setup->instrumentMode;
    for (;;) {
        MMRampCapa(false);
        capacitanceCommand(&record);
        TAcquisition* trace = setupLinks().acqCh1;
        const int range = clampRange(trace != nullptr ? trace->meterRange : setup->capaRange);
        step(TCapaStep::PassBegins, ctrl);
        // The clears first: the controller stores a setting before it clears, so a range this
        // pass does not read is counted after.
        pass.clears = recordClears();
        pass.range = setup->capaRange;
        const TStep discharged = discharge(ctrl, &record, range);
        if (discharged == TStep::Stop)
            return;
        if (discharged == TStep::Restart)
            continue;
        // The time base the record is made with, read before and after its programming and
        // arming: a change in between leaves the record on either.
        pass.armedTimeBase = ctrl->timeBase;
        step(TCapaStep::Programming, ctrl);
        capacitanceCommand(ctrl);
        if (ChipAcqWrite(ctrl) != 0)
            return;
        pass.oneTimeBase = ctrl->timeBase == pass.armedTimeBase;
        step(TCapaStep::Armed, ctrl);
        bool restart = false;
        for (;;) {
            const TWait w = waitRead(ctrl);
            if (w == TWait::Stop)
                return;
            if (w == TWait::Restart) {
                restart = true;
                break;
            }
            uint32_t held = 0;
            if (transfer(ctrl, &held))
                break;
        }
        if (restart)
            continue;
        step(TCapaStep::Measured, ctrl);
        trace = setupLinks().acqCh1;
        double slope = s_state.started ? s_state.previous : 0.0;
        MeasCapa(trace != nullptr ? trace->samples : nullptr, &local, kMeasuredSamples, &slope);
        // Judged only on what it was made under: a request made otherwise would undo the range
        // the controller set. Published only if that still holds under the results lock: the
        // controller stores a change before its order stops this cycle (a range this pass's own
        // request asked for may be applied already).
        if (passStands(pass, *setup, recordClears()) && CapaFilterSlope(&local, slope, setup)) {
            local.capaWord = static_cast<int16_t>(trace != nullptr ? trace->meterRange : 0);
            TMutexLock lock(o_g_autoMeasMutex);
            mesures* table = setupLinks().measResultsPtr;
            if (table && passStands(pass, *setup, o_g_meterRecordClears))
                std::memcpy(&table[0], &local, sizeof local);
        }
        postStateNotice(pipe_dial{REQ_CHANNEL_STATE, 0, 0, 1, 0.0f, senderValue(RTAC_id)});
    }
}
