// The programming link: programming requests and answers (PG_PadtMsg)
// between rilk and a programming tool on the network, over UDP. It is an
// acknowledged link of the network layer (NL_LinkHandler with its send
// queue NL_LinkQueue): PG_LinkHandler turns received frames into programming
// messages for the programming task and hands the task's answers to the
// link; PG_LinkQueue puts the frame head on every message that leaves. Both
// run in the task "PGLinkHandlerProcess" (PG_LinkHandlerTask): frames arrive
// on port 6031 of the own address, leave from port 6032. An answer goes
// only to the sender of the request: an open request that names another
// address or port than its datagram's source is dropped, and so is a frame
// on the link from anywhere but the requester the link was opened to.
//
// A requester over the pipe (route flag 0x100) has no link: nothing is sent
// for it, and its connection is taken as open at once, so that no failure
// of a link that carries nothing ends it.
#ifndef PG_LINK_H
#define PG_LINK_H

#include <cstdint>
#include <deque>

#include "NL_LinkHandler.h"
#include "NL_LinkQueue.h"
#include "NL_NetNode.h"
#include "NL_NetPort.h"
#include "Sys_SourceLog.h"
#include "OseBaseMessage.h"
#include "PG_Msg.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "WB_WinAppTimer.h"

// The frame of a programming message (block offsets; the wire is the block
// from byte 4 on, its first 36 bytes are MsgHead):
//   16 u32 frame type = signal, 20 u32 source 6031, 24 u32 destination port,
//   28 u16 frame length, 30/32 u16 0, 36 u32 signal, 40 u32 remotePid,
//   44 u16 message u16 at 20, 46 u16 at 22 (sequence), 48 u16 command,
//   50 u16 message length - 12, 52.. the message from byte 28 on.
// Every field is big-endian. Block length = message length + 24.
namespace PG_LinkFrame {

constexpr uint32_t HEAD_GROWTH = 24;
static_assert(PG_Sig::LinkMaxMessage + HEAD_GROWTH - 4 == SysSig::NetMaxDatagram,
              "the datagram is the frame block from byte 4");
constexpr uint32_t MIN_BLOCK = 52;
constexpr uint16_t HANDLER_PORT = 6031;
constexpr uint16_t QUEUE_PORT = 6032;

enum class Check
{
    Ok,
    Short,          // fewer than 52 block bytes
    BelowMinimum,   // a message length below the form of its command
    BeyondDatagram, // a message length beyond what the datagram holds
};

// The least message length a frame of `command` may declare: 28 for the
// link's acknowledgement, resync and close, 42 for its open, 36 (the
// programming head) for everything else.
uint32_t MinimumLength(uint16_t command);

// The programming message of a received datagram block (signal 32250): a
// new block of the declared length, every length checked against what
// arrived first; null, with the reason in `check`, for a frame that does
// not pass. For the commands that carry programming traffic (0, 2, 0x8081)
// routeFlags and requestTag are turned from network order.
OseBaseMessage* Decode(const OseBaseMessage* frame, Check& check);

// The frame block of `msg` to `destinationPort`; null for a message shorter
// than the link head (28 bytes) or too long for a frame.
OseBaseMessage* Encode(const OseBaseMessage* msg, uint16_t destinationPort);

// routeFlags and requestTag of a message with the programming head turned
// between host and network order.
void SwapRouteFields(OseBaseMessage* msg);

} // namespace PG_LinkFrame

// Commands of the programming link besides the link layer's own.
namespace PG_LinkCmd {
constexpr uint16_t Unlinked = 0;        // a tool's open request, before any link
constexpr uint16_t OpenNok = 0x8080;    // an open refusal of the programming task
constexpr uint16_t OpenNokSent = 0x8081; // the same after crossing the link
} // namespace PG_LinkCmd

// Reports of the programming link (module 2; parameter 1 the source line).
namespace PG_LinkEvent {
constexpr uint32_t LinkLost = 22000;   // state, partner
constexpr uint32_t Inactive = 22003;   // inactivity time
constexpr uint32_t OtherPeer = 22004;  // signal, remotePid, current peer
constexpr uint32_t BadFrame = 22005;   // check, block length, declared length
} // namespace PG_LinkEvent

class PG_LinkQueue : public NL_LinkQueue
{
public:
    static constexpr uint32_t POOL_ELEMENTS = 6;
    static constexpr uint32_t POOL_ID = 82000;
    // One pool element is the list head: the window of the open parameters
    // (4) must fit the rest.
    static_assert(POOL_ELEMENTS - 1 >= 4, "the link's window fits its pool");

    // A queue whose frames leave through `port`.
    PG_LinkQueue(uint32_t ownerTask, NL_NetPort* port);

    // The own address (host order) the start-up sets before the tasks start.
    static void SetOwnAddress(uint32_t address);
    static uint32_t GetOwnAddress();

    // The requester of the next link: its address (host order) and port,
    // or a requester over the pipe, to which nothing is sent.
    void SetRemote(uint32_t address, uint16_t port, bool throughPipe);
    bool ThroughPipe() const { return iThroughPipe; }
    uint16_t GetRemotePort() const { return iRemotePort; }

    // Whether `from` is the requester a link was set up for on the network.
    bool IsRemote(const NL_NetAddress& from) const;

    void DoSend(OseBaseMessage* msg) override;
    // Sends `msg` to {address, port} without a link; the message is taken.
    void SendUnlinked(OseBaseMessage** msg, uint32_t address, uint16_t port);

private:
    uint16_t iRemotePort = 0;
    bool iThroughPipe = false;
    NL_NetPort* iPort_p;
    NL_NetNode iNode;
};

class PG_LinkHandler : public NL_LinkHandler
{
public:
    static constexpr uint16_t LINK_ID = 2;
    static constexpr uint32_t INACTIVITY_MS = 60000;
    static constexpr uint32_t INACTIVITY_TIMER = 22002;
    // Messages handed to the link while its open handshake runs, kept.
    static constexpr uint32_t MAX_HELD = 8;

    // The handler owns `queue`; its timers run for `ownerTask`.
    PG_LinkHandler(PG_LinkQueue* queue, uint32_t ownerTask, uint32_t inactivityMs = INACTIVITY_MS);
    ~PG_LinkHandler() override;

    static void SetOwnAddress(uint32_t address);
    static uint32_t GetOwnAddress();

    // Every message of the task besides the framework's: datagrams, the
    // programming task's messages and answers, timers.
    void HandleMessage(OseBaseMessage** msg) override;

    void DoData(OseBaseMessage** msg) override;
    void DoLinkState(bool closedByUs) override;
    void DoOpened(OseBaseMessage** msg) override;
    void DoLinkLost(OseBaseMessage** msg) override;
    // The link's time-out does not stop the process.
    void DoTimeout(OseBaseMessage** msg) override;

    bool IsOpen() const { return iOpen; }
    uint32_t GetPeer() const { return iPeer; }
    // The frames dropped for where they came from.
    const Sys_SourceLog& Drops() const { return iDrops; }

private:
    PG_LinkQueue& Queue() { return *static_cast<PG_LinkQueue*>(GetQueue()); }
    // A frame of the network: an open request counts only where it names
    // its own sender (address at 36, port in requestTag) as the requester,
    // a frame on the link only from the requester it was set up for.
    void FromNetwork(OseBaseMessage** msg);
    static bool NamesSource(const OseBaseMessage& msg, const NL_NetAddress& from);
    void DropFrom(OseBaseMessage** msg, const NL_NetAddress& from, const char* text);
    void FromTask(OseBaseMessage** msg);
    // The peer check and what follows it.
    void Take(OseBaseMessage** msg, bool fromNetwork);
    void SendRefusal(OseBaseMessage** msg);
    void ToProgramming(uint32_t signal);
    void Opened();
    void Closed();
    void RestartInactivity();

    bool iOpen = false;
    uint32_t iLinkAddress = 0;
    uint32_t iPeer = 0;
    uint32_t iInactivityMs;
    WB_WinAppTimer iInactivity;
    std::deque<OseBaseMessage*> iHeld;
    Sys_SourceLog iDrops;
};

// The task "PGLinkHandlerProcess": its Init opens port 6031 (the handler's)
// and 6032 (the queue's) on the own address.
class PG_LinkHandlerTask : public TOS_Task
{
public:
    // rilk's task keeps its thread after its shutdown; a test's may end it.
    explicit PG_LinkHandlerTask(uint32_t inactivityMs = PG_LinkHandler::INACTIVITY_MS,
                                bool endThreadAtShutdown = false);
    ~PG_LinkHandlerTask() override;

    void Init(OseBaseMessage** msg) override;
    void Run() override;
    void Shutdown(OseBaseMessage** msg) override;

    // One message of the task's queue; whatever is left is the caller's.
    void Handle(OseBaseMessage** msg);
    PG_LinkHandler* Handler() { return iHandler; }

private:
    uint32_t iInactivityMs;
    NL_NetPort iHandlerPort;
    NL_NetPort iQueuePort;
    PG_LinkHandler* iHandler = nullptr;
    bool iEndThread;
    bool iStopped = false;
};

#endif
