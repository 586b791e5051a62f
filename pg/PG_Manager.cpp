// The programming manager, first form: one instance, no partner.
#include "PG_Manager.h"

#include <cstring>

#include "DiagSysLog.h"
#include "MC_BaseConfig.h"
#include "PG_BaseSystemObject.h"
#include "PG_FlashIf.h"
#include "PG_Msg.h"
#include "PG_Task.h"
#include "Sys.h"
#include "Sys_ByteCursor.h"
#include "Sys_Signals.h"
#include "WB_RilkTaskIds.h"

namespace {

using M = PG_Manager;
using Row = TOF_Transition<PG_Manager>;
using State = TOF_State<PG_Manager>;

extern const State kStart, kClosed, kOpenRequested, kOpening, kOpen, kStartRequested, kConfiguring,
    kStoring, kBurning, kWritingBase, kPartnerStartRequested, kPartnerConfiguring;

// Each state's own rows come first, then the rows common to the states from
// Open on (20005, 20009, 20028, 20062-20064 and the requests answered with
// their not-ok answer), for the signals the state has no row of its own for.
constexpr Row kStartRows[] = {
    {20019, &kClosed, &M::Nothing}, // A01
};
constexpr Row kClosedRows[] = {
    {82000, &kOpenRequested, &M::OpenRequest}, // A02
    {20009, &kClosed, &M::RefuseBaseSystem}, // A07
    {82003, &kClosed, &M::RefuseStart}, // A14
    {20064, &kClosed, &M::TriggerEndWork}, // A103
};
constexpr Row kOpenRequestedRows[] = {
    {20028, &kClosed, &M::OpenRefused}, // A46
    {20004, &kClosed, &M::OpenRefused}, // A46
    {20001, &kOpening, &M::OpenAccepted}, // A09
    {20064, &kOpenRequested, &M::TriggerEndWork}, // A103
    {20009, &kOpenRequested, &M::RefuseBaseSystem}, // A07
    {20062, &kOpenRequested, &M::Nothing}, // A01
    {82003, &kOpenRequested, &M::RefuseStart}, // A14
    {82000, &kOpenRequested, &M::RefuseOpen}, // A03
};
constexpr Row kOpeningRows[] = {
    {20005, &kClosed, &M::OpeningLinkLost}, // A08
    {20028, &kClosed, &M::CloseLink}, // A29
    {20002, &kOpen, &M::Opened}, // A11
    {20064, &kOpening, &M::TriggerEndWork}, // A103
    {20009, &kOpening, &M::RefuseBaseSystem}, // A07
    {20062, &kOpening, &M::Nothing}, // A01
    {82003, &kOpening, &M::RefuseStart}, // A14
    {82000, &kOpening, &M::RefuseOpen}, // A03
};
constexpr Row kOpenRows[] = {
    {20009, &kPartnerStartRequested, &M::AskMasterControl}, // A35
    {82003, &kStartRequested, &M::AskMasterControl}, // A35
    {82011, &kStoring, &M::StoreStart}, // A17
    {20007, &kClosed, &M::EndOfConnection}, // A47
    {20041, &kOpen, &M::ExchangeFinished}, // A56
    {20005, &kOpen, &M::LinkClosed}, // A05
    {20028, &kOpen, &M::EndWork}, // A34
    {20062, &kOpen, &M::Nothing}, // A01
    {20063, &kOpen, &M::EndIfIdle}, // A102
    {20064, &kOpen, &M::TriggerEndWork}, // A103
    {82000, &kOpen, &M::RefuseOpen}, // A03
    {82004, &kOpen, &M::RefuseEnd}, // A37
    {82016, &kOpen, &M::RefuseCompare}, // A39
    {82020, &kOpen, &M::RefuseTransmit}, // A49
    {82024, &kOpen, &M::RefuseTakeover}, // A75
};
constexpr Row kStartRequestedRows[] = {
    {20031, &kConfiguring, &M::StartGranted}, // A13
    {20032, &kOpen, &M::StartRefused}, // A44
    {20041, &kOpen, &M::StartAborted}, // A58
    {20063, &kOpen, &M::StartAbortedIdle}, // A58
    {20007, &kClosed, &M::EndOfConnection}, // A47
    {20005, &kStartRequested, &M::LinkClosed}, // A05
    {20009, &kStartRequested, &M::RefuseBaseSystem}, // A07
    {20028, &kStartRequested, &M::EndWork}, // A34
    {20062, &kStartRequested, &M::Nothing}, // A01
    {20064, &kStartRequested, &M::TriggerEndWork}, // A103
    {82000, &kStartRequested, &M::RefuseOpen}, // A03
    {82003, &kStartRequested, &M::RefuseStart}, // A14
    {82004, &kStartRequested, &M::RefuseEnd}, // A37
    {82011, &kStartRequested, &M::RefuseStore}, // A26
    {82016, &kStartRequested, &M::RefuseCompare}, // A39
    {82020, &kStartRequested, &M::RefuseTransmit}, // A49
    {82024, &kStartRequested, &M::RefuseTakeover}, // A75
};
constexpr Row kConfiguringRows[] = {
    {82004, &kOpen, &M::ConfigurationEnd}, // A15
    {20007, &kConfiguring, &M::ResetMasterControl}, // A70
    {20041, &kConfiguring, &M::ResetMasterControl}, // A70
    {20061, &kConfiguring, &M::ResetMasterControl}, // A70
    {20063, &kConfiguring, &M::ResetMasterControl}, // A70
    {20032, &kConfiguring, &M::Nothing}, // A01
    {20005, &kConfiguring, &M::LinkClosed}, // A05
    {20009, &kConfiguring, &M::RefuseBaseSystem}, // A07
    {20028, &kConfiguring, &M::EndWork}, // A34
    {20062, &kConfiguring, &M::Nothing}, // A01
    {20064, &kConfiguring, &M::TriggerEndWork}, // A103
    {82000, &kConfiguring, &M::RefuseOpen}, // A03
    {82003, &kConfiguring, &M::RefuseStart}, // A14
    {82011, &kConfiguring, &M::RefuseStore}, // A26
    {82016, &kConfiguring, &M::RefuseCompare}, // A39
    {82020, &kConfiguring, &M::RefuseTransmit}, // A49
    {82024, &kConfiguring, &M::RefuseTakeover}, // A75
};
constexpr Row kStoringRows[] = {
    {20015, &kStoring, &M::StoreNext}, // A18
    {20016, &kBurning, &M::CloseStore}, // A19
    {20017, &kOpen, &M::StoreFailed}, // A70
    {21000, &kStoring, &M::StoreRetry}, // A16
    {20022, &kStoring, &M::Nothing}, // A01
    {20007, &kStoring, &M::HoldEnd}, // A71
    {20041, &kStoring, &M::ExchangeFinished}, // A56
    {20005, &kStoring, &M::LinkClosed}, // A05
    {20009, &kStoring, &M::RefuseBaseSystem}, // A07
    {20028, &kStoring, &M::EndWork}, // A34
    {20062, &kStoring, &M::Nothing}, // A01
    {20063, &kStoring, &M::EndIfIdle}, // A102
    {20064, &kStoring, &M::TriggerEndWork}, // A103
    {82000, &kStoring, &M::RefuseOpen}, // A03
    {82003, &kStoring, &M::RefuseStart}, // A14
    {82004, &kStoring, &M::RefuseEnd}, // A37
    {82011, &kStoring, &M::RefuseStore}, // A26
    {82016, &kStoring, &M::RefuseCompare}, // A39
    {82020, &kStoring, &M::RefuseTransmit}, // A49
    {82024, &kStoring, &M::RefuseTakeover}, // A75
};
constexpr Row kBurningRows[] = {
    {20021, &kWritingBase, &M::WriteBaseConf}, // A24
    {20022, &kBurning, &M::Nothing}, // A01
    {20017, &kBurning, &M::Nothing}, // A01
    {20007, &kBurning, &M::HoldEnd}, // A71
    {20041, &kBurning, &M::ExchangeFinished}, // A56
    {20005, &kBurning, &M::LinkClosed}, // A05
    {20009, &kBurning, &M::RefuseBaseSystem}, // A07
    {20028, &kBurning, &M::EndWork}, // A34
    {20062, &kBurning, &M::Nothing}, // A01
    {20063, &kBurning, &M::EndIfIdle}, // A102
    {20064, &kBurning, &M::TriggerEndWork}, // A103
    {82000, &kBurning, &M::RefuseOpen}, // A03
    {82003, &kBurning, &M::RefuseStart}, // A14
    {82004, &kBurning, &M::RefuseEnd}, // A37
    {82011, &kBurning, &M::RefuseStore}, // A26
    {82016, &kBurning, &M::RefuseCompare}, // A39
    {82020, &kBurning, &M::RefuseTransmit}, // A49
    {82024, &kBurning, &M::RefuseTakeover}, // A75
};
constexpr Row kWritingBaseRows[] = {
    {20022, &kOpen, &M::StoreFinished}, // A25
    {20017, &kWritingBase, &M::Nothing}, // A01
    {20007, &kWritingBase, &M::HoldEnd}, // A71
    {20041, &kWritingBase, &M::ExchangeFinished}, // A56
    {20005, &kWritingBase, &M::LinkClosed}, // A05
    {20009, &kWritingBase, &M::RefuseBaseSystem}, // A07
    {20028, &kWritingBase, &M::EndWork}, // A34
    {20062, &kWritingBase, &M::Nothing}, // A01
    {20063, &kWritingBase, &M::EndIfIdle}, // A102
    {20064, &kWritingBase, &M::TriggerEndWork}, // A103
    {82000, &kWritingBase, &M::RefuseOpen}, // A03
    {82003, &kWritingBase, &M::RefuseStart}, // A14
    {82004, &kWritingBase, &M::RefuseEnd}, // A37
    {82011, &kWritingBase, &M::RefuseStore}, // A26
    {82016, &kWritingBase, &M::RefuseCompare}, // A39
    {82020, &kWritingBase, &M::RefuseTransmit}, // A49
    {82024, &kWritingBase, &M::RefuseTakeover}, // A75
};
constexpr Row kPartnerStartRequestedRows[] = {
    {20031, &kPartnerConfiguring, &M::BaseSystemGranted}, // A06
    {20032, &kOpen, &M::RefuseBaseSystem}, // A07
    {20010, &kPartnerStartRequested, &M::Nothing}, // A01
    {20007, &kClosed, &M::EndOfConnection}, // A47
    {20041, &kPartnerStartRequested, &M::ExchangeFinished}, // A56
    {20005, &kPartnerStartRequested, &M::LinkClosed}, // A05
    {20009, &kPartnerStartRequested, &M::RefuseBaseSystem}, // A07
    {20028, &kPartnerStartRequested, &M::EndWork}, // A34
    {20062, &kPartnerStartRequested, &M::Nothing}, // A01
    {20063, &kPartnerStartRequested, &M::EndIfIdle}, // A102
    {20064, &kPartnerStartRequested, &M::TriggerEndWork}, // A103
    {82000, &kPartnerStartRequested, &M::RefuseOpen}, // A03
    {82003, &kPartnerStartRequested, &M::RefuseStart}, // A14
    {82004, &kPartnerStartRequested, &M::RefuseEnd}, // A37
    {82011, &kPartnerStartRequested, &M::RefuseStore}, // A26
    {82016, &kPartnerStartRequested, &M::RefuseCompare}, // A39
    {82020, &kPartnerStartRequested, &M::RefuseTransmit}, // A49
    {82024, &kPartnerStartRequested, &M::RefuseTakeover}, // A75
};
constexpr Row kPartnerConfiguringRows[] = {
    {20010, &kOpen, &M::BaseSystemDone}, // A36
    {20032, &kPartnerConfiguring, &M::Nothing}, // A01
    {20007, &kClosed, &M::EndOfConnection}, // A47
    {20041, &kPartnerConfiguring, &M::ExchangeFinished}, // A56
    {20005, &kPartnerConfiguring, &M::LinkClosed}, // A05
    {20009, &kPartnerConfiguring, &M::RefuseBaseSystem}, // A07
    {20028, &kPartnerConfiguring, &M::EndWork}, // A34
    {20062, &kPartnerConfiguring, &M::Nothing}, // A01
    {20063, &kPartnerConfiguring, &M::EndIfIdle}, // A102
    {20064, &kPartnerConfiguring, &M::TriggerEndWork}, // A103
    {82000, &kPartnerConfiguring, &M::RefuseOpen}, // A03
    {82003, &kPartnerConfiguring, &M::RefuseStart}, // A14
    {82004, &kPartnerConfiguring, &M::RefuseEnd}, // A37
    {82011, &kPartnerConfiguring, &M::RefuseStore}, // A26
    {82016, &kPartnerConfiguring, &M::RefuseCompare}, // A39
    {82020, &kPartnerConfiguring, &M::RefuseTransmit}, // A49
    {82024, &kPartnerConfiguring, &M::RefuseTakeover}, // A75
};
constexpr State kStart(kStartRows, PG_Manager::START);
constexpr State kClosed(kClosedRows, PG_Manager::CLOSED);
constexpr State kOpenRequested(kOpenRequestedRows, PG_Manager::OPEN_REQUESTED);
constexpr State kOpening(kOpeningRows, PG_Manager::OPENING);
constexpr State kOpen(kOpenRows, PG_Manager::OPEN);
constexpr State kStartRequested(kStartRequestedRows, PG_Manager::START_REQUESTED);
constexpr State kConfiguring(kConfiguringRows, PG_Manager::CONFIGURING);
constexpr State kStoring(kStoringRows, PG_Manager::STORING);
constexpr State kBurning(kBurningRows, PG_Manager::BURNING);
constexpr State kWritingBase(kWritingBaseRows, PG_Manager::WRITING_BASE);
constexpr State kPartnerStartRequested(kPartnerStartRequestedRows,
                                       PG_Manager::PARTNER_START_REQUESTED);
constexpr State kPartnerConfiguring(kPartnerConfiguringRows, PG_Manager::PARTNER_CONFIGURING);

constexpr uint32_t kMcSize = 16;
constexpr uint32_t kMcForwardSize = 24;
constexpr uint32_t kLinkAddressSize = 40;
constexpr uint32_t kLinkOpenSize = 42;
constexpr uint16_t kCommandLinkAddress = 0x80;
constexpr uint16_t kCommandLinkOpen = 6;
constexpr uint16_t kCommandLinkClose = 8;
// The link's open parameters: window, timeouts, retries (the fifth is half
// the first).
constexpr uint16_t kLinkParameters[] = {4, 6000, 10, 3000, 4 / 2, 20};

} // namespace

PG_Manager::PG_Manager(PG_Task& task, PG_FlashIf& flash)
    : iTask(task), iFlash(flash), iMachine{this, &kStart}
{
}

uint16_t PG_Manager::GetStateNumber() const
{
    return iMachine.current->GetNumber();
}

void PG_Manager::Trigger(OseBaseMessage** msg)
{
    // The programming task passes only expiries of the current run.
    const uint32_t signal =
        (*msg)->sig_no == SysSig::TimerExpiry ? PG_Sig::ManagerTimer : (*msg)->sig_no;
    Run(signal, msg);
}

void PG_Manager::Event(uint32_t signal)
{
    Run(signal, nullptr);
}

void PG_Manager::Run(uint32_t signal, OseBaseMessage** msg)
{
    if (!msg || !*msg)
        iTask.TraceEvent(PG_Task::Target::Manager, signal);
    OseBaseMessage* none = nullptr;
    iMachine.current->Trigger(signal, msg ? msg : &none, iMachine);
}

// --- Helpers ---

void PG_Manager::KeepRequester(const OseBaseMessage* msg)
{
    if (!msg || msg->messageLength < sizeof(PG_PadtMsg))
        return;
    const PG_ReplySet reply = PG_ReplySet::Of(msg);
    iRouteFlags = reply.routeFlags;
    iRequestTag = reply.requestTag;
    iRemotePid = reply.remotePid;
}

void PG_Manager::Answer(uint32_t signal, uint16_t command)
{
    iTask.Answer(signal, PG_ReplySet{iRouteFlags, iRequestTag, iRemotePid}, command);
}

void PG_Manager::AnswerRequest(OseBaseMessage** msg, uint32_t signal, uint16_t command)
{
    if (!*msg || (*msg)->messageLength < sizeof(PG_PadtMsg)) {
        Sys::FreeMsg(msg);
        Answer(signal, command);
        return;
    }
    auto* answer = static_cast<PG_PadtMsg*>(*msg);
    answer->sig_no = signal;
    answer->command = command;
    iTask.RouteAnswer(msg);
}

void PG_Manager::SendTo(OseBaseMessage** msg, uint32_t receiver)
{
    // A task that does not run takes nothing (component tests without it).
    if (receiver == 0) {
        Sys::FreeMsg(msg);
        return;
    }
    Sys::Send(msg, Sys::CurrentThreadId(), receiver);
}

void PG_Manager::ToMasterControl(uint32_t signal)
{
    OseBaseMessage* msg = Sys::AllocMsg(kMcSize, signal);
    SendTo(&msg, gMCMasterControlProcessId);
}

void PG_Manager::ToAllObjects(uint32_t signal)
{
    for (uint32_t confNo = 0; confNo < NR_PG_CONF_OBJECTS; ++confNo)
        iTask.ConfObject(confNo).Run(signal);
}

void PG_Manager::Info(uint32_t event, uint32_t line, uint32_t p2)
{
    DiagSysLog::Report(event, DIAG_INFO, line, p2, 0, 0);
}

void PG_Manager::Warn(uint32_t event, uint32_t line, uint32_t p2)
{
    DiagSysLog::Report(event, DIAG_WARN, line, p2, iFlags, GetStateNumber());
}

// --- Opening and closing a connection ---

void PG_Manager::Nothing(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

void PG_Manager::OpenRequest(OseBaseMessage** msg)
{
    KeepRequester(*msg);
    iRequesterAddress = 0;
    if (*msg)
        PG_ReadConfMsgId(*msg, iRequesterAddress);
    Sys::FreeMsg(msg);
    // No partner in this form: the instance accepts its own open.
    Info(PG_Event::Opening, __LINE__, 1);
    Run(PG_MgrSig::OpenAccepted, nullptr);
}

void PG_Manager::OpenAccepted(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ++iOpenCounter;
    iRemotePid += iOpenCounter;

    auto* address =
        static_cast<PG_PadtMsg*>(Sys::AllocMsg(kLinkAddressSize, PG_OutSig::LinkAddress));
    address->command = kCommandLinkAddress;
    address->hdlcLen = kLinkAddressSize;
    address->routeFlags = iRouteFlags;
    address->remotePid = iRemotePid;
    address->requestTag = iRequestTag;
    std::memcpy(reinterpret_cast<uint8_t*>(address) + PG_PADT_CONF_MSG_ID_OFFSET,
                &iRequesterAddress, 4);
    OseBaseMessage* out = address;
    SendTo(&out, gPGLinkHandlerProcessId);

    auto* open = static_cast<PG_PadtMsg*>(Sys::AllocMsg(kLinkOpenSize, PG_OutSig::LinkOpen));
    open->command = kCommandLinkOpen;
    open->hdlcLen = kLinkOpenSize;
    Sys_WriteCursor parameters(reinterpret_cast<uint8_t*>(open) + PG_PADT_ROUTE_FLAGS_OFFSET,
                               kLinkOpenSize - PG_PADT_ROUTE_FLAGS_OFFSET);
    for (uint16_t value : kLinkParameters)
        parameters.WriteU16BE(value);
    out = open;
    SendTo(&out, gPGLinkHandlerProcessId);

    Run(PG_MgrSig::LinkOpened, nullptr);
    Answer(PG_MgrSig::LinkOpened);
}

void PG_Manager::Opened(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Info(PG_Event::OpenDone, __LINE__);
    iFlags |= FLAG_OPEN;
}

void PG_Manager::OpenRefused(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::OpenNok, __LINE__);
    Answer(PG_Padt::OpenNok, PG_Padt::CommandOpenNok);
}

void PG_Manager::OpeningLinkLost(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::OpenLinkLost, __LINE__);
}

void PG_Manager::CloseLink(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    auto* close = static_cast<PG_PadtMsg*>(Sys::AllocMsg(sizeof(PG_PadtMsg), PG_OutSig::LinkClose));
    close->command = kCommandLinkClose;
    close->hdlcLen = sizeof(PG_PadtMsg);
    OseBaseMessage* out = close;
    SendTo(&out, gPGLinkHandlerProcessId);
}

void PG_Manager::LinkClosed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iFlags & FLAG_PARTNER)
        return;
    Info(PG_Event::LinkClosed, __LINE__);
    iFlags &= static_cast<uint8_t>(~FLAG_OPEN);
    if (iFlags == 0)
        Run(PG_MgrSig::EndOfConnection, nullptr);
}

void PG_Manager::EndWork(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if ((iFlags & FLAG_OPEN) && !(iFlags & FLAG_PARTNER))
        CloseLink(msg);
    Info(PG_Event::Ended, __LINE__);
    Run(PG_MgrSig::EndOfConnection, nullptr);
}

void PG_Manager::TriggerEndWork(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Run(PG_MgrSig::EndWork, nullptr);
}

void PG_Manager::EndIfIdle(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iFlags == 0)
        Run(PG_MgrSig::EndOfConnection, nullptr);
}

void PG_Manager::EndOfConnection(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iTask.BaseSystemObject().Event(PG_BaseSig::ConnectionEnded);
    ToAllObjects(PG_ObjSig::Reset);
    iFlags = 0;
    ToMasterControl(PG_OutSig::McDone);
    ToMasterControl(PG_OutSig::McTakeoverDone);
    iNotifyKind = 0;
}

void PG_Manager::ExchangeFinished(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iFlags &= static_cast<uint8_t>(~FLAG_EXCHANGE);
    if (iFlags == 0)
        Run(PG_MgrSig::EndOfConnection, nullptr);
}

// --- Configuration start and end ---

void PG_Manager::AskMasterControl(OseBaseMessage** msg)
{
    KeepRequester(*msg);
    Sys::FreeMsg(msg);
    OseBaseMessage* ask = Sys::AllocMsg(kMcForwardSize, PG_OutSig::McForwardStart);
    Sys_WriteCursor out(reinterpret_cast<uint8_t*>(ask) + sizeof(OseBaseMessage),
                        kMcForwardSize - sizeof(OseBaseMessage));
    out.WriteU32LE(PG_MgrSig::StartGranted);
    out.WriteU32LE(PG_MgrSig::StartRefused);
    SendTo(&ask, gMCMasterControlProcessId);
}

void PG_Manager::StartGranted(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Info(PG_Event::Started, __LINE__);
    iNotifyKind = 1;
    ToAllObjects(PG_ObjSig::Start);
    Answer(PG_Padt::ConfigurStarted);
}

void PG_Manager::StartRefused(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::StartRefused, __LINE__);
    Answer(PG_Padt::ConfigurStartNok);
}

void PG_Manager::StartAborted(OseBaseMessage** msg)
{
    AbortStart(msg, PG_MgrSig::ExchangeFinished);
}

void PG_Manager::StartAbortedIdle(OseBaseMessage** msg)
{
    AbortStart(msg, PG_MgrSig::McEndIfIdle);
}

void PG_Manager::AbortStart(OseBaseMessage** msg, uint32_t signal)
{
    Sys::FreeMsg(msg);
    ToMasterControl(PG_OutSig::McDone);
    iNotifyKind = 0;
    Answer(PG_Padt::ConfigurStartNok);
    // Once more, in Open.
    Run(signal, nullptr);
}

void PG_Manager::ConfigurationEnd(OseBaseMessage** msg)
{
    KeepRequester(*msg);
    ToAllObjects(PG_ObjSig::End);
    Info(PG_Event::ConfEnd, __LINE__);
    Run(PG_Padt::Store, msg);
}

void PG_Manager::ResetMasterControl(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ToMasterControl(PG_OutSig::McReset);
}

// --- Store ---

void PG_Manager::StoreStart(OseBaseMessage** msg)
{
    KeepRequester(*msg);
    Sys::FreeMsg(msg);
    uint64_t sum = 0;
    for (uint32_t confNo = 0; confNo < NR_PG_CONF_OBJECTS; ++confNo) {
        iSizes[confNo] = iTask.ConfObject(confNo).DoGetFlashSize();
        sum += iSizes[confNo];
    }
    iActDir = 0;
    if (iFlash.GetBlockSize(2) < sum) {
        // StoreFailed answers 82013; block 2 and the image stay as they are.
        Run(PG_MgrSig::StoreRefused, nullptr);
        return;
    }
    const auto size = static_cast<uint32_t>(sum);
    iFlash.SetBlock(2, iFlash.GetConfigAreaEnd() - size, size);
    if (!OpenStore()) {
        if (iTimer.GetTargetTask() == 0)
            iTimer.Create(Sys::CurrentThreadId());
        iTimer.Start(STORE_RETRY_MS, false, PG_Sig::ManagerTimer, 0, 0);
    }
}

bool PG_Manager::OpenStore()
{
    if (iFlash.Open(2, PG_FlashIf::MODE_WRITE) != PG_FlashIf::FL_OK)
        return false;
    iFlash.ResetRWCounter();
    iTask.ConfObject(iActDir).Run(PG_ObjSig::Store);
    return true;
}

void PG_Manager::StoreRetry(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (OpenStore())
        iTimer.Stop();
    else
        iTimer.Start(STORE_RETRY_MS, false, PG_Sig::ManagerTimer, 0, 0);
}

void PG_Manager::StoreNext(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    const uint32_t written = iFlash.GetRWCounter();
    if (iActDir >= NR_PG_CONF_OBJECTS || written != iSizes[iActDir]) {
        // The partition table would not match what lies in block 2 (note 1).
        DiagSysLog::Report(PG_Event::StoreSizeMismatch, DIAG_WARN, __LINE__, iActDir,
                           iActDir < NR_PG_CONF_OBJECTS ? iSizes[iActDir] : 0, written);
        iMachine.current = &kOpen;
        StoreFailed(msg);
        return;
    }
    ++iActDir;
    if (iActDir < NR_PG_CONF_OBJECTS) {
        iFlash.ResetRWCounter();
        iTask.ConfObject(iActDir).Run(PG_ObjSig::Store);
        return;
    }
    Run(PG_MgrSig::AllStored, nullptr);
}

void PG_Manager::StoreFailed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // The requester hears of it, and block 2 is not left open (note 2).
    iTimer.Stop();
    if (iFlash.GetState() == PG_FlashIf::IF_WRITING)
        iFlash.Abandon();
    Warn(PG_Event::StoreNok, __LINE__);
    Answer(PG_Padt::StoreNok);
    ToMasterControl(PG_OutSig::McReset);
    StoreEnded();
}

void PG_Manager::CloseStore(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iFlash.Close(PG_MgrSig::BufferBurnt);
}

void PG_Manager::WriteBaseConf(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // The partitions are laid out over what was burnt before the system
    // block that holds their table is written (note 3).
    iFlash.BuildPartitionTable(iSizes, NR_PG_CONF_OBJECTS);
    if (iFlash.DoFlashBaseConf(PG_MgrSig::BaseConfWritten) != PG_FlashIf::FL_OK) {
        iMachine.current = &kOpen;
        StoreFailed(msg);
    }
}

void PG_Manager::StoreFinished(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iNotifyKind == 1)
        ToMasterControl(PG_OutSig::McDone);
    else if (iNotifyKind == 2)
        ToMasterControl(PG_OutSig::McTakeoverDone);
    iNotifyKind = 0;
    Info(PG_Event::StoreDone, __LINE__);
    Answer(PG_Padt::Stored);
    StoreEnded();
}

void PG_Manager::StoreEnded()
{
    const uint32_t pending = iPendingSignal;
    iPendingSignal = 0;
    if (pending != 0)
        Run(pending, nullptr);
}

void PG_Manager::HoldEnd(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iPendingSignal = PG_MgrSig::EndOfConnection;
}

// --- Base-system download ---

void PG_Manager::BaseSystemGranted(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iNotifyKind = 1;
    iTask.BaseSystemObject().Event(PG_BaseSig::OpenBlock);
}

void PG_Manager::BaseSystemDone(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ToMasterControl(PG_OutSig::McDone);
    iNotifyKind = 0;
}

void PG_Manager::RefuseBaseSystem(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iTask.BaseSystemObject().Event(PG_BaseSig::Refuse);
}

// --- Requests in the wrong state ---

void PG_Manager::RefuseOpen(OseBaseMessage** msg)
{
    Warn(PG_Event::OpenNok, __LINE__);
    AnswerRequest(msg, PG_Padt::OpenNok, PG_Padt::CommandOpenNok);
}

void PG_Manager::RefuseStart(OseBaseMessage** msg)
{
    Warn(PG_Event::StartNok, __LINE__);
    AnswerRequest(msg, PG_Padt::ConfigurStartNok);
}

void PG_Manager::RefuseEnd(OseBaseMessage** msg)
{
    AnswerRequest(msg, PG_Padt::ConfigurEndNok);
}

void PG_Manager::RefuseStore(OseBaseMessage** msg)
{
    Warn(PG_Event::StoreNok, __LINE__);
    AnswerRequest(msg, PG_Padt::StoreNok);
}

void PG_Manager::RefuseCompare(OseBaseMessage** msg)
{
    Warn(PG_Event::CompareNok, __LINE__);
    AnswerRequest(msg, PG_Padt::CompareNotNow);
}

void PG_Manager::RefuseTransmit(OseBaseMessage** msg)
{
    Warn(PG_Event::TransmitNok, __LINE__);
    AnswerRequest(msg, PG_Padt::TransmitToRedNok);
}

void PG_Manager::RefuseTakeover(OseBaseMessage** msg)
{
    Warn(PG_Event::TakeoverNok, __LINE__);
    const bool online = MC_BaseConfig::Global().phase.load() == 2;
    AnswerRequest(msg, online ? PG_Padt::OlRedRefusedOnline : PG_Padt::OlRedRefused);
}

// Notes
// 1. Each object must write exactly the size it announced, or the partition
//    table built from the sizes would describe other bytes. An object that
//    wrote another amount fails the store (82013) instead of stopping the
//    process: the amount depends on the configuration received from outside.
// 2. A failed store (an object's 25012, a store request an object could not
//    take, a size mismatch, a system block that could not be written) is
//    answered 82013, and the open write of block 2 is abandoned, so that the
//    next store opens at once instead of retrying for ever; a connection end
//    held meanwhile takes effect.
// 3. BuildPartitionTable gives partitions 0, 1 and 2 the three sizes (the
//    system object's partition 0 has length 0), each with the CRC of its
//    bytes; without it no component could read its configuration back.
