// The capacitance meter's cycle parts: the ramp's slope, the range check and the stability filter
// over successive slopes.
#pragma once

#include <cstdint>
#include <functional>

struct acq_ctrl;
struct database;
struct mesures;

constexpr int32_t kCapaValidFlag = 0x10000000;
// Mean code of channel 1 above which the capacitor counts as discharged.
constexpr uint32_t kCapaDischarged = 629087;

extern const int16_t ts_l_dischargeTimeout[8];
extern const int16_t ts_l_ecartMax[8];

// The ramp's slope in codes a sample into *slope and the record: 0 when measured, -1 otherwise.
// A capacitor below the range (no ramp, or one across the screen in three samples or fewer): the
// previous slope with the valid bit and *slope 0. Beyond it (not charged, or a ramp still above
// the bottom of the screen as the record ends): the same with *slope -infinity. Anything else
// (no ramp from the top of the screen): the record cleared, *slope unchanged.
int MeasCapa(const uint32_t* samples, mesures* record, unsigned short count, double* slope);
// Asks the controller for another capacitance range when the value leaves this one (auto-range
// on, instrument mode not 130); -1 when the value is beyond the range.
int CapaAutorange(float slope, database* setup);

// Stability filter of one new slope: fills capaValue and overrange of the record from the ring of
// recent slopes and the range check; false when the slope is not to be shown yet (it is not the
// capacitor of the slope before). A step beyond the reading's scatter starts the ring again. The
// ring and the previous slope outlive a call of the cycle; another capacitance range clears them.
// A record without a usable ramp (no valid bit) is judged on the previous ramp's slope only once a
// ramp was measured on this range in this run of the cycle.
bool CapaFilterSlope(mesures* record, double slope, database* setup);
// A run of the cycle begins (the function or mode left and taken again, the acquisition stopped
// and started): the previous slope may be of another input, so it is not judged again until a
// ramp is measured.
void CapaRunBegins();
// Forgets the ring and the previous slope (tests).
void CapaResetState();

// Where a test may act as the controller or the acquisition control thread would between two
// steps of the cycle: as a call begins (before the setting it starts under is read), as a pass
// begins (before the pass's setting is read), between the record's time base being read and its
// programming, once it is armed, and once its samples are in (before they are judged).
enum class TCapaStep { CallBegins, PassBegins, Programming, Armed, Measured };
// Test hook: called by the cycle's thread at each step with the shared record; nullptr removes it.
void setCapaStepHook(std::function<void(TCapaStep, acq_ctrl*)> hook);
