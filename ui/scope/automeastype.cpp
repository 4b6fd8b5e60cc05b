/*
 * Paints a four-column table of automatic-measurement texts, one column per channel, and scrolls
 * it when dragged. When the item's opacity leaves 0, it connects to home-view refreshes and asks
 * the acquisition to measure every channel. Hiding it sends the opposite requests and disconnects.
 * On each refresh four worker threads each fill one column's string list. Readers copy those lists
 * under o_g_autoMeasMutex, and a worker's ready signal notifies QML and repaints. Column
 * backgrounds follow the channel colours and flags.
 */
#include "ui/scope/automeastype.h"

#include "acquisition/TAcquisition.h"
#include "board/lock.h"
#include "core/gest_db.h"
#include "core/requests.h"
#include "ui/frame/homeview.h"
#include "ui/frame/zinccolor.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <sched.h>

namespace {

// Channel bits of the four columns.
constexpr unsigned short kChannelBit[AutomeasType::kColumns] = {1, 2, 4, 8};
// Highest value firstLine_ may take, so a drag can scroll until only the last line is left.
constexpr int kLastLine = kAutoMeasCount - 1;
// measRefChannel value that makes the acquisition measure every channel.
constexpr int32_t kAllChannels = 0x1FFF;

// Sends a parameter change as a REQ_SET_PARAM request through the console message box, with the
// menu as sender.
void post(int32_t code, intptr_t value)
{
    pipe_dial request{REQ_SET_PARAM, code, 0, value, 0.0f, senderValue(MENU_id)};
    // A full box drops the request; the table has nothing better to do.
    o_g_consMessageBox.send(&request);
}

} // namespace

AutomeasType::AutomeasType(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , pen_(Qt::black)
{
    for (QColor& c : colours_)
        c = QColor(Qt::lightGray);
    font_.setPointSize(12);
    for (AutomeasComputeThread*& w : workers_)
        w = new AutomeasComputeThread();
    setAcceptedMouseButtons(Qt::AllButtons);
    setAntialiasing(true);
    // opacityChangedSlot turns the measurement work on and off.
    connect(this, &QQuickItem::opacityChanged, this, &AutomeasType::opacityChangedSlot);
}

AutomeasType::~AutomeasType()
{
    disconnect(this, &QQuickItem::opacityChanged, this, &AutomeasType::opacityChangedSlot);
    // Each worker stops and waits for its pass before the lists it writes go.
    for (AutomeasComputeThread*& w : workers_) {
        delete w;
        w = nullptr;
    }
}

QStringList AutomeasType::list(int column) const
{
    // A column outside 0..kColumns-1 gives an empty list instead of an index past lists_.
    if (column < 0 || column >= kColumns)
        return QStringList();
    TMutexLock lock(o_g_autoMeasMutex);
    // Returns a copy made under the lock, because the workers fill these lists.
    return lists_[column];
}

void AutomeasType::connectAll(bool on)
{
    using Changed = void (AutomeasType::*)();
    const Changed changed[kColumns] = {&AutomeasType::measurementListCh1Changed,
                                       &AutomeasType::measurementListCh2Changed,
                                       &AutomeasType::measurementListCh3Changed,
                                       &AutomeasType::measurementListCh4Changed};
    for (int i = 0; i < kColumns; ++i) {
        if (on) {
            // UniqueConnection refuses a second identical connection, so showing the item again
            // does not double every notification.
            connect(workers_[i], &AutomeasComputeThread::measReadySignal, this, changed[i], Qt::UniqueConnection);
            connect(workers_[i], &AutomeasComputeThread::measReadySignal, this, &AutomeasType::screenRefreshSlot,
                    Qt::UniqueConnection);
        } else {
            disconnect(workers_[i], &AutomeasComputeThread::measReadySignal, this, changed[i]);
            disconnect(workers_[i], &AutomeasComputeThread::measReadySignal, this, &AutomeasType::screenRefreshSlot);
        }
    }
    // Without a home view only the worker connections change.
    if (!po_g_homeView)
        return;
    if (on) {
        connect(po_g_homeView, &HomeView::screenMajSignal, this, &AutomeasType::screenMajSlot, Qt::UniqueConnection);
        connect(po_g_homeView, &HomeView::screenRefreshSignal, this, &AutomeasType::screenAutomaticMeasurementSlot,
                Qt::UniqueConnection);
    } else {
        disconnect(po_g_homeView, &HomeView::screenMajSignal, this, &AutomeasType::screenMajSlot);
        disconnect(po_g_homeView, &HomeView::screenRefreshSignal, this, &AutomeasType::screenAutomaticMeasurementSlot);
    }
}

void AutomeasType::opacityChangedSlot()
{
    // Fades change the opacity many times: only showing and hiding count.
    const bool visible = opacity() != 0;
    if (visible == shown_)
        return;
    shown_ = visible;
    connectAll(visible);
    // Repaints once on showing; code 0 leaves the colours as they are.
    if (visible)
        screenMajSlot(0);
    post(param::measRefChannel, visible ? kAllChannels : 1);
    post(param::cursorState, visible ? 3 : 0);
}

void AutomeasType::screenAutomaticMeasurementSlot()
{
    if (!shown_)
        return;
    for (int i = 0; i < kColumns; ++i) {
        // Yielding between launches lets other threads run before the next worker starts.
        if (i > 0)
            sched_yield();
        // Worker i measures only channel bit kChannelBit[i] into column i's list.
        workers_[i]->compute(kChannelBit[i], &lists_[i]);
    }
}

void AutomeasType::screenMajSlot(int code)
{
    switch (code) {
    case 0:  // the first draw
        break;
    case param::traceOnCh1: case param::traceOnCh2: case param::traceOnCh3: case param::traceOnCh4:
    // These codes can change which channels are on; any other code returns without a repaint.
    case param::measRefChannel: case param::spareWord29: case param::cursorState: {
        const short colour[kColumns] = {data.traceColorCh1, data.traceColorCh2, data.traceColorCh3,
                                        data.traceColorCh4};
        // A column takes its channel colour when channelFlags has bit n or bit n+8 set: for n = 2
        // the mask is 0x404.
        for (int n = 0; n < kColumns; ++n)
            colours_[n] = (data.channelFlags & (0x101u << n)) != 0
                ? getZincColor(static_cast<unsigned short>(colour[n]))
                : QColor(Qt::lightGray);
        break;
    }
    default:
        return;
    }
    update();
}

void AutomeasType::screenRefreshSlot()
{
    update();
}

void AutomeasType::paint(QPainter* painter)
{
    // Paints from copies, so the lock is not held while text is drawn.
    QStringList lists[kColumns];
    {
        TMutexLock lock(o_g_autoMeasMutex);
        for (int i = 0; i < kColumns; ++i)
            lists[i] = lists_[i];
    }
    const qreal w = width();
    // Text moves by whole pixels while backgrounds use the exact quarter: at width 803 backgrounds
    // start at 0, 200.75, 401.5 and 602.25, and text at 10, 210, 410 and 610.
    const int step = static_cast<int>(w / kColumns);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setFont(font_);
    painter->setPen(pen_);
    int x = 10;
    for (int n = 0; n < kColumns; ++n) {
        painter->fillRect(QRectF(n * w / kColumns, 0, w / kColumns, height()), colours_[n].lighter(150));
        int baseline = 27;
        // Lines before firstLine_ are skipped in every column alike; the first drawn baseline is
        // 27.
        for (int k = firstLine_; k < lists[n].size(); ++k, baseline += kLineHeight)
            painter->drawText(QPointF(x, baseline), lists[n][k]);
        x += step;
    }
}

void AutomeasType::mousePressEvent(QMouseEvent* event)
{
    // Only the press position is kept; the drag is measured on release.
    pressY_ = static_cast<int16_t>(qRound(event->localPos().y()));
    event->accept();
}

void AutomeasType::mouseReleaseEvent(QMouseEvent* event)
{
    const int releaseY = qRound(event->localPos().y());
    // Integer division truncates toward zero: dragging up 2.5 line heights gives -2, so firstLine_
    // grows by 2 and the text follows the finger.
    const int moved = (releaseY - pressY_) / kLineHeight;
    // The clamp keeps the first shown line within 0..kLastLine.
    firstLine_ = static_cast<int16_t>(std::clamp(firstLine_ - moved, 0, kLastLine));
    event->accept();
    update();
}
