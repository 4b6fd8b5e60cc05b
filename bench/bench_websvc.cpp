// The web service: dispatch and query parsing in process (ns per request, no heap allocation per
// request), round trips of "/nothing" over loopback UDP against a running benchview and against the
// plain echo program (bench/support/echo_server.cpp, a process of its own like benchview), by the
// same client code in alternating rounds (target: at least half the echo program's rate, ratio
// of the median rounds), and a 120000-byte reply
// through wsResponseSend against three plain sendto calls (target: at least half the plain rate).
// Traces: the largest "/tracesScope" reply (ten traces, about 100 KB) built in process against a
// plain memcpy of as many bytes (target: at most 3 times the copy's time, no heap allocation per
// request); round trips of "/tracesScope?channels=15" (four traces, about 40 KB) against
// benchview and against the echo program answering as many bytes (target: at least half the
// echo rate); and the latency of "/status" (p50, p99) while trace requests run (reported).
//
// The program is taken from $BENCHVIEW_EXE, else the one built with this benchmark.
#include "bench/support/allocation_counter.h"
#include "bench/support/benchsupport.h"
#include "acquisition/TAcquisition.h"
#include "core/gest_db.h"
#include "network/pelanodeInterface.h"
#include "network/wsrpm.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <algorithm>
#include <memory>
#include <vector>

extern char** environ;

namespace {

// Share of a baseline's rate that benchview or wsResponseSend must reach. All three rate checks in
// main use it, e.g. an echo rate of 20000 round trips/s needs at least 10000 from benchview.
constexpr double kTargetShare = 0.5;
// Indexes the ports and clients arrays of both target structs. The round-trip lambdas receive one
// of these values from the alternating rounds and use it to pick a socket.
enum TTarget : int { kEcho = 0, kBenchview = 1 };
// The range argument of BM_ChunkedReply. It chooses between three plain sendto calls and one
// wsResponseSend call.
enum TSend : int { kPlain = 0, kChunked = 1 };

// ---- in process ----------------------------------------------------------------------------

// A typical handler: four keys looked up.
void parsingHandler(TWsReq* req)
{
    // DoNotOptimize keeps each lookup's result alive, so the compiler cannot drop the four unused
    // wsParser calls.
    for (const char* key : {"p0", "p1", "p2", "p3"})
        benchmark::DoNotOptimize(wsParser(req, key));
}

// Every row keeps the real name and name length from wsCallback but gets parsingHandler as its
// handler. Whichever row "/horizontalScope" matches, the time covers dispatch plus four key
// lookups, not the real handler's work.
void BM_DispatchAndParse(benchmark::State& state)
{
    // The table is refilled on every call of the benchmark function, so it always mirrors
    // wsCallback.
    static TWsCallback table[kWsCallbackRows];
    for (int i = 0; i < kWsCallbackRows; ++i)
        table[i] = {wsCallback[i].name, wsCallback[i].nameLength, parsingHandler};
    // Zeroed before the request is copied in, so every byte after the request text is zero.
    static TWsReq req;
    // The literal is 60 characters. sizeof minus one leaves out the terminating NUL, so the buffer
    // and received both cover exactly those 60 bytes.
    const char request[] = "/horizontalScope?o=1234567&p0=1&p1=0.000125&p2=+&p3=-2.5&x=1";  // 60 bytes
    std::memset(&req, 0, sizeof req);
    std::memcpy(req.buffer, request, sizeof request - 1);
    req.received = sizeof request - 1;
    // The snapshot is taken after setup, so only allocations inside the timed loop count. main
    // requires their per-iteration average to be exactly 0.
    const long before = g_allocations.load();
    for (auto _ : state)
        wsServeDatagram(&req, table, kWsCallbackRows);
    state.counters["allocs_per_request"] =
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DispatchAndParse);

// The ten traces of the largest reply, linked and shown; never freed.
bool linkTraces()
{
    // Starting from init_par makes the reply depend only on the fields set below.
    data = init_par;
    static const unsigned short ids[10] = {1, 2, 4, 8, 256, 512, 1024, 2048, 8192, 0};
    TAcquisition* t[10];
    for (int i = 0; i < 10; ++i) {
        // The objects stay linked through setupLinks for the rest of the program and replace
        // whatever pointers were there before.
        t[i] = new TAcquisition(ids[i]);
        // Each word depends on its index and on the trace, so no two traces carry the same data.
        // For example, trace 2, word 3 holds 524256 + 21 + 2 = 524279.
        for (uint32_t k = 0; k < TAcquisition::kLoggerWords; ++k)
            t[i]->loggerRaw[k] = t[i]->loggerEnvelope[k] = 524256u + k * 7u + static_cast<uint32_t>(i);
    }
    TSetupLinks& l = setupLinks();
    l.acqCh1 = t[0];
    l.acqCh2 = t[1];
    l.acqCh3 = t[2];
    l.acqCh4 = t[3];
    l.refAcqCh1 = t[4];
    l.refAcqCh2 = t[5];
    l.refAcqCh3 = t[6];
    l.refAcqCh4 = t[7];
    l.powerAcq = t[8];
    l.maskAcq = t[9];
    data.channelFlags = 0xFF;
    data.passFailOn = 1;
    data.instrumentMode = 128;
    data.meterFunction = 8;
    // The result only initialises the static flag in BM_LargestTracesReply, so the traces are
    // linked once per process.
    return true;
}

constexpr int kCopy = 0;
constexpr int kTraces = 1;

void BM_LargestTracesReply(benchmark::State& state)
{
    // A function-local static: linkTraces runs on the first call only, and later calls reuse the
    // same ten traces.
    static const bool linked = linkTraces();
    static TWsReq req;
    const char request[] = "/tracesScope?channels=65535";
    std::memset(&req, 0, sizeof req);
    std::memcpy(req.buffer, request, sizeof request - 1);
    req.received = sizeof request - 1;
    // An untimed call to learn the reply's length. Under 100000 bytes means the ten-trace reply
    // was not built, and the benchmark is skipped.
    const int32_t length = wsTracesReply(&req, false);
    if (!linked || length < 100000) {
        state.SkipWithError("the largest reply is not built");
        return;
    }
    // The copy arm moves exactly length bytes, the same count the trace arm produces, so both arms
    // compare equal amounts of data.
    static std::vector<char> source(200000, 's');
    static std::vector<char> target(200000);
    const bool copy = state.range(0) == kCopy;
    // Allocations are counted in both arms. main only checks the trace arm's figure.
    const long before = g_allocations.load();
    for (auto _ : state) {
        if (copy) {
            std::memcpy(target.data(), source.data(), static_cast<size_t>(length));
            benchmark::DoNotOptimize(target.data());
        } else {
            benchmark::DoNotOptimize(wsTracesReply(&req, false));
        }
        // Makes all memory writes count as observed, so neither the copy nor the reply build can
        // be elided.
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_request"] =
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
    state.counters["bytes"] = length;
    state.SetLabel(copy ? "memcpy" : "tracesScope");
}
// The copy run is registered first. main stores its time in g_copySeconds and compares the trace
// run against it; the other order would leave that value 0 and fail the check.
BENCHMARK(BM_LargestTracesReply)->Arg(kCopy)->Arg(kTraces)->MinTime(0.5);

// ---- sockets -------------------------------------------------------------------------------

int udpSocket(sockaddr_in* addr)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A 4 MiB receive buffer (4 << 20 = 4194304 bytes) holds all three datagrams of a 120000-byte
    // reply until the receiver reads them.
    const int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    *addr = sockaddr_in{};
    // The port stays zero, so bind picks a free port. getsockname then writes the chosen port back
    // into addr, which BM_ChunkedReply uses as the peer address.
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len) != 0)
        return -1;
    return fd;
}

// One datagram within the time-out; its size, or -1.
ssize_t receiveOne(int fd, char* buf, size_t size, int timeoutMs)
{
    // A timeout (0) and a poll error (-1) both give -1. Otherwise one datagram is read; if it is
    // longer than size, recv returns only size bytes.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    return ::recv(fd, buf, size, 0);
}

// Filled once by targets(). ports and clients are indexed by TTarget, and ok becomes true only
// after benchview has answered a round trip.
struct TTargets {
    benchsupport::TProgram program;
    benchsupport::TEchoProgram echo;
    int ports[2] = {0, 0};
    int clients[2] = {-1, -1};  // connected to each target
    bool ok = false;
};

// Lets main stop both processes after the runs. It stays null when no benchmark called targets().
TTargets* g_targets = nullptr;

// connect fixes the peer on a UDP socket, so send and recv need no addresses. An error caused by a
// refused datagram is reported on a later call on this socket.
int connectedClient(int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    return fd;
}

// Succeeds only when exactly the three bytes "-1," come back within 2 s. The echo program is
// started to answer the same bytes, so both targets are judged by the same test.
bool roundTrip(int fd)
{
    char buf[16];
    return ::send(fd, "/nothing", 8, 0) == 8 && receiveOne(fd, buf, sizeof buf, 2000) == 3 && std::memcmp(buf, "-1,", 3) == 0;
}

// Initialised on the first call only. Any failure returns the partly filled struct with ok false,
// and later calls do not retry.
TTargets& targets()
{
    static TTargets* t = [] {
        auto* t = new TTargets();
        g_targets = t;
        // benchview is started only after the echo program reports a port.
        if (benchsupport::startEchoProgram(&t->echo, "udp", "-1,"))
            t->ports[kEcho] = t->echo.port;
        if (t->ports[kEcho] <= 0 || !benchsupport::startProgram(&t->program, {"BENCHVIEW_SCPI_LOOPBACK_ONLY=1",
                                                                                "BENCHVIEW_HTTP_LOOPBACK_ONLY=1",
                                                                                "BENCHVIEW_WS_LOOPBACK_ONLY=1"}))
            return t;
        // benchview's web-service port is kWsPort shifted by the program's port offset.
        t->ports[kBenchview] = kWsPort + t->program.portOffset;
        for (int target : {kEcho, kBenchview})
            t->clients[target] = connectedClient(t->ports[target]);
        if (t->clients[kEcho] < 0 || t->clients[kBenchview] < 0)
            return t;
        // Start-up of the whole program on a loaded machine; until the port is bound the
        // connected socket reports the refusal at once.
        for (int i = 0; i < 300 && !t->ok; ++i) {
            // At most 300 attempts. Each can wait up to 2 s for a reply plus 200 ms of sleep, so
            // start-up may take minutes before the benchmarks give up.
            t->ok = roundTrip(t->clients[kBenchview]);
            if (!t->ok)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (!t->ok)
            std::fprintf(stderr, "benchview does not answer on UDP port %d\n", t->ports[kBenchview]);
        return t;
    }();
    return *t;
}

// Seven alternating rounds per benchmark; main labels the reported rates as medians of these
// rounds.
constexpr int kRounds = 7;
constexpr int kRoundTripsPerRound = 3000;

// Rounds of perRound round trips alternating between the echo program and benchview; false (the
// benchmark skipped) when one failed.
bool alternate(benchmark::State& state, int perRound, const std::function<bool(int target)>& roundTrip,
               benchsupport::TRoundFigures* f)
{
    // With Iterations(1) this loop runs once. The rounds inside it give the repetition.
    for (auto _ : state) {
        // The callback stops at the first failed round trip and returns -1. Otherwise it returns
        // the number of round trips done.
        const bool ok = benchsupport::alternateRounds(kRounds, [&](int target) -> long {
            for (int i = 0; i < perRound; ++i)
                if (!roundTrip(target))
                    return -1;
            return perRound;
        }, f);
        if (!ok) {
            state.SkipWithError("no reply");
            return false;
        }
    }
    return true;
}

// Rounds alternating between the echo program and benchview.
void BM_NothingRoundTrip(benchmark::State& state)
{
    // The processes start at first use, so a filtered run that skips the network benchmarks starts
    // none.
    TTargets& t = targets();
    if (!t.ok) {
        state.SkipWithError("no target to query");
        return;
    }
    benchsupport::TRoundFigures f;
    if (!alternate(state, kRoundTripsPerRound, [&](int target) { return roundTrip(t.clients[target]); }, &f))
        return;
    // echo_per_s comes from the baseline figure and benchview_per_s from the subject figure. main
    // rebuilds the 0.5 check from these two counters.
    state.counters["echo_per_s"] = f.baseline;
    state.counters["benchview_per_s"] = f.subject;
    state.counters["ratio"] = f.ratio();
}
BENCHMARK(BM_NothingRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 120000 bytes to a loopback client, received there; plain sendto calls against wsResponseSend.
void BM_ChunkedReply(benchmark::State& state)
{
    // in holds 70000 bytes, more than the largest 50000-byte piece, so each recv takes a whole
    // datagram.
    static std::vector<char> reply(120000, 'r');
    static std::vector<char> in(70000);
    sockaddr_in serverAddr{};
    sockaddr_in clientAddr{};
    const int server = udpSocket(&serverAddr);
    const int client = udpSocket(&clientAddr);
    if (server < 0 || client < 0) {
        state.SkipWithError("no sockets");
        return;
    }
    // Reused across calls; its socket and peer are set again for each new pair of sockets.
    static TWsReq req;
    req.socket = server;
    req.peer = clientAddr;
    req.peerLength = sizeof clientAddr;
    const bool chunked = state.range(0) == kChunked;
    // The three pieces add up to 120000 bytes.
    const size_t sizes[] = {50000, 50000, 20000};
    for (auto _ : state) {
        if (chunked) {
            wsResponseSend(&req, reply.data(), static_cast<int32_t>(reply.size()));
        } else {
            size_t offset = 0;
            for (size_t size : sizes) {
                ::sendto(server, reply.data() + offset, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&clientAddr),
                         sizeof clientAddr);
                offset += size;
            }
        }
        size_t got = 0;
        // At most three datagrams are read per iteration. If the reply arrives in more pieces, got
        // stays under 120000.
        for (int i = 0; i < 3; ++i) {
            // A missing datagram costs up to 1 s here before the benchmark is skipped.
            const ssize_t n = receiveOne(client, in.data(), in.size(), 1000);
            if (n > 0)
                got += static_cast<size_t>(n);
        }
        if (got != reply.size()) {
            state.SkipWithError("reply lost");
            break;
        }
    }
    ::close(server);
    ::close(client);
    // main does not use this figure. It derives MB/s from the real time per iteration: 120000
    // bytes in 40 µs gives 3000 MB/s.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
    state.SetLabel(chunked ? "wsResponseSend" : "plain sendto");
}
// The plain arm is registered first, so main has g_plainRate before it checks wsResponseSend.
BENCHMARK(BM_ChunkedReply)->Arg(kPlain)->Arg(kChunked)->UseRealTime()->MinTime(0.5);


// ---- traces over loopback ------------------------------------------------------------------

struct TTraceTargets {
    // Answers with replySize bytes, so both targets send replies of equal size.
    benchsupport::TEchoProgram echo;  // answering as many bytes as benchview's trace reply
    int clients[2] = {-1, -1};
    // Measured from benchview's own reply to "/tracesScope?channels=15".
    int replySize = 0;
    bool ok = false;
};

// Lets main stop this echo program after the runs.
TTraceTargets* g_traceTargets = nullptr;

// One request, one datagram back; its size, or -1.
ssize_t ask(int fd, const char* request, std::vector<char>& buf)
{
    // Returns -1 when the send fails. Otherwise it returns the size of the one datagram received,
    // or -1 after a 2 s wait.
    if (::send(fd, request, std::strlen(request), 0) < 0)
        return -1;
    return receiveOne(fd, buf.data(), buf.size(), 2000);
}

TTraceTargets& traceTargets()
{
    // Built once on first use. It depends on targets() having succeeded and reuses benchview's
    // client from there.
    static TTraceTargets* t = [] {
        auto* t = new TTraceTargets();
        g_traceTargets = t;
        TTargets& base = targets();
        if (!base.ok)
            return t;
        // Channels 1 to 4 shown, then the reply's size once all four are there.
        std::vector<char> buf(70000);
        // Turns on channels 1 to 4. The replies are read into buf and ignored.
        for (const char* on : {"/verticalScope?channel=1&p0=1", "/verticalScope?channel=2&p0=1",
                               "/verticalScope?channel=3&p0=1", "/verticalScope?channel=4&p0=1"})
            ask(base.clients[kBenchview], on, buf);
        // At most 100 tries, each up to 2 s of waiting plus 100 ms of sleep. Only a reply of 40000
        // to 50000 bytes starting with the expected ten-byte prefix is accepted.
        for (int i = 0; i < 100 && t->replySize == 0; ++i) {
            const ssize_t n = ask(base.clients[kBenchview], "/tracesScope?channels=15", buf);
            if (n > 40000 && n < 50000 && std::strncmp(buf.data(), "100000,15,", 10) == 0)
                t->replySize = static_cast<int>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (t->replySize == 0) {
            std::fprintf(stderr, "benchview does not send the four traces\n");
            return t;
        }
        // The echo program is started with the measured size as its argument.
        if (!benchsupport::startEchoProgram(&t->echo, "udp-bytes", std::to_string(t->replySize)))
            return t;
        t->clients[kEcho] = connectedClient(t->echo.port);
        // Trace requests go through their own socket, not the one the /nothing benchmark uses.
        t->clients[kBenchview] = connectedClient(base.ports[kBenchview]);
        t->ok = t->clients[kEcho] >= 0 && t->clients[kBenchview] >= 0;
        return t;
    }();
    return *t;
}

constexpr int kTraceRoundTripsPerRound = 300;

void BM_TracesRoundTrip(benchmark::State& state)
{
    TTraceTargets& t = traceTargets();
    if (!t.ok) {
        state.SkipWithError("no target to query");
        return;
    }
    std::vector<char> buf(70000);
    benchsupport::TRoundFigures f;
    // A round trip counts only when the reply has exactly the measured size.
    if (!alternate(state, kTraceRoundTripsPerRound,
                   [&](int target) { return ask(t.clients[target], "/tracesScope?channels=15", buf) == t.replySize; },
                   &f))
        return;
    state.counters["echo_per_s"] = f.baseline;
    state.counters["benchview_per_s"] = f.subject;
    // No ratio counter is set here; main works out the ratio from the two rates.
    state.counters["bytes"] = t.replySize;
}
BENCHMARK(BM_TracesRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// "/status" answered while another client asks for traces without pause.
void BM_StatusBesideTraces(benchmark::State& state)
{
    TTraceTargets& t = traceTargets();
    TTargets& base = targets();
    // A separate socket, so /status replies cannot mix with the trace replies read by the load
    // thread.
    const int status = t.ok ? connectedClient(base.ports[kBenchview]) : -1;
    if (status < 0) {
        state.SkipWithError("no target to query");
        return;
    }
    std::atomic<bool> stop{false};
    // The lambda captures stop and t by reference. It keeps sending trace requests and ignores the
    // results until stop is set.
    std::thread load([&] {
        std::vector<char> buf(70000);
        while (!stop.load())
            ask(t.clients[kBenchview], "/tracesScope?channels=15", buf);
    });
    std::vector<double> latencies;
    std::vector<char> buf(70000);
    bool lost = false;
    for (auto _ : state) {
        // Up to 2000 requests per state iteration. The loop ends at the first reply shorter than
        // two bytes or the first timeout.
        for (int i = 0; i < 2000 && !lost; ++i) {
            const auto start = std::chrono::steady_clock::now();
            lost = ask(status, "/status", buf) < 2;
            latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    }
    // The load thread must have stopped before stop and buf go out of scope.
    stop = true;
    load.join();
    ::close(status);
    if (lost || latencies.empty()) {
        state.SkipWithError("status reply lost");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    // With 2000 samples, p50 is the entry at index 1000 and p99 the one at index 1980 of the
    // sorted latencies.
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}
BENCHMARK(BM_StatusBesideTraces)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Holds the baseline run's figure until the run compared against it is judged. Both stay 0 until
// their baseline run is seen.
double g_plainRate = 0.0;
double g_copySeconds = 0.0;

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The lambda judges each finished run and records its checks in the checker.
    const int status = benchsupport::runChecked([](const benchsupport::TRun& run, benchsupport::TTargetChecker& c) {
        const std::string name = run.benchmark_name();
        if (run.error_occurred) {
            // Any failed run adds a failing check.
            c.check(false, "a benchmark failed (%.0f)", 0.0);
            return;
        }
        // Real time per iteration, in seconds.
        const double seconds = benchsupport::realTime(run, benchmark::kSecond);
        // rfind with position 0 tests for a prefix, because run names carry argument suffixes.
        if (name.rfind("BM_DispatchAndParse", 0) == 0) {
            std::printf("dispatch and four keys: %.0f ns per request (reported)\n", seconds * 1e9);
            c.check(run.counters.at("allocs_per_request").value == 0.0, "heap allocations per request: %.3f (target 0)",
                    run.counters.at("allocs_per_request").value);
        } else if (name.rfind("BM_NothingRoundTrip", 0) == 0) {
            const double echo = run.counters.at("echo_per_s").value;
            const double rate = run.counters.at("benchview_per_s").value;
            std::printf("echo program: %.0f, benchview /nothing: %.0f round trips/s (medians of %d alternating "
                        "rounds, reported)\n", echo, rate, kRounds);
            benchsupport::printRatio("/nothing round trips", rate, echo, "rate", "the echo program");
            c.check(echo > 0.0 && rate >= kTargetShare * echo,
                    "benchview /nothing at %.2f of the echo program's rate (target 0.5)", echo > 0.0 ? rate / echo : 0.0);
        } else if (name.rfind("BM_LargestTracesReply", 0) == 0) {
            // The label set by the benchmark tells the two arms of the same benchmark apart.
            if (run.report_label == "memcpy") {
                g_copySeconds = seconds;
                std::printf("memcpy of %.0f bytes: %.1f us (reported)\n", run.counters.at("bytes").value, seconds * 1e6);
                return;
            }
            std::printf("largest /tracesScope reply (%.0f bytes): %.1f us (reported)\n", run.counters.at("bytes").value,
                        seconds * 1e6);
            // Passes when the reply takes at most three times the copy: a 10 µs copy allows up to
            // 30 µs.
            c.check(g_copySeconds > 0.0 && seconds <= 3.0 * g_copySeconds,
                    "the largest trace reply at %.2f times the copy's time (target 3)",
                    g_copySeconds > 0.0 ? seconds / g_copySeconds : 0.0);
            benchsupport::printRatio("largest /tracesScope reply", seconds, g_copySeconds, "time",
                                     "a plain memcpy of as many bytes");
            c.check(run.counters.at("allocs_per_request").value == 0.0,
                    "heap allocations per trace reply: %.3f (target 0)", run.counters.at("allocs_per_request").value);
        } else if (name.rfind("BM_TracesRoundTrip", 0) == 0) {
            const double echo = run.counters.at("echo_per_s").value;
            const double rate = run.counters.at("benchview_per_s").value;
            std::printf("echo program: %.0f, benchview /tracesScope?channels=15 (%.0f bytes): %.0f round trips/s "
                        "(medians of %d alternating rounds, reported)\n",
                        echo, run.counters.at("bytes").value, rate, kRounds);
            benchsupport::printRatio("/tracesScope?channels=15 round trips", rate, echo, "rate", "the echo program");
            c.check(echo > 0.0 && rate >= kTargetShare * echo,
                    "benchview traces at %.2f of the echo program's rate (target 0.5)", echo > 0.0 ? rate / echo : 0.0);
        } else if (name.rfind("BM_StatusBesideTraces", 0) == 0) {
            std::printf("/status while traces are asked for: p50 %.0f us, p99 %.0f us (reported)\n",
                        run.counters.at("p50_us").value, run.counters.at("p99_us").value);
        } else if (name.rfind("BM_ChunkedReply", 0) == 0) {
            // MB/s from real time: 120000 bytes in 60 µs gives 2000 MB/s.
            const double rate = 120000.0 / seconds / 1e6;
            if (run.report_label == "plain sendto") {
                g_plainRate = rate;
                std::printf("plain sendto: %.0f MB/s (reported)\n", rate);
                return;
            }
            std::printf("wsResponseSend: %.0f MB/s (reported)\n", rate);
            benchsupport::printRatio("wsResponseSend of 120000 bytes", rate, g_plainRate, "rate", "three plain sendto calls");
            c.check(g_plainRate > 0.0 && rate >= kTargetShare * g_plainRate,
                    "wsResponseSend at %.2f of the plain rate (target 0.5)", g_plainRate > 0.0 ? rate / g_plainRate : 0.0);
        }
    });
    // Only processes whose lazy initialisers ran are stopped; each pointer is null otherwise.
    if (g_traceTargets)
        benchsupport::stopEchoProgram(&g_traceTargets->echo);
    if (g_targets) {
        benchsupport::stopProgram(&g_targets->program);
        benchsupport::stopEchoProgram(&g_targets->echo);
    }
    // runChecked's result becomes the exit status.
    return status;
}
