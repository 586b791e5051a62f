// The protocol words of the link between vantor and the OPC stub of a
// communication process: interface version 5 (the stub says it is alive,
// 142170, between its other messages; since 4 the write data's records carry
// the write's number), record size 56 and the constant third word 4.
// vantor announces all three in its subscription and
// the stub accepts it only when all three equal its own; the base
// configuration carries the first two (interfaceVersion, recordSize), both
// in what vantor sends and in master control's global copy.
#ifndef KOE_PROTOCOL_WORDS_H
#define KOE_PROTOCOL_WORDS_H

#include <cstdint>

namespace KOE_ProtocolWords {
constexpr uint16_t INTERFACE_VERSION = 5;
constexpr uint16_t RECORD_SIZE = 56;
constexpr uint16_t THIRD_WORD = 4;
} // namespace KOE_ProtocolWords

#endif
