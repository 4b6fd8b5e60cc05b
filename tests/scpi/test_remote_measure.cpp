// MEASure queries of a remote client that polls the running program as fast as the replies come,
// right after a setting changed: each reply is either the instrument's "no value" or a reading of
// a record taken wholly under the new setting, judged against the scenario's signal. A record of
// the setting before (the last one kept, or the traces processed again on the new scale) read
// as the new setting's is the fault these cases look for; a change of the display alone keeps
// the readings coming.
#include "board/sim/simboard.h"
#include "core/gest_db.h"
#include "tests/scpi/benchview_fixture.h"
#include "tests/support/poweronsetup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Channel 1's signal: a 2 Vpp sine of 1 kHz about 0 V. Its maximum is 1 V and its frequency
// 1 kHz at any range, offset and time base that hold it on the screen; grounded it reads 0 V.
constexpr double kVpp = 2.0;
constexpr double kFrequency = 1000.0;
// The replies' four digits and the converter's step at 1 V/div (2.2 mV) lie well inside these;
// a record of the setting before reads outside them (1 V where the input is grounded or the
// trace left the screen, 0 V where it came back, 500 Hz or 2 kHz on another time base).
constexpr double kVoltsWithin = 0.03;
constexpr double kHertzWithin = 0.01 * kFrequency;
// The 1 V/div sensitivity index, and DC coupling.
constexpr int16_t kOneVoltPerDiv = 8;
constexpr int16_t kDcCoupling = 1;
// Replies asked where the new setting has no value to give (the trace off the screen, a
// triggered scope on a grounded input that never triggers again): a record of before shows in
// the first ones already.
constexpr int kRepliesWithoutValue = 40;
// Readings of the new setting a change waits for before it is undone.
constexpr int kReadings = 3;
// The first replies after a change are asked as fast as they come, where a record of before
// would be read; the rest a millisecond apart, which spares the host tens of thousands of
// replies while a record of two seconds is taken.
constexpr int kRepliesAtOnce = 200;

// A query and what a record of a setting reads: a number within `within`, or no value (NaN).
struct TQuery {
    const char* text;
    double truth;
    double within;
};
const TQuery kMax{"MEAS:MAX? INT1\n", kVpp / 2, kVoltsWithin};
const TQuery kGroundedMax{"MEAS:MAX? INT1\n", 0.0, kVoltsWithin};
const TQuery kNoMax{"MEAS:MAX? INT1\n", NAN, 0.0};
const TQuery kFreq{"MEAS:FREQ? INT1\n", kFrequency, kHertzWithin};

// One setting changed and changed back, and what each side reads.
struct TChange {
    const char* name;
    std::string set;
    std::string undo;
    TQuery changed;     // a record of the new setting
    TQuery triggered;   // the same with a triggered scope
    TQuery back;        // a record of the setting before
    bool displayOnly;   // the records stay: never "no value"
};

struct TTimeBase {
    const char* name;
    int16_t index;       // the power-on setup's
    const char* perDiv;  // DISP:TRAC:X:PDIV of the same
    const char* next;    // the time base its change goes to
};

std::string perDiv(const char* seconds)
{
    return std::string("DISP:TRAC:X:PDIV ") + seconds + "\n";
}

std::vector<TChange> changesAt(const TTimeBase& t)
{
    return {
        // Both ranges hold the sine: a record of either reads the same, "no value" tells them.
        {"range 1 -> 0.5 V/div", "VOLT1:RANG:PTP 4\n", "VOLT1:RANG:PTP 8\n", kMax, kMax, kMax, false},
        // 0.2 V/div: the sine's top is off the screen.
        {"range 1 -> 0.2 V/div", "VOLT1:RANG:PTP 1.6\n", "VOLT1:RANG:PTP 8\n", kNoMax, kNoMax, kMax, false},
        {"coupling DC -> GND", "INP1:COUP GRO\n", "INP1:COUP DC\n", kGroundedMax, kNoMax, kMax, false},
        // A record processed again at another offset reads the same volts: "no value" tells it.
        {"offset 0 -> 1 V", "VOLT1:RANG:OFFS 1\n", "VOLT1:RANG:OFFS 0\n", kMax, kMax, kMax, false},
        {"time base", perDiv(t.next), perDiv(t.perDiv), kFreq, kFreq, kFreq, false},
        {"cursors shown", "DISP:CURS:STAT ON\n", "DISP:CURS:STAT OFF\n", kMax, kMax, kMax, true},
        {"XY format", "DISP:TRAC:FORM XY\n", "DISP:TRAC:FORM A\n", kMax, kMax, kMax, true},
    };
}

// The replies to a query polled after one change.
struct TPoll {
    int replies = 0;
    int noValue = 0;
    int true_ = 0;
    int wrong = 0;  // a number where there is none, or another than the truth
    double wrongValue = NAN;
    std::string other;  // a reply that is neither a number nor "no value"
};

class RemoteMeasure : public BenchviewScpiTest {
protected:
    void startAt(int16_t timeBase)
    {
        simboard::TScenario s = simboard::defaultScenario();
        s.inputs[0].shape = "sine";
        s.inputs[0].vpp = kVpp;
        s.inputs[0].offset = 0.0;
        s.inputs[0].frequency = kFrequency;
        std::ofstream(hostPath(simboard::kScenarioPath)) << simboard::scenarioToJson(s);
        ASSERT_EQ(writePowerOnSetup([timeBase](database& d) {
                      scopeOnChannel1(d);
                      d.sensitivityCh1 = kOneVoltPerDiv;
                      d.couplingCh1 = kDcCoupling;
                      d.offsetCh1 = 0;
                      d.timeBaseIndex = d.userTimeBase = timeBase;
                  }),
                  0);
        start();
        ASSERT_TRUE(process_.waitForThread("scpiMgrTcp", kStartTimeout)) << process_.log();
        fd_ = connectClient();
        ASSERT_GE(fd_, 0) << process_.log();
        ASSERT_NO_FATAL_FAILURE(waitForScopeMode(fd_));
    }

    std::string ask(const std::string& line) { return askScpi(fd_, line, 1, kReplyTimeoutMs); }

    // Sends the change without waiting, then polls the query, each reply asked as soon as the one
    // before came (at first): until kReadings replies read the truth, or kRepliesWithoutValue were asked
    // where the truth is no value.
    TPoll poll(const std::string& change, const TQuery& q)
    {
        TPoll p;
        if (!writeAll(fd_, change)) {
            p.other = "write failed";
            return p;
        }
        const bool none = std::isnan(q.truth);
        for (THangDeadline end; (none ? p.replies < kRepliesWithoutValue : p.true_ < kReadings) && end.ahead();) {
            if (p.replies >= kRepliesAtOnce)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::string reply = ask(q.text);
            ++p.replies;
            char* rest = nullptr;
            const double v = std::strtod(reply.c_str(), &rest);
            if (reply == "-----\n\r") {
                ++p.noValue;
            } else if (rest == reply.c_str() || std::string(rest) != "\n\r") {
                p.other = reply;
                break;
            } else if (!none && std::fabs(v - q.truth) <= q.within) {
                ++p.true_;
            } else {
                ++p.wrong;
                p.wrongValue = v;
            }
        }
        return p;
    }

    // Each change and its undo, in auto and triggered mode, at the time base: every reply judged,
    // a line of figures printed for each.
    void changesAtTimeBase(const TTimeBase& t)
    {
        struct TMode {
            const char* name;
            const char* line;
            const char* state;  // TRIG:ATRIG? once the line is taken
            bool triggered;
        } modes[] = {{"auto", "TRIG:ATRIG ON\n", "1\n\r", false}, {"triggered", "TRIG:ATRIG OFF\n", "0\n\r", true}};
        const double seconds = std::strtod(t.perDiv, nullptr);
        ASSERT_NEAR(std::strtod(ask("DISP:TRAC:X:PDIV?\n").c_str(), nullptr), seconds, 1e-3 * seconds) << t.name;
        for (const TMode& m : modes) {
            const TPoll ready = poll(m.line, kMax);
            ASSERT_EQ(ready.true_, kReadings) << t.name << ", " << m.name << ": " << ready.other;
            ASSERT_EQ(ask("TRIG:ATRIG?\n"), m.state) << t.name << ", " << m.name;
            for (const TChange& c : changesAt(t)) {
                const TQuery& changed = m.triggered ? c.triggered : c.changed;
                const TPoll there = poll(c.set, changed);
                const TPoll back = poll(c.undo, c.back);
                const struct {
                    const char* way;
                    const TPoll& p;
                    const TQuery& q;
                } sides[] = {{"there", there, changed}, {"back", back, c.back}};
                for (const auto& side : sides) {
                    const TPoll& p = side.p;
                    const std::string row = std::string(t.name) + ", " + m.name + ", " + c.name + ", " + side.way;
                    std::printf("%-48s replies %5d  no value %5d  true %d  wrong %5d%s\n", row.c_str(), p.replies,
                                p.noValue, p.true_, p.wrong,
                                std::isnan(p.wrongValue) ? "" : (" (" + std::to_string(p.wrongValue) + ")").c_str());
                    EXPECT_EQ(p.other, "") << row;
                    EXPECT_EQ(p.wrong, 0) << row << ": a record of the setting before read " << p.wrongValue;
                    if (!std::isnan(side.q.truth)) {
                        EXPECT_EQ(p.true_, kReadings) << row;
                    }
                    if (c.displayOnly) {
                        EXPECT_EQ(p.noValue, 0) << row << ": the records of before are still the setting's";
                    }
                }
            }
        }
        // Every change was taken: a refused one would have left the setting as it was.
        EXPECT_EQ(ask("SYST:ERR?\n"), "0,No error \n\r") << t.name;
    }

    int fd_ = -1;
};

// A record of 10 ms; the time base's change doubles it.
TEST_F(RemoteMeasure, AtAFastTimeBaseNoReplyReadsARecordOfTheSettingBefore)
{
    const TTimeBase t{"1 ms/div", 18, "1E-3", "2E-3"};
    ASSERT_NO_FATAL_FAILURE(startAt(t.index));
    changesAtTimeBase(t);
}

// A record of a second that comes whole in one read-out; the time base's change goes to records
// handed out in parts.
TEST_F(RemoteMeasure, AtATimeBaseOfOneReadOutNoReplyReadsARecordOfTheSettingBefore)
{
    const TTimeBase t{"100 ms/div", 24, "0.1", "0.2"};
    ASSERT_NO_FATAL_FAILURE(startAt(t.index));
    changesAtTimeBase(t);
}

// A record of two seconds handed out in parts while it lasts: the queries read the last whole one.
TEST_F(RemoteMeasure, AtATimeBaseOfRecordsInPartsNoReplyReadsARecordOfTheSettingBefore)
{
    const TTimeBase t{"200 ms/div", 25, "0.2", "0.1"};
    ASSERT_NO_FATAL_FAILURE(startAt(t.index));
    changesAtTimeBase(t);
}

}  // namespace
