// The simulated fuel gauge of the battery pack behind a pseudo-terminal (see simboard.h).
#include "board/board.h"
#include "board/sim/simboard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace simboard {

namespace {

// Models a battery fuel gauge that a host program reaches through a pseudo-terminal whose slave is
// linked at the board path of the gauge's serial device. The host sends one serial character per
// bit. The gauge thread turns each character into a bit (onChar), eight bits into a byte (onByte),
// and each byte into either a register read or, with the top bit set, the first half of a register
// write. A read is answered by writing sixteen characters back. Registers, faults, rates and the
// write log live in Impl behind one mutex, shared by the gauge thread and the control setters.
// start() must run before a host opens the device, stop() joins the thread and closes its
// descriptors, and drained() waits until everything the host wrote has been handled.
constexpr const char* kGaugeDevice = "/dev/ttymxc2";
// Board path of the auxiliary ADC value file, which setAdcMillivolts() rewrites as decimal text
// for the bq2018 configuration.
constexpr const char* kAdcValue = "/sys/bus/i2c/devices/2-0049/adc_aux/value_mV";
// Silence that ends a partial frame: long enough for a writer descheduled between its one-character
// writes on a loaded host (the real line's transmit queue hides such pauses; 50 ms was seen
// exceeded), and shorter than the host's half-second read time-out, so a host that gave up on a
// frame finds the gauge in step again.
constexpr int kIdleGapMs = 300;

// Used by answer() to choose which registers the unstable-high-reads fault disturbs. The list
// holds 0x01 and the upper bytes of the words stored at 0x08, 0x0A, 0x0C and 0x10 and of the five
// counters 0x76 to 0x7E.
bool isWordHigh(uint8_t reg)
{
    static const uint8_t highs[] = {0x01, 0x09, 0x0B, 0x0D, 0x11, 0x77, 0x79, 0x7B, 0x7D, 0x7F};
    return std::find(std::begin(highs), std::end(highs), reg) != std::end(highs);
}

// Creates each directory above the last slash, one prefix at a time, skipping the leading slash:
// for /a/b/c it makes /a, then /a/b. The result of each mkdir is not checked, so directories that
// already exist do not stop the walk.
void makeParents(const std::string& hostPath)
{
    for (size_t at = 1; (at = hostPath.find('/', at)) != std::string::npos; ++at)
        ::mkdir(hostPath.substr(0, at).c_str(), 0755);
}

} // namespace

// mu guards the model, registers, faults, write log and rates. The framing fields are used only by
// the gauge thread.
struct TSimGauge::Impl {
    mutable std::mutex mu;
    // Until setModel() or configure() runs, the gauge answers as a bq34z100.
    TGaugeModel model = TGaugeModel::Bq34z100;
    // One 256-byte register space shared by both models. A 16-bit value is a little-endian pair
    // written by setWord().
    std::array<uint8_t, 256> regs{};
    TGaugeFaults faults;
    // Every (register, value) pair the host wrote, in order, including writes the bq34z100 model
    // ignores. writeLog() returns it by value.
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    // Pseudo-terminal master; -1 while the gauge is not started.
    int master = -1;
    // Self-pipe: a byte written to wake[1] makes run()'s poll return at once, so stop() does not
    // wait out the idle gap.
    int wake[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> running{false};
    // Set from before the gauge thread's read until what it read is handled (drained()).
    std::atomic<bool> handling{false};

    // The battery group's rates: simulated-board speed, the rates, what is not yet a whole unit.
    double speed = 1;
    TBattery::TRates charging, discharging;
    // Fractional remainder carried between ticks, so slow rates still add up: 0.3 units per tick
    // gives 0.3, 0.6, 0.9, then 1.2, which applies one unit and keeps 0.2.
    std::array<double, 6> owed{};
    std::chrono::steady_clock::time_point lastTick = std::chrono::steady_clock::now();

    // Applies the rates for the time since the last tick (the gauge thread, every 100 ms).
    void tick()
    {
        // lastTick is advanced even when the call then finds no rates or a resting pack, so idle
        // time is never applied later as a lump.
        const auto now = std::chrono::steady_clock::now();
        // Under 100 ms since the last applied tick: return without moving lastTick, so short polls
        // accumulate instead of being lost.
        if (now - lastTick < std::chrono::milliseconds(100))
            return;
        // Real seconds scaled by the speed factor, in minutes: 150 ms at speed 120 gives 0.15 ×
        // 120 / 60 = 0.3 simulated minutes.
        const double minutes = std::chrono::duration<double>(now - lastTick).count() * speed / 60.0;
        lastTick = now;
        TBattery::TRates r;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (!charging.any() && !discharging.any())
                return;
            // Default to the charging set; it is replaced below when the wall line is low.
            r = charging;
        }
        const bool wall = sharedLineFileLevel(114) == 1;
        if (wall && sharedLineFileLevel(127) != 1)
            return;  // on wall power with the charger off: the pack rests
        std::lock_guard<std::mutex> lock(mu);
        if (!wall)
            r = discharging;
        const double perMinute[6] = {r.percent, r.chargeTime, r.dischargeTime, r.selfDischarge, r.chargeCount,
                                     r.dischargeCount};
        // State of charge is the single byte at 0x02. The other five quantities are 16-bit
        // counters at these addresses.
        static const uint8_t where[6] = {0x02, 0x76, 0x78, 0x7A, 0x7C, 0x7E};
        for (int i = 0; i < 6; ++i) {
            owed[i] += perMinute[i] * minutes;
            // trunc goes toward zero, so negative rates also subtract whole units: owed −1.4
            // applies −1 and keeps −0.4.
            const double whole = std::trunc(owed[i]);
            if (whole == 0)
                continue;
            owed[i] -= whole;
            if (i == 0) {
                // State of charge saturates at 0 to 100: 98 plus 5 gives 100.
                regs[0x02] = static_cast<uint8_t>(std::min(std::max(regs[0x02] + whole, 0.0), 100.0));
            } else {
                const int old = regs[where[i]] | regs[where[i] + 1] << 8;
                // Counters saturate at 0 and 65535 instead of wrapping.
                setWord(where[i], static_cast<uint16_t>(std::min(std::max(old + whole, 0.0), 65535.0)));
            }
        }
    }

    // Framing state of the gauge thread.
    int bits = 0;
    // Bits of the current byte, filled least significant first.
    uint8_t byte = 0;
    // Set after a write command byte while its data byte is still awaited.
    bool haveCommand = false;
    uint8_t command = 0;

    // Stores v little-endian at reg and reg+1. The uint8_t cast wraps reg+1, so 0xFF pairs with
    // 0x00. Every caller already holds mu.
    void setWord(uint8_t reg, uint16_t v)
    {
        regs[reg] = static_cast<uint8_t>(v);
        regs[static_cast<uint8_t>(reg + 1)] = static_cast<uint8_t>(v >> 8);
    }

    // Drops a partial byte and any pending write command. command itself is left as is, because
    // haveCommand decides whether it is used.
    void resync()
    {
        bits = 0;
        byte = 0;
        haveCommand = false;
    }

    // A register read as the model answers it; false for no answer.
    bool answer(uint8_t reg, uint8_t* value)
    {
        // The faults are applied in this order: silence or no model; a lost read, which a negative
        // lostReadRegister makes match any register; the model quirks; the unstable high byte; and
        // finally the XOR mask, which applies to every answer given.
        std::lock_guard<std::mutex> lock(mu);
        if (model == TGaugeModel::None || faults.silent)
            return false;
        if (faults.lostReads > 0 && (faults.lostReadRegister < 0 || faults.lostReadRegister == reg)) {
            --faults.lostReads;
            return false;
        }
        uint8_t v = regs[reg];
        // On the bq34z100 model, registers 0 and 1 read back their own address instead of the
        // stored byte.
        if (model == TGaugeModel::Bq34z100 && reg <= 1)
            v = reg;
        // The bq2018 exposes only the top three bits of 0x74, which setTemperatureCode() fills.
        // Writes to 0x74 never reach the register (see store()).
        if (model == TGaugeModel::Bq2018 && reg == 0x74)
            v = regs[0x74] & 0xE0;
        // With an odd count left, the byte reads one higher. A count of 3 gives +1, plain, +1 on
        // three successive high-byte reads, so the two halves of a word can disagree.
        if (faults.unstableHighReads > 0 && isWordHigh(reg)) {
            if (faults.unstableHighReads % 2)
                v = static_cast<uint8_t>(v + 1);
            --faults.unstableHighReads;
        }
        *value = v ^ faults.flippedAnswerBits;
        return true;
    }

    void store(uint8_t reg, uint8_t value)
    {
        std::lock_guard<std::mutex> lock(mu);
        writes.emplace_back(reg, value);
        if (model == TGaugeModel::Bq34z100)
            return;  // the registers used are read-only
        // On the bq2018 each set bit 0 to 4 of a 0x74 write zeroes one counter. For example, 0x03
        // clears 0x7C and 0x7E, and the temperature code held in 0x74 is kept.
        if (reg == 0x74) {
            // Counter clear by bits: charge, discharge, self-discharge, charge time, discharge time.
            static const uint8_t counters[] = {0x7C, 0x7E, 0x7A, 0x76, 0x78};
            for (int bit = 0; bit < 5; ++bit)
                if (value & (1 << bit))
                    setWord(counters[bit], 0);
            return;
        }
        regs[reg] = value;
    }

    // A byte with bit 7 clear is a read of register b and is answered at once. With bit 7 set it
    // starts a write to register b & 0x7F, whose value is the next byte.
    void onByte(uint8_t b)
    {
        if (!haveCommand) {
            command = b;
            if (b & 0x80) {
                haveCommand = true;  // the data byte follows
                return;
            }
            uint8_t value = 0;
            if (!answer(b, &value))
                return;
            unsigned char chars[16];
            // The answer echoes the register in eight characters, then gives the value in eight
            // more, least significant bit first. 0xFE stands for a one and 0xC0 for a zero,
            // matching onChar(): 0xFE & 0x3F is nonzero, 0xC0 & 0x3F is zero.
            for (int i = 0; i < 8; ++i) {
                chars[i] = (b >> i) & 1 ? 0xFE : 0xC0;
                chars[8 + i] = (value >> i) & 1 ? 0xFE : 0xC0;
            }
            int dropped, delayMs;
            {
                std::lock_guard<std::mutex> lock(mu);
                // The dropped characters are cut from the end, never more than eight, so only
                // value bits are lost. A setting of 3 sends 13 characters.
                dropped = std::min(std::max(faults.droppedAnswerChars, 0), 8);
                delayMs = faults.answerDelayMs;
                // lateAnswerAfter counts down once per answer, and only the answer that finds it
                // at 0 gets the extra delay. A setting of 2 delays the third answer. Negative
                // values stay as they are and delay none.
                if (faults.lateAnswerAfter == 0)
                    delayMs += faults.lateAnswerMs;
                if (faults.lateAnswerAfter >= 0)
                    --faults.lateAnswerAfter;
            }
            // The delay runs on the gauge thread without mu held, so characters arriving meanwhile
            // wait in the pseudo-terminal.
            if (delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            const size_t count = 16 - static_cast<size_t>(dropped);
            if (::write(master, chars, count) < 0) {
            }
            return;
        }
        haveCommand = false;
        store(command & 0x7F, b);
    }

    // One received character carries one bit. Any nonzero bit among its low six counts as a one.
    void onChar(unsigned char c)
    {
        if ((c & 0x3F) != 0)
            byte |= static_cast<uint8_t>(1u << bits);
        if (++bits == 8) {
            const uint8_t b = byte;
            bits = 0;
            byte = 0;
            onByte(b);
        }
    }

    void run()
    {
        unsigned char buffer[257];
        while (running) {
            struct pollfd fds[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
            // The timeout is the idle gap, so a silent line both resynchronises the framing and
            // still lets tick() run about every kIdleGapMs.
            const int n = ::poll(fds, 2, kIdleGapMs);
            // The stop request is checked before any data, so stop() is not delayed by a host that
            // keeps writing.
            if (!running || (fds[1].revents & POLLIN))
                break;
            tick();
            if (n == 0) {
                resync();  // an idle gap ends any partial frame
                continue;
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // Set before the read, so drained() cannot see an empty queue while bytes already
            // taken are still being decoded.
            handling = true;
            int queued = 0;
            // While no slave is open, poll reports a hang-up at once on every call. Queued bytes
            // are still read first, and only an empty queue, or a failed FIONREAD, leads to the
            // short sleep instead of a busy loop.
            if ((fds[0].revents & (POLLHUP | POLLERR)) && (::ioctl(master, FIONREAD, &queued) != 0 || queued == 0)) {
                // No host holds the slave, and the last one's writes are all handled: wait for one.
                handling = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0) {
                handling = false;
                continue;
            }
            // Packet mode: a leading 0 is data, anything else a control report such as the
            // host's input flush that starts every read transaction. A report overtakes the data
            // still queued before it, so it says nothing about where a frame ends: ignored.
            if (buffer[0] == TIOCPKT_DATA)
                for (ssize_t i = 1; i < got; ++i)
                    onChar(buffer[i]);
            handling = false;
        }
    }
};

// Impl is owned through a raw pointer and freed only in the destructor.
TSimGauge::TSimGauge() : impl_(new Impl) {}

TSimGauge::~TSimGauge()
{
    // stop() joins the thread before Impl is deleted, so the thread never touches freed state.
    stop();
    delete impl_;
}

bool TSimGauge::start(std::string* error)
{
    // The message is built from errno as it is on the failing call. stop() then closes whatever
    // was already opened.
    auto failWith = [&](const std::string& what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        stop();
        return false;
    };
    // A second start() while running opens nothing new and reports success.
    if (impl_->running)
        return true;
    impl_->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (impl_->master < 0)
        return failWith("pseudo-terminal");
    char slave[128];
    if (::grantpt(impl_->master) != 0 || ::unlockpt(impl_->master) != 0 ||
        ::ptsname_r(impl_->master, slave, sizeof slave) != 0)
        return failWith("pseudo-terminal");
    // Raw mode keeps the line discipline from changing or echoing the one-character bits. A
    // failing tcgetattr is tolerated and leaves the settings untouched.
    termios tio;
    if (::tcgetattr(impl_->master, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(impl_->master, TCSANOW, &tio);
    }
    int on = 1;
    // Packet mode prefixes every master read with a status byte, which run() uses to tell data
    // from control reports.
    if (::ioctl(impl_->master, TIOCPKT, &on) != 0)
        return failWith("packet mode");
    // The link is made under a temporary name and then renamed over the device path. The switch is
    // therefore atomic, and a link left by an earlier run is replaced.
    const std::string link = boardPath(kGaugeDevice);
    makeParents(link);
    const std::string temporary = link + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(slave, temporary.c_str()) != 0 || ::rename(temporary.c_str(), link.c_str()) != 0)
        return failWith(link);
    if (::pipe2(impl_->wake, O_CLOEXEC) != 0)
        return failWith("pipe");
    // running must be true before the thread starts, or run() would leave its loop at once.
    impl_->running = true;
    impl_->thread = std::thread([this] { impl_->run(); });
    return true;
}

// Calling stop() again does nothing further: running is already false, the thread is no longer
// joinable, and every descriptor is -1.
void TSimGauge::stop()
{
    if (impl_->running) {
        impl_->running = false;
        if (::write(impl_->wake[1], "x", 1) < 0) {
        }
    }
    // The descriptors are closed only after the join, so the thread never polls a closed
    // descriptor.
    if (impl_->thread.joinable())
        impl_->thread.join();
    for (int* fd : {&impl_->master, &impl_->wake[0], &impl_->wake[1]})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void TSimGauge::configure(const TBattery& b)
{
    // Any gauge name other than bq2018 or none selects the bq34z100 model.
    setModel(b.gauge == "bq2018" ? TGaugeModel::Bq2018 : b.gauge == "none" ? TGaugeModel::None : TGaugeModel::Bq34z100);
    setStateOfCharge(b.percent);
    setVoltage(b.voltage_mV);
    setCurrent(b.current_mA);
    setTemperatureK(b.temperature_K);
    setTemperatureCode(b.temperatureCode);
    // Counter values are truncated to 16 bits by the cast.
    setCounter(0x76, static_cast<uint16_t>(b.chargeTime));
    setCounter(0x78, static_cast<uint16_t>(b.dischargeTime));
    setCounter(0x7A, static_cast<uint16_t>(b.selfDischarge));
    setCounter(0x7C, static_cast<uint16_t>(b.chargeCount));
    setCounter(0x7E, static_cast<uint16_t>(b.dischargeCount));
    // setRates() also clears the fractional remainders left from any earlier configuration.
    setRates(b.chargingRates, b.dischargingRates);
    // The two models share one register space: the RAM lies over the bq34z100 registers.
    if (b.gauge == "bq2018") {
        // The RAM spans 0x02 to 0x1B, so for the bq2018 it overwrites the state of charge,
        // voltage, current and temperature set above. A missing RAM image gives 26 zeros.
        setRam(b.ram.empty() ? std::vector<uint8_t>(26, 0) : b.ram);
        setAdcMillivolts(b.adc_mV);
    }
}

void TSimGauge::setModel(TGaugeModel model)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->model = model;
}

TGaugeModel TSimGauge::model() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->model;
}

void TSimGauge::setStateOfCharge(int percent)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // The value is clamped only to a byte, so it can exceed 100 until tick() next changes it and
    // clamps it.
    impl_->regs[0x02] = static_cast<uint8_t>(std::min(std::max(percent, 0), 255));
}

int TSimGauge::stateOfCharge() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->regs[0x02];
}

void TSimGauge::setVoltage(int millivolts)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->setWord(0x08, static_cast<uint16_t>(millivolts));
}

void TSimGauge::setCurrent(int milliamps)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Signed 16-bit two's complement, stored at both 0x0A and 0x10: −500 mA becomes 0xFE0C.
    impl_->setWord(0x0A, static_cast<uint16_t>(static_cast<int16_t>(milliamps)));
    impl_->setWord(0x10, static_cast<uint16_t>(static_cast<int16_t>(milliamps)));
}

void TSimGauge::setTemperatureK(double kelvin)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Tenths of a kelvin, rounded: 310.04 K gives 3100.
    impl_->setWord(0x0C, static_cast<uint16_t>(std::lround(kelvin * 10)));
}

void TSimGauge::setTemperatureCode(int code)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // The code lands in bits 5 to 7 and the low five bits are zeroed: code 5 gives 0xA0. Higher
    // codes are masked, so 9 gives 0x20.
    impl_->regs[0x74] = static_cast<uint8_t>((code & 7) << 5);
}

void TSimGauge::setCounter(uint8_t reg, uint16_t value)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->setWord(reg, value);
}

uint16_t TSimGauge::counter(uint8_t reg) const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return static_cast<uint16_t>(impl_->regs[reg] | impl_->regs[static_cast<uint8_t>(reg + 1)] << 8);
}

void TSimGauge::setRam(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Always writes exactly 26 bytes. A shorter image is zero-filled and extra bytes are ignored.
    for (size_t k = 0; k < 26; ++k)
        impl_->regs[0x02 + k] = k < bytes.size() ? bytes[k] : 0;
}

std::vector<uint8_t> TSimGauge::ram() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return std::vector<uint8_t>(impl_->regs.begin() + 0x02, impl_->regs.begin() + 0x02 + 26);
}

void TSimGauge::setAdcMillivolts(int millivolts)
{
    // Touches no Impl state, so it takes no lock. The file is truncated and rewritten, and it
    // stays unchanged when it cannot be opened.
    const std::string path = boardPath(kAdcValue);
    makeParents(path);
    const std::string text = std::to_string(millivolts) + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (::write(fd, text.data(), text.size()) < 0) {
    }
    ::close(fd);
}

// Checks about every 2 ms until the pseudo-terminal queue is empty and no read is being decoded.
// It gives false when the gauge is not running, FIONREAD fails, or the timeout passes first.
bool TSimGauge::drained(std::chrono::milliseconds timeout) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int queued = 0;
        if (!impl_->running || ::ioctl(impl_->master, FIONREAD, &queued) != 0)
            return false;
        if (queued == 0 && !impl_->handling)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<std::pair<uint8_t, uint8_t>> TSimGauge::writeLog() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->writes;
}

void TSimGauge::setFaults(const TGaugeFaults& faults)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Replaces the whole fault set, including any counters that are partly used up.
    impl_->faults = faults;
}

void TSimGauge::resetFaults() { setFaults(TGaugeFaults{}); }

void TSimGauge::setSpeedFactor(double factor)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // A zero or negative factor falls back to real time.
    impl_->speed = factor > 0 ? factor : 1;
}

void TSimGauge::setRates(const TBattery::TRates& charging, const TBattery::TRates& discharging)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->charging = charging;
    impl_->discharging = discharging;
    // Fractions earned under the old rates are not carried over to the new ones.
    impl_->owed = {};
}

bool TBattery::TRates::any() const
{
    // tick() applies nothing while neither the charging nor the discharging set has a nonzero
    // rate.
    return percent != 0 || chargeTime != 0 || dischargeTime != 0 || selfDischarge != 0 || chargeCount != 0 ||
           dischargeCount != 0;
}

} // namespace simboard
