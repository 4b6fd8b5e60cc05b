// Measurement kernels: levels, edges, periods and means of a trace window.
#include "acquisition/measkernel.h"
#include "acquisition/vectorpath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

// The straightforward implementation the fast kernels must match word for word: one scalar pass
// for the histogram and the extremes, every visited sample walked in the edge search.
namespace slow {


// Signed 128-bit integer for the means: the terms of squares - 2·r·sum + n·r² can each pass 2^57
// and their difference can go negative before the final division.
__extension__ typedef __int128 TWide;

// Words at or above this value are not samples; below it only the low 20 bits (kCodeMask) are the
// code, so bits 20 to 29 are ignored.
constexpr uint32_t kInvalidFrom = 0x40000000u;
constexpr uint32_t kCodeMask = 0xFFFFFu;
// Windows given to measT and the edge searches are clamped to [0, kTraceSize].
constexpr int32_t kTraceSize = 100000;

// 1024 codes a bin over the measured range: bins 0..281.
constexpr int kBins = 282;
// Zero bins on each side, so that the three-bin windows at the ends of the range read nothing.
constexpr int kPad = 2;
// The two zero bins on each side let the three-bin window read one bin past either end without a
// bounds check.
constexpr int kPaddedBins = kBins + 2 * kPad;
// Interleaved copies of the histogram: a run of equal codes does not wait on one counter.
constexpr int kLanes = 4;
// One count in a packed bin word: counts live in bits 40 and up, code sums in bits 0 to 39.
constexpr uint64_t kCountUnit = uint64_t{1} << 40;

// Added to the 50 % level to make the third level; a period is counted only after both the 50 %
// and this level have been crossed.
constexpr int kHysteresis = 8190;
// The edge search runs only when maxCode - minCode reaches this many codes.
constexpr uint32_t kMinEdgeAmplitude = 16381;

// Sums of the valid codes of a window.
struct TTotals {
    uint64_t sum = 0;
    uint64_t squares = 0;  // of the codes themselves; exact up to 2^23 samples
    int64_t count = 0;
};

// Branch-free: an invalid word is multiplied by zero so it adds nothing, and its count adds 0.
// Results are added to t, so several calls build up one total.
void addRange(const uint32_t* samples, int64_t from, int64_t to, TTotals& t)
{
    uint64_t sum = 0;
    uint64_t squares = 0;
    int64_t count = 0;
    for (int64_t i = from; i < to; ++i) {
        const uint32_t w = samples[i];
        const uint64_t valid = w < kInvalidFrom;
        const uint64_t code = (w & kCodeMask) * valid;
        sum += code;
        squares += code * code;
        count += static_cast<int64_t>(valid);
    }
    t.sum += sum;
    t.squares += squares;
    t.count += count;
}

// Mean and mean of (code - reference)^2, both 0 without a sample: exact integer sums, rounded
// once at the end.
void means(const TTotals& t, int32_t reference, double& mean, double& meanSquare)
{
    // An empty window gives zero for both means rather than dividing by zero.
    if (t.count == 0) {
        mean = 0.0;
        meanSquare = 0.0;
        return;
    }
    const TWide r = reference;
    // Σ(c - r)^2 expanded as Σc² - 2rΣc + n·r². Example: codes 3 and 5 with reference 4 give 34 -
    // 64 + 32 = 2, so meanSquare = 1.
    const TWide squares = static_cast<TWide>(t.squares) - 2 * r * static_cast<TWide>(t.sum) +
                          static_cast<TWide>(t.count) * r * r;
    mean = static_cast<double>(t.sum) / static_cast<double>(t.count);
    meanSquare = static_cast<double>(squares) / static_cast<double>(t.count);
}

// Bit k set when the code is at or above level k (10 %, 50 %, hysteresis, 90 %): the XOR of two
// zones tells exactly which levels lie between two samples.
inline unsigned zoneOf(int32_t v, const int32_t (&levels)[4])
{
    // Example: going from zone 0b0011 to 0b1111 gives XOR 0b1100, so the step crossed the
    // hysteresis and 90 % levels.
    return static_cast<unsigned>(v >= levels[0]) | static_cast<unsigned>(v >= levels[1]) << 1 |
           static_cast<unsigned>(v >= levels[2]) << 2 | static_cast<unsigned>(v >= levels[3]) << 3;
}

// Mean of the codes of bins [from, from + 3) (clipped to the table); false when they hold none.
bool levelMean(const uint32_t* counts, const uint64_t* sums, int from, uint32_t& level)
{
    uint64_t n = 0;
    uint64_t s = 0;
    // Bins below 0 or at kBins and beyond are skipped; counts are read at b + kPad in the padded
    // table.
    for (int b = std::max(from, 0); b < std::min(from + 3, kBins); ++b) {
        n += counts[b + kPad];
        s += sums[b + kPad];
    }
    if (n == 0) {
        // With no samples, the level is the code at the centre of the three-bin span: its first
        // code is kMeasRangeLow + 1024·from and it is 3072 codes wide, hence + 1536.
        level = static_cast<uint32_t>(static_cast<int64_t>(kMeasRangeLow) + 1024 * int64_t{from} + 1536);
        return false;
    }
    // Integer division, so the mean is truncated toward zero.
    level = static_cast<uint32_t>(s / n);
    return true;
}

// Walks the window, visiting one sample in step, and tracks which of the four levels each move
// crosses. The first four full edges fill the rise, fall and next-edge fields. Each later
// half-swing is a period if it moves in the first edge's direction, otherwise an other edge. When
// counted is given, it collects the 50 % index of the first edge and of every counted period.
void edgeSearch(const uint32_t* samples, mesures* m, int32_t lo, int32_t hi, int step,
                std::vector<int32_t>* counted = nullptr)
{
    const int32_t top = static_cast<int32_t>(m->topLevel);
    const int32_t base = static_cast<int32_t>(m->baseLevel);
    const int32_t a = top - base;
    // Computed in 64 bits so top + base cannot overflow.
    const int32_t mid = static_cast<int32_t>((int64_t{top} + base) / 2);
    const int32_t levels[4] = {base + a / 10, mid, mid + kHysteresis, top - a / 10};

    int32_t i = lo;
    // Leading invalid words are skipped; the first valid sample gives the starting zone, and later
    // visits step from its index, not from lo.
    while (i < hi && samples[i] >= kInvalidFrom)
        ++i;
    if (i >= hi)
        return;
    unsigned zone = zoneOf(static_cast<int32_t>(samples[i] & kCodeMask), levels);

    int32_t cross10 = 0, cross50 = 0, cross90 = 0;
    unsigned sinceEdge = 0;   // levels crossed since the last edge
    unsigned sinceCount = 0;  // levels crossed since the last period count
    int edges = 0;
    bool firstRising = false;
    for (i += step; i < hi; i += step) {
        const uint32_t w = samples[i];
        if (w >= kInvalidFrom)
            continue;
        const unsigned z = zoneOf(static_cast<int32_t>(w & kCodeMask), levels);
        if (z == zone)
            continue;
        const unsigned crossed = z ^ zone;
        const bool rose = z > zone;
        zone = z;
        // Each cross index keeps the last visited sample at which that level changed side.
        if (crossed & 1)
            cross10 = i;
        if (crossed & 2)
            cross50 = i;
        if (crossed & 8)
            cross90 = i;
        // Two accumulators: sinceEdge is cleared when an edge completes, sinceCount when a period
        // or other edge is counted.
        sinceEdge |= crossed;
        sinceCount |= crossed;

        // The period count first: the crossing that completes the first edge is no period.
        if ((sinceCount & 6) == 6 && edges > 0) {
            if (rose == firstRising) {
                ++m->periodCount;
                m->lastCross50 = cross50;
                if (counted)
                    counted->push_back(cross50);
            } else {
                ++m->otherEdgeCount;
            }
            sinceCount = 0;
        }

        // An edge is complete once all four levels have been crossed since the last one. Its
        // direction comes from whether 10 % was crossed before 90 %. If one step jumps over all
        // four levels, the indices are equal and that step's direction decides. Example: the
        // square wave jumps low→high at 500, giving rise10 = rise50 = rise90 = 500.
        if (sinceEdge == 15 && edges < 4) {
            const bool rising = cross10 < cross90 || (cross10 == cross90 && rose);
            if (edges == 0) {
                firstRising = rising;
                if (counted)
                    counted->push_back(cross50);
            }
            ++edges;
            sinceEdge = 0;
            // Next-edge fields are filled only after both a first rise and a first fall have been
            // recorded.
            const bool both = (m->flags & MEAS_RISE) && (m->flags & MEAS_FALL);
            if (rising) {
                if (!(m->flags & MEAS_RISE)) {
                    m->rise10 = static_cast<uint32_t>(cross10);
                    m->rise50 = static_cast<uint32_t>(cross50);
                    m->rise90 = static_cast<uint32_t>(cross90);
                    m->flags |= MEAS_RISE;
                } else if (both && !(m->flags & MEAS_NEXT_RISE)) {
                    m->nextRise50 = static_cast<uint32_t>(cross50);
                    m->flags |= MEAS_NEXT_RISE;
                }
            } else {
                if (!(m->flags & MEAS_FALL)) {
                    m->fall90 = static_cast<uint32_t>(cross90);
                    m->fall50 = static_cast<uint32_t>(cross50);
                    m->fall10 = static_cast<uint32_t>(cross10);
                    m->flags |= MEAS_FALL;
                } else if (both && !(m->flags & MEAS_NEXT_FALL)) {
                    m->nextFall50 = static_cast<uint32_t>(cross50);
                    m->flags |= MEAS_NEXT_FALL;
                }
            }
        }
    }

    // A period count far from what the first period predicts is not trusted.
    constexpr int32_t kChecked = 0x800 | 0x400 | 0x100 | 0x20;
    // The first period p must lie between s/(k+2) and s/(k-2), where s spans from the first edge
    // to the last counted crossing. Both sides are scaled by 64 so the integer division keeps
    // finer steps. Example: k = 10, s = 20000 accepts p from 1666 to 2500. A first period of 300
    // instead drops the count to 1 and ends the count at the next edge.
    if ((m->flags & kChecked) == kChecked && m->periodCount <= 49 && m->periodCount > 2) {
        const bool riseFirst = firstRising;
        const int64_t p = riseFirst ? int64_t{m->nextRise50} - m->rise50 : int64_t{m->nextFall50} - m->fall50;
        const int64_t s = int64_t{m->lastCross50} - (riseFirst ? m->rise50 : m->fall50);
        const int64_t k = m->periodCount;
        if (64 * p < 64 * s / (k + 2) || 64 * p > 64 * s / (k - 2)) {
            m->periodCount = 1;
            m->lastCross50 = static_cast<int32_t>(riseFirst ? m->nextRise50 : m->nextFall50);
        }
    }

    // Edges too close to be real.
    if ((m->flags & 0xFF0) == 0xFF0) {
        // Example: square(4) has rise50 = 2 and nextRise50 = 6, so d = 4. Those flags are cleared
        // and the count zeroed, while square(10) with d = 10 keeps them.
        const int64_t d = int64_t{m->nextRise50} - m->rise50;
        if (d >= -4 && d <= 4) {
            m->flags &= ~0xFF0;
            m->periodCount = 0;
        }
    }
}

int32_t measT(const uint32_t* samples, mesures* m, int32_t first, int32_t last, int step)
{
    // Windows may be given in either order and beyond the trace; both ends are clamped into [0,
    // kTraceSize], and a step below 1 becomes 1.
    const int32_t lo = std::clamp(std::min(first, last), 0, kTraceSize);
    const int32_t hi = std::clamp(std::max(first, last), 0, kTraceSize);
    if (step < 1)
        step = 1;

    // Only these three fields are reset up front, so a window with no valid sample leaves every
    // other field as it was.
    m->flags = 0;
    m->periodCount = 0;
    m->otherEdgeCount = 0;

    // Count (bits 40 and up) and sum of the codes (bits 0-39) of each bin, in one word so that
    // a sample costs one update; a window of 100,000 codes below 2^20 cannot carry over.
    uint64_t bins[kLanes][kPaddedBins];
    std::memset(bins, 0, sizeof bins);

    // One pass: histogram, per-bin sums and the extremes with their last indices.
    uint32_t minCode = kMeasRangeHigh;
    uint32_t maxCode = kMeasRangeLow;
    int32_t minIndex = 0;
    int32_t maxIndex = 0;
    int64_t valid = 0;
    for (int32_t i = lo; i < hi; ++i) {
        const uint32_t w = samples[i];
        if (w >= kInvalidFrom)
            continue;
        // Codes are clamped into the measured range first, so a clipped sample shows up as an
        // extreme equal to a range end.
        const uint32_t v = std::min(std::max(w & kCodeMask, kMeasRangeLow), kMeasRangeHigh);
        const uint32_t bin = ((v - kMeasRangeLow) >> 10) + kPad;
        // Lanes are picked by the low two index bits; one addition updates both the count and the
        // sum of the bin.
        bins[i & (kLanes - 1)][bin] += kCountUnit + v;
        if (v <= minCode) {
            minCode = v;
            minIndex = i;
        }
        if (v >= maxCode) {
            maxCode = v;
            maxIndex = i;
        }
        ++valid;
    }
    if (valid == 0)
        return m->flags;

    uint32_t hist[kPaddedBins];
    uint64_t binSums[kPaddedBins];
    // The lanes are merged back: high bits give the count, the low 40 bits the code sum.
    for (int b = 0; b < kPaddedBins; ++b) {
        uint64_t n = 0;
        uint64_t s = 0;
        for (int lane = 0; lane < kLanes; ++lane) {
            n += bins[lane][b] >> 40;
            s += bins[lane][b] & (kCountUnit - 1);
        }
        hist[b] = static_cast<uint32_t>(n);
        binSums[b] = s;
    }
    auto window = [&hist](int centre) {
        // centre - 1 .. centre + 1; bins beyond the table are empty.
        if (centre < -1 || centre > kBins)
            return uint64_t{0};
        const int c = centre + kPad;
        return uint64_t{hist[c - 1]} + hist[c] + hist[c + 1];
    };

    m->minCode = minCode;
    m->maxCode = maxCode;
    m->minIndex = minIndex;
    m->maxIndex = maxIndex;
    // An extreme is valid only when it sits strictly inside the range, that is, was not clamped at
    // either end.
    if (minCode != kMeasRangeHigh && minCode != kMeasRangeLow)
        m->flags |= MEAS_MIN_VALID;
    if (maxCode != kMeasRangeHigh && maxCode != kMeasRangeLow)
        m->flags |= MEAS_MAX_VALID;
    m->overrange = (minCode == kMeasRangeLow || maxCode == kMeasRangeHigh) ? 1 : 0;

    // Level groups: the densest three-bin window climbing from the lowest code, and its
    // mirror coming down from the highest.
    const uint64_t threshold = static_cast<uint64_t>(valid / 20);
    const int g = static_cast<int>((minCode - kMeasRangeLow) >> 10);
    const int h = static_cast<int>((maxCode - kMeasRangeLow) >> 10);

    int baseBin = g;
    {
        const int stop = (7 * h + g) / 10;
        int found = -1;
        uint64_t foundSum = 0;
        // Climbs from the bin above the minimum. It remembers the last window above the threshold
        // and stops on reaching 70 % of the way from g to h, or, once a window has passed, at the
        // first window the next does not exceed. At least one window is always read.
        for (int j = g + 1;; ++j) {
            const uint64_t s = window(j);
            if (s > threshold) {
                found = j;
                foundSum = s;
            }
            if (j + 1 >= stop)
                break;
            if (found >= 0 && window(j + 1) <= s)
                break;
        }
        // The group is used only when it is more than four bins from the other extreme; otherwise
        // baseBin stays at the minimum's bin.
        if (found >= 0 && std::abs(h - found) > 4 && foundSum >= threshold)
            baseBin = found;
    }
    int topBin = h - 1;
    {
        const int stop = (h + 7 * g) / 10;
        int found = -1;
        uint64_t foundSum = 0;
        // Mirror of the base search, coming down from the bin below the maximum toward 30 % of the
        // way up from g.
        for (int k = h - 1;; --k) {
            const uint64_t s = window(k);
            if (s > threshold) {
                found = k;
                foundSum = s;
            }
            if (k - 1 <= stop)
                break;
            if (found >= 0 && window(k - 1) <= s)
                break;
        }
        if (found >= 0 && std::abs(found - g) > 4 && foundSum >= threshold)
            topBin = found - 1;
    }

    uint32_t level = 0;
    const bool topFound = levelMean(hist, binSums, topBin, level);
    m->topLevel = level;
    const bool baseFound = levelMean(hist, binSums, baseBin - 1, level);
    m->baseLevel = level;
    if (minCode != kMeasRangeHigh && (m->flags & MEAS_MIN_VALID) && baseFound)
        m->flags |= MEAS_BASE_VALID;
    if (maxCode != kMeasRangeLow && (m->flags & MEAS_MAX_VALID) && topFound)
        m->flags |= MEAS_TOP_VALID;

    // Edges are searched only with both extremes inside the range and a swing of at least
    // kMinEdgeAmplitude codes.
    if ((m->flags & (MEAS_MIN_VALID | MEAS_MAX_VALID)) == (MEAS_MIN_VALID | MEAS_MAX_VALID) &&
        maxCode - minCode >= kMinEdgeAmplitude)
        edgeSearch(samples, m, lo, hi, step);
    return m->flags;
}

// Reads the flags, edges and period count left by measT (and confirmPeriods), so it must run after
// them on the same record. Its window is used as given, in either order.
int32_t measAmp(const uint32_t* samples, mesures* m, int32_t first, int32_t last, int32_t reference)
{
    const int64_t lo = std::min(first, last);
    const int64_t hi = std::max(first, last);

    // The whole periods, kept inside the window.
    int64_t from = 0;
    int64_t to = 0;
    const int32_t extremes = MEAS_MIN_VALID | MEAS_MAX_VALID;
    if ((m->flags & extremes) == extremes) {
        const bool rise = (m->flags & MEAS_RISE) != 0;
        const bool fall = (m->flags & MEAS_FALL) != 0;
        // The period window starts at the first edge's 50 % crossing. That is the fall when there
        // is no rise, when no edge was found, or when the fall came first; otherwise it is the
        // rise.
        const bool fallFirst = (fall && !rise) || (!fall && !rise) || (rise && fall && m->fall50 < m->rise50);
        if (m->periodCount != 0) {
            from = std::clamp<int64_t>(fallFirst ? m->fall50 : m->rise50, lo, hi);
            to = std::clamp<int64_t>(m->lastCross50, from, hi);
        }
        // Set whenever both extremes are valid, even when no period leaves an empty period window.
        m->flags |= MEAS_PERIOD_MEANS;
    }
    const bool periods = to > from;

    // The period totals, then the rest of the window after and before them.
    TTotals inPeriods;
    TTotals window;
    // The period totals are copied and extended by the tail and the head rather than summed again;
    // the sums are exact integers, so the order of ranges does not change them.
    if (periods) {
        addRange(samples, from, to, inPeriods);
        window = inPeriods;
        addRange(samples, to, hi, window);
        addRange(samples, lo, from, window);
    } else {
        addRange(samples, lo, hi, inPeriods);
        window = inPeriods;
    }

    means(inPeriods, reference, m->meanPeriods, m->meanSquarePeriods);
    means(window, reference, m->mean, m->meanSquare);
    m->sum = static_cast<double>(window.sum);
    m->count = static_cast<int32_t>(window.count);
    return m->flags;
}


// The periods of the step-two search counted again over every sample: kept when both agree and
// the crossings come steadily, else the edges of every sample, with no period when unsteady.
void confirmPeriods(const uint32_t* samples, mesures* m, int32_t first, int32_t last)
{
    // Average period in samples from the first edge's 50 % crossing to the last counted one.
    const auto period = [](const mesures& r) {
        int64_t start = r.fall50;
        if ((r.flags & MEAS_RISE) && (!(r.flags & MEAS_FALL) || r.rise50 < r.fall50))
            start = r.rise50;
        return double(r.lastCross50 - start) / r.periodCount;
    };
    // Only periods shorter than 64 samples are recounted at step one; longer ones keep the
    // step-two result.
    if (m->periodCount == 0 || period(*m) >= 64)
        return;
    // The copy keeps the levels and extremes but starts with the flags in the 0xFF0 mask cleared
    // and zero counters.
    mesures fine = *m;
    fine.flags &= ~0xFF0;
    fine.periodCount = 0;
    fine.otherEdgeCount = 0;
    std::vector<int32_t> counted;
    edgeSearch(samples, &fine, std::clamp(std::min(first, last), 0, kTraceSize),
               std::clamp(std::max(first, last), 0, kTraceSize), 1, &counted);
    bool steady = true;
    // Gaps outside half to one and a half times the mean gap are counted. At most one gap in 400
    // may be off; for example, 1000 crossings give 999 gaps and allow 2. Fewer than two crossings
    // count as steady.
    if (counted.size() >= 2) {
        const double gaps = double(counted.size() - 1);
        const double mean = double(counted.back() - counted.front()) / gaps;
        double off = 0;
        for (size_t k = 1; k < counted.size(); ++k) {
            const double gap = counted[k] - counted[k - 1];
            if (gap < mean / 2 || gap > 1.5 * mean)
                ++off;
        }
        steady = off <= gaps / 400;
    }
    // The step-two result stands when the search is steady, found periods, and the periods agree
    // within max(4/count, 0.25 %). Example: count 1000 and period 20 allow 0.05 samples.
    if (steady && fine.periodCount > 0 &&
        std::fabs(period(*m) - period(fine)) <= std::max(4.0 / m->periodCount, 0.0025 * period(fine)))
        return;
    const mesures coarse = *m;
    *m = fine;
    // The fine record is taken whole, but flags outside 0xFF0 are kept from the step-two pass.
    m->flags = (coarse.flags & ~0xFF0) | (fine.flags & 0xFF0);
    if (!steady) {
        // An unsteady trace keeps its first edges but no period count and no next edges.
        m->periodCount = 0;
        m->flags &= ~(MEAS_NEXT_RISE | MEAS_NEXT_FALL);
    }
}

int32_t measPix(const uint32_t* samples, mesures* m, int32_t first, int32_t last, int32_t reference)
{
    // Order matters: measT fills levels and edges at step two, confirmPeriods may replace the
    // edges, and measAmp reads both.
    measT(samples, m, first, last, 2);
    confirmPeriods(samples, m, first, last);
    return measAmp(samples, m, first, last, reference);
}

} // namespace slow

constexpr int kSize = 100000;
constexpr uint32_t kLow = 458736;   // 2.5 divisions below the centre
constexpr uint32_t kHigh = 589776;  // 2.5 divisions above
// Also the reference of most tests; a code at the centre of kLow and kHigh, 524256.
constexpr int32_t kCentreCode = 0x7FFE0;

std::vector<uint32_t> trace(const std::function<uint32_t(int)>& f, int size = kSize)
{
    std::vector<uint32_t> v(size);
    for (int i = 0; i < size; ++i)
        v[i] = f(i);
    return v;
}

// Low for the first half of every period, then high.
std::vector<uint32_t> square(int period, uint32_t low = kLow, uint32_t high = kHigh)
{
    // For period 1000 samples 0..499 are low and 500..999 high, so the first rise is at 500 and
    // the first fall at 1000.
    return trace([=](int i) { return i % period < period / 2 ? low : high; });
}

std::vector<uint32_t> noisySine(int period, double amplitude, unsigned seed)
{
    return trace([=](int i) {
        // Top ten bits of a multiplicative hash of the index, moved to -512..511 below.
        const unsigned noise = (static_cast<unsigned>(i) * 2654435761u + seed) >> 22;  // 0..1023
        return static_cast<uint32_t>(std::lround(kCentreCode + amplitude * std::sin(2 * M_PI * i / period))) +
               noise - 512;
    });
}

mesures filled()
{
    mesures m;
    // Every byte starts as 0xAB, so a field a kernel did not write is still caught by a byte
    // comparison.
    std::memset(&m, 0xAB, sizeof m);
    return m;
}

bool sameBytes(const mesures& a, const mesures& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(MeasKernel, SquareWaveGivesTheExactFigures)
{
    const std::vector<uint32_t> s = square(1000);
    mesures m = filled();
    meas_pix(s.data(), &m, 0, kSize, kCentreCode);
    EXPECT_EQ(m.flags, 0x3FFF);
    EXPECT_EQ(m.minCode, kLow);
    // Periods are counted at each later rise, 1500 through 99500: 99 of them. Both windows are
    // half low and half high, so the mean is 524256 and each sample is 65520 from the reference:
    // 65520² = 4292870400.
    EXPECT_EQ(m.minIndex, 99499);
    EXPECT_EQ(m.maxCode, kHigh);
    EXPECT_EQ(m.maxIndex, 99999);
    EXPECT_EQ(m.topLevel, kHigh);
    EXPECT_EQ(m.baseLevel, kLow);
    EXPECT_EQ(m.rise10, 500u);
    EXPECT_EQ(m.rise50, 500u);
    EXPECT_EQ(m.rise90, 500u);
    EXPECT_EQ(m.fall90, 1000u);
    EXPECT_EQ(m.fall50, 1000u);
    EXPECT_EQ(m.fall10, 1000u);
    EXPECT_EQ(m.nextRise50, 1500u);
    EXPECT_EQ(m.nextFall50, 2000u);
    EXPECT_EQ(m.lastCross50, 99500);
    EXPECT_EQ(m.periodCount, 99);
    EXPECT_EQ(m.mean, 524256.0);
    EXPECT_EQ(m.meanPeriods, 524256.0);
    EXPECT_EQ(m.meanSquare, 4292870400.0);
    EXPECT_EQ(m.meanSquarePeriods, 4292870400.0);
    EXPECT_EQ(m.count, 100000);
    EXPECT_EQ(m.sum, 524256.0 * 100000);
    EXPECT_EQ(m.overrange, 0);
}

TEST(MeasKernel, WindowWithoutValidSampleOnlyClearsTheCounters)
{
    // Both words are at or above kInvalidFrom, so no sample is valid; the even ones carry a
    // plausible code in their low bits.
    std::vector<uint32_t> s = trace([](int i) { return i % 2 ? 0x80000000u : 0x40000000u + kLow; });
    mesures m = filled();
    const mesures before = m;
    EXPECT_EQ(MeasPixT(s.data(), &m, 0, kSize, 2), 0);
    EXPECT_EQ(m.periodCount, 0);
    EXPECT_EQ(m.otherEdgeCount, 0);
    // The three fields measT resets are restored, so the comparison shows nothing else was
    // written.
    m.flags = before.flags;
    m.periodCount = before.periodCount;
    m.otherEdgeCount = before.otherEdgeCount;
    EXPECT_TRUE(sameBytes(m, before));

    meas_pix(s.data(), &m, 0, kSize, kCentreCode);
    EXPECT_EQ(m.flags, 0);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(m.mean, 0.0);
    EXPECT_EQ(m.meanSquarePeriods, 0.0);
}

struct TShapeCase {
    const char* name;
    std::function<uint32_t(int)> shape;
    int32_t flags;          // after meas_pix
    uint32_t minCode, maxCode;
    uint8_t overrange;
};

TEST(MeasKernel, ShapesGiveTheirValidityAndExtremes)
{
    const TShapeCase cases[] = {
        // Levels but no edge: the whole window is the period window.
        {"flat", [](int i) { return kCentreCode + (i % 7) * 1000u; }, 0x300F, kCentreCode, kCentreCode + 6000, 0},
        // Clipped at the largest codes.
        {"clipped", [](int i) { return i % 1000 < 500 ? kLow : 700000u; }, 0x000A, kLow, 668400, 1},
        {"below the range", [](int i) { return 100000u + i % 3; }, 0, 380112, 380112, 1},
        {"above the range", [](int) { return 0xFFFFFu; }, 0, 668400, 668400, 1},
        // Math results beyond the measured range on both sides.
        {"math range", [](int i) { return i % 2 ? 262176u : 786336u; }, 0, 380112, 668400, 1},
        {"math bottom", [](int) { return 262176u; }, 0, 380112, 380112, 1},
    };
    for (const TShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> s = trace(c.shape);
        mesures m = filled();
        meas_pix(s.data(), &m, 0, kSize, kCentreCode);
        EXPECT_EQ(m.flags, c.flags);
        EXPECT_EQ(m.minCode, c.minCode);
        EXPECT_EQ(m.maxCode, c.maxCode);
        EXPECT_EQ(m.overrange, c.overrange);
        EXPECT_EQ(m.periodCount, 0);
        EXPECT_EQ(m.count, kSize);
        EXPECT_EQ(m.meanPeriods, m.mean);
        EXPECT_EQ(m.meanSquarePeriods, m.meanSquare);
        // Levels stay inside the measured range even without a valid group.
        EXPECT_GE(m.baseLevel, kMeasRangeLow - 1024);
        EXPECT_LE(m.topLevel, kMeasRangeHigh + 3072);
    }
}

// Five periods of 10000 samples, then a tail: the tail's crossings count only when they pass the
// hysteresis level above 50 %.
TEST(MeasKernel, CrossingsWithoutHysteresisCountNoPeriod)
{
    // The first 50000 samples give a first rise at 5000 and periods at 15000..45000, four in all.
    // The tail then alternates pairs of a and b.
    const auto withTail = [](uint32_t a, uint32_t b) {
        return trace([=](int i) {
            if (i < 50000)
                return i % 10000 < 5000 ? kLow : kHigh;
            return i % 4 < 2 ? a : b;
        });
    };
    mesures quiet = filled();
    mesures noise = filled();
    mesures loud = filled();
    MeasPixT(withTail(520000, 520000).data(), &quiet, 0, kSize, 2);
    // The noise tail crosses 50 % but never the hysteresis level, so (sinceCount & 6) never
    // reaches 6 and nothing is added.
    MeasPixT(withTail(520000, 528000).data(), &noise, 0, kSize, 2);  // 50 % is 524256
    MeasPixT(withTail(520000, 540000).data(), &loud, 0, kSize, 2);   // past 524256 + 8190
    EXPECT_EQ(quiet.periodCount, 4);
    EXPECT_EQ(noise.periodCount, quiet.periodCount);
    EXPECT_EQ(noise.otherEdgeCount, quiet.otherEdgeCount);
    EXPECT_EQ(noise.lastCross50, quiet.lastCross50);
    EXPECT_GT(loud.periodCount, quiet.periodCount);
}

TEST(MeasKernel, EdgesCloserThanFiveSamplesAreDropped)
{
    mesures close = filled();
    MeasPixT(square(4).data(), &close, 0, kSize, 1);
    EXPECT_EQ(close.flags & 0xFF0, 0);
    EXPECT_EQ(close.periodCount, 0);
    EXPECT_EQ(close.flags & 0xF, 0xF);

    mesures apart = filled();
    // Rises at 5, 15, ..., 99995: the first is the edge and the other 9999 are periods.
    MeasPixT(square(10).data(), &apart, 0, kSize, 1);
    EXPECT_EQ(apart.flags & 0xFF0, 0xFF0);
    EXPECT_EQ(apart.nextRise50 - apart.rise50, 10u);
    EXPECT_EQ(apart.periodCount, 9999);
}

// A first period far shorter than the others makes the count untrustworthy.
TEST(MeasKernel, InconsistentFirstPeriodResetsTheCount)
{
    const auto shape = [](int firstHigh) {
        return trace([=](int i) {
            // High only over [firstHigh, 200), then periods of 2000 starting high at 400. For
            // firstHigh = 100 the first rise-to-rise period is 300.
            if (i < 400)
                return i >= firstHigh && i < 200 ? kHigh : kLow;
            return (i - 400) % 2000 < 1000 ? kHigh : kLow;
        }, 20000);
    };
    mesures odd = filled();
    MeasPixT(shape(100).data(), &odd, 0, 20000, 1);
    EXPECT_EQ(odd.flags & 0xFF0, 0xFF0);
    EXPECT_EQ(odd.rise50, 100u);
    EXPECT_EQ(odd.nextRise50, 400u);
    EXPECT_EQ(odd.periodCount, 1);
    EXPECT_EQ(odd.lastCross50, 400);

    // The same trace with regular periods keeps its count.
    const std::vector<uint32_t> regular = trace([](int i) { return i % 2000 < 1000 ? kLow : kHigh; }, 20000);
    mesures even = filled();
    MeasPixT(regular.data(), &even, 0, 20000, 1);
    EXPECT_EQ(even.periodCount, 9);
    EXPECT_EQ(even.lastCross50, 19000);
}

TEST(MeasKernel, MeasPixIsBothKernelsOverAnyWindow)
{
    const std::vector<uint32_t> sine = noisySine(3000, 60000, 7);
    // Includes a reversed window, a one-sample window and an empty one.
    struct { int32_t first, last; } windows[] = {{0, kSize}, {5000, 95000}, {95000, 5000}, {12345, 12346}, {700, 700}};
    for (const auto& w : windows) {
        SCOPED_TRACE(testing::Message() << w.first << ".." << w.last);
        mesures both = filled();
        mesures apart = filled();
        meas_pix(sine.data(), &both, w.first, w.last, kCentreCode);
        MeasPixT(sine.data(), &apart, w.first, w.last, 2);
        MeasPixAmp(sine.data(), &apart, w.first, w.last, kCentreCode);
        EXPECT_TRUE(sameBytes(both, apart));
    }
    mesures whole = filled();
    meas_pix(sine.data(), &whole, 0, kSize, kCentreCode);
    EXPECT_EQ(whole.flags & 0x3FFF, 0x3FFF);
    EXPECT_NEAR(whole.nextRise50 - whole.rise50, 3000.0, 10.0);
    EXPECT_EQ(whole.periodCount, 32);
    EXPECT_NEAR(whole.meanPeriods, kCentreCode, 100.0);
    EXPECT_NEAR(std::sqrt(whole.meanSquarePeriods), 60000 / std::sqrt(2.0), 200.0);

    // MeasPixT clamps its window to the trace.
    mesures clamped = filled();
    MeasPixT(sine.data(), &clamped, -500, 250000, 2);
    mesures exact = filled();
    MeasPixT(sine.data(), &exact, 0, kSize, 2);
    EXPECT_TRUE(sameBytes(clamped, exact));
}

TEST(MeasKernel, TwoThreadsMeasuringAtOnceGetTheirOwnResults)
{
    const std::vector<uint32_t> a = square(1000);
    const std::vector<uint32_t> b = noisySine(777, 50000, 3);
    mesures expectA = filled();
    mesures expectB = filled();
    meas_pix(a.data(), &expectA, 0, kSize, kCentreCode);
    meas_pix(b.data(), &expectB, 5000, 95000, kCentreCode);

    const auto run = [](const std::vector<uint32_t>& s, int32_t first, int32_t last, const mesures& expect,
                        int& mismatches) {
        // Repeated runs raise the chance that the two threads overlap; each thread has its own
        // record and only reads its trace.
        for (int n = 0; n < 200; ++n) {
            mesures m = filled();
            meas_pix(s.data(), &m, first, last, kCentreCode);
            mismatches += sameBytes(m, expect) ? 0 : 1;
        }
    };
    int badA = 0;
    int badB = 0;
    std::thread ta(run, std::cref(a), 0, kSize, std::cref(expectA), std::ref(badA));
    std::thread tb(run, std::cref(b), 5000, 95000, std::cref(expectB), std::ref(badB));
    ta.join();
    tb.join();
    EXPECT_EQ(badA, 0);
    EXPECT_EQ(badB, 0);
}

// Each vector path the build has, pinned for the test and given back after it.
class MeasKernelPaths : public ::testing::TestWithParam<TVectorPath> {
protected:
    // The path must be available; pathsHere only lists paths that setVectorPath accepted.
    void SetUp() override { ASSERT_TRUE(setVectorPath(GetParam())); }
    void TearDown() override { resetVectorPath(); }
};

std::string pathName(const ::testing::TestParamInfo<TVectorPath>& info)
{
    static const char* const names[] = {"Portable", "Sse2", "Avx2"};
    // Indexed by the enum's integer value, so the array must follow the enum's order.
    return names[static_cast<int>(info.param)];
}

// Only the paths this build and processor run: a path it lacks is no test, not a skipped one.
std::vector<TVectorPath> pathsHere()
{
    std::vector<TVectorPath> paths;
    // Each path is probed by selecting it; the default is restored afterward so the probing leaves
    // nothing selected.
    for (TVectorPath p : {TVectorPath::Portable, TVectorPath::Sse2, TVectorPath::Avx2})
        if (setVectorPath(p))
            paths.push_back(p);
    resetVectorPath();
    return paths;
}

INSTANTIATE_TEST_SUITE_P(Paths, MeasKernelPaths, ::testing::ValuesIn(pathsHere()), pathName);

// Random and shaped traces, random windows and steps: the kernels give the same records, byte for
// byte, as the straightforward implementation, on every path.
TEST_P(MeasKernelPaths, FastKernelsMatchTheStraightforwardOnes)
{
    // Fixed seed: a failing round and window can be reproduced from the message.
    std::mt19937 rng(12345);
    auto uni = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng); };
    auto invalidWord = [&]() {
        // Every word is at or above kInvalidFrom; the last also carries a valid-looking code in
        // its low bits.
        static const uint32_t words[] = {0x40000000u, 0x80000000u, 0xFFFFFFFFu, 0x40000000u | 458736u};
        return words[uni(0, 3)];
    };
    for (int round = 0; round < 160; ++round) {
        const int shape = round % 8;
        const int period = static_cast<int>(uni(3, 30000));
        const double amplitude = static_cast<double>(uni(0, 200000));
        const int noise = static_cast<int>(uni(0, 20000));
        // Every fifth round has no invalid word; the others have up to 30 %.
        const double invalidShare = round % 5 == 0 ? 0.0 : std::uniform_real_distribution<double>(0.0, 0.3)(rng);
        const uint32_t base = static_cast<uint32_t>(uni(0, 0xFFFFF));
        std::vector<uint32_t> s(kSize);
        for (int i = 0; i < kSize; ++i) {
            double v = 0.0;
            const double ph = static_cast<double>(i % period) / period;
            switch (shape) {
            case 0: v = kCentreCode + amplitude * std::sin(2 * M_PI * ph); break;
            case 1: v = kCentreCode + (ph < 0.5 ? -amplitude : amplitude) / 2; break;
            case 2: v = kCentreCode + amplitude * (ph - 0.5); break;                       // saw
            case 3: v = kCentreCode + (ph < 0.1 ? amplitude : 0.0); break;                 // pulses
            case 4: v = static_cast<double>(uni(0, 0xFFFFF)); break;                   // random codes
            case 5: v = static_cast<double>(base); break;                              // flat
            case 6: v = static_cast<double>(uni(0, 1) ? kMeasRangeLow : kMeasRangeHigh); break;
            default: v = kCentreCode + amplitude * std::sin(2 * M_PI * ph) * std::sin(M_PI * i / kSize); break;
            }
            if (noise > 0)
                v += static_cast<double>(uni(-noise, noise));
            uint32_t w = static_cast<uint32_t>(std::clamp<int64_t>(std::llround(v), 0, 0xFFFFF));
            // Half of the range-end samples get bits 20 to 29 set, which the kernels must mask
            // off.
            if (shape == 6 && uni(0, 1))
                w |= static_cast<uint32_t>(uni(0, 0x3FF)) << 20;  // high bits below 0x40000000
            if (invalidShare > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(rng) < invalidShare)
                w = invalidWord();
            s[i] = w;
        }
        // A single invalid word fills a stretch that may cover most of the trace.
        if (round % 7 == 3)  // long invalid stretches
            std::fill(s.begin() + uni(0, kSize / 2), s.begin() + uni(kSize / 2, kSize), invalidWord());

        for (int window = 0; window < 6; ++window) {
            int32_t first = static_cast<int32_t>(uni(0, kSize));
            int32_t last = static_cast<int32_t>(uni(0, kSize));
            if (window == 0) {
                first = 0;
                last = kSize;
            } else if (window == 1) {
                first = 95000;
                last = 5000;
            } else if (window == 2) {
                last = first + static_cast<int32_t>(uni(0, 70));  // short windows
                last = std::min(last, kSize);
            }
            // Each call draws a fresh reference anywhere in the code range, so the (code -
            // reference)^2 expansion is checked far from the signal as well as near it.
            const int32_t reference = static_cast<int32_t>(uni(0, 0xFFFFF));
            mesures fast = filled();
            mesures slowRecord = filled();
            const int32_t rf = meas_pix(s.data(), &fast, first, last, reference);
            const int32_t rs = slow::measPix(s.data(), &slowRecord, first, last, reference);
            ASSERT_EQ(rf, rs) << "round " << round << " window " << first << ".." << last;
            ASSERT_TRUE(sameBytes(fast, slowRecord)) << "round " << round << " window " << first << ".." << last;

            // Steps from -1 to 9 exercise the step < 1 rule, and first - 10 can go below zero to
            // exercise the clamp.
            const int16_t step = static_cast<int16_t>(uni(-1, 9));
            fast = filled();
            slowRecord = filled();
            ASSERT_EQ(MeasPixT(s.data(), &fast, first - 10, last, step),
                      slow::measT(s.data(), &slowRecord, first - 10, last, step));
            ASSERT_TRUE(sameBytes(fast, slowRecord)) << "round " << round << " step " << step;
        }
    }
}

} // namespace

