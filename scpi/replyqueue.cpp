// TScpiReplyQueue: the replies of one session on their way out (see scpi/io.h).
#include "board/clock.h"
#include "board/lock.h"
#include "scpi/io.h"
#include "scpi/sessions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

using scpisession::initMonotonicCond;

namespace {

// Milliseconds on the monotonicMs scale to a timespec for a cond set up by initMonotonicCond: 1500
// gives 1 s and 500000000 ns.
timespec monotonicAt(int64_t ms)
{
    return timespec{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000L)};
}

// An emptied queue gives back memory above this.
constexpr size_t kReplyQueueKept = 64 * 1024;

} // namespace

// A capacity of 0 is raised to 1, so a queue always has room for something.
TScpiReplyQueue::TScpiReplyQueue(size_t capacity) : capacity_(std::max<size_t>(capacity, 1))
{
    pthread_mutex_init(&mutex_, nullptr);
    initMonotonicCond(&cond_);
}

TScpiReplyQueue::~TScpiReplyQueue()
{
    // Every file descriptor still held is closed here; the queue owns them once appendFile accepts
    // them.
    closeFilesLocked();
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

// An empty queue may hand bytes straight to the direct writer; what it does not take is queued,
// waiting while full until stallMs after the last movement, so each consume pushes the deadline
// back. On kStalled or kDropped the bytes already stored stay queued.
TScpiReplyQueue::Result TScpiReplyQueue::append(const char* data, size_t length, int stallMs)
{
    TMutexLock lock(mutex_);
    // Nothing queued means nothing peeked either: the writer is not sending, order is kept. The
    // writer's transport stays open while the queue is neither closed nor dropped.
    if (direct_ && emptyLocked() && length > 0 && !dropped_ && !closed_) {
        const ssize_t n = direct_(directContext_, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
        }
    }
    while (length > 0) {
        if (dropped_ || closed_)
            return kDropped;
        if (count_ >= capacity_) {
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

// Never waits: *taken says how many bytes were accepted (direct write plus ring) and kStalled arms
// the room callback. Example: length 100, nothing written directly and 40 free gives *taken 40 and
// kStalled.
TScpiReplyQueue::Result TScpiReplyQueue::appendNow(const char* data, size_t length, size_t* taken)
{
    *taken = 0;
    TMutexLock lock(mutex_);
    if (dropped_ || closed_)
        return kDropped;
    if (direct_ && emptyLocked() && length > 0) {
        const ssize_t n = direct_(directContext_, data, length);
        if (n > 0)
            *taken = static_cast<size_t>(n);
    }
    const size_t n = std::min(length - *taken, count_ >= capacity_ ? 0 : capacity_ - count_);
    if (n > 0)
        storeLocked(data + *taken, n);
    *taken += n;
    const bool full = *taken < length;
    roomWanted_ = roomWanted_ || full;
    return full ? kStalled : kAppended;
}

TScpiReplyQueue::Result TScpiReplyQueue::appendFile(const char* before, size_t beforeLength, int fd,
                                                    int64_t length, const char* after, size_t afterLength)
{
    TMutexLock lock(mutex_);
    if (dropped_ || closed_)
        return kDropped;
    // At most kScpiReplyFilesHeld files wait at once; a refused fd stays the caller's.
    if (files_.size() >= kScpiReplyFilesHeld)
        return kStalled;
    const bool wasEmpty = emptyLocked();
    if (beforeLength > 0)
        storeLocked(before, beforeLength);
    if (length > 0) {
        // Read by position: bytes peeked again are read again.
        const off_t offset = ::lseek(fd, 0, SEEK_CUR);
        // The file sits at the ring position reached after before's bytes, so peek sends the ring
        // up to there, then the file, then after's bytes; a failed lseek marks the file failed, so
        // it leaves as zeros.
        files_.push_back(File{ringIn_, fd, offset < 0 ? 0 : static_cast<int64_t>(offset), length, offset < 0});
        // storeLocked wakes the writer only for ring bytes: a file alone in an empty queue needs
        // its own wake-up.
        if (wasEmpty) {
            movedAt_ = monotonicMs();
            pthread_cond_broadcast(&cond_);
        }
    } else {
        ::close(fd);
    }
    if (afterLength > 0)
        storeLocked(after, afterLength);
    return kAppended;
}

void TScpiReplyQueue::setFileFailedCallback(FileFailed callback, void* context)
{
    TMutexLock lock(mutex_);
    fileFailed_ = callback;
    fileFailedContext_ = context;
}

size_t TScpiReplyQueue::room()
{
    TMutexLock lock(mutex_);
    return dropped_ || closed_ || count_ >= capacity_ ? 0 : capacity_ - count_;
}

// Restarts the stall clock for a queue still holding bytes, extending an appender's deadline and
// resetting stillMs.
void TScpiReplyQueue::noteMoving()
{
    TMutexLock lock(mutex_);
    if (!emptyLocked())
        movedAt_ = monotonicMs();
}

TScpiReplyQueue::File* TScpiReplyQueue::dueFileLocked()
{
    // A file is due when the read position has reached the ring position where it was queued.
    return !files_.empty() && files_.front().ringPos == ringOut_ ? &files_.front() : nullptr;
}

size_t TScpiReplyQueue::readFileLocked(File& f, char* dst, size_t max)
{
    // pread by position leaves the fd's own offset alone; offset only moves in consume, so a peek
    // repeated before consume reads the same bytes.
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(max), f.left));
    while (!f.failed) {
        const ssize_t n = ::pread(f.fd, dst, want, static_cast<off_t>(f.offset));
        if (n > 0)
            return static_cast<size_t>(n);
        if (n < 0 && errno == EINTR)
            continue;
        // The announced length is owed to the client whatever became of the file: the rest
        // leaves as zeros, and the failure is told before the first of them.
        f.failed = true;
        if (fileFailed_)
            fileFailed_(fileFailedContext_);
    }
    std::memset(dst, 0, want);
    return want;
}

void TScpiReplyQueue::closeFilesLocked()
{
    for (const File& f : files_)
        ::close(f.fd);
    files_.clear();
}

void TScpiReplyQueue::setRoomCallback(RoomCallback callback, void* context)
{
    TMutexLock lock(mutex_);
    room_ = callback;
    roomContext_ = context;
}

// -1 when closed or dropped, 0 when a nonempty queue lacks roomWakeBytes of room (the room
// callback is then owed), else 1; an empty queue is always 1.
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

// The callback fires once per want: roomWanted_ is cleared, and a closed or dropped queue fires it
// at once so the waiter learns of the end.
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
        // Grow, keeping the bytes in order from the start of the new block; past the capacity
        // only for the few bytes ahead of a file handed over.
        size_t size = std::max(count_ + n, std::min(capacity_, std::max(allocated_ * 2, size_t{4096})));
        char* grown = new char[size];
        if (count_ > 0) {
            // The old ring may wrap: its bytes from head_ to the block's end come first, then
            // those from the start.
            const size_t first = std::min(count_, allocated_ - head_);
            std::memcpy(grown, buffer_ + head_, first);
            std::memcpy(grown + first, buffer_, count_ - first);
        }
        releaseLocked();
        buffer_ = grown;
        allocated_ = size;
        head_ = 0;
    }
    const bool wasEmpty = emptyLocked();
    if (wasEmpty)
        movedAt_ = monotonicMs();
    size_t tail = (head_ + count_) % allocated_;
    const size_t first = std::min(n, allocated_ - tail);
    std::memcpy(buffer_ + tail, data, first);
    std::memcpy(buffer_, data + first, n - first);
    count_ += n;
    ringIn_ += n;
    // The writer waits only on an empty queue: a wake-up for more bytes would find it busy.
    if (wasEmpty)
        pthread_cond_broadcast(&cond_);
}

// Blocks until there is something to send or the queue is closed or dropped, and removes nothing:
// consume does. A closed queue still hands out what it holds, then returns 0.
size_t TScpiReplyQueue::peek(char* dst, size_t max, uint64_t* generation)
{
    TMutexLock lock(mutex_);
    while (emptyLocked() && !dropped_ && !closed_)
        pthread_cond_wait(&cond_, &mutex_);
    *generation = generation_;
    if (dropped_)
        return 0;
    if (File* f = dueFileLocked())
        return readFileLocked(*f, dst, max);
    // Ring bytes up to the next file.
    size_t n = std::min(max, count_);
    if (!files_.empty())
        n = std::min<size_t>(n, files_.front().ringPos - ringOut_);
    const size_t first = std::min(n, allocated_ - head_);
    if (n > 0) {
        std::memcpy(dst, buffer_ + head_, first);
        std::memcpy(dst + first, buffer_, n - first);
    }
    return n;
}

void TScpiReplyQueue::consume(size_t count, uint64_t generation)
{
    bool room;
    {
        TMutexLock lock(mutex_);
        // A generation other than the current one belongs to a peek from before a discard: its
        // bytes are gone, so nothing is counted.
        if (generation == generation_ && !dropped_) {
            // Only an appender waits for room, and only on a full queue.
            const bool wasFull = count_ >= capacity_;
            // Either the due file or the ring moves in one call, matching the split peek made; a
            // file fully sent is closed and leaves the list.
            if (File* f = dueFileLocked()) {
                const int64_t sent = std::min<int64_t>(static_cast<int64_t>(count), f->left);
                f->offset += sent;
                f->left -= sent;
                if (f->left == 0) {
                    ::close(f->fd);
                    files_.erase(files_.begin());
                }
            } else if (count_ > 0) {
                count = std::min(count, count_);
                head_ = (head_ + count) % allocated_;
                count_ -= count;
                ringOut_ += count;
            }
            movedAt_ = monotonicMs();
            if (count_ == 0) {
                head_ = 0;
                // An emptied queue gives back a block larger than kReplyQueueKept; a later store
                // allocates afresh.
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

// Drops everything held: ringOut_ jumps to ringIn_ and files close; the new generation voids any
// peek in progress, and forGood keeps the queue refusing for good.
void TScpiReplyQueue::discard(bool forGood)
{
    bool room;
    {
        TMutexLock lock(mutex_);
        count_ = 0;
        head_ = 0;
        ringOut_ = ringIn_;
        closeFilesLocked();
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
    // 0 when empty, else milliseconds since bytes last moved.
    int64_t still = emptyLocked() ? 0 : monotonicMs() - movedAt_;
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
        // Unlike drop, close keeps what is queued: appends are refused, and peek still returns the
        // held bytes, then 0.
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

// The bytes still owed, file bytes included, which can exceed the capacity.
size_t TScpiReplyQueue::size()
{
    TMutexLock lock(mutex_);
    size_t n = count_;
    for (const File& f : files_)
        n += static_cast<size_t>(f.left);
    return n;
}
