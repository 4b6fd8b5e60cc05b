/*
 * Builds the frequency overlay: vertical and horizontal cursors, plus a zero-line indicator for
 * each of channels 0..3 in the mask. These are kept in step with setup notices. Trace and offset
 * notices touch single indicators, and zoom notices run every item through the FFT vertical zoom.
 * A layout notice rebuilds from a new ZoomAreaF, then places cursors, zero lines and zoom in that
 * order.
 */
#include "ui/traces/indicscreenf.h"

#include "core/gest_db.h"
#include "ui/traces/cursorhorizontal.h"
#include "ui/traces/cursorverticalf.h"
#include "ui/frame/homeview.h"
#include "ui/traces/indicator0v_f.h"
#include "ui/traces/zoomareaf.h"

IndicScreenF::IndicScreenF(QQuickItem* parent, unsigned short channelMask, int x, int y, int width, int height)
    : IndicScreen(parent, channelMask, x, y, width, height)
{
    setCursor(0, new CursorVerticalF(0x8001, 100));
    setCursor(1, new CursorVerticalF(0x8002, 900));
    setCursor(3, new CursorHorizontal(0x4008, 100));
    setCursor(4, new CursorHorizontal(0x4010, 900));
    // fftVerticalScale 1 is the logarithmic scale: the zero lines say "-40dB".
    for (unsigned short n = 0; n < 4; ++n)
        if (channelMask_ & (1u << n))
            setIndicator(n, new Indicator0V_F(n, data.fftVerticalScale == 1 ? 1 : 0));
    if (home_)
        homeConnections_.push_back(connect(home_.data(), &HomeView::screenManualMeasurementSignal, this,
                &IndicScreenF::screenManualMeasurementSlot));
}

IndicScreenF::~IndicScreenF()
{
}

void IndicScreenF::screenManualMeasurementSlot()
{
    // Words 0 and 1 give the first value of cursors 0 and 1, and words 2 and 3 give the second
    // value of cursors 3 and 4. Slot 2 gets 0 and is not created by this constructor.
    static const int kWords[5][2] = {{0, -1}, {1, -1}, {-1, -1}, {-1, 2}, {-1, 3}};
    placeFromCursorTable(kWords);
}

void IndicScreenF::setVisibleIndics()
{
    for (int n = 0; n < 4; ++n)
        if (indicators_[n])
            indicators_[n]->setVisible((data.channelFlags & (0x101u << n)) != 0);
    update();
}

void IndicScreenF::placeZeroLine(int channel)
{
    // Channel n reads parameter fftOffsetCh1 + n, so the offset parameters are taken as
    // consecutive.
    if (indicators_[channel])
        indicators_[channel]->setPositionFromSetup(setupValue(param::fftOffsetCh1 + channel), 0);
}

void IndicScreenF::screenMajSlot(int parameter)
{
    switch (parameter) {
    case param::traceOnCh1: case param::traceOnCh2: case param::traceOnCh3: case param::traceOnCh4:
        setVisibleIndics();
        break;
    case param::measRefChannel:
        preparePlacement();
        screenManualMeasurementSlot();
        break;
    case param::fftVZoomFactor:
        zoomAll(data.fftVZoomFactor, data.fftVZoomPosition);
        screenManualMeasurementSlot();
        break;
    case param::fftZoomState:
    case param::fftVZoomPosition:
        zoomAll(data.fftVZoomFactor, data.fftVZoomPosition);
        break;
    case param::cursorState:
        cursorsAnew();
        break;
    case param::fftOffsetCh1: case param::fftOffsetCh2:
    case param::fftOffsetCh3: case param::fftOffsetCh4:
        placeZeroLine(parameter - param::fftOffsetCh1);
        break;
    case 0:
        screenManualMeasurementSlot();
        break;
    default:
        // Unlisted notices that are not layout notices return without a repaint.
        if (!isLayoutNotice(parameter))
            return;
        layoutAnew(new ZoomAreaF);
        preparePlacement();
        screenManualMeasurementSlot();
        for (int n = 0; n < 4; ++n)
            placeZeroLine(n);
        zoomAll(data.fftVZoomFactor, data.fftVZoomPosition);
        break;
    }
    update();
}
