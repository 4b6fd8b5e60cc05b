/*
 * Process-wide services: pauses that a test hook can replace, thread start with round-robin
 * attributes and a fallback, and an observer that can refuse a start. It also keeps power-off
 * undos run newest first, service threads whose undo stops and joins them, and end actions run
 * once before _exit. Each shared registry is a never-destroyed heap object behind its own mutex,
 * so detached threads can use it while the process ends. startServiceThread registers its undo
 * before the thread exists; the settled flag makes that undo wait until the starter has recorded
 * the thread or its failure.
 */
#include "board/process.h"

#include "board/deviceio.h"
#include "board/threads.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <strings.h>
#include <utility>
#include <vector>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {
// A heap copy of what the new thread runs. startThread allocates it; namedThread frees it, or
// startThread frees it when no thread was created.
struct TThreadStart {
    void* (*function)(void*);
    void* argument;
    const char* name;
};

// The thread names itself: naming a detached thread from outside races with its end.
void* namedThread(void* p)
{
    // The block is copied and freed before the function runs, so it does not live as long as the
    // thread.
    TThreadStart start = *static_cast<TThreadStart*>(p);
    delete static_cast<TThreadStart*>(p);
    if (start.name)
        pthread_setname_np(pthread_self(), start.name);
    return start.function(start.argument);
}

std::mutex& hookMutex()
{
    static std::mutex* m = new std::mutex();
    return *m;
}
std::function<void(int)>& hookStorage()
{
    static auto* h = new std::function<void(int)>();
    return *h;
}
} // namespace

void pauseMs(int milliseconds)
{
    // The hook is copied under the lock and called outside it. A hook that calls setPauseHook then
    // cannot deadlock, and a concurrent replacement cannot destroy the running hook.
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hook = hookStorage();
    }
    if (hook) {
        hook(milliseconds);
        return;
    }
    // For example, 1500 ms gives {1 s, 500,000,000 ns}. A signal's interruption resumes with the
    // time left in t.
    timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

void hardwarePauseMs(int milliseconds)
{
    // When skipHardwareWait returns true, the simulated clock has been moved ahead instead and
    // nothing sleeps.
    if (!deviceIO().skipHardwareWait(milliseconds))
        pauseMs(milliseconds);
}

void setPauseHook(std::function<void(int)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex());
    hookStorage() = std::move(hook);
}

int priorityForShare(int minPriority, int maxPriority, int sharePercent)
{
    // Integer arithmetic truncates: min 1, max 99 and share 50 give 1 + 98 * 50 / 100 = 50.
    return minPriority + (maxPriority - minPriority) * sharePercent / 100;
}

bool setThreadSlice(int microseconds)
{
#ifdef SYS_sched_setattr
    // Only the fair scheduler has slices: a real-time thread must not be moved off its policy.
    if (microseconds <= 0 || sched_getscheduler(0) != SCHED_OTHER)
        return false;
    // The request sets the niceness too: the thread's own is passed back (who 0: this thread).
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    // -1 is also a valid niceness, so only a set errno marks a failed call.
    if (nice == -1 && errno != 0)
        return false;
    TSchedAttr attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.nice = nice;
    // The kernel takes the slice in nanoseconds, so 300 us becomes 300,000.
    attr.runtime = static_cast<uint64_t>(microseconds) * 1000u;
    return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
#else
    (void)microseconds;
    return false;
#endif
}

namespace {
std::mutex& observerMutex()
{
    static std::mutex* m = new std::mutex();
    return *m;
}
TThreadStartObserver& observerStorage()
{
    static auto* o = new TThreadStartObserver();
    return *o;
}
} // namespace

void setThreadStartObserver(TThreadStartObserver observer)
{
    std::lock_guard<std::mutex> lock(observerMutex());
    observerStorage() = std::move(observer);
}

int startThread(pthread_t* id, void* (*function)(void*), void* argument, int sharePercent, bool detached,
                const char* name)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    // Policy and priority are stored; the inherited scheduling stays in force (inherit-scheduler
    // is not touched).
    pthread_attr_setschedpolicy(&attr, SCHED_RR);
    sched_param param{};
    param.sched_priority = priorityForShare(sched_get_priority_min(SCHED_RR), sched_get_priority_max(SCHED_RR),
                                            sharePercent);
    pthread_attr_setschedparam(&attr, &param);
    {
        std::lock_guard<std::mutex> lock(observerMutex());
        // The observer runs under observerMutex, so it must not call setThreadStartObserver. Any
        // non-zero result is returned unchanged and no thread is created.
        const int refused = observerStorage() ? observerStorage()(name, attr) : 0;
        if (refused != 0) {
            pthread_attr_destroy(&attr);
            return refused;
        }
    }
    auto* start = new TThreadStart{function, argument, name};
    int rc = pthread_create(id, &attr, namedThread, start);
    pthread_attr_destroy(&attr);
    // When the round-robin attributes are refused, the thread is created again with default
    // attributes, keeping only the detach state and the same start block.
    if (rc != 0) {
        pthread_attr_t plain;
        pthread_attr_init(&plain);
        pthread_attr_setdetachstate(&plain, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
        rc = pthread_create(id, &plain, namedThread, start);
        pthread_attr_destroy(&plain);
    }
    // start is freed here only when neither attempt created a thread; otherwise namedThread owns
    // it.
    if (rc != 0)
        delete start;
    return rc;
}

namespace {

// waiting keeps registration order; running holds the handle being executed, 0 for none. next
// starts at 1, so 0 is never a handle.
struct TEndActions {
    std::mutex lock;
    std::condition_variable done;
    std::vector<std::pair<EndActionHandle, std::function<void()>>> waiting;
    EndActionHandle running = 0;
    EndActionHandle next = 1;
};

// Never destroyed: any thread may end the process.
TEndActions& endActions()
{
    static TEndActions* actions = new TEndActions;
    return *actions;
}

} // namespace

namespace {
struct TPowerOffUndos {
    std::mutex lock;
    std::vector<std::pair<std::string, std::function<bool()>>> undos;
};
TPowerOffUndos& powerOffUndos()
{
    static auto* u = new TPowerOffUndos();  // never destroyed: detached threads may register late
    return *u;
}
} // namespace

void registerPowerOffUndo(const char* name, std::function<bool()> undo, bool once)
{
    TPowerOffUndos& u = powerOffUndos();
    std::lock_guard<std::mutex> guard(u.lock);
    // With once, a name still pending drops the new undo. A name whose undo has already run can
    // register again.
    for (const auto& entry : u.undos)
        if (once && entry.first == name)
            return;
    u.undos.emplace_back(name, std::move(undo));
}

namespace {
struct TServiceRun {
    void* (*function)(void*);
    void* argument;
    std::function<void()> stop;
    std::atomic<bool> done{false};
    // done is set when the function returns; settled is set when startServiceThread has stored the
    // thread id or its failure.
    std::atomic<bool> settled{false};  // the starter has stored the thread (or its refusal)
    bool joinable = false;
    pthread_t thread{};
};

void* serviceRun(void* p)
{
    auto* run = static_cast<TServiceRun*>(p);
    run->function(run->argument);
    run->done.store(true);
    return nullptr;
}
} // namespace

int startServiceThread(pthread_t* id, void* (*function)(void*), void* argument, int sharePercent,
                       const char* name, std::function<void()> stop, int endTimeoutMs)
{
    // Freed by the undo once the thread is joined; a thread that never ends keeps it.
    auto* run = new TServiceRun{function, argument, std::move(stop)};
    // The undo calls stop every 5 ms until both flags are set. At the deadline it returns false
    // and leaves run allocated.
    registerPowerOffUndo(name, [run, endTimeoutMs] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(endTimeoutMs);
        // done alone could be seen before run->thread is stored, and a join at that moment would
        // use an empty id.
        while (!run->done.load() || !run->settled.load()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            run->stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (run->joinable)
            pthread_join(run->thread, nullptr);
        delete run;
        return true;
    }, false);
    const int rc = startThread(id, serviceRun, run, sharePercent, false, name);
    if (rc != 0) {
        // A thread that never started will never set done, so it is set here so that the undo ends
        // without a join.
        run->done.store(true);
    } else {
        run->thread = *id;
        run->joinable = true;
    }
    run->settled.store(true);
    return rc;
}

bool runPowerOffUndos(std::string* failed)
{
    bool ok = true;
    for (;;) {
        std::pair<std::string, std::function<bool()>> entry;
        {
            TPowerOffUndos& u = powerOffUndos();
            std::lock_guard<std::mutex> guard(u.lock);
            if (u.undos.empty())
                break;
            // Taken from the back for newest-first order. The loop runs until the list is empty,
            // so undos registered while others run are run too.
            entry = std::move(u.undos.back());
            u.undos.pop_back();
        }
        // Outside the lock: an undo may end a thread that is registering right now.
        if (!entry.second()) {
            ok = false;
            if (failed)
                *failed += (failed->empty() ? "" : ", ") + entry.first;
        }
    }
    return ok;
}

EndActionHandle registerEndAction(std::function<void()> action)
{
    TEndActions& a = endActions();
    std::lock_guard<std::mutex> hold(a.lock);
    // Handles only increase, so a removed or finished handle is not handed out again.
    const EndActionHandle handle = a.next++;
    a.waiting.emplace_back(handle, std::move(action));
    return handle;
}

void removeEndAction(EndActionHandle handle)
{
    TEndActions& a = endActions();
    std::unique_lock<std::mutex> hold(a.lock);
    for (auto it = a.waiting.begin(); it != a.waiting.end(); ++it) {
        if (it->first == handle) {
            a.waiting.erase(it);
            return;
        }
    }
    // If the handle is not waiting, it has already run or is running now. The wait returns at once
    // unless it is the running one.
    a.done.wait(hold, [&] { return a.running != handle; });
}

void runEndActions()
{
    TEndActions& a = endActions();
    std::unique_lock<std::mutex> hold(a.lock);
    // Two threads ending at once: the second waits for the first, then finds nothing left.
    a.done.wait(hold, [&] { return a.running == 0; });
    while (!a.waiting.empty()) {
        auto entry = std::move(a.waiting.front());
        // The action is removed before it runs, so it can never run twice. The lock is dropped
        // during the call so the action can register or remove others.
        a.waiting.erase(a.waiting.begin());
        a.running = entry.first;
        hold.unlock();
        entry.second();
        hold.lock();
        a.running = 0;
        // This wakes removers waiting for this handle and any second runEndActions waiting for
        // running to be 0.
        a.done.notify_all();
    }
}

void endProcess(int status)
{
    runEndActions();
    // _exit skips stdio's buffers, so output written with printf would otherwise be lost.
    std::fflush(nullptr);
    _exit(status);
}

bool printVersionOption(int argc, char** argv, const char* version)
{
    // "prog -v" matches; "prog -V x" and "prog" do not.
    if (argc != 2 || ::strcasecmp(argv[1], "-V") != 0)
        return false;
    std::printf("%s\n", version);
    return true;
}
