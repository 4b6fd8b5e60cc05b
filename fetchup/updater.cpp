#include "fetchup/updater.h"

#include "board/board.h"
#include "board/boarddir.h"
#include "board/process.h"
#include "board/settings.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes read at a time by the integrity check.
constexpr int kCheckBlock = 64 * 1024;

std::function<void(const QString&)> g_syncObserver;
std::function<void()> g_finishHook;

QString hostPath(const char* boardAbsolutePath) { return QString::fromStdString(boardPath(boardAbsolutePath)); }

bool exists(const char* boardAbsolutePath) { return QFileInfo::exists(hostPath(boardAbsolutePath)); }

// Opened read-write, created when missing, closed at once; false when it could not be.
bool touch(const char* boardAbsolutePath)
{
    const int fd = ::open(boardPath(boardAbsolutePath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    return ::close(fd) == 0;
}

// Reads `in` to its end into `out`; false on a failed read or write. A short write is a full
// medium: the next one would fail.
bool copyWhole(int in, int out)
{
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(in, block, sizeof block);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || ::write(out, block, static_cast<size_t>(n)) != n)
            return false;
    }
}

// True when both files open and hold the same bytes.
bool sameContent(const QString& a, const QString& b)
{
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        const QByteArray block = first.read(kCheckBlock);
        if (block.isEmpty() || block != second.read(block.size()))
            return false;
    }
    return second.atEnd();
}

struct TIndexEntry {
    QString digest, name;
};

// Every line of an index; false when it cannot be opened. A line that is not exactly two
// parts is skipped, or ends the reading with false when `strict`.
bool readIndex(const QString& path, bool strict, QList<TIndexEntry>* entries)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        TIndexEntry e;
        if (splitIndexLine(line, &e.digest, &e.name))
            entries->append(e);
        else if (strict)
            return false;
    }
    return true;
}

} // namespace

bool syncPath(const QString& hostPath)
{
    const int fd = ::open(QFile::encodeName(hostPath).constData(), O_RDONLY | O_CLOEXEC);
    bool synced = false;
    if (fd >= 0) {
        // EINVAL: a file system that keeps nothing to flush.
        synced = ::fsync(fd) == 0 || errno == EINVAL;
        ::close(fd);
    }
    if (g_syncObserver)
        g_syncObserver(hostPath);
    // A power cut right after this flush, on the simulated board.
    static int flushes = 0;
    const int killAt = setting::fetchupKillAtSync.value();
    if (killAt > 0 && ++flushes == killAt)
        ::raise(SIGKILL);
    return synced;
}

void setSyncObserver(std::function<void(const QString&)> observer) { g_syncObserver = std::move(observer); }

void finishProgram()
{
    if (g_finishHook) {
        g_finishHook();
        return;
    }
    endProcess(0);
}

void setFinishHook(std::function<void()> hook) { g_finishHook = std::move(hook); }

bool splitIndexLine(const QByteArray& line, QString* digest, QString* name)
{
    // The bytes up to the first zero, as UTF-8.
    const QStringList parts = QString::fromUtf8(line.constData()).split("  ", Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    *digest = parts[0].trimmed();
    *name = parts[1].trimmed();
    return true;
}

bool indexNameRefused(const QString& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name == "index")
        return true;
    for (const QChar c : name)
        if (c == '/' || c == '\\' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

Updater::Updater() : b_i_loadIndexRequested(false)
{
    connect(&o_i_downloader, &Downloader::downloadCompleteSignal, this, &Updater::downloadCompleteSlot);
}

void Updater::start()
{
    // A release whose acceptance a power cut stopped is accepted first, wholly or not at all.
    finishInterruptedAcceptance();

    // A verified release still waits to be installed.
    if (exists(kReadyMarker))
        return finishProgram();

    // An update on the SD card.
    if (QFileInfo(hostPath(kSdUpdateDir)).isDir() && QFileInfo(hostPath(kSdIndex)).isFile()) {
        QDir staging(hostPath(kStagingDir));
        if (staging.exists())
            staging.removeRecursively();
        QDir().mkpath(hostPath(kStagingDir));
        touch(kCopyMarker);
        copyPath(hostPath(kSdUpdateDir), hostPath(kStagingDir));
        ::unlink(boardPath(kCopyMarker).c_str());
        return downloadCompleteSlot();
    }

    // A recent check: nothing to do. A date far ahead (a clock once wrong) is no date.
    const int dateFd = ::open(boardPath(kDateFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (dateFd >= 0) {
        char text[51] = {};
        const ssize_t n = ::read(dateFd, text, 50);
        ::close(dateFd);
        if (n > 0) {
            const long then = std::strtol(text, nullptr, 10);
            const long now = static_cast<long>(std::time(nullptr));
            if (then - now <= kCheckPeriodS && now - then <= kCheckPeriodS)
                return finishProgram();
        }
    }

    // Otherwise a check is due: the staging folder takes what is fetched.
    QDir().mkpath(hostPath(kStagingDir));

    // Second stage: what the fetched index lists anew.
    if (exists(kStagedIndex)) {
        if (stagedNamesRefused()) {
            dropStagedIndex();
            return finishProgram();
        }
        QFile index(hostPath(kStagedIndex));
        const QStringList list = createDownloadFileList(index);
        if (list.isEmpty()) {
            dropStagedIndex();
            writeDate();
            syncPath(hostPath(kDateFile));
            syncPath(hostPath(kUpdateDir));
            return finishProgram();
        }
        o_i_downloader.load(list, hostPath(kStagingDir));
        return;
    }

    // First stage: the index only.
    b_i_loadIndexRequested = true;
    o_i_downloader.load(QStringList{"index"}, hostPath(kStagingDir));
}

void Updater::downloadCompleteSlot()
{
    if (b_i_loadIndexRequested) {
        syncPath(hostPath(kStagingDir));
        return finishProgram();
    }
    if (!QFileInfo(hostPath(kStagingDir)).isDir() || !checkIntegrity(QDir(hostPath(kStagingDir)))) {
        dropStagedIndex();
        return finishProgram();
    }
    // Everything the marker announces reaches the medium before the marker does.
    QList<TIndexEntry> entries;
    readIndex(hostPath(kStagedIndex), false, &entries);
    for (const TIndexEntry& e : entries)
        syncPath(hostPath(kStagingDir) + "/" + e.name);
    syncPath(hostPath(kStagingDir));
    // A release is accepted only as a whole. An index that cannot be written (a full medium)
    // leaves the earlier one, the staged index and the date as they were: the next start fetches
    // what changed again and tries once more. Only then is the date renewed.
    if (!prepareAcceptance())
        return finishProgram();
    writeDate();
    syncPath(hostPath(kDateFile));
    syncPath(hostPath(kUpdateDir));
    markRelease();
    finishProgram();
}

void Updater::markRelease()
{
    // The marker's part taking the marker's name is the step that accepts the release: until
    // then the index part beside the accepted index is only a proposal, and from then on it takes
    // the accepted index's place at this start or, after a power cut, the next one, whether the
    // marker is still there or the user has accepted the offer since.
    struct stat taken;
    const bool free = ::lstat(boardPath(kReadyMarker).c_str(), &taken) != 0 && errno == ENOENT;
    if (!free || ::rename(boardPath(kReadyMarkerPart).c_str(), boardPath(kReadyMarker).c_str()) != 0) {
        // Nothing announces the release: it must not count as accepted either, or no later check
        // would fetch it again.
        dropAcceptance();
        return;
    }
    syncPath(hostPath(kUpdateDir));
    placeAcceptedIndex();
}

void Updater::dropAcceptance()
{
    // The index part goes first: without the marker's part beside it, it would count as accepted.
    ::unlink(boardPath(kAcceptedIndexPart).c_str());
    syncPath(hostPath(kUpdateDir));
    // Nothing announces the release: without the date renewed for it, the next check is not
    // held off for a month.
    QFile::remove(hostPath(kDateFile));
    ::unlink(boardPath(kReadyMarkerPart).c_str());
    syncPath(hostPath(kUpdateDir));
}

void Updater::placeAcceptedIndex()
{
    QFile::remove(hostPath(kStagedIndex));
    syncPath(hostPath(kStagingDir));
    if (::rename(boardPath(kAcceptedIndexPart).c_str(), boardPath(kAcceptedIndex).c_str()) == 0)
        syncPath(hostPath(kUpdateDir));
}

void Updater::finishInterruptedAcceptance()
{
    struct stat st;
    const bool proposed = ::lstat(boardPath(kReadyMarkerPart).c_str(), &st) == 0;
    const bool indexPart = exists(kAcceptedIndexPart);
    // Marked (the marker's part has gone): only the index's place was left to do. Whether the
    // marker is still there does not matter: the home screen removes it when the user accepts.
    if (!proposed) {
        if (indexPart)
            placeAcceptedIndex();
        return;
    }
    // Not marked: the part was whole once it matched the staged index, which it was copied from
    // only after the release verified. A part cut short, or a release no longer whole, is dropped.
    if (indexPart && sameContent(hostPath(kAcceptedIndexPart), hostPath(kStagedIndex)) &&
        checkIntegrity(QDir(hostPath(kStagingDir)))) {
        writeDate();
        syncPath(hostPath(kDateFile));
        syncPath(hostPath(kUpdateDir));
        return markRelease();
    }
    dropAcceptance();
}

QStringList Updater::createDownloadFileList(QFile& file)
{
    QStringList digests, names;
    QList<TIndexEntry> entries;
    readIndex(file.fileName(), false, &entries);
    for (const TIndexEntry& e : entries) {
        digests.append(e.digest);
        names.append(e.name);
    }
    QList<TIndexEntry> accepted;
    readIndex(hostPath(kAcceptedIndex), false, &accepted);
    for (const TIndexEntry& a : accepted) {
        for (int i = 0; i < names.size(); ++i) {
            if (digests[i] == a.digest && names[i] == a.name) {
                digests.removeAt(i);
                names.removeAt(i);
                break;
            }
        }
    }
    return names;
}

bool Updater::checkIntegrity(QDir dir)
{
    try {
        QList<TIndexEntry> entries;
        if (!readIndex(dir.path() + "/index", true, &entries))
            throw 1;
        for (const TIndexEntry& e : entries) {
            if (indexNameRefused(e.name))
                throw 2;
            if (e.name.startsWith('.'))
                continue;
            QFile file(dir.path() + "/" + e.name);
            // Unbuffered: the blocks come straight from the file, without a copy through the
            // device's own buffer.
            if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                throw 3;
            QCryptographicHash md5(QCryptographicHash::Md5);
            // A block of 64 KiB: still a small buffer, and a read of 8 KiB cost about a sixth of
            // the hash's own time.
            QByteArray block(kCheckBlock, Qt::Uninitialized);
            qint64 n;
            while ((n = file.read(block.data(), block.size())) > 0)
                md5.addData(block.constData(), static_cast<int>(n));
            if (n < 0)
                throw 4;
            const QByteArray got = md5.result().toHex();
            QString listed;
            for (const TIndexEntry& first : entries)
                if (first.name == e.name) {
                    listed = first.digest;
                    break;
                }
            if (listed.toUtf8() != got)
                throw 5;
        }
    } catch (int) {
        return false;
    }
    return true;
}

void Updater::copyPath(QString src, QString dest)
{
    // The card's folder is held beneath the user partition and read through its descriptor: no
    // link is followed, at any component or as a file, so nothing outside the user's folders is
    // copied in (a file left behind fails the check, and the release is not marked ready).
    const TBoardDir from = holdHostFolder(QFile::encodeName(src).toStdString());
    const TBoardDir to = holdHostFolder(QFile::encodeName(dest).toStdString());
    if (!from.valid() || !to.valid())
        return;
    DIR* dir = from.list();
    if (!dir)
        return;
    while (const struct dirent* e = ::readdir(dir)) {
        // Hidden files are no part of a release, nor what is not a regular file (a FIFO would hold
        // the copy).
        if (e->d_name[0] == '.')
            continue;
        const int in = openRegularBeneath(from.fd(), e->d_name);
        if (in < 0)
            continue;
        // Never over an existing file; a failed copy shows in the check.
        const int out = to.openFile(e->d_name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        bool copied = out >= 0 && copyWhole(in, out);
        ::close(in);
        if (out >= 0)
            ::close(out);
        // A file the medium did not take is no copy, though the cache would pass the check.
        if (copied)
            copied = syncPath(dest + "/" + QFile::decodeName(e->d_name));
        if (!copied && out >= 0)
            ::unlinkat(to.fd(), e->d_name, 0);
    }
    ::closedir(dir);
}

void Updater::writeDate()
{
    const int fd = ::open(boardPath(kDateFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%ld", static_cast<long>(std::time(nullptr)));
    if (::write(fd, text, static_cast<size_t>(n)) < 0) {
    }
    ::close(fd);
}

bool Updater::prepareAcceptance()
{
    // The marker's part reaches the medium before the index part: an index part found without it
    // counts as accepted.
    const std::string markerPart = boardPath(kReadyMarkerPart);
    ::unlink(markerPart.c_str());
    const int fd = ::open(markerPart.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0 || !syncPath(hostPath(kUpdateDir))) {
        ::unlink(markerPart.c_str());
        return false;
    }
    if (!writeAcceptedIndexPart()) {
        ::unlink(markerPart.c_str());
        syncPath(hostPath(kUpdateDir));
        return false;
    }
    return true;
}

bool Updater::writeAcceptedIndexPart()
{
    // Written beside its place and flushed: the accepted index is the earlier one or the new one
    // whole, whatever fails or wherever the power goes.
    const std::string part = boardPath(kAcceptedIndexPart);
    const int in = ::open(boardPath(kStagedIndex).c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool whole = in >= 0 && out >= 0 && copyWhole(in, out);
    if (in >= 0)
        ::close(in);
    if (out >= 0 && ::close(out) != 0)
        whole = false;
    whole = whole && syncPath(QString::fromStdString(part));
    if (!whole) {
        ::unlink(part.c_str());
        return false;
    }
    return true;
}

void Updater::dropStagedIndex()
{
    QFile::remove(hostPath(kStagedIndex));
    syncPath(hostPath(kStagingDir));
}

bool Updater::stagedNamesRefused()
{
    QList<TIndexEntry> entries;
    readIndex(hostPath(kStagedIndex), false, &entries);
    for (const TIndexEntry& e : entries)
        if (indexNameRefused(e.name))
            return true;
    return false;
}
