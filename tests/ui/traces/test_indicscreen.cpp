// Touch overlays: the point mapping, what a press drags, the requests a release posts, the hold
// on screen refreshes, the reactions to setup changes and the automatic cursors.
#include "acquisition/TAcquisition.h"
#include "acquisition/measkernel.h"
#include "board/board.h"
#include "core/gest_db.h"
#include "core/requests.h"
#include "tests/ui/support/ui_fixture.h"
#include "tests/support/simboardtest.h"
#include "ui/traces/cursor.h"
#include "ui/traces/gridscreen.h"
#include "ui/frame/homeview.h"
#include "ui/traces/indicator.h"
#include "ui/traces/indicatortriggerv.h"
#include "ui/traces/indicscreencomp.h"
#include "ui/traces/indicscreenf.h"
#include "ui/traces/indicscreent.h"
#include "ui/traces/indicscreentcomp.h"
#include "ui/traces/indicscreenxy.h"
#include "ui/traces/loggerindicscreen.h"
#include "ui/recorder/loggerindicscreencomp.h"
#include "ui/traces/viewerindicscreen.h"
#include "ui/frame/zinccolor.h"
#include "ui/traces/zoomarea.h"

#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using uitest::drainRequests;

// Opens the protected handlers of an overlay class to the tests.
template <typename T>
class Probe : public T {
public:
    // Passes no parent item, the channel mask and an item placed at (0, 0) with the given size;
    // the mask is later read back through channelMask().
    Probe(unsigned short mask, int width = 1000, int height = 1000) : T(nullptr, mask, 0, 0, width, height) {}
    using T::mousePressEvent;
    using T::mouseMoveEvent;
    using T::mouseReleaseEvent;
    using T::mouseUngrabEvent;

    // Item positions (pixels, y downward).
    void press(QPointF at)
    {
        // A press carries the left button both as the trigger and in the held-button set, like a
        // real first touch.
        QMouseEvent e(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        this->mousePressEvent(&e);
    }
    void move(QPointF at)
    {
        QMouseEvent e(QEvent::MouseMove, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        this->mouseMoveEvent(&e);
    }
    void release(QPointF at)
    {
        // The held-button set is empty because no button is down once the release has happened.
        QMouseEvent e(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        this->mouseReleaseEvent(&e);
    }
    // The same with overlay points (y upward) on a 1000 x 1000 item.
    void pressAt(int x, int y) { press(QPointF(x, 1000 - y)); }
    // Valid only while the item is 1000 high: overlay y 0 becomes item y 1000, the bottom edge.
    void moveTo(int x, int y) { move(QPointF(x, 1000 - y)); }
    void releaseAt(int x, int y) { release(QPointF(x, 1000 - y)); }

    // Renders the overlay's own paint() into a fresh 1000 x 1000 ARGB32 image so pixels can be
    // checked.
    QImage painted()
    {
        QImage image(1000, 1000, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        this->paint(&painter);
        return image;
    }
};

// An overlay point inside an indicator's hit rectangle.
QPoint hitPointOf(Indicator* indicator)
{
    // Scans every fifth overlay point, row by row from y 0, and returns the first one the
    // indicator reports as near; (-1, -1) means none was found, which callers check with x >= 0.
    for (int y = 0; y <= 1000; y += 5)
        for (int x = 0; x <= 1000; x += 5) {
            QPoint p(x, y);
            if (indicator->isNear(p))
                return p;
        }
    return QPoint(-1, -1);
}

class IndicScreenTest : public uitest::HomeViewTest {
protected:
    // Setup each test starts from: no zoom with a zoomWidth of 40, no horizontal or vertical
    // shift, unit vertical zoom, cursorState 1, measurements referred to channel 1 and the low
    // four channel flags set.
    void adjustSetup() override
    {
        data.zoomState = 0;
        data.zoomWidth = 40.0f;
        data.horizPosition = 0;
        data.vZoomFactor = 1.0f;
        data.vZoomPosition = 0;
        data.cursorState = 1;
        data.measRefChannel = 1;
        data.channelFlags = 0x000F;
    }
    void SetUp() override
    {
        HomeViewTest::SetUp();
        // Each refreshAllowedSignal argument is appended in order, so tests compare the exact
        // sequence of holds (false) and releases (true).
        QObject::connect(home_.get(), &HomeView::refreshAllowedSignal,
                         [this](bool allowed) { refreshSignals_.push_back(allowed); });
        // Overlays read cursor positions through this link, so placing a cursor in a test means
        // writing table_ and then asking the overlay to re-read it.
        setupLinks().cursorTablePtr = table_;
    }
    void TearDown() override
    {
        // The links are cleared before the base teardown so that none of them still points at this
        // fixture's table or at a test's results array once the test is over.
        setupLinks().cursorTablePtr = nullptr;
        setupLinks().measResultsPtr = nullptr;
        HomeViewTest::TearDown();
    }

    // Filled by the connection made in SetUp; cleared between the blocks of a test that checks
    // several overlays.
    std::vector<bool> refreshSignals_;
    // time1, time2, level1, level2, time3, xpos1, xpos2
    int32_t table_[7] = {10000, 90000, 425976, 622536, 50000, 0, 0};
};

TEST_F(IndicScreenTest, ItemPositionsMapToOverlayPointsWithYUpward)
{
    Probe<IndicScreenT> overlay(0x0001, 500, 300);
    EXPECT_EQ(overlay.channelMask(), 0x1);
    // On a 500 x 300 item x doubles (250 to 500) and y flips and scales: 75 of 300 down is 250 of
    // 1000 down, so 750 from the bottom.
    EXPECT_EQ(overlay.overlayPoint(QPointF(250, 75)), QPoint(500, 750));
    EXPECT_EQ(overlay.overlayPoint(QPointF(0, 300)), QPoint(0, 0));
    // 499.9 maps to 999, not 1000, so x is truncated rather than rounded.
    EXPECT_EQ(overlay.overlayPoint(QPointF(499.9, 0)), QPoint(999, 1000));
    // The zoom rectangle comes back to y downward: pressed near the top, dragged down-right.
    data.cursorState = 0;
    // With cursorState 0 there are no cursors to catch the press, so the drag below draws a zoom
    // rectangle.
    overlay.screenMajSlot(29);
    overlay.press(QPointF(50, 30));     // (100, 900) -> start (100, 100)
    overlay.move(QPointF(150, 120));    // (300, 600)
    EXPECT_EQ(overlay.zoomArea()->rect(), QRect(QPoint(100, 100), QPoint(299, 399)));
    // A point left of the item is ignored: the rectangle keeps its last corner.
    overlay.move(QPointF(-1, 200));      // ignored
    EXPECT_EQ(overlay.zoomArea()->rect(), QRect(QPoint(100, 100), QPoint(299, 399)));
    // Mask of live and stored channels together.
    Probe<IndicScreenT> mixed(0x0201);
    // The constructor mask 0x0201 is reported as 0x3.
    EXPECT_EQ(mixed.channelMask(), 0x3);
}

TEST_F(IndicScreenTest, PressDragsAnIndicatorBeforeAnyCursor)
{
    Probe<IndicScreenT> overlay(0x0001);
    overlay.screenMajSlot(29);
    data.trigSource = 0;
    data.trigType = 0;
    overlay.screenMajSlot(112);
    // Indicator 10 is the level flag whose visibility the trigger source and type (both 0 here)
    // have just set.
    Indicator* level = overlay.indicator(10);
    ASSERT_NE(level, nullptr);
    ASSERT_TRUE(level->isVisible());
    // Put V1 across the trigger flag.
    QPoint hit = hitPointOf(level);
    ASSERT_GE(hit.x(), 0);
    QPoint v(0, 0);
    // The level code for V1 is computed from the hit point's height so that V1 runs through that
    // same point; the isNear check below confirms the overlap.
    table_[2] = static_cast<int32_t>((1000 - hit.y() + 1500) / Cursor::kCodeScale);
    // Makes the overlay re-read table_ and re-place its manual cursors.
    overlay.screenManualMeasurementSlot();
    QPoint probe = hit;
    ASSERT_TRUE(overlay.cursor(3)->isNear(probe));
    // When an indicator and a cursor are both near, the indicator wins and no cursor bit is set.
    overlay.pressAt(hit.x(), hit.y());
    EXPECT_EQ(overlay.draggedIndicator(), level);
    EXPECT_EQ(overlay.activeCursors(), 0);
    overlay.releaseAt(hit.x(), hit.y());
    (void)v;
    const auto posted = drainRequests();
    ASSERT_EQ(posted.size(), 1u);
    // Releasing the level flag posts only the trigger level of channel 1, not a cursor request.
    EXPECT_EQ(posted[0].code, param::trigLevelCh1);
    // A hidden indicator is never hit: the cursor takes the press and posts alone.
    level->setVisible(false);
    overlay.pressAt(hit.x(), hit.y());
    EXPECT_EQ(overlay.draggedIndicator(), nullptr);
    // In the active-cursor word the low bits give the cursor index (0x8 is cursor 3), here with
    // 0x4000 beside it; the next test pairs cursor 0's bit 0x1 with 0x8000.
    EXPECT_EQ(overlay.activeCursors(), 0x4008);
    overlay.releaseAt(hit.x(), hit.y());
    const auto second = drainRequests();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].code, param::cursor1Level);
}

TEST_F(IndicScreenTest, PressTakesOneVerticalAndOneHorizontalCursor)
{
    Probe<IndicScreenT> overlay(0x0001);
    overlay.screenMajSlot(29);
    // T1 and T2 both at x 500, V1 at y 125 (from below: 875).
    table_[0] = 50000;
    table_[1] = 50000;
    overlay.screenManualMeasurementSlot();
    ASSERT_EQ(overlay.cursor(0)->x(), 500);
    ASSERT_EQ(overlay.cursor(1)->x(), 500);
    ASSERT_EQ(overlay.cursor(3)->y(), 125);
    // The press at x 505 is within reach of T1, T2 and V1; only one cursor of each direction is
    // taken, T1 before T2.
    overlay.pressAt(505, 875);
    EXPECT_EQ(overlay.activeCursors(), 0x8001 | 0x4008);
    EXPECT_TRUE(overlay.cursor(0)->isActive());
    EXPECT_FALSE(overlay.cursor(1)->isActive());
    overlay.moveTo(250, 500);
    overlay.releaseAt(250, 500);
    const auto posted = drainRequests();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].code, param::cursor1Time);
    // Time follows x at 100 units per overlay point: x 250 gives 25000, just as 50000 gave 500.
    EXPECT_EQ(posted[0].intValue, 25000);
    // The release posts the time cursor first, then the level cursor with its unchanged level
    // code.
    EXPECT_EQ(posted[1].code, param::cursor1Level);
    EXPECT_EQ(posted[1].intValue, overlay.cursor(3)->setupSecond());
    EXPECT_EQ(overlay.activeCursors(), 0);
    // T2 never became active: it kept its place.
    EXPECT_EQ(overlay.cursor(1)->x(), 500);
}

TEST_F(IndicScreenTest, TriggerPositionDraggedPostsItsNewOffset)
{
    Probe<IndicScreenT> overlay(0x0001);
    // An offset of -50000 puts the trigger position flag at x 500, as checked below; -20000 puts
    // it at x 200.
    data.sweepOffset = -50000;
    overlay.screenMajSlot(29);
    Indicator* trigger = overlay.indicator(8);
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->x(), 500);
    const QPoint hit = hitPointOf(trigger);
    ASSERT_GE(hit.x(), 0);
    overlay.pressAt(hit.x(), hit.y());
    ASSERT_EQ(overlay.draggedIndicator(), trigger);
    overlay.moveTo(250, hit.y());
    overlay.releaseAt(250, hit.y());
    const auto posted = drainRequests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].kind, 1);
    EXPECT_EQ(posted[0].code, 5);
    EXPECT_EQ(posted[0].auxValue, 0);
    // Dragging the flag to x 250 posts -25000, the same 100 units per point with the sign of the
    // offset.
    EXPECT_EQ(posted[0].intValue, -25000);
}

TEST_F(IndicScreenTest, ZoomRectangleBelowOneHundredUnitsPostsNothing)
{
    struct Row {
        QPoint from, to;  // overlay points, y upward
        bool posts;
    };
    // A rectangle needs at least 100 units in both width and height to post; 99 in either
    // direction posts nothing.
    const Row rows[] = {
        {{100, 900}, {199, 700}, false},  // 99 wide
        {{100, 900}, {300, 801}, false},  // 99 high
        {{100, 900}, {200, 800}, true},   // 100 x 100
        {{600, 200}, {100, 900}, true},   // drawn backwards
    };
    Probe<IndicScreenT> overlay(0x0001);
    data.cursorState = 0;
    overlay.screenMajSlot(29);
    for (const Row& row : rows) {
        overlay.pressAt(row.from.x(), row.from.y());
        overlay.moveTo(row.to.x(), row.to.y());
        overlay.releaseAt(row.to.x(), row.to.y());
        const auto posted = drainRequests();
        ASSERT_EQ(posted.size(), row.posts ? 1u : 0u) << row.to.x() << "," << row.to.y();
        if (row.posts) {
            EXPECT_EQ(posted[0].code, param::zoomState);
            // Each posted zoom carries the same state value whatever the rectangle's size.
            EXPECT_EQ(posted[0].intValue, 4);
        }
        // The rectangle is emptied after every release, whether or not it posted.
        EXPECT_TRUE(overlay.zoomArea()->rect().isNull()) << "reset after every release";
    }
}

TEST_F(IndicScreenTest, PressHoldsBackRefreshesAndGivesThemBackOnce)
{
    {
        // No cursor, no indicator, no zoom area.
        Probe<LoggerIndicScreenComp> overlay(0x0001);
        // Even with nothing under the finger, a press holds back screen refreshes.
        overlay.pressAt(500, 500);
        EXPECT_EQ(refreshSignals_, std::vector<bool>({false}));
        overlay.releaseAt(500, 500);
        EXPECT_EQ(refreshSignals_, std::vector<bool>({false, true}));
        // The window ungrabs after a release: nothing more.
        overlay.mouseUngrabEvent();
        EXPECT_EQ(refreshSignals_, std::vector<bool>({false, true}));
    }
    refreshSignals_.clear();
    {
        Probe<IndicScreenT> overlay(0x0001);
        overlay.screenMajSlot(29);
        overlay.pressAt(500, 500);
        overlay.mouseUngrabEvent();
        // Two ungrabs during one press give back refreshes only once, and the later release adds
        // nothing.
        overlay.mouseUngrabEvent();
        overlay.releaseAt(500, 500);
        EXPECT_EQ(refreshSignals_, std::vector<bool>({false, true}));
    }
    refreshSignals_.clear();
    {
        // Grab lost while a cursor is dragged: the cursor is committed once, and a later press
        // starts afresh.
        drainRequests();
        Probe<IndicScreenT> overlay(0x0001);
        overlay.screenMajSlot(29);
        // T1 sits at x 100 because table_ holds time1 10000; the press takes it alone, hence
        // 0x8001.
        overlay.pressAt(100, 500);
        ASSERT_EQ(overlay.activeCursors(), 0x8001);
        overlay.moveTo(300, 500);
        overlay.mouseUngrabEvent();
        EXPECT_FALSE(overlay.cursor(0)->isActive());
        auto posted = drainRequests();
        ASSERT_EQ(posted.size(), 1u);
        // Losing the grab commits the dragged cursor where it was: x 300 posts 30000.
        EXPECT_EQ(posted[0].intValue, 30000);
        // No cursor lies near x 600, so this press and release post nothing; the old drag left no
        // state behind.
        overlay.pressAt(600, 500);
        overlay.releaseAt(600, 500);
        EXPECT_TRUE(drainRequests().empty());
        EXPECT_EQ(refreshSignals_, std::vector<bool>({false, true, false, true}));
    }
    refreshSignals_.clear();
    {
        // Deleted mid-drag.
        auto* overlay = new Probe<IndicScreenTComp>(0x0001);
        overlay->pressAt(500, 500);
        overlay->moveTo(600, 500);
        // Destroying an overlay mid-drag still gives refreshes back, once.
        delete overlay;
        EXPECT_EQ(refreshSignals_, std::vector<bool>({false, true}));
    }
    // Deleted overlays left nothing connected.
    emit home_->screenMajSignal(29);
    emit home_->screenManualMeasurementSignal();
    emit home_->screenRefreshSignal();
    emit home_->displayKalvexSignal();
}

TEST_F(IndicScreenTest, CursorsInitFollowsEachPaneOfAFourPaneLayout)
{
    std::vector<std::unique_ptr<Probe<IndicScreenF>>> panes;
    std::vector<std::unique_ptr<Probe<IndicScreenT>>> times;
    // Bits 1, 2, 4 and 8 give four spectrum panes and four time panes, one channel each, in the
    // order of the pane index used below.
    for (unsigned short bit = 1; bit <= 8; bit <<= 1) {
        panes.push_back(std::make_unique<Probe<IndicScreenF>>(bit));
        times.push_back(std::make_unique<Probe<IndicScreenT>>(bit));
    }
    struct Row {
        unsigned short state, channelBits;
        bool manualOnPane2, levelsOnPane2, automaticOnTimePane2;
    };
    // Each row gives a cursorsInit state and channel bits with the expected visibility on the pane
    // whose bit is set; other panes must show none of these cursors.
    const Row rows[] = {
        {1, 2, true, true, false},
        {3, 2, true, true, true},
        {0, 2, false, false, false},
        {1, 8191, true, false, false},
    };
    for (const Row& row : rows) {
        for (int pane = 0; pane < 4; ++pane) {
            panes[pane]->cursorsInit(row.state, row.channelBits);
            times[pane]->cursorsInit(row.state, row.channelBits);
            // A pane owns the row when the channel bit at its own index is set, e.g. bits 2 give
            // pane 1.
            const bool mine = ((row.channelBits >> pane) & 1) != 0;
            EXPECT_EQ(panes[pane]->cursor(0)->isVisible(), mine && row.manualOnPane2) << pane;
            EXPECT_EQ(panes[pane]->cursor(3)->isVisible(), mine && row.levelsOnPane2) << pane;
            // The time display shows its manual cursors whatever the channel.
            EXPECT_EQ(times[pane]->cursor(3)->isVisible(), (row.state & 1) != 0);
            // Automatic cursor 5 appears only with state 3 and only on the pane of the chosen
            // channel.
            EXPECT_EQ(times[pane]->cursor(5)->isVisible(), mine && row.automaticOnTimePane2) << pane;
        }
    }
    Probe<IndicScreenXy> xy(0x0001);
    // An XY overlay on channel 1 hides its cursors when the bits name channel 2 only.
    xy.cursorsInit(3, 2);
    EXPECT_FALSE(xy.cursor(0)->isVisible());
    xy.cursorsInit(3, 1);
    EXPECT_TRUE(xy.cursor(0)->isVisible());
    EXPECT_TRUE(xy.cursor(4)->isVisible());
}

TEST_F(IndicScreenTest, TimeOverlayReactsToEachSetupRow)
{
    Probe<IndicScreenT> overlay(0x0003);
    overlay.screenMajSlot(29);
    // Zero line of channel 2 from its offset.
    data.offsetCh2 = 100;
    // The zero line of channel 2 is at y 500 minus the offset, downward: 100 gives 400, and -100
    // on channel 1 gives 600 below.
    overlay.screenMajSlot(10);
    EXPECT_EQ(overlay.indicator(1)->value(), 100);
    EXPECT_EQ(overlay.indicator(1)->y(), 400);
    // Trigger level with the channel's offset.
    data.trigLevelCh2 = 50;
    overlay.screenMajSlot(114);
    auto* level = static_cast<IndicatorTriggerV*>(overlay.indicator(11));
    EXPECT_EQ(level->value(), 50);
    // The channel 2 level flag keeps both its own value and the channel offset.
    EXPECT_EQ(level->channelOffset(), 100);
    // Coupling model.
    data.trigCouplingCh2 = 2;
    overlay.screenMajSlot(182);
    EXPECT_EQ(level->model(), 2);
    // Trigger position.
    data.sweepOffset = -20000;
    overlay.screenMajSlot(5);
    // Offset -20000 moves the trigger flag to x 200, 100 units per point.
    EXPECT_EQ(overlay.indicator(8)->x(), 200);
    // Trigger-level visibility by source and qualifier.
    data.trigType = 2;
    data.trigSource = 0;
    data.qualifSource = 1;
    // With trigger type 2 the qualifier source (channel 2) also shows its level flag beside the
    // trigger source's.
    overlay.screenMajSlot(174);
    EXPECT_TRUE(overlay.indicator(10)->isVisible());
    EXPECT_TRUE(overlay.indicator(11)->isVisible());
    data.trigType = 0;
    overlay.screenMajSlot(112);
    // Back to type 0 only the trigger source's flag remains.
    EXPECT_FALSE(overlay.indicator(11)->isVisible());
    // Zoom of every flag and cursor; the cursors are re-placed.
    data.vZoomFactor = 2.0f;
    overlay.screenMajSlot(94);
    EXPECT_EQ(overlay.indicator(1)->zoomFactor(), 2.0f);
    // A zero factor from a recall does not throw positions around.
    data.vZoomFactor = 0.0f;
    overlay.screenMajSlot(94);
    // The zero line is still at y 400 after a zero zoom factor.
    EXPECT_EQ(overlay.indicator(1)->y(), 400);
    // Colours of the channel flags and the cursors' reference channel.
    data.traceColorCh2 = 9;
    emit home_->displayKalvexSignal();
    EXPECT_EQ(overlay.indicator(1)->fillColor(), getZincColor(9));
    // A colour change recolours both the channel flag and the cursors tied to the measurement
    // reference channel.
    EXPECT_EQ(overlay.indicator(11)->fillColor(), getZincColor(9));
    // Unhandled parameters leave everything alone; nothing is ever posted by a reaction.
    overlay.screenMajSlot(200);
    // Reactions to setup changes post nothing, so only presses and releases fill the request box.
    EXPECT_TRUE(drainRequests().empty());
    // Reached through the root window's signal.
    data.offsetCh1 = -100;
    emit home_->screenMajSignal(9);
    EXPECT_EQ(overlay.indicator(0)->y(), 600);
}

TEST_F(IndicScreenTest, OtherOverlaysReactToTheirRows)
{
    {
        Probe<IndicScreenF> fft(0x0001);
        fft.screenMajSlot(29);
        ASSERT_NE(fft.zoomArea(), nullptr);
        data.fftOffsetCh1 = 200;
        fft.screenMajSlot(117);
        // The spectrum zero line follows the same rule as the time view: offset 200 gives y 300.
        EXPECT_EQ(fft.indicator(0)->y(), 300);
        data.channelFlags = 0;
        fft.screenMajSlot(14);
        EXPECT_FALSE(fft.indicator(0)->isVisible());
    }
    {
        // The "-40dB" label with the logarithmic scale.
        data.fftVerticalScale = 1;
        Probe<IndicScreenF> log(0x0001);
        // The scale is read when the overlay is built, so each scale needs a new overlay.
        EXPECT_TRUE(log.indicator(0)->title().endsWith("-40dB"));
        data.fftVerticalScale = 0;
        Probe<IndicScreenF> lin(0x0001);
        EXPECT_FALSE(lin.indicator(0)->title().endsWith("-40dB"));
    }
    {
        Probe<IndicScreenXy> xy(0x0F0F);
        data.channelFlags = 0x3;
        data.xySourceX = 1;
        data.xySourceY = 0;
        data.traceOnCh2 = 1;
        data.traceColorCh2 = 11;
        xy.screenMajSlot(29);
        // X source 1 picks channel 2, so X cursors wear channel 2's colour 11.
        EXPECT_EQ(xy.cursor(0)->labelColor(), getZincColor(11));
        EXPECT_TRUE(xy.indicator(0)->isVisible());
        EXPECT_FALSE(xy.indicator(4)->isVisible());
        EXPECT_TRUE(xy.indicator(5)->isVisible());
        // A source byte out of range gives colour 15, not a stray field.
        data.xySourceX = 200;
        xy.screenMajSlot(59);
        EXPECT_EQ(xy.cursor(0)->labelColor(), getZincColor(15));
        EXPECT_FALSE(xy.indicator(5)->isVisible());
        // X cursors placed from xpos words.
        table_[5] = 0;
        xy.screenMajSlot(0);
        EXPECT_EQ(xy.cursor(0)->setupFirst(), 0);
    }
    {
        Probe<LoggerIndicScreen> logger(0x0003);
        data.traceOnCh1 = 1;
        data.traceOnCh2 = 1;
        // The hardware mask lets only channel 1 show its flag even though both traces are on.
        data.hwChannelMask = 0x1;
        logger.screenMajSlot(14);
        EXPECT_TRUE(logger.indicator(0)->isVisible());
        EXPECT_FALSE(logger.indicator(1)->isVisible());
        EXPECT_FALSE(logger.indicator(0)->isMovable());
        EXPECT_EQ(logger.zoomArea(), nullptr);
        // Two marks at the right edge while cursor 0 shows.
        logger.cursorsInit(1, 1);
        QImage image = logger.painted();
        // With cursor 0 shown the logger paints white marks near the top and bottom of the right
        // edge; without it the top mark is gone.
        EXPECT_EQ(image.pixelColor(975, 55), QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(975, 945), QColor(Qt::white));
        logger.cursorsInit(0, 1);
        image = logger.painted();
        EXPECT_NE(image.pixelColor(975, 55), QColor(Qt::white));
    }
    {
        // A null cursor table places nothing.
        setupLinks().cursorTablePtr = nullptr;
        Probe<ViewerIndicScreen> viewer(0x0001);
        viewer.screenManualMeasurementSlot();
        // With no cursor table a manual-measurement refresh leaves cursor 0 at x 100.
        EXPECT_EQ(viewer.cursor(0)->x(), 100);
        viewer.screenMajSlot(93);
        // Viewer flags cannot be dragged.
        EXPECT_FALSE(viewer.indicator(0)->isMovable());
    }
}

// The XY, spectrum and viewer overlays after each kind of setup change: the zero lines follow
// the offsets and the sources, each side's zoom reaches its own markers, the cursors take their
// new positions from the cursor table and hide or show with the cursor state and the
// measurement reference; nothing stays where the setup no longer puts it.
TEST_F(IndicScreenTest, XySpectrumAndViewerOverlaysFollowEachSetupChange)
{
    {
        Probe<IndicScreenXy> xy(0x0001);
        data.channelFlags = 0x7;
        data.xySourceX = 1;
        data.xySourceY = 0;
        data.traceOnCh3 = 1;
        data.traceColorCh3 = 7;
        xy.screenMajSlot(29);
        data.offsetCh2 = 100;
        // Indicators 1 and 5 both follow channel 2's offset, since channel 2 is the X source here.
        xy.screenMajSlot(param::offsetCh2);
        EXPECT_EQ(xy.indicator(1)->value(), 100);
        EXPECT_EQ(xy.indicator(5)->value(), 100);
        // Another Y source: its zero line and colour, the old one hidden.
        data.xySourceY = 2;
        xy.screenMajSlot(param::xySourceY);
        // Y source 2 picks channel 3, so both Y cursors take its colour 7.
        EXPECT_EQ(xy.cursor(3)->labelColor(), getZincColor(7));
        EXPECT_EQ(xy.cursor(4)->labelColor(), getZincColor(7));
        EXPECT_TRUE(xy.indicator(2)->isVisible());
        EXPECT_FALSE(xy.indicator(0)->isVisible());
        // The Y zoom reaches the Y side only, the X zoom the X side only; both re-place.
        table_[2] = 500000;
        data.vZoomFactor = 2.0f;
        xy.screenMajSlot(param::vZoomFactor);
        EXPECT_EQ(xy.indicator(2)->zoomFactor(), 2.0f);
        EXPECT_EQ(xy.indicator(5)->zoomFactor(), 1.0f);
        EXPECT_EQ(xy.cursor(3)->setupSecond(), 500000);
        // The X zoom reaction likewise re-reads xpos1 into cursor 0.
        table_[5] = 30000;
        data.xyZoomFactor = 4.0f;
        xy.screenMajSlot(param::xyZoomFactor);
        EXPECT_EQ(xy.indicator(5)->zoomFactor(), 4.0f);
        EXPECT_EQ(xy.indicator(2)->zoomFactor(), 2.0f);
        EXPECT_EQ(xy.cursor(0)->setupSecond(), 30000);
        // Cursors off and on again.
        data.cursorState = 0;
        xy.screenMajSlot(param::cursorState);
        EXPECT_FALSE(xy.cursor(0)->isVisible());
        EXPECT_FALSE(xy.cursor(3)->isVisible());
        data.cursorState = 1;
        xy.screenMajSlot(param::cursorState);
        EXPECT_TRUE(xy.cursor(0)->isVisible());
        // Measurements referred to another channel: this pane's cursors go; back, and re-placed.
        data.measRefChannel = 2;
        xy.screenMajSlot(param::measRefChannel);
        EXPECT_FALSE(xy.cursor(0)->isVisible());
        data.measRefChannel = 1;
        // Coming back to this pane's channel re-places the cursors, so xpos2 now reaches cursor 1.
        table_[6] = 70000;
        xy.screenMajSlot(param::measRefChannel);
        EXPECT_TRUE(xy.cursor(1)->isVisible());
        EXPECT_EQ(xy.cursor(1)->setupSecond(), 70000);
        table_[3] = 600000;
        // A zoom width change re-places too: level2 reaches cursor 4.
        xy.screenMajSlot(param::zoomWidth);
        EXPECT_EQ(xy.cursor(4)->setupSecond(), 600000);
        EXPECT_TRUE(drainRequests().empty());
    }
    {
        Probe<IndicScreenF> fft(0x0001);
        fft.screenMajSlot(29);
        data.fftVZoomFactor = 2.0f;
        fft.screenMajSlot(param::fftVZoomFactor);
        EXPECT_EQ(fft.indicator(0)->zoomFactor(), 2.0f);
        data.cursorState = 0;
        fft.screenMajSlot(param::cursorState);
        EXPECT_FALSE(fft.cursor(0)->isVisible());
        data.cursorState = 1;
        data.measRefChannel = 2;
        fft.screenMajSlot(param::measRefChannel);
        EXPECT_FALSE(fft.cursor(0)->isVisible());
        data.measRefChannel = 1;
        fft.screenMajSlot(param::measRefChannel);
        EXPECT_TRUE(fft.cursor(0)->isVisible());
    }
    {
        Probe<ViewerIndicScreen> viewer(0x0001);
        viewer.screenMajSlot(29);
        data.vZoomFactor = 2.0f;
        viewer.screenMajSlot(param::vZoomFactor);
        EXPECT_EQ(viewer.indicator(0)->zoomFactor(), 2.0f);
        table_[0] = 25000;
        // Parameter 0 makes the viewer re-read time1 into cursor 0.
        viewer.screenMajSlot(0);
        EXPECT_EQ(viewer.cursor(0)->setupFirst(), 25000);
        data.cursorState = 0;
        viewer.screenMajSlot(param::cursorState);
        EXPECT_FALSE(viewer.cursor(0)->isVisible());
        EXPECT_FALSE(viewer.cursor(3)->isVisible());
    }
}

TEST_F(IndicScreenTest, CompressedViewMovesTheWindowWithTheFinger)
{
    data.zoomWidth = 10.0f;  // a quarter of the record
    data.horizPosition = 20000;
    Probe<IndicScreenTComp> overlay(0x0001);
    overlay.screenMajSlot(29);
    // A zoom width of 10 out of 40 gives a window a quarter as wide, 250 points, and horizPosition
    // 20000 starts it at x 200.
    EXPECT_EQ(overlay.zoomArea()->rect(), QRect(QPoint(200, 0), QPoint(449, 999)));
    ASSERT_NE(overlay.indicator(9), nullptr);
    EXPECT_TRUE(overlay.indicator(9)->isVisible());
    drainRequests();
    // Item x is truncated, so 300.4 is x 300 and 400.6 is x 401.
    overlay.press(QPointF(300.4, 500));  // x 300
    overlay.move(QPointF(400.6, 500));   // x 401: window moved 101
    auto posted = drainRequests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].code, param::zoomState);
    // The request carries a pointer to a zoom rectangle; 20000 plus the 101-point shift at 100
    // units each gives 30100.
    EXPECT_EQ(reinterpret_cast<const TZoomRect*>(posted[0].auxValue)->windowPosition, 30100);
    // x 401.2 truncates to 401 again, and an unchanged x posts nothing.
    overlay.move(QPointF(401.2, 500));  // same x: nothing new
    EXPECT_TRUE(drainRequests().empty());
    // A full box refuses the next move; the release posts it again.
    pipe_dial filler{1, 0, 0, 0, 0.0f, 0};
    int sent = 0;
    // The message box is filled until send refuses, so the next move's request cannot go out.
    while (o_g_consMessageBox.send(&filler) == 0)
        ++sent;
    overlay.move(QPointF(450, 500));
    // Draining here empties the box, so the release can post again.
    drainRequests();
    overlay.release(QPointF(450, 500));
    posted = drainRequests();
    ASSERT_EQ(posted.size(), 1u);
    // The release posts the latest window: 20000 plus 150 points of shift, 35000.
    EXPECT_EQ(reinterpret_cast<const TZoomRect*>(posted[0].auxValue)->windowPosition, 35000);
    EXPECT_EQ(refreshSignals_, std::vector<bool>({false, true}));
    // The whole record shown: nothing to move.
    data.zoomWidth = 40.0f;
    overlay.screenMajSlot(36);
    // Showing the whole record leaves no window, so a drag has nothing to move.
    EXPECT_TRUE(overlay.zoomArea()->rect().isNull());
    overlay.press(QPointF(300, 500));
    overlay.move(QPointF(600, 500));
    overlay.release(QPointF(600, 500));
    EXPECT_TRUE(drainRequests().empty());
}

TEST_F(IndicScreenTest, AutomaticCursorPointsPerGroup)
{
    mesures r{};
    // topLevel 600000 and baseLevel 400000 give an amplitude of 200000: 10% is 420000, 50% 500000
    // and 90% 580000, the levels the edge rows expect.
    r.flags = 0x3FFF;
    r.topLevel = 600000;
    r.baseLevel = 400000;
    r.maxCode = 610000;
    r.minCode = 390000;
    r.rise10 = 1000; r.rise50 = 1100; r.rise90 = 1200;
    r.fall90 = 5000; r.fall50 = 5100; r.fall10 = 5200;
    r.nextRise50 = 9100; r.nextFall50 = 13100;
    r.mean = 500000.7;
    r.meanSquare = 10000.0 * 10000.0;
    r.meanSquarePeriods = 20000.0 * 20000.0;
    struct Row {
        unsigned short id;
        QPoint a, b;
    };
    const Row rows[] = {
        {0x10, {1000, 420000}, {1200, 580000}},
        {0x20, {5000, 580000}, {5200, 420000}},
        {0x30, {1100, 500000}, {5100, 500000}},
        {0x40, {5100, 500000}, {9100, 500000}},
        {0x55, {1100, 500000}, {9100, 500000}},
        {0x1000, {50000, 610000}, {50000, 390000}},
        {0x10A0, {50000, 610000}, {50000, 390000}},
        {0x1040, {50000, 600000}, {50000, 400000}},
        {0x1060, {50000, 534256}, {50000, 514256}},
        {0x1080, {50000, 500000}, {50000, 500000}},
        {0x10C0, {50000, 544256}, {50000, 504256}},
    };
    for (const Row& row : rows) {
        QPoint a, b;
        ASSERT_TRUE(IndicScreenT::automaticCursorPoints(row.id, r, 50000, 524256, &a, &b)) << row.id;
        EXPECT_EQ(a, row.a) << std::hex << row.id;
        EXPECT_EQ(b, row.b) << std::hex << row.id;
    }
    // Falling edge first.
    r.rise50 = 6000;
    QPoint a, b;
    ASSERT_TRUE(IndicScreenT::automaticCursorPoints(0x30, r, 0, 0, &a, &b));
    EXPECT_EQ(b, QPoint(13100, 500000));
    ASSERT_TRUE(IndicScreenT::automaticCursorPoints(0x60, r, 0, 0, &a, &b));
    EXPECT_EQ(a, QPoint(5100, 500000));
    EXPECT_EQ(b, QPoint(13100, 500000));
    // A missing bit parks both; identifiers of no group place nothing.
    r.flags = 0x3FFF & ~0x10;
    ASSERT_TRUE(IndicScreenT::automaticCursorPoints(0x10, r, 0, 0, &a, &b));
    EXPECT_EQ(a, QPoint(0, 655296));
    EXPECT_EQ(b, QPoint(100000, 655296));
    // An identifier of no group returns false and the caller places nothing.
    EXPECT_FALSE(IndicScreenT::automaticCursorPoints(0x80, r, 0, 0, &a, &b));
}

TEST_F(IndicScreenTest, AutomaticCursorsFollowTheSelectedMeasurement)
{
    // Static so the array lives as long as the link pointing at it; TearDown also clears that
    // link.
    static mesures records[4] = {};
    setupLinks().measResultsPtr = records;
    records[1] = mesures{};
    records[1].flags = 0x3;
    records[1].maxCode = 600000;
    records[1].minCode = 450000;
    data.cursor1Time = 20000;
    data.cursor2Time = 60000;
    Probe<IndicScreenT> overlay(0x0002);
    Cursor* a = overlay.cursor(5);
    Cursor* b = overlay.cursor(6);
    // Maximum of channel 2 with automatic cursors on.
    data.cursorState = 3;
    data.indicatorMask = 0x1002;
    emit home_->screenRefreshSignal();
    // The time lies midway between cursor1Time 20000 and cursor2Time 60000; the levels are channel
    // 2's maximum and minimum.
    EXPECT_EQ(a->setupFirst(), 40000);
    EXPECT_EQ(a->setupSecond(), 600000);
    EXPECT_EQ(b->setupSecond(), 450000);
    // y is measured downward, so the higher code gives the smaller y.
    EXPECT_LT(a->y(), b->y()) << "higher code higher on the screen";
    // Channel 1's measurement is not this pane's.
    data.indicatorMask = 0x1001;
    records[0].flags = 0;
    overlay.screenMajSlot(74);
    // A measurement of channel 1 leaves channel 2's cursors where they were.
    EXPECT_EQ(a->setupSecond(), 600000);
    // Missing bits park them.
    records[1].flags = 0x1;
    data.indicatorMask = 0x1002;
    overlay.screenMajSlot(90);
    EXPECT_EQ(a->setupFirst(), 0);
    EXPECT_EQ(a->setupSecond(), 655296);
    EXPECT_EQ(b->setupFirst(), 100000);
    // Manual cursors only: nothing moves.
    records[1].flags = 0x3;
    data.cursorState = 1;
    overlay.screenMajSlot(91);
    // With cursorState 1 the automatic cursors keep their parked place.
    EXPECT_EQ(a->setupFirst(), 0);
}

TEST_F(IndicScreenTest, PaintsCursorsFlagsAndZoomRectangle)
{
    Probe<IndicScreenT> overlay(0x0001);
    data.sweepOffset = -50000;
    overlay.screenMajSlot(29);
    overlay.cursorsInit(1, 1);
    // Overlay y 600 and 300 become item y 400 and 700, which frame the rectangle checked below.
    overlay.pressAt(600, 600);
    overlay.moveTo(800, 300);
    QImage image = overlay.painted();
    // Transparent but for the rectangle (600..799, 400..699 y downward), white at 0.4.
    const QColor inside = image.pixelColor(700, 550);
    EXPECT_EQ(inside.rgb(), QColor(Qt::white).rgb());
    // 0.4 of 255 is 102.
    EXPECT_NEAR(inside.alpha(), 102, 2);
    EXPECT_EQ(image.pixelColor(580, 550).alpha(), 0);
    EXPECT_EQ(image.pixelColor(820, 550).alpha(), 0);
    // V1 at y 125 (the default level), lit somewhere along its dashes.
    bool lit = false;
    for (int x = 0; x < 1000 && !lit; ++x)
        lit = image.pixelColor(x, 125).alpha() != 0;
    EXPECT_TRUE(lit);
    overlay.releaseAt(800, 300);
    // A picture of the overlay over a grid, kept for review.
    GridScreen grid(nullptr, 0, 0, 800, 480);
    QImage picture(800, 480, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    {
        QPainter painter(&picture);
        grid.paint(&painter);
    }
    // The overlay is resized to the grid's 800 x 480 before drawing over it; pressAt still flips
    // with 1000, giving item y 100.
    overlay.setWidth(800);
    overlay.setHeight(480);
    overlay.pressAt(100, 900);
    overlay.move(QPointF(300, 250));
    // The overlay is drawn on its own transparent layer and then composited, so the grid shows
    // through.
    QImage layer(800, 480, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        overlay.paint(&painter);
    }
    {
        QPainter painter(&picture);
        painter.drawImage(0, 0, layer);
    }
    overlay.release(QPointF(300, 250));
    drainRequests();
    // The folder is created first because QImage::save does not create missing folders.
    QDir().mkpath(QString::fromStdString(besideProgram(BENCHVIEW_ARTEFACT_DIR)));
    EXPECT_TRUE(picture.save(QString::fromStdString(besideProgram(BENCHVIEW_ARTEFACT_DIR)) + "/indicscreent.png"));
}

TEST_F(IndicScreenTest, QmlCreatesTheRegisteredOverlays)
{
    QQmlEngine engine;
    for (const char* type : {"CursorScreenT_", "CursorScreenF_", "CursorScreenXy_"}) {
        QQmlComponent component(&engine);
        // Each registered type is created from an inline QML source sized 100 x 50.
        component.setData(QByteArray("import com.brovak.scope 1.0\n") + type + " { width: 100; height: 50 }",
                          QUrl());
        // create() here gives an object without a parent, so the unique_ptr owns and deletes it.
        std::unique_ptr<QObject> object(component.create());
        ASSERT_NE(object, nullptr) << type << component.errorString().toStdString();
        auto* overlay = qobject_cast<IndicScreen*>(object.get());
        ASSERT_NE(overlay, nullptr);
        // Overlays made from QML report the four low channels, 0xF, as their mask.
        EXPECT_EQ(overlay->channelMask(), 0xF);
        EXPECT_EQ(overlay->width(), 100);
        EXPECT_EQ(overlay->acceptedMouseButtons(), Qt::AllButtons);
    }
}

} // namespace
