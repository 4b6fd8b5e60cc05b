// The HTTP server thread in this process: the screen-saver wake, the listening set-up, the places
// of its sixteen sessions, and replies to clients that read slowly or not at all.
#include "tests/network/http_test_client.h"
#include "tests/support/simboardtest.h"

#include "board/clock.h"
#include "core/command.h"
#include "core/process.h"
#include "core/requests.h"
#include "network/serverHTTP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <random>
#include <sys/resource.h>
#include <fstream>
#include <thread>

namespace {

class HttpServerThread : public SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        savedLoopbackOnly_ = httpListenLoopbackOnly();
        savedRetryMs_ = httpRetryDelayMs();
        savedIdleMs_ = httpIdleTimeoutMs();
        savedHeaderMs_ = httpHeaderTimeoutMs();
        setHttpListenLoopbackOnly(true);
        // The inbox is the process's: nothing an earlier test left may pass for a post of this one.
        while (o_g_consMessageBox.count() > 0)
            nextPost();
    }
    void TearDown() override
    {
        stopServer();
        ScreenSaverActif = 0;
        while (o_g_consMessageBox.count() > 0)
            nextPost();
        setHttpRetryDelayMs(savedRetryMs_);
        setHttpIdleTimeoutMs(savedIdleMs_);
        setHttpHeaderTimeoutMs(savedHeaderMs_);
        setHttpListenLoopbackOnly(savedLoopbackOnly_);
        SimBoardTest::TearDown();
    }

    void startServer()
    {
        stop_ = false;
        server_ = std::thread([this] { httpServerRun(stop_); });
    }
    // Returns once the listening socket is closed and every session has ended.
    void stopServer()
    {
        stop_ = true;
        if (server_.joinable())
            server_.join();
    }

    // The next record of the controller's inbox, or kind 0xFFFF when none came within 30 s.
    static pipe_dial nextPost()
    {
        pipe_dial p{0xFFFF, 0, 0, 0, 0.0f, 0};
        o_g_consMessageBox.receive(&p, true, 30);
        return p;
    }

    // A marker behind everything the server may have posted so far.
    static void postMarker(int32_t code)
    {
        pipe_dial marker{0, code, 0, 0, 0.0f, 0};
        ASSERT_EQ(o_g_consMessageBox.send(&marker), 0);
    }

    std::thread server_;
    std::atomic<bool> stop_{false};
    // Waits until the server counts that many sessions; false when it did not within the hang bound.
    static bool sessionsReach(int count)
    {
        for (THangDeadline end; nHttpSessions.load() != count && end.ahead();)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return nHttpSessions.load() == count;
    }

    bool savedLoopbackOnly_ = false;
    int savedRetryMs_ = 0;
    int savedIdleMs_ = 0;
    int savedHeaderMs_ = 0;
};

TEST_F(HttpServerThread, AConnectionWakesTheScreenSaverOnce)
{
    startServer();
    ScreenSaverActif = 1;
    THttpTestClient c;
    ASSERT_TRUE(c.connect());
    THttpReply r;
    ASSERT_TRUE(c.get("/favicon.ico", r));
    ASSERT_TRUE(c.get("/index.html", r));
    postMarker(1);
    pipe_dial wake = nextPost();
    EXPECT_EQ(wake.kind, REQ_SCREEN_SAVER);
    EXPECT_EQ(wake.code, 3);
    EXPECT_EQ(wake.auxValue, 0);
    EXPECT_EQ(wake.intValue, 0);
    EXPECT_EQ(wake.floatValue, 0.0f);
    EXPECT_EQ(wake.senderId, -1);
    EXPECT_EQ(nextPost().code, 1) << "one wake per connection, not per request";

    // Screen saver off: nothing is posted.
    ScreenSaverActif = 0;
    THttpTestClient d;
    ASSERT_TRUE(d.connect());
    ASSERT_TRUE(d.get("/favicon.ico", r));
    postMarker(2);
    pipe_dial next = nextPost();
    EXPECT_EQ(next.kind, 0);
    EXPECT_EQ(next.code, 2);
}

TEST_F(HttpServerThread, HeldPortIsRetriedWithoutSpinningUntilItIsFree)
{
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    // Connections of an earlier server on the port may linger in TIME_WAIT; a listener holds it.
    int one = 1;
    ASSERT_EQ(::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(boardPort(kHttpPort)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    // Five tries a second: each costs a few milliseconds of processor on a loaded host.
    setHttpRetryDelayMs(200);
    startServer();
    clockid_t serverClock;
    ASSERT_EQ(pthread_getcpuclockid(server_.native_handle(), &serverClock), 0);
    // Measured from a moment after the thread's start, over a second. A spinning loop takes the
    // whole second, and still a third of it on a host with three times as many busy threads as
    // processors.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    timespec before{}, after{};
    clock_gettime(serverClock, &before);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    clock_gettime(serverClock, &after);
    double used = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(used, 0.1) << "the server spins while the port is held";

    ::close(holder);
    THttpTestClient c;
    ASSERT_TRUE(c.connect());
    THttpReply r;
    ASSERT_TRUE(c.get("/favicon.ico", r));
    EXPECT_EQ(r.status, 200);
}

// The wait of a new client's GET, from its connect to the whole reply; false when unanswered
// within waitMs (the hang bound, far below the time-outs the tests set).
bool timedGet(THttpTestClient& client, const char* path, int waitMs, std::chrono::milliseconds& waited)
{
    const auto started = std::chrono::steady_clock::now();
    THttpReply r;
    const bool answered = client.connect() && client.send(std::string("GET ") + path + " HTTP/1.1\r\n\r\n")
                          && client.read(r, false, waitMs) && r.status == 200;
    waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return answered;
}

// Sixteen clients that hold their places and ask for nothing (connected and silent, a request
// line trickling in a byte at a time, kept alive after an answer) give them up, the one idle the
// longest first, to new clients; a holder that comes back holds only a place of its own.
TEST_F(HttpServerThread, IdleHoldersGiveTheirPlacesToNewClients)
{
    // Longer than the test: no holder leaves on its own, and a newcomer that waited for one to
    // leave would wait past the hang bound.
    setHttpIdleTimeoutMs(2 * kHangBoundMs);
    setHttpHeaderTimeoutMs(2 * kHangBoundMs);
    startServer();
    enum class Hold { silent, trickling, keptAlive };
    const struct {
        Hold hold;
        const char* name;
    } kinds[] = {{Hold::silent, "silent"}, {Hold::trickling, "trickling"}, {Hold::keptAlive, "kept alive"}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        auto holder = [&] {
            auto c = std::make_unique<THttpTestClient>();
            THttpReply r;
            EXPECT_TRUE(c->connect());
            if (kind.hold == Hold::trickling) {
                EXPECT_TRUE(c->send("G"));
            } else if (kind.hold == Hold::keptAlive) {
                // The server dates each answer before it goes, in the order answers go: the
                // holders' order is the server's, however close their answers come.
                EXPECT_TRUE(c->get("/favicon.ico", r));
            }
            return c;
        };
        std::deque<std::unique_ptr<THttpTestClient>> holders;  // the one idle the longest first
        for (int i = 0; i < kHttpMaxSessions; ++i)
            holders.push_back(holder());
        ASSERT_TRUE(sessionsReach(kHttpMaxSessions));
        std::chrono::milliseconds slowest{0};
        for (int round = 0; round < 3; ++round) {
            // A byte more from each trickling holder, the oldest first: no holder gets younger.
            if (kind.hold == Hold::trickling) {
                for (auto& h : holders)
                    EXPECT_TRUE(h->send("E"));
            }
            THttpTestClient newcomer;
            std::chrono::milliseconds waited{0};
            ASSERT_TRUE(timedGet(newcomer, "/index.html", kHangBoundMs, waited)) << round;
            slowest = std::max(slowest, waited);
            EXPECT_TRUE(holders.front()->closedByPeer()) << round;
            EXPECT_TRUE(holders.front()->received().empty()) << round;
            for (size_t i = 1; i < holders.size(); ++i)
                EXPECT_TRUE(holders[i]->staysQuiet(1)) << round << " holder " << i;
            // The newcomer leaves, the holder comes back, the youngest now.
            newcomer.close();
            ASSERT_TRUE(sessionsReach(kHttpMaxSessions - 1));
            holders.pop_front();
            holders.push_back(holder());
            ASSERT_TRUE(sessionsReach(kHttpMaxSessions));
        }
        std::printf("new GET beside sixteen %s holders: slowest of 3 answered in %lld ms\n", kind.name,
                    static_cast<long long>(slowest.count()));
        holders.clear();
        ASSERT_TRUE(sessionsReach(0));
    }
}

// Two kept-alive sessions answered within one millisecond, the younger in the lower place (the
// older took its place while an ending session still held the first): the older gives its place.
TEST_F(HttpServerThread, OfTwoAnsweredInOneMillisecondTheOlderGivesItsPlace)
{
    setHttpIdleTimeoutMs(2 * kHangBoundMs);
    setHttpHeaderTimeoutMs(2 * kHangBoundMs);
    startServer();
    THttpReply r;
    auto ending = std::make_unique<THttpTestClient>();
    ASSERT_TRUE(ending->connect());
    ASSERT_TRUE(sessionsReach(1));
    THttpTestClient older;
    ASSERT_TRUE(older.connect());
    ASSERT_TRUE(sessionsReach(2));
    ending.reset();
    ASSERT_TRUE(sessionsReach(1));
    THttpTestClient younger;  // in the place the ending session left
    ASSERT_TRUE(younger.connect());
    // The older answered, then the younger, until both answers fall within one millisecond of the
    // server's clock: stamped between the first send and the last reply, they are stamped alike.
    bool sameMillisecond = false;
    for (THangDeadline end; !sameMillisecond && end.ahead();) {
        const int64_t before = monotonicMs();
        ASSERT_TRUE(older.get("/favicon.ico", r));
        ASSERT_TRUE(younger.get("/favicon.ico", r));
        sameMillisecond = monotonicMs() == before;
    }
    ASSERT_TRUE(sameMillisecond);
    std::vector<std::unique_ptr<THttpTestClient>> later;
    for (int i = 2; i < kHttpMaxSessions; ++i) {
        later.push_back(std::make_unique<THttpTestClient>());
        ASSERT_TRUE(later.back()->connect() && later.back()->get("/favicon.ico", r)) << i;
    }
    ASSERT_TRUE(sessionsReach(kHttpMaxSessions));

    THttpTestClient newcomer;
    std::chrono::milliseconds waited{0};
    ASSERT_TRUE(timedGet(newcomer, "/favicon.ico", kHangBoundMs, waited));
    EXPECT_TRUE(older.closedByPeer());
    EXPECT_TRUE(older.received().empty());
    EXPECT_TRUE(younger.staysQuiet(1));
    for (auto& c : later)
        EXPECT_TRUE(c->staysQuiet(1));
}

// Clients that ask for the large archive and stop reading give their places, the oldest stalled
// first, to new clients once every session is taken, however long they still took a few bytes
// before (a loaded server fills their buffers bit by bit); a client that reads its archive
// slowly but steadily keeps its place and gets the whole archive.
TEST_F(HttpServerThread, StalledReadersGiveTheirPlacesToNewClients)
{
    constexpr const char* kArchiveRequest = "GET /PelanodeIV.jar HTTP/1.1\r\n\r\n";
    const std::string archive = readWholeFile(besideProgram(BENCHVIEW_WEB_ARCHIVE_DIR) + "/PelanodeIV.jar");
    ASSERT_FALSE(archive.empty());
    startServer();
    // Its kernel takes the whole archive: the program judges a client by what its kernel took,
    // and on a loaded host the reading thread was held for longer than the stall time.
    THttpTestClient steady;
    ASSERT_TRUE(steady.connect(kHangBoundMs, 2 << 20));
    ASSERT_TRUE(steady.send(kArchiveRequest));
    THttpReply whole;
    std::thread reader([&] {
        std::string bytes;
        char piece[8192];
        const auto until = std::chrono::steady_clock::now() + kHangBound;
        while (parseHttpReply(bytes, false, whole) == 0 && std::chrono::steady_clock::now() < until) {
            pollfd p{steady.fd(), POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            const ssize_t n = ::recv(steady.fd(), piece, sizeof piece, 0);
            if (n <= 0)
                break;
            bytes.append(piece, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    std::vector<std::unique_ptr<THttpTestClient>> stalled;
    for (int i = 1; i < kHttpMaxSessions; ++i) {
        stalled.push_back(std::make_unique<THttpTestClient>());
        ASSERT_TRUE(stalled.back()->connect(5000, 4096));
        ASSERT_TRUE(stalled.back()->send(kArchiveRequest));
    }
    ASSERT_TRUE(sessionsReach(kHttpMaxSessions));

    // For two seconds the readers still take a few bytes each; then they stop for good.
    std::atomic<bool> nibbling{true};
    std::thread nibbler([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        char piece[8192];
        while (std::chrono::steady_clock::now() < until) {
            for (auto& c : stalled)
                while (::recv(c->fd(), piece, sizeof piece, MSG_DONTWAIT) > 0) {
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        nibbling = false;
    });
    std::vector<std::unique_ptr<THttpTestClient>> newcomers;
    for (int i = 0; i < 3; ++i) {
        newcomers.push_back(std::make_unique<THttpTestClient>());
        const bool whileNibbling = nibbling.load();
        std::chrono::milliseconds waited{0};
        const bool answered = timedGet(*newcomers.back(), "/favicon.ico", kHangBoundMs, waited);
        EXPECT_TRUE(answered) << i;
        std::printf("new GET %d beside sixteen stalled readers%s: %s after %lld ms\n", i + 1,
                    whileNibbling ? " still taking bytes" : "", answered ? "answered" : "refused",
                    static_cast<long long>(waited.count()));
    }
    nibbler.join();
    EXPECT_LE(nHttpSessions.load(), kHttpMaxSessions);

    reader.join();
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == archive) << whole.body.size() << " of " << archive.size() << " bytes";
    stalled.clear();
}

// Reads one reply from a raw socket within waitMs; status 0 when none came whole.
THttpReply readReply(int fd, int waitMs)
{
    THttpReply reply;
    std::string bytes;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    char piece[16384];
    while (parseHttpReply(bytes, false, reply) == 0 && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
        if (n <= 0)
            break;
        bytes.append(piece, static_cast<size_t>(n));
    }
    return reply;
}

// Replies larger than the sockets' buffers. A client that reads slowly gets each page whole
// (the sends go out in parts and wait for room), from memory and from a file; one that never
// reads is dropped once it has taken nothing for the send time-out, and its place is free again.
TEST_F(HttpServerThread, SlowReadersGetWholePagesSilentOnesAreDropped)
{
    std::string big(3 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : big)
        c = static_cast<char>(random());
    ASSERT_TRUE(writeBoardFile("/media/user/big.bin", big));
    const std::string archive = readWholeFile(besideProgram(BENCHVIEW_WEB_ARCHIVE_DIR) + "/PelanodeIV.jar");
    ASSERT_FALSE(archive.empty());
    startServer();
    const struct {
        const char* path;
        const std::string& body;
    } pages[] = {{"/PelanodeIV.jar", archive}, {"/media/user/big.bin", big}};
    for (const auto& page : pages) {
        THttpTestClient slow;
        ASSERT_TRUE(slow.connect(kHangBoundMs, 4096));
        ASSERT_TRUE(slow.send(std::string("GET ") + page.path + " HTTP/1.1\r\n\r\n"));
        std::string bytes;
        THttpReply r;
        char piece[4096];
        for (THangDeadline end; parseHttpReply(bytes, false, r) == 0 && end.ahead();) {
            pollfd p{slow.fd(), POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            const ssize_t n = ::recv(slow.fd(), piece, sizeof piece, 0);
            if (n <= 0)
                break;
            bytes.append(piece, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(r.status, 200) << page.path;
        EXPECT_TRUE(r.body == page.body) << page.path << ": " << r.body.size() << " of " << page.body.size();
    }

    // Larger than the kernel lets the server's socket hold (its send buffer grows up to the
    // largest of tcp_wmem): else the whole file may be taken from the server without a read.
    size_t sendBufferMax = 4 << 20;
    std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> sendBufferMax >> sendBufferMax >> sendBufferMax;
    const std::string huge(2 * sendBufferMax + (1 << 20), 'h');
    ASSERT_TRUE(writeBoardFile("/media/user/huge.bin", huge));
    constexpr int kSendTimeoutMs = 1500;
    setHttpIdleTimeoutMs(kSendTimeoutMs);
    THttpTestClient silent;
    ASSERT_TRUE(silent.connect(kHangBoundMs, 4096));
    ASSERT_TRUE(silent.send("GET /media/user/huge.bin HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(sessionsReach(1));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(sessionsReach(0)) << "a client that never reads keeps its place";
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kSendTimeoutMs / 2));
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_LT(silent.received().size(), huge.size());
    THttpTestClient next;
    std::chrono::milliseconds waited{0};
    EXPECT_TRUE(timedGet(next, "/favicon.ico", kHangBoundMs, waited));
}

// Out of descriptors, the server cannot take a connection: it neither ends nor spins, and the
// client waiting in its backlog is served once descriptors are free again.
TEST_F(HttpServerThread, AcceptOutOfDescriptorsServesTheClientLater)
{
    startServer();
    THttpTestClient first;
    std::chrono::milliseconds waited{0};
    ASSERT_TRUE(timedGet(first, "/favicon.ico", kHangBoundMs, waited));
    first.close();
    ASSERT_TRUE(sessionsReach(0));

    // The client's socket first, then a limit a little above the descriptors open, all taken.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    int highest = client;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d))
            highest = std::max(highest, std::atoi(e->d_name));
        ::closedir(d);
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 32);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    const int openError = errno;

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(boardPort(kHttpPort)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const char request[] = "GET /favicon.ico HTTP/1.1\r\n\r\n";
    const bool sent = connected && ::send(client, request, sizeof request - 1, MSG_NOSIGNAL) == sizeof request - 1;
    clockid_t serverClock;
    const bool clocked = pthread_getcpuclockid(server_.native_handle(), &serverClock) == 0;
    timespec before{}, after{};
    clock_gettime(serverClock, &before);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    clock_gettime(serverClock, &after);
    for (int fd : fillers)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(openError, EMFILE);
    ASSERT_TRUE(connected && sent && clocked);
    const double used = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(used, 0.1) << "the server spins on a connection it cannot take";
    const THttpReply late = readReply(client, kHangBoundMs);
    EXPECT_EQ(late.status, 200) << "the waiting client was dropped";
    ::close(client);
    THttpTestClient next;
    EXPECT_TRUE(timedGet(next, "/favicon.ico", kHangBoundMs, waited));
}

} // namespace
