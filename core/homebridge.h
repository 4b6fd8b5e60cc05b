// What the engine calls on the root window. Every call only posts (queued into the GUI thread)
// and returns at once; the engine never depends on Qt Quick.
#pragma once

#include <atomic>
#include <cstdint>

class THomeBridge {
public:
    virtual ~THomeBridge() = default;
    virtual void screenMaj(int code) = 0;
    virtual void screenRefresh() = 0;
    virtual void screenRaz() = 0;
    virtual void screenMessage(int number, const char* text) = 0;
    virtual void screenIhm(int code, int a, int b) = 0;
    virtual void screenHardcopy(char* name) = 0;
    virtual void screenKalvex() = 0;
    virtual void screenManualMeasurement() = 0;
    virtual void screenAutomaticMeasurement() = 0;
    virtual void setBrandVisible(bool visible) = 0;
    // The one show of the root window, queued into the GUI thread.
    virtual void showWindow() = 0;
    virtual void refreshConfig() = 0;
};

// Screen hard copies in flight: the root window counts each one asked of it (controller thread)
// and each one ended (user-interface thread), with its result: 0 saved, else the code of the
// save (19 not written, 23 a refused name or place; ScreenshotSave).
struct THardcopyCount {
    uint32_t asked;
    uint32_t ended;
};
void hardcopyAsked();
// An end beyond the hard copies asked (a direct call of the window's slot) is not counted.
void hardcopyEnded(int result);
THardcopyCount hardcopyCount();
// The window is about to write the oldest hard copy not yet ended (user-interface thread, after
// the grab): false when a remote command waiting for it passed its bound and reported it not
// saved. The window then ends it without writing, so that no picture reported failed is saved.
bool hardcopyStarts();
// For a remote command that asked for a hard copy when the counts were `before`: when one was
// asked since, waits until every hard copy asked so far has ended, at most timeoutMs, and returns
// the last one's result; 0 at once when none was asked (no window). When the bound passes, -1:
// the hard copies asked so far that the window has not started writing are given up; one whose
// write has begun is waited for another timeoutMs.
int waitHardcopies(THardcopyCount before, int timeoutMs);

// Set once by main after the root window exists; null before. Callers skip the call while null.
extern std::atomic<THomeBridge*> po_g_homeBridge;

inline THomeBridge* homeBridge()
{
    return po_g_homeBridge.load(std::memory_order_acquire);
}
