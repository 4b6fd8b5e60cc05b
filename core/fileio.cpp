/*
 * Moves whole buffers through a descriptor despite interruptions and short transfers, saves files
 * through a temporary that is renamed into place, finds and removes the program's leftover
 * temporaries, and gives the paths for user writes and confined reads. TAtomicFile names its
 * temporary at construction, opens it exclusively through the held target folder, and publish
 * syncs it and renames it to the target name; commit and commitKeepingOpen differ only in who
 * closes the descriptor. removeStaleTemporaries walks folders breadth first from a held top. It
 * asks temporaryShapesIn which name shapes are ours in each folder, and isTemporaryFileName
 * whether an entry matches.
 */
#include "core/fileio.h"

#include "board/board.h"
#include "core/setup.h"
#include "core/sysserv.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeAll(int fd, const void* buffer, size_t count)
{
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes while count is still positive counts as failure, so the loop
        // cannot spin forever.
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t readAll(int fd, void* buffer, size_t count)
{
    auto* p = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, p + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file: the count so far is returned, so a result below count means the file ended.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// ---- TAtomicFile

namespace {

std::string temporaryNameFor(const std::string& name)
{
    // The pid keeps processes apart and the counter keeps saves within one process apart: name
    // "a.trc" in pid 42 first gives ".a.trc.tmp42-0".
    static std::atomic<unsigned> counter{0};
    // Cut, so that a name near the file system's limit still has room for the suffix.
    return "." + name.substr(0, 100) + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// A number as std::to_string writes it: digits, no leading zero. A user's ".thumbs.tmp2024-01"
// is none of ours.
bool isWrittenNumber(const char* p, const char* end)
{
    // "0" alone passes, but "07" and an empty range fail, as std::to_string never writes them.
    if (p == end || (*p == '0' && end - p > 1))
        return false;
    for (; p < end; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// The ".tmp" of a name ending in .tmp<pid>-<n>, or nullptr.
const char* temporarySuffix(const char* name)
{
    // The last ".tmp" is the one checked, so for "x.tmp.tmp5-1" the suffix starts at the second.
    const char* tmp = nullptr;
    for (const char* p = std::strstr(name, ".tmp"); p; p = std::strstr(p + 1, ".tmp"))
        tmp = p;
    if (!tmp)
        return nullptr;
    const char* pid = tmp + 4;
    const char* dash = std::strchr(pid, '-');
    // The first dash ends the pid: "5-1-2" gives pid "5" and count "1-2", which fails; "x.tmp3-"
    // fails on its empty count.
    if (!dash || !isWrittenNumber(pid, dash) || !isWrittenNumber(dash + 1, dash + 1 + std::strlen(dash + 1)))
        return nullptr;
    return tmp;
}

} // namespace

bool renameNoReplace(const char* from, const char* to)
{
    return renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

TAtomicFile::TAtomicFile(std::string hostPath, bool keepExisting, mode_t mode)
    : path_(std::move(hostPath)), folder_(holdHostFolderOf(path_, &name_)), temporary_(temporaryNameFor(name_)),
      keepExisting_(keepExisting)
{
    // fd_ then stays -1, which fd() reports and publish refuses.
    if (!folder_.valid() || name_.empty())
        return;
    // O_EXCL: a file already under the temporary's name is never opened or truncated.
    fd_ = folder_.openFile(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd_ >= 0)
        ::fchmod(fd_, mode);  // whatever the umask: the media are shared with the PC
}

TAtomicFile::~TAtomicFile()
{
    // Only an uncommitted temporary still has fd_ >= 0; both commit paths reset it.
    if (fd_ >= 0) {
        ::close(fd_);
        folder_.remove(temporary_.c_str());
    }
}

// Only name_ changes: folder_ stays held, so the rename still goes into the original folder
// whatever folder hostPath names.
void TAtomicFile::retarget(std::string hostPath)
{
    path_ = std::move(hostPath);
    const size_t slash = path_.rfind('/');
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

bool TAtomicFile::publish()
{
    if (fd_ < 0)
        return false;
    // EINVAL means the descriptor cannot be synced, which is taken as synced.
    const bool synced = ::fsync(fd_) == 0 || errno == EINVAL;
    const bool named = synced && folder_.rename(temporary_.c_str(), name_.c_str(), keepExisting_);
    // On EEXIST under keepExisting the temporary stays open, so a retarget and another commit can
    // try a free name. Any other failure drops it, and errno is restored because close and remove
    // may change it.
    if (!named && !(keepExisting_ && errno == EEXIST)) {
        const int e = errno;
        ::close(fd_);
        fd_ = -1;
        folder_.remove(temporary_.c_str());
        errno = e;
    }
    return named;
}

bool TAtomicFile::commit()
{
    if (!publish())
        return false;
    const int fd = fd_;
    // Cleared before close, so the destructor neither closes the descriptor again nor removes the
    // already renamed temporary.
    fd_ = -1;
    return ::close(fd) == 0;
}

bool TAtomicFile::commitKeepingOpen(int* fd)
{
    if (!publish())
        return false;
    *fd = fd_;
    fd_ = -1;
    return true;
}

bool isTemporaryFileName(const char* name, unsigned shapes)
{
    // This shape has no pid suffix, so it is matched as an exact name before the suffix is parsed.
    if ((shapes & kCalibrationTemporary) && std::strcmp(name, "calibration.cal.tmp") == 0)
        return true;
    const char* tmp = temporarySuffix(name);
    if (!tmp)
        return false;
    // A leading dot and at least one character before ".tmp": ".a.tmp1-0" gives tmp - name == 2.
    if ((shapes & kSaveTemporary) && name[0] == '.' && tmp - name >= 2)
        return true;
    if ((shapes & kNamelessTemporary) && tmp == name)
        return true;
    // ".cfg" directly before ".tmp" with a name before it: "a.cfg.tmp1-0" gives tmp - name == 5.
    return (shapes & kSetupTemporary) && tmp - name >= 5 && std::strncmp(tmp - 4, ".cfg", 4) == 0;
}

unsigned temporaryShapesIn(const std::string& boardFolder)
{
    std::string folder = boardFolder;
    // "/media/user/setups/" is treated as "/media/user/setups"; a single slash before the last
    // component, or none, gives the parent "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.rfind('/');
    const std::string parent = slash == std::string::npos || slash == 0 ? std::string("/") : folder.substr(0, slash);
    if (folder == kPrivateDir || parent == kPrivateDir)
        return kEveryTemporary;
    if (folder == kUserSetupsDir || folder == kSdCardSetupsDir)
        return kSaveTemporary | kSetupTemporary;
    return kSaveTemporary;
}

bool isOwnTemporaryFile(const std::string& boardFolder, const char* name)
{
    return isTemporaryFileName(name, temporaryShapesIn(boardFolder));
}

void removeStaleTemporaries(const std::string& hostDir, int levelsBelow)
{
    const TBoardDir top = holdHostFolder(hostDir);
    if (!top.valid())
        return;
    const std::string topOnBoard = boardPathFromHost(hostDir);
    // Breadth first, each folder opened beneath the top one with no link at any component: the
    // bound on folders leaves out the deepest ones, and nothing outside the top is reached.
    std::deque<std::pair<std::string, int>> pending{{std::string(), 0}};
    int listed = 0;
    // listed counts folders taken off the queue; the check before each enqueue keeps listed plus
    // pending within kStaleWalkFoldersMax.
    while (!pending.empty() && listed < kStaleWalkFoldersMax) {
        const auto [relative, level] = pending.front();
        pending.pop_front();
        ++listed;
        const TBoardDir folder(openBeneath(top.fd(), relative.c_str(), O_RDONLY | O_DIRECTORY));
        DIR* dir = folder.list();
        // A folder that cannot be opened or listed is skipped, not fatal.
        if (!dir)
            continue;
        const unsigned shapes = temporaryShapesIn(relative.empty() ? topOnBoard : topOnBoard + "/" + relative);
        while (const struct dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            // Only our names and folders are looked at: a card of many files is listed, not
            // examined file by file.
            const bool maybeFolder = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
            const bool ours = isTemporaryFileName(e->d_name, shapes);
            // Other entries are stat'ed only when they may be a folder still within depth.
            if (!ours && !(maybeFolder && level < levelsBelow))
                continue;
            struct stat st;
            // With AT_SYMLINK_NOFOLLOW a link is neither regular nor a directory, so it is neither
            // removed nor entered.
            if (::fstatat(folder.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(st.st_mode) && ours)
                folder.remove(e->d_name);
            else if (S_ISDIR(st.st_mode) && level < levelsBelow
                     && listed + static_cast<int>(pending.size()) < kStaleWalkFoldersMax)
                pending.emplace_back(relative.empty() ? e->d_name : relative + "/" + e->d_name, level + 1);
        }
        ::closedir(dir);
    }
}

std::string userKindFolder(const char* kind)
{
    // The card's folder wins whenever a card is present.
    return std::string(isSdcardPresent() ? "/media/user/sdcard_p1/" : "/media/user/") + kind;
}

std::string userFolderToWrite(const std::string& boardFolder)
{
    std::string host;
    if (!confineUserWrite(boardFolder.c_str(), &host))
        return std::string();
    // Made through the held parent: a link swapped in on the way is not followed.
    holdBoardFolder(userFolderFor(boardFolder.c_str()), boardFolder.c_str(), true);
    return host;
}

std::string userFileToWrite(const std::string& boardFile)
{
    std::string host;
    return confineUserWrite(boardFile.c_str(), &host) ? host : std::string();
}

int openFileToRead(const char* path)
{
    // A null or empty path is reported as ENOENT.
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    if (path[0] != '/')
        return openRegularBeneath(AT_FDCWD, path);
    const std::string board = boardPathFromHost(boardPath(path));
    // A path outside the user's folders is held beneath the private folder.
    const char* folder = inUserFolder(board.c_str()) ? userFolderFor(board.c_str()) : kPrivateDir;
    std::string name;
    const TBoardDir held = holdBoardFolderOf(folder, board.c_str(), &name);
    return held.valid() ? openRegularBeneath(held.fd(), name.c_str()) : -1;
}
