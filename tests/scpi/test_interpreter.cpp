// The interpreter thread in process: its state machine on a small command tree of recording
// handlers, and its hand-off with a controller played by the test.
#include "board/lock.h"
#include "board/settings.h"
#include "core/gest_db.h"
#include "core/process.h"
#include "core/requests.h"
#include "scpi/Arbre.h"
#include "scpi/blockdata.h"
#include "scpi/io.h"
#include "scpi/memdat.h"
#include "scpi/help.h"
#include "scpi/params.h"
#include "scpi/scpi.h"
#include "tests/support/hangbound.h"
#include "tests/support/requestboxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- a small tree: TRIGger[:SEQuence]:LEVel|SLOPe|BAD|MULTi|QONLy?, WAIT, *OPC, MARK?, ... --

void addRequest(pipe_dial* requests, int16_t* count, int32_t code, intptr_t value)
{
    requests[*count] = pipe_dial{REQ_SET_PARAM, code, 0, value, 0.0f, 0};
    ++*count;
}

int hLevel(indic* ind, char* area, pipe_dial* requests, int16_t* count)
{
    *count = 0;
    if (ind->query) {
        PutMessage("LEV\n\r", 5);
        return 0;
    }
    addRequest(requests, count, 113, static_cast<intptr_t>(paramFloat(area, 0)));
    return 0;
}

// Reached as TRIGger[:SEQuence]:SLOPe: three levels, whatever the path to it.
int hSlope(indic* ind, char* area, pipe_dial* requests, int16_t* count)
{
    *count = 0;
    if (ind->count != 3)
        return kErrSuffixOutOfRange;
    addRequest(requests, count, 185, paramInt(area, 0));
    return 0;
}

// Fails after filling records: none of them may be posted.
int hBad(indic*, char*, pipe_dial* requests, int16_t* count)
{
    *count = 0;
    addRequest(requests, count, 999, 1);
    return 25;
}

int hMulti(indic*, char*, pipe_dial* requests, int16_t* count)
{
    *count = 0;
    for (int i = 1; i <= 3; ++i)
        addRequest(requests, count, 200 + i, i);
    return 0;
}

int hQueryOnly(indic*, char*, pipe_dial*, int16_t* count)
{
    *count = 0;
    PutMessage("Q\n\r", 3);
    return 0;
}

// Like *WAI: a kind-0 record, then post-action 10.
int hWait(indic* ind, char*, pipe_dial* requests, int16_t* count)
{
    requests[0] = pipe_dial{0, 0, 0, 0, 0.0f, 0};
    *count = 1;
    ind->postAction = 10;
    return 0;
}

int hOpc(indic* ind, char*, pipe_dial*, int16_t* count)
{
    *count = 0;
    ind->postAction = ind->query ? 12 : 11;
    return 0;
}

// The queued internal error numbers (oldest first) and the event register, read and cleared
// by the interpreter thread itself: "errs 10,2 esr 129\n\r".
int hMark(indic*, char*, pipe_dial*, int16_t* count)
{
    *count = 0;
    std::string text = "errs ";
    bool first = true;
    for (int e = memerr(2, 0); e != 0; e = memerr(2, 0)) {
        text += (first ? "" : ",") + std::to_string(e);
        first = false;
    }
    text += " esr " + std::to_string(memesr(7, 0, 0)) + "\n\r";
    PutMessage(text.data(), static_cast<int32_t>(text.size()));
    return 0;
}

// The reading group the unit runs in: "g <number>\n\r".
int hGroup(indic*, char*, pipe_dial*, int16_t* count)
{
    *count = 0;
    const std::string text = "g " + std::to_string(scpiReadingGroup()) + "\n\r";
    PutMessage(text.data(), static_cast<int32_t>(text.size()));
    return 0;
}

// Like HCOPy:SDUMp: one request, then the wait for the window's picture.
int hHardcopy(indic* ind, char*, pipe_dial* requests, int16_t* count)
{
    *count = 0;
    addRequest(requests, count, 30, 0);
    o_g_hardcopyBefore = hardcopyCount();
    ind->postAction = kPostActionHardcopy;
    return 0;
}

const entry eSeq[] = {
    {1, 1, 3, 5, "level", &hLevel, "c", nullptr},
    {1, 0, 4, 5, "slope", &hSlope, "b", nullptr},
    {1, 0, 3, 3, "bad", &hBad, nullptr, nullptr},
    {1, 0, 4, 5, "multi", &hMulti, nullptr, nullptr},
    {0, 1, 4, 5, "qonly", &hQueryOnly, nullptr, nullptr},
};
const node nSeq = {5, eSeq, -1};
const entry eTrig[] = {
    {1, 0, 3, 8, "sequence", nullptr, nullptr, &nSeq},
};
const node nTrig = {1, eTrig, 0};
const entry eRoot[] = {
    {1, 1, 4, 4, "*opc", &hOpc, nullptr, nullptr},
    {1, 0, 4, 7, "trigger", nullptr, nullptr, &nTrig},
    {1, 0, 4, 4, "wait", &hWait, nullptr, nullptr},
    {0, 1, 4, 4, "mark", &hMark, nullptr, nullptr},
    {0, 1, 4, 5, "group", &hGroup, nullptr, nullptr},
    {1, 0, 4, 5, "hcopy", &hHardcopy, nullptr, nullptr},
};
const node nRoot = {6, eRoot, -1};

struct TTaken {
    uint16_t kind;
    int32_t code;
    intptr_t value;
    intptr_t senderId;
    bool operator==(const TTaken& o) const
    {
        return kind == o.kind && code == o.code && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& os, const TTaken& t)
{
    return os << "{" << t.kind << "," << t.code << "," << t.value << "}";
}

TTaken set(int32_t code, intptr_t value)
{
    return TTaken{REQ_SET_PARAM, code, value, 0};
}

struct TControllerLog {
    std::mutex mutex;
    std::vector<TTaken> taken;
};
TControllerLog& controllerLog()
{
    static auto* log = new TControllerLog();
    return *log;
}

// A record no sender builds: it ends the controller stand-in.
constexpr uint16_t kEndController = 0xFFFF;

// Takes each record, notes it, applies a deviceError setting, releases.
void releasingController()
{
    for (;;) {
        pipe_dial r{};
        if (o_g_consMessageBox.receive(&r, true, 0) != 0)
            continue;
        if (r.kind == kEndController)
            return;
        {
            std::lock_guard<std::mutex> lock(controllerLog().mutex);
            controllerLog().taken.push_back(TTaken{r.kind, r.code, r.intValue, r.senderId});
        }
        if (r.kind == REQ_SET_PARAM && r.code == param::deviceError)
            data.deviceError = static_cast<int16_t>(r.intValue);
        scpi_SemP();
    }
}

// The interpreter and the controller stand-in of a test end with it, with whatever they left
// queued and the settings the test changed: the next test starts as after power-on.
class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setScpiTree(&nRoot);
        session_ = new TScpiMemorySession();
        releaseTimeoutMs_ = scpiReleaseTimeoutMs();
        blockTimeoutMs_ = scpiBlockTimeoutMs();
        deviceError_ = data.deviceError;
    }

    void TearDown() override
    {
        stopScpiInterpreter();
        if (controller_.joinable()) {
            const pipe_dial end{kEndController, 0, 0, 0, 0.0f, 0};
            while (o_g_consMessageBox.send(&end) != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            controller_.join();
        }
        drainRequestBoxes();
        takeRecords();
        delete session_;
        setScpiTree(nullptr);
        setScpiReleaseTimeoutMs(releaseTimeoutMs_);
        setScpiBlockTimeoutMs(blockTimeoutMs_);
        data.deviceError = deviceError_;
    }

    void startInterpreter()
    {
        ASSERT_EQ(startThread(&SCPI_id, scpi, nullptr, 40, true, "scpi"), 0);
    }

    void startController() { controller_ = std::thread(releasingController); }

    // Sends the input, then MARK? and returns every reply up to the mark's.
    std::string run(const std::string& input)
    {
        session_->send(input + "mark?\n");
        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        for (;;) {
            std::string r = session_->replies();
            if (r.find("errs ") != std::string::npos && r.size() >= 2 && r.compare(r.size() - 2, 2, "\n\r") == 0)
                return session_->takeReplies();
            if (std::chrono::steady_clock::now() > deadline)
                return "timeout: " + r;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static std::vector<TTaken> takeRecords()
    {
        std::lock_guard<std::mutex> lock(controllerLog().mutex);
        std::vector<TTaken> copy;
        copy.swap(controllerLog().taken);
        return copy;
    }

    TScpiMemorySession* session_ = nullptr;

private:
    std::thread controller_;
    int releaseTimeoutMs_ = 0;
    int blockTimeoutMs_ = 0;
    int16_t deviceError_ = 0;
};

// ---- state machine -------------------------------------------------------------------------

TEST_F(InterpreterTest, StartsWithPowerOnAndRunsUnitsInOrderFromItsOwnIdentity)
{
    startController();
    startInterpreter();
    EXPECT_EQ(run(""), "errs  esr 128\n\r");

    EXPECT_EQ(run("TRIG:SEQ:LEV 2;SLOP 1\n"), "errs  esr 0\n\r");
    std::vector<TTaken> taken = takeRecords();
    ASSERT_EQ(taken, (std::vector<TTaken>{set(113, 2), set(185, 1)}));
    for (const TTaken& t : taken)
        EXPECT_EQ(t.senderId, senderValue(SCPI_id));
}

struct TLineCase {
    const char* input;
    std::vector<TTaken> applied;
    const char* replies;  // before the mark's reply
    const char* errors;   // internal numbers, oldest first
};

// The event bit of the first error: command errors below 22, execution errors from 22.
std::string esrOf(const char* errors)
{
    if (!*errors)
        return "0";
    return std::atoi(errors) >= 22 ? "16" : "32";
}

TEST_F(InterpreterTest, LinesGiveTheirRequestsRepliesAndErrors)
{
    const TLineCase cases[] = {
        // Optional SEQuence left out, and found again after ";".
        {"TRIG:LEV 1\n", {set(113, 1)}, "", ""},
        {"trigger:sequence:level 1\n", {set(113, 1)}, "", ""},
        {"TRIG:LEV 1;SLOP 0\n", {set(113, 1), set(185, 0)}, "", ""},
        {"TRIG:SEQ:LEV 1;:SLOP 0\n", {set(113, 1)}, "", "10"},
        // ";" just before the end: -101 after the level was applied.
        {"TRIG:SEQ:LEV 1;\n", {set(113, 1)}, "", "2"},
        // A path node alone has no handler.
        {"TRIG\n", {}, "", "10"},
        {"TRIG:SEQ:SLOP?\n", {}, "", "2"},
        {"TRIG:QONL\n", {}, "", "2"},
        {"TRIG:QONL?\n", {}, "Q\n\r", ""},
        {"TRIG:LEV\n", {}, "", "7"},
        {"WAIT 5\n", {}, "", "6"},
        // Carriage return ends a unit like line feed, also after a blank.
        {"TRIG:LEV? \r\n", {}, "LEV\n\r", ""},
        {"TRIG:LEV?\r\n", {}, "LEV\n\r", ""},
        {"TRIG:LEV 3 \r\n", {set(113, 3)}, "", ""},
        {"TRIG:QONL? ;QONL?\n", {}, "Q\n\rQ\n\r", ""},
        {"TRIG:QONL?;TRIG:QONL?\n", {}, "Q\n\r", "10"},
        // A number first: one -128, the rest of the line is not run.
        {"5 TRIG:LEV 3\n", {}, "", "13"},
        {":5\n", {}, "", "13"},
        {"TRIG:LEV 1 2;SLOP 1\n", {}, "", "2"},
        {"NOPE;TRIG:LEV 1\nTRIG:LEV 2\n", {set(113, 2)}, "", "10"},
        {"TRIG:LEV 1;NOPE;SLOP 1\n", {set(113, 1)}, "", "10"},
        {"TRIG:ABCDEFGHIJKLM 1;SLOP 1\n", {}, "", "9"},
        // The failing second unit of three: the first stays, the third is ignored, and the
        // failing handler's records are not posted.
        {"TRIG:LEV 1;BAD;SLOP 1\n", {set(113, 1)}, "", "25"},
        {"TRIG:BAD\nTRIG:SLOP 1\n", {set(185, 1)}, "", "25"},
        {"TRIG:MULT\n", {set(201, 1), set(202, 2), set(203, 3)}, "", ""},
        // Common commands anywhere, without losing the path.
        {"TRIG:SEQ:LEV 1;*OPC?;SLOP 0\n", {set(113, 1), set(185, 0)}, "1\n\r", ""},
        {"TRIG:LEV 1;*OPC?;LEV?\n", {set(113, 1)}, "1\n\rLEV\n\r", ""},
        {"*OPC?;*OPC?\n", {}, "1\n\r1\n\r", ""},
        {"TRIG:SEQ:LEV 1\n*OPC?;TRIG:SLOP 1\n", {set(113, 1), set(185, 1)}, "1\n\r", ""},
        {"TRIG:SEQ:LEV 1;:TRIG:SLOP 1\n", {set(113, 1), set(185, 1)}, "", ""},
        // Several lines in one send, an empty unit, leading blanks.
        {"\n  TRIG:LEV 4\n\nTRIG:SLOP 2\n", {set(113, 4), set(185, 2)}, "", ""},
    };
    startController();
    startInterpreter();
    run("");
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(run(c.input), std::string(c.replies) + "errs " + c.errors + " esr " + esrOf(c.errors) + "\n\r");
        EXPECT_EQ(takeRecords(), c.applied);
    }
}

// The queries of one message read one state of the instrument (the measurement queries one record
// a channel): a new message, or a setting in the message, begins another reading.
TEST_F(InterpreterTest, QueriesOfAMessageShareAReadingUntilASetting)
{
    startController();
    startInterpreter();
    run("");
    const auto groups = [this](const std::string& line) {
        std::vector<std::string> out;
        const std::string r = run(line);
        for (size_t at = r.find("g "); at != std::string::npos; at = r.find("g ", at + 1))
            out.push_back(r.substr(at + 2, r.find('\n', at) - at - 2));
        return out;
    };
    const std::vector<std::string> one = groups("GROUP?;GROUP?;*OPC?;GROUP?\n");
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[0], one[1]);
    EXPECT_EQ(one[0], one[2]);
    const std::vector<std::string> two = groups("GROUP?\nGROUP?\n");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NE(two[0], two[1]);
    EXPECT_NE(two[0], one[0]);
    const std::vector<std::string> changed = groups("GROUP?;:TRIG:LEV 1;:GROUP?;GROUP?\n");
    ASSERT_EQ(changed.size(), 3u);
    EXPECT_NE(changed[0], changed[1]);
    EXPECT_EQ(changed[1], changed[2]);
    EXPECT_EQ(takeRecords(), std::vector<TTaken>{set(113, 1)});
}

TEST_F(InterpreterTest, OpcSetsTheOperationCompleteBit)
{
    startController();
    startInterpreter();
    run("");
    EXPECT_EQ(run("*OPC\n"), "errs  esr 1\n\r");
}

TEST_F(InterpreterTest, WaitReportsTheDeviceErrorInsideTheTableAndClearsIt)
{
    struct TCase {
        int16_t deviceError;
        const char* errors;
        std::vector<TTaken> applied;
    };
    const TCase cases[] = {
        {0, "", {TTaken{0, 0, 0, 0}}},
        {22, "22", {TTaken{0, 0, 0, 0}, set(130, 0)}},
        {5, "5", {TTaken{0, 0, 0, 0}, set(130, 0)}},
        // Outside 1..37 the number would leave the error table: -200.
        {99, "22", {TTaken{0, 0, 0, 0}, set(130, 0)}},
        {-3, "22", {TTaken{0, 0, 0, 0}, set(130, 0)}},
    };
    startController();
    startInterpreter();
    run("");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.deviceError);
        data.deviceError = c.deviceError;
        std::string reply = run("WAIT\n");
        EXPECT_EQ(reply.substr(0, reply.find(" esr")), std::string("errs ") + c.errors);
        EXPECT_EQ(takeRecords(), c.applied);
        EXPECT_EQ(data.deviceError, 0);
    }
}

// The messages the interpreter takes, counted through the hop probe.
std::atomic<int> g_messagesBound{0};

void countBinds(int hop)
{
    if (hop == kScpiHopMessageBound)
        ++g_messagesBound;
}

bool waitForMessagesBound(int n)
{
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (g_messagesBound.load() < n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Three clients, each served while the one before waits for its own: A's line, longer than its
// input queue, waits for its client; B's, as long, is taken in that wait and waits in turn; C's
// whole message is answered in B's wait. C's end ends only C: B goes on where it stood, its
// units after the wait still in the node of its first header, and A after it; no error is queued.
TEST_F(InterpreterTest, AMessageServedInsideAServedMessageEndsOnlyItself)
{
    startController();
    startInterpreter();
    EXPECT_EQ(run(""), "errs  esr 128\n\r");
    g_messagesBound = 0;
    setScpiHopProbe(countBinds);
    TScpiMemorySession a, b;
    std::string lineA;
    for (int i = 0; i < 1700; ++i)
        lineA += "*opc;";
    std::string lineB = "trig:seq:lev 1";
    for (int i = 0; i < 1500; ++i)
        lineB += ";lev 2";
    std::thread pushA([&] { a.send(lineA + "*op"); });
    EXPECT_TRUE(waitForMessagesBound(1));
    std::thread pushB([&] { b.send(lineB + ";qon"); });
    EXPECT_TRUE(waitForMessagesBound(2)) << "B is not taken in A's wait";
    const size_t before = session_->replyBytes();
    session_->send("*opc?\n");
    EXPECT_TRUE(session_->waitForReplies(before + 3, kHangBoundMs)) << "C is not answered in B's wait";
    pushA.join();
    pushB.join();
    b.send("ly?;qonly?\n");
    EXPECT_TRUE(b.waitUntilRead(kHangBoundMs));
    a.send("c?\n");
    EXPECT_TRUE(a.waitUntilRead(kHangBoundMs));
    setScpiHopProbe(nullptr);

    EXPECT_EQ(session_->takeReplies(), "1\n\r");
    EXPECT_EQ(b.replies(), "Q\n\rQ\n\r");
    EXPECT_EQ(a.replies(), "1\n\r");
    EXPECT_EQ(run(""), "errs  esr 1\n\r");
    const std::vector<TTaken> taken = takeRecords();
    EXPECT_EQ(taken.size(), 1501u);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), set(113, 2)), 1500);
}

// ---- hand-off ------------------------------------------------------------------------------

class HandoffTest : public InterpreterTest {
protected:
    static bool take(pipe_dial* r, int seconds = 5)
    {
        return o_g_consMessageBox.receive(r, true, seconds) == 0;
    }
    bool waitUntilReplyEnds()
    {
        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string r = session_->replies();
            if (r.size() >= 2 && r.compare(r.size() - 2, 2, "\n\r") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    static bool boxEmptyFor(int ms)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        pipe_dial r{};
        return !o_g_consMessageBox.peek(&r);
    }
};

TEST_F(HandoffTest, EachRequestWaitsForItsReleaseAndTheReplyComesAfterTheLast)
{
    startInterpreter();
    session_->send("TRIG:MULT;*OPC?\n");
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        pipe_dial r{};
        ASSERT_TRUE(take(&r));
        EXPECT_EQ(r.code, 200 + i);
        EXPECT_EQ(r.senderId, senderValue(SCPI_id));
        // Nothing more is posted and nothing is answered before the release.
        EXPECT_TRUE(boxEmptyFor(50));
        EXPECT_EQ(session_->replies(), "");
        scpi_SemP();
    }
    EXPECT_TRUE(session_->waitForReplies(3, kHangBoundMs));
    EXPECT_EQ(session_->replies(), "1\n\r");
}

TEST_F(HandoffTest, AReleaseWithNothingOutstandingIsNotKeptForTheNextRequest)
{
    startInterpreter();
    scpi_SemP();
    scpi_SemP();
    session_->send("TRIG:LEV 1;*OPC?\n");
    pipe_dial r{};
    ASSERT_TRUE(take(&r));
    EXPECT_EQ(r.code, 113);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(session_->replies(), "");
    scpi_SemP();
    EXPECT_TRUE(session_->waitForReplies(3, kHangBoundMs));
    EXPECT_EQ(session_->replies(), "1\n\r");
}

TEST_F(HandoffTest, SpuriousWakeUpsDoNotEndTheWait)
{
    startInterpreter();
    session_->send("TRIG:LEV 1;*OPC?\n");
    pipe_dial r{};
    ASSERT_TRUE(take(&r));
    for (int i = 0; i < 5; ++i) {
        TMutexLock lock(o_g_synchroScpiMutex);
        pthread_cond_broadcast(&o_g_synchroScpiCond);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(session_->replies(), "");
    scpi_SemP();
    EXPECT_TRUE(session_->waitForReplies(3, kHangBoundMs));
}

TEST_F(HandoffTest, AFullBoxIsRetriedUntilTheRequestIsQueued)
{
    pipe_dial filler{REQ_SCREEN, 0, 0, 0, 0.0f, kSenderTimer};
    int queued = 0;
    while (o_g_consMessageBox.send(&filler) == 0)
        ++queued;
    ASSERT_EQ(queued, kMessageBoxSlots - 1);

    startInterpreter();
    session_->send("TRIG:LEV 7;*OPC?\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Drain the fillers; the interpreter's record follows them once there was room.
    pipe_dial r{};
    for (int i = 0; i < queued; ++i) {
        ASSERT_TRUE(take(&r));
        ASSERT_EQ(r.kind, REQ_SCREEN);
    }
    ASSERT_TRUE(take(&r));
    EXPECT_EQ(r.kind, REQ_SET_PARAM);
    EXPECT_EQ(r.code, 113);
    EXPECT_EQ(r.intValue, 7);
    EXPECT_TRUE(boxEmptyFor(50));
    scpi_SemP();
    EXPECT_TRUE(session_->waitForReplies(3, kHangBoundMs));
    EXPECT_EQ(session_->replies(), "1\n\r");
}

// A controller that withholds its release (a step waiting for an acquisition that never comes)
// holds the interpreter only for the bound: the command ends with -300, the requests after the
// withheld one are not posted, and the session goes on. The late release then frees only the
// request it belongs to, never a later one.
TEST_F(HandoffTest, AWithheldReleaseEndsTheCommandAfterTheBoundAndTheSessionGoesOn)
{
    setScpiReleaseTimeoutMs(300);
    startInterpreter();
    session_->send("TRIG:MULT\nmark?\n");
    pipe_dial r{};
    ASSERT_TRUE(take(&r));
    EXPECT_EQ(r.code, 201);
    ASSERT_TRUE(session_->waitForReplies(1, kHangBoundMs));
    ASSERT_TRUE(waitUntilReplyEnds());
    EXPECT_EQ(session_->takeReplies(), "errs 33 esr 136\n\r");  // power on, device-dependent error
    EXPECT_TRUE(boxEmptyFor(50)) << "the requests after the withheld one are dropped";

    scpi_SemP();  // late, for request 201
    // The next wait gets a hang bound: a loaded host may hold this thread past 300 ms below.
    setScpiReleaseTimeoutMs(kHangBoundMs);
    session_->send("TRIG:LEV 1;*OPC?\n");
    ASSERT_TRUE(take(&r));
    EXPECT_EQ(r.code, 113);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(session_->replies(), "");
    scpi_SemP();
    EXPECT_TRUE(waitUntilReplyEnds());
    EXPECT_EQ(session_->replies(), "1\n\r");
}

// Stopped while it waits for a release, then while it waits for input, the interpreter ends at
// once; the request it left unreleased is forgotten, so that the next interpreter's request
// waits for a release of its own.
TEST_F(HandoffTest, AStoppedInterpreterEndsItsWaitsAndItsSuccessorWaitsForItsOwnRelease)
{
    // A stop that waited for the release bound would take the hang bound; one that ends the
    // wait takes far less than half of it on any host.
    setScpiReleaseTimeoutMs(kHangBoundMs);
    startInterpreter();
    session_->send("TRIG:LEV 1;*OPC?\n");
    pipe_dial r{};
    ASSERT_TRUE(take(&r));
    auto stopTakes = [] {
        const auto start = std::chrono::steady_clock::now();
        stopScpiInterpreter();
        return std::chrono::steady_clock::now() - start;
    };
    EXPECT_LT(stopTakes(), kHangBound / 2) << "waited for the release bound";
    EXPECT_EQ(session_->replies(), "");

    startInterpreter();
    session_->send("TRIG:LEV 2;*OPC?\n");
    ASSERT_TRUE(take(&r));
    EXPECT_EQ(r.code, 113);
    EXPECT_EQ(r.intValue, 2);
    scpi_SemP();
    EXPECT_TRUE(waitUntilReplyEnds());
    EXPECT_EQ(session_->takeReplies(), "1\n\r");
    EXPECT_LT(stopTakes(), kHangBound / 2) << "waiting for input";
}

// A stand-in controller that knows it will not release in time ends the wait at once, as the
// bound would: far below the hang bound, the command ends with -300 and the late release
// still frees only its own request.
TEST_F(HandoffTest, EndingTheReleaseWaitActsAsItsBoundAtOnce)
{
    const int saved = scpiReleaseTimeoutMs();
    setScpiReleaseTimeoutMs(kHangBoundMs);
    startInterpreter();
    session_->send("TRIG:MULT\nmark?\n");
    pipe_dial r{};
    ASSERT_TRUE(take(&r));
    EXPECT_EQ(r.code, 201);
    scpiEndReleaseWaits();
    ASSERT_TRUE(waitUntilReplyEnds());
    EXPECT_EQ(session_->takeReplies(), "errs 33 esr 136\n\r");
    EXPECT_TRUE(boxEmptyFor(50));

    scpi_SemP();  // late, for request 201
    // The next wait gets a hang bound: a loaded host may hold this thread past 300 ms below.
    setScpiReleaseTimeoutMs(kHangBoundMs);
    session_->send("TRIG:LEV 1;*OPC?\n");
    ASSERT_TRUE(take(&r));
    EXPECT_EQ(r.code, 113);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(session_->replies(), "") << "a request posted after the call waits for its own release";
    scpi_SemP();
    EXPECT_TRUE(waitUntilReplyEnds());
    EXPECT_EQ(session_->replies(), "1\n\r");
    setScpiReleaseTimeoutMs(saved);
}

// Every time setting of the board but the release bound at its longest (an hour), for the test's
// life: a wait that ends within a test's hang bound follows the release bound.
class TOtherTimeSettingsAtAnHour {
public:
    TOtherTimeSettingsAtAnHour()
    {
        for (const BoardSetting* s : boardSettings()) {
            const std::string name = s->name();
            const auto endsWith = [&name](const char* end) {
                const size_t n = std::strlen(end);
                return name.size() > n && name.compare(name.size() - n, n, end) == 0;
            };
            if (s == &setting::scpiReleaseTimeoutMs || !s->isNumber() || !(endsWith("_MS") || endsWith("_S")))
                continue;
            saved_.emplace_back(s, s->value());
            s->set(endsWith("_MS") ? 3600 * 1000 : 3600);
        }
    }
    ~TOtherTimeSettingsAtAnHour()
    {
        for (const auto& [s, value] : saved_)
            s->set(value);
    }

private:
    std::vector<std::pair<const BoardSetting*, int>> saved_;
};

// The wait for a hard copy's picture follows the release bound: a picture the window never
// saves is reported (-200) once that bound passed, here 300 ms, not after a fixed 30 s nor
// after any other setting's time, all of them an hour here.
TEST_F(HandoffTest, APictureNeverSavedIsReportedAfterTheReleaseBound)
{
    TOtherTimeSettingsAtAnHour others;
    setScpiReleaseTimeoutMs(300);
    startInterpreter();
    session_->send("HCOP\nmark?\n");
    pipe_dial r{};
    ASSERT_TRUE(take(&r));
    EXPECT_EQ(r.code, 30);
    hardcopyAsked();  // the window takes the request and never ends it
    scpi_SemP();
    // Bounds only a hang: far above 300 ms, below the 30 s of a fixed wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (session_->replies().find("\n\r") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(session_->takeReplies(), "errs 22 esr 144\n\r");  // power on, execution error
    hardcopyEnded(0);  // none left open for the next test
}

// A picture reported not saved is not saved later: a window that comes to it after the release
// bound passed (a loaded host) is told to give it up. The next one is written and reported saved.
TEST_F(HandoffTest, APictureReportedNotSavedIsGivenUpAndTheNextIsSaved)
{
    setScpiReleaseTimeoutMs(300);
    startInterpreter();
    session_->send("HCOP\nmark?\n");
    pipe_dial r{};
    ASSERT_TRUE(take(&r));
    hardcopyAsked();  // the window has it queued and comes to it late
    scpi_SemP();
    const auto reported = [this] {
        for (THangDeadline end; session_->replies().find("\n\r") == std::string::npos && end.ahead();)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return session_->takeReplies();
    };
    EXPECT_EQ(reported(), "errs 22 esr 144\n\r");
    EXPECT_FALSE(hardcopyStarts()) << "a picture reported not saved would be saved";
    hardcopyEnded(19);

    setScpiReleaseTimeoutMs(kHangBoundMs);  // only a hang
    session_->send("HCOP\nmark?\n");
    ASSERT_TRUE(take(&r));
    hardcopyAsked();
    scpi_SemP();
    EXPECT_TRUE(hardcopyStarts());
    hardcopyEnded(0);
    EXPECT_EQ(reported(), "errs  esr 0\n\r");
}

TEST_F(HandoffTest, ASemVFromAnotherThreadCarriesThatThreadsIdentity)
{
    // Before the controller has written SCPI_id, the record already names its poster.
    std::atomic<intptr_t> self{0};
    std::thread poster([&self] {
        self = senderValue(pthread_self());
        pipe_dial clear{REQ_SET_PARAM, param::deviceError, 0, 0, 0.0f, 0};
        scpi_SemV(&clear);
    });
    pipe_dial r{};
    ASSERT_TRUE(take(&r));
    EXPECT_EQ(r.senderId, self.load());
    EXPECT_NE(r.senderId, 0);
    scpi_SemP();
    poster.join();
}

} // namespace

namespace {

// ---- the real command tree -----------------------------------------------------------------

TEST_F(InterpreterTest, RealTreeAnswersErrorsThroughSystErrInQueueOrder)
{
    setScpiTree(nullptr);
    startController();
    startInterpreter();
    // A path node alone, a number first, then a set of a query-only header.
    session_->send("ARM\n5 ABC\n:SYST:ERR?;ERR?\nSYST:ERR? \r\n");
    const std::string expected = "-113,Undefined header\n\r-128,Numeric data not allowed\n\r"
                                 "0,No error \n\r";
    ASSERT_TRUE(session_->waitForReplies(expected.size(), kHangBoundMs)) << session_->replies();
    EXPECT_EQ(session_->replies(), expected);
    EXPECT_TRUE(takeRecords().empty());
}

// A block that ends by its time-out, short or refused for its size: its bytes are gone, and the
// next line the client sends after the pause is read and answered, whatever the transport.
TEST_F(InterpreterTest, TheLineAfterATimedOutBlockIsAnswered)
{
    setScpiTree(nullptr);
    setScpiBlockTimeoutMs(200);
    startController();
    startInterpreter();
    struct Row {
        const char* block;
        const char* error;
    };
    // The line ends are block bytes: the input stops inside the block.
    for (const Row& row : {Row{"ZC:CAL:LIST #210abc\n", "-360,Communication error\n\r"},
                           Row{"ZC:CAL:LIST #9999999999\n", "-360,Communication error\n\r"}}) {
        SCOPED_TRACE(row.block);
        session_->send(row.block);
        // The pause lasts until the block has ended: on a loaded host a fixed pause could end
        // before the interpreter waited, and the next line then rightly went into the block.
        ASSERT_TRUE(session_->waitUntilRead(kHangBoundMs)) << "the block never ended";
        session_->send("SYST:ERR?\nSYST:ERR?\n");
        const std::string expected = std::string(row.error) + "0,No error \n\r";
        const auto deadline = std::chrono::steady_clock::now() + kHangBound;
        while (session_->replies().size() < expected.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(session_->takeReplies(), expected);
    }
}

// Two clients stopped inside blocks, one taken while the other waited: a third is answered, and
// each block then ends with its own outcome once its client goes on, the one taken last first.
TEST_F(InterpreterTest, ClientsStoppedInsideBlocksHoldNobodyAndGoOnAfterwards)
{
    setScpiTree(nullptr);
    setScpiBlockTimeoutMs(kHangBoundMs);
    startController();
    startInterpreter();
    TScpiMemorySession second, third;
    // A refused size: the ten bytes are read and dropped, then -222.
    session_->send("ZC:CAL:LIST #210abc\n");
    EXPECT_FALSE(session_->waitUntilRead(200));
    second.send("*CLS;ZC:CAL:LIST #210xy\n");
    EXPECT_FALSE(second.waitUntilRead(200));
    third.send("*ESE 4;*ESE?\n");
    ASSERT_TRUE(third.waitForReplies(3, kHangBoundMs));
    EXPECT_EQ(third.takeReplies(), "4\n\r");

    second.send("zabcdef\n*ESE?;:SYST:ERR?\n");
    ASSERT_TRUE(second.waitForReplies(27, kHangBoundMs)) << second.replies();
    EXPECT_EQ(second.takeReplies(), "4\n\r-222,Data out of range\n\r");
    session_->send("defghi\nSYST:ERR?;ERR?\n");
    ASSERT_TRUE(session_->waitForReplies(37, kHangBoundMs)) << session_->replies();
    EXPECT_EQ(session_->takeReplies(), "-222,Data out of range\n\r0,No error \n\r");
}

// A client that stops inside its block is not taken in the middle of another client's block: the
// other block goes on as its bytes come, whole messages are still answered in between, and the
// stopped block is served once its own bytes come.
TEST_F(InterpreterTest, AnIncompleteBlockIsNotTakenInsideAnotherClientsBlock)
{
    setScpiTree(nullptr);
    setScpiBlockTimeoutMs(kHangBoundMs);
    startController();
    startInterpreter();
    TScpiMemorySession stopped, asking;
    session_->send("ZC:CAL:LIST #210abc\n");
    EXPECT_FALSE(session_->waitUntilRead(200));
    stopped.send("ZC:CAL:LIST #210xy\n");
    asking.send("*ESE 4;*ESE?\n");
    ASSERT_TRUE(asking.waitForReplies(3, kHangBoundMs));
    EXPECT_EQ(asking.takeReplies(), "4\n\r");
    // The first block's rest: it ends while the stopped one still waits for its bytes.
    session_->send("defghi\nSYST:ERR?\n");
    ASSERT_TRUE(session_->waitForReplies(24, kHangBoundMs)) << session_->replies();
    EXPECT_EQ(session_->takeReplies(), "-222,Data out of range\n\r");
    stopped.send("zabcdef\nSYST:ERR?\n");
    ASSERT_TRUE(stopped.waitForReplies(24, kHangBoundMs)) << stopped.replies();
    EXPECT_EQ(stopped.takeReplies(), "-222,Data out of range\n\r");
}

// A transfer under way (its client sends more than its input holds) is served while another
// client's block waits at the top for bytes that do not come, instead of waiting for that one.
TEST_F(InterpreterTest, ATransferUnderWayIsServedWhileABlockWaitsForItsClient)
{
    setScpiTree(nullptr);
    setScpiBlockTimeoutMs(kHangBoundMs);
    startController();
    startInterpreter();
    TScpiMemorySession transfer;
    session_->send("ZC:CAL:LIST #210abc\n");
    EXPECT_FALSE(session_->waitUntilRead(200));
    // A refused size: the bytes are still read and dropped, then -222.
    std::thread pusher([&] { transfer.send("ZC:CAL:LIST #520000" + std::string(20000, 'x') + "\nSYST:ERR?\n"); });
    const bool answered = transfer.waitForReplies(24, kHangBoundMs);
    session_->send("defghi\nSYST:ERR?\n");
    pusher.join();
    ASSERT_TRUE(answered) << transfer.replies();
    EXPECT_EQ(transfer.takeReplies(), "-222,Data out of range\n\r");
    ASSERT_TRUE(session_->waitForReplies(24, kHangBoundMs)) << session_->replies();
    EXPECT_EQ(session_->takeReplies(), "-222,Data out of range\n\r");
}

// A client known to send nothing more ends a block short of its count at once, as the block
// time-out would (here the hang bound): the interpreter has then read everything, and the next line
// is answered.
TEST_F(InterpreterTest, ASilentClientEndsAShortBlockAtOnce)
{
    setScpiTree(nullptr);
    const int saved = scpiBlockTimeoutMs();
    setScpiBlockTimeoutMs(kHangBoundMs);
    startController();
    startInterpreter();
    session_->send("ZC:CAL:LIST #210abc\n");
    EXPECT_FALSE(session_->waitUntilRead(200)) << "the block waits for the rest while the client may send it";
    session_->fallSilent();
    ASSERT_TRUE(session_->waitUntilRead(kHangBoundMs));
    session_->send("SYST:ERR?\nSYST:ERR?\n");
    const std::string expected = "-360,Communication error\n\r0,No error \n\r";
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (session_->replies().size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(session_->takeReplies(), expected);
    setScpiBlockTimeoutMs(saved);
}

} // namespace
