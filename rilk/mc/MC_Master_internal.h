// What the files of master control share: the initial state of its tables
// and the writer of its answers to a requester.
#ifndef MC_MASTER_INTERNAL_H
#define MC_MASTER_INTERNAL_H

#include <cstdint>

#include "MC_Master.h"
#include "OseBaseMessage.h"
#include "TOF_State.h"

// State 0, MC_Idle.
const TOF_State<MC_Master>& MC_MasterInitialState();

namespace MC_Answer {
constexpr uint32_t SIZE = 40;
constexpr uint32_t CODE_OFFSET = 36;
// A new programming answer of `length` bytes (at least 36) to `request`:
// hdlcLen = length and the request's word at 32 copied back (0 when the
// request is too short to carry one). The rest is zero.
OseBaseMessage* New(const OseBaseMessage& request, uint32_t signal, uint32_t length);
// Sends a 40-byte `signal` with `code` at byte 36 in host order, as every
// answer code of the programming side, to the request's sender.
void Send(const OseBaseMessage& request, uint32_t signal, uint32_t code);
} // namespace MC_Answer

#endif
