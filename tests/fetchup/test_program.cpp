// fetchup as a child process against the firmware server of the test process.
#include "fetchup/updater.h"
#include "board/board.h"
#include "tests/fetchup/fetchupfixture.h"
#include "tests/support/benchviewprocess.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/hangbound.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::string A = "release file a\n", B = "release file b\n", A2 = "release file a, changed\n";
using Paths = std::vector<std::string>;

std::string at(const char* name) { return std::string(kFirmwarePath) + name; }

std::string dateAgo(long seconds) { return std::to_string(static_cast<long>(std::time(nullptr)) - seconds); }

class FetchupProgram : public FetchupTest {
protected:
    // No part file left in the staging folder.
    bool noPartFiles()
    {
        DIR* d = ::opendir(hostPath(kStagingDir).c_str());
        if (!d)
            return true;
        bool none = true;
        while (dirent* e = ::readdir(d))
            none = none && std::string(e->d_name).find(".part") == std::string::npos;
        ::closedir(d);
        return none;
    }
    // The second stage of example 1: a.bin and b.bin accepted, a.bin changed on the server,
    // b.bin already staged.
    void secondStage()
    {
        put(kAcceptedIndex, index({{"a.bin", A}, {"b.bin", B}}));
        put("/media/private/update/download/a.bin", A);
        put("/media/private/update/download/b.bin", B);
        put(kStagedIndex, index({{"a.bin", A2}, {"b.bin", B}}));
        serve("a.bin", A2);
        serve("b.bin", B);
    }
    // A start in this process, without the program's start wait, against the test's server (its
    // certificate trusted as the program trusts it); false when it did not end within 120 s, a
    // bound against a hang only.
    bool startHere()
    {
        setFirmwareServer(QString::fromStdString(server_.url()));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(tls.caCertificates()
                              + QSslCertificate::fromPath(QString::fromStdString(hostPath("/sim/fw-cert.pem"))));
        QSslConfiguration::setDefaultConfiguration(tls);
        bool ended = false;
        QEventLoop loop;
        setFinishHook([&] {
            ended = true;
            loop.quit();
        });
        {
            Updater u;
            u.start();
            if (!ended) {
                QTimer::singleShot(kHangBoundMs, &loop, &QEventLoop::quit);
                loop.exec();
            }
        }
        setFinishHook(nullptr);
        return ended;
    }
};

} // namespace

TEST(FetchupVersion, PrintsAndExits)
{
    for (const char* arg : {"-V", "-v"}) {
        int status = -1;
        EXPECT_EQ("1.05\n", programOutput(besideProgram(FETCHUP_EXE), arg, &status)) << arg;
        EXPECT_EQ(0, status) << arg;
    }
}

TEST_F(FetchupProgram, TwoArgumentsRunTheProgram)
{
    serve("index", index({{"a.bin", A}}));
    ASSERT_EQ(0, run({"-V", "x"}));
    EXPECT_EQ(Paths{at("index")}, requests());
}

TEST_F(FetchupProgram, StartDecisions)
{
    const struct {
        const char* name;
        const char* date;  // nullptr: no date file
        bool ready, sdUpdate, sdIndex;
        Paths requests;
        bool marker;
    } cases[] = {
        {"a release waits, even with an SD update", nullptr, true, true, true, {}, true},
        {"checked 29 days ago", "29", false, false, false, {}, false},
        {"checked 31 days ago", "31", false, false, false, {at("index")}, false},
        {"a date 40 days ahead", "-40", false, false, false, {at("index")}, false},
        {"a date 10 days ahead", "-10", false, false, false, {}, false},
        {"an SD update, whatever the date", "1", false, true, true, {}, true},
        {"an SD update without its index", nullptr, false, true, false, {at("index")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        serve("index", index({{"a.bin", A}}));
        std::string date;
        if (c.date) {
            date = dateAgo(std::atol(c.date) * 86400);
            put(kDateFile, date);
        }
        if (c.ready)
            put(kReadyMarker, "");
        if (c.sdUpdate) {
            put("/media/user/sdcard_p1/update/a.bin", A);
            if (c.sdIndex)
                put("/media/user/sdcard_p1/update/index", index({{"a.bin", A}}));
        }
        ASSERT_EQ(0, run());
        EXPECT_EQ(c.requests, requests());
        EXPECT_EQ(c.marker, exists(kReadyMarker));
        if (c.sdUpdate && c.sdIndex && !c.ready) {
            EXPECT_EQ(A, file("/media/private/update/download/a.bin"));
            EXPECT_EQ(index({{"a.bin", A}}), file(kAcceptedIndex));
            EXPECT_FALSE(exists(kCopyMarker));
            EXPECT_NE(date, file(kDateFile)) << "renewed";
        } else if (c.date) {
            EXPECT_EQ(date, file(kDateFile)) << "never written by a check that ends early or a first stage";
        }
    }
}

TEST_F(FetchupProgram, FirstStageFetchesTheIndexOnly)
{
    const std::string served = index({{"a.bin", A}});
    const struct {
        const char* name;
        std::function<void(FetchupProgram*)> fault;
        bool stored;
        // Ended by the transfer time-out, which on a loaded host may strike before the request
        // has reached the server.
        bool timedOut;
    } cases[] = {
        {"good", [](FetchupProgram*) {}, true, false},
        {"404", [](FetchupProgram* t) { t->server_.setStatus("index", 404); }, false, false},
        {"204", [](FetchupProgram* t) { t->server_.setStatus("index", 204); }, false, false},
        {"301", [](FetchupProgram* t) { t->server_.setStatus("index", 301); }, false, false},
        {"stall after the headers", [](FetchupProgram* t) { t->server_.setStall("index", simboard::TFirmwareServer::TStall::AfterHeaders); }, false, true},
        {"silent", [](FetchupProgram* t) { t->server_.setStall("index", simboard::TFirmwareServer::TStall::Silent); }, false, true},
        {"closed in the middle", [](FetchupProgram* t) { t->server_.setCloseMidBody("index"); }, false, false},
        {"untrusted certificate", [](FetchupProgram* t) {
             std::string why;
             ASSERT_TRUE(simboard::makeServerCertificate(t->hostPath("/sim/other-cert.pem"), t->hostPath("/sim/other-key.pem"), &why)) << why;
             t->server_.setCertificate(t->hostPath("/sim/other-cert.pem"), t->hostPath("/sim/other-key.pem"));
         }, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        serve("index", served);
        c.fault(this);
        ASSERT_EQ(0, run());
        if (c.timedOut && requests().empty()) {
            // Given up before its request arrived: nothing else was asked for either.
        } else if (std::string(c.name) != "untrusted certificate") {
            EXPECT_EQ(Paths{at("index")}, requests());
        }
        EXPECT_EQ(c.stored, exists(kStagedIndex));
        if (c.stored) {
            EXPECT_EQ(served, file(kStagedIndex));
        }
        EXPECT_FALSE(exists(kReadyMarker));
        EXPECT_FALSE(exists(kDateFile));
        EXPECT_TRUE(noPartFiles());
    }
}

TEST_F(FetchupProgram, OnlyTheLoopbackServerIsReached)
{
    serve("index", index({{"a.bin", A}}));
    for (const std::string& server : {std::string(), std::string("https://192.0.2.1:443"),
                                      std::string("https://localhost:") + std::to_string(server_.port())}) {
        SCOPED_TRACE(server);
        writeScenario(server);
        ASSERT_EQ(0, run());
        EXPECT_TRUE(requests().empty());
        EXPECT_FALSE(exists(kStagedIndex));
    }
}

TEST_F(FetchupProgram, SecondStageFetchesWhatChanged)
{
    // Example 1: only a.bin is asked for; the release is verified and announced.
    secondStage();
    ASSERT_EQ(0, run());
    EXPECT_EQ(Paths{at("a.bin")}, requests());
    EXPECT_FALSE(exists(kStagedIndex));
    EXPECT_EQ(index({{"a.bin", A2}, {"b.bin", B}}), file(kAcceptedIndex));
    const long date = std::atol(file(kDateFile).c_str());
    EXPECT_LE(std::labs(date - static_cast<long>(std::time(nullptr))), 5);
    EXPECT_EQ(std::string::npos, file(kDateFile).find('\n'));
    EXPECT_TRUE(exists(kReadyMarker));
    EXPECT_EQ("", file(kReadyMarker));
    EXPECT_FALSE(exists(kCopyMarker));
    EXPECT_EQ(A2, file("/media/private/update/download/a.bin"));
}

TEST_F(FetchupProgram, SecondStageFailuresLeaveNoMarker)
{
    const struct {
        const char* name;
        std::function<void(FetchupProgram*)> fault;
        Paths requests;
        rlim_t fileLimit;  // bytes a file may reach while fetchup runs; 0: no limit
        bool keepsEarlierFile;  // the staged a.bin stays as it was: no piece of the new one
    } cases[] = {
        {"a changed byte", [](FetchupProgram* t) { t->server_.setChangedByte("a.bin"); }, {at("a.bin")}, 0, false},
        {"404", [](FetchupProgram* t) { t->server_.setStatus("a.bin", 404); }, {at("a.bin")}, 0, false},
        {"closed in the middle", [](FetchupProgram* t) { t->server_.setCloseMidBody("a.bin"); }, {at("a.bin")}, 0, false},
        {"upper-case digest", [](FetchupProgram* t) {
             std::string text = t->file(kStagedIndex);
             for (size_t i = 0; i < 32; ++i)
                 text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
             t->put(kStagedIndex, text);
         }, {at("a.bin")}, 0, false},
        {"a name leaving the folder", [](FetchupProgram* t) {
             t->put(kStagedIndex, t->file(kStagedIndex) + t->md5(A) + "  ../escape\n");
         }, {}, 0, false},
        // The medium fills up under the download: its writes or its flush fail.
        {"a full medium", [](FetchupProgram* t) {
             const std::string big(64 << 10, 'x');
             t->serve("a.bin", big);
             t->put(kStagedIndex, index({{"a.bin", big}, {"b.bin", B}}));
         }, {at("a.bin")}, 4096, true},
        // The arrived file cannot take its name: a folder of that name stands in the way.
        {"the name taken by a folder", [](FetchupProgram* t) {
             const std::string target = t->hostPath("/media/private/update/download/a.bin");
             ::unlink(target.c_str());
             ::mkdir(target.c_str(), 0755);
             t->put("/media/private/update/download/a.bin/inside", "x");
         }, {at("a.bin")}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        secondStage();
        const std::string accepted = file(kAcceptedIndex);
        c.fault(this);
        int status = -1;
        if (c.fileLimit) {
            // Inherited by fetchup.
            TFileSizeLimit full(c.fileLimit);
            ASSERT_TRUE(full.set());
            status = run();
        } else {
            status = run();
        }
        ASSERT_EQ(0, status);
        EXPECT_EQ(c.requests, requests());
        EXPECT_FALSE(exists(kReadyMarker));
        EXPECT_FALSE(exists(kStagedIndex));
        EXPECT_EQ(accepted, file(kAcceptedIndex));
        EXPECT_FALSE(exists(kDateFile));
        EXPECT_FALSE(exists("/media/private/escape"));
        EXPECT_TRUE(noPartFiles());
        if (c.keepsEarlierFile) {
            EXPECT_EQ(file("/media/private/update/download/a.bin"), A);
        }
    }
}

// The medium fills up after the release arrived and verified: the accepted index cannot be
// written. Nothing is announced, the earlier index stays whole, and the next start fetches what
// changed again and accepts the release.
TEST_F(FetchupProgram, AnIndexThatCannotBeWrittenAcceptsNothingAndTheNextStartTriesAgain)
{
    secondStage();
    const std::string accepted = file(kAcceptedIndex), staged = file(kStagedIndex);
    ASSERT_LT(A2.size() + 16, staged.size());
    {
        // Room for the changed file, not for the index. Inherited by fetchup.
        TFileSizeLimit full(A2.size() + 16);
        ASSERT_TRUE(full.set());
        ASSERT_EQ(0, run());
    }
    EXPECT_EQ(Paths{at("a.bin")}, requests());
    EXPECT_FALSE(exists(kReadyMarker));
    EXPECT_EQ(accepted, file(kAcceptedIndex));
    EXPECT_EQ(staged, file(kStagedIndex));
    EXPECT_FALSE(exists(kDateFile)) << "a renewed date would hold the next check off for 30 days";
    EXPECT_FALSE(exists(kAcceptedIndexPart));

    ASSERT_EQ(0, run());
    EXPECT_EQ((Paths{at("a.bin"), at("a.bin")}), requests());
    EXPECT_TRUE(exists(kReadyMarker));
    EXPECT_EQ(staged, file(kAcceptedIndex));
    EXPECT_FALSE(exists(kStagedIndex));
    EXPECT_TRUE(exists(kDateFile));
}

// A power cut at any step of the second stage loses no release: the next start announces it, or
// fetches what changed again and announces it then; it never finds nothing new.
TEST_F(FetchupProgram, APowerCutAtAnyStepLeavesTheReleaseToTheNextStart)
{
    const std::string released = index({{"a.bin", A2}, {"b.bin", B}});
    int cuts = 0;
    for (int flush = 1; flush <= 100; ++flush) {
        SCOPED_TRACE("killed after flush " + std::to_string(flush));
        removeTree(hostPath(kUpdateDir));
        secondStage();
        const int status = run({}, {"BENCHVIEW_FETCHUP_KILL_AT_SYNC=" + std::to_string(flush)});
        if (status == 0)
            break;  // fewer flushes than that: every step was cut
        ASSERT_EQ(128 + SIGKILL, status);
        ++cuts;
        ASSERT_TRUE(startHere());
        EXPECT_TRUE(exists(kReadyMarker));
        EXPECT_EQ(released, file(kAcceptedIndex));
        EXPECT_FALSE(exists(kStagedIndex));
        EXPECT_FALSE(exists(kAcceptedIndexPart));
        EXPECT_EQ(A2, file("/media/private/update/download/a.bin"));
        EXPECT_TRUE(exists(kDateFile));
    }
    // The download's, the check's, the index's, the date's and the marker's flushes at least.
    EXPECT_GE(cuts, 8);
}

// The home screen takes the marker away when the user accepts the offer, which may come in the
// first seconds of a boot, before fetchup has looked at what a power cut left. Whatever step the
// cut stopped, the release is offered once: not again by the start that follows the acceptance,
// nor by the checks of the months after, against the same release on the server.
TEST_F(FetchupProgram, AReleaseCutAnywhereAndAcceptedAtTheNextBootIsOfferedOnce)
{
    const std::string released = index({{"a.bin", A2}, {"b.bin", B}});
    int cutsAfterTheMarker = 0;
    for (int flush = 1; flush <= 100; ++flush) {
        SCOPED_TRACE("killed after flush " + std::to_string(flush));
        removeTree(hostPath(kUpdateDir));
        secondStage();
        serve("index", released);
        const int status = run({}, {"BENCHVIEW_FETCHUP_KILL_AT_SYNC=" + std::to_string(flush)});
        if (status == 0)
            break;  // fewer flushes than that: every step was cut
        ASSERT_EQ(128 + SIGKILL, status);
        if (exists(kReadyMarker))
            ++cutsAfterTheMarker;
        // What the home screen offers, and the user accepts at once.
        std::vector<std::string> offers;
        const auto boot = [&](const char* when) {
            if (exists(kAcceptedIndex) && exists(kReadyMarker)) {
                offers.push_back(when);
                put("/media/private/update/updateOk", "");
                ::unlink(hostPath(kReadyMarker).c_str());
            }
        };
        boot("at the boot after the cut");
        ASSERT_TRUE(startHere());
        boot("after fetchup's start");
        // A month later: the index, then what it lists anew.
        for (const char* check : {"after the next check's index", "after the next check's files"}) {
            ::unlink(hostPath(kDateFile).c_str());
            ASSERT_TRUE(startHere());
            boot(check);
        }
        EXPECT_EQ(1u, offers.size()) << ::testing::PrintToString(offers);
        EXPECT_EQ(released, file(kAcceptedIndex));
    }
    // The marker's own flush, the folder's and the staged index's removal at least.
    EXPECT_GE(cutsAfterTheMarker, 3);
}

// What a power cut left of an acceptance, as the next start finds it: the release of the second
// stage fetched whole, its index part and the date written. A proposal is accepted only when the
// part and every file of the release are whole; otherwise nothing is announced and the check runs
// at once, fetching what is not whole again.
TEST_F(FetchupProgram, AnInterruptedAcceptanceIsFinishedOnlyForAWholeRelease)
{
    const std::string released = index({{"a.bin", A2}, {"b.bin", B}});
    const struct {
        const char* name;
        bool markerPart;  // the marker was not made yet
        std::string indexPart, stagedA;
        bool markerAfter;
        Paths requests;
    } cases[] = {
        {"proposed, whole", true, released, A2, true, {}},
        {"proposed, a staged file damaged", true, released, "release file a, damaged\n", true, {at("a.bin")}},
        {"proposed, the index part cut short", true, released.substr(0, 40), A2, true, {at("a.bin")}},
        // The marker was made and the user has accepted the offer since.
        {"marked, the marker taken by the user", false, released, A2, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        secondStage();
        put("/media/private/update/download/a.bin", c.stagedA);
        put(kAcceptedIndexPart, c.indexPart);
        if (c.markerPart)
            put(kReadyMarkerPart, "");
        put(kDateFile, dateAgo(0));
        ASSERT_TRUE(startHere());
        EXPECT_EQ(c.requests, requests());
        EXPECT_EQ(c.markerAfter, exists(kReadyMarker));
        EXPECT_EQ(released, file(kAcceptedIndex));
        EXPECT_EQ(A2, file("/media/private/update/download/a.bin"));
        EXPECT_FALSE(exists(kAcceptedIndexPart));
        EXPECT_FALSE(exists(kReadyMarkerPart));
        EXPECT_FALSE(exists(kStagedIndex));
    }
}

TEST_F(FetchupProgram, IdenticalIndexRenewsTheDate)
{
    put(kAcceptedIndex, index({{"a.bin", A}}));
    put(kStagedIndex, index({{"a.bin", A}}));
    put(kDateFile, dateAgo(40 * 86400));
    ASSERT_EQ(0, run());
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(exists(kStagedIndex));
    EXPECT_LE(std::labs(std::atol(file(kDateFile).c_str()) - static_cast<long>(std::time(nullptr))), 5);
    EXPECT_FALSE(exists(kReadyMarker));
}

TEST_F(FetchupProgram, LargeFileArrivesWhole)
{
    std::string big(24 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    serve("big.bin", big);
    put(kStagedIndex, index({{"big.bin", big}}));
    ASSERT_EQ(0, run());
    EXPECT_EQ(Paths{at("big.bin")}, requests());
    EXPECT_TRUE(exists(kReadyMarker));
    EXPECT_TRUE(file("/media/private/update/download/big.bin") == big);
}
