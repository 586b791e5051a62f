// OseBaseMessage: the 16-byte head that every message block starts with.
// A message block is one allocation from Sys::AllocMsg and has exactly one
// owner: Sys::Send takes it from the sender (the sender's pointer becomes
// null) and the receiving task owns it after Sys::Receive; the owner frees it
// with Sys::FreeMsg or passes it on by another send.
#ifndef OSE_BASE_MESSAGE_H
#define OSE_BASE_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The head of every message block, in host byte order. Its layout travels
// unchanged inside the pipe frames between the programs, so it is fixed to
// the byte.
struct OseBaseMessage
{
    uint32_t sig_no;        // signal number: what the message is; set by its creator
    uint32_t receiver;      // thread id of the receiving task; set by Sys::Send
    uint32_t sender;        // thread id of the sender, where a reply goes; set by Sys::Send
    uint32_t messageLength; // whole block in bytes, head included; set by its creator
};
static_assert(sizeof(OseBaseMessage) == 16, "the message head is 16 bytes");
static_assert(std::is_standard_layout_v<OseBaseMessage>, "the message head is a plain layout");
static_assert(offsetof(OseBaseMessage, receiver) == 4 && offsetof(OseBaseMessage, sender) == 8 &&
                  offsetof(OseBaseMessage, messageLength) == 12,
              "the message head's words lie at 0, 4, 8 and 12");

#endif
