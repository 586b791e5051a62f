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

// Sixteen bytes at a time: table k gives the effect of a byte followed by k
// zero bytes, derived from the same table, so every result is the one of the
// byte-wise loop.
constexpr size_t kSlices = 16;
constexpr std::array<std::array<uint32_t, 256>, kSlices> MakeCrc32Slices()
{
    std::array<std::array<uint32_t, 256>, kSlices> slices{};
    slices[0] = MakeCrc32Table();
    for (size_t k = 1; k < kSlices; ++k) {
        for (uint32_t i = 0; i < 256; ++i)
            slices[k][i] = (slices[k - 1][i] >> 8) ^ slices[0][slices[k - 1][i] & 0xFFu];
    }
    return slices;
}

constexpr std::array<std::array<uint32_t, 256>, kSlices> kCrc32Slices = MakeCrc32Slices();
static_assert(kCrc32Slices[0][255] == kCrc32Table[255]);

// The next four bytes as a little-endian word (the byte order the slices
// are built for; the message heads rely on a little-endian host too).
uint32_t LoadLE32(const uint8_t* bytes)
{
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// One step of eight bytes on a register.
inline uint32_t Step8(uint32_t c, const uint8_t* data)
{
    const auto& t = kCrc32Slices;
    const uint32_t one = LoadLE32(data) ^ c;
    const uint32_t two = LoadLE32(data + 4);
    return t[7][one & 0xFFu] ^ t[6][(one >> 8) & 0xFFu] ^ t[5][(one >> 16) & 0xFFu] ^
           t[4][one >> 24] ^ t[3][two & 0xFFu] ^ t[2][(two >> 8) & 0xFFu] ^
           t[1][(two >> 16) & 0xFFu] ^ t[0][two >> 24];
}

// a * b modulo the polynomial, both reflected (bit 31 is x^0).
constexpr uint32_t MultModP(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m)
            product ^= b;
        b = (b & 1u) ? (b >> 1) ^ kCrc32Polynomial : b >> 1;
    }
    return product;
}

// x^(2^k) modulo the polynomial, k = 0..31.
constexpr std::array<uint32_t, 32> MakeX2nTable()
{
    std::array<uint32_t, 32> table{};
    uint32_t p = 1u << 30; // x^1
    for (size_t k = 0; k < 32; ++k) {
        table[k] = p;
        p = MultModP(p, p);
    }
    return table;
}
constexpr std::array<uint32_t, 32> kX2n = MakeX2nTable();

// The register after `bytes` zero bytes: times x^(8 * bytes).
uint32_t ShiftZeros(uint32_t c, size_t bytes)
{
    uint32_t factor = 1u << 31; // x^0
    for (size_t k = 3; bytes != 0; bytes >>= 1, ++k) {
        if (bytes & 1u)
            factor = MultModP(kX2n[k & 31], factor);
    }
    return MultModP(factor, c);
}

// Long inputs run as three lanes side by side (independent registers keep
// the processor's table reads busy); the lanes are joined by the register's
// linearity: a lane's register moved over the next lane's zero bytes, XOR-ed
// with that lane's register from 0.
constexpr size_t kLaneThreshold = 3 * 4096;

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
    if (length >= kLaneThreshold) {
        const size_t lane = (length / 3) & ~size_t{7};
        uint32_t c1 = 0, c2 = 0;
        for (size_t i = 0; i < lane; i += 8) {
            c = Step8(c, data + i);
            c1 = Step8(c1, data + lane + i);
            c2 = Step8(c2, data + 2 * lane + i);
        }
        c = ShiftZeros(c, lane) ^ c1;
        c = ShiftZeros(c, lane) ^ c2;
        data += 3 * lane;
        length -= 3 * lane;
    }
    for (; length >= kSlices; length -= kSlices, data += kSlices) {
        const uint32_t w0 = LoadLE32(data) ^ c;
        const uint32_t w1 = LoadLE32(data + 4);
        const uint32_t w2 = LoadLE32(data + 8);
        const uint32_t w3 = LoadLE32(data + 12);
        c = t[15][w0 & 0xFFu] ^ t[14][(w0 >> 8) & 0xFFu] ^ t[13][(w0 >> 16) & 0xFFu] ^
            t[12][w0 >> 24] ^ t[11][w1 & 0xFFu] ^ t[10][(w1 >> 8) & 0xFFu] ^
            t[9][(w1 >> 16) & 0xFFu] ^ t[8][w1 >> 24] ^ t[7][w2 & 0xFFu] ^
            t[6][(w2 >> 8) & 0xFFu] ^ t[5][(w2 >> 16) & 0xFFu] ^ t[4][w2 >> 24] ^
            t[3][w3 & 0xFFu] ^ t[2][(w3 >> 8) & 0xFFu] ^ t[1][(w3 >> 16) & 0xFFu] ^
            t[0][w3 >> 24];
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
