// Load check of the remote interfaces against hostile clients, on a running benchview:
//  - SCPI churn: rounds of six clients that send fifty "*IDN?" and close without reading, each
//    followed at once by a normal client; clients per second held, normal replies lost (none);
//  - SCPI beside a client that floods queries and never reads: the worst wait of a normal
//    query (target 1.2 s; the interpreter serves it while the silent client's queue is full,
//    so it waits for one message at most), replies lost (none);
//  - HTTP beside sixteen connections trickling header lines: time until a GET is served
//    (target: the header time plus 1 s), then GETs lost (none);
//  - HTTP beside sixteen clients that asked for the large archive and never read: the worst
//    wait of new clients that stay connected, each taking a stalled client's place (target
//    2 s), GETs lost (none).
//
// The program is taken from $BENCHVIEW_EXE, else the one built with this benchmark.
#include "bench/support/benchsupport.h"
#include "network/serverHTTP.h"
#include "scpi/io.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Passed to the program as its HTTP header time-out. The trickler run waits up to four times it,
// and its target is this value plus 1000 ms.
constexpr int kHeaderTimeoutMs = 2000;
// Each round opens seven clients (six flooding, one normal), so 100 rounds make 700 clients per
// iteration.
constexpr int kChurnRounds = 100;
constexpr double kTargetChurnClientsPerSecond = 100.0;
// A normal query beside the flooding client may wait the stall time plus 200 ms.
constexpr double kTargetWaitBesideSilentMs = kScpiReplyStallMs + 200.0;
constexpr int kSilentRounds = 20;
constexpr int kGetsAfterTricklers = 50;
constexpr int kGetsBesideStalled = 8;
constexpr double kTargetServedBesideStalledMs = 2000.0;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool sendAll(int fd, const std::string& data)
{
    return benchsupport::sendAll(fd, data.data(), data.size());
}

// Reads until the text holds `until`; false on end, error or time-out.
bool readUntil(int fd, const char* until, int timeoutMs, std::string* text = nullptr)
{
    std::string local;
    // got is the caller's text when one is given, so the caller can inspect the reply; text
    // already in it counts toward `until`.
    std::string& got = text ? *text : local;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.find(until) == std::string::npos) {
        // The time left is recomputed on each pass, so the whole read is bounded by timeoutMs
        // rather than each recv.
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            return false;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // 0 means the peer closed and a negative value is an error; both end with false.
        if (n <= 0)
            return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

std::string idnQueries(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "*IDN?\n";
    return text;
}

// One normal SCPI client: connects, asks once, reads its reply. False when the reply is lost.
bool normalScpiClient(int port, double* waitedMs)
{
    // The wait is measured from before the connect, so it includes connecting.
    const auto start = Clock::now();
    int fd = benchsupport::connectLoopback(port, 5000);
    // The reply counts as complete once the "\n\r" sequence arrives.
    bool ok = fd >= 0 && sendAll(fd, "*IDN?\n") && readUntil(fd, "\n\r", 5000);
    if (waitedMs)
        *waitedMs = msSince(start);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Holds the started program and its two ports; ok is set only after a first query gets its reply.
struct TTarget {
    benchsupport::TProgram program;
    int scpiPort = 0;
    int httpPort = 0;
    bool ok = false;
};

// Kept so that main can stop the program after all runs, including when start-up failed.
TTarget* g_target = nullptr;

TTarget& target()
{
    // The lambda runs once, on the first call of target(); later calls return the same object
    // whether start-up succeeded or not.
    static TTarget* t = [] {
        auto* t = new TTarget();
        g_target = t;
        if (!benchsupport::startProgram(&t->program,
                                        {"BENCHVIEW_SCPI_LOOPBACK_ONLY=1", "BENCHVIEW_HTTP_LOOPBACK_ONLY=1",
                                         "BENCHVIEW_HTTP_HEADER_TIMEOUT_MS=" + std::to_string(kHeaderTimeoutMs)}))
            return t;
        // Each port is the interface's own port shifted by the program's portOffset.
        t->scpiPort = kScpiPort + t->program.portOffset;
        t->httpPort = kHttpPort + t->program.portOffset;
        // Start-up of the whole program on a loaded machine.
        int first = benchsupport::connectLoopback(t->scpiPort, 60000);
        if (first < 0) {
            std::fprintf(stderr, "benchview does not listen on port %d\n", t->scpiPort);
            return t;
        }
        // The program counts as ready only after a full reply to *IDN? within 20 s.
        t->ok = sendAll(first, "*IDN?\n") && readUntil(first, "\n\r", 20000);
        ::close(first);
        return t;
    }();
    return *t;
}

void BM_ScpiChurn(benchmark::State& state)
{
    TTarget& t = target();
    // Each benchmark skips with an error when the program is not ready, and main ignores runs with
    // errors.
    if (!t.ok) {
        state.SkipWithError("no program to load");
        return;
    }
    int lost = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (int round = 0; round < kChurnRounds; ++round) {
            for (int i = 0; i < 6; ++i) {
                // A fast client that fails to connect is skipped. Its send result is ignored, and
                // it closes without reading, which leaves the server holding unread replies.
                int fast = benchsupport::connectLoopback(t.scpiPort, 5000);
                if (fast < 0)
                    continue;
                sendAll(fast, idnQueries(50));
                ::close(fast);
            }
            // The normal client right after the six flooders shows whether the server still
            // answers.
            lost += normalScpiClient(t.scpiPort, nullptr) ? 0 : 1;
        }
    }
    const double seconds = msSince(start) / 1000.0;
    // The rate counts seven clients per round over the wall time of the whole loop: 700 clients in
    // 5 s give 140 clients/s.
    state.counters["clients_per_s"] = 7.0 * kChurnRounds * static_cast<double>(state.iterations()) / seconds;
    state.counters["lost"] = lost;
}
BENCHMARK(BM_ScpiChurn)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScpiBesideSilentClient(benchmark::State& state)
{
    TTarget& t = target();
    if (!t.ok) {
        state.SkipWithError("no program to load");
        return;
    }
    int lost = 0;
    double worst = 0.0;
    for (auto _ : state) {
        // The flooding socket is written by the thread and never read.
        int silent = benchsupport::connectLoopback(t.scpiPort, 5000, 2048);
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            // Sends 1000-query bursts until told to stop or until a send fails.
            const std::string burst = idnQueries(1000);
            while (!stop && sendAll(silent, burst)) {
            }
        });
        // The client floods for 1.5 s before the first measured query, so its queue is already
        // full while the normal queries run.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (int i = 0; i < kSilentRounds; ++i) {
            double waited = 0.0;
            lost += normalScpiClient(t.scpiPort, &waited) ? 0 : 1;
            worst = std::max(worst, waited);
            // Normal queries are spaced 200 ms apart; worst keeps the longest wait of all 20.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        stop = true;
        ::shutdown(silent, SHUT_RDWR);
        flood.join();
        ::close(silent);
    }
    state.counters["worst_ms"] = worst;
    state.counters["lost"] = lost;
}
BENCHMARK(BM_ScpiBesideSilentClient)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

bool httpGet(int port)
{
    int fd = benchsupport::connectLoopback(port, 1000);
    bool ok = fd >= 0 && sendAll(fd, "GET /favicon.ico HTTP/1.1\r\n\r\n");
    std::string reply;
    // Only the status line and headers are read; success needs the reply to begin with "HTTP/1.1
    // 200".
    ok = ok && readUntil(fd, "\r\n\r\n", 2000, &reply) && reply.compare(0, 12, "HTTP/1.1 200") == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

void BM_HttpBesideTricklers(benchmark::State& state)
{
    TTarget& t = target();
    if (!t.ok) {
        state.SkipWithError("no program to load");
        return;
    }
    double servedAfter = -1.0;
    int lost = 0;
    for (auto _ : state) {
        std::vector<int> slow;
        // Fills every session with a request line that never gets its closing blank line.
        for (int i = 0; i < kHttpMaxSessions; ++i) {
            int fd = benchsupport::connectLoopback(t.httpPort, 5000);
            if (fd >= 0 && sendAll(fd, "GET /index.html HTTP/1.1\r\n"))
                slow.push_back(fd);
        }
        const auto start = Clock::now();
        // Each pass adds a header line to every trickler, then tries a GET. The loop ends at the
        // first served GET or after 4 × 2000 = 8000 ms; in the latter case servedAfter stays −1,
        // which main records as a failure.
        while (servedAfter < 0.0 && msSince(start) < 4.0 * kHeaderTimeoutMs) {
            for (int fd : slow)
                sendAll(fd, "X-Trickle: 0123456789\r\n");
            if (httpGet(t.httpPort))
                servedAfter = msSince(start);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // After the first success, 50 more GETs count the replies lost.
        for (int i = 0; i < kGetsAfterTricklers; ++i)
            lost += httpGet(t.httpPort) ? 0 : 1;
        for (int fd : slow)
            ::close(fd);
    }
    state.counters["served_after_ms"] = servedAfter;
    state.counters["lost"] = lost;
}
BENCHMARK(BM_HttpBesideTricklers)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HttpBesideStalledReaders(benchmark::State& state)
{
    TTarget& t = target();
    if (!t.ok) {
        state.SkipWithError("no program to load");
        return;
    }
    double worst = 0.0;
    int lost = 0;
    for (auto _ : state) {
        std::vector<int> stalled, served;
        for (int i = 0; i < kHttpMaxSessions; ++i) {
            int fd = benchsupport::connectLoopback(t.httpPort, 5000, 4096);
            // Each stalled client asks for the large archive and never reads, so the server's
            // sends to it stall.
            if (fd >= 0 && sendAll(fd, "GET /PelanodeIV.jar HTTP/1.1\r\n\r\n"))
                stalled.push_back(fd);
        }
        // Each new client keeps its connection: every one needs a stalled client's place.
        for (int i = 0; i < kGetsBesideStalled; ++i) {
            const auto start = Clock::now();
            // The wait covers connect, send and headers; a failed connect still adds its time to
            // worst.
            int fd = benchsupport::connectLoopback(t.httpPort, 1000);
            std::string reply;
            const bool ok = fd >= 0 && sendAll(fd, "GET /favicon.ico HTTP/1.1\r\n\r\n")
                            && readUntil(fd, "\r\n\r\n", 5000, &reply) && reply.compare(0, 12, "HTTP/1.1 200") == 0;
            worst = std::max(worst, msSince(start));
            lost += ok ? 0 : 1;
            // Served clients stay open until the end, so each new client needs a place of its own.
            if (fd >= 0)
                served.push_back(fd);
        }
        for (int fd : stalled)
            ::close(fd);
        for (int fd : served)
            ::close(fd);
    }
    state.counters["worst_ms"] = worst;
    state.counters["lost"] = lost;
}
BENCHMARK(BM_HttpBesideStalledReaders)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    int status = benchsupport::runChecked([](const benchsupport::TRun& run, benchsupport::TTargetChecker& c) {
        // Errored runs are skipped entirely, so their counters are never read through at().
        if (run.error_occurred)
            return;
        const std::string name = run.benchmark_name();
        // Every benchmark here sets "lost", so at() finds it for each run that gets this far.
        const double lost = run.counters.at("lost").value;
        if (name.rfind("BM_ScpiChurn", 0) == 0) {
            const double rate = run.counters.at("clients_per_s").value;
            c.check(rate >= kTargetChurnClientsPerSecond, "SCPI churn: %.0f clients/s held (target 100)", rate);
            c.check(lost == 0.0, "SCPI churn: %.0f normal replies lost (target none)", lost);
        } else if (name.rfind("BM_ScpiBesideSilentClient", 0) == 0) {
            c.record("SCPI beside a silent client: worst query", run.counters.at("worst_ms").value,
                     kTargetWaitBesideSilentMs, "ms", 0);
            c.check(lost == 0.0, "SCPI beside a silent client: %.0f replies lost (target none)", lost);
        } else if (name.rfind("BM_HttpBesideTricklers", 0) == 0) {
            const double after = run.counters.at("served_after_ms").value;
            // The target is 2000 + 1000 = 3000 ms; a negative time means no GET was served within
            // the loop, and the entry is marked failed.
            c.record("HTTP beside sixteen tricklers: first GET served after", after, kHeaderTimeoutMs + 1000.0, "ms", 0,
                     after < 0.0);
            c.check(lost == 0.0, "HTTP after the tricklers: %.0f GETs lost (target none)", lost);
        } else if (name.rfind("BM_HttpBesideStalledReaders", 0) == 0) {
            c.record("HTTP beside sixteen stalled readers: worst wait of a new client", run.counters.at("worst_ms").value,
                     kTargetServedBesideStalledMs, "ms", 0);
            c.check(lost == 0.0, "HTTP beside stalled readers: %.0f GETs lost (target none)", lost);
        }
    });
    // The program is stopped after the runs whenever target() was called at least once.
    if (g_target)
        benchsupport::stopProgram(&g_target->program);
    return status;
}
