// Resources, links, pools and Quern4 modules: the root's maps kept on Add and
// Remove, the error word and the quality of a pool's tags, the connection
// state of a link, the module slot and the subscriber columns.
#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "../support/DTS_FakeDeviceStrategy.h"
#include "DTS_Item.h"
#include "DTS_KKLink.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "DTS_TestLink.h"
#include "DTS_TestValues.h"
#include "IP_ConfigInfo.h"
#include "KOA_RegistryInterface.h"
#include "KO_Log.h"
#include "Sys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

DTS_EnTag* AddTag(DTS_TagGroup* pool, uint32_t index, const char* name, SHORT value = 0)
{
    auto* tag = AddNode<DTS_EnTag>(pool, index, name);
    Var start;
    SetI2(start, value);
    tag->PutValue(&start.v);
    EXPECT_TRUE(tag->SetDDType(DTS_EnTag::DD_INT, false));
    return tag;
}

// Stands in for a module's status tag: storing a value other than its
// reference sets the tag's bits in the pool's error word, storing the
// reference clears them.
class StatusTag : public DTS_EnTag
{
public:
    StatusTag(DTS_TagGroup* parent, const char* name, uint32_t bits)
        : DTS_EnTag(parent, name, true), iBits(bits)
    {
    }
    void PutValue(const VARIANT* value) override
    {
        DTS_EnTag::PutValue(value);
        auto* pool = static_cast<DTS_EnPool*>(Parent());
        if (value->vt == VT_I2 && value->iVal == 1) {
            pool->ClearErrors(iBits);
        } else {
            pool->AddErrors(iBits);
        }
    }

private:
    uint32_t iBits;
};

// Records the log lines of a test.
struct LogCapture {
    KO_LogMemorySink sink;
    KO_LogSink* previous = KO_SetLogSink(&sink);
    ~LogCapture() { KO_SetLogSink(previous); }
    std::vector<std::string> Infos() const
    {
        std::vector<std::string> lines;
        for (const auto& line : sink.Lines()) {
            if (line.category == KO_LogCategory::Info) {
                lines.push_back(line.text);
            }
        }
        return lines;
    }
};

//   Root ─ 5 Res ─ 5 Link ─ 111 Pool ─ 1 A, 2 B
class DTS_PoolTest : public testing::Test, public DTS_TestLink {
protected:
    DTS_EnPool* pool = AddNode<DTS_EnPool>(link, 111, "Pool");
    DTS_EnTag* a = AddTag(pool, 1, "A");
    DTS_EnTag* b = AddTag(pool, 2, "B");
};

TEST(DTS_PoolQuality, errorBitsGiveTheQualityOfTheFirstGroupThatHasABitSet)
{
    struct Row {
        uint32_t errors;
        uint16_t quality;
    };
    const Row rows[] = {
        {0x20, 0x08},     {0x0F0, 0x08},   {0x2, 0x04},       {0x100, 0x18},
        {0x1000, 0x0C},   {0x2000, 0x0C},  {0x10000, 0x04},   {0x0, 0xC0},
        {0x100000, 0x00}, {0x1020, 0x08},  {0x10102, 0x04},   {0x11000, 0x0C},
        {0x80010000, 0x04},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DTS_EnPool::QualityOfErrors(row.errors), row.quality) << std::hex << row.errors;
    }
}

TEST_F(DTS_PoolTest, aPoolOfADeadLinkIsNotConnectedUntilTheBitIsCleared)
{
    // The link has no channel yet: the pool was marked when it was added.
    EXPECT_EQ(pool->Errors(), DTS_EnPool::ERROR_NOT_CONNECTED);
    DTS_Item item(a);
    DTS_Item poolItem(pool);
    FILETIME zero{};
    a->SetTimeStamp(zero);
    item.SetChanged(false);
    poolItem.SetChanged(false);

    pool->ClearErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
    EXPECT_EQ(a->Quality(), 0xC0);
    EXPECT_EQ(b->Quality(), 0xC0);
    EXPECT_NE(a->TimeStamp().dwLowDateTime | a->TimeStamp().dwHighDateTime, 0u);
    EXPECT_TRUE(item.IsChanged());
    EXPECT_TRUE(poolItem.IsChanged());

    // Unchanged words refresh nothing.
    for (auto change : {+[](DTS_EnPool* p) { p->ClearErrors(DTS_EnPool::ERROR_NOT_CONNECTED); },
                        +[](DTS_EnPool* p) { p->ClearErrors(0); },
                        +[](DTS_EnPool* p) { p->AddErrors(0); }}) {
        item.SetChanged(false);
        poolItem.SetChanged(false);
        change(pool);
        EXPECT_FALSE(item.IsChanged());
        EXPECT_FALSE(poolItem.IsChanged());
    }

    pool->AddErrors(DTS_EnPool::ERROR_NO_RESPONSE);
    EXPECT_EQ(a->Quality(), 0x0C);
    pool->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
    EXPECT_EQ(b->Quality(), 0x08);
}

// A status tag with the lowest index sets its bits while the refresh of a
// cleared word stores it again; the tags behind it must still end with the
// quality of the word it left.
TEST_F(DTS_PoolTest, everyTagEndsWithTheQualityOfTheFinalWord)
{
    DTS_EnPool* module = AddNode<DTS_EnPool>(link, 112, "Module");
    auto* ready = new StatusTag(module, "Ready", DTS_EnPool::ERROR_NOT_READY);
    ASSERT_EQ(module->Add(1, ready), DTS_TagGroup::TAG_ADD_OK);
    Var notReady;
    SetI2(notReady, 0);
    ready->PutValue(&notReady.v);
    DTS_EnTag* input = AddTag(module, 2, "Input");
    ASSERT_EQ(module->Errors(), DTS_EnPool::ERROR_NOT_CONNECTED | DTS_EnPool::ERROR_NOT_READY);

    // Entering test mode clears every bit; the status tag sets its own again.
    module->ClearErrors(DTS_EnPool::ALL_ERRORS);
    EXPECT_EQ(module->Errors(), DTS_EnPool::ERROR_NOT_READY);
    EXPECT_EQ(ready->Quality(), 0x0C);
    EXPECT_EQ(input->Quality(), 0x0C);

    Var isReady;
    SetI2(isReady, 1);
    ready->PutValue(&isReady.v);
    EXPECT_EQ(module->Errors(), 0u);
    EXPECT_EQ(input->Quality(), 0xC0);
}

TEST_F(DTS_PoolTest, resourcesAndLinksRegisterOnlyTheirOwnKindAndOnlyBelowTheRoot)
{
    EXPECT_EQ(root.FindLink(5), link);
    EXPECT_EQ(root.FindPool(111), pool);
    EXPECT_EQ(res->Link(), link);

    // Property containers join links and resources, but not the maps.
    auto* linkProps = AddNode<DTS_TagGroup>(res, 9, "Res_Properties", false);
    auto* poolProps = AddNode<DTS_TagGroup>(link, 7, "Link_Properties", false);
    EXPECT_EQ(root.FindLink(9), nullptr);
    EXPECT_EQ(root.FindPool(7), nullptr);
    EXPECT_EQ(root.LinkCount(), 1u);
    EXPECT_EQ(root.PoolCount(), 1u);
    EXPECT_TRUE(res->Remove(linkProps));
    EXPECT_TRUE(link->Remove(poolProps));
    delete linkProps;
    delete poolProps;

    // A resource that is not below the root keeps nothing.
    DTS_TagGroup loose(nullptr, "Loose", true);
    auto* stray = AddNode<DTS_Resource>(&loose, 1, "Stray");
    auto* strayLink = new DTS_KKLink(stray, "Link", false);
    EXPECT_EQ(stray->Add(6, strayLink), DTS_TagGroup::TAG_ADD_NO_ROOT);
    EXPECT_EQ(stray->Count(), 0u);
    EXPECT_EQ(root.FindLink(6), nullptr);
    delete strayLink;

    // Nor does a link whose resource is not below the root.
    ASSERT_TRUE(loose.Remove(stray));
    delete stray;
    auto* grouped = AddNode<DTS_TagGroup>(&loose, 2, "Group");
    auto* groupedLink = AddNode<DTS_KKLink>(grouped, 6, "Link", false);
    auto* strayPool = new DTS_EnPool(groupedLink, "Pool", true);
    EXPECT_EQ(groupedLink->Add(3, strayPool), DTS_TagGroup::TAG_ADD_NO_ROOT);
    EXPECT_EQ(groupedLink->Count(), 0u);
    delete strayPool;
}

TEST_F(DTS_PoolTest, removeUnregistersAndAFailedRemoveKeepsTheWholeIndex)
{
    auto* high = AddNode<DTS_EnPool>(link, 0x10003, "High");
    EXPECT_EQ(root.FindPool(3), high);
    ASSERT_TRUE(link->Remove(high));
    EXPECT_EQ(root.FindPool(3), nullptr);
    ASSERT_EQ(link->Add(0x10003, high), DTS_TagGroup::TAG_ADD_OK);

    // Moved below a group that is not the root, the resource can no longer
    // reach the maps: removes are undone, under the child's whole index.
    ASSERT_TRUE(root.Remove(res));
    DTS_TagGroup elsewhere(nullptr, "Elsewhere", true);
    ASSERT_EQ(elsewhere.Add(5, res), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_FALSE(link->Remove(high));
    EXPECT_EQ(link->Child(0x10003), high);
    EXPECT_EQ(link->Child(3), nullptr);
    EXPECT_EQ(high->Index(), 0x10003u);
    EXPECT_FALSE(res->Remove(link));
    EXPECT_EQ(res->Child(5), link);

    ASSERT_TRUE(elsewhere.Remove(res));
    ASSERT_EQ(root.Add(5, res), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_TRUE(res->Remove(link));
    EXPECT_EQ(root.FindLink(5), nullptr);
    ASSERT_EQ(res->Add(5, link), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EQ(root.FindLink(5), link);
}

TEST_F(DTS_PoolTest, connectionStateLogsOnceAndFollowsThePoolsNotConnectedBit)
{
    LogCapture log;
    DTS_Item resItem(res);
    resItem.SetChanged(false);

    link->SetConnectionState(true, 1);
    EXPECT_EQ(log.Infos(), (std::vector<std::string>{"Res ( id: 5 ) : Connected on channel one"}));
    EXPECT_TRUE(resItem.IsChanged());
    // Connected, but no value of the controller read yet.
    EXPECT_EQ(pool->Errors(), DTS_EnPool::ERROR_NO_VALUE);
    EXPECT_EQ(a->Quality(), 0x08);
    pool->ChannelAnswered(1);
    EXPECT_EQ(pool->Errors(), 0u);
    EXPECT_EQ(a->Quality(), 0xC0);

    // An unchanged state logs and notifies nothing.
    resItem.SetChanged(false);
    link->SetConnectionState(true, 1);
    link->SetConnectionState(false, 2);
    EXPECT_EQ(log.Infos().size(), 1u);
    EXPECT_FALSE(resItem.IsChanged());

    // Channel 2 comes up and channel 1 goes: nothing read on channel 2 yet.
    link->SetConnectionState(true, 2);
    EXPECT_EQ(pool->Errors(), 0u);
    link->SetConnectionState(false, 1);
    EXPECT_EQ(pool->Errors(), DTS_EnPool::ERROR_NO_VALUE);
    pool->ChannelAnswered(2);
    EXPECT_EQ(pool->Errors(), 0u);
    link->SetConnectionState(false, 2);
    EXPECT_EQ(pool->Errors(), DTS_EnPool::ERROR_NOT_CONNECTED);
    EXPECT_EQ(a->Quality(), 0x08);
    EXPECT_EQ(log.Infos().back(), "Res ( id: 5 ) : Not connected");

    // A pool added to a connected link is not marked not connected; it
    // waits for its first value.
    link->SetConnectionState(true, 1);
    auto* late = AddNode<DTS_EnPool>(link, 112, "Late");
    EXPECT_EQ(late->Errors(), DTS_EnPool::ERROR_NO_VALUE);
}

TEST_F(DTS_PoolTest, linkIdsAbove65535ShowAsSystemRackSlot)
{
    struct Row {
        uint32_t id;
        const char* text;
    };
    const Row rows[] = {{65535, "65535"}, {0x10000, "1.0.0"}, {0x12345, "1.70.69"},
                        {0xFFFFFFFF, "65535.511.127"}};
    LogCapture log;
    for (const Row& row : rows) {
        auto* station = AddNode<DTS_Resource>(&root, row.id, "Station");
        auto* stationLink = AddNode<DTS_KKLink>(station, row.id, "Link", false);
        TOM_String text;
        EXPECT_TRUE(stationLink->DetailText(DETAIL_SYSTEM_ID, text));
        EXPECT_EQ(text.toStdString(), row.text);
        EXPECT_TRUE(station->DetailText(DETAIL_SYSTEM_ID, text));
        EXPECT_EQ(text.toStdString(), row.text);
        stationLink->SetConnectionState(true, 2);
        EXPECT_EQ(log.Infos().back(),
                  std::string("Station ( id: ") + row.text + " ) : Connected on channel two");
        ASSERT_TRUE(root.Remove(station));
        delete station;
    }
}

TEST_F(DTS_PoolTest, resourceColumnsComeFromItsLink)
{
    link->SetIp1(IP_ConfigInfo::DefaultNetIp1(0)); // 192.168.0.1
    const uint8_t second[4] = {192, 168, 1, 1};
    uint32_t ip2 = 0;
    std::memcpy(&ip2, second, 4);
    link->SetIp2(ip2);
    link->SetTokengroup(42);
    res->SetDescriptionFile("desc.txt");
    struct Row {
        DetailColumn column;
        const char* text;
    };
    const Row rows[] = {
        {DETAIL_NAME, "Res"},
        {DETAIL_NODE_ID, "5"},
        {DETAIL_SYSTEM_ID, "5"},
        {DETAIL_IP_ADDRESSES, "192.168.0.1 , 192.168.1.1"},
        {DETAIL_DESCRIPTION_FILE, "desc.txt"},
        {DETAIL_TOKENGROUP_ID, "42"},
        {DETAIL_CONNECTION_STATE, "Not connected"},
    };
    for (const Row& row : rows) {
        TOM_String text;
        EXPECT_TRUE(res->DetailText(row.column, text)) << row.column;
        EXPECT_EQ(text.toStdString(), row.text) << row.column;
    }
    TOM_String text;
    EXPECT_FALSE(res->DetailText(DETAIL_SLOT, text));

    // Without a link the link's columns have nothing to say.
    auto* bare = AddNode<DTS_Resource>(&root, 8, "Bare");
    EXPECT_FALSE(bare->DetailText(DETAIL_NODE_ID, text));
    EXPECT_FALSE(bare->DetailText(DETAIL_IP_ADDRESSES, text));
}

// The resource and link of DTS_TestLink, in the process's tree: a slot
// change takes the rack out of the running configuration and back.
struct DTS_ProcessTreeLink {
    DTS_ProcessTreeLink() { root.UpdateMaps(); }
    ~DTS_ProcessTreeLink()
    {
        while (root.Count() > 0) {
            DTS_TagBase* child_p = root.Children().begin()->second;
            root.Remove(child_p);
            delete child_p;
        }
        root.UpdateMaps();
    }
    KOC_DataTreeGuard guard;
    DTS_FakeDeviceStrategy strategy;
    DTS_Root& root = *gConfigManagerTask.Root();
    DTS_Resource* res = AddNode<DTS_Resource>(&root, 5, "Res");
    DTS_KKLink* link = AddNode<DTS_KKLink>(res, 5, "Link", false);
};

class DTS_ModuleSlotTest : public testing::Test, public DTS_ProcessTreeLink {
};

TEST_F(DTS_ModuleSlotTest, nodeIdChangeMovesLinkAndPoolsAndGivesDefaultAddresses)
{
    auto* pool = AddNode<DTS_EnPool>(link, 111, "Pool");
    pool->SetRemotePoolID(1);
    auto* other = AddNode<DTS_Resource>(&root, 9, "Other");
    other->SetResourceKind(6); // a passive node: any id below 127
    for (const char* refused : {"abc", "", "-7", "9", "5", "127", "99999999999"}) {
        EXPECT_FALSE(res->SetDetailText(DETAIL_NODE_ID, refused, false)) << refused;
    }
    DTS_Item item(res);
    item.SetChanged(false);
    ASSERT_TRUE(res->SetDetailText(DETAIL_NODE_ID, "7", true));
    EXPECT_TRUE(item.IsChanged());
    // The resource left the running configuration and came back.
    EXPECT_EQ(strategy.calls, (std::vector<std::string>{"predelete", "online", "new"}));
    EXPECT_EQ(strategy.groups, (std::vector<DTS_TagGroup*>{res, res}));
    strategy.calls.clear();
    strategy.groups.clear();
    EXPECT_EQ(root.Child(7), res);
    EXPECT_EQ(root.Child(5), nullptr);
    EXPECT_EQ(link->LinkId(), 7u);
    EXPECT_EQ(pool->Index(), 1u + 22u * 7u);
    EXPECT_EQ(root.FindLink(7), link);
    EXPECT_EQ(root.FindLink(5), nullptr);
    EXPECT_EQ(root.FindPool(155), pool);
    EXPECT_EQ(root.FindPool(111), nullptr);
    TOM_String text;
    ASSERT_TRUE(res->DetailText(DETAIL_IP_ADDRESSES, text));
    EXPECT_EQ(text.toStdString(), "192.168.0.15 , 192.168.0.16");

    // The token group goes through the device side, withdrawn and renewed.
    EXPECT_FALSE(res->SetDetailText(DETAIL_TOKENGROUP_ID, "1x", true));
    EXPECT_TRUE(res->SetDetailText(DETAIL_TOKENGROUP_ID, "12", true));
    EXPECT_EQ(link->Tokengroup(), 12u);
    EXPECT_EQ(strategy.calls, (std::vector<std::string>{"predelete", "new"}));
    EXPECT_EQ(strategy.groups, (std::vector<DTS_TagGroup*>{res, res}));
}

//   ... 5 Link ─ 113 Module (slot 3), 115 Module5 (slot 5)
TEST_F(DTS_ModuleSlotTest, moduleSlotChangesToAFreeValidSlotOnly)
{
    auto* module = AddNode<DTS_Quern4Module>(link, 113, "03_Module");
    module->SetSlot(3);
    module->SetRemotePoolID(3);
    module->SetModuleType("IN16");
    auto* other = AddNode<DTS_Quern4Module>(link, 115, "05_Module");
    other->SetSlot(5);

    TOM_String text;
    EXPECT_FALSE(module->DetailText(DETAIL_QUALITY, text)); // no tags yet
    ASSERT_TRUE(module->DetailText(DETAIL_MODULE_TYPE, text));
    EXPECT_EQ(text.toStdString(), "IN16");
    EXPECT_FALSE(module->SetDetailText(DETAIL_MODULE_TYPE, "OUT8", true));

    for (const char* refused : {"3", "5", "0", "22", "3a", "", " 4", "+4"}) {
        EXPECT_FALSE(module->SetDetailText(DETAIL_SLOT, refused, false)) << refused;
    }
    EXPECT_TRUE(module->SetDetailText(DETAIL_SLOT, "4", false));
    EXPECT_EQ(module->Index(), 113u); // only checked

    ASSERT_TRUE(module->SetDetailText(DETAIL_SLOT, "4", true));
    EXPECT_EQ(strategy.calls, (std::vector<std::string>{"predelete", "online", "new"}));
    EXPECT_EQ(strategy.groups, (std::vector<DTS_TagGroup*>{res, res}));
    EXPECT_EQ(root.Child(5), res);
    EXPECT_EQ(module->Index(), 114u);
    EXPECT_EQ(module->Slot(), 4u);
    EXPECT_EQ(module->RemotePoolID(), 4u);
    EXPECT_EQ(root.FindPool(114), module);
    EXPECT_EQ(root.FindPool(113), nullptr);
    ASSERT_TRUE(module->DetailText(DETAIL_SLOT, text));
    EXPECT_EQ(text.toStdString(), "4");

    // Another module in slot 3 now holds 113: going back is refused.
    auto* third = AddNode<DTS_Quern4Module>(link, 113, "03_Other");
    third->SetSlot(3);
    EXPECT_FALSE(module->SetDetailText(DETAIL_SLOT, "3", true));
    EXPECT_EQ(module->Index(), 114u);

    // Column 14 is the quality of the lowest-indexed tag.
    DTS_EnTag* high = AddTag(module, 9, "High");
    DTS_EnTag* low = AddTag(module, 2, "Low");
    high->SetQuality(0x18);
    low->SetQuality(0x0C);
    ASSERT_TRUE(module->DetailText(DETAIL_QUALITY, text));
    EXPECT_EQ(text.toStdString(), "Device failure");
}

TEST_F(DTS_PoolTest, aDestroyedLinkFreesItsMultiOrders)
{
    for (uint32_t order = 0; order < 3; ++order) {
        OseBaseMessage* msg = Sys::AllocMsg(64, 51007);
        link->AddMultiOrder(&msg);
        EXPECT_EQ(msg, nullptr);
    }
    ASSERT_EQ(link->MultiOrders().size(), 3u);
    EXPECT_EQ(link->MultiOrders().front()->sig_no, 51007u);
    link->ClearMultiOrders();
    EXPECT_TRUE(link->MultiOrders().empty());

    OseBaseMessage* msg = Sys::AllocMsg(64, 51007);
    link->AddMultiOrder(&msg);
    // The leak checker of the test build reports a block the link keeps.
    ASSERT_TRUE(root.Remove(res));
    delete res;
}

TEST_F(DTS_PoolTest, nodesTakenOutOfTheTreeLeaveNoMapEntryBehind)
{
    // A link taken from its resource takes its pools along ...
    auto* second = AddNode<DTS_EnPool>(link, 112, "Second");
    ASSERT_EQ(root.FindPool(112), second);
    ASSERT_TRUE(res->Remove(link));
    EXPECT_EQ(root.FindLink(5), nullptr);
    EXPECT_EQ(root.FindPool(111), nullptr);
    EXPECT_EQ(root.FindPool(112), nullptr);
    ASSERT_EQ(res->Add(5, link), DTS_TagGroup::TAG_ADD_OK);
    root.UpdateMaps();
    ASSERT_EQ(root.FindPool(111), pool);

    // ... and a resource taken from the root takes its link and pools, so
    // that destroying it leaves nothing a lookup could still find.
    ASSERT_TRUE(root.Remove(res));
    delete res;
    EXPECT_EQ(root.FindLink(5), nullptr);
    EXPECT_EQ(root.FindPool(111), nullptr);
    EXPECT_EQ(root.FindPool(112), nullptr);
    EXPECT_EQ(root.LinkCount(), 0u);
    EXPECT_EQ(root.PoolCount(), 0u);
}

TEST_F(DTS_PoolTest, freshLinksTakeTheirTimeoutsFromTheSettings)
{
    EXPECT_EQ(link->Timeout(), KOA_RegistryInterface::Instance().LinkTimeout());
    EXPECT_EQ(link->RedTimeout(), KOA_RegistryInterface::Instance().LinkTimeout());
    EXPECT_EQ(link->ErrorTimeout(), KOA_RegistryInterface::Instance().ErrorLinkTimeout());
    EXPECT_EQ(link->RedErrorTimeout(), KOA_RegistryInterface::Instance().ErrorLinkTimeout());
    EXPECT_EQ(link->MajorVersion(), 1u);
    EXPECT_EQ(link->MinorVersion(), 1u);
}

TEST(DTS_PoolDump, aPoolMissingFromTheProcessRootSaysSo)
{
    KOC_DataTreeGuard guard;
    DTS_Root* root = gConfigManagerTask.Root();
    auto* res = AddNode<DTS_Resource>(root, 77, "DumpRes");
    auto* link = AddNode<DTS_KKLink>(res, 77, "Link", false);
    auto* pool = AddNode<DTS_EnPool>(link, 30, "Pool");
    EXPECT_FALSE(pool->Dump().endsWith(" Not in Map !"));
    EXPECT_FALSE(link->Dump().endsWith(" Not in Map !"));
    EXPECT_TRUE(pool->Dump().contains("iLocalPoolID: 30"));
    root->UnregisterPool(30);
    root->UnregisterLink(77);
    EXPECT_TRUE(pool->Dump().endsWith(" Not in Map !"));
    EXPECT_TRUE(link->Dump().endsWith(" Not in Map !"));
    ASSERT_TRUE(root->Remove(res));
    delete res;
    root->UpdateMaps();
}

} // namespace
