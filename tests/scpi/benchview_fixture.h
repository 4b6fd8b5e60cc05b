// A running benchview on a simulated board of the test's own, with SCPI over loopback TCP only,
// and the client connections the test opened, closed before the program is killed.
#pragma once

#include "board/board.h"
#include "core/calibfile.h"
#include "core/setup.h"
#include "scpi/io.h"
#include "tests/scpi/scpi_consumer.h"
#include "tests/support/hangbound.h"
#include "tests/support/benchviewprocess.h"
#include "tests/support/simboardtest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The program's start and a reply: what a program must deliver, bounded only against a hang. At a
// load of 140 a sanitized start passed a minute, and one drawing into a real X window passed three
// at a load of 90. The empty error queue.
constexpr std::chrono::seconds kStartTimeout = kHangBound;
constexpr int kReplyTimeoutMs = kHangBoundMs;
inline const std::string kNoError = "0,No error \n\r";

class BenchviewScpiTest : public SimBoardTest {
protected:
    // The root as the program seeds it on a first start: on the factory record every level
    // would read 12 % low.
    void SetUp() override
    {
        registerCalibrationSeed();
        SimBoardTest::SetUp();
    }
    void TearDown() override
    {
        for (int fd : fds_)
            ::close(fd);
        // A failed case whose program ended by itself (a crash): how it ended.
        if (HasFailure() && !process_.ending().empty())
            ADD_FAILURE() << "the program had ended: " << process_.ending() << "\n" << process_.log();
        process_.kill();  // before the root goes
        SimBoardTest::TearDown();
    }

    void start(const std::vector<std::string>& extraEnvironment = {})
    {
        auto options = BenchviewProcess::Options::headless(root_, portOffset_);
        options.environment.push_back("BENCHVIEW_SCPI_LOOPBACK_ONLY=1");
        // A hard copy's outcome waits for the window to draw it, within the release bound: its
        // 30 s, overrun by a loaded host, reported a saved picture or a refused folder as -200.
        options.environment.push_back("BENCHVIEW_SCPI_RELEASE_TIMEOUT_MS=" + std::to_string(kHangBoundMs));
        options.environment.insert(options.environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        ASSERT_TRUE(process_.start(besideProgram(BENCHVIEW_EXE), options));
    }

    // The batch recall at the end of start-up applies the prepared setup and its mode. INT5 passes
    // every guard of a measurement query but the mode's: its "-----" tells the scope's mode. The
    // program answers only once start-up has ended; the recall's link, removed by then, tells an
    // answer given sooner, which may name a mode the instrument then leaves for the home screen
    // (whose refused queries have no reply: the client would wait out its whole time-out).
    void waitForScopeMode(int fd)
    {
        const std::string batchLink = hostPath(kBatchDir) + "/setup.cfg";
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        for (;;) {
            struct stat st;
            const bool recalled = ::lstat(batchLink.c_str(), &st) != 0;
            std::string out = askScpi(fd, "MEAS:FREQ? INT5\nSYST:ERR?\n", 1, kReplyTimeoutMs);
            if (out.compare(0, 7, "-----\n\r") == 0) {
                if (out.size() == 7)
                    out += askScpi(fd, "", 1, kReplyTimeoutMs);
                ASSERT_EQ(out.substr(7), kNoError);
                if (recalled)
                    return;
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "start-up not ended: " << process_.log();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            ASSERT_EQ(out, "-221,Settings conflict\n\r") << process_.log();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "not in scope mode: " << process_.log();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    int connectClient()
    {
        int fd = connectScpi(kHangBoundMs);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }

    // Runs a client script with Debian's python3 against this program's SCPI port and root; its
    // exit status and everything it printed.
    int runClientScript(const char* script, std::string* output)
    {
        const std::string command = std::string("/usr/bin/python3 ") + script + " " +
                                    std::to_string(boardPort(kScpiPort)) + " " + root_ + " 2>&1";
        FILE* p = ::popen(command.c_str(), "r");
        if (!p)
            return -1;
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, p))
            output->append(buf, n);
        return ::pclose(p);
    }

    BenchviewProcess process_;
    std::vector<int> fds_;
};
