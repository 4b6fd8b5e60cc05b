// Values of the automatic measurements and cursors: identifier -> raw value (samples, codes,
// cursor words) -> scaled value and text. The scope's measurement box, the SCPI queries, the web
// service and the saved setups' texts all read them here. None of these takes o_g_autoMeasMutex:
// callers that read live records hold it.
#pragma once

#include <QString>

class TAcquisition;
struct mesures;

// Raw value of id (samples or codes); 1 when valid, else 0 with *raw = 0. raw may be null.
int measValueRaw(unsigned short id, TAcquisition* trace, mesures* record, float* raw);
// Scaled value and text ("----- " and 0 when false). text and value may be null.
bool measValue(unsigned short id, TAcquisition* trace, mesures* record, QString* text, float* value);
// The trace and record that a channel bit selects (1, 2, 4, 8 -> channels 1-4; 8192 -> the power
// trace; other -> none, both null), from the run-time links.
void measValueSources(unsigned short channel, TAcquisition** trace, mesures** record);
// measValue of the trace and record that a channel bit selects.
bool measValueOfChannel(unsigned short channel, unsigned short id, QString* text, float* value);
