// The ambient-light sensor as the simulated board's sensor sees it, and the automatic brightness.
#include "hardware/lux.h"

#include "board/sim/simboard.h"
#include "core/gest_db.h"
#include "core/requests.h"
#include "board/deviceio.h"
#include "tests/support/simfpgaboardtest.h"

#include <fcntl.h>
#include <linux/input.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

class LuxTest : public SimFpgaBoardTest {
protected:
    // Every record queued in the controller's inbox, leaving it empty.
    static std::vector<pipe_dial> drain()
    {
        // The marker goes in last, so the loop collects exactly the records queued before it and
        // stops when the marker comes back. This assumes no real record has kind 0xFFFF.
        pipe_dial marker{};
        marker.kind = 0xFFFF;
        o_g_consMessageBox.send(&marker);
        std::vector<pipe_dial> out;
        pipe_dial r{};
        while (o_g_consMessageBox.receive(&r, true, 1) == 0 && r.kind != 0xFFFF)
            out.push_back(r);
        return out;
    }
    // The sensor registers written, in order, as "register=value".
    static std::vector<std::string> writes()
    {
        std::vector<std::string> out;
        for (const simboard::TLogEntry& e : simboard::log({simboard::TLogKind::I2cDev}))
            if (e.text == "write" && e.d >= 0)
                out.push_back(std::to_string(e.c) + "=" + std::to_string(e.d));
        return out;
    }
};

TEST_F(LuxTest, LevelFromTheValueRegisters)
{
    struct Row {
        double lux;
        uint8_t high, low;
        float read;
    };
    // Each count is 0.045 lux. 100 lux reads back as 139 × 16 × 0.045 = 100.08, not 100.
    const Row rows[] = {
        {0.045, 0x00, 0x01, 0.045f},
        {22.95, 0x1F, 0x0F, 22.95f},
        {100.0, 0x48, 0x0B, 139.0f * 16.0f * 0.045f},
        {0.0, 0x00, 0x00, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lux);
        simboard::setLux(row.lux);
        EXPECT_EQ(simboard::luxRegister(3), row.high);
        EXPECT_EQ(simboard::luxRegister(4), row.low);
        float lux = -1.0f;
        ASSERT_EQ(luxRead(&lux), 0);
        EXPECT_FLOAT_EQ(lux, row.read);
    }
}

TEST_F(LuxTest, BrightnessLevelsAndThresholdBytes)
{
    // Level edges: 4 lux gives 4, 99 gives 6, 2153 gives 8, and 10000 gives 9. Anything below 4,
    // including 0, gives 3.
    const std::pair<float, int> levels[] = {
        {0.0f, 3}, {3.99f, 3}, {4.0f, 4}, {5.0f, 4}, {20.0f, 5}, {98.9f, 5}, {99.0f, 6}, {463.0f, 7},
        {2152.9f, 7}, {2153.0f, 8}, {9999.0f, 8}, {10000.0f, 9},
    };
    for (const auto& l : levels)
        EXPECT_EQ(luxBrightness(l.first), l.second) << l.first;
    // Zero, negative and NaN inputs all give byte 0.
    const std::pair<float, int> bytes[] = {
        {5.0f, 6}, {100.0f, 0x48}, {20000.0f, 0xBD}, {34.425f, 0x2B}, {11.475f, 0x0F}, {0.0f, 0},
        {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& b : bytes)
        EXPECT_EQ(ConvLuxInExponentMantissaByte(b.first), b.second) << b.first;
}

TEST_F(LuxTest, AutoSetPostsTheBrightnessAndSetsAWindowAroundTheLevel)
{
    // Empties the inbox, so only this call's record is counted below.
    drain();
    simboard::setLux(22.95);
    simboard::clearLog();
    EXPECT_EQ(luxAutoSet(), 0);
    // The window is half to one and a half times 22.95: 34.425 becomes byte 0x2B (43) and 11.475
    // becomes 0x0F (15), matching the byte table above.
    EXPECT_EQ(writes(), (std::vector<std::string>{"5=43", "6=15", "7=100"}));
    std::vector<int64_t> reads;
    for (const simboard::TLogEntry& e : simboard::log({simboard::TLogKind::I2cDev}))
        if (e.text == "read")
            reads.push_back(e.c);
    EXPECT_EQ(reads, (std::vector<int64_t>{0, 3, 4}));  // the status first: it clears the interrupt
    const auto posted = drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].kind, REQ_SET_PARAM);
    EXPECT_EQ(posted[0].code, param::displayBrightness);
    // 22.95 lux falls in the 20 to 98.9 band, level 5.
    EXPECT_EQ(posted[0].intValue, 5);
    EXPECT_EQ(posted[0].senderId, kSenderLightSensor);
}

TEST_F(LuxTest, AnAbsentOrSilentSensorPostsNothing)
{
    drain();
    // Covers two faults: the I2C device failing to open, and a sensor that does not answer. Each
    // makes init and thresholds fail, while luxAutoSet still returns 0 but posts nothing.
    for (int fault = 0; fault < 2; ++fault) {
        simboard::clearFaults();
        if (fault == 0)
            simboard::setOpenFault("/dev/i2c-0");
        else
            simboard::setLuxSensorSilent(true);
        EXPECT_EQ(luxInit(), -1);
        EXPECT_EQ(luxSetThresholds(1, 2), -1);
        EXPECT_EQ(luxAutoSet(), 0);
        EXPECT_TRUE(drain().empty());
    }
    simboard::clearFaults();
    EXPECT_EQ(luxInit(), 0);
    EXPECT_EQ(simboard::luxRegister(2), 3);
}

TEST_F(LuxTest, SensorInterruptWhenTheLevelLeavesTheWindow)
{
    // Non-blocking, so a read with no queued event returns −1 at once.
    const int fd = deviceIO().open("/dev/input/event1", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    simboard::setLux(22.95);
    ASSERT_EQ(luxInterruptEnable(true), 0);
    // A window of 11.475 to 34.425 lux around 22.95: 25 stays inside, while 5000 leaves it and
    // raises exactly one event.
    ASSERT_EQ(luxSetThresholds(0x2B, 0x0F), 0);
    struct input_event ev {};
    simboard::setLux(25.0);  // inside the window
    EXPECT_EQ(deviceIO().read(fd, &ev, sizeof ev), -1);
    simboard::setLux(5000.0);
    ASSERT_EQ(deviceIO().read(fd, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    EXPECT_EQ(ev.code, 50);
    EXPECT_EQ(ev.value, 1);
    EXPECT_EQ(deviceIO().read(fd, &ev, sizeof ev), -1);
    bool pending = false;
    // The pending flag reads true once, then clears.
    ASSERT_EQ(luxInterruptRead(&pending), 0);
    EXPECT_TRUE(pending);
    ASSERT_EQ(luxInterruptRead(&pending), 0);
    EXPECT_FALSE(pending);
    ASSERT_EQ(luxInterruptEnable(false), 0);
    // With the interrupt disabled, leaving the window raises no event.
    simboard::setLux(1.0);
    EXPECT_EQ(deviceIO().read(fd, &ev, sizeof ev), -1);
    deviceIO().close(fd);
}

} // namespace
