/*
 * Draws one channel's settings box, with name, coupling, full scale, bandwidth limit and volts per
 * division. It also builds the same facts as a comma-separated line for the web client. sourceOf
 * decides whether channel n shows a live channel, a stored memory or a math function, and where
 * its probe coefficient, range, coupling and bandwidth come from. screenMajSlot keeps only the
 * codes that concern this box. rebuild copies the source into the members, update formats the
 * texts, and paint lays them out, shrinking any line that does not fit.
 */
#include "ui/scope/toolchannel.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/TFonction.h"
#include "core/gest_db.h"
#include "core/scale.h"
#include "core/scopeprintf.h"
#include "ui/frame/homeview.h"
#include "ui/frame/zinccolor.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Indexed by the box kind, which update clamps to KindMemory at most. QT_TRANSLATE_NOOP only marks
// the strings; translate() looks them up when used.
const char* const kPrefix[] = {QT_TRANSLATE_NOOP("ToolChannel", "CH"), QT_TRANSLATE_NOOP("ToolChannel", "F"),
                               QT_TRANSLATE_NOOP("ToolChannel", "M")};
// Indexed by coupling 0-2; higher values show no coupling text.
const char* const kCoupling[] = {QT_TRANSLATE_NOOP("ToolChannel", "AC"), QT_TRANSLATE_NOOP("ToolChannel", "DC"),
                                 QT_TRANSLATE_NOOP("ToolChannel", "GND")};
// Indexed by bandwidth limit 0-3; other values give no bandwidth line.
const char* const kBandwidth[] = {QT_TRANSLATE_NOOP("ToolChannel", "No"), QT_TRANSLATE_NOOP("ToolChannel", "15MHz"),
                                  QT_TRANSLATE_NOOP("ToolChannel", "1,5MHz"),
                                  QT_TRANSLATE_NOOP("ToolChannel", "5kHz")};
// The web client parses numbers: no decimal comma there.
const char* const kWebBandwidth[] = {QT_TRANSLATE_NOOP("ToolChannel", "No"),
                                     QT_TRANSLATE_NOOP("ToolChannel", "15MHz"),
                                     QT_TRANSLATE_NOOP("ToolChannel", "1.5MHz"),
                                     QT_TRANSLATE_NOOP("ToolChannel", "5kHz")};

// Codes of the full scale: 262080 codes span the range.
constexpr float kFullScaleCodes = 262080.0f;

// All lookups use the ToolChannel context, the same one the NOOP marks put the strings in.
QString translate(const char* text)
{
    return QCoreApplication::translate("ToolChannel", text);
}

// What a box or the web text shows for channel index n.
struct TSource {
    unsigned short kind = ToolChannel::KindChannel;
    TAcquisition* trace = nullptr;
    TFonction* function = nullptr;
    // Probe factor in the full scale; functions keep 1.
    float coefficient = 1.0f;
    unsigned short range = 0;
    unsigned short coupling = 0;
    int bandwidth = 0;
    // Palette index handed to getZincColor.
    short colourIndex = 0;
    bool shown = false;
};

template <typename T>
T perChannel(unsigned short n, T a, T b, T c, T d)
{
    // Callers keep n within 0-3: setIdentifier clamps and getPelanodeInfos rejects larger
    // channels.
    const T all[] = {a, b, c, d};
    return all[n];
}

TSource sourceOf(unsigned short n, bool web)
{
    const TSetupLinks& links = setupLinks();
    TSource s;
    s.trace = perChannel(n, links.acqCh1, links.acqCh2, links.acqCh3, links.acqCh4);
    s.function = perChannel(n, links.mathFunctionCh1, links.mathFunctionCh2, links.mathFunctionCh3,
                            links.mathFunctionCh4);
    s.colourIndex = perChannel(n, data.traceColorCh1, data.traceColorCh2, data.traceColorCh3, data.traceColorCh4);
    // Either of the channel's two flag bits colours the box: for n = 1 the mask is 0x202.
    s.shown = (data.channelFlags & (0x101u << n)) != 0;
    const bool defined = s.function != nullptr && s.function->IsDefined();
    const unsigned short range = static_cast<unsigned short>(
        perChannel(n, data.sensitivityCh1, data.sensitivityCh2, data.sensitivityCh3, data.sensitivityCh4));
    const unsigned short coupling = static_cast<unsigned short>(
        perChannel(n, data.couplingCh1, data.couplingCh2, data.couplingCh3, data.couplingCh4));
    const int bandwidth = perChannel(n, data.bwLimitCh1, data.bwLimitCh2, data.bwLimitCh3, data.bwLimitCh4);
    // The memory bit (n+8) comes first, and the stored trace's own settings then describe the box.
    if ((data.channelFlags & (0x100u << n)) != 0) {
        s.kind = ToolChannel::KindMemory;
        // A memory bit without a trace: nothing stored to describe, the channel's own settings.
        s.coefficient = s.trace ? s.trace->probeCoeff : 1.0f;
        s.range = s.trace ? s.trace->sensitivity : range;
        s.coupling = s.trace ? s.trace->coupling : coupling;
        s.bandwidth = s.trace ? s.trace->bwLimit : bandwidth;
    } else if (!defined && (data.hwChannelMask & (1u << n)) != 0) {
        s.kind = ToolChannel::KindChannel;
        s.coefficient = perChannel(n, data.probeCoeffCh1, data.probeCoeffCh2, data.probeCoeffCh3, data.probeCoeffCh4);
        s.range = range;
        s.coupling = coupling;
        s.bandwidth = bandwidth;
    } else {
        s.kind = ToolChannel::KindFunction;
        s.coefficient = 1.0f;
        // For the web the function keeps TSource's zero range, coupling and bandwidth, so its
        // division text is computed from range 0.
        if (!web) {
            s.range = range;
            s.coupling = coupling;
            s.bandwidth = bandwidth;
        }
    }
    return s;
}

// Scale kind of channel index n's vertical texts.
TScale scaleKindOf(unsigned short n)
{
    // traceFormat 1 uses the FFT scales (dB when fftVerticalScale is 1). Format 2 gives the XY
    // scale only to the channel chosen as X source. Every other case uses the time scale.
    if (data.traceFormat == 1)
        return data.fftVerticalScale == 1 ? SCALE_FFT_DB : SCALE_FFT;
    if (data.traceFormat == 2)
        return data.xySourceX == n ? SCALE_XY : SCALE_SCOPE;
    return SCALE_SCOPE;
}

constexpr int kSmallestPointSize = 7;

// Probe coefficient × range sensitivity × 262080 codes: coefficient 10 with sensitivity 1e-5 per
// code gives about 26.2.
float fullScale(float coefficient, unsigned short range)
{
    return coefficient * GetSensitivity(range, SCALE_SCOPE) * kFullScaleCodes;
}

QString webNumber(int32_t digits, double value)
{
    // Swaps character 0x03BC for a plain u in the web text.
    return ScopePrintf(digits, value).replace(QChar(0x03BC), QLatin1Char('u'));
}

} // namespace

// textPen_ starts as a copy of framePen_; setColor recolours only the frame pen, so the text stays
// white.
ToolChannel::ToolChannel(QQuickItem* parent)
    : QQuickPaintedItem(parent)
    , framePen_(Qt::white, 5)
    , textPen_(framePen_)
    , frameColour_(Qt::white)
{
    smallFont_.setPointSize(12);
    smallFont_.setWeight(75);
    nameFont_.setPointSize(20);
    nameFont_.setWeight(75);
    setAntialiasing(true);
    if (po_g_homeView)
        connect(po_g_homeView, &HomeView::screenMajSignal, this, &ToolChannel::screenMajSlot);
    // Builds the texts for identifier 0 at once, so the box is complete before QML sets its
    // identifier.
    screenMajSlot(0);
}

ToolChannel::~ToolChannel() = default;

void ToolChannel::setIdentifier(int index)
{
    // Out-of-range indices clamp to 0-3; setting the current channel again emits nothing and
    // rebuilds nothing.
    const unsigned short n = static_cast<unsigned short>(std::clamp(index, 0, 3));
    if (n == identifier_)
        return;
    identifier_ = n;
    emit identifierChanged();
    screenMajSlot(0);
}

int ToolChannel::physicalChannels()
{
    // The raw mask of physical channels, one bit per channel.
    return data.hwChannelMask;
}

void ToolChannel::setColor(const QColor& colour)
{
    frameColour_ = colour;
    // The size may still be zero here; paint resets the gradient's end points on every draw.
    background_ = QLinearGradient(width(), 0, 0, height());
    background_.setColorAt(0, Qt::lightGray);
    background_.setColorAt(1, Qt::black);
    framePen_.setColor(colour);
    QQuickPaintedItem::update();
}

void ToolChannel::update(unsigned short kind, QColor colour, bool shown, unsigned short range,
                         unsigned short coupling, int bandwidth)
{
    // The clamp keeps kind a valid index into kPrefix's three entries.
    kind = std::min<unsigned short>(kind, KindMemory);
    const TScale scale = scaleKindOf(identifier_);
    name_ = translate(kPrefix[kind]) + QString::number(identifier_ + 1);
    // A hidden channel gets a white frame.
    setColor(shown ? colour : QColor(Qt::white));
    coupling_ = (coupling < 3 && kind != KindFunction) ? translate(kCoupling[coupling]) : QString();
    bandwidth_ = (kind != KindFunction && bandwidth >= 0 && bandwidth < 4)
        ? tr("BW lim=") + translate(kBandwidth[bandwidth])
        : QString();
    // Reads trace_, so rebuild must set the members before calling update.
    division_ = ScopePrintf(2, GetVerticalDiv(trace_, range, scale)) + GetVerticalUnit(trace_, scale, true) + tr("/div");
    // The full scale in the unit of the display: volts for a time trace, the spectrum's own span
    // (in dB or volts) for an FFT, never volts labelled dBV.
    const bool fft = scale == SCALE_FFT || scale == SCALE_FFT_DB;
    const double span = fft ? double(GetVerticalScale(trace_, scale, static_cast<short>(range))) * kFullScaleCodes
                            : fullScale(coefficient_, range);
    // Functions get no full-scale text; otherwise a fixed symbol precedes the span and its unit.
    range_ = kind == KindFunction ? QString()
                                  : QChar(0x2195) + ScopePrintf(2, span) + GetVerticalUnit(trace_, scale, true);
    QQuickPaintedItem::update();
}

void ToolChannel::rebuild()
{
    const TSource s = sourceOf(identifier_, false);
    // Members come first because update reads trace_ and coefficient_.
    trace_ = s.trace;
    function_ = s.function;
    coefficient_ = s.coefficient;
    update(s.kind, getZincColor(static_cast<unsigned short>(s.colourIndex)), s.shown, s.range, s.coupling,
           s.bandwidth);
}

namespace {
// Channel n's (0 to 3) parameter of a set of four: one after the other (unitCh1 ... unitCh4,
// stride 1) or alternating with another set (traceOnCh1, couplingCh1, traceOnCh2 ..., stride 2).
constexpr int ofChannel(int firstOfSet, int n, int stride = 1) { return firstOfSet + stride * n; }
} // namespace

void ToolChannel::screenMajSlot(int code)
{
    const int n = identifier_;
    switch (code) {
    case 0:  // the first draw, or a new channel
    case param::measRefChannel: case param::autosetRequest: case param::spareWord29: case param::zoomState:
    case param::fftZoomState: case param::traceFormat: case param::vZoomFactor: case param::vZoomPosition:
    case param::fftVZoomFactor: case param::fftVZoomPosition: case param::xyZoomFactor: case param::xyZoomPosition:
        // Bit n of measRefChannel draws the reference ring. For measRefChannel itself nothing
        // needs rebuilding, only a repaint.
        reference_ = (data.measRefChannel & (1 << n)) != 0;
        if (code != param::measRefChannel)
            rebuild();
        break;
    case param::probeCoeffCh1: case param::probeCoeffCh2: case param::probeCoeffCh3: case param::probeCoeffCh4:
    case param::sensitivityCh1: case param::sensitivityCh2: case param::sensitivityCh3: case param::sensitivityCh4:
        rebuild();
        break;
    // Example: for n = 1 the matching codes are traceOnCh1 + 2 and couplingCh1 + 2, then unitCh1 +
    // 1 and the other sets + 1.
    default:
        // The per-channel parameters: only the box of the channel they name.
        if (code == ofChannel(param::traceOnCh1, n, 2) || code == ofChannel(param::couplingCh1, n, 2)
            || code == ofChannel(param::unitCh1, n) || code == ofChannel(param::mathFunctionCh1, n)
            || code == ofChannel(param::bwLimitCh1, n) || code == ofChannel(param::traceColorCh1, n)) {
            rebuild();
            break;
        }
        // Codes for other channels or unrelated parameters skip the repaint.
        return;
    }
    QQuickPaintedItem::update();
}

void ToolChannel::paint(QPainter* painter)
{
    const qreal w = width();
    const qreal h = height();
    // The gradient follows the size the box has now (QML sizes it after construction).
    background_.setStart(w, 0);
    background_.setFinalStop(0, h);
    layout_.begin();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(background_);
    painter->setPen(framePen_);
    // With Qt::RelativeSize the radii are percentages of half the width and half the height: a 200
    // × 100 box gets 20 across and 20 down.
    painter->drawRoundedRect(QRectF(0, 0, w, h), 20, 40, Qt::RelativeSize);
    layout_.covers(painter, QRectF(0, 0, w, h));

    painter->setFont(nameFont_);
    const qreal nameWidth = QFontMetricsF(nameFont_).horizontalAdvance(name_);
    // The name is right-aligned 5 from the edge; the x is floored so besideName below uses the
    // same whole value.
    layout_.text(painter, QPointF(std::floor(w - 5 - nameWidth), nameFont_.pointSize() + 10), name_);
    if (reference_) {
        painter->setBrush(Qt::NoBrush);
        // The reference ring sits in the bottom-right corner, 19 across.
        painter->drawEllipse(QRectF(QPointF(w - 30, h - 30), QPointF(w - 11, h - 11)));
    }
    const int s = smallFont_.pointSize();
    painter->setPen(textPen_);
    // The first two lines share their height with the name: they end before it. A line that
    // would not fit its room is drawn in a smaller font.
    const qreal besideName = std::floor(w - 5 - nameWidth) - 5 - 5;
    auto line = [&](int baseline, const QString& text, qreal room) {
        QFont font = smallFont_;
        // Shrinks one point at a time down to kSmallestPointSize; text still too wide at that size
        // is drawn anyway.
        while (font.pointSize() > kSmallestPointSize
               && QFontMetricsF(font, painter->device()).horizontalAdvance(text) > room)
            font.setPointSize(font.pointSize() - 1);
        painter->setFont(font);
        layout_.text(painter, QPointF(5, baseline), text);
    };
    // With point size 12 the baselines fall at 16, 32, 48 and 64.
    line(s + 4, coupling_, besideName);
    line(2 * (s + 4), range_, besideName);
    line(3 * s + 12, bandwidth_, w - 10);
    line(4 * (s + 4), division_, w - 10);
}

std::string ToolChannel::getPelanodeInfos(unsigned short channel)
{
    // Channels above 3 give an empty string.
    if (channel > 3)
        return std::string();
    const TSource s = sourceOf(channel, true);
    const TScale scale = scaleKindOf(channel);
    const QString unit = GetVerticalUnit(s.trace, scale, false);
    // On when either the live trace or the memory trace of the channel is switched on.
    const bool on = perChannel<int>(channel, data.traceOnCh1, data.traceOnCh2, data.traceOnCh3, data.traceOnCh4) != 0
        || perChannel<int>(channel, data.memoryTraceCh1, data.memoryTraceCh2, data.memoryTraceCh3,
                           data.memoryTraceCh4) != 0;
    const bool function = s.kind == KindFunction;
    const QString plus = QStringLiteral("+");
    QString text;
    const QChar comma = QLatin1Char(',');
    // Fields in order: name, on flag, colour index, full scale, division, coupling and bandwidth,
    // each followed by a comma. A + marks a field that does not apply.
    text += translate(kPrefix[s.kind]) + QString::number(channel + 1) + comma;
    text += (on ? QStringLiteral("1") : QStringLiteral("0")) + comma;
    text += QString::number(s.colourIndex) + comma;
    text += (function ? plus : webNumber(3, fullScale(s.coefficient, s.range)) + unit) + comma;
    text += webNumber(3, GetVerticalDiv(s.trace, s.range, scale)) + unit + tr("/div") + comma;
    // Coupling above 2 or bandwidth outside 0-3 also give +, keeping every table index within its
    // entries.
    text += (function || s.coupling > 2 ? plus : translate(kCoupling[s.coupling])) + comma;
    text += (function || s.bandwidth < 0 || s.bandwidth > 3 ? plus
                                                            : tr("BW lim=") + translate(kWebBandwidth[s.bandwidth]))
        + comma;
    return text.toStdString();
}
