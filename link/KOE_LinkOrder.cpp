// Writing and reading the link order record.
#include "KOE_LinkOrder.h"

#include <span>

bool KOE_PutLinkOrder(Sys_WriteCursor& out, const KOE_LinkOrder& order)
{
    if (order.ranges.size() > 0xFFFFu || out.Remaining() < order.Size()) {
        out.Take(out.Remaining() + 1); // marks the cursor short
        return false;
    }
    // The room of the whole record is checked above; the head and each
    // range go in as runs of fields around the two bytes left as they are.
    // The cursor and the ranges are taken into locals: the bytes written
    // might alias the caller's cursor and the list, which would then be
    // read again for every range.
    Sys_WriteCursor cursor = out;
    const std::span<const RangeDef> ranges(order.ranges);
    cursor.WriteU16BE(order.recordCount);
    cursor.Skip(2);
    cursor.WriteFields(Sys_U32BE{order.linkId}, Sys_U16BE{order.orderId},
                       Sys_U16BE{order.orderParam1}, Sys_U16BE{order.orderParam2},
                       Sys_U16BE{static_cast<uint16_t>(ranges.size())},
                       Sys_U8{order.orderType}, Sys_Zeros{3});
    for (const RangeDef& range : ranges)
        cursor.WriteFields(Sys_U16BE{range.srcPool}, Sys_U16BE{range.descStart},
                           Sys_U16BE{range.byteLen}, Sys_U16BE{range.descCount},
                           Sys_U16BE{range.destPool}, Sys_Zeros{2});
    out = cursor;
    return !out.IsShort();
}

KOE_Decode KOE_GetLinkOrder(Sys_ReadCursor& in, KOE_LinkOrder& order)
{
    uint16_t count = 0;
    in.ReadU16BE(order.recordCount);
    in.Skip(2);
    in.ReadU32BE(order.linkId);
    in.ReadU16BE(order.orderId);
    in.ReadU16BE(order.orderParam1);
    in.ReadU16BE(order.orderParam2);
    in.ReadU16BE(count);
    in.ReadU8(order.orderType);
    in.Skip(3);
    order.ranges.clear();
    if (in.IsShort() || count > in.Remaining() / KOE_LinkOrder::kRangeSize)
        return KOE_Decode::Short;
    order.ranges.resize(count);
    for (RangeDef& range : order.ranges) {
        in.ReadU16BE(range.srcPool);
        in.ReadU16BE(range.descStart);
        in.ReadU16BE(range.byteLen);
        in.ReadU16BE(range.descCount);
        in.ReadU16BE(range.destPool);
        in.Skip(2);
    }
    return KOE_Result(in);
}
