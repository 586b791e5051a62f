// The messages through which a controller link of vantor hands its dynamic
// write orders to the communication process: the add-order message
// (143001), whose bytes from 40 on are the link order record that the
// communication process passes to its KK control as 51007, and the
// delete-order message (143002).
//
// Layouts (the 16-byte head in host order, every field behind it in network
// order, every byte not named zero):
//
//   add order, 1072 + 12 * n bytes for n ranges
//     0 head: event 143001, thread ids (set when sent), length
//    40 the link order record (KOE_LinkOrder.h), order type 11, n ranges
//    60 + 12 * n the values, range after range, tag after tag as
//       DTS_EnTag::StreamOut writes them; the rest of the block not used
//
//   delete order, 48 bytes
//     0 head: event 143002, thread ids, length 48
//    40 u32 link id    44 u16 order id    46 2 bytes not used
#ifndef KOE_ORDER_MSG_H
#define KOE_ORDER_MSG_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KOE_LinkOrder.h"
#include "KOE_MsgCodec.h"
#include "KOE_Signals.h"

namespace KOE_OrderMsg {

// The add-order message.
constexpr uint32_t kRecordOffset = 40;
constexpr uint32_t kRangesOffset = 60;
constexpr uint32_t kAddOrderFixedSize = 1072;
// Bytes left for the values, whatever the number of ranges.
constexpr uint32_t kValueSpace = kAddOrderFixedSize - kRangesOffset;

constexpr uint32_t AddOrderSize(size_t ranges)
{
    return kAddOrderFixedSize + KOE_LinkOrder::kRangeSize * static_cast<uint32_t>(ranges);
}

// The delete-order message.
constexpr uint32_t kOrderIdMsgSize = 48;

} // namespace KOE_OrderMsg

// An add-order message as its reader sees it: the record and the values of
// its ranges (sum of their byte lengths).
struct KOE_AddOrder
{
    KOE_LinkOrder record;
    std::vector<uint8_t> values;
    bool operator==(const KOE_AddOrder&) const = default;
};

struct KOE_DeleteOrder
{
    uint32_t linkId = 0;
    uint16_t orderId = 0;
    bool operator==(const KOE_DeleteOrder&) const = default;
};

// KOD_DynOrderDone (142221, 20 bytes, host order), the communication
// process's report that a write order added at run time has its answer:
// 16 u16 order id; 18 u8 bus number of the instance (1 or 2); 19 u8 1 when
// the answer was accepted and written, 0 when refused.
struct KOD_DynOrderDone
{
    static constexpr uint32_t kSize = 20;
    uint16_t orderId = 0;
    uint8_t busNumber = 0;
    uint8_t accepted = 0;
    bool operator==(const KOD_DynOrderDone&) const = default;
};
WB_MsgPtr KOE_Encode(const KOD_DynOrderDone& msg);
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_DynOrderDone& msg);

// KOD_LinkActive / KOD_LinkDead (142180-142183, 20 bytes, host order): a
// peer node became reachable or unreachable, 142180/142181 for the active
// link, 142182/142183 for the standby link: 16 u32 node id.
struct KOD_LinkState
{
    static constexpr uint32_t kSize = 20;
    uint32_t signal = 0; // one of the four
    uint32_t nodeId = 0;
    bool operator==(const KOD_LinkState&) const = default;
};
WB_MsgPtr KOE_Encode(const KOD_LinkState& msg);
// Refuses a signal other than the four.
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_LinkState& msg);

// KOD_DDTimeout (142150, 18 bytes, host order): a supervised pool of the
// data dictionary was not written in time: 16 u16 pool index.
struct KOD_DDTimeout
{
    static constexpr uint32_t kSize = 18;
    uint16_t poolId = 0;
    bool operator==(const KOD_DDTimeout&) const = default;
};
WB_MsgPtr KOE_Encode(const KOD_DDTimeout& msg);
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_DDTimeout& msg);

// KOD_OrderFailed (142222, 28 bytes, host order): an order of a link failed:
// 16 u32 link id (the peer's node id); 20 u16 order id; 22 u8 cyclic flag (0 when no order is
// known); 23 u8 bus number of the instance (1 or 2); 24 u32 order kind
// (0xFFFF when no order is known).
struct KOD_OrderFailed
{
    static constexpr uint32_t kSize = 28;
    uint32_t linkId = 0; // the node id of the link
    uint16_t orderId = 0;
    uint8_t cyclic = 0;
    uint8_t busNumber = 0;
    uint32_t kind = 0xFFFF;
    bool operator==(const KOD_OrderFailed&) const = default;
};
// The order kinds of a failure report that read the peer's data: a read
// order (1) and a multi read order (9).
inline bool KOE_IsReadOrderKind(uint32_t kind) { return kind == 1 || kind == 9; }
WB_MsgPtr KOE_Encode(const KOD_OrderFailed& msg);
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_OrderFailed& msg);

// KOD_TokenTimes (142161, 28 bytes, host order): the token times of the
// last window of the ring: 16 u32 minimum; 20 u32 maximum; 24 u32 mean, in
// milliseconds.
struct KOD_TokenTimes
{
    static constexpr uint32_t kSize = 28;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t mean = 0;
    bool operator==(const KOD_TokenTimes&) const = default;
};
WB_MsgPtr KOE_Encode(const KOD_TokenTimes& msg);
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_TokenTimes& msg);

// KOD_DataUpdate (142171, 16 bytes, the head alone): the station released
// the token.
struct KOD_DataUpdate
{
    static constexpr uint32_t kSize = 16;
    bool operator==(const KOD_DataUpdate&) const = default;
};
WB_MsgPtr KOE_Encode(const KOD_DataUpdate& msg);
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_DataUpdate& msg);

// KOD_LedInfo (142160, 20 bytes, host order): 16 u32 the LED bit field of
// the instance (bit 2 Primary, 5 Secondary, 6 Redundant, 7 Mono).
struct KOD_LedInfo
{
    static constexpr uint32_t kSize = 20;
    uint32_t leds = 0;
    bool operator==(const KOD_LedInfo&) const = default;
};
WB_MsgPtr KOE_Encode(const KOD_LedInfo& msg);
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_LedInfo& msg);

// Writes the record into an add-order block of AddOrderSize(ranges) bytes
// and gives the writer of its values (from byte 60 + 12 * n to the end).
Sys_WriteCursor KOE_WriteAddOrder(OseBaseMessage* block, const KOE_LinkOrder& record);
// Fills a delete-order block of 48 bytes.
void KOE_WriteDeleteOrder(OseBaseMessage* block, const KOE_DeleteOrder& order);

// Refuses a block shorter than the record, its ranges or their values.
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_AddOrder& msg);
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_DeleteOrder& msg);

#endif
