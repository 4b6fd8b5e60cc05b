// Cursors: placement from the setup and from the finger (y upward), the active-cursor word, the
// requests a release posts, and what is painted where (y downward).
#include "core/gest_db.h"
#include "core/requests.h"
#include "tests/ui/support/ui_fixture.h"
#include "ui/traces/cursorautomatic.h"
#include "ui/traces/cursorhorizontal.h"
#include "ui/traces/cursorvertical.h"
#include "ui/traces/cursorverticalf.h"
#include "ui/traces/cursorverticalx.h"
#include "ui/traces/loggercursorvertical.h"
#include "ui/frame/zinccolor.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using uitest::drainRequests;

// Cursor tests on the global setup `data` alone, with no simulated board: each case writes the
// setup fields it needs and reads what the cursors post from the controller's box, which
// drainRequests empties.
class CursorTest : public ::testing::Test {
protected:
    // Both the time window and the FFT window start unzoomed, so a time maps to x as time / 100
    // (50000 to 500) until a test sets a zoom of its own.
    void SetUp() override
    {
        // The whole initial setup is copied into data, so each test starts from the same values
        // whatever an earlier test left behind.
        std::memcpy(&data, &init_par, sizeof data);
        data.zoomState = 0;
        data.zoomWidth = 40.0f;
        data.horizPosition = 0;
        data.fftZoomState = 0;
        data.fftZoomWidth = 40.0f;
        data.fftHorizPosition = 0;
        // The box is emptied here so that each test counts only the requests its own releases
        // post.
        drainRequests();
    }

    // Hands the cursor both setup values as one point: first carries a time, second a level, as
    // the rows below use them.
    static void placeFromSetup(Cursor& c, int first, int second)
    {
        QPoint v(first, second);
        c.setPositionFromSetup(v);
    }
    // Finger at (x, y) in overlay units, y upward.
    static void drag(Cursor& c, int x, int y)
    {
        QPoint p(x, y);
        c.setPositionFromMouse(p);
    }

    // Whether any pixel of the rectangle has the colour (dashed lines leave gaps).
    static bool anyPixel(const QImage& image, QRect area, QColor colour)
    {
        // Inclusive of right() and bottom(), which for a QRect are the last pixels inside it; the
        // scan stops at the first match.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.pixelColor(x, y) == colour)
                    return true;
        return false;
    }

    static QImage paintOf(Cursor& c) { return uitest::paintOverlay(c); }
};

TEST_F(CursorTest, LevelCursorFromSetupWithZoomAndClamps)
{
    struct Row {
        float factor;
        int32_t position;
        int32_t level;
        int32_t y;
    } rows[] = {
        {1.0f, 0, 425976, 125},   // the default level
        {1.0f, 0, 622536, 875},
        {1.0f, 0, 0, 10},         // off screen above
        {1.0f, 0, 1000000, 990},  // off screen below
        {2.0f, 0, 425976, 250},
        {2.0f, -100, 425976, 350},
        {0.0f, 0, 425976, 125},   // unusable factor taken as 1
        {NAN, 0, 622536, 875},
    };
    // The expected rows follow the scale of the trace fixture's codeOfRow: 393216 + 125 × 262.08 =
    // 425976 gives y 125. The factor scales the row and the position is subtracted: 125 × 2 −
    // (−100) = 350. Levels past the screen land at 10 and 990, not at 0 and 1000.
    for (const Row& r : rows) {
        // A new cursor per row, so no row starts from the position the previous one left.
        CursorHorizontal c(0x4008, 100);
        placeFromSetup(c, 0, r.level);
        // The zoom comes after the placement, so y is recomputed from the stored level;
        // setupSecond shows the level itself is left unchanged by both the zoom and the clamp.
        c.setZoom(r.factor, r.position);
        EXPECT_EQ(c.y(), r.y) << r.factor << " " << r.position << " " << r.level;
        EXPECT_EQ(c.setupSecond(), r.level);
    }
}

TEST_F(CursorTest, TimeCursorFromSetupWithAndWithoutTimeZoom)
{
    struct Row {
        int16_t zoomState;
        float width;
        int32_t horizPosition;
        bool follows;
        int32_t time;
        int32_t x;
    } rows[] = {
        {0, 40.0f, 0, true, 0, 5},
        {0, 40.0f, 0, true, 99999, 995},
        {0, 40.0f, 0, true, 50000, 500},
        {2, 4.0f, 10000, true, 15000, 500},
        {2, 4.0f, 10000, true, 9000, 5},
        {2, 4.0f, 10000, true, 90000, 995},
        {2, 4.0f, 10000, false, 15000, 150},  // compressed view: the whole record
        {2, 0.0f, 10000, true, 60000, 500},   // unusable width taken as 40
        {2, -1.0f, 10000, true, 60000, 500},
    };
    // Unzoomed, x is time / 100 held in [5, 995]. Zoomed, the window starts at horizPosition and
    // spans 100000 × width / 40: width 4 gives 10000 to 20000, so 15000 lands at 500 and 9000 is
    // held at 5. Width 0 or −1 spans 100000 from 10000, putting 60000 at 500. A cursor not
    // following the zoom puts 15000 at 15000 / 100 = 150.
    for (const Row& r : rows) {
        data.zoomState = r.zoomState;
        data.zoomWidth = r.width;
        data.horizPosition = r.horizPosition;
        CursorVertical c(0x8001, 100);
        c.setFollowsTimeZoom(r.follows);
        placeFromSetup(c, r.time, 0);
        EXPECT_EQ(c.x(), r.x) << r.zoomState << " " << r.width << " " << r.time;
    }
}

TEST_F(CursorTest, OtherDisplaysFromSetup)
{
    // FFT: its own window fields; the time window does not matter.
    data.zoomState = 2;
    data.zoomWidth = 1.0f;
    data.fftZoomState = 2;
    data.fftZoomWidth = 8.0f;
    data.fftHorizPosition = 2000;
    // FFT window: start 2000, span 100000 × 8 / 40 = 20000, so 12000 lands at (12000 − 2000) / 20
    // = 500.
    CursorVerticalF f(0x8001, 100);
    placeFromSetup(f, 12000, 0);
    EXPECT_EQ(f.x(), 500);

    // The logger window covers 97500 to 100000 at 2.5 per unit: 98750 lands at 500, and 1000,
    // before the window, is held at 5.
    LoggerCursorVertical logger(0x8001, 100);
    placeFromSetup(logger, 98750, 0);
    EXPECT_EQ(logger.x(), 500);
    placeFromSetup(logger, 1000, 0);
    EXPECT_EQ(logger.x(), 5);

    // XY: the value in the second position, as the overlay hands it.
    CursorVerticalX xy(0x8001, 100);
    // −131040 is −500 × 262.08, which lands at x 500.
    placeFromSetup(xy, 0, -131040);
    EXPECT_EQ(xy.x(), 500);
}

TEST_F(CursorTest, FingerPositionsPerClass)
{
    data.zoomState = 2;
    data.zoomWidth = 4.0f;
    data.horizPosition = 10000;
    data.fftZoomState = 2;
    data.fftZoomWidth = 8.0f;
    data.fftHorizPosition = 2000;

    CursorVertical t(0x8002, 100);
    drag(t, 500, 3);
    EXPECT_EQ(t.x(), 500);
    EXPECT_EQ(t.setupFirst(), 15000);
    // The zoom is read again at each drag: zoomed to 10000..20000, x 500 gave 15000; unzoomed, x
    // 250 gives 250 × 100 = 25000.
    data.zoomState = 0;
    drag(t, 250, 3);
    EXPECT_EQ(t.setupFirst(), 25000);

    CursorVerticalF f(0x8001, 100);
    // 2000 + 100 × 20 = 4000; with width 0 the span becomes the whole 100000, so the same x gives
    // 2000 + 100 × 100 = 12000.
    drag(f, 100, 0);
    EXPECT_EQ(f.setupFirst(), 4000);
    data.fftZoomWidth = 0.0f;  // unusable: the whole record
    drag(f, 100, 0);
    EXPECT_EQ(f.setupFirst(), 12000);

    LoggerCursorVertical logger(0x8001, 100);
    // 97500 + 400 × 2.5 = 98500; x 0 gives the window's start, and x 1000 would give 100000, which
    // is held at 99999.
    drag(logger, 400, 0);
    EXPECT_EQ(logger.setupFirst(), 98500);
    drag(logger, 0, 0);
    EXPECT_EQ(logger.setupFirst(), 97500);
    drag(logger, 1000, 0);
    EXPECT_EQ(logger.setupFirst(), 99999);  // never past the record

    CursorVerticalX xy(0x8002, 100);
    // The XY value is (x − 1000) × 262.08: the start position 100 gives −900 × 262.08 = −235872,
    // and x 500 gives −131040, the same value OtherDisplaysFromSetup places at 500.
    EXPECT_EQ(xy.setupFirst(), -235872);  // from the start position
    drag(xy, 500, 0);
    EXPECT_EQ(xy.x(), 500);
    EXPECT_EQ(xy.setupFirst(), -131040);

    CursorHorizontal level(0x4010, 900);
    drag(level, 3, 875);  // y upward: 125 from the top
    EXPECT_EQ(level.y(), 125);
    // The finger's level, 425880, differs from the setup's 425976 for the same row, yet both give
    // y 125, so a setup round trip leaves the cursor where it was.
    EXPECT_EQ(level.setupSecond(), 425880);
    placeFromSetup(level, 0, level.setupSecond());
    EXPECT_EQ(level.y(), 125);
}

TEST_F(CursorTest, HitTestsUseYUpward)
{
    // t sits at x 500 and v at 200 from the top; the probes show that 10 units lie within reach
    // and 20 do not.
    CursorVertical t(0x8001, 500);
    CursorHorizontal v(0x4008, 200);
    CursorAutomatic a(0x2020, 500, 200);
    QPoint on(510, 800);  // 200 from the top
    QPoint offX(520, 800);
    QPoint offY(510, 230);
    EXPECT_FALSE(t.isNear(on)) << "invisible cursors are not hit";
    t.setVisible(true);
    v.setVisible(true);
    a.setVisible(true);
    EXPECT_TRUE(t.isNear(on));
    EXPECT_FALSE(t.isNear(offX));
    EXPECT_TRUE(v.isNear(on));
    EXPECT_FALSE(v.isNear(offY)) << "y 230 upward is 770 from the top";
    QPoint mirrored(510, 200);
    // Taken upward, y 200 is 800 from the top, far from v.
    EXPECT_FALSE(v.isNear(mirrored));
    QPoint at(500, 800);
    EXPECT_FALSE(a.isNear(at));
}

TEST_F(CursorTest, ActiveWordAndReleaseRequests)
{
    CursorVertical t1(0x8001, 100);
    CursorVertical t2(0x8002, 500);
    CursorHorizontal v1(0x4008, 100);
    // Each setActive(true, word) returns the word with the cursor's identity added, or unchanged
    // when the cursor is refused. t2, which carries the same 0x8000 bit as t1, is refused while t1
    // is in the word; v1 is added.
    unsigned short word = 0;
    word = t1.setActive(true, word);
    word = t2.setActive(true, word);
    word = v1.setActive(true, word);
    EXPECT_EQ(word, 0x8001 | 0x4008);
    EXPECT_TRUE(t1.isActive());
    EXPECT_FALSE(t2.isActive());
    EXPECT_TRUE(v1.isActive());

    drag(t1, 250, 0);
    drag(v1, 0, 875);
    // Each call is given 0 and returns 0. Only t1 and v1, which were active and moved, post, in
    // the order of their release; t2 was never active.
    for (Cursor* c : std::initializer_list<Cursor*>{&t1, &t2, &v1})
        EXPECT_EQ(c->setActive(false, 0), 0);
    const auto requests = drainRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, REQ_SET_PARAM);
    EXPECT_EQ(requests[0].code, param::cursor1Time);
    // x 250 with no zoom gives 25000.
    EXPECT_EQ(requests[0].intValue, 25000);
    EXPECT_EQ(requests[0].auxValue, 0);
    EXPECT_EQ(requests[0].senderId, senderValue(MENU_id));
    EXPECT_EQ(requests[1].code, param::cursor1Level);
    EXPECT_EQ(requests[1].intValue, 425880);

    // Releasing again posts nothing: nobody is active any more.
    t1.setActive(false, 0);
    EXPECT_TRUE(drainRequests().empty());
}

TEST_F(CursorTest, LabelsAndParametersByIdentity)
{
    struct Row {
        std::unique_ptr<Cursor> cursor;
        const char* label;
        int code;
    };
    Row rows[] = {
        {std::make_unique<CursorVertical>(0x8001, 0), "T1", 24},
        {std::make_unique<CursorVertical>(0x8002, 0), "T2", 25},
        {std::make_unique<CursorVertical>(0x8004, 0), "Ph", 92},
        {std::make_unique<CursorVertical>(0x8010, 0), "T1", 24},
        {std::make_unique<CursorHorizontal>(0x4008, 0), "V1", 88},
        {std::make_unique<CursorHorizontal>(0x4010, 0), "V2", 89},
        {std::make_unique<CursorHorizontal>(0x4001, 0), "V1", 88},
        {std::make_unique<CursorVerticalX>(0x8001, 0), "V1x", 203},
        {std::make_unique<CursorVerticalX>(0x8002, 0), "V2x", 204},
        {std::make_unique<CursorVerticalF>(0x8002, 0), "T2", 25},
        {std::make_unique<LoggerCursorVertical>(0x8004, 0), "Ph", 92},
        {std::make_unique<CursorAutomatic>(0x2020, 0, 0), "A", 0},
        {std::make_unique<CursorAutomatic>(0x2040, 0, 0), "B", 0},
    };
    // Each row presses and releases once without a move: one request carrying the row's code, and
    // none for automatic cursors. 0x8010 and 0x4001 read as T1 and V1, like 0x8001 and 0x4008.
    for (Row& r : rows) {
        EXPECT_EQ(r.cursor->label(), QString(r.label));
        EXPECT_EQ(r.cursor->request().code, r.code) << r.label;
        r.cursor->setActive(true, 0);
        r.cursor->setActive(false, 0);
        // Drained per row, so each count belongs to that row's cursor alone.
        const auto requests = drainRequests();
        if (r.code == 0) {
            EXPECT_TRUE(requests.empty()) << "automatic cursors post nothing";
        } else {
            ASSERT_EQ(requests.size(), 1u) << r.label;
            EXPECT_EQ(requests[0].code, r.code);
        }
    }
}

TEST_F(CursorTest, XyCursorPlacedByTheOverlayReleasesItsOwnValue)
{
    // Placed with (0, value); a press and release without a move posts that value, not 0.
    CursorVerticalX xy(0x8001, 100);
    placeFromSetup(xy, 0, -131040);
    xy.setActive(true, 0);
    xy.setActive(false, 0);
    const auto requests = drainRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The code is xyCursor1X for identity 0x8001, and the value is the one the second position
    // carried.
    EXPECT_EQ(requests[0].code, param::xyCursor1X);
    EXPECT_EQ(requests[0].intValue, -131040);
}

TEST_F(CursorTest, AutomaticCursorPlacement)
{
    CursorAutomatic a(0x2020, 350, 350);
    // x is time / 100 unzoomed. y runs the opposite way to the level cursor's rows: 393216 gives
    // 1000, 655296 gives 0 and 524256 gives 500.
    placeFromSetup(a, 50000, 393216);
    EXPECT_EQ(a.x(), 500);
    EXPECT_EQ(a.y(), 1000);
    placeFromSetup(a, 100000, 655296);
    EXPECT_EQ(a.x(), 1000);
    EXPECT_EQ(a.y(), 0);
    placeFromSetup(a, 0, 0x100000 | 524256);  // bits above 20 ignored
    EXPECT_EQ(a.y(), 500);
    data.zoomState = 2;
    data.zoomWidth = 4.0f;
    data.horizPosition = 10000;
    // Zoomed to 10000..20000, 15000 lands at 500; with width 0 the span is 100000 from 10000, so
    // 60000 lands at 500.
    placeFromSetup(a, 15000, 524256);
    EXPECT_EQ(a.x(), 500);
    data.zoomWidth = 0.0f;  // unusable: the whole record
    placeFromSetup(a, 60000, 524256);
    EXPECT_EQ(a.x(), 500);
}

TEST_F(CursorTest, ReferenceChannelColour)
{
    data.traceColorCh2 = 4;
    data.traceOnCh2 = 1;
    data.traceColorCh3 = 2;
    data.traceOnCh3 = 0;
    data.memoryTraceCh3 = 0;
    data.traceColorCh4 = 5;
    data.traceOnCh4 = 0;
    data.memoryTraceCh4 = 1;
    struct Row {
        unsigned short bit;
        unsigned short index;
    } rows[] = {{2, 4}, {4, 15}, {8, 5}, {8192, 6}, {3, 15}, {0, 15}};
    // Bit 2 reads channel 2, which is shown, so colour 4. Bit 4 reads channel 3, neither shown nor
    // stored, so index 15. Bit 8 reads channel 4, stored though not shown, so colour 5. 8192 gives
    // 6. Two bits (3) or none give 15. A new cursor starts white.
    for (const Row& r : rows) {
        CursorHorizontal c(0x4008, 100);
        EXPECT_EQ(c.labelColor(), QColor(Qt::white));
        c.setReferenceChannel(r.bit);
        EXPECT_EQ(c.labelColor(), getZincColor(r.index)) << r.bit;
    }
}

TEST_F(CursorTest, PaintingColoursAndPlaces)
{
    CursorVertical t(0x8001, 300);
    // A vertical cursor at x 300 draws through rows 480 to 519: light grey when visible, white
    // when active.
    const QRect column(300, 480, 1, 40);
    EXPECT_FALSE(anyPixel(paintOf(t), QRect(0, 0, 1000, 1000), QColor(Qt::lightGray))) << "invisible";
    t.setVisible(true);
    EXPECT_TRUE(anyPixel(paintOf(t), column, QColor(Qt::lightGray)));
    t.setActive(true, 0);
    EXPECT_TRUE(anyPixel(paintOf(t), column, QColor(Qt::white)));

    // Level 425976 is drawn 125 from the top.
    CursorHorizontal v(0x4008, 500);
    v.setVisible(true);
    placeFromSetup(v, 0, 425976);
    const QImage image = paintOf(v);
    EXPECT_TRUE(anyPixel(image, QRect(400, 125, 40, 1), QColor(Qt::lightGray)));
    // Rows 870 to 879 are where y 125 would fall if it were taken upward.
    EXPECT_FALSE(anyPixel(image, QRect(0, 870, 1000, 10), QColor(Qt::lightGray)));

    // The automatic cross leaves its centre free.
    CursorAutomatic a(0x2020, 500, 500);
    a.setVisible(true);
    const QImage cross = paintOf(a);
    // The centre is left transparent; the arms reach 30 units out but not 60 below the centre.
    EXPECT_EQ(cross.pixelColor(500, 500).alpha(), 0);
    EXPECT_EQ(cross.pixelColor(470, 500), QColor(Qt::lightGray));
    EXPECT_EQ(cross.pixelColor(500, 530), QColor(Qt::lightGray));
    EXPECT_EQ(cross.pixelColor(500, 560).alpha(), 0);
}

} // namespace
