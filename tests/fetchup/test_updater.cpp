// The update program's index arithmetic, copy and the order of its syncs, in process.
#include "board/board.h"
#include "fetchup/updater.h"
#include "tests/fetchup/fetchupfixture.h"
#include "tests/support/hangbound.h"
#include "tests/support/notafile.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class UpdaterTest : public FetchupTest {
protected:
    // An empty accepted string writes no accepted index, so that case stands for a first release;
    // the staged index is always written and then read back through createDownloadFileList.
    QStringList list(const std::string& accepted, const std::string& fresh)
    {
        if (!accepted.empty())
            put(kAcceptedIndex, accepted);
        put(kStagedIndex, fresh);
        QFile file(QString::fromStdString(hostPath(kStagedIndex)));
        Updater u;
        return u.createDownloadFileList(file);
    }
};

const std::string kFileA = "the first file", kFileB = "the second file";

} // namespace

TEST_F(UpdaterTest, DownloadListFromTwoIndexes)
{
    // c is the digest of other content, so a name listed with c counts as changed against a.
    const std::string a = md5(kFileA), b = md5(kFileB), c = md5("changed");
    const struct {
        const char* name;
        std::string accepted, fresh;
        QStringList expected;
    } cases[] = {
        {"identical", a + "  a.bin\n" + b + "  b.bin\n", a + "  a.bin\n" + b + "  b.bin\n", {}},
        {"one changed", a + "  a.bin\n" + b + "  b.bin\n", c + "  a.bin\n" + b + "  b.bin\n", {"a.bin"}},
        {"no accepted index", "", a + "  a.bin\n" + b + "  b.bin\n", {"a.bin", "b.bin"}},
        {"single blank skipped", "", a + " a.bin\n" + b + "  b.bin\n", {"b.bin"}},
        {"three parts skipped", "", a + "  a.bin  x\n" + b + "  b.bin\n", {"b.bin"}},
        {"blanks trimmed, empty lines", "", "\n " + a + "  a.bin \r\n\n", {"a.bin"}},
        {"same name twice", a + "  a.bin\n", c + "  a.bin\n" + a + "  a.bin\n", {"a.bin"}},
        {"bytes after a zero ignored", "", a + "  a.bin" + std::string(1, '\0') + "  x\n", {"a.bin"}},
    };
    // Each case ends and restarts the fixture, giving it a fresh root and server, because list
    // writes into the same board paths every time.
    for (const auto& k : cases) {
        TearDown();
        SetUp();
        EXPECT_EQ(k.expected, list(k.accepted, k.fresh)) << k.name;
    }
}

TEST_F(UpdaterTest, IntegrityOfTheStagedRelease)
{
    // An upper-case copy of a valid digest, which the check must refuse.
    const std::string a = md5(kFileA);
    std::string upper = a;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const struct {
        const char* name;
        std::string index;
        bool good;
    } cases[] = {
        {"good", a + "  a.bin\n", true},
        {"empty index", "", true},
        {"upper-case digest", upper + "  a.bin\n", false},
        {"single blank", a + " a.bin\n", false},
        {"three parts", a + "  a.bin  x\n", false},
        {"missing file", a + "  a.bin\n" + a + "  gone.bin\n", false},
        {"hidden name not verified", a + "  a.bin\n" + a + "  .gone\n", true},
        {"a wrong digest", md5(kFileB) + "  a.bin\n", false},
        {"a name leaving the folder", a + "  ../a.bin\n", false},
        {"the index itself", a + "  index\n", false},
    };
    for (const auto& k : cases) {
        TearDown();
        SetUp();
        // a.bin is placed in the staging folder and in the update folder, so only the index's
        // lines decide each case.
        put("/media/private/update/download/a.bin", kFileA);
        put("/media/private/update/a.bin", kFileA);
        put(kStagedIndex, k.index);
        Updater u;
        EXPECT_EQ(k.good, u.checkIntegrity(QDir(QString::fromStdString(hostPath(kStagingDir))))) << k.name;
    }
    Updater u;
    // A staging folder that does not exist fails the check.
    EXPECT_FALSE(u.checkIntegrity(QDir(QString::fromStdString(hostPath("/nowhere")))));
}

TEST(IndexNames, RefusedNames)
{
    // Refused names include empty and dot names, the index's own name, separators of either kind
    // and control characters. Hidden names, other letter cases of "index" and non-ASCII UTF-8
    // names are accepted.
    for (const char* bad : {"", ".", "..", "index", "a/b", "/abs", "..\\x", "a\tb", "a\x7f"})
        EXPECT_TRUE(indexNameRefused(QString::fromUtf8(bad))) << bad;
    for (const char* good : {"a.bin", ".hidden", "index.old", "Index", "r\xc3\xa9sum\xc3\xa9"})
        EXPECT_FALSE(indexNameRefused(QString::fromUtf8(good))) << good;
}

// What is no regular file on the card (a FIFO nobody writes, a link to one, a socket) is skipped
// at once: the copy never waits for a writer.
TEST_F(UpdaterTest, CopyNeverOverwritesAndSkipsHiddenFilesAndFolders)
{
    put("/src/a.bin", "new");
    put("/src/.hidden", "h");
    put("/src/sub/x", "x");
    put("/dst/a.bin", "old");
    put("/src/b.bin", "b");
    const TNotAFile kinds[] = {TNotAFile::fifo, TNotAFile::linkToFifo, TNotAFile::socket};
    std::vector<std::string> others;
    for (const TNotAFile kind : kinds) {
        others.push_back(std::string("/src/") + notAFileName(kind));
        // Only the socket may fail to be placed; any other kind that fails stops the test.
        if (!placeNotAFile(kind, hostPath(others.back().c_str()))) {
            ASSERT_EQ(kind, TNotAFile::socket) << std::strerror(errno);
        }
    }
    Updater u;
    std::promise<void> copied;
    // The copy runs on its own thread, so that an open that blocks on a FIFO is caught by the
    // kHangBound wait instead of hanging the test.
    std::thread copy([&] {
        u.copyPath(QString::fromStdString(hostPath("/src")), QString::fromStdString(hostPath("/dst")));
        copied.set_value();
    });
    const bool atOnce = copied.get_future().wait_for(kHangBound) == std::future_status::ready;
    if (!atOnce) {
        // Set the copy free, so that the test ends.
        for (const std::string& other : others)
            for (const std::string& fifo : {hostPath(other.c_str()), hostPath(other.c_str()) + ".fifo"}) {
                // Opening each candidate write-only and non-blocking releases a reader blocked in
                // open; both the placed path and that path with ".fifo" appended are tried, and
                // any that fail to open are skipped.
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
    }
    // The thread is joined in every case, so that u and the promise it uses outlive it.
    copy.join();
    EXPECT_TRUE(atOnce) << "held by what is no file";
    // An existing destination file keeps its old content, while a new name is copied.
    EXPECT_EQ("old", file("/dst/a.bin"));
    EXPECT_EQ("b", file("/dst/b.bin"));
    EXPECT_FALSE(exists("/dst/.hidden"));
    EXPECT_FALSE(exists("/dst/sub"));
    for (const TNotAFile kind : kinds)
        EXPECT_FALSE(exists((std::string("/dst/") + notAFileName(kind)).c_str())) << notAFileName(kind);
}

// A link on the card, as a file of the release or as the update folder itself, leads out of the
// user's folders: nothing is copied through it and the release is not marked ready.
TEST_F(UpdaterTest, LinksOnTheCardAreNotFollowedOutOfTheUserFolders)
{
    // A complete release lies outside the user folders, so only the refusal to follow links keeps
    // it from being copied.
    put("/outside/a.bin", kFileA);
    put("/outside/update/a.bin", kFileA);
    put("/outside/update/index", index({{"a.bin", kFileA}}));
    for (const bool wholeFolder : {false, true}) {
        ::unlink(hostPath("/media/user/sdcard_p1/update").c_str());
        std::system(("rm -rf '" + hostPath("/media/user/sdcard_p1/update") + "' '" + hostPath(kUpdateDir) + "'").c_str());
        if (wholeFolder) {
            put("/media/user/sdcard_p1/keep", "");
            // Here the update folder itself is the link, leading to the outside release.
            ASSERT_EQ(::symlink(hostPath("/outside/update").c_str(), hostPath("/media/user/sdcard_p1/update").c_str()), 0);
        } else {
            put("/media/user/sdcard_p1/update/index", index({{"a.bin", kFileA}}));
            ASSERT_EQ(::symlink(hostPath("/outside/a.bin").c_str(), hostPath("/media/user/sdcard_p1/update/a.bin").c_str()), 0);
        }
        setFinishHook([] {});
        Updater u;
        u.start();
        setFinishHook(nullptr);
        EXPECT_FALSE(exists("/media/private/update/download/a.bin")) << wholeFolder;
        EXPECT_FALSE(exists(kReadyMarker)) << wholeFolder;
    }
}

TEST_F(UpdaterTest, EverythingAnnouncedIsSyncedBeforeTheMarker)
{
    put("/media/user/sdcard_p1/update/a.bin", kFileA);
    put("/media/user/sdcard_p1/update/b.bin", kFileB);
    put("/media/user/sdcard_p1/update/index", index({{"a.bin", kFileA}, {"b.bin", kFileB}}));
    // Each flush is recorded as its board path and whether the marker existed at that moment.
    std::vector<std::pair<std::string, bool>> syncs;  // path, marker there at that moment
    bool markerPartFirst = false;  // the marker's part flushed into its folder before the index part
    bool markerPartFlushed = false;
    setSyncObserver([&](const QString& path) {
        syncs.emplace_back(boardPathFromHost(path.toStdString()), exists(kReadyMarker));
        // The marker's part counts as flushed once its folder is synced while the part exists.
        if (syncs.back().first == kUpdateDir && exists(kReadyMarkerPart))
            markerPartFlushed = true;
        // On the first sync of the index part, record whether the marker's part had already been
        // flushed.
        if (syncs.back().first == kAcceptedIndexPart && std::count_if(syncs.begin(), syncs.end(), [](const auto& s) {
                return s.first == kAcceptedIndexPart;
            }) == 1)
            markerPartFirst = markerPartFlushed;
    });
    int ends = 0;
    setFinishHook([&] { ++ends; });
    Updater u;
    u.start();
    setSyncObserver(nullptr);
    setFinishHook(nullptr);
    // The finish hook must run exactly once per start.
    EXPECT_EQ(1, ends);
    ASSERT_TRUE(exists(kReadyMarker));
    EXPECT_FALSE(exists(kCopyMarker));
    // True when the path was synced at least once while the marker did not exist yet.
    auto syncedBeforeMarker = [&](const char* path) {
        for (const auto& s : syncs)
            if (s.first == path && !s.second)
                return true;
        return false;
    };
    EXPECT_EQ(index({{"a.bin", kFileA}, {"b.bin", kFileB}}), file(kAcceptedIndex));
    EXPECT_FALSE(exists(kAcceptedIndexPart));
    // The accepted index is flushed under its part name, before it takes its place.
    for (const char* path : {"/media/private/update/download/a.bin", "/media/private/update/download/b.bin",
                             kStagingDir, kAcceptedIndexPart, kDateFile, kUpdateDir})
        EXPECT_TRUE(syncedBeforeMarker(path)) << path;
    // An index part found without the marker's part counts as accepted.
    EXPECT_TRUE(markerPartFirst) << "the index part reached the medium before the marker's part";
    EXPECT_FALSE(exists(kReadyMarkerPart));
    // The last sync must be the marker's folder, taken with the marker already in it.
    ASSERT_FALSE(syncs.empty());
    EXPECT_EQ(kUpdateDir, syncs.back().first) << "the marker's folder last";
    EXPECT_TRUE(syncs.back().second);
}

// A marker that cannot be made announces nothing, and the release does not count as accepted
// either: the next start tries again.
TEST_F(UpdaterTest, AMarkerThatCannotBeMadeLeavesTheReleaseToTheNextStart)
{
    put("/media/user/sdcard_p1/update/a.bin", kFileA);
    put("/media/user/sdcard_p1/update/index", index({{"a.bin", kFileA}}));
    // A date file exists beforehand, so that its removal after the failed start can be checked.
    put(kDateFile, "1");
    // A link into a folder that does not exist: the marker's open fails.
    ASSERT_EQ(::symlink(hostPath("/nowhere/downloadOk").c_str(), hostPath(kReadyMarker).c_str()), 0);
    setFinishHook([] {});
    {
        Updater u;
        u.start();
    }
    // The failed marker leaves no accepted index and no date, so the next start takes the release
    // again.
    EXPECT_FALSE(exists(kReadyMarker));
    EXPECT_FALSE(exists(kAcceptedIndex)) << "accepted without a marker: never fetched again";
    EXPECT_FALSE(exists(kDateFile));

    // Removing the dangling link lets the second start create the marker.
    ASSERT_EQ(::unlink(hostPath(kReadyMarker).c_str()), 0);
    {
        Updater u;
        u.start();
    }
    setFinishHook(nullptr);
    // The second start, without the link in the way, makes the marker and writes the accepted
    // index.
    EXPECT_TRUE(exists(kReadyMarker));
    EXPECT_EQ(index({{"a.bin", kFileA}}), file(kAcceptedIndex));
}
