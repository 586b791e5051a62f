// CRC-32 and CRC-16 of the Sys service.
#include <array>

#include "Sys.h"
#include "Sys_Assert.h"

namespace {

constexpr uint32_t kCrc32Polynomial = 0xEDB88320u; // reflected, ISO 3309 / IEEE 802.3
constexpr uint16_t kCrc16Polynomial = 0xA001u;     // reflected 0x8005

// Entry i: i shifted right eight times, each time XOR-ed with the polynomial
// when the bit shifted out is 1.
constexpr std::array<uint32_t, 256> MakeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ kCrc32Polynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

// Built by the compiler, so no checksum can run before its table exists and
// no thread writes it while another reads it.
constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[255] == 0x2D02EF8Du);

} // namespace

void Sys::Crc32BuildTable()
{
    // The table is a constant; this checks that it is the one expected.
    KO_ASSERT(kCrc32Table[128] == kCrc32Polynomial, 1);
}

uint32_t Sys::Crc32Update(const void* bytes, size_t length, uint32_t previous)
{
    if (length == 0)
        return previous;
    const auto* data = static_cast<const uint8_t*>(bytes);
    uint32_t c = ~previous;
    for (size_t i = 0; i < length; ++i)
        c = (c >> 8) ^ kCrc32Table[(c ^ data[i]) & 0xFFu];
    return ~c;
}

uint16_t Sys::Crc16(const void* bytes, size_t length, uint16_t start)
{
    const auto* data = static_cast<const uint8_t*>(bytes);
    uint16_t c = start;
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        for (int bit = 0; bit < 8; ++bit, b >>= 1) {
            bool differ = ((c ^ b) & 1u) != 0;
            c = static_cast<uint16_t>(c >> 1);
            if (differ)
                c ^= kCrc16Polynomial;
        }
    }
    return c;
}
