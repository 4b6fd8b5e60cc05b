// File names from outside: the bytes are one name as a remote command, a datagram or a screen
// keyboard hands it over, NULs and control characters included. It goes through the name
// checks of the system (the shared character check, the writers' name rule, the mass-memory
// name rule and path resolver, the board's confinement to a folder and its rule for writes),
// which must agree with one another: a name with any control character or an inner NUL is
// refused, the writers take exactly what the card keeps as given, the mass-memory rule takes no
// other base name, and an accepted one resolves inside the media. The same bytes as a batch
// link's target (the file manager's) name a board path with nothing left to resolve.
#include "fuzz/support.h"

#include "board/board.h"
#include "core/filename.h"
#include "core/setup.h"
#include "scpi/mmem.h"

#include <string>

namespace {

bool hasControl(const std::string& name)
{
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// What a FAT long name holds as given, read from the card's own terms: no control character,
// none of the characters " * / : < > ? \ |, no trailing dot or blank (dropped); and no leading
// dot (a hidden name).
bool cardKeeps(const std::string& name)
{
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.back() == ' ')
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || std::string("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string::npos)
            return false;
    return true;
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzSimulatedBoard();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(bytes), size);
    const bool clean = fileNameIsClean(name.data(), name.size());
    if (clean == hasControl(name))
        fuzzFailure("the character check disagrees with the bytes");
    // What a C string would make of it: cut at the first NUL.
    const std::string seen = name.c_str();
    if (clean != (seen.size() == name.size() && fileNameIsClean(seen.c_str())))
        fuzzFailure("a NUL inside passes the check of the text before it");

    if (fileNameIsStorable(name.data(), name.size()) != cardKeeps(name))
        fuzzFailure("the writers' name rule disagrees with what the card keeps");
    if (fileNameIsStorable(name.data(), name.size())
        != (seen.size() == name.size() && fileNameIsStorable(seen.c_str())))
        fuzzFailure("a NUL inside passes the writers' name rule of the text before it");
    if (isFileNameOK(seen.c_str(), nullptr, nullptr) == 0) {
        if (hasControl(seen))
            fuzzFailure("the mass-memory name rule takes a control character");
        const size_t slash = seen.rfind('/');
        if (!cardKeeps(slash == std::string::npos ? seen : seen.substr(slash + 1)))
            fuzzFailure("the mass-memory name rule takes a name the card would not keep");
    }
    for (int medium = 0; medium < kScpiMediaCount; ++medium) {
        char path[kScpiPathSize];
        for (TScpiPathUse use : {kPathFile, kPathEntry}) {
            if (scpiResolvePath(seen.c_str(), medium, true, use, path) != 0)
                continue;
            const std::string resolved = path;
            if (hasControl(resolved))
                fuzzFailure("a resolved path holds a control character: " + resolved);
            if (!startsWith(resolved, tabDirectory[medium]) && !startsWith(resolved, "/tmp"))
                fuzzFailure("a resolved path leaves the media: " + resolved);
        }
    }
    const std::string onBoard = batchTargetOnBoard(seen.c_str());
    if (!onBoard.empty()
        && (onBoard[0] != '/' || onBoard.find("//") != std::string::npos || (onBoard + "/").find("/./") != std::string::npos
            || (onBoard + "/").find("/../") != std::string::npos))
        fuzzFailure("a batch link's target names no plain board path: " + onBoard);
    std::string confined;
    if (clean && confineBoardPath("/media/user", ("/media/user/" + seen).c_str(), &confined)
        && !startsWith(confined, boardPath("/media/user")))
        fuzzFailure("a confined path leaves its folder: " + confined);
    // The rule for writes is the same confinement and stricter still.
    std::string written;
    if (clean && confineBoardWrite("/media/user", ("/media/user/" + seen).c_str(), &written)
        && (written != confined || !startsWith(written, boardPath("/media/user"))))
        fuzzFailure("the rule for writes takes what the confinement refuses: " + written);
    // The rule of every use is the rule for writes, told on the board.
    std::string used;
    if (clean && resolveBoardPath("/media/user", ("/media/user/" + seen).c_str(), &used)
        && (!startsWith(used, "/media/user") || boardPath(used) != written))
        fuzzFailure("the rule of every use leads elsewhere than the rule for writes: " + used);
    return 0;
}
