// Recording recall and descriptor reading. Targets: the recall of a five-stream recording of
// 100,000 rounds within 3 times a plain read of the same file plus 20 ms; the read of a
// descriptor of about 2,000 elements within 5 ms.
#include "bench/support/benchsupport.h"

#include "acquisition/TAcquisition.h"
#include "board/board.h"
#include "core/files.h"
#include "core/gest_db.h"
#include "core/xmlutilities.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Written under the board root by writeBoardFile and given to LoggerRecallAll as it stands;
// boardPath gives the full path that BM_PlainRead opens.
constexpr char kRecording[] = "/media/user/bench.rec";

template <typename T>
void put(std::string& out, T v)
{
    // Appends the raw bytes of v in the host's byte order, sizeof v of them, so put<uint16_t> adds
    // 2 bytes and put<float> adds 4.
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Traces, buffers and a recording of five streams under the board root.
bool prepareRecording()
{
    TSetupLinks& l = setupLinks();
    // The five traces and the five normalised buffers are set up before the recording is written;
    // nothing in this file frees them.
    TAcquisition** traces[5] = {&l.acqCh1, &l.acqCh2, &l.acqCh3, &l.acqCh4, &l.powerAcq};
    const unsigned short ids[5] = {1, 2, 4, 8, 8192};
    for (int n = 0; n < 5; ++n)
        *traces[n] = new TAcquisition(ids[n]);
    uint32_t** buffers[5] = {&TAcquisition::Voie1Normalisee, &TAcquisition::Voie2Normalisee,
                             &TAcquisition::Voie3Normalisee, &TAcquisition::Voie4Normalisee,
                             &TAcquisition::VoieAuxNormalisee};
    for (uint32_t** b : buffers)
        *b = new uint32_t[TAcquisition::kNormalisedSamples];

    // The header is 128 '.' bytes, two 2-byte fields and 60 zeros (192 bytes), then five 64-byte
    // stream entries (4+2+2+4+4+4+44), so the samples start at byte 512.
    std::string file(128, '.');
    put<uint16_t>(file, 0x200F);
    put<int16_t>(file, 0);
    file.append(60, '\0');
    for (int s = 0; s < 5; ++s) {
        put<uint32_t>(file, s < 4 ? SCALE_METER : SCALE_POWER);
        put<uint16_t>(file, 1);
        put<uint16_t>(file, 2);
        file.append(s < 4 ? "V\0\0\0" : "W\0\0\0", 4);
        put<float>(file, 1.0f);
        put<float>(file, 0.0f);
        file.append(44, '\0');
    }
    // The file gets one float per stream per round; reserving first avoids repeated reallocation
    // over that many appends.
    file.reserve(file.size() + 5 * 4 * TAcquisition::kNormalisedSamples);
    // Rounds are interleaved, five floats per round, and the values cycle from 0 to 0.495: r = 99,
    // s = 3 gives 102 % 100 = 2, so 0.01.
    for (uint32_t r = 0; r < TAcquisition::kNormalisedSamples; ++r)
        for (int s = 0; s < 5; ++s)
            put<float>(file, float((r + s) % 100) / 200.0f);
    return writeBoardFile(kRecording, file);
}

void BM_PlainRead(benchmark::State& state)
{
    const std::string path = boardPath(kRecording);
    // The buffer holds 3 MiB. For example, 100,000 rounds make 2,000,000 sample bytes plus the
    // 512-byte header. The loop ends when read returns 0 or less, which also happens once the
    // buffer is full.
    std::vector<char> bytes(3u << 20);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        size_t total = 0;
        for (ssize_t n; (n = ::read(fd, bytes.data() + total, bytes.size() - total)) > 0;)
            total += static_cast<size_t>(n);
        ::close(fd);
        // Keeps the byte count observable so the reads are not optimised away.
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

void BM_LoggerRecall(benchmark::State& state)
{
    for (auto _ : state) {
        // A nonzero result marks the run as an error, and the reporter in main then records the
        // recall as failed.
        if (LoggerRecallAll(&data, kRecording) != 0)
            state.SkipWithError("the recall failed");
    }
}
BENCHMARK(BM_LoggerRecall)->Unit(benchmark::kMillisecond);

// A descriptor of 1 + 3 * (1 + 22 * 30) = 1,984 elements, with attributes and comments.
std::string descriptor()
{
    std::string s = "<?xml version=\"1.0\"?>\r\n<bus name=\"bench\" version=\"1\">\r\n";
    for (int g = 0; g < 3; ++g) {
        s += "<group id=\"" + std::to_string(g) + "\">\r\n";
        for (int i = 0; i < 22; ++i) {
            s += "<step id=\"" + std::to_string(i) + "\" time=\"0.5\">\r\n<!-- step -->\r\n";
            for (int k = 0; k < 29; ++k)
                s += "<limit id=\"m" + std::to_string(k) + "\" min=\"-1.5\" max=\"2.25\" unit=\"V\"/>\r\n";
            s += "</step>\r\n";
        }
        s += "</group>\r\n";
    }
    return s + "</bus>\r\n";
}

void BM_DescriptorRead(benchmark::State& state)
{
    const std::string text = descriptor();
    for (auto _ : state) {
        std::istringstream in(text);
        XmlDescriptor root(in);
        if (!root.valid)
            state.SkipWithError("the descriptor was refused");
    }
}
BENCHMARK(BM_DescriptorRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchsupport::TBoardOptions options;
    options.loadInitialSetup = true;
    benchsupport::TBenchBoard board(options);
    if (!board.ok() || !prepareRecording()) {
        std::fprintf(stderr, "bench_files: no board or recording\n");
        return 1;
    }
    // Static so the capture-less reporter keeps the plain-read time between its calls; -1 means no
    // plain read has been reported yet.
    static double plainReadMs = -1.0;
    return benchsupport::runChecked([](const benchsupport::TRun& run, benchsupport::TTargetChecker& c) {
        const std::string name = run.benchmark_name();
        const double ms = benchsupport::realTime(run, benchmark::kMillisecond);
        // Names are matched by prefix, so a suffix on the run name still matches. BM_PlainRead is
        // registered first, so its time is normally known when the recall is reported.
        if (name.rfind("BM_PlainRead", 0) == 0)
            plainReadMs = ms;
        else if (name.rfind("BM_LoggerRecall", 0) == 0) {
            // The target is 3 × plain + 20 ms, so a 10 ms plain read allows 50 ms. Without a
            // plain-read time the target falls to 20 ms and the entry is marked failed.
            c.record("recording recall", ms, 3.0 * (plainReadMs < 0 ? 0.0 : plainReadMs) + 20.0, "ms", 2,
                     run.error_occurred || plainReadMs < 0);
            benchsupport::printRatio("recording recall", ms, plainReadMs, "time", "a plain read of the same file",
                                     run.error_occurred);
        } else if (name.rfind("BM_DescriptorRead", 0) == 0)
            c.record("descriptor read", ms, 5.0, "ms", 3, run.error_occurred);
    });
}
