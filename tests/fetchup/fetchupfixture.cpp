/*
 * Boots the simulated board for each test, makes a served folder under the test root, creates a
 * certificate and key for the in-process firmware server, starts that server over the folder and
 * writes a scenario that points the board at the server's URL. TearDown stops the server before
 * the base class tears down. Tests then place board files with put, publish server files with
 * serve, build "digest  name" indexes from md5, and run fetchup as a child process whose exit
 * status they check.
 */
#include "tests/fetchup/fetchupfixture.h"

#include "board/board.h"
#include "board/sim/simboard.h"
#include "tests/support/benchviewprocess.h"
#include "tests/support/hangbound.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

void FetchupTest::SetUp()
{
    SimBoardTest::SetUp();
    std::string why;
    ASSERT_TRUE(simboard::boot(&why)) << why;
    // The folder must exist before server_.start serves from it; mkdir's result is ignored, so a
    // folder that already exists does no harm.
    served_ = root_ + "/served";
    ::mkdir(served_.c_str(), 0755);
    ASSERT_TRUE(simboard::makeServerCertificate(hostPath("/sim/fw-cert.pem"), hostPath("/sim/fw-key.pem"), &why))
        << why;
    ASSERT_TRUE(server_.start(served_, hostPath("/sim/fw-cert.pem"), hostPath("/sim/fw-key.pem"), &why)) << why;
    writeScenario(server_.url());
}

void FetchupTest::TearDown()
{
    server_.stop();
    SimBoardTest::TearDown();
}

void FetchupTest::writeScenario(const std::string& server, const std::string& caFile, double speedFactor)
{
    simboard::TScenario s = simboard::defaultScenario();
    s.speedFactor = speedFactor;
    s.firmware.server = server;
    s.firmware.caFile = caFile;
    put(simboard::kScenarioPath, simboard::scenarioToJson(s));
}

void FetchupTest::serve(const std::string& name, const std::string& content)
{
    // The served file is replaced whole and written in binary, so its bytes match content exactly;
    // a failed write is not reported.
    std::ofstream(served_ + "/" + name, std::ios::binary | std::ios::trunc) << content;
}

void FetchupTest::put(const char* boardPath, const std::string& content)
{
    const std::string path = hostPath(boardPath);
    // Makes every ancestor folder of the host path, but not its last part: for "/t/x/y", the finds
    // at indexes 2 and 4 give "/t" and "/t/x". Errors, including folders that already exist, are
    // ignored.
    for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
        ::mkdir(path.substr(0, at).c_str(), 0755);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool FetchupTest::exists(const char* boardPath) const { return ::access(hostPath(boardPath).c_str(), F_OK) == 0; }

std::string FetchupTest::md5(const std::string& content)
{
    // Qt's toHex gives 32 lower-case hex digits, the form the indexes are built with.
    return QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5).toHex().toStdString();
}

std::string FetchupTest::index(const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string text;
    // Two blanks separate digest and name; the tests show that a line with a single blank is
    // skipped.
    for (const auto& f : files)
        text += md5(f.second) + "  " + f.first + "\n";
    return text;
}

int FetchupTest::run(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    BenchviewProcess p;
    BenchviewProcess::Options o;
    o.args = args;
    o.environment = environment;
    o.root = root_;
    o.portOffset = portOffset_;
    o.logPath = root_ + "/fetchup.log";
    // -1 covers both a program that could not be started and one still running when kHangBound
    // expires.
    if (!p.start(besideProgram(FETCHUP_EXE), o))
        return -1;
    int status = 0;
    if (!p.waitExit(kHangBound, &status))
        return -1;
    // A signal is reported the way a shell reports it, as 128 plus its number, so a program killed
    // by SIGKILL yields 128 + SIGKILL, which the power-cut tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
