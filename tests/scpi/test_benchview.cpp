// The SCPI transports of a running benchview on a simulated board of the test's own.
#include "board/board.h"
#include "tests/scpi/benchview_fixture.h"
#include "tests/support/hangbound.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <iterator>
#include <linux/close_range.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Generous: start-up under the sanitizers on a loaded machine.

using BenchviewScpi = BenchviewScpiTest;

TEST_F(BenchviewScpi, FourSessionsAtOnceAndAFifthIsClosedAtOnce)
{
    start();
    ASSERT_TRUE(process_.waitForThread("scpiMgrTcp", kStartTimeout)) << process_.log();
    int clients[4];
    for (int i = 0; i < 4; ++i) {
        clients[i] = connectClient();
        ASSERT_GE(clients[i], 0) << process_.log();
        // Accepted and running before the next one comes.
        ASSERT_TRUE(process_.waitForThread("tSCPI" + std::to_string(i + 1), kHangBound)) << i;
    }
    int fifth = connectClient();
    ASSERT_GE(fifth, 0);
    EXPECT_EQ(readToEnd(fifth, 5000), 0);  // closed with nothing sent
    // Writing to the dropped client fails (its reset answers the first write), and the test
    // process goes on to say so.
    EXPECT_TRUE(waitUntil([&] { return !writeAll(fifth, "*IDN?\n"); }));
    for (int fd : clients) {
        EXPECT_TRUE(staysQuiet(fd, 50));  // still connected
        EXPECT_TRUE(writeAll(fd, "*IDN?\n"));
    }
    EXPECT_TRUE(process_.threads("tSCPI5").empty());

    // A slot that frees up is served again.
    ::close(clients[0]);
    fds_.erase(fds_.begin());
    ASSERT_TRUE(waitUntil([&] { return process_.threads("tSCPI1").empty(); }));
    int sixth = connectClient();
    ASSERT_GE(sixth, 0);
    EXPECT_TRUE(process_.waitForThread("tSCPI5", kHangBound));
    EXPECT_TRUE(staysQuiet(sixth, 100));
    EXPECT_TRUE(process_.running());
}

// Sent without waiting for the peer: a client that was refused must not end the test.
bool sendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string queries(int count, const char* query = "*IDN?\n")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += query;
    return text;
}

// A client that floods queries and never reads holds nobody up: more replies than the kernel
// buffers for it, fewer than its reply queue adds. Once its replies have not moved for the send
// time-out it is dropped: its connection is reset.
TEST_F(BenchviewScpi, ClientThatNeverReadsHoldsNobodyUpAndIsDropped)
{
    // A send time-out long beside the others' wait: an interpreter held by the silent client
    // would keep them waiting for it, and a loaded host's reply took over a second.
    start({"BENCHVIEW_SCPI_SEND_TIMEOUT_MS=20000"});
    ASSERT_TRUE(process_.waitForThread("scpiMgrTcp", kStartTimeout)) << process_.log();
    int silent = connectScpi(kHangBoundMs, 2048);
    ASSERT_GE(silent, 0);
    fds_.push_back(silent);
    // About 6 MB of replies, 1.4 KB each: the buffers fill after a few thousand queries. With
    // short replies the server's work to fill them grew with the host's load past the wait below.
    std::thread flood([&] { sendAll(silent, queries(4500, "HELP? TRIG\n")); });

    for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(round == 0 ? 1500ms : 700ms);
        int other = connectClient();
        ASSERT_GE(other, 0);
        ASSERT_TRUE(writeAll(other, "*IDN?\n"));
        std::string reply;
        EXPECT_TRUE(readReplies(other, 1, &reply, 10000)) << round;
        ::close(other);
        fds_.pop_back();
    }
    // Watched without reading (reading would move its replies): the reset arrives.
    EXPECT_TRUE(waitUntil(
        [&] {
            pollfd p{silent, POLLRDHUP, 0};
            return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
        },
        kHangBoundMs))
        << "still served";
    ::shutdown(silent, SHUT_RDWR);
    flood.join();
    EXPECT_TRUE(process_.running());
}

// Six clients that ask fifty times and go without reading, at once followed by a normal
// client: that client connects at once and gets its reply, every time.
TEST_F(BenchviewScpi, ClientsLeavingFastGiveTheirSlotsBackAtOnce)
{
    start();
    ASSERT_TRUE(process_.waitForThread("scpiMgrTcp", kStartTimeout)) << process_.log();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 6; ++i) {
            int fast = connectScpi(5000);
            ASSERT_GE(fast, 0);
            sendAll(fast, queries(50));
            ::close(fast);
        }
        // In the kernel's queue at once: the first try is taken, and its opening was not sent
        // again (a full queue drops it and the kernel retries a second later).
        int normal = connectScpi(0);
        ASSERT_GE(normal, 0) << "refused";
        fds_.push_back(normal);
        tcp_info info{};
        socklen_t size = sizeof info;
        ASSERT_EQ(::getsockopt(normal, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
        EXPECT_EQ(info.tcpi_total_retrans, 0u) << "the opening was sent again";
        ASSERT_TRUE(writeAll(normal, "*IDN?\n"));
        std::string reply;
        EXPECT_TRUE(readReplies(normal, 1, &reply, 5000));
        ::close(normal);
        fds_.pop_back();
    }
    EXPECT_TRUE(process_.running());
}

TEST_F(BenchviewScpi, PortTakenAtStartIsRetriedWithoutSpinningUntilItIsFree)
{
    // Hold the SCPI port before the program starts.
    int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    int one = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(boardPort(kScpiPort)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    start({"BENCHVIEW_SCPI_RETRY_MS=100"});
    ASSERT_TRUE(process_.waitForThread("scpiMgrTcp", kStartTimeout)) << process_.log();
    std::string manager = process_.threads("scpiMgrTcp").front();
    long before = process_.threadCpuTicks(manager);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long used = process_.threadCpuTicks(manager) - before;
    EXPECT_LE(used, 10) << "the manager spins while the port is taken";

    ::close(holder);
    int fd = connectClient();
    ASSERT_GE(fd, 0) << process_.log();
    EXPECT_TRUE(process_.waitForThread("tSCPI1", kHangBound));
    EXPECT_TRUE(process_.running());
}

// A program the test started ends with the test process, however that ends: killed by a
// signal or by a time-out, the test binary left its benchview running.
TEST(BenchviewProcessLife, TheChildEndsWithTheTestProcess)
{
    // Named after this process: the statement runs in a child of it.
    const auto pidFile = [](pid_t test) { return ::testing::TempDir() + "child-of-" + std::to_string(test); };
    EXPECT_EXIT(
        {
            // Not even a spawn that hands its descriptors on may give the child the death test's
            // pipe: the test would wait for the child's end instead of judging it.
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            BenchviewProcess child;
            BenchviewProcess::Options options;
            options.args = {"600"};
            if (child.start("/bin/sleep", options))
                std::ofstream(pidFile(::getppid())) << child.pid();
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    pid_t pid = 0;
    std::ifstream(pidFile(::getpid())) >> pid;
    ::unlink(pidFile(::getpid()).c_str());
    ASSERT_GT(pid, 0) << "the child was not started";
    // Gone, or a zombie that its new parent has not reaped yet.
    const auto running = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t nameEnd = all.rfind(')');
        return nameEnd != std::string::npos && nameEnd + 2 < all.size() && all[nameEnd + 2] != 'Z';
    };
    const bool ended = waitUntil([&] { return !running(); }, kHangBoundMs);
    if (!ended)
        ::kill(pid, SIGKILL);
    EXPECT_TRUE(ended) << "the child outlived the test process";
}

// A program the test started holds none of the test's descriptors: a copy of a client's socket
// or of a pipe the test reads to its end would stay open as long as the program runs.
TEST(BenchviewProcessLife, TheChildHoldsNoneOfTheTestsDescriptors)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // handed on at an exec unless the spawn closes it
    BenchviewProcess child;
    BenchviewProcess::Options options;
    options.args = {"600"};
    const bool started = child.start("/bin/sleep", options);
    ::close(fds[1]);
    // start() returns once the program runs: the test's own end was the last writer.
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    ::close(fds[0]);
    ASSERT_TRUE(started);
    EXPECT_TRUE(ready == 1 && (p.revents & POLLHUP) != 0) << "the child holds the pipe's writing end";
}

} // namespace
