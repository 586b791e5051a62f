// The tags of the OPC server's test trees: a tag of good quality with a
// value and access rights, and the engineering-unit range of an analog one.
#ifndef KOS_TESTTAGS_H
#define KOS_TESTTAGS_H

#include <gtest/gtest.h>

#include "DTS_Tag.h"
#include "DTS_TagGroup.h"
#include "../opc_dts/DTS_TestValues.h"

// A new tag `name` of type T in `pool` under `index`, under the data-tree
// lock.
template <class T>
T* AddTestTag(DTS_TagGroup* pool, uint32_t index, const char* name, const Var& value,
              uint32_t rights)
{
    auto* tag = new T(pool, name, true);
    EXPECT_EQ(pool->Add(index, tag), DTS_TagGroup::TAG_ADD_OK);
    tag->SetValue(&value.v);
    tag->SetAccessRights(rights);
    tag->SetQuality(OPC_QUALITY_GOOD);
    return tag;
}

// Makes `tag` analog over Low EU `low` to High EU `high`.
inline void SetEuRange(DTS_Tag* tag, double low, double high)
{
    Var number;
    SetR8(number, high);
    EXPECT_TRUE(tag->SetOwnProperty(102, &number.v));
    SetR8(number, low);
    EXPECT_TRUE(tag->SetOwnProperty(103, &number.v));
    tag->SetEUType(DTS_Tag::EU_ANALOG);
}

#endif
