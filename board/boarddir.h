// Folders of the board held open, and the files in them reached through the held descriptor: the
// rule of every write, read, rename and delete in the user's folders, resolved and used in one
// step. A path is walked beneath its confinement folder with no ".." and no symbolic link at any
// component, so that a folder swapped for a link after a check leads nowhere: the open fails, or
// the folder already held is used wherever it now lies.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <string>
#include <sys/types.h>

// A folder held open (the descriptor is closed with it).
class TBoardDir {
public:
    TBoardDir() = default;
    explicit TBoardDir(int fd) : fd_(fd) {}
    TBoardDir(TBoardDir&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TBoardDir& operator=(TBoardDir&& other) noexcept;
    TBoardDir(const TBoardDir&) = delete;
    TBoardDir& operator=(const TBoardDir&) = delete;
    ~TBoardDir();

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // openat of a name in this folder, never through a link (O_NOFOLLOW and O_CLOEXEC added);
    // -1 with errno set.
    int openFile(const char* name, int flags, mode_t mode = 0) const;
    // renameat within this folder; noReplace fails with EEXIST instead of replacing a file.
    bool rename(const char* from, const char* to, bool noReplace = false) const;
    // unlinkat of a file (never a folder) in this folder.
    bool remove(const char* name) const;
    // mkdirat; true when made or when a folder (not a link) of that name is there.
    bool makeFolder(const char* name, mode_t mode = 0777) const;
    // A listing of this folder (closedir when done); nullptr with errno set.
    DIR* list() const;

private:
    int fd_ = -1;
};

// renameat2 with RENAME_NOREPLACE: fails with EEXIST instead of replacing a file; where the file
// system cannot tell, the name is looked at first. AT_FDCWD for paths.
bool renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to);

// Opens `relative` beneath the held folder `base`: no component is "..", none is a symbolic link
// (the last one included). "" or "." is the folder itself. openat2 where the kernel has it, else
// a walk of openat calls. Returns the descriptor, or -1 with errno set (ELOOP for a link).
int openBeneath(int base, const char* relative, int flags, mode_t mode = 0);

// The open of every reader of a file it was given a name for: `relative` beneath `base` as
// openBeneath opens it, for reading, without waiting (a FIFO would hold the open until some
// writer came), and kept only when it is a regular file (a FIFO, a socket, a device or a folder
// is none: reads of it may wait or never end). The descriptor, its size in *size, or -1 with
// errno set (ENXIO for what is not a regular file) and the reason in *why.
int openRegularBeneath(int base, const char* relative, int64_t* size = nullptr, std::string* why = nullptr);

// The user's folder that confines the board path: the temporary folder for "/tmp/...", else
// the user partition.
const char* userFolderFor(const char* boardPath);
// True when the board path names something in that folder, not the folder itself ("..", left
// as it is here, is refused by the open).
bool inUserFolder(const char* boardPath);

// Holds the board folder `folder` (an absolute board path) beneath the board folder `dir`: `dir`
// opened by its own path, the rest walked beneath it. make: the last component is made first when
// missing (one level). An invalid TBoardDir on refusal, with the reason in *why and errno set.
TBoardDir holdBoardFolder(const char* dir, const char* folder, bool make = false, std::string* why = nullptr);
// Holds the folder of the board file `path` beneath `dir`; the file's own name in *name.
TBoardDir holdBoardFolderOf(const char* dir, const char* path, std::string* name, std::string* why = nullptr);
// Opens the board file `path` beneath `dir` (flags as for open, O_NOFOLLOW and O_CLOEXEC added).
int openBoardBeneath(const char* dir, const char* path, int flags, mode_t mode = 0, std::string* why = nullptr);

// The same for a host path: beneath its user's folder when it lies in one, else (the program's
// own folders) the folder opened by its path.
TBoardDir holdHostFolder(const std::string& hostFolder);
TBoardDir holdHostFolderOf(const std::string& hostPath, std::string* name);

// Tests: false makes the walk stand in for openat2 (both must hold the same rule).
void useBoardOpenat2(bool use);
