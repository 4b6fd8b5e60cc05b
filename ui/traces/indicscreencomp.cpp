/*
 * Drives the compressed time overlay. A press holds back screen refreshes and records the overlay
 * x. Each move shifts the zoom rectangle sideways by the x change since the last accepted event,
 * then posts or sends it. A release or lost grab posts the final window and gives the hold back.
 * Setup notices either rebuild the zoom area, cursors and window, or only re-place the window.
 * When following a recording, the window and time cursors are mapped onto the recording's span
 * instead of 0..100000.
 */
#include "ui/traces/indicscreencomp.h"

#include "core/files.h"
#include "core/gest_db.h"
#include "ui/traces/cursor.h"
#include "ui/frame/homeview.h"
#include "ui/traces/indicator.h"
#include "ui/traces/zoomareatcomp.h"
#include "ui/traces/zoomguard.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

IndicScreenComp::IndicScreenComp(QQuickItem* parent, unsigned short channelMask, int x, int y, int width,
                                 int height)
    : IndicScreen(parent, channelMask, x, y, width, height)
{
    // Without a root window at construction, no manual-measurement notice connects here; the slot
    // still runs when screenMajSlot calls it directly.
    if (home_)
        homeConnections_.push_back(connect(home_.data(), &HomeView::screenManualMeasurementSignal, this,
                &IndicScreenComp::screenManualMeasurementSlot));
}

IndicScreenComp::~IndicScreenComp()
{
}

// The pixel is rounded first, then scaled to thousandths of the item width and truncated toward
// zero. For example, width 400 and px 100.6 give 101*1000/400 = 252.5, which becomes 252. A zero
// or negative width gives 0, and the clamp keeps huge inputs within int range.
int IndicScreenComp::pressX(qreal px) const
{
    const int w = static_cast<int>(width());
    if (w <= 0)
        return 0;
    const double scaled = static_cast<double>(std::llround(px)) * 1000.0 / w;
    return static_cast<int>(std::clamp(std::trunc(scaled), -1.0e9, 1.0e9));
}

void IndicScreenComp::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // The hold is taken first so that the matching endPress in release or ungrab has something to
    // give back.
    beginPress();
    lastX_ = pressX(event->localPos().x());
    // Only a ZoomAreaTComp is told to forget; any other zoom area, or none, is left as it is.
    if (auto* area = dynamic_cast<ZoomAreaTComp*>(zoomArea_))
        area->forgetPosted();
}

void IndicScreenComp::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    // A dropped move leaves lastX_ unchanged, so the next accepted move measures from the last
    // accepted one.
    if (!pressPending_ || event->localPos().x() < 0.0 || event->localPos().y() < 0.0 || !zoomArea_)
        return;
    const int x = pressX(event->localPos().x());
    // With the whole record shown there is no window to move.
    if (!zoomArea_->rect().isEmpty()) {
        // The shift is the change since the previous event, not since the press. For example,
        // lastX_ 252 and x 260 move the rectangle 8 units right; its vertical span stays as set.
        zoomArea_->rect().translate(x - lastX_, 0);
        if (auto* area = dynamic_cast<ZoomAreaTComp*>(zoomArea_))
            area->postMove();
        else
            zoomArea_->sendRequest();
        update();
    }
    // This is updated even when nothing moved, so the next delta starts from this event.
    lastX_ = x;
}

void IndicScreenComp::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Without a pending press nothing is posted or given back, so endPress runs once per press.
    if (!pressPending_)
        return;
    // A move whose post the full box refused is made good here.
    postWindowMove();
    endPress();
}

void IndicScreenComp::mouseUngrabEvent()
{
    // This ends the press exactly as a release does, so a lost grab neither keeps refreshes held
    // nor drops the last move.
    if (!pressPending_)
        return;
    // The window stays where the finger left it.
    postWindowMove();
    endPress();
}

void IndicScreenComp::postWindowMove()
{
    // Nothing is posted for an empty rectangle or for a zoom area that is not a ZoomAreaTComp.
    if (auto* area = dynamic_cast<ZoomAreaTComp*>(zoomArea_))
        if (!area->rect().isEmpty())
            area->postMove();
}

void IndicScreenComp::screenManualMeasurementSlot()
{
    // Over the whole record: the cursors do not follow the time zoom.
    for (int slot = 0; slot < 3; ++slot)
        if (cursors_[slot])
            cursors_[slot]->setFollowsTimeZoom(false);
    // Without a recording, slots 0..2 take the first value from table words 0, 1 and 4, and slots
    // 3 and 4 get 0 for both values.
    static const int kWords[5][2] = {{0, -1}, {1, -1}, {4, -1}, {-1, -1}, {-1, -1}};
    if (!followsRecording_) {
        placeFromCursorTable(kWords);
        return;
    }
    // Over the recording's span: a time becomes the record position its pixel has on a strip of
    // the whole record.
    const TViewerSpan span = ViewerSpan();
    const int32_t* table = setupLinks().cursorTablePtr;
    if (table)
        for (int slot = 0; slot < 3; ++slot)
            if (cursors_[slot]) {
                // Each table time is made relative to the span start and scaled to 0..100000 of
                // the span. For example, start 2000, samples 8000 and time 6000 give
                // 4000*100000/8000 = 50000. A sample count of 0 counts as 1, and slots 3 and 4 are
                // not placed on this path.
                const double t = static_cast<double>(table[kWords[slot][0]]) - span.start;
                const double whole = std::clamp(t * 100000.0 / std::max<uint32_t>(span.samples, 1), -1.0e9, 1.0e9);
                QPoint v(static_cast<int>(whole), 0);
                cursors_[slot]->setPositionFromSetup(v);
            }
    update();
}

void IndicScreenComp::setVisibleIndics()
{
    if (indicators_[9])
        indicators_[9]->setVisible(true);
    update();
}

void IndicScreenComp::showWindow()
{
    // Without a recording the span is 0..100000, which counts as whole and takes the second
    // branch.
    const TViewerSpan span = followsRecording_ ? ViewerSpan() : TViewerSpan{0, 100000};
    const bool whole = span.start == 0 && span.samples == 100000;
    if (auto* area = dynamic_cast<ZoomAreaTComp*>(zoomArea_))
        area->setSpan(span.start, span.samples);
    if (zoomArea_ && !whole) {
        // The window over the recording's span, cut to the strip.
        const double width = usableZoomWidth(data.zoomWidth);
        const double perPixel = std::max<uint32_t>(span.samples, 1) / 1000.0;
        const double left = (static_cast<double>(data.horizPosition) - span.start) / perPixel;
        const double right = left + width * 2500.0 / perPixel - 1.0;
        const int l = static_cast<int>(std::clamp(std::floor(left), 0.0, 999.0));
        const int r = static_cast<int>(std::clamp(std::floor(right), static_cast<double>(l), 999.0));
        // A width of 40 or more, or a window covering the whole strip, resets the zoom area.
        if (width < 40.0 && !(l == 0 && r == 999))
            zoomArea_->setRect(QRect(QPoint(l, 0), QPoint(r, 999)));
        else
            zoomArea_->reset();
    } else if (zoomArea_) {
        const float width = usableZoomWidth(data.zoomWidth);
        if (width < 40.0f) {
            // For example, horizPosition 25000 and width 10 give left 250 and right 250+250-1 =
            // 499.
            const int left = data.horizPosition / 100;
            const int right = left + truncToInt32(width * 1000.0f / 40.0f) - 1;
            zoomArea_->setRect(QRect(QPoint(left, 0), QPoint(right, 999)));
        } else {
            zoomArea_->reset();
        }
    }
    if (indicators_[9])
        indicators_[9]->setPositionFromSetup(data.sweepOffset, 0);
    for (Cursor* cursor : cursors_)
        if (cursor)
            cursor->setZoom(data.vZoomFactor, data.vZoomPosition);
}

void IndicScreenComp::screenMajSlot(int parameter)
{
    // Layout notices build a fresh ZoomAreaTComp before the cursors and window are placed on it. 0
    // only repaints, and unlisted notices return with no repaint.
    switch (parameter) {
    case param::autosetRequest:
    case param::spareWord29:  // the layout
    case param::traceFormat:
    case param::splitLayout:
        layoutAnew(new ZoomAreaTComp);
        cursorsAnew();
        screenManualMeasurementSlot();
        showWindow();
        break;
    case param::sweepOffset:
    case param::horizPosition:
    case param::zoomWidth:
    case param::zoomState:
    case param::timeBaseIndex:
        showWindow();
        break;
    case param::cursorState:
    case param::trigSource:
    case param::qualifSource:
        cursorsAnew();
        screenManualMeasurementSlot();
        break;
    case 0:
        break;
    default:
        return;
    }
    update();
}
