// The daemon's event loop in process, on the companion board's wall-power line: every change of
// the line is acted on once, whether it comes while a pass waits or between two passes.
#include "board/board.h"
#include "board/deviceio.h"
#include "board/sim/simboard.h"
#include "cellwarden/battery.h"
#include "tests/support/simboardtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

class EdgeCounter : public Battery {
public:
    void ManageEvents() override {}
    void saveBatteryLevel() override {}
    void pass() { RunPasses(1); }
    std::atomic<int> edges{0};

protected:
    void EdgeAction() override { ++edges; }
};

class BatteryLoopTest : public SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        simboard::installCompanionDeviceIO();
        // A pass waits 100 ms, an edge settles in under 2 ms.
        setCellwardenSpeed(600);
    }
    void TearDown() override
    {
        setCellwardenSpeed(1);
        setDeviceIO(nullptr);
        SimBoardTest::TearDown();
    }
};

TEST_F(BatteryLoopTest, EveryChangeOfWallPowerIsActedOnOnce)
{
    ASSERT_TRUE(simboard::setWallPower(true));
    EdgeCounter battery;
    // As the daemon's start does, before its loop.
    EXPECT_TRUE(Battery::IsWallAlimConnected());
    battery.pass();
    EXPECT_EQ(battery.edges, 0) << "nothing changed";

    // Unplugged while no pass waits: the next pass's arming read takes the edge away.
    ASSERT_TRUE(simboard::setWallPower(false));
    battery.pass();
    EXPECT_EQ(battery.edges, 1) << "the change between passes";
    EXPECT_FALSE(Battery::IsWallAlimConnected());
    battery.pass();
    EXPECT_EQ(battery.edges, 1) << "nothing new";

    // Plugged in while a pass waits: acted on in that pass, and not again by the next. This
    // pass waits 1 s, so a loaded host can't hold the plug back past its end; the edge ends it.
    setCellwardenSpeed(60);
    std::thread plug([] {
        std::this_thread::sleep_for(30ms);
        simboard::setWallPower(true);
    });
    battery.pass();
    plug.join();
    setCellwardenSpeed(600);
    EXPECT_EQ(battery.edges, 2) << "the change during a pass";
    battery.pass();
    EXPECT_EQ(battery.edges, 2) << "nothing new";
}

// A value written through the board, as the daemon switches the charger, is read whole by every
// other reader at every moment: a sysfs attribute has no state between two values.
TEST_F(BatteryLoopTest, AnAttributeIsNeverReadBetweenTwoValues)
{
    const char* path = "/sys/class/gpio/gpio127/value";
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, empty{0};
    std::thread reader([&] {
        const std::string host = boardPath(path);
        while (!done) {
            const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char c = 0;
            if (::read(fd, &c, 1) != 1)
                ++empty;
            ::close(fd);
            ++reads;
        }
    });
    for (int i = 0; i < 3000 || reads < 3000; ++i) {
        const int fd = deviceIO().open(path, O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(deviceIO().write(fd, i % 2 ? "1" : "0", 1), 1);
        deviceIO().close(fd);
    }
    done = true;
    reader.join();
    EXPECT_EQ(empty, 0) << "of " << reads << " reads";
}

} // namespace
