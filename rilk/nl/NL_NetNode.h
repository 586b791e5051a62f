// NL_NetNode: a peer reached over one of the task's ports. It sends only
// while open (1 -> Open -> 2 -> Close -> 1); its stored form in the
// configuration image is its 6-byte address (GetFlashSize).
#ifndef NL_NET_NODE_H
#define NL_NET_NODE_H

#include <cstdint>

#include "NL_NetLink.h"
#include "Sys_ByteCursor.h"

class NL_NetPort;

class NL_NetNode : public NL_NetLink
{
public:
    NL_NetNode() = default;
    // A node at `address` reached through `port` (not owned); state 1.
    NL_NetNode(const NL_NetAddress& address, NL_NetPort* port);
    NL_NetNode(const NL_NetNode&) = default;
    NL_NetNode& operator=(const NL_NetNode&) = default;

    // From state 1 or 3 to 2: true; in state 2: false.
    bool Open() override;
    // In state 2 the frame goes to the port's SendToTimeout; in any other
    // state the block is freed, *block cleared and false returned.
    bool Send(OseBaseMessage** block, uint32_t length) override;
    // Not supported: false.
    bool Receive(OseBaseMessage** block) override;
    // State 1; returns 1.
    int Close() override;

    static constexpr uint32_t GetFlashSize() { return NL_NetAddress::kStoredSize; }
    // The stored form: address, then port, as held (network order).
    bool EncodeFlash(Sys_WriteCursor& out) const { return iAddress.Encode(out); }
    // Reads the stored form; false, the node unchanged, when it is short.
    bool DecodeFlash(Sys_ReadCursor& in) { return iAddress.Decode(in); }

    NL_NetPort* GetPort() const { return iPort_p; }

private:
    NL_NetPort* iPort_p = nullptr;
};

#endif
