// The reply queue of a session: order and bytes kept across growth and wrap-around, the
// interpreter waiting only while the writer moves, and the stall, drop, clear and close rules.
#include "scpi/io.h"
#include "tests/support/hangbound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The hang bound of a case that waits on a queue beside a thread: once it passes, rescue ends
// the waits (a drop or a close wakes the appender and the writer), so that a lost wake-up fails
// this case alone, with its threads joined, instead of holding the binary until its time-out.
class THangBound {
public:
    explicit THangBound(std::function<void()> rescue)
        : thread_([this, rescue] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!cv_.wait_for(lock, kHangBound, [this] { return done_; })) {
                  passed_ = true;
                  rescue();
              }
          })
    {
    }
    ~THangBound() { end(); }
    // Ends the watch; true when the bound passed first.
    bool end()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return passed_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool passed_ = false;
    std::thread thread_;
};

// Takes everything from the queue in pieces of at most piece bytes, pausing between them.
std::string drain(TScpiReplyQueue& q, size_t piece, std::chrono::milliseconds pause)
{
    std::string got;
    std::vector<char> buf(piece);
    uint64_t generation = 0;
    while (size_t n = q.peek(buf.data(), buf.size(), &generation)) {
        // Hand over less than was peeked now and then: the rest is peeked again.
        size_t taken = n > 3 ? n - 3 : n;
        got.append(buf.data(), taken);
        q.consume(taken, generation);
        std::this_thread::sleep_for(pause);
    }
    return got;
}

TEST(ReplyQueue, RepliesLargerThanTheQueueKeepTheirOrderAndBytesWhileTheWriterMoves)
{
    TScpiReplyQueue q(1000);
    std::string expected;
    std::string got;
    std::thread writer([&] { got = drain(q, 257, 1ms); });
    THangBound bound([&q] { q.drop(); });
    for (int i = 0; i < 200; ++i) {
        // Short replies, and blocks several times the queue's size.
        std::string reply = i % 50 == 7 ? std::string(4321, static_cast<char>('a' + i % 26)) : "r" + std::to_string(i) + "\n\r";
        expected += reply;
        // A failure leaves the loop, so that the writer is still joined.
        const TScpiReplyQueue::Result appended = q.append(reply.data(), reply.size(), kHangBoundMs);
        if (appended != TScpiReplyQueue::kAppended) {
            ADD_FAILURE() << "reply " << i << ": " << appended;
            break;
        }
    }
    q.close();
    writer.join();
    ASSERT_FALSE(bound.end()) << "a wait outlived the hang bound of " << kHangBound.count() << " s";
    EXPECT_EQ(got, expected);
    EXPECT_EQ(q.size(), 0u);
}

// Growth while the queued bytes wrap round the end of the buffer: both parts move, in order.
TEST(ReplyQueue, GrowthOfAWrappedQueueKeepsTheBytesInOrder)
{
    TScpiReplyQueue q(1 << 20);
    std::string expected;
    const auto add = [&](size_t n, char first) {
        std::string reply(n, ' ');
        for (size_t i = 0; i < n; ++i)
            reply[i] = static_cast<char>(first + i % 23);
        expected += reply;
        ASSERT_EQ(q.append(reply.data(), reply.size(), 200), TScpiReplyQueue::kAppended);
    };
    std::string got;
    uint64_t generation = 0;
    std::vector<char> buf(1 << 16);
    const auto take = [&](size_t n) {
        ASSERT_EQ(q.peek(buf.data(), n, &generation), n);
        got.append(buf.data(), n);
        q.consume(n, generation);
    };
    add(3000, 'a');  // the first block
    take(2500);
    add(3000, 'A');  // wraps round its end
    add(2000, '0');  // grows with the wrapped bytes
    add(9000, 'k');  // and again
    take(q.size());
    EXPECT_EQ(got, expected);
}

// A transport that takes at most a few bytes at once, whether offered directly or by the writer.
struct TNarrowTransport {
    std::mutex mutex;
    std::string got;
    static ssize_t take(void* self, const char* data, size_t length)
    {
        auto* t = static_cast<TNarrowTransport*>(self);
        std::lock_guard<std::mutex> lock(t->mutex);
        const size_t n = std::min<size_t>(length, 5);
        t->got.append(data, n);
        return static_cast<ssize_t>(n);
    }
};

TEST(ReplyQueue, RepliesOfferedDirectlyKeepTheirOrderWithWhatIsQueued)
{
    TNarrowTransport transport;
    TScpiReplyQueue q(64);
    q.setDirectWrite(&TNarrowTransport::take, &transport);
    std::thread writer([&] {
        char buf[16];
        uint64_t generation = 0;
        while (size_t n = q.peek(buf, sizeof buf, &generation)) {
            const ssize_t taken = TNarrowTransport::take(&transport, buf, n);
            q.consume(static_cast<size_t>(taken), generation);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    THangBound bound([&q] { q.drop(); });
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        const std::string reply = "reply " + std::to_string(i) + "\n\r";
        expected += reply;
        const TScpiReplyQueue::Result appended = q.append(reply.data(), reply.size(), kHangBoundMs);
        if (appended != TScpiReplyQueue::kAppended) {
            ADD_FAILURE() << "reply " << i << ": " << appended;
            break;
        }
        if (i % 37 == 0)
            std::this_thread::sleep_for(5ms);  // the queue runs empty: the next goes direct
    }
    q.close();
    writer.join();
    ASSERT_FALSE(bound.end()) << "a wait outlived the hang bound of " << kHangBound.count() << " s";
    EXPECT_EQ(transport.got, expected);
}

TEST(ReplyQueue, AFullQueueThatDoesNotMoveStallsAfterTheLimitKeepingWhatFitted)
{
    TScpiReplyQueue q(100);
    const std::string reply(150, 'x');
    const auto start = Clock::now();
    EXPECT_EQ(q.append(reply.data(), reply.size(), 150), TScpiReplyQueue::kStalled);
    EXPECT_GE(Clock::now() - start, 140ms);
    EXPECT_EQ(q.size(), 100u);
    EXPECT_GE(q.stillMs(), 140);

    // A slow writer that keeps taking holds the interpreter longer than the limit, without a
    // stall: about 20 bytes every 30 ms, so the 2000 bytes take 3 s against a limit of 2 s
    // (a loaded machine paused the writer for over half a second between its steps).
    TScpiReplyQueue slow(100);
    ASSERT_EQ(slow.append(reply.data(), 100, 2000), TScpiReplyQueue::kAppended);
    std::thread writer([&] { drain(slow, 20, 30ms); });
    const std::string more(2000, 'y');
    const auto again = Clock::now();
    EXPECT_EQ(slow.append(more.data(), more.size(), 2000), TScpiReplyQueue::kAppended);
    EXPECT_GE(Clock::now() - again, 2000ms);
    slow.close();
    writer.join();
}

TEST(ReplyQueue, DropClearAndCloseRules)
{
    struct Row {
        const char* name;
        void (*act)(TScpiReplyQueue&);
        TScpiReplyQueue::Result appendAfter;
        bool stalePeekTaken;
    };
    const Row rows[] = {
        {"drop", [](TScpiReplyQueue& q) { q.drop(); }, TScpiReplyQueue::kDropped, false},
        {"clear", [](TScpiReplyQueue& q) { q.clear(); }, TScpiReplyQueue::kAppended, false},
        {"close", [](TScpiReplyQueue& q) { q.close(); }, TScpiReplyQueue::kDropped, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TScpiReplyQueue q(64);
        ASSERT_EQ(q.append("abcdef", 6, 10), TScpiReplyQueue::kAppended);
        char buf[16];
        uint64_t generation = 0;
        ASSERT_EQ(q.peek(buf, 4, &generation), 4u);
        row.act(q);
        EXPECT_EQ(q.append("zz", 2, 10), row.appendAfter);
        // What was peeked before a drop or clear is not taken from what came after it.
        q.consume(4, generation);
        const size_t left = q.size();
        if (row.stalePeekTaken) {
            EXPECT_EQ(left, 2u);  // closed: "ef" still goes out, then the end
            EXPECT_EQ(q.peek(buf, sizeof buf, &generation), 2u);
            q.consume(2, generation);
            EXPECT_EQ(q.peek(buf, sizeof buf, &generation), 0u);
        } else if (row.appendAfter == TScpiReplyQueue::kAppended) {
            EXPECT_EQ(left, 2u);
            EXPECT_EQ(q.peek(buf, sizeof buf, &generation), 2u);
            EXPECT_EQ(std::string(buf, 2), "zz");
        } else {
            EXPECT_EQ(left, 0u);
            EXPECT_TRUE(q.dropped());
            EXPECT_EQ(q.peek(buf, sizeof buf, &generation), 0u);
        }
    }
}

TEST(ReplyQueue, ADropWakesAWaitingInterpreterAndAnIdleWriter)
{
    // A close wakes what the drop did not.
    TScpiReplyQueue q(10);
    THangBound bound([&q] { q.close(); });
    std::atomic<int> result{-1};
    std::thread interpreter([&] { result = q.append("0123456789abc", 13, 2 * kHangBoundMs); });
    std::this_thread::sleep_for(50ms);
    q.drop();
    interpreter.join();
    EXPECT_FALSE(bound.end()) << "the drop woke no appender within " << kHangBound.count() << " s";
    EXPECT_EQ(result.load(), TScpiReplyQueue::kDropped);

    TScpiReplyQueue idle(10);
    THangBound idleBound([&idle] { idle.close(); });
    std::atomic<size_t> peeked{99};
    std::thread writer([&] {
        char buf[4];
        uint64_t generation;
        peeked = idle.peek(buf, sizeof buf, &generation);
    });
    std::this_thread::sleep_for(50ms);
    idle.drop();
    writer.join();
    EXPECT_FALSE(idleBound.end()) << "the drop woke no writer within " << kHangBound.count() << " s";
    EXPECT_EQ(peeked.load(), 0u);
}

// A descriptor of a file in memory holding the given bytes, read from its start.
int memoryFile(const std::string& bytes)
{
    const int fd = ::memfd_create("reply-file", MFD_CLOEXEC);
    if (fd >= 0 && (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
                    ::lseek(fd, 0, SEEK_SET) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// A file handed over leaves in its place among the replies, read as the writer goes: the bytes
// held before it, the file, its trailer, then what came after, each whole, however small the
// queue. One that ends before its announced length is sent out to that length with zeros, and
// its failure is told once, before the first zero leaves.
TEST(ReplyQueue, AFileHandedOverLeavesInItsPlaceAndIsPaddedToItsLengthWhenItEndsEarly)
{
    struct Row {
        const char* name;
        size_t stored;     // bytes in the file
        size_t announced;  // bytes promised
    };
    const Row rows[] = {{"whole", 50000, 50000}, {"cut short", 20000, 50000}, {"empty", 0, 3000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string content(row.stored, '\0');
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>('a' + (i * 7 + i / 97) % 26);
        const int fd = memoryFile(content);
        ASSERT_GE(fd, 0);
        TScpiReplyQueue q(1000);
        struct Told {
            std::atomic<int> times{0};
            std::atomic<size_t> sentBefore{0};
            std::atomic<size_t> sent{0};
        } told;
        q.setFileFailedCallback(
            [](void* c) {
                auto* t = static_cast<Told*>(c);
                t->sentBefore = t->sent.load();
                ++t->times;
            },
            &told);
        ASSERT_EQ(q.append("earlier\n\r", 9, 1000), TScpiReplyQueue::kAppended);
        ASSERT_EQ(q.appendFile("#header", 7, fd, static_cast<int64_t>(row.announced), "\n\r", 2),
                  TScpiReplyQueue::kAppended);
        EXPECT_EQ(q.size(), 9u + 7u + row.announced + 2u);
        ASSERT_EQ(q.append("later\n\r", 7, 1000), TScpiReplyQueue::kAppended);
        q.close();
        std::string got;
        std::vector<char> buf(333);
        uint64_t generation = 0;
        while (size_t n = q.peek(buf.data(), buf.size(), &generation)) {
            const size_t taken = n > 3 ? n - 3 : n;  // less than peeked now and then
            got.append(buf.data(), taken);
            told.sent = got.size();
            q.consume(taken, generation);
        }
        const std::string expected = "earlier\n\r#header" + content + std::string(row.announced - row.stored, '\0') +
                                     "\n\rlater\n\r";
        EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
        EXPECT_EQ(told.times.load(), row.stored < row.announced ? 1 : 0);
        if (row.stored < row.announced) {
            EXPECT_EQ(told.sentBefore.load(), 16u + row.stored);
        }
        EXPECT_FALSE(isOpen(fd));  // sent whole: let go
    }
}

// The queue owns a file it took until it is sent, cleared or dropped; one it did not take (too
// many waiting, or dropped) stays the caller's.
TEST(ReplyQueue, FilesTakenAreLetGoOnClearAndDropAndOthersStayTheCallers)
{
    for (const bool dropIt : {false, true}) {
        SCOPED_TRACE(dropIt ? "drop" : "clear");
        TScpiReplyQueue q(100);
        std::vector<int> fds;
        for (size_t i = 0; i <= kScpiReplyFilesHeld; ++i) {
            fds.push_back(memoryFile(std::string(500, 'f')));
            ASSERT_GE(fds.back(), 0);
        }
        for (size_t i = 0; i < kScpiReplyFilesHeld; ++i)
            ASSERT_EQ(q.appendFile(nullptr, 0, fds[i], 500, nullptr, 0), TScpiReplyQueue::kAppended);
        EXPECT_EQ(q.appendFile(nullptr, 0, fds.back(), 500, nullptr, 0), TScpiReplyQueue::kStalled);
        EXPECT_TRUE(isOpen(fds.back()));
        EXPECT_EQ(q.size(), kScpiReplyFilesHeld * 500);
        if (dropIt)
            q.drop();
        else
            q.clear();
        for (size_t i = 0; i < kScpiReplyFilesHeld; ++i)
            EXPECT_FALSE(isOpen(fds[i])) << i;
        EXPECT_EQ(q.size(), 0u);
        EXPECT_EQ(q.stillMs(), 0);
        EXPECT_EQ(q.appendFile(nullptr, 0, fds.back(), 500, nullptr, 0),
                  dropIt ? TScpiReplyQueue::kDropped : TScpiReplyQueue::kAppended);
        EXPECT_TRUE(isOpen(fds.back()));
        if (dropIt)
            ::close(fds.back());
    }
}

} // namespace
