// The device strategy of one channel: its state table and its handlers.
#include "KOD_MonoRilkStrategy.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_Root.h"
#include "EV_Events.h"
#include "IP_ConfigInfo.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceTask.h"
#include "KOD_Messages.h"
#include "KOD_PoolUpdate.h"
#include "KOD_RilkManager.h"
#include "KOD_RilkTask.h"
#include "KOD_Signals.h"
#include "KOE_PadtMsg.h"
#include "KOE_OrderMsg.h"
#include "KOE_RuntimeMsg.h"
#include "KOG_CommandInterface.h"
#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"
#include "WB_ChildProcess.h"
#include "WB_PipeSocket.h"
#include "WB_SystemInfo.h"
#include "WB_WinTimerManager.h"

KO_INIT_GLOBAL_DATA

struct KOD_MonoRilkTable
{
    using M = KOD_MonoRilkStrategy;
    using State = TOF_State<M>;
    static constexpr auto Free = &M::Free;
    static constexpr auto Attach = &M::DoAttach;
    static constexpr auto Suspend = &M::DoSuspend;
    static constexpr auto Lost = &M::DoConnectionLost;
    static constexpr auto Failure = &M::MessageName;
    static constexpr auto TryConnect = &M::DoTryConnect;
    static constexpr auto OpenPipe = &M::DoOpenPipe;
    static constexpr auto CreateRilk = &M::DoCreateRilk;
    static constexpr auto OpenStartedPipe = &M::DoOpenStartedPipe;
    static constexpr auto Subscribe = &M::DoSubscribe;
    static constexpr auto NotReady = &M::DoSubscribeNotReady;
    static constexpr auto SubscribeOk = &M::DoSubscribeOk;
    static constexpr auto SubscribeNok = &M::DoSubscribeNok;
    static constexpr auto StartInitConf = &M::DoStartInitConf;
    static constexpr auto InitStoreOk = &M::DoInitConfStoreOk;
    static constexpr auto SendRedRL2 = &M::DoSendRedRL2;
    static constexpr auto SendOwnRL2 = &M::DoSendOwnRL2;
    static constexpr auto RedFailed = &M::DoTransmitToRedFailed;
    static constexpr auto PartnerLevel2 = &M::DoPartnerLevel2;
    static constexpr auto PartnerRejected = &M::DoPartnerRejected;
    static constexpr auto ReachLevel2 = &M::DoReachLevel2;
    static constexpr auto ReadRelease = &M::DoReadCountRelease;
    static constexpr auto StartOnline = &M::DoStartOnlineConfiguration;
    static constexpr auto SendOnlineStart = &M::DoSendStartOnlineConfiguration;
    static constexpr auto OnlineStartOk = &M::DoOnlineStartOk;
    static constexpr auto ConnectedStoreOk = &M::DoConnectedStoreOk;
    static constexpr auto ConfTimeout = &M::ConfigTimeout;
    static constexpr auto RaisePartner = &M::DoRaisePartner;
    static constexpr auto PartnerInitConf = &M::DoPartnerInitConf;
    static constexpr auto ConfigureStart = &M::DoConfigureStart;
    static constexpr auto ConfigurStartOk = &M::DoConfigurStartOk;
    static constexpr auto ConfOk = &M::DoConfOk;
    static constexpr auto ReadResponse = &M::DoReadResponse;
    static constexpr auto Update = &M::DoUpdate;
    static constexpr auto UpdateRelease = &M::DoUpdateRelease;
    static constexpr auto DDTimeout = &M::DoDDTimeout;
    static constexpr auto LedInfo = &M::DoLedInfo;
    static constexpr auto TokenTimes = &M::DoTokenTimes;
    static constexpr auto LinkActive = &M::DoLinkActive;
    static constexpr auto LinkDead = &M::DoLinkDead;
    static constexpr auto StepOverdue = &M::DoStepOverdue;
    static constexpr auto SubscribedOverdue = &M::DoSubscribedOverdue;
    static constexpr auto StartOver = &M::DoStartOver;
    static constexpr auto HoldCheck = &M::DoHoldCheck;
    static constexpr auto PipeOpened = &M::DoPipeOpened;
    static constexpr auto SilenceCheck = &M::DoSilenceCheck;
};

namespace {

using T = KOD_MonoRilkTable;
using State = T::State;
using M = KOD_MonoRilkStrategy;
namespace S = KOD_Sig;

constexpr int kKodAssertError = 0x6667;

extern const State kConnected, kOnlineSending, kOnlineStarted, kPaused, kOnlineWaiting, kOnlineOpening,
    kFailed, kIdle, kDownloadSending, kLevel2Waiting, kPartnerRaised, kConfStarting, kStored,
    kDownloadWaiting, kProgConnecting, kOpeningPipe, kStartingRilk, kSubscribing, kDetached,
    kCheckingAddress, kSubscribed;

// The groups of states that share rows (TOF_State); a group is never the
// machine's state. A next state of null keeps the state the machine is in.
constexpr uint16_t kGroupOnTheWay = 100;
constexpr uint16_t kGroupSubscribing = 101;
constexpr uint16_t kGroupDownload = 102;
constexpr uint16_t kGroupRunning = 103;
constexpr uint16_t kGroupChanging = 104;

// The way online (states 19, 15, 16, 17, 20, 14, 11, 8, 13, 12, 10, 9): its
// step bound passes, the link is lost, the channel is suspended or starts
// over; holds and token times are served.
constexpr State::Row kOnTheWayRows[] = {
    {S::StepOverdue, &kFailed, T::StepOverdue},
    {S::StartOverNow, &kFailed, T::StartOver},
    {S::ConnectionLost, &kFailed, T::Lost},
    {S::Suspend, &kIdle, T::Suspend},
    {S::Attach, nullptr, T::Free},
    {S::HoldCheck, nullptr, T::HoldCheck},
    {S::SilenceCheck, nullptr, T::SilenceCheck},
    {S::TokenTimes, nullptr, T::TokenTimes},
};
constexpr State kOnTheWay(kOnTheWayRows, kGroupOnTheWay);

// Rilk's answers to the subscription, and to its start (15, 16, 17).
constexpr State::Row kSubscribingGroupRows[] = {
    {S::SubscribeOk, &kSubscribed, T::SubscribeOk},
    {S::SubscribeNok, &kFailed, T::SubscribeNok},
    {S::AlreadyConnected, &kFailed, T::Failure},
    {S::StartRilkFailed, &kFailed, T::Failure},
    {S::NeverPosted, nullptr, T::Free},
};
constexpr State kSubscribingGroup(kSubscribingGroupRows, kGroupSubscribing, kOnTheWay);

// The download and the raise to level 2 (14, 11, 8, 13, 12, 10, 9): the
// programming side's refusals fail the channel; level 2 puts it online.
constexpr State::Row kDownloadGroupRows[] = {
    {S::PgLevel2, &kConnected, T::ReachLevel2},
    {S::PgOpenNok, &kFailed, T::Failure},
    {S::PgConfigurStartNok, &kFailed, T::Failure},
    {S::PgConfigurEndNok, &kFailed, T::Failure},
    {S::PgConfNok, &kFailed, T::Failure},
    {S::PgStoreNok, &kFailed, T::Failure},
    {S::PgRejectLevel2, &kFailed, T::Failure},
};
constexpr State kDownloadGroup(kDownloadGroupRows, kGroupDownload, kOnTheWay);

// Online (0 to 5): rilk's runtime reports, the partner's calls and the
// runtime errors.
constexpr State::Row kRunningRows[] = {
    {S::DDTimeout, nullptr, T::DDTimeout},
    {S::LedInfo, nullptr, T::LedInfo},
    {S::LinkActive1, nullptr, T::LinkActive},
    {S::LinkActive2, nullptr, T::LinkActive},
    {S::LinkDead1, nullptr, T::LinkDead},
    {S::LinkDead2, nullptr, T::LinkDead},
    {S::PartnerInitConf, nullptr, T::RaisePartner},
    {S::OpenPipe, nullptr, T::PartnerInitConf},
    {S::PgConfNok, &kFailed, T::Failure},
    {S::PgStoreNok, &kFailed, T::Failure},
    {S::PgOnlineError1, &kFailed, T::Failure},
    {S::PgOnlineError2, &kFailed, T::Failure},
    {S::ConnectionLost, &kFailed, T::Lost},
    {S::StartOverNow, &kFailed, T::StartOver},
    {S::Suspend, &kIdle, T::Suspend},
    {S::Attach, nullptr, T::Free},
    {S::HoldCheck, nullptr, T::HoldCheck},
    {S::SilenceCheck, nullptr, T::SilenceCheck},
    {S::TokenTimes, nullptr, T::TokenTimes},
};
constexpr State kRunning(kRunningRows, kGroupRunning);

// An online change (3, 5, 2, 1, 4): no values are taken, a write error is
// let pass, and the configuration timer bounds each answer awaited.
constexpr State::Row kChangingRows[] = {
    {S::ReadResponse, nullptr, T::ReadRelease},
    {S::DataUpdate, nullptr, T::UpdateRelease},
    {S::WriteDataError, nullptr, T::Free},
    {S::ConfigTimerExpired, &kFailed, T::ConfTimeout},
};
constexpr State kChanging(kChangingRows, kGroupChanging, kRunning);

constexpr State::Row kDetachedRows[] = {
    {S::Attach, &kIdle, T::Attach},
    {S::Suspend, &kDetached, T::Free},
    {S::ConnectionLost, &kFailed, T::Lost},
    {S::TokenTimes, &kDetached, T::TokenTimes},
    {S::HoldCheck, &kDetached, T::HoldCheck},
    {S::SilenceCheck, &kDetached, T::SilenceCheck},
};
constexpr State::Row kIdleRows[] = {
    {S::TryConnect, &kCheckingAddress, T::TryConnect},
    // No reconnection while idle.
    {S::ConnectionLost, &kIdle, T::Free},
    {S::Suspend, &kIdle, T::Suspend},
    {S::Attach, &kIdle, T::Free},
    {S::TokenTimes, &kIdle, T::TokenTimes},
    {S::HoldCheck, &kIdle, T::HoldCheck},
    {S::SilenceCheck, &kIdle, T::SilenceCheck},
};
constexpr State::Row kCheckingAddressRows[] = {
    {S::OpenPipe, &kOpeningPipe, T::OpenPipe},
    {S::AddressNotLocal, &kIdle, T::Suspend},
};
constexpr State::Row kOpeningPipeRows[] = {
    {S::PipeOpened, &kSubscribing, T::PipeOpened},
    {S::PipeOpenFailed, &kStartingRilk, T::CreateRilk},
};
// The started rilk's pipes are opened as soon as they take the client;
// until then they are tried again (note 16).
constexpr State::Row kStartingRilkRows[] = {
    {S::PipeOpened, &kSubscribing, T::PipeOpened},
    {S::ReconnectDue, nullptr, T::OpenStartedPipe},
};
constexpr State::Row kSubscribingRows[] = {
    {S::SubscribeNotReady, nullptr, T::NotReady},
    {S::SubscribeRepeat, nullptr, T::Subscribe},
};
constexpr State::Row kSubscribedRows[] = {
    {S::InitConfSelf, &kProgConnecting, T::StartInitConf},
    {S::PartnerInitConf, &kProgConnecting, T::StartInitConf},
    {S::PartnerOpened, &kProgConnecting, T::StartInitConf},
    {S::RaiseOwnLevel2, nullptr, T::SendOwnRL2},
    // The leading partner subscribed after this one (note 10).
    {S::OpenPipe, nullptr, T::PartnerInitConf},
    {S::PgLevel2, &kConnected, T::ReachLevel2},
    {S::PgRejectLevel2, &kFailed, T::Failure},
    // The bound is armed anew while the partner works (note 12).
    {S::StepOverdue, nullptr, T::SubscribedOverdue},
    {S::PartnerWaitOver, &kFailed, T::StepOverdue},
};
constexpr State::Row kProgConnectingRows[] = {
    {S::ProgConnectOk, &kConfStarting, T::ConfigureStart},
};
constexpr State::Row kConfStartingRows[] = {
    {S::PgConfigurStartOk, &kDownloadSending, T::ConfigurStartOk},
};
constexpr State::Row kDownloadSendingRows[] = {
    {S::ConfMessageSent, &kDownloadWaiting, T::Free},
};
constexpr State::Row kDownloadWaitingRows[] = {
    {S::PgConfOk, &kDownloadSending, T::ConfOk},
    {S::PgStoreOk, &kStored, T::InitStoreOk},
};
constexpr State::Row kStoredRows[] = {
    {S::InitConfSelf, &kLevel2Waiting, T::SendOwnRL2},
    {S::PgTransmitToRedOk, &kPartnerRaised, T::SendRedRL2},
    {S::PgTransmitToRedNok, &kFailed, T::RedFailed},
};
constexpr State::Row kPartnerRaisedRows[] = {
    {S::RaiseOwnLevel2, &kLevel2Waiting, T::SendOwnRL2},
    // Passed to the partner; the own raise follows (142195).
    {S::PgLevel2, nullptr, T::PartnerLevel2},
    {S::PgRejectLevel2, &kLevel2Waiting, T::PartnerRejected},
    // The raise found no partner, or the twin link lost it on the way (note 13).
    {S::PgNoPartner, &kFailed, T::Failure},
};
constexpr State::Row kLevel2WaitingRows[] = {
    {S::PgLevel2, &kConnected, T::ReachLevel2},
};
constexpr State::Row kConnectedRows[] = {
    {S::PartnerPause, &kPaused, T::Free},
    {S::PauseRuntime, &kPaused, T::Free},
    {S::ReadResponse, nullptr, T::ReadResponse},
    {S::DataUpdate, nullptr, T::Update},
    {S::WriteDataError, &kFailed, T::Failure},
};
constexpr State::Row kPausedRows[] = {
    {S::PartnerResume, &kConnected, T::Free},
    {S::StartOnlineConfig, &kOnlineOpening, T::StartOnline},
};
constexpr State::Row kOnlineOpeningRows[] = {
    {S::ProgConnectOk, &kOnlineStarted, T::SendOnlineStart},
};
constexpr State::Row kOnlineStartedRows[] = {
    {S::PgOnlineStartOk, &kOnlineSending, T::OnlineStartOk},
};
constexpr State::Row kOnlineSendingRows[] = {
    {S::ConfMessageSent, &kOnlineWaiting, T::Free},
};
constexpr State::Row kOnlineWaitingRows[] = {
    {S::PgConfOk, &kOnlineSending, T::ConfOk},
    {S::PgStoreOk, &kConnected, T::ConnectedStoreOk},
};
constexpr State::Row kFailedRows[] = {
    // The pause has passed, or the leading partner calls.
    {S::ReconnectDue, &kOpeningPipe, T::OpenPipe},
    {S::OpenPipe, &kOpeningPipe, T::OpenPipe},
    {S::ConnectionLost, &kFailed, T::Lost},
    {S::Attach, &kFailed, T::Free},
    {S::TokenTimes, &kFailed, T::TokenTimes},
    {S::Suspend, &kIdle, T::Suspend},
    {S::HoldCheck, &kFailed, T::HoldCheck},
    {S::SilenceCheck, &kFailed, T::SilenceCheck},
};

constexpr State kConnected(kConnectedRows, M::STATE_CONNECTED, kRunning);
constexpr State kOnlineSending(kOnlineSendingRows, M::STATE_ONLINE_SENDING, kChanging);
constexpr State kOnlineStarted(kOnlineStartedRows, M::STATE_ONLINE_STARTED, kChanging);
constexpr State kPaused(kPausedRows, M::STATE_PAUSED, kChanging);
constexpr State kOnlineWaiting(kOnlineWaitingRows, M::STATE_ONLINE_WAITING, kChanging);
constexpr State kOnlineOpening(kOnlineOpeningRows, M::STATE_ONLINE_OPENING, kChanging);
constexpr State kFailed(kFailedRows, M::STATE_FAILED);
constexpr State kIdle(kIdleRows, M::STATE_IDLE);
constexpr State kDownloadSending(kDownloadSendingRows, M::STATE_DOWNLOAD_SENDING, kDownloadGroup);
constexpr State kLevel2Waiting(kLevel2WaitingRows, M::STATE_LEVEL2_WAITING, kDownloadGroup);
constexpr State kPartnerRaised(kPartnerRaisedRows, M::STATE_PARTNER_RAISED, kDownloadGroup);
constexpr State kConfStarting(kConfStartingRows, M::STATE_CONF_STARTING, kDownloadGroup);
constexpr State kStored(kStoredRows, M::STATE_STORED, kDownloadGroup);
constexpr State kDownloadWaiting(kDownloadWaitingRows, M::STATE_DOWNLOAD_WAITING, kDownloadGroup);
constexpr State kProgConnecting(kProgConnectingRows, M::STATE_PROG_CONNECTING, kDownloadGroup);
constexpr State kOpeningPipe(kOpeningPipeRows, M::STATE_OPENING_PIPE, kSubscribingGroup);
constexpr State kStartingRilk(kStartingRilkRows, M::STATE_STARTING_RILK, kSubscribingGroup);
constexpr State kSubscribing(kSubscribingRows, M::STATE_SUBSCRIBING, kSubscribingGroup);
constexpr State kDetached(kDetachedRows, M::STATE_DETACHED);
constexpr State kCheckingAddress(kCheckingAddressRows, M::STATE_CHECKING_ADDRESS, kOnTheWay);
constexpr State kSubscribed(kSubscribedRows, M::STATE_SUBSCRIBED, kOnTheWay);

// Every state by its number.
constexpr const State* kStates[M::STATE_COUNT] = {
    &kConnected,     &kOnlineSending,   &kOnlineStarted, &kPaused,          &kOnlineWaiting,
    &kOnlineOpening, &kFailed,          &kIdle,          &kDownloadSending, &kLevel2Waiting,
    &kPartnerRaised, &kConfStarting,    &kStored,        &kDownloadWaiting, &kProgConnecting,
    &kOpeningPipe,   &kStartingRilk,    &kSubscribing,   &kDetached,        &kCheckingAddress,
    &kSubscribed};

// The answers whose names a failure line gives.
constexpr uint32_t kNamedAnswers[] = {S::PgOpenNok,        S::PgConfigurStartNok, S::PgConfigurEndNok,
                                      S::PgConfNok,        S::PgStoreNok,         S::PgTransmitToRedNok,
                                      SysSig::RilkProgrammingLink + 23, S::WriteDataError};

TOM_String AnswerName(uint32_t event)
{
    for (uint32_t named : kNamedAnswers) {
        if (named == event)
            return Txt::ComMessageName(event);
    }
    return Txt::Empty;
}

// The name of the last configuration message: the records of master
// control have ids below those of the data dictionary, and every
// programming message beyond the memory size is a control message.
TOM_String LastConfigName(uint32_t id)
{
    const TOM_String& name = Txt::ComMessageName(id);
    if (!name.isEmpty())
        return name;
    if (id < KOE_Sig::DdAddPool)
        return Txt::ComMessageName(KOE_Sig::McmSetMemSize);
    if (id > KOE_Sig::PadtSetMemSize)
        return Txt::ComMessageName(KOE_Sig::PadtControl);
    return Txt::Empty;
}

TOM_String PipeName(const TOM_String& base, uint8_t busNumber)
{
    return base + TOM_String(static_cast<uint32_t>(busNumber));
}

} // namespace

KOD_MonoRilkStrategy::KOD_MonoRilkStrategy() : iMachine{this, &kDetached} {}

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
    iReconnectTimer.Release();
    iConfigTimer.Release();
    iStepTimer.Release();
    iWayShown.store(kOffTheWay);
    iHoldTimer.Release();
    iSilenceTimer.Release();
}

bool KOD_MonoRilkStrategy::WriteRequest(DTS_EnTag*)
{
    return false;
}

void KOD_MonoRilkStrategy::PostMessage(OseBaseMessage** message_pp)
{
    if (message_pp == nullptr || *message_pp == nullptr)
        return;
    Run((*message_pp)->sig_no, message_pp);
}

bool KOD_MonoRilkStrategy::IsCurrentExpiry(const OseBaseMessage& msg) const
{
    for (const WB_WinAppTimer* timer_p : {&iConfigTimer, &iReconnectTimer, &iStepTimer, &iHoldTimer, &iSilenceTimer}) {
        if (timer_p->IsOwnExpiry(&msg))
            return true;
    }
    return false;
}

void KOD_MonoRilkStrategy::Run(uint32_t event, OseBaseMessage** msg_pp)
{
    const State* before = iMachine.current;
    iMachine.current->Trigger(event, msg_pp, iMachine);
    if (iMachine.current != before)
        StateChanged();
}

KOD_MonoRilkStrategy::Step KOD_MonoRilkStrategy::StepOf(uint16_t state)
{
    switch (state) {
    case STATE_CHECKING_ADDRESS:
    case STATE_OPENING_PIPE:
        return STEP_OPEN_PIPES;
    case STATE_STARTING_RILK:
        return STEP_START_RILK;
    case STATE_SUBSCRIBING:
    case STATE_SUBSCRIBED:
        return STEP_SUBSCRIBE;
    case STATE_PROG_CONNECTING:
    case STATE_CONF_STARTING:
    case STATE_DOWNLOAD_SENDING:
    case STATE_DOWNLOAD_WAITING:
        return STEP_DOWNLOAD;
    case STATE_STORED:
    case STATE_PARTNER_RAISED:
        return STEP_TRANSFER;
    case STATE_LEVEL2_WAITING:
        return STEP_LEVEL2;
    default:
        return STEP_NONE;
    }
}

const char* KOD_MonoRilkStrategy::StepName(Step step)
{
    switch (step) {
    case STEP_OPEN_PIPES:
        return "open the pipes";
    case STEP_START_RILK:
        return "start rilk";
    case STEP_SUBSCRIBE:
        return "subscribe";
    case STEP_DOWNLOAD:
        return "download";
    case STEP_TRANSFER:
        return "transfer to the redundant rilk";
    case STEP_LEVEL2:
        return "level 2";
    default:
        return "run mode";
    }
}

uint32_t KOD_MonoRilkStrategy::StepBound(Step step) const
{
    return step == STEP_TRANSFER || step == STEP_LEVEL2 ? iPeriods.longStepBound : iPeriods.stepBound;
}

void KOD_MonoRilkStrategy::StateChanged()
{
    const uint16_t state = StateNumber();
    const Step step = StepOf(state);
    if (step != STEP_NONE) {
        iStep = step;
        ArmStepBound(step, state);
        if (state == STATE_SUBSCRIBED) {
            const KOD_MonoRilkStrategy* partner_p = Partner();
            iPartnerRun = partner_p != nullptr ? partner_p->iWayShown.load() >> 8 : 0;
        }
        return;
    }
    StopStepBound();
    if (state == STATE_CONNECTED && iStep != STEP_NONE) {
        // Online: the next failure starts with the first pause again.
        iStep = STEP_NONE;
        iPause = 0;
    }
}

void KOD_MonoRilkStrategy::ArmStepBound(Step step, uint16_t state)
{
    if (iStepTimer.GetTargetTask() == 0)
        return;
    iStepTimer.Start(StepBound(step), false, KOD_Sig::StepOverdue, 0, 0);
    // Only this task writes it.
    const uint32_t shown = iWayShown.load();
    const uint32_t run = (shown >> 8) + ((shown & 0xFF) == kOffTheWay ? 1 : 0);
    iWayShown.store((run << 8) | state);
}

void KOD_MonoRilkStrategy::StopStepBound()
{
    iStepTimer.Stop();
    iWayShown.store(iWayShown.load() | kOffTheWay);
}

const KOD_MonoRilkStrategy* KOD_MonoRilkStrategy::Partner() const
{
    const uint32_t taskId = PartnerTaskId();
    const KOD_MonoRilkStrategy* partner_p = nullptr;
    if (taskId != 0 && taskId == gRilkDriverTask1.GetThreadId())
        partner_p = gRilkDriverTask1.RilkDriver();
    else if (taskId != 0 && taskId == gRilkDriverTask2.GetThreadId())
        partner_p = gRilkDriverTask2.RilkDriver();
    return partner_p != this ? partner_p : nullptr;
}

bool KOD_MonoRilkStrategy::WaitsOnPartner() const
{
    if (StateNumber() != STATE_SUBSCRIBED || IsSingle())
        return false;
    const KOD_MonoRilkStrategy* partner_p = Partner();
    if (partner_p == nullptr)
        return false;
    const uint32_t way = partner_p->iWayShown.load();
    const uint32_t state = way & 0xFF;
    return state != kOffTheWay && state != STATE_SUBSCRIBED && (way >> 8) == iPartnerRun;
}

uint32_t KOD_MonoRilkStrategy::GrownPause(uint32_t lastMs, uint32_t firstMs, uint32_t longestMs)
{
    if (lastMs == 0)
        return firstMs;
    return std::min(lastMs * 2, std::max(longestMs, firstMs));
}

uint32_t KOD_MonoRilkStrategy::NextPause()
{
    iPause = GrownPause(iPause, iPeriods.reconnect, iPeriods.longestPause);
    return iPause;
}

bool KOD_MonoRilkStrategy::PartnerOnline() const
{
    KOC_DataTreeGuard guard;
    const DTS_Root* root_p = TreeRoot();
    const DTS_KKLink* own_p = root_p != nullptr ? root_p->FindLink(OwnLinkId()) : nullptr;
    return own_p != nullptr && (own_p->ConnectionState() & (BusNumber() == 1 ? 2u : 1u)) != 0;
}

bool KOD_MonoRilkStrategy::StartsOverAlone() const
{
    // The partner carries the values meanwhile.
    return !KOD_RilkManager::IsActive() || (!IsSingle() && PartnerOnline());
}

void KOD_MonoRilkStrategy::StartOver()
{
    if (StartsOverAlone())
        StartOverAlone(NextPause());
    else
        StartPairOver();
}

void KOD_MonoRilkStrategy::StartOverAlone(uint32_t pauseMs)
{
    StopStepBound();
    CloseRilk();
    StartReconnect(pauseMs);
}

void KOD_MonoRilkStrategy::StartPairOver()
{
    StopStepBound();
    CloseRilk();
    KOD_RilkManager::StartPairOver(BusNumber(), iPeriods.reconnect, iPeriods.longestPause);
}

int KOD_MonoRilkStrategy::StartOnlineConfiguration()
{
    if (int refused = CheckConfigurationChannel(); refused != 0)
        return refused;
    bool found = false;
    {
        KOC_DataTreeGuard guard;
        const DTS_Root* root_p = TreeRoot();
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

uint16_t KOD_MonoRilkStrategy::StateNumber() const
{
    return iMachine.current->GetNumber();
}

void KOD_MonoRilkStrategy::SetStateNumber(uint16_t number)
{
    // Tests name states that exist.
    KO_ASSERT_AS(number < STATE_COUNT, "number < STATE_COUNT", kKodAssertError);
    iMachine.current = kStates[number];
}

size_t KOD_MonoRilkStrategy::ConfMsgCount() const
{
    KOC_DataTreeGuard guard;
    return iConfMsgList.size();
}

void KOD_MonoRilkStrategy::QueueConfMsg(WB_MsgPtr msg)
{
    KOC_DataTreeGuard guard;
    iConfMsgList.push_back(std::move(msg));
}

std::vector<std::vector<uint8_t>> KOD_MonoRilkStrategy::ConfMsgBytes() const
{
    KOC_DataTreeGuard guard;
    std::vector<std::vector<uint8_t>> messages;
    for (const WB_MsgPtr& msg : iConfMsgList) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(msg.get());
        messages.emplace_back(bytes, bytes + msg->messageLength);
    }
    return messages;
}

int KOD_MonoRilkStrategy::CheckConfigurationChannel() const
{
    if (iPipe.GetState() != WB_DuplexPipe::STATE_CONNECTED)
        return 1;
    if (!IsLeading())
        return 2;
    return 0;
}

void KOD_MonoRilkStrategy::EnterOnlineChange()
{
    // The configuration manager calls from its own thread: the machine runs
    // on the channel task only, so the pause reaches it as a post (note 1).
    if (Sys::CurrentThreadId() == OwnTaskId())
        Trigger(KOD_Sig::PauseRuntime);
    else
        PostToOwnTask(KOD_Sig::PauseRuntime);
    PostToPartner(KOD_Sig::PartnerPause);
}

void KOD_MonoRilkStrategy::PostToOwnTask(uint32_t event) const
{
    KOD_PostEvent(event, OwnTaskId());
}

void KOD_MonoRilkStrategy::PostToPartner(uint32_t event) const
{
    KOD_PostEvent(event, PartnerTaskId());
}

void KOD_MonoRilkStrategy::PostToDeviceTask(uint32_t event) const
{
    KOD_PostEvent(event, gDeviceTaskId);
}

void KOD_MonoRilkStrategy::Trigger(uint32_t event)
{
    OseBaseMessage* msg_p = Sys::AllocMsg(sizeof(OseBaseMessage), event);
    Run(event, &msg_p);
}

void KOD_MonoRilkStrategy::SendPadt(WB_MsgPtr msg)
{
    auto* padt_p = reinterpret_cast<PG_PadtMsg*>(msg.release());
    iPipe.SendPadtMsg(&padt_p);
}

void KOD_MonoRilkStrategy::SendControl(uint32_t command, bool forPartner)
{
    PG_Control control;
    control.command = command;
    control.object = forPartner ? 0 : 2;
    SendPadt(KOE_Encode(control, forPartner ? KOE_ROUTE_VANTOR_PARTNER : KOE_ROUTE_VANTOR));
}

void KOD_MonoRilkStrategy::StartReconnect(uint32_t periodMs)
{
    // Bound by the attach; an event before it has nothing to reconnect.
    if (iReconnectTimer.GetTargetTask() != 0)
        iReconnectTimer.Start(periodMs, false, KOD_Sig::ReconnectDue, 0, 0);
}

void KOD_MonoRilkStrategy::RestartUpdating()
{
    iReadCount = 0;
    iWritesSent = kUpdatingAnew;
    iPipe.SendValue(KOE_Sig::ReadCycleDone);
}

void KOD_MonoRilkStrategy::FreeConfMsgList()
{
    KOC_DataTreeGuard guard;
    iConfMsgList.clear();
}

void KOD_MonoRilkStrategy::SendConfMessage()
{
    iConfigTimer.Stop();
    WB_MsgPtr msg;
    {
        KOC_DataTreeGuard guard;
        // Called only when something waits to be sent.
        KO_ASSERT_AS(!iConfMsgList.empty(), "! iConfMsgList.empty()", kKodAssertError);
        msg = std::move(iConfMsgList.front());
        iConfMsgList.pop_front();
    }
    KOE_PadtHead head;
    const auto* bytes = reinterpret_cast<const uint8_t*>(msg.get());
    iLastConfMsg.assign(bytes, bytes + msg->messageLength);
    if (KOE_DecodePadtHead(bytes, msg->messageLength, head) == KOE_Decode::Ok)
        iLastConfMsgId = head.signal == KOE_Sig::PadtConfRecord ? head.recordId : head.signal;
    Trigger(KOD_Sig::ConfMessageSent);
    SendAwaited(std::move(msg));
}

void KOD_MonoRilkStrategy::SendAwaited(WB_MsgPtr msg)
{
    auto* padt_p = reinterpret_cast<PG_PadtMsg*>(msg.release());
    if (iPipe.SendPadtMsg(&padt_p) != 0) {
        SendFailed();
        return;
    }
    // On the way online the step bound, armed anew in each state, bounds
    // the answer; an online change has the configuration timer (note 5).
    if (StepOf(StateNumber()) == STEP_NONE)
        StartConfigTimer();
}

void KOD_MonoRilkStrategy::StartConfigTimer()
{
    if (iConfigTimer.GetTargetTask() != 0)
        iConfigTimer.Start(KOA_RegistryInterface::Instance().ConfigTimeout(), false, KOD_Sig::ConfigTimerExpired,
                           0, 0);
}

void KOD_MonoRilkStrategy::SendFailed()
{
    // Nothing would answer: the link is handled as lost (note 5).
    KO_LogError(Txt::ComSendPadtFailed, Txt::Empty);
    iConfigTimer.Stop();
    PostToOwnTask(KOD_Sig::ConnectionLost);
}

void KOD_MonoRilkStrategy::SuspendChannels()
{
    if (KOD_RilkManager::IsActive())
        KOD_RilkManager::TriggerSuspend();
    else
        PostToOwnTask(KOD_Sig::Suspend);
}

// ---- Actions of the table ----

void KOD_MonoRilkStrategy::Free(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
}

void KOD_MonoRilkStrategy::DoAttach(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    iPipe.Attach(OwnTaskId(), KOD_Sig::PipeOpened, KOD_Sig::ConnectionLost);
    iConfigTimer.Create(OwnTaskId());
    iReconnectTimer.Create(OwnTaskId());
    iStepTimer.Create(OwnTaskId());
    iHoldTimer.Create(OwnTaskId());
    iSilenceTimer.Create(OwnTaskId());
}

void KOD_MonoRilkStrategy::DoSuspend(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    PostToDeviceTask(KOD_Sig::ChannelStopped + BusNumber());
    CloseRilk();
}

void KOD_MonoRilkStrategy::DoConnectionLost(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    KO_LogError(Txt::ComConnectionLost, Txt::Empty);
    StartOver();
}

void KOD_MonoRilkStrategy::MessageName(OseBaseMessage** msg_pp)
{
    const uint32_t event = (*msg_pp)->sig_no;
    Sys::FreeMsg(msg_pp);
    KO_LogError(TOM_String::Arg(Txt::ComRilkFailed, TOM_String(event),
                                TOM_String(static_cast<uint32_t>(BusNumber())), AnswerName(event)),
                Txt::Empty);
    KO_LogError(TOM_String::Arg(Txt::ComLastConfigEvent, TOM_String(iLastConfMsgId),
                                LastConfigName(iLastConfMsgId)),
                Txt::Empty);
    // A part of the configuration that rilk cannot take: starting over
    // would bring the same refusal (note 14).
    if (const TOM_String element = event == KOD_Sig::PgConfNok ? RefusedElement() : TOM_String();
        !element.isEmpty()) {
        KO_LogError(TOM_String::Arg(Txt::ComConfigurationStopped, TOM_String(static_cast<uint32_t>(BusNumber())),
                                    element, LastConfigName(iLastConfMsgId)),
                    Txt::Empty);
        CloseRilk();
        iReconnectTimer.Stop();
        // Stopped, not failed: what comes before the suspension (the end of
        // the link to the rilk told to close) starts nothing over.
        iMachine.current = &kIdle;
        SuspendChannels();
        return;
    }
    StartOver();
}

TOM_String KOD_MonoRilkStrategy::RefusedElement() const
{
    const uint8_t* bytes = iLastConfMsg.data();
    const size_t size = iLastConfMsg.size();
    KOE_PadtHead head;
    if (KOE_DecodePadtHead(bytes, size, head) != KOE_Decode::Ok || head.signal != KOE_Sig::PadtConfRecord)
        return TOM_String();
    KOC_DataTreeGuard guard;
    const DTS_Root* root_p = TreeRoot();
    auto station = [root_p](uint32_t linkId) {
        const DTS_KKLink* link_p = root_p != nullptr ? root_p->FindLink(linkId) : nullptr;
        if (link_p == nullptr || link_p->Parent() == nullptr)
            return TOM_String::Arg(Txt::ComRefusedNode, TOM_String(linkId));
        return TOM_String::Arg(Txt::ComRefusedStation, link_p->Parent()->Name(), TOM_String(linkId));
    };
    auto pool = [root_p, &station](uint16_t poolId) {
        const TOM_String text = TOM_String::Arg(Txt::ComRefusedPool, TOM_String(poolId));
        const DTS_EnPool* pool_p = root_p != nullptr ? root_p->FindPool(poolId) : nullptr;
        const auto* link_p = pool_p != nullptr ? dynamic_cast<const DTS_KKLink*>(pool_p->Parent()) : nullptr;
        return link_p != nullptr ? TOM_String::Arg(Txt::ComRefusedPart, text, station(link_p->LinkId())) : text;
    };
    switch (head.recordId) {
    case KOE_Sig::KkcCtrlIdent:
        if (KKC_CtrlIdent r; KOE_DecodeMsg(bytes, size, r) == KOE_Decode::Ok)
            return station(r.linkId);
        break;
    case KOE_Sig::KkcAddLink:
        if (KKC_AddLink r; KOE_DecodeMsg(bytes, size, r) == KOE_Decode::Ok)
            return station(r.linkId);
        break;
    case KOE_Sig::KkcAddLinkOrder:
        if (KKC_AddLinkOrder r; KOE_DecodeMsg(bytes, size, r) == KOE_Decode::Ok) {
            const TOM_String order = TOM_String::Arg(Txt::ComRefusedOrder, TOM_String(r.order.orderId));
            return TOM_String::Arg(Txt::ComRefusedPart, order, station(r.order.linkId));
        }
        break;
    case KOE_Sig::DdAddPool:
        if (DD_AddPool r; KOE_DecodeMsg(bytes, size, r) == KOE_Decode::Ok)
            return pool(r.poolId);
        break;
    case KOE_Sig::DdAddDescriptor:
        if (DD_AddDescriptor r; KOE_DecodeMsg(bytes, size, r) == KOE_Decode::Ok)
            return pool(r.poolId);
        break;
    default:
        break;
    }
    return TOM_String();
}

void KOD_MonoRilkStrategy::DoTryConnect(OseBaseMessage** msg_pp)
{
    KOD_TryConnect request;
    // The manager sends well-formed requests of this channel's bus.
    KO_ASSERT_AS(KOD_DecodeMsg(**msg_pp, request) == KOE_Decode::Ok, "KOD_TryConnect",
                 kKodAssertError);
    KO_ASSERT_AS(request.busNumber == 1 || request.busNumber == 2, "busNumber", kKodAssertError);
    KO_ASSERT_AS(TakeConnectRequest(request), "busNumber", kKodAssertError);
    Sys::FreeMsg(msg_pp);

    const uint32_t serverAddress = BusNumber() == 2 ? Ip2() : Ip1();
    if (!WB_SystemInfo::IsLocalNetAddr(serverAddress)) {
        KO_LogError(Txt::ComServerAddressNotFound, Txt::Empty);
        KO_LogInfo(Txt::ComAssignedAddress, IP_ConfigInfo::TextForNetIp(serverAddress));
        PostToOwnTask(KOD_Sig::AddressNotLocal);
        return;
    }
    // The node id is a registry value: one outside the servers' range is
    // refused with a line, not a stop (note 2).
    if (KOA_RegistryInterface::Instance().AutoConfig() &&
        !IP_ConfigInfo::IsIndexValidForOPCServer(OwnLinkId())) {
        KO_LogError(TOM_String::Arg(Txt::ComNodeIdNotForServer, TOM_String(OwnLinkId())), Txt::Empty);
        PostToOwnTask(KOD_Sig::AddressNotLocal);
        return;
    }
    // A channel that does not lead waits for its partner's 142109.
    if (IsLeading())
        PostToOwnTask(KOD_Sig::OpenPipe);
}

int KOD_MonoRilkStrategy::OpenPipes()
{
    return iPipe.ClientOpen(PipeName(Txt::ComPipeFromRilk, BusNumber()), PipeName(Txt::ComPipeToRilk, BusNumber()));
}

void KOD_MonoRilkStrategy::OpenStartedPipes()
{
    if (OpenPipes() == 0)
        return;
    // A rilk that ended makes no pipes: the start has failed.
    if (!iRilk || iRilk->HasEnded()) {
        KO_LogDebug(Txt::ComRilkEndedBeforePipes, Txt::Empty);
        PostToOwnTask(KOD_Sig::StartRilkFailed);
        return;
    }
    StartReconnect(iPeriods.subscribeRepeat);
}

void KOD_MonoRilkStrategy::DoOpenPipe(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    StopWatch();
    // The partner's call may come before the pause has passed.
    iReconnectTimer.Stop();
    if (iPipe.GetState() == WB_DuplexPipe::STATE_CONNECTED)
        iPipe.Close(false);
    if (OpenPipes() != 0)
        PostToOwnTask(KOD_Sig::PipeOpenFailed);
}

void KOD_MonoRilkStrategy::DoCreateRilk(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    std::string folder = settings.Location().toStdString();
    if (folder.empty())
        folder = WB_ExecutableFolder();
    const std::string program = folder + "/" + settings.Executeablename().toStdString();
    const std::vector<std::string> args = {IP_ConfigInfo::TextForNetIp(Ip1()).toStdString(),
                                           IP_ConfigInfo::TextForNetIp(Ip2()).toStdString(),
                                           std::to_string(BusNumber())};
    std::string commandLine = program;
    for (const std::string& arg : args)
        commandLine += " " + arg;
    KO_LogDebug(Txt::ComCreateRilk, TOM_String(commandLine.c_str()));

    // rilk writes its error log into its working folder: the folder of this
    // server's log file. It takes the stop signals itself, and ends when
    // this process ends, whenever that is.
    WB_ChildProcess::Options options;
    options.stopSignalsBlocked = true;
    options.endsWithParent = true;
    if (const QString logFile = settings.Logfile(); !logFile.isEmpty())
        options.workingFolder = QFileInfo(logFile).path().toStdString();
    // How rilk ended is said in the log: a signal (a kill, a crash) as an
    // error, an exit with its code.
    // The texts are the lambda's own: rilk may end while this process ends.
    options.ended = [bus = static_cast<uint32_t>(BusNumber()), bySignal = Txt::ComRilkEndedBySignal,
                     exited = Txt::ComRilkEnded](uint32_t pid, int status) {
        if (WB_EndedBySignal(status))
            KO_LogError(TOM_String::Arg(bySignal, TOM_String(bus), TOM_String(pid),
                                        TOM_String(QString::fromStdString(WB_EndSignalText(status)))),
                        TOM_String());
        else
            KO_LogInfo(TOM_String::Arg(exited, TOM_String(bus), TOM_String(pid),
                                       TOM_String(static_cast<int32_t>(WB_ExitCode(status)))),
                       TOM_String());
    };
    iRilk = std::make_unique<WB_ChildProcess>();
    WB_ChildProcess& child = *iRilk;
    if (int error = child.Start(program, args, options); error != 0) {
        KO_LogDebug(Txt::ComCreateProcessFailed, TOM_String(static_cast<uint32_t>(error)));
        PostToOwnTask(KOD_Sig::StartRilkFailed);
        return;
    }
    KO_LogDebug(Txt::ComProcessId, TOM_String(child.Pid()));
    // rilk is ready once its pipes take the client: no fixed pause (note 16).
    OpenStartedPipes();
}

void KOD_MonoRilkStrategy::DoOpenStartedPipe(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    OpenStartedPipes();
}

void KOD_MonoRilkStrategy::DoPipeOpened(OseBaseMessage** msg_pp)
{
    StartWatch();
    DoSubscribe(msg_pp);
}

void KOD_MonoRilkStrategy::DoSubscribe(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    FreeConfMsgList();
    KO_LogDebug(Txt::ComTrySubscribe, Txt::Empty);
    OseBaseMessage* request_p = KOE_Encode(KOE_Subscribe{}).release();
    iPipe.Send(&request_p);
}

void KOD_MonoRilkStrategy::DoSubscribeNotReady(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    // Asked again after a pause, not at once (note 4).
    if (iReconnectTimer.GetTargetTask() != 0)
        iReconnectTimer.Start(iPeriods.subscribeRepeat, false, KOD_Sig::SubscribeRepeat, 0, 0);
}

void KOD_MonoRilkStrategy::DoSubscribeOk(OseBaseMessage** msg_pp)
{
    bool partnerOnline = false;
    {
        KOC_DataTreeGuard guard;
        DTS_Root* root_p = TreeRoot();
        DTS_KKLink* own_p = root_p != nullptr ? root_p->FindLink(OwnLinkId()) : nullptr;
        if (own_p == nullptr)
            KO_LogDebug(Txt::ComSubscribedWithoutOwnLink, Txt::Empty);
        else
            partnerOnline = (own_p->ConnectionState() & (BusNumber() == 1 ? 2u : 1u)) != 0;
    }
    KOD_SubscribeAnswer answer;
    if (!KOD_Decoded(**msg_pp, answer)) {
        // From another process: a short answer counts as a denial.
        Sys::FreeMsg(msg_pp);
        Trigger(KOD_Sig::StartOverNow);
        return;
    }
    Sys::FreeMsg(msg_pp);
    TOM_String version;
    version.Sprintf(Txt::ComRilkVersion.toLatin1().constData(), answer.versionMajor, answer.versionMinor,
                    answer.versionBuild);
    KO_LogDebug(version, Txt::Empty);
    iJoining = !IsSingle() && IsLeading() && partnerOnline;
    if (IsSingle())
        Trigger(KOD_Sig::InitConfSelf);
    else if (IsLeading() && !iJoining)
        PostToPartner(KOD_Sig::OpenPipe);
    else
        PostToPartner(KOD_Sig::PartnerInitConf);
}

void KOD_MonoRilkStrategy::DoSubscribeNok(OseBaseMessage** msg_pp)
{
    KOD_SubscribeAnswer answer;
    if (KOD_Decoded(**msg_pp, answer)) {
        TOM_String denied;
        denied.Sprintf(Txt::ComSubscribeDenied.toLatin1().constData(), answer.versionMajor,
                       answer.versionMinor, answer.versionBuild);
        // The line names both versions: vantor's goes with it.
        TOM_String own;
        own.Sprintf("vantor has version %d.%d.%d", KOE_ProtocolWords::INTERFACE_VERSION,
                    KOE_ProtocolWords::RECORD_SIZE, KOE_ProtocolWords::THIRD_WORD);
        KO_LogError(denied, own);
    }
    Sys::FreeMsg(msg_pp);
    StartOver();
}

void KOD_MonoRilkStrategy::DoStartInitConf(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    SendAwaited(KOE_EncodePadtHead(KOE_Sig::PadtConnect));
}

void KOD_MonoRilkStrategy::DoInitConfStoreOk(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    iConfigTimer.Stop();
    if (!IsSingle())
        SendPadt(KOE_EncodePadtHead(KOE_Sig::PadtTransmitRed));
    else
        Trigger(KOD_Sig::InitConfSelf);
}

void KOD_MonoRilkStrategy::DoSendRedRL2(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    SendControl(PG_Control::kRaiseToLevel2, true);
}

void KOD_MonoRilkStrategy::DoSendOwnRL2(OseBaseMessage** msg_pp)
{
    if (msg_pp != nullptr)
        Sys::FreeMsg(msg_pp);
    KO_LogDebug(Txt::ComSendOwnRL2, TOM_String(static_cast<uint32_t>(BusNumber())));
    SendControl(IsLeading() && !iJoining ? PG_Control::kRaiseLeading : PG_Control::kRaiseToLevel2, false);
}

void KOD_MonoRilkStrategy::DoTransmitToRedFailed(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    KO_LogDebug(Txt::ComTransmitToRedFailed, Txt::Empty);
    KO_LogInfo(Txt::ComPerformingReconnect, Txt::Empty);
    StartOver();
}

void KOD_MonoRilkStrategy::DoPartnerLevel2(OseBaseMessage** msg_pp)
{
    Sys::Send(msg_pp, Sys::CurrentThreadId(), PartnerTaskId());
    Trigger(KOD_Sig::RaiseOwnLevel2);
}

void KOD_MonoRilkStrategy::DoPartnerRejected(OseBaseMessage** msg_pp)
{
    Sys::Send(msg_pp, Sys::CurrentThreadId(), PartnerTaskId());
    DoSendOwnRL2(nullptr);
}

void KOD_MonoRilkStrategy::DoReachLevel2(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    // A joining channel opened no programming connection.
    if (IsLeading() && !iJoining)
        SendPadt(KOE_EncodePadtHead(KOE_Sig::PadtDisconnect));
    iJoining = false;
    KO_LogInfo(Txt::ComUpdatingStarted, Txt::Empty);
    RestartUpdating();
    {
        KOC_DataTreeGuard guard;
        DTS_Root* root_p = TreeRoot();
        if (root_p != nullptr) {
            if (DTS_KKLink* own_p = root_p->FindLink(OwnLinkId()); own_p != nullptr)
                own_p->SetConnectionState(true, BusNumber());
            DTS_Root::LinkIterator iterator;
            DTS_KKLink* link_p = nullptr;
            root_p->FirstLink(iterator);
            while (root_p->NextLink(iterator, link_p))
                link_p->SetUpdatePending(true);
        }
    }
    PostToDeviceTask(KOD_Sig::ChannelOnline + BusNumber());
}

void KOD_MonoRilkStrategy::DoReadCountRelease(OseBaseMessage** msg_pp)
{
    // No values are taken over while the configuration changes.
    Sys::FreeMsg(msg_pp);
    CountDownRead();
}

void KOD_MonoRilkStrategy::DoStartOnlineConfiguration(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    QueueConfMsg(KOE_EncodePadtHead(KOE_Sig::PadtOnlineEnd));
    SendAwaited(KOE_EncodePadtHead(KOE_Sig::PadtConnect));
}

void KOD_MonoRilkStrategy::DoSendStartOnlineConfiguration(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    SendAwaited(KOE_EncodePadtHead(KOE_Sig::PadtOnlineStart));
}

void KOD_MonoRilkStrategy::DoOnlineStartOk(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    // The online pass queued its end marker before it opened.
    if (ConfMsgCount() != 0)
        SendConfMessage();
}

void KOD_MonoRilkStrategy::DoConnectedStoreOk(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    iConfigTimer.Stop();
    SendPadt(KOE_EncodePadtHead(KOE_Sig::PadtDisconnect));
    KO_LogInfo(Txt::ComOnlineConfigOk, Txt::Empty);
    KO_LogInfo(Txt::ComUpdatingStarted, Txt::Empty);
    RestartUpdating();
    if (ConfMsgCount() == 0) {
        PostToPartner(KOD_Sig::PartnerResume);
    } else {
        Trigger(KOD_Sig::PauseRuntime);
        PostToOwnTask(KOD_Sig::StartOnlineConfig);
    }
}

void KOD_MonoRilkStrategy::ConfigTimeout(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    KO_LogError(TOM_String::Arg(Txt::ComConfigTimeout, Txt::ComConfigTimeoutValue), Txt::Empty);
    KO_LogInfo(Txt::ComPerformingReconnect, Txt::Empty);
    StartOver();
}

void KOD_MonoRilkStrategy::DoRaisePartner(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    PostToPartner(KOD_Sig::RaiseOwnLevel2);
}

void KOD_MonoRilkStrategy::DoPartnerInitConf(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    PostToPartner(KOD_Sig::PartnerOpened);
}

// ---- The configuration download ----

void KOD_MonoRilkStrategy::DoConfigureStart(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    OseBaseMessage* times_p = KOE_Encode(KOE_PrimSecTimes{settings.PrimaryTimeout(), settings.SecondaryIntervall(),
                                                          settings.TokenDeliverDelay()})
                                  .release();
    iPipe.Send(&times_p);
    SendAwaited(KOE_EncodePadtHead(KOE_Sig::PadtConfigStart));
}

void KOD_MonoRilkStrategy::DoConfigurStartOk(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    if (!FillConfMsgList()) {
        // Nothing to download: the channel does not wait in silence (note 5).
        iConfigTimer.Stop();
        SuspendChannels();
        return;
    }
    SendConfMessage();
}

void KOD_MonoRilkStrategy::DoConfOk(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    if (ConfMsgCount() != 0)
        SendConfMessage();
}

bool KOD_MonoRilkStrategy::FillConfMsgList()
{
    KOC_DataTreeGuard guard;
    FreeConfMsgList();
    DTS_Root* root_p = TreeRoot();
    const DTS_KKLink* own_p = root_p != nullptr ? root_p->FindLink(OwnLinkId()) : nullptr;
    if (own_p == nullptr) {
        KO_LogError(Txt::ComOwnNodeIdNotFound, Txt::Empty);
        return false;
    }
    MsgList list;
    list.push_back(KOE_Encode(MCM_SetMemSize{}));
    MCM_BaseConf base;
    base.ipAddress1 = own_p->Ip1();
    base.ipAddress2 = own_p->Ip2();
    base.busNumber = BusNumber();
    list.push_back(KOE_Encode(base));
    list.push_back(KOE_Encode(DD_SetMemSize{}));
    DD_SetTimeout timeout;
    timeout.ddTimeout = KOA_RegistryInterface::Instance().DdTimeout();
    list.push_back(KOE_Encode(timeout));
    list.push_back(KOE_Encode(KKC_SetMemSize{}));
    list.push_back(KOE_Encode(KKC_CtrlDataVersion{}));
    KKC_CtrlIdent ident;
    ident.linkId = OwnLinkId();
    ident.name = own_p->Name().toLatin1().toStdString();
    ident.tokengroup = own_p->Tokengroup();
    ident.mode = own_p->Mode();
    ident.possiblerole = own_p->PossibleRole();
    list.push_back(KOE_Encode(ident));
    for (WB_MsgPtr& msg : list)
        iConfMsgList.push_back(std::move(msg));
    // The tree's records, from the leading channel only; its online-change
    // signals find no row during the download.
    const int result = AppendTreeRecords(root_p);
    if (result == kConfigurationRefused) {
        FreeConfMsgList();
        return false;
    }
    if (result == 0) {
        EnterOnlineChange();
        PostToOwnTask(KOD_Sig::StartOnlineConfig);
    }
    iConfMsgList.push_back(KOE_EncodePadtHead(KOE_Sig::PadtConfigEnd));
    return true;
}

int KOD_MonoRilkStrategy::AppendTreeRecords(DTS_TagGroup* group_p)
{
    const int refused = CheckConfigurationChannel();
    if (refused != 0 || group_p == nullptr)
        return refused;
    KOC_DataTreeGuard guard;
    MsgList list;
    if (!BuildTreeRecords(*group_p, list))
        return kConfigurationRefused;
    for (WB_MsgPtr& msg : list)
        iConfMsgList.push_back(std::move(msg));
    return 0;
}

int KOD_MonoRilkStrategy::NewConfiguration(DTS_TagGroup* group_p)
{
    const int result = AppendTreeRecords(group_p);
    if (result == kConfigurationRefused)
        SuspendChannels();
    if (result == 0) {
        EnterOnlineChange();
        PostToOwnTask(KOD_Sig::StartOnlineConfig);
    }
    return result;
}

int KOD_MonoRilkStrategy::PreDeleteConfiguration(DTS_TagGroup* group_p)
{
    const int refused = CheckConfigurationChannel();
    if (refused != 0)
        return refused;
    if (group_p != nullptr) {
        KOC_DataTreeGuard guard;
        DTS_TagList links;
        group_p->Collect(links, DTS_Filter(Txt::Empty, DTS_Filter::KIND_KK_LINK), true);
        for (DTS_TagBase* node_p : links) {
            KKC_DeleteLink record;
            record.linkId = static_cast<DTS_KKLink*>(node_p)->LinkId();
            iConfMsgList.push_back(KOE_Encode(record));
        }
        DTS_TagList pools;
        group_p->Collect(pools, DTS_Filter(Txt::Empty, DTS_Filter::KIND_EN_POOL), true);
        for (DTS_TagBase* node_p : pools) {
            DD_DeletePool record;
            record.poolId = static_cast<uint16_t>(static_cast<DTS_EnPool*>(node_p)->LocalPoolId());
            iConfMsgList.push_back(KOE_Encode(record));
        }
    }
    EnterOnlineChange();
    return 0;
}

bool KOD_MonoRilkStrategy::BuildTreeRecords(const DTS_TagGroup& group, MsgList& list) const
{
    DTS_TagList pools;
    group.Collect(pools, DTS_Filter(Txt::Empty, DTS_Filter::KIND_EN_POOL), true);
    DTS_TagList links;
    group.Collect(links, DTS_Filter(Txt::Empty, DTS_Filter::KIND_KK_LINK), true);
    // A pool whose values do not fit its record (an output pool: its write
    // data) is refused before anything is queued (note 6).
    for (DTS_TagBase* node_p : pools) {
        auto* pool_p = static_cast<DTS_EnPool*>(node_p);
        uint32_t bytes = 0;
        for (const DTS_EnTag* tag_p : pool_p->EnTags())
            bytes += tag_p->DDMemSize();
        const uint32_t limit = pool_p->Direction() == DTS_EnPool::DIRECTION_READ
                                   ? 0xFFFFu
                                   : KOE_WriteData::kMaxOneRecordData;
        if (bytes > limit) {
            KO_LogError(TOM_String::Arg(Txt::ComPoolTooLarge, TOM_String(pool_p->LocalPoolId()),
                                        TOM_String(bytes), TOM_String(limit)),
                        Txt::Empty);
            return false;
        }
    }
    for (DTS_TagBase* node_p : pools)
        ConstructAddPoolMsg(*static_cast<DTS_EnPool*>(node_p), list);
    for (DTS_TagBase* node_p : links)
        ConstructAddLinkMsg(*static_cast<DTS_KKLink*>(node_p), list);
    for (DTS_TagBase* node_p : links) {
        if (!ConstructAddLinkOrderMsg(*static_cast<DTS_KKLink*>(node_p), list))
            return false;
    }
    AddKKTimeMsg(group, list);
    return true;
}

void KOD_MonoRilkStrategy::ConstructAddPoolMsg(DTS_EnPool& pool, MsgList& list) const
{
    const auto poolId = static_cast<uint16_t>(pool.LocalPoolId());
    DD_AddPool record;
    record.name = DD_AddPool::PoolName(poolId);
    record.poolId = poolId;
    for (const DTS_EnTag* tag_p : pool.EnTags()) {
        record.dataSize = static_cast<uint16_t>(record.dataSize + tag_p->DDMemSize());
        record.maxDescriptors = static_cast<uint16_t>(record.maxDescriptors + tag_p->ModbusRealFactor());
    }
    record.supervised = pool.Direction() == DTS_EnPool::DIRECTION_READ ? 1 : 0;
    list.push_back(KOE_Encode(record));

    // The descriptors, in records whose entries stay near 884 bytes: a
    // record closes at the entry that brings them to 884 or more.
    constexpr size_t kDescriptorBytes = 884;
    DD_AddDescriptor descriptors;
    descriptors.poolId = poolId;
    size_t bytes = 0;
    for (const DTS_EnTag* tag_p : pool.EnTags()) {
        for (uint16_t i = 0; i < tag_p->ModbusRealFactor(); ++i) {
            descriptors.entries.push_back({static_cast<uint16_t>(tag_p->LocalDescrID() + i), tag_p->DDTypeSize(),
                                           tag_p->DDType()});
            bytes += DD_AddDescriptor::kEntryHead + tag_p->DDTypeSize();
            if (bytes >= kDescriptorBytes) {
                list.push_back(KOE_Encode(descriptors));
                descriptors.entries.clear();
                bytes = 0;
            }
        }
    }
    if (!descriptors.entries.empty())
        list.push_back(KOE_Encode(descriptors));
}

void KOD_MonoRilkStrategy::ConstructAddLinkMsg(const DTS_KKLink& link, MsgList& list) const
{
    KKC_AddLink record;
    record.linkId = link.LinkId();
    record.name = link.Name().toLatin1().toStdString();
    record.tokengroup = link.Tokengroup();
    record.ip1 = link.Ip1();
    record.ip2 = link.Ip2();
    record.port1 = link.Port1();
    record.port2 = link.Port2();
    record.mode = link.Mode();
    record.possiblerole = link.PossibleRole();
    record.majorver = link.MajorVersion();
    record.minorver = link.MinorVersion();
    record.timeout = link.Timeout();
    record.errortimeout = link.ErrorTimeout();
    record.redtimeout = link.RedTimeout();
    record.rederrortimeout = link.RedErrorTimeout();
    list.push_back(KOE_Encode(record));
}

namespace {

// A read order carries at most this many bytes, its head included.
constexpr uint32_t kOrderBytes = 950;
constexpr uint32_t kRangeHeadBytes = 64;

// The ranges of one pool as they are collected.
struct RangeCollector
{
    std::vector<RangeDef>& ranges;
    RangeDef current;
    uint32_t bytes = 0;
    bool empty = true;

    void Begin(uint16_t firstDescriptor)
    {
        current.descStart = firstDescriptor;
        current.byteLen = 0;
        current.descCount = 0;
        bytes = 0;
        empty = false;
    }
    void Add(uint32_t tagBytes, uint16_t descriptors)
    {
        bytes += tagBytes;
        current.descCount = static_cast<uint16_t>(current.descCount + descriptors);
    }
    // Closes the range; ranges without a descriptor or a byte are dropped.
    void Close()
    {
        if (!empty && bytes != 0 && current.descCount != 0) {
            current.byteLen = static_cast<uint16_t>((bytes & ~3u) + 4);
            ranges.push_back(current);
        }
        empty = true;
        bytes = 0;
    }
};

} // namespace

bool KOD_MonoRilkStrategy::LinkOrderRanges(DTS_KKLink& link, std::vector<RangeDef>& ranges)
{
    for (const auto& [index, child_p] : link.Children()) {
        auto* pool_p = dynamic_cast<DTS_EnPool*>(child_p);
        if (pool_p == nullptr || pool_p->Direction() != DTS_EnPool::DIRECTION_READ)
            continue;
        RangeCollector range{ranges, {}};
        range.current.srcPool = static_cast<uint16_t>(pool_p->LocalPoolId());
        range.current.destPool = static_cast<uint16_t>(pool_p->RemotePoolID());
        if (link.IsQuern4Rack()) {
            // A rack's ranges end after descriptor 8; each starts at the
            // number of tags before it.
            uint16_t counted = 0;
            for (const DTS_EnTag* tag_p : pool_p->EnTags()) {
                if (range.empty)
                    range.Begin(counted);
                range.Add(tag_p->DDMemSize(), 1);
                ++counted;
                if (tag_p->LocalDescrID() == 8 || tag_p == pool_p->EnTags().back()) {
                    if (range.bytes > kOrderBytes) {
                        KO_LogError(TOM_String::Arg(Txt::ComQuern4RangeTooLarge, TOM_String(link.LinkId()),
                                                    TOM_String(range.bytes)),
                                    Txt::Empty);
                        return false;
                    }
                    range.Close();
                }
            }
            continue;
        }
        for (const DTS_EnTag* tag_p : pool_p->EnTags()) {
            if (tag_p->AccessRights() == 0) {
                range.Close();
                continue;
            }
            if (!range.empty && kRangeHeadBytes + range.bytes + tag_p->DDMemSize() > kOrderBytes)
                range.Close();
            if (range.empty)
                range.Begin(static_cast<uint16_t>(tag_p->LocalDescrID()));
            range.Add(tag_p->DDMemSize(), tag_p->ModbusRealFactor());
        }
        range.Close();
    }
    return true;
}

bool KOD_MonoRilkStrategy::ConstructAddLinkOrderMsg(DTS_KKLink& link, MsgList& list) const
{
    if (link.IsAllXml()) {
        // The configured multi orders go as they were built.
        for (const DTS_OwnedMsg& order : link.MultiOrders()) {
            OseBaseMessage* copy_p = Sys::AllocMsgForFill(order->messageLength);
            std::memcpy(copy_p, order.get(), order->messageLength);
            list.emplace_back(copy_p);
        }
        return true;
    }
    std::vector<RangeDef> ranges;
    if (!LinkOrderRanges(link, ranges))
        return false;
    constexpr uint32_t kOrderHeadBytes = 48;
    uint16_t orderId = static_cast<uint16_t>(100 * link.LinkId() + 300);
    KKC_AddLinkOrder record;
    record.order.linkId = link.LinkId();
    uint32_t size = kOrderHeadBytes;
    auto closeRecord = [&] {
        record.order.orderId = orderId++;
        list.push_back(KOE_Encode(record));
        record.order.ranges.clear();
        size = kOrderHeadBytes;
    };
    for (const RangeDef& range : ranges) {
        if (!record.order.ranges.empty() && size + KOE_LinkOrder::kRangeSize + range.byteLen > kOrderBytes)
            closeRecord();
        record.order.ranges.push_back(range);
        size += KOE_LinkOrder::kRangeSize + range.byteLen;
    }
    if (!record.order.ranges.empty())
        closeRecord();
    return true;
}

void KOD_MonoRilkStrategy::AddKKTimeMsg(const DTS_TagGroup& group, MsgList& list) const
{
    const KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    // The times are the network's: counted over the whole tree, also when
    // only a part of it changes.
    const DTS_Root* root_p = TreeRoot();
    const DTS_TagGroup& network = root_p != nullptr ? *root_p : group;
    DTS_TagList links;
    network.Collect(links, DTS_Filter(Txt::Empty, DTS_Filter::KIND_KK_LINK), true);
    const DTS_KKLink* own_p = nullptr;
    for (DTS_TagBase* node_p : links) {
        if (static_cast<DTS_KKLink*>(node_p)->LinkId() == OwnLinkId())
            own_p = static_cast<DTS_KKLink*>(node_p);
    }
    KKC_CtrlTimes times;
    times.linkTimeout = 16;
    times.linkErrorTimeout = 3;
    times.redTimeout = 16;
    times.redErrorTimeout = 3;
    if (!settings.AutoConfig()) {
        if (own_p != nullptr) {
            times.linkTimeout = own_p->Timeout();
            times.linkErrorTimeout = own_p->ErrorTimeout();
            times.redTimeout = own_p->RedTimeout();
            times.redErrorTimeout = own_p->RedErrorTimeout();
        }
        times.interTokenTime = settings.IntertokenTimeout();
        times.tokenAliveTime = settings.TokenaliveTimeout();
    } else {
        const uint32_t tokengroup = own_p != nullptr ? own_p->Tokengroup() : 1;
        uint32_t n = 0;
        for (DTS_TagBase* node_p : links)
            n += static_cast<DTS_KKLink*>(node_p)->Tokengroup() == tokengroup ? 1 : 0;
        if (n == 1) {
            times.interTokenTime = settings.AloneIntertokenTimeout();
            times.tokenAliveTime = settings.AloneTokenaliveTimeout();
        } else {
            times.interTokenTime = std::max<uint32_t>(600, (n + 1) * n + 100);
            times.tokenAliveTime = 180;
        }
        times.linkTimeout = times.redTimeout = settings.LinkTimeout();
        times.linkErrorTimeout = times.redErrorTimeout = settings.ErrorLinkTimeout();
    }
    list.push_back(KOE_Encode(times));
}

// ---- The runtime cycle ----

void KOD_MonoRilkStrategy::DoUpdate(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    // The cycle's messages are made under the data-tree lock and sent after
    // it: a pipe write may wait for rilk, and the groups' update cycles and
    // the other channel must not wait with it (note 11).
    struct Outgoing {
        WB_MsgPtr msg;
        bool read;
    };
    std::vector<Outgoing> outgoing;
    {
        KOC_DataTreeGuard guard;
        DTS_Root* root_p = TreeRoot();
        if (root_p != nullptr) {
            const uint64_t sentUpTo = iWritesSent.load();
            DTS_Root::PoolIterator iterator;
            DTS_EnPool* pool_p = nullptr;
            for (root_p->FirstPool(iterator); root_p->NextPool(iterator, pool_p);) {
                const auto poolId = static_cast<uint16_t>(pool_p->LocalPoolId());
                if (pool_p->Direction() == DTS_EnPool::DIRECTION_READ) {
                    outgoing.push_back({KOE_Encode(KOE_ReadRequest{poolId, 0}), true});
                    continue;
                }
                const std::vector<DTS_EnTag*>& tags = pool_p->EnTags();
                if (tags.empty())
                    continue;
                const auto firstDescriptor = static_cast<uint16_t>(tags.front()->LocalDescrID());
                // Each image clients wrote since the last update, in order,
                // then the pool as it is unless that was the last image. A
                // channel that starts updating anew starts from the pool as
                // it is: what was written before went through the other
                // channel. That one may have given the controller up to this
                // one before it sent them all, so the images kept go first,
                // marked as kept: rilk goes on after the one the other
                // channel's controller took last, and sends none of them
                // otherwise.
                // Each carries the number of its write, the pool as it is
                // that of the newest write when it is its image.
                const std::vector<uint8_t>* last_p = nullptr;
                const bool anew = sentUpTo == kUpdatingAnew;
                for (const DTS_EnPool::WrittenImage* image_p : pool_p->ImagesWrittenAfter(anew ? 0 : sentUpTo)) {
                    outgoing.push_back({EncodeWriteData(poolId, firstDescriptor, image_p->bytes, image_p->number,
                                                        anew ? KOE_WriteRecord::KEPT : 0),
                                        false});
                    last_p = anew ? nullptr : &image_p->bytes;
                }
                // A pool too large for one message was refused at download.
                if (!pool_p->StreamImage(iStreamBuffer))
                    KO_LogDebug(Txt::ComCommunicationFailed, Txt::ComDoUpdateSource);
                else if (last_p == nullptr || *last_p != iStreamBuffer)
                    outgoing.push_back({EncodeWriteData(poolId, firstDescriptor, iStreamBuffer,
                                                        pool_p->NumberOf(iStreamBuffer)),
                                        false});
            }
            iWritesSent.store(DTS_EnPool::WriteCount());
        }
    }
    // In writes of up to a frame's 64 KiB, not one a message (note 11).
    WB_PipeBatch batch;
    uint32_t batchReads = 0;
    auto sendBatch = [&] {
        const size_t count = batch.Blocks().size();
        if (count == 0)
            return;
        if (iPipe.SendBatch(batch) == 0) {
            iReadCount = static_cast<uint16_t>(std::min<uint32_t>(iReadCount + batchReads, UINT16_MAX));
        } else {
            for (size_t i = 0; i < count; ++i)
                KO_LogDebug(Txt::ComCommunicationFailed, Txt::ComDoUpdateSource);
        }
        batchReads = 0;
    };
    for (Outgoing& out : outgoing) {
        if (!out.msg || !WB_PipeBatch::FitsAlone(*out.msg)) {
            // Refused and logged as a single send refuses it.
            sendBatch();
            if (SendToRilk(std::move(out.msg)) && out.read && iReadCount < UINT16_MAX)
                ++iReadCount;
            continue;
        }
        if (!batch.Fits(*out.msg))
            sendBatch();
        batchReads += out.read ? 1 : 0;
        batch.Add(std::move(out.msg));
    }
    sendBatch();
    PostToDeviceTask(KOD_Sig::WriteOrderPass);
    // No read outstanding (no input pool, or none sent): rilk may report
    // the next update at once (note 7).
    if (iReadCount == 0)
        iPipe.SendValue(KOE_Sig::ReadCycleDone);
}

bool KOD_MonoRilkStrategy::SendToRilk(WB_MsgPtr msg)
{
    OseBaseMessage* msg_p = msg.release();
    if (msg_p != nullptr && iPipe.Send(&msg_p) == 0)
        return true;
    Sys::FreeMsg(&msg_p);
    KO_LogDebug(Txt::ComCommunicationFailed, Txt::ComDoUpdateSource);
    return false;
}

WB_MsgPtr KOD_MonoRilkStrategy::EncodeWriteData(uint16_t poolId, uint16_t firstDescriptor,
                                                const std::vector<uint8_t>& bytes, uint32_t number,
                                                uint16_t flags)
{
    KOE_WriteData data;
    data.records.push_back({poolId, firstDescriptor, bytes, flags, number});
    return KOE_Encode(data);
}

void KOD_MonoRilkStrategy::CountDownRead()
{
    // Released or restarted while responses were on the way: the counter
    // stays at 0 (note 7).
    if (iReadCount == 0)
        return;
    if (--iReadCount == 0)
        iPipe.SendValue(KOE_Sig::ReadCycleDone);
}

void KOD_MonoRilkStrategy::DoReadResponse(OseBaseMessage** msg_pp)
{
    CountDownRead();
    KOD_ReadResponse response;
    const KOE_Decode decoded = KOD_DecodeMsg(**msg_pp, response);
    if (decoded == KOE_Decode::Short) {
        KOD_LogShortReport(**msg_pp);
        Sys::FreeMsg(msg_pp);
        return;
    }
    // The count the block states, which an inconsistent one does not hold.
    uint32_t count = static_cast<uint32_t>(response.data.size());
    if (decoded != KOE_Decode::Ok) {
        Sys_ReadCursor in(reinterpret_cast<const uint8_t*>(*msg_pp), (*msg_pp)->messageLength);
        in.Skip(KOD_ReadResponse::kHeadSize - sizeof count);
        in.ReadU32LE(count);
    }
    Sys::FreeMsg(msg_pp);
    // Without data: nothing new in rilk's pool (result 1), or nothing the
    // controller sent since rilk started (result 0).
    const bool noData = decoded == KOE_Decode::Ok && (response.dataIncluded == 0 || response.data.empty());

    KOC_DataTreeGuard guard;
    DTS_Root* root_p = TreeRoot();
    DTS_EnPool* pool_p = root_p != nullptr ? root_p->FindPool(response.poolId) : nullptr;
    if (noData) {
        if (pool_p == nullptr)
            return;
        if (response.result != 0)
            pool_p->ChannelUnchanged(BusNumber());
        else
            pool_p->ChannelHasNoValue(BusNumber());
        return;
    }
    if (pool_p == nullptr) {
        TOM_String line;
        line.Sprintf(Txt::ComPoolNotFound.toLatin1().constData(),
                     Txt::ComDoReadResponseSource.toLatin1().constData(), static_cast<int>(response.poolId));
        KO_LogDebug(line, Txt::Empty);
        return;
    }
    size_t expected = 0;
    for (const DTS_EnTag* tag_p : pool_p->EnTags())
        expected += tag_p->DDMemSize();
    // The pool's tags and rilk's pool disagree: no value is taken (note 8).
    if (decoded != KOE_Decode::Ok || response.data.size() != expected) {
        KO_LogError(TOM_String::Arg(Txt::ComReadResponseMismatch, TOM_String(pool_p->LocalPoolId()),
                                    TOM_String(count),
                                    TOM_String(static_cast<uint32_t>(expected))),
                    Txt::Empty);
        pool_p->AddErrors(DTS_EnPool::ERROR_CONFIG);
        return;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    bool taken = false;
    KOD_PoolUpdate::ChannelReadResponse(*pool_p, BusNumber(), response.data.data(), response.data.size(),
                                        now,
                                        response.readAll != 0 ? KOD_PoolUpdate::Stamp::Every
                                                              : KOD_PoolUpdate::Stamp::Changed,
                                        taken);
}

void KOD_MonoRilkStrategy::DoUpdateRelease(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    iReadCount = 0;
    if (iPipe.GetState() == WB_DuplexPipe::STATE_CONNECTED)
        iPipe.SendValue(KOE_Sig::ReadCycleDone);
}

void KOD_MonoRilkStrategy::DoDDTimeout(OseBaseMessage** msg_pp)
{
    KOD_DDTimeout report;
    const bool decoded = KOD_Decoded(**msg_pp, report);
    Sys::FreeMsg(msg_pp);
    if (!decoded)
        return;
    // rilk got no data for the pool in time (and may have reset it): the
    // pool's values are not current on this channel.
    KOC_DataTreeGuard guard;
    DTS_Root* root_p = TreeRoot();
    if (DTS_EnPool* pool_p = root_p != nullptr ? root_p->FindPool(report.poolId) : nullptr)
        pool_p->ChannelFailed(BusNumber());
}

namespace {
// The LEDs of the last report, for the debug lines of a change; one for the
// process. kNoReport before the first.
constexpr uint32_t kNoReport = 0xFFFFFFFFu;
std::atomic<uint32_t> gLedsBefore{kNoReport};
constexpr uint32_t kMonoLed = 0x80;
constexpr uint32_t kRedundantLed = 0x40;
} // namespace

void KOD_MonoRilkStrategy::DoLedInfo(OseBaseMessage** msg_pp)
{
    if (KOA_RegistryInterface::Instance().StatisticsActive() == 0) {
        Sys::FreeMsg(msg_pp);
        return;
    }
    KOD_LedInfo report;
    const bool decoded = KOD_Decoded(**msg_pp, report);
    Sys::FreeMsg(msg_pp);
    if (!decoded)
        return;
    const TOM_String bus(static_cast<uint32_t>(BusNumber()));
    const uint32_t before = gLedsBefore.exchange(report.leds);
    auto turnedOn = [&](uint32_t led) {
        return (report.leds & led) != 0 && (before == kNoReport || (before & led) == 0);
    };
    if (turnedOn(kMonoLed))
        KO_LogDebug(Txt::ComMonoBg, bus);
    if (turnedOn(kRedundantLed))
        KO_LogDebug(Txt::ComRedundantBg, bus);
    KOG_CommandInterface::PostEvent(new EV_RilkLed(BusNumber(), report.leds));
}

void KOD_MonoRilkStrategy::DoTokenTimes(OseBaseMessage** msg_pp)
{
    if (KOA_RegistryInterface::Instance().StatisticsActive() != 0) {
        KOD_TokenTimes report;
        if (KOD_Decoded(**msg_pp, report))
            KOG_CommandInterface::PostEvent(new EV_RilkTokenTimes(BusNumber(), *msg_pp));
    }
    Sys::FreeMsg(msg_pp);
}

void KOD_MonoRilkStrategy::DoLinkActive(OseBaseMessage** msg_pp)
{
    LinkReport(msg_pp, true);
}

void KOD_MonoRilkStrategy::DoLinkDead(OseBaseMessage** msg_pp)
{
    LinkReport(msg_pp, false);
}

void KOD_MonoRilkStrategy::DoStepOverdue(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    // The row has moved the machine on; the step is the one it was on.
    const Step step = iStep;
    const TOM_String bus(static_cast<uint32_t>(BusNumber()));
    const TOM_String bound = KOD_SecondsText(StepBound(step));
    if (!StartsOverAlone()) {
        // The manager says the pair's pause.
        KO_LogError(TOM_String::Arg(Txt::ComStepOverduePair, bus, TOM_String(StepName(step)), bound), Txt::Empty);
        StartPairOver();
        return;
    }
    const uint32_t pause = NextPause();
    KO_LogError(TOM_String::Arg(Txt::ComStepOverdue, bus, TOM_String(StepName(step)), bound, KOD_SecondsText(pause)),
                Txt::Empty);
    StartOverAlone(pause);
}

void KOD_MonoRilkStrategy::DoSubscribedOverdue(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    // The partner's own bounds run on its way: this channel waits on.
    if (WaitsOnPartner()) {
        ArmStepBound(iStep, StateNumber());
        return;
    }
    Trigger(KOD_Sig::PartnerWaitOver);
}

void KOD_MonoRilkStrategy::DoStartOver(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    StartOver();
}

void KOD_MonoRilkStrategy::LinkReport(OseBaseMessage** msg_pp, bool active)
{
    KOD_LinkState report;
    const bool decoded = KOD_Decoded(**msg_pp, report);
    Sys::FreeMsg(msg_pp);
    if (!decoded)
        return;
    const TOM_String& pattern = active ? Txt::ComLinkActive : Txt::ComLinkDead;
    KO_LogDebug(TOM_String(pattern.arg(TOM_String(report.nodeId), TOM_String(static_cast<uint32_t>(BusNumber())),
                                       TOM_String(report.signal))),
                Txt::Empty);
    KOC_DataTreeGuard guard;
    DTS_Root* root_p = TreeRoot();
    if (root_p == nullptr || !KOD_PoolUpdate::LinkState(*root_p, report.nodeId, active, BusNumber())) {
        const TOM_String& unknown = active ? Txt::ComUnknownLinkEstablished : Txt::ComUnknownLinkFailed;
        TOM_String line;
        line.Sprintf(unknown.toLatin1().constData(), static_cast<int>(report.nodeId));
        KO_LogDebug(line, Txt::Empty);
    }
    if (!active)
        CheckHolds();
}

void KOD_MonoRilkStrategy::CheckHolds()
{
    KOD_PoolUpdate::HoldsLeft holds;
    {
        KOC_DataTreeGuard guard;
        if (const DTS_Root* root_p = TreeRoot())
            holds = KOD_PoolUpdate::EndStaleHolds(*root_p, WB_WinTimerManager::Now());
    }
    if (holds.ended != 0)
        KO_LogInfo(TOM_String::Arg(Txt::ComHoldEnded, TOM_String(static_cast<uint32_t>(BusNumber())),
                                   TOM_String(holds.ended), KOD_SecondsText(DTS_EnPool::HoldBound())),
                   Txt::Empty);
    if (holds.nextMs != 0 && iHoldTimer.GetTargetTask() != 0)
        iHoldTimer.Start(static_cast<uint32_t>(holds.nextMs), false, KOD_Sig::HoldCheck, 0, 0);
}

void KOD_MonoRilkStrategy::DoHoldCheck(OseBaseMessage** msg_pp)
{
    Sys::FreeMsg(msg_pp);
    CheckHolds();
}

uint32_t KOD_MonoRilkStrategy::SilenceBound()
{
    return std::max(KOA_RegistryInterface::Instance().DdTimeout(), SILENCE_FLOOR_MS);
}

void KOD_MonoRilkStrategy::StartWatch()
{
    iWatchFrom = WB_WinTimerManager::Now();
    iSilent = false;
    if (iSilenceTimer.GetTargetTask() != 0)
        iSilenceTimer.Start(SilenceBound(), false, KOD_Sig::SilenceCheck, 0, 0);
}

void KOD_MonoRilkStrategy::StopWatch()
{
    iSilenceTimer.Stop();
    iSilent = false;
}

void KOD_MonoRilkStrategy::DoSilenceCheck(OseBaseMessage** msg_pp)
{
    const bool own = iSilenceTimer.IsOwnExpiry(*msg_pp);
    Sys::FreeMsg(msg_pp);
    if (own)
        CheckSilence();
}

void KOD_MonoRilkStrategy::CheckSilence()
{
    // A pipe that is gone has its own road (the loss).
    if (iPipe.GetState() != WB_DuplexPipe::STATE_CONNECTED)
        return;
    const uint64_t now = WB_WinTimerManager::Now();
    // What reached this end of the pipe counts, read or not (note 15).
    const uint64_t heard = std::max(iPipe.LastHeard(), iWatchFrom);
    const uint64_t silent = now > heard ? now - heard : 0;
    const uint32_t bound = SilenceBound();
    const uint32_t end = std::max(SILENCE_END_MS, bound);
    if (silent < bound) {
        iSilent = false;
        iSilenceTimer.Start(static_cast<uint32_t>(bound - silent), false, KOD_Sig::SilenceCheck, 0, 0);
        return;
    }
    if (silent >= end) {
        EndSilentRilk(silent, end);
        return;
    }
    if (!iSilent) {
        iSilent = true;
        uint32_t pools = 0;
        {
            KOC_DataTreeGuard guard;
            if (const DTS_Root* root_p = TreeRoot())
                pools = KOD_PoolUpdate::ChannelSilent(*root_p, BusNumber());
        }
        KO_LogError(TOM_String::Arg(Txt::ComRilkSilent, TOM_String(static_cast<uint32_t>(BusNumber())),
                                    KOD_SecondsText(static_cast<uint32_t>(silent)), KOD_SecondsText(bound),
                                    TOM_String(pools)),
                    Txt::Empty);
    }
    iSilenceTimer.Start(static_cast<uint32_t>(std::min<uint64_t>(SILENCE_POLL_MS, end - silent)), false,
                        KOD_Sig::SilenceCheck, 0, 0);
}

void KOD_MonoRilkStrategy::EndSilentRilk(uint64_t silentMs, uint32_t boundMs)
{
    // Closed first: the close that follows sends nothing into a pipe whose
    // reader is being ended, and its loss is not reported a second time.
    iPipe.Close(false);
    const TOM_String bus(static_cast<uint32_t>(BusNumber()));
    const TOM_String silent = KOD_SecondsText(static_cast<uint32_t>(silentMs));
    const TOM_String bound = KOD_SecondsText(boundMs);
    if (iRilk && iRilk->Kill())
        KO_LogError(TOM_String::Arg(Txt::ComSilentRilkEnded, bus, silent, bound, TOM_String(iRilk->Pid())),
                    Txt::Empty);
    else
        KO_LogError(TOM_String::Arg(Txt::ComSilentRilkNotOwn, bus, silent, bound), Txt::Empty);
    // The channel fails and starts over through its table, as after an
    // answer that fails the way online.
    Trigger(KOD_Sig::StartOverNow);
}

void KOD_MonoRilkStrategy::CloseRilk()
{
    const uint8_t busNumber = BusNumber();
    StopWatch();
    PostToDeviceTask(KOD_Sig::ChannelStopped + busNumber);
    if (busNumber == 1 || busNumber == 2) {
        KOC_DataTreeGuard guard;
        DTS_Root* root_p = TreeRoot();
        if (root_p != nullptr) {
            DTS_Root::LinkIterator iterator;
            DTS_KKLink* link_p = nullptr;
            root_p->FirstLink(iterator);
            while (root_p->NextLink(iterator, link_p))
                link_p->SetConnectionState(false, busNumber);
        }
        CheckHolds();
    }
    // Nothing this link waited for is due any more: neither an answer nor
    // the next try (a start-over arms that anew).
    iConfigTimer.Stop();
    iReconnectTimer.Stop();
    // A send while the pipe is down writes nothing.
    RestartUpdating();
    KO_LogDebug(Txt::ComRilkStopped, TOM_String(static_cast<uint32_t>(busNumber)));
    if (iPipe.GetState() == WB_DuplexPipe::STATE_CONNECTED) {
        SendControl(PG_Control::kClose, false);
        iPipe.SendValue(KOE_Sig::ServerClose);
    }
    iPipe.Close(false);
}

// Notes
// 1. NewConfiguration and PreDeleteConfiguration are called by the
//    configuration manager for an online change, on its own thread. The
//    pause (142120) runs the machine, which belongs to the channel task, so
//    from another thread it is posted to the own task ahead of 142108: the
//    task takes them in that order, 0 -> 3 -> 5.
// 2. The node id comes from the settings. Under automatic configuration one
//    outside 107 to 120 is logged with its value and the channel goes back
//    to idle (142119, as for a foreign address) instead of stopping the
//    server.
// 3. WB_DuplexPipe posts its connect signal (142111, bound by DoAttach) when
//    ClientOpen succeeds, so DoOpenPipe posts only the failure (142114);
//    posting 142111 too would send the subscription's trigger twice.
// 4. rilk answers 142104 while it is not ready for a subscription. Asking
//    again at once would loop as fast as the pipe carries and fill rilk's
//    diagnosis log; the reconnect timer (a one-shot, idle while subscribing)
//    brings 142112 after the subscribe-repeat period instead.
// 5. The download waits for an answer to every request it sends (82000,
//    82003, each record, and online 82000 and 82024), and each wait has one
//    bound: on the way online the step bound, armed anew in each state (so
//    per record), and in an online change the configuration timer, which
//    runs from each send until the answer; either passing starts the pair
//    over from the state that waits. A send that fails is a lost link,
//    and a tree without the own link is logged and suspends the pair:
//    neither leaves the channel waiting for an answer that never comes.
// 6. A configuration whose values cannot travel is refused as a whole
//    before anything is queued, with an error line, and the pair is
//    suspended: an output pool whose values exceed one write-data message
//    (65,504 bytes), a pool larger than its record's u16 size, and a read
//    range of a Quern4 rack above 950 bytes.
// 7. The outstanding read counter never goes below 0: a release or a
//    restart while responses are on the way leaves it at 0, where the late
//    responses find it. A cycle that leaves no read outstanding (no input
//    pool, or none could be sent) answers 143101 itself, so that rilk may
//    report the next update.
// 8. A read response comes from another process: one shorter than its
//    head is logged and dropped; one whose count does not fit its length or
//    the byte size of the pool's tags is logged, sets the pool's
//    configuration-error bit and gives no tag a value. Every response counts
//    down the outstanding reads.
// 9. Every step of the way online has a bound: a peer that never answers,
//    a partner channel whose call went to a state that could not take it,
//    a rilk that stops half way, would otherwise leave the channel waiting
//    for ever. The step timer is armed anew at each change of state, so a
//    download of many records is bounded per record, and the long waits of
//    one state (the transfer to the redundant rilk, level 2) get the long
//    bound. An overrun, like a failure, starts the channel over after a
//    pause that doubles with each start-over until the channel (alone) or
//    the pair (KOD_RilkManager note 5) is online again, so that a loaded
//    machine is not met with a tight loop of restarts.
// 10. The leading channel calls its partner (142109) once it has
//    subscribed; a partner that subscribed before it has already called
//    (142193) into a state that could not take the call. Answered as the
//    partner's own call (142194), the hand-over goes on in either order.
// 11. A data update makes its read requests and write data under the
//    data-tree lock and sends them after it. A pipe write waits while rilk
//    does not read: with the lock held, every group's update cycle, every
//    client's read and the other channel's responses would wait with it,
//    and the values of both channels would pile up in their rilk. They go
//    together in as few writes as a frame's size allows: some 200 read
//    requests one by one cost vantor as many system calls and rilk's pipe
//    as many wake-ups, each update.
// 12. A subscribed channel of a pair waits while its partner works: the
//    leading channel's download and the transfer to this channel's rilk
//    (some 40,000 records on a large plant, half a minute and more on a
//    loaded machine), or the other channel's start and subscription. The
//    partner's own step timer bounds each of its states, and its overrun
//    or failure takes it off its way online; so while the partner is on the
//    run of its way that it was on when this channel subscribed, in any
//    state of it but Subscribed, this channel's bound is armed anew at expiry,
//    and passes (logged) once the partner is off its way, has started it
//    anew, waits in Subscribed itself, or is online without having raised
//    this channel. The partner's place is read from the strategy that the
//    partner task drives (iWayShown).
// 13. The transfer and the raise of the redundant rilk travel through the
//    own rilk and the twin link. A twin link that starts again (a rilk that
//    waited too long for a processor) drops what was on its way; the own
//    rilk then answers what waits for the other one: the transfer as
//    failed (82022), the raise as finding no partner (82015). Either starts
//    the pair over at once, so the long bound of these steps is left for
//    a transfer that is slow, not for one that is lost.
// 14. rilk answers a record it cannot take with 82010. When that record
//    carries a part of the tree (the own station's ident, a station's link,
//    its orders, a pool or its descriptors), the refusal is about the
//    configuration itself: every new start would download the same part
//    and fail on it again, every few seconds for ever, with no value ever
//    good. So the log names that part and its station, says that the
//    channels stop, and the pair is suspended; the next run command (after
//    the configuration was mended) starts it again. A refusal of any other
//    request (the memory sizes, the times, the opening and the end of the
//    download, the store) and every other failure start over as before.
// 15. A rilk that does not run (stopped, hung, or without a processor for
//    long) fails nothing: its pipe stands and its twin, which still sees it
//    hold its life lock, leaves it the controllers it serves. Its values
//    would stay good for ever. So the channel watches what arrives of rilk,
//    which says it is alive every KOE_Sig::KEEP_ALIVE_MS whatever its bus
//    does: bytes waiting in the pipe count as much as a frame taken, since
//    a channel task that stood still itself fires its timer before it reads
//    what came meanwhile. Nothing for the data time-out (the bound after
//    which rilk itself would report a pool not written): every pool counts
//    the channel's reading as failed (DTS_EnPool::ChannelFailed) and takes
//    its values from the other channel, or turns bad, until the channel
//    brings data again; one line says so per silence. Nothing for
//    SILENCE_END_MS (or the data time-out, if longer): the channel ends the
//    rilk it started (SIGKILL, which also ends a stopped process) and
//    starts over as after a lost pipe. The kernel frees the ended rilk's
//    life lock, and its twin takes its controllers over. A stall of a second
//    or two, which a loaded machine gives, ends no rilk.
// 16. A started rilk is ready for the channel once its pipes take the
//    client: it makes both early in its start, each listening a moment
//    after its name appears, and the connect succeeds from then on.
//    So the channel opens them right after the start, and while they are
//    not there (rilk still loading, or between its making a pipe and
//    listening on it) again every subscribe-repeat period, under the step
//    bound of state 16 like every wait of the way online; a rilk that
//    ended meanwhile fails the start at once (142110). No fixed pause
//    after the start: a plant of two channels came online some three
//    seconds later for it. The channel task never blocks on the start, so
//    a suspend or a lost partner is taken meanwhile.
