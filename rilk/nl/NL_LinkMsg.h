// NL_LinkMsg: the message of an acknowledged link (NL_LinkHandler,
// NL_LinkQueue): a message block whose link fields follow the 16-byte head.
// Bytes 16-26 are in host order; the open parameters at 28-40 travel in
// network order. The fields are read and written with the byte cursor over
// the block's own length, so a short block reads as zeros and takes no write.
#ifndef NL_LINK_MSG_H
#define NL_LINK_MSG_H

#include <cstdint>

#include "OseBaseMessage.h"

namespace NL_LinkMsg {

// Field offsets.
constexpr uint32_t OFS_PARTNER = 16;  // u32 host
constexpr uint32_t OFS_SEQUENCE = 20; // u16 host
constexpr uint32_t OFS_ACK = 22;      // u16 host
constexpr uint32_t OFS_COMMAND = 24;  // u16 host
constexpr uint32_t OFS_LENGTH = 26;   // u16 host
constexpr uint32_t OFS_WINDOW = 28;   // the open parameters, u16 big-endian
constexpr uint32_t OFS_RESEND_MS = 30;
constexpr uint32_t OFS_MAX_RESENDS = 32;
constexpr uint32_t OFS_ACK_DELAY_MS = 34;
constexpr uint32_t OFS_ACK_BATCH = 36;
constexpr uint32_t OFS_TOLERANCE = 38;
constexpr uint32_t OFS_LINK_ID = 40;

constexpr uint32_t CONTROL_SIZE = 28; // acknowledge, resync, close
constexpr uint32_t OPEN_SIZE = 42;

// Commands.
constexpr uint16_t CMD_SEND = 1;
constexpr uint16_t CMD_DATA = 2;
constexpr uint16_t CMD_ACK = 3;
constexpr uint16_t CMD_RESYNC = 4;
constexpr uint16_t CMD_OPEN = 5;
constexpr uint16_t CMD_OPEN_REQUEST = 6;
constexpr uint16_t CMD_CLOSE = 7;
constexpr uint16_t CMD_CLOSE_REQUEST = 8;
// From here on a derived link's own commands: numbered data messages that
// keep their command on the way.
constexpr uint16_t CMD_FIRST_OWN = 128;

uint16_t Get16(const OseBaseMessage* msg, uint32_t offset);
uint32_t Get32(const OseBaseMessage* msg, uint32_t offset);
void Put16(OseBaseMessage* msg, uint32_t offset, uint16_t value);
void Put32(OseBaseMessage* msg, uint32_t offset, uint32_t value);
uint16_t GetBe16(const OseBaseMessage* msg, uint32_t offset);
void PutBe16(OseBaseMessage* msg, uint32_t offset, uint16_t value);

inline uint16_t Command(const OseBaseMessage* msg) { return Get16(msg, OFS_COMMAND); }
inline uint16_t Sequence(const OseBaseMessage* msg) { return Get16(msg, OFS_SEQUENCE); }
inline uint16_t Ack(const OseBaseMessage* msg) { return Get16(msg, OFS_ACK); }
inline uint16_t Length(const OseBaseMessage* msg) { return Get16(msg, OFS_LENGTH); }
inline uint32_t Partner(const OseBaseMessage* msg) { return Get32(msg, OFS_PARTNER); }

// A link message whose fields can be trusted: at least 28 bytes (42 for an
// open or open request), and its length at 26 at least that and within the
// block.
bool IsWellFormed(const OseBaseMessage* msg);

// A copy of the first `length` bytes of `msg` (its length at 26) as a new
// block of that size.
OseBaseMessage* Copy(const OseBaseMessage* msg);

} // namespace NL_LinkMsg

// Fills signal, command and length (at 26) of a new link message, and its
// messageLength.
void NL_InitMsg(OseBaseMessage* msg, uint32_t signal, uint16_t command, uint16_t length);

// A new zeroed link message of `length` bytes with those fields.
OseBaseMessage* NL_AllocLinkMsg(uint32_t signal, uint16_t command, uint16_t length);

// Reports of the acknowledged links (parameters: source line, then the values named).
namespace NL_Event {
constexpr uint32_t LinkIdMismatch = 80000;    // received id, own id
constexpr uint32_t AckFailClosed = 80001;     // ack, last received, state
constexpr uint32_t AckFailOpen = 80002;       // ack, last received, state
constexpr uint32_t DataNotOpen = 80004;       // state, sequence, ack (also: open while resyncing or closing)
constexpr uint32_t ResyncNotOpen = 80006;     // 0, last received, state
constexpr uint32_t TwinResync = 80011;        // started here
constexpr uint32_t TwinRefused = 80012;       // state
constexpr uint32_t BadMessage = 80013;        // signal, command, length
constexpr uint32_t TwinLost = 80014;          // state, pending count, age of the oldest in ms (0: the pipe was lost)
constexpr uint32_t TwinWatchdog = 80016;      // state
constexpr uint32_t TwinVersion = 80018;       // the twin's version word (0: it sent data before any), this one's
constexpr uint32_t ResendTimerIdle = 80027;   // pending count, period
constexpr uint32_t AckEmptyQueue = 80030;     // ack, last acknowledged, last sent
constexpr uint32_t AckNoPending = 80031;      // ack, last acknowledged, last sent (ERR)
constexpr uint32_t AckTooLate = 80033;        // ack, last acknowledged, last sent
} // namespace NL_Event

// Timer events of a link queue.
namespace NL_Timer {
constexpr uint32_t Ack = 80001;
constexpr uint32_t Resend = 80002;
} // namespace NL_Timer

#endif
