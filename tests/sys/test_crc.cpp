// CRC-32 and CRC-16 of the Sys service.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Sys.h"

namespace {

const std::string kCheckInput = "123456789";

TEST(SysCrc32, AbcFromZeroIsTheStandardValue)
{
    EXPECT_EQ(Sys::Crc32Update("abc", 3, 0), 0x352441C2u);
    EXPECT_EQ(Sys::Crc32Update(kCheckInput.data(), kCheckInput.size(), 0), 0xCBF43926u);
}

TEST(SysCrc32, PiecesGiveTheSameResultAsOneCall)
{
    Sys::Crc32BuildTable();
    for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        uint32_t whole = Sys::Crc32Update(kCheckInput.data(), kCheckInput.size(), start);
        for (size_t cut = 0; cut <= kCheckInput.size(); ++cut) {
            uint32_t first = Sys::Crc32Update(kCheckInput.data(), cut, start);
            uint32_t both = Sys::Crc32Update(kCheckInput.data() + cut, kCheckInput.size() - cut, first);
            EXPECT_EQ(both, whole) << "start " << start << " cut " << cut;
        }
    }
}

// The bit-by-bit definition, to hold the table-driven one against.
uint32_t Crc32BitByBit(const uint8_t* data, size_t length, uint32_t previous)
{
    uint32_t c = ~previous;
    for (size_t i = 0; i < length; ++i) {
        c ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// The eight-byte steps and the byte-wise tail give the defined value for
// every length and every alignment of the start; the flash image's start
// value 0xFFFFFFFF gives its known values.
TEST(SysCrc32, EveryLengthAndAlignmentGivesTheDefinedValue)
{
    std::vector<uint8_t> bytes(80);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 151 + 7);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length = 0; offset + length <= bytes.size(); ++length) {
            for (uint32_t start : {0u, 0xFFFFFFFFu}) {
                ASSERT_EQ(Sys::Crc32Update(bytes.data() + offset, length, start),
                          Crc32BitByBit(bytes.data() + offset, length, start))
                    << "offset " << offset << " length " << length << " start " << start;
            }
        }
    }
    EXPECT_EQ(Sys::Crc32Update("abc", 3, 0xFFFFFFFFu), 0x359A672Fu);
    EXPECT_EQ(Sys::Crc32Update("abc", 0, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

// Long inputs (run in lanes side by side and joined) give the defined value
// too, around the length where the lanes begin and well beyond it, in pieces
// as in one call.
TEST(SysCrc32, LongInputsGiveTheDefinedValue)
{
    std::vector<uint8_t> bytes(70000);
    uint32_t x = 99;
    for (uint8_t& byte : bytes) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(x >> 24);
    }
    for (size_t length : {12287u, 12288u, 12289u, 12295u, 12303u, 50001u, 65539u}) {
        for (size_t offset : {0u, 3u}) {
            const uint8_t* data = bytes.data() + offset;
            const uint32_t expected = Crc32BitByBit(data, length, 0xFFFFFFFFu);
            EXPECT_EQ(Sys::Crc32Update(data, length, 0xFFFFFFFFu), expected)
                << "length " << length << " offset " << offset;
            const uint32_t first = Sys::Crc32Update(data, length / 2, 0xFFFFFFFFu);
            EXPECT_EQ(Sys::Crc32Update(data + length / 2, length - length / 2, first), expected);
        }
    }
}

TEST(SysCrc32, EmptyInputReturnsThePreviousValue)
{
    EXPECT_EQ(Sys::Crc32Update(nullptr, 0, 0xDEADBEEFu), 0xDEADBEEFu);
}

TEST(SysCrc16, CheckValueOfCrc16Arc)
{
    EXPECT_EQ(Sys::Crc16(kCheckInput.data(), kCheckInput.size(), 0), 0xBB3Du);
    EXPECT_EQ(Sys::Crc16(nullptr, 0, 0x1234), 0x1234u);
    // No final inversion: continuing from a piece gives the whole.
    uint16_t first = Sys::Crc16(kCheckInput.data(), 4, 0);
    EXPECT_EQ(Sys::Crc16(kCheckInput.data() + 4, kCheckInput.size() - 4, first), 0xBB3Du);
}

} // namespace
