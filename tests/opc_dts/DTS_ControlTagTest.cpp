// Control tags of Quern4 modules driving their pool's error word and the
// module's quality, the equality of values behind them, and read/write tag
// pairs: forwarding, one pair per write tag, and the pair's end.
#include "DTS_EnControlTag.h"
#include "DTS_EnPool.h"
#include "DTS_EnRWTag.h"
#include "../support/DTS_FakeDeviceStrategy.h"
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "DTS_TestLink.h"
#include "DTS_TestTree.h"
#include "DTS_TestValues.h"
#include "DTS_Variant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds control tags with raw bytes and follows the effect: a value that differs from the tag's
// reference sets the tag's bits in the module's error word, and that word decides the quality of
// the module's other tags too. The comparison behind this is tested on bare variants. The second
// fixture joins a read/write tag to a write tag: a client's write to the first is unscaled and
// handed to the second, which alone reaches the device strategy. Each tag of a pair knows the
// other, so the tests also destroy either one first. A tag is removed from its pool before it is
// deleted.
void SetBool(Var& var, bool value)
{
    // Frees a string or array the variant may still own; overwriting the type first would lose it.
    VariantClear(&var.v);
    var.v.vt = VT_BOOL;
    // VARIANT_TRUE is -1, all 16 bits set, so a boolean true is not the number 1.
    var.v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Streams `bytes` into the tag as a read response does.
void Read(DTS_EnTag* tag, const Bytes& bytes)
{
    Sys_ReadCursor cursor(bytes.data(), bytes.size());
    tag->StreamIn(cursor);
    ASSERT_FALSE(cursor.IsShort());
}

//   Root ─ 5 Res ─ 5 Link (connected) ─ 3 Module (read) ─ 1 the control tag, 2 Value
class DTS_ControlTagTest : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: each node needs the parent
    // declared above it, and the guard and the strategy outlive the whole tree.
    KOC_DataTreeGuard guard;
    DTS_FakeDeviceStrategy strategy;
    DTS_Root root;
    DTS_Resource* res = AddNode<DTS_Resource>(&root, 5, "Res");
    DTS_KKLink* link = MakeConnectedLink();
    DTS_Quern4Module* module = MakeReadModule();
    DTS_EnTag* value = MakeValueTag();

    DTS_KKLink* MakeConnectedLink()
    {
        auto* made = AddNode<DTS_KKLink>(res, 5, "Link", false);
        made->SetConnectionState(true, 1);
        return made;
    }

    // A module whose first read response on channel 1 has come in.
    DTS_Quern4Module* MakeReadModule()
    {
        auto* made = AddNode<DTS_Quern4Module>(link, 3, "Module");
        made->ChannelAnswered(1);
        return made;
    }

    DTS_EnTag* MakeValueTag()
    {
        auto* tag = AddNode<DTS_EnTag>(module, 2, "Value");
        Var zero;
        SetI4(zero, 0);
        tag->PutValue(&zero.v);
        EXPECT_TRUE(tag->SetDDType(DTS_EnTag::DD_WORD, false));
        return tag;
    }

    // A control tag holding `initial`, with its reference and bits.
    DTS_EnControlTag* MakeControlTag(const char* name, uint8_t ddType, const VARIANT& reference,
                                     uint32_t errorCode, const VARIANT& initial)
    {
        // Each control tag takes ID 1 in the module, so the loops below remove and delete one tag
        // before they make the next.
        auto* tag = AddNode<DTS_EnControlTag>(module, 1, name);
        // The reference and the bits are in place before the value, so the initial value is
        // already judged when this returns: false against reference 1 leaves the module's bit set
        // without any Read.
        tag->SetReferenceValue(&reference);
        tag->SetErrorCode(errorCode);
        tag->PutValue(&initial);
        EXPECT_TRUE(tag->SetDDType(ddType, false));
        return tag;
    }
};

TEST_F(DTS_ControlTagTest, aValueOtherThanTheReferenceSetsTheTagsBitsAndTheModulesQuality)
{
    struct Case {
        const char* name;
        uint8_t ddType;
        Bytes inOrder;   // little-endian, as Quern4 tags are
        Bytes outOfOrder;
        uint32_t bits;
        uint16_t quality;
    };
    const Case cases[] = {
        // "Ready": reference VT_I4 1 against a boolean value.
        {"Ready", DTS_EnTag::DD_BOOL, {1}, {0}, DTS_EnPool::ERROR_NOT_READY, 0x0C},
        // "Signature": reference VT_I4 0x1234, the module's type code.
        {"Signature", DTS_EnTag::DD_WORD, {0x34, 0x12}, {0x35, 0x12}, DTS_EnPool::ERROR_SIGNATURE,
         0x04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Var reference;
        Var initial;
        // The boolean is held as VT_BOOL against a VT_I4 reference and matches by being nonzero.
        // The word needs VT_I4 on both sides, because equal numbers of different types are not
        // equal.
        if (c.ddType == DTS_EnTag::DD_BOOL) {
            SetI4(reference, 1);
            SetBool(initial, true);
        } else {
            SetI4(reference, 0x1234);
            SetI4(initial, 0x1234);
        }
        DTS_EnControlTag* tag = MakeControlTag(c.name, c.ddType, reference.v, c.bits, initial.v);
        ASSERT_EQ(module->Errors(), 0u);

        // For "Signature" the bytes 35 12 give 0x1235 against the reference 0x1234, so the bits
        // are set. The Value tag gets no data here; its quality changes only through the module's
        // error word.
        Read(tag, c.outOfOrder);
        EXPECT_EQ(module->Errors(), c.bits);
        EXPECT_EQ(tag->Quality(), c.quality);
        EXPECT_EQ(value->Quality(), c.quality);

        // Reading the reference value again is enough to take the bits back; no ClearErrors is
        // needed.
        Read(tag, c.inOrder);
        EXPECT_EQ(module->Errors(), 0u);
        EXPECT_EQ(value->Quality(), 0xC0);

        ASSERT_TRUE(module->Remove(tag));
        delete tag;
    }
}

TEST_F(DTS_ControlTagTest, aRefreshOfThePoolLeavesTheBitsOfAControlTagThatIsOutOfOrder)
{
    Var reference;
    Var initial;
    SetI4(reference, 1);
    SetBool(initial, false);
    MakeControlTag("Ready", DTS_EnTag::DD_BOOL, reference.v, DTS_EnPool::ERROR_NOT_READY,
                   initial.v);
    ASSERT_EQ(module->Errors(), DTS_EnPool::ERROR_NOT_READY);

    // Entering test mode clears every bit; the refresh stores the values
    // again and the tag sets its bit at once.
    module->ClearErrors(DTS_EnPool::ALL_ERRORS);
    EXPECT_EQ(module->Errors(), DTS_EnPool::ERROR_NOT_READY);
    // The refresh also leaves the sibling at the control tag's quality, not at 0xC0.
    EXPECT_EQ(value->Quality(), 0x0C);
}

TEST(DTS_VariantEqual, valuesAreEqualByTypeAndTheirOwnWidthOfData)
{
    struct Row {
        const char* what;
        VARTYPE typeA;
        uint64_t bitsA;
        VARTYPE typeB;
        uint64_t bitsB;
        bool equal;
    };
    // Each pair shows how much of the data counts. 0x0103 and 0x0203 share the low byte 03 and are
    // equal as VT_UI1; 0x100000007 cut to 32 bits is 7. 0.0 and -0.0 differ in their bits but are
    // equal, so reals are compared as numbers.
    const Row rows[] = {
        {"R8 1.0, 1.0", VT_R8, std::bit_cast<uint64_t>(1.0), VT_R8, std::bit_cast<uint64_t>(1.0),
         true},
        {"R8 0.0, -0.0", VT_R8, std::bit_cast<uint64_t>(0.0), VT_R8,
         std::bit_cast<uint64_t>(-0.0), true},
        {"I4 5, I2 5", VT_I4, 5, VT_I2, 5, false},
        {"I2 5, 6", VT_I2, 5, VT_I2, 6, false},
        {"UI1 by its byte", VT_UI1, 0x0103, VT_UI1, 0x0203, true},
        {"BOOL by 16 bits", VT_BOOL, 0xFFFF, VT_BOOL, 0x1FFFF, true},
        {"I4 by 32 bits", VT_I4, 0x100000007, VT_I4, 7, true},
        {"R4 0.5, 0.5", VT_R4, std::bit_cast<uint32_t>(0.5f), VT_R4,
         std::bit_cast<uint32_t>(0.5f), true},
        {"EMPTY", VT_EMPTY, 0, VT_EMPTY, 0, true},
        {"NULL", VT_NULL, 0, VT_NULL, 0, true},
        {"I8 by all bytes", VT_I8, 1, VT_I8, 1, true},
        {"I8 differing", VT_I8, 1, VT_I8, 2, false},
    };
    for (const Row& row : rows) {
        VARIANT a;
        VARIANT b;
        VariantInit(&a);
        VariantInit(&b);
        a.vt = row.typeA;
        // ullVal fills all eight bytes of the union, so the bytes beyond a narrow type's width
        // hold known leftovers. No row uses a type that owns memory, so the variants need no
        // clearing.
        a.ullVal = row.bitsA;
        b.vt = row.typeB;
        b.ullVal = row.bitsB;
        EXPECT_EQ(DTS_VariantEqual(a, b), row.equal) << row.what;
    }
}

TEST(DTS_VariantEqual, textsCompareByBytesAndArraysOnlyAsTheSameObject)
{
    Var abc;
    Var abc2;
    Var abd;
    Var empty;
    Var missing;
    SetText(abc, "abc");
    SetText(abc2, "abc");
    SetText(abd, "abd");
    SetText(empty, "");
    // A VT_BSTR with a null pointer is a valid empty text and must equal "".
    missing.v.vt = VT_BSTR;
    missing.v.bstrVal = nullptr;
    EXPECT_TRUE(DTS_VariantEqual(abc.v, abc2.v));
    EXPECT_FALSE(DTS_VariantEqual(abc.v, abd.v));
    EXPECT_TRUE(DTS_VariantEqual(empty.v, missing.v));

    Var array;
    Var same;
    SetI4Array(array, {1, 2});
    SetI4Array(same, {1, 2});
    // Equal elements are not enough: the two arrays both hold 1 and 2 but are separate objects.
    EXPECT_FALSE(DTS_VariantEqual(array.v, same.v));
    EXPECT_TRUE(DTS_VariantEqual(array.v, array.v));
}

TEST_F(DTS_ControlTagTest, aBooleanMatchesAReferenceOfAnyTypeByBeingZeroAlike)
{
    struct Row {
        VARTYPE referenceType;
        LONG reference;
        bool value;
        bool matches;
    };
    // Only zero or nonzero matters, so 7 matches true although true is stored as -1. 0x10000 has
    // its low 16 bits zero and therefore counts as false.
    const Row rows[] = {
        {VT_BOOL, static_cast<SHORT>(0xFFFF), true, true},
        {VT_I4, 7, true, true},
        {VT_I4, 7, false, false},
        {VT_I4, 0, false, true},
        {VT_I4, 1, false, false},
        {VT_I4, 0x10000, true, false}, // only the low 16 bits count
    };
    Var initial;
    SetBool(initial, true);
    for (const Row& row : rows) {
        Var reference;
        SetI4(reference, row.reference);
        // Only the type is replaced; the number stays in the union. For the VT_BOOL row the LONG
        // is -1, whose low 16 bits are the 0xFFFF that boolVal reads.
        reference.v.vt = row.referenceType;
        DTS_EnControlTag* tag =
            MakeControlTag("Ready", DTS_EnTag::DD_BOOL, reference.v, 0x2000, initial.v);
        Var probe;
        SetBool(probe, row.value);
        // The probe is judged, not the tag's stored value, which is true in every row.
        EXPECT_EQ(tag->IsReferenceValue(probe.v), row.matches)
            << row.referenceType << " " << row.reference << " " << row.value;
        ASSERT_TRUE(module->Remove(tag));
        delete tag;
    }
}

//   Root ─ 5 Res ─ 5 Link ─ 1 WritePool ─ 4 W (write tag, invisible)
//                         └ 2 ReadPool ─ 4 RW (read/write tag, scaled 0..100 to 0..1000)
// The write pool comes first, so the tree's end destroys the write tag first.
class DTS_RWPairTest : public testing::Test, public DTS_TestLink {
protected:
    // The order matters: both pools must exist before their tags, and w before rw, whose
    // constructor takes it.
    DTS_EnPool* writePool = AddNode<DTS_EnPool>(link, 1, "WritePool");
    DTS_EnPool* readPool = AddNode<DTS_EnPool>(link, 2, "ReadPool");
    DTS_EnRWWriteTag* w = MakeWriteTag();
    DTS_EnRWTag* rw = MakeRWTag();

    // Gives both tags of the pair the same start, a VT_I2 zero of type DD_INT, so that they differ
    // only in rights and scaling.
    static void Init(DTS_EnTag* tag, uint32_t rights)
    {
        Var zero;
        SetI2(zero, 0);
        tag->PutValue(&zero.v);
        EXPECT_TRUE(tag->SetDDType(DTS_EnTag::DD_INT, false));
        tag->SetAccessRights(rights);
    }

    DTS_EnRWWriteTag* MakeWriteTag()
    {
        auto* tag = AddNode<DTS_EnRWWriteTag>(writePool, 4, "W", false);
        Init(tag, DTS_Tag::RIGHTS_WRITE);
        return tag;
    }

    DTS_EnRWTag* MakeRWTag()
    {
        // The constructor itself registers the tag with w, before Add puts it into the pool. ID 4
        // is also w's ID, which is no clash because the pools differ.
        auto* tag = new DTS_EnRWTag(readPool, "RW", w, true);
        EXPECT_EQ(readPool->Add(4, tag), DTS_TagGroup::TAG_ADD_OK);
        Init(tag, DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE);
        tag->SetProcessLow(0);
        tag->SetProcessHigh(100);
        Var low;
        Var high;
        SetR8(low, 0);
        SetR8(high, 1000);
        // Property 103 is the low end and 102 the high end of the range the client sees; the
        // process range above is the one the device sees.
        tag->SetOwnProperty(103, &low.v);
        tag->SetOwnProperty(102, &high.v);
        return tag;
    }
};

TEST_F(DTS_RWPairTest, aClientWriteIsUnscaledAndForwardedToTheWriteTag)
{
    // A recognisable time stamp, so that a write which touched the read/write tag would show.
    const FILETIME before{1, 2};
    rw->SetTimeStamp(before);
    Var written;
    SetR8(written, 500.0);
    EXPECT_TRUE(rw->ItemSetValue(&written.v));

    EXPECT_EQ(w->Value().vt, VT_I2);
    // 500 of 0..1000 is half the range, hence 50 of 0..100, converted from VT_R8 to the write
    // tag's VT_I2.
    EXPECT_EQ(w->Value().iVal, 50);
    EXPECT_EQ(strategy.writes, std::vector<DTS_EnTag*>{w});
    // The read/write tag shows what is read back, not what was written.
    EXPECT_EQ(rw->Value().iVal, 0);
    EXPECT_EQ(rw->TimeStamp().dwLowDateTime, 1u);

    // Raw bits go to the write tag as they are.
    Var raw;
    // Scaled, 7 would become 0.7; the 7 found in the write tag shows that the raw path skips the
    // scaling.
    SetI2(raw, 7);
    EXPECT_TRUE(rw->ItemSetRawValue(&raw.v));
    EXPECT_EQ(w->Value().iVal, 7);
    EXPECT_EQ(rw->Value().iVal, 0);
    EXPECT_EQ(strategy.writes.size(), 2u);
}

TEST_F(DTS_RWPairTest, aValueThatDoesNotConvertLeavesTheWriteTagAlone)
{
    // Conversion to a number fails before anything is forwarded, so neither the write tag's value
    // nor the strategy sees the attempt.
    Var text;
    SetText(text, "abc");
    EXPECT_FALSE(rw->ItemSetValue(&text.v));
    EXPECT_EQ(w->Value().iVal, 0);
    EXPECT_TRUE(strategy.writes.empty());
}

TEST_F(DTS_RWPairTest, aSecondReadWriteTagForTheSameWriteTagStopsTheProgram)
{
    // The fixture's rw already holds the place at w, so this tag is the second. EXPECT_EXIT runs
    // the statement in a child process, so the fixture's own pair stays intact.
    EXPECT_EXIT(new DTS_EnRWTag(readPool, "Second", w, true), testing::ExitedWithCode(0x66),
                "iRWTag_p == 0");
    EXPECT_EXIT(new DTS_EnRWTag(readPool, "None", nullptr, true), testing::ExitedWithCode(0x66),
                "writeTag_p");
}

TEST_F(DTS_RWPairTest, destroyingTheWriteTagTakesTheReadWriteTagOutOfItsPool)
{
    // Remove only detaches w; it is the delete that takes rw out of the other pool. After that
    // neither a lookup by ID nor browsing finds rw, and the test does not touch it again.
    ASSERT_TRUE(writePool->Remove(w));
    delete w;
    EXPECT_EQ(readPool->Child(4), nullptr);
    DTS_TagList browsed;
    readPool->CollectNodes(browsed, DTS_Filter("", DTS_Filter::KIND_ANY), false);
    EXPECT_EQ(Names(browsed), "");
}

// The debug dumps append each class's own part to the tag's text.
TEST_F(DTS_RWPairTest, dumpsNameTheOtherTagOfThePairAndTheControlTagsReference)
{
    // Serves both dumps, since both tags have ID 4 and the two-byte type DD_INT.
    const std::string enTag = " ,DTS_EnTag iDDType: 3, iLocalDescrID: 4, iRemoteDescrID: 0, "
                              "iDDMemSize: 2, iDDTypeSize: 2, iIsModbusReal: 0";
    // Compares only the end of a dump. The min keeps the subtraction from wrapping when the dump
    // is shorter than expected; the whole text is then returned and the comparison fails in the
    // normal way.
    auto tail = [](const TOM_String& dump, size_t length) {
        const std::string text = dump.toStdString();
        return text.substr(text.size() - std::min(length, text.size()));
    };
    std::string expected = enTag + " ,DTS_EnTag iWriteTag_p (Parent/Tag): WritePool/W";
    EXPECT_EQ(tail(rw->Dump(), expected.size()), expected);
    expected = enTag + " ,DTS_EnRWWriteTag iRWTag_p (Parent/Tag): ReadPool/RW";
    EXPECT_EQ(tail(w->Dump(), expected.size()), expected);
    // With its partner gone, w prints its bare class name instead of a parent and tag.
    ASSERT_TRUE(readPool->Remove(rw));
    delete rw;
    expected = enTag + " DTS_EnRWWriteTag ";
    EXPECT_EQ(tail(w->Dump(), expected.size()), expected);

    struct Row {
        void (*set)(Var&);
        const char* text;
    };
    // The number after VT= is the variant's type. True prints as -1, a real with six decimals, and
    // a text only as "any", without its content.
    const Row rows[] = {
        {[](Var& v) { VariantClear(&v.v); }, "Invalid, VT=0"},
        {[](Var& v) { SetI2(v, -3); }, "-3, VT=2"},
        {[](Var& v) { SetBool(v, true); }, "-1, VT=11"},
        {[](Var& v) { SetI4(v, 70000); }, "70000, VT=3"},
        {[](Var& v) { SetR8(v, 1.5); }, "1.500000, VT=5"},
        {[](Var& v) { SetText(v, "x"); }, "any, VT=8"},
    };
    auto* control = new DTS_EnControlTag(readPool, "Ready", true);
    ASSERT_EQ(readPool->Add(9, control), DTS_TagGroup::TAG_ADD_OK);
    control->SetErrorCode(0x2000);
    for (const Row& row : rows) {
        Var reference;
        row.set(reference);
        control->SetReferenceValue(&reference.v);
        // The error code is printed in hexadecimal without a prefix: 0x2000 appears as 2000.
        expected = std::string(" ,DTS_EnControlTag: iReference Value= ") + row.text +
                   ", iErrorCode= 2000";
        EXPECT_EQ(tail(control->Dump(), expected.size()), expected);
    }
}

TEST_F(DTS_RWPairTest, destroyingTheReadWriteTagUnregistersIt)
{
    ASSERT_TRUE(readPool->Remove(rw));
    delete rw;
    // The destructor must clear w's pointer; otherwise w would keep a dangling one and the next
    // constructor would stop the program.
    EXPECT_EQ(w->RWTag(), nullptr);
    // A new read/write tag may register now.
    auto* again = new DTS_EnRWTag(readPool, "Again", w, true);
    EXPECT_EQ(readPool->Add(4, again), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EQ(w->RWTag(), again);
}

} // namespace
