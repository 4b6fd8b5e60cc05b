/*
 * Checks the SCPI status bookkeeping: error() queues a number for memerr and sets a bit in the
 * event status register kept by memesr, and that register's enabled bits drive the summary and
 * service bits of the status byte kept by memsbr. meminit is called first in most tests so the
 * queue starts empty and both enable masks read 255. The same tests cover the data-transfer
 * settings meminit restores, the error text table, the SYST:ERR? handler answering through an
 * in-process session, and a reply written with no session bound.
 */
#include "scpi/fct.h"
#include "scpi/io.h"
#include "scpi/memdat.h"
#include "tests/support/simboardtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Numbers 1 to 21 set the command error bit, 22 to 32 execution, 33 to 36 device and 37 query.
// Every number, even 0, 38 and -5, still comes back from the queue as given, but those three set
// no bit.
TEST(StatusRegisters, ErrorNumbersSetTheirEventBitAndSummaryBits)
{
    struct Case {
        int error;
        unsigned char eventBit;
    } cases[] = {
        {1, kEsrCommandError}, {10, kEsrCommandError}, {21, kEsrCommandError},
        {22, kEsrExecutionError}, {25, kEsrExecutionError}, {32, kEsrExecutionError},
        {33, kEsrDeviceError}, {34, kEsrDeviceError}, {36, kEsrDeviceError},
        {37, kEsrQueryError}, {0, 0}, {38, 0}, {-5, 0},
    };
    for (const Case& c : cases) {
        meminit();
        error(c.error);
        EXPECT_EQ(memerr(2, 0), c.error) << c.error;
        // Op 6 reads the enable mask without changing it. Left at 255, every event bit counts
        // toward the summary.
        EXPECT_EQ(memesr(6, 0, 0), 255);
        // Reading the register clears it and the summary bit.
        unsigned char stbBefore = memsbr(2, 0, 0);
        // Op 2 reads the register and clears it, which is why the status byte was sampled just
        // before.
        EXPECT_EQ(memesr(2, 0, 0), c.eventBit) << c.error;
        if (c.eventBit) {
            // With both masks at 255, the event summary (bit 5) raises request service (bit 6): 32
            // + 64 = 96.
            EXPECT_EQ(stbBefore, kStbEventSummary | kStbRequestService) << c.error;  // 5 sets 6
        } else {
            EXPECT_EQ(stbBefore, 0) << c.error;
        }
        // Clearing the event register through op 2 also drops both summary bits, so the status
        // byte returns to 0.
        EXPECT_EQ(memsbr(2, 0, 0), 0) << c.error;
        EXPECT_EQ(memesr(2, 0, 0), 0);
    }
}

TEST(StatusRegisters, MasksDecideSummaryAndServiceBits)
{
    meminit();
    struct Step {
        // Ops seen here: 0 resets, 1 sets bits (set 1 ORs them in, set 0 ANDs them), 2 reads and
        // clears, 5 writes the enable mask from set, 6 reads the mask.
        char reg;  // 'e' memesr, 's' memsbr
        char op;
        unsigned char bits, set;
        unsigned char result, stb;  // the call's result, then the status byte
    } steps[] = {
        {'e', 1, kEsrPowerOn, 1, 128, 96},       // power on: status byte 96
        {'e', 5, 0, 0x7F, 0x7F, 0},              // power-on bit masked out: summary clears
        {'e', 1, kEsrOperationComplete, 1, 129, 96},
        {'e', 6, 0, 0, 0x7F, 96},
        {'s', 5, 0, 0x10, 0x10, 32},             // service request masked: bit 6 clears
        {'s', 1, kStbMessageAvailable, 1, 112, 112},
        {'s', 5, 0, 0x40, 0x40, 48},             // bit 6 itself never counts
        {'s', 6, 0, 0, 0x40, 48},
        {'s', 5, 0, 0x20, 0x20, 112},
        {'s', 1, 0xEF, 0, 96, 96},               // clear by AND
        {'e', 1, 0xFE, 0, 128, 0},               // clear bit 0 of the register: nothing enabled left
        {'e', 2, 0, 0, 128, 0},                  // read and clear
        {'e', 0, 0, 0, 0, 0},                    // reset: mask 255 again
        {'e', 6, 0, 0, 255, 0},
        {'s', 0, 0, 0, 0, 0},
        {'s', 6, 0, 0, 255, 0},
    };
    int i = 0;
    for (const Step& s : steps) {
        // Dispatch on the register letter, so one table drives both registers in a fixed order
        // that each step depends on.
        unsigned char r = s.reg == 'e' ? memesr(s.op, s.bits, s.set) : memsbr(s.op, s.bits, s.set);
        EXPECT_EQ(r, s.result) << "step " << i;
        // Op 2 on the status byte does not clear it, which is why 96 can persist over several
        // steps. Example: power-on puts 128 in the register, the mask 255 lets it through, and the
        // byte reads 32 + 64 = 96.
        EXPECT_EQ(memsbr(2, 0, 0), s.stb) << "step " << i;
        ++i;
    }
}

TEST(StatusRegisters, QueueKeepsTwentyAndReportsOverflowInTheNewestSlot)
{
    meminit();
    // Five more than the queue holds: 1 to 19 stay, and the twentieth slot reports the overflow
    // instead of 20 to 25.
    for (int i = 1; i <= 25; ++i)
        error(i);
    for (int i = 1; i <= 19; ++i)
        EXPECT_EQ(memerr(2, 0), i);
    EXPECT_EQ(memerr(2, 0), kErrQueueOverflow);
    // An empty queue answers 0, and keeps answering 0 on repeated reads.
    EXPECT_EQ(memerr(2, 0), 0);
    EXPECT_EQ(memerr(2, 0), 0);
    // Any other op empties the queue.
    memerr(1, 3);
    // Op 7 counts as another op, so the 3 queued by op 1 just before is gone.
    memerr(7, 0);
    EXPECT_EQ(memerr(2, 0), 0);
}

TEST(StatusRegisters, MeminitAndDataTransferSettings)
{
    memform(1, 2);
    memdint(1, 1);
    memabsc1(1, 10);
    memabsc2(1, 20);
    mempas(1, 3);
    memerr(1, 5);
    memesr(5, 0, 3);
    memsbr(5, 0, 3);
    // Everything set above must be undone here: empty queue, masks 255, format and interleave 0,
    // abscissas 0 to 99999, step 1.
    meminit();
    EXPECT_EQ(memerr(2, 0), 0);
    EXPECT_EQ(memesr(6, 0, 0), 255);
    EXPECT_EQ(memsbr(6, 0, 0), 255);
    EXPECT_EQ(memform(2, 0), 0);
    EXPECT_EQ(memdint(2, 0), 0);
    EXPECT_EQ(memabsc1(2, 0), 0u);
    EXPECT_EQ(memabsc2(2, 0), 99999u);
    EXPECT_EQ(mempas(2, 0), 1u);
    EXPECT_EQ(memabsc1(1, 7), 7u);
    // Op 0 returns the abscissas and the step to their meminit values whatever value is passed.
    EXPECT_EQ(memabsc1(0, 7), 0u);
    EXPECT_EQ(memabsc2(1, 7), 7u);
    EXPECT_EQ(memabsc2(0, 7), 99999u);
    EXPECT_EQ(mempas(1, 7), 7u);
    EXPECT_EQ(mempas(0, 7), 1u);
    EXPECT_EQ(memform(1, 3), 3);
    // For memform, op 0 ignores its value and returns the stored 3.
    EXPECT_EQ(memform(0, 9), 3);
}

TEST(StatusRegisters, ErrorTexts)
{
    // Entries read "code,text" ending in CR after LF order "\n\r"; entry 10 holds -113.
    EXPECT_STREQ(MessageErreur[0], "0,No error \n\r");
    EXPECT_STREQ(MessageErreur[10], "-113,Undefined header\n\r");
    EXPECT_STREQ(MessageErreur[37], "-400,Query error\n\r");
    for (int i = 1; i < kScpiErrorCount; ++i) {
        std::string t = MessageErreur[i];
        EXPECT_EQ(t[0], '-') << i;
        EXPECT_EQ(t.substr(t.size() - 2), "\n\r") << i;
    }
    EXPECT_STREQ(scpiErrorText(38), "-200,Execution error\n\r");
    // Numbers outside the table, above or negative, get the execution error text.
    EXPECT_STREQ(scpiErrorText(-1), "-200,Execution error\n\r");
}

// SYSTem:ERRor? through an in-process session bound like a program message.
class SystErrHandler : public SimBoardTest {};

TEST_F(SystErrHandler, RepliesOldestErrorAndRefusesSuffixes)
{
    meminit();
    TScpiMemorySession client;
    client.send("SYST:ERR?\n");
    unsigned char c;
    // Reading the first character binds the session, so the handler's replies reach this client.
    ASSERT_EQ(GetCharacter(&c), kGetCharOk);  // binds the session

    struct Case {
        int queued;                // -1: nothing queued
        int16_t suffixes[3];
        int result;
        const char* reply;
    } cases[] = {
        {-1, {1, 1, 1}, 0, "0,No error \n\r"},
        {10, {1, 1, 1}, 0, "-113,Undefined header\n\r"},
        {25, {1, 1, 1}, 0, "-222,Data out of range\n\r"},
        {99, {1, 1, 1}, 0, "-200,Execution error\n\r"},  // outside the table
        {5, {2, 1, 1}, kErrSuffixOutOfRange, ""},
        {5, {1, 2, 1}, kErrSuffixOutOfRange, ""},
        {5, {1, 1, 32767}, kErrSuffixOutOfRange, ""},
    };
    for (const Case& k : cases) {
        // Op 0 empties the queue so each case reads only what it queues itself.
        memerr(0, 0);
        if (k.queued >= 0)
            memerr(1, k.queued);
        indic ind{};
        scpi_init(&ind, 0);
        // A query with a suffix other than 1 at any of the three levels is refused.
        ind.count = 2;
        ind.query = 1;
        for (int i = 0; i < 3; ++i)
            ind.suffix[i] = k.suffixes[i];
        char area[16] = {};
        pipe_dial requests[kScpiMaxRequests];
        // Starts at 7 to show the handler writes zero requests.
        int16_t count = 7;
        EXPECT_EQ(SystErr(&ind, area, requests, &count), k.result) << k.queued;
        EXPECT_EQ(count, 0);
        EXPECT_EQ(client.takeReplies(), k.reply) << k.queued;
        if (k.result) {
            // The refused query leaves the queued number in place.
            EXPECT_EQ(memerr(2, 0), k.queued) << "a refused query takes nothing";
        }
    }
    EXPECT_EQ(memsbr(2, 0, 0) & kStbMessageAvailable, 0);
    // Ends the message so the session binding does not carry into later tests.
    scpiEndOfMessage();
}

// With no session bound nobody asked: the reply goes nowhere and the write succeeds, the
// message-available bit set only while it is written.
TEST(StatusRegisters, PutMessageWithoutSessionGoesNowhere)
{
    meminit();
    EXPECT_EQ(PutMessage("x\n\r", 3), 0);
    // Nothing is left pending, so the message-available bit is clear again after the write.
    EXPECT_EQ(memsbr(2, 0, 0), 0);
}

} // namespace
