/*
 * Serialises front-end word transfers through FPGA registers under one mutex: an access waits for
 * the status busy bit to clear, writes the data word then the command word, waits again and may
 * read back 24 bits. feSerialSend, feSerialSendData and feSerialQuery differ only in how they
 * build the data word and whether they read back; each fails with a zero read-back when the FPGA
 * memory is unmapped or the busy bit outlasts kFeBusyTimeoutMs.
 */
#include "hardware/feserial.h"

#include "board/lock.h"
#include "hardware/fpga.h"

#include <chrono>
#include <pthread.h>
#include <time.h>

namespace {
// Statically initialised, never destroyed: any thread may use the interface until the end.
pthread_mutex_t serialMutex = PTHREAD_MUTEX_INITIALIZER;

bool busy()
{
    return (TFpga::getEimRegister(FE_WORD_STATUS) & 1) != 0;
}

// The interface is normally idle within a few polls; a silent FPGA must not hang the caller.
bool waitIdle()
{
    for (int i = 0; i < 16; ++i)
        if (!busy())
            return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFeBusyTimeoutMs);
    for (;;) {
        if (!busy())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        timespec t{0, 2000};
        nanosleep(&t, nullptr);
    }
}
} // namespace

bool feSerialAccess(uint16_t dataWord, uint16_t commandWord, uint32_t* readBack)
{
    if (readBack)
        *readBack = 0;
    TMutexLock lock(serialMutex);
    if (!pv_g_fpgaIoMem.load(std::memory_order_acquire))
        return false;
    if (!waitIdle())
        return false;
    TFpga::setEimRegister(FE_WORD_DATA, dataWord);
    TFpga::setEimRegister(FE_WORD_COMMAND, commandWord);
    // The read-back is taken only after this second wait.
    if (!waitIdle())
        return false;
    if (readBack)
        *readBack = ((TFpga::getEimRegister(FE_WORD_READ_HIGH) << 16) | TFpga::getEimRegister(FE_WORD_READ_LOW))
            & 0xFFFFFF;
    return true;
}

bool feSerialSend(uint16_t deviceMask, uint16_t opcode, uint32_t value)
{
    // The value is shifted left one bit into 16 bits: 0x100 becomes 0x200, and bits 15 and up are
    // lost.
    return feSerialAccess(static_cast<uint16_t>(value << 1), feCommandWord(deviceMask, opcode));
}

bool feSerialSendData(uint16_t deviceMask, uint16_t opcode, uint16_t dataWord)
{
    return feSerialAccess(dataWord, feCommandWord(deviceMask, opcode));
}

uint32_t feSerialQuery(uint16_t deviceMask, uint16_t opcode, bool* ok)
{
    uint32_t value = 0;
    const bool done = feSerialAccess(0, feCommandWord(deviceMask, opcode), &value);
    if (ok)
        *ok = done;
    return value;
}
