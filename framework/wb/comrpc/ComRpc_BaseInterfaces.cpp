// The base layer's interfaces on the wire: IUnknown (nothing but
// QueryInterface, which the connection answers itself) and IClassFactory.
#include "ComRpc_Port.h"

namespace {

IUnknown* MakeUnknownProxy(std::shared_ptr<ComRpc_Port> port, uint32_t target)
{
    return new ComRpc_Proxy<IUnknown>(std::move(port), target, IID_IUnknown);
}

// Refuses whatever number it is given. With a method count of 3 in the table below, Dispatch
// already answers numbers from 3 up with RPC_E_INVALIDMETHOD.
bool NoMethods(ComRpc_Port&, IUnknown*, uint16_t, ComRpc_Decoder&, ComRpc_Encoder&)
{
    return false;
}

// IClassFactory: 3 CreateInstance (outer, iid, out object), 4 LockServer.
constexpr uint16_t kCreateInstance = 3;
constexpr uint16_t kLockServer = 4;

class ClassFactoryProxy final : public ComRpc_Proxy<IClassFactory>
{
public:
    ClassFactoryProxy(std::shared_ptr<ComRpc_Port> port, uint32_t target)
        : ComRpc_Proxy(std::move(port), target, IID_IClassFactory)
    {
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        // An object in another process cannot be aggregated.
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        ComRpc_Encoder arguments;
        // The null outer still travels, since ClassFactoryStub reads an interface, then the iid,
        // and refuses arguments with anything missing or left over.
        ComRpc_PutInterface(Port(), arguments, nullptr, IID_IUnknown);
        arguments.PutGuid(iid);
        IUnknown* made = nullptr;
        HRESULT hr = Invoke(kCreateInstance, arguments, [&](ComRpc_Decoder& in) {
            return ComRpc_GetInterface(Port(), in, iid, made);
        });
        // A failed call may still have decoded an object, whose reference is given back here.
        // Success without an object becomes E_UNEXPECTED, so a caller that sees success has a
        // pointer it can use.
        if (FAILED(hr) || (SUCCEEDED(hr) && made == nullptr)) {
            if (made != nullptr)
                made->Release();
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
        *object = made;
        return hr;
    }

    HRESULT LockServer(BOOL lock) override
    {
        ComRpc_Encoder arguments;
        arguments.PutI32(lock);
        return Invoke(kLockServer, arguments);
    }
};

IUnknown* MakeClassFactoryProxy(std::shared_ptr<ComRpc_Port> port, uint32_t target)
{
    return new ClassFactoryProxy(std::move(port), target);
}

// Returns false only for an unknown method or arguments that do not decode, which Answer turns
// into RPC_E_SERVER_CANTUNMARSHAL_DATA. A failure of the factory itself is a decoded call: its
// HRESULT goes into the reply.
bool ClassFactoryStub(ComRpc_Port& port, IUnknown* object, uint16_t method,
                      ComRpc_Decoder& arguments, ComRpc_Encoder& reply)
{
    auto* factory = static_cast<IClassFactory*>(object);
    if (method == kCreateInstance) {
        IUnknown* outer = nullptr;
        GUID iid{};
        // The outer is read first, so it may already hold a reference when the iid or the end
        // check fails.
        if (!ComRpc_GetInterface(port, arguments, IID_IUnknown, outer) ||
            !arguments.GetGuid(iid) || !arguments.Finished()) {
            if (outer != nullptr)
                outer->Release();
            return false;
        }
        // Without a factory the arguments are only checked: the result is true and the reply stays
        // empty.
        if (factory == nullptr) {
            if (outer != nullptr)
                outer->Release();
            return true;
        }
        void* made = nullptr;
        // An object that could not travel is not made at all.
        HRESULT hr = ComRpc_FindInterface(iid) == nullptr ? E_NOINTERFACE
                                                          : factory->CreateInstance(outer, iid, &made);
        if (outer != nullptr)
            outer->Release();
        // The result comes first, and the interface follows only on success.
        reply.PutU32(static_cast<uint32_t>(hr));
        if (SUCCEEDED(hr)) {
            auto* instance = static_cast<IUnknown*>(made);
            ComRpc_PutInterface(port, reply, instance, iid);
            // CreateInstance handed over a reference, which is let go only once the instance has
            // been put into the reply.
            if (instance != nullptr)
                instance->Release();
        }
        return true;
    }
    if (method == kLockServer) {
        int32_t lock = 0;
        if (!arguments.GetI32(lock) || !arguments.Finished())
            return false;
        if (factory == nullptr)
            return true;
        reply.PutU32(static_cast<uint32_t>(factory->LockServer(lock)));
        return true;
    }
    return false;
}

// The number is one past the last method: 5 lets 3 and 4 through Dispatch and refuses 5. A new
// method needs it raised as well as a branch in the stub.
const ComRpc_Interface kBaseInterfaces[] = {
    {&IID_IUnknown, "IUnknown", 3, &NoMethods, &MakeUnknownProxy},
    {&IID_IClassFactory, "IClassFactory", 5, &ClassFactoryStub, &MakeClassFactoryProxy},
};

} // namespace

std::span<const ComRpc_Interface> ComRpc_BaseInterfaces()
{
    return kBaseInterfaces;
}
