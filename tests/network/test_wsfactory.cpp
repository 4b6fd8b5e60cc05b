// The factory requests of the web service in process, on the simulated FPGA board: what reaches
// the channel devices and the front-end chips over the serial interface, what comes back, and
// what is handed to the controller for the calibration record.
#include "hardware/calibration.h"
#include "hardware/feserial.h"
#include "hardware/frequencemeter.h"
#include "hardware/scaling.h"
#include "tests/hardware/hwtest.h"
#include "tests/network/ws_handler_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Read opcode, write opcode and field width. A negative width marks a Gray-coded field of that
// many bits. A write code of 255 marks an entry the factory only reads.
struct TEntry {
    int readCode, writeCode, width;
};
// The pipeline table as the calibration client knows it.
const TEntry kTable[19] = {
    {0x41, 0x41, 7},   {0x42, 0x42, 14},  {0x43, 0x43, 5},   {0x44, 0x44, -20}, {0x45, 0x45, -20},
    {0x46, 0x46, -14}, {0x47, 0x47, 5},   {0x48, 0x48, -12}, {0x49, 0x49, -14}, {0x4A, 0x4A, 6},
    {0x4B, 0x4B, -14}, {0x4C, 0x4C, 5},   {0x4E, 0x4E, 5},   {0x4F, 255, 24},   {0x50, 255, 24},
    {0x51, 0x51, -14}, {0x08, 0x09, 17},  {0x11, 0x10, 14},  {0x13, 0x12, 2},
};

// Big-endian, as the blocks carry words: 0x01020304 gives bytes 01 02 03 04.
std::string big32(uint32_t v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return std::string(b, 4);
}
uint32_t readBig32(const std::string& s, size_t at)
{
    // The bytes are read as unsigned, so a byte of 0x80 or above does not sign-extend into the
    // upper bits.
    const auto* b = reinterpret_cast<const unsigned char*>(s.data() + at);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
uint32_t widthMask(int width)
{
    // The magnitude of the width gives the mask: -20 gives 0xFFFFF and 24 gives 0xFFFFFF.
    return (1u << (width < 0 ? -width : width)) - 1;
}

class WsFactory : public WsHandlersOn<HardwareTest> {
protected:
    void SetUp() override
    {
        WsHandlersOn<HardwareTest>::SetUp();
        // The closing command is the start opcode for all four channels: the factory sends it
        // whether or not an acquisition is armed.
        simboard::setStrictCheck(simboard::TStrictCheck::StartWithoutMask, false);
    }

    // Serial commands since the mark.
    std::vector<simboard::TSerialCommand> since(size_t mark) const
    {
        // The mark is clamped to the log's length, so a mark beyond the log yields an empty list
        // instead of an iterator past the end.
        const auto all = simboard::serialCommands();
        return std::vector<simboard::TSerialCommand>(all.begin() + static_cast<long>(std::min(mark, all.size())),
                                                     all.end());
    }
    static size_t mark() { return simboard::serialCommands().size(); }

    // Mask 0xF addresses all four channels at once, with opcode 0x097 and data 0.
    static bool isClosing(const simboard::TSerialCommand& c) { return c.mask == 0xF && c.opcode == 0x097 && c.data == 0; }

    // The value written for entry i and channel ch by the test's block.
    static uint32_t sample(int i, int ch)
    {
        // The product wraps modulo 2^32, giving each entry and channel pair its own value.
        const uint32_t v = 0x9E3779B9u * static_cast<uint32_t>(i * 4 + ch + 1);
        if (i == 17)
            return v & ~0x80u;  // the relay word's hold bit stays clear
        return v;
    }
};

TEST_F(WsFactory, PipelineWriteThenReadReturnsTheFields)
{
    // The block is 19 entries, each with 4 channels of 4 bytes, in entry order and then channel
    // order, giving 304 bytes.
    std::string block;
    for (int i = 0; i < 19; ++i)
        for (int ch = 0; ch < 4; ++ch) {
            uint32_t v = sample(i, ch);
            if (kTable[i].width < 0)
                v &= widthMask(kTable[i].width);  // Gray fields round trip within their width
            block += big32(v);
        }
    ASSERT_EQ(block.size(), 304u);
    // Register 64 is set to a non-zero value first, so the check below shows that a complete
    // pipeline write clears it.
    TFpga::setSpiRegister(64, 0x1234);
    const size_t before = mark();
    EXPECT_EQ(reply("/pipeline?p1=" + block), "0,");
    EXPECT_EQ(simboard::spiRegister(64), 0u);

    // The writes: table order, channel by channel, wide fields in two parts, one closing command.
    std::vector<simboard::TSerialCommand> written = since(before);
    size_t at = 0;
    for (int i = 0; i < 19; ++i) {
        if (kTable[i].writeCode == 255)
            continue;
        for (int ch = 0; ch < 4; ++ch) {
            uint32_t d = readBig32(block, static_cast<size_t>(i * 4 + ch) * 4);
            if (kTable[i].width < 0)
                d = BinToGray(d);
            std::vector<uint16_t> words;
            // Fields wider than 14 bits go out in two words. For d = 0x12345 the high word is (d
            // >> 13) & 0xFFFE = 0x8 and the low word is (0x2345) << 1 = 0x468A. Narrower fields go
            // out as d << 1. The write opcode is the write code plus 0x80, and the mask selects
            // the one channel.
            if (std::abs(kTable[i].width) > 14)
                words = {uint16_t((d >> 13) & 0xFFFE), uint16_t((d & 0x3FFF) << 1)};
            else
                words = {uint16_t((d << 1) & 0xFFFF)};
            for (uint16_t w : words) {
                ASSERT_LT(at, written.size());
                EXPECT_EQ(written[at].mask, 1u << ch) << "entry " << i;
                EXPECT_EQ(written[at].opcode, kTable[i].writeCode + 0x80) << "entry " << i;
                EXPECT_EQ(written[at].data, w) << "entry " << i << " channel " << ch;
                ++at;
            }
        }
    }
    ASSERT_EQ(written.size(), at + 1);
    EXPECT_TRUE(isClosing(written.back()));
    // There are 17 writable entries. Three of them are wide (0x44, 0x45 and 0x08), so each channel
    // takes 14 + 2·3 = 20 words, 80 in all.
    EXPECT_EQ(at, 4u * (14 + 2 * 3));

    // The read: every entry of every channel, then one closing command.
    const size_t beforeRead = mark();
    const std::string r = reply("/pipeline");
    // The reply is "1," followed by the 304-byte block. The read sends one command for each entry
    // and channel: entry 16, channel 3 goes out as 0x188 with mask 4.
    ASSERT_EQ(r.size(), 306u);
    EXPECT_EQ(r.compare(0, 2, "1,"), 0);
    const auto reads = since(beforeRead);
    ASSERT_EQ(reads.size(), 19u * 4 + 1);
    EXPECT_EQ(reads[4 * 16 + 2].opcode, 0x188);
    EXPECT_EQ(reads[4 * 16 + 2].mask, 4u);
    EXPECT_TRUE(isClosing(reads.back()));
    for (int i = 0; i < 19; ++i)
        for (int ch = 0; ch < 4; ++ch) {
            const uint32_t got = readBig32(r, 2 + static_cast<size_t>(i * 4 + ch) * 4);
            if (i == 13)
                continue;  // the frequency counter's reading
            // Entry 14 is read-only, so the write never touched it and its value comes from the
            // simulated board, not the block. Every other field comes back masked to its width,
            // and Gray fields come back decoded.
            const uint32_t expected = i == 14 ? 0x5A0000u + 0x1111u * static_cast<uint32_t>(ch + 1)
                                              : readBig32(block, static_cast<size_t>(i * 4 + ch) * 4) &
                                                    widthMask(kTable[i].width);
            EXPECT_EQ(got, expected) << "entry " << i << " channel " << ch;
        }
    EXPECT_FALSE(simboard::frontEnd(2).held());
}

TEST_F(WsFactory, GrayFieldIsDecodedAfterTheShift)
{
    // Raw Gray 0b11 in the 20-bit field of entry 3, channel 2, written as the client would.
    const uint16_t command = static_cast<uint16_t>(0x44 + 0x80 + (1u << 10));
    // The first access sends a high word of 0 and the second a low word of 3 << 1, which is raw
    // Gray 0b11 after the one-bit shift. Gray 0b11 decodes to binary 0b10, and the field at reply
    // index 3·4+1 is read back as 2.
    ASSERT_TRUE(feSerialAccess(0, command));
    ASSERT_TRUE(feSerialAccess(3 << 1, command));
    const std::string r = reply("/pipeline");
    ASSERT_EQ(r.size(), 306u);
    EXPECT_EQ(readBig32(r, 2 + (3 * 4 + 1) * 4), 2u);
}

TEST_F(WsFactory, ScalingWriteReachesTheChipAndReadsBack)
{
    for (int channel : {1, 3}) {
        std::string block;
        std::vector<uint16_t> words;
        for (int r = 0; r < kScalingRegisters; ++r) {
            // Each register value is kept within its top bit, so the chip holds exactly what was
            // sent. The value goes into the block as two big-endian bytes.
            const uint16_t w = static_cast<uint16_t>((0x2A5u * (r + 1) + channel) &
                                                     ((1u << (tuc_g_scalingRegisterTopBit[r] + 1)) - 1));
            words.push_back(w);
            block += char(w >> 8);
            block += char(w & 0xFF);
        }
        const std::string head = channel == 1 ? "/scaling?channel=1&p1=" : "/scaling?channel=3&p1=";
        const size_t before = mark();
        EXPECT_EQ(reply(head + block), "0,") << channel;
        EXPECT_TRUE(isClosing(since(before).back()));
        const simboard::TFrontEnd chip = simboard::frontEnd(channel - 1);
        for (int r = 0; r < kScalingRegisters; ++r)
            EXPECT_EQ(chip.registers[static_cast<size_t>(r)], words[static_cast<size_t>(r)]) << "register " << r;

        // The channel's pseudo-register copy is zeroed, yet the reply must still equal the block,
        // so the read does not come from that copy. "/scaling" with no channel answers for channel
        // 1.
        std::memset(tus_g_scalingPseudoReg[channel - 1], 0, sizeof tus_g_scalingPseudoReg[0]);
        const std::string r = reply(channel == 1 ? "/scaling" : "/scaling?channel=3");
        EXPECT_EQ(r, "1," + block) << channel;
    }
}

TEST_F(WsFactory, MalformedWritesChangeNothing)
{
    const std::string scaling(34, '\x11');
    const std::string pipeline(304, '\x22');
    struct Case {
        std::string datagram;
        std::string reply;
        size_t commands;  // serial commands sent
    };
    // Channels 0 and 5 are refused. A block of the wrong size, or p1 not directly after channel,
    // is answered "0," with nothing sent. A malformed pipeline write sends only the closing
    // command. Register 64 stays at 0x77, unlike the clearing a valid write does.
    const Case cases[] = {
        {"/scaling?channel=0", "-1,", 0},
        {"/scaling?channel=5&p1=" + scaling, "-1,", 0},
        {"/scaling?channel=2&p1=" + scaling.substr(1), "0,", 0},
        {"/scaling?channel=2&p1=" + scaling + "x", "0,", 0},
        {"/scaling?p1=" + scaling + "&channel=2", "0,", 0},  // 56 bytes, p1 not where it belongs
        {"/pipeline?p1=" + pipeline.substr(1), "0,", 1},
        {"/pipeline?o=1&p1=" + pipeline.substr(4), "0,", 1},  // 317 bytes, p1 misplaced
    };
    for (const Case& c : cases) {
        TFpga::setSpiRegister(64, 0x77);
        const auto chip = simboard::frontEnd(1);
        const size_t before = mark();
        EXPECT_EQ(reply(c.datagram), c.reply) << c.datagram.substr(0, 20);
        const auto sent = since(before);
        ASSERT_EQ(sent.size(), c.commands) << c.datagram.substr(0, 20);
        if (c.commands == 1) {
            EXPECT_TRUE(isClosing(sent[0]));
        }
        EXPECT_EQ(simboard::spiRegister(64), 0x77u);
        EXPECT_EQ(simboard::frontEnd(1).registers, chip.registers);
    }
}

TEST_F(WsFactory, StuckSerialInterfaceAbandonsTheRequestWithinTheBound)
{
    // A value of -1 keeps the interface busy for good. Each request must give up with "-1,", and
    // afterwards a normal read must succeed.
    simboard::setSerialBusy(-1);
    for (const char* datagram : {"/pipeline", "/scaling?channel=2"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(reply(datagram), "-1,") << datagram;
        // Only a wait that never ends or one in the wrong unit (seconds for the busy bound's
        // milliseconds): half of that, so that a loaded host holding the caller cannot reach it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kFeBusyTimeoutMs * 1000 / 2))
            << datagram;
    }
    simboard::setSerialBusy(0);
    EXPECT_EQ(reply("/pipeline").size(), 306u);
}

TEST_F(WsFactory, SingleRegistersOnBothBuses)
{
    // Register values are full 32-bit numbers, so 4294967295 is accepted and 4294967296 is
    // refused.
    EXPECT_EQ(reply("/fpga?spi=64&p1=4294967295"), "0,");
    EXPECT_EQ(simboard::spiRegister(64), 0xFFFFFFFFu);
    EXPECT_EQ(reply("/fpga?spi=64"), "3,spi,64,4294967295,");
    EXPECT_EQ(reply("/fpga?eim=48&p1=7"), "0,");
    EXPECT_EQ(simboard::eimWord(48), 7u);
    EXPECT_EQ(reply("/fpga?eim=48"), "3,eim,48,7,");
    EXPECT_EQ(reply("/fpga?spi=99"), "3,spi,99," + std::to_string(simboard::spiRegister(99)) + ",");
    // EIM address 40000 is accepted but echoed as a signed 16-bit number (40000 − 65536 = -25536).
    // Address 65536 is refused.
    EXPECT_EQ(reply("/fpga?eim=40000"), "3,eim,-25536," + std::to_string(simboard::eimWord(40000)) + ",");
    EXPECT_EQ(reply("/fpga?spi=&p1=1"), "0,");  // no digits: register 0
    EXPECT_EQ(simboard::spiRegister(0), 1u);

    TFpga::setSpiRegister(64, 5);
    for (const char* refused : {"/fpga?spi=128", "/fpga?spi=-1", "/fpga?eim=65536", "/fpga?spi=64&p1=4294967296",
                                "/fpga?spi=99999999999999999999"}) {
        EXPECT_EQ(reply(refused), "-1,") << refused;
    }
    // None of the refused requests wrote register 64.
    EXPECT_EQ(simboard::spiRegister(64), 5u);
}

class WsCalibration : public WsHandlers {
protected:
    void SetUp() override
    {
        WsHandlers::SetUp();
        // The live record is saved, then replaced by the factory record with its own model, serial
        // number and a fresh checksum. TearDown restores the saved record.
        saved_ = param_calibr;
        std::memcpy(&param_calibr, &CalibUsine, sizeof param_calibr);
        std::memcpy(param_calibr.modelName, "QV-LIVE", 8);
        std::memcpy(param_calibr.serialNumber, "LIVE-1", 7);
        calibrationStampChecksum(param_calibr);
    }
    void TearDown() override
    {
        param_calibr = saved_;
        WsHandlers::TearDown();
    }
    static std::string bytesOf(const calibration& c) { return std::string(reinterpret_cast<const char*>(&c), sizeof c); }

    // Another instrument's record, checksummed.
    static calibration other(uint8_t trim)
    {
        // This record differs from the live one in identity, a reserved byte, a trim value and a
        // meter gain, and it is re-checksummed.
        calibration c = param_calibr;
        std::memcpy(c.modelName, "OTHER", 6);
        std::memcpy(c.serialNumber, "SN-OTHER", 9);
        c.reserved116[3] = 0xAB;
        c.trimP21[1][2] = trim;
        setCalibrationMeterGain(c, 2, 9, 1.25f);
        calibrationStampChecksum(c);
        return c;
    }
    // The record the instrument installs from it: its own bytes 0-173, the rest from the block.
    static calibration installed(const calibration& block)
    {
        calibration c = block;
        // The first 174 bytes come from the live record and the rest from the block. The checksum
        // is stamped again, because the mix no longer matches either source.
        std::memcpy(&c, &param_calibr, 174);
        calibrationStampChecksum(c);
        return c;
    }

    calibration saved_{};
};

TEST_F(WsCalibration, ReadsTheLiveRecordAsItIs)
{
    // With the checksum broken, the read still returns the bytes in memory. "/calibration" and the
    // long "/calibrX…" are matched as the prefix "/calibr". A bare "/cflash" posts nothing.
    param_calibr.checksum ^= 1;  // in memory, whatever its state
    EXPECT_EQ(reply("/calibr"), "1," + bytesOf(param_calibr));
    EXPECT_EQ(reply("/calibration"), "1," + bytesOf(param_calibr));
    EXPECT_EQ(reply("/calibrX" + std::string(2422, 'z')), "1," + bytesOf(param_calibr));
    EXPECT_EQ(reply("/cflash"), "0,");
    EXPECT_TRUE(posted().empty());
}

TEST_F(WsCalibration, InstallKeepsTheInstrumentsIdentityAndEachPostItsOwnRecord)
{
    const calibration first = other(1);
    const calibration second = other(2);
    calibration damaged = other(3);
    damaged.trimP21[0][0] ^= 0x40;  // under the old checksum
    // Each of these is answered "0,", but only the valid records are posted. The record with a
    // stale checksum and the one a byte short are dropped.
    EXPECT_EQ(reply("/calibr?" + bytesOf(first)), "0,");
    EXPECT_EQ(reply("/calibr?" + bytesOf(damaged)), "0,");
    EXPECT_EQ(reply("/calibr?" + bytesOf(first).substr(1)), "0,");  // 2429 bytes
    EXPECT_EQ(reply("/cflash?" + bytesOf(second)), "0,");

    const std::vector<pipe_dial> records = posted();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].code, param::calibrationWrite);
    EXPECT_EQ(records[1].code, param::calibrationWrite);
    EXPECT_EQ(records[2].code, param::calibrationSave);
    EXPECT_EQ(records[2].intValue, 0);
    // intValue carries the address of each posted record, and two posts never share a record.
    EXPECT_NE(records[0].intValue, records[1].intValue);
    const calibration expectedFirst = installed(first);
    const calibration expectedSecond = installed(second);
    EXPECT_EQ(bytesOf(*reinterpret_cast<const calibration*>(records[0].intValue)), bytesOf(expectedFirst));
    EXPECT_EQ(bytesOf(*reinterpret_cast<const calibration*>(records[1].intValue)), bytesOf(expectedSecond));
    EXPECT_TRUE(calibrationChecksumValid(expectedFirst));
    EXPECT_EQ(std::memcmp(expectedFirst.modelName, "QV-LIVE", 8), 0);
    for (const pipe_dial& r : records) {
        EXPECT_EQ(r.kind, REQ_SET_PARAM);
        EXPECT_EQ(r.senderId, senderValue(tWEBSd_id));
    }
}

TEST_F(WsCalibration, RejectedFlashSavesNothing)
{
    calibration damaged = other(4);
    damaged.checksum ^= 0x100;
    // A bad checksum and a block one byte too long are both answered "0,", and nothing is posted,
    // not even the save.
    EXPECT_EQ(reply("/cflash?" + bytesOf(damaged)), "0,");
    EXPECT_EQ(reply("/cflash?" + bytesOf(other(5)) + "x"), "0,");
    EXPECT_TRUE(posted().empty());
}

} // namespace
