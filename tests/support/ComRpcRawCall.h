// A call sent as raw bytes over a connected socket, as a client sends it,
// and the result its reply answers: for tests of what a server does with
// peers that follow no client library.
#ifndef COMRPC_RAW_CALL_H
#define COMRPC_RAW_CALL_H

#include <cstdint>

#include "Com_Base.h"
#include "ComRpc_Port.h"
#include "ComRpc_Wire.h"
#include "Sys_ByteCursor.h"
#include "WB_PipeSocket.h"

// A call of method `method` of the class object, as a client sends it:
// `arguments` writes its arguments after the head.
template <class Arguments>
ComRpc_Bytes ComRpc_RawFactoryCall(uint32_t callId, uint16_t method, Arguments arguments)
{
    ComRpc_Head head;
    head.kind = static_cast<uint16_t>(ComRpc_Kind::Call);
    head.method = method;
    head.callId = callId;
    head.target = kComRpcFactoryTarget;
    ComRpc_Encoder frame;
    frame.PutHead(head);
    arguments(frame);
    frame.FinishFrame();
    return frame.Take();
}

// A QueryInterface of the class object for IClassFactory.
inline ComRpc_Bytes ComRpc_RawAskForFactory(uint32_t callId)
{
    return ComRpc_RawFactoryCall(callId, kComRpcQueryInterface,
                                 [](ComRpc_Encoder& frame) { frame.PutGuid(IID_IClassFactory); });
}

// An IClassFactory::CreateInstance (method 3) of the class object for
// `iid`, with no outer object.
inline ComRpc_Bytes ComRpc_RawCreateInstance(uint32_t callId, REFIID iid)
{
    return ComRpc_RawFactoryCall(callId, 3, [&iid](ComRpc_Encoder& frame) {
        frame.PutU32(kComRpcNullTarget);
        frame.PutGuid(IID_IUnknown);
        frame.PutGuid(iid);
    });
}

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
