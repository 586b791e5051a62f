// The order frames: their bytes as the orders send them, the decoders
// against the encoders, the write family's sent-as-answer rule, the
// judging of answers per class with its reports, 142221, and the failure
// paths of the senders.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "KK_ControllerPeer.h"
#include "KK_Fixture.h"
#include "KK_Frames.h"
#include "KK_MultiOrder.h"
#include "KK_Orders.h"
#include "KOE_OrderMsg.h"
#include "KO_Log.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinTimerManager.h"

namespace {

using namespace kktest;

std::vector<std::vector<uint8_t>> gFrames;

void Capture(const KK_KovaLink&, const OseBaseMessage& frame)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
    gFrames.emplace_back(bytes, bytes + frame.messageLength);
}

class KkFrames : public KkFixture
{
protected:
    // Pool 1: ranges of 4, 6, 8, 1 and 2 bytes.
    void SetUp() override
    {
        ASSERT_TRUE(iDd->Allocate(3, 64, 2048));
        ASSERT_TRUE(iDd->AddPool(1, "P", 256, 16, 1));
        ASSERT_TRUE(iDd->AddDescriptor(1, 0, 19, 4, "abcd"));
        ASSERT_TRUE(iDd->AddDescriptor(1, 1, 21, 6, "uvwxyz"));
        ASSERT_TRUE(iDd->AddDescriptor(1, 2, 20, 8, "12345678"));
        ASSERT_TRUE(iDd->AddDescriptor(1, 3, 1, 1, "!"));
        ASSERT_TRUE(iDd->AddDescriptor(1, 4, 18, 2, "pq"));
        // Written once, as vantor does: a cyclic write sends only written data.
        ASSERT_TRUE(iDd->WriteRanges("abcduvwxyz12345678!pq", 1, 0, 5));
        iLink.SetIdent(9, "Peer", 0, 1, 8);
        iLink.SetDataVersion(7, 9);
        iLink.SetDictionary(iDd.get());
        KK_KovaLink::SetStation(50, 3);
        KK_KovaLink::SetFrameSpy(Capture);
        gFrames.clear();
        // The link holds the turn of writing the peer (no twin runs).
        KK_KovaLink::ForgetTwinForTest();
        iLink.SetStateForTest(KK_LinkState::Active);
    }
    void TearDown() override
    {
        KK_KovaLink::SetFrameSpy(nullptr);
        KK_KovaLink::SetStation(0, 0);
        gOPCProcessId = 0;
    }

    template <class T, class... Args>
    T* Make(Args&&... args)
    {
        return KK_OrderBase::Make<T>(iOrders.pool, std::forward<Args>(args)...);
    }
    KK_OrderPools Pools() { return KK_OrderPools{&iOrders.pool, &iRanges.pool, &iEntries.pool, iDd.get()}; }

    // A frame from the peer as the receive path delivers it.
    static OseBaseMessage* FromPeer(WB_MsgPtr frame)
    {
        frame->sig_no = KK_Frame::Received;
        return frame.release();
    }
    static KK_Route PeerRoute() { return KK_Route{9, 50}; }

    // Pool 2: two 2-byte ranges, the source of the cyclic writes below.
    void AddOutputPool()
    {
        ASSERT_TRUE(iDd->AddPool(2, "Out", 64, 4, 0));
        ASSERT_TRUE(iDd->AddDescriptor(2, 0, 18, 2, "\0\0"));
        ASSERT_TRUE(iDd->AddDescriptor(2, 1, 18, 2, "\0\0"));
    }
    // A cyclic write of pool 2's four bytes by each class that writes.
    struct OrderRow
    {
        const char* name;
        std::function<KK_OrderBase*()> make;
    };
    std::vector<OrderRow> CyclicWrites()
    {
        return {
            {"bytes", [this] { return Make<KK_WriteOrder>(301, 21, 22, 0, 4, 1, 2, 0); }},
            {"ranges", [this] { return Make<KK_WriteOrder>(302, 21, 22, 2, 0, 3, 2, 0); }},
            {"compound from pools 1 and 2", [this] {
                 KK_CompWriteOrder* comp = Make<KK_CompWriteOrder>(303, 21, 22, 6, 1, iRanges.pool);
                 EXPECT_TRUE(comp->AddSource(KK_ComSource(1, 4, 2)));
                 EXPECT_TRUE(comp->AddSource(KK_ComSource(2, 0, 4)));
                 return static_cast<KK_OrderBase*>(comp);
             }},
            {"multi", [this] {
                 KK_MultiWriteOrder* multi = Make<KK_MultiWriteOrder>(304, 1, Pools());
                 EXPECT_TRUE(multi->AddStretch(2, 21, 0, 2));
                 return static_cast<KK_OrderBase*>(multi);
             }},
        };
    }

    std::vector<uint8_t> Pool1(uint16_t range, uint16_t length)
    {
        std::vector<uint8_t> bytes(length);
        EXPECT_TRUE(iDd->Read(bytes.data(), 1, range, length, 0));
        return bytes;
    }

    LocalPool iOrders{16, KK_ORDER_BLOCK_SIZE};
    LocalPool iRanges{16, sizeof(KK_ComSourceEntry)};
    LocalPool iEntries{64, sizeof(KK_MultiEntry)};
    KK_KovaLink iLink;
};

std::vector<uint8_t> From16(const std::vector<uint8_t>& block)
{
    return std::vector<uint8_t>(block.begin() + 16, block.end());
}

TEST_F(KkFrames, TheOrdersSendTheirFramesByteForByte)
{
    // A write order of kind 1 with byte length 6: 64 bytes (60 on the wire).
    KK_WriteOrder* write = Make<KK_WriteOrder>(301, 21, 22, 0, 6, 1, 1, 1);
    EXPECT_EQ(write->Execute(iLink, 0), 2);
    // A read request of byte length 8.
    KK_ReadOrder* read = Make<KK_ReadOrder>(401, 1, 2, 8, 21, 22, 0, 1);
    EXPECT_EQ(read->Execute(iLink, 0), 2);
    // The link's own probe and the answer to it.
    iLink.SendFrame(KK_Encode(iLink.Route(), KK_ShortFrame{KK_Frame::Probe, 0, KK_Frame::OwnProbeId}));
    KK_ProbeAnswerOrder* probe = Make<KK_ProbeAnswerOrder>(KK_Frame::OwnProbeId);
    EXPECT_EQ(probe->Execute(iLink, 0), 1);
    ASSERT_EQ(gFrames.size(), 4u);

    EXPECT_EQ(gFrames[0].size(), 64u);
    const std::vector<uint8_t> writeBytes = {
        0x00, 0x00, 0xC7, 0x61, // 16 frame type 51041
        0x00, 0x00, 0x00, 0x32, // 20 source: the station, 50
        0x00, 0x00, 0x00, 0x09, // 24 destination: the peer, 9
        0x00, 0x3C, 0x00, 0x00, // 28 frame length 60, head word
        0x00, 0x00, 0x00, 0x00, // 32 status, unused
        0x01, 0x2D, 0x00, 0x15, // 36 order id 301, destination pool 21
        0x00, 0x16, 0x00, 0x00, // 40 destination range 22, range count 0
        0x00, 0x01, 0x00, 0x07, // 44 kind 1, data version 7
        0x00, 0x09, 0x00, 0x00, // 48 minor 9, answer word 0
        0x00, 0x06, 0x00, 0x00, // 52 data length 6
        'u',  'v',  'w',  'x',  // 56 the data of pool 1, range 1
        'y',  'z',  0x00, 0x00, // 60 two pad bytes
    };
    EXPECT_EQ(From16(gFrames[0]), writeBytes);

    const std::vector<uint8_t> readBytes = {
        0x00, 0x00, 0xC7, 0x63, 0x00, 0x00, 0x00, 0x32, // 16 type 51043, source 50
        0x00, 0x00, 0x00, 0x09, 0x00, 0x30, 0x00, 0x00, // 24 destination 9, length 48
        0x00, 0x00, 0x00, 0x00,                         // 32 status
        0x01, 0x91, 0x00, 0x15, 0x00, 0x16, 0x00, 0x08, // 36 id 401, pool 21, range 22, length 8
        0x00, 0x01, 0x00, 0x07, 0x00, 0x09, 0x00, 0x00, // 44 kind 1, version 7.9
    };
    EXPECT_EQ(From16(gFrames[1]), readBytes);
    for (size_t i : {2u, 3u}) {
        ASSERT_EQ(gFrames[i].size(), 40u);
        EXPECT_EQ(gFrames[i][36], 0xFF);
        EXPECT_EQ(gFrames[i][37], 0xFF);
    }
    EXPECT_EQ(gFrames[2][19], 0x64); // 51044
    EXPECT_EQ(gFrames[3][19], 0x65); // 51045
    delete write;
    delete read;
    delete probe;
}

TEST_F(KkFrames, MultiFramesCountTheirStretchesAsTheLayoutSays)
{
    // A multi read of three stretches: 48 + 3 * 16.
    KK_MultiReadOrder* read = Make<KK_MultiReadOrder>(5, 1, Pools());
    ASSERT_TRUE(read->AddStretch(1, 7, 0, 1));
    ASSERT_TRUE(read->AddStretch(1, 7, 2, 2));
    ASSERT_TRUE(read->AddStretch(1, 8, 4, 1));
    EXPECT_EQ(read->Execute(iLink, 0), 2);
    // A multi write of stretches of 6 and 1 bytes: 52 + (12 + 8) + (12 + 4).
    KK_MultiWriteOrder* write = Make<KK_MultiWriteOrder>(6, 1, Pools());
    ASSERT_TRUE(write->AddStretch(1, 7, 1, 1));
    ASSERT_TRUE(write->AddStretch(1, 8, 3, 1));
    EXPECT_EQ(write->Execute(iLink, 0), 2);
    ASSERT_EQ(gFrames.size(), 2u);
    EXPECT_EQ(gFrames[0].size(), 96u);
    EXPECT_EQ(gFrames[1].size(), 88u);
    KK_MultiFrame decoded;
    ASSERT_EQ(KK_Decode(gFrames[1].data(), gFrames[1].size(), decoded), KOE_Decode::Ok);
    EXPECT_EQ(decoded.blockLength, 36u);
    ASSERT_EQ(decoded.count, 2u);
    EXPECT_EQ(std::vector<uint8_t>(decoded.stretches[0].data.data, decoded.stretches[0].data.data + 6),
              Pool1(1, 6));

    // A multi data answer with stretches of 6 and 8 bytes: strides 20 and 24.
    KK_MultiDataOrder* data = Make<KK_MultiDataOrder>(77, iEntries.pool);
    ASSERT_TRUE(data->Stretches().Append(KK_Stretch{1, 3, 1, 1, 6}));
    ASSERT_TRUE(data->Stretches().Append(KK_Stretch{1, 3, 2, 1, 8}));
    EXPECT_EQ(data->Execute(iLink, 0), 1);
    ASSERT_EQ(gFrames.size(), 3u);
    EXPECT_EQ(gFrames[2].size(), 92u);
    EXPECT_EQ(gFrames[2][46] << 8 | gFrames[2][47], 44);
    delete read;
    delete write;
    delete data;
}

// Multi data with stretch lengths 1, 4, 6 and 8: every stretch's bytes come
// back, whatever its stride.
TEST_F(KkFrames, MultiDataDecodesEveryStretchAtItsStride)
{
    const uint8_t bytes[19] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    KK_MultiFrame frame;
    frame.type = KK_Frame::MultiData;
    frame.orderId = 12;
    const uint16_t lengths[4] = {1, 4, 6, 8};
    uint16_t at = 0;
    for (uint16_t length : lengths) {
        frame.stretches[frame.count] = KK_FrameStretch{1, 2, frame.count, 0, 0, KK_Bytes{bytes + at, length}};
        ++frame.count;
        at = static_cast<uint16_t>(at + length);
    }
    WB_MsgPtr block = KK_Encode(PeerRoute(), frame);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->messageLength, 48u + 16 + 20 + 20 + 24);
    KK_MultiFrame decoded;
    ASSERT_EQ(KK_Decode(reinterpret_cast<const uint8_t*>(block.get()), block->messageLength, decoded),
              KOE_Decode::Ok);
    ASSERT_EQ(decoded.count, 4u);
    at = 0;
    for (uint16_t i = 0; i < 4; ++i) {
        const KK_Bytes& got = decoded.stretches[i].data;
        EXPECT_EQ(std::vector<uint8_t>(got.data, got.data + got.length),
                  std::vector<uint8_t>(bytes + at, bytes + at + lengths[i]));
        EXPECT_EQ(decoded.stretches[i].firstRange, i);
        at = static_cast<uint16_t>(at + lengths[i]);
    }
}

// A frame decoded from `wire` (its bytes from 16 on) and encoded again.
WB_MsgPtr DecodedAndEncodedAgain(const std::vector<uint8_t>& wire)
{
    std::vector<uint8_t> block(16, 0);
    block.insert(block.end(), wire.begin(), wire.end());
    const uint8_t* b = block.data();
    const size_t size = block.size();
    MsgHead head;
    if (KK_DecodeHead(b, size, head) != KOE_Decode::Ok)
        return nullptr;
    const KK_Route route{head.source, head.destination};
    switch (head.frameType) {
    case KK_Frame::Ack:
    case KK_Frame::Probe:
    case KK_Frame::ProbeAnswer: {
        KK_ShortFrame f;
        return KK_Decode(b, size, f) == KOE_Decode::Ok ? KK_Encode(route, f) : nullptr;
    }
    case KK_Frame::Write: {
        KK_WriteFrame f;
        return KK_Decode(b, size, f) == KOE_Decode::Ok ? KK_Encode(route, f) : nullptr;
    }
    case KK_Frame::Data: {
        KK_DataFrame f;
        return KK_Decode(b, size, f) == KOE_Decode::Ok ? KK_Encode(route, f) : nullptr;
    }
    case KK_Frame::ReadRequest: {
        KK_ReadRequestFrame f;
        return KK_Decode(b, size, f) == KOE_Decode::Ok ? KK_Encode(route, f) : nullptr;
    }
    default: {
        auto f = std::make_unique<KK_MultiFrame>();
        return KK_Decode(b, size, *f) == KOE_Decode::Ok ? KK_Encode(route, *f) : nullptr;
    }
    }
}

// Every order frame type byte for byte, from the station (50) to the peer
// (9): the encoder writes the literal, and the literal decodes to a frame
// that encodes to it again. Bytes 0-15 are the queue head, left out.
TEST_F(KkFrames, EveryOrderFrameTypeHasItsGoldenBytes)
{
    const KK_Route out{50, 9};
    const uint8_t text[6] = {'u', 'v', 'w', 'x', 'y', 'z'};
    const uint8_t five[5] = {'W', 'X', 'Y', 'Z', '!'};
    const uint8_t eight[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    const uint8_t one[1] = {'!'};
    auto multiWrite = std::make_unique<KK_MultiFrame>();
    multiWrite->type = KK_Frame::MultiWrite;
    multiWrite->orderId = 6;
    multiWrite->kind = 2;
    multiWrite->major = 7;
    multiWrite->minor = 9;
    multiWrite->answerWord = 0x0C0D;
    multiWrite->count = 2;
    multiWrite->stretches[0] = KK_FrameStretch{1, 7, 1, 1, 0, KK_Bytes{text, 6}};
    multiWrite->stretches[1] = KK_FrameStretch{1, 8, 3, 1, 0, KK_Bytes{one, 1}};
    auto multiRead = std::make_unique<KK_MultiFrame>();
    multiRead->type = KK_Frame::MultiRead;
    multiRead->orderId = 5;
    multiRead->kind = 1;
    multiRead->major = 7;
    multiRead->minor = 9;
    multiRead->count = 2;
    multiRead->stretches[0] = KK_FrameStretch{1, 7, 0, 1, 0, KK_Bytes{}};
    multiRead->stretches[1] = KK_FrameStretch{1, 8, 4, 2, 0, KK_Bytes{}};
    auto multiData = std::make_unique<KK_MultiFrame>();
    multiData->type = KK_Frame::MultiData;
    multiData->orderId = 77;
    multiData->kind = 1;
    multiData->major = 7;
    multiData->minor = 9;
    multiData->count = 2;
    multiData->stretches[0] = KK_FrameStretch{1, 3, 1, 0, 0, KK_Bytes{text, 6}};
    multiData->stretches[1] = KK_FrameStretch{1, 3, 2, 0, 2, KK_Bytes{eight, 8}};

    struct Row
    {
        const char* name;
        WB_MsgPtr block;
        std::vector<uint8_t> wire;
    };
    Row rows[] = {
        {"51040 ack", KK_Encode(out, KK_ShortFrame{KK_Frame::Ack, 7, 0x0123}),
         {
             0x00, 0x00, 0xC7, 0x60, // 16 frame type 51040
             0x00, 0x00, 0x00, 0x32, // 20 source 50
             0x00, 0x00, 0x00, 0x09, // 24 destination 9
             0x00, 0x24, 0x00, 0x00, // 28 frame length 36, head word
             0x00, 0x07, 0x00, 0x00, // 32 status 7
             0x01, 0x23, 0x00, 0x00, // 36 id 0x0123
         }},
        {"51041 write", KK_Encode(out, KK_WriteFrame{0, 301, 21, 22, 2, 3, 7, 9, 0x0A0B, KK_Bytes{text, 6}}),
         {
             0x00, 0x00, 0xC7, 0x61, // 16 frame type 51041
             0x00, 0x00, 0x00, 0x32, // 20 source 50
             0x00, 0x00, 0x00, 0x09, // 24 destination 9
             0x00, 0x3C, 0x00, 0x00, // 28 frame length 60
             0x00, 0x00, 0x00, 0x00, // 32 status 0
             0x01, 0x2D, 0x00, 0x15, // 36 order id 301, destination pool 21
             0x00, 0x16, 0x00, 0x02, // 40 destination range 22, range count 2
             0x00, 0x03, 0x00, 0x07, // 44 kind 3, major 7
             0x00, 0x09, 0x0A, 0x0B, // 48 minor 9, answer word 0x0A0B
             0x00, 0x06, 0x00, 0x00, // 52 data length 6
             'u',  'v',  'w',  'x',  // 56 data
             'y',  'z',  0x00, 0x00, // 60 two pad bytes
         }},
        {"51042 data", KK_Encode(out, KK_DataFrame{2, 401, 1, KK_Bytes{five, 5}}),
         {
             0x00, 0x00, 0xC7, 0x62, // 16 frame type 51042
             0x00, 0x00, 0x00, 0x32, // 20 source 50
             0x00, 0x00, 0x00, 0x09, // 24 destination 9
             0x00, 0x30, 0x00, 0x00, // 28 frame length 48
             0x00, 0x02, 0x00, 0x00, // 32 status 2
             0x01, 0x91, 0x00, 0x01, // 36 order id 401, byte stretch 1
             0x00, 0x05, 0x00, 0x00, // 40 data length 5
             'W',  'X',  'Y',  'Z',  // 44 data
             '!',  0x00, 0x00, 0x00, // 48 three pad bytes
         }},
        {"51043 read request", KK_Encode(out, KK_ReadRequestFrame{401, 21, 22, 8, 1, 7, 9}),
         {
             0x00, 0x00, 0xC7, 0x63, // 16 frame type 51043
             0x00, 0x00, 0x00, 0x32, // 20 source 50
             0x00, 0x00, 0x00, 0x09, // 24 destination 9
             0x00, 0x30, 0x00, 0x00, // 28 frame length 48
             0x00, 0x00, 0x00, 0x00, // 32 status 0
             0x01, 0x91, 0x00, 0x15, // 36 order id 401, pool 21
             0x00, 0x16, 0x00, 0x08, // 40 range 22, byte length 8
             0x00, 0x01, 0x00, 0x07, // 44 kind 1, major 7
             0x00, 0x09, 0x00, 0x00, // 48 minor 9
         }},
        {"51044 probe", KK_Encode(out, KK_ShortFrame{KK_Frame::Probe, 0, KK_Frame::OwnProbeId}),
         {
             0x00, 0x00, 0xC7, 0x64, // 16 frame type 51044
             0x00, 0x00, 0x00, 0x32, // 20 source 50
             0x00, 0x00, 0x00, 0x09, // 24 destination 9
             0x00, 0x24, 0x00, 0x00, // 28 frame length 36
             0x00, 0x00, 0x00, 0x00, // 32 status 0
             0xFF, 0xFF, 0x00, 0x00, // 36 the link's own probe
         }},
        {"51045 probe answer", KK_Encode(out, KK_ShortFrame{KK_Frame::ProbeAnswer, 0, 0x0042}),
         {
             0x00, 0x00, 0xC7, 0x65, // 16 frame type 51045
             0x00, 0x00, 0x00, 0x32, // 20 source 50
             0x00, 0x00, 0x00, 0x09, // 24 destination 9
             0x00, 0x24, 0x00, 0x00, // 28 frame length 36
             0x00, 0x00, 0x00, 0x00, // 32 status 0
             0x00, 0x42, 0x00, 0x00, // 36 the probe's id echoed
         }},
        {"51046 multi write", KK_Encode(out, *multiWrite),
         {
             0x00, 0x00, 0xC7, 0x66, // 16 frame type 51046
             0x00, 0x00, 0x00, 0x32, // 20 source 50
             0x00, 0x00, 0x00, 0x09, // 24 destination 9
             0x00, 0x54, 0x00, 0x00, // 28 frame length 84
             0x00, 0x00, 0x00, 0x00, // 32 status 0
             0x00, 0x06, 0x00, 0x02, // 36 order id 6, kind 2
             0x00, 0x07, 0x00, 0x09, // 40 major 7, minor 9
             0x00, 0x02, 0x00, 0x24, // 44 two stretches, block length 36
             0x0C, 0x0D, 0x00, 0x00, // 48 answer word 0x0C0D
             0x00, 0x01, 0x00, 0x07, // 52 pool 1, second pool 7
             0x00, 0x01, 0x00, 0x01, // 56 first range 1, one range
             0x00, 0x06, 0x00, 0x00, // 60 byte length 6, unset
             'u',  'v',  'w',  'x',  // 64 data
             'y',  'z',  0x00, 0x00, // 68 padded to 4
             0x00, 0x01, 0x00, 0x08, // 72 pool 1, second pool 8
             0x00, 0x03, 0x00, 0x01, // 76 first range 3, one range
             0x00, 0x01, 0x00, 0x00, // 80 byte length 1, unset
             '!',  0x00, 0x00, 0x00, // 84 data padded to 4
         }},
        {"51047 multi read", KK_Encode(out, *multiRead),
         {
             0x00, 0x00, 0xC7, 0x67, // 16 frame type 51047
             0x00, 0x00, 0x00, 0x32, // 20 source 50
             0x00, 0x00, 0x00, 0x09, // 24 destination 9
             0x00, 0x4C, 0x00, 0x00, // 28 frame length 76
             0x00, 0x00, 0x00, 0x00, // 32 status 0
             0x00, 0x05, 0x00, 0x01, // 36 order id 5, kind 1
             0x00, 0x07, 0x00, 0x09, // 40 major 7, minor 9
             0x00, 0x02, 0x00, 0x20, // 44 two stretches, block length 32
             0x00, 0x01, 0x00, 0x07, // 48 pool 1, second pool 7
             0x00, 0x00, 0x00, 0x01, // 52 first range 0, one range
             0x00, 0x00, 0x00, 0x00, // 56 0, 0
             0x00, 0x00, 0x00, 0x00, // 60 unset
             0x00, 0x01, 0x00, 0x08, // 64 pool 1, second pool 8
             0x00, 0x04, 0x00, 0x02, // 68 first range 4, two ranges
             0x00, 0x00, 0x00, 0x00, // 72 0, 0
             0x00, 0x00, 0x00, 0x00, // 76 unset
         }},
        {"51048 multi data", KK_Encode(out, *multiData),
         {
             0x00, 0x00, 0xC7, 0x68, // 16 frame type 51048
             0x00, 0x00, 0x00, 0x32, // 20 source 50
             0x00, 0x00, 0x00, 0x09, // 24 destination 9
             0x00, 0x58, 0x00, 0x00, // 28 frame length 88
             0x00, 0x00, 0x00, 0x00, // 32 status 0
             0x00, 0x4D, 0x00, 0x01, // 36 order id 77, 1
             0x00, 0x07, 0x00, 0x09, // 40 major 7, minor 9
             0x00, 0x02, 0x00, 0x2C, // 44 two stretches, block length 44
             0x00, 0x01, 0x00, 0x03, // 48 pool 1, second pool 3
             0x00, 0x01, 0x00, 0x00, // 52 first range 1, 0
             0x00, 0x06, 0x00, 0x00, // 56 byte length 6, stretch status 0
             'u',  'v',  'w',  'x',  // 60 data: a stride of 20
             'y',  'z',  0x00, 0x00, // 64
             0x00, 0x01, 0x00, 0x03, // 68 pool 1, second pool 3
             0x00, 0x02, 0x00, 0x00, // 72 first range 2, 0
             0x00, 0x08, 0x00, 0x02, // 76 byte length 8, stretch status 2
             '1',  '2',  '3',  '4',  // 80 data: a stride of 24
             '5',  '6',  '7',  '8',  // 84
             0x00, 0x00, 0x00, 0x00, // 88 four bytes more for a length of 8
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.block, nullptr);
        const std::vector<uint8_t> sent = kkpeer::BytesOf(*row.block);
        EXPECT_EQ(sent.size(), 16 + row.wire.size());
        EXPECT_EQ(From16(sent), row.wire);
        WB_MsgPtr again = DecodedAndEncodedAgain(row.wire);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(From16(kkpeer::BytesOf(*again)), row.wire);
    }
}

// Every frame type decodes to what was encoded; a frame that claims more
// than it holds is refused.
TEST_F(KkFrames, EveryFrameDecodesToWhatWasEncodedAndNoFurtherThanItHolds)
{
    const uint8_t data[5] = {9, 8, 7, 6, 5};
    const auto bytesOf = [](const WB_MsgPtr& b) { return reinterpret_cast<const uint8_t*>(b.get()); };
    for (uint32_t type : {KK_Frame::Ack, KK_Frame::Probe, KK_Frame::ProbeAnswer}) {
        KK_ShortFrame in{type, 7, 0x1234}, out;
        WB_MsgPtr b = KK_Encode(PeerRoute(), in);
        ASSERT_EQ(KK_Decode(bytesOf(b), b->messageLength, out), KOE_Decode::Ok);
        EXPECT_EQ(out.type, type);
        EXPECT_EQ(out.status, 7u);
        EXPECT_EQ(out.id, 0x1234u);
    }
    KK_WriteFrame w{0, 1, 2, 3, 4, 3, 5, 6, 7, KK_Bytes{data, 5}}, wo;
    WB_MsgPtr wb = KK_Encode(PeerRoute(), w);
    ASSERT_EQ(KK_Decode(bytesOf(wb), wb->messageLength, wo), KOE_Decode::Ok);
    EXPECT_EQ(std::tie(wo.orderId, wo.destPool, wo.destRange, wo.rangeCount, wo.kind, wo.major, wo.minor,
                       wo.answerWord, wo.data.length),
              std::tie(w.orderId, w.destPool, w.destRange, w.rangeCount, w.kind, w.major, w.minor,
                       w.answerWord, w.data.length));
    EXPECT_EQ(std::memcmp(wo.data.data, data, 5), 0);
    // Cut by one byte of its data: refused.
    EXPECT_EQ(KK_Decode(bytesOf(wb), 56 + 4, wo), KOE_Decode::Short);
    // A data length beyond the block.
    wb->messageLength = 64;
    bytesOf(wb);
    Sys_WriteCursor(reinterpret_cast<uint8_t*>(wb.get()) + 52, 2).WriteU16BE(200);
    EXPECT_EQ(KK_Decode(bytesOf(wb), 64, wo), KOE_Decode::Short);

    KK_DataFrame d{0, 44, 1, KK_Bytes{data, 5}}, dout;
    WB_MsgPtr db = KK_Encode(PeerRoute(), d);
    EXPECT_EQ(db->messageLength, 52u);
    ASSERT_EQ(KK_Decode(bytesOf(db), db->messageLength, dout), KOE_Decode::Ok);
    EXPECT_EQ(std::tie(dout.orderId, dout.byteStretch, dout.data.length), std::tie(d.orderId, d.byteStretch, d.data.length));

    KK_ReadRequestFrame r{1, 2, 3, 4, 3, 6, 7}, rout;
    WB_MsgPtr rb = KK_Encode(PeerRoute(), r);
    ASSERT_EQ(KK_Decode(bytesOf(rb), rb->messageLength, rout), KOE_Decode::Ok);
    EXPECT_EQ(std::tie(rout.orderId, rout.pool, rout.range, rout.lengthOrCount, rout.kind, rout.major, rout.minor),
              std::tie(r.orderId, r.pool, r.range, r.lengthOrCount, r.kind, r.major, r.minor));

    for (uint32_t type : {KK_Frame::MultiWrite, KK_Frame::MultiRead, KK_Frame::MultiData}) {
        SCOPED_TRACE(type);
        KK_MultiFrame m, mout;
        m.type = type;
        m.orderId = 3;
        m.kind = type == KK_Frame::MultiData ? 1 : 2;
        m.major = 4;
        m.minor = 5;
        m.answerWord = type == KK_Frame::MultiWrite ? 6 : 0;
        m.count = 2;
        m.stretches[0] = KK_FrameStretch{1, 2, 3, 4, 0, KK_Bytes{data, type == KK_Frame::MultiRead ? uint16_t{0} : uint16_t{3}}};
        m.stretches[1] = KK_FrameStretch{5, 6, 7, 8, 0, KK_Bytes{data, type == KK_Frame::MultiRead ? uint16_t{0} : uint16_t{5}}};
        if (type == KK_Frame::MultiData)
            m.stretches[0].rangeCount = m.stretches[1].rangeCount = 0;
        WB_MsgPtr mb = KK_Encode(PeerRoute(), m);
        ASSERT_NE(mb, nullptr);
        EXPECT_EQ(mb->messageLength, KK_FrameSize(m));
        ASSERT_EQ(KK_Decode(bytesOf(mb), mb->messageLength, mout), KOE_Decode::Ok);
        EXPECT_EQ(std::tie(mout.orderId, mout.kind, mout.major, mout.minor, mout.answerWord, mout.count),
                  std::tie(m.orderId, m.kind, m.major, m.minor, m.answerWord, m.count));
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(std::tie(mout.stretches[i].pool, mout.stretches[i].secondPool, mout.stretches[i].firstRange,
                               mout.stretches[i].rangeCount, mout.stretches[i].data.length),
                      std::tie(m.stretches[i].pool, m.stretches[i].secondPool, m.stretches[i].firstRange,
                               m.stretches[i].rangeCount, m.stretches[i].data.length));
        }
        // One byte short, and a count beyond the block: refused.
        EXPECT_NE(KK_Decode(bytesOf(mb), mb->messageLength - 1, mout), KOE_Decode::Ok);
        Sys_WriteCursor(reinterpret_cast<uint8_t*>(mb.get()) + 44, 2).WriteU16BE(40);
        EXPECT_NE(KK_Decode(bytesOf(mb), mb->messageLength, mout), KOE_Decode::Ok);
    }
    // No encoder builds a body beyond 1024 bytes.
    std::vector<uint8_t> big(1010);
    EXPECT_EQ(KK_Encode(PeerRoute(), KK_WriteFrame{0, 1, 0, 0, 0, 1, 0, 0, 0, KK_Bytes{big.data(), 1005}}), nullptr);
    EXPECT_NE(KK_Encode(PeerRoute(), KK_WriteFrame{0, 1, 0, 0, 0, 1, 0, 0, 0, KK_Bytes{big.data(), 1004}}), nullptr);
}

// The write family's Execute: answer, request, and a turn after an answer.
// A multi frame is built only into a block of exactly its size: a block a
// byte or a word too short or too long is refused, with or without
// stretches; the block of the right size holds the bytes KK_Encode sends.
TEST_F(KkFrames, AMultiFrameIsBuiltOnlyIntoABlockOfItsSize)
{
    const uint8_t data[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    for (uint32_t type : {KK_Frame::MultiWrite, KK_Frame::MultiRead, KK_Frame::MultiData}) {
        for (uint16_t count : {0, 1, 3}) {
            SCOPED_TRACE(type * 10 + count);
            KK_MultiFrame m;
            m.type = type;
            m.orderId = 3;
            m.count = count;
            for (uint16_t i = 0; i < count; ++i) {
                const uint16_t length = type == KK_Frame::MultiRead ? 0 : static_cast<uint16_t>(4 + 7 * i);
                m.stretches[i] = KK_FrameStretch{1, 2, i, 4, 0, KK_Bytes{data, length}};
            }
            WB_MsgPtr sent = KK_Encode(PeerRoute(), m);
            ASSERT_NE(sent, nullptr);
            const size_t size = KK_FrameSize(m);
            ASSERT_EQ(sent->messageLength, size);
            std::vector<uint8_t> block(size + 8, 0xEE);
            for (size_t wrong : {size - 4, size - 1, size + 1, size + 4})
                EXPECT_FALSE(KK_EncodeInto(block.data(), wrong, PeerRoute(), m)) << wrong;
            std::fill(block.begin(), block.end(), 0xEE);
            ASSERT_TRUE(KK_EncodeInto(block.data(), size, PeerRoute(), m));
            EXPECT_EQ(std::memcmp(block.data(), sent.get(), size), 0);
            // Nothing behind the block is touched.
            for (size_t i = size; i < block.size(); ++i)
                EXPECT_EQ(block[i], 0xEE);
        }
    }
}

TEST_F(KkFrames, TheWriteFamilySendsAsRequestOrAnswerByItsFlag)
{
    struct Row
    {
        uint32_t kind;
        uint16_t answerId;
        bool flagBefore;
        int result;
        bool sent;
        bool flagAfter;
    };
    const Row rows[] = {
        {1, 88, false, 0, true, true},  {3, 88, false, 0, true, true},
        {2, 88, false, 1, true, true},  {4, 88, false, 1, true, true},
        {1, 0, false, 2, true, false},  {3, 0, false, 2, true, false},
        {2, 0, false, 3, true, false},  {4, 0, false, 3, true, false},
        {1, 0, true, 0, false, false},  {3, 0, true, 0, false, false},
        {2, 0, true, 1, false, false},  {4, 0, true, 1, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.kind << " " << row.answerId << " " << row.flagBefore);
        const bool bytes = row.kind <= 2;
        KK_WriteOrder* order = Make<KK_WriteOrder>(301, 21, 22, bytes ? 0 : 2, bytes ? 4 : 0,
                                                   row.kind, 1, 0);
        if (row.flagBefore) {
            ASSERT_EQ(order->Execute(iLink, 55), row.kind % 2 == 1 ? 0 : 1);
        }
        gFrames.clear();
        EXPECT_EQ(order->Execute(iLink, row.answerId), row.result);
        EXPECT_EQ(order->IsSentAsAnswer(), row.flagAfter);
        EXPECT_EQ(order->CanAnswer(), !row.flagAfter);
        ASSERT_EQ(gFrames.size(), row.sent ? 1u : 0u);
        if (row.sent) {
            KK_WriteFrame frame;
            ASSERT_EQ(KK_Decode(gFrames[0].data(), gFrames[0].size(), frame), KOE_Decode::Ok);
            EXPECT_EQ(frame.orderId, row.answerId ? row.answerId : 301);
            EXPECT_EQ(frame.answerWord, row.answerId ? 301 : 0);
            EXPECT_EQ(frame.data.length, bytes ? 4u : 10u);
        }
        delete order;
    }
}

// A cyclic write is not due while a source pool holds only the initial
// values it was configured with: nothing goes out, nothing is reported, and
// the write is still free to answer. The first write makes it due, with
// the written bytes.
TEST_F(KkFrames, ACyclicWriteWaitsUntilItsPoolsAreWritten)
{
    ASSERT_NO_FATAL_FAILURE(AddOutputPool());
    const std::vector<OrderRow> rows = CyclicWrites();
    const uint8_t setpoint[4] = {'s', 'e', 't', '!'};
    for (const OrderRow& row : rows) {
        SCOPED_TRACE(row.name);
        KK_OrderBase* order = row.make();
        ASSERT_NE(order, nullptr);
        DiagSysLog::Instance().Clear();
        gFrames.clear();
        EXPECT_EQ(order->Execute(iLink, 0), 0);
        EXPECT_EQ(order->Execute(iLink, 88), 0);
        EXPECT_TRUE(order->CanAnswer());
        EXPECT_TRUE(gFrames.empty());
        for (uint32_t event : {55021u, 55030u, 55031u, 55072u})
            EXPECT_TRUE(Events(event).empty()) << event;

        ASSERT_TRUE(iDd->Write(setpoint, 2, 0, 4));
        EXPECT_EQ(order->Execute(iLink, 0), 2);
        ASSERT_EQ(gFrames.size(), 1u);
        EXPECT_NE(std::search(gFrames[0].begin(), gFrames[0].end(), setpoint, setpoint + 4),
                  gFrames[0].end());

        // A pool that falls silent later goes back to its initial values,
        // its safe state: the write hands them on.
        gFrames.clear();
        iDd->GetPool(2)->RestoreInitialValues();
        EXPECT_EQ(order->Execute(iLink, 0), 2);
        EXPECT_EQ(gFrames.size(), 1u);
        delete order;
        iDd->GetPool(2)->ResetToInitialValues();
    }
}

// Vantor's values for a pool that a cyclic write carries to the peer: each
// value the peer has not yet taken (acknowledged, or sent as the answer to
// its write) holds the ones written after it, so that every value reaches
// the peer, in the order written, even when the station's cycle stands
// longer than vantor writes. A link that serves the peer anew goes on
// after the value the peer took last, as far as that is known, else starts
// from the newest value. The script: wX vantor writes XXXX, sX the order's
// frame carries XXXX, - nothing goes out, a the peer acknowledges, nX the
// order answers the peer's write with XXXX, t the link's turn of serving
// ends and a new one starts, TX the twin served the peer meanwhile and its
// peer took XXXX last, S the twin serves the peer (and has not said what
// it took), kX vantor hands on XXXX as written before its channel started
// updating (kept for a turn that goes on after the twin's), + the clock
// moves on by a second. Each write of vantor has its number: that of its
// letter (A 1, B 2, ...), or the digit after it (wA3: A written as the
// third write); TX names the write by the same rule. A new turn holds its
// writes while the twin serves, and until the write the twin's peer took
// is among the values held here, at most for DD_Pool::HOLD_MS: nothing the
// peer replaced comes back, also where a value was written again.
TEST_F(KkFrames, EveryValueWrittenReachesThePeerInTheOrderWritten)
{
    ASSERT_NO_FATAL_FAILURE(AddOutputPool());
    const std::vector<OrderRow> rows = CyclicWrites();
    const char* scripts[] = {
        // Two values within one stalled cycle; an answer that is lost.
        "wA sA a wB wC sB sB a sC a sC",
        // The cyclic resend of a taken value is in flight when the next
        // value comes: its answer does not count for the new one.
        "wA sA a sA wB a wC wD sB a sC a sD a sD",
        // A value sent as the answer to the peer's write is taken.
        "wA sA a wB nB wC wD - sC a sD",
        // A new turn goes on where the last one stood: B was sent but not
        // taken.
        "wA sA a wB sB wC wD t sB a sC a sD a sD",
        // Values written between the turns follow in order.
        "wA sA a wB t wC wD sB a sC a sD a sD",
        // The twin served meanwhile: on after what its peer took last.
        "wA sA a wB wC wD t TB sC a sD a sD",
        "wA sA a wB wC wD t TC sD a sD",
        "wA sA a wB t wC wD TB sC a sD",
        // Its peer took nothing new from it.
        "wA sA a wB wC wD t TA sB a sC a sD",
        // The twin serves: held until its turn ends.
        "wA sA a wB wC wD t S - - TB sC a sD a sD",
        // The twin began to serve while this link still did.
        "wA sA a wB S wC t - TC sC a sC",
        // The twin's peer took a value not held here yet: held until
        // vantor's data bring it.
        "wA sA a wB t TD - wC - wD sD a sD",
        // The same value written again (a pulse, a toggle: A, B, A): the
        // twin's peer took the first A, B and the second A follow; it took
        // B, the second A follows.
        "wA1 sA a t S wB2 wA3 TA1 sB a sA a sA",
        "wA1 sA a t S wB2 wA3 TB2 sA a sA",
        "wA1 sA a wB2 wA3 t TA1 sB a sA a sA",
        // It took the second A before vantor's data brought it here: held
        // until they do, then on after it.
        "wA1 sA a t S wB2 TA3 - wA3 sA a sA",
        "wA1 sA a t S wB2 TA3 - wA3 wC4 wD5 sC a sD a sD",
        // No word of the twin's end: after the bound, the newest.
        "wA sA a wB t S - wC wD + + - wE - + sE a sE",
        // The twin's peer took a write that never comes (the twin is of a
        // vantor since started anew): after the bound, the newest.
        "wA sA a t S wB TA9 - + + - wC - + sC a sC",
        // More values than are held while one waits: the oldest ones go
        // out in order, the newest last; none comes back.
        "wA sA wB wC wD wE wF wG wH wI wJ wK wL a sB a sC a sD a sE a sF a sG a sH a sL a sL",
        // A rilk that starts beside a twin that gave the peer up before it
        // sent all it had: the values written before this one's channel
        // started updating, kept, bring the twin's last one and those after.
        "kA kB kC - wD TB sC a sD a sD",
        "kA kB wC TA sB a sC a sC",
        // Kept values are no writes, and nothing known of the twin: the
        // newest alone.
        "kA kB - wC sC a sC",
        // Once the pool was written a kept value is dropped; the next
        // write was after it.
        "wA sA a kB t TB - wC sC",
    };
    static std::atomic<uint64_t> now{5000};
    WB_WinTimerManager::SetClock([] { return now.load(); });
    struct ClockBack
    {
        ~ClockBack() { WB_WinTimerManager::SetClock(nullptr); }
    } clockBack;
    KO_LogMemorySink log;
    KO_LogSink* sinkBefore = KO_SetLogSink(&log);
    for (const OrderRow& row : rows) {
        for (const char* script : scripts) {
            SCOPED_TRACE(std::string(row.name) + ": " + script);
            KK_OrderBase* order = row.make();
            ASSERT_NE(order, nullptr);
            log.Clear();
            for (const char* p = script; *p; ++p) {
                if (*p == ' ')
                    continue;
                SCOPED_TRACE(std::string("at ") + std::string(p).substr(0, 2));
                const std::string value(4, p[1]);
                // A step with a value: the write's number is the digits
                // after the letter, else the letter's place.
                const bool withValue = std::strchr("wksnT", *p) != nullptr;
                const char* end = withValue ? p + 2 : p + 1;
                uint32_t number = withValue ? uint32_t(p[1] - 'A' + 1) : 0;
                if (withValue && std::isdigit(static_cast<unsigned char>(*end)))
                    number = 0;
                while (withValue && std::isdigit(static_cast<unsigned char>(*end)))
                    number = number * 10 + uint32_t(*end++ - '0');
                gFrames.clear();
                if (*p == 'w') {
                    ASSERT_TRUE(iDd->WriteQueued(value.data(), 2, 0, 4, number));
                } else if (*p == 'k') {
                    ASSERT_TRUE(iDd->KeepImage(value.data(), 2, 0, 4, number));
                } else if (*p == '+') {
                    now += 1000;
                } else if (*p == 's' || *p == 'n') {
                    EXPECT_EQ(order->Execute(iLink, *p == 'n' ? 88 : 0), *p == 'n' ? 0 : 2);
                    ASSERT_EQ(gFrames.size(), 1u);
                    const std::vector<uint8_t>& frame = gFrames[0];
                    EXPECT_TRUE(std::search(frame.begin(), frame.end(), value.begin(),
                                            value.end()) != frame.end())
                        << "the frame does not carry " << value;
                } else if (*p == '-') {
                    EXPECT_EQ(order->Execute(iLink, 0), 0);
                    EXPECT_TRUE(gFrames.empty());
                } else if (*p == 'a') {
                    OseBaseMessage* ack = FromPeer(
                        KK_Encode(PeerRoute(), KK_ShortFrame{KK_Frame::Ack, 0, order->GetId()}));
                    EXPECT_TRUE(order->TakeAnswer(iLink, &ack));
                } else if (*p == 't') {
                    uint32_t taken = 0;
                    iDd->EndTurn(2, taken);
                    iLink.SetStateForTest(KK_LinkState::ActiveLost);
                    iLink.SetStateForTest(KK_LinkState::Active);
                } else if (*p == 'T') {
                    iDd->NoteTwinTurn(2, false, true, number);
                } else if (*p == 'S') {
                    iDd->NoteTwinTurn(2, true, false, 0);
                }
                p = end - 1;
            }
            // A wait that ends by its bound is said in the log, and only
            // such a wait.
            const bool bound = std::strstr(script, "+ s") != nullptr;
            EXPECT_EQ(log.Lines().size(), bound ? 1u : 0u);
            if (bound && !log.Lines().empty()) {
                EXPECT_EQ(log.Lines()[0].text, "No word of the twin's turn, writes go on from the newest,");
            }
            delete order;
            iDd->GetPool(2)->ResetToInitialValues();
        }
    }
    KO_SetLogSink(sinkBefore);
}

// The judging of answers, per class: each row with its result and report.
TEST_F(KkFrames, AnswersAreJudgedWithTheirReports)
{
    const uint8_t data[10] = {'W', 'X', 'Y', 'Z', 'E', 'F', 'G', 'H', 'I', 'J'};
    struct Row
    {
        const char* what;
        WB_MsgPtr frame;
        bool accepted;
        uint32_t report; // 0: none
    };
    auto ack = [](uint16_t status) { return KK_Encode(PeerRoute(), KK_ShortFrame{KK_Frame::Ack, status, 301}); };
    auto write = [&](uint16_t status, uint16_t major, uint16_t kind, uint16_t range, uint16_t count,
                     uint16_t length) {
        return KK_Encode(PeerRoute(), KK_WriteFrame{status, 301, 1, range, count, kind, major, 0, 301,
                                                    KK_Bytes{data, length}});
    };
    std::vector<Row> rows;
    rows.push_back({"51040 status 0", ack(0), true, 0});
    rows.push_back({"51040 status 7", ack(7), false, 55050});
    rows.push_back({"51041 status 2", write(2, 3, 1, 0, 0, 4), false, 55050});
    rows.push_back({"51041 other data version", write(0, 4, 1, 0, 0, 4), false, 55053});
    rows.push_back({"51041 kind 1", write(0, 3, 1, 0, 0, 4), true, 0});
    rows.push_back({"51041 kind 2 refused", write(0, 3, 2, 0, 0, 5), false, 55051});
    rows.push_back({"51041 kind 3", write(0, 3, 3, 3, 2, 3), true, 0});
    rows.push_back({"51041 kind 4 refused", write(0, 3, 4, 3, 3, 8), false, 55051});
    rows.push_back({"51041 kind 5", write(0, 3, 5, 0, 0, 4), false, 55054});
    rows.push_back({"51042", KK_Encode(PeerRoute(), KK_DataFrame{0, 301, 0, KK_Bytes{data, 4}}), false, 55052});
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        DiagSysLog::Instance().Clear();
        KK_WriteOrder* order = Make<KK_WriteOrder>(301, 1, 0, 0, 4, 1, 1, 0);
        OseBaseMessage* frame = FromPeer(std::move(row.frame));
        EXPECT_EQ(order->TakeAnswer(iLink, &frame), row.accepted);
        EXPECT_EQ(frame, nullptr);
        if (row.report != 0)
            EXPECT_EQ(Events(row.report).size(), 1u);
        else
            EXPECT_EQ(DiagSysLog::Instance().RecordCount(), 0u);
        delete order;
    }
    EXPECT_EQ(Pool1(0, 4), std::vector<uint8_t>({'W', 'X', 'Y', 'Z'}));

    // The read order: its id and length, then the write into its pool.
    struct ReadRow
    {
        const char* what;
        uint16_t id, length, range;
        bool accepted;
        uint32_t report;
    };
    const ReadRow reads[] = {
        {"answer", 401, 4, 0, true, 0},
        {"other id", 402, 4, 0, false, 55042},
        {"other length", 401, 6, 0, false, 55042},
        {"refused write", 401, 4, 9, false, 55041},
    };
    for (const ReadRow& r : reads) {
        SCOPED_TRACE(r.what);
        DiagSysLog::Instance().Clear();
        iDd->LockPool(1)->SetChangedMask(0);
        iDd->UnlockPool(1);
        KK_ReadOrder* order = Make<KK_ReadOrder>(401, 1, r.range, 4, 21, 22, 0, 1);
        OseBaseMessage* frame = FromPeer(KK_Encode(PeerRoute(), KK_DataFrame{0, r.id, 1, KK_Bytes{data + 4, r.length}}));
        EXPECT_EQ(order->TakeAnswer(iLink, &frame), r.accepted);
        if (r.report) {
            EXPECT_EQ(Events(r.report).size(), 1u);
        }
        if (r.accepted) {
            EXPECT_EQ(Pool1(0, 4), std::vector<uint8_t>({'E', 'F', 'G', 'H'}));
            EXPECT_NE(iDd->LockPool(1)->GetChangedMask(), 0u);
            iDd->UnlockPool(1);
        }
        delete order;
    }
}

// A multi write: answered by 51040 or 51046, a version mismatch, another
// frame; one sent once reports 142221 to "OPCProcess" with the bus number.
TEST_F(KkFrames, AMultiWriteJudgesItsAnswerAndOneSentOnceReportsIt)
{
    gOPCProcessId = Sys::CurrentThreadId();
    const uint8_t data[4] = {'M', 'N', 'O', 'P'};
    auto multi = [&](uint16_t major) {
        KK_MultiFrame m;
        m.type = KK_Frame::MultiWrite;
        m.orderId = 6;
        m.kind = 2;
        m.major = major;
        m.count = 1;
        m.stretches[0] = KK_FrameStretch{1, 7, 0, 1, 0, KK_Bytes{data, 4}};
        return KK_Encode(PeerRoute(), m);
    };
    struct Row
    {
        const char* what;
        WB_MsgPtr frame;
        bool accepted;
        uint32_t report;
    };
    std::vector<Row> rows;
    rows.push_back({"51040", KK_Encode(PeerRoute(), KK_ShortFrame{KK_Frame::Ack, 0, 6}), true, 0});
    rows.push_back({"51040 refused", KK_Encode(PeerRoute(), KK_ShortFrame{KK_Frame::Ack, 7, 6}), false, 55070});
    rows.push_back({"51046", multi(3), true, 0});
    rows.push_back({"51046 other version", multi(4), false, 55074});
    rows.push_back({"51042", KK_Encode(PeerRoute(), KK_DataFrame{0, 6, 0, KK_Bytes{data, 4}}), false, 55075});
    for (uint8_t bus : {1, 2}) {
        Bus(bus);
        for (Row& row : rows) {
            if (!row.frame)
                continue;
            SCOPED_TRACE(row.what);
            DiagSysLog::Instance().Clear();
            KK_MultiWriteOrder* order = Make<KK_MultiWriteOrder>(6, 2, Pools());
            ASSERT_TRUE(order->AddStretch(1, 7, 0, 1));
            // The same frame for both buses.
            const uint32_t size = row.frame->messageLength;
            WB_MsgPtr copy = KOE_NewMsg(size, 0);
            std::memcpy(copy.get(), row.frame.get(), size);
            OseBaseMessage* frame = FromPeer(std::move(copy));
            EXPECT_EQ(order->TakeAnswer(iLink, &frame), row.accepted);
            if (row.report) {
                EXPECT_EQ(Events(row.report).size(), 1u);
            }
            std::vector<Answer> posted = Drain();
            ASSERT_EQ(posted.size(), 1u);
            KOD_DynOrderDone done;
            ASSERT_EQ(KOE_DecodeMsg(posted[0].bytes.data(), posted[0].bytes.size(), done), KOE_Decode::Ok);
            EXPECT_EQ(done.orderId, 6u);
            EXPECT_EQ(done.busNumber, bus);
            EXPECT_EQ(done.accepted, row.accepted ? 1 : 0);
            delete order;
        }
    }
    // A cyclic one reports nothing.
    KK_MultiWriteOrder* cyclic = Make<KK_MultiWriteOrder>(6, 1, Pools());
    OseBaseMessage* frame = FromPeer(KK_Encode(PeerRoute(), KK_ShortFrame{KK_Frame::Ack, 0, 6}));
    EXPECT_TRUE(cyclic->TakeAnswer(iLink, &frame));
    EXPECT_TRUE(Drain().empty());
    delete cyclic;
}

// A multi read takes the stretches it asked for into its pools; a stretch
// refused by the peer or one not asked for refuses the answer.
TEST_F(KkFrames, AMultiReadWritesTheStretchesItAskedFor)
{
    const uint8_t data[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    KK_MultiReadOrder* order = Make<KK_MultiReadOrder>(8, 1, Pools());
    ASSERT_TRUE(order->AddStretch(1, 7, 0, 1));
    ASSERT_TRUE(order->AddStretch(1, 7, 4, 1));
    auto answer = [&](uint16_t secondStatus, uint16_t secondRange) {
        KK_MultiFrame m;
        m.type = KK_Frame::MultiData;
        m.orderId = 8;
        m.count = 2;
        m.stretches[0] = KK_FrameStretch{1, 7, 0, 0, 0, KK_Bytes{data, 4}};
        m.stretches[1] = KK_FrameStretch{1, 7, secondRange, 0, secondStatus, KK_Bytes{data + 4, 2}};
        return FromPeer(KK_Encode(PeerRoute(), m));
    };
    OseBaseMessage* frame = answer(0, 4);
    EXPECT_TRUE(order->TakeAnswer(iLink, &frame));
    EXPECT_EQ(Pool1(0, 4), std::vector<uint8_t>({'a', 'b', 'c', 'd'}));
    EXPECT_EQ(Pool1(4, 2), std::vector<uint8_t>({'e', 'f'}));
    DiagSysLog::Instance().Clear();
    frame = answer(2, 4);
    EXPECT_FALSE(order->TakeAnswer(iLink, &frame));
    frame = answer(0, 3);
    EXPECT_FALSE(order->TakeAnswer(iLink, &frame));
    EXPECT_EQ(Events(55073).size(), 2u);
    delete order;
}

// The senders' failure paths.
TEST_F(KkFrames, SendersReportWhatTheyCannotRead)
{
    // A compound write with an unreadable stretch, or none: 60 bytes, data
    // length 4, 55021.
    for (bool withSources : {true, false}) {
        DiagSysLog::Instance().Clear();
        gFrames.clear();
        KK_CompWriteOrder* comp = Make<KK_CompWriteOrder>(5, 2, 3, 4, 1, iRanges.pool);
        if (withSources) {
            ASSERT_TRUE(comp->AddSource(KK_ComSource(1, 0, 4)));
            ASSERT_TRUE(comp->AddSource(KK_ComSource(1, 9, 4)));
        }
        EXPECT_EQ(comp->Execute(iLink, 0), 2);
        ASSERT_EQ(gFrames.size(), 1u);
        EXPECT_EQ(gFrames[0].size(), 60u);
        EXPECT_EQ(gFrames[0][53], 4);
        EXPECT_EQ(Events(55021).size(), 1u);
        delete comp;
    }
    // A multi write whose stretch cannot be read: status 1, count 0.
    DiagSysLog::Instance().Clear();
    gFrames.clear();
    KK_MultiWriteOrder* multi = Make<KK_MultiWriteOrder>(6, 1, Pools());
    ASSERT_TRUE(multi->AddStretch(1, 7, 0, 1));
    iDd->DeletePool(1);
    EXPECT_EQ(multi->Execute(iLink, 0), 2);
    ASSERT_EQ(gFrames.size(), 1u);
    KK_MultiFrame sent;
    ASSERT_EQ(KK_Decode(gFrames[0].data(), gFrames[0].size(), sent), KOE_Decode::Ok);
    EXPECT_EQ(sent.status, 1u);
    EXPECT_EQ(sent.count, 0u);
    EXPECT_EQ(Events(55072).size(), 1u);
    delete multi;
    // A data order with a flag other than 0 or 1 sends nothing.
    gFrames.clear();
    KK_DataOrder* data = Make<KK_DataOrder>(7, 1, 0, 0, 4, 2);
    EXPECT_EQ(data->Execute(iLink, 0), 0);
    EXPECT_TRUE(gFrames.empty());
    EXPECT_EQ(Events(55060).size(), 1u);
    delete data;
    // A read order of an unknown kind: 55040, nothing sent.
    KK_ReadOrder* read = Make<KK_ReadOrder>(8, 1, 0, 4, 2, 3, 0, 7);
    EXPECT_EQ(read->Execute(iLink, 0), 0);
    EXPECT_TRUE(gFrames.empty());
    EXPECT_EQ(Events(55040).size(), 1u);
    delete read;
}

// Orders over the loopback network to a scripted controller: the frames
// it receives, and its answers judged when they arrive.
class KkPeer : public KkFrames
{
protected:
    // The next frame the station's port received.
    static OseBaseMessage* Arrived()
    {
        return kkpeer::ReceiveSignal(SysSig::NetDatagram);
    }
};

TEST_F(KkPeer, AReadOrderTakesTheControllersDataIntoItsPool)
{
    kkpeer::KK_PeerPair pair(41);
    ASSERT_TRUE(pair.Started());
    iLink.SetAddresses(&pair.StationPort(), pair.PeerAddress(), NL_NetAddress{});
    const uint8_t values[4] = {'L', 'M', 'N', 'O'};
    pair.Peer().SetScript([&](const std::vector<uint8_t>& frame) -> WB_MsgPtr {
        KK_ReadRequestFrame request;
        if (KK_Decode(frame.data(), frame.size(), request) != KOE_Decode::Ok)
            return nullptr;
        return KK_Encode(KK_Route{9, 50}, KK_DataFrame{0, request.orderId, 1, KK_Bytes{values, 4}});
    });
    KK_ReadOrder* order = Make<KK_ReadOrder>(401, 1, 0, 4, 21, 22, 0, 1);
    EXPECT_EQ(order->Execute(iLink, 0), 2);
    OseBaseMessage* answer = Arrived();
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(order->TakeAnswer(iLink, &answer));
    EXPECT_EQ(Pool1(0, 4), std::vector<uint8_t>({'L', 'M', 'N', 'O'}));
    // What the controller received: 48 bytes on the wire, its length in the head.
    const std::vector<std::vector<uint8_t>> received = pair.Peer().Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].size(), 52u);
    EXPECT_EQ(received[0][28] << 8 | received[0][29], 48);
    EXPECT_EQ(std::vector<uint8_t>(received[0].begin() + 16, received[0].end()), From16(gFrames[0]));
    delete order;
}

TEST_F(KkPeer, AWriteRefusedByTheControllerIsReported)
{
    kkpeer::KK_PeerPair pair(42);
    ASSERT_TRUE(pair.Started());
    iLink.SetAddresses(&pair.StationPort(), pair.PeerAddress(), NL_NetAddress{});
    pair.Peer().SetScript([](const std::vector<uint8_t>& frame) -> WB_MsgPtr {
        KK_WriteFrame write;
        if (KK_Decode(frame.data(), frame.size(), write) != KOE_Decode::Ok)
            return nullptr;
        // Data of another version: refused with status 7.
        return KK_Encode(KK_Route{9, 50}, KK_ShortFrame{KK_Frame::Ack, 7, write.orderId});
    });
    KK_WriteOrder* order = Make<KK_WriteOrder>(301, 21, 22, 0, 6, 1, 1, 1);
    EXPECT_EQ(order->Execute(iLink, 0), 2);
    OseBaseMessage* answer = Arrived();
    ASSERT_NE(answer, nullptr);
    DiagSysLog::Instance().Clear();
    EXPECT_FALSE(order->TakeAnswer(iLink, &answer));
    ASSERT_EQ(Events(55050).size(), 1u);
    EXPECT_EQ(Events(55050)[0].param[1], 7u);
    ASSERT_EQ(pair.Peer().Received().size(), 1u);
    EXPECT_EQ(pair.Peer().Received()[0].size(), 64u); // 60 on the wire
    delete order;
}

// A controller that is silent or answers with a wrong length, over the
// network: a read order of pool 1's 4-byte range meets each answer as it
// arrives at the station's port. Nothing of a wrong answer reaches the
// pool; each is refused with 55042, and silence brings nothing.
TEST_F(KkPeer, ASilentControllerOrOneWithWrongLengthsLeavesThePoolAlone)
{
    kkpeer::KK_PeerPair pair(44);
    ASSERT_TRUE(pair.Started());
    iLink.SetAddresses(&pair.StationPort(), pair.PeerAddress(), NL_NetAddress{});
    const uint8_t values[8] = {'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S'};
    // The answer to a request of order `id`, before the script spoils it.
    const auto dataAnswer = [&](uint16_t id, uint16_t length) {
        return KK_Encode(KK_Route{9, 50}, KK_DataFrame{0, id, 1, KK_Bytes{values, length}});
    };
    struct Row
    {
        const char* name;
        std::function<WB_MsgPtr(uint16_t id)> answer; // null: silence
    };
    const Row rows[] = {
        {"silence", [](uint16_t) { return WB_MsgPtr(); }},
        {"a data length past the datagram",
         [&](uint16_t id) {
             WB_MsgPtr block = dataAnswer(id, 4);
             Sys_WriteCursor(reinterpret_cast<uint8_t*>(block.get()) + 40, 2).WriteU16BE(200);
             return block;
         }},
        {"a datagram cut inside its data",
         [&](uint16_t id) {
             WB_MsgPtr block = dataAnswer(id, 4);
             block->messageLength = 46;
             return block;
         }},
        {"a datagram cut before its data length",
         [&](uint16_t id) {
             WB_MsgPtr block = dataAnswer(id, 4);
             block->messageLength = 40;
             return block;
         }},
        {"more data than asked", [&](uint16_t id) { return dataAnswer(id, 8); }},
        {"less data than asked", [&](uint16_t id) { return dataAnswer(id, 2); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        pair.Peer().SetScript([&](const std::vector<uint8_t>& frame) -> WB_MsgPtr {
            KK_ReadRequestFrame request;
            if (KK_Decode(frame.data(), frame.size(), request) != KOE_Decode::Ok)
                return nullptr;
            return row.answer(request.orderId);
        });
        const size_t before = pair.Peer().Received().size();
        DiagSysLog::Instance().Clear();
        KK_ReadOrder* order = Make<KK_ReadOrder>(401, 1, 0, 4, 21, 22, 0, 1);
        EXPECT_EQ(order->Execute(iLink, 0), 2);
        if (row.answer(401)) {
            OseBaseMessage* answer = Arrived();
            ASSERT_NE(answer, nullptr);
            EXPECT_FALSE(order->TakeAnswer(iLink, &answer));
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(Events(55042).size(), 1u);
        } else {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (pair.Peer().Received().size() == before && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(pair.Peer().Received().size(), before + 1);
            EXPECT_FALSE(WB_WaitMessage(WB_WM_TIMER, WB_WM_SOCKET_DIRECT, 200));
        }
        EXPECT_EQ(Pool1(0, 4), std::vector<uint8_t>({'a', 'b', 'c', 'd'}));
        delete order;
    }
}

TEST_F(KkPeer, AMultiReadTakesEveryStretchTheControllerSends)
{
    kkpeer::KK_PeerPair pair(43);
    ASSERT_TRUE(pair.Started());
    iLink.SetAddresses(&pair.StationPort(), pair.PeerAddress(), NL_NetAddress{});
    const uint8_t values[14] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D'};
    pair.Peer().SetScript([&](const std::vector<uint8_t>& frame) -> WB_MsgPtr {
        auto request = std::make_unique<KK_MultiFrame>();
        if (KK_Decode(frame.data(), frame.size(), *request) != KOE_Decode::Ok)
            return nullptr;
        auto answer = std::make_unique<KK_MultiFrame>();
        answer->type = KK_Frame::MultiData;
        answer->orderId = request->orderId;
        answer->count = request->count;
        const uint16_t lengths[2] = {6, 8};
        for (uint16_t i = 0; i < request->count && i < 2; ++i) {
            const KK_FrameStretch& asked = request->stretches[i];
            answer->stretches[i] = KK_FrameStretch{asked.pool, asked.secondPool, asked.firstRange, 0, 0,
                                                   KK_Bytes{values + 6 * i, lengths[i]}};
        }
        return KK_Encode(KK_Route{9, 50}, *answer);
    });
    KK_MultiReadOrder* order = Make<KK_MultiReadOrder>(8, 1, Pools());
    ASSERT_TRUE(order->AddStretch(1, 7, 1, 1)); // 6 bytes
    ASSERT_TRUE(order->AddStretch(1, 7, 2, 1)); // 8 bytes
    EXPECT_EQ(order->Execute(iLink, 0), 2);
    OseBaseMessage* answer = Arrived();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->messageLength, 48u + 20 + 24);
    EXPECT_TRUE(order->TakeAnswer(iLink, &answer));
    EXPECT_EQ(Pool1(1, 6), std::vector<uint8_t>(values, values + 6));
    EXPECT_EQ(Pool1(2, 8), std::vector<uint8_t>(values + 6, values + 14));
    delete order;
}

} // namespace
