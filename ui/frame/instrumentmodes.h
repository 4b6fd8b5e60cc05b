// The instrument's modes for the QML documents, registered as the singleton "InstrumentMode":
// the values of core/instrumentmode.h under their names (InstrumentMode.Home ...) and its family
// predicates, so that no document compares a mode with a number.
#pragma once

#include "core/instrumentmode.h"

#include <QObject>

class InstrumentModes : public QObject {
    Q_OBJECT
public:
    enum Value {
        Scope = mode::scope,
        Bus = mode::bus,
        Eye = mode::eye,
        ScopeDots = mode::scopeDots,
        Harmonic = mode::harmonic,
        Meter = mode::meter,
        MeterAlt = mode::meterAlt,
        Recorder = mode::recorder,
        Viewer = mode::viewer,
        Home = mode::home,
    };
    Q_ENUM(Value)

    using QObject::QObject;

    Q_INVOKABLE static bool inScopeFamily(int m) { return mode::inScopeFamily(m); }
    Q_INVOKABLE static bool inHarmonicFamily(int m) { return mode::inHarmonicFamily(m); }
    Q_INVOKABLE static bool inMeterFamily(int m) { return mode::inMeterFamily(m); }
    Q_INVOKABLE static bool inViewerFamily(int m) { return mode::inViewerFamily(m); }
    Q_INVOKABLE static bool isMeterMode(int m) { return mode::isMeterMode(m); }
};
