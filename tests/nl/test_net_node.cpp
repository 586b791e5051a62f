// The frame head and the peer records, without sockets.
#include <gtest/gtest.h>

#include <array>

#include "NL_MsgHead.h"
#include "NL_NetNode.h"
#include "NL_TestTask.h"
#include "Sys.h"

using namespace nltest;

// Exercises a node's open and close states, the six-byte form it is stored in, and the head of a
// frame, all on memory buffers. The stored form and the head are each written, compared with
// literal bytes, read back, and then tried with a buffer one byte too small. NL_CheckFrame runs
// over a table of received and claimed lengths.
TEST(NetNode, OpensFromIdleOnlyAndClosesBackToIdle)
{
    NL_NetNode node(At("192.168.0.10", 6010), nullptr);
    EXPECT_EQ(node.GetState(), NL_NetLink::IDLE);
    EXPECT_TRUE(node.Open());
    EXPECT_EQ(node.GetState(), NL_NetLink::OPEN);
    EXPECT_FALSE(node.Open());
    OseBaseMessage* block = nullptr;
    EXPECT_FALSE(node.Receive(&block));
    EXPECT_EQ(node.Close(), 1);
    EXPECT_EQ(node.GetState(), NL_NetLink::IDLE);
    // Open is refused in OPEN but accepted in CLOSED_AGAIN as well as in IDLE; ForceState puts the
    // node there without a call of Close.
    TestNode again(At("192.168.0.10", 6010), nullptr);
    again.ForceState(NL_NetLink::CLOSED_AGAIN);
    EXPECT_TRUE(again.Open());
}

TEST(NetNode, StoredFormIsAddressThenPortInNetworkOrder)
{
    const NL_NetNode node(At("192.168.0.10", 6010), nullptr);
    ASSERT_EQ(NL_NetNode::GetFlashSize(), 6u);
    std::array<uint8_t, 6> stored{};
    Sys_WriteCursor out(stored.data(), stored.size());
    ASSERT_TRUE(node.EncodeFlash(out));
    EXPECT_EQ(stored, (std::array<uint8_t, 6>{0xC0, 0xA8, 0x00, 0x0A, 0x17, 0x7A}));

    NL_NetNode back;
    Sys_ReadCursor in(stored.data(), stored.size());
    ASSERT_TRUE(back.DecodeFlash(in));
    EXPECT_EQ(back.GetAddress(), node.GetAddress());

    // Five bytes are no stored node; the node keeps its address.
    NL_NetNode kept(At("10.0.0.1", 1), nullptr);
    // Five bytes still hold a full address, so a decoder that stored it before missing the port
    // would fail the address check below.
    Sys_ReadCursor shortIn(stored.data(), 5);
    EXPECT_FALSE(kept.DecodeFlash(shortIn));
    EXPECT_EQ(kept.GetAddress(), At("10.0.0.1", 1));
    std::array<uint8_t, 5> small{};
    Sys_WriteCursor shortOut(small.data(), small.size());
    EXPECT_FALSE(node.EncodeFlash(shortOut));
}

// A received frame passes the check only with a whole head and a frame
// length equal to what arrived.
TEST(FrameHead, CheckOfReceivedFrames)
{
    struct Case
    {
        uint32_t wire;        // bytes received
        uint16_t frameLength; // what the frame claims
        NL_FrameCheck result;
    };
    // Short is decided first: 1 byte with a claim of 0 also differs in length, yet the result is
    // Short. From 32 bytes on, a claim one too high or one too low is refused alike.
    const Case cases[] = {
        {32, 32, NL_FrameCheck::Ok},          {1096, 1096, NL_FrameCheck::Ok},
        {31, 31, NL_FrameCheck::Short},       {1, 0, NL_FrameCheck::Short},
        {40, 41, NL_FrameCheck::WrongLength}, {40, 39, NL_FrameCheck::WrongLength},
        {1096, 40, NL_FrameCheck::WrongLength},
    };
    for (const Case& c : cases) {
        OseBaseMessage* block = Sys::AllocMsg(1100, SysSig::NetDatagram);
        // The block counts 4 bytes more than the wire, so the frame length at wire bytes 24-25
        // lies at block bytes 28-29.
        block->messageLength = c.wire + 4;
        auto* bytes = reinterpret_cast<uint8_t*>(block);
        bytes[28] = static_cast<uint8_t>(c.frameLength >> 8);
        bytes[29] = static_cast<uint8_t>(c.frameLength);
        EXPECT_EQ(NL_CheckFrame(block), c.result) << c.wire << " " << c.frameLength;
        Sys::FreeMsg(&block);
    }
}

TEST(FrameHead, FieldsAreBigEndianBehindTheQueueHead)
{
    MsgHead head;
    head.frameType = 51010;
    head.source = 5;
    head.destination = 107;
    head.frameLength = 32;
    head.status = 0x0102;
    std::array<uint8_t, 36> block{};
    ASSERT_TRUE(head.WriteFrameFields(block.data(), block.size()));
    const std::array<uint8_t, 20> fields{
        0x00, 0x00, 0xC7, 0x42, // frame type 51010
        0x00, 0x00, 0x00, 0x05, // source 5
        0x00, 0x00, 0x00, 0x6B, // destination 107
        0x00, 0x20,             // frame length 32
        0x00, 0x00,             // head word
        0x01, 0x02,             // status
        0x00, 0x00};
    // The 20 field bytes follow 16 bytes of queue head, so 36 bytes are the least that Read and
    // WriteFrameFields accept.
    EXPECT_TRUE(std::equal(fields.begin(), fields.end(), block.begin() + 16));
    MsgHead back;
    ASSERT_TRUE(MsgHead::Read(block.data(), block.size(), back));
    EXPECT_EQ(back, head);
    EXPECT_FALSE(MsgHead::Read(block.data(), 35, back));
    EXPECT_FALSE(head.WriteFrameFields(block.data(), 35));
}
