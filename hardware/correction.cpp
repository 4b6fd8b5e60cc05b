// Per-channel sample correction from the calibration record.
#include "hardware/correction.h"

#include "acquisition/acqctrl.h"
#include "core/gest_db.h"
#include "core/instrumentmode.h"
#include "core/scale.h"
#include "hardware/calibration.h"
#include "hardware/frontend_capa.h"
#include "hardware/frontend_meter.h"
#include "hardware/frontend_scope.h"
#include "hardware/kalvex.h"

#include <cmath>
#include <limits>

namespace {

// kScreenCentre lies half a screen height above kScreenTop: 393216 + 262080 / 2 = 524256.
constexpr double kScreenTop = 393216.0;   // 0x60000
constexpr double kScreenCentre = 524256.0; // 0x7FFE0
constexpr double kScreenHeight = 262080.0;

// The channel must be 0..3; the four traces are read from setupLinks on each call.
TAcquisition* traceOf(int channel)
{
    const TSetupLinks& l = setupLinks();
    TAcquisition* const traces[4] = {l.acqCh1, l.acqCh2, l.acqCh3, l.acqCh4};
    return traces[channel];
}

// True only for finite values whose truncation fits an int32: 2147483647.5 passes and casts to
// 2147483647, while NaN and infinities fail.
bool fitsInt32(double v)
{
    return std::isfinite(v) && v >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
           v < static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0;
}

// Sensitivity of channel 1 in the meter modes.
int meterSensitivityCh1(const database& s)
{
    const std::shared_ptr<TKalvex> probe = smartProbeLink(0);
    // A probe with id 7 on channel 1 takes the meter range of channel 1, whatever the meter
    // function.
    if (probe && probe->id == 7)
        return MeterRangeToScopeSensibility(s.meterRangeCh1);
    switch (s.meterFunction) {
    case 1: return OhmRangeToScopeSensibility(s.ohmRange);
    case 2: return OhmRangeToScopeSensibility(0);
    case 3: {
        unsigned short sens = 0;
        // A failed capacitance lookup gives -1, which the caller treats as no sensitivity and
        // answers with neutral meter factors and the identity correction.
        return CapaRangeToScopeReglages(s.capaRange, nullptr, &sens, nullptr) ? sens : -1;
    }
    case 4: return MeterRangeToScopeSensibility(1);
    default: return MeterRangeToScopeSensibility(s.meterRangeCh1);
    }
}

// Range factor of channel 1 in the meter modes (1.0 for the voltmeter and for unknown ranges).
double rangeFactorCh1(const database& s, const calibration& cal)
{
    switch (s.meterFunction) {
    case 1:
        // Ranges outside 0..6 (ohm) or 0..7 (capacitance) never reach the calibration lookups and
        // give 1.0.
        return s.ohmRange >= 0 && s.ohmRange < 7 ? calibrationOhmCurrentGain(cal, s.ohmRange) : 1.0;
    case 2: return calibrationOhmCurrentGain(cal, 0);
    case 3:
        return s.capaRange >= 0 && s.capaRange < 8 ? calibrationCapaCurrentGain(cal, s.capaRange) : 1.0;
    default: return 1.0;
    }
}

} // namespace

// Fills, for each of the four channels, the record's meter factors, probe gain and
// offset/span/zero; with any null argument the record is left untouched, and 0.0 is returned in
// every case.
double findCorrectionDynamique(database* setup, acq_ctrl* record, calibration* cal)
{
    if (!setup || !record || !cal)
        return 0.0;
    const database& s = *setup;
    const bool meterModes = mode::isMeterMode(s.instrumentMode);
    // meterModes picks where the sensitivity comes from, while meterBit alone decides whether
    // meter factors and the channel 1 range factor apply.
    const bool meterBit = mode::inMeterFamily(s.instrumentMode);
    const int16_t sensitivities[4] = {s.sensitivityCh1, s.sensitivityCh2, s.sensitivityCh3, s.sensitivityCh4};
    const int32_t bwLimits[4] = {s.bwLimitCh1, s.bwLimitCh2, s.bwLimitCh3, s.bwLimitCh4};
    const int16_t couplings[4] = {s.couplingCh1, s.couplingCh2, s.couplingCh3, s.couplingCh4};
    const int16_t meterRanges[4] = {s.meterRangeCh1, s.meterRangeCh2, s.meterRangeCh3, s.meterRangeCh4};

    for (int c = 0; c < 4; ++c) {
        // Sensitivity and bandwidth-limit state.
        int sens;
        int bwl;
        if (!meterModes) {
            sens = sensitivities[c];
            // The limit counts as on for an explicit bandwidth limit, ground coupling (2) or an
            // automatic limit from the sensitivity and time base.
            bwl = bwLimits[c] != 0 || couplings[c] == 2 ||
                  getBwleState(sens, data.userTimeBase > 17, static_cast<unsigned short>(data.minMax)) != 0;
        } else {
            bwl = 1;
            sens = c == 0 ? meterSensitivityCh1(s) : MeterRangeToScopeSensibility(meterRanges[c]);
        }
        const bool sensValid = sens >= 0 && sens < kCalibSensitivities;

        // Range factor.
        const double k = c == 0 && meterBit ? rangeFactorCh1(s, *cal) : 1.0;

        // Meter factors (a range without a sensitivity gets neutral ones).
        if (meterBit) {
            if (sensValid) {
                record->meterFactorA[c] = calibrationMeterGain(*cal, c, sens);
                // An offset exists only for sensitivities that are multiples of 3 from 6 on: 6
                // reads entry 0, 9 entry 1, 12 entry 2.
                record->meterFactorB[c] =
                    sens % 3 == 0 && sens >= 6 ? calibrationMeterOffset(*cal, c, (sens - 6) / 3) : 0.0;
            } else {
                record->meterFactorA[c] = 1.0;
                record->meterFactorB[c] = 0.0;
            }
        }

        // Probe gain g and offset p.
        double g = 1.0;
        double p = 0.0;
        // Without a probe g stays 1.0 and p 0.0; the return of getCorrection is not checked.
        if (const std::shared_ptr<TKalvex> probe = smartProbeLink(c))
            probe->getCorrection(&g, &p);
        // The probe gain kept with the record.
        record->probeGain[c] = g;

        bool accepted = false;
        if (sensValid) {
            // The points of the channel's state and sensitivity.
            const double low = calibrationRangePoint(*cal, bwl, c, 0, sens);
            const double high = calibrationRangePoint(*cal, bwl, c, 1, sens);
            // Probe offset in codes; no usable scale means no offset.
            const double v = GetVerticalScale(traceOf(c), SCALE_SCOPE, static_cast<short>(sens));
            double d = 0.0;
            // Example: p = 0.5, v = 0.25, high - low = 262080 and k = 1 give d = -2 * 262080 /
            // 262080 = -2 codes.
            if (v != 0.0 && std::isfinite(v))
                d = (-p / v) * ((high - low) * k) / kScreenHeight;
            // Points with the probe applied.
            const double lowP = std::trunc(d + std::trunc(g * (low - kScreenCentre)) + kScreenCentre);
            const double highP = std::trunc(d + std::trunc(g * (high - kScreenCentre)) + kScreenCentre);
            // Span and zero.
            const double span = (highP - lowP) * k;
            // With g = 1, d = 0, k = 1, low = 393216 and high = 655296, span is 262080 and zero is
            // 393216, the screen top.
            const double zero = (kScreenTop - lowP) * kScreenHeight / span + kScreenTop;
            // A zero span makes zero infinite or NaN, which fitsInt32 rejects; the three values
            // are stored together or not at all.
            if (fitsInt32(d) && fitsInt32(span) && std::trunc(span) >= kMinimumSpan && fitsInt32(zero)) {
                record->offset[c] = static_cast<int32_t>(d);
                record->span[c] = static_cast<int32_t>(span);
                record->zero[c] = static_cast<int32_t>(zero);
                accepted = true;
            }
        }
        // An invalid sensitivity or any rejected value leaves the channel with the identity span
        // and zero and no offset.
        if (!accepted) {
            record->offset[c] = 0;
            record->span[c] = kIdentitySpan;
            record->zero[c] = kIdentityZero;
        }
    }
    return 0.0;
}
