// The program's own start-up in this process (controller thread, acquisition threads, driver) on
// the simulated board's default scenario, whose channel 1 carries a 1 kHz sine: the instrument
// keeps acquiring and the controller keeps refreshing the screen.
#include "tests/support/controllerend.h"
#include "tests/support/hangbound.h"
#include "tests/support/recordingbridge.h"
#include "tests/support/requestboxes.h"
#include "tests/support/simfpgaboardtest.h"

#include "acquisition/TAcquisition.h"
#include "board/lock.h"
#include "core/command.h"
#include "core/gest_db.h"
#include "core/homebridge.h"
#include "core/process.h"
#include "core/requests.h"
#include "hardware/handshake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {
using namespace std::chrono_literals;

class ScopeProgramTest : public SimFpgaBoardTest {
protected:
    void SetUp() override
    {
        SimFpgaBoardTest::SetUp();
        powerOnState();
        setPauseHook([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
        po_g_homeBridge.store(bridge_);
    }
    void TearDown() override
    {
        if (controllerStarted_) {
            EXPECT_TRUE(endControllerThread(COMM_id)) << "the controller did not end";
        }
        AcqStopNoWait();
        simboard::shutdown();
        SimFpgaBoardTest::TearDown();
    }

    // The setup a power-on gives the controller, not what an earlier start in the process left
    // (a triggered meter case's trigger mode kept the scope waiting for an edge).
    static void powerOnState()
    {
        drainRequestBoxes();
        std::memcpy(&data, &init_par, sizeof data);
    }

    int refreshes() const { return bridge_->count("screenRefresh()"); }

    // The controller started, the user picks the oscilloscope with channel 1 on (as the screen's
    // mode tools do), and the refreshes of its records come.
    void startShowingChannel1()
    {
        const int before = refreshes();
        ASSERT_EQ(startThread(&COMM_id, command, nullptr, 50, false, "command"), 0);
        controllerStarted_ = true;
        for (THangDeadline end; refreshes() < before + 1 && end.ahead();)
            std::this_thread::sleep_for(100ms);
        for (const pipe_dial& r : {pipe_dial{REQ_SET_PARAM, param::instrumentMode, 0, 16, 0.0f, kSenderUserInterface},
                                   pipe_dial{REQ_SET_PARAM, param::traceOnCh1, 0, 1, 0.0f, kSenderUserInterface}})
            ASSERT_EQ(o_g_consMessageBox.send(&r), 0);
        for (THangDeadline end; refreshes() < before + 3 && end.ahead();)
            std::this_thread::sleep_for(100ms);
        ASSERT_GE(refreshes(), before + 3) << "no records shown after the start";
    }

    TRecordingBridge* bridge_ = new TRecordingBridge();  // never freed: the threads outlive the test
    bool controllerStarted_ = false;
};

TEST_F(ScopeProgramTest, KeepsAcquiringAndTheDisplayHoldsTheSine)
{
    // Started and acquiring: the first refreshes come.
    ASSERT_NO_FATAL_FAILURE(startShowingChannel1());

    // The stream goes on: three more, each within a bound that only a stop reaches (a loaded
    // host left a second without one).
    int last = refreshes();
    for (int step = 0; step < 3; ++step) {
        for (THangDeadline end; refreshes() <= last && end.ahead();)
            std::this_thread::sleep_for(20ms);
        const int now = refreshes();
        EXPECT_GT(now, last) << "refresh " << step;
        last = now;
    }

    TAcquisition* ch1 = setupLinks().acqCh1;
    ASSERT_NE(ch1, nullptr);
    uint32_t raw[TAcquisition::kLoggerWords];
    {
        TMutexLock lock(o_g_imageMutex);
        std::copy(ch1->loggerRaw, ch1->loggerRaw + TAcquisition::kLoggerWords, raw);
    }
    // The edge points may stand before the first measured sample or past the record's end.
    const uint32_t* begin = raw + 1;
    const uint32_t* end = raw + TAcquisition::kLoggerWords - 1;
    EXPECT_EQ(std::count(begin, end, 0x80000000u), 0);
    // Inverted codes: the 2 V swing at the default 1 V/div, both ways around the centre line.
    const uint32_t top = *std::min_element(begin, end);
    const uint32_t bottom = *std::max_element(begin, end);
    EXPECT_LT(top, kZeroLineCode - 20000);
    EXPECT_GT(bottom, kZeroLineCode + 20000);
}

// A power-off that finds the controller gone before the acquisition: the running cycles queue the
// notice of their next record for nobody, and the power-off drops it. The next start on the same
// board shows its records as the first did.
TEST_F(ScopeProgramTest, ShowsTheRecordsAgainAfterAPowerOffThatDroppedANotice)
{
    ASSERT_NO_FATAL_FAILURE(startShowingChannel1());
    ASSERT_TRUE(endControllerThread(COMM_id)) << "the controller did not end";
    controllerStarted_ = false;
    for (THangDeadline end; !b_g_stateNoticePending.load() && end.ahead();)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(b_g_stateNoticePending.load()) << "no notice queued after the controller ended";

    AcqStopNoWait();
    std::string stuck;
    ASSERT_TRUE(runPowerOffUndos(&stuck)) << "did not end: " << stuck;
    powerOnState();
    ASSERT_NO_FATAL_FAILURE(startShowingChannel1());
}

}  // namespace
