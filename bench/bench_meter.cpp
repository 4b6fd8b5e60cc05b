// Multimeter processing. Targets: Filter(2500) of either kind within 500 us; the processing of
// one pass for four channels, all of them filtered (filter, levels and edges, overload check,
// means) over its three time bases, plus the publication, within 3 ms.
#include "acquisition/TAcquisition.h"
#include "acquisition/acqctrl.h"
#include "acquisition/measkernel.h"
#include "acquisition/meter.h"
#include "bench/support/benchsupport.h"
#include "core/command_param.h"
#include "core/gest_db.h"
#include "hardware/frequencemeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Times TAcquisition::Filter alone on one 2500-point trace, then a whole meter pass over four
// channels. The pass links four traces into the setupLinks slots, points the results at a local
// table, calls MeterCycleStart once, then each iteration runs MeterMeasureSet at time bases 18, 35
// and 21 before MeterPublish. Samples are copied back in with timing paused before every timed
// call, so each call starts from the same input. main checks Filter runs against 500 us and the
// pass against 3 ms, by real time.
constexpr uint32_t kPoints = 2500;
constexpr double kFilterTargetUs = 500.0;
constexpr double kPassTargetUs = 3000.0;

// A 1 kHz sine at time base 21 (25 samples a period) of 3 divisions' swing, with a little noise.
void fillSine(uint32_t* samples)
{
    for (uint32_t i = 0; i < kPoints; ++i) {
        // A multiplicative hash keeps the top 8 bits, so the noise is 0..255 added above the sine;
        // for i = 1 it is 158.
        const unsigned noise = (i * 2654435761u) >> 24;
        // A period of 25 samples fits 100 whole periods in the 2500 points.
        samples[i] = static_cast<uint32_t>(std::lround(524256.0 + 39312.0 * std::sin(2 * M_PI * i / 25.0))) + noise;
    }
}

void BM_Filter(benchmark::State& state)
{
    TAcquisition trace(0);
    // The benchmark argument picks the kind: the registrations below run kind 2, then kind 1.
    trace.filterKind = static_cast<int16_t>(state.range(0));
    std::vector<uint32_t> input(kPoints);
    fillSine(input.data());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(trace.samples, input.data(), kPoints * sizeof(uint32_t));
        state.ResumeTiming();
        benchmark::DoNotOptimize(trace.Filter(kPoints));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Filter)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MeterPass(benchmark::State& state)
{
    // Global settings are reset from init_par first, so that state left by an earlier run does not
    // change this pass.
    std::memcpy(&data, &init_par, sizeof data);
    data.instrumentMode = 128;
    data.meterFunction = 0;
    std::unique_ptr<TAcquisition> traces[4];
    // The addresses of the slots are kept so that the teardown can set every slot back to null.
    TAcquisition** links[4] = {&setupLinks().acqCh1, &setupLinks().acqCh2, &setupLinks().acqCh3, &setupLinks().acqCh4};
    std::vector<uint32_t> input(kPoints);
    fillSine(input.data());
    for (int n = 0; n < 4; ++n) {
        traces[n] = std::make_unique<TAcquisition>(static_cast<unsigned short>(n));
        traces[n]->filterKind = 1;
        *links[n] = traces[n].get();
    }
    // The table lives on this stack frame, so the shared pointer to it is cleared before
    // returning.
    mesures table[kMeasurementRecords] = {};
    setupLinks().measResultsPtr = table;
    acq_ctrl ctrl{};
    ctrl.shownChannels = ctrl.acqChannels = 0xF;
    for (int n = 0; n < 4; ++n)
        ctrl.probeGain[n] = 1.0;
    pseudo_FqPr[0][0] = 0;
    pseudo_FqPr[1][0] = 1342;  // 40 kHz: the counter's framing applies
    MeterCycleStart(data);
    for (auto _ : state) {
        for (unsigned short timeBase : {18, 35, 21}) {
            state.PauseTiming();
            for (auto& t : traces)
                std::memcpy(t->samples, input.data(), kPoints * sizeof(uint32_t));
            state.ResumeTiming();
            MeterMeasureSet(&ctrl, data, timeBase);
        }
        MeterPublish(&ctrl, data);
        benchmark::ClobberMemory();
    }
    // Bits 0 and 1 of the first record's flags must both be set, or the run is reported as failed.
    if ((table[0].flags & 3) != 3)
        state.SkipWithError("nothing measured");
    setupLinks().measResultsPtr = nullptr;
    for (TAcquisition** l : links)
        *l = nullptr;
}
BENCHMARK(BM_MeterPass)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    return benchsupport::runChecked([](const benchsupport::TRun& run, benchsupport::TTargetChecker& c) {
        // rfind with position 0 is a prefix test on the benchmark name.
        const bool filter = run.benchmark_name().rfind("BM_Filter", 0) == 0;
        const double us = benchsupport::realTime(run, benchmark::kMicrosecond);
        c.record(run.benchmark_name().c_str(), us, filter ? kFilterTargetUs : kPassTargetUs, "us", 1,
                 run.error_occurred);
    });
}
