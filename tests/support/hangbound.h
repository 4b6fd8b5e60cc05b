// How long a test waits before it calls a wait a hang, and the watch that ends a hung case alone.
// A loaded host (a load of 100 on 8 processors, the sanitizer build) stretches a second of a
// program's work to minutes: a test waits for what a program, a thread or the simulated board
// must do with kHangBound, never with a shorter bound that such a host can overrun. A wait that
// a test makes to show that something does NOT come is a judgement of its own, not a hang bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

constexpr std::chrono::seconds kHangBound{300};
constexpr int kHangBoundMs = static_cast<int>(std::chrono::milliseconds(kHangBound).count());

// The longest a case may run before it counts as hung (BENCHVIEW_CASE_HANG_BOUND_S, in seconds,
// replaces it); the longest cases took about 300 s on a loaded host. Past it the case fails by name
// and only it ends: a case in a process of its own (a death test's child) ends that process, and
// one in the binary's own process ends it and the binary starts again with the cases after it,
// so that a hang neither waits for CTest's time-out of the whole group nor hides the others.
constexpr std::chrono::seconds kCaseHangBound{900};

// The mains call watchForHungCases first (it keeps the arguments for a new start) and end with
// withHungCases(RUN_ALL_TESTS()), which fails the run when an earlier start of it had a hung case.
void watchForHungCases(int argc, char** argv);
int withHungCases(int result);

// Ends the running case as hung, as the watch does at its bound: for a wait of the case's own
// that a thread it cannot interrupt holds (a join, a destructor). `what` names the wait.
[[noreturn]] void endCaseAsHung(const char* what);

// The end of a wait for what a program, a thread or the simulated board must do, at the hang
// bound from its start: `for (THangDeadline end; !done && end.ahead();)`. A count of short sleeps
// is a fixed bound in disguise: a loaded host overran 500 of 20 ms.
class THangDeadline {
public:
    bool ahead() const { return std::chrono::steady_clock::now() < end_; }

private:
    std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::now() + kHangBound;
};

// Ends the case as hung when the scope it guards (a join, a destructor that waits for a thread, a
// call that must give up on its own count of polls or tries) has not ended within the hang bound;
// the binary's other cases still run. How long such a call takes is the host's matter.
class TWatchdog {
public:
    explicit TWatchdog(const char* what)
        : thread_([this, what] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, kHangBound, [this] { return done_; }))
                  endCaseAsHung(what);
          })
    {
    }
    ~TWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};
