// The bus over the simulated gauge's pseudo-terminal, in process.
#include "board/deviceio.h"
#include "board/sim/simboard.h"
#include "cellwarden/hdq.h"
#include "tests/support/forwardingdeviceio.h"
#include "tests/support/simboardtest.h"
#include "tests/support/hangbound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

class HdqGaugeTest : public SimBoardTest {
protected:
    void SetUp() override
    {
        SimBoardTest::SetUp();
        setDeviceIO(&passThroughDeviceIO());
    }
    void TearDown() override
    {
        HDQ::Close();
        gauge_.stop();
        setDeviceIO(nullptr);
        SimBoardTest::TearDown();
    }
    void start(const simboard::TBattery& b)
    {
        gauge_.configure(b);
        std::string error;
        ASSERT_TRUE(gauge_.start(&error)) << error;
        HDQ::Initialize("/dev/ttymxc2");
        ASSERT_GE(HDQ::i_i_fd, 0);
    }
    simboard::TSimGauge gauge_;
};

// Later than the bus's half-second wait for an answer.
constexpr int kPastTimeOutMs = 700;

simboard::TBattery battery(const char* gauge)
{
    simboard::TBattery b;
    b.gauge = gauge;
    b.percent = 87;
    b.voltage_mV = 10000;
    b.current_mA = -300;
    return b;
}

} // namespace

TEST_F(HdqGaugeTest, Bq34z100Registers)
{
    start(battery("bq34z100"));
    HDQ::WriteWordRegister(0, 1);
    EXPECT_EQ(0x0100, HDQ::ReadWordRegister(0));
    EXPECT_TRUE(HDQ::LastReadComplete());
    EXPECT_EQ(87, HDQ::ReadRegister(0x02));
    EXPECT_EQ(10000, HDQ::ReadWordRegister(0x08));
    EXPECT_EQ(static_cast<uint16_t>(-300), HDQ::ReadWordRegister(0x10));
    EXPECT_EQ(2982, HDQ::ReadWordRegister(0x0C));
    EXPECT_TRUE(HDQ::LastReadComplete());
}

TEST_F(HdqGaugeTest, FaultsAreCaughtOrReported)
{
    const struct {
        const char* name;
        simboard::TGaugeFaults faults;
        uint16_t word;  // 0: no expectation
        bool complete;
    } cases[] = {
        {"high byte changes once", [] { simboard::TGaugeFaults f; f.unstableHighReads = 1; return f; }(), 10000, true},
        {"high byte never settles", [] { simboard::TGaugeFaults f; f.unstableHighReads = 1000; return f; }(), 0, false},
        // The second high byte's answer comes after the read gave up: taken by the next attempt's
        // first high byte read, it paired with the one after.
        {"high byte never settles, one answer past the time-out", [] {
             simboard::TGaugeFaults f;
             f.unstableHighReads = 1000;
             f.lateAnswerAfter = 2;
             f.lateAnswerMs = kPastTimeOutMs;
             return f;
         }(), 0, false},
        {"answer characters dropped", [] { simboard::TGaugeFaults f; f.droppedAnswerChars = 3; return f; }(), 0, false},
        {"late answer", [] { simboard::TGaugeFaults f; f.answerDelayMs = 20; return f; }(), 10000, true},
        {"flipped bits", [] { simboard::TGaugeFaults f; f.flippedAnswerBits = 0x01; return f; }(), 10000 ^ 0x0101, true},
        {"silent", [] { simboard::TGaugeFaults f; f.silent = true; return f; }(), 0, false},
    };
    start(battery("bq34z100"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gauge_.setFaults(c.faults);
        const uint16_t word = HDQ::ReadWordRegister(0x08);
        EXPECT_EQ(c.complete, HDQ::LastReadComplete());
        if (c.word) {
            EXPECT_EQ(c.word, word);
        }
        gauge_.resetFaults();
        // A read reported incomplete is no value: on a loaded host the gauge's late answer to the
        // byte before was taken for the next byte's, and the read said so.
        uint16_t after = HDQ::ReadWordRegister(0x08);
        for (int again = 0; again < 3 && !HDQ::LastReadComplete(); ++again)
            after = HDQ::ReadWordRegister(0x08);
        EXPECT_TRUE(HDQ::LastReadComplete());
        EXPECT_EQ(10000, after);
    }
}

// An answer that comes after its read gave up lands in the next read; it is never taken for that
// read's own, be it of another register (its echo tells) or of the same one.
TEST_F(HdqGaugeTest, AnswerPastTheTimeOutIsNotTakenForTheNextRead)
{
    const struct {
        const char* name;
        uint8_t cutShort, next;
        int percentBetween;  // the state of charge set between the two reads
    } cases[] = {
        {"another register", 0x08, 0x02, 87},
        {"the same register", 0x02, 0x02, 50},
    };
    start(battery("bq34z100"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gauge_.setStateOfCharge(87);
        simboard::TGaugeFaults faults;
        faults.lateAnswerAfter = 0;
        faults.lateAnswerMs = kPastTimeOutMs;
        gauge_.setFaults(faults);
        HDQ::ReadRegister(c.cutShort);
        EXPECT_FALSE(HDQ::LastReadComplete());
        gauge_.setStateOfCharge(c.percentBetween);
        EXPECT_EQ(c.percentBetween, HDQ::ReadRegister(c.next));
        EXPECT_TRUE(HDQ::LastReadComplete());
    }
}

TEST_F(HdqGaugeTest, Bq2018RamAndCounterClear)
{
    start(battery("bq2018"));
    HDQ::WriteWordRegister(0, 1);
    EXPECT_EQ(0x0001, HDQ::ReadWordRegister(0));
    HDQ::WriteRegister(0x02 + 5, 0xA7);
    EXPECT_EQ(0xA7, HDQ::ReadRegister(0x02 + 5));
    EXPECT_EQ(0xA7, gauge_.ram()[5]);
    gauge_.setCounter(0x7A, 500);
    gauge_.setCounter(0x7E, 600);
    EXPECT_EQ(600, HDQ::ReadWordRegister(0x7E));
    EXPECT_EQ(2 << 5, HDQ::ReadRegister(0x74));
    HDQ::WriteRegister(0x74, 27);  // all but the self-discharge count
    EXPECT_EQ(0, HDQ::ReadWordRegister(0x7E));
    EXPECT_EQ(500, HDQ::ReadWordRegister(0x7A));
}

// Counts what reaches the device after it is opened (or not).
class TCountingDeviceIO : public TForwardingDeviceIO {
public:
    using TForwardingDeviceIO::TForwardingDeviceIO;
    ssize_t read(int fd, void* b, size_t n) override { return ++accesses, inner().read(fd, b, n); }
    ssize_t write(int fd, const void* b, size_t n) override { return ++accesses, inner().write(fd, b, n); }
    off_t lseek(int fd, off_t o, int w) override { return ++accesses, inner().lseek(fd, o, w); }
    int ioctl(int fd, unsigned long rq, void* a) override { return ++accesses, inner().ioctl(fd, rq, a); }
    int poll(struct pollfd* f, nfds_t n, int t) override { return ++accesses, inner().poll(f, n, t); }
    int accesses = 0;
};

// At once: no break, no wait, no read of a device that is not there (how long that takes is the
// host's matter).
TEST(HdqNoDevice, ReadsZeroAtOnce)
{
    TCountingDeviceIO counting(passThroughDeviceIO());
    setDeviceIO(&counting);
    HDQ::Initialize("/dev/no-such-serial-port");
    EXPECT_EQ(0, HDQ::ReadWordRegister(0x08));
    EXPECT_FALSE(HDQ::LastReadComplete());
    setDeviceIO(nullptr);
    EXPECT_EQ(counting.accesses, 0);
}

TEST_F(HdqGaugeTest, RatesPerSimulatedMinuteFollowTheLines)
{
    simboard::TBattery b = battery("bq34z100");
    b.dischargingRates.percent = -6;
    b.dischargingRates.dischargeCount = 600;
    b.chargingRates.percent = 6;
    b.chargingRates.chargeCount = 600;
    gauge_.configure(b);
    gauge_.setSpeedFactor(60);  // a simulated minute each second
    std::string error;
    ASSERT_TRUE(gauge_.start(&error)) << error;
    auto waitFor = [](const std::function<bool()>& done) {
        for (THangDeadline end; !done() && end.ahead();)
            std::this_thread::sleep_for(10ms);
        return done();
    };
    const uint8_t kChargeCount = 0x7C, kDischargeCount = 0x7E;

    // No wall power: discharging.
    ASSERT_TRUE(simboard::setWallPower(false));
    ASSERT_TRUE(waitFor([&] { return gauge_.stateOfCharge() <= 85 && gauge_.counter(kDischargeCount) >= 100; }));
    EXPECT_EQ(0, gauge_.counter(kChargeCount));

    // Wall power with the charger off: the pack rests.
    ASSERT_TRUE(simboard::writeSharedLineFile(127, 0));
    ASSERT_TRUE(simboard::setWallPower(true));
    std::this_thread::sleep_for(200ms);
    const int resting = gauge_.stateOfCharge();
    const uint16_t discharged = gauge_.counter(kDischargeCount);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(resting, gauge_.stateOfCharge());
    EXPECT_EQ(discharged, gauge_.counter(kDischargeCount));

    // Charging, up to 100 % and no further.
    gauge_.setStateOfCharge(99);
    ASSERT_TRUE(simboard::writeSharedLineFile(127, 1));
    ASSERT_TRUE(waitFor([&] { return gauge_.stateOfCharge() == 100 && gauge_.counter(kChargeCount) >= 100; }));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(100, gauge_.stateOfCharge());
    EXPECT_EQ(discharged, gauge_.counter(kDischargeCount));
}
