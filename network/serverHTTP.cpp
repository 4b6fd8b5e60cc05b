#include "network/serverHTTP.h"

#include "board/board.h"
#include "board/clock.h"
#include "board/settings.h"
#include "core/command.h"
#include "core/process.h"
#include "core/requests.h"
#include "network/webServerFs.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/sockios.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

std::atomic<int16_t> nHttpSessions{0};

const char* const errorString[kHttpStatusCount] = {
    "200 OK",
    "302 Found",
    "304 Not Modified",
    "401 Unauthorized",
    "403 Forbidden",
    "404 Not Found",
    "405 Method Not Allowed",
    "408 Request Timeout",
    "500 Internal Server Error",
    "503 Service Unavailable",
    "400 Bad Request",
};

const THttpContentType contentType[kHttpContentTypeCount] = {
    {".html", "text/html"},
    // The saved bus reports are named ".htm": a browser must show them, not download them.
    {".htm", "text/html"},
    {".css", "text/css"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".ico", "image/x-icon"},
    {".jar", "application/java-archive"},
    {".jnlp", "application/x-java-jnlp-file"},
    {nullptr, "application/octet-stream"},
};

namespace {

// A connection the server ends reads and drops what the client still sends for this long (and
// at most this much), so that the answer is not lost to a reset.
constexpr int kLingerMs = 2000;
constexpr size_t kLingerMaxBytes = 1 << 20;
constexpr int kAcceptErrorPauseMs = 100;
// How often a server that may be stopped looks at its flag, and at its sessions once stopped.
constexpr int kStopLookMs = 200;
constexpr int kSessionEndLookMs = 10;
constexpr int kListenBacklog = 16;
// When every session is taken, a new connection waits (at most the idle time) for a place: the
// session idle the longest gives its own once it has been idle this long (a client's request may
// still be on its way), else one whose client has taken none of its reply for kStalledReplyMs.
constexpr int kIdleGraceMs = 250;
constexpr int kStalledReplyMs = 500;
constexpr int kPlaceLookMs = 10;
// Connections waiting for a place; more wait in the listening socket's backlog.
constexpr size_t kMaxWaiting = 16;
constexpr size_t kFilePiece = 64 * 1024;

// The stored credential of the guarded page, user:password.
constexpr const char* kCredential = "tuning:%ve8Rw2k#";
constexpr const char* kGuardedPage = "/morvadin.html";
constexpr const char* kRealmLine = "WWW-Authenticate: Basic realm=\"Oscilloscope\"\r\n";

// Only these trees of the board are served from the file system.
constexpr const char* kAllowedRoots[] = {"/images", "/media/user"};

// A pause of the given length that ends early once stop is set.
void pauseWatching(int milliseconds, const std::atomic<bool>& stop)
{
    for (int waited = 0; waited < milliseconds && !stop.load(); waited += kStopLookMs)
        sleepMs(std::min(kStopLookMs, milliseconds - waited));
}

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// parseString, with the line's end also ending a token: the rest of the text is the token.
char* nextToken(char* text, char** token, const char* delimiters, char* found)
{
    *found = 0;
    char* next = parseString(text, token, delimiters, found);
    if (!*token) {
        *token = text;
        next = text + std::strlen(text);
    }
    return next;
}

// Splits the query text (after "?") into pairs; a pair without "=" has a null value.
void parseQuery(char* query, THttpParam* params)
{
    int stored = 0;
    char* pos = query;
    while (*pos && stored < kHttpMaxParams) {
        char* pair = nullptr;
        char found = 0;
        pos = nextToken(pos, &pair, "&", &found);
        if (!*pair)
            continue;
        char* name = nullptr;
        char* rest = parseString(pair, &name, "=", &found);
        if (name) {
            params[stored].name = name;
            params[stored].value = rest;
        } else {
            params[stored].name = pair;
            params[stored].value = nullptr;
        }
        ++stored;
    }
}

// A Content-Length value: digits only, blanks around allowed; -1 when it is not one.
int64_t contentLength(const char* value)
{
    while (isBlank(*value))
        ++value;
    if (*value < '0' || *value > '9')
        return -1;
    int64_t n = 0;
    while (*value >= '0' && *value <= '9') {
        n = n * 10 + (*value - '0');
        if (n > (int64_t(1) << 40))
            return -1;
        ++value;
    }
    while (isBlank(*value))
        ++value;
    return *value ? -1 : n;
}

// Equal texts, in a time that does not depend on where they differ.
bool sameSecret(const char* given, const char* expected)
{
    const size_t g = std::strlen(given);
    const size_t e = std::strlen(expected);
    unsigned char diff = g == e ? 0 : 1;
    for (size_t i = 0; i < e; ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ (i < g ? given[i] : 0));
    return diff == 0;
}

// The guarded page's credential: the text after the first blank of the authorization value. The
// word before it (normally "Basic") is not checked; no blank means no credential.
bool authorized(THttpHeader* headers)
{
    const char* value = getHttpHeaderField(headers, "authorization");
    if (!value)
        return false;
    const char* blank = std::strchr(value, ' ');
    if (!blank)
        return false;
    char expected[kHttpBase64Max + 1];
    strToBase64(kCredential, expected);
    return sameSecret(blank + 1, expected);
}

// Echoed header values keep no control characters: a bare LF would start a header of its own.
std::string withoutControls(const char* value)
{
    std::string s;
    for (const char* p = value; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F)
            s += *p;
    return s;
}

// Opens a file of the allowed trees for serving: a regular file whose canonical path stays under
// the canonical root it was asked under. fd and size on success.
bool openConfined(const char* path, int* fd, int64_t* size)
{
    const char* root = nullptr;
    for (const char* r : kAllowedRoots) {
        size_t n = std::strlen(r);
        if (std::strncmp(path, r, n) == 0 && path[n] == '/') {
            root = r;
            break;
        }
    }
    if (!root)
        return false;
    int f = openBoardFileIn(root, path, size);
    if (f < 0)
        return false;
    *fd = f;
    return true;
}

// Numbers the moments sessions fall idle, in the order they happen.
uint64_t nextIdleOrder()
{
    static std::atomic<uint64_t> last{0};
    return ++last;
}

// A session started by the server: what the server needs to tell a client that waits for its next
// request, or takes its reply, from one that holds its place for nothing.
struct TSessionSlot {
    int socket = -1;                      // -1: free; changed under the table's lock only
    std::atomic<int64_t> queued{0};       // reply bytes handed to the socket so far
    std::atomic<bool> waiting{false};     // a send waits for the client to take bytes
    std::atomic<bool> answering{false};   // the session reads or answers a request
    std::atomic<int64_t> idleSinceMs{0};  // the connection's start, or its last answer
    // The same moments in the order they happened: two a millisecond apart are not told apart
    // by idleSinceMs, and the place's index says nothing of which is older.
    std::atomic<uint64_t> idleOrder{0};
    std::atomic<bool> reclaimed{false};
    std::atomic<bool> stalled{false};     // reclaimed for a reply nobody takes
    // The server's own view, under the lock: bytes the client had taken at its last look, and
    // when that last changed (or nothing was owed).
    int64_t taken = 0;
    int64_t movedAtMs = 0;
};

class TSessionTable {
public:
    TSessionSlot* take(int socket, int64_t nowMs)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (TSessionSlot& slot : slots_) {
            if (slot.socket >= 0)
                continue;
            slot.socket = socket;
            slot.queued = 0;
            slot.waiting = false;
            slot.answering = false;
            slot.idleSinceMs = nowMs;
            slot.idleOrder = nextIdleOrder();
            slot.reclaimed = false;
            slot.stalled = false;
            slot.taken = 0;
            slot.movedAtMs = nowMs;
            return &slot;
        }
        return nullptr;
    }

    // Before the session closes its socket, so the server never shuts a number used anew.
    void release(TSessionSlot* slot)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot->socket = -1;
    }

    // Sessions shut down for a waiting connection that have not ended yet.
    size_t beingFreed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const TSessionSlot& slot : slots_)
            n += slot.socket >= 0 && slot.reclaimed ? 1 : 0;
        return n;
    }

    // Notes which clients took some of their replies since the last look, so that a stalled one
    // is known as such when a connection comes.
    void watch(int64_t nowMs)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TSessionSlot* idlest = nullptr;
        TSessionSlot* stalledLongest = nullptr;
        lookLocked(nowMs, &idlest, &stalledLongest);
    }

    // Shuts down one session for a waiting connection (its blocked read or send returns at once):
    // the one idle the longest (no request yet, a request trickling in, or kept alive between
    // requests, its replies all taken), else the one whose client has taken nothing of its reply
    // for kStalledReplyMs the longest. False when none qualifies yet, or a place is being freed.
    bool reclaimOne(int64_t nowMs)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        TSessionSlot* idlest = nullptr;
        TSessionSlot* stalledLongest = nullptr;
        if (!lookLocked(nowMs, &idlest, &stalledLongest))
            return false;  // a session is ending: its place is about to be counted free
        TSessionSlot* victim = idlest ? idlest : stalledLongest;
        if (!victim)
            return false;
        victim->stalled = victim != idlest;
        victim->reclaimed = true;
        ::shutdown(victim->socket, SHUT_RDWR);
        return true;
    }

private:
    // Under the lock: the session idle the longest and the one stalled the longest that may give
    // their places; false when a slot is free.
    bool lookLocked(int64_t nowMs, TSessionSlot** idlest, TSessionSlot** stalledLongest)
    {
        bool full = true;
        for (TSessionSlot& slot : slots_) {
            if (slot.socket < 0)
                full = false;
            if (slot.socket < 0 || slot.reclaimed)
                continue;
            // Bytes still in the socket's queue count as not taken: a reply that fit into the
            // kernel's buffers is as stalled as one whose send waits.
            int unsent = 0;
            if (::ioctl(slot.socket, SIOCOUTQ, &unsent) != 0)
                unsent = 0;
            const int64_t taken = slot.queued.load() - unsent;
            const bool owes = slot.waiting.load() || unsent > 0;
            if (!owes || taken != slot.taken) {
                slot.taken = taken;
                slot.movedAtMs = nowMs;
            }
            if (!owes && !slot.answering.load() && nowMs - slot.idleSinceMs.load() >= kIdleGraceMs
                && (!*idlest || slot.idleOrder.load() < (*idlest)->idleOrder.load()))
                *idlest = &slot;
            if (owes && nowMs - slot.movedAtMs >= kStalledReplyMs
                && (!*stalledLongest || slot.movedAtMs < (*stalledLongest)->movedAtMs))
                *stalledLongest = &slot;
        }
        return full;
    }

    std::mutex mutex_;
    TSessionSlot slots_[kHttpMaxSessions];
};

TSessionTable& sessionTable()
{
    static auto* table = new TSessionTable();
    return *table;
}

// Writes all the pieces, without SIGPIPE; more = more bytes follow at once. A client that takes
// nothing for the idle time fails the send; slot, when given, follows the progress.
bool sendPieces(int socket, iovec* pieces, int count, bool more, TSessionSlot* slot = nullptr)
{
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = pieces;
        msg.msg_iovlen = static_cast<size_t>(count);
        // Idle from its last answer on, stamped before the bytes go: a client that has its answer
        // and asks on another session finds this one idle the longer, however late this thread
        // runs again.
        if (slot) {
            slot->idleSinceMs = monotonicMs();
            slot->idleOrder = nextIdleOrder();
        }
        ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            if (slot)
                slot->waiting = true;
            pollfd p{socket, POLLOUT, 0};
            const int r = ::poll(&p, 1, httpIdleTimeoutMs());
            if (slot)
                slot->waiting = false;
            if (r == 0 || (r < 0 && errno != EINTR))
                return false;
            continue;
        }
        if (slot)
            slot->queued += n;
        size_t left = static_cast<size_t>(n);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

// The header followed by length bytes of the file, the header riding in the first piece.
bool sendHeaderAndFile(int socket, const std::string& header, int fd, int64_t length, TSessionSlot* slot = nullptr)
{
    std::string piece;
    piece.resize(static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(kFilePiece))));
    bool headerSent = false;
    int64_t left = length;
    while (left > 0 || !headerSent) {
        size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(piece.size())));
        size_t got = 0;
        while (got < want) {
            ssize_t n = ::read(fd, &piece[got], want - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        // A file that shrank cannot fill the announced length: only closing tells the client.
        const bool shortRead = got < want;
        iovec v[2];
        int count = 0;
        if (!headerSent)
            v[count++] = {const_cast<char*>(header.data()), header.size()};
        if (got > 0)
            v[count++] = {&piece[0], got};
        left -= static_cast<int64_t>(got);
        if (!sendPieces(socket, v, count, left > 0 && !shortRead, slot))
            return false;
        headerSent = true;
        if (shortRead)
            return false;
    }
    return true;
}

class TSocketSink : public THttpSink {
public:
    TSocketSink(int socket, TSessionSlot* slot) : socket_(socket), slot_(slot) {}

    bool send(const std::string& header, const char* body, size_t length) override
    {
        iovec v[2] = {{const_cast<char*>(header.data()), header.size()}, {const_cast<char*>(body), length}};
        return sendPieces(socket_, v, length > 0 ? 2 : 1, false, slot_);
    }

    bool sendFile(const std::string& header, int fd, int64_t length) override
    {
        return sendHeaderAndFile(socket_, header, fd, length, slot_);
    }

private:
    int socket_;
    TSessionSlot* slot_;
};

// Non-blocking: the server polls it, so that a connection gone before accept holds nobody.
int openListener()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(boardPort(kHttpPort)));
    addr.sin_addr.s_addr = htonl(setting::httpLoopbackOnly.value() != 0 ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kListenBacklog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Ends the sending side, then reads and drops what the client still sends, for a bounded time
// and amount: closing with unread bytes would reset the connection and lose the answer.
void lingeringClose(int socket)
{
    ::shutdown(socket, SHUT_WR);
    const int64_t until = monotonicMs() + kLingerMs;
    char scratch[4096];
    size_t total = 0;
    while (total < kLingerMaxBytes) {
        const int64_t left = until - monotonicMs();
        if (left <= 0)
            break;
        pollfd p{socket, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        const ssize_t n = ::recv(socket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        total += static_cast<size_t>(n);
    }
}

int runSession(int socket, TSessionSlot* slot);

void* sessionThread(void* arg)
{
    auto* slot = static_cast<TSessionSlot*>(arg);
    runSession(slot->socket, slot);
    return nullptr;
}

// Starts the session of a connection; with no place or thread, the connection is closed.
void startSession(int fd)
{
    ++nHttpSessions;
    TSessionSlot* slot = sessionTable().take(fd, monotonicMs());
    pthread_t session;
    if (!slot || startThread(&session, sessionThread, slot, 70, true, "tWEBSs") != 0) {
        if (slot)
            sessionTable().release(slot);
        --nHttpSessions;
        ::close(fd);
    }
}

// A connection that found every session taken, and since when it waits.
struct TWaiting {
    int fd;
    int64_t sinceMs;
};

// A waiting client that closed before sending anything is dropped: its place would go unused.
bool leftWithoutRequest(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0)
        return false;
    int pending = 0;
    return (p.revents & (POLLHUP | POLLERR)) != 0 || ::ioctl(fd, FIONREAD, &pending) != 0 || pending == 0;
}

// Gives the free places to the waiting connections, oldest first, and asks a session to give
// its place for each one left (one more a pass); a connection that has waited the idle time,
// or whose client left, is closed.
void serveWaiting(std::deque<TWaiting>& waiting)
{
    const int64_t now = monotonicMs();
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (now - it->sinceMs >= httpIdleTimeoutMs() || leftWithoutRequest(it->fd)) {
            ::close(it->fd);
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
    while (!waiting.empty() && nHttpSessions.load() < kHttpMaxSessions) {
        startSession(waiting.front().fd);
        waiting.pop_front();
    }
    if (waiting.size() > sessionTable().beingFreed())
        sessionTable().reclaimOne(now);
}

} // namespace

// --- Settings ---------------------------------------------------------------------------------

int httpIdleTimeoutMs()
{
    return setting::httpIdleTimeoutMs.value();
}

void setHttpIdleTimeoutMs(int milliseconds)
{
    setting::httpIdleTimeoutMs.set(std::max(1, milliseconds));
}

int httpHeaderTimeoutMs()
{
    return setting::httpHeaderTimeoutMs.value();
}

void setHttpHeaderTimeoutMs(int milliseconds)
{
    setting::httpHeaderTimeoutMs.set(std::max(1, milliseconds));
}

int httpRetryDelayMs()
{
    return setting::httpRetryMs.value();
}

void setHttpRetryDelayMs(int milliseconds)
{
    setting::httpRetryMs.set(std::max(1, milliseconds));
}

bool httpListenLoopbackOnly()
{
    return setting::httpLoopbackOnly.value() != 0;
}

void setHttpListenLoopbackOnly(bool loopbackOnly)
{
    setting::httpLoopbackOnly.set(loopbackOnly ? 1 : 0);
}

// --- Text helpers -----------------------------------------------------------------------------

char* parseString(char* text, char** token, const char* delimiters, char* found)
{
    char* p = std::strpbrk(text, delimiters);
    if (!p) {
        *token = nullptr;
        return text;
    }
    const char c = *p;
    *found = c;
    *p = 0;
    *token = text;
    ++p;
    // The terminating NUL is never in the set, so neither test can step over it.
    if ((c == '\r' && *p == '\n') || *p == c)
        ++p;
    return p;
}

char* getHttpHeaderField(THttpHeader* headers, const char* name)
{
    for (int i = 0; i < kHttpMaxHeaders && headers[i].name; ++i)
        if (strcasecmp(headers[i].name, name) == 0)
            return headers[i].value;
    return nullptr;
}

THttpPage getHttpPseudoFileHeader(const char* path)
{
    if (path)
        for (const THttpPage& page : wsHttpPage)
            if (startsWith(path, page.path))
                return page;
    return THttpPage{nullptr, nullptr, 0, 0};
}

char* httpTime(time_t seconds, char* text)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm t{};
    if (!gmtime_r(&seconds, &t)) {
        text[0] = 0;
        return text;
    }
    std::snprintf(text, kHttpTimeSize, "%s, %d %s %d %02d:%02d:%02d GMT", days[t.tm_wday % 7], t.tm_mday,
                  months[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

char* strToBase64(const char* text, char* out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    size_t length = std::strlen(text);
    size_t n = 0;
    for (size_t i = 0; i < length && n < kHttpBase64Max; i += 3) {
        uint32_t group = static_cast<uint32_t>(in[i]) << 16;
        if (i + 1 < length)
            group |= static_cast<uint32_t>(in[i + 1]) << 8;
        if (i + 2 < length)
            group |= in[i + 2];
        char quad[4] = {alphabet[(group >> 18) & 63], alphabet[(group >> 12) & 63],
                        i + 1 < length ? alphabet[(group >> 6) & 63] : '=', i + 2 < length ? alphabet[group & 63] : '='};
        for (int k = 0; k < 4 && n < kHttpBase64Max; ++k)
            out[n++] = quad[k];
    }
    out[n] = 0;
    return out;
}

const char* httpContentType(const char* path)
{
    for (int i = 0; i < kHttpContentTypeCount - 1; ++i)
        if (path && std::strstr(path, contentType[i].extension))
            return contentType[i].type;
    return contentType[kHttpContentTypeCount - 1].type;
}

int64_t httpSendFile(int socket, const char* path)
{
    // As a GET opens it: beneath the served trees, no link followed.
    int fd = -1;
    int64_t size = 0;
    if (!path || !openConfined(path, &fd, &size))
        return -1;
    int64_t sent = -1;
    if (sendHeaderAndFile(socket, std::string(), fd, size))
        sent = size;
    ::close(fd);
    return sent;
}

// --- Request framing and parsing ----------------------------------------------------------------

size_t httpHeaderBlockLength(const char* buf, size_t length)
{
    size_t lineStart = 0;
    for (size_t i = 0; i < length; ++i) {
        if (buf[i] != '\n')
            continue;
        size_t lineLength = i - lineStart;
        if (lineLength == 0 || (lineLength == 1 && buf[lineStart] == '\r'))
            return lineStart == 0 ? 0 : i + 1;
        lineStart = i + 1;
    }
    return 0;
}

bool parseHttpRequest(char* block, size_t length, THttpRequest& request)
{
    request = THttpRequest();
    // Cut the block into NUL-ended lines (the CR of a CR LF goes too); the empty last line ends it.
    char* lines[kHttpReceiveSize / 2];
    int lineCount = 0;
    char* start = block;
    for (size_t i = 0; i < length; ++i) {
        if (block[i] != '\n')
            continue;
        block[i] = 0;
        if (&block[i] > start && block[i - 1] == '\r')
            block[i - 1] = 0;
        if (!*start || lineCount == static_cast<int>(sizeof lines / sizeof lines[0]))
            break;
        lines[lineCount++] = start;
        start = &block[i + 1];
    }
    if (lineCount == 0)
        return false;

    // Request line: method, path, query; the protocol version is not looked at.
    char found = 0;
    char* pos = nextToken(lines[0], &request.method, " ", &found);
    if (!*request.method || found != ' ')
        return false;
    char* path = nullptr;
    pos = nextToken(pos, &path, " ?", &found);
    if (!*path)
        return false;
    if (found == '?') {
        char* query = nullptr;
        nextToken(pos, &query, " ", &found);
        parseQuery(query, request.params);
    }
    request.path = std::strcmp(path, "/") == 0 ? "/index.html" : path;
    request.head = std::strcmp(request.method, "HEAD") == 0;

    // Headers: the first 20 fill the slots, stopping at a line without ":"; framing reads all.
    int stored = 0;
    bool slotsOpen = true;
    bool lengthSeen = false;
    for (int l = 1; l < lineCount; ++l) {
        char* name = nullptr;
        char* value = parseString(lines[l], &name, ":", &found);
        if (!name) {
            slotsOpen = false;
            continue;
        }
        while (isBlank(*value))
            ++value;
        if (slotsOpen && stored < kHttpMaxHeaders) {
            for (char* p = name; *p; ++p)
                *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
            request.headers[stored].name = name;
            request.headers[stored].value = value;
            ++stored;
        }
        if (strcasecmp(name, "content-length") == 0) {
            int64_t n = contentLength(value);
            if (n < 0 || (lengthSeen && n != request.bodyLength))
                request.unframedBody = true;
            else
                request.bodyLength = n;
            lengthSeen = true;
        } else if (strcasecmp(name, "transfer-encoding") == 0 && strcasecmp(value, "identity") != 0) {
            request.unframedBody = true;
        }
    }
    if (request.bodyLength > kHttpMaxDiscardedBody)
        request.unframedBody = true;
    if (request.unframedBody)
        request.bodyLength = 0;
    return true;
}

std::string httpResponseHeader(int status, THttpHeader* headers, const char* requestPath, int64_t length,
                               int32_t mtime, time_t now, bool forceClose, bool* closeAfter)
{
    char date[kHttpTimeSize];
    std::string h;
    h.reserve(256);
    h += "HTTP/1.1 ";
    h += errorString[status];
    h += "\r\n";
    if (status == HTTP_UNAUTHORIZED)
        h += kRealmLine;
    bool close = false;
    bool echoed = false;
    for (int i = 0; headers && i < kHttpMaxHeaders && headers[i].name; ++i) {
        if (!std::strstr(headers[i].name, "connection"))
            continue;
        std::string value = status == HTTP_OK && !forceClose ? withoutControls(headers[i].value) : "close";
        if (strcasestr(value.c_str(), "close"))
            close = true;
        h += headers[i].name;
        h += ": ";
        h += value;
        h += "\r\n";
        echoed = true;
    }
    if (forceClose) {
        if (!echoed)
            h += "Connection: close\r\n";
        close = true;
    }
    h += "Date: ";
    h += httpTime(now, date);
    h += "\r\nServer: Quarnel/1.0\r\n";
    if (status == HTTP_OK) {
        h += "Last-Modified: ";
        h += httpTime(static_cast<time_t>(mtime), date);
        h += "\r\n";
    }
    h += "Content-Length: ";
    h += std::to_string(length);
    h += "\r\nContent-Type: ";
    h += httpContentType(requestPath);
    h += "\r\nAge: 0\r\n\r\n";
    if (closeAfter)
        *closeAfter = close;
    return h;
}

// --- One connection ---------------------------------------------------------------------------

THttpConnection::THttpConnection()
{
    buffer_[0] = 0;
}

void THttpConnection::consume(size_t count)
{
    count = std::min(count, length_);
    std::memmove(buffer_, buffer_ + count, length_ - count);
    length_ -= count;
}

bool THttpConnection::answersWith(size_t count) const
{
    const size_t length = length_ + std::min(count, receiveRoom());
    return discard_ > 0 || length >= kHttpReceiveSize || httpHeaderBlockLength(buffer_, length) > 0;
}

bool THttpConnection::received(size_t count, THttpSink& sink, time_t now)
{
    length_ += std::min(count, receiveRoom());
    for (;;) {
        if (discard_ > 0) {
            size_t take = static_cast<size_t>(std::min<int64_t>(discard_, static_cast<int64_t>(length_)));
            consume(take);
            discard_ -= static_cast<int64_t>(take);
            if (discard_ > 0)
                return true;
        }
        // Blank lines between requests are skipped.
        size_t blank = 0;
        while (blank < length_ && (buffer_[blank] == '\r' || buffer_[blank] == '\n'))
            ++blank;
        consume(blank);
        if (length_ == 0)
            return true;
        size_t block = httpHeaderBlockLength(buffer_, length_);
        if (block == 0) {
            if (length_ < kHttpReceiveSize)
                return true;
            answerOversize(sink, now);
            return false;
        }
        bool closeAfter = false;
        if (!answerOne(block, sink, now, closeAfter))
            return false;
        consume(block);
        if (closeAfter)
            return false;
    }
}

bool THttpConnection::answerOne(size_t blockLength, THttpSink& sink, time_t now, bool& closeAfter)
{
    THttpRequest request;
    if (!parseHttpRequest(buffer_, blockLength, request))
        return false;
    discard_ = request.bodyLength;

    int status = HTTP_OK;
    THttpPage found{nullptr, nullptr, 0, 0};
    THttpPage* page = nullptr;
    int fd = -1;
    int64_t fileSize = 0;
    if (startsWith(request.path, kGuardedPage) && !authorized(request.headers)) {
        status = HTTP_UNAUTHORIZED;
    } else {
        for (const THttpPage& p : wsHttpPage) {
            if (startsWith(request.path, p.path)) {
                found = p;
                page = &found;
                break;
            }
        }
        if (!page) {
            for (const THttpPageDyn& d : wsHttpPageDyn) {
                if (startsWith(request.path, d.path)) {
                    page = d.function(request.method, request.params, request.headers, page_, &found);
                    if (!page)
                        status = HTTP_UNAVAILABLE;
                    break;
                }
            }
        }
        if (!page && status == HTTP_OK) {
            if (openConfined(request.path, &fd, &fileSize)) {
                found = THttpPage{request.path, nullptr, static_cast<int32_t>(std::min<int64_t>(fileSize, INT32_MAX)),
                                  static_cast<int32_t>(now)};
                page = &found;
            } else {
                status = HTTP_NOT_FOUND;
            }
        }
    }

    bool sent;
    if (status == HTTP_OK) {
        char date[kHttpTimeSize];
        const char* since = getHttpHeaderField(request.headers, "if-modified-since");
        if (since && std::strcmp(since, httpTime(static_cast<time_t>(page->mtime), date)) == 0) {
            if (fd >= 0)
                ::close(fd);
            return sink.send("HTTP/1.1 304 Not Modified\r\n\r\n", nullptr, 0);
        }
    } else {
        // The error page, made with the request's path as the client sent it.
        char name0[] = "ErrorCode";
        char name1[] = "File";
        THttpParam pairs[3] = {{name0, const_cast<char*>(errorString[status])},
                               {name1, const_cast<char*>(request.path)},
                               {nullptr, nullptr}};
        page = httpFctError(request.method, pairs, request.headers, page_, &found);
    }

    const int64_t length = fd >= 0 ? fileSize : page->length;
    const std::string header = httpResponseHeader(status, request.headers, request.path, length, page->mtime, now,
                                                  request.unframedBody, &closeAfter);
    if (request.head)
        sent = sink.send(header, nullptr, 0);
    else if (fd >= 0)
        sent = sink.sendFile(header, fd, fileSize);
    else
        sent = sink.send(header, page->data, static_cast<size_t>(page->length));
    if (fd >= 0)
        ::close(fd);
    return sent;
}

void THttpConnection::answerOversize(THttpSink& sink, time_t now)
{
    // The request line, when it arrived whole, names the file on the error page.
    buffer_[length_] = 0;
    char* path = nullptr;
    char* lineEnd = std::strchr(buffer_, '\n');
    if (lineEnd) {
        *lineEnd = 0;
        char* method = nullptr;
        char found = 0;
        char* pos = nextToken(buffer_, &method, " ", &found);
        if (found == ' ')
            nextToken(pos, &path, " ?\r", &found);
        if (path && !*path)
            path = nullptr;
    }
    char name0[] = "ErrorCode";
    char name1[] = "File";
    THttpParam pairs[3] = {{name0, const_cast<char*>(errorString[HTTP_BAD_REQUEST])}, {name1, path}, {nullptr, nullptr}};
    THttpPage found{nullptr, nullptr, 0, 0};
    THttpPage* page = httpFctError("GET", pairs, nullptr, page_, &found);
    const std::string header =
        httpResponseHeader(HTTP_BAD_REQUEST, nullptr, path, page->length, page->mtime, now, true, nullptr);
    sink.send(header, page->data, static_cast<size_t>(page->length));
    length_ = 0;
}

// --- Threads ----------------------------------------------------------------------------------

int httpSession(int socket)
{
    return runSession(socket, nullptr);
}

namespace {

int runSession(int socket, TSessionSlot* slot)
{
    if (ScreenSaverActif.load()) {
        pipe_dial wake{REQ_SCREEN_SAVER, 3, 0, 0, 0.0f, -1};
        o_g_consMessageBox.send(&wake);  // a full inbox drops it
    }
    int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    // Answers leave whole and at once: a keep-alive client must not wait for a delayed ACK.
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int idle = httpIdleTimeoutMs();
    const int headerLimit = httpHeaderTimeoutMs();

    auto* connection = new THttpConnection();
    TSocketSink sink(socket, slot);
    int64_t requestStart = -1;  // first byte of the request not yet whole
    bool answeredClose = false;
    for (;;) {
        // Nothing for the idle time, or a request not whole in time: closed without an answer.
        int wait = idle;
        if (requestStart >= 0) {
            const int64_t left = requestStart + headerLimit - monotonicMs();
            if (left <= 0)
                break;
            wait = static_cast<int>(std::min<int64_t>(wait, left));
        }
        pollfd p{socket, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0 && wait < idle)
            continue;  // the request's deadline, checked above
        if (r <= 0)
            break;
        ssize_t n = ::recv(socket, connection->receiveBuffer(), connection->receiveRoom(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            break;
        // Not idle while it answers: the server does not take this place meanwhile. A byte of a
        // request still trickling in is no answer: the place stays as idle as it was, or a
        // newcomer arriving while the trickler idle the longest read its byte took another's.
        if (slot && connection->answersWith(static_cast<size_t>(n)))
            slot->answering = true;
        const int64_t arrived = monotonicMs();
        // Its answer's sends stamp the slot idle; a request trickling in does not make it younger.
        const bool goesOn = connection->received(static_cast<size_t>(n), sink, time(nullptr));
        if (slot)
            slot->answering = false;
        if (!goesOn) {
            answeredClose = true;
            break;
        }
        if (!connection->midRequest())
            requestStart = -1;
        else if (requestStart < 0)
            requestStart = arrived;
    }
    delete connection;
    if (slot && slot->reclaimed && slot->stalled) {
        // The reply nobody takes is dropped with a reset instead of waiting in the kernel.
        linger abort{1, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else if (answeredClose) {
        lingeringClose(socket);
    }
    if (slot)
        sessionTable().release(slot);
    // Counted down first: a client that sees the close may connect again at once.
    --nHttpSessions;
    ::close(socket);
    return 0;
}

} // namespace

void httpServerRun(const std::atomic<bool>& stop)
{
    nHttpSessions = 0;
    std::deque<TWaiting> waiting;
    while (!stop.load()) {
        int listener = openListener();
        if (listener < 0) {
            // Port held or no network yet: try again later, without spinning.
            pauseWatching(httpRetryDelayMs(), stop);
            continue;
        }
        while (!stop.load()) {
            if (!waiting.empty())
                serveWaiting(waiting);
            else if (nHttpSessions.load() >= kHttpMaxSessions)
                sessionTable().watch(monotonicMs());
            // A full waiting line leaves new connections in the backlog; fd -1 is not polled.
            pollfd p{waiting.size() < kMaxWaiting ? listener : -1, POLLIN, 0};
            const int ready = ::poll(&p, 1, waiting.empty() ? kStopLookMs : kPlaceLookMs);
            if (ready <= 0)
                continue;
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM || errno == EPERM
                    || errno == EPROTO || errno == ETIMEDOUT) {
                    sleepMs(kAcceptErrorPauseMs);
                    continue;
                }
                break;  // the listening socket itself failed: set it up again
            }
            if (nHttpSessions.load() >= kHttpMaxSessions || !waiting.empty())
                waiting.push_back({fd, monotonicMs()});
            else
                startSession(fd);
        }
        ::close(listener);
        if (!stop.load())
            pauseWatching(httpRetryDelayMs(), stop);
    }
    for (const TWaiting& w : waiting)
        ::close(w.fd);
    // Each session ends on its own (the client closes, or the idle time passes).
    while (nHttpSessions.load() > 0)
        sleepMs(kSessionEndLookMs);
}

namespace {
std::atomic<bool> g_httpdStop{false};
}

void* ScopeHttpd(void*)
{
    pthread_setname_np(pthread_self(), "tWEBSd");
    g_httpdStop = false;
    httpServerRun(g_httpdStop);
    return nullptr;
}

void ScopeHttpdStop()
{
    g_httpdStop = true;
}
