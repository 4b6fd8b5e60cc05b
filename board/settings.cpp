/*
 * Reads the BENCHVIEW_* environment settings of the simulated board and declares each one with its
 * default, range and description. On the real board every read gives the fallback for a number and
 * nullptr for a text, so the environment changes nothing there. BoardSetting::value caches its
 * first read in an atomic, where INT64_MIN means unread, and set() overrides that cache.
 * boardSettings lists the objects in one fixed order, and boardSettingsList prints one line for
 * each.
 */
#include "board/settings.h"

#include "board/board.h"

#include <cerrno>
#include <cstdlib>

bool parseWholeNumber(const char* text, int min, int max, int* value)
{
    // Null or empty text fails and leaves *value untouched.
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // strtol accepts leading spaces and a sign, so " -5" parses, but *end rejects trailing text
    // such as "12ms". The range is compared in long before narrowing, so "70000" against max 65535
    // fails.
    if (*end != 0 || errno == ERANGE || v < min || v > max)
        return false;
    *value = static_cast<int>(v);
    return true;
}

int boardSetting(const char* name, int fallback, int min, int max)
{
    if (!kSimulatedBoard)
        return fallback;
    int value = 0;
    // getenv gives null for an unset variable, and parseWholeNumber turns that into the fallback.
    return parseWholeNumber(std::getenv(name), min, max, &value) ? value : fallback;
}

const char* BoardSetting::text() const
{
    if (!kSimulatedBoard)
        return nullptr;
    const char* v = std::getenv(name_);
    // A variable set to the empty string counts as unset.
    return v && *v ? v : nullptr;
}

bool BoardSetting::parse(const char* text, int* value) const
{
    return parseWholeNumber(text, min_, max_, value);
}

int BoardSetting::read() const
{
    return boardSetting(name_, fallback_, min_, max_);
}

int BoardSetting::value() const
{
    // kUnread lies outside int's range, so no stored setting can be mistaken for it.
    int64_t v = value_.load();
    if (v == kUnread) {
        int64_t expected = kUnread;
        // The exchange stores only if the value is still unread. A set() or another first reader
        // that got in between wins, and the reload returns its value.
        value_.compare_exchange_strong(expected, read());
        v = value_.load();
    }
    return static_cast<int>(v);
}

void BoardSetting::set(int value) const
{
    value_.store(value);
}

std::string BoardSetting::line() const
{
    std::string s = std::string(name_) + "  " + description_;
    // Only number settings show a default and range; text settings print their name and
    // description alone.
    if (number_)
        s += " (default " + std::to_string(fallback_) + ", " + std::to_string(min_) + ".." + std::to_string(max_) + ")";
    return s;
}

namespace setting {
constexpr int kMs = 3600000;  // the longest delay a setting takes, an hour
const BoardSetting simRoot{"BENCHVIEW_SIMROOT", "the folder that stands for the board's file system (default simroot beside the executable)"};
// The offsets that keep the lowest served port (SCPI, 23) and the highest (the web service,
// 50010) within 1..65535; the program refuses any other whole number, naming the port it moves.
const BoardSetting portOffset{"BENCHVIEW_PORT_OFFSET", 0, 1 - 23, 65535 - 50010,
                              "added to every served port; a value that moves one outside 1..65535 ends the program"};
const BoardSetting keepSimRoot{"BENCHVIEW_KEEP_SIMROOT", "set: the tests keep each test's root"};
const BoardSetting httpIdleTimeoutMs{"BENCHVIEW_HTTP_IDLE_TIMEOUT_MS", 60000, 1, kMs, "HTTP: an idle connection is closed after this long"};
const BoardSetting httpHeaderTimeoutMs{"BENCHVIEW_HTTP_HEADER_TIMEOUT_MS", 10000, 1, kMs,
                                       "HTTP: a request header must arrive whole within this time of its first byte"};
const BoardSetting httpRetryMs{"BENCHVIEW_HTTP_RETRY_MS", 5000, 1, kMs, "HTTP: pause before a socket that could not be bound is tried again"};
const BoardSetting httpLoopbackOnly{"BENCHVIEW_HTTP_LOOPBACK_ONLY", 0, 0, 1, "HTTP: 1, listen on 127.0.0.1 only"};
const BoardSetting scpiRetryMs{"BENCHVIEW_SCPI_RETRY_MS", 5000, 1, kMs, "SCPI: retry pause of the transport managers"};
const BoardSetting scpiSendTimeoutMs{"BENCHVIEW_SCPI_SEND_TIMEOUT_MS", 10000, 1, kMs,
                                     "SCPI: a client whose queued replies do not move for this long is dropped"};
const BoardSetting scpiIdleTakeoverMs{"BENCHVIEW_SCPI_IDLE_TAKEOVER_MS", 30000, 1, kMs,
                                      "SCPI: a TCP session silent for this long gives its place to a new client"};
const BoardSetting scpiLoopbackOnly{"BENCHVIEW_SCPI_LOOPBACK_ONLY", 0, 0, 1, "SCPI: 1, listen on 127.0.0.1 only"};
const BoardSetting scpiBlockTimeoutMs{"BENCHVIEW_SCPI_BLOCK_TIMEOUT_MS", 10000, 1, kMs,
                                      "SCPI: an incoming block that receives nothing for this long ends with -360"};
const BoardSetting scpiReleaseTimeoutMs{"BENCHVIEW_SCPI_RELEASE_TIMEOUT_MS", 30000, 1, kMs,
                                        "SCPI: a command the controller does not release within this long ends with an "
                                        "error; a hard copy's picture not saved within it too"};
const BoardSetting wsLoopbackOnly{"BENCHVIEW_WS_LOOPBACK_ONLY", 0, 0, 1, "web service: 1, UDP on 127.0.0.1 only"};
const BoardSetting adminLoopbackOnly{"BENCHVIEW_ADMIN_LOOPBACK_ONLY", 0, 0, 1, "discovery: 1, UDP on 127.0.0.1 only"};
const BoardSetting adminRetryMs{"BENCHVIEW_ADMIN_RETRY_MS", 5000, 1, 600000,
                                "discovery: pause before a socket that could not be bound is tried again"};
const BoardSetting busStepTimeoutS{"BENCHVIEW_BUS_STEP_TIMEOUT_S", 10, 1, 3600,
                                   "bus analysis: a step that hears nothing for this long ends the diagnosis"};
const BoardSetting fetchupKillAtSync{"BENCHVIEW_FETCHUP_KILL_AT_SYNC", 0, 0, 1000000,
                                     "fetchup: N above 0, killed right after its Nth flush to the medium (a power cut at that step)"};
}  // namespace setting

const std::vector<const BoardSetting*>& boardSettings()
{
    using namespace setting;
    // Never destroyed, and it points at the namespace-scope objects. A new setting is listed only
    // once it is added here, in the order the list should print.
    static const auto* list = new std::vector<const BoardSetting*>{
        &simRoot, &portOffset, &keepSimRoot, &httpIdleTimeoutMs, &httpHeaderTimeoutMs, &httpRetryMs,
        &httpLoopbackOnly, &scpiRetryMs, &scpiSendTimeoutMs, &scpiIdleTakeoverMs, &scpiLoopbackOnly,
        &scpiBlockTimeoutMs, &scpiReleaseTimeoutMs, &wsLoopbackOnly, &adminLoopbackOnly, &adminRetryMs, &busStepTimeoutS,
        &fetchupKillAtSync,
    };
    return *list;
}

std::string boardSettingsList()
{
    std::string text;
    // Each line ends with "\n", so an empty list gives "".
    for (const BoardSetting* s : boardSettings())
        text += s->line() + "\n";
    return text;
}
