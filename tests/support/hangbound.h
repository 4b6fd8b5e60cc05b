// How long a test waits before it calls a wait a hang, and the watch that ends a hung case alone.
// A loaded host (a load of 100 on 8 processors, the sanitizer build) stretches a second of a
// program's work to minutes: a test waits for what a program, a thread or the simulated board
// must do with kHangBound, never with a shorter bound that such a host can overrun. A wait that
// a test makes to show that something does NOT come is a judgement of its own, not a hang bound.
#pragma once

#include <chrono>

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
