// The instrument's modes for the QML documents, registered as the singleton "InstrumentMode":
// the values of core/instrumentmode.h under their names (InstrumentMode.Home ...), so that no
// document compares a mode with a number.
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
};
