/*
 * Holds board folders open as descriptors and opens files beneath them with no ".." and no
 * symbolic link at any component. openBeneath is the core: it refuses absolute paths and ".."
 * components, then tries openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, and falls back to
 * walkBeneath's chain of openat calls. holdBoardFolder opens the confining folder by its mapped
 * host path and walks the rest beneath it. holdBoardFolderOf, openBoardBeneath and holdHostFolder
 * build on it. Failures come back as errno plus an optional reason text from refuse or explain.
 */
#include "board/boarddir.h"

#include "board/board.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Process-wide switch, cleared once openat2 answers ENOSYS so later calls go straight to the walk;
// tests flip it through useBoardOpenat2.
std::atomic<bool> g_useOpenat2{true};

// One component after another, each opened without following a link.
int walkBeneath(int base, const char* relative, int flags, mode_t mode)
{
    // A copy, because components are cut in place by writing '\0' over slashes; a path of PATH_MAX
    // bytes or more fails with ENAMETOOLONG.
    char path[PATH_MAX];
    const size_t length = std::strlen(relative);
    if (length >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(path, relative, length + 1);
    int current = base;
    char* component = path;
    for (;;) {
        while (*component == '/')
            ++component;
        char* slash = std::strchr(component, '/');
        while (slash && slash[1] == '/')
            ++slash;  // "a//b": the empty components go
        // For "a/b/", at "b/" slash[1] is '\0', so b is the last component and gets the caller's
        // flags.
        const bool last = !slash || slash[1] == '\0';
        if (slash)
            *slash = '\0';
        // An empty component (the text ran out) names the folder reached so far.
        const char* name = *component ? component : ".";
        // Intermediate components are opened O_PATH|O_DIRECTORY with O_NOFOLLOW, so a link where a
        // folder is expected fails instead of being followed.
        const int next = last ? ::openat(current, name, flags | O_NOFOLLOW | O_CLOEXEC, mode)
                              : ::openat(current, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before close, which may overwrite errno.
        const int err = errno;
        // Each intermediate descriptor is closed once the next is open; `base` belongs to the
        // caller and is never closed here.
        if (current != base)
            ::close(current);
        if (next < 0) {
            errno = err;  // a link where a folder is expected: ENOTDIR
            return -1;
        }
        if (last)
            return next;
        current = next;
        component = slash + 1;
    }
}

} // namespace

TBoardDir& TBoardDir::operator=(TBoardDir&& other) noexcept
{
    // The held descriptor is closed before the other's is taken; a self-move keeps it.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TBoardDir::~TBoardDir()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int TBoardDir::openFile(const char* name, int flags, mode_t mode) const
{
    return ::openat(fd_, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool TBoardDir::rename(const char* from, const char* to, bool noReplace) const
{
    return noReplace ? renameNoReplaceAt(fd_, from, fd_, to) : ::renameat(fd_, from, fd_, to) == 0;
}

bool renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to)
{
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, fromDir, from, toDir, to, 1u /* RENAME_NOREPLACE */) == 0)
        return true;
    // EINVAL (file system without the flag) and ENOSYS (no such call) fall back; any other error,
    // EEXIST included, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes even a link that leads nowhere count as an existing target.
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromDir, from, toDir, to) == 0;
}

bool TBoardDir::remove(const char* name) const
{
    return ::unlinkat(fd_, name, 0) == 0;
}

bool TBoardDir::makeFolder(const char* name, mode_t mode) const
{
    if (::mkdirat(fd_, name, mode) == 0)
        return true;
    struct stat st;
    // EEXIST counts as success only when what stands there is itself a folder, not a link to one.
    return errno == EEXIST && ::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

DIR* TBoardDir::list() const
{
    // A fresh descriptor for ".", so closedir closes that one and fd_ stays held.
    const int listed = fd_ >= 0 ? ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir && listed >= 0)
        ::close(listed);
    return dir;
}

int openBeneath(int base, const char* relative, int flags, mode_t mode)
{
    if (!relative || relative[0] == '/') {
        errno = EINVAL;
        return -1;
    }
    // No "..", whatever it would lead to.
    for (const char* p = relative; (p = std::strstr(p, "..")) != nullptr; p += 2) {
        if ((p == relative || p[-1] == '/') && (p[2] == '\0' || p[2] == '/')) {
            errno = EACCES;
            return -1;
        }
    }
    if (relative[0] == '\0')
        relative = ".";
#ifdef SYS_openat2
    if (g_useOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how;
        std::memset(&how, 0, sizeof how);
        how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW | O_CLOEXEC);
        // Mode is passed only with O_CREAT or O_TMPFILE, since openat2 refuses a nonzero mode
        // otherwise.
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, base, relative, &how, sizeof how);
        // ENOSYS, EPERM and E2BIG fall back to the walk; any other outcome, ELOOP for a link
        // included, is final. Only ENOSYS disables openat2 for later calls.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG))
            return static_cast<int>(fd);
        if (errno == ENOSYS)
            g_useOpenat2.store(false, std::memory_order_relaxed);
    }
#endif
    return walkBeneath(base, relative, flags, mode);
}

void useBoardOpenat2(bool use)
{
    g_useOpenat2.store(use, std::memory_order_relaxed);
}

const char* userFolderFor(const char* boardPath)
{
    const size_t n = std::strlen(kBoardTemporaryFolder);
    // "/tmp/x" gives the temporary folder; "/tmp", "/tmpx" and nullptr give the user partition.
    const bool temporary = boardPath && std::strncmp(boardPath, kBoardTemporaryFolder, n) == 0 && boardPath[n] == '/';
    return temporary ? kBoardTemporaryFolder : kBoardUserFolder;
}

namespace {

bool refuse(std::string* why, int err, const char* reason)
{
    // Always false, so callers can return it directly.
    if (why)
        *why = reason;
    errno = err;
    return false;
}

// The part of `path` below the board folder `dir`, or nullptr when it does not lie there.
const char* below(const char* dir, const char* path)
{
    if (!path || path[0] != '/')
        return nullptr;
    size_t n = std::strlen(dir);
    // Trailing slashes of `dir` are dropped: "/" becomes length 0 and matches every absolute path.
    // With dir "/media/user", "/media/user/a/b" gives "a/b", "/media/user" gives "", and
    // "/media/userx" gives nullptr.
    while (n > 0 && dir[n - 1] == '/')
        --n;
    if (std::strncmp(path, dir, n) != 0 || (path[n] != '/' && path[n] != '\0'))
        return nullptr;
    const char* rest = path + n;
    while (*rest == '/')
        ++rest;
    return rest;
}

void explain(std::string* why)
{
    if (why)
        *why = errno == ENOENT ? "not found"
            : errno == ELOOP || errno == EACCES ? "outside the board folder"
            : errno == ENXIO ? "not a regular file"
                             : "cannot be opened";
}

} // namespace

bool inUserFolder(const char* boardPath)
{
    const char* rest = below(userFolderFor(boardPath), boardPath);
    // An empty rest is the folder itself, which is not "in" it.
    return rest && *rest;
}

TBoardDir holdBoardFolder(const char* dir, const char* folder, bool make, std::string* why)
{
    const char* rest = below(dir, folder);
    if (!rest) {
        refuse(why, EACCES, "outside the board folder");
        return TBoardDir();
    }
    // Only `dir` is opened by its own path, links followed; everything below it is walked with
    // none followed.
    TBoardDir base(::open(boardPath(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.valid()) {
        explain(why);
        return TBoardDir();
    }
    // For rest "a/b/" the parent "a" is held and "b" made in it; a rest without a slash makes it
    // in `dir` itself. A failure here is not reported: the open below reports it.
    if (make && *rest) {
        // The parent held first, then the last component made in it.
        std::string parent(rest);
        while (!parent.empty() && parent.back() == '/')
            parent.pop_back();
        const size_t slash = parent.rfind('/');
        const std::string last = slash == std::string::npos ? parent : parent.substr(slash + 1);
        parent = slash == std::string::npos ? std::string() : parent.substr(0, slash);
        TBoardDir up(openBeneath(base.fd(), parent.c_str(), O_RDONLY | O_DIRECTORY));
        if (up.valid())
            up.makeFolder(last.c_str());
    }
    TBoardDir held(openBeneath(base.fd(), rest, O_RDONLY | O_DIRECTORY));
    if (!held.valid())
        explain(why);
    return held;
}

TBoardDir holdBoardFolderOf(const char* dir, const char* path, std::string* name, std::string* why)
{
    const char* slash = path ? std::strrchr(path, '/') : nullptr;
    // No slash, or a trailing slash, leaves no file name: EINVAL.
    if (!slash || slash[1] == '\0') {
        refuse(why, EINVAL, "a file name is expected");
        return TBoardDir();
    }
    if (name)
        *name = slash + 1;
    // The text before the last slash is the folder, "/" when that slash is the first character:
    // "/x" gives folder "/" and name "x".
    return holdBoardFolder(dir, std::string(path, slash == path ? 1 : static_cast<size_t>(slash - path)).c_str(),
                           false, why);
}

int openBoardBeneath(const char* dir, const char* path, int flags, mode_t mode, std::string* why)
{
    std::string name;
    const TBoardDir folder = holdBoardFolderOf(dir, path, &name, why);
    if (!folder.valid())
        return -1;
    const int fd = openBeneath(folder.fd(), name.c_str(), flags, mode);
    if (fd < 0)
        explain(why);
    return fd;
}

int openRegularBeneath(int base, const char* relative, int64_t* size, std::string* why)
{
    // O_NONBLOCK keeps a FIFO from holding the open.
    int fd = openBeneath(base, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    // A failed fstat is treated like a file that is not regular: ENXIO.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = ENXIO;
    }
    if (fd < 0) {
        explain(why);
        return -1;
    }
    if (size)
        *size = st.st_size;
    return fd;
}

TBoardDir holdHostFolder(const std::string& hostFolder)
{
    const std::string board = boardPathFromHost(hostFolder);
    // A host path that maps back into a user's folder is held beneath that folder. Any other path,
    // or one that does not map to an absolute board path, is opened by its own path.
    const char* user = board.empty() || board[0] != '/' ? nullptr : userFolderFor(board.c_str());
    if (user && below(user, board.c_str()))
        return holdBoardFolder(user, board.c_str());
    return TBoardDir(::open(hostFolder.empty() ? "." : hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

TBoardDir holdHostFolderOf(const std::string& hostPath, std::string* name)
{
    const size_t slash = hostPath.rfind('/');
    // "name" gives folder "." and "/name" gives folder "/", each with the name "name".
    if (name)
        *name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    if (slash == std::string::npos)
        return holdHostFolder(".");
    return holdHostFolder(slash == 0 ? std::string("/") : hostPath.substr(0, slash));
}
