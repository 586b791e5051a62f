// The upload of the configuration, record by record, to the sender of each
// request: the records' signals, lengths and the requester's word, and the
// records read back by the configuration decoders once the record id is in
// network order, as the configuration object sends them on.
#include <cstring>

#include "DD_Fixture.h"
#include "KOE_PadtMsg.h"
#include "Sys.h"
#include "WB_ThreadQueue.h"

namespace {

using DdUpload = DdFixture;

// A request from this thread with `word` at byte 32.
OseBaseMessage* Request(uint16_t word)
{
    OseBaseMessage* request = Sys::AllocMsg(40, 41005);
    std::memcpy(reinterpret_cast<uint8_t*>(request) + 32, &word, 2);
    request->sender = Sys::CurrentThreadId();
    return request;
}

// The one block that reached this thread, or null.
WB_MsgPtr TakeBlock()
{
    WB_Msg msg;
    if (!WB_PeekMessage(msg, WB_WM_MESSAGE, WB_WM_MESSAGE, true))
        return nullptr;
    WB_MsgPtr block(reinterpret_cast<OseBaseMessage*>(msg.wParam));
    EXPECT_FALSE(WB_PeekMessage(msg, WB_WM_MESSAGE, WB_WM_MESSAGE, false));
    return block;
}

// The bytes of a record as the configuration object passes them on: the
// record id at 36 in network order, the answer signal of its kind.
std::vector<uint8_t> AsAnswered(const OseBaseMessage& block, uint32_t answer)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    std::vector<uint8_t> out(bytes, bytes + block.messageLength);
    uint32_t id = 0;
    std::memcpy(&id, out.data() + 36, 4);
    Sys_WriteCursor at(out.data() + 36, 4);
    at.WriteU32BE(id);
    std::memcpy(out.data(), &answer, 4);
    return out;
}

// The pool's two descriptors travel in one record, each with its initial
// value.
TEST_F(DdUpload, OnePoolWithTwoDescriptorsGoesOutAsFourRecordsThenNothing)
{
    WB_GetCurrentThreadId();
    iDd->SetTimeout(2500);
    ASSERT_TRUE(iDd->Allocate(3, 100, 400));
    ASSERT_TRUE(iDd->AddPool(2, "Upl", 40, 4, 1));
    ASSERT_TRUE(iDd->AddDescriptor(2, 0, 16, 5, "hello"));
    ASSERT_TRUE(iDd->AddDescriptor(2, 1, 19, 4, "\x01\x02\x03\x04"));

    struct Expected
    {
        uint32_t signal;
        uint32_t record;
        uint32_t length;
        uint32_t answer;
    };
    const Expected expected[] = {
        {25017, 41002, 52, 82201},
        {25018, 41003, 44, 82200},
        {25018, 41000, 61, 82200},
        {25018, 41001, 69, 82200}, // 44 + (8 + 5) + (8 + 4)
    };
    std::vector<std::vector<uint8_t>> answered;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.record);
        ASSERT_TRUE(iDd->Upload(Request(0x0101)));
        WB_MsgPtr block = TakeBlock();
        ASSERT_NE(block, nullptr);
        const auto* bytes = reinterpret_cast<const uint8_t*>(block.get());
        EXPECT_EQ(block->sig_no, e.signal);
        EXPECT_EQ(block->messageLength, e.length);
        uint16_t word = 0;
        std::memcpy(&word, bytes + 32, 2);
        EXPECT_EQ(word, 0x0101);
        uint32_t record = 0;
        std::memcpy(&record, bytes + 36, 4);
        EXPECT_EQ(record, e.record); // host order
        answered.push_back(AsAnswered(*block, e.answer));
    }
    EXPECT_FALSE(iDd->Upload(Request(0x0101)));
    EXPECT_EQ(TakeBlock(), nullptr);

    DD_SetMemSize memSize;
    ASSERT_EQ(KOE_DecodeMsg(answered[0].data(), answered[0].size(), memSize), KOE_Decode::Ok);
    EXPECT_EQ(memSize.maxPools, 3u);
    EXPECT_EQ(memSize.maxDescriptors, 100u);
    EXPECT_EQ(memSize.maxDataBytes, 400u);
    DD_SetTimeout timeout;
    ASSERT_EQ(KOE_DecodeMsg(answered[1].data(), answered[1].size(), timeout), KOE_Decode::Ok);
    EXPECT_EQ(timeout.ddTimeout, 2500u);
    DD_AddPool pool;
    ASSERT_EQ(KOE_DecodeMsg(answered[2].data(), answered[2].size(), pool), KOE_Decode::Ok);
    EXPECT_EQ(pool.name, "Upl");
    EXPECT_EQ(pool.poolId, 2);
    EXPECT_EQ(pool.dataSize, 40);
    EXPECT_EQ(pool.maxDescriptors, 4);
    EXPECT_EQ(pool.supervised, 1);
    DD_AddDescriptor descriptors;
    ASSERT_EQ(KOE_DecodeMsg(answered[3].data(), answered[3].size(), descriptors), KOE_Decode::Ok);
    EXPECT_EQ(descriptors.poolId, 2);
    const std::vector<DD_AddDescriptor::Entry> entries = {
        {0, 5, 16, {'h', 'e', 'l', 'l', 'o'}}, {1, 4, 19, {0x01, 0x02, 0x03, 0x04}}};
    EXPECT_EQ(descriptors.entries, entries);

    // The next request starts over.
    ASSERT_TRUE(iDd->Upload(Request(7)));
    WB_MsgPtr again = TakeBlock();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->sig_no, 25017u);
}

TEST_F(DdUpload, WithoutPoolsTheUploadEndsAfterTheTwoSizeRecords)
{
    WB_GetCurrentThreadId();
    ASSERT_TRUE(iDd->Allocate(2, 10, 10));
    ASSERT_TRUE(iDd->Upload(Request(1)));
    EXPECT_NE(TakeBlock(), nullptr);
    ASSERT_TRUE(iDd->Upload(Request(1)));
    EXPECT_NE(TakeBlock(), nullptr);
    EXPECT_FALSE(iDd->Upload(Request(1)));
    EXPECT_EQ(TakeBlock(), nullptr);
    // ResetUpload starts over from any point.
    ASSERT_TRUE(iDd->Upload(Request(1)));
    TakeBlock();
    iDd->ResetUpload();
    ASSERT_TRUE(iDd->Upload(Request(1)));
    WB_MsgPtr first = TakeBlock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->sig_no, 25017u);
}

} // namespace
