// The programming messages of the configuration download: golden bytes of
// every record (head little-endian, record big-endian), round trips, and
// refusal of counts, lengths and names that do not fit.
#include <gtest/gtest.h>

#include <cstring>

#include "KOE_PadtMsg.h"
#include "KOE_TestBytes.h"

using namespace koetest;

namespace {

// An IPv4 address as stored: its bytes in network order.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t address = 0;
    std::memcpy(&address, bytes, 4);
    return address;
}

template <class R>
void ExpectGolden(const R& record, const Bytes& expected, uint16_t route = KOE_ROUTE_VANTOR)
{
    EXPECT_EQ(Of(KOE_Encode(record, route)), expected);
    ExpectRoundTrip(expected, record, true);
}

} // namespace

TEST(KoePadtMsg, HeadIsHostOrderWithRoutingWordAndObject)
{
    // DD_SetMemSize, written out in full.
    const Bytes expected{
        0x19, 0x41, 0x01, 0x00, // 82201
        0, 0, 0, 0, 0, 0, 0, 0, // receiver, sender
        0x34, 0x00, 0x00, 0x00, // messageLength 52
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 16-25 not used by vantor
        0x34, 0x00,             // hdlcLen 52
        0x03, 0x01,             // routing word 0x0103
        0x00, 0x00,             // request tag
        0x01, 0x00,             // object 1: data dictionary
        0x00, 0x00,             //
        0x00, 0x00, 0xA0, 0x2A, // record id 41002, big-endian
        0x00, 0x00, 0x0A, 0xD4, // maximum pools 2772
        0x00, 0x21, 0x00, 0x00, // maximum descriptors 2162688
        0x00, 0x42, 0x00, 0x00}; // maximum data bytes 4325376
    ExpectGolden(DD_SetMemSize{}, expected);
}

TEST(KoePadtMsg, MemorySizeRecords)
{
    ExpectGolden(MCM_SetMemSize{}, Concat({PadtHead(82201, 40, 0), {0x00, 0x00, 0x2A, 0xFD}}));
    ExpectGolden(KKC_SetMemSize{}, Concat({PadtHead(82201, 52, 2),
                                           {0x00, 0x00, 0xC7, 0x38,   // 51000
                                            0x00, 0x00, 0x00, 0x7E,   // links 126
                                            0x00, 0x00, 0x09, 0x48,   // orders 2376
                                            0x00, 0x00, 0x25, 0x20}})); // ranges 9504
}

TEST(KoePadtMsg, BaseConfigurationWritesInvAndZerosInItsReservedField)
{
    MCM_BaseConf conf;
    conf.ipAddress1 = Ip(192, 168, 1, 5);
    conf.ipAddress2 = Ip(192, 168, 2, 5);
    conf.busNumber = 2;
    const Bytes expected = Concat({
        PadtHead(82200, 145, 0),
        {0x00, 0x00, 0x2A, 0xF8},     // 11000
        {0xC0, 0xA8, 0x01, 0x05},     // 40 ipAddress1 as stored
        Zeros(8),                     // 44 mask, gateway
        {0xC0, 0xA8, 0x02, 0x05},     // 52 ipAddress2
        Zeros(8),                     // 56 mask, gateway
        {0x00, 0x05, 0x00, 0x38},     // 64 interface version 5, record size 56
        Zeros(8),                     // 68 area, data, code version, config word
        Zeros(32),                    // 76 module ident
        {0x02},                       // 108 bus number
        Zeros(6),                     // 109 station address
        {0x01, 0x00, 0x00, 0xFF, 0xFF}, // 115 phase, mono, single, partner bytes
        {'I', 'n', 'v'}, Zeros(21),   // 120 reserved: "Inv", zeros from 123
        {0x00}});                     // 144 autostart
    ASSERT_EQ(expected.size(), 145u);
    ExpectGolden(conf, expected);
}

// Master control takes the base configuration under its record id as the
// message id, and the start-up builds it so: the same record bytes behind
// the head it is given, read whatever the message id.
TEST(KoePadtMsg, BaseConfigurationUnderAnotherMessageId)
{
    MCM_BaseConf conf;
    conf.ipAddress1 = Ip(10, 0, 0, 1);
    conf.busNumber = 2;
    conf.autostartFlag = 1;
    const Bytes vantors = Of(KOE_Encode(conf));
    const Bytes handedOn = Of(KOE_EncodeRecord(11000, conf, 0));
    ASSERT_EQ(handedOn.size(), 145u);
    EXPECT_EQ(Bytes(handedOn.begin(), handedOn.begin() + 36), PadtHead(11000, 145, 0, 0));
    EXPECT_EQ(Bytes(handedOn.begin() + 36, handedOn.end()), Bytes(vantors.begin() + 36, vantors.end()));

    for (const Bytes& bytes : {vantors, handedOn}) {
        MCM_BaseConf decoded;
        EXPECT_EQ(KOE_DecodeRecord(bytes.data(), bytes.size(), decoded), KOE_Decode::Ok);
        EXPECT_EQ(decoded, conf);
    }
    // The message id is checked by the ordinary decoder only.
    MCM_BaseConf refused;
    EXPECT_EQ(KOE_DecodeMsg(handedOn.data(), handedOn.size(), refused), KOE_Decode::Inconsistent);

    // Every other check holds: the record id, hdlcLen exactly the record,
    // and a block no shorter than hdlcLen.
    Bytes otherRecord = handedOn;
    otherRecord[39] = 0xFD; // 11005
    Bytes longer = handedOn;
    longer.push_back(0);
    longer[12] = 146;
    longer[26] = 146;
    Bytes cut(handedOn.begin(), handedOn.end() - 1);
    EXPECT_EQ(KOE_DecodeRecord(otherRecord.data(), otherRecord.size(), refused),
              KOE_Decode::Inconsistent);
    EXPECT_EQ(KOE_DecodeRecord(longer.data(), longer.size(), refused), KOE_Decode::Inconsistent);
    EXPECT_EQ(KOE_DecodeRecord(cut.data(), cut.size(), refused), KOE_Decode::Short);
}

TEST(KoePadtMsg, ControllerNetworkRecords)
{
    ExpectGolden(DD_SetTimeout{5000}, Concat({PadtHead(82200, 44, 1),
                                               {0x00, 0x00, 0xA0, 0x2B, 0x00, 0x00, 0x13, 0x88}}));
    ExpectGolden(KKC_CtrlDataVersion{}, Concat({PadtHead(82200, 44, 2),
                                                {0x00, 0x00, 0xC7, 0x3A, 0x00, 0x01, 0x00, 0x01}}));
    ExpectGolden(KKC_CtrlTimes{1, 2, 3, 4, 5, 6},
                 Concat({PadtHead(82200, 64, 2),
                         {0x00, 0x00, 0xC7, 0x3B, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4,
                          0, 0, 0, 5, 0, 0, 0, 6}}));
    ExpectGolden(DD_DeletePool{7}, Concat({PadtHead(82200, 42, 0), {0x00, 0x00, 0xA0, 0x2C, 0x00, 0x07}}));
    ExpectGolden(KKC_DeleteLink{3},
                 Concat({PadtHead(82200, 44, 0), {0x00, 0x00, 0xC7, 0x3D, 0x00, 0x00, 0x00, 0x03}}));
}

// The own link's name takes all 12 bytes when it is that long; a link name
// is cut to 11 characters and always ends in a NUL.
TEST(KoePadtMsg, NameFieldsOfIdentAndLink)
{
    KKC_CtrlIdent ident{12, "ABCDEFGHIJKLMN", 1, 2, 255};
    const Bytes identBytes = Concat({PadtHead(82200, 72, 0),
                                     {0x00, 0x00, 0xC7, 0x39},  // 51001
                                     {0x00, 0x00, 0x00, 0x0C},  // link id 12
                                     {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'},
                                     {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0, 0, 0, 2}});
    EXPECT_EQ(Of(KOE_Encode(ident)), identBytes);
    ident.name = "ABCDEFGHIJKL"; // what comes back
    ExpectRoundTrip(identBytes, ident, true);
    KKC_CtrlIdent shortName{12, "Own", 1, 2, 255};
    ExpectGolden(shortName, Concat({PadtHead(82200, 72, 0), {0x00, 0x00, 0xC7, 0x39, 0, 0, 0, 0x0C},
                                    {'O', 'w', 'n'}, Zeros(9),
                                    {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0, 0, 0, 2}}));

    KKC_AddLink link;
    link.linkId = 3;
    link.name = "LinkNameTooLong";
    link.tokengroup = 1;
    link.ip1 = Ip(10, 0, 0, 3);
    link.ip2 = Ip(10, 0, 1, 3);
    link.port2 = 6011;
    link.minorver = 2;
    const Bytes linkBytes = Concat({
        PadtHead(82200, 100, 0),
        {0x00, 0x00, 0xC7, 0x3C},                                   // 51004
        {0x00, 0x00, 0x00, 0x03},                                   // link id
        {'L', 'i', 'n', 'k', 'N', 'a', 'm', 'e', 'T', 'o', 'o', 0}, // 11 characters, NUL
        {0x00, 0x00, 0x00, 0x01},                                   // tokengroup
        {0x0A, 0x00, 0x00, 0x03, 0x0A, 0x00, 0x01, 0x03},           // ip1, ip2 as stored
        {0x17, 0x7A, 0x17, 0x7B},                                   // ports 6010, 6011
        {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF},           // mode, possiblerole
        {0x00, 0x01, 0x00, 0x02},                                   // versions 1.2
        {0, 0, 0, 0x10, 0, 0, 0, 0x03, 0, 0, 0, 0x10, 0, 0, 0, 0x03}}); // time-outs
    EXPECT_EQ(Of(KOE_Encode(link)), linkBytes);
    link.name = "LinkNameToo";
    ExpectRoundTrip(linkBytes, link, true);

    // A link name without its NUL would run past its field.
    KKC_AddLink refused;
    EXPECT_EQ(KOE_DecodeMsg(With(linkBytes, 55, {'x'}).data(), linkBytes.size(), refused),
              KOE_Decode::Inconsistent);
}

TEST(KoePadtMsg, PoolRecords)
{
    const DD_AddPool pool{DD_AddPool::PoolName(7), 7, 12, 4, 1};
    ExpectGolden(pool, Concat({PadtHead(82200, 61, 0),
                               {0x00, 0x00, 0xA0, 0x28},               // 41000
                               {'P', 'o', 'o', 'l', '_', '7'}, Zeros(7), // 13-byte name
                               {0x00},                                 // 53
                               {0x00, 0x07, 0x00, 0x0C, 0x00, 0x04},   // id, data size, descriptors
                               {0x01}}));                              // supervised
    EXPECT_EQ(DD_AddPool::PoolName(65535), "Pool_65535");

    const DD_AddDescriptor descriptors{7, {{0, 4, 3}, {1, 2, 2}}};
    ASSERT_EQ(descriptors.Size(), 44u + (8 + 4) + (8 + 2));
    ExpectGolden(descriptors, Concat({PadtHead(82200, 66, 0),
                                      {0x00, 0x00, 0xA0, 0x29},       // 41001
                                      {0x00, 0x07, 0x00, 0x02},       // pool 7, two entries
                                      {0x00, 0x00, 0x00, 0x04, 0x03}, // descriptor 0, 4 bytes, type 3
                                      Zeros(3 + 4),                   // not used, initial value
                                      {0x00, 0x01, 0x00, 0x02, 0x02}, // descriptor 1, 2 bytes, type 2
                                      Zeros(3 + 2)}));

    // rilk's upload carries the initial values; a value of zeros reads back
    // as none, the form vantor's records have.
    const DD_AddDescriptor initial{9, {{0, 4, 19, {0xDE, 0xAD, 0x00, 0xEF}}, {1, 2, 18}}};
    ExpectGolden(initial, Concat({PadtHead(82200, 66, 0),
                                  {0x00, 0x00, 0xA0, 0x29},       // 41001
                                  {0x00, 0x09, 0x00, 0x02},       // pool 9, two entries
                                  {0x00, 0x00, 0x00, 0x04, 0x13}, // descriptor 0, 4 bytes, type 19
                                  Zeros(3), {0xDE, 0xAD, 0x00, 0xEF},
                                  {0x00, 0x01, 0x00, 0x02, 0x12}, // descriptor 1, 2 bytes, type 18
                                  Zeros(3 + 2)}));
    DD_AddDescriptor zeros{9, {{0, 2, 18, {0x00, 0x00}}}};
    WB_MsgPtr block = KOE_Encode(zeros);
    ASSERT_TRUE(block);
    DD_AddDescriptor decoded;
    ASSERT_EQ(KOE_DecodeMsg(reinterpret_cast<const uint8_t*>(block.get()), block->messageLength, decoded),
              KOE_Decode::Ok);
    EXPECT_TRUE(decoded.entries.at(0).initial.empty());
}

// The twin's bundle: whole records one after the other, each ending at its
// own hdlcLen; the decoder refuses a bundle whose records do not fill it.
TEST(KoePadtMsg, RecordBundleCarriesWholeRecordsEachToItsHdlcLen)
{
    const Bytes pool = Of(KOE_Encode(DD_DeletePool{7}));
    const Bytes timeout = Of(KOE_Encode(DD_SetTimeout{1000}));
    const DD_RecordBundle bundle{{pool, timeout}};
    ASSERT_EQ(bundle.Size(), 40u + 42 + 44);
    const Bytes expected = Concat({PadtHead(82200, 126, 0),
                                   {0x00, 0x00, 0xA0, 0x2D}, // 41005
                                   pool,                     // 40: 42 bytes
                                   timeout});                // 82: 44 bytes
    ExpectGolden(bundle, expected);

    struct Case
    {
        const char* what;
        Bytes bytes;
        KOE_Decode result;
    };
    const Case cases[] = {
        {"hdlcLen cuts the last record", With(expected, 26, {125, 0x00}), KOE_Decode::Short},
        {"the last record claims one more", With(expected, 82 + 26, {45, 0x00}), KOE_Decode::Short},
        {"a record below its head", With(expected, 82 + 26, {39, 0x00}), KOE_Decode::Inconsistent},
        {"bytes behind the last record, short of a head", With(expected, 26, {120, 0x00}),
         KOE_Decode::Short},
        {"no record", With(expected, 26, {40, 0x00}), KOE_Decode::Inconsistent},
    };
    for (const Case& c : cases) {
        DD_RecordBundle decoded;
        EXPECT_EQ(KOE_DecodeMsg(c.bytes.data(), c.bytes.size(), decoded), c.result) << c.what;
    }
}

TEST(KoePadtMsg, LinkOrderRecordIs60Plus12PerRangeWithType9)
{
    KKC_AddLinkOrder record;
    record.order.linkId = 3;
    record.order.orderId = 600;
    record.order.ranges = {{1, 0, 8, 2, 11}, {2, 4, 2, 1, 12}};
    ExpectGolden(record, Concat({PadtHead(82200, 84, 2),
                                 {0x00, 0x00, 0xC7, 0x3F},             // 51007
                                 {0x00, 0x01, 0x00, 0x00},             // one record
                                 {0x00, 0x00, 0x00, 0x03},             // link id
                                 {0x02, 0x58, 0x00, 0x00, 0x00, 0x00}, // order 600, 0, 0
                                 {0x00, 0x02, 0x09, 0x00, 0x00, 0x00}, // 2 ranges, type 9
                                 {0, 1, 0, 0, 0, 8, 0, 2, 0, 11, 0, 0},
                                 {0, 2, 0, 4, 0, 2, 0, 1, 0, 12, 0, 0}}));
}

TEST(KoePadtMsg, ControlAndHeadOnlyMessages)
{
    ExpectGolden(PG_Control{PG_Control::kClose},
                 Concat({PadtHead(82206, 40, 2), {0x00, 0x00, 0x2A, 0xF9}}));
    // For the redundant partner: routing word 0x0102 and object 0.
    ExpectGolden(PG_Control{PG_Control::kRaiseToLevel2, 0},
                 Concat({PadtHead(82206, 40, 0, 0x0102), {0x00, 0x00, 0x2A, 0xFB}}),
                 KOE_ROUTE_VANTOR_PARTNER);

    for (uint32_t id : {82000u, 82003u, 82004u, 82020u, 82024u, 82028u, 20005u}) {
        const Bytes bytes = Of(KOE_EncodePadtHead(id));
        EXPECT_EQ(bytes, PadtHead(id, 36, 0)) << id;
        KOE_PadtHead head;
        ASSERT_EQ(KOE_DecodePadtHead(bytes.data(), bytes.size(), head), KOE_Decode::Ok);
        EXPECT_EQ(head, (KOE_PadtHead{id, 36, 0x0103, 0, 0, 0}));
    }
    EXPECT_EQ(Of(KOE_EncodePadtHead(82003)),
              (Bytes{0x53, 0x40, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x24, 0, 0, 0, //
                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x24, 0x00, 0x03, 0x01, 0, 0, 0, 0, 0, 0}));
}

// Counts, lengths and ids from outside that break the layout.
TEST(KoePadtMsg, FieldsThatRunPastTheBlockOrBreakTheLayoutAreRefused)
{
    const Bytes descriptors = Of(KOE_Encode(DD_AddDescriptor{7, {{0, 4, 3}, {1, 2, 2}}}));
    KKC_AddLinkOrder order;
    order.order.ranges = {{1, 0, 8, 2, 11}};
    const Bytes linkOrder = Of(KOE_Encode(order));
    const Bytes pool = Of(KOE_Encode(DD_AddPool{"Pool_7", 7, 12, 4, 1}));
    struct Case
    {
        const char* what;
        Bytes bytes;
        KOE_Decode result;
    };
    const Case descriptorCases[] = {
        {"three entries, two there", With(descriptors, 42, {0x00, 0x03}), KOE_Decode::Short},
        {"65535 entries", With(descriptors, 42, {0xFF, 0xFF}), KOE_Decode::Short},
        {"value size past the end", With(descriptors, 58, {0x00, 0x03}), KOE_Decode::Short},
        {"one entry, bytes left over", With(descriptors, 42, {0x00, 0x01}),
         KOE_Decode::Inconsistent},
        {"hdlcLen below the head", With(descriptors, 26, {0x23, 0x00}), KOE_Decode::Inconsistent},
        {"hdlcLen past the block", With(descriptors, 26, {0x43, 0x00}), KOE_Decode::Short},
        {"other record id", With(descriptors, 39, {0x28}), KOE_Decode::Inconsistent},
        {"other message id", With(descriptors, 0, {0x19}), KOE_Decode::Inconsistent},
    };
    for (const Case& c : descriptorCases) {
        DD_AddDescriptor decoded;
        EXPECT_EQ(KOE_DecodeMsg(c.bytes.data(), c.bytes.size(), decoded), c.result) << c.what;
    }
    KKC_AddLinkOrder decodedOrder;
    EXPECT_EQ(KOE_DecodeMsg(With(linkOrder, 54, {0x00, 0x02}).data(), linkOrder.size(),
                            decodedOrder),
              KOE_Decode::Short);
    EXPECT_EQ(KOE_DecodeMsg(With(linkOrder, 54, {0xFF, 0xFF}).data(), linkOrder.size(),
                            decodedOrder),
              KOE_Decode::Short);
    DD_AddPool decodedPool;
    Bytes noNul = pool;
    std::memset(noNul.data() + 40, 'x', 13);
    EXPECT_EQ(KOE_DecodeMsg(noNul.data(), noNul.size(), decodedPool), KOE_Decode::Inconsistent);
}

TEST(KoePadtMsg, MessagesBeyondHdlcLenAreNotWritten)
{
    DD_AddDescriptor descriptors{1, {{0, 0xFFFF, 1}}};
    EXPECT_FALSE(KOE_Encode(descriptors));
}
