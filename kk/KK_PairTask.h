// What the primary and the secondary task share in routing their queues:
// the signal a received frame of the pair goes in with, and the check of a
// twin note's length.
#ifndef KK_PAIR_TASK_H
#define KK_PAIR_TASK_H

#include <cstdint>

#include "OseBaseMessage.h"

namespace KK_PairRoute {

// The frame type of a received frame (32250) for `ownNode` with a type in
// 51000-51048 and its type's fixed part; 0, with a log line for a bad
// head or a short frame, for any other (the block stays the caller's).
uint32_t FrameSignal(OseBaseMessage** frame, uint32_t ownNode);

// Whether a signal block holds the words of its pair note (true for a
// signal that is no pair note or one without words); a short one gets a
// log line.
bool WholeNote(const OseBaseMessage& msg);

// The timer id of an expiry (its word at 16), 0 for a block below the
// expiry's size.
uint32_t TimerSignal(const OseBaseMessage& msg);

// Tests: sees every message a pair task took from its queue, once it has
// been routed (on the task's thread), by the signal its Route answers.
using Spy = void (*)(uint32_t signal);
void SetSpy(Spy spy);
void Routed(uint32_t signal);

} // namespace KK_PairRoute

#endif
