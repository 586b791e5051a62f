// Property lists: reading them onto the tags of a station, writing them
// back, and handing a tag's properties over to its replacement.
#include "Brand_Kit.h"
#include "DTS_EnTag.h"
#include "DTS_Item.h"
#include "DTS_PropertyTag.h"
#include "DTS_Tag.h"
#include "DTS_TagGroup.h"
#include "KOB_Properties.h"
#include "KOB_TestFixture.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace {

// A list may name a property by number or by name: HIEU is 102, LOEU 103, UNIT 100, AS_HEX 5301
// and KOVA_MODE 5101. Saved lists use the numbers.
constexpr uint32_t kHighEu = 102;
constexpr uint32_t kLowEu = 103;
constexpr uint32_t kUnit = 100;
constexpr uint32_t kAsHex = 5301;
constexpr uint32_t kMode = 5101;

//   Station ─ 1 Link (invisible) ─ 3 Pool ─ 1 Level (read-only), 2 Speed (read and write)
class PropertyList : public BuilderTest
{
protected:
    // The constructors set a node's parent, but it is Add that enters the node under its index.
    // Level and Speed get different rights because a property's own rights depend on those of its
    // carrier.
    void SetUp() override
    {
        BuilderTest::SetUp();
        ASSERT_EQ(iStation.Add(1, iLink), DTS_TagGroup::TAG_ADD_OK);
        ASSERT_EQ(iLink->Add(3, iPool), DTS_TagGroup::TAG_ADD_OK);
        ASSERT_EQ(iPool->Add(1, iLevel), DTS_TagGroup::TAG_ADD_OK);
        ASSERT_EQ(iPool->Add(2, iSpeed), DTS_TagGroup::TAG_ADD_OK);
        iLevel->SetAccessRights(DTS_Tag::RIGHTS_READ);
        iSpeed->SetAccessRights(DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE);
    }

    // Reads a list of `lines` below the link; the file's path.
    QString Build(const std::string& lines)
    {
        const QString path = WriteFile("station_prop.txt", "FileType=Properties\r\nTypeVersion=1.0\r\n" + lines);
        KOB_Properties builder{TOM_String(path)};
        // Expected to succeed for lists with bad lines too: such lines are logged and skipped, and
        // the rest of the list is still read.
        EXPECT_TRUE(builder.Build(iLink, "*"));
        return path;
    }

    // Null when the tag has no property of this id, which the tests use to show that nothing was
    // made.
    DTS_PropertyTag* Property(DTS_Tag* tag, uint32_t id) const { return tag->FindPropertyTag(id); }

    // Takes the pool's properties parent out and destroys it.
    void DropProperties()
    {
        // The parent node of all property groups sits in the pool under an index of its own,
        // beside the tags. Removing it before the delete leaves the pool without a pointer to it.
        // Property nodes fetched earlier must not be used afterwards.
        DTS_TagBase* container = iPool->Child(DTS_TagGroup::PROPERTY_CONTAINER_INDEX);
        ASSERT_NE(container, nullptr);
        ASSERT_TRUE(iPool->Remove(container));
        delete container;
    }

    // Held for the whole test, so the helpers need no guard of their own. Being declared first it
    // is destroyed last, which keeps the tree guarded while the station is taken down.
    KOC_DataTreeGuard iGuard;
    // The order of these members matters: each initializer below uses the node declared before it
    // as the parent.
    DTS_TagGroup iStation{nullptr, "Station", true};
    DTS_TagGroup* iLink = new DTS_TagGroup(&iStation, "Link", false);
    DTS_TagGroup* iPool = new DTS_TagGroup(iLink, "Pool", true);
    DTS_EnTag* iLevel = new DTS_EnTag(iPool, "Level", true);
    DTS_EnTag* iSpeed = new DTS_EnTag(iPool, "Speed", true);
};

TEST_F(PropertyList, aHighEuLineMakesTheStaticPropertyNodeAndAnAnalogTag)
{
    // The same property by short name, by number and by long name, the last in two letter cases.
    // Each must give the same node.
    for (const char* property : {"HIEU", "102", "OPC_PROP_HIEU", "opc_prop_hieu"}) {
        SCOPED_TRACE(property);
        // The blanks around the property cell have to be trimmed, and the empty description at the
        // end is replaced by the default "High EU" checked below.
        Build(std::string("Level, ") + property + " ,100.5,\r\n");
        EXPECT_TRUE(Lines().empty());

        DTS_TagBase* parentNode = iPool->Child(DTS_TagGroup::PROPERTY_CONTAINER_INDEX);
        ASSERT_NE(parentNode, nullptr);
        EXPECT_EQ(parentNode->Name(), TOM_String("Pool_Properties"));
        EXPECT_EQ(parentNode->ElementType(), 0x8000300u);
        EXPECT_TRUE(parentNode->IsVisibleByBrowser());
        DTS_TagGroup* group = iLevel->PropertyGroup();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->Parent(), parentNode);
        // A property group has the same index below the properties parent as its tag has in the
        // pool, here 1 for Level.
        EXPECT_EQ(group->Index(), 1u);
        EXPECT_EQ(group->Name(), TOM_String("Level"));
        EXPECT_EQ(group->ElementType(), 0x4000300u);
        ASSERT_EQ(group->Count(), 1u);
        DTS_PropertyTag* node = Property(iLevel, kHighEu);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Name().toStdString(), "HIEU");
        EXPECT_EQ(node->ElementType(), 0xC11Cu);
        // The text "100.5" was converted to the property's own type, a double.
        EXPECT_EQ(node->Value().vt, VT_R8);
        EXPECT_EQ(node->Value().dblVal, 100.5);
        EXPECT_EQ(node->Quality(), 192);
        EXPECT_EQ(node->PropertyCarrier(), iLevel);
        EXPECT_EQ(node->Description(), TOM_String("High EU"));
        EXPECT_EQ(node->HelpContext(), TOM_String(IDS_HELP_CONTEXT_PROPERTY_STAT_VALUE));
        // A limit is more than a node: it also makes the carrier an analog tag and sets the limit
        // there.
        EXPECT_EQ(iLevel->EUType(), DTS_Tag::EU_ANALOG);
        EXPECT_EQ(iLevel->HighEU(), 100.5);

        DropProperties();
        // The EU type is kept in the tag and not in its properties, so dropping those does not
        // undo it. Without this the next round would start with an analog tag.
        iLevel->SetEUType(DTS_Tag::EU_NONE);
        iLog.Clear();
    }
}

// Each bad line is reported with its cell and skipped; the lines after it
// still count.
TEST_F(PropertyList, badLinesAreReportedWithTheirCellAndSkipped)
{
    const QString path = Build("Level,HIEU,abc\r\n"
                               "Level,NOSUCH,1\r\n"
                               "Level,,1\r\n"
                               ",HIEU,1\r\n"
                               "Pool,UNIT,m\r\n"
                               "Nowhere,UNIT,m\r\n"
                               "Station.Pool,UNIT,m\r\n"
                               ",,,\r\n"
                               "Speed,UNIT,m/s\r\n");
    const std::string file = "File: " + path.toStdString() + ",Line: ";
    const std::vector<std::string> expected = {
        file + "3, Cell: 3, \"abc\",Property value not valid.",
        file + "4, Cell: 2, \"NOSUCH\",Property Id not valid.",
        file + "5, Cell: 2, \"\",Property Id not found.",
        file + "6, Cell: 1, \"\",Missing tag name.",
        file + "6, Cell: 1, \"\",Tag name not found in context.",
        file + "7, Cell: 1, \"Pool\",Tag name not found in context.",
        file + "8, Cell: 1, \"Nowhere\",Tag name not found in context.",
        file + "9, Cell: 1, \"Station.Pool\",Tag name not found in context.",
    };
    EXPECT_EQ(Lines(), expected);
    // Level was named three times, but no line was good, so not even an empty group was made for
    // it.
    EXPECT_EQ(iLevel->PropertyGroup(), nullptr);
    ASSERT_NE(Property(iSpeed, kUnit), nullptr);
    EXPECT_EQ(TOM_String().FromVariant(Property(iSpeed, kUnit)->Value()).toStdString(), "m/s");
}

TEST_F(PropertyList, carriersAreFoundInAnyCaseAndByDottedPath)
{
    auto* plain = new DTS_Tag(iPool, "Plain", true); // no EnTag: not in the dictionary
    ASSERT_EQ(iPool->Add(7, plain), DTS_TagGroup::TAG_ADD_OK);
    // Three ways to reach a tag: by name in another letter case, by path for a tag missing from
    // the dictionary, and by path in another letter case.
    Build("level,UNIT,m\r\nPool.Plain,UNIT,s\r\nPOOL.speed,UNIT,km\r\n");
    EXPECT_TRUE(Lines().empty());
    EXPECT_NE(Property(iLevel, kUnit), nullptr);
    EXPECT_NE(Property(plain, kUnit), nullptr);
    EXPECT_NE(Property(iSpeed, kUnit), nullptr);
}

// Lines for one tag mostly follow one another; whatever the line before
// named, each line's property lands on the tag its own name gives.
TEST_F(PropertyList, eachLineFindsItsCarrierWhateverTheLineBeforeNamed)
{
    // A namesake of Level that only its path reaches (not in the dictionary).
    auto* other = new DTS_TagGroup(iLink, "Other", true);
    ASSERT_EQ(iLink->Add(4, other), DTS_TagGroup::TAG_ADD_OK);
    auto* namesake = new DTS_Tag(other, "Level", true);
    ASSERT_EQ(other->Add(1, namesake), DTS_TagGroup::TAG_ADD_OK);
    // Level is named twice in a row, again after its namesake, again after Speed in capitals, and
    // again after a name that does not exist. A carrier remembered from the line before must not
    // be used for a line with another name.
    Build("Level,UNIT,m,Length\r\n"
          "Level,HIEU,10\r\n"
          "Other.Level,UNIT,s,Time\r\n"
          "Level,LOEU,1\r\n"
          "Speed,UNIT,km,Length\r\n"
          "LEVEL,HIRANGE,5\r\n"
          "Nowhere,UNIT,x\r\n"
          "Level,LORANGE,-5\r\n");
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_NE(Lines().front().find("\"Nowhere\""), std::string::npos);

    ASSERT_NE(iLevel->PropertyGroup(), nullptr);
    // UNIT, HIEU, LOEU, HIRANGE and LORANGE, all on the one Level. A property gone to the namesake
    // by mistake would lower this count and raise the one below.
    EXPECT_EQ(iLevel->PropertyGroup()->Count(), 5u);
    EXPECT_EQ(TOM_String().FromVariant(Property(iLevel, kUnit)->Value()).toStdString(), "m");
    EXPECT_EQ(iLevel->HighEU(), 10.0);
    EXPECT_EQ(iLevel->LowEU(), 1.0);
    ASSERT_NE(namesake->PropertyGroup(), nullptr);
    EXPECT_EQ(namesake->PropertyGroup()->Count(), 1u);
    EXPECT_EQ(TOM_String().FromVariant(Property(namesake, kUnit)->Value()).toStdString(), "s");
    EXPECT_EQ(Property(namesake, kUnit)->PropertyCarrier(), namesake);
    ASSERT_NE(iSpeed->PropertyGroup(), nullptr);
    EXPECT_EQ(iSpeed->PropertyGroup()->Count(), 1u);
    // Each node has the description of its own line.
    EXPECT_EQ(Property(iLevel, kUnit)->Description(), TOM_String("Length"));
    EXPECT_EQ(Property(namesake, kUnit)->Description(), TOM_String("Time"));
    EXPECT_EQ(Property(iSpeed, kUnit)->Description(), TOM_String("Length"));
    // The HIEU line has no description. It gets the default text and not "Length" from the line
    // before it.
    EXPECT_EQ(Property(iLevel, kHighEu)->Description(), TOM_String("High EU"));
}

// Lists mostly name the tags in the order of the tree; in any order, and
// among namesakes, a name finds the last tag of that name in that order.
TEST_F(PropertyList, aNameFindsTheLastOfItsNamesakesInAnyOrderOfLines)
{
    auto* second = new DTS_TagGroup(iLink, "Second", true);
    // Index 4 comes after the 3 of Pool, so LEVEL in this group is the later namesake and takes
    // the name over from Level.
    ASSERT_EQ(iLink->Add(4, second), DTS_TagGroup::TAG_ADD_OK);
    auto* level = new DTS_EnTag(second, "LEVEL", true);
    auto* extra = new DTS_EnTag(second, "Extra", true);
    ASSERT_EQ(second->Add(1, level), DTS_TagGroup::TAG_ADD_OK);
    ASSERT_EQ(second->Add(2, extra), DTS_TagGroup::TAG_ADD_OK);
    // The lines do not follow the tree, where Speed comes before Extra, and the second half names
    // the same tags again in the same order.
    Build("Level,UNIT,a\r\n"
          "Extra,UNIT,b\r\n"
          "Speed,UNIT,c\r\n"
          "level,HIEU,5\r\n"
          "Extra,HIEU,6\r\n"
          "Speed,HIEU,7\r\n");
    EXPECT_TRUE(Lines().empty());

    // The earlier Level stays without properties although two lines spell its name.
    EXPECT_EQ(iLevel->PropertyGroup(), nullptr);
    const std::pair<DTS_Tag*, const char*> expected[] = {{level, "a"}, {extra, "b"}, {iSpeed, "c"}};
    // The limits in the list are 5, 6 and 7 in the order of the expected tags, so counting up
    // gives the value for each.
    double highEu = 5;
    for (const auto& [tag, unit] : expected) {
        SCOPED_TRACE(unit);
        ASSERT_NE(Property(tag, kUnit), nullptr);
        EXPECT_EQ(TOM_String().FromVariant(Property(tag, kUnit)->Value()).toStdString(), unit);
        EXPECT_EQ(tag->HighEU(), highEu++);
    }
}

// Past a handful of tags the names go through a table: with the lines in
// any order and any letter case, each finds its own tag, and a name that
// several tags share the last of them in the order of the tree.
TEST_F(PropertyList, manyTagsNamedInShuffledOrderEachFindTheirOwnCarrier)
{
    constexpr int kTags = 300;
    auto* second = new DTS_TagGroup(iLink, "Second", true);
    ASSERT_EQ(iLink->Add(4, second), DTS_TagGroup::TAG_ADD_OK);
    // For number i, carriers holds the tag that must get the property, and shadowed the earlier
    // tag that lost its name to it, or null where there is no namesake.
    std::vector<DTS_Tag*> carriers;
    std::vector<DTS_Tag*> shadowed;
    for (int i = 0; i < kTags; ++i) {
        auto* tag = new DTS_EnTag(iPool, TOM_String(QString("T%1").arg(i)), true);
        // The indexes start at 10 to stay clear of Level and Speed at 1 and 2.
        ASSERT_EQ(iPool->Add(static_cast<uint32_t>(10 + i), tag), DTS_TagGroup::TAG_ADD_OK);
        carriers.push_back(tag);
        shadowed.push_back(nullptr);
        // Every tenth number gets a namesake, 30 in all, differing from the first tag in letter
        // case only.
        if (i % 10 == 0) {
            // A namesake later in walk order takes the name over.
            auto* later = new DTS_EnTag(second, TOM_String(QString("t%1").arg(i)), true);
            ASSERT_EQ(second->Add(static_cast<uint32_t>(1 + i), later), DTS_TagGroup::TAG_ADD_OK);
            shadowed.back() = tag;
            carriers.back() = later;
        }
    }
    std::vector<int> order(kTags);
    std::iota(order.begin(), order.end(), 0);
    // The fixed seed gives the same order on each run with the same standard library, so a failure
    // can be repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::string lines;
    for (int i : order) {
        // Every third name is written with a small letter: number 9 becomes "t9,HIEU,9.5" though
        // its tag is called T9. The value carries the number, so a property on the wrong tag shows
        // up. Halves are exact in a double, so they can be compared directly.
        lines += (i % 3 == 0 ? "t" : "T") + std::to_string(i) + ",HIEU," + std::to_string(i) +
                 ".5\r\n";
    }
    Build(lines);
    EXPECT_TRUE(Lines().empty());

    for (int i = 0; i < kTags; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(Property(carriers[i], kHighEu), nullptr);
        EXPECT_EQ(carriers[i]->HighEU(), i + 0.5);
        if (shadowed[i] != nullptr) {
            // The tag that lost its name must not have received the property as well.
            EXPECT_EQ(shadowed[i]->PropertyGroup(), nullptr);
        }
    }
}

// Lists mostly give each tag's properties in one order; a line that breaks
// it, a property named another way, or a bad text in between, still name
// their own property, with their own description.
TEST_F(PropertyList, eachLineNamesItsOwnPropertyWhateverOrderTheLinesKeep)
{
    // Level sets the order UNIT, HIEU. Speed breaks it with LOEU and then gives HIEU by its
    // number, and an unknown name comes before Level's LOEU. The last line names a property Level
    // already has, in small letters.
    Build("Level,UNIT,m,Unit\r\n"
          "Level,HIEU,10\r\n"
          "Speed,UNIT,s,Unit\r\n"
          "Speed,LOEU,1\r\n"
          "Speed,102,20,Top\r\n"
          "Level,NOSUCH,1\r\n"
          "Level,LOEU,2,Bottom\r\n"
          "Level,hieu,30\r\n");
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_NE(Lines().front().find("\"NOSUCH\""), std::string::npos);

    struct Expected {
        DTS_Tag* tag;
        uint32_t id;
        const char* value;
        const char* description;
    };
    // Level's HIEU was read twice: the value is 30 from the last line, and the description is the
    // default because neither line gave one.
    const Expected cases[] = {
        {iLevel, kUnit, "m", "Unit"},       {iLevel, kHighEu, "30", "High EU"},
        {iLevel, kLowEu, "2", "Bottom"},    {iSpeed, kUnit, "s", "Unit"},
        {iSpeed, kLowEu, "1", "Low EU"},    {iSpeed, kHighEu, "20", "Top"},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(std::string(c.tag->Name().toStdString()) + " " + std::to_string(c.id));
        DTS_PropertyTag* node = Property(c.tag, c.id);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(TOM_String().FromVariant(node->Value()).toStdString(), c.value);
        EXPECT_EQ(node->Description(), TOM_String(c.description));
    }
    // Four good lines for Level but three nodes, because the second HIEU line rewrote the first
    // one's node.
    EXPECT_EQ(iLevel->PropertyGroup()->Count(), 3u);
    EXPECT_EQ(iSpeed->PropertyGroup()->Count(), 3u);
}

TEST_F(PropertyList, rightsLoseTheWriteBitOnAReadOnlyCarrier)
{
    Build("Level,AS_HEX,\r\nSpeed,AS_HEX,\r\n");
    ASSERT_NE(Property(iLevel, kAsHex), nullptr);
    ASSERT_NE(Property(iSpeed, kAsHex), nullptr);
    // AS_HEX can be read and written, which is 1 + 2 = 3. On Level, which is read-only, the write
    // bit 2 is taken away and 1 remains.
    EXPECT_EQ(Property(iLevel, kAsHex)->AccessRights(), 1u);
    EXPECT_EQ(Property(iSpeed, kAsHex)->AccessRights(), 3u);
    EXPECT_EQ(Property(iSpeed, kAsHex)->ElementType(), 0xB11Cu);
    EXPECT_EQ(Property(iSpeed, kAsHex)->HelpContext(), TOM_String(IDS_HELP_CONTEXT_PROPERTY_DYN_VALUE));
}

// One list is one moment: its property nodes, new or rewritten, and the
// carriers that take a property bear the time of the load.
TEST_F(PropertyList, thePropertiesOfAListAndTheirCarriersBearTheTimeOfTheLoad)
{
    // Joins the two 32-bit halves of a FILETIME into one number so that times can be compared. The
    // high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    const auto ticks = [](const FILETIME& time) {
        return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    };
    const auto now = [&ticks] {
        FILETIME time;
        GetSystemTimeAsFileTime(&time);
        return ticks(time);
    };
    // Makes the UNIT node of Level in an earlier load, so that the next list rewrites one node and
    // creates the others.
    Build("Level,UNIT,m\r\n");
    const uint64_t before = now();
    Build("Level,HIEU,100\r\nLevel,UNIT,bar\r\nSpeed,LOEU,-1\r\nSpeed,AS_HEX,\r\n");
    const uint64_t after = now();
    // One node's time is checked against the clock before and after the load, and the rest are
    // compared with it for equality. That is stricter than a range: separate clock readings during
    // the load could differ.
    const uint64_t stamp = ticks(Property(iLevel, kHighEu)->TimeStamp());
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(ticks(Property(iLevel, kUnit)->TimeStamp()), stamp);
    EXPECT_EQ(ticks(Property(iSpeed, 103)->TimeStamp()), stamp);
    EXPECT_EQ(ticks(Property(iSpeed, kAsHex)->TimeStamp()), stamp);
    EXPECT_EQ(ticks(iLevel->TimeStamp()), stamp);
    EXPECT_EQ(ticks(iSpeed->TimeStamp()), stamp);
    // Checked on a line with an empty value: the quality is good (192) even though the list gave
    // nothing to store.
    EXPECT_EQ(Property(iSpeed, kAsHex)->Quality(), 192);
}

TEST_F(PropertyList, aSecondLineForTheSameTagAndIdRewritesTheOneNode)
{
    // An item on the property stands for a client that is watching it while the list is read
    // again.
    auto item = std::make_unique<DTS_Item>();
    Build("Speed,UNIT,m,first\r\n");
    item->Enable(Property(iSpeed, kUnit));
    // Enabling may leave the item marked as changed. Clearing the mark here means that the one
    // seen later comes from the second load.
    item->SetChanged(false);
    iSpeed->SetAccessRights(DTS_Tag::RIGHTS_READ);
    Build("Speed,UNIT,km,second\r\n");
    ASSERT_EQ(iSpeed->PropertyGroup()->Count(), 1u);
    DTS_PropertyTag* node = Property(iSpeed, kUnit);
    // The item still points at the node, so the second line changed it in place. Replacing the
    // node would have cut off its items.
    EXPECT_EQ(item->Element(), node);
    EXPECT_TRUE(item->IsChanged());
    EXPECT_EQ(TOM_String().FromVariant(node->Value()).toStdString(), "km");
    EXPECT_EQ(node->Description(), TOM_String("second"));
}

// A limit read again marks the items of its carrier and of the carrier's
// other properties, as a change of the carrier's range does.
TEST_F(PropertyList, aReloadedLimitMarksTheItemsOfTheCarrierAndItsProperties)
{
    for (const char* limit : {"HIEU", "LOEU"}) {
        SCOPED_TRACE(limit);
        const std::string line = std::string("Level,") + limit + ",";
        // UNIT is there to give the carrier a second property, one that the reloaded line does not
        // name.
        Build("Level,UNIT,bar,\r\n" + line + "10,\r\n");
        auto onCarrier = std::make_unique<DTS_Item>();
        auto onUnit = std::make_unique<DTS_Item>();
        onCarrier->Enable(iLevel);
        onUnit->Enable(Property(iLevel, kUnit));
        // Both marks are cleared after the first load, so what is seen below comes from the limit
        // alone.
        onCarrier->SetChanged(false);
        onUnit->SetChanged(false);

        // Just the limit is read again, yet the item on UNIT must be marked too, because the range
        // belongs to the carrier that both properties share.
        Build(line + "20,\r\n");
        EXPECT_TRUE(Lines().empty());
        EXPECT_TRUE(onCarrier->IsChanged());
        EXPECT_TRUE(onUnit->IsChanged());
        EXPECT_EQ(std::string(limit) == "HIEU" ? iLevel->HighEU() : iLevel->LowEU(), 20.0);
        EXPECT_EQ(iLevel->EUType(), DTS_Tag::EU_ANALOG);

        // The items have to go before the property nodes do, since one of them is enabled on the
        // UNIT node.
        onCarrier.reset();
        onUnit.reset();
        DropProperties();
        iLevel->SetEUType(DTS_Tag::EU_NONE);
    }
}

TEST_F(PropertyList, addPropertyRefusesUnknownIdsAndValuesThatDoNotConvert)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R8;
    value.dblVal = 1.0;
    // No property has the id 9999. The refusal comes before anything is built, so the pool has no
    // properties parent afterwards.
    EXPECT_FALSE(KOB_Properties::AddProperty(iLevel, 9999, value, "", true));
    EXPECT_EQ(iPool->Child(DTS_TagGroup::PROPERTY_CONTAINER_INDEX), nullptr);
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = TOM_String("abc").ToBSTR();
    // HIEU needs a number, and "abc" does not convert to one. The call must fail without leaving a
    // node behind.
    EXPECT_FALSE(KOB_Properties::AddProperty(iLevel, kHighEu, text, "", true));
    EXPECT_EQ(Property(iLevel, kHighEu), nullptr);
    VariantClear(&text);
    DTS_PropertyTag* node = nullptr;
    // The last argument hands back the node that was made, and the flag before it decides whether
    // a browser can see it.
    EXPECT_TRUE(KOB_Properties::AddProperty(iLevel, kHighEu, value, "", false, &node));
    EXPECT_EQ(node, Property(iLevel, kHighEu));
    EXPECT_FALSE(node->IsVisibleByBrowser());
    // A text of the property's own type stays the caller's: the node keeps
    // a copy of it.
    text.vt = VT_BSTR;
    text.bstrVal = TOM_String("bar").ToBSTR();
    EXPECT_TRUE(KOB_Properties::AddProperty(iLevel, kUnit, text, "", true, &node));
    // The caller's text is freed before the node is read, so a node that had merely kept the
    // pointer would fail the next check.
    VariantClear(&text);
    EXPECT_EQ(TOM_String().FromVariant(node->Value()).toStdString(), "bar");
}

TEST_F(PropertyList, saveWritesStaticValuesAndLeavesDynamicOnesEmpty)
{
    // One property with a static value and one dynamic one on Speed, and a limit on Level whose
    // line has no description.
    Build("Speed,UNIT,m/s,Unit of speed\r\nSpeed,KOVA_MODE,,Mode\r\nLevel,HIEU,100.5\r\n");
    ASSERT_NE(Property(iSpeed, kMode), nullptr);
    KOB_Properties saver{TOM_String(iDir.path())};
    ASSERT_TRUE(saver.Save(&iStation));
    // The file is named after the station, and the station remembers that name.
    EXPECT_EQ(iStation.PropertyFile(), TOM_String("Station_prop.txt"));
    const std::string text = FileTest::ReadBytes(iDir.filePath("Station_prop.txt"));
    EXPECT_NE(text.find("FileType=Properties\r\nTypeVersion=1.0\r\n"), std::string::npos) << text;
    // The list said HIEU, the saved line says 102, and the default description is written out
    // where the list had none.
    EXPECT_NE(text.find("Level,102,100.5,High EU\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Speed,100,m/s,Unit of speed\r\n"), std::string::npos) << text;
    // The value cell of a dynamic property stays empty, since its value is not part of the
    // configuration. The description is still saved.
    EXPECT_NE(text.find("Speed,5101,,Mode\r\n"), std::string::npos) << text;

    // Read back into a fresh station, the list gives the same nodes.
    DropProperties();
    KOB_Properties reader{TOM_String(iDir.filePath("Station_prop.txt"))};
    ASSERT_TRUE(reader.Build(iLink, "*"));
    EXPECT_TRUE(Lines().empty());
    ASSERT_NE(Property(iLevel, kHighEu), nullptr);
    EXPECT_EQ(Property(iLevel, kHighEu)->Value().dblVal, 100.5);
    EXPECT_NE(Property(iSpeed, kMode), nullptr);
}

TEST_F(PropertyList, takePropertiesMovesTheGroupAndHandsOverRangesAndDescription)
{
    // Speed gets a property of its own here so that the second hand-over below finds a group in
    // its way.
    Build("Level,HIEU,200\r\nLevel,LOEU,100\r\nLevel,UNIT,m\r\nSpeed,UNIT,old\r\n");
    iLevel->SetDescription("Tank level");
    // The process range of 0 to 1000 differs from the EU range of 100 to 200. Together they give
    // the replacement a scaling, which is checked at the end.
    iLevel->SetProcessLow(0.0);
    iLevel->SetProcessHigh(1000.0);
    DTS_TagGroup* moved = iLevel->PropertyGroup();
    DTS_TagGroup* replaced = iSpeed->PropertyGroup();
    ASSERT_NE(replaced, nullptr);
    // The replacement sits in another pool, without a properties parent yet.
    auto* otherPool = new DTS_TagGroup(iLink, "Other", true);
    ASSERT_EQ(iLink->Add(4, otherPool), DTS_TagGroup::TAG_ADD_OK);
    auto* newLevel = new DTS_EnTag(otherPool, "LEVEL", true);
    ASSERT_EQ(otherPool->Add(9, newLevel), DTS_TagGroup::TAG_ADD_OK);

    // The source and the destination are in different pools, so the group has to change its parent
    // and the new pool needs a properties parent first.
    KOB_Properties::TakeProperties(iLevel, newLevel);

    EXPECT_EQ(iLevel->PropertyGroup(), nullptr);
    // The same group object as before: it is moved and not copied, so pointers to it and its nodes
    // stay good.
    EXPECT_EQ(newLevel->PropertyGroup(), moved);
    // The group takes the index of its new tag, 9, in place of the 1 it had under Level.
    EXPECT_EQ(moved->Index(), 9u);
    // Each property node points to its carrier, so moving the group is not enough: the nodes must
    // be turned to the new tag one by one.
    EXPECT_EQ(Property(newLevel, kHighEu)->PropertyCarrier(), newLevel);
    EXPECT_EQ(Property(newLevel, kUnit)->PropertyCarrier(), newLevel);
    // The limits are held in the tag as well as in the property nodes, and must be handed over
    // separately.
    EXPECT_EQ(newLevel->HighEU(), 200.0);
    EXPECT_EQ(newLevel->LowEU(), 100.0);
    EXPECT_EQ(newLevel->EUType(), DTS_Tag::EU_ANALOG);
    EXPECT_EQ(newLevel->Description(), TOM_String("Tank level"));
    EXPECT_EQ(newLevel->ProcessHigh(), 1000.0);
    EXPECT_TRUE(newLevel->ScalingActive());

    // A group already under the destination's index is replaced.
    KOB_Properties::TakeProperties(newLevel, iSpeed);
    EXPECT_EQ(iSpeed->PropertyGroup(), moved);
    EXPECT_EQ(Property(iSpeed, kUnit)->PropertyCarrier(), iSpeed);
    // The first hand-over took Level's group out of this pool and the second put one in the place
    // of Speed's, so a single group is left.
    EXPECT_EQ(iPool->Child(DTS_TagGroup::PROPERTY_CONTAINER_INDEX)->TagGroup()->Count(), 1u);
    // Without a property group nothing happens.
    KOB_Properties::TakeProperties(newLevel, iLevel);
    EXPECT_EQ(iLevel->PropertyGroup(), nullptr);
}

} // namespace
