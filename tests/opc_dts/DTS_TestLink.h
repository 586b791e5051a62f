// Node making for the tests of pools, process-image tags and write orders,
// and the resource and link they hang their pools from.
#ifndef DTS_TESTLINK_H
#define DTS_TESTLINK_H

#include "../support/DTS_FakeDeviceStrategy.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "KOC_ConfigManagerTask.h"

#include <gtest/gtest.h>

// A new node of class T, added to `parent` under `index`.
template <class T>
T* AddNode(DTS_TagGroup* parent, uint32_t index, const char* name, bool visible = true)
{
    auto* node = new T(parent, name, visible);
    EXPECT_EQ(parent->Add(index, node), DTS_TagGroup::TAG_ADD_OK);
    return node;
}

// A new process-image tag of `pool` holding a zero of `valueType`, with its
// data-dictionary type.
inline DTS_EnTag* AddEnTag(DTS_TagGroup* pool, uint32_t index, const char* name, uint8_t type,
                           VARTYPE valueType, bool modbusReal = false)
{
    auto* tag = AddNode<DTS_EnTag>(pool, index, name);
    VARIANT zero;
    VariantInit(&zero);
    zero.vt = valueType;
    tag->PutValue(&zero);
    EXPECT_TRUE(tag->SetDDType(type, modbusReal));
    return tag;
}

//   Root ─ 5 Res ─ 5 Link (invisible)
// with a device strategy that records the write requests. The root is
// destroyed first, under the tree lock, while the strategy is still there.
struct DTS_TestLink {
    KOC_DataTreeGuard guard;
    DTS_FakeDeviceStrategy strategy;
    DTS_Root root;
    DTS_Resource* res = AddNode<DTS_Resource>(&root, 5, "Res");
    DTS_KKLink* link = AddNode<DTS_KKLink>(res, 5, "Link", false);
};

#endif
