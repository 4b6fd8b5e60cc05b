// The scope requests of the web service: settings, traces, indicators, measurements, zoom and
// tools, against the setup, the linked traces and the posted records.
#include "tests/network/ws_handler_fixture.h"

#include "acquisition/TFonction.h"
#include "board/lock.h"
#include "core/scale.h"
#include "core/scopeprintf.h"
#include "tests/ui/scope/automeas_fixture.h"
#include "ui/traces/automeaschannel.h"
#include "ui/scope/toolchannel.h"
#include "ui/scope/tooltimebase.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

// Formats with wsFormatReal's default precision, so expected status fields match the service's
// text.
std::string real(double value)
{
    char text[40];
    wsFormatReal(value, text, sizeof text);
    return text;
}

// Seventeen significant digits read back to the same double, so a value sent in a request arrives
// unrounded by the test.
std::string exact(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Swaps the micro sign for 'u', as the service spells units in its replies.
std::string scopeWebText(const QString& text)
{
    QString t = text;
    t.replace(QChar(0x03BC), QLatin1Char('u'));
    return t.toUtf8().toStdString();
}

using WsScope = WsHandlers;

// The measurement tests' clean square-wave record.
struct TMeasRecords : AutoMeasFixture {
    using AutoMeasFixture::fullRecord;
};

// ---- settings --------------------------------------------------------------------------------

TEST_F(WsScope, HorizontalKeysPostInTableOrderAndTheStatusMirrorsTheSetup)
{
    data.traceFormat = 0;
    data.timeBaseIndex = 13;
    data.averageCount = 4;
    data.traceMode = 4;
    data.repSig = 7;
    data.minMax = 1;
    data.fftWindow = 2;
    data.fftVerticalScale = 3;
    data.xySourceX = 2;
    data.xySourceY = 3;
    data.saveRestart = 1;
    // Count 11, then format, time base and averaging; trace mode 4 reads "2" and repSig 7 reads
    // "1"; the rest are copied as stored.
    EXPECT_EQ(reply("/horizontalScope"), "11,0,13,4,2,1,1,2,3,2,3,1,");

    const struct {
        const char* datagram;
        int16_t traceMode;
        std::vector<TWsSet> expected;
        bool status;
    } rows[] = {
        {"/horizontalScope?p1=13", 1, {}, false},  // equal: still a set
        {"/horizontalScope?p10=0&p3=1&p0=1", 1, {{73, 0, 1}, {206, 0, 0}, {2, 0, 2}}, false},
        {"/horizontalScope?p3=2", 1, {{2, 0, 4}}, false},
        {"/horizontalScope?p3=5", 2, {{2, 0, 1}}, false},
        {"/horizontalScope?p3=5", 1, {}, true},  // the code equals the mode: no set
        {"/horizontalScope?p3=x", 2, {}, true},  // no number: absent
        {"/horizontalScope?p2=1e3", 1, {{41, 0, 1}}, false},  // an integer key reads its leading digits
        {"/horizontalScope?p9=99999999999", 1, {}, true},
    };
    for (const auto& row : rows) {
        data.traceMode = row.traceMode;
        const std::string r = reply(row.datagram);
        // Any reply that is not a status must be exactly "0,", which is checked next.
        EXPECT_EQ(r.compare(0, 3, "11,") == 0, row.status) << row.datagram << " " << r;
        if (!row.status) {
            EXPECT_EQ(r, "0,");
        }
        EXPECT_EQ(sets(), row.expected) << row.datagram;
    }
}

TEST_F(WsScope, VerticalNeedsAChannelAndPrintsSixteenLabels)
{
    // Without a channel key the panel refuses with "-1,".
    EXPECT_EQ(reply("/verticalScope"), "-1,");
    data.traceOnCh1 = 1;
    data.traceColorCh1 = 5;
    data.sensitivityCh1 = 6;
    data.couplingCh1 = 2;
    data.bwLimitCh1 = 1;
    data.probeCoeffCh1 = 10.0f;
    const std::vector<std::string> f = fields("/verticalScope?channel=7");  // any other number: channel 1
    // 23 fields: six settings, the unit ("+" when empty), then sixteen labels of volts per
    // division.
    ASSERT_EQ(f.size(), 23u);
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 6),
              (std::vector<std::string>{"1", "5", "6", "2", "1", "10"}));
    const std::string unit = scopeWebText(GetVerticalUnit(trace(0), SCALE_SCOPE, false));
    EXPECT_EQ(f[6], unit.empty() ? "+" : unit);
    for (unsigned short k = 0; k < 16; ++k)
        EXPECT_EQ(f[7 + k], scopeWebText(ScopePrintf(3, GetVerticalDiv(trace(0), k, SCALE_SCOPE))) + unit) << k;
    EXPECT_EQ(fields("/verticalScope?channel=&x=1"), f);  // empty reads 0: channel 1
    EXPECT_EQ(fields("/verticalScope?channel=abc"), f);

    // Only the first three stored characters make the unit, so "mVx" equals it and posts nothing;
    // "+" stands for an empty unit and posts "".
    std::memcpy(data.unitCh3, "mVx!", 4);  // the stored unit counts up to 3 characters
    const struct {
        const char* datagram;
        TWsSet expected;
    } rows[] = {
        {"/verticalScope?channel=2&p0=1", {16, 0, 1}},
        {"/verticalScope?channel=2&p1=3", {56, 0, 3}},
        {"/verticalScope?channel=4&p2=1", {21, 0, 1}},
        {"/verticalScope?channel=4&p3=2", {141, 0, 2}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(reply(row.datagram), "0,") << row.datagram;
        EXPECT_EQ(sets(), std::vector<TWsSet>{row.expected}) << row.datagram;
    }
    EXPECT_EQ(reply("/verticalScope?channel=3&p5=mVx"), "0,");
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(reply("/verticalScope?channel=3&p4=2.5&p5=+"), "0,");
    std::vector<pipe_dial> p = posted();
    // The probe coefficient is posted as a float before the unit, both for channel 3.
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].code, param::probeCoeffCh3);
    EXPECT_EQ(p[0].floatValue, 2.5f);
    EXPECT_EQ(p[1].code, param::unitCh3);
    EXPECT_STREQ(reinterpret_cast<const char*>(p[1].intValue), "");

    setupLinks().acqCh2 = nullptr;
    // With channel 2's trace unlinked, the vertical panel for channel 2 and the trigger panel both
    // refuse with "-1,".
    EXPECT_EQ(reply("/verticalScope?channel=2"), "-1,");
    EXPECT_EQ(reply("/triggerScope"), "-1,");
}

TEST_F(WsScope, TriggerTimesAndLevelsConvertBothWays)
{
    // Trigger times use a step of 8 ns, and levels use the vertical scale times 262 per code.
    const float step = 8e-09f;
    float scale[4];
    const int16_t sens[4] = {data.sensitivityCh1, data.sensitivityCh2, data.sensitivityCh3, data.sensitivityCh4};
    for (int n = 0; n < 4; ++n)
        scale[n] = GetVerticalScale(trace(n), SCALE_SCOPE, sens[n]) * 262.0f;

    const struct {
        std::string datagram;
        TWsSet expected;
    } rows[] = {
        {"/triggerScope?p3=0.0002", {32, 0, 25000}},
        {"/triggerScope?p5=" + exact(40 * static_cast<double>(step)), {177, 0, 40}},
        {"/triggerScope?p7=17", {175, 0, 2125000060}},  // the single-precision step
        {"/triggerScope?p9=" + exact(1000.0 * scale[0]), {113, 0, 1000}},
        {"/triggerScope?p12=" + exact(-250.0 * scale[3]), {116, 0, -250}},
        {"/triggerScope?p0=2&p24=1", {180, 0, 2}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(reply(row.datagram), "0,") << row.datagram;
        const std::vector<TWsSet> got = sets();
        ASSERT_FALSE(got.empty()) << row.datagram;
        EXPECT_EQ(got[0], row.expected) << row.datagram;
    }
    // Beyond 32 bits of steps: absent, so the status text comes back.
    EXPECT_EQ(reply("/triggerScope?p7=17.2").compare(0, 3, "29,"), 0);
    EXPECT_TRUE(posted().empty());

    data.trigType = 3;
    data.trigSource = 1;
    data.qualifSource = 2;
    data.trigHoldoff = 25;
    data.pulseT1 = 12500;
    data.pulseT2 = 0;
    // An all-ones delay must be read as unsigned, so the field is 4294967295 x 8 ns and not a
    // negative time.
    data.trigDelay = 0xFFFFFFFFu;
    data.eventCount = 9;
    data.trigLevelCh1 = 100;
    data.trigLevelCh4 = -7;
    data.pulseType = 0;
    data.trigEdgeCh1 = data.trigEdgeCh3 = data.trigEdgeCh4 = 0;
    data.trigEdgeCh2 = 1;
    data.trigCouplingCh1 = data.trigCouplingCh2 = data.trigCouplingCh4 = 0;
    data.trigCouplingCh3 = 2;
    data.noiseRejectCh1 = data.noiseRejectCh2 = data.noiseRejectCh3 = 0;
    data.noiseRejectCh4 = 1;
    const std::vector<std::string> f = fields("/triggerScope");
    ASSERT_EQ(f.size(), 29u);
    // Holdoff 25 x 8 ns = 2e-07 and pulse width 12500 x 8 ns = 0.0001; the event count is sent as
    // stored.
    EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 9),
              (std::vector<std::string>{"3", "1", "2", "2e-07", "0", "0.0001", "0",
                                        real(4294967295.0 * static_cast<double>(step)), "9"}));
    // Levels come back as codes x scale plus the channel's vertical offset.
    EXPECT_EQ(f[9], real(100 * static_cast<double>(scale[0]) + GetVerticalOffset(trace(0), SCALE_SCOPE)));
    EXPECT_EQ(f[12], real(-7 * static_cast<double>(scale[3]) + GetVerticalOffset(trace(3), SCALE_SCOPE)));
    // Edge, coupling and noise rejection, four channels each, in that order.
    EXPECT_EQ(std::vector<std::string>(f.begin() + 13, f.begin() + 25),
              (std::vector<std::string>{"0", "1", "0", "0", "0", "0", "2", "0", "0", "0", "0", "1"}));
    const std::string unit = scopeWebText(GetVerticalUnit(trace(2), SCALE_SCOPE, false));
    // The status also carries channel 3's unit, "+" when it is empty.
    EXPECT_EQ(f[27], unit.empty() ? "+" : unit);
}

// The two-channel model has channels 1 and 4: a request that names channel 2 or 3 (the vertical
// panel, a math function, a source of the trigger, the qualifier, the XY display or pass/fail) is
// refused and posts nothing, as SCPI refuses it; channels 1 and 4 are served as before.
TEST_F(WsScope, ChannelsTheModelLacksAreRefused)
{
    // Each row first posts with hardware mask 15 (all four channels), then is sent again with mask
    // 9, which must post nothing.
    data.instrumentMode = 16;
    const struct {
        const char* datagram;
        const char* reply;         // on the two-channel model (nullptr: the panel's usual reply)
        std::vector<TWsSet> four;  // what the four-channel model posts
    } rows[] = {
        {"/verticalScope?channel=2&p0=1", "-1,", {{16, 0, 1}}},
        {"/verticalScope?channel=3&p1=2", "-1,", {{57, 0, 2}}},
        {"/triggerScope?p1=1", nullptr, {{112, 0, 1}}},
        {"/triggerScope?p2=2", nullptr, {{174, 0, 2}}},
        {"/horizontalScope?p8=1", nullptr, {{59, 0, 1}}},
        {"/passfail?p1=2", nullptr, {{param::passFailSource, 0, 2}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.datagram);
        data.hwChannelMask = 15;
        reply(row.datagram);
        // On the four-channel model every row posts exactly its one set.
        EXPECT_EQ(sets(), row.four);
        data.hwChannelMask = 9;
        const std::string got = reply(row.datagram);
        if (row.reply) {
            EXPECT_EQ(got, row.reply);
        }
        EXPECT_TRUE(posted().empty());
    }
    EXPECT_EQ(reply("/verticalScope?channel=2"), "-1,");
    // Channel 4 still gives the full 23 fields and takes sets, code 20 for p0.
    EXPECT_EQ(fields("/verticalScope?channel=4").size(), 23u);
    EXPECT_EQ(reply("/verticalScope?channel=4&p0=1"), "0,");
    EXPECT_EQ(sets(), (std::vector<TWsSet>{{20, 0, 1}}));
    EXPECT_EQ(reply("/triggerScope?p1=3"), "0,");
    EXPECT_EQ(sets(), (std::vector<TWsSet>{{112, 0, 3}}));
    EXPECT_EQ(reply("/mathScope?p0=2&p1=ch1"), "0,");
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(reply("/mathScope?p0=4&p1=ch1"), "0,");
    // A math function on channel 4 posts two records, the expression and the function flag.
    EXPECT_EQ(posted().size(), 2u);
}

TEST_F(WsScope, MathPostsACopyOfEachCheckedExpression)
{
    // '%' in the request stands for '+': "ch1%ch2" is posted as "ch1+ch2".
    EXPECT_EQ(reply("/mathScope?p0=2&p1=ch1%ch2"), "0,");
    EXPECT_EQ(reply("/mathScope?p0=4&p1=ch3*2&x=1"), "0,");
    EXPECT_EQ(reply("/mathScope?p0=3&p1=ch1%"), "0,");  // refused by the analysis
    EXPECT_EQ(reply("/mathScope?p0=5&p1=ch1"), "0,");   // no such channel
    // Without p0 no channel is chosen, so the request posts nothing; four posts in all remain, two
    // per accepted expression.
    EXPECT_EQ(reply("/mathScope?p1=ch2"), "0,");
    const std::vector<pipe_dial> p = posted();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].code, param::mathExprCh2);
    EXPECT_STREQ(reinterpret_cast<const char*>(p[0].intValue), "ch1+ch2");
    EXPECT_EQ(p[1].code, param::mathFunctionCh2);
    // The function record for channel 2 carries value 1.
    EXPECT_EQ(p[1].intValue, 1);
    EXPECT_EQ(p[2].code, param::mathExprCh4);
    EXPECT_STREQ(reinterpret_cast<const char*>(p[2].intValue), "ch3*2");
    EXPECT_EQ(p[3].code, param::mathFunctionCh4);
    for (const pipe_dial& r : p)
        EXPECT_EQ(r.senderId, senderValue(tWEBSd_id));

    // Status of a channel's function.
    char text[] = "ch1+ch4";
    TFonction function(66, text);
    char bad[] = "ch1+";
    TFonction broken(68, bad);
    // The object is built from "ch1+" and its stored text is written directly, so it holds a text
    // that failed to compile.
    std::strcpy(broken.text, "ch1+");  // a stored text that did not compile
    TFonction empty(67, nullptr);
    setupLinks().mathFunctionCh1 = &function;
    setupLinks().mathFunctionCh2 = &empty;
    setupLinks().mathFunctionCh3 = &broken;
    data.traceColorCh1 = 4;
    data.traceColorCh3 = 6;
    // A defined function replies count 2, colour and its text with '+' shown as '%'; the reply
    // carries a NUL after the last comma, so 13 bytes are compared.
    EXPECT_EQ(reply("/mathScope?channel=1"), std::string("2,4,ch1%ch4,\0", 13));
    // The broken function still shows its stored text with its colour.
    EXPECT_EQ(reply("/mathScope?channel=3"), std::string("2,6,ch1%,\0", 10));
    // An empty function, an unlinked one, a channel out of range and no channel key all reply
    // "0,".
    EXPECT_EQ(reply("/mathScope?channel=2"), "0,");
    EXPECT_EQ(reply("/mathScope?channel=4"), "0,");  // no function object
    EXPECT_EQ(reply("/mathScope?channel=9"), "0,");
    EXPECT_EQ(reply("/mathScope"), "0,");
    // The links are cleared before the local function objects go out of scope.
    setupLinks().mathFunctionCh1 = setupLinks().mathFunctionCh2 = setupLinks().mathFunctionCh3 = nullptr;
}

TEST_F(WsScope, PassfailAndCommandBar)
{
    EXPECT_EQ(reply("/passfail?p3=0.25&p0=1"), "0,");
    // The X mask 0.25 is posted as 25 under code 213, after the on flag (code 219).
    EXPECT_EQ(sets(), (std::vector<TWsSet>{{219, 0, 1}, {213, 0, 25}}));
    data.passFailOn = 1;
    data.passFailSource = 2;
    data.passFailXMask = 25;
    data.passFailYMask = 150;
    data.passFailDisplay = 1;
    data.passFailBeep = 0;
    data.passFailRunStop = 1;
    // Masks stored in hundredths come back as 0.25 and 1.5.
    EXPECT_EQ(reply("/passfail"), "7,1,2,0.25,1.5,1,0,1,");

    std::string expected = "31,";
    for (unsigned short c = 0; c < 4; ++c)
        expected += ToolChannel::getPelanodeInfos(c);
    expected += ToolTimebase::getPelanodeInfos();
    // The command bar is the four channel tools' texts followed by the time base's, under a count
    // of 31.
    EXPECT_EQ(reply("/commandScope?p0=1"), expected);
    std::vector<std::string> f;
    EXPECT_TRUE(wsFields(expected, &f));
    EXPECT_EQ(f.size(), 31u);
}

// ---- traces ----------------------------------------------------------------------------------

class WsTraces : public WsHandlers {
protected:
    void SetUp() override
    {
        WsHandlers::SetUp();
        data.instrumentMode = 16;
        data.channelFlags = 3;
        data.passFailOn = 0;
        data.xySourceX = 0;
        data.xySourceY = 1;
        data.traceFormat = 0;
        data.traceMode = 1;
        data.vZoomFactor = 1.0f;
        data.vZoomPosition = 0;
        data.traceColorCh1 = 2;
        data.traceColorCh2 = 3;
        data.traceColorCh3 = 4;
        data.traceColorCh4 = 5;
        // Each of the ten traces gets raw codes 524256 + 1000 i + k and envelope codes 300000 +
        // 1000 i + k, so every block can be matched to its own trace.
        for (int i = 0; i < 10; ++i) {
            trace(i)->acqFlags = 0;
            for (uint32_t k = 0; k < 2500; ++k) {
                trace(i)->loggerRaw[k] = 524256u + 1000u * i + k;
                trace(i)->loggerEnvelope[k] = 300000u + 1000u * i + k;
            }
        }
    }
};

TEST_F(WsTraces, HeadAndOneBlockExactly)
{
    // No channels key refuses; a mask of 0 or one that is no number sends only the head, with the
    // available mask 3 from channelFlags.
    EXPECT_EQ(reply("/tracesScope"), "-1,");
    EXPECT_EQ(reply("/tracesScope?channels=0"), "100000,0,3,0,1,");
    EXPECT_EQ(reply("/tracesScope?channels=x"), "100000,0,3,0,1,");

    // A raw code with only the top bit set is sent unchanged, at byte 28 of the block (sample 7,
    // four bytes each).
    trace(0)->loggerRaw[7] = 0x80000000u;  // no sample
    const std::string r = reply("/tracesScope?channels=1");
    // 37 header bytes plus 2500 codes of four bytes each.
    ASSERT_EQ(r.size(), 10037u);
    EXPECT_EQ(r.substr(0, 37), "100000,1,3,0,1,0,2,0,1,0,00000002500,");
    EXPECT_EQ(std::memcmp(r.data() + 37, trace(0)->loggerRaw, 10000), 0);
    EXPECT_EQ(r.substr(37 + 28, 4), std::string("\0\0\0\x80", 4));

    const std::string c = reply("/tracesCompScope?channels=1");
    ASSERT_EQ(c.size(), 10041u);
    // The envelope reply writes factor and position as "1.0" and "0.0", four bytes longer, and
    // carries the envelope codes.
    EXPECT_EQ(c.substr(0, 41), "100000,1,3,0,1,0,2,0,1.0,0.0,00000002500,");
    EXPECT_EQ(std::memcmp(c.data() + 41, trace(0)->loggerEnvelope, 10000), 0);
}

TEST_F(WsTraces, OnlyAvailableTracesAreSent)
{
    const struct {
        const char* name;
        uint16_t flags;
        int16_t passFail;
        uint16_t mode;
        int16_t meterFunction;
        const char* channels;
        uint32_t selected;
        uint32_t available;
    } rows[] = {
        {"hidden reference", 0x01, 0, 16, 0, "17", 0x01, 0x01},
        {"shown reference", 0x11, 0, 16, 0, "17", 0x11, 0x11},
        {"memory trace under its channel", 0x200, 0, 16, 0, "514", 0x02, 0x02},
        {"pass/fail off", 0x01, 0, 16, 0, "8193", 0x01, 0x01},
        {"pass/fail on", 0x01, 1, 16, 0, "8193", 0x2001, 0x2001},
        {"meter power", 0x00, 0, 128, 8, "4096", 0x1000, 0x1000},
        {"recorder power", 0x00, 0, 256, 9, "65535", 0x1000, 0x1000},
        {"meter without power", 0x00, 0, 128, 7, "4096", 0, 0},
        {"scope with a power function", 0x00, 0, 16, 8, "4096", 0, 0},
        {"beyond 16 bits", 0x0F, 0, 16, 0, "65537", 0x01, 0x0F},
    };
    for (const auto& row : rows) {
        data.channelFlags = row.flags;
        data.passFailOn = row.passFail;
        data.instrumentMode = row.mode;
        data.meterFunction = row.meterFunction;
        TWsTraceReply t;
        std::string why;
        ASSERT_TRUE(wsParseTraces(reply(std::string("/tracesScope?channels=") + row.channels), &t, &why))
            << row.name << ": " << why;
        EXPECT_EQ(t.selected, row.selected) << row.name;
        EXPECT_EQ(t.available, row.available) << row.name;
        EXPECT_EQ(t.blocks.size(), static_cast<size_t>(__builtin_popcount(row.selected))) << row.name;
    }
    // A missing link is not available.
    data.channelFlags = 0x23;
    data.instrumentMode = 16;
    data.passFailOn = 1;
    setupLinks().refAcqCh2 = nullptr;
    setupLinks().maskAcq = nullptr;
    TWsTraceReply t;
    std::string why;
    ASSERT_TRUE(wsParseTraces(reply("/tracesScope?channels=65535"), &t, &why)) << why;
    EXPECT_EQ(t.available, 0x03u);

    // The two-channel model (channels 1 and 4): live traces of channels 2 and 3 are none of its
    // own; a memory trace shown in their place still is.
    const TLinkedTraces all(TLinkedTraces::kCh1 | TLinkedTraces::kCh2 | TLinkedTraces::kCh3 | TLinkedTraces::kCh4);
    data.passFailOn = 0;
    data.hwChannelMask = 9;
    data.channelFlags = 0x0F;
    ASSERT_TRUE(wsParseTraces(reply("/tracesScope?channels=65535"), &t, &why)) << why;
    EXPECT_EQ(t.available, 0x09u);
    data.channelFlags = 0x40F;
    ASSERT_TRUE(wsParseTraces(reply("/tracesScope?channels=65535"), &t, &why)) << why;
    // Bit 10 puts a memory trace in channel 3's place, so bit 2 becomes available again: 0x09
    // becomes 0x0D.
    EXPECT_EQ(t.available, 0x0Du);
}

TEST_F(WsTraces, BlocksCarryColourEnvelopeZoomAndTheRecords)
{
    data.channelFlags = 0xFF;
    data.passFailOn = 1;
    data.passFailSource = 2;
    data.instrumentMode = 128;
    data.meterFunction = 8;
    data.traceFormat = 2;
    data.xySourceX = 1;
    data.xyZoomFactor = 2.5f;
    data.xyZoomPosition = 1000000;
    data.vZoomFactor = 4.0f;
    data.vZoomPosition = -30;
    // Trace 1 and trace 2 flags 2 and 4 make envelope blocks; flag 1 on trace 3 does not.
    trace(1)->acqFlags = 2;
    trace(2)->acqFlags = 4;
    trace(3)->acqFlags = 1;
    const TWsAnswer answer = ask("/tracesScope?channels=65535");
    // Ten blocks: about 100 KB, in datagrams of 50000 whose concatenation parses.
    ASSERT_EQ(answer.sizes.size(), 3u);
    EXPECT_EQ(answer.sizes[0], 50000u);
    EXPECT_EQ(answer.sizes[1], 50000u);
    TWsTraceReply t;
    std::string why;
    ASSERT_TRUE(wsParseTraces(answer.bytes, &t, &why)) << why;
    // 0xFF for channels and references, plus power (bit 12) and pass/fail (bit 13) in meter mode
    // 128 with function 8.
    EXPECT_EQ(t.selected, 0x30FFu);
    EXPECT_EQ(t.xySourceX, 1);
    const int indexes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13};
    const int colours[10] = {2, 3, 4, 5, 10, 11, 12, 13, 14, 12};
    const int envelopes[10] = {0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const int traceOf[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(t.blocks.size(), 10u);
    for (int b = 0; b < 10; ++b) {
        const TWsTraceBlock& block = t.blocks[static_cast<size_t>(b)];
        EXPECT_EQ(block.index, indexes[b]);
        EXPECT_EQ(block.colour, colours[b]) << b;
        EXPECT_EQ(block.envelope, envelopes[b]) << b;
        // In XY format the X source (channel 2) and its reference (index 5) take the XY zoom pair;
        // every other block takes the vertical one.
        const bool xSource = indexes[b] % 4 == 1;
        EXPECT_EQ(block.factor, xSource ? "2.5" : "4") << b;
        EXPECT_EQ(block.position, xSource ? "1e+06" : "-30") << b;
        // The power block and the pass/fail block carry traces 8 and 9.
        EXPECT_EQ(std::memcmp(block.codes.data(), trace(traceOf[b])->loggerRaw, 10000), 0) << b;
    }

    // The FFT format: every trace the FFT pair; trace mode 4 sets every envelope flag.
    data.traceFormat = 1;
    data.fftVZoomFactor = 0.5f;
    data.fftVZoomPosition = 12;
    data.traceMode = 4;
    // Channels 1 and 4 only, so two blocks.
    ASSERT_TRUE(wsParseTraces(reply("/tracesScope?channels=9"), &t, &why)) << why;
    ASSERT_EQ(t.blocks.size(), 2u);
    for (const TWsTraceBlock& block : t.blocks) {
        EXPECT_EQ(block.factor + "/" + block.position, "0.5/12");
        EXPECT_EQ(block.envelope, 1);
    }
}

TEST_F(WsTraces, PaddingFollowsTheRunningOffset)
{
    // The head "100000,1,3,0,1," and "0,2,0,1," are 23 bytes; the position's digits move the rest.
    const struct {
        int32_t position;
        size_t padding;
    } rows[] = {{0, 7}, {10, 6}, {100, 5}, {1000, 0}};
    for (const auto& row : rows) {
        data.vZoomPosition = row.position;
        TWsTraceReply t;
        std::string why;
        const std::string r = reply("/tracesScope?channels=1");
        ASSERT_TRUE(wsParseTraces(r, &t, &why)) << why;
        ASSERT_EQ(t.blocks.size(), 1u);
        EXPECT_EQ(t.blocks[0].padding, row.padding) << row.position;
    }
    // A second block's padding counts from the start of the whole reply.
    data.vZoomPosition = 0;
    TWsTraceReply t;
    std::string why;
    ASSERT_TRUE(wsParseTraces(reply("/tracesScope?channels=3"), &t, &why)) << why;
    ASSERT_EQ(t.blocks.size(), 2u);
    // 10047 + 5 = 10052, again a multiple of 4.
    EXPECT_EQ(t.blocks[1].padding, 5u);  // 10037 + "1,3,0,1,0," = 10047, 3 mod 4
}

// ---- indicators ------------------------------------------------------------------------------

TEST_F(WsScope, CursorTimeOfTheWholeRecord)
{
    data.zoomWidth = 40.0f;
    data.horizPosition = 0;
    EXPECT_EQ(reply("/indicsScope?p2=500"), "0,");
    // With width 40 and position 0, 500 on the client's 0 to 1000 scale posts 50000.
    EXPECT_EQ(sets(), (std::vector<TWsSet>{{24, 0, 50000}}));
    data.cursor1Time = 50000;
    data.cursor3Time = -1000;  // left of the window
    const std::vector<std::string> f = fields("/indicsScope");
    ASSERT_EQ(f.size(), 29u);
    // 50000 reads back as 499, within one step; a time left of the window reads negative (-9)
    // rather than being clipped.
    EXPECT_EQ(f[3], "499");
    EXPECT_EQ(f[7], "-9");
}

// Every conversion: a value sent by a key comes back through the status text, within one step
// of the stored unit (one view unit, or the zoom factor for zero lines and trigger levels).
TEST_F(WsScope, IndicatorsComeBackWhereTheClientPutThem)
{
    // field: in the status fields after the count.
    auto roundTrip = [this](const char* request, const char* key, int field, int32_t* stored, int16_t* stored16,
                            int value, int step = 1) {
        const std::string datagram = std::string(request) + "?" + key + "=" + std::to_string(value);
        EXPECT_EQ(reply(datagram), "0,") << datagram;
        const std::vector<TWsSet> s = sets();
        ASSERT_EQ(s.size(), 1u) << datagram;
        // Each indicator is stored either in a 32-bit field or in a 16-bit one; exactly one of the
        // two pointers is given.
        if (stored)
            *stored = static_cast<int32_t>(s[0].value);
        else
            *stored16 = static_cast<int16_t>(s[0].value);
        const std::vector<std::string> f = fields(request);
        ASSERT_GT(f.size(), static_cast<size_t>(field));
        EXPECT_NEAR(std::stoi(f[static_cast<size_t>(field)]), value, step) << datagram << " -> " << s[0].value;
    };
    data.traceFormat = 0;
    data.zoomWidth = 10.0f;
    data.horizPosition = 30000;
    data.vZoomFactor = 2.0f;
    data.vZoomPosition = 150;
    data.trigSource = 2;
    data.qualifSource = 3;
    data.offsetCh3 = -400;
    data.offsetCh4 = 1200;
    // Both ends of the client's 0 to 1000 range and a value between them.
    for (int v : {0, 333, 1000}) {
        roundTrip("/indicsScope", "p2", 3, &data.cursor1Time, nullptr, v);
        roundTrip("/indicsScope", "p3", 4, &data.cursor1Level, nullptr, v);
        roundTrip("/indicsScope", "p4", 5, &data.cursor2Time, nullptr, v);
        roundTrip("/indicsScope", "p5", 6, &data.cursor2Level, nullptr, v);
        roundTrip("/indicsScope", "p6", 7, &data.cursor3Time, nullptr, v);
        // Zero lines and trigger levels allow a step of 2, the vertical zoom factor set above.
        roundTrip("/indicsScope", "p8", 11, nullptr, &data.offsetCh2, v, 2);
        roundTrip("/indicsScope", "p11", 20, &data.sweepOffset, nullptr, v);
        roundTrip("/indicsScope", "p12", 23, nullptr, &data.trigLevelCh3, v, 2);  // follows trigSource
        roundTrip("/indicsScope", "p13", 26, nullptr, &data.trigLevelCh4, v, 2);  // follows qualifSource
    }

    data.traceFormat = 1;
    data.fftZoomWidth = 20.0f;
    data.fftHorizPosition = 5000;
    data.fftVZoomFactor = 4.0f;
    data.fftVZoomPosition = -60;
    for (int v : {10, 500, 990}) {
        roundTrip("/indicsFft", "p2", 3, &data.cursor1Time, nullptr, v);
        roundTrip("/indicsFft", "p5", 6, &data.cursor2Level, nullptr, v);
        // The FFT zero line allows 4, the FFT vertical zoom factor.
        roundTrip("/indicsFft", "p9", 16, nullptr, &data.fftOffsetCh4, v, 4);
    }

    data.traceFormat = 2;
    data.xyZoomFactor = 2.0f;
    data.xyZoomPosition = 100;
    data.xySourceX = 1;
    data.xySourceY = 3;
    for (int v : {20, 500, 900}) {
        roundTrip("/indicsXy", "p1", 2, &data.xyCursor1X, nullptr, v);
        roundTrip("/indicsXy", "p2", 3, &data.cursor1Level, nullptr, v);
        roundTrip("/indicsXy", "p3", 4, &data.xyCursor2X, nullptr, v);
        roundTrip("/indicsXy", "p4", 5, &data.cursor2Level, nullptr, v);
        roundTrip("/indicsXy", "p5", 6, nullptr, &data.offsetCh2, v, 2);
        roundTrip("/indicsXy", "p6", 9, nullptr, &data.offsetCh4, v, 2);
    }
}

TEST_F(WsScope, IndicatorMasksLabelsAndColours)
{
    // Channels 1 and 3 shown (bits 0 and 2) plus bit 8.
    data.channelFlags = 0x0105;
    data.traceColorCh1 = 1;
    data.traceColorCh2 = 2;
    data.traceColorCh3 = 3;
    data.traceColorCh4 = 4;
    data.measRefChannel = 4;
    data.trigSource = 2;
    data.qualifSource = 9;
    data.zoomWidth = 40.0f;
    data.horizPosition = 0;
    data.cursor3Time = 0;
    const struct {
        int16_t format;
        int16_t trigType;
        const char* mask;
        const char* cursor3;
    } rows[] = {
        {0, 0, "24581", "0"}, {0, 2, "57349", "0"}, {0, 3, "57349", "0"}, {1, 2, "5", "-1"}, {2, 0, "5", "-1"},
    };
    for (const auto& row : rows) {
        data.traceFormat = row.format;
        data.trigType = row.trigType;
        const std::vector<std::string> f = fields("/indicsScope");
        ASSERT_EQ(f.size(), 29u);
        EXPECT_EQ(f[0], row.mask) << row.format << " " << row.trigType;
        EXPECT_EQ(f[7], row.cursor3) << row.format;
        // measRefChannel 4 is reported as "3".
        EXPECT_EQ(f[2], "3");
        // Each zero-line label pairs a channel number with its colour, here 1 to 4 alike.
        EXPECT_EQ(f[9] + f[10] + f[12] + f[13] + f[15] + f[16] + f[18] + f[19], "11223344");
        EXPECT_EQ(f[21] + f[22] + f[24] + f[25] + f[27] + f[28], "3T3T1Q");
    }
    const std::vector<std::string> fft = fields("/indicsFft");
    // FFT status has 19 fields; its labels add the -40 dB reference.
    ASSERT_EQ(fft.size(), 19u);
    EXPECT_EQ(fft[0], "5");
    EXPECT_EQ(fft[9] + "|" + fft[18], "1 -40dB|4 -40dB");
    data.xySourceX = 3;
    data.xySourceY = 0;
    const std::vector<std::string> xy = fields("/indicsXy");
    ASSERT_EQ(xy.size(), 12u);
    // The XY labels follow the sources: X is channel 4 and Y is channel 1.
    EXPECT_EQ(xy[7] + xy[8] + xy[10] + xy[11], "4411");
}

TEST_F(WsScope, OverviewPaneKeysAndStatus)
{
    data.horizPosition = 1299;
    data.zoomWidth = 20.0f;
    data.sweepOffset = -50000;
    data.traceFormat = 0;
    data.trigSource = 3;
    data.traceColorCh4 = 6;
    // Fields: 1, position 1299 as 12, width 20 read as 500 on the 0 to 1000 scale, sweep offset
    // -50000 as 500, channel 4's colour 6 and "T".
    EXPECT_EQ(reply("/indicsCompScope"), "6,1,12,500,500,6,T,");
    // Position and width in one request: the width request carries the new position.
    EXPECT_EQ(reply("/indicsCompScope?p1=12.34&p2=250"), "0,");
    // p1=12.34 posts 1234; p2=250 halves the width to 10, posted as 1000 with the new position
    // 1234 as aux.
    EXPECT_EQ(sets(), (std::vector<TWsSet>{{13, 0, 1234}, {36, 1234, 1000}}));
    EXPECT_EQ(reply("/indicsCompScope?p2=250.9"), "0,");
    // 250.9 gives 1003.6, truncated to 1003, with the stored position 1299 as aux.
    EXPECT_EQ(sets(), (std::vector<TWsSet>{{36, 1299, 1003}}));
    EXPECT_EQ(reply("/indicsCompScope?p2=500"), "0,");  // equal width: nothing posted
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(reply("/indicsCompScope?p3=250"), "0,");
    // Sweep offset 250 posts -25000.
    EXPECT_EQ(sets(), (std::vector<TWsSet>{{5, 0, -25000}}));
    data.traceFormat = 1;
    data.zoomWidth = NAN;
    // A NaN width reports 0 instead of a computed field.
    EXPECT_EQ(reply("/indicsCompScope"), "6,0,12,0,500,6,T,");
}

// Zero or non-finite zoom factors and widths: nothing posted, fields 0, and no undefined arithmetic.
TEST_F(WsScope, UnusableDivisorsPostNothingAndReportZero)
{
    data.zoomWidth = 0.0f;
    data.vZoomFactor = 0.0f;
    data.fftZoomWidth = INFINITY;
    data.fftVZoomFactor = NAN;
    data.xyZoomFactor = 0.0f;
    data.cursor1Time = 500;
    data.cursor1Level = 600000;
    for (const char* request : {"/indicsScope?p2=5&p3=5&p4=5&p5=5&p6=5&p7=5&p11=5&p12=5&p13=5",
                                "/indicsFft?p2=5&p3=5&p6=5", "/indicsXy?p1=5&p2=5&p5=5&p6=5",
                                "/zoomScope?p0=1&p1=500&p2=1&p3=500", "/zoomFft?p1=500&p3=500",
                                "/zoomXy?p1=500&p3=500"}) {
        reply(request);
        EXPECT_TRUE(posted().empty()) << request;
    }
    const std::vector<std::string> f = fields("/indicsScope");
    ASSERT_EQ(f.size(), 29u);
    // Cursor times and levels, zero line, sweep offset and trigger level all read 0 under zero
    // divisors.
    EXPECT_EQ(f[3] + f[4] + f[8] + f[20] + f[23], "00000");
}

// ---- measurements ----------------------------------------------------------------------------

const unsigned short kMeasIds[20] = {0x1000, 0x1010, 0x1020, 0x1030, 0x1040, 0x1050, 0x1070, 0x10c0, 0x1080, 0x10b0,
                                     0x10,   0x20,   0x30,   0x40,   0x60,   0x70,   0x50,   0x80,   0x1090, 0x10a0};

// Renders each of the twenty ids in the reply's order, with micro as 'u' and both ohm signs
// (U+2126 and U+03A9) as '{', so the list matches fields 2 onward.
std::vector<std::string> measurementTexts(TAcquisition* t, mesures* m)
{
    std::vector<std::string> out;
    for (unsigned short id : kMeasIds) {
        QString text;
        AutoMeasChannel::getMeasurement(id, t, m, &text, nullptr);
        text.replace(QChar(0x03BC), QLatin1Char('u')).replace(QChar(0x2126), QLatin1Char('{'));
        text.replace(QChar(0x03A9), QLatin1Char('{'));
        out.push_back(text.toUtf8().toStdString());
    }
    return out;
}

TEST_F(WsScope, MeasurementsOfAChannelInTheirOrder)
{
    data.traceColorCh3 = 7;
    data.measRefChannel = 2;
    records_[1] = TMeasRecords::fullRecord();
    records_[2] = TMeasRecords::fullRecord();
    records_[2].topLevel = 650000;
    std::vector<std::string> f = fields("/measuresScope?channel=4");
    ASSERT_EQ(f.size(), 22u);
    // channel=4 answers with traceColorCh3 (7) and is compared with trace index 2's record.
    EXPECT_EQ(f[0] + "," + f[1], "4,7");
    EXPECT_EQ(std::vector<std::string>(f.begin() + 2, f.end()), measurementTexts(trace(2), &records_[2]));
    // Without a channel key, measRefChannel 2 chooses trace index 1's record.
    f = fields("/measuresScope");  // the reference channel
    ASSERT_EQ(f.size(), 22u);
    EXPECT_EQ(std::vector<std::string>(f.begin() + 2, f.end()), measurementTexts(trace(1), &records_[1]));
    EXPECT_EQ(f[0], "2");
    // p0 equal to the stored reference and no p1: the status comes back, not a set reply.
    EXPECT_EQ(fields("/measuresScope?p0=2"), f);  // equal reference, no p1: the status

    EXPECT_EQ(reply("/measuresScope?channel=3"), "0,");
    EXPECT_EQ(reply("/measuresScope?channel=16"), "0,");
    // A set in the same request wins: p0=8 posts code 23 and the reply is "0,".
    EXPECT_EQ(reply("/measuresScope?p0=8&channel=1"), "0,");
    EXPECT_EQ(sets(), (std::vector<TWsSet>{{23, 0, 8}}));
    EXPECT_EQ(reply("/measuresScope?p1=1"), "0,");
    EXPECT_EQ(sets(), (std::vector<TWsSet>{{93, 0, 1}}));
    setupLinks().measResultsPtr = nullptr;
    // With no measurement results linked, any channel replies "0,".
    EXPECT_EQ(reply("/measuresScope?channel=2"), "0,");
}

TEST_F(WsScope, MeasurementTextsWriteMicroAndOhmAsTheClientReadsThem)
{
    // "{" is the stored ohm unit, and a probe coefficient of 1e-4 brings a micro prefix into the
    // texts.
    std::memcpy(trace(0)->unit, "{", 2);  // ohms
    trace(0)->probeCoeff = 1e-4f;
    records_[0] = TMeasRecords::fullRecord();
    QString raw;
    AutoMeasChannel::getMeasurement(0x1050, trace(0), &records_[0], &raw, nullptr);
    const std::string rawBytes = raw.toUtf8().toStdString();
    // The raw text must hold micro or an ohm sign, or the check below would pass trivially.
    ASSERT_TRUE(raw.contains(QChar(0x03BC)) || raw.contains(QChar(0x03A9)) || raw.contains(QChar(0x2126))) << rawBytes;
    const std::string r = reply("/measuresScope?channel=1");
    // The UTF-8 bytes of micro, Greek omega and the ohm sign.
    for (const char* sign : {"\xCE\xBC", "\xCE\xA9", "\xE2\x84\xA6"})
        EXPECT_EQ(r.find(sign), std::string::npos) << r;
    EXPECT_NE(r.find('{'), std::string::npos) << r;
}

// Another thread rewrites the record while requests run: every reply shows one record whole.
TEST_F(WsScope, MeasurementTextsComeFromOneRecord)
{
    mesures a = TMeasRecords::fullRecord();
    mesures b = a;
    b.topLevel = 700000;
    b.rise50 = 120;
    b.nextRise50 = 260;
    b.periodCount = 1;
    const std::vector<std::string> textsA = measurementTexts(trace(0), &a);
    const std::vector<std::string> textsB = measurementTexts(trace(0), &b);
    ASSERT_NE(textsA, textsB);
    records_[0] = a;
    std::atomic<bool> stop{false};
    // The writer swaps the record between a and b under o_g_autoMeasMutex as fast as it can, so
    // replies run while it changes.
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            TMutexLock lock(o_g_autoMeasMutex);
            records_[0] = i % 2 ? a : b;
        }
    });
    for (int i = 0; i < 40; ++i) {
        const std::vector<std::string> f = fields("/measuresScope?channel=1");
        ASSERT_EQ(f.size(), 22u);
        const std::vector<std::string> texts(f.begin() + 2, f.end());
        // A reply mixing fields of a and b would match neither list.
        EXPECT_TRUE(texts == textsA || texts == textsB) << i;
    }
    stop = true;
    writer.join();
}

// ---- zoom and tools --------------------------------------------------------------------------

TEST_F(WsScope, ZoomRectanglesFollowTheClientsRectangle)
{
    const struct {
        const char* datagram;
        float factor;
        int32_t position;
        float width;
        int32_t origin;
        int32_t horizPosition;  // before
        int32_t vZoomPosition;  // before
    } rows[] = {
        {"/zoomScope?p1=500&p3=500", 2.0f, 0, 20.0f, 0, 0, 0},  // from the left edge and the bottom
        {"/zoomScope?p1=500&p3=50", 16.0f, 0, 20.0f, 0, 0, 0},  // 20 limited to 16
        {"/zoomScope?p0=100&p1=10&p3=500", 2.0f, 0, 1.0f, 10000, 0, 0},  // width limited to 1
        {"/zoomScope?p0=100&p1=1000&p3=500", 2.0f, 0, 40.0f, 1234, 1234, 0},  // width kept: position kept
        {"/zoomScope?p0=100&p1=500&p2=250&p3=500", 2.0f, 700, 20.0f, 10000, 0, 100},
    };
    for (const auto& row : rows) {
        data.vZoomFactor = 1.0f;
        data.zoomWidth = 40.0f;
        data.horizPosition = row.horizPosition;
        data.vZoomPosition = row.vZoomPosition;
        EXPECT_EQ(reply(row.datagram), "0,");
        const std::vector<pipe_dial> p = posted();
        ASSERT_EQ(p.size(), 1u) << row.datagram;
        // Each zoom posts one zoomState with value 4 and its rectangle behind auxValue.
        EXPECT_EQ(p[0].code, param::zoomState);
        EXPECT_EQ(p[0].intValue, 4);
        EXPECT_EQ(p[0].senderId, senderValue(tWEBSd_id));
        const auto* rect = reinterpret_cast<const TZoomRect*>(p[0].auxValue);
        EXPECT_EQ(rect->verticalFactor, row.factor) << row.datagram;
        EXPECT_EQ(rect->verticalPosition, row.position) << row.datagram;
        EXPECT_EQ(rect->windowWidth, row.width) << row.datagram;
        EXPECT_EQ(rect->windowPosition, row.origin) << row.datagram;
    }
    // Missing, zero or non-numeric sizes, an XY zoom with only a width and an FFT zoom with
    // neither all post nothing.
    for (const char* none : {"/zoomScope", "/zoomScope?p1=500", "/zoomScope?p1=500&p3=0", "/zoomScope?p1=0&p3=500",
                             "/zoomScope?p1=500&p3=x", "/zoomXy?p1=500", "/zoomFft"}) {
        EXPECT_EQ(reply(none), "0,") << none;
        EXPECT_TRUE(posted().empty()) << none;
    }

    // Two zooms before the controller takes either: each keeps its rectangle.
    data.fftVZoomFactor = 1.0f;
    data.fftZoomWidth = 40.0f;
    reply("/zoomScope?p1=500&p3=500");
    reply("/zoomScope?p1=250&p3=250");
    reply("/zoomFft?p1=800&p3=1000");
    const std::vector<pipe_dial> p = posted();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(reinterpret_cast<const TZoomRect*>(p[0].auxValue)->windowWidth, 20.0f);
    EXPECT_EQ(reinterpret_cast<const TZoomRect*>(p[1].auxValue)->windowWidth, 10.0f);
    EXPECT_EQ(p[2].code, param::fftZoomState);
    // 800 of 1000 of 40 gives 32; a full height keeps the vertical factor 1.
    EXPECT_EQ(reinterpret_cast<const TZoomRect*>(p[2].auxValue)->windowWidth, 32.0f);
    EXPECT_EQ(reinterpret_cast<const TZoomRect*>(p[2].auxValue)->verticalFactor, 1.0f);

    // Crowded inbox: held back, and the slot is used again by the next zoom.
    pipe_dial local{REQ_SET_PARAM, 1, 0, 0, 0.0f, kSenderUserInterface};
    // Fills the console inbox to kWsInboxGuard + 1 messages so the zoom is held back.
    for (int i = 0; i <= kWsInboxGuard; ++i)
        ASSERT_EQ(o_g_consMessageBox.send(&local), 0);
    reply("/zoomScope?p1=500&p3=500");
    // The held-back zoom added nothing to the inbox.
    EXPECT_EQ(o_g_consMessageBox.count(), kWsInboxGuard + 1);
    // Drains the inbox before the next two zooms.
    posted();
    reply("/zoomScope?p1=500&p3=500");
    reply("/zoomScope?p1=250&p3=500");
    const std::vector<pipe_dial> q = posted();
    ASSERT_EQ(q.size(), 2u);
    // The two rectangles sit side by side; the first reuses the slot the held-back zoom would have
    // taken.
    EXPECT_EQ(q[1].auxValue - q[0].auxValue, static_cast<intptr_t>(sizeof(TZoomRect)));
    EXPECT_EQ(reinterpret_cast<const TZoomRect*>(q[0].auxValue)->windowWidth, 20.0f);
}

TEST_F(WsScope, XyZoomPostsBothAxesAsTheUserInterface)
{
    data.vZoomFactor = 1.0f;
    data.vZoomPosition = 0;
    data.xyZoomFactor = 1.0f;
    data.xyZoomPosition = 0;
    EXPECT_EQ(reply("/zoomXy?p0=100&p1=250&p2=0&p3=500"), "0,");
    const std::vector<pipe_dial> p = posted();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].code, param::vZoomFactor);
    // The vertical axis goes as factor 2 (200) with position 0, as the menu posts it.
    EXPECT_EQ(p[0].intValue, 200);
    EXPECT_EQ(p[0].auxValue, 0);
    EXPECT_EQ(p[1].code, param::xyZoomFactor);
    EXPECT_EQ(p[1].intValue, 400);
    EXPECT_EQ(p[1].auxValue, 2600);  // mirrored: (1000 - 100 - 250) x 4
    for (const pipe_dial& r : p)
        EXPECT_EQ(r.senderId, senderValue(MENU_id));
    // 1000 / 50 and 1000 / 20 both exceed 16, so each factor is held at 1600.
    EXPECT_EQ(reply("/zoomXy?p1=50&p3=20"), "0,");
    const std::vector<pipe_dial> q = posted();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].intValue, 1600);
    EXPECT_EQ(q[1].intValue, 1600);
}

TEST_F(WsScope, ToolBarActions)
{
    struct TPost {
        int32_t code;
        intptr_t value;
        intptr_t sender;
    };
    const intptr_t web = 0x5EB5;
    const intptr_t keys = 0x7AAD;
    const struct {
        const char* datagram;
        int16_t refCapture;
        std::vector<TPost> expected;
    } rows[] = {
        {"/toolsScope", 0, {}},
        {"/toolsScope?p2=", 0, {}},
        {"/toolsScope?p2=x", 0, {{27, 0, web}}},
        {"/toolsScope?p0=1&p1=2", 0, {{3, 1, web}, {7, 2, web}}},
        {"/toolsScope?p4=1", 0, {{83, 1, web}, {83, 255, keys}}},
        {"/toolsScope?p4=0", 0, {{83, 0, keys}}},
        {"/toolsScope?p4=3", 3, {{83, 255, keys}}},
        {"/toolsScope?p3=1", 0, {{61, 4, web}, {72, 4, web}, {101, 100, web}}},
        // A p4 that is no number reads as 0: it clears, and the setter posts 0 unless it is 0.
        {"/toolsScope?p4=x", 0, {{83, 0, keys}}},
        {"/toolsScope?p4=x", 255, {{83, 0, web}, {83, 0, keys}}},
        {"/toolsScope?p4=&p2=1", 3, {{83, 0, web}, {27, 0, web}, {83, 0, keys}}},
    };
    // Run/stop and trigger mode are zeroed so the tool bar's posts depend only on each row.
    data.acqRunStop = 0;
    data.trigMode = 0;
    for (const auto& row : rows) {
        data.refCapture = row.refCapture;
        EXPECT_EQ(reply(row.datagram), "0,") << row.datagram;
        const std::vector<pipe_dial> p = posted();
        ASSERT_EQ(p.size(), row.expected.size()) << row.datagram;
        for (size_t i = 0; i < p.size(); ++i) {
            EXPECT_EQ(p[i].kind, REQ_SET_PARAM);
            EXPECT_EQ(p[i].code, row.expected[i].code) << row.datagram << " " << i;
            EXPECT_EQ(p[i].intValue, row.expected[i].value) << row.datagram << " " << i;
            EXPECT_EQ(p[i].senderId, row.expected[i].sender) << row.datagram << " " << i;
        }
        // The row that resets the zoom also checks the shared rectangle: factor 1, position 0,
        // full width 40 from origin 0.
        if (std::string(row.datagram) == "/toolsScope?p3=1") {
            ASSERT_EQ(p[0].auxValue, p[1].auxValue);
            const auto* rect = reinterpret_cast<const TZoomRect*>(p[0].auxValue);
            EXPECT_EQ(rect->verticalFactor, 1.0f);
            EXPECT_EQ(rect->verticalPosition, 0);
            EXPECT_EQ(rect->windowWidth, 40.0f);
            EXPECT_EQ(rect->windowPosition, 0);
            EXPECT_EQ(p[2].auxValue, 0);
        }
    }
}

} // namespace
