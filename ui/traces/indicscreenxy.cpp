/*
 * Overlays an XY trace pane with its cursors and zero-line marks. The constructor fills cursor
 * slots 0 and 1 with vertical X cursors, slots 3 and 4 with horizontal cursors, and indicator
 * slots 0-3 and 4-7 with a Y mark and an X mark per channel. screenMajSlot sends each setup notice
 * to the helpers that recolour, show, place or zoom these items. X-side items follow
 * data.xySourceX and the XY zoom, and Y-side items follow data.xySourceY and the vertical zoom. A
 * layout notice rebuilds the zoom area and then reapplies every helper.
 */
#include "ui/traces/indicscreenxy.h"

#include "core/gest_db.h"
#include "ui/traces/cursorhorizontal.h"
#include "ui/traces/cursorverticalx.h"
#include "ui/frame/homeview.h"
#include "ui/traces/indicator0v.h"
#include "ui/traces/indicator0v_x.h"
#include "ui/traces/zoomareaxy.h"

IndicScreenXy::IndicScreenXy(QQuickItem* parent, unsigned short channelMask, int x, int y, int width, int height)
    : IndicScreen(parent, channelMask, x, y, width, height)
{
    // Slot 2 stays empty; both pairs start at positions 100 and 900.
    setCursor(0, new CursorVerticalX(0x8001, 100));
    setCursor(1, new CursorVerticalX(0x8002, 900));
    setCursor(3, new CursorHorizontal(0x4008, 100));
    setCursor(4, new CursorHorizontal(0x4010, 900));
    // Indicator n is channel n's mark on the Y axis, and indicator 4 + n is the same channel's
    // mark on the X axis.
    for (unsigned short n = 0; n < 4; ++n) {
        setIndicator(n, new Indicator0V(n));
        setIndicator(4 + n, new Indicator0V_X(n));
    }
    if (home_)
        homeConnections_.push_back(connect(home_.data(), &HomeView::screenManualMeasurementSignal, this,
                &IndicScreenXy::screenManualMeasurementSlot));
}

IndicScreenXy::~IndicScreenXy()
{
}

unsigned short IndicScreenXy::sourceChannelBit(int source)
{
    // The source bytes reach 0..255 from a recall or a remote request.
    return (source >= 0 && source <= 3) ? static_cast<unsigned short>(1u << source) : 0;
}

void IndicScreenXy::cursorsInit(unsigned short state, unsigned short channelBits)
{
    // Cursors show only while bit 0 of the state is set and the notice concerns one of this pane's
    // channels. Slots above 4 stay hidden in every case.
    const bool manual = (channelBits & channelMask_) != 0 && (state & 1) != 0;
    for (int slot = 0; slot < kCursorSlots; ++slot)
        if (cursors_[slot])
            cursors_[slot]->setVisible(slot <= 4 && manual);
}

void IndicScreenXy::screenManualMeasurementSlot()
{
    // Cursor-table words: 2 level1, 3 level2, 5 xpos1, 6 xpos2.
    static const int kWords[5][2] = {{-1, 5}, {-1, 6}, {-1, -1}, {-1, 2}, {-1, 3}};
    placeFromCursorTable(kWords);
}

void IndicScreenXy::setVisibleIndics()
{
    for (int n = 0; n < 4; ++n) {
        // A channel counts when bit n or bit n + 8 of the channel flags is set, so channel 2 (n =
        // 1) tests 0x202.
        const bool shown = (data.channelFlags & (0x101u << n)) != 0;
        // Only the channel chosen as Y source shows its Y mark, and only the X source shows its X
        // mark, so at most one of each is visible.
        if (indicators_[n])
            indicators_[n]->setVisible(shown && data.xySourceY == n);
        if (indicators_[4 + n])
            indicators_[4 + n]->setVisible(shown && data.xySourceX == n);
    }
    update();
}

void IndicScreenXy::colourXCursors()
{
    for (int slot = 0; slot < 2; ++slot)
        if (cursors_[slot])
            cursors_[slot]->setReferenceChannel(sourceChannelBit(data.xySourceX));
}

void IndicScreenXy::colourVCursors()
{
    for (int slot = 3; slot < 5; ++slot)
        if (cursors_[slot])
            cursors_[slot]->setReferenceChannel(sourceChannelBit(data.xySourceY));
}

void IndicScreenXy::placeZeroLines(int channel)
{
    // This relies on the four offset parameters being consecutive, and channel must be 0-3. A
    // channel's X and Y marks share the one offset.
    const int offset = setupValue(param::offsetCh1 + channel);
    if (indicators_[channel])
        indicators_[channel]->setPositionFromSetup(offset, 0);
    if (indicators_[4 + channel])
        indicators_[4 + channel]->setPositionFromSetup(offset, 0);
}

void IndicScreenXy::zoomY()
{
    for (int n = 0; n < 4; ++n)
        if (indicators_[n])
            indicators_[n]->setZoom(data.vZoomFactor, data.vZoomPosition);
    // Every slot from 3 up follows the vertical zoom, the horizontal cursors included.
    for (int slot = 3; slot < kCursorSlots; ++slot)
        if (cursors_[slot])
            cursors_[slot]->setZoom(data.vZoomFactor, data.vZoomPosition);
}

void IndicScreenXy::zoomX()
{
    for (int n = 4; n < 8; ++n)
        if (indicators_[n])
            indicators_[n]->setZoom(data.xyZoomFactor, data.xyZoomPosition);
    for (int slot = 0; slot < 2; ++slot)
        if (cursors_[slot])
            cursors_[slot]->setZoom(data.xyZoomFactor, data.xyZoomPosition);
}

void IndicScreenXy::screenMajSlot(int parameter)
{
    switch (parameter) {
    case param::offsetCh1: case param::offsetCh2: case param::offsetCh3: case param::offsetCh4:
        placeZeroLines(parameter - param::offsetCh1);
        break;
    case param::traceOnCh1: case param::traceOnCh2: case param::traceOnCh3: case param::traceOnCh4:
    case param::memoryTraceCh1: case param::memoryTraceCh2:
    case param::memoryTraceCh3: case param::memoryTraceCh4:
        setVisibleIndics();
        break;
    case param::xySourceX:
        colourXCursors();
        setVisibleIndics();
        break;
    case param::xySourceY:
        colourVCursors();
        setVisibleIndics();
        break;
    case param::zoomState:
    case param::vZoomFactor:
        zoomY();
        screenManualMeasurementSlot();
        break;
    case param::xyZoomFactor:
        zoomX();
        screenManualMeasurementSlot();
        break;
    case param::measRefChannel:
        preparePlacement();
        screenManualMeasurementSlot();
        break;
    case param::zoomWidth:
    case 0:
        screenManualMeasurementSlot();
        break;
    case param::cursorState:
        cursorsAnew();
        screenManualMeasurementSlot();
        break;
    default:
        // Notices that are not handled return before update, so they cause no repaint.
        if (!isLayoutNotice(parameter))
            return;
        // After the new zoom area, placement is prepared before the cursors are placed from the
        // table. Then colours, zero lines and both zooms are reapplied to the rebuilt pane.
        layoutAnew(new ZoomAreaXy);
        preparePlacement();
        screenManualMeasurementSlot();
        colourXCursors();
        colourVCursors();
        for (int n = 0; n < 4; ++n)
            placeZeroLines(n);
        zoomY();
        zoomX();
        break;
    }
    update();
}
