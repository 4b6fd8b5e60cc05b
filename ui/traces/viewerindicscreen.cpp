/*
 * Gives the IndicScreen base the cursors and per-channel indicators of this display and re-places
 * them whenever a setup parameter changes. The constructor installs three cursors and one
 * indicator per channel in channelMask_, and links HomeView's manual-measurement signal to the
 * slot that places the cursors from the cursor table. screenMajSlot maps each changed parameter to
 * the steps it needs (new layout, placement, trigger position, vertical zoom, cursor rebuild) and
 * then repaints. A parameter it does not know returns without a repaint.
 */
#include "ui/traces/viewerindicscreen.h"

#include "core/gest_db.h"
#include "ui/traces/cursorhorizontal.h"
#include "ui/traces/cursorvertical.h"
#include "ui/frame/homeview.h"
#include "ui/traces/indicator0v.h"
#include "ui/traces/zoomareat.h"

ViewerIndicScreen::ViewerIndicScreen(QQuickItem* parent, unsigned short channelMask, int x, int y, int width,
                                     int height)
    : IndicScreen(parent, channelMask, x, y, width, height)
{
    // Only slots 0, 3 and 4 receive a cursor here; cursorsInit skips any slot left empty.
    setCursor(0, new CursorVertical(0x8001, 100));
    setCursor(3, new CursorHorizontal(0x4008, 100));
    setCursor(4, new CursorHorizontal(0x4010, 900));
    // Bits 0-3 of channelMask_ each give an indicator in the slot of the same number, so a mask of
    // 0x5 fills slots 0 and 2.
    for (unsigned short n = 0; n < 4; ++n)
        if (channelMask_ & (1u << n))
            setIndicator(n, new Indicator0V(n));
    // home_ may be null; the destructor makes the same test, so it disconnects only what was
    // connected.
    if (home_)
        connect(home_.data(), &HomeView::screenManualMeasurementSignal, this,
                &ViewerIndicScreen::screenManualMeasurementSlot);
}

ViewerIndicScreen::~ViewerIndicScreen()
{
    if (home_)
        disconnect(home_.data(), &HomeView::screenManualMeasurementSignal, this,
                   &ViewerIndicScreen::screenManualMeasurementSlot);
}

void ViewerIndicScreen::cursorsInit(unsigned short state, unsigned short channelBits)
{
    // Bit 0 shows the manual cursors. The automatic ones need bits 0 and 1 and a shared channel
    // bit: state 3 with channelBits 0x2 and a mask of 0x3 shows both kinds, while state 2 shows
    // neither. Slots 0-4 follow manual and every higher slot follows automatic.
    const bool manual = (state & 1) != 0;
    // Only the time display holds the automatic cursors; they show with the manual ones when
    // the automatic cursors are on and the reference channel is one of this display's.
    const bool automatic = (state & 3) == 3 && (channelBits & channelMask_) != 0;
    for (int slot = 0; slot < kCursorSlots; ++slot)
        if (cursors_[slot])
            cursors_[slot]->setVisible(slot <= 4 ? manual : automatic);
}

void ViewerIndicScreen::screenManualMeasurementSlot()
{
    // Cursor-table words: 0 time1, 1 time2, 2 level1, 3 level2, 4 time3.
    static const int kWords[5][2] = {{0, -1}, {1, -1}, {4, -1}, {-1, 2}, {-1, 3}};
    // Runs on every change that can move a cursor: measurement signals, zoom, cursor state and
    // horizontal position.
    placeFromCursorTable(kWords);
}

void ViewerIndicScreen::placementStep()
{
    // The placement is prepared before the cursors are placed again from the table.
    preparePlacement();
    screenManualMeasurementSlot();
}

void ViewerIndicScreen::placeTriggerPosition()
{
    // Nothing is done while slot 8 holds no indicator.
    if (indicators_[8])
        indicators_[8]->setPositionFromSetup(data.sweepOffset, 0);
}

void ViewerIndicScreen::setVisibleIndics()
{
    static const int kMemory[4] = {param::memoryTraceCh1, param::memoryTraceCh2, param::memoryTraceCh3,
                                   param::memoryTraceCh4};
    for (int n = 0; n < 4; ++n) {
        if (!indicators_[n])
            continue;
        // Channel indicators cannot be dragged here and show only while the channel's memory-trace
        // setup value is non-zero.
        indicators_[n]->setMovable(false);
        indicators_[n]->setVisible(setupValue(kMemory[n]) != 0);
    }
    update();
}

void ViewerIndicScreen::screenMajSlot(int parameter)
{
    switch (parameter) {
    case param::spareWord29:  // the layout
    case param::splitLayout:
        // The layout is rebuilt first, and cursors, trigger position and zoom are then set again
        // on the new areas.
        layoutAnew(new ZoomAreaT);
        placementStep();
        placeTriggerPosition();
        zoomAll(data.vZoomFactor, data.vZoomPosition);
        break;
    case param::measRefChannel:
        placementStep();
        break;
    case param::zoomWidth:
        placeTriggerPosition();
        screenManualMeasurementSlot();
        break;
    case param::timeBaseIndex:
        placeTriggerPosition();
        break;
    case param::zoomState:
    case param::vZoomFactor:
        zoomAll(data.vZoomFactor, data.vZoomPosition);
        screenManualMeasurementSlot();
        break;
    case param::vZoomPosition:
        zoomAll(data.vZoomFactor, data.vZoomPosition);
        break;
    case param::cursorState:
        cursorsAnew();
        screenManualMeasurementSlot();
        break;
    case 0:
    case param::horizPosition:
        screenManualMeasurementSlot();
        break;
    // Returns before update(), so other parameters cause no repaint.
    default:
        return;
    }
    update();
}
