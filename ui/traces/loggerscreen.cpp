/*
 * Builds the recorder's panes as child items. panesOf turns the layout into the trace bit of each
 * pane. setLayout() stacks a grid per pane, a trace screen for each shown pane and an overlay per
 * pane. screenMajSlot rebuilds from the setup on the notices that change the channels, the layout
 * or the function, and the virtual hooks decide what each pane receives.
 */
#include "ui/traces/loggerscreen.h"

#include "core/gest_db.h"
#include "ui/traces/loggergridscreen.h"
#include "ui/traces/loggerindicscreen.h"
#include "ui/traces/tracescreen.h"

namespace {

// The children leave a strip on the right for the indicators' flags.
constexpr int kRightMargin = 5;
// Bits 0-3 set means the instrument has all four channels.
constexpr unsigned short kFourChannels = 15;

// The trace of each pane, top to bottom, for the layouts with panes.
constexpr unsigned short kCh1Ch4[] = {1, 8};
constexpr unsigned short kCh1Ch4Power[] = {1, 8, LoggerScreen::kPowerTrace};
constexpr unsigned short kCh1To4[] = {1, 2, 4, 8};
constexpr unsigned short kCh1To4Power[] = {1, 2, 4, 8, LoggerScreen::kPowerTrace};

struct TPanes {
    const unsigned short* traces;
    int count;
};

TPanes panesOf(TLoggerLayout layout)
{
    switch (layout) {
    case LoggerLayoutCh1Ch4: return {kCh1Ch4, 2};
    case LoggerLayoutCh1Ch4Power: return {kCh1Ch4Power, 3};
    case LoggerLayoutCh1To4: return {kCh1To4, 4};
    case LoggerLayoutCh1To4Power: return {kCh1To4Power, 5};
    // The one-pane layout and any unknown value give no panes.
    default: return {nullptr, 0};
    }
}

} // namespace

LoggerScreen::LoggerScreen(QQuickItem* parent) : ScopeScreen(parent)
{
    // The starting mask is the four trace switches plus the power bit in a power function.
    mask_ = static_cast<unsigned short>((data.channelFlags & 0xF) + (powerFunction() ? kPowerTrace : 0));
}

LoggerScreen::~LoggerScreen() = default;

bool LoggerScreen::powerFunction()
{
    // Bit 3 of the meter function marks the power functions.
    return (data.meterFunction & 8) != 0;
}

void LoggerScreen::setLayout(unsigned short mask, TLoggerLayout layout)
{
    layout_ = layout;
    mask_ = mask & kTraceBits;
    setLayout();
}

TLoggerLayout LoggerScreen::setupLayout()
{
    if (data.splitLayout == 0)
        return LoggerLayoutOnePane;
    const bool power = powerFunction();
    // Any channel mask other than all four gets the channel 1 and 4 panes.
    if (data.hwChannelMask == kFourChannels)
        return power ? LoggerLayoutCh1To4Power : LoggerLayoutCh1To4;
    return power ? LoggerLayoutCh1Ch4Power : LoggerLayoutCh1Ch4;
}

TraceScreen* LoggerScreen::newTraceScreen(unsigned short traces, int x, int y, int w, int h)
{
    return new TraceScreen(this, traces, x, y, w, h);
}

IndicScreen* LoggerScreen::newOverlay(unsigned short traces, int x, int y, int w, int h)
{
    return new LoggerIndicScreen(this, traces, x, y, w, h);
}

void LoggerScreen::setLayout()
{
    clearChildren();
    const int width = static_cast<int>(this->width());
    const int height = static_cast<int>(this->height());
    // With no size yet, the children stay cleared until the next rebuild.
    if (width <= 0 || height <= 0)
        return;
    const int W = width - kRightMargin;
    const int H = height;

    // Grids first, then traces, then overlays: creation order is the stacking order.
    const TPanes panes = panesOf(layout_);
    if (panes.count == 0) {
        grids_[0] = new LoggerGridScreen(this, 0, 0, W, H, QString());
        traceScreens_[0] = newTraceScreen(onePaneTraces(), 0, 0, W, H);
        // The single overlay covers every trace bit.
        overlays_[0] = newOverlay(kTraceBits, 0, 0, W, H);
    } else {
        // Pane k starts at k * H / count; with H = 1000 and three panes, the tops are 0, 333 and
        // 666, each 333 high.
        const int paneHeight = H / panes.count;
        for (int k = 0; k < panes.count; ++k)
            grids_[k] = new LoggerGridScreen(this, 0, k * H / panes.count, W, paneHeight, QString());
        int n = 0;
        // Trace screens are packed from index 0, so their indexes match the panes only while every
        // pane is shown.
        for (int k = 0; k < panes.count; ++k)
            if (paneShown(panes.traces[k]))
                traceScreens_[n++] = newTraceScreen(panes.traces[k], 0, k * H / panes.count, W, paneHeight);
        for (int k = 0; k < panes.count; ++k)
            overlays_[k] = newOverlay(panes.traces[k], 0, k * H / panes.count, W, paneHeight);
    }

    for (IndicScreen* o : overlays_)
        if (o)
            o->screenMajSlot(param::spareWord29);
    for (TraceScreen* t : traceScreens_) {
        if (t) {
            t->setCompressed(false);
            t->setVerticalZoom();
        }
    }
}

void LoggerScreen::screenMajSlot(int code)
{
    switch (code) {
    case 0:
        update();
        break;
    case param::traceOnCh1:
    case param::traceOnCh2:
    case param::traceOnCh3:
    case param::traceOnCh4:
    case param::spareWord29:
    case param::traceFormat:
    case param::splitLayout:
    case param::meterFunction:
        // setLayout masks the flags to the trace bits, so channel flags above bit 3 do not reach
        // the mask.
        setLayout(static_cast<unsigned short>(data.channelFlags | (powerFunction() ? kPowerTrace : 0)), setupLayout());
        break;
    default:
        break;
    }
}
