// Updating one resource: the comparison of old and new tags, the hand-over
// of OPC items and properties, the exchange of children, and the results
// of Update.
#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_Item.h"
#include "DTS_KKLink.h"
#include "DTS_PropertyTag.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "KOB_Properties.h"
#include "KOB_TestFixture.h"

#include <memory>

namespace {

// The parent goes to the constructor and the index to Add, so a node is in its group only after
// both steps. The Add result is checked with EXPECT, not ASSERT: ASSERT returns without a value,
// which a function returning T* can't do.
template <class T>
T* AddNode(DTS_TagGroup* parent, uint32_t index, const char* name, bool visible = true)
{
    auto* node = new T(parent, name, visible);
    EXPECT_EQ(parent->Add(index, node), DTS_TagGroup::TAG_ADD_OK);
    return node;
}

// A station's link content: pool 3 with the tags named, indexes from 1.
DTS_EnPool* AddPool(DTS_TagGroup* link, std::initializer_list<const char*> tags)
{
    auto* pool = AddNode<DTS_EnPool>(link, 3, "Pool");
    uint32_t index = 1;
    for (const char* name : tags) {
        // The position in the list becomes the index: {"Level", "Speed"} puts Level at 1 and Speed
        // at 2. Swapping two names therefore changes both indexes, and tests can fetch a tag with
        // Child(1).
        AddNode<DTS_EnTag>(pool, index++, name);
    }
    return pool;
}

class Update : public BuilderTest
{
protected:
    // As a member, the guard exists before SetUp runs and lasts until after TearDown, so it also
    // spans the Close calls of the base fixture. Test bodies need no guard of their own.
    KOC_DataTreeGuard iGuard;
};

TEST_F(Update, equalTagsInTheSameOrderNeedNoUpdateAndAnyDifferenceDoes)
{
    struct Case
    {
        const char* name;
        // The list only refers to its elements. They live as long as `cases`, because the rows are
        // braced initialisers in its declaration; a copy of the list kept longer would dangle.
        std::initializer_list<const char*> newTags;
        bool needed;
    };
    const Case cases[] = {
        {"same", {"Level", "Speed"}, false},
        {"case", {"level", "Speed"}, true},
        {"fewer", {"Level"}, true},
        {"more", {"Level", "Speed", "Flow"}, true},
        {"order", {"Speed", "Level"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DTS_TagGroup oldSide(nullptr, "Old", true);
        DTS_TagGroup newSide(nullptr, "New", true);
        AddPool(&oldSide, {"Level", "Speed"});
        AddPool(&newSide, c.newTags);
        EXPECT_EQ(KOB_BuildStrategy::NeedUpdate(&oldSide, &newSide), c.needed);
    }
}

// A tag renamed only in letter case is a new tag; its OPC items and its
// property group move to it.
TEST_F(Update, transferItemsMovesItemsAndPropertiesToTheTagOfTheSameName)
{
    DTS_TagGroup oldSide(nullptr, "Old", true);
    DTS_TagGroup newSide(nullptr, "New", true);
    DTS_EnPool* oldPool = AddPool(&oldSide, {"Level", "Gone"});
    // Only Level has a counterpart here. Gone has none, which gives the case of an item that must
    // stay where it is.
    DTS_EnPool* newPool = AddPool(&newSide, {"LEVEL"});
    auto* oldLevel = oldPool->Child(1)->EnTag();
    auto* gone = oldPool->Child(2)->EnTag();
    auto* newLevel = newPool->Child(1)->EnTag();
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R8;
    value.dblVal = 50.0;
    DTS_PropertyTag* property = nullptr;
    ASSERT_TRUE(KOB_Properties::AddProperty(oldLevel, 102, value, "", true, &property));
    // Two items on one tag show that the transfer carries on after the first. The items are
    // declared after both groups and are therefore destroyed before them.
    auto client = std::make_unique<DTS_Item>(oldLevel);
    auto window = std::make_unique<DTS_Item>(oldLevel);
    auto stays = std::make_unique<DTS_Item>(gone);
    // The two steps compare names differently: Level against LEVEL counts as a difference here,
    // yet TransferItems pairs them.
    ASSERT_TRUE(KOB_BuildStrategy::NeedUpdate(&oldSide, &newSide));

    KOB_BuildStrategy::TransferItems(&oldSide, &newSide);

    EXPECT_EQ(client->Element(), newLevel);
    EXPECT_EQ(window->Element(), newLevel);
    EXPECT_EQ(stays->Element(), gone);
    EXPECT_TRUE(oldLevel->Items().empty());
    EXPECT_EQ(newLevel->Items().size(), 2u);
    // The same pointer is expected, so the property node itself moves and is not copied; its
    // carrier must follow, and HighEU on the new tag then yields the 50.0 stored as property 102.
    EXPECT_EQ(newLevel->FindPropertyTag(102), property);
    EXPECT_EQ(property->PropertyCarrier(), newLevel);
    EXPECT_EQ(newLevel->HighEU(), 50.0);
    EXPECT_EQ(oldLevel->PropertyGroup(), nullptr);
}

// Only the source has children, so this covers one direction. The indexes 7 and 2 are out of order
// and have gaps, so a move that renumbered the children would fail.
TEST_F(Update, swapChildrenMovesEveryChildUnderItsIndex)
{
    DTS_TagGroup source(nullptr, "Source", true);
    DTS_TagGroup destination(nullptr, "Destination", true);
    auto* a = AddNode<DTS_TagGroup>(&source, 7, "A");
    auto* b = AddNode<DTS_TagGroup>(&source, 2, "B");
    KOB_BuildStrategy::SwapChildren(&source, &destination);
    EXPECT_EQ(source.Count(), 0u);
    EXPECT_EQ(destination.Child(7), a);
    EXPECT_EQ(destination.Child(2), b);
    EXPECT_EQ(a->Parent(), &destination);
}

// Adds a station at index 12 of the root, with an empty, invisible link also at 12. Tests fill the
// link, choose the resource kind and update file, and then call Update by the station's name.
class UpdateResource : public Update
{
protected:
    void SetUp() override
    {
        Update::SetUp();
        iStation = AddNode<DTS_Resource>(Root(), 12, "Station");
        iLink = AddNode<DTS_KKLink>(iStation, 12, "Link", false);
        Root()->UpdateMaps();
        iStrategy.Initialize(&gConfigManagerTask);
        // Drops whatever the setup logged or sent to the device side, since tests compare complete
        // lists of lines and calls.
        Reset();
    }

    // Tests compare these pointers with the tree after Update to prove that the same objects are
    // still in place.
    DTS_Resource* iStation = nullptr;
    DTS_KKLink* iLink = nullptr;
    KOB_BuildStrategy iStrategy;
};

// Nothing to rebuild from: aborted, and neither the tree nor the device
// side is touched.
TEST_F(UpdateResource, anUpdateFileThatCannotBeUsedAbortsWithoutAChange)
{
    AddPool(iLink, {"Level"});
    iStation->SetResourceKind(KOB_Builder::kFileTypeQuern4);
    struct Case
    {
        const char* name;
        QString file;
        const char* lastLine;
    };
    const QString bus = WriteFile("bus.txt", "FileType=BUSCOM\r\nTypeVersion=1.0\r\n");
    // This file's type matches the station's kind, so it passes the check that stops bus.txt and
    // fails only later, as its different last line shows.
    const QString list = WriteFile("rack.txt", "FileType=Quern4\r\nTypeVersion=1.0\r\n0,70510\r\n");
    const Case cases[] = {
        {"none", "", "File type not valid."},
        {"missing", iDir.filePath("missing.txt"), "File type not valid."},
        {"other kind", bus, "File type not valid."},
        {"no build", list, "Update: Update of Station abborted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iStation->SetUpdateFile(TOM_String(c.file));
        // The log is cleared for each row, but the device calls are not: they must stay empty over
        // all rows.
        iLog.Clear();
        EXPECT_EQ(iStrategy.Update("Station"), KOB_BuildStrategy::kResultAborted);
        // Stops the test before back() is called on an empty vector, which would be undefined.
        ASSERT_FALSE(Lines().empty());
        EXPECT_EQ(Lines().back(), c.lastLine);
        EXPECT_EQ(Root()->Child(12), iStation);
        EXPECT_EQ(iLink->Child(3)->TagGroup()->Child(1)->Name(), TOM_String("Level"));
        EXPECT_TRUE(iDevice.calls.empty());
    }
}

TEST_F(UpdateResource, anUnknownIdIsNotFoundAndAResourceWithoutLinkIsAborted)
{
    EXPECT_EQ(iStrategy.Update("Nowhere"), KOB_BuildStrategy::kResultNotFound);
    // Added after the UpdateMaps of SetUp and given no link. Update still finds it by name, hence
    // Aborted and not NotFound.
    auto* bare = AddNode<DTS_Resource>(Root(), 13, "Bare");
    EXPECT_EQ(iStrategy.Update("Bare"), KOB_BuildStrategy::kResultAborted);
    EXPECT_EQ(Lines(), std::vector<std::string>({"Update: Nowhere not found.",
                                                 "Update: Update of Bare abborted."}));
    EXPECT_EQ(Root()->Child(13), bare);
    EXPECT_TRUE(iDevice.calls.empty());
}

// A resource of kind 4 takes a property list as its update file, which
// builds no tags: the road runs through without a station file.
TEST_F(UpdateResource, anUpdateThatBuildsTheSameTagsIsUpToDateAndOneThatDiffersIsDone)
{
    const QString file = WriteFile("p.txt", "FileType=Properties\r\nTypeVersion=1.0\r\n");
    iStation->SetResourceKind(KOB_Builder::kFileTypeProperties);
    iStation->SetUpdateFile(TOM_String(file));
    // The link is still empty and the file yields no tags, so both sides are equal.
    EXPECT_EQ(iStrategy.Update("Station"), KOB_BuildStrategy::kResultUpToDate);
    EXPECT_TRUE(iDevice.calls.empty());
    EXPECT_EQ(Lines(KO_LogCategory::Info), std::vector<std::string>({"Update: Station is up to date."}));

    // Now the link holds a pool that the file does not produce, so the same call finds a
    // difference.
    AddPool(iLink, {"Level"});
    Reset();
    EXPECT_EQ(iStrategy.Update("Station"), KOB_BuildStrategy::kResultDone);
    EXPECT_EQ(Root()->Child(12), iStation);
    // Station and link survive as objects; only the content below the link is exchanged, here for
    // nothing, so the count drops to 0.
    EXPECT_EQ(iStation->Link(), iLink);
    EXPECT_EQ(iLink->Count(), 0u);
    EXPECT_EQ(Root()->FindLink(12), iLink);
    // The order matters: the device side hears of the deletion first. Three calls leave only two
    // recorded groups, both the station.
    EXPECT_EQ(iDevice.calls, std::vector<std::string>({"predelete", "online", "new"}));
    EXPECT_EQ(iDevice.groups, std::vector<DTS_TagGroup*>({iStation, iStation}));
    EXPECT_EQ(Lines(KO_LogCategory::Info),
              std::vector<std::string>({"Update: Station successfully updated"}));
}

} // namespace
