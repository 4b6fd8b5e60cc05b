// The session table and the interpreter's side of it: which input's message is read next, the
// reads themselves, the end of a message, and the serving of other sessions while one waits.
#include "scpi/sessions.h"

#include <cerrno>
#include <chrono>
#include <ctime>

namespace scpisession {

std::atomic<TScpiHopProbe> g_hopProbe{nullptr};

pthread_cond_t g_roomCond;
pthread_cond_t g_releasedCond;

void initMonotonicCond(pthread_cond_t* cond)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

bool isLineEnd(unsigned char c)
{
    return c == '\n' || c == '\r';
}

int countLineEnds(const char* p, size_t n)
{
    int count = 0;
    for (size_t i = 0; i < n; ++i)
        count += isLineEnd(static_cast<unsigned char>(p[i]));
    return count;
}

// Never destroyed: session threads use it up to the end of the process.
TSessionTable& table()
{
    static TSessionTable* t = new TSessionTable();
    return *t;
}

void addSession(TScpiSession* s)
{
    pthread_mutex_lock(&o_g_charInFifoMutex);
    s->serial = table().nextSerial++;
    table().sessions.push_back(s);
    pthread_mutex_unlock(&o_g_charInFifoMutex);
}

// With the mutex held: drops a session that nobody will use again.
void reapLocked(TScpiSession* s)
{
    if (s->bound || !s->threadDone || !s->ownedByTable)
        return;
    if (s->broken)
        s->flush();
    if (s->available() > 0)
        return;
    auto& v = table().sessions;
    v.erase(std::remove(v.begin(), v.end(), s), v.end());
    delete s;
}

} // namespace scpisession

using namespace scpisession;

namespace {

// While set, every read of the input ends the message at once (the interpreter is stopping).
std::atomic<bool> g_inputInterrupted{false};

// Deadlines on the monotonic clock: setting the date must not cut or stretch a wait.
const bool g_condsReady = [] {
    pthread_cond_destroy(&o_g_charInFifoCond);
    initMonotonicCond(&o_g_charInFifoCond);
    initMonotonicCond(&g_roomCond);
    initMonotonicCond(&g_releasedCond);
    return true;
}();

// ---- input selection (interpreter thread, mutex held)

bool eligibleLocked(TScpiSession* s, bool isMacro)
{
    // A bound session is in the middle of its message, perhaps one waiting under another's.
    if (s->broken || s->bound)
        return false;
    if (s->available() <= 0)
        return false;
    // A session is taken only with a whole line, a full queue or an ended input, so a client
    // that falls silent inside a short line holds nobody up.
    return isMacro || s->lineEnds > 0 || s->stalled || s->ended || s->queue.free() == 0;
}

TScpiSession* selectLocked()
{
    TSessionTable& t = table();
    if (eligibleLocked(t.macro, true))
        return t.macro;
    // Reap first: erasing shifts the table.
    for (size_t i = 0; i < t.sessions.size();) {
        TScpiSession* s = t.sessions[i];
        size_t before = t.sessions.size();
        reapLocked(s);
        if (t.sessions.size() == before)
            ++i;
    }
    TScpiSession* wrapped = nullptr;
    for (TScpiSession* s : t.sessions) {
        if (s->serial > t.lastServed) {
            if (eligibleLocked(s, false))
                return s;
        } else if (!wrapped && eligibleLocked(s, false)) {
            wrapped = s;
        }
    }
    return wrapped;
}

// Replies and reads go to s from now on.
void routeToLocked(TScpiSession* s)
{
    table().bound = s;
    e_g_requestOrg = s->origin;
    i_g_lanSocketFd = s->origin == kOriginTcp ? s->fd : 0;
}

void bindLocked(TScpiSession* s)
{
    s->bound = true;
    routeToLocked(s);
    if (s->origin != kOriginMacro)
        table().lastServed = s->serial;
}

// Ends the bound session's message and lets it go.
void endMessageLocked()
{
    TSessionTable& t = table();
    TScpiSession* s = t.bound;
    if (!s)
        return;
    // A message cut by an interruption takes what its session sent after it along.
    if (g_inputInterrupted.load())
        s->flush();
    // The pause ended the block: what was read of it is gone, what comes next is a new line.
    s->timedOut = false;
    s->bound = false;
    t.bound = nullptr;
    i_g_lanSocketFd = 0;
    // Only those waiting for a session to end or to be read whole are woken: a message
    // with more input behind it wakes nobody.
    if (s->ended || s->available() == 0)
        pthread_cond_broadcast(&g_releasedCond);
    reapLocked(s);
}

// The interpreter's way to serve another session while its own message waits (its thread only).
thread_local TScpiServeOther t_serveOther = nullptr;

// With the mutex held, while the bound session's message waits for its input: the whole
// message of another session that is ready is served. The waiting session stays marked bound
// meanwhile, so it is neither taken again nor reaped; it gets its place back afterwards. False
// when nobody else is ready.
bool serveOtherLocked(TScpiSession* waiting)
{
    TScpiSession* other = t_serveOther ? selectLocked() : nullptr;
    if (!other)
        return false;
    bindLocked(other);
    hop(kScpiHopMessageBound);
    pthread_mutex_unlock(&o_g_charInFifoMutex);
    t_serveOther();
    pthread_mutex_lock(&o_g_charInFifoMutex);
    endMessageLocked();  // when the message was cut short (the interpreter stopping)
    routeToLocked(waiting);
    return true;
}

} // namespace

namespace scpisession {

int getCharacter(unsigned char* dst, int timeoutMs)
{
    TSessionTable& t = table();
    // Fast path: the read-ahead of the bound session.
    if (TScpiSession* s = g_inputInterrupted.load() ? nullptr : t.bound) {
        if (s->runPos < s->runLen) {
            unsigned char c = s->run[s->runPos++];
            if (isLineEnd(c))
                --s->lineEnds;
            *dst = c;
            return kGetCharOk;
        }
    }
    timespec deadline{};
    std::chrono::steady_clock::time_point deadlineAt{};
    if (timeoutMs >= 0) {
        deadline = scpiDeadlineIn(timeoutMs);
        deadlineAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    }

    bool expired = false;
    pthread_mutex_lock(&o_g_charInFifoMutex);
    for (;;) {
        if (g_inputInterrupted.load()) {
            pthread_mutex_unlock(&o_g_charInFifoMutex);
            *dst = '\n';
            return kGetCharEnded;
        }
        if (!t.bound) {
            if (TScpiSession* s = selectLocked()) {
                bindLocked(s);
                hop(kScpiHopMessageBound);
            }
        }
        TScpiSession* s = t.bound;
        if (s) {
            if (s->runPos >= s->runLen && !s->broken && !s->timedOut) {
                short n = s->queue.Get(reinterpret_cast<char*>(s->run), kRunSize);
                if (n > 0) {
                    s->runPos = 0;
                    s->runLen = n;
                    if (s->stalled)
                        pthread_cond_broadcast(&g_roomCond);
                }
            }
            if (s->runPos < s->runLen && !s->broken && !s->timedOut) {
                unsigned char c = s->run[s->runPos++];
                if (isLineEnd(c))
                    --s->lineEnds;
                pthread_mutex_unlock(&o_g_charInFifoMutex);
                *dst = c;
                return kGetCharOk;
            }
            // The message ends where the session's input ended.
            if (s->ended || s->broken) {
                pthread_mutex_unlock(&o_g_charInFifoMutex);
                *dst = '\n';
                return kGetCharEnded;
            }
            if (s->timedOut) {
                pthread_mutex_unlock(&o_g_charInFifoMutex);
                *dst = '\n';
                return kGetCharTimedOut;
            }
            // A client known to send nothing more: the time limit would pass, so it passes now.
            if (s->silent && timeoutMs >= 0)
                expired = true;
        }
        if (expired) {
            if (t.bound)
                t.bound->timedOut = true;
            pthread_mutex_unlock(&o_g_charInFifoMutex);
            *dst = '\n';
            return kGetCharTimedOut;
        }
        // The bound message waits for its client: the others are served meanwhile. Its time
        // limit runs on, and its input is looked at again after each message served.
        if (s && serveOtherLocked(s)) {
            if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadlineAt)
                expired = s->available() == 0;
            continue;
        }
        // Tested and waited under the one mutex: input arriving in between is not missed.
        if (timeoutMs < 0)
            pthread_cond_wait(&o_g_charInFifoCond, &o_g_charInFifoMutex);
        else if (pthread_cond_timedwait(&o_g_charInFifoCond, &o_g_charInFifoMutex, &deadline) == ETIMEDOUT)
            expired = true;  // one more look: a byte may have come with the time-out
    }
}

} // namespace scpisession

void scpiEndOfMessage()
{
    // Nothing stays held past its message.
    if (TScpiSession* s = table().bound) {
        s->holds = 0;
        s->heldFailed = false;
        s->sendHeld();
    }
    pthread_mutex_lock(&o_g_charInFifoMutex);
    endMessageLocked();
    pthread_mutex_unlock(&o_g_charInFifoMutex);
}

void setScpiServeOther(TScpiServeOther serve)
{
    t_serveOther = serve;
}

void setScpiHopProbe(TScpiHopProbe probe)
{
    g_hopProbe.store(probe, std::memory_order_relaxed);
}

void setScpiInputInterrupted(bool interrupted)
{
    // Under the mutex: a reader tests the flag before it waits, so the wake-up is not missed.
    pthread_mutex_lock(&o_g_charInFifoMutex);
    g_inputInterrupted = interrupted;
    pthread_cond_broadcast(&o_g_charInFifoCond);
    pthread_mutex_unlock(&o_g_charInFifoMutex);
}

void scpiPutMacroInput(const char* data, size_t length)
{
    table().macro->putInput(data, length, kUsbChunk);
}
