// Block min/max, gap filling of equivalent-time records, min/max pair stretching and a
// least-squares line over 32-bit sample words.
#include "acquisition/interpolation.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/vectorpath.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define INTERPOLATION_AVX2 1
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kEmpty = 0x80000000u;           // bit 31: no sample
constexpr uint32_t kInterpolated = 0x20000000u;    // bit 29: produced here
constexpr uint32_t kNotMeasured = 0xA0000000u;     // empty or interpolated
constexpr uint32_t kCode = 0xFFFFFu;
constexpr int32_t kZeroCode = 0x7FFE0;
constexpr int32_t kRecordLength = 100000;
constexpr int32_t kMinMeasured = 10;
constexpr int kSincSteps = 40;                     // table entries per sample spacing

inline bool measured(uint32_t w)
{
    return (w & kNotMeasured) == 0;
}

// Interpolated code with its mark; out-of-range results never reach the flag bits.
inline uint32_t interpolatedWord(int64_t code)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(code, 0, kCode)) | kInterpolated;
}

// Fills the unmeasured words of [lo, hi] (exclusive of the anchors a, b themselves) on the
// line through the measured words at a and b.
void fillLine(uint32_t* a, uint32_t* b, uint32_t* lo, uint32_t* hi)
{
    const int64_t ca = *a & kCode;
    const int64_t cb = *b & kCode;
    const int64_t span = b - a;
    for (uint32_t* p = lo; p <= hi; ++p) {
        if (measured(*p))
            continue;
        *p = interpolatedWord(ca + (cb - ca) * (p - a) / span);
    }
}

// Block [first, last) of the trace's record holding start, or an empty range.
bool blockOf(TAcquisition* trace, int32_t start, uint16_t n, int32_t* first, int32_t* last)
{
    if (trace == nullptr || trace->samples == nullptr || n == 0 || start < 0)
        return false;
    *first = start - start % n;
    *last = std::min<int32_t>(*first + n, kRecordLength);
    return *first < *last;
}

#if defined(INTERPOLATION_AVX2)
// The words of [first, last) eight at a time as blockMinMax takes them: *lowest and *highest
// from their starting values; returns the first word left to the caller.
__attribute__((target("avx2"))) int32_t blockMinMaxAvx2(const uint32_t* s, int32_t first, int32_t last,
                                                        uint32_t* lowest, uint32_t* highest)
{
    const __m256i code = _mm256_set1_epi32(static_cast<int32_t>(kCode));
    __m256i vlow = _mm256_set1_epi32(static_cast<int32_t>(*lowest));
    __m256i vhigh = _mm256_set1_epi32(static_cast<int32_t>(*highest));
    int32_t i = first;
    for (; last - i >= 8; i += 8) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i empty = _mm256_srai_epi32(w, 31);
        const __m256i c = _mm256_and_si256(w, code);
        vlow = _mm256_min_epi32(vlow, _mm256_or_si256(c, _mm256_and_si256(empty, code)));
        vhigh = _mm256_max_epi32(vhigh, _mm256_andnot_si256(empty, c));
    }
    const __m128i low4 = _mm_min_epi32(_mm256_castsi256_si128(vlow), _mm256_extracti128_si256(vlow, 1));
    const __m128i high4 = _mm_max_epi32(_mm256_castsi256_si128(vhigh), _mm256_extracti128_si256(vhigh, 1));
    alignas(16) uint32_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), low4);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), high4);
    *lowest = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
    *highest = std::max(std::max(lanes[4], lanes[5]), std::max(lanes[6], lanes[7]));
    return i;
}
#endif

// Lowest (at most 0xFFFC0) and highest (0 when none) code of the sample words of [first,
// last), empty words skipped. The display envelope runs this over every record: four words at
// a time.
void blockMinMax(const uint32_t* s, int32_t first, int32_t last, uint32_t* lowest, uint32_t* highest)
{
    int32_t i = first;
    uint32_t low = 0xFFFC0u;
    uint32_t high = 0;
#if defined(INTERPOLATION_AVX2)
    if (vectorPath() == TVectorPath::Avx2)
        i = blockMinMaxAvx2(s, first, last, &low, &high);
#endif
#if defined(__SSE2__)
    // Codes are below 2^20: signed comparisons are exact. An empty word counts as the highest
    // code for the minimum and as 0 for the maximum.
    const __m128i code = _mm_set1_epi32(static_cast<int32_t>(kCode));
    __m128i vlow = _mm_set1_epi32(static_cast<int32_t>(low));
    __m128i vhigh = _mm_set1_epi32(static_cast<int32_t>(high));
    for (; last - i >= 4; i += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i empty = _mm_srai_epi32(w, 31);
        const __m128i c = _mm_and_si128(w, code);
        const __m128i forLow = _mm_or_si128(c, _mm_and_si128(empty, code));
        const __m128i forHigh = _mm_andnot_si128(empty, c);
        const __m128i lower = _mm_cmplt_epi32(forLow, vlow);
        vlow = _mm_or_si128(_mm_and_si128(lower, forLow), _mm_andnot_si128(lower, vlow));
        const __m128i higher = _mm_cmpgt_epi32(forHigh, vhigh);
        vhigh = _mm_or_si128(_mm_and_si128(higher, forHigh), _mm_andnot_si128(higher, vhigh));
    }
    alignas(16) uint32_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), vlow);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), vhigh);
    low = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
    high = std::max(std::max(lanes[4], lanes[5]), std::max(lanes[6], lanes[7]));
#endif
    for (; i < last; ++i) {
        if (s[i] & kEmpty)
            continue;
        low = std::min(low, s[i] & kCode);
        high = std::max(high, s[i] & kCode);
    }
    *lowest = low;
    *highest = high;
}

#if defined(INTERPOLATION_AVX2)
// The kernel's fill of the empty words among at + j .. at + j + 3 of a window of evenly
// spaced neighbours: c[k] the code of neighbour k less the zero code, weights[k][j] its weight
// at j, totals[j] the sum of the eight. Codes are below 2^28 and weights below 2^14: every
// product and sum is an integer that a double holds exactly, and a quotient below 2^32 by a
// divisor below 2^17 is never within a rounding of an integer it does not reach, so the
// truncated quotient is the integer division's.
__attribute__((target("avx2"), always_inline)) inline void sincFillFourAvx2(const __m256d c[8],
                                                                          const double (*weights)[kSincSteps],
                                                                          const double* totals, uint32_t* at,
                                                                          int64_t j)
{
    __m256d sum = _mm256_mul_pd(c[0], _mm256_loadu_pd(&weights[0][j]));
    for (int k = 1; k < 8; ++k)
        sum = _mm256_add_pd(sum, _mm256_mul_pd(c[k], _mm256_loadu_pd(&weights[k][j])));
    __m256d code = _mm256_round_pd(_mm256_div_pd(sum, _mm256_loadu_pd(&totals[j])),
                                   _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    code = _mm256_add_pd(code, _mm256_set1_pd(static_cast<double>(kZeroCode)));
    code = _mm256_min_pd(_mm256_max_pd(code, _mm256_setzero_pd()), _mm256_set1_pd(static_cast<double>(kCode)));
    const __m128i word = _mm_or_si128(_mm256_cvttpd_epi32(code), _mm_set1_epi32(static_cast<int32_t>(kInterpolated)));
    uint32_t* p = at + j;
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Only empty words take the kernel's value.
    const __m128i empty = _mm_srai_epi32(old, 31);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_and_si128(empty, word), _mm_andnot_si128(empty, old)));
}

// The fill of at + j for j in [1, last], four words at a time; `codes` as sincFillFourAvx2's
// c. Returns the first j left to the caller.
__attribute__((target("avx2"))) int64_t sincFillAvx2(const int64_t codes[8], const double (*weights)[kSincSteps],
                                                     const double* totals, uint32_t* at, int64_t last)
{
    __m256d c[8];
    for (int k = 0; k < 8; ++k)
        c[k] = _mm256_set1_pd(static_cast<double>(codes[k]));
    int64_t j = 1;
    for (; j + 3 <= last; j += 4)
        sincFillFourAvx2(c, weights, totals, at, j);
    if (j <= last && last >= 4) {
        // The last four again: the words filled already are no longer empty and stay.
        sincFillFourAvx2(c, weights, totals, at, last - 3);
        j = last + 1;
    }
    return j;
}
#endif

}  // namespace

// Generated once, offline: monotone piecewise-cubic (PCHIP, Fritsch-Carlson slopes, flat at 0)
// through the kernel's known entries and its zeros at 40, 80, 120, 160, rounded to integers.
const int16_t sinc[161] = {
    8192, 8179, 8143, 8077, 7983, 7863, 7723, 7567, 7398, 7221,
    7041, 6843, 6614, 6359, 6085, 5795, 5497, 5195, 4894, 4601,
    4320, 4041, 3753, 3459, 3163, 2871, 2584, 2309, 2049, 1807,
    1589, 1387, 1192, 1005, 826, 658, 499, 353, 218, 97,
    0, -84, -136, -184, -229, -270, -305, -333, -355, -368,
    -373, -369, -357, -339, -316, -291, -264, -237, -213, -191,
    -175, -162, -148, -135, -121, -108, -95, -83, -70, -59,
    -48, -38, -29, -20, -13, -7, -2, 2, 4, 5,
    0, -5, -9, -14, -18, -22, -27, -31, -35, -39,
    -43, -47, -50, -53, -56, -59, -61, -63, -64, -65,
    -65, -65, -63, -61, -59, -55, -52, -48, -43, -39,
    -34, -29, -24, -20, -16, -12, -8, -5, -3, -1,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
    0,
};

void acq_minmax(TAcquisition* trace, int32_t start, uint16_t n, uint32_t* min, uint32_t* max)
{
    int32_t first = 0, last = 0;
    uint32_t low = 0xFFFC0u;
    uint32_t high = 0;
    if (blockOf(trace, start, n, &first, &last))
        blockMinMax(trace->samples, first, last, &low, &high);
    *min = low == 0xFFFC0u ? kEmpty : low;
    *max = high == 0 ? kEmpty : high;
}

uint32_t acq_min(TAcquisition* trace, int32_t start, uint16_t n)
{
    uint32_t min = 0, max = 0;
    acq_minmax(trace, start, n, &min, &max);
    return min;
}

uint32_t acq_max(TAcquisition* trace, int32_t start, uint16_t n)
{
    uint32_t min = 0, max = 0;
    acq_minmax(trace, start, n, &min, &max);
    return max;
}

void linearInterp(uint32_t* from, uint32_t* to)
{
    if (from == nullptr || to == nullptr || to < from)
        return;
    uint32_t* firstMeasured = nullptr;
    uint32_t* secondMeasured = nullptr;
    uint32_t* previous = nullptr;
    uint32_t* beforeLast = nullptr;
    for (uint32_t* p = from; p <= to; ++p) {
        if (!measured(*p))
            continue;
        if (firstMeasured == nullptr) {
            firstMeasured = p;
        } else {
            if (secondMeasured == nullptr)
                secondMeasured = p;
            fillLine(previous, p, previous + 1, p - 1);
            beforeLast = previous;
        }
        previous = p;
    }
    if (firstMeasured == nullptr)
        return;
    if (secondMeasured == nullptr) {
        // A single measured word: nothing to take a slope from, hold its level.
        const uint32_t level = interpolatedWord(*firstMeasured & kCode);
        for (uint32_t* p = from; p <= to; ++p)
            if (!measured(*p))
                *p = level;
        return;
    }
    fillLine(firstMeasured, secondMeasured, from, firstMeasured - 1);
    fillLine(beforeLast, previous, previous + 1, to);
}

namespace {

// The kernel's weights for one spacing: neighbour k's at the j-th point after the middle one, by
// point and (for four points at a time) by neighbour, and the sum of the eight at each point.
struct TSincWeights {
    int64_t byPoint[kSincSteps][8] = {};
    double byNeighbour[8][kSincSteps] = {};
    int64_t total[kSincSteps] = {};
    double totalAsDouble[kSincSteps] = {};
};

// What a fill divides its weighted sum by: the sum of the weights it used, so that a flat level
// fills at its own code. The table's weights add up to 8192 only at the neighbours themselves
// (between them 8134 to 8230 where the spacing divides 40, up to twice that where it does not,
// the kernel then being wider than the spacing). A window so uneven that its neighbours lie
// mostly beyond the kernel keeps the kernel's own scale.
constexpr int64_t kSincScale = 8192;
inline int64_t divisorOf(int64_t weights)
{
    return weights >= kSincScale / 2 ? weights : kSincScale;
}

// Made once for every spacing the kernel takes: an equivalent-time record has thousands of short
// evenly spaced runs, and making a run's table for each of them cost more than its fill.
const TSincWeights& sincWeights(int64_t spacing)
{
    static const TSincWeights* tables = [] {
        auto* t = new TSincWeights[kSincSteps + 1];
        for (int64_t s = 1; s <= kSincSteps; ++s) {
            const int64_t r = kSincSteps / s;
            for (int64_t j = 1; j < s; ++j) {
                for (int k = 0; k < 8; ++k) {
                    const int64_t index = r * std::abs(j - (k - 3) * s);
                    t[s].byPoint[j][k] = index > 160 ? 0 : sinc[index];
                    t[s].byNeighbour[k][j] = static_cast<double>(t[s].byPoint[j][k]);
                    t[s].total[j] += t[s].byPoint[j][k];
                }
                t[s].total[j] = divisorOf(t[s].total[j]);
                t[s].totalAsDouble[j] = static_cast<double>(t[s].total[j]);
            }
        }
        return t;
    }();
    return tables[spacing];
}

} // namespace

void sincInterp(uint32_t** valid, uint32_t** end)
{
    if (valid == nullptr || end == nullptr || end - valid < 2)
        return;
    const int64_t spacing = valid[1] - valid[0];
    if (spacing <= 0)
        return;
    if (spacing > kSincSteps) {
        // The kernel has no entry finer than one step of the table: a straight line instead.
        linearInterp(valid[0], end[-1]);
        return;
    }
    const int64_t r = kSincSteps / spacing;
    // The weight of neighbour k at a distance d from the point filled; beyond the table: none.
    const auto weightAt = [r](int64_t distance) -> int64_t {
        const int64_t index = r * distance;
        return index > 160 ? 0 : sinc[index];
    };
    // Every window of an evenly spaced run puts its eight neighbours at the same distances from the
    // j-th point after its middle one: their weights depend on the spacing alone.
    const TSincWeights& table = sincWeights(spacing);
    const auto& weights = table.byPoint;
#if defined(INTERPOLATION_AVX2)
    const bool avx2 = vectorPath() == TVectorPath::Avx2;
    const auto& byNeighbour = table.byNeighbour;
#endif
    const int64_t count = end - valid;
    for (int64_t w = 0; w + 7 < count; ++w) {
        uint32_t** window = valid + w;
        // Adjacent neighbours leave nothing to fill (every window of a dense run): the window's
        // codes are not even read.
        if (window[4] - window[3] <= 1)
            continue;
        int64_t codes[8];
        bool even = true;
        for (int k = 0; k < 8; ++k) {
            codes[k] = static_cast<int64_t>(*window[k] & 0xFFFFFFFu) - kZeroCode;
            even = even && (k == 0 || window[k] - window[k - 1] == spacing);
        }
        uint32_t* p = window[3] + 1;
#if defined(INTERPOLATION_AVX2)
        // Four points at a time only where a gap holds four: with fewer, the setup of the
        // vectors cost more than the points it would fill.
        if (even && avx2 && spacing > 4)
            p = window[3] + sincFillAvx2(codes, byNeighbour, table.totalAsDouble, window[3], spacing - 1);
#endif
        for (; p < window[4]; ++p) {
            if ((*p & kEmpty) == 0)
                continue;
            int64_t sum = 0;
            int64_t divisor = 0;
            if (even) {
                const int64_t* weight = weights[p - window[3]];
                for (int k = 0; k < 8; ++k)
                    sum += codes[k] * weight[k];
                divisor = table.total[p - window[3]];
            } else {
                // A window whose neighbours are not evenly spaced: the distances of its own.
                int64_t total = 0;
                for (int k = 0; k < 8; ++k) {
                    const int64_t weight = weightAt(p > window[k] ? p - window[k] : window[k] - p);
                    sum += codes[k] * weight;
                    total += weight;
                }
                divisor = divisorOf(total);
            }
            *p = interpolatedWord(sum / divisor + kZeroCode);
        }
    }
}

namespace {

// A stretch of adjacent measured words.
struct TStretch {
    int32_t first;
    int32_t count;
    int32_t last() const { return first + count - 1; }
};

// The measured words of samples[0, n) as stretches of adjacent words, in order; *m their number.
void stretchesOf(const uint32_t* samples, int32_t n, std::vector<TStretch>* out, int64_t* m)
{
    int32_t start = -1;  // the open stretch's first word, or none
    const auto next = [&](int32_t at, bool isMeasured) {
        if (isMeasured) {
            if (start < 0)
                start = at;
        } else if (start >= 0) {
            out->push_back({start, at - start});
            *m += at - start;
            start = -1;
        }
    };
    int32_t at = 0;
#if defined(__SSE2__)
    // Four words at a time: a block that neither opens nor closes a stretch is passed over.
    const __m128i notMeasured = _mm_set1_epi32(static_cast<int32_t>(kNotMeasured));
    for (; n - at >= 4; at += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + at));
        const __m128i isMeasured = _mm_cmpeq_epi32(_mm_and_si128(w, notMeasured), _mm_setzero_si128());
        const int lanes = _mm_movemask_ps(_mm_castsi128_ps(isMeasured));
        if (lanes == (start >= 0 ? 0xF : 0))
            continue;
        for (int k = 0; k < 4; ++k)
            next(at + k, (lanes >> k) & 1);
    }
#endif
    for (; at < n; ++at)
        next(at, measured(samples[at]));
    next(n, false);
}

// InterpolAcq's pass over the stretches instead of a list of every measured word: the same runs
// and fills, with nothing done inside a stretch (adjacent words leave nothing to fill). A record
// that many equivalent-time acquisitions made nearly dense is a few thousand long stretches, and
// the list of its hundred thousand words and the passes over it were most of a four-channel
// record's cycle. A run of the list is a series of equal spacings read in 16 bits: false when a
// gap reaches 32768 words, where that differs from the gap itself (the caller takes the list).
bool fillStretches(uint32_t* samples, int32_t n, const std::vector<TStretch>& s, int64_t m)
{
    const size_t count = s.size();
    for (size_t k = 0; k + 1 < count; ++k)
        if (s[k + 1].first - s[k].last() >= 32768)
            return false;
    // A run of the list starts at the last word of a stretch (a stretch's words before it form a
    // run of spacing 1 that fills nothing). It goes on over single words as long as the gaps
    // stay equal and ends at the first word of a stretch.
    std::vector<uint32_t*> run;
    for (size_t k = 0; k + 1 < count;) {
        const int32_t gap = s[k + 1].first - s[k].last();
        size_t r = 1;
        while (k + r + 1 < count && s[k + r].count == 1 && s[k + r + 1].first - s[k + r].first == gap)
            ++r;
        uint32_t* const from = samples + s[k].last();
        uint32_t* const to = samples + s[k + r].first;
        if (r + 1 >= static_cast<size_t>(kMinMeasured)) {
            run.clear();
            run.push_back(from);
            for (size_t t = 1; t <= r; ++t)
                run.push_back(samples + s[k + t].first);
            linearInterp(run[0], run[3]);
            sincInterp(run.data(), run.data() + run.size());
            linearInterp(run[r - 3], to);
        } else {
            linearInterp(from, to);
        }
        k += r;
    }

    // The i-th measured word, counted from the nearer end.
    const auto at = [&](int64_t i) {
        if (i < m / 2) {
            for (const TStretch& t : s) {
                if (i < t.count)
                    return samples + t.first + i;
                i -= t.count;
            }
        }
        int64_t back = m - 1 - i;
        for (auto t = s.rbegin(); t != s.rend(); ++t) {
            if (back < t->count)
                return samples + t->last() - back;
            back -= t->count;
        }
        return samples + s.front().first;
    };
    // The ends as the list's walks find their second anchor: at the front the first measured
    // word at least the front's length past the first one (from the second word to the last),
    // at the back the last one at least the back's length before the last (from the first word
    // to the one before the last).
    const int64_t first = s.front().first;
    const int64_t last = s.back().last();
    int64_t k = m - 1;
    int64_t before = 0;
    for (const TStretch& t : s) {
        if (t.last() >= 2 * first) {
            k = before + std::max<int64_t>(2 * first - t.first, 0);
            break;
        }
        before += t.count;
    }
    k = std::clamp<int64_t>(k, 1, m - 1);
    fillLine(samples + first, at(k), samples, samples + first - 1);
    const int64_t target = 2 * last - (n - 1);
    int64_t j = 0;
    int64_t after = 0;
    for (auto t = s.rbegin(); t != s.rend(); ++t) {
        if (t->first <= target) {
            j = m - after - t->count + (std::min<int64_t>(t->last(), target) - t->first);
            break;
        }
        after += t->count;
    }
    j = std::clamp<int64_t>(j, 0, m - 2);
    fillLine(at(j), samples + last, samples + last + 1, samples + n - 1);
    return true;
}

} // namespace

int32_t InterpolAcq(uint32_t* samples, int32_t n)
{
    if (samples == nullptr || n <= 0)
        return 2;
    if (n <= kRecordLength) {
        std::vector<TStretch> stretches;
        // Room for the few thousand of a sparse or a nearly dense record.
        stretches.reserve(4096);
        int64_t m = 0;
        stretchesOf(samples, n, &stretches, &m);
        if (m < kMinMeasured)
            return 2;
        if (fillStretches(samples, n, stretches, m))
            return 0;
    }
    std::vector<uint32_t*> list;
    list.reserve(std::min<int32_t>(n, kRecordLength));
    int32_t at = 0;
#if defined(__SSE2__)
    // A sparse record is mostly empty words: four at a time, the measured ones picked out.
    const __m128i notMeasured = _mm_set1_epi32(static_cast<int32_t>(kNotMeasured));
    for (; n - at >= 4 && list.size() + 4 <= static_cast<size_t>(kRecordLength); at += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + at));
        const __m128i isMeasured = _mm_cmpeq_epi32(_mm_and_si128(w, notMeasured), _mm_setzero_si128());
        for (int lanes = _mm_movemask_ps(_mm_castsi128_ps(isMeasured)); lanes != 0; lanes &= lanes - 1)
            list.push_back(samples + at + __builtin_ctz(static_cast<unsigned>(lanes)));
    }
#endif
    for (; at < n && list.size() < static_cast<size_t>(kRecordLength); ++at)
        if (measured(samples[at]))
            list.push_back(samples + at);
    const int64_t m = static_cast<int64_t>(list.size());
    if (m < kMinMeasured)
        return 2;

    auto spacingAt = [&](int64_t i) { return static_cast<int16_t>(list[i + 1] - list[i]); };
    int64_t i = 0;
    while (i < m - 1) {
        const int16_t spacing = spacingAt(i);
        int64_t j = i + 1;
        while (j + 1 < m && spacingAt(j) == spacing)
            ++j;
        if (j - i + 1 >= kMinMeasured) {
            linearInterp(list[i], list[i + 3]);
            sincInterp(&list[i], &list[j] + 1);
            i = j - 3;
        }
        linearInterp(list[i], list[j]);
        i = j;
    }
    // The ends carry the slope of the nearest measured words on, taken over at least the length
    // of the end: between adjacent words of a dense record one code of noise would otherwise
    // grow by the end's length, tens of codes at the first position.
    uint32_t* const last = samples + n - 1;
    int64_t k = 1;
    while (k < m - 1 && list[k] - list[0] < list[0] - samples)
        ++k;
    fillLine(list[0], list[k], samples, list[0] - 1);
    int64_t j = m - 2;
    while (j > 0 && list[m - 1] - list[j] < last - list[m - 1])
        --j;
    fillLine(list[j], list[m - 1], list[m - 1] + 1, last);
    return 0;
}

void interpMinMax(const uint32_t* pairs, uint32_t* out, uint32_t n, uint32_t total)
{
    if (pairs == nullptr || out == nullptr || n == 0)
        return;
    const uint64_t f = (total / n) & ~1u;
    if (f == 0)
        return;
    // Writes run ahead of the reads: an overlapping source is read from a copy.
    std::vector<uint32_t> copy;
    const uint32_t* src = pairs;
    const uintptr_t srcLo = reinterpret_cast<uintptr_t>(pairs), srcHi = srcLo + 8ull * n;
    const uintptr_t outLo = reinterpret_cast<uintptr_t>(out), outHi = outLo + 4ull * total;
    if (srcLo < outHi && outLo < srcHi) {
        copy.assign(pairs, pairs + 2ull * n);
        src = copy.data();
    }
    auto empty = [&](uint64_t word) { return (src[word] & kEmpty) != 0; };
    const uint64_t words = 2ull * n;
    // i and j are pair indices: pair i spans out[f i, f i + f); every write stays below f n.
    for (uint64_t i = 0; i < n; ++i) {
        if (empty(2 * i) || empty(2 * i + 1))
            continue;
        uint64_t next = 2 * i + 2;
        while (next < words && empty(next))
            ++next;
        if (next >= words)
            return;
        const uint64_t j = next / 2;
        const uint32_t first = src[2 * i];
        const uint32_t second = src[2 * i + 1];
        for (uint64_t k = 0; f * i + 2 * k < f * j; ++k) {
            out[f * i + 2 * k] = second;
            out[f * i + f + 1 + 2 * k] = first;
        }
    }
}

void RegressionLineaire(const int16_t* x, const int32_t* y, int16_t count, double* slope,
                        double* intercept)
{
    if (slope == nullptr || intercept == nullptr)
        return;
    *slope = 0.0;
    *intercept = 0.0;
    if (x == nullptr || y == nullptr || count <= 0)
        return;
    int64_t sumX = 0, sumY = 0;
    for (int i = 0; i < count; ++i) {
        sumX += x[i];
        sumY += y[i];
    }
    const double meanX = static_cast<double>(sumX) / count;
    const double meanY = static_cast<double>(sumY) / count;
    double sxy = 0.0, sxx = 0.0;
    for (int i = 0; i < count; ++i) {
        const double dx = x[i] - meanX;
        sxy += dx * (y[i] - meanY);
        sxx += dx * dx;
    }
    // All x equal: no slope to find; a flat line through the mean.
    *slope = sxx > 0.0 ? sxy / sxx : 0.0;
    *intercept = meanY - meanX * *slope;
}
