// Traces (and, where asked, empty math and power functions) of a test linked into the setup's
// run-time links as the controller links them; the previous links come back when the object goes.
// Built after the simulated board is set up.
#pragma once

#include "acquisition/TAcquisition.h"
#include "acquisition/TFonction.h"
#include "core/gest_db.h"

#include <memory>

class TLinkedTraces {
public:
    // Which links to fill.
    enum : unsigned {
        kNone = 0,
        kCh1 = 1,               // acqCh1..4 one by one: traces 0-3 (identifiers 1, 2, 4, 8)
        kCh2 = 2,
        kCh3 = 4,
        kCh4 = 8,
        kLive = 15,             // the four channels
        kStored = 16,           // refAcqCh1..4: traces 4-7 (256 .. 2048)
        kPower = 32,            // powerAcq: trace 8 (8192)
        kMask = 64,             // maskAcq: trace 9 (0)
        kAll = 127,             // every trace
        kFunctions = 128,       // mathFunctionCh1..4: functions 0-3 (identifiers 0-3), no expression
        kPowerFunctions = 256,  // powerFunctionA, B: functions 4, 5 (identifiers 8, 9), no expression
        // The stored traces and the mask identified as a setup recall makes them: 16 .. 128, 4096.
        kRecallIdentifiers = 512,
    };

    explicit TLinkedTraces(unsigned links) : saved_(setupLinks())
    {
        static const unsigned short ids[10] = {1, 2, 4, 8, 256, 512, 1024, 2048, 8192, 0};
        static const unsigned short recalled[10] = {1, 2, 4, 8, 16, 32, 64, 128, 8192, 4096};
        for (int i = 0; i < 10; ++i)
            traces_[i] = std::make_unique<TAcquisition>((links & kRecallIdentifiers) ? recalled[i] : ids[i]);
        TSetupLinks& l = setupLinks();
        TAcquisition** traceLinks[10] = {&l.acqCh1,    &l.acqCh2,    &l.acqCh3,    &l.acqCh4,   &l.refAcqCh1,
                                         &l.refAcqCh2, &l.refAcqCh3, &l.refAcqCh4, &l.powerAcq, &l.maskAcq};
        static const unsigned traceBits[10] = {kCh1,    kCh2,    kCh3,    kCh4,   kStored,
                                               kStored, kStored, kStored, kPower, kMask};
        for (int i = 0; i < 10; ++i)
            if (links & traceBits[i])
                *traceLinks[i] = traces_[i].get();
        TFonction** functionLinks[6] = {&l.mathFunctionCh1, &l.mathFunctionCh2, &l.mathFunctionCh3,
                                        &l.mathFunctionCh4, &l.powerFunctionA,  &l.powerFunctionB};
        static const unsigned short functionIds[6] = {0, 1, 2, 3, 8, 9};
        static char none[] = "";
        for (int i = 0; i < 6; ++i) {
            if (links & (i < 4 ? kFunctions : kPowerFunctions)) {
                functions_[i] = std::make_unique<TFonction>(functionIds[i], none);
                *functionLinks[i] = functions_[i].get();
            }
        }
    }
    ~TLinkedTraces() { setupLinks() = saved_; }
    TLinkedTraces(const TLinkedTraces&) = delete;
    TLinkedTraces& operator=(const TLinkedTraces&) = delete;

    // Linked for the rest of the process, never freed nor unlinked: for a test whose threads go
    // on reading the links after its end.
    static TLinkedTraces& kept(unsigned links) { return *new TLinkedTraces(links); }

    // 0-3 live channels, 4-7 stored traces, 8 power, 9 mask.
    TAcquisition* trace(int i) { return traces_[i].get(); }
    // 0-3 the channels' math functions, 4 and 5 the power functions A and B; null where not linked.
    TFonction* function(int i) { return functions_[i].get(); }

private:
    TSetupLinks saved_;
    std::unique_ptr<TAcquisition> traces_[10];
    std::unique_ptr<TFonction> functions_[6];
};

// What the code under test links into the run-time links (a recall makes the traces and the
// functions it finds missing) is deleted when the object goes, and the links of before come
// back: the next test of the process finds them as this one did.
class TRestoredLinks {
public:
    TRestoredLinks() : saved_(setupLinks()) {}
    ~TRestoredLinks()
    {
        TSetupLinks& l = setupLinks();
        for (auto field : {&TSetupLinks::mathFunctionCh1, &TSetupLinks::mathFunctionCh2, &TSetupLinks::mathFunctionCh3,
                           &TSetupLinks::mathFunctionCh4, &TSetupLinks::powerFunctionA, &TSetupLinks::powerFunctionB})
            dropIfNew(l.*field, saved_.*field);
        for (auto field : {&TSetupLinks::acqCh1, &TSetupLinks::acqCh2, &TSetupLinks::acqCh3, &TSetupLinks::acqCh4,
                           &TSetupLinks::refAcqCh1, &TSetupLinks::refAcqCh2, &TSetupLinks::refAcqCh3,
                           &TSetupLinks::refAcqCh4, &TSetupLinks::powerAcq, &TSetupLinks::maskAcq})
            dropIfNew(l.*field, saved_.*field);
        l = saved_;
    }
    TRestoredLinks(const TRestoredLinks&) = delete;
    TRestoredLinks& operator=(const TRestoredLinks&) = delete;

private:
    template <typename T>
    static void dropIfNew(T* now, T* before)
    {
        if (now != before)
            delete now;
    }
    TSetupLinks saved_;
};
