// Measurement back end: identifier -> raw value (samples, codes, cursor words) -> scaled value
// -> text. No locking here (callers arrange o_g_autoMeasMutex when they read live records).
#include "acquisition/measvalue.h"
#include "core/instrumentmode.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/measkernel.h"
#include "core/gest_db.h"
#include "core/scale.h"
#include "core/scopeprintf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Reference code used when no trace is given, and the level that recorder level cursors (0x9010,
// 0x9020) are measured from.
constexpr int64_t kZeroCode = 0x60000;
constexpr uint32_t kNoMinimum = 668400;  // minimum code when nothing was found
constexpr uint32_t kNoMaximum = 380112;  // maximum code when nothing was found
// Subtracted from the square of a scaled RMS value before its root, and anything at or below it
// reads 0. For example, 0.005 squared is 2.5e-5, minus this gives 1.275e-5, whose root is about
// 0.00357.
constexpr double kRmsNoiseFloor = 1.225e-5;
constexpr double kRecorderStep = 0.2;  // seconds a recorder position stands for

// These keys take their value from a measurement record in automaticRaw, and every other key goes
// to the cursor table. The list matches the keys automaticRaw handles, so 0x1060 has no value.
bool isAutomatic(unsigned key)
{
    switch (key) {
    case 0x10: case 0x20: case 0x30: case 0x40: case 0x50: case 0x60: case 0x70: case 0x80:
    case 0x1000: case 0x1010: case 0x1020: case 0x1030: case 0x1040: case 0x1050: case 0x1070:
    case 0x1080: case 0x1090: case 0x10a0: case 0x10b0: case 0x10c0:
        return true;
    default:
        return false;
    }
}

// The ranges are inclusive, and because callers mask identifiers with 0xFFF0, only multiples of
// 0x10 inside them occur.
bool isCursorTime(unsigned key) { return key >= 0x850 && key <= 0x890; }
bool isCursorLevel(unsigned key) { return key >= 0x1800 && key <= 0x1850; }
bool isRecorderTime(unsigned key) { return key >= 0x8000 && key <= 0x8030; }
bool isRecorderLevel(unsigned key) { return key >= 0x9000 && key <= 0x9020; }
bool isCursor(unsigned key)
{
    return isCursorTime(key) || isCursorLevel(key) || isRecorderTime(key) || isRecorderLevel(key);
}

// True only when every bit of bits is set, not just some of them.
bool has(int32_t flags, int32_t bits) { return (flags & bits) == bits; }

// Code of the level a key is measured from. Level cursors use (500 - offset) and everything else
// uses (offset + 500), scaled at 262080 codes per 1000 thousandths and floored. An offset of 0
// gives kZeroCode + 131040, and an offset of 500 on 0x1810 gives kZeroCode.
int64_t referenceCode(unsigned key, const TAcquisition* trace)
{
    const short mode = static_cast<short>(data.instrumentMode);
    if (key == 0x1800)
        return kZeroCode;
    // Level cursors 1 and 2 take the offset for the current trace format, while the XY cursors
    // below always use format 2.
    if (key == 0x1810 || key == 0x1820) {
        const double offs = trace->getOffsetCurs(mode, data.traceFormat);
        return static_cast<int64_t>(std::floor((500.0 - offs) * 262080.0 / 1000.0)) + kZeroCode;
    }
    if (key == 0x1840 || key == 0x1850) {
        const double offs = trace->getOffsetCurs(mode, 2);
        return static_cast<int64_t>(std::floor((500.0 - offs) * 262080.0 / 1000.0)) + kZeroCode;
    }
    const double offs = trace->getOffsetCurs(mode, 0);
    return static_cast<int64_t>(std::floor((offs + 500.0) * 262080.0 / 1000.0)) + kZeroCode;
}

enum TEdgeOrder { NO_ORDER, RISING_FIRST, FALLING_FIRST };

// Edge order and period P of the record; false when the six period identifiers cannot be framed
// at all. P is the span of the counted periods over their count, not rounded to whole samples:
// over thousands of periods of 25 samples a span one sample short truncated to 24 read 4 % off.
bool framePeriod(const mesures& m, TEdgeOrder* order, double* period)
{
    const int64_t r = m.rise50;
    const int64_t f = m.fall50;
    const int64_t n = m.periodCount;
    const int64_t end = m.lastCross50;
    // With both bits of 0x120 set, the earlier of rise50 and fall50 decides the order, and a tie
    // counts as rising. P runs from that edge to lastCross50: r=100, f=150, end=1100, n=10 gives
    // RISING_FIRST and P=100.
    if (has(m.flags, 0x120)) {
        *order = r <= f ? RISING_FIRST : FALLING_FIRST;
        *period = n > 0 ? double(*order == RISING_FIRST ? end - r : end - f) / double(n) : 0.0;
        return true;
    }
    // Without both edges and without any counted period there is nothing to frame.
    if (n == 0)
        return false;
    *order = NO_ORDER;
    *period = double(end - std::min(r, f)) / double(n);
    return true;
}

// False when the first whole period, from its two crossings, disagrees with the mean period P
// by more than the crossings' uncertainty (eight samples: a search step of two at each end and a
// record placed to two samples at each; or a twentieth of P for noisy slow edges): a count
// that lost or gained periods (a record torn at its crossings, a signal the record does not
// resolve) gives no value rather than a wrong one. The consistency rule of the edge search
// covers counts of up to 49 periods only.
bool periodAgrees(const mesures& m, TEdgeOrder order, double period)
{
    // Short counts and records without an edge order are accepted unchecked.
    if (m.periodCount <= 2 || order == NO_ORDER)
        return true;
    const bool rising = order == RISING_FIRST;
    // With no next edge of the leading kind there is no first whole period to compare, so the
    // record is accepted.
    if (!has(m.flags, rising ? 0x400 : 0x800))
        return true;
    const double first =
        rising ? double(int64_t(m.nextRise50) - int64_t(m.rise50)) : double(int64_t(m.nextFall50) - int64_t(m.fall50));
    // With P=100 the tolerance is max(8, 5) = 8, so a first period of 108 passes and 109 fails.
    // With P=400 it widens to 20.
    return std::fabs(first - period) <= std::max(8.0, 0.05 * period);
}

// Width of the high part (0x30 and 0x50) or low part (0x40), corrected by P when negative.
bool pulseWidth(const mesures& m, TEdgeOrder order, double period, bool high, double* width)
{
    const int64_t r = m.rise50;
    const int64_t f = m.fall50;
    if (order == NO_ORDER)
        return false;
    // A high width with rising first is fall minus rise. With falling first it runs to the next
    // fall and needs bits 0x820.
    if (high) {
        if (order == RISING_FIRST) {
            *width = f - r;
        } else {
            if (!has(m.flags, 0x820))
                return false;
            *width = int64_t(m.nextFall50) - r;
        }
    } else {
        // A low width with rising first runs from the fall to the next rise and needs bits 0x500.
        // With falling first it is rise minus fall.
        if (order == RISING_FIRST) {
            if (!has(m.flags, 0x500))
                return false;
            *width = int64_t(m.nextRise50) - f;
        } else {
            *width = r - f;
        }
    }
    // A width that came out negative is wrapped by one period: -30 with P=100 gives 70.
    if (*width < 0)
        *width += period;
    return true;
}

// Yields the raw value in samples, counts or codes relative to ref. It returns false when the
// flags or crossings needed by the key are missing.
bool automaticRaw(unsigned key, const mesures& m, int64_t ref, double* x)
{
    const int32_t fl = m.flags;
    const int64_t maxCode = m.maxCode;
    const int64_t minCode = m.minCode;
    const int64_t top = m.topLevel;
    const int64_t base = m.baseLevel;
    // All timing keys first need a framed period, so a record without one gives no timing value at
    // all.
    if (key >= 0x30 && key <= 0x80) {
        TEdgeOrder order = NO_ORDER;
        double period = 0.0;
        if (!framePeriod(m, &order, &period))
            return false;
        double width = 0.0;
        switch (key) {
        case 0x30:
        case 0x40:
            if (!pulseWidth(m, order, period, key == 0x30, &width))
                return false;
            *x = width;
            return true;
        case 0x50:
            if (period <= 0 || order == NO_ORDER || !has(fl, order == RISING_FIRST ? 0x520 : 0x920) ||
                !periodAgrees(m, order, period))
                return false;
            pulseWidth(m, order, period, true, &width);
            *x = width * 100.0 / period;
            return true;
        // Period and frequency share the same raw period in samples, and measValue turns 0x70 into
        // 1/(scale*P).
        case 0x60:
        case 0x70:
            // A period end at or before the first edge gives no period at all.
            if (m.periodCount == 0 || period <= 0 || !periodAgrees(m, order, period))
                return false;
            *x = period;
            return true;
        default:  // 0x80
            if (order == NO_ORDER)
                return false;
            *x = double(m.otherEdgeCount);
            return true;
        }
    }
    switch (key) {
    // An edge that crossed 10 % and 90 % between two visited samples has no measured
    // duration: no edge takes no time, so there is no value.
    case 0x10:
        // Rise time is the 10 % to 90 % span in samples and needs bits 0x50. Fall time is fall10
        // minus fall90, because a falling edge crosses 90 % first.
        if (!has(fl, 0x50) || m.rise90 == m.rise10) return false;
        *x = double(int64_t(m.rise90) - int64_t(m.rise10));
        return true;
    case 0x20:
        if (!has(fl, 0x280) || m.fall10 == m.fall90) return false;
        *x = double(int64_t(m.fall10) - int64_t(m.fall90));
        return true;
    // The minimum and maximum are rejected when they still hold the codes used when nothing was
    // found.
    case 0x1000:
        if (!has(fl, 0x2) || m.minCode == kNoMinimum) return false;
        *x = double(minCode - ref);
        return true;
    case 0x1010:
        if (!has(fl, 0x1) || m.maxCode == kNoMaximum) return false;
        *x = double(maxCode - ref);
        return true;
    case 0x1020:
        if (!has(fl, 0x3)) return false;
        *x = double(maxCode - minCode);
        return true;
    case 0x1030:
        if (!has(fl, 0x8)) return false;
        *x = double(base - ref);
        return true;
    case 0x1040:
        if (!has(fl, 0x4)) return false;
        *x = double(top - ref);
        return true;
    case 0x1050:
        if (!has(fl, 0xC)) return false;
        *x = double(top - base);
        return true;
    // The RMS is the root of meanSquare with no reference subtracted, and measValue adds the
    // vertical offset afterwards.
    case 0x1070:
        if (!has(fl, 0x3003)) return false;
        *x = m.meanSquare > 0 ? std::sqrt(m.meanSquare) : 0.0;
        return true;
    // The RMS over whole periods accepts either of two flag sets, 0x3403 or 0x3803.
    case 0x10c0:
        if (!has(fl, 0x3403) && !has(fl, 0x3803)) return false;
        *x = m.meanSquarePeriods > 0 ? std::sqrt(m.meanSquarePeriods) : 0.0;
        return true;
    case 0x1080:
        if (!has(fl, 0x2003)) return false;
        *x = m.mean - double(ref);
        return true;
    // Overshoot is max minus top as a percentage of amplitude, floored at 0. Top 1000, base 0 and
    // max 1050 give 5. A record with top at or below base gives 0.
    case 0x1090:
        if (!has(fl, 0xF)) return false;
        *x = base < top ? double(std::max<int64_t>(maxCode - top, 0)) * 100.0 / double(top - base) : 0.0;
        return true;
    case 0x10a0:
        if (!has(fl, 0xF)) return false;
        *x = base < top ? double(std::max<int64_t>(base - minCode, 0)) * 100.0 / double(top - base) : 0.0;
        return true;
    // The area is the sum of the samples measured from ref, that is sum minus ref times count.
    case 0x10b0:
        if (!has(fl, 0x2003)) return false;
        *x = m.sum - double(ref) * double(m.count);
        return true;
    default:
        return false;
    }
}

// The table words are read in the order of the measure thread's cursor enum: two times, two
// levels, a third time and two XY positions. The table must hold at least seven words.
bool cursorRaw(unsigned key, const int32_t* table, int64_t ref, double* x)
{
    const int64_t t1 = table[0], t2 = table[1], level1 = table[2], level2 = table[3];
    const int64_t t3 = table[4], x1 = table[5], x2 = table[6];
    switch (key) {
    case 0x850: *x = double(t2 - t1); return true;
    case 0x860: *x = double(t1); return true;
    case 0x870: *x = double(t2); return true;
    // Equal cursors would make the later 1/(scale*x) divide by zero, so they give no value.
    case 0x880:
        if (t1 == t2) return false;
        *x = double(t2 - t1);
        return true;
    case 0x890:
        // Phase is cursor 3's place within the cursor 1 to cursor 2 span, in degrees. With t1=100,
        // t2=300 and t3=150 this gives 50*360/200 = 90.
        if (t1 == t2) return false;
        *x = double(t3 - t1) * 360.0 / double(t2 - t1);
        return true;
    case 0x1800: *x = double(level1 - level2); return true;
    // Levels count from ref down to the cursor, while the XY positions below add to ref.
    case 0x1810: *x = double(ref - level1); return true;
    case 0x1820: *x = double(ref - level2); return true;
    case 0x1830: *x = double(x2 - x1); return true;
    case 0x1840: *x = double(ref + x1); return true;
    case 0x1850: *x = double(ref + x2); return true;
    case 0x8000: *x = double(t2 - t1); return true;
    case 0x8010: *x = double(t1); return true;
    case 0x8020: *x = double(t2); return true;
    case 0x8030: *x = double(t1); return true;
    case 0x9000: *x = double(level1 - level2); return true;
    // Recorder levels are measured from kZeroCode whatever ref is.
    case 0x9010: *x = double(kZeroCode - level1); return true;
    case 0x9020: *x = double(kZeroCode - level2); return true;
    default: return false;
    }
}

// Raw value in double precision; the public form hands it out as a float.
bool rawValue(unsigned key, TAcquisition* trace, mesures* record, double* x)
{
    // Unknown keys are rejected before any reference is computed.
    if (!isAutomatic(key) && !isCursor(key))
        return false;
    int64_t ref = kZeroCode;
    // Without a trace, every key with bit 0x1000 fails, which covers all level keys including
    // 0x9000 to 0x9020. Time keys still go on with ref = kZeroCode.
    if (trace == nullptr) {
        if (key & 0x1000)
            return false;
    } else {
        ref = referenceCode(key, trace);
    }
    // Automatic keys need a record. Cursor keys need the shared cursor table, and a null table
    // gives no value.
    if (isAutomatic(key))
        return record != nullptr && automaticRaw(key, *record, ref, x);
    const int32_t* table = setupLinks().cursorTablePtr;
    return table != nullptr && cursorRaw(key, table, ref, x);
}

TScale scaleKind(const TAcquisition* trace)
{
    // In meter and recorder modes the scale follows the meter function. Functions 8 to 11 use the
    // power scale only for the power trace itself.
    if (data.instrumentMode == mode::meter || data.instrumentMode == mode::recorder) {
        switch (data.meterFunction) {
        case 1: case 2: return SCALE_OHMMETER;
        case 3: return SCALE_CAPACITANCE;
        case 4: return SCALE_DIODE;
        case 8: case 9: case 10: case 11:
            return trace != nullptr && trace == setupLinks().powerAcq ? SCALE_POWER : SCALE_METER;
        default: return SCALE_METER;
        }
    }
    if (data.traceFormat == 1)
        return data.fftVerticalScale == 1 ? SCALE_FFT_DB : SCALE_FFT;
    return SCALE_SCOPE;
}

// The length is bounded by the array, so xUnit need not end in a zero byte.
QString horizontalUnitText()
{
    return QString::fromLatin1(data.xUnit, static_cast<int>(strnlen(data.xUnit, sizeof data.xUnit)));
}
} // namespace

// The low four bits of the identifier are dropped. On failure, raw is set to 0 and 0 is returned.
int measValueRaw(unsigned short id, TAcquisition* trace, mesures* record, float* raw)
{
    double x = 0.0;
    const bool valid = rawValue(id & 0xFFF0u, trace, record, &x);
    if (raw != nullptr)
        *raw = valid ? static_cast<float>(x) : 0.0f;
    return valid ? 1 : 0;
}

bool measValue(unsigned short id, TAcquisition* trace, mesures* record, QString* text, float* value)
{
    // The placeholder and zero are written first, so every failure path leaves them in place.
    if (text != nullptr)
        *text = QStringLiteral("----- ");
    if (value != nullptr)
        *value = 0.0f;
    const unsigned key = id & 0xFFF0u;
    double x = 0.0;
    if (!rawValue(key, trace, record, &x))
        return false;

    const TScale kind = scaleKind(trace);
    double scale = 0.0;
    double offset = 0.0;
    // These keys use the vertical scale. 0x1090 and 0x10a0 are in range but pass through as
    // percentages.
    const bool levelGroup = isCursorLevel(key) || isRecorderLevel(key) || (key >= 0x1000 && key <= 0x10c0);
    if (isCursorTime(key)) {
        // Cursor times use the trace's time base, or the user time base when there is no trace. In
        // FFT format the horizontal scale is a frequency scale.
        const unsigned short tb = trace != nullptr ? trace->timeBase : static_cast<unsigned short>(data.userTimeBase);
        scale = data.traceFormat == 1 ? GetHorizontalScaleF(tb) : double(GetHorizontalScaleT(tb));
    } else if (key == 0x10b0) {
        // trace is not null here, because rawValue already rejects 0x10b0, which has bit 0x1000,
        // when there is no trace.
        const double h = GetHorizontalScaleT(trace->timeBase);
        scale = double(GetVerticalScale(trace, SCALE_SCOPE, -1)) * h;
        offset = double(GetVerticalOffset(trace, SCALE_SCOPE)) * h;
    } else if (levelGroup) {
        scale = GetVerticalScale(trace, kind, -1);
        offset = GetVerticalOffset(trace, kind);
    } else {
        // Other timing keys are in samples, and the recorder time keys also land here.
        if (trace == nullptr)  // times in samples need the trace's time base
            return false;
        scale = GetHorizontalScaleT(trace->timeBase);
    }

    double v = 0.0;
    switch (key) {
    case 0x50: case 0x80: case 0x890: case 0x1090: case 0x10a0:
        v = x;
        break;
    // A frequency is 1/(scale*x): 1e-6 s per sample and x=250 give 4000 Hz.
    case 0x70: case 0x880:
        v = 1.0 / (scale * x);
        break;
    // Differences between two levels take no offset.
    case 0x1020: case 0x1050: case 0x1800:
        v = scale * x;
        break;
    case 0x1070: case 0x10c0: {
        const double level = offset + scale * x;
        const double y = level * level - kRmsNoiseFloor;
        v = y > 0 ? std::sqrt(y) : 0.0;
        break;
    }
    // Recorder positions are steps of 0.2 s, and 0x8010 and 0x8020 count back from position
    // 100000. An x of 99000 gives 200 s.
    case 0x8000: case 0x8030:
        v = x * kRecorderStep;
        break;
    case 0x8010: case 0x8020:
        v = (100000.0 - x) * kRecorderStep;
        break;
    // Recorder levels are scaled by half the range, and the absolute ones are shifted up by half
    // the range. A span of 10 with x=65520 gives 2.5, or 7.5 for 0x9010.
    case 0x9000: case 0x9010: case 0x9020: {
        double span = 0.0, top = 0.0;
        bool autoRange = false;
        trace->GetMMRange(&span, &top, &autoRange);
        v = span / 2.0 * x / 131040.0;
        if (key != 0x9000)
            v += span / 2.0;
        break;
    }
    default:
        v = offset + scale * x;
        break;
    }
    // The value is written whether or not text is wanted.
    if (value != nullptr)
        *value = static_cast<float>(v);
    if (text == nullptr)
        return true;

    // Percentages are shown with one decimal and counts as whole numbers, neither going through
    // ScopePrintf.
    if (key == 0x50 || key == 0x1090 || key == 0x10a0) {
        *text = QString::number(v, 'f', 1) + QStringLiteral(" %");
        return true;
    }
    if (key == 0x80) {
        *text = QString::number(static_cast<int64_t>(v));
        return true;
    }
    QString unit;
    if (key == 0x10 || key == 0x20 || key == 0x30 || key == 0x40 || key == 0x60)
        unit = QStringLiteral("s");
    else if (key == 0x70 || key == 0x880)
        unit = QStringLiteral("Hz");
    else if ((key >= 0x850 && key <= 0x870) || isRecorderTime(key))
        unit = horizontalUnitText();
    else if (key == 0x890)
        unit = QChar(176);
    else if (key == 0x10b0)
        unit = GetVerticalUnit(trace, SCALE_SCOPE, true) + QStringLiteral("s");
    else if (isCursorLevel(key) || isRecorderLevel(key))
        unit = GetVerticalUnit(trace, kind, true);
    else
        unit = GetVerticalUnit(trace, SCALE_SCOPE, true);
    *text = ScopePrintf(2, v) + unit;
    return true;
}

// Channel values 1, 2, 4 and 8 select channels 1 to 4 and records 0 to 3, and 8192 selects the
// power trace and record 8. Any other value, or a missing results array, leaves a null record, and
// an unknown channel also leaves a null trace.
void measValueSources(unsigned short channel, TAcquisition** trace, mesures** record)
{
    const TSetupLinks& links = setupLinks();
    int index = -1;
    *trace = nullptr;
    switch (channel) {
    case 1: *trace = links.acqCh1; index = 0; break;
    case 2: *trace = links.acqCh2; index = 1; break;
    case 4: *trace = links.acqCh3; index = 2; break;
    case 8: *trace = links.acqCh4; index = 3; break;
    case 8192: *trace = links.powerAcq; index = 8; break;
    default: break;
    }
    *record = index >= 0 && links.measResultsPtr != nullptr ? links.measResultsPtr + index : nullptr;
}

// Resolves the channel's trace and record and formats one measurement from them, so an unknown
// channel gives the "----- " placeholder.
bool measValueOfChannel(unsigned short channel, unsigned short id, QString* text, float* value)
{
    TAcquisition* trace = nullptr;
    mesures* record = nullptr;
    measValueSources(channel, &trace, &record);
    return measValue(id, trace, record, text, value);
}
