// DTS_ByteCursor: a position in a byte buffer together with the buffer's end,
// through which the process-image tags decode a read response and encode
// write data (DTS_EnTag::StreamIn, DTS_EnTag::StreamOut).
//
// Read responses come from the controller, so every take is checked against
// the end. A take that does not fit leaves the position where it was and
// marks the cursor short; from then on every take fails, so that a pool
// stops decoding at the first tag that does not fit and the caller can tell
// that the buffer was too short (note 1).
#ifndef DTS_BYTECURSOR_H
#define DTS_BYTECURSOR_H

#include <cstddef>
#include <cstdint>

template <class Byte>
class DTS_ByteCursor
{
public:
    // The `size` bytes from `begin`; a null `begin` only with size 0.
    DTS_ByteCursor(Byte* begin, size_t size) : iPos(begin), iEnd(begin + size), iShort(false) {}

    // The next `count` bytes, the position moved past them; null, and the
    // cursor short from now on, when fewer than `count` remain or the cursor
    // is short already.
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

    // Marks the cursor short without a take: a decoder that meets something
    // it cannot decode ends the pass as if the bytes had run out.
    void Refuse() { iShort = true; }

    // Whether a take has failed, or the cursor was refused.
    bool IsShort() const { return iShort; }
    // Bytes left behind the position.
    size_t Remaining() const { return static_cast<size_t>(iEnd - iPos); }
    Byte* Position() const { return iPos; }

private:
    Byte* iPos;
    Byte* iEnd;
    bool iShort;
};

// Decoding reads, encoding writes.
using DTS_ReadCursor = DTS_ByteCursor<const uint8_t>;
using DTS_WriteCursor = DTS_ByteCursor<uint8_t>;

// Notes
// 1. A pool's tags are decoded one after the other from one response. If a
//    short tag were skipped and a later, smaller one decoded, that one would
//    read bytes meant for another descriptor; so the first miss ends the
//    pass and the tags behind it keep their values.

#endif
