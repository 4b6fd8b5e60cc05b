/*
 * Writes and reads a fixed-size file header, and opens stored or recalled files with a readable
 * reason when that fails. WriteFileHeader fills every header byte with '.' and overlays the date,
 * comment, type and identification fields, so fields are padded with dots rather than terminated;
 * ReadFileHeader reads the same struct back whole. explainOpen keeps errno intact for callers
 * while turning open failures other than ENOENT into a refusal text. storedFileShapeFault checks
 * an open descriptor's type and size and returns an empty string when both match.
 */
#include "core/filehdr.h"

#include "board/board.h"
#include "core/fileio.h"
#include "core/sysserv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies at most width characters of text into field (no terminator).
void putText(char* field, size_t width, const char* text, size_t length)
{
    // Copies at most width bytes; shorter text leaves the rest of the field as dot padding.
    std::memcpy(field, text, std::min(width, length));
}

} // namespace

int32_t WriteFileHeader(int32_t fd, const char* type, const char* comment, int32_t time)
{
    TFileHeader header;
    std::memset(&header, '.', sizeof header);

    // A time of -1 means stamp the header with the current time.
    const time_t when = time == -1 ? std::time(nullptr) : static_cast<time_t>(time);
    struct tm local;
    if (localtime_r(&when, &local)) {
        char date[32];
        // Produces 19 characters in the form YYYY-MM-DD_hh-mm-ss. Since the copy width is sizeof
        // dateText minus 1, the field's last byte stays as padding. If localtime_r fails, the
        // whole date field stays dots.
        const int n = std::snprintf(date, sizeof date, "%04d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900,
                                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        if (n > 0)
            putText(header.dateText, sizeof header.dateText - 1, date, static_cast<size_t>(n));
    }

    if (comment)
        putText(header.comment, sizeof header.comment, comment, std::strlen(comment));
    if (type)
        putText(header.fileType, sizeof header.fileType, type, std::strlen(type));

    // Model, "V1.12/" + calibration name, serial: each token cut at its field so that a long
    // one never runs into the next field or the date.
    char identification[kIdentificationSize];
    GetIdentification(identification, true);
    char* const fields[] = {header.modelText, header.versionText, header.serialText};
    const size_t widths[] = {sizeof header.modelText, sizeof header.versionText, sizeof header.serialText};
    // Tokens are split on commas and spaces: given "A, B C, D", only A, B and C are stored, in
    // model, version and serial order.
    size_t token = 0;
    const char* p = identification;
    while (*p && token < 3) {
        const size_t skip = std::strspn(p, ", ");
        p += skip;
        const size_t length = std::strcspn(p, ", ");
        if (length == 0)
            break;
        putText(fields[token], widths[token], p, length);
        ++token;
        p += length;
    }

    header.lineEnd[0] = '\r';
    header.lineEnd[1] = '\n';

    return writeAll(fd, &header, sizeof header) ? 0 : -1;
}

int32_t ReadFileHeader(std::string path, TFileHeader& header)
{
    const int fd = openFileToRead(path.c_str());
    if (fd < 0)
        return -1;
    const ssize_t got = readAll(fd, &header, sizeof header);
    ::close(fd);
    return got == static_cast<ssize_t>(sizeof header) ? 0 : -1;
}

namespace {

int explainOpen(int fd, std::string* refusal)
{
    // errno is saved first because building the refusal string may change it, then restored so
    // callers still see the open error. ENOENT leaves refusal untouched.
    const int error = errno;
    if (fd < 0 && error != ENOENT && refusal)
        *refusal = error == ENXIO ? std::string("not a regular file")
                                  : std::string("cannot be opened (") + std::strerror(error) + ")";
    errno = error;
    return fd;
}

} // namespace

int openStoredFile(const std::string& hostPath, std::string* refusal)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO.
    return explainOpen(::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), refusal);
}

int openRecalledFile(const char* path, std::string* refusal)
{
    return explainOpen(openFileToRead(path), refusal);
}

std::string storedFileShapeFault(int fd, int64_t expectedSize)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::string("cannot be examined (") + std::strerror(errno) + ")";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    // For example, a 100-byte file checked against 128 yields "100 bytes instead of 128".
    if (st.st_size != expectedSize)
        return std::to_string(static_cast<long long>(st.st_size)) + " bytes instead of "
            + std::to_string(static_cast<long long>(expectedSize));
    return std::string();
}
