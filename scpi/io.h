// SCPI transports and input queues. Every connection (the USB serial gadget, up to four TCP
// clients) is a session with its own input queue; the interpreter reads one program message at
// a time from one session, and every reply written meanwhile goes back to that session. A
// message that waits for its client (the rest of a block, or room for its replies) lets the
// interpreter serve the other sessions in between (setScpiServeOther): messages that are whole
// in their input, and transfers under way, but never a message stopped inside its block.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <time.h>
#include <vector>

// Byte FIFO with its own mutex. One byte always stays free: a FIFO of n bytes holds n - 1.
class TRingBuffer {
public:
    explicit TRingBuffer(int size);
    ~TRingBuffer();
    TRingBuffer(const TRingBuffer&) = delete;
    TRingBuffer& operator=(const TRingBuffer&) = delete;

    // Stores as many of len bytes as fit; returns the number stored.
    short Put(const char* src, short len);
    // Takes up to len bytes; returns the number taken, 0 when empty.
    short Get(char* dst, short len);
    // Copies up to len of the oldest bytes without taking them.
    int Peek(char* dst, int len);
    int NBytes();
    // Bytes that Put can still store.
    int free();

private:
    // Copies up to len of the oldest bytes, taking them when take is set.
    int copyOut(char* dst, int len, bool take);

    char* start_;
    char* end_;
    char* read_;
    char* write_;
    uint16_t size_;
    pthread_mutex_t mutex_;
};

constexpr int kScpiQueueSize = 8192;
constexpr int kScpiMaxLanSessions = 4;
constexpr int kScpiPort = 23;
// A connection in a burst waits in the kernel instead of being refused.
constexpr int kScpiListenBacklog = 16;
// Replies a session holds on their way out: more than the largest block reply fits.
constexpr size_t kScpiReplyQueueSize = 4u << 20;
// Files a session's writer may have been handed at once; a client asking for more without
// reading the first waits for room like any other reply.
constexpr size_t kScpiReplyFilesHeld = 2;
// Replies still queued for a client whose input ended get this long without moving (otherwise
// the send time-out, scpiSendTimeoutMs, drops a client whose replies do not move).
constexpr int kScpiReplyStallMs = 1000;

// The replies of one session on their way out, in order. The interpreter appends and returns
// while they fit; the session's own writer takes them at the client's pace. "Moving" means the
// writer took bytes (or bytes arrived in an empty queue).
class TScpiReplyQueue {
public:
    explicit TScpiReplyQueue(size_t capacity = kScpiReplyQueueSize);
    ~TScpiReplyQueue();
    TScpiReplyQueue(const TScpiReplyQueue&) = delete;
    TScpiReplyQueue& operator=(const TScpiReplyQueue&) = delete;

    enum Result { kAppended, kStalled, kDropped };
    // A transport write that never waits (bytes taken, or -1). When set, a reply that finds the
    // queue empty is first offered to it, so a reading client gets it without a thread hop; only
    // what it does not take is queued.
    using DirectWrite = ssize_t (*)(void* context, const char* data, size_t length);
    void setDirectWrite(DirectWrite write, void* context);
    // Appends all length bytes, waiting for room while the writer takes bytes. kStalled when the
    // queue stayed full without moving for stallMs (what was appended stays), kDropped when it
    // was dropped or closed.
    Result append(const char* data, size_t length, int stallMs);
    // Appends what fits now and never waits: *taken bytes of data. kAppended when all fitted,
    // kStalled when the queue is full (the room callback then runs once room comes back, or the
    // queue is cleared, dropped or closed), kDropped when it was dropped or closed.
    Result appendNow(const char* data, size_t length, size_t* taken);
    // Called (from the writer's thread, no lock held) when a full queue a caller of appendNow
    // found gets room again.
    using RoomCallback = void (*)(void* context);
    void setRoomCallback(RoomCallback callback, void* context);
    // 1 when a writer's piece fits (or the queue is empty), 0 when not yet (the room callback
    // then runs once it does), -1 when dropped or closed.
    int roomState();
    // Waits until bytes are queued, or the queue is dropped, or closed and empty; copies up to
    // max of the oldest into dst without taking them. 0 means: nothing will come any more.
    // *generation tells consume whether the queue was cleared in between.
    size_t peek(char* dst, size_t max, uint64_t* generation);
    // The writer handed count peeked bytes to its transport (ignored after a clear or drop).
    void consume(size_t count, uint64_t generation);
    // Hands over an open file whose next length bytes follow what is queued, with the before
    // bytes ahead of it and the after bytes behind it (queued past the capacity if need be:
    // they are few). The writer reads
    // it as it sends, so a file of any size costs no memory and no wait; should it end early
    // (shrunk, unreadable) the rest is sent as zeros, exactly the length announced, and the
    // failure callback runs once, before the first of them leaves. kAppended: the queue owns
    // the descriptor from here on. Otherwise nothing was taken and the descriptor stays the
    // caller's: kDropped when dropped or closed, kStalled when kScpiReplyFilesHeld files wait
    // already.
    Result appendFile(const char* before, size_t beforeLength, int fd, int64_t length, const char* after,
                      size_t afterLength);
    using FileFailed = void (*)(void* context);
    void setFileFailedCallback(FileFailed callback, void* context);
    // Bytes appendNow can take at once.
    size_t room();
    // The transport took bytes that were already out of the queue (a kernel's send buffer
    // draining): the replies move, as they do when the writer takes bytes.
    void noteMoving();
    // Milliseconds since the queue last moved; 0 while it is empty.
    int64_t stillMs();
    // Discards what is queued; the queue goes on taking replies.
    void clear();
    // Discards what is queued and refuses everything from now on.
    void drop();
    // No more replies: peek ends once the queue is empty.
    void close();
    bool dropped();
    // Bytes still to leave, those of handed-over files included.
    size_t size();
    size_t capacity() const { return capacity_; }

private:
    // A file handed over, ringPos ring bytes after the queue was first used.
    struct File {
        uint64_t ringPos;
        int fd;
        int64_t offset;  // of the next byte to send
        int64_t left;
        bool failed;
    };
    bool emptyLocked() const { return count_ == 0 && files_.empty(); }
    // With the mutex held: the file whose turn it is, or null while ring bytes go first.
    File* dueFileLocked();
    // With the mutex held: copies up to max of the due file's next bytes into dst, zeros past
    // its end.
    size_t readFileLocked(File& f, char* dst, size_t max);
    void closeFilesLocked();
    void discard(bool forGood);
    void releaseLocked();
    void storeLocked(const char* data, size_t n);
    // With the mutex held: whether the room callback is due now (clears the request).
    bool roomDueLocked();
    size_t roomWakeBytes() const { return std::min<size_t>(64 * 1024, capacity_ / 2 + 1); }

    const size_t capacity_;
    DirectWrite direct_ = nullptr;
    void* directContext_ = nullptr;
    char* buffer_ = nullptr;  // grown on demand up to capacity_
    size_t allocated_ = 0;
    size_t head_ = 0;
    size_t count_ = 0;
    uint64_t ringIn_ = 0;   // ring bytes ever stored
    uint64_t ringOut_ = 0;  // ring bytes ever taken or discarded
    std::vector<File> files_;
    FileFailed fileFailed_ = nullptr;
    void* fileFailedContext_ = nullptr;
    int64_t movedAt_ = 0;
    uint64_t generation_ = 0;
    bool dropped_ = false;
    bool closed_ = false;
    bool roomWanted_ = false;
    RoomCallback room_ = nullptr;
    void* roomContext_ = nullptr;
    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
};

// Origin of the session bound to the message being read (e_g_requestOrg).
enum : int {
    kOriginUsb = 0,
    kOriginTcp = 1,
    kOriginMacro = 2,
    kOriginMemory = 3,  // an in-process session (TScpiMemorySession)
};

// The open gadget descriptor, or 0.
extern std::atomic<int> i_g_usbFd;
// The socket of the TCP session bound to the message being read, or 0.
extern std::atomic<int> i_g_lanSocketFd;
// Running TCP sessions.
extern std::atomic<int16_t> s_g_nLanSessions;
// Origin of the bound session (kOrigin...); the last one after the message ended.
extern std::atomic<int> e_g_requestOrg;
// Guards the session table and the sessions' input state. The sessions' signal to the
// interpreter that input arrived is a futex word of scpi/sessions.cpp: a waiting interpreter
// needs one system call to sleep, a session one to wake it, and no lock is left contended.
extern pthread_mutex_t o_g_charInFifoMutex;
// The macro input: read before every session, never replied to. Nothing in the instrument
// writes to it; write through scpiPutMacroInput so that the reader is woken.
extern TRingBuffer& fifoMacros_id;

// Results of GetCharacter / GetCharacterTimed.
enum : int {
    kGetCharOk = 0,
    kGetCharEnded = 1,     // the bound session ended and its input is used up; *dst is '\n'
    kGetCharTimedOut = 2,  // nothing from the bound session in time; *dst is '\n'
};

// One byte of the bound program message. With no message bound, binds the next input that
// holds a whole line (or is full, or ended): the macro input first, then the session whose
// message has waited longest. Waits while there is nothing. Interpreter thread only.
// Now plus the given milliseconds on the monotonic clock, for the timed waits of the SCPI threads.
timespec scpiDeadlineIn(int milliseconds);

int GetCharacter(unsigned char* dst);
// The same with an inactivity limit: kGetCharTimedOut after timeoutMs without a byte. The
// session's message then counts as broken: once it ends, the rest of its line is discarded.
int GetCharacterTimed(unsigned char* dst, int timeoutMs);
// Ends the current program message and lets its session go; the next GetCharacter may serve
// another input. The interpreter calls it whenever it returns to its idle state.
void scpiEndOfMessage();
// Whether the message being read was given up with its session: its client stopped inside it
// for the idle take-over bound and a new client took its place. Its input then reads as ended;
// the interpreter ends the message without running its unit or queuing an error, since what the
// cut makes of the message is nobody's doing. Interpreter thread.
bool scpiMessageAbandoned();
// Queues the whole reply for the bound session (status bit 4 set meanwhile) and returns while
// it fits; for a full queue the interpreter serves the other sessions until the client takes
// bytes. 0 when queued (the macro input takes every reply without sending it), -1 when it cannot
// be delivered: no session, session ended or dropped, or its replies did not move for the send
// time-out (a TCP client is then dropped with its pending replies; the USB link loses its
// pending replies). The caller supplies the terminator "\n\r".
int PutMessage(const char* buf, int32_t len);

// The rest of a file being sent, length bytes from the descriptor's offset, when the bound
// session's client is slower than the file: its writer reads and sends it at the client's pace
// while the interpreter serves the others (no client's pace sets another's). 1: taken, behind
// the replies held so far and followed by the trailer; the descriptor is the session's now and
// a file that ends early is padded with zeros and queues -200 (errorLater). 0: the caller sends
// on itself (room for the next piece bytes now, a session without a writer, or files enough
// already waiting). -1: the replies can go nowhere.
int PutFileRest(int fd, int64_t length, size_t piece, const char* trailer, size_t trailerLength);

// Replies held together leave in writes of up to this many bytes.
constexpr size_t kScpiHeldReplyBytes = 64 * 1024;

// While one lives, the replies of the bound session are held and leave together, in writes of
// kScpiHeldReplyBytes, when the buffer fills and when the outermost one is sent or ends: a block
// sent in small pieces reaches the client in large writes, its bytes unchanged. PutMessage then
// returns -1 only when held bytes could not be delivered. Interpreter thread, within one handler.
class TScpiHeldReplies {
public:
    TScpiHeldReplies();
    ~TScpiHeldReplies();
    TScpiHeldReplies(const TScpiHeldReplies&) = delete;
    TScpiHeldReplies& operator=(const TScpiHeldReplies&) = delete;
    // Ends the hold (sending what is held when it is the outermost): 0, or -1 when any held
    // reply could not be delivered.
    int send();

private:
    void* session_;
    bool sent_ = false;
};

// Start the manager threads and return at once.
void startScpiOverTcp();
void startScpiOverUsb();
// Ends both managers and every session they opened and waits for their threads: listener and
// connections closed, the USB gadget released, input left unread dropped. The transports may
// be started again afterwards. For restarting the remote services in process (tests).
void stopScpiTransports();

// Runs the next whole program message of another session, from its first character to its end,
// and returns (interpreter thread). Set by the interpreter for its own thread: while the message
// it reads waits for its client (input that has not come, the rest of a block or of a long line,
// or room for its replies), it serves the others in between, so a slow client holds nobody else
// up. Null: the read just waits.
using TScpiServeOther = void (*)();
void setScpiServeOther(TScpiServeOther serve);

// While interrupted, every GetCharacter and GetCharacterTimed returns kGetCharEnded with '\n' at
// once, waiting readers included, and a message ended meanwhile drops what its session sent
// after it: the way to stop the interpreter (stopScpiInterpreter).
void setScpiInputInterrupted(bool interrupted);

// Writes into the macro input (waits for room; never from the interpreter thread when full).
void scpiPutMacroInput(const char* data, size_t length);

// Simulation settings, read on the simulated board from BENCHVIEW_SCPI_RETRY_MS (the managers'
// retry pause, default 5000 ms), BENCHVIEW_SCPI_SEND_TIMEOUT_MS (a reply queue that has not
// moved for that long drops its client, default 10000 ms) and BENCHVIEW_SCPI_LOOPBACK_ONLY (1: listen
// on 127.0.0.1 only instead of every address). Tests may also set them in process.
int scpiRetryDelayMs();
void setScpiRetryDelayMs(int milliseconds);
int scpiSendTimeoutMs();
void setScpiSendTimeoutMs(int milliseconds);
// BENCHVIEW_SCPI_IDLE_TAKEOVER_MS (default 30000 ms): with every TCP slot taken, a session whose
// client has sent nothing for that long (silent, or stopped half-way through a message; no
// whole message waiting, no command of it under way, no reply pending), and that has had no
// message ended nor reply bytes sent for that long either, gives its place to a new client.
int scpiIdleTakeoverMs();
void setScpiIdleTakeoverMs(int milliseconds);
void setScpiListenLoopbackOnly(bool loopbackOnly);

// Hand-offs of a query on its way through, for the benchmarks' per-hop timing: a probe set here
// is called with the hop's number at each of them (interpreter and session threads). None is set
// in the program; a probe must be quick and must not block.
enum : int {
    kScpiHopInputRead = 0,  // a session's read returned input
    kScpiHopInputStored,    // the input is in the session's queue and the interpreter signalled
    kScpiHopMessageBound,   // the interpreter took the session's message
    kScpiHopReplyStart,     // a reply reached PutMessage
    kScpiHopReplyWritten,   // the reply was written or queued
    kScpiHops
};
using TScpiHopProbe = void (*)(int hop);
void setScpiHopProbe(TScpiHopProbe probe);

// The system calls the SCPI threads made so far, as counted where they are made (for the
// benchmarks, beside their timing). A lock found taken ("contended") costs its taker a sleep and
// its holder a wake-up on top.
struct TScpiCallCounts {
    uint64_t readerReads = 0;          // the TCP session readers' receive calls
    uint64_t readerWakes = 0;          // their wake-ups of a sleeping interpreter
    uint64_t readerContended = 0;      // their takes of the input lock that found it taken
    uint64_t interpreterWaits = 0;     // the interpreter's sleeps for its clients
    uint64_t interpreterSends = 0;     // its sends of replies straight to a TCP client
    uint64_t interpreterWakes = 0;     // its own wake-up signals that found it asleep (none)
    uint64_t interpreterContended = 0; // its takes of the input lock that found it taken
};
TScpiCallCounts scpiCallCounts();

// The gadget device's board path.
constexpr const char* kUsbGadgetDevice = "/dev/ttyGS0";

// An in-process client: input is sent by the owner, replies are collected. Used by tests and
// benchmarks in place of a socket. Not to be destroyed from the interpreter thread.
class TScpiMemorySession {
public:
    TScpiMemorySession();
    ~TScpiMemorySession();
    TScpiMemorySession(const TScpiMemorySession&) = delete;
    TScpiMemorySession& operator=(const TScpiMemorySession&) = delete;

    // Input, split into transport-sized chunks; waits for room like a transport does.
    void send(const char* data, size_t length);
    void send(const std::string& text) { send(text.data(), text.size()); }
    // The client goes away: its input ends.
    void end();
    // The client sends nothing more until its next send, and stays: a read with a time limit
    // that finds its input empty ends at once, as if the limit had passed (no real waiting).
    void fallSilent();
    // Waits until the interpreter has read everything sent and ended the message it was in;
    // false when that takes longer than timeoutMs.
    bool waitUntilRead(int timeoutMs);

    // Replies received so far; take clears them.
    std::string replies();
    std::string takeReplies();
    size_t replyBytes();
    // Waits until at least bytes reply bytes arrived; false on time-out.
    bool waitForReplies(size_t bytes, int timeoutMs);
    // Replies are counted but not kept (benchmarks).
    void discardReplies(bool discard);

    struct Impl;

private:
    Impl* impl_;
};
