// The module types and the tag records of their process images.
//
// Every tag array uses fixed positions, so a record number means the same in
// every type:
//   0        module type signature (status tag, the type code as reference)
//   1        placeholder
//   2 to 4   module status tags
//   5 to 8   diagnosis bits
//   9 to 40  inputs
//   41 to 48 outputs
// Only the records that a type names are listed below; MakeTags fills in the
// status records and makes every other position a placeholder. The tables are
// built by the compiler, so loading the library runs no code; their default
// values are plain numbers that own nothing, so nothing is released either.
#include <array>
#include <cstddef>

#include "KOC_Quern4Info_internal.h"

namespace {

using TagInfo = KOC_Quern4Info::TagInfo;
using ModuleInfo = KOC_Quern4Info::ModuleInfo;

// A named record of a type's layout; VT_BOOL unless said otherwise.
struct NamedTag {
    // Serves both as the index MakeTags writes to and as the id stored in the finished record, so
    // the two cannot drift apart. Valid values run from 5 to one below the type's record count.
    unsigned short id;
    // Must hold at least one character. MakeTags takes an empty name as the mark of a free
    // position, so an entry with an empty name would not be seen as taking its place.
    const char* name;
    // Only the pointer is copied into the tag record, so the text has to live as long as the
    // tables do; string literals meet this.
    const char* description;
    // The initializer lets a layout row leave the type out: {41, "z22", "..."} becomes a VT_BOOL
    // tag, while rows for numbers such as "Duration" add VT_I4 as a fourth value.
    VARTYPE varType = VT_BOOL;
};

// Builds the reference value of a status tag as a constant expression, which the constexpr tables
// need. A plain number holds no string or object, so a shallow copy of it is complete and needs no
// VariantClear.
constexpr VARIANT I4(LONG value)
{
    // The braces zero the whole structure first. Without them, fields not set below would be
    // indeterminate, and a constant table cannot be built from such a value.
    VARIANT v{};
    // The type mark and the union member set next belong together: a reader picks the member by
    // vt, so changing one means changing the other.
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// A status tag: compared with its reference value, and reported with its
// error code when the two differ.
constexpr TagInfo StatusTag(unsigned short id, VARTYPE varType, const char* name,
                            VARIANT reference, ULONG errorCode, const char* description)
{
    // The values follow the declaration order of TagInfo, and the literal 1 is its control field.
    // kReady, for example, becomes {4, VT_BOOL, "Ready", 1, I4(1), 0x2000, text}. Reordering the
    // fields of TagInfo means reordering this list and the one in PlainTag.
    return {id, varType, name, 1, reference, errorCode, description};
}

// Makes a record without a reference value, for the named tags of the layouts as well as for
// placeholders. The two kinds differ only in whether the name and description are empty.
constexpr TagInfo PlainTag(unsigned short id, VARTYPE varType, const char* name,
                           const char* description)
{
    // The empty braces give a zeroed VARIANT, and zero is VT_EMPTY. Together with control 0 and
    // error code 0 this tells a reader that there is nothing to compare the tag with.
    return {id, varType, name, 0, VARIANT{}, 0, description};
}

// An unused position still carries its own id and a valid type, and its texts are empty strings
// instead of null, so a walk over all records can read every field without a special case.
// MakeTags also recognises a free position by this empty name.
constexpr TagInfo Placeholder(unsigned short id) { return PlainTag(id, VT_BOOL, "", ""); }

// The status records every type with tags shares (record 0 differs by its
// type code only).
constexpr TagInfo Signature(BYTE typeCode)
{
    // BYTE is unsigned, so widening to LONG keeps codes above 0x7F positive: 0xE1 is stored as
    // 225, not as -31. This is the one status tag of type VT_I4, since it carries a code and not a
    // state.
    return StatusTag(0, VT_I4, "Signature", I4(typeCode), 0x10000, "Module Type");
}
// The error codes of the four status tags are separate bits (0x100, 0x1000, 0x2000 and 0x10000),
// so several of them can be combined in one ULONG and still be told apart. A new status tag needs
// a bit of its own to keep this.
constexpr TagInfo kNoResponse = StatusTag(2, VT_BOOL, "NoResponse", I4(0), 0x1000, "Module removed");
// In order while the tag reads 0, like NoResponse; a differing value stands for error code 0x100.
constexpr TagInfo kCommError =
    StatusTag(3, VT_BOOL, "CommError", I4(0), 0x100, "Communication with module not o.k.");
// Opposite sense to the two tags before it: here 1 is the good state, and 0 stands for the error
// 0x2000. The reference is a VT_I4 holding 1 although the tag itself is VT_BOOL, and it is not the
// same number as VARIANT_TRUE, which is -1. A comparison has to take the two types into account.
constexpr TagInfo kReady =
    StatusTag(4, VT_BOOL, "Ready", I4(1), 0x2000, "Module in slot, communication o.k.");

// The diagnosis bits, listed per type where it has them.
constexpr NamedTag kU = {5, "U", "Operating voltage too low, no RDY"};
// Shares position 6 with kFBSpaced, so a layout may name one of the two but not both; the second
// would find the position taken and stop the build.
constexpr NamedTag kFB = {6, "FB", "Module error,ERR"};
// Differs from kFB only in the blank within its description. It is kept apart so that the text of
// type 70530 stays exactly as it is.
constexpr NamedTag kFBSpaced = {6, "FB", "Module error, ERR"};
// A layout that leaves this bit out, such as that of 70530 or 70620, keeps a placeholder at
// position 7; the records after it do not move up.
constexpr NamedTag kFL = {7, "FL", "Current in input circuits not o.k., LS, LB"};
// Takes the last diagnosis position. Among the layouts here, only those of the output modules
// 70530 to 70550 and the relay amplifiers 70560 to 70590 name it.
constexpr NamedTag kUL = {8, "UL", "No voltage LL+ for amplifiers"};

// The tag array of a type with `count` records, type code `typeCode` and the
// named records of `layout`. A layout that names a status position, a
// position twice or one past the end does not compile.
template <std::size_t count, std::size_t named>
constexpr std::array<TagInfo, count> MakeTags(BYTE typeCode, const NamedTag (&layout)[named])
{
    // Value-initialized because the array is filled by assignment afterwards, and constant
    // evaluation must not meet an indeterminate field.
    std::array<TagInfo, count> tags{};
    // Every position becomes a placeholder before anything else is written. This gives each record
    // an id equal to its index and a non-null name, which the check in the layout loop reads.
    for (std::size_t i = 0; i < count; ++i) {
        tags[i] = Placeholder(static_cast<unsigned short>(i));
    }
    // The status records replace placeholders 0, 2, 3 and 4, while 1 stays as it is. These fixed
    // indexes need a count of at least 5; the smallest in use is 34.
    tags[0] = Signature(typeCode);
    tags[2] = kNoResponse;
    tags[3] = kCommError;
    tags[4] = kReady;
    // Each entry goes to the position given by its id, so the order of rows in a layout has no
    // effect on the result. The number of rows is deduced from the array, which leaves only the
    // record count to be given by the caller.
    for (const NamedTag& tag : layout) {
        // The two range tests must come first: the short circuit keeps tags[tag.id] from being
        // read outside the array. With 34 records, for example, an id of 41 stops at the second
        // test. The lower bound protects the status records and also keeps position 1 free.
        if (tag.id < 5 || tag.id >= count || tags[tag.id].name[0] != '\0') {
            // Reaching a throw means the call is no constant expression. The tag arrays are
            // declared constexpr, so the compiler rejects the layout there and the exception is
            // not raised at run time.
            throw "tag position out of range or taken twice";
        }
        // Writing the non-empty name is also what marks the position as taken for the entries that
        // follow.
        tags[tag.id] = PlainTag(tag.id, tag.varType, tag.name, tag.description);
    }
    return tags;
}

// Takes the count from the array's type, so tagCount cannot disagree with the array that the
// record points to. Only the address is kept: the array must have static storage, as the kTags
// constants do, and a temporary must not be passed.
template <std::size_t count>
constexpr ModuleInfo Module(const char* type, const std::array<TagInfo, count>& tags,
                            const char* name)
{
    return {type, static_cast<unsigned short>(count), tags.data(), name};
}

// 4-fold input module.
constexpr NamedTag kLayout70510[] = {
    kFB, kFL,
    {41, "z22", "Output connector z22, Y1"},
    {42, "d22", "Output connector d22, Y2"},
    {43, "z24", "Output connector z24, Y3"},
    {44, "d24", "Output connector d24, Y4"},
};

// 2-fold input module.
constexpr NamedTag kLayout70520[] = {
    kU, kFB, kFL,
    {41, "d22", "Output connector d22, Y1"},
    {42, "d24", "Output connector d24, Y2"},
};

// 4-fold output module; its FB text has a blank after the comma.
constexpr NamedTag kLayout70530[] = {
    kU, kFBSpaced, kUL,
    {9, "z2", "Input contact z2, first AND"},
    {10, "d2", "Input contact d2, first AND"},
    {11, "z4", "Input contact z4, second AND"},
    {12, "d4", "Input contact d4, second AND"},
    {13, "z6", "Input contact z6, third AND"},
    {14, "d6", "Input contact d6, third AND"},
    {15, "z8", "Input contact z8, fourth AND"},
    {16, "d8", "Input contact d8, fourth AND"},
    {41, "d14", "Output contact d14, Y1"},
    {42, "d16", "Output contact d16, Y2"},
    {43, "d18", "Output contact d18, Y3"},
    {44, "d20", "Output contact d20, Y4"},
};

// Output modules 70540 and 70550.
constexpr NamedTag kLayout70540[] = {
    kU, kFB, kFL, kUL,
    {9, "z2", "Input contact z2, AND"},
    {10, "d2", "Input contact d2, AND"},
    {11, "z4", "Input contact z4, OR"},
    {12, "d4", "Input contact d4, OR"},
    {41, "d10", "Output contact d10, YI"},
    {42, "d18", "Output contact d18, Y0"},
};

// 2-fold relay amplifiers 70560 to 70590.
constexpr NamedTag kLayout70560[] = {
    kU, kFB, kFL, kUL,
    {9, "z16", "Input contact z16, first AND"},
    {10, "d16", "Input contact d16, first AND"},
    {11, "z18", "Input contact z18, pre OR first AND"},
    {12, "d18", "Input contact d18, pre OR first AND"},
    {13, "z20", "Input contact z20, second AND"},
    {14, "d20", "Input contact d20, second AND"},
    {15, "z22", "Input contact z22, pre OR second AND"},
    {16, "d22", "Input contact d22, pre OR second AND"},
    {41, "z24", "Output contact z24, first AND"},
    {42, "d4", "Output contact d4, relay contact first AND"},
    {43, "d24", "Output contact d24, second AND"},
    {44, "d10", "Output contact d10, relay contact second AND"},
};

// 4-fold relay amplifier.
constexpr NamedTag kLayout70610[] = {
    kU, kFB,
    {9, "z22", "Input contact z22, amplifier 1"},
    {10, "d22", "Input contact d22, amplifier 2"},
    {11, "z24", "Input contact z24, amplifier 3"},
    {12, "d24", "Input contact d24, amplifier 4"},
    {41, "(K1)", "Relay 1 energized K1"},
    {42, "(K2)", "Relay 2 energized K2"},
    {43, "(K3)", "Relay 3 energized K3"},
    {44, "(K4)", "Relay 4 energized K4"},
};

// 4-fold AND element.
constexpr NamedTag kLayout70620[] = {
    kU, kFB,
    {9, "z2", "Input contact z2, first AND"},
    {10, "d2", "Input contact d2, first AND"},
    {11, "z4", "Input contact z4, first AND"},
    {12, "d4", "Input contact d4, pre OR first AND"},
    {13, "z6", "Input contact z6, pre OR first AND"},
    {14, "d6", "Input contact d6, second AND"},
    {15, "z8", "Input contact z8, second AND"},
    {16, "d8", "Input contact d8, second AND"},
    {17, "z10", "Input contact z10, pre OR second AND"},
    {18, "d10", "Input contact d10, pre OR second AND"},
    {19, "z12", "Input contact z12, third AND"},
    {20, "d12", "Input contact d12, third AND"},
    {21, "z14", "Input contact z14, third AND"},
    {22, "d14", "Input contact d14, pre OR third AND"},
    {23, "z16", "Input contact z16, pre OR third AND"},
    {24, "d16", "Input contact d16, fourth AND"},
    {25, "z18", "Input contact z18, fourth AND"},
    {26, "d18", "Input contact d18, fourth AND"},
    {27, "z20", "Input contact z20, pre OR fourth AND"},
    {28, "d20", "Input contact d20, pre OR fourth AND"},
    {41, "z22", "Output contact z22, Y1"},
    {42, "d22", "Output contact d22, Y2"},
    {43, "z24", "Output contact z24, Y3"},
    {44, "d24", "Output contact d24, Y4"},
};

// 8-fold AND element.
constexpr NamedTag kLayout70630[] = {
    kU, kFB,
    {9, "z2", "Input contact z2, first AND"},
    {10, "d2", "Input contact d2, first AND"},
    {11, "z4", "Input contact z4, second AND"},
    {12, "d4", "Input contact d4, second AND"},
    {13, "z6", "Input contact z6, third AND"},
    {14, "d6", "Input contact d6, third AND"},
    {15, "z8", "Input contact z8, fourth AND"},
    {16, "d8", "Input contact d8, fourth AND"},
    {17, "z10", "Input contact z10, fifth AND"},
    {18, "d10", "Input contact d10, fifth AND"},
    {19, "z12", "Input contact z12, sixth AND"},
    {20, "d12", "Input contact d12, sixth AND"},
    {21, "z14", "Input contact z14, seventh AND"},
    {22, "d14", "Input contact d14, seventh AND"},
    {23, "z16", "Input contact z16, eighth AND"},
    {24, "d16", "Input contact d16, eighth AND"},
    {41, "z18", "Output contact z18, Y1"},
    {42, "d18", "Output contact d18, Y2"},
    {43, "z20", "Output contact z20, Y3"},
    {44, "d20", "Output contact d20, Y4"},
    {45, "z22", "Output contact z22, Y5"},
    {46, "d22", "Output contact d22, Y6"},
    {47, "z24", "Output contact z24, Y7"},
    {48, "d24", "Output contact d24, Y8"},
};

// Element combination.
constexpr NamedTag kLayout70640[] = {
    kU, kFB,
    {9, "z2", "Input contact z2, first AND"},
    {10, "d2", "Input contact d2, first AND"},
    {11, "z4", "Input contact z4, second AND"},
    {12, "d4", "Input contact d4, second AND"},
    {13, "z6", "Input contact z6, third AND"},
    {14, "d6", "Input contact d6, third AND"},
    {15, "z8", "Input contact z8, fourth AND"},
    {16, "d8", "Input contact d8, fourth AND"},
    {17, "z10", "Input contact z10, pre OR fourth AND"},
    {18, "d10", "Input contact d10, pre OR fourth AND"},
    {19, "z12", "Input contact z12, first OR"},
    {20, "d12", "Input contact d12, first OR"},
    {21, "z14", "Input contact z14, second OR"},
    {22, "d14", "Input contact d14, second OR"},
    {23, "z16", "Input contact z16, fifth AND"},
    {24, "d16", "Input contact d16, fifth AND"},
    {41, "z18", "Output contact z18, Y1, first AND"},
    {42, "d18", "Output contact d18, Y2, second AND"},
    {43, "z20", "Output contact z20, Y3, third AND"},
    {44, "d20", "Output contact d20, Y4, fourth AND"},
    {45, "z22", "Output contact z22, Y5, first OR"},
    {46, "d22", "Output contact d22, Y6, second OR"},
    {47, "d24", "Output contact d24, Y7, fifth AND"},
    {48, "z24", "Output contact z24, not Y7, fifth AND"},
};

// 8-fold OR element.
constexpr NamedTag kLayout70650[] = {
    kU, kFB,
    {9, "z2", "Input contact z2, first OR"},
    {10, "d2", "Input contact d2, first OR"},
    {11, "z4", "Input contact z4, second OR"},
    {12, "d4", "Input contact d4, second OR"},
    {13, "z6", "Input contact z6, third OR"},
    {14, "d6", "Input contact d6, third OR"},
    {15, "z8", "Input contact z8, fourth OR"},
    {16, "d8", "Input contact d8, fourth OR"},
    {17, "z10", "Input contact z10, fifth OR"},
    {18, "d10", "Input contact d10, fifth OR"},
    {19, "z12", "Input contact z12, sixth OR"},
    {20, "d12", "Input contact d12, sixth OR"},
    {21, "z14", "Input contact z14, seventh OR"},
    {22, "d14", "Input contact d14, seventh OR"},
    {23, "z16", "Input contact z16, eighth OR"},
    {24, "d16", "Input contact d16, eighth OR"},
    {41, "z18", "Output contact z18, Y1, first OR"},
    {42, "d18", "Output contact d18, Y2, second OR"},
    {43, "z20", "Output contact z20, Y3, third OR"},
    {44, "d20", "Output contact d20, Y4, fourth OR"},
    {45, "z22", "Output contact z22, Y5, fifth OR"},
    {46, "d22", "Output contact d22, Y6, sixth OR"},
    {47, "z24", "Output contact z24, Y7, seventh OR"},
    {48, "d24", "Output contact d24, Y8, eighth OR"},
};

// 4-fold blocking element.
constexpr NamedTag kLayout70660[] = {
    kU, kFB,
    {9, "d2", "Input contact d2, first blocking element"},
    {10, "d4", "Input contact d4, second blocking element"},
    {11, "d6", "Input contact d6, third blocking element"},
    {12, "d8", "Input contact d8, fourth blocking element"},
    {41, "d18", "Output contact d18, Y1, first blocking element"},
    {42, "z18", "Output contact z18, not Y1, first blocking element"},
    {43, "d20", "Output contact d20, Y2, second blocking element"},
    {44, "z20", "Output contact z20, not Y2, second blocking element"},
    {45, "d22", "Output contact d22, Y3, third blocking element"},
    {46, "z22", "Output contact z22, not Y3, third blocking element"},
    {47, "d24", "Output contact d24, Y4, fourth blocking element"},
    {48, "z24", "Output contact z24, not Y4, fourth blocking element"},
};

// 4-fold selection element (2oo3).
constexpr NamedTag kLayout70670[] = {
    kU, kFB,
    {9, "z2", "Input contact z2, first 2oo3 element"},
    {10, "d2", "Input contact d2, first 2oo3 element"},
    {11, "z4", "Input contact z4, first 2oo3 element"},
    {12, "z6", "Input contact z6, second 2oo3 element"},
    {13, "d6", "Input contact d6, second 2oo3 element"},
    {14, "z8", "Input contact z8, second 2oo3 element"},
    {15, "z10", "Input contact z10, third 2oo3 element"},
    {16, "d10", "Input contact d10, third 2oo3 element"},
    {17, "z12", "Input contact z12, third 2oo3 element"},
    {18, "z14", "Input contact z14, fourth 2oo3 element"},
    {19, "d14", "Input contact d14, fourth 2oo3 element"},
    {20, "z16", "Input contact z16, fourth 2oo3 element"},
    {41, "z22", "Output contact z22, Y1, first 2oo3 element"},
    {42, "z18", "Output contact z18, DF1, discrepancy first 2oo3 element"},
    {43, "d22", "Output contact d22, Y2, second 2oo3 element"},
    {44, "d18", "Output contact d18, DF2, discrepancy second 2oo3 element"},
    {45, "z24", "Output contact z24, Y3, third 2oo3 element"},
    {46, "z20", "Output contact z20, DF3, discrepancy third 2oo3 element"},
    {47, "d24", "Output contact d24, Y4, fourth 2oo3 element"},
    {48, "d20", "Output contact d20, DF4, discrepancy fourth 2oo3 element"},
};

// Time delay element, 34 records: inputs at 9 and 10, the residual delay
// time at 25, outputs at 26 and 27.
constexpr NamedTag kLayout70680[] = {
    kU, kFB, kFL,
    {9, "d2", "Input contact d2, control signal"},
    {10, "d4", "Input contact d4, changeover input"},
    {25, "Duration", "Residual delay time in seconds", VT_I4},
    {26, "d22", "Output contact d22, not Y"},
    {27, "d24", "Output contact d24, Y"},
};

// 4-fold time delay element.
constexpr NamedTag kLayout70690[] = {
    kU, kFB,
    {9, "d2", "Input contact d2, first delay-off element"},
    {10, "d4", "Input contact d4, second delay-off element"},
    {11, "d6", "Input contact d6, third delay-off element"},
    {12, "d8", "Input contact d8, fourth delay-off element"},
    {41, "d18", "Output contact d18, Y1, first delay-off element"},
    {42, "d20", "Output contact d20, Y2, second delay-off element"},
    {43, "d22", "Output contact d22, Y3, third delay-off element"},
    {44, "d24", "Output contact d24, Y4, fourth delay-off element"},
};

// 2-fold analogue limit monitor, 39 records: current values at 25 and 26,
// outputs at 27 to 31, limit values at 35 to 38.
constexpr NamedTag kLayout70710[] = {
    kU, kFB, kFL,
    {25, "CurrentValue1", "current value channel 1", VT_I4},
    {26, "CurrentValue2", "current value channel 2", VT_I4},
    {27, "d18", "Output contact d18, channel 1 limit 1"},
    {28, "d20", "Output contact d20, channel 1 limit 2"},
    {29, "d22", "Output contact d22, channel 2 limit 1"},
    {30, "d24", "Output contact d24, channel 2 limit 2"},
    {31, "z16", "Output contact z16, alarm output"},
    {35, "LimitValue1_1", "Channel 1 limit value 1", VT_I4},
    {36, "LimitValue1_2", "Channel 1 limit value 2", VT_I4},
    {37, "LimitValue2_1", "Channel 2 limit value 1", VT_I4},
    {38, "LimitValue2_2", "Channel 2 limit value 2", VT_I4},
};

// 4-fold fuse module.
constexpr NamedTag kLayout70730[] = {
    kU, kFB, kFL,
    {9, "z2-b2-d2", "Voltage at z2-b2-d2"},
    {10, "z6-b6-d6", "Voltage at z6-b6-d6"},
    {11, "z10-b10-d10", "Voltage at z10-b10-d10"},
    {12, "z14-b14-d14", "Voltage at z14-b14-d14"},
    {41, "d4", "Voltage at d4"},
    {42, "d8", "Voltage at d8"},
    {43, "d12", "Voltage at d12"},
    {44, "d16", "Voltage at d16"},
};

// 2-fold bypass module; the text of d2 ends with a comma and a blank.
constexpr NamedTag kLayout70740[] = {
    kU, kFB,
    {9, "z2", "Input contact z2, input 1"},
    {10, "z4", "Input contact z4, input 2"},
    {17, "S11", "Bypass switch 1"},
    {18, "S21", "Bypass switch 2"},
    {41, "d2", "Output contact d2, "},
    {42, "z6", "Output contact z6"},
    {43, "z8", "Output contact z8"},
    {44, "z10", "Output contact z10"},
    {45, "d4", "Output contact d4"},
    {46, "d6", "Output contact d6"},
    {47, "d8", "Output contact d8"},
    {48, "d10", "Output contact d10"},
};

// The tag arrays, one per type with tags.
constexpr auto kTags70510 = MakeTags<49>(0x11, kLayout70510);
// The count includes placeholders, and GetNextTag returns those too. Here 5 named and 4 status
// records leave 40 of the 49 as placeholders, so a caller that wants real tags has to skip empty
// names.
constexpr auto kTags70520 = MakeTags<49>(0x12, kLayout70520);
constexpr auto kTags70530 = MakeTags<49>(0x21, kLayout70530);
constexpr auto kTags70540 = MakeTags<49>(0x22, kLayout70540);
// Uses the layout of 70540 unchanged, so the two types differ only in the reference value of
// record 0, 0x23 against 0x22. An edit to kLayout70540 changes both.
constexpr auto kTags70550 = MakeTags<49>(0x23, kLayout70540);
// First of four types built from one layout, with the codes 0x31 to 0x34. The signature record is
// the only difference between their arrays, so a change to the shared layout reaches all four.
constexpr auto kTags70560 = MakeTags<49>(0x31, kLayout70560);
constexpr auto kTags70570 = MakeTags<49>(0x32, kLayout70560);
constexpr auto kTags70580 = MakeTags<49>(0x33, kLayout70560);
constexpr auto kTags70590 = MakeTags<49>(0x34, kLayout70560);
// The code follows on from the four relay amplifiers above, but the layout is its own: four inputs
// instead of eight, and neither FL nor UL.
constexpr auto kTags70610 = MakeTags<49>(0x35, kLayout70610);
constexpr auto kTags70620 = MakeTags<49>(0x41, kLayout70620);
// Element n has its inputs at 7 + 2n and 8 + 2n and its output at 40 + n. The eighth therefore
// uses 23, 24 and 48, which is the last record.
constexpr auto kTags70630 = MakeTags<49>(0x42, kLayout70630);
// The type codes do not rise with the type numbers: this one is 0x46, while 70650 to 70670 have
// 0x43 to 0x45. In this layout position 47 is d24 and 48 is z24, the reverse of 70630, so a
// connector has to be found by its name and not by its position.
constexpr auto kTags70640 = MakeTags<49>(0x46, kLayout70640);
constexpr auto kTags70650 = MakeTags<49>(0x43, kLayout70650);
// Each blocking element has one input but two outputs, the second inverted. Element n has its
// input at 8 + n and its outputs at 39 + 2n and 40 + 2n, so the third uses 11, 45 and 46.
constexpr auto kTags70660 = MakeTags<49>(0x44, kLayout70660);
// Three inputs per element, starting at 6 + 3n, and two outputs at 39 + 2n and 40 + 2n, the second
// being the discrepancy signal. The fourth element therefore uses 18 to 20, 47 and 48.
constexpr auto kTags70670 = MakeTags<49>(0x45, kLayout70670);
// Shorter than the usual 49 records, so positions 34 and above do not exist and a caller must not
// index 41 for an output here. Positions 28 to 33 are placeholders that still count towards the
// 34.
constexpr auto kTags70680 = MakeTags<34>(0xE1, kLayout70680);
constexpr auto kTags70690 = MakeTags<49>(0x51, kLayout70690);
// The count is one more than the highest named position, 38. Adding a tag at 39 or above needs a
// larger count here, or the range test in MakeTags stops the build.
constexpr auto kTags70710 = MakeTags<39>(0xF1, kLayout70710);
constexpr auto kTags70730 = MakeTags<49>(0x91, kLayout70730);
// The two bypass switches sit at 17 and 18, apart from the inputs at 9 and 10, and 11 to 16 remain
// placeholders. The gap has to stay, since closing it would change the ids of S11 and S21.
constexpr auto kTags70740 = MakeTags<49>(0x92, kLayout70740);

} // namespace

// The catalogue in its order: the order of every module iteration.
constexpr KOC_Quern4Info::ModuleInfo gQuern4Modules[kQuern4ModuleCount + 1] = {
    Module("70510", kTags70510, "4-fold Input Module 70510"),
    Module("70520", kTags70520, "2-fold Input Module 70520"),
    Module("70530", kTags70530, "4-fold Output Module 70530"),
    Module("70540", kTags70540, "Output Module 70540"),
    Module("70550", kTags70550, "Output Module 70550"),
    Module("70560", kTags70560, "2-fold Relay Amplifier 70560"),
    Module("70570", kTags70570, "2-fold Relay Amplifier 70570"),
    Module("70580", kTags70580, "2-fold Relay Amplifier 70580"),
    Module("70590", kTags70590, "2-fold Relay Amplifier 70590"),
    Module("70610", kTags70610, "4-fold Relay Amplifier 70610"),
    Module("70620", kTags70620, "4-fold AND Element 70620"),
    Module("70630", kTags70630, "8-fold AND Element 70630"),
    Module("70640", kTags70640, "Element Combination 70640"),
    Module("70650", kTags70650, "8-fold OR Element 70650"),
    Module("70660", kTags70660, "4-fold Blocking Element 70660"),
    Module("70670", kTags70670, "4-fold Selection Element 70670"),
    Module("70680", kTags70680, "Time Delay Element 70680"),
    Module("70690", kTags70690, "4-fold Time Delay Element 70690"),
    Module("70710", kTags70710, "2-fold analogue Limit Monitor 70710"),
    // The communication module has no process image of its own.
    {"70913", 0, nullptr, "Communication Module 70913"},
    Module("70730", kTags70730, "4-fold Fuse Module 70730"),
    Module("70740", kTags70740, "2-fold Bypass Module 70740"),
    {nullptr, 0, nullptr, nullptr},
};
