/*
 * Builds two compile-time tables indexed by parameter number. The first says how a write to each
 * parameter updates the screen, whether it is forwarded for measurement and for an acquisition
 * restart, and whether it goes on the bus. The second says which channel mask and restart action
 * that restart uses. Both are filled by put calls inside constexpr builders, where a parameter
 * placed twice aborts compilation, and a static_assert checks that every parameter with a restart
 * rule other than No also has a restart entry. parameterRule and restartEntry read the finished
 * tables, while droppedInMode separately decides which writes recorder mode discards.
 */
#include "core/command_tables.h"

#include "core/gest_db.h"
#include "core/instrumentmode.h"
#include "core/requests.h"

#include <array>
#include <initializer_list>

namespace {

using TRules = std::array<TParameterRule, kParameterCount>;
using TRestarts = std::array<TRestartEntry, kParameterCount>;

// One parameter or an inclusive range of them.
struct TSpan {
    // Implicit, so a bare parameter constant in a put list becomes a one-element span.
    constexpr TSpan(int one) : first(one), last(one) {}
    // Lets {from, to} in a put list cover every index from from through to, both ends included,
    // whatever parameters are numbered in between.
    constexpr TSpan(int from, int to) : first(from), last(to) {}
    int first;
    int last;
};

// Packs one table row. bus defaults to false and restartCode to -1, so only rows that pass a code
// explicitly (acqRunStop and busDiag) carry one.
constexpr TParameterRule rule(TScreenRule screen, TForwardRule measure, TForwardRule restart, bool bus = false,
                              int16_t code = -1)
{
    TParameterRule r;
    r.screen = screen;
    r.measure = measure;
    r.restart = restart;
    r.bus = bus;
    r.restartCode = code;
    return r;
}

// A row counts as unused when its screen, measure, restart and bus values all match the
// None/No/No/false state; restartCode is not compared. put treats such a row as free to fill.
constexpr bool isEmpty(const TParameterRule& r)
{
    return r.screen == TScreenRule::None && r.measure == TForwardRule::No && r.restart == TForwardRule::No && !r.bus;
}

// A parameter listed twice is a mistake in the table; it stops the build.
constexpr void put(TRules& table, std::initializer_list<TSpan> spans, TParameterRule r)
{
    // A throw is not allowed in a constant evaluation, so reaching it turns the constexpr build
    // into a compile error rather than a runtime exception.
    for (TSpan s : spans)
        for (int n = s.first; n <= s.last; ++n) {
            if (!isEmpty(table[n]))
                throw "parameter listed twice";
            table[n] = r;
        }
}

constexpr void put(TRestarts& table, std::initializer_list<TSpan> spans, TMaskRule maskRule, int16_t mask,
                   int16_t action)
{
    for (TSpan s : spans)
        for (int n = s.first; n <= s.last; ++n) {
            // Same duplicate check as the rules overload, but keyed on the mask rule alone.
            if (table[n].rule != TMaskRule::None)
                throw "parameter listed twice";
            // For Fixed rows mask is a CH_ bit mask, for Channel rows it is a channel number from
            // 1 to 4, and for AuxValue it is 0.
            table[n] = TRestartEntry{maskRule, mask, action};
        }
}

using S = TScreenRule;
using F = TForwardRule;

constexpr TRules buildRules()
{
    // Value-initialized, so each row starts zeroed; rows that no put names keep that state.
    TRules t{};
    put(t, {param::spareWord1, param::keyLock, {param::unitCh1, param::unitCh4},
            {param::probeCoeffCh1, param::probeCoeffCh4}, param::keyToggleFlag, param::displayBrightness,
            param::auxCoeffCh1, param::auxCoeffCh2, param::auxCoeffCh3, param::auxCoeffCh4, param::meterAutoRangeCh1,
            param::meterAutoRangeCh2, param::meterAutoRangeCh3, param::meterAutoRangeCh4,
            {param::traceColorCh1, param::traceColorCh4}, param::eventSource, param::eventType, param::eventLevel1,
            param::eventLevel2, param::eventDuration}, rule(S::Maj, F::No, F::No));
    put(t, {param::traceMode, param::offsetCh1, param::offsetCh2, param::offsetCh3, param::offsetCh4,
            param::horizPosition, param::minMax, param::zoomState, param::fftHorizPosition, param::fftZoomState,
            param::fftVerticalScale, param::fftWindow, {param::fftOffsetCh1, param::fftOffsetCh4}, param::repSig},
        rule(S::Maj, F::Yes, F::Yes));
    // Passes acqRunStop as restartCode for both parameters; the screen is left alone and only a
    // restart is forwarded.
    put(t, {param::acqRunStop, param::busDiag}, rule(S::None, F::No, F::Yes, false, param::acqRunStop));
    put(t, {param::sweepOffset, param::trigMode, param::channelFlags, param::traceOnCh1, param::couplingCh1,
            param::traceOnCh2, param::couplingCh2, param::traceOnCh3, param::couplingCh3, param::traceOnCh4,
            param::couplingCh4, param::trigHoldoff, param::zoomWidth, param::averageCount, param::mathFunctionCh1,
            param::mathFunctionCh2, param::mathFunctionCh3, param::mathFunctionCh4, param::fftZoomWidth,
            {param::refShownCh1, param::refShownCh4}, param::trigSource, param::memoryTraceCh1, param::memoryTraceCh2,
            param::memoryTraceCh3, param::memoryTraceCh4, param::bwLimitCh1, param::bwLimitCh2, param::bwLimitCh3,
            param::bwLimitCh4, param::meterFunction, param::meterCouplingCh1, param::meterRangeCh1,
            param::meterCouplingCh2, param::meterRangeCh2, param::meterCouplingCh3, param::meterRangeCh3,
            param::meterCouplingCh4, param::meterRangeCh4, param::ohmRange, param::capaRange, param::qualifSource,
            param::trigDelay, param::eventCount, param::pulseT1, param::pulseType, param::trigType,
            param::trigCouplingCh1, param::trigCouplingCh2, param::trigCouplingCh3, param::trigCouplingCh4,
            param::trigEdgeCh1, param::trigEdgeCh2, param::trigEdgeCh3, param::trigEdgeCh4, param::noiseRejectCh1,
            param::noiseRejectCh2, param::noiseRejectCh3, param::noiseRejectCh4, param::pulseT2, param::harmonicFreq,
            param::saveRestart, param::passFailSource, param::passFailXMask, param::passFailYMask,
            param::passFailDisplay, param::passFailBeep, param::passFailRunStop, param::passFailOn},
        rule(S::Maj, F::No, F::Yes));
    put(t, {param::measRefChannel}, rule(S::Maj, F::Yes, F::No));
    // Cursor positions have no screen rule here; measurement forwarding is unconditional while the
    // restart is forwarded only InScope.
    put(t, {param::cursor1Time, param::cursor2Time, param::manualCursorA, param::manualCursorB},
        rule(S::None, F::Yes, F::InScope));
    put(t, {param::autosetRequest}, rule(S::MajAfterAutoset, F::Yes, F::Yes));
    // These are the only rows with bus set, and they also take the Raz screen rule.
    put(t, {param::spareWord29, param::instrumentMode}, rule(S::Raz, F::Yes, F::Yes, true));
    put(t, {param::hardcopyRequest, param::harmOrder, param::keyHelpOn, param::spareWord201},
        rule(S::Maj, F::No, F::No));
    put(t, {param::trigStatus}, rule(S::MajInScope, F::No, F::No));
    // The sensitivity range forwards both measure and restart only WhenChanged, unlike the
    // unconditional Yes rows.
    put(t, {{param::sensitivityCh1, param::sensitivityCh4}}, rule(S::Maj, F::WhenChanged, F::WhenChanged));
    put(t, {param::xySourceX, param::xySourceY}, rule(S::Maj, F::WhenRemote, F::WhenRemote));
    put(t, {param::traceFormat}, rule(S::RazInMode19, F::Yes, F::Yes));
    put(t, {param::indicatorMask, param::splitLayout}, rule(S::Maj, F::Yes, F::No));
    put(t, {param::refCapture}, rule(S::Maj, F::Yes, F::Yes));
    put(t, {param::cursor1Level, param::cursor2Level, param::xyCursor1X, param::xyCursor2X, param::trigLevelAuto,
            param::cursor3Time}, rule(S::None, F::Yes, F::No));
    put(t, {param::cursorState}, rule(S::None, F::Yes, F::InScope));  // its screen update is part of the write
    put(t, {param::vZoomFactor, param::fftVZoomFactor, param::xyZoomFactor}, rule(S::Maj, F::No, F::Yes));
    put(t, {{param::trigLevelCh1, param::trigLevelCh4}}, rule(S::Maj, F::No, F::WhenChanged));
    put(t, {param::timeBaseIndex}, rule(S::Maj, F::WhenChanged, F::WhenChanged));
    // calRange is the only CalibrationStep restart; its restart entry below uses AuxValue.
    put(t, {param::calRange}, rule(S::None, F::No, F::CalibrationStep));
    put(t, {param::calibrationWrite, param::harmPower}, rule(S::None, F::No, F::Yes));
    put(t, {param::meterAuxMeas}, rule(S::Maj, F::Yes, F::Yes));
    return t;
}

constexpr TRestarts buildRestarts()
{
    // Rows left unnamed keep TMaskRule::None, and restartsCovered checks that only parameters
    // whose restart rule is No are among them.
    TRestarts t{};
    put(t, {param::traceMode, param::autosetRequest, param::spareWord29, param::instrumentMode,
            param::calibrationWrite, param::meterFunction}, TMaskRule::Fixed, CH_ALL, ACQ_RESTART_32);
    // busDiag restarts as acqRunStop does (its message carries acqRunStop's code).
    put(t, {param::acqRunStop, param::busDiag, param::sweepOffset, param::trigMode, param::channelFlags,
            param::horizPosition, param::cursor1Time, param::cursor2Time, param::trigHoldoff, param::zoomWidth,
            param::zoomState, param::fftZoomWidth, param::fftHorizPosition, param::fftZoomState, param::manualCursorA,
            param::manualCursorB, param::cursorState, param::vZoomFactor, param::fftVZoomFactor, param::xyZoomFactor,
            param::trigSource, param::timeBaseIndex, param::meterAuxMeas, param::qualifSource, param::trigDelay,
            param::eventCount, param::pulseT1, param::pulseType, param::trigType, param::pulseT2, param::harmPower,
            param::harmonicFreq, param::saveRestart, param::passFailDisplay, param::passFailBeep,
            param::passFailRunStop, param::passFailOn}, TMaskRule::Fixed, CH_ALL, ACQ_RESTART_CLEAR);
    put(t, {param::minMax, param::averageCount, param::xySourceX, param::xySourceY, param::traceFormat,
            param::fftVerticalScale, param::fftWindow, param::repSig}, TMaskRule::Fixed, CH_ALL, ACQ_RESTART_FULL);
    // The channel 1 group also holds ohmRange and capaRange, which have no counterparts in the
    // channel 2 to 4 groups.
    put(t, {param::traceOnCh1, param::trigLevelCh1, param::meterCouplingCh1, param::meterRangeCh1, param::ohmRange,
            param::capaRange, param::trigCouplingCh1, param::trigEdgeCh1, param::noiseRejectCh1},
        TMaskRule::Fixed, CH_LIVE_1, ACQ_RESTART_CLEAR);
    put(t, {param::traceOnCh2, param::trigLevelCh2, param::meterCouplingCh2, param::meterRangeCh2,
            param::trigCouplingCh2, param::trigEdgeCh2, param::noiseRejectCh2},
        TMaskRule::Fixed, CH_LIVE_2, ACQ_RESTART_CLEAR);
    put(t, {param::traceOnCh3, param::trigLevelCh3, param::meterCouplingCh3, param::meterRangeCh3,
            param::trigCouplingCh3, param::trigEdgeCh3, param::noiseRejectCh3},
        TMaskRule::Fixed, CH_LIVE_3, ACQ_RESTART_CLEAR);
    put(t, {param::traceOnCh4, param::trigLevelCh4, param::meterCouplingCh4, param::meterRangeCh4,
            param::trigCouplingCh4, param::trigEdgeCh4, param::noiseRejectCh4},
        TMaskRule::Fixed, CH_LIVE_4, ACQ_RESTART_CLEAR);
    // Offset, coupling, sensitivity, FFT offset and bandwidth limit of each channel.
    put(t, {param::offsetCh1, param::couplingCh1, param::sensitivityCh1, param::fftOffsetCh1, param::bwLimitCh1},
        TMaskRule::Channel, 1, ACQ_RESTART_CLEAR);
    // Under the Channel rule, the mask argument is the channel number 2 rather than a CH_ bit.
    put(t, {param::offsetCh2, param::couplingCh2, param::sensitivityCh2, param::fftOffsetCh2, param::bwLimitCh2},
        TMaskRule::Channel, 2, ACQ_RESTART_CLEAR);
    put(t, {param::offsetCh3, param::couplingCh3, param::sensitivityCh3, param::fftOffsetCh3, param::bwLimitCh3},
        TMaskRule::Channel, 3, ACQ_RESTART_CLEAR);
    put(t, {param::offsetCh4, param::couplingCh4, param::sensitivityCh4, param::fftOffsetCh4, param::bwLimitCh4},
        TMaskRule::Channel, 4, ACQ_RESTART_CLEAR);
    // A math function change restarts FULL, but only for its own live channel, unlike the
    // all-channel FULL group above.
    put(t, {param::mathFunctionCh1}, TMaskRule::Fixed, CH_LIVE_1, ACQ_RESTART_FULL);
    put(t, {param::mathFunctionCh2}, TMaskRule::Fixed, CH_LIVE_2, ACQ_RESTART_FULL);
    put(t, {param::mathFunctionCh3}, TMaskRule::Fixed, CH_LIVE_3, ACQ_RESTART_FULL);
    put(t, {param::mathFunctionCh4}, TMaskRule::Fixed, CH_LIVE_4, ACQ_RESTART_FULL);
    // One capture touches all four reference traces, so the four bits are ORed into a single mask.
    put(t, {param::refCapture}, TMaskRule::Fixed, CH_REF_1 | CH_REF_2 | CH_REF_3 | CH_REF_4, ACQ_RESTART_CLEAR);
    put(t, {param::refShownCh1}, TMaskRule::Fixed, CH_REF_1, ACQ_RESTART_CLEAR);
    put(t, {param::refShownCh2}, TMaskRule::Fixed, CH_REF_2, ACQ_RESTART_CLEAR);
    put(t, {param::refShownCh3}, TMaskRule::Fixed, CH_REF_3, ACQ_RESTART_CLEAR);
    put(t, {param::refShownCh4}, TMaskRule::Fixed, CH_REF_4, ACQ_RESTART_CLEAR);
    put(t, {param::memoryTraceCh1}, TMaskRule::Fixed, CH_MEM_1, ACQ_RESTART_CLEAR);
    put(t, {param::memoryTraceCh2}, TMaskRule::Fixed, CH_MEM_2, ACQ_RESTART_CLEAR);
    put(t, {param::memoryTraceCh3}, TMaskRule::Fixed, CH_MEM_3, ACQ_RESTART_CLEAR);
    put(t, {param::memoryTraceCh4}, TMaskRule::Fixed, CH_MEM_4, ACQ_RESTART_CLEAR);
    put(t, {param::passFailSource, param::passFailXMask, param::passFailYMask},
        TMaskRule::Fixed, CH_MASK_TRACE, ACQ_RESTART_CLEAR);
    // The only row using AuxValue and ACQ_RESTART_FRONT_END.
    put(t, {param::calRange}, TMaskRule::AuxValue, 0, ACQ_RESTART_FRONT_END);
    return t;
}

// Both tables are evaluated at compile time, so a duplicate in either builder stops compilation at
// these lines.
constexpr TRules kRules = buildRules();
constexpr TRestarts kRestarts = buildRestarts();

// Every parameter that may restart has a restart entry.
constexpr bool restartsCovered()
{
    // Walks every row. For example, calRange passes because its CalibrationStep restart has the
    // AuxValue entry.
    for (int n = 0; n < kParameterCount; ++n)
        if (kRules[n].restart != TForwardRule::No && kRestarts[n].rule == TMaskRule::None)
            return false;
    return true;
}
static_assert(restartsCovered(), "a restarting parameter without a restart entry");

} // namespace

const TParameterRule& parameterRule(int parameter)
{
    // No bounds check: parameter must lie in 0 to kParameterCount-1, since std::array::operator[]
    // does not check it.
    return kRules[parameter];
}

const TRestartEntry& restartEntry(int parameter)
{
    // Same range precondition as parameterRule. For a parameter without a restart entry, the row
    // returned has rule None.
    return kRestarts[parameter];
}

bool droppedInMode(int parameter, int32_t value, uint16_t instrumentMode)
{
    // Meter settings are taken as the contiguous parameter numbers from meterAuxMeas through
    // capaRange, both included.
    constexpr int kFirstMeterSetting = param::meterAuxMeas;
    constexpr int kLastMeterSetting = param::capaRange;
    // Outside recorder mode, no write is dropped.
    if (instrumentMode != mode::recorder)
        return false;
    // Only the low 16 bits count: value 1 is dropped, while 0x10000 truncates to 0 and goes
    // through.
    if (parameter == param::acqRunStop)
        return static_cast<int16_t>(value) != 0;
    // Any other parameter outside that span passes in recorder mode.
    return parameter >= kFirstMeterSetting && parameter <= kLastMeterSetting;
}
