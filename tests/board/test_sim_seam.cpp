// The simulated board behind the device-I/O seam: routing, per-open state, blocking and poll.
#include "board/board.h"
#include "board/deviceio.h"
#include "board/sim/simboard.h"
#include "board/sim/simstate.h"
#include "board/sim/simusbgadget.h"
#include "tests/board/test_sim_raw.h"
#include "tests/support/hangbound.h"
#include "tests/support/simfpgaboardtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/input.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Descriptors the model hands out start at 1 << 28 (268435456), above the real descriptors a test
// process holds, so the value alone tells a model descriptor from a real one.
constexpr int kVirtualBase = 1 << 28;

// Reads until read returns 0 or -1, so an error ends the text without notice; 64-byte chunks make
// longer files take several reads.
std::string readAll(int fd)
{
    std::string s;
    char buf[64];
    ssize_t n;
    while ((n = deviceIO().read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    return s;
}

// Returns "<open failed>" on a failed open, so a mismatch shows that text rather than an empty
// string.
std::string readPath(const char* path)
{
    int fd = deviceIO().open(path, O_RDONLY);
    if (fd < 0)
        return "<open failed>";
    std::string s = readAll(fd);
    deviceIO().close(fd);
    return s;
}

class SimSeam : public SimFpgaBoardTest {};

// Every path falls into one of three cases. Modelled devices and sysfs entries get a virtual
// descriptor even with no file on disk. Other paths open the real file under the root. Unmodelled
// members of the modelled device families fail with ENODEV.
TEST_F(SimSeam, RoutesModelledPathsToTheModelAndTheRestToFilesUnderTheRoot)
{
    TDeviceIO& io = deviceIO();
    // Under the fixture, deviceIO() is the simulated instance itself.
    ASSERT_EQ(&io, &simboard::simulatedDeviceIO());

    // Regular files standing in for /sys entries and a device node made as a plain file.
    ASSERT_TRUE(writeBoardFile("/sys/devices/soc0/soc.1/2100000.aips-bus/2184000.usb/ci_hdrc.0/gadget/lun0/file", "x\n"));
    // The result is not checked, because /dev may already exist under the root.
    mkdir(hostPath("/dev").c_str(), 0777);
    ASSERT_TRUE(writeBoardFile("/dev/mmcblk0p1", ""));

    struct Case {
        const char* path;
        int flags;
        enum { Model, File, NoDevice } expect;
    } cases[] = {
        {"/dev/spidev1.0", O_RDONLY, Case::Model},
        {"/dev/spidev1.0", O_WRONLY, Case::Model},
        {"/dev/uio0", O_RDWR, Case::Model},
        {"/dev/i2c-0", O_RDWR, Case::Model},
        {"/dev/input/event1", O_RDONLY, Case::Model},
        {"/dev/input/event2", O_RDONLY, Case::Model},
        {"/sys/class/gpio/gpio164/value", O_RDONLY, Case::Model},
        {"/sys/class/gpio/gpio114/edge", O_WRONLY, Case::Model},
        {"/sys/class/gpio/gpio999/value", O_RDONLY, Case::Model},  // any line: reads 0
        {"/sys/class/leds/led426/brightness", O_WRONLY, Case::Model},
        {"/sys/class/leds/led426/trigger", O_WRONLY, Case::Model},
        {"/sys/class/backlight/backlight.22/bl_power", O_RDWR, Case::Model},
        {"/sys/class/backlight/backlight.22/brightness", O_RDWR, Case::Model},
        {"/var/tmp/plain", O_RDWR | O_CREAT, Case::File},
        {"/sys/devices/soc0/soc.1/2100000.aips-bus/2184000.usb/ci_hdrc.0/gadget/lun0/file", O_RDWR, Case::File},
        {"/dev/mmcblk0p1", O_RDONLY, Case::File},
        {"/dev/video0", O_RDWR, Case::NoDevice},
        {"/dev/input/event3", O_RDONLY, Case::NoDevice},
        {"/dev/spidev1.1", O_RDWR, Case::NoDevice},
        {"/dev/i2c-1", O_RDWR, Case::NoDevice},
    };
    for (const Case& c : cases) {
        // errno is cleared first, so an ENODEV left over from an earlier case cannot make a
        // NoDevice case pass.
        errno = 0;
        int fd = io.open(c.path, c.flags, 0666);
        switch (c.expect) {
        case Case::Model:
            EXPECT_GE(fd, kVirtualBase) << c.path;
            break;
        case Case::File:
            EXPECT_GE(fd, 0) << c.path;
            EXPECT_LT(fd, kVirtualBase) << c.path;
            // fcntl with F_GETFD succeeds only on a descriptor the kernel knows, which a virtual
            // one is not.
            EXPECT_NE(fcntl(fd, F_GETFD), -1) << c.path << ": a real descriptor";
            break;
        case Case::NoDevice:
            EXPECT_EQ(fd, -1) << c.path;
            EXPECT_EQ(errno, ENODEV) << c.path;
            break;
        }
        if (fd >= 0) {
            // Every successful open is closed, so no case leaks a descriptor into the next.
            EXPECT_EQ(io.close(fd), 0) << c.path;
        }
    }

    // A pass-through file is the file under the root.
    int fd = io.open("/var/tmp/plain", O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(io.write(fd, "abc", 3), 3);
    io.close(fd);
    // O_TRUNC cleared the file the loop created, so only the three new bytes remain.
    EXPECT_EQ(readHostFile(hostPath("/var/tmp/plain")), "abc");

    // A host path under the root reaches the model too.
    EXPECT_EQ(readPath(hostPath("/sys/class/gpio/gpio147/value").c_str()), "1\n");

    // Closing a virtual descriptor twice, or one never opened, fails like a real one.
    fd = io.open("/dev/spidev1.0", O_RDONLY);
    EXPECT_EQ(io.close(fd), 0);
    // A second close of the same virtual descriptor fails with EBADF, as a real one would.
    EXPECT_EQ(io.close(fd), -1);
    EXPECT_EQ(errno, EBADF);
    char c;
    // A value in the virtual range that was never handed out is also rejected with EBADF.
    EXPECT_EQ(io.read(kVirtualBase + 12345, &c, 1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SimSeam, SpidevSettingsBelongToEachOpen)
{
    TDeviceIO& io = deviceIO();
    int a = io.open("/dev/spidev1.0", O_RDWR);
    int b = io.open("/dev/spidev1.0", O_RDWR);
    uint8_t mode = SPI_MODE_1;
    uint32_t speed = simtest::kSpiHz;
    ASSERT_EQ(io.ioctl(a, SPI_IOC_WR_MODE, &mode), 0);
    ASSERT_EQ(io.ioctl(a, SPI_IOC_WR_MAX_SPEED_HZ, &speed), 0);

    // m and s start at 0xFF and 1, so the 0 and 0 reported for a fresh open show that the read
    // ioctls really wrote their values.
    auto settings = [&](int fd) {
        uint8_t m = 0xFF;
        uint32_t s = 1;
        io.ioctl(fd, SPI_IOC_RD_MODE, &m);
        io.ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &s);
        return std::make_pair(static_cast<int>(m), s);
    };
    EXPECT_EQ(settings(a), std::make_pair(1, simtest::kSpiHz));
    // Settings made through a do not reach b: b keeps mode 0 and speed 0.
    EXPECT_EQ(settings(b), std::make_pair(0, 0u));
    io.close(a);
    int c = io.open("/dev/spidev1.0", O_RDWR);
    // Closing a did not pass its settings to the next open.
    EXPECT_EQ(settings(c), std::make_pair(0, 0u)) << "a new open starts afresh";
    // An unknown request fails with ENOTTY, as an unsupported ioctl does on a real driver.
    EXPECT_EQ(io.ioctl(c, 0x1234, &mode), -1);
    EXPECT_EQ(errno, ENOTTY);
    io.close(b);
    io.close(c);

    // i2c-dev: the slave address belongs to the open; only the light sensor (0x4A) answers.
    int i2c = io.open("/dev/i2c-0", O_RDWR);
    // I2C_SLAVE takes the address as the pointer value itself. 0x80 is outside the 7-bit address
    // range and is refused.
    EXPECT_EQ(io.ioctl(i2c, I2C_SLAVE, reinterpret_cast<void*>(uintptr_t{0x21})), 0);
    EXPECT_EQ(io.ioctl(i2c, I2C_SLAVE, reinterpret_cast<void*>(uintptr_t{0x80})), -1);
    uint8_t byte = 0;
    // The address was accepted, but nothing answers there, so the write fails.
    EXPECT_EQ(io.write(i2c, &byte, 1), -1);
    EXPECT_EQ(errno, EIO);
    io.close(i2c);
    // The log holds the accepted address change and the failed write; the refused 0x80 adds no
    // entry, so there are exactly two.
    auto slaves = simboard::log({simboard::TLogKind::I2cDev});
    ASSERT_EQ(slaves.size(), 2u);
    EXPECT_EQ(slaves[0].b, 0x21);
    EXPECT_EQ(slaves[1].text, "write failed");
}

TEST_F(SimSeam, SysfsFilesReadFromTheStartOfEachOpenAndRecordWrites)
{
    TDeviceIO& io = deviceIO();
    const char* bl = "/sys/class/backlight/backlight.22/brightness";
    // Brightness starts at "9\n"; a read returns the value followed by a newline.
    EXPECT_EQ(readPath(bl), "9\n");
    int w = io.open(bl, O_WRONLY);
    ASSERT_GE(w, 0);
    EXPECT_EQ(io.write(w, "5", 1), 1);
    // Only numeric text is stored; the refused write returns -1 with EINVAL and leaves the stored
    // value alone.
    EXPECT_EQ(io.write(w, "bright", 6), -1) << "not a number: refused";
    EXPECT_EQ(errno, EINVAL);
    char c;
    // A descriptor opened write-only cannot be read.
    EXPECT_EQ(io.read(w, &c, 1), -1) << "opened write-only";
    io.close(w);

    int r = io.open(bl, O_RDONLY);
    EXPECT_EQ(readAll(r), "5\n");
    // Each open reads from offset 0 once; after that, reads give end of file.
    EXPECT_EQ(readAll(r), "") << "end of file until the next open or a seek to 0";
    // Seeking back to 0 makes the value readable again on the same descriptor.
    EXPECT_EQ(io.lseek(r, 0, SEEK_SET), 0);
    EXPECT_EQ(readAll(r), "5\n");
    io.close(r);
    // backlightBrightness returns the stored text without the newline a read adds.
    EXPECT_EQ(simboard::backlightBrightness(), "5");

    // GPIO outputs: recorded with the time, and read back as the line's level.
    const char* gpio = "/sys/class/gpio/gpio144/value";
    // Taken before the writes, so the first recorded time can be checked against it.
    uint64_t before = simboard::simTimeNs();
    // One write has no newline and one has a trailing newline. The history keeps each text as
    // written, and the line reads back "0\n" either way.
    for (const char* v : {"1", "0\n"}) {
        int fd = io.open(gpio, O_WRONLY);
        EXPECT_EQ(io.write(fd, v, strlen(v)), static_cast<ssize_t>(strlen(v)));
        io.close(fd);
    }
    auto history = simboard::gpioHistory(144);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].text, "1");
    EXPECT_EQ(history[1].text, "0\n");
    EXPECT_GE(history[0].timeNs, before);
    EXPECT_LE(history[0].timeNs, history[1].timeNs);
    EXPECT_EQ(readPath(gpio), "0\n");
    // sysfsWrites counts accepted writes to all files: the brightness "5" plus the two GPIO writes
    // makes 3.
    EXPECT_EQ(simboard::sysfsWrites().size(), 3u) << "the refused write is not in the history";
}

// Each open has its own queue and receives only events queued after it opened. queueInputEvent
// returns how many opens got the event: 1 for a alone, then 2 for a and b. The event2 open gets
// neither.
TEST_F(SimSeam, EventDevicesQueueWholeRecordsPerOpen)
{
    TDeviceIO& io = deviceIO();
    int a = io.open("/dev/input/event1", O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(simboard::queueInputEvent(1, EV_KEY, 47, 1), 1);
    int b = io.open("/dev/input/event1", O_RDONLY | O_NONBLOCK);
    int other = io.open("/dev/input/event2", O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(simboard::queueInputEvent(1, EV_KEY, 47, 0), 2);

    struct input_event ev[4];
    // A buffer smaller than one input_event is refused with EINVAL. A large enough buffer gets as
    // many whole records as are queued, here two.
    EXPECT_EQ(io.read(a, ev, sizeof ev[0] - 1), -1) << "only whole records";
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(io.read(a, ev, sizeof ev), static_cast<ssize_t>(2 * sizeof ev[0]));
    EXPECT_EQ(ev[0].code, 47);
    EXPECT_EQ(ev[0].value, 1);
    EXPECT_EQ(ev[1].value, 0);
    ASSERT_EQ(io.read(b, ev, sizeof ev), static_cast<ssize_t>(sizeof ev[0])) << "b opened after the first event";
    EXPECT_EQ(ev[0].value, 0);
    // An empty non-blocking queue gives EAGAIN instead of waiting.
    EXPECT_EQ(io.read(b, ev, sizeof ev), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(io.read(other, ev, sizeof ev), -1);
    EXPECT_EQ(errno, EAGAIN);
    for (int fd : {a, b, other})
        io.close(fd);
}

TEST_F(SimSeam, PollWakesOnAnEventAndShutdownWakesEveryBlockedCaller)
{
    TDeviceIO& io = deviceIO();
    int ev = io.open("/dev/input/event1", O_RDONLY);
    int uio = io.open("/dev/uio0", O_RDWR);
    int spi = io.open("/dev/spidev1.0", O_RDONLY);
    uint32_t one = 1;
    // The 4-byte write of 1 enables the UIO interrupt before the polls below.
    ASSERT_EQ(io.write(uio, &one, 4), 4);

    struct pollfd p[2] = {{ev, POLLIN, 0}, {uio, POLLIN, 0}};
    EXPECT_EQ(io.poll(p, 2, 0), 0) << "nothing pending";
    // With a 20 ms time-out and nothing pending, poll returns 0 after the wait.
    EXPECT_EQ(io.poll(p, 2, 20), 0) << "a time-out";

    std::thread queue([] {
        std::this_thread::sleep_for(30ms);
        simboard::queueInputEvent(1, EV_KEY, 47, 1);
    });
    // An infinite wait returns once the other thread queues an event; only the event entry is
    // ready, so the count is 1.
    EXPECT_EQ(io.poll(p, 2, -1), 1);
    EXPECT_EQ(p[0].revents, POLLIN);
    queue.join();

    // A pipe and a simulated device in one poll: the real descriptor is watched too.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A virtual and a real descriptor in one poll: the pipe's read end has to be watched by the
    // real poll while the model's entry is checked too.
    struct pollfd mixed[2] = {{uio, POLLIN, 0}, {fds[0], POLLIN, 0}};
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(::write(fds[1], "x", 1), 1);
    });
    // kHangBoundMs bounds the wait, so a wake that never comes fails the test instead of hanging
    // it.
    EXPECT_EQ(io.poll(mixed, 2, kHangBoundMs), 1);
    EXPECT_EQ(mixed[1].revents, POLLIN);
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);

    // Blocked: a UIO read (the interrupt wait) and an endless poll.
    std::atomic<int> readResult{0}, readErrno{0}, pollResult{0};
    // The SPI entry asks for no events and is there only to share the poll with the UIO entry.
    struct pollfd p2[2] = {{uio, POLLIN, 0}, {spi, 0, 0}};
    std::thread reader([&] {
        uint32_t count;
        readResult = static_cast<int>(io.read(uio, &count, 4));
        readErrno = errno;
    });
    std::thread poller([&] { pollResult = io.poll(p2, 2, -1); });
    // The pause gives both threads time to block before shutdown.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(readResult.load(), 0) << "still waiting for an interrupt";
    // shutdown wakes every blocked caller: the UIO read fails with EIO, and the poll returns with
    // POLLERR | POLLHUP on the UIO entry. After it, the interrupt write fails and new opens get
    // ENODEV.
    simboard::shutdown();
    reader.join();
    poller.join();
    EXPECT_EQ(readResult.load(), -1);
    EXPECT_EQ(readErrno.load(), EIO);
    EXPECT_EQ(pollResult.load(), 1);
    EXPECT_EQ(p2[0].revents, POLLERR | POLLHUP);
    EXPECT_EQ(io.write(uio, &one, 4), -1) << "the interrupt thread's re-enable fails too";
    EXPECT_EQ(io.open("/dev/uio0", O_RDWR), -1);
    EXPECT_EQ(errno, ENODEV);
    // Descriptors opened before shutdown are still closed afterwards.
    for (int fd : {ev, uio, spi})
        io.close(fd);
}

TEST_F(SimSeam, UioGivesTheEimWindowAndAcceptsTheInterruptReenable)
{
    TDeviceIO& io = deviceIO();
    int uio = io.open("/dev/uio0", O_RDWR);
    ASSERT_GE(uio, 0);
    uint32_t one = 1;
    EXPECT_EQ(io.write(uio, &one, 4), 4);
    // The interrupt re-enable must be exactly 4 bytes; a 2-byte write fails with EINVAL.
    EXPECT_EQ(io.write(uio, &one, 2), -1);
    EXPECT_EQ(errno, EINVAL);

    // The length is 0x4000000 bytes (64 MiB). The offsets used below count 16-bit words, so the
    // window covers words 0 to 0x1FFFFFF.
    TRegisterWindow* w = io.mapRegisterWindow(uio, 0x4000000, 0);
    ASSERT_NE(w, nullptr);
    w->write16(16, 0x1234);
    w->write16(0x1FFFFFF, 0xBEEF);  // the last word of 64 MiB
    w->write16(0x2000000, 0x5555);  // past the window: ignored
    EXPECT_EQ(w->read16(16), 0x1234);
    // eimWord reads the same storage the mapped window writes.
    EXPECT_EQ(simboard::eimWord(16), 0x1234);
    EXPECT_EQ(w->read16(0x1FFFFFF), 0xBEEF);
    // A word past the window reads as 0, and the write there did nothing.
    EXPECT_EQ(w->read16(0x2000000), 0);
    EXPECT_EQ(io.unmapRegisterWindow(w), 0);

    int spi = io.open("/dev/spidev1.0", O_RDWR);
    // Only the UIO device maps a register window; SPI returns nullptr with ENODEV.
    EXPECT_EQ(io.mapRegisterWindow(spi, 4096, 0), nullptr);
    EXPECT_EQ(errno, ENODEV);
    io.close(spi);
    io.close(uio);
}

TEST_F(SimSeam, UioReadReturnsEachInterruptOnceReenabled)
{
    TDeviceIO& io = deviceIO();
    int uio = io.open("/dev/uio0", O_RDWR);
    auto raise = [] {
        // raiseUioInterrupt is called with the board's mutex held, so the lambda takes the lock
        // first.
        simboard::TSimBoard& b = simboard::TSimBoard::get();
        std::lock_guard<std::mutex> lock(b.mu);
        b.raiseUioInterrupt();
    };
    raise();  // disabled: held until the re-enable
    uint32_t one = 1, count = 0;
    std::thread reader([&] { EXPECT_EQ(io.read(uio, &count, 4), 4); });
    // The pause shows the reader stays blocked while the interrupt is disabled.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(io.write(uio, &one, 4), 4);
    reader.join();
    // The 4-byte re-enable released the held interrupt, and the read returned the running count,
    // 1.
    EXPECT_EQ(count, 1u);

    raise();  // disabled again by the first one
    // A second, non-blocking open sees nothing to read while the pending interrupt is disabled,
    // and gets EAGAIN.
    int nb = io.open("/dev/uio0", O_RDWR | O_NONBLOCK);
    EXPECT_EQ(io.read(nb, &count, 4), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(io.write(uio, &one, 4), 4);
    EXPECT_EQ(io.read(uio, &count, 4), 4);
    // The count grows across interrupts, so the second read returns 2, not 1.
    EXPECT_EQ(count, 2u);
    io.close(nb);
    io.close(uio);
}

TEST_F(SimSeam, OpenFaultsRefuseTheDeviceUntilCleared)
{
    // Without an errno argument, the fault makes opens fail with ENODEV; with one, they fail with
    // that errno.
    simboard::setOpenFault("/dev/spidev1.0");
    simboard::setOpenFault("/dev/uio0", EACCES);
    EXPECT_EQ(deviceIO().open("/dev/spidev1.0", O_RDWR), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(deviceIO().open("/dev/uio0", O_RDWR), -1);
    EXPECT_EQ(errno, EACCES);
    // While SPI opens fail, spiRead gives 0xDEADBEEF instead of the register value.
    EXPECT_EQ(simtest::spiRead(99), 0xDEADBEEFu);
    simboard::clearOpenFault("/dev/spidev1.0");
    EXPECT_EQ(simtest::spiRead(99), 0x0312u);
    // clearFaults removes the remaining UIO fault, so the register window opens again.
    simboard::clearFaults();
    simtest::Window w;
    EXPECT_TRUE(w.ok());
}

TEST_F(SimSeam, ManyShortAccessesReuseDescriptors)
{
    // Every register access is an open-ioctl-close: descriptors must not pile up.
    int first = deviceIO().open("/dev/spidev1.0", O_RDONLY);
    deviceIO().close(first);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(simtest::spiRead(99), 0x0312u);
    int again = deviceIO().open("/dev/spidev1.0", O_RDONLY);
    // After 5000 open-ioctl-close cycles, the next open gets the same number as the first, so
    // closed virtual descriptors are handed out again.
    EXPECT_EQ(again, first);
    deviceIO().close(again);
}

// The host's end of the USB gadget is published only while its session's pair exists. Once the
// pair is freed its number goes to the next terminal opened anywhere (here one of this process,
// standing for another program's), which a link left behind would hand to a host.
TEST_F(SimSeam, TheGadgetsHostLinkGoesWithItsSession)
{
    // The host's end is reached through this link under the root, which must point at the current
    // session's slave terminal.
    const std::string link = hostPath(kSimGadgetHostLink);
    const auto linkTarget = [&] {
        char target[256];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    };
    // Three sessions in a row show that the link is made anew for each open and removed after each
    // close.
    for (int session = 1; session <= 3; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        const int master = deviceIO().open(kSimGadgetDevice, O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0) << std::strerror(errno);
        char slave[128];
        // ptsname_r gives the path of the master's slave terminal, and the link must name exactly
        // that path.
        ASSERT_EQ(::ptsname_r(master, slave, sizeof slave), 0);
        EXPECT_EQ(linkTarget(), slave);
        // The host's end through the link reaches this session.
        const int host = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(host, 0);
        ASSERT_EQ(::write(host, "x", 1), 1);
        char got = 0;
        // A byte written at the host's end through the link arrives at the master this session
        // opened.
        ASSERT_EQ(deviceIO().read(master, &got, 1), 1);
        EXPECT_EQ(got, 'x');
        ::close(host);

        ASSERT_EQ(deviceIO().close(master), 0);
        // A new pseudo-terminal opened right after the close may get the freed number. Either way
        // the link must be gone, and the message says when the number was reused.
        const int other = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        char otherName[128] = "";
        ::ptsname_r(other, otherName, sizeof otherName);
        struct stat st;
        EXPECT_NE(::lstat(link.c_str(), &st), 0)
            << "the link names " << linkTarget()
            << (linkTarget() == otherName ? ", another program's terminal now" : "");
        ::close(other);
    }
}

} // namespace
