// Scope view: the notices it turns into properties, and the channel-box click rule of the
// vertical panel.
#include "core/gest_db.h"
#include "core/requests.h"
#include "tests/ui/support/ui_fixture.h"
#include "tests/support/simboardtest.h"
#include "ui/frame/homeview.h"
#include "ui/scope/scopevertical.h"
#include "ui/scope/scopeview.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using uitest::drainRequests;

class ScopeViewTest : public uitest::HomeViewTest {
protected:
    // Trace format 0, zoom width 40 and a clear toggle byte are the setup that the first test's
    // timebase case reads as not compressed, so every test starts from that state.
    void adjustSetup() override
    {
        data.traceFormat = 0;
        data.zoomWidth = 40.0f;
        data.keyToggleFlag = 0;
    }
};

// Counts each emission of the three change signals; the counts only go up, so a test compares them
// with how many notices it expects.
struct Notices {
    int compressed = 0, fullScreen = 0, command = 0;
    explicit Notices(ScopeView& view)
    {
        QObject::connect(&view, &ScopeView::displayCompressedViewChanged, [this] { ++compressed; });
        QObject::connect(&view, &ScopeView::displayFullScreenChanged, [this] { ++fullScreen; });
        QObject::connect(&view, &ScopeView::directCmdeToIhmChanged, [this] { ++command; });
    }
};

TEST_F(ScopeViewTest, CompressedViewFollowsFormatAndZoom)
{
    ScopeView view;
    Notices n(view);
    // Each row sets the format and zoom width, then sends one listed code. Format 0 with width 40
    // gives false, while format 1 or 2, or width 20, gives true. The notice fires on every row,
    // even true after true, so it follows the code and not a change of value.
    struct Case {
        int code;
        int16_t format;
        float zoomWidth;
        bool compressed;
    } cases[] = {
        {param::traceFormat, 1, 40.0f, true}, {param::zoomWidth, 0, 20.0f, true},
        {param::zoomState, 0, 40.0f, false},  {param::autosetRequest, 2, 40.0f, true},
        {param::timeBaseIndex, 0, 40.0f, false},
    };
    int notices = 0;
    for (const Case& c : cases) {
        data.traceFormat = c.format;
        data.zoomWidth = c.zoomWidth;
        view.screenMajSlot(c.code);
        EXPECT_EQ(view.displayCompressedView(), c.compressed) << c.code;
        EXPECT_EQ(n.compressed, ++notices) << c.code;
    }
    // Other codes leave it, even when the setup changed.
    data.traceFormat = 1;
    // These codes are not in the table: the stale false stays although format 1 would now mean
    // compressed, and no notice is sent.
    for (int code : {0, 2, 14, 37, 72, 100})
        view.screenMajSlot(code);
    EXPECT_FALSE(view.displayCompressedView());
    EXPECT_EQ(n.compressed, notices);
    EXPECT_EQ(n.command, 0);
}

TEST_F(ScopeViewTest, Code29EmitsBothAndFullScreenReadsTheToggleByte)
{
    ScopeView view;
    Notices n(view);
    data.keyToggleFlag = 1;
    data.traceFormat = 2;
    // This code emits both signals. The toggle-flag code below emits only the full-screen one, so
    // the compressed count stays at 1.
    view.screenMajSlot(param::spareWord29);
    EXPECT_EQ(n.compressed, 1);
    EXPECT_EQ(n.fullScreen, 1);
    EXPECT_TRUE(view.displayFullScreen());
    EXPECT_TRUE(view.displayCompressedView());

    data.keyToggleFlag = 0;
    view.screenMajSlot(param::keyToggleFlag);
    EXPECT_FALSE(view.displayFullScreen());
    EXPECT_EQ(n.fullScreen, 2);
    EXPECT_EQ(n.compressed, 1);
}

TEST_F(ScopeViewTest, RootWindowNoticesReachTheViewAndRazDeletesIt)
{
    // QPointer turns null when the view is deleted, so the last check can see the deletion without
    // touching freed memory.
    QPointer<ScopeView> view = new ScopeView;
    Notices n(*view);
    // The same command twice is announced twice.
    home_->screenIhm(0, 0, 0);
    home_->screenIhm(0, 0, 0);
    // Events are processed before each count is read, so the root window's notices have reached
    // the view.
    QCoreApplication::processEvents();
    EXPECT_EQ(n.command, 2);
    EXPECT_EQ(view->directCmdeToIhm(), 0);
    home_->screenIhm(5, 1, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->directCmdeToIhm(), 5);

    data.keyToggleFlag = 1;
    home_->screenMaj(param::keyToggleFlag);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->displayFullScreen());

    emit home_->screenRazSignal();
    // Running the posted deferred deletions carries out the delete that the reset signal scheduled
    // on the view.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
}

// What a channel-box click posts: {code, value} pairs of REQ_SET_PARAM from the user interface.
std::vector<std::pair<int, intptr_t>> setRequests()
{
    // Draining empties the request queue, so each check sees only the requests of the latest
    // click. Every request must be a parameter set from the menu sender with a zero auxiliary
    // value.
    std::vector<std::pair<int, intptr_t>> out;
    for (const pipe_dial& r : drainRequests()) {
        EXPECT_EQ(r.kind, REQ_SET_PARAM);
        EXPECT_EQ(r.auxValue, 0);
        EXPECT_EQ(r.senderId, senderValue(MENU_id));
        out.emplace_back(r.code, r.intValue);
    }
    return out;
}

// The reference is sent as a bit, so channels 1 to 4 send 1, 2, 4 and 8. The return value is 1
// when the channel's panel should open and 0 when the channel is switched off.
TEST_F(ScopeViewTest, ChannelClickSwitchesOnSelectsOrSwitchesOff)
{
    using R = std::vector<std::pair<int, intptr_t>>;
    data.traceOnCh1 = 1;
    data.traceOnCh2 = 0;
    data.traceOnCh3 = 1;
    data.traceOnCh4 = 0;
    ScopeVertical vertical;
    int changed = 0;
    QObject::connect(&vertical, &ScopeVertical::dataChanged, [&] { ++changed; });

    // Right after start an active channel only becomes the reference.
    EXPECT_EQ(vertical.setClickedChannel(0), 1);
    EXPECT_EQ(setRequests(), (R{{param::measRefChannel, 1}}));
    EXPECT_EQ(vertical.title(), QStringLiteral("CH1"));
    // An inactive channel is switched on and made the reference.
    EXPECT_EQ(vertical.setClickedChannel(1), 1);
    EXPECT_EQ(setRequests(), (R{{param::traceOnCh2, 1}, {param::measRefChannel, 2}}));
    EXPECT_EQ(vertical.title(), QStringLiteral("CH2"));
    // Another active channel: reference only.
    EXPECT_EQ(vertical.setClickedChannel(2), 1);
    EXPECT_EQ(setRequests(), (R{{param::measRefChannel, 4}}));
    // The selected active channel again: switched off, no panel.
    EXPECT_EQ(vertical.setClickedChannel(2), 0);
    EXPECT_EQ(setRequests(), (R{{param::traceOnCh3, 0}}));
    // Switching the channel off keeps it selected at index 2. Only three of the four clicks so far
    // counted as data changes.
    EXPECT_EQ(vertical.selectedChannel(), 2);
    EXPECT_EQ(changed, 3);
    // Channel 4, and an index outside 0..3 counting as channel 1's row.
    EXPECT_EQ(vertical.setClickedChannel(3), 1);
    EXPECT_EQ(setRequests(), (R{{param::traceOnCh4, 1}, {param::measRefChannel, 8}}));
    // Index 7 falls outside 0..3, so it is handled as channel 1's row and sends reference 1 again.
    EXPECT_EQ(vertical.setClickedChannel(7), 1);
    EXPECT_EQ(setRequests(), (R{{param::measRefChannel, 1}}));
    EXPECT_EQ(vertical.title(), QStringLiteral("CH1"));
}

} // namespace
