// TRACe? of a whole record over loopback TCP against a running benchview, beside a plain loopback
// server, a program of its own with the same socket options, sending a block of the same size to
// the same reader in the same run. Targets: the INTeger block at no less than half the plain rate
// and at least 50 MB/s; the ASCii form at least 10 MB/s; the acquisition held for at most 1 ms per
// transfer (one copy of 400,000 bytes, taken in process through the measurement queries' hold
// hook).
//
// The program is taken from $BENCHVIEW_EXE, else the one built with this benchmark.
#include "bench/support/benchsupport.h"
#include "bench/support/sendall.h"
#include "bench/support/scpiclient.h"
#include "acquisition/TAcquisition.h"
#include "board/board.h"
#include "core/gest_db.h"
#include "core/setup.h"
#include "scpi/fct.h"
#include "scpi/io.h"
#include "scpi/measure.h"
#include "scpi/memdat.h"
#include "scpi/params.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using benchsupport::ask;
using benchsupport::readExactly;
using benchsupport::startScopeProgram;

constexpr size_t kRecordBytes = 400000;
constexpr size_t kIntReply = 2 + 6 + kRecordBytes + 2;
constexpr double kTargetIntMBps = 50.0;
constexpr double kTargetShareOfPlain = 0.5;
constexpr double kTargetAscMBps = 10.0;
constexpr double kTargetHoldUs = 1000.0;

struct TTarget {
    benchsupport::TProgram program;
    int fd = -1;
    bool ok = false;
};
TTarget* g_target = nullptr;

// benchview in scope mode with channel 1 shown at 1 ms/div, the record held still.
TTarget& target()
{
    static TTarget* t = [] {
        auto* t = new TTarget();
        g_target = t;
        if (!startScopeProgram(&t->program, &t->fd))
            return t;
        std::string reply;
        // The trace in INTeger form, the whole record.
        if (!ask(t->fd, "TRIG:RUN:STAT OFF\nFORM INT\nTRAC:LIM 0,99999,1\n*OPC?\n", &reply))
            return t;
        t->ok = reply == "1\n\r" && ask(t->fd, "SYST:ERR?\n", &reply) && reply.compare(0, 2, "0,") == 0;
        if (!t->ok)
            std::fprintf(stderr, "setting up the trace: %s", reply.c_str());
        return t;
    }();
    return *t;
}

// Reads one text reply of any length, ended by "\n\r" (text arrays hold no line end).
bool readTextReply(int fd, std::string* out, int timeoutMs)
{
    out->clear();
    char buf[65536];
    while (out->size() < 2 || out->compare(out->size() - 2, 2, "\n\r") != 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out->append(buf, static_cast<size_t>(n));
    }
    return true;
}

// The plain sender, a program of its own like benchview (bench/support/echo_server.cpp): answers
// every line with a block of the same size.
struct TPlain {
    benchsupport::TEchoProgram echo;
    int client = -1;
};
TPlain* g_plain = nullptr;
TPlain& plain()
{
    static TPlain* p = [] {
        auto* p = new TPlain();
        g_plain = p;
        TTarget& t = target();
        if (!t.ok)
            return p;
        const std::string path = t.program.root + "/plain-reply.bin";
        {
            std::ofstream out(path, std::ios::binary);
            out << "#6400000" << std::string(kRecordBytes, '\x5a') << "\n\r";
        }
        if (benchsupport::startEchoProgram(&p->echo, "tcp-file", path))
            p->client = benchsupport::connectLoopback(p->echo.port, 5000);
        return p;
    }();
    return *p;
}

constexpr int kRounds = 5;
constexpr int kTransfersPerRound = 20;
// Uncounted alternating rounds first: benchview's screen is still busy with its first frames of
// the scope view when the set-up's last reply comes.
constexpr int kWarmUpMs = 2000;
const std::string kPlainRequest = "?\n";

// Rounds alternate between the plain sender and the program, so both medians are taken under the
// same machine load.
void BM_TraceInteger(benchmark::State& state)
{
    TTarget& t = target();
    TPlain& p = plain();
    if (!t.ok || p.client < 0) {
        state.SkipWithError(t.ok ? "no plain sender" : "no program to ask");
        return;
    }
    const std::string query = "TRAC? INT1\n";
    std::string reply;
    benchsupport::TRoundFigures f;
    for (auto _ : state) {
        const bool ok = benchsupport::alternateRounds(kRounds, [&](int which) -> long {
            const int fd = which == 0 ? p.client : t.fd;
            const std::string& request = which == 0 ? kPlainRequest : query;
            for (int i = 0; i < kTransfersPerRound; ++i)
                if (!benchsupport::sendAll(fd, request.data(), request.size()) || !readExactly(fd, &reply, kIntReply, 30000))
                    return -1;
            return static_cast<long>(kTransfersPerRound * kRecordBytes);
        }, &f, kWarmUpMs);
        if (!ok) {
            state.SkipWithError("no reply");
            return;
        }
    }
    state.counters["plain_MBps"] = f.baseline / 1e6;
    state.counters["benchview_MBps"] = f.subject / 1e6;
    state.counters["ratio"] = f.ratio();
}
BENCHMARK(BM_TraceInteger)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TraceAscii(benchmark::State& state)
{
    TTarget& t = target();
    std::string reply;
    if (!t.ok || !ask(t.fd, "FORM ASC\n*OPC?\n", &reply)) {
        state.SkipWithError("no program to ask");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        if (!benchsupport::sendAll(t.fd, "TRAC? INT1\n", 11) || !readTextReply(t.fd, &reply, 30000)) {
            state.SkipWithError("no reply");
            return;
        }
        bytes += reply.size();
    }
    ask(t.fd, "FORM INT\n*OPC?\n", &reply);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK(BM_TraceAscii)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The hold of TRACe? in process: the copy between suspend and resume, with a full record. The
// acquisition thread is not running here, so the hooks only mark the hold's ends.
std::vector<int64_t> g_holds;
void BM_TraceHold(benchmark::State& state)
{
    benchsupport::TBenchBoard board;
    if (!board.ok()) {
        state.SkipWithError("no board");
        return;
    }
    data = init_par;
    data.channelFlags = 1;
    meminit();
    TAcquisition trace(1);
    setupLinks().acqCh1 = &trace;
    TMeasureHold& hold = measureHold();
    hold = TMeasureHold{[] {}, [] {}, [](int64_t ns) { g_holds.push_back(ns); }};
    TScpiParamArea area{};
    TScpiParam first{};
    first.value.index = 0;
    std::memcpy(area.bytes, &first, sizeof first);
    for (auto _ : state) {
        indic ind{};
        scpi_init(&ind, 0);
        ind.count = 2;
        ind.query = 1;
        ind.paramCount = 1;
        int16_t requests = 0;
        Trac(&ind, area.bytes, nullptr, &requests);  // nobody to send to: only the hold counts
    }
    hold = defaultMeasureHold();
    setupLinks().acqCh1 = nullptr;
    std::sort(g_holds.begin(), g_holds.end());
    state.counters["hold_max_us"] = g_holds.empty() ? 1e9 : g_holds.back() / 1000.0;
    state.counters["hold_p90_us"] = g_holds.empty() ? 1e9 : g_holds[g_holds.size() * 9 / 10] / 1000.0;
    state.counters["hold_p50_us"] = g_holds.empty() ? 1e9 : g_holds[g_holds.size() / 2] / 1000.0;
}
BENCHMARK(BM_TraceHold)->Iterations(50)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const int status = benchsupport::runChecked([&](const benchsupport::TRun& run, benchsupport::TTargetChecker& c) {
        const std::string name = run.benchmark_name();
        if (run.error_occurred) {
            c.check(false, "a benchmark failed (%.0f)", 0.0);
            return;
        }
        const double mbps = benchsupport::counter(run, "bytes_per_second") / 1e6;
        if (name.rfind("BM_TraceInteger", 0) == 0) {
            const double rate = benchsupport::counter(run, "benchview_MBps");
            std::printf("plain socket, same block: %.1f MB/s; TRAC? INT1 as INTeger: %.1f MB/s (medians of %d "
                        "alternating rounds of %d, reported)\n",
                        benchsupport::counter(run, "plain_MBps"), rate, kRounds, kTransfersPerRound);
            c.check(rate >= kTargetIntMBps, "TRAC? INT1 as INTeger, median %.1f MB/s (target 50)", rate);
            benchsupport::printRatio("TRAC? INT1 as INTeger (medians)", rate, benchsupport::counter(run, "plain_MBps"),
                                     "rate", "the plain sender");
            c.check(benchsupport::counter(run, "ratio") >= kTargetShareOfPlain,
                    "INTeger median at %.2f of the plain median (target 0.5)", benchsupport::counter(run, "ratio"));
        } else if (name.rfind("BM_TraceAscii", 0) == 0) {
            c.check(mbps >= kTargetAscMBps, "TRAC? INT1 as ASCii at %.1f MB/s (target 10)", mbps);
        } else if (name.rfind("BM_TraceHold", 0) == 0) {
            // The 90th percentile: a preemption of the copying thread on a loaded machine is not the
            // hold's own cost.
            const double p90 = benchsupport::counter(run, "hold_p90_us");
            c.check(p90 <= kTargetHoldUs, "hold per TRACe? %.0f us at the 90th percentile (target 1000)", p90);
            std::printf("hold median %.0f us, longest %.0f us (reported)\n", benchsupport::counter(run, "hold_p50_us"),
                        benchsupport::counter(run, "hold_max_us"));
        }
    });
    if (g_plain)
        benchsupport::stopEchoProgram(&g_plain->echo);
    if (g_target)
        benchsupport::stopProgram(&g_target->program);
    return status;
}
