// Readings against the signal's own truth: the real program on a simulated board of the test's
// own, scenario signals on its four inputs, and what the instrument reports (SCPI queries, the
// harmonic export, the transferred trace) compared with the value the test computes from the
// scenario itself. One table of rows per mode; every row is printed as reading, truth and error
// so that a run shows the instrument's accuracy, not only whether it passed.
#include "board/sim/simboard.h"
#include "core/gest_db.h"
#include "tests/network/ws_test_client.h"
#include "tests/scpi/benchview_fixture.h"
#include "tests/support/poweronsetup.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Half a percent of the truth, or one converter step when that is larger.
constexpr double kRelative = 0.005;
// The converter resolves a division in 450 steps.
constexpr double kStepsPerDivision = 450.0;
// Volts a division by sensitivity index (the scope's 1-2-5 sequence).
constexpr double kVoltsPerDiv[16] = {0.0025, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5,
                                     1.0,    2.0,   5.0,  10.0, 20.0, 50.0, 100.0, 200.0};
// 40 ms a division: ten divisions hold the record of 100,000 samples, each one a sample of
// the converter (faster time bases fill the record from fewer samples).
constexpr int kFortyMsPerDiv = 23;
constexpr double kSamplePeriod = 0.4 / 100000.0;

simboard::TSignal signal(const char* shape, double vpp, double offset, double frequency, double duty = 50.0)
{
    simboard::TSignal s;
    s.shape = shape;
    s.vpp = vpp;
    s.offset = offset;
    s.frequency = frequency;
    s.duty = duty;
    return s;
}

simboard::TSignal dc(double volts)
{
    return signal("dc", 0.0, volts, 0.0);
}

// The truths of a periodic signal of the scenario: mean, RMS and the levels of one period.
struct TTruth {
    double mean, rms, acRms, max, min;
};

// Over one period sampled finely: the scenario's shapes are closed forms, but this way the truth
// follows the scenario's own formula (board/sim/SCENARIO.txt) for any shape.
TTruth truthOf(const simboard::TSignal& s)
{
    if (s.shape == "dc")
        return {s.offset, std::fabs(s.offset), 0.0, s.offset, s.offset};
    constexpr int kPoints = 100000;
    double sum = 0, squares = 0, hi = -1e300, lo = 1e300;
    double norm = 0;
    for (double h : s.harmonics)
        norm += std::fabs(h);
    for (int i = 0; i < kPoints; ++i) {
        const double x = (i + 0.5) / kPoints;
        double v = s.offset;
        const double half = s.vpp / 2;
        if (s.shape == "sine") {
            v += half * std::sin(2 * kPi * x);
        } else if (s.shape == "square") {
            v += x < s.duty / 100.0 ? half : -half;
        } else if (s.shape == "triangle") {
            v += half * (x < 0.5 ? 4 * x - 1 : 3 - 4 * x);
        } else if (s.shape == "harmonics") {
            double h = 0;
            for (size_t k = 0; k < s.harmonics.size(); ++k) {
                const double phi = k < s.harmonicPhases.size() ? s.harmonicPhases[k] * kPi / 180.0 : 0.0;
                h += s.harmonics[k] * std::sin(double(k + 1) * 2 * kPi * x + phi);
            }
            v += half * h / norm;
        }
        sum += v;
        squares += v * v;
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    const double mean = sum / kPoints;
    const double ms = squares / kPoints;
    return {mean, std::sqrt(ms), std::sqrt(std::max(ms - mean * mean, 0.0)), hi, lo};
}

// A reading of a reply ("1.000e+03\n\r"); NaN for the no-value reply or anything else.
double number(const std::string& reply)
{
    if (reply.compare(0, 5, "-----") == 0)
        return NAN;
    char* end = nullptr;
    const double v = std::strtod(reply.c_str(), &end);
    return end == reply.c_str() ? NAN : v;
}

// A value text of the web service ("125.0 mW", "PF: 0.500"): its number with the prefix
// applied; NaN when it has none.
double textValue(std::string text)
{
    if (text.rfind("PF: ", 0) == 0)
        text = text.substr(4);
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str())
        return NAN;
    while (*end == ' ')
        ++end;
    switch (*end) {
    case 'u': v *= 1e-6; break;
    case 'm': v *= 1e-3; break;
    case 'k': v *= 1e3; break;
    default: break;
    }
    return v;
}

// One row of a table: what was read, the truth and the allowed error.
struct TRow {
    std::string what;
    double reading;
    double truth;
    double tolerance;
};

// Prints the table and checks each row; a NaN truth asks for the no-value reply.
void checkTable(const char* title, const std::vector<TRow>& rows)
{
    std::printf("\n%s\n%-46s %14s %14s %10s\n", title, "reading", "value", "truth", "error");
    for (const TRow& r : rows) {
        const double error = r.reading - r.truth;
        if (std::isnan(r.truth)) {
            std::printf("%-46s %14.8g %14s %10s\n", r.what.c_str(), r.reading, "no value", "");
            EXPECT_TRUE(std::isnan(r.reading)) << r.what << ": " << r.reading;
            continue;
        }
        if (std::fabs(r.truth) > 1e-9)
            std::printf("%-46s %14.8g %14.8g %+9.3f%%\n", r.what.c_str(), r.reading, r.truth,
                        100.0 * error / std::fabs(r.truth));
        else
            std::printf("%-46s %14.8g %14.8g %+10.3g\n", r.what.c_str(), r.reading, r.truth, error);
        // A reading exactly at the bound is within it: neither the bound's rounding nor a truth
        // taken from 100,000 points of the signal (a sine's peak some 5e-10 short) may fail it.
        EXPECT_LE(std::fabs(error), r.tolerance * (1 + 1e-6))
            << r.what << ": read " << r.reading << ", truth " << r.truth << ", allowed " << r.tolerance;
    }
    std::fflush(stdout);
}

// Half a percent, or `step` when that is larger.
double tolerance(double truth, double step)
{
    return std::max(kRelative * std::fabs(truth), step);
}

// A transferred record in volts against seconds; interpolated positions count (marked in
// `interpolated`), empty ones not.
struct TTrace {
    std::vector<double> t, v;
    std::vector<bool> interpolated;
};

struct TSineFit {
    double amplitude, offset, frequency;
    double phase = 0;  // radians: offset + amplitude x sin(2 pi frequency t + phase)
};

// Least squares of offset + a sin + b cos near a frequency, the frequency refined by a
// golden-section search on the residual.
TSineFit fitSine(const TTrace& trace, double frequency)
{
    const std::vector<double>& t = trace.t;
    const std::vector<double>& v = trace.v;
    const auto fit = [&](double f, double* amplitude, double* offset, double* phase = nullptr) {
        double s[3][3] = {}, r[3] = {};
        for (size_t i = 0; i < t.size(); ++i) {
            const double b[3] = {1.0, std::sin(2 * kPi * f * t[i]), std::cos(2 * kPi * f * t[i])};
            for (int j = 0; j < 3; ++j) {
                r[j] += b[j] * v[i];
                for (int k = 0; k < 3; ++k)
                    s[j][k] += b[j] * b[k];
            }
        }
        // Gauss-Jordan on the 3 x 3 normal equations.
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 3; ++j) {
                if (j == c)
                    continue;
                const double m = s[j][c] / s[c][c];
                for (int k = 0; k < 3; ++k)
                    s[j][k] -= m * s[c][k];
                r[j] -= m * r[c];
            }
        const double c0 = r[0] / s[0][0], c1 = r[1] / s[1][1], c2 = r[2] / s[2][2];
        double residual = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            const double e =
                v[i] - c0 - c1 * std::sin(2 * kPi * f * t[i]) - c2 * std::cos(2 * kPi * f * t[i]);
            residual += e * e;
        }
        if (amplitude)
            *amplitude = std::hypot(c1, c2);
        if (offset)
            *offset = c0;
        if (phase)
            *phase = std::atan2(c2, c1);
        return residual;
    };
    double lo = frequency * 0.99, hi = frequency * 1.01;
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 40; ++i) {
        const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        if (fit(a, nullptr, nullptr) < fit(b, nullptr, nullptr))
            hi = b;
        else
            lo = a;
    }
    TSineFit out{0, 0, (lo + hi) / 2};
    fit(out.frequency, &out.amplitude, &out.offset, &out.phase);
    return out;
}

class Fidelity : public BenchviewScpiTest {
protected:
    // The program on these four signals, from this power-on setup; returns once SCPI answers.
    void startWith(const std::array<simboard::TSignal, 4>& signals, const std::function<void(database&)>& setup)
    {
        simboard::TScenario s = simboard::defaultScenario();
        s.inputs = signals;
        signals_ = signals;
        std::ofstream(hostPath(simboard::kScenarioPath)) << simboard::scenarioToJson(s);
        ASSERT_EQ(writePowerOnSetup(setup), 0);
        start({"BENCHVIEW_WS_LOOPBACK_ONLY=1", "BENCHVIEW_HTTP_LOOPBACK_ONLY=1"});
        ASSERT_TRUE(process_.waitForThread("scpiMgrTcp", kStartTimeout)) << process_.log();
        fd_ = connectClient();
        ASSERT_GE(fd_, 0) << process_.log();
        database prepared = init_par;
        setup(prepared);
        waitForPreparedSetup(prepared.instrumentMode);
    }

    // The prepared setup is applied at the end of start-up by the batch recall, which removes its
    // link, after the requests queued before it: until then the instrument is on its home screen
    // and refuses the mode's queries, each of them then costing a whole reply time-out (a refused
    // query has no reply). Before the home screen the mode read from the setup file is answered
    // for a moment: the mode alone does not tell that start-up has ended.
    void waitForPreparedSetup(int mode)
    {
        const char* word = mode == 64 ? "ANALYS\n\r" : mode == 128 ? "MULT\n\r" : mode == 130 ? "LOG\n\r" : "SCOP\n\r";
        const std::string batchLink = hostPath(kBatchDir) + "/setup.cfg";
        const auto until = std::chrono::steady_clock::now() + kStartTimeout;
        struct stat st;
        while ((::lstat(batchLink.c_str(), &st) == 0 || ask("DEV:MOD?\n") != word)
               && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(200ms);
        ASSERT_EQ(ask("DEV:MOD?\n"), word) << process_.log();
    }

    std::string ask(const std::string& lines, size_t replies = 1)
    {
        if (!writeAll(fd_, lines))
            return "write failed";
        std::string out;
        if (!readReplies(fd_, replies, &out, kReplyTimeoutMs)) {
            char byte;
            const char* why = ::fcntl(fd_, F_GETFD) < 0                              ? "no descriptor: "
                              : ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0 ? "closed: "
                                                                                      : "timeout or error: ";
            return why + out;
        }
        return out;
    }

    double read(const std::string& query) { return number(ask(query + "\n")); }

    // The record of a channel, as four-byte words: volts = (code - zero) x volts a code.
    TTrace traceOf(int channel, double voltsPerDiv, double secondsPerSample)
    {
        TTrace out;
        if (ask("FORM INT\nTRAC:LIM 0,99999,1\n*OPC?\n") != "1\n\r")
            return out;
        if (!writeAll(fd_, "TRAC? INT" + std::to_string(channel) + "\n"))
            return out;
        const std::string block = readExactly(fd_, 400010, kReplyTimeoutMs);
        if (block.size() != 400010u || block.compare(0, 8, "#6400000") != 0)
            return out;
        const double voltsPerCode = voltsPerDiv / 32760.0;
        for (size_t i = 0; i < 100000; ++i) {
            uint32_t w = 0;
            std::memcpy(&w, block.data() + 8 + 4 * i, 4);
            if (w >= 0x40000000u)
                continue;
            out.t.push_back(double(i) * secondsPerSample);
            out.v.push_back((double(w & 0xFFFFF) - 524256.0) * voltsPerCode);
            out.interpolated.push_back((w & 0x20000000u) != 0);
        }
        return out;
    }

    // Asks until the query has a value (the prepared setup applies at the end of start-up and
    // the first acquisitions follow); false after the time-out.
    bool waitForValue(const std::string& query, std::chrono::seconds timeout = kStartTimeout,
                      const std::function<bool(double)>& ready = [](double v) { return !std::isnan(v); })
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready(read(query)))
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    // The trigger source's own record at every equivalent-time base (100 ns to 500 us a
    // division), a sine of `frequency` on channel 1 triggered at its rising zero crossing: each
    // record merges many triggers, each sampled at its own fraction of the converter's period,
    // so each must place the crossing where the others do. The record against the sine point by
    // point, and MEAS:FREQ? read three times, wherever the record's positions can hold it.
    void triggerSourceSineAtEveryEquivalentTimeBase(double frequency)
    {
        constexpr int kSensitivity = 7;
        const simboard::TSignal sine = signal("sine", 2.0, 0.0, frequency);
        startWith({sine, dc(0.0), dc(0.0), dc(0.0)}, [](database& d) {
            d.instrumentMode = 16;
            d.trigMode = 1;
            d.traceOnCh1 = 1;
            d.traceOnCh2 = d.traceOnCh3 = d.traceOnCh4 = 0;
            d.couplingCh1 = 1;
            d.sensitivityCh1 = kSensitivity;
        });
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(ask("*CLS\nTRIG:SOUR INT1;SLOP POS;LEV 0\n*OPC?\n"), "1\n\r");
        ASSERT_EQ(ask("SYST:ERR?\n"), kNoError);
        const double amplitude = sine.vpp / 2;
        const double step = kVoltsPerDiv[kSensitivity] / kStepsPerDivision;
        std::vector<TRow> rows;
        std::printf("\n%g Hz sine, trigger source's record and MEAS:FREQ? at each base\n", frequency);
        // One bound for the whole table: a record that never comes right costs it once.
        THangDeadline deadline;
        for (const double secondsPerDiv :
             {100e-9, 200e-9, 500e-9, 1e-6, 2e-6, 4e-6, 10e-6, 20e-6, 50e-6, 100e-6, 200e-6, 500e-6}) {
            char setup[64];
            std::snprintf(setup, sizeof setup, "DISP:TRAC:X:PDIV %.6g\n*OPC?\n", secondsPerDiv);
            ASSERT_EQ(ask(setup), "1\n\r");
            ASSERT_EQ(ask("SYST:ERR?\n"), kNoError) << setup;
            ASSERT_TRUE(waitForValue("MEAS:MAX? INT1")) << secondsPerDiv << "\n" << process_.log();
            const double dt = secondsPerDiv / 10000.0;
            const double perPeriod = 1.0 / (frequency * dt);  // record positions a period
            char name[64];
            std::snprintf(name, sizeof name, "%g Hz at %g s/div ", frequency, secondsPerDiv);
            const std::string n = name;

            // Point by point against the sine through 0 V rising at the trigger, position 50,000;
            // the words before the first measured one and after the last are extrapolated. Within
            // two converter steps and the sine's change over three positions: a sample stands at a
            // whole position (its place and its residual delay truncated, up to two), and the
            // vernier's window follows the codes' range to a few codes (at 100 ns/div a code is a
            // third of a position). With fewer than 20 positions a period that change grows beyond
            // what says anything: reported only.
            const bool judged = perPeriod >= 20;
            const double bound = 2 * step + amplitude * 2 * kPi * 3 / perPeriod;
            double worst = 0, squares = 0;
            size_t counted = 0, outside = 0;
            do {
                // Many triggers, each at its own fraction of the converter's period, fill it.
                std::this_thread::sleep_for(1s);
                const TTrace trace = traceOf(1, kVoltsPerDiv[kSensitivity], dt);
                ASSERT_GT(trace.t.size(), 90000u) << n;
                size_t first = trace.t.size(), last = 0;
                for (size_t i = 0; i < trace.t.size(); ++i)
                    if (!trace.interpolated[i]) {
                        first = std::min(first, i);
                        last = i;
                    }
                worst = squares = 0;
                counted = outside = 0;
                for (size_t i = first; i <= last && i < trace.t.size(); ++i) {
                    const double truth = amplitude * std::sin(2 * kPi * frequency * (trace.t[i] - 50000 * dt));
                    const double e = std::fabs(trace.v[i] - truth);
                    worst = std::max(worst, e);
                    squares += e * e;
                    ++counted;
                    outside += e > bound;
                }
            } while (judged && worst > bound && deadline.ahead());
            const double rms = std::sqrt(squares / std::max<size_t>(counted, 1));
            std::printf("%-36s record: %zu points, rms %.4f V, worst %.4f V, %zu beyond %.4f V%s\n", n.c_str(),
                        counted, rms, worst, outside, bound, judged ? "" : " (reported only)");
            if (judged)
                rows.push_back({n + "record: worst point off the sine (V)", worst, 0.0, bound});

            // The frequency, three reads, where the measurement window (90 % of the record) holds
            // two periods or more: any value within half a percent down to two positions a period,
            // and a value at all from 20 positions on; below 20 no value may come (the edge search
            // steps over a period's crossings, a sample stands up to two positions off its place),
            // never a wrong one. The period is the span of the counted periods over their count,
            // not whole positions, and a query measures a record only once its positions are
            // filled: the trace read above starts it again, and its first triggers alone, one
            // position in 40, showed a sine of 20 positions a period twice as long. Under two
            // positions a period (the aliases) reported only: each sample then shows the sine at
            // the part of a position its placement dropped, which can follow the position steadily
            // enough to draw a clean sine of a few positions a period (40/7 at 100 MHz and
            // 100 us/div), and no reading of the record tells that from a real one.
            double worstRead = std::nan("");
            int values = 0;
            for (int k = 0; k < 3; ++k) {
                const double f = read("MEAS:FREQ? INT1");
                if (!std::isnan(f)) {
                    ++values;
                    if (std::isnan(worstRead) || std::fabs(f - frequency) >= std::fabs(worstRead - frequency))
                        worstRead = f;
                }
                std::this_thread::sleep_for(200ms);
            }
            const bool windowHolds = 0.9 * 100000 / perPeriod >= 2;
            // At two positions a period itself one position of placement is half a period, and
            // the record can beat: a loaded run read 295 Hz for 10 MHz at 500 us/div. Reported
            // only, as the aliases below it are.
            const bool measurable = windowHolds && perPeriod > 2.5;
            const bool valueDue = windowHolds && perPeriod >= 20;
            std::printf("%-36s MEAS:FREQ? worst of three %.6g (%+.3f %%), %d of 3 with a value%s\n", n.c_str(),
                        worstRead, 100 * (worstRead - frequency) / frequency, values,
                        measurable ? "" : " (reported only)");
            if (measurable && (values > 0 || valueDue))
                rows.push_back({n + "MEAS:FREQ? worst of three", worstRead, frequency, frequency * kRelative});
        }
        checkTable(("The trigger source's own record and frequency, " + std::to_string(frequency / 1e6) +
                    " MHz sine").c_str(),
                   rows);
    }

    std::array<simboard::TSignal, 4> signals_;
    int fd_ = -1;
};

// The scope at 40 ms/div: a sine with offset, a 25 % square with edges faster than a sample, a
// small DC level and a triangle; the window of the measurements (90 % of the record, 0.36 s)
// holds whole periods of each, so the window's mean and RMS are the signal's. Then a sine fitted
// to the transferred record of channel 1.
TEST_F(Fidelity, ScopeMeasurementsAndTraceTransfer)
{
    const std::array<simboard::TSignal, 4> signals = {
        signal("sine", 2.0, 0.5, 50.0), signal("square", 3.0, 0.0, 100.0, 25.0), dc(0.1),
        signal("triangle", 2.0, 0.0, 50.0)};
    const int sensitivity[4] = {7, 7, 8, 7};
    startWith(signals, [&](database& d) {
        d.instrumentMode = 16;
        // One acquisition, held whole: a query during a run may meet a record the next
        // acquisition has begun to refill.
        d.trigMode = 2;
        d.timeBaseIndex = kFortyMsPerDiv;
        d.userTimeBase = kFortyMsPerDiv;
        d.traceOnCh1 = d.traceOnCh2 = d.traceOnCh3 = d.traceOnCh4 = 1;
        d.couplingCh1 = d.couplingCh2 = d.couplingCh3 = d.couplingCh4 = 1;
        d.sensitivityCh1 = static_cast<int16_t>(sensitivity[0]);
        d.sensitivityCh2 = static_cast<int16_t>(sensitivity[1]);
        d.sensitivityCh3 = static_cast<int16_t>(sensitivity[2]);
        d.sensitivityCh4 = static_cast<int16_t>(sensitivity[3]);
    });
    for (int ch = 1; ch <= 4; ++ch)
        ASSERT_TRUE(waitForValue("MEAS:MAX? INT" + std::to_string(ch))) << ch << "\n" << process_.log();
    // A few acquisitions with every channel in place.
    std::this_thread::sleep_for(1s);

    std::vector<TRow> rows;
    for (int ch = 0; ch < 4; ++ch) {
        const simboard::TSignal& s = signals[ch];
        const TTruth t = truthOf(s);
        const double step = kVoltsPerDiv[sensitivity[ch]] / kStepsPerDivision;
        const std::string in = " INT" + std::to_string(ch + 1);
        const std::string name = "CH" + std::to_string(ch + 1) + " " + s.shape + " ";
        const auto level = [&](const char* label, const char* query, double truth) {
            rows.push_back({name + label, read(std::string(query) + in), truth, tolerance(truth, step)});
        };
        // Times within half a percent, or two samples (the edge search visits every other one).
        const auto time = [&](const char* label, const char* query, double truth) {
            rows.push_back({name + label, read(std::string(query) + in), truth, tolerance(truth, 2 * kSamplePeriod)});
        };
        level("max", "MEAS:MAX?", t.max);
        level("min", "MEAS:MIN?", t.min);
        level("peak-to-peak", "MEAS:PTP?", t.max - t.min);
        level("mean", "MEAS:VOLT?", t.mean);
        rows.push_back({name + "RMS over the interval", read("MEAS:AC?" + in + ",INT"), t.rms, tolerance(t.rms, step)});
        if (s.shape == "dc") {
            // A level without cycles has no RMS over whole cycles.
            rows.push_back({name + "RMS over whole cycles", read("MEAS:AC?" + in), NAN, 0});
            level("high", "MEAS:HIGH?", t.max);
            level("low", "MEAS:LOW?", t.min);
            rows.push_back({name + "frequency", read("MEAS:FREQ?" + in), NAN, 0});
            continue;
        }
        level("RMS over whole cycles", "MEAS:AC?", t.rms);
        time("period", "MEAS:PER?", 1.0 / s.frequency);
        rows.push_back({name + "frequency", read("MEAS:FREQ?" + in), s.frequency,
                        tolerance(s.frequency, s.frequency * s.frequency * 2 * kSamplePeriod)});
        if (s.shape == "square") {
            level("high", "MEAS:HIGH?", t.max);
            level("low", "MEAS:LOW?", t.min);
            level("amplitude", "MEAS:AMPL?", t.max - t.min);
            rows.push_back({name + "duty cycle", read("MEAS:PDUT?" + in), s.duty,
                            tolerance(s.duty, 100.0 * s.frequency * 2 * kSamplePeriod)});
            time("positive width", "MEAS:PWID?", s.duty / 100.0 / s.frequency);
            time("negative width", "MEAS:NWID?", (1.0 - s.duty / 100.0) / s.frequency);
            // Its edges take no time: there is no rise time to show.
            rows.push_back({name + "rise time", read("MEAS:RTIME?" + in), NAN, 0});
            rows.push_back({name + "fall time", read("MEAS:FTIME?" + in), NAN, 0});
        }
        if (s.shape == "triangle") {
            // From 10 % to 90 % of the high and low levels, on a ramp of 2 vpp x f volts a
            // second. The levels are the means of the histogram's end groups, which on a
            // triangle lie a little inside its peaks: the instrument's levels are taken.
            const double span = read("MEAS:HIGH?" + in) - read("MEAS:LOW?" + in);
            const double ramp = 2.0 * s.vpp * s.frequency;
            time("rise time (10-90 % of high-low)", "MEAS:RTIME?", 0.8 * span / ramp);
            time("fall time (10-90 % of high-low)", "MEAS:FTIME?", 0.8 * span / ramp);
        }
    }
    // An RMS can never exceed the largest magnitude of the signal.
    for (int ch = 0; ch < 4; ++ch) {
        const std::string in = " INT" + std::to_string(ch + 1);
        const double bound = std::max(std::fabs(read("MEAS:MAX?" + in)), std::fabs(read("MEAS:MIN?" + in)));
        for (const std::string& form : {in + ",INT", in}) {
            const double rms = read("MEAS:AC?" + form);
            if (!std::isnan(rms)) {
                EXPECT_LE(rms, bound) << "MEAS:AC?" << form;
            }
        }
    }
    checkTable("Scope, 40 ms/div (MEAS queries)", rows);

    const TTrace trace = traceOf(1, kVoltsPerDiv[sensitivity[0]], kSamplePeriod);
    ASSERT_GT(trace.t.size(), 90000u);
    const TSineFit fit = fitSine(trace, signals[0].frequency);
    const double amplitude = fit.amplitude, offset = fit.offset, f = fit.frequency;
    const double step = kVoltsPerDiv[sensitivity[0]] / kStepsPerDivision;
    const std::string title = "Trace transfer of channel 1 (a sine fitted to the " + std::to_string(trace.t.size()) +
                              " samples of TRAC? INT1)";
    checkTable(title.c_str(),
               {{"amplitude (peak)", amplitude, signals[0].vpp / 2, tolerance(signals[0].vpp / 2, 0)},
                {"frequency", f, signals[0].frequency, 1e-4 * signals[0].frequency},
                {"offset", offset, signals[0].offset, tolerance(signals[0].offset, step)}});
}

// Time bases below 1 ms/div build their record from many acquisitions in equivalent time, each
// one sampling at its own fraction of the converter's period: a moving signal must read there as
// it does in real time. Two sines, each at two such bases: MEAS:MAX?, MEAS:MIN? and the offset
// and amplitude of a sine fitted to the transferred record; then 15 reads a base of maximum,
// minimum, peak to peak and RMS in one message each, which must all be of one record.
TEST_F(Fidelity, SinesAtEquivalentTimeBases)
{
    const std::array<simboard::TSignal, 4> signals = {signal("sine", 2.0, 0.0, 1000.0), signal("sine", 1.0, 0.0, 1e6),
                                                      dc(0.0), dc(0.0)};
    const int sensitivity[2] = {8, 6};
    startWith(signals, [&](database& d) {
        d.instrumentMode = 16;
        d.trigMode = 1;
        d.traceOnCh1 = d.traceOnCh2 = 1;
        d.traceOnCh3 = d.traceOnCh4 = 0;
        d.couplingCh1 = d.couplingCh2 = 1;
        d.sensitivityCh1 = static_cast<int16_t>(sensitivity[0]);
        d.sensitivityCh2 = static_cast<int16_t>(sensitivity[1]);
    });
    ASSERT_FALSE(HasFatalFailure());
    // Each channel triggers its own record: the other one is not synchronous with it.
    struct TCase {
        int channel;
        double secondsPerDiv;
    };
    std::vector<TRow> rows;
    for (const TCase& c : {TCase{1, 500e-6}, TCase{1, 200e-6}, TCase{2, 1e-6}, TCase{2, 200e-9}}) {
        const simboard::TSignal& s = signals[c.channel - 1];
        const int sens = sensitivity[c.channel - 1];
        const std::string in = " INT" + std::to_string(c.channel);
        char setup[96];
        std::snprintf(setup, sizeof setup, "TRIG:SOUR INT%d\nDISP:TRAC:X:PDIV %.6g\n*OPC?\n", c.channel,
                      c.secondsPerDiv);
        ASSERT_EQ(ask(setup), "1\n\r");
        ASSERT_EQ(ask("SYST:ERR?\n"), kNoError) << setup;
        ASSERT_TRUE(waitForValue("MEAS:MAX?" + in)) << process_.log();
        const double step = kVoltsPerDiv[sens] / kStepsPerDivision;
        const TTruth truth = truthOf(s);
        char name[64];
        std::snprintf(name, sizeof name, "CH%d %g Hz sine at %g s/div ", c.channel, s.frequency, c.secondsPerDiv);
        const std::string n = name;
        // The record fills from acquisitions at every fraction of the converter's period: until
        // each of its positions is of the new time base, no sine of the signal's frequency fits.
        TTrace trace;
        TSineFit fit{0, 0, 0};
        const auto fitBy = std::chrono::steady_clock::now() + kStartTimeout;
        do {
            std::this_thread::sleep_for(2s);
            trace = traceOf(c.channel, kVoltsPerDiv[sens], c.secondsPerDiv / 10000.0);
            ASSERT_GT(trace.t.size(), 90000u) << n;
            fit = fitSine(trace, s.frequency);
        } while (std::fabs(fit.amplitude - s.vpp / 2) > 0.02 * s.vpp / 2 && std::chrono::steady_clock::now() < fitBy);
        rows.push_back({n + "max", read("MEAS:MAX?" + in), truth.max, tolerance(truth.max, step)});
        rows.push_back({n + "min", read("MEAS:MIN?" + in), truth.min, tolerance(truth.min, step)});
        rows.push_back({n + "frequency", read("MEAS:FREQ?" + in), s.frequency, tolerance(s.frequency, 0)});
        rows.push_back({n + "offset (fitted)", fit.offset, truth.mean, tolerance(truth.mean, step)});
        rows.push_back({n + "amplitude (fitted)", fit.amplitude, s.vpp / 2, tolerance(s.vpp / 2, step)});
        // The queries of one message read one record, though the acquisitions between them
        // change it: peak to peak is that record's maximum less its minimum, to the replies'
        // rounding (four digits each).
        int mixed = 0;
        double worst = 0;
        for (int k = 0; k < 15; ++k) {
            const std::string reply = ask("MEAS:MAX?" + in + ";MIN?" + in + ";PTP?" + in + ";AC?" + in + "\n", 4);
            double v[4] = {NAN, NAN, NAN, NAN};
            size_t at = 0;
            for (double& x : v) {
                x = number(reply.substr(at));
                at = reply.find("\n\r", at);
                if (at == std::string::npos)
                    break;
                at += 2;
            }
            ASSERT_FALSE(std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]) || std::isnan(v[3])) << reply;
            const double off = std::fabs(v[2] - (v[0] - v[1]));
            worst = std::max(worst, off);
            mixed += off > 5e-4 * (std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2])) ? 1 : 0;
        }
        char what[96];
        std::snprintf(what, sizeof what, "%sreads of 15 with PTP not MAX-MIN (worst %.4g)", n.c_str(), worst);
        rows.push_back({what, double(mixed), 0.0, 0.0});
    }
    checkTable("Sines at equivalent-time bases (MEAS queries, a sine fitted to TRAC? INT1 and INT2)", rows);
}

// The trigger source's record and frequency at every equivalent-time base, one sine a case (the
// cases run beside each other).
TEST_F(Fidelity, TriggerSourceAtEveryEquivalentTimeBaseOneMegahertz)
{
    triggerSourceSineAtEveryEquivalentTimeBase(1e6);
}

TEST_F(Fidelity, TriggerSourceAtEveryEquivalentTimeBaseTenMegahertz)
{
    triggerSourceSineAtEveryEquivalentTimeBase(10e6);
}

TEST_F(Fidelity, TriggerSourceAtEveryEquivalentTimeBaseFiftyMegahertz)
{
    triggerSourceSineAtEveryEquivalentTimeBase(50e6);
}

TEST_F(Fidelity, TriggerSourceAtEveryEquivalentTimeBaseHundredMegahertz)
{
    triggerSourceSineAtEveryEquivalentTimeBase(100e6);
}

// A channel beside the trigger source reads its own signal at the equivalent-time bases: channel
// 1's 1 kHz sine triggers at its rising zero crossings, channel 3 carries a 10 Hz triangle that
// does not repeat with them, its peaks half a millisecond from every trigger, beyond each window.
// Each record of channel 3 is then a piece of one ramp: peak to peak its slope times the
// measurement window, no frequency, and every transferred point on the triangle (fitted to the
// record's own instant).
TEST_F(Fidelity, AChannelBesideTheTriggerSourceReadsItsOwnSignal)
{
    simboard::TSignal triangle = signal("triangle", 2.0, 0.0, 10.0);
    triangle.phase = 358.2;  // the lowest point at 0.5 ms, then every 50 ms a peak
    const std::array<simboard::TSignal, 4> signals = {signal("sine", 2.0, 0.0, 1000.0), dc(0.0), triangle, dc(0.0)};
    constexpr int kSensitivity = 7;
    startWith(signals, [&](database& d) {
        d.instrumentMode = 16;
        d.trigMode = 1;
        d.traceOnCh1 = d.traceOnCh3 = 1;
        d.traceOnCh2 = d.traceOnCh4 = 0;
        d.couplingCh1 = d.couplingCh3 = 1;
        d.sensitivityCh1 = 8;
        d.sensitivityCh3 = kSensitivity;
    });
    ASSERT_FALSE(HasFatalFailure());
    const double step = kVoltsPerDiv[kSensitivity] / kStepsPerDivision;
    const double slope = 2.0 * triangle.vpp * triangle.frequency;  // volts a second on each ramp
    // The scenario's triangle at time t.
    const auto truthAt = [&](double t) {
        const double x = triangle.frequency * t + triangle.phase / 360.0;
        const double f = x - std::floor(x);
        return triangle.vpp / 2 * (f < 0.5 ? 4 * f - 1 : 3 - 4 * f);
    };
    // The worst distance of a record's points from the triangle at the instant t0 + i x dt that
    // fits them best (a search over one period, then around the best instant).
    const auto worstFromTriangle = [&](const TTrace& trace) {
        const auto residual = [&](double t0, size_t stride, bool worst) {
            double sum = 0, most = 0;
            for (size_t i = 0; i < trace.t.size(); i += stride) {
                const double e = trace.v[i] - truthAt(t0 + trace.t[i]);
                sum += e * e;
                most = std::max(most, std::fabs(e));
            }
            return worst ? most : sum;
        };
        const double period = 1.0 / triangle.frequency;
        const size_t coarse = std::max<size_t>(trace.t.size() / 250, 1);
        double best = 0, bestResidual = 1e300;
        for (int k = 0; k < 20000; ++k) {
            const double r = residual(period * k / 20000, coarse, false);
            if (r < bestResidual)
                bestResidual = r, best = period * k / 20000;
        }
        const double around = best;
        for (int k = -500; k <= 500; ++k) {
            const double t0 = around + period / 20000 * k / 500;
            const double r = residual(t0, coarse / 10 + 1, false);
            if (r < bestResidual)
                bestResidual = r, best = t0;
        }
        return residual(best, 1, true);
    };
    ASSERT_EQ(ask("*CLS\nTRIG:SOUR INT1;SLOP POS;LEV 0\n*OPC?\n"), "1\n\r");
    ASSERT_EQ(ask("SYST:ERR?\n"), kNoError);
    std::vector<TRow> rows;
    for (const double secondsPerDiv : {100e-6, 10e-6, 1e-6}) {
        char setup[64];
        std::snprintf(setup, sizeof setup, "DISP:TRAC:X:PDIV %.6g\n*OPC?\n", secondsPerDiv);
        ASSERT_EQ(ask(setup), "1\n\r");
        ASSERT_EQ(ask("SYST:ERR?\n"), kNoError) << setup;
        ASSERT_TRUE(waitForValue("MEAS:PTP? INT3")) << process_.log();
        // Many triggers, each at its own fraction of the converter's period, into the record.
        std::this_thread::sleep_for(2s);
        char name[64];
        std::snprintf(name, sizeof name, "CH3 10 Hz triangle at %g s/div, trigger CH1 ", secondsPerDiv);
        const std::string n = name;
        const double dt = secondsPerDiv / 10000.0;
        // Two triggers either side of a turn of the ramp meet one level and rightly merge; their
        // record gives no value until the next trigger starts it again.
        std::string reply = ask("MEAS:PTP? INT3;FREQ? INT3\n", 2);
        for (const auto end = std::chrono::steady_clock::now() + kStartTimeout;
             std::isnan(number(reply)) && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(200ms);
            reply = ask("MEAS:PTP? INT3;FREQ? INT3\n", 2);
        }
        const size_t second = reply.find("\n\r");
        const double ptp = number(reply);
        const double frequency = second == std::string::npos ? NAN : number(reply.substr(second + 2));
        const double ptpTruth = slope * 89999 * dt;  // the window's samples 5000 to 94999 on one ramp
        // Its maximum and its minimum each to a converter step.
        rows.push_back({n + "peak to peak", ptp, ptpTruth, tolerance(ptpTruth, 2 * step)});
        rows.push_back({n + "frequency (no whole period)", frequency, NAN, 0});
        const TTrace trace = traceOf(3, kVoltsPerDiv[kSensitivity], dt);
        ASSERT_GT(trace.t.size(), 90000u) << n;
        rows.push_back({n + "TRAC? worst point off the triangle", worstFromTriangle(trace), 0.0, 2 * step});
    }
    checkTable("A channel beside the trigger source (MEAS queries and TRAC? INT3 against its triangle)", rows);
}

// The display points (TRAC? IMG1) decoded by their own DIF header, as a client decodes them, at
// 1 ms/div: in time a point every 40 samples of the record (4 us), in the spectrum 50 Hz a point.
// The sine fitted to the time points is the scenario's, rising through the trigger level (0 V) at
// the start of the display (the trigger lies a whole number of its periods away); the spectrum's
// line lies at the sine's frequency with its RMS level.
TEST_F(Fidelity, DisplayPointsDecodedByTheirHeader)
{
    const simboard::TSignal sine = signal("sine", 2.0, 0.0, 1000.0);
    startWith({sine, dc(0.0), dc(0.0), dc(0.0)}, [](database& d) {
        d.instrumentMode = 16;
        d.timeBaseIndex = d.userTimeBase = 18;
        d.traceOnCh1 = 1;
        d.traceOnCh2 = d.traceOnCh3 = d.traceOnCh4 = 0;
        d.couplingCh1 = 1;
        d.sensitivityCh1 = 8;
    });
    ASSERT_TRUE(waitForValue("MEAS:MAX? INT1")) << process_.log();
    ASSERT_EQ(ask("*CLS\nTRIG:SOUR INT1;SLOP POS;LEV 0\n*OPC?\n"), "1\n\r");
    ASSERT_EQ(ask("SYST:ERR?\n"), kNoError);
    std::this_thread::sleep_for(1s);
    // The points and their header: x = SCAL x index, y = SCAL x code + OFFS; empty points left out.
    struct TPoints {
        double xScale = 0, yScale = 0, yOffset = 0;
        std::string xUnit, yUnit;
        TTrace trace;
    };
    const auto points = [&] {
        TPoints out;
        if (ask("FORM INT\nFORM:DINT ON\n*OPC?\n") != "1\n\r" || !writeAll(fd_, "TRAC? IMG1\n"))
            return out;
        std::string reply;
        for (THangDeadline end;
             (reply.size() < 5 || reply.compare(reply.size() - 5, 5, ")))\n\r") != 0) && end.ahead();) {
            const std::string more = readExactly(fd_, 1, 2000);
            reply += more;
        }
        char xUnit[8] = {}, yUnit[8] = {};
        int size = 0, ySize = 0, consumed = 0;
        if (std::sscanf(reply.c_str(),
                        "(DIF (VER 1999.1) DIM=X (TYPE IMPL SCAL %lf SIZE %d UNITs \"%7[^\"]\") DIM=Y (TYPE EXPL SCAL %lf "
                        "SIZE %d OFFS %lf UNIT \"%7[^\"]\") DATA (CURV (#510000%n",
                        &out.xScale, &size, xUnit, &out.yScale, &ySize, &out.yOffset, yUnit, &consumed) != 7
            || consumed == 0 || size != 2500 || reply.size() < size_t(consumed) + 10000)
            return out;
        out.xUnit = xUnit;
        out.yUnit = yUnit;
        for (int i = 0; i < size; ++i) {
            uint32_t w = 0;
            std::memcpy(&w, reply.data() + consumed + 4 * i, 4);
            if (w >= 0x40000000u)
                continue;
            out.trace.t.push_back(double(i) * out.xScale);
            out.trace.v.push_back(double(w) * out.yScale + out.yOffset);
        }
        return out;
    };
    std::vector<TRow> rows;
    const TPoints time = points();
    ASSERT_GT(time.trace.t.size(), 2000u) << time.xScale;
    EXPECT_EQ(time.xUnit, "S");
    EXPECT_EQ(time.yUnit, "V");
    const TSineFit fit = fitSine(time.trace, sine.frequency);
    const double step = kVoltsPerDiv[8] / kStepsPerDivision;
    rows.push_back({"time: seconds a point", time.xScale, 4e-6, 0.0});
    rows.push_back({"time: frequency (fitted)", fit.frequency, sine.frequency, 1e-3 * sine.frequency});
    rows.push_back({"time: amplitude (fitted)", fit.amplitude, sine.vpp / 2, tolerance(sine.vpp / 2, step)});
    rows.push_back({"time: offset (fitted)", fit.offset, sine.offset, tolerance(sine.offset, step)});
    // Within two points of the display's start: a trace upside down is half a period off.
    const double phase = std::remainder(fit.phase, 2 * kPi) * 180 / kPi;
    rows.push_back({"time: phase at the display's start (degrees)", phase, 0.0, 2 * 4e-6 * sine.frequency * 360});

    // The spectrum on the logarithmic scale: the line's point, away from the DC point.
    TWsTestClient client;
    ASSERT_TRUE(client.ok());
    client.target(boardPort(50010));
    client.exchange("/horizontalScope?p0=1&p7=1");
    std::this_thread::sleep_for(2s);
    TPoints spectrum;
    for (THangDeadline end; spectrum.xUnit != "Hz" && end.ahead();) {
        spectrum = points();
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_EQ(spectrum.xUnit, "Hz");
    EXPECT_EQ(spectrum.yUnit, "dBV");
    size_t line = 0;
    for (size_t i = 0; i < spectrum.trace.t.size(); ++i)
        if (spectrum.trace.t[i] > 2 * spectrum.xScale
            && (line == 0 || spectrum.trace.v[i] > spectrum.trace.v[line]))
            line = i;
    ASSERT_GT(line, 0u);
    rows.push_back({"spectrum: hertz a point", spectrum.xScale, 50.0, 0.0});
    rows.push_back({"spectrum: frequency of the line", spectrum.trace.t[line], sine.frequency, spectrum.xScale});
    rows.push_back({"spectrum: level of the line (dBV)", spectrum.trace.v[line],
                    20 * std::log10(sine.vpp / 2 / std::sqrt(2.0)), 0.5});
    checkTable("Display points decoded by their DIF header (1 kHz sine, 1 ms/div)", rows);
}

// The multimeter: a DC level, a sine with offset, 50 Hz and 2 kHz squares of 25 % duty, each
// read ten times in a row in DC, AC and AC+DC; every reading must be right, not their mean.
TEST_F(Fidelity, MultimeterReadingsInARow)
{
    const std::array<simboard::TSignal, 4> signals = {
        dc(3.3), signal("sine", 2.0, 1.0, 1000.0), signal("square", 3.0, 0.0, 50.0, 25.0),
        signal("square", 3.0, 0.0, 2000.0, 25.0)};
    startWith(signals, [](database& d) {
        d.instrumentMode = 128;
        d.meterFunction = 0;
        d.traceOnCh1 = d.traceOnCh2 = d.traceOnCh3 = d.traceOnCh4 = 1;
        d.meterCouplingCh1 = d.meterCouplingCh2 = d.meterCouplingCh3 = d.meterCouplingCh4 = 1;
        d.meterRangeCh1 = d.meterRangeCh2 = d.meterRangeCh3 = d.meterRangeCh4 = 1;
        d.meterAutoRangeCh1 = d.meterAutoRangeCh2 = d.meterAutoRangeCh3 = d.meterAutoRangeCh4 = 0;
        d.meterAuxMeas = 0;  // the boxes show the frequency
    });
    ASSERT_TRUE(waitForValue("MEAS:DMM? INT4")) << process_.log();
    // Range 1: 8 V over four divisions.
    const double step = 2.0 / kStepsPerDivision;
    struct Coupling {
        const char* word;
        const char* name;
        double TTruth::*truth;
    };
    std::vector<TRow> rows;
    for (const Coupling& c : {Coupling{"DC", "DC", &TTruth::mean}, Coupling{"AC", "AC", &TTruth::acRms},
                              Coupling{"ACDC", "AC+DC", &TTruth::rms}}) {
        std::string lines;
        for (int ch = 1; ch <= 4; ++ch)
            lines += "INP" + std::to_string(ch) + ":DMM:COUP " + c.word + "\n";
        ASSERT_EQ(ask(lines + "*OPC?\n"), "1\n\r");
        // The meter starts again with the new coupling: the readings of the new coupling
        // come once its offset is measured again (no value, then 0 until then). A loaded
        // machine took 5 s for channel 1's first: the wait ends at a reading, or at a hang.
        std::this_thread::sleep_for(3s);
        const THangDeadline settleBy;
        // A channel whose truth is 0 (the DC input's AC) waits for a value only: its 0 is a reading.
        for (int ch = 0; ch < 4; ++ch) {
            const bool zeroTruth = truthOf(signals[ch]).*c.truth == 0.0;
            const std::string q = "MEAS:DMM? INT" + std::to_string(ch + 1);
            const auto waiting = [&](double v) { return std::isnan(v) || (v == 0.0 && !zeroTruth); };
            for (double v = read(q); waiting(v) && settleBy.ahead(); v = read(q))
                std::this_thread::sleep_for(200ms);
        }
        std::this_thread::sleep_for(1s);
        std::array<std::vector<double>, 4> readings;
        for (int k = 0; k < 10; ++k) {
            for (int ch = 0; ch < 4; ++ch)
                readings[ch].push_back(read("MEAS:DMM? INT" + std::to_string(ch + 1)));
            std::this_thread::sleep_for(500ms);
        }
        for (int ch = 0; ch < 4; ++ch) {
            const TTruth t = truthOf(signals[ch]);
            const double truth = t.*c.truth;
            // The AC value drops 3.5 mV quadratically, the meter's noise floor.
            const double expected = c.truth == &TTruth::mean ? truth : std::sqrt(std::max(truth * truth - 1.225e-5, 0.0));
            double worst = readings[ch][0], low = 1e300, high = -1e300;
            for (double r : readings[ch]) {
                if (std::isnan(r) || std::fabs(r - expected) > std::fabs(worst - expected))
                    worst = r;
                low = std::min(low, r);
                high = std::max(high, r);
                if (std::isnan(worst))
                    break;
            }
            char what[96];
            std::snprintf(what, sizeof what, "CH%d %s %s (worst of 10, %.4g..%.4g)", ch + 1,
                          signals[ch].shape == "square" ? (signals[ch].frequency < 100 ? "50 Hz square" : "2 kHz square")
                                                         : signals[ch].shape.c_str(),
                          c.name, low, high);
            // The 2 kHz square is the case of a period of a whole number of samples (12.5 at
            // 40 us): it must be read from a set whose edges fall at spread phases.
            rows.push_back({what, worst, expected, tolerance(expected, step)});
        }
    }
    // The frequency line of each channel box, as the web service shows it ("Freq: 1.000 kHz").
    TWsTestClient client;
    ASSERT_TRUE(client.ok());
    client.target(boardPort(50010));
    for (int ch = 0; ch < 4; ++ch) {
        std::vector<std::string> f;
        const std::string request = "/measuresMeter?channel=" + std::to_string(ch + 1);
        ASSERT_TRUE(wsFields(client.exchange(request).bytes, &f)) << request;
        std::string text;
        for (const std::string& field : f)
            if (field.rfind("Freq: ", 0) == 0)
                text = field.substr(6);
        if (text.empty())
            for (const std::string& field : f)
                text += field + "|";
        const double truth = signals[ch].shape == "dc" ? NAN : signals[ch].frequency;
        rows.push_back({"CH" + std::to_string(ch + 1) + " frequency (\"" + text + "\")", textValue(text), truth,
                        tolerance(truth, 0)});
    }
    checkTable("Multimeter, range 8 V (MEAS:DMM?, the frequency from the channel box)", rows);
}

// The recorder entered from the home screen after the multimeter: its auto-ranged channel starts
// on the range the meter chose, also beside a channel held on a fixed range that its signal
// overloads, and its first readings are the signal's. The recorder keeps its ranges, so a range
// chosen on the way would stay for the whole recording.
TEST_F(Fidelity, RecorderFromTheHomeScreenStartsOnTheMetersRanges)
{
    const simboard::TSignal sine = signal("sine", 2.0, 0.0, 50.0);
    const std::array<simboard::TSignal, 4> signals = {sine, dc(0.0), sine, dc(0.0)};
    startWith(signals, [](database& d) {
        d.instrumentMode = 128;
        d.meterFunction = 0;
        d.traceOnCh1 = d.traceOnCh2 = d.traceOnCh3 = d.traceOnCh4 = 1;
        d.meterAutoRangeCh1 = d.meterAutoRangeCh2 = d.meterAutoRangeCh3 = d.meterAutoRangeCh4 = 1;
    });
    ASSERT_TRUE(waitForValue("MEAS:DMM? INT1")) << process_.log();
    // (The queries before the meter came queued their errors.)
    ASSERT_EQ(ask("*CLS\nINP1:DMM:COUP AC\nINP3:DMM:COUP DC\nSENS:RANG3:VOLT 0.8\n*OPC?\n"), "1\n\r");
    ASSERT_EQ(ask("SYST:ERR?\n"), kNoError);
    // The AC value drops 3.5 mV quadratically, the meter's noise floor; range 8 V: 2 V a division.
    const double truth = std::sqrt(truthOf(sine).acRms * truthOf(sine).acRms - 1.225e-5);
    const double step = 2.0 / kStepsPerDivision;
    const auto right = [&](double v) { return std::fabs(v - truth) <= tolerance(truth, step); };
    ASSERT_TRUE(waitForValue("MEAS:DMM? INT1", kHangBound, right)) << read("MEAS:DMM? INT1");
    const double meterRange = read("SENS:RANG1:VOLT?");

    ASSERT_EQ(ask("DEV:MOD HOME\n*OPC?\n"), "1\n\r");
    for (THangDeadline end; ask("DEV:MOD?\n") != "HOME\n\r" && end.ahead();)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(ask("DEV:MOD?\n"), "HOME\n\r");
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(ask("DEV:MOD LOG\n*OPC?\n"), "1\n\r");
    ASSERT_TRUE(waitForValue("MEAS:DMM? INT1", kHangBound, [](double v) { return !std::isnan(v) && v != 0.0; }))
        << process_.log();
    std::vector<TRow> rows;
    rows.push_back({"CH1 range in the multimeter (V)", meterRange, 8.0, 0.0});
    rows.push_back({"CH1 range in the recorder (V)", read("SENS:RANG1:VOLT?"), meterRange, 0.0});
    // The first readings, every one: not a value rising to the signal's.
    double worst = NAN, low = 1e300, high = -1e300;
    for (int k = 0; k < 10; ++k) {
        const double v = read("MEAS:DMM? INT1");
        if (std::isnan(worst) || std::isnan(v) || std::fabs(v - truth) > std::fabs(worst - truth))
            worst = v;
        low = std::min(low, v);
        high = std::max(high, v);
        std::this_thread::sleep_for(300ms);
    }
    char what[96];
    std::snprintf(what, sizeof what, "CH1 AC in the recorder (worst of 10, %.4g..%.4g)", low, high);
    rows.push_back({what, worst, truth, tolerance(truth, step)});
    checkTable("Recorder from the home screen after the multimeter", rows);
}

// The harmonic analyser at 50 Hz: a fundamental with a third and a fifth harmonic of known
// levels and phases, and a DC level that has no frequency, read from the export the analyser
// rewrites at every screen refresh. Then the meter's single-phase power of that voltage (channel
// 1) and a sine current 60 degrees behind it (channel 4).
TEST_F(Fidelity, HarmonicAnalyserAndPowerAtFiftyHertz)
{
    simboard::TSignal distorted = signal("harmonics", 2.3, 0.0, 50.0);
    distorted.harmonics = {1, 0, 0.1, 0, 0.05};
    distorted.harmonicPhases = {0, 0, 30, 0, -60};
    distorted.phase = 63.0;
    simboard::TSignal current = signal("sine", 1.0, 0.0, 50.0);
    current.phase = distorted.phase - 60.0;
    const std::array<simboard::TSignal, 4> signals = {distorted, dc(0.5), dc(0.0), current};
    startWith(signals, [](database& d) {
        d.instrumentMode = 64;
        d.traceOnCh1 = d.traceOnCh2 = d.traceOnCh4 = 1;
        d.sensitivityCh1 = d.sensitivityCh2 = d.sensitivityCh4 = 8;
        d.couplingCh1 = d.couplingCh2 = d.couplingCh4 = 1;
        d.averageCount = 0;
        d.harmonicFreq = 1;
        d.harmOrder = 1;
        d.meterCouplingCh1 = d.meterCouplingCh4 = 1;
        d.meterRangeCh1 = 1;
        d.meterRangeCh4 = 0;
        d.meterAutoRangeCh1 = d.meterAutoRangeCh4 = 0;
    });
    // The export: per channel a block of "Vrms(V),THD(%),Freq(Hz)" values and the rows of ratio,
    // phase and level of orders 1-63.
    const std::string path = hostPath("/media/private/harmonic.txt");
    struct Block {
        std::vector<std::string> values, ratio, phase, level;
    };
    const auto split = [](const std::string& line) {
        std::vector<std::string> out;
        std::stringstream in(line);
        std::string f;
        while (std::getline(in, f, ','))
            out.push_back(f);
        return out;
    };
    const auto parse = [&](const std::string& text, int channel) {
        Block b;
        std::stringstream in(text);
        std::string line;
        const std::string name = "CH" + std::to_string(channel);
        while (std::getline(in, line) && line.rfind(name, 0) != 0) {
        }
        std::getline(in, line);  // heads
        std::getline(in, line);
        b.values = split(line.substr(0, line.find('\r')));
        std::getline(in, line);  // order heads
        for (std::vector<std::string>* row : {&b.ratio, &b.phase, &b.level}) {
            std::getline(in, line);
            *row = split(line.substr(0, line.find('\r')));
        }
        return b;
    };
    Block ch1, ch2;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // Two passes after the first that measured: the averaged levels are settled.
    int measured = 0;
    while (std::chrono::steady_clock::now() < deadline && measured < 3) {
        std::this_thread::sleep_for(1s);
        const std::string text = readWholeFile(path);
        ch1 = parse(text, 1);
        ch2 = parse(text, 2);
        if (ch1.values.size() == 3 && ch1.values[0] != "----" && ch2.values.size() == 3 && ch2.values[0] != "----"
            && ch1.level.size() == 64)
            ++measured;
    }
    ASSERT_EQ(measured, 3) << readWholeFile(path) << process_.log();

    const auto value = [](const std::vector<std::string>& row, size_t i) {
        return i < row.size() ? number(row[i]) : NAN;
    };
    const double norm = 1.15;  // sum of the relative amplitudes
    const double peak = distorted.vpp / 2 / norm;
    const double r3 = 0.1, r5 = 0.05;
    const double rms1 = peak / std::sqrt(2.0);
    // The file prints ratios and the distortion in percent with one decimal.
    const double printed = 0.05;
    const double step = 1.0 / kStepsPerDivision;
    checkTable("Harmonic analyser at 50 Hz (export file)",
               {{"CH1 RMS (V)", value(ch1.values, 0), truthOf(distorted).rms, tolerance(truthOf(distorted).rms, step)},
                {"CH1 THD (%)", value(ch1.values, 1), 100.0 * std::hypot(r3, r5),
                 tolerance(100.0 * std::hypot(r3, r5), printed)},
                {"CH1 fundamental frequency (Hz)", value(ch1.values, 2), 50.0, tolerance(50.0, 0)},
                {"CH1 level of order 1 (V rms)", value(ch1.level, 1), rms1, tolerance(rms1, step)},
                {"CH1 level of order 3 (V rms)", value(ch1.level, 3), r3 * rms1, tolerance(r3 * rms1, step)},
                {"CH1 level of order 5 (V rms)", value(ch1.level, 5), r5 * rms1, tolerance(r5 * rms1, step)},
                {"CH1 ratio of order 3 (%)", value(ch1.ratio, 3), 100.0 * r3, tolerance(100.0 * r3, printed)},
                {"CH1 ratio of order 5 (%)", value(ch1.ratio, 5), 100.0 * r5, tolerance(100.0 * r5, printed)},
                {"CH1 phase of order 3 (degrees)", value(ch1.phase, 3), 30.0, 1.0},
                {"CH1 phase of order 5 (degrees)", value(ch1.phase, 5), -60.0, 1.0},
                // A DC level has no period: no frequency, written as 0.
                {"CH2 (DC) frequency (Hz)", value(ch2.values, 2), 0.0, 0.0}});

    // Power: P the mean of v x i, S the product of the RMS values, Q the rest, PF = P / S.
    ASSERT_EQ(ask("DEV:MOD MULT\nSENS:FUNC POW\nINP4:DMM:COUP AC\n*OPC?\n"), "1\n\r") << process_.log();
    // Until the meter's first power cycle stores its value the power has no value to give (later
    // on a loaded host than the pause below): the replies meanwhile, kept for the table.
    std::vector<double> early;
    ASSERT_TRUE(waitForValue("MEAS:DMM? INT5", kStartTimeout,
                             [&](double v) {
                                 early.push_back(v);
                                 return !std::isnan(v) && v != 0;
                             }))
        << process_.log();
    std::this_thread::sleep_for(3s);
    constexpr int kPoints = 100000;
    double p = 0, v2 = 0, i2 = 0;
    for (int k = 0; k < kPoints; ++k) {
        const double t = (k + 0.5) / kPoints / 50.0;
        double h = 0;
        for (size_t n = 0; n < distorted.harmonics.size(); ++n) {
            const double phi = n < distorted.harmonicPhases.size() ? distorted.harmonicPhases[n] * kPi / 180.0 : 0.0;
            h += distorted.harmonics[n] * std::sin(double(n + 1) * (2 * kPi * 50.0 * t + distorted.phase * kPi / 180.0) + phi);
        }
        const double v = distorted.vpp / 2 * h / norm;
        const double i = current.vpp / 2 * std::sin(2 * kPi * 50.0 * t + current.phase * kPi / 180.0);
        p += v * i;
        v2 += v * v;
        i2 += i * i;
    }
    p /= kPoints;
    const double s = std::sqrt(v2 / kPoints) * std::sqrt(i2 / kPoints);
    const double q = std::sqrt(s * s - p * p);
    std::vector<TRow> rows;
    const size_t zeros = static_cast<size_t>(std::count(early.begin(), early.end(), 0.0));
    rows.push_back({"MEAS:DMM? INT5 replies of 0 before the first power (of " + std::to_string(early.size()) + ")",
                    double(zeros), 0.0, 0.0});
    for (int k = 0; k < 10; ++k) {
        rows.push_back({"P (MEAS:DMM? INT5) reading " + std::to_string(k + 1), read("MEAS:DMM? INT5"), p, tolerance(p, 0)});
        std::this_thread::sleep_for(300ms);
    }
    // The power box as the web service shows it: P, Q, S and the power factor.
    TWsTestClient client;
    ASSERT_TRUE(client.ok());
    client.target(boardPort(50010));
    std::vector<std::string> f;
    ASSERT_TRUE(wsFields(client.exchange("/measuresPower").bytes, &f) && f.size() == 9) << f.size();
    // Four significant digits are shown, the power factor with three decimals.
    rows.push_back({"P (web service text " + f[3] + ")", textValue(f[3]), p, tolerance(p, 0)});
    rows.push_back({"Q (web service text " + f[4] + ")", textValue(f[4]), q, tolerance(q, 0)});
    rows.push_back({"S (web service text " + f[5] + ")", textValue(f[5]), s, tolerance(s, 0)});
    rows.push_back({"PF (web service text " + f[6] + ")", textValue(f[6]), p / s, tolerance(p / s, 0.0005)});
    checkTable("Single-phase power, 50 Hz, current 60 degrees behind", rows);
}

} // namespace

// The recorder on a slow sine of 2000 s: each new reading in the file against the scenario at
// its record's time stamp, 200 ms apart. A record is the meter's smoothed reading at its tick:
// the meter gives a reading each pass (every other record) and holds it while it measures its
// offsets (some 2 s idle, several seconds on a loaded host), so a record repeating the one
// before holds no new reading and is not judged. The scenario's clock and the file's start are
// not the same instant: one time offset is fitted on the new readings, nothing else.
TEST_F(Fidelity, RecorderFollowsASlowSine)
{
    const simboard::TSignal slow = signal("sine", 1.2, 0.1, 0.0005);
    startWith({slow, dc(0.0), dc(0.0), dc(0.0)}, [](database& d) {
        d.instrumentMode = 130;
        d.meterFunction = 0;
        d.traceOnCh1 = 1;
        d.meterCouplingCh1 = 1;
        d.meterRangeCh1 = 0;
        d.meterAutoRangeCh1 = 0;
    });
    ASSERT_TRUE(waitForValue("MEAS:DMM? INT1")) << process_.log();
    std::this_thread::sleep_for(25s);
    // Leaving the recorder writes out what it holds.
    ASSERT_EQ(ask("DEV:MOD SCOP\n*OPC?\n"), "1\n\r");
    // A 128-byte file head, a 64-byte block, the channel's 64-byte description, then one
    // little-endian float a record. The longest recording of the folder. The recorder's view goes
    // once the next mode's view is made, on a loaded host as slow as a start.
    constexpr size_t kHead = 128 + 64 + 64;
    const std::string folder = hostPath("/media/user/logger");
    std::string file;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (file.size() <= kHead + 4 * 50 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(500ms);
        if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (std::string(e->d_name).find(".rec") == std::string::npos)
                    continue;
                std::string content = readWholeFile(folder + "/" + e->d_name);
                if (content.size() > file.size())
                    file = std::move(content);
            }
            ::closedir(d);
        }
    }
    ASSERT_GT(file.size(), kHead + 4 * 50) << file.size();
    std::vector<double> values;
    for (size_t at = kHead; at + 4 <= file.size(); at += 4) {
        float v = 0;
        std::memcpy(&v, file.data() + at, 4);
        values.push_back(v);
    }
    // The first records may precede the meter's first reading, the last follow the mode
    // change; none between them is without a reading.
    while (!values.empty() && !(std::isfinite(values.front()) && values.front() != 0.0))
        values.erase(values.begin());
    while (!values.empty() && !std::isfinite(values.back()))
        values.pop_back();
    // The first two seconds hold the meter's start, before its readings have settled.
    values.erase(values.begin(), values.begin() + std::min<size_t>(10, values.size()));
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }));
    ASSERT_GE(values.size(), 50u);
    // A record holds a new reading where it differs from the one before.
    std::vector<size_t> fresh;
    for (size_t k = 1; k < values.size(); ++k)
        if (values[k] != values[k - 1])
            fresh.push_back(k);
    ASSERT_GE(fresh.size(), 10u) << "the meter's reading changed " << fresh.size() << " times in " << values.size()
                                 << " records";
    const auto truth = [&](double t) {
        return slow.offset + slow.vpp / 2 * std::sin(2 * kPi * slow.frequency * t);
    };
    const auto residual = [&](double shift) {
        double r = 0;
        for (size_t k : fresh)
            r += std::pow(values[k] - truth(shift + 0.2 * double(k)), 2);
        return r;
    };
    // The offset over one period of the signal, then refined.
    const double period = 1.0 / slow.frequency;
    double best = 0;
    for (double s = 0; s < period; s += 1.0)
        if (residual(s) < residual(best))
            best = s;
    for (double step = 0.25; step > 1e-3; step /= 2) {
        if (residual(best - step) < residual(best))
            best -= step;
        else if (residual(best + step) < residual(best))
            best += step;
    }
    // Beside the reading's own half percent: the meter moves its value only a quarter of the way
    // to a reading within 1 % of its half range (0.8 V) of it, so a new record may trail the
    // reading it took by up to three quarters of that, a lag the fitted offset removes only on
    // average (the longer the meter's passes, the more: at a load of 60 the passes took twice as
    // long as idle and the smoothed value reached the limit before each offset measurement); and
    // a reading shows at the next tick, up to a record after it came (the sine's steepest slope
    // over 200 ms).
    constexpr double kHalfRange = 0.8;
    constexpr double kSmoothingReach = 0.75 * 0.01 * kHalfRange;
    const double steepest = kPi * slow.vpp * slow.frequency;
    const double allowed = kRelative * slow.vpp / 2 + kSmoothingReach + steepest * 0.2;
    std::vector<TRow> rows;
    double worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < fresh.size(); ++i) {
        const size_t k = fresh[i];
        const double e = std::fabs(values[k] - truth(best + 0.2 * double(k)));
        if (e > worst) {
            worst = e;
            worstAt = k;
        }
        if (i % 8 == 0)
            rows.push_back({"record " + std::to_string(k) + " (t = " + std::to_string(0.2 * double(k)).substr(0, 5) + " s)",
                            values[k], truth(best + 0.2 * double(k)), allowed});
    }
    rows.push_back({"worst of " + std::to_string(fresh.size()) + " new readings in " + std::to_string(values.size()) +
                        " records (record " + std::to_string(worstAt) + ")",
                    values[worstAt], truth(best + 0.2 * double(worstAt)), allowed});

    // The time between records on the signal's clock, fitted with the offset (about the middle
    // reading, so that the two do not trade). The lag the smoothing leaves varies by at most its
    // reach over the signal's slope, and a record: over the span of the readings that bounds the
    // error of the fitted time.
    const double middle = 0.5 * double(fresh.front() + fresh.back());
    const auto misfit = [&](double at, double spacing) {
        double r = 0;
        for (size_t k : fresh)
            r += std::pow(values[k] - truth(at + spacing * (double(k) - middle)), 2);
        return r;
    };
    double at = best + 0.2 * middle, spacing = 0.2;
    for (double step = 0.5, stretch = 0.01; step > 1e-3; step /= 2, stretch /= 2) {
        for (bool moved = true; moved;) {
            moved = false;
            const double moves[4][2] = {{step, 0.0}, {-step, 0.0}, {0.0, stretch}, {0.0, -stretch}};
            for (const auto& m : moves) {
                if (misfit(at + m[0], spacing + m[1]) < misfit(at, spacing)) {
                    at += m[0];
                    spacing += m[1];
                    moved = true;
                }
            }
        }
    }
    double gentlest = steepest;
    for (size_t k : fresh)
        gentlest = std::min(gentlest, steepest * std::fabs(std::cos(2 * kPi * slow.frequency * (best + 0.2 * double(k)))));
    const double span = 0.2 * double(fresh.back() - fresh.front());
    rows.push_back({"time between records on the signal's clock (s)", spacing, 0.2,
                    0.2 * (kSmoothingReach / gentlest + 0.2) / span});
    checkTable("Recorder, a 1.2 Vpp sine of 2000 s, range 0.8 V (0.5 % of its amplitude and the smoothing's reach)",
               rows);
}

namespace {

// The recorder's files of the folder, the longest one's name and its records (one 32-bit word a
// record for a recording of one channel) after the 256 bytes of its heads.
struct TRecording {
    std::string name;
    std::vector<uint32_t> words;
};

TRecording longestRecording(const std::string& folder)
{
    constexpr size_t kHead = 128 + 64 + 64;
    TRecording best;
    size_t longest = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() < 4 || name.compare(name.size() - 4, 4, ".rec") != 0)
                continue;
            const std::string content = readWholeFile(folder + "/" + name);
            if (content.size() <= longest)
                continue;
            longest = content.size();
            best.name = name;
            best.words.clear();
            for (size_t at = kHead; at + 4 <= content.size(); at += 4) {
                uint32_t w = 0;
                std::memcpy(&w, content.data() + at, 4);
                best.words.push_back(w);
            }
        }
        ::closedir(d);
    }
    return best;
}

bool isNumber(uint32_t word)
{
    float v = 0;
    std::memcpy(&v, &word, 4);
    return std::isfinite(v);
}

double valueOf(uint32_t word)
{
    float v = 0;
    std::memcpy(&v, &word, 4);
    return v;
}

// A value text of a channel box ("max: 22.00 µF"): its number with the prefix applied.
double boxValue(const std::string& text, const std::string& label)
{
    if (text.compare(0, label.size(), label) != 0)
        return NAN;
    const std::string rest = text.substr(label.size());
    char* end = nullptr;
    double v = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str())
        return NAN;
    while (*end == ' ')
        ++end;
    const std::string unit = end;
    if (unit.rfind("\xC2\xB5", 0) == 0 || unit.rfind("\xCE\xBC", 0) == 0 || unit.rfind("u", 0) == 0)
        v *= 1e-6;
    else if (unit.rfind("n", 0) == 0)
        v *= 1e-9;
    else if (unit.rfind("p", 0) == 0)
        v *= 1e-12;
    else if (unit.rfind("m", 0) == 0)
        v *= 1e-3;
    return v;
}

} // namespace

// The recorder on a range the signal overloads: a sine of +-1 V and 20 s on channel 3 held on the
// 0.8 V range. Every record between the first and the last reading holds a value or the file's
// word of no value between readings on the overload's own side; the viewer's search for "CH3 > 0.75 V for 1 s" in that file dates
// each rising crossing of 0.75 V (the event index: the last record before the excursion), which
// lies less than 1 s before the overload, within one record of the meter's last reading before
// it (or of the first record that shows the excursion, when that reading was below the level).
// The meter gives a reading every other record and holds it while it measures its offsets (some
// 2 s): a record repeating the one before holds no new reading. The scenario's clock and the
// file's start differ by one offset, fitted on the records that hold new readings.
TEST_F(Fidelity, RecorderThroughOverloadsDatesEventsAtTheCrossings)
{
    const simboard::TSignal slow = signal("sine", 2.0, 0.0, 0.05);
    startWith({dc(0.0), dc(0.0), slow, dc(0.0)}, [](database& d) {
        d.instrumentMode = 130;
        d.meterFunction = 0;
        d.traceOnCh1 = 0;
        d.traceOnCh3 = 1;
        d.meterCouplingCh3 = 1;
        d.meterRangeCh3 = 0;
        d.meterAutoRangeCh3 = 0;
    });
    ASSERT_TRUE(waitForValue("MEAS:DMM? INT3")) << process_.log();
    // Three periods and more.
    std::this_thread::sleep_for(66s);
    ASSERT_EQ(ask("DEV:MOD SCOP\n*OPC?\n"), "1\n\r");
    TRecording rec;
    for (THangDeadline end; rec.words.size() < 250 && end.ahead();) {
        std::this_thread::sleep_for(500ms);
        rec = longestRecording(hostPath("/media/user/logger"));
    }
    ASSERT_GE(rec.words.size(), 250u) << rec.name;

    constexpr uint32_t kNoValue = 0x7FC00000u;
    // The first records may precede the meter's first reading, the last follow the mode change.
    size_t first = 0, last = rec.words.size();
    while (first < last && rec.words[first] == kNoValue)
        ++first;
    while (last > first && rec.words[last - 1] == kNoValue)
        --last;
    // The file has one word for a record without value, missing or overloaded. The viewer takes a
    // run of them between two readings on one side of zero for an overload on that side.
    std::vector<int> side(rec.words.size(), 0);
    for (size_t k = first; k < last;) {
        size_t end = k;
        while (end < last && rec.words[end] == kNoValue)
            ++end;
        if (end > k && k > first && isNumber(rec.words[k - 1]) && isNumber(rec.words[end])) {
            const double before = valueOf(rec.words[k - 1]), after = valueOf(rec.words[end]);
            if (before * after > 0)
                std::fill(side.begin() + long(k), side.begin() + long(end), before > 0 ? 1 : -1);
        }
        k = std::max(end, k + 1);
    }
    size_t numbers = 0, above = 0, below = 0, none = 0, otherWords = 0;
    for (size_t k = first; k < last; ++k) {
        const uint32_t w = rec.words[k];
        numbers += isNumber(w) ? 1 : 0;
        above += side[k] > 0 ? 1 : 0;
        below += side[k] < 0 ? 1 : 0;
        none += w == kNoValue && side[k] == 0 ? 1 : 0;
        otherWords += !isNumber(w) && w != kNoValue ? 1 : 0;
    }
    std::printf("\n%s: %zu records from %zu to %zu: %zu values, %zu above, %zu below, %zu without value\n",
                rec.name.c_str(), rec.words.size(), first, last, numbers, above, below, none);
    for (size_t k = first; k < last; ++k)
        std::printf("%s%s", isNumber(rec.words[k]) ? std::to_string(valueOf(rec.words[k])).substr(0, 6).c_str()
                                                   : side[k] > 0 ? "+OL" : side[k] < 0 ? "-OL" : "--",
                    (k - first) % 20 == 19 ? "\n" : " ");
    std::printf("\n");

    // One time offset, fitted on the values (the overloads are clipped away).
    const auto truth = [&](double t) { return slow.vpp / 2 * std::sin(2 * kPi * slow.frequency * t); };
    const auto fresh = [&](size_t k) { return isNumber(rec.words[k]) && (k == first || rec.words[k] != rec.words[k - 1]); };
    const auto residual = [&](double shift) {
        double r = 0;
        for (size_t k = first; k < last; ++k)
            if (fresh(k))
                r += std::pow(valueOf(rec.words[k]) - truth(shift + 0.2 * double(k)), 2);
        return r;
    };
    const double period = 1.0 / slow.frequency;
    double best = 0;
    for (double s = 0; s < period; s += 0.1)
        if (residual(s) < residual(best))
            best = s;
    for (double step = 0.05; step > 1e-3; step /= 2) {
        if (residual(best - step) < residual(best))
            best -= step;
        else if (residual(best + step) < residual(best))
            best += step;
    }
    // An overload lies on the side of the signal at its time.
    size_t wrongSide = 0;
    for (size_t k = first; k < last; ++k)
        if ((side[k] > 0 && truth(best + 0.2 * double(k)) < 0) || (side[k] < 0 && truth(best + 0.2 * double(k)) > 0))
            ++wrongSide;

    std::vector<TRow> rows;
    rows.push_back({"words other than a value or the word of no value", double(otherWords), 0.0, 0.0});
    // A run of records without value must span an overload of the signal (the range reads up
    // to about 0.87 V): on a loaded host the meter's readings came seconds apart, and the first
    // reading after an overload lay on the other side of zero, so its neighbours alone do not
    // tell a run's side. A run wholly within the range is readings lost.
    size_t lost = 0;
    for (size_t k = first; k < last;) {
        size_t end = k;
        while (end < last && rec.words[end] == kNoValue)
            ++end;
        bool overload = false;
        for (size_t r = k; r < end; ++r)
            overload = overload || std::fabs(truth(best + 0.2 * double(r))) > 0.8;
        if (!overload)
            lost += end - k;
        k = std::max(end, k + 1);
    }
    rows.push_back({"records without value through no overload", double(lost), 0.0, 0.0});
    rows.push_back({"overloads on the wrong side", double(wrongSide), 0.0, 0.0});

    // The viewer on the file, the filter "CH3 > 0.75 V" for 1 s (5 records), the search.
    TWsTestClient client;
    ASSERT_TRUE(client.ok());
    client.target(boardPort(50010));
    client.exchange("/open?p0=/logger/" + rec.name);
    const double level = 0.75;
    std::vector<std::string> f;
    const auto filterSet = [&] {
        return wsFields(client.exchange("/viewerFilter").bytes, &f) && f.size() == 5 && f[0] == "2" && f[1] == "1"
            && std::fabs(std::strtod(f[2].c_str(), nullptr) - level) < 0.01 && std::strtod(f[4].c_str(), nullptr) == 1.0;
    };
    // The levels are set and shown on the scale of the trace the viewer holds: until the file is
    // loaded (the open goes through the controller) that is the live trace's. A filter set and read
    // back before the load is a level on another scale once the file is there, so the events
    // count only when the filter still reads back after them.
    std::vector<double> events;
    const THangDeadline searchBy;
    do {
        while (!filterSet() && searchBy.ahead()) {
            client.exchange("/viewerFilter?p0=2&p1=1&p2=0.75&p4=1");
            std::this_thread::sleep_for(500ms);
        }
        events.clear();
        // Until the events come, or until the file's load took the filter to another scale.
        while (events.empty() && filterSet() && searchBy.ahead()) {
            if (wsFields(client.exchange("/viewerEvents").bytes, &f))
                for (size_t i = 0; i < f.size(); ++i)
                    events.push_back(std::strtod(f[i].substr(f[i].rfind('|') + 1).c_str(), nullptr));
            if (events.empty())
                std::this_thread::sleep_for(500ms);
        }
    } while (!filterSet() && searchBy.ahead());
    ASSERT_TRUE(filterSet()) << (f.empty() ? std::string() : f[0]);
    // Rising crossings of the level, in records: armed once the signal was below the level by the
    // search's hysteresis (1/32 of the 1.6 V span), counted once 5 records lie beyond it.
    std::vector<double> crossings;
    const double phase = std::asin(level / (slow.vpp / 2)) / (2 * kPi);
    const double hysteresis = 1.6 / 32;
    bool armed = false;
    for (size_t k = first; k < last; ++k) {
        const double v = truth(best + 0.2 * double(k));
        if (v < level - hysteresis)
            armed = true;
        if (!armed || v < level)
            continue;
        // The crossing's own instant, between this record and the one before.
        const double periods = std::floor((best + 0.2 * double(k)) * slow.frequency - phase);
        crossings.push_back(((phase + periods) / slow.frequency - best) / 0.2);
        armed = false;
    }
    // The first record the file shows above the level after a crossing. When the last reading
    // before the meter's hold (an offset measurement, about 2 s) was still below the level, the
    // file shows the excursion only at the next record above it (or marked above).
    const auto shownFrom = [&](size_t at) {
        size_t shown = at + 1;
        while (shown < last && side[shown] <= 0 && !(isNumber(rec.words[shown]) && valueOf(rec.words[shown]) > level))
            ++shown;
        return shown;
    };
    // A crossing whose excursion the file does not show for the filter's 1 s, because the file
    // ends first, may or may not give an event: it is not judged. Nor is one the file shows no
    // arming for: the search arms on the file's readings, and when the file starts within the
    // hysteresis below the level (the meter's first reading came late) it has nothing to arm on.
    size_t cut = 0;
    std::vector<double> judged;
    for (size_t c = 0; c < crossings.size(); ++c) {
        const double k = crossings[c];
        bool armedInFile = false;
        for (size_t r = c == 0 ? first : size_t(crossings[c - 1]); r <= size_t(k) && r < last; ++r)
            armedInFile = armedInFile || side[r] < 0
                || (isNumber(rec.words[r]) && valueOf(rec.words[r]) < level - hysteresis - 0.01);
        const size_t shown = shownFrom(size_t(k));
        bool whole = shown + 5 <= last;
        for (size_t r = shown; whole && r < shown + 5; ++r)
            whole = side[r] > 0 || (isNumber(rec.words[r]) && valueOf(rec.words[r]) > level);
        if (whole && armedInFile)
            judged.push_back(k);
        else
            ++cut;
    }
    crossings = judged;
    ASSERT_FALSE(crossings.empty());
    // The records follow the recorder's clock, which on a loaded host fell behind by a record or
    // two over the file: each crossing is dated against the signal fitted on the readings a
    // quarter period either side of it.
    for (double& k : crossings) {
        const auto near = [&](double shift) {
            double r = 0;
            for (size_t j = size_t(std::max(double(first), k - 25)); j < last && double(j) <= k + 25; ++j)
                if (fresh(j))
                    r += std::pow(valueOf(rec.words[j]) - truth(shift + 0.2 * double(j)), 2);
            return r;
        };
        double local = best;
        for (double shift = best - 1.0; shift <= best + 1.0; shift += 0.01)
            if (near(shift) < near(local))
                local = shift;
        k += (best - local) / 0.2;
    }
    for (double k : crossings) {
        double nearest = NAN;
        for (double e : events)
            if (std::isnan(nearest) || std::fabs(e - k) < std::fabs(nearest - k))
                nearest = e;
        // The records around the crossing, as the file holds them.
        std::printf("around %.1f:", k);
        for (long r = long(k) - 5; r <= long(k) + 5; ++r)
            if (r >= 0 && size_t(r) < rec.words.size())
                std::printf(" %ld:%s%.3f", r, isNumber(rec.words[size_t(r)]) ? "" : "!", valueOf(rec.words[size_t(r)]));
        std::printf("\n");
        // One record, and the records over which the meter held the reading of the crossing's,
        // or up to the first record shown above the level.
        const size_t at = size_t(k);
        size_t from = at, to = at;
        while (from > first && rec.words[from - 1] == rec.words[at])
            --from;
        while (to + 1 < last && rec.words[to + 1] == rec.words[at])
            ++to;
        const size_t shown = shownFrom(at);
        const double allowed = 1.0 + double(std::max(to - from, shown - at - 1));
        char what[96];
        std::snprintf(what, sizeof what, "event of the crossing at record %.1f (records, %.1f allowed)", k, allowed);
        rows.push_back({what, nearest, k, allowed});
    }
    rows.push_back({"events found (a crossing cut by the file's start or end may add one)", double(events.size()),
                    double(crossings.size()) + 0.5 * double(cut), 0.5 * double(cut)});
    checkTable("Recorder through overloads, CH3 > 0.75 V for 1 s (event index against the crossing)", rows);
}

// The capacitance meter on auto-range, its box showing minimum and maximum: after the load went
// from 4.7 nF to 22 uF the maximum is the largest value the capacitor read, not the end of a
// range the auto-range passed through.
TEST_F(Fidelity, CapacitanceStatisticsAfterALoadChange)
{
    simboard::TScenario s = simboard::defaultScenario();
    s.load.kind = "capacitor";
    s.load.farads = 4.7e-9;
    std::ofstream(hostPath(simboard::kScenarioPath)) << simboard::scenarioToJson(s);
    ASSERT_EQ(writePowerOnSetup([](database& d) {
                  d.instrumentMode = 128;
                  d.meterFunction = 3;
                  d.traceOnCh1 = 1;
                  d.meterAutoRangeCh1 = 1;
                  d.meterAuxMeas = 1;
              }),
              0);
    start({"BENCHVIEW_WS_LOOPBACK_ONLY=1", "BENCHVIEW_HTTP_LOOPBACK_ONLY=1"});
    ASSERT_TRUE(process_.waitForThread("scpiMgrTcp", kStartTimeout)) << process_.log();
    fd_ = connectClient();
    ASSERT_GE(fd_, 0) << process_.log();
    waitForPreparedSetup(128);
    ASSERT_FALSE(HasFatalFailure());

    const auto near = [](double farads) {
        return [farads](double v) { return std::fabs(v - farads) <= 0.02 * farads; };
    };
    ASSERT_TRUE(waitForValue("MEAS:DMM? INT1", kHangBound, near(4.7e-9))) << process_.log();
    std::ofstream(hostPath("/sim/control")) << "capacitor 2.2e-5\n";
    ASSERT_TRUE(waitForValue("MEAS:DMM? INT1", kHangBound, near(22e-6))) << process_.log();
    std::this_thread::sleep_for(5s);

    TWsTestClient client;
    ASSERT_TRUE(client.ok());
    client.target(boardPort(50010));
    std::vector<std::string> f;
    ASSERT_TRUE(wsFields(client.exchange("/measuresMeter?channel=1").bytes, &f) && f.size() == 10) << f.size();
    std::string minText, maxText;
    for (const std::string& field : f) {
        if (field.rfind("min: ", 0) == 0)
            minText = field;
        if (field.rfind("max: ", 0) == 0)
            maxText = field;
    }
    const double reading = read("MEAS:DMM? INT1");
    // A steady capacitor has a reading: once (load about 100) none came. What follows tells a
    // single gap from a range that hunts.
    for (int i = 0; i < 8 && std::isnan(reading); ++i) {
        std::this_thread::sleep_for(500ms);
        std::printf("after the reading: %s\n", ask("MEAS:DMM? INT1\n").c_str());
    }
    checkTable("Capacitance statistics, 4.7 nF then 22 uF (channel box)",
               {{"max (\"" + maxText + "\")", boxValue(maxText, "max: "), 22e-6, tolerance(22e-6, 0)},
                {"min (\"" + minText + "\")", boxValue(minText, "min: "), 4.7e-9, tolerance(4.7e-9, 0)},
                {"reading", reading, 22e-6, tolerance(22e-6, 0)}});
}
