// The link order record: an order of a controller link over ranges of
// consecutive descriptors of data dictionary pools. It is the body of the
// configuration record KKC_AddLinkOrder (order type 9) and of vantor's
// add-order message 143001 (dynamic write order, type 11), each from byte 40
// of its message. All fields in network order; offsets below are those of
// the messages:
//
//   40 u16 number of order records (1)    42 2 bytes not used
//   44 u32 link id    48 u16 order id    50 u16 0    52 u16 0
//   54 u16 range count n    56 u8 order type    57 3 bytes not used
//   60 n ranges of 12 bytes: pool id, first descriptor id, byte length,
//      descriptor count, the pool's id at the partner (u16 each), 2 bytes
//      not used
#ifndef KOE_LINK_ORDER_H
#define KOE_LINK_ORDER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KOE_MsgCodec.h"

// One range of consecutive descriptors of one pool.
struct RangeDef {
    uint16_t srcPool = 0;   // local id of the pool (its index)
    uint16_t descStart = 0; // local descriptor id (index) of the first tag
    uint16_t byteLen = 0;   // bytes of the range's values (sum of DTS_EnTag::DDMemSize)
    uint16_t descCount = 0; // descriptors: 1 per tag, 2 per Modbus real
    uint16_t destPool = 0;  // the pool's id at the partner (its remote pool id)
    bool operator==(const RangeDef&) const = default;
};

struct KOE_LinkOrder
{
    static constexpr uint32_t kFixedSize = 20;
    static constexpr uint32_t kRangeSize = 12;
    static constexpr uint8_t kConfigOrderType = 9;     // KKC_AddLinkOrder
    static constexpr uint8_t kDynWriteOrderType = 11;  // add-order message

    uint16_t recordCount = 1;
    uint32_t linkId = 0;
    uint16_t orderId = 0;
    uint16_t orderParam1 = 0;
    uint16_t orderParam2 = 0;
    uint8_t orderType = 0;
    std::vector<RangeDef> ranges;

    size_t Size() const { return kFixedSize + kRangeSize * ranges.size(); }
    bool operator==(const KOE_LinkOrder&) const = default;
};

// Writes the record; false (the cursor short) when it does not fit or has
// more than 65,535 ranges.
bool KOE_PutLinkOrder(Sys_WriteCursor& out, const KOE_LinkOrder& order);
// Reads a record; a range count that runs past the cursor's end is refused
// before anything is read.
KOE_Decode KOE_GetLinkOrder(Sys_ReadCursor& in, KOE_LinkOrder& order);

#endif
