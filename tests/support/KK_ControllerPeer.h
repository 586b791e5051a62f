// A scripted controller on the loopback network for the controller network's
// tests, and the station's port it talks to. Both are tasks with a UDP port
// of their own, started through the task manager as rilk's tasks are:
//   - KK_PeerTask binds the controller's address, records every frame it
//     receives, and answers each by the test's script (no answer: silence)
//     to the station's address; a frame block posted to it as kSendAsPeer
//     it sends to the station from its port (SendAsPeer);
//   - KK_StationTask binds the station's address (the protocol task's port,
//     through which the links send) and hands every frame it receives to
//     the test thread; a pair may be given a station task of its own
//     instead (one that drives the links on its thread, as the protocol
//     task does).
// Each test takes addresses of its own (127.19.<test>.<node>).
#ifndef KK_CONTROLLER_PEER_H
#define KK_CONTROLLER_PEER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "NL_MsgHead.h"
#include "NL_NetPort.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOM_String.h"
#include "TOS_Task.h"
#include "TaskTestSupport.h"
#include "WB_PipeFrame.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"

namespace kkpeer {

constexpr uint32_t kOpened = 778100; // report: the task's port is open
constexpr uint32_t kAskOpened = 778101; // asks for kOpened
constexpr uint32_t kSendAsPeer = 778102; // a frame block the peer sends to the station

// 127.<net>.<test>.<node> at `port`, network order (each test program its
// own net).
inline NL_NetAddress Loopback(uint8_t test, uint8_t node, uint16_t port, uint8_t net = 19)
{
    const uint32_t address = uint32_t{127} | uint32_t{net} << 8 | uint32_t{test} << 16 | uint32_t{node} << 24;
    return NL_NetAddress{address, static_cast<uint16_t>(port >> 8 | port << 8)};
}

// The bytes of a frame as received (messageLength bytes).
inline std::vector<uint8_t> BytesOf(const OseBaseMessage& frame)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    return std::vector<uint8_t>(bytes, bytes + frame.messageLength);
}

class PortTask : public TOS_Task
{
public:
    PortTask(const NL_NetAddress& own, uint32_t reportTo) : iOwn(own), iReportTo(reportTo) {}
    NL_NetPort& Port() { return iPort; }

    void Run() override
    {
        iPort.Open(iOwn);
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            if (msg->sig_no == kAskOpened) {
                // Asked once the task manager's start is over: a report
                // during the start would not reach the starter.
                msg->sig_no = kOpened;
                Sys::Send(&msg, Sys::CurrentThreadId(), iReportTo);
            } else if (msg->sig_no == SysSig::NetDatagram) {
                if (NL_AcceptFrame(&msg, iMalformed))
                    OnFrame(&msg);
                Sys::FreeMsg(&msg);
            } else if (msg->sig_no == SysSig::ShutdownRequest) {
                iPort.Close();
                Dispatch(&msg);
                return;
            } else {
                OnMessage(&msg);
                Sys::FreeMsg(&msg);
            }
        }
    }

protected:
    virtual void OnFrame(OseBaseMessage** frame) = 0;
    // Any other message; taking it clears *msg, else it is freed.
    virtual void OnMessage(OseBaseMessage** /*msg*/) {}

    NL_NetAddress iOwn;
    uint32_t iReportTo;
    NL_NetPort iPort;
    Sys_SourceLog iMalformed;
};

class KK_StationTask : public PortTask
{
public:
    using PortTask::PortTask;

protected:
    void OnFrame(OseBaseMessage** frame) override
    {
        Sys::Send(frame, Sys::CurrentThreadId(), iReportTo);
    }
};

class KK_PeerTask : public PortTask
{
public:
    // Gives the answer to a received frame, or null for none.
    using Script = std::function<WB_MsgPtr(const std::vector<uint8_t>& frame)>;

    KK_PeerTask(const NL_NetAddress& own, const NL_NetAddress& station, uint32_t reportTo)
        : PortTask(own, reportTo), iStation(station)
    {
    }
    void SetScript(Script script)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iScript = std::move(script);
    }
    std::vector<std::vector<uint8_t>> Received()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iReceived;
    }
    // Has the task send `frame` to the station from the controller's port.
    void SendAsPeer(WB_MsgPtr frame)
    {
        OseBaseMessage* block = frame.release();
        block->sig_no = kSendAsPeer;
        Sys::Send(&block, Sys::CurrentThreadId(), GetThreadId());
    }

protected:
    void OnMessage(OseBaseMessage** msg) override
    {
        if ((*msg)->sig_no == kSendAsPeer)
            iPort.SendToTimeout(iStation, msg, (*msg)->messageLength, -1);
    }

    void OnFrame(OseBaseMessage** frame) override
    {
        std::vector<uint8_t> bytes = BytesOf(**frame);
        Script script;
        {
            std::lock_guard<std::mutex> lock(iLock);
            iReceived.push_back(bytes);
            script = iScript;
        }
        if (!script)
            return;
        if (WB_MsgPtr answer = script(bytes)) {
            OseBaseMessage* block = answer.release();
            iPort.SendToTimeout(iStation, &block, block->messageLength, -1);
        }
    }

private:
    NL_NetAddress iStation;
    std::mutex iLock;
    Script iScript;
    std::vector<std::vector<uint8_t>> iReceived;
};

inline OseBaseMessage* ReceiveSignal(uint32_t sig)
{
    return TaskTestReceiveSignal(sig);
}

// A station and one controller on test `test`'s addresses (the controller
// at `peerPort`), started at construction and stopped at the end.
class KK_PeerPair
{
public:
    // Makes the station's task for its address and the thread it reports to.
    using MakeStation = std::function<std::unique_ptr<PortTask>(const NL_NetAddress& own, uint32_t reportTo)>;

    explicit KK_PeerPair(uint8_t test, uint8_t net = 19, uint16_t peerPort = 6010,
                         const MakeStation& makeStation = nullptr)
        : iStationAddress(Loopback(test, 1, 6010, net)), iPeerAddress(Loopback(test, 2, peerPort, net)),
          iStation(makeStation ? makeStation(iStationAddress, Sys::CurrentThreadId())
                               : std::make_unique<KK_StationTask>(iStationAddress, Sys::CurrentThreadId())),
          iPeer(std::make_unique<KK_PeerTask>(iPeerAddress, iStationAddress, Sys::CurrentThreadId()))
    {
        WB_TaskManager::AddTask(TOM_String("KKStation"), iStation.get(), &iStationId, 0, 0x4000, true);
        WB_TaskManager::AddTask(TOM_String("KKPeer"), iPeer.get(), &iPeerId, 0, 0x4000, true);
        WB_TaskManager::Start();
        for (PortTask* task : {iStation.get(), static_cast<PortTask*>(iPeer.get())}) {
            OseBaseMessage* ask = Sys::AllocMsg(sizeof(OseBaseMessage), kAskOpened);
            Sys::Send(&ask, Sys::CurrentThreadId(), task->GetThreadId());
            OseBaseMessage* opened = ReceiveSignal(kOpened);
            iStarted = iStarted + (opened ? 1 : 0);
            Sys::FreeMsg(&opened);
        }
    }
    ~KK_PeerPair() { TaskTestStopAll(); }
    bool Started() const { return iStarted == 2; }
    NL_NetPort& StationPort() { return iStation->Port(); }
    KK_PeerTask& Peer() { return *iPeer; }
    const NL_NetAddress& PeerAddress() const { return iPeerAddress; }

private:
    NL_NetAddress iStationAddress;
    NL_NetAddress iPeerAddress;
    std::unique_ptr<PortTask> iStation;
    std::unique_ptr<KK_PeerTask> iPeer;
    uint32_t iStationId = 0;
    uint32_t iPeerId = 0;
    int iStarted = 0;
};

} // namespace kkpeer

#endif
