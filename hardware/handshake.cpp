#include "hardware/handshake.h"

#include "board/lock.h"

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

// Statically initialised and never destroyed: detached threads use them up to the process end.
pthread_mutex_t o_g_synchroAcqMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t o_g_synchroAcqCond = PTHREAD_COND_INITIALIZER;
TSynchroDetail o_g_synchroAcqDetail = SYNCHRO_NONE;

pthread_mutex_t o_g_acqSuspendedMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t o_g_acqSuspendedCond = PTHREAD_COND_INITIALIZER;
uint8_t b_g_acqSuspended = 0;

namespace {
// The hold, guarded by o_g_acqSuspendedMutex.
struct THold {
    bool held = false;
    bool running = false;  // taken by AcqHoldRunning: nothing was stopped
    // A holder ended its hold by handing it over still stopped, leaving its resume to the next
    // holder; cleared by every resume.
    bool resumeLeft = false;
    pthread_t owner{};
    int depth = 0;
    int waiting = 0;        // threads waiting in AcqSuspend for the hold
    bool oneAsked = false;  // a resume since the acquisition parked asked for 1
    // Since the last resume that woke the real-time thread, a holder ended a level with a resume or
    // a release that may have changed what it reads (kept across hand-overs: the holder that wakes
    // it may only read).
    bool changed = false;
    // The real-time thread waits, after an idle cycle, for a resume stamp other than this one.
    bool parkedIdle = false;
    uint64_t idleParkStamp = 0;
};
THold hold;

// Incremented by every resume that wakes the real-time thread, with both mutexes held, so that
// it can be read under either.
std::atomic<uint64_t> resumeStamp{0};

// A resume asked for 1 that no scope cycle has taken yet: a later holder's resume stores 2 over
// the word before the real-time thread reads it (a measurement query right after a time-base
// order), and the new time base would never reach the driver.
std::atomic<bool> timeBaseAsked{false};

std::atomic<uint32_t> strayResumes{0};
std::atomic<uint32_t> setupsWithoutMutex{0};
std::atomic<uint32_t> strayReleases{0};

bool ownedByCaller()
{
    return hold.held && pthread_equal(hold.owner, pthread_self());
}

// Stores a waking detail (1 or 2); o_g_acqSuspendedMutex held. The caller wakes both hand-shakes
// (wakeBoth) once it has unlocked.
void storeResume(TSynchroDetail detail)
{
    const TSynchroDetail stored = (detail == SYNCHRO_TIMEBASE_CHANGE || hold.oneAsked)
        ? SYNCHRO_TIMEBASE_CHANGE
        : SYNCHRO_RESUME;
    hold.oneAsked = false;
    hold.changed = false;
    hold.resumeLeft = false;
    if (stored == SYNCHRO_TIMEBASE_CHANGE)
        timeBaseAsked.store(true);
    TMutexLock lock(o_g_synchroAcqMutex);
    o_g_synchroAcqDetail = stored;
    resumeStamp.fetch_add(1);
}

// Wakes both hand-shakes after a change made under their mutexes, called once both are
// unlocked: a woken thread then finds them free instead of sleeping again on the waker's lock.
void wakeBoth()
{
    pthread_cond_broadcast(&o_g_synchroAcqCond);
    pthread_cond_broadcast(&o_g_acqSuspendedCond);
}

bool resumeWanted(uint32_t detail)
{
    return !(detail & SYNCHRO_STOP) && (detail & (SYNCHRO_TIMEBASE_CHANGE | SYNCHRO_RESUME));
}

// True while the real-time thread waits after an idle cycle and no resume has come since its park:
// only a new resume ends that wait, and the cycle it would start would do nothing but park again.
// o_g_acqSuspendedMutex held.
bool idleWithoutResume()
{
    return hold.parkedIdle && b_g_acqSuspended != 0 && resumeStamp.load() == hold.idleParkStamp;
}

// Ends one level of the caller's hold. unchanged: the holder changed nothing the acquisition
// reads, so a thread parked idle since before the hold is left parked instead of woken.
void endHold(TSynchroDetail detail, bool unchanged)
{
    bool resumed = false;
    bool handedOver = false;
    {
        TMutexLock lock(o_g_acqSuspendedMutex);
        if (!hold.held) {
            storeResume(detail);
            resumed = true;
        } else if (!ownedByCaller()) {
            // Ending someone else's hold would let the real-time thread run under its feet.
            strayResumes.fetch_add(1);
        } else {
            if (detail == SYNCHRO_TIMEBASE_CHANGE)
                hold.oneAsked = true;
            if (!unchanged)
                hold.changed = true;
            if (--hold.depth == 0) {
                hold.held = false;
                handedOver = hold.waiting > 0;  // the next holder takes it still parked
                hold.resumeLeft = hold.resumeLeft || handedOver;
                if (!handedOver && !(unchanged && !hold.changed && !hold.oneAsked && idleWithoutResume())) {
                    storeResume(detail);
                    resumed = true;
                }
            }
        }
    }
    if (resumed)
        wakeBoth();
    else if (handedOver)
        pthread_cond_broadcast(&o_g_acqSuspendedCond);
}
} // namespace

void AcqSuspend()
{
    TMutexLock lock(o_g_acqSuspendedMutex);
    if (ownedByCaller()) {
        ++hold.depth;
        return;
    }
    ++hold.waiting;
    while (hold.held)
        pthread_cond_wait(&o_g_acqSuspendedCond, &o_g_acqSuspendedMutex);
    --hold.waiting;
    hold.held = true;
    hold.owner = pthread_self();
    hold.depth = 1;

    {
        TMutexLock synchroLock(o_g_synchroAcqMutex);
        o_g_synchroAcqDetail = SYNCHRO_STOP;  // stored, never ORed
    }
    // A thread waiting for a new resume stamp is not woken by the stop: it would only sleep again.
    if (!idleWithoutResume())
        pthread_cond_broadcast(&o_g_synchroAcqCond);  // with its mutex free, as in wakeBoth
    while (b_g_acqSuspended == 0)
        pthread_cond_wait(&o_g_acqSuspendedCond, &o_g_acqSuspendedMutex);
}

void AcqResume(TSynchroDetail detail)
{
    endHold(detail, false);
}

void AcqResumeUnchanged()
{
    endHold(SYNCHRO_RESUME, true);
}

bool AcqParkedIdle()
{
    TMutexLock lock(o_g_acqSuspendedMutex);
    const bool idle = idleWithoutResume();
    return idle;
}

void AcqReleaseHold()
{
    TMutexLock lock(o_g_acqSuspendedMutex);
    if (!ownedByCaller()) {
        strayReleases.fetch_add(1);
    } else {
        hold.changed = true;
        if (--hold.depth == 0) {
            hold.held = false;
            pthread_cond_broadcast(&o_g_acqSuspendedCond);
        }
    }
}

void AcqHoldRunning()
{
    TMutexLock lock(o_g_acqSuspendedMutex);
    ++hold.waiting;
    while (hold.held)
        pthread_cond_wait(&o_g_acqSuspendedCond, &o_g_acqSuspendedMutex);
    --hold.waiting;
    hold.held = true;
    hold.running = true;
    hold.owner = pthread_self();
    hold.depth = 1;
}

void AcqEndRunningHold()
{
    bool handedOver = false;
    bool resumed = false;
    {
        TMutexLock lock(o_g_acqSuspendedMutex);
        if (!ownedByCaller() || !hold.running) {
            strayReleases.fetch_add(1);
        } else {
            hold.held = false;
            hold.running = false;
            hold.depth = 0;
            handedOver = hold.waiting > 0;
            // A stopping holder that handed its hold to this one left the acquisition stopped for
            // the next holder: with none waiting, the resume it left out is due now.
            if (!handedOver && hold.resumeLeft) {
                storeResume(SYNCHRO_RESUME);
                resumed = true;
            }
        }
    }
    if (resumed)
        wakeBoth();
    else if (handedOver)
        pthread_cond_broadcast(&o_g_acqSuspendedCond);
}

void AcqStopNoWait()
{
    TMutexLock lock(o_g_synchroAcqMutex);
    o_g_synchroAcqDetail = SYNCHRO_STOP;
    pthread_cond_broadcast(&o_g_synchroAcqCond);
}

bool AcqHeldByCaller()
{
    TMutexLock lock(o_g_acqSuspendedMutex);
    const bool mine = ownedByCaller();
    return mine;
}

uint64_t AcqParkBetweenCycles()
{
    uint64_t stamp = 0;
    {
        TMutexLock lock(o_g_acqSuspendedMutex);
        // Read with the flag raised under the same lock: a resume that follows is always seen.
        stamp = resumeStamp.load();
        hold.oneAsked = false;
        b_g_acqSuspended = 1;
    }
    pthread_cond_broadcast(&o_g_acqSuspendedCond);  // unlocked first, as in wakeBoth
    return stamp;
}

TSynchroDetail AcqWaitForResume(bool idleCycle, uint64_t parkStamp, const std::function<void()>& whileResuming)
{
    {
        TMutexLock lock(o_g_acqSuspendedMutex);
        hold.parkedIdle = idleCycle;
        hold.idleParkStamp = parkStamp;
    }
    for (;;) {
        {
            TMutexLock lock(o_g_synchroAcqMutex);
            if (idleCycle)
                while (resumeStamp.load() == parkStamp)
                    pthread_cond_wait(&o_g_synchroAcqCond, &o_g_synchroAcqMutex);
            while (!resumeWanted(o_g_synchroAcqDetail))
                pthread_cond_wait(&o_g_synchroAcqCond, &o_g_synchroAcqMutex);
        }

        // A suspend may have come in since: it found the flag raised and went to work, so the
        // thread must stay parked. Checked with the flag's lock held so the two cannot cross.
        TSynchroDetail detail;
        {
            TMutexLock lock(o_g_acqSuspendedMutex);
            {
                TMutexLock synchroLock(o_g_synchroAcqMutex);
                detail = o_g_synchroAcqDetail;
            }
            if (resumeWanted(detail)) {
                if (whileResuming)
                    whileResuming();
                b_g_acqSuspended = 0;
                hold.parkedIdle = false;
            }
        }
        if (resumeWanted(detail)) {
            pthread_cond_broadcast(&o_g_acqSuspendedCond);
            return detail;
        }
        idleCycle = false;  // the stop is pending now: wait for its resume
    }
}

bool AcqNudgeForEnd()
{
    TMutexLock lock(o_g_acqSuspendedMutex);
    const bool parked = b_g_acqSuspended != 0;
    {
        TMutexLock synchroLock(o_g_synchroAcqMutex);
        o_g_synchroAcqDetail = parked ? SYNCHRO_TIMEBASE_CHANGE : SYNCHRO_STOP;
        if (parked)
            resumeStamp.fetch_add(1);
        pthread_cond_broadcast(&o_g_synchroAcqCond);
    }
    pthread_cond_broadcast(&o_g_acqSuspendedCond);
    return parked;
}

void AcqHandshakeReset()
{
    TMutexLock lock(o_g_acqSuspendedMutex);
    hold = THold{};
    b_g_acqSuspended = 0;
    timeBaseAsked.store(false);
    TMutexLock synchroLock(o_g_synchroAcqMutex);
    o_g_synchroAcqDetail = SYNCHRO_NONE;
}

bool AcqTakeTimeBaseChange()
{
    return timeBaseAsked.exchange(false);
}

uint64_t AcqResumeStamp()
{
    return resumeStamp.load();
}

bool AcqSynchroMutexHeldByCaller()
{
#if defined(__GLIBC__)
    // glibc records the owning thread's id in every mutex it locks (cleared while a condition
    // wait has released it).
    return o_g_synchroAcqMutex.__data.__owner == static_cast<int>(syscall(SYS_gettid));
#else
    return true;
#endif
}

bool AcqCheckSetupUnderMutex()
{
    const bool held = AcqSynchroMutexHeldByCaller();
    if (!held)
        setupsWithoutMutex.fetch_add(1);
    return held;
}

TAcqHandshakeMisuse AcqHandshakeMisuse()
{
    TAcqHandshakeMisuse m;
    m.strayResumes = strayResumes.load();
    m.setupsWithoutMutex = setupsWithoutMutex.load();
    m.strayReleases = strayReleases.load();
    return m;
}

int AcqWaitingHolders()
{
    TMutexLock lock(o_g_acqSuspendedMutex);
    const int n = hold.waiting;
    return n;
}

void AcqClearHandshakeMisuse()
{
    strayResumes.store(0);
    setupsWithoutMutex.store(0);
    strayReleases.store(0);
}
