/*
 * Turns an acquisition order and a copy of the setup fields into the control thread's decisions:
 * whether the order repeats the last one, what it re-applies, which action bits it walks, each
 * step's restart and clear words, and how the order ends. Static tables map order codes to clear
 * rules, hardware effects and record-keeping spans. acqRuleFields reads the setup and its math and
 * power links once, and the other functions read only that copy. For action 2, the first table's
 * word is built first, the second table then changes it, and the math reduction runs last.
 */
#include "acquisition/acquisit_rules.h"

#include "acquisition/TFonction.h"
#include "core/command.h"
#include "core/gest_db.h"
#include "core/instrumentmode.h"

#include <cstddef>

namespace {

// Bits 8-11 of channelFlags, the memory traces; ~cf & kMemoryBits gives the channels without a
// memory trace, e.g. cf 0x103 gives 0xE00.
constexpr uint32_t kMemoryBits = 0xF00;

// Yields 0 for a null or undefined function, so a missing power function adds no source bits to
// the OR in acqRuleFields.
uint16_t sourcesOf(TFonction* function)
{
    return (function != nullptr && function->IsDefined()) ? function->VoiesSrc() : 0;
}

// First clear table of action 2: the clear word by code, before the second table.
enum class TClearRule : uint8_t {
    RunStateMath,  // running: displayed channels whose math function is undefined or reads channels
    One,
    Two,
    Four,
    Eight,
    OneInMode19,
    LiveAndNoMemory,  // 0xF | channels without a memory trace; sends the scope command
    NoMemory,         // channels without a memory trace
    Zero,
};
struct TClearRow {
    int16_t first;
    int16_t last;
    TClearRule rule;
};
// No two rows share a code, so their order does not matter; a code in no row leaves the first
// clear word at 0.
constexpr TClearRow kFirstClearTable[] = {
    {3, 3, TClearRule::RunStateMath},     {7, 7, TClearRule::RunStateMath},
    {15, 15, TClearRule::One},            {138, 138, TClearRule::One},
    {152, 153, TClearRule::One},          {164, 165, TClearRule::One},
    {17, 17, TClearRule::Two},            {139, 139, TClearRule::Two},
    {155, 156, TClearRule::Two},          {19, 19, TClearRule::Four},
    {140, 140, TClearRule::Four},         {158, 159, TClearRule::Four},
    {21, 21, TClearRule::Eight},          {141, 141, TClearRule::Eight},
    {161, 162, TClearRule::Eight},        {55, 55, TClearRule::OneInMode19},
    {56, 58, TClearRule::Zero},           {121, 121, TClearRule::LiveAndNoMemory},
    {212, 214, TClearRule::NoMemory},     {219, 219, TClearRule::NoMemory},
};

// Second table: hardware and the final touch of the clear word, by code.
enum class TClearEffect : uint8_t {
    Mode19Shown,      // mode 19: every shown live channel with its memory bit; scope command
    Scope,            // scope command
    ScopeAndUnshown,  // scope command; clear |= channels not shown (0x1FFF)
    FirstTable,       // as the first table (121)
    Nothing,
    Unshown,          // any other code: clear |= channels without a memory trace
};
struct TEffectRow {
    int16_t first;
    int16_t last;
    TClearEffect effect;
};
// No two rows overlap; a code in no row falls to TClearEffect::Unshown in acqClearAction2.
constexpr TEffectRow kSecondClearTable[] = {
    {5, 5, TClearEffect::Mode19Shown},        {13, 13, TClearEffect::Mode19Shown},
    {15, 15, TClearEffect::Mode19Shown},      {17, 17, TClearEffect::Mode19Shown},
    {19, 19, TClearEffect::Mode19Shown},      {21, 21, TClearEffect::Mode19Shown},
    {32, 32, TClearEffect::Mode19Shown},      {36, 36, TClearEffect::Mode19Shown},
    {55, 58, TClearEffect::Mode19Shown},      {61, 61, TClearEffect::Mode19Shown},
    {71, 71, TClearEffect::Mode19Shown},      {94, 94, TClearEffect::Mode19Shown},
    {101, 101, TClearEffect::Mode19Shown},    {112, 116, TClearEffect::Mode19Shown},
    {138, 141, TClearEffect::Mode19Shown},    {174, 177, TClearEffect::Mode19Shown},
    {179, 192, TClearEffect::Mode19Shown},    {194, 194, TClearEffect::Mode19Shown},
    {198, 198, TClearEffect::Mode19Shown},    {9, 12, TClearEffect::Scope},
    {14, 14, TClearEffect::ScopeAndUnshown},  {16, 16, TClearEffect::ScopeAndUnshown},
    {18, 18, TClearEffect::ScopeAndUnshown},  {20, 20, TClearEffect::ScopeAndUnshown},
    {38, 38, TClearEffect::Scope},            {121, 121, TClearEffect::FirstTable},
    {134, 137, TClearEffect::Nothing},
};

// Codes whose orders leave the records as they were; any other code changes them.
struct TCodeSpan {
    int16_t first;
    int16_t last;
};
// Each span is inclusive, so a span between two param names covers every code whose value lies
// between them.
constexpr TCodeSpan kRecordKeepingCodes[] = {
    {0, 0},  // the held samples processed again (a held scope's new traces)
    {param::acqRunStop, param::acqRunStop},
    {param::horizPosition, param::horizPosition},
    {param::cursor1Time, param::cursor2Time},
    {param::zoomWidth, param::zoomWidth},
    {param::xySourceX, param::zoomState},
    {param::fftZoomWidth, param::traceFormat},
    {param::refCapture, param::refShownCh4},
    {param::manualCursorA, param::manualCursorB},
    {param::cursorState, param::vZoomFactor},
    {param::fftVZoomFactor, param::fftVZoomFactor},
    {param::fftVerticalScale, param::fftWindow},
    {param::xyZoomFactor, param::xyZoomFactor},
    {param::fftOffsetCh1, param::fftOffsetCh4},
    {param::saveRestart, param::saveRestart},
    {param::passFailSource, param::passFailBeep},
    {param::passFailRunStop, param::passFailOn},
};

// Linear scan with inclusive bounds that returns the first matching row, or nullptr when no row
// holds the code; it serves all three tables.
template <typename Row, size_t N>
const Row* findRow(const Row (&table)[N], int32_t code)
{
    for (const Row& row : table)
        if (code >= row.first && code <= row.last)
            return &row;
    return nullptr;
}

// Only LiveAndNoMemory bumps *scope. RunStateMath gives 0 while held or in the meter family;
// otherwise it clears each live channel whose math is undefined or reads some channel. For
// example, cf 0x5 with channel 3 undefined and channel 1 defined but reading nothing gives 0x4.
uint32_t firstTableClear(TClearRule rule, const TAcqRuleFields& f, int* scope)
{
    const uint32_t cf = f.channelFlags;
    switch (rule) {
    case TClearRule::RunStateMath: {
        if (f.acqRunStop != 0 || mode::inMeterFamily(f.instrumentMode))
            return 0;
        uint32_t clear = 0;
        for (int n = 0; n < 4; ++n) {
            const bool defined = (f.mathDefined >> n) & 1;
            if ((cf >> n) & 1 && (!defined || f.mathSources[n] != 0))
                clear |= 1u << n;
        }
        return clear;
    }
    case TClearRule::One: return 1;
    case TClearRule::Two: return 2;
    case TClearRule::Four: return 4;
    case TClearRule::Eight: return 8;
    case TClearRule::OneInMode19: return f.instrumentMode == mode::scopeDots ? 1 : 0;
    case TClearRule::LiveAndNoMemory:
        ++*scope;
        // Example: cf 0x30F gives 0xF | 0xC00 = 0xC0F.
        return 0xF | (~cf & kMemoryBits);
    case TClearRule::NoMemory: return ~cf & kMemoryBits;
    case TClearRule::Zero: return 0;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

} // namespace

// mathDefined bit n and mathSources[n] are set only for a non-null, defined function; every other
// entry keeps its zero default.
TAcqRuleFields acqRuleFields(const database& setup)
{
    TAcqRuleFields f;
    f.channelFlags = setup.channelFlags;
    f.instrumentMode = setup.instrumentMode;
    f.acqRunStop = setup.acqRunStop;
    f.passFailOn = setup.passFailOn;
    f.passFailRunStop = setup.passFailRunStop;
    f.passFailSource = setup.passFailSource;
    f.meterFunction = setup.meterFunction;
    const TSetupLinks& links = setupLinks();
    TFonction* const math[4] = {links.mathFunctionCh1, links.mathFunctionCh2, links.mathFunctionCh3,
                                links.mathFunctionCh4};
    for (int n = 0; n < 4; ++n) {
        if (math[n] != nullptr && math[n]->IsDefined()) {
            f.mathDefined |= static_cast<uint16_t>(1u << n);
            f.mathSources[n] = math[n]->VoiesSrc();
        }
    }
    f.powerSources = static_cast<uint16_t>(sourcesOf(links.powerFunctionA) | sourcesOf(links.powerFunctionB));
    return f;
}

// Compares code, channel mask and action bits only; the sender and any other field are not
// compared.
bool acqSameOrder(const TLongArray& current, const TLongArray& next)
{
    return current.code == next.code && current.channelMask == next.channelMask
        && current.actionBits == next.actionBits;
}

bool acqOrderKeepsRecords(int32_t code)
{
    return findRow(kRecordKeepingCodes, code) != nullptr;
}

// Code 3 stops only when the setup is held (acqRunStopNow 1). Codes 7, 24, 25, 39, 90 and 91
// re-apply nothing. Every other code stops and then reprograms the front end.
TAcqReapply acqReapply(int32_t code, int16_t acqRunStopNow)
{
    TAcqReapply r;
    switch (code) {
    case 3:
        r.stop = acqRunStopNow == 1;
        break;
    case 7: case 24: case 25: case 39: case 90: case 91:
        break;
    default:
        r.stop = true;
        r.programFE = true;
        break;
    }
    return r;
}

// Keeps the low six bits, finds the highest set bit, then emits it and every lower power of two
// whether set or not. Example: 0x0A gives 8, 4, 2, 1 and a count of 4; 0 gives a count of 0.
int acqActionWalk(uint32_t actions, uint32_t visited[6])
{
    actions &= 0x3F;
    uint32_t bit = 32;
    while (bit != 0 && !(actions & bit))
        bit >>= 1;
    int count = 0;
    for (; bit != 0; bit >>= 1)
        visited[count++] = bit;
    return count;
}

// An unset bit returns the default step. Bit 32 also sends one scope command and clears the live
// channels plus those without a memory trace. Bit 2 adds the mask-trace bit 0x1000 to restart when
// pass/fail is on. Bit 1 calibrates for code 127 and otherwise reprograms everything.
TAcqStep acqActionStep(uint32_t bit, bool bitSet, int32_t code, uint32_t mask, const TAcqRuleFields& f)
{
    TAcqStep s;
    if (!bitSet)
        return s;
    const uint32_t cf = f.channelFlags;
    switch (bit) {
    case 32:
        s.restartSet = true;
        s.restart = mask & cf;
        s.scopeCommands = 1;
        s.clear = (~cf & kMemoryBits) | 0xF;
        break;
    case 16:
        s.restartSet = true;
        s.restart = mask & cf;
        break;
    case 8:
        s.restartSet = true;
        s.restart = mask & cf;
        if (code == 73 || code == 99)
            s.redrawOnly = true;
        else if (code == 41 || code == 148)
            s.clear = 0xF0F;
        break;
    case 2:
        s.restartSet = true;
        s.restart = (f.passFailOn != 0 ? 0x1000u : 0u) | (mask & cf);
        s.clear = acqClearAction2(code, f, &s.scopeCommands);
        break;
    case 1:
        if (code == 127)
            s.calibration = true;
        else
            s.programAll = true;
        break;
    default:  // 4: nothing
        break;
    }
    return s;
}

// Mode19Shown in scopeDots mode replaces the word with the live bits copied into bits 8-11: cf &
// 0xF = 0x5 gives 0x505. The final & 0xF0F drops reference bits and bit 12. For example, code 14
// with cf 0x103 and no math gives 0x1EFC & 0xF0F = 0xE0C. Code 121 counts one scope command, from
// the first table.
uint32_t acqClearAction2(int32_t code, const TAcqRuleFields& f, int* scopeCommands)
{
    int scope = 0;
    const uint32_t cf = f.channelFlags;
    uint32_t clear = 0;
    if (const TClearRow* row = findRow(kFirstClearTable, code))
        clear = firstTableClear(row->rule, f, &scope);

    const TEffectRow* effect = findRow(kSecondClearTable, code);
    switch (effect != nullptr ? effect->effect : TClearEffect::Unshown) {
    case TClearEffect::Mode19Shown:
        if (f.instrumentMode == mode::scopeDots)
            clear = (cf & 0xF) * 257;
        ++scope;
        break;
    case TClearEffect::Scope:
        ++scope;
        break;
    case TClearEffect::ScopeAndUnshown:
        ++scope;
        clear |= ~cf & 0x1FFF;
        break;
    case TClearEffect::FirstTable:
    case TClearEffect::Nothing:
        break;
    case TClearEffect::Unshown:
        clear |= ~cf & kMemoryBits;
        break;
    }

    // A math channel is cleared only when one of its sources is.
    const uint32_t beforeReduction = clear;
    // Each test reads the word as it stood before the reduction, so dropping one math channel
    // cannot make another one's sources miss.
    for (int n = 0; n < 4; ++n)
        if ((f.mathDefined >> n) & 1 && (f.mathSources[n] & beforeReduction) == 0)
            clear &= ~(1u << n);
    if (scopeCommands != nullptr)
        *scopeCommands += scope;
    return clear & 0xF0F;
}

// Acts only in scope mode with both pass/fail flags set. The source bit always leaves restart, but
// it joins clear only while running (acqRunStop 0).
void acqPassFailAdjust(const TAcqRuleFields& f, uint32_t* restart, uint32_t* clear)
{
    if (f.instrumentMode != mode::scope || f.passFailOn == 0 || f.passFailRunStop == 0)
        return;
    // A source outside 0..12 would shift past the channel bits, so it is left untouched.
    if (f.passFailSource < 0 || f.passFailSource > 12)
        return;  // no such channel: nothing to spare
    const uint32_t b = 1u << f.passFailSource;
    *restart &= ~b;
    if (f.acqRunStop == 0)
        *clear |= b;
}

// Never in viewer mode; otherwise true as soon as any cleared bit is one of the power functions'
// source channels.
bool acqPowerTraceReset(const TAcqRuleFields& f, uint32_t clear)
{
    return f.instrumentMode != mode::viewer && (clear & f.powerSources) != 0;
}

// Example: clear 0x303 with channelFlags 0x200 empties channel 1 (bit 0) only, because the channel
// at bit 1 shows its memory trace. maskTrace needs bit 12 set and bit 4 clear.
TAcqClearing acqClearing(uint32_t clear, uint16_t channelFlags)
{
    TAcqClearing c;
    for (int n = 0; n < 4; ++n) {
        const bool asked = ((clear >> n) & 1) && ((clear >> (n + 8)) & 1);
        const bool showsMemory = (channelFlags >> (n + 8)) & 1;
        if (asked && !showsMemory)
            c.channels |= static_cast<uint16_t>(1u << n);
    }
    c.maskTrace = (clear & 0x1000) != 0 && (clear & 0x10) == 0;
    return c;
}

// Restart keeps only the shown channels and the mask-trace bit. When nothing is left, only an
// order from COMM_id gets the shown-channels reply. A waiting order defers the re-processing to
// itself. acqFlags is 254 only for a redraw-only order in the scope family, and otherwise 255.
TAcqFinishPlan acqFinishDecision(uint32_t restart, const TLongArray& order, bool boxEmpty, bool redrawOnly,
                                 const TAcqRuleFields& f)
{
    TAcqFinishPlan p;
    p.restart = restart & (static_cast<uint32_t>(f.channelFlags) | 0x1000u);
    if (p.restart == 0) {
        p.action = isSender(order.senderId, COMM_id) ? TAcqFinish::ReplyShown : TAcqFinish::Nothing;
        return p;
    }
    if (!boxEmpty) {
        p.action = TAcqFinish::Deferred;
        return p;
    }
    p.acqFlags = (redrawOnly && mode::inScopeFamily(f.instrumentMode)) ? 254 : 255;
    const uint16_t mode = f.instrumentMode;
    // Harmonic and meter modes reply unless the order is a code-0 re-processing; home mode always
    // replies.
    if (mode == mode::harmonic || mode::isMeterMode(mode)) {
        p.action = TAcqFinish::Reply;
        p.reply = order.code != 0;
    } else if (mode == mode::home) {
        p.action = TAcqFinish::Reply;
        p.reply = true;
    } else if (mode == mode::viewer) {
        p.action = TAcqFinish::ViewerCopy;
        p.reply = order.code != 0;
        p.powerCopy = (f.meterFunction & 8) != 0;
    } else {
        p.action = TAcqFinish::Scope;
    }
    return p;
}
