// The holds of the MEASure and TRACe queries: TRACe? stops the acquisition between two cycles
// while it copies; a measurement keeps the other holders out while one channel's last whole
// record is measured and its value looked up, and lets a record under way go on.
#pragma once

#include <cstdint>

struct TMeasureHold {
    void (*suspend)();  // the owned hold of hardware/handshake.h by default
    void (*resume)();
    // Called after each resume with the time the acquisition stood held; null in the product.
    void (*observer)(int64_t heldNs);
    // The MEASure queries' hold, which lets a record under way go on (they read what the last
    // whole record left): the running hold of hardware/handshake.h by default. Null: suspend and
    // resume stand for it.
    void (*hold)() = nullptr;
    void (*release)() = nullptr;
};

// The hooks in use; tests replace them and put the defaults back.
TMeasureHold& measureHold();
TMeasureHold defaultMeasureHold();
