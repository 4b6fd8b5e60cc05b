#include "ui/traces/trace.h"

#include "acquisition/TAcquisition.h"
#include "board/lock.h"
#include "core/gest_db.h"
#include "ui/frame/zinccolor.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRect>
#include <QTransform>
#include <algorithm>
#include <cstring>
#include <limits>

namespace {

TAcquisition* acquisitionOfKind(short kind)
{
    const TSetupLinks& links = setupLinks();
    switch (kind) {
    case 0: return links.acqCh1;
    case 1: return links.acqCh2;
    case 2: return links.acqCh3;
    case 3: return links.acqCh4;
    case 4: return links.refAcqCh1;
    case 5: return links.refAcqCh2;
    case 6: return links.refAcqCh3;
    case 7: return links.refAcqCh4;
    case 13: return links.maskAcq;
    default: return links.powerAcq;
    }
}

// Truncation toward zero, saturated (NaN goes to the low end): a huge zoom must not wrap a row
// back into the window.
int64_t truncSaturated(float value)
{
    constexpr float kLimit = 1e12f;
    if (!(value > -kLimit))
        return -static_cast<int64_t>(kLimit);
    if (!(value < kLimit))
        return static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(value);
}

} // namespace

Trace::Trace(short kind) : kind_(kind), acquisition_(acquisitionOfKind(kind))
{
    pen_.setColor(Qt::lightGray);
    pen_.setWidth(2);
    pen_.setCosmetic(true);
    std::fill(std::begin(rows_), std::end(rows_), kEmptyRow);
    std::fill(std::begin(work_), std::end(work_), kEmptyRow);
}

Trace::~Trace()
{
    stopWorker();
}

void Trace::computeSamplesToPixels()
{
    worker_.computeSamplesToPixels(this);
}

int16_t Trace::rowOfCode(uint32_t code, float scale, int32_t offset)
{
    if (code >= kInvalidSampleFrom)
        return kEmptyRow;
    const int64_t row = truncSaturated(static_cast<float>(code) * scale) + offset;
    return static_cast<int16_t>(std::clamp<int64_t>(row, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

void Trace::samplesToPixels()
{
    if (!acquisition_)
        return;
    bool compressed;
    float scale;
    int32_t offset;
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        compressed = compressed_;
        scale = scale_;
        offset = offset_;
    }
    {
        TMutexLock lock(o_g_imageMutex);
        const uint32_t* codes = compressed ? acquisition_->loggerEnvelope : acquisition_->loggerRaw;
        for (int i = 0; i < kRows; ++i)
            work_[i] = rowOfCode(codes[i], scale, offset);
    }
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        changed = !ready_.load(std::memory_order_relaxed) || std::memcmp(rows_, work_, sizeof rows_) != 0;
        if (changed)
            std::memcpy(rows_, work_, sizeof rows_);
    }
    ready_.store(true, std::memory_order_release);
    conversions_.fetch_add(1, std::memory_order_acq_rel);
    if (changed && changed_)
        changed_();
}

bool Trace::copyRows(int16_t* out) const
{
    if (!ready())
        return false;
    std::lock_guard<std::mutex> lock(rowsMutex_);
    std::memcpy(out, rows_, sizeof rows_);
    return true;
}

void Trace::reduceColumns(const int16_t* rows, short* columns)
{
    for (int k = 0; k < kColumns; ++k) {
        const int16_t* r = rows + 5 * k;
        short lo = kEmptyRow;
        short hi = kEmptyRow;
        if (r[0] != kEmptyRow) {
            lo = hi = r[0];
            // The next column's first row joins neighbouring columns.
            const int last = k < kColumns - 1 ? 5 : 4;
            for (int j = 1; j <= last; ++j) {
                if (r[j] == kEmptyRow)
                    continue;
                lo = std::min<short>(lo, r[j]);
                hi = std::max<short>(hi, r[j]);
            }
        }
        columns[2 * k] = lo;
        columns[2 * k + 1] = hi;
    }
}

bool Trace::computePolygon(short* columns) const
{
    int16_t rows[kRows];
    if (!copyRows(rows))
        return false;
    reduceColumns(rows, columns);
    return true;
}

bool Trace::columnRect(int k, short minimum, short maximum, QRect* rect)
{
    if (minimum == kEmptyRow && maximum == kEmptyRow)
        return false;
    if (minimum == kEmptyRow)
        minimum = maximum;
    else if (maximum == kEmptyRow)
        maximum = minimum;
    *rect = QRect(QPoint(2 * k, minimum), QPoint(2 * k + 1, maximum - 1));
    return true;
}

namespace {

// The outline the paint engine's stroker makes of a rectangle's closed outline (corners
// left-top, right-top, right-bottom, left-bottom) under a solid two-unit pen with bevel joins,
// its corners given in device pixels with left < right and top <= bottom: the outer contour
// with its corners cut, then the inner one through the corners; a flat rectangle gives the same
// contour twice. Filled with the pen's brush and the non-zero rule, it covers the same pixels by
// the same amounts as the stroke, without the stroker's angles and intersections; the picture
// test holds it to the stroke of the Qt in use. Returns the points: the first of each contour
// is a move, the others lines.
constexpr int kFlatOutlinePoints = 10;
constexpr int kOutlinePoints = 22;

int strokeOutline(qreal left, qreal top, qreal right, qreal bottom, QPointF* points)
{
    if (top == bottom) {
        for (int contour = 0; contour < 2; ++contour) {
            QPointF* p = points + 5 * contour;
            p[0] = {left, top - 1};
            p[1] = {right, top - 1};
            p[2] = {right, top + 1};
            p[3] = {left, top + 1};
            p[4] = {left, top - 1};
        }
        return kFlatOutlinePoints;
    }
    const QPointF outline[kOutlinePoints] = {
        {left, top - 1}, {right, top - 1}, {right + 1, top}, {right + 1, bottom}, {right, bottom + 1},
        {left, bottom + 1}, {left - 1, bottom}, {left - 1, top}, {left, top - 1},
        {left + 1, top}, {left + 1, bottom}, {left, bottom}, {left, bottom - 1}, {right, bottom - 1},
        {right, bottom}, {right - 1, bottom}, {right - 1, top}, {right, top}, {right, top + 1},
        {left, top + 1}, {left, top}, {left + 1, top}};
    std::copy(std::begin(outline), std::end(outline), points);
    return kOutlinePoints;
}

// The path of an outline's points (strokeOutline). A path that holds an outline of the same
// kind already only has its points moved: the same elements, without building them again.
void setOutlinePath(const QPointF* points, int count, QPainterPath* path)
{
    if (path->elementCount() == count) {
        for (int i = 0; i < count; ++i)
            path->setElementPositionAt(i, points[i].x(), points[i].y());
        return;
    }
    const int secondContour = count == kOutlinePoints ? 9 : 5;
    path->clear();
    path->setFillRule(Qt::WindingFill);
    for (int i = 0; i < count; ++i) {
        if (i == 0 || i == secondContour)
            path->moveTo(points[i]);
        else
            path->lineTo(points[i]);
    }
}

} // namespace

// For a cosmetic pen the paint engine maps each rectangle's corners to the device and strokes
// the outline there with a pen of the same width. The traces' pen (solid, two pixels, bevel
// joins) on a painter that only scales, without flipping, gets its outline filled here instead:
// the same outline the stroker makes, so the same pixels, without the stroker's work and two
// changes of transform a rectangle. Other pens, and painters that rotate, flip or whose device
// keeps a pixel ratio of its own, draw as before.
void Trace::drawColumns(QPainter* painter, const QPen& pen, const QRect* rects, int count)
{
    const QTransform toDevice = painter->deviceTransform();
    if (!pen.isCosmetic() || pen.widthF() != 2.0 || pen.style() != Qt::SolidLine || pen.joinStyle() != Qt::BevelJoin
        || toDevice.type() > QTransform::TxScale || !(toDevice.m11() > 0.0) || !(toDevice.m22() > 0.0)
        || painter->device()->devicePixelRatioF() != 1.0) {
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRects(rects, count);
        return;
    }
    painter->save();
    painter->setViewTransformEnabled(false);
    painter->setWorldTransform(QTransform());
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen.brush());
    // One path of each kind, flat and not, reused rectangle after rectangle.
    QPainterPath outlines[2];
    QPointF points[kOutlinePoints];
    for (int i = 0; i < count; ++i) {
        // The rectangle's corners in device pixels.
        const QPointF topLeft = toDevice.map(QPointF(rects[i].x(), rects[i].y()));
        const QPointF bottomRight =
            toDevice.map(QPointF(rects[i].x() + rects[i].width(), rects[i].y() + rects[i].height()));
        if (!(topLeft.x() < bottomRight.x()) || !(topLeft.y() <= bottomRight.y())) {
            // A rectangle turned inside out (none of the columns is): the engine's own stroke.
            QPen devicePen = pen;
            devicePen.setCosmetic(false);
            painter->setPen(devicePen);
            painter->setBrush(Qt::NoBrush);
            const QPointF corners[4] = {topLeft, QPointF(bottomRight.x(), topLeft.y()), bottomRight,
                                        QPointF(topLeft.x(), bottomRight.y())};
            painter->drawPolygon(corners, 4);
            painter->setPen(Qt::NoPen);
            painter->setBrush(pen.brush());
            continue;
        }
        const int n = strokeOutline(topLeft.x(), topLeft.y(), bottomRight.x(), bottomRight.y(), points);
        QPainterPath& outline = outlines[n == kOutlinePoints ? 1 : 0];
        setOutlinePath(points, n, &outline);
        painter->drawPath(outline);
    }
    painter->restore();
}

void Trace::paint(QPainter* painter)
{
    short columns[2 * kColumns];
    if (!computePolygon(columns))
        return;
    QRect rects[kColumns];
    int count = 0;
    for (int k = 0; k < kColumns; ++k)
        if (columnRect(k, columns[2 * k], columns[2 * k + 1], &rects[count]))
            ++count;
    if (count > 0)
        drawColumns(painter, pen_, rects, count);
}

void Trace::setColor(unsigned short index)
{
    pen_.setColor(getZincColor(index));
}

void Trace::darkerColor(unsigned short factor)
{
    pen_.setColor(pen_.color().darker(factor));
}

void Trace::setVerticalZoom(float factor, int position)
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    if (compressed_) {
        scale_ = kScale;
        offset_ = kOffset;
        return;
    }
    scale_ = factor * kScale;
    const float offset = factor * -1500.0f - static_cast<float>(position);
    offset_ = static_cast<int32_t>(std::clamp<int64_t>(truncSaturated(offset), std::numeric_limits<int32_t>::min(),
                                                       std::numeric_limits<int32_t>::max()));
}

void Trace::setCompressed(bool compressed)
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    compressed_ = compressed;
    if (compressed) {
        scale_ = kScale;
        offset_ = kOffset;
    }
}

bool Trace::compressed() const
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    return compressed_;
}

float Trace::scale() const
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    return scale_;
}

int32_t Trace::offset() const
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    return offset_;
}
