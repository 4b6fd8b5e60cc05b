#include "tests/support/hangbound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The names of the cases that hung in earlier starts of this run, and of those that failed there,
// separated by spaces: the last start reports them.
constexpr const char* kHungCasesVariable = "BENCHVIEW_HUNG_CASES";
constexpr const char* kFailedCasesVariable = "BENCHVIEW_FAILED_CASES";
// A death test's child ending at its bound: its parent reports the case failed with this status.
constexpr int kHungStatus = 124;
constexpr std::chrono::seconds kParentMargin{60};

std::vector<std::string>& startArguments()
{
    static std::vector<std::string> arguments;
    return arguments;
}

// The standard error the binary started with: a death test's calling process captures its own
// into a file while the child runs, and a hang found then must still be told, and the new start
// must write where the first one did.
int startError = STDERR_FILENO;

void tell(const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(startError, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// The bound of a case in a process of its own (a death test's child).
std::chrono::seconds childBound()
{
    if (const char* text = std::getenv("BENCHVIEW_CASE_HANG_BOUND_S")) {
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && seconds > 0)
            return std::chrono::seconds(seconds);
    }
    return kCaseHangBound;
}

// The bound of a case of the binary's own process: a death test's calling process waits for
// its child this much longer (at most the bound again), so that the child ends first and its
// case fails with the child's message while the binary goes on.
std::chrono::seconds caseBound()
{
    const std::chrono::seconds bound = childBound();
    return bound + std::min(bound, kParentMargin);
}

std::string fullName(const ::testing::TestInfo& info)
{
    return std::string(info.test_suite_name()) + "." + info.name();
}

std::string appended(const char* variable, const std::string& more)
{
    const char* earlier = std::getenv(variable);
    if (!earlier || !*earlier)
        return more;
    return more.empty() ? std::string(earlier) : std::string(earlier) + " " + more;
}

// The cases of this start that come after the one given, in the order they run (*failed: those
// before it that failed).
std::string casesAfter(const ::testing::TestInfo& current, std::string* failed)
{
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    std::string list;
    bool after = false;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            if (&info == &current)
                after = true;
            else if (after && info.should_run())
                list += (list.empty() ? "" : ":") + fullName(info);
            else if (!after && info.result()->Failed())
                *failed += (failed->empty() ? "" : " ") + fullName(info);
        }
    }
    return list;
}

std::string hangMessage(const std::string& name, std::chrono::seconds bound)
{
    return "\nhang: " + name + " still ran after " + std::to_string(bound.count()) + " s; the case ends here as failed\n";
}

// A death test's child runs the one case its filter names, and Google Test tells its listeners
// nothing there: the whole process is the case. Its end at the bound (its standard error goes to
// the calling process, which shows it with the case's failure) fails only that case.
bool deathTestChild = false;

bool inDeathTestChild()
{
    return deathTestChild;
}

void watchDeathTestChild(const std::vector<std::string>& arguments)
{
    std::string name = "the death test";
    bool child = false;
    for (const std::string& a : arguments) {
        child = child || a.rfind("--gtest_internal_run_death_test", 0) == 0;
        if (a.rfind("--gtest_filter=", 0) == 0)
            name = a.substr(std::strlen("--gtest_filter="));
    }
    if (!child)
        return;
    deathTestChild = true;
    std::thread([name] {
        const std::chrono::seconds bound = childBound();
        std::this_thread::sleep_for(bound);
        tell(hangMessage(name, bound));
        ::_exit(kHungStatus);
    }).detach();
}

// Kills the processes this one started (each thread's children).
void endChildren()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        long pid = 0;
        while (children >> pid)
            if (pid > 0)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ::closedir(tasks);
}

[[noreturn]] void endHungCase(const ::testing::TestInfo& info, std::chrono::seconds bound)
{
    const std::string name = fullName(info);
    std::fflush(stdout);
    std::fflush(stderr);
    tell(hangMessage(name, bound));
    std::string failed;
    const std::string rest = casesAfter(info, &failed);
    ::setenv(kHungCasesVariable, appended(kHungCasesVariable, name).c_str(), 1);
    ::setenv(kFailedCasesVariable, appended(kFailedCasesVariable, failed).c_str(), 1);
    if (rest.empty())
        ::_exit(withHungCases(1));
    // A new start of the binary runs the cases after the hung one, and only those: the filter
    // names them, so the shard of the first start no longer applies.
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
    std::vector<std::string> arguments;
    for (const std::string& a : startArguments())
        if (a.rfind("--gtest_filter=", 0) != 0)
            arguments.push_back(a);
    arguments.push_back("--gtest_filter=" + rest);
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // The hung case's children go with it (a death test's child would outlive the new start),
    // and its sockets, pipes and files stay with the process that goes.
    endChildren();
    ::dup2(startError, STDERR_FILENO);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv("/proc/self/exe", argv.data());
    tell(std::string("hang: the binary could not start again: ") + std::strerror(errno) + "\n");
    ::_exit(1);
}

// Times each case from its start; a thread of its own, which a hung case cannot hold.
class TCaseWatch : public ::testing::EmptyTestEventListener {
public:
    ~TCaseWatch() override { stop(); }

private:
    void OnTestProgramStart(const ::testing::UnitTest&) override { thread_ = std::thread([this] { watch(); }); }
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        const std::chrono::seconds bound = caseBound();
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = &info;
        bound_ = bound;
        due_ = std::chrono::steady_clock::now() + bound;
        wake_.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = nullptr;
        wake_.notify_all();
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { stop(); }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable())
            thread_.join();
    }

    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            if (!current_) {
                wake_.wait(lock);
                continue;
            }
            const ::testing::TestInfo* watched = current_;
            const auto due = due_;
            if (!wake_.wait_until(lock, due, [&] { return quit_ || current_ != watched || due_ != due; })) {
                endHungCase(*watched, bound_);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    const ::testing::TestInfo* current_ = nullptr;
    std::chrono::seconds bound_{0};
    std::chrono::steady_clock::time_point due_;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace

void watchForHungCases(int argc, char** argv)
{
    startArguments().assign(argv, argv + argc);
    const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0)
        startError = copy;
    watchDeathTestChild(startArguments());
    // Owned by Google Test from here on.
    ::testing::UnitTest::GetInstance()->listeners().Append(new TCaseWatch);
}

void endCaseAsHung(const char* what)
{
    tell(std::string("hang: ") + what + " did not end within the hang bound\n");
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info || inDeathTestChild())
        ::_exit(kHungStatus);
    endHungCase(*info, std::chrono::duration_cast<std::chrono::seconds>(kHangBound));
}

int withHungCases(int result)
{
    const char* hung = std::getenv(kHungCasesVariable);
    if (!hung || !*hung)
        return result;
    const char* failed = std::getenv(kFailedCasesVariable);
    if (failed && *failed)
        tell(std::string("failed before a hang: ") + failed + "\n");
    tell(std::string("hung cases, each ended at its bound: ") + hung + "\n");
    return 1;
}
