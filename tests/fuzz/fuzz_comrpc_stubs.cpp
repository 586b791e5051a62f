// Fuzz target of the argument decoders of every method of every interface
// that travels: the first byte picks the interface (its place in the
// tables), the second the method, the rest is the call's body. The stub
// runs without an object, so it only decodes: whatever it reads, it must
// neither write a reply nor leak what it had made (interface arguments
// become proxies of a port that sends nothing).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ComRpc_Port.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// A port that makes proxies and sends nothing.
class IdlePort : public ComRpc_Port
{
public:
    uint32_t Export(IUnknown*, REFIID) override { return kComRpcNullTarget; }
    HRESULT Import(uint32_t target, REFIID iid, void** object) override
    {
        *object = nullptr;
        const ComRpc_Interface* entry = ComRpc_FindInterface(iid);
        if (target == kComRpcNullTarget || entry == nullptr)
            return target == kComRpcNullTarget ? S_OK : E_NOINTERFACE;
        *object = entry->makeProxy(shared_from_this(), target);
        return S_OK;
    }
    HRESULT Call(uint32_t, uint16_t, ComRpc_Bytes, ComRpc_Bytes&) override
    {
        Check(false); // decoding never calls out
        return RPC_E_DISCONNECTED;
    }
    void SendRelease(uint32_t) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    std::vector<const ComRpc_Interface*> all;
    for (auto table : {ComRpc_BaseInterfaces(), ComRpc_OpcInterfaces()})
        for (const ComRpc_Interface& entry : table)
            all.push_back(&entry);
    const ComRpc_Interface& entry = *all[data[0] % all.size()];
    const auto method = static_cast<uint16_t>(data[1] % (entry.methodCount + 1));
    auto port = std::make_shared<IdlePort>();
    ComRpc_Decoder in(data + 2, size - 2);
    ComRpc_Encoder reply;
    const bool decoded = entry.stub(*port, nullptr, method, in, reply);
    Check(reply.Bytes().empty());
    if (decoded)
        Check(in.Finished());
    return 0;
}
