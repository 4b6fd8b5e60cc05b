/*
 * Records what an item painted so that a check of the screen can read it back. Each method draws
 * through the painter first, then appends an Entry whose rectangle is mapped by the painter's
 * combined transform into item coordinates. begin clears the list at the start of a paint, and
 * entries hands out a copy. Every touch of the list goes under one mutex, because the paint may
 * run in a different thread from the reader.
 */
#include "ui/frame/paintedlayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>

void PaintedLayout::begin()
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

void PaintedLayout::text(QPainter* painter, const QPointF& baseline, const QString& text, const QColor& behind)
{
    painter->drawText(baseline, text);
    // An empty text has no ink, so nothing is recorded for it, although it was still passed to
    // drawText.
    if (text.isEmpty())
        return;
    // The ink of the text, not its line box: lines closer than the font's leading still read.
    const QFontMetricsF metrics(painter->font(), painter->device());
    const QRectF box = metrics.tightBoundingRect(text).translated(baseline);
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({text, painter->combinedTransform().mapRect(box), painter->pen().color(), behind, false, QRectF()});
}

void PaintedLayout::textWithin(QPainter* painter, const QPointF& baseline, const QString& text,
                               const QColor& behind, const QRectF& within)
{
    painter->drawText(baseline, text);
    if (text.isEmpty())
        return;
    const QFontMetricsF metrics(painter->font(), painter->device());
    const QRectF box = metrics.tightBoundingRect(text).translated(baseline);
    const QTransform& to = painter->combinedTransform();
    std::lock_guard<std::mutex> lock(mutex_);
    // The ink box and the enclosing box go through the same transform, so the check compares them
    // in one coordinate system.
    entries_.push_back({text, to.mapRect(box), painter->pen().color(), behind, false, to.mapRect(within)});
}

void PaintedLayout::fill(QPainter* painter, const QRectF& rect, const QColor& colour)
{
    painter->fillRect(rect, colour);
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({QString(), painter->combinedTransform().mapRect(rect), colour, QColor(), true, QRectF()});
}

void PaintedLayout::covers(QPainter* painter, const QRectF& rect)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is drawn here: the item painted the shape itself, and only its rectangle is recorded
    // as hiding what lies under it.
    entries_.push_back({QString(), painter->combinedTransform().mapRect(rect), QColor(), QColor(), true, QRectF()});
}

void PaintedLayout::picture(QPainter* painter, const QRectF& target, const QPixmap& picture)
{
    painter->drawPixmap(target, picture, QRectF(picture.rect()));
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({QString(), painter->combinedTransform().mapRect(target), QColor(), QColor(), false, QRectF()});
}

std::vector<PaintedLayout::Entry> PaintedLayout::entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}
