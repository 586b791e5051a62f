// The OPC and data-transfer interfaces on the wire: the entries of the
// server's, the group's, the data-transfer and callback, and the
// enumerator interfaces in one table.
#include "ComRpc_Marshal_internal.h"

std::span<const ComRpc_Interface> ComRpc_OpcInterfaces()
{
    static const std::vector<ComRpc_Interface> table = [] {
        std::vector<ComRpc_Interface> all;
        for (auto part : {ComRpc_ServerInterfaces(), ComRpc_GroupInterfaces(),
                          ComRpc_TransferInterfaces(), ComRpc_EnumInterfaces()})
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }();
    return table;
}
