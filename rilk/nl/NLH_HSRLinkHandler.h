// NLH_HSRLinkHandler: the link between the two rilk instances of a redundant
// pair, an acknowledged link (NL_LinkHandler) over the twin pipes
// (WB_HSRChannel). It carries a name service (a task finds a task of the
// other instance by name: Hunt), a watch (a task learns when a process of
// the other instance goes away: IsAlive) and message transport
// (SendToRemote). Instance 1 opens the link and sends a keep-alive while
// idle; instance 2 watches for silence. Run by NLH_HSRLinkHandlerTask; the
// lists are touched only on its thread.
//
// Bursts and a slow twin: a message that finds the window full waits in
// the backlog (at most BACKLOG_LIMIT, in order) until acknowledgements make
// room; an open link is lost only when the oldest message has waited
// LOSS_MS for its acknowledgement, or when the pipe is lost (a link still
// opening tries the open again as soon as its resends are spent). The open parameters
// (window, resend time-out, resends) stay as the twin expects them.
#ifndef NLH_HSR_LINK_HANDLER_H
#define NLH_HSR_LINK_HANDLER_H

#include <atomic>
#include <cstdint>
#include <deque>

#include "NL_FixList.h"
#include "NL_LinkHandler.h"
#include "NL_LinkQueue.h"
#include "WB_WinAppTimer.h"

class WB_HSRChannel;

// Hunt names: "ENBG", the bus digit of the instance meant, "/", the task
// name; at most 40 characters. The templates carry '*' for the digit.
namespace NLH_ProcessName {
constexpr uint32_t MAX_LENGTH = 40;
constexpr const char* DataDictionary = "ENBG*/DDDataDictionaryProcess";
constexpr const char* KovaControl = "ENBG*/KKKovaControlProcess";
constexpr const char* Primary = "ENBG*/KKPrimaryProcess";
constexpr const char* Secondary = "ENBG*/KKSecondaryProcess";
constexpr const char* KovaProto = "ENBG*/KKKovaProtoProcess";
constexpr const char* MasterControl = "ENBG*/MCMasterControlProcess";
// Copies `name` into `out` (41 bytes) with '*' replaced by the digit of
// `busInstance`; false when it is longer than 40 characters.
bool Resolve(const char* name, uint32_t busInstance, char (&out)[MAX_LENGTH + 1]);
} // namespace NLH_ProcessName

// One known process: its thread id in its own instance and its name.
struct NLH_ProcEntry
{
    uint32_t processId = 0;
    char name[NLH_ProcessName::MAX_LENGTH + 1] = {};
};

namespace NLH_Sig {
constexpr uint32_t Register = 81000;
constexpr uint32_t Deregister = 81001;
constexpr uint32_t Watch = 81002;
constexpr uint32_t ProcessEnded = 81003;
constexpr uint32_t Hunt = 81004;
constexpr uint32_t Watchdog = 81005;  // timer event, instance 2
constexpr uint32_t KeepAlive = 81006; // timer event, instance 1
} // namespace NLH_Sig

namespace NLH_Cmd {
constexpr uint16_t Registered = 128;
constexpr uint16_t Gone = 129;
constexpr uint16_t ListRequest = 130;
constexpr uint16_t ForgetAll = 131;
constexpr uint16_t List = 132;
constexpr uint16_t KeepAlive = 133;
// The first message each instance sends on an open link: u32 at 28 its
// version word (NLH_HSRLinkHandler::TWIN_VERSION).
constexpr uint16_t Version = 134;
} // namespace NLH_Cmd

// The twin link's queue: each message goes over the twin pipes as a copy.
class NLH_HSRLinkQueue : public NL_LinkQueue
{
public:
    static constexpr uint32_t POOL_ELEMENTS = 15;
    NLH_HSRLinkQueue(uint32_t ownerTask, WB_HSRChannel& channel, uint32_t busInstance);
    void DoSend(OseBaseMessage* msg) override;
    bool HeardSince(uint64_t sinceMs) override;

private:
    WB_HSRChannel& iChannel;
};

class NLH_HSRLinkHandler : public NL_LinkHandler
{
public:
    static constexpr uint16_t LINK_ID = 1;
    // The version of the messages the two instances exchange (both come
    // from one executable, but one may be replaced while the other runs):
    // 2 since the notes of the turn carry a turn number, an ask and a
    // grant; 3 since the transfer of the configuration sends the data
    // dictionary in bundles of records (41005), which a twin of 2 would
    // leave unanswered. A twin of another version, or one that sends
    // anything before its version, is refused (note in the source).
    static constexpr uint32_t TWIN_VERSION = 3;
    static constexpr uint32_t KEEP_ALIVE_MS = 200;
    static constexpr uint32_t WATCHDOG_MS = 300;
    static constexpr uint32_t PROCESS_POOL = 63;
    static constexpr uint32_t HUNT_POOL = 49;
    static constexpr uint32_t WATCH_POOL = 97;
    static constexpr uint32_t REGISTER_SIZE = 69;
    static constexpr uint32_t LIST_ENTRY_SIZE = 45;
    static constexpr uint32_t LIST_MAX_ENTRIES = 10;
    // Messages that wait for room in the window; one more drops the link.
    static constexpr uint32_t BACKLOG_LIMIT = 4096;
    // How long the oldest message of an open link may wait for its
    // acknowledgement before the link counts as lost: the twin's tasks may
    // wait that long for a processor on a loaded machine.
    static constexpr uint32_t LOSS_MS = 1000;
    // The open parameters of instance 1.
    static constexpr uint16_t OPEN_WINDOW = 16, OPEN_RESEND_MS = 15, OPEN_MAX_RESENDS = 2;
    static constexpr uint16_t OPEN_ACK_DELAY_MS = 7, OPEN_ACK_BATCH = 4, OPEN_TOLERANCE = 32;

    // The handler of bus instance `busInstance` (1 or 2) on the task
    // `ownerTask`; it owns `queue`.
    NLH_HSRLinkHandler(uint32_t busInstance, uint32_t ownerTask, NL_LinkQueue* queue);
    ~NLH_HSRLinkHandler() override;

    // Instance 1 sends itself the open request.
    void Start();

    // Every message of this instance's tasks and timers (in the place of
    // HandleMessage).
    void Dispatch(OseBaseMessage** msg);
    // The link's own operation: frees the message.
    virtual void DoSend(OseBaseMessage** msg);

    // The calls of every task (they send to "HSRLinkHandlerProcess"; each
    // is freed while no twin-link task runs).
    // The answer comes back as the same block with the answer signal and
    // the found process id at byte 16.
    static void Hunt(const char* name, uint32_t answerSignal);
    // The calling task's registration under `name` (a template whose '*'
    // becomes the digit of `busInstance`): the 69-byte 81000 with the
    // caller's thread at 16 and the name at 28; and its deregistration,
    // the 28-byte 81001.
    static void Register(const char* name, uint32_t busInstance);
    static void Deregister();
    // The block comes back with the answer signal when the process of the
    // other instance ends, or at once when it is not known.
    static void IsAlive(uint32_t processId, uint32_t answerSignal);
    // Sends the message to the process of the other instance; with id 0 the
    // message is freed. Bytes 16 to 27 belong to the link (NL_InitMsg).
    static void SendToRemote(OseBaseMessage** msg, uint32_t processId);

    // The pipe to the other instance was lost: the link closes at once
    // (with its watches answered), and instance 1 opens it again.
    void CarrierLost();

    // Whether a timer expiry belongs to this link (its queue's timers or
    // its keep-alive or watchdog), current or stale.
    bool IsTimerOf(const OseBaseMessage* msg) const;

    // Process-wide: whether the link to the twin has opened since the
    // start, i.e. a twin instance runs (it may not be found by name yet).
    static bool TwinLinkOpened() { return gTwinLinkOpened.load(); }
    static void SetTwinLinkOpenedForTest(bool opened) { gTwinLinkOpened.store(opened); }

    uint32_t RemoteCount() const { return iRemote.Size(); }
    // Tests: the twin's version as before it was heard.
    void ForgetVersionForTest() { iTwinVersion = 0; }
    uint32_t LocalCount() const { return iLocal.Size(); }
    uint32_t HuntCount() const { return iHunts.Size(); }
    uint32_t WatchCount() const { return iWatches.Size(); }
    uint32_t BacklogCount() const { return static_cast<uint32_t>(iBacklog.size()); }

protected:
    void DoData(OseBaseMessage** msg) override;
    void DoResync(bool startedHere, OseBaseMessage** msg) override;
    void DoLinkState(bool closedByUs) override;
    void DoOpened(OseBaseMessage** msg) override;
    void DoLinkLost(OseBaseMessage** msg) override;
    void DoTimeout(OseBaseMessage** msg) override;
    void DoRejected(OseBaseMessage** msg) override;
    void DoAcknowledged() override;

private:
    static inline std::atomic<bool> gTwinLinkOpened{false};
    struct Stored
    {
        uint32_t processId = 0; // watch: the watched remote process
        uint32_t owner = 0;     // the task that asked
        OseBaseMessage* msg = nullptr;
    };
    using Entries = NL_FixList<NLH_ProcEntry>;

    void Register(OseBaseMessage** msg);
    // Deregister and process ended: the process's watches and hunts go, its
    // entry is removed and the other instance is told.
    void Deregister(OseBaseMessage** msg);
    void Watch(OseBaseMessage** msg);
    void AddHunt(OseBaseMessage** msg);
    void MatchHunts();
    bool AddRemote(uint32_t processId, const char* name);
    void RemoveRemote(uint32_t processId);
    void ForgetRemote();
    void DropWatchesOf(uint32_t owner);
    void FreeHuntsOf(uint32_t owner);
    void SendList();
    bool TakeList(const OseBaseMessage* msg);
    void SendCommand(uint16_t command);
    // A numbered message of the link goes out behind those in the backlog.
    bool SendInOrder(OseBaseMessage** msg);
    // Into the backlog; past its bound WARN 80012 and the link starts again.
    bool Hold(OseBaseMessage** msg);
    // Sends from the backlog while the window has room.
    void SendBacklog();
    void FreeBacklog();
    void LinkDown();
    void Reopen();
    void ReportLost(uint32_t line, uint32_t age);
    // The twin's version message, and a refusal of a twin of another
    // version (the link closes; instance 1 opens it again).
    void TakeVersion(OseBaseMessage** msg);
    void RefuseTwin(uint32_t version, OseBaseMessage** msg);
    // Instance 2: (re)starts the watchdog for WATCHDOG_MS from now.
    void StartWatchdog();
    void Reply(OseBaseMessage** msg, uint32_t receiver);
    static Entries::Node* Find(Entries& list, uint32_t processId);
    void Bad(uint32_t line, const OseBaseMessage* msg);

    uint32_t iBusInstance;
    uint32_t iOwnerTask;
    NL_FixPool<NLH_ProcEntry> iProcessPool;
    Entries iRemote;
    Entries iLocal;
    NL_FixPool<Stored> iHuntPool;
    NL_FixList<Stored> iHunts;
    NL_FixPool<Stored> iWatchPool;
    NL_FixList<Stored> iWatches;
    WB_WinAppTimer iTimer; // keep-alive (instance 1) or watchdog (instance 2)
    bool iLossReported = false;        // since the link was last open
    // The twin's version word since the link opened (0: not yet heard), and
    // the last one refused (logged once each).
    uint32_t iTwinVersion = 0;
    uint32_t iRefusedVersion = TWIN_VERSION;
    std::deque<OseBaseMessage*> iBacklog;
};

#endif
