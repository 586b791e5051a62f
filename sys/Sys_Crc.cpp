// CRC-32 and CRC-16 of the Sys service.
#include <array>
#include <cstring>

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

// Eight bytes at a time: table k gives the effect of a byte followed by k
// zero bytes, derived from the same table, so every result is the one of the
// byte-wise loop.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrc32Slices()
{
    std::array<std::array<uint32_t, 256>, 8> slices{};
    slices[0] = MakeCrc32Table();
    for (size_t k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i)
            slices[k][i] = (slices[k - 1][i] >> 8) ^ slices[0][slices[k - 1][i] & 0xFFu];
    }
    return slices;
}

constexpr std::array<std::array<uint32_t, 256>, 8> kCrc32Slices = MakeCrc32Slices();
static_assert(kCrc32Slices[0][255] == kCrc32Table[255]);

// The next four bytes as a little-endian word (the byte order the slices
// are built for; the message heads rely on a little-endian host too).
uint32_t LoadLE32(const uint8_t* bytes)
{
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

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
    const auto& t = kCrc32Slices;
    for (; length >= 8; length -= 8, data += 8) {
        const uint32_t one = LoadLE32(data) ^ c;
        const uint32_t two = LoadLE32(data + 4);
        c = t[7][one & 0xFFu] ^ t[6][(one >> 8) & 0xFFu] ^ t[5][(one >> 16) & 0xFFu] ^
            t[4][one >> 24] ^ t[3][two & 0xFFu] ^ t[2][(two >> 8) & 0xFFu] ^
            t[1][(two >> 16) & 0xFFu] ^ t[0][two >> 24];
    }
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
