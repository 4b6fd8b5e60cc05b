// Platform seam: where board paths live, which ports are served, how the board is seeded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// True in the desktop build, which runs the simulated board.
constexpr bool kSimulatedBoard = (BENCHVIEW_BOARD_BUILD == 0);

// Maps a board path to the host path that holds it. Board build: identity. Desktop build: an
// absolute path gets the simulated-board root as prefix; a path already under the root and a
// relative path are returned unchanged.
std::string boardPath(const char* boardAbsolutePath);
inline std::string boardPath(const std::string& p) { return boardPath(p.c_str()); }

// The reverse, for texts shown to the user or sent to remote clients.
std::string boardPathFromHost(const std::string& hostPath);

// Pure forms used by the two above; an empty root is the board build.
std::string mapBoardPath(const std::string& root, const char* path);
std::string unmapBoardPath(const std::string& root, const std::string& hostPath);

// The simulated-board root, absolute and canonical; empty in the board build.
const std::string& boardRoot();
// Sets the root (created when missing); for tests and start-up, before any thread starts.
// Returns false when the directory cannot be made.
bool setBoardRoot(const std::string& dir);
// Program start-up: BENCHVIEW_SIMROOT, else "simroot" beside the executable.
bool resolveBoardRoot();

// The folder of the running program, from /proc/self/exe; "." when it cannot be read.
std::string programFolder();
// A relative path taken from the running program's folder; an absolute one unchanged. The build
// gives its tests and benchmarks the paths of its own outputs this way, so that two checkouts
// compile the same test code (and share the compiler cache).
std::string besideProgram(const std::string& path);

// A served port: port + BENCHVIEW_PORT_OFFSET on the simulated board, the port itself on the board.
int boardPort(int port);
void setBoardPortOffset(int offset);  // tests

// Before the Qt application is created. Simulated board: Qt Quick draws with its software scene
// graph unless QT_QUICK_BACKEND (or QMLSCENE_DEVICE) chose one, even an empty one (Qt's default
// OpenGL), because a desktop without a GPU would run the OpenGL rasteriser on the processor at
// three times the cost. Board build: nothing, the platform's default holds.
void chooseQuickBackend();

// Before the Qt application is created, once the root is resolved. Qt and the libraries under
// it keep the user's caches (the compiled QML), settings, data and sockets in the XDG folders:
// on the simulated board those are the board home's inside the root, so that nothing of the host
// outside the root is touched and no two programs of other roots share (and rewrite) one cache.
// Board build: nothing, the board's own home holds them.
void placeUserFoldersInRoot();

// First-start seeding of the simulated board. Later layers register their own steps (scenario,
// calibration ...) before calling seedBoardRoot(); a seeded root is never seeded again.
using BoardSeedStep = std::function<void()>;
void registerBoardSeedStep(const std::string& name, BoardSeedStep step);
// Removes a registered step (nothing when none has the name).
void forgetBoardSeedStep(const std::string& name);
// Returns true when this call seeded the root, false when it was seeded already (or board build).
bool seedBoardRoot();
// Opens the board file `path` for reading when it is a regular file inside the board folder
// `dir` ("/" for the whole board) by the rule of every use of a path (resolveBoardPath), then
// reached beneath `dir` at its resolved place with no ".." and no symbolic link at any component
// (boarddir.h), so that a folder swapped for a link after the check is not followed. Opened as
// every reader opens a named file (openRegularBeneath): a FIFO or a device put there never holds
// the caller. Returns the descriptor (its size in *size), or -1 with the reason in *why and errno
// set: ENOENT when nothing is there, ENXIO when it is not a regular file, EACCES for a path that
// leads outside or through a link that leads nowhere.
int openBoardFileIn(const char* dir, const char* path, int64_t* size = nullptr, std::string* why = nullptr);
// The check behind openBoardFileIn, for any kind of file and for paths that do not exist yet:
// `path` is an absolute board path without a ".." component, and its nearest existing part (the
// path itself when it exists), resolved through symbolic links, is the folder `dir` itself or
// lies under it. On success the host path with that part resolved (the rest appended as given)
// in *resolved; else false with the reason in *why and errno set.
bool confineBoardPath(const char* dir, const char* path, std::string* resolved = nullptr, std::string* why = nullptr);
// The check of every write and every folder change: confineBoardPath, and no symbolic link on
// the way that leads nowhere (the path itself included), since where it leads is decided only
// when something is created through it. *resolved is the host path with what exists of it
// resolved. It is a check only: the write itself goes through a folder held beneath the user's
// folder (boarddir.h, TAtomicFile), which follows no link, so a link swapped in after the check
// is not followed out.
bool confineBoardWrite(const char* dir, const char* path, std::string* resolved = nullptr, std::string* why = nullptr);
// The folders the user's files are written in: the user partition (the card's mount point lies
// under it), and the temporary folder that remote clients name by "/tmp/...".
constexpr const char* kBoardUserFolder = "/media/user";
constexpr const char* kBoardTemporaryFolder = "/tmp";
// confineBoardWrite in the user partition, or in the temporary folder for a path under "/tmp/".
bool confineUserWrite(const char* path, std::string* resolved = nullptr, std::string* why = nullptr);
// The one rule of every use of a path named from outside, read, write, delete, listing and folder
// change alike: confineBoardWrite (what exists of it, links resolved, lies in `dir`; no link on
// the way leads nowhere), giving in *boardResolved the board path, told from `dir`, with what
// exists of it resolved. A link that stays inside leads where it points for every use; the use
// itself then walks the resolved path beneath `dir` with no link followed (boarddir.h).
bool resolveBoardPath(const char* dir, const char* path, std::string* boardResolved, std::string* why = nullptr);
// resolveBoardPath in the user partition, or in the temporary folder for a path under "/tmp/".
bool resolveUserPath(const char* path, std::string* boardResolved, std::string* why = nullptr);
// Simulated board: true when the scenario of the root (<root>/sim/scenario.json, when there is
// one that reads) gives a channel analogue errors, so that its calibration record is to be
// measured, not seeded. Board build: false.
bool boardScenarioNeedsCalibration();
// True once the root has been seeded (false in the board build).
bool boardRootSeeded();
// Writes a whole file under the root (board path); used by seeding steps. Returns false on error.
bool writeBoardFile(const char* boardAbsolutePath, const std::string& content);
