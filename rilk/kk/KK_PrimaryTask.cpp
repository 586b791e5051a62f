// The primary task: its start and stop (the routing is KK_PairTaskBase's).
#include "KK_PrimaryTask.h"

#include "KK_Control.h"
#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandler.h"
#include "Sys.h"
#include "WB_IpAddress.h"

KK_PrimaryTask::KK_PrimaryTask(KK_Primary& primary, AtShutdown atShutdown)
    : KK_PairTaskBase(primary, atShutdown, 52000, 52029)
{
}

void KK_PrimaryTask::Init(OseBaseMessage** msg)
{
    NLH_HSRLinkHandler::Register(NLH_ProcessName::Primary, MC_BaseConfig::Get().busNumber);
    const uint16_t port = PORT;
    // The shift swaps the port's two bytes into network order on a little-endian host: 6005 is
    // 0x1775 and becomes 0x7517. The cast drops the bits that the left shift pushes above 16.
    iMachine.Port().Open(NL_NetAddress{WB_HostToNet(MC_BaseConfig::GetOwnIpAddress()),
                                       static_cast<uint16_t>(port >> 8 | port << 8)});
    iMachine.BindTimers();
    iMachine.Control().primaryTask = Sys::CurrentThreadId();
    Started();
    TOS_Task::Init(msg);
}

void KK_PrimaryTask::Shutdown(OseBaseMessage** msg)
{
    // The machine gets this signal while its timers and port still exist, so the Stop action of a
    // running state runs before both are taken away. In Off the table has no row for it.
    OseBaseMessage* stop = Sys::AllocMsg(sizeof(OseBaseMessage), KK_PrimarySig::Shutdown);
    iMachine.Trigger(KK_PrimarySig::Shutdown, &stop);
    Sys::FreeMsg(&stop);
    iMachine.ReleaseTimers();
    iMachine.Port().Close();
    NLH_HSRLinkHandler::Deregister();
    iMachine.Control().primaryTask = 0;
    Stopped();
    TOS_Task::Shutdown(msg);
}
