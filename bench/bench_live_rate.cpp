// Live record rate: the controller's real start-up and loop, the acquisition threads and the scope
// cycle running on the simulated board in real time, without the view, with the default scenario.
// For 1 and 4 channels at time bases 13, 15 and 17 it counts the records the cycle completed (its
// own counter) over a few seconds and sets them against the signal-time bound: one acquisition
// can take no less than its pre-trigger fill, the mean wait for the next trigger edge (half a
// period of the source) and its record after the trigger. Target: at least half the bound, and
// with four channels at least 0.6 of it at time base 13 and 0.65 at 15.
// Beside the rate, which the machine's load sways, the processor time a record of the
// acquisition cycle's thread and of the whole process, which it does not.
#include "acquisition/scope.h"
#include "bench/support/benchsupport.h"
#include "board/sim/simboard.h"
#include "core/command.h"
#include "core/gest_db.h"
#include "core/homebridge.h"
#include "core/requests.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr double kTargetShare = 0.5;

double targetShare(int channels, int timeBase)
{
    if (channels == 4 && timeBase == 13)
        return 0.6;
    if (channels == 4 && timeBase == 15)
        return 0.65;
    return kTargetShare;
}
constexpr int kMeasureMs = 3000;
constexpr int kSettleMs = 700;

// The view is not there: every screen call is dropped.
class TSilentBridge : public THomeBridge {
public:
    void screenMaj(int) override {}
    void screenRefresh() override {}
    void screenRaz() override {}
    void screenMessage(int, const char*) override {}
    void screenIhm(int, int, int) override {}
    void screenHardcopy(char*) override {}
    void screenKalvex() override {}
    void screenManualMeasurement() override {}
    void screenAutomaticMeasurement() override {}
    void setBrandVisible(bool) override {}
    void showWindow() override {}
    void refreshConfig() override {}
};

std::atomic<bool> s_started{false};

void* controller(void*)
{
    COMM_id = pthread_self();
    commandStartup();
    s_started.store(true);
    for (;;)
        commandLoopPass();
    return nullptr;
}

void setParam(int32_t parameter, intptr_t value)
{
    pipe_dial r{REQ_SET_PARAM, parameter, 0, value, 0.0f, 0};
    while (o_g_consMessageBox.send(&r) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double loadAverage()
{
    double load[1] = {0.0};
    return getloadavg(load, 1) == 1 ? load[0] : 0.0;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor time of the acquisition cycle's thread (its scheduler's count).
double cycleCpuSeconds()
{
    double seconds = 0.0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return seconds;
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::string name;
        std::getline(std::ifstream(dir + "/comm"), name);
        double ns = 0.0;
        if (name == "startacq" && (std::ifstream(dir + "/schedstat") >> ns))
            seconds += ns * 1e-9;
    }
    ::closedir(tasks);
    return seconds;
}

struct TFigures {
    double rate = 0.0;
    double bound = 0.0;
    double acquisitionsPerRecord = 0.0;
    double cycleUsPerRecord = 0.0;
    double processUsPerRecord = 0.0;
};

TFigures measure(int channels, int timeBase)
{
    const intptr_t on[4] = {1, channels > 1, channels > 1, channels > 1};
    const int32_t traces[4] = {param::traceOnCh1, param::traceOnCh2, param::traceOnCh3, param::traceOnCh4};
    for (int n = 0; n < 4; ++n)
        setParam(traces[n], on[n]);
    setParam(param::timeBaseIndex, timeBase);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));

    const uint64_t records0 = scopeProcessing().records;
    const uint32_t starts0 = simboard::engineState().starts;
    const double cycle0 = cycleCpuSeconds();
    const double process0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(kMeasureMs));
    const uint64_t records = scopeProcessing().records - records0;
    const uint32_t starts = simboard::engineState().starts - starts0;
    const double cycleSeconds = cycleCpuSeconds() - cycle0;
    const double processSeconds = processCpuSeconds() - process0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    const simboard::TEngineState e = simboard::engineState();
    const double periodS = static_cast<double>(e.samplePeriodPs) * 1e-12;
    const double frequency = simboard::scenario().inputs[0].frequency;
    const double acquisitionS = (e.preCount + e.postCount) * periodS + (frequency > 0 ? 0.5 / frequency : 0.0);
    TFigures f;
    f.rate = static_cast<double>(records) / seconds;
    f.acquisitionsPerRecord = records > 0 ? static_cast<double>(starts) / static_cast<double>(records) : 0.0;
    f.bound = acquisitionS > 0 ? 1.0 / (acquisitionS * std::max(1.0, f.acquisitionsPerRecord)) : 0.0;
    if (records > 0) {
        f.cycleUsPerRecord = 1e6 * cycleSeconds / static_cast<double>(records);
        f.processUsPerRecord = 1e6 * processSeconds / static_cast<double>(records);
    }
    return f;
}

void BM_LiveRate(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int timeBase = static_cast<int>(state.range(1));
    TFigures f;
    for (auto _ : state)
        f = measure(channels, timeBase);
    state.counters["records_per_s"] = f.rate;
    state.counters["bound_per_s"] = f.bound;
    state.counters["acq_per_record"] = f.acquisitionsPerRecord;
    state.counters["share"] = f.bound > 0 ? f.rate / f.bound : 0.0;
    state.counters["cycle_us_per_record"] = f.cycleUsPerRecord;
    state.counters["process_us_per_record"] = f.processUsPerRecord;
    state.counters["target_share"] = targetShare(channels, timeBase);
}
BENCHMARK(BM_LiveRate)
    ->ArgsProduct({{1, 4}, {13, 15, 17}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchsupport::TBoardOptions options;
    options.fpgaConfigured = true;
    benchsupport::TBenchBoard board(options);
    if (!board.ok())
        return 1;
    static TSilentBridge bridge;
    po_g_homeBridge.store(&bridge);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, controller, nullptr) != 0)
        return 1;
    while (!s_started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setParam(param::instrumentMode, 16);

    const int status = benchsupport::runChecked([](const benchsupport::TRun& run, benchsupport::TTargetChecker& c) {
        const double value = benchsupport::counter(run, "share");
        const std::string what = run.benchmark_name() + " records / signal-time bound";
        // A share below the target is a miss: record() checks value <= target, so give it inverted.
        const double target = benchsupport::counter(run, "target_share");
        char bound[32];
        std::snprintf(bound, sizeof bound, " (target >= %.2f)", target);
        c.check(!run.error_occurred && value >= target, (what + " %.2f" + bound).c_str(), value);
        benchsupport::printRatio((run.benchmark_name() + " records").c_str(), benchsupport::counter(run, "records_per_s"),
                                 benchsupport::counter(run, "bound_per_s"), "rate", "the signal-time bound",
                                 run.error_occurred);
        std::printf("%s: processor time a record: acquisition cycle %.0f us, whole process %.0f us (load %.2f)\n",
                    run.benchmark_name().c_str(), benchsupport::counter(run, "cycle_us_per_record"),
                    benchsupport::counter(run, "process_us_per_record"), loadAverage());
    });
    // The controller and acquisition threads run on: leave without unwinding them.
    benchsupport::leaveNow(status);
}
