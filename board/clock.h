// The host's clocks as the recorder reads them: the real-time clock for dates, the monotonic
// clock for counting ticks. Tests put their own clock in place to run hours in a moment.
#pragma once

#include <cstdint>
#include <ctime>

class BoardClock {
public:
    virtual ~BoardClock() = default;
    virtual timespec realtime() = 0;
    virtual timespec monotonic() = 0;
};

// The clock in use: the host's unless a test set another.
BoardClock& boardClock();
// nullptr restores the host's clock. The caller keeps ownership.
void setBoardClock(BoardClock* clock);

// The host's monotonic clock in milliseconds, whatever clock a test put in place: for timeouts
// and deadlines, which must not jump with the date.
int64_t monotonicMs();

// Real sleeps, for hardware timing and the servers' retry pauses (unlike pauseMs, which the
// controller's tests replace): the whole length, seconds included, resumed with the time left
// when a signal interrupts it; zero or less returns at once.
void sleepUs(int64_t microseconds);
void sleepMs(int64_t milliseconds);
