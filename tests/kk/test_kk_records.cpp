// The records 51000-51009 as the programming side sends them: what each
// applies and how it is answered, the records forwarded to the other KK
// tasks, short and ill-formed records, and the orders of 51007 with their
// checks and the merging of multi-write stretches.
#include "KK_MultiOrder.h"
#include "KK_Orders.h"
#include "KK_Fixture.h"
#include "TOM_HashSize.h"

namespace {

using namespace kktest;
using KkRecords = KkFixture;

KKC_CtrlIdent Ident(uint32_t id)
{
    KKC_CtrlIdent r;
    r.linkId = id;
    r.name = "Station";
    r.tokengroup = 5;
    r.mode = 1;
    r.possiblerole = 6;
    return r;
}

KKC_CtrlTimes Times()
{
    KKC_CtrlTimes r;
    r.linkTimeout = 40;
    r.linkErrorTimeout = 44;
    r.redTimeout = 48;
    r.redErrorTimeout = 52;
    r.interTokenTime = 56;
    r.tokenAliveTime = 60;
    return r;
}

// A record of `size` bytes with the record id at 36 and u32/u16 words
// behind it in network order.
std::vector<uint8_t> Words(uint32_t recordId, uint32_t size, std::vector<std::pair<uint32_t, uint32_t>> u32,
                           std::vector<std::pair<uint32_t, uint16_t>> u16 = {})
{
    std::vector<uint8_t> bytes(size, 0);
    const auto len = static_cast<uint16_t>(size);
    std::memcpy(bytes.data() + 26, &len, 2);
    const uint16_t word = 0x0202;
    std::memcpy(bytes.data() + 32, &word, 2);
    Sys_WriteCursor(bytes.data() + 36, 4).WriteU32BE(recordId);
    for (auto [at, value] : u32)
        Sys_WriteCursor(bytes.data() + at, 4).WriteU32BE(value);
    for (auto [at, value] : u16)
        Sys_WriteCursor(bytes.data() + at, 2).WriteU16BE(value);
    return bytes;
}

TEST_F(KkRecords, EachRecordIsAppliedAndAnsweredWithFortyBytes)
{
    // 51000: sizes, 25006; the index of vantor's budget has 151 slots.
    Answer a = Send(Record(KKC_SetMemSize{}));
    EXPECT_EQ(a.signal, KK_Sig::MemSizeDone);
    ASSERT_EQ(a.bytes.size(), 40u);
    EXPECT_EQ(a.U16Host(26), 40u);
    EXPECT_EQ(a.U16Host(32), 2u); // the record's object word comes back
    EXPECT_EQ(iKk->GetIndexSize(), 151u);
    EXPECT_EQ(iKk->GetMaxOrders(), 2376u);
    EXPECT_EQ(iKk->GetMaxRanges(), 9504u);

    // 51001: the own node; role 2.
    iKk->role = 4;
    EXPECT_EQ(Result(Record(Ident(77))), KK_Sig::Done);
    EXPECT_EQ(iKk->OwnNode().GetNodeId(), 77u);
    EXPECT_STREQ(iKk->OwnNode().GetName(), "Station");
    EXPECT_EQ(iKk->OwnNode().GetTokenGroup(), 5u);
    EXPECT_EQ(iKk->OwnNode().GetPossibleRole(), 6u);
    EXPECT_EQ(iKk->role.load(), 2u);

    // 51002, 51003 on the own node.
    KKC_CtrlDataVersion version;
    version.versionMajor = 3;
    version.versionMinor = 4;
    EXPECT_EQ(Result(Record(version)), KK_Sig::Done);
    EXPECT_EQ(iKk->OwnNode().GetMajorVer(), 3u);
    EXPECT_EQ(iKk->OwnNode().GetMinorVer(), 4u);
    EXPECT_EQ(Result(Record(Times())), KK_Sig::Done);
    EXPECT_EQ(iKk->OwnNode().GetOwnLimit(), 40u);
    EXPECT_EQ(iKk->OwnNode().GetStandbyLimit(), 44u);
    EXPECT_EQ(iKk->OwnNode().GetOtherOwnLimit(), 48u);
    EXPECT_EQ(iKk->OwnNode().GetOtherStandbyLimit(), 52u);
    EXPECT_EQ(iKk->GetInterTokenTime(), 56u);
    EXPECT_EQ(iKk->GetTokenAliveTime(), 60u);

    // 51004: a link with the record's fields.
    EXPECT_EQ(Result(Record(LinkRecord(9))), KK_Sig::Done);
    {
        auto guard = iKk->ReadGuard();
        const KK_KovaLink* link = iKk->FindLink(9);
        ASSERT_NE(link, nullptr);
        EXPECT_STREQ(link->GetName(), "Link9");
        EXPECT_EQ(link->GetAddress1().address, LinkRecord(9).ip1);
        EXPECT_EQ(link->GetAddress1().port, 0x7A17); // 6010 in network order
        EXPECT_EQ(link->GetAddress2().address, LinkRecord(9).ip2);
        EXPECT_EQ(link->GetMode(), 2u);
        EXPECT_EQ(link->GetMajorVer(), 7u);
        EXPECT_EQ(link->GetOwnLimit(), 16u);
        EXPECT_EQ(link->GetStandbyLimit(), 3u);
        EXPECT_EQ(link->GetOtherOwnLimit(), 17u);
        EXPECT_EQ(link->GetOtherStandbyLimit(), 4u);
        EXPECT_EQ(link->GetProbeDivider(), 0u);
    }
    // 51006: the link's data version; an unknown link fails.
    EXPECT_EQ(Result(RawRecord(51006, Words(51006, 48, {{40, 9}}, {{44, 12}, {46, 13}}))),
              KK_Sig::Done);
    EXPECT_EQ(iKk->FindLink(9)->GetMajorVer(), 12u);
    EXPECT_EQ(iKk->FindLink(9)->GetMinorVer(), 13u);
    EXPECT_EQ(Result(RawRecord(51006, Words(51006, 48, {{40, 10}}))), KK_Sig::Failed);

    // 51008 and 51009 on the link's client orders.
    ASSERT_EQ(Result(OrderRecord({{9, 301, 2, 0, 2, {{1, 0, 4, 0, 0}}},
                                  {9, 302, 2, 0, 2, {{1, 1, 4, 0, 0}}},
                                  {9, 303, 2, 0, 1, {{1, 2, 4, 0, 0}}}})),
              KK_Sig::Done);
    EXPECT_EQ(Result(RawRecord(51008, Words(51008, 46, {{40, 9}}, {{44, 302}}))), KK_Sig::Done);
    EXPECT_EQ(iKk->FindLink(9)->ClientQueue().GetCount(), 2u);
    EXPECT_EQ(Result(RawRecord(51008, Words(51008, 46, {{40, 9}}, {{44, 302}}))), KK_Sig::Failed);
    EXPECT_EQ(Result(RawRecord(51009, Words(51009, 44, {{40, 9}}))), KK_Sig::Done);
    EXPECT_EQ(iKk->FindLink(9)->ClientQueue().GetCount(), 0u);
    EXPECT_EQ(Result(RawRecord(51009, Words(51009, 44, {{40, 8}}))), KK_Sig::Failed);

    // 51005 without a primary task known: deleted here and answered.
    KKC_DeleteLink del;
    del.linkId = 9;
    EXPECT_EQ(Result(Record(del)), KK_Sig::Done);
    EXPECT_EQ(iKk->FindLink(9), nullptr);
    EXPECT_EQ(Result(Record(del)), KK_Sig::Failed);

    // The upload start reports the three sizes of 51000.
    OseBaseMessage* start = Sys::AllocMsg(40, KK_Sig::UploadStart);
    start->sender = Sys::CurrentThreadId();
    iKk->UploadStart(&start, false);
    std::vector<Answer> up = Drain();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].signal, KK_Sig::UploadFirst);
    ASSERT_EQ(up[0].bytes.size(), 52u);
    EXPECT_EQ(up[0].U32Host(36), KK_Sig::SetMemSize);
    EXPECT_EQ(up[0].U32Net(40), 126u);
    EXPECT_EQ(up[0].U32Net(44), 2376u);
    EXPECT_EQ(up[0].U32Net(48), 9504u);
}

// The own node's id also configured as a link: 51001 re-adds that link as
// a copy of the own node; 51002 and 51003 reach it as well.
TEST_F(KkRecords, TheOwnNodeAsALinkFollowsTheOwnRecords)
{
    ASSERT_TRUE(AddLink(6));
    EXPECT_EQ(Result(Record(Ident(6))), KK_Sig::Done);
    {
        auto guard = iKk->ReadGuard();
        ASSERT_NE(iKk->FindLink(6), nullptr);
        EXPECT_STREQ(iKk->FindLink(6)->GetName(), "Station");
    }
    EXPECT_EQ(Result(Record(Times())), KK_Sig::Done);
    EXPECT_EQ(iKk->FindLink(6)->GetOwnLimit(), 40u);
    EXPECT_EQ(iKk->FindLink(6)->GetOtherStandbyLimit(), 52u);
}

// Records the control task does not apply itself while the network runs,
// and 51005 in every state, go on with their sender kept.
TEST_F(KkRecords, ForwardedRecordsKeepTheirSenderAndDeletionTellsThePrimaryAndSecondaryTasks)
{
    const uint32_t me = Sys::CurrentThreadId();
    iKk->protoTask = me;
    iKk->primaryTask = me;
    struct Case
    {
        OseBaseMessage* record;
        bool unconfigured;
        uint32_t arrives;
    };
    KKC_DeleteLink del;
    del.linkId = 3;
    const Case cases[] = {
        {Record(LinkRecord(3)), false, KK_Sig::AddLink},
        {OrderRecord({{3, 1, 0, 0, 1, {{1, 0, 4, 0, 0}}}}), false, KK_Sig::AddLinkOrder},
        {RawRecord(51008, Words(51008, 46, {{40, 3}})), true, KK_Sig::DelOneOrder},
        {Record(del), true, KK_Sig::DeleteLinkFwd},
    };
    for (const Case& c : cases) {
        OseBaseMessage* record = c.record;
        const std::vector<uint8_t> sent(reinterpret_cast<uint8_t*>(record) + 16,
                                        reinterpret_cast<uint8_t*>(record) + record->messageLength);
        iKk->HandleRecord(&record, c.unconfigured);
        std::vector<Answer> got = Drain();
        ASSERT_EQ(got.size(), 1u) << c.arrives;
        EXPECT_EQ(got[0].signal, c.arrives);
        EXPECT_EQ(got[0].U32Host(8), me); // the requester, not the control task
        EXPECT_EQ(std::vector<uint8_t>(got[0].bytes.begin() + 16, got[0].bytes.end()), sent);
    }
    EXPECT_EQ(iKk->GetLinkCount(), 0u);

    // The deletion itself: the answer, then 50004 to the primary and the
    // secondary task.
    ASSERT_TRUE(AddLink(3));
    iKk->secondaryTask = me;
    OseBaseMessage* record = Record(del);
    iKk->HandleDeleteLink(&record);
    std::vector<Answer> got = Drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].U32Host(36), KK_Sig::Done);
    EXPECT_EQ(got[1].signal, KK_Sig::Start);
    EXPECT_EQ(got[1].bytes.size(), 16u);
    EXPECT_EQ(got[2].signal, KK_Sig::Start);
}

// Short records change nothing: answered 82010, and 51000 falls back to
// the default budget with 25007. A record is as long as its block, cut to
// hdlcLen where that is set; the relabelled blocks of the OPC stub carry
// none and are read whole.
TEST_F(KkRecords, ARecordShorterThanItsLayoutIsRefusedAndChangesNothing)
{
    ASSERT_TRUE(AddLink(9));
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records = {
        {51001, Words(51001, 68, {{40, 9}, {60, 1}})},
        {51002, Words(51002, 44, {}, {{40, 5}})},
        {51003, Words(51003, 64, {{40, 1}, {44, 1}, {48, 1}, {52, 1}})},
        {51004, Words(51004, 100, {{40, 11}, {72, 1}})},
        {51005, Words(51005, 44, {{40, 9}})},
        {51006, Words(51006, 48, {{40, 9}}, {{44, 5}})},
        {51008, Words(51008, 46, {{40, 9}}, {{44, 1}})},
        {51009, Words(51009, 44, {{40, 9}})},
        {51007, OrderRecordBytes({{9, 1, 0, 0, 1, {{1, 0, 4, 0, 0}}}})},
    };
    for (const auto& [signal, whole] : records) {
        SCOPED_TRACE(signal);
        // Whole, without hdlcLen, as the OPC stub relabels it: read.
        std::vector<uint8_t> stub = whole;
        std::memset(stub.data() + 16, 0, 24);
        OseBaseMessage* block = RawRecord(signal, stub);
        const uint32_t result = Result(block);
        EXPECT_TRUE(result == KK_Sig::Done || result == KK_Sig::Failed);
        ASSERT_TRUE(AddLink(9) || iKk->FindLink(9));
        ASSERT_TRUE(Result(Record(Ident(1))) == KK_Sig::Done);
        const std::vector<uint32_t> free = iKk->FreeCounts();
        const std::vector<uint32_t> ids = LinkIds();
        DiagSysLog::Instance().Clear();
        // One byte short: by its block, and by its hdlcLen.
        std::vector<uint8_t> cut(whole.begin(), whole.end() - 1);
        const auto cutLength = static_cast<uint16_t>(cut.size());
        std::memcpy(cut.data() + 26, &cutLength, 2);
        EXPECT_EQ(Result(RawRecord(signal, cut)), KK_Sig::Failed);
        std::vector<uint8_t> claimed = whole;
        std::memcpy(claimed.data() + 26, &cutLength, 2);
        EXPECT_EQ(Result(RawRecord(signal, claimed)), KK_Sig::Failed);
        EXPECT_EQ(LinkIds(), ids);
        EXPECT_EQ(iKk->FreeCounts(), free);
        EXPECT_EQ(iKk->OwnNode().GetNodeId(), 1u);
        EXPECT_EQ(Events(KK_Event::BadRecord).size(), 2u);
    }
    // 51000: the defaults.
    ASSERT_TRUE(iKk->AssignRessources(30, 40, 50));
    std::vector<uint8_t> mem = Words(51000, 51, {{40, 100}, {44, 100}});
    Answer a = Send(RawRecord(51000, mem));
    EXPECT_EQ(a.signal, KK_Sig::MemSizeDefaults);
    EXPECT_EQ(a.bytes.size(), 40u);
    EXPECT_EQ(iKk->GetMaxLinks(), 8u);
    EXPECT_EQ(iKk->GetMaxOrders(), 16u);
    EXPECT_EQ(iKk->GetMaxRanges(), 4u);
}

// Ids the index cannot hold and modes outside 1-3 are refused; budgets
// that cannot be had fall back to the defaults.
TEST_F(KkRecords, BadIdsModesAndBudgetsAreRefused)
{
    for (uint32_t id : {0u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Result(Record(Ident(id))), KK_Sig::Failed) << id;
        EXPECT_EQ(Result(Record(LinkRecord(id))), KK_Sig::Failed) << id;
    }
    for (uint32_t mode : {0u, 4u, 0x10000001u}) {
        KKC_CtrlIdent ident = Ident(5);
        ident.mode = mode;
        EXPECT_EQ(Result(Record(ident)), KK_Sig::Failed) << mode;
        KKC_AddLink link = LinkRecord(5);
        link.mode = mode;
        EXPECT_EQ(Result(Record(link)), KK_Sig::Failed) << mode;
    }
    EXPECT_EQ(iKk->GetLinkCount(), 0u);
    EXPECT_EQ(iKk->OwnNode().GetNodeId(), KK_KovaLink::NO_NODE);

    struct Budget
    {
        uint32_t links, orders, ranges;
    };
    const Budget budgets[] = {
        {0xFFFFFFFFu, 16, 4},        // the link count overflows
        {8, 0xFFFFFFF0u, 4},         // order-list cells overflow
        {1u << 28, 16, 4},           // beyond the variable memory
        {8, 1, 4},                   // one order block: no pool
        {8, 16, 1},                  // one range block
        {0, 16, 4},                  // no link
    };
    for (const Budget& b : budgets) {
        KKC_SetMemSize size;
        size.maxLinks = b.links;
        size.maxOrders = b.orders;
        size.maxRanges = b.ranges;
        EXPECT_EQ(Send(Record(size)).signal, KK_Sig::MemSizeDefaults) << b.links << " " << b.orders;
        EXPECT_EQ(iKk->GetMaxLinks(), 8u);
        EXPECT_EQ(iKk->GetIndexSize(), TOM_HashSize(8));
        ASSERT_TRUE(AddLink(3));
    }
}

// A second 51000 while links exist: the table is emptied first, so that no
// link outlives the memory it stands in.
TEST_F(KkRecords, SizingWithLinksPresentEmptiesTheTableFirst)
{
    ASSERT_TRUE(AddLink(2));
    ASSERT_EQ(Result(OrderRecord({{2, 1, 0, 0, 2, {{1, 0, 4, 0, 0}}}})), KK_Sig::Done);
    const uint32_t links = KK_KovaLink::GetLinkCount();
    EXPECT_EQ(Send(Record(KKC_SetMemSize{})).signal, KK_Sig::MemSizeDone);
    EXPECT_EQ(iKk->GetLinkCount(), 0u);
    EXPECT_EQ(KK_KovaLink::GetLinkCount(), links - 1);
    EXPECT_EQ(iKk->FindLink(2), nullptr);
    ASSERT_TRUE(AddLink(2));
}

// On bus instance 2, address 1 and the own limits belong to network 2.
TEST_F(KkRecords, OnBusInstanceTwoALinkTakesTheSecondNetworkAsItsOwn)
{
    Bus(2);
    ASSERT_TRUE(AddLink(9));
    auto guard = iKk->ReadGuard();
    const KK_KovaLink* link = iKk->FindLink(9);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetAddress1().address, LinkRecord(9).ip2);
    EXPECT_EQ(link->GetAddress1().port, 0x7B17); // port2 6011
    EXPECT_EQ(link->GetAddress2().address, LinkRecord(9).ip1);
    EXPECT_EQ(link->GetOwnLimit(), 17u);          // redtimeout
    EXPECT_EQ(link->GetStandbyLimit(), 4u);       // rederrortimeout
    EXPECT_EQ(link->GetOtherOwnLimit(), 16u);
    EXPECT_EQ(link->GetPort().GetAddress(), link->GetAddress1());
}

// The entries of 51007 of every kind, with their sizes.
TEST_F(KkRecords, OrdersOfEveryEntryKindStandOnTheirLinksInOrder)
{
    ASSERT_TRUE(iKk->AssignRessources(8, 32, 16));
    ASSERT_TRUE(iDd->Allocate(3, 64, 512));
    ASSERT_TRUE(iDd->AddPool(1, "P", 128, 16, 1));
    for (uint16_t r = 0; r < 8; ++r)
        ASSERT_TRUE(iDd->AddDescriptor(1, r, 19, 4, "abcd"));
    ASSERT_TRUE(AddLink(4));
    ASSERT_TRUE(AddLink(9));
    const std::vector<Entry> entries = {
        {9, 301, 21, 22, 1, {{1, 2, 8, 0, 0}}},                      // 28 bytes
        {4, 302, 23, 24, 2, {{1, 3, 0, 2, 0}}},                      // whole ranges
        {9, 303, 25, 26, 3, {{1, 0, 4, 1, 0}, {1, 5, 4, 1, 0}}},     // 16 + 24
        {9, 304, 0, 0, 8, {{1, 0, 0, 2, 7}, {1, 4, 0, 1, 7}}},
        {4, 305, 0, 0, 9, {{1, 6, 0, 2, 8}}},
        {9, 306, 0, 0, 11, {{1, 1, 0, 3, 7}}},
    };
    EXPECT_EQ(OrderRecordBytes(entries).size(), 44u + 28 + 28 + 40 + 40 + 28 + 28);
    ASSERT_EQ(Result(OrderRecord(entries)), KK_Sig::Done);

    auto guard = iKk->ReadGuard();
    std::vector<std::pair<uint16_t, uint32_t>> on9, on4;
    for (const KK_OrderCell* c = iKk->FindLink(9)->ClientQueue().Head(); c; c = c->next)
        on9.emplace_back(c->order->GetId(), c->order->GetKind());
    for (const KK_OrderCell* c = iKk->FindLink(4)->ClientQueue().Head(); c; c = c->next)
        on4.emplace_back(c->order->GetId(), c->order->GetKind());
    EXPECT_EQ(on9, (std::vector<std::pair<uint16_t, uint32_t>>{{301, 1}, {303, 3}, {304, 8}, {306, 8}}));
    EXPECT_EQ(on4, (std::vector<std::pair<uint16_t, uint32_t>>{{302, 2}, {305, 9}}));

    const auto* read = static_cast<const KK_ReadOrder*>(iKk->FindLink(9)->FindClientOrder(301));
    EXPECT_EQ(read->GetDestPool(), 1u);
    EXPECT_EQ(read->GetDestRange(), 2u);
    EXPECT_EQ(read->GetByteLength(), 8u);
    EXPECT_EQ(read->GetSrcPool(), 21u);
    EXPECT_EQ(read->GetSrcRange(), 22u);
    EXPECT_TRUE(read->IsCyclic());
    const auto* write = static_cast<const KK_WriteOrder*>(iKk->FindLink(4)->FindClientOrder(302));
    EXPECT_EQ(write->GetDestPool(), 23u);
    EXPECT_EQ(write->GetSrcRange(), 3u);
    EXPECT_EQ(write->GetRangeCount(), 2u);
    EXPECT_EQ(write->GetTransferKind(), 3u);
    const auto* comp = static_cast<const KK_CompWriteOrder*>(iKk->FindLink(9)->FindClientOrder(303));
    EXPECT_EQ(comp->GetSourceCount(), 2u);
    EXPECT_EQ(comp->FirstSource()->next->source, KK_ComSource(1, 5, 4));
    const auto* multi = static_cast<const KK_MultiWriteOrder*>(iKk->FindLink(9)->FindClientOrder(304));
    ASSERT_EQ(multi->Stretches().GetCount(), 2u);
    EXPECT_EQ(multi->Stretches().First()->stretch, (KK_Stretch{1, 7, 0, 2, 8}));
    EXPECT_TRUE(multi->IsCyclic());
    EXPECT_FALSE(iKk->FindLink(9)->FindClientOrder(306)->IsCyclic());
}

// One entry that fails refuses the whole record; nothing is made.
TEST_F(KkRecords, ARecordWithOneBadEntryIsRefusedWhole)
{
    ASSERT_TRUE(iKk->AssignRessources(8, 16, 4)); // 32 list cells, 16 orders
    ASSERT_TRUE(iDd->Allocate(3, 64, 8192));
    ASSERT_TRUE(iDd->AddPool(1, "P", 1200, 16, 1));
    ASSERT_TRUE(iDd->AddDescriptor(1, 0, 21, 600, nullptr));
    ASSERT_TRUE(iDd->AddDescriptor(1, 1, 21, 500, nullptr));
    ASSERT_TRUE(AddLink(9));
    const Entry good{9, 1, 0, 0, 1, {{1, 0, 4, 0, 0}}};
    struct Case
    {
        const char* what;
        std::vector<Entry> entries;
        int cut = 0; // bytes taken off the record's end
        uint32_t event = KK_Event::BadRecord;
    };
    const std::vector<Case> cases = {
        {"compound write of one range", {good, {9, 2, 0, 0, 3, {{1, 0, 4, 0, 0}}}}},
        {"multi write without a stretch", {good, {9, 2, 0, 0, 8, {}}}},
        {"multi read without a stretch", {good, {9, 2, 0, 0, 9, {}}}},
        {"unknown kind", {good, {9, 2, 0, 0, 5, {{1, 0, 4, 0, 0}}}}},
        {"link unknown", {good, {10, 2, 0, 0, 1, {{1, 0, 4, 0, 0}}}}, 0, KK_Event::OrderLink},
        {"neither bytes nor ranges", {good, {9, 2, 0, 0, 2, {{1, 0, 0, 0, 0}}}}},
        {"entry past the record", {good, good}, 1},
        {"range count past the record", {good, {9, 2, 0, 0, 9, {{1, 0, 0, 1, 0}}, 40}}},
        {"write beyond one frame body", {good, {9, 2, 0, 0, 2, {{1, 0, 1005, 0, 0}}}}},
        {"multi write beyond one frame body", {good, {9, 2, 0, 0, 8, {{1, 0, 0, 1, 0}, {1, 1, 0, 1, 3}}}}},
        {"more orders than the pool", std::vector<Entry>(17, good), 0, KK_Event::BadRecord},
        {"more ranges than the pool", {{9, 2, 0, 0, 3, std::vector<std::array<uint16_t, 5>>(5, {1, 0, 4, 1, 0})}}},
    };
    const std::vector<uint32_t> free = iKk->FreeCounts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiagSysLog::Instance().Clear();
        std::vector<uint8_t> bytes = OrderRecordBytes(c.entries);
        bytes.resize(bytes.size() - c.cut);
        const auto size = static_cast<uint16_t>(bytes.size());
        std::memcpy(bytes.data() + 26, &size, 2);
        EXPECT_EQ(Result(RawRecord(KK_Sig::AddLinkOrder, bytes)), KK_Sig::Failed);
        EXPECT_EQ(iKk->FreeCounts(), free);
        EXPECT_EQ(iKk->FindLink(9)->ClientQueue().GetCount(), 0u);
        EXPECT_EQ(Events(c.event).size(), 1u);
    }
}

// Multi-write stretches of one pool and second pool that overlap or touch
// become one; other second pools and multi reads stay apart.
TEST_F(KkRecords, MultiWriteStretchesThatOverlapOrTouchBecomeOne)
{
    ASSERT_TRUE(iDd->Allocate(3, 64, 512));
    ASSERT_TRUE(iDd->AddPool(1, "P", 128, 16, 1));
    const uint16_t lengths[10] = {1, 2, 4, 8, 1, 2, 4, 8, 1, 2};
    for (uint16_t r = 0; r < 10; ++r)
        ASSERT_TRUE(iDd->AddDescriptor(1, r, 21, lengths[r], nullptr));
    ASSERT_TRUE(AddLink(9));
    using R = std::array<uint16_t, 5>; // pool, first, -, count, second pool
    struct Case
    {
        const char* what;
        uint8_t kind;
        std::vector<R> ranges;
        std::vector<KK_Stretch> stretches;
    };
    const std::vector<Case> cases = {
        {"overlap", 8, {R{1, 0, 0, 3, 5}, R{1, 2, 0, 3, 5}}, {{1, 5, 0, 5, 16}}},
        {"touch", 8, {R{1, 4, 0, 2, 5}, R{1, 2, 0, 2, 5}}, {{1, 5, 2, 4, 15}}},
        {"inside", 8, {R{1, 1, 0, 6, 5}, R{1, 2, 0, 1, 5}}, {{1, 5, 1, 6, 21}}},
        {"a bridge joins two", 8, {R{1, 0, 0, 2, 5}, R{1, 5, 0, 2, 5}, R{1, 2, 0, 3, 5}},
         {{1, 5, 0, 7, 22}}},
        {"gap", 8, {R{1, 0, 0, 2, 5}, R{1, 3, 0, 2, 5}}, {{1, 5, 0, 2, 3}, {1, 5, 3, 2, 9}}},
        {"other second pool", 8, {R{1, 0, 0, 3, 5}, R{1, 2, 0, 3, 6}},
         {{1, 5, 0, 3, 7}, {1, 6, 2, 3, 13}}},
        {"multi read keeps both", 9, {R{1, 0, 0, 3, 5}, R{1, 2, 0, 3, 5}},
         {{1, 5, 0, 3, 7}, {1, 5, 2, 3, 13}}},
    };
    uint16_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Result(OrderRecord({{9, id, 0, 0, c.kind, c.ranges}})), KK_Sig::Done);
        auto guard = iKk->ReadGuard();
        const auto* order = static_cast<const KK_MultiOrderBase*>(iKk->FindLink(9)->FindClientOrder(id));
        std::vector<KK_Stretch> got;
        for (const KK_MultiEntry* e = order->Stretches().First(); e; e = e->next)
            got.push_back(e->stretch);
        EXPECT_EQ(got, c.stretches);
        ++id;
    }
}

} // namespace
