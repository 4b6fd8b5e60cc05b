#include "board/timers.h"

#include "board/process.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The expiry signal, aimed at the timer's own thread, which keeps it blocked and takes it with
// sigwaitinfo: no handler runs, and no other thread ever sees it.
int timerSignal()
{
    return SIGRTMIN;
}

struct TThreadTimer {
    void (*callback)(union sigval);
    union sigval value;
    pthread_t thread{};
    std::mutex lock;
    std::condition_variable began;
    pid_t tid = 0;                  // the thread's, once it waits for the signal
    std::atomic<bool> stop{false};
    std::atomic<bool> orphan{false};  // deleted from its own callback: the thread frees itself
};

std::mutex& registryLock()
{
    static auto* m = new std::mutex();
    return *m;
}
std::map<timer_t, TThreadTimer*>& registry()
{
    static auto* r = new std::map<timer_t, TThreadTimer*>();  // never destroyed: threads outlive main
    return *r;
}

void* timerThread(void* p)
{
    auto* t = static_cast<TThreadTimer*>(p);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, timerSignal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    {
        std::lock_guard<std::mutex> hold(t->lock);
        t->tid = static_cast<pid_t>(::syscall(SYS_gettid));
    }
    t->began.notify_all();
    while (!t->stop.load()) {
        siginfo_t info{};
        if (sigwaitinfo(&set, &info) < 0 || t->stop.load())
            continue;
        if (info.si_code == SI_TIMER)
            t->callback(t->value);
    }
    if (t->orphan.load()) {
        pthread_detach(pthread_self());
        delete t;
    }
    return nullptr;
}

// Ends the thread of a timer that no longer exists: from the thread's own callback it only
// asks, elsewhere it wakes the thread and waits for its end.
void endTimerThread(TThreadTimer* t)
{
    if (pthread_equal(t->thread, pthread_self())) {
        t->orphan.store(true);
        t->stop.store(true);
        return;
    }
    t->stop.store(true);
    pthread_kill(t->thread, timerSignal());
    pthread_join(t->thread, nullptr);
    delete t;
}

// The callers keep the zero handle for "no timer", yet the kernel numbers a process's timers
// from 0: the first one made, a timer that never signals, takes that number for good, so that no
// timer of ours has it and a call on the zero handle reaches none.
void keepTheZeroHandle()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sigevent none{};
        none.sigev_notify = SIGEV_NONE;
        timer_t first{};
        if (timer_create(CLOCK_MONOTONIC, &none, &first) == 0 && first != timer_t())
            timer_delete(first);  // the number was taken before: nothing to keep
    });
}

} // namespace

bool createThreadTimer(timer_t* timer, void (*callback)(union sigval), union sigval value, int sharePercent,
                       const char* name)
{
    keepTheZeroHandle();
    auto* t = new TThreadTimer;
    t->callback = callback;
    t->value = value;
    if (startThread(&t->thread, timerThread, t, sharePercent, false, name) != 0) {
        delete t;
        return false;
    }
    pid_t tid = 0;
    {
        std::unique_lock<std::mutex> hold(t->lock);
        t->began.wait(hold, [t] { return t->tid != 0; });
        tid = t->tid;
    }
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = timerSignal();
    event._sigev_un._tid = tid;
    timer_t made{};
    if (timer_create(CLOCK_MONOTONIC, &event, &made) != 0) {
        endTimerThread(t);
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(registryLock());
        registry()[made] = t;
    }
    *timer = made;
    return true;
}

void deleteThreadTimer(timer_t timer)
{
    TThreadTimer* t = nullptr;
    {
        std::lock_guard<std::mutex> hold(registryLock());
        auto it = registry().find(timer);
        if (it != registry().end()) {
            t = it->second;
            registry().erase(it);
        }
    }
    // No expiry comes after the deletion; one already signalled is still taken by the thread.
    timer_delete(timer);
    if (t)
        endTimerThread(t);
}
