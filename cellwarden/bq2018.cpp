/*
 * Keeps a pack's learned capacity record in step with the gauge and turns its charge and discharge
 * counts into a percentage. Every register access goes through hdqBus(), and complete_ collects
 * whether each read of a step came back whole. GgInitialize must run first: it loads the 26-byte
 * record, replaces it with defaults when it fails validation, and seeds the run-time state. Each
 * GgUpdate rebuilds the remaining capacity from the counters, handles the full-charge and
 * end-of-discharge cases, and returns the level. GgPwrDwnSave writes the record back with a fresh
 * checksum.
 */
#include "cellwarden/bq2018.h"

#include "board/deviceio.h"
#include "cellwarden/bq34z100.h"
#include "cellwarden/hdq.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Byte views of the record, used by the checksum, read and write loops; they rely on the 26-byte
// layout asserted in the header.
uint8_t* recordBytes(ggData_t& d) { return reinterpret_cast<uint8_t*>(&d); }
const uint8_t* recordBytes(const ggData_t& d) { return reinterpret_cast<const uint8_t*>(&d); }

// A record is usable only when it sums to the marker and its two divisors are not zero.
bool recordValid(const ggData_t& d, uint8_t sum)
{
    return sum == kGgMarker && gg16(d.iLastMeasDsg) != 0 && gg16(d.iSLF_DSG_RATE) != 0;
}

// Wraps at 16 bits like setGg16: 0xFFF0 plus 0x20 stores 0x0010.
void addGg16(uint8_t (&f)[2], uint32_t v) { setGg16(f, gg16(f) + v); }

} // namespace

BQ2018::BQ2018() { b_i_batEmpty = false; }

double BQ2018::now() const
{
    // An installed clock takes precedence; otherwise wall time in whole seconds.
    if (clock)
        return clock();
    return static_cast<double>(std::time(nullptr));
}

uint8_t BQ2018::readByte(uint8_t reg)
{
    // complete_ only ever goes from true to false here, so one short read spoils the whole
    // sequence until a caller sets it back to true.
    const uint8_t v = hdqBus().readByte(reg);
    complete_ = complete_ && hdqBus().lastReadComplete();
    return v;
}

unsigned short BQ2018::ReadWordRegister(unsigned char uc_a_registerAddress)
{
    const uint16_t v = hdqBus().readWord(uc_a_registerAddress);
    complete_ = complete_ && hdqBus().lastReadComplete();
    return v;
}

uint8_t BQ2018::GgDataChecksum() const
{
    // Byte sum modulo 256 over all 26 bytes, padding and the checksum field included.
    uint8_t sum = 0;
    const uint8_t* b = recordBytes(s_l_gg_data);
    for (size_t k = 0; k < sizeof(ggData_t); ++k)
        sum = static_cast<uint8_t>(sum + b[k]);
    return sum;
}

void BQ2018::ReadGgData()
{
    uint8_t* b = recordBytes(s_l_gg_data);
    // Byte k comes from register 0x02 + k. complete_ is not checked here; a record that arrives
    // cut short is replaced only if it then fails recordValid.
    for (size_t k = 0; k < sizeof(ggData_t); ++k)
        b[k] = readByte(static_cast<uint8_t>(0x02 + k));
}

void BQ2018::WriteGgData()
{
    // The old checksum is zeroed so it adds nothing to the sum; the new one makes the whole record
    // sum to kGgMarker, for example 0x55 - 0x30 = 0x25 when the other bytes sum to 0x30.
    s_l_gg_data.checksum = 0;
    s_l_gg_data.checksum = static_cast<uint8_t>(kGgMarker - GgDataChecksum());
    const uint8_t* b = recordBytes(s_l_gg_data);
    for (size_t k = 0; k < sizeof(ggData_t); ++k)
        hdqBus().writeByte(static_cast<uint8_t>(0x02 + k), b[k]);
}

void BQ2018::InitGgData()
{
    // Only the named fields get defaults, and the padding bytes keep what was read. iLastRemCap 0
    // is what GgUpdate takes to mean a record that was never saved.
    ggData_t& d = s_l_gg_data;
    setGg16(d.iLastMeasDsg, 46400);
    setGg16(d.iRemCap, 46400);
    setGg16(d.iDES_CAP, 46400);
    setGg16(d.iSLF_DSG_RATE, 740);
    setGg16(d.iEND_DSG_VLTG, 10000);
    setGg16(d.iCycleCnt, 0);
    setGg16(d.iMaxTemp, 0);
    d.iValidDsg = 0;
    setGg16(d.iDsgCntr, 0);
    setGg16(d.iDsgCntrCuml, 0);
    setGg16(d.iLastRemCap, 0);
    setGg16(d.iCumlCorrectn, 0);
    WriteGgData();
}

std::string BQ2018::ggDataText(const ggData_t& d)
{
    const struct {
        const char* label;
        unsigned value;
    } rows[] = {
        {"Last measured discharge: ", gg16(d.iLastMeasDsg)},
        {"\r\nRemaining capacity: ", gg16(d.iRemCap)},
        {"\r\nCycle count: ", gg16(d.iCycleCnt)},
        {"\r\nMax temp seen by this BQ2018: ", gg16(d.iMaxTemp)},
        {"\r\nValid discharge flag: ", d.iValidDsg},
        {"\r\nDischarge counter for learning a new iLastMeasDsg: ", gg16(d.iDsgCntr)},
        {"\r\nCumulative discharge counter tracks partial discharges for iCycleCount update: ",
         gg16(d.iDsgCntrCuml)},
        {"\r\nLast computed remaining capacity value: ", gg16(d.iLastRemCap)},
        {"\r\nTracks cumulative self-discharge corrections: ", gg16(d.iCumlCorrectn)},
        {"\r\nPack design capacity (milliampere hours): ", gg16(d.iDES_CAP)},
        {"\r\nSel discharge rate (% / day * 105.8): ", gg16(d.iSLF_DSG_RATE)},
        {"\r\nEnd discharge voltage (millivolt): ", gg16(d.iEND_DSG_VLTG)},
    };
    std::string text;
    for (const auto& r : rows)
        text += r.label + std::to_string(r.value);
    return text + "\r\n";
}

void BQ2018::WriteGgDataToFile()
{
    // The file is rewritten from scratch on each call. A failed open is ignored, and so is the
    // result of the write.
    const int fd = deviceIO().open(kGgDataFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = ggDataText(s_l_gg_data);
    deviceIO().write(fd, text.data(), text.size());
    deviceIO().close(fd);
}

void BQ2018::GgInitialize()
{
    start_time = now();
    complete_ = true;
    ReadGgData();
    // The raw record is dumped before the validity check, so the file shows what the gauge held
    // even when it gets replaced.
    WriteGgDataToFile();
    if (!recordValid(s_l_gg_data, GgDataChecksum()))
        InitGgData();
    // The cycle threshold is eight times the design capacity.
    iCYCL_CAP = static_cast<uint32_t>(gg16(s_l_gg_data.iDES_CAP)) * 8;
    iChgTime = ReadWordRegister(0x76);
    iDsgTime = ReadWordRegister(0x78);
    // Minutes from the two time registers: 2048 + 2048 gives 4096 * 60 / 4096 = 60, enough to run
    // maintenance at the first update.
    iTimeSinceMaint = ((iChgTime + iDsgTime) * 60) / 4096;
    // bInit marks the first update since start. GgUpdate clears it only when that update comes
    // whole, and GgPwrDwnSave tests it.
    bInit = kGgMarker;
    levelKnown_ = false;
    // The stored flag is consumed here; the run-time flag always starts cleared.
    if (s_l_gg_data.iValidDsg == kGgMarker)
        s_l_gg_data.iValidDsg = 0;
    bEDV = bChgFull = iValidDsgRam = 0;
    iTempCorrection = 0;
    fElapsedTime = fElapsedTimePrev = 0;
    // The run starts from the remaining capacity saved in the record.
    iRemCapNow = gg16(s_l_gg_data.iRemCap);
}

void BQ2018::GgRegisterMaint()
{
    iTimeSinceMaint = 0;
    // 27 is only a candidate value for register 0x74; GgUpdate writes it when the voltage is at or
    // above the end-of-discharge level.
    iRegClr = 27;
    if (iRemCapNow > 0) {
        // This read does not reset complete_. GgSelfDischarge reads the counter again under its
        // own completeness check.
        iSlfDsgCntr = ReadWordRegister(0x7A);
        if (iSlfDsgCntr >= gg16(s_l_gg_data.iSLF_DSG_RATE))
            GgSelfDischarge();
    }
}

void BQ2018::GgSelfDischarge()
{
    ggData_t& d = s_l_gg_data;
    const uint32_t lastMeas = gg16(d.iLastMeasDsg);
    // The working capacity is clamped to 0..last measured discharge.
    iRemCapTemp = iRemCapNow < 0 ? 0 : std::min(static_cast<uint32_t>(iRemCapNow), lastMeas);
    complete_ = true;
    uint32_t count = ReadWordRegister(0x7A);
    // A lost answer skips this maintenance rather than correcting by a garbage count.
    if (!complete_)
        return;
    const uint32_t rate = gg16(d.iSLF_DSG_RATE);
    uint32_t amount = 0;
    // Each rate unit of the count takes 1/512 of what is left. With 46400, rate 740 and count
    // 1500: 46400>>9 = 90, then 46310>>9 = 90, so 180 is taken and 20 remains.
    while (count >= rate) {
        const uint32_t step = iRemCapTemp >> 9;
        iTempCorrection += step;
        amount += step;
        iRemCapTemp -= step;
        count -= rate;
    }
    // The leftover count below one rate unit is kept.
    iSlfDsgCntr = count;
    // Only the steps of this call: the running total would correct the same loss again.
    iRemCapNow -= static_cast<int32_t>(amount);
    iDsgCntr += amount;
    addGg16(d.iDsgCntrCuml, amount);
    addGg16(d.iCumlCorrectn, amount);
    // Adds 4 to the 27 set by GgRegisterMaint, so 31 goes to register 0x74.
    iRegClr += 4;
}

int32_t BQ2018::GgUpdate(bool b_a_testFullCharge)
{
    ggData_t& d = s_l_gg_data;
    b_i_batEmpty = false;
    complete_ = true;
    const uint32_t chg = ReadWordRegister(0x7C);
    const uint32_t dsg = ReadWordRegister(0x7E);
    const uint8_t temp = readByte(0x74);
    if (!complete_) {
        // A gauge that lost an answer changes nothing; the previous level stands.
        return signedLevel(lastPercent_, ChargerConnected);
    }
    iChgCntr = chg;
    iDsgCntr = dsg;
    // The top three bits of register 0x74 in steps of 10 from 268: 0xA0 gives 5, so 318 K.
    iKelvin = static_cast<uint32_t>(temp >> 5) * 10 + 268;
    if (iKelvin > gg16(d.iMaxTemp))
        setGg16(d.iMaxTemp, iKelvin);

    fElapsedTimePrev = fElapsedTime;
    // Minutes since GgInitialize; delta is the minutes since the previous update.
    fElapsedTime = static_cast<float>((now() - start_time) / 60.0);
    const float delta = fElapsedTime - fElapsedTimePrev;

    iRemCapPrev = iRemCapNow;
    // The saved base plus charge minus discharge: 20000 + 300 - 1500 = 18800.
    iRemCapNow = static_cast<int32_t>(iChgCntr) + static_cast<int32_t>(gg16(d.iRemCap)) -
                 static_cast<int32_t>(iDsgCntr);
    bChgFull = 0;
    const uint32_t lastMeas = gg16(d.iLastMeasDsg);
    // The cycle count takes each discharge once. The first update after a start measures from the
    // base of the last counter clear, but the run that saved the record had already counted the
    // fall down to the capacity it saved: only what fell below that counts. A record that was
    // never saved holds 0 there and counts from the base.
    const int32_t countedFrom = bInit == kGgMarker && gg16(d.iLastRemCap) != 0
                                    ? static_cast<int32_t>(gg16(d.iLastRemCap))
                                    : iRemCapPrev;
    if (iRemCapNow < countedFrom) {
        // With countedFrom 20000 and 18800 now, 1200 is added toward the cycle threshold.
        addGg16(d.iDsgCntrCuml, static_cast<uint32_t>(countedFrom - iRemCapNow));
        if (gg16(d.iDsgCntrCuml) >= iCYCL_CAP) {
            setGg16(d.iDsgCntrCuml, gg16(d.iDsgCntrCuml) - iCYCL_CAP);
            addGg16(d.iCycleCnt, 1);
        }
    }
    if (iRemCapNow < iRemCapPrev) {
        iDsgCntr += static_cast<uint32_t>(iRemCapPrev - iRemCapNow);
        if (bInit != kGgMarker) {
            // After the first update, maintenance time grows by elapsed minutes, and a negative
            // capacity is floored at zero.
            iTimeSinceMaint = static_cast<uint32_t>(static_cast<float>(iTimeSinceMaint) + delta);
            if (iRemCapNow <= 0)
                iRemCapNow = 0;
        }
    } else {
        if (bInit != kGgMarker)
            iTimeSinceMaint = static_cast<uint32_t>(static_cast<float>(iTimeSinceMaint) + delta);
        // A rise of more than one unit means charging. Below the last measured discharge it voids
        // learning; at or above it, the capacity is capped. A rise of 0 or 1 with the test flag
        // and the charger on counts as full.
        if (iRemCapNow > iRemCapPrev + 1) {
            if (iRemCapNow < static_cast<int32_t>(lastMeas))
                iValidDsgRam = 0;
            else
                iRemCapNow = static_cast<int32_t>(lastMeas);
        } else if (b_a_testFullCharge && ChargerConnected) {
            bChgFull = kGgMarker;
        }
    }

    // Maintenance runs once 60 minutes have gathered.
    if (iTimeSinceMaint >= 60)
        GgRegisterMaint();

    const uint32_t desCap = gg16(d.iDES_CAP);
    // At 282 K or below, or once corrections pass a tenth of design capacity (4640 of 46400),
    // learning is void.
    if (iKelvin <= 282 || static_cast<double>(gg16(d.iCumlCorrectn)) > desCap * 0.1)
        iValidDsgRam = 0;

    const uint32_t endVoltage = gg16(d.iEND_DSG_VLTG);
    // Full charge resets the capacity to the last measured discharge. If learning is not running
    // yet, it starts here, with that capacity as the new base and zeroed counters.
    if (bChgFull == kGgMarker) {
        iRegClr = 31;
        iTimeSinceMaint = 0;
        iRemCapNow = static_cast<int32_t>(lastMeas);
        setGg16(d.iCumlCorrectn, 0);
        if (iValidDsgRam != kGgMarker) {
            iValidDsgRam = kGgMarker;
            setGg16(d.iRemCap, lastMeas);
            iDsgCntr = 0;
            setGg16(d.iDsgCntrCuml, 0);
        }
        hdqBus().writeByte(0x74, 0x1F);
        iRegClr = 0;
    } else if (us_c_vBat >= endVoltage) {
        // At or above end voltage, an exhausted capacity becomes a zero base. Otherwise a pending
        // iRegClr stores the current capacity as the base and is written.
        if (iRemCapNow <= 0) {
            iRemCapNow = 0;
            setGg16(d.iRemCap, 0);
            hdqBus().writeByte(0x74, 0x1F);
            iRegClr = 0;
        } else if (iRegClr != 0) {
            setGg16(d.iRemCap, static_cast<uint32_t>(iRemCapNow));
            hdqBus().writeByte(0x74, static_cast<uint8_t>(iRegClr));
            iRegClr = 0;
        }
    } else if (bEDV != kGgMarker) {
        iRemCapNow = 0;
        iTimeSinceMaint = 0;
        bEDV = kGgMarker;
        if (iValidDsgRam == kGgMarker) {
            iDsgCntr += static_cast<uint32_t>(iRemCapPrev);
            const uint16_t sum = static_cast<uint16_t>(iDsgCntr);
            const uint16_t tenth = static_cast<uint16_t>(desCap / 10);
            const uint16_t low = static_cast<uint16_t>(desCap - tenth);
            const uint16_t high = static_cast<uint16_t>(desCap + tenth);
            if (sum > low && sum < high)
                setGg16(d.iLastMeasDsg, sum);
        }
        setGg16(d.iRemCap, 0);
        hdqBus().writeByte(0x74, 0x1F);
        iRegClr = 0;
        b_i_batEmpty = true;
    }

    // The divisor is never 0 (such a record is replaced at start); the level stays within
    // 0..100 so that the sign keeps meaning wall power.
    const uint32_t divisor = gg16(d.iLastMeasDsg) ? gg16(d.iLastMeasDsg) : 1;
    // 18800 * 100 / 46400 = 40, since integer division drops the fraction.
    int64_t level = static_cast<int64_t>(iRemCapNow) * 100 / static_cast<int64_t>(divisor);
    level = level < 0 ? 0 : level > 100 ? 100 : level;
    // Reached only by an update with every read whole, so a cut-short first update leaves bInit
    // set.
    bInit = 0;
    levelKnown_ = true;
    lastPercent_ = static_cast<int32_t>(level);
    const int32_t result = signedLevel(lastPercent_, ChargerConnected);
    iRelChgPercent = static_cast<uint32_t>(result);
    return result;
}

void BQ2018::GgPwrDwnSave()
{
    // Before a first whole update the remaining capacity is still the base of the last counter
    // clear, blind to what the counters took since (a first reading cut short, then a power-off):
    // that update comes first. A gauge that stays silent leaves the value of the last save.
    if (bInit == kGgMarker)
        GgUpdate(false);
    // The saved capacity comes only from a whole update; otherwise the previous save stands.
    if (bInit != kGgMarker)
        setGg16(s_l_gg_data.iLastRemCap, static_cast<uint32_t>(iRemCapNow));
    // Learning in progress is carried into the stored record; GgInitialize consumes it at the next
    // start.
    if (iValidDsgRam == kGgMarker)
        s_l_gg_data.iValidDsg = kGgMarker;
    WriteGgData();
}

void BQ2018::GgMeasBattVltg()
{
    // An extra update runs only when the voltage is at or below the end-of-discharge level.
    if (us_c_vBat <= gg16(s_l_gg_data.iEND_DSG_VLTG))
        GgUpdate(false);
}
