/*
 * Checks file names for control bytes (below 0x20, and 0x7F), and storable names also for the
 * characters a FAT long name refuses and for a leading dot or a trailing dot or blank. The
 * zero-terminated forms measure with strlen and call the length forms.
 */
#include "core/filename.h"

#include <cstring>

bool fileNameIsClean(const char* name, size_t length)
{
    if (!name)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool fileNameIsClean(const char* name)
{
    return name && fileNameIsClean(name, std::strlen(name));
}

bool fileNameIsStorable(const char* name, size_t length)
{
    // An empty name passes the clean check but is never storable.
    if (!name || length == 0 || !fileNameIsClean(name, length))
        return false;
    if (name[0] == '.' || name[length - 1] == '.' || name[length - 1] == ' ')
        return false;
    static constexpr char kCardRefuses[] = {'"', '*', '/', ':', '<', '>', '?', '\\', '|'};
    for (size_t i = 0; i < length; ++i)
        if (std::memchr(kCardRefuses, name[i], sizeof kCardRefuses))
            return false;
    return true;
}

bool fileNameIsStorable(const char* name)
{
    return name && fileNameIsStorable(name, std::strlen(name));
}
