// A call sent as raw bytes over a connected socket, as a client sends it,
// and the result its reply answers: for tests of what a server does with
// peers that follow no client library.
#ifndef COMRPC_RAW_CALL_H
#define COMRPC_RAW_CALL_H

#include <cstdint>

#include "Com_Base.h"
#include "ComRpc_Wire.h"
#include "Sys_ByteCursor.h"
#include "WB_PipeSocket.h"

// Sends the frame `call` over `fd` and reads its reply: the result it
// answers, E_FAIL when the connection ends first.
inline HRESULT ComRpc_RawCallResult(int fd, const ComRpc_Bytes& call)
{
    if (WB_PipeWriteBytes(fd, call.data(), call.size(), nullptr, 0) != 0)
        return E_FAIL;
    uint8_t bytes[kComRpcHeadSize];
    if (!WB_PipeReceiveAll(fd, bytes, sizeof bytes))
        return E_FAIL;
    Sys_ReadCursor cursor(bytes, sizeof bytes);
    ComRpc_Head head;
    if (ComRpc_ReadHead(cursor, head) != ComRpc_HeadStatus::Ok)
        return E_FAIL;
    ComRpc_Bytes body(head.bodyLength);
    if (!body.empty() && !WB_PipeReceiveAll(fd, body.data(), body.size()))
        return E_FAIL;
    ComRpc_Decoder in(body.data(), body.size());
    uint32_t result = 0;
    return in.GetU32(result) ? static_cast<HRESULT>(result) : E_FAIL;
}

#endif
