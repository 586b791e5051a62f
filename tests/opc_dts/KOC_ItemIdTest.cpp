// Item-id lookup of the configuration manager and the process's own tree.
#include "DTS_Item.h"
#include "DTS_TestTree.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class KOC_ItemId : public testing::Test {
protected:
    KOC_DataTreeGuard guard;
    DTS_TestTree tree;

    DTS_TagBase* Find(const char* itemId)
    {
        return KOC_ConfigManagerTask::GetTagBaseByItemId(itemId, tree.root);
    }
};

TEST_F(KOC_ItemId, resolvesIdsAsTheTreeGivesThem)
{
    struct Row {
        const char* itemId;
        DTS_TagBase* node;
    };
    for (const Row& row : std::vector<Row>{
             {"Res1.PoolA.Tag1", tree.tag1},
             {"res1.POOLA.tag1", tree.tag1},
             {".Res1.PoolA.", tree.poolA},
             {"Res1..PoolA", tree.poolA},
             {"Res1.TagB", tree.tagB}, // through two invisible groups
             {"Res2", tree.res2},
             {"Res1.Link", nullptr},   // invisible nodes take no part of the id
             {"Res1.PoolB.TagB", nullptr},
             {"PoolA", nullptr},       // the first part names a child of the start
             {"Res1.PoolA.Tag1.X", nullptr},
             {"Res1.PoolA.Tag3", nullptr},
             {"", nullptr},
             {"...", nullptr},
         }) {
        EXPECT_EQ(Find(row.itemId), row.node) << row.itemId;
    }
    for (DTS_TagBase* node : {tree.tag1, tree.tag2, tree.tagB, static_cast<DTS_TagBase*>(tree.poolA)}) {
        EXPECT_EQ(Find(node->ItemId().toLatin1().constData()), node) << node->ItemId().toStdString();
    }
}

TEST_F(KOC_ItemId, comparesPartsLiterallyNotAsPatterns)
{
    DTS_TagBase* bracket = DTS_TestTree::AddNode(tree.poolA, 3, "In[1]");
    DTS_TagBase* hash = DTS_TestTree::AddNode(tree.poolA, 4, "#5");
    DTS_TagBase* star = DTS_TestTree::AddNode(tree.poolA, 5, "A*");
    EXPECT_EQ(Find("Res1.PoolA.In[1]"), bracket);
    EXPECT_EQ(Find("Res1.PoolA.#5"), hash);
    EXPECT_EQ(Find("Res1.PoolA.a*"), star);
    for (const char* clientId : {"Res1.PoolA.Tag?", "Res1.PoolA.*", "Res1.Pool*.Tag1", "Res1.PoolA.Tag#",
                                 "Res1.PoolA.Tag[12]", "*"}) {
        EXPECT_EQ(Find(clientId), nullptr) << clientId;
    }
}

TEST_F(KOC_ItemId, anIdThatNamesSeveralNodesIsUnknown)
{
    DTS_TestTree::AddNode(tree.poolA, 3, "TAG1");        // a sibling of the same name
    DTS_TestTree::AddNode(tree.poolB, 2, "PoolA");       // a namesake below an invisible group
    EXPECT_EQ(Find("Res1.PoolA.Tag1"), nullptr);
    EXPECT_EQ(Find("Res1.PoolA"), nullptr);
    EXPECT_EQ(Find("Res1.TagB"), tree.tagB);
}

TEST(KOC_ConfigManager, ownsAnInvisibleRootAndNoDeviceStrategyYet)
{
    KOC_DataTreeGuard guard;
    DTS_TagGroup* root = gConfigManagerTask.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Name(), QString("Root"));
    EXPECT_FALSE(root->IsVisibleByBrowser());
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_EQ(gConfigManagerTask.GetDeviceStrategy(), nullptr);

    // Without a start group the lookup starts at the process's root.
    DTS_TagGroup* station = DTS_TestTree::AddGroup(root, 40, "Station", true);
    DTS_TagBase* tag = DTS_TestTree::AddNode(station, 1, "Level");
    EXPECT_EQ(KOC_ConfigManagerTask::GetTagBaseByItemId("station.level"), tag);
    ASSERT_TRUE(root->Remove(station));
    delete station;
    EXPECT_EQ(KOC_ConfigManagerTask::GetTagBaseByItemId("Station.Level"), nullptr);
}

TEST(KOC_ConfigManager, theDataTreeLockIsReentrantAndSharedByAllThreads)
{
    std::recursive_mutex& lock = KOC_ConfigManagerTask::DataTreeLock();
    KOC_DataTreeGuard outer;
    {
        KOC_DataTreeGuard inner; // the tree calls back into code that locks again
    }
    bool otherThreadGotIt = true;
    std::thread other([&] { otherThreadGotIt = lock.try_lock(); });
    other.join();
    EXPECT_FALSE(otherThreadGotIt);
}

} // namespace
