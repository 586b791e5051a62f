// The device strategy of one channel.
#include "KOD_MonoRilkStrategy.h"

#include "DTS_Root.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_Messages.h"
#include "KOD_RilkManager.h"
#include "KOD_Signals.h"
#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

// Runs one channel, with the pipe's state and the leading flag deciding whether configuration
// calls are accepted. TakeConnectRequest stores the link id, addresses and flags that the later
// checks read. Work for the channel goes out as an event to its own task, so the task id has to be
// set before Initialize or StartOnlineConfiguration.
KO_INIT_GLOBAL_DATA

KOD_MonoRilkStrategy::KOD_MonoRilkStrategy() = default;

KOD_MonoRilkStrategy::~KOD_MonoRilkStrategy() = default;

bool KOD_MonoRilkStrategy::Initialize(KOC_ConfigManagerTask* configManager_p)
{
    if (!KOD_DeviceStrategy::Initialize(configManager_p))
        return false;
    PostToOwnTask(KOD_Sig::Attach);
    return true;
}

void KOD_MonoRilkStrategy::Stop()
{
    if (iPipe.GetState() == WB_DuplexPipe::STATE_CONNECTED)
        iPipe.Close(false);
}

bool KOD_MonoRilkStrategy::WriteRequest(DTS_EnTag*)
{
    return false;
}

void KOD_MonoRilkStrategy::PostMessage(OseBaseMessage** message_pp)
{
    if (message_pp != nullptr)
        Sys::FreeMsg(message_pp);
}

int KOD_MonoRilkStrategy::NewConfiguration(DTS_TagGroup*)
{
    return CheckConfigurationChannel();
}

int KOD_MonoRilkStrategy::PreDeleteConfiguration(DTS_TagGroup*)
{
    return CheckConfigurationChannel();
}

int KOD_MonoRilkStrategy::StartOnlineConfiguration()
{
    // Comes first, so a channel that is unconnected or not leading neither logs nor suspends the
    // pair.
    if (int refused = CheckConfigurationChannel(); refused != 0)
        return refused;
    bool found = false;
    {
        // The lock covers the lookup alone; logging, suspending and posting happen after its
        // release. A missing configuration manager or root counts as link not found.
        KOC_DataTreeGuard guard;
        const DTS_Root* root_p = ConfigManager() != nullptr ? ConfigManager()->Root() : nullptr;
        found = root_p != nullptr && root_p->FindLink(OwnLinkId()) != nullptr;
    }
    if (!found) {
        KO_LogError(Txt::ComOwnNodeIdNotFound, Txt::Empty);
        KOD_RilkManager::TriggerSuspend();
        return 1;
    }
    PostToOwnTask(KOD_Sig::StartOnlineConfig);
    return 0;
}

bool KOD_MonoRilkStrategy::TakeConnectRequest(const KOD_TryConnect& request)
{
    if (request.busNumber != BusNumber())
        return false;
    iOwnLinkId.store(request.ownLinkId);
    iIp1.store(request.ip1);
    iIp2.store(request.ip2);
    iSingle.store(request.single);
    iLeading.store(request.leading);
    return true;
}

int KOD_MonoRilkStrategy::CheckConfigurationChannel() const
{
    // The pipe is tested first: a channel neither connected nor leading answers 1, not 2.
    if (iPipe.GetState() != WB_DuplexPipe::STATE_CONNECTED)
        return 1;
    if (!IsLeading())
        return 2;
    return 0;
}

void KOD_MonoRilkStrategy::PostToOwnTask(uint32_t event) const
{
    // The message has just the base size, so the event number is all it tells the task; the
    // calling thread is given as sender.
    OseBaseMessage* msg_p = Sys::AllocMsg(sizeof(OseBaseMessage), event);
    Sys::Send(&msg_p, Sys::CurrentThreadId(), OwnTaskId());
}
