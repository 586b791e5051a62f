// PG_ToolPeer: a programming tool on the network, as tests play it against
// the programming link of rilk (in-process or a real process): a task with
// a UDP port of its own (its address and port are the requester's, the port
// its requestTag), an acknowledged link of the network layer whose frames
// go to port 6031 of rilk, and whatever it receives copied to an observer
// thread. The test posts to the task:
//   - a programming message with `command` 0: sent at once without a link
//     (the open request 82000 travels so);
//   - a programming message with `command` 1: sent over the link.
// The observer receives every programming message that arrives (data of
// the link and refusals without one), and the link's state as the signals
// LINK_OPENED and LINK_CLOSED.
#ifndef PG_TOOL_PEER_H
#define PG_TOOL_PEER_H

#include <cstdint>
#include <cstring>
#include <memory>

#include "NL_LinkHandler.h"
#include "NL_LinkMsg.h"
#include "NL_LinkQueue.h"
#include "NL_MsgHead.h"
#include "NL_NetNode.h"
#include "NL_NetPort.h"
#include "PG_Link.h"
#include "PG_PadtMsg.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"

class PG_ToolPeer : public TOS_Task
{
public:
    static constexpr uint32_t LINK_OPENED = 990301;
    static constexpr uint32_t LINK_CLOSED = 990302;
    static constexpr uint32_t BAD_FRAME = 990303;

    // A tool at `address`:`port` (host order) for rilk at `rilkAddress`.
    PG_ToolPeer(uint32_t address, uint16_t port, uint32_t rilkAddress, uint32_t observer)
        : iAddress(address), iPort(port), iRilk(rilkAddress), iObserver(observer)
    {
    }

    // Another rilk address, set before the task starts.
    void SetRilk(uint32_t rilkAddress) { iRilk = rilkAddress; }

    // A programming request of the tool (36 bytes or `length`), command 1.
    static OseBaseMessage* Request(uint32_t signal, uint32_t remotePid, uint16_t requestTag,
                                   uint32_t length = sizeof(PG_PadtMsg), uint16_t command = 1)
    {
        auto* msg = static_cast<PG_PadtMsg*>(Sys::AllocMsg(length, signal));
        msg->remotePid = remotePid;
        msg->command = command;
        msg->hdlcLen = static_cast<uint16_t>(length);
        msg->routeFlags = PG_Route::Local;
        msg->requestTag = requestTag;
        return msg;
    }

    void Init(OseBaseMessage** msg) override
    {
        iNetPort.Open(NL_NetAddress::FromHostOrder(iAddress, iPort));
        iHandler = std::make_unique<Handler>(*this, new Queue(*this));
        TOS_Task::Init(msg);
    }
    void Shutdown(OseBaseMessage** msg) override
    {
        iHandler.reset();
        iNetPort.Close();
        iStopped = true;
        TOS_Task::Shutdown(msg);
    }
    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            Handle(&msg);
            Sys::FreeMsg(&msg);
            if (iStopped)
                return;
        }
    }

private:
    class Queue : public NL_LinkQueue
    {
    public:
        explicit Queue(PG_ToolPeer& peer)
            : NL_LinkQueue(Sys::CurrentThreadId(), PG_LinkQueue::POOL_ELEMENTS), iPeer(peer)
        {
        }
        void DoSend(OseBaseMessage* msg) override
        {
            NL_LinkMsg::Put16(msg, NL_LinkMsg::OFS_ACK, AckToSend());
            const uint16_t command = NL_LinkMsg::Command(msg);
            if (command == NL_LinkMsg::CMD_ACK || command == NL_LinkMsg::CMD_RESYNC ||
                command == NL_LinkMsg::CMD_OPEN || command == NL_LinkMsg::CMD_CLOSE)
                msg->sig_no = 82000;
            iPeer.SendFrame(msg);
        }

    private:
        PG_ToolPeer& iPeer;
    };

    class Handler : public NL_LinkHandler
    {
    public:
        Handler(PG_ToolPeer& peer, Queue* queue)
            : NL_LinkHandler(queue, PG_LinkHandler::LINK_ID), iPeer(peer)
        {
        }
        void DoData(OseBaseMessage** msg) override { iPeer.ToObserver(msg); }
        void DoOpened(OseBaseMessage** msg) override
        {
            Sys::FreeMsg(msg);
            iPeer.Notify(LINK_OPENED);
        }
        void DoLinkState(bool) override { iPeer.Notify(LINK_CLOSED); }
        void DoLinkLost(OseBaseMessage** msg) override
        {
            Sys::FreeMsg(msg);
            Reset();
            iPeer.Notify(LINK_CLOSED);
        }
        void DoTimeout(OseBaseMessage** msg) override { Sys::FreeMsg(msg); }

    private:
        PG_ToolPeer& iPeer;
    };

    void Handle(OseBaseMessage** msg)
    {
        const uint32_t signal = (*msg)->sig_no;
        if (signal >= SysSig::InitRequest && signal <= SysSig::ShutdownConfirm) {
            Dispatch(msg);
            return;
        }
        if (!iHandler)
            return;
        if (signal == SysSig::NetDatagram) {
            if (!NL_AcceptFrame(msg, iMalformed))
                return;
            PG_LinkFrame::Check check;
            OseBaseMessage* decoded = PG_LinkFrame::Decode(*msg, check);
            Sys::FreeMsg(msg);
            if (!decoded) {
                Notify(BAD_FRAME);
                return;
            }
            if (NL_LinkMsg::Command(decoded) == PG_LinkCmd::OpenNokSent)
                ToObserver(&decoded);
            else
                iHandler->HandleReceived(&decoded);
            return;
        }
        if (signal == SysSig::TimerExpiry) {
            iHandler->HandleMessage(msg);
            return;
        }
        // The test's requests: routeFlags and requestTag travel in network order.
        if ((*msg)->messageLength >= sizeof(PG_PadtMsg))
            PG_LinkFrame::SwapRouteFields(*msg);
        if (NL_LinkMsg::Command(*msg) == PG_LinkCmd::Unlinked) {
            SendFrame(*msg);
            Sys::FreeMsg(msg);
            return;
        }
        iHandler->HandleMessage(msg);
    }

    void SendFrame(const OseBaseMessage* msg)
    {
        OseBaseMessage* frame = PG_LinkFrame::Encode(msg, PG_LinkFrame::HANDLER_PORT);
        if (!frame)
            return;
        NL_NetNode node(NL_NetAddress::FromHostOrder(iRilk, PG_LinkFrame::HANDLER_PORT), &iNetPort);
        node.Open();
        const uint32_t length = frame->messageLength;
        node.Send(&frame, length);
    }

    void ToObserver(OseBaseMessage** msg)
    {
        Sys::Send(msg, Sys::CurrentThreadId(), iObserver);
    }
    void Notify(uint32_t signal)
    {
        OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), signal);
        ToObserver(&msg);
    }

    const uint32_t iAddress;
    const uint16_t iPort;
    uint32_t iRilk;
    const uint32_t iObserver;
    NL_NetPort iNetPort;
    Sys_SourceLog iMalformed;
    std::unique_ptr<Handler> iHandler;
    bool iStopped = false;
};

#endif
