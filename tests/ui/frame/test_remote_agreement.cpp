// What remote clients are told against what the screen shows: the trigger text of the status
// reply in English, the recorder's file in it, and the instrument's mode after random bursts of
// mode changes, settings and loads of a saved setup over SCPI, the web service and the
// front-panel keys, the loaded setup itself in every mode, and the file names every writer takes
// and the catalogue lists, the whole program running in this process on the simulated board.
#include "tests/support/hangbound.h"
#include "tests/ui/support/program_fixture.h"

#include "board/sim/simboard.h"
#include "core/root.h"
#include "network/pelanodeInterface.h"
#include "network/user_int.h"
#include "scpi/io.h"
#include "scpi/scpi.h"
#include "tests/network/ws_test_client.h"
#include "tests/scpi/scpi_consumer.h"
#include "tests/ui/support/catalogue.h"
#include "ui/frame/filesave.h"
#include "ui/frame/scopestatusline.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string cachedTrigger()
{
    std::string trigger, misc1, misc2, battery, warning, passfail;
    getPelanodeStatus(trigger, misc1, misc2, battery, warning, passfail);
    return trigger;
}

// The view each mode shows, by the object name of its root item; none for the home screen.
std::vector<std::string> viewOf(int mode)
{
    switch (mode) {
    case 0x10:
    case 0x12:
    case 0x13:
        return {"scopeView"};
    case 0x11:
        return {"busAnalysisView"};
    case 0x40:
        return {"harmonicView"};
    case 0x80:
    case 0x81:
        return {"meterView"};
    case 0x82:
        return {"loggerView"};
    case 0x100:
        return {"viewerView"};
    default:
        return {};
    }
}

// DEV:MOD?'s word for a mode.
std::string modeWord(int mode)
{
    switch (mode) {
    case 17: return "BUS";
    case 18: return "EYE";
    case 64: return "ANALYS";
    case 128: return "MULT";
    case 130:
    case 256: return "LOG";
    case 0x8000: return "HOME";
    default: return "SCOP";
    }
}

} // namespace

// Every trigger state of the scope's status line, with each edge, as the client reads it: the
// signs turn into words, and no word of the state is taken for a sign.
TEST(RemoteStatusText, EnglishTriggerTextOfEveryState)
{
    TCatalogueGuard catalogue;
    ASSERT_TRUE(installTranslatorFrom(QCoreApplication::applicationDirPath() + "/translations", QString()));
    struct Case {
        int16_t runStop, state, source, edge, mode;
        uint16_t instrument;
        const char* status;
    } cases[] = {
        {0, 0, 0, 0, 0, 16, "running- ch1 - rising - auto"},
        {0, 1, 0, 1, 0, 64, "pre trig- ch1 - falling - auto"},
        {0, 2, 1, 0, 1, 16, "waiting qualifier- ch2 - rising - trig'd"},
        {0, 3, 0, 2, 2, 16, "delay- ch1 - rising/falling - single"},
        {0, 4, 4, 0, 0, 16, "waiting trigger- line - rising - auto"},
        {0, 5, 5, 1, 1, 64, "post trig- ext - falling - trig'd"},
        {0, 6, 6, 0, 2, 16, "end- ext/5 - rising - single"},
        {0, 7, 0, 0, 4, 16, "running- ch1 - rising - auto"},
        {1, 5, 0, 0, 0, 16, "stop- ch1 - rising - auto"},
        // Both edges in the dual-slope mode, whatever the channel's own.
        {0, 1, 0, 0, 0, 18, "pre trig- ch1 - rising/falling - auto"},
    };
    for (const Case& c : cases) {
        database setup = init_par;
        setup.acqRunStop = c.runStop;
        setup.trigStatus = c.state;
        setup.trigSource = c.source;
        setup.trigEdgeCh1 = setup.trigEdgeCh2 = c.edge;
        setup.trigMode = c.mode;
        setup.instrumentMode = c.instrument;
        setPelanodeTriggerStatus(ScopeStatusLine::composeTriggerStatus(setup));
        EXPECT_EQ(cachedTrigger(), c.status) << ScopeStatusLine::composeTriggerStatus(setup).toStdString();
    }
    setPelanodeTriggerStatus(QString());
}

class RemoteAgreementTest : public ProgramTest {
protected:
    // A hard copy's outcome waits for the window to draw it, within the release bound: its 30 s
    // is a time a loaded host overruns, and the picture then counts as not saved.
    void SetUp() override
    {
        releaseBound_ = scpiReleaseTimeoutMs();
        setScpiReleaseTimeoutMs(kHangBoundMs);
        ProgramTest::SetUp();
    }
    void TearDown() override
    {
        if (scpi_ >= 0)
            ::close(scpi_);
        ProgramTest::TearDown();
        setScpiReleaseTimeoutMs(releaseBound_);
    }
    int releaseBound_ = 0;

    void connect()
    {
        scpi_ = connectScpi(kTimeoutMs);
        ASSERT_GE(scpi_, 0);
        ASSERT_TRUE(ws_.ok());
        ws_.target(boardPort(kWsPort));
    }

    // One query's reply without its terminator; the GUI thread waits meanwhile (the controller
    // never waits for it).
    std::string ask(const std::string& query)
    {
        const std::string reply = askScpi(scpi_, query + "\n", 1, kTimeoutMs);
        const size_t end = reply.find("\n\r");
        return end == std::string::npos ? reply : reply.substr(0, end);
    }

    // The same while the GUI thread draws: for the commands that wait for the screen (a hard
    // copy is grabbed there).
    std::string askDrawing(const std::string& query)
    {
        std::string reply;
        std::atomic<bool> answered{false};
        std::thread client([&] {
            reply = askScpi(scpi_, query + "\n", 1, kTimeoutMs);
            answered = true;
        });
        processEventsUntil([&] { return answered.load(); }, 2 * kTimeoutMs);
        client.join();
        const size_t end = reply.find("\n\r");
        return end == std::string::npos ? reply : reply.substr(0, end);
    }

    // The mode field of the status reply, or -1: the third field from the end (the texts
    // before it may hold commas of their own, a pop-up's for one).
    int statusMode()
    {
        std::vector<std::string> fields;
        if (!wsFields(ws_.exchange("/status").bytes, &fields, false) || fields.size() < 10)
            return -1;
        return std::atoi(fields[fields.size() - 3].c_str());
    }

    // The screen's view and the setup's mode agree, and the root window was told that mode.
    bool screenAgrees()
    {
        const int mode = data.instrumentMode;
        return modeViews(*view_) == viewOf(mode) && view_->scopeMode() == mode;
    }

    // After everything sent was taken: the view, DEV:MOD?, the status reply and the setup name
    // one mode, and keep doing so. False with what disagreed.
    bool settlesInAgreement(std::string* why)
    {
        ask("*WAI;*OPC?");
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kSettleMs) {
            processEventsFor(100);
            if (!screenAgrees())
                continue;
            const int mode = data.instrumentMode;
            const std::string word = ask("DEV:MOD?");
            const int reported = statusMode();
            processEventsFor(50);
            if (word == modeWord(mode) && reported == mode && data.instrumentMode == mode && screenAgrees())
                return true;
        }
        *why = disagreement();
        return false;
    }

    // What the screen, the setup and the remote replies name, for a failure's message.
    std::string disagreement()
    {
        std::ostringstream out;
        out << "setup mode " << data.instrumentMode << ", root window mode " << view_->scopeMode() << ", views {";
        for (const std::string& v : modeViews(*view_))
            out << v << " ";
        out << "}, DEV:MOD? " << ask("DEV:MOD?") << ", /status mode " << statusMode();
        return out.str();
    }

    // The setup the loads bring back, saved in the scope: the math function on channel 1, every
    // channel on, channel 2 coupled DC in the scope and in the meter.
    void saveSetupToLoad()
    {
        for (const char* command : {"DEV:MOD MULT", "DISP:TRAC:STAT2 ON", "DISP:TRAC:STAT3 ON", "DISP:TRAC:STAT4 ON",
                                    "INP2:DMM:COUP DC", "DEV:MOD SCOP", "CALC:MATH1 (ch1*2)", "INP2:COUP DC",
                                    "MMEM:STOR:STAT \"agree.cfg\""}) {
            ask(std::string(command) + ";*WAI;*OPC?");
            const std::string error = ask("SYST:ERR?");
            ASSERT_EQ(error.rfind("0,", 0), 0u) << command << ": " << error;
        }
    }

    // The loaded setup as it was saved.
    std::string loadedSetupDiffers()
    {
        std::ostringstream out;
        const std::string math = ask("CALC:MATH1?");
        if (math != "(ch1*2)")
            out << "CALC:MATH1? " << math << "; ";
        const uint8_t shown[4] = {data.traceOnCh1, data.traceOnCh2, data.traceOnCh3, data.traceOnCh4};
        for (int n = 0; n < 4; ++n)
            if (shown[n] != 1)
                out << "channel " << n + 1 << " off; ";
        if (data.couplingCh2 != 1)
            out << "scope coupling of channel 2 " << data.couplingCh2 << "; ";
        if (data.meterCouplingCh2 != 1)
            out << "meter coupling of channel 2 " << data.meterCouplingCh2 << "; ";
        return out.str();
    }

    static constexpr int kSettleMs = kHangBoundMs;
    int scpi_ = -1;
    TWsTestClient ws_;
};

// Random bursts as remote users and a finger on the keys make them: mode changes over SCPI and
// the web service, settings over both, channel keys, with gaps of 0 to 200 ms. Once a burst has
// been taken and the screen has settled, the view shown, DEV:MOD?, the status reply and the
// setup name the same mode: the last request won and no switch left a view half done.
PROGRAM_TEST_F(RemoteAgreementTest, ModeChangesFromEverySideLeaveScreenAndRemoteInAgreement)
{
    startProgram();
    ASSERT_FALSE(HasFatalFailure());
    connect();
    ASSERT_FALSE(HasFatalFailure());
    saveSetupToLoad();
    ASSERT_FALSE(HasFatalFailure());

    static const char* const kScpiModes[] = {"SCOP", "MULT", "ANALYS", "LOG", "BUS", "HOME", "EYE"};
    static const int kWebModes[] = {16, 128, 130, 64, 17, 0x8000};
    static const char* const kScpiSettings[] = {"DISP:TRAC:STAT2 ON", "DISP:TRAC:STAT2 OFF", "TRIG:RUN:STAT ON",
                                                "SENS:FUNC RES", "SENS:FUNC VOLT", "DISP:TRAC:MODE NORM",
                                                "INP1:DMM:COUP DC", "CALC:MATH1 (ch1*2)", "ABOR",
                                                "MMEM:LOAD:STAT \"agree.cfg\""};
    static const char* const kWebSettings[] = {"/verticalScope?channel=1&p0=1", "/toolsScope?p0=0",
                                               "/toolsMeter?p1=0", "/commandScope?p1=12",
                                               "/verticalMeter?channel=1&p2=1"};
    static const char* const kKeys[] = {"key ch1", "key ch2", "key ch3", "key ch4"};

    constexpr int kBursts = 14;
    std::mt19937 random(63);
    std::vector<std::string> log;
    for (int burst = 0; burst < kBursts; ++burst) {
        const int steps = 6 + static_cast<int>(random() % 6);
        std::vector<std::pair<int, std::string>> plan;
        for (int i = 0; i < steps; ++i) {
            const int gap = static_cast<int>(random() % 201);
            const int kind = static_cast<int>(random() % 10);
            std::string step;
            if (kind < 3)
                step = std::string("scpi DEV:MOD ") + kScpiModes[random() % 7];
            else if (kind < 5)
                step = "web /instrument?mode=" + std::to_string(kWebModes[random() % 6]);
            else if (kind < 7)
                step = std::string("scpi ") + kScpiSettings[random() % 10];
            else if (kind < 9)
                step = std::string("web ") + kWebSettings[random() % 5];
            else
                step = kKeys[random() % 4];
            plan.emplace_back(gap, step);
        }
        // A saved setup is loaded in whatever mode the burst has reached: its own mode change
        // comes behind.
        plan.emplace_back(static_cast<int>(random() % 201), "scpi MMEM:LOAD:STAT \"agree.cfg\"");
        // Each burst ends with two mode changes in quick succession, the first of them the bus
        // analysis half the time: its view's switch starts work of its own (the bus file's setup)
        // that the second must overtake without a trace.
        const bool bus = random() % 2 == 0;
        plan.emplace_back(static_cast<int>(random() % 201),
                          std::string("scpi DEV:MOD ") + (bus ? "BUS" : kScpiModes[random() % 7]));
        plan.emplace_back(static_cast<int>(random() % 61),
                          "web /instrument?mode=" + std::to_string(kWebModes[random() % 6]));
        // Sent from another thread while this one draws the screen, as the program's loop would.
        std::atomic<bool> sent{false};
        std::thread sender([&] {
            for (const auto& [gap, step] : plan) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gap));
                if (step.rfind("scpi ", 0) == 0)
                    writeAll(scpi_, step.substr(5) + "\n");
                else if (step.rfind("web ", 0) == 0)
                    ws_.exchange(step.substr(4));
                else
                    simboard::runControlLine(step);
            }
            // The key thread posts on its next scan.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sent = true;
        });
        processEventsUntil([&] { return sent.load(); }, kHangBoundMs);
        sender.join();
        for (const auto& p : plan)
            log.push_back(std::to_string(p.first) + " ms, " + p.second);

        std::string why;
        ASSERT_TRUE(settlesInAgreement(&why)) << "burst " << burst << ": " << why << "\nsteps so far:\n" << [&] {
            std::string all;
            for (const std::string& line : log)
                all += "  " + line + "\n";
            return all;
        }();
    }
}

// A saved setup loaded in every mode, the viewer and the bus analysis included: it comes back as
// saved, its scope mode shown everywhere, whatever the mode it was loaded from.
PROGRAM_TEST_F(RemoteAgreementTest, ASetupLoadedInEveryModeComesBackAsSaved)
{
    startProgram();
    ASSERT_FALSE(HasFatalFailure());
    connect();
    ASSERT_FALSE(HasFatalFailure());
    saveSetupToLoad();
    ASSERT_FALSE(HasFatalFailure());

    for (const int mode : {16, 128, 64, 130, 256, 17}) {
        SCOPED_TRACE(mode);
        // Reached as a user would, every saved setting changed on the way.
        for (const char* command : {"DEV:MOD SCOP", "CALC:MATH1:EXPR:DEL", "DISP:TRAC:STAT2 OFF", "INP2:COUP AC"})
            ask(std::string(command) + ";*WAI;*OPC?");
        ws_.exchange("/instrument?mode=" + std::to_string(mode));
        ASSERT_TRUE(processEventsUntil([&] { return data.instrumentMode == mode && screenAgrees(); }, kTimeoutMs))
            << disagreement();
        // The bus analysis applies its file's setup a moment after it opens.
        processEventsFor(mode == 17 ? 4000 : 500);

        writeAll(scpi_, "MMEM:LOAD:STAT \"agree.cfg\"\n");
        std::string why;
        ASSERT_TRUE(settlesInAgreement(&why)) << why;
        EXPECT_EQ(data.instrumentMode, 16);
        EXPECT_EQ(loadedSetupDiffers(), "");
    }
}

// The recorder's status names the file it records into, never a file of an earlier visit while
// it is shown; a screen that went leaves its last text in place.
PROGRAM_TEST_F(RemoteAgreementTest, RecorderStatusNamesItsCurrentFileOrNone)
{
    startProgram();
    ASSERT_FALSE(HasFatalFailure());
    connect();
    ASSERT_FALSE(HasFatalFailure());

    // Channel 1 shown: the recorder has something to record.
    writeAll(scpi_, "DEV:MOD MULT\nDISP:TRAC:STAT1 ON\nDEV:MOD LOG\n");
    std::string first;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const std::string name(data.loggerFileName, strnlen(data.loggerFileName, sizeof data.loggerFileName));
            if (name.empty() || cachedTrigger().find(name) != 0)
                return false;
            first = name;
            return true;
        },
        kTimeoutMs))
        << cachedTrigger();

    // Gone to the home screen, which has no status line: the recorder's last text stays.
    writeAll(scpi_, "DEV:MOD HOME\n");
    ASSERT_TRUE(processEventsUntil([&] { return modeViews(*view_).empty() && data.instrumentMode == 0x8000; },
                                   kTimeoutMs));
    processEventsFor(300);
    EXPECT_EQ(cachedTrigger().find(first), 0u) << cachedTrigger();

    // A short visit, left before the recorder opened a file: once shown, the earlier file is
    // never named, and the visit's last text stays after it.
    writeAll(scpi_, "DEV:MOD LOG\n");
    bool shown = false;
    std::vector<std::string> seen;
    processEventsUntil(
        [&] {
            shown = shown || modeViews(*view_) == viewOf(0x82);
            if (shown)
                seen.push_back(cachedTrigger());
            return shown;
        },
        kTimeoutMs);
    ASSERT_TRUE(shown);
    writeAll(scpi_, "DEV:MOD HOME\n");
    processEventsUntil(
        [&] {
            seen.push_back(cachedTrigger());
            return modeViews(*view_).empty() && data.instrumentMode == 0x8000;
        },
        kTimeoutMs);
    const std::string visit = cachedTrigger();
    processEventsFor(300);
    EXPECT_EQ(cachedTrigger(), visit);
    for (const std::string& text : seen)
        EXPECT_EQ(text.find(first), std::string::npos) << text;
}

// Every writer of a file a user names agrees on the name: the screen's save panel, the web
// service's "/savefile", HCOP:SDUM and the mass-memory stores and upload take what the card
// keeps as given (a blank, a "+"), and MMEM:CAT? lists each file they wrote; a name the card
// refuses is refused by each alike and nothing is written. SCPI's quoted texts carry letters,
// digits and "$%&-@_.:/" only: another name is refused there before any name rule.
PROGRAM_TEST_F(RemoteAgreementTest, EveryWriterTakesTheNamesTheCardKeepsAndTheCatalogueListsThem)
{
    startProgram();
    ASSERT_FALSE(HasFatalFailure());
    connect();
    ASSERT_FALSE(HasFatalFailure());
    // The scope with channel 1 shown: the trace stores need a live trace.
    writeAll(scpi_, "DEV:MOD SCOP;:DISP:TRAC:STAT1 ON\n");
    ASSERT_TRUE(processEventsUntil([&] { return data.instrumentMode == 16 && screenAgrees(); }, kTimeoutMs));

    QStringList messages;
    FileSave panel;
    // Heard while the panel lives.
    QObject::connect(view_, &HomeView::screenMessageSignal, &panel,
                     [&messages](int code, const QString& text) { messages << QStringLiteral("%1 %2").arg(code).arg(text); });

    // A writer's answer to a name: "" when it took it, else its refusal.
    using Save = std::function<std::string(const std::string& name)>;
    const auto scpiWriter = [this](const std::string& before, const std::string& after) -> Save {
        return [this, before, after](const std::string& name) {
            // A text refused by the decoder ends its line: the error query goes on the next.
            const std::string error = askDrawing(before + name + after + "\nSYST:ERR?");
            return error.rfind("0,", 0) == 0 ? std::string() : error;
        };
    };
    const std::string scpiText = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$%&-@_.:/";
    const struct Writer {
        const char* what;
        const char* folder;     // in /media/user
        const char* extension;  // what the save adds to the name
        const char* refusal;    // its answer to a name the card does not keep
        bool scpi;              // the name goes as a quoted SCPI text
        Save save;
    } writers[] = {
        {"screen setup", "setups/", ".cfg", "23", false,
         [&](const std::string& name) {
             messages.clear();
             panel.setFilename(QString::fromStdString(name));
             panel.saveSlot(0);
             // The controller has done what the panel posted once a later query is answered.
             askDrawing("*WAI;*OPC?");
             return messages.contains(QStringLiteral("23 ") + QString::fromStdString(name)) ? std::string("23")
                                                                                             : std::string();
         }},
        // The web service answers every save alike; a refused name goes out empty and fails.
        {"web traces", "traces/", ".trc", "", false,
         [&](const std::string& name) {
             const std::string reply = ws_.exchange("/savefile?p0=2&p2=" + name).bytes;
             askDrawing("*WAI;*OPC?");
             return reply == "0," ? std::string() : reply;
         }},
        {"hard copy", "screenshots/", ".png", "-257,File name error", true, scpiWriter("HCOP:SDUM \"", "\"")},
        {"SCPI setup", "", ".cfg", "-257,File name error", true, scpiWriter("MMEM:STOR:STAT \"", "\"")},
        {"SCPI traces", "", ".trc", "-257,File name error", true, scpiWriter("MMEM:STOR:TRAC \"", "\"")},
        {"SCPI upload", "", "", "-257,File name error", true, scpiWriter("MMEM:DATA \"", "\",#15HELLO")},
    };
    const struct {
        const char* name;
        bool kept;  // by the card as given
    } names[] = {{"motor test", true}, {"x+y", true}, {"r-2_$%@", true}, {"a*b", false}, {"q?m", false}, {"a:b", false}};
    const std::string user = boardPath("/media/user/");
    for (const Writer& w : writers) {
        for (const auto& n : names) {
            SCOPED_TRACE(std::string(w.what) + ", " + n.name);
            askDrawing("*CLS;*OPC?");
            const bool carried = !w.scpi || std::string(n.name).find_first_not_of(scpiText) == std::string::npos;
            const std::string file = std::string(n.name) + w.extension;
            EXPECT_EQ(w.save(n.name), !carried ? "-151,Invalid string data" : n.kept ? "" : w.refusal);
            struct stat st;
            EXPECT_EQ(::stat((user + w.folder + file).c_str(), &st) == 0, carried && n.kept);
            if (carried && n.kept) {
                const std::string listing = askDrawing("MMEM:CDIR \"/" + std::string(w.folder) + "\";:MMEM:CAT?");
                EXPECT_NE(listing.find("," + file + ","), std::string::npos) << listing;
                askDrawing("MMEM:CDIR \"/\";*OPC?");
            }
        }
    }
    EXPECT_EQ(askDrawing("SYST:ERR?"), "0,No error ");
}
