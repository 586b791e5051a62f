// The shared byte reader and writer: words in both byte orders, byte blocks,
// and the short state that stops every take after the first miss.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "Sys_ByteCursor.h"

TEST(ByteCursor, WritesAndReadsWordsInBothByteOrders)
{
    std::array<uint8_t, 13> bytes{};
    Sys_WriteCursor out(bytes.data(), bytes.size());
    EXPECT_TRUE(out.WriteU16BE(0x1234));
    EXPECT_TRUE(out.WriteU32BE(0x89ABCDEFu));
    EXPECT_TRUE(out.WriteU16LE(0x1234));
    EXPECT_TRUE(out.WriteU32LE(0x89ABCDEFu));
    EXPECT_TRUE(out.WriteU8(0x5A));
    EXPECT_EQ(out.Remaining(), 0u);
    const std::array<uint8_t, 13> expected{
        0x12, 0x34,             // u16 big-endian
        0x89, 0xAB, 0xCD, 0xEF, // u32 big-endian
        0x34, 0x12,             // u16 little-endian
        0xEF, 0xCD, 0xAB, 0x89, // u32 little-endian
        0x5A};
    EXPECT_EQ(bytes, expected);

    Sys_ReadCursor in(bytes.data(), bytes.size());
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint8_t u8 = 0;
    EXPECT_TRUE(in.ReadU16BE(u16));
    EXPECT_EQ(u16, 0x1234);
    EXPECT_TRUE(in.ReadU32BE(u32));
    EXPECT_EQ(u32, 0x89ABCDEFu);
    EXPECT_TRUE(in.ReadU16LE(u16));
    EXPECT_EQ(u16, 0x1234);
    EXPECT_TRUE(in.ReadU32LE(u32));
    EXPECT_EQ(u32, 0x89ABCDEFu);
    EXPECT_TRUE(in.ReadU8(u8));
    EXPECT_EQ(u8, 0x5A);
    EXPECT_FALSE(in.IsShort());
}

TEST(ByteCursor, ByteBlocksAndZerosStayWithinTheEnd)
{
    std::array<uint8_t, 6> bytes{9, 9, 9, 9, 9, 9};
    Sys_WriteCursor out(bytes.data(), bytes.size());
    const uint8_t block[3] = {1, 2, 3};
    EXPECT_TRUE(out.WriteBytes(block, 3));
    EXPECT_TRUE(out.WriteZeros(2));
    EXPECT_FALSE(out.WriteBytes(block, 3)); // one byte left
    EXPECT_EQ(bytes, (std::array<uint8_t, 6>{1, 2, 3, 0, 0, 9}));

    Sys_ReadCursor in(bytes.data(), bytes.size());
    uint8_t copy[4] = {7, 7, 7, 7};
    EXPECT_TRUE(in.ReadBytes(copy, 4));
    EXPECT_FALSE(in.ReadBytes(copy, 3));
    EXPECT_EQ(copy[3], 0);

    // No bytes taken from no bytes is no failure.
    Sys_ReadCursor empty(nullptr, 0);
    EXPECT_TRUE(empty.ReadBytes(copy, 0));
    EXPECT_TRUE(empty.Skip(0));
    EXPECT_FALSE(empty.IsShort());
}

// A take that does not fit reads nothing, leaves the position, zeroes its
// output, and makes every later take fail, even one that would fit.
TEST(ByteCursor, FirstMissMakesTheCursorShortForGood)
{
    const uint8_t bytes[3] = {0xAA, 0xBB, 0xCC};
    Sys_ReadCursor in(bytes, sizeof bytes);
    uint16_t first = 0;
    ASSERT_TRUE(in.ReadU16BE(first));
    uint32_t word = 0xFFFFFFFFu;
    EXPECT_FALSE(in.ReadU32BE(word));
    EXPECT_EQ(word, 0u);
    EXPECT_TRUE(in.IsShort());
    EXPECT_EQ(in.Position(), bytes + 2);
    uint8_t last = 0xFF;
    EXPECT_FALSE(in.ReadU8(last));
    EXPECT_EQ(last, 0);

    uint8_t target[2] = {5, 5};
    Sys_WriteCursor out(target, sizeof target);
    EXPECT_FALSE(out.WriteU32LE(1));
    EXPECT_FALSE(out.WriteU8(1));
    EXPECT_EQ(target[0], 5);
}

// A run of fields is checked once: it fits and its fields land in order as
// the single writes would put them, data and pads of every length included;
// or it does not fit and writes nothing, the cursor short from then on.
TEST(ByteCursor, RunOfFieldsLandsAsTheSingleWritesWould)
{
    std::array<uint8_t, 300> data;
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    struct Case
    {
        size_t dataBytes;
        size_t area;
    };
    for (const Case c : {Case{0, 0}, Case{0, 4}, Case{1, 12}, Case{3, 4}, Case{4, 4}, Case{4, 8},
                         Case{5, 8}, Case{7, 8}, Case{8, 8}, Case{15, 16}, Case{16, 16},
                         Case{17, 20}, Case{31, 32}, Case{32, 32}, Case{33, 36}, Case{96, 96},
                         Case{255, 256}, Case{256, 256}, Case{257, 260}, Case{300, 300}}) {
        SCOPED_TRACE(c.area * 1000 + c.dataBytes);
        const size_t run = 12 + c.area;
        std::array<uint8_t, 320> grouped;
        std::array<uint8_t, 320> single;
        grouped.fill(0xEE);
        single.fill(0xEE);
        Sys_WriteCursor groupOut(grouped.data(), run);
        EXPECT_TRUE(groupOut.WriteFields(Sys_U16BE{0x1234}, Sys_U32LE{0x89ABCDEFu}, Sys_U8{0x5A},
                                         Sys_U16LE{0x0102}, Sys_Zeros{1}, Sys_U16BE{0xBEEF},
                                         Sys_PaddedBytes{data.data(), c.dataBytes, c.area}));
        Sys_WriteCursor singleOut(single.data(), run);
        singleOut.WriteU16BE(0x1234);
        singleOut.WriteU32LE(0x89ABCDEFu);
        singleOut.WriteU8(0x5A);
        singleOut.WriteU16LE(0x0102);
        singleOut.WriteZeros(1);
        singleOut.WriteU16BE(0xBEEF);
        singleOut.WriteBytes(data.data(), c.dataBytes);
        singleOut.WriteZeros(c.area - c.dataBytes);
        EXPECT_EQ(groupOut.Remaining(), 0u);
        EXPECT_FALSE(groupOut.IsShort());
        EXPECT_FALSE(singleOut.IsShort());
        EXPECT_EQ(grouped, single);
    }

    std::array<uint8_t, 6> bytes{9, 9, 9, 9, 9, 9};
    Sys_WriteCursor out(bytes.data(), bytes.size());
    ASSERT_TRUE(out.WriteU8(1));
    EXPECT_FALSE(out.WriteFields(Sys_U32BE{0x01020304u}, Sys_U16BE{0x0506}));
    EXPECT_TRUE(out.IsShort());
    EXPECT_FALSE(out.WriteU8(2));
    EXPECT_FALSE(out.WriteFields(Sys_U8{3}));
    EXPECT_EQ(bytes, (std::array<uint8_t, 6>{1, 9, 9, 9, 9, 9}));
}

// A field of variable size that would reach past its area or the room is
// refused with its whole run: nothing is written, the cursor is short, and
// the bytes behind the buffer stay as they are. Sizes near the top of
// size_t must not wrap the run's length into something that fits.
TEST(ByteCursor, RunWhoseFieldReachesPastItsRoomIsRefused)
{
    const std::array<uint8_t, 16> data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const size_t huge = SIZE_MAX;
    struct Case
    {
        const char* what;
        Sys_PaddedBytes padded;
        Sys_Zeros zeros;
    };
    for (const Case& c : {Case{"data longer than their area", {data.data(), 8, 4}, {0}},
                          Case{"area past the room", {data.data(), 4, 12}, {0}},
                          Case{"zeros past the room", {data.data(), 0, 0}, {9}},
                          Case{"fields that fit alone, not together", {data.data(), 6, 6}, {6}},
                          Case{"zeros that wrap the length", {data.data(), 0, 0}, {huge - 1}},
                          Case{"area that wraps the length", {data.data(), 2, huge - 1}, {0}}}) {
        SCOPED_TRACE(c.what);
        std::array<uint8_t, 16> bytes;
        bytes.fill(0xEE);
        // The cursor holds the first 8 bytes; the 8 behind them must stay.
        Sys_WriteCursor out(bytes.data(), 8);
        EXPECT_FALSE(out.WriteFields(Sys_U16BE{0x1234}, c.padded, c.zeros, Sys_U16BE{0x5678}));
        EXPECT_TRUE(out.IsShort());
        EXPECT_EQ(out.Remaining(), 8u);
        for (uint8_t byte : bytes)
            EXPECT_EQ(byte, 0xEE);
    }
}
