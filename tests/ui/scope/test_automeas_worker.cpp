// Measurement workers: one more pass for calls during a pass, prompt requests and shutdown
// whatever holds the measurement mutex, and the list's content.
#include "tests/ui/scope/automeas_fixture.h"
#include "tests/ui/support/test_trace_fixture.h"
#include "board/lock.h"
#include "ui/traces/automeaschannel.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <thread>

namespace {
class AutoMeasWorker : public AutoMeasFixture {
protected:
    // Counts passes in the worker's thread (direct connection), no event loop needed.
    void count(AutomeasComputeThread* w)
    {
        QObject::connect(w, &AutomeasComputeThread::measReadySignal, w, [this] { ++passes_; },
                         Qt::DirectConnection);
    }
    // A hang bound: a sanitized pass on a loaded host took over 10 s.
    bool waitPasses(int n)
    {
        for (THangDeadline end; passes_.load() < n && end.ahead();)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return passes_.load() >= n;
    }
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
    // Until the worker has taken its request and its pass is under way: a loaded host may
    // start the thread later than any fixed pause.
    static bool waitTaken(AutomeasComputeThread* w)
    {
        for (THangDeadline end; w->requestPending() && end.ahead();)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !w->requestPending();
    }

    std::atomic<int> passes_{0};
};

QStringList copyUnderMutex(const QStringList& list)
{
    TMutexLock lock(o_g_autoMeasMutex);
    QStringList copy = list;
    return copy;
}
} // namespace

TEST_F(AutoMeasWorker, ListHoldsTitleAndTextInOrder)
{
    records_[1] = fullRecord();
    QStringList list;
    {
        TWatchdog dog("first pass");
        AutomeasComputeThread w;
        count(&w);
        w.compute(2, &list);
        ASSERT_TRUE(waitPasses(1));
    }
    const QStringList texts = copyUnderMutex(list);
    ASSERT_EQ(texts.size(), kAutoMeasCount);
    const char* const titles[kAutoMeasCount] = {"vmin",  "vmax",  "vpp",   "vlow",   "vhigh", "vamp",    "vrms",
                                                "vrms_c", "vavg", "sum",   "trise",  "tfall", "wplus",   "wminus",
                                                "period", "freq", "dcycle", "npulses", "ov_pos", "ov_neg"};
    for (int i = 0; i < kAutoMeasCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(texts[i].startsWith(QString(titles[i]) + ": "));
        QString expected;
        AutoMeasChannel::getMeasurement(2, tus_g_measId[i], &expected, nullptr);
        EXPECT_EQ(texts[i], QString(titles[i]) + ": " + expected);
    }
    EXPECT_EQ(texts[16], "dcycle: 50.0 %");
    EXPECT_EQ(texts[18], "ov_pos: 10.0 %");
    EXPECT_EQ(AutomeasComputeThread::computeTexts(2), texts);
    // An empty record reads as dashes.
    EXPECT_EQ(AutomeasComputeThread::computeTexts(1)[15], "freq: ----- ");
}

TEST_F(AutoMeasWorker, CallsDuringAPassGiveOneMorePass)
{
    TWatchdog dog("collapsed passes");
    // Channels 1, 2 and 3 each with a record of its own, so that a pass of another request
    // gives other texts.
    for (int i = 0; i < 3; ++i) {
        records_[i] = fullRecord();
        records_[i].maxCode += 20000 * i;
        records_[i].topLevel += 20000 * i;
    }
    ASSERT_NE(AutomeasComputeThread::computeTexts(1), AutomeasComputeThread::computeTexts(4));
    ASSERT_NE(AutomeasComputeThread::computeTexts(2), AutomeasComputeThread::computeTexts(4));
    QStringList list;
    AutomeasComputeThread w;
    count(&w);
    {
        TMutexLock lock(o_g_autoMeasMutex);
        w.compute(1, &list);  // the pass starts and waits for the records
        ASSERT_TRUE(waitTaken(&w));
        // Requests never wait for the measurement code.
        w.compute(1, &list);
        w.compute(2, &list);
        w.compute(4, &list);
        EXPECT_EQ(passes_.load(), 0);
    }
    ASSERT_TRUE(waitPasses(2));
    settle();
    EXPECT_EQ(passes_.load(), 2);
    // The extra pass used the last request.
    EXPECT_EQ(copyUnderMutex(list).join("; ").toStdString(),
              AutomeasComputeThread::computeTexts(4).join("; ").toStdString());
}

TEST_F(AutoMeasWorker, DestructionEndsInEveryState)
{
    QStringList list;
    {
        TWatchdog dog("idle worker never started");
        AutomeasComputeThread w;
    }
    {
        TWatchdog dog("idle worker");
        AutomeasComputeThread w;
        count(&w);
        w.compute(1, &list);
        ASSERT_TRUE(waitPasses(1));
    }
    {
        // Destroyed while its pass waits for a mutex that another thread keeps.
        TWatchdog dog("worker waiting for the measurement mutex");
        TMutexLock lock(o_g_autoMeasMutex);
        {
            AutomeasComputeThread w;
            w.compute(1, &list);
            ASSERT_TRUE(waitTaken(&w));
        }
    }
    {
        // Destroyed while computing: many requests keep it busy.
        TWatchdog dog("busy worker");
        AutomeasComputeThread w;
        for (int i = 0; i < 200; ++i)
            w.compute(static_cast<unsigned short>(1 << (i % 4)), &list);
    }
}
