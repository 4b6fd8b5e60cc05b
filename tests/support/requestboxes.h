// What a test left queued between threads reaches no later test of the process.
#pragma once

#include "core/command.h"
#include "core/requests.h"

template <typename T>
void drainBox(TTavlinMessageBox<T>& box)
{
    T record{};
    while (box.peek(&record))
        box.receive(&record, true, 1);
}

// A state notice dropped here takes its mark along, after the drain: the acquisition posts one
// only while none waits, so a mark left up without its notice refuses every later one, and the
// controller started next never shows a record.
inline void drainRequestBoxes()
{
    drainBox(o_g_consMessageBox);
    b_g_stateNoticePending.store(false);
    drainBox(o_g_measMessageBox);
    drainBox(o_g_busMessageBox);
    drainBox(o_g_acquMessageBox);
}
