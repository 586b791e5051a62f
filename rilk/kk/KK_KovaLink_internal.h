// What the two source files of a peer link's machines share (the protocol's
// machine in KK_LinkMachine.cpp, the turn's in KK_LinkTurn.cpp): where a
// twin note carries its fields, the bus instance of this process, and a
// block's bytes.
#ifndef KK_KOVA_LINK_INTERNAL_H
#define KK_KOVA_LINK_INTERNAL_H

#include <cstdint>

#include "MC_BaseConfig.h"
#include "OseBaseMessage.h"

namespace KK_LinkDetail {

// Where a twin note carries its fields.
constexpr uint32_t kNoteLengthAt = 26;
constexpr uint32_t kNoteNodeAt = 28;
constexpr uint32_t kNoteFlagAt = 36;

inline uint8_t BusNumber()
{
    return MC_BaseConfig::Get().busNumber == 2 ? 2 : 1;
}

inline const uint8_t* Bytes(const OseBaseMessage* msg)
{
    return reinterpret_cast<const uint8_t*>(msg);
}

} // namespace KK_LinkDetail

#endif
