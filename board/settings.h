// The BENCHVIEW_* environment settings of the simulated board, each declared once here with its
// default, range and one line of description: the programs read them through these objects, the
// README's list is checked against boardSettings(), and `simboard settings` prints it.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

// True with *value when `text` is a whole number (nothing after it) within min..max.
bool parseWholeNumber(const char* text, int min, int max, int* value);

// The whole-number setting `name` from the environment, read on the simulated board only. The
// fallback on the board, and when the variable is missing, not a whole number or outside min..max.
int boardSetting(const char* name, int fallback, int min, int max);

class BoardSetting {
public:
    // A whole number in min..max.
    constexpr BoardSetting(const char* name, int fallback, int min, int max, const char* description)
        : name_(name), description_(description), fallback_(fallback), min_(min), max_(max), number_(true)
    {
    }
    // A text: a folder, or a switch that holds while the variable is set to anything.
    constexpr BoardSetting(const char* name, const char* description)
        : name_(name), description_(description), fallback_(0), min_(0), max_(0), number_(false)
    {
    }
    BoardSetting(const BoardSetting&) = delete;
    BoardSetting& operator=(const BoardSetting&) = delete;

    const char* name() const { return name_; }
    const char* description() const { return description_; }
    int fallback() const { return fallback_; }
    bool isNumber() const { return number_; }
    // The variable's text; nullptr when it is unset or empty, and always on the board.
    const char* text() const;
    // True with *value when `text` is a whole number within the range.
    bool parse(const char* text, int* value) const;
    // The variable as it is now: the fallback when missing, not a whole number or out of range,
    // and always on the board.
    int read() const;
    // read() at the first call; from then on the same value, or what set() stored (tests).
    int value() const;
    void set(int value) const;
    // One line of the list: "NAME  description (default D, MIN..MAX)".
    std::string line() const;

private:
    static constexpr int64_t kUnread = INT64_MIN;
    const char* name_;
    const char* description_;
    int fallback_;
    int min_;
    int max_;
    bool number_;
    mutable std::atomic<int64_t> value_{kUnread};
};

namespace setting {
extern const BoardSetting simRoot;
extern const BoardSetting portOffset;
extern const BoardSetting keepSimRoot;
extern const BoardSetting httpIdleTimeoutMs;
extern const BoardSetting httpHeaderTimeoutMs;
extern const BoardSetting httpRetryMs;
extern const BoardSetting httpLoopbackOnly;
extern const BoardSetting scpiRetryMs;
extern const BoardSetting scpiSendTimeoutMs;
extern const BoardSetting scpiIdleTakeoverMs;
extern const BoardSetting scpiLoopbackOnly;
extern const BoardSetting scpiBlockTimeoutMs;
extern const BoardSetting scpiReleaseTimeoutMs;
extern const BoardSetting wsLoopbackOnly;
extern const BoardSetting adminLoopbackOnly;
extern const BoardSetting adminRetryMs;
extern const BoardSetting busStepTimeoutS;
extern const BoardSetting fetchupKillAtSync;
}  // namespace setting

// Every setting above, in the README's order.
const std::vector<const BoardSetting*>& boardSettings();
// boardSettings() as text, one line() each.
std::string boardSettingsList();
