// Two ends of a connection in one process: a client end and a server end,
// each a ComRpc_Port with a table of its own exports. A call from one end
// becomes a whole frame of bytes, which the other end reads (head and
// body), runs through the stub of the target's interface and answers with
// a reply frame, which the caller reads back: every call goes through the
// marshalling code as over a socket, synchronously on the caller's thread.
#ifndef COMRPC_LOOPBACKPORT_H
#define COMRPC_LOOPBACKPORT_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ComRpc_Port.h"

class ComRpc_LoopbackPort : public ComRpc_Port
{
public:
    // A connected pair: first the client's end, then the server's.
    static std::pair<std::shared_ptr<ComRpc_LoopbackPort>, std::shared_ptr<ComRpc_LoopbackPort>>
    Pair()
    {
        auto client = std::make_shared<ComRpc_LoopbackPort>();
        auto server = std::make_shared<ComRpc_LoopbackPort>();
        client->iPeer = server;
        server->iPeer = client;
        return {client, server};
    }

    // A proxy on this end of `object`, exported by the peer as `iid`.
    template <class I>
    I* ProxyOf(IUnknown* object, REFIID iid)
    {
        auto peer = iPeer.lock();
        const uint32_t target = peer->Export(object, iid);
        void* proxy = nullptr;
        if (FAILED(Import(target, iid, &proxy)))
            return nullptr;
        return static_cast<I*>(proxy);
    }

    ~ComRpc_LoopbackPort() override { Drop(); }

    // Releases everything exported, as a closed connection does.
    void Drop()
    {
        std::map<uint32_t, Export_> exports;
        {
            std::lock_guard<std::mutex> guard(iLock);
            exports.swap(iExports);
        }
        for (auto& [target, entry] : exports)
            for (uint32_t i = 0; i < entry.count; ++i)
                entry.object->Release();
    }
    // Makes every later call from this end answer RPC_E_DISCONNECTED.
    void Disconnect() { iDisconnected = true; }

    // While held, a call this end serves waits, as at a peer that has
    // stopped, until LetGo (a minute at most, so a test cannot hang).
    void Hold()
    {
        std::lock_guard<std::mutex> guard(iHoldLock);
        iHeld = true;
    }
    void LetGo()
    {
        {
            std::lock_guard<std::mutex> guard(iHoldLock);
            iHeld = false;
        }
        iHoldChanged.notify_all();
    }
    // How many calls wait here now.
    int HeldCalls()
    {
        std::lock_guard<std::mutex> guard(iHoldLock);
        return iHeldCalls;
    }
    // Waits (at most 10 s) until `count` calls wait here; whether they do.
    bool WaitForHeldCalls(int count)
    {
        std::unique_lock<std::mutex> lock(iHoldLock);
        return iHoldChanged.wait_for(lock, std::chrono::seconds(10), [&] { return iHeldCalls >= count; });
    }

    uint32_t Export(IUnknown* object, REFIID iid) override
    {
        if (object == nullptr)
            return kComRpcNullTarget;
        std::lock_guard<std::mutex> guard(iLock);
        object->AddRef();
        for (auto& [target, entry] : iExports) {
            if (entry.object == object && entry.iid == iid) {
                ++entry.count;
                return target;
            }
        }
        const uint32_t target = ++iLastTarget;
        iExports[target] = Export_{object, iid, 1};
        return target;
    }

    HRESULT Import(uint32_t target, REFIID iid, void** object) override
    {
        *object = nullptr;
        if (target == kComRpcNullTarget)
            return S_OK;
        if (iDisconnected)
            return RPC_E_DISCONNECTED;
        const ComRpc_Interface* entry = ComRpc_FindInterface(iid);
        if (entry == nullptr)
            return E_NOINTERFACE;
        *object = entry->makeProxy(shared_from_this(), target);
        return S_OK;
    }

    HRESULT Call(uint32_t target, uint16_t method, ComRpc_Bytes arguments,
                 ComRpc_Bytes& reply) override
    {
        auto peer = iPeer.lock();
        if (iDisconnected || peer == nullptr)
            return RPC_E_DISCONNECTED;
        ComRpc_Encoder frame;
        const uint32_t id = ++iLastCall;
        frame.PutHead({0, static_cast<uint16_t>(ComRpc_Kind::Call), method, id, target});
        frame.PutBytes(arguments.data(), arguments.size());
        frame.FinishFrame();
        ++calls;
        ComRpc_Bytes answer = peer->Serve(frame.Bytes());
        Sys_ReadCursor cursor(answer.data(), answer.size());
        ComRpc_Head head;
        if (ComRpc_ReadHead(cursor, head) != ComRpc_HeadStatus::Ok ||
            head.kind != static_cast<uint16_t>(ComRpc_Kind::Reply) || head.callId != id ||
            head.bodyLength != cursor.Remaining())
            return RPC_E_DISCONNECTED;
        reply.assign(answer.begin() + kComRpcHeadSize, answer.end());
        return S_OK;
    }

    void SendRelease(uint32_t target) override
    {
        if (auto peer = iPeer.lock())
            peer->ReleaseTarget(target);
    }

    // The number of exports this end holds (each target once).
    size_t ExportCount()
    {
        std::lock_guard<std::mutex> guard(iLock);
        return iExports.size();
    }

    // Calls sent from this end.
    std::atomic<int> calls{0};

    // Every call this end served: the interface, the method and the body.
    struct Served
    {
        IID iid;
        uint16_t method;
        ComRpc_Bytes body;
    };
    std::vector<Served> Bodies()
    {
        std::lock_guard<std::mutex> guard(iLock);
        return iServed;
    }

private:
    struct Export_
    {
        IUnknown* object;
        IID iid;
        uint32_t count;
    };

    // Answers one call frame with a reply frame, as the peer's reader does.
    ComRpc_Bytes Serve(const ComRpc_Bytes& bytes)
    {
        {
            std::unique_lock<std::mutex> lock(iHoldLock);
            if (iHeld) {
                ++iHeldCalls;
                iHoldChanged.notify_all();
                iHoldChanged.wait_for(lock, std::chrono::minutes(1), [&] { return !iHeld; });
                --iHeldCalls;
            }
        }
        Sys_ReadCursor cursor(bytes.data(), bytes.size());
        ComRpc_Head head;
        ComRpc_Encoder reply;
        if (ComRpc_ReadHead(cursor, head) != ComRpc_HeadStatus::Ok ||
            head.bodyLength != cursor.Remaining())
            return {};
        reply.PutHead({0, static_cast<uint16_t>(ComRpc_Kind::Reply), head.method, head.callId,
                       head.target});
        ComRpc_Decoder in(cursor.Position(), cursor.Remaining());
        IUnknown* object = nullptr;
        IID iid{};
        {
            std::lock_guard<std::mutex> guard(iLock);
            auto found = iExports.find(head.target);
            if (found != iExports.end()) {
                object = found->second.object;
                iid = found->second.iid;
                object->AddRef();
            }
        }
        if (object == nullptr) {
            reply.PutU32(static_cast<uint32_t>(RPC_E_DISCONNECTED));
        } else {
            {
                std::lock_guard<std::mutex> guard(iLock);
                iServed.push_back({iid, head.method, ComRpc_Bytes(cursor.Position(),
                                                                          cursor.Position() + cursor.Remaining())});
            }
            RunMethod(object, iid, head.method, in, reply);
            object->Release();
        }
        reply.FinishFrame();
        return reply.Take();
    }

    void RunMethod(IUnknown* object, REFIID iid, uint16_t method, ComRpc_Decoder& in,
                   ComRpc_Encoder& reply)
    {
        if (method == kComRpcQueryInterface) {
            GUID wanted{};
            if (!in.GetGuid(wanted) || !in.Finished()) {
                reply.PutU32(static_cast<uint32_t>(RPC_E_SERVER_CANTUNMARSHAL_DATA));
                return;
            }
            IUnknown* other = nullptr;
            HRESULT hr = object->QueryInterface(wanted, reinterpret_cast<void**>(&other));
            if (SUCCEEDED(hr) && ComRpc_FindInterface(wanted) == nullptr)
                hr = E_NOINTERFACE;
            reply.PutU32(static_cast<uint32_t>(hr));
            if (SUCCEEDED(hr))
                reply.PutU32(Export(other, wanted));
            if (other != nullptr)
                other->Release();
            return;
        }
        const ComRpc_Interface* entry = ComRpc_FindInterface(iid);
        if (entry == nullptr || method < kComRpcFirstMethod || method >= entry->methodCount) {
            reply.PutU32(static_cast<uint32_t>(RPC_E_INVALIDMETHOD));
            return;
        }
        if (!entry->stub(*this, object, method, in, reply))
            reply.PutU32(static_cast<uint32_t>(RPC_E_SERVER_CANTUNMARSHAL_DATA));
    }

    void ReleaseTarget(uint32_t target)
    {
        IUnknown* object = nullptr;
        {
            std::lock_guard<std::mutex> guard(iLock);
            auto found = iExports.find(target);
            if (found == iExports.end())
                return;
            object = found->second.object;
            if (--found->second.count == 0)
                iExports.erase(found);
        }
        object->Release();
    }

    std::weak_ptr<ComRpc_LoopbackPort> iPeer;
    std::mutex iLock;
    std::map<uint32_t, Export_> iExports;
    std::vector<Served> iServed;
    uint32_t iLastTarget = 1;
    std::atomic<uint32_t> iLastCall{0};
    std::atomic<bool> iDisconnected{false};
    std::mutex iHoldLock;
    std::condition_variable iHoldChanged;
    bool iHeld = false;
    int iHeldCalls = 0;
};

#endif
