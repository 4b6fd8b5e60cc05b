// The start-up's hold of the remote services: the SCPI interpreter and the web service answer
// nothing that reads or sets the instrument until the prepared setup's recall and the mode change
// it queued have been applied. Until then the controller's start-up writes the setup record, so
// that a client would read it half written, hear the setup file's mode before the instrument is
// in it, or see its own setting taken back by the recall.
#pragma once

#include <atomic>

// The start-up holds the services before starting them; the controller ends the hold once the
// recall and its mode are applied (or at once when it cannot queue the recall). A stopping
// service may end it too: no start-up is left to wait for.
void holdRemoteForStartup();
void endRemoteStartupHold();
// True from holdRemoteForStartup until its end.
bool remoteStartupHeld();
// Returns true at once without a hold; else waits until the hold ends (true) or stop turns true
// (false; whoever sets stop then calls wakeRemoteStartupWaiters). *waiting, when given, is true
// while it waits.
bool waitForRemoteStartup(const std::atomic<bool>& stop, std::atomic<bool>* waiting = nullptr);
// Wakes the waiters to look at their stop flags again.
void wakeRemoteStartupWaiters();
