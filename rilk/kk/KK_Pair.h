// What the primary and the secondary side of the redundant pair share: the
// mode class of the operating mode, the look-up of a node's link as the
// pair uses it, the sending of the pair's 36-byte frames to address 1 of a
// node's link, and the local and twin tasks they address.
#ifndef KK_PAIR_H
#define KK_PAIR_H

#include <atomic>
#include <cstdint>

#include "NL_NetPort.h"
#include "OseBaseMessage.h"

class KK_Control;

namespace KK_Pair {

// The operating mode with its stopped bit (0x02) set.
constexpr uint32_t ModeClass(uint32_t mode)
{
    return mode | 0x02;
}

// Whether a lost primary is handed to the local primary side, and the
// supervision of a lost secondary searches again: not while starting
// (mode 1), and only in the mode classes 2, 6, 10 and 0x42.
constexpr bool HandsOver(uint32_t mode)
{
    const uint32_t modeClass = ModeClass(mode);
    return mode != 1 &&
           (modeClass == 2 || modeClass == 6 || modeClass == 10 || modeClass == 0x42);
}

// A node's link as the pair reads it.
struct Node
{
    bool known = false;
    uint32_t address = 0;   // address 1, network order; 0 = none
    uint32_t classWord = 0; // possiblerole
    uint32_t linkWord = 0;  // token group
    uint32_t ownLimit = 0;
};

Node Find(KK_Control& control, uint32_t nodeId);

// Sends a pair frame (the head alone) of `type` from the own node to
// address 1 of the node's link at UDP port `port`, from `from`; nothing
// without a link, an address or an open port. True when it went.
bool SendFrame(KK_Control& control, NL_NetPort& from, uint32_t nodeId, uint32_t type,
               uint16_t port);

// The source node of a received frame (0xFFFFFFFF without a whole head).
uint32_t SourceOf(const OseBaseMessage* frame);

// A task of this instance: the control object's word, else the task
// table's id.
inline uint32_t LocalTask(const std::atomic<uint32_t>& word, uint32_t tableId)
{
    const uint32_t task = word.load();
    return task != 0 ? task : tableId;
}

// Sends `msg` to `task` (freed when the task is not known).
void SendTo(OseBaseMessage** msg, uint32_t task, uint32_t sender);

// A twin note of `signal` with its words to the twin task `twin` over the
// twin link (nothing when the twin task is not known).
void ToTwin(uint32_t twin, uint32_t signal, uint32_t first = 0, uint32_t second = 0);

} // namespace KK_Pair

#endif
