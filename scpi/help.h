// The built-in syntax summary that HELP answers with, and the name buffer of HCOPy:SDUMp.
#pragma once

#include "core/homebridge.h"

#include <cstddef>
#include <cstdint>

constexpr int kScpiHelpKeywords = 19;
// The list of top-level keywords: 500 characters, lines ended by "\n\r".
extern const char SCPIDirectoryList[];
// The command forms of each keyword of the HELP mnemonic table, in the table's order.
extern const char* const SCPICommandList[kScpiHelpKeywords];

// The name of the last HCOPy:SDUMp, at most 32 characters; its address travels in the request.
constexpr size_t kHardcopyNameMax = 32;
extern char tc_g_hardcopyName[kHardcopyNameMax + 1];

// After HCOPy:SDUMp's request is released, the interpreter waits for the window to have saved
// the picture, so that a picture not saved is reported as the command's error (its counts when
// the command was read in o_g_hardcopyBefore). It waits as long as a request's own release may
// take (scpiReleaseTimeoutMs): on a loaded machine the window's thread took over 10 s to save a
// picture it did save, and a shorter wait reported it as lost.
constexpr int16_t kPostActionHardcopy = 13;
extern THardcopyCount o_g_hardcopyBefore;
