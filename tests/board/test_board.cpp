#include "board/board.h"
#include "board/boarddir.h"
#include "board/deviceio.h"
#include "board/ports.h"
#include "board/settings.h"
#include "tests/support/hangbound.h"
#include "tests/support/simboardtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool exists(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

TEST(BoardPath, MapsAbsolutePathsOnceAndLeavesTheRestAlone)
{
    struct Case {
        const char* root;
        const char* path;
        const char* expected;
    } cases[] = {
        {"/r/sim", "/var/tmp/auto_off", "/r/sim/var/tmp/auto_off"},
        {"/r/sim", "/r/sim/var/tmp/auto_off", "/r/sim/var/tmp/auto_off"},  // already mapped
        {"/r/sim", "/r/sim", "/r/sim"},
        {"/r/sim", "/r/simulated/x", "/r/sim/r/simulated/x"},  // a sibling is not under the root
        {"/r/sim", "relative/file", "relative/file"},
        {"/r/sim", "", ""},
        {"", "/var/tmp/auto_off", "/var/tmp/auto_off"},  // board build: identity
        {"", "relative", "relative"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mapBoardPath(c.root, c.path), c.expected) << c.root << " " << c.path;
    EXPECT_EQ(mapBoardPath("/r/sim", nullptr), "");

    struct Back {
        const char* root;
        const char* host;
        const char* expected;
    } backs[] = {
        {"/r/sim", "/r/sim/media/user/a.trc", "/media/user/a.trc"},
        {"/r/sim", "/r/sim", "/"},
        {"/r/sim", "/r/simulated/a", "/r/simulated/a"},
        {"/r/sim", "/elsewhere", "/elsewhere"},
        {"", "/media/user/a.trc", "/media/user/a.trc"},
    };
    for (const Back& b : backs)
        EXPECT_EQ(unmapBoardPath(b.root, b.host), b.expected) << b.root << " " << b.host;
}

class BoardRoot : public SimBoardTest {};

TEST_F(BoardRoot, SeedingCreatesTheTreeOnceAndRunsRegisteredSteps)
{
    // The fixture seeded a root already; start again on an empty one.
    std::string fresh = root_ + "/fresh";
    ASSERT_TRUE(setBoardRoot(fresh));
    int runs = 0;
    registerBoardSeedStep("test-step", [&runs] {
        ++runs;
        writeBoardFile("/sim/scenario-test", "x");
    });
    // The step counts in this test's frame: no later seeding may run it.
    struct Forget {
        ~Forget() { forgetBoardSeedStep("test-step"); }
    } forget;
    EXPECT_TRUE(seedBoardRoot());
    EXPECT_EQ(runs, 1);
    for (const char* p : {"/media/private", "/media/user", "/var/tmp", "/tmp", "/etc/network", "/opt", "/sim",
                          "/etc/network/interfaces", "/var/tmp/offpipe", "/sim/scenario-test",
                          "/sys/devices/soc0/soc.1/2100000.aips-bus/2184000.usb/ci_hdrc.0/gadget/lun0/file",
                          "/sys/devices/soc0/soc.1/2100000.aips-bus/2184000.usb/ci_hdrc.0/gadget/lun0/ro"})
        EXPECT_TRUE(exists(fresh + p)) << p;
    EXPECT_FALSE(exists(fresh + "/media/private/config.ini"));
    EXPECT_NE(readHostFile(fresh + "/etc/network/interfaces").find("iface eth0 inet dhcp"), std::string::npos);

    ASSERT_EQ(::unlink((fresh + "/var/tmp/offpipe").c_str()), 0);
    EXPECT_FALSE(seedBoardRoot());
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(exists(fresh + "/var/tmp/offpipe"));
}

// The board player makes the battery daemon's off pipe before the program's first start seeds the
// root: the seeding leaves the FIFO as it is, and does not wait for the daemon to read it.
TEST_F(BoardRoot, SeedingLeavesTheOffPipeOfTheDaemon)
{
    const std::string fresh = root_ + "/fresh";
    ASSERT_TRUE(setBoardRoot(fresh));
    const std::string pipe = fresh + "/var/tmp/offpipe";
    ASSERT_EQ(::mkdir((fresh + "/var").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((fresh + "/var/tmp").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::future<bool> seeded = std::async(std::launch::async, seedBoardRoot);
    const bool seededAlone = seeded.wait_for(kHangBound) == std::future_status::ready;
    if (!seededAlone) {
        // A reader lets a seeding that waits on the pipe go on.
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        seeded.wait();
        ::close(reader);
    }
    EXPECT_TRUE(seededAlone) << "the seeding waited for a reader of the off pipe";
    EXPECT_TRUE(seeded.get());
    struct stat st;
    ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(BoardRoot, PathsResolveUnderTheRoot)
{
    EXPECT_EQ(boardPath("/var/tmp/auto_off"), root_ + "/var/tmp/auto_off");
    EXPECT_EQ(boardPath(boardPath("/var/tmp/auto_off")), root_ + "/var/tmp/auto_off");
    EXPECT_EQ(boardPathFromHost(root_ + "/media/user/x.cfg"), "/media/user/x.cfg");
}

// The confinement check for files, folders and paths not made yet: what exists of the path,
// links resolved, must be the folder or lie under it. Writes and folder changes also refuse a
// link on the way that leads nowhere: where it leads is decided only when something is made.
TEST_F(BoardRoot, ConfinedPathsStayInsideTheirFolder)
{
    ASSERT_EQ(::mkdir(hostPath("/media/user/sub").c_str(), 0777), 0);
    ASSERT_EQ(::symlink(hostPath("/media/private").c_str(), hostPath("/media/user/out").c_str()), 0);
    ASSERT_EQ(::symlink(hostPath("/media/user/sub").c_str(), hostPath("/media/user/in").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + ".gone").c_str(), hostPath("/media/user/nowhere").c_str()), 0);
    ASSERT_EQ(::symlink(hostPath("/media/user/sub/none").c_str(), hostPath("/media/user/sub/dangling").c_str()), 0);
    const std::string user = hostPath("/media/user");
    const struct {
        const char* path;
        bool inside;
        bool writable;
        std::string resolved;
    } rows[] = {
        {"/media/user", true, true, user},
        {"/media/user/", true, true, user},
        {"/media/user/sub", true, true, user + "/sub"},
        {"/media/user/new/deeper", true, true, user + "/new/deeper"},  // nothing of it exists yet
        {"/media/user/in/x", true, true, user + "/sub/x"},
        {"/media/user/out", false, false, ""},
        {"/media/user/out/none", false, false, ""},
        {"/media/user/nowhere", true, false, user + "/nowhere"},
        {"/media/user/nowhere/x.cfg", true, false, user + "/nowhere/x.cfg"},
        {"/media/user/sub/dangling", true, false, user + "/sub/dangling"},
        {"/media/user/../private", false, false, ""},
        {"/media/user/sub/..", false, false, ""},
        {"/media/user/..x", true, true, user + "/..x"},
        {"/media/userx", false, false, ""},
        {"/media", false, false, ""},
        {"media/user", false, false, ""},
    };
    for (const auto& row : rows) {
        std::string resolved;
        EXPECT_EQ(confineBoardPath("/media/user", row.path, &resolved), row.inside) << row.path;
        if (row.inside) {
            EXPECT_EQ(resolved, row.resolved) << row.path;
        }
        resolved.clear();
        EXPECT_EQ(confineBoardWrite("/media/user", row.path, &resolved), row.writable) << row.path;
        if (row.writable) {
            EXPECT_EQ(resolved, row.resolved) << row.path;
        }
    }
    EXPECT_FALSE(::access((root_ + ".gone").c_str(), F_OK) == 0);
}

// The use of a path: walked beneath its folder with no link followed at any component (a link
// that stays inside too), by openat2 and by the walk that stands in for it alike; a folder held
// before it is swapped for a link keeps its files where they were.
TEST_F(BoardRoot, HeldFoldersFollowNoLink)
{
    ASSERT_EQ(::mkdir(hostPath("/media/user/sub").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((root_ + "/outside").c_str(), 0777), 0);
    ASSERT_TRUE(writeBoardFile("/media/user/sub/x", "inside"));
    ASSERT_TRUE(writeBoardFile("/outside/x", "outside"));
    ASSERT_EQ(::symlink((root_ + "/outside").c_str(), hostPath("/media/user/out").c_str()), 0);
    ASSERT_EQ(::symlink(hostPath("/media/user/sub").c_str(), hostPath("/media/user/in").c_str()), 0);
    ASSERT_EQ(::symlink(hostPath("/media/user/sub/x").c_str(), hostPath("/media/user/sub/lx").c_str()), 0);
    const struct {
        const char* path;
        bool opens;
    } rows[] = {
        {"/media/user/sub/x", true}, {"/media/user//sub/x", true}, {"/media/user/out/x", false},
        {"/media/user/in/x", false}, {"/media/user/sub/lx", false}, {"/media/user/sub/../sub/x", false},
        {"/media/user/sub/none", false}, {"/media/private/x", false},
    };
    for (const bool openat2 : {true, false}) {
        useBoardOpenat2(openat2);
        for (const auto& row : rows) {
            const int fd = openBoardBeneath("/media/user", row.path, O_RDONLY);
            EXPECT_EQ(fd >= 0, row.opens) << row.path << (openat2 ? " openat2" : " walk");
            if (fd >= 0)
                ::close(fd);
        }
        EXPECT_FALSE(holdBoardFolder("/media/user", "/media/user/out").valid());
        EXPECT_FALSE(holdBoardFolder("/media/user", "/media/user/in").valid());
        // Made through the held parent, one level; not through a link.
        EXPECT_TRUE(holdBoardFolder("/media/user", "/media/user/made", true).valid());
        EXPECT_FALSE(holdBoardFolder("/media/user", "/media/user/out/made", true).valid());
        ASSERT_EQ(::rmdir(hostPath("/media/user/made").c_str()), 0);
    }
    useBoardOpenat2(true);
    EXPECT_FALSE(exists(root_ + "/outside/made"));

    // Held, then swapped for the link: the new file and the removal stay in the folder held.
    std::string name;
    const TBoardDir folder = holdBoardFolderOf("/media/user", "/media/user/sub/y", &name);
    ASSERT_TRUE(folder.valid());
    EXPECT_EQ(name, "y");
    ASSERT_EQ(::rename(hostPath("/media/user/sub").c_str(), hostPath("/media/user/moved").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "/outside").c_str(), hostPath("/media/user/sub").c_str()), 0);
    const int fd = folder.openFile("y", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(folder.remove("x"));
    EXPECT_TRUE(exists(hostPath("/media/user/moved/y")));
    EXPECT_FALSE(exists(root_ + "/outside/y"));
    EXPECT_TRUE(exists(root_ + "/outside/x"));
}

TEST(BoardRootDefault, UnsetVariableGivesSimrootBesideTheExecutable)
{
    unsetenv("BENCHVIEW_SIMROOT");
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    bool existed = exists(dir + "/simroot");
    ASSERT_TRUE(resolveBoardRoot());
    char real[PATH_MAX];
    ASSERT_NE(realpath((dir + "/simroot").c_str(), real), nullptr);
    EXPECT_EQ(boardRoot(), real);
    if (!existed)
        ::rmdir(real);
}

TEST(BoardRootDefault, VariableNamesTheRoot)
{
    char templ[] = "/tmp/benchview-env-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string dir = std::string(templ) + "/nested/root";
    setenv("BENCHVIEW_SIMROOT", dir.c_str(), 1);
    ASSERT_TRUE(resolveBoardRoot());
    EXPECT_EQ(boardRoot(), dir);
    EXPECT_TRUE(exists(dir));
    removeTree(templ);
}

TEST(BoardPort, OffsetShiftsTheServedPort)
{
    setBoardPortOffset(1000);
    EXPECT_EQ(boardPort(23), 1023);
    setBoardPortOffset(0);
    EXPECT_EQ(boardPort(50010), 50010);
}

// Every served port shifted by the offset stays a port (1..65535), or the program is told which
// one would leave the range and what the offsets may be.
TEST(BoardPort, OffsetsThatPushAServedPortOutOfRangeAreRefused)
{
    const int saved = boardPort(0);
    const char* variable = "BENCHVIEW_PORT_OFFSET";
    const char* inherited = std::getenv(variable);
    const std::string kept = inherited ? inherited : "";
    unsetenv(variable);
    const std::vector<int> served = {23, 80, 50000, 50010};
    const struct {
        int offset;
        bool served;
        const char* named;  // in the message
    } cases[] = {
        {0, true, ""},
        {15525, true, ""},
        {-22, true, ""},
        {15526, false, "port 50010 to 65536"},
        {38828, false, "port 50010 to 88838"},  // would wrap to 23302
        {-23, false, "port 23 to 0"},
        {-70000, false, "port 23 to -69977"},
    };
    for (const auto& c : cases) {
        setBoardPortOffset(c.offset);
        std::string why;
        EXPECT_EQ(servedPortsInRange(served, &why), c.served) << c.offset;
        if (!c.served) {
            EXPECT_NE(why.find(c.named), std::string::npos) << why;
            EXPECT_NE(why.find("-22..15525"), std::string::npos) << why;
        }
    }
    setBoardPortOffset(0);
    setenv(variable, "12x", 1);
    std::string why;
    EXPECT_FALSE(servedPortsInRange(served, &why));
    EXPECT_NE(why.find("12x is not a whole number"), std::string::npos) << why;
    // From the environment as the program reads it: a whole number outside the range is refused
    // as such, naming the port, not read as the default.
    const struct {
        const char* text;
        bool served;
        const char* named;
    } given[] = {{"15525", true, ""}, {"-22", true, ""}, {"15526", false, "port 50010 to 65536"},
                 {"20000", false, "port 50010 to 70010"}, {"-23", false, "port 23 to 0"}};
    for (const auto& g : given) {
        setenv(variable, g.text, 1);
        why.clear();
        EXPECT_EQ(servedPortsInRange(served, &why), g.served) << g.text;
        EXPECT_NE(why.find(g.named), std::string::npos) << why;
    }
    // The declared range (what `simboard settings` lists) is the one that keeps the ports served.
    EXPECT_NE(setting::portOffset.line().find("(default 0, -22..15525)"), std::string::npos)
        << setting::portOffset.line();
    int parsed = 0;
    EXPECT_TRUE(setting::portOffset.parse("-22", &parsed) && setting::portOffset.parse("15525", &parsed));
    EXPECT_FALSE(setting::portOffset.parse("-23", &parsed) || setting::portOffset.parse("15526", &parsed));
    if (inherited)
        setenv(variable, kept.c_str(), 1);
    else
        unsetenv(variable);
    setBoardPortOffset(saved);
}

// A client socket the kernel gives a served port by chance would stand in for the service and
// hear its own requests: the claimed offset keeps every served port out of the client range.
TEST(PortOffset, TheClaimedOffsetKeepsServedPortsClearOfClientPorts)
{
    const std::vector<int> served = {23, 80, 50000, 50010};
    const int offset = claimPortOffset(served);
    EXPECT_EQ(claimPortOffset(served), offset);  // held for the process
    long low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        EXPECT_EQ(std::fscanf(f, "%ld %ld", &low, &high), 2);
        std::fclose(f);
    }
    for (int port : served) {
        const long shifted = static_cast<long>(port) + offset;
        EXPECT_TRUE(shifted >= 1 && shifted <= 65535) << port;
        EXPECT_TRUE(shifted < low || shifted > high) << port << " at " << shifted;
    }
}

TEST(BoardSetting, WholeNumbersInRangeElseTheFallback)
{
    const char* name = "BENCHVIEW_TEST_SETTING";
    unsetenv(name);
    EXPECT_EQ(boardSetting(name, 42, 1, 100), 42);
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"1", 1}, {"100", 100}, {"0", 42}, {"101", 42}, {"-5", 42}, {"", 42}, {"12x", 42},
        {"7 ", 42}, {"99999999999999999999", 42},
    };
    for (const auto& c : cases) {
        setenv(name, c.text, 1);
        EXPECT_EQ(boardSetting(name, 42, 1, 100), c.expected) << '"' << c.text << '"';
    }
    unsetenv(name);
}

TEST(BoardSetting, IsReadAtFirstUseAndThenKeepsItsValueOrWhatATestSets)
{
    const char* name = "BENCHVIEW_TEST_SETTING";
    const BoardSetting number{name, 42, 1, 100, "a test's setting"};
    setenv(name, "7", 1);
    EXPECT_EQ(number.value(), 7);
    setenv(name, "8", 1);
    EXPECT_EQ(number.value(), 7);  // read once: a thread never sees it change under it
    EXPECT_EQ(number.read(), 8);
    number.set(3);
    EXPECT_EQ(number.value(), 3);
    EXPECT_EQ(number.line(), std::string(name) + "  a test's setting (default 42, 1..100)");

    const BoardSetting text{name, "a test's switch"};
    EXPECT_STREQ(text.text(), "8");
    setenv(name, "", 1);
    EXPECT_EQ(text.text(), nullptr);
    unsetenv(name);
    EXPECT_EQ(text.text(), nullptr);
    EXPECT_EQ(text.line(), std::string(name) + "  a test's switch");
}

// What `simboard settings` lists is what the programs read: a default the range would refuse
// cannot be given back by setting it, and a switch is off or on, not a duration.
TEST(BoardSetting, EachListedDefaultLiesInItsRangeAndTheSwitchesAreZeroOrOne)
{
    for (const BoardSetting* s : boardSettings()) {
        int parsed = 0;
        EXPECT_TRUE(!s->isNumber() || s->parse(std::to_string(s->fallback()).c_str(), &parsed)) << s->line();
    }
    const BoardSetting* const switches[] = {&setting::httpLoopbackOnly, &setting::scpiLoopbackOnly,
                                            &setting::wsLoopbackOnly, &setting::adminLoopbackOnly};
    for (const BoardSetting* s : switches) {
        const std::string line = s->line();
        EXPECT_EQ(line.substr(line.rfind('(')), "(default 0, 0..1)") << line;
    }
}

// The README's "Simulated board" section names every declared setting and no other, so that
// a setting added, renamed or dropped in the code cannot leave the list behind.
TEST(BoardSetting, TheReadmeListsEveryDeclaredSettingAndNoOther)
{
    const std::string readme = readWholeFile(besideProgram(BENCHVIEW_SOURCE_DIR) + "/README.md");
    const size_t begin = readme.find("\n## Simulated board\n");
    ASSERT_NE(begin, std::string::npos) << "README.md has no section \"Simulated board\"";
    const size_t end = readme.find("\n## ", begin + 1);
    const std::string section = readme.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::set<std::string> listed;
    const std::regex variable("BENCHVIEW_[A-Z0-9_]+");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), variable); it != std::sregex_iterator(); ++it)
        listed.insert(it->str());
    std::set<std::string> declared;
    for (const BoardSetting* s : boardSettings())
        EXPECT_TRUE(declared.insert(s->name()).second) << s->name() << " is declared twice";
    for (const std::string& n : declared)
        EXPECT_EQ(listed.count(n), 1u) << n << " is declared (board/settings.cpp) but README.md does not list it";
    for (const std::string& n : listed)
        EXPECT_EQ(declared.count(n), 1u) << "README.md lists " << n << ", which board/settings.cpp does not declare";
}

TEST_F(BoardRoot, PassThroughDeviceIoUsesFilesUnderTheRoot)
{
    TDeviceIO& io = deviceIO();
    int fd = io.open("/var/tmp/devtest", O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(io.write(fd, "abc", 3), 3);
    ASSERT_EQ(io.lseek(fd, 0, SEEK_SET), 0);
    char buf[4] = {};
    ASSERT_EQ(io.read(fd, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(io.close(fd), 0);
    io.syncAll();
    EXPECT_EQ(readHostFile(root_ + "/var/tmp/devtest"), "abc");

    errno = 0;
    EXPECT_EQ(io.open("/dev/spidev1.0", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(BoardRoot, InstalledDeviceIoReplacesTheDefault)
{
    struct TFail : TDeviceIO {
        int open(const char*, int, mode_t) override { errno = EACCES; return -1; }
        int close(int) override { return 0; }
        ssize_t read(int, void*, size_t) override { return -1; }
        ssize_t write(int, const void*, size_t) override { return -1; }
        off_t lseek(int, off_t, int) override { return -1; }
        int ioctl(int, unsigned long, void*) override { return -1; }
        int poll(struct pollfd*, nfds_t, int) override { return -1; }
        TRegisterWindow* mapRegisterWindow(int, size_t, off_t) override { return nullptr; }
        int unmapRegisterWindow(TRegisterWindow*) override { return -1; }
        void syncAll() override {}
    } fail;
    setDeviceIO(&fail);
    EXPECT_EQ(deviceIO().open("/var/tmp/x", O_RDONLY), -1);
    setDeviceIO(nullptr);
    EXPECT_EQ(&deviceIO(), &passThroughDeviceIO());
}

// Two tests writing the same board path: each sees only its own file.
class HarnessIsolation : public SimBoardTest {
protected:
    void writeAndCheck(const char* content)
    {
        EXPECT_FALSE(exists(hostPath("/media/user/shared.txt")));
        ASSERT_TRUE(writeBoardFile("/media/user/shared.txt", content));
        EXPECT_EQ(readHostFile(hostPath("/media/user/shared.txt")), content);
    }
};
TEST_F(HarnessIsolation, First) { writeAndCheck("first"); }
TEST_F(HarnessIsolation, Second) { writeAndCheck("second"); }

} // namespace
