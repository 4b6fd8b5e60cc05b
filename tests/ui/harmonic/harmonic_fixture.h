// The harmonic tests' world: default setup in harmonic mode, a root window, the four channel
// traces and the power trace with a scale of exactly 1 (so that the printed numbers are the
// record's), and a result block of five records linked as the controller links them; the
// previous links come back at the end.
#pragma once

#include "acquisition/TAcquisition.h"
#include "core/gest_db.h"
#include "core/harmonic_results.h"
#include "core/scale.h"
#include "tests/support/linkedtraces.h"
#include "tests/ui/support/ui_fixture.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

class HarmonicFixture : public uitest::HomeViewTest {
protected:
    void adjustSetup() override
    {
        data.instrumentMode = 0x40;
        data.harmOrder = 1;
        data.harmPower = 0;
    }
    void SetUp() override
    {
        uitest::HomeViewTest::SetUp();
        linked_ = std::make_unique<TLinkedTraces>(TLinkedTraces::kLive | TLinkedTraces::kPower);
        for (int i = 0; i < 5; ++i)
            unitScale(*trace(i));
        TSetupLinks& l = setupLinks();
        for (auto& r : records_)
            r = notComputed();
        l.harmonicResultsPtr = records_.data();
    }
    void TearDown() override
    {
        linked_.reset();  // the links of before come back
        uitest::HomeViewTest::TearDown();
    }

    // A probe factor that makes the trace's vertical scale exactly 1.
    static void unitScale(TAcquisition& t)
    {
        t.probeCoeff = 1.0f;
        const float c = GetVerticalScale(&t, SCALE_SCOPE, -1);
        float p = 1.0f / c;
        for (int i = 0; i < 8; ++i) {
            t.probeCoeff = p;
            const float s = GetVerticalScale(&t, SCALE_SCOPE, -1);
            if (s == 1.0f)
                break;
            p = std::nextafter(p, s < 1.0f ? 1e30f : 0.0f);
        }
        ASSERT_EQ(GetVerticalScale(&t, SCALE_SCOPE, -1), 1.0f);
    }

    static THarmonicResults notComputed()
    {
        THarmonicResults r;
        std::memset(&r, 0, sizeof r);
        r.status = HARMONIC_NOT_MEASURED;
        return r;
    }

    // A measured 50 Hz signal of 230 (RMS and fundamental), 3.1 % distortion; order n > 1 has a
    // ratio of 1 / n, a phase of -n degrees and an amplitude of 230 / n.
    static THarmonicResults measured()
    {
        THarmonicResults r = notComputed();
        r.status = HARMONIC_MEASURED;
        r.distortion = 0.031f;
        r.rms = 230.0f;
        r.entries[0] = {NAN, 0.0f, 0.0f, 0.0f};
        for (int n = 1; n < kHarmonicOrders; ++n)
            r.entries[n] = {0.02f / n, 1.0f / n, -float(n), 230.0f / n};
        r.entries[1].phase = 0.0f;
        return r;
    }

    THarmonicResults& record(int i) { return records_[size_t(i)]; }
    // 0-3 channels 1-4, 4 the power.
    TAcquisition* trace(int i) { return linked_->trace(i == 4 ? 8 : i); }

    std::array<THarmonicResults, 5> records_;
    std::unique_ptr<TLinkedTraces> linked_;
};
