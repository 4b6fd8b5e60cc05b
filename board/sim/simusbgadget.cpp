#include "board/sim/simusbgadget.h"

#include "board/board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct TGadgetLink {
    std::string link, slave;
};

std::mutex g_gadgetsMutex;
// The masters open now, with the link each one made (the board's root may change meanwhile).
std::map<int, TGadgetLink> g_gadgets;

// The link, only while it still names that slave (a later session's stays).
void removeLink(const TGadgetLink& l)
{
    char target[256];
    const ssize_t n = ::readlink(l.link.c_str(), target, sizeof target);
    if (n > 0 && l.slave.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0)
        ::unlink(l.link.c_str());
}

// A program that ends with a session open frees its pair too.
void removeLinksAtExit()
{
    std::lock_guard<std::mutex> lock(g_gadgetsMutex);
    for (const auto& g : g_gadgets)
        removeLink(g.second);
}

} // namespace

bool isSimulatedGadget(const char* boardPath)
{
    return boardPath && std::strcmp(boardPath, kSimGadgetDevice) == 0;
}

int openSimulatedGadget(int flags)
{
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | (flags & O_CLOEXEC));
    if (master < 0)
        return -1;
    char slave[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, slave, sizeof slave) != 0) {
        int saved = errno;
        ::close(master);
        errno = saved;
        return -1;
    }
    // Raw through the master: the settings belong to the pair, so the host's side gets no
    // echo and no line-end translation either.
    termios tio;
    if (::tcgetattr(master, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ::tcsetattr(master, TCSANOW, &tio);
    }
    std::string link = boardPath(kSimGadgetHostLink);
    std::string dir = link.substr(0, link.rfind('/'));
    ::mkdir(dir.c_str(), 0777);
    // Placed in one step, over one a killed program left: a host never finds it half made.
    std::string temporary = link + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(slave, temporary.c_str()) != 0 || ::rename(temporary.c_str(), link.c_str()) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        ::close(master);
        errno = saved;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_gadgetsMutex);
    static const bool atExit = std::atexit(removeLinksAtExit) == 0;
    (void)atExit;
    // A record whose master was closed past the seam names a freed pair: never this one's link.
    for (auto it = g_gadgets.begin(); it != g_gadgets.end();)
        it = it->second.slave == slave ? g_gadgets.erase(it) : std::next(it);
    g_gadgets[master] = TGadgetLink{link, slave};
    return master;
}

int closeSimulatedGadgetOrFile(int fd)
{
    {
        std::lock_guard<std::mutex> lock(g_gadgetsMutex);
        auto it = g_gadgets.find(fd);
        if (it != g_gadgets.end()) {
            removeLink(it->second);
            g_gadgets.erase(it);
        }
    }
    return ::close(fd);
}
