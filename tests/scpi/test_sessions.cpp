#include "board/board.h"
#include "board/clock.h"
#include "board/deviceio.h"
#include "board/threads.h"
#include "core/process.h"
#include "scpi/io.h"
#include "scpi/scpi.h"
#include "tests/scpi/scpi_consumer.h"
#include "tests/support/forwardingdeviceio.h"
#include "tests/support/hangbound.h"
#include "tests/support/simboardtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>

namespace {

class ScpiSessions : public SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        retryDelayMs_ = scpiRetryDelayMs();
        sendTimeoutMs_ = scpiSendTimeoutMs();
        idleTakeoverMs_ = scpiIdleTakeoverMs();
        setScpiListenLoopbackOnly(true);
        setScpiRetryDelayMs(30);
        setScpiSendTimeoutMs(300);
    }

    // The managers and sessions of this test's board end with it.
    void TearDown() override
    {
        closeEverything();
        setScpiRetryDelayMs(retryDelayMs_);
        setScpiSendTimeoutMs(sendTimeoutMs_);
        setScpiIdleTakeoverMs(idleTakeoverMs_);
        SimBoardTest::TearDown();
    }

    // Every client's connection closed, and the transports stopped.
    void closeEverything()
    {
        for (int& fd : fds_) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        stopScpiTransports();
    }

    int client(int receiveBuffer = 0)
    {
        startScpiOverTcp();
        int fd = connectScpi(5000, receiveBuffer);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }

    std::string usbLink() const { return hostPath("/dev/ttyGS0.host"); }

    // True once the link of a session after the one whose link was `before` is there. The link
    // goes with its session, and the next one's may take the freed inode and the freed terminal:
    // it is told by its time of making, which lies a retry pause later.
    bool usbLinkRenewed(const struct stat& before) const
    {
        struct stat now;
        return ::lstat(usbLink().c_str(), &now) == 0 &&
               (now.st_ino != before.st_ino || now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) &&
               i_g_usbFd.load() != 0;
    }

    // Opens the host end of the simulated gadget once the manager has published it.
    int usbHost()
    {
        startScpiOverUsb();
        std::string link = usbLink();
        if (!waitUntil([&] { return ::access(link.c_str(), F_OK) == 0; }))
            return -1;
        // The host's side is left as the gadget set it: the pair shares one set of settings.
        int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }

    // The host opens the link again and is answered on it.
    void expectLiveLinkServed()
    {
        const int live = ::open(usbLink().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(live, 0);
        fds_.push_back(live);
        ASSERT_TRUE(writeAll(live, "up\n"));
        std::string replies;
        ASSERT_TRUE(readReplies(live, 1, &replies, kHangBoundMs));
        EXPECT_EQ(replies, "echo:up\n\r");
    }

    // Connects clients until every TCP slot is taken; false when one did not connect.
    bool takeEverySlot(std::vector<int>* clients)
    {
        for (int i = 0; i < kScpiMaxLanSessions; ++i) {
            clients->push_back(client());
            if (clients->back() < 0)
                return false;
        }
        return waitUntil([] { return s_g_nLanSessions.load() == kScpiMaxLanSessions; });
    }

    void forget(int fd)
    {
        for (int& f : fds_) {
            if (f == fd)
                f = -1;
        }
    }

    std::vector<int> fds_;
    int retryDelayMs_ = 0;
    int sendTimeoutMs_ = 0;
    int idleTakeoverMs_ = 0;
};

// Answers "<first character>:<length>:<1 when every byte is that character>".
void uniformity(const std::string& line, TConsumedLine& rec)
{
    bool same = line.find_first_not_of(line[0]) == std::string::npos;
    rec.putResult = TTestConsumer::reply(std::string(1, line[0]) + ":" + std::to_string(line.size()) + ":" +
                                         (same ? "1" : "0") + "\n\r");
}

TEST_F(ScpiSessions, InterleavedPiecesFromTwoTcpClientsAndUsbStayWholeAndAnswersGoHome)
{
    int a = client();
    int b = client();
    int usb = usbHost();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(usb, 0);
    TTestConsumer consumer(uniformity);

    // Three lines of 1000 bytes per client, sent in 200-byte pieces taking turns.
    const std::map<int, char> who{{a, 'A'}, {b, 'B'}, {usb, 'U'}};
    for (int line = 0; line < 3; ++line) {
        for (int piece = 0; piece < 5; ++piece) {
            for (const auto& w : who) {
                std::string chunk(200, w.second);
                if (piece == 4)
                    chunk.back() = '\n';
                ASSERT_TRUE(writeAll(w.first, chunk));
            }
        }
    }
    for (const auto& w : who) {
        std::string replies;
        ASSERT_TRUE(readReplies(w.first, 3, &replies)) << w.second << ": " << replies;
        std::string one = std::string(1, w.second) + ":999:1\n\r";
        EXPECT_EQ(replies, one + one + one) << w.second;
    }
    ASSERT_TRUE(consumer.waitForLines(9));
    for (const TConsumedLine& l : consumer.lines()) {
        EXPECT_EQ(l.getResult, kGetCharOk);
        EXPECT_EQ(l.putResult, 0);
        EXPECT_EQ(l.terminator, '\n');
        if (l.text[0] == 'U') {
            EXPECT_EQ(l.origin, kOriginUsb);
            EXPECT_EQ(l.lanSocket, 0);
        } else {
            EXPECT_EQ(l.origin, kOriginTcp);
            EXPECT_NE(l.lanSocket, 0);
        }
    }
    EXPECT_EQ(s_g_nLanSessions.load(), 2);
}

// Four connections that hold their slots: a fifth client is refused while they are busy, but
// once one of them has been idle for the take-over bound (no input, no reply pending) it gives
// its place to the newcomer. The others are served as before.
TEST_F(ScpiSessions, AnIdleSessionGivesItsPlaceToANewClient)
{
    // Nobody idle long enough yet: the fifth is accepted and closed at once. The bound is long
    // for it, since on a loaded host the slots' last words may be older than the short one.
    setScpiIdleTakeoverMs(60000);
    TTestConsumer consumer;
    std::vector<int> four;
    ASSERT_TRUE(takeEverySlot(&four));
    const int early = client();
    ASSERT_GE(early, 0);
    EXPECT_EQ(readToEnd(early, 2000), 0);
    setScpiIdleTakeoverMs(400);

    // The first stays silent; the others keep talking.
    std::string replies;
    for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (size_t i = 1; i < four.size(); ++i) {
            replies.clear();
            ASSERT_TRUE(writeAll(four[i], "busy\n"));
            ASSERT_TRUE(readReplies(four[i], 1, &replies));
        }
    }
    const int late = client();
    ASSERT_GE(late, 0);
    replies.clear();
    ASSERT_TRUE(writeAll(late, "new\n"));
    ASSERT_TRUE(readReplies(late, 1, &replies)) << replies;
    EXPECT_EQ(replies, "echo:new\n\r");
    EXPECT_EQ(readToEnd(four[0], 2000), 0) << "the idle session is closed";
    for (size_t i = 1; i < four.size(); ++i) {
        replies.clear();
        ASSERT_TRUE(writeAll(four[i], "still\n"));
        ASSERT_TRUE(readReplies(four[i], 1, &replies));
        EXPECT_EQ(replies, "echo:still\n\r");
    }
    EXPECT_EQ(s_g_nLanSessions.load(), kScpiMaxLanSessions);
}

// The interpreter itself on the real command tree, for the cases that judge what clients make of
// the one interpreter they share: how a client's commands parse, what lands in the one error
// queue. It starts as at power-on (its error queue empty) and ends with the scope.
struct TRealInterpreter {
    TRealInterpreter() : started(startThread(&SCPI_id, scpi, nullptr, 40, true, "scpi") == 0) {}
    ~TRealInterpreter() { stopScpiInterpreter(); }
    const bool started;
};

// Four connections whose clients stopped half-way through a message (no line end yet) hold every
// slot: once they have sent nothing for the take-over bound, each new client takes the place of
// one of them, as it would a silent one's, and the half message is dropped with it. The last
// row's messages are longer than the input queue: the interpreter reads into each and waits there
// for the rest, and a message given up so ends without running or queuing anything. Each new
// client's first command parses clean and finds no error it did not earn.
TEST_F(ScpiSessions, HalfMessagesStoppedForTheIdleTimeGiveTheirPlaces)
{
    constexpr int kIdleMs = 300;
    struct Row {
        const char* what;
        std::string half;
    };
    const Row rows[] = {
        {"a header without its line end", "*ID"},
        {"an open string", "HELP? \""},
        {"a block header without its bytes", "MMEM:DATA \"a.bin\",#9100000000"},
        {"a number longer than the input queue", "*ESE 1" + std::string(9000, '0')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TRealInterpreter interpreter;
        ASSERT_TRUE(interpreter.started);
        setScpiIdleTakeoverMs(kIdleMs);
        std::vector<int> holders;
        for (int i = 0; i < kScpiMaxLanSessions; ++i) {
            holders.push_back(client());
            ASSERT_GE(holders.back(), 0);
            ASSERT_TRUE(writeAll(holders.back(), row.half));
        }
        ASSERT_TRUE(waitUntil([] { return s_g_nLanSessions.load() == kScpiMaxLanSessions; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * kIdleMs));

        // Each newcomer stays: the next one takes another holder's place. One turned away (a
        // loaded host's reader stored a holder's bytes late) tries again.
        for (size_t k = 0; k < holders.size(); ++k) {
            SCOPED_TRACE("new client " + std::to_string(k + 1));
            std::string replies;
            for (THangDeadline end; end.ahead();) {
                const int late = client();
                ASSERT_GE(late, 0);
                replies = askScpi(late, "*ESE 36;*ESE?\nSYST:ERR?\n", 2, kHangBoundMs);
                if (replies.compare(0, 17, "connection ended:") != 0)
                    break;
                ::close(late);
                forget(late);
            }
            ASSERT_EQ(replies, "36\n\r0,No error \n\r");
        }
        for (int holder : holders)
            EXPECT_EQ(readToEnd(holder, kHangBoundMs), 0) << "a holder's connection is closed";
        EXPECT_EQ(s_g_nLanSessions.load(), kScpiMaxLanSessions);
        closeEverything();
    }
}

// A client whose message is still coming, however slowly, keeps its place: what counts is how long
// its bytes have not moved, not how long its message has been under way. Four such clients hold
// every slot; a newcomer arriving just after their latest bytes is turned away, and each
// message, once whole, is answered.
TEST_F(ScpiSessions, AHalfMessageStillMovingKeepsItsPlace)
{
    // The newcomer comes right after the latest bytes: well inside the bound, even on a loaded
    // host.
    constexpr int kIdleMs = 2000;
    setScpiIdleTakeoverMs(kIdleMs);
    TTestConsumer consumer;
    std::vector<int> four;
    ASSERT_TRUE(takeEverySlot(&four));
    for (int fd : four)
        ASSERT_TRUE(writeAll(fd, "slo"));
    // The messages grow older than the bound; each moves once more just before the newcomer.
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs * 3 / 2));
    for (int fd : four)
        ASSERT_TRUE(writeAll(fd, "w"));
    const int late = client();
    ASSERT_GE(late, 0);
    EXPECT_EQ(askScpi(late, "new\n", 1, kHangBoundMs), "connection ended: ") << "the newcomer is turned away";
    for (int fd : four) {
        std::string replies;
        ASSERT_TRUE(writeAll(fd, "ly\n"));
        ASSERT_TRUE(readReplies(fd, 1, &replies));
        EXPECT_EQ(replies, "echo:slowly\n\r");
    }
}

// Four clients each wait quietly through a command of their own that takes longer than the
// take-over bound, a query answered at its end or a command with no reply. Once they are
// answered, a newcomer is turned away although their last bytes are older than the bound: each is
// idle only since its command ended. Once the bound has passed since then, a newcomer takes one's
// place.
TEST_F(ScpiSessions, AClientAnsweredJustNowKeepsItsPlaceTillTheIdleTimeHasPassedSinceItsAnswer)
{
    // The newcomer comes right after the answers: well inside the bound, even on a loaded host.
    constexpr int kIdleMs = 2000;
    struct Row {
        const char* what;
        const char* command;
        const char* reply;
    };
    const Row rows[] = {
        {"a query answered at its end", "hold?\n", "done\n\r"},
        {"a command with no reply", "hold\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        setScpiIdleTakeoverMs(kIdleMs);
        std::atomic<bool> released{false};
        TTestConsumer consumer([&](const std::string& line, TConsumedLine& rec) {
            if (line.compare(0, 4, "hold") != 0) {
                rec.putResult = TTestConsumer::reply("echo:" + line + "\n\r");
                return;
            }
            waitUntil([&] { return released.load(); });
            if (line == "hold?")
                rec.putResult = TTestConsumer::reply("done\n\r");
        });
        std::vector<int> four;
        ASSERT_TRUE(takeEverySlot(&four));
        for (int fd : four)
            ASSERT_TRUE(writeAll(fd, row.command));
        // One command is under way, the others wait for it whole; all grow older than the bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs * 3 / 2));
        released = true;
        ASSERT_TRUE(consumer.waitForLines(four.size()));
        for (int fd : four) {
            if (*row.reply == '\0')
                continue;
            std::string replies;
            ASSERT_TRUE(readReplies(fd, 1, &replies)) << replies;
            EXPECT_EQ(replies, row.reply);
        }
        const int early = client();
        ASSERT_GE(early, 0);
        EXPECT_EQ(askScpi(early, "new\n", 1, kHangBoundMs), "connection ended: ")
            << "a client answered just now gave its place";

        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs * 3 / 2));
        const int late = client();
        ASSERT_GE(late, 0);
        EXPECT_EQ(askScpi(late, "new\n", 1, kHangBoundMs), "echo:new\n\r")
            << "nobody gave its place once idle for the bound since its answer";
        EXPECT_TRUE(waitUntil([&] {
            return std::count_if(four.begin(), four.end(), [](int fd) {
                       char byte;
                       return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
                   }) >= 1;
        })) << "one holder's connection is closed";
        EXPECT_EQ(s_g_nLanSessions.load(), kScpiMaxLanSessions);
        closeEverything();
    }
}

// A client that closes and reconnects at once may be accepted before its old session is seen
// ending (its close still on its way through the network stack): the newcomer waits for that
// slot a moment instead of being turned away.
TEST_F(ScpiSessions, ANewcomerTakesTheSlotOfAClientClosingJustAfterIt)
{
    TTestConsumer consumer;
    std::vector<int> four;
    ASSERT_TRUE(takeEverySlot(&four));
    const int leaving = four[0];
    forget(leaving);
    std::thread closer([leaving] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(leaving);
    });
    const int late = client();
    closer.join();
    ASSERT_GE(late, 0);
    std::string replies;
    ASSERT_TRUE(writeAll(late, "new\n"));
    ASSERT_TRUE(readReplies(late, 1, &replies)) << replies;
    EXPECT_EQ(replies, "echo:new\n\r");
}

TEST_F(ScpiSessions, SessionsAreServedInTurnAndMacroInputFirst)
{
    TScpiMemorySession x, y, z;
    x.send("x1\nx2\nx3\n");
    y.send("y1\ny2\n");
    z.send("z1\nz2\nz3\n");
    scpiPutMacroInput("m1\nm2\n", 6);
    TTestConsumer consumer;
    ASSERT_TRUE(consumer.waitForLines(10));
    std::string order;
    for (const TConsumedLine& l : consumer.lines())
        order += l.text + " ";
    EXPECT_EQ(order, "m1 m2 x1 y1 z1 x2 y2 z2 x3 z3 ");
    EXPECT_EQ(x.replies(), "echo:x1\n\recho:x2\n\recho:x3\n\r");
    EXPECT_EQ(y.replies(), "echo:y1\n\recho:y2\n\r");
    for (const TConsumedLine& l : consumer.lines()) {
        if (l.text[0] == 'm') {
            EXPECT_EQ(l.origin, kOriginMacro);
            EXPECT_EQ(l.putResult, 0);  // taken, never sent
        }
    }
}

TEST_F(ScpiSessions, ClientSilentInsideALineHoldsNobody)
{
    int a = client();
    int b = client();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    TTestConsumer consumer;
    ASSERT_TRUE(writeAll(a, "first half"));
    ASSERT_TRUE(writeAll(b, "whole\n"));
    std::string replies;
    ASSERT_TRUE(readReplies(b, 1, &replies));
    EXPECT_EQ(replies, "echo:whole\n\r");
    ASSERT_TRUE(writeAll(a, " and the rest\r\n"));  // CR ends it, LF is an empty unit
    replies.clear();
    ASSERT_TRUE(readReplies(a, 1, &replies));
    EXPECT_EQ(replies, "echo:first half and the rest\n\r");
    EXPECT_TRUE(staysQuiet(a, 50));
}

TEST_F(ScpiSessions, SessionEndingInsideItsLineEndsThatMessage)
{
    int a = client();
    ASSERT_GE(a, 0);
    TTestConsumer consumer;
    ASSERT_TRUE(writeAll(a, "ONE\nHALF"));
    ::shutdown(a, SHUT_WR);
    ASSERT_TRUE(consumer.waitForLines(2));
    std::vector<TConsumedLine> lines = consumer.lines();
    EXPECT_EQ(lines[0].text, "ONE");
    EXPECT_EQ(lines[1].text, "HALF");
    EXPECT_EQ(lines[1].getResult, kGetCharEnded);
    EXPECT_EQ(lines[1].terminator, '\n');
    EXPECT_EQ(lines[1].putResult, -1);  // the reply to an ended session is dropped
    EXPECT_TRUE(waitUntil([] { return s_g_nLanSessions.load() == 0; }));

    int b = client();
    ASSERT_GE(b, 0);
    ASSERT_TRUE(writeAll(b, "NEXT\n"));
    std::string replies;
    ASSERT_TRUE(readReplies(b, 1, &replies));
    EXPECT_EQ(replies, "echo:NEXT\n\r");
}

// "BIG" is answered with up to 512 MiB in 1 MiB replies, stopping at the first that fails.
void bigReply(const std::string& line, TConsumedLine& rec)
{
    if (line != "BIG") {
        rec.putResult = TTestConsumer::reply("echo:" + line + "\n\r");
        return;
    }
    static const std::string chunk(1 << 20, 'z');
    for (int i = 0; i < 512; ++i) {
        rec.putResult = TTestConsumer::reply(chunk);
        if (rec.putResult != 0)
            return;
    }
}

TEST_F(ScpiSessions, ClientLeavingDuringALargeReplyLeavesTheProcessAlive)
{
    int a = client();
    ASSERT_GE(a, 0);
    TTestConsumer consumer(bigReply);
    ASSERT_TRUE(writeAll(a, "BIG\n"));
    char some[4096];
    pollfd p{a, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ASSERT_GT(::read(a, some, sizeof some), 0);
    // Reset, not a polite close: the next write of the reply meets a dead peer.
    linger hard{1, 0};
    ::setsockopt(a, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(a);
    forget(a);
    ASSERT_TRUE(consumer.waitForLines(1));
    EXPECT_EQ(consumer.lines()[0].putResult, -1);

    int b = client();
    ASSERT_GE(b, 0);
    ASSERT_TRUE(writeAll(b, "PING\n"));
    std::string replies;
    ASSERT_TRUE(readReplies(b, 1, &replies));
    EXPECT_EQ(replies, "echo:PING\n\r");
}

TEST_F(ScpiSessions, ClientThatStopsReadingIsDroppedAfterTheSendTimeOut)
{
    int a = client(4096);
    int b = client();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    TTestConsumer consumer(bigReply);
    ASSERT_TRUE(writeAll(a, "BIG\n"));
    ASSERT_TRUE(writeAll(b, "PING\n"));  // waits behind the stuck reply
    std::string replies;
    ASSERT_TRUE(readReplies(b, 1, &replies, kHangBoundMs));
    EXPECT_EQ(replies, "echo:PING\n\r");
    ASSERT_TRUE(consumer.waitForLines(2));
    for (const TConsumedLine& l : consumer.lines()) {
        if (l.text == "BIG") {
            EXPECT_EQ(l.putResult, -1);
        }
    }
    // The dropped client's connection ends; the other one goes on.
    EXPECT_GE(readToEnd(a, kHangBoundMs), 0);
    EXPECT_TRUE(waitUntil([] { return s_g_nLanSessions.load() == 1; }));
    ASSERT_TRUE(writeAll(b, "AGAIN\n"));
    replies.clear();
    ASSERT_TRUE(readReplies(b, 1, &replies));
    EXPECT_EQ(replies, "echo:AGAIN\n\r");
}

// Files handed over to a session's writer while replies are still held, as a second file reply
// queued behind a first for a client that does not read yet: the held bytes leave once, each
// in its place before its file, and nothing of them follows the files again.
TEST_F(ScpiSessions, HeldRepliesLeaveOnceAndInOrderAroundFilesHandedOverToTheWriter)
{
    setScpiSendTimeoutMs(kHangBoundMs);  // only a hang: the client reads once every reply is queued
    std::string contents[2] = {std::string(600 * 1024, '\0'), std::string(300 * 1024, '\0')};
    std::string paths[2];
    for (int f = 0; f < 2; ++f) {
        std::string& c = contents[f];
        for (size_t i = 0; i < c.size(); ++i)
            c[i] = static_cast<char>('a' + (i * (f + 3) + i / 4093) % 26);
        paths[f] = hostPath(("/handover" + std::to_string(f) + ".bin").c_str());
        std::ofstream(paths[f], std::ios::binary) << c;
    }
    int a = client(4096);
    ASSERT_GE(a, 0);
    // Each file as a file reply sends it: its header held, the rest handed to the writer. A
    // piece larger than the reply queue hands it over whatever room there is. Around them,
    // replies held by an outer hold.
    TTestConsumer consumer([&](const std::string& line, TConsumedLine& rec) {
        if (line != "FILES") {
            rec.putResult = TTestConsumer::reply("echo:" + line + "\n\r");
            return;
        }
        TScpiHeldReplies outer;
        rec.putResult = TTestConsumer::reply("before;");
        for (int f = 0; f < 2; ++f) {
            TScpiHeldReplies held;
            TTestConsumer::reply("#head" + std::to_string(f) + ";");
            const int fd = ::open(paths[f].c_str(), O_RDONLY | O_CLOEXEC);
            if (PutFileRest(fd, static_cast<int64_t>(contents[f].size()), kScpiReplyQueueSize, "\n\r", 2) != 1) {
                rec.putResult = -1;
                ::close(fd);
            }
            if (held.send() < 0)
                rec.putResult = -1;
            TTestConsumer::reply("between;");
        }
        TTestConsumer::reply("after\n\r");
        if (outer.send() < 0)
            rec.putResult = -1;
    });
    ASSERT_TRUE(writeAll(a, "FILES\n"));
    ASSERT_TRUE(consumer.waitForLines(1));
    EXPECT_EQ(consumer.lines()[0].putResult, 0) << "both files handed over";

    const std::string expected = "before;#head0;" + contents[0] + "\n\rbetween;#head1;" + contents[1] +
                                 "\n\rbetween;after\n\r";
    const std::string got = readExactly(a, expected.size(), kHangBoundMs);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "first difference at byte "
                                 << std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
    // Nothing more follows: the next reply comes next.
    ASSERT_TRUE(writeAll(a, "PING\n"));
    std::string replies;
    ASSERT_TRUE(readReplies(a, 1, &replies, kHangBoundMs));
    EXPECT_EQ(replies, "echo:PING\n\r");
}

TEST_F(ScpiSessions, UsbIsRawBothWays)
{
    int usb = usbHost();
    ASSERT_GE(usb, 0);
    // Answer with the exact bytes of the line and its terminator, then "\n\r".
    TTestConsumer consumer([](const std::string& line, TConsumedLine& rec) {
        rec.putResult = TTestConsumer::reply("<" + line + std::string(1, static_cast<char>(rec.terminator)) + ">\n\r");
    });
    ASSERT_TRUE(writeAll(usb, std::string("a\xff" "b\r") + "c\xff\n"));
    std::string replies;
    ASSERT_TRUE(readReplies(usb, 2, &replies));
    // No echo in front, CR not turned into LF, LF not turned into CR LF, 0xFF intact.
    EXPECT_EQ(replies, std::string("<a\xff" "b\r>\n\r<c\xff\n>\n\r"));
    EXPECT_TRUE(staysQuiet(usb, 50));
    EXPECT_NE(i_g_usbFd.load(), 0);
}

TEST_F(ScpiSessions, ClosingTheUsbHostEndsTheSessionAndTheRenewedLinkIsServed)
{
    int usb = usbHost();
    ASSERT_GE(usb, 0);
    TTestConsumer consumer;
    ASSERT_TRUE(writeAll(usb, "one\n"));
    std::string replies;
    ASSERT_TRUE(readReplies(usb, 1, &replies));
    EXPECT_EQ(replies, "echo:one\n\r");

    struct stat before;
    ASSERT_EQ(::lstat(usbLink().c_str(), &before), 0);
    ::close(usb);  // the cable is pulled
    forget(usb);
    // The manager opens a new pair after its pause and renews the link.
    ASSERT_TRUE(waitUntil([&] { return usbLinkRenewed(before); }));
    int again = ::open(usbLink().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    fds_.push_back(again);
    ASSERT_TRUE(writeAll(again, "two\n"));
    replies.clear();
    ASSERT_TRUE(readReplies(again, 1, &replies));
    EXPECT_EQ(replies, "echo:two\n\r");
}

// A USB host that stops reading loses the replies it left untaken once they have not moved for
// the send time-out; the link stays (the host cannot reconnect the way a TCP client can) and
// what it asks next is answered.
TEST_F(ScpiSessions, AUsbHostThatStopsReadingLosesItsPendingRepliesAndIsServedAfterwards)
{
    int usb = usbHost();
    ASSERT_GE(usb, 0);
    TTestConsumer consumer(bigReply);
    ASSERT_TRUE(writeAll(usb, "BIG\n"));
    ASSERT_TRUE(consumer.waitForLines(1, kHangBoundMs));
    EXPECT_EQ(consumer.lines()[0].putResult, -1);
    EXPECT_NE(i_g_usbFd.load(), 0);
    // From here the host reads: a loaded host held its reading for longer than the short
    // time-out, and the answer was rightly dropped too.
    setScpiSendTimeoutMs(kHangBoundMs);
    ASSERT_TRUE(writeAll(usb, "PING\n"));
    const std::string answer = "echo:PING\n\r";
    std::string stream;
    for (THangDeadline end;
         (stream.size() < answer.size() || stream.compare(stream.size() - answer.size(), answer.size(), answer) != 0) &&
         end.ahead();) {
        pollfd p{usb, POLLIN, 0};
        char buf[4096];
        const ssize_t n = ::poll(&p, 1, 1000) == 1 ? ::read(usb, buf, sizeof buf) : 0;
        if (n > 0)
            stream.append(buf, static_cast<size_t>(n));
    }
    ASSERT_GE(stream.size(), answer.size());
    EXPECT_EQ(stream.substr(stream.size() - answer.size()), answer);
    // Only what was on its way already comes before it: the queued rest of the reply is gone.
    const std::string before = stream.substr(0, stream.size() - answer.size());
    EXPECT_EQ(before.find_first_not_of('z'), std::string::npos);
    EXPECT_LT(before.size(), kScpiReplyQueueSize / 4);
}

// Descriptors of this process open on the file.
int descriptorsOn(const std::string& path)
{
    int found = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            char target[4096];
            const ssize_t n =
                ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
            if (n > 0 && path.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0)
                ++found;
        }
        ::closedir(d);
    }
    return found;
}

// Ends the managers, then gives the device I/O back.
struct TRestoreDeviceIO {
    TDeviceIO* io;
    ~TRestoreDeviceIO()
    {
        stopScpiTransports();
        setDeviceIO(io);
    }
};

// The gadget's port as a real one may be: it says it is ready while it has less room than a
// write offers (the simulated one says it is full while it still takes whole writes), and a
// write can find it with no room at all for a moment.
struct TShortRoomGadget : TForwardingDeviceIO {
    using TForwardingDeviceIO::TForwardingDeviceIO;

    // While set, a port that is not ready says it is; a write that then finds no room at all ends
    // it.
    std::atomic<bool> readyWhenFull{false};
    std::atomic<bool> refusedWhenFull{false};
    // A thread inside a write to the port (0: none).
    std::atomic<int> writing{0};
    // Every other write to the port takes nothing: it would have to wait for room.
    std::atomic<bool> refuseEveryOther{false};
    std::atomic<int> refusedWrites{0};

    int poll(pollfd* f, nfds_t n, int ms) override
    {
        const bool port = n == 1 && f[0].fd == i_g_usbFd.load() && (f[0].events & POLLOUT);
        if (port && readyWhenFull.load()) {
            const int r = inner().poll(f, n, 0);
            if (r != 0)
                return r;
            f[0].revents = POLLOUT;
            return 1;
        }
        return inner().poll(f, n, ms);
    }
    ssize_t write(int fd, const void* b, size_t n) override
    {
        if (fd != i_g_usbFd.load())
            return inner().write(fd, b, n);
        if (refuseEveryOther.load() && writes_++ % 2 == 0) {
            ++refusedWrites;
            errno = EAGAIN;
            return -1;
        }
        writing = static_cast<int>(::syscall(SYS_gettid));
        const ssize_t r = inner().write(fd, b, n);
        const int error = errno;
        writing = 0;
        if (r < 0 && (error == EAGAIN || error == EWOULDBLOCK) && readyWhenFull.exchange(false))
            refusedWhenFull = true;
        errno = error;
        return r;
    }

private:
    std::atomic<int> writes_{0};
};

// Whether a thread of this process sleeps in the kernel.
bool threadAsleep(int tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state follows the command name, which may hold spaces and parentheses itself.
    const size_t nameEnd = all.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < all.size() &&
           (all[nameEnd + 2] == 'S' || all[nameEnd + 2] == 'D');
}

// A USB host that closes its port while a reply larger than the port's buffers is on its way:
// the replies owed are dropped and the session ends (with the file it was sending), as a TCP
// client's does, and whoever opens the renewed port gets only its own replies. So too when the
// port said it was ready with no room just before: the writer is not caught in a write that
// would wait for a host that has gone.
TEST_F(ScpiSessions, AUsbHostClosingItsPortMidReplyEndsTheSessionAndTheNextOpenerGetsOnlyItsOwnReplies)
{
    setScpiSendTimeoutMs(kHangBoundMs);  // only the hang-up may end the transfer
    TShortRoomGadget gadget(deviceIO());
    setDeviceIO(&gadget);
    TRestoreDeviceIO restore{&gadget.inner()};
    const std::string owed(200000, 'o');
    const std::string path = hostPath("/owed.bin");
    std::ofstream(path, std::ios::binary) << owed;
    TTestConsumer consumer([&](const std::string& line, TConsumedLine& rec) {
        if (line == "REPLY") {
            rec.putResult = TTestConsumer::reply(owed + "\n\r");
        } else if (line == "FILE") {
            // As a file transfer sends it: the header held, the rest handed to the writer.
            TScpiHeldReplies held;
            TTestConsumer::reply("#6200000");
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            rec.putResult = PutFileRest(fd, static_cast<int64_t>(owed.size()), kScpiReplyQueueSize, "\n\r", 2);
            if (rec.putResult != 1)
                ::close(fd);
            held.send();
        } else {
            rec.putResult = TTestConsumer::reply("echo:" + line + "\n\r");
        }
    });
    // The host closes its end; true once the manager serves a new port.
    const auto hangUp = [&](int fd) {
        struct stat before;
        if (::lstat(usbLink().c_str(), &before) != 0)
            return false;
        ::close(fd);
        forget(fd);
        return waitUntil([&] { return usbLinkRenewed(before); }, kHangBoundMs);
    };
    struct Row {
        const char* ask;
        bool readyWhenFull;
    };
    for (const Row& row : {Row{"REPLY", false}, Row{"FILE", false}, Row{"REPLY", true}}) {
        SCOPED_TRACE(std::string(row.ask) + (row.readyWhenFull ? ", the full port said ready" : ""));
        const int usb = usbHost();
        ASSERT_GE(usb, 0);
        ASSERT_TRUE(writeAll(usb, std::string(row.ask) + "\n"));
        ASSERT_FALSE(readExactly(usb, 1000, kHangBoundMs).empty());
        // The host reads no more and the port fills; in the last row it says it is ready all
        // the same.
        gadget.readyWhenFull = row.readyWhenFull;
        if (row.readyWhenFull) {
            // The host leaves once the port is full to the last byte: the writer found no room
            // at all, or sleeps inside a write, where it would sleep through the hang-up.
            ASSERT_TRUE(waitUntil(
                [&] {
                    const int writer = gadget.writing.load();
                    return gadget.refusedWhenFull.load() || (writer != 0 && threadAsleep(writer));
                },
                kHangBoundMs));
        }
        const bool renewed = hangUp(usb);
        if (!renewed) {
            // The old port is still the session's: taking its bytes lets the session end, so
            // that this case, not the whole binary, fails.
            const int old = ::open(usbLink().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (old >= 0) {
                readToEnd(old, kHangBoundMs);
                ::close(old);
            }
        }
        ASSERT_TRUE(renewed) << "the session outlived the host's hang-up";
        EXPECT_EQ(descriptorsOn(path), 0) << "the file sent stays open";

        const int again = ::open(usbLink().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(again, 0);
        fds_.push_back(again);
        ASSERT_TRUE(writeAll(again, "PING\n"));
        std::string replies;
        ASSERT_TRUE(readReplies(again, 1, &replies, kHangBoundMs));
        EXPECT_EQ(replies, "echo:PING\n\r") << replies.size() << " bytes";
        ASSERT_TRUE(hangUp(again));  // the next row opens a port of its own
    }
}

// A USB port that now and then takes nothing of a write (its buffer full for a moment) is written
// to again once it has room, not given up: a long reply arrives whole and in order, and the
// next answer after it.
TEST_F(ScpiSessions, UsbRepliesArriveWholeThroughWritesThePortCannotTakeYet)
{
    setScpiSendTimeoutMs(kHangBoundMs);  // the port takes every byte in the end
    TShortRoomGadget gadget(deviceIO());
    setDeviceIO(&gadget);
    TRestoreDeviceIO restore{&gadget.inner()};
    gadget.refuseEveryOther = true;
    std::string pattern(5000, '\0');
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>('a' + i % 23);
    TTestConsumer consumer([&](const std::string& line, TConsumedLine& rec) {
        rec.putResult = TTestConsumer::reply(line == "LONG" ? pattern + "\n\r" : "echo:" + line + "\n\r");
    });
    const int usb = usbHost();
    ASSERT_GE(usb, 0);
    ASSERT_TRUE(writeAll(usb, "LONG\n"));
    ASSERT_TRUE(waitUntil([&] { return gadget.refusedWrites.load() > 0; }, kHangBoundMs));
    ASSERT_TRUE(writeAll(usb, "PING\n"));
    const std::string expected = pattern + "\n\recho:PING\n\r";
    std::string stream;
    for (THangDeadline end; stream.find("echo:PING\n\r") == std::string::npos && end.ahead();) {
        pollfd p{usb, POLLIN, 0};
        char buf[4096];
        const ssize_t n = ::poll(&p, 1, 1000) == 1 ? ::read(usb, buf, sizeof buf) : 0;
        if (n > 0)
            stream.append(buf, static_cast<size_t>(n));
    }
    EXPECT_TRUE(stream == expected) << stream.size() << " bytes of " << expected.size() << ", first difference at "
                                    << std::mismatch(stream.begin(), stream.end(), expected.begin(), expected.end()).first -
                                           stream.begin();
    EXPECT_GT(gadget.refusedWrites.load(), 5);
}

// The gadget as the USB manager meets it: opens and first reads that fail on purpose, and for
// each open what the attempt before left behind.
struct TFailingGadget : TDeviceIO {
    // Seen by the open itself, before the gadget is opened again.
    struct TOpening {
        size_t stillOpen;       // gadget descriptors not closed
        int usbFd;              // i_g_usbFd
        int64_t sinceCloseMs;   // since the last gadget descriptor was closed (-1: none yet)
    };

    TDeviceIO* real = &deviceIO();
    std::atomic<int> opensToFail{0};
    std::atomic<int> readsToFail{0};
    std::atomic<int> gadget{-1};
    std::atomic<int> opened{0};

    int open(const char* path, int flags, mode_t mode) override
    {
        const bool isGadget = std::strcmp(path, kUsbGadgetDevice) == 0;
        if (isGadget) {
            std::lock_guard<std::mutex> hold(lock_);
            openings_.push_back({open_.size(), i_g_usbFd.load(), lastCloseMs_ < 0 ? -1 : monotonicMs() - lastCloseMs_});
        }
        if (isGadget && opensToFail.fetch_sub(1) > 0) {
            errno = ENOENT;
            return -1;
        }
        const int fd = real->open(path, flags, mode);
        if (isGadget && fd >= 0) {
            std::lock_guard<std::mutex> hold(lock_);
            open_.insert(fd);
            gadget = fd;
            ++opened;
        }
        return fd;
    }
    int close(int fd) override
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (open_.erase(fd) > 0)
                lastCloseMs_ = monotonicMs();
        }
        return real->close(fd);
    }
    ssize_t read(int fd, void* b, size_t n) override
    {
        if (fd == gadget.load() && readsToFail.fetch_sub(1) > 0) {
            errno = EIO;
            return -1;
        }
        return real->read(fd, b, n);
    }
    ssize_t write(int fd, const void* b, size_t n) override { return real->write(fd, b, n); }
    off_t lseek(int fd, off_t o, int w) override { return real->lseek(fd, o, w); }
    int ioctl(int fd, unsigned long r, void* a) override { return real->ioctl(fd, r, a); }
    int poll(pollfd* f, nfds_t n, int ms) override
    {
        // The failing read is met at once, whatever the host sends.
        if (n == 1 && f[0].fd == gadget.load() && readsToFail.load() > 0 && (f[0].events & POLLIN)) {
            f[0].revents = POLLIN;
            return 1;
        }
        return real->poll(f, n, ms);
    }
    TRegisterWindow* mapRegisterWindow(int fd, size_t l, off_t o) override { return real->mapRegisterWindow(fd, l, o); }
    int unmapRegisterWindow(TRegisterWindow* w) override { return real->unmapRegisterWindow(w); }
    void syncAll() override { real->syncAll(); }

    std::vector<TOpening> openings()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return openings_;
    }

private:
    std::mutex lock_;
    std::set<int> open_;
    int64_t lastCloseMs_ = -1;
    std::vector<TOpening> openings_;
};

// The threads of USB sessions that are running: readers ("tScpiUsb<n>") and writers
// ("tScpiUsbW<n>").
std::pair<int, int> usbSessionThreads()
{
    std::pair<int, int> found{0, 0};
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return {-1, -1};
    while (dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.compare(0, 9, "tScpiUsbW") == 0)
            ++found.second;
        else if (name.compare(0, 8, "tScpiUsb") == 0)
            ++found.first;
    }
    ::closedir(tasks);
    return found;
}

// A gadget that cannot be opened, or whose link fails at its first read (a host not ready), is
// tried again after the pause; the link that works then is served.
TEST_F(ScpiSessions, AUsbLinkThatFailsToStartIsTriedAgainAndThenServed)
{
    struct Row {
        const char* what;
        int opensToFail;
        int readsToFail;
        int opensUntilServed;
    };
    for (const Row& row : {Row{"no gadget at first", 2, 0, 1}, Row{"the first read fails", 0, 1, 2}}) {
        SCOPED_TRACE(row.what);
        TFailingGadget gadget;
        gadget.opensToFail = row.opensToFail;
        gadget.readsToFail = row.readsToFail;
        setDeviceIO(&gadget);
        TRestoreDeviceIO restore{gadget.real};
        TTestConsumer consumer;
        // A link that fails at its first read is closed at once: the host may find it gone
        // between its look at the link and its open, so only the other row's open must succeed.
        const int usb = usbHost();
        if (row.readsToFail == 0) {
            ASSERT_GE(usb, 0);
        }
        // The host end of a link that failed may be the one opened: open the live one.
        ASSERT_TRUE(waitUntil([&] {
            return gadget.opened.load() == row.opensUntilServed && i_g_usbFd.load() == gadget.gadget.load();
        }));
        expectLiveLinkServed();
        ASSERT_FALSE(HasFatalFailure());
    }
}

// A USB session whose reading or writing thread cannot be started (the system has no room for
// another thread) ends at once: the host holding the link sees it hang up, nothing of the
// attempt is left open or running, and the manager opens the gadget again only after its pause.
// Once threads start again the host is served.
TEST_F(ScpiSessions, AUsbSessionWhoseThreadsCannotStartReleasesTheGadgetAndIsTriedAgain)
{
    constexpr int kPauseMs = 300;
    constexpr int kRefusals = 2;
    setScpiRetryDelayMs(kPauseMs);
    // The writer counts a reply's wait from its queueing: on a loaded host the fixture's short
    // send time-out may pass before the writer runs at all, and the reply would be dropped.
    setScpiSendTimeoutMs(kHangBoundMs);
    struct Row {
        const char* what;
        bool writer;  // the thread refused: the writer, else the reader
    };
    for (const Row& row : {Row{"the writer cannot start", true}, Row{"the reader cannot start", false}}) {
        SCOPED_TRACE(row.what);
        TFailingGadget gadget;
        setDeviceIO(&gadget);
        std::atomic<int> refused{0};
        std::atomic<bool> hostHolds{false};
        setThreadStartObserver([&](const char* name, const pthread_attr_t&) {
            if (!name || std::strncmp(name, "tScpiUsb", 8) != 0 || (name[8] == 'W') != row.writer ||
                refused.load() >= kRefusals)
                return 0;
            // The first refusal waits until the host holds the link of the attempt.
            if (refused.load() == 0)
                waitUntil([&] { return hostHolds.load(); }, kHangBoundMs);
            ++refused;
            return EAGAIN;
        });
        struct TEnd {
            TRestoreDeviceIO restore;
            ~TEnd() { setThreadStartObserver(nullptr); }
        } end{{gadget.real}};
        TTestConsumer consumer;

        startScpiOverUsb();
        ASSERT_TRUE(waitUntil([&] { return gadget.opened.load() >= 1; }));
        const int held = ::open(usbLink().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        hostHolds = true;
        ASSERT_GE(held, 0);
        fds_.push_back(held);
        pollfd hangUp{held, POLLIN, 0};
        EXPECT_TRUE(waitUntil([&] { return ::poll(&hangUp, 1, 0) == 1 && (hangUp.revents & POLLHUP); }, kHangBoundMs));

        ASSERT_TRUE(waitUntil(
            [&] { return gadget.opened.load() == kRefusals + 1 && i_g_usbFd.load() == gadget.gadget.load(); }, kHangBoundMs));
        EXPECT_EQ(refused.load(), kRefusals);
        const std::vector<TFailingGadget::TOpening> openings = gadget.openings();
        ASSERT_EQ(openings.size(), size_t(kRefusals + 1));
        for (size_t k = 1; k < openings.size(); ++k) {
            SCOPED_TRACE("open " + std::to_string(k + 1));
            EXPECT_EQ(openings[k].stillOpen, 0u);
            EXPECT_EQ(openings[k].usbFd, 0);
            EXPECT_GE(openings[k].sinceCloseMs, kPauseMs);
        }
        // The live session's two threads, and no thread of a refused one.
        EXPECT_TRUE(waitUntil([] { return usbSessionThreads() == std::make_pair(1, 1); }))
            << usbSessionThreads().first << " readers, " << usbSessionThreads().second << " writers";

        expectLiveLinkServed();
        ASSERT_FALSE(HasFatalFailure());

        // A transport thread counted for a refused start would keep the stop waiting for ever.
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            stopScpiTransports();
            stopped = true;
        });
        if (!waitUntil([&] { return stopped.load(); }, kHangBoundMs)) {
            std::fprintf(stderr, "%s: the SCPI transports did not stop within the hang bound\n", row.what);
            std::abort();
        }
        stopper.join();
    }
}

// The pause that timed a block out ends it: what came before is gone with the message, the next
// line is read whole and answered (no line of the client is dropped for the block's sake).
TEST_F(ScpiSessions, TimedReadReportsAStalledMessageAndTheNextLineIsReadWhole)
{
    TScpiMemorySession s;
    // Longer than the queue, without a line end: taken because its writer waits for room.
    std::thread writer([&] { s.send(std::string(9000, 'x')); });
    size_t bytes = 0;
    unsigned char c;
    int r;
    // The pause that ends the message must outlast a writer descheduled on a loaded host: were
    // it to end before the writer's last chunk, that chunk would wait for room for ever.
    while ((r = GetCharacterTimed(&c, 1000)) == kGetCharOk)
        ++bytes;
    writer.join();
    EXPECT_EQ(r, kGetCharTimedOut);
    EXPECT_EQ(c, '\n');
    EXPECT_EQ(bytes, 9000u);
    EXPECT_EQ(GetCharacterTimed(&c, 0), kGetCharTimedOut);  // until the message ends
    scpiEndOfMessage();

    s.send("next\n");
    std::string line;
    while (GetCharacter(&c) == kGetCharOk && c != '\n')
        line += static_cast<char>(c);
    EXPECT_EQ(line, "next");
    scpiEndOfMessage();

    // A timed read with nothing bound and nothing waiting.
    EXPECT_EQ(GetCharacterTimed(&c, 20), kGetCharTimedOut);
    scpiEndOfMessage();
}

TEST_F(ScpiSessions, ThroughputOfOneSessionQueue)
{
    TScpiMemorySession s;
    constexpr size_t kTotal = 1 << 20;
    std::thread writer([&] {
        std::string chunk(200, 'q');
        for (size_t sent = 0; sent < kTotal; sent += chunk.size())
            s.send(chunk.data(), std::min(chunk.size(), kTotal - sent));
        s.end();
    });
    size_t bytes = 0;
    unsigned char c;
    while (GetCharacter(&c) == kGetCharOk)
        ++bytes;
    writer.join();
    EXPECT_EQ(bytes, kTotal);
    scpiEndOfMessage();
}

} // namespace
