// TOM_String and VARIANT values: text into a typed value, any value into
// text, the raw display of integers and the parsing of integers into a
// variant of a given type.
#include "TOM_String.h"

#include "../wb_ole/OleTestValues.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives UTF-8 bytes, so expected texts beyond ASCII are written as escapes, such as \xC3\xB6 for
// U+00F6.
std::string Text(const QString& s)
{
    return s.toStdString();
}

// A VARIANT cleared when the test leaves, so that leaks show under ASan.
struct ScopedVariant {
    // VariantClear reads vt to decide what to free, so vt must be valid from the start.
    ScopedVariant() { VariantInit(&v); }
    ~ScopedVariant() { VariantClear(&v); }
    VARIANT v;
};

// Only vt is set. The caller fills the matching field and must itself release an array or string
// put there, since a plain VARIANT has no destructor.
VARIANT Make(VARTYPE vt)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

// A VT_ARRAY|VT_I4 variant of the given elements; owns its array.
struct IntArrayVariant {
    explicit IntArrayVariant(std::initializer_list<LONG> elements)
    {
        VariantInit(&v);
        v.vt = VT_ARRAY | VT_I4;
        v.parray = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(elements.size()));
        // The index starts at the lower bound 0 given to SafeArrayCreateVector.
        // SafeArrayPutElement copies the element, so the address of the loop variable is enough.
        LONG index = 0;
        for (LONG e : elements) {
            SafeArrayPutElement(v.parray, &index, &e);
            ++index;
        }
    }
    // With VT_ARRAY in vt, VariantClear destroys the array too; a separate SafeArrayDestroy would
    // free it twice.
    ~IntArrayVariant() { VariantClear(&v); }
    VARIANT v;
};

// --- text into a typed value ------------------------------------------------------

TEST(TomStringToVariant, convertsByEnglishRules)
{
    ScopedVariant out;
    EXPECT_TRUE(TOM_String("42").ToVariant(VT_I4, &out.v));
    EXPECT_EQ(out.v.vt, VT_I4);
    EXPECT_EQ(out.v.lVal, 42);

    // The comma groups thousands and the point starts the fraction. The variant is reused, so the
    // call must also replace the VT_I4 left from before.
    EXPECT_TRUE(TOM_String("1,234.5").ToVariant(VT_R8, &out.v));
    EXPECT_EQ(out.v.vt, VT_R8);
    EXPECT_DOUBLE_EQ(out.v.dblVal, 1234.5);

    EXPECT_TRUE(TOM_String("True").ToVariant(VT_BOOL, &out.v));
    EXPECT_EQ(out.v.vt, VT_BOOL);
    // VARIANT_TRUE is -1, so a stored 1 would fail here.
    EXPECT_EQ(out.v.boolVal, VARIANT_TRUE);
}

TEST(TomStringToVariant, reportsFailureAndKeepsTheDestination)
{
    ScopedVariant out;
    // A VT_I2 of 7 stands in the destination so that a partial write by a failed call would show
    // in the type or the value.
    out.v.vt = VT_I2;
    out.v.iVal = 7;
    EXPECT_FALSE(TOM_String("no number").ToVariant(VT_I4, &out.v));
    // The text is a valid number, but 70000 is above the VT_I2 limit of 32767.
    EXPECT_FALSE(TOM_String("70000").ToVariant(VT_I2, &out.v));
    EXPECT_EQ(out.v.vt, VT_I2);
    EXPECT_EQ(out.v.iVal, 7);
    EXPECT_FALSE(TOM_String("1").ToVariant(VT_I4, nullptr));
}

TEST(TomStringToVariant, givesTheLatin1FormAsText)
{
    ScopedVariant out;
    ASSERT_TRUE(TOM_String(QStringLiteral(u"\u00E4\u20AC")).ToVariant(VT_BSTR, &out.v));
    ASSERT_EQ(out.v.vt, VT_BSTR);
    // U+00E4 exists in Latin-1 and stays; U+20AC does not and becomes a question mark.
    EXPECT_EQ(std::u16string(out.v.bstrVal), u"\u00E4?");
}

// The text that the destination held goes (a leak would show under ASan);
// the Latin-1 form ends at the first NUL.
TEST(TomStringToVariant, textReplacesWhatTheDestinationHeld)
{
    ScopedVariant out;
    ASSERT_TRUE(TOM_String("first").ToVariant(VT_BSTR, &out.v));
    ASSERT_TRUE(TOM_String(QStringLiteral(u"bar\u0000baz")).ToVariant(VT_BSTR, &out.v));
    ASSERT_EQ(out.v.vt, VT_BSTR);
    // The length comes from SysStringLen, so characters kept behind a NUL would make the
    // comparison fail; a plain pointer would stop at the NUL and hide them.
    EXPECT_EQ(std::u16string(out.v.bstrVal, SysStringLen(out.v.bstrVal)), u"bar");
    ASSERT_TRUE(TOM_String("").ToVariant(VT_BSTR, &out.v));
    ASSERT_EQ(out.v.vt, VT_BSTR);
    // SysStringLen gives 0 for a null BSTR as well, so only this check tells an allocated empty
    // string from none.
    ASSERT_NE(out.v.bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(out.v.bstrVal), 0u);
}

// A number is read from the Latin-1 form: up to the first NUL, with the
// no-break space a blank and a character beyond Latin-1 no digit; a text
// that does not convert leaves the destination as it was.
TEST(TomStringToVariant, readsANumberFromTheLatin1Form)
{
    struct Case {
        const char16_t* text;
        // Needed because some texts hold a NUL: "12\0x" is 4 units long, while a search for the
        // terminator would find 2.
        size_t length;
        VARTYPE type;
        bool converts;
        double value;
    };
    // U+0131 is beyond Latin-1, so the 1 in front of it does not save that text from failing. The
    // literal "\0" u"5" is in two parts because \05 would be read as a single octal escape.
    const Case cases[] = {
        {u"12\0x", 4, VT_I4, true, 12},        {u"2.5\0\u20AC", 5, VT_R8, true, 2.5},
        {u"\u00A0-7\u00A0", 4, VT_I2, true, -7}, {u"1\u0131", 2, VT_I4, false, 0},
        {u"\u20AC5", 2, VT_R8, false, 0},       {u"\0" u"5", 2, VT_R8, false, 0},
        {u"", 0, VT_R8, false, 0},              {u"1.5\0", 4, VT_R4, true, 1.5},
    };
    for (const Case& c : cases) {
        const TOM_String text{QString::fromUtf16(c.text, static_cast<qsizetype>(c.length))};
        SCOPED_TRACE(Text(text));
        ScopedVariant out;
        // No case asks for VT_UI1, so this type together with the 9 shows whether the destination
        // was touched.
        out.v.vt = VT_UI1;
        out.v.bVal = 9;
        ASSERT_EQ(text.ToVariant(c.type, &out.v), c.converts);
        if (!c.converts) {
            EXPECT_EQ(out.v.vt, VT_UI1);
            EXPECT_EQ(out.v.bVal, 9);
            continue;
        }
        ScopedVariant number;
        ASSERT_EQ(out.v.vt, c.type);
        // Results of all types are widened to VT_R8 to be compared with one column; the expected
        // values are exact in float and double, so plain equality holds.
        ASSERT_EQ(VariantChangeType(&number.v, &out.v, 0, VT_R8), S_OK);
        EXPECT_EQ(number.v.dblVal, c.value);
    }
}

// --- any value into text ------------------------------------------------------------

TEST(TomStringFromVariant, showsAnIntArrayAsItsFirstTwoElements)
{
    // The third element, 9, must not appear in the text.
    IntArrayVariant pair({5, -2, 9});
    TOM_String text;
    EXPECT_EQ(Text(text.FromVariant(pair.v)), "5 :: -2");
}

TEST(TomStringFromVariant, anIntArrayWithoutTwoElementsIsQuestionMark)
{
    // The old text shows that a failed conversion replaces the content instead of keeping it.
    TOM_String text("old");
    VARIANT noArray = Make(VT_ARRAY | VT_I4);
    EXPECT_EQ(Text(text.FromVariant(noArray)), "?");
    IntArrayVariant one({5});
    EXPECT_EQ(Text(TOM_String("old").FromVariant(one.v)), "?");
    IntArrayVariant none({});
    EXPECT_EQ(Text(TOM_String("old").FromVariant(none.v)), "?");
}

TEST(TomStringFromVariant, anArrayOfWiderElementsIsNotReadAsInts)
{
    VARIANT v = Make(VT_ARRAY | VT_I4);
    // The type claims 4-byte integers while the array holds 8-byte doubles; reading it by vt alone
    // would show halves of a double as numbers.
    v.parray = SafeArrayCreateVector(VT_R8, 0, 2);
    EXPECT_EQ(Text(TOM_String().FromVariant(v)), "?");
    SafeArrayDestroy(v.parray);
}

TEST(TomStringFromVariant, convertsOtherValuesToText)
{
    VARIANT v = Make(VT_I4);
    v.lVal = -42;
    EXPECT_EQ(Text(TOM_String().FromVariant(v)), "-42");
    // Overwriting v without VariantClear leaks nothing here, as none of these types owns memory.
    v = Make(VT_R8);
    v.dblVal = 2.5;
    EXPECT_EQ(Text(TOM_String().FromVariant(v)), "2.5");
    v = Make(VT_BOOL);
    v.boolVal = VARIANT_TRUE;
    EXPECT_EQ(Text(TOM_String().FromVariant(v)), "True");
    v = Make(VT_UI1);
    v.bVal = 200;
    EXPECT_EQ(Text(TOM_String().FromVariant(v)), "200");
    v = Make(VT_EMPTY);
    // An empty variant counts as a value with empty text, unlike the question mark for a value
    // that has none.
    EXPECT_EQ(Text(TOM_String("old").FromVariant(v)), "");
}

TEST(TomStringFromVariant, textOfAStringValueGoesThroughLatin1)
{
    ScopedVariant s;
    s.v.vt = VT_BSTR;
    s.v.bstrVal = SysAllocString(u"K\u00F6ln \u20AC");
    // The first escape pair is U+00F6 in UTF-8, kept by Latin-1; the euro sign is lost.
    EXPECT_EQ(Text(TOM_String().FromVariant(s.v)), "K\xC3\xB6ln ?");
    // The source is untouched.
    EXPECT_EQ(std::u16string(s.v.bstrVal), u"K\u00F6ln \u20AC");
}

TEST(TomStringFromVariant, aValueWithoutTextIsQuestionMark)
{
    // Two elements are not enough for the pair display: it is tied to VT_I4 elements.
    VARIANT v = Make(VT_ARRAY | VT_I2);
    v.parray = SafeArrayCreateVector(VT_I2, 0, 2);
    EXPECT_EQ(Text(TOM_String("old").FromVariant(v)), "?");
    SafeArrayDestroy(v.parray);
    v = Make(0x0FFF);  // no type this layer knows
    EXPECT_EQ(Text(TOM_String("old").FromVariant(v)), "?");
}

// --- raw display of integers ----------------------------------------------------------

struct RawCase {
    VARTYPE vt;
    int64_t value;  // stored in the variant's field of that type
    int base;
    // The least number of digits, filled with leading zeros and never cutting: 10 in base 16 at
    // width 2 gives 0a, while 255 in base 2 at width 4 keeps its eight digits.
    int width;
    const char* text;
};

class TomStringFromVariantValue : public ::testing::TestWithParam<RawCase> {};

TEST_P(TomStringFromVariantValue, writesUnsignedAtTheValuesWidth)
{
    const RawCase& c = GetParam();
    // The value is handed over as an integer and as a double because the table also has a VT_R8
    // row.
    const VARIANT v = MakeVariant(Val::Of(c.vt, c.value, static_cast<double>(c.value)));
    EXPECT_EQ(Text(TOM_String::FromVariantValue(v, c.base, c.width)), c.text);
}

// Negative values appear as the bit pattern of their own size: -1 is ff as VT_I1, ffff or 65535 as
// VT_I2, and -128 is 10000000 in base 2. Floating, 64-bit and boolean values give a question mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, TomStringFromVariantValue,
    ::testing::Values(RawCase{VT_UI1, 10, 16, 2, "0a"}, RawCase{VT_I2, -1, 16, 0, "ffff"},
                      RawCase{VT_I2, -1, 10, 0, "65535"}, RawCase{VT_I1, -1, 16, 0, "ff"},
                      RawCase{VT_I1, -128, 2, 0, "10000000"},
                      RawCase{VT_UI2, 0x1F, 16, 4, "001f"},
                      RawCase{VT_I4, -1, 16, 4, "ffffffff"},
                      RawCase{VT_UI4, 255, 2, 4, "11111111"},
                      RawCase{VT_UI4, 0, 10, 3, "000"}, RawCase{VT_R8, 1, 10, 2, "?"},
                      RawCase{VT_I8, 1, 10, 2, "?"}, RawCase{VT_BOOL, -1, 10, 2, "?"}));

// --- integers parsed into a variant -----------------------------------------------------

struct ParseCase {
    VARTYPE vt;
    const char* text;
    int base;
    // Matters for the signed types: 200 fits VT_I1 only when this is true, and -1 only when it is
    // false. VT_UI1 takes 255 even with false.
    bool isUnsigned;
    bool ok;
    int64_t stored;  // the field of vt after the call (sign as that field holds it)
};

class TomStringToVariantValue : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TomStringToVariantValue, parsesIntoTheFieldOfTheGivenType)
{
    const ParseCase& c = GetParam();
    VARIANT v = Make(c.vt);
    // A marker in the field, so that an unchanged value can be seen.
    v.ulVal = 0x5A5A5A5Au;
    // The type in vt is an input here and must stay as it was, whether the parse succeeds or not.
    EXPECT_EQ(TOM_String(c.text).ToVariantValue(&v, c.base, c.isUnsigned), c.ok);
    EXPECT_EQ(v.vt, c.vt);
    int64_t stored = 0;
    // The field is read with the signedness that was parsed: the byte for 200 gives 200 through
    // bVal but -56 through cVal.
    switch (c.vt) {
    case VT_I1: stored = c.isUnsigned ? int64_t{v.bVal} : int64_t{v.cVal}; break;
    case VT_UI1: stored = v.bVal; break;
    case VT_I2: stored = c.isUnsigned ? int64_t{v.uiVal} : int64_t{v.iVal}; break;
    case VT_UI2: stored = v.uiVal; break;
    case VT_I4: stored = c.isUnsigned ? int64_t{v.ulVal} : int64_t{v.lVal}; break;
    // Also serves the refused types such as VT_R8 and VT_BSTR, where the first four bytes must
    // still hold the marker.
    default: stored = v.ulVal; break;
    }
    EXPECT_EQ(stored, c.stored);
}

// In refused rows the stored value is the marker seen at the field's size: 0x5A for one byte,
// 0x5A5A for two, 0x5A5A5A5A for four. Values out of range are refused, not wrapped, so -1 into
// VT_UI1 does not become 255. The whole text must be digits of the base: 12x and the empty text
// fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, TomStringToVariantValue,
    ::testing::Values(
        ParseCase{VT_UI1, "300", 10, false, false, 0x5A}, ParseCase{VT_UI1, "255", 10, false, true, 255},
        ParseCase{VT_UI1, "ff", 16, false, true, 255}, ParseCase{VT_UI1, "-1", 10, false, false, 0x5A},
        ParseCase{VT_UI1, "abc", 10, false, false, 0x5A},
        ParseCase{VT_I1, "-128", 10, false, true, -128}, ParseCase{VT_I1, "127", 10, false, true, 127},
        ParseCase{VT_I1, "-129", 10, false, false, 0x5A}, ParseCase{VT_I1, "128", 10, false, false, 0x5A},
        ParseCase{VT_I1, "200", 10, true, true, 200}, ParseCase{VT_I1, "-1", 10, true, false, 0x5A},
        ParseCase{VT_I2, "-1", 10, false, true, -1}, ParseCase{VT_I2, "40000", 10, false, false, 0x5A5A},
        ParseCase{VT_I2, "40000", 10, true, true, 40000}, ParseCase{VT_I2, "7fff", 16, false, true, 32767},
        ParseCase{VT_UI2, "ff", 16, false, true, 255}, ParseCase{VT_UI2, "65536", 10, false, false, 0x5A5A},
        ParseCase{VT_I4, "-2147483648", 10, false, true, -2147483647LL - 1},
        ParseCase{VT_I4, "2147483648", 10, false, false, 0x5A5A5A5A},
        ParseCase{VT_I4, "4294967295", 10, true, true, 4294967295LL},
        ParseCase{VT_UI4, "ffffffff", 16, false, true, 4294967295LL},
        ParseCase{VT_UI4, "12x", 10, false, false, 0x5A5A5A5A},
        ParseCase{VT_UI4, "", 10, false, false, 0x5A5A5A5A},
        ParseCase{VT_R8, "1", 10, false, false, 0x5A5A5A5A},
        ParseCase{VT_BSTR, "1", 10, false, false, 0x5A5A5A5A},
        ParseCase{VT_BOOL, "1", 10, false, false, 0x5A5A5A5A},
        ParseCase{VT_CY, "1", 10, false, false, 0x5A5A5A5A},
        ParseCase{VT_DATE, "1", 10, false, false, 0x5A5A5A5A}));

TEST(TomStringToVariantValue, nullVariantIsRefused)
{
    EXPECT_FALSE(TOM_String("1").ToVariantValue(nullptr, 10, false));
}

}  // namespace
