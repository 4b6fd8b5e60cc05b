/*
 * Overlays the recorder's panes with two logger vertical cursors in slots 0 and 1, white edge
 * marks painted while the first cursor shows, and fixed channel zero marks that follow the trace
 * switches and the instrument's channels. screenMajSlot routes setup notices to these helpers.
 */
#include "ui/traces/loggerindicscreen.h"

#include "core/gest_db.h"
#include "ui/traces/cursor.h"
#include "ui/traces/indicator.h"
#include "ui/traces/loggercursorvertical.h"

#include <QPainter>
#include <QPolygon>

LoggerIndicScreen::LoggerIndicScreen(QQuickItem* parent, unsigned short channelMask, int x, int y, int width,
                                     int height)
    : ViewerIndicScreen(parent, channelMask, x, y, width, height)
{
    setCursor(0, new LoggerCursorVertical(0x8001, 100));
    setCursor(1, new LoggerCursorVertical(0x8002, 900));
}

void LoggerIndicScreen::paint(QPainter* painter)
{
    ViewerIndicScreen::paint(painter);
    // The marks are drawn only after the base paint, and only while cursor 0 exists and is
    // visible.
    if (!cursors_[0] || !cursors_[0]->isVisible())
        return;
    // The cursors address the newest points only: marks at the right edge say so.
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::white);
    // Two triangles point right, one near the top edge and one near the bottom, both ending at x =
    // 990.
    painter->drawPolygon(QPolygon({QPoint(970, 30), QPoint(970, 80), QPoint(990, 55)}));
    painter->drawPolygon(QPolygon({QPoint(970, 970), QPoint(970, 920), QPoint(990, 945)}));
    painter->restore();
}

void LoggerIndicScreen::screenManualMeasurementSlot()
{
    // Slots 0 and 1 take words 0 and 1 from the first column, and slots 3 and 4 take words 2 and 3
    // from the second. Slot 2 takes none.
    static const int kWords[5][2] = {{0, -1}, {1, -1}, {-1, -1}, {-1, 2}, {-1, 3}};
    placeFromCursorTable(kWords);
}

void LoggerIndicScreen::setVisibleIndics()
{
    static const int kTraceOn[4] = {param::traceOnCh1, param::traceOnCh2, param::traceOnCh3, param::traceOnCh4};
    for (int n = 0; n < 4; ++n) {
        if (!indicators_[n])
            continue;
        // This is reset on every call, so these marks cannot be dragged.
        indicators_[n]->setMovable(false);
        // A mark is shown only when its trace is switched on and bit n of the instrument's channel
        // mask is set.
        indicators_[n]->setVisible(setupValue(kTraceOn[n]) != 0 && (data.hwChannelMask & (1u << n)) != 0);
    }
    update();
}

void LoggerIndicScreen::screenMajSlot(int parameter)
{
    switch (parameter) {
    case param::traceOnCh1: case param::traceOnCh2: case param::traceOnCh3: case param::traceOnCh4:
        setVisibleIndics();
        break;
    case param::measRefChannel:
        placementStep();
        break;
    case param::spareWord29:  // the layout
    case param::splitLayout:
        displayKalvexSlot();
        placementStep();
        setVisibleIndics();
        break;
    case param::cursorState:
        cursorsAnew();
        screenManualMeasurementSlot();
        break;
    case 0:
        screenManualMeasurementSlot();
        break;
    default:
        // Other notices return with no repaint.
        return;
    }
    update();
}
