// TRACe? in process, with the hold recorded instead of taken: the reply's bytes for a table of
// windows, data formats and traces against the words of the record as they stood in the hold.
#include "acquisition/TAcquisition.h"
#include "scpi/measure.h"
#include "tests/scpi/handler_cases.h"
#include "tests/scpi/trace_text.h"
#include "tests/support/linkedtraces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

TAcquisition* g_scribbled = nullptr;
int g_holds = 0;

// Every word of a trace told apart from its neighbours and from the other trace's.
uint32_t pattern(uint32_t salt, uint32_t i)
{
    return (i + salt) * 2654435761u;
}

class TraceCommands : public ScpiHandlerTest {
protected:
    void SetUp() override
    {
        ScpiHandlerTest::SetUp();
        saved_ = measureHold();
        // The acquisition runs again once resumed: the trace then changes under the reply.
        measureHold() = TMeasureHold{[] { ++g_holds; },
                                     [] {
                                         for (uint32_t i = 0; i < TAcquisition::kSampleCount; ++i)
                                             g_scribbled->samples[i] = ~0u;
                                         for (uint32_t& w : g_scribbled->loggerRaw)
                                             w = ~0u;
                                     },
                                     nullptr};
        linked_ = std::make_unique<TLinkedTraces>(TLinkedTraces::kLive);
        g_holds = 0;
    }

    void TearDown() override
    {
        measureHold() = saved_;
        linked_.reset();
        ScpiHandlerTest::TearDown();
    }

    void reset() override
    {
        data = init_par;
        data.instrumentMode = 16;
        data.userTimeBase = 18;
        data.channelFlags = 3;
    }

    // Fills the trace of the channel and returns its record (samples, then display points) as it
    // stands before the reply.
    std::vector<uint32_t> fill(int channel)
    {
        TAcquisition* t = linked_->trace(channel);
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < TAcquisition::kSampleCount; ++i)
            words.push_back(t->samples[i] = pattern(static_cast<uint32_t>(channel) * 7919u, i));
        for (uint32_t i = 0; i < TAcquisition::kLoggerWords; ++i)
            words.push_back(t->loggerRaw[i] = pattern(static_cast<uint32_t>(channel) * 7919u + 1000003u, i));
        g_scribbled = t;
        return words;
    }

    std::unique_ptr<TLinkedTraces> linked_;
    TMeasureHold saved_{};
};

// The reply as the record's words give it: the words first, first + step, ... up to last, each
// as four little-endian bytes, in the data format; a block header for INTeger.
std::string expectedReply(const std::vector<uint32_t>& words, size_t first, size_t last, size_t step, int format,
                          const char* trailer)
{
    std::string bytes;
    for (size_t w = first; w <= last; w += step)
        for (int b = 0; b < 4; ++b)
            bytes += static_cast<char>((words[w] >> (8 * b)) & 0xFF);
    std::string out;
    if (format == 3) {
        const std::string length = std::to_string(bytes.size());
        out = "#" + std::to_string(length.size()) + length + bytes;
    } else {
        for (unsigned char v : bytes)
            out += traceValueText(v, format);
    }
    return out + trailer;
}

TEST_F(TraceCommands, RepliesCarryTheWindowOfTheRecordAsItStoodInTheHold)
{
    const size_t kImage = TAcquisition::kSampleCount;  // where the display points start in fill()
    struct Case {
        int channel;
        const char* query;
        const char* format;
        size_t first, last, step;  // of TRAC:LIM; an image is sent whole whatever they are
        bool dif;
    };
    const Case cases[] = {
        {0, "TRAC? INT1", "INT", 0, 99999, 1, false},      // the whole record in one block
        {0, "TRAC? INT1", "INT", 0, 9, 1, false},
        {0, "TRAC? INT1", "INT", 100, 199, 10, false},
        {0, "TRAC? INT1", "INT", 99990, 99999, 3, false},  // the last step falls on the last word
        {0, "TRAC? INT1", "INT", 5, 99998, 7, false},      // ... and short of it
        {0, "TRAC? INT1", "INT", 0, 99999, 99999, false},  // the first and the last word only
        {1, "TRAC? INT2", "INT", 12345, 67890, 1, false},  // a window of 218 KB, not at the start
        {1, "TRAC:DATA? INT2", "ASC", 100, 199, 10, false},
        {0, "TRAC? INT1", "HEX", 99000, 99999, 250, false},
        {0, "TRAC? INT1", "BIN", 3, 40, 4, false},
        {0, "TRAC? INT1", "ASC", 0, 99999, 1, false},      // the whole record as text
        {0, "TRAC? IMG1", "INT", 100, 199, 10, false},
        {1, "TRAC? IMG2", "HEX", 0, 99999, 1, false},
        {0, "TRAC? INT1", "INT", 100, 199, 10, true},
        {0, "TRAC? INT1", "ASC", 99990, 99999, 3, true},
        {1, "TRAC? IMG2", "INT", 0, 9, 1, true},
    };
    for (const Case& c : cases) {
        reset();
        const std::vector<uint32_t> words = fill(c.channel);
        char window[64];
        std::snprintf(window, sizeof window, "TRAC:LIM %zu,%zu,%zu", c.first, c.last, c.step);
        const std::string settings = std::string("FORM ") + c.format + ", DINT " + (c.dif ? "ON, " : "OFF, ") + window;
        for (const std::string& line :
             {std::string("FORM ") + c.format, std::string("FORM:DINT ") + (c.dif ? "ON" : "OFF"), std::string(window)})
            ASSERT_EQ(run(line).error, 0) << line;
        const int format = std::string(c.format) == "ASC" ? 0 : std::string(c.format) == "HEX" ? 1
                         : std::string(c.format) == "BIN" ? 2 : 3;
        const bool image = std::string(c.query).find("IMG") != std::string::npos;
        const char* trailer = c.dif ? ")))\n\r" : "\n\r";
        const std::string expected = image
            ? expectedReply(words, kImage, kImage + TAcquisition::kLoggerWords - 1, 1, format, trailer)
            : expectedReply(words, c.first, c.last, c.step, format, trailer);
        const int holdsBefore = g_holds;
        const Outcome o = run(c.query);
        EXPECT_EQ(o.error, 0) << c.query << " " << settings;
        EXPECT_EQ(g_holds, holdsBefore + 1) << c.query << " " << settings;
        // A DIF reply starts with its header, which ends where the data begin.
        std::string reply = o.reply;
        if (c.dif) {
            const size_t data = reply.find("DATA (CURV (");
            ASSERT_NE(data, std::string::npos) << c.query << " " << settings;
            EXPECT_EQ(reply.rfind("(DIF (VER 1999.1) DIM=X ", 0), 0u) << c.query << " " << settings;
            reply = reply.substr(data + 12);
        }
        // Compared without printing 400 KB of bytes when they differ.
        EXPECT_EQ(reply.size(), expected.size()) << c.query << " " << settings;
        EXPECT_TRUE(reply == expected) << c.query << " " << settings << ": first difference at byte "
                                       << std::distance(reply.begin(),
                                                        std::mismatch(reply.begin(), reply.end(), expected.begin(),
                                                                      expected.end())
                                                            .first);
    }
}

} // namespace
