// The viewer view's item: the recordings of the working directory by date, the recall requests of
// search, next and previous, the list it takes from its worker, and the full-screen flag.
#include "tests/ui/support/logger_fixture.h"
#include "tests/support/hangbound.h"

#include "board/board.h"
#include "ui/viewer/viewerview.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// Fixture that makes a logger folder under the host root, works inside it, and leaves four empty
// files there with set modification dates; the later tests expect only "a.rec" and "b.rec" in the
// view's list.
class ViewerViewTest : public LoggerFixture {
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        dir_ = hostPath("/media/user/logger");
        ::mkdir(dir_.c_str(), 0777);
        // The folder is made the working directory so the relative names opened below are created
        // inside it. The result of mkdir is not checked, so a folder left from a previous run is
        // reused.
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
        const struct {
            const char* name;
            time_t time;
        } files[] = {{"b.rec", 2000000}, {"a.rec", 1000000}, {"x.REC", 3000000}, {"x.rec.bak", 4000000}};
        for (const auto& f : files) {
            FILE* file = std::fopen(f.name, "w");
            ASSERT_NE(file, nullptr);
            std::fclose(file);
            // Access and modification times are both set, so the date order does not depend on the
            // order of creation.
            const utimbuf times{f.time, f.time};
            ASSERT_EQ(::utime(f.name, &times), 0);
        }
    }
    // The recall requests waiting, as (worker, name).
    static std::vector<std::pair<intptr_t, std::string>> recalls()
    {
        // Every waiting request must be a file recall from the menu. auxValue carries the worker's
        // address and intValue points at the name, which is read as a C string.
        std::vector<std::pair<intptr_t, std::string>> out;
        for (const pipe_dial& r : uitest::drainRequests()) {
            EXPECT_EQ(r.kind, REQ_FILE);
            EXPECT_EQ(r.code, fileLoggerRecall);
            EXPECT_EQ(r.senderId, senderValue(MENU_id));
            out.emplace_back(r.auxValue, reinterpret_cast<const char*>(r.intValue));
        }
        return out;
    }
    // One type-1 event on channel 1.
    void fill()
    {
        // Channel 1 is empty apart from ten samples at 500000 followed by five at 540000, which
        // cross the 524256 level the list test sets, with eventDuration 5.
        std::vector<uint32_t>& b = buffers_[0];
        std::fill(b.begin(), b.end(), 0x80000000u);
        std::fill(b.begin(), b.begin() + 10, 500000u);
        std::fill(b.begin() + 10, b.begin() + 15, 540000u);
    }
    template <typename F>
    static bool processUntil(F done)
    {
        // Pumps Qt events every 5 ms until done() holds or the hang deadline passes. The last call
        // to done() decides, so a success that arrives just as time runs out still counts.
        for (THangDeadline end; !done() && end.ahead();) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        return done();
    }
    std::string dir_;
};

// Next goes to the file dated after the viewed one and previous to the one dated before. The ends
// of the list, a name not in the list ("c.rec") and "x.REC" post nothing.
TEST_F(ViewerViewTest, NextAndPreviousFollowTheDates)
{
    ViewerView view;
    ASSERT_EQ(view.fileList().size(), 2);
    // The worker's address is what each recall carries in auxValue.
    const intptr_t worker = reinterpret_cast<intptr_t>(&view.worker());
    using Recalls = std::vector<std::pair<intptr_t, std::string>>;
    const struct {
        const char* viewed;
        bool next;
        Recalls posted;
    } rows[] = {
        {"a.rec", true, {{worker, "b.rec"}}},
        {"a.rec", false, {}},
        {"b.rec", true, {}},
        {"b.rec", false, {{worker, "a.rec"}}},
        {"c.rec", true, {}},
        {"x.REC", false, {}},
    };
    for (const auto& row : rows) {
        std::strcpy(data.loggerFileName, row.viewed);
        if (row.next)
            view.nextFile();
        else
            view.previousFile();
        EXPECT_EQ(recalls(), row.posted) << row.viewed << (row.next ? " next" : " previous");
    }

    // Search recalls the viewed file by the setup's own text.
    std::strcpy(data.loggerFileName, "b.rec");
    // Search posts the address of data.loggerFileName itself, not a copy of the name.
    view.searchClicked();
    const std::vector<pipe_dial> p = uitest::drainRequests();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].auxValue, worker);
    EXPECT_EQ(p[0].intValue, reinterpret_cast<intptr_t>(data.loggerFileName));
}

// The filter parameters are given to the worker before init and exec. Each dataChanged reports the
// size of the list: one event here, and 0 after a filter change.
TEST_F(ViewerViewTest, ListFollowsTheWorkerAndAFilterChangeEmptiesIt)
{
    ViewerView view;
    std::vector<int> counts;
    QObject::connect(&view, &ViewerView::dataChanged, [&](int n) { counts.push_back(n); });
    fill();
    data.eventSource = 0;
    data.eventType = 1;
    data.eventLevel1 = 524256;
    data.eventDuration = 5;
    view.worker().setFilterParams(&data);
    view.worker().init(QStringLiteral("a.rec"));
    view.worker().exec();
    ASSERT_TRUE(processUntil([&] { return !counts.empty(); }));
    EXPECT_EQ(counts.back(), 1);
    EXPECT_EQ(view.property("displayEventList").toStringList().size(), 1);
    EXPECT_EQ(view.property("maxEventNumber").toInt(), 200);

    counts.clear();
    // A change to the level code clears the list, which dataChanged reports with a count of 0.
    view.screenMajSlot(param::eventLevel1);
    ASSERT_TRUE(processUntil([&] { return !counts.empty(); }));
    EXPECT_EQ(counts.back(), 0);
    EXPECT_TRUE(view.property("displayEventList").toStringList().isEmpty());

    // The save is named after the viewed recording, whatever the title.
    view.saveEventList(QStringLiteral("some title"));
    struct stat st;
    EXPECT_EQ(::stat(hostPath("/media/user/logger-events/a.txt").c_str(), &st), 0);
}

// keyToggleFlag stays 1 throughout, and displayFullScreen is reset to false before each row. Code
// 8 leaves it false and emits nothing. The toggle code, 0 and 29 each set it true with exactly one
// change signal. The codes reach the view through the home view's signal.
TEST_F(ViewerViewTest, FullScreenFollowsTheSetup)
{
    ViewerView view;
    int changes = 0;
    QObject::connect(&view, &ViewerView::displayFullScreenChanged, [&] { ++changes; });
    data.keyToggleFlag = 1;
    const struct {
        int code;
        bool full;
        int changes;
    } rows[] = {{8, false, 0}, {param::keyToggleFlag, true, 1}, {0, true, 1}, {29, true, 1}};
    for (const auto& row : rows) {
        view.setProperty("displayFullScreen", false);
        changes = 0;
        home_->screenMajSignal(row.code);
        EXPECT_EQ(view.property("displayFullScreen").toBool(), row.full) << row.code;
        EXPECT_EQ(changes, row.changes) << row.code;
    }
}

TEST_F(ViewerViewTest, FileManagerStepOfTheRunScriptLinksTheNewestRecording)
{
    // Without a terminal the newest recording is taken, linked relative to the batch folder.
    const std::string command = std::string("bash ") + besideProgram(BENCHVIEW_PICK_RECORDING) + " '" + root_ + "' </dev/null >/dev/null 2>&1";
    // stdin comes from /dev/null, so the script has no terminal and must choose by itself. Its
    // output is discarded.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // readlink does not add a terminating NUL. The buffer is zeroed and one byte is kept back, so
    // the target can be compared as a string.
    char target[256] = {};
    const std::string link = root_ + "/media/private/batch/b.rec";
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    // "b.rec" is the newer of the two lowercase ".rec" files, and the link is relative to the
    // batch folder.
    EXPECT_STREQ(target, "../../user/logger/b.rec");
    struct stat st;
    // stat follows the link, so this checks that the relative target resolves on the host.
    EXPECT_EQ(::stat(link.c_str(), &st), 0);  // it resolves on the host
}

} // namespace
