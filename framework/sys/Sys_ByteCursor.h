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
// An encoder that writes a run of fixed fields (a frame head) checks their
// room once for the run (WriteGroup): the fields then go in through
// Sys_FieldWriter without a check each (note 3).
#ifndef SYS_BYTECURSOR_H
#define SYS_BYTECURSOR_H

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace sys_bytes {

// `value` into the sizeof(Word) bytes at `bytes`, in the given order.
template <class Word>
inline void Put(uint8_t* bytes, Word value, bool bigEndian)
{
    for (size_t i = 0; i < sizeof(Word); ++i) {
        const size_t at = bigEndian ? sizeof(Word) - 1 - i : i;
        bytes[at] = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace sys_bytes

// The fields of a run whose room the cursor has checked (WriteGroup): each
// write goes to the next bytes of the run, in the cursor's byte orders. The
// run must be filled exactly; a debug build checks every field against its
// end.
class Sys_FieldWriter
{
public:
    Sys_FieldWriter(uint8_t* begin, size_t size) : iPos(begin), iEnd(begin + size) {}

    void WriteU8(uint8_t value) { *Next(1) = value; }
    void WriteU16BE(uint16_t value) { sys_bytes::Put(Next(2), value, true); }
    void WriteU32BE(uint32_t value) { sys_bytes::Put(Next(4), value, true); }
    void WriteU16LE(uint16_t value) { sys_bytes::Put(Next(2), value, false); }
    void WriteU32LE(uint32_t value) { sys_bytes::Put(Next(4), value, false); }
    void WriteZeros(size_t count) { std::memset(Next(count), 0, count); }
    void WriteBytes(const void* in, size_t count)
    {
        uint8_t* bytes = Next(count);
        if (count != 0)
            std::memcpy(bytes, in, count);
    }
    // `count` bytes of `in` in an area of `area` bytes, zeros behind them.
    // The usual pad of up to 4 bytes is one store of the area's last word.
    void WriteBytesPadded(const void* in, size_t count, size_t area)
    {
        assert(count <= area);
        uint8_t* bytes = Next(area);
        if (area >= 4 && area - count <= 4)
            std::memset(bytes + area - 4, 0, 4);
        else
            std::memset(bytes + count, 0, area - count);
        if (count != 0)
            std::memcpy(bytes, in, count);
    }
    bool Filled() const { return iPos == iEnd; }

private:
    uint8_t* Next(size_t count)
    {
        assert(count <= static_cast<size_t>(iEnd - iPos));
        uint8_t* bytes = iPos;
        iPos += count;
        return bytes;
    }

    uint8_t* iPos;
    uint8_t* iEnd;
};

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
    bool ReadU16BE(uint16_t& value) { return ReadShifted(value, true); }
    bool ReadU32BE(uint32_t& value) { return ReadShifted(value, true); }
    bool ReadU16LE(uint16_t& value) { return ReadShifted(value, false); }
    bool ReadU32LE(uint32_t& value) { return ReadShifted(value, false); }
    bool ReadU64LE(uint64_t& value) { return ReadShifted(value, false); }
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
        return WriteShifted(value, true);
    }
    bool WriteU32BE(uint32_t value)
        requires kWritable
    {
        return WriteShifted(value, true);
    }
    bool WriteU16LE(uint16_t value)
        requires kWritable
    {
        return WriteShifted(value, false);
    }
    bool WriteU32LE(uint32_t value)
        requires kWritable
    {
        return WriteShifted(value, false);
    }
    bool WriteU64LE(uint64_t value)
        requires kWritable
    {
        return WriteShifted(value, false);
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
    // A run of `count` bytes of fixed fields: one check of its room, then
    // `fill(fields)` writes them through a Sys_FieldWriter and must fill
    // the run. When the run does not fit, nothing is written and the cursor
    // is short.
    template <class Fill>
    bool WriteGroup(size_t count, Fill&& fill)
        requires kWritable
    {
        Byte* bytes = Take(count);
        if (!bytes)
            return false;
        Sys_FieldWriter fields(bytes, count);
        fill(fields);
        assert(fields.Filled());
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
    bool ReadShifted(Word& value, bool bigEndian)
    {
        value = 0;
        const Byte* bytes = Take(sizeof(Word));
        if (!bytes)
            return false;
        for (size_t i = 0; i < sizeof(Word); ++i) {
            const size_t at = bigEndian ? i : sizeof(Word) - 1 - i;
            value = static_cast<Word>(value << 8 | static_cast<uint8_t>(bytes[at]));
        }
        return true;
    }
    template <class Word>
    bool WriteShifted(Word value, bool bigEndian)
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
//    write of nine stretches has some seventy fields. The encoder knows the
//    length of a run of fixed fields, so the cursor checks that length once
//    and the run's fields are written unchecked; data of variable length
//    still goes through the checked writes.

#endif
