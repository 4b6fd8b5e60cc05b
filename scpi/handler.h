// Small helpers that every command handler uses, so that all of them check suffixes, build
// requests, treat numeric keywords and write replies the same way.
#pragma once

#include "core/requests.h"
#include "scpi/header.h"

#include <cstdint>

// Starts a handler: request count := 0, then the levels 0..lastLevel must all carry suffix 1.
// 0, or kErrSuffixOutOfRange (-114) when one of them does not.
int handlerStart(indic* ind, int16_t* requestCount, short lastLevel);
// The same where level channelLevel names a channel: its suffix must lie in 1..channels and
// *channel := suffix - 1 (written only on success); the other levels 0..lastLevel carry suffix 1.
int handlerStart(indic* ind, int16_t* requestCount, short lastLevel, short channelLevel, int channels,
                 int* channel);
// The same where level channelLevel names an input channel: its suffix must name a channel the
// model has (channelInstalled, core/setup.h); one it lacks is kErrSuffixOutOfRange as a suffix
// beyond four is. A channel given as a parameter (INTn) that the model lacks is refused with
// kErrSettingsConflict (-221), as the trigger source always was.
int channelStart(indic* ind, int16_t* requestCount, short lastLevel, short channelLevel, int* channel);

// Setup parameter `number` of the live setup, as the parameter tables read it.
int32_t readParam(int number);
// A set carries its value in record 0; the decoder normally rejects a missing one first.
bool hasValue(const indic* ind);

// Fills one request record; senderId stays 0 (the interpreter sets it when posting).
void fillRequest(pipe_dial* request, uint16_t kind, int32_t code, intptr_t auxValue, intptr_t intValue,
                 float floatValue);
// Appends a request record at requests[*requestCount] and counts it. Callers post at most
// kScpiMaxRequests records.
void addRequest(pipe_dial* requests, int16_t* requestCount, uint16_t kind, int32_t code, intptr_t auxValue,
                intptr_t intValue, float floatValue);
// Appends the usual setting: kind 1 (REQ_SET_PARAM), code, auxValue 0, intValue value, floatValue 0.
void addSetting(pipe_dial* requests, int16_t* requestCount, int32_t code, intptr_t value);

// The last step of a handler that sets: 0 when the current mode takes every setting the unit
// holds, kErrSettingsConflict (-221) when the controller would drop one of them there (the
// recorder keeps running and keeps its meter settings); the request count is then 0 and nothing
// is posted, so a client is never told that a setting was made when it was not.
int settingsTakenInMode(const pipe_dial* requests, int16_t* requestCount);

// Resolves a numeric parameter against the range low..high.
// special kSpecialNone: number must lie in low..high (NaN never does), else kErrDataOutOfRange;
//   *out := number truncated toward zero (callers pass the already converted value).
// MINimum: low. MAXimum: high. UP / DOWN: current +/- step, kErrDataOutOfRange outside the range.
// DEFault, INFinity: kErrQuery. *out is written only on success (result 0).
int numericParam(int32_t special, double number, int32_t current, int32_t low, int32_t high, int32_t step,
                 int32_t* out);
// The same over 64-bit values (the trigger's time counters reach 2,500,000,000).
int numericParam64(int32_t special, double number, int64_t current, int64_t low, int64_t high, int64_t step,
                   int64_t* out);
// The same for an integer parameter (letters b, l) in record i of the area.
int numericParam(const char* area, int i, int32_t current, int32_t low, int32_t high, int32_t step,
                 int32_t* out);

// Errors of the handlers that the syntax layers do not name.
enum : int {
    kErrInitIgnored = 23,        // -213
    kErrSettingsConflict = 24,   // -221
    kErrDataOutOfRange = 25,     // -222
};

// Writes text followed by "\n\r" to the bound session with one PutMessage. Result of PutMessage.
int replyText(const char* text);
// Writes the integer in decimal followed by "\n\r".
int replyInt(int32_t value);
// printf-style reply; the format carries its own terminator (e.g. "%.2e\n\r"). At most 127
// characters; a longer text is cut but keeps "\n\r" at its end.
int replyFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
