// The batch directory applied at start: the defaults marker, links by their ending, the working
// directory left behind, the logger file name, deletions and the single mode request.
#include "tests/core/setup_fixture.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/TFonction.h"
#include "tests/support/linkedtraces.h"

#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>

namespace {

class BatchRecallTest : public SetupTest {
protected:
    void SetUp() override
    {
        SetupTest::SetUp();
        batch_ = hostPath(kBatchDir);
        ASSERT_EQ(mkdir(batch_.c_str(), 0777), 0);
        // The traces and functions the recalls fill.
        linked_ = std::make_unique<TLinkedTraces>(TLinkedTraces::kLive | TLinkedTraces::kFunctions);
    }
    void TearDown() override
    {
        linked_.reset();
        SetupTest::TearDown();
    }

    void link(const std::string& name, const std::string& target)
    {
        ASSERT_EQ(symlink(target.c_str(), (batch_ + "/" + name).c_str()), 0) << name;
    }
    void makeDir(const char* boardDir) { ASSERT_EQ(mkdir(hostPath(boardDir).c_str(), 0777), 0); }

    // The entries of the batch directory in its own order.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        if (DIR* dir = opendir(batch_.c_str())) {
            while (const dirent* e = readdir(dir))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    out.push_back(e->d_name);
            closedir(dir);
        }
        return out;
    }
    static std::string cwd()
    {
        char buffer[4096];
        return getcwd(buffer, sizeof buffer) ? buffer : "";
    }
    static std::string modeRequest(uint16_t mode)
    {
        return requestText(pipe_dial{REQ_SET_PARAM, param::instrumentMode, 0, mode, 0.0f, senderValue(COMM_id)});
    }
    std::string batch_;
    std::unique_ptr<TLinkedTraces> linked_;
};

TEST_F(BatchRecallTest, DefaultsMarkerAndATraceLinkAreBothAppliedAndRemoved)
{
    makeDir("/media/user/traces");
    // A trace file of channel 2: header, mask, one record of zeros.
    ASSERT_TRUE(writeBoardFile("/media/user/traces/x.trc",
                               ".trc" + std::string(124, '.') + std::string("\x02\x00", 2) + std::string(400064, '\0')));
    ASSERT_TRUE(writeBoardFile("/media/private/batch/defaultSetup", ""));
    link("x.trc", hostPath("/media/user/traces/x.trc"));
    ASSERT_TRUE(writeBoardFile("/media/private/batch/notes.txt", "left alone"));
    const std::vector<std::string> order = entries();
    data.timeBaseIndex = 3;

    // The defaults count as a success, and so does the trace.
    EXPECT_EQ(batchRecall(15), 0);

    const bool traceLast = std::find(order.begin(), order.end(), "x.trc") > std::find(order.begin(), order.end(), "defaultSetup");
    EXPECT_EQ(data.timeBaseIndex, traceLast ? 0 : init_par.timeBaseIndex);
    EXPECT_EQ(data.memoryTraceCh2, traceLast ? 1 : init_par.memoryTraceCh2);
    EXPECT_EQ(entries(), std::vector<std::string>{"notes.txt"});
    EXPECT_TRUE(exists("/media/user/traces/x.trc"));
    // One request, with the mode of whichever came last.
    EXPECT_EQ(inbox(), std::vector<std::string>{modeRequest(traceLast ? 16 : init_par.instrumentMode)});
    EXPECT_EQ(cwd(), hostPath("/media/user/traces"));
    EXPECT_EQ(std::string(data.loggerFileName), traceLast ? "x.trc" : std::string(init_par.loggerFileName));
}

TEST_F(BatchRecallTest, UpperCaseSetupLinkIsRecalledThroughTheLink)
{
    makeDir("/media/user/setups");
    database image = sampleImage();
    ASSERT_TRUE(writeBoardFile("/media/user/setups/Mine.CFG", fileBytes(image)));
    link("Mine.CFG", hostPath("/media/user/setups/Mine.CFG"));
    data.selfTestResult = 0xFFFF;

    EXPECT_EQ(batchRecall(9), 0);

    EXPECT_EQ(data.timeBaseIndex, 7);
    EXPECT_EQ(data.hwChannelMask, 9);
    EXPECT_EQ(data.selfTestResult, 0xFFFF);
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(inbox(), std::vector<std::string>{modeRequest(image.instrumentMode)});
    EXPECT_EQ(cwd(), hostPath("/media/user/setups"));
}

// A load of a damaged or missing setup (a remote or screen load goes through the batch) changes
// nothing of the live setup and asks for no mode; the link goes all the same.
TEST_F(BatchRecallTest, RefusedSetupLoadLeavesTheLiveSetupAsItWas)
{
    makeDir("/media/user/setups");
    const std::string good = fileBytes(sampleImage());
    std::string changed = good;
    changed[600] ^= 0x10;
    struct Row {
        const char* what;
        bool present;
        std::string bytes;
        int result;
    };
    const Row rows[] = {
        {"cut", true, good.substr(0, 700), 20},
        {"one byte changed", true, changed, 20},
        {"zeros", true, std::string(1360, '\0'), 20},
        {"missing", false, "", 18},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(hostPath("/media/user/setups/trunc.cfg").c_str());
        if (row.present) {
            ASSERT_TRUE(writeBoardFile("/media/user/setups/trunc.cfg", row.bytes));
        }
        link("trunc.cfg", hostPath("/media/user/setups/trunc.cfg"));
        std::memcpy(&data, &init_par, sizeof data);
        data.instrumentMode = 16;
        data.traceOnCh2 = 1;
        data.trigLevelCh1 = 131;
        data.memoryTraceCh1 = 1;
        // Every link names its target's file for the recorder, applied or not.
        std::memset(data.loggerFileName, 0, sizeof data.loggerFileName);
        std::strcpy(data.loggerFileName, "trunc.cfg");
        database before;
        std::memcpy(&before, &data, sizeof before);

        EXPECT_EQ(batchRecall(15), row.result);
        EXPECT_EQ(std::memcmp(&data, &before, sizeof data), 0);
        EXPECT_TRUE(inbox().empty());
        EXPECT_TRUE(entries().empty());
    }
    // The defaults asked for are still taken.
    data.traceOnCh2 = 1;
    EXPECT_EQ(SetupRecall(nullptr, false, 15), 18);
    EXPECT_EQ(data.traceOnCh2, init_par.traceOnCh2);
}

TEST_F(BatchRecallTest, EveryLinkIsHandledByItsPathAndRemoved)
{
    makeDir("/media/user/traces");
    makeDir("/media/user/functions");
    link("a.trc", hostPath("/media/user/traces/a.trc"));
    link("b.fct", hostPath("/media/user/functions/b.fct"));
    link("c.msk", hostPath("/media/user/traces/c.msk"));
    link("d.txt", hostPath("/media/user/traces/d.txt"));
    // Only the function file exists: the trace and mask recalls cannot open theirs.
    ASSERT_TRUE(writeBoardFile("/media/user/functions/b.fct", std::string(128, '.') + "1\r\nch1*2\r\n"));
    const std::vector<std::string> order = entries();

    const int result = batchRecall(15);

    std::string lastDir;
    uint16_t mode = kNoBatchMode;
    int lastResult = 0;
    for (const std::string& name : order) {
        if (name == "b.fct") {
            mode = 16;
            lastResult = 0;
            lastDir = "/media/user/functions";
        } else {
            if (name != "d.txt")
                lastResult = 17;
            if (name == "a.trc")
                mode = 16;
            lastDir = "/media/user/traces";
        }
    }
    EXPECT_EQ(result, lastResult);
    EXPECT_STREQ(data.mathExprCh1, "ch1*2");
    EXPECT_EQ(data.traceOnCh1, 1);
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(inbox(), std::vector<std::string>{modeRequest(mode)});
    EXPECT_EQ(cwd(), hostPath(lastDir.c_str()));
}

TEST_F(BatchRecallTest, BoardAbsoluteTargetIsReadUnderTheBoardRoot)
{
    makeDir("/media/user/functions");
    ASSERT_TRUE(writeBoardFile("/media/user/functions/f.fct", std::string(128, '.') + "2\r\nch1*3\r\n"));
    link("f.fct", "/media/user/functions/f.fct");

    EXPECT_EQ(batchRecall(15), 0);

    EXPECT_STREQ(data.mathExprCh2, "ch1*3");
    EXPECT_EQ(data.traceOnCh2, 1);
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(cwd(), hostPath("/media/user/functions"));
}

// A relative target that climbs past the root stays at the root, as ".." does on the board: on
// the simulated board it names the root's file, never one of the host beside or above the root.
TEST_F(BatchRecallTest, RelativeTargetClimbingPastTheRootStaysOnTheBoard)
{
    ASSERT_TRUE(writeBoardFile("/media/user/up.fct", std::string(128, '.') + "2\r\nch1*5\r\n"));
    std::string climb;
    for (const char* p = batch_.c_str(); *p; ++p)
        climb += *p == '/' ? "../" : "";
    link("up.fct", climb + "../../media/user/up.fct");

    EXPECT_EQ(batchRecall(15), 0);

    EXPECT_STREQ(data.mathExprCh2, "ch1*5");
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(batchTargetOnBoard("../../user/logger/a.rec"), "/media/user/logger/a.rec");
    EXPECT_EQ(batchTargetOnBoard("../../../../../../../../a.rec"), "/a.rec");
    EXPECT_EQ(batchTargetOnBoard("/media/./user//logger/../a.rec"), "/media/user/a.rec");
}

// A target is read beneath the user's folder, the temporary one or the program's own (where it
// links setups of its own), never through a link on the way: one elsewhere on the board or
// through a link is a missing file, and the live setup stays. The viewer's bare names, read in
// the working folder the recall entered, follow no link either.
TEST_F(BatchRecallTest, TargetsAreReadBeneathTheirFolderAndThroughNoLink)
{
    makeDir("/media/user/setups");
    ::mkdir(hostPath("/etc").c_str(), 0777);
    const std::string bytes = fileBytes(sampleImage());
    for (const char* file : {"/media/user/setups/s.cfg", "/media/private/own.cfg", "/tmp/t.cfg", "/etc/e.cfg"})
        ASSERT_TRUE(writeBoardFile(file, bytes)) << file;
    ASSERT_EQ(symlink(hostPath("/media/user/setups/s.cfg").c_str(), hostPath("/media/user/setups/l.cfg").c_str()), 0);
    ASSERT_EQ(symlink("setups", hostPath("/media/user/via").c_str()), 0);
    const struct {
        const char* target;
        int result;
    } rows[] = {
        {"../../user/setups/s.cfg", 0},
        {"../own.cfg", 0},
        {"/tmp/t.cfg", 0},
        {"/etc/e.cfg", 18},
        {"../../user/via/s.cfg", 18},
        {"../../user/setups/l.cfg", 18},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        std::memcpy(&data, &init_par, sizeof data);
        link("x.cfg", row.target);
        EXPECT_EQ(batchRecall(15), row.result);
        EXPECT_EQ(data.timeBaseIndex, row.result == 0 ? 7 : init_par.timeBaseIndex);
        EXPECT_TRUE(entries().empty());
        inbox();
    }
    ASSERT_EQ(cwd(), hostPath("/media/user/setups"));
    TFileHeader header;
    EXPECT_EQ(ReadFileHeader("s.cfg", header), 0);
    EXPECT_EQ(ReadFileHeader("l.cfg", header), -1);
}

// A recording opened the way a user opens it: the file manager's link relative to the batch
// folder, or a board's absolute one. The viewer then opens the bare name in the working
// directory: it must be the recording itself, whose header carries its date.
TEST_F(BatchRecallTest, RecordingLinkedByTheFileManagerIsFoundByItsBareName)
{
    makeDir("/media/user/logger");
    constexpr int32_t kRecorded = 1700000000;
    const int fd = ::open(hostPath("/media/user/logger/run.rec").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(WriteFileHeader(fd, kFileTypeRecording, "", kRecorded), 0);
    ::close(fd);
    const time_t recorded = kRecorded;
    struct tm local{};
    localtime_r(&recorded, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d_%H-%M-%S", &local);
    for (const char* target : {"../../user/logger/run.rec", "/media/user/logger/run.rec"}) {
        ASSERT_EQ(chdir(hostPath("/media/user").c_str()), 0);
        std::memset(data.loggerFileName, 0, sizeof data.loggerFileName);
        link("run.rec", target);
        batchRecall(15);
        inbox();
        EXPECT_EQ(cwd(), hostPath("/media/user/logger")) << target;
        EXPECT_STREQ(data.loggerFileName, "run.rec") << target;
        TFileHeader header{};
        ASSERT_EQ(ReadFileHeader(data.loggerFileName, header), 0) << target;
        EXPECT_EQ(std::string(header.dateText, 19), date) << target;
        EXPECT_TRUE(entries().empty()) << target;
    }
}

TEST_F(BatchRecallTest, RecorderLinkNamesTheLoggerFileWithinItsField)
{
    const std::string base(60, 'r');
    makeDir("/media/user/recordings");
    link("run.REC", hostPath("/media/user/recordings") + "/" + base + ".rec");
    std::memset(data.loggerFileName, 'z', sizeof data.loggerFileName);

    // The recording itself is missing: the recall reports it and leaves the name.
    EXPECT_EQ(batchRecall(15), 17);

    EXPECT_EQ(std::string(data.loggerFileName), std::string(39, 'r'));
    EXPECT_EQ(inbox(), std::vector<std::string>{modeRequest(256)});
}

TEST_F(BatchRecallTest, OverlongLinkTargetIsCutAndTheLinkStillRemoved)
{
    makeDir("/media/user/traces");
    const std::string target = hostPath("/media/user/traces") + "/" + std::string(400, 't') + ".trc";
    link("long.trc", target);

    EXPECT_EQ(batchRecall(15), 17);

    // 299 characters of the target are read: its directory is entered, the name is cut.
    EXPECT_EQ(cwd(), hostPath("/media/user/traces"));
    EXPECT_EQ(std::string(data.loggerFileName), std::string(39, 't'));
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(inbox(), std::vector<std::string>{modeRequest(16)});
}

TEST_F(BatchRecallTest, EmptyOrMissingDirectoryChangesNothing)
{
    // Nor the working directory: relative names never land in the private batch folder.
    data.timeBaseIndex = 3;
    ASSERT_EQ(chdir(hostPath("/media/user").c_str()), 0);
    EXPECT_EQ(batchRecall(15), 0);
    EXPECT_EQ(cwd(), hostPath("/media/user"));

    ASSERT_EQ(chdir(root_.c_str()), 0);
    ASSERT_EQ(rmdir(batch_.c_str()), 0);
    EXPECT_EQ(batchRecall(15), 0);
    EXPECT_EQ(cwd(), root_);

    EXPECT_EQ(data.timeBaseIndex, 3);
    EXPECT_TRUE(inbox().empty());

    // Nor does the defaults marker alone move it.
    ASSERT_EQ(mkdir(batch_.c_str(), 0777), 0);
    ASSERT_TRUE(writeBoardFile((std::string(kBatchDir) + "/defaultSetup").c_str(), ""));
    batchRecall(15);
    EXPECT_EQ(cwd(), root_);
}

} // namespace
