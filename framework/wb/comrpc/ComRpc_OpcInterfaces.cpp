// The OPC and data-transfer interfaces on the wire: the entries of the
// server's, the group's, the data-transfer and callback, and the
// enumerator interfaces in one table.
#include "ComRpc_Marshal_internal.h"

std::span<const ComRpc_Interface> ComRpc_OpcInterfaces()
{
    // Made once and never destroyed: a connection's reader may still look
    // an entry up while the process ends.
    static const auto* table = [] {
        auto* all = new std::vector<ComRpc_Interface>;
        for (auto part : {ComRpc_ServerInterfaces(), ComRpc_GroupInterfaces(),
                          ComRpc_TransferInterfaces(), ComRpc_EnumInterfaces()})
            all->insert(all->end(), part.begin(), part.end());
        return all;
    }();
    return *table;
}
