// One pass of the controller loop per record: activity mark, meter hold, request key, screen
// saver, every request kind, and the completion of SCPI requests.
#include "tests/core/command_fixture.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/acquisit.h"
#include "board/lock.h"
#include "core/scale.h"
#include "hardware/CmdesBase.h"
#include "hardware/handshake.h"
#include "network/requestkey.h"
#include "ui/viewer/viewereventlistfactory.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Identities of threads that do not run in these tests: any distinct non-zero values.
const pthread_t kFakeScpi = static_cast<pthread_t>(0x5C01);
const pthread_t kFakeKeys = static_cast<pthread_t>(0x7A01);
const pthread_t kFakeWeb = static_cast<pthread_t>(0x3E01);
const pthread_t kFakeRealTime = static_cast<pthread_t>(0x47A1);
const pthread_t kFakeAcquisit = static_cast<pthread_t>(0xAC01);

// Fixture that gives each thread identity a distinct value, so the controller's sender checks can
// tell records apart. The controller identity is the test's own thread, so the restart messages
// the loop posts carry comm() as their sender.
class CommandLoopTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        // The test thread stands as the controller. Each expected TLongArray and bus record below
        // is therefore stamped with comm().
        COMM_id = pthread_self();
        SCPI_id = kFakeScpi;
        TRAD_id = kFakeKeys;
        tWEBSd_id = kFakeWeb;
        RTAC_id = kFakeRealTime;
        ACQU_id = kFakeAcquisit;
    }

    // These helpers read the identity at each call, so once a test overwrites SCPI_id or RTAC_id,
    // later calls return the new sender value.
    static intptr_t scpi() { return senderValue(SCPI_id); }
    static intptr_t keys() { return senderValue(TRAD_id); }
    static intptr_t web() { return senderValue(tWEBSd_id); }
    static intptr_t realTime() { return senderValue(RTAC_id); }
    static intptr_t comm() { return senderValue(COMM_id); }

    // Field order is kind, code, aux, value, a float left at 0.0f, sender. Pointers such as file
    // names and images travel as intptr_t in aux or value.
    static pipe_dial record(uint16_t kind, int32_t code, intptr_t aux, intptr_t value, intptr_t sender)
    {
        return pipe_dial{kind, code, aux, value, 0.0f, sender};
    }

    // One controller pass over a single record. Tests then inspect the data block, the bridge's
    // call log, the pause log and the message boxes the pass filled.
    static void apply(pipe_dial r) { applyRequest(r); }

    // The real-time thread (idle: the record acquires nothing), so that suspends return; it takes
    // the place of the fake identity.
    static void startRealTimeStandin()
    {
        // startAcquisitionThread receives the address of RTAC_id, which is cleared first. Helpers
        // that read RTAC_id afterwards see whatever the start left there.
        RTAC_id = 0;
        ASSERT_EQ(startAcquisitionThread(&RTAC_id, startacq, nullptr, 15, "startacq"), 0);
    }

    // The log is cumulative, so callers pass a running total (++resumes) rather than 1. A false
    // return means kHangBoundMs passed first, which is why callers ASSERT on it.
    static bool waitResumes(size_t count)
    {
        return acquisitLogWait([count](const TAcquisitLog& s) { return s.resumes.size() >= count; }, kHangBoundMs);
    }

    // Counted from this test's setup, so expectations are absolute totals, not deltas per row.
    static int releases() { return scpiReleases(); }

    std::vector<std::string> messages() { return bridge()->callsStartingWith("screenMessage("); }

    // Reads the host copy of the board file; the content is compared as a string, so an absent
    // file and an empty one must be told apart by stat instead.
    std::string autoOff() const { return readHostFile(hostPath("/var/tmp/auto_off")); }
};

// --- Sender matching ------------------------------------------------------------------------

TEST_F(CommandLoopTest, SenderMatchingNeverTakesAnUnwrittenIdentityForTheUserInterface)
{
    // A zero sender is the user interface; -1 matches no identity.
    EXPECT_TRUE(isSender(0, MENU_id));
    EXPECT_FALSE(isSender(-1, MENU_id));
    EXPECT_TRUE(isSender(scpi(), SCPI_id));
    EXPECT_FALSE(isSender(keys(), SCPI_id));

    // With the identities cleared, a zero sender must not match them, or every menu record would
    // look like it came from SCPI or the real-time thread.
    SCPI_id = 0;
    RTAC_id = 0;
    EXPECT_FALSE(isSender(0, SCPI_id));
    EXPECT_FALSE(isSender(0, RTAC_id));

    // A user-interface record before the SCPI thread exists: no release.
    apply(record(0, 0, 0, 0, 0));
    EXPECT_EQ(releases(), 0);
    // A failed trace save from the user interface before the real-time thread exists: no hold.
    startRealTimeStandin();
    RTAC_id = 0;
    // A null name makes the save fail. Only a failure from the real-time thread queues a hold, so
    // nothing reaches the controller's box.
    apply(record(REQ_FILE, fileTraceSave, 0, 0, 0));
    EXPECT_TRUE(drain(o_g_consMessageBox).empty());
}

// --- User activity ------------------------------------------------------------------------

TEST_F(CommandLoopTest, ActivityMarkOnlyForUserSenders)
{
    struct Row {
        const char* who;
        intptr_t sender;
        bool marks;
    };
    // Keys, menu (sender 0), SCPI and web count as user activity. Real-time, timer, controller,
    // acquisition and light-sensor records do not.
    const Row rows[] = {
        {"keys", keys(), true},       {"menu", 0, true},           {"scpi", scpi(), true},
        {"web", web(), true},         {"real-time", realTime(), false}, {"timer", kSenderTimer, false},
        {"controller", comm(), false}, {"acquisit", senderValue(ACQU_id), false},
        {"light sensor", kSenderLightSensor, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.who);
        // The file is emptied before each row, so a mark left by an earlier row cannot pass for
        // this row's. A mark writes a single space into it.
        ASSERT_TRUE(writeBoardFile("/var/tmp/auto_off", ""));
        apply(record(0, 0, 0, 0, row.sender));
        EXPECT_EQ(autoOff(), row.marks ? " " : "");
    }
}

// With no file present, stat fails after a key record: the mark writes only into an existing file.
TEST_F(CommandLoopTest, ActivityMarkNeverCreatesTheFile)
{
    apply(record(0, 0, 0, 0, keys()));
    struct stat st;
    EXPECT_NE(stat(hostPath("/var/tmp/auto_off").c_str(), &st), 0);
}

// --- Held meter ---------------------------------------------------------------------------

TEST_F(CommandLoopTest, HeldMeterRunsAgainInsteadOfAKeyOrTouchRequest)
{
    // Both key and touch senders are covered. instrumentMode 128 with acqRunStop 1 is the held
    // meter of these tests.
    for (intptr_t sender : {keys(), intptr_t{0}}) {
        data.instrumentMode = 128;
        data.acqRunStop = 1;
        data.traceOnCh1 = 0;
        // The held meter consumes the request: the run flag drops to 0, the trace setting stays 0,
        // and, unlike an SCPI request, nothing is queued again.
        apply(record(REQ_SET_PARAM, param::traceOnCh1, 7, 1, sender));
        EXPECT_EQ(data.acqRunStop, 0);
        EXPECT_EQ(data.traceOnCh1, 0);
        EXPECT_TRUE(drain(o_g_consMessageBox).empty());
    }
}

TEST_F(CommandLoopTest, HeldMeterAppliesAnScpiRequestAfterTheRunAndReleasesOnce)
{
    // A setting that restarts nothing, so that the SCPI request completes in its own pass.
    data.instrumentMode = 128;
    data.acqRunStop = 1;
    data.keyLock = 0;
    // The record is kept so that the queued copy can be compared field by field.
    const pipe_dial original = record(REQ_SET_PARAM, param::keyLock, 7, 1, scpi());
    apply(original);

    // First pass: the meter runs again, the setting is not applied yet, no release happens, and
    // the record is queued unchanged on the controller's box.
    EXPECT_EQ(data.acqRunStop, 0);
    EXPECT_EQ(data.keyLock, 0);
    EXPECT_EQ(releases(), 0);
    const auto queued = drain(o_g_consMessageBox);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0], original);

    // Second pass: acqRunStop is 0 by now, so the copy is applied normally and the SCPI request is
    // released exactly once. b_g_scpiOrigin stays false because no restart is waited for.
    apply(queued[0]);
    EXPECT_EQ(data.keyLock, 1);
    EXPECT_EQ(releases(), 1);
    EXPECT_FALSE(b_g_scpiOrigin);
}

TEST_F(CommandLoopTest, HeldMeterLeavesProbeEventsAndOtherSendersAlone)
{
    data.instrumentMode = 128;
    data.acqRunStop = 1;
    // A web request is applied at once and leaves the meter held.
    apply(record(REQ_SET_PARAM, param::traceOnCh1, 0, 1, web()));
    EXPECT_EQ(data.traceOnCh1, 1);
    EXPECT_EQ(data.acqRunStop, 1);

    startRealTimeStandin();
    simboard::clearLog();
    apply(record(REQ_PROBE_EVENT, 0, 0, 0, keys()));
    EXPECT_EQ(data.acqRunStop, 1);
    EXPECT_EQ(probeBusesRead(), std::vector<int>{0});
}

// --- Request key ----------------------------------------------------------------------------

TEST_F(CommandLoopTest, RequestKeyRenewedForKeyScreenAndScpiSettingsOnly)
{
    struct Row {
        const char* who;
        uint16_t kind;
        intptr_t sender;
        bool renews;
    };
    // Only REQ_SET_PARAM from keys, menu or SCPI renews the key. Web and timer settings, and
    // another kind from keys, leave it.
    const Row rows[] = {
        {"keys", REQ_SET_PARAM, keys(), true},    {"menu", REQ_SET_PARAM, 0, true},
        {"scpi", REQ_SET_PARAM, scpi(), true},    {"web", REQ_SET_PARAM, web(), false},
        {"timer", REQ_SET_PARAM, kSenderTimer, false}, {"keys, other kind", REQ_SCREEN, keys(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.who);
        // Any change counts as a renewal; no particular new value is expected.
        const int32_t before = l_g_requestKey.load();
        // The same code is used on every row, so only the kind and sender differ.
        apply(record(row.kind, param::spareWord1, 0, 1, row.sender));
        EXPECT_EQ(l_g_requestKey.load() != before, row.renews);
    }
}

// --- Screen saver -----------------------------------------------------------------------------

TEST_F(CommandLoopTest, ScreenSaverOnKeyAndTouchOnlyWakeIt)
{
    // The record the loop queues to itself to end the saver: REQ_SCREEN_SAVER code 3 from the
    // timer sender.
    const pipe_dial wake{REQ_SCREEN_SAVER, 3, 0, 0, 0.0f, kSenderTimer};
    for (intptr_t sender : {keys(), intptr_t{0}}) {
        ScreenSaverActif = 1;
        data.traceOnCh1 = 0;
        bridge()->clear();
        // While the saver is on, a key or touch record is swallowed: no setting change, no screen
        // call, only the wake-up record queued.
        apply(record(REQ_SET_PARAM, param::traceOnCh1, 0, 1, sender));
        EXPECT_EQ(data.traceOnCh1, 0);
        EXPECT_TRUE(bridge()->calls().empty());
        EXPECT_EQ(drain(o_g_consMessageBox), std::vector<pipe_dial>{wake});
    }
    EXPECT_EQ(ScreenSaverActif.load(), 1);  // the wake-up record turns it off in its own pass
}

TEST_F(CommandLoopTest, ScreenSaverOnScpiAndWebRequestsWakeItAndAreApplied)
{
    const pipe_dial wake{REQ_SCREEN_SAVER, 3, 0, 0, 0.0f, kSenderTimer};
    // SCPI and web records also queue the wake-up, but they are applied in the same pass.
    for (intptr_t sender : {scpi(), web()}) {
        ScreenSaverActif = 1;
        data.keyLock = 0;
        apply(record(REQ_SET_PARAM, param::keyLock, 0, 1, sender));
        EXPECT_EQ(data.keyLock, 1);
        EXPECT_EQ(drain(o_g_consMessageBox), std::vector<pipe_dial>{wake});
    }
    // One release for the whole loop: only the SCPI row has a request to complete.
    EXPECT_EQ(releases(), 1);
}

TEST_F(CommandLoopTest, ScreenSaverOnOtherSendersNeitherWakeNorDrop)
{
    ScreenSaverActif = 1;
    // A real-time record with the saver on is applied, and queues no wake-up.
    apply(record(REQ_SET_PARAM, param::traceOnCh1, 0, 1, realTime()));
    EXPECT_EQ(data.traceOnCh1, 1);
    EXPECT_TRUE(drain(o_g_consMessageBox).empty());
}

TEST_F(CommandLoopTest, ScreenSaverRequestCodes)
{
    struct Row {
        uint8_t before;
        int32_t code;
        uint8_t after;
    };
    // Codes by the rows: 1 turns the saver on, 3 turns it off, 5 toggles it (0→1, 1→0), and 7
    // leaves it as it was.
    const Row rows[] = {{0, 1, 1}, {1, 3, 0}, {0, 5, 1}, {1, 5, 0}, {1, 7, 1}, {0, 7, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.before) + " code " + std::to_string(row.code));
        // Histories are cleared so that each row sees only its own gpio writes.
        simboard::clearHistories();
        ScreenSaverActif = row.before;
        data.channelFlags = 0xFFFF;  // rebuilt from the switches only by the wake-up
        apply(record(REQ_SCREEN_SAVER, row.code, 0, 0, kSenderTimer));
        EXPECT_EQ(ScreenSaverActif.load(), row.after);
        // One screen-saver switch, on or off (gpio144 follows it).
        const auto saver = simboard::gpioHistory(144);
        // Even code 7, which changes nothing, writes the switch once with the resulting state.
        ASSERT_EQ(saver.size(), 1u);
        EXPECT_EQ(saver[0].text, row.after ? "1" : "0");
        // Only code 3 rebuilds channelFlags. Code 5 turning the saver off leaves them at 0xFFFF.
        EXPECT_EQ(data.channelFlags == 0xFFFF, row.code != 3);
        // Whenever the saver ends up off (code 3; code 5 from on; code 7 from off), restart 38 for
        // all channels is posted with a clear. When it ends up on, nothing is posted.
        const auto sent = drain(o_g_acquMessageBox);
        if (row.after)
            EXPECT_TRUE(sent.empty());
        else
            EXPECT_EQ(sent, (std::vector<TLongArray>{{38, CH_ALL, ACQ_RESTART_CLEAR, comm()}}));
    }
}

// --- REQ_FILE -----------------------------------------------------------------------------------

TEST_F(CommandLoopTest, FileActionsWriteOrReadTheirFileShowTheirMessagesAndRestart)
{
    // Writable buffers whose addresses ride in the record: the comment in aux, the name in value.
    static char name[] = "/media/user/traces/run 1.trc";
    static char comment[] = "note";
    struct Row {
        int32_t action;
        const char* file;  // written or read by the action, "" for none
        long size;
        std::vector<std::string> screen;
        std::vector<TLongArray> restart;
    };
    // Each save shows message 14 with the base name of the path, and trace and mask saves add
    // message 0. Trace recall posts restart 214 on CH_MASK_TRACE; batch recall posts restart 8 on
    // all channels.
    const std::vector<Row> rows = {
        {fileTraceSave, "run 1.trc", 800258, {"screenMessage(14,run 1.trc)", "screenMessage(0,)"}, {}},
        {fileSetupSave, "run 1.trc.cfg", 1360, {"screenMessage(14,run 1.trc)"}, {}},
        {fileFunctionSave, "run 1.trc.fct", 128 + 3 + 9, {"screenMessage(14,run 1.trc)"}, {}},
        {fileHarmonicSave, "run 1.trc.txt", 300, {"screenMessage(14,run 1.trc)"}, {}},
        {fileMaskSave, "run 1.trc.msk", 400194, {"screenMessage(14,run 1.trc)", "screenMessage(0,)"}, {}},
        {fileTraceRecall, "run 1.trc", 800258, {}, {{214, CH_MASK_TRACE, ACQ_RESTART_CLEAR, 0}}},
        {fileBatchRecall, "", 0, {}, {{8, CH_ALL, ACQ_RESTART_CLEAR, 0}}},
    };
    // Everything lands beside the traces; the batch directory is there but empty.
    ASSERT_EQ(mkdir(hostPath("/media/user/traces").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(hostPath("/media/private/batch").c_str(), 0777), 0);
    // The 300-byte harmonic source reappears as run 1.trc.txt with the same size.
    ASSERT_TRUE(writeBoardFile("/media/private/harmonic.txt", std::string(300, 'h')));
    // The function save needs a linked function with a formula. Otherwise it reports that there is
    // nothing to save, as the base-name test shows.
    const TLinks links = linkEverything();
    // Two channels, so the trace save holds both and the recall gives channel 2 a memory.
    data.channelFlags = 3;
    static char function[] = "ch1+ch2";
    ASSERT_TRUE(links.function[0]->SetFonctionString(function, false));
    data.memoryTraceCh2 = 0;
    startRealTimeStandin();
    size_t resumes = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        bridge()->clear();
        // Every action gets the same record from the menu sender. Only the action code changes.
        apply(record(REQ_FILE, row.action, reinterpret_cast<intptr_t>(comment), reinterpret_cast<intptr_t>(name), 0));

        EXPECT_EQ(bridge()->calls(), row.screen);
        // An empty file string skips the size check.
        if (*row.file) {
            struct stat st;
            ASSERT_EQ(stat((hostPath("/media/user/traces") + "/" + row.file).c_str(), &st), 0);
            EXPECT_EQ(st.st_size, row.size);
        }
        // The rows are written with sender 0 and stamped here, since the loop posts its restarts
        // as the controller.
        std::vector<TLongArray> expected = row.restart;
        for (auto& m : expected)
            m.senderId = comm();
        EXPECT_EQ(drain(o_g_acquMessageBox), expected);
        // Suspended and resumed with 2 around the work.
        ASSERT_TRUE(waitResumes(++resumes));
        EXPECT_EQ(acquisitLog().resumes.back(), SYNCHRO_RESUME);
    }
    // The recall took the saved channels as memories.
    EXPECT_EQ(data.memoryTraceCh2, 1);
    // The recalled channel 2 trace takes identifier 512.
    EXPECT_EQ(links.channel[1]->identifier, 512);
    // The batch recall ran: it lists the batch directory but never leaves the process in that
    // private folder, where relative names would be written.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_NE(std::string(cwd), hostPath("/media/private/batch"));
    // One resume per row, the batch recall included.
    EXPECT_EQ(acquisitLog().resumes.size(), rows.size());
}

TEST_F(CommandLoopTest, FileMessageShowsTheBaseName)
{
    startRealTimeStandin();
    struct Row {
        const char* name;
        const char* shown;
    };
    // The shown name is the last path component: a trailing slash leaves it empty, a null name
    // shows empty, and non-ASCII bytes pass through byte for byte.
    for (const Row row : {Row{"plain", "plain"}, Row{"/a/b/c.trc", "c.trc"}, Row{"dir/", ""}, Row{nullptr, ""},
                          Row{"mesure-\xc3\xa9t\xc3\xa9", "mesure-\xc3\xa9t\xc3\xa9"}}) {
        bridge()->clear();
        apply(record(REQ_FILE, fileFunctionSave, 0, reinterpret_cast<intptr_t>(row.name), 0));
        ASSERT_FALSE(bridge()->calls().empty());
        EXPECT_EQ(bridge()->calls().front(), std::string("screenMessage(14,") + row.shown + ")");
        // A missing name reaches the file function, which reports it; otherwise there is no
        // function to save.
        EXPECT_EQ(bridge()->calls().back(), row.name ? "screenMessage(24,)" : "screenMessage(19,)");
    }
}

TEST_F(CommandLoopTest, HarmonicCopyWithoutANameFailsWithoutTheCopy)
{
    startRealTimeStandin();
    ASSERT_TRUE(writeBoardFile("/media/private/harmonic.txt", std::string(300, 'h')));
    apply(record(REQ_FILE, fileHarmonicSave, 0, 0, 0));
    EXPECT_EQ(messages().back(), "screenMessage(19,)");
    struct stat st;
    EXPECT_NE(stat(hostPath("/media/user/harmonic").c_str(), &st), 0);
}

TEST_F(CommandLoopTest, FileResultReportFollowsTheSender)
{
    startRealTimeStandin();
    struct Row {
        const char* who;
        intptr_t sender;
        int result;
        int deviceError;  // -1: unchanged
        std::vector<std::string> screen;
        std::vector<int> pauses;
    };
    // From SCPI, failure result 20 is stored as deviceError 22 and success as 0, with no screen or
    // pause. From the menu, failure shows message 20 and pauses 100, leaving deviceError alone.
    const Row rows[] = {
        {"scpi failure", scpi(), 20, 22, {}, {}},
        {"scpi success", scpi(), 0, 0, {}, {}},
        {"menu failure", 0, 20, -1, {"screenMessage(20,)"}, {100}},
        {"menu success", 0, 0, -1, {}, {}},
    };
    // A trace file of no channel recalls nothing and succeeds; one cut in its mask fails.
    const std::string header = ".trc" + std::string(124, '.');
    // The header is 4 + 124 = 128 bytes. Two zero bytes follow for the empty mask, while the cut
    // file has one byte after the header.
    ASSERT_TRUE(writeBoardFile("/media/user/empty.trc", header + std::string(2, '\0')));
    ASSERT_TRUE(writeBoardFile("/media/user/cut.trc", header + "."));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.who);
        // Sentinel 5 shows whether the report wrote deviceError.
        data.deviceError = 5;
        bridge()->clear();
        TPauseLog::instance().clear();
        const char* path = row.result == 0 ? "/media/user/empty.trc" : "/media/user/cut.trc";
        apply(record(REQ_FILE, fileTraceRecall, 0, reinterpret_cast<intptr_t>(path), row.sender));
        EXPECT_EQ(data.deviceError, row.deviceError < 0 ? 5 : row.deviceError);
        EXPECT_EQ(bridge()->calls(), row.screen);
        EXPECT_EQ(pauses(), row.pauses);
        // Restarts are discarded so they cannot leak into the next row's checks.
        drain(o_g_acquMessageBox);
    }
}

TEST_F(CommandLoopTest, UnknownFileActionSuspendsResumesAndReportsNothing)
{
    startRealTimeStandin();
    data.deviceError = 5;
    // Action 99 matches nothing, yet the pass still suspends and resumes once and completes the
    // SCPI request. No message, error or restart follows.
    apply(record(REQ_FILE, 99, 0, 0, scpi()));
    EXPECT_TRUE(bridge()->calls().empty());
    EXPECT_EQ(data.deviceError, 5);
    EXPECT_TRUE(drain(o_g_acquMessageBox).empty());
    ASSERT_TRUE(waitResumes(1));
    EXPECT_EQ(acquisitLog().resumes.size(), 1u);
    EXPECT_EQ(releases(), 1);
}

TEST_F(CommandLoopTest, FailedSaveFromTheRealTimeThreadHoldsTheAcquisition)
{
    startRealTimeStandin();
    // The hold: REQ_SET_PARAM setting acqRunStop to 1 from sender 0, queued to the controller.
    const pipe_dial hold{REQ_SET_PARAM, param::acqRunStop, 0, 1, 0.0f, 0};
    struct Row {
        const char* who;
        int32_t action;
        intptr_t sender;
        const char* name;
        bool holds;
    };
    // An empty name fails, and so does a mask name that already exists. A saved trace, or a
    // failure from the menu, queues no hold.
    const Row rows[] = {
        {"trace, real-time, failed", fileTraceSave, realTime(), "", true},
        {"mask, real-time, failed", fileMaskSave, realTime(), "/media/user/exists.msk", true},
        {"trace, real-time, saved", fileTraceSave, realTime(), "/media/user/t", false},
        {"trace, menu, failed", fileTraceSave, 0, "", false},
    };
    ASSERT_TRUE(writeBoardFile("/media/user/exists.msk", "old"));
    linkEverything();
    data.channelFlags = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.who);
        apply(record(REQ_FILE, row.action, 0, reinterpret_cast<intptr_t>(row.name), row.sender));
        EXPECT_EQ(drain(o_g_consMessageBox), row.holds ? std::vector<pipe_dial>{hold} : std::vector<pipe_dial>{});
    }
    // The failed mask save leaves the existing file's content untouched.
    EXPECT_EQ(readHostFile(hostPath("/media/user/exists.msk")), "old");
}

TEST_F(CommandLoopTest, SaveAndRestartNeverSuspendsAndSetsTheDoneFlagUnderItsMutex)
{
    startRealTimeStandin();
    linkEverything();
    data.channelFlags = 1;
    // Cleared first so that only this save can set it.
    b_g_saveRestartDone = false;

    // The real-time side's wait: it may start before or after the signal.
    std::atomic<bool> woke{false};
    // The flag is checked under the mutex before each wait, so a signal sent before the waiter
    // blocks is not lost. A timed-out wait breaks the loop, so join returns by the deadline.
    std::thread waiter([&] {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 30;  // the save syncs its file: slow on a busy disk
        TMutexLock lock(o_g_synchroSavRelMutex);
        while (!b_g_saveRestartDone)
            if (pthread_cond_timedwait(&o_g_synchroSavRelCond, &o_g_synchroSavRelMutex, &deadline) != 0)
                break;
        // Read while still holding the mutex, so it sees the flag as the save left it.
        woke = b_g_saveRestartDone;
    });
    apply(record(REQ_FILE, fileTraceSaveAlt, 0, reinterpret_cast<intptr_t>("/media/user/alt"), realTime()));
    waiter.join();

    EXPECT_TRUE(woke);
    EXPECT_EQ(bridge()->calls(), (std::vector<std::string>{"screenMessage(14,alt)", "screenMessage(0,)"}));
    // This action never suspends, so no resume is logged.
    EXPECT_TRUE(acquisitLog().resumes.empty());
    // The file it wrote comes back through the recall.
    EXPECT_EQ(readHostFile(hostPath("/media/user/alt.trc")).size(), 128u + 2 + 400064);
    data.memoryTraceCh1 = 0;
    // The recall of that file gives channel 1 a memory, showing the file can be read back.
    apply(record(REQ_FILE, fileTraceRecall, 0, reinterpret_cast<intptr_t>("/media/user/alt.trc"), 0));
    EXPECT_EQ(data.memoryTraceCh1, 1);
}

TEST_F(CommandLoopTest, SetupImageIsAppliedAndAnnouncedToTheBusThread)
{
    startRealTimeStandin();
    data.instrumentMode = 17;
    data.deviceError = 5;
    data.probeCoeffCh1 = 10;
    data.busDiag = 1;
    std::snprintf(data.busFileName, sizeof data.busFileName, "CanHS_500kbps.bus");
    // The bus thread took the image before the user chose another file.
    static database image;
    std::memcpy(&image, &init_par, sizeof image);
    // Each changed field differs from the live data, so the checks can tell which source each
    // result came from.
    image.traceOnCh3 = 1;
    image.timeBaseIndex = 12;
    image.instrumentMode = 17;
    image.deviceError = 0;
    image.hwChannelMask = 0;
    image.probeCoeffCh1 = 1;
    image.busDiag = 0;
    std::snprintf(image.busFileName, sizeof image.busFileName, "RS232_9600bps.bus");

    apply(record(REQ_FILE, fileSetupApply, 0, reinterpret_cast<intptr_t>(&image), scpi()));

    EXPECT_EQ(data.traceOnCh3, 1);
    // The hardware mask comes from us_g_hwChannels, not the image's 0.
    EXPECT_EQ(data.hwChannelMask, us_g_hwChannels);
    // The instrument's own fields stay as they are live; the diagnosis flag is the image's.
    EXPECT_STREQ(data.busFileName, "CanHS_500kbps.bus");
    EXPECT_EQ(data.probeCoeffCh1, 10);
    EXPECT_EQ(data.busDiag, 0);
    // The time base is applied and the derived scales recomputed.
    EXPECT_EQ(data.userTimeBase, 12);
    // The live probe coefficient 10 stays, so voltsPerDivCh1 is the sensitivity times 10.
    EXPECT_FLOAT_EQ(data.voltsPerDivCh1, GetSensitivity(data.sensitivityCh1, SCALE_SCOPE) * data.probeCoeffCh1);
    EXPECT_EQ(bridge()->calls(), std::vector<std::string>{"screenMaj(29)"});
    // One restart 29 for all channels with ACQ_RESTART_32, and in bus mode one BUS_STEP_APPLIED
    // notice to the bus thread.
    EXPECT_EQ(drain(o_g_acquMessageBox), (std::vector<TLongArray>{{29, CH_ALL, ACQ_RESTART_32, comm()}}));
    EXPECT_EQ(drain(o_g_busMessageBox),
              (std::vector<pipe_dial>{{REQ_BUS_STEP, BUS_STEP_APPLIED, 0, 0, 0.0f, comm()}}));
    // No report: the record has become the controller's. The SCPI request still completes
    // when the restart is acknowledged.
    EXPECT_EQ(data.deviceError, 5);
    // The SCPI request now waits for the restart acknowledgement (pendingAcknowledge 8), instead
    // of being reported and released in this pass.
    EXPECT_EQ(pendingAcknowledge, 8);
}

TEST_F(CommandLoopTest, SetupImageOutsideBusModeIsNotForwardedAndAMissingImageFails)
{
    startRealTimeStandin();
    static database image;
    std::memcpy(&image, &init_par, sizeof image);
    // From the menu and outside mode 17, the bus thread hears nothing.
    apply(record(REQ_FILE, fileSetupApply, 0, reinterpret_cast<intptr_t>(&image), 0));
    EXPECT_TRUE(drain(o_g_busMessageBox).empty());

    bridge()->clear();
    data.traceOnCh2 = 1;
    // A null image changes no setting and shows message 20.
    apply(record(REQ_FILE, fileSetupApply, 0, 0, 0));
    EXPECT_EQ(data.traceOnCh2, 1);
    EXPECT_EQ(bridge()->calls(), std::vector<std::string>{"screenMessage(20,)"});
    EXPECT_EQ(drain(o_g_acquMessageBox).size(), 1u);  // only the first request's restart
}

TEST_F(CommandLoopTest, LoggerRecallStartsTheEventSearchAndResetsTheZooms)
{
    startRealTimeStandin();
    std::strcpy(data.loggerFileName, "rec-\xc3\xa9.rec");
    data.zoomState = 2;
    data.horizPosition = 500;
    data.zoomWidth = 4.0f;
    data.vZoomFactor = 3.0f;
    data.xyZoomPosition = 9;
    // The recall of a missing file leaves channel 1's buffer as it is: one fall below the
    // level, five samples long, ending at sample 14.
    std::vector<uint32_t> channel1(TAcquisition::kNormalisedSamples, 0x80000000u);
    std::fill(channel1.begin(), channel1.begin() + 10, 500000u);
    std::fill(channel1.begin() + 10, channel1.begin() + 15, 540000u);
    // The static buffer pointer is swapped for this vector and restored at the end, so it never
    // points at freed storage.
    uint32_t* const savedBuffer = TAcquisition::Voie1Normalisee;
    TAcquisition::Voie1Normalisee = channel1.data();
    data.eventSource = 0;
    data.eventType = 1;
    data.eventLevel1 = 524256;
    data.eventDuration = 5;
    {
        // The worker's address rides in aux. The inner scope destroys it before the buffer is
        // restored.
        ViewerEventListFactory worker;

        apply(record(REQ_FILE, fileLoggerRecall, reinterpret_cast<intptr_t>(&worker),
                     reinterpret_cast<intptr_t>("f.rec"), 0));

        QStringList events;
        worker.getEventList(events);
        ASSERT_EQ(events.size(), 1);
        EXPECT_TRUE(events[0].endsWith(QLatin1String("|9"))) << events[0].toStdString();
        // The recall resets both zooms: positions to 0, the widths to 40 and the vertical factor
        // to 1.
        EXPECT_EQ(data.zoomState, 0);
        EXPECT_EQ(data.horizPosition, 0);
        EXPECT_EQ(data.zoomWidth, 40.0f);
        EXPECT_EQ(data.fftZoomWidth, 40.0f);
        EXPECT_EQ(data.vZoomFactor, 1.0f);
        EXPECT_EQ(data.xyZoomPosition, 0);
        // One screenMaj(8) and message 17, with restart 8 for all channels.
        EXPECT_EQ(bridge()->calls(), (std::vector<std::string>{"screenMaj(8)", "screenMessage(17,)"}));
        EXPECT_EQ(drain(o_g_acquMessageBox), (std::vector<TLongArray>{{8, CH_ALL, ACQ_RESTART_CLEAR, comm()}}));

        // Without a worker nothing searches again: the list keeps the first filter's event.
        data.eventLevel1 = 0;
        apply(record(REQ_FILE, fileLoggerRecall, 0, reinterpret_cast<intptr_t>("f.rec"), 0));
        events.clear();
        worker.getEventList(events);
        EXPECT_EQ(events.size(), 1);
    }
    TAcquisition::Voie1Normalisee = savedBuffer;
}

// --- Channel state, manual measurement, screen, operation done ------------------------------------

TEST_F(CommandLoopTest, ChannelStateMergesWithTheKeepMask)
{
    struct Row {
        uint32_t before;
        intptr_t bits;
        uint32_t after;
    };
    // With value 0 any mask is left as it was. For example, 0x000F0F0F with bits 1 becomes
    // 0x000E0E0F: bit 0 clears in bytes 1 and 2 and stays set in the low byte.
    const Row rows[] = {
        {0x000F0F0F, 1, 0x000E0E0F}, {0x000F0F0F, 0, 0x000F0F0F}, {0xFF0F0F0F, 8, 0x0007070F},
        {0x00000000, 5, 0x00000005}, {0x001F1F1F, 0x10, 0x001F1F1F}, {0x12345678, 0, 0x12345678},
    };
    // Both kinds merge the same way and end with a single screenRefresh.
    for (uint16_t kind : {REQ_CHANNEL_STATE, REQ_CHANNEL_STATE2}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::to_string(kind) + ": " + std::to_string(row.before) + " with " + std::to_string(row.bits));
            data.channelOnMask = row.before;
            bridge()->clear();
            apply(record(kind, 0, 0, row.bits, kSenderTimer));
            EXPECT_EQ(data.channelOnMask, row.after);
            EXPECT_EQ(bridge()->calls(), std::vector<std::string>{"screenRefresh()"});
        }
    }
}

TEST_F(CommandLoopTest, ChannelStateInBusModeAndInAHeldScope)
{
    data.instrumentMode = 17;
    data.acqRunStop = 0;
    // In mode 17 the channel state goes to the bus thread as BUS_STEP_ACQUIRED, and the
    // acquisition gets nothing.
    apply(record(REQ_CHANNEL_STATE, 0, 3, 2, kSenderTimer));
    EXPECT_EQ(drain(o_g_busMessageBox),
              (std::vector<pipe_dial>{{REQ_BUS_STEP, BUS_STEP_ACQUIRED, 0, 0, 0.0f, comm()}}));
    EXPECT_TRUE(drain(o_g_acquMessageBox).empty());

    struct Row {
        uint16_t mode;
        int16_t runStop;
        bool reprocess;
    };
    // Only modes 16 and 19 with acqRunStop 1 ask for a full reprocess on all channels. Mode 16
    // running, or mode 128, posts nothing.
    for (const Row row : {Row{16, 1, true}, Row{19, 1, true}, Row{16, 0, false}, Row{128, 1, false}}) {
        SCOPED_TRACE(row.mode);
        data.instrumentMode = row.mode;
        data.acqRunStop = row.runStop;
        apply(record(REQ_CHANNEL_STATE2, 0, 0, 1, kSenderTimer));
        const std::vector<TLongArray> reprocess{{0, CH_ALL, ACQ_RESTART_FULL, comm()}};
        EXPECT_EQ(drain(o_g_acquMessageBox), row.reprocess ? reprocess : std::vector<TLongArray>{});
        EXPECT_TRUE(drain(o_g_busMessageBox).empty());
    }
}

// A cycle that posts its next notice the moment the controller has taken the last one from the
// box: none may be lost, or a single shot's only notice never reaches the screen or the bus.
TEST_F(CommandLoopTest, ANoticePostedAsTheLastOneLeavesTheBoxIsKept)
{
    data.instrumentMode = 16;
    data.acqRunStop = 0;
    // Many rounds make it likely that a post lands exactly as the box empties.
    constexpr int kNotices = 20000;
    std::atomic<bool> posted{false};
    std::thread cycle([&posted] {
        for (int i = 0; i < kNotices; ++i) {
            // Waiting for the empty box before each post times every notice to the moment the
            // controller has taken the last one.
            while (!o_g_consMessageBox.empty())
                std::this_thread::yield();
            postStateNotice(pipe_dial{REQ_CHANNEL_STATE, 0, 0, 1, 0.0f, kSenderTimer});
        }
        while (!o_g_consMessageBox.empty())
            std::this_thread::yield();
        posted = true;
        // A kind-0 record does nothing. It gives the loop one more record to take after posted is
        // set.
        pipe_dial wake{0, 0, 0, 0, 0.0f, 0};
        o_g_consMessageBox.send(&wake);
    });
    while (!posted || !o_g_consMessageBox.empty())
        commandLoopPass();
    cycle.join();
    // One screenRefresh per notice: none was lost or merged.
    EXPECT_EQ(bridge()->callsStartingWith("screenRefresh(").size(), size_t{kNotices});
}

TEST_F(CommandLoopTest, ManualMeasurementCopiesTheCursorTable)
{
    int32_t table[7] = {10, 11, 12, 13, 14, 15, 16};
    setupLinks().cursorTablePtr = table;
    struct Row {
        int32_t code;
        bool first, second;
    };
    // Code 90 copies the first cursor from entries 0, 2 and 5; code 91 copies the second from 1, 3
    // and 6; code 0 copies both.
    for (const Row row : {Row{90, true, false}, Row{91, false, true}, Row{0, true, true}}) {
        SCOPED_TRACE(row.code);
        data.cursor1Time = data.cursor1Level = data.xyCursor1X = -1;
        data.cursor2Time = data.cursor2Level = data.xyCursor2X = -1;
        bridge()->clear();
        apply(record(REQ_MANUAL_MEAS, row.code, 0, 0, senderValue(MEAS_id)));
        EXPECT_EQ(data.cursor1Time, row.first ? 10 : -1);
        EXPECT_EQ(data.cursor1Level, row.first ? 12 : -1);
        EXPECT_EQ(data.xyCursor1X, row.first ? 15 : -1);
        EXPECT_EQ(data.cursor2Time, row.second ? 11 : -1);
        EXPECT_EQ(data.cursor2Level, row.second ? 13 : -1);
        EXPECT_EQ(data.xyCursor2X, row.second ? 16 : -1);
        EXPECT_EQ(bridge()->calls(), std::vector<std::string>{"screenManualMeasurement()"});
    }
    // Without a table nothing is copied: cursor1Time keeps the 10 left by the last row, and
    // nothing goes to the acquisition.
    setupLinks().cursorTablePtr = nullptr;
    apply(record(REQ_MANUAL_MEAS, 0, 0, 0, senderValue(MEAS_id)));
    EXPECT_EQ(data.cursor1Time, 10);
    EXPECT_TRUE(drain(o_g_acquMessageBox).empty());
}

TEST_F(CommandLoopTest, ScreenRequestsShowMessagesOrGoToTheView)
{
    // REQ_SCREEN code 2 shows message value with aux as text, or empty text when aux is 0. Code 6
    // passes code, aux and value to screenIhm.
    apply(record(REQ_SCREEN, 2, reinterpret_cast<intptr_t>("bus time-out"), 31, senderValue(tBUS_id)));
    apply(record(REQ_SCREEN, 2, 0, 0, senderValue(tBUS_id)));
    apply(record(REQ_SCREEN, 6, 1, 2, senderValue(tSDCARD_id)));
    EXPECT_EQ(bridge()->calls(), (std::vector<std::string>{"screenMessage(31,bus time-out)", "screenMessage(0,)",
                                                            "screenIhm(6,1,2)"}));
    // Each message is followed by a 100 pause; the view change has none.
    EXPECT_EQ(pauses(), (std::vector<int>{100, 100}));
}

TEST_F(CommandLoopTest, BridgeCallsAreSkippedWithoutARootWindowButPausesAreTaken)
{
    // With no root window, no bridge call is made, yet the message's 100 pause is still taken;
    // REQ_ACQ_DONE adds none.
    po_g_homeBridge.store(nullptr);
    apply(record(REQ_SCREEN, 2, 0, 4, 0));
    apply(record(REQ_ACQ_DONE, 0, 0, 0, senderValue(ACQU_id)));
    EXPECT_TRUE(bridge()->calls().empty());
    EXPECT_EQ(pauses(), std::vector<int>{100});
}

TEST_F(CommandLoopTest, OperationDoneClearsTheCalibrationWaitAndSetsDeviceError)
{
    for (int32_t code : {0, 1}) {
        // 0x808 becomes 8: the operation's 0x800 bit is cleared and a waiting restart
        // acknowledgement is kept.
        pendingAcknowledge = 0x808;
        bridge()->clear();
        apply(record(REQ_OPERATION_DONE, code, 0, 0, realTime()));
        EXPECT_EQ(pendingAcknowledge, 8);
        // Code 0 stores deviceError 22 and code 1 stores 0; both clear the screen message.
        EXPECT_EQ(data.deviceError, code == 0 ? 22 : 0);
        EXPECT_EQ(bridge()->calls(), std::vector<std::string>{"screenMessage(0,)"});
    }
}

// --- Smart-probe events -----------------------------------------------------------------------

TEST_F(CommandLoopTest, ProbeEventByReadingResult)
{
    startRealTimeStandin();
    TLinkedTraces::kept(TLinkedTraces::kCh2);  // channel 2's trace; the threads outlive the test
    // Builds a description for an id, with optional damage text and button state.
    auto probe = [](uint16_t id, const char* damage = "", int button = 0) {
        simboard::TProbeDescription d = probeWithId(id);
        d.damage = damage;
        d.button = button;
        return d;
    };
    struct Row {
        int result;
        std::optional<simboard::TProbeDescription> probe;  // on channel 2; none: nothing plugged
        bool keyPending;  // the probe was linked and a key noticed before the event
        std::vector<std::string> screen;
        bool restarts;
        bool identifies;
    };
    // Ids 9 and 36 add warning 15. A damaged header (result 4) still identifies, and nothing
    // plugged (2) does not. A bad descriptor (3) only updates the screen, while a pending key (5)
    // does nothing at all.
    const std::vector<Row> rows = {
        {0, probe(9), false, {"screenMaj(16)", "screenMessage(15,)", "screenKalvex()"}, true, true},
        {0, probe(36), false, {"screenMaj(16)", "screenMessage(15,)", "screenKalvex()"}, true, true},
        {4, probe(5, "header"), false, {"screenMaj(16)", "screenKalvex()"}, true, true},
        {0, probe(5), false, {"screenMaj(16)", "screenKalvex()"}, true, true},
        {2, std::nullopt, false, {"screenMaj(16)", "screenKalvex()"}, true, false},
        {3, probe(0x1234, "descriptor"), false, {"screenMaj(16)"}, false, false},
        {5, probe(0x8001, "", 1), true, {}, false, false},
    };
    size_t resumes = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.result) + " probe " + std::to_string(row.probe ? row.probe->id : -1));
        resetTraceCallLog();
        unplugAllProbes();
        if (row.probe)
            simboard::plugProbe(1, *row.probe);
        if (row.keyPending)
            linkProbe(1, *row.probe)->updateStatus();
        simboard::clearLog();
        bridge()->clear();
        TPauseLog::instance().clear();
        data.voltsPerDivCh1 = -1.0f;  // recomputed by find_coeff only

        apply(record(REQ_PROBE_EVENT, 1, 0, 0, keys()));

        EXPECT_EQ(probeBusesRead(), std::vector<int>{1});
        EXPECT_EQ(bridge()->calls(), row.screen);
        // The warning adds a 100 pause after the 500 and 20 that every reading takes.
        const bool warned = !row.screen.empty() && bridge()->count("screenMessage(15,)") == 1;
        EXPECT_EQ(pauses(), warned ? (std::vector<int>{500, 20, 100}) : (std::vector<int>{500, 20}));
        const std::vector<TLongArray> restart{{16, 2, ACQ_RESTART_CLEAR, comm()}};
        EXPECT_EQ(drain(o_g_acquMessageBox), row.restarts ? restart : std::vector<TLongArray>{});
        // Coefficients are recomputed for every result below 5.
        EXPECT_EQ(data.voltsPerDivCh1 != -1.0f, row.result < 5);
        // find_coeff re-reads every trace's measurement parameters: only the rest counts here.
        std::vector<TTraceCall> calls;
        for (const TTraceCall& c : traceCallLog().snapshot())
            if (c.kind != TTraceCall::SetMesureParametres)
                calls.push_back(c);
        if (row.identifies) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].kind, TTraceCall::SetIdentifier);
            EXPECT_EQ(calls[0].identifier, 2);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        // Every row suspends and resumes, even the ones that change nothing.
        ASSERT_TRUE(waitResumes(++resumes));
        EXPECT_EQ(acquisitLog().resumes.back(), SYNCHRO_RESUME);
    }
}

TEST_F(CommandLoopTest, ProbeEventChannelIndexAndViewerMode)
{
    startRealTimeStandin();
    size_t resumes = 0;
    for (int32_t code : {0, 2, 3, 4, -1}) {
        simboard::clearLog();
        apply(record(REQ_PROBE_EVENT, code, 0, 0, keys()));
        ASSERT_TRUE(waitResumes(++resumes));
        // Codes 1 to 3 are used as they are, and anything else falls to channel 0. Code 3, for
        // example, gives screenMaj(20) and channel mask 1 << 3 = 8.
        const int n = (code >= 1 && code <= 3) ? code : 0;
        EXPECT_EQ(probeBusesRead(), std::vector<int>{n});
        EXPECT_TRUE(bridge()->count("screenMaj(" + std::to_string(14 + 2 * n) + ")") >= 1);
        EXPECT_EQ(drain(o_g_acquMessageBox),
                  (std::vector<TLongArray>{{14 + 2 * n, 1 << n, ACQ_RESTART_CLEAR, comm()}}));
    }

    // In mode 256 the event only calls screenKalvex: no bus read, pause, suspend or resume.
    data.instrumentMode = 256;
    simboard::clearLog();
    bridge()->clear();
    TPauseLog::instance().clear();
    const size_t resumed = acquisitLog().resumes.size();
    apply(record(REQ_PROBE_EVENT, 2, 0, 0, keys()));
    EXPECT_EQ(bridge()->calls(), std::vector<std::string>{"screenKalvex()"});
    EXPECT_TRUE(probeBusesRead().empty());
    EXPECT_TRUE(pauses().empty());
    EXPECT_EQ(acquisitLog().resumes.size(), resumed);
}

// --- Parameter requests (the rules themselves: test_command_param*.cpp) ----------------------

TEST_F(CommandLoopTest, ParameterRequestStoresTheValueAndUpdatesTheScreen)
{
    // With bit 16 set in the code, the value still lands in keyLock.
    apply(record(REQ_SET_PARAM, 0x10000 | param::keyLock, 0, 1, 0));
    EXPECT_EQ(data.keyLock, 1);
    // Code 222 matches no parameter and only updates screen 31; the acquisition and measurement
    // boxes stay empty.
    apply(record(REQ_SET_PARAM, 222, 0, 1, 0));
    EXPECT_EQ(bridge()->calls(), std::vector<std::string>{"screenMaj(31)"});
    EXPECT_TRUE(drain(o_g_acquMessageBox).empty());
    EXPECT_TRUE(drain(o_g_measMessageBox).empty());
}

// No thread runs in these two: the child is a plain fork and writes this test's board.
TEST_F(CommandLoopTest, PowerOffWritesThePipeAndExitsWithZero)
{
    // The fast style forks and runs the statement in the child directly, so the child writes this
    // test's board files.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The child's screen calls and pauses can only be seen on its stderr.
    struct TPrintingBridge : TRecordingBridge {
        void screenMessage(int number, const char*) override { std::fprintf(stderr, "message %d\n", number); }
    };
    // The child's stderr is matched against the expected text, in order: message 5, then pauses
    // 100 and 2000.
    po_g_homeBridge.store(new TPrintingBridge());
    setPauseHook([](int ms) { std::fprintf(stderr, "pause %d\n", ms); });
    EXPECT_EXIT(apply(record(REQ_SET_PARAM, param::powerOffRequest, 0, 1, -1)), ::testing::ExitedWithCode(0),
                "message 5\npause 100\npause 2000\n");
    // The parent sees the pipe file the child wrote before exiting.
    EXPECT_EQ(readHostFile(hostPath("/var/tmp/offpipe")), "POWEROFF");
}

TEST_F(CommandLoopTest, PowerOffExitsWithZeroWithoutThePipe)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    ::unlink(hostPath("/var/tmp/offpipe").c_str());
    // Even without the pipe file, the child exits with 0. The empty pattern matches any stderr.
    EXPECT_EXIT(apply(record(REQ_SET_PARAM, param::powerOffRequest, 0, 1, -1)), ::testing::ExitedWithCode(0), "");
}

// --- SCPI completion --------------------------------------------------------------------------

TEST_F(CommandLoopTest, ScpiRequestWithoutRestartIsReleasedInItsOwnPass)
{
    // A request that posts no restart is released in its own pass and leaves nothing pending.
    apply(record(REQ_SCREEN, 2, 0, 3, scpi()));
    EXPECT_EQ(releases(), 1);
    EXPECT_EQ(pendingAcknowledge, 0);
    EXPECT_FALSE(b_g_scpiOrigin);

    // *WAI posts kind 0: nothing to do, released at once.
    apply(record(0, 0, 0, 0, scpi()));
    EXPECT_EQ(releases(), 2);
}

TEST_F(CommandLoopTest, ScpiRequestWithRestartIsReleasedAfterTheAcknowledgement)
{
    startRealTimeStandin();
    // A batch recall from SCPI posts restart 8, marks pendingAcknowledge 8 and b_g_scpiOrigin, and
    // defers the release.
    apply(record(REQ_FILE, fileBatchRecall, 0, 0, scpi()));
    EXPECT_EQ(drain(o_g_acquMessageBox), (std::vector<TLongArray>{{8, CH_ALL, ACQ_RESTART_CLEAR, comm()}}));
    EXPECT_EQ(pendingAcknowledge, 8);
    EXPECT_TRUE(b_g_scpiOrigin);
    EXPECT_EQ(releases(), 0);

    // Other records in between do not release it.
    apply(record(REQ_SCREEN, 2, 0, 0, keys()));
    EXPECT_EQ(releases(), 0);

    // The acquisition's REQ_ACQ_DONE releases the request and clears both marks. Its screenMaj(90)
    // and screenRefresh follow the earlier record's message 0.
    apply(record(REQ_ACQ_DONE, 0, 100000, 1, senderValue(ACQU_id)));
    EXPECT_EQ(releases(), 1);
    EXPECT_EQ(pendingAcknowledge, 0);
    EXPECT_FALSE(b_g_scpiOrigin);
    EXPECT_EQ(bridge()->calls(), (std::vector<std::string>{"screenMessage(0,)", "screenMaj(90)", "screenRefresh()"}));
}

TEST_F(CommandLoopTest, ScpiReleaseThroughTheAcquisitionStandin)
{
    startRealTimeStandin();
    // A real acquisition thread now answers the restart itself.
    ASSERT_EQ(startAcquisitionThread(&ACQU_id, acquisit, nullptr, 20, "acquisit"), 0);
    data.traceOnCh1 = 1;
    data.traceOnCh3 = 1;  // the batch recall rebuilds channelFlags: 5

    apply(record(REQ_FILE, fileBatchRecall, 0, 0, scpi()));
    EXPECT_EQ(releases(), 0);

    pipe_dial done{};
    ASSERT_EQ(o_g_consMessageBox.receive(&done, true, 5), 0);
    // Value 5 is channels 1 and 3 as bits 0 and 2: 1 + 4.
    EXPECT_EQ(done, (pipe_dial{REQ_ACQ_DONE, 0, 100000, 5, 0.0f, senderValue(ACQU_id)}));
    applyRequest(done);
    EXPECT_EQ(releases(), 1);
    EXPECT_EQ(pendingAcknowledge, 0);
}

TEST_F(CommandLoopTest, NothingReachesTheAcquisitionWhileACalibrationStepIsPending)
{
    startRealTimeStandin();
    // With 0x800 pending, the batch recall, the saver wake-up and a channel-state reprocess post
    // nothing to the acquisition.
    pendingAcknowledge = 0x800;
    apply(record(REQ_FILE, fileBatchRecall, 0, 0, 0));
    apply(record(REQ_SCREEN_SAVER, 3, 0, 0, kSenderTimer));
    ScreenSaverActif = 0;
    data.instrumentMode = 16;
    data.acqRunStop = 1;
    apply(record(REQ_CHANNEL_STATE, 0, 0, 1, kSenderTimer));
    EXPECT_TRUE(drain(o_g_acquMessageBox).empty());
    EXPECT_EQ(pendingAcknowledge, 0x800);

    // The end of the step releases the waiting SCPI request in its own pass.
    b_g_scpiOrigin = true;
    // Code 1 clears 0x800 and, seeing b_g_scpiOrigin, releases the waiting request.
    apply(record(REQ_OPERATION_DONE, 1, 0, 0, realTime()));
    EXPECT_EQ(pendingAcknowledge, 0);
    EXPECT_EQ(releases(), 1);
}

// --- The hardcopy key's own sender ------------------------------------------------------------

TEST_F(CommandLoopTest, HardcopyKeyNeitherReleasesAWaitingScpiSetNorClearsACalibrationGuard)
{
    // For both kinds of wait, the hardcopy key leaves the wait and b_g_scpiOrigin alone and
    // releases nothing, yet it renews the request key and calls screenHardcopy first.
    const pipe_dial hardcopy = record(REQ_SET_PARAM, param::hardcopyRequest, 0, 0, kSenderHardcopyKey);
    for (uint16_t waiting : {uint16_t{8}, uint16_t{0x800}}) {
        SCOPED_TRACE(waiting);
        pendingAcknowledge = waiting;
        b_g_scpiOrigin = true;
        bridge()->clear();
        const int32_t key = l_g_requestKey.load();
        apply(hardcopy);
        EXPECT_EQ(pendingAcknowledge, waiting);
        EXPECT_TRUE(b_g_scpiOrigin);
        EXPECT_EQ(releases(), 0);
        EXPECT_NE(l_g_requestKey.load(), key);
        EXPECT_EQ(bridge()->calls().front(), "screenHardcopy()");
    }
}

TEST_F(CommandLoopTest, HardcopyKeyIsTakenWithTheScreenSaverOnAndAfterTheHeldMeterRuns)
{
    const pipe_dial hardcopy = record(REQ_SET_PARAM, param::hardcopyRequest, 0, 0, kSenderHardcopyKey);
    const pipe_dial wake{REQ_SCREEN_SAVER, 3, 0, 0, 0.0f, kSenderTimer};
    ScreenSaverActif = 1;
    bridge()->clear();
    // Unlike other key records, the hardcopy key is taken while the saver is on, and it still
    // queues the wake-up.
    apply(hardcopy);
    EXPECT_EQ(drain(o_g_consMessageBox), std::vector<pipe_dial>{wake});
    EXPECT_EQ(bridge()->calls().front(), "screenHardcopy()");

    ScreenSaverActif = 0;
    data.instrumentMode = 128;
    data.acqRunStop = 1;
    bridge()->clear();
    apply(hardcopy);
    // With the meter held, the hardcopy record is queued again after the run and shown on the next
    // pass, without any release.
    EXPECT_EQ(data.acqRunStop, 0);
    const auto queued = drain(o_g_consMessageBox);
    ASSERT_EQ(queued, std::vector<pipe_dial>{hardcopy});
    bridge()->clear();
    apply(queued[0]);
    EXPECT_EQ(bridge()->calls().front(), "screenHardcopy()");
    EXPECT_EQ(releases(), 0);
}

} // namespace
