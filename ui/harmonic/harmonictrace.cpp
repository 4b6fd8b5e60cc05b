/*
 * Turns the 64 harmonic levels of one acquisition into signed bar heights on a 0-1000 scale and
 * draws them. computeSamplesToPixels picks the acquisition for its slot, checks the shared results
 * block and calls heightsOf. paint then only reads heights_. Channel slots draw thin bars side by
 * side in each order's column, and the power slot draws full-width bars that are filled when
 * positive and outlined when negative.
 */
#include "ui/harmonic/harmonictrace.h"

#include "acquisition/TAcquisition.h"
#include "core/gest_db.h"
#include "core/harmonic_results.h"
#include "ui/frame/zinccolor.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

HarmonicTrace::HarmonicTrace(uint16_t identifier, QObject* parent) : QObject(parent), identifier_(identifier) {}

void HarmonicTrace::setColor(unsigned short index)
{
    colour_ = getZincColor(index);
}

void HarmonicTrace::heightsOf(const double (&levels)[64], int16_t (&heights)[64])
{
    // Only order 0 counts by its size: the DC term may be negative.
    double reference = std::fabs(levels[0]);
    // Orders 1-63 count by signed value, so a negative level there never raises the reference.
    for (int i = 1; i < 64; ++i)
        reference = std::max(reference, levels[i]);
    // The negated comparison also catches NaN, which compares false with everything.
    if (!(reference > 0.0) || !std::isfinite(reference)) {
        std::fill(std::begin(heights), std::end(heights), int16_t(0));
        return;
    }
    for (int i = 0; i < 64; ++i) {
        // Example: DC -60 and largest other level 30 give reference 60, so DC gets -1000 and the
        // 30 gets 500; the cast truncates, so 499.9 becomes 499.
        const double h = levels[i] * 1000.0 / reference;
        if (!std::isfinite(h))
            heights[i] = 0;
        else if (h > 1000.0)
            heights[i] = 1000;
        else if (h > -1000.0)
            heights[i] = static_cast<int16_t>(h);
        else
            heights[i] = -1000;
    }
}

TAcquisition* harmonicSlotTrace(int slot)
{
    // Slot 4 takes the power acquisition; every other slot goes to channelTrace.
    return slot == 4 ? setupLinks().powerAcq : channelTrace(slot);
}

void HarmonicTrace::computeSamplesToPixels()
{
    const TSetupLinks& l = setupLinks();
    TAcquisition* trace = harmonicSlotTrace(identifier_);
    const THarmonicResults* block = l.harmonicResultsPtr;
    // The results block is indexed by slot. A missing trace, a missing block or an unmeasured slot
    // zeroes every bar, so paint draws nothing for it.
    if (!trace || !block || block[identifier_].status == HARMONIC_NOT_MEASURED) {
        std::fill(std::begin(heights_), std::end(heights_), int16_t(0));
        return;
    }
    heightsOf(trace->harmonicTable, heights_);
}

void HarmonicTrace::paint(QPainter* painter) const
{
    // Channel bars are 4 wide at offset 4 × identifier: identifier 2 at order 5 spans x 88-92.
    // Negative heights are drawn upward by their size.
    if (identifier_ < kHarmonicPowerRecord) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour_);
        for (int i = 0; i < 64; ++i) {
            if (heights_[i] != 0)
                painter->drawRect(QRectF(16 * i + 4 * identifier_, 0, 4, std::abs(heights_[i])));
        }
        return;
    }
    for (int i = 0; i < 64; ++i) {
        const int h = heights_[i];
        if (h == 0)
            continue;
        if (h > 0) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(colour_);
        } else {
            // A negative power level is a 4-wide outline in the trace colour; a positive one is a
            // filled bar.
            painter->setPen(QPen(colour_, 4));
            painter->setBrush(Qt::NoBrush);
        }
        painter->drawRect(QRectF(16 * i, 0, 16, std::abs(h)));
    }
}
