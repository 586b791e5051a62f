// The base layer's interfaces on the wire: IUnknown (nothing but
// QueryInterface, which the connection answers itself).
#include "ComRpc_Port.h"

namespace {

IUnknown* MakeUnknownProxy(std::shared_ptr<ComRpc_Port> port, uint32_t target)
{
    return new ComRpc_Proxy<IUnknown>(std::move(port), target, IID_IUnknown);
}

bool NoMethods(ComRpc_Port&, IUnknown*, uint16_t, ComRpc_Decoder&, ComRpc_Encoder&)
{
    return false;
}

const ComRpc_Interface kBaseInterfaces[] = {
    {&IID_IUnknown, "IUnknown", 3, &NoMethods, &MakeUnknownProxy},
};

} // namespace

std::span<const ComRpc_Interface> ComRpc_BaseInterfaces()
{
    return kBaseInterfaces;
}
