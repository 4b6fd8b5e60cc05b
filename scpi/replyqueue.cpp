// TScpiReplyQueue: the replies of one session on their way out (see scpi/io.h).
#include "board/clock.h"
#include "board/lock.h"
#include "scpi/io.h"
#include "scpi/sessions.h"

#include <algorithm>
#include <cstring>
#include <ctime>

using scpisession::initMonotonicCond;

namespace {

timespec monotonicAt(int64_t ms)
{
    return timespec{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000L)};
}

// An emptied queue gives back memory above this.
constexpr size_t kReplyQueueKept = 64 * 1024;

} // namespace

TScpiReplyQueue::TScpiReplyQueue(size_t capacity) : capacity_(std::max<size_t>(capacity, 1))
{
    pthread_mutex_init(&mutex_, nullptr);
    initMonotonicCond(&cond_);
}

TScpiReplyQueue::~TScpiReplyQueue()
{
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
    delete[] buffer_;
}

void TScpiReplyQueue::setDirectWrite(DirectWrite write, void* context)
{
    TMutexLock lock(mutex_);
    direct_ = write;
    directContext_ = context;
}

TScpiReplyQueue::Result TScpiReplyQueue::append(const char* data, size_t length, int stallMs)
{
    TMutexLock lock(mutex_);
    // Nothing queued means nothing peeked either: the writer is not sending, order is kept. The
    // writer's transport stays open while the queue is neither closed nor dropped.
    if (direct_ && count_ == 0 && length > 0 && !dropped_ && !closed_) {
        const ssize_t n = direct_(directContext_, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
        }
    }
    while (length > 0) {
        if (dropped_ || closed_)
            return kDropped;
        if (count_ == capacity_) {
            const int64_t until = movedAt_ + stallMs;
            if (monotonicMs() >= until)
                return kStalled;
            timespec t = monotonicAt(until);
            pthread_cond_timedwait(&cond_, &mutex_, &t);
            continue;
        }
        const size_t n = std::min(length, capacity_ - count_);
        storeLocked(data, n);
        data += n;
        length -= n;
    }
    return kAppended;
}

TScpiReplyQueue::Result TScpiReplyQueue::appendNow(const char* data, size_t length, size_t* taken)
{
    *taken = 0;
    TMutexLock lock(mutex_);
    if (dropped_ || closed_)
        return kDropped;
    if (direct_ && count_ == 0 && length > 0) {
        const ssize_t n = direct_(directContext_, data, length);
        if (n > 0)
            *taken = static_cast<size_t>(n);
    }
    const size_t n = std::min(length - *taken, capacity_ - count_);
    if (n > 0)
        storeLocked(data + *taken, n);
    *taken += n;
    const bool full = *taken < length;
    roomWanted_ = roomWanted_ || full;
    return full ? kStalled : kAppended;
}

void TScpiReplyQueue::setRoomCallback(RoomCallback callback, void* context)
{
    TMutexLock lock(mutex_);
    room_ = callback;
    roomContext_ = context;
}

int TScpiReplyQueue::roomState()
{
    TMutexLock lock(mutex_);
    int state = dropped_ || closed_ ? -1 : 1;
    if (state > 0 && count_ != 0 && count_ + roomWakeBytes() > capacity_) {
        state = 0;
        roomWanted_ = true;
    }
    return state;
}

bool TScpiReplyQueue::roomDueLocked()
{
    // Room for a writer's piece at least: the waiting appender is not woken for every few bytes.
    if (!roomWanted_ || !room_ || (count_ + roomWakeBytes() > capacity_ && count_ != 0 && !dropped_ && !closed_))
        return false;
    roomWanted_ = false;
    return true;
}

void TScpiReplyQueue::storeLocked(const char* data, size_t n)
{
    if (count_ + n > allocated_) {
        // Grow, keeping the bytes in order from the start of the new block.
        size_t size = std::min(capacity_, std::max({allocated_ * 2, count_ + n, size_t{4096}}));
        char* grown = new char[size];
        if (count_ > 0) {
            const size_t first = std::min(count_, allocated_ - head_);
            std::memcpy(grown, buffer_ + head_, first);
            std::memcpy(grown + first, buffer_, count_ - first);
        }
        releaseLocked();
        buffer_ = grown;
        allocated_ = size;
        head_ = 0;
    }
    const bool wasEmpty = count_ == 0;
    if (wasEmpty)
        movedAt_ = monotonicMs();
    size_t tail = (head_ + count_) % allocated_;
    const size_t first = std::min(n, allocated_ - tail);
    std::memcpy(buffer_ + tail, data, first);
    std::memcpy(buffer_, data + first, n - first);
    count_ += n;
    // The writer waits only on an empty queue: a wake-up for more bytes would find it busy.
    if (wasEmpty)
        pthread_cond_broadcast(&cond_);
}

size_t TScpiReplyQueue::peek(char* dst, size_t max, uint64_t* generation)
{
    TMutexLock lock(mutex_);
    while (count_ == 0 && !dropped_ && !closed_)
        pthread_cond_wait(&cond_, &mutex_);
    size_t n = dropped_ ? 0 : std::min(max, count_);
    const size_t first = std::min(n, allocated_ - head_);
    if (n > 0) {
        std::memcpy(dst, buffer_ + head_, first);
        std::memcpy(dst + first, buffer_, n - first);
    }
    *generation = generation_;
    return n;
}

void TScpiReplyQueue::consume(size_t count, uint64_t generation)
{
    bool room;
    {
        TMutexLock lock(mutex_);
        if (generation == generation_ && !dropped_) {
            // Only an appender waits for room, and only on a full queue.
            const bool wasFull = count_ == capacity_;
            count = std::min(count, count_);
            head_ = (head_ + count) % allocated_;
            count_ -= count;
            movedAt_ = monotonicMs();
            if (count_ == 0) {
                head_ = 0;
                if (allocated_ > kReplyQueueKept)
                    releaseLocked();
            }
            if (wasFull)
                pthread_cond_broadcast(&cond_);
        }
        room = roomDueLocked();
    }
    if (room)
        room_(roomContext_);
}

void TScpiReplyQueue::releaseLocked()
{
    delete[] buffer_;
    buffer_ = nullptr;
    allocated_ = 0;
}

void TScpiReplyQueue::discard(bool forGood)
{
    bool room;
    {
        TMutexLock lock(mutex_);
        count_ = 0;
        head_ = 0;
        ++generation_;
        movedAt_ = monotonicMs();
        if (forGood) {
            dropped_ = true;
            releaseLocked();
        }
        pthread_cond_broadcast(&cond_);
        room = roomDueLocked();
    }
    if (room)
        room_(roomContext_);
}

int64_t TScpiReplyQueue::stillMs()
{
    TMutexLock lock(mutex_);
    int64_t still = count_ == 0 ? 0 : monotonicMs() - movedAt_;
    return still;
}

void TScpiReplyQueue::clear()
{
    discard(false);
}

void TScpiReplyQueue::drop()
{
    discard(true);
}

void TScpiReplyQueue::close()
{
    bool room;
    {
        TMutexLock lock(mutex_);
        closed_ = true;
        pthread_cond_broadcast(&cond_);
        room = roomDueLocked();
    }
    if (room)
        room_(roomContext_);
}

bool TScpiReplyQueue::dropped()
{
    TMutexLock lock(mutex_);
    bool d = dropped_;
    return d;
}

size_t TScpiReplyQueue::size()
{
    TMutexLock lock(mutex_);
    size_t n = count_;
    return n;
}
