// Fuzz target of the trace, function and recording recalls: the input is written as a file
// under a temporary simulated-board root and recalled as each kind, with the traces and
// functions of a fresh setup linked. Properties: no crash, no hang, no sanitizer report.
#include "acquisition/TAcquisition.h"
#include "acquisition/TFonction.h"
#include "board/board.h"
#include "core/files.h"
#include "core/gest_db.h"
#include "core/instrumentmode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <unistd.h>

namespace {

// Every input is written to this one board path and recalled from it, so each input replaces the
// file the last one left.
constexpr char kFile[] = "/media/user/fuzz.bin";

// The nftw callback removes each entry it visits; with FTW_DEPTH a directory's contents are
// visited before the directory itself, so remove() finds it empty.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// The temporary root's path is kept here because the atexit handler takes no arguments.
std::string& rootDir()
{
    static std::string dir;
    return dir;
}

void removeRoot()
{
    // FTW_PHYS walks symbolic links as links, so the removal does not follow them out of the root.
    nftw(rootDir().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool prepare()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/benchview-fuzz-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so templ then holds the made directory's name; any
    // failed step aborts before an input runs.
    if (!mkdtemp(&templ[0]) || !setBoardRoot(templ) || !seedBoardRoot())
        std::abort();
    rootDir() = templ;
    std::atexit(removeRoot);

    TSetupLinks& l = setupLinks();
    TAcquisition** traces[4] = {&l.acqCh1, &l.acqCh2, &l.acqCh3, &l.acqCh4};
    TFonction** functions[4] = {&l.mathFunctionCh1, &l.mathFunctionCh2, &l.mathFunctionCh3, &l.mathFunctionCh4};
    static char none[] = "";
    // Each trace gets a one-bit argument (1, 2, 4, 8) and each function its index 0..3 with an
    // empty name.
    for (int n = 0; n < 4; ++n) {
        *traces[n] = new TAcquisition(static_cast<unsigned short>(1u << n));
        *functions[n] = new TFonction(static_cast<unsigned short>(n), none);
    }
    l.powerAcq = new TAcquisition(8192);
    l.maskAcq = new TAcquisition(4096);
    uint32_t** buffers[5] = {&TAcquisition::Voie1Normalisee, &TAcquisition::Voie2Normalisee,
                             &TAcquisition::Voie3Normalisee, &TAcquisition::Voie4Normalisee,
                             &TAcquisition::VoieAuxNormalisee};
    // Each buffer holds kNormalisedSamples values and is allocated once, here, for the whole
    // process.
    for (uint32_t** b : buffers)
        *b = new uint32_t[TAcquisition::kNormalisedSamples];
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // A function-local static, so prepare runs only on the first input and later inputs reuse its
    // root and links.
    static const bool ready = prepare();
    (void)ready;
    // The global data is reset from init_par before each input, so nothing one input's recall
    // leaves in it carries into the next.
    std::memcpy(&data, &init_par, sizeof data);
    data.instrumentMode = mode::scope;
    if (!writeBoardFile(kFile, std::string(reinterpret_cast<const char*>(bytes), size)))
        std::abort();
    // The same bytes are recalled three times, once as each kind of file.
    TraceRecallAll(&data, kFile);
    FunctionRecallAll(&data, kFile);
    LoggerRecallAll(&data, kFile);
    return 0;
}
