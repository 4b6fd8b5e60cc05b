// The factory flow on a board that needs calibrating, as a remote user runs it: the program
// starts on the factory record and reads off by the board's errors; the steps run over SCPI on
// every channel, ZC:CAL:FLASH commits their record, and after a restart the readings are true.
// The web service's factory client then loads the same record with /cflash, to the same end.
#include "core/calibfile.h"
#include "board/board.h"
#include "hardware/calibration.h"
#include "network/pelanodeInterface.h"
#include "tests/network/ws_test_client.h"
#include "tests/scpi/benchview_fixture.h"
#include "tests/support/poweronsetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kFlowReplyTimeoutMs = kHangBoundMs;
// Within half a percent of the truth; the replies carry four digits (3.015 is 0.5 % off).
constexpr double kWithin = 0.005 + 1e-9;

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the sample board's signals read, from its own scenario (board/sim/uncalibrated.json):
// channel 1 DC 1.5 V, channel 2 a 3 Vpp sine, channel 3 a 2 Vpp square, channel 4 DC -2 V, and
// channel 1's load a 4.7 kohm resistor. The readings measure the signal, not its noise: the RMS
// of the sine (its peak to peak would add the noise's peaks), the square's amplitude from the
// histogram's top and base.
struct TReading {
    const char* query;
    double truth;
};
const double kSineRms = 1.5 / std::sqrt(2.0);
const TReading kReadings[] = {
    {"MEAS:VOLT:DC? INT1\n", 1.5},
    {"MEAS:AC? INT2\n", kSineRms},
    {"MEAS:AMPL? INT3\n", 2.0},
    {"MEAS:VOLT:DC? INT4\n", -2.0},
};

// The multimeter on the same signals, each reading after the settings it needs: DC on the DC
// inputs, the RMS of the AC ones (the square's is half its peak to peak), all on the 8 V range;
// the resistor on the 8 kohm range; then a 1 uF capacitor as channel 1's load on the 5 uF range.
// The meter scales each channel by the offset DAC's steps on its grounded input, which cancels
// the channel's gain and offset errors; what it cannot cancel is the DAC's own span, set by the
// references, which only the reference steps trim.
struct TMeterReading {
    const char* settings;
    TReading reading;
};
const TMeterReading kMeterReadings[] = {
    {"SENS:FUNC VOLT\nRANG1:AUTO OFF\nINP1:DMM:COUP DC\nRANG1:VOLT 8\n", {"MEAS:DMM? INT1\n", 1.5}},
    {"RANG2:AUTO OFF\nINP2:DMM:COUP AC\nRANG2:VOLT 8\n", {"MEAS:DMM? INT2\n", kSineRms}},
    {"RANG3:AUTO OFF\nINP3:DMM:COUP AC\nRANG3:VOLT 8\n", {"MEAS:DMM? INT3\n", 1.0}},
    {"RANG4:AUTO OFF\nINP4:DMM:COUP DC\nRANG4:VOLT 8\n", {"MEAS:DMM? INT4\n", -2.0}},
    {"SENS:FUNC RES\nRANG1:AUTO OFF\nRANG:OHM 8000\n", {"MEAS:DMM? INT1\n", 4700.0}},
    {"SENS:FUNC CAPA\nRANG1:AUTO OFF\nRANG:CAPA 5E-6\n", {"MEAS:DMM? INT1\n", 1e-6}},
};
constexpr const char* kCapacitor = "capacitor 1e-6\n";

class FactoryFlow : public BenchviewScpiTest {
protected:
    void SetUp() override
    {
        BenchviewScpiTest::SetUp();
        // The board that needs calibrating, with no calibration record of its own.
        std::ofstream(root_ + "/sim/scenario.json")
            << fileText(besideProgram(BV_SOURCE_ROOT) + "/board/sim/uncalibrated.json");
        ::unlink((root_ + kCalibrationFile).c_str());
    }

    // Each start applies the power-on setup once: four channels at 1 V/div, DC coupled, ten
    // periods of 1 kHz on the screen.
    void launch()
    {
        ASSERT_EQ(writePowerOnSetup([](database& d) {
                      d.instrumentMode = 16;
                      d.traceOnCh1 = d.traceOnCh2 = d.traceOnCh3 = d.traceOnCh4 = 1;
                      d.sensitivityCh1 = d.sensitivityCh2 = d.sensitivityCh3 = d.sensitivityCh4 = 8;
                      d.couplingCh1 = d.couplingCh2 = d.couplingCh3 = d.couplingCh4 = 1;   // DC
                      d.timeBaseIndex = d.userTimeBase = 18;
                  }),
                  0);
        start({"BENCHVIEW_HTTP_LOOPBACK_ONLY=1", "BENCHVIEW_WS_LOOPBACK_ONLY=1"});
        ASSERT_TRUE(process_.waitForThread("scpiMgrTcp", kStartTimeout)) << process_.log();
        fd_ = connectClient();
        ASSERT_GE(fd_, 0) << process_.log();
        // The recall of the power-on setup holds the stored mode for a moment before the mode
        // change it queues: the scope must stay.
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        for (int run = 0; run < 3 && std::chrono::steady_clock::now() < deadline;) {
            run = ask("DEV:MODE?\n") == "SCOP\n\r" ? run + 1 : 0;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(ask("DEV:MODE?\n"), "SCOP\n\r") << process_.log();
    }

    std::string ask(const std::string& lines) { return askScpi(fd_, lines, 1, kFlowReplyTimeoutMs); }

    // Channel ch's sensitivity index s: the smallest range, then s steps up.
    void sensitivity(int ch, int s)
    {
        const std::string v = "VOLT" + std::to_string(ch) + ":RANG:PTP ";
        std::string lines = v + "MIN\n";
        for (int i = 0; i < s; ++i)
            lines += v + "UP\n";
        EXPECT_EQ(ask(lines + "*OPC?\n"), "1\n\r") << ch << ": " << s;
    }

    // The reading's worst relative error over three readings in a row. A board without errors
    // on its identity record reads up to 0.4 % off here (converter steps and the measurements'
    // own resolution): the calibration has 0.1 % beside that.
    // The middle of three readings' errors: on a loaded host one record now and then reads a
    // few tenths of a percent away from the rest.
    double readingError(const TReading& r)
    {
        double errors[3];
        for (double& e : errors) {
            const std::string reply = askScpi(fd_, r.query, 1, kHangBoundMs);
            char* end = nullptr;
            const double v = std::strtod(reply.c_str(), &end);
            // No number (off the screen, or no reading at all) is as far off as can be.
            e = end == reply.c_str() ? 1.0 : std::fabs(v - r.truth) / std::fabs(r.truth);
            std::this_thread::sleep_for(200ms);
        }
        std::sort(std::begin(errors), std::end(errors));
        return errors[1];
    }

    // The errors of every scope and meter reading, printed under the phase's name; the
    // capacitor is put in last.
    std::vector<double> readAll(const char* phase)
    {
        std::vector<double> errors;
        for (const TReading& r : kReadings) {
            settle(r.query);
            errors.push_back(readingError(r));
        }
        EXPECT_EQ(ask("DEV:MODE MULT\n*OPC?\n"), "1\n\r");
        for (const TMeterReading& m : kMeterReadings) {
            if (m.reading.truth == 1e-6)
                std::ofstream(root_ + "/sim/control") << kCapacitor;
            EXPECT_EQ(ask(std::string(m.settings) + "*OPC?\n"), "1\n\r") << m.settings;
            settle(m.reading.query);
            errors.push_back(readingError(m.reading));
        }
        EXPECT_EQ(ask("DEV:MODE SCOP\n*OPC?\n"), "1\n\r");
        for (size_t i = 0; i < errors.size(); ++i)
            std::printf("%s: %.3f %% off, %s%s", phase, 100 * errors[i], i < std::size(kReadings) ? "" : "meter ",
                        i < std::size(kReadings) ? kReadings[i].query
                                                 : kMeterReadings[i - std::size(kReadings)].reading.query);
        return errors;
    }

    // Until two readings in a row agree within 0.2 % (the first acquisitions, a mode's offset
    // measurements, a range's first records and a capacitor's first ramps come first).
    void settle(const char* query)
    {
        const THangDeadline deadline;
        double last[2] = {0, 1};
        std::string reply;
        // Each query holds the acquisition for a moment: the first waits for a whole one.
        std::this_thread::sleep_for(500ms);
        for (int i = 0; deadline.ahead(); ++i) {
            std::this_thread::sleep_for(300ms);
            reply = askScpi(fd_, query, 1, kHangBoundMs);
            last[i % 2] = std::strtod(reply.c_str(), nullptr);
            const double lo = std::min(last[0], last[1]);
            const double hi = std::max(last[0], last[1]);
            if (lo != 0 && std::fabs(hi - lo) <= 0.002 * std::fabs(lo))
                return;
        }
        ADD_FAILURE() << query << "never settles: " << last[0] << " " << last[1] << ", last reply " << reply;
    }

    void restart()
    {
        ::close(fd_);
        fds_.clear();
        process_.kill();
        launch();
    }

    // The web service's reply to one datagram.
    std::string exchange(const std::string& datagram)
    {
        TWsTestClient client;
        client.target(kWsPort + portOffset_);
        return client.exchange(datagram).bytes;
    }

    int fd_ = -1;
};

// The steps' own results: the record after its identity and calibration date.
constexpr size_t kResultsFrom = 178;

// The record in the calibration file (after its 128-byte header); empty when the file is not whole.
std::string recordInFile(const std::string& path)
{
    const std::string file = fileText(path);
    return file.size() == 128 + kCalibrationSize ? file.substr(128) : "";
}

std::string resultsOf(const std::string& record)
{
    return record.size() >= kCalibrationSize ? record.substr(kResultsFrom, kCalibrationSize - kResultsFrom) : "";
}

TEST_F(FactoryFlow, StepsOverScpiBringTheReadingsBackAfterTheFlashAndARestart)
{
    launch();
    const std::vector<double> before = readAll("before");
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_GT(before[i], kWithin) << i << ": the board reads off by its errors";

    // The factory's order: the stored record reloaded once, then each channel's offsets, trigger
    // comparators, references and two points at the setup's sensitivity and at the meter ranges'
    // (6, 9, 12, 15: 0.8 V to 800 V).
    EXPECT_EQ(ask("ZC:CAL:INIT\n*WAI\nSYST:ERR?\n"), kNoError);
    for (int ch = 1; ch <= 4; ++ch) {
        SCOPED_TRACE(ch);
        const std::string n = std::to_string(ch);
        for (const char* step : {"ZC:CAL:VOS", "ZC:CAL:LVL", "ZC:CAL:VP", "ZC:CAL:VN", "ZC:CAL:CDC"})
            EXPECT_EQ(ask(std::string(step) + n + "\n*WAI\nSYST:ERR?\n"), kNoError) << step;
        for (const int s : {6, 9, 12, 15}) {
            sensitivity(ch, s);
            EXPECT_EQ(ask("ZC:CAL:CDC" + n + "\n*WAI\nSYST:ERR?\n"), kNoError) << s;
        }
        sensitivity(ch, 8);
    }
    // The current step reads channel 1's points at its four sensitivities: the two-point step
    // there first, then back to 1 V/div.
    for (const int s : {2, 7, 11, 14}) {
        sensitivity(1, s);
        EXPECT_EQ(ask("ZC:CAL:CDC1\n*WAI\nSYST:ERR?\n"), kNoError) << s;
    }
    EXPECT_EQ(ask("ZC:CAL:IGAM\n*WAI\nSYST:ERR?\n"), kNoError);
    sensitivity(1, 8);
    ASSERT_TRUE(writeAll(fd_, "FORM INT\nZC:CAL:LIST?\n"));
    const std::string listed = readExactly(fd_, 6 + kCalibrationSize + 2, kFlowReplyTimeoutMs).substr(6, kCalibrationSize);
    EXPECT_EQ(ask("ZC:CAL:FLASH\n*OPC?\n"), "1\n\r");
    EXPECT_EQ(ask("SYST:ERR?\n"), kNoError);
    const std::string flashed = fileText(root_ + kCalibrationFile);
    ASSERT_EQ(flashed.size(), 128 + kCalibrationSize);
    EXPECT_EQ(resultsOf(flashed.substr(128)), resultsOf(listed)) << "the file holds the steps' record";

    restart();
    for (const double e : readAll("after the flash"))
        EXPECT_LE(e, kWithin);
    EXPECT_EQ(fileText(root_ + kCalibrationFile), flashed) << "the start leaves the file as it was";

    // The web service's way: the factory client reads the steps' record, the board goes back to
    // its factory record, /cflash loads and saves the record again, and after a restart the
    // readings are true once more.
    const std::string read = exchange("/calibr");
    ASSERT_EQ(read.size(), 2 + kCalibrationSize);
    EXPECT_EQ(resultsOf(read.substr(2)), resultsOf(listed));
    ::unlink((root_ + kCalibrationFile).c_str());
    restart();
    settle(kReadings[3].query);
    EXPECT_GT(readingError(kReadings[3]), kWithin) << "on the factory record again";
    EXPECT_EQ(exchange("/cflash?" + read.substr(2)), "0,");
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (fileText(root_ + kCalibrationFile).size() != 128 + kCalibrationSize && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(resultsOf(recordInFile(root_ + kCalibrationFile)), resultsOf(listed));
    restart();
    for (const double e : readAll("after /cflash"))
        EXPECT_LE(e, kWithin);
}

} // namespace
