// The recorder's screens: the panes each setup builds (kind, trace, place), rebuilds on size
// changes with the stored choice, the codes that rebuild, and the compressed strip.
#include "core/gest_db.h"
#include "core/requests.h"
#include "tests/ui/support/ui_fixture.h"
#include "ui/traces/gridscreen.h"
#include "ui/traces/indicscreen.h"
#include "ui/traces/loggerscreen.h"
#include "ui/recorder/loggerscreencomp.h"
#include "ui/traces/tracescreen.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using uitest::drainRequests;

// Drains the whole request queue, so it counts only the REQ_ACQ_DONE requests sent since the last
// drain. Every other pending request is thrown away, and a later check cannot see it.
int acqDoneCount()
{
    int n = 0;
    for (const pipe_dial& r : drainRequests())
        n += r.kind == REQ_ACQ_DONE;
    return n;
}

// Holds one child item, reduced to its class name, channel mask, top and height. Equality leaves
// out x and width because stack checks those for every child.
struct Child {
    std::string kind;
    unsigned mask;  // 0 for grids
    int y, h;       // every child spans x 0 to width - 5
    bool operator==(const Child& o) const { return kind == o.kind && mask == o.mask && y == o.y && h == o.h; }
};

// Prints a Child in gtest failure output, with the mask in hex, for example {TraceScreen 0x2009 y
// 0 h 302}. It switches the stream back to decimal so the y and h that follow are printed in
// decimal.
std::ostream& operator<<(std::ostream& os, const Child& c)
{
    return os << "{" << c.kind << " 0x" << std::hex << c.mask << std::dec << " y " << c.y << " h " << c.h << "}";
}

// The children in stacking (creation) order; fails the test on a child not spanning the width.
std::vector<Child> stack(const LoggerScreen& screen)
{
    std::vector<Child> out;
    for (QQuickItem* item : screen.childItems()) {
        // The mask stays 0 for any child that is neither a TraceScreen nor an IndicScreen, such as
        // the grids.
        unsigned mask = 0;
        if (auto* t = qobject_cast<TraceScreen*>(item))
            mask = t->channelMask();
        else if (auto* o = qobject_cast<IndicScreen*>(item))
            mask = o->channelMask();
        // x and width are checked here rather than in operator==, so the expected lists can leave
        // them out.
        EXPECT_EQ(item->x(), 0);
        EXPECT_EQ(item->width(), screen.width() - 5);
        out.push_back({item->metaObject()->className(), mask, int(item->y()), int(item->height())});
    }
    return out;
}

// adjustSetup sets the starting setup of each test: four installed channels, all four channel
// flags and a single pane. Tests change these fields before they build a screen.
class LoggerScreenTest : public uitest::HomeViewTest {
protected:
    void adjustSetup() override
    {
        data.instrumentMode = 130;
        data.splitLayout = 0;
        data.hwChannelMask = 15;
        data.meterFunction = 0;
        data.channelFlags = 0xF;
    }
};

// Panes of a 700 x 302 screen: pane k at k x 302 / P, each 302 / P high.
TEST_F(LoggerScreenTest, PanesBySetup)
{
    // Builds the expected stack of a split layout. All grids come first, then a TraceScreen only
    // for each pane whose shown flag is nonzero, then one overlay per pane, all at ys[k] with
    // height h. For example, "two channels" gives six children at y 0 and 151.
    const auto panes = [](std::vector<unsigned> traces, std::vector<unsigned> shown, std::vector<int> ys, int h) {
        std::vector<Child> v;
        for (size_t k = 0; k < traces.size(); ++k)
            v.push_back({"LoggerGridScreen", 0, ys[k], h});
        for (size_t k = 0; k < traces.size(); ++k)
            if (shown[k])
                v.push_back({"TraceScreen", traces[k], ys[k], h});
        // The overlays keep the channel bits; the power pane's has none.
        for (size_t k = 0; k < traces.size(); ++k)
            v.push_back({"LoggerIndicScreen", traces[k] & 0xF, ys[k], h});
        return v;
    };
    // The pane tops are k x 302 / P truncated. For five panes that gives 0, 60, 120, 181 and 241
    // with height 60. For three panes it gives 0, 100 and 201 with height 100.
    const struct {
        const char* name;
        uint8_t split;
        uint16_t hw;
        int16_t function;
        uint16_t flags;
        TLoggerLayout layout;
        unsigned mask;
        std::vector<Child> expected;
    } cases[] = {
        {"one pane", 0, 15, 0, 0x10F, LoggerLayoutOnePane, 0xF,
         {{"LoggerGridScreen", 0, 0, 302}, {"TraceScreen", 0xF, 0, 302}, {"LoggerIndicScreen", 0xF, 0, 302}}},
        {"one pane with power", 0, 9, 8, 0x9, LoggerLayoutOnePane, 0x2009,
         {{"LoggerGridScreen", 0, 0, 302}, {"TraceScreen", 0x2009, 0, 302}, {"LoggerIndicScreen", 0xF, 0, 302}}},
        {"two channels", 1, 9, 0, 0x9, LoggerLayoutCh1Ch4, 0x9, panes({1, 8}, {1, 1}, {0, 151}, 151)},
        {"two channels with power, channel 4 off", 1, 9, 10, 0x1, LoggerLayoutCh1Ch4Power, 0x2001,
         panes({1, 8, 0x2000}, {1, 0, 1}, {0, 100, 201}, 100)},
        {"four channels, two shown", 1, 15, 1, 0x505, LoggerLayoutCh1To4, 0x5,
         panes({1, 2, 4, 8}, {1, 0, 1, 0}, {0, 75, 151, 226}, 75)},
        {"four channels with power", 1, 15, 9, 0xF, LoggerLayoutCh1To4Power, 0x200F,
         panes({1, 2, 4, 8, 0x2000}, {1, 1, 1, 1, 1}, {0, 60, 120, 181, 241}, 60)},
    };
    // Each case builds a fresh screen from the changed fields. The splitLayout notice comes after
    // the size is set, so the rebuild reads the case's setup.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data.splitLayout = c.split;
        data.hwChannelMask = c.hw;
        data.meterFunction = c.function;
        data.channelFlags = c.flags;
        LoggerScreen screen;
        screen.setSize(QSizeF(700, 302));
        emit home_->screenMajSignal(param::splitLayout);
        EXPECT_EQ(screen.layout(), c.layout);
        EXPECT_EQ(screen.mask(), c.mask);
        EXPECT_EQ(stack(screen), c.expected);
        // No pane of the main screen is compressed in any of these setups; the compressed trace is
        // the strip's.
        for (int i = 0; i < ScopeScreen::kTraceScreens; ++i) {
            if (TraceScreen* t = screen.traceScreen(i)) {
                EXPECT_FALSE(t->compressed());
            }
        }
    }
}

TEST_F(LoggerScreenTest, ConstructorMaskAndZeroSize)
{
    data.channelFlags = 0x103;
    data.meterFunction = 8;
    LoggerScreen screen;
    EXPECT_EQ(screen.layout(), LoggerLayoutOnePane);
    // Flags 0x103 with function 8 give 0x2003: the 0x100 bit is dropped and the power bit 0x2000
    // is added.
    EXPECT_EQ(screen.mask(), 0x2003);
    EXPECT_TRUE(screen.childItems().isEmpty());
    // Exactly one acquisition-done request is pending after construction, although no child exists
    // yet.
    EXPECT_EQ(acqDoneCount(), 1);
    emit home_->screenMajSignal(param::spareWord29);
    screen.setSize(QSizeF(700, 0));
    EXPECT_TRUE(screen.childItems().isEmpty());
}

TEST_F(LoggerScreenTest, ASizeChangeRebuildsWithTheStoredChoice)
{
    data.splitLayout = 1;
    LoggerScreen screen;
    screen.setSize(QSizeF(700, 300));
    emit home_->screenMajSignal(param::spareWord29);
    ASSERT_EQ(screen.layout(), LoggerLayoutCh1To4);
    drainRequests();

    // The setup changes without a notice: the new size keeps the four panes.
    data.splitLayout = 0;
    data.channelFlags = 0x1;
    // A height change alone rebuilds, using the layout chosen at the last notice rather than the
    // changed fields. It sends one acquisition-done request.
    screen.setHeight(200);
    EXPECT_EQ(acqDoneCount(), 1);
    EXPECT_EQ(screen.layout(), LoggerLayoutCh1To4);
    const std::vector<Child> s = stack(screen);
    // Twelve children: four grids, four traces and four overlays. Pane 3 sits at 3 x 200 / 4 = 150
    // with height 50.
    ASSERT_EQ(s.size(), 12u);
    EXPECT_EQ(s[3], (Child{"LoggerGridScreen", 0, 150, 50}));
    EXPECT_EQ(s[7], (Child{"TraceScreen", 8, 150, 50}));

    // The caller's choice, masked to the trace bits.
    screen.setLayout(0xFFFF, LoggerLayoutCh1Ch4);
    // 0xFFFF is cut to the four channel bits plus the power bit. Ch1Ch4 then gives two panes of
    // three children each.
    EXPECT_EQ(screen.mask(), 0x200F);
    EXPECT_EQ(stack(screen).size(), 6u);
}

TEST_F(LoggerScreenTest, OnlyItsCodesRebuild)
{
    LoggerScreen screen;
    screen.setSize(QSizeF(700, 300));
    const QList<QQuickItem*> before = screen.childItems();
    // The single pane holds a grid, a trace and an overlay.
    ASSERT_EQ(before.size(), 3);
    data.splitLayout = 1;
    // The channel flags are the viewer's: not this screen's.
    for (int code : {0, int(param::channelFlags), int(param::acqRunStop), int(param::loggerFileName)}) {
        emit home_->screenMajSignal(code);
        // These codes keep the very same child objects even though splitLayout is now 1.
        EXPECT_EQ(screen.childItems(), before) << code;
    }
    // Each of these codes rereads splitLayout, so the layout follows it both ways.
    for (int code : {int(param::traceOnCh1), int(param::traceOnCh2), int(param::traceOnCh3), int(param::traceOnCh4),
                     int(param::spareWord29), int(param::traceFormat), int(param::splitLayout),
                     int(param::meterFunction)}) {
        data.splitLayout = 1;
        emit home_->screenMajSignal(code);
        EXPECT_EQ(screen.layout(), LoggerLayoutCh1To4) << code;
        data.splitLayout = 0;
        emit home_->screenMajSignal(code);
        EXPECT_EQ(screen.layout(), LoggerLayoutOnePane) << code;
    }
}

// The strip keeps the 0x100 bit in its mask. Its trace is drawn with mask 15, and its overlay gets
// 0x3, the channel bits of 0x2103. A zero height builds nothing.
TEST_F(LoggerScreenTest, TheCompressedStripDrawsChannelsOneToFour)
{
    data.channelFlags = 0x103;
    data.meterFunction = 8;
    LoggerScreenComp strip;
    // Not masked, unlike the main screen's.
    EXPECT_EQ(strip.mask(), 0x2103);
    strip.setSize(QSizeF(700, 0));
    EXPECT_TRUE(strip.childItems().isEmpty());
    strip.setSize(QSizeF(700, 40));
    const std::vector<Child> s = stack(strip);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], (Child{"LoggerGridScreenComp", 0, 0, 40}));
    EXPECT_EQ(qobject_cast<GridScreen*>(strip.grid(0))->title(), QStringLiteral("LOGGER"));
    EXPECT_EQ(s[1], (Child{"TraceScreen", 15, 0, 40}));
    EXPECT_TRUE(strip.traceScreen(0)->compressed());
    EXPECT_EQ(s[2], (Child{"LoggerIndicScreenComp", 0x3, 0, 40}));
}

TEST_F(LoggerScreenTest, ScreensAreKnownToQml)
{
    QQmlEngine engine;
    // Each screen is created from inline QML under its type name with a trailing underscore. The
    // object made must report the C++ class name itself and hold exactly one GridScreen.
    for (const char* type : {"LoggerScreen", "LoggerScreenComp"}) {
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick 2.0\nimport com.brovak.scope 1.0\n") + type +
                              "_ { width: 400; height: 100 }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        ASSERT_TRUE(object) << component.errorString().toStdString();
        EXPECT_STREQ(object->metaObject()->className(), type);
        EXPECT_EQ(object->findChildren<GridScreen*>().size(), 1);
    }
}

} // namespace
