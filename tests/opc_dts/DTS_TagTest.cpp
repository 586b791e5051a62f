// Tags: stored and scaled values, client writes, the tag's own OPC item
// properties, its property tags, detail columns and dump.
#include "DTS_EnPool.h"
#include "DTS_Filter.h"
#include "DTS_Item.h"
#include "DTS_KKLink.h"
#include "DTS_PropertyTag.h"
#include "DTS_Tag.h"
#include "DTS_TestTree.h"
#include "DTS_TestValues.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using PropertyTag = DTS_PropertyTag;

// A link whose connection state the test sets.
class TestLink : public DTS_KKLink
{
public:
    using DTS_KKLink::DTS_KKLink;
    // Writes the field alone; no item is marked, as the tests using it only read the state.
    void SetState(uint32_t state) { iConnectionState = state; }
};

// A tag whose raw writes the device side refuses.
class RefusingTag : public DTS_Tag
{
public:
    using DTS_Tag::DTS_Tag;
    // Stands for a device that turns the write down, so a test can see whether the refusal reaches
    // the caller.
    bool ItemSetRawValue(const VARIANT*) override { return false; }
};

//   Root ─ 1 Res ─ 5 Link (invisible) ─ 2 Pool ─ 1 Level (VT_I2, rights 3)
class DTS_TagTest : public testing::Test {
protected:
    KOC_DataTreeGuard guard;
    DTS_Root root;
    // The members below build the tree from the top down, each using the pointer set before it;
    // their order must not change.
    DTS_TagGroup* res = DTS_TestTree::AddGroup(&root, 1, "Res", true);
    TestLink* link = AddLink();
    DTS_EnPool* pool = AddPool();
    DTS_Tag* tag = AddTag(pool, 1, "Level");

    // Returns the derived type, since the tests need SetState, which DTS_KKLink does not have.
    TestLink* AddLink()
    {
        auto* node = new TestLink(res, "Link", false);
        EXPECT_EQ(res->Add(5, node), DTS_TagGroup::TAG_ADD_OK);
        return node;
    }
    DTS_EnPool* AddPool()
    {
        auto* node = new DTS_EnPool(link, "Pool", true);
        EXPECT_EQ(link->Add(2, node), DTS_TagGroup::TAG_ADD_OK);
        return node;
    }
    // Every tag starts with a VT_I2 zero and read/write rights. The stored type matters: with
    // scaling on, client writes are converted to it, and it sets the width of digit texts.
    template <class T = DTS_Tag>
    static T* AddTag(DTS_TagGroup* parent, uint32_t index, const char* name, bool visible = true)
    {
        auto* node = new T(parent, name, visible);
        EXPECT_EQ(parent->Add(index, node), DTS_TagGroup::TAG_ADD_OK);
        Var zero;
        SetI2(zero, 0);
        node->SetValue(&zero.v);
        node->SetAccessRights(DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE);
        return node;
    }

    // EU 0..100 over the process range 0..1000.
    void Scale(DTS_Tag* t)
    {
        Var high;
        // Only the high EU limit is set; the low one is left at the 0 of a fresh tag. A test that
        // changed property 103 before would get another scale.
        SetR8(high, 100.0);
        ASSERT_TRUE(t->SetOwnProperty(102, &high.v));
        t->SetProcessLow(0.0);
        t->SetProcessHigh(1000.0);
        // A failing ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(t->ScalingActive());
    }

    // The property tag `id` of `carrier`, making the container and group.
    static PropertyTag* AddProperty(DTS_Tag* carrier, uint32_t id, const char* name, bool visible = true)
    {
        // The container hangs beside the carrier in the same parent and holds one group per
        // carrier, filed under the carrier's index. Both are made on first use, so a second
        // property of the same carrier joins the existing group.
        DTS_TagGroup* parent = carrier->Parent();
        auto* container = static_cast<DTS_TagGroup*>(parent->Child(DTS_TagGroup::PROPERTY_CONTAINER_INDEX));
        if (container == nullptr) {
            container = DTS_TestTree::AddGroup(parent, DTS_TagGroup::PROPERTY_CONTAINER_INDEX,
                                               (parent->Name() + "_Properties").toLatin1().constData(), true);
        }
        auto* group = static_cast<DTS_TagGroup*>(container->Child(carrier->Index()));
        if (group == nullptr) {
            group = DTS_TestTree::AddGroup(container, carrier->Index(),
                                           carrier->Name().toLatin1().constData(), true);
        }
        // The property id becomes the index in the group, which is how FindPropertyTag can look it
        // up. SetPropertyCarrier is not called here.
        return AddTag<PropertyTag>(group, id, name, visible);
    }

    // A property that is not served comes back as a text of its own, so a table can expect it like
    // any value; the type is then left as the caller set it.
    static std::string Own(DTS_Tag* t, uint32_t id, VARTYPE* type = nullptr)
    {
        Var out;
        if (!t->GetOwnProperty(id, &out.v)) {
            return "(not served)";
        }
        if (type != nullptr) {
            *type = out.v.vt;
        }
        return Text(out.v);
    }
};

TEST_F(DTS_TagTest, scaledTagsReadInEuAndStoreClientWritesInTheirOwnType)
{
    // Scaling maps the process range 0..1000 to EU 0..100, so the stored 500 reads as 50. Reads
    // give VT_R8, and that is the canonical type, although the tag goes on storing VT_I2.
    Scale(tag);
    Var raw;
    SetI2(raw, 500);
    tag->PutValue(&raw.v);
    Var scaled;
    tag->ScaledValue(&scaled.v);
    EXPECT_EQ(scaled.v.vt, VT_R8);
    EXPECT_DOUBLE_EQ(scaled.v.dblVal, 50.0);
    EXPECT_EQ(tag->CanonicalDataType(), VT_R8);

    DTS_Item item(tag);
    item.SetChanged(false);
    const FILETIME before{1, 0};
    tag->SetTimeStamp(before);
    Var write;
    SetR8(write, 25.0);
    // The write takes the way back: 25 EU is 250 in process units, converted to the stored VT_I2.
    ASSERT_TRUE(tag->ItemSetValue(&write.v));
    EXPECT_EQ(tag->Value().vt, VT_I2);
    EXPECT_EQ(tag->Value().iVal, 250);
    EXPECT_TRUE(item.IsChanged());
    EXPECT_NE(tag->TimeStamp().dwLowDateTime, before.dwLowDateTime);

    // A value that does not fit the stored type is refused and changes nothing.
    item.SetChanged(false);
    tag->SetTimeStamp(before);
    // 1e9 EU would be 1e10 in process units, far beyond the 32767 a VT_I2 can hold. NaN and
    // infinity have no integer form at all.
    for (double eu : {1e9, -1e9, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity()}) {
        SetR8(write, eu);
        EXPECT_FALSE(tag->ItemSetValue(&write.v)) << eu;
    }
    SetText(write, "much");
    EXPECT_FALSE(tag->ItemSetValue(&write.v));
    EXPECT_EQ(tag->Value().iVal, 250);
    // The refusal must come before the stamp and the mark are touched, or clients would be told of
    // a change that did not happen.
    EXPECT_FALSE(item.IsChanged());
    EXPECT_EQ(tag->TimeStamp().dwLowDateTime, before.dwLowDateTime);
}

TEST_F(DTS_TagTest, emptyRangesAndArraysSwitchScalingOff)
{
    struct Row {
        double lowEu, highEu, processLow, processHigh;
        bool active;
    };
    // Scaling needs two ranges that are not empty; direction does not matter. The second row, EU
    // -5..5 over 20..4, runs backwards and is still active, while 7..7 and 3..3 each switch it off
    // from their own side.
    for (const Row& row : std::vector<Row>{{0, 100, 0, 1000, true},
                                           {-5, 5, 20, 4, true},
                                           {7, 7, 0, 1000, false},
                                           {0, 100, 3, 3, false},
                                           {0, 0, 0, 0, false}}) {
        Var low, high;
        SetR8(low, row.lowEu);
        SetR8(high, row.highEu);
        tag->SetOwnProperty(103, &low.v);
        tag->SetOwnProperty(102, &high.v);
        tag->SetProcessLow(row.processLow);
        tag->SetProcessHigh(row.processHigh);
        EXPECT_EQ(tag->ScalingActive(), row.active) << row.lowEu << " " << row.highEu;
        EXPECT_EQ(tag->CanonicalDataType(), row.active ? VT_R8 : VT_I2);
    }

    // Without scaling a client write is taken over as it is, type included.
    Var text;
    SetText(text, "open");
    ASSERT_TRUE(tag->ItemSetValue(&text.v));
    EXPECT_EQ(Text(tag->Value()), "open");

    Var array;
    SetI4Array(array, {1, 2});
    tag->PutValue(&array.v);
    Var high;
    // The last row left all four limits at 0. Raising both high limits gives valid ranges again,
    // so only the array can be what keeps scaling off.
    SetR8(high, 100.0);
    tag->SetOwnProperty(102, &high.v);
    tag->SetProcessHigh(1000.0);
    EXPECT_FALSE(tag->ScalingActive());
    EXPECT_EQ(tag->CanonicalDataType(), VT_ARRAY | VT_I4);
}

TEST_F(DTS_TagTest, ownPropertiesReadTheTagAndItsLimitValueFields)
{
    // A limit-value channel: in use (bit 15), mode 5, limit 0x123 per mille.
    Var value;
    // 0x8000 + 0x5000 + 0x123 = 32768 + 20480 + 291 = 53539. The fields show up again in the
    // table: the mode 5, the limit 291 and the same limit as 29.1 percent; 5105 is the whole value
    // divided by ten.
    SetI4(value, 0x8000 | (5 << 12) | 0x123);
    tag->PutValue(&value.v);
    tag->SetQuality(0xC0);
    tag->SetDescription("Tank level");
    tag->SetProcessLow(-2.5);
    tag->SetProcessHigh(8.0);
    Var eu;
    SetR8(eu, 1.5);
    tag->SetOwnProperty(103, &eu.v);
    tag->SetOwnProperty(102, &eu.v); // an empty EU range: no scaling
    TIME_ZONE_INFORMATION zone{};
    // The expected value of property 108 is taken from the machine running the test, so the test
    // holds in any time zone.
    GetTimeZoneInformation(&zone);

    struct Row {
        uint32_t id;
        VARTYPE type;
        std::string text;
    };
    for (const Row& row : std::vector<Row>{
             {1, VT_I2, "3"},
             {2, VT_I4, "53539"},
             {3, VT_I2, "192"},
             {5, VT_I4, "3"},
             {6, VT_R4, "15"},
             {101, VT_BSTR, "Tank level"},
             {102, VT_R8, "1.5"},
             {103, VT_R8, "1.5"},
             {108, VT_I4, std::to_string(zone.Bias)},
             {5100, VT_BOOL, "True"},
             {5101, VT_I2, "5"},
             {5102, VT_BSTR, "Rate-of-change monitoring: negative gradient"},
             {5103, VT_I4, "291"},
             {5104, VT_R4, "29.1"},
             {5105, VT_R4, "5353.9"},
             {5400, VT_R8, "-2.5"},
             {5401, VT_R8, "8"},
             {5402, VT_I4, "53539"},
         }) {
        // Starts as VT_EMPTY, which no row expects, so a property that is not served fails on its
        // type too.
        VARTYPE type = VT_EMPTY;
        EXPECT_EQ(Own(tag, row.id, &type), row.text) << row.id;
        EXPECT_EQ(type, row.type) << row.id;
    }

    // The timestamp is the UTC time as a date, not shifted to local time.
    const SYSTEMTIME when{2003, 3, 0, 5, 14, 7, 9, 42};
    FILETIME stamp{};
    ASSERT_TRUE(SystemTimeToFileTime(&when, &stamp));
    tag->SetTimeStamp(stamp);
    Var date;
    // Read with GetOwnProperty directly, since the value itself is needed for the conversion back
    // and not its text.
    ASSERT_TRUE(tag->GetOwnProperty(4, &date.v));
    ASSERT_EQ(date.v.vt, VT_DATE);
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(date.v.date, &back));
    EXPECT_EQ(back.wHour, 14);
    // A date counts days and keeps the time as a fraction, and the milliseconds must survive the
    // way there and back.
    EXPECT_EQ(back.wMilliseconds, 42);
}

TEST_F(DTS_TagTest, modeTextsExistForTheModesThatHaveOne)
{
    const std::vector<std::string> texts = {
        "Actuating direction of the linit value: L (Low)",
        "Actuating direction of the linit value: H (High)",
        "(not served)",
        "(not served)",
        "Rate-of-change monitoring: positive gradient",
        "Rate-of-change monitoring: negative gradient",
        "Rate-of-change monitoring: absolute gradient",
        "(not served)",
    };
    // The mode sits in bits 12 to 14, so the shift gives the values 0 to 7. Bit 15 stays clear,
    // and the mode is read all the same. Modes 2, 3 and 7 have no text, yet their number is still
    // served.
    for (LONG mode = 0; mode < 8; ++mode) {
        Var value;
        SetI4(value, mode << 12);
        tag->PutValue(&value.v);
        EXPECT_EQ(Own(tag, 5102, nullptr), texts[mode]) << mode;
        EXPECT_EQ(Own(tag, 5101, nullptr), std::to_string(mode));
    }
    Var out;
    SetI4(out, 77);
    // After the loop the tag holds mode 7, so the property without a text is reported as an
    // invalid id and not as an empty string.
    EXPECT_EQ(tag->GetProperty(5102, &out.v), OPC_E_INVALID_PID);
}

TEST_F(DTS_TagTest, unknownPropertyIdsAreInvalidAndLeaveTheOutputAlone)
{
    // Most ids lie in the gaps or at the edges of the served ranges: 5200 and 5203 enclose the
    // link state, and 7 follows the last of the low ids.
    for (uint32_t id : {0u, 7u, 100u, 104u, 107u, 5099u, 5106u, 5200u, 5203u, 5303u, 5403u, 9999u}) {
        Var out;
        // The 77 is a marker: a call that cleared or overwrote the output before finding the id
        // unknown would show.
        SetI4(out, 77);
        EXPECT_FALSE(tag->GetOwnProperty(id, &out.v)) << id;
        EXPECT_EQ(tag->GetProperty(id, &out.v), OPC_E_INVALID_PID) << id;
        EXPECT_EQ(out.v.vt, VT_I4);
        EXPECT_EQ(out.v.lVal, 77);
        EXPECT_FALSE(tag->SetOwnProperty(id, &out.v)) << id;
    }
    EXPECT_EQ(static_cast<uint32_t>(OPC_E_INVALID_PID), 0xC0040203u);
}

TEST_F(DTS_TagTest, binaryAndHexadecimalTextsHaveTheWidthOfTheValue)
{
    struct Row {
        void (*set)(Var&);
        std::string binary, hex;
    };
    // Digits are padded to the size of the stored type: 8, 16 and 32 binary digits, or 2, 4 and 8
    // hexadecimal ones. Negative numbers appear in two's complement, so -1 as VT_I2 is all ones. A
    // floating-point value has no such digits and gives "?".
    for (const Row& row : std::vector<Row>{
             {[](Var& v) { SetUI1(v, 10); }, "00001010", "0a"},
             {[](Var& v) { SetI2(v, -1); }, "1111111111111111", "ffff"},
             {[](Var& v) { SetI4(v, 5); }, "00000000000000000000000000000101", "00000005"},
             {[](Var& v) { SetR8(v, 1.5); }, "?", "?"},
         }) {
        Var value;
        row.set(value);
        tag->PutValue(&value.v);
        EXPECT_EQ(Own(tag, 5300), row.binary);
        EXPECT_EQ(Own(tag, 5301), row.hex);
    }
}

TEST_F(DTS_TagTest, digitWritesStoreRawBitsWithoutUnscaling)
{
    Scale(tag);
    Var digits;
    SetText(digits, "00fa");
    // 0x00fa is 250 and goes into the tag unchanged, so it then reads as 25 EU. A client write of
    // 250 would have been taken as EU and converted to 2500.
    ASSERT_TRUE(tag->SetOwnProperty(5301, &digits.v));
    EXPECT_EQ(tag->Value().vt, VT_I2);
    EXPECT_EQ(tag->Value().iVal, 250); // not 2500: the digits are process bits
    Var scaled;
    tag->ScaledValue(&scaled.v);
    EXPECT_DOUBLE_EQ(scaled.v.dblVal, 25.0);

    // Sixteen ones fill the VT_I2 completely and are taken as its bits, giving -1 instead of an
    // overflow.
    SetText(digits, "1111111111111111");
    ASSERT_TRUE(tag->SetOwnProperty(5300, &digits.v));
    EXPECT_EQ(tag->Value().iVal, -1);

    // A digit outside the base, an empty text, a blank inside and a seventeenth digit for a 16-bit
    // value are all refused, and the stored -1 stays.
    for (const char* bad : {"102", "", "1 0", "10000000000000000"}) {
        SetText(digits, bad);
        EXPECT_FALSE(tag->SetOwnProperty(5300, &digits.v)) << bad;
    }
    EXPECT_EQ(tag->Value().iVal, -1);

    Var array;
    SetI4Array(array, {1, 2});
    tag->PutValue(&array.v);
    // The digit is valid by itself; it is refused because the tag now holds an array.
    SetText(digits, "1");
    EXPECT_FALSE(tag->SetOwnProperty(5300, &digits.v));
}

TEST_F(DTS_TagTest, aDigitWriteThatIsNotTakenIsReportedAsFailed)
{
    // Digit writes go through ItemSetRawValue, which this tag overrides. Its refusal has to come
    // back out of SetOwnProperty, and the value stays at the 0 set by AddTag.
    RefusingTag* refusing = AddTag<RefusingTag>(pool, 9, "Refusing");
    Var digits;
    SetText(digits, "ff");
    EXPECT_FALSE(refusing->SetOwnProperty(5301, &digits.v));
    EXPECT_EQ(refusing->Value().iVal, 0);
}

TEST_F(DTS_TagTest, timeArraysReadAndWriteTheirFirstSixtyFourBits)
{
    Var time;
    // The first element is the low half and the second the high half: 1 * 4294967296 + 5 =
    // 4294967301. The third is no part of the time.
    SetI4Array(time, {5, 1, 9});
    tag->PutValue(&time.v);
    EXPECT_EQ(Own(tag, 5302), "4294967301");
    EXPECT_EQ(Text(tag->Value()), "5 :: 1");

    Var text;
    SetText(text, "-2");
    // -2 as 64 bits is 0xFFFFFFFF FFFFFFFE, so the low element becomes -2 and the high one -1. The
    // 9 behind them has to survive the write.
    ASSERT_TRUE(tag->SetOwnProperty(5302, &text.v));
    EXPECT_EQ(ArrayText(tag->Value()), "-2 -1 9");
    // Only the plain decimal form is taken: no letters behind it, no blank, plus sign or leading
    // zero in front. The last text is one above the largest signed 64-bit number.
    for (const char* bad : {"12x", " 12", "+12", "012", "", "9223372036854775808"}) {
        SetText(text, bad);
        EXPECT_FALSE(tag->SetOwnProperty(5302, &text.v)) << bad;
    }
    EXPECT_EQ(ArrayText(tag->Value()), "-2 -1 9");
}

TEST_F(DTS_TagTest, valuesWithoutATimeArrayAreNotReadAsTime)
{
    Var text;
    SetText(text, "7");
    struct Row {
        const char* what;
        void (*set)(Var&);
    };
    // A time needs two elements. Each of these values falls short in another way, and each must
    // read as "?" and refuse a write, so that nothing is read or written past the data.
    for (const Row& row : std::vector<Row>{
             {"no array", [](Var& v) { SetI4Array(v, {}, false); }},
             {"one element", [](Var& v) { SetI4Array(v, {4}); }},
             {"no elements", [](Var& v) { SetI4Array(v, {}); }},
             {"a number", [](Var& v) { SetI4(v, 4); }},
         }) {
        Var value;
        row.set(value);
        tag->PutValue(&value.v);
        EXPECT_EQ(Own(tag, 5302), "?") << row.what;
        EXPECT_FALSE(tag->SetOwnProperty(5302, &text.v)) << row.what;
        int64_t count = 0;
        // The static helpers are asked directly as well, so the refusal is shown to lie in them
        // and not only in the property code above them.
        EXPECT_FALSE(DTS_Tag::ReadTimeArray(tag->Value(), count)) << row.what;
        EXPECT_FALSE(DTS_Tag::WriteTimeArray(*tag->ItemValue(), 1)) << row.what;
    }
    Var oneElement;
    SetI4Array(oneElement, {4});
    tag->PutValue(&oneElement.v);
    // An array too short for a time is still an ordinary value and reads as such.
    EXPECT_EQ(ArrayText(tag->Value()), "4");
}

TEST_F(DTS_TagTest, rangeAndDescriptionWritesAreTakenWhenTheyConvert)
{
    DTS_Item item(tag);
    Var text;
    SetText(text, "12.5");
    // The text is converted to a number for each of the four limits in turn. The mark is cleared
    // on every pass, so each limit has to set it itself.
    for (uint32_t id : {102u, 103u, 5400u, 5401u}) {
        item.SetChanged(false);
        EXPECT_TRUE(tag->SetOwnProperty(id, &text.v)) << id;
        EXPECT_TRUE(item.IsChanged()) << id;
        EXPECT_EQ(Own(tag, id), "12.5");
    }
    EXPECT_FALSE(tag->ScalingActive()); // both ranges empty now
    Var high;
    SetR8(high, 20.0);
    // The process range becomes 12.5..20, but the EU range is still 12.5..12.5, and one empty
    // range is enough to keep scaling off. It starts only when property 102 is raised too.
    ASSERT_TRUE(tag->SetOwnProperty(5401, &high.v));
    EXPECT_FALSE(tag->ScalingActive());
    ASSERT_TRUE(tag->SetOwnProperty(102, &high.v));
    EXPECT_TRUE(tag->ScalingActive());

    SetText(text, "high");
    for (uint32_t id : {102u, 103u, 5400u, 5401u}) {
        EXPECT_FALSE(tag->SetOwnProperty(id, &text.v)) << id;
    }
    // The limit written last is still there, so a text that does not convert leaves the old number
    // in place.
    EXPECT_EQ(Own(tag, 102), "20");

    Var number;
    SetI4(number, 42);
    // The description takes any value that converts to text, so the number 42 is stored as "42".
    ASSERT_TRUE(tag->SetOwnProperty(101, &number.v));
    EXPECT_EQ(tag->Description(), QString("42"));
}

TEST_F(DTS_TagTest, linkStatePropertiesAreServedBelowALinkOnly)
{
    // The tag reaches the link as the parent of its pool. The state is read at the time of the
    // call, so the next SetState shows at once.
    link->SetState(DTS_KKLink::CONNECTED_CHANNEL_2);
    EXPECT_EQ(Own(tag, 5201), "2");
    EXPECT_EQ(Own(tag, 5202), "Connected on channel two");
    link->SetState(0);
    EXPECT_EQ(Own(tag, 5202), "Not connected");

    // A property tag's grandparent is the property container, a tag of a
    // plain group has a resource there: neither is asked of a link.
    PropertyTag* property = AddProperty(tag, 5201, "KOVA_CONNECTION_STATE");
    // This tag sits directly in Res, so two steps up lead to the root and not to a link.
    DTS_Tag* loose = AddTag(res, 3, "Loose");
    for (DTS_Tag* other : {static_cast<DTS_Tag*>(property), loose}) {
        Var out;
        // The ids are known, but without a link above they count as invalid, just like an id that
        // does not exist.
        EXPECT_FALSE(other->GetOwnProperty(5201, &out.v));
        EXPECT_FALSE(other->GetOwnProperty(5202, &out.v));
        EXPECT_EQ(other->GetProperty(5202, &out.v), OPC_E_INVALID_PID);
    }
}

TEST_F(DTS_TagTest, propertyTagsServeWhatTheTagDoesNotHold)
{
    PropertyTag* unit = AddProperty(tag, 100, "UNIT");
    Var text;
    SetText(text, "m");
    unit->SetValue(&text.v);
    unit->SetDescription("EU Units");
    AddProperty(tag, 106, "CLOSE", false);
    // Must follow an AddProperty call, since the property group does not exist before the first
    // one.
    AddTag(tag->PropertyGroup(), 200, "NoProperty"); // a tag, but no property tag

    Var out;
    // GetProperty asks the tag itself first and turns to the property tags only for an id the tag
    // does not serve; 100 is such an id, 101 is not.
    EXPECT_EQ(tag->GetProperty(100, &out.v), S_OK);
    EXPECT_EQ(Text(out.v), "m");
    EXPECT_EQ(tag->GetProperty(101, &out.v), S_OK); // own properties first
    EXPECT_EQ(tag->FindPropertyTag(100), unit);
    // Index 200 is taken in the group, but by a plain tag, and the lookup checks the kind as well
    // as the index.
    EXPECT_EQ(tag->FindPropertyTag(200), nullptr);

    TOM_String itemId;
    // An item ID exists only for a visible property tag. 106 is hidden, and 101 is served by the
    // tag itself without a node of its own that could have one.
    EXPECT_EQ(tag->LookupPropertyItemId(100, itemId), S_OK);
    EXPECT_EQ(itemId, QString("Res.Pool.Pool_Properties.Level.UNIT"));
    EXPECT_EQ(tag->LookupPropertyItemId(106, itemId), OPC_E_INVALID_PID); // invisible
    EXPECT_EQ(tag->LookupPropertyItemId(101, itemId), OPC_E_INVALID_PID);

    // The count covers all children of the group, the plain tag included. The arrays must be this
    // long, although the place of the plain tag stays unfilled.
    EXPECT_EQ(tag->PropertyCount(), 3u);
    DWORD ids[3] = {};
    LPOLESTR descriptions[3] = {};
    VARTYPE types[3] = {};
    EXPECT_EQ(tag->PropertyInfo(3, ids, descriptions, types), S_OK);
    EXPECT_EQ(ids[0], 100u);
    EXPECT_EQ(TOM_String(descriptions[0]), QString("EU Units"));
    EXPECT_EQ(types[0], VT_BSTR);
    EXPECT_EQ(ids[1], 106u);
    EXPECT_EQ(ids[2], 0u); // the plain tag is no property tag
    // The last text was never filled in; CoTaskMemFree accepts a null pointer, so the loop needs
    // no check.
    for (LPOLESTR description : descriptions) {
        CoTaskMemFree(description);
    }
    DWORD one[1] = {};
    LPOLESTR oneText[1] = {};
    VARTYPE oneType[1] = {};
    // With fewer places than properties, only as many entries as asked for are filled. The arrays
    // have a single element, so one more would be written past their end.
    tag->PropertyInfo(1, one, oneText, oneType);
    EXPECT_EQ(one[0], 100u);
    CoTaskMemFree(oneText[0]);

    DTS_Tag* bare = AddTag(pool, 2, "Bare");
    // Asking for the group does not create it: a tag without properties has none and counts zero.
    EXPECT_EQ(bare->PropertyGroup(), nullptr);
    EXPECT_EQ(bare->PropertyCount(), 0u);
}

TEST_F(DTS_TagTest, changesOfATagMarkTheItemsOfItsPropertiesToo)
{
    PropertyTag* unit = AddProperty(tag, 100, "UNIT");
    DTS_Item onTag(tag);
    DTS_Item onProperty(unit);
    DTS_Item onGroup(tag->PropertyGroup());
    for (DTS_Item* item : {&onTag, &onProperty, &onGroup}) {
        item->SetChanged(false);
    }
    // The mark goes from the tag to its property tags, because what they show is read from it. The
    // group in between has no value, and its item stays as it was.
    tag->SetQuality(0xC0);
    EXPECT_TRUE(onTag.IsChanged());
    EXPECT_TRUE(onProperty.IsChanged());
    EXPECT_FALSE(onGroup.IsChanged());
}

TEST_F(DTS_TagTest, destroyingATagDestroysItsPropertyGroup)
{
    PropertyTag* unit = AddProperty(tag, 100, "UNIT");
    DTS_Tag* other = AddTag(pool, 2, "Other");
    PropertyTag* otherUnit = AddProperty(other, 100, "UNIT");
    DTS_Item onProperty(unit);
    auto* container = static_cast<DTS_TagGroup*>(pool->Child(DTS_TagGroup::PROPERTY_CONTAINER_INDEX));
    ASSERT_EQ(container->Count(), 2u);

    // The tag is taken out of the pool before it is deleted, so its destructor has to find the
    // property group by the index it had. The other tag's group in the same container must stay.
    ASSERT_TRUE(pool->Remove(tag));
    delete tag;
    EXPECT_EQ(container->Count(), 1u);
    // The item outlives the property tag it was attached to; its pointer is cleared instead of
    // being left to dangle.
    EXPECT_EQ(onProperty.Element(), nullptr);
    EXPECT_EQ(other->FindPropertyTag(100), otherUnit);

    // A removed tag whose index another tag took over leaves that tag's group.
    ASSERT_TRUE(pool->Remove(other));
    // The new tag takes index 2 while the old one still exists. From then on the group under 2 is
    // the successor's, and deleting the old tag must not take it away.
    DTS_Tag* successor = AddTag(pool, 2, "Successor");
    delete other;
    EXPECT_EQ(successor->FindPropertyTag(100), otherUnit);
}

TEST_F(DTS_TagTest, detailColumnsShowTheTag)
{
    Scale(tag);
    Var raw;
    SetI2(raw, 500);
    tag->PutValue(&raw.v);
    tag->SetQuality(0xC0);
    tag->SetDescription("Tank level");
    // The expected time is formatted from the tag's own stamp, which PutValue and the setters may
    // have moved, so the test does not depend on the clock.
    TOM_String stamp;
    stamp.FormatFileTime(tag->TimeStamp());
    struct Row {
        DetailColumn column;
        std::string text;
    };
    // The value and data type columns show the scaled side: 500 is stored as VT_I2 but appears as
    // 50 and VT_R8.
    for (const Row& row : std::vector<Row>{{DETAIL_NAME, "Level"},
                                           {DETAIL_VALUE, "50"},
                                           {DETAIL_QUALITY, "Good"},
                                           {DETAIL_TIMESTAMP, stamp.toStdString()},
                                           {DETAIL_DATA_TYPE, "VT_R8"},
                                           {DETAIL_RIGHTS, "Read/Write"},
                                           {DETAIL_DESCRIPTION, "Tank level"}}) {
        TOM_String text;
        EXPECT_TRUE(tag->DetailText(row.column, text)) << row.column;
        EXPECT_EQ(text.toStdString(), row.text) << row.column;
    }
    // Filled beforehand, so the empty text after the call shows that a column the tag does not
    // have clears it.
    TOM_String text("x");
    EXPECT_FALSE(tag->DetailText(DETAIL_CONFIG_FILE, text));
    EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(tag->DetailText(DETAIL_SLOT, text));
}

// A client may hand its value by reference, pointing into memory that is
// gone after the call. Every road into the tag keeps what the reference
// pointed to, so the value still reads after the memory was freed (under
// the address sanitizer a kept pointer is a use after free).
TEST_F(DTS_TagTest, aValueByReferenceIsKeptAsWhatItPointedTo)
{
    auto* property = AddTag<PropertyTag>(pool, 7, "Loose"); // no carrier
    // One way of writing a value into a tag. PutValue and SetValue give no answer, so their
    // lambdas return true to fit the common signature.
    struct Write {
        const char* what;
        DTS_Tag* target;
        bool (*write)(DTS_Tag*, const VARIANT*);
    };
    const Write writes[] = {
        {"PutValue", tag, [](DTS_Tag* t, const VARIANT* v) { t->PutValue(v); return true; }},
        {"SetValue", tag, [](DTS_Tag* t, const VARIANT* v) { t->SetValue(v); return true; }},
        {"ItemSetValue", tag, [](DTS_Tag* t, const VARIANT* v) { return t->ItemSetValue(v); }},
        {"ItemSetRawValue", tag, [](DTS_Tag* t, const VARIANT* v) { return t->ItemSetRawValue(v); }},
        {"property write", property,
         [](DTS_Tag* t, const VARIANT* v) { return t->ItemSetValue(v); }},
    };
    // Each reference points into memory of its own, freed after the write.
    struct Reference {
        // The type the tag must hold afterwards: that of the value pointed to, without VT_BYREF.
        VARTYPE vt;
        const char* text;
        VARIANT (*make)();
        void (*free)(VARIANT&);
    };
    const Reference references[] = {
        {VT_I4, "42",
         [] {
             VARIANT ref;
             VariantInit(&ref);
             ref.vt = VT_BYREF | VT_I4;
             // On the heap, so that deleting it after the write makes a kept pointer detectable.
             ref.plVal = new LONG(42);
             return ref;
         },
         [](VARIANT& ref) { delete ref.plVal; }},
        {VT_BSTR, "Tank",
         [] {
             VARIANT ref;
             VariantInit(&ref);
             ref.vt = VT_BYREF | VT_BSTR;
             // Two allocations: the string, and the slot that points to it. The string has to be
             // freed first, since the slot is the only way to reach it.
             ref.pbstrVal = new BSTR(TOM_String("Tank").ToBSTR());
             return ref;
         },
         [](VARIANT& ref) {
             SysFreeString(*ref.pbstrVal);
             delete ref.pbstrVal;
         }},
        {VT_I2, "7",
         [] {
             VARIANT ref;
             VariantInit(&ref);
             ref.vt = VT_BYREF | VT_VARIANT;
             // Here the reference leads to a whole VARIANT, so the type to be kept is the inner
             // VT_I2 and not VT_VARIANT.
             ref.pvarVal = new VARIANT;
             VariantInit(ref.pvarVal);
             ref.pvarVal->vt = VT_I2;
             ref.pvarVal->iVal = 7;
             return ref;
         },
         [](VARIANT& ref) { delete ref.pvarVal; }},
    };
    for (const Write& w : writes) {
        for (const Reference& r : references) {
            SCOPED_TRACE(std::string(w.what) + " of " + r.text);
            VARIANT ref = r.make();
            EXPECT_TRUE(w.write(w.target, &ref));
            // Freed before anything is read back: the type and text checks below then work only on
            // what the tag has copied.
            r.free(ref);
            EXPECT_EQ(w.target->Value().vt, r.vt);
            TOM_String text;
            ASSERT_TRUE(w.target->DetailText(DETAIL_VALUE, text));
            EXPECT_EQ(text.toStdString(), r.text);
        }
    }
}

// A reference that cannot be read through is refused, and the tag keeps
// its value.
TEST_F(DTS_TagTest, aReferenceThatCannotBeReadIsRefused)
{
    Var start;
    SetI2(start, 5);
    tag->SetValue(&start.v);
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_BYREF | VT_I2;
    // The number is alive throughout the test, so the refusal is due to the second level of
    // reference and not to a pointer that has gone stale.
    SHORT number = 3;
    inner.piVal = &number;
    VARIANT twice; // a reference to a reference
    VariantInit(&twice);
    twice.vt = VT_BYREF | VT_VARIANT;
    twice.pvarVal = &inner;
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_BYREF | VT_I4;
    for (const VARIANT* ref : {&twice, &null}) {
        // The scaled and the raw road are both tried, and neither may leave a half-taken value
        // behind.
        EXPECT_FALSE(tag->ItemSetValue(ref));
        EXPECT_FALSE(tag->ItemSetRawValue(ref));
        EXPECT_EQ(tag->Value().vt, VT_I2);
        EXPECT_EQ(tag->Value().iVal, 5);
    }
}

TEST_F(DTS_TagTest, detailEditsWriteValueAndDescription)
{
    Scale(tag);
    DTS_Item item(tag);
    item.SetChanged(false);
    // With false as the last argument the text is only checked, so the stored value stays 0 and no
    // item is marked.
    EXPECT_TRUE(tag->SetDetailText(DETAIL_VALUE, "30", false));
    EXPECT_EQ(tag->Value().iVal, 0);
    EXPECT_FALSE(item.IsChanged());
    EXPECT_TRUE(tag->SetDetailText(DETAIL_VALUE, "30", true));
    // The text is read as EU: 30 on the scale of 0..100 is stored as 300 of 0..1000.
    EXPECT_EQ(tag->Value().iVal, 300);
    EXPECT_FALSE(tag->SetDetailText(DETAIL_VALUE, "thirty", true));
    // A value the stored type cannot hold is reported as not taken.
    EXPECT_TRUE(tag->SetDetailText(DETAIL_VALUE, "1e9", false));
    // The check alone accepted this text because it is a number. Only the real write finds that
    // 1e10 in process units does not fit a VT_I2.
    EXPECT_FALSE(tag->SetDetailText(DETAIL_VALUE, "1e9", true));
    EXPECT_EQ(tag->Value().iVal, 300);

    EXPECT_TRUE(tag->SetDetailText(DETAIL_DESCRIPTION, "Level in m", true));
    EXPECT_EQ(tag->Description(), QString("Level in m"));
    EXPECT_FALSE(tag->SetDetailText(DETAIL_RIGHTS, "Read", true));
    AddTag(pool, 2, "Flow");
    // Names are compared with the neighbours without regard to case, so "FLOW" collides with
    // "Flow".
    EXPECT_FALSE(tag->SetDetailText(DETAIL_NAME, "FLOW", true)); // the rename check
    EXPECT_TRUE(tag->SetDetailText(DETAIL_NAME, "Height", true));
    EXPECT_EQ(tag->Name(), QString("Height"));
}

TEST_F(DTS_TagTest, conversionsKindsAndDump)
{
    EXPECT_TRUE(tag->CanConvertTo(VT_BSTR));
    Var text;
    SetText(text, "abc");
    tag->PutValue(&text.v);
    // What counts is the value held now, not its type alone: "abc" is a text that gives no number.
    EXPECT_FALSE(tag->CanConvertTo(VT_I4));
    EXPECT_TRUE(tag->CanConvertTo(VT_BSTR));
    // With scaling on the canonical type is VT_R8, which is accepted although the tag still holds
    // "abc".
    Scale(tag); // the canonical type is always accepted
    EXPECT_TRUE(tag->CanConvertTo(VT_R8));

    struct Row {
        uint32_t rights;
        bool readable, writable;
    };
    // Bit 1 stands for reading and bit 2 for writing, and each decides one kind. The tag stays a
    // tag even with no rights at all.
    for (const Row& row : std::vector<Row>{{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}}) {
        tag->SetAccessRights(row.rights);
        EXPECT_EQ(tag->IsOfKind(DTS_Filter::KIND_READABLE_TAG), row.readable);
        EXPECT_EQ(tag->IsOfKind(DTS_Filter::KIND_WRITABLE_TAG), row.writable);
        EXPECT_TRUE(tag->IsOfKind(DTS_Filter::KIND_TAG));
        EXPECT_FALSE(tag->IsOfKind(DTS_Filter::KIND_GROUP));
    }

    DTS_Tag* flow = AddTag(pool, 2, "Flow");
    Var value;
    SetI2(value, -7);
    flow->PutValue(&value.v);
    flow->SetQuality(0xC0);
    flow->SetDescription("Inflow");
    // Attached before the dump is taken, which is expected to show an iRefCount of 1.
    DTS_Item item(flow);
    // The type appears as its number, 2 for VT_I2, and the quality in hexadecimal, C0 for the 0xC0
    // set above.
    EXPECT_EQ(flow->Dump().toStdString(),
              " Name: Flow ,Parent: Pool ,IsVisibleByBrowser: True ,iIndex: 2"
              " ,DTS_Tag iAccessRights: 0x3, ConfiguredDataType, 2, iQuality C0, iRefCount 1"
              " ,iValue: -7 VT=2  ,iDescription: Inflow");
    struct ValueRow {
        void (*set)(Var&);
        std::string text;
    };
    // The value part depends on the type: an empty one reads "Invalid", a floating-point one has
    // six decimals, and a text is shown as "any" instead of its content.
    for (const ValueRow& row : std::vector<ValueRow>{{[](Var& v) { VariantClear(&v.v); }, "Invalid VT=0"},
                                                     {[](Var& v) { SetR8(v, 2.5); }, "2.500000 VT=5"},
                                                     {[](Var& v) { SetText(v, "x"); }, "any VT=8"}}) {
        Var v;
        row.set(v);
        flow->PutValue(&v.v);
        // The blank at the end of the searched text closes the type number, so VT=5 cannot match a
        // longer number that begins with 5.
        EXPECT_NE(flow->Dump().toStdString().find(" ,iValue: " + row.text + " "), std::string::npos)
            << row.text;
    }
}

using DTS_TagDeathTest = DTS_TagTest;

// gtest runs suites whose name ends in DeathTest ahead of the others, which is why this test uses
// an alias of the fixture.
TEST_F(DTS_TagDeathTest, aTagNeedsAParent)
{
    // The constructor ends the process with code 0x66 and names the missing argument. The call
    // runs in a child process, so the tests go on.
    EXPECT_EXIT(DTS_Tag(nullptr, "Orphan", true), testing::ExitedWithCode(0x66), "parent_p");
}

} // namespace
