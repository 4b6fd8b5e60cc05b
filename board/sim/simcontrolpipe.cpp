// The control pipe of a running program on the simulated board: one command per line, run one
// after the other by a thread of the board that never calls product code. The grammar is in
// board/sim/CONTROL.txt.
#include "board/sim/simboard.h"

#include "board/board.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace simboard {

namespace {

// Both the reader thread and parseControlLine refuse lines longer than this. Their messages spell
// out 200, so the text must change with the number.
constexpr size_t kMaxLine = 200;
// The top bit of a key mask is the power key. Down and Up steps send it through setPowerKey, and
// every other bit goes to pressKeys or releaseKeys as a panel key.
constexpr uint32_t kPowerBit = 0x80000000u;
// The key thread takes a press as long on its 8th tick with the key down (more than 399999 us
// in 50 ms ticks); "long" holds the key for a second, and on until then.
constexpr uint32_t kLongPressMs = 1000;
// The tick count waitKeyTicks must see for a long press; kLongPressMs is the shortest hold given
// to that wait.
constexpr uint32_t kLongPressTicks = 8;

// Accepts only an unsigned decimal or 0x-prefixed hex number with nothing after it, no larger than
// max. On any failure out is left untouched. Example: "0x1F" gives 31, but fails with max 4.
bool parseNumber(const std::string& text, uint64_t max, uint64_t* out)
{
    // A sign is refused here because strtoull would take "-1" and wrap it to a huge value.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // A bare "0x" is not hex (its size is 2), so it is parsed in base 10 and fails at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // errno catches overflow, and end at the digits' start means no digit was read. For example,
    // "0xg" fails here.
    if (errno != 0 || end == nullptr || *end != '\0' || end == text.c_str() + (hex ? 2 : 0) || v > max)
        return false;
    *out = v;
    return true;
}

// Stores the reason only when the caller asked for one and always returns false, so each parse
// error is a single return.
bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

// Builds a mask from '+'-joined items. ch1 to ch4 are bits 20 to 23 (ch1 is 0x100000, ch4 is
// 0x800000), "power" is kPowerBit, and anything else must be a nonzero number of at most 32 bits.
// Example: "ch2+power" gives 0x80200000, and a repeated key just ORs the same bit again.
bool parseKeys(const std::string& text, uint32_t* mask, std::string* error)
{
    *mask = 0;
    // getline yields no item for a trailing '+', so empty keys are caught here on the whole text,
    // with one message for all three forms.
    if (text.empty() || text.front() == '+' || text.back() == '+' || text.find("++") != std::string::npos)
        return fail(error, "an empty key in \"" + text + "\"");
    std::stringstream items(text);
    std::string item;
    bool any = false;
    while (std::getline(items, item, '+')) {
        uint64_t v = 0;
        if (item.size() == 3 && item.compare(0, 2, "ch") == 0 && item[2] >= '1' && item[2] <= '4')
            v = 0x100000u << (item[2] - '1');
        else if (item == "power")
            v = kPowerBit;
        else if (!parseNumber(item, 0xFFFFFFFFu, &v) || v == 0)
            return fail(error, "not a key: \"" + item + "\"");
        *mask |= static_cast<uint32_t>(v);
        // When a later item fails, *mask still holds the earlier items' bits; callers use it only
        // when this returns true.
        any = true;
    }
    return any || fail(error, "no key");
}

// Appends one step with the given kind and value; all other fields keep TControlStep's defaults.
void add(std::vector<TControlStep>* steps, TControlStep::Kind kind, uint32_t value)
{
    TControlStep s;
    s.kind = kind;
    s.value = value;
    steps->push_back(s);
}

void down(std::vector<TControlStep>* steps, uint32_t mask)
{
    add(steps, TControlStep::Down, mask);
}

void up(std::vector<TControlStep>* steps, uint32_t mask)
{
    add(steps, TControlStep::Up, mask);
}

void wait(std::vector<TControlStep>* steps, uint32_t ms)
{
    add(steps, TControlStep::Wait, ms);
}

// Panel keys stay down at least ms, and until the program's key thread has read them down once:
// it reads them on its own ticks, which a busy host delays, and keys let go before it looked are
// no press to it. The power key sends its own events.
void hold(std::vector<TControlStep>* steps, uint32_t mask, uint32_t ms)
{
    // A mask that is only the power key gets a plain Wait. Any panel key makes it WaitSeen, which
    // runControlStep turns into waitKeyTicks(1, ms, kSeenPressBound).
    add(steps, (mask & ~kPowerBit) != 0 ? TControlStep::WaitSeen : TControlStep::Wait, ms);
}

// A board path under the root: absolute, without "..".
bool safeBoardPath(const std::string& p)
{
    // Example: "/a/.." and "/x/../y" fail, while "/a..b" passes. A relative path fails on its
    // first character.
    return !p.empty() && p[0] == '/' && p.find("/../") == std::string::npos &&
           (p.size() < 3 || p.compare(p.size() - 3, 3, "/..") != 0);
}

// Appends one line "what: line: why" to the control log under the board root. The file is opened
// for each call and closed when the stream leaves scope.
void note(const char* what, const std::string& line, const std::string& why)
{
    std::ofstream log(boardPath(kControlLogPath), std::ios::app);
    log << what << ": " << line << ": " << why << "\n";
}

void noteIgnored(const std::string& line, const std::string& why)
{
    note("ignored", line, why);
}

// The descriptor is read-write, so read never reports end of file when writers go away. A zero or
// failed read just sleeps 50 ms and tries again. Bytes after a newline in the same buffer begin
// the next line. The loop never ends.
void readerThread(int fd)
{
    std::string line;
    bool tooLong = false;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                // At most 201 characters are kept. A 201-character line still reaches
                // runControlLine, where parseControlLine refuses it and logs it whole. Longer
                // lines are cut here and logged by their first 40 characters.
                if (line.size() < kMaxLine + 1)
                    line.push_back(buffer[i]);
                else
                    tooLong = true;
                continue;
            }
            if (tooLong)
                noteIgnored(line.substr(0, 40) + "...", "longer than 200 characters");
            else
                runControlLine(line);
            // A line with no final newline stays in line until more bytes arrive.
            line.clear();
            tooLong = false;
        }
    }
}

} // namespace

// Text of one step for the logs. The hex buffer fits "0x" plus eight digits and the terminator.
// Channels are printed 1-based, as the commands write them.
std::string describe(const TControlStep& step)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", step.value);
    switch (step.kind) {
    case TControlStep::Down: return std::string("down ") + hex;
    case TControlStep::Up: return std::string("up ") + hex;
    case TControlStep::Wait: return "wait " + std::to_string(step.value);
    case TControlStep::WaitLong: return "wait " + std::to_string(step.value) + " until long";
    case TControlStep::WaitSeen: return "wait " + std::to_string(step.value) + " until seen";
    case TControlStep::PlugId: return "plug " + std::to_string(step.channel + 1) + " " + hex;
    case TControlStep::PlugImage: return "plug " + std::to_string(step.channel + 1) + " " + step.text;
    case TControlStep::Unplug: return "unplug " + std::to_string(step.channel + 1);
    case TControlStep::Button: return "button " + std::to_string(step.channel + 1) + " " + std::to_string(step.value);
    case TControlStep::Lux: return "lux " + step.text;
    case TControlStep::Line114: return "line114 " + std::to_string(step.value);
    case TControlStep::Capacitor: {
        char text[64];
        // Capacitor steps carry farads in lux and the leak in ohms. The leak is printed only when
        // ohms > 0, so a leak of 0 describes as "capacitor <farads>".
        std::snprintf(text, sizeof text, step.ohms > 0 ? "capacitor %g leak %g" : "capacitor %g", step.lux, step.ohms);
        return text;
    }
    // kFaultOff prints as "off". Otherwise the value prints: 1 for an on boolean fault, or the
    // vernier code.
    case TControlStep::Fault:
        return "fault " + std::to_string(step.channel + 1) + " " + step.text + " " +
               (step.value == kFaultOff ? std::string("off") : std::to_string(step.value));
    }
    return "";
}

// Splits the line into whitespace-separated words and dispatches on the first. Every failing path
// returns before any step is pushed, so steps is empty whenever this returns false.
bool parseControlLine(const std::string& line, std::vector<TControlStep>* steps, std::string* error)
{
    steps->clear();
    if (line.size() > kMaxLine)
        return fail(error, "longer than 200 characters");
    std::istringstream in(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    if (w.empty())
        return fail(error, "empty line");
    const std::string& verb = w[0];
    if (verb == "key") {
        uint32_t mask = 0;
        if (w.size() < 2 || w.size() > 4 || !parseKeys(w[1], &mask, error))
            return w.size() >= 2 && w.size() <= 4 ? false : fail(error, "key <keys> [short|double|long|hold <ms>|down|up]");
        const std::string how = w.size() > 2 ? w[2] : "short";
        uint64_t ms = 0;
        // "hold" needs exactly four words and 1 to 600000 ms. Every other press allows no fourth
        // word, so "key ch1 short 5" gives "too many words".
        if (how == "hold" ? (w.size() != 4 || !parseNumber(w[3], 600000, &ms) || ms == 0) : w.size() > 3)
            return fail(error, how == "hold" ? "hold needs a time of 1 to 600000 ms" : "too many words");
        // A short press is Down, a 150 ms hold, then Up.
        if (how == "short" || how == "hold") {
            down(steps, mask);
            hold(steps, mask, how == "short" ? 150 : static_cast<uint32_t>(ms));
            up(steps, mask);
        } else if (how == "long") {
            // A long press waits until the key thread has counted kLongPressTicks ticks, and at
            // least kLongPressMs, before releasing.
            down(steps, mask);
            add(steps, TControlStep::WaitLong, kLongPressMs);
            up(steps, mask);
        } else if (how == "double") {
            // Two 100 ms presses 80 ms apart; each must be seen by the key thread before it is
            // released.
            down(steps, mask);
            hold(steps, mask, 100);
            up(steps, mask);
            wait(steps, 80);
            down(steps, mask);
            hold(steps, mask, 100);
            up(steps, mask);
        } else if (how == "down") {
            // down and up alone leave the keys as they are between commands, so "key power down"
            // holds until a later "key power up".
            down(steps, mask);
        } else if (how == "up") {
            up(steps, mask);
        } else {
            return fail(error, "unknown press \"" + how + "\"");
        }
        return true;
    }
    // The channel is 1 to 4 in the command and 0-based in the step. A word that parses as a number
    // up to 0xFFFF is a probe id; only otherwise is it tried as a path. So "plug 0x10" is an id,
    // and 70000 is refused because it is not an absolute path.
    if (verb == "probe") {
        uint64_t ch = 0;
        if (w.size() < 3 || !parseNumber(w[1], 4, &ch) || ch == 0)
            return fail(error, "probe <1-4> plug <id | image> | unplug | button <1-3>");
        TControlStep s;
        s.channel = static_cast<int>(ch) - 1;
        uint64_t v = 0;
        if (w[2] == "unplug" && w.size() == 3) {
            s.kind = TControlStep::Unplug;
        } else if (w[2] == "button" && w.size() == 4 && parseNumber(w[3], 3, &v) && v >= 1) {
            s.kind = TControlStep::Button;
            s.value = static_cast<uint32_t>(v);
        } else if (w[2] == "plug" && w.size() == 4 && parseNumber(w[3], 0xFFFF, &v)) {
            s.kind = TControlStep::PlugId;
            s.value = static_cast<uint32_t>(v);
        } else if (w[2] == "plug" && w.size() == 4 && safeBoardPath(w[3])) {
            s.kind = TControlStep::PlugImage;
            s.text = w[3];
        } else {
            return fail(error, "probe <1-4> plug <id | image> | unplug | button <1-3>");
        }
        steps->push_back(s);
        return true;
    }
    // The negated range test also refuses NaN. The word is kept as typed so that describe logs it
    // unchanged.
    if (verb == "lux") {
        char* end = nullptr;
        const double lux = w.size() == 2 ? std::strtod(w[1].c_str(), &end) : -1.0;
        if (w.size() != 2 || end == w[1].c_str() || *end != '\0' || !(lux >= 0.0 && lux <= 1e6))
            return fail(error, "lux <0 to 1000000>");
        TControlStep s;
        s.kind = TControlStep::Lux;
        s.lux = lux;
        s.text = w[1];
        steps->push_back(s);
        return true;
    }
    if (verb == "capacitor") {
        // As for lux, the range comparison refuses NaN, and a trailing character fails the *end
        // test.
        const auto number = [](const std::string& t, double lo, double hi, double* out) {
            char* end = nullptr;
            *out = std::strtod(t.c_str(), &end);
            return end != t.c_str() && *end == '\0' && *out >= lo && *out <= hi;
        };
        TControlStep s;
        s.kind = TControlStep::Capacitor;
        // Accepts two words, or four with "leak" as the third. Farads go into lux and the leak
        // into ohms.
        const bool leak = w.size() == 4 && w[2] == "leak";
        if ((w.size() != 2 && !leak) || !number(w[1], 0.0, 1.0, &s.lux) || (leak && !number(w[3], 0.0, 1e12, &s.ohms)))
            return fail(error, "capacitor <farads 0 to 1> [leak <ohms 0 to 1e12>]");
        s.text = w[1];
        steps->push_back(s);
        return true;
    }
    if (verb == "line114") {
        if (w.size() != 2 || (w[1] != "0" && w[1] != "1"))
            return fail(error, "line114 <0 | 1>");
        add(steps, TControlStep::Line114, w[1] == "1" ? 1u : 0u);
        return true;
    }
    if (verb == "fault") {
        const char* usage = "fault <1-4> pipeline <on | off> | dac <on | off> | reference <on | off> | vernier <0-4095 | off>";
        uint64_t ch = 0;
        uint64_t v = 0;
        if (w.size() != 4 || !parseNumber(w[1], 4, &ch) || ch == 0)
            return fail(error, usage);
        TControlStep s;
        s.kind = TControlStep::Fault;
        s.channel = static_cast<int>(ch) - 1;
        s.text = w[2];
        // pipeline, dac and reference take on (value 1) or off (kFaultOff). vernier takes off, or
        // a code from 0 to 4095.
        if ((w[2] == "pipeline" || w[2] == "dac" || w[2] == "reference") && (w[3] == "on" || w[3] == "off"))
            s.value = w[3] == "on" ? 1u : kFaultOff;
        else if (w[2] == "vernier" && w[3] == "off")
            s.value = kFaultOff;
        else if (w[2] == "vernier" && parseNumber(w[3], 4095, &v))
            s.value = static_cast<uint32_t>(v);
        else
            return fail(error, usage);
        steps->push_back(s);
        return true;
    }
    return fail(error, "unknown command \"" + verb + "\"");
}

// The panel bits and the power bit of a mask are handled separately, so a mask with both presses
// both. Only WaitLong, WaitSeen and PlugImage can fail.
bool runControlStep(const TControlStep& s, std::string* error)
{
    switch (s.kind) {
    case TControlStep::Down:
        if (s.value & ~kPowerBit)
            pressKeys(s.value & ~kPowerBit);
        if (s.value & kPowerBit)
            setPowerKey(true);
        return true;
    case TControlStep::Up:
        if (s.value & ~kPowerBit)
            releaseKeys(s.value & ~kPowerBit);
        if (s.value & kPowerBit)
            setPowerKey(false);
        return true;
    case TControlStep::Wait:
        std::this_thread::sleep_for(std::chrono::milliseconds(s.value));
        return true;
    // Succeeds once the key thread has counted kLongPressTicks ticks, with s.value as the shortest
    // wait and kLongPressBound as the limit.
    case TControlStep::WaitLong:
        if (waitKeyTicks(kLongPressTicks, std::chrono::milliseconds(s.value), kLongPressBound))
            return true;
        return fail(error, "the program took no long press within " + std::to_string(kLongPressBound.count()) +
                               " s (key ticks counted: " + std::to_string(keyTicks()) + ")");
    case TControlStep::WaitSeen:
        if (waitKeyTicks(1, std::chrono::milliseconds(s.value), kSeenPressBound))
            return true;
        return fail(error, "the program did not read the keys within " + std::to_string(kSeenPressBound.count()) + " s");
    case TControlStep::PlugId: {
        TProbeDescription d;
        d.id = static_cast<uint16_t>(s.value);
        plugProbe(s.channel, d);
        return true;
    }
    case TControlStep::PlugImage: {
        // Only a regular file under the root, opened without blocking: the path may name the
        // control pipe itself, a device, or a link leading out of the root.
        std::string why;
        const int fd = openBoardFileIn("/", s.text.c_str(), nullptr, &why);
        if (fd < 0)
            return fail(error, s.text + ": " + why);
        std::vector<uint8_t> image;
        uint8_t buffer[4096];
        ssize_t n = 0;
        // Reads until end of file, a read error, or more than kProbeMemorySize bytes. Reading one
        // buffer past the limit finds an oversized file without reading it all. EINTR inserts
        // max(n, 0) = 0 bytes and retries.
        while (image.size() <= kProbeMemorySize && ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
            image.insert(image.end(), buffer, buffer + std::max<ssize_t>(n, 0));
        ::close(fd);
        // A negative n here is a read error other than EINTR; a loop that stopped on size leaves n
        // positive.
        if (n < 0)
            return fail(error, s.text + ": cannot be read");
        if (image.empty() || image.size() > kProbeMemorySize)
            return fail(error, s.text + ": not a probe image");
        setProbeMemory(s.channel, image);
        return true;
    }
    case TControlStep::Unplug:
        removeProbe(s.channel);
        return true;
    case TControlStep::Button:
        pressProbeButton(s.channel, static_cast<int>(s.value));
        return true;
    case TControlStep::Lux:
        setLux(s.lux);
        return true;
    case TControlStep::Line114:
        setGpioInput(114, static_cast<int>(s.value));
        return true;
    case TControlStep::Capacitor:
        setCapacitor(s.lux, s.ohms);
        return true;
    case TControlStep::Fault: {
        const bool off = s.value == kFaultOff;
        if (s.text == "pipeline")
            setPipelineDead(s.channel, !off);
        else if (s.text == "dac")
            setOffsetDacStuck(s.channel, !off);
        else if (s.text == "reference")
            setReferenceDead(s.channel, !off);
        else
            setVernierCode(s.channel, off ? -1 : static_cast<int>(s.value));
        return true;
    }
    }
    return true;
}

// A line that does not parse is logged as ignored and nothing runs. Steps then run in order, and a
// failing step other than a wait stops the rest. A failing WaitLong or WaitSeen is logged as "not
// taken" and the loop goes on, so the following Up still releases the keys. error holds the last
// reason.
bool runControlLine(const std::string& line, std::string* error)
{
    std::vector<TControlStep> steps;
    std::string why;
    bool ok = parseControlLine(line, &steps, &why);
    if (!ok) {
        noteIgnored(line, why);
        if (error)
            *error = why;
        return false;
    }
    for (const TControlStep& s : steps) {
        if (runControlStep(s, &why))
            continue;
        ok = false;
        if (error)
            *error = why;
        if (s.kind != TControlStep::WaitLong && s.kind != TControlStep::WaitSeen) {
            noteIgnored(line, why);
            break;
        }
        // A press the program did not take still lets its keys go.
        note("not taken", line, why);
    }
    return ok;
}

// Replaces whatever is at the path with a fresh FIFO; an unlink that finds no file is not an
// error.
bool startControlPipe(std::string* error)
{
    const std::string path = boardPath(kControlPipePath);
    ::mkdir(boardPath("/sim").c_str(), 0777);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(error, path + ": " + std::strerror(errno));
    if (::mkfifo(path.c_str(), 0666) != 0)
        return fail(error, path + ": " + std::strerror(errno));
    // Read-write: the pipe never ends between two writers.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail(error, path + ": " + std::strerror(errno));
    // The detached reader keeps the descriptor for the rest of the process, and each line runs on
    // its thread in arrival order.
    std::thread(readerThread, fd).detach();
    return true;
}

} // namespace simboard
