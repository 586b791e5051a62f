// The protocol words of the OPC stub's subscription: interface version 3,
// record size 56 and the constant third word 4. Master control copies the
// first two into the base configuration; the stub checks all three.
#ifndef KOE_PROTOCOL_WORDS_H
#define KOE_PROTOCOL_WORDS_H

#include <cstdint>

namespace KOE_ProtocolWords {
constexpr uint16_t INTERFACE_VERSION = 3;
constexpr uint16_t RECORD_SIZE = 56;
constexpr uint16_t THIRD_WORD = 4;
} // namespace KOE_ProtocolWords

#endif
