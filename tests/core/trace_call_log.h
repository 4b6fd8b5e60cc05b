// Log of the public set-up calls made on traces, through TAcquisition::callObserver.
#pragma once

#include "acquisition/TAcquisition.h"

#include <mutex>
#include <vector>

// The controller and, once started, the acquisition threads write it.
class TTraceCallLog {
public:
    void add(const TTraceCall& call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    std::vector<TTraceCall> snapshot() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<TTraceCall> calls_;
};

inline TTraceCallLog& traceCallLog()
{
    static auto* log = new TTraceCallLog();
    return *log;
}

// Empties the log and makes sure the traces report to it.
inline void resetTraceCallLog()
{
    traceCallLog().clear();
    TAcquisition::callObserver = [](const TTraceCall& call) { traceCallLog().add(call); };
}
