// KK_KovaProtoTask: the task "KKKovaProtoProcess" of a bus instance. It
// owns the protocol's UDP port 6010 on the own address and routes every
// message of its queue: the peer links' signals and order frames to their
// link, the protocol's signals, frames and timer expiries to the protocol
// (KK_KovaProto), the life-cycle requests to the framework. All protocol
// and link actions run on its thread.
#ifndef KK_KOVA_PROTO_TASK_H
#define KK_KOVA_PROTO_TASK_H

#include <cstdint>

#include "KK_KovaProto.h"
#include "Sys_SourceLog.h"
#include "TOS_Task.h"

// Where a message goes, and why one is dropped.
enum class KK_RouteTo : uint8_t
{
    Link,      // the link of `nodeId`, with `signal`
    Protocol,  // the protocol's machine, with `signal`
    Framework, // TOS_Task::Dispatch
    Drop,
};

enum class KK_DropReason : uint8_t
{
    None,
    Quiet,        // nothing for this task (another frame type)
    Stale,        // a timer expiry of an earlier run, or of no timer here
    BadHead,      // a datagram below its head or with a wrong frame length
    ShortFrame,   // a frame below the fixed part of its type
    ConfigFrame,  // a frame numbered like a configuration record
    Foreign,      // a frame for another node (reported, 54009)
    ShortSignal,  // a signal below its layout
};

struct KK_Routing
{
    KK_RouteTo to = KK_RouteTo::Drop;
    KK_DropReason why = KK_DropReason::None;
    uint32_t signal = 0;
    // The link's node; for a received frame, the source node of its head.
    uint32_t nodeId = 0;
};

// What the routing needs to know besides the message.
struct KK_RoutingContext
{
    uint32_t ownNodeId = 0;
    // The twin-link task: what comes from it is the twin instance's.
    uint32_t twinLinkTask = 0;
    // For a timer expiry: whether it is the current run of one of this
    // task's timers.
    bool currentTimeout = false;
};

class KK_KovaProtoTask : public TOS_Task
{
public:
    static constexpr const char* NAME = "KKKovaProtoProcess";
    static constexpr uint16_t PORT = 6010;
    // After the Shutdown the thread ends (tests), or stays (rilk): it takes
    // the next Init, when master control starts level 2 again, and frees
    // what other tasks still send until then or while the process stops.
    enum class AtShutdown { EndThread, KeepThread };

    explicit KK_KovaProtoTask(KK_KovaProto& proto = KK_KovaProto::Instance(),
                              AtShutdown atShutdown = AtShutdown::KeepThread);

    // Opens port 6010 on the own address, registers "ENBG<bus>/
    // KKKovaProtoProcess" with the twin link (81000), gives the links the
    // port, the reply timer and the turn end, starts the protocol (54001),
    // then confirms.
    void Init(OseBaseMessage** msg) override;
    void Run() override;
    // Stops the protocol (54002), closes the port, deregisters (81001),
    // then confirms.
    void Shutdown(OseBaseMessage** msg) override;

    // Routes one message; whatever is left in *msg is the caller's to free.
    // A received frame goes on only from where its source node is
    // (KK_PeerSource); any other is dropped and counted in Drops.
    void Route(OseBaseMessage** msg);

    // The routing decision for one message (reads nothing past its
    // messageLength).
    static KK_Routing Decide(const OseBaseMessage& msg, const KK_RoutingContext& context);

    KK_KovaProto& Proto() { return iProto; }
    const Sys_SourceLog& Drops() const { return iDrops; }

private:
    void Deliver(const KK_Routing& routing, OseBaseMessage** msg);
    void Reject(const KK_Routing& routing, OseBaseMessage** msg);

    KK_KovaProto& iProto;
    AtShutdown iAtShutdown;
    bool iStopped = false;
    Sys_SourceLog iDrops;
};

#endif
