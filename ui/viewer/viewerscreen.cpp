/*
 * Keeps the viewer's mask of shown traces and builds the viewer's own trace screens and overlays
 * for the panes the base recorder screen lays out. The mask starts from the power function and the
 * stored-trace bits of the channel flags. When any of five layout parameters changes,
 * screenMajSlot rebuilds the mask and passes it to setLayout, which clips it, rebuilds the screen
 * and posts an acquisition-done request.
 */
#include "ui/viewer/viewerscreen.h"

#include "core/gest_db.h"
#include "core/requests.h"
#include "ui/traces/viewerindicscreen.h"
#include "ui/viewer/viewertracescreen.h"

namespace {

// The mask holds the recording's stored traces (channel-mask bits 0x100-0x800) and the power trace.
constexpr unsigned short kStoredTraces = 0x0F00;
constexpr unsigned short kShownBits = kStoredTraces | LoggerScreen::kPowerTrace;

} // namespace

ViewerScreen::ViewerScreen(QQuickItem* parent) : LoggerScreen(parent)
{
    mask_ = static_cast<unsigned short>((powerFunction() ? kPowerTrace : 0) | (data.channelFlags & kStoredTraces));
}

void ViewerScreen::setLayout(unsigned short mask, TLoggerLayout layout)
{
    // Only stored-trace and power bits survive, so the other channel-flag bits that screenMajSlot
    // passes in are dropped.
    mask_ = mask & kShownBits;
    layout_ = layout;
    setLayout();
    pipe_dial request{REQ_ACQ_DONE, 0, 0, 0, 0.0f, senderValue(MENU_id)};
    o_g_consMessageBox.send(&request);
}

bool ViewerScreen::paneShown(unsigned short trace) const
{
    // A channel's pane needs the channel's stored trace; the power pane, the power trace.
    const unsigned short stored = static_cast<unsigned short>(((trace & 0xF) << 8) | (trace & kPowerTrace));
    // Example: trace 0x3 maps to stored bit 0x300, so its pane shows only when mask_ holds 0x300.
    return (mask_ & stored) != 0;
}

TraceScreen* ViewerScreen::newTraceScreen(unsigned short traces, int x, int y, int w, int h)
{
    return new ViewerTraceScreen(this, traces, x, y, w, h);
}

IndicScreen* ViewerScreen::newOverlay(unsigned short traces, int x, int y, int w, int h)
{
    return new ViewerIndicScreen(this, traces, x, y, w, h);
}

void ViewerScreen::screenMajSlot(int code)
{
    switch (code) {
    case 0:
        update();
        break;
    case param::channelFlags:
    case param::spareWord29:
    case param::traceFormat:
    case param::splitLayout:
    case param::meterFunction:
        setLayout(static_cast<unsigned short>(data.channelFlags | (powerFunction() ? kPowerTrace : 0)), setupLayout());
        break;
    default:
        break;
    }
}
