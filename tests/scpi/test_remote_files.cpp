// A remote user's view of the scope settings, the measurement queries and the mass-memory
// commands: a running benchview on a simulated board of the test's own, over loopback TCP.
#include "board/board.h"
#include "board/sim/simboard.h"
#include "core/gest_db.h"
#include "core/setup.h"
#include "hardware/calibration.h"
#include "network/pelanodeInterface.h"
#include "scpi/Arbre.h"
#include "tests/network/ws_test_client.h"
#include "tests/scpi/benchview_fixture.h"
#include "tests/scpi/trace_text.h"
#include "tests/support/notafile.h"
#include "tests/support/poweronsetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <set>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {


class RemoteScope : public BenchviewScpiTest {
protected:
    // The 1 kHz square of 2 Vpp on channel 1 and a 2 kHz square on channel 2.
    void writeSignals()
    {
        simboard::TScenario s = simboard::defaultScenario();
        s.inputs[0].shape = "square";
        s.inputs[0].vpp = 2.0;
        s.inputs[0].frequency = 1000.0;
        s.inputs[1].shape = "square";
        s.inputs[1].vpp = 2.0;
        s.inputs[1].frequency = 2000.0;
        ASSERT_TRUE(writeBoardFile(simboard::kScenarioPath, simboard::scenarioToJson(s)));
    }

    // Starts on the prepared power-on setup (scope mode unless the edit says otherwise), or on the
    // home screen without one.
    void startWith(const std::function<void(database&)>& edit, const std::vector<std::string>& env = {})
    {
        writeSignals();
        if (edit) {
            ASSERT_EQ(writePowerOnSetup(edit), 0);
        }
        start(env);
        ASSERT_TRUE(process_.waitForThread("scpiMgrTcp", kStartTimeout)) << process_.log();
        fd_ = connectClient();
        ASSERT_GE(fd_, 0) << process_.log();
        if (edit)
            waitForScope();
    }

    // A few records are acquired once the scope's mode is applied.
    void waitForScope()
    {
        ASSERT_NO_FATAL_FAILURE(waitForScopeMode(fd_));
        if (!HasFatalFailure())
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    // Writes the lines and reads until `replies` terminators arrived.
    std::string ask(const std::string& lines, size_t replies = 1)
    {
        return askScpi(fd_, lines, replies, kReplyTimeoutMs);
    }

    std::string error() { return ask("SYST:ERR?\n"); }

    // Exactly n bytes of the stream, or what came before the time-out.
    std::string readExactly(size_t n, int timeoutMs = kReplyTimeoutMs)
    {
        return ::readExactly(fd_, n, timeoutMs);
    }

    std::string userFile(const std::string& name) { return root_ + "/media/user/" + name; }

    static void writeHostFile(const std::string& path, const std::string& content)
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }

    static bool exists(const std::string& path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }

    int fd_ = -1;
};

double number(const std::string& reply)
{
    char* end = nullptr;
    const double v = std::strtod(reply.c_str(), &end);
    return end && std::string(end) == "\n\r" ? v : NAN;
}

TEST_F(RemoteScope, SettingsAreTakenAndReadBack)
{
    startWith(scopeOnChannel1);
    struct Case {
        const char* set;
        const char* query;
        const char* reply;
    } cases[] = {
        {"INP1:COUP AC", "INP1:COUP?", "AC"},
        {"INP2:COUP GRO", "INP2:COUP?", "GRO"},
        {"CALC:MATH3 (ch1-ch2)", "CALC:MATH3?", "(ch1-ch2)"},
        {"CALC:TRAN:FREQ:WIND HAMM", "CALC:TRAN:FREQ:WIND?", "HAMM"},
        {"AVER:COUN 10", "AVER:COUN?", "4"},
        {"AVER:TYPE ENV", "AVER:TYPE?", "ENV"},
        {"AVER ON", "AVER?", "1"},
        {"BAND2 1e6", "BAND2?", "1.5e6"},
        {"VOLT2:RANG:OFFS 1", "VOLT2:RANG:OFFS?", "1.00e+00"},
        {"VOLT1:RANG:PTP?", "VOLT1:RANG:PTP?", "8.00e+00"},
        {"VOLT1:RANG:PTP MAX", "VOLT1:RANG:PTP?", "1.60e+03"},
        {"VOLT2:RANG:PTP 4", "VOLT2:RANG:PTP?", "4.00e+00"},
        {"SWE:OFFS:TIME -2e-3", "SWE:OFFS:TIME?", "-2.00e-03"},
        {"CALC:TRAN:FREQ ON", "CALC:TRAN:FREQ?", "1"},
        {"CALC:TRAN:FREQ OFF", "CALC:TRAN:FREQ?", "0"},
    };
    for (const Case& c : cases) {
        const std::string set = std::string(c.set) + "\n";
        if (std::string(c.set) != c.query) {
            EXPECT_EQ(ask(set + "*OPC?\n"), "1\n\r") << c.set;
        }
        EXPECT_EQ(ask(std::string(c.query) + "\n"), std::string(c.reply) + "\n\r") << c.set;
    }
    EXPECT_EQ(error(), kNoError);
}

// The measurement box is never shown: each query measures its own channel from the first one on.
TEST_F(RemoteScope, EachChannelReportsItsOwnFrequencyFromTheFirstQuery)
{
    startWith([](database& d) {
        scopeOnChannel1(d);
        d.traceOnCh2 = 1;
        d.bwLimitCh2 = 0;  // no 5 kHz filter on the faster square
        d.cursorState = 0;
    });
    // A query measures the record held when it comes, and on a loaded host the start's wait may
    // end before the first record is whole: an empty record has no frequency. The display points
    // show the first whole record.
    ASSERT_TRUE(writeAll(fd_, "FORM INT\n"));
    const THangDeadline wholeBy;
    for (;;) {
        ASSERT_TRUE(writeAll(fd_, "TRAC? IMG1\n"));
        const std::string image = readExactly(10009);
        ASSERT_EQ(image.size(), 10009u);
        const int shown = shownDisplayPoints(image);
        if (shown == 2500)
            break;
        ASSERT_TRUE(wholeBy.ahead()) << shown << " points shown";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(ask("MEAS:FREQ? INT1\n"), "1.000e+03\n\r");
    const double f2 = number(ask("MEAS:FREQ? INT2\n"));
    EXPECT_NEAR(f2, 2000.0, 2000.0 * 0.005);
    EXPECT_EQ(ask("MEAS:FREQ? INT1\n"), "1.000e+03\n\r");
    EXPECT_NEAR(number(ask("MEAS:PER? INT2\n")), 5e-4, 5e-4 * 0.005);
    EXPECT_EQ(ask("MEAS:FREQ? INT5\n"), "-----\n\r");
    EXPECT_EQ(ask("MEAS:FREQ? INT3\nSYST:ERR?\n"), "-221,Settings conflict\n\r");
    EXPECT_EQ(error(), kNoError);
}

} // namespace

namespace {

std::string repeat(char c, size_t n)
{
    return std::string(n, c);
}

// The entries of a catalogue reply after "<count>,0", as "name,TYPE,size" texts, sorted.
std::vector<std::string> catalogue(const std::string& reply, std::string* head)
{
    std::vector<std::string> fields;
    std::string body = reply.substr(0, reply.size() - 2);
    size_t start = 0;
    for (;;) {
        const size_t comma = body.find(',', start);
        fields.push_back(body.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    *head = fields.size() >= 2 ? fields[0] + "," + fields[1] : reply;
    std::vector<std::string> entries;
    for (size_t i = 2; i + 2 < fields.size(); i += 3)
        entries.push_back(fields[i] + "," + fields[i + 1] + "," + fields[i + 2]);
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST_F(RemoteScope, FilesMoveAsBlocksAndNamesStayInsideTheMedia)
{
    startWith(scopeOnChannel1);
    // Exact examples: an empty medium, a block both ways, the current directory.
    EXPECT_EQ(ask("MMEM:CAT?\n"), "0,0\n\r");
    EXPECT_EQ(ask("MMEM:DATA \"a.txt\",#15hello\nMMEM:DATA? \"a.txt\"\n"), "#15hello\n\r");
    EXPECT_EQ(ask("MMEM:CAT?\n"), "1,0,a.txt,ASC,5\n\r");
    EXPECT_EQ(ask("MMEM:CDIR \"/traces\"\nMMEM:CDIR?\n"), "/traces/\n\r");
    EXPECT_EQ(ask("MMEM:CDIR \"\"\nMMEM:CDIR?\n"), "/\n\r");
    EXPECT_EQ(ask("MMEM:CDIR \"traces\"\nMMEM:CDIR?\n"), "traces/\n\r");
    EXPECT_EQ(ask("MMEM:CDIR \"/\"\nMMEM:CDIR?\n"), "/\n\r");
    EXPECT_EQ(error(), kNoError);

    // Outside the medium: a link to the private folder, and a link to a file there; a command
    // through either is refused as a write through it is.
    const std::string secret = root_ + "/media/private/setup.cfg";
    const std::string secretContent = readWholeFile(secret);
    ASSERT_EQ(::symlink((root_ + "/media/private").c_str(), userFile("out").c_str()), 0);
    ASSERT_EQ(::symlink(secret.c_str(), userFile("evil.cfg").c_str()), 0);
    const std::string dir60 = "/" + repeat('c', 60);
    const std::string deep127 = repeat('b', 21) + "/" + repeat('a', 28) + ".txt";
    const std::string deep128 = repeat('b', 22) + "/" + repeat('a', 28) + ".txt";
    struct Case {
        std::string lines;
        std::string error;  // the first SYST:ERR? reply afterwards
    } cases[] = {
        {"MMEM:DEL \"" + repeat('n', 29) + ".txt\"", "-257,File name error"},
        {"MMEM:DEL \"" + repeat('n', 28) + ".txt\"", "-256,File name not found"},
        {"MMEM:DEL \"a.b.txt\"", "-257,File name error"},
        {"MMEM:DEL \"a:b.txt\"", "-257,File name error"},
        {"MMEM:DEL \"../private/setup.cfg\"", "-257,File name error"},
        {"MMEM:DEL \"out/setup.cfg\"", "-257,File name error"},
        {"MMEM:DEL \"evil.cfg\"", "-257,File name error"},
        {"MMEM:DEL \"/media/user/a.txt\"", "-200,Execution error"},
        {"MMEM:DEL \"/tmpx/a.txt\"", "-200,Execution error"},
        {"MMEM:DEL \"/tmp/../media/private/setup.cfg\"", "-257,File name error"},
        {"MMEM:DEL \"/tmp/nothing.txt\"", "-256,File name not found"},
        {"MMEM:DATA? \"out/setup.cfg\"", "-257,File name error"},
        {"MMEM:DATA? \"evil.cfg\"", "-257,File name error"},
        {"MMEM:DATA? \"missing.txt\"", "-256,File name not found"},
        {"MMEM:DATA \"out/x.cfg\",#13abc", "-257,File name error"},
        {"MMEM:DATA \"../x.cfg\",#13abc", "-257,File name error"},
        {"MMEM:LOAD:STAT \"out/setup.cfg\"", "-257,File name error"},
        {"MMEM:LOAD:STAT \"evil.cfg\"", "-257,File name error"},
        {"MMEM:STOR:STAT \"out/x\"", "-257,File name error"},
        {"MMEM:STOR:TRAC \"out/x.trc\"", "-257,File name error"},
        {"MMEM:CDIR \"/../../etc\"", "-257,File name error"},
        {"MMEM:CDIR \"a/../b\"", "-257,File name error"},
        {"MMEM:CDIR \"" + dir60 + "\";:MMEM:DEL \"" + deep127 + "\"", "-256,File name not found"},
        {"MMEM:CDIR \"" + dir60 + "\";:MMEM:DEL \"" + deep128 + "\"", "-257,File name error"},
        {"MMEM:CDIR \"/nothere\";:MMEM:CAT?", "-200,Execution error"},
        // An absolute folder is the medium's own folder of that name, never the board's: the
        // private setup is not found there, nor the temporary folder's files.
        {"MMEM:CDIR \"/media/private\";:MMEM:DATA? \"setup.cfg\"", "-256,File name not found"},
        {"MMEM:CDIR \"/tmp\";:MMEM:DEL \"nothing.txt\"", "-256,File name not found"},
        {"MMEM:CDIR \"/media/private\"", "0,No error "},
        {"MMEM:CDIR \"/tmp/sub\"", "0,No error "},
        // A folder reached through a link out of the medium is refused where it is used.
        {"MMEM:CDIR \"out\";:MMEM:DATA \"x.cfg\",#13abc", "-257,File name error"},
        {"MMEM:CDIR \"/out/sub\";:MMEM:DEL \"setup.cfg\"", "-257,File name error"},
        {"MMEM:CDIR \"out\";:MMEM:DATA? \"setup.cfg\"", "-257,File name error"},
        {"MMEM:MSIS SDCARD", "-253,Corrupt media"},
    };
    for (const Case& c : cases) {
        std::string out = ask(c.lines + "\nSYST:ERR?\n");
        // Only the catalogue of a missing directory answers before its error.
        if (out.compare(0, 5, "0,0\n\r") == 0)
            out = out.substr(5).empty() ? ask("") : out.substr(5);
        EXPECT_EQ(out, c.error + "\n\r") << c.lines;
        EXPECT_EQ(error(), kNoError) << c.lines;
        ask("MMEM:CDIR \"/\"\n*OPC?\n");
    }
    EXPECT_EQ(ask("MMEM:CDIR?\n"), "/\n\r");
    // Nothing outside was written, removed or linked.
    EXPECT_EQ(readWholeFile(secret), secretContent);
    EXPECT_FALSE(exists(root_ + "/media/private/x.cfg"));
    EXPECT_FALSE(exists(root_ + "/media/x.cfg"));
    EXPECT_TRUE(exists(userFile("evil.cfg")));

    // The second medium once it is there.
    EXPECT_EQ(ask("MMEM:MSIS?\n"), "LOCAL\n\r");
    ASSERT_EQ(::mkdir(userFile("sdcard_p1").c_str(), 0777), 0);
    EXPECT_EQ(ask("MMEM:MSIS SDCARD\nMMEM:MSIS?\n"), "SDCARD\n\r");
    EXPECT_EQ(ask("MMEM:CAT?\n"), "0,0\n\r");
    EXPECT_EQ(ask("MMEM:DATA \"s.txt\",#12sd\nMMEM:CAT? LOCAL\n").find(",s.txt"), std::string::npos);
    EXPECT_EQ(readWholeFile(userFile("sdcard_p1/s.txt")), "sd");
    EXPECT_EQ(ask("MMEM:MSIS\nMMEM:MSIS?\n"), "LOCAL\n\r");
    EXPECT_EQ(error(), kNoError);
}

// The working directory is the user partition from the start, before any mode, after an
// ordinary start whose recall lists the batch folder: never that private folder, where
// relative names would then be written.
TEST_F(RemoteScope, TheWorkingDirectoryStartsInTheUserPartition)
{
    startWith(nullptr);
    TWsTestClient ws;
    ASSERT_TRUE(ws.ok());
    ws.target(boardPort(kWsPort));
    ASSERT_TRUE(process_.waitForThread("tAPPLd", kStartTimeout)) << process_.log();
    // The service answers once its socket is bound.
    std::string cwd;
    for (int attempt = 0; attempt < 6 && cwd.empty(); ++attempt)
        cwd = ws.exchange("/cwd", 5000).bytes;
    EXPECT_EQ(cwd, "1,/media/user") << process_.log();
}

// Every writer a client reaches, into every kind folder it writes, with that folder or the file
// replaced by a link that leads out of the root or nowhere: nothing outside is made or changed,
// and the commands answer the file error.
TEST_F(RemoteScope, EveryWriterStaysInsideTheUserFolders)
{
    startWith(scopeOnChannel1);
    TWsTestClient ws;
    ASSERT_TRUE(ws.ok());
    ws.target(boardPort(kWsPort));

    EXPECT_EQ(ask("CALC:MATH1 (ch1*2)\nPASSFAIL:STATE ON\n*OPC?\n"), "1\n\r");
    writeHostFile(root_ + "/media/private/harmonic.txt", std::string(128, 'h') + "harmonics\r\n");
    const std::string outside = root_ + ".outside";
    removeTree(outside);
    ASSERT_EQ(::mkdir(outside.c_str(), 0777), 0);

    struct Writer {
        const char* what;
        const char* folder;  // in /media/user
        const char* file;    // what the writer makes there
        std::string web;     // a web-service request, or the SCPI command below
        std::string scpi;
    };
    const Writer writers[] = {
        {"web setup", "setups", "victim.cfg", "/savefile?p0=1&p1=c&p2=victim", ""},
        {"web traces", "traces", "victim.trc", "/savefile?p0=2&p2=victim", ""},
        {"web functions", "functions", "victim.fct", "/savefile?p0=4&p2=victim", ""},
        {"web harmonic results", "harmonic", "victim.txt", "/savefile?p0=8&p2=victim", ""},
        {"web mask", "masks", "victim.msk", "/savefile?p0=16&p2=victim", ""},
        {"SCPI setup", "setups", "victim.cfg", "", "MMEM:STOR:STAT \"setups/victim\""},
        {"SCPI traces", "traces", "victim.trc", "", "MMEM:STOR:TRAC \"traces/victim.trc\""},
        {"SCPI functions", "functions", "victim.fct", "", "MMEM:STOR:MACR INT1,\"functions/victim.fct\""},
        {"SCPI mask", "masks", "victim.msk", "", "PASSFAIL:SAVE \"masks/victim.msk\""},
        {"SCPI upload", "logger", "victim.rec", "", "MMEM:DATA \"logger/victim.rec\",#15HELLO"},
        {"hard copy", "screenshots", "victim.png", "", "HCOP:SDUM \"victim\""},
    };
    enum Link { kFolderOut, kFolderNowhere, kFileOut, kFileNowhere };
    const char* const linkNames[] = {"folder linked out", "folder linked nowhere", "file linked out",
                                     "file linked nowhere"};
    // The outside folder: its names and contents.
    auto outsideNow = [&outside] {
        std::vector<std::string> out;
        if (DIR* dir = ::opendir(outside.c_str())) {
            while (const dirent* e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    out.push_back(std::string(e->d_name) + "=" + readWholeFile(outside + "/" + e->d_name));
            ::closedir(dir);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const Writer& w : writers) {
        for (Link link : {kFolderOut, kFolderNowhere, kFileOut, kFileNowhere}) {
            SCOPED_TRACE(std::string(w.what) + ", " + linkNames[link]);
            const std::string folder = userFile(w.folder);
            removeTree(folder);
            writeHostFile(outside + "/" + w.file, "precious");
            if (link == kFolderOut || link == kFolderNowhere) {
                const std::string target = link == kFolderOut ? outside : outside + "/gone";
                ASSERT_EQ(::symlink(target.c_str(), folder.c_str()), 0);
            } else {
                ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
                const std::string target = outside + "/" + (link == kFileOut ? w.file : "gone");
                ASSERT_EQ(::symlink(target.c_str(), (folder + "/" + w.file).c_str()), 0);
            }
            const std::vector<std::string> before = outsideNow();
            if (!w.web.empty()) {
                EXPECT_EQ(ws.exchange(w.web.c_str()).bytes, "0,");
                EXPECT_EQ(ask("*WAI;*OPC?\n"), "1\n\r");  // the controller has done the save
                EXPECT_EQ(error(), kNoError);
            } else {
                EXPECT_EQ(ask(w.scpi + "\nSYST:ERR?\n"), "-257,File name error\n\r");
            }
            EXPECT_EQ(error(), kNoError);
            EXPECT_EQ(outsideNow(), before);
            removeTree(folder);
        }
    }
    removeTree(outside);
}

TEST_F(RemoteScope, CatalogueListsRegularFilesByType)
{
    startWith(scopeOnChannel1);
    writeHostFile(userFile("b.trc"), repeat('t', 20));
    writeHostFile(userFile("c.bin"), "123");
    writeHostFile(userFile("d.HTM"), "<p>");
    writeHostFile(userFile("e.rec"), "");
    writeHostFile(userFile("f.fct"), "ch1");
    writeHostFile(userFile("g.mac"), "m");
    writeHostFile(userFile("x.y.z"), "not listed");
    ASSERT_EQ(::mkdir(userFile("sub.dir").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo(userFile("p.txt").c_str(), 0666), 0);
    ASSERT_EQ(::symlink(userFile("c.bin").c_str(), userFile("l.bin").c_str()), 0);
    EXPECT_EQ(ask("MMEM:STOR:STAT \"a\"\n*OPC?\n"), "1\n\r");
    std::string head;
    const std::vector<std::string> entries = catalogue(ask("MMEM:CAT?\n"), &head);
    EXPECT_EQ(head, "7,0");
    EXPECT_EQ(entries, (std::vector<std::string>{"a.cfg,STAT,1360", "b.trc,TRAC,20", "c.bin,BIN,3", "d.HTM,ASC,3",
                                                 "e.rec,TRAC,0", "f.fct,ASC,3", "g.mac,MACR,1"}));
    EXPECT_EQ(error(), kNoError);
}

} // namespace

namespace {

// A setup file of the defaults with one change, written by the core's writer at a host path.
void writeSetupFile(const std::string& boardFile, const std::function<void(database&)>& edit)
{
    database kept;
    std::memcpy(&kept, &data, sizeof kept);
    data = init_par;
    edit(data);
    ASSERT_EQ(SetupSave(boardFile.c_str(), false, ""), 0) << boardFile;
    std::memcpy(&data, &kept, sizeof kept);
}

TEST_F(RemoteScope, StoresAndLoadsGoThroughTheController)
{
    startWith(scopeOnChannel1);
    // The setup is stored here, traces and functions by the controller.
    EXPECT_EQ(ask("AVER:COUN 16\nMMEM:STOR:STAT \"s16\"\n*OPC?\n"), "1\n\r");
    EXPECT_EQ(readWholeFile(userFile("s16.cfg")).size(), 1360u);
    EXPECT_EQ(ask("CALC:MATH2 (ch1*2)\nMMEM:STOR:MACR INT1,\"m1.fct\"\nMMEM:STOR:TRAC \"t1\"\n*OPC?\n"), "1\n\r");
    EXPECT_TRUE(exists(userFile("m1.fct")));
    EXPECT_TRUE(exists(userFile("t1.trc")));
    EXPECT_EQ(ask("MMEM:STOR:STAT \"/tmp/s2\"\n*OPC?\n"), "1\n\r");
    EXPECT_TRUE(exists(root_ + "/tmp/s2.cfg"));
    EXPECT_EQ(error(), kNoError);

    // Loads link the file into the batch directory and the controller recalls it; the extension
    // is compared without case.
    ASSERT_EQ(::rename(userFile("s16.cfg").c_str(), userFile("x.CFG").c_str()), 0);
    EXPECT_EQ(ask("AVER:COUN 0\nMMEM:LOAD:STAT \"x.CFG\"\nAVER:COUN?\n"), "16\n\r");
    EXPECT_EQ(ask("AVER:COUN 2\nMMEM:LOAD:STAT \"/tmp/s2.cfg\"\nAVER:COUN?\n"), "16\n\r");
    // A link of the same name from before is replaced by the one the command names.
    writeSetupFile("/media/user/y.cfg", [](database& d) { d.averageCount = 2; });
    ASSERT_EQ(::symlink((root_ + "/tmp/s2.cfg").c_str(), (root_ + "/media/private/batch/y.cfg").c_str()), 0);
    EXPECT_EQ(ask("MMEM:LOAD:STAT \"y.cfg\"\nAVER:COUN?\n"), "4\n\r");
    EXPECT_EQ(ask("MMEM:LOAD:TRAC \"t1.trc\"\nMMEM:LOAD:MACR INT2,\"m1.fct\"\nCALC:MATH2?\n"), "(ch1*2)\n\r");
    EXPECT_EQ(error(), kNoError);
    EXPECT_EQ(ask("MMEM:LOAD:STAT \"/media/user/x.cfg\"\nSYST:ERR?\n"), "-200,Execution error\n\r");
    EXPECT_EQ(ask("MMEM:LOAD:STAT \"x.trc\"\nSYST:ERR?\n"), "-257,File name error\n\r");
    EXPECT_EQ(ask("MMEM:LOAD:TRAC \"t1\"\nSYST:ERR?\n"), "-257,File name error\n\r");
    EXPECT_EQ(ask("MMEM:LOAD:STAT \"none.cfg\"\nSYST:ERR?\n"), "-256,File name not found\n\r");
}

// What is no regular file where a load or a transfer expects its file (a FIFO nobody writes, a
// link to one, a socket, a device) is refused at once with -256, nothing is handed to the
// controller's batch recall, and the interpreter and the controller answer on; the web service's
// open and transfer refuse it too.
TEST_F(RemoteScope, WhatIsNoFileIsRefusedAtOnceAndHoldsNobody)
{
    startWith(scopeOnChannel1);
    EXPECT_EQ(ask("PASSFAIL:STATE ON\n*OPC?\n"), "1\n\r");
    TWsTestClient ws;
    ASSERT_TRUE(ws.ok());
    ws.target(boardPort(kWsPort));
    const std::string identity = ask("*IDN?\n");
    ASSERT_FALSE(identity.empty());

    struct Reader {
        const char* what;
        const char* file;   // board path
        std::string scpi;   // refused with -256
        std::string web;    // or a web-service request, with its refusal
        const char* webRefusal;
    };
    const Reader readers[] = {
        {"setup load", "/media/user/x.cfg", "MMEM:LOAD:STAT \"x.cfg\"", "", ""},
        {"temporary setup load", "/tmp/x.cfg", "MMEM:LOAD:STAT \"/tmp/x.cfg\"", "", ""},
        {"trace load", "/media/user/x.trc", "MMEM:LOAD:TRAC \"x.trc\"", "", ""},
        {"function load", "/media/user/x.fct", "MMEM:LOAD:MACR INT1,\"x.fct\"", "", ""},
        {"mask load", "/media/user/x.msk", "PASSFAIL:LOAD \"x.msk\"", "", ""},
        {"file transfer", "/media/user/x.txt", "MMEM:DATA? \"x.txt\"", "", ""},
        {"web open of traces", "/media/user/x.trc", "", "/open?p0=/x.trc", "0,"},
        {"web open of a recording", "/media/user/x.rec", "", "/open?p0=/x.rec", "0,"},
        {"web file transfer", "/media/user/x.bin", "", "/getfile?p0=/x.bin", "-1,"},
    };
    for (const Reader& r : readers) {
        for (const TNotAFile kind : kNotAFileKinds) {
            SCOPED_TRACE(std::string(r.what) + ", " + notAFileName(kind));
            const std::string host = root_ + r.file;
            if (!placeNotAFile(kind, host)) {
                ASSERT_TRUE(kind == TNotAFile::device || kind == TNotAFile::socket) << std::strerror(errno);
                continue;
            }
            const auto started = std::chrono::steady_clock::now();
            if (!r.scpi.empty())
                EXPECT_EQ(ask(r.scpi + "\nSYST:ERR?\n"), "-256,File name not found\n\r");
            else
                EXPECT_EQ(ws.exchange(r.web).bytes, r.webRefusal);
            // What holds a reader (a pipe without a writer, a device without end) holds it for
            // good: a reply comes long before half the hang bound or not at all.
            ASSERT_LT(std::chrono::steady_clock::now() - started, kHangBound / 2) << "held by what is no file";
            ASSERT_EQ(ask("*WAI;*OPC?\n"), "1\n\r") << "the controller is held";
            ASSERT_EQ(ask("*IDN?\n"), identity);
            const std::string name = std::string(r.file).substr(std::string(r.file).rfind('/') + 1);
            EXPECT_FALSE(exists(root_ + kBatchDir + "/" + name));
            ::unlink(host.c_str());
            ::unlink((host + ".fifo").c_str());
        }
    }
    EXPECT_EQ(error(), kNoError);
}

TEST_F(RemoteScope, TheHomeScreenRefusesStoresAndARefusedBlockRunsNothing)
{
    startWith(nullptr);
    writeSetupFile("/media/user/scope.cfg", scopeOnChannel1);
    writeHostFile(userFile("a.txt"), "old");
    EXPECT_EQ(ask("AVER:COUN 16\n*OPC?\n"), "1\n\r");
    for (const char* line : {"MMEM:STOR:STAT \"a\"", "MMEM:STOR:TRAC \"t\"", "MMEM:STOR:MACR INT1,\"m\"",
                             "MMEM:DEL \"a.txt\"", "MMEM:DATA? \"a.txt\""}) {
        EXPECT_EQ(ask(std::string(line) + "\nSYST:ERR?\n"), "-221,Settings conflict\n\r") << line;
    }
    // The block's bytes are drained: its "*RST" never runs.
    EXPECT_EQ(ask("MMEM:DATA \"a.txt\",#16\n*RST\n\nSYST:ERR?\n"), "-221,Settings conflict\n\r");
    EXPECT_EQ(ask("AVER:COUN?\nSYST:ERR?\n", 2), "16\n\r" + kNoError);
    EXPECT_EQ(readWholeFile(userFile("a.txt")), "old");
    // Loads are taken on the home screen.
    EXPECT_EQ(ask("MMEM:LOAD:STAT \"scope.cfg\"\n*OPC?\n"), "1\n\r");
    waitForScope();
    EXPECT_EQ(ask("MMEM:DATA? \"a.txt\"\n"), "#13old\n\r");
    // With nothing shown there is no trace to store.
    EXPECT_EQ(ask("CALC:MATH1:DEL\nMMEM:STOR:TRAC \"t2\"\nSYST:ERR?\n"), "-221,Settings conflict\n\r");
    EXPECT_EQ(error(), kNoError);
}

TEST_F(RemoteScope, UploadsAndDownloadsKeepTheirFraming)
{
    // Long enough that a loaded host's pause inside the 64 MiB block below is no stall (1.5 s was
    // not at a load of 100), short enough to wait out for the stall further down.
    startWith(scopeOnChannel1, {"BENCHVIEW_SCPI_BLOCK_TIMEOUT_MS=5000"});
    // Every byte value, CR and LF included, both ways.
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    EXPECT_EQ(ask("MMEM:DATA \"all.bin\",#3256" + bytes + "\nMMEM:DATA? \"all.bin\"\n"), "#3256" + bytes + "\n\r");

    // A block over 64 MiB is drained and refused; nothing is written.
    const long over = (64L << 20) + 1;
    ASSERT_TRUE(writeAll(fd_, "MMEM:DATA \"big.bin\",#8" + std::to_string(over)));
    const std::string mib(1 << 20, '\n');
    for (long sent = 0; sent < over; sent += static_cast<long>(mib.size()))
        ASSERT_TRUE(writeAll(fd_, mib.substr(0, static_cast<size_t>(std::min<long>(over - sent, mib.size())))));
    EXPECT_EQ(ask("\nSYST:ERR?\n"), "-222,Data out of range\n\r");
    EXPECT_FALSE(exists(userFile("big.bin")));
    EXPECT_EQ(error(), kNoError);

    // A client that stalls inside its block: -360, and the old file stays whole. (The line end in
    // the block lets the interpreter take the message.)
    writeHostFile(userFile("keep.txt"), "old content");
    ASSERT_TRUE(writeAll(fd_, "MMEM:DATA \"keep.txt\",#220abc\n"));
    std::this_thread::sleep_for(6500ms);
    EXPECT_EQ(ask("\nSYST:ERR?\n"), "-360,Communication error\n\r");
    EXPECT_EQ(readWholeFile(userFile("keep.txt")), "old content");
    EXPECT_EQ(ask("MMEM:CAT?\n").find(".keep"), std::string::npos);
    EXPECT_EQ(error(), kNoError);

    // A FIFO is no file to send: refused at once.
    ASSERT_EQ(::mkfifo(userFile("f.txt").c_str(), 0666), 0);
    EXPECT_EQ(ask("MMEM:DATA? \"f.txt\"\nSYST:ERR?\n"), "-256,File name not found\n\r");

    // A file cut short while it is sent: the announced length still arrives, then -200.
    const size_t size = 16u << 20;
    writeHostFile(userFile("cut.bin"), std::string(size, 'x'));
    ASSERT_TRUE(writeAll(fd_, "MMEM:DATA? \"cut.bin\"\n"));
    // Cut once its length is announced: on a loaded host a cut after a fixed pause came before
    // the command was taken, and the shorter file was rightly sent whole.
    const std::string header = readExactly(10);
    ASSERT_EQ(header, "#8" + std::to_string(size));
    std::this_thread::sleep_for(300ms);  // the reply queue fills while nothing is read
    ASSERT_EQ(::truncate(userFile("cut.bin").c_str(), 1000), 0);
    const std::string reply = header + readExactly(size + 2);
    ASSERT_EQ(reply.size(), 2 + 8 + size + 2);
    EXPECT_EQ(reply.substr(10, 1000), std::string(1000, 'x'));
    EXPECT_EQ(reply.substr(reply.size() - 3), std::string("\0\n\r", 3));
    EXPECT_EQ(error(), "-200,Execution error\n\r");

    // A file longer than a block header can announce (nine digits) is refused before a byte of it
    // is sent: no "#10..." header that a client would read as "#1" and a one-digit length.
    // Sparse: nothing of it is written.
    for (const off_t length : {off_t{1000000000}, off_t{1500000000}, off_t{5000000000}}) {
        SCOPED_TRACE(length);
        const int fd = ::open(userFile("huge.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, length), 0);
        ::close(fd);
        ASSERT_TRUE(writeAll(fd_, "MMEM:DATA? \"huge.bin\"\nSYST:ERR?\n"));
        ASSERT_EQ(readExactly(22), "-200,Execution error\n\r");
        EXPECT_EQ(error(), kNoError);
    }
}

// n letters in a pattern that repeats only after many blocks: a byte lost, doubled or moved
// shows in the comparison.
std::string patternedContent(size_t n)
{
    std::string content(n, '\0');
    for (size_t i = 0; i < n; ++i)
        content[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    return content;
}

// A client that asks for more than its reply queue holds and then pauses its reading for longer
// than a second keeps its transfer: only replies that do not move for the send time-out drop a
// client. Meanwhile the interpreter answers the others instead of waiting for that one.
TEST_F(RemoteScope, AReaderThatPausesKeepsItsTransferAndHoldsNobody)
{
    startWith(scopeOnChannel1, {"BENCHVIEW_SCPI_SEND_TIMEOUT_MS=20000"});
    const std::string content = patternedContent(6u << 20);
    writeHostFile(userFile("large.bin"), content);
    const std::string identity = ask("*IDN?\n");
    const int slow = connectScpi(kHangBoundMs, 64 * 1024);
    ASSERT_GE(slow, 0);
    fds_.push_back(slow);
    // Two copies: more than the reply queue and the sockets hold, so the second waits for room.
    ASSERT_TRUE(writeAll(slow, "MMEM:DATA? \"large.bin\"\nMMEM:DATA? \"large.bin\"\n"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ask("*IDN?\n"), identity);
    std::this_thread::sleep_for(1500ms);
    const std::string block = "#7" + std::to_string(content.size()) + content + "\n\r";
    const std::string reply = ::readExactly(slow, 2 * block.size(), kReplyTimeoutMs);
    ASSERT_EQ(reply.size(), 2 * block.size());
    EXPECT_TRUE(reply == block + block);
    EXPECT_EQ(askScpi(slow, "SYST:ERR?\n", 1, kReplyTimeoutMs), kNoError);
}

// Reads n bytes at about bytesPerSecond, in steps of a quarter of a second: what arrived before
// the stream ended or the time ran out.
std::string readPaced(int fd, size_t n, size_t bytesPerSecond, int timeoutMs)
{
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        const size_t step = std::min(n - out.size(), bytesPerSecond / 4);
        const std::string got = ::readExactly(fd, step, timeoutMs);
        out += got;
        if (got.size() < step)
            break;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(out.size() * 1000 / bytesPerSecond));
    }
    return out;
}

// A reader slower than its file but moving keeps its transfer past the send time-out (here 5 s),
// however little of it the client's kernel shows taken at a time: only replies that stop moving
// drop a client. And its transfer sets nobody else's pace: a client that asked for a file just
// before it and reads at full speed gets it at once, and a third is answered meanwhile.
TEST_F(RemoteScope, ASlowReaderThatMovesKeepsItsTransferAndSetsNobodyElsesPace)
{
    startWith(scopeOnChannel1, {"BENCHVIEW_SCPI_SEND_TIMEOUT_MS=5000"});
    const std::string content = patternedContent(16u << 20);
    writeHostFile(userFile("both.bin"), content);
    const std::string block = "#8" + std::to_string(content.size()) + content + "\n\r";
    const std::string identity = ask("*IDN?\n");
    const int fast = connectScpi(kHangBoundMs);
    // A small receive buffer: the client's kernel opens its window, and so shows the program its
    // reading, every quarter of a second. The default one did so every two seconds, and a hiccup
    // of three seconds on a loaded host then left the replies still for the time-out.
    const int slow = connectScpi(kHangBoundMs, 16 * 1024);
    ASSERT_GE(fast, 0);
    ASSERT_GE(slow, 0);
    fds_.push_back(fast);
    fds_.push_back(slow);
    // The fast client's queue fills before it reads; the slow one asks meanwhile, reads at
    // 64 KiB/s for two and a half time-outs, then the rest at once: its reading never pauses,
    // however long the fast one's transfer takes on a loaded host.
    ASSERT_TRUE(writeAll(fast, "MMEM:DATA? \"both.bin\"\n"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(writeAll(slow, "MMEM:DATA? \"both.bin\"\n"));
    const size_t slowPart = 12 * 64 * 1024;
    // The rest comes 16 KiB a turn of the reading thread: at a load of 100 that went at 0.4 MB/s,
    // and a read ended by a 30 s bound left the client still, rightly dropped. A bound on a hang.
    constexpr int kRestTimeoutMs = kHangBoundMs;
    std::string first;
    std::string rest;
    std::thread slowReader([&] {
        first = readPaced(slow, slowPart, 64 * 1024, kHangBoundMs);
        if (first.size() == slowPart)
            rest = ::readExactly(slow, block.size() - first.size(), kRestTimeoutMs);
    });
    std::this_thread::sleep_for(300ms);
    // Held up by the slow one, the fast one waited for its whole transfer, some four minutes.
    // (At a load of 60 the sanitised build took 7 s to send it.)
    EXPECT_TRUE(::readExactly(fast, block.size(), 30000) == block);
    EXPECT_EQ(ask("*IDN?\n"), identity);
    slowReader.join();
    EXPECT_EQ(first.size(), slowPart) << process_.log();
    EXPECT_TRUE(first + rest == block) << rest.size() << " bytes after the paced part\n" << process_.log();
    EXPECT_EQ(askScpi(slow, "SYST:ERR?\n", 1, kReplyTimeoutMs).substr(0, 80), kNoError) << process_.log();
}

// A client gone in the middle of a file or a catalogue being sent: the program lets go of it at
// once (not after the send time-out, here the hang bound), the next client is answered long
// before half of it, and a client that reads gets the whole file.
TEST_F(RemoteScope, AClientGoneDuringAFileOrCatalogueHoldsNobody)
{
    startWith(scopeOnChannel1, {"BENCHVIEW_SCPI_SEND_TIMEOUT_MS=" + std::to_string(kHangBoundMs)});
    // More than the reply queue and the sockets hold.
    const std::string content(12u << 20, 'q');
    writeHostFile(userFile("gone.bin"), content);
    const std::string identity = ask("*IDN?\n");
    for (const char* query : {"MMEM:DATA? \"gone.bin\"\n", "MMEM:CAT?\n"}) {
        SCOPED_TRACE(query);
        const int gone = connectScpi(kHangBoundMs, 4096);
        ASSERT_GE(gone, 0);
        ASSERT_TRUE(writeAll(gone, query));
        ASSERT_EQ(::readExactly(gone, 1, kReplyTimeoutMs).size(), 1u);  // the answer has begun
        std::this_thread::sleep_for(200ms);
        linger hard{1, 0};
        ::setsockopt(gone, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(gone);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(ask("*IDN?\n"), identity);
        EXPECT_LT(std::chrono::steady_clock::now() - started, kHangBound / 2) << "held until the send time-out";
    }
    ASSERT_TRUE(writeAll(fd_, "MMEM:DATA? \"gone.bin\"\n"));
    const std::string block = "#8" + std::to_string(content.size()) + content + "\n\r";
    EXPECT_TRUE(readExactly(block.size()) == block);
    EXPECT_TRUE(process_.running());
}

// Headers of the commands that take a block, long forms joined by ":", found in the tree.
void blockCommands(const node* n, const std::string& path, std::set<std::string>* out)
{
    for (int i = 0; i < n->entryCount; ++i) {
        const entry& e = n->entries[i];
        const std::string header = path.empty() ? e.keyword : path + ":" + e.keyword;
        if (e.paramLetters && std::strchr(e.paramLetters, 'g'))
            out->insert(header);
        if (e.child)
            blockCommands(e.child, header, out);
    }
}

// A client that stops inside a block holds nobody else up: while its block waits for the rest,
// another client is answered; the block then ends as it would alone. Every command of the tree
// that takes a block, each with a valid block whose first part ends with a line end (so the
// message is taken before its end has come).
TEST_F(RemoteScope, AClientStoppedInsideABlockHoldsNoOtherClient)
{
    startWith(scopeOnChannel1, {"BENCHVIEW_SCPI_BLOCK_TIMEOUT_MS=60000"});
    // The live setup and calibration record, as the program sends them.
    auto fetchBlock = [&](const std::string& query) {
        if (!writeAll(fd_, query + "\n"))
            return std::string();
        const std::string head = readExactly(2);
        if (head.size() != 2 || head[0] != '#')
            return std::string();
        const std::string digits = readExactly(static_cast<size_t>(head[1] - '0'));
        const std::string body = readExactly(std::stoul(digits) + 2);
        return body.substr(0, body.size() - 2);
    };
    ASSERT_EQ(ask("FORM INT\n*OPC?\n"), "1\n\r");
    const std::string setup = fetchBlock("SYST:SET?");
    std::string record = fetchBlock("ZC:CAL:LIST?");
    ASSERT_FALSE(setup.empty());
    ASSERT_EQ(record.size(), kCalibrationSize);
    // A line end inside the record's data, its checksum made right again.
    calibration edited;
    std::memcpy(&edited, record.data(), kCalibrationSize);
    calibrationBytes(edited)[kCalibrationSize / 2] = '\n';
    calibrationStampChecksum(edited);
    record.assign(reinterpret_cast<const char*>(calibrationBytes(edited)), kCalibrationSize);
    const std::string identity = ask("*IDN?\n");
    std::string file = "line one\nline two\n";
    for (int i = 0; i < 256; ++i)
        file += static_cast<char>(i);

    struct Row {
        std::string command;  // long form, as in the tree
        std::string prefix;   // what precedes the block
        std::string block;
    } rows[] = {
        {"mmemory:data", "MMEM:DATA \"held.bin\",", file},
        {"system:set", "SYST:SET ", setup},
        {"zc:calibration:list", "ZC:CAL:LIST ", record},
    };
    std::set<std::string> inTree, inTable;
    blockCommands(tree(), "", &inTree);
    for (const Row& row : rows)
        inTable.insert(row.command);
    EXPECT_EQ(inTable, inTree);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        const size_t lineEnd = row.block.find('\n');
        ASSERT_NE(lineEnd, std::string::npos);
        const std::string length = std::to_string(row.block.size());
        ASSERT_TRUE(writeAll(fd_, row.prefix + "#" + std::to_string(length.size()) + length +
                                      row.block.substr(0, lineEnd + 1)));
        const int other = connectScpi(kHangBoundMs);
        ASSERT_GE(other, 0);
        EXPECT_EQ(askScpi(other, "*IDN?\n", 1, 10000), identity);
        EXPECT_EQ(askScpi(other, "SYST:ERR?\n", 1, 10000), kNoError);
        ::close(other);
        ASSERT_TRUE(writeAll(fd_, row.block.substr(lineEnd + 1) + "\n"));
        EXPECT_EQ(error(), kNoError);
    }
    EXPECT_EQ(readWholeFile(userFile("held.bin")), file);
}

} // namespace

namespace {

// A real VISA client (Debian's PyVISA with its pure-Python backend): a measurement, a trace stored
// and fetched back as a block, every byte value sent and fetched. Fails when the packages are missing.
TEST_F(RemoteScope, AVisaClientMeasuresStoresAndFetchesFiles)
{
    startWith([](database& d) {
        scopeOnChannel1(d);
        d.bwLimitCh1 = 0;  // the square's edges unfiltered
    });
    std::string output;
    EXPECT_EQ(runClientScript(besideProgram(PYVISA_FILES_SCRIPT).c_str(), &output), 0) << output;
    EXPECT_NE(output.find("OK"), std::string::npos) << output;
}

} // namespace
