// What the cycles of the modes other than the oscilloscope share.
#include "acquisition/modecycles.h"

#include "acquisition/TAcquisition.h"
#include "acquisition/acqctrl.h"
#include "board/lock.h"
#include "hardware/transfer.h"

int32_t TransferNewSamples(acq_ctrl* ctrl, uint32_t newSamples, uint32_t* held)
{
    ctrl->newSamples = newSamples;
    uint32_t count = 0;
    int32_t first = 0;
    TInterpolation word = 1;
    int32_t result;
    {
        TMutexLock lock(o_g_autoMeasMutex);
        result = acqtrans(ctrl, &count, &first, &word);
    }
    if (held != nullptr)
        *held = count;
    return result;
}
