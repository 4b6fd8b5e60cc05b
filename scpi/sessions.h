// The sessions behind scpi/io.h: one per input, in the table the interpreter takes its program
// messages from. Shared by the files of scpi/ that implement io.h (the transports, the session
// table and reads, the reply queue, the in-process session); nothing else includes it.
#pragma once

#include "board/clock.h"
#include "scpi/io.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <vector>

namespace scpisession {

constexpr int kUsbChunk = 1000;
constexpr int kRoomWaitMs = 20;
constexpr int kRunSize = 256;

extern std::atomic<TScpiHopProbe> g_hopProbe;

inline void hop(int which)
{
    if (TScpiHopProbe probe = g_hopProbe.load(std::memory_order_relaxed))
        probe(which);
}

struct TScpiSession;
// With the mutex held: the session's message is ready; sessions are served in the order their
// messages became ready.
void noteReadyLocked(TScpiSession* s);

// The signal from the sessions to the interpreter: a counter the interpreter sleeps on (a futex
// word) where it waits for its clients (input, or room for replies). Any thread, with or
// without the mutex, after changing what the interpreter looks at.
// Costs a system call only while the interpreter sleeps.
void signalInterpreter();
// The input mutex, counting the times it was found taken (for the benchmarks).
void lockInput(bool interpreter);

// Counters of the system calls the SCPI threads make, by role; each on its own cache line.
struct alignas(64) TCallCounter {
    std::atomic<uint64_t> value{0};
    void add() { value.fetch_add(1, std::memory_order_relaxed); }
};
extern TCallCounter g_readerReads, g_readerWakes, g_readerContended;
extern TCallCounter g_interpreterWaits, g_interpreterSends, g_interpreterWakes, g_interpreterContended;

// Sessions wait here for room in their queue and for the interpreter to let them go. Both
// with o_g_charInFifoMutex.
extern pthread_cond_t g_roomCond;
extern pthread_cond_t g_releasedCond;

void initMonotonicCond(pthread_cond_t* cond);
int countLineEnds(const char* p, size_t n);

// One input: the macro input, the USB session, a TCP session or an in-process session.
struct TScpiSession {
    explicit TScpiSession(int o) : origin(o) {}
    virtual ~TScpiSession() = default;

    // Takes a whole reply; 0 or -1. Called by the interpreter while the session is bound.
    virtual int deliver(const char* buf, size_t len) = 0;
    // Room for replies: 1 there is, 0 not yet (the interpreter is woken when it comes), -1 the
    // replies can go nowhere any more.
    virtual int replyRoom() { return 1; }
    // Milliseconds the queued replies have not moved; 0 while none are queued.
    virtual int64_t repliesStillMs() { return 0; }
    // The rest of a file being sent, for the session's writer (PutFileRest): 1 taken, 0 the
    // caller sends it itself, -1 the replies can go nowhere.
    virtual int deliverFile(int, int64_t, size_t, const char*, size_t) { return 0; }

    TRingBuffer queue{kScpiQueueSize};
    const int origin;
    uint64_t serial = 0;
    int fd = -1;
    char threadName[16] = {};

    // Guarded by o_g_charInFifoMutex.
    bool bound = false;
    bool threadDone = false;      // nothing will put input any more and the descriptor is closed
    bool stalled = false;         // its writer waits for room
    bool timedOut = false;        // the bound message timed out
    bool silent = false;          // sends nothing more for now: a timed read ends at once
    bool ownedByTable = true;     // deleted by the table once drained
    uint64_t readySeq = 0;        // when its message was first found ready (0: not yet)
    std::atomic<bool> ended{false};   // input ended (peer closed, read error, dropped)
    std::atomic<bool> broken{false};  // a reply failed: the session is dropped
    bool slotHeld = false;            // counted in s_g_nLanSessions; under the mutex
    bool awaitingInput = false;       // bound, and the interpreter waits for its client's next byte
    // Given up while its message was bound: what was read of it is dropped (scpiMessageAbandoned).
    std::atomic<bool> abandoned{false};
    std::atomic<int> lineEnds{0};     // line ends held in queue and run
    std::atomic<int64_t> lastInputMs{monotonicMs()};  // when input last came (monotonicMs)
    // When a message of it last ended or reply bytes last left for its client (monotonicMs): a
    // client that waited through a long command of its own has been idle only since then.
    std::atomic<int64_t> lastAnswerMs{monotonicMs()};

    int64_t lastActivityMs() const { return std::max(lastInputMs.load(), lastAnswerMs.load()); }

    // The interpreter's read-ahead from the queue; interpreter thread only.
    unsigned char run[kRunSize];
    int runPos = 0;
    int runLen = 0;

    // Replies held together (TScpiHeldReplies); interpreter thread only. The buffer keeps its
    // room once grown: nothing is allocated per reply.
    std::vector<char> held;
    int holds = 0;
    bool heldFailed = false;  // a delivery of held bytes failed during the outermost hold

    // Delivers what is held: 0 or -1.
    int sendHeld()
    {
        if (held.empty())
            return 0;
        const int r = deliver(held.data(), held.size());
        held.clear();
        if (r < 0)
            heldFailed = true;
        if (broken)
            runPos = runLen;  // a dropped session's input ends here
        return r;
    }

    int available() { return (runLen - runPos) + queue.NBytes(); }

    // Stores input in chunks of at most maxChunk bytes, waiting for room; wakes the reader.
    void putInput(const char* p, size_t n, int maxChunk)
    {
        while (n > 0) {
            int chunk = static_cast<int>(std::min<size_t>(n, static_cast<size_t>(maxChunk)));
            lockInput(false);
            while (!broken && queue.free() < chunk) {
                // A full queue makes the session eligible even without a line end.
                stalled = true;
                noteReadyLocked(this);
                signalInterpreter();
                timespec t = scpiDeadlineIn(kRoomWaitMs);
                pthread_cond_timedwait(&g_roomCond, &o_g_charInFifoMutex, &t);
            }
            stalled = false;
            lastInputMs = monotonicMs();
            const bool stored = !broken;
            if (stored) {
                queue.Put(p, static_cast<short>(chunk));
                lineEnds += countLineEnds(p, static_cast<size_t>(chunk));
                if (lineEnds > 0)
                    noteReadyLocked(this);
            }
            pthread_mutex_unlock(&o_g_charInFifoMutex);
            // After the unlock, so that the woken interpreter does not wait for this thread's
            // mutex. A signal with nobody sleeping costs no system call.
            if (stored) {
                signalInterpreter();
                hop(kScpiHopInputStored);
            }
            p += chunk;
            n -= static_cast<size_t>(chunk);
        }
    }

    // Empties the input; with o_g_charInFifoMutex held, interpreter side.
    void flush()
    {
        char scratch[512];
        while (queue.Get(scratch, sizeof scratch) > 0) {
        }
        runPos = runLen = 0;
        lineEnds = 0;
        pthread_cond_broadcast(&g_roomCond);
    }
};

struct TMacroInput : TScpiSession {
    TMacroInput() : TScpiSession(kOriginMacro) { ownedByTable = false; }
    int deliver(const char*, size_t) override { return 0; }  // no reply, by design
};

struct TSessionTable {
    TMacroInput* macro = new TMacroInput();
    std::vector<TScpiSession*> sessions;  // in serial order
    TScpiSession* bound = nullptr;         // interpreter thread writes, under the mutex
    uint64_t readyCounter = 0;
    uint64_t nextSerial = 1;
};

// With the mutex held: the session's input holds a message the interpreter may take (a line end,
// a full queue or an ended input), so it waits for the interpreter rather than for its client.
bool messageReadyLocked(TScpiSession* s);

// Never destroyed: session threads use it up to the end of the process.
TSessionTable& table();
void addSession(TScpiSession* s);
// With the mutex held: drops a session that nobody will use again.
void reapLocked(TScpiSession* s);
// The next byte of the bound message, as GetCharacter and GetCharacterTimed (timeoutMs < 0: no
// limit).
int getCharacter(unsigned char* dst, int timeoutMs);
// The bound session's replies found no room: waits for its client to take some, serving the
// whole messages of other sessions meanwhile. 0 room, -1 the replies can go nowhere (or the
// interpreter is stopping), kReplyRoomStalled when they did not move for the send time-out.
// Interpreter thread.
constexpr int kReplyRoomStalled = -2;
int waitForReplyRoom(TScpiSession* s);
// Whether the bytes of a client's input hold a whole program message: a line end outside a
// definite-length block (quoted text passed over).
bool holdsWholeMessage(const unsigned char* p, size_t n);

} // namespace scpisession
