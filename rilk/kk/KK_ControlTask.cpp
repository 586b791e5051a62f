// The control task: its start and stop, its receive loop, and the actions
// of its machine (the tables are in KK_ControlTables.cpp).
#include "KK_ControlTask.h"

#include <cstring>
#include <string>

#include "DiagSysLog.h"
#include "KK_Control.h"
#include "KK_KovaLink.h"
#include "KOE_PadtMsg.h"
#include "KO_Log.h"
#include "MC_BaseConfig.h"
#include "NL_LinkMsg.h"
#include "PG_FlashIf.h"
#include "PG_Msg.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Signals.h"
#include "WB_RilkTaskIds.h"

namespace {


// The four KK tasks of an instance, in the order of the name tables.
enum TaskSlot : uint32_t { CONTROL, PRIMARY, SECONDARY, PROTO };
constexpr const char* kNames[4] = {NLH_ProcessName::KovaControl, NLH_ProcessName::Primary,
                                   NLH_ProcessName::Secondary, NLH_ProcessName::KovaProto};
// The answer signal of each slot's hunt and its bit in twinFound.
constexpr uint32_t kFoundSignal[4] = {KK_CtrlSig::FoundControl, KK_CtrlSig::FoundPrimary,
                                      KK_CtrlSig::FoundSecondary, KK_CtrlSig::FoundProto};
constexpr uint8_t kFoundBit[4] = {0x01, 0x04, 0x08, 0x02};

constexpr uint32_t kModes[KK_ControlTask::STATES] = {1, 1, 1, 1, 4, 8, 0x40, 0x80,
                                                      6, 10, 0x42, 0x82, 2};
constexpr const char* kStateNames[KK_ControlTask::STATES] = {
    "Unconfigured", "Starting",  "Hunting",   "Idle",      "Running4",  "Running8", "Running40",
    "Running80",    "Stopped6",  "Stopped10", "Stopped42", "Stopped82", "Stopped2"};

bool In(uint32_t value, uint32_t first, uint32_t last)
{
    return value >= first && value <= last;
}

uint32_t Word(const OseBaseMessage& msg, uint32_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&msg) + at, 4);
    return value;
}

// A message of the twin instance shorter than its layout: logged, freed.
bool LongEnough(OseBaseMessage** msg, uint32_t least)
{
    if (*msg && (*msg)->messageLength >= least)
        return true;
    if (*msg) {
        KO_LogTask::Instance().Log(KO_LogCategory::Error, "Signal shorter than its layout dropped,",
                                   "type " + std::to_string((*msg)->sig_no) + ", length " +
                                       std::to_string((*msg)->messageLength));
        Sys::FreeMsg(msg);
    }
    return false;
}

} // namespace

KK_ControlTask::KK_ControlTask(KK_Control& control, AtShutdown atShutdown)
    : iControl(control), iAtShutdown(atShutdown), iMachine{this, StateTable(UNCONFIGURED)}
{
    for (uint32_t i = 0; i < 4; ++i) {
        NLH_ProcessName::Resolve(kNames[i], 1, iOwnNames[i]);
        NLH_ProcessName::Resolve(kNames[i], 2, iTwinNames[i]);
    }
    InitMiniConf();
}

KK_ControlTask::KK_ControlTask() : KK_ControlTask(KK_Control::Instance()) {}

KK_ControlTask::~KK_ControlTask()
{
    iHuntTimer.Release();
    iStoreTimer.Release();
    for (OseBaseMessage*& request : iPendingStores)
        Sys::FreeMsg(&request);
}

void KK_ControlTask::InitMiniConf()
{
    // Without its first memory the control cannot take a single record.
    const bool assigned = iControl.AssignFirstMemory();
    KO_ASSERT(assigned, 1);
}

// --- The task ---

void KK_ControlTask::Init(OseBaseMessage** msg)
{
    iStopped = false;
    const uint32_t bus = MC_BaseConfig::Get().busNumber == 1 ? 1 : 2;
    for (uint32_t i = 0; i < 4; ++i)
        NLH_ProcessName::Resolve(kNames[i], bus, iOwnNames[i]);
    TriggerNow(KK_CtrlSig::Startup);
    if (iControl.configLoaded.load()) {
        TOS_Task::Init(msg);
        return;
    }
    // Nothing stored: the task runs on in Unconfigured and takes records.
    OseBaseMessage* refused = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRefused);
    Sys::Send(&refused, Sys::CurrentThreadId(), (*msg)->sender);
    Sys::FreeMsg(msg);
}

void KK_ControlTask::Shutdown(OseBaseMessage** msg)
{
    iControl.Flash().StopWaitingForBuffer(GetThreadId());
    TriggerNow(KK_CtrlSig::Reset);
    TOS_Task::Shutdown(msg);
    if (!iControl.AssignRessources(KK_Control::DEFAULT_LINKS, KK_Control::DEFAULT_ORDERS,
                                   KK_Control::DEFAULT_RANGES))
        KO_LogTask::Instance().Log(KO_LogCategory::Error, "KK memory budget not reset,", "8/16/4");
    iStopped = true;
}

void KK_ControlTask::Run()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        KO_ASSERT_AS(msg, "sig_p", 1);
        const bool shutdown = msg->sig_no == SysSig::ShutdownRequest;
        Route(&msg);
        Sys::FreeMsg(&msg);
        if (shutdown && iStopped && iAtShutdown == AtShutdown::EndThread)
            return;
    }
}

void KK_ControlTask::Route(OseBaseMessage** msg)
{
    if (!msg || !*msg)
        return;
    const uint32_t signal = (*msg)->sig_no;
    if (signal == SysSig::TimerExpiry) {
        // Only the current run of one of the two timers reaches the machine,
        // as the signal the timer was started with.
        if (iHuntTimer.IsOwnTimeout(*msg) || iStoreTimer.IsOwnTimeout(*msg))
            Trigger(Word(**msg, offsetof(WB_TimerExpiryMsg, timerId)), msg);
        else
            Sys::FreeMsg(msg);
        return;
    }
    if (In(signal, KK_CtrlSig::First, KK_CtrlSig::Last) || In(signal, 51000, 51009)) {
        Trigger(signal, msg);
        return;
    }
    Dispatch(msg);
}

void KK_ControlTask::Trigger(uint32_t signal, OseBaseMessage** msg)
{
    iMachine.current->Trigger(signal, msg, iMachine);
}

void KK_ControlTask::TriggerNow(uint32_t signal)
{
    OseBaseMessage* none = nullptr;
    Trigger(signal, &none);
}

uint16_t KK_ControlTask::GetState() const
{
    return iMachine.current->GetNumber();
}

const char* KK_ControlTask::StateName(uint16_t state)
{
    return state < STATES ? kStateNames[state] : "?";
}

uint32_t KK_ControlTask::ModeOf(uint16_t state)
{
    return state < STATES ? kModes[state] : 1;
}

// --- Helpers of the actions ---

uint32_t KK_ControlTask::ByRole(uint32_t first, uint32_t otherwise) const
{
    switch (iControl.role.load()) {
    case 4:
        return first;
    case 8:
        return first + 1;
    case 0x40:
        return first + 2;
    case 0x80:
        return first + 3;
    default:
        return otherwise;
    }
}

void KK_ControlTask::TellLocalTasks(uint32_t signal)
{
    for (uint32_t task : {iControl.primaryTask.load(), iControl.secondaryTask.load(),
                          iControl.protoTask.load()}) {
        if (task == 0)
            continue;
        OseBaseMessage* note = Sys::AllocMsg(sizeof(OseBaseMessage), signal);
        Sys::Send(&note, Sys::CurrentThreadId(), task);
    }
}

void KK_ControlTask::SendHunts()
{
    const uint8_t found = iControl.twinFound.load();
    for (uint32_t slot : {CONTROL, PROTO, PRIMARY, SECONDARY}) {
        if (!(found & kFoundBit[slot]))
            NLH_HSRLinkHandler::Hunt(iTwinNames[slot], kFoundSignal[slot]);
    }
}

void KK_ControlTask::ClearTwins()
{
    iControl.twinFound = 0;
    iControl.twinControl = 0;
    iControl.twinProto = 0;
    iControl.twinPrimary = 0;
    iControl.twinSecondary = 0;
    KK_KovaLink::SetTwinProcess(0);
}

void KK_ControlTask::SendModeToTwin(uint32_t signal)
{
    OseBaseMessage* note = Sys::AllocMsg(TWIN_MODE_SIZE, signal);
    // The link carries as many bytes as its length word (26) says.
    NL_InitMsg(note, signal, 0, TWIN_MODE_SIZE);
    const auto mode = static_cast<uint16_t>(iControl.operatingMode.load());
    std::memcpy(reinterpret_cast<uint8_t*>(note) + TWIN_MODE_AT, &mode, 2);
    // Without a twin control task the note is freed.
    NLH_HSRLinkHandler::SendToRemote(&note, iControl.twinControl.load());
}

void KK_ControlTask::StopHuntTimer()
{
    if (iHuntTimer.GetTargetTask() != 0)
        iHuntTimer.Stop();
}

void KK_ControlTask::AnswerPendingStores(uint32_t signal)
{
    for (OseBaseMessage*& request : iPendingStores) {
        KOE_SendAnswer(*request, signal, 0);
        Sys::FreeMsg(&request);
    }
    iPendingStores.clear();
}

// --- Actions ---

void KK_ControlTask::Free(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

void KK_ControlTask::StartUp(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iControl.configLoaded = true;
    iControl.protoTask = gKKKovaProtoProcessId;
    iControl.primaryTask = gKKPrimaryProcessId;
    iControl.secondaryTask = gKKSecondaryProcessId;
    iControl.ClearLinks();
    iControl.operatingMode = 1;
    // Takes the bus instance from the base configuration and the role and
    // the links from the stored image; configLoaded tells whether there was one.
    iControl.InitFlash();
}

void KK_ControlTask::StartHunt(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    TriggerNow(KK_CtrlSig::Hunt);
}

void KK_ControlTask::Hunt(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iControl.operatingMode = 1;
    // The landed timer refuses a second binding: rebinding is a release first.
    iHuntTimer.Release();
    iHuntTimer.Create(Sys::CurrentThreadId());
    ClearTwins();
    const uint32_t bus = iControl.busInstance.load();
    for (uint32_t i = 0; i < 4; ++i)
        NLH_ProcessName::Resolve(kNames[i], bus == 2 ? 1 : 2, iTwinNames[i]);
    if (!KK_Control::IsPairRole(iControl.role.load())) {
        TriggerNow(KK_CtrlSig::HuntTimeout);
        return;
    }
    NLH_HSRLinkHandler::Register(NLH_ProcessName::KovaControl, bus);
    SendHunts();
    iHuntTimer.Start(HUNT_MS, false, KK_CtrlSig::HuntTimeout, 0, 0);
}

void KK_ControlTask::TwinFound(OseBaseMessage** msg)
{
    if (!LongEnough(msg, FOUND_ID_AT + 4))
        return;
    const uint32_t signal = (*msg)->sig_no;
    const uint32_t id = Word(**msg, FOUND_ID_AT);
    Sys::FreeMsg(msg);
    // An answer without a thread finds nothing.
    if (id == 0)
        return;
    uint32_t slot = CONTROL;
    while (slot < 4 && kFoundSignal[slot] != signal)
        ++slot;
    if (slot == 4)
        return;
    std::atomic<uint32_t>* ids[4] = {&iControl.twinControl, &iControl.twinPrimary,
                                     &iControl.twinSecondary, &iControl.twinProto};
    ids[slot]->store(id);
    if (slot == PROTO)
        KK_KovaLink::SetTwinProcess(id);
    const uint8_t before = iControl.twinFound.load();
    iControl.twinFound = static_cast<uint8_t>(before | kFoundBit[slot]);
    if (before == ALL_FOUND || iControl.twinFound.load() != ALL_FOUND)
        return;
    // All four found (note 1): watch the twin's control task, tell it our mode.
    NLH_HSRLinkHandler::IsAlive(iControl.twinControl.load(), KK_CtrlSig::Stop);
    SendModeToTwin(KK_CtrlSig::TwinReport);
}

bool KK_ControlTask::TwinModeTaken(OseBaseMessage** msg)
{
    if (!LongEnough(msg, TWIN_MODE_SIZE))
        return false;
    Sys::FreeMsg(msg);
    if (iControl.twinFound.load() != ALL_FOUND)
        return false;
    StopHuntTimer();
    if (iControl.operatingMode.load() == 1 && KK_Control::IsPairRole(iControl.role.load()))
        iControl.operatingMode = iControl.role.load();
    return true;
}

void KK_ControlTask::TwinReports(OseBaseMessage** msg)
{
    if (!TwinModeTaken(msg))
        return;
    SendModeToTwin(KK_CtrlSig::TwinAnswer);
    TriggerNow(KK_CtrlSig::Run);
}

void KK_ControlTask::TwinAnswered(OseBaseMessage** msg)
{
    if (TwinModeTaken(msg))
        TriggerNow(KK_CtrlSig::Run);
}

void KK_ControlTask::RunByMode(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    StopHuntTimer();
    switch (iControl.operatingMode.load()) {
    case 4:
        TriggerNow(KK_CtrlSig::EnterRunning4);
        break;
    case 8:
        TriggerNow(KK_CtrlSig::EnterRunning8);
        break;
    case 0x40:
        TriggerNow(KK_CtrlSig::EnterRunning40);
        break;
    case 0x80:
        TriggerNow(KK_CtrlSig::EnterRunning80);
        break;
    default:
        StopByRole(msg);
        break;
    }
}

void KK_ControlTask::RunByRole(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    TriggerNow(ByRole(KK_CtrlSig::EnterRunning4, KK_CtrlSig::EnterStopped2));
}

void KK_ControlTask::StopByRole(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    StopHuntTimer();
    TriggerNow(ByRole(KK_CtrlSig::EnterStopped6, KK_CtrlSig::EnterStopped2));
}

void KK_ControlTask::EnterMode(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    const uint32_t mode = ModeOf(GetState());
    iControl.operatingMode = mode;
    DiagSysLog::Report(KK_CtrlEvent::ModeEntered, DIAG_INFO, __LINE__, mode, iControl.role.load(), 0);
    TellLocalTasks(KK_CtrlSig::Start);
}

void KK_ControlTask::RunAgain(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iControl.operatingMode = ModeOf(GetState());
    TellLocalTasks(KK_CtrlSig::Run);
}

void KK_ControlTask::StopAndHunt(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iControl.operatingMode = ModeOf(GetState());
    ClearTwins();
    TellLocalTasks(KK_CtrlSig::Stop);
    SendHunts();
}

void KK_ControlTask::HuntAgain(OseBaseMessage** msg)
{
    // The twin went again while this instance was stopped: the mode report
    // or its answer may have gone with it, and nothing would send either
    // again. The hunt starts over; the local tasks are stopped already.
    Sys::FreeMsg(msg);
    ClearTwins();
    SendHunts();
}

void KK_ControlTask::ShutDownNet(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iControl.operatingMode = 1;
    StopHuntTimer();
    TellLocalTasks(KK_CtrlSig::ShutDown);
    DiagSysLog::Report(KK_CtrlEvent::NetDown, DIAG_INFO, __LINE__, iControl.role.load(), 0, 0);
}

void KK_ControlTask::Reset(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iControl.operatingMode = 1;
    iHuntTimer.Release();
    DiagSysLog::Report(KK_CtrlEvent::NetDown, DIAG_INFO, __LINE__, iControl.role.load(), 1, 0);
    iControl.protoTask = 0;
    iControl.secondaryTask = 0;
    iControl.primaryTask = 0;
    NLH_HSRLinkHandler::Deregister();
    ClearTwins();
}

void KK_ControlTask::StoreRequest(OseBaseMessage** msg)
{
    if (!*msg)
        return;
    // A request while a store waits joins it (note 2).
    if (!iPendingStores.empty()) {
        iPendingStores.push_back(*msg);
        *msg = nullptr;
        return;
    }
    iPendingStores.push_back(*msg);
    *msg = nullptr;
    if (StoreStep())
        AnswerPendingStores(PG_ObjSig::StoreDone);
}

bool KK_ControlTask::StoreStep()
{
    // Stopped short, the store goes on when the flash task frees a buffer
    // (50034); the bound runs for each buffer it waits for.
    if (iControl.Flash().WriteOrWaitForBuffer([this] { return iControl.Serialize(); }, KK_CtrlSig::StoreRetry)) {
        iStoreTimer.Release();
        return true;
    }
    if (iStoreTimer.GetTargetTask() == 0)
        iStoreTimer.Create(Sys::CurrentThreadId());
    iStoreTimer.Start(PG_FlashIf::BUFFER_WAIT_MS, false, KK_CtrlSig::StoreBound, 0, 0);
    return false;
}

void KK_ControlTask::StoreRetry(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // A buffer freed after the store ended.
    if (iPendingStores.empty() || !StoreStep())
        return;
    AnswerPendingStores(PG_ObjSig::StoreDone);
}

void KK_ControlTask::StoreBoundPassed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iPendingStores.empty())
        return;
    DiagSysLog::Report(KK_CtrlEvent::StoreNoBuffer, DIAG_WARN, __LINE__, static_cast<uint32_t>(iPendingStores.size()),
                       PG_FlashIf::BUFFER_WAIT_MS, 0);
    AnswerPendingStores(PG_ObjSig::StoreFailed);
    iStoreTimer.Release();
    iControl.Flash().StopWaitingForBuffer(GetThreadId());
    iControl.ResetStore();
}

void KK_ControlTask::UploadStart(OseBaseMessage** msg)
{
    if (*msg)
        iControl.UploadStart(msg, GetState() == UNCONFIGURED);
}

void KK_ControlTask::UploadNext(OseBaseMessage** msg)
{
    if (*msg)
        iControl.UploadNext(msg);
}

void KK_ControlTask::BudgetReset(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iControl.AssignRessources(KK_Control::DEFAULT_LINKS, KK_Control::DEFAULT_ORDERS,
                              KK_Control::DEFAULT_RANGES);
}

void KK_ControlTask::Record(OseBaseMessage** msg)
{
    // Unconfigured, the links and their orders are made here; in every other
    // state the protocol task makes them (KK_Control::HandleRecord).
    if (*msg)
        iControl.HandleRecord(msg, GetState() == UNCONFIGURED);
}

// Notes
// 1. The watch and the mode go out once, when the last of the four answers
//    comes in; a repeated answer after that changes a twin id but sends
//    nothing again.
// 2. A store request that came while another one waits for the flash
//    buffer used to take the other's place: its requester was never
//    answered, and binding the retry timer a second time stopped the
//    process. Every waiting request is kept and answered once the store is
//    complete (or failed on its bound), and the bound's timer is bound once
//    per waiting store. The store goes on when the flash task frees a
//    buffer (PG_FlashIf::WriteOrWaitForBuffer), as the data dictionary's.
