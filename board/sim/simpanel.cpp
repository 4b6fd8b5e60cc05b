// The front panel of the simulated board: the keys (SPI 52), their event flags (SPI 12, enabled
// by SPI 4) with the events they queue on /dev/input/event1, the power key, the probe lines, the
// GPIO line edges and the ambient-light sensor at 0x4A on /dev/i2c-0.
#include "board/sim/simstate.h"

#include "board/board.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sys/time.h>
#include <thread>

namespace simboard {

namespace {

// Models the front panel and the light sensor inside TSimBoard. The control functions at the end
// take board().mu and then call the member functions, which turn state changes into what the
// program sees. A new panel key press sets bit 0 of the flag word read and cleared through SPI
// register 12, and queues a key event on event device 1 when register 4 enables that bit. keyTicks
// counts reads of SPI register 52 that follow a timed-out poll of event device 1 while no press
// event is unread, so a test can wait for the program to notice a held key. A GPIO level change
// marks the line's open value files for POLLPRI.
constexpr int kEventDevice = 1;
constexpr uint16_t kKeyEventCode = 0x100;   // anything but the power key and the light sensor
constexpr uint16_t kPowerEventCode = 47;
constexpr uint16_t kLightEventCode = 50;
constexpr int kLuxAddress = 0x4A;

// The single simulated board; its mutex guards all state used below.
TSimBoard& board()
{
    return TSimBoard::get();
}

// Register 3 and 4 of a level: the smallest exponent whose rounded mantissa fits in 8 bits.
std::pair<uint8_t, uint8_t> luxBytes(double lux)
{
    // The counts are the level divided by 0.045, stored as mantissa × 2^exponent. For 100 lux,
    // 2222 counts halve to 1111, 556, 278, then 139, so the exponent is 4 and the bytes are 0x48
    // and 0x0B. A level that is zero, negative or not finite gives 0 and 0, and past exponent 15
    // the mantissa is clipped to 255.
    const double counts = lux > 0 && std::isfinite(lux) ? lux / 0.045 : 0.0;
    int exponent = 0;
    double mantissa = std::round(counts);
    while (mantissa > 255 && exponent < 15) {
        ++exponent;
        mantissa = std::round(counts / std::ldexp(1.0, exponent));
    }
    const int m = static_cast<int>(std::min(mantissa, 255.0));
    return {static_cast<uint8_t>((exponent << 4) | (m >> 4)), static_cast<uint8_t>(m & 15)};
}

} // namespace

// Each open reader of the device has its own queue and gets its own copy. The return value counts
// the queues that took the event, and panelPressStarted() uses it to tell whether a press is
// waiting unread.
int TSimBoard::queueEventRecord(int device, const struct input_event& ev)
{
    int reached = 0;
    for (auto& f : files) {
        if (!f || f->kind != TDevKind::Evdev || f->evdev != device)
            continue;
        if (f->events.size() - f->eventHead >= kEventQueueLimit)
            continue;  // a reader that never reads loses the newest events
        f->events.push_back(ev);
        ++reached;
    }
    // Blocked readers and pollers are woken even when no queue took the event.
    notifyAll();
    return reached;
}

int TSimBoard::queueEvent(int device, uint16_t type, uint16_t code, int32_t value)
{
    struct input_event ev {};
    struct timeval now;
    gettimeofday(&now, nullptr);
    ev.input_event_sec = now.tv_sec;
    ev.input_event_usec = now.tv_usec;
    ev.type = type;
    ev.code = code;
    ev.value = value;
    return queueEventRecord(device, ev);
}

// The flag is set whether or not it is enabled. Only an enabled bit queues an event, and a
// disabled bit returns 0 queues reached.
int TSimBoard::raisePanelFlag(int bit)
{
    panelFlags |= 1u << bit;
    if (spi[4] & (1u << bit))
        return queueEvent(kEventDevice, EV_KEY, kKeyEventCode, 1);
    return 0;
}

void TSimBoard::installPanelHandlers()
{
    // Reading register 12 returns the flags and clears them, so each raised flag is seen by one
    // read.
    spiHandlers[12].read = [](TSimBoard& b, int) {
        const uint32_t flags = b.panelFlags;
        b.panelFlags = 0;
        return flags;
    };
    // Counts one tick per timed-out wait, and only when no press event is still unread. Clearing
    // keyWaitRanOut first keeps a second read from counting the same timeout.
    spiHandlers[52].read = [](TSimBoard& b, int) {
        if (b.keyWaitRanOut) {
            b.keyWaitRanOut = false;
            if (!b.keyPressUnread)
                ++b.keyTicks;
        }
        return b.panelKeys;
    };
}

void TSimBoard::panelWaitRanOut()
{
    keyWaitRanOut = true;
}

void TSimBoard::panelEventsRead(const TVFile& f)
{
    // An event starts the key's timing again in the program: its ticks count from here, unless
    // a press's own event is still behind the ones read.
    keyWaitRanOut = false;
    keyTicks = 0;
    // Scans the events still queued after eventHead, meaning those the read did not return.
    keyPressUnread = std::any_of(f.events.begin() + static_cast<std::ptrdiff_t>(f.eventHead), f.events.end(),
                                 [](const struct input_event& ev) {
                                     return ev.type == EV_KEY && ev.value == 1 &&
                                            (ev.code == kKeyEventCode || ev.code == kPowerEventCode);
                                 });
}

void TSimBoard::panelPressStarted(int queuesReached)
{
    keyWaitRanOut = false;
    keyTicks = 0;
    keyPressUnread = queuesReached > 0;
}

// Called with board().mu held. The edge is computed against lineSeen when the program has read the
// line, and otherwise against the current level.
void TSimBoard::setGpioLine(int line, int level)
{
    level = level ? 1 : 0;
    // A shared line's file may already hold the level (the player wrote it): the edge is a
    // change from what this program last saw.
    auto seen = lineSeen.find(line);
    const int before = seen != lineSeen.end() ? seen->second : gpioLevel(line);
    if (isSharedLine(line) && !boardRoot().empty())
        writeSharedLineFile(line, level);
    auto& inputs = scenario.gpioInputs;
    auto it = std::find_if(inputs.begin(), inputs.end(), [&](const std::pair<int, int>& g) { return g.first == line; });
    if (it != inputs.end())
        it->second = level;
    else
        inputs.emplace_back(line, level);
    // No edge arises when the effective level is unchanged, for example setting 1 on a line
    // already at 1.
    if (gpioLevel(line) == before)
        return;
    for (auto& f : files)
        if (f && f->kind == TDevKind::Sysfs && f->node == TSysfsNode::GpioValue && f->gpio == line)
            f->edgePending = true;
    notifyAll();
}

void TSimBoard::setLuxLevel(double lux)
{
    const uint8_t before = luxBytes(scenario.lux).first;
    scenario.lux = lux;
    const uint8_t now = luxBytes(lux).first;
    // An interrupt needs a change in the first lux byte (exponent and top mantissa bits) and
    // register 1 holding exactly 1.
    if (now == before || luxRegs[1] != 1)
        return;
    // Registers 5 and 6 act as upper and lower bounds on the first byte. Leaving that window sets
    // bit 0 of register 0 and queues the light event.
    if (now > luxRegs[5] || now < luxRegs[6]) {
        luxRegs[0] |= 1;
        queueEvent(kEventDevice, EV_KEY, kLightEventCode, 1);
    }
}

ssize_t TSimBoard::i2cDevWrite(TVFile& f, int fd, const uint8_t* in, size_t count)
{
    // The log entry is added before any check, so failed writes are logged too, marked "failed".
    TLogEntry& e = addLog(TLogKind::I2cDev);
    e.a = fd;
    e.b = f.i2cSlave;
    e.c = count > 0 ? in[0] : -1;
    e.d = count > 1 ? in[1] : -1;
    e.text = "write";
    if (f.i2cSlave != kLuxAddress || luxSilent || count == 0 || count > 2) {
        e.text += " failed";
        errno = EIO;
        return -1;
    }
    // Only the low three bits select a register: 0x0D points at 5.
    luxPointer = in[0] & 7;
    // A second byte is stored except in registers 0, 3 and 4, which are the status register and
    // the two bytes computed from the level.
    if (count == 2 && luxPointer != 0 && luxPointer != 3 && luxPointer != 4)
        luxRegs[luxPointer] = in[1];
    return static_cast<ssize_t>(count);
}

ssize_t TSimBoard::i2cDevRead(TVFile& f, int fd, uint8_t* out, size_t count)
{
    TLogEntry& e = addLog(TLogKind::I2cDev);
    e.a = fd;
    e.b = f.i2cSlave;
    e.c = luxPointer;
    e.text = "read";
    // Transfers are one byte each; any other count fails with EIO.
    if (f.i2cSlave != kLuxAddress || luxSilent || count != 1) {
        e.text += " failed";
        errno = EIO;
        return -1;
    }
    const auto bytes = luxBytes(scenario.lux);
    // Registers 3 and 4 always reflect the current level, not a stored copy.
    uint8_t v = luxRegs[luxPointer];
    if (luxPointer == 3)
        v = bytes.first;
    else if (luxPointer == 4)
        v = bytes.second;
    else if (luxPointer == 0)
        luxRegs[0] = 0;  // reading the status clears it
    out[0] = v;
    e.d = v;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Control API

void pressKeys(uint32_t mask)
{
    std::lock_guard<std::mutex> lock(board().mu);
    TSimBoard& b = board();
    // Bit 31 is dropped, so a press can never set it in the panel word.
    mask &= 0x7FFFFFFF;   // the power key is not on the panel register
    // Only keys that were not already held count as a press. Pressing a held key again raises no
    // flag and no event.
    const uint32_t added = mask & ~b.panelKeys;
    b.panelKeys |= mask;
    if (added != 0)
        b.panelPressStarted(b.raisePanelFlag(0));
}

void releaseKeys(uint32_t mask)
{
    std::lock_guard<std::mutex> lock(board().mu);
    // A release changes only the panel word; it queues no event and raises no flag.
    board().panelKeys &= ~mask;
}

uint32_t panelKeys()
{
    std::lock_guard<std::mutex> lock(board().mu);
    return board().panelKeys;
}

void setPowerKey(bool down)
{
    std::lock_guard<std::mutex> lock(board().mu);
    TSimBoard& b = board();
    // An unchanged state queues nothing. A release queues value 0 but does not restart the key
    // timing.
    if (b.powerKey == down)
        return;
    b.powerKey = down;
    const int reached = b.queueEvent(kEventDevice, EV_KEY, kPowerEventCode, down ? 1 : 0);
    if (down)
        b.panelPressStarted(reached);
}

uint32_t keyTicks()
{
    std::lock_guard<std::mutex> lock(board().mu);
    return board().keyTicks;
}

// Returns true once at least `least` has passed and the tick count has been reached, and false
// once `most` has passed. keyTicks() takes the lock on each check, so the board is never locked
// across the 5 ms sleeps.
bool waitKeyTicks(uint32_t ticks, std::chrono::milliseconds least, std::chrono::milliseconds most)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto held = std::chrono::steady_clock::now() - start;
        if (held >= least && keyTicks() >= ticks)
            return true;
        if (held >= most)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void setGpioInput(int line, int level)
{
    std::lock_guard<std::mutex> lock(board().mu);
    board().setGpioLine(line, level);
}

void setLux(double lux)
{
    std::lock_guard<std::mutex> lock(board().mu);
    board().setLuxLevel(lux);
}

void setLuxSensorSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(board().mu);
    board().luxSilent = silent;
}

uint8_t luxRegister(int reg)
{
    std::lock_guard<std::mutex> lock(board().mu);
    TSimBoard& b = board();
    if (reg == 3 || reg == 4) {
        const auto bytes = luxBytes(b.scenario.lux);
        return reg == 3 ? bytes.first : bytes.second;
    }
    // Register numbers outside 0 to 7 read as 0.
    return reg >= 0 && reg < 8 ? b.luxRegs[reg] : 0;
}

} // namespace simboard
