// Ownership and layout of the automation values: BSTR, SAFEARRAY, VARIANT
// copy and clear, task memory, GUID text, result codes. AddressSanitizer
// reports any leak or double free in these tests.
#include "OleTestValues.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Code that fills or reads a VARIANT as raw memory depends on these numbers. The value members
// share one place, so the string and array pointers must start at the same offset as the integer.
TEST(OleLayout, VariantIsSixteenBytesWithTheValueAtOffsetEight)
{
    EXPECT_EQ(sizeof(VARIANT), 16u);
    EXPECT_EQ(offsetof(VARIANT, vt), 0u);
    EXPECT_EQ(offsetof(VARIANT, llVal), 8u);
    EXPECT_EQ(offsetof(VARIANT, bstrVal), 8u);
    EXPECT_EQ(offsetof(VARIANT, parray), 8u);
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(sizeof(FILETIME), 8u);
}

TEST(OleResult, OpcStatusCodesAreSuccessesAndOpcErrorsFailures)
{
    // SUCCEEDED looks only at the sign, so S_FALSE and the OPC_S codes count as successes although
    // they differ from S_OK.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(SUCCEEDED(OPC_S_CLAMP));
    EXPECT_TRUE(SUCCEEDED(OPC_S_UNSUPPORTEDRATE));
    EXPECT_TRUE(FAILED(OPC_E_INVALIDHANDLE));
    EXPECT_TRUE(FAILED(DISP_E_TYPEMISMATCH));
    // HRESULT is signed and failures are negative, so the cast is needed to compare with the
    // unsigned hexadecimal form.
    EXPECT_EQ(static_cast<uint32_t>(OPC_E_INVALID_PID), 0xC0040203u);
    EXPECT_EQ(static_cast<uint32_t>(DISP_E_OVERFLOW), 0x8002000Au);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), E_HANDLE);
}

TEST(OleBstr, KeepsItsByteLengthAndEmbeddedZeros)
{
    // The explicit length carries the text past its inner zero; a scan for the end would stop
    // after one character.
    const char16_t text[] = {u'a', 0, u'b'};
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[3], 0) << "terminating zero";
    SysFreeString(b);

    // A byte length need not be even. Three bytes hold one whole 16-bit character, so the
    // character count rounds down to 1.
    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    SysFreeString(odd);

    // A null BSTR counts as an empty string: its length is zero and freeing it does nothing.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

TEST(OleBstr, ReallocationMayCopyFromTheOldText)
{
    BSTR b = SysAllocString(u"hello world");
    // The source points into the string being replaced, just behind the six characters of "hello
    // ". The old text must therefore stay readable until the copy is done.
    ASSERT_EQ(SysReAllocString(&b, b + 6), 1);
    EXPECT_EQ(TextOf(b), u"world");
    // Without a source only the length is set, so the test does not look at the characters.
    ASSERT_EQ(SysReAllocStringLen(&b, nullptr, 2), 1);
    EXPECT_EQ(SysStringLen(b), 2u);
    SysFreeString(b);
}

// Reallocation from the string's own text to a length beyond its end reads
// only the old characters; the rest of the new string is zero.
struct ReallocCase {
    const char* name;
    const char16_t* text;
    UINT offset;  // where the source of the copy starts in the old string
    // Characters wanted in the new string, which may be more than the old one has left after
    // offset.
    UINT length;
    std::u16string expected;
};

TEST(OleBstr, ReallocationFromItsOwnTextReadsNoFurtherThanItsEnd)
{
    // For "longer from the middle", offset 2 of "abcd" leaves "cd", and three zeros fill the
    // length of 5. Expected texts with zeros inside are built with a count, because a plain
    // literal would end at the first zero.
    const ReallocCase cases[] = {
        {"same length", u"abc", 0, 3, u"abc"},
        {"shorter", u"abcdef", 2, 2, u"cd"},
        {"longer from the start", u"abc", 0, 6, std::u16string(u"abc\0\0\0", 6)},
        {"longer from the middle", u"abcd", 2, 5, std::u16string(u"cd\0\0\0", 5)},
        {"from the terminating zero", u"ab", 2, 3, std::u16string(3, u'\0')},
        {"from an empty string", u"", 0, 4, std::u16string(4, u'\0')},
    };
    for (const ReallocCase& c : cases) {
        BSTR b = SysAllocString(c.text);
        ASSERT_NE(b, nullptr) << c.name;
        ASSERT_EQ(SysReAllocStringLen(&b, b + c.offset, c.length), 1) << c.name;
        EXPECT_EQ(TextOf(b), c.expected) << c.name;
        // The terminating zero lies outside the counted length, so the text comparison above does
        // not cover it.
        EXPECT_EQ(b[c.length], 0) << c.name << ": terminating zero";
        SysFreeString(b);
    }
}

TEST(OleMemory, TaskMemoryIsDistinctEvenForZeroBytes)
{
    // Even a request for no bytes gives a real block, with an address of its own that must be
    // freed.
    void* a = CoTaskMemAlloc(0);
    void* b = CoTaskMemAlloc(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    // The old pointer is given up here; only the returned one may be used or freed from now on.
    a = CoTaskMemRealloc(a, 64);
    ASSERT_NE(a, nullptr);
    CoTaskMemFree(a);
    CoTaskMemFree(b);
    CoTaskMemFree(nullptr);
}

TEST(OleSafeArray, VectorHasItsBoundsAndCheckedIndices)
{
    // The arguments are the lower bound and the element count, so the valid indices run from 1 to
    // 3.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 1, 3);
    ASSERT_NE(psa, nullptr);
    LONG low = 0, high = 0;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &low), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &high), S_OK);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 3);
    // Dimensions are numbered from 1, and this array has only one.
    EXPECT_EQ(SafeArrayGetLBound(psa, 2, &low), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(psa), 4u);
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, VT_I4);

    for (LONG i = 1; i <= 3; ++i) {
        LONG value = i * 10;
        EXPECT_EQ(SafeArrayPutElement(psa, &i, &value), S_OK);
    }
    // These are the indices just outside the bounds on either side. Index 0 would be valid in a
    // zero-based array, so the lower bound really has to be checked.
    for (LONG bad : {0, 4}) {
        LONG value = 0;
        EXPECT_EQ(SafeArrayPutElement(psa, &bad, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetElement(psa, &bad, &value), DISP_E_BADINDEX);
    }
    // Access gives the raw elements, counted from 0 whatever the lower bound: data[0] is index 1
    // and data[2] is index 3. It also locks the array until the matching SafeArrayUnaccessData.
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
    EXPECT_EQ(data[0], 10);
    EXPECT_EQ(data[2], 30);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED) << "no destruction while the data is in use";
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // The lock is already released, so a second release has no partner and is reported. The array
    // is still intact and can be destroyed.
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(OleSafeArray, OnlyOneDimensionAndKnownElementTypes)
{
    // The bounds themselves are valid, so the refusal comes from the number of dimensions.
    const SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, bounds), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_UNKNOWN, 0, 2), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 2), nullptr);
    // An array without elements is still a valid array. Its upper bound is lower bound + count -
    // 1, here 0 + 0 - 1 = -1.
    SAFEARRAY* empty = SafeArrayCreateVector(VT_R8, 0, 0);
    ASSERT_NE(empty, nullptr);
    LONG high = 0;
    EXPECT_EQ(SafeArrayGetUBound(empty, 1, &high), S_OK);
    EXPECT_EQ(high, -1);
    EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

TEST(OleSafeArray, StringArrayOwnsCopiesOfItsStrings)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(psa, nullptr);
    LONG i0 = 0, i1 = 1;
    BSTR first = SysAllocString(u"first");
    // For strings the BSTR itself is passed, not its address as with numbers. SafeArrayGetElement
    // below does take the address of a BSTR.
    ASSERT_EQ(SafeArrayPutElement(psa, &i0, first), S_OK);
    SysFreeString(first);  // the array holds its own copy
    BSTR second = SysAllocString(u"second");
    ASSERT_EQ(SafeArrayPutElement(psa, &i1, second), S_OK);
    ASSERT_EQ(SafeArrayPutElement(psa, &i1, second), S_OK);  // replacing frees the old copy
    SysFreeString(second);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    ASSERT_EQ(SafeArrayDestroy(psa), S_OK);  // the copy stays valid on its own

    BSTR got = nullptr;
    // Reading an element hands out a further copy, which the caller frees. The array still frees
    // its own string when it is destroyed.
    ASSERT_EQ(SafeArrayGetElement(copy, &i0, &got), S_OK);
    EXPECT_EQ(TextOf(got), u"first");
    SysFreeString(got);
    ASSERT_EQ(SafeArrayGetElement(copy, &i1, &got), S_OK);
    EXPECT_EQ(TextOf(got), u"second");
    SysFreeString(got);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(OleSafeArray, VariantArrayOwnsItsVariants)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    ASSERT_NE(psa, nullptr);
    LONG i0 = 0;
    VARIANT v = MakeVariant(Val::Str(u"inside"));
    ASSERT_EQ(SafeArrayPutElement(psa, &i0, &v), S_OK);
    // The array has copied the variant together with its string, so the local one can go before
    // the array is used again.
    VariantClear(&v);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    VARIANT got;
    ASSERT_EQ(SafeArrayGetElement(copy, &i0, &got), S_OK);
    EXPECT_EQ(TextOf(got.bstrVal), u"inside");
    VariantClear(&got);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

// One element type to test, with the name that ends the generated test's name.
struct ArrayCase {
    VARTYPE element;
    const char* name;
};

class OleArrayVariant : public ::testing::TestWithParam<ArrayCase> {};

// VT_ARRAY | VT_I4, VT_R8 and VT_BSTR variants are deep copies of each other
// and each frees its own array.
TEST_P(OleArrayVariant, CopyIsDeepAndClearFreesIt)
{
    const VARTYPE element = GetParam().element;
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_ARRAY | element;
    a.parray = SafeArrayCreateVector(element, 0, 2);
    ASSERT_NE(a.parray, nullptr);
    // Only the second element is set. The first stays as created, so with VT_BSTR the copy also
    // has to cope with a string that was never assigned.
    LONG i1 = 1;
    LONG i4 = -2;
    double r8 = 2.5;
    BSTR text = SysAllocString(u"x");
    // Numbers are passed by address but a string as the BSTR itself. The text is allocated for
    // every element type, and so it is freed below in every case.
    void* value = element == VT_I4 ? static_cast<void*>(&i4) : element == VT_R8 ? static_cast<void*>(&r8) : text;
    ASSERT_EQ(SafeArrayPutElement(a.parray, &i1, value), S_OK);
    SysFreeString(text);

    // The destination already owns a string, which VariantCopy has to free before it overwrites
    // the value.
    VARIANT b = MakeVariant(Val::Str(u"overwritten"));
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.vt, a.vt);
    EXPECT_NE(b.parray, a.parray);
    // The source is cleared before its copy is used. If the two shared any memory, the next copy
    // would read freed data.
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);

    VARIANT c;
    VariantInit(&c);
    ASSERT_EQ(VariantCopy(&c, &b), S_OK);
    EXPECT_EQ(VariantClear(&b), S_OK);
    if (element == VT_BSTR) {
        BSTR got = nullptr;
        ASSERT_EQ(SafeArrayGetElement(c.parray, &i1, &got), S_OK);
        EXPECT_EQ(TextOf(got), u"x");
        SysFreeString(got);
    } else if (element == VT_R8) {
        // The lower bound is 0, so index 1 of the array is also position 1 in the raw data.
        EXPECT_EQ(static_cast<double*>(c.parray->pvData)[1], 2.5);
    } else {
        EXPECT_EQ(static_cast<LONG*>(c.parray->pvData)[1], -2);
    }
    EXPECT_EQ(VariantClear(&c), S_OK);
}

// The last argument names each test by its element, such as CopyIsDeepAndClearFreesIt/I4, instead
// of by number. These names must be unique and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Elements, OleArrayVariant,
                         ::testing::Values(ArrayCase{VT_I4, "I4"}, ArrayCase{VT_R8, "R8"}, ArrayCase{VT_BSTR, "BSTR"}),
                         [](const ::testing::TestParamInfo<ArrayCase>& info) { return std::string(info.param.name); });

TEST(OleVariant, InitZeroesAllSixteenBytes)
{
    VARIANT v;
    // Fills the memory with a nonzero pattern first, so that any byte VariantInit misses, reserved
    // ones included, shows up in the comparison.
    std::memset(static_cast<void*>(&v), 0xAB, sizeof v);
    VariantInit(&v);
    const VARIANT zero{};
    EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);
}

TEST(OleVariant, CopyOfAStringIsIndependent)
{
    VARIANT a = MakeVariant(Val::Str(u"text"));
    VARIANT b;
    VariantInit(&b);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_NE(a.bstrVal, b.bstrVal);
    // A copy normally clears its destination first. Here that would free the string about to be
    // copied, so this case has to be recognised beforehand.
    EXPECT_EQ(VariantCopy(&a, &a), S_OK) << "copying onto itself changes nothing";
    EXPECT_EQ(TextOf(a.bstrVal), u"text");
    VariantClear(&a);
    EXPECT_EQ(TextOf(b.bstrVal), u"text");
    VariantClear(&b);
}

TEST(OleVariant, CopyOfANullStringIsAnEmptyString)
{
    // A null BSTR is a legal empty string. The copy turns it into a real allocation, so a reader
    // of the copy can look at its first character without a null check.
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_BSTR;  // bstrVal stays null
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &null), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    ASSERT_NE(copy.bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(copy.bstrVal), 0u);
    EXPECT_EQ(copy.bstrVal[0], 0);
    VariantClear(&copy);
    // A conversion to the same type is a copy as well.
    ASSERT_EQ(VariantChangeType(&copy, &null, 0, VT_BSTR), S_OK);
    EXPECT_NE(copy.bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(copy.bstrVal), 0u);
    VariantClear(&copy);
    EXPECT_EQ(VariantClear(&null), S_OK);
}

TEST(OleVariant, ReferencesAreCopiedButNeverFreed)
{
    BSTR owned = SysAllocString(u"owned elsewhere");
    VARIANT ref;
    VariantInit(&ref);
    // VT_BYREF means that the variant only points to a BSTR variable held by someone else. Copying
    // duplicates that pointer, and clearing forgets it without touching the string.
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &owned;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &ref), S_OK);
    EXPECT_EQ(copy.pbstrVal, &owned);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(VariantClear(&ref), S_OK);
    EXPECT_EQ(TextOf(owned), u"owned elsewhere");
    SysFreeString(owned);
}

TEST(OleVariant, UnknownTypesAreRefused)
{
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 99;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    // The refused clear leaves the type as it was.
    EXPECT_EQ(bad.vt, 99);
    VARIANT dest = MakeVariant(Val::I4(1));
    EXPECT_EQ(VariantCopy(&dest, &bad), DISP_E_BADVARTYPE);
    // The destination loses its old value even though the copy fails; a caller cannot count on
    // finding the 1 still there.
    EXPECT_EQ(dest.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(OleGuid, TextFormRoundTrips)
{
    const GUID id = {0x5C3E91A4, 0x7D28, 0x4B6F, {0xA0, 0xE3, 0x2F, 0x84, 0xC6, 0xD1, 0x7B, 0x95}};
    // The text has 38 characters: 32 digits, four dashes and two braces. With the terminating zero
    // that makes 39, so the call with room for 38 below writes no usable text and returns 0.
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(id, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{5C3E91A4-7D28-4B6F-A0E3-2F84C6D17B95}");
    EXPECT_EQ(StringFromGUID2(id, text, 38), 0);

    GUID back = GUID_NULL;
    // Reading accepts lower-case digits, although writing gives upper-case ones.
    ASSERT_EQ(CLSIDFromString(u"{5c3e91a4-7d28-4b6f-a0e3-2f84c6d17b95}", &back), S_OK);
    EXPECT_EQ(back, id);
    // Equal values must not sort before one another, or an ordered container would treat them as
    // different keys.
    EXPECT_FALSE(back < id || id < back);

    LPOLESTR allocated = nullptr;
    ASSERT_EQ(StringFromCLSID(id, &allocated), S_OK);
    EXPECT_EQ(std::u16string(allocated), std::u16string(text));
    // StringFromCLSID allocates the text as task memory, and the caller has to free it.
    CoTaskMemFree(allocated);
}

TEST(OleGuid, MalformedTextIsRefused)
{
    GUID g = GUID_NULL;
    // The faults are, in order: no text, no braces, one digit short, a character after the closing
    // brace, a wrong separator and a letter that is no hexadecimal digit.
    for (const char16_t* bad : {u"", u"5C3E91A4-7D28-4B6F-A0E3-2F84C6D17B95", u"{5C3E91A4-7D28-4B6F-A0E3-2F84C6D17B9}",
                                u"{5C3E91A4-7D28-4B6F-A0E3-2F84C6D17B95}x", u"{5C3E91A4_7D28-4B6F-A0E3-2F84C6D17B95}",
                                u"{5C3E91G4-7D28-4B6F-A0E3-2F84C6D17B95}"}) {
        EXPECT_EQ(CLSIDFromString(bad, &g), CO_E_CLASSSTRING) << Narrow(bad);
    }
    // Some of these texts begin with valid digits. No partly read value may be left in the result.
    EXPECT_EQ(g, GUID_NULL);
}

// The system's texts of its own result codes, as a client shows them when
// there is no server to ask; none for a code it does not know, such as the
// server's own (OPC) codes, whose texts the server gives.
TEST(OleErrorText, TheSystemsCodesHaveTheirTextOthersNone)
{
    const struct
    {
        HRESULT code;
        const char* text;
    } cases[] = {
        {REGDB_E_CLASSNOTREG, "Class not registered"},
        {CO_E_SERVER_EXEC_FAILURE, "Server execution failed"},
        {E_ACCESSDENIED, "Access is denied."},
        {E_NOINTERFACE, "No such interface supported"},
        {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients."},
        {S_OK, ""},
        {OPC_E_UNKNOWNITEMID, ""},
        {static_cast<HRESULT>(0x80041234u), ""},
    };
    // Wrapping the result in std::string compares the characters and not the addresses. The
    // message gives the failing code in hexadecimal.
    for (const auto& c : cases)
        EXPECT_EQ(std::string(Ole_ErrorText(c.code)), c.text) << std::hex << static_cast<unsigned>(c.code);
}

} // namespace
