// Status-line texts of settings and cursor readings.
#include "acquisition/TAcquisition.h"
#include "core/gest_db.h"
#include "core/scale.h"
#include "core/scopeprintf.h"
#include "core/setupparam.h"
#include "tests/support/linkedtraces.h"
#include "tests/support/simboardtest.h"

#include <QStringList>

#include <memory>

namespace {
class SetupParam : public SimBoardTest {
protected:
    void SetUp() override
    {
        // Every setting is reset to init_par after the base setup, so each test starts from the
        // same values.
        SimBoardTest::SetUp();
        data = init_par;
        // Live linked traces are installed, then their cursor table is pointed at this fixture's
        // array, which lives as long as the fixture and so outlives every call.
        linked_ = std::make_unique<TLinkedTraces>(TLinkedTraces::kLive);
        setupLinks().cursorTablePtr = cursors_;
    }
    void TearDown() override
    {
        linked_.reset();  // the links of before come back
        SimBoardTest::TearDown();
    }
    QStringList texts(int32_t code)
    {
        // The list starts with a marker: a code that getSetupParam leaves alone returns it
        // unchanged, as the last checks of CursorReadingsAndOtherCodes show.
        QStringList list{"untouched"};
        handled_ = getSetupParam(&data, code, &list);
        return list;
    }

    std::unique_ptr<TLinkedTraces> linked_;
    int32_t cursors_[7] = {100, 300, 400000, 390000, 150, 10, 30};
    bool handled_ = false;
};
} // namespace

TEST_F(SetupParam, ValueParameters)
{
    data.displayBrightness = 7;
    // The label comes first, then the value: levels 7, 1 and 0 read 75.0, 0.00 and -12.0 percent.
    EXPECT_EQ(texts(param::displayBrightness), QStringList({"lumiere: ", "75.0 %"}));
    data.displayBrightness = 1;
    EXPECT_EQ(texts(param::displayBrightness)[1], "0.00 %");
    data.displayBrightness = 0;
    EXPECT_EQ(texts(param::displayBrightness)[1], "-12.0 %");
    data.trigHoldoff = 12500;
    // 12500 × 8e-9 s is 1e-4 s, which the next check sees printed as 100 followed by the micro
    // sign.
    EXPECT_EQ(texts(param::trigHoldoff), QStringList({"holdoff:", ScopePrintf(2, 12500 * 8e-9f) + "s"}));
    EXPECT_EQ(texts(param::trigHoldoff)[1], "100 " + QString(QChar(0x03BC)) + "s");
    data.horizPosition = 50000;
    data.zoomWidth = 40;
    EXPECT_EQ(texts(param::horizPosition), QStringList({"position horiz:", "5.00 div"}));

    data.traceFormat = 1;
    data.fftOffsetCh1 = 100;
    EXPECT_EQ(texts(param::fftOffsetCh1), QStringList({"cadrage FFT( 1 ): ", "800 mdiv"}));
    data.fftOffsetCh2 = 100;
    TAcquisition* ch2 = setupLinks().acqCh2;
    const float k = 262.0f * GetVerticalScale(ch2, SCALE_FFT_DB, data.sensitivityCh2);
    QString unit = GetVerticalUnit(ch2, SCALE_FFT_DB, true);
    // The codes of the channels follow one another, so the channel 1 code plus 1 names channel 2;
    // its value is checked against the scale, offset and unit helpers rather than a fixed text.
    EXPECT_EQ(texts(param::fftOffsetCh1 + 1),
              QStringList({"cadrage FFT( 2 ):",
                           ScopePrintf(2, GetVerticalOffset(ch2, SCALE_FFT_DB) + 100 * k) + unit}));

    data.offsetCh3 = -20;
    TAcquisition* ch3 = setupLinks().acqCh3;
    const float k3 = 262.0f * GetVerticalScale(ch3, SCALE_SCOPE, data.sensitivityCh3);
    EXPECT_EQ(texts(param::offsetCh1 + 2),
              QStringList({"cadrage( 3 ):", ScopePrintf(2, GetVerticalOffset(ch3, SCALE_SCOPE) + -20 * k3) +
                                                 GetVerticalUnit(ch3, SCALE_SCOPE, true)}));
    EXPECT_EQ(texts(param::trigLevelCh1 + 3)[0], "niveau decl( 4 ):");
    EXPECT_TRUE(handled_);
}

TEST_F(SetupParam, CursorReadingsAndOtherCodes)
{
    data.measRefChannel = 1;
    data.traceFormat = 0;
    // With traceFormat 0 a time reading has four label/value pairs, the last being 1/dT in Hz;
    // traceFormat 1 drops one pair.
    QStringList list = texts(param::cursor1Time);
    ASSERT_EQ(list.size(), 8);
    EXPECT_EQ(list[0], "T1:");
    EXPECT_EQ(list[6], " 1/dT:");
    EXPECT_TRUE(list[7].endsWith("Hz"));
    data.traceFormat = 1;
    EXPECT_EQ(texts(param::cursor1Time).size(), 6);
    data.traceFormat = 2;
    EXPECT_EQ(texts(param::cursor1Time)[0], "V1x:");
    EXPECT_EQ(texts(param::cursor1Level).size(), 6);
    data.traceFormat = 0;
    list = texts(param::cursor1Level);
    ASSERT_EQ(list.size(), 8);
    EXPECT_EQ(list[6], " Ph:");
    // The last pair of a level reading in format 0 is a phase; QChar 176 is the degree sign.
    EXPECT_EQ(list[7], ScopePrintf(2, 90) + QChar(176));
    data.traceFormat = 3;
    // traceFormat 3 gives no level texts at all, yet the code still counts as handled.
    EXPECT_TRUE(texts(param::cursor1Level).isEmpty());
    EXPECT_TRUE(handled_);
    // The second cursor's codes give the same readings as the first's, so their labels still start
    // at T1.
    EXPECT_EQ(texts(param::cursor2Time)[0], "T1:");
    EXPECT_EQ(texts(param::cursor2Level)[4], " dV:");

    EXPECT_TRUE(texts(param::autosetRequest).isEmpty());
    EXPECT_TRUE(handled_);
    data.cursorState = 2;
    EXPECT_TRUE(texts(param::cursorState).isEmpty());
    EXPECT_TRUE(handled_);
    data.cursorState = 3;
    // cursorState 3 and code 14 leave the marker in place and report unhandled, unlike cursorState
    // 2 above.
    EXPECT_EQ(texts(param::cursorState), QStringList({"untouched"}));
    EXPECT_FALSE(handled_);
    EXPECT_EQ(texts(14), QStringList({"untouched"}));
    EXPECT_FALSE(handled_);
}

// The table of every channel's measurements names all channels as the reference (0x1FFF): the
// level cursors drawn over the traces read on the first channel shown, as with that channel
// alone; with no channel shown there is none to read them on.
TEST_F(SetupParam, LevelCursorsOfTheTableOfAllChannelsReadOnTheFirstShown)
{
    data.traceFormat = 0;
    data.traceOnCh1 = 0;
    data.memoryTraceCh1 = 0;
    data.traceOnCh2 = 1;
    data.traceOnCh3 = 1;
    data.sensitivityCh2 = 5;
    data.measRefChannel = 2;
    // Channel 1 is off and has no memory trace, so channel 2 is the first channel shown; its
    // reading on its own must be a number, not dashes.
    const QStringList alone = texts(param::cursor1Level);
    ASSERT_EQ(alone.size(), 8);
    ASSERT_FALSE(alone[1].startsWith("-----")) << alone[1].toStdString();
    data.measRefChannel = 0x1FFF;
    EXPECT_EQ(texts(param::cursor1Level), alone);

    data.traceOnCh2 = data.traceOnCh3 = data.traceOnCh4 = 0;
    data.memoryTraceCh2 = data.memoryTraceCh3 = data.memoryTraceCh4 = 0;
    EXPECT_TRUE(texts(param::cursor1Level)[1].startsWith("-----"));
}
