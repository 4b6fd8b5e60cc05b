/*
 * Shared helpers for the SCPI command handlers: they check header suffixes and reset the request
 * count, read the live setup, append setting requests to the caller's array, resolve numeric
 * parameters and their MIN, MAX, UP and DOWN keywords, and send bounded replies. A handler calls a
 * start function first, because that zeroes the count the add functions index by.
 * settingsTakenInMode runs after the settings are added and may discard the whole batch.
 */
#include "scpi/handler.h"

#include "core/command_tables.h"
#include "core/gest_db.h"
#include "core/setup.h"
#include "scpi/io.h"
#include "scpi/memdat.h"
#include "scpi/params.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

int handlerStart(indic* ind, int16_t* requestCount, short lastLevel)
{
    *requestCount = 0;
    // Levels 0..lastLevel go to tstind, and any nonzero answer becomes a suffix error.
    return tstind(ind, 0, lastLevel) != 0 ? kErrSuffixOutOfRange : 0;
}

int handlerStart(indic* ind, int16_t* requestCount, short lastLevel, short channelLevel, int channels,
                 int* channel)
{
    *requestCount = 0;
    int found = 0;
    // Each level up to lastLevel must carry suffix 1, except channelLevel, which must be
    // 1..channels and gives the 0-based channel. For example, suffix 3 gives channel 2. *channel
    // is written only on success.
    for (short level = 0; level <= lastLevel; ++level) {
        const int suffix = ind->suffix[level];
        if (level == channelLevel) {
            if (suffix < 1 || suffix > channels)
                return kErrSuffixOutOfRange;
            found = suffix - 1;
        } else if (suffix != 1) {
            return kErrSuffixOutOfRange;
        }
    }
    *channel = found;
    return 0;
}

int channelStart(indic* ind, int16_t* requestCount, short lastLevel, short channelLevel, int* channel)
{
    int found = 0;
    if (int r = handlerStart(ind, requestCount, lastLevel, channelLevel, 4, &found))
        return r;
    // The suffix may be in range and still name a channel that is not installed; this is reported
    // as a suffix error too.
    if (!channelInstalled(found))
        return kErrSuffixOutOfRange;
    *channel = found;
    return 0;
}

int32_t readParam(int number)
{
    return get_db(adr_par, type_par, &data, static_cast<uint32_t>(number));
}

bool hasValue(const indic* ind)
{
    return ind->paramCount >= 1;
}

void fillRequest(pipe_dial* request, uint16_t kind, int32_t code, intptr_t auxValue, intptr_t intValue,
                 float floatValue)
{
    request->kind = kind;
    request->code = code;
    request->auxValue = auxValue;
    request->intValue = intValue;
    request->floatValue = floatValue;
    request->senderId = 0;
}

void addRequest(pipe_dial* requests, int16_t* requestCount, uint16_t kind, int32_t code, intptr_t auxValue,
                intptr_t intValue, float floatValue)
{
    // There is no bounds check, so the caller's array must have room for one more request.
    fillRequest(&requests[*requestCount], kind, code, auxValue, intValue, floatValue);
    ++*requestCount;
}

void addSetting(pipe_dial* requests, int16_t* requestCount, int32_t code, intptr_t value)
{
    addRequest(requests, requestCount, REQ_SET_PARAM, code, 0, value, 0.0f);
}

int settingsTakenInMode(const pipe_dial* requests, int16_t* requestCount)
{
    // If any setting in the batch is dropped in the current instrument mode, the count is set to 0
    // so that nothing from the batch is posted. The code is compared on its low 16 bits only.
    for (int16_t i = 0; i < *requestCount; ++i) {
        const pipe_dial& r = requests[i];
        if (r.kind == REQ_SET_PARAM
            && droppedInMode(r.code & 0xFFFF, static_cast<int32_t>(r.intValue), data.instrumentMode)) {
            *requestCount = 0;
            return kErrSettingsConflict;
        }
    }
    return 0;
}

int numericParam64(int32_t special, double number, int64_t current, int64_t low, int64_t high, int64_t step,
                   int64_t* out)
{
    switch (special) {
    case kSpecialNone:
        // Compared in double so that a huge number cannot wrap into the range.
        if (!(number >= static_cast<double>(low) && number <= static_cast<double>(high)))
            return kErrDataOutOfRange;
        *out = static_cast<int64_t>(number);
        return 0;
    case kSpecialMin:
        *out = low;
        return 0;
    case kSpecialMax:
        *out = high;
        return 0;
    case kSpecialUp:
    case kSpecialDown: {
        // UP and DOWN move from the current value by one step and fail rather than clamp. For
        // example, current 10, step 4 and high 12: UP gives 14, which is out of range.
        const int64_t next = current + (special == kSpecialUp ? step : -step);
        if (next < low || next > high)
            return kErrDataOutOfRange;
        *out = next;
        return 0;
    }
    default:  // DEFault, INFinity
        return kErrQuery;
    }
}

int numericParam(int32_t special, double number, int32_t current, int32_t low, int32_t high, int32_t step,
                 int32_t* out)
{
    int64_t value = 0;
    if (int r = numericParam64(special, number, current, low, high, step, &value))
        return r;
    *out = static_cast<int32_t>(value);  // within low..high
    return 0;
}

int numericParam(const char* area, int i, int32_t current, int32_t low, int32_t high, int32_t step,
                 int32_t* out)
{
    // The number is read as an integer and then widened, so a fractional value is lost before the
    // range check.
    return numericParam(paramSpecial(area, i), static_cast<double>(paramInt(area, i)), current, low, high, step,
                        out);
}

namespace {
constexpr int kReplySize = 130;  // 127 characters, "\n\r" and the NUL
}

int replyText(const char* text)
{
    // One buffer, one write: a reply never reaches the client in pieces.
    char buffer[kReplySize];
    // The %.127s cut keeps long text short enough that "\n\r" always fits.
    const int length = std::snprintf(buffer, sizeof buffer, "%.127s\n\r", text);
    return PutMessage(buffer, length);
}

int replyInt(int32_t value)
{
    return replyFormat("%d\n\r", static_cast<int>(value));
}

int replyFormat(const char* format, ...)
{
    char buffer[kReplySize];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // On an encoding error nothing is sent.
    if (length < 0)
        return -1;
    // vsnprintf returns the full untruncated length. For example, a 200-character result keeps 127
    // characters and then gets "\n\r", which makes a 129-byte write.
    if (length >= static_cast<int>(sizeof buffer)) {
        // Cut, but keep the terminator the client waits for.
        length = static_cast<int>(sizeof buffer) - 1;
        buffer[length - 2] = '\n';
        buffer[length - 1] = '\r';
    }
    return PutMessage(buffer, length);
}
