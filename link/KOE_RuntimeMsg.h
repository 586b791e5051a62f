// The runtime messages that vantor sends to a communication process over the
// pipe: the subscription, the read request of a pool, the write data of a
// pool, the prim/sec times, and the two bare values. Each is a message block
// in host byte order; the values inside the write data are in network order
// as the tags wrote them.
//
//   subscribe      143015, 22 bytes: 16 u16 4, 18 u16 56, 20 u16 4 (the
//                  interface version vantor announces)
//   read request   143014, 20 bytes: 16 u16 pool id, 18 u8 read-all flag,
//                  19 not set
//   write data     143030, 16 + 4 + records: 16 u32 record count, then per
//                  record 12 bytes (u16 pool id, u16 first descriptor id,
//                  u16 n, u16 flags, u32 the write's number) and its n data
//                  bytes; vantor sends one record, 32 + n bytes
//   prim/sec times 143040, 28 bytes: 16 u32 primary time, 20 u32 secondary
//                  time, 24 u32 token deliver delay
//   bare values    143101 (every read response of a cycle is processed) and
//                  143016 (the server closes the connection): pipe values,
//                  posted on the other side as 16-byte blocks
//
// and the answers of the communication process's OPC stub:
//
//   subscribe answer 142101 (accepted) / 142102 (refused), 22 bytes: 16 u16,
//                  18 u16, 20 u16 the stub's own interface version
//   read response  142151, 25 + n bytes: 16 u16 pool id (the request's),
//                  18 u8 result (1 read, or nothing to read; 0 failed),
//                  19 u8 data included, 20 u8 read-all flag (the request's),
//                  21 u32 n (unaligned), 25 the pool's n data bytes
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

// A record's flags (the two bytes after its length). KEPT: an image a
// client wrote before the channel started updating, which the receiver keeps
// among the values written before its newest and does not count as written.
// `number`: the number vantor gave the client write whose image the record
// carries; the same write has the same number in both channels' records,
// and a pool's numbers rise and never repeat while vantor runs. 0: no
// client write (the configuration's initial values).
struct KOE_WriteRecord
{
    static constexpr uint32_t kHeadSize = 12;
    static constexpr uint16_t KEPT = 1;
    uint16_t poolId = 0;
    uint16_t firstDescriptor = 0;
    std::vector<uint8_t> data; // n bytes
    uint16_t flags = 0;
    uint32_t number = 0;
    bool operator==(const KOE_WriteRecord&) const = default;
};

struct KOE_WriteData
{
    static constexpr uint32_t kFixedSize = 20; // head and record count
    // Largest n of a message with one record: 32 + n fills one pipe frame.
    static constexpr uint32_t kMaxOneRecordData =
        KOE_MAX_MSG_SIZE - kFixedSize - KOE_WriteRecord::kHeadSize; // 65,504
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

// The answer of the stub to a subscription, accepted (142101) or refused
// (142102); both carry the stub's own words.
struct KOD_SubscribeAnswer
{
    static constexpr uint32_t kSize = 22;
    uint16_t versionMajor = 0;
    uint16_t versionMinor = 0;
    uint16_t versionBuild = 0;
    bool operator==(const KOD_SubscribeAnswer&) const = default;
};

// The answer of the stub to a read request.
struct KOD_ReadResponse
{
    static constexpr uint32_t kHeadSize = 25;
    uint16_t poolId = 0;
    uint8_t result = 0;
    uint8_t dataIncluded = 0;
    uint8_t readAll = 0;
    std::vector<uint8_t> data; // n bytes
    bool operator==(const KOD_ReadResponse&) const = default;
};

// One record of a write-data message where it lies in the block.
struct KOE_WriteRecordView
{
    uint16_t poolId = 0;
    uint16_t firstDescriptor = 0;
    uint16_t length = 0;
    uint16_t flags = 0;
    uint32_t number = 0;
    const uint8_t* data = nullptr;
};

WB_MsgPtr KOE_Encode(const KOE_Subscribe& msg);
WB_MsgPtr KOE_Encode(const KOE_ReadRequest& msg);
// Null when the message would exceed one pipe frame (65,536 bytes) or a
// record's data exceeds 65,535 bytes.
WB_MsgPtr KOE_Encode(const KOE_WriteData& msg);
WB_MsgPtr KOE_Encode(const KOE_PrimSecTimes& msg);
// `signal` is 142101 or 142102.
WB_MsgPtr KOE_Encode(const KOD_SubscribeAnswer& msg, uint32_t signal);
// Null when 25 + n exceeds one pipe frame.
WB_MsgPtr KOE_Encode(const KOD_ReadResponse& msg);
// A read response for `n` data bytes with every field but the data written
// (msg.data is not used); the caller fills the n bytes from byte 25. Null
// when 25 + n exceeds one pipe frame.
WB_MsgPtr KOE_NewReadResponse(const KOD_ReadResponse& msg, uint32_t n);

// The decoders read the `size` bytes of a received block.
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_Subscribe& msg);
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_ReadRequest& msg);
// Refuses a record count or a record length that runs past messageLength,
// and bytes left over behind the last record.
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_WriteData& msg);
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_PrimSecTimes& msg);
// Refuses a signal other than 142101 and 142102.
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_SubscribeAnswer& msg);
// Refuses an n other than the bytes behind the head.
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_ReadResponse& msg);

// The record walk of a write-data message, for a reader that handles each
// record where it lies: the open gives the record count and a cursor over
// the records (up to messageLength); each step reads one record and is
// Short, with the cursor left short, when its head or its data runs past
// the block.
KOE_Decode KOE_OpenWriteData(const uint8_t* data, size_t size, uint32_t& count,
                             Sys_ReadCursor& records);
KOE_Decode KOE_NextWriteRecord(Sys_ReadCursor& records, KOE_WriteRecordView& record);

// A bare value as it arrives: a block of exactly the 16-byte head whose
// signal is 143101 or 143016. Gives the value.
KOE_Decode KOE_DecodeBareValue(const uint8_t* data, size_t size, uint32_t& value);

#endif
