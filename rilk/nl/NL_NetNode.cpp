// The peer records of the network layer.
#include "NL_NetNode.h"

#include "NL_NetPort.h"
#include "Sys.h"

// Gates a peer's sending by its state: Open admits frames to the shared port, and Close stops them
// without closing that port.
NL_NetLink::~NL_NetLink() = default;

NL_NetNode::NL_NetNode(const NL_NetAddress& address, NL_NetPort* port)
    : NL_NetLink(address), iPort_p(port)
{
}

bool NL_NetNode::Open()
{
    if (iState == OPEN)
        return false;
    iState = OPEN;
    return true;
}

bool NL_NetNode::Send(OseBaseMessage** block, uint32_t length)
{
    if (iState == OPEN && iPort_p)
        return iPort_p->SendToTimeout(iAddress, block, length, -1);
    // Frees the block here as well, so callers never keep it after false.
    if (block)
        Sys::FreeMsg(block);
    return false;
}

bool NL_NetNode::Receive(OseBaseMessage**)
{
    return false;
}

int NL_NetNode::Close()
{
    iState = IDLE;
    return 1;
}
