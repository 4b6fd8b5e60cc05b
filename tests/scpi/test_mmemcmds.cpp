// MMEMory handlers executed in process: a name from the remote side is taken whole or refused,
// never cut short at a NUL or carrying control characters into the media.
#include "core/gest_db.h"
#include "scpi/memdat.h"
#include "scpi/mmem.h"
#include "board/boarddir.h"
#include "core/fileio.h"
#include "core/files.h"
#include "core/setup.h"
#include "network/serverHTTP.h"
#include "tests/scpi/handler_cases.h"
#include "tests/support/filesizelimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class MassMemoryCommands : public ScpiHandlerTest {
protected:
    void SetUp() override
    {
        ScpiHandlerTest::SetUp();
        reset();
    }
    void reset() override
    {
        data = init_par;
        data.instrumentMode = 16;
        data.passFailOn = 1;
    }
    std::string media(const std::string& name) const { return hostPath("/media/user") + "/" + name; }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// The files a cut name would reach exist already: none of them may change. The decoder refuses
// such a text as it reads it (invalid string data), so no handler ever sees it; the name check
// refuses the characters too, for names that reach it another way.
TEST_F(MassMemoryCommands, NamesCutByANulOrHoldingControlCharactersAreRefused)
{
    std::ofstream(media("zqh.cfg")) << "old setup";
    std::ofstream(media("zqh")) << "old data";
    std::ofstream(media("zqh.msk")) << "old mask";
    using namespace std::string_literals;
    for (const std::string& name : {"zqh\0nul2.cfg"s, "zqh\tx.cfg"s, "zqh\x1b.cfg"s, "zqh\x7f.cfg"s}) {
        for (const std::string& line :
             {"MMEM:STOR:STAT \"" + name + "\"", "MMEM:DATA \"" + name + "\",#15HELLO",
              "MMEM:DEL \"" + name + "\"", "MMEM:LOAD:STAT \"" + name + "\"", "MMEM:STOR:TRAC \"" + name + "\"",
              "MMEM:DATA? \"" + name + "\"", "PASSFAIL:LOAD \"" + name + "\"", "PASSFAIL:SAVE \"" + name + "\"",
              "MMEM:CDIR \"" + name + "\""}) {
            SCOPED_TRACE(testing::PrintToString(line));
            reset();
            const Outcome o = run(line, false);
            EXPECT_EQ(o.error, kErrInvalidString);
            EXPECT_EQ(o.requests, "");
        }
    }
    EXPECT_EQ(read(media("zqh.cfg")), "old setup");
    EXPECT_EQ(read(media("zqh")), "old data");
    EXPECT_EQ(read(media("zqh.msk")), "old mask");
    EXPECT_STREQ(o_g_currentDirectory, "/");
    for (const char* name : {"zqh\tx.cfg", "zqh\x1b.cfg", "zqh\x7f.cfg", "\x01"})
        EXPECT_EQ(isFileNameOK(name, nullptr, nullptr), kErrFileName) << testing::PrintToString(name);
    EXPECT_EQ(isFileNameOK("zqh.cfg", nullptr, nullptr), 0);
    // Beside its own rule (length, ":", the extension's dot), the name rule every writer shares:
    // what the card keeps as given is taken, the rest refused.
    for (const char* name : {"sp ace.cfg", "x+y", "a(1),b;c=d[e]#~!'.trc", "\xc3\xa9t\xc3\xa9.cfg", "dir/a b.cfg"})
        EXPECT_EQ(isFileNameOK(name, nullptr, nullptr), 0) << testing::PrintToString(name);
    for (const char* name : {"st*ar", "q?m.cfg", "co:lon", "l<t", "p|q", "b\\s", ".", "..", ".hid", "end "})
        EXPECT_EQ(isFileNameOK(name, nullptr, nullptr), kErrFileName) << testing::PrintToString(name);
}

// MMEM:DATA with its block, then a second unit on the same session: the upload's result and
// whether the next unit read as a command of its own (the block taken whole either way).
struct Upload {
    int error = 0;
    int nextError = 0;
};
Upload upload(const std::string& name, const std::string& bytes)
{
    TScpiMemorySession session;
    const std::string length = std::to_string(bytes.size());
    session.send("MMEM:DATA \"" + name + "\",#" + std::to_string(length.size()) + length + bytes + "\nFORM?\n");
    Upload u;
    {
        TUnitReader reader;
        TUnitResult r = reader.readUnit();
        u.error = r.error ? r.error : r.handlerResult;
        if (r.blockPending) {
            skip(&reader.l);
            scpiEndOfMessage();
        }
    }
    TUnitReader reader;
    TUnitResult r = reader.readUnit();
    u.nextError = r.error ? r.error : r.handlerResult;
    return u;
}

// The user's folder: names, temporaries included.
std::vector<std::string> folder(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A medium that fills up under an upload, or a file that cannot take its name: the client is told
// (-200), the file of that name keeps its earlier content and no piece of the upload stays.
TEST_F(MassMemoryCommands, AnUploadThatCannotBeStoredWholeIsReportedAndLeavesNothing)
{
    const std::string user = hostPath("/media/user");
    std::ofstream(media("up.txt")) << "earlier";
    ASSERT_EQ(::mkdir(media("taken.txt").c_str(), 0755), 0);
    std::ofstream(media("taken.txt") + "/inside") << "x";
    const std::vector<std::string> before = folder(user);
    const std::string bytes(6000, 'u');

    Upload onFull;
    {
        TFileSizeLimit full(2000);
        ASSERT_TRUE(full.set());
        onFull = upload("up.txt", bytes);
    }
    EXPECT_EQ(onFull.error, kErrExecution);
    EXPECT_EQ(onFull.nextError, 0);
    EXPECT_EQ(read(media("up.txt")), "earlier");

    const Upload onFolder = upload("taken.txt", "hello");
    EXPECT_EQ(onFolder.error, kErrExecution);
    EXPECT_EQ(onFolder.nextError, 0);
    EXPECT_EQ(read(media("taken.txt") + "/inside"), "x");
    EXPECT_EQ(folder(user), before);

    // With room again the same upload arrives whole.
    const Upload fine = upload("up.txt", bytes);
    EXPECT_EQ(fine.error, 0);
    EXPECT_EQ(read(media("up.txt")), bytes);
}

} // namespace

namespace {

// Swaps two names back and forth (the kind folder and a link to a folder outside the user's
// folders) until stopped, as a PC writing to the user partition or a card swapped in could.
class TFolderSwapper {
public:
    TFolderSwapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)), thread_([this] { loop(); }) {}
    ~TFolderSwapper()
    {
        stop_ = true;
        thread_.join();
    }
    long swaps() const { return swaps_; }

private:
    void loop()
    {
        while (!stop_)
            if (::syscall(SYS_renameat2, AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), 2u /* RENAME_EXCHANGE */) == 0)
                ++swaps_;
    }
    std::string a_, b_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
    std::thread thread_;
};

} // namespace

// The kind folder "setups" is exchanged with a link to a folder outside the media in a loop while
// each writer, reader and deleter runs: nothing outside is written (no file, no temporary), read
// or removed, whichever way the board opens folders.
TEST_F(MassMemoryCommands, AFolderSwappedForALinkLeadsNothingOutside)
{
    // Each try runs every writer, reader and deleter once; the setup save syncs the medium, so
    // it runs on every tenth try only.
    constexpr int kTries = 1000;
    const std::string outside = hostPath("/outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(media("setups").c_str(), 0777), 0);
    ASSERT_EQ(::symlink(outside.c_str(), media("swap").c_str()), 0);
    std::ofstream(outside + "/f.txt") << "secret";
    std::ofstream(media("setups/f.txt")) << "inside";
    for (int i = 0; i < 2 * kTries; ++i) {
        std::ofstream(outside + "/d" + std::to_string(i) + ".txt") << "keep";
        std::ofstream(media("setups/d" + std::to_string(i) + ".txt")) << "x";
    }
    const auto outsideNames = [&outside] {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(outside.c_str())) {
            while (const dirent* e = ::readdir(dir))
                names.push_back(e->d_name);
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = outsideNames();
    for (const bool openat2 : {true, false}) {
        SCOPED_TRACE(openat2 ? "openat2" : "walk");
        useBoardOpenat2(openat2);
        int done[4] = {};
        {
            TFolderSwapper swapper(media("setups"), media("swap"));
            for (int i = 0; i < kTries; ++i) {
                const std::string n = std::to_string(i + (openat2 ? 0 : kTries));
                {
                    // MMEM:DATA's save, as file_receive makes it.
                    const std::string host = userFileToWrite("/media/user/setups/w" + n + ".txt");
                    TAtomicFile file(host.empty() ? hostPath("/media/user/none/w") : host, false, 0644);
                    done[0] += !host.empty() && file.fd() >= 0 && writeAll(file.fd(), "HELLO", 5) && file.commit();
                }
                reset();
                if (i % 10 == 0)
                    done[1] += run("MMEM:STOR:STAT \"setups/s" + n + "\"", false).error == 0;
                reset();
                const Outcome read = run("MMEM:DATA? \"setups/f.txt\"", false);
                EXPECT_EQ(read.reply.find("secret"), std::string::npos) << read.reply;
                done[2] += read.error == 0;
                reset();
                done[3] += run("MMEM:DEL \"setups/d" + n + ".txt\"", false).error == 0;
            }
            std::printf("[ swaps ] %ld exchanges over %d tries; done inside: %d writes, %d setup saves, "
                        "%d reads, %d deletes\n",
                        swapper.swaps(), kTries, done[0], done[1], done[2], done[3]);
        }
        EXPECT_EQ(outsideNames(), before);
        EXPECT_EQ(read(outside + "/f.txt"), "secret");
    }
    useBoardOpenat2(true);
}

// A link planted in the user's folder that leads outside answers the same whether the place it
// names out there exists or not: the file error for every command that takes a path through it,
// so that no answer tells what lies outside.
TEST_F(MassMemoryCommands, ALinkLeadingOutsideAnswersTheSameWhetherItsTargetExists)
{
    const std::string outside = hostPath("/outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0777), 0);
    for (const char* name : {"f.txt", "f.cfg", "f.trc", "f.fct", "f.msk"})
        std::ofstream(outside + "/" + name) << "a file outside";
    const std::vector<std::string> lines = {
        "MMEM:DATA? \"out/f.txt\"",      "MMEM:DATA \"out/f.txt\",#15HELLO", "MMEM:DEL \"out/f.txt\"",
        "MMEM:LOAD:STAT \"out/f.cfg\"",  "MMEM:LOAD:TRAC \"out/f.trc\"",      "MMEM:LOAD:MACR INT1,\"out/f.fct\"",
        "MMEM:STOR:STAT \"out/f\"",      "MMEM:STOR:TRAC \"out/f.trc\"",      "MMEM:STOR:MACR INT1,\"out/f.fct\"",
        "PASSFAIL:LOAD \"out/f.msk\"",   "PASSFAIL:SAVE \"out/f.msk\"",
    };
    const auto answers = [&](const std::string& target) {
        ::unlink(media("out").c_str());
        EXPECT_EQ(::symlink(target.c_str(), media("out").c_str()), 0);
        std::vector<Outcome> got;
        for (const std::string& line : lines) {
            reset();
            data.channelFlags |= 1;  // a trace shown, for the trace store
            if (line.compare(0, 10, "MMEM:DATA ") == 0) {
                Outcome o;  // the block is read by the caller of the unit
                o.error = upload("out/f.txt", "HELLO").error;
                got.push_back(o);
            } else {
                got.push_back(run(line, false));
            }
        }
        // The listing of the link as the current folder.
        reset();
        EXPECT_EQ(run("MMEM:CDIR \"out\"", false).error, 0);
        got.push_back(run("MMEM:CAT?", false));
        EXPECT_EQ(run("MMEM:CDIR \"/\"", false).error, 0);
        return got;
    };
    const std::vector<Outcome> existing = answers(outside);
    const std::vector<Outcome> missing = answers(outside + "/missing");
    ASSERT_EQ(existing.size(), lines.size() + 1);
    ASSERT_EQ(missing.size(), existing.size());
    for (size_t i = 0; i < existing.size(); ++i) {
        SCOPED_TRACE(i < lines.size() ? lines[i] : "MMEM:CAT? in the linked folder");
        EXPECT_EQ(existing[i].error, missing[i].error);
        EXPECT_EQ(existing[i].reply, missing[i].reply);
        EXPECT_EQ(existing[i].requests, "");
        EXPECT_EQ(missing[i].requests, "");
        if (i < lines.size()) {
            EXPECT_EQ(existing[i].error, kErrFileName);
        }
    }
    EXPECT_EQ(read(outside + "/f.txt"), "a file outside");
}

// A folder link in the user's folder serves every command by one rule, the rule of writes: one
// that stays inside (by its absolute or its relative target) leads there for uploads, reads,
// deletes, listings and loads alike; one that leads outside, or nowhere, is the file error for
// all of them, and nothing is written, read, removed or linked.
TEST_F(MassMemoryCommands, AFolderLinkServesEveryCommandByOneRule)
{
    const std::string outside = hostPath("/outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(media("real").c_str(), 0777), 0);
    for (const std::string& folder : {media("real"), outside}) {
        std::ofstream(folder + "/f.txt") << (folder == outside ? "secret" : "inside");
        std::ofstream(folder + "/t.trc") << "t";
    }
    ASSERT_EQ(::symlink(media("real").c_str(), media("in").c_str()), 0);
    ASSERT_EQ(::symlink("real", media("rel").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), media("out").c_str()), 0);
    ASSERT_EQ(::symlink(media("gone").c_str(), media("dang").c_str()), 0);
    const std::string batch = hostPath(kBatchDir);
    const struct {
        const char* link;
        bool inside;
    } rows[] = {{"in", true}, {"rel", true}, {"out", false}, {"dang", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link);
        const std::string via = std::string(row.link) + "/";
        const int refusal = row.inside ? 0 : kErrFileName;
        std::ofstream(media("real/d.txt")) << "d";
        std::ofstream(outside + "/d.txt") << "d";
        removeTree(batch);
        reset();

        EXPECT_EQ(upload(via + "w.txt", "HELLO").error, refusal);
        EXPECT_EQ(read(media("real/w.txt")), row.inside ? "HELLO" : "");
        ::unlink(media("real/w.txt").c_str());
        const Outcome got = run("MMEM:DATA? \"" + via + "f.txt\"", false);
        EXPECT_EQ(got.error, refusal);
        EXPECT_EQ(got.reply, row.inside ? "#16inside\n\r" : "");
        EXPECT_EQ(run("MMEM:DEL \"" + via + "d.txt\"", false).error, refusal);
        EXPECT_EQ(::access(media("real/d.txt").c_str(), F_OK) != 0, row.inside);
        ASSERT_EQ(run("MMEM:CDIR \"" + std::string(row.link) + "\"", false).error, 0);
        const Outcome listed = run("MMEM:CAT?", false);
        EXPECT_EQ(run("MMEM:CDIR \"/\"", false).error, 0);
        EXPECT_EQ(listed.error, refusal);
        EXPECT_EQ(listed.reply, row.inside ? "2,0,f.txt,ASC,6,t.trc,TRAC,1\n\r" : "0,0\n\r");
        const Outcome load = run("MMEM:LOAD:TRAC \"" + via + "t.trc\"", false);
        EXPECT_EQ(load.error, refusal);
        EXPECT_EQ(load.requests.empty(), !row.inside);
        char target[512] = {};
        const ssize_t n = ::readlink((batch + "/t.trc").c_str(), target, sizeof target - 1);
        EXPECT_EQ(n > 0 ? std::string(target) : std::string(), row.inside ? media("real/t.trc") : "");
    }
    EXPECT_EQ(read(outside + "/f.txt"), "secret");
    EXPECT_EQ(read(outside + "/d.txt"), "d");
    EXPECT_EQ(::access((outside + "/w.txt").c_str(), F_OK), -1);

    // A link named itself is removed, never the folder it leads to.
    reset();
    EXPECT_EQ(run("MMEM:DEL \"in\"", false).error, 0);
    struct stat st;
    EXPECT_NE(::lstat(media("in").c_str(), &st), 0);
    EXPECT_EQ(read(media("real/f.txt")), "inside");
}

namespace {

// The HTTP server's answers as text.
class TReplyText : public THttpSink {
public:
    bool send(const std::string& header, const char* body, size_t length) override
    {
        text += header;
        if (length)
            text.append(body, length);
        return true;
    }
    bool sendFile(const std::string& header, int fd, int64_t length) override
    {
        text += header;
        std::string body(static_cast<size_t>(length), '\0');
        body.resize(static_cast<size_t>(std::max<ssize_t>(readAll(fd, &body[0], body.size()), 0)));
        text += body;
        return true;
    }
    std::string text;
};

std::string httpGet(const std::string& path)
{
    const std::string request = "GET " + path + " HTTP/1.1\r\n\r\n";
    THttpConnection connection;
    TReplyText reply;
    std::memcpy(connection.receiveBuffer(), request.data(), request.size());
    connection.received(request.size(), reply, std::time(nullptr));
    return reply.text;
}

} // namespace

// The readers a user or a client names a file to: a setup recall (by the host path the batch
// recall gives), a trace recall, a recorder recall and the HTTP server's GET, each tried while
// "setups" is exchanged with a link to a folder outside. The outside files of the same names are
// of no kind a recall takes, so reading one would fail the recall as a damaged file (20), where a
// refused open is a missing file (18 for a setup, 17 for the others): none may be read.
TEST_F(MassMemoryCommands, RecallsAndGetsOfAFolderSwappedForALinkReadNothingOutside)
{
    constexpr int kTries = 500;
    const std::string outside = hostPath("/outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(media("setups").c_str(), 0777), 0);
    ASSERT_EQ(::symlink(outside.c_str(), media("swap").c_str()), 0);
    ASSERT_EQ(SetupSave("/media/user/setups/s", false, ""), 0);
    const std::string header = ".trc" + std::string(124, '.');
    std::ofstream(media("setups/t.trc"), std::ios::binary) << header << std::string(2, '\0');  // no channel
    std::ofstream(media("setups/r.rec"), std::ios::binary) << header << std::string(64, '\0');  // no stream
    std::ofstream(media("setups/f.txt")) << "inside";
    for (const char* name : {"s.cfg", "t.trc", "r.rec", "f.txt"})
        std::ofstream(outside + "/" + name) << "a file outside: secret";
    const std::string setupHost = hostPath("/media/user/setups/s.cfg");
    // Each reader has to have read its inside file first, or the loop proves nothing.
    reset();
    ASSERT_EQ(SetupRecall(setupHost.c_str(), false, 15), 0);
    ASSERT_EQ(TraceRecallAll(&data, "/media/user/setups/t.trc"), 0);
    ASSERT_EQ(LoggerRecallAll(&data, "/media/user/setups/r.rec"), 0);
    ASSERT_NE(httpGet("/media/user/setups/f.txt").find("inside"), std::string::npos);

    for (const bool openat2 : {true, false}) {
        SCOPED_TRACE(openat2 ? "openat2" : "walk");
        useBoardOpenat2(openat2);
        int inside[4] = {};
        int leaked[4] = {};
        {
            TFolderSwapper swapper(media("setups"), media("swap"));
            for (int i = 0; i < kTries; ++i) {
                reset();
                const int results[3] = {SetupRecall(setupHost.c_str(), false, 15),
                                        TraceRecallAll(&data, "/media/user/setups/t.trc"),
                                        LoggerRecallAll(&data, "/media/user/setups/r.rec")};
                for (int r = 0; r < 3; ++r) {
                    inside[r] += results[r] == 0;
                    leaked[r] += results[r] == 20;
                }
                const std::string got = httpGet("/media/user/setups/f.txt");
                inside[3] += got.find("inside") != std::string::npos;
                leaked[3] += got.find("secret") != std::string::npos;
            }
            std::printf("[ swaps ] %ld exchanges over %d tries; read inside: %d setups, %d traces, "
                        "%d recordings, %d GETs\n",
                        swapper.swaps(), kTries, inside[0], inside[1], inside[2], inside[3]);
        }
        EXPECT_EQ(leaked[0], 0) << "setup recalls that read the outside file";
        EXPECT_EQ(leaked[1], 0) << "trace recalls that read the outside file";
        EXPECT_EQ(leaked[2], 0) << "recorder recalls that read the outside file";
        EXPECT_EQ(leaked[3], 0) << "GETs that sent the outside file";
    }
    useBoardOpenat2(true);
}
