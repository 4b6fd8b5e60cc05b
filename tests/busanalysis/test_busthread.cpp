// The bus-analysis engine with the real controller pass: loads, the global setup, the step
// sequence with its records, stop, time-out and mode changes, and whole diagnoses of the CAN file.
#include "tests/busanalysis/busthreadfixture.h"

#include "board/board.h"
#include "busanalysis/busanalysis.h"
#include "busanalysis/buspseudofile.h"
#include "tests/busanalysis/busxml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

// A user descriptor under /media/user/bus-limits.
void writeUserFile(const std::string& root, const std::string& name, const std::string& lines)
{
    // Each directory level is made in turn, since mkdir makes no parents; a level that already
    // exists just fails, and that result is not checked.
    const std::string dir = root + "/media/user/bus-limits";
    ::mkdir((root + "/media").c_str(), 0777);
    ::mkdir((root + "/media/user").c_str(), 0777);
    ::mkdir(dir.c_str(), 0777);
    // The file is opened in binary mode, so the "\r\n" written below reaches the disk as it is,
    // with no translation.
    std::ofstream out(dir + "/" + name, std::ios::binary);
    // The text is split on '\n' and each line is written with "\r\n". A last line with no newline
    // still comes out of getline, so the file always ends with "\r\n".
    std::istringstream split(lines);
    for (std::string line; std::getline(split, line);)
        out << line << "\r\n";
}

// A one-step descriptor: a single measurement, $1040, with limits from 1.2 to 3 and a step setup
// of its own. Its TempoCoupAC of -5000 is the value SettlingPauseIsBounded loads.
const char* kShortFile =
    "<FileBUs>\n<BUS>\n<TITLE a=\"Short@test\"/>\n<NbMesureMax a=\"1\"/>\n</BUS>\n<SETUP>\n<TimeBase a=\"12\"/>\n"
    "</SETUP>\n<MESURE0>\n<MESURE>\n<NameMesure a=\"V Top\"/>\n<IdMesure a=\"$1040\"/>\n<LimiteMax a=\"3\"/>\n"
    "<LimiteMin a=\"1.2\"/>\n<Warning a=\"10\"/>\n<NbMesuresMax a=\"2\"/>\n<TempoCoupAC a=\"-5000\"/>\n</MESURE>\n"
    "<SETUPMESURE>\n<IdVoie a=\"0\"/>\n<NbAcq a=\"1\"/>\n</SETUPMESURE>\n<SETUP>\n<RunAfterDel a=\"-95000\"/>\n"
    "<TimeBase a=\"7\"/>\n<TrigSelect a=\"1\"/>\n</SETUP>\n<DIAG msg=\"msg1\"/>\n</MESURE0>\n</FileBUs>";

// The user files are written as plain names. Only a name ending in '*' finds them: "CAN.bus"
// without the star fails and "CAN.bus*" loads. Path climbs, hidden names, a bare star and the
// empty name are all refused.
TEST_F(BusThreadTest, LoadsBuiltInAndUserFilesAndRefusesTheOthers)
{
    writeUserFile(root_, "CAN.bus", kShortFile);
    // A descriptor with zero steps still loads, as its case below shows.
    writeUserFile(root_, "Empty.bus",
                  "<FileBUs>\n<BUS>\n<TITLE a=\"none\"/>\n<NbMesureMax a=\"0\"/>\n</BUS>\n</FileBUs>");
    struct Case {
        const char* name;
        bool loads;
    } cases[] = {
        {"CanHS_500kbps.bus", true}, {"CAN.bus*", true},         {"Empty.bus*", true},
        {"Nope.bus", false},         {"../bus-limits/CAN.bus*", false}, {".CAN.bus*", false},
        {"*", false},                {"CAN.bus", false},         {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The posts are cleared for each case, so the counts below belong to this load alone.
        posted.clear();
        loadFile(c.name);
        EXPECT_EQ(engine->loadState() == TBusAnalysis::kLoaded, c.loads);
        // A load posts exactly one setup apply, and a refusal posts none. Message 30 is the only
        // message a refusal posts.
        EXPECT_EQ(postedOf(REQ_FILE, fileSetupApply).size(), c.loads ? 1u : 0u);
        EXPECT_EQ(messages(), c.loads ? std::vector<intptr_t>{} : std::vector<intptr_t>{30});
    }
    // Nothing loaded: a start posts message 30 and sets the switch back to idle.
    posted.clear();
    // Clearing the switch to 0 is the start of a diagnosis, which fails at once because nothing is
    // loaded.
    setParam(param::busDiag, 0);
    EXPECT_FALSE(engine->running());
    // Message 30 for the start, and again for the reload that the switch's return asks for.
    EXPECT_EQ(messages(), (std::vector<intptr_t>{30, 30}));
    // The switch is back at 1, its idle value.
    EXPECT_EQ(data.busDiag, 1);
}

// Many.bus gives each of its two steps nine measurements. Steps.bus declares 28 steps and no step
// groups. Bad.bus has a global TimeBase that is not a number. Each must end in kLoadFailed.
TEST_F(BusThreadTest, RefusesDescriptorsBeyondTheSlotsOrTheStepCount)
{
    std::string many = "<FileBUs>\n<BUS>\n<NbMesureMax a=\"2\"/>\n</BUS>\n";
    for (int n = 0; n < 2; ++n) {
        many += "<MESURE" + std::to_string(n) + ">\n";
        for (int i = 0; i < 9; ++i)
            many += "<MESURE>\n<IdMesure a=\"$1040\"/>\n</MESURE>\n";
        many += "</MESURE" + std::to_string(n) + ">\n";
    }
    writeUserFile(root_, "Many.bus", many + "</FileBUs>");
    writeUserFile(root_, "Steps.bus", "<FileBUs>\n<BUS>\n<NbMesureMax a=\"28\"/>\n</BUS>\n</FileBUs>");
    writeUserFile(root_, "Bad.bus",
                  "<FileBUs>\n<BUS>\n<NbMesureMax a=\"0\"/>\n</BUS>\n<SETUP>\n<TimeBase a=\"x\"/>\n</SETUP>\n"
                  "</FileBUs>");
    for (const char* name : {"Many.bus*", "Steps.bus*", "Bad.bus*"}) {
        SCOPED_TRACE(name);
        posted.clear();
        loadFile(name);
        // A refusal leaves the load state at kLoadFailed, posts only message 30 and applies no
        // setup.
        EXPECT_EQ(engine->loadState(), TBusAnalysis::kLoadFailed);
        EXPECT_EQ(messages(), std::vector<intptr_t>{30});
        EXPECT_TRUE(postedOf(REQ_FILE, fileSetupApply).empty());
    }
}

TEST_F(BusThreadTest, AppliesTheGlobalSetupOfTheCanFile)
{
    // The offset is set away from the file's value first, so the check at 246 shows that the load
    // overwrote it.
    data.offsetCh1 = 250;
    loadFile("CanHS_500kbps.bus");
    ASSERT_EQ(engine->loadState(), TBusAnalysis::kLoaded);
    EXPECT_EQ(data.timeBaseIndex, 13);
    EXPECT_EQ(data.sweepOffset, -10000);
    EXPECT_EQ(data.sensitivityCh1, 5);
    EXPECT_EQ(data.sensitivityCh4, 6);
    EXPECT_EQ(data.trigMode, 0);
    EXPECT_EQ(data.traceOnCh1, 1);
    EXPECT_EQ(data.traceOnCh4, 1);
    EXPECT_EQ(data.couplingCh1, 1);
    EXPECT_EQ(data.couplingCh4, 1);
    EXPECT_EQ(data.offsetCh1, -33);
    EXPECT_EQ(data.trigSource, 0);
    EXPECT_EQ(data.trigLevelCh1, 100);
    EXPECT_EQ(data.trigCouplingCh1, 1);
    EXPECT_EQ(data.trigType, 0);
    EXPECT_EQ(data.pulseType, 0);
    EXPECT_EQ(data.pulseT2, 374);
    EXPECT_EQ(data.busDiag, 1);
    EXPECT_EQ(data.acqRunStop, 0);
    EXPECT_EQ(data.instrumentMode, 17);
    // The instrument's own fields stay.
    EXPECT_EQ(data.probeCoeffCh1, 10);
    EXPECT_STREQ(data.busFileName, "CanHS_500kbps.bus");
    const std::vector<pipe_dial> applied = postedOf(REQ_FILE, fileSetupApply);
    ASSERT_EQ(applied.size(), 1u);
    // The apply is posted under the bus sender, so its receiver can tell it apart from a user's
    // change.
    EXPECT_EQ(applied[0].senderId, senderValue(tBUS_id));
}

TEST_F(BusThreadTest, SetupTagsIntoTheRecord)
{
    auto setup = xmlElement(
        "<SETUP>\n<DecadeCh1 a=\"$10\"/>\n<TrigPulseWidthD a=\"374\"/>\n<TrigPulseWidth a=\"12\"/>\n"
        "<xxValideCh4xx a=\"1\"/>\n<Math2 a=\"ch1-ch4 rest\"/>\n<FFTDecadCh2 a=\"-7\"/>\n<Unknown a=\"5\"/>\n"
        "<SensiCh1 a=\"\"/>\n<Holdoff a=\"4000000000\"/>\n<LevelTrigCh4 a=\"70000\"/>\n<TimeBase a=\"3\"/>\n"
        "</SETUP>");
    // The image starts from init_par, so each field the walk does not reach compares equal to the
    // default.
    database image = init_par;
    // traceOnCh4 is cleared first so that the 1 read from xxValideCh4xx can be seen.
    image.traceOnCh4 = 0;
    // The walk stops at LevelTrigCh4, whose 70000 is not taken, and returns -1. Every tag before
    // it has already been applied.
    EXPECT_EQ(createBusSetup(setup.get(), &image), -1);
    // "$10" is read as hexadecimal, so DecadeCh1 gives an offset of 16.
    EXPECT_EQ(image.offsetCh1, 16);
    EXPECT_EQ(image.pulseT2, 374);
    EXPECT_EQ(image.pulseT1, 12);
    EXPECT_EQ(image.traceOnCh4, 1);
    // Only the first word of the Math2 text, "ch1-ch4", is kept.
    EXPECT_STREQ(image.mathExprCh2, "ch1-ch4");
    EXPECT_EQ(image.fftOffsetCh2, -7);
    // The empty SensiCh1 leaves the field untouched, and the walk goes on past it.
    EXPECT_EQ(image.sensitivityCh1, init_par.sensitivityCh1);
    // 4000000000 is above INT_MAX but fits the unsigned holdoff whole.
    EXPECT_EQ(image.trigHoldoff, 4000000000u);
    EXPECT_EQ(image.trigLevelCh4, init_par.trigLevelCh4);  // did not read: the walk stopped
    EXPECT_EQ(image.timeBaseIndex, init_par.timeBaseIndex);
    // A null element changes nothing and returns 0.
    EXPECT_EQ(createBusSetup(nullptr, &image), 0);
}

TEST_F(BusThreadTest, FirstStepRecordsInOrder)
{
    loadFile("CanHS_500kbps.bus");
    posted.clear();
    TPauseLog::instance().clear();
    // The start goes through the bus message box, and handleNext takes exactly one request from
    // it.
    pipe_dial start{REQ_BUS_STEP, BUS_STEP_START, 0, 0, 0.0f, 0};
    o_g_busMessageBox.send(&start);
    engine->handleNext();
    ASSERT_TRUE(engine->running());
    EXPECT_FALSE(engine->acquiring());
    // The first step waits with a time-out of 10 and records a single settling pause of 500.
    EXPECT_EQ(engine->waitTimeout(), 10);
    EXPECT_EQ(pauses(), std::vector<int>{500});
    // A step's start posts three records in order: run/stop set to 1, the step's setup image, and
    // the step text on the screen.
    std::vector<pipe_dial> records = drain(o_g_consMessageBox);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, REQ_SET_PARAM);
    EXPECT_EQ(records[0].code, param::acqRunStop);
    EXPECT_EQ(records[0].intValue, 1);
    EXPECT_EQ(records[0].senderId, senderValue(tBUS_id));
    EXPECT_EQ(records[1].kind, REQ_FILE);
    EXPECT_EQ(records[1].code, fileSetupApply);
    // The apply carries a pointer to the step's database image in its integer field. It holds
    // MESURE0's setup on top of the instrument's probe coefficient.
    const auto* step = reinterpret_cast<const database*>(records[1].intValue);
    EXPECT_EQ(step->timeBaseIndex, 7);
    EXPECT_EQ(step->sweepOffset, -95000);
    EXPECT_EQ(step->trigType, 1);
    EXPECT_EQ(step->traceOnCh4, 0);
    EXPECT_EQ(step->busDiag, 0);
    EXPECT_EQ(step->acqRunStop, 1);
    EXPECT_EQ(step->probeCoeffCh1, 10);
    EXPECT_EQ(records[2].kind, REQ_SCREEN);
    EXPECT_EQ(records[2].code, 2);
    // Screen code 2 with message 29 shows the step text carried in auxValue, "step/steps ( name
    // )".
    EXPECT_EQ(records[2].intValue, 29);
    EXPECT_EQ(records[2].senderId, senderValue(TRAD_id));
    EXPECT_STREQ(reinterpret_cast<const char*>(records[2].auxValue), "1/10 ( Vdiff_Dom )");

    // An acquisition notice while not acquiring changes nothing.
    engine->handle(pipe_dial{REQ_BUS_STEP, BUS_STEP_ACQUIRED, 0, 0, 0.0f, 0});
    // An acquisition notice outside acquiring posts nothing and counts no acquisition.
    EXPECT_TRUE(o_g_consMessageBox.empty());
    EXPECT_EQ(engine->bus().measurementSlots[0].acquisitions, 0);

    // Stale notices are dropped when the step's setup is applied; a stop sent meanwhile stays.
    for (int32_t code : {BUS_STEP_ACQUIRED, BUS_STEP_STOP, BUS_STEP_ACQUIRED}) {
        pipe_dial r{REQ_BUS_STEP, code, 0, 0, 0.0f, 0};
        o_g_busMessageBox.send(&r);
    }
    TPauseLog::instance().clear();
    engine->handle(pipe_dial{REQ_BUS_STEP, BUS_STEP_APPLIED, 0, 0, 0.0f, 0});
    EXPECT_TRUE(engine->acquiring());
    // Once the setup is applied, the pauses are 0 and then 5 before acquiring starts.
    EXPECT_EQ(pauses(), (std::vector<int>{0, 5}));
    records = drain(o_g_consMessageBox);
    ASSERT_EQ(records.size(), 1u);
    // Run/stop goes back to 0 under the menu's sender, which restarts acquisition for the step.
    EXPECT_EQ(records[0].code, param::acqRunStop);
    EXPECT_EQ(records[0].intValue, 0);
    EXPECT_EQ(records[0].senderId, senderValue(MENU_id));
    // The applied step dropped both queued acquisition notices and kept only the stop.
    const std::vector<pipe_dial> left = drain(o_g_busMessageBox);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, BUS_STEP_STOP);

    // The stop: message 32, the diagnosis ended, the file reloaded quietly.
    posted.clear();
    send(BUS_STEP_STOP);
    EXPECT_FALSE(engine->running());
    // A stop posts message 32 alone, then reloads the file, which posts one setup apply and no
    // load message.
    EXPECT_EQ(messages(), std::vector<intptr_t>{32});
    EXPECT_EQ(engine->loadState(), TBusAnalysis::kLoaded);
    EXPECT_EQ(postedOf(REQ_FILE, fileSetupApply).size(), 1u);
}

TEST_F(BusThreadTest, SettlingPauseIsBounded)
{
    writeUserFile(root_, "Short.bus", kShortFile);
    loadFile("Short.bus*");
    engine->handle(pipe_dial{REQ_BUS_STEP, BUS_STEP_START, 0, 0, 0.0f, 0});
    ASSERT_TRUE(engine->running());
    drain(o_g_consMessageBox);
    TPauseLog::instance().clear();
    engine->handle(pipe_dial{REQ_BUS_STEP, BUS_STEP_APPLIED, 0, 0, 0.0f, 0});
    // The file's -5000 ms yields the same pauses, 0 and then 5, as the built-in file's step gave
    // above.
    EXPECT_EQ(pauses(), (std::vector<int>{0, 5}));  // -5000 ms from the file
}

TEST_F(BusThreadTest, NoStepsWritesTheReportAtOnce)
{
    writeUserFile(root_, "Empty.bus",
                  "<FileBUs>\n<BUS>\n<TITLE a=\"No@steps\"/>\n<NbMesureMax a=\"0\"/>\n</BUS>\n</FileBUs>");
    loadFile("Empty.bus*");
    posted.clear();
    // With no steps, the start writes the report at once and the engine is not running afterwards.
    send(BUS_STEP_START);
    EXPECT_FALSE(engine->running());
    const std::string report = reportText();
    EXPECT_NE(report.find("<H1>No steps</H1>"), std::string::npos);
    EXPECT_NE(report.find("Bus quality: ----"), std::string::npos);
    // Message 0, the switch to idle, the results: in this order, with their senders.
    std::vector<pipe_dial> end;
    // Only screen requests and settings of the switch are kept, so their relative order can be
    // checked.
    for (const pipe_dial& r : posted)
        if (r.kind == REQ_SCREEN || (r.kind == REQ_SET_PARAM && r.code == param::busDiag))
            end.push_back(r);
    ASSERT_GE(end.size(), 3u);
    EXPECT_EQ(end[0].kind, REQ_SCREEN);
    EXPECT_EQ(end[0].intValue, 0);
    EXPECT_EQ(end[0].senderId, senderValue(TRAD_id));
    EXPECT_EQ(end[1].code, param::busDiag);
    EXPECT_EQ(end[1].intValue, 1);
    EXPECT_EQ(end[1].senderId, senderValue(MENU_id));
    EXPECT_EQ(end[2].kind, REQ_SCREEN);
    EXPECT_EQ(end[2].code, 5);
    // Screen code 5 is sent to the bridge exactly once.
    EXPECT_EQ(bridge()->callsStartingWith("screenIhm(5,").size(), 1u);
    // No message 32: the reload after the report is quiet.
    EXPECT_EQ(messages(), std::vector<intptr_t>{0});
}

TEST_F(BusThreadTest, TimeOutOnceThenAStartRunsAgain)
{
    loadFile("CanHS_500kbps.bus");
    engine->handle(pipe_dial{REQ_BUS_STEP, BUS_STEP_START, 0, 0, 0.0f, 0});
    ASSERT_TRUE(engine->running());
    drain(o_g_consMessageBox);
    posted.clear();
    // The time-out clears the wait and moves the state to kTimedOut. Its message and the reload
    // come only when pump processes the queue.
    engine->timeOut();
    EXPECT_FALSE(engine->running());
    EXPECT_EQ(engine->waitTimeout(), 0);
    EXPECT_EQ(engine->loadState(), TBusAnalysis::kTimedOut);
    pump();
    EXPECT_EQ(messages(), std::vector<intptr_t>{31});
    EXPECT_EQ(postedOf(REQ_SET_PARAM, param::busDiag).size(), 1u);
    EXPECT_EQ(data.busDiag, 1);
    // The reload that follows the time-out leaves the file loaded again and posts no message of
    // its own.
    EXPECT_EQ(engine->loadState(), TBusAnalysis::kLoaded);  // the quiet reload
    posted.clear();
    setParam(param::busDiag, 0);
    // A new start runs the whole diagnosis: message 29 for the first step text, and 0 at the
    // report.
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages()[0], 29);
    EXPECT_EQ(messages().back(), 0);  // the diagnosis ran to its report
}

TEST_F(BusThreadTest, LeavingBusAnalysisEndsTheDiagnosis)
{
    loadFile("CanHS_500kbps.bus");
    engine->handle(pipe_dial{REQ_BUS_STEP, BUS_STEP_START, 0, 0, 0.0f, 0});
    ASSERT_TRUE(engine->running());
    drain(o_g_consMessageBox);
    posted.clear();
    // Instrument mode 16 is a mode other than bus analysis. Leaving bus analysis ends the
    // diagnosis with one record that sets the switch.
    engine->handle(pipe_dial{REQ_SET_PARAM, param::instrumentMode, 0, 16, 0.0f, 0});
    EXPECT_FALSE(engine->running());
    EXPECT_EQ(engine->waitTimeout(), 0);
    std::vector<pipe_dial> records = drain(o_g_consMessageBox);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, param::busDiag);
    // Coming back loads the file again.
    engine->handle(pipe_dial{REQ_SET_PARAM, param::instrumentMode, 0, 17, 0.0f, 0});
    records = drain(o_g_busMessageBox);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, BUS_STEP_LOAD);
    EXPECT_EQ(reinterpret_cast<const char*>(records[0].intValue), data.busFileName);
    // A step setup that does not read ends the diagnosis with message 30.
    writeUserFile(root_, "BadStep.bus",
                  "<FileBUs>\n<BUS>\n<NbMesureMax a=\"1\"/>\n</BUS>\n<MESURE0>\n<MESURE>\n<IdMesure a=\"16\"/>\n"
                  "</MESURE>\n<SETUP>\n<TimeBase a=\"-\"/>\n</SETUP>\n</MESURE0>\n</FileBUs>");
    loadFile("BadStep.bus*");
    posted.clear();
    setParam(param::busDiag, 0);
    EXPECT_FALSE(engine->running());
    EXPECT_EQ(messages(), std::vector<intptr_t>{30});
    EXPECT_EQ(data.busDiag, 1);
}

// Runs whole diagnoses through the switch and reads the HTML report.
class BusDiagnosisTest : public BusThreadTest {
protected:
    // A whole diagnosis of a file; the report.
    std::string run(const char* file)
    {
        loadFile(file);
        EXPECT_EQ(engine->loadState(), TBusAnalysis::kLoaded);
        posted.clear();
        // The start returns only once the diagnosis has ended, so the report can be read right
        // after it.
        setParam(param::busDiag, 0);
        EXPECT_FALSE(engine->running());
        return reportText();
    }
    // A sample scenario of board/sim.
    static void useScenario(const char* file)
    {
        // The scenario is read from the source tree's board/sim directory. A parse failure stops
        // the test with its reason.
        std::ifstream in(besideProgram(BV_SOURCE_ROOT) + "/board/sim/" + file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string why;
        ASSERT_TRUE(simboard::loadScenarioText(text, &why)) << why;
    }
    // Sets CAN-H and CAN-L of level 0 around 2.5 V so that their difference is volts: 1.0 gives
    // 3.0 V and 2.0 V.
    void dominant(double volts)
    {
        simboard::updateScenario([volts](simboard::TScenario& s) {
            s.bus.high[0] = 2.5 + volts / 2;
            s.bus.low[0] = 2.5 - volts / 2;
        });
    }
    static int rows(const std::string& report)
    {
        int n = 0;
        // Each search starts one character past the last hit, so every "<TR class=" is counted
        // once.
        for (size_t at = report.find("<TR class="); at != std::string::npos; at = report.find("<TR class=", at + 1))
            ++n;
        return n;
    }
    // The value cell of the row named name.
    static std::string valueCell(const std::string& report, const std::string& name)
    {
        // The value cell is the third line after the name cell. Each pass moves to the start of
        // the next line, and the substring ends at that line's "\r\n".
        size_t at = report.find("<TD>" + name + "</TD>");
        for (int i = 0; i < 3 && at != std::string::npos; ++i)
            at = report.find("\r\n", at) + 2;
        return at == std::string::npos ? std::string() : report.substr(at, report.find("\r\n", at) - at);
    }
};

TEST_F(BusDiagnosisTest, WholeCanFileStepByStep)
{
    const std::string report = run("CanHS_500kbps.bus");
    EXPECT_EQ(rows(report), 10);
    const std::vector<std::string>& texts = stepTexts;
    ASSERT_EQ(texts.size(), 10u);
    EXPECT_EQ(texts[0], "1/10 ( Vdiff_Dom )");
    EXPECT_EQ(texts[9], "10/10 ( Over- )");
    // CAN-H's 1 V swing is less than half a division at 2 V/div: its levels still count.
    for (const char* name : {"Vdiff Dom", "Vdiff Rec", "VCanH Dom", "VCanH Rec", "Time Rise", "Time Fall"})
        EXPECT_EQ(valueCell(report, name).rfind("<TD class=\"green\">", 0), 0u) << name << "\n" << report;
    EXPECT_EQ(bridge()->callsStartingWith("screenIhm(5,").size(), 1u);
    EXPECT_EQ(data.busDiag, 1);
}

TEST_F(BusDiagnosisTest, HealthyBusIsGreen)
{
    useScenario("can_hs_500k.json");
    const std::string report = run("CanHS_500kbps.bus");
    EXPECT_NE(report.find("<H2 class=\"green\">Bus quality: 100%</H2>"), std::string::npos) << report;
    EXPECT_EQ(rows(report), 10);
    // A healthy bus shows no H5 element anywhere in the report.
    EXPECT_EQ(report.find("<H5>"), std::string::npos);
}

// The notice of a record the acquisition made before the step's setup reached it can come after
// the setup was applied (the acquisition thread late on a loaded host): the traces still hold
// the previous step's record, of 20 ps a sample where the rise time step takes 10 ps. It is no
// acquisition of the step: read on its scale it gave a rise time of one sample, 2e-11 s.
TEST_F(BusDiagnosisTest, ARecordOfThePreviousSetupIsNoAcquisitionOfTheStep)
{
    useScenario("can_hs_500k.json");
    bool late = false;
    // The hook fires once, at the Time_Rise step, while the channel still has the previous step's
    // time base. It injects the acquisition's channel-state notice, which handleNext then
    // processes before the step's own acquisition.
    beforeAcquire = [&] {
        if (late || stepTexts.empty() || stepTexts.back() != "5/10 ( Time_Rise )")
            return;
        late = true;
        ASSERT_NE(links.channel[0]->timeBase, data.timeBaseIndex);
        pipe_dial notice{REQ_CHANNEL_STATE, 0, 0, 1, 0.0f, senderValue(RTAC_id)};
        applyRequest(notice);
        engine->handleNext();
    };
    const std::string report = run("CanHS_500kbps.bus");
    ASSERT_TRUE(late);
    for (const auto& [name, truth] : {std::pair<const char*, double>{"Time Rise", 60e-9}, {"Time Fall", 90e-9}}) {
        const std::string cell = valueCell(report, name);
        // The number after the cell's first '>' is in nanoseconds and is scaled to seconds. Each
        // value must lie within 20% of the scenario's edge time.
        const double v = std::strtod(cell.substr(cell.find('>') + 1).c_str(), nullptr) * 1e-9;
        EXPECT_NE(cell.find("ns<"), std::string::npos) << name << ": " << cell;
        EXPECT_NEAR(v, truth, truth * 0.2) << name << ": " << cell;
    }
}

TEST_F(BusDiagnosisTest, LowDominantLevelFailsWithItsHints)
{
    // A dominant difference of 1.0 V falls outside the Vdiff Dom limits. That gives 0% and the
    // four hints listed.
    dominant(1.0);
    const std::string report = run("CanHS_500kbps.bus");
    EXPECT_NE(report.find("<H2 class=\"red\">Bus quality: 0%</H2>"), std::string::npos) << report;
    EXPECT_EQ(valueCell(report, "Vdiff Dom").rfind("<TD class=\"red\">", 0), 0u);
    for (const char* hint : {"<LI>- Termination problem</LI>", "<LI>- Faulty junction connection</LI>",
                             "<LI>- Cable length not compliant with standard</LI>", "<LI>- Significant noise</LI>"})
        EXPECT_NE(report.find(hint), std::string::npos) << hint;
}

TEST_F(BusDiagnosisTest, DominantLevelInTheWarningBandIsYellow)
{
    dominant(1.1);
    const std::string report = run("CanHS_500kbps.bus");
    // Five passes and one warning among the steps with limits.
    EXPECT_NE(report.find("<H2 class=\"yellow\">Bus quality: 83%</H2>"), std::string::npos) << report;
    EXPECT_EQ(valueCell(report, "Vdiff Dom").rfind("<TD class=\"yellow\">", 0), 0u);
}

} // namespace

namespace {

TEST_F(BusDiagnosisTest, SampleRs232ScenarioWithTheDefaultFileIsGreen)
{
    useScenario("rs232_9600.json");
    // The probe coefficient is set to 10 before the run, since the default file is read on it.
    data.probeCoeffCh1 = 10;
    const std::string report = run(init_par.busFileName);
    EXPECT_STREQ(init_par.busFileName, "RS232_9600bps.bus");
    EXPECT_NE(report.find("<H2 class=\"green\">Bus quality: 100%</H2>"), std::string::npos) << report;
    // The RS232 default file produces six result rows.
    EXPECT_EQ(rows(report), 6);
}

} // namespace
