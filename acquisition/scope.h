// One run of the oscilloscope cycle (instrument modes 16/17): live acquisitions, or a
// re-processing run of the held samples when acqFlags is 254/255.
#pragma once

#include <cstdint>

struct database;
struct acq_ctrl;
struct mesures;

// True when the run's last acquisition completed (a single shot taken) or there was nothing to
// acquire (no board); false when a stop ended the run before (in a read-out or at the arming).
bool Scope(database* setup, acq_ctrl* ctrl);

// The cycle's measurement step for channel n (0..3): its trace's samples measured into its record
// of the measurement table, over the cursors' window in the time format with cursors shown, else
// samples 5000..95000. The caller holds o_g_autoMeasMutex. False when there is no table, trace or
// samples.
bool scopeMeasureChannel(const database* setup, int n);

// What a remote query measures of channel n (0..3), into out; the caller holds o_g_autoMeasMutex
// and a hold (a running one will do). While the channel's trace holds a record still being handed
// out in parts, that is the measurement kept of the last whole record before it (false when the
// settings changed since, or there was none); otherwise the trace as it stands, measured now
// as scopeMeasureChannel does, once a record of the settings in force is whole in it (false
// before: the trace holds a record of the settings before, on their scale or processed again on
// the new one). A channel showing a memory is its trace as it stands. A query that stopped the
// record in progress instead would never let a record end when it asks faster than one lasts.
bool scopeLastWholeRecord(const database* setup, int n, mesures* out);
// Forgets the kept measurements and which traces are whole: the acquisition's settings changed
// (an order applied with the real-time thread parked), so a record of before measures nothing
// now, nor until a record taken wholly under the new settings ends.
void scopeForgetWholeRecords();

// Cost of the cycle's own work, for the benchmarks: from the read-out that completed a record to
// the notice sent for it (transfer, display, FFT and measurements included).
struct TScopeProcessing {
    uint64_t records = 0;  // completed records processed
    double totalNs = 0.0;
    double maxNs = 0.0;
};
TScopeProcessing scopeProcessing();
void resetScopeProcessing();
