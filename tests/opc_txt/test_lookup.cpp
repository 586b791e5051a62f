// The lookups by number: detail column titles and result-code error strings.
#include "TXT_Lookup.h"
#include "txt_test_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(ErrorString, EachListedCodeHasItsText)
{
    // The casts are needed because HRESULT is signed: a literal such as 0x80070057u does not fit
    // it, and braces reject a narrowing conversion.
    const struct {
        HRESULT code;
        const char* text;
    } cases[] = {
        {static_cast<HRESULT>(0x00000000u), "Successful Operation."},
        {static_cast<HRESULT>(0x00000001u), "Partial successful Operation."},
        {static_cast<HRESULT>(0x80070057u), "Invalid argument(s)."},
        {static_cast<HRESULT>(0x80004005u), "Operation failed."},
        {static_cast<HRESULT>(0x8007000Eu), "Out of Memory."},
        {static_cast<HRESULT>(0x80004001u), "Operation not implemented."},
        {static_cast<HRESULT>(0x80004002u), "Interface-type (riid) not valid."},
        {static_cast<HRESULT>(0xC0041000u), "Error: item quality is config error !"},
        {static_cast<HRESULT>(0xC0041001u), "Error: item quality is comm failure !"},
        {static_cast<HRESULT>(0xC0041002u), "Error: item quality is device failure !"},
        {static_cast<HRESULT>(0xC0041003u), "Error: item quality is not connected !"},
        {static_cast<HRESULT>(0xC0041004u), "Error: item quality is not good !"},
        {static_cast<HRESULT>(0xC0041005u), "Error: item is removed !"},
        {static_cast<HRESULT>(0xC0040006u), "Access Rights do not allow this operation."},
        {static_cast<HRESULT>(0xC0040004u), "Server cannot convert data to the requested type."},
        {static_cast<HRESULT>(0xC004000Cu), "Duplicate group name is not allowed."},
        {static_cast<HRESULT>(0xC0040010u), "The configuration file is an invalid format."},
        {static_cast<HRESULT>(0xC0040009u), "The filter string is not valid."},
        {static_cast<HRESULT>(0xC0040001u), "Invalid Server Handle."},
        {static_cast<HRESULT>(0xC0040008u), "This ItemID is not valid."},
        {static_cast<HRESULT>(0xC0040011u), "The object could not be found."},
        {static_cast<HRESULT>(0xC0040005u), "Illegal operation on a Public Group."},
        {static_cast<HRESULT>(0xC004000Bu), "The value is out of range."},
        {static_cast<HRESULT>(0xC0040007u), "This ItemID is not known."},
        {static_cast<HRESULT>(0xC004000Au), "The Item's access path is not known."},
        {static_cast<HRESULT>(0x0004000Eu), "The value was written but its output was clamped."},
        {static_cast<HRESULT>(0x0004000Fu), "Illegal operation while the object is in use."},
        {static_cast<HRESULT>(0x0004000Du), "The requested data rate is not supported."},
    };
    for (const auto& c : cases) {
        // Names the failing code in hexadecimal, as the table writes it; the unsigned cast keeps a
        // failure code from being treated as a negative number.
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<uint32_t>(c.code));
        EXPECT_EQ(Bytes(Txt::ErrorString(c.code)), c.text);
    }
    // The lookup hands out the catalogue's own object and not a copy, so the address must match as
    // well as the words.
    EXPECT_EQ(&Txt::ErrorString(OPC_E_BADRIGHTS), &Txt::ResBadRights);
    EXPECT_EQ(&Txt::ErrorString(KOS_E_ITEM_REMOVED), &Txt::ResItemRemoved);
}

TEST(ErrorString, AnyOtherCodeIsUnknown)
{
    // Many of these lie next to listed codes: 0xC0040002 falls in a gap, 0xC0040012 and 0xC0041006
    // come just after the end of a run. 0x0004000C and 0x00040010 differ from the listed
    // 0xC004000C and 0xC0040010 in the top bits alone, so a lookup that went by the low word would
    // give them a wrong text.
    const uint32_t others[] = {0x00000002u, 0x80004003u, 0x8000FFFFu, 0xC0040203u, 0xC0040002u,
                               0xC0040012u, 0xC0040FFFu, 0xC0041006u, 0x0004000Cu, 0x00040010u,
                               0x80070005u, 0xFFFFFFFFu};
    for (uint32_t code : others) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        // Unlisted codes share one fallback object, so the address is compared here and its words
        // need checking only once, after the loop.
        EXPECT_EQ(&Txt::ErrorString(static_cast<HRESULT>(code)), &Txt::ResUnknown);
    }
    EXPECT_EQ(Bytes(Txt::ResUnknown), "Unknown.");
}

TEST(DetailHeader, EachColumnHasItsTitle)
{
    // The numbering has holes: 5, 22 and 23 are left out here and are expected to give null in the
    // next test.
    const struct {
        uint32_t column;
        const char* title;
    } cases[] = {
        {1, "Name"},              {2, "Node Id"},           {3, "System Id/SRS"},
        {4, "IP Addresses"},      {6, "Description file"},  {7, "Property file"},
        {8, "Update file"},       {9, "Tokengroup Id"},     {10, "Connection state"},
        {11, "Module type"},      {12, "Slot"},             {13, "Value"},
        {14, "Quality"},          {15, "Timestamp"},        {16, "Data type"},
        {17, "Rights"},           {18, "Description"},      {19, "Symbolic name"},
        {20, "PID"},              {21, "Item Id"},          {24, "Timestamp"},
        {25, "Kind"},             {26, "Message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        const TOM_String* title = Txt::DetailHeader(c.column);
        // A null pointer means that a column has no title. The assertion must come before the
        // dereference below; when it fails, it ends the whole test, so later columns are not
        // tried.
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(Bytes(*title), c.title);
    }
}

TEST(DetailHeader, UntitledAndUnknownColumnsHaveNoTitle)
{
    // Covers zero, the three holes, the first number past the last title (27) and the largest
    // 32-bit value. The u suffix on each number gives the list a single element type, which the
    // loop needs to deduce it.
    for (uint32_t column : {0u, 5u, 22u, 23u, 27u, 28u, 100u, 0x10000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Txt::DetailHeader(column), nullptr) << column;
    }
}

TEST(DetailHeader, TheTwoTimestampColumnsHaveTitlesOfTheirOwn)
{
    // Both titles read "Timestamp", so comparing their words could not show a mix-up of columns 15
    // and 24; the addresses can.
    EXPECT_EQ(Txt::DetailHeader(15), &Txt::ColTimestamp);
    EXPECT_EQ(Txt::DetailHeader(24), &Txt::ColMessageTimestamp);
    EXPECT_NE(Txt::DetailHeader(15), Txt::DetailHeader(24));
}

} // namespace
