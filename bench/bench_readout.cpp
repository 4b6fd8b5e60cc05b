// Acquisition read-out. Target (median of the timed calls): one ChipAcqRead pass (progress step
// and the framing of a 25,000-sample streaming block) under 50 us; it copies no sample.
#include "acquisition/acqctrl.h"
#include "bench/support/benchsupport.h"
#include "board/lock.h"
#include "hardware/chip_acq.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

// Times one ChipAcqRead pass on a streaming acquisition set up through the driver's globals, and
// checks that the pass framed one block of 25,000 new samples starting at ring position 0. Each
// iteration restores that state with timing paused, because the pass moves the pointers and flags
// it reads. The median of the timed calls and a failure flag are kept at file scope, and main
// compares them with 50 us once the benchmarks have run.
constexpr double kReadTargetUs = 50.0;
constexpr int32_t kBlockSamples = 25000;
// Stays 0 when no iteration ran; main then records 0 against the target.
double readMedianUs = 0.0;
bool readFailed = false;

// A streaming acquisition in its post-trigger phase with one block of new samples in the ring.
void prepare()
{
    TChipAcqDevDescriptor& d = o_g_chipAcqDevDescriptor;
    d.acqEvents = 0;
    d.readPosition = 0;
    d.autoTimerArmed = 1;
    d.delaySamples = 0;
    d.pretrigWords = d.triggerWords = d.posttrigWords = 0;
    pseudoPretrig = pseudoPostrig = 1000000;
    pseudoFPGA_IRQ4_STAT = 0;
    pseudoChipAcqPhotoTrig = 0;
    us_g_chipAcqStatus = 0x17;
    l_g_signalsBufferReadPtr = 0;
    l_g_signalsBufferWritePtrOld = 0;
    // The write pointer counts four units a sample: 100,000 ahead of the read pointer is the
    // 25,000 samples the check expects.
    l_g_signalsBufferWritePtr = 4 * kBlockSamples;
    // The lock is held only while setting the detail and is released at the end of the function.
    TMutexLock lock(o_g_synchroAcqMutex);
    o_g_synchroAcqDetail = SYNCHRO_SAMPLES;
}

void BM_ReadOutPass(benchmark::State& state)
{
    acq_ctrl ctrl{};
    ctrl.acqMode = 16;
    ctrl.acqFlags = 0x80;
    ctrl.triggerMode = 1;
    ctrl.decimation = 1;
    ctrl.cycleChannels = 0xF;
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        const int events = ChipAcqRead(&ctrl, 0);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());

        // The pass must raise event bit 0x400, report exactly one block of new samples and start
        // the ring at 0.
        if (!(events & 0x400) || ctrl.newSamples != static_cast<uint32_t>(kBlockSamples) || ctrl.ringStart != 0) {
            state.SkipWithError("the pass did not frame the block");
            // Also set so that main reports failure, because main does not see the skipped state.
            readFailed = true;
            break;
        }
    }
    if (times.empty())
        return;
    readMedianUs = benchsupport::median(times);
    state.counters["median_us"] = readMedianUs;
}
BENCHMARK(BM_ReadOutPass)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    benchsupport::TTargetChecker checker;
    checker.record("read-out pass median", readMedianUs, kReadTargetUs, "us", 2, readFailed);
    return checker.exitStatus();
}
