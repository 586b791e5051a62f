// The configuration list of a download: the records of a small tree byte
// for byte against golden literals, the splitting of the descriptor records,
// the read ranges and their order records, the network times, and the
// configurations that are refused. The channel is connected to a pipe_peer
// (the list is built only on a connected channel) and never sends.
#include "KOD_MonoRilkStrategy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_TestLink.h"
#include "KOA_RegistryInterface.h"
#include "KOD_DeviceSideSupport.h"
#include "KOD_Messages.h"
#include "KOD_TestTree.h"
#include "KOE_LinkOrder.h"
#include "KOE_PadtMsg.h"
#include "KO_Log.h"
#include "PipePeerProtocol.h"

namespace {

using namespace kodtest;

// Serves as the index of the own station, the index of its link and the link id in the connect
// request. It is 6e in the golden records of the own link.
constexpr uint32_t kOwnLink = 110;

uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t address = 0;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// A literal written with blanks and bars between its fields.
std::string Golden(const std::string& text)
{
    // Drops just blanks and bars, so any other stray character in a literal stays in and makes the
    // comparison fail.
    std::string hex;
    for (char c : text) {
        if (c != ' ' && c != '|')
            hex += c;
    }
    return hex;
}

std::string Hex(const Bytes& bytes)
{
    return PipePeer::ToHex(bytes.data(), bytes.size());
}

// Gives one number to compare for both sorts of message: the record id where the signal carries a
// record, else the signal itself. A bare head is 36 bytes, as the configuration end shows, so
// anything shorter, like a head that does not decode, gives 0.
uint32_t RecordId(const Bytes& bytes)
{
    KOE_PadtHead head;
    if (bytes.size() < 36 || KOE_DecodePadtHead(bytes.data(), bytes.size(), head) != KOE_Decode::Ok)
        return 0;
    return head.signal == KOE_Sig::PadtConfRecord || head.signal == KOE_Sig::PadtSetMemSize ? head.recordId
                                                                                            : head.signal;
}

// The records of one kind, decoded with the shared codec.
template <class Record>
std::vector<Record> Records(const std::vector<Bytes>& list)
{
    // Keeps list order and passes over records of another kind. A record that fails to decode is
    // dropped without a failure here, so the callers check how many came back.
    std::vector<Record> records;
    for (const Bytes& bytes : list) {
        Record record;
        if (RecordId(bytes) == Record::kRecordId &&
            KOE_DecodeMsg(bytes.data(), bytes.size(), record) == KOE_Decode::Ok)
            records.push_back(record);
    }
    return records;
}

// The own station (110) and a controller (5) with an input pool (67) of a
// dword and an int and an output pool (68) of a word, in the process's tree.
class KOD_ConfigList : public testing::Test
{
protected:
    // Builds the tree first, then the channel, then the pipe connection, and asks for the lead
    // last. A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        iSinkBefore = KO_SetLogSink(&iLog);
        KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
        iAutoConfigBefore = settings.AutoConfig();
        settings.SetAutoConfig(true);
        {
            // Held for the tree work alone and released before the channel is initialised. The
            // tests do the same: they change the tree under the guard and let go before they call
            // NewConfiguration or FillConfMsgList.
            KOC_DataTreeGuard guard;
            DTS_Root* root = gConfigManagerTask.Root();
            auto* station = AddNode<DTS_Resource>(root, 5, "Station");
            iLink = AddNode<DTS_KKLink>(station, 5, "Ctrl5", false);
            // The last argument comes back as the role in the AddLink record: 255 here (ff), 12
            // for the own link (0c).
            KOD_SetTestLink(iLink, Address(192, 0, 2, 5), Address(192, 0, 2, 6), 255);
            iIn = AddNode<DTS_EnPool>(iLink, 67, "In");
            // Travels as the partner pool, the last number of the range in the order record. Pools
            // without this call are expected with 0 there.
            iIn->SetRemotePoolID(7);
            AddTag(iIn, 1, DTS_EnTag::DD_DWORD, VT_UI4);
            AddTag(iIn, 2, DTS_EnTag::DD_INT, VT_I2);
            iOut = AddNode<DTS_EnPool>(iLink, 68, "Out");
            // Being an output pool shows in two places of the golden list: the supervised byte of
            // its AddPool record is 0, and the link order holds no range for it.
            iOut->SetDirection(DTS_EnPool::DIRECTION_WRITE);
            AddTag(iOut, 1, DTS_EnTag::DD_WORD, VT_UI2);
            auto* own = AddNode<DTS_Resource>(root, kOwnLink, "Own");
            iOwn = AddNode<DTS_KKLink>(own, kOwnLink, "OwnLink", false);
            KOD_SetTestLink(iOwn, Address(127, 0, 44, 1), Address(127, 0, 44, 2), 12);
            root->UpdateMaps();
        }
        iChannel.SetBusNumber(1);
        iChannel.SetOwnTaskId(iOwnTask.Id());
        iChannel.SetPartnerTaskId(iPartnerTask.Id());
        ASSERT_TRUE(iChannel.Initialize(&gConfigManagerTask));
        iPeer = ConnectToPeer(iPipes, iChannel.Pipe(), iOwnTask.Id(), 1);
        Lead(true);
    }
    // The channel stops before the tree is cleared, and the log sink goes back last, so lines
    // logged during both steps still reach iLog. Without that last step the log would keep a
    // pointer to a member that dies with the fixture.
    void TearDown() override
    {
        iChannel.Stop();
        KOD_ClearTestTree();
        KOA_RegistryInterface::Instance().SetAutoConfig(iAutoConfigBefore);
        KO_SetLogSink(iSinkBefore);
    }

    // The rights decide whether a tag is read: the range cases expect 1 and 3 to be read and 0 to
    // be left out. The default of 1 makes a tag readable.
    static DTS_EnTag* AddTag(DTS_EnPool* pool, uint32_t index, uint8_t type, VARTYPE valueType,
                             uint32_t rights = 1, bool modbusReal = false)
    {
        DTS_EnTag* tag = AddEnTag(pool, index, ("T" + std::to_string(index)).c_str(), type, valueType, modbusReal);
        tag->SetAccessRights(rights);
        return tag;
    }
    // A pool of `count` tags of one type from index `first`.
    DTS_EnPool* AddPool(DTS_KKLink* link, uint32_t index, uint32_t count, uint8_t type, VARTYPE valueType,
                        uint32_t first = 1)
    {
        // Takes the guard itself, so callers enter without holding it. The maps are updated before
        // it is released, so the channel meets the pool with its tags complete.
        KOC_DataTreeGuard guard;
        auto* pool = AddNode<DTS_EnPool>(link, index, ("P" + std::to_string(index)).c_str());
        for (uint32_t i = 0; i < count; ++i)
            AddTag(pool, first + i, type, valueType);
        gConfigManagerTask.Root()->UpdateMaps();
        return pool;
    }
    // Repeats the own link's id and its two addresses and varies just the last byte. SetUp calls
    // it with true; a test may call it again with false to take the lead away before it builds a
    // list.
    void Lead(bool leading)
    {
        ASSERT_TRUE(iChannel.TakeConnectRequest(
            {kOwnLink, Address(127, 0, 44, 1), Address(127, 0, 44, 2), 1, 0, static_cast<uint8_t>(leading)}));
    }
    // The list of a configuration start.
    std::vector<Bytes> Download()
    {
        // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
        // After a failure the caller still gets whatever is queued.
        EXPECT_TRUE(iChannel.FillConfMsgList());
        return iChannel.ConfMsgBytes();
    }
    // The records that NewConfiguration queues for the tree.
    std::vector<Bytes> TreeRecords()
    {
        // NewConfiguration adds behind what is already queued, so the old count marks where the
        // new records begin. This lets a test call TreeRecords twice and get one build's records
        // each time. The cut relies on the queue not having shrunk in between.
        const size_t before = iChannel.ConfMsgCount();
        EXPECT_EQ(iChannel.NewConfiguration(gConfigManagerTask.Root()), 0);
        std::vector<Bytes> list = iChannel.ConfMsgBytes();
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(before));
        return list;
    }
    int CountLines(const std::string& text) const
    {
        int count = 0;
        for (const auto& line : iLog.Lines())
            count += line.text == text ? 1 : 0;
        return count;
    }

    // Members are destroyed in reverse order: the peer process goes first, then the channel, and
    // the two tasks, the pipe folder and the log after it. Keep the channel below the objects it
    // was set up with.
    KO_LogMemorySink iLog;
    KO_LogSink* iSinkBefore = nullptr;
    bool iAutoConfigBefore = true;
    PipeFolder iPipes;
    Recorder iOwnTask;
    Recorder iPartnerTask;
    KOD_MonoRilkStrategy iChannel;
    std::unique_ptr<PipePeerProcess> iPeer;
    // These nodes belong to the tree, and the fixture does not delete them. A test that deletes a
    // node itself must remove it from its parent first, and must set the pointer anew if the node
    // is used again.
    DTS_KKLink* iLink = nullptr;
    DTS_KKLink* iOwn = nullptr;
    DTS_EnPool* iIn = nullptr;
    DTS_EnPool* iOut = nullptr;
};

// Head of a programming message: 0 message id (LE); 4-15 thread ids and
// messageLength (LE); 16-25 zero; 26 hdlcLen (LE); 28 03 01; 30 0;
// 32 object (LE); 34 0; 36 record id (BE).
const char* const kGoldenList[][2] = {
    {"MCM_SetMemSize",
     "19410100 00000000 00000000 28000000 | 00000000000000000000 | 2800 0301 0000 0000 0000 | 00002afd"},
    {"MCM_BaseConf",
     "18410100 00000000 00000000 91000000 | 00000000000000000000 | 9100 0301 0000 0000 0000 | 00002af8"
     // 40 ip1, subnet, gateway, ip2, subnet, gateway
     "| 7f002c01 00000000 00000000 7f002c02 00000000 00000000"
     // 64 interface 5, record size 56, area, data, code, config word
     "| 0005 0038 0000 0000 0000 0000"
     // 76 module ident: 32 bytes empty
     "| 0000000000000000000000000000000000000000000000000000000000000000"
     // 108 bus 1, station address, phase 1, mono, single, partner FF FF
     "| 01 | 000000000000 | 01 00 00 ff ff"
     // 120 "Inv", the rest of the reserved field, 144 autostart
     "| 496e76 000000000000000000000000000000000000000000 | 00"},
    {"DD_SetMemSize",
     "19410100 00000000 00000000 34000000 | 00000000000000000000 | 3400 0301 0000 0100 0000 | 0000a02a"
     "| 00000ad4 00210000 00420000"},
    {"DD_SetTimeout",
     "18410100 00000000 00000000 2c000000 | 00000000000000000000 | 2c00 0301 0000 0100 0000 | 0000a02b"
     "| 000007d0"},
    {"KKC_SetMemSize",
     "19410100 00000000 00000000 34000000 | 00000000000000000000 | 3400 0301 0000 0200 0000 | 0000c738"
     "| 0000007e 00000948 00002520"},
    {"KKC_CtrlDataVersion",
     "18410100 00000000 00000000 2c000000 | 00000000000000000000 | 2c00 0301 0000 0200 0000 | 0000c73a"
     "| 0001 0001"},
    {"KKC_CtrlIdent",
     "18410100 00000000 00000000 48000000 | 00000000000000000000 | 4800 0301 0000 0000 0000 | 0000c739"
     // 40 own link 110, "OwnLink", tokengroup 2, mode 1, possiblerole 12, 2
     "| 0000006e | 4f776e4c696e6b 0000000000 | 00000002 00000001 0000000c 00000002"},
    {"DD_AddPool 67",
     "18410100 00000000 00000000 3d000000 | 00000000000000000000 | 3d00 0301 0000 0000 0000 | 0000a028"
     // 40 "Pool_67", 53 0, 54 pool 67, 56 six bytes, 58 two descriptors, 60 supervised
     "| 506f6f6c5f3637 000000000000 | 00 | 0043 0006 0002 | 01"},
    {"DD_AddDescriptor 67",
     "18410100 00000000 00000000 42000000 | 00000000000000000000 | 4200 0301 0000 0000 0000 | 0000a029"
     // 40 pool 67, two entries: id 1 dword (19), id 2 int (3), each with its initial value
     "| 0043 0002 | 0001 0004 13 000000 00000000 | 0002 0002 03 000000 0000"},
    {"DD_AddPool 68",
     "18410100 00000000 00000000 3d000000 | 00000000000000000000 | 3d00 0301 0000 0000 0000 | 0000a028"
     "| 506f6f6c5f3638 000000000000 | 00 | 0044 0002 0001 | 00"},
    {"DD_AddDescriptor 68",
     "18410100 00000000 00000000 36000000 | 00000000000000000000 | 3600 0301 0000 0000 0000 | 0000a029"
     "| 0044 0001 | 0001 0002 12 000000 0000"},
    {"KKC_AddLink 5",
     "18410100 00000000 00000000 64000000 | 00000000000000000000 | 6400 0301 0000 0000 0000 | 0000c73c"
     // 40 link 5, "Ctrl5", tokengroup 2, ip1, ip2, ports 6010, mode 1, role 255,
     // versions 1.1 (the node's defaults), times 16 3 16 3
     "| 00000005 | 4374726c35 00000000000000 | 00000002 | c0000205 c0000206 | 177a 177a"
     "| 00000001 000000ff | 0001 0001 | 00000010 00000003 00000010 00000003"},
    {"KKC_AddLink 110",
     "18410100 00000000 00000000 64000000 | 00000000000000000000 | 6400 0301 0000 0000 0000 | 0000c73c"
     "| 0000006e | 4f776e4c696e6b 0000000000 | 00000002 | 7f002c01 7f002c02 | 177a 177a"
     "| 00000001 0000000c | 0001 0001 | 00000010 00000003 00000010 00000003"},
    {"KKC_AddLinkOrder 5",
     "18410100 00000000 00000000 48000000 | 00000000000000000000 | 4800 0301 0000 0200 0000 | 0000c73f"
     // 40 one record, link 5, order 800, one range of type 9: pool 67 from
     // descriptor 1, 8 bytes (6 rounded), two descriptors, partner pool 7
     "| 0001 0000 | 00000005 | 0320 0000 0000 | 0001 | 09 000000 | 0043 0001 0008 0002 0007 0000"},
    {"KKC_CtrlTimes",
     "18410100 00000000 00000000 40000000 | 00000000000000000000 | 4000 0301 0000 0200 0000 | 0000c73b"
     // automatic configuration with two links in the group: 16 3 16 3, 600, 180
     "| 00000010 00000003 00000010 00000003 00000258 000000b4"},
    {"configuration end", "54400100 00000000 00000000 24000000 | 00000000000000000000 | 2400 0301 0000 0000 0000"},
};

// Runs with the lead that SetUp asked for, so the list holds all the groups: base records, pools
// with their descriptors, links, orders, times and the end.
TEST_F(KOD_ConfigList, theListOfASmallTreeHoldsTheRecordsInOrderEachByteForByte)
{
    const std::vector<Bytes> list = Download();
    // Fatal, because the loop below uses the same index for both lists and would run past the
    // golden one if the download were longer.
    ASSERT_EQ(list.size(), std::size(kGoldenList));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(kGoldenList[i][0]);
        EXPECT_EQ(Hex(list[i]), Golden(kGoldenList[i][1]));
    }
    // The same lengths as in the literals, in decimal: 0x91 is 145 for MCM_BaseConf, 0x48 is 72
    // for KKC_CtrlIdent and 0x64 is 100 for KKC_AddLink.
    EXPECT_EQ(list[1].size(), 145u);
    EXPECT_EQ(list[6].size(), 72u);
    EXPECT_EQ(list[11].size(), 100u);
}

TEST_F(KOD_ConfigList, aChannelThatDoesNotLeadSendsTheBaseRecordsAndTheEndOnly)
{
    Lead(false);
    const std::vector<Bytes> list = Download();
    std::vector<uint32_t> ids;
    for (const Bytes& bytes : list)
        ids.push_back(RecordId(bytes));
    // Seven base records and the end. The numbers are the ids of the literals in decimal, for
    // example 0x2afd is 11005 and 0xc739 is 51001. The last one, 82004, is a signal, since the
    // configuration end has no record id.
    EXPECT_EQ(ids, (std::vector<uint32_t>{11005, 11000, 41002, 41003, 51000, 51002, 51001, 82004}));
    // The first seven golden entries are the base records, so the indexes agree up to there. The
    // last message is left out because the end stands at index 7 here, where the golden list has
    // DD_AddPool 67.
    for (size_t i = 0; i + 1 < list.size(); ++i)
        EXPECT_EQ(Hex(list[i]), Golden(kGoldenList[i][1])) << i;
}

TEST_F(KOD_ConfigList, withoutTheOwnLinkNothingIsQueuedAndTheChannelSaysSo)
{
    {
        KOC_DataTreeGuard guard;
        DTS_Root* root = gConfigManagerTask.Root();
        DTS_TagBase* own = root->Child(kOwnLink);
        // Remove only detaches the station, so it has to be deleted afterwards. The maps are
        // updated last, once the station is gone.
        root->Remove(own);
        delete own;
        root->UpdateMaps();
    }
    EXPECT_FALSE(iChannel.FillConfMsgList());
    EXPECT_EQ(iChannel.ConfMsgCount(), 0u);
    EXPECT_EQ(CountLines("The Node Id for this OPC-Server not found !"), 1);
}

// An entry is 8 bytes plus its initial value: 12 for a dword, 10 for an int, 9 for a bool. The sum
// is tested after an entry is added, so a record may end above 884: 73 dwords make 876 and stay
// open, the 74th makes 888 and closes it.
TEST_F(KOD_ConfigList, descriptorRecordsCloseAtTheEntryThatReaches884Bytes)
{
    struct Case
    {
        const char* name;
        uint32_t dwords; // 12 entry bytes each
        uint32_t ints;   // 10 each
        uint32_t bools;  // 9 each
        std::vector<size_t> entries;
    };
    const Case cases[] = {
        // 72 x 12 + 2 x 10 = 884 exactly: closed there; the bool starts anew.
        {"exactly 884", 72, 2, 1, {74, 1}},
        {"883, then above", 72, 1, 2, {75}},
        {"below", 3, 0, 0, {3}},
        {"two full records", 148, 0, 0, {74, 74}},
    };
    // The pools of earlier cases stay in the tree, so each case takes a new index and the loop
    // below picks out its own records by pool id.
    uint32_t poolIndex = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DTS_EnPool* pool = AddPool(iLink, poolIndex, c.dwords, DTS_EnTag::DD_DWORD, VT_UI4);
        {
            KOC_DataTreeGuard guard;
            for (uint32_t i = 0; i < c.ints; ++i)
                AddTag(pool, c.dwords + 1 + i, DTS_EnTag::DD_INT, VT_I2);
            for (uint32_t i = 0; i < c.bools; ++i)
                AddTag(pool, c.dwords + c.ints + 1 + i, DTS_EnTag::DD_BOOL, VT_BOOL);
        }
        std::vector<size_t> entries;
        uint16_t nextId = 1;
        for (const DD_AddDescriptor& record : Records<DD_AddDescriptor>(TreeRecords())) {
            if (record.poolId != poolIndex)
                continue;
            entries.push_back(record.entries.size());
            // Each record goes on where the one before ended.
            EXPECT_EQ(record.entries.front().descriptorId, nextId);
            // Follows the ids across record borders, so an entry lost or sent twice at a split
            // shows up at the front of the next record.
            nextId = static_cast<uint16_t>(record.entries.back().descriptorId + 1);
        }
        EXPECT_EQ(entries, c.entries);
        ++poolIndex;
    }
}

// The tag has index 3 and is sent as two words, ids 3 and 4, of 2 bytes each. The pool record has
// to agree with that: 6 + 4 = 10 bytes and 2 + 2 = 4 descriptors, although the pool holds three
// tags.
TEST_F(KOD_ConfigList, aModbusRealGivesTwoEntriesWithConsecutiveDescriptorIds)
{
    {
        KOC_DataTreeGuard guard;
        AddTag(iIn, 3, DTS_EnTag::DD_WORD, VT_R4, 1, true);
    }
    const auto records = Records<DD_AddDescriptor>(TreeRecords());
    ASSERT_FALSE(records.empty());
    // The first record belongs to pool 67, which heads the pools of the list. Its dword and int
    // take entries 0 and 1.
    ASSERT_EQ(records[0].entries.size(), 4u);
    EXPECT_EQ(records[0].entries[2], (DD_AddDescriptor::Entry{3, 2, DTS_EnTag::DD_WORD}));
    EXPECT_EQ(records[0].entries[3], (DD_AddDescriptor::Entry{4, 2, DTS_EnTag::DD_WORD}));
    const auto pools = Records<DD_AddPool>(TreeRecords());
    ASSERT_FALSE(pools.empty());
    EXPECT_EQ(pools[0].dataSize, 10u);
    EXPECT_EQ(pools[0].maxDescriptors, 4u);
}

TEST_F(KOD_ConfigList, readRangesAsTheLinkKindAndTheTagsCutThem)
{
    struct Tag
    {
        uint32_t index;
        uint8_t type;
        VARTYPE valueType;
        uint32_t rights;
    };
    struct Case
    {
        const char* name;
        bool quern4;
        std::vector<Tag> tags;
        // The fields of a range are the source pool, the first descriptor, the bytes, the number
        // of descriptors and the partner pool.
        std::vector<RangeDef> ranges; // pool 300, partner pool 0
    };
    std::vector<Tag> lreals;
    for (uint32_t i = 1; i <= 112; ++i)
        lreals.push_back({i, DTS_EnTag::DD_LREAL, VT_R8, 1});
    std::vector<Tag> rack;
    for (uint32_t i = 1; i <= 10; ++i)
        rack.push_back({i, DTS_EnTag::DD_WORD, VT_UI2, 1});
    const uint8_t D = DTS_EnTag::DD_DWORD;
    // The expected byte counts are the next multiple of 4 above the sum of the tags, even if that
    // sum is a multiple already: 3 gives 4, 4 gives 8, 8 gives 12, 880 gives 884. On a rack the
    // first descriptor counts from 0, so tag 1 is written as 0 and tag 9 as 8.
    const Case cases[] = {
        {"a tag without rights closes the range",
         false,
         {{1, D, VT_UI4, 1}, {2, D, VT_UI4, 3}, {3, D, VT_UI4, 0}, {4, D, VT_UI4, 1}},
         {{300, 1, 12, 2, 0}, {300, 4, 8, 1, 0}}},
        // 64 + 880 fits, 64 + 888 does not: the 111th tag starts anew.
        {"closed before 64 + bytes passes 950", false, lreals, {{300, 1, 884, 110, 0}, {300, 111, 20, 2, 0}}},
        {"a rack's range ends after descriptor 8", true, rack, {{300, 0, 20, 8, 0}, {300, 8, 8, 2, 0}}},
        {"no descriptor with rights, no range", false, {{1, D, VT_UI4, 0}, {2, D, VT_UI4, 0}}, {}},
        {"a byte length of 3 is written as 4", false, {{1, DTS_EnTag::DD_BOOL, VT_BOOL, 1},
                                                       {2, DTS_EnTag::DD_INT, VT_I2, 1}}, {{300, 1, 4, 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KOC_DataTreeGuard guard;
        // The link is made under station 5 for this case alone. LinkOrderRanges is static and gets
        // the link directly, so neither the channel nor an update of the maps is needed.
        auto* station = static_cast<DTS_TagGroup*>(gConfigManagerTask.Root()->Child(5));
        auto* link = AddNode<DTS_KKLink>(station, 77, "Case", false);
        link->SetQuern4Rack(c.quern4);
        auto* pool = AddNode<DTS_EnPool>(link, 300, "P300");
        for (const Tag& tag : c.tags)
            AddTag(pool, tag.index, tag.type, tag.valueType, tag.rights);
        // An output pool of the link is never read.
        auto* out = AddNode<DTS_EnPool>(link, 301, "P301");
        out->SetDirection(DTS_EnPool::DIRECTION_WRITE);
        AddTag(out, 1, D, VT_UI4);
        std::vector<RangeDef> ranges;
        EXPECT_TRUE(KOD_MonoRilkStrategy::LinkOrderRanges(*link, ranges));
        EXPECT_EQ(ranges, c.ranges);
        // Index 77 is used again by the next case, so the link must be gone by then. The checks
        // above are EXPECTs, so this is reached even when one fails.
        station->Remove(link);
        delete link;
    }
}

// The limit of 950 counts the data that the ranges ask for, not just the record: pool 80 gives 48
// + 12 + 884 = 944, although its record has 72 bytes. Adding a dword pool (12 + 8) would make 964,
// so pool 90 starts a new record; the ten dword pools together come to 248.
TEST_F(KOD_ConfigList, orderRecordsCloseBefore950BytesAndNumberTheLinksOrders)
{
    // Pools 80-82: one range of 884 bytes each (12 + 884 per range, from 48):
    // one record each. Pools 90-99: a dword each, all in one record.
    for (uint32_t index = 80; index <= 82; ++index)
        AddPool(iLink, index, 110, DTS_EnTag::DD_LREAL, VT_R8);
    for (uint32_t index = 90; index <= 99; ++index)
        AddPool(iLink, index, 1, DTS_EnTag::DD_DWORD, VT_UI4);
    std::vector<KKC_AddLinkOrder> orders;
    std::vector<size_t> sizes;
    for (const Bytes& bytes : TreeRecords()) {
        KKC_AddLinkOrder record;
        if (RecordId(bytes) == KOE_Sig::KkcAddLinkOrder &&
            KOE_DecodeMsg(bytes.data(), bytes.size(), record) == KOE_Decode::Ok) {
            orders.push_back(record);
            sizes.push_back(bytes.size());
        }
    }
    // Pool 67's range and pool 80's do not fit one record (48 + 20 + 896).
    ASSERT_EQ(orders.size(), 5u);
    // One entry per record: pool 67, pools 80, 81 and 82, then pools 90 to 99 together.
    const std::vector<size_t> ranges = {1, 1, 1, 1, 10};
    for (size_t i = 0; i < orders.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(orders[i].order.linkId, 5u);
        // Order ids start at 800 and go up by one with each record of the link, here 800 to 804.
        EXPECT_EQ(orders[i].order.orderId, 800 + i);
        EXPECT_EQ(orders[i].order.ranges.size(), ranges[i]);
        EXPECT_EQ(sizes[i], 60 + 12 * ranges[i]);
    }
    EXPECT_EQ(orders[1].order.ranges[0].srcPool, 80u);
    EXPECT_EQ(orders[4].order.ranges[9].srcPool, 99u);
}

// With the flag set, the link's pools give no order of their own: the range of pool 67, order 800
// in the golden list, must be missing. The stored orders go out unchanged, byte for byte and in
// the order in which they were added.
TEST_F(KOD_ConfigList, aLinkFromTheAllInOneFileSendsCopiesOfItsMultiOrdersOnly)
{
    std::vector<Bytes> configured;
    {
        KOC_DataTreeGuard guard;
        iLink->SetAllXml(true);
        for (uint16_t orderId : {4711, 4712}) {
            KKC_AddLinkOrder record;
            record.order.linkId = 5;
            record.order.orderId = orderId;
            record.order.ranges.push_back({67, 2, 4, 1, 9});
            // release gives up the block to a plain pointer, which AddMultiOrder then takes by its
            // address. The bytes are copied in between, while the block is still in the test's
            // hands.
            OseBaseMessage* msg_p = KOE_Encode(record).release();
            configured.push_back(BlockBytes(msg_p));
            iLink->AddMultiOrder(&msg_p);
        }
    }
    std::vector<Bytes> orders;
    for (const Bytes& bytes : TreeRecords()) {
        if (RecordId(bytes) == KOE_Sig::KkcAddLinkOrder)
            orders.push_back(bytes);
    }
    EXPECT_EQ(orders, configured);
    KOC_DataTreeGuard guard;
    // The link still has both orders after the build, so what was queued were copies and the next
    // configuration can send them again.
    EXPECT_EQ(iLink->MultiOrders().size(), 2u);
}

TEST_F(KOD_ConfigList, networkTimesFollowTheAutomaticConfigurationAndTheTokenGroup)
{
    struct Case
    {
        const char* name;
        bool autoConfig;
        bool ownLink;
        uint32_t moreLinks; // in the own link's group, beside link 5
        std::vector<uint32_t> words;
    };
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    // Values that no calculated case expects. 77 and 33 must appear with automatic configuration
    // off, and must be ignored with it on.
    settings.SetIntertokenTimeout(77);
    settings.SetTokenaliveTimeout(33);
    {
        KOC_DataTreeGuard guard;
        // Four times that differ from each other and from the defaults 16 3 16 3, so a swapped
        // field or a wrong source shows. The automatic cases expect the defaults even though the
        // own link carries these.
        iOwn->SetTimeout(20);
        iOwn->SetErrorTimeout(4);
        iOwn->SetRedTimeout(21);
        iOwn->SetRedErrorTimeout(5);
    }
    // 22 is the smallest n for which the formula passes the 600 expected at n = 2: 21 gives 22 x
    // 21 + 100 = 562, 22 gives 606. At n = 2 it would give 106, and 600 is expected.
    const Case cases[] = {
        {"off: the own link's times", false, true, 0, {20, 4, 21, 5, 77, 33}},
        {"off without the own link: defaults", false, false, 0, {16, 3, 16, 3, 77, 33}},
        // Link 5 and the own link (group 2): n = 2.
        {"on, n = 2", true, true, 0, {16, 3, 16, 3, 600, 180}},
        // Without the own link the group is 1, where only the added links are.
        {"on, n = 1: alone", true, false, 1, {16, 3, 16, 3, 100, 50}},
        // n = 22: (n + 1) x n + 100 = 606.
        {"on, n = 22", true, true, 20, {16, 3, 16, 3, 606, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.SetAutoConfig(c.autoConfig);
        std::vector<DTS_TagBase*> added;
        {
            KOC_DataTreeGuard guard;
            DTS_Root* root = gConfigManagerTask.Root();
            if (!c.ownLink) {
                DTS_TagBase* own = root->Child(kOwnLink);
                root->Remove(own);
                delete own;
            }
            // Stations 20 to 39 at most, clear of 5 and 110. With the own link present, it and
            // link 5 count too, so 20 more make n = 22. Without it the added link is in group 1
            // and link 5 in group 2 does not count.
            for (uint32_t i = 0; i < c.moreLinks; ++i) {
                auto* station = AddNode<DTS_Resource>(root, 20 + i, "More");
                auto* link = AddNode<DTS_KKLink>(station, 20 + i, "More", false);
                link->SetTokengroup(c.ownLink ? 2 : 1);
                added.push_back(station);
            }
            root->UpdateMaps();
        }
        const auto times = Records<KKC_CtrlTimes>(TreeRecords());
        ASSERT_EQ(times.size(), 1u);
        const KKC_CtrlTimes& t = times[0];
        EXPECT_EQ((std::vector<uint32_t>{t.linkTimeout, t.linkErrorTimeout, t.redTimeout, t.redErrorTimeout,
                                         t.interTokenTime, t.tokenAliveTime}),
                  c.words);
        KOC_DataTreeGuard guard;
        DTS_Root* root = gConfigManagerTask.Root();
        for (DTS_TagBase* station : added) {
            root->Remove(station);
            delete station;
        }
        // The own station was deleted with its link, so iOwn is made anew and given the same four
        // times. The next case must start from the tree that the first one had.
        if (!c.ownLink) {
            auto* own = AddNode<DTS_Resource>(root, kOwnLink, "Own");
            iOwn = AddNode<DTS_KKLink>(own, kOwnLink, "OwnLink", false);
            KOD_SetTestLink(iOwn, Address(127, 0, 44, 1), Address(127, 0, 44, 2), 12);
            iOwn->SetTimeout(20);
            iOwn->SetErrorTimeout(4);
            iOwn->SetRedTimeout(21);
            iOwn->SetRedErrorTimeout(5);
        }
        root->UpdateMaps();
    }
}

// Both refusals depend on a sum of tag bytes: 120 x 8 = 960 for the range, 8189 x 8 = 65512 for
// the pool. One tag fewer in the pool would make 65504, exactly the limit.
TEST_F(KOD_ConfigList, aConfigurationWhoseValuesCannotTravelIsRefusedWithNothingQueued)
{
    struct Case
    {
        const char* name;
        bool quern4;
        uint32_t direction;
        uint32_t tags; // of 8 bytes
        const char* line;
    };
    const Case cases[] = {
        // Nine lreals on a rack before descriptor 8 ends the range: 120 of them, 960 bytes.
        {"a rack's range above 950 bytes", true, DTS_EnPool::DIRECTION_READ, 120,
         "Configuration refused: a read range of the Quern4 rack 5 holds 960 bytes, more than 950."},
        {"an output pool above 65,504 bytes", false, DTS_EnPool::DIRECTION_WRITE, 8189,
         "Configuration refused: pool 400 holds 65512 bytes, more than 65504."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the cases, so it is emptied for the count of 1 below to speak for
        // this case alone.
        iLog.Clear();
        DTS_EnPool* pool = nullptr;
        {
            KOC_DataTreeGuard guard;
            iLink->SetQuern4Rack(c.quern4);
            pool = AddNode<DTS_EnPool>(iLink, 400, "Big");
            pool->SetDirection(c.direction);
            // The tags start at index 9, beyond the descriptor 8 at which a rack's range is cut,
            // so nothing splits the 120 tags before they pass the limit.
            for (uint32_t i = 0; i < c.tags; ++i)
                AddTag(pool, 9 + i, DTS_EnTag::DD_LREAL, VT_R8);
            gConfigManagerTask.Root()->UpdateMaps();
        }
        EXPECT_EQ(iChannel.NewConfiguration(gConfigManagerTask.Root()), KOD_MonoRilkStrategy::kConfigurationRefused);
        EXPECT_EQ(iChannel.ConfMsgCount(), 0u);
        // Counted before FillConfMsgList runs, since that call meets the same tree again.
        EXPECT_EQ(CountLines(c.line), 1);
        // The channel suspends itself (no manager in this process).
        EXPECT_EQ(iOwnTask.TakeSignals().back(), KOD_Sig::Suspend);
        // The start of a configuration fails on the same tree and must not leave its base records
        // queued either.
        EXPECT_FALSE(iChannel.FillConfMsgList());
        EXPECT_EQ(iChannel.ConfMsgCount(), 0u);
        KOC_DataTreeGuard guard;
        // Puts the link back to an ordinary one without the big pool. Otherwise the second case
        // would run on a rack and still hold the range that the first one was refused for.
        iLink->SetQuern4Rack(false);
        iLink->Remove(pool);
        delete pool;
        gConfigManagerTask.Root()->UpdateMaps();
    }
}

} // namespace
