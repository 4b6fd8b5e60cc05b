// The recorder's and the viewer's status lines: what each parameter notice shows and publishes,
// the file name with its blinking background, the cursor readings, and the viewer's start time
// read from the record file's header.
#include "core/filehdr.h"
#include "core/gest_db.h"
#include "network/user_int.h"
#include "tests/support/hangbound.h"
#include "tests/support/linkedtraces.h"
#include "tests/ui/support/homescreen.h"
#include "tests/ui/support/ui_fixture.h"
#include "ui/traces/loggerstatusline.h"
#include "ui/viewer/viewerstatusline.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Holds the six strings that getPelanodeStatus fills through its out-parameters, so a test can
// compare each published field on its own.
struct TStatus {
    std::string trigger, misc1, misc2, battery, warning, passfail;
};

// Each call takes a new snapshot of the published status, so a check made after an event sees what
// that event published.
TStatus cached()
{
    TStatus s;
    getPelanodeStatus(s.trigger, s.misc1, s.misc2, s.battery, s.warning, s.passfail);
    return s;
}

// The image takes the item's size, truncated to whole pixels, and starts fully transparent. Any
// pixel the item leaves unpainted keeps alpha 0, which the blink test relies on.
QImage render(StatusLine& item)
{
    QImage image(static_cast<int>(item.width()), static_cast<int>(item.height()), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
    return image;
}

// The field is cleared first so that a shorter name keeps no bytes of a longer earlier one. At
// most the field's size is copied, so a name that fills the field gets no terminating NUL.
void setFileName(const char* name)
{
    std::memset(data.loggerFileName, 0, sizeof data.loggerFileName);
    std::memcpy(data.loggerFileName, name, std::min(std::strlen(name), sizeof data.loggerFileName));
}

// Sets the database to a known state before each test: instrument mode 130, acquisition running
// (acqRunStop 0), cursors off, channel flags 1, and the record name that the file-text checks
// compare against.
class LoggerStatusLineTest : public uitest::HomeViewTest {
protected:
    void adjustSetup() override
    {
        data.instrumentMode = 130;
        data.acqRunStop = 0;
        data.cursorState = 0;
        data.channelFlags = 1;
        setFileName("tavlin_2026-12-10_09-00-00.rec");
    }
};

} // namespace

TEST_F(LoggerStatusLineTest, RangeTextsAtConstruction)
{
    // Right after construction the range texts are already set and the file text is empty. The
    // blink timer is set up as a repeating 500 ms timer but has not been started.
    LoggerStatusLine line;
    ASSERT_EQ(line.rangeTexts().size(), 2);
    EXPECT_EQ(line.rangeTexts()[0], QString::fromUtf8("\u2190 20000 s \u2192 "));
    EXPECT_EQ(line.rangeTexts()[1], QString::fromUtf8("\u2192 0.2 s \u2190"));
    EXPECT_TRUE(line.fileText().isEmpty());
    EXPECT_FALSE(line.blinkTimer().isActive());
    EXPECT_EQ(line.blinkTimer().interval(), 500);
    EXPECT_FALSE(line.blinkTimer().isSingleShot());
}

TEST_F(LoggerStatusLineTest, EachParameterSetsItsTexts)
{
    const QString name = QStringLiteral("tavlin_2026-12-10_09-00-00.rec");
    const struct {
        int parameter;
        bool stop;
        bool live;
        bool cursors;
        const char* trigger;  // after "..." set by the view
        bool file;            // file text set and blinking
        bool setting;         // the setting's texts for 2 s
    } rows[] = {
        {0, false, true, false, "running", true, false},
        {0, true, false, true, "stop", false, false},
        {param::spareWord29, false, true, true, "running", true, false},
        // No live channel: nothing is recorded, never "running".
        {param::spareWord29, false, false, false, "stop", false, false},
        {param::acqRunStop, true, true, false, "stop", false, false},
        {param::trigStatus, false, true, true, "running", false, false},
        {param::loggerFileName, false, true, false, "...", true, false},
        {param::loggerFileName, false, false, true, "...", false, false},
        {param::offsetCh1, false, true, true, "...", false, true},
        {param::offsetCh1, false, false, false, "...", false, true},
        {param::traceOnCh2, false, true, true, "running", false, false},
        {param::traceOnCh2, false, true, false, "running", false, false},
        {param::traceOnCh2, false, false, false, "stop", false, false},
    };
    // Each row sets the run state, the channel flags and the cursor state, then sends one
    // parameter notice. It then checks the trigger text, the file text with its blinking, the 2 s
    // setting display, the misc texts and what reached the cache.
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "parameter " << row.parameter << " stop " << row.stop << " live "
                                          << row.live << " cursors " << row.cursors);
        data.acqRunStop = row.stop ? 1 : 0;
        // 0x5 gives a channel the line treats as recording and 0x100 gives none. The spareWord29
        // rows show the difference: "running" with 0x5, "stop" with 0x100.
        data.channelFlags = row.live ? 0x5 : 0x100;
        data.cursorState = row.cursors ? 1 : 0;
        // A new line for each row keeps one row's timers and texts from carrying over into the
        // next.
        LoggerStatusLine line;
        // Presetting "..." shows which rows leave the trigger alone: those rows expect "..." after
        // the notice.
        line.setProperty("trigger", QStringLiteral("..."));
        // Presetting the cache's misc fields shows whether the notice published them. The cache
        // holds the single entry "old" as "old ", with a trailing space.
        setPelanodeMisc({QStringLiteral("old")}, {QStringLiteral("old")});

        // The notice goes through the home view's signal, so the line's own connection is tested
        // too, not only its slot.
        emit home_->screenMajSignal(row.parameter);

        EXPECT_EQ(line.trigger(), QString::fromLatin1(row.trigger));
        EXPECT_EQ(line.fileText(), row.file ? name : QString());
        EXPECT_EQ(line.blinkTimer().isActive(), row.file);
        EXPECT_EQ(line.fugitiveTimer().isActive(), row.setting);
        if (row.setting) {
            EXPECT_FALSE(line.misc1().isEmpty());
            EXPECT_TRUE(line.misc2().isEmpty());
            // The setting's texts reach the cache only when the display ends.
            EXPECT_EQ(cached().misc1, "old ");
        } else if (row.cursors) {
            // Cursor 2's time and level.
            ASSERT_FALSE(line.misc1().isEmpty());
            ASSERT_FALSE(line.misc2().isEmpty());
            EXPECT_EQ(line.misc1()[0], QStringLiteral("T1:"));
            EXPECT_EQ(line.misc2()[0], QStringLiteral("V1:"));
            EXPECT_EQ(cached().misc1.rfind("T1: ", 0), 0u) << cached().misc1;
        } else {
            EXPECT_TRUE(line.misc1().isEmpty());
            EXPECT_TRUE(line.misc2().isEmpty());
            EXPECT_EQ(cached().misc1, "+");
            EXPECT_EQ(cached().misc2, "+");
        }
        // The cache's trigger is the file text, " - " and the trigger text. For a row with no
        // file, such as the stop row, this gives " - stop".
        EXPECT_EQ(cached().trigger,
                  ((row.file ? name : QString()) + QStringLiteral(" - ") + QString::fromLatin1(row.trigger)).toStdString());
    }
}

TEST_F(LoggerStatusLineTest, TheEndOfASettingDisplayPublishesOnlyWithTheCursorsOff)
{
    for (const bool cursors : {false, true}) {
        SCOPED_TRACE(cursors ? "cursors on" : "cursors off");
        data.cursorState = cursors ? 1 : 0;
        LoggerStatusLine line;
        line.screenMajSlot(param::offsetCh1);
        ASSERT_TRUE(line.fugitiveTimer().isActive());
        // The cache is set after the slot runs, so only the end of the setting display can
        // overwrite it.
        setPelanodeMisc({QStringLiteral("kept")}, {});
        ASSERT_TRUE(processEventsUntil([&] { return !line.fugitiveTimer().isActive(); }, kHangBoundMs));
        // One more pass of the event loop handles anything queued when the timer ended before the
        // checks run.
        processEventsOnce(10);
        if (cursors) {
            ASSERT_FALSE(line.misc1().isEmpty());
            EXPECT_EQ(line.misc1()[0], QStringLiteral("T1:"));
            EXPECT_EQ(cached().misc1, "kept ");
        } else {
            EXPECT_TRUE(line.misc1().isEmpty());
            EXPECT_TRUE(line.misc2().isEmpty());
            EXPECT_EQ(cached().misc1, "+");
        }
    }
}

TEST_F(LoggerStatusLineTest, CursorMovesShowCursorTwo)
{
    LoggerStatusLine line;
    data.cursorState = 1;
    emit home_->screenManualMeasurementSignal();
    // With the cursors on, misc1 holds six entries, and the third one is cursor 2's label with a
    // leading space. Turning the cursors off empties the entries and publishes "+".
    ASSERT_EQ(line.misc1().size(), 6);
    EXPECT_EQ(line.misc1()[2], QStringLiteral(" T2:"));
    data.cursorState = 0;
    emit home_->screenManualMeasurementSignal();
    EXPECT_TRUE(line.misc1().isEmpty());
    EXPECT_EQ(cached().misc1, "+");
}

TEST_F(LoggerStatusLineTest, TheFileBackgroundBlinks)
{
    LoggerStatusLine line;
    line.setSize(QSizeF(760, 35));
    line.screenMajSlot(0);
    ASSERT_TRUE(line.blinkTimer().isActive());
    // At a size of 760 by 35, the point (348, 8) lies inside the file name's background. blinkSlot
    // switches it from black to dark grey.
    const auto background = [&] { return render(line).pixelColor(348, 8); };
    EXPECT_EQ(background(), QColor(Qt::black));
    line.blinkSlot();
    EXPECT_TRUE(line.blinkOn());
    EXPECT_EQ(background(), QColor(Qt::darkGray));
    // The timer toggles it back.
    ASSERT_TRUE(processEventsUntil([&] { return !line.blinkOn(); }, kHangBoundMs));
    EXPECT_EQ(background(), QColor(Qt::black));
    // Nothing left of the background's x: the range texts start at 370.
    EXPECT_EQ(render(line).pixelColor(346, 8).alpha(), 0);
}

TEST_F(LoggerStatusLineTest, AFullNameFieldEndsAtItsFortyBytes)
{
    // The controller fills all 40 bytes without a NUL; the next field must not show.
    const std::string forty(40, 'n');
    std::memcpy(data.loggerFileName, forty.data(), 40);
    // This is the offset of the first byte after the name field. The assert keeps the 'X' written
    // there inside the database object, and the byte is restored once the line has read the name.
    const size_t after = offsetof(database, loggerFileName) + sizeof data.loggerFileName;
    ASSERT_LT(after, sizeof(database));
    const uint8_t saved = reinterpret_cast<uint8_t*>(&data)[after];
    reinterpret_cast<uint8_t*>(&data)[after] = 'X';
    LoggerStatusLine line;
    line.screenMajSlot(param::loggerFileName);
    reinterpret_cast<uint8_t*>(&data)[after] = saved;
    // The text must be exactly the 40 'n' bytes, with no 'X' after them.
    EXPECT_EQ(line.fileText(), QString::fromStdString(forty));
}

// ---- the viewer's line ------------------------------------------------------------------------

namespace {

// Adds a working directory at root_ for the record files, and a seven-entry cursor table that a
// test can link in as the shared one.
class ViewerStatusLineTest : public LoggerStatusLineTest {
protected:
    void SetUp() override
    {
        LoggerStatusLineTest::SetUp();
        // Record names are relative to the current directory (restored by the fixture).
        ASSERT_EQ(::chdir(root_.c_str()), 0);
    }

    // A record file of that name stamped t (local time), as the recorder writes it.
    static void writeRecord(const char* name, int32_t t)
    {
        // Writes only the header: the recording file type, a null third argument and the time
        // stamp t. It expects WriteFileHeader to return 0.
        const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(WriteFileHeader(fd, kFileTypeRecording, nullptr, t), 0);
        ::close(fd);
    }
    // A header whose date field holds the text.
    static void writeHeaderWithDate(const char* name, const char* date)
    {
        // Every byte except the date text is the filler '.', so no field holds a zero. A date of
        // the field's full length is copied without a terminator.
        TFileHeader header;
        std::memset(&header, '.', sizeof header);
        std::memcpy(header.dateText, date, std::min(std::strlen(date), sizeof header.dateText));
        const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, &header, sizeof header), static_cast<ssize_t>(sizeof header));
        ::close(fd);
    }

    int32_t cursors_[7] = {};
};

} // namespace

TEST_F(ViewerStatusLineTest, StartTimeFromTheHeaderAndKeptOnABadFile)
{
    const int32_t start = 1765357200;  // 2025-12-10 09:00:00 UTC
    writeRecord("first.rec", start);
    writeHeaderWithDate("baddate.rec", "2026-13-45_99-99-99");
    {
        // Four bytes are shorter than a header, so no start time can be read from this file.
        const int fd = ::open("short.rec", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "tiny", 4), 4);
        ::close(fd);
    }

    ViewerStatusLine line;
    setFileName("first.rec");
    // The channelFlags notice makes the viewer take the name and read the start time from
    // first.rec's header.
    emit home_->screenMajSignal(param::channelFlags);
    EXPECT_EQ(line.fileText(), QStringLiteral("first.rec"));
    EXPECT_EQ(line.startTime(), static_cast<uint32_t>(start));
    // The viewer publishes the name alone and never blinks from these.
    EXPECT_EQ(cached().trigger, "first.rec");
    EXPECT_FALSE(line.blinkTimer().isActive());

    // A bad date, a file too short for a header, and no file at all. In each case the shown name
    // changes, but the start time keeps the value read from first.rec.
    const char* const failing[] = {"baddate.rec", "short.rec", "missing.rec"};
    for (const char* name : failing) {
        setFileName(name);
        emit home_->screenMajSignal(param::spareWord29);
        EXPECT_EQ(line.fileText(), QString::fromLatin1(name));
        EXPECT_EQ(line.startTime(), static_cast<uint32_t>(start)) << name;
    }
    // Other parameters leave the name.
    setFileName("first.rec");
    // loggerFileName is not a notice the viewer takes the name from, so the name left by the last
    // loop pass stays.
    emit home_->screenMajSignal(param::loggerFileName);
    EXPECT_EQ(line.fileText(), QStringLiteral("missing.rec"));
}

TEST_F(ViewerStatusLineTest, CursorOneAsADateAndTimeTruncatedToTheSecond)
{
    const int32_t start = 1765357200;
    writeRecord("rec.rec", start);
    setFileName("rec.rec");
    // Cursor 1 at position 63 of channel 1's record: 12.6 s after the start.
    TLinkedTraces traces(TLinkedTraces::kLive);
    cursors_[0] = 63;
    // Points the shared cursor table at the fixture's array, so cursor 1's position is read from
    // cursors_[0].
    setupLinks().cursorTablePtr = cursors_;
    data.measRefChannel = 1;

    ViewerStatusLine line;
    // The name notice comes first, so the start time is known when cursor 1 is turned into a date.
    line.screenMajSlot(0);
    data.cursorState = 1;
    // Through the base's connection by name: the viewer's own slot answers.
    emit home_->screenManualMeasurementSignal();

    // 12.6 s after the start, truncated to the second, gives start + 12.
    const QString expected = QDateTime::fromSecsSinceEpoch(start + 12).toString(QStringLiteral("yyyy-MM-dd:hh-mm-ss"));
    ASSERT_EQ(line.misc1().size(), 2);
    EXPECT_EQ(line.misc1()[0], QStringLiteral("T1:"));
    EXPECT_EQ(line.misc1()[1], expected);
    ASSERT_FALSE(line.misc2().isEmpty());
    EXPECT_EQ(line.misc2()[0], QStringLiteral("V1:"));
    // The cache joins the label and the date, each followed by a space.
    EXPECT_EQ(cached().misc1, ("T1: " + expected + " ").toStdString());

    data.cursorState = 0;
    emit home_->screenManualMeasurementSignal();
    EXPECT_TRUE(line.misc1().isEmpty());
    EXPECT_EQ(cached().misc1, "+");
}

// The first range text is the span of the records the main view shows: the whole record of
// 20000 s unzoomed, 500 s for the window of an event, a short recording fitted to the screen.
TEST_F(ViewerStatusLineTest, RangeTextIsTheSpanOfTheView)
{
    // One line serves all rows, so each row starts from the state the previous one left. Every row
    // fits seconds = 500 × zoomWidth, for example 420/2500 × 500 = 84 and 1/2500 × 500 = 0.2.
    ViewerStatusLine line;
    const struct {
        float zoomWidth;
        int parameter;
        const char* seconds;
    } rows[] = {
        {40.0f, 0, "20000"},
        {1.0f, param::zoomState, "500"},
        {420.0f / 2500.0f, param::zoomWidth, "84"},
        {1.0f / 2500.0f, param::zoomWidth, "0.2"},
        {40.0f, param::spareWord29, "20000"},
    };
    for (const auto& r : rows) {
        data.zoomWidth = r.zoomWidth;
        emit home_->screenMajSignal(r.parameter);
        ASSERT_EQ(line.rangeTexts().size(), 2);
        EXPECT_EQ(line.rangeTexts()[0], QChar(0x2190) + QStringLiteral(" %1 s ").arg(r.seconds) + QChar(0x2192)
                                            + QLatin1Char(' '))
            << r.zoomWidth;
        // The second range text does not change with the zoom.
        EXPECT_EQ(line.rangeTexts()[1], QString::fromUtf8("\u2192 0.2 s \u2190"));
    }
}

TEST_F(ViewerStatusLineTest, TheEndOfASettingDisplayPublishesNothing)
{
    ViewerStatusLine line;
    data.cursorState = 0;
    line.screenMajSlot(param::offsetCh1);
    ASSERT_TRUE(line.fugitiveTimer().isActive());
    setPelanodeMisc({QStringLiteral("kept")}, {});
    // misc1 emptying marks the end of the display. Unlike the recorder's line, the viewer does not
    // then publish "+", so "kept " stays in the cache.
    ASSERT_TRUE(processEventsUntil([&] { return line.misc1().isEmpty(); }, kHangBoundMs));
    EXPECT_EQ(cached().misc1, "kept ");
}

TEST_F(LoggerStatusLineTest, StatusLinesAreKnownToQml)
{
    // Each type is created from QML text with a "_" suffix. The created object's class name must
    // be the type without the suffix, and the trigger set in QML must read back. The unique_ptr
    // deletes the object.
    QQmlEngine engine;
    for (const char* type : {"LoggerStatusLine", "ViewerStatusLine"}) {
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick 2.0\nimport com.brovak.scope 1.0\n") + type +
                              "_ { width: 760; height: 35; trigger: \"...\" }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        ASSERT_TRUE(object) << component.errorString().toStdString();
        EXPECT_STREQ(object->metaObject()->className(), type);
        EXPECT_EQ(object->property("trigger").toString(), QStringLiteral("..."));
    }
}
