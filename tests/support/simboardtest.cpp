/*
 * Sets up and tears down each simulated-board test. SetUp makes a fresh temporary folder under
 * TMPDIR, or /tmp, and makes it the board root, then seeds it and claims a port offset for four
 * service ports. TearDown runs the power-off undos, drops the pause hook and returns to the saved
 * working directory. It then removes the root unless keepSimRoot is set. hostPath and readHostFile
 * map board paths onto that root and read whole files, and useCanBusSignals turns inputs 0 and 3
 * into attenuated bus signals.
 */
#include "tests/support/simboardtest.h"

#include "board/board.h"
#include "board/ports.h"
#include "board/settings.h"
#include "board/process.h"
#include "board/sim/simboard.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <unistd.h>

namespace {
// nftw stops its walk as soon as this returns nonzero, so the first entry that cannot be removed
// ends the removal.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}
} // namespace

void removeTree(const std::string& path)
{
    // FTW_DEPTH visits a folder's entries before the folder, so each folder is empty when removed.
    // FTW_PHYS removes a link itself instead of walking where it leads. Failures are ignored.
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void SimBoardTest::SetUp()
{
    char cwd[4096];
    // savedCwd_ stays empty when getcwd fails, and TearDown then skips the chdir.
    savedCwd_ = getcwd(cwd, sizeof cwd) ? cwd : "";

    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable buffer. An
    // empty TMPDIR counts as unset.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/benchview-test-XXXXXX";
    char* made = mkdtemp(&templ[0]);
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(setBoardRoot(made));
    root_ = boardRoot();
    seedBoardRoot();
    portOffset_ = claimPortOffset({23, 80, 50000, 50010});  // SCPI, HTTP, discovery, web service
    setBoardPortOffset(portOffset_);
}

void SimBoardTest::TearDown()
{
    std::string stuck;
    // A false result names in stuck what did not end, and that name is reported as a failure
    // instead of aborting teardown.
    if (!runPowerOffUndos(&stuck))
        ADD_FAILURE() << "did not end: " << stuck;
    setPauseHook(nullptr);  // a test's hook captures what ends with it
    if (!savedCwd_.empty() && chdir(savedCwd_.c_str()) != 0)
        ADD_FAILURE() << "cannot restore the working directory";
    // root_ is still empty when SetUp stopped before setting it, so nothing is removed then.
    if (!setting::keepSimRoot.text() && !root_.empty())
        removeTree(root_);
}

std::string SimBoardTest::hostPath(const char* boardAbsolutePath) const
{
    return boardPath(boardAbsolutePath);
}

std::string SimBoardTest::readHostFile(const std::string& path) const
{
    return readWholeFile(path);
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void useCanBusSignals()
{
    simboard::updateScenario([](simboard::TScenario& s) {
        s.bus = simboard::TBusConfig{};
        s.inputs[0].shape = "bus";
        s.inputs[0].wire = simboard::kBusDiff;
        s.inputs[0].attenuation = 10;
        s.inputs[3].shape = "bus";
        s.inputs[3].wire = simboard::kBusHigh;
        s.inputs[3].attenuation = 10;
    });
}
