// The interface lookup and the interface-pointer argument shared by every
// stub and proxy.
#include "ComRpc_Port.h"

namespace {

// A view only: the table passed in must outlive every later lookup, and setting another replaces
// it rather than adding to it.
std::span<const ComRpc_Interface> gExtraInterfaces;

} // namespace

void ComRpc_SetExtraInterfaces(std::span<const ComRpc_Interface> table)
{
    gExtraInterfaces = table;
}

const ComRpc_Interface* ComRpc_FindInterface(REFIID iid)
{
    // The first match wins, so an extra entry cannot override a base or OPC entry with the same
    // iid.
    for (auto table : {ComRpc_BaseInterfaces(), ComRpc_OpcInterfaces(), gExtraInterfaces})
        for (const ComRpc_Interface& entry : table)
            if (*entry.iid == iid)
                return &entry;
    return nullptr;
}

void ComRpc_PutInterface(ComRpc_Port& port, ComRpc_Encoder& out, IUnknown* object, REFIID iid)
{
    out.PutU32(object != nullptr ? port.Export(object, iid) : kComRpcNullTarget);
    out.PutGuid(iid);
}

bool ComRpc_GetInterface(ComRpc_Port& port, ComRpc_Decoder& in, REFIID iid, IUnknown*& object)
{
    object = nullptr;
    uint32_t target = 0;
    GUID named{};
    // The iid follows even a null target, so both are read before the null check to keep the
    // decoder in step.
    if (!in.GetU32(target) || !in.GetGuid(named))
        return false;
    if (!(named == iid)) {
        in.Refuse();
        return false;
    }
    if (target == kComRpcNullTarget)
        return true;
    void* proxy = nullptr;
    if (FAILED(port.Import(target, iid, &proxy))) {
        in.Refuse();
        return false;
    }
    // The caller must release this pointer, as Held does after a stub's call.
    object = static_cast<IUnknown*>(proxy);
    return true;
}
