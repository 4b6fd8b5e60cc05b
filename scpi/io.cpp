#include "scpi/io.h"

#include "board/board.h"
#include "board/deviceio.h"
#include "board/lock.h"
#include "board/settings.h"
#include "core/process.h"
#include "scpi/memdat.h"
#include "scpi/sessions.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------------------------
// TRingBuffer

TRingBuffer::TRingBuffer(int size)
{
    if (size < 2)
        size = 2;
    if (size > UINT16_MAX)
        size = UINT16_MAX;
    start_ = new char[size];
    end_ = start_ + size;
    read_ = start_;
    write_ = start_;
    size_ = static_cast<uint16_t>(size);
    pthread_mutex_init(&mutex_, nullptr);
}

TRingBuffer::~TRingBuffer()
{
    pthread_mutex_destroy(&mutex_);
    delete[] start_;
}

short TRingBuffer::Put(const char* src, short len)
{
    if (len <= 0)
        return 0;
    TMutexLock lock(mutex_);
    long held = write_ - read_;
    if (held < 0)
        held += size_;
    long n = std::min<long>(len, size_ - 1 - held);
    long first = std::min<long>(n, end_ - write_);
    std::memcpy(write_, src, static_cast<size_t>(first));
    write_ += first;
    if (write_ == end_)
        write_ = start_;
    long second = n - first;
    if (second > 0) {
        std::memcpy(write_, src + first, static_cast<size_t>(second));
        write_ += second;
    }
    return static_cast<short>(n);
}

short TRingBuffer::Get(char* dst, short len)
{
    return static_cast<short>(copyOut(dst, len, true));
}

int TRingBuffer::Peek(char* dst, int len)
{
    return copyOut(dst, len, false);
}

int TRingBuffer::copyOut(char* dst, int len, bool take)
{
    if (len <= 0)
        return 0;
    TMutexLock lock(mutex_);
    long held = write_ - read_;
    if (held < 0)
        held += size_;
    long n = std::min<long>(len, held);
    long first = std::min<long>(n, end_ - read_);
    std::memcpy(dst, read_, static_cast<size_t>(first));
    if (n > first)
        std::memcpy(dst + first, start_, static_cast<size_t>(n - first));
    if (take) {
        read_ += first;
        if (read_ == end_)
            read_ = start_;
        read_ += n - first;
    }
    return static_cast<int>(n);
}

int TRingBuffer::NBytes()
{
    TMutexLock lock(mutex_);
    long held = write_ - read_;
    if (held < 0)
        held += size_;
    return static_cast<int>(held);
}

int TRingBuffer::free()
{
    return size_ - 1 - NBytes();
}

// ---------------------------------------------------------------------------------------------
// Globals

std::atomic<int> i_g_usbFd{0};
std::atomic<int> i_g_lanSocketFd{0};
std::atomic<int16_t> s_g_nLanSessions{0};
std::atomic<int> e_g_requestOrg{kOriginUsb};
pthread_mutex_t o_g_charInFifoMutex = PTHREAD_MUTEX_INITIALIZER;

timespec scpiDeadlineIn(int milliseconds)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += milliseconds / 1000;
    t.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

using namespace scpisession;

namespace {

constexpr int kLanChunk = 200;
// How long a newcomer finding every slot taken waits for one whose client has just closed.
constexpr int kSlotGraceMs = 300;

// The transports' threads (managers and session readers) look at the stop request at least this
// often: blocking reads and accepts are polled in slices of it.
constexpr int kStopSliceMs = 100;
std::atomic<bool> g_transportsStopping{false};
pthread_mutex_t g_transportsMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_transportsCond = PTHREAD_COND_INITIALIZER;
int g_transportThreads = 0;  // under g_transportsMutex
std::atomic<bool> g_tcpStarted{false};
std::atomic<bool> g_usbStarted{false};

// A transport thread is counted from before its start to its very end.
void transportThreadBegins()
{
    TMutexLock lock(g_transportsMutex);
    ++g_transportThreads;
}

void transportThreadEnds()
{
    TMutexLock lock(g_transportsMutex);
    --g_transportThreads;
    pthread_cond_broadcast(&g_transportsCond);
}

// Pauses, cut short by a stop; false when stopping.
bool restMs(int milliseconds)
{
    const int64_t end = static_cast<int64_t>(milliseconds);
    for (int64_t done = 0; done < end && !g_transportsStopping.load(); done += kStopSliceMs)
        pauseMs(static_cast<int>(std::min<int64_t>(kStopSliceMs, end - done)));
    return !g_transportsStopping.load();
}

// Waits for input on a descriptor in slices: 1 readable (or hung up), 0 stopping (or quit set),
// -1 error.
int waitReadable(int fd, bool device, const std::atomic<bool>* quit = nullptr)
{
    while (!g_transportsStopping.load() && !(quit && quit->load())) {
        pollfd p{fd, POLLIN, 0};
        const int r = device ? deviceIO().poll(&p, 1, kStopSliceMs) : ::poll(&p, 1, kStopSliceMs);
        if (r > 0)
            return 1;
        if (r < 0 && errno != EINTR)
            return -1;
    }
    return 0;
}

// ---- transports

void makeRaw(int fd)
{
    termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return;
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
}

constexpr size_t kWriterPiece = 64 * 1024;
constexpr size_t kUsbWriteAfterPoll = 256;
// The writer looks at its queue at least this often while the client does not take bytes.
constexpr int kWriterSliceMs = 100;

// A session over a descriptor: its reading thread fills the input queue, its writing thread
// empties the reply queue at the client's pace, so the interpreter never waits on a socket.
struct TTransportSession : TScpiSession {
    TTransportSession(int o, int descriptor) : TScpiSession(o)
    {
        fd = descriptor;
        out.setRoomCallback([](void*) { signalInterpreter(); }, nullptr);
        out.setFileFailedCallback([](void*) { errorLater(kErrExecution); }, nullptr);
    }

    // What fits is queued at once; for the rest the interpreter waits until the client takes
    // bytes, serving the others meanwhile, and drops the client only when its replies have not
    // moved for the send time-out.
    int deliver(const char* buf, size_t len) override
    {
        for (;;) {
            size_t taken = 0;
            const TScpiReplyQueue::Result r = out.appendNow(buf, len, &taken);
            if (r == TScpiReplyQueue::kAppended)
                return 0;
            if (r == TScpiReplyQueue::kDropped)
                return -1;
            buf += taken;
            len -= taken;
            const int room = waitForReplyRoom(this);
            if (room == kReplyRoomStalled)
                dropReplies("its replies did not move for the send time-out");
            if (room < 0)
                return -1;
        }
    }
    int replyRoom() override { return out.roomState(); }
    int64_t repliesStillMs() override { return out.stillMs(); }
    // Only for a client slower than the file: one that takes each piece as it comes is sent
    // to from here, without a hop to the writer.
    int deliverFile(int descriptor, int64_t length, size_t piece, const char* trailer, size_t trailerLength) override
    {
        if (out.room() >= held.size() + piece)
            return 0;
        switch (out.appendFile(held.data(), held.size(), descriptor, length, trailer, trailerLength)) {
        case TScpiReplyQueue::kAppended:
            held.clear();
            return 1;
        case TScpiReplyQueue::kDropped:
            return -1;
        default:
            return 0;
        }
    }

    // The reply queue stalled or a write failed.
    virtual void outputStuck() = 0;
    // The same, with a line on the standard error saying why: a client dropped for its pace
    // otherwise learns only that its connection ended. Each needs a send time-out or an idle
    // slot's bound, so a client cannot make many.
    void dropReplies(const char* why)
    {
        std::fprintf(stderr, "%s: replies dropped (%s; %lld ms still)\n", threadName, why,
                     static_cast<long long>(out.stillMs()));
        outputStuck();
    }
    // Waits up to ms for room in the transport: 1 ready, 0 not yet, -1 failed.
    virtual int waitWritable(int ms) = 0;
    virtual ssize_t writeSome(const char* p, size_t n) = 0;
    // Bytes the transport holds that its client has not taken yet, or -1 when it cannot tell.
    virtual long unsentBytes() { return -1; }
    // The queue was dropped: the reading thread must end.
    virtual void wakeReader() {}

    TScpiReplyQueue out;
    std::atomic<bool> inputEnded{false};
    pthread_t writer{};
    bool writerStarted = false;
    char writerName[16] = {};
};

void* scpiSessionWriter(void* arg)
{
    auto* s = static_cast<TTransportSession*>(arg);
    std::vector<char> piece(kWriterPiece);
    long unsent = -1;
    int64_t stoppedAt = -1;
    for (;;) {
        uint64_t generation = 0;
        size_t n = s->out.peek(piece.data(), piece.size(), &generation);
        if (n == 0)
            break;
        size_t done = 0;
        while (done < n && !s->out.dropped()) {
            // Once the client's input ended, what is still queued gets only a short chance.
            const int limit =
                s->inputEnded ? std::min(scpiSendTimeoutMs(), kScpiReplyStallMs) : scpiSendTimeoutMs();
            const int64_t still = s->out.stillMs();
            // A stop of the transports ends even a transfer that moves, after the same chance.
            if (stoppedAt < 0 && g_transportsStopping.load())
                stoppedAt = monotonicMs();
            if (stoppedAt >= 0 && monotonicMs() - stoppedAt >= kScpiReplyStallMs) {
                s->dropReplies("the transports stop");
                break;
            }
            // The transport is looked at before the replies are judged: a writer that ran late
            // (a loaded host) finds a client taking bytes, not replies that waited for it.
            int r = s->waitWritable(static_cast<int>(std::clamp<int64_t>(limit - still, 0, kWriterSliceMs)));
            if (r == 0) {
                // A transport wakes its writer only once much of its buffer is free: a slow
                // client takes bytes long before that, and is moving all the same.
                const long now = s->unsentBytes();
                if (now >= 0 && unsent >= 0 && now < unsent)
                    s->out.noteMoving();
                unsent = now;
                if (s->out.stillMs() >= limit) {
                    s->dropReplies(s->inputEnded ? "its input ended and they did not move"
                                                 : "the client took nothing for the send time-out");
                    break;
                }
                continue;
            }
            unsent = -1;
            ssize_t k = r > 0 ? s->writeSome(piece.data() + done, n - done) : -1;
            if (k > 0) {
                done += static_cast<size_t>(k);
                s->out.consume(static_cast<size_t>(k), generation);
            } else if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && r > 0) {
                continue;
            } else {
                // The client reset or closed: it knows, and a line for each would let one flood
                // the log.
                s->outputStuck();
                break;
            }
        }
    }
    if (s->out.dropped())
        s->wakeReader();
    return nullptr;
}

bool startWriter(TTransportSession* s)
{
    s->writerStarted = startThread(&s->writer, scpiSessionWriter, s, 75, false, s->writerName) == 0;
    return s->writerStarted;
}

// With the mutex held: the session's connection slot is free again (once).
void giveBackSlotLocked(TScpiSession* s)
{
    if (s->slotHeld) {
        s->slotHeld = false;
        --s_g_nLanSessions;
    }
}

// The end of a session's reading side. Its slot is free at once; the writer ends (it may still
// send what was queued, briefly), then the descriptor is closed. The interpreter never touches
// the descriptor, so it may still be bound to the session meanwhile.
void finishSession(TTransportSession* s, void (*closeDescriptor)(TTransportSession*))
{
    {
        TMutexLock lock(o_g_charInFifoMutex);
        s->ended = true;
        giveBackSlotLocked(s);
        signalInterpreter();
    }

    s->inputEnded = true;
    s->out.close();
    if (s->writerStarted)
        pthread_join(s->writer, nullptr);
    closeDescriptor(s);

    TMutexLock lock(o_g_charInFifoMutex);
    s->threadDone = true;
    reapLocked(s);
}

struct TUsbSession : TTransportSession {
    TUsbSession(int descriptor, int number) : TTransportSession(kOriginUsb, descriptor)
    {
        std::snprintf(threadName, sizeof threadName, "tScpiUsb%d", number);
        std::snprintf(writerName, sizeof writerName, "tScpiUsbW%d", number);
    }
    // A host that stopped reading stays, and only its pending replies are lost. A host that
    // closed its port is gone: its replies are dropped and the session ends, so that the next
    // opener gets a new port with none of them.
    void outputStuck() override
    {
        if (hungUp) {
            broken = true;
            out.drop();
        } else {
            out.clear();
        }
    }
    int waitWritable(int ms) override
    {
        pollfd p{fd, POLLOUT, 0};
        int r = deviceIO().poll(&p, 1, ms);
        if (r < 0)
            return errno == EINTR ? 0 : -1;
        // The port takes bytes after a hang-up too, until its buffer is full; they would wait
        // there for whoever opens it next.
        if (r > 0 && (p.revents & POLLHUP))
            hungUp = true;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL | POLLHUP)))
            return -1;
        return r > 0 ? 1 : 0;
    }
    // The descriptor does not block (the manager sets it so): a write that finds less room than
    // asked takes what fits, where a waiting one would sleep past the writer's stall checks and
    // through a hang-up.
    ssize_t writeSome(const char* p, size_t n) override
    {
        return deviceIO().write(fd, p, std::min<size_t>(n, kUsbWriteAfterPoll));
    }
    long unsentBytes() override
    {
        int n = 0;
        return deviceIO().ioctl(fd, TIOCOUTQ, &n) == 0 ? n : -1;
    }

    std::atomic<bool> hungUp{false};
};

struct TLanSession : TTransportSession {
    TLanSession(int socket, int number) : TTransportSession(kOriginTcp, socket)
    {
        std::snprintf(threadName, sizeof threadName, "tSCPI%d", number);
        std::snprintf(writerName, sizeof writerName, "tSCPIw%d", number);
        out.setDirectWrite(
            [](void* session, const char* p, size_t n) {
                g_interpreterSends.add();
                return static_cast<TLanSession*>(session)->writeSome(p, n);
            },
            this);
    }
    // The client is dropped with its pending replies; its reading thread ends the session.
    void outputStuck() override
    {
        broken = true;
        out.drop();
    }
    int waitWritable(int ms) override
    {
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, ms);
        if (r < 0)
            return errno == EINTR ? 0 : -1;
        return r > 0 ? 1 : 0;
    }
    ssize_t writeSome(const char* p, size_t n) override
    {
        // MSG_NOSIGNAL: a peer that reset the connection must not kill the process.
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0)
            lastAnswerMs = monotonicMs();
        return k;
    }
    long unsentBytes() override
    {
        int n = 0;
        return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
    }
    void wakeReader() override { ::shutdown(fd, SHUT_RDWR); }
};

void* scpiUsbSession(void* arg)
{
    auto* s = static_cast<TUsbSession*>(arg);
    char buf[kUsbChunk];
    for (;;) {
        // A writer that met the host's hang-up ends the session even if the port is opened again.
        if (waitReadable(s->fd, true, &s->broken) <= 0)
            break;
        ssize_t n = deviceIO().read(s->fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // End of file, or EIO once the host side closed: the cable was unplugged.
        if (n <= 0)
            break;
        hop(kScpiHopInputRead);
        s->putInput(buf, static_cast<size_t>(n), kUsbChunk);
    }
    finishSession(s, [](TTransportSession* session) {
        deviceIO().close(session->fd);
        i_g_usbFd = 0;
    });
    transportThreadEnds();
    return nullptr;
}

void closeLanSocket(TTransportSession* s)
{
    if (s->broken) {
        // A dropped client learns it by a reset; nothing of its queue lingers in the kernel.
        linger hard{1, 0};
        ::setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(s->fd);
}

void* scpiLanSession(void* arg)
{
    auto* s = static_cast<TLanSession*>(arg);
    pthread_setname_np(pthread_self(), s->threadName);
    char buf[kLanChunk];
    // The read itself waits: one system call per chunk. Its time-out (configureLanSocket) brings
    // it back to look at the stop request.
    while (!g_transportsStopping.load()) {
        ssize_t n = ::recv(s->fd, buf, sizeof buf, 0);
        g_readerReads.add();
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0 || s->broken)
            break;
        hop(kScpiHopInputRead);
        s->putInput(buf, static_cast<size_t>(n), kLanChunk);
    }
    finishSession(s, closeLanSocket);
    transportThreadEnds();
    return nullptr;
}

void* scpiRequestManagerUsb(void*)
{
    int number = 0;
    while (!g_transportsStopping.load()) {
        int fd = deviceIO().open(kUsbGadgetDevice, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            // Echo and line-end translation would corrupt commands, replies and blocks.
            makeRaw(fd);
            // Never blocking: the writer waits in its own polls, where it sees a hang-up.
            int nonBlocking = 1;
            deviceIO().ioctl(fd, FIONBIO, &nonBlocking);
            i_g_usbFd = fd;
            number = (number + 1) % 100;
            auto* s = new TUsbSession(fd, number);
            addSession(s);
            pthread_t session;
            transportThreadBegins();
            if (startWriter(s) && startThread(&session, scpiUsbSession, s, 75, false, s->threadName) == 0) {
                pthread_join(session, nullptr);  // one USB session at a time
            } else {
                transportThreadEnds();
                finishSession(s, [](TTransportSession* x) {
                    deviceIO().close(x->fd);
                    i_g_usbFd = 0;
                });
            }
        }
        restMs(scpiRetryDelayMs());
    }
    transportThreadEnds();
    return nullptr;
}

int openListener()
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(boardPort(kScpiPort)));
    addr.sin_addr.s_addr = htonl(setting::scpiLoopbackOnly.value() != 0 ? INADDR_LOOPBACK : INADDR_ANY);
    if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, kScpiListenBacklog) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

void configureLanSocket(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    // Dead peers free their slot within about two minutes.
    int idle = 60, interval = 10, count = 5;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    timeval slice{0, kStopSliceMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
}

// With every slot taken: slots of clients that already closed or reset are given back now,
// before their reading threads get round to it.
void reclaimClosedSlots()
{
    TMutexLock lock(o_g_charInFifoMutex);
    for (TScpiSession* s : table().sessions) {
        if (!s->slotHeld)
            continue;  // its descriptor may be closing
        pollfd p{s->fd, POLLRDHUP, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
            giveBackSlotLocked(s);
    }
}

// With every slot taken by a live client: the session idle longest, for at least the take-over
// bound, gives its place to the newcomer, so that connections that stopped cannot lock every other
// client out. Idle counts from its last activity either way: its client's last bytes, the end of
// its last message and the last reply bytes sent to it, so a client that waited quietly through a
// long command of its own keeps its place once it is answered. A client silent since its last
// message and one stopped half-way through a message (a header without its line end, an open
// string, a block header without its bytes) are alike: the half message is dropped with it.
// A session keeps its place while its client's bytes move, while a whole message of it waits
// for the interpreter or is being served, and while its replies wait to leave. Its reading
// thread then ends it as if the client had closed. True when a slot was freed.
bool takeOverIdleSlot()
{
    const int64_t now = monotonicMs();
    const int64_t bound = setting::scpiIdleTakeoverMs.value();
    TScpiSession* idlest = nullptr;
    TMutexLock lock(o_g_charInFifoMutex);
    for (TScpiSession* s : table().sessions) {
        // Only a held slot's descriptor is sure to be open (see reclaimClosedSlots).
        if (!s->slotHeld || s->origin != kOriginTcp)
            continue;
        if (now - s->lastActivityMs() < bound)
            continue;
        // A bound message counts only where the interpreter waits inside it for its client.
        if (s->bound ? !s->awaitingInput : messageReadyLocked(s))
            continue;
        if (static_cast<TLanSession*>(s)->out.size() > 0)
            continue;
        // The kernel's times of the client's last bytes, which its reading thread may not have
        // stored yet (a loaded host), and of the last reply bytes it sent on, which the client may
        // still have been taking from its buffer.
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(s->fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
            (static_cast<int64_t>(info.tcpi_last_data_recv) < bound ||
             static_cast<int64_t>(info.tcpi_last_data_sent) < bound))
            continue;
        if (!idlest || s->lastActivityMs() < idlest->lastActivityMs())
            idlest = s;
    }
    if (idlest) {
        std::fprintf(stderr, "%s: idle, gave its slot to a new client\n", idlest->threadName);
        // Never bound again; a message the interpreter waits in reads as ended and is dropped.
        idlest->abandoned = idlest->bound;
        idlest->broken = true;
        giveBackSlotLocked(idlest);
        ::shutdown(idlest->fd, SHUT_RDWR);
        signalInterpreter();
    }
    return idlest != nullptr;
}

// With every slot taken: a client that has just closed may not have been seen closing yet (its
// end is still on its way through the network stack, its reading thread not yet woken), and a
// client reconnecting at once would be turned away for it. Waits up to kSlotGraceMs for such a
// slot, cut short by a further connection waiting behind this one. True when a slot is free.
bool waitForClosingSlot(int listener)
{
    const int64_t end = monotonicMs() + kSlotGraceMs;
    for (;;) {
        reclaimClosedSlots();
        if (s_g_nLanSessions.load() < kScpiMaxLanSessions)
            return true;
        const int64_t left = end - monotonicMs();
        if (left <= 0 || g_transportsStopping.load())
            return false;
        std::vector<pollfd> watched{{listener, POLLIN, 0}};
        {
            TMutexLock lock(o_g_charInFifoMutex);
            for (TScpiSession* s : table().sessions) {
                if (s->slotHeld)
                    watched.push_back({s->fd, POLLRDHUP, 0});
            }
        }
        // A descriptor closed meanwhile gave its slot back first; one reused shows as ready, and
        // the pause below keeps that from spinning.
        const int r = ::poll(watched.data(), watched.size(), static_cast<int>(std::min<int64_t>(left, 20)));
        if (r > 0 && (watched[0].revents & POLLIN))
            return s_g_nLanSessions.load() < kScpiMaxLanSessions;
        if (r > 0)
            pauseMs(2);
    }
}

void* scpiRequestManagerTcp(void*)
{
    s_g_nLanSessions = 0;
    int number = 0;
    while (!g_transportsStopping.load()) {
        int listener = openListener();
        if (listener < 0) {
            // Port taken or no network yet: retry the whole set-up later, never spin.
            restMs(scpiRetryDelayMs());
            continue;
        }
        for (;;) {
            if (waitReadable(listener, false) <= 0)
                break;
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                break;
            }
            if (s_g_nLanSessions.load() >= kScpiMaxLanSessions)
                reclaimClosedSlots();
            if (s_g_nLanSessions.load() >= kScpiMaxLanSessions)
                takeOverIdleSlot();
            if (s_g_nLanSessions.load() >= kScpiMaxLanSessions)
                waitForClosingSlot(listener);
            if (s_g_nLanSessions.load() >= kScpiMaxLanSessions) {
                ::close(fd);  // a fifth client: accepted and closed, nothing sent
                continue;
            }
            configureLanSocket(fd);
            ++s_g_nLanSessions;
            number = (number + 1) % 100;
            auto* s = new TLanSession(fd, number);
            s->slotHeld = true;
            addSession(s);
            pthread_t session;
            transportThreadBegins();
            if (!startWriter(s) || startThread(&session, scpiLanSession, s, 75, true) != 0) {
                transportThreadEnds();
                finishSession(s, closeLanSocket);
            }
        }
        ::close(listener);
        restMs(scpiRetryDelayMs());
    }
    transportThreadEnds();
    return nullptr;
}

} // namespace

TRingBuffer& fifoMacros_id = table().macro->queue;

int GetCharacter(unsigned char* dst)
{
    return getCharacter(dst, -1);
}

int GetCharacterTimed(unsigned char* dst, int timeoutMs)
{
    return getCharacter(dst, timeoutMs < 0 ? 0 : timeoutMs);
}

int PutMessage(const char* buf, int32_t len)
{
    hop(kScpiHopReplyStart);
    memsbr(1, kStbMessageAvailable, 1);
    // Bound sessions are not deleted or closed: no lock needed to write to them. With none bound
    // nobody asked: the reply goes nowhere, as the macro input's does, and that is no failure.
    TScpiSession* s = table().bound;
    int result = s ? -1 : 0;
    if (s && len >= 0 && !s->ended && !s->broken) {
        const size_t n = static_cast<size_t>(len);
        if (s->holds == 0) {
            result = s->deliver(buf, n);
        } else {
            result = 0;
            if (s->held.size() + n > kScpiHeldReplyBytes)
                result = s->sendHeld();
            if (n >= kScpiHeldReplyBytes) {
                // Large enough to leave as it is.
                if (s->deliver(buf, n) < 0) {
                    s->heldFailed = true;
                    result = -1;
                }
            } else if (result == 0 && !s->broken) {
                if (s->held.capacity() < kScpiHeldReplyBytes)
                    s->held.reserve(kScpiHeldReplyBytes);
                s->held.insert(s->held.end(), buf, buf + n);
            }
        }
        if (s->broken)
            s->runPos = s->runLen;  // a dropped session's input ends here
    }
    memsbr(1, static_cast<unsigned char>(~kStbMessageAvailable), 0);
    hop(kScpiHopReplyWritten);
    return result;
}

int PutFileRest(int fd, int64_t length, size_t piece, const char* trailer, size_t trailerLength)
{
    // With none bound the bytes go nowhere, as PutMessage's do: the caller's sends cost nothing.
    TScpiSession* s = table().bound;
    if (!s)
        return 0;
    if (s->ended || s->broken)
        return -1;
    return s->deliverFile(fd, length, piece, trailer, trailerLength);
}

TScpiHeldReplies::TScpiHeldReplies() : session_(table().bound)
{
    if (auto* s = static_cast<TScpiSession*>(session_))
        ++s->holds;
}

TScpiHeldReplies::~TScpiHeldReplies()
{
    send();
}

int TScpiHeldReplies::send()
{
    auto* s = static_cast<TScpiSession*>(session_);
    if (!s || sent_)
        return 0;
    sent_ = true;
    // The hold belongs to the message of its session, which is still bound.
    if (s != table().bound || s->holds <= 0)
        return 0;
    if (--s->holds > 0)
        return s->heldFailed ? -1 : 0;
    const bool failed = s->sendHeld() < 0 || s->heldFailed;
    s->heldFailed = false;
    return failed ? -1 : 0;
}

// The managers scpiRequestManagerTcp and scpiRequestManagerUsb; the kernel takes
// thread names of at most 15 characters. One manager per transport and process.
void startScpiOverTcp()
{
    if (g_tcpStarted.exchange(true))
        return;
    pthread_t id;
    transportThreadBegins();
    if (startThread(&id, scpiRequestManagerTcp, nullptr, 75, true, "scpiMgrTcp") != 0)
        transportThreadEnds();
}

void startScpiOverUsb()
{
    if (g_usbStarted.exchange(true))
        return;
    pthread_t id;
    transportThreadBegins();
    if (startThread(&id, scpiRequestManagerUsb, nullptr, 75, true, "scpiMgrUsb") != 0)
        transportThreadEnds();
}

void stopScpiTransports()
{
    g_transportsStopping = true;
    {
        TMutexLock lock(g_transportsMutex);
        while (g_transportThreads > 0)
            pthread_cond_wait(&g_transportsCond, &g_transportsMutex);
    }
    // Input that no reader will take any more goes with its session.
    {
        TMutexLock lock(o_g_charInFifoMutex);
        for (TScpiSession* s : std::vector<TScpiSession*>(table().sessions)) {
            if (s->threadDone && !s->bound && s->ownedByTable) {
                s->flush();
                reapLocked(s);
            }
        }
    }
    s_g_nLanSessions = 0;
    g_tcpStarted = false;
    g_usbStarted = false;
    g_transportsStopping = false;
}

int scpiRetryDelayMs()
{
    return setting::scpiRetryMs.value();
}

void setScpiRetryDelayMs(int milliseconds)
{
    setting::scpiRetryMs.set(milliseconds > 0 ? milliseconds : 1);
}

int scpiSendTimeoutMs()
{
    return setting::scpiSendTimeoutMs.value();
}

void setScpiSendTimeoutMs(int milliseconds)
{
    setting::scpiSendTimeoutMs.set(milliseconds > 0 ? milliseconds : 1);
}

int scpiIdleTakeoverMs()
{
    return setting::scpiIdleTakeoverMs.value();
}

void setScpiIdleTakeoverMs(int milliseconds)
{
    setting::scpiIdleTakeoverMs.set(milliseconds > 0 ? milliseconds : 1);
}

void setScpiListenLoopbackOnly(bool loopbackOnly)
{
    setting::scpiLoopbackOnly.set(loopbackOnly ? 1 : 0);
}
