// CRC-32 and CRC-16 of the Sys service.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
