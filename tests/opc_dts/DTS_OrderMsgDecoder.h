// The test's own reading of the dynamic order messages, written from their
// layout and not from the encoder: the add-order message, whose bytes from
// 40 on are the link order record the KK control reads (one record: link id,
// order id, two order parameters, range count, order type, then the ranges
// of 12 bytes and the values), and the delete-order message. The 16-byte
// head is in host order, every field behind it in network order; the
// decoder also tells whether every byte the layout leaves unused is zero.
//
// Every read is checked against the end of the block: a short or
// inconsistent block gives no result.
#ifndef DTS_ORDERMSGDECODER_H
#define DTS_ORDERMSGDECODER_H

#include "OseBaseMessage.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

class OrderMsgReader
{
public:
    OrderMsgReader(const uint8_t* data, size_t size) : iPos(data), iEnd(data + size) {}

    bool HostU32(uint32_t& value)
    {
        if (!Has(4)) {
            return false;
        }
        std::memcpy(&value, iPos, 4);
        iPos += 4;
        return true;
    }
    bool U8(uint8_t& value)
    {
        if (!Has(1)) {
            return false;
        }
        value = *iPos++;
        return true;
    }
    bool U16(uint16_t& value)
    {
        if (!Has(2)) {
            return false;
        }
        value = static_cast<uint16_t>(iPos[0] << 8 | iPos[1]);
        iPos += 2;
        return true;
    }
    bool U32(uint32_t& value)
    {
        uint16_t high = 0;
        uint16_t low = 0;
        if (!Has(4) || !U16(high) || !U16(low)) {
            return false;
        }
        value = static_cast<uint32_t>(high) << 16 | low;
        return true;
    }
    bool Bytes(std::vector<uint8_t>& out, size_t count)
    {
        if (!Has(count)) {
            return false;
        }
        out.insert(out.end(), iPos, iPos + count);
        iPos += count;
        return true;
    }
    // Passes over unused bytes, noting whether any is not zero.
    bool Unused(size_t count, bool& allZero)
    {
        if (!Has(count)) {
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            allZero = allZero && iPos[i] == 0;
        }
        iPos += count;
        return true;
    }
    size_t Remaining() const { return static_cast<size_t>(iEnd - iPos); }

private:
    bool Has(size_t count) const { return count <= static_cast<size_t>(iEnd - iPos); }

    const uint8_t* iPos;
    const uint8_t* iEnd;
};

struct DecodedHead {
    uint32_t sigNo = 0;
    uint32_t receiver = 0;
    uint32_t sender = 0;
    uint32_t messageLength = 0;
};

struct DecodedRange {
    uint16_t srcPool = 0;
    uint16_t descStart = 0;
    uint16_t byteLen = 0;
    uint16_t descCount = 0;
    uint16_t destPool = 0;
};

struct DecodedAddOrder {
    DecodedHead head;
    uint16_t recordCount = 0;
    uint32_t linkId = 0;
    uint16_t orderId = 0;
    uint16_t parameter1 = 0;
    uint16_t parameter2 = 0;
    uint8_t orderType = 0;
    std::vector<DecodedRange> ranges;
    std::vector<uint8_t> values; // the ranges' values, back to back
    bool unusedZero = true;
};

struct DecodedDeleteOrder {
    DecodedHead head;
    uint32_t linkId = 0;
    uint16_t orderId = 0;
    bool unusedZero = true;
};

inline bool DecodeHead(OrderMsgReader& reader, DecodedHead& head)
{
    return reader.HostU32(head.sigNo) && reader.HostU32(head.receiver) &&
           reader.HostU32(head.sender) && reader.HostU32(head.messageLength);
}

// `size` is the length of the block in hand; the head's length must match
// it, and must be 1072 bytes and 12 per range.
inline std::optional<DecodedAddOrder> DecodeAddOrder(const uint8_t* block, size_t size)
{
    OrderMsgReader reader(block, size);
    DecodedAddOrder msg;
    uint16_t rangeCount = 0;
    bool ok = DecodeHead(reader, msg.head) && msg.head.messageLength == size &&
              reader.Unused(24, msg.unusedZero) && reader.U16(msg.recordCount) &&
              reader.Unused(2, msg.unusedZero) && reader.U32(msg.linkId) &&
              reader.U16(msg.orderId) && reader.U16(msg.parameter1) &&
              reader.U16(msg.parameter2) && reader.U16(rangeCount) && reader.U8(msg.orderType) &&
              reader.Unused(3, msg.unusedZero) &&
              msg.head.messageLength == 1072u + 12u * rangeCount;
    size_t valueBytes = 0;
    for (uint16_t i = 0; ok && i < rangeCount; ++i) {
        DecodedRange range;
        ok = reader.U16(range.srcPool) && reader.U16(range.descStart) &&
             reader.U16(range.byteLen) && reader.U16(range.descCount) &&
             reader.U16(range.destPool) && reader.Unused(2, msg.unusedZero);
        msg.ranges.push_back(range);
        valueBytes += range.byteLen;
    }
    ok = ok && reader.Bytes(msg.values, valueBytes) &&
         reader.Unused(reader.Remaining(), msg.unusedZero);
    if (!ok) {
        return std::nullopt;
    }
    return msg;
}

inline std::optional<DecodedDeleteOrder> DecodeDeleteOrder(const uint8_t* block, size_t size)
{
    OrderMsgReader reader(block, size);
    DecodedDeleteOrder msg;
    const bool ok = DecodeHead(reader, msg.head) && msg.head.messageLength == size &&
                    size == 48 && reader.Unused(24, msg.unusedZero) && reader.U32(msg.linkId) &&
                    reader.U16(msg.orderId) && reader.Unused(reader.Remaining(), msg.unusedZero);
    if (!ok) {
        return std::nullopt;
    }
    return msg;
}

// A block from the data tree, read to the length its head gives.
inline const uint8_t* BlockBytes(const OseBaseMessage* msg)
{
    return reinterpret_cast<const uint8_t*>(msg);
}

#endif
