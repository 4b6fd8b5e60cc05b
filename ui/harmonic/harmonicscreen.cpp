/*
 * Paints the harmonic bar graph as a QML item from five HarmonicTrace objects: slots 0-3 for the
 * channels and slot 4 for the power. The constructor connects to the home view's refresh and
 * colour signals. init, which must run before any bar appears, creates the traces and follows
 * order changes. On each refresh the traces recompute their heights under o_g_autoMeasMutex, and
 * paint then draws two order markers and the bars.
 */
#include "ui/harmonic/harmonicscreen.h"

#include "acquisition/TAcquisition.h"
#include "board/lock.h"
#include "core/gest_db.h"
#include "ui/harmonic/harmonictrace.h"
#include "ui/frame/homeview.h"

#include <QPainter>
#include <QPolygonF>

namespace {
// Colour index given to the power trace; the four channel traces take theirs from the setup data.
constexpr unsigned short kPowerPalette = 6;
} // namespace

HarmonicScreen::HarmonicScreen(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    if (HomeView* home = po_g_homeView) {
        connections_[0] = connect(home, &HomeView::screenRefreshSignal, this, &HarmonicScreen::screenRefreshSlot);
        connections_[1] = connect(home, &HomeView::displayKalvexSignal, this, &HarmonicScreen::displayKalvexSlot);
    }
}

HarmonicScreen::~HarmonicScreen()
{
    for (auto& c : connections_)
        disconnect(c);
    for (HarmonicTrace*& t : traces_) {
        delete t;
        t = nullptr;
    }
}

void HarmonicScreen::init()
{
    // traces_[0] is set only below, so a second init returns here.
    if (traces_[0])
        return;
    if (HomeView* home = po_g_homeView)
        connections_[2] = connect(home, &HomeView::screenMajSignal, this, &HarmonicScreen::screenMajSlot);
    // The identifier fixes each trace's slot and, for channels, its bar offset inside each order's
    // column.
    for (uint16_t i = 0; i < 5; ++i)
        traces_[i] = new HarmonicTrace(i);
    // Colours the new traces now, because a colour signal that came before init found no traces.
    displayKalvexSlot();
}

void HarmonicScreen::screenMajSlot(int code)
{
    // Code 0 stands for a full redraw; the marker follows data.harmOrder then or when that
    // parameter changed.
    if (code == 0 || code == param::harmOrder)
        markerOrder_ = data.harmOrder;
}

void HarmonicScreen::displayKalvexSlot()
{
    const int16_t colours[4] = {data.traceColorCh1, data.traceColorCh2, data.traceColorCh3, data.traceColorCh4};
    for (int i = 0; i < 4; ++i) {
        if (traces_[i])
            traces_[i]->setColor(static_cast<unsigned short>(colours[i]));
    }
    if (traces_[4])
        traces_[4]->setColor(kPowerPalette);
}

void HarmonicScreen::screenRefreshSlot()
{
    // A collapsed item draws nothing: nothing to compute either.
    if (height() == 0)
        return;
    // Heights are taken under this mutex, so paint reads them without locking.
    TMutexLock lock(o_g_autoMeasMutex);
    for (HarmonicTrace* t : traces_) {
        if (t)
            t->computeSamplesToPixels();
    }
    update();
}

void HarmonicScreen::paint(QPainter* painter)
{
    painter->save();
    // y upward: 0 at the bottom edge, 1000 at the top.
    painter->setWindow(0, 1000, 1024, -1000);
    painter->setRenderHint(QPainter::Antialiasing, true);

    const qreal n = markerOrder_;
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::white);
    // Each order owns a 16-wide column (64 × 16 = 1024): for order 3 the bottom triangle spans x
    // 48-64 with its tip at x 56, 50 up.
    painter->drawPolygon(QPolygonF({{16 * n, 0}, {16 * n + 16, 0}, {16 * n + 8, 50}}));
    painter->drawPolygon(QPolygonF({{16 * n, 1000}, {16 * n + 16, 1000}, {16 * n + 8, 950}}));

    // With harmPower set only slot 4 is drawn; otherwise every existing trace, slot 4 included, is
    // drawn.
    if (data.harmPower != 0) {
        if (traces_[4])
            traces_[4]->paint(painter);
    } else {
        for (HarmonicTrace* t : traces_) {
            if (t)
                t->paint(painter);
        }
    }
    painter->restore();
}
