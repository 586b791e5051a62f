// Sys_ByteCursor: a position in a byte buffer together with the buffer's end.
// It is the one reader and writer of bytes that cross a process boundary:
// UDP frames, pipe messages, read responses and write data. Fields behind the
// message heads travel in network order (the BE reads and writes); the heads
// themselves are in host order, which is little-endian here (the LE reads and
// writes, note 2).
//
// Every take is checked against the end. A take that does not fit leaves the
// position where it was and marks the cursor short; from then on every take
// fails, so that a decoder stops at the first field that does not fit and the
// caller can tell that the buffer was too short (note 1). A failed read
// leaves its output at zero; a failed write writes nothing.
//
// An encoder that writes a run of fields (a frame head, a stretch of a
// frame) hands them to WriteFields together: their room is checked once for
// the run, and the fields go in without a check each (note 3).
#ifndef SYS_BYTECURSOR_H
#define SYS_BYTECURSOR_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace sys_bytes {

// `value` with its bytes in the other order.
template <class Word>
constexpr Word Swapped(Word value)
{
    if constexpr (sizeof(Word) == 1)
        return value;
    else if constexpr (sizeof(Word) == 2)
        return __builtin_bswap16(value);
    else if constexpr (sizeof(Word) == 4)
        return __builtin_bswap32(value);
    else
        return __builtin_bswap64(value);
}

// `value` into the sizeof(Word) bytes at `bytes`, in the given order: one
// store of the word (note 4).
template <class Word>
inline void Put(uint8_t* bytes, Word value, bool bigEndian)
{
    const Word stored = bigEndian ? Swapped(value) : value;
    std::memcpy(bytes, &stored, sizeof(Word));
}

// The word in the sizeof(Word) bytes at `bytes`, in the given order: one
// load of the word (note 4).
template <class Word>
inline Word Get(const void* bytes, bool bigEndian)
{
    Word stored;
    std::memcpy(&stored, bytes, sizeof(Word));
    return bigEndian ? Swapped(stored) : stored;
}

// The fields of a run written by WriteFields. A field knows the bytes it
// takes; a field of fixed size is always whole, one of variable size says
// whether it can be written into the room there is.
template <class Word, bool BigEndian>
struct Number
{
    Word value;
};
struct Zeros
{
    size_t count;
};
// `count` bytes of `data` in an area of `area` bytes, zeros behind them.
struct Padded
{
    const void* data;
    size_t count;
    size_t area;
};

template <class Word, bool BigEndian>
constexpr size_t Size(const Number<Word, BigEndian>&)
{
    return sizeof(Word);
}
inline size_t Size(const Zeros& field)
{
    return field.count;
}
inline size_t Size(const Padded& field)
{
    return field.area;
}

template <class Word, bool BigEndian>
constexpr bool Fits(const Number<Word, BigEndian>&, size_t)
{
    return true;
}
inline bool Fits(const Zeros& field, size_t room)
{
    return field.count <= room;
}
inline bool Fits(const Padded& field, size_t room)
{
    return field.count <= field.area && field.area <= room;
}

template <class Word, bool BigEndian>
inline uint8_t* PutField(uint8_t* at, const Number<Word, BigEndian>& field)
{
    Put(at, field.value, BigEndian);
    return at + sizeof(Word);
}
inline uint8_t* PutField(uint8_t* at, const Zeros& field)
{
    std::memset(at, 0, field.count);
    return at + field.count;
}
// `count` bytes from `from` to `to`. Data of a frame's field are short: up
// to kShortCopy bytes they go as 16-byte words, the last word laid over the
// one before it, without a call (note 5).
constexpr size_t kShortCopy = 256;
inline void CopyBytes(uint8_t* to, const uint8_t* from, size_t count)
{
    if (count < 16 || count > kShortCopy) {
        if (count != 0)
            std::memcpy(to, from, count);
        return;
    }
    for (size_t at = 0; at + 16 < count; at += 16)
        std::memcpy(to + at, from + at, 16);
    std::memcpy(to + count - 16, from + count - 16, 16);
}

// The usual pad of up to 4 bytes is one store of the area's last word,
// made before the data are laid over its front.
inline uint8_t* PutField(uint8_t* at, const Padded& field)
{
    if (field.area >= 4 && field.area - field.count <= 4)
        std::memset(at + field.area - 4, 0, 4);
    else
        std::memset(at + field.count, 0, field.area - field.count);
    CopyBytes(at, static_cast<const uint8_t*>(field.data), field.count);
    return at + field.area;
}

} // namespace sys_bytes

// The fields that WriteFields takes.
using Sys_U8 = sys_bytes::Number<uint8_t, true>;
using Sys_U16BE = sys_bytes::Number<uint16_t, true>;
using Sys_U32BE = sys_bytes::Number<uint32_t, true>;
using Sys_U16LE = sys_bytes::Number<uint16_t, false>;
using Sys_U32LE = sys_bytes::Number<uint32_t, false>;
using Sys_U64LE = sys_bytes::Number<uint64_t, false>;
using Sys_Zeros = sys_bytes::Zeros;
using Sys_PaddedBytes = sys_bytes::Padded;

template <class Byte>
class Sys_ByteCursor
{
    static constexpr bool kWritable = !std::is_const_v<Byte>;

public:
    // The `size` bytes from `begin`; a null `begin` only with size 0.
    Sys_ByteCursor(Byte* begin, size_t size) : iPos(begin), iEnd(begin + size), iShort(false) {}

    // The next `count` bytes, the position moved past them; null, and the
    // cursor short from now on, when fewer than `count` remain or the cursor
    // is short already. (A take of 0 bytes from an empty buffer without
    // bytes is null too; IsShort tells whether it failed.)
    Byte* Take(size_t count)
    {
        if (iShort || count > static_cast<size_t>(iEnd - iPos)) {
            iShort = true;
            return nullptr;
        }
        Byte* taken = iPos;
        iPos += count;
        return taken;
    }

    // Passes over `count` bytes (reading: not looked at; writing: left as
    // they are).
    bool Skip(size_t count)
    {
        Take(count);
        return !iShort;
    }

    // Reads. Each returns false, with `value` 0, when the field does not fit.
    bool ReadU8(uint8_t& value)
    {
        const Byte* bytes = Take(1);
        value = bytes ? bytes[0] : 0;
        return bytes != nullptr;
    }
    bool ReadU16BE(uint16_t& value) { return ReadWord(value, true); }
    bool ReadU32BE(uint32_t& value) { return ReadWord(value, true); }
    bool ReadU16LE(uint16_t& value) { return ReadWord(value, false); }
    bool ReadU32LE(uint32_t& value) { return ReadWord(value, false); }
    bool ReadU64LE(uint64_t& value) { return ReadWord(value, false); }
    // `count` bytes copied to `out`.
    bool ReadBytes(void* out, size_t count)
    {
        const Byte* bytes = Take(count);
        if (bytes && count != 0)
            std::memcpy(out, bytes, count);
        return !iShort;
    }

    // Writes (only on a cursor over writable bytes).
    bool WriteU8(uint8_t value)
        requires kWritable
    {
        Byte* bytes = Take(1);
        if (bytes)
            bytes[0] = value;
        return bytes != nullptr;
    }
    bool WriteU16BE(uint16_t value)
        requires kWritable
    {
        return WriteWord(value, true);
    }
    bool WriteU32BE(uint32_t value)
        requires kWritable
    {
        return WriteWord(value, true);
    }
    bool WriteU16LE(uint16_t value)
        requires kWritable
    {
        return WriteWord(value, false);
    }
    bool WriteU32LE(uint32_t value)
        requires kWritable
    {
        return WriteWord(value, false);
    }
    bool WriteU64LE(uint64_t value)
        requires kWritable
    {
        return WriteWord(value, false);
    }
    bool WriteBytes(const void* in, size_t count)
        requires kWritable
    {
        Byte* bytes = Take(count);
        if (bytes && count != 0)
            std::memcpy(bytes, in, count);
        return !iShort;
    }
    bool WriteZeros(size_t count)
        requires kWritable
    {
        Byte* bytes = Take(count);
        if (bytes && count != 0)
            std::memset(bytes, 0, count);
        return !iShort;
    }
    // A run of fields, their room checked once for the run: the sizes of
    // the fixed fields are known when compiling, and a field of variable
    // size is checked against the room alone (note 3). The run is written
    // whole or, when it does not fit or a field cannot be written, not at
    // all, and then the cursor is short.
    template <class... Field>
    bool WriteFields(const Field&... fields)
        requires kWritable
    {
        const size_t room = Remaining();
        if (!(sys_bytes::Fits(fields, room) && ...)) {
            iShort = true;
            return false;
        }
        Byte* at = Take((size_t{0} + ... + sys_bytes::Size(fields)));
        if (!at)
            return false;
        ((at = sys_bytes::PutField(at, fields)), ...);
        return true;
    }

    // Whether a take has failed.
    bool IsShort() const { return iShort; }
    // Marks the cursor short without a take: a decoder that meets something
    // it cannot decode ends the pass as if the bytes had run out.
    void Refuse() { iShort = true; }
    // Bytes left behind the position.
    size_t Remaining() const { return static_cast<size_t>(iEnd - iPos); }
    Byte* Position() const { return iPos; }

private:
    template <class Word>
    bool ReadWord(Word& value, bool bigEndian)
    {
        value = 0;
        const Byte* bytes = Take(sizeof(Word));
        if (!bytes)
            return false;
        value = sys_bytes::Get<Word>(bytes, bigEndian);
        return true;
    }
    template <class Word>
    bool WriteWord(Word value, bool bigEndian)
    {
        Byte* bytes = Take(sizeof(Word));
        if (!bytes)
            return false;
        sys_bytes::Put(bytes, value, bigEndian);
        return true;
    }

    Byte* iPos;
    Byte* iEnd;
    bool iShort;
};

// Decoding reads, encoding writes.
using Sys_ReadCursor = Sys_ByteCursor<const uint8_t>;
using Sys_WriteCursor = Sys_ByteCursor<uint8_t>;

// The message heads are read and written as little-endian words; that is
// host order only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "message heads are host order = little-endian");

// Notes
// 1. A pool's tags are decoded one after the other from one response. If a
//    short tag were skipped and a later, smaller one decoded, that one would
//    read bytes meant for another descriptor; so the first miss ends the
//    pass and the tags behind it keep their values. The message decoders
//    rely on the same rule: one check of IsShort at the end tells whether
//    every field was there.
// 2. The heads (the 16-byte message head, the 36-byte programming head, the
//    first 16 bytes of the frame head) stay in host order because the blocks
//    are queue messages of the same host; the LE words give exactly those
//    bytes without laying a struct over received bytes.
// 3. A check per field costs more than the field on a large frame: a multi
//    write of nine stretches has some seventy fields. The fields of a run
//    are given to WriteFields as values of their own types, so the length
//    of the run follows from the same fields that are written: there is no
//    way to write past the room that was checked. Only a field of variable
//    size (zeros, padded data) has a check of its own, that its bytes fit
//    its area and the room.
// 4. The host is little-endian (asserted above), so a little-endian word is
//    stored as it is and a big-endian one with its bytes swapped. Written
//    byte by byte, the compiler joined the fields of a run into wide words
//    through the stack, and the wide loads waited on the narrow stores.
//    Reads are the mirror: one load and a swap where the order asks for
//    it; read byte by byte, a 64-bit field took sixteen shifts and ors.
// 5. A multi write of nine stretches copies nine short data runs; as calls
//    of memcpy each run cost the call and the saving of the encoder's
//    registers around it, a fifth of the frame's time. Longer runs still go
//    to memcpy, which moves them in wider words.

#endif
