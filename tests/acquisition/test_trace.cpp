// The trace object: new-trace state, sample values, the file and recorder records, the
// recorder envelope, the software shift and the pass/fail mask.
#include "acquisition/TAcquisition.h"

#include "acquisition/TFonction.h"
#include "acquisition/acqctrl.h"
#include "core/gest_db.h"
#include "hardware/handshake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Before each test the global parameter set is copied back from init_par, no math functions are
// linked, and instrumentMode is 16. Files opened through tempFile stay open until TearDown, so
// their descriptors remain valid for the whole test.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A byte copy of init_par over the global data undoes every field an earlier test changed,
        // so the tests do not depend on the order they run in.
        std::memcpy(&data, &init_par, sizeof data);
        // Replacing the links drops any TFonction an earlier test installed, so a channel only
        // counts as a math channel in the test that sets one.
        setupLinks() = TSetupLinks{};
        data.instrumentMode = 16;
    }

    // A temporary file, closed by the test's end.
    int tempFile()
    {
        // std::tmpfile gives an unnamed file that disappears when closed. The FILE* is kept for
        // TearDown, and only its descriptor goes to the code under test.
        FILE* f = std::tmpfile();
        files.push_back(f);
        return fileno(f);
    }
    static std::vector<uint8_t> contents(int fd)
    {
        // Seeking to the end gives the size but moves the position, so the bytes are taken with
        // pread from offset 0 and the position is then set back to the start. A later read on the
        // same descriptor, as in the recorder round trip, therefore begins at the record's first
        // byte.
        std::vector<uint8_t> out(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
        ::pread(fd, out.data(), out.size(), 0);
        ::lseek(fd, 0, SEEK_SET);
        return out;
    }
    void TearDown() override
    {
        for (FILE* f : files)
            std::fclose(f);
    }
    std::vector<FILE*> files;
};

template <typename T>
T at(const std::vector<uint8_t>& bytes, size_t offset)
{
    T v;
    // memcpy reads a field at any offset, aligned or not, in host byte order.
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

TEST_F(TraceTest, NewTraceStateAndIdentifiers)
{
    data.userTimeBase = 12;
    data.offsetCh2 = 125;
    data.sensitivityCh2 = 9;
    TAcquisition live(2);
    // A new trace fills all 100000 samples and the first recorder word with 0x80000000, the word
    // the other tests treat as empty.
    EXPECT_TRUE(std::all_of(live.samples, live.samples + 100000, [](uint32_t w) { return w == 0x80000000u; }));
    EXPECT_EQ(live.loggerRaw[0], 0x80000000u);
    EXPECT_EQ(live.measureStatus, MEASURE_INVALID);
    EXPECT_EQ(live.acqFlags, 33);
    // Time base comes from userTimeBase, and position and sensitivity come from the channel-2
    // fields; the static decadrage2_hard takes the same offset.
    EXPECT_EQ(live.timeBase, 12);
    EXPECT_EQ(live.position, 125);
    EXPECT_EQ(live.sensitivity, 9);
    EXPECT_EQ(TAcquisition::decadrage2_hard, 125);

    struct Row {
        uint16_t id;
        int16_t index;
        bool permanent;
    };
    // Identifier to channel index as the code maps it: 1 gives 0, 512 gives 1, 2048 gives 3, 8192
    // gives 8, and 16 and 4096 give -1. Of these identifiers only 512 and 2048 are permanent
    // memories.
    for (const Row& r : {Row{1, 0, false}, Row{512, 1, true}, Row{2048, 3, true}, Row{16, -1, false},
                         Row{4096, -1, false}, Row{8192, 8, false}}) {
        TAcquisition t(r.id);
        EXPECT_EQ(t.channelIndex, r.index) << r.id;
        EXPECT_EQ(t.IsPermanentMemory(), r.permanent) << r.id;
    }
    // Identifier 8192 also gets the unit "W" and the power scale.
    TAcquisition power(8192);
    EXPECT_STREQ(power.unit, "W");
    EXPECT_EQ(power.meterScale, SCALE_POWER);
}

TEST_F(TraceTest, AcquisitionParametersFromARecordAndUnderAMathFunction)
{
    data.offsetCh3 = 200;
    data.sensitivityCh3 = 4;
    data.fftOffsetCh3 = -30;
    // Identifier 4 reads the channel-3 fields: the record supplies flags and time base, while
    // sensitivity and FFT position come from data.
    TAcquisition t(4);
    acq_ctrl c{};
    c.acqFlags = 0x1111;
    c.timeBase = 21;
    t.SetAcquisitionParametres(&c);
    EXPECT_EQ(t.acqFlags, 0x1111);
    EXPECT_EQ(t.timeBase, 21);
    EXPECT_EQ(t.sensitivity, 4);
    EXPECT_EQ(t.fftPosition, -30.0);

    // With a defined function only the sensitivity changes among the channel's fields.
    static char text[] = "ch1*ch2";
    // The expression lives in a static array because TFonction is given a writable char pointer,
    // which must stay valid while setupLinks holds the function.
    setupLinks().mathFunctionCh3 = new TFonction(2, text);
    data.offsetCh3 = 400;
    // With a defined function and no record, the flags fall back to 33 and the sensitivity to 8.
    // Position and decadrage3_hard keep 200 although offsetCh3 is now 400.
    t.SetAcquisitionParametres(nullptr);
    EXPECT_EQ(t.acqFlags, 33);
    EXPECT_EQ(t.sensitivity, 8);
    EXPECT_EQ(t.position, 200);
    EXPECT_EQ(TAcquisition::decadrage3_hard, 200);

    // Traces other than the live channels only get the default flags.
    TAcquisition memory(1024);
    memory.timeBase = 5;
    // Identifier 1024 ignores the record's time base and keeps the 5 set above.
    memory.SetAcquisitionParametres(&c);
    EXPECT_EQ(memory.acqFlags, 33);
    EXPECT_EQ(memory.timeBase, 5);
}

TEST_F(TraceTest, MeterViewOfChannelOneByMeterFunction)
{
    data.ohmRange = 5;
    data.capaRange = 3;
    data.meterRangeCh1 = 2;
    data.meterCouplingCh1 = 0xD;
    struct Row {
        int16_t function;
        TScale scale;
        uint16_t range;
        uint16_t coupling;
    };
    // Meter functions 1 to 4 select the ohm, ohm, capacitance and diode scales, with ranges 5
    // (ohmRange), 0, 3 (capaRange) and 1, and coupling 1. Functions 9 and 16 keep the meter scale
    // and the channel range but turn coupling 0xD into 0xC and 4; function 0 leaves it as set.
    for (const Row& r : {Row{1, SCALE_OHMMETER, 5, 1}, Row{2, SCALE_OHMMETER, 0, 1},
                         Row{3, SCALE_CAPACITANCE, 3, 1}, Row{4, SCALE_DIODE, 1, 1}, Row{9, SCALE_METER, 2, 0xC},
                         Row{16, SCALE_METER, 2, 4}, Row{0, SCALE_METER, 2, 0xD}}) {
        SCOPED_TRACE(r.function);
        data.meterFunction = r.function;
        TAcquisition t(1);
        EXPECT_EQ(t.meterScale, r.scale);
        EXPECT_EQ(t.meterRange, r.range);
        EXPECT_EQ(t.meterCoupling, r.coupling);
        // Every case must leave a positive fullRange.
        EXPECT_GT(t.fullRange, 0.0);
    }
}

TEST_F(TraceTest, SampleTextAtOneVoltPerDivision)
{
    data.sensitivityCh1 = 8;  // 1 V/div
    data.probeCoeffCh1 = 1.0f;
    data.auxCoeffCh1 = 0.0f;
    data.offsetCh1 = 0;
    TAcquisition t(1);
    // At 1 V/div with coefficient 1 and no auxiliary term, code 524256 is 0 V and 32760 codes make
    // one volt. So 524256 + 32760 reads 1.000, and 524256 - 16380 reads -0.500 once the flag bits
    // 0x00300000 are ignored.
    t.samples[0] = 524256 + 32760;        // one division above the zero line
    t.samples[1] = 0x00300000 | (524256 - 16380);  // flag bits do not count
    t.samples[2] = 0x40000000;
    EXPECT_EQ(t.getSampleAt(0), "1.000\n\r");
    EXPECT_EQ(t.getSampleAt(1), "-0.500\n\r");
    // A word at 0x40000000, the empty fill and an index past the last sample all give "?" with no
    // line ending.
    EXPECT_EQ(t.getSampleAt(2), "?");
    EXPECT_EQ(t.getSampleAt(3), "?");  // empty
    EXPECT_EQ(t.getSampleAt(100000), "?");
}

TEST_F(TraceTest, FileRecordLayoutOfLiveMathAndMaskTraces)
{
    data.probeCoeffCh1 = 10.0f;
    std::memcpy(data.unitCh1, "V\0\0", 4);
    static char text[] = "ch1+ch3";
    setupLinks().mathFunctionCh2 = new TFonction(1, text);
    ASSERT_TRUE(setupLinks().mathFunctionCh2->IsDefined());

    struct Row {
        uint16_t id;
        float coeff;
        const char* unit;
        uint8_t flag;
    };
    // Channel 1 writes its own probe coefficient and unit. Channel 2, which now has a defined
    // function, writes coefficient 1, unit "div" and flag byte 1. Identifiers 4096 and 512 write
    // 1, "div" and flag 0.
    for (const Row& r : {Row{1, 10.0f, "V", 0}, Row{2, 1.0f, "div", 1}, Row{4096, 1.0f, "div", 0},
                         Row{512, 1.0f, "div", 0}}) {
        SCOPED_TRACE(r.id);
        TAcquisition t(r.id);
        t.acqFlags = 0x1234;
        t.timeBase = 17;
        t.offset = 2.5f;
        t.softPosition = -12.25;
        t.sensitivity = 7;
        t.coupling = 2;
        t.bwLimit = 3;
        t.samples[0] = 524256;
        t.samples[99999] = 0xAABBCCDD;
        const int fd = tempFile();
        ASSERT_EQ(t.write(fd), 0);
        const auto b = contents(fd);
        // The record is a 64-byte header followed by 100000 four-byte samples: 64 + 400000 =
        // 400064.
        ASSERT_EQ(b.size(), 400064u);
        // Header layout: flags at 0, time base at 2, coefficient at 4, offset at 8, soft position
        // as a double at 12, sensitivity at 20, coupling at 22, bandwidth limit at 24, a NUL-ended
        // unit at 28, the flag byte at 32, then 31 '-' bytes up to 63.
        EXPECT_EQ(at<uint16_t>(b, 0), 0x1234);
        EXPECT_EQ(at<uint16_t>(b, 2), 17);
        EXPECT_EQ(at<float>(b, 4), r.coeff);
        EXPECT_EQ(at<float>(b, 8), 2.5f);
        EXPECT_EQ(at<double>(b, 12), -12.25);
        EXPECT_EQ(at<uint16_t>(b, 20), 7);
        EXPECT_EQ(at<uint16_t>(b, 22), 2);
        EXPECT_EQ(at<int32_t>(b, 24), 3);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 28)), r.unit);
        EXPECT_EQ(b[32], r.flag);
        EXPECT_EQ(std::string(b.begin() + 33, b.begin() + 64), std::string(31, '-'));
        EXPECT_EQ(at<uint32_t>(b, 64), 524256u);
        EXPECT_EQ(at<uint32_t>(b, 64 + 4 * 99999), 0xAABBCCDDu);
    }
}

TEST_F(TraceTest, ReadingAMemoryOfChannelTwoFillsItsBuffer)
{
    // Reading an identifier-512 record copies the samples into this static buffer as well, so the
    // test allocates it before calling read.
    TAcquisition::Voie2Normalisee = new uint32_t[100000]();  // lives for the test process
    TAcquisition source(1);
    source.acqFlags = 0x4021;
    source.softPosition = 250.7;
    source.sensitivity = 5;
    for (uint32_t i = 0; i < 100000; ++i)
        source.samples[i] = 400000 + i;
    const int fd = tempFile();
    ASSERT_EQ(source.write(fd), 0);
    ::lseek(fd, 0, SEEK_SET);

    TAcquisition memory(512);
    memory.filterKind = 2;
    ASSERT_EQ(memory.read(fd), 0);
    // Read clears bit 0x4000 of the flags (0x4021 becomes 0x0021), truncates soft position 250.7
    // to position 250, stores that position in decadrage2_hard too, and resets filterKind.
    EXPECT_EQ(memory.acqFlags, 0x0021);
    EXPECT_EQ(memory.position, 250);
    EXPECT_EQ(memory.sensitivity, 5);
    EXPECT_EQ(memory.filterKind, 0);
    EXPECT_EQ(TAcquisition::decadrage2_hard, 250);
    EXPECT_EQ(std::memcmp(memory.samples, source.samples, 400000), 0);
    EXPECT_EQ(std::memcmp(TAcquisition::Voie2Normalisee, source.samples, 400000), 0);
}

TEST_F(TraceTest, MalformedTraceRecordsAreRefused)
{
    // bytesOf copies a value's host bytes, so the value's type sets the width. NAN and -INFINITY
    // are float-wide for the float fields at 4 and 8, and the double rows fill all eight bytes of
    // the soft position.
    auto bytesOf = [](auto v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
    struct Row {
        size_t offset;
        std::string value;
    };
    // sensitivity 40, time base 35, coupling 3, bandwidth limit 4; a coefficient, offset or
    // position that is not finite, a position beyond the 16-bit range
    const Row rows[] = {
        {20, bytesOf(uint16_t(40))}, {2, bytesOf(uint16_t(35))}, {22, bytesOf(uint16_t(3))},
        {24, bytesOf(int32_t(4))},   {4, bytesOf(NAN)},          {8, bytesOf(-INFINITY)},
        {12, bytesOf(double(NAN))},  {12, bytesOf(40000.0)},     {12, bytesOf(-1e300)},
    };
    // Each row writes a valid record and overwrites one field in place with pwrite. Read must then
    // return 20 without touching the target: sensitivity stays 6 and sample 0 stays empty.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.offset);
        TAcquisition source(1);
        source.samples[0] = 1234;
        const int fd = tempFile();
        ASSERT_EQ(source.write(fd), 0);
        ASSERT_EQ(::pwrite(fd, r.value.data(), r.value.size(), static_cast<off_t>(r.offset)),
                  static_cast<ssize_t>(r.value.size()));
        ::lseek(fd, 0, SEEK_SET);
        TAcquisition target(2);
        target.sensitivity = 6;
        EXPECT_EQ(target.read(fd), 20);
        EXPECT_EQ(target.sensitivity, 6);
        EXPECT_EQ(target.samples[0], 0x80000000u);
    }
    // Also in a record cut short after the soft position.
    {
        // The record is only 24 bytes long and ends with a soft position of 1e9. Read must still
        // return 20 and leave softPosition at 0.
        uint8_t cut[24] = {};
        const double soft = 1e9;
        std::memcpy(cut + 12, &soft, sizeof soft);
        const int fd = tempFile();
        ASSERT_EQ(::write(fd, cut, sizeof cut), static_cast<ssize_t>(sizeof cut));
        ::lseek(fd, 0, SEEK_SET);
        TAcquisition target(2);
        EXPECT_EQ(target.read(fd), 20);
        EXPECT_EQ(target.softPosition, 0.0);
    }
    // A unit without its NUL is cut to three characters.
    TAcquisition source(1);
    // The four bytes fill the unit with no terminating NUL; reading back must cut it to three
    // characters.
    std::memcpy(source.unit, "ABCD", 4);
    const int fd = tempFile();
    ASSERT_EQ(source.write(fd), 0);
    ::lseek(fd, 0, SEEK_SET);
    TAcquisition target(4096);
    ASSERT_EQ(target.read(fd), 0);
    EXPECT_STREQ(target.unit, "ABC");
}

TEST_F(TraceTest, RecorderRecordRoundTripAndShortRead)
{
    TAcquisition t(1);
    t.meterScale = SCALE_OHMMETER;
    t.meterRange = 6;
    t.meterCoupling = 1;
    std::memcpy(t.unit, "A\0\0", 4);
    t.probeCoeff = 100.0f;
    t.offset = -3.5f;
    const int fd = tempFile();
    ASSERT_EQ(t.writeLoggerInfos(fd), 0);
    const auto b = contents(fd);
    // The recorder record is 64 bytes: the scale as 32 bits at 0, the range at 4, the coupling at
    // 6, the coefficient at 12, the offset at 16, and zeros from 20 to the end.
    ASSERT_EQ(b.size(), 64u);
    EXPECT_EQ(at<uint32_t>(b, 0), uint32_t(SCALE_OHMMETER));
    EXPECT_EQ(at<uint16_t>(b, 4), 6);
    EXPECT_EQ(at<uint16_t>(b, 6), 1);
    EXPECT_EQ(at<float>(b, 12), 100.0f);
    EXPECT_EQ(at<float>(b, 16), -3.5f);
    EXPECT_TRUE(std::all_of(b.begin() + 20, b.end(), [](uint8_t c) { return c == 0; }));

    TAcquisition back(2);
    // contents left the position at 0, so this reads the record just checked. Afterwards the
    // position stands at 64, one record further on.
    EXPECT_EQ(back.readLoggerInfos(fd), 0);
    EXPECT_EQ(back.meterScale, SCALE_OHMMETER);
    EXPECT_EQ(back.meterRange, 6);
    EXPECT_STREQ(back.unit, "A");
    EXPECT_EQ(back.probeCoeff, 100.0f);
    EXPECT_EQ(back.offset, -3.5f);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 64);

    // Short record, and an ohm range outside its table.
    const int shortFd = tempFile();
    // A 12-byte record stops before the coefficient and must fail with -1.
    ASSERT_EQ(::write(shortFd, b.data(), 12), 12);
    ::lseek(shortFd, 0, SEEK_SET);
    EXPECT_EQ(back.readLoggerInfos(shortFd), -1);
    std::vector<uint8_t> bad = b;
    // Range 7 lies outside the ohm table, and the failing read must leave meterRange as it was.
    bad[4] = 7;
    const int badFd = tempFile();
    ASSERT_EQ(::write(badFd, bad.data(), bad.size()), 64);
    ::lseek(badFd, 0, SEEK_SET);
    back.meterRange = 2;
    EXPECT_EQ(back.readLoggerInfos(badFd), -1);
    EXPECT_EQ(back.meterRange, 2);
    // A coefficient or offset that is not finite.
    for (size_t offset : {12u, 16u}) {
        // A NaN in the coefficient or in the offset fails the read and keeps both fields from the
        // last good record.
        std::vector<uint8_t> nan = b;
        const float v = NAN;
        std::memcpy(nan.data() + offset, &v, sizeof v);
        const int nanFd = tempFile();
        ASSERT_EQ(::write(nanFd, nan.data(), nan.size()), 64);
        ::lseek(nanFd, 0, SEEK_SET);
        EXPECT_EQ(back.readLoggerInfos(nanFd), -1);
        EXPECT_EQ(back.probeCoeff, 100.0f);
        EXPECT_EQ(back.offset, -3.5f);
    }
}

TEST_F(TraceTest, RecorderEnvelopeStepsEveryEightyValuesAlsoAfterSaturation)
{
    TAcquisition t(1);
    // fullRange 262080 maps one unit to one code, so value k becomes code 524256 - k; larger
    // values give smaller codes.
    t.fullRange = 262080.0;  // one code per unit: value k gives code 524256 - k
    auto feed = [&](uint32_t from, uint32_t to) {
        for (uint32_t k = from; k < to; ++k)
            t.putLoggerMeasurement(MEASURE_VALID, float(k));
    };
    // Of the 81 values, the first 80 fill envelope pair 0 as (lowest code, highest code), which is
    // (524256 - 79, 524256). Value 80 opens pair 1 at indices 2 and 3, where envelopeIndex now
    // points.
    feed(0, 81);
    EXPECT_EQ(t.loggerRaw[0], 0x80000000u);  // the first value lands in word 1
    EXPECT_EQ(t.loggerRaw[1], 524256u);
    EXPECT_EQ(t.envelopeIndex, 2);
    EXPECT_EQ(t.loggerEnvelope[0], 524256u - 79);
    EXPECT_EQ(t.loggerEnvelope[1], 524256u);
    EXPECT_EQ(t.loggerEnvelope[2], 524256u - 80);
    EXPECT_EQ(t.loggerEnvelope[3], 524256u - 80);

    // Values 0 to 99999 fill the pairs up to index 2499. Value 100000 would open a pair past the
    // end, so both arrays scroll by one pair and pair 0 takes over values 80..159. The last pair,
    // at 2498, gathers 100000..100039, and the code of 100039 also ends loggerRaw.
    feed(81, 100040);
    EXPECT_EQ(t.loggerCount, 100000u);
    EXPECT_EQ(t.envelopeIndex, 2498);
    // One scroll at value 100,000: pair 0 now covers values 80..159.
    EXPECT_EQ(t.loggerEnvelope[0], 524256u - 159);
    EXPECT_EQ(t.loggerEnvelope[1], 524256u - 80);
    EXPECT_EQ(t.loggerEnvelope[2498], 524256u - 100039);
    EXPECT_EQ(t.loggerEnvelope[2499], 524256u - 100000);
    EXPECT_EQ(t.loggerRaw[2499], 524256u - 100039);

    // Value 100080 opens another pair past the end, and this second scroll leaves pair 0 covering
    // 160..239.
    feed(100040, 100081);
    EXPECT_EQ(t.loggerEnvelope[0], 524256u - 239);
    EXPECT_EQ(t.loggerEnvelope[2498], 524256u - 100080);
    EXPECT_EQ(t.loggerCount, 100000u);

    // A pending value is an overload: at the top of the scale, at its bottom when it lies below.
    t.putLoggerMeasurement(MEASURE_PENDING, 0.0f);
    EXPECT_EQ(t.loggerRaw[2499], 0x60000u);
    t.putLoggerMeasurement(MEASURE_PENDING, -INFINITY);
    EXPECT_EQ(t.loggerRaw[2499], 655296u);
    t.putLoggerMeasurement(MEASURE_PENDING, INFINITY);
    EXPECT_EQ(t.loggerRaw[2499], 0x60000u);
}

// The trace's worker draws the recorder's arrays under the image mutex: a value that goes in
// (the screen's thread) waits for it, so that the worker never draws a half-changed array. A
// value past the envelope's end scrolls both arrays whole.
TEST_F(TraceTest, RecorderValuesGoInOnlyUnderTheImageMutex)
{
    // 100 values leave room in the arrays, while 100000 fills the envelope, so the value added
    // below makes the arrays scroll.
    for (const int values : {100, 100000}) {
        SCOPED_TRACE(values);
        TAcquisition t(1);
        t.fullRange = 262080.0;
        for (int k = 0; k < values; ++k)
            t.putLoggerMeasurement(MEASURE_VALID, float(k));
        std::vector<uint32_t> before(std::begin(t.loggerRaw), std::end(t.loggerRaw));
        before.insert(before.end(), std::begin(t.loggerEnvelope), std::end(t.loggerEnvelope));
        const auto arrays = [&t] {
            std::vector<uint32_t> now(std::begin(t.loggerRaw), std::end(t.loggerRaw));
            now.insert(now.end(), std::begin(t.loggerEnvelope), std::end(t.loggerEnvelope));
            return now;
        };

        // While this thread holds o_g_imageMutex, putLoggerMeasurement on the changer thread has
        // to wait, so the arrays compared after the sleep must still equal the snapshot.
        pthread_mutex_lock(&o_g_imageMutex);
        std::thread changer([&t] { t.putLoggerMeasurement(MEASURE_VALID, 1.0f); });
        // A judgement, not a hang bound: long enough for the change to run on an idle host.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const bool unchanged = arrays() == before;
        // The mutex is released before the join, since the changer cannot finish while it is held.
        pthread_mutex_unlock(&o_g_imageMutex);
        changer.join();
        EXPECT_TRUE(unchanged) << "the arrays changed while the worker held the image mutex";
        // Once the changer has run, the arrays must differ from the snapshot, which shows the
        // value did go in.
        EXPECT_NE(arrays(), before);
    }
}

TEST_F(TraceTest, RecorderAndViewerConversionsOnAnUnusableRange)
{
    TAcquisition t(1);
    // For zero, negative, infinite and NaN ranges, a recorder value is stored as the empty word, a
    // viewer value becomes empty, and a code reads back as NaN.
    for (double range : {0.0, -1.0, double(INFINITY), double(NAN)}) {
        t.fullRange = range;
        t.putLoggerMeasurement(MEASURE_VALID, 1.0f);
        EXPECT_EQ(t.loggerRaw[t.rawCount], 0x80000000u) << range;
        // computeViewerSignal converts the array in place, taking float bit patterns in and giving
        // codes out; word 0 carries the float 1.0.
        uint32_t values[100000];
        const float one = 1.0f;
        std::memcpy(&values[0], &one, 4);
        TAcquisition::computeViewerSignal(values, &t);
        EXPECT_EQ(values[0], 0x80000000u) << range;
        uint32_t code = 524256;
        EXPECT_TRUE(std::isnan(TAcquisition::measValueAt(&code, &t, 0))) << range;
    }
    // A usable range: out-of-range values clamp short of the overload codes, codes read back as
    // values. The file's one word of no value (a quiet NaN) is an overload where the readings on
    // both sides of its run lie on one side of zero, on that side; else, and before the first or
    // after the last reading, no value.
    t.fullRange = 8.0;
    uint32_t values[100000] = {};
    const float nan = NAN;
    // At range 8 a volt is 32760 codes: 2.0 gives 524256 - 65520 = 458736, 1e9 clamps to 1 and
    // -1e9 to 0xFFFFE, and -0.5 gives 540636. The NaN at 4 lies between -1e9 and -0.5 and becomes
    // the low overload, and the one at 9, between 3.0 and 1.0, becomes the high overload. The NaNs
    // at 6 and 7 (between -0.5 and 3.0) and at 12 (between 0.0 and 1.0) stay empty.
    const float in[] = {nan, 2.0f, 1e9f, -1e9f, nan, -0.5f, nan, nan, 3.0f, nan, 1.0f, 0.0f, nan, 1.0f, nan, nan};
    std::memcpy(values, in, sizeof in);
    // Every word after the sixteen set above is the no-value word, so positions 14 and 15 lie
    // after the last reading.
    for (uint32_t i = sizeof in / 4; i < 100000; ++i)
        values[i] = kRecorderNoValueWord;
    TAcquisition::computeViewerSignal(values, &t);
    const uint32_t empty = 0x80000000u;
    // A volt is 32760 codes, 0 V is 524256.
    const uint32_t expected[] = {empty,  458736u, 1u,    0xFFFFEu, kViewerOverloadLowCode, 540636u, empty, empty,
                                 425976u, kViewerOverloadHighCode, 491496u, 524256u, empty, 491496u, empty, empty};
    for (size_t i = 0; i < sizeof expected / 4; ++i)
        EXPECT_EQ(values[i], expected[i]) << i;
    EXPECT_EQ(values[99999], empty);
    // Codes read back as values: 458736 gives 2.0, the overload codes give infinities, and an
    // empty word or an index past the end gives NaN.
    EXPECT_FLOAT_EQ(TAcquisition::measValueAt(values, &t, 1), 2.0f);
    EXPECT_EQ(TAcquisition::measValueAt(values, &t, 9), INFINITY);
    EXPECT_EQ(TAcquisition::measValueAt(values, &t, 4), -INFINITY);
    EXPECT_TRUE(std::isnan(TAcquisition::measValueAt(values, &t, 6)));
    EXPECT_TRUE(std::isnan(TAcquisition::measValueAt(values, &t, 100000)));
}

TEST_F(TraceTest, SoftwareShiftClampsCodesAndKeepsFlags)
{
    data.offsetCh1 = 0;
    TAcquisition t(1);
    t.samples[0] = 100;
    t.samples[1] = 0x00500000 | 200;
    t.samples[2] = 524256;
    t.samples[3] = 0x80000000;
    // Lowering codes 100 and 200 by 262079 clamps both at 0, and the flags 0x00500000 stay set.
    // 524256 becomes 262177, the empty word at index 3 is left alone, and softPosition records
    // -1000.
    t.CadrageSoftT(-1000, 0, 3);  // lowers by 262079
    EXPECT_EQ(t.samples[0], 0u);
    EXPECT_EQ(t.samples[1], 0x00500000u);
    EXPECT_EQ(t.samples[2], 524256u - 262079u);
    EXPECT_EQ(t.samples[3], 0x80000000u);
    EXPECT_EQ(t.softPosition, -1000.0);

    t.samples[4] = 0xFFFF0;
    // Raising 0xFFFF0 clamps at 0xFFFFF, the largest 20-bit code, and a count past the buffer's
    // end is accepted.
    t.CadrageSoftT(1000, 4, 200000);  // raises by 262079, count beyond the end
    EXPECT_EQ(t.samples[4], 0xFFFFFu);
}

TEST_F(TraceTest, CopyTakesSamplesAndScalingButNotIdentityNorMeterView)
{
    b_g_acqSuspended = 1;  // the real-time thread stands between two cycles
    TAcquisition from(1), to(512);
    from.samples[5] = 524256;
    from.loggerRaw[3] = 7;
    from.loggerEnvelope[4] = 8;
    from.probeCoeff = 10.0f;
    from.position = 300;
    from.softPosition = 299.5;
    from.sensitivity = 3;
    from.filterKind = 1;
    std::memcpy(from.unit, "A\0\0", 4);
    from.meterScale = SCALE_OHMMETER;
    from.measureValue = 4.0f;
    to.samples[6] = 1;

    // Assignment copies the samples (sample 6 takes from's empty word), the recorder arrays,
    // coefficient, positions, sensitivity, filter and unit. The target keeps identifier 512 and
    // its own channel index 1, and it ends with SCALE_METER and a measured value of 0.
    to = from;
    EXPECT_EQ(to.identifier, 512);
    EXPECT_EQ(to.channelIndex, 1);
    EXPECT_EQ(to.samples[5], 524256u);
    EXPECT_EQ(to.samples[6], 0x80000000u);
    EXPECT_EQ(to.loggerRaw[3], 7u);
    EXPECT_EQ(to.loggerEnvelope[4], 8u);
    EXPECT_EQ(to.probeCoeff, 10.0f);
    EXPECT_EQ(to.position, 300);
    EXPECT_EQ(to.softPosition, 299.5);
    EXPECT_EQ(to.sensitivity, 3);
    EXPECT_EQ(to.filterKind, 1);
    EXPECT_STREQ(to.unit, "A");
    EXPECT_EQ(to.meterScale, SCALE_METER);
    EXPECT_EQ(to.measureValue, 0.0f);
    // After the copy the caller holds no acquisition, and the synchro detail is SYNCHRO_RESUME.
    EXPECT_FALSE(AcqHeldByCaller());
    EXPECT_EQ(o_g_synchroAcqDetail, SYNCHRO_RESUME);
}

// The mask loop as written, quadratic, for comparison.
std::vector<uint32_t> literalMask(std::vector<uint32_t> src, float xTol, float yTol)
{
    // Only bit 31 and the 20-bit code survive, so flag bits such as 0x00300000 never enter the
    // comparison.
    for (auto& w : src)
        w &= 0x800FFFFFu;
    std::vector<uint32_t> mask = src;
    // Window half-width in samples, cut down to a multiple of 8: xTol 0.5 gives 5000, and xTol 0
    // gives 0.
    const int w = (int(xTol * 10000.0) / 8) * 8;
    const int n = 100000;
    // Each valid pair spreads its even word as a maximum over the even positions j-w..j+w, and its
    // odd word as a minimum over the matching odd positions, both at every eighth sample. The cost
    // is n/2 pairs times about 2w/8 steps each.
    for (int j = 0; j < n; j += 2) {
        // From 0x40000000 up, which after masking means the empty word 0x80000000, a pair
        // contributes nothing.
        if (src[j] >= 0x40000000u)
            continue;
        for (int m = j - w; m <= j + w; m += 8)
            if (m >= 0 && m < n)
                mask[m] = std::max(mask[m], src[j]);
        for (int m = j - w + 1; m <= j + w + 1; m += 8)
            if (m >= 0 && m < n)
                mask[m] = std::min(mask[m], src[j + 1]);
    }
    // Vertical margin in codes: yTol 0.5 gives 0.5 * 262080 / 8 = 16380, and 0.25 gives 8190.
    const uint32_t d = uint32_t(yTol * 262080.0 / 8);
    for (int i = 0; i < n; i += 2) {
        // Even words rise by the margin and odd words fall by it, except for empty words and where
        // the sum would wrap or the difference would drop below zero.
        if (mask[i] < 0x40000000u && mask[i] + d >= mask[i])
            mask[i] += d;
        if (mask[i + 1] < 0x40000000u && mask[i + 1] >= d)
            mask[i + 1] -= d;
    }
    return mask;
}

TEST_F(TraceTest, PassFailMaskLimitsAndComparison)
{
    TAcquisition source(1), mask(4096), signal(2);
    source.acqFlags = 0x77;
    source.timeBase = 20;
    std::fill(source.samples, source.samples + 100000, 524256u);
    mask.genPassFailMask(&source, 0.0f, 0.5f);
    // With xTol 0 the mask is the source widened by 16380 codes: 540636 on even words and 507876
    // on odd ones. Flags and time base come from the source, and the sensitivity is 8.
    EXPECT_EQ(mask.samples[0], 540636u);
    EXPECT_EQ(mask.samples[1], 507876u);
    EXPECT_EQ(mask.samples[99998], 540636u);
    EXPECT_EQ(mask.acqFlags, 0x77);
    EXPECT_EQ(mask.timeBase, 20);
    EXPECT_EQ(mask.sensitivity, 8);

    struct Row {
        uint32_t index;
        uint32_t word;
        bool pass;
    };
    // A signal's even word may reach the mask's even word but not pass it, and its odd word may
    // reach the mask's odd word but not go below it; an empty signal word passes.
    for (const Row& r : {Row{10, 524256 + 16380, true}, Row{10, 524256 + 16381, false},
                         Row{11, 524256 - 16380, true}, Row{11, 524256 - 16381, false},
                         Row{11, 0x80000000u, true}}) {
        std::fill(signal.samples, signal.samples + 100000, 524256u);
        signal.samples[r.index] = r.word;
        EXPECT_EQ(mask.passFailCompare(&signal), r.pass) << r.index << " " << r.word;
    }
}

TEST_F(TraceTest, LinearMaskEqualsTheLiteralLoop)
{
    std::mt19937 random(7);
    TAcquisition source(1), mask(4096);
    std::vector<uint32_t> words(100000);
    for (uint32_t i = 0; i < 100000; ++i) {
        const uint32_t r = random();
        // About one word in 23 is empty, and the rest carry flags 0x00300000 with codes
        // 393216..655295; seed 7 repeats the same data on every run.
        words[i] = (r % 23 == 0) ? 0x80000000u : (0x00300000u | (393216u + r % 262080u));
    }
    for (float xTol : {0.0008f, 0.0123f, 0.5f}) {
        SCOPED_TRACE(xTol);
        std::copy(words.begin(), words.end(), source.samples);
        mask.genPassFailMask(&source, xTol, 0.25f);
        const auto expected = literalMask(words, xTol, 0.25f);
        // For each tolerance, the mask's samples must equal the literal loop's output word for
        // word, flags stripped.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), mask.samples));
    }
}

} // namespace
