// Block min/max, gap filling, min/max stretching and the least-squares line.
#include "acquisition/interpolation.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/vectorpath.h"
#include "core/gest_db.h"
#include "tests/support/vectorpaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A repeatable stream of pseudo-random words for the record shapes.
struct TXorShift {
    uint32_t state;
    uint32_t operator()()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

constexpr uint32_t kEmpty = 0x80000000u;
constexpr uint32_t kMark = 0x20000000u;
constexpr uint32_t kFullScale = 0xFFFFFu;
constexpr int32_t kMidCode = 0x7FFE0;

class InterpolationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memcpy(&data, &init_par, sizeof data);
        setupLinks() = TSetupLinks{};
    }
};

// Measured words at first, first + spacing, ... (count of them) carrying f(position); the rest empty.
std::vector<uint32_t> sampled(size_t size, size_t first, size_t spacing, size_t count,
                              double (*f)(double, double), double param)
{
    std::vector<uint32_t> v(size, kEmpty);
    for (size_t i = 0, p = first; i < count && p < size; ++i, p += spacing)
        v[p] = static_cast<uint32_t>(std::lround(f(static_cast<double>(p), param)));
    return v;
}

double sine(double p, double period)
{
    return kMidCode + 400000.0 * std::sin(2.0 * M_PI * p / period);
}

// Straight line through two measured words, truncated like the product.
uint32_t lineAt(const std::vector<uint32_t>& v, size_t a, size_t b, size_t p)
{
    const int64_t ca = v[a] & kFullScale, cb = v[b] & kFullScale;
    return static_cast<uint32_t>(ca + (cb - ca) * (static_cast<int64_t>(p) - static_cast<int64_t>(a)) /
                                          (static_cast<int64_t>(b) - static_cast<int64_t>(a)));
}

TEST_F(InterpolationTest, SincTableKnownEntries)
{
    const struct { int k; int v; } known[] = {
        {0, 8192}, {1, 8179}, {2, 8143}, {10, 7041}, {20, 4320}, {30, 1589}, {39, 97}, {40, 0},
        {41, -84}, {50, -373}, {60, -175}, {79, 5}, {80, 0}, {81, -5}, {100, -65}, {119, -1},
        {120, 0}, {121, 1}, {160, 0},
    };
    for (const auto& e : known)
        EXPECT_EQ(sinc[e.k], e.v) << "entry " << e.k;
    // Monotone fall over the main lobe.
    for (int k = 1; k <= 40; ++k)
        EXPECT_LT(sinc[k], sinc[k - 1]) << k;
}

void blockMinAndMax()
{
    TAcquisition trace(1);
    uint32_t* s = trace.samples;
    std::fill(s, s + TAcquisition::kSampleCount, kEmpty);
    // Around the block 80..159: outside words that must not count.
    s[79] = 10;
    s[160] = 0xF0000;
    s[80] = 3000;
    s[159] = 200;
    s[120] = 0x40000000u | 7000;  // flagged but not empty: counts by its code
    // Block 400..479: only the limit codes each routine ignores.
    s[400] = 0xFFFC0;
    s[401] = 0;
    // Block 99920..99999 and a block cut at the record's end.
    s[99999] = 1234;

    const struct { int32_t start; uint16_t n; uint32_t min, max; } cases[] = {
        {130, 80, 200, 7000},
        {80, 80, 200, 7000},
        {240, 80, kEmpty, kEmpty},       // only empty words
        {400, 80, 0, 0xFFFC0},           // 0xFFFC0 ignored by min, 0 by max
        {99990, 80, 1234, 1234},
        {99950, 300, 1234, 1234},        // block 99900..100199 cut at 100,000
        {100000, 80, kEmpty, kEmpty},
        {-5, 80, kEmpty, kEmpty},
        {10, 0, kEmpty, kEmpty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(acq_min(&trace, c.start, c.n), c.min) << c.start << "/" << c.n;
        EXPECT_EQ(acq_max(&trace, c.start, c.n), c.max) << c.start << "/" << c.n;
        uint32_t min = 1, max = 1;
        acq_minmax(&trace, c.start, c.n, &min, &max);
        EXPECT_EQ(min, c.min) << c.start << "/" << c.n;
        EXPECT_EQ(max, c.max) << c.start << "/" << c.n;
    }
    s[401] = 0xFFFFF;
    EXPECT_EQ(acq_min(&trace, 400, 80), kEmpty);
    s[400] = s[401] = 0;
    EXPECT_EQ(acq_max(&trace, 400, 80), kEmpty);
}

// Each vector path of the build in turn.
TEST_F(InterpolationTest, BlockMinAndMax)
{
    onEveryVectorPath([](TVectorPath) { blockMinAndMax(); });
}

TEST_F(InterpolationTest, TooFewMeasuredLeavesTheRecordAlone)
{
    // 9 measured, and 9 measured plus words that only look like samples (interpolated marks).
    std::vector<uint32_t> nine = sampled(400, 3, 40, 9, sine, 500.0);
    std::vector<uint32_t> marked = nine;
    marked[5] = kMark | 1000;
    marked[6] = kMark | 2000;
    for (auto* v : {&nine, &marked}) {
        const std::vector<uint32_t> before = *v;
        EXPECT_EQ(InterpolAcq(v->data(), static_cast<int32_t>(v->size())), 2);
        EXPECT_EQ(*v, before);
    }
    EXPECT_EQ(InterpolAcq(nullptr, 100), 2);
    uint32_t one = 5;
    EXPECT_EQ(InterpolAcq(&one, 0), 2);
}

TEST_F(InterpolationTest, RunOfTwelveSincInsideLinearElsewhere)
{
    // Samples 5, 15, ..., 115 of a sine with 8 samples a period: curved enough that the
    // kernel and a straight line disagree.
    const size_t spacing = 10, first = 5;
    std::vector<uint32_t> v = sampled(130, first, spacing, 12, sine, 80.0);
    const std::vector<uint32_t> before = v;
    ASSERT_EQ(InterpolAcq(v.data(), static_cast<int32_t>(v.size())), 0);

    auto pos = [&](size_t i) { return first + i * spacing; };
    int sincDiffersFromLine = 0;
    for (size_t p = 0; p < v.size(); ++p) {
        if (before[p] != kEmpty) {
            EXPECT_EQ(v[p], before[p]) << p;
            continue;
        }
        ASSERT_EQ(v[p] & 0xFFF00000u, kMark) << "word " << p << " = " << std::hex << v[p];
        if (p > pos(3) && p < pos(8)) {
            // Kernel region: close to the sampled sine.
            EXPECT_NEAR(static_cast<double>(v[p] & kFullScale), sine(static_cast<double>(p), 80.0), 0.02 * kFullScale) << p;
            const size_t a = first + (p - first) / spacing * spacing;
            if ((v[p] & kFullScale) != lineAt(v, a, a + spacing, p))
                ++sincDiffersFromLine;
        } else {
            // Straight lines between neighbours. The ends carry a line on over a base at least
            // as long as the end: the first segment at the 5-word start, two segments at the
            // 14-word end.
            if (p > pos(11)) {
                EXPECT_EQ(v[p] & kFullScale, lineAt(v, pos(9), pos(11), p)) << p;
                continue;
            }
            size_t a = p < pos(0) ? pos(0) : first + (p - first) / spacing * spacing;
            EXPECT_EQ(v[p] & kFullScale, lineAt(v, a, a + spacing, p)) << p;
        }
    }
    EXPECT_GT(sincDiffersFromLine, 30);
}

TEST_F(InterpolationTest, ReconstructsASampledSine)
{
    // Equivalent-time style records: one measured word every `spacing` positions.
    const struct { size_t spacing; double samplesPerPeriod; } cases[] = {
        {40, 20.0}, {40, 25.0}, {40, 64.0}, {20, 20.0}, {10, 32.0}, {8, 20.0}, {4, 50.0}, {2, 20.0},
    };
    for (const auto& c : cases) {
        const double period = c.spacing * c.samplesPerPeriod;
        // The first measured word within one spacing of the start: the ends are extrapolated.
        std::vector<uint32_t> v = sampled(100000, c.spacing / 2, c.spacing, 100000, sine, period);
        ASSERT_EQ(InterpolAcq(v.data(), static_cast<int32_t>(v.size())), 0);
        double worst = 0.0;
        for (size_t p = 0; p < v.size(); ++p) {
            ASSERT_EQ(v[p] & 0xDFF00000u, 0u) << p;
            worst = std::max(worst, std::fabs((v[p] & kFullScale) - sine(static_cast<double>(p), period)));
        }
        EXPECT_LT(worst, 0.01 * kFullScale) << "spacing " << c.spacing << ", " << c.samplesPerPeriod << " a period";
    }
}

double flatLevel(double, double code)
{
    return code;
}

// Evenly spaced samples of a signal, the words between them filled, read against the signal
// itself over the record's middle: the worst word and the RMS about the zero code. A flat level
// fills at its own code at every spacing, the kernel narrower or wider than the spacing; a slow
// sine reads its RMS and follows its curve between the samples; a sine of 6.25 samples a period
// (40 kHz at 1 ms a division) is smoothed by the kernel's own reach, no more.
TEST_F(InterpolationTest, FilledWordsReadTheSampledSignal)
{
    const struct {
        const char* name;
        size_t spacing;
        double (*f)(double, double);
        double param;        // the level's code, or the sine's period in words
        double worstWord;    // of the signal's swing from the zero code
        double rms;          // relative
    } cases[] = {
        {"level, spacing 40", 40, flatLevel, kMidCode + 300000.0, 0.0, 0.0},
        {"level, spacing 10", 10, flatLevel, kMidCode - 300000.0, 0.0, 0.0},
        {"level, spacing 21", 21, flatLevel, kMidCode + 300000.0, 0.0, 0.0},
        {"level, spacing 14", 14, flatLevel, kMidCode + 300000.0, 0.0, 0.0},
        {"sine of 25 samples, spacing 40", 40, sine, 25 * 40.0, 0.008, 0.002},
        {"sine of 25 samples, spacing 14", 14, sine, 25 * 14.0, 0.008, 0.004},
        {"sine of 6.25 samples, spacing 40", 40, sine, 6.25 * 40, 0.065, 0.03},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> v = sampled(100000, 7, c.spacing, 100000, c.f, c.param);
        ASSERT_EQ(InterpolAcq(v.data(), static_cast<int32_t>(v.size())), 0) << c.name;
        const double swing = c.f == flatLevel ? std::fabs(c.param - kMidCode) : 400000.0;
        double worst = 0.0, squares = 0.0, trueSquares = 0.0;
        for (size_t p = 2000; p < 98000; ++p) {
            const double word = v[p] & kFullScale, truth = c.f(static_cast<double>(p), c.param);
            worst = std::max(worst, std::fabs(word - truth));
            squares += (word - kMidCode) * (word - kMidCode);
            trueSquares += (truth - kMidCode) * (truth - kMidCode);
        }
        const double rms = std::sqrt(squares / trueSquares) - 1.0;
        EXPECT_LE(worst, c.worstWord * swing + 0.5) << c.name << ": worst word off by " << worst / swing * 100 << " %";
        EXPECT_LE(std::fabs(rms), c.rms + 1e-9) << c.name << ": RMS off by " << rms * 100 << " %";
    }
}

// A record made dense by many equivalent-time acquisitions, each word one step of noise off a
// slow ramp, with empty ends as long as the first sort step: the ends follow the ramp, not the
// noise between two neighbours carried on over the whole end.
TEST_F(InterpolationTest, DenseNoisyRecordKeepsItsEndsOnTheSignal)
{
    constexpr int32_t kStep = 64;  // one step of the converter in codes
    const auto truth = [](size_t p) { return kMidCode + 3.0 * static_cast<double>(p); };
    for (size_t end : {40u, 79u}) {
        std::vector<uint32_t> v(100000, kEmpty);
        for (size_t p = end; p < v.size() - end; ++p)
            v[p] = static_cast<uint32_t>(std::lround(truth(p))) + ((p / 2) % 2 ? kStep : 0);
        ASSERT_EQ(InterpolAcq(v.data(), static_cast<int32_t>(v.size())), 0);
        for (size_t p : {size_t{0}, end / 2, v.size() - 1 - end / 2, v.size() - 1}) {
            EXPECT_EQ(v[p] & kMark, kMark) << p;
            EXPECT_NEAR(double(v[p] & kFullScale), truth(p), 2.0 * kStep) << "end of " << end << ", word " << p;
        }
    }
}

// The kernel pass written plainly, weight by weight from each neighbour's own distance: the
// program's pass, which takes the weights of an evenly spaced run from a table, must match it
// word for word.
void plainSincInterp(uint32_t** valid, uint32_t** end)
{
    if (valid == nullptr || end == nullptr || end - valid < 2)
        return;
    const int64_t spacing = valid[1] - valid[0];
    if (spacing <= 0)
        return;
    if (spacing > 40) {
        linearInterp(valid[0], end[-1]);
        return;
    }
    const int64_t r = 40 / spacing;
    for (int64_t w = 0; w + 7 < end - valid; ++w) {
        uint32_t** window = valid + w;
        for (uint32_t* p = window[3] + 1; p < window[4]; ++p) {
            if ((*p & kEmpty) == 0)
                continue;
            // The weighted mean of the neighbours; a window whose neighbours lie mostly beyond
            // the kernel (weights under half its centre) keeps the kernel's own scale.
            int64_t sum = 0, weights = 0;
            for (int k = 0; k < 8; ++k) {
                const int64_t distance = p > window[k] ? p - window[k] : window[k] - p;
                if (r * distance <= 160) {
                    sum += (static_cast<int64_t>(*window[k] & 0xFFFFFFFu) - kMidCode) * sinc[r * distance];
                    weights += sinc[r * distance];
                }
            }
            const int64_t divisor = weights >= 4096 ? weights : 8192;
            *p = static_cast<uint32_t>(std::clamp<int64_t>(sum / divisor + kMidCode, 0, kFullScale)) | kMark;
        }
    }
}

void kernelPassMatchesThePlainPass()
{
    TXorShift next{2463534242u};
    struct Case {
        int64_t spacing;
        int64_t oddGapAt;   // entry of the list whose gap differs; -1 none
        int64_t oddGapBy;
    };
    std::vector<Case> cases;
    for (int64_t spacing = 1; spacing <= 41; ++spacing)
        cases.push_back({spacing, -1, 0});
    for (int64_t spacing : {3, 10, 40}) {
        cases.push_back({spacing, 9, 1});
        cases.push_back({spacing, 2, 65536});
    }
    for (const Case& c : cases) {
        constexpr int64_t kEntries = 40;
        const int64_t size = c.spacing * kEntries + 70000;
        std::vector<uint32_t> words(static_cast<size_t>(size), kEmpty);
        std::vector<uint32_t*> list;
        for (int64_t i = 0, at = 3; i < kEntries; ++i) {
            const uint32_t code = next() % (kFullScale + 1);
            words[static_cast<size_t>(at)] = i % 7 == 5 ? code | (next() & 0x0FF00000u) : code;
            list.push_back(&words[static_cast<size_t>(at)]);
            at += c.spacing + (i == c.oddGapAt ? c.oddGapBy : 0);
        }
        for (size_t i = 0; i < words.size(); i += 11)
            if (words[i] == kEmpty && next() % 4 == 0)
                words[i] = kMark | (next() % (kFullScale + 1));
        std::vector<uint32_t> plain = words;
        std::vector<uint32_t*> plainList;
        for (uint32_t* w : list)
            plainList.push_back(plain.data() + (w - words.data()));
        sincInterp(list.data(), list.data() + list.size());
        plainSincInterp(plainList.data(), plainList.data() + plainList.size());
        const auto differs = std::mismatch(words.begin(), words.end(), plain.begin());
        EXPECT_TRUE(differs.first == words.end())
            << "spacing " << c.spacing << ", odd gap " << c.oddGapBy << ": word "
            << (differs.first - words.begin()) << " is " << std::hex << *differs.first << ", plain " << *differs.second;
    }
}

// Runs of every spacing the kernel takes (and one above), codes over the whole range with stray
// high bits, interpolated words left between, and lists that are not evenly spaced: a gap that
// differs by a multiple of 65536 (equal to the spacing in 16 bits) or by one. Each vector path
// of the build in turn.
TEST_F(InterpolationTest, KernelPassMatchesThePlainPassWordForWord)
{
    onEveryVectorPath([](TVectorPath) { kernelPassMatchesThePlainPass(); });
}

// The fill as first written, over a list of every measured word: the program's pass, which
// walks stretches of adjacent measured words instead, must match it word for word.
int32_t plainInterpolAcq(uint32_t* samples, int32_t n)
{
    const auto isMeasured = [](uint32_t w) { return (w & 0xA0000000u) == 0; };
    const auto line = [&](uint32_t* a, uint32_t* b, uint32_t* lo, uint32_t* hi) {
        const int64_t ca = *a & kFullScale, cb = *b & kFullScale;
        for (uint32_t* p = lo; p <= hi; ++p)
            if (!isMeasured(*p))
                *p = static_cast<uint32_t>(std::clamp<int64_t>(ca + (cb - ca) * (p - a) / (b - a), 0, kFullScale)) | kMark;
    };
    std::vector<uint32_t*> list;
    for (int32_t at = 0; at < n && list.size() < 100000; ++at)
        if (isMeasured(samples[at]))
            list.push_back(samples + at);
    const int64_t m = static_cast<int64_t>(list.size());
    if (m < 10)
        return 2;
    const auto spacingAt = [&](int64_t i) { return static_cast<int16_t>(list[i + 1] - list[i]); };
    for (int64_t i = 0; i < m - 1;) {
        const int16_t spacing = spacingAt(i);
        int64_t j = i + 1;
        while (j + 1 < m && spacingAt(j) == spacing)
            ++j;
        if (j - i + 1 >= 10) {
            linearInterp(list[i], list[i + 3]);
            sincInterp(&list[i], &list[j] + 1);
            i = j - 3;
        }
        linearInterp(list[i], list[j]);
        i = j;
    }
    int64_t k = 1;
    while (k < m - 1 && list[k] - list[0] < list[0] - samples)
        ++k;
    line(list[0], list[k], samples, list[0] - 1);
    int64_t j = m - 2;
    while (j > 0 && list[m - 1] - list[j] < samples + n - 1 - list[m - 1])
        --j;
    line(list[j], list[m - 1], list[m - 1] + 1, samples + n - 1);
    return 0;
}

void fillMatchesThePlainFill()
{
    TXorShift next{88172645u};
    // A measured word (now and then with stray high bits), an empty one, a word a former pass
    // filled.
    const auto code = [&] { return next() % 7 == 0 ? (next() % (kFullScale + 1)) | 0x0F00000u : next() % (kFullScale + 1); };
    const auto unmeasured = [&] { return next() % 3 == 0 ? kMark | (next() % (kFullScale + 1)) : kEmpty; };
    struct Shape {
        const char* name;
        int32_t size;
        // Stretches of measured words: lengths from 1 to maxStretch, gaps from minGap to maxGap
        // (1 apart from the stretch, as a lone hole); the first one at `front`, none within `back`
        // of the end.
        int32_t maxStretch, minGap, maxGap, front, back;
    };
    const Shape shapes[] = {
        {"dense, ends of 40", 100000, 100000, 1, 1, 40, 40},
        {"dense, no ends", 100000, 100000, 1, 1, 0, 0},
        {"dense, ends of 1 and 79", 100000, 100000, 1, 1, 1, 79},
        {"nearly dense, lone holes", 100000, 80, 2, 2, 40, 0},
        {"nearly dense, holes of 2 or 3", 100000, 50, 2, 4, 3, 17},
        {"one in 40", 100000, 1, 40, 40, 40, 1},
        {"one in 2", 100000, 1, 2, 2, 1, 0},
        {"one in 41", 100000, 1, 41, 41, 5, 5},
        {"stretches of 1 to 3, gaps of 2 to 5", 100000, 3, 2, 5, 0, 3},
        {"single words, gaps of 7 or 8", 20000, 1, 7, 8, 9, 30},
        {"stretches of 1 or 2, gaps of 39 to 41", 20000, 2, 39, 41, 2, 2},
        {"short record, odd length", 37, 3, 2, 3, 2, 1},
        {"long ends", 3000, 2, 3, 4, 1200, 1500},
    };
    for (const Shape& shape : shapes) {
        std::vector<uint32_t> words(static_cast<size_t>(shape.size));
        for (uint32_t& w : words)
            w = unmeasured();
        for (int32_t at = shape.front; at < shape.size - shape.back;) {
            const int32_t length = 1 + static_cast<int32_t>(next() % static_cast<uint32_t>(shape.maxStretch));
            for (int32_t k = 0; k < length && at < shape.size - shape.back; ++k)
                words[static_cast<size_t>(at++)] = code();
            at += shape.minGap - 1 + static_cast<int32_t>(next() % static_cast<uint32_t>(shape.maxGap - shape.minGap + 1));
        }
        std::vector<uint32_t> plain = words;
        const int32_t result = InterpolAcq(words.data(), shape.size);
        EXPECT_EQ(result, plainInterpolAcq(plain.data(), shape.size)) << shape.name;
        const auto differs = std::mismatch(words.begin(), words.end(), plain.begin());
        EXPECT_TRUE(differs.first == words.end())
            << shape.name << ": word " << (differs.first - words.begin()) << " is " << std::hex << *differs.first
            << ", plain " << *differs.second;
    }

    // Gaps that read in 16 bits as the spacing before them (65537 as 1, 65546 as 10), a gap
    // over half that range, nine and ten measured words, a pair that ends a run. Each series:
    // first word, count, step.
    struct Series {
        int32_t first, count, step;
    };
    const std::vector<std::vector<Series>> odd = {
        {{0, 12, 1}, {65548, 13, 1}},
        {{5, 10, 10}, {95 + 65546, 10, 10}},
        {{0, 3, 1}, {40000, 10, 1}},
        {{100, 9, 1}},
        {{100, 4, 1}, {200, 5, 1}},
        {{100, 5, 1}, {200, 5, 1}},
        // A pair within a series of equal gaps, the word after it one gap from the pair's first.
        {{0, 13, 40}, {481, 1, 1}, {520, 12, 40}},
    };
    for (const std::vector<Series>& series : odd) {
        std::vector<uint32_t> words(100000, kEmpty);
        for (const Series& r : series)
            for (int32_t k = 0; k < r.count; ++k)
                words[static_cast<size_t>(r.first + k * r.step)] = code();
        std::vector<uint32_t> plain = words;
        const int32_t result = InterpolAcq(words.data(), 100000);
        EXPECT_EQ(result, plainInterpolAcq(plain.data(), 100000)) << series[0].first << ", " << series.back().first;
        EXPECT_TRUE(words == plain) << series[0].first << ", " << series.back().first;
    }
    std::vector<uint32_t> longer(100100);
    for (size_t k = 0; k < longer.size(); ++k)
        longer[k] = k % 3 == 0 ? code() : kEmpty;
    std::vector<uint32_t> plain = longer;
    EXPECT_EQ(InterpolAcq(longer.data(), 100100), plainInterpolAcq(plain.data(), 100100));
    EXPECT_TRUE(longer == plain);
}

// Records of many shapes (dense with or without ends, nearly dense, evenly and unevenly sparse,
// odd lengths) and the odd cases of the list's runs, on each vector path of the build.
TEST_F(InterpolationTest, FillMatchesThePlainFillWordForWord)
{
    onEveryVectorPath([](TVectorPath) { fillMatchesThePlainFill(); });
}

TEST_F(InterpolationTest, SpacingAboveFortyFillsLinearly)
{
    for (size_t spacing : {41u, 50u, 97u}) {
        const size_t first = 2;
        std::vector<uint32_t> v = sampled(spacing * 20 + 5, first, spacing, 20, sine, spacing * 7.0);
        const std::vector<uint32_t> before = v;
        ASSERT_EQ(InterpolAcq(v.data(), static_cast<int32_t>(v.size())), 0);
        for (size_t p = first + 1; p < first + 19 * spacing; ++p) {
            if (before[p] != kEmpty)
                continue;
            const size_t a = first + (p - first) / spacing * spacing;
            ASSERT_EQ(v[p], kMark | lineAt(v, a, a + spacing, p)) << "spacing " << spacing << " word " << p;
        }
    }
}

TEST_F(InterpolationTest, InterpolatedCodesClampToTheCodeRange)
{
    // Full-scale square wave: the kernel overshoots both rails; steep ends extrapolate beyond them.
    std::vector<uint32_t> v(400, kEmpty);
    for (size_t i = 0; i < 36; ++i)
        v[20 + i * 10] = (i / 2) % 2 ? 0u : kFullScale;
    v[20] = 0x10;  // steep first rise: extended backwards below 0
    v[30] = 0x7FFF8;
    v[40] = 0xFFFF0;
    v[360] = kFullScale;  // steep last segment: extended forwards below 0
    v[370] = 0x10;
    ASSERT_EQ(InterpolAcq(v.data(), static_cast<int32_t>(v.size())), 0);
    int atTop = 0, atBottom = 0;
    for (size_t p = 0; p < v.size(); ++p) {
        ASSERT_EQ(v[p] & 0xDFF00000u, 0u) << p;
        if (v[p] == (kMark | kFullScale))
            ++atTop;
        if (v[p] == kMark)
            ++atBottom;
    }
    EXPECT_GT(atTop, 0);
    EXPECT_GT(atBottom, 0);
    EXPECT_EQ(v[0], kMark);          // backward extension clamped at 0
    EXPECT_EQ(v[399], kMark);        // forward extension of the last falling segment
}

TEST_F(InterpolationTest, LinearInterpHelper)
{
    // No measured word: nothing changes; one: its level; two: line and both extensions.
    std::vector<uint32_t> none(8, kEmpty);
    linearInterp(none.data(), none.data() + 7);
    EXPECT_EQ(none, std::vector<uint32_t>(8, kEmpty));

    std::vector<uint32_t> one(6, kEmpty);
    one[2] = 500;
    linearInterp(one.data(), one.data() + 5);
    EXPECT_EQ(one, (std::vector<uint32_t>{kMark | 500, kMark | 500, 500, kMark | 500, kMark | 500, kMark | 500}));

    std::vector<uint32_t> two = {kEmpty, kMark | 7, 100, kEmpty, kEmpty, 400, kEmpty, kEmpty};
    linearInterp(two.data(), two.data() + 6);  // the last word is outside the range
    EXPECT_EQ(two, (std::vector<uint32_t>{kMark | 0, kMark | 0, 100, kMark | 200, kMark | 300, 400,
                                          kMark | 500, kEmpty}));
}

struct MinMaxCase {
    const char* name;
    std::vector<uint32_t> pairs;
    uint32_t total;
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // (index, value) expected; others untouched
};

TEST_F(InterpolationTest, MinMaxPairsStretchInsideTheOutput)
{
    constexpr uint32_t kGuard = 0xDEADBEEF;
    const MinMaxCase cases[] = {
        // 4 pairs over 40 words, f = 10; the third pair empty, the last one never written.
        {"gap", {1, 2, 3, 4, kEmpty, kEmpty, 7, 8}, 40, {}},
        // f = 12 from 40 / 3: writes stop below 36.
        {"uneven", {1, 2, 3, 4, 5, 6}, 40, {}},
        // A half-empty pair is skipped but ends the previous pair's stretch.
        {"half", {1, 2, kEmpty, 4, 5, 6}, 30, {}},
    };
    for (const auto& c : cases) {
        const uint32_t n = static_cast<uint32_t>(c.pairs.size() / 2);
        const uint32_t f = (c.total / n) & ~1u;
        std::vector<uint32_t> out(c.total + 16, kGuard);
        interpMinMax(c.pairs.data(), out.data(), n, c.total);
        // Expected from the stretch rule, with pair indices.
        std::vector<uint32_t> expect(out.size(), kGuard);
        for (uint32_t i = 0; i < n; ++i) {
            if ((c.pairs[2 * i] | c.pairs[2 * i + 1]) & kEmpty)
                continue;
            uint32_t w = 2 * i + 2;
            while (w < 2 * n && (c.pairs[w] & kEmpty))
                ++w;
            if (w >= 2 * n)
                break;
            for (uint32_t k = 0; f * i + 2 * k < f * (w / 2); ++k) {
                expect[f * i + 2 * k] = c.pairs[2 * i + 1];
                expect[f * i + f + 1 + 2 * k] = c.pairs[2 * i];
            }
        }
        EXPECT_EQ(out, expect) << c.name;
        for (uint32_t p = f * n; p < out.size(); ++p)
            EXPECT_EQ(out[p], kGuard) << c.name << " word " << p;
    }

    // The transfer's equivalent-time call: 1250 pairs over the record.
    std::vector<uint32_t> pairs(2500);
    for (uint32_t i = 0; i < 1250; ++i) {
        pairs[2 * i] = 1000 + i;
        pairs[2 * i + 1] = 5000 + i;
    }
    std::vector<uint32_t> out(100000 + 64, kGuard);
    interpMinMax(pairs.data(), out.data(), 1250, 100000);
    for (uint32_t p = 100000; p < out.size(); ++p)
        ASSERT_EQ(out[p], kGuard) << p;
    EXPECT_EQ(out[0], 5000u);
    EXPECT_EQ(out[81], 1000u);
    EXPECT_EQ(out[99999], 1000u + 1248);
    EXPECT_EQ(out[99920], kGuard);  // the last pair has no successor

    // In place (the buffer is both source and output): same result as from a copy.
    std::vector<uint32_t> inPlace(100000, kEmpty);
    std::copy(pairs.begin(), pairs.end(), inPlace.begin());
    std::vector<uint32_t> fromCopy = inPlace;
    interpMinMax(pairs.data(), fromCopy.data(), 1250, 100000);
    interpMinMax(inPlace.data(), inPlace.data(), 1250, 100000);
    EXPECT_EQ(inPlace, fromCopy);
}

TEST_F(InterpolationTest, RegressionOnExactLines)
{
    const struct { std::vector<int16_t> x; double slope, intercept; } cases[] = {
        {{0, 1}, 3.0, 7.0},
        {{-5, 0, 5, 10, 15}, -1000.0, 5.0},
        {{-32768, 0, 32767}, 40000.0, -12345.0},
        {{100, 300, 200, 250}, 0.5, 0.0},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> y;
        for (int16_t x : c.x)
            y.push_back(static_cast<int32_t>(std::lround(c.slope * x + c.intercept)));
        double slope = 0, intercept = 0;
        RegressionLineaire(c.x.data(), y.data(), static_cast<int16_t>(c.x.size()), &slope, &intercept);
        EXPECT_NEAR(slope, c.slope, 1e-9 * std::fabs(c.slope) + 1e-12);
        EXPECT_NEAR(intercept, c.intercept, 1e-6 * (std::fabs(c.intercept) + 1));
    }
    // Equal x has no slope: a flat line through the mean, never a division by zero.
    const int16_t x[] = {4, 4, 4};
    const int32_t y[] = {10, 20, 30};
    double slope = 1, intercept = 1;
    RegressionLineaire(x, y, 3, &slope, &intercept);
    EXPECT_EQ(slope, 0.0);
    EXPECT_EQ(intercept, 20.0);
}

}  // namespace
