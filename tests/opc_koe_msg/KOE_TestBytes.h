// Helpers of the codec tests: the bytes of an encoded block, and the check
// that a decoder takes a whole block and refuses every shorter cut of it.
#ifndef KOE_TESTBYTES_H
#define KOE_TESTBYTES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "KOE_MsgCodec.h"

namespace koetest {

using Bytes = std::vector<uint8_t>;

inline Bytes Of(const WB_MsgPtr& block)
{
    if (!block)
        return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.get());
    return Bytes(bytes, bytes + block->messageLength);
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes Zeros(size_t count)
{
    return Bytes(count, 0);
}

// The 36-byte programming head as vantor writes it, byte by byte:
// id (LE), 22 bytes zero except messageLength at 12 (LE), hdlcLen (LE),
// routing word, 0, object, 0.
inline Bytes PadtHead(uint32_t id, uint16_t length, uint16_t object, uint16_t route = 0x0103)
{
    Bytes head(36, 0);
    for (int i = 0; i < 4; ++i)
        head[i] = static_cast<uint8_t>(id >> (8 * i));
    head[12] = static_cast<uint8_t>(length);
    head[13] = static_cast<uint8_t>(length >> 8);
    head[26] = static_cast<uint8_t>(length);
    head[27] = static_cast<uint8_t>(length >> 8);
    head[28] = static_cast<uint8_t>(route);
    head[29] = static_cast<uint8_t>(route >> 8);
    head[32] = static_cast<uint8_t>(object);
    return head;
}

// The record decodes from its full bytes into `expected`. Every shorter
// block is refused, read from a buffer of exactly its size (so that a read
// past it shows under the address sanitizer): the block cut by one byte with
// its head unchanged, the same with the head's lengths (messageLength, and
// hdlcLen for a programming message) claiming only what is left, and the
// bare head.
template <class T>
void ExpectRoundTrip(const Bytes& bytes, const T& expected, bool padt)
{
    T decoded{};
    ASSERT_EQ(KOE_DecodeMsg(bytes.data(), bytes.size(), decoded), KOE_Decode::Ok);
    EXPECT_EQ(decoded, expected);

    Bytes cut(bytes.begin(), bytes.end() - 1);
    T refused{};
    EXPECT_NE(KOE_DecodeMsg(cut.data(), cut.size(), refused), KOE_Decode::Ok) << "cut by one";
    const uint32_t shorter = static_cast<uint32_t>(cut.size());
    std::memcpy(cut.data() + 12, &shorter, 4);
    if (padt) {
        const uint16_t hdlcLen = static_cast<uint16_t>(shorter);
        std::memcpy(cut.data() + 26, &hdlcLen, 2);
    }
    EXPECT_NE(KOE_DecodeMsg(cut.data(), cut.size(), refused), KOE_Decode::Ok)
        << "lengths claiming one byte less";
    Bytes head(bytes.begin(), bytes.begin() + (padt ? 36 : 16));
    EXPECT_NE(KOE_DecodeMsg(head.data(), head.size(), refused), KOE_Decode::Ok) << "head only";
}

// Bytes with a field overwritten, for the refusals.
inline Bytes With(Bytes bytes, size_t at, Bytes field)
{
    std::memcpy(bytes.data() + at, field.data(), field.size());
    return bytes;
}

} // namespace koetest

#endif
