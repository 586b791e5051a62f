// The OPC and data-transfer interfaces on the wire.
#include "ComRpc_Port.h"

std::span<const ComRpc_Interface> ComRpc_OpcInterfaces()
{
    return {};
}
