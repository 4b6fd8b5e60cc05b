// DEVice, SYSTem, HCOPy and HELP handlers in process, against the simulated board's network
// table, tools log and real-time clock.
#include "board/board.h"
#include "board/deviceio.h"
#include "board/netif.h"
#include "board/sim/simboard.h"
#include "board/sim/simexternal.h"
#include "core/root.h"
#include "scpi/help.h"
#include "scpi/mmem.h"
#include "tests/scpi/handler_cases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SystemCommands : public ScpiHandlerTest {};

TEST_F(SystemCommands, DeviceModeSetsAndReportsTheModeWord)
{
    // Returns a setup factory: each row gets its own lambda that stores the captured mode word in
    // data.instrumentMode before the query runs, so rows do not share state.
    auto mode = [](uint16_t m) { return [m] { data.instrumentMode = m; }; };
    // Each set row gives a setup, the command line, the expected error and the expected request
    // text. The mode words here are the ones the query table below maps back, for example SCOPe
    // stores 16 and HOME stores 32768 (0x8000).
    checkSets({
        {nullptr, "DEV:MODE HOME", 0, "1:38=32768"},
        {nullptr, "DEV:MODE SCOP", 0, "1:38=16"},
        {nullptr, "DEVice:MODe LOGger", 0, "1:38=130"},
        {nullptr, "DEV:MODE ANALYS", 0, "1:38=64"},
        {nullptr, "DEV:MODE MULT", 0, "1:38=128"},
        {nullptr, "DEV:MODE BUS", 0, "1:38=17"},
        {nullptr, "DEV:MODE EYE", 0, "1:38=18"},
        {nullptr, "DEV2:MODE MULT", kErrSuffixOutOfRange, ""},
        {nullptr, "DEV:MODE3 MULT", kErrSuffixOutOfRange, ""},
    });
    // The query is not a plain inverse of the set. 130 and 256 both read as LOG, and 19, which no
    // set above produces, reads as SCOP.
    checkQueries({
        {mode(17), "DEV:MODE?", "BUS", 0},
        {mode(18), "DEV:MODE?", "EYE", 0},
        {mode(64), "DEV:MODE?", "ANALYS", 0},
        {mode(128), "DEV:MODE?", "MULT", 0},
        {mode(130), "DEV:MODE?", "LOG", 0},
        {mode(256), "DEV:MODE?", "LOG", 0},
        {mode(0x8000), "DEV:MODE?", "HOME", 0},
        {mode(16), "DEV:MODE?", "SCOP", 0},
        {mode(19), "DEV:MODE?", "SCOP", 0},
        {mode(16), "DEV2:MODE?", nullptr, kErrSuffixOutOfRange},
    });
}

TEST_F(SystemCommands, KeyLockTakesAnyNumberAsABoolean)
{
    // Any nonzero number stores 1: "5" gives keyLock 1, the same as ON.
    checkSets({
        {nullptr, "SYST:KLOCK 5", 0, "1:31=1"},
        {nullptr, "SYST:KLOCK ON", 0, "1:31=1"},
        {nullptr, "SYST:KLOCK OFF", 0, "1:31=0"},
        {nullptr, "SYST:KLOCK 0", 0, "1:31=0"},
        {nullptr, "SYST2:KLOCK 1", kErrSuffixOutOfRange, ""},
    });
    // The query echoes data.keyLock as set up, with no request to the board.
    checkQueries({
        {[] { data.keyLock = 1; }, "SYST:KLOCK?", "1", 0},
        {[] { data.keyLock = 0; }, "SYST:KLOCK?", "0", 0},
    });
}

TEST_F(SystemCommands, SocketAddressByInterface)
{
    // The reply when the interface exists but has no IPv4 address, or does not exist at all: four
    // blank three-character fields joined by dots.
    const std::string blank = "   .   .   .   ";
    auto wifi = [](bool withAddress) {
        return [withAddress] {
            TNetInterface w{"wifi0", true, {}, "02:42:56:00:02:0B"};
            if (withAddress)
                w.ipv4 = {{"198.51.100.7", "255.255.255.0"}, {"198.51.100.8", "255.255.255.0"}};
            ASSERT_TRUE(simSetInterface(w));
        };
    };
    // SOCK and SOCK1 answer for eth0, since removing eth0 blanks them, and SOCK2 answers for
    // wifi0. Suffixes 0 and 3 are refused, as is any suffix on COMM, ADDR or SYST.
    checkQueries({
        {nullptr, "SYST:COMM:SOCK:ADDR?", "192.0.2.10", 0},
        {nullptr, "SYST:COMM:SOCK1:ADDR?", "192.0.2.10", 0},
        {nullptr, "SYST:COMM:SOCK2:ADDR?", blank.c_str(), 0},  // no Wi-Fi interface
        {wifi(false), "SYST:COMM:SOCK2:ADDR?", blank.c_str(), 0},
        {wifi(true), "SYST:COMM:SOCK2:ADDR?", "198.51.100.7", 0},
        {[] { ASSERT_TRUE(simRemoveInterface("eth0")); }, "SYST:COMM:SOCK:ADDR?", blank.c_str(), 0},
        {nullptr, "SYST:COMM:SOCK3:ADDR?", nullptr, kErrSuffixOutOfRange},
        {nullptr, "SYST:COMM:SOCK0:ADDR?", nullptr, kErrSuffixOutOfRange},
        {nullptr, "SYST:COMM2:SOCK:ADDR?", nullptr, kErrSuffixOutOfRange},
        {nullptr, "SYST:COMM:SOCK:ADDR2?", nullptr, kErrSuffixOutOfRange},
        {nullptr, "SYST2:COMM:SOCK:ADDR?", nullptr, kErrSuffixOutOfRange},
    });
}

TEST_F(SystemCommands, SocketSettingsGoToTheInterfaceFiles)
{
    const std::string interfaces = hostPath("/etc/network/interfaces");
    // Kept so a refused address can be shown to leave the interfaces file untouched.
    const std::string before = readWholeFile(interfaces);
    simClearToolsLog();
    // "abc" is refused with kErrIllegalValue. The unchanged file and empty tools log show that
    // nothing was written and no tool ran.
    checkSets({{nullptr, "SYST:COMM:SOCK:ADDR \"abc\"", kErrIllegalValue, ""}});
    EXPECT_EQ(readWholeFile(interfaces), before);
    EXPECT_EQ(simReadToolsLog(), "");

    // A valid SOCK2 address is written into the interfaces file and wifi0 is brought up again with
    // ifup.
    checkSets({{nullptr, "SYST:COMM:SOCK2:ADDR \"10.1.2.3\"", 0, ""}});
    EXPECT_NE(readWholeFile(interfaces).find("10.1.2.3"), std::string::npos);
    EXPECT_NE(simReadToolsLog().find("ifup wifi0"), std::string::npos);

    const std::string station = hostPath("/media/private/sta_settings.conf");
    // The log is cleared on each pass, so the ifup found there belongs to this security type's
    // command alone.
    for (const char* security : {"WEP", "WPA-PSK", "OPEN"}) {
        simClearToolsLog();
        const std::string line = std::string("SYST:COMM:SOCK:WIFI \"lab\",\"") + security + "\",\"secret1\"";
        checkSets({{nullptr, line.c_str(), 0, ""}});
        EXPECT_NE(readWholeFile(station).find("lab"), std::string::npos) << security;
        EXPECT_NE(simReadToolsLog().find("ifup wifi0"), std::string::npos) << security;
    }
    checkSets({{nullptr, "SYST:COMM:SOCK7:WIFI \"lab7\",\"WEP\",\"k\"", 0, ""}});  // SOCKet's suffix is ignored
    EXPECT_NE(readWholeFile(station).find("lab7"), std::string::npos);
    // Snapshot of the station file, so the three refused commands below can be shown to write
    // nothing.
    const std::string kept = readWholeFile(station);
    checkSets({
        // Quotes, backslashes, blanks and control characters never reach the handler.
        {nullptr, "SYST:COMM:SOCK:WIFI \"a b\",\"WEP\",\"k\"", kErrInvalidString, ""},
        {nullptr, "SYST:COMM:SOCK:WIFI2 \"lab\",\"WEP\",\"k\"", kErrSuffixOutOfRange, ""},
        {nullptr, "SYST:COMM2:SOCK:WIFI \"lab\",\"WEP\",\"k\"", kErrSuffixOutOfRange, ""},
    });
    EXPECT_EQ(readWholeFile(station), kept);
}

// Pins TZ to UTC so the handlers' local time matches the gmtime_r values the tests compute. Routes
// device IO through the simulated board, so /dev/rtc resolves to the simulated clock file.
class ClockCommands : public SystemCommands {
protected:
    void SetUp() override
    {
        SystemCommands::SetUp();
        // Both the value and whether TZ existed are saved, so TearDown can unset TZ rather than
        // leave it set to an empty string.
        const char* tz = std::getenv("TZ");
        savedTz_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        ::setenv("TZ", "UTC", 1);
        // The C library re-reads TZ only when tzset is called, so localtime in the handlers would
        // otherwise keep the old zone.
        tzset();
        setDeviceIO(&simboard::simulatedDeviceIO());
    }
    void TearDown() override
    {
        // The open fault is cleared before device IO is detached, so a test that failed mid-way
        // does not leave /dev/rtc failing for the next one.
        simboard::clearOpenFault("/dev/rtc");
        setDeviceIO(nullptr);
        if (hadTz_)
            ::setenv("TZ", savedTz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        tzset();
        SystemCommands::TearDown();
    }
    // Makes the activity mark with a modification time long past.
    void oldMark()
    {
        // The mark's modification time is set to 1000 seconds after the epoch.
        // EXPECT_GE(markTime(), now) can then pass only if the command touched the mark again.
        const std::string mark = hostPath(kActivityMarkFile);
        FILE* f = std::fopen(mark.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        const timespec times[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, mark.c_str(), times, 0), 0);
    }
    time_t markTime()
    {
        struct stat st;
        // Returns -1 when the mark does not exist, which tells an absent mark apart from an old
        // one.
        return ::stat(hostPath(kActivityMarkFile).c_str(), &st) == 0 ? st.st_mtime : -1;
    }
    // The simulated clock file holds "YYYY-MM-DD HH:MM:SS\n", as the expectations below read it.
    std::string rtc() { return readWholeFile(hostPath(simboard::kSimRtcFile)); }

    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_F(ClockCommands, QueriesReadTheLocalTime)
{
    const time_t now = ::time(nullptr);
    struct tm t{};
    gmtime_r(&now, &t);
    char date[48], clock[16];
    // The date reply is "YYYY,MM,DD" followed by "\n\r", for example "2028,02,29\n\r".
    std::snprintf(date, sizeof date, "%04d,%02d,%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    const Outcome d = run("SYST:DATE?");
    EXPECT_EQ(d.reply, std::string(date) + "\n\r");
    const Outcome c = run("SYST:TIME?");
    // "HH,MM,SS\n\r" is 8 characters plus the 2-character terminator, which makes 10.
    ASSERT_EQ(c.reply.size(), 10u);
    EXPECT_EQ(c.reply[2], ',');
    EXPECT_EQ(c.reply[5], ',');
    std::snprintf(clock, sizeof clock, "%02d,", t.tm_hour);
    // The hour is not checked when the minute read was 59, because the hour may roll over between
    // time() and the query.
    EXPECT_EQ(c.reply.substr(0, 3) == clock || t.tm_min == 59, true) << c.reply;
    EXPECT_EQ(run("SYST2:DATE?").error, kErrSuffixOutOfRange);
}

TEST_F(ClockCommands, SetsGoToTheClockThenTheSystemTime)
{
    const time_t now = ::time(nullptr);
    struct tm t{};
    gmtime_r(&now, &t);

    simClearToolsLog();
    oldMark();
    // Setting the date writes the clock file, runs "hwclock -s" once and refreshes the old mark.
    checkSets({{nullptr, "SYST:DATE 2028,2,29", 0, ""}});
    EXPECT_EQ(rtc().substr(0, 11), "2028-02-29 ");
    EXPECT_EQ(simReadToolsLog(), "hwclock -s\n");
    EXPECT_GE(markTime(), now);

    simClearToolsLog();
    checkSets({{nullptr, "SYST:TIME 7,5,3", 0, ""}});
    char expected[64];
    // The expected date is today's, not the 2028-02-29 written just before, so setting the time
    // does not take its date from the clock file.
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d 07:05:03\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    EXPECT_EQ(rtc(), expected);
    EXPECT_EQ(simReadToolsLog(), "hwclock -s\n");

    // Passed on unchecked: the clock refuses, the command does not.
    for (const char* line : {"SYST:DATE 2027,2,30", "SYST:DATE 1969,1,1", "SYST:TIME 24,0,0", "SYST:TIME 1,60,0"}) {
        oldMark();
        // Each out-of-range value is accepted with no error, and the clock file keeps 07:05:03.
        // The mark is still touched although the clock refused.
        checkSets({{nullptr, line, 0, ""}});
        EXPECT_EQ(rtc(), expected) << line;
        EXPECT_GE(markTime(), now) << line;
    }
    // No mark: none is made.
    ::unlink(hostPath(kActivityMarkFile).c_str());
    checkSets({{nullptr, "SYST:TIME 8,0,0", 0, ""}});
    EXPECT_EQ(markTime(), -1);

    // A missing clock: nothing more is done, and no error.
    simboard::setOpenFault("/dev/rtc");
    simClearToolsLog();
    checkSets({{nullptr, "SYST:TIME 9,0,0", 0, ""}});
    EXPECT_EQ(simReadToolsLog(), "");
    EXPECT_EQ(rtc().substr(11), "08:00:00\n");
    checkSets({{nullptr, "SYST:TIME2 9,0,0", kErrSuffixOutOfRange, ""}});
}

TEST_F(SystemCommands, HardcopyNamesAreCheckedAndPassedByAddress)
{
    // With no name, the request carries 0 instead of the name buffer's address.
    checkSets({
        {nullptr, "HCOP:SDUM", 0, "1:30=0"},
        {nullptr, "HCOP:SDUM:IMM", 0, "1:30=0"},
        {nullptr, "HCOP2:SDUM", kErrSuffixOutOfRange, ""},
        {nullptr, "HCOP:SDUM:IMM2", kErrSuffixOutOfRange, ""},
    });
    const std::string fortyChars(40, 'n');
    const std::string thirtyTwoChars(32, 'n');
    const std::string thirtyThreeChars(33, 'n');
    const struct {
        const char* name;
        // The name expected in tc_g_hardcopyName after the command.
        const char* kept;  // null: refused with -257
    } rows[] = {
        {"shot", "shot"},
        {"shot.png", "shot.png"},
        {"a-b_1", "a-b_1"},
        {thirtyTwoChars.c_str(), thirtyTwoChars.c_str()},
        {thirtyThreeChars.c_str(), nullptr},  // never cut to another picture's name
        {fortyChars.c_str(), nullptr},
        {"x$%&-@_", "x$%&-@_"},
        {"", ""},  // the dated name, as without one
        {"../x", nullptr},
        {"dir/x", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"a:b", nullptr},  // the name rule every writer shares: what the card refuses,
        {"end.", nullptr},  // what it would change, hidden names
        {".hid", nullptr},
    };
    for (const auto& row : rows) {
        // Cleared per row, so requests and errors from the previous name cannot satisfy this row's
        // checks.
        reset();
        const Outcome o = run(std::string("HCOP:SDUM \"") + row.name + "\"");
        if (!row.kept) {
            EXPECT_EQ(o.error, kErrFileName) << row.name;
            EXPECT_EQ(o.requests, "") << row.name;
            continue;
        }
        EXPECT_EQ(o.error, 0) << row.name;
        // The request value is the integer address of tc_g_hardcopyName. The handler hands over
        // its buffer, and the test reads the kept name back from that buffer.
        const std::string expected = "1:30=" + std::to_string(reinterpret_cast<intptr_t>(tc_g_hardcopyName));
        EXPECT_EQ(o.requests, expected) << row.name;
        EXPECT_STREQ(tc_g_hardcopyName, row.kept);
    }
}

TEST_F(SystemCommands, HelpAnswersTheKeywordListOrOneKeywordsCommands)
{
    const std::string list = SCPIDirectoryList;
    // The keyword directory is a fixed 500-character block in columns, and its last row ends with
    // DISPlay and MMEMory.
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(list.substr(list.size() - 32), "DISPlay                MMEMory\n\r");
    EXPECT_EQ(list.find(" \n\r"), std::string::npos);  // no trailing blanks
    // HELP with no keyword, with or without "?", in any case, answers the directory and sends no
    // request.
    for (const char* line : {"HELP?", "HELP", "help?"}) {
        const Outcome o = run(line);
        EXPECT_EQ(o.error, 0) << line;
        EXPECT_EQ(o.reply, list) << line;
        EXPECT_EQ(o.requests, "") << line;
    }
    const struct {
        const char* keyword;
        const char* text;
    } rows[] = {
        {"TRAC", "TRACe:CATalog?\n\rTRACe[:DATA]? <INT{1|2|3|4}>\n\rTRACe:LIMit <limit1>,<limit2>,<step>\n\rTRACe:LIMit?\n\r"},
        {"*", "*CLS\n\r*ESE\n\r*ESE?\n\r*ESR?\n\r*IDN?\n\r*OPC\n\r*OPC?\n\r*RST\n\r*SRE\n\r*SRE?\n\r*STB?\n\r*TRG\n\r*TST?\n\r*WAI\n\r"},
        {"ABORT", "ABORt\n\r"},
        {"DEV", "DEVice:MODe <HOME|SCOPe|ANALYSer|LOGger|MULTimeter>\n\rDEVice:MODe?\n\r"},
        {"HCOP", "HCOPy:SDUMp[:IMMediate] [<file.png>]\n\r"},
        {"HELP", "HELP[?] <directory-entry>\n\rHELP[?]\n\r"},
        {"FORMAT", "FORMat:DINTerchange <1|0|ON|OFF>\n\rFORMat:DINTerchange?\n\rFORMat[:DATA] <INTeger|ASCii|HEXadecimal|BINary>\n\rFORMat[:DATA]?\n\r"},
        {"INIT", "INITiate:CONTinuous:NAME {EDGE|PULse|DELay|EVENt|TV|RECorder|CAPTure},<ON|OFF|1|0>\n\r"
                 "INITiate[:IMMediate]:NAME {EDGE|PULse|DELay|EVENt|TV|RECorder|CAPTure}\n\r"},
    };
    // A keyword, abbreviated (TRAC) or in full (FORMAT), answers only that family's command lines,
    // in both the HELP and HELP? forms.
    for (const auto& row : rows) {
        for (const char* form : {"HELP ", "HELP? "}) {
            const Outcome o = run(std::string(form) + row.keyword);
            EXPECT_EQ(o.error, 0) << form << row.keyword;
            EXPECT_EQ(o.reply, row.text) << form << row.keyword;
        }
    }
    // Entry 13 is MMEMory, by the order the starts table below checks.
    const std::string mmem = SCPICommandList[13];
    EXPECT_NE(mmem.find("MMEMory:MSIS [<LOCAL|SDCARD>]\n\rMMEMory:MSIS?\n\r"), std::string::npos);
    // The macro store's form is the one its handler takes: the channel first (the other form
    // answers -104).
    EXPECT_NE(mmem.find("MMEMory:STORe:MACRo <INT{1|2|3|4}>,<\"file.fct\">[,<LOCAL|SDCARD>]\n\r"), std::string::npos);
    // The file-first form is refused with kErrDataType, because the handler expects the channel
    // number first.
    EXPECT_EQ(run("MMEM:STOR:MACR \"f.fct\"").error, kErrDataType);
    EXPECT_NE(std::string(SCPICommandList[14]).find("PASSFAIL:SAVE <\"file.msk\">[,<LOCAL|SDCARD>]\n\r"),
              std::string::npos);
    // Every text is whole lines; table R's order decides which keyword gets which text.
    const char* const starts[kScpiHelpKeywords] = {"*CLS", "ABORt", "ARM", "AUTOSet", "CALCulate", "DEVice", "DISPlay",
                                                   "FORMat", "HCOPy", "HELP", "INITiate", "INPut", "MEASure", "MMEMory",
                                                   "PASSFAIL", "[SENSe]", "SYSTem", "TRACe", "TRIGger"};
    // Every entry must begin with its keyword's first command and end with "\n\r".
    for (int i = 0; i < kScpiHelpKeywords; ++i) {
        const std::string text = SCPICommandList[i];
        EXPECT_EQ(text.compare(0, std::strlen(starts[i]), starts[i]), 0) << i;
        EXPECT_EQ(text.substr(text.size() - 2), "\n\r") << i;
    }
    // An unknown keyword gives some error. Which code is not checked.
    EXPECT_NE(run("HELP XYZ").error, 0);
}

// A suffix on a level that names no channel (only 1 is taken there): every handler refuses it
// with -114 before it reads or changes anything, sets and queries alike (HELP alone takes any
// suffix).
TEST_F(SystemCommands, EveryFamilyRefusesASuffixOutOfRange)
{
    // One line per handler family, each with a suffix of 2 or 3 on a level that names no channel.
    const char* const lines[] = {
        "ARM:COUP2?", "ARM:SEQ:FILT:HPAS2 ON", "ARM:HYST2?", "ARM:LEV2?", "ARM:SLOP2 POS", "ARM:SOUR3?",
        "CALC:MATH:EXPR:DEL2", "CALC:TRAN2:FREQ?", "CALC:TRAN:FREQ:WIND2?",
        "DEV2:MOD?", "DEV:MOD3 SCOP",
        "DISP:TRAC:FORM2?", "DISP:TRAC:MODE2?", "DISP:TRAC:XY2:XDEF?", "DISP:TRAC:Y:SPAC2?", "DISP:CURS:STAT2?",
        "FORM2?", "FORM:DINT2 ON", "HCOP2:SDUM \"a\"",
        "INP:DMM:COUP2?", "INP:DMM:BAND2:RES?",
        "MEAS:CURS:DTIME2?", "MEAS:MAN:PHAS2?",
        "MMEM:MSIS2?", "MMEM:CDIR2?", "MMEM2:CAT?", "MMEM:DEL2 \"a.txt\"", "MMEM:STOR:STAT2 \"a.cfg\"",
        "PASSFAIL:BEEP2?", "PASSFAIL:COUN:ALL2?", "PASSFAIL2:STATE?", "PASSFAIL:XMASK2?",
        "AVER:COUN2?", "FUNC2?", "RANG:AUTO2?", "SWE:OFFS:TIME2?", "VOLT:RANG:OFFS2?",
        "SYST:DATE2?", "SYST2:KLOCK?", "SYST:SET2?", "SYST:ERR2?",
        "TRAC:CAT2?", "TRAC:LIM2?",
        "TRIG:ATRIG2?", "TRIG:DEL2?", "TRIG:HOLD2?", "TRIG:TYP2?", "TRIG:ECO2?", "TRIG:RUN:STAT2?",
    };
    // A real file to delete, so a MMEM:DEL2 that slipped through would show as a changed file
    // after the loop.
    std::ofstream(hostPath("/media/user") + "/a.txt") << "kept";
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        reset();
        // A fixed mode and channel mask, so every line starts from the same state.
        data.instrumentMode = 16;
        data.channelFlags = 1;
        const database before = data;
        const Outcome o = run(line, false);
        EXPECT_EQ(o.error, kErrSuffixOutOfRange);
        EXPECT_EQ(o.requests, "");
        EXPECT_EQ(o.reply, "");
        // A bytewise compare of the whole database catches a change to any field, not only the
        // ones a handler is expected to touch.
        EXPECT_EQ(std::memcmp(&before, &data, sizeof data), 0);
    }
    EXPECT_EQ(readWholeFile(hostPath("/media/user") + "/a.txt"), "kept");
}

} // namespace
