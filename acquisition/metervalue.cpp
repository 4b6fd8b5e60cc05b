// The multimeter's values: a published measurement record of the meter cycle and the channel's
// scale and offset -> a value in volts, ohms, farads, hertz or watts.
#include "acquisition/metervalue.h"

#include "acquisition/measkernel.h"
#include "core/scale.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kCentreCode = 524256.0;
// Quadratic subtraction of 3.5 mV from the AC readings.
constexpr double kNoiseFloorSquare = 1.225e-5;
// Residual capacitance of the test path, farads.
constexpr double kCapacitanceZero = 2e-10;

bool hasBits(int32_t flags, uint32_t bits)
{
    return (static_cast<uint32_t>(flags) & bits) == bits;
}

// Noise-floor rule of the AC readings.
float acValue(double r, double scale, double offset)
{
    const double t = offset + r * scale;
    const double d = t * t - kNoiseFloorSquare;
    return d > 0.0 ? static_cast<float>(std::sqrt(d)) : 0.0f;
}

} // namespace

int meterValue(uint16_t id, const mesures* record, double scale, double offset, float* out)
{
    float value = 0.0f;
    int status = 1;
    if (!record || (record->flags == 0 && record->overrange == 0)) {
        status = 2;
    } else {
        const int32_t flags = record->flags;
        switch (id) {
        case kMeterFrequency: {
            const uint16_t n = record->periodCount;
            if (n == 0)
                break;
            const uint32_t first = std::min(record->rise50, record->fall50);
            const int64_t span = int64_t(record->lastCross50) - int64_t(first);
            if (span <= 0)
                break;
            const double f = double(n) * double(record->extraValue) / double(span) / double(GetHorizontalScale(21));
            if (!std::isfinite(f))
                break;
            value = static_cast<float>(f);
            status = 0;
            break;
        }
        case kMeterDc:
            // Over the whole periods when the record framed any: the window holds a broken
            // last period, whose share moves the window mean of a square by up to 13 %.
            if ((hasBits(flags, 0x3403) || hasBits(flags, 0x3803)) && record->periodCount > 0) {
                value = static_cast<float>(offset + (record->meanPeriods - kCentreCode) * scale);
                status = 0;
            } else if (hasBits(flags, 0x2003)) {
                value = static_cast<float>(offset + (record->mean - kCentreCode) * scale);
                status = 0;
            }
            break;
        case kMeterDiode:
            if (hasBits(flags, 0x2003)) {
                value = static_cast<float>(offset + (record->mean - kCentreCode) * scale);
                status = 0;
            }
            break;
        case kMeterAc:
            if (hasBits(flags, 0x300c)) {
                const double m = record->meanPeriods - kCentreCode;
                const double q = record->meanSquarePeriods;
                const double r = q > m * m ? std::sqrt(q - m * m) : 0.0;
                value = acValue(r, scale, offset);
                status = 0;
            }
            break;
        case kMeterAcDc:
            if (hasBits(flags, 0x3403) || hasBits(flags, 0x3803)) {
                value = acValue(std::sqrt(record->meanSquarePeriods), scale, offset);
                status = 0;
            } else if (hasBits(flags, 0x3003)) {
                value = acValue(std::sqrt(record->meanSquare), scale, offset);
                status = 0;
            }
            break;
        case kMeterResistance:
            if (hasBits(flags, 0x2000)) {
                value = static_cast<float>(offset + (record->mean - kCentreCode) * scale);
                status = 0;
            }
            break;
        case kMeterCapacitance:
            // A record without a slope of its own (no ramp seen: none, or the last one carried
            // over as infinite) is no reading of the capacitor: no value, not 0 F.
            if (hasBits(flags, 0x10000000) && (record->capaValue == 0.0 || !std::isfinite(record->capaValue))) {
                status = 2;
            } else if (hasBits(flags, 0x10000000)) {
                double c = -record->capaValue;
                if (c != 0.0)
                    c = scale / c + offset;
                value = c - kCapacitanceZero > 0.0 ? static_cast<float>(c - kCapacitanceZero) : 0.0f;
                status = 0;
            }
            break;
        case kPowerSingle:
        case kPowerThreePhase:
        case kPowerBalancedPn:
        case kPowerBalanced2Ph:
            if (hasBits(flags, 0x200c)) {
                value = static_cast<float>(offset + (record->meanPeriods - kCentreCode) * scale);
                status = 0;
            }
            break;
        default:
            break;
        }
    }
    if (out)
        *out = value;
    return status;
}
