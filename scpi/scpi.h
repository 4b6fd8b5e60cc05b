// SCPI interpreter thread and its hand-off with the controller.
#pragma once

#include "core/requests.h"

#include <pthread.h>

#include <cstdint>

// Interpreter thread (SCPI_id); no argument. Returns only when stopped.
void* scpi(void* arg);
// Ends every running interpreter thread and waits until they have let their session go: the
// message being read ends where it stands (what its session sent after it is dropped), a wait
// for a release ends as not released, and the requests not yet released are forgotten. Nothing
// when none runs. A new interpreter then starts as at power-on. For restarting the remote
// services in process (tests); never called by the interpreter itself.
void stopScpiInterpreter();

// The interpreter reads no message while the start-up holds the remote services
// (core/startuphold.h): clients connect meanwhile, and what they send waits in their sessions. A
// stopped interpreter ends the hold.
// True while an interpreter waits at the hold (observation for tests).
bool scpiWaitingForStartup();

// Posts one request to the controller as the interpreter and waits until the controller has
// released it, at most scpiReleaseTimeoutMs: true when released, false when the bound passed
// (the request stays queued; its late release is not taken for a later one). Only the
// interpreter's thread calls it (a handler such as *CLS, or the posting after a handler).
bool scpi_SemV(pipe_dial* request);
// The reading group of the unit being executed: the queries of one group read one state of the
// instrument (one measured record a channel). A group begins with each message, after each
// setting the interpreter posts, and for a message of another session served in the middle of
// one. Interpreter thread only.
uint64_t scpiReadingGroup();
// Begins a new reading group: what an interpreter of units of its own (tests) does at each unit.
void scpiNewReadingGroup();
// Releases the oldest interpreter request not yet released; does nothing when none is.
void scpi_SemP();
// Ends the wait for every request posted so far as its bound would, at once: for a stand-in
// controller that knows it will not release in time (the fuzz target), so that the bound costs
// no real time.
void scpiEndReleaseWaits();
// The bound of the wait for a release (BENCHVIEW_SCPI_RELEASE_TIMEOUT_MS, 30 s by default).
int scpiReleaseTimeoutMs();
void setScpiReleaseTimeoutMs(int milliseconds);

struct node;
// Test hook: the root every unit starts from; null restores the command tree.
void setScpiTree(const node* root);

// Calls of scpi_SemP so far, with or without an outstanding request (observation for tests).
int scpiReleaseCalls();

extern pthread_mutex_t o_g_synchroScpiMutex;
extern pthread_cond_t o_g_synchroScpiCond;
