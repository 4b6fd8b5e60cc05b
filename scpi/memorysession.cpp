// TScpiMemorySession: an in-process client of the interpreter (see scpi/io.h).
#include "scpi/io.h"
#include "board/lock.h"
#include "scpi/sessions.h"

#include <algorithm>
#include <cerrno>
#include <string>

using namespace scpisession;

struct TScpiMemorySession::Impl : TScpiSession {
    Impl() : TScpiSession(kOriginMemory)
    {
        ownedByTable = false;
        pthread_mutex_init(&replyMutex, nullptr);
        initMonotonicCond(&replyCond);
    }
    ~Impl() override
    {
        pthread_cond_destroy(&replyCond);
        pthread_mutex_destroy(&replyMutex);
    }
    int deliver(const char* buf, size_t len) override
    {
        pthread_mutex_lock(&replyMutex);
        if (!discard)
            replies.append(buf, len);
        received += len;
        pthread_cond_broadcast(&replyCond);
        pthread_mutex_unlock(&replyMutex);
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

TScpiMemorySession::~TScpiMemorySession()
{
    pthread_mutex_lock(&o_g_charInFifoMutex);
    impl_->ended = true;
    signalInterpreter();
    while (impl_->bound)
        pthread_cond_wait(&g_releasedCond, &o_g_charInFifoMutex);
    auto& v = table().sessions;
    v.erase(std::remove(v.begin(), v.end(), static_cast<TScpiSession*>(impl_)), v.end());
    pthread_mutex_unlock(&o_g_charInFifoMutex);
    delete impl_;
}

void TScpiMemorySession::send(const char* data, size_t length)
{
    pthread_mutex_lock(&o_g_charInFifoMutex);
    impl_->silent = false;
    pthread_mutex_unlock(&o_g_charInFifoMutex);
    impl_->putInput(data, length, kUsbChunk);
}

void TScpiMemorySession::end()
{
    pthread_mutex_lock(&o_g_charInFifoMutex);
    impl_->ended = true;
    signalInterpreter();
    pthread_mutex_unlock(&o_g_charInFifoMutex);
}

void TScpiMemorySession::fallSilent()
{
    pthread_mutex_lock(&o_g_charInFifoMutex);
    impl_->silent = true;
    signalInterpreter();
    pthread_mutex_unlock(&o_g_charInFifoMutex);
}

bool TScpiMemorySession::waitUntilRead(int timeoutMs)
{
    const timespec deadline = scpiDeadlineIn(timeoutMs);
    pthread_mutex_lock(&o_g_charInFifoMutex);
    bool done = true;
    // The read-ahead is the interpreter's while the session is bound: looked at only after.
    while (impl_->bound || impl_->available() > 0) {
        if (pthread_cond_timedwait(&g_releasedCond, &o_g_charInFifoMutex, &deadline) == ETIMEDOUT) {
            done = !impl_->bound && impl_->available() == 0;
            break;
        }
    }
    pthread_mutex_unlock(&o_g_charInFifoMutex);
    return done;
}

std::string TScpiMemorySession::replies()
{
    pthread_mutex_lock(&impl_->replyMutex);
    std::string copy = impl_->replies;
    pthread_mutex_unlock(&impl_->replyMutex);
    return copy;
}

std::string TScpiMemorySession::takeReplies()
{
    pthread_mutex_lock(&impl_->replyMutex);
    std::string copy;
    copy.swap(impl_->replies);
    pthread_mutex_unlock(&impl_->replyMutex);
    return copy;
}

size_t TScpiMemorySession::replyBytes()
{
    pthread_mutex_lock(&impl_->replyMutex);
    size_t n = impl_->received;
    pthread_mutex_unlock(&impl_->replyMutex);
    return n;
}

bool TScpiMemorySession::waitForReplies(size_t bytes, int timeoutMs)
{
    timespec deadline = scpiDeadlineIn(timeoutMs);
    pthread_mutex_lock(&impl_->replyMutex);
    bool ok = true;
    while (impl_->received < bytes) {
        if (pthread_cond_timedwait(&impl_->replyCond, &impl_->replyMutex, &deadline) == ETIMEDOUT) {
            ok = impl_->received >= bytes;
            break;
        }
    }
    pthread_mutex_unlock(&impl_->replyMutex);
    return ok;
}

void TScpiMemorySession::discardReplies(bool discard)
{
    TMutexLock lock(impl_->replyMutex);
    impl_->discard = discard;
}
