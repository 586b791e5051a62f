// Property tags: writes handed to the carrier, reads that mirror the
// carrier's own property, the seven properties of a property tag itself, its
// detail columns, and its place among the link's link-state properties.
#include "DTS_EnPool.h"
#include "DTS_Filter.h"
#include "DTS_Item.h"
#include "DTS_KKLink.h"
#include "DTS_PropertyTag.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "DTS_TestTree.h"
#include "DTS_TestValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// FILETIME has no operator== of its own, so both halves are compared; stamps that agree in the low
// half alone still count as different.
bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

//   Root ─ 1 Res ─ 5 Link (invisible) ─ 2 Pool ─ 1 Level
//                                             └ 65536 Pool_Properties ─ 1 Level ─ the property tags
class DTS_PropertyTagTest : public testing::Test {
protected:
    // Declared ahead of the root, so it is constructed before the tree and destroyed after it.
    KOC_DataTreeGuard guard;
    DTS_Root root;
    // The node members are built in declaration order, and each takes a pointer set further up as
    // its parent. Moving one above its parent would hand it an uninitialised pointer.
    DTS_TagGroup* res = Add(&root, 1, new DTS_Resource(&root, "Res", true));
    DTS_KKLink* link = Add(res, 5, new DTS_KKLink(res, "Link", false));
    DTS_EnPool* pool = Add(link, 2, new DTS_EnPool(link, "Pool", true));
    DTS_Tag* carrier = MakeCarrier();
    DTS_TagGroup* container = Add(pool, DTS_TagGroup::PROPERTY_CONTAINER_INDEX,
                                  new DTS_TagGroup(pool, "Pool_Properties", true));
    // The group's index 1 is the carrier's own index in the pool. The carrier finds its property
    // tags through this match, which the lookup of 5201 in the last test relies on.
    DTS_TagGroup* group = Add(container, 1, new DTS_TagGroup(container, "Level", true));
    const FILETIME old{1, 2};

    // The check is an EXPECT because a gtest ASSERT returns without a value and does not compile
    // in a function that returns a pointer.
    template <class T>
    static T* Add(DTS_TagGroup* parent, uint32_t index, T* node)
    {
        EXPECT_EQ(parent->Add(index, node), DTS_TagGroup::TAG_ADD_OK);
        return node;
    }

    // The description "old" is the mark by which a test tells whether a property write reached the
    // carrier.
    DTS_Tag* MakeCarrier()
    {
        auto* tag = Add(pool, 1, new DTS_Tag(pool, "Level", true));
        Var zero;
        SetI2(zero, 0);
        tag->SetValue(&zero.v);
        tag->SetDescription("old");
        return tag;
    }

    // The property id doubles as the index in the group. Without a carrier the tag stands alone,
    // and a write to it has nobody to be passed on to.
    DTS_PropertyTag* AddProperty(uint32_t id, const char* name, bool withCarrier = true)
    {
        auto* property = Add(group, id, new DTS_PropertyTag(group, name, true));
        if (withCarrier) {
            property->SetPropertyCarrier(carrier);
        }
        return property;
    }
};

// Property 101 is the carrier's description, which it takes; 5001 is one it does not serve, so
// ItemSetValue answers false. The answer tells only what the carrier did: in both cases the
// property tag holds the new text, gets a new timestamp and marks its item as changed.
TEST_F(DTS_PropertyTagTest, aWriteGoesToTheCarrierAndIsKeptWhetherTheCarrierTakesItOrNot)
{
    struct Case {
        uint32_t id;
        const char* name;
        bool carrierServes;
    };
    for (const Case& c : {Case{101, "DESC", true}, Case{5001, "CUSTOM", false}}) {
        SCOPED_TRACE(c.name);
        DTS_PropertyTag* property = AddProperty(c.id, c.name);
        DTS_Item item(property);
        // Both passes share the carrier. Without this reset the second one would start with "Tank
        // level" from the first, and its check for "old" would fail.
        carrier->SetDescription("old");
        carrier->SetTimeStamp(old);
        property->SetTimeStamp(old);
        item.SetChanged(false);

        Var text;
        SetText(text, "Tank level");
        EXPECT_EQ(property->ItemSetValue(&text.v), c.carrierServes);

        EXPECT_EQ(Text(property->Value()), "Tank level");
        EXPECT_FALSE(SameTime(property->TimeStamp(), old));
        EXPECT_TRUE(item.IsChanged());
        if (c.carrierServes) {
            EXPECT_EQ(carrier->Description().toStdString(), "Tank level");
            // A write that the carrier takes leaves both tags with the same stamp; a refused one
            // moves the stamp of the property tag alone.
            EXPECT_TRUE(SameTime(carrier->TimeStamp(), property->TimeStamp()));
        } else {
            EXPECT_EQ(carrier->Description().toStdString(), "old");
            EXPECT_TRUE(SameTime(carrier->TimeStamp(), old));
        }
    }
}

// Without a carrier nobody can refuse the value: the property tag keeps it
// and the writer is told it was taken.
TEST_F(DTS_PropertyTagTest, aWriteWithoutCarrierIsKeptAndAnsweredTrue)
{
    DTS_PropertyTag* property = AddProperty(5001, "CUSTOM", false);
    Var text;
    SetText(text, "Tank level");
    EXPECT_TRUE(property->ItemSetValue(&text.v));
    EXPECT_EQ(Text(property->Value()), "Tank level");
}

TEST_F(DTS_PropertyTagTest, aReadTakesOverTheCarriersChangedPropertyAndItsTimestampOnce)
{
    DTS_PropertyTag* property = AddProperty(102, "HIEU");
    Var high;
    SetR8(high, 250.0);
    ASSERT_TRUE(carrier->SetOwnProperty(102, &high.v));
    const FILETIME carrierTime{7, 8};
    carrier->SetTimeStamp(carrierTime);
    DTS_Item item(property);
    item.SetChanged(false);

    Var out;
    // The read itself does the update: it fetches property 102 from the carrier, copies the
    // carrier's stamp {7, 8} and marks the item.
    property->ScaledValue(&out.v);
    EXPECT_EQ(out.v.vt, VT_R8);
    EXPECT_EQ(out.v.dblVal, 250.0);
    EXPECT_TRUE(SameTime(property->TimeStamp(), carrierTime));
    EXPECT_TRUE(item.IsChanged());

    // Nothing has changed at the carrier since the last read, so the second one returns the same
    // 250 without marking the item again. Otherwise every poll by a client would look like a
    // change.
    item.SetChanged(false);
    property->ScaledValue(&out.v);
    EXPECT_EQ(out.v.dblVal, 250.0);
    EXPECT_FALSE(item.IsChanged());

    // A property the carrier does not serve reads the value it holds.
    DTS_PropertyTag* custom = AddProperty(5001, "CUSTOM");
    Var text;
    SetText(text, "kept");
    custom->ItemSetValue(&text.v);
    custom->ScaledValue(&out.v);
    EXPECT_EQ(Text(out.v), "kept");
}

TEST_F(DTS_PropertyTagTest, aPropertyTagHasSevenPropertiesAndRefusesAnyOtherCount)
{
    DTS_PropertyTag* property = AddProperty(101, "DESC");
    EXPECT_EQ(property->PropertyCount(), 7u);
    // The count must match exactly; one too few and one too many are both refused. The arrays hold
    // eight entries, so even the larger count stays within them.
    for (uint32_t count : {6u, 8u}) {
        DWORD ids[8] = {};
        LPOLESTR texts[8] = {};
        VARTYPE types[8] = {};
        EXPECT_EQ(property->PropertyInfo(count, ids, texts, types), E_INVALIDARG) << count;
        // A refused call leaves the caller's arrays as they were, so there is no text to free.
        EXPECT_EQ(ids[0], 0u);
        EXPECT_EQ(texts[0], nullptr);
    }

    DWORD ids[7] = {};
    LPOLESTR texts[7] = {};
    VARTYPE types[7] = {};
    ASSERT_EQ(property->PropertyInfo(7, ids, texts, types), S_OK);
    // Six item properties come first and the description, 101, comes last. The property tag was
    // given no value, and the type expected for its Item Value is VT_EMPTY.
    const std::vector<DWORD> expectedIds{1, 2, 3, 4, 5, 6, 101};
    const std::vector<VARTYPE> expectedTypes{VT_I2, VT_EMPTY, VT_I2, VT_DATE, VT_I4, VT_R4, VT_BSTR};
    const std::vector<std::string> expectedTexts{
        "Item Cannonical Data Type", "Item Value", "Item Quality", "Item Timestamp",
        "Item Access Rights", "Server Scan Rate", "Item Description"};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(ids[i], expectedIds[i]);
        EXPECT_EQ(types[i], expectedTypes[i]);
        EXPECT_EQ(TOM_String(texts[i]).toStdString(), expectedTexts[i]);
        // PropertyInfo hands the texts over to the caller, who releases each one with the COM
        // allocator.
        CoTaskMemFree(texts[i]);
    }
}

TEST_F(DTS_PropertyTagTest, detailColumnsNameThePropertyAndItsCarrier)
{
    // The tag is named VALUE although its id is 101, which shows that the symbolic name is the
    // prefix plus the tag's name, while the PID column shows the id. The invisible link does not
    // appear in either item ID.
    DTS_PropertyTag* property = AddProperty(101, "VALUE");
    const struct {
        DetailColumn column;
        const char* text;
    } rows[] = {
        {DETAIL_SYMBOLIC_NAME, "OPC_PROP_VALUE"},
        {DETAIL_PID, "101"},
        {DETAIL_ITEM_ID, "Res.Pool.Pool_Properties.Level.VALUE"},
        {DETAIL_CARRIER_NAME, "Level"},
        {DETAIL_CARRIER_ITEM_ID, "Res.Pool.Level"},
        {DETAIL_VALUE, "old"}, // read through the carrier's description
    };
    for (const auto& row : rows) {
        TOM_String text;
        EXPECT_TRUE(property->DetailText(row.column, text)) << row.column;
        EXPECT_EQ(text.toStdString(), row.text) << row.column;
    }
    EXPECT_EQ(DTS_PropertyTag::PropertyPrefix().toStdString(), "OPC_PROP_");

    DTS_PropertyTag* loose = AddProperty(5001, "LOOSE", false);
    TOM_String text;
    // Asking for the carrier's name without a carrier ends the process with code 0x66. EXPECT_EXIT
    // runs the call in a child process, so the test itself goes on.
    EXPECT_EXIT(loose->DetailText(DETAIL_CARRIER_NAME, text), testing::ExitedWithCode(0x66),
                "iPropertyCarrier_p");
}

TEST_F(DTS_PropertyTagTest, linkStatePropertiesAreFoundAsPropertyTagsAndMarkedOnAStateChange)
{
    DTS_PropertyTag* state = AddProperty(5201, "KOVA_CONNECTION_STATE");
    DTS_PropertyTag* other = AddProperty(5001, "CUSTOM");
    EXPECT_EQ(carrier->FindPropertyTag(5201), state);
    // Connected already: the second channel changes the state text only,
    // and the pools are not refreshed.
    link->SetConnectionState(true, 2);
    // The items are attached and cleared after the first state change, so a mark seen later can
    // come only from the second one.
    DTS_Item stateItem(state);
    DTS_Item otherItem(other);
    DTS_Item carrierItem(carrier);
    stateItem.SetChanged(false);
    otherItem.SetChanged(false);
    carrierItem.SetChanged(false);

    link->SetConnectionState(true, 1);
    EXPECT_TRUE(stateItem.IsChanged());
    EXPECT_FALSE(otherItem.IsChanged());
    EXPECT_FALSE(carrierItem.IsChanged());

    // A property tag marks only its own items.
    stateItem.SetChanged(false);
    // The direction matters: a change of the carrier reaches the items of its property tags, but a
    // property tag does not pass its own change back to the carrier or on to its neighbours.
    state->NotifyItems(true);
    EXPECT_TRUE(stateItem.IsChanged());
    EXPECT_FALSE(otherItem.IsChanged());
    EXPECT_FALSE(carrierItem.IsChanged());
}

} // namespace
