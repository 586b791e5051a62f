// The runtime messages that vantor sends to a communication process over the
// pipe: the subscription, the read request of a pool, the write data of a
// pool, the prim/sec times, and the two bare values. Each is a message block
// in host byte order; the values inside the write data are in network order
// as the tags wrote them.
//
//   subscribe      143015, 22 bytes: 16 u16 3, 18 u16 56, 20 u16 4 (the
//                  interface version vantor announces)
//   read request   143014, 20 bytes: 16 u16 pool id, 18 u8 read-all flag,
//                  19 not set
//   write data     143030, 16 + 4 + records: 16 u32 record count, then per
//                  record 8 bytes (u16 pool id, u16 first descriptor id,
//                  u16 n, 2 not set) and its n data bytes; vantor sends one
//                  record, 28 + n bytes
//   prim/sec times 143040, 28 bytes: 16 u32 primary time, 20 u32 secondary
//                  time, 24 u32 token deliver delay
//   bare values    143101 (every read response of a cycle is processed) and
//                  143016 (the server closes the connection): pipe values,
//                  posted on the other side as 16-byte blocks
#ifndef KOE_RUNTIME_MSG_H
#define KOE_RUNTIME_MSG_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KOE_MsgCodec.h"
#include "KOE_ProtocolWords.h"
#include "KOE_Signals.h"

struct KOE_Subscribe
{
    static constexpr uint32_t kSize = 22;
    uint16_t versionMajor = KOE_ProtocolWords::INTERFACE_VERSION;
    uint16_t versionMinor = KOE_ProtocolWords::RECORD_SIZE;
    uint16_t versionBuild = KOE_ProtocolWords::THIRD_WORD;
    bool operator==(const KOE_Subscribe&) const = default;
};

struct KOE_ReadRequest
{
    static constexpr uint32_t kSize = 20;
    uint16_t poolId = 0;
    uint8_t readAll = 0; // vantor sends 0
    bool operator==(const KOE_ReadRequest&) const = default;
};

struct KOE_WriteRecord
{
    static constexpr uint32_t kHeadSize = 8;
    uint16_t poolId = 0;
    uint16_t firstDescriptor = 0;
    std::vector<uint8_t> data; // n bytes
    bool operator==(const KOE_WriteRecord&) const = default;
};

struct KOE_WriteData
{
    static constexpr uint32_t kFixedSize = 20; // head and record count
    // Largest n of a message with one record: 28 + n fills one pipe frame.
    static constexpr uint32_t kMaxOneRecordData =
        KOE_MAX_MSG_SIZE - kFixedSize - KOE_WriteRecord::kHeadSize; // 65,508
    std::vector<KOE_WriteRecord> records;
    bool operator==(const KOE_WriteData&) const = default;
};

struct KOE_PrimSecTimes
{
    static constexpr uint32_t kSize = 28;
    uint32_t primaryTime = 0;
    uint32_t secondaryTime = 0;
    uint32_t tokenDeliverDelay = 0;
    bool operator==(const KOE_PrimSecTimes&) const = default;
};

WB_MsgPtr KOE_Encode(const KOE_Subscribe& msg);
WB_MsgPtr KOE_Encode(const KOE_ReadRequest& msg);
// Null when the message would exceed one pipe frame (65,536 bytes) or a
// record's data exceeds 65,535 bytes.
WB_MsgPtr KOE_Encode(const KOE_WriteData& msg);
WB_MsgPtr KOE_Encode(const KOE_PrimSecTimes& msg);

// The decoders read the `size` bytes of a received block.
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_Subscribe& msg);
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_ReadRequest& msg);
// Refuses a record count or a record length that runs past messageLength,
// and bytes left over behind the last record.
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_WriteData& msg);
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_PrimSecTimes& msg);

// A bare value as it arrives: a block of exactly the 16-byte head whose
// signal is 143101 or 143016. Gives the value.
KOE_Decode KOE_DecodeBareValue(const uint8_t* data, size_t size, uint32_t& value);

#endif
