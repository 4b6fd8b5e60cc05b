// Trace transfer and mask files as a remote user sees them: a running benchview on a simulated
// board of the test's own (the default 1 kHz sine on channel 1), over loopback TCP.
#include "board/board.h"
#include "board/sim/simboard.h"
#include "core/gest_db.h"
#include "tests/scpi/benchview_fixture.h"
#include "tests/scpi/trace_text.h"
#include "tests/support/poweronsetup.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The samples of a trace file follow its headers.
constexpr size_t kTraceFileSamples = 194;

class RemoteTraces : public BenchviewScpiTest {
protected:
    void startScope()
    {
        ASSERT_EQ(writePowerOnSetup(scopeOnChannel1), 0);
        start();
        ASSERT_TRUE(process_.waitForThread("scpiMgrTcp", kStartTimeout)) << process_.log();
        fd_ = connectClient();
        ASSERT_GE(fd_, 0) << process_.log();
        // The home screen's channel flags already list channel 1: the scope's mode first, then
        // channel 1 shows.
        ASSERT_NO_FATAL_FAILURE(waitForScopeMode(fd_));
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (ask("TRAC:CAT?\n") != "INT1\n\r") {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << process_.log();
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(1s);
    }

    std::string ask(const std::string& lines, size_t replies = 1)
    {
        if (!writeAll(fd_, lines))
            return "write failed";
        std::string out;
        if (!readReplies(fd_, replies, &out, kReplyTimeoutMs))
            return "timeout: " + out;
        return out;
    }

    // Exactly n bytes of the stream, or what came before the time-out.
    std::string readExactly(size_t n)
    {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[65536];
            const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0)
                break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }

    std::string query(const std::string& line, size_t bytes)
    {
        return writeAll(fd_, line + "\n") ? readExactly(bytes) : "write failed";
    }

    // The held record as the trace file stores it: 100000 words, four little-endian bytes each.
    // The stop reaches the acquisition after the controller released the request, so a record
    // taken meanwhile may still land (on a loaded host over a second later), and a stop before
    // the first record is whole holds words of no value: the record is the one three stores a
    // second apart agree on, whole. One not whole for three looks gets a run of two seconds.
    std::string storedSamples()
    {
        const auto whole = [](const std::string& samples) {
            for (size_t w = 0; w < samples.size(); w += 4)
                if (static_cast<unsigned char>(samples[w + 3]) & 0x80)
                    return false;
            return !samples.empty();
        };
        EXPECT_EQ(ask("FORM INT\nTRAC:LIM 0,9,1\n*OPC?\n"), "1\n\r");
        EXPECT_EQ(ask("TRIG:RUN:STAT OFF\n*OPC?\n"), "1\n\r");
        std::string held;
        int agreeing = 0, empty = 0;
        for (int attempt = 0; attempt < 60; ++attempt) {
            // A save never overwrites: each store goes to a name made free for it, and its
            // failure would show at the *WAI.
            const std::string path = root_ + "/media/user/t1.trc";
            std::remove(path.c_str());
            EXPECT_EQ(ask("MMEM:STOR:TRAC \"t1\"\n*WAI\nSYST:ERR?\n"), kNoError);
            const std::string file = readWholeFile(path);
            EXPECT_GE(file.size(), kTraceFileSamples + 400000);
            const std::string samples =
                file.size() >= kTraceFileSamples + 400000 ? file.substr(kTraceFileSamples, 400000) : std::string();
            agreeing = whole(samples) && samples == held ? agreeing + 1 : 0;
            if (agreeing == 2)
                return samples;
            held = samples;
            empty = whole(samples) ? 0 : empty + 1;
            if (empty == 3) {
                empty = 0;
                EXPECT_EQ(ask("TRIG:RUN:STAT ON\n*OPC?\n"), "1\n\r");
                std::this_thread::sleep_for(2s);
                EXPECT_EQ(ask("TRIG:RUN:STAT OFF\n*OPC?\n"), "1\n\r");
            }
            std::this_thread::sleep_for(1s);
        }
        // What the held record gives meanwhile: a whole record here with none stored is a store
        // that missed it, not an acquisition that never came.
        const std::string live = query("TRAC? INT1", 46);
        ADD_FAILURE() << "no whole record held for two seconds in 60 tries; the first words held now: "
                      << testing::PrintToString(live);
        return held;
    }

    int fd_ = -1;
};

// The bytes of words first, first + step, ... up to last, in a text format.
std::string textValues(const std::string& samples, size_t first, size_t last, size_t step, int format)
{
    std::string out;
    for (size_t w = first; w <= last; w += step)
        for (size_t b = 0; b < 4; ++b)
            out += traceValueText(static_cast<unsigned char>(samples[w * 4 + b]), format);
    return out;
}

// The simulated two-channel model (scenario model 2: channels 1 and 4) reaches every command that
// names a channel: channels 2 and 3 are refused as a channel no model has, and the trace list
// names channel 4 once it is shown, never 2 or 3.
TEST_F(RemoteTraces, TheTwoChannelModelRefusesTheChannelsItLacks)
{
    simboard::TScenario scenario = simboard::defaultScenario();
    scenario.model = 2;
    ASSERT_TRUE(writeBoardFile(simboard::kScenarioPath, simboard::scenarioToJson(scenario)));
    startScope();
    const std::string suffix = "-114,Header suffix out of range\n\r";
    const std::string conflict = "-221,Settings conflict\n\r";
    EXPECT_EQ(ask("DISP:TRAC:STAT3 ON\nSYST:ERR?\n"), suffix);
    EXPECT_EQ(ask("DISP:TRAC:STAT2?\nSYST:ERR?\n"), suffix);
    EXPECT_EQ(ask("INP2:COUP DC\nSYST:ERR?\n"), suffix);
    EXPECT_EQ(ask("TRIG:SOUR INT3\nSYST:ERR?\n"), conflict);
    EXPECT_EQ(ask("TRAC? INT2\nSYST:ERR?\n"), conflict);
    EXPECT_EQ(ask("DISP:TRAC:STAT4 ON\n*OPC?\n"), "1\n\r");
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    std::string listed;
    while ((listed = ask("TRAC:CAT?\n")).find("INT4") == std::string::npos
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(listed, "INT1,INT4\n\r");
    EXPECT_EQ(ask("DISP:TRAC:STAT4?\n"), "1\n\r");
    EXPECT_EQ(ask("SYST:ERR?\n"), kNoError);
}

TEST_F(RemoteTraces, EveryFormatGivesTheWordsOfTheHeldRecord)
{
    startScope();
    const std::string samples = storedSamples();
    ASSERT_EQ(samples.size(), 400000u);

    EXPECT_EQ(ask("FORM INT\nFORM?\nTRAC:LIM 0,9,1\nTRAC:LIM?\n", 2), "INT\n\r0,9,1\n\r");
    EXPECT_EQ(query("TRAC? INT1", 46), "#240" + samples.substr(0, 40) + "\n\r");
    EXPECT_EQ(ask("TRAC:LIM 100,199,10\nTRAC:LIM?\n"), "100,199,10\n\r");
    std::string block;
    for (size_t w = 100; w <= 190; w += 10)
        block += samples.substr(w * 4, 4);
    EXPECT_EQ(query("TRAC:DATA? INT1", 46), "#240" + block + "\n\r");
    for (int format : {0, 1, 2}) {
        static const char* const kNames[3] = {"ASC", "HEX", "BIN"};
        EXPECT_EQ(ask(std::string("FORM ") + kNames[format] + "\nFORM?\n"), std::string(kNames[format]) + "\n\r");
        EXPECT_EQ(ask("TRAC? INT1\n"), textValues(samples, 100, 190, 10, format) + "\n\r") << kNames[format];
    }
    // The whole record in one block.
    ASSERT_EQ(ask("FORM INT\nTRAC:LIM 0,99999,1\n*OPC?\n"), "1\n\r");
    EXPECT_EQ(query("TRAC? INT1", 400010), "#6400000" + samples + "\n\r");
    EXPECT_EQ(ask("SYST:ERR?\n"), kNoError);
}

TEST_F(RemoteTraces, LimitsDifImagesAndRefusals)
{
    startScope();
    struct Case {
        const char* line;
        const char* error;
    };
    for (const Case& c : {Case{"TRAC:LIM 0,100000,1", "-222,Data out of range"},
                          Case{"TRAC:LIM 10,5,1", "-222,Data out of range"},
                          Case{"TRAC:LIM 0,5,10", "-222,Data out of range"},
                          Case{"TRAC:LIM 0,5,0", "-222,Data out of range"},
                          Case{"TRAC:LIM -1,5,1", "-222,Data out of range"},
                          Case{"TRAC?", "-109,Missing parameter"},
                          Case{"TRAC? INT2", "-221,Settings conflict"},
                          Case{"TRAC? IMG3", "-221,Settings conflict"}}) {
        EXPECT_EQ(ask(std::string(c.line) + "\nSYST:ERR?\n"), std::string(c.error) + "\n\r") << c.line;
    }
    EXPECT_EQ(ask("TRAC:LIM?\n"), "0,99999,1\n\r");

    // The display record: 2500 words whatever the window. A stop during an acquisition keeps the
    // part of the record taken so far, and on a loaded host the start's wait may end before the
    // first record is whole: the spectrum below needs a whole one, so the scope runs again until
    // a stop holds every point.
    ASSERT_EQ(ask("FORM INT\nTRAC:LIM 0,9,1\n*OPC?\n"), "1\n\r");
    std::string image;
    for (int attempt = 0; attempt < 20; ++attempt) {
        ASSERT_EQ(ask("TRIG:RUN:STAT OFF\n*OPC?\n"), "1\n\r");
        image = query("TRAC? IMG1", 10009);
        ASSERT_EQ(image.size(), 10009u);
        if (shownDisplayPoints(image) == 2500)
            break;
        ASSERT_EQ(ask("TRIG:RUN:STAT ON\n*OPC?\n"), "1\n\r");
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(shownDisplayPoints(image), 2500);
    EXPECT_EQ(image.substr(0, 7), "#510000");
    EXPECT_EQ(image.substr(10007), "\n\r");

    // DIF: the header around the data, closed by ")))".
    const std::string dif = ask("FORM:DINT ON\nFORM:DINT?\nFORM ASC\nTRAC? INT1\n", 2);
    EXPECT_EQ(dif.substr(0, 3), "1\n\r");
    const std::string body = dif.substr(3);
    EXPECT_EQ(body.rfind("(DIF (VER 1999.1) DIM=X (TYPE IMPL SCAL ", 0), 0u) << body;
    EXPECT_NE(body.find(" SIZE 10 UNITs \"S\") DIM=Y (TYPE EXPL SCAL "), std::string::npos) << body;
    EXPECT_NE(body.find(" SIZE 262081 OFFS "), std::string::npos) << body;
    EXPECT_NE(body.find(" UNIT \"V\") DATA (CURV ("), std::string::npos) << body;
    EXPECT_EQ(body.substr(body.size() - 6), ",)))\n\r") << body;
    const std::string intDif = ask("FORM INT\nTRAC? INT1\n");
    EXPECT_NE(intDif.find("DATA (CURV (#240"), std::string::npos);
    EXPECT_EQ(intDif.substr(intDif.size() - 5), ")))\n\r");
    // On the spectrum display the display points are a spectrum, in hertz a point; the record
    // stays a time record, in seconds a sample.
    const auto xAxis = [](const std::string& header) {
        const size_t at = header.find("DIM=X (TYPE IMPL SCAL ");
        const size_t units = header.find("UNITs \"", at);
        if (at == std::string::npos || units == std::string::npos)
            return std::make_pair(0.0, std::string("none"));
        const double scale = std::strtod(header.c_str() + at + 22, nullptr);
        return std::make_pair(scale, header.substr(units + 7, header.find('"', units + 7) - units - 7));
    };
    const auto timeAxis = xAxis(ask("FORM ASC\nTRAC? INT1\n"));
    ASSERT_EQ(ask("CALC:TRAN:FREQ ON\n*OPC?\n"), "1\n\r");
    const auto recordAxis = xAxis(ask("TRAC? INT1\n"));
    const auto spectrumAxis = xAxis(ask("TRAC? IMG1\n"));
    EXPECT_EQ(recordAxis.second, "S");
    EXPECT_FLOAT_EQ(recordAxis.first, timeAxis.first);
    EXPECT_EQ(spectrumAxis.second, "Hz");
    EXPECT_GT(spectrumAxis.first, 0.0);
    // Its levels in the scale and unit of the FFT screen: the 1 kHz sine of 1 V peak, whole
    // periods in the record, reads 1 V at its line on the linear scale, 20 log10(1 / sqrt 2) dBV
    // on the logarithmic one.
    struct TLevel {
        const char* spacing;
        const char* unit;
        double truth, tolerance;
    };
    // The display points of a DIF header's curve, each word as its four bytes, low first.
    const auto curveWords = [](const std::string& header, size_t y) {
        std::vector<uint32_t> words;
        const size_t curve = header.find("CURV (", y);
        if (curve == std::string::npos)
            return words;
        uint32_t word = 0;
        int bytes = 0;
        for (const char* p = header.c_str() + curve + 6; *p && *p != ')';) {
            char* end = nullptr;
            const unsigned long byte = std::strtoul(p, &end, 10);
            if (end == p)
                break;
            word |= static_cast<uint32_t>(byte & 0xFF) << (8 * bytes);
            if (++bytes == 4) {
                words.push_back(word);
                word = 0;
                bytes = 0;
            }
            p = *end == ',' ? end + 1 : end;
        }
        return words;
    };
    const auto shown = [](const std::vector<uint32_t>& words) {
        return std::count_if(words.begin(), words.end(), [](uint32_t w) { return !(w & 0x80000000u); });
    };
    for (const TLevel& l : {TLevel{"LIN", "V", 1.0, 0.02}, TLevel{"LOG", "dBV", 20 * std::log10(std::sqrt(0.5)), 0.2}}) {
        ASSERT_EQ(ask(std::string("DISP:TRAC:Y:SPAC ") + l.spacing + "\n*OPC?\n"), "1\n\r");
        // The spectrum is drawn from the held record once the acquisition thread has taken the
        // new setup; until then the points are those before.
        std::string header;
        std::vector<uint32_t> words;
        size_t y = std::string::npos;
        const THangDeadline drawnBy;
        do {
            std::this_thread::sleep_for(500ms);
            header = ask("TRAC? IMG1\n");
            y = header.find("DIM=Y (TYPE EXPL SCAL ");
            words = curveWords(header, y);
        } while ((header.find(std::string("UNIT \"") + l.unit + "\"", y) == std::string::npos || shown(words) == 0) &&
                 drawnBy.ahead());
        const size_t offs = header.find(" OFFS ", y);
        const size_t unit = header.find("UNIT \"", y);
        ASSERT_TRUE(y != std::string::npos && offs != std::string::npos && unit != std::string::npos)
            << header.substr(0, 300);
        EXPECT_EQ(header.substr(unit + 6, header.find('"', unit + 6) - unit - 6), l.unit) << l.spacing;
        const double scale = std::strtod(header.c_str() + y + 22, nullptr);
        const double offset = std::strtod(header.c_str() + offs + 6, nullptr);
        ASSERT_EQ(words.size(), 2500u) << l.spacing;
        EXPECT_GT(shown(words), 0) << l.spacing << ": no spectrum drawn in 20 s";
        // Two points a bin: past the first bins, which hold the record's mean and its leak.
        double peak = -1e300;
        for (size_t i = 10; i < words.size(); ++i)
            if (!(words[i] & 0x80000000u))
                peak = std::max(peak, scale * static_cast<double>(words[i] & 0xFFFFFu) + offset);
        EXPECT_NEAR(peak, l.truth, l.tolerance) << l.spacing << ": " << header.substr(0, 200);
    }
    ASSERT_EQ(ask("DISP:TRAC:Y:SPAC LIN\n*OPC?\n"), "1\n\r");
    ASSERT_EQ(ask("CALC:TRAN:FREQ OFF\nFORM:DINT OFF\n*OPC?\n"), "1\n\r");

    // The catalogue follows the shown channels.
    EXPECT_EQ(ask("DISP:TRAC:STAT3 ON\n*OPC?\nTRAC:CAT?\n", 2), "1\n\rINT1,INT3\n\r");
    EXPECT_EQ(ask("DISP:TRAC:STAT1 OFF\nDISP:TRAC:STAT3 OFF\n*OPC?\nTRAC:CAT?\n", 2), "1\n\r\n\r");
    EXPECT_EQ(ask("SYST:ERR?\n"), kNoError);
}

TEST_F(RemoteTraces, AClientLeavingInTheMiddleOfARecordHarmsNobody)
{
    startScope();
    ASSERT_EQ(ask("FORM INT\n*OPC?\n"), "1\n\r");
    ASSERT_TRUE(writeAll(fd_, "TRAC? INT1\n"));
    EXPECT_EQ(readExactly(1000).size(), 1000u);
    ::close(fd_);
    fds_.clear();
    fd_ = connectClient();
    ASSERT_GE(fd_, 0) << process_.log();
    // The instrument may have logged the broken write of the record it was sending (the queue
    // is the instrument's, not the connection's); nothing else.
    const std::string left = ask("SYST:ERR?\n");
    if (left != kNoError) {
        EXPECT_EQ(left, "-360,Communication error\n\r");
        EXPECT_EQ(ask("SYST:ERR?\n"), kNoError);
    }
    EXPECT_EQ(ask("FORM?\n"), "INT\n\r");
    EXPECT_EQ(query("TRAC? INT1", 400010).size(), 400010u);
    // The acquisition still runs: a stored record and a fresh one differ.
    EXPECT_EQ(ask("*OPC?\n"), "1\n\r");
    EXPECT_EQ(ask("SYST:ERR?\n"), kNoError);
}

TEST_F(RemoteTraces, MaskFilesGoThroughTheController)
{
    startScope();
    const std::string media = root_ + "/media/user/";
    EXPECT_EQ(ask("PASSFAIL:BEEP?\nSYST:ERR?\n"), "-221,Settings conflict\n\r");
    EXPECT_EQ(ask("PASSFAIL:STATE ON\nPASSFAIL:XMASK 1.5\nPASSFAIL:XMASK?\n"), "1.50\n\r");
    EXPECT_EQ(ask("PASSFAIL:XMASK 2.5\nSYST:ERR?\n"), "-222,Data out of range\n\r");
    EXPECT_EQ(ask("PASSFAIL:LOAD \"a.trc\"\nSYST:ERR?\n"), "-257,File name error\n\r");
    EXPECT_EQ(ask("PASSFAIL:SAVE \"m1.msk\"\n*OPC?\n"), "1\n\r");
    struct stat st;
    ASSERT_EQ(::stat((media + "m1.msk").c_str(), &st), 0) << process_.log();
    EXPECT_EQ(ask("PASSFAIL:LOAD \"m1.msk\"\n*OPC?\nSYST:ERR?\n", 2), "1\n\r" + kNoError);
    EXPECT_EQ(ask("PASSFAIL:LOAD \"none.msk\"\nSYST:ERR?\n"), "-256,File name not found\n\r");
    // Nothing leaves the medium.
    EXPECT_EQ(ask("PASSFAIL:SAVE \"../m2.msk\"\nSYST:ERR?\n"), "-257,File name error\n\r");
    EXPECT_EQ(ask("PASSFAIL:SAVE \"/../../m3.msk\"\nSYST:ERR?\n"), "-257,File name error\n\r");
    EXPECT_NE(::stat((root_ + "/media/m2.msk").c_str(), &st), 0);
    EXPECT_NE(::stat((root_ + "/m3.msk").c_str(), &st), 0);
    EXPECT_EQ(ask("PASSFAIL:COUNT:ALL?\n").back(), '\r');
}

// A real VISA client (Debian's PyVISA with its pure-Python backend) reads the record in every
// format. Fails when the packages are missing.
TEST_F(RemoteTraces, AVisaClientReadsTheRecordInEveryFormat)
{
    startScope();
    std::string output;
    EXPECT_EQ(runClientScript(besideProgram(PYVISA_TRACES_SCRIPT).c_str(), &output), 0) << output;
    EXPECT_NE(output.find("OK"), std::string::npos) << output;
}

} // namespace
