// The check of where a frame of the controller network came from.
#include "KK_PeerSource.h"

#include <string>

#include "KK_Control.h"
#include "Sys.h"

bool KK_PeerSource::Admit(KK_Control& control, const OseBaseMessage& frame, uint32_t node, uint32_t type,
                          Rule rule, Sys_SourceLog& drops)
{
    NL_NetAddress from;
    if (!Sys::DatagramSource(&frame, from.address, from.port)) {
        // The process's own frames need no source; any other frame without
        // one cannot show where it came from.
        if (Sys::IsOwnFrame(&frame))
            return true;
        drops.Drop(from, "Frame of no known source dropped,",
                   "node " + std::to_string(node) + ", type " + std::to_string(type));
        return false;
    }
    bool known = false;
    bool placed = false;
    {
        auto guard = control.ReadGuard();
        if (const KK_KovaLink* link = control.FindLink(node)) {
            known = true;
            const NL_NetAddress& at = link->GetAddress1();
            placed = at.address != 0 && from.address == at.address &&
                     (rule == Rule::Ring || from.port == at.port);
        }
    }
    if (placed || (!known && rule == Rule::Ring))
        return true;
    drops.Drop(from,
               known ? "Frame from another place than its node's dropped,"
                     : "Order frame of a node without a link dropped,",
               "node " + std::to_string(node) + ", type " + std::to_string(type));
    return false;
}
