// The stop signals, blocked at load and taken by the orderly stop.
#include "WB_StopSignals.h"

#include <pthread.h>

sigset_t WB_StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void WB_BlockStopSignals()
{
    const sigset_t set = WB_StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WB_UnblockStopSignals()
{
    const sigset_t set = WB_StopSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}
