// The instrument's modes: the values of the setup's instrumentMode and the families they form.
#pragma once

#include <cstdint>

// Values of the setup's instrumentMode word, shared by the user interface, the controller and the
// acquisition. The record keeps the plain word and a recalled setup may hold any value, so each
// family test looks at the bit the callers always tested.
namespace mode {
enum TInstrumentMode : uint16_t {
    scope = 0x10,
    bus = 0x11,        // bus analysis
    eye = 0x12,        // scope triggering on both edges (DEV:MOD EYE)
    scopeDots = 0x13,  // scope while traceMode is 0
    harmonic = 0x40,   // harmonic analyser
    meter = 0x80,      // multimeter
    meterAlt = 0x81,   // multimeter while meterFunction is 16
    recorder = 0x82,
    viewer = 0x100,    // file viewer: recordings and every channel's smart probe
    home = 0x8000,     // the home screen, no mode yet
};

constexpr uint16_t scopeBit = 0x10;  // scope, bus, eye, scopeDots
constexpr uint16_t harmonicBit = 0x40;
constexpr uint16_t meterBit = 0x80;  // meter, meterAlt, recorder
constexpr uint16_t viewerBit = 0x100;

constexpr bool inScopeFamily(int m) { return (m & scopeBit) != 0; }
constexpr bool inHarmonicFamily(int m) { return (m & harmonicBit) != 0; }
constexpr bool inMeterFamily(int m) { return (m & meterBit) != 0; }
constexpr bool inViewerFamily(int m) { return (m & viewerBit) != 0; }
// The three meter-family modes by value: unlike the bit, no other word passes.
constexpr bool isMeterMode(int m) { return m == meter || m == meterAlt || m == recorder; }
// The meter's own modes, the recorder not among them: the meter's automatic range choice
// applies only while the meter is shown.
constexpr bool isMeterOwnMode(int m) { return m == meter || m == meterAlt; }
}  // namespace mode
