// ComRpc_Port: what the marshalling code of an interface needs of a
// connection, and the table that tells, per interface id, how its calls
// travel.
//
// A connection (one per client process and class) implements ComRpc_Port.
// The marshalling code of each interface has two halves: a stub, which
// decodes a call's arguments, runs the method on the real object and encodes
// the reply, and a proxy, an object of the interface in the other process
// whose methods encode the arguments, call through the port and decode the
// reply. Note 1 gives the rules both halves keep.
#ifndef COMRPC_PORT_H
#define COMRPC_PORT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "Com_Base.h"
#include "ComRpc_Wire.h"

// Method indexes every interface shares: 0 is QueryInterface (answered with
// a new target), 1 and 2 (AddRef, Release) never travel; the interface's own
// methods follow from 3 in their declaration order.
constexpr uint16_t kComRpcQueryInterface = 0;
constexpr uint16_t kComRpcFirstMethod = 3;

class ComRpc_Port : public std::enable_shared_from_this<ComRpc_Port>
{
public:
    virtual ~ComRpc_Port() = default;

    // The target under which the peer calls `object`'s interface `iid`;
    // kComRpcNullTarget for a null object. Each export holds one reference
    // of the object (taken here) and one release from the peer gives it
    // back: a target exported twice wants two releases.
    virtual uint32_t Export(IUnknown* object, REFIID iid) = 0;
    // A new proxy of the peer's `target` as interface `iid`, holding one
    // reference, in `*object`; the proxy sends one release when its count
    // reaches 0. Null and S_OK for the null target; E_NOINTERFACE for an
    // interface no table knows; RPC_E_DISCONNECTED when the connection is
    // gone.
    virtual HRESULT Import(uint32_t target, REFIID iid, void** object) = 0;
    // Sends one call and waits for its reply; the reply's body in `reply`.
    // S_OK when a reply came, RPC_E_DISCONNECTED when the connection is (or
    // goes) away before it.
    virtual HRESULT Call(uint32_t target, uint16_t method, ComRpc_Bytes arguments,
                         ComRpc_Bytes& reply) = 0;
    // Tells the peer that a proxy of `target` has gone (a release frame);
    // nothing when the connection is gone.
    virtual void SendRelease(uint32_t target) = 0;
};

// How the calls of one interface travel.
struct ComRpc_Interface
{
    const IID* iid;
    const char* name;
    // Methods including the three of IUnknown.
    uint16_t methodCount;
    // Runs `method` (kComRpcFirstMethod to methodCount - 1) of `object`,
    // which is of this interface. False, with nothing called and `reply`
    // untouched, when the arguments do not decode exactly (the connection
    // then replies RPC_E_SERVER_CANTUNMARSHAL_DATA); otherwise `reply` holds
    // the method's result and its out arguments (note 1). Without an object
    // it only decodes: true when the arguments decode, `reply` untouched.
    bool (*stub)(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& arguments,
                 ComRpc_Encoder& reply);
    // A proxy of `target` with one reference.
    IUnknown* (*makeProxy)(std::shared_ptr<ComRpc_Port> port, uint32_t target);
};

// The tables: the base layer's interfaces (IUnknown, IClassFactory) and the
// OPC and data-transfer interfaces.
std::span<const ComRpc_Interface> ComRpc_BaseInterfaces();
std::span<const ComRpc_Interface> ComRpc_OpcInterfaces();
// The entry for `iid` in either table (or in the extra table); null when
// none knows it.
const ComRpc_Interface* ComRpc_FindInterface(REFIID iid);
// A further table that ComRpc_FindInterface asks after the two: the
// interfaces of a test. Set once, before any connection starts.
void ComRpc_SetExtraInterfaces(std::span<const ComRpc_Interface> table);

// An interface pointer argument: u32 target (0 for null) and the IID.
void ComRpc_PutInterface(ComRpc_Port& port, ComRpc_Encoder& out, IUnknown* object, REFIID iid);
// Reads one, which must name `iid`, as a proxy with one reference (null for
// the null target). False when it does not decode or names another id.
bool ComRpc_GetInterface(ComRpc_Port& port, ComRpc_Decoder& in, REFIID iid, IUnknown*& object);

// The common part of every proxy: the port, the target and the count.
// QueryInterface for the proxy's own id or IUnknown answers the proxy
// itself; any other id is asked of the peer (method 0), whose new target
// becomes a new proxy.
template <class Interface>
class ComRpc_Proxy : public Interface
{
public:
    ComRpc_Proxy(std::shared_ptr<ComRpc_Port> port, uint32_t target, REFIID iid)
        : iPort(std::move(port)), iTarget(target), iIid(iid)
    {
    }
    virtual ~ComRpc_Proxy() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (iid == iIid || iid == IID_IUnknown) {
            this->AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        ComRpc_Encoder arguments;
        arguments.PutGuid(iid);
        ComRpc_Bytes reply;
        HRESULT hr = iPort->Call(iTarget, kComRpcQueryInterface, arguments.Take(), reply);
        if (FAILED(hr))
            return hr;
        ComRpc_Decoder in(reply.data(), reply.size());
        uint32_t result = 0;
        uint32_t target = 0;
        if (!in.GetU32(result))
            return RPC_E_CLIENT_CANTUNMARSHAL_DATA;
        hr = static_cast<HRESULT>(result);
        if (FAILED(hr))
            return in.Finished() ? hr : RPC_E_CLIENT_CANTUNMARSHAL_DATA;
        if (!in.GetU32(target) || !in.Finished())
            return RPC_E_CLIENT_CANTUNMARSHAL_DATA;
        return iPort->Import(target, iid, object);
    }
    ULONG AddRef() override { return ++iCount; }
    ULONG Release() override
    {
        ULONG left = --iCount;
        if (left == 0) {
            iPort->SendRelease(iTarget);
            delete this;
        }
        return left;
    }

protected:
    // Calls `method` with the encoded `arguments`. The reply's result comes
    // back; when it is a success, `readOut` takes the out arguments, and a
    // reply that `readOut` refuses or that leaves bytes over gives
    // RPC_E_CLIENT_CANTUNMARSHAL_DATA (`readOut` frees what it had made). A
    // failure result carries no out arguments.
    HRESULT Invoke(uint16_t method, ComRpc_Encoder& arguments,
                   const std::function<bool(ComRpc_Decoder&)>& readOut = {})
    {
        ComRpc_Bytes reply;
        HRESULT hr = iPort->Call(iTarget, method, arguments.Take(), reply);
        if (FAILED(hr))
            return hr;
        ComRpc_Decoder in(reply.data(), reply.size());
        uint32_t result = 0;
        if (!in.GetU32(result))
            return RPC_E_CLIENT_CANTUNMARSHAL_DATA;
        hr = static_cast<HRESULT>(result);
        if (SUCCEEDED(hr) && readOut && !readOut(in))
            return RPC_E_CLIENT_CANTUNMARSHAL_DATA;
        if (!in.Finished())
            return RPC_E_CLIENT_CANTUNMARSHAL_DATA;
        return hr;
    }

    ComRpc_Port& Port() { return *iPort; }
    uint32_t Target() const { return iTarget; }

private:
    std::shared_ptr<ComRpc_Port> iPort;
    uint32_t iTarget;
    IID iIid;
    std::atomic<ULONG> iCount{1};
};

// Notes
// 1. Replies. A reply's body starts with the u32 result of the method (or
//    of the transport: RPC_E_DISCONNECTED, RPC_E_INVALIDMETHOD,
//    RPC_E_SERVER_CANTUNMARSHAL_DATA). The out arguments follow, in
//    declaration order, exactly when the result is a success code; a failed
//    method's out arguments are null or zero on the caller's side, as COM
//    has them. A method without a result (IAdviseSink's) replies S_OK once
//    it has run.
// 2. Memory. A stub owns the out arrays and strings the real method made
//    and frees them after encoding; the proxy makes its out arrays and
//    strings in its own task memory (CoTaskMemAlloc), which the caller then
//    frees as COM has it. In arguments are made by the stub's decoder and
//    freed once the method returns.
// 3. Interface pointers. An out interface is exported by the stub and
//    imported by the proxy; an in interface (a callback sink) is exported
//    by the proxy's side and imported by the stub, whose proxy then calls
//    back over the same connection.

#endif
