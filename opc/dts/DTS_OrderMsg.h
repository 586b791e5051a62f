// The messages through which a controller link hands its dynamic write
// orders to the communication process: the add-order message (143001), whose
// bytes from 40 on are the link order record that the communication process
// passes to its KK control as 51007, and the delete-order message (143002).
//
// Layouts (the 16-byte head in host order, every field behind it in network
// order, every byte not named zero):
//
//   add order, 1072 + 12 * n bytes for n ranges
//     0 head: event 143001, thread ids (set when sent), length
//    40 u16 number of order records (1)      42 2 bytes not used
//    44 u32 link id    48 u16 order id    50 u16 0    52 u16 0
//    54 u16 range count n    56 u8 order type 11    57 3 bytes not used
//    60 n ranges of 12 bytes: srcPool, descStart, byteLen, descCount,
//       destPool (u16 each), 2 bytes not used
//    60 + 12 * n the values, range after range, tag after tag as
//       DTS_EnTag::StreamOut writes them; the rest of the block not used
//
//   delete order, 48 bytes
//     0 head: event 143002, thread ids, length 48
//    40 u32 link id    44 u16 order id    46 2 bytes not used
#ifndef DTS_ORDERMSG_H
#define DTS_ORDERMSG_H

#include "Sys_Signals.h"

#include <cstddef>
#include <cstdint>

// One range of consecutive descriptors of one pool in an add-order message.
struct RangeDef {
    uint16_t srcPool = 0;   // local id of the write pool (its index)
    uint16_t descStart = 0; // local descriptor id (index) of the first tag
    uint16_t byteLen = 0;   // bytes of the range's values (sum of DTS_EnTag::DDMemSize)
    uint16_t descCount = 0; // descriptors: 1 per tag, 2 per Modbus real
    uint16_t destPool = 0;  // the pool's id at the partner (its remote pool id)
};

namespace DTS_OrderMsg {

constexpr uint32_t kAddOrderSignal = SysSig::VantorToRilk + 1; // 143001
constexpr uint32_t kOrderIdSignal = SysSig::VantorToRilk + 2;  // 143002

// The add-order message.
constexpr uint32_t kRecordOffset = 40;
constexpr uint32_t kRangesOffset = 60;
constexpr uint32_t kRangeSize = 12;
constexpr uint32_t kAddOrderFixedSize = 1072;
constexpr uint8_t kDynWriteOrderType = 11;
// Bytes left for the values, whatever the number of ranges.
constexpr uint32_t kValueSpace = kAddOrderFixedSize - kRangesOffset;

constexpr uint32_t AddOrderSize(size_t ranges)
{
    return kAddOrderFixedSize + kRangeSize * static_cast<uint32_t>(ranges);
}

// The delete-order message.
constexpr uint32_t kOrderIdMsgSize = 48;

} // namespace DTS_OrderMsg

#endif
