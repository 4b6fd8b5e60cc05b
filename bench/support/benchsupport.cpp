/*
 * Gives the benchmark programs an isolated board and a way to judge their figures. TBenchBoard
 * makes a temporary root, points the board layer at it, seeds and installs the simulated board,
 * and can map the FPGA register window; its destructor undoes each step that succeeded. Every root
 * is also kept in a process-wide list that is removed at exit or by leaveNow, so a board that is
 * never destroyed still leaves no folder behind. TTargetReporter hands each printed run to a check
 * that records into a TTargetChecker, and runChecked turns the recorded misses and failures into
 * the exit status. startProgram and startEchoProgram spawn benchview and the baseline echo server
 * as children; both are killed with SIGKILL and reaped.
 */
#include "bench/support/benchsupport.h"

#include "board/board.h"
#include "board/deviceio.h"
#include "board/ports.h"
#include "board/settings.h"
#include "board/sim/simboard.h"
#include "core/gest_db.h"
#include "hardware/chip_acq.h"
#include "hardware/fpga.h"
#include "tests/support/hangbound.h"

#include <netinet/tcp.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <poll.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ftw.h>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace benchsupport {

namespace {

// nftw callback. With FTW_DEPTH a directory's entries come before the directory itself, so remove
// always meets an empty folder. A nonzero return stops the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// The roots of boards still alive at exit (a benchmark may keep its board for the threads that
// outlive main): removed then, so that no run leaves one behind. Never destroyed itself.
std::mutex& liveRootsLock()
{
    // Allocated and leaked so that removeLiveRoots, run from atexit, never locks a mutex that
    // static destruction has already torn down.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::vector<std::string>& liveRoots()
{
    static std::vector<std::string>* roots = new std::vector<std::string>;
    return *roots;
}

void removeLiveRoots()
{
    std::lock_guard<std::mutex> hold(liveRootsLock());
    for (const std::string& root : liveRoots())
        nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    liveRoots().clear();
}

void noteLiveRoot(const std::string& root)
{
    // The function-local static registers the exit handler exactly once, on the first root noted,
    // even when boards are made on several threads.
    static const bool registered = std::atexit(removeLiveRoots) == 0;
    (void)registered;
    std::lock_guard<std::mutex> hold(liveRootsLock());
    liveRoots().push_back(root);
}

void forgetLiveRoot(const std::string& root)
{
    std::lock_guard<std::mutex> hold(liveRootsLock());
    std::vector<std::string>& roots = liveRoots();
    // Erase-remove drops every copy of the root. A root that was never noted leaves the list
    // unchanged.
    roots.erase(std::remove(roots.begin(), roots.end(), root), roots.end());
}

} // namespace

int claimPortOffset()
{
    // ::claimPortOffset caches its first claim, so every call in this process returns the same
    // offset.
    return ::claimPortOffset({23, 80, 50000, 50010});  // SCPI, HTTP, discovery, web service
}

TBenchBoard::TBenchBoard(const TBoardOptions& options)
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp fills in the trailing X's in place, hence the writable &root[0]. An empty TMPDIR
    // counts as unset.
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/benchview-bench-XXXXXX";
    if (!mkdtemp(&root[0])) {
        std::fprintf(stderr, "cannot make the simulated-board root\n");
        // Each early return leaves ok_ false. The destructor undoes only the steps whose flags
        // (root_, installed_, uio_) were set.
        return;
    }
    root_ = root;
    // Noted before the later steps so the folder is removed at exit even if they fail or the
    // object outlives main.
    noteLiveRoot(root_);
    if (!setBoardRoot(root_)) {
        std::fprintf(stderr, "cannot make the simulated-board root\n");
        return;
    }
    simboard::registerScenarioSeed();
    // Runs every seed step registered by then, which is why registration comes first. It does
    // nothing when the root already carries the seed marker.
    seedBoardRoot();
    if (options.fpgaConfigured)
        simboard::setPowerOnConfiguration(simboard::TPowerOn::Configured);
    std::string why;
    if (!simboard::install(&why)) {
        std::fprintf(stderr, "cannot install the simulated board: %s\n", why.c_str());
        return;
    }
    installed_ = true;
    if (options.mapWindow) {
        uio_ = deviceIO().open("/dev/uio0", O_RDWR);
        // Published through the atomic pointer so that the destructor can take the window back
        // with one exchange.
        pv_g_fpgaIoMem.store(deviceIO().mapRegisterWindow(uio_, kFpgaWindowBytes, 0));
    }
    if (options.loadInitialSetup)
        std::memcpy(&data, &init_par, sizeof data);
    ok_ = true;
}

TBenchBoard::~TBenchBoard()
{
    if (uio_ >= 0) {
        // The exchange clears the shared pointer before the unmap, so no reader picks up the
        // window once it is gone.
        deviceIO().unmapRegisterWindow(pv_g_fpgaIoMem.exchange(nullptr));
        deviceIO().close(uio_);
    }
    if (installed_)
        simboard::uninstall();
    if (!root_.empty()) {
        forgetLiveRoot(root_);
        nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

void leaveNow(int status)
{
    std::fflush(stdout);
    removeLiveRoots();
    // _Exit runs no atexit handlers or static destructors, so threads still running are not torn
    // down under them. That is why stdout and the roots are handled by hand first.
    std::_Exit(status);
}

double median(std::vector<double>& samples)
{
    if (samples.empty())
        return 0.0;
    // nth_element reorders the samples in linear time on average. An even count takes the upper
    // middle: {1,2,3,4} gives index 2, which is 3.
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

double realTime(const benchmark::BenchmarkReporter::Run& run, benchmark::TimeUnit unit)
{
    // The adjusted time is in the run's own unit; the multiplier ratio converts it. For example,
    // 2000 ns in microseconds is 2000 * 1e6 / 1e9 = 2.
    return run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(unit) /
           benchmark::GetTimeUnitMultiplier(run.time_unit);
}

bool TTargetChecker::record(const char* what, double value, double target, const char* unit, int precision,
                            bool failed)
{
    // A failed run is a miss even when its value is within target. A NaN value also fails the
    // comparison and counts as a miss.
    const bool ok = !failed && value <= target;
    std::printf("%s: %s %.*f %s %s %g %s target\n", ok ? "OK" : "MISS", what, precision, value, unit,
                ok ? "<=" : ">", target, unit);
    missed_ = missed_ || !ok;
    runFailed_ = runFailed_ || failed;
    return ok;
}

int TTargetChecker::exitStatus() const
{
    const char* targets = std::getenv("BENCHVIEW_BENCH_TARGETS");
    // Only the exact value "off" stops misses from counting; unset or any other value keeps them
    // judged.
    const bool judged = targets == nullptr || std::strcmp(targets, "off") != 0;
    return runFailed_ || (missed_ && judged) ? 1 : 0;
}

bool TTargetChecker::check(bool ok, const char* format, double value)
{
    std::printf("%s: ", ok ? "OK" : "MISS");
    // format is the caller's printf format, with one double conversion.
    std::printf(format, value);
    std::printf("\n");
    missed_ = missed_ || !ok;
    return ok;
}

TTargetReporter::TTargetReporter(TTargetChecker& checker, TCheck check) : checker_(checker), check_(std::move(check))
{
}

void TTargetReporter::ReportRuns(const std::vector<Run>& runs)
{
    // The console table is printed first, so the OK and MISS lines follow it. Aggregate rows from
    // repetitions are printed but never checked; only iteration runs reach the check.
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred)
            checker_.runFailed();
        if (run.run_type == Run::RT_Iteration)
            check_(run, checker_);
    }
}

void printRatio(const char* what, double subject, double baseline, const char* quantity, const char* baselineName,
                bool failed)
{
    // The negated comparisons also catch NaN, so a zero, negative or NaN figure reads as a failed
    // run.
    if (failed || !(subject > 0.0) || !(baseline > 0.0))
        std::printf("RATIO: %s n/a (beside %s: a run failed)\n", what, baselineName);
    else
        std::printf("RATIO: %s %.2fx the %s of %s\n", what, subject / baseline, quantity, baselineName);
}

double counter(const TRun& run, const char* name)
{
    const auto c = run.counters.find(name);
    return c == run.counters.end() ? 0.0 : static_cast<double>(c->second);
}

int runChecked(TTargetReporter::TCheck check)
{
    TTargetChecker checker;
    TTargetReporter reporter(checker, std::move(check));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return checker.exitStatus();
}

bool startProgram(TProgram* p, const std::vector<std::string>& extraEnv, const char* builtProgram)
{
    const char* e = std::getenv("BENCHVIEW_EXE");
    // A non-empty BENCHVIEW_EXE wins over builtProgram; a relative builtProgram is taken beside
    // this program.
    if (!(e && *e) && !builtProgram) {
        std::fprintf(stderr, "set BENCHVIEW_EXE to the program\n");
        return false;
    }
    const std::string exe = e && *e ? std::string(e) : besideProgram(builtProgram);
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/benchview-bench-XXXXXX";
    if (!mkdtemp(&root[0]))
        return false;
    p->root = root;
    p->portOffset = claimPortOffset();
    std::vector<std::string> env{
        "BENCHVIEW_SIMROOT=" + root,
        "BENCHVIEW_PORT_OFFSET=" + std::to_string(p->portOffset),
    };
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("QT_QUICK_BACKEND=software");
    // The entries so far override the environment. An inherited variable is dropped when one of
    // them starts with its name plus '=': an inherited QT_QPA_PLATFORM=xcb gives way to offscreen,
    // while FOOBAR never matches FOO.
    const size_t overrides = env.size();
    for (char** entryPtr = environ; *entryPtr; ++entryPtr) {
        const std::string entry = *entryPtr;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (size_t i = 0; i < overrides; ++i)
            replaced = replaced || env[i].compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::string program = exe;
    char* argv[] = {&program[0], nullptr};
    const std::string log = root + "/benchview.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in order: stdout opens onto the log first, then stderr is made
    // a copy of it, so both streams land in the log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // posix_spawn returns an error number instead of setting errno, hence strerror(rc).
    const int rc = posix_spawn(&p->pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), std::strerror(rc));
        p->pid = -1;
        return false;
    }
    return true;
}

void stopProgram(TProgram* p)
{
    if (p->pid > 0) {
        ::kill(p->pid, SIGKILL);
        // waitpid is retried on EINTR so the killed child is always reaped.
        while (::waitpid(p->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        p->pid = -1;
    }
    // The root is kept when the setting holds any text at all.
    if (!p->root.empty() && !setting::keepSimRoot.text())
        nftw(p->root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool startEchoProgram(TEchoProgram* p, const char* kind, const std::string& reply, const char* program)
{
    if (!program) {
        std::fprintf(stderr, "no echo program built\n");
        return false;
    }
    int out[2];
    // Both pipe ends are close-on-exec. The child's dup2 onto stdout clears that flag on the copy,
    // so only the stdout copy survives exec.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    std::string exe = besideProgram(program);
    std::string kindArg = kind;
    std::string replyArg = reply;
    char* argv[] = {&exe[0], &kindArg[0], &replyArg[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawn(&p->pid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), std::strerror(rc));
        ::close(out[0]);
        p->pid = -1;
        return false;
    }
    // The port, on the first line.
    std::string line;
    char c = 0;
    pollfd pfd{out[0], POLLIN, 0};
    // Reading stops at a newline, 16 characters, end of file, a read error, or kHangBoundMs with
    // no byte ready. The parent has closed its write end, so the child exiting ends the loop.
    while (line.size() < 16 && ::poll(&pfd, 1, kHangBoundMs) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    // Text that is not a number gives 0 here, which is treated as no port.
    p->port = std::atoi(line.c_str());
    if (p->port <= 0) {
        std::fprintf(stderr, "the echo program named no port\n");
        stopEchoProgram(p);
        return false;
    }
    return true;
}

void stopEchoProgram(TEchoProgram* p)
{
    if (p->pid <= 0)
        return;
    ::kill(p->pid, SIGKILL);
    while (::waitpid(p->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    p->pid = -1;
}

bool alternateRounds(int rounds, const std::function<long(int target)>& round, TRoundFigures* figures,
                     int warmUpMs)
{
    // The warm-up always finishes whole baseline-subject pairs. With 0 ms the loop never runs.
    const auto warmUpEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(warmUpMs);
    while (std::chrono::steady_clock::now() < warmUpEnd)
        for (int target = 0; target < 2; ++target)
            if (round(target) < 0)
                return false;
    std::vector<double> rates[2];
    for (int r = 0; r < rounds; ++r) {
        for (int target = 0; target < 2; ++target) {
            const auto start = std::chrono::steady_clock::now();
            const long done = round(target);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (done < 0)
                return false;
            // Operations per second: 500 in 0.25 s gives 2000. An elapsed time of zero records 0
            // instead of dividing by zero.
            rates[target].push_back(seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0);
        }
    }
    figures->baseline = median(rates[0]);
    figures->subject = median(rates[1]);
    return true;
}

int connectLoopback(int port, int timeoutMs, int receiveBuffer)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, since the receive buffer size bears on the window offered in the
        // handshake.
        if (fd >= 0 && receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        if (fd >= 0)
            ::close(fd);
        // The deadline is checked after each attempt, so even a zero time-out tries once. Failed
        // sockets are retried too, 20 ms apart.
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        usleep(20000);
    }
}

} // namespace benchsupport
