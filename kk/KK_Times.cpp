// The supervision times of the primary and the secondary task.
#include "KK_Times.h"

#include <atomic>

namespace {

std::atomic<uint32_t> gPrimaryTime{0};
std::atomic<uint32_t> gSecondaryTime{0};

} // namespace

void KK_SetPrimaryTime(uint32_t ms)
{
    gPrimaryTime.store(ms);
}

void KK_SetSecondaryTime(uint32_t ms)
{
    gSecondaryTime.store(ms);
}

uint32_t KK_GetPrimaryTime()
{
    return gPrimaryTime.load();
}

uint32_t KK_GetSecondaryTime()
{
    return gSecondaryTime.load();
}
