// The HTTP server of a running benchview, over loopback, on a simulated board of the test's own.
#include "tests/network/http_test_client.h"
#include "tests/support/benchviewprocess.h"
#include "tests/support/simboardtest.h"

#include "board/board.h"
#include "core/calibfile.h"
#include "hardware/calibration.h"
#include "network/webServerFs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

class BenchviewHttp : public SimBoardTest {
protected:
    void SetUp() override
    {
        registerWebPictureSeed();
        SimBoardTest::SetUp();
        // A calibration of our own, so the identification page can be checked.
        calibration c = CalibUsine;
        std::memcpy(c.modelName, "QV4-XT\0\0\0\0", 10);
        std::memcpy(c.calibrationName, "C7\0\0\0\0\0\0\0\0", 10);
        std::memcpy(c.serialNumber, "SN-4242\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
        std::memcpy(c.identificationCode, "IDCODE01", 8);
        ASSERT_EQ(CalibrationSave(&c, false), 0);
    }

    void TearDown() override
    {
        // A failed case whose program ended by itself (a crash): how it ended.
        if (HasFailure() && !process_.ending().empty())
            ADD_FAILURE() << "the program had ended: " << process_.ending() << "\n" << process_.log();
        process_.kill();  // before the root goes
        SimBoardTest::TearDown();
    }

    // Starts the program and waits until its HTTP port answers.
    void start(const std::vector<std::string>& extraEnvironment = {})
    {
        auto options = BenchviewProcess::Options::headless(root_, portOffset_);
        options.environment.push_back("BENCHVIEW_SCPI_LOOPBACK_ONLY=1");
        options.environment.push_back("BENCHVIEW_HTTP_LOOPBACK_ONLY=1");
        options.environment.insert(options.environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        ASSERT_TRUE(process_.start(besideProgram(BENCHVIEW_EXE), options));

        THttpTestClient probe;
        ASSERT_TRUE(probe.connect(kHangBoundMs)) << process_.log();
    }

    std::unique_ptr<THttpTestClient> client()
    {
        auto c = std::make_unique<THttpTestClient>();
        EXPECT_TRUE(c->connect());
        return c;
    }

    BenchviewProcess process_;
};

std::string resource(const char* name)
{
    return readWholeFile(besideProgram(BENCHVIEW_WEB_RESOURCE_DIR) + "/" + name);
}

TEST_F(BenchviewHttp, BuiltInFilesOnOneKeepAliveConnection)
{
    start();
    struct Row {
        const char* path;
        std::string body;
        const char* type;
        const char* lastModified;
        int32_t length;  // -1: the body's
    } rows[] = {
        {"/", resource("index.html"), "text/html", "Thu, 15 Oct 2020 09:50:55 GMT", -1},
        {"/Morvadin.jar", readWholeFile(besideProgram(BENCHVIEW_WEB_ARCHIVE_DIR) + "/Morvadin.jar"),
         "application/java-archive", "Thu, 11 Apr 2019 07:49:53 GMT", 64874},
        {"/index.html", resource("index.html"), "text/html", "Thu, 15 Oct 2020 09:50:55 GMT", -1},
        {"/favicon.ico", resource("favicon.ico"), "image/x-icon", "Thu, 11 Apr 2019 07:49:53 GMT", 766},
        {"/busAnalysisResult.css", resource("busAnalysisResult.css"), "text/css", "Thu, 11 Apr 2019 07:49:53 GMT", -1},
        {"/PelanodeIV.jar", readWholeFile(besideProgram(BENCHVIEW_WEB_ARCHIVE_DIR) + "/PelanodeIV.jar"),
         "application/java-archive", "Mon, 19 Oct 2020 09:56:46 GMT", 1035726},
        {"/pelanode.html", resource("index.html"), "text/html", "Thu, 15 Oct 2020 09:37:34 GMT", -1},
        {"/stylesheet.css", resource("stylesheet.css"), "text/css", "Thu, 11 Apr 2019 07:49:53 GMT", -1},
        {"/index.htmlfoo?x=1&y", resource("index.html"), "text/html", "Thu, 15 Oct 2020 09:50:55 GMT", -1},
        {"/Morvadin.jar?v=2", readWholeFile(besideProgram(BENCHVIEW_WEB_ARCHIVE_DIR) + "/Morvadin.jar"),
         "application/java-archive", "Thu, 11 Apr 2019 07:49:53 GMT", 64874},
    };
    auto c = client();
    for (const Row& row : rows) {
        ASSERT_FALSE(row.body.empty()) << row.path;
        THttpReply r;
        ASSERT_TRUE(c->get(row.path, r, "Host: 127.0.0.1\r\nConnection: keep-alive\r\n")) << row.path;
        EXPECT_EQ(r.status, 200) << row.path;
        EXPECT_EQ(r.header("Content-Type"), row.type) << row.path;
        EXPECT_EQ(r.header("Last-Modified"), row.lastModified) << row.path;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(row.length >= 0 ? row.length : row.body.size()))
            << row.path;
        EXPECT_EQ(r.header("connection"), "keep-alive") << row.path;
        EXPECT_TRUE(r.body == row.body) << row.path;
        EXPECT_EQ(r.headerNames(), (std::vector<std::string>{"connection", "Date", "Server", "Last-Modified",
                                                             "Content-Length", "Content-Type", "Age"}))
            << row.path;
    }
    EXPECT_TRUE(c->staysQuiet(20));
    EXPECT_TRUE(process_.running());
}

TEST_F(BenchviewHttp, ConditionalHeadAndGuardedPage)
{
    start();
    auto c = client();
    // 304 is exactly the status line and the empty line; the connection goes on.
    ASSERT_TRUE(c->send("GET /index.html HTTP/1.1\r\nIf-Modified-Since: Thu, 15 Oct 2020 09:50:55 GMT\r\n\r\n"));
    THttpReply r;
    ASSERT_TRUE(c->read(r));
    EXPECT_EQ(r.head, "HTTP/1.1 304 Not Modified\r\n\r\n");
    EXPECT_TRUE(c->staysQuiet(20)) << "nothing follows the 304";
    ASSERT_TRUE(c->get("/index.html", r));
    EXPECT_EQ(r.status, 200);

    // HEAD: the GET's status and headers, Content-Length included, and no body.
    THttpReply get, head;
    ASSERT_TRUE(c->get("/stylesheet.css", get));
    ASSERT_TRUE(c->send("HEAD /stylesheet.css HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(c->read(head, true));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), get.header("Content-Length"));
    EXPECT_EQ(head.header("Last-Modified"), get.header("Last-Modified"));
    EXPECT_EQ(head.headerNames(), get.headerNames());
    ASSERT_TRUE(c->get("/favicon.ico", r));
    EXPECT_EQ(r.body, resource("favicon.ico"));

    // The calibration client's launch page.
    for (const char* scheme : {"Basic", "Digest"}) {
        ASSERT_TRUE(c->get("/morvadin.html", r, std::string("Authorization: ") + scheme + " dHVuaW5nOiV2ZThSdzJrIw==\r\n"));
        EXPECT_EQ(r.status, 200) << scheme;
        EXPECT_EQ(r.body, resource("morvadin.html"));
    }
    ASSERT_TRUE(c->get("/morvadin.html", r, "Authorization: Basic dHVuaW5nOiV2ZThSdzJrIw== \r\n"));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"Oscilloscope\"");
    EXPECT_TRUE(c->staysQuiet(20)) << "no Connection header: the connection stays";

    // With a Connection header the 401 announces close, and closes.
    ASSERT_TRUE(c->get("/morvadin.html", r, "Connection: keep-alive\r\n"));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.header("connection"), "close");
    EXPECT_NE(r.body.find("<HR><H1>Server Error: 401 Unauthorized</H1>"), std::string::npos);
    EXPECT_TRUE(c->closedByPeer());
    EXPECT_TRUE(process_.running());
}

TEST_F(BenchviewHttp, GeneratedPagesWithTheLiveIdentification)
{
    start();
    auto c = client();
    THttpReply r;
    ASSERT_TRUE(c->get("/Instrument.html", r));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<B><U>QV4-XT, V1.12/C7, SN-4242</U></B>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<IMG SRC=\"/images/pelanode.gif\" ALIGN=\"middle\" ALT=\"Pelanode\">"), std::string::npos);
    EXPECT_EQ(r.body.substr(r.body.size() - 7), "</HTML>");

    ASSERT_TRUE(c->get("/pelanode.jnlp", r, "Host: 127.0.0.1:8080\r\n"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/x-java-jnlp-file");
    size_t second = r.body.find('\n') + 1;
    EXPECT_EQ(r.body.substr(second, r.body.find('\n', second) - second),
              "<jnlp codebase=\"http://127.0.0.1:8080/\" href=\"pelanode.jnlp&#063;ip=127.0.0.1:8080\" spec=\"1.0+\">");

    ASSERT_TRUE(c->get("/morvadin.jnlp", r, "Host: 192.168.0.5\r\n"));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<jnlp codebase=\"http://192.168.0.5\" href=\"morvadin.jnlp\""), std::string::npos);
    EXPECT_NE(r.body.find("<argument>192.168.0.5</argument>\n"), std::string::npos);

    for (const char* page : {"/pelanode.jnlp", "/morvadin.jnlp"}) {
        ASSERT_TRUE(c->get(page, r));
        EXPECT_EQ(r.status, 503) << page;
        EXPECT_NE(r.body.find("Server Error: 503 Service Unavailable"), std::string::npos);
    }
    EXPECT_TRUE(process_.running());
}

TEST_F(BenchviewHttp, FileSystemAnswersStayInThePicturesAndUserFiles)
{
    ASSERT_TRUE(writeBoardFile("/media/private/calibration.cal.copy", "secret"));
    ASSERT_TRUE(writeBoardFile("/media/user/report.css", "p {}\r\n"));
    ::unlink(hostPath("/var/tmp/offpipe").c_str());
    ASSERT_EQ(::mkfifo(hostPath("/var/tmp/offpipe").c_str(), 0666), 0);
    start();
    auto c = client();
    for (const char* path : {"/media/private/calibration.cal", "/dev/zero", "/var/tmp/offpipe",
                             "/images/../../etc/passwd", "/images/", "/etc/hostname", "/media/private/calibration.cal.copy"}) {
        THttpReply r;
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(c->get(path, r)) << path;
        // What holds a reader (a pipe without a writer, a device without end) holds it for good.
        EXPECT_LT(std::chrono::steady_clock::now() - started, kHangBound / 2) << path;
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body.find(root_), std::string::npos) << path;
    }
    THttpReply r;
    ASSERT_TRUE(c->get("/x.png", r));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_NE(r.body.find("<HR><H1>Server Error: 404 Not Found</H1>\r\n<HR><H2>Filename: /x.png</H2>"),
              std::string::npos);

    ASSERT_TRUE(c->get("/images/pelanode.gif", r));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/gif");
    struct stat st;
    ASSERT_EQ(::stat(hostPath("/images/pelanode.gif").c_str(), &st), 0);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(st.st_size));
    EXPECT_EQ(r.body, httpLogoPictureBytes());

    ASSERT_TRUE(c->get("/media/user/report.css", r));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/css");
    EXPECT_EQ(r.body, "p {}\r\n");
    EXPECT_TRUE(process_.running());
}

TEST_F(BenchviewHttp, NoAnswerWithoutPathAndSixteenSessionsAtOnce)
{
    start();
    // A request line without a path: closed with nothing sent.
    for (const char* request : {"GET\r\n\r\n", "GET \r\nHost: a\r\n\r\n"}) {
        auto bare = client();
        ASSERT_TRUE(bare->send(request));
        EXPECT_TRUE(bare->closedByPeer()) << request;
        EXPECT_TRUE(bare->received().empty()) << request;
    }

    // Sixteen sessions, kept alive after their answers: a seventeenth client is served, in the
    // place of the session idle the longest, which is closed with nothing more sent.
    std::vector<std::unique_ptr<THttpTestClient>> sessions;
    for (int i = 0; i < kHttpMaxSessions; ++i) {
        THttpReply r;
        sessions.push_back(client());
        ASSERT_TRUE(sessions.back()->get("/favicon.ico", r)) << i;
    }
    auto seventeenth = client();
    THttpReply r;
    ASSERT_TRUE(seventeenth->send("GET /favicon.ico HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(seventeenth->read(r, false, kHangBoundMs));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(sessions.front()->closedByPeer());
    EXPECT_TRUE(sessions.front()->received().empty());
    for (size_t i = 1; i < sessions.size(); ++i)
        EXPECT_TRUE(sessions[i]->staysQuiet(1)) << i;

    EXPECT_TRUE(process_.running());
}

TEST_F(BenchviewHttp, IdleSessionsAreClosed)
{
    start({"BENCHVIEW_HTTP_IDLE_TIMEOUT_MS=300"});
    auto answered = client();
    THttpReply r;
    ASSERT_TRUE(answered->get("/favicon.ico", r));
    auto partial = client();
    ASSERT_TRUE(partial->send("GET /favicon.ico HTTP/1.1\r\n"));
    auto silent = client();
    auto started = std::chrono::steady_clock::now();
    for (auto* c : {answered.get(), partial.get(), silent.get()}) {
        EXPECT_TRUE(c->closedByPeer());
        EXPECT_TRUE(c->received().empty());
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150)) << "closed before the time-out";
    EXPECT_TRUE(process_.running());
}

// Sixteen clients that trickle their headers a byte at a time hold the server only until their
// header time runs out; a GET then gets its slot.
TEST_F(BenchviewHttp, TricklingHeadersHoldNoSessionBeyondTheHeaderTime)
{
    constexpr int kHeaderMs = 10000;
    start({"BENCHVIEW_HTTP_HEADER_TIMEOUT_MS=" + std::to_string(kHeaderMs)});
    std::vector<std::unique_ptr<THttpTestClient>> slow;
    for (int i = 0; i < kHttpMaxSessions; ++i) {
        slow.push_back(client());
        ASSERT_TRUE(slow.back()->send("GET /index.html HTTP/1.1\r\n"));
    }
    // A byte from each every half second for as long as the case waits: a header time that each
    // byte restarted would keep them until the 1500-byte buffer fills, after about 12 minutes;
    // one that holds ends them all at 10 s.
    std::vector<bool> closed(slow.size(), false);
    for (THangDeadline end; std::count(closed.begin(), closed.end(), false) > 0 && end.ahead();) {
        for (size_t i = 0; i < slow.size(); ++i) {
            if (!closed[i]) {
                slow[i]->send("X");
                closed[i] = slow[i]->closedByPeer(20);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (size_t i = 0; i < slow.size(); ++i) {
        EXPECT_TRUE(closed[i]) << "held past its header time: " << i;
        EXPECT_TRUE(slow[i]->received().empty()) << i;
    }
    THttpTestClient next;
    THttpReply r;
    ASSERT_TRUE(next.connect(kHangBoundMs));
    ASSERT_TRUE(next.send("GET /favicon.ico HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(next.read(r, false, kHangBoundMs));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(process_.running());
}

// A request too large for the buffer: the client reads the 400 page and then the end of the
// stream, also when the rest of its request comes after the answer, or when it is still
// reading a large answer in front of the page.
TEST_F(BenchviewHttp, OversizeRequestGetsItsPageBeforeTheClose)
{
    start();
    struct Row {
        size_t first, later;
        bool behindALargeAnswer;
    };
    for (const Row& row : {Row{4000, 0, false}, Row{60000, 0, false}, Row{1600, 3000, false}, Row{4000, 0, true}}) {
        SCOPED_TRACE(std::to_string(row.first) + "+" + std::to_string(row.later) + (row.behindALargeAnswer ? " behind" : ""));
        THttpTestClient c;
        ASSERT_TRUE(c.connect(kHangBoundMs, row.behindALargeAnswer ? 2048 : 0));
        const std::string oversize = "GET /index.html HTTP/1.1\r\nX-Filler: " + std::string(row.first, 'f');
        ASSERT_TRUE(c.send(row.behindALargeAnswer ? "GET /Morvadin.jar HTTP/1.1\r\n\r\n" + oversize : oversize));
        THttpReply r;
        if (row.behindALargeAnswer) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_TRUE(c.read(r));
            EXPECT_EQ(r.status, 200);
        }
        if (row.later > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the answer is out
            c.send(std::string(row.later, 'g') + "\r\n\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(c.read(r));
        EXPECT_EQ(r.status, 400);
        EXPECT_NE(r.body.find("400 Bad Request"), std::string::npos);
        EXPECT_TRUE(c.closedByPeer());
    }
    EXPECT_TRUE(process_.running());
}

TEST_F(BenchviewHttp, ProgramSeedsThePicturesIntoAFreshRoot)
{
    // A root the program seeds itself.
    removeTree(hostPath("/images"));
    ASSERT_EQ(::unlink(hostPath("/sim/seeded").c_str()), 0);
    start();
    auto c = client();
    THttpReply r;
    ASSERT_TRUE(c->get("/images/splash.jpg", r));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(r.body, resource("splash.jpg"));
    ASSERT_TRUE(c->get("/images/pelanode.gif", r));
    EXPECT_EQ(r.body, resource("pelanode.gif"));
}

} // namespace
