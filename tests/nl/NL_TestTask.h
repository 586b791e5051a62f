// A task of the test process with one UDP port: it opens the port on its own
// thread, hands every accepted frame (and every whole message of a port
// 10000-10999) to the test thread, and sends frames when the test thread
// asks. Started and stopped through the task manager, as rilk's tasks are.
#ifndef NL_TESTTASK_H
#define NL_TESTTASK_H

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "NL_MsgHead.h"
#include "NL_NetNode.h"
#include "NL_NetPort.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "TaskTestSupport.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"

namespace nltest {

constexpr uint32_t kOpened = 777100;    // report: the port is open (OpenedMsg)
constexpr uint32_t kSendFrame = 777101; // command: SendToTimeout a frame (SendCommand)
constexpr uint32_t kSendRaw = 777102;   // command: SendRaw a whole message (SendCommand)
constexpr uint32_t kOpenAgain = 777103; // command: Open (once more), report kOpened
constexpr uint32_t kNodeSend = 777104;  // command: send through a node (SendCommand)
constexpr uint32_t kNodeSent = 777105;  // report of kNodeSend (NodeSentMsg)
constexpr uint32_t kRawMessage = 4242;  // signal of the whole messages sent raw

struct OpenedMsg : OseBaseMessage
{
    uint32_t state;
    int fd;
    uint16_t port; // network order
};

struct SendCommand : OseBaseMessage
{
    uint32_t address; // network order
    uint16_t port;    // network order
    uint32_t blockSize;
    uint32_t frameType;
    uint32_t source;
    uint32_t destination;
    uint32_t nodeState; // kNodeSend: state the node is brought to
    uint32_t misuse;    // kSendFrame: 1 no block, 2 length 0, 3 length beyond a head-only block
};

struct NodeSentMsg : OseBaseMessage
{
    uint32_t result;
    uint32_t blockCleared;
};

inline uint32_t Address(const char* dotted)
{
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

inline NL_NetAddress At(const char* dotted, uint16_t port)
{
    return NL_NetAddress{Address(dotted), htons(port)};
}

// The body bytes of the test frames.
inline uint8_t BodyByte(size_t i)
{
    return static_cast<uint8_t>(i * 13 + 1);
}

// A frame block of `size` bytes with its head fields and a patterned body.
inline OseBaseMessage* MakeFrame(uint32_t size, uint32_t type, uint32_t source, uint32_t destination)
{
    OseBaseMessage* block = Sys::AllocMsg(size, 0);
    auto* bytes = reinterpret_cast<uint8_t*>(block);
    MsgHead head;
    head.frameType = type;
    head.source = source;
    head.destination = destination;
    head.WriteFrameFields(bytes, size);
    for (uint32_t i = MsgHead::kSize; i < size; ++i)
        bytes[i] = BodyByte(i);
    return block;
}

// A node whose state a test may set to any value.
class TestNode : public NL_NetNode
{
public:
    using NL_NetNode::NL_NetNode;
    void ForceState(uint32_t state) { iState = state; }
};

class FrameTask : public TOS_Task
{
public:
    FrameTask(const NL_NetAddress& own, uint32_t reportTo) : iOwn(own), iReportTo(reportTo) {}

    void Run() override
    {
        iPort.Open(iOwn);
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            const uint32_t sig = msg->sig_no;
            switch (sig) {
            case SysSig::NetDatagram:
                if (NL_AcceptFrame(&msg, iMalformed))
                    Sys::Send(&msg, Sys::CurrentThreadId(), iReportTo);
                break;
            case kSendFrame:
            case kSendRaw:
            case kNodeSend:
                Execute(*static_cast<SendCommand*>(msg));
                Sys::FreeMsg(&msg);
                break;
            case kOpenAgain:
                iPort.Open(iOwn);
                ReportOpened();
                Sys::FreeMsg(&msg);
                break;
            case SysSig::ShutdownRequest:
                iPort.Close();
                Dispatch(&msg);
                return;
            default:
                Sys::Send(&msg, Sys::CurrentThreadId(), iReportTo);
                break;
            }
        }
    }

    NL_NetPort& Port() { return iPort; }

private:
    void ReportOpened()
    {
        auto* opened = static_cast<OpenedMsg*>(Sys::AllocMsg(sizeof(OpenedMsg), kOpened));
        opened->state = iPort.GetState();
        opened->fd = iPort.GetSocket().Fd();
        opened->port = iPort.GetPort();
        Sys::Send(&opened, Sys::CurrentThreadId(), iReportTo);
    }

    void Execute(const SendCommand& command)
    {
        const NL_NetAddress to{command.address, command.port};
        if (command.sig_no == kSendRaw) {
            OseBaseMessage* block = Sys::AllocMsg(command.blockSize, kRawMessage);
            auto* bytes = reinterpret_cast<uint8_t*>(block);
            for (uint32_t i = sizeof(OseBaseMessage); i < command.blockSize; ++i)
                bytes[i] = BodyByte(i);
            iPort.SendRaw(to, &block, command.blockSize);
            return;
        }
        const uint32_t size = command.misuse == 3
                                  ? MsgHead::kSize
                                  : std::max<uint32_t>(command.blockSize, MsgHead::kSize);
        OseBaseMessage* block =
            MakeFrame(size, command.frameType, command.source, command.destination);
        if (command.sig_no == kSendFrame) {
            if (command.misuse == 1)
                Sys::FreeMsg(&block);
            iPort.SendToTimeout(to, command.misuse == 1 ? nullptr : &block, command.blockSize, -1);
            return;
        }
        TestNode node(to, &iPort);
        node.ForceState(command.nodeState);
        auto* sent = static_cast<NodeSentMsg*>(Sys::AllocMsg(sizeof(NodeSentMsg), kNodeSent));
        sent->result = node.Send(&block, command.blockSize) ? 1 : 0;
        sent->blockCleared = block == nullptr ? 1 : 0;
        Sys::Send(&sent, Sys::CurrentThreadId(), iReportTo);
    }

    NL_NetAddress iOwn;
    uint32_t iReportTo;
    NL_NetPort iPort;
    Sys_SourceLog iMalformed;
};

inline OseBaseMessage* ReceiveSignal(uint32_t sig)
{
    return TaskTestReceiveSignal(sig);
}

// Starts frame tasks and stops them again at the end of a test.
class Tasks
{
public:
    ~Tasks() { StopAll(); }

    // Registers a task on `own`; StartAll starts every registered one.
    FrameTask* Add(const char* name, const NL_NetAddress& own)
    {
        iTasks.push_back(std::make_unique<FrameTask>(own, Sys::CurrentThreadId()));
        iIds.push_back(std::make_unique<uint32_t>(0));
        WB_TaskManager::AddTask(TOM_String(name), iTasks.back().get(), iIds.back().get(), 0, 0x4000,
                                true);
        return iTasks.back().get();
    }

    // Starts the tasks and waits until each has opened its port. (While
    // the task manager starts them, the starting thread takes no other
    // message, so each is asked once it runs.)
    bool StartAll()
    {
        WB_TaskManager::Start();
        for (auto& task : iTasks) {
            OseBaseMessage* ask = Sys::AllocMsg(sizeof(OseBaseMessage), kOpenAgain);
            Sys::Send(&ask, Sys::CurrentThreadId(), task->GetThreadId());
            OseBaseMessage* opened = ReceiveSignal(kOpened);
            if (!opened)
                return false;
            Sys::FreeMsg(&opened);
        }
        return true;
    }

    void StopAll()
    {
        TaskTestStopAll();
        iTasks.clear();
    }

private:
    std::vector<std::unique_ptr<FrameTask>> iTasks;
    std::vector<std::unique_ptr<uint32_t>> iIds;
};

// Asks `task` to send: a frame, a raw message, or a frame through a node.
inline void Command(FrameTask* task, uint32_t sig, const NL_NetAddress& to, uint32_t blockSize,
                    uint32_t type = 0, uint32_t source = 0, uint32_t destination = 0,
                    uint32_t nodeState = 0, uint32_t misuse = 0)
{
    auto* command = static_cast<SendCommand*>(Sys::AllocMsg(sizeof(SendCommand), sig));
    command->address = to.address;
    command->port = to.port;
    command->blockSize = blockSize;
    command->frameType = type;
    command->source = source;
    command->destination = destination;
    command->nodeState = nodeState;
    command->misuse = misuse;
    Sys::Send(&command, Sys::CurrentThreadId(), task->GetThreadId());
}

} // namespace nltest

#endif
