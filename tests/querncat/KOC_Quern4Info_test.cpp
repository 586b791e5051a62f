// The module catalogue as the server's builders and windows walk it: the
// module table, the tag records of each type, lookups that fail and the
// record layout.
#include "KOC_Quern4Info.h"

#include <cstddef>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using TagInfo = KOC_Quern4Info::TagInfo;
using ModuleInfo = KOC_Quern4Info::ModuleInfo;

// The records are packed: every field right after the previous one.
static_assert(offsetof(TagInfo, id) == 0);
// With 8-byte pointers and a 24-byte VARIANT the offsets run 0, 2, 4, 12, 13, 37 and 41, 49 bytes
// in all. The one-byte control field puts the VARIANT on an odd offset, which is why it can't be
// used in place like an ordinary one.
static_assert(offsetof(TagInfo, varType) == 2);
static_assert(offsetof(TagInfo, name) == 4);
static_assert(offsetof(TagInfo, control) == 4 + sizeof(const char*));
static_assert(offsetof(TagInfo, defaultValue) == 5 + sizeof(const char*));
static_assert(offsetof(TagInfo, statusMask) == 5 + sizeof(const char*) + sizeof(VARIANT));
static_assert(offsetof(TagInfo, description) == 9 + sizeof(const char*) + sizeof(VARIANT));
static_assert(sizeof(TagInfo) == 9 + 2 * sizeof(const char*) + sizeof(VARIANT));
// The two-byte count between the pointers moves tags to offset 10 and name to 18 with 8-byte
// pointers, so a record takes 26 bytes instead of a padded 32.
static_assert(offsetof(ModuleInfo, type) == 0);
static_assert(offsetof(ModuleInfo, tagCount) == sizeof(const char*));
static_assert(offsetof(ModuleInfo, tags) == 2 + sizeof(const char*));
static_assert(offsetof(ModuleInfo, name) == 2 + 2 * sizeof(const char*));
static_assert(sizeof(ModuleInfo) == 2 + 3 * sizeof(const char*));

// Callers can neither make an empty selection nor copy one.
static_assert(!std::is_default_constructible_v<KOC_Quern4Info>);
static_assert(!std::is_copy_constructible_v<KOC_Quern4Info>);
static_assert(!std::is_copy_assignable_v<KOC_Quern4Info>);
// Deleting a derived object through a KOC_Quern4Info pointer is only defined because the
// destructor is virtual.
static_assert(std::has_virtual_destructor_v<KOC_Quern4Info>);

// The records lie unaligned, so no reference may bind to their fields (as
// the test macros' arguments do): the checks read aligned copies.
struct Tag {
    // Strings replace the record's pointers so that EXPECT_EQ compares text and not addresses. The
    // control byte is widened to unsigned, so a failure prints it as a number and not as a
    // character.
    unsigned short id;
    VARTYPE varType;
    std::string name;
    unsigned control;
    VARIANT defaultValue;
    ULONG statusMask;
    std::string description;
};

// Turns a packed record into an aligned Tag. A null string is reported as a failure but replaced
// by "(null)", because building a std::string from a null pointer is undefined and would end the
// run before the other records are checked.
Tag Copy(const TagInfo& tag)
{
    // The pointers go into locals first, since EXPECT_NE takes its arguments by reference and must
    // not bind to the packed fields.
    const char* name = tag.name;
    const char* description = tag.description;
    EXPECT_NE(name, nullptr);
    EXPECT_NE(description, nullptr);
    // The values are matched to Tag's members by position, so a change to the member order there
    // has to be repeated here. The variant comes from DefaultValue() instead of a direct reference
    // to the unaligned field.
    return {tag.id,
            tag.varType,
            name != nullptr ? name : "(null)",
            tag.control,
            tag.DefaultValue(),
            tag.statusMask,
            description != nullptr ? description : "(null)"};
}

struct Module {
    std::string type;
    unsigned short tagCount;
    const TagInfo* tags;
    std::string name;
};

// Type and name must not be null here, as they go straight into strings. The tags pointer may be
// null, which is how a module without records appears, and is carried over as it is.
Module Copy(const ModuleInfo& module)
{
    return {module.type, module.tagCount, module.tags, module.name};
}

std::vector<const ModuleInfo*> AllModules()
{
    std::vector<const ModuleInfo*> modules;
    // The position is held by the caller and passed by reference. GetNextModule moves it on by one
    // for each record it returns, and a null result ends the loop.
    unsigned short iterator = KOC_Quern4Info::GetModuleIterator();
    while (const ModuleInfo* module = KOC_Quern4Info::GetNextModule(iterator)) {
        modules.push_back(module);
    }
    return modules;
}

// Every record of a type, walked as the builder walks them.
std::vector<Tag> AllTags(const std::string& type)
{
    std::vector<Tag> tags;
    // The selection lives only as long as this function, so the records are returned as copies. A
    // type that is not found, or one that has no records, gives an empty vector; callers must
    // check before they use tags[0].
    KOC_Quern4Info info(type.c_str());
    unsigned short iterator = info.GetTagIterator();
    while (const TagInfo* tag = info.GetNextTag(iterator)) {
        tags.push_back(Copy(*tag));
    }
    return tags;
}

struct ModuleRow {
    const char* type;
    int typeCode; // -1: no tags
    const char* name;
    unsigned short records;
    unsigned short named;  // records that are no placeholders
    unsigned short values; // VT_I4 records besides the signature
};

// Rows stand in the order in which the iteration returns the modules, because the test pairs them
// by index. That order is not sorted by code: 0x46 comes before 0x43. A new module needs its row
// at the matching place, and the literal 22 and the record total further down change with it.
const ModuleRow kModuleTable[] = {
    {"70510", 0x11, "4-fold Input Module 70510", 49, 10, 0},
    {"70520", 0x12, "2-fold Input Module 70520", 49, 9, 0},
    {"70530", 0x21, "4-fold Output Module 70530", 49, 19, 0},
    {"70540", 0x22, "Output Module 70540", 49, 14, 0},
    {"70550", 0x23, "Output Module 70550", 49, 14, 0},
    {"70560", 0x31, "2-fold Relay Amplifier 70560", 49, 20, 0},
    {"70570", 0x32, "2-fold Relay Amplifier 70570", 49, 20, 0},
    {"70580", 0x33, "2-fold Relay Amplifier 70580", 49, 20, 0},
    {"70590", 0x34, "2-fold Relay Amplifier 70590", 49, 20, 0},
    {"70610", 0x35, "4-fold Relay Amplifier 70610", 49, 14, 0},
    {"70620", 0x41, "4-fold AND Element 70620", 49, 30, 0},
    {"70630", 0x42, "8-fold AND Element 70630", 49, 30, 0},
    {"70640", 0x46, "Element Combination 70640", 49, 30, 0},
    {"70650", 0x43, "8-fold OR Element 70650", 49, 30, 0},
    {"70660", 0x44, "4-fold Blocking Element 70660", 49, 18, 0},
    {"70670", 0x45, "4-fold Selection Element 70670", 49, 26, 0},
    {"70680", 0xE1, "Time Delay Element 70680", 34, 12, 1},
    {"70690", 0x51, "4-fold Time Delay Element 70690", 49, 14, 0},
    {"70710", 0xF1, "2-fold analogue Limit Monitor 70710", 39, 18, 6},
    {"70913", -1, "Communication Module 70913", 0, 0, 0},
    {"70730", 0x91, "4-fold Fuse Module 70730", 49, 15, 0},
    {"70740", 0x92, "2-fold Bypass Module 70740", 49, 18, 0},
};

TEST(Quern4Catalogue, ModuleIterationReturnsTheTwentyTwoTypesInCatalogueOrder)
{
    const std::vector<const ModuleInfo*> modules = AllModules();
    // A fatal check, because the loop uses the same index for both lists and would read past the
    // table if the catalogue were longer.
    ASSERT_EQ(modules.size(), std::size(kModuleTable));
    std::size_t totalTags = 0;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const ModuleRow& row = kModuleTable[i];
        SCOPED_TRACE(row.type);
        const Module module = Copy(*modules[i]);
        EXPECT_EQ(module.type, row.type);
        EXPECT_EQ(module.name, row.name);
        EXPECT_EQ(module.tagCount, row.records);
        // Both directions are tested: a module without records must have a null array, and one
        // with records must not.
        EXPECT_EQ(module.tags == nullptr, row.records == 0);
        totalTags += module.tagCount;

        // The same records are now reached through a lookup by type string, so the count in the
        // module record and the length of the walk have to agree.
        const std::vector<Tag> tags = AllTags(row.type);
        ASSERT_EQ(tags.size(), row.records);
        unsigned short named = 0;
        unsigned short values = 0;
        for (const Tag& tag : tags) {
            // A placeholder is recognised by its empty name. For 70510 this counts 10 of the 49
            // records, leaving 39 placeholders.
            named += tag.name.empty() ? 0 : 1;
            // The whole condition is evaluated before the addition. Record 0 is left out because
            // the signature is VT_I4 in each type that has records; in 70680 only record 25,
            // Duration, remains, giving 1.
            values += tag.varType == VT_I4 && tag.id != 0 ? 1 : 0;
        }
        EXPECT_EQ(named, row.named);
        EXPECT_EQ(values, row.values);
        // Skips 70913, whose -1 goes with an empty vector in which tags[0] does not exist.
        if (row.typeCode >= 0) {
            EXPECT_EQ(tags[0].defaultValue.vt, VT_I4);
            EXPECT_EQ(tags[0].defaultValue.lVal, row.typeCode);
        }
    }
    // Of the 22 types, 19 have 49 records, 70680 has 34, 70710 has 39 and 70913 has none: 931 + 34
    // + 39 = 1004.
    EXPECT_EQ(totalTags, 19u * 49u + 34u + 39u);
}

TEST(Quern4Catalogue, ModuleIterationEndsAtTheTwentySecondTypeAndStays)
{
    // 22 is the first position past the end. 65535 is the largest unsigned short, where an
    // increment would wrap to 0 and start the catalogue again, so the position must stay put when
    // null is returned.
    for (unsigned short start : {22, 23, 1000, 65535}) {
        unsigned short iterator = start;
        EXPECT_EQ(KOC_Quern4Info::GetNextModule(iterator), nullptr);
        EXPECT_EQ(iterator, start);
    }
    // Position 21 is the last module. Fetching it moves the position to 22, and the call after
    // that leaves it there.
    unsigned short iterator = 21;
    const ModuleInfo* last = KOC_Quern4Info::GetNextModule(iterator);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->type, "70740");
    EXPECT_EQ(iterator, 22);
    EXPECT_EQ(KOC_Quern4Info::GetNextModule(iterator), nullptr);
    EXPECT_EQ(iterator, 22);
}

TEST(Quern4Catalogue, TypeStringsAndTypeCodesAreUnique)
{
    std::set<std::string> types;
    std::set<LONG> codes;
    for (const ModuleInfo* record : AllModules()) {
        const Module module = Copy(*record);
        EXPECT_EQ(module.type.size(), 5u);
        // The second member of insert's result is false when the value was already in the set, so
        // a duplicate fails here and its type is printed.
        EXPECT_TRUE(types.insert(module.type).second) << module.type;
        // 70913 has a null tags pointer, so reading its first record would dereference null. It
        // therefore contributes a type string but no code.
        if (module.tagCount > 0) {
            EXPECT_TRUE(codes.insert(module.tags[0].DefaultValue().lVal).second) << module.type;
        }
    }
}

// One record as the catalogue must hold it.
struct TagRow {
    const char* type;
    unsigned short id;
    VARTYPE varType;
    const char* name;
    unsigned char control;
    // Decides whether defaultValue counts: with VT_EMPTY there is no value to compare and the 0 in
    // the row is only a filler.
    VARTYPE defaultType;
    LONG defaultValue;
    ULONG statusMask;
    const char* description;
};

// The id serves as the index into the type's records as well, so a row can only be found if ids
// equal positions, which a later test checks for the whole catalogue.
const TagRow kSampledTags[] = {
    // The status records, the same in every type but for the type code.
    {"70510", 0, VT_I4, "Signature", 1, VT_I4, 0x11, 0x10000, "Module Type"},
    {"70680", 0, VT_I4, "Signature", 1, VT_I4, 0xE1, 0x10000, "Module Type"},
    {"70710", 0, VT_I4, "Signature", 1, VT_I4, 0xF1, 0x10000, "Module Type"},
    {"70740", 0, VT_I4, "Signature", 1, VT_I4, 0x92, 0x10000, "Module Type"},
    {"70620", 1, VT_BOOL, "", 0, VT_EMPTY, 0, 0, ""},
    {"70620", 2, VT_BOOL, "NoResponse", 1, VT_I4, 0, 0x1000, "Module removed"},
    {"70680", 3, VT_BOOL, "CommError", 1, VT_I4, 0, 0x100, "Communication with module not o.k."},
    {"70710", 4, VT_BOOL, "Ready", 1, VT_I4, 1, 0x2000, "Module in slot, communication o.k."},
    // Diagnosis bits, and the positions of those a type lacks.
    {"70510", 5, VT_BOOL, "", 0, VT_EMPTY, 0, 0, ""},
    {"70520", 5, VT_BOOL, "U", 0, VT_EMPTY, 0, 0, "Operating voltage too low, no RDY"},
    {"70520", 6, VT_BOOL, "FB", 0, VT_EMPTY, 0, 0, "Module error,ERR"},
    {"70530", 6, VT_BOOL, "FB", 0, VT_EMPTY, 0, 0, "Module error, ERR"},
    {"70530", 7, VT_BOOL, "", 0, VT_EMPTY, 0, 0, ""},
    {"70530", 8, VT_BOOL, "UL", 0, VT_EMPTY, 0, 0, "No voltage LL+ for amplifiers"},
    {"70730", 7, VT_BOOL, "FL", 0, VT_EMPTY, 0, 0, "Current in input circuits not o.k., LS, LB"},
    {"70730", 8, VT_BOOL, "", 0, VT_EMPTY, 0, 0, ""},
    // Inputs and outputs.
    {"70510", 41, VT_BOOL, "z22", 0, VT_EMPTY, 0, 0, "Output connector z22, Y1"},
    {"70520", 43, VT_BOOL, "", 0, VT_EMPTY, 0, 0, ""},
    {"70540", 41, VT_BOOL, "d10", 0, VT_EMPTY, 0, 0, "Output contact d10, YI"},
    {"70590", 44, VT_BOOL, "d10", 0, VT_EMPTY, 0, 0, "Output contact d10, relay contact second AND"},
    {"70610", 41, VT_BOOL, "(K1)", 0, VT_EMPTY, 0, 0, "Relay 1 energized K1"},
    {"70620", 12, VT_BOOL, "d4", 0, VT_EMPTY, 0, 0, "Input contact d4, pre OR first AND"},
    {"70620", 29, VT_BOOL, "", 0, VT_EMPTY, 0, 0, ""},
    {"70630", 48, VT_BOOL, "d24", 0, VT_EMPTY, 0, 0, "Output contact d24, Y8"},
    {"70640", 47, VT_BOOL, "d24", 0, VT_EMPTY, 0, 0, "Output contact d24, Y7, fifth AND"},
    {"70640", 48, VT_BOOL, "z24", 0, VT_EMPTY, 0, 0, "Output contact z24, not Y7, fifth AND"},
    {"70650", 24, VT_BOOL, "d16", 0, VT_EMPTY, 0, 0, "Input contact d16, eighth OR"},
    {"70660", 42, VT_BOOL, "z18", 0, VT_EMPTY, 0, 0, "Output contact z18, not Y1, first blocking element"},
    {"70670", 44, VT_BOOL, "d18", 0, VT_EMPTY, 0, 0, "Output contact d18, DF2, discrepancy second 2oo3 element"},
    {"70690", 12, VT_BOOL, "d8", 0, VT_EMPTY, 0, 0, "Input contact d8, fourth delay-off element"},
    {"70730", 9, VT_BOOL, "z2-b2-d2", 0, VT_EMPTY, 0, 0, "Voltage at z2-b2-d2"},
    {"70740", 17, VT_BOOL, "S11", 0, VT_EMPTY, 0, 0, "Bypass switch 1"},
    {"70740", 41, VT_BOOL, "d2", 0, VT_EMPTY, 0, 0, "Output contact d2, "},
    {"70740", 48, VT_BOOL, "d10", 0, VT_EMPTY, 0, 0, "Output contact d10"},
    // The two types with their own layout.
    {"70680", 10, VT_BOOL, "d4", 0, VT_EMPTY, 0, 0, "Input contact d4, changeover input"},
    {"70680", 25, VT_I4, "Duration", 0, VT_EMPTY, 0, 0, "Residual delay time in seconds"},
    {"70680", 27, VT_BOOL, "d24", 0, VT_EMPTY, 0, 0, "Output contact d24, Y"},
    {"70680", 33, VT_BOOL, "", 0, VT_EMPTY, 0, 0, ""},
    {"70710", 26, VT_I4, "CurrentValue2", 0, VT_EMPTY, 0, 0, "current value channel 2"},
    {"70710", 31, VT_BOOL, "z16", 0, VT_EMPTY, 0, 0, "Output contact z16, alarm output"},
    {"70710", 32, VT_BOOL, "", 0, VT_EMPTY, 0, 0, ""},
    {"70710", 38, VT_I4, "LimitValue2_2", 0, VT_EMPTY, 0, 0, "Channel 2 limit value 2"},
};

TEST(Quern4Catalogue, SampledRecordsHoldTheirFieldsExactly)
{
    for (const TagRow& row : kSampledTags) {
        SCOPED_TRACE(std::string(row.type) + " record " + std::to_string(row.id));
        const std::vector<Tag> tags = AllTags(row.type);
        // Guards the index below. Being fatal, it ends the whole test and not just this row.
        ASSERT_LT(row.id, tags.size());
        const Tag& tag = tags[row.id];
        EXPECT_EQ(tag.id, row.id);
        EXPECT_EQ(tag.varType, row.varType);
        EXPECT_EQ(tag.name, row.name);
        EXPECT_EQ(tag.control, row.control);
        EXPECT_EQ(tag.defaultValue.vt, row.defaultType);
        // lVal is a member of a union and only has meaning when the variant's type is VT_I4.
        if (row.defaultType == VT_I4) {
            EXPECT_EQ(tag.defaultValue.lVal, row.defaultValue);
        }
        EXPECT_EQ(tag.statusMask, row.statusMask);
        // The text must match to the character: 70520 has "Module error,ERR" without a space where
        // 70530 has one, and record 41 of 70740 ends in a comma and a space.
        EXPECT_EQ(tag.description, row.description);
    }
}

TEST(Quern4Catalogue, EveryRecordKeepsTheFixedPositionsAndTheirRules)
{
    for (const ModuleInfo* module : AllModules()) {
        const std::string type = module->type;
        SCOPED_TRACE(type);
        const std::vector<Tag> tags = AllTags(type);
        for (std::size_t i = 0; i < tags.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i));
            const Tag& tag = tags[i];
            // Code that indexes the records by id relies on this equality.
            EXPECT_EQ(tag.id, i);
            EXPECT_TRUE(tag.varType == VT_I4 || tag.varType == VT_BOOL);
            // Positions 0, 2, 3 and 4 are the status records. Position 1 lies among them but is a
            // placeholder, so it must meet the rules for ordinary records. Control byte, VT_I4
            // default and non-zero mask have to appear together or not at all.
            const bool status = i == 0 || (i >= 2 && i <= 4);
            EXPECT_EQ(tag.control, status ? 1u : 0u);
            EXPECT_EQ(tag.defaultValue.vt, status ? VT_I4 : VT_EMPTY);
            EXPECT_EQ(tag.statusMask != 0, status);
            // The rule runs one way only: a record without a name must be VT_BOOL and have no
            // description, while a named one may have either type.
            if (tag.name.empty()) {
                EXPECT_EQ(tag.varType, VT_BOOL);
                EXPECT_EQ(tag.description, "");
            }
        }
        // 70913 yields no records, so there is no position 1 to look at.
        if (!tags.empty()) {
            EXPECT_EQ(tags[1].name, "");
        }
    }
}

// Two types have equal arrays when they differ in nothing but the type code.
void ExpectSameLayout(const char* a, const char* b)
{
    SCOPED_TRACE(std::string(a) + " and " + b);
    const std::vector<Tag> first = AllTags(a);
    const std::vector<Tag> second = AllTags(b);
    // Keeps second[i] within bounds. A fatal failure inside this helper returns only from the
    // helper, so the caller goes on with its next pair. Both types must have records, as first[0]
    // is read next.
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(first[0].defaultValue.lVal, second[0].defaultValue.lVal);
    // Starts at 1 because record 0 holds the type code, the one value that has to differ, such as
    // 0x31 against 0x32.
    for (std::size_t i = 1; i < first.size(); ++i) {
        EXPECT_EQ(first[i].varType, second[i].varType);
        EXPECT_EQ(first[i].name, second[i].name);
        EXPECT_EQ(first[i].control, second[i].control);
        EXPECT_EQ(first[i].statusMask, second[i].statusMask);
        EXPECT_EQ(first[i].description, second[i].description);
    }
}

TEST(Quern4Catalogue, RelayAmplifiersAndOutputModulesShareTheirLayouts)
{
    // Comparing three types with 70560 is enough to show that all four are alike. 70610 is also a
    // relay amplifier but is left out: it has 14 named records where these have 20.
    ExpectSameLayout("70560", "70570");
    ExpectSameLayout("70560", "70580");
    ExpectSameLayout("70560", "70590");
    ExpectSameLayout("70540", "70550");
}

TEST(Quern4Catalogue, TagIterationReturnsEveryRecordInOrderThenStops)
{
    KOC_Quern4Info info("70630");
    ASSERT_TRUE(info.IsValid());
    EXPECT_EQ(info.GetCountOfTags(), 49);
    unsigned short iterator = info.GetTagIterator();
    EXPECT_EQ(iterator, 0);
    for (unsigned short id = 0; id < 49; ++id) {
        const TagInfo* tag = info.GetNextTag(iterator);
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(Copy(*tag).id, id);
        // After a record is returned the position is one past its id, so it also tells how many
        // records have been delivered.
        EXPECT_EQ(iterator, id + 1);
    }
    // Asked twice at the end, to show that the first null does not reset the position or push it
    // beyond 49.
    EXPECT_EQ(info.GetNextTag(iterator), nullptr);
    EXPECT_EQ(iterator, 49);
    EXPECT_EQ(info.GetNextTag(iterator), nullptr);
    EXPECT_EQ(iterator, 49);
}

TEST(Quern4Catalogue, IterationsOverOneSelectionRunSideBySide)
{
    KOC_Quern4Info info("70710");
    // Each walk keeps its own position outside the object. Outer takes record 0, inner takes 0 and
    // 1, and outer then gets record 1. If the selection held a shared position, a and b would
    // already differ.
    unsigned short outer = info.GetTagIterator();
    unsigned short inner = info.GetTagIterator();
    const TagInfo* a = info.GetNextTag(outer);
    const TagInfo* b = info.GetNextTag(inner);
    const TagInfo* c = info.GetNextTag(inner);
    ASSERT_NE(c, nullptr);
    // Compares addresses: both walks must return the same record, not equal copies of it.
    EXPECT_EQ(a, b);
    EXPECT_EQ(Copy(*c).id, 1);
    EXPECT_EQ(info.GetNextTag(outer), c);
}

TEST(Quern4Catalogue, CommunicationModuleIsValidWithoutTags)
{
    KOC_Quern4Info info("70913");
    // A count of 0 does not tell a module without records from an unknown type; only IsValid()
    // does.
    EXPECT_TRUE(info.IsValid());
    EXPECT_EQ(info.GetCountOfTags(), 0);
    unsigned short iterator = info.GetTagIterator();
    EXPECT_EQ(info.GetNextTag(iterator), nullptr);
    EXPECT_EQ(iterator, 0);
}

TEST(Quern4Catalogue, LookupsOfAnythingButAWholeTypeStringSelectNothing)
{
    // Near misses of 70510 by a space, a line feed, a missing or an added digit, along with full
    // module names, which are not accepted as keys. A null pointer must be accepted by the
    // constructor and give an invalid selection.
    const char* const misses[] = {"4-fold Input Module 70510", " 70510", "70510 ", "7051",
                                  "705100", "70500", "", "70510\n", "COMMUNICATION MODULE 70913",
                                  nullptr};
    for (const char* type : misses) {
        SCOPED_TRACE(type != nullptr ? type : "(null)");
        KOC_Quern4Info info(type);
        EXPECT_FALSE(info.IsValid());
        EXPECT_EQ(info.GetCountOfTags(), 0);
        // Starting at 3 and not at 0 makes a reset visible as well as an advance.
        unsigned short iterator = 3;
        EXPECT_EQ(info.GetNextTag(iterator), nullptr);
        EXPECT_EQ(iterator, 3);
    }
}

TEST(Quern4Catalogue, DefaultValuesCopyIntoAlignedVariants)
{
    KOC_Quern4Info info("70680");
    unsigned short iterator = info.GetTagIterator();
    // The first two records are taken because their defaults differ in kind: the signature holds a
    // VT_I4, the placeholder at position 1 a VT_EMPTY.
    const TagInfo* signature = info.GetNextTag(iterator);
    const TagInfo* placeholder = info.GetNextTag(iterator);
    ASSERT_NE(placeholder, nullptr);

    VARIANT value;
    // A local VARIANT starts with undefined contents, so it is set to VT_EMPTY before it is handed
    // over.
    VariantInit(&value);
    ASSERT_EQ(signature->CopyDefaultValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 0xE1);
    // Uses the same variable again, so the earlier VT_I4 with 0xE1 must really be replaced; a copy
    // that skipped empty defaults would leave it in place.
    ASSERT_EQ(placeholder->CopyDefaultValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&value), S_OK);
}

TEST(Quern4Catalogue, VersionIsTheServersVersion)
{
    // The version is read without a selection. The three numbers are literals, so raising any of
    // them in the class means changing it here too.
    EXPECT_EQ(KOC_Quern4Info::GetMajorVersion(), 3);
    EXPECT_EQ(KOC_Quern4Info::GetMinorVersion(), 56);
    EXPECT_EQ(KOC_Quern4Info::GetBuildVersion(), 4);
}

} // namespace
