// The programming messages that vantor sends during a configuration download
// (pipe frame kind 3): the 36-byte head, the head-only requests, and every
// configuration record. The head is in host order (PG_PadtMsg); from byte
// 36 on everything is in network order: the record id (or the control
// command of PG_Control), then the record. IP addresses are copied as
// stored, already in network order.
//
// Head as vantor writes it: 0 message id; 4-25 zero; 26 u16 hdlcLen (the
// whole length); 28 u16 routeFlags 0x0103 (0x0102 for the control message
// to the redundant partner); 30 u16 0; 32 u16 configuration object (0 master
// control, 1 data dictionary, 2 controller network, as each record gives
// it); 34 u16 0. The messageLength of the block equals hdlcLen.
//
// Each record below names its message id, its record id, its object and its
// length; the offsets in the comments are those of the message.
#ifndef KOE_PADT_MSG_H
#define KOE_PADT_MSG_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KOE_LinkOrder.h"
#include "KOE_MsgCodec.h"
#include "KOE_ProtocolWords.h"
#include "KOE_Signals.h"
#include "PG_PadtMsg.h"

// Routing bits of vantor's requests: came over the pipe, for both
// instances, local.
constexpr uint16_t KOE_ROUTE_VANTOR = 0x0103;
// The control message that raises the redundant partner (see note 1).
constexpr uint16_t KOE_ROUTE_VANTOR_PARTNER = 0x0102;

constexpr uint32_t KOE_PADT_HEAD_SIZE = sizeof(PG_PadtMsg); // 36
constexpr uint32_t KOE_PADT_RECORD_OFFSET = 40;

struct KOE_PadtHead
{
    uint32_t signal = 0;
    uint16_t hdlcLen = KOE_PADT_HEAD_SIZE;
    uint16_t routeFlags = KOE_ROUTE_VANTOR;
    uint16_t requestTag = 0;
    uint16_t confNo = 0;
    uint32_t recordId = 0; // the BE word at 36; only when hdlcLen >= 40
    bool operator==(const KOE_PadtHead&) const = default;
};

// 11005, 82201, object 0, 40 bytes: no payload.
struct MCM_SetMemSize
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtSetMemSize;
    static constexpr uint32_t kRecordId = KOE_Sig::McmSetMemSize;
    static constexpr uint16_t kObject = 0;
    size_t Size() const { return 40; }
    bool operator==(const MCM_SetMemSize&) const = default;
};

// 11000, 82200, object 0, 145 bytes: the base configuration of a bus
// instance. 40-63 ipAddress1, subnetMask1, gateway1, ipAddress2,
// subnetMask2, gateway2 (as stored); 64 interfaceVersion, 66 recordSize,
// 68 areaVersion, 70 dataVersion, 72 codeVersion, 74 configWord (u16 each);
// 76 moduleIdent (32); 108 busNumber; 109 stationAddress (6); 115 phase;
// 116 monoFlag; 117 singleFlag; 118 partnerByte1; 119 partnerByte2;
// 120 reserved (24, "Inv" at 120-122, note 2); 144 autostartFlag.
struct MCM_BaseConf
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtConfRecord;
    static constexpr uint32_t kRecordId = KOE_Sig::McmBaseConf;
    static constexpr uint16_t kObject = 0;
    uint32_t ipAddress1 = 0; // network order
    uint32_t subnetMask1 = 0;
    uint32_t gateway1 = 0;
    uint32_t ipAddress2 = 0;
    uint32_t subnetMask2 = 0;
    uint32_t gateway2 = 0;
    uint16_t interfaceVersion = KOE_ProtocolWords::INTERFACE_VERSION;
    uint16_t recordSize = KOE_ProtocolWords::RECORD_SIZE;
    uint16_t areaVersion = 0;
    uint16_t dataVersion = 0;
    uint16_t codeVersion = 0;
    uint16_t configWord = 0;
    std::array<uint8_t, 32> moduleIdent{};
    uint8_t busNumber = 1;
    std::array<uint8_t, 6> stationAddress{};
    uint8_t phase = 1;
    uint8_t monoFlag = 0;
    uint8_t singleFlag = 0;
    uint8_t partnerByte1 = 0xFF;
    uint8_t partnerByte2 = 0xFF;
    std::array<uint8_t, 24> reserved{'I', 'n', 'v'};
    uint8_t autostartFlag = 0;
    size_t Size() const { return 145; }
    bool operator==(const MCM_BaseConf&) const = default;
};

// 41002, 82201, object 1, 52 bytes: three u32.
struct DD_SetMemSize
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtSetMemSize;
    static constexpr uint32_t kRecordId = KOE_Sig::DdSetMemSize;
    static constexpr uint16_t kObject = 1;
    uint32_t maxPools = 2772;
    uint32_t maxDescriptors = 2162688;
    uint32_t maxDataBytes = 4325376;
    size_t Size() const { return 52; }
    bool operator==(const DD_SetMemSize&) const = default;
};

// 41003, 82200, object 1, 44 bytes: 40 u32 the DdTimeout setting.
struct DD_SetTimeout
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtConfRecord;
    static constexpr uint32_t kRecordId = KOE_Sig::DdSetTimeout;
    static constexpr uint16_t kObject = 1;
    uint32_t ddTimeout = 0;
    size_t Size() const { return 44; }
    bool operator==(const DD_SetTimeout&) const = default;
};

// 51000, 82201, object 2, 52 bytes: three u32.
struct KKC_SetMemSize
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtSetMemSize;
    static constexpr uint32_t kRecordId = KOE_Sig::KkcSetMemSize;
    static constexpr uint16_t kObject = 2;
    uint32_t maxLinks = 126;
    uint32_t maxOrders = 2376;
    uint32_t maxRanges = 9504;
    size_t Size() const { return 52; }
    bool operator==(const KKC_SetMemSize&) const = default;
};

// 51002, 82200, object 2, 44 bytes: 40 u16 major, 42 u16 minor.
struct KKC_CtrlDataVersion
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtConfRecord;
    static constexpr uint32_t kRecordId = KOE_Sig::KkcCtrlDataVersion;
    static constexpr uint16_t kObject = 2;
    uint16_t versionMajor = 1;
    uint16_t versionMinor = 1;
    size_t Size() const { return 44; }
    bool operator==(const KKC_CtrlDataVersion&) const = default;
};

// 51001, 82200, object 0, 72 bytes: 40 u32 own link id; 44 name (12 bytes,
// NUL only when shorter); 56 tokengroup, 60 mode, 64 possiblerole, 68 2
// (u32 each).
struct KKC_CtrlIdent
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtConfRecord;
    static constexpr uint32_t kRecordId = KOE_Sig::KkcCtrlIdent;
    static constexpr uint16_t kObject = 0;
    static constexpr size_t kNameField = 12;
    uint32_t linkId = 0;
    std::string name; // Latin-1; cut to 12 bytes
    uint32_t tokengroup = 0;
    uint32_t mode = 0;
    uint32_t possiblerole = 0;
    uint32_t word68 = 2; // the u32 at 68, always 2
    size_t Size() const { return 72; }
    bool operator==(const KKC_CtrlIdent&) const = default;
};

// 51003, 82200, object 2, 64 bytes: six u32.
struct KKC_CtrlTimes
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtConfRecord;
    static constexpr uint32_t kRecordId = KOE_Sig::KkcCtrlTimes;
    static constexpr uint16_t kObject = 2;
    uint32_t linkTimeout = 0;
    uint32_t linkErrorTimeout = 0;
    uint32_t redTimeout = 0;
    uint32_t redErrorTimeout = 0;
    uint32_t interTokenTime = 0;
    uint32_t tokenAliveTime = 0;
    size_t Size() const { return 64; }
    bool operator==(const KKC_CtrlTimes&) const = default;
};

// 41000, 82200, object 0, 61 bytes: 40 name (13 bytes, at most 12
// characters, then NUL); 53 u8 0; 54 pool id, 56 data size, 58 maximum
// descriptors (u16 each); 60 u8 supervised.
struct DD_AddPool
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtConfRecord;
    static constexpr uint32_t kRecordId = KOE_Sig::DdAddPool;
    static constexpr uint16_t kObject = 0;
    static constexpr size_t kNameField = 13;
    std::string name; // vantor writes PoolName(poolId)
    uint16_t poolId = 0;
    uint16_t dataSize = 0;
    uint16_t maxDescriptors = 0;
    uint8_t supervised = 0;
    size_t Size() const { return 61; }
    bool operator==(const DD_AddPool&) const = default;

    // "Pool_%d" with the pool id in decimal.
    static std::string PoolName(uint16_t poolId);
};

// 41001, 82200, object 0, 44 + sum(8 + value size) bytes: 40 u16 pool id,
// 42 u16 entry count, then per entry u16 descriptor id, u16 value size,
// u8 DD type, 3 bytes 0, value-size bytes of the initial value (vantor
// sends zeros; rilk's upload sends the pool's initial values).
struct DD_AddDescriptor
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtConfRecord;
    static constexpr uint32_t kRecordId = KOE_Sig::DdAddDescriptor;
    static constexpr uint16_t kObject = 0;
    static constexpr size_t kHead = 44;
    static constexpr size_t kEntryHead = 8;
    struct Entry
    {
        uint16_t descriptorId = 0;
        uint16_t valueSize = 0;
        uint8_t ddType = 0;
        // The initial value: empty when all its bytes are zero, else
        // valueSize bytes. The decoder keeps that form, so that a value of
        // zeros reads back as it was written either way.
        std::vector<uint8_t> initial{};
        bool operator==(const Entry&) const = default;
    };
    uint16_t poolId = 0;
    std::vector<Entry> entries;
    size_t Size() const;
    bool operator==(const DD_AddDescriptor&) const = default;
};

// One entry of a 41001 record: `valueSize` bytes of `value`, zeros for null.
void KOE_PutDescriptorEntry(Sys_WriteCursor& out, uint16_t descriptorId, uint16_t valueSize,
                            uint8_t ddType, const uint8_t* value);
// A 41001 record of `size` bytes for `count` entries, the caller writing
// them at `entries` with KOE_PutDescriptorEntry (for the upload, which
// takes each value from the pool without a copy). Null when `size` does
// not fit hdlcLen or not the head.
WB_MsgPtr KOE_NewDescriptorRecord(uint16_t poolId, uint16_t count, size_t size, Sys_WriteCursor& entries);

// 51004, 82200, object 0, 100 bytes: 40 u32 link id; 44 name (12 bytes, at
// most 11 characters, then NUL); 56 tokengroup; 60 ip1, 64 ip2 (as
// stored); 68 port1, 70 port2 (u16); 72 mode; 76 possiblerole; 80
// majorver, 82 minorver (u16); 84 timeout; 88 errortimeout; 92 redtimeout;
// 96 rederrortimeout.
struct KKC_AddLink
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtConfRecord;
    static constexpr uint32_t kRecordId = KOE_Sig::KkcAddLink;
    static constexpr uint16_t kObject = 0;
    static constexpr size_t kNameField = 12;
    uint32_t linkId = 0;
    std::string name; // Latin-1; cut to 11 bytes
    uint32_t tokengroup = 0;
    uint32_t ip1 = 0; // network order
    uint32_t ip2 = 0;
    uint16_t port1 = 6010;
    uint16_t port2 = 6010;
    uint32_t mode = 1;
    uint32_t possiblerole = 255;
    uint16_t majorver = 1;
    uint16_t minorver = 1;
    uint32_t timeout = 16;
    uint32_t errortimeout = 3;
    uint32_t redtimeout = 16;
    uint32_t rederrortimeout = 3;
    size_t Size() const { return 100; }
    bool operator==(const KKC_AddLink&) const = default;
};

// 51007, 82200, object 2, 60 + 12 * ranges bytes: the link order record
// (KOE_LinkOrder.h) with order type 9; the order id is 100 * link id + 300
// for a link's first record, one more for each further one.
struct KKC_AddLinkOrder
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtConfRecord;
    static constexpr uint32_t kRecordId = KOE_Sig::KkcAddLinkOrder;
    static constexpr uint16_t kObject = 2;
    KOE_LinkOrder order = ConfigOrder();
    size_t Size() const { return KOE_PADT_RECORD_OFFSET + order.Size(); }
    bool operator==(const KKC_AddLinkOrder&) const = default;

    static KOE_LinkOrder ConfigOrder()
    {
        KOE_LinkOrder order;
        order.orderType = KOE_LinkOrder::kConfigOrderType;
        return order;
    }
};

// 41004, 82200, object 0, 42 bytes: 40 u16 pool id.
struct DD_DeletePool
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtConfRecord;
    static constexpr uint32_t kRecordId = KOE_Sig::DdDeletePool;
    static constexpr uint16_t kObject = 0;
    uint16_t poolId = 0;
    size_t Size() const { return 42; }
    bool operator==(const DD_DeletePool&) const = default;
};

// 41005, 82200, object 0, 40 + the records' bytes: consecutive data
// dictionary records, each whole from its first byte to its hdlcLen (u16 at
// 26, at least 40). Only the twin sends it, with the records of its upload,
// so that a dictionary crosses in a few messages; the receiver applies them
// in order. Decoding checks the framing only: every record holds its head
// and ends within the bundle, and at least one is there.
struct DD_RecordBundle
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtConfRecord;
    static constexpr uint32_t kRecordId = KOE_Sig::DdRecordBundle;
    static constexpr uint16_t kObject = 0;
    std::vector<std::vector<uint8_t>> records;
    size_t Size() const;
    bool operator==(const DD_RecordBundle&) const = default;
};

// 51005, 82200, object 0, 44 bytes: 40 u32 link id.
struct KKC_DeleteLink
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtConfRecord;
    static constexpr uint32_t kRecordId = KOE_Sig::KkcDeleteLink;
    static constexpr uint16_t kObject = 0;
    uint32_t linkId = 0;
    size_t Size() const { return 44; }
    bool operator==(const KKC_DeleteLink&) const = default;
};

// 82206, object 2 (0 for the redundant partner), 40 bytes: 36 u32 the
// control command in place of a record id.
struct PG_Control
{
    static constexpr uint32_t kPadtId = KOE_Sig::PadtControl;
    static constexpr uint32_t kClose = 11001;
    static constexpr uint32_t kRaiseToLevel2 = 11003;
    static constexpr uint32_t kRaiseLeading = 11007;
    uint32_t command = 0;
    uint16_t object = 2;
    size_t Size() const { return 40; }
    bool operator==(const PG_Control&) const = default;
};

// The head-only requests (82000, 82003, 82004, 82020, 82024, 82028, 20005):
// 36 bytes, object 0.
WB_MsgPtr KOE_EncodePadtHead(uint32_t signal, uint16_t routeFlags = KOE_ROUTE_VANTOR);

// Reads the head of the `size` bytes of a programming message: hdlcLen must
// be at least 36 (Inconsistent) and no more than `size` (Short); the record
// id is read when hdlcLen reaches 40.
KOE_Decode KOE_DecodePadtHead(const uint8_t* data, size_t size, KOE_PadtHead& head);

// Every configuration record, for code that handles them all alike.
#define KOE_PADT_RECORDS(X)                                                                        \
    X(MCM_SetMemSize)                                                                              \
    X(MCM_BaseConf)                                                                                \
    X(DD_SetMemSize)                                                                               \
    X(DD_SetTimeout)                                                                               \
    X(KKC_SetMemSize)                                                                              \
    X(KKC_CtrlDataVersion)                                                                         \
    X(KKC_CtrlIdent)                                                                               \
    X(KKC_CtrlTimes)                                                                               \
    X(DD_AddPool)                                                                                  \
    X(DD_AddDescriptor)                                                                            \
    X(KKC_AddLink)                                                                                 \
    X(KKC_AddLinkOrder)                                                                            \
    X(DD_DeletePool)                                                                               \
    X(DD_RecordBundle)                                                                             \
    X(KKC_DeleteLink)                                                                              \
    X(PG_Control)

// A configuration message with its record. Null when the message would not
// fit hdlcLen (65,535 bytes).
#define KOE_PADT_DECLARE(R)                                                                        \
    WB_MsgPtr KOE_Encode(const R& record, uint16_t routeFlags = KOE_ROUTE_VANTOR);                 \
    KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, R& record);
KOE_PADT_RECORDS(KOE_PADT_DECLARE)
#undef KOE_PADT_DECLARE

// The fields of a record from byte 40 of the `size` bytes at `data`,
// whatever its head says: the blocks that the OPC stub relabels carry no
// programming head. Short when the fields do not fit; bytes behind them
// are not looked at.
#define KOE_PADT_DECLARE_BODY(R) KOE_Decode KOE_DecodeBody(const uint8_t* data, size_t size, R& record);
KOE_PADT_RECORDS(KOE_PADT_DECLARE_BODY)
#undef KOE_PADT_DECLARE_BODY

// Sends `record`, a configuration record block, to the sender of `request`
// as an upload answer `signal` of the communication process: the
// requester's word at 32 comes back, and the record id at 36 is turned
// into host order (the configuration object turns it back when it answers).
void KOE_SendUploadRecord(OseBaseMessage* record, uint32_t signal, const OseBaseMessage& request);

// Sends the communication process's 40-byte answer `signal` to the sender
// of `request`: hdlcLen 40, the requester's word at 32 copied back (0 when
// the request is too short to have one) and `result` at 36 in host order,
// as every answer code of the programming side.
void KOE_SendAnswer(const OseBaseMessage& request, uint32_t signal, uint32_t result);
constexpr uint32_t KOE_ANSWER_SIZE = 40;

// The base configuration under another message id. The programming task
// of the communication process hands the record on to master control under
// its record id 11000, and the start-up builds the same message from the
// command line (with routing word 0); master control reads it whatever the
// message id, with every check of KOE_DecodeMsg but that one.
WB_MsgPtr KOE_EncodeRecord(uint32_t signal, const MCM_BaseConf& record, uint16_t routeFlags);
KOE_Decode KOE_DecodeRecord(const uint8_t* data, size_t size, MCM_BaseConf& record);

// Notes
// 1. The control message that vantor sends for the redundant partner
//    carries 0x0102 as its routing word and object 0; every other message
//    0x0103.
// 2. The base configuration's reserved field holds the text "Inv" at
//    120-122 and zeros from 123 on: the layout names both "Inv" and a NUL at
//    120, which cannot both hold; the receiver never reads 120-143.
// 3. The object word at 32 is written as each record gives it, 0 for
//    DD_AddPool, DD_AddDescriptor, DD_DeletePool, KKC_AddLink,
//    KKC_DeleteLink and KKC_CtrlIdent as well: the communication process
//    routes the records by their record id, not by that word.

#endif
