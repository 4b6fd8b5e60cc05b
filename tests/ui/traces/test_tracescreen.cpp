// Trace screens: traces of a channel mask, XY plots, zoom, colours, notices of the root window,
// the persistence screen; and one composite picture with the grid kept for people to look at.
#include "tests/ui/support/test_trace_fixture.h"
#include "tests/support/hangbound.h"
#include "board/board.h"
#include "ui/traces/gridscreen.h"
#include "ui/frame/homeview.h"
#include "ui/traces/tracescreen.h"
#include "ui/traces/tracescreenpassfail.h"
#include "ui/traces/tracescreenpersist.h"
#include "ui/traces/tracexy.h"
#include "ui/frame/zinccolor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QQuickWindow>

#include <atomic>
#include <functional>

namespace {

// Paints with a fresh, unconfigured painter, so any window, hints or composition mode come from
// the screen's own paint. The transparent fill means every lit pixel counted afterwards was drawn
// by the screen.
QImage paintedScreen(TraceScreen& screen, int w = 1000, int h = 1000)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    screen.paint(&p);
    return image;
}

} // namespace

class TraceScreenTest : public TraceFixture {
protected:
    // The screens read these shared setup fields when they are built and on each notice. Resetting
    // them here gives every test time format, XY plots of channels 1 and 2, no zoom, channel
    // colours 4, 2, 1, 5 and pass/fail source 0. The colour and zoom expectations below rely on
    // these values.
    void SetUp() override
    {
        TraceFixture::SetUp();
        data.traceFormat = TraceScreen::FormatTime;
        data.xySourceX = 0;
        data.xySourceY = 1;
        data.vZoomFactor = 1;
        data.vZoomPosition = 0;
        data.traceColorCh1 = 4;
        data.traceColorCh2 = 2;
        data.traceColorCh3 = 1;
        data.traceColorCh4 = 5;
        data.passFailSource = 0;
    }
    // Converts every trace of the screen through its worker.
    static bool convertAll(TraceScreen& screen)
    {
        // Empty slots and traces without a waveform are skipped, because such a trace never
        // converts and would fail the wait. The loop stops at the first conversion that does not
        // finish within the wait.
        for (int slot = 0; slot < TraceScreen::kSlots; ++slot)
            if (Trace* t = screen.trace(slot); t && t->acquisition() && !convert(t))
                return false;
        return true;
    }
};

// With mask 0x0003 only slots 5 and 6 exist. X source 0 finds slot 5, but Y source 2 has no trace,
// so the live plot is left with a null Y source. No stored slot exists, so both memory plot
// sources are null.
TEST_F(TraceScreenTest, MaskChoosesTheSlotsAndMissingXySourcesDrawNothing)
{
    data.xySourceX = 0;
    data.xySourceY = 2;  // channel 3: not in the mask
    fillAll(acq(0), codeOfRow(300));
    fillAll(acq(1), codeOfRow(600));
    // The arguments are the parent, the channel mask, then x, y, width and height, as the position
    // and size checks show.
    TraceScreen screen(nullptr, 0x0003, 10, 20, 725, 330);
    EXPECT_EQ(screen.position(), QPointF(10, 20));
    EXPECT_EQ(screen.size(), QSizeF(725, 330));
    for (int slot = 0; slot < TraceScreen::kSlots; ++slot)
        EXPECT_EQ(screen.trace(slot) != nullptr, slot == 5 || slot == 6) << "slot " << slot;
    EXPECT_EQ(screen.trace(5)->kind(), 0);
    EXPECT_EQ(screen.trace(6)->kind(), 1);
    ASSERT_TRUE(screen.liveXy() && screen.memoryXy());
    EXPECT_EQ(screen.liveXy()->xSource(), screen.trace(5));
    EXPECT_EQ(screen.liveXy()->ySource(), nullptr);
    EXPECT_EQ(screen.memoryXy()->xSource(), nullptr);
    EXPECT_EQ(screen.memoryXy()->ySource(), nullptr);
    ASSERT_TRUE(convertAll(screen));
    EXPECT_GT(litCount(paintedScreen(screen)), 0) << "time format draws the traces";
    data.traceFormat = TraceScreen::FormatXy;
    // In XY format the traces themselves are not drawn, and the live plot lacks its Y source, so
    // nothing at all is lit.
    screen.screenMajSlot(param::traceFormat);
    ASSERT_TRUE(convertAll(screen));
    EXPECT_EQ(litCount(paintedScreen(screen)), 0);
}

TEST_F(TraceScreenTest, MaskZeroCreatesNothingAndIgnoresFormatAndSources)
{
    // Mask zero builds no trace and no plot. The format notices, parameter 0 and setCompressed
    // below must all cope with every pointer being null.
    TraceScreen screen(nullptr, 0, 0, 0, 100, 100);
    for (int slot = 0; slot < TraceScreen::kSlots; ++slot)
        EXPECT_EQ(screen.trace(slot), nullptr);
    EXPECT_EQ(screen.liveXy(), nullptr);
    EXPECT_EQ(screen.memoryXy(), nullptr);
    data.traceFormat = TraceScreen::FormatXy;
    for (int p : {int(param::traceFormat), int(param::xySourceX), int(param::vZoomFactor), 0})
        screen.screenMajSlot(p);
    screen.setCompressed(false);
    EXPECT_EQ(litCount(paintedScreen(screen)), 0);
}

TEST_F(TraceScreenTest, XyFormatDrawsOnlyTheXyPlots)
{
    // Ch1 row 300 against ch2 row 600: every XY line sits at (700, 600); the traces themselves
    // would be bands across the whole width.
    fillAll(acq(0), codeOfRow(300));
    fillAll(acq(1), codeOfRow(600));
    fillAll(acq(4), codeOfRow(200));
    fillAll(acq(5), codeOfRow(800));
    TraceScreen screen(nullptr, 0x0303, 0, 0, 1000, 1000);
    ASSERT_TRUE(convertAll(screen));
    QImage time = paintedScreen(screen);
    // In time format, channel 1 is a band at row 300, which x 100 crosses.
    EXPECT_GT(litIn(time, 100, 298, 102, 302), 0);
    data.traceFormat = TraceScreen::FormatXy;
    screen.screenMajSlot(param::traceFormat);
    ASSERT_TRUE(convertAll(screen));
    QImage xy = paintedScreen(screen);
    EXPECT_EQ(litIn(xy, 0, 290, 600, 310), 0) << "no trace band";
    EXPECT_GT(litIn(xy, 697, 597, 703, 603), 0) << "live XY";
    EXPECT_GT(litIn(xy, 797, 797, 803, 803), 0) << "memory XY";
    // Only the two small squares around the plot points are lit: the live plot in colour 6 and the
    // memory plot in colour 14.
    EXPECT_EQ(litCount(xy), litIn(xy, 697, 597, 703, 603) + litIn(xy, 797, 797, 803, 803));
    EXPECT_EQ(QColor(xy.pixel(700, 600)).rgb(), getZincColor(6).rgb());
    EXPECT_EQ(QColor(xy.pixel(800, 800)).rgb(), getZincColor(14).rgb());
}

TEST_F(TraceScreenTest, FormatNoticeRereadsFormatZoomAndSourcesInOneCall)
{
    // Mask 0x0F0F fills stored slots 1–4 and live slots 5–8, so source index 2 is slot 7 live and
    // slot 3 stored, and index 0 is slots 5 and 1.
    TraceScreen screen(nullptr, 0x0F0F, 0, 0, 100, 100);
    screen.setCompressed(false);
    data.traceFormat = TraceScreen::FormatXy;
    data.xySourceX = 2;
    data.xySourceY = 0;
    data.xyZoomFactor = 2;
    data.xyZoomPosition = 100;
    data.vZoomFactor = 4;
    data.vZoomPosition = -50;
    screen.screenMajSlot(param::traceFormat);
    EXPECT_EQ(screen.displayFormat(), TraceScreen::FormatXy);
    EXPECT_EQ(screen.liveXy()->xSource(), screen.trace(7));
    EXPECT_EQ(screen.liveXy()->ySource(), screen.trace(5));
    EXPECT_EQ(screen.memoryXy()->xSource(), screen.trace(3));
    EXPECT_EQ(screen.memoryXy()->ySource(), screen.trace(1));
    // X sources (live and stored) the XY zoom, Y sources and the rest the vertical zoom.
    for (int slot : {3, 7}) {
        // The offset is −1500 × factor − position. For factor 2 and position 100 that gives −3000
        // − 100 = −3100; for factor 4 and position −50 it gives −6000 + 50 = −5950. A zoomed row
        // is therefore factor × unzoomed row − position.
        EXPECT_EQ(screen.trace(slot)->scale(), 2 * Trace::kScale) << slot;
        EXPECT_EQ(screen.trace(slot)->offset(), -3100) << slot;
    }
    for (int slot : {1, 2, 4, 5, 6, 8}) {
        EXPECT_EQ(screen.trace(slot)->scale(), 4 * Trace::kScale) << slot;
        EXPECT_EQ(screen.trace(slot)->offset(), -5950) << slot;
    }
}

TEST_F(TraceScreenTest, ZoomOfEachFormatAndCompressedScreens)
{
    // Time format takes vZoom and FFT format takes fftVZoom, so factor 3 at 0 gives an offset of
    // −4500. A compressed screen keeps kScale and −1500 whatever the format.
    data.vZoomFactor = 2;
    data.vZoomPosition = 500;
    data.fftVZoomFactor = 3;
    data.fftVZoomPosition = 0;
    const struct {
        int format;
        bool compressed;
        float scale;
        int32_t offset;
    } cases[] = {
        {TraceScreen::FormatTime, false, 2 * Trace::kScale, -3500},
        {TraceScreen::FormatFft, false, 3 * Trace::kScale, -4500},
        {TraceScreen::FormatTime, true, Trace::kScale, -1500},
        {TraceScreen::FormatFft, true, Trace::kScale, -1500},
    };
    for (const auto& c : cases) {
        // The loop expects every slot to be non-null, so mask 0x3F0F creates all kSlots traces.
        TraceScreen screen(nullptr, 0x3F0F, 0, 0, 100, 100);
        screen.setCompressed(c.compressed);
        data.traceFormat = static_cast<int16_t>(c.format);
        screen.screenMajSlot(param::traceFormat);
        for (int slot = 0; slot < TraceScreen::kSlots; ++slot) {
            EXPECT_EQ(screen.trace(slot)->scale(), c.scale) << "format " << c.format << " slot " << slot;
            EXPECT_EQ(screen.trace(slot)->offset(), c.offset) << "format " << c.format << " slot " << slot;
        }
    }
}

TEST_F(TraceScreenTest, ColoursFromTheChannelColours)
{
    // Stored slots take their channel colour + 8 and live slots the plain channel colour. Slot 9
    // takes colour 6. The mask slot takes its pass/fail channel's colour + 8: source 1 is channel
    // 2, colour 2, so the mask gets 10.
    data.passFailSource = 1;
    TraceScreen screen(nullptr, 0x3F0F, 0, 0, 100, 100);
    EXPECT_EQ(screen.trace(0)->pen().color(), getZincColor(2 + 8)) << "mask: pass/fail source + 8";
    const int colours[4] = {4, 2, 1, 5};
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(screen.trace(1 + ch)->pen().color(), getZincColor(colours[ch] + 8)) << ch;
        EXPECT_EQ(screen.trace(5 + ch)->pen().color(), getZincColor(colours[ch])) << ch;
    }
    EXPECT_EQ(screen.trace(9)->pen().color(), getZincColor(6));
    // A pass/fail source outside the channels leaves the mask colour.
    data.passFailSource = 4;
    data.traceColorCh2 = 7;
    data.traceColorCh1 = 3;
    // The colour notice recolours from the new channel colours. Source 4 names no channel, so the
    // mask keeps 10 while slot 5 moves to 3 and slot 2 to 15.
    screen.displayKalvexSlot();
    EXPECT_EQ(screen.trace(0)->pen().color(), getZincColor(2 + 8));
    EXPECT_EQ(screen.trace(5)->pen().color(), getZincColor(3));
    EXPECT_EQ(screen.trace(2)->pen().color(), getZincColor(7 + 8));
}

// XY sources are setup bytes that a recalled setup or a remote request can set to anything.
TEST_F(TraceScreenTest, AnXySourceOutOfRangeDrawsNothingAndDoesNotCrash)
{
    // Both bytes are far outside the four channels, so both plots must end up with null sources
    // instead of indexing past the slots.
    data.xySourceX = 200;
    data.xySourceY = 255;
    data.traceFormat = TraceScreen::FormatXy;
    fillAll(acq(0), codeOfRow(300));
    TraceScreen screen(nullptr, 0x3F0F, 0, 0, 1000, 1000);
    screen.setCompressed(false);
    for (int p : {int(param::traceFormat), int(param::xySourceX), int(param::xySourceY), int(param::vZoomFactor)})
        screen.screenMajSlot(p);
    EXPECT_EQ(screen.liveXy()->xSource(), nullptr);
    EXPECT_EQ(screen.memoryXy()->ySource(), nullptr);
    ASSERT_TRUE(convertAll(screen));
    EXPECT_EQ(litCount(paintedScreen(screen)), 0);
    // A single source notice updates only its own side. Y index 3 finds live slot 8, and X stays
    // null.
    data.xySourceY = 3;
    screen.screenMajSlot(param::xySourceY);
    EXPECT_EQ(screen.liveXy()->ySource(), screen.trace(8));
    EXPECT_EQ(screen.liveXy()->xSource(), nullptr);
}

TEST_F(TraceScreenTest, NoticesOfTheRootWindowReachTheScreenUntilItGoes)
{
    // The screen connects to the root window found through po_g_homeView when it is built, so the
    // global must be set before construction. It is cleared at the end so later tests see no
    // window.
    HomeView view;
    po_g_homeView = &view;
    fillAll(acq(0), codeOfRow(300));
    auto* screen = new TraceScreen(nullptr, 0x0001, 0, 0, 100, 100);
    // The constructor itself requests a conversion. Waiting for it first keeps it from being
    // counted as the refresh's conversion.
    ASSERT_TRUE(waitConversions(screen->trace(5), 1)) << "the constructor's refresh";
    const uint32_t before = screen->trace(5)->conversions();
    // The refresh and automatic-measurement signals each give exactly one more conversion.
    emit view.screenRefreshSignal();
    EXPECT_TRUE(waitConversions(screen->trace(5), before + 1));
    emit view.screenAutomaticMeasurementSignal();
    EXPECT_TRUE(waitConversions(screen->trace(5), before + 2));
    data.traceFormat = TraceScreen::FormatFft;
    emit view.screenMajSignal(param::traceFormat);
    EXPECT_EQ(screen->displayFormat(), TraceScreen::FormatFft);
    data.traceColorCh1 = 9;
    emit view.displayKalvexSignal();
    EXPECT_EQ(screen->trace(5)->pen().color(), getZincColor(9));
    delete screen;
    // Nothing is left connected.
    emit view.screenRefreshSignal();
    // These emits reach a deleted screen if any connection survives its destructor.
    emit view.screenMajSignal(0);
    emit view.displayKalvexSignal();
    po_g_homeView = nullptr;
}

class TraceScreenPersistTest : public TraceScreenTest {};

TEST_F(TraceScreenPersistTest, PicturesPileUpUntilTheFirstAcquisitionAfterAChange)
{
    fillAll(acq(0), codeOfRow(300));
    // A persistence screen darkens the live trace and live plot to 200 %, but keeps the memory
    // plot at colour 14.
    TraceScreenPersist screen(nullptr, 0x0001, 0, 0, 1000, 1000);
    EXPECT_EQ(screen.trace(5)->pen().color(), getZincColor(4).darker(200));
    EXPECT_EQ(screen.liveXy()->pen().color(), getZincColor(6).darker(200));
    EXPECT_EQ(screen.memoryXy()->pen().color(), getZincColor(14));
    Trace* t = screen.trace(5);
    ASSERT_TRUE(waitConversions(t, 1));
    auto band = [](const QImage& image, int row) { return litIn(image, 100, row - 2, 900, row + 2) > 0; };

    // This first paint puts row 300 into the stored picture. The later paint adds row 600 without
    // wiping it.
    paintedScreen(screen);
    fillAll(acq(0), codeOfRow(600));
    ASSERT_TRUE(convert(t));
    QImage image = paintedScreen(screen);
    EXPECT_TRUE(band(image, 300) && band(image, 600)) << "pictures accumulate";

    // A cursor move keeps the picture, even after the acquisition-done notice.
    screen.screenMajSlot(24);
    screen.screenMajSlot(90);
    EXPECT_EQ(screen.clearState(), TraceScreenPersist::ClearNone);
    fillAll(acq(0), codeOfRow(700));
    ASSERT_TRUE(convert(t));
    image = paintedScreen(screen);
    EXPECT_TRUE(band(image, 300) && band(image, 600) && band(image, 700));

    // A setting change: kept until the acquisition-done notice, wiped at the next paint.
    screen.screenMajSlot(121);
    EXPECT_EQ(screen.clearState(), TraceScreenPersist::ClearChanged);
    image = paintedScreen(screen);
    EXPECT_TRUE(band(image, 300));
    screen.screenMajSlot(90);
    EXPECT_EQ(screen.clearState(), TraceScreenPersist::ClearNextPaint);
    image = paintedScreen(screen);
    EXPECT_EQ(litCount(image), 0) << "the clearing paint draws no trace";
    EXPECT_EQ(screen.clearState(), TraceScreenPersist::ClearNone);
    fillAll(acq(0), codeOfRow(400));
    ASSERT_TRUE(convert(t));
    image = paintedScreen(screen);
    EXPECT_TRUE(band(image, 400));
    EXPECT_FALSE(band(image, 300) || band(image, 600) || band(image, 700));
}

// A persistence screen that counts its paints (the scene graph may paint in its own thread).
class TCountingPersist : public TraceScreenPersist {
public:
    using TraceScreenPersist::TraceScreenPersist;
    // The count is atomic because the test thread reads it while paints may run elsewhere.
    void paint(QPainter* painter) override
    {
        TraceScreenPersist::paint(painter);
        ++paints;
    }
    std::atomic<int> paints{0};
};

// In a window, as on the instrument: the wipe after a setting change comes with the next
// acquisition notice, and the steady signal is drawn again right after it, although no trace's
// rows change.
TEST_F(TraceScreenPersistTest, SteadySignalIsDrawnAgainAfterTheWipe)
{
    fillAll(acq(0), codeOfRow(300));
    QQuickWindow window;
    window.resize(200, 200);
    auto* screen = new TCountingPersist(window.contentItem(), 0x0001, 0, 0, 200, 200);
    window.show();
    // Runs the event loop in 20 ms slices until the condition holds or kHangBoundMs passes, then
    // returns the condition's final value.
    auto runUntil = [](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < kHangBoundMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    ASSERT_TRUE(runUntil([&] { return window.isExposed(); }));
    ASSERT_TRUE(waitConversions(screen->trace(5), 1));
    ASSERT_TRUE(runUntil([&] { return screen->paints > 0; }));
    // The window is 200 pixels high, so row 300 of 1000 falls at y 60. The band is checked across
    // x 20–180.
    auto bandAt300 = [&] { return litIn(window.grabWindow(), 20, 58, 180, 62) > 0; };
    ASSERT_TRUE(runUntil(bandAt300));

    screen->screenMajSlot(121);
    const int before = screen->paints;
    screen->screenMajSlot(90);
    // The wiping paint and the one after it, with the same rows.
    EXPECT_TRUE(runUntil([&] { return screen->paints >= before + 2; })) << screen->paints - before;
    EXPECT_EQ(screen->clearState(), TraceScreenPersist::ClearNone);
    EXPECT_TRUE(bandAt300());
    delete screen;
}

TEST_F(TraceScreenPersistTest, DisplayNeutralParametersKeepThePicture)
{
    // The cases test each range on both sides: 23–25 keep while 22 and 26 do not, and 30–31 keep
    // while 29, 32 and 33 do not. Values outside the table, such as −1, 0 and 300, never keep the
    // picture.
    for (int p : {1, 23, 24, 25, 30, 31, 34, 42, 45, 50, 53, 74, 88, 90, 93, 103, 107, 127, 129, 133, 166, 169, 203, 204})
        EXPECT_TRUE(TraceScreenPersist::keepsPicture(p)) << p;
    for (int p : {0, 2, 22, 26, 29, 32, 33, 35, 41, 46, 49, 54, 73, 87, 94, 102, 108, 121, 128, 130, 165, 170, 202, 205, 300, -1})
        EXPECT_FALSE(TraceScreenPersist::keepsPicture(p)) << p;
}

class TraceScreenPassFailTest : public TraceScreenTest {};

// The mask is drawn into the screen's own picture only after the acquisition-done notice (90) and
// once its worker converted after that notice; other refreshes show the stored picture.
TEST_F(TraceScreenPassFailTest, MaskIsRedrawnOnlyAfterTheAcquisitionNotice)
{
    // Mask 0x1000 creates only the mask slot. Its samples come from acquisition 9.
    data.passFailSource = 1;  // channel 2: colour 2, its mask colour 10
    fillAll(acq(9), codeOfRow(300));
    TraceScreenPassFail screen(nullptr, 0x1000, 0, 0, 1000, 1000);
    Trace* mask = screen.trace(TraceScreen::kMaskSlot);
    ASSERT_NE(mask, nullptr);
    // The mask keeps its own colour (the live traces beside it are darkened).
    const QColor maskColour = getZincColor(10);
    EXPECT_EQ(mask->pen().color(), maskColour);
    EXPECT_EQ(screen.liveXy()->pen().color(), getZincColor(6).darker(200));
    // A colour notice recolours from the channel colours: the mask still in its own colour.
    screen.displayKalvexSlot();
    EXPECT_EQ(mask->pen().color(), maskColour);
    ASSERT_TRUE(waitConversions(mask, 1));
    // The mask has converted, but without a notice 90 nothing has been drawn into the stored
    // picture yet.
    EXPECT_EQ(litCount(paintedScreen(screen)), 0) << "transparent before the first notice";

    // Notice 90 asks for a conversion; the picture waits for it.
    const uint32_t before = mask->conversions();
    // The notice sets redrawPending and requests a conversion. The first paint after that
    // conversion draws the mask and clears the flag.
    screen.screenMajSlot(90);
    EXPECT_TRUE(screen.redrawPending());
    ASSERT_TRUE(waitConversions(mask, before + 1));
    QImage image = paintedScreen(screen);
    EXPECT_FALSE(screen.redrawPending());
    EXPECT_GT(litIn(image, 100, 298, 900, 302), 0);
    EXPECT_EQ(litIn(image, 0, 0, 999, 290), 0);
    EXPECT_EQ(QColor(image.pixel(500, 300)).rgb(), maskColour.rgb());

    // New samples and a display refresh without the notice: the stored picture stays.
    fillAll(acq(9), codeOfRow(700));
    ASSERT_TRUE(convert(mask));
    // A refresh from another parameter still converts, but the paint shows the stored row 300
    // picture, not row 700.
    screen.screenMajSlot(param::traceOnCh1);
    ASSERT_TRUE(convert(mask));
    image = paintedScreen(screen);
    EXPECT_GT(litIn(image, 100, 298, 900, 302), 0);
    EXPECT_EQ(litIn(image, 100, 690, 900, 710), 0);

    // The next notice brings the new mask.
    uint32_t count = mask->conversions();
    screen.screenMajSlot(90);
    ASSERT_TRUE(waitConversions(mask, count + 1));
    image = paintedScreen(screen);
    EXPECT_EQ(litIn(image, 100, 290, 900, 310), 0);
    EXPECT_GT(litIn(image, 100, 698, 900, 702), 0);

    // XY format: the screen's plots have no sources and draw nothing.
    data.traceFormat = TraceScreen::FormatXy;
    // The format notice requests a conversion of its own, hence count + 2. The following notice 90
    // adds one more.
    screen.screenMajSlot(param::traceFormat);
    ASSERT_TRUE(waitConversions(mask, count + 2));
    count = mask->conversions();
    screen.screenMajSlot(90);
    ASSERT_TRUE(waitConversions(mask, count + 1));
    EXPECT_EQ(litCount(paintedScreen(screen)), 0);
}

// The picture people look at: grid, trace screen with four traces, persistence screen.
TEST_F(TraceScreenPersistTest, CompositePictureIsSavedAsAnArtefact)
{
    // Channels 1–4 fill live slots 5–8 and acquisition 4 fills stored slot 1, as mask 0x010F
    // selects.
    for (int ch = 0; ch < 4; ++ch)
        fillSine(acq(ch), 200 + 200 * ch, 90, 1 + ch, ch);
    fillSine(acq(4), 200, 60, 1);
    constexpr int w = 725, h = 330;
    // Paints any painted item onto its own transparent w × h image, so the layers can be stacked
    // or inspected separately.
    auto layer = [&](QQuickPaintedItem& item) {
        QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        item.paint(&p);
        return image;
    };
    GridScreen grid(nullptr, 0, 0, w, h, QStringLiteral("benchview"));
    TraceScreen screen(nullptr, 0x010F, 0, 0, w, h);
    screen.setCompressed(false);
    ASSERT_TRUE(convertAll(screen));
    TraceScreenPersist persist(nullptr, 0x0001, 0, 0, w, h);
    persist.setCompressed(false);
    // Each frame converts new samples and paints the persistence screen, so twelve pictures pile
    // up in its stored image.
    for (int frame = 0; frame < 12; ++frame) {
        fillSine(acq(0), 500, 300 - 20 * frame, 2, 0.15 * frame);
        ASSERT_TRUE(convert(persist.trace(5)));
        layer(persist);
    }
    // Two panes, the trace screen on top and the persistence screen below, separated by a 10-pixel
    // dark grey strip.
    QImage out(w, 2 * h + 10, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::darkGray);
    {
        QPainter p(&out);
        const QImage gridImage = layer(grid);
        p.drawImage(0, 0, gridImage);
        p.drawImage(0, 0, layer(screen));
        p.drawImage(0, h + 10, gridImage);
        p.drawImage(0, h + 10, layer(persist));
    }
    const QImage top = out.copy(0, 0, w, h);
    const QImage traces = layer(screen);
    EXPECT_GT(litCount(traces), 2000);
    // The frame falls between pixels: one of the first two columns shows it.
    EXPECT_GT(std::max(QColor(top.pixel(0, h / 3)).lightness(), QColor(top.pixel(1, h / 3)).lightness()), 100)
        << "grid frame under the traces";
    // The file is written beside the test program, under the artefact directory, so it survives
    // the run for inspection.
    QDir().mkpath(QString::fromStdString(besideProgram(BENCHVIEW_ARTEFACT_DIR)));
    const QString path = QString::fromStdString(besideProgram(BENCHVIEW_ARTEFACT_DIR "/tracescreens.png"));
    ASSERT_TRUE(out.save(path));
    std::printf("composite picture: %s\n", qPrintable(path));
}
