// A small data tree for the tests, in the shape the builders make:
//
//   Root (invisible)
//   ├─ 1 Res1
//   │   └─ 5 Link (invisible)
//   │       ├─ 0 PoolA ── 1 Tag1, 2 Tag2
//   │       └─ 1 PoolB (invisible) ── 1 TagB
//   └─ 2 Res2
//
// The tree has a root of its own, so tests do not share the process's tree.
#ifndef DTS_TESTTREE_H
#define DTS_TESTTREE_H

#include "DTS_TagGroup.h"
#include "KOC_ConfigManagerTask.h"

#include <gtest/gtest.h>

struct DTS_TestTree {
    DTS_TagGroup* root = new DTS_TagGroup(nullptr, "Root", false);
    DTS_TagGroup* res1 = AddGroup(root, 1, "Res1", true);
    DTS_TagGroup* link = AddGroup(res1, 5, "Link", false);
    DTS_TagGroup* poolA = AddGroup(link, 0, "PoolA", true);
    DTS_TagBase* tag1 = AddNode(poolA, 1, "Tag1");
    DTS_TagBase* tag2 = AddNode(poolA, 2, "Tag2");
    DTS_TagGroup* poolB = AddGroup(link, 1, "PoolB", false);
    DTS_TagBase* tagB = AddNode(poolB, 1, "TagB");
    DTS_TagGroup* res2 = AddGroup(root, 2, "Res2", true);

    ~DTS_TestTree()
    {
        KOC_DataTreeGuard guard;
        delete root;
    }

    static DTS_TagGroup* AddGroup(DTS_TagGroup* parent, uint32_t index, const char* name,
                                  bool visible)
    {
        auto* group = new DTS_TagGroup(parent, name, visible);
        EXPECT_EQ(parent->Add(index, group), DTS_TagGroup::TAG_ADD_OK);
        return group;
    }

    static DTS_TagBase* AddNode(DTS_TagGroup* parent, uint32_t index, const char* name,
                                bool visible = true)
    {
        auto* node = new DTS_TagBase(parent, name, visible);
        EXPECT_EQ(parent->Add(index, node), DTS_TagGroup::TAG_ADD_OK);
        return node;
    }
};

// Names of the nodes of a list, joined by blanks, for readable comparisons.
inline std::string Names(const DTS_TagList& list)
{
    std::string names;
    for (const DTS_TagBase* node : list) {
        names += (names.empty() ? "" : " ") + node->Name().toStdString();
    }
    return names;
}

#endif
