// Screenshots: the file name rule, the storage root, the announcement and the failures.
#include "tests/ui/support/homescreen.h"

#include "board/board.h"
#include "core/homebridge.h"
#include "tests/support/hangbound.h"

#include <QImage>
#include <QRegularExpression>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// True when stat succeeds on the host path, whatever the entry is; stat follows links, so a link
// that leads nowhere counts as absent.
bool exists(const std::string& hostPath)
{
    struct stat st;
    return ::stat(hostPath.c_str(), &st) == 0;
}
} // namespace

// Each test starts with the home view loaded, shown and exposed, and a signal log attached to it;
// TearDown drops the log before the base tears the view down, since the log was built on that
// view.
class ScreenshotTest : public HomeScreenTest {
protected:
    void SetUp() override
    {
        HomeScreenTest::SetUp();
        load();
        ASSERT_TRUE(showAndExpose());
        log_ = std::make_unique<TSignalLog>(*view_);
    }
    void TearDown() override
    {
        log_.reset();
        HomeScreenTest::TearDown();
    }

    std::unique_ptr<TSignalLog> log_;
};

// An existing lowercase ".png" ending is kept and any other name gets ".png" appended, so
// "shot.PNG" becomes "shot.PNG.png"; a UTF-8 name passes through unchanged.
TEST_F(ScreenshotTest, NameRuleAndSaveUnderTheUsersFolder)
{
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"shot", "shot.png"},
        {"shot.png", "shot.png"},
        {"shot.PNG", "shot.PNG.png"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_->clear();
        const std::string path = hostPath("/media/user/screenshots/") + c.file;
        ::unlink(path.c_str());
        // The case's name is copied into a writable buffer before it is handed to screenHardcopy,
        // which takes a char pointer.
        char name[64];
        std::strcpy(name, c.name);
        // The call is made from its own thread, as the controller makes it, and joined; the
        // announcement then arrives through the event loop, hence the wait that follows.
        std::thread controller([&] { view_->screenHardcopy(name); });
        controller.join();
        ASSERT_TRUE(processEventsUntil([&] { return !log_->startingWith("message").empty(); }));
        // Message 25 carries the final file name, so "shot" gives exactly "message 25 'shot.png'"
        // and no other message.
        EXPECT_EQ(log_->startingWith("message"), std::vector<std::string>{"message 25 '" + std::string(c.file) + "'"});
        QImage saved(QString::fromStdString(path));
        ASSERT_FALSE(saved.isNull()) << path;
        // The saved picture is an 8-bit indexed image of the full 800 by 480 screen.
        EXPECT_EQ(saved.format(), QImage::Format_Indexed8);
        EXPECT_EQ(saved.size(), QSize(800, 480));
    }
}

TEST_F(ScreenshotTest, EmptyNameGetsTheDatedDefault)
{
    // A null name makes the view choose "tavlin_" followed by the date and time, as the pattern
    // below requires; the captured name is then looked for on disk.
    std::thread controller([&] { view_->screenHardcopy(nullptr); });
    controller.join();
    ASSERT_TRUE(processEventsUntil([&] { return !log_->startingWith("message").empty(); }));
    auto messages = log_->startingWith("message");
    ASSERT_EQ(messages.size(), 1u);
    QRegularExpressionMatch m = QRegularExpression(QStringLiteral(
                                                       "^message 25 '(tavlin_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\\.png)'$"))
                                    .match(QString::fromStdString(messages[0]));
    ASSERT_TRUE(m.hasMatch()) << messages[0];
    EXPECT_TRUE(exists(hostPath("/media/user/screenshots/") + m.captured(1).toStdString()));
}

TEST_F(ScreenshotTest, SdCardIsTheStorageRootWhenPresent)
{
    // The device node and the sdcard_p1 mount folder together make the card the storage root: the
    // picture goes under the card's screenshots folder, and the user folder's own screenshots
    // folder is never made.
    ASSERT_EQ(::mkdir(hostPath("/dev").c_str(), 0777), 0);
    int fd = ::open(hostPath("/dev/mmcblk0p1").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::mkdir(hostPath("/media/user/sdcard_p1").c_str(), 0777), 0);

    view_->screenshotSlot(QStringLiteral("card"));
    EXPECT_TRUE(exists(hostPath("/media/user/sdcard_p1/screenshots/card.png")));
    EXPECT_FALSE(exists(hostPath("/media/user/screenshots")));
}

TEST_F(ScreenshotTest, FolderThatCannotHoldTheFileGivesMessage19)
{
    // A plain file where the folder goes: stat finds it, the save fails.
    int fd = ::open(hostPath("/media/user/screenshots").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Message 25 is announced first, then message 19 reports the failed save, both with the same
    // file name.
    view_->screenshotSlot(QStringLiteral("shot"));
    EXPECT_EQ(log_->startingWith("message"),
              (std::vector<std::string>{"message 25 'shot.png'", "message 19 'shot.png'"}));
}

TEST_F(ScreenshotTest, NameThatLeavesTheFolderIsRefused)
{
    // A parent step, an absolute path and a subfolder are each refused with message 19 alone, and
    // no file or screenshots folder is made anywhere.
    for (const char* name : {"../escape", "/media/private/setup", "a/b"}) {
        SCOPED_TRACE(name);
        log_->clear();
        view_->screenshotSlot(QString::fromLatin1(name));
        EXPECT_EQ(log_->startingWith("message"),
                  (std::vector<std::string>{"message 19 '" + std::string(name) + ".png'"}));
    }
    EXPECT_FALSE(exists(hostPath("/media/user/escape.png")));
    EXPECT_FALSE(exists(hostPath("/media/private/setup.png")));
    EXPECT_FALSE(exists(hostPath("/media/user/screenshots")));
}

// A link in the screenshots folder, or the folder itself as a link, that leads out of the root
// or nowhere: the picture is refused and nothing outside is written or made.
TEST_F(ScreenshotTest, LinksOutOfTheRootAreNeverWrittenThrough)
{
    // The outside folder sits beside the simulated root, so any link into it leads out of that
    // root.
    const std::string outside = SimBoardTest::root_ + ".outside";
    removeTree(outside);
    ASSERT_EQ(::mkdir(outside.c_str(), 0777), 0);
    const std::string victim = outside + "/victim.png";
    const std::string folder = hostPath("/media/user/screenshots");
    struct Case {
        const char* what;
        std::string link;    // made in place of the folder or of the file
        std::string target;
    } cases[] = {
        {"file linked out", folder + "/victim.png", victim},
        {"file linked nowhere", folder + "/victim.png", outside + "/gone.png"},
        {"folder linked out", folder, outside},
        {"folder linked nowhere", folder, outside + "/gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeTree(folder);
        // In the folder cases the link itself takes the folder's place, so no real folder is made
        // first.
        if (c.link != folder) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        }
        {
            // The victim is rewritten each round, so its content shows whether that case wrote
            // through a link.
            std::ofstream(victim) << "precious";
        }
        ASSERT_EQ(::symlink(c.target.c_str(), c.link.c_str()), 0);
        log_->clear();
        view_->screenshotSlot(QStringLiteral("victim"));
        EXPECT_EQ(log_->startingWith("message"),
                  (std::vector<std::string>{"message 25 'victim.png'", "message 19 'victim.png'"}));
        EXPECT_EQ(readWholeFile(victim), "precious");
        EXPECT_FALSE(exists(outside + "/gone.png"));
        EXPECT_FALSE(exists(outside + "/gone"));
    }
    removeTree(folder);
    removeTree(outside);
}

// A remote command that asked for a picture reports it not saved once its bound passes; a window
// that comes to that picture later (a loaded host) ends it without writing it, so that no picture
// reported lost appears after all. The next one asked is written and reported saved.
TEST_F(ScreenshotTest, APictureReportedNotSavedIsNotWrittenAndTheNextIs)
{
    // The count is taken before each request so that waitHardcopies can tell whether this request
    // has ended.
    const THardcopyCount before = hardcopyCount();
    hardcopyAsked();
    EXPECT_EQ(waitHardcopies(before, 1), -1);  // nothing ends it: the bound passes
    view_->screenshotSlot(QStringLiteral("late"));
    EXPECT_FALSE(exists(hostPath("/media/user/screenshots/late.png"))) << "a picture reported not saved was saved";
    EXPECT_EQ(log_->startingWith("message"),
              (std::vector<std::string>{"message 25 'late.png'", "message 19 'late.png'"}));
    // The late slot call ended the lapsed request without writing, so ended and asked match again.
    EXPECT_EQ(hardcopyCount().ended, hardcopyCount().asked);

    const THardcopyCount next = hardcopyCount();
    hardcopyAsked();
    view_->screenshotSlot(QStringLiteral("next"));
    // With this request still open, the slot writes the picture and ends the request, so the wait
    // returns 0 within the hang bound.
    EXPECT_EQ(waitHardcopies(next, kHangBoundMs), 0);
    EXPECT_TRUE(exists(hostPath("/media/user/screenshots/next.png")));
}
