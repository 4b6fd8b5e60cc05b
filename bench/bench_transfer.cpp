// Sample transfer. Target (median of the timed calls): the equivalent-time transfer of one channel
// at time base 15, as the scope cycle runs it after a read-out (pipeline read, sort, conversion,
// placement, gap filling, copy into the trace), within 2 ms. Time base 21 (decimated) is
// reported alongside. The ring is filled once by a real acquisition on the simulated board; when
// that acquisition does not complete, the ring keeps a hand-built record of the same layout.
#include "acquisition/TAcquisition.h"
#include "acquisition/acqctrl.h"
#include "bench/support/benchsupport.h"
#include "board/lock.h"
#include "core/gest_db.h"
#include "hardware/CmdesBase.h"
#include "hardware/calibration.h"
#include "hardware/chip_acq.h"
#include "hardware/handshake.h"
#include "hardware/transfer.h"
#include "hardware/vernier.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr double kEtTargetMs = 2.0;
double etMedianMs = 0.0;
bool etFailed = false;
acq_ctrl s_record;
bool s_fromBoard = false;

void setDetail(TSynchroDetail value)
{
    TMutexLock lock(o_g_synchroAcqMutex);
    o_g_synchroAcqDetail = value;
    pthread_cond_broadcast(&o_g_synchroAcqCond);
}

// One equivalent-time acquisition at the default setup (time base 15) through the driver.
bool acquireFromBoard()
{
    if (ChipAcqDrv() != 0 || !ChipAcqBoardPresent()) {
        std::fprintf(stderr, "driver not opened\n");
        return false;
    }
    CmdeLogique(CMDE_CHANNEL_POWER, 0x1);  // the front end of channel 1 powered
    data.instrumentMode = 16;
    affect_par(&data, 29, &param_calibr, &s_record);
    s_record.triggerMode = 0;  // auto: a record even without a trigger
    setDetail(SYNCHRO_NONE);
    ChipAcqIoctl(CHIPACQ_SCOPE, &s_record);
    {
        TMutexLock lock(o_g_synchroAcqMutex);
        ChipAcqIoctl(CHIPACQ_TIMEBASE, &s_record);
    }
    if (ChipAcqWrite(&s_record) != 0) {
        std::fprintf(stderr, "arming refused\n");
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int quiet = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const int events = ChipAcqRead(&s_record, 200);
        // The record only needs some trigger: force one when none came for a second.
        quiet = events == 0 ? quiet + 1 : 0;
        if (quiet == 5)
            ChipAcqForceTrigger();
        if (events == 8192 || events == 4096) {
            std::fprintf(stderr, "read-out ended: %d\n", events);
            return false;
        }
        if (events & 0x10)
            return (s_record.acqFlags & 0x20) != 0;
    }
    std::fprintf(stderr, "no complete record within 15 s (acqFlags %u, time base %u)\n", s_record.acqFlags,
                 s_record.timeBase);
    return false;
}

void handBuiltRecord()
{
    for (int e = 0; e < 2689; ++e)
        tus_l_signalsBuffer[4 * e] = static_cast<uint16_t>(2048 + 1500 * std::sin(e * 0.01));
    std::memset(&s_record, 0, sizeof s_record);
    s_record.acqMode = 16;
    s_record.acqFlags = 33;
    s_record.timeBase = 15;
    s_record.acqChannels = s_record.cycleChannels = s_record.shownChannels = 1;
    s_record.preTrigger = s_record.postTrigger = 50000;
    s_record.newSamples = 2500;
    s_record.dispWidth = 40.0f;
    s_record.decimation = 1;
    s_record.span[0] = 262080;
    s_record.zero[0] = 0x60000;
    pseudoELV = 33825;
    pseudoPretrig = 2500;
    pseudoPostrig = 1250;
}

void prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (uint32_t** b : {&TAcquisition::Voie1Normalisee, &TAcquisition::Voie2Normalisee,
                         &TAcquisition::Voie3Normalisee, &TAcquisition::Voie4Normalisee})
        if (*b == nullptr)
            *b = new uint32_t[TAcquisition::kNormalisedSamples];
    if (setupLinks().acqCh1 == nullptr)
        setupLinks().acqCh1 = new TAcquisition(1);
    TVernier::us_c_vernierMinCh1 = 800;
    TVernier::us_c_vernierMaxCh1 = 3300;
    s_fromBoard = acquireFromBoard();
    if (s_fromBoard) {
        setDetail(SYNCHRO_STOP);
        ChipAcqIoctl(CHIPACQ_STOP_QUIET, nullptr);
    } else {
        handBuiltRecord();
    }
    s_record.acqChannels = s_record.cycleChannels = s_record.shownChannels = 1;
    std::fprintf(stderr, "ring: %s\n", s_fromBoard ? "simulated board's record" : "hand-built record");
}

// One transfer of a whole read-out; positions = the record positions it covers.
void runTransfer(benchmark::State& state, acq_ctrl ctrl, bool interpolate, std::vector<double>* times)
{
    for (auto _ : state) {
        uint32_t held = 0;
        int32_t first = 0;
        TInterpolation word = interpolate ? 0 : 1;
        const auto start = std::chrono::steady_clock::now();
        const int32_t result = acqtrans(&ctrl, &held, &first, &word);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (times)
            times->push_back(ms);
        if (result != 1) {
            state.SkipWithError("the transfer moved nothing");
            return;
        }
    }
    state.counters["ns_per_position"] = benchmark::Counter(
        double(state.iterations()) * 100000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EtTransferTb15(benchmark::State& state)
{
    prepare();
    std::vector<double> times;
    runTransfer(state, s_record, state.range(0) != 0, state.range(0) ? &times : nullptr);
    if (state.range(0)) {
        if (times.empty()) {
            etFailed = true;
            return;
        }
        etMedianMs = benchsupport::median(times);
        state.counters["median_ms"] = etMedianMs;
    }
}
BENCHMARK(BM_EtTransferTb15)->ArgName("gap_fill")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DecimatedTransferTb21(benchmark::State& state)
{
    prepare();
    acq_ctrl ctrl = s_record;
    ctrl.timeBase = 21;
    ctrl.acqFlags = 0x90;
    ctrl.decimation = 4;
    ctrl.newSamples = 25000;
    ctrl.ringStart = 0;
    pseudoMacroVernier = 250;
    runTransfer(state, ctrl, state.range(0) != 0, nullptr);
}
BENCHMARK(BM_DecimatedTransferTb21)->ArgName("gap_fill")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchsupport::TBenchBoard board(benchsupport::driverBoardOptions());
    if (!board.ok())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    benchsupport::TTargetChecker checker;
    // Only when the gap-filling run was selected (a filtered run measures nothing to check).
    if (etMedianMs > 0.0 || etFailed)
        checker.record("equivalent-time transfer of one channel (time base 15) median", etMedianMs, kEtTargetMs,
                       "ms", 3, etFailed);
    return checker.exitStatus();
}
