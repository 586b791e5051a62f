// The task of the link to the twin instance.
#include "NLH_HSRLinkHandlerTask.h"

#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Signals.h"

NLH_HSRLinkHandlerTask::NLH_HSRLinkHandlerTask(uint32_t (*busInstance)()) : iBusInstance(busInstance) {}

NLH_HSRLinkHandlerTask::~NLH_HSRLinkHandlerTask()
{
    for (OseBaseMessage* msg : iEarly)
        Sys::FreeMsg(&msg);
}

void NLH_HSRLinkHandlerTask::Init(OseBaseMessage** msg)
{
    uint32_t instance = iBusInstance();
    uint32_t self = Sys::CurrentThreadId();
    if (!iHandler) {
        int error = iChannel.Open(instance, self);
        // Another pair holds the names in this pipe folder: a start-up fault.
        KO_ASSERT_AS(error == 0, "!error", error);
        iHandler = std::make_unique<NLH_HSRLinkHandler>(instance, self,
                                                         new NLH_HSRLinkQueue(self, iChannel, instance));
        iHandler->Start();
    }
    TOS_Task::Init(msg);
    while (!iEarly.empty()) {
        OseBaseMessage* early = iEarly.front();
        iEarly.pop_front();
        iHandler->Dispatch(&early);
    }
}

void NLH_HSRLinkHandlerTask::Shutdown(OseBaseMessage** msg)
{
    iChannel.Close();
    TOS_Task::Shutdown(msg);
}

void NLH_HSRLinkHandlerTask::Run()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        Handle(&msg);
    }
}

void NLH_HSRLinkHandlerTask::Handle(OseBaseMessage** msg)
{
    uint32_t signal = (*msg)->sig_no;
    if ((*msg)->sender == iChannel.GetCycleThreadId() && (*msg)->sender != 0) {
        // What the pipe posts: the loss of the connection, or a link
        // message of the other instance.
        if (signal == WB_HSRChannel::DISCONNECT_SIGNAL && (*msg)->messageLength == sizeof(OseBaseMessage)) {
            Sys::FreeMsg(msg);
            int error = iChannel.Lost();
            KO_ASSERT_AS(error == 0, "!error", error);
            if (iHandler)
                iHandler->CarrierLost();
            return;
        }
        if (iHandler) {
            iHandler->HandleReceived(msg);
            return;
        }
        Sys::FreeMsg(msg);
        return;
    }
    if (signal >= SysSig::InitRequest && signal <= SysSig::ShutdownConfirm) {
        Dispatch(msg);
        return;
    }
    if (!iHandler) {
        // The requests of the instance's tasks wait for the link; the
        // framework's own messages (timer expiries) are of no use before it.
        if (signal >= NLH_Sig::Register && signal <= NLH_Sig::Hunt) {
            iEarly.push_back(*msg);
            *msg = nullptr;
            return;
        }
        Dispatch(msg);
        return;
    }
    iHandler->Dispatch(msg);
}
