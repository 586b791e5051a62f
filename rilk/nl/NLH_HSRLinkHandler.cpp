// The link to the twin instance.
#include "NLH_HSRLinkHandler.h"

#include <algorithm>
#include <cstring>

#include "DiagSysLog.h"
#include "KO_Log.h"
#include "NL_LinkMsg.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "Sys_Signals.h"
#include "WB_Clock.h"
#include "WB_HSRChannel.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinTimerManager.h"

using namespace NL_LinkMsg;

// A send to the twin never holds the link's task longer than the link
// waits for an acknowledgement before it counts the twin lost.
static_assert(WB_HSRChannel::WRITE_LIMIT_MS <= NLH_HSRLinkHandler::LOSS_MS);

// Pool elements: list links and the entry; list links and a stored message.
static_assert(sizeof(void*) != 8 || sizeof(NL_FixPool<NLH_ProcEntry>::Node) == 64);

namespace {

constexpr uint32_t OFS_ID = 16;          // process id, or the hunt's answer signal
constexpr uint32_t OFS_NAME = 28;        // register, hunt
// The version message: the link's head, then u32 at 28 the version word.
constexpr uint32_t kVersionAt = 28;
constexpr uint32_t kVersionSize = 32;
constexpr uint32_t OFS_ANSWER = 28;      // watch
constexpr uint32_t OFS_COUNT = 28;       // list: entry count
[[maybe_unused]] constexpr uint32_t OFS_LIST_BYTES = 32; // list: count * 45
constexpr uint32_t OFS_ENTRIES = 36;     // list: the entries
constexpr uint32_t WATCH_SIZE = 32;

// The name at `offset` of a block, when it ends within 40 characters.
bool ReadName(const OseBaseMessage* msg, uint32_t offset, char (&name)[NLH_ProcessName::MAX_LENGTH + 1])
{
    Sys_ReadCursor cursor(reinterpret_cast<const uint8_t*>(msg), msg->messageLength);
    cursor.Skip(offset);
    std::memset(name, 0, sizeof name);
    if (!cursor.ReadBytes(name, sizeof name))
        return false;
    return std::memchr(name, 0, sizeof name) != nullptr;
}

// Takes every stored message that `match` selects out of `list` and hands
// it to `take`.
template <class Stored, class Match, class Take>
void Sweep(NL_FixList<Stored>& list, Match match, Take take)
{
    for (auto* node = list.First(); node;) {
        if (!match(node->value)) {
            node = list.Next(node);
            continue;
        }
        Stored stored = node->value;
        node = list.Remove(node);
        take(stored);
    }
}

} // namespace

bool NLH_ProcessName::Resolve(const char* name, uint32_t busInstance, char (&out)[MAX_LENGTH + 1])
{
    std::memset(out, 0, sizeof out);
    size_t length = strnlen(name, MAX_LENGTH + 1);
    if (length > MAX_LENGTH)
        return false;
    for (size_t i = 0; i < length; ++i)
        out[i] = name[i] == '*' ? static_cast<char>('0' + busInstance) : name[i];
    return true;
}

NLH_HSRLinkQueue::NLH_HSRLinkQueue(uint32_t ownerTask, WB_HSRChannel& channel, uint32_t)
    : NL_LinkQueue(ownerTask, POOL_ELEMENTS), iChannel(channel)
{
}

bool NLH_HSRLinkQueue::HeardSince(uint64_t sinceMs)
{
    return iChannel.HeardSince(sinceMs);
}

void NLH_HSRLinkQueue::DoSend(OseBaseMessage* msg)
{
    OseBaseMessage* copy = Copy(msg);
    Put16(copy, OFS_ACK, AckToSend());
    // A frame that cannot be written is lost; the resends and the repeated
    // open cover it.
    iChannel.Send(&copy);
}


NLH_HSRLinkHandler::NLH_HSRLinkHandler(uint32_t busInstance, uint32_t ownerTask, NL_LinkQueue* queue)
    : NL_LinkHandler(queue, LINK_ID), iBusInstance(busInstance), iOwnerTask(ownerTask),
      iProcessPool(PROCESS_POOL, 81000), iRemote(iProcessPool), iLocal(iProcessPool),
      iHuntPool(HUNT_POOL, 81004), iHunts(iHuntPool), iWatchPool(WATCH_POOL, 81002), iWatches(iWatchPool)
{
    iTimer.Create(ownerTask);
}

NLH_HSRLinkHandler::~NLH_HSRLinkHandler()
{
    iTimer.Stop();
    FreeBacklog();
    for (auto* list : {&iHunts, &iWatches})
        for (auto* node = list->First(); node; node = list->Next(node))
            Sys::FreeMsg(&node->value.msg);
}

void NLH_HSRLinkHandler::Bad(uint32_t line, const OseBaseMessage* msg)
{
    uint32_t command = msg->messageLength >= OFS_COMMAND + 2 ? Command(msg) : 0;
    DiagSysLog::Report(NL_Event::BadMessage, DIAG_WARN, line, msg->sig_no, command,
                       msg->messageLength >= OFS_ID + 4 ? Get32(msg, OFS_ID) : 0);
}

void NLH_HSRLinkHandler::Start()
{
    if (iBusInstance != 1)
        return;
    OseBaseMessage* request = NL_AllocLinkMsg(0, CMD_OPEN_REQUEST, OPEN_SIZE);
    Put16(request, OFS_WINDOW, OPEN_WINDOW);
    Put16(request, OFS_RESEND_MS, OPEN_RESEND_MS);
    Put16(request, OFS_MAX_RESENDS, OPEN_MAX_RESENDS);
    Put16(request, OFS_ACK_DELAY_MS, OPEN_ACK_DELAY_MS);
    Put16(request, OFS_ACK_BATCH, OPEN_ACK_BATCH);
    Put16(request, OFS_TOLERANCE, OPEN_TOLERANCE);
    Sys::Send(&request, iOwnerTask, iOwnerTask);
}

void NLH_HSRLinkHandler::DoSend(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

void NLH_HSRLinkHandler::Reply(OseBaseMessage** msg, uint32_t receiver)
{
    Sys::Send(msg, iOwnerTask, receiver);
}

NLH_HSRLinkHandler::Entries::Node* NLH_HSRLinkHandler::Find(Entries& list, uint32_t processId)
{
    for (auto* node = list.First(); node; node = list.Next(node))
        if (node->value.processId == processId)
            return node;
    return nullptr;
}

void NLH_HSRLinkHandler::Dispatch(OseBaseMessage** msg)
{
    uint32_t signal = (*msg)->sig_no;
    if (signal >= NLH_Sig::Register && signal <= NLH_Sig::Hunt) {
        uint32_t least = (signal == NLH_Sig::Register || signal == NLH_Sig::Hunt) ? REGISTER_SIZE
                         : signal == NLH_Sig::Watch                              ? WATCH_SIZE
                                                                                 : CONTROL_SIZE;
        if ((*msg)->messageLength < least) {
            Bad(__LINE__, *msg);
            Sys::FreeMsg(msg);
            return;
        }
        // The tasks of this instance give a process id.
        KO_ASSERT(signal == NLH_Sig::Hunt || Get32(*msg, OFS_ID) != 0, 1);
        switch (signal) {
        case NLH_Sig::Register:
            Register(msg);
            return;
        case NLH_Sig::Deregister:
            Deregister(msg);
            return;
        case NLH_Sig::Watch:
            Watch(msg);
            return;
        case NLH_Sig::ProcessEnded:
            Deregister(msg);
            return;
        default:
            AddHunt(msg);
            return;
        }
    }
    // The timer events travel inside timer expiries, never as signals.
    KO_ASSERT(signal != NLH_Sig::Watchdog && signal != NLH_Sig::KeepAlive, 1);
    const bool userData = GetState() == OPEN && signal != SysSig::TimerExpiry &&
                          (*msg)->messageLength >= CONTROL_SIZE && IsWellFormed(*msg) &&
                          Command(*msg) == CMD_SEND;
    if (iBusInstance == 1 && userData)
        iTimer.Start(KEEP_ALIVE_MS, false, NLH_Sig::KeepAlive, 0, 0);
    if (userData && !iBacklog.empty()) {
        // Behind the messages that wait already.
        Put16(*msg, OFS_COMMAND, CMD_DATA);
        Hold(msg);
        return;
    }
    HandleMessage(msg);
}

void NLH_HSRLinkHandler::Register(OseBaseMessage** msg)
{
    uint32_t processId = Get32(*msg, OFS_ID);
    char name[NLH_ProcessName::MAX_LENGTH + 1];
    if (!ReadName(*msg, OFS_NAME, name)) {
        Bad(__LINE__, *msg);
        Sys::FreeMsg(msg);
        return;
    }
    auto* node = Find(iLocal, processId) ? nullptr : iLocal.Append();
    if (!node) {
        Sys::FreeMsg(msg);
        return;
    }
    node->value.processId = processId;
    std::memcpy(node->value.name, name, sizeof name);
    if (GetState() != OPEN) {
        Sys::FreeMsg(msg);
        return;
    }
    (*msg)->messageLength = REGISTER_SIZE;
    Put16(*msg, OFS_COMMAND, NLH_Cmd::Registered);
    Put16(*msg, OFS_LENGTH, REGISTER_SIZE);
    SendInOrder(msg);
}

void NLH_HSRLinkHandler::Deregister(OseBaseMessage** msg)
{
    uint32_t processId = Get32(*msg, OFS_ID);
    DropWatchesOf(processId);
    FreeHuntsOf(processId);
    if (auto* node = Find(iLocal, processId))
        iLocal.Remove(node);
    if (GetState() != OPEN) {
        Sys::FreeMsg(msg);
        return;
    }
    (*msg)->messageLength = CONTROL_SIZE;
    Put16(*msg, OFS_COMMAND, NLH_Cmd::Gone);
    Put16(*msg, OFS_LENGTH, CONTROL_SIZE);
    SendInOrder(msg);
}

void NLH_HSRLinkHandler::Watch(OseBaseMessage** msg)
{
    uint32_t processId = Get32(*msg, OFS_ID);
    (*msg)->sig_no = Get32(*msg, OFS_ANSWER);
    uint32_t owner = (*msg)->sender;
    if (!Find(iRemote, processId)) {
        Reply(msg, owner);
        return;
    }
    auto* node = iWatches.Append();
    if (!node) {
        Bad(__LINE__, *msg);
        Sys::FreeMsg(msg);
        return;
    }
    node->value = Stored{processId, owner, *msg};
    *msg = nullptr;
}

void NLH_HSRLinkHandler::AddHunt(OseBaseMessage** msg)
{
    char name[NLH_ProcessName::MAX_LENGTH + 1];
    auto* node = ReadName(*msg, OFS_NAME, name) ? iHunts.Append() : nullptr;
    if (!node) {
        // A full hunt list: the hunter waits as for an absent partner.
        Bad(__LINE__, *msg);
        Sys::FreeMsg(msg);
        return;
    }
    node->value = Stored{0, (*msg)->sender, *msg};
    *msg = nullptr;
    MatchHunts();
}

void NLH_HSRLinkHandler::MatchHunts()
{
    for (auto* hunt = iHunts.First(); hunt;) {
        char name[NLH_ProcessName::MAX_LENGTH + 1];
        ReadName(hunt->value.msg, OFS_NAME, name);
        Entries::Node* found = nullptr;
        for (auto* entry = iRemote.First(); entry && !found; entry = iRemote.Next(entry))
            if (std::strcmp(entry->value.name, name) == 0)
                found = entry;
        if (!found) {
            hunt = iHunts.Next(hunt);
            continue;
        }
        OseBaseMessage* answer = hunt->value.msg;
        answer->sig_no = Get32(answer, OFS_ID);
        Put32(answer, OFS_ID, found->value.processId);
        uint32_t owner = hunt->value.owner;
        hunt = iHunts.Remove(hunt);
        Reply(&answer, owner);
    }
}

bool NLH_HSRLinkHandler::AddRemote(uint32_t processId, const char* name)
{
    if (Find(iRemote, processId))
        return true;
    auto* node = iRemote.Append();
    if (!node)
        return false;
    node->value.processId = processId;
    std::strncpy(node->value.name, name, NLH_ProcessName::MAX_LENGTH);
    return true;
}

void NLH_HSRLinkHandler::RemoveRemote(uint32_t processId)
{
    if (auto* node = Find(iRemote, processId))
        iRemote.Remove(node);
    Sweep(iWatches, [processId](const Stored& s) { return s.processId == processId; },
          [this](Stored& s) { Reply(&s.msg, s.owner); });
}

void NLH_HSRLinkHandler::ForgetRemote()
{
    while (auto* node = iRemote.First())
        RemoveRemote(node->value.processId);
}

void NLH_HSRLinkHandler::DropWatchesOf(uint32_t owner)
{
    Sweep(iWatches, [owner](const Stored& s) { return s.owner == owner; },
          [](Stored& s) { Sys::FreeMsg(&s.msg); });
}

void NLH_HSRLinkHandler::FreeHuntsOf(uint32_t owner)
{
    Sweep(iHunts, [owner](const Stored& s) { return s.owner == owner; },
          [](Stored& s) { Sys::FreeMsg(&s.msg); });
}

void NLH_HSRLinkHandler::SendCommand(uint16_t command)
{
    OseBaseMessage* msg = NL_AllocLinkMsg(0, command, CONTROL_SIZE);
    SendInOrder(&msg);
}

bool NLH_HSRLinkHandler::SendInOrder(OseBaseMessage** msg)
{
    if (GetState() == OPEN && !iBacklog.empty())
        return Hold(msg);
    return SendOwn(msg);
}

bool NLH_HSRLinkHandler::Hold(OseBaseMessage** msg)
{
    if (iBacklog.size() >= BACKLOG_LIMIT) {
        DiagSysLog::Report(NL_Event::TwinRefused, DIAG_WARN, __LINE__, GetState(),
                           static_cast<uint32_t>(iBacklog.size()), 0);
        Sys::FreeMsg(msg);
        Reopen();
        return false;
    }
    iBacklog.push_back(*msg);
    *msg = nullptr;
    return true;
}

void NLH_HSRLinkHandler::SendBacklog()
{
    while (GetState() == OPEN && !iBacklog.empty()) {
        OseBaseMessage* next = iBacklog.front();
        if (!GetQueue()->Put(&next))
            return; // the window is full again
        iBacklog.pop_front();
    }
}

void NLH_HSRLinkHandler::FreeBacklog()
{
    for (OseBaseMessage* msg : iBacklog)
        Sys::FreeMsg(&msg);
    iBacklog.clear();
}

void NLH_HSRLinkHandler::DoAcknowledged()
{
    SendBacklog();
}

void NLH_HSRLinkHandler::SendList()
{
    auto* node = iLocal.First();
    while (node) {
        uint32_t count = 0;
        for (auto* n = node; n && count < LIST_MAX_ENTRIES; n = iLocal.Next(n))
            ++count;
        uint16_t length = static_cast<uint16_t>(OFS_ENTRIES + count * LIST_ENTRY_SIZE);
        OseBaseMessage* msg = NL_AllocLinkMsg(0, NLH_Cmd::List, length);
        Sys_WriteCursor cursor(reinterpret_cast<uint8_t*>(msg), length);
        cursor.Skip(OFS_COUNT);
        cursor.WriteU32LE(count);
        cursor.WriteU32LE(count * LIST_ENTRY_SIZE);
        for (uint32_t i = 0; i < count; ++i, node = iLocal.Next(node)) {
            cursor.WriteU32LE(node->value.processId);
            cursor.WriteBytes(node->value.name, sizeof node->value.name);
        }
        KO_ASSERT(!cursor.IsShort() && cursor.Remaining() == 0, 1);
        if (!SendInOrder(&msg))
            return;
    }
}

bool NLH_HSRLinkHandler::TakeList(const OseBaseMessage* msg)
{
    uint32_t count = Get32(msg, OFS_COUNT);
    if (count < 1 || count > LIST_MAX_ENTRIES || Length(msg) < OFS_ENTRIES + count * LIST_ENTRY_SIZE)
        return false;
    struct Item
    {
        uint32_t processId;
        char name[NLH_ProcessName::MAX_LENGTH + 1];
    } items[LIST_MAX_ENTRIES];
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = OFS_ENTRIES + i * LIST_ENTRY_SIZE;
        items[i].processId = Get32(msg, at);
        if (items[i].processId == 0 || !ReadName(msg, at + 4, items[i].name))
            return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        AddRemote(items[i].processId, items[i].name);
    return true;
}

void NLH_HSRLinkHandler::DoData(OseBaseMessage** msg)
{
    if (iBusInstance == 2)
        StartWatchdog();
    uint16_t command = Command(*msg);
    uint32_t processId = Get32(*msg, OFS_ID);
    if (command == NLH_Cmd::Version) {
        TakeVersion(msg);
        return;
    }
    if (iTwinVersion != TWIN_VERSION) {
        RefuseTwin(iTwinVersion, msg);
        return;
    }
    switch (command) {
    case CMD_DATA:
        // Only to a task of this instance that has registered.
        if (processId == 0 || !Find(iLocal, processId))
            break;
        Reply(msg, processId);
        return;
    case NLH_Cmd::Registered: {
        char name[NLH_ProcessName::MAX_LENGTH + 1];
        if (Length(*msg) < REGISTER_SIZE || processId == 0 || !ReadName(*msg, OFS_NAME, name))
            break;
        if (!AddRemote(processId, name))
            Bad(__LINE__, *msg); // the process pool is exhausted
        Sys::FreeMsg(msg);
        MatchHunts();
        return;
    }
    case NLH_Cmd::Gone:
        Sys::FreeMsg(msg);
        RemoveRemote(processId);
        return;
    case NLH_Cmd::ListRequest:
        Sys::FreeMsg(msg);
        SendList();
        return;
    case NLH_Cmd::ForgetAll:
        Sys::FreeMsg(msg);
        ForgetRemote();
        return;
    case NLH_Cmd::List:
        if (!TakeList(*msg))
            break;
        Sys::FreeMsg(msg);
        MatchHunts();
        return;
    case NLH_Cmd::KeepAlive:
        Sys::FreeMsg(msg);
        return;
    default:
        break;
    }
    Bad(__LINE__, *msg);
    Sys::FreeMsg(msg);
}

void NLH_HSRLinkHandler::DoOpened(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iLossReported = false;
    gTwinLinkOpened.store(true);
    // The version goes first: the twin reads it before anything else.
    iTwinVersion = 0;
    OseBaseMessage* version = NL_AllocLinkMsg(0, NLH_Cmd::Version, kVersionSize);
    Put32(version, kVersionAt, TWIN_VERSION);
    SendInOrder(&version);
    SendCommand(NLH_Cmd::ListRequest);
    if (iBusInstance == 1) {
        SendCommand(NLH_Cmd::KeepAlive);
        iTimer.Start(KEEP_ALIVE_MS, false, NLH_Sig::KeepAlive, 0, 0);
    } else {
        StartWatchdog();
    }
}

void NLH_HSRLinkHandler::StartWatchdog()
{
    iTimer.Start(WATCHDOG_MS, false, NLH_Sig::Watchdog, 0, 0);
}

void NLH_HSRLinkHandler::DoResync(bool startedHere, OseBaseMessage** msg)
{
    DiagSysLog::Report(NL_Event::TwinResync, DIAG_WARN, __LINE__, startedHere ? 1 : 0, 0, 0);
    Sys::FreeMsg(msg);
    // The resync dropped the unacknowledged messages; those behind them go
    // too. The lists are exchanged again once the resync completes
    // (DoOpened).
    FreeBacklog();
    ForgetRemote();
}

void NLH_HSRLinkHandler::LinkDown()
{
    FreeBacklog();
    ForgetRemote();
    iTimer.Stop();
}

void NLH_HSRLinkHandler::DoLinkState(bool)
{
    LinkDown();
}

void NLH_HSRLinkHandler::Reopen()
{
    Reset();
    LinkDown();
    Start();
}

void NLH_HSRLinkHandler::DoLinkLost(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    NL_LinkQueue* queue = GetQueue();
    const uint32_t age = queue->OldestAge();
    if (GetState() == OPEN && age < LOSS_MS) {
        // The resends are spent, but over the pipe nothing is lost while it
        // stands: the other instance has not run yet. A link that is still
        // opening tries the open again at once, as the other instance
        // expects of it while it starts (its hunt for the twin is short).
        queue->KeepWaiting();
        return;
    }
    ReportLost(__LINE__, age);
    Reopen();
}

// One WARN 80014 for each loss of the link: the tries to open it again that
// fail while the other instance is not there yet (it starts a second or two
// after instance 1, or comes back after a while) are not logged again until
// the link has opened.
void NLH_HSRLinkHandler::ReportLost(uint32_t line, uint32_t age)
{
    if (!iLossReported)
        DiagSysLog::Report(NL_Event::TwinLost, DIAG_WARN, line, GetState(), GetQueue()->PendingCount(), age);
    iLossReported = true;
}

void NLH_HSRLinkHandler::TakeVersion(OseBaseMessage** msg)
{
    const uint32_t version = Length(*msg) >= kVersionSize ? Get32(*msg, kVersionAt) : 0;
    if (version != TWIN_VERSION) {
        RefuseTwin(version, msg);
        return;
    }
    iTwinVersion = version;
    Sys::FreeMsg(msg);
}

void NLH_HSRLinkHandler::RefuseTwin(uint32_t version, OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (version != iRefusedVersion) {
        iRefusedVersion = version;
        DiagSysLog::Report(NL_Event::TwinVersion, DIAG_ERR, __LINE__, version, TWIN_VERSION, 0);
        KO_LogTask::Instance().Log(KO_LogCategory::Error, "Twin link refused: the other rilk speaks another version,",
                                   "its version " + std::to_string(version) + (version == 0 ? " (none said)" : "") +
                                       ", this rilk's " + std::to_string(TWIN_VERSION));
    }
    Reopen();
}

void NLH_HSRLinkHandler::DoRejected(OseBaseMessage** msg)
{
    const uint16_t command = Command(*msg);
    if (GetState() == OPEN && (command == CMD_DATA || command >= CMD_FIRST_OWN)) {
        // A full window: the message waits for the acknowledgements.
        Hold(msg);
        return;
    }
    DiagSysLog::Report(NL_Event::TwinRefused, DIAG_WARN, __LINE__, GetState(), 0, 0);
    Sys::FreeMsg(msg);
    Reopen();
}

void NLH_HSRLinkHandler::CarrierLost()
{
    if (GetState() != CLOSED)
        ReportLost(__LINE__, 0);
    Reset();
    LinkDown();
    Start();
}

bool NLH_HSRLinkHandler::IsTimerOf(const OseBaseMessage* msg) const
{
    if (msg->sig_no != SysSig::TimerExpiry || msg->messageLength < sizeof(WB_TimerExpiryMsg))
        return false;
    const auto* expiry = reinterpret_cast<const WB_TimerExpiryMsg*>(msg);
    return expiry->timer == iTimer.GetHandle() || (GetQueue() && GetQueue()->OwnsTimer(msg));
}

void NLH_HSRLinkHandler::DoTimeout(OseBaseMessage** msg)
{
    const auto* expiry = reinterpret_cast<const WB_TimerExpiryMsg*>(*msg);
    bool ours = expiry->timer == iTimer.GetHandle();
    bool current = ours && iTimer.IsOwnTimeout(*msg);
    uint32_t event = expiry->timerId;
    if (!ours)
        Bad(__LINE__, *msg);
    Sys::FreeMsg(msg);
    if (!current)
        return; // stale, or not a timer of this link
    if (event == NLH_Sig::KeepAlive && iBusInstance == 1) {
        iTimer.Start(KEEP_ALIVE_MS, false, NLH_Sig::KeepAlive, 0, 0);
        if (GetState() == OPEN)
            SendCommand(NLH_Cmd::KeepAlive);
    } else if (event == NLH_Sig::Watchdog && iBusInstance == 2) {
        // Instance 1 is silent only when nothing of it reached this end in
        // the period, read or still waiting in the pipe: a process that
        // stood still itself fires its timers before it reads what instance
        // 1 sent meanwhile.
        const uint64_t now = WB_WinTimerManager::Now();
        if (GetQueue() && GetQueue()->HeardSince(now > WATCHDOG_MS ? now - WATCHDOG_MS : 0)) {
            StartWatchdog();
            return;
        }
        DiagSysLog::Report(NL_Event::TwinWatchdog, DIAG_WARN, __LINE__, GetState(), 0, 0);
        Reset();
        LinkDown();
    }
}

namespace {

// 81000 or 81004: a word at 16 and a name at 28; freed while no twin-link
// task runs.
void SendNamed(uint32_t signal, const char* name, uint32_t word)
{
    OseBaseMessage* msg = Sys::AllocMsg(NLH_HSRLinkHandler::REGISTER_SIZE, signal);
    size_t length = strnlen(name, NLH_ProcessName::MAX_LENGTH + 1);
    // Hunt names are the tasks' own constants.
    KO_ASSERT(length <= NLH_ProcessName::MAX_LENGTH, 1);
    Put32(msg, OFS_ID, word);
    std::memcpy(reinterpret_cast<uint8_t*>(msg) + OFS_NAME, name, length);
    if (gHSRLinkHandlerProcessId == 0) {
        Sys::FreeMsg(&msg);
        return;
    }
    Sys::Send(&msg, Sys::CurrentThreadId(), gHSRLinkHandlerProcessId);
}

} // namespace

void NLH_HSRLinkHandler::Register(const char* name, uint32_t busInstance)
{
    char resolved[NLH_ProcessName::MAX_LENGTH + 1];
    const bool fits = NLH_ProcessName::Resolve(name, busInstance, resolved);
    // Registration names are the tasks' own constants.
    KO_ASSERT(fits, 1);
    SendNamed(NLH_Sig::Register, resolved, Sys::CurrentThreadId());
}

void NLH_HSRLinkHandler::Deregister()
{
    OseBaseMessage* msg = Sys::AllocMsg(CONTROL_SIZE, NLH_Sig::Deregister);
    Put32(msg, OFS_ID, Sys::CurrentThreadId());
    if (gHSRLinkHandlerProcessId == 0) {
        Sys::FreeMsg(&msg);
        return;
    }
    Sys::Send(&msg, Sys::CurrentThreadId(), gHSRLinkHandlerProcessId);
}

void NLH_HSRLinkHandler::Hunt(const char* name, uint32_t answerSignal)
{
    SendNamed(NLH_Sig::Hunt, name, answerSignal);
}

void NLH_HSRLinkHandler::IsAlive(uint32_t processId, uint32_t answerSignal)
{
    KO_ASSERT(processId != 0, 1);
    OseBaseMessage* msg = Sys::AllocMsg(WATCH_SIZE, NLH_Sig::Watch);
    Put32(msg, OFS_ID, processId);
    Put32(msg, OFS_ANSWER, answerSignal);
    Sys::Send(&msg, Sys::CurrentThreadId(), gHSRLinkHandlerProcessId);
}

void NLH_HSRLinkHandler::SendToRemote(OseBaseMessage** msg, uint32_t processId)
{
    if (processId == 0) {
        Sys::FreeMsg(msg);
        return;
    }
    Put32(*msg, OFS_ID, processId);
    Put16(*msg, OFS_COMMAND, CMD_SEND);
    Sys::Send(msg, Sys::CurrentThreadId(), gHSRLinkHandlerProcessId);
}

// Notes
//
// 1. The version word. Both instances come from one executable, but a rilk
//    may be started from a newer one while its twin still runs. The messages
//    between them (the notes of the turn above all) change meaning with the
//    version, so each instance says its version first on every open link
//    and drops the link when the twin's differs, or when the twin sends
//    anything before it (an instance that does not say its version). The
//    refusal is logged once for each version met; the twin is then never
//    found, and its links hold their writes while it runs.
