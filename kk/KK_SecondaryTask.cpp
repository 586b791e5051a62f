// The secondary task: its start and stop, and the routing of its queue.
#include "KK_SecondaryTask.h"

#include "KK_Control.h"
#include "KK_PairTask.h"
#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandler.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_IpAddress.h"

namespace {

// Feeds the secondary side's state machine from the task's message queue. Route sorts signals,
// timer expiries and datagrams by number range and hands them to iSecondary.Trigger; the rest goes
// to Dispatch. Init opens the port and binds the timer, and Shutdown releases both and sets
// iStopped, after which Run routes nothing more.
bool In(uint32_t value, uint32_t first, uint32_t last)
{
    return value >= first && value <= last;
}

} // namespace

KK_SecondaryTask::KK_SecondaryTask(KK_Secondary& secondary, AtShutdown atShutdown)
    : iSecondary(secondary), iAtShutdown(atShutdown)
{
}

void KK_SecondaryTask::Init(OseBaseMessage** msg)
{
    const uint16_t port = PORT;
    // The shifts swap the port's two bytes for network order: 0x1234 becomes 0x3412, and the cast
    // drops the bits pushed above 16.
    iSecondary.Port().Open(NL_NetAddress{WB_HostToNet(MC_BaseConfig::GetOwnIpAddress()),
                                         static_cast<uint16_t>(port >> 8 | port << 8)});
    NLH_HSRLinkHandler::Register(NLH_ProcessName::Secondary, MC_BaseConfig::Global().busNumber);
    iSecondary.BindTimer();
    iSecondary.Control().secondaryTask = Sys::CurrentThreadId();
    iStopped = false;
    TOS_Task::Init(msg);
}

void KK_SecondaryTask::Shutdown(OseBaseMessage** msg)
{
    // The machine handles its shutdown signal while the timer is still bound and the port still
    // open.
    OseBaseMessage* stop = Sys::AllocMsg(sizeof(OseBaseMessage), KK_SecondarySig::Shutdown);
    iSecondary.Trigger(KK_SecondarySig::Shutdown, &stop);
    Sys::FreeMsg(&stop);
    iSecondary.ReleaseTimer();
    iSecondary.Port().Close();
    NLH_HSRLinkHandler::Deregister();
    iSecondary.Control().secondaryTask = 0;
    iStopped = true;
    TOS_Task::Shutdown(msg);
}

void KK_SecondaryTask::Run()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        if (!iStopped) {
            KK_PairRoute::Routed(Route(&msg));
        } else if (msg->sig_no == SysSig::ShutdownRequest) {
            // A stopped task confirms again, so that no stopper waits.
            TOS_Task::Shutdown(&msg);
        }
        Sys::FreeMsg(&msg);
        // Tested after the free, so the block that stopped the task is released before the thread
        // ends.
        if (iStopped && iAtShutdown == AtShutdown::EndThread)
            return;
    }
}

uint32_t KK_SecondaryTask::Route(OseBaseMessage** msg)
{
    if (!msg || !*msg)
        return 0;
    const uint32_t signal = (*msg)->sig_no;
    if (In(signal, 53000, 53013) || In(signal, 50000, 50007)) {
        // A short note skips the machine, yet its signal is still returned and reported to Routed.
        if (KK_PairRoute::WholeNote(**msg))
            iSecondary.Trigger(signal, msg);
        return signal;
    }
    if (In(signal, 100000, 100006)) {
        // Expiries of an earlier run are stale.
        if (!iSecondary.IsOwnTimeout(*msg))
            return 0;
        // The machine runs on the timer's id, not on the expiry's own signal number.
        const uint32_t timer = KK_PairRoute::TimerSignal(**msg);
        iSecondary.Trigger(timer, msg);
        return timer;
    }
    if (signal == SysSig::NetDatagram) {
        const uint32_t own = iSecondary.Control().OwnNode().GetNodeId();
        const uint32_t type = KK_PairRoute::FrameSignal(msg, own);
        if (type != 0)
            iSecondary.Trigger(type, msg);
        return type;
    }
    Dispatch(msg);
    return signal;
}
