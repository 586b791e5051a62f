// The root: its link and pool maps, their lookups and iteration, the
// configuration file column and the dump.
#include "DTS_EnPool.h"
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_Root.h"
#include "DTS_TestTree.h"
#include "Brand_Kit.h"
#include "KOA_RegistryInterface.h"
#include "WB_Registry.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

//   Root ─ 1 ResA ─ 5 Link ─ 3 PoolLow, 0x10003 PoolHigh (same low 16 bits)
//        └ 2 ResB ─ 7 Link ─ 4 Pool
class DTS_RootTest : public testing::Test {
protected:
    // Constructed before the root and destroyed after it, because members are destroyed in reverse
    // order.
    KOC_DataTreeGuard guard;
    DTS_Root root;
    DTS_TagGroup* resA = DTS_TestTree::AddGroup(&root, 1, "ResA", true);
    // Each node is added to a parent initialised above it, so the order of these members must
    // follow the tree from the top down.
    DTS_KKLink* linkA = Add<DTS_KKLink>(resA, 5, "Link", false);
    DTS_EnPool* poolLow = Add<DTS_EnPool>(linkA, 3, "PoolLow", true);
    // 0x10003 and 3 share the low 16 bits, 0x10003 & 0xFFFF = 3, so this pool and PoolLow compete
    // for one entry of the pool map.
    DTS_EnPool* poolHigh = Add<DTS_EnPool>(linkA, 0x10003, "PoolHigh", true);
    DTS_TagGroup* resB = DTS_TestTree::AddGroup(&root, 2, "ResB", true);
    DTS_KKLink* linkB = Add<DTS_KKLink>(resB, 7, "Link", false);
    DTS_EnPool* poolB = Add<DTS_EnPool>(linkB, 4, "Pool", true);

    // The node gets its parent twice, in the constructor and through the parent's Add, which files
    // it under the index.
    template <class T>
    static T* Add(DTS_TagGroup* parent, uint32_t index, const char* name, bool visible)
    {
        auto* node = new T(parent, name, visible);
        EXPECT_EQ(parent->Add(index, node), DTS_TagGroup::TAG_ADD_OK);
        return node;
    }

    // The loop has no step of its own: NextLink moves the iterator on and fills the pointer. At
    // the end it returns false and sets the pointer to null, which is checked after the loop.
    std::vector<uint32_t> LinkIds() const
    {
        std::vector<uint32_t> ids;
        DTS_Root::LinkIterator it;
        DTS_KKLink* link = nullptr;
        for (root.FirstLink(it); root.NextLink(it, link);) {
            ids.push_back(link->LinkId());
        }
        EXPECT_EQ(link, nullptr);
        return ids;
    }

    // Works like LinkIds, but collects names, since two pools with the same low 16 bits could not
    // be told apart by their key.
    std::vector<std::string> PoolNames() const
    {
        std::vector<std::string> names;
        DTS_Root::PoolIterator it;
        DTS_EnPool* pool = nullptr;
        for (root.FirstPool(it); root.NextPool(it, pool);) {
            names.push_back(pool->Name().toStdString());
        }
        EXPECT_EQ(pool, nullptr);
        return names;
    }
};

TEST_F(DTS_RootTest, updateMapsIndexesLinksAndPoolsAndTheLaterPoolWinsACollision)
{
    root.UpdateMaps();
    EXPECT_EQ(root.FindLink(5), linkA);
    EXPECT_EQ(root.FindLink(7), linkB);
    // Index 1 belongs to ResA, a plain group; only links get into the link map.
    EXPECT_EQ(root.FindLink(1), nullptr);
    EXPECT_EQ(root.FindPool(3), poolHigh); // later in the walk
    // The keys are cut to 16 bits when a pool is registered, but FindPool takes its argument as it
    // is. The full index 0x10003 therefore finds nothing, while 3 finds the pool.
    EXPECT_EQ(root.FindPool(0x10003), nullptr);
    EXPECT_EQ(root.FindPool(4), poolB);
    EXPECT_EQ(LinkIds(), (std::vector<uint32_t>{5, 7}));
    // The tree holds three pools, but the collision on key 3 leaves two entries.
    EXPECT_EQ(PoolNames(), (std::vector<std::string>{"PoolHigh", "Pool"}));

    // Rebuilding forgets what left the tree.
    ASSERT_TRUE(linkB->Remove(poolB));
    // Remove only takes the node out of the tree; the caller then owns it and deletes it.
    delete poolB;
    ASSERT_TRUE(root.Remove(resA));
    delete resA;
    root.UpdateMaps();
    EXPECT_EQ(root.FindPool(4), nullptr);
    EXPECT_EQ(root.FindPool(3), nullptr);
    EXPECT_EQ(root.FindLink(5), nullptr);
    EXPECT_EQ(LinkIds(), (std::vector<uint32_t>{7}));
    // Link 7 is still there but has lost its only pool, and ResA took both of its pools with it.
    EXPECT_TRUE(PoolNames().empty());
}

TEST_F(DTS_RootTest, iterationOfEmptyMapsEndsAtOnce)
{
    // The links registered their pools as they were added.
    root.UnregisterPool(3);
    // Two calls empty the map of three pools, because PoolLow and PoolHigh share key 3.
    root.UnregisterPool(4);
    ASSERT_EQ(root.PoolCount(), 0u);
    DTS_Root::LinkIterator links;
    root.FirstLink(links);
    // The pointer starts out non-null on purpose, so the null afterwards proves that NextLink
    // cleared it.
    DTS_KKLink* link = linkA;
    EXPECT_FALSE(root.NextLink(links, link));
    EXPECT_EQ(link, nullptr);
    DTS_Root::PoolIterator pools;
    root.FirstPool(pools);
    DTS_EnPool* pool = poolB;
    EXPECT_FALSE(root.NextPool(pools, pool));
    EXPECT_EQ(pool, nullptr);

    // Past the end stays at the end.
    root.RegisterLink(9, linkA);
    // The map has changed since the iterator was set, so it is started afresh. The link is
    // registered under 9 rather than its index 5, which RegisterLink accepts.
    root.FirstLink(links);
    EXPECT_TRUE(root.NextLink(links, link));
    EXPECT_FALSE(root.NextLink(links, link));
    EXPECT_FALSE(root.NextLink(links, link));
    EXPECT_EQ(link, nullptr);
}

TEST_F(DTS_RootTest, registrationReplacesAndUnregistrationDrops)
{
    root.RegisterLink(5, linkA);
    root.RegisterLink(5, linkB);
    EXPECT_EQ(root.FindLink(5), linkB);
    // 0x20004 & 0xFFFF = 4, the key under which poolB was registered when it was added; poolLow
    // takes its place.
    root.RegisterPool(0x20004, poolLow); // keyed by the low 16 bits
    EXPECT_EQ(root.FindPool(4), poolLow);
    // Unregistering cuts the index too: 0x30004 drops key 4 although no pool was registered with
    // that number.
    root.UnregisterPool(0x30004);
    EXPECT_EQ(root.FindPool(4), nullptr);
    root.UnregisterLink(5);
    // Dropping a key that is gone, or one that was never there like pool 99, has no effect.
    root.UnregisterLink(5);
    root.UnregisterPool(99);
    EXPECT_EQ(root.FindLink(5), nullptr);
    // Adding a link to the tree does not register it. Without UpdateMaps link 7 is missing from
    // the map, and only the entry made by hand was ever in it.
    EXPECT_EQ(root.LinkCount(), 0u);
}

// Points the settings at a registry store of the test's own, never at the
// user's, and leaves the configuration file empty again.
class OwnRegistry
{
public:
    OwnRegistry()
    {
        EXPECT_TRUE(iDir.isValid());
        qputenv("KOVA_REGISTRY_DIR", iDir.path().toLocal8Bit());
        EXPECT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, FilesKey()));
    }
    // The setting is emptied while the variable still points at the test's directory; the other
    // way round the write could land in the user's store. The directory is a member and goes only
    // after this body has run.
    ~OwnRegistry()
    {
        KOA_RegistryInterface::Instance().SetCfgfile("");
        qunsetenv("KOVA_REGISTRY_DIR");
    }
    static TOM_String FilesKey() { return KOA_RegistryInterface::SettingsKey("Files"); }
    // Reads the store directly instead of asking the settings object, which shows that a value was
    // really written through.
    TOM_String StoredCfgfile()
    {
        TOM_String stored;
        EXPECT_TRUE(iStore.ReadString(WB_HKEY_LOCAL_MACHINE, FilesKey(), "Cfgfile", stored));
        return stored;
    }

private:
    QTemporaryDir iDir;
    WB_RegistryWrapper iStore;
};

TEST_F(DTS_RootTest, theRootShowsAndSetsTheConfigurationFile)
{
    // Must stand before the first SetCfgfile, so that this call already goes to the test's own
    // store.
    OwnRegistry registry;
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetCfgfile("/etc/kova/plant.cfg");
    TOM_String text;
    ASSERT_TRUE(root.DetailText(DETAIL_CONFIG_FILE, text));
    EXPECT_EQ(text, QString("/etc/kova/plant.cfg"));

    // With false as the last argument the edit is only checked: the answer is true, but the old
    // path stays. With true it is carried out.
    EXPECT_TRUE(root.SetDetailText(DETAIL_CONFIG_FILE, "/tmp/other.cfg", false));
    EXPECT_EQ(settings.Cfgfile(), QString("/etc/kova/plant.cfg"));
    EXPECT_TRUE(root.SetDetailText(DETAIL_CONFIG_FILE, "/tmp/other.cfg", true));
    EXPECT_EQ(settings.Cfgfile(), QString("/tmp/other.cfg"));
    EXPECT_EQ(registry.StoredCfgfile(), QString("/tmp/other.cfg"));

    ASSERT_TRUE(root.DetailText(DETAIL_NAME, text));
    EXPECT_EQ(text, QString("Root"));
    // The text still holds "Root" from the call before, so its being empty afterwards shows that a
    // refused column clears it.
    EXPECT_FALSE(resA->DetailText(DETAIL_CONFIG_FILE, text));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(resA->SetDetailText(DETAIL_CONFIG_FILE, "x.cfg", true));
}

TEST_F(DTS_RootTest, dumpCountsTheMapEntries)
{
    root.UpdateMaps();
    // Three pools are in the tree, but the dump counts map entries, and two of the pools share key
    // 3.
    EXPECT_EQ(root.Dump().toStdString(),
              " Name: Root ,Parent: none ,IsVisibleByBrowser: False ,iIndex: 0 ,DTS_TagGroup "
              " ,DTS_Root: Count Elements in LinkMap 2, Count Elements in PoolMap 2");
    EXPECT_FALSE(root.IsVisibleByBrowser());
    EXPECT_EQ(root.Parent(), nullptr);
}

TEST(DTS_KKLinkState, connectionStateTextsAndKinds)
{
    KOC_DataTreeGuard guard;
    DTS_Root root;
    struct TestLink : DTS_KKLink {
        using DTS_KKLink::DTS_KKLink;
        // Sets the state field directly, so each text can be checked without going through
        // SetConnectionState.
        void SetState(uint32_t state) { iConnectionState = state; }
    };
    auto* link = new TestLink(&root, "Link", false);
    ASSERT_EQ(root.Add(1, link), DTS_TagGroup::TAG_ADD_OK);
    const std::vector<std::string> texts = {"Not connected", "Connected on channel one",
                                            "Connected on channel two", "Connected on both channels"};
    // The state is a pair of bits, 1 for channel one and 2 for channel two, so 3 means both. It
    // serves as the index into the texts.
    for (uint32_t state = 0; state < 4; ++state) {
        link->SetState(state);
        EXPECT_EQ(link->GetTextForConnectionState().toStdString(), texts[state]);
    }
    EXPECT_TRUE(link->IsOfKind(DTS_Filter::KIND_KK_LINK));
    EXPECT_TRUE(link->IsOfKind(DTS_Filter::KIND_GROUP));
    EXPECT_FALSE(link->IsOfKind(DTS_Filter::KIND_EN_POOL));
    // This pool names the link as its parent but is never added to it, so it can live on the
    // stack; only its kind is asked for.
    DTS_EnPool pool(link, "Pool", true);
    EXPECT_TRUE(pool.IsOfKind(DTS_Filter::KIND_EN_POOL));
    EXPECT_FALSE(pool.IsOfKind(DTS_Filter::KIND_KK_LINK));
}

} // namespace
