// The secondary task: its start and stop (the routing is KK_PairTaskBase's).
#include "KK_SecondaryTask.h"

#include "KK_Control.h"
#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandler.h"
#include "Sys.h"
#include "WB_IpAddress.h"

KK_SecondaryTask::KK_SecondaryTask(KK_Secondary& secondary, AtShutdown atShutdown)
    : KK_PairTaskBase(secondary, atShutdown, 53000, 53013)
{
}

// Must run on the task's own thread, since both the timer and secondaryTask take the calling
// thread's id.
void KK_SecondaryTask::Init(OseBaseMessage** msg)
{
    const uint16_t port = PORT;
    // The port's two bytes are swapped into network order: 6012 is 0x177C and becomes 0x7C17.
    iMachine.Port().Open(NL_NetAddress{WB_HostToNet(MC_BaseConfig::GetOwnIpAddress()),
                                       static_cast<uint16_t>(port >> 8 | port << 8)});
    NLH_HSRLinkHandler::Register(NLH_ProcessName::Secondary, MC_BaseConfig::Get().busNumber);
    iMachine.BindTimer();
    iMachine.Control().secondaryTask = Sys::CurrentThreadId();
    Started();
    TOS_Task::Init(msg);
}

void KK_SecondaryTask::Shutdown(OseBaseMessage** msg)
{
    // The machine stops first, while its timer is still bound and its port open. In Off 53013 has
    // no row, so no action runs.
    OseBaseMessage* stop = Sys::AllocMsg(sizeof(OseBaseMessage), KK_SecondarySig::Shutdown);
    iMachine.Trigger(KK_SecondarySig::Shutdown, &stop);
    Sys::FreeMsg(&stop);
    iMachine.ReleaseTimer();
    iMachine.Port().Close();
    NLH_HSRLinkHandler::Deregister();
    iMachine.Control().secondaryTask = 0;
    Stopped();
    TOS_Task::Shutdown(msg);
}
