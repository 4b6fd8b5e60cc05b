// The session table and the interpreter's side of it: which input's message is read next, the
// reads themselves, the end of a message, and the serving of other sessions while one waits.
#include "scpi/sessions.h"

#include "board/lock.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace scpisession {

std::atomic<TScpiHopProbe> g_hopProbe{nullptr};

TCallCounter g_readerReads, g_readerWakes, g_readerContended;
TCallCounter g_interpreterWaits, g_interpreterSends, g_interpreterWakes, g_interpreterContended;

namespace {

// Bumped by every signal; the interpreter sleeps while it holds the value it saw before it last
// looked at its inputs, so a signal after that look is never missed.
std::atomic<uint32_t> g_inputSignal{0};
std::atomic<int> g_interpreterSleeping{0};

thread_local bool t_isInterpreter = false;

} // namespace

void signalInterpreter()
{
    g_inputSignal.fetch_add(1);
    if (g_interpreterSleeping.load() != 0) {
        (t_isInterpreter ? g_interpreterWakes : g_readerWakes).add();
        ::syscall(SYS_futex, &g_inputSignal, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}

void lockInput(bool interpreter)
{
    if (pthread_mutex_trylock(&o_g_charInFifoMutex) == 0)
        return;
    (interpreter ? g_interpreterContended : g_readerContended).add();
    pthread_mutex_lock(&o_g_charInFifoMutex);
}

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

// Quoted text is passed over, so a "#" in a file name starts no block.
bool holdsWholeMessage(const unsigned char* p, size_t n)
{
    bool quoted = false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (isLineEnd(c))
            return true;
        if (c == '"')
            quoted = !quoted;
        if (quoted || c != '#')
            continue;
        if (i + 1 >= n)
            return false;
        if (p[i + 1] < '1' || p[i + 1] > '9')
            continue;
        const size_t digits = static_cast<size_t>(p[i + 1] - '0');
        if (i + 2 + digits > n)
            return false;
        size_t count = 0;
        bool number = true;
        for (size_t k = 0; k < digits && number; ++k) {
            const unsigned char d = p[i + 2 + k];
            number = d >= '0' && d <= '9';
            count = count * 10 + static_cast<size_t>(d - '0');
        }
        if (!number)
            continue;  // not a block: the interpreter refuses the line
        if (count > n || i + 2 + digits + count > n)
            return false;
        i += 1 + digits + count;
    }
    return false;
}

// Never destroyed: session threads use it up to the end of the process.
TSessionTable& table()
{
    static TSessionTable* t = new TSessionTable();
    return *t;
}

void addSession(TScpiSession* s)
{
    TMutexLock lock(o_g_charInFifoMutex);
    s->serial = table().nextSerial++;
    table().sessions.push_back(s);
}

bool messageReadyLocked(TScpiSession* s)
{
    return s->available() > 0 && (s->lineEnds > 0 || s->stalled || s->ended || s->queue.free() == 0);
}

void noteReadyLocked(TScpiSession* s)
{
    if (s->readySeq == 0 && !s->bound)
        s->readySeq = ++table().readyCounter;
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
    return isMacro || messageReadyLocked(s);
}

// With the mutex held: the session's next message is all in its input already (or its input
// ended), so serving it cannot wait for its client.
bool wholeMessageLocked(TScpiSession* s)
{
    if (s->ended)
        return true;
    unsigned char bytes[kRunSize + kScpiQueueSize];
    size_t n = static_cast<size_t>(s->runLen - s->runPos);
    std::memcpy(bytes, s->run + s->runPos, n);
    n += static_cast<size_t>(s->queue.Peek(reinterpret_cast<char*>(bytes) + n, kScpiQueueSize));
    return holdsWholeMessage(bytes, n);
}

// The next message to serve: the macro input first, then the session whose message has been
// ready longest (a newcomer does not pass one that waits). whole: for serving inside another
// message's wait, only a message that cannot wait for its client (all of it in its input) or one
// whose client is pushing more than its input holds (a transfer under way), never one stopped
// inside its block.
TScpiSession* selectLocked(bool whole)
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
    TScpiSession* oldest = nullptr;
    for (TScpiSession* s : t.sessions) {
        if (!eligibleLocked(s, false))
            continue;
        noteReadyLocked(s);
        if (whole && !s->stalled && !wholeMessageLocked(s))
            continue;
        if (!oldest || s->readySeq < oldest->readySeq)
            oldest = s;
    }
    return oldest;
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
    s->readySeq = 0;
    routeToLocked(s);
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
    s->awaitingInput = false;
    s->bound = false;
    s->lastAnswerMs = monotonicMs();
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
    TScpiSession* other = t_serveOther ? selectLocked(true) : nullptr;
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

// The interpreter's one sleep, entered with the mutex held and left with it held again: until a
// signal after `seen` (the signal counter read before the inputs were looked at) or until the
// deadline on the monotonic clock (null: none). False when the deadline passed.
bool waitForClientsLocked(uint32_t seen, const timespec* deadline)
{
    t_isInterpreter = true;
    g_interpreterSleeping.store(1);
    pthread_mutex_unlock(&o_g_charInFifoMutex);
    g_interpreterWaits.add();
    const long r = ::syscall(SYS_futex, &g_inputSignal, FUTEX_WAIT_BITSET_PRIVATE, seen, deadline, nullptr,
                             FUTEX_BITSET_MATCH_ANY);
    const bool expired = r != 0 && errno == ETIMEDOUT;
    g_interpreterSleeping.store(0);
    lockInput(true);
    return !expired;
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
    lockInput(true);
    for (;;) {
        const uint32_t seen = g_inputSignal.load();
        // Set again below only while the message waits for its client.
        if (t.bound)
            t.bound->awaitingInput = false;
        if (g_inputInterrupted.load()) {
            pthread_mutex_unlock(&o_g_charInFifoMutex);
            *dst = '\n';
            return kGetCharEnded;
        }
        if (!t.bound) {
            if (TScpiSession* s = selectLocked(false)) {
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
        if (s)
            s->awaitingInput = true;
        if (s && serveOtherLocked(s)) {
            if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadlineAt)
                expired = s->available() == 0;
            continue;
        }
        // Tested and waited under the one mutex: input arriving in between is not missed.
        if (!waitForClientsLocked(seen, timeoutMs < 0 ? nullptr : &deadline))
            expired = true;  // one more look: a byte may have come with the time-out
    }
}

int waitForReplyRoom(TScpiSession* s)
{
    int result = 0;
    lockInput(true);
    for (;;) {
        const uint32_t seen = g_inputSignal.load();
        if (g_inputInterrupted.load()) {
            result = -1;
            break;
        }
        const int room = s->replyRoom();
        if (room != 0) {
            result = room > 0 ? 0 : -1;
            break;
        }
        // A slow reader keeps its replies as long as they move; only the send time-out drops it.
        const int64_t still = s->repliesStillMs();
        const int limit = scpiSendTimeoutMs();
        if (still >= limit) {
            result = kReplyRoomStalled;
            break;
        }
        if (serveOtherLocked(s))
            continue;
        const timespec deadline = scpiDeadlineIn(static_cast<int>(limit - still));
        waitForClientsLocked(seen, &deadline);
    }
    pthread_mutex_unlock(&o_g_charInFifoMutex);
    return result;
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
    lockInput(true);
    endMessageLocked();
    pthread_mutex_unlock(&o_g_charInFifoMutex);
}

bool scpiMessageAbandoned()
{
    // The bound session is the interpreter's own to read: no lock needed.
    TScpiSession* s = table().bound;
    return s && s->abandoned.load();
}

void setScpiServeOther(TScpiServeOther serve)
{
    t_serveOther = serve;
}

TScpiCallCounts scpiCallCounts()
{
    TScpiCallCounts c;
    c.readerReads = g_readerReads.value.load();
    c.readerWakes = g_readerWakes.value.load();
    c.readerContended = g_readerContended.value.load();
    c.interpreterWaits = g_interpreterWaits.value.load();
    c.interpreterSends = g_interpreterSends.value.load();
    c.interpreterWakes = g_interpreterWakes.value.load();
    c.interpreterContended = g_interpreterContended.value.load();
    return c;
}

void setScpiHopProbe(TScpiHopProbe probe)
{
    g_hopProbe.store(probe, std::memory_order_relaxed);
}

void setScpiInputInterrupted(bool interrupted)
{
    // Under the mutex: a reader tests the flag before it waits, so the wake-up is not missed.
    TMutexLock lock(o_g_charInFifoMutex);
    g_inputInterrupted = interrupted;
    signalInterpreter();
}

void scpiPutMacroInput(const char* data, size_t length)
{
    table().macro->putInput(data, length, kUsbChunk);
}
