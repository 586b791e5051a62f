// Dynamic write orders of a controller link: marked tags of the write pool
// become ranges and add-order messages under ids of the order id provider,
// earlier orders become delete-order messages, and finished or discarded
// orders give their ids back. Messages are read with the test's own decoder.
#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "../support/DTS_FakeDeviceStrategy.h"
#include "DTS_KKLink.h"
#include "DTS_OrderMsgDecoder.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "DTS_TestLink.h"
#include "DTS_TestValues.h"
#include "KOD_DynOrderIdProvider.h"
#include "KO_Log.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLinkId = 5; // the link of DTS_TestLink
// MakePool adds the pool's index to this, so the write pool at index 0 points at remote pool 77
// and the read pool at 78. A range with destination 78 would therefore betray a wrong pool in
// ExpectRecord.
constexpr uint16_t kRemotePool = 77;

// Takes the lowest width bytes of value, highest first, by shifting each down to the bottom and
// cutting it off there: BigEndian(0x0203, 2) shifts by 8, then by 0, and gives 02 03. The width
// may be at most 8, or the shift would exceed the 64-bit value.
Bytes BigEndian(uint64_t value, unsigned width)
{
    Bytes bytes;
    for (unsigned i = 0; i < width; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * (width - 1 - i))));
    }
    return bytes;
}

// "start/descriptors/bytes" of each range, blank-separated.
std::string RangesText(const std::vector<DecodedRange>& ranges)
{
    std::string text;
    for (const DecodedRange& range : ranges) {
        text += (text.empty() ? "" : " ") + std::to_string(range.descStart) + "/" +
                std::to_string(range.descCount) + "/" + std::to_string(range.byteLen);
    }
    return text;
}

//   Root ─ 5 Res ─ 5 Link ─ 0 WritePool (write, remote pool 77) ─ the tags of each test
//                         └ 1 ReadPool
// The write pool has local id 0, the id that must not be mistaken for "no range".
class DTS_WriteOrderTest : public testing::Test, public DTS_TestLink {
protected:
    // Both pools are built by member initializers, which run after the base DTS_TestLink is
    // constructed, so link already exists when MakePool adds a node to it.
    DTS_EnPool* pool = MakePool(0, "WritePool", DTS_EnPool::DIRECTION_WRITE);
    DTS_EnPool* readPool = MakePool(1, "ReadPool", DTS_EnPool::DIRECTION_READ);
    // The provider is one instance shared by all tests of the process, so an id a test takes and
    // does not release stays taken for the tests after it. Tests therefore ask about particular
    // ids or compare counts, and expect no fixed id values.
    KOD_DynOrderIdProvider& provider = KOD_DynOrderIdProvider::Instance();

    // What one call built, decoded, and the order of the kinds.
    std::vector<DecodedDeleteOrder> deletes;
    // Replaced by each Build, so a test that needs an earlier order's id must copy it before it
    // builds again.
    std::vector<DecodedAddOrder> adds;
    std::string kinds; // "D" and "A" in message order

    DTS_EnPool* MakePool(uint32_t index, const char* name, uint32_t direction)
    {
        auto* made = AddNode<DTS_EnPool>(link, index, name);
        made->SetDirection(direction);
        made->SetRemotePoolID(kRemotePool + index);
        return made;
    }

    // Adds a writable tag named "W" plus its index to the write pool. The tag is not marked yet;
    // it enters an order only after Mark.
    DTS_EnTag* AddTag(uint32_t index, uint8_t ddType, bool modbusReal, const VARIANT& value)
    {
        auto* tag = AddNode<DTS_EnTag>(pool, index, ("W" + std::to_string(index)).c_str());
        tag->PutValue(&value);
        EXPECT_TRUE(tag->SetDDType(ddType, modbusReal));
        // Big-endian tags let the tests compare message values with the output of BigEndian.
        tag->SetBigEndian(true);
        tag->SetAccessRights(DTS_Tag::RIGHTS_WRITE);
        return tag;
    }
    DTS_EnTag* AddWord(uint32_t index, LONG value)
    {
        Var v;
        SetI4(v, value);
        return AddTag(index, DTS_EnTag::DD_WORD, false, v.v);
    }
    DTS_EnTag* AddLReal(uint32_t index, double value)
    {
        Var v;
        SetR8(v, value);
        return AddTag(index, DTS_EnTag::DD_LREAL, false, v.v);
    }
    // A real spread over two words: the descriptor type stays DD_WORD and the modbusReal flag
    // makes it four bytes and two descriptors. The index after it must stay free of other tags if
    // the ranges are to make sense.
    DTS_EnTag* AddModbusReal(uint32_t index, float value)
    {
        Var v;
        VariantClear(&v.v);
        v.v.vt = VT_R4;
        v.v.fltVal = value;
        return AddTag(index, DTS_EnTag::DD_WORD, true, v.v);
    }
    // The index must be one that was added before, as the child is used without a check.
    DTS_EnTag* Tag(uint32_t index) const { return pool->Child(index)->EnTag(); }

    // Goes through the link rather than the tag, as a client's write would. Until an order takes
    // it, a marked tag carries WRITE_REQUESTED as its order id.
    void Mark(std::initializer_list<uint32_t> indexes)
    {
        for (uint32_t index : indexes) {
            link->RequestWrite(Tag(index));
        }
    }

    // Builds the link's messages and decodes them; every block must decode.
    void Build()
    {
        // Cleared first, so that the results show one call alone; leftovers would make a pass that
        // built nothing look like a repeat of the last.
        deletes.clear();
        adds.clear();
        kinds.clear();
        DTS_MsgList out;
        link->CreateWriteOrderMsgs(out);
        for (const DTS_OwnedMsg& msg : out) {
            if (msg->sig_no == 143002) {
                auto decoded = DecodeDeleteOrder(BlockBytes(msg.get()), msg->messageLength);
                // A failed ASSERT leaves only Build, not the test that called it. Since kinds
                // grows only after a successful decode, a test that asserts kinds next stops
                // there, before it indexes into adds or deletes.
                ASSERT_TRUE(decoded.has_value());
                deletes.push_back(*decoded);
                kinds += "D";
            } else {
                ASSERT_EQ(msg->sig_no, 143001u);
                auto decoded = DecodeAddOrder(BlockBytes(msg.get()), msg->messageLength);
                ASSERT_TRUE(decoded.has_value());
                adds.push_back(*decoded);
                kinds += "A";
            }
        }
    }

    // The fixed fields of an add order of this link.
    static void ExpectRecord(const DecodedAddOrder& add)
    {
        EXPECT_EQ(add.head.receiver, 0u);
        EXPECT_EQ(add.head.sender, 0u);
        EXPECT_EQ(add.recordCount, 1);
        EXPECT_EQ(add.linkId, kLinkId);
        // Ids of dynamic orders are expected in the upper half of the 16-bit range, 32768 to
        // 65535.
        EXPECT_GE(add.orderId, 32768);
        EXPECT_EQ(add.parameter1, 0);
        EXPECT_EQ(add.parameter2, 0);
        EXPECT_EQ(add.orderType, 11);
        EXPECT_TRUE(add.unusedZero);
        for (const DecodedRange& range : add.ranges) {
            EXPECT_EQ(range.srcPool, 0);
            EXPECT_EQ(range.destPool, kRemotePool);
        }
    }
};

TEST_F(DTS_WriteOrderTest, marksOneTwoAndFourGiveTwoRangesOfPoolZeroUnderOneOrderId)
{
    // Five tags but three marks: 1 and 2 are neighbours and share a range, the unmarked 3 breaks
    // it, and 5 shows that an unmarked tag behind the last range is not drawn in.
    for (uint32_t index = 1; index <= 5; ++index) {
        AddWord(index, 0x1100 + static_cast<LONG>(index));
    }
    Mark({1, 2, 4});
    Build();

    ASSERT_EQ(kinds, "A");
    const DecodedAddOrder& add = adds[0];
    ExpectRecord(add);
    // The length grows by 12 for each range, here to 1096; the six value bytes do not show in it.
    EXPECT_EQ(add.head.messageLength, 1072u + 2 * 12);
    // The last range (4) is kept although its pool's id is 0.
    EXPECT_EQ(RangesText(add.ranges), "1/2/4 4/1/2");
    EXPECT_EQ(add.values, (Bytes{0x11, 0x01, 0x11, 0x02, 0x11, 0x04}));
    for (uint32_t index : {1u, 2u, 4u}) {
        // The order's id replaces the request mark on each tag it carries, which is how a later
        // pass or a removal finds the tags of an order.
        EXPECT_EQ(Tag(index)->DynWriteOrderId(), add.orderId) << index;
    }
    EXPECT_EQ(Tag(3)->DynWriteOrderId(), 0);
    EXPECT_EQ(Tag(5)->DynWriteOrderId(), 0);
    EXPECT_EQ(link->DynOrderIds(), std::vector<uint16_t>{add.orderId});
    EXPECT_FALSE(link->PendingWrites());
    uint32_t owner = 0;
    EXPECT_TRUE(provider.LinkIdOf(add.orderId, owner));
    EXPECT_EQ(owner, kLinkId);
}

TEST_F(DTS_WriteOrderTest, aTagThatIsNotWritableIsLeftOutAndSplitsTheRange)
{
    for (uint32_t index = 1; index <= 3; ++index) {
        AddWord(index, static_cast<LONG>(index));
    }
    Mark({1, 2, 3});
    // Withdrawn after the mark, so the test shows that access rights are looked at when the
    // messages are built, not only when the write is requested.
    Tag(2)->SetAccessRights(DTS_Tag::RIGHTS_READ);
    Build();

    ASSERT_EQ(kinds, "A");
    EXPECT_EQ(RangesText(adds[0].ranges), "1/1/2 3/1/2");
    EXPECT_EQ(adds[0].values, (Bytes{0, 1, 0, 3}));
    // The tag left out keeps its request instead of being given an id or being reset.
    EXPECT_EQ(Tag(2)->DynWriteOrderId(), DTS_EnTag::WRITE_REQUESTED);
}

TEST_F(DTS_WriteOrderTest, aModbusRealCountsTwoDescriptorsAndIsContinuedOnlyAtItsIndexPlusTwo)
{
    struct Case {
        uint32_t next;      // index of the word behind the real at 1
        const char* ranges; // start/descriptors/bytes
    };
    // The real at 1 covers descriptors 1 and 2. A word at 3 continues it, giving 2 + 1 descriptors
    // and 4 + 2 bytes; a word at 4 leaves descriptor 3 uncovered and needs a range of its own. The
    // value bytes are the same in both cases.
    for (const Case& c : {Case{3, "1/3/6"}, Case{4, "1/2/4 4/1/2"}}) {
        SCOPED_TRACE(c.next);
        AddModbusReal(1, 1.5f);
        AddWord(c.next, 0x0203);
        Mark({1, c.next});
        Build();
        ASSERT_EQ(kinds, "A");
        EXPECT_EQ(RangesText(adds[0].ranges), c.ranges);
        // 1.5f has the bit pattern 0x3FC00000, so the values start 3F C0 00 00, followed by the
        // word's 02 03.
        Bytes expected = BigEndian(std::bit_cast<uint32_t>(1.5f), 4);
        expected.insert(expected.end(), {0x02, 0x03});
        EXPECT_EQ(adds[0].values, expected);

        // Resets the link for the next case: without this the next Build would also give a delete
        // order and kinds would be "DA". The tags go too, because index 1 is used again.
        link->RemoveAllDynWriteOrders();
        for (uint32_t index : {1u, c.next}) {
            DTS_TagBase* tag = pool->Child(index);
            // Remove only detaches the tag, so the test deletes it itself.
            pool->Remove(tag);
            delete tag;
        }
    }
}

TEST_F(DTS_WriteOrderTest, valuesPastTheSizeEstimateStartASecondMessageWithANewId)
{
    // 8-byte values: the 104th tag would bring the estimate to 900.
    for (uint32_t index = 1; index <= 120; ++index) {
        // Each tag's value is its index, so the bytes at the start of a message tell which tag it
        // begins with.
        AddLReal(index, index);
        Mark({index});
    }
    Build();

    ASSERT_EQ(kinds, "AA");
    for (const DecodedAddOrder& add : adds) {
        ExpectRecord(add);
    }
    EXPECT_EQ(RangesText(adds[0].ranges), "1/103/824");
    // Tag 104 directly follows 103, yet it opens a new range, as a range cannot run on into
    // another message. The rest is 120 - 103 = 17 tags of 8 bytes, 136 in all.
    EXPECT_EQ(RangesText(adds[1].ranges), "104/17/136");
    EXPECT_NE(adds[0].orderId, adds[1].orderId);
    EXPECT_EQ(link->DynOrderIds(), (std::vector<uint16_t>{adds[0].orderId, adds[1].orderId}));
    EXPECT_EQ(Tag(103)->DynWriteOrderId(), adds[0].orderId);
    EXPECT_EQ(Tag(104)->DynWriteOrderId(), adds[1].orderId);
    EXPECT_EQ(Bytes(adds[1].values.begin(), adds[1].values.begin() + 8),
              BigEndian(std::bit_cast<uint64_t>(104.0), 8));
}

TEST_F(DTS_WriteOrderTest, everyOtherTagOfALargePoolSpreadsOverMessagesWhoseValuesFitTheirBlocks)
{
    // 150 one-tag ranges of 8 bytes: 1200 bytes of values, more than one
    // block holds. Each range counts 16 + 8 + 4 in the estimate, so a
    // message takes 30 of them.
    for (uint32_t index = 1; index <= 300; ++index) {
        AddLReal(index, index);
        // Only odd indexes are marked, so no two marked tags touch and each becomes a range of its
        // own.
        if (index % 2 == 1) {
            Mark({index});
        }
    }
    Build();

    ASSERT_EQ(kinds, "AAAAA");
    std::set<uint16_t> ids;
    // Runs on across the messages and is never reset, so a tag skipped or sent twice at a message
    // boundary shows up at once. After 150 ranges it stands at 1 + 2 * 150 = 301.
    uint32_t next = 1;
    for (const DecodedAddOrder& add : adds) {
        ExpectRecord(add);
        ids.insert(add.orderId);
        ASSERT_EQ(add.ranges.size(), 30u);
        for (size_t i = 0; i < add.ranges.size(); ++i, next += 2) {
            EXPECT_EQ(add.ranges[i].descStart, next);
            EXPECT_EQ(Bytes(add.values.begin() + 8 * i, add.values.begin() + 8 * i + 8),
                      BigEndian(std::bit_cast<uint64_t>(static_cast<double>(next)), 8));
            EXPECT_EQ(Tag(next)->DynWriteOrderId(), add.orderId);
        }
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(next, 301u);
}

// One-tag ranges of each value size: each range counts 16, its values and
// their padding to the next multiple of 4 (a full 4 when they end on one),
// so a message takes 42 ranges of 1 or 2 bytes and 35 of 4 bytes.
TEST_F(DTS_WriteOrderTest, oneTagRangesOfEachSizeFillAMessageUpToTheEstimateWithTheirPadding)
{
    struct Case {
        uint8_t ddType;
        unsigned size;
        size_t ranges; // in the first message
    };
    uint32_t first = 1000;
    // By size, a range counts 16 + 1 + 3 = 20, 16 + 2 + 2 = 20 or 16 + 4 + 4 = 24. The limit is
    // met at the same sum each time: 42 * 20 = 35 * 24 = 840.
    for (const Case& c : {Case{DTS_EnTag::DD_BYTE, 1, 42}, Case{DTS_EnTag::DD_WORD, 2, 42},
                          Case{DTS_EnTag::DD_DWORD, 4, 35}}) {
        SCOPED_TRACE(c.size);
        // One range more than fits, so that exactly one spills into a second message. Twice as
        // many tags are added, and the unmarked ones between keep the ranges apart.
        const uint32_t marked = static_cast<uint32_t>(c.ranges) + 1;
        for (uint32_t n = 0; n < 2 * marked; ++n) {
            Var v;
            SetI4(v, static_cast<LONG>(n % 100));
            AddTag(first + n, c.ddType, false, v.v);
            if (n % 2 == 0) {
                Mark({first + n});
            }
        }
        Build();

        ASSERT_EQ(kinds, "AA");
        ASSERT_EQ(adds[0].ranges.size(), c.ranges);
        Bytes values;
        for (size_t i = 0; i < c.ranges; ++i) {
            EXPECT_EQ(adds[0].ranges[i].descStart, first + 2 * i);
            EXPECT_EQ(adds[0].ranges[i].byteLen, c.size);
            const Bytes value = BigEndian((2 * i) % 100, c.size);
            values.insert(values.end(), value.begin(), value.end());
        }
        EXPECT_EQ(adds[0].values, values);
        ASSERT_EQ(adds[1].ranges.size(), 1u);
        EXPECT_EQ(adds[1].ranges[0].descStart, first + 2 * c.ranges);
        // Drops the orders so that the next case starts without delete messages. The tags stay in
        // the pool, which is why each case moves on to its own block of 1000 indexes.
        link->RemoveAllDynWriteOrders();
        first += 1000;
    }
}

TEST_F(DTS_WriteOrderTest, aSecondCallDeletesTheEarlierOrderAndSendsTagsStillCarryingItUnderANewId)
{
    AddWord(1, 7);
    Mark({1});
    Build();
    ASSERT_EQ(kinds, "A");
    const uint16_t first = adds[0].orderId;

    // Nothing was marked again: tag 1 is sent a second time because it still carries the first
    // order's id, which means that order was never reported done. The delete order comes before
    // the new one.
    Build();
    ASSERT_EQ(kinds, "DA");
    const DecodedDeleteOrder& del = deletes[0];
    EXPECT_EQ(del.head.receiver, 0u);
    EXPECT_EQ(del.head.sender, 0u);
    EXPECT_EQ(del.linkId, kLinkId);
    EXPECT_EQ(del.orderId, first);
    EXPECT_TRUE(del.unusedZero);
    // One pass must not delete and add under the same id, even though the earlier id is free
    // afterwards.
    EXPECT_NE(adds[0].orderId, first);
    EXPECT_EQ(Tag(1)->DynWriteOrderId(), adds[0].orderId);
    EXPECT_FALSE(provider.IsUsed(first));
    EXPECT_EQ(link->DynOrderIds(), std::vector<uint16_t>{adds[0].orderId});
}

TEST_F(DTS_WriteOrderTest, withNothingMarkedASecondCallGivesOnlyDeleteOrders)
{
    // The written tag leaves the pool, or the whole write pool leaves the
    // link; a link without a write pool keeps its writes pending.
    for (bool wholePool : {false, true}) {
        SCOPED_TRACE(wholePool);
        AddWord(1, 7);
        Mark({1});
        Build();
        ASSERT_EQ(kinds, "A");
        const uint16_t id = adds[0].orderId;

        DTS_TagGroup* group = wholePool ? static_cast<DTS_TagGroup*>(link) : pool;
        DTS_TagBase* gone = wholePool ? static_cast<DTS_TagBase*>(pool) : Tag(1);
        ASSERT_TRUE(group->Remove(gone));
        delete gone;
        // Set by hand to see whether the pass clears it: it does when the write pool is there,
        // even with nothing to send, and does not when the pool is gone.
        link->SetPendingWrites(true);
        Build();

        ASSERT_EQ(kinds, "D");
        EXPECT_EQ(deletes[0].orderId, id);
        EXPECT_FALSE(provider.IsUsed(id));
        EXPECT_TRUE(link->DynOrderIds().empty());
        EXPECT_EQ(link->PendingWrites(), wholePool);
    }
}

TEST_F(DTS_WriteOrderTest, removingADoneOrderClearsOnlyItsTagsAndAnUnknownIdChangesNothing)
{
    for (uint32_t index = 1; index <= 120; ++index) {
        AddLReal(index, index);
        Mark({index});
    }
    Build();
    ASSERT_EQ(kinds, "AA");
    const uint16_t first = adds[0].orderId;
    const uint16_t second = adds[1].orderId;
    // Taken before the unknown ids are tried, so that an id released by mistake shows as a changed
    // count, whichever id it was.
    const int32_t inUse = provider.OrderCounter();

    // Not this link's order: 1 and an id of no order at all.
    for (uint16_t unknown : {uint16_t{1}, static_cast<uint16_t>(second + 1)}) {
        link->RemoveDynWriteOrder(unknown);
    }
    EXPECT_EQ(link->DynOrderIds(), (std::vector<uint16_t>{first, second}));
    EXPECT_EQ(provider.OrderCounter(), inUse);
    EXPECT_EQ(Tag(1)->DynWriteOrderId(), first);

    link->RemoveDynWriteOrder(first);
    EXPECT_EQ(link->DynOrderIds(), std::vector<uint16_t>{second});
    EXPECT_FALSE(provider.IsUsed(first));
    EXPECT_TRUE(provider.IsUsed(second));
    EXPECT_EQ(Tag(1)->DynWriteOrderId(), 0);
    EXPECT_EQ(Tag(103)->DynWriteOrderId(), 0);
    EXPECT_EQ(Tag(104)->DynWriteOrderId(), second);
}

TEST_F(DTS_WriteOrderTest, discardingAllOrdersUnmarksEveryWritableTagAndGivesTheIdsBack)
{
    AddWord(1, 1);
    AddWord(2, 2);
    Mark({1});
    Build();
    const uint16_t id = adds[0].orderId;
    // This tag carries WRITE_REQUESTED and belongs to no order, so clearing only the tags that
    // match the link's order ids would miss it.
    Mark({2}); // requested after the order was built

    link->RemoveAllDynWriteOrders();
    EXPECT_EQ(Tag(1)->DynWriteOrderId(), 0);
    EXPECT_EQ(Tag(2)->DynWriteOrderId(), 0);
    EXPECT_TRUE(link->DynOrderIds().empty());
    EXPECT_FALSE(provider.IsUsed(id));
}

TEST_F(DTS_WriteOrderTest, withoutAFreeOrderIdTheWritesWaitForTheNextPass)
{
    AddWord(1, 1);
    AddWord(3, 3);
    Mark({1, 3});
    std::vector<uint16_t> taken;
    uint16_t id = 0;
    // Takes every id still free, under a foreign link id, until Allocate refuses.
    while (provider.Allocate(id, 999)) {
        taken.push_back(id);
    }
    KO_LogMemorySink sink;
    KO_LogSink* previous = KO_SetLogSink(&sink);
    Build();
    // The sink is a local object, so the previous one must be back before the test ends.
    KO_SetLogSink(previous);

    EXPECT_EQ(kinds, "");
    EXPECT_EQ(Tag(1)->DynWriteOrderId(), DTS_EnTag::WRITE_REQUESTED);
    EXPECT_EQ(Tag(3)->DynWriteOrderId(), DTS_EnTag::WRITE_REQUESTED);
    EXPECT_TRUE(link->PendingWrites());
    // One error for the whole pass, although two separate ranges were waiting.
    ASSERT_EQ(sink.Lines().size(), 1u);
    EXPECT_EQ(sink.Lines()[0].category, KO_LogCategory::Error);

    // The provider outlives the test; ids kept here would leave later tests without any.
    for (uint16_t freed : taken) {
        provider.Release(freed);
    }
    Build();
    ASSERT_EQ(kinds, "A");
    EXPECT_EQ(RangesText(adds[0].ranges), "1/1/2 3/1/2");
    EXPECT_FALSE(link->PendingWrites());
}

TEST_F(DTS_WriteOrderTest, aDestroyedLinkGivesItsOrderIdsBack)
{
    AddWord(1, 1);
    Mark({1});
    Build();
    // Copied out, since after the delete the link can no longer be asked.
    const uint16_t id = adds[0].orderId;
    ASSERT_TRUE(provider.IsUsed(id));

    // Taken out of the resource first, so that the tree does not keep a pointer to a deleted link.
    ASSERT_TRUE(res->Remove(link));
    delete link;
    EXPECT_FALSE(provider.IsUsed(id));
}

// In debug mode each message of a pass shows its id, then the value of each
// of its tags, in the order of the messages.
TEST_F(DTS_WriteOrderTest, inDebugModeEachMessageLogsItsIdThenItsTagsValues)
{
    for (uint32_t index = 1; index <= 120; ++index) {
        AddLReal(index, index);
        Mark({index});
    }
    KO_LogMemorySink sink;
    KO_LogSink* previous = KO_SetLogSink(&sink);
    // Debug mode is a setting of a shared instance, so it is on just for this call and off again
    // before anything can end the test.
    KO_LogTask::Instance().SetDebugMode(true);
    Build();
    KO_LogTask::Instance().SetDebugMode(false);
    KO_SetLogSink(previous);

    ASSERT_EQ(kinds, "AA");
    std::vector<std::string> lines;
    for (const auto& line : sink.Lines()) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; other lines logged during the pass are left out.
        if (line.text.rfind("Dyn. write", 0) == 0) {
            lines.push_back(line.text + "|" + line.detail);
        }
    }
    ASSERT_EQ(lines.size(), 122u);
    EXPECT_EQ(lines[0], "Dyn. write id: |" + std::to_string(adds[0].orderId));
    EXPECT_EQ(lines[1], "Dyn. write: Res.WritePool.W1|1");
    EXPECT_EQ(lines[103], "Dyn. write: Res.WritePool.W103|103");
    EXPECT_EQ(lines[104], "Dyn. write id: |" + std::to_string(adds[1].orderId));
    EXPECT_EQ(lines[105], "Dyn. write: Res.WritePool.W104|104");
    EXPECT_EQ(lines[121], "Dyn. write: Res.WritePool.W120|120");
}

TEST_F(DTS_WriteOrderTest, aSingleAddOrderCarriesTheGivenRangesAndEmptiesTheList)
{
    AddModbusReal(4, -2.0f);
    AddWord(6, 0x0A0B);
    AddWord(7, 0x0C0D);
    // The fields are source pool, first descriptor, bytes, descriptors and remote pool. The ranges
    // touch, as 4 + 2 = 6, but are expected to be sent as given and not merged.
    std::vector<RangeDef> ranges{{0, 4, 4, 2, kRemotePool}, {0, 6, 4, 2, kRemotePool}};
    uint16_t id = 0;
    // Here the caller allocates the id and the link takes it over: afterwards it is listed among
    // the link's own orders. The tags were never marked; the ranges alone decide what is sent.
    ASSERT_TRUE(provider.Allocate(id, kLinkId));
    KO_LogMemorySink sink;
    KO_LogSink* previous = KO_SetLogSink(&sink);
    KO_LogTask::Instance().SetDebugMode(true);
    DTS_OwnedMsg msg = link->CreateSingleAddOrderMsg(ranges, id);
    KO_LogTask::Instance().SetDebugMode(false);
    KO_SetLogSink(previous);

    EXPECT_TRUE(ranges.empty());
    EXPECT_EQ(link->DynOrderIds(), std::vector<uint16_t>{id});
    auto add = DecodeAddOrder(BlockBytes(msg.get()), msg->messageLength);
    ASSERT_TRUE(add.has_value());
    ExpectRecord(*add);
    EXPECT_EQ(add->orderId, id);
    EXPECT_EQ(RangesText(add->ranges), "4/2/4 6/2/4");
    // -2.0f is 0xC0000000, so the values start C0 00 00 00. The words 0x0A0B and 0x0C0D appear in
    // the log below as 2571 and 3085.
    Bytes expected = BigEndian(std::bit_cast<uint32_t>(-2.0f), 4);
    expected.insert(expected.end(), {0x0A, 0x0B, 0x0C, 0x0D});
    EXPECT_EQ(add->values, expected);

    std::vector<std::string> lines;
    for (const auto& line : sink.Lines()) {
        lines.push_back(line.text + "|" + line.detail);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Dyn. write id: |" + std::to_string(id),
                                               "Dyn. write: Res.WritePool.W4|-2",
                                               "Dyn. write: Res.WritePool.W6|2571",
                                               "Dyn. write: Res.WritePool.W7|3085"}));
}

// A link is given one write pool and an add order at least one range; the
// reports name the broken condition as the system words it.
using DTS_WriteOrderDeathTest = DTS_WriteOrderTest;

TEST_F(DTS_WriteOrderDeathTest, aSecondWritePoolOrAnEmptyRangeListStopsTheProgram)
{
    MakePool(2, "SecondWritePool", DTS_EnPool::DIRECTION_WRITE);
    DTS_MsgList out;
    // EXPECT_EXIT runs the call in a child process and matches its exit code and error output, so
    // this process goes on with its tree unchanged. The fixture's own write pool is the first, the
    // one at index 2 the second.
    EXPECT_EXIT(link->CreateWriteOrderMsgs(out), testing::ExitedWithCode(0x66),
                "pWriteTagPool == 0");
    std::vector<RangeDef> none;
    // The pattern is a regular expression, hence the escaped point and brackets.
    EXPECT_EXIT(link->CreateSingleAddOrderMsg(none, 40000), testing::ExitedWithCode(0x66),
                "rangeList_r\\.size\\(\\)");
}

} // namespace
