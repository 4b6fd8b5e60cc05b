// INPut, CALCulate and SENSe handlers of the scope: coupling, math expressions, FFT display and
// window, averaging, bandwidth limits, vertical offset and range, horizontal offset.
//
// SENSe is the root's optional level: whether written or not it is level 0 with suffix 1.
#include "core/instrumentmode.h"
#include "scpi/fct.h"

#include "acquisition/TFonction.h"
#include "core/gest_db.h"
#include "core/scale.h"
#include "core/utilities.h"
#include "scpi/handler.h"
#include "scpi/memdat.h"
#include "scpi/params.h"

#include <climits>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kErrInvalidExpression = 20;  // -171
// Both offset conversions divide or multiply by this count. A setting divides by a thousandth of
// it, scale × 262.08, and a PTPeak query multiplies the scale by the whole count.
constexpr double kScreenCodes = 262080.0;
constexpr double kCodesPerThousandth = 262.0;
// This is the lowest sweep offset in samples; the highest comes from max_par.sweepOffset.
constexpr int32_t kSweepOffsetLow = -92800;
// Sensitivity indexes run from 0 to 15 inclusive, in both the numeric search and the keyword path.
constexpr int kSensitivityMax = 15;
// This is the last index into AverCoun's factor table, whose five factors have indexes 0 to 4.
constexpr int kAverageIndexMax = 4;

// The VOLTage n levels: suffixes, then channel n's trace (null link: 24).
int traceStart(indic* ind, int16_t* requestCount, int* channel, TAcquisition** trace)
{
    // A suffix or level error is returned as it is, before any trace is looked up.
    if (int r = channelStart(ind, requestCount, 4, 1, channel))
        return r;
    *trace = channelTrace(*channel);
    return *trace ? 0 : kErrSettingsConflict;
}

// A quotient of the conversions: finite and inside 32 bits, else 25 (a zero scale counts so).
bool usableQuotient(double q)
{
    // This check is needed before any cast to int32_t, because casting NaN, infinity or an
    // out-of-range double is undefined. A zero scale gives infinity, or NaN for 0/0, so it fails
    // here.
    return std::isfinite(q) && q >= static_cast<double>(INT32_MIN) && q <= static_cast<double>(INT32_MAX);
}

// A mnemonic setting: reply kTexts[value] for a query, else post the decoded index (below count).
int tableCommand(indic* ind, const char* area, pipe_dial* requests, int16_t* requestCount, int code,
                 const char* const* texts, int count)
{
    if (ind->query) {
        int32_t v = readParam(code);
        // A stored value outside the table is clamped to its first or last text. For example, with
        // a count of 3 and a value of 7, the reply is texts[2].
        replyText(texts[v < 0 ? 0 : v >= count ? count - 1 : v]);
        return 0;
    }
    if (!hasValue(ind))
        return kErrMissingParameter;
    // The index is held unsigned, so a negative decoded index wraps far above count and is refused
    // with the same error.
    const uint16_t index = paramIndex(area, 0);
    if (index >= count)
        return kErrInvalidCharacterData;
    // The setting is only queued in requests; nothing is changed here.
    addSetting(requests, requestCount, code, index);
    return 0;
}

} // namespace

// INPut n:COUPling AC | DC | GROund.
int InpCoup(indic* ind, char* area, pipe_dial* requests, int16_t* requestCount)
{
    int channel = 0;
    if (int r = channelStart(ind, requestCount, 1, 0, &channel))
        return r;
    static const char* const kTexts[3] = {"AC", "DC", "GRO"};
    // Coupling codes lie two apart per channel: channel n uses couplingCh1 + 2n.
    return tableCommand(ind, area, requests, requestCount, param::couplingCh1 + 2 * channel, kTexts, 3);
}

// CALCulate:MATH n[:EXPRession][:DEFine] (expression).
int CalcMath(indic* ind, char* area, pipe_dial* requests, int16_t* requestCount)
{
    int channel = 0;
    if (int r = channelStart(ind, requestCount, 3, 1, &channel))
        return r;
    if (ind->query) {
        TFonction* f = channelFunction(channel);
        if (!f)
            return kErrSettingsConflict;
        char text[TFonction::kTextSize];
        // A query reads the channel's live function and replies with it in parentheses.
        f->GetFonctionString(text, false);
        replyFormat("(%s)\n\r", text);
        return 0;
    }
    if (!hasValue(ind))
        return kErrMissingParameter;
    // The text stays in the decoder's area until the controller has released the request.
    char* text = const_cast<char*>(paramText(area, 0));
    char empty[1] = {0};
    // The text is checked on a scratch function built over an empty string. A bad expression is
    // refused before anything is queued, and the channel's own function stays untouched.
    TFonction check(0, empty);
    if (!check.SetFonctionString(text, false))
        return kErrInvalidExpression;
    // Two settings go out, in order: the expression by pointer into area, then the channel's
    // function flag set to 1.
    addSetting(requests, requestCount, param::mathExprCh1 + channel, reinterpret_cast<intptr_t>(text));
    addSetting(requests, requestCount, param::mathFunctionCh1 + channel, 1);
    return 0;
}

// CALCulate:MATH n[:EXPRession]:DELete: hides the channel; its expression stays.
int CalcMathDel(indic* ind, char*, pipe_dial* requests, int16_t* requestCount)
{
    int channel = 0;
    if (int r = channelStart(ind, requestCount, 3, 1, &channel))
        return r;
    // Only the display flag is cleared (codes two apart per channel); mathExprCh1 + channel is not
    // posted.
    addSetting(requests, requestCount, param::traceOnCh1 + 2 * channel, 0);
    return 0;
}

// CALCulate:TRANsform:FREQuency[:STATe]: the FFT display.
int CalcTranFreq(indic* ind, char* area, pipe_dial* requests, int16_t* requestCount)
{
    if (int r = handlerStart(ind, requestCount, 3))
        return r;
    const int16_t format = data.traceFormat;
    if (ind->query) {
        // Formats 1 and 3 read as FFT on; every other format reads as off.
        replyText(format == 1 || format == 3 ? "1" : "0");
        return 0;
    }
    if (!hasValue(ind))
        return kErrMissingParameter;
    const bool on = paramBool(area, 0) != 0;
    int32_t next = 0;
    // From format 0 or 1, the parameter alone decides between 1 and 0. Any format other than 0, 1
    // or 2, such as 3, is set to 0 whether the parameter is on or off.
    if (format == 0 || format == 1)
        next = on ? 1 : 0;
    else if (format == 2)
        next = on ? 1 : 2;  // XY stays XY
    addSetting(requests, requestCount, param::traceFormat, next);
    return 0;
}

// CALCulate:TRANsform:FREQuency:WINDow.
int CalcTranFreqWind(indic* ind, char* area, pipe_dial* requests, int16_t* requestCount)
{
    if (int r = handlerStart(ind, requestCount, 3))
        return r;
    static const char* const kTexts[5] = {"RECT", "HAMM", "HANN", "BLAC", "FLATTOP"};
    return tableCommand(ind, area, requests, requestCount, param::fftWindow, kTexts, 5);
}

// [SENSe]:AVERage:COUNt n: the factor 0, 2, 4, 16 or 64, kept as its index.
int AverCoun(indic* ind, char* area, pipe_dial* requests, int16_t* requestCount)
{
    if (int r = handlerStart(ind, requestCount, 2))
        return r;
    // Index i stands for the factor kFactors[i]; the stored setting is the index.
    static const int kFactors[kAverageIndexMax + 1] = {0, 2, 4, 16, 64};
    const int16_t current = data.averageCount;
    if (ind->query) {
        // A stored index outside 0..4 is clamped before the lookup.
        replyInt(kFactors[current < 0 ? 0 : current > kAverageIndexMax ? kAverageIndexMax : current]);
        return 0;
    }
    if (!hasValue(ind))
        return kErrMissingParameter;
    int32_t index = 0;
    if (paramSpecial(area, 0) == kSpecialNone) {
        // Taken as unsigned: every negative count is above 64.
        const uint32_t n = static_cast<uint32_t>(paramInt(area, 0));
        if (n > 64)
            return kErrDataOutOfRange;
        // A count rounds down to the nearest factor in the table. For example, 10 gives index 2
        // (factor 4), 63 gives 3 (factor 16), 1 gives 0, and -1 becomes 4294967295, which is
        // refused.
        index = n == 64 ? 4 : n >= 16 ? 3 : n >= 4 ? 2 : n >= 2 ? 1 : 0;
    } else if (int r = numericParam(paramSpecial(area, 0), 0, current, 0, kAverageIndexMax, 1, &index)) {
        return r;
    }
    addSetting(requests, requestCount, param::averageCount, index);
    return 0;
}

// [SENSe]:AVERage:TYPE NORMal | ENVelope.
int AverType(indic* ind, char* area, pipe_dial* requests, int16_t* requestCount)
{
    if (int r = handlerStart(ind, requestCount, 2))
        return r;
    static const char* const kTexts[2] = {"NORM", "ENV"};
    return tableCommand(ind, area, requests, requestCount, param::minMax, kTexts, 2);
}

// [SENSe]:AVERage[:STATe].
int Aver(indic* ind, char* area, pipe_dial* requests, int16_t* requestCount)
{
    if (int r = handlerStart(ind, requestCount, 2))
        return r;
    if (ind->query) {
        // The averaging state is simply whether repSig is nonzero.
        replyText(data.repSig != 0 ? "1" : "0");
        return 0;
    }
    if (!hasValue(ind))
        return kErrMissingParameter;
    addSetting(requests, requestCount, param::repSig, paramBool(area, 0) != 0 ? 1 : 0);
    return 0;
}

// [SENSe]:BANDwidth n[:RESolution] f: the channel's bandwidth limit.
int BandRes(indic* ind, char* area, pipe_dial* requests, int16_t* requestCount)
{
    int channel = 0;
    if (int r = channelStart(ind, requestCount, 2, 1, &channel))
        return r;
    // Meter modes are refused before both the query and the setting.
    if (mode::inMeterFamily(data.instrumentMode))
        return kErrSettingsConflict;
    const int code = param::bwLimitCh1 + channel;
    if (ind->query) {
        const int32_t limit = readParam(code);
        // The limit codes map to replies as 1 → 15 MHz, 2 → 1.5 MHz, and anything above 2 → 5 kHz.
        // Zero or a negative value means no limit.
        replyText(limit <= 0 ? "0" : limit == 1 ? "15.0e6" : limit == 2 ? "1.5e6" : "5.0e3");
        return 0;
    }
    if (!hasValue(ind))
        return kErrMissingParameter;
    const double f = paramSpecial(area, 0) == kSpecialNone ? paramFloat(area, 0) : 0.0;  // keywords: 0
    // The narrowest limit not below f is picked. For example, 1e6 gives 2 (1.5 MHz), and 2e7 is
    // above every limit, so it stays 0. NaN fails every comparison and also stays 0.
    int32_t limit = 0;
    if (f <= 0.0)
        limit = 0;
    else if (f <= 5000.0)
        limit = 3;
    else if (f <= 1.5e6)
        limit = 2;
    else if (f <= 1.5e7)
        limit = 1;
    addSetting(requests, requestCount, code, limit);
    return 0;
}

// [SENSe]:VOLTage n[:DC]:RANGe:OFFSet v: the offset in thousandths of the screen range.
int VoltRangOffs(indic* ind, char* area, pipe_dial* requests, int16_t* requestCount)
{
    int channel = 0;
    TAcquisition* trace = nullptr;
    if (int r = traceStart(ind, requestCount, &channel, &trace))
        return r;
    const int code = param::offsetCh1 + channel;
    const int32_t current = readParam(code);
    const double offset = GetVerticalOffset(trace, SCALE_SCOPE);
    if (ind->query) {
        // The stored thousandths × 262 × the scale at sensitivity argument -1, plus the trace's
        // vertical offset, gives the reply in volts.
        replyFormat("%.2e\n\r", current * kCodesPerThousandth * GetVerticalScale(trace, SCALE_SCOPE, -1) + offset);
        return 0;
    }
    if (!hasValue(ind))
        return kErrMissingParameter;
    const int32_t bound = max_par.offsetCh1;
    int32_t value = 0;
    if (paramSpecial(area, 0) == kSpecialNone) {
        const short sensitivity = static_cast<short>(readParam(param::sensitivityCh1 + channel));
        const double scale = GetVerticalScale(trace, SCALE_SCOPE, sensitivity);
        // The difference in volts is divided by a thousandth of the screen in volts. For example,
        // with offset 0 and scale s, a value of 26208·s gives d = 26208·s·1000 / (s·262080) = 100.
        const double d = (paramFloat(area, 0) - offset) * 1000.0 / (scale * kScreenCodes);
        if (!usableQuotient(d) || std::fabs(std::trunc(d)) > bound)
            return kErrDataOutOfRange;
        // Rounding is half up: 2.5 becomes 3 and -2.5 becomes -2.
        value = static_cast<int32_t>(std::floor(d + 0.5));
    } else if (int r = numericParam(paramSpecial(area, 0), 0, current, -bound, bound, 1, &value)) {
        return r;
    }
    addSetting(requests, requestCount, code, value);
    return 0;
}

// [SENSe]:VOLTage n[:DC]:RANGe:PTPeak v: the sensitivity, as volts peak to peak over the screen.
int VoltRangPtp(indic* ind, char* area, pipe_dial* requests, int16_t* requestCount)
{
    int channel = 0;
    TAcquisition* trace = nullptr;
    if (int r = traceStart(ind, requestCount, &channel, &trace))
        return r;
    const int code = param::sensitivityCh1 + channel;
    const int32_t current = readParam(code);
    if (ind->query) {
        // The reply is the scale at the current sensitivity times kScreenCodes, the voltage over
        // the whole screen.
        replyFormat("%.2e\n\r", GetVerticalScale(trace, SCALE_SCOPE, static_cast<short>(current)) * kScreenCodes);
        return 0;
    }
    if (!hasValue(ind))
        return kErrMissingParameter;
    int32_t index = 0;
    if (paramSpecial(area, 0) == kSpecialNone) {
        const double b = paramFloat(area, 0) / kScreenCodes;
        // Only values between the scales of index 0 and index 15 are accepted; NaN and infinity
        // are refused first.
        if (!std::isfinite(b) || b < GetVerticalScale(trace, SCALE_SCOPE, 0) ||
            b > GetVerticalScale(trace, SCALE_SCOPE, kSensitivityMax))
            return kErrDataOutOfRange;
        // The index advances while FloatisInf holds for that index's scale and b, stopping at 15
        // at most.
        while (index < kSensitivityMax &&
               FloatisInf(GetVerticalScale(trace, SCALE_SCOPE, static_cast<short>(index)), static_cast<float>(b)))
            ++index;
    } else if (int r = numericParam(paramSpecial(area, 0), 0, current, 0, kSensitivityMax, 1, &index)) {
        return r;
    }
    addSetting(requests, requestCount, code, index);
    return 0;
}

// [SENSe]:SWEep:OFFSet:TIME t: the horizontal offset in samples.
int SensSweOffsTime(indic* ind, char* area, pipe_dial* requests, int16_t* requestCount)
{
    if (int r = handlerStart(ind, requestCount, 3))
        return r;
    // The horizontal scale of the user time base converts between samples and seconds in both
    // directions.
    const double scale = GetHorizontalScale(static_cast<unsigned short>(data.userTimeBase));
    const int32_t current = data.sweepOffset;
    if (ind->query) {
        replyFormat("%.2e\n\r", current * scale);
        return 0;
    }
    if (!hasValue(ind))
        return kErrMissingParameter;
    const int32_t high = max_par.sweepOffset;
    int32_t value = 0;
    if (paramSpecial(area, 0) == kSpecialNone) {
        const double a = paramFloat(area, 0) / scale;
        if (!usableQuotient(a))
            return kErrDataOutOfRange;
        // Steps truncate toward zero, so 2.9 gives 2 and -2.9 gives -2. usableQuotient has already
        // ruled out a zero scale and an unrepresentable quotient.
        const double steps = std::trunc(a);
        if (steps < kSweepOffsetLow || steps > high)
            return kErrDataOutOfRange;
        value = static_cast<int32_t>(steps);
    } else {
        // A width that is no usable step (a damaged setup) lets UP and DOWN fail as out of range.
        const double width = data.zoomWidth;
        // The span is computed in 64 bits, because high + 92800 can exceed INT32_MAX when high is
        // near it.
        const int64_t span = int64_t{high} - kSweepOffsetLow;
        // A width is used as the step only when it lies in [0, span]. A NaN width fails both tests
        // and gives INT32_MAX.
        const int32_t step = width >= 0.0 && width <= static_cast<double>(span) ? static_cast<int32_t>(width)
                                                                               : INT32_MAX;
        // UP and DOWN move from the current offset by that step, bounded by kSweepOffsetLow and
        // high.
        if (int r = numericParam(paramSpecial(area, 0), 0, current, kSweepOffsetLow, high, step, &value))
            return r;
    }
    addSetting(requests, requestCount, param::sweepOffset, value);
    return 0;
}
