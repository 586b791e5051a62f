// Opening, sending on and closing a task's UDP port.
#include "NL_NetPort.h"

#include "NL_MsgHead.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "TOS_Task.h"
#include "WB_SocketNotify.h"

void NL_NetPort::Open(const NL_NetAddress& own)
{
    if (iPortState == OPENED)
        return;
    const int created = Create();
    KO_ASSERT(created == 0, kErrSocket);
    // A taken address means a second instance with the same node id
    // (WB_NetSocket note 1); BindTo has closed the socket.
    const int bound = BindTo(own.address, own.port);
    KO_ASSERT(bound == 0, kErrBind);
    const int broadcast = SetBroadcast();
    if (broadcast != 0)
        WB_NetSocket::Close();
    KO_ASSERT(broadcast == 0, kErrBroadcast);
    iOwn = own;
    iPortState = OPENED;
    TOS_Task* task = TOS_Task::GetCurrentTask();
    // A port is opened by the task that owns it, on its thread.
    KO_ASSERT(task, 1);
    task->RegisterNetPort(this);
}

void NL_NetPort::CheckSend(OseBaseMessage** sendBuf, uint32_t length, uint32_t minLength) const
{
    // Sends are the owner's; it sends on an opened port, a block it holds,
    // and no more bytes than the block has.
    KO_ASSERT(iPortState == OPENED, kErrNotOpened);
    KO_ASSERT(sendBuf && *sendBuf, kErrNoBlock);
    KO_ASSERT(length > 0, kErrBadLength);
    KO_ASSERT(length >= minLength && length <= (*sendBuf)->messageLength, kErrBadLength);
}

bool NL_NetPort::SendToTimeout(const NL_NetAddress& to, OseBaseMessage** sendBuf, uint32_t length,
                               int32_t timeout)
{
    CheckSend(sendBuf, length, MsgHead::kSize);
    const uint32_t wire = length - MsgHead::kWireOffset;
    auto* bytes = reinterpret_cast<uint8_t*>(*sendBuf);
    (*sendBuf)->messageLength = wire;
    Sys_WriteCursor frameLength(bytes + MsgHead::kFrameLengthOffset, 2);
    frameLength.WriteU16BE(static_cast<uint16_t>(wire));
    (*sendBuf)->receiver = 0;
    // The frame is lost on any error; the sender's protocol repeats it.
    SendTo(to.address, to.port, bytes + MsgHead::kWireOffset, wire);
    Sys::FreeMsg(sendBuf);
    return true;
}

bool NL_NetPort::SendRaw(const NL_NetAddress& to, OseBaseMessage** sendBuf, uint32_t length)
{
    CheckSend(sendBuf, length, 1);
    int error = SendTo(to.address, to.port, *sendBuf, length);
    Sys::FreeMsg(sendBuf);
    if (error != 0 && error != WB_WSAEWOULDBLOCK && error != WB_WSAECONNRESET)
        SysExitProcess(error);
    return true;
}

void NL_NetPort::Close()
{
    if (iPortState == OPENED)
        WB_NetSocket::Close();
    iPortState = CLOSED;
}
