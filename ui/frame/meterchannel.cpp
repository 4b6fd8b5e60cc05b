/*
 * Paints one meter channel's box: a frame with a gradient, the title, the range (on a highlight
 * under auto-range), the coupling, the main value, two auxiliary lines and an icon. There are two
 * ways to fill it. trigger with a MeterMeasurement copies a full reading while holding
 * o_g_autoMeasMutex. trigger with a TAcquisition sets only the labels from the acquisition's
 * settings. screenMajSlot keeps auxiliaryMode_ up to date, and copyReading uses it to choose what
 * goes into line1_ and line2_. Both triggers pass the texts on to setPelanodeMeterMeas, and
 * paintRecorderFrame is a plainer frame built on the same paintFrame.
 */
#include "ui/frame/meterchannel.h"

#include "acquisition/TAcquisition.h"
#include "board/lock.h"
#include "core/gest_db.h"
#include "core/scale.h"
#include "core/scopeprintf.h"
#include "network/user_int.h"
#include "ui/frame/homeview.h"
#include "ui/frame/metermeasurement.h"
#include "ui/frame/zinccolor.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>

#include <cmath>

// The dashes are shown until the first trigger fills in real texts.
MeterChannel::MeterChannel(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , borderPen_(Qt::white)
    , textPen_(Qt::white)
    , channelColour_(Qt::black)
    , title_(QStringLiteral("---"))
    , couplingText_(QStringLiteral("--"))
    , rangeText_(QStringLiteral("-----"))
    , valueText_(QStringLiteral("------"))
    , apparentText_(QStringLiteral("------"))
    , reactiveText_(QStringLiteral("------"))
    , powerFactorText_(QStringLiteral("------"))
    , line1_(QStringLiteral("---"))
    , line2_(QStringLiteral("---"))
{
    // With Qt's weight scale, 75 is bold.
    titleFont_.setPointSize(15);
    titleFont_.setWeight(75);
    valueFont_.setPointSize(35);
    valueFont_.setWeight(75);
    borderPen_.setWidth(5);
    textPen_.setWidth(5);
    setSize(QSizeF(355, 140));
    // screenMajSlot(0) then sets auxiliaryMode_ from data even when no root window exists to
    // connect to.
    if (po_g_homeView)
        connect(po_g_homeView, &HomeView::screenMajSignal, this, &MeterChannel::screenMajSlot);
    screenMajSlot(0);
}

MeterChannel::~MeterChannel()
{
    if (po_g_homeView)
        disconnect(po_g_homeView, &HomeView::screenMajSignal, this, &MeterChannel::screenMajSlot);
}

// The channel colour is used for the outer fill, the border pen and the range highlight.
void MeterChannel::setColor(unsigned short paletteIndex)
{
    channelColour_ = getZincColor(paletteIndex);
    resetGradient();
    borderPen_.setColor(channelColour_);
}

void MeterChannel::resetGradient()
{
    // The gradient runs from the top-right corner (width, 0) to the bottom-left (0, height), so it
    // depends on the size; geometryChanged rebuilds it for that reason.
    background_ = QLinearGradient(width(), 0, 0, height());
    background_.setColorAt(0, Qt::lightGray);
    background_.setColorAt(1, Qt::black);
}

void MeterChannel::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChanged(newGeometry, oldGeometry);
    resetGradient();
}

void MeterChannel::init()
{
    reference_ = false;
    title_ = QStringLiteral("X");
    couplingText_ = QStringLiteral("--");
    rangeText_ = QStringLiteral("-----");
    valueText_.clear();
    apparentText_.clear();
    reactiveText_.clear();
    powerFactorText_.clear();
    line1_.clear();
    line2_.clear();
}

void MeterChannel::screenMajSlot(int parameter)
{
    // Parameters 0 and 29 reload the mode from data.meterAuxMeas. A meterFunction notice keeps the
    // current mode and only applies the rule below. For example, with meterAuxMeas at 0 and
    // meterFunction at 3, the mode becomes 2 and line2 shows the relative value. Any other
    // parameter returns without a repaint.
    switch (parameter) {
    case 0:
    case 29:
    case param::meterFunction:
        if (parameter != param::meterFunction)
            auxiliaryMode_ = data.meterAuxMeas;
        // The first channel's resistance, continuity, capacitance and diode have no frequency:
        // the relative value takes its place.
        if (auxiliaryMode_ == 0 && ((data.meterFunction >= 1 && data.meterFunction <= 4) || data.meterFunction == 16))
            auxiliaryMode_ = 2;
        break;
    case param::meterAuxMeas:
        auxiliaryMode_ = data.meterAuxMeas;
        break;
    default:
        return;
    }
    update();
}

void MeterChannel::copyReading(const MeterMeasurement& m, const QString& title)
{
    title_ = title;
    iconName_ = m.iconName();
    valueText_ = m.valueText();
    // The status comes back from numericValue, which also stores the number in value_.
    status_ = static_cast<short>(m.numericValue(&value_));
    // Mode 1 shows the maximum above the minimum, mode 2 the relative value, and mode 0 the
    // frequency. Any other mode leaves both lines as they were.
    switch (auxiliaryMode_) {
    case 1:
        line1_ = m.maxText();
        line2_ = m.minText();
        break;
    case 2:
        line1_.clear();
        line2_ = m.relativeText();
        break;
    case 0:
        line1_.clear();
        line2_ = m.frequencyText();
        break;
    default:
        break;
    }
}

void MeterChannel::trigger(MeterMeasurement* m)
{
    if (!m)
        return;
    bool parsed = false;
    int n;
    {
        // This is the same mutex that MeterMeasurement::screenRefreshSlot holds while it copies
        // its record.
        TMutexLock lock(o_g_autoMeasMutex);
        copyReading(*m, m->title());
        couplingText_ = m->couplingText();
        rangeText_ = m->rangeText();
        rangeFlag_ = m->rangeFlag();
        // The channel number is taken from the title's last character. For example, "CH3" gives n
        // = 3, and the channel is the reference when bit 2 of data.measRefChannel is set. A title
        // ending in a non-digit leaves parsed false and sends index -1.
        n = title_.right(1).toInt(&parsed);
        reference_ = parsed && n >= 1 && n <= 16 && (data.measRefChannel & (1 << (n - 1))) != 0;
    }
    update();
    setPelanodeMeterMeas(static_cast<int16_t>(parsed ? n - 1 : -1), rangeText_, couplingText_, valueText_, line1_,
                         line2_);
}

void MeterChannel::trigger(TAcquisition* t)
{
    if (!t)
        return;
    const int index = t->channelIndex;
    // Here the index is zero-based, so index 0 tests bit 0, the same bit that "CH1" tests in the
    // other trigger.
    reference_ = index >= 0 && index < 16 && (data.measRefChannel & (1 << index)) != 0;
    const TScale kind = t->meterScale;
    // These scales get no coupling text.
    if (kind == SCALE_OHMMETER || kind == SCALE_CAPACITANCE || kind == SCALE_DIODE)
        couplingText_.clear();
    else
        couplingText_ = MeterMeasurement::couplingText(t->meterCoupling);
    // Index 0 gives the title "M1".
    title_ = QStringLiteral("M") + QString::number(index + 1);
    double span = 0.0;
    // GetMMRange gives the full span, which is halved as in MeterMeasurement::setTuningRange. For
    // example, a span of 20 is shown as 10 in the scale's unit.
    t->GetMMRange(&span, nullptr, nullptr);
    rangeText_ = ScopePrintf(3, span / 2.0) + GetVerticalUnit(t, kind, true);
    // The value and auxiliary lines are passed on exactly as the last reading left them.
    setPelanodeMeterMeas(static_cast<int16_t>(index), rangeText_, couplingText_, valueText_, line1_, line2_);
    update();
}

void MeterChannel::paintFrame(QPainter* painter, qreal xRound, qreal yRound)
{
    const qreal w = width();
    const qreal h = height();
    painter->setRenderHint(QPainter::Antialiasing);
    // Every box's paint starts here.
    layout_.begin();
    layout_.fill(painter, QRectF(0, 0, w, h), channelColour_);
    painter->setPen(borderPen_);
    painter->setBrush(background_);
    // A nonzero xRound draws rounded corners sized in percent of the box (paint uses 20 and 50). A
    // zero, as paintRecorderFrame passes, draws square corners.
    if (xRound != 0.0)
        painter->drawRoundedRect(QRectF(2, 2, w - 4, h - 4), xRound, yRound, Qt::RelativeSize);
    else
        painter->drawRect(QRectF(2, 2, w - 4, h - 4));
}

QColor MeterChannel::readableOn(const QColor& behind, const QColor& preferred)
{
    // Perceived brightness (ITU-R BT.601 weights): a light background takes black, a dark
    // one the preferred colour when that is light enough, else white.
    auto brightness = [](const QColor& c) { return 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF(); };
    // For example, white text on a black box has a gap of 1.0 and keeps white. White on white has
    // a gap of 0, and since the background brightness 1.0 is above 0.5, the text turns black.
    const double gap = std::abs(brightness(behind) - brightness(preferred));
    if (gap >= 0.4)
        return preferred;
    return brightness(behind) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

QPixmap MeterChannel::icon() const
{
    // An empty name gives a null pixmap, so paintIconSquare draws nothing, not even the coloured
    // square.
    if (iconName_.isEmpty())
        return QPixmap();
    return QPixmap(QStringLiteral(":/images/") + iconName_);
}

void MeterChannel::paintIconSquare(QPainter* painter, const QRectF& square)
{
    const QPixmap picture = icon();
    if (picture.isNull())
        return;
    painter->fillRect(square, channelColour_);
    painter->drawPixmap(square, picture, QRectF(picture.rect()));
}

void MeterChannel::paintRecorderFrame(QPainter* painter, qreal titleBaseline)
{
    const qreal w = width();
    const qreal h = height();
    paintFrame(painter, 0, 0);
    painter->setFont(titleFont_);
    // The reference mark is a 15-pixel circle near the bottom-right corner, drawn with the border
    // pen that paintFrame set.
    if (reference_) {
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(QRectF(QPointF(w - 33, h - 25), QPointF(w - 18, h - 10)));
    }
    painter->drawText(QPointF(10, titleBaseline), title_);
}

void MeterChannel::paint(QPainter* painter)
{
    const qreal w = width();
    const qreal h = height();
    // The font point sizes double as pixel offsets for the baselines. With t = 15 and v = 35, the
    // title and range sit at 35, the value at 81, line1 at 107 and line2 at 132.
    const int t = titleFont_.pointSize();
    const int v = valueFont_.pointSize();
    paintFrame(painter, 20, 50);

    painter->setFont(titleFont_);
    const QFontMetricsF titleMetrics(titleFont_, painter->device());
    layout_.text(painter, QPointF(15, t + 20), title_);
    // The highlight runs from x 65 to just past the end of the range text, and from y 15 to 9
    // pixels below the title font's height.
    if (rangeFlag_)
        painter->fillRect(QRectF(QPointF(65, 15), QPointF(titleMetrics.horizontalAdvance(rangeText_) + 74,
                                                          titleMetrics.height() + 9)),
                          channelColour_);

    painter->setPen(textPen_);
    if (rangeFlag_) {
        // On its rectangle of the channel colour (white for a channel that is off) the range
        // keeps the text colour only where that reads.
        QPen onColour = textPen_;
        onColour.setColor(readableOn(channelColour_, textPen_.color()));
        painter->setPen(onColour);
    }
    layout_.text(painter, QPointF(70, t + 20), rangeText_, rangeFlag_ ? channelColour_ : QColor());
    painter->setPen(textPen_);
    // The coupling text is right-aligned 15 pixels from the right edge.
    layout_.text(painter, QPointF(w - titleMetrics.horizontalAdvance(couplingText_) - 15, t + 20), couplingText_);
    layout_.text(painter, QPointF(20, v + 2 * t + 42), line1_);
    layout_.text(painter, QPointF(20, v + 3 * t + 52), line2_);

    painter->setFont(valueFont_);
    const QFontMetricsF valueMetrics(valueFont_, painter->device());
    // The value is centred horizontally using the value font's width of the text.
    layout_.text(painter, QPointF((w - valueMetrics.horizontalAdvance(valueText_)) / 2, t + v + 31), valueText_);

    // The icon is a 48-pixel square inset from the bottom-right corner.
    paintIconSquare(painter, QRectF(w - 73, h - 58, 48, 48));
}
