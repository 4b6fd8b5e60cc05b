// The watch of the test mains over a hung case: the case fails by name at its bound, alone, and
// the cases after it still run, whether it hangs in the binary's own process or in a death
// test's child. This binary runs itself, the two hanging cases enabled, with a bound of 1 s.
#include "tests/support/benchviewprocess.h"
#include "tests/support/hangbound.h"
#include "tests/support/simboardtest.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <sys/wait.h>

namespace {

[[noreturn]] void hangForGood()
{
    std::promise<void> never;
    never.get_future().wait();
    std::abort();
}

} // namespace

// Run only by the case below.
TEST(HungCase, DISABLED_InItsOwnProcess)
{
    EXPECT_EXIT(hangForGood(), ::testing::ExitedWithCode(0), "");
}
TEST(HungCase, DISABLED_InTheBinarysProcess)
{
    hangForGood();
}
TEST(HungCase, DISABLED_RunsAfterTheHangs) {}

class HangBoundTest : public SimBoardTest {};

TEST_F(HangBoundTest, AHungCaseFailsAloneAndTheCasesAfterItRun)
{
    BenchviewProcess self;
    BenchviewProcess::Options options;
    options.root = root_;
    options.logPath = root_ + "/run.log";
    options.args = {"--gtest_also_run_disabled_tests",
                    "--gtest_filter=HungCase.DISABLED_InItsOwnProcess:HungCase.DISABLED_InTheBinarysProcess:"
                    "HungCase.DISABLED_RunsAfterTheHangs"};
    // One group of one: the filter alone picks the cases.
    options.environment = {"BENCHVIEW_CASE_HANG_BOUND_S=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"};
    ASSERT_TRUE(self.start("/proc/self/exe", options));
    int status = 0;
    ASSERT_TRUE(self.waitExit(kHangBound, &status)) << "a hung case was never ended:\n" << self.log();
    const std::string log = self.log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << log;
    // Each hung case fails by name (the death test's child ends at its bound and the binary goes
    // on; a case in the binary's own process ends it, and it starts again with the cases after).
    for (const char* hung : {"HungCase.DISABLED_InItsOwnProcess", "HungCase.DISABLED_InTheBinarysProcess"})
        EXPECT_NE(log.find(std::string("hang: ") + hung + " still ran after "), std::string::npos) << hung << "\n" << log;
    EXPECT_NE(log.find("[       OK ] HungCase.DISABLED_RunsAfterTheHangs"), std::string::npos) << log;
    EXPECT_NE(log.find("hung cases, each ended at its bound: "), std::string::npos) << log;
}
