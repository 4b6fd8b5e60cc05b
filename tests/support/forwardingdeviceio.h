// A device-I/O layer that passes every call to another (mostly the simulated board's): a test
// overrides the calls it counts, holds or bends and leaves the rest to the board as installed.
#pragma once

#include "board/deviceio.h"

class TForwardingDeviceIO : public TDeviceIO {
public:
    explicit TForwardingDeviceIO(TDeviceIO& inner) : inner_(inner) {}

    int open(const char* p, int flags, mode_t mode = 0) override { return inner_.open(p, flags, mode); }
    int close(int fd) override { return inner_.close(fd); }
    ssize_t read(int fd, void* b, size_t n) override { return inner_.read(fd, b, n); }
    ssize_t write(int fd, const void* b, size_t n) override { return inner_.write(fd, b, n); }
    off_t lseek(int fd, off_t o, int w) override { return inner_.lseek(fd, o, w); }
    int ioctl(int fd, unsigned long rq, void* a) override { return inner_.ioctl(fd, rq, a); }
    int poll(struct pollfd* f, nfds_t n, int t) override { return inner_.poll(f, n, t); }
    TRegisterWindow* mapRegisterWindow(int fd, size_t l, off_t o) override { return inner_.mapRegisterWindow(fd, l, o); }
    int unmapRegisterWindow(TRegisterWindow* w) override { return inner_.unmapRegisterWindow(w); }
    void syncAll() override { inner_.syncAll(); }
    // The board model's own time stays its own.
    void quickCalibration(bool on) override { inner_.quickCalibration(on); }
    bool skipHardwareWait(int ms) override { return inner_.skipHardwareWait(ms); }

    TDeviceIO& inner() { return inner_; }

private:
    TDeviceIO& inner_;
};
