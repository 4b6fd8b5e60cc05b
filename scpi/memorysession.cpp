// TScpiMemorySession: an in-process client of the interpreter (see scpi/io.h).
#include "scpi/io.h"
#include "board/lock.h"
#include "scpi/sessions.h"

#include <algorithm>
#include <cerrno>
#include <string>

using namespace scpisession;

// The session the interpreter writes replies to: deliver is called with reply bytes, keeps them in
// replies under replyMutex and wakes waitForReplies through replyCond.
struct TScpiMemorySession::Impl : TScpiSession {
    Impl() : TScpiSession(kOriginMemory)
    {
        // The destructor below removes this session from table().sessions and deletes it itself.
        ownedByTable = false;
        pthread_mutex_init(&replyMutex, nullptr);
        initMonotonicCond(&replyCond);
    }
    ~Impl() override
    {
        pthread_cond_destroy(&replyCond);
        pthread_mutex_destroy(&replyMutex);
    }
    // received grows by len even while discard is set, so waitForReplies still sees progress when
    // the text is thrown away; 0 is returned for every call.
    int deliver(const char* buf, size_t len) override
    {
        TMutexLock lock(replyMutex);
        if (!discard)
            replies.append(buf, len);
        received += len;
        pthread_cond_broadcast(&replyCond);
        return 0;
    }

    pthread_mutex_t replyMutex;
    pthread_cond_t replyCond;
    std::string replies;
    size_t received = 0;
    bool discard = false;
};

TScpiMemorySession::TScpiMemorySession() : impl_(new Impl())
{
    addSession(impl_);
}

// Waits under o_g_charInFifoMutex until the interpreter has released the session (bound false),
// then removes it from the table before the delete, so the interpreter cannot reach it after it is
// freed.
TScpiMemorySession::~TScpiMemorySession()
{
    {
        TMutexLock lock(o_g_charInFifoMutex);
        impl_->ended = true;
        signalInterpreter();
        while (impl_->bound)
            pthread_cond_wait(&g_releasedCond, &o_g_charInFifoMutex);
        auto& v = table().sessions;
        v.erase(std::remove(v.begin(), v.end(), static_cast<TScpiSession*>(impl_)), v.end());
    }
    delete impl_;
}

void TScpiMemorySession::send(const char* data, size_t length)
{
    {
        TMutexLock lock(o_g_charInFifoMutex);
        // A session fallen silent speaks again as soon as more input is sent.
        impl_->silent = false;
    }
    impl_->putInput(data, length, kUsbChunk);
}

void TScpiMemorySession::end()
{
    TMutexLock lock(o_g_charInFifoMutex);
    impl_->ended = true;
    signalInterpreter();
}

void TScpiMemorySession::fallSilent()
{
    TMutexLock lock(o_g_charInFifoMutex);
    impl_->silent = true;
    signalInterpreter();
}

// True once the interpreter has released the session and its read-ahead is empty; on timeout the
// answer is that same test at that moment, so a release that beats the deadline by a hair still
// counts.
bool TScpiMemorySession::waitUntilRead(int timeoutMs)
{
    const timespec deadline = scpiDeadlineIn(timeoutMs);
    TMutexLock lock(o_g_charInFifoMutex);
    bool done = true;
    // The read-ahead is the interpreter's while the session is bound: looked at only after.
    while (impl_->bound || impl_->available() > 0) {
        if (pthread_cond_timedwait(&g_releasedCond, &o_g_charInFifoMutex, &deadline) == ETIMEDOUT) {
            done = !impl_->bound && impl_->available() == 0;
            break;
        }
    }
    return done;
}

std::string TScpiMemorySession::replies()
{
    TMutexLock lock(impl_->replyMutex);
    std::string copy = impl_->replies;
    return copy;
}

std::string TScpiMemorySession::takeReplies()
{
    TMutexLock lock(impl_->replyMutex);
    std::string copy;
    // The swap leaves the session's buffer empty, so later replies start a fresh string.
    copy.swap(impl_->replies);
    return copy;
}

size_t TScpiMemorySession::replyBytes()
{
    TMutexLock lock(impl_->replyMutex);
    size_t n = impl_->received;
    return n;
}

// bytes is a total since construction, compared with received rather than with the held text: with
// 10 received and bytes 15, it waits for 5 more, even if takeReplies emptied the buffer in
// between.
bool TScpiMemorySession::waitForReplies(size_t bytes, int timeoutMs)
{
    timespec deadline = scpiDeadlineIn(timeoutMs);
    TMutexLock lock(impl_->replyMutex);
    bool ok = true;
    while (impl_->received < bytes) {
        if (pthread_cond_timedwait(&impl_->replyCond, &impl_->replyMutex, &deadline) == ETIMEDOUT) {
            ok = impl_->received >= bytes;
            break;
        }
    }
    return ok;
}

void TScpiMemorySession::discardReplies(bool discard)
{
    TMutexLock lock(impl_->replyMutex);
    impl_->discard = discard;
}
