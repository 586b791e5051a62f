// The dynamic order messages: the data tree writes them, the OPC stub of the
// communication process reads them.
#include <gtest/gtest.h>

#include "KOE_OrderMsg.h"
#include "KOE_TestBytes.h"
#include "Sys.h"

using namespace koetest;

TEST(KoeOrderMsg, DeleteOrderIs48Bytes)
{
    WB_MsgPtr block(Sys::AllocMsg(KOE_OrderMsg::kOrderIdMsgSize, KOE_Sig::DeleteOrder));
    KOE_WriteDeleteOrder(block.get(), {3, 0x1234});
    // The 16-byte head is little-endian (9A 2E 02 00 reads 0x22E9A), but the ids from offset 40 on
    // are big-endian: 0x1234 lands as 12 34. Swapping either order breaks the layout even though
    // the total stays 48.
    const Bytes expected = Concat({{0x9A, 0x2E, 0x02, 0x00}, // 143002
                                   Zeros(8),
                                   {0x30, 0x00, 0x00, 0x00}, // messageLength 48
                                   Zeros(24),
                                   {0x00, 0x00, 0x00, 0x03}, // link id
                                   {0x12, 0x34, 0x00, 0x00}}); // order id
    EXPECT_EQ(Of(block), expected);
    ExpectRoundTrip(expected, KOE_DeleteOrder{3, 0x1234}, false);
}

TEST(KoeOrderMsg, AddOrderCarriesTheLinkOrderRecordAndTheValuesOfItsRanges)
{
    KOE_LinkOrder record;
    record.linkId = 3;
    record.orderId = 0x0102;
    record.orderType = KOE_LinkOrder::kDynWriteOrderType;
    // The third number, 3, is the range's byte length, so exactly three value bytes belong to it;
    // the decoder relies on this sum to know how much to take.
    record.ranges = {{0, 4, 3, 1, 9}};
    WB_MsgPtr block(Sys::AllocMsg(KOE_OrderMsg::AddOrderSize(1), KOE_Sig::AddOrder));
    Sys_WriteCursor values = KOE_WriteAddOrder(block.get(), record);
    // The writer returns a cursor placed just behind the last range. With one range that is offset
    // 72, which leaves 1084 - 72 = 1012 bytes up to the block's end.
    EXPECT_EQ(values.Remaining(), KOE_OrderMsg::kValueSpace);
    values.WriteBytes("\xAA\xBB\xCC", 3);

    const Bytes bytes = Of(block);
    ASSERT_EQ(bytes.size(), 1084u);
    // Offsets to keep in mind for the changes below: record count at 40, link id at 44, range
    // count at 54, the 12-byte range at 60 with its length at 64, values from 72.
    const Bytes expectedStart = Concat({{0x99, 0x2E, 0x02, 0x00}, // 143001
                                        Zeros(8),
                                        {0x3C, 0x04, 0x00, 0x00}, // messageLength 1084
                                        Zeros(24),
                                        {0x00, 0x01, 0x00, 0x00},             // one record
                                        {0x00, 0x00, 0x00, 0x03},             // link id
                                        {0x01, 0x02, 0x00, 0x00, 0x00, 0x00}, // order id, 0, 0
                                        {0x00, 0x01, 0x0B, 0x00, 0x00, 0x00}, // 1 range, type 11
                                        {0, 0, 0, 4, 0, 3, 0, 1, 0, 9, 0, 0},
                                        {0xAA, 0xBB, 0xCC}});
    // Only the first 75 bytes are compared; the rest of the value space is left unchecked.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + expectedStart.size()), expectedStart);

    KOE_AddOrder decoded;
    ASSERT_EQ(KOE_DecodeMsg(bytes.data(), bytes.size(), decoded), KOE_Decode::Ok);
    // The decoded values are three bytes, not the whole value space: the ranges' lengths decide,
    // not the size of the block.
    EXPECT_EQ(decoded, (KOE_AddOrder{record, {0xAA, 0xBB, 0xCC}}));

    // Ranges whose values run past the block.
    Bytes longRange = With(bytes, 64, {0x04, 0x40}); // byte length 1088
    // 72 + 1088 is 1160, beyond the 1084 bytes there are, so the decoder must stop before it
    // copies.
    EXPECT_EQ(KOE_DecodeMsg(longRange.data(), longRange.size(), decoded), KOE_Decode::Short);
    // The values end at 72 + 3 = 75, so 74 bytes lose the last one. The head still claims 1084,
    // hence the check asks only for a result other than Ok.
    Bytes cut(bytes.begin(), bytes.begin() + 74);
    EXPECT_NE(KOE_DecodeMsg(cut.data(), cut.size(), decoded), KOE_Decode::Ok);
}

TEST(KoeOrderMsg, TheLinkReportsCarryTheNodeIdAndTheOrderThatFailed)
{
    const Bytes dead = Concat({{0x65, 0x2B, 0x02, 0x00}, // 142181
                               Zeros(8),
                               {0x14, 0x00, 0x00, 0x00}, // messageLength 20
                               {0x09, 0x00, 0x00, 0x00}}); // node id
    EXPECT_EQ(Of(KOE_Encode(KOD_LinkState{KOE_Sig::LinkDead, 9})), dead);
    ExpectRoundTrip(dead, KOD_LinkState{KOE_Sig::LinkDead, 9}, false);
    // Only the four link signals (142184 is none).
    const Bytes other = With(dead, 0, {0x68, 0x2B, 0x02, 0x00});
    // Just the signal's lowest byte differs from the accepted message; length and node id stay
    // valid, so the refusal comes from the signal alone.
    KOD_LinkState refused;
    EXPECT_NE(KOE_DecodeMsg(other.data(), other.size(), refused), KOE_Decode::Ok);

    // Unlike the order record above, this report has its ids in little-endian: order 0x17 is 17 00
    // at offset 20.
    const Bytes failed = Concat({{0x8E, 0x2B, 0x02, 0x00}, // 142222
                                 Zeros(8),
                                 {0x1C, 0x00, 0x00, 0x00}, // messageLength 28
                                 {0x09, 0x00, 0x00, 0x00}, // link id
                                 {0x17, 0x00},             // order id
                                 {0x00, 0x02},             // not cyclic, bus 2
                                 {0x08, 0x00, 0x00, 0x00}}); // multi write
    const KOD_OrderFailed order{9, 0x17, 0, 2, 8};
    EXPECT_EQ(Of(KOE_Encode(order)), failed);
    ExpectRoundTrip(failed, order, false);

    // The data dictionary's time-out of a pool.
    const Bytes timeout = Concat({{0x46, 0x2B, 0x02, 0x00}, // 142150
                                  Zeros(8),
                                  {0x12, 0x00, 0x00, 0x00}, // messageLength 18
                                  {0x05, 0x01}});           // pool 0x105
    // Pool 0x105 needs both bytes, so a swapped or truncated id would show.
    EXPECT_EQ(Of(KOE_Encode(KOD_DDTimeout{0x105})), timeout);
    ExpectRoundTrip(timeout, KOD_DDTimeout{0x105}, false);
}
