// Trace, mask, function, harmonic and recorder files. db is always the live setup.
#pragma once

#include <cstddef>
#include <cstdint>

struct database;

// The saves write only inside the user's folders, never through a link that leads out of them or
// nowhere: such a place is refused as a bad name (23; the harmonic copy: 19) and nothing is made.
int TraceSaveAll(database* db, const char* name, const char* comment);
int PassFailMaskSave(database* db, const char* name, const char* comment);
int FunctionSaveAll(database* db, const char* name, const char* comment);
// name is never null.
int HarmonicSaveAll(database* db, const char* name, const char* comment);
// A screen hard copy: the size bytes of a picture saved as fileName (a name without a folder) in
// the screenshots folder of the storage root, made when missing. An earlier picture of that name
// is replaced only once the new one is whole on the medium. 0, 19 (cannot be written) or 23 (a
// name with a folder, or a place that leads out of the user's folders). Null bytes (no picture
// to save) give 19 once the place passed.
int ScreenshotSave(const char* fileName, const void* bytes, size_t size);
int TraceRecallAll(database* db, const char* path);
int FunctionRecallAll(database* db, const char* path);
int LoggerRecallAll(database* db, const char* path);

// What the recall of a recording replaces in the live setup: the channels shown and their meter
// settings. The controller keeps them at the first recall and gives them back when the viewer is
// left, so that the recorder and the meter find their channels again.
struct TLiveChannels {
    int16_t meterFunction;
    uint8_t traceOn[4];
    int16_t meterRange[4];
    int16_t meterCoupling[4];
    float probeCoeff[4];
    char unit[4][4];
};
TLiveChannels LiveChannelsOf(const database& db);

// The samples of the recalled recording: from its first valid sample to the one after its last,
// over every stream (first == end: nothing valid).
struct TRecordedExtent {
    uint32_t first;
    uint32_t end;
};
TRecordedExtent RecordedExtent();
// The samples the viewer's compressed strip spans: the recalled recording from its first (even)
// sample, so that a short recording fills the strip; the whole record (0, 100000) while none is
// open. Set by the controller at a recall and when the viewer is left, read by the screens.
struct TViewerSpan {
    uint32_t start;
    uint32_t samples;  // at least 1
};
TViewerSpan ViewerSpan();
// extent.end <= extent.first gives the whole record.
void SetViewerSpan(TRecordedExtent extent);
void RestoreLiveChannels(const TLiveChannels& kept, database* db);
// Channel n (0..3) alone, its memory-trace flag left as it is.
void RestoreChannel(const TLiveChannels& kept, int n, database* db);
