// What is no regular file, put where a reader expects one: a FIFO that nobody writes (an open
// for reading waits for a writer), a link to such a FIFO, a socket, and a character device
// whose reads never end (the numbers of /dev/zero).
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

enum class TNotAFile { fifo, linkToFifo, socket, device };
constexpr TNotAFile kNotAFileKinds[] = {TNotAFile::fifo, TNotAFile::linkToFifo, TNotAFile::socket,
                                        TNotAFile::device};

inline const char* notAFileName(TNotAFile kind)
{
    switch (kind) {
    case TNotAFile::fifo: return "FIFO";
    case TNotAFile::linkToFifo: return "link to a FIFO";
    case TNotAFile::socket: return "socket";
    case TNotAFile::device: return "device";
    }
    return "?";
}

// Makes it at the host path (the FIFO a link leads to lies beside it, its name with ".fifo"
// added). false when the system does not let us: a device node needs a privilege that a test
// may lack, and a socket's path has a short limit; the other kinds then stand for them.
inline bool placeNotAFile(TNotAFile kind, const std::string& hostPath)
{
    switch (kind) {
    case TNotAFile::fifo:
        return ::mkfifo(hostPath.c_str(), 0666) == 0;
    case TNotAFile::linkToFifo: {
        const std::string name = hostPath.substr(hostPath.rfind('/') + 1) + ".fifo";
        return ::mkfifo((hostPath + ".fifo").c_str(), 0666) == 0 && ::symlink(name.c_str(), hostPath.c_str()) == 0;
    }
    case TNotAFile::socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (hostPath.size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(address.sun_path, hostPath.c_str(), hostPath.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);  // the socket file stays
        return bound;
    }
    case TNotAFile::device:
        return ::mknod(hostPath.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
    }
    return false;
}
