/*
 * Runs the program under test as a child process and watches it from the test. start() builds the
 * argument and environment arrays, forks, and in the child redirects output to a log file or a
 * capture pipe before exec; a second close-on-exec pipe carries the child's errno back if exec
 * fails. exited() notices the end without reaping, reads the child's CPU figures from /proc, then
 * reaps it once; running(), waitExit(), ending() and kill() all go through it. The thread and path
 * helpers poll /proc or the file system until a deadline, and the free functions set up Qt folders
 * and SIGPIPE handling for the test process.
 */
#include "tests/support/benchviewprocess.h"

#include "tests/support/hangbound.h"
#include "tests/support/simboardtest.h"

#include "board/board.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/close_range.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Walked to copy the inherited environment into the child's.
extern char** environ;

namespace {

constexpr std::chrono::milliseconds kPollInterval(10);

// An entry without '=' yields the whole string, because find returns npos and substr then runs to
// the end.
std::string variableName(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

// The overrides, then the inherited environment without the names they replace.
std::vector<std::string> childEnvironment(const BenchviewProcess::Options& options)
{
    std::vector<std::string> env{
        "BENCHVIEW_SIMROOT=" + options.root,
        "BENCHVIEW_PORT_OFFSET=" + std::to_string(options.portOffset),
    };
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    // Only the overrides are compared against each inherited name, so inherited entries are never
    // checked against one another.
    const size_t overrides = env.size();
    for (char** e = environ; *e; ++e) {
        std::string name = variableName(*e);
        bool overridden = false;
        for (size_t i = 0; i < overrides && !overridden; ++i)
            overridden = variableName(env[i]) == name;
        if (!overridden)
            env.emplace_back(*e);
    }
    return env;
}

// The pointers point into the strings themselves, so the vector they come from must outlive the
// exec call and must not be resized. The final null ends the array, as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

// In the child of a fork: tells the parent errno through the pipe and ends.
[[noreturn]] void childFailed(int fd)
{
    // errno is saved first because the write may change it. _exit rather than exit means the child
    // runs none of the parent's exit handlers or stdio flushes; 127 marks a failed start.
    const int e = errno;
    while (::write(fd, &e, sizeof e) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

template <typename Predicate>
bool pollUntil(Predicate done, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // At the deadline the condition is tested once more, so one that turned true during the
        // last sleep still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

} // namespace

BenchviewProcess::Options BenchviewProcess::Options::headless(const std::string& root, int portOffset)
{
    Options options;
    options.root = root;
    options.portOffset = portOffset;
    options.environment = {"QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software"};
    options.logPath = root + "/benchview.log";
    return options;
}

bool BenchviewProcess::start(const std::string& executable, const Options& options)
{
    // kill() ends any earlier child and closes its capture pipe, so one object runs one child at a
    // time.
    kill();
    std::vector<std::string> env = childEnvironment(options);
    // All arrays are built before fork, because the child may make only async-signal-safe calls,
    // and allocation is not one.
    std::vector<char*> envp = pointers(env);
    std::vector<std::string> args{executable};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv = pointers(args);

    logPath_ = options.logPath;
    // Both ends stay -1 when output is not captured, which the cleanup loop below skips.
    int fds[2] = {-1, -1};
    // Close-on-exec: only the child's standard output keeps the writing end.
    if (options.captureStdout && pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // The child's errno when its exec failed; closed by a successful exec.
    int failure[2] = {-1, -1};
    if (pipe2(failure, O_CLOEXEC) != 0) {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    life_ = Life();
    started_ = std::chrono::steady_clock::now();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only calls that are safe between fork and exec. The child dies with the test process
        // (this thread), however that ends: a test killed by a signal or a time-out left its
        // program running.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent's pid was taken before fork. If the parent died before prctl took hold, the
        // child sees a different parent and leaves.
        if (::getppid() != parent)
            ::_exit(127);
        // Standard output and error go to the log and input comes from /dev/null; any failure here
        // is reported like a failed exec.
        if (!logPath_.empty()) {
            const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int none = ::open("/dev/null", O_RDONLY);
            if (log < 0 || none < 0 || ::dup2(log, STDOUT_FILENO) < 0 || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0
                || ::dup2(none, STDIN_FILENO) < 0)
                childFailed(failure[1]);
        }
        // This runs after the log redirect, so a capture pipe wins standard output while standard
        // error stays in the log. dup2 clears close-on-exec on the copy, so the pipe survives
        // exec.
        if (options.captureStdout && ::dup2(fds[1], STDOUT_FILENO) < 0)
            childFailed(failure[1]);
        // Nothing but its standard descriptors: a copy of a client's socket or of a pipe the
        // test reads to its end would keep it open as long as the child runs.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(executable.c_str(), argv.data(), envp.data());
        // Reached only when execve returned. Descriptors from 3 up were marked close-on-exec
        // rather than closed, so failure[1] is still open here to carry errno.
        childFailed(failure[1]);
    }
    // Saved before the close calls below can overwrite errno.
    const int spawnErrno = pid_ < 0 ? errno : 0;
    ::close(failure[1]);
    // The parent drops its writing end, so a read of the capture pipe ends once the child and
    // everything it starts have closed theirs.
    if (options.captureStdout) {
        ::close(fds[1]);
        stdoutFd_ = fds[0];
    }
    if (pid_ < 0) {
        ::close(failure[0]);
        errno = spawnErrno;
        pid_ = -1;
        return false;
    }
    // The read returns 0 when exec succeeded and closed the pipe, or the child's errno when it
    // wrote one.
    int childErrno = 0;
    ssize_t n;
    while ((n = ::read(failure[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
    }
    ::close(failure[0]);
    if (n > 0) {
        // The failed child is reaped here, so no zombie is left and status_ holds its exit status.
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        errno = childErrno;
        return false;
    }
    return true;
}

// On time-out this returns false and leaves *status untouched.
bool BenchviewProcess::waitExit(std::chrono::milliseconds timeout, int* status)
{
    if (!pollUntil([&] { return exited(); }, timeout))
        return false;
    *status = status_;
    return true;
}

bool BenchviewProcess::running()
{
    return pid_ > 0 && !exited();
}

std::string BenchviewProcess::ending()
{
    // Empty while the child runs or when none was started.
    if (pid_ <= 0 || !exited())
        return "";
    if (WIFSIGNALED(status_))
        return "signal " + std::to_string(WTERMSIG(status_)) + " (" + ::strsignal(WTERMSIG(status_)) + ")";
    return "exit status " + std::to_string(WEXITSTATUS(status_));
}

bool BenchviewProcess::exited()
{
    if (reaped_)
        return true;
    if (pid_ <= 0)
        return false;
    // Seen ended but left unreaped, so that its figures can still be read.
    siginfo_t info{};
    // Cleared so that a WNOHANG call on a still-running child, which returns without filling info,
    // can be told apart from an exit.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
        return false;
    // Measured when exited() first sees the end, so a late check counts the waiting time too.
    life_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // Read while the child is still an unreaped zombie, so its /proc entry exists; the first two
    // fields are nanoseconds spent on the CPU and waiting to run.
    std::ifstream schedstat("/proc/" + std::to_string(pid_) + "/schedstat");
    unsigned long long onCpuNs = 0, waitingNs = 0;
    if (schedstat >> onCpuNs >> waitingNs) {
        life_.known = true;
        life_.onCpu = onCpuNs / 1e9;
        life_.waitingForCpu = waitingNs / 1e9;
    }
    // The child is reaped once; after that, reaped_ answers every later call without a system
    // call.
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return reaped_;
}

void BenchviewProcess::kill()
{
    // exited() reaps a child that has already ended, so SIGKILL goes only to one still running.
    if (pid_ > 0 && !exited()) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
    }
    // Clearing reaped_ together with pid_ lets a later start() be watched afresh.
    pid_ = -1;
    reaped_ = false;
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
}

std::string BenchviewProcess::takeStdout()
{
    std::string out;
    if (stdoutFd_ < 0)
        return out;
    char buf[256];
    ssize_t n;
    // Reads to end of file, so it blocks until every holder of the writing end has closed it; call
    // it after the child has ended, as programOutput does.
    while ((n = ::read(stdoutFd_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    }
    ::close(stdoutFd_);
    stdoutFd_ = -1;
    return out;
}

std::string BenchviewProcess::log() const
{
    return readWholeFile(logPath_);
}

std::vector<std::string> BenchviewProcess::threads(const std::string& name) const
{
    std::vector<std::string> ids;
    // Thread names are compared whole against each task's comm file.
    if (pid_ <= 0)
        return ids;
    const std::string dir = "/proc/" + std::to_string(pid_) + "/task";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return ids;
    while (dirent* e = ::readdir(d)) {
        // Skips the . and .. entries.
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(dir + "/" + e->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ids.push_back(e->d_name);
    }
    ::closedir(d);
    return ids;
}

bool BenchviewProcess::waitForThread(const std::string& name, std::chrono::milliseconds timeout)
{
    // False if the process ended first, even when the thread had been seen.
    return pollUntil([&] { return !running() || !threads(name).empty(); }, timeout) && running();
}

long BenchviewProcess::threadCpuTicks(const std::string& tid) const
{
    std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + tid + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces and parentheses itself.
    size_t nameEnd = all.rfind(')');
    // rfind finds the last ')' because the name may itself contain one; an unreadable file gives
    // an empty string and 0.
    if (nameEnd == std::string::npos || nameEnd + 2 > all.size())
        return 0;  // the thread has gone
    std::istringstream fields(all.substr(nameEnd + 2));
    std::string f;
    long utime = 0, stime = 0;
    // Counting from field 3, the state, fields 14 and 15 are user and system time in clock ticks.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::atol(f.c_str());
        if (i == 15)
            stime = std::atol(f.c_str());
    }
    return utime + stime;
}

bool BenchviewProcess::waitForPath(const std::string& path, std::chrono::milliseconds timeout)
{
    struct stat st;
    auto exists = [&] { return ::stat(path.c_str(), &st) == 0; };
    // Stops early if the process ends, yet still answers true when the path appeared.
    return pollUntil([&] { return exists() || !running(); }, timeout) && exists();
}

std::string programOutput(const std::string& executable, const std::string& argument, int* status)
{
    BenchviewProcess p;
    BenchviewProcess::Options o;
    o.args = {argument};
    o.captureStdout = true;
    o.root = ::testing::TempDir() + "version-answer";
    *status = -1;
    // status stays -1 when start fails, and also on time-out, since waitExit does not write it
    // then.
    if (!p.start(executable, o) || !p.waitExit(kHangBound, status))
        return std::string();
    return p.takeStdout();
}

namespace {
// A handler that does nothing, so a write to a closed pipe or socket fails with EPIPE instead of
// ending the test process.
void brokenPipe(int)
{
}
} // namespace

// Points the XDG folder variables at subfolders beside the test binary. Because setenv changes
// environ, each child later started by BenchviewProcess inherits them unless an override names
// them.
void keepQtUserFoldersBesideTheBinary()
{
    const std::string base = programFolder() + "/qt-user-folders";
    static const std::pair<const char*, const char*> folders[] = {
        {"XDG_CACHE_HOME", "/cache"},
        {"XDG_CONFIG_HOME", "/config"},
        {"XDG_DATA_HOME", "/data"},
        {"XDG_RUNTIME_DIR", "/runtime"},
    };
    for (const auto& folder : folders) {
        const std::string path = base + folder.second;
        QDir().mkpath(QString::fromStdString(path));
        setenv(folder.first, path.c_str(), 1);
    }
    // Qt refuses a runtime folder that others may enter.
    ::chmod((base + "/runtime").c_str(), 0700);
}

void surviveBrokenPipes()
{
    struct sigaction action {};
    action.sa_handler = brokenPipe;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls restart after the handler returns.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}
