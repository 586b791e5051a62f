// The frames of the diagnosis reader protocol: up to five remote readers
// fetch the records of a rilk's diagnosis log from UDP port 6011 of its
// address, one record per answer. Both sides use this codec: the service in
// rilk (DiagTask) and the readers (DiagReaderClient).
//
// Every frame is a MsgHead frame (nl/NL_MsgHead.h). The codec works on the
// frame as a block in memory: the wire bytes are the block from byte 4, so a
// wire offset is the memory offset less 4. Wire offsets, all fields
// big-endian behind the head:
//
//   requests (reader -> service)       wire length   body
//   90000 read first                   44            32 reader id, 36 IPv4
//   90001 read next                    44               address, 40 UDP port
//   90002 read last                    44               of the reader (u16)
//   90003 read previous                44
//   90004 read current (again)         44
//   90005 register                     40            32 address, 36 port (u16)
//   90006 release                      44            as 90000
//
//   answers (service -> reader): type at 12, source 6011 at 16, frame
//   length at 24, status at 28
//   90007 read answer                  68  20: the request's source field;
//                                          28: status; 32-63: the record
//                                          (zeros unless status 0) in the
//                                          order seconds, milliseconds,
//                                          event id, severity, four
//                                          parameters; 64: answer counter
//   90008 register answer              36  20: the request's source field;
//                                          28: 0 registered, 1 all busy;
//                                          32: reader id 1-5 (0 when busy)
//   90009 release answer               32  20: the request's source field
//   90010 register again               32  20: the requester's UDP port as
//                                          a 32-bit number
//
// Wire bytes 0-3 are 0 and wire 8 holds the wire length little-endian, as
// in every frame of rilk.
#ifndef DIAG_READER_WIRE_H
#define DIAG_READER_WIRE_H

#include <cstddef>
#include <cstdint>

#include "DiagSysLog.h"
#include "Sys_ByteCursor.h"

namespace DiagFrame {
constexpr uint32_t ReadFirst = 90000;
constexpr uint32_t ReadNext = 90001;
constexpr uint32_t ReadLast = 90002;
constexpr uint32_t ReadPrevious = 90003;
constexpr uint32_t ReadCurrent = 90004;
constexpr uint32_t Register = 90005;
constexpr uint32_t Release = 90006;
constexpr uint32_t ReadAnswer = 90007;
constexpr uint32_t RegisterAnswer = 90008;
constexpr uint32_t ReleaseAnswer = 90009;
constexpr uint32_t RegisterAgain = 90010;

// The service's port, and the value of its answers' source field.
constexpr uint16_t ServicePort = 6011;
} // namespace DiagFrame

// Status of a read answer (90007).
namespace DiagReadStatus {
constexpr uint16_t Record = 0;     // a record follows
constexpr uint16_t LogEmpty = 1;   // the log holds no record
constexpr uint16_t NoPosition = 2; // read next, previous or current before a read first or last
constexpr uint16_t NoFurther = 3;  // no further record in that direction
} // namespace DiagReadStatus

// Status of a register answer (90008).
namespace DiagRegisterStatus {
constexpr uint16_t Registered = 0;
constexpr uint16_t AllBusy = 1;
} // namespace DiagRegisterStatus

// A request as the codec reads and writes it. Address and port in host
// order; `readerId` is not sent in a registration.
struct DiagRequest
{
    uint32_t frameType = 0;
    uint32_t source = 0; // the head's source field, copied back into the answer
    uint32_t readerId = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    bool operator==(const DiagRequest&) const = default;
};

// An answer as the codec reads and writes it; each frame type carries the
// fields its layout has (status: 90007 and 90008, record and counter: 90007,
// reader id: 90008).
struct DiagAnswer
{
    uint32_t frameType = 0;
    uint32_t source = DiagFrame::ServicePort;
    uint32_t destination = 0;
    uint16_t status = 0;
    DiagRecord record;
    uint32_t counter = 0;
    uint32_t readerId = 0;
};

// Wire length of a request (90000-90006) or answer (90007-90010) type; 0 for
// any other type.
uint32_t DiagFrameLength(uint32_t frameType);

// Writes a frame into the block of `size` bytes at `block` as it goes on
// the wire from byte 4: receiver and sender words 0, messageLength and frame
// length the wire length (a block handed to NL_NetPort must carry its block
// length in messageLength instead; the port writes the wire length back).
// Returns the block length (wire length + 4), or 0, nothing usable written,
// when the type is not one of the side's or the block is too small. Bytes a
// layout does not use are written as zeros.
uint32_t DiagEncodeRequest(const DiagRequest& request, uint8_t* block, size_t size);
uint32_t DiagEncodeAnswer(const DiagAnswer& answer, uint8_t* block, size_t size);

// Reads a received frame: `block` holds `size` bytes, the wire bytes from
// byte 4 (as the receive path delivers them). False when the frame is not a
// request (90000-90006) or an answer (90007-90010), when the frame length
// field is not the wire length, or when it is shorter than its type's wire
// length; a longer frame is read up to its type's length.
bool DiagDecodeRequest(const uint8_t* block, size_t size, DiagRequest& request);
bool DiagDecodeAnswer(const uint8_t* block, size_t size, DiagAnswer& answer);

// Reads the 32 bytes of a record (seconds, milliseconds, event id,
// severity, four parameters) at the cursor. False, the cursor short, when
// they are not all there.
bool DiagDecodeRecord(Sys_ReadCursor& in, DiagRecord& record);

#endif
