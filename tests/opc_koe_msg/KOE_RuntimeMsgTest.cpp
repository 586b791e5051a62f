// The runtime messages from vantor: golden bytes in host order, round trips,
// and refusal of short or inconsistent blocks.
#include <gtest/gtest.h>

#include "KOE_RuntimeMsg.h"
#include "KOE_TestBytes.h"

using namespace koetest;

TEST(KoeRuntimeMsg, SubscribeAnnouncesInterfaceVersion5_56_4In22Bytes)
{
    const Bytes expected{
        0xA7, 0x2E, 0x02, 0x00, // 143015
        0, 0, 0, 0, 0, 0, 0, 0, // receiver, sender: set by the pipe
        0x16, 0x00, 0x00, 0x00, // messageLength 22
        0x05, 0x00,             // 5: records with the write's number, the stub's keep-alive
        0x38, 0x00,             // 56
        0x04, 0x00};            // 4
    EXPECT_EQ(Of(KOE_Encode(KOE_Subscribe{})), expected);
    ExpectRoundTrip(expected, KOE_Subscribe{}, false);
}

TEST(KoeRuntimeMsg, ReadRequestCarriesPoolIdAndReadAllFlag)
{
    const Bytes expected{
        0xA6, 0x2E, 0x02, 0x00, // 143014
        0, 0, 0, 0, 0, 0, 0, 0, //
        0x14, 0x00, 0x00, 0x00, // messageLength 20
        0x02, 0x01,             // pool id 0x0102
        0x00,                   // read-all 0
        0x00};                  // not set
    const KOE_ReadRequest request{0x0102, 0};
    EXPECT_EQ(Of(KOE_Encode(request)), expected);
    ExpectRoundTrip(expected, request, false);
}

// Each record carries the number vantor gave its write, behind its flags.
TEST(KoeRuntimeMsg, WriteDataIs32PlusNBytesWithTheWritesNumber)
{
    const Bytes expected{
        0xB6, 0x2E, 0x02, 0x00, // 143030
        0, 0, 0, 0, 0, 0, 0, 0, //
        0x23, 0x00, 0x00, 0x00, // messageLength 35
        0x01, 0x00, 0x00, 0x00, // one record
        0x05, 0x00,             // pool id 5
        0x07, 0x00,             // first descriptor 7
        0x03, 0x00,             // n = 3
        0x00, 0x00,             // flags: none
        0x04, 0x03, 0x02, 0x01, // the write's number 0x01020304
        0xAA, 0xBB, 0xCC};      // the values, as the tags wrote them
    const KOE_WriteData data{{{5, 7, {0xAA, 0xBB, 0xCC}, 0, 0x01020304}}};
    EXPECT_EQ(Of(KOE_Encode(data)), expected);
    ExpectRoundTrip(expected, data, false);

    // Two records, a kept one first: each its own flags and number.
    const Bytes two{
        0xB6, 0x2E, 0x02, 0x00, // 143030
        0, 0, 0, 0, 0, 0, 0, 0, //
        0x2F, 0x00, 0x00, 0x00, // messageLength 47
        0x02, 0x00, 0x00, 0x00, // two records
        0x05, 0x00,             // pool id 5
        0x00, 0x00,             // first descriptor 0
        0x01, 0x00,             // n = 1
        0x01, 0x00,             // flags: KEPT
        0x09, 0x00, 0x00, 0x00, // number 9
        0x41,                   // 'A'
        0x05, 0x00,             // pool id 5
        0x00, 0x00,             // first descriptor 0
        0x02, 0x00,             // n = 2
        0x00, 0x00,             // flags: none
        0x00, 0x00, 0x00, 0x00, // number 0: no client write
        0x42, 0x43};            // 'B', 'C'
    const KOE_WriteData both{{{5, 0, {0x41}, KOE_WriteRecord::KEPT, 9}, {5, 0, {0x42, 0x43}, 0, 0}}};
    EXPECT_EQ(Of(KOE_Encode(both)), two);
    ExpectRoundTrip(two, both, false);
}

TEST(KoeRuntimeMsg, WriteDataFillsOnePipeFrameAtMostAndRefusesMore)
{
    KOE_WriteData largest{{{1, 0, Bytes(KOE_WriteData::kMaxOneRecordData, 0x5C)}}};
    ASSERT_EQ(KOE_WriteData::kMaxOneRecordData, 65504u);
    WB_MsgPtr block = KOE_Encode(largest);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->messageLength, 65536u);
    KOE_WriteData back;
    EXPECT_EQ(KOE_DecodeMsg(Of(block).data(), 65536, back), KOE_Decode::Ok);
    EXPECT_EQ(back, largest);

    largest.records[0].data.push_back(0x5C);
    EXPECT_FALSE(KOE_Encode(largest));
}

// Record counts and lengths come from outside: each that runs past the
// block is refused, and so is a block with bytes behind its last record.
TEST(KoeRuntimeMsg, WriteDataCountsAndLengthsThatDoNotFitAreRefused)
{
    const Bytes good = Of(KOE_Encode(KOE_WriteData{{{5, 7, {0xAA, 0xBB, 0xCC}}}}));
    struct Case
    {
        const char* what;
        Bytes bytes;
        KOE_Decode result;
    };
    const Case cases[] = {
        {"two records, one there", With(good, 16, {0x02, 0, 0, 0}), KOE_Decode::Short},
        {"huge record count", With(good, 16, {0xFF, 0xFF, 0xFF, 0xFF}), KOE_Decode::Short},
        {"n one beyond the block", With(good, 24, {0x04, 0x00}), KOE_Decode::Short},
        {"n one below the data", With(good, 24, {0x02, 0x00}), KOE_Decode::Inconsistent},
        {"messageLength below the fixed part", With(good, 12, {0x13, 0, 0, 0}),
         KOE_Decode::Inconsistent},
        {"messageLength beyond the block", With(good, 12, {0x24, 0, 0, 0}), KOE_Decode::Short},
        {"the block ends within the number",
         With(Bytes(good.begin(), good.begin() + 30), 12, {0x1E, 0, 0, 0}), KOE_Decode::Short},
        {"other signal", With(good, 0, {0xA6}), KOE_Decode::Inconsistent},
    };
    for (const Case& c : cases) {
        KOE_WriteData decoded;
        EXPECT_EQ(KOE_DecodeMsg(c.bytes.data(), c.bytes.size(), decoded), c.result) << c.what;
    }
}

TEST(KoeRuntimeMsg, PrimSecTimesIs28Bytes)
{
    const Bytes expected{
        0xC0, 0x2E, 0x02, 0x00, // 143040
        0, 0, 0, 0, 0, 0, 0, 0, //
        0x1C, 0x00, 0x00, 0x00, // messageLength 28
        0xE8, 0x03, 0x00, 0x00, // primary time 1000
        0xD0, 0x07, 0x00, 0x00, // secondary time 2000
        0x32, 0x00, 0x00, 0x00}; // token deliver delay 50
    const KOE_PrimSecTimes times{1000, 2000, 50};
    EXPECT_EQ(Of(KOE_Encode(times)), expected);
    ExpectRoundTrip(expected, times, false);
}

TEST(KoeRuntimeMsg, BareValuesArriveAsHeadOnlyBlocks)
{
    struct Case
    {
        Bytes bytes;
        KOE_Decode result;
        uint32_t value;
    };
    const Case cases[] = {
        {{0xFD, 0x2E, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, KOE_Decode::Ok, 143101},
        {{0xA8, 0x2E, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, KOE_Decode::Ok, 143016},
        {{0xA7, 0x2E, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0},
         KOE_Decode::Inconsistent, 0}, // 143015 is no bare value
        {{0xFD, 0x2E, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x14, 0, 0, 0},
         KOE_Decode::Inconsistent, 0}, // longer than its head
        {{0xFD, 0x2E, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0}, KOE_Decode::Short, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = 0;
        EXPECT_EQ(KOE_DecodeBareValue(c.bytes.data(), c.bytes.size(), value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

TEST(KoeRuntimeMsg, SubscribeAnswersCarryTheStubsOwnWords)
{
    const Bytes expected{
        0x16, 0x2B, 0x02, 0x00, // 142102
        0, 0, 0, 0, 0, 0, 0, 0, //
        0x16, 0x00, 0x00, 0x00, // messageLength 22
        0x03, 0x00,             // 3
        0x38, 0x00,             // 56
        0x04, 0x00};            // 4
    const KOD_SubscribeAnswer answer{3, 56, 4};
    EXPECT_EQ(Of(KOE_Encode(answer, KOE_Sig::SubscribeNok)), expected);
    KOD_SubscribeAnswer decoded;
    EXPECT_EQ(KOE_DecodeMsg(expected.data(), expected.size(), decoded), KOE_Decode::Ok);
    EXPECT_EQ(decoded, answer);
    const Bytes other = With(expected, 0, {0x17}); // 142103
    EXPECT_EQ(KOE_DecodeMsg(other.data(), other.size(), decoded), KOE_Decode::Inconsistent);
}

TEST(KoeRuntimeMsg, ReadResponseIs25PlusNBytesWithUnalignedN)
{
    const Bytes expected{
        0x47, 0x2B, 0x02, 0x00, // 142151
        0, 0, 0, 0, 0, 0, 0, 0, //
        0x1C, 0x00, 0x00, 0x00, // messageLength 28
        0x4D, 0x00,             // pool id 77
        0x01,                   // result 1
        0x01,                   // data included
        0x00,                   // read-all 0
        0x03, 0x00, 0x00, 0x00, // n = 3 at 21
        0xAA, 0xBB, 0xCC};      // the pool's bytes
    const KOD_ReadResponse answer{77, 1, 1, 0, {0xAA, 0xBB, 0xCC}};
    EXPECT_EQ(Of(KOE_Encode(answer)), expected);
    KOD_ReadResponse decoded;
    EXPECT_EQ(KOE_DecodeMsg(expected.data(), expected.size(), decoded), KOE_Decode::Ok);
    EXPECT_EQ(decoded, answer);
    // n must name the bytes behind the head, no more and no fewer.
    for (uint8_t n : {2, 4}) {
        const Bytes wrong = With(expected, 21, {n});
        EXPECT_EQ(KOE_DecodeMsg(wrong.data(), wrong.size(), decoded), KOE_Decode::Inconsistent)
            << int(n);
    }
    // The largest pool that fits one pipe frame, and one byte more.
    EXPECT_EQ(KOE_NewReadResponse(answer, 65511)->messageLength, 65536u);
    EXPECT_FALSE(KOE_NewReadResponse(answer, 65512));
}
