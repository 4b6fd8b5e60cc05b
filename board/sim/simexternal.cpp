/*
 * Drives the simulated board from outside, the way a user or the kernel would act on a real
 * instrument. Card insertion and removal create or delete files under the board root and then hand
 * kernel-style block events to the simulated listeners. The tools log is read back whole or
 * deleted. The network interface table is read, edited in memory and written back as a whole. All
 * event texts share one process-wide counter, so each event carries a fresh SEQNUM.
 */
#include "board/sim/simexternal.h"

#include "board/board.h"
#include "board/kevents.h"
#include "board/systools.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Succeeds when a directory is there afterwards, whether it was made now or was already present.
// An existing non-directory at the path gives false.
bool makeDirectory(const std::string& hostPath)
{
    struct stat st;
    if (::mkdir(hostPath.c_str(), 0777) != 0 && errno != EEXIST)
        return false;
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// nftw callback: a nonzero return stops the walk. With FTW_DEPTH the children come before their
// directory, so each directory is already empty when it is removed.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

// The SEQNUM source: fetch_add gives events made concurrently distinct numbers, counting up from
// 1000.
std::atomic<unsigned> g_sequence{1000};

} // namespace

std::string simKernelEventText(const std::string& action, const std::string& devicePath, bool partition)
{
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the name;
    // "…/block/mmcblk0" gives "mmcblk0".
    const std::string name = devicePath.substr(devicePath.rfind('/') + 1);
    std::string text = action + "@" + devicePath;
    // The header and every KEY=value line end in a NUL, so the text holds embedded NULs and must
    // travel by its length, never through c_str().
    text += '\0';
    for (const std::string& line :
         {"ACTION=" + action, "DEVPATH=" + devicePath, std::string("SUBSYSTEM=block"), "DEVNAME=" + name,
          std::string(partition ? "DEVTYPE=partition" : "DEVTYPE=disk"),
          "SEQNUM=" + std::to_string(g_sequence.fetch_add(1))}) {
        text += line;
        text += '\0';
    }
    return text;
}

int simSendKernelEvent(const std::string& event)
{
    return deliverSimulatedKernelEvent(event);
}

bool simInsertSdCard()
{
    if (!makeDirectory(boardPath("/dev")) || !makeDirectory(boardPath(kSimSdMountPoint)))
        return false;
    // The node is only created, not truncated: a file already there keeps its contents.
    const int fd = ::open(boardPath(kSimSdDevice).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    ::close(fd);
    // The card first, then its partition, as the kernel announces them.
    const std::string card = kSimSdCardDevicePath;
    simSendKernelEvent(simKernelEventText("add", card, false));
    simSendKernelEvent(simKernelEventText("add", card + "/mmcblk0p1", true));
    return true;
}

bool simRemoveSdCard()
{
    ::nftw(boardPath(kSimSdMountPoint).c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    ::unlink(boardPath(kSimSdDevice).c_str());
    const std::string card = kSimSdCardDevicePath;
    // Partition first, then the card: the reverse of the insertion order.
    simSendKernelEvent(simKernelEventText("remove", card + "/mmcblk0p1", true));
    simSendKernelEvent(simKernelEventText("remove", card, false));
    struct stat st;
    // The result ignores what the walk and unlink returned: it is true only when both paths are
    // gone.
    return ::stat(boardPath(kSimSdMountPoint).c_str(), &st) != 0 && ::stat(boardPath(kSimSdDevice).c_str(), &st) != 0;
}

std::string simReadToolsLog()
{
    std::ifstream in(boardPath(kSimToolsLog), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void simClearToolsLog()
{
    ::unlink(boardPath(kSimToolsLog).c_str());
}

std::vector<TNetInterface> simReadInterfaces()
{
    return simulatedNetworkInterfaces();
}

bool simWriteInterfaces(const std::vector<TNetInterface>& interfaces)
{
    return writeBoardFile(kSimNetifTable, formatNetifTable(interfaces));
}

bool simSetInterface(const TNetInterface& netif)
{
    std::vector<TNetInterface> table = simReadInterfaces();
    // Only the first entry with that name is replaced.
    auto it = std::find_if(table.begin(), table.end(), [&](const TNetInterface& n) { return n.name == netif.name; });
    if (it != table.end())
        *it = netif;
    else
        table.push_back(netif);
    return simWriteInterfaces(table);
}

bool simRemoveInterface(const std::string& name)
{
    std::vector<TNetInterface> table = simReadInterfaces();
    const auto end = std::remove_if(table.begin(), table.end(), [&](const TNetInterface& n) { return n.name == name; });
    // With no match, the table file is left unwritten.
    if (end == table.end())
        return true;
    table.erase(end, table.end());
    return simWriteInterfaces(table);
}
