// Whole transfers over a file descriptor, retried across interruptions and partial transfers;
// stored files written whole or not at all.
#pragma once

#include "board/boarddir.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

// True once every byte is written; false at the first failed or empty write.
bool writeAll(int fd, const void* buffer, size_t count);
// Up to count bytes, fewer only at the end of the file; -1 on a read error.
ssize_t readAll(int fd, void* buffer, size_t count);

// rename that fails with EEXIST instead of replacing an existing name; where the file system
// cannot tell, the name is looked at first.
bool renameNoReplace(const char* from, const char* to);

// A stored file that appears under its name only once it is complete: the bytes go into a
// hidden temporary file beside the target (same folder, so the rename stays on one file system),
// which is synced and renamed over the name at commit. A crash at any moment leaves either the
// old file or the new one, plus at most a temporary that removeStaleTemporaries takes away.
// The target's folder is held open from the start (beneath the user's folder for a user's file,
// no link followed: board/boarddir.h); the temporary, the rename and the clean-up go through it.
class TAtomicFile {
public:
    // keepExisting: the commit never replaces a file of the target's name (it fails with EEXIST).
    explicit TAtomicFile(std::string hostPath, bool keepExisting = false, mode_t mode = 0777);
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~TAtomicFile();

    // The temporary file's descriptor; -1 when it could not be made (errno says why).
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Syncs and closes the file and gives it its name. false (errno set) when any step fails:
    // the temporary is removed, except for EEXIST under keepExisting, after which the file can be
    // retargeted and committed again.
    bool commit();
    // The same, but the descriptor stays open for appending and belongs to the caller: a file
    // that grows after its head (a recording).
    bool commitKeepingOpen(int* fd);
    // Gives the target another name in the same folder before the commit (a recording's next
    // free name).
    void retarget(std::string hostPath);

private:
    bool publish();
    std::string path_;
    std::string name_;  // before folder_, which fills it
    TBoardDir folder_;
    std::string temporary_;
    bool keepExisting_;
    int fd_ = -1;
};

// The shapes of our temporary files' names. Each is ours only where the program writes it
// (temporaryShapesIn): a user's file of a like name elsewhere is the user's.
enum : unsigned {
    // .<name>.tmp<pid>-<n> of TAtomicFile, wherever a save goes.
    kSaveTemporary = 1u << 0,
    // <name>.cfg.tmp<pid>-<n> of earlier setup saves: in the program's folder and the setups folders.
    kSetupTemporary = 1u << 1,
    // calibration.cal.tmp of earlier calibration saves: in the program's folder.
    kCalibrationTemporary = 1u << 2,
    // .tmp<pid>-<n>, taken for ours by earlier versions: in the program's folder.
    kNamelessTemporary = 1u << 3,
    kEveryTemporary = kSaveTemporary | kSetupTemporary | kCalibrationTemporary | kNamelessTemporary,
};
// True for the names of our temporary files of the given shapes (pid and counter written as
// std::to_string writes them).
bool isTemporaryFileName(const char* name, unsigned shapes = kEveryTemporary);
// Folders below the user's media that a save can reach (a name of at most 127 characters), and
// the most folders one clean-up lists.
constexpr int kStaleWalkLevels = 64;
constexpr int kStaleWalkFoldersMax = 10000;
// The one rule of which names in a board folder are our temporary files: every shape in the
// program's own folder and the folders one level below it; the earlier setup saves' shape too in
// the setups folders (the user partition's and the card's); the hidden shape of the saves in any
// other folder. The start removes exactly these, and no listing of the user's files shows them.
unsigned temporaryShapesIn(const std::string& boardFolder);
// True for a name of ours in the board folder (temporaryShapesIn).
bool isOwnTemporaryFile(const std::string& boardFolder, const char* name);
// Removes our temporary files left in the host folder, and in its folders down to levelsBelow,
// by saves that a crash cut short: in each folder the regular files of the shapes ours there
// (temporaryShapesIn), no link followed. Called at start, before anything writes there.
void removeStaleTemporaries(const std::string& hostDir, int levelsBelow = 0);

// The folder of the user's files of one kind ("setups", "traces", "screenshots" ...): on the SD
// card when one is present, else on the user partition. A board path.
std::string userKindFolder(const char* kind);
// The host paths at which the user's files are written, under the board's rule for every write
// (confineUserWrite); empty when refused. A folder is made when missing (one level), once it
// passed; nothing is made for a refused one.
std::string userFolderToWrite(const std::string& boardFolder);
std::string userFileToWrite(const std::string& boardFile);

// Opens a stored file for reading by the name a recall or a reader is given: a board path (on the
// simulated board its host path too) beneath the user's folder or the temporary one it lies in,
// or beneath the program's own folder (the start's setup, a file the program linked for the
// batch recall); a relative name beneath the working directory. No component may be ".." or a
// symbolic link, so that a folder swapped for a link after any check leads nowhere, and only a
// regular file is opened, without waiting (openRegularBeneath): a FIFO in its place never holds
// the reader. The descriptor, or -1 with errno set: ENOENT when there is no such file, EACCES for
// a path elsewhere, ENXIO for what is not a regular file.
int openFileToRead(const char* path);
