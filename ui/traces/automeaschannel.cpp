/*
 * Paints the box of automatic measurements of the reference channel and lets a press select one of
 * its cells. Showing the item (opacity going from zero to non-zero) posts the cursor state and
 * connects it to the home view's refresh signals and to its worker. Each refresh asks the worker
 * for new texts; the worker replaces list_ under o_g_autoMeasMutex and signals back, and paint
 * reads a copy taken under that same mutex. screenMajSlot turns the reference channel and the
 * channel flags into the title and the background colour, and a press posts the selected
 * measurement's identifier combined with the reference mask.
 */
#include "ui/traces/automeaschannel.h"

#include "acquisition/TAcquisition.h"
#include "board/lock.h"
#include "core/gest_db.h"
#include "core/requests.h"
#include "ui/frame/homeview.h"
#include "ui/frame/zinccolor.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int kColumns = 5;
constexpr int kColumnStep = 135;
constexpr int kRowStep = 22;
constexpr int kFirstX = 10;
// Three pixels below the title strip, so that the title never touches the first row; the
// selection and the presses follow the rows.
constexpr int kRowShift = 3;
constexpr int kFirstBaseline = 27 + kRowShift;
// A text keeps this much of its column free before the next one starts.
constexpr int kColumnGap = 6;
constexpr int kSmallestPointSize = 7;

void post(int32_t code, intptr_t value)
{
    pipe_dial request{REQ_SET_PARAM, code, 0, value, 0.0f, senderValue(MENU_id)};
    // A full box drops the request: the next visibility change posts again.
    o_g_consMessageBox.send(&request);
}

// Channel number 1..4 of a one-bit reference mask, 0 for anything else.
int channelNumber(int mask)
{
    // Only a single set bit maps to a channel; a mask with two bits, such as 3, gives 0.
    switch (mask) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    default: return 0;
    }
}
} // namespace

AutoMeasChannel::AutoMeasChannel(QQuickItem* parent)
    : QQuickPaintedItem(parent), color_(Qt::lightGray), pen_(Qt::black), worker_(new AutomeasComputeThread)
{
    font_.setPointSize(12);
    setAcceptedMouseButtons(Qt::AllButtons);
    // The root connections are not made here, so an item created hidden gets no refreshes until
    // its opacity first becomes non-zero.
    connect(this, &QQuickItem::opacityChanged, this, &AutoMeasChannel::opacityChangedSlot);
}

AutoMeasChannel::~AutoMeasChannel()
{
    disconnect(this, &QQuickItem::opacityChanged, this, &AutoMeasChannel::opacityChangedSlot);
    connectRoot(false);
    // Deleting the worker in the body means its thread has ended before list_, a member destroyed
    // after the body, goes away.
    delete worker_;  // stops its thread, which writes list_
    worker_ = nullptr;
}

QStringList AutoMeasChannel::measurementList() const
{
    // The worker swaps new texts into list_ while holding this mutex, so a copy is never taken in
    // the middle of a swap.
    TMutexLock lock(o_g_autoMeasMutex);
    QStringList copy = list_;
    return copy;
}

void AutoMeasChannel::connectRoot(bool on)
{
    HomeView* view = po_g_homeView;
    if (on) {
        if (view != nullptr) {
            // UniqueConnection keeps repeated showings from stacking duplicate connections, which
            // would call the slot more than once per signal.
            connect(view, &HomeView::screenRefreshSignal, this, &AutoMeasChannel::screenAutomaticMeasurementSlot,
                    Qt::UniqueConnection);
            connect(view, &HomeView::screenManualMeasurementSignal, this,
                    &AutoMeasChannel::screenAutomaticMeasurementSlot, Qt::UniqueConnection);
            connect(view, &HomeView::screenMajSignal, this, &AutoMeasChannel::screenMajSlot, Qt::UniqueConnection);
        }
        // Connected even without a home view. The worker emits from its own thread, so with the
        // default connection type the slot runs queued in the item's thread.
        connect(worker_, &AutomeasComputeThread::measReadySignal, this, &AutoMeasChannel::screenRefreshSlot,
                Qt::UniqueConnection);
    } else {
        if (view != nullptr) {
            disconnect(view, &HomeView::screenRefreshSignal, this, &AutoMeasChannel::screenAutomaticMeasurementSlot);
            disconnect(view, &HomeView::screenManualMeasurementSignal, this,
                       &AutoMeasChannel::screenAutomaticMeasurementSlot);
            disconnect(view, &HomeView::screenMajSignal, this, &AutoMeasChannel::screenMajSlot);
        }
        if (worker_ != nullptr)
            disconnect(worker_, &AutomeasComputeThread::measReadySignal, this, &AutoMeasChannel::screenRefreshSlot);
    }
}

void AutoMeasChannel::opacityChangedSlot()
{
    // Only a change between hidden and shown counts: fades would flood the controller, and a box
    // created hidden must not reset the cursors.
    const bool shown = opacity() != 0.0;
    if (shown == shown_)
        return;
    shown_ = shown;
    // Shown posts 3 for the cursor state and hidden posts 0; the refresh connections follow the
    // same change.
    post(param::cursorState, shown ? 3 : 0);
    connectRoot(shown);
    // Builds the title and colour at once rather than waiting for a setup change.
    if (shown)
        screenMajSlot(0);
}

void AutoMeasChannel::screenMajSlot(int code)
{
    // Any other parameter change leaves the title and colour as they are; 0 is the call made on
    // showing.
    switch (code) {
    case 0:  // the first draw
    case param::channelFlags: case param::traceOnCh1: case param::traceOnCh2: case param::traceOnCh3:
    case param::traceOnCh4: case param::measRefChannel: case param::spareWord29: case param::cursorState:
        break;
    default:
        return;
    }
    static const char* const kMemoryTitles[4] = {QT_TR_NOOP("M1"), QT_TR_NOOP("M2"), QT_TR_NOOP("M3"),
                                                 QT_TR_NOOP("M4")};
    static const char* const kLiveTitles[4] = {QT_TR_NOOP("CH1"), QT_TR_NOOP("CH2"), QT_TR_NOOP("CH3"),
                                               QT_TR_NOOP("CH4")};
    const int n = channelNumber(data.measRefChannel);
    // With no single reference bit, the title is "x" on light grey.
    if (n == 0) {
        title_ = QStringLiteral("x");
        color_ = QColor(Qt::lightGray);
    } else {
        const unsigned flags = data.channelFlags;
        const int16_t colours[4] = {data.traceColorCh1, data.traceColorCh2, data.traceColorCh3, data.traceColorCh4};
        // Bit n + 7 of the flags picks the memory title, and 0x101 shifted also tests bit n − 1;
        // either bit gives the channel's colour. For n = 2, 0x200 chooses "M2", and 0x202 is the
        // colour test.
        title_ = tr((flags & (0x100u << (n - 1))) ? kMemoryTitles[n - 1] : kLiveTitles[n - 1]);
        color_ = (flags & (0x101u << (n - 1))) ? getZincColor(static_cast<unsigned short>(colours[n - 1]))
                                                : QColor(Qt::lightGray);
    }
    emit titleChanged();
    update();
}

void AutoMeasChannel::screenAutomaticMeasurementSlot()
{
    // An invalid reference mask falls back to mask 1, so the box still lists channel 1's texts.
    int channel = data.measRefChannel;
    if (channelNumber(channel) == 0)
        channel = 1;
    // Returns at once. The texts land in list_ later, and measReadySignal then triggers
    // screenRefreshSlot.
    worker_->compute(static_cast<unsigned short>(channel), &list_);
}

void AutoMeasChannel::screenRefreshSlot()
{
    update();
    emit measurementListChanged();
}

void AutoMeasChannel::paint(QPainter* painter)
{
    layout_.begin();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Taken once so that the width search and the drawing see the same list, without holding the
    // mutex while painting.
    const QStringList texts = measurementList();
    // A long text ("Vrms cyc: 868 mV") would run into the next column: the font shrinks until
    // the widest one fits.
    QFont font = font_;
    auto widest = [&](const QFont& f) {
        const QFontMetricsF metrics(f, painter->device());
        qreal w = 0;
        for (const QString& text : texts)
            w = std::max(w, metrics.horizontalAdvance(text));
        return w;
    };
    // The font goes down from 12 points to no fewer than 7 until the widest text fits in 135 − 6 =
    // 129 pixels. At 7 points a longer text is drawn anyway.
    while (font.pointSize() > kSmallestPointSize && widest(font) > kColumnStep - kColumnGap)
        font.setPointSize(font.pointSize() - 1);
    painter->setFont(font);
    painter->setPen(pen_);
    layout_.fill(painter, QRectF(0, 0, width(), height()), color_.lighter(150));
    int x = kFirstX;
    int y = kFirstBaseline;
    for (const QString& text : texts) {
        layout_.text(painter, QPointF(x, y), text);
        // x runs through 10, 145, 280, 415 and 550. Only 550 passes 539, so each row holds five
        // texts, matching kColumns, and the sixth text starts the next row 22 pixels lower.
        if (x > 539) {
            x = kFirstX;
            y += kRowStep;
        } else {
            x += kColumnStep;
        }
    }
    if (selected_ >= 0) {
        const int column = selected_ % kColumns;
        const int row = selected_ / kColumns;
        // Frames cell selected_. For cell 7 (column 2, row 1) it spans x 275..409 and y 35..56,
        // around that row's baseline at 52.
        painter->drawRect(QRect(QPoint(kColumnStep * column + 5, kRowStep * row + 10 + kRowShift),
                                QPoint(kColumnStep * column + 139, kRowStep * row + 31 + kRowShift)));
    }
}

void AutoMeasChannel::mousePressEvent(QMouseEvent* event)
{
    const int x = qRound(event->localPos().x());
    const int y = qRound(event->localPos().y());
    // Inverse of the paint grid, clamped to five columns and four rows: x = 300 and y = 60 give
    // column 2 and row (60 − 8) / 22 = 2, which is cell 12.
    const int column = std::clamp((x - kFirstX) / kColumnStep, 0, kColumns - 1);
    const int row = std::clamp((y - 5 - kRowShift) / kRowStep, 0, 3);
    selected_ = static_cast<int16_t>(column + kColumns * row);
    // The selected cell's identifier from tus_g_measId, with the reference mask ORed into it.
    post(param::indicatorMask, tus_g_measId[selected_] | data.measRefChannel);
    update();
    event->accept();
}
