// Item-id lookup of the configuration manager and the process's own tree.
#include "DTS_EnPool.h"
#include "DTS_Filter.h"
#include "DTS_Item.h"
#include "DTS_KKLink.h"
#include "DTS_Tag.h"
#include "DTS_TestTree.h"
#include "KOC_ItemIdResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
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

TEST_F(KOC_ItemId, theIndexFollowsRenamesVisibilityAndMoves)
{
    EXPECT_TRUE(tree.tag1->SetDetailText(DETAIL_NAME, "Speed", true));
    EXPECT_EQ(Find("Res1.PoolA.Speed"), tree.tag1);
    EXPECT_EQ(Find("Res1.PoolA.Tag1"), nullptr);
    tree.tag1->SetName("SPEED"); // a change of letter case only
    EXPECT_EQ(Find("res1.poola.speed"), tree.tag1);

    // An invisible group shows its visible children one level up, as deep as
    // the groups stay invisible.
    tree.poolA->SetVisibleByBrowser(false);
    EXPECT_EQ(Find("Res1.Tag2"), tree.tag2);
    EXPECT_EQ(Find("Res1.PoolA.Tag2"), nullptr);
    EXPECT_EQ(Find("Res1.PoolA"), nullptr);
    tree.link->SetVisibleByBrowser(true);
    EXPECT_EQ(Find("Res1.Link.Tag2"), tree.tag2);
    EXPECT_EQ(Find("Res1.Tag2"), nullptr);
    tree.link->SetVisibleByBrowser(false);
    tree.poolA->SetVisibleByBrowser(true);
    EXPECT_EQ(Find("Res1.PoolA.Tag2"), tree.tag2);
    EXPECT_EQ(Find("Res1.Tag2"), nullptr);

    // A subtree built apart joins with everything below it, and leaves so.
    auto* hidden = new DTS_TagGroup(nullptr, "Hidden", false);
    DTS_TestTree::AddNode(hidden, 1, "Deep");
    ASSERT_EQ(tree.poolB->Add(7, hidden), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_NE(Find("Res1.Deep"), nullptr);
    ASSERT_TRUE(tree.poolB->Remove(hidden));
    EXPECT_EQ(Find("Res1.Deep"), nullptr);
    hidden->SetName("Renamed"); // no longer in any index above
    ASSERT_EQ(tree.res2->Add(3, hidden), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_NE(Find("Res2.Deep"), nullptr);
    EXPECT_EQ(Find("Res1.Deep"), nullptr);
}

// Letter case is ignored beyond ASCII as well, as TOM_String's equality
// ignores it: by each character's folded form, also of a character written
// as a surrogate pair; a letter and its base letter stay apart.
TEST_F(KOC_ItemId, ignoresLetterCaseBeyondAscii)
{
    auto add = [this](uint32_t index, const char16_t* name) {
        auto* node = new DTS_TagBase(tree.poolA, TOM_String(QString::fromUtf16(name)), true);
        EXPECT_EQ(tree.poolA->Add(index, node), DTS_TagGroup::TAG_ADD_OK);
        return node;
    };
    DTS_TagBase* oil = add(3, u"Ölstand");
    DTS_TagBase* delta = add(4, u"Δp_Σ");
    DTS_TagBase* deseret = add(5, u"𐐀x");
    struct Row {
        const char16_t* itemId;
        DTS_TagBase* node;
    };
    for (const Row& row : std::vector<Row>{
             {u"Res1.PoolA.Ölstand", oil},
             {u"RES1.POOLA.ÖLSTAND", oil},
             {u"res1.poola.ölstand", oil},
             {u"Res1.PoolA.Olstand", nullptr},
             {u"Res1.PoolA.δP_σ", delta},
             {u"Res1.PoolA.ΔP_Σ", delta},
             {u"Res1.PoolA.Δp_S", nullptr},
             {u"Res1.PoolA.𐐨X", deseret},
             {u"Res1.PoolA.𐐀x", deseret},
             {u"Res1.PoolA.𐐁x", nullptr},
         }) {
        const QStringView itemId(row.itemId);
        EXPECT_EQ(KOC_ConfigManagerTask::GetTagBaseByItemId(itemId, tree.root), row.node)
            << itemId.toString().toStdString();
    }
}

// A resolver of many ids takes the leading parts that an id shares with the
// one before from that lookup; each answer is still the one of the id
// alone, whatever came before it.
TEST_F(KOC_ItemId, aResolverOfManyIdsAnswersAsEachAlone)
{
    struct Row {
        const char* itemId;
        DTS_TagBase* node;
    };
    const std::vector<Row> rows = {
        {"Res1.PoolA.Tag1", tree.tag1},
        {"RES1.poola.TAG2", tree.tag2},       // differs in letter case only
        {"Res1.PoolA.Tag3", nullptr},         // unknown last part
        {"Res1.PoolA.Tag1.X", nullptr},       // below a node that is no group
        {"Res1.PoolA.Tag1", tree.tag1},
        {"Res1.PoolAB.Tag1", nullptr},        // the same text up to inside a part
        {"Res1.Pool.Tag1", nullptr},
        {"Res1.PoolA.Tag2", tree.tag2},
        {"Res1.TagB", tree.tagB},             // through two invisible groups
        {"Res1.TagB.Tag1", nullptr},
        {"Res1..PoolA.Tag2", tree.tag2},      // empty parts
        {"Res1.PoolA", tree.poolA},
        {"Res1.PoolA.", tree.poolA},
        {"Res1.PoolA.Tag1", tree.tag1},
        {"Res2.PoolA.Tag1", nullptr},
        {"Res2", tree.res2},
        {"Res1", tree.res1},
        {"", nullptr},
        {"Res1.Link.PoolA.Tag1", nullptr},    // an invisible group's own name
        {"Res1.PoolA.Tag1", tree.tag1},
    };
    KOC_ItemIdResolver resolver(tree.root);
    for (const Row& row : rows) {
        EXPECT_EQ(resolver.Resolve(TOM_String(row.itemId)), row.node) << row.itemId;
    }

    // The same over every node's id and variants of it, shuffled: against a
    // lookup of each id alone.
    std::vector<TOM_String> ids;
    DTS_TagList nodes;
    tree.root->Collect(nodes, DTS_Filter("*", DTS_Filter::KIND_ANY), true);
    for (DTS_TagBase* node : nodes) {
        const TOM_String id = node->ItemId();
        for (const TOM_String& variant :
             {id, TOM_String(id.toUpper()), TOM_String(id + ".X"), TOM_String(id + "X"),
              TOM_String(id.left(id.size() - 1))}) {
            ids.push_back(variant);
        }
    }
    std::mt19937 random(84);
    for (int round = 0; round < 4; ++round) {
        std::shuffle(ids.begin(), ids.end(), random);
        KOC_ItemIdResolver many(tree.root);
        for (const TOM_String& id : ids) {
            ASSERT_EQ(many.Resolve(id), KOC_ItemIdResolver(tree.root).Resolve(id)) << id.toStdString();
        }
    }
}

// Random changes of a tree, each followed by a comparison of the name index
// with the browser walk at groups attached or set apart: at every group, or
// at a few, so that most changes meet groups whose index no lookup has
// built yet.
class KOC_NameIndex : public testing::TestWithParam<bool>
{
};

TEST_P(KOC_NameIndex, agreesWithTheBrowserWalkThroughRandomChanges)
{
    const bool everyGroup = GetParam();
    KOC_DataTreeGuard guard;
    const std::vector<const char*> names = {"a", "A", "b", "B", "c"};
    std::mt19937 random(20240601);
    auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
    std::vector<DTS_TagBase*> nodes;
    auto* root = new DTS_TagGroup(nullptr, "Root", false);
    nodes.push_back(root);

    auto isInSubtreeOf = [](DTS_TagBase* node, DTS_TagBase* top) {
        for (DTS_TagBase* up = node; up != nullptr; up = up->IsInGroup() ? up->Parent() : nullptr) {
            if (up == top) {
                return true;
            }
        }
        return false;
    };
    auto check = [&](int step) {
        for (DTS_TagBase* node : nodes) {
            DTS_TagGroup* group = node->TagGroup();
            if (group == nullptr || (!everyGroup && pick(4) != 0)) {
                continue;
            }
            for (const char* name : names) {
                DTS_TagList indexed;
                group->CollectNodesNamed(indexed, name);
                DTS_TagList walked;
                group->CollectNodes(walked, DTS_Filter(name, DTS_Filter::KIND_ANY), false);
                ASSERT_EQ(indexed, walked) << "step " << step << " group " << group->Name().toStdString()
                                           << " name " << name;
            }
        }
    };

    for (int step = 0; step < 600; ++step) {
        DTS_TagBase* node = nodes[pick(nodes.size())];
        switch (pick(5)) {
        case 0: // a new node below a group
        case 1: {
            DTS_TagGroup* parent = node->TagGroup();
            if (parent == nullptr) {
                break;
            }
            const bool visible = pick(3) != 0;
            DTS_TagBase* child = pick(2) == 0
                                     ? static_cast<DTS_TagBase*>(new DTS_TagGroup(parent, names[pick(5)], visible))
                                     : new DTS_TagBase(parent, names[pick(5)], visible);
            if (parent->Add(static_cast<uint32_t>(pick(8)), child) != DTS_TagGroup::TAG_ADD_OK) {
                delete child;
                break;
            }
            nodes.push_back(child);
            break;
        }
        case 2: // a node moves, or is set apart
            if (node->IsInGroup()) {
                ASSERT_TRUE(node->Parent()->Remove(node));
                DTS_TagBase* target = nodes[pick(nodes.size())];
                if (target->TagGroup() != nullptr && !isInSubtreeOf(target, node)) {
                    target->TagGroup()->Add(static_cast<uint32_t>(pick(8)), node);
                }
            }
            break;
        case 3:
            node->SetName(names[pick(5)]);
            break;
        default:
            node->SetVisibleByBrowser(!node->IsVisibleByBrowser());
            break;
        }
        check(step);
        if (testing::Test::HasFatalFailure()) {
            break;
        }
    }
    // Every node set apart is the top of a subtree of its own.
    std::vector<DTS_TagBase*> tops;
    std::copy_if(nodes.begin(), nodes.end(), std::back_inserter(tops),
                 [&](DTS_TagBase* node) { return node != root && !node->IsInGroup(); });
    for (DTS_TagBase* top : tops) {
        delete top;
    }
    delete root;
}

INSTANTIATE_TEST_SUITE_P(CheckedAt, KOC_NameIndex, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "everyGroup" : "aFewGroups";
                         });

TEST(KOC_ItemIdAcrossTheTree, resolvesResourcesLinksPoolsTagsAndProperties)
{
    KOC_DataTreeGuard guard;
    DTS_Root root;
    DTS_TagGroup* res = DTS_TestTree::AddGroup(&root, 12, "Station", true);
    auto* link = new DTS_KKLink(res, "Link", false);
    ASSERT_EQ(res->Add(12, link), DTS_TagGroup::TAG_ADD_OK);
    auto* pool = new DTS_EnPool(link, "Inputs", true);
    ASSERT_EQ(link->Add(266, pool), DTS_TagGroup::TAG_ADD_OK);
    auto* tag = new DTS_Tag(pool, "Level.Low", true); // a point inside a name cannot be reached
    ASSERT_EQ(pool->Add(1, tag), DTS_TagGroup::TAG_ADD_OK);
    auto* flow = new DTS_Tag(pool, "Flow", true);
    ASSERT_EQ(pool->Add(2, flow), DTS_TagGroup::TAG_ADD_OK);
    DTS_TagGroup* container =
        DTS_TestTree::AddGroup(pool, DTS_TagGroup::PROPERTY_CONTAINER_INDEX, "Inputs_Properties", true);
    DTS_TagGroup* group = DTS_TestTree::AddGroup(container, 2, "Flow", true);
    auto* unit = new DTS_Tag(group, "UNIT", true);
    ASSERT_EQ(group->Add(100, unit), DTS_TagGroup::TAG_ADD_OK);

    struct Row {
        const char* itemId;
        DTS_TagBase* node;
    };
    for (const Row& row : std::vector<Row>{{"Station", res},
                                           {"Station.Inputs", pool},
                                           {"station.inputs.FLOW", flow},
                                           {"Station.Inputs.Inputs_Properties.Flow.UNIT", unit},
                                           {"Station.Link", nullptr},
                                           {"Station.Link.Inputs", nullptr},
                                           {"Station.Inputs.Level.Low", nullptr},
                                           {"Station.Inputs.Flow.UNIT", nullptr}}) {
        EXPECT_EQ(KOC_ConfigManagerTask::GetTagBaseByItemId(row.itemId, &root), row.node) << row.itemId;
    }
    for (DTS_TagBase* node : std::vector<DTS_TagBase*>{res, pool, flow, unit}) {
        EXPECT_EQ(KOC_ConfigManagerTask::GetTagBaseByItemId(node->ItemId(), &root), node)
            << node->ItemId().toStdString();
    }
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
