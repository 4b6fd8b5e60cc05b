// The bus coding and both gauges' arithmetic over an in-memory register bank.
#include "cellwarden/battery.h"
#include "cellwarden/battery_bq2018.h"
#include "cellwarden/bq2018.h"
#include "cellwarden/bq34z100.h"
#include "cellwarden/hdq.h"
#include "tests/cellwarden/registerbank.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Each data byte becomes eight line characters, one per bit, and decoding turns whatever
// characters arrived back into a byte.
TEST(Hdq, CharacterCoding)
{
    unsigned char chars[8];
    HDQ::EncodeByte(0x01, chars);
    // 0x01 has only bit 0 set, so only the first character differs from the other seven: bits go
    // out least significant first.
    const unsigned char one[8] = {0xFE, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0};
    EXPECT_EQ(0, std::memcmp(chars, one, 8));
    HDQ::EncodeByte(0x80, chars);  // a write of register 0: bit 7 last
    EXPECT_EQ(0xFE, chars[7]);
    EXPECT_EQ(0xC0, chars[0]);

    // DecodeAnswer takes a pointer and a count, so short and empty answers are tested without
    // reading past the vector.
    const struct {
        std::vector<unsigned char> answer;
        unsigned char byte;
    } cases[] = {
        {{0xFC, 0xFE, 0xFF, 0xC0, 0xFE, 0x80, 0xFC, 0xFE}, 0xD3},
        {{0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, 0xFF},
        {{0xFE, 0xFE}, 0x03},  // missing characters read as 0 bits
        {{}, 0x00},
    };
    // The 0xFF case shows 0xFE decodes as a 1 bit; in the 0x03 case two characters fill bits 0 and
    // 1 and the six absent bits stay 0, and an empty answer gives 0x00.
    for (const auto& c : cases)
        EXPECT_EQ(c.byte, HDQ::DecodeAnswer(c.answer.data(), c.answer.size()));
}

// Byte reads scripted per register: each read of the register takes the next value.
struct ScriptedReads {
    // hi serves register 0x11 and lo every other register, matching a word read started at 0x10
    // whose high byte is one register above.
    std::vector<uint8_t> hi, lo;
    // Each register has its own cursor; reads counts every byte read so the tests can check how
    // many attempts were made.
    size_t hiAt = 0, loAt = 0, reads = 0;
    static uint8_t read(void* self, uint8_t reg)
    {
        auto* s = static_cast<ScriptedReads*>(self);
        ++s->reads;
        auto& v = reg == 0x11 ? s->hi : s->lo;
        auto& at = reg == 0x11 ? s->hiAt : s->loAt;
        // Once a script runs out its last value repeats, so a settled byte stays settled.
        const uint8_t b = v[std::min(at, v.size() - 1)];
        ++at;
        return b;
    }
    // Always reports the transfer complete, so only the consistency check can mark a word read
    // incomplete.
    static bool complete(void*) { return true; }
};

TEST(Hdq, ConsistentWordRead)
{
    // The high byte changes once: three more byte reads, the second attempt's low byte.
    ScriptedReads settles{{0x12, 0x13, 0x13, 0x13}, {0x40, 0x41}};
    bool complete = false;
    // Trace: hi 0x12, lo 0x40, hi 0x13 mismatch; then hi 0x13, lo 0x41, hi 0x13 match, giving
    // 0x1341 after six reads, three per attempt.
    EXPECT_EQ(0x1341, consistentWordRead(ScriptedReads::read, ScriptedReads::complete, &settles, 0x10, &complete));
    EXPECT_TRUE(complete);
    EXPECT_EQ(6u, settles.reads);

    // A high byte that never settles gives up, reported incomplete.
    ScriptedReads flaky{{}, {0}};
    // Every high byte differs from the one before, so no attempt ever matches.
    for (int i = 0; i < 100; ++i)
        flaky.hi.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(kWordReadAttempts, 8);
    consistentWordRead(ScriptedReads::read, ScriptedReads::complete, &flaky, 0x10, &complete);
    EXPECT_FALSE(complete);
    // Eight attempts of three byte reads each give 24.
    EXPECT_EQ(24u, flaky.reads);
}

TEST(Hdq, NoPortReadsZeroIncomplete)
{
    // Opening a path that does not exist leaves the descriptor at -1, and a read then yields 0
    // flagged incomplete.
    HDQ::Initialize("/dev/does-not-exist-here");
    EXPECT_EQ(-1, HDQ::i_i_fd);
    EXPECT_EQ(0, HDQ::ReadWordRegister(0));
    EXPECT_FALSE(HDQ::LastReadComplete());
}

TEST(Bq34z100, Update)
{
    const struct {
        uint8_t soc;
        uint16_t mv;
        int16_t current;
        bool wall;
        int32_t level;
        bool empty, full;
    } cases[] = {
        {87, 12000, -300, false, 87, false, false},
        {0, 12000, -300, true, -1, false, false},
        {0, 12000, -300, false, 0, false, false},
        {57, 12000, 200, true, -57, false, false},
        {100, 12000, 0, true, -100, false, true},
        {100, 12000, 0, false, 100, false, false},
        {5, 9999, -300, false, 5, true, false},
        {5, 10000, -300, false, 5, false, false},
        {255, 12000, -300, true, -100, false, false},  // a damaged charge byte
    };
    // A fresh bank and gauge per case keep any state from carrying over between cases.
    for (const auto& c : cases) {
        TRegisterBank bank;
        bank.regs[0x02] = c.soc;
        bank.setWord(0x08, c.mv);
        bank.setWord(0x10, static_cast<uint16_t>(c.current));
        // 2982 tenths of a kelvin is 298.2 K, which is 25.05 °C after subtracting 273.15, as
        // checked below.
        bank.setWord(0x0C, 2982);
        BQ34Z100 gauge;
        gauge.GgInitialize();
        gauge.ChargerConnected = c.wall;
        // The level is the percentage, negated when the charger is connected; 0% on the charger
        // reports -1 so it still reads as charging, and a charge byte of 255 is clamped to 100.
        EXPECT_EQ(c.level, gauge.GgUpdate()) << int(c.soc) << " " << c.mv;
        // Empty is set below 10000 mV: 9999 sets it, 10000 does not.
        EXPECT_EQ(c.empty, gauge.b_i_batEmpty) << c.mv;
        // Full needs the charger and zero current: 100% without the charger, or 57% with a current
        // of 200, is not full.
        EXPECT_EQ(c.full, gauge.bChgFull) << c.current;
        EXPECT_NEAR(25.05f, gauge.f_i_temperature, 0.01f);
    }
}

TEST(Bq34z100, SilentGaugeKeepsLevelAndFlags)
{
    TRegisterBank bank;
    bank.regs[0x02] = 40;
    bank.setWord(0x08, 12000);
    bank.setWord(0x10, 0);
    BQ34Z100 gauge;
    gauge.ChargerConnected = true;
    // 40% on the charger reads -40, and with zero current it is already flagged full.
    EXPECT_EQ(-40, gauge.GgUpdate());
    EXPECT_TRUE(gauge.bChgFull);
    // With the bank silent the gauge keeps its last percentage, flags and 12000 mV voltage; only
    // the sign follows the charger state.
    bank.silent = true;
    gauge.ChargerConnected = false;
    EXPECT_EQ(40, gauge.GgUpdate());  // the previous percentage, the current sign
    EXPECT_FALSE(gauge.b_i_batEmpty);
    EXPECT_TRUE(gauge.bChgFull);
    EXPECT_EQ(12000, gauge.us_i_voltage);
}

namespace {

// Adds the 26 record bytes from 0x02 to 0x1B modulo 256; a valid record sums to 0x55.
uint8_t ramSum(const TRegisterBank& bank)
{
    uint8_t sum = 0;
    for (int r = 0x02; r <= 0x1B; ++r)
        sum = static_cast<uint8_t>(sum + bank.regs[r]);
    return sum;
}

// A gauge with a valid record: defaults, padding as given.
void loadRecord(TRegisterBank& bank, const ggData_t& d)
{
    // The record is copied byte for byte to 0x02, so field offsets in the bank equal offsets in
    // ggData_t.
    std::memcpy(&bank.regs[0x02], &d, sizeof d);
}

// Builds a record with 46400 remaining and design capacity, the given last discharge and
// self-discharge rate, and a 10000 mV end of discharge.
ggData_t defaultRecord(uint16_t lastMeas = 46400, uint16_t rate = 740)
{
    ggData_t d{};
    setGg16(d.iLastMeasDsg, lastMeas);
    setGg16(d.iRemCap, 46400);
    setGg16(d.iDES_CAP, 46400);
    setGg16(d.iSLF_DSG_RATE, rate);
    setGg16(d.iEND_DSG_VLTG, 10000);
    // Nonzero padding shows whether the gauge keeps padding bytes as they were.
    d.pad9 = 0x33;
    d.pad25 = 0x44;
    uint8_t sum = 0;
    const auto* b = reinterpret_cast<const uint8_t*>(&d);
    for (size_t k = 0; k < sizeof d; ++k)
        sum = static_cast<uint8_t>(sum + b[k]);
    // The checksum is still 0 from the zero initialisation, so 0x55 minus the other bytes makes
    // the whole record sum to 0x55 modulo 256.
    d.checksum = static_cast<uint8_t>(0x55 - sum);
    return d;
}

struct Clock {
    // Seconds; tests advance t to move the time the gauge sees.
    double t = 1000;
    // The lambda captures this, so the Clock must stay alive for as long as the gauge calls it.
    std::function<double()> fn() { return [this] { return t; }; }
};

// A gauge at 288 K on the bank, started, the battery above the end of discharge.
void startGauge(TRegisterBank& bank, Clock& clock, BQ2018& gauge)
{
    // Writing 0x40 to register 0x74 is what the Levels test reads back as iKelvin 288.
    bank.regs[0x74] = 0x40;
    gauge.clock = clock.fn();
    gauge.GgInitialize();
    // 12000 mV is above the record's 10000 mV end of discharge.
    gauge.SetBatteryVoltage(12000);
}

} // namespace

TEST(Bq2018, RecordCheckedAtStart)
{
    const ggData_t good = defaultRecord();
    ggData_t badSum = good;
    badSum.checksum ^= 1;
    const struct {
        const char* name;
        ggData_t record;
        bool kept;
    } cases[] = {
        {"valid, odd padding", good, true},
        {"wrong sum", badSum, false},
        {"all zeros", ggData_t{}, false},
        {"zero last discharge", defaultRecord(0), false},
        {"zero self-discharge rate", defaultRecord(46400, 0), false},
    };
    for (const auto& c : cases) {
        TRegisterBank bank;
        loadRecord(bank, c.record);
        BQ2018 gauge;
        Clock clock;
        gauge.clock = clock.fn();
        gauge.GgInitialize();
        // Whether kept or replaced, the record in the bank must sum to 0x55 afterwards.
        EXPECT_EQ(0x55, ramSum(bank)) << c.name;
        // A valid record causes no writes; each rejected one, including all zeros whose sum 0 is
        // not 0x55, is rewritten.
        EXPECT_EQ(c.kept, bank.writes.empty()) << c.name;
        if (!c.kept) {
            // Defaults, padding as read.
            EXPECT_EQ(0x40, bank.regs[0x02 + 0]) << c.name;
            EXPECT_EQ(0xB5, bank.regs[0x02 + 1]);
            EXPECT_EQ(0xB5, bank.regs[0x02 + 3]);
            EXPECT_EQ(0xB5, bank.regs[0x02 + 19]);
            EXPECT_EQ(0xE4, bank.regs[0x02 + 20]);
            EXPECT_EQ(0x02, bank.regs[0x02 + 21]);
            EXPECT_EQ(0x10, bank.regs[0x02 + 22]);
            EXPECT_EQ(0x27, bank.regs[0x02 + 23]);
            // The padding bytes at offsets 9 and 25 keep whatever the rejected record held.
            EXPECT_EQ(c.record.pad9, bank.regs[0x02 + 9]);
            EXPECT_EQ(c.record.pad25, bank.regs[0x02 + 25]);
        }
    }
}

TEST(Bq2018, Levels)
{
    const struct {
        uint16_t dsg, chg;
        bool wall;
        int32_t level;
    } cases[] = {
        {23200, 0, false, 50},
        {23200, 0, true, -50},
        {46400, 0, true, -1},
        {46400, 0, false, 0},
        {50000, 0, false, 0},   // below zero: clamped
        {0, 9000, false, 100},  // above full: clamped
    };
    for (const auto& c : cases) {
        TRegisterBank bank;
        loadRecord(bank, defaultRecord());
        // The remaining capacity is 46400 plus the charge counter minus the discharge counter:
        // 23200 discharged leaves 23200, which is 50%.
        bank.setWord(0x7E, c.dsg);
        bank.setWord(0x7C, c.chg);
        BQ2018 gauge;
        Clock clock;
        startGauge(bank, clock, gauge);
        gauge.ChargerConnected = c.wall;
        // 46400 discharged is 0%, shown as -1 on the charger; 50000 would go negative and clamps
        // to 0, and 55400 clamps to 100.
        EXPECT_EQ(c.level, gauge.GgUpdate(false)) << c.dsg << " " << c.chg;
        EXPECT_EQ(288u, gauge.iKelvin);
    }
}

TEST(Bq2018, FullChargeOnlyWhenAsked)
{
    for (bool test : {false, true}) {
        TRegisterBank bank;
        loadRecord(bank, defaultRecord());
        BQ2018 gauge;
        Clock clock;
        startGauge(bank, clock, gauge);
        gauge.ChargerConnected = true;
        // The first update settles the gauge on the charger; only the second update's writes are
        // inspected.
        gauge.GgUpdate(false);
        bank.writes.clear();
        gauge.GgUpdate(test);
        // When asked, the gauge sets bChgFull to 0x55 and its last write is 0x1F to register 0x74;
        // when not, bChgFull stays 0.
        EXPECT_EQ(test ? 0x55 : 0, gauge.bChgFull);
        EXPECT_EQ(test, !bank.writes.empty() && bank.writes.back() == std::make_pair(uint8_t(0x74), uint8_t(0x1F)));
    }
}

TEST(Bq2018, EndOfDischargeOncePerStartAndLearning)
{
    // The learned discharge is accepted strictly inside design capacity +/- a tenth.
    const struct {
        int32_t remaining;
        bool learned;
    } cases[] = {{41760, false}, {41761, true}, {51039, true}, {51040, false}};
    for (const auto& c : cases) {
        TRegisterBank bank;
        ggData_t d = defaultRecord();
        // Zeroing iRemCap changes the sum, so the checksum is recomputed over the 26 bytes to keep
        // the record valid.
        setGg16(d.iRemCap, 0);
        d.checksum = 0;
        uint8_t sum = 0;
        for (size_t k = 0; k < 26; ++k)
            sum = static_cast<uint8_t>(sum + reinterpret_cast<uint8_t*>(&d)[k]);
        d.checksum = static_cast<uint8_t>(0x55 - sum);
        loadRecord(bank, d);
        BQ2018 gauge;
        Clock clock;
        startGauge(bank, clock, gauge);
        gauge.GgUpdate(false);
        // Sets up a learned discharge: valid flag set, counter cleared, and remaining equal to the
        // charge counter.
        gauge.iValidDsgRam = 0x55;
        gauge.iDsgCntr = 0;
        gauge.iRemCapNow = c.remaining;
        bank.setWord(0x7C, static_cast<uint16_t>(c.remaining));
        // 9000 mV is below the 10000 mV end of discharge, so the update reports 0 and empty.
        gauge.SetBatteryVoltage(9000);
        EXPECT_EQ(0, gauge.GgUpdate(false));
        EXPECT_TRUE(gauge.b_i_batEmpty);
        // A tenth of 46400 is 4640, giving bounds 41760 and 51040; both are rejected because the
        // bounds are exclusive.
        EXPECT_EQ(c.learned ? c.remaining : 46400, gg16(gauge.s_l_gg_data.iLastMeasDsg)) << c.remaining;
        gauge.GgUpdate(false);
        EXPECT_FALSE(gauge.b_i_batEmpty);  // once per start
    }
}

TEST(Bq2018, MaintenanceAndSelfDischarge)
{
    TRegisterBank bank;
    loadRecord(bank, defaultRecord());
    // 1485 is two whole rate units of 740 with 5 left over.
    bank.setWord(0x7A, 740 * 2 + 5);
    BQ2018 gauge;
    Clock clock;
    startGauge(bank, clock, gauge);
    gauge.GgUpdate(false);
    clock.t += 59 * 60;
    bank.writes.clear();
    gauge.GgUpdate(false);
    // 59 minutes have passed, under the hour, so no maintenance runs and nothing is written.
    EXPECT_EQ(59u, gauge.iTimeSinceMaint);
    EXPECT_TRUE(bank.writes.empty());
    clock.t += 60;
    // At 60 minutes maintenance runs.
    gauge.GgUpdate(false);
    // Two steps of 1/512: 46400 -> 46310 -> 46220; the remainder kept; counters cleared with
    // the self-discharge bit.
    EXPECT_EQ(46220, gauge.iRemCapNow);
    EXPECT_EQ(5u, gauge.iSlfDsgCntr);
    // Each step removes one 512th of the capacity, 90 after truncation, so two steps give 180 of
    // correction.
    EXPECT_EQ(180, gg16(gauge.s_l_gg_data.iCumlCorrectn));
    ASSERT_FALSE(bank.writes.empty());
    EXPECT_EQ(std::make_pair(uint8_t(0x74), uint8_t(31)), bank.writes.back());
    // The reduced capacity is also stored in the record.
    EXPECT_EQ(46220, gg16(gauge.s_l_gg_data.iRemCap));
}

TEST(Bq2018, PowerDownSaveAndSilence)
{
    TRegisterBank bank;
    loadRecord(bank, defaultRecord());
    bank.setWord(0x7E, 1000);
    BQ2018 gauge;
    Clock clock;
    startGauge(bank, clock, gauge);
    // 45400 of 46400 is 97.8%, truncated to 97.
    EXPECT_EQ(97, gauge.GgUpdate(false));
    bank.silent = true;
    gauge.ChargerConnected = true;
    // With the bank silent the remaining capacity and percentage are kept, only negated for the
    // charger.
    EXPECT_EQ(-97, gauge.GgUpdate(false));
    EXPECT_EQ(45400, gauge.iRemCapNow);
    bank.silent = false;
    gauge.GgPwrDwnSave();
    // iRemCap sits at record offsets 14 and 15, low byte first; the save writes the kept 45400 and
    // leaves the record summing to 0x55.
    EXPECT_EQ(45400, bank.regs[0x02 + 14] | bank.regs[0x02 + 15] << 8);
    EXPECT_EQ(0x55, ramSum(bank));
}

// Starts one after another on the same pack, each one reading and then saved at the halt: the
// discharge since the last counter clear (which every start measures from) reaches the cycle
// count once, not again at every start. A design capacity of 4000 steps a cycle every 32000.
TEST(Bq2018, DischargeCountedOnceAcrossStarts)
{
    TRegisterBank bank;
    ggData_t d = defaultRecord();
    setGg16(d.iDES_CAP, 4000);
    d.checksum = 0;
    uint8_t sum = 0;
    for (size_t k = 0; k < sizeof d; ++k)
        sum = static_cast<uint8_t>(sum + reinterpret_cast<uint8_t*>(&d)[k]);
    d.checksum = static_cast<uint8_t>(0x55 - sum);
    loadRecord(bank, d);
    const struct {
        const char* name;
        uint16_t chg, dsg;  // the counters at this start (never cleared: no maintenance is due)
        int cumulative, cycles;
    } starts[] = {
        {"first save: all the discharge since the clear", 0, 23200, 23200, 0},
        {"no further discharge", 0, 23200, 23200, 0},
        {"10000 more: a cycle step", 0, 33200, 1200, 1},
        {"charged 5000, still below the base", 5000, 33200, 1200, 1},
        {"1000 more below the saved capacity", 5000, 34200, 2200, 1},
    };
    // The bank persists across starts, so each start reads the record the previous save left.
    for (const auto& s : starts) {
        bank.setWord(0x7C, s.chg);
        bank.setWord(0x7E, s.dsg);
        BQ2018 gauge;
        Clock clock;
        startGauge(bank, clock, gauge);
        gauge.GgUpdate(false);
        gauge.GgPwrDwnSave();
        // At the third start 23200 + 10000 = 33200 passes 32000, so one cycle is counted and 1200
        // remains; charging adds nothing, and 1000 more discharge gives 2200.
        EXPECT_EQ(s.cumulative, bank.regs[0x02 + 12] | bank.regs[0x02 + 13] << 8) << s.name;
        EXPECT_EQ(s.cycles, bank.regs[0x02 + 4] | bank.regs[0x02 + 5] << 8) << s.name;
        // The level itself still comes from the base and the counters.
        EXPECT_EQ(static_cast<int32_t>(46400 + s.chg - s.dsg), gauge.iRemCapNow) << s.name;
    }
}

TEST(Bq2018, DataFileText)
{
    // A zeroed record prints every field as 0, each line ending in CR LF.
    EXPECT_EQ("Last measured discharge: 0\r\nRemaining capacity: 0\r\nCycle count: 0\r\n"
              "Max temp seen by this BQ2018: 0\r\nValid discharge flag: 0\r\n"
              "Discharge counter for learning a new iLastMeasDsg: 0\r\n"
              "Cumulative discharge counter tracks partial discharges for iCycleCount update: 0\r\n"
              "Last computed remaining capacity value: 0\r\n"
              "Tracks cumulative self-discharge corrections: 0\r\n"
              "Pack design capacity (milliampere hours): 0\r\n"
              "Sel discharge rate (% / day * 105.8): 0\r\nEnd discharge voltage (millivolt): 0\r\n",
              BQ2018::ggDataText(ggData_t{}));
    EXPECT_NE(std::string::npos, BQ2018::ggDataText(defaultRecord()).find("capacity: 46400\r\n"));
}

TEST(Daemon, OffPipeAndAdcTexts)
{
    const struct {
        std::string bytes;
        bool powerOff;
    } pipeCases[] = {{"POWEROFF", true}, {"POWEROFFPOWEROFF", true}, {"POWEROFF\n", false},
                     {"poweroff", false}, {"", false}, {"POWEROFFX", false}, {"POWEROF", false}};
    // Only whole repeats of the exact uppercase word count; a newline, lowercase, an extra letter
    // or a missing letter is rejected.
    for (const auto& c : pipeCases)
        EXPECT_EQ(c.powerOff, isPowerOffMessage(c.bytes.data(), c.bytes.size())) << c.bytes;

    const struct {
        std::string text;
        bool ok;
        long mv;
    } adcCases[] = {{"12000\n", true, 12000}, {"", false, 0}, {"abc", false, 0}, {"-1", false, 0},
                    {"9500", true, 9500}, {"12345678901234", true, 1234567890}};
    // A trailing newline is accepted; empty text, letters and a minus sign are rejected; a
    // 14-digit text yields only its first 10 digits.
    for (const auto& c : adcCases) {
        long mv = 0;
        EXPECT_EQ(c.ok, parseAdcMillivolts(c.text.data(), c.text.size(), &mv)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.mv, mv) << c.text;
        }
    }
}
