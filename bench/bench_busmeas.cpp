// Bus measurements on traces of the simulated CAN source. Targets: MeasPixT_bus over 2000..98000
// of a noisy trace at most 0.5 ms a call (the scope kernel meas_pix on the same trace is shown
// beside it); one newAcq of a jitter step at most 5 ms (the bus thread holds o_g_autoMeasMutex
// that long); 100,000 instants of the bus source in random order at most 10 ms.
#include "acquisition/TAcquisition.h"
#include "acquisition/measkernel.h"
#include "bench/support/benchsupport.h"
#include "board/lock.h"
#include "board/sim/simboard.h"
#include "busanalysis/busmeasfactory.h"
#include "busanalysis/busmeasurement.h"
#include "core/gest_db.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

// Per-iteration timings in milliseconds, filled by the benchmarks and read by main only after they
// all run. main compares their medians to the targets and passes each vector's emptiness to the
// checker, so a benchmark that never ran is reported as failed.
std::vector<double> kernelTimes, scopeTimes, acqTimes, sourceTimes, heldTimes;

// Uses the steady clock, which wall-clock changes cannot move, so a timing is never negative or
// jumped.
double elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// 100,000 words of the simulated bus source, triggered on a falling edge at index 50000. Each
// distinct occurrence gives a different record; BM_JitterStepUnderLock takes occurrences 0..7.
std::vector<uint32_t> busTrace(int timeBase, int occurrence)
{
    std::vector<uint32_t> words(100000);
    simboard::TBusTraceRequest q;
    q.timeBase = timeBase;
    q.event = simboard::TBusTraceRequest::FallingEdge;
    q.occurrence = occurrence;
    q.triggerIndex = 50000;
    simboard::sampleBusTrace(q, words.data());
    return words;
}

void BM_MeasPixTBus(benchmark::State& state)
{
    // The trace is built once, outside the loop, and neither kernel call in the loop changes it.
    const std::vector<uint32_t> trace = busTrace(11, 0);
    TBusAutoMeas bus;
    mesures scope{};
    for (auto _ : state) {
        // Both kernels are timed in the same iteration on the same trace, so their medians compare
        // directly.
        auto t = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(MeasPixT_bus(trace.data(), &bus, 2000, 98000, 0));
        kernelTimes.push_back(elapsedMs(t));
        t = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(meas_pix(trace.data(), &scope, 2000, 98000, 0x7FFE0));
        scopeTimes.push_back(elapsedMs(t));
    }
}
BENCHMARK(BM_MeasPixTBus)->Iterations(200);

void BM_NewAcqJitterStep(benchmark::State& state)
{
    auto factory = std::make_unique<TBusMeasFactory>();
    auto trace = std::make_unique<TAcquisition>(1);
    auto setup = std::make_unique<database>();
    // Points the shared channel-1 link at this trace. It is reset to nullptr before returning,
    // because the unique_ptr frees the trace at the end of the function and the link would then
    // dangle.
    setupLinks().acqCh1 = trace.get();
    factory->timeBitTheo = 2000;
    factory->trigAuto = true;
    factory->nbAcq = 150;
    const std::vector<uint32_t> words = busTrace(12, 3);
    TBusAutoMeas m;
    for (auto _ : state) {
        // The record is copied in before the timer starts, so every newAcq begins from the same
        // samples and the copy time is not counted.
        std::copy(words.begin(), words.end(), trace->samples);
        auto t = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(factory->newAcq(setup.get(), &m));
        acqTimes.push_back(elapsedMs(t));
    }
    setupLinks().acqCh1 = nullptr;
}
BENCHMARK(BM_NewAcqJitterStep)->Iterations(100);

// One acquisition of the jitter step as the bus thread evaluates it: the lock held around newAcq
// and the step's measurement (the jitter figure computed from the histograms).
void BM_JitterStepUnderLock(benchmark::State& state)
{
    auto factory = std::make_unique<TBusMeasFactory>();
    auto trace = std::make_unique<TAcquisition>(1);
    // Unlike BM_NewAcqJitterStep, the database here is built from init_par.
    auto setup = std::make_unique<database>(init_par);
    setupLinks().acqCh1 = trace.get();
    factory->timeBitTheo = 2000;
    factory->trigAuto = true;
    factory->nbAcq = 150;
    TBusMeasurement jitter;
    jitter.idmesure = 0x4080;
    jitter.nbmesuresmax = 1;
    std::vector<std::vector<uint32_t>> records;
    for (int k = 0; k < 8; ++k)
        records.push_back(busTrace(12, k));
    TBusAutoMeas m;
    int k = 0;
    for (auto _ : state) {
        // Cycles through the 8 records: iteration 9 (k = 8) takes record 0 again.
        std::copy(records[k % 8].begin(), records[k % 8].end(), trace->samples);
        ++k;
        // The timer starts before the lock is taken. heldTimes is pushed only after the block
        // closes, so each figure covers taking the lock, both calls and the release.
        auto t = std::chrono::steady_clock::now();
        {
            TMutexLock lock(o_g_autoMeasMutex);
            benchmark::DoNotOptimize(factory->newAcq(setup.get(), &m));
            benchmark::DoNotOptimize(jitter.setBusMeasPixValues(factory.get(), &m));
        }
        heldTimes.push_back(elapsedMs(t));
    }
    setupLinks().acqCh1 = nullptr;
}
BENCHMARK(BM_JitterStepUnderLock)->Iterations(150);

void BM_BusSourceRandomInstants(benchmark::State& state)
{
    std::vector<double> instants(100000);
    for (size_t i = 0; i < instants.size(); ++i)
        instants[i] = 1e-3 + static_cast<double>(i) * 4e-10;
    // A fixed seed (7) makes every run visit the instants in the same shuffled order.
    std::shuffle(instants.begin(), instants.end(), std::mt19937(7));
    // This is the model of input 0, which main switches to the "bus" shape before any benchmark
    // runs.
    const std::shared_ptr<const simboard::bus::TBusModel> model = simboard::scenario().inputs[0].busModel;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        double sum = 0;
        for (double x : instants)
            sum += simboard::bus::wireVolts(*model, simboard::kBusDiff, x);
        // The sum feeds DoNotOptimize, so the 100,000 wireVolts calls cannot be optimised away.
        benchmark::DoNotOptimize(sum);
        sourceTimes.push_back(elapsedMs(t));
    }
}
BENCHMARK(BM_BusSourceRandomInstants)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The checker is created outside the board's block so it outlives the board and can record
    // after it is gone.
    benchsupport::TTargetChecker checker;
    {
        benchsupport::TBenchBoard board;
        // Without a working board no benchmark runs, and the program exits with 2.
        if (!board.ok())
            return 2;
        // Applied before RunSpecifiedBenchmarks, so every benchmark sees the noisy bus on input 0.
        simboard::updateScenario([](simboard::TScenario& s) {
            s.inputs[0].shape = "bus";
            s.inputs[0].attenuation = 10;
            s.bus.noise = 0.02;
        });
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    // The median in ms times 1000 gives µs, checked against 500 µs.
    checker.record("MeasPixT_bus over 2000..98000 of a noisy CAN trace, median",
                   1000 * benchsupport::median(kernelTimes), 500, "us", 0, kernelTimes.empty());
    std::printf("for comparison: meas_pix on the same trace, median %.0f us\n", 1000 * benchsupport::median(scopeTimes));
    benchsupport::printRatio("MeasPixT_bus (median)", benchsupport::median(kernelTimes), benchsupport::median(scopeTimes),
                             "time", "meas_pix on the same trace");
    checker.record("newAcq of a jitter step, median", benchsupport::median(acqTimes), 5.0, "ms", 3, acqTimes.empty());
    checker.record("jitter step acquisition evaluated under o_g_autoMeasMutex, median", benchsupport::median(heldTimes),
                   5.0, "ms", 3, heldTimes.empty());
    // Skipped when there are no timings, since max_element on an empty range returns end, which
    // must not be dereferenced.
    if (!heldTimes.empty())
        std::printf("jitter step: longest hold %.2f ms over %zu acquisitions\n",
                    *std::max_element(heldTimes.begin(), heldTimes.end()), heldTimes.size());
    checker.record("100,000 bus-source instants in random order, median", benchsupport::median(sourceTimes), 10.0,
                   "ms", 2, sourceTimes.empty());
    return checker.exitStatus();
}
