/*
 * Base of the edge flags. It holds a flag's value, bounds, zoom, colour and title, paints the flag
 * at the corner that the subclass's getIndicPos gives, and hit-tests points against that corner.
 * Subclasses place the flag from setup values or mouse points, and setActive(false) after a drag
 * posts the value through sendRequest.
 */
#include "ui/traces/indicator.h"

#include "core/requests.h"
#include "ui/frame/zinccolor.h"
#include "ui/traces/zoomguard.h"

#include "ui/frame/paintedlayout.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

Indicator::Indicator()
    : parameter_(0),
      fillColor_(getZincColor(7)),
      active_(false),
      visible_(false),
      movable_(true),
      value_(0),
      x_(0),
      y_(0),
      lowerBound_(0),
      upperBound_(0),
      zoomFactor_(1.0f),
      zoomPosition_(0),
      pen_(QBrush(Qt::white), 3, Qt::SolidLine)
{
    font_.setPixelSize(30);
    font_.setWeight(75);
    font_.setItalic(true);
}

Indicator::~Indicator() = default;

void Indicator::paint(QPainter& painter)
{
    if (!visible_)
        return;
    paintFlag(painter, true, true);
}

void Indicator::paintFlag(QPainter& painter, bool fill, bool title)
{
    painter.setFont(font_);
    painter.setPen(pen_);
    int x0 = 0;
    int y0 = 0;
    const short* symbol = nullptr;
    getIndicPos(&x0, &y0, &symbol);
    const bool titled = title && !title_.isEmpty();
    const QPointF at = QPoint(x0, y0) + getTitlePos();
    // A title that runs past the flag's edge ("2-40dB" of the spectrum's zero line) widens the
    // flag to hold it; a title that fits leaves the flag as it is.
    int width = kWidth;
    if (titled) {
        const QFontMetricsF metrics(font_, painter.device());
        const qreal right = at.x() + metrics.tightBoundingRect(title_).right();
        if (right > x0 + kWidth)
            width = static_cast<int>(std::ceil(right + kTitleMargin)) - x0;
    }
    const QRectF tag(x0, y0, width, kHeight);
    if (fill) {
        const QRect filled(QPoint(x0, y0), QPoint(x0 + width, y0 + kHeight));
        painter.fillRect(filled, fillColor_);
        // A flag drawn over another (two channels at one level) hides the title under it.
        if (layout_ && fillColor_.alpha() == 255)
            layout_->covers(&painter, filled);
    }
    drawSymbol(painter, x0, y0, symbol);
    if (!titled)
        return;
    // Through the layout, the title is recorded and drawn within the flag's rectangle.
    if (layout_)
        layout_->textWithin(&painter, at, title_, fillColor_, tag);
    else
        painter.drawText(at, title_);
}

void Indicator::drawSymbol(QPainter& painter, int x0, int y0, const short* symbol)
{
    if (!symbol)
        return;
    // With symbol[0] = 2, eight more entries are read: two lines between corner-relative points.
    const short* s = symbol + 1;
    for (int i = 0; i < symbol[0]; ++i, s += 4)
        painter.drawLine(x0 + s[0], y0 + s[1], x0 + s[2], y0 + s[3]);
}

void Indicator::setZoom(float factor, int position)
{
    zoomFactor_ = factor;
    zoomPosition_ = position;
    // extra 0: the flag is re-placed from its stored value alone.
    setPositionFromSetup(value_, 0);
}

void Indicator::setModel(short)
{
}

float Indicator::factor() const
{
    return usableZoomFactor(zoomFactor_);
}

bool Indicator::isNear(QPoint& p)
{
    if (!visible_ || !movable_)
        return false;
    int x0 = 0;
    int y0 = 0;
    const short* symbol = nullptr;
    getIndicPos(&x0, &y0, &symbol);
    const int px = p.x();
    // The point comes with y upward; 1000 − y brings it to the flags' y-down units. The box tested
    // is the plain kWidth × kHeight one, without any widening by a title.
    const int py = 1000 - p.y();
    return px >= x0 && px <= x0 + kWidth && py >= y0 && py <= y0 + kHeight;
}

void Indicator::setActive(bool active)
{
    // Only a visible flag going from active to inactive posts; activating again, or deactivating
    // twice, posts nothing.
    if (visible_ && active_ && !active)
        sendRequest();
    active_ = active;
}

void Indicator::sendRequest()
{
    pipe_dial request{REQ_SET_PARAM, parameter_, 0, value_, 0.0f, senderValue(MENU_id)};
    o_g_consMessageBox.send(&request);
}

void Indicator::setColor(unsigned short index)
{
    fillColor_ = getZincColor(index);
}
