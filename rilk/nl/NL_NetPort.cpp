// Opening, sending on and closing a task's UDP port.
#include "NL_NetPort.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "NL_MsgHead.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "Sys_Debug.h"
#include "TOS_Task.h"
#include "WB_SocketNotify.h"

namespace {

// How long a port that another process still holds is waited for (an old
// rilk of the same channel that is still ending), and the pause between
// tries (note 2 in the header).
constexpr auto kHeldPortWait = std::chrono::seconds(10);
constexpr auto kHeldPortPause = std::chrono::milliseconds(100);

// Ends the process for a port that cannot be opened: one line on standard
// error and in the error log, exit status the error number.
[[noreturn]] void EndForPort(const NL_NetAddress& own, const char* step, int error, bool waited)
{
    const uint32_t address = own.HostAddress();
    char held[40] = "";
    if (waited)
        std::snprintf(held, sizeof held, " (still held after %lld s)",
                      static_cast<long long>(kHeldPortWait.count()));
    char line[200];
    std::snprintf(line, sizeof line, "rilk: UDP port %u.%u.%u.%u:%u: %s failed: %s%s\n",
                  address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF,
                  own.HostPort(), step, std::strerror(error), held);
    std::fputs(line, stderr);
    DebugOutput(line);
    SysExitProcess(error);
}

} // namespace

void NL_NetPort::Open(const NL_NetAddress& own)
{
    if (iPortState == OPENED)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kHeldPortWait;
    for (;;) {
        if (const int created = Create(); created != 0)
            EndForPort(own, "socket", created, false);
        // BindTo has closed the socket when it fails.
        const int bound = BindTo(own.address, own.port);
        if (bound == 0)
            break;
        if (bound != EADDRINUSE)
            EndForPort(own, "bind", bound, false);
        if (std::chrono::steady_clock::now() >= deadline)
            EndForPort(own, "bind", bound, true);
        std::this_thread::sleep_for(kHeldPortPause);
    }
    if (const int broadcast = SetBroadcast(); broadcast != 0) {
        WB_NetSocket::Close();
        EndForPort(own, "SO_BROADCAST", broadcast, false);
    }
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
