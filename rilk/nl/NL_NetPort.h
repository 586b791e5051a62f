// NL_NetPort: one UDP port of a task. The task opens it in its Init, so the
// datagrams reach the task's own queue (TOS_Task::RegisterNetPort); frames
// are sent from blocks that start with MsgHead, the first four bytes left
// behind. Only the owning task's thread uses a port.
//
// States: 1 initial, 2 opened, 3 closed. A misuse by the program stops it
// with the exit codes below; a port that cannot be opened ends it with one
// line and the system error as exit status (Open); a frame lost on the way
// is not a failure (reliability is the business of the link handler or
// protocol).
#ifndef NL_NET_PORT_H
#define NL_NET_PORT_H

#include <cstdint>

#include "NL_NetAddress.h"
#include "OseBaseMessage.h"
#include "WB_NetSocket.h"

class NL_NetPort : public WB_NetSocket
{
public:
    static constexpr uint32_t INITIAL = 1;
    static constexpr uint32_t OPENED = 2;
    static constexpr uint32_t CLOSED = 3;

    // Exit codes of the orderly stops.
    static constexpr int kErrNotOpened = 80000;  // send on a port that is not open
    static constexpr int kErrNoBlock = 80001;    // send without a block
    static constexpr int kErrBadLength = 80002;  // send of length 0 or beyond the block

    NL_NetPort() = default;

    // Opens the port on `own` and registers it with the calling thread's
    // task; an opened port is left as it is (no second registration). A
    // port that another process holds is tried again every 100 ms for 10 s
    // (note 2). When it cannot be opened the process ends: the line
    // "rilk: UDP port <a.b.c.d>:<port>: <step> failed: <error>" (with
    // " (still held after 10 s)" when it waited) on standard error and in
    // the error log, and the error number (EADDRINUSE, EADDRNOTAVAIL ...) as
    // exit status.
    void Open(const NL_NetAddress& own);

    // Sends the frame in *sendBuf: `length` block bytes, of which the first
    // four stay behind. Writes the wire length into messageLength and the
    // frame length field, clears bytes 4-7, sends, frees the block and
    // clears *sendBuf. A send error loses the frame. `timeout` is not used.
    // Returns true.
    bool SendToTimeout(const NL_NetAddress& to, OseBaseMessage** sendBuf, uint32_t length,
                       int32_t timeout);
    // Sends `length` bytes of the block from byte 0 unchanged (a whole
    // message for a port of 10000-10999), then frees the block and clears
    // *sendBuf. A refusal caused by the peer loses the block (note 1); any
    // other send error stops the process with the error. Returns true.
    bool SendRaw(const NL_NetAddress& to, OseBaseMessage** sendBuf, uint32_t length);

    // Closes the socket when opened; the state becomes 3 in any case.
    void Close();

    uint32_t GetState() const { return iPortState; }
    const NL_NetAddress& GetOwnAddress() const { return iOwn; }

private:
    void CheckSend(OseBaseMessage** sendBuf, uint32_t length, uint32_t minLength) const;

    uint32_t iPortState = INITIAL;
    NL_NetAddress iOwn;
};

// Notes
// 1. On Linux a datagram to a loopback port that nobody listens on makes a
//    later call on the socket fail with ECONNREFUSED (WB_WSAECONNRESET, like
//    the host and net unreachable errors). Such refusals are the peer's
//    doing: SendRaw loses the block as SendToTimeout does, instead of
//    stopping the process.
// 2. vantor starts a new rilk for a channel as soon as the old one has lost
//    its pipe; the old one may still be ending and hold its ports for a
//    moment. A second live instance with the same addresses (WB_NetSocket
//    note 1) holds them for good and is named by the line.

#endif
