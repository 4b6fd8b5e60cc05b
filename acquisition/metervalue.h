// The multimeter's values from the meter cycle's published records (acquisition/meter.cpp): the
// DC, AC, AC+DC, resistance, capacitance, diode, frequency and power quantities. The meter
// screen's readings (MeterMeasurement) are made from these.
#pragma once

#include <cstdint>

struct mesures;

// Quantities meterValue extracts.
constexpr uint16_t kMeterFrequency = 0x2060;
constexpr uint16_t kMeterDc = 0x3020;
constexpr uint16_t kMeterAc = 0x3030;
constexpr uint16_t kMeterAcDc = 0x3040;
constexpr uint16_t kMeterResistance = 0x3060;
constexpr uint16_t kMeterCapacitance = 0x3070;
constexpr uint16_t kMeterDiode = 0x3080;
constexpr uint16_t kPowerSingle = 0x30C0;
constexpr uint16_t kPowerThreePhase = 0x3200;
constexpr uint16_t kPowerBalancedPn = 0x3210;
constexpr uint16_t kPowerBalanced2Ph = 0x3230;

// The value of quantity id in record (codes -> unit by value = offset + (code - centre) * scale;
// the frequency from the record's periods). Returns 0 with *out set, 1 on overload, 2 when the
// record holds no reading (null, empty, or no slope of its own for a capacitance); *out is 0
// unless 0 is returned. out may be null.
int meterValue(uint16_t id, const mesures* record, double scale, double offset, float* out);
