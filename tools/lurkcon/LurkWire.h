// The reader protocol as the console reader speaks it to the diagnosis
// service of a rilk (UDP port 6011). Offsets in the datagram, all numbers
// big-endian, every byte not listed 0:
//
//   register (90005), 40 bytes   12 message id, 24 u16 length 40,
//                                32 local IPv4 address, 36 u16 local port
//   read (90000 first,           12 message id, 24 u16 length 44,
//   90001 next), 44 bytes        32 reader id, 36 local IPv4 address,
//                                40 u16 local port
//   register answer (90008)      28 u16 status (1 all readers busy),
//                                32 reader id
//   read answer (90007)          12 message id, 28 u16 status (0 a record
//                                follows, 3 no record now, other: start
//                                again), 32 the record: seconds,
//                                milliseconds, event id, severity, four
//                                parameters (u32 each)
//   register again (90010)       12 message id
//
// The requests are the service's own (dd/DiagReaderWire.h) except for the
// word at 8, which this layout leaves 0. The answers are read by this
// layout, which asks less of them than the service's codec (note 1).
#ifndef LURK_WIRE_H
#define LURK_WIRE_H

#include <cstddef>
#include <cstdint>

#include "DiagReaderWire.h"

constexpr uint32_t DI_READ_FIRST = DiagFrame::ReadFirst;
constexpr uint32_t DI_READ_NEXT = DiagFrame::ReadNext;
constexpr uint32_t DI_REGISTER_READER = DiagFrame::Register;
constexpr uint32_t DI_READ_ANSWER = DiagFrame::ReadAnswer;
constexpr uint32_t DI_REGISTER_ANSWER = DiagFrame::RegisterAnswer;
constexpr uint32_t DI_REREGISTER = DiagFrame::RegisterAgain;
constexpr uint16_t DI_SERVICE_PORT = DiagFrame::ServicePort;

// The longest request, and the receive buffer of the answers.
constexpr size_t LURK_MAX_REQUEST = 44;
constexpr size_t LURK_RECEIVE_BUFFER = 1460;

// An answer as the console reader reads it: each message id has the fields
// its layout lists (status: 90007 and 90008; reader id: 90008; record:
// 90007 with status 0).
struct LurkAnswer
{
    uint32_t messageId = 0;
    uint16_t status = 0;
    uint32_t readerId = 0;
    DiagRecord record;
};

// Writes a register or read request (`request.frameType` 90005, 90000 or
// 90001; address and port in host order) into `wire`. Its length (40 or
// 44), or 0 when the type is none of these or `size` is too small.
size_t LurkEncodeRequest(const DiagRequest& request, uint8_t* wire, size_t size);

// Reads the `length` bytes of a datagram as an answer. False when it is
// none: a message id other than 90007, 90008 and 90010, or too short for
// the fields of its id (a 90008 shorter than 36 bytes, a 90007 shorter than
// 30, or shorter than 64 with status 0).
bool LurkDecodeAnswer(const uint8_t* wire, size_t length, LurkAnswer& answer);

// Notes
// 1. The service sends its answers whole (90007 with its answer counter at
//    64, a frame length at 24), but the console reader reads only what its
//    layout lists, so a record answer of 64 bytes serves it. What it never
//    does is read a field the datagram did not bring: a short answer is no
//    answer, not a record or a reader id of zeros.

#endif
