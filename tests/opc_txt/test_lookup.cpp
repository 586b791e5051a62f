// The lookups by number: detail column titles and result-code error strings.
#include "TXT_Lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string Bytes(const TOM_String& text)
{
    const QByteArray latin1 = text.toLatin1();
    return std::string(latin1.constData(), static_cast<size_t>(latin1.size()));
}

TEST(ErrorString, EachListedCodeHasItsText)
{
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
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<uint32_t>(c.code));
        EXPECT_EQ(Bytes(Txt::ErrorString(c.code)), c.text);
    }
    EXPECT_EQ(&Txt::ErrorString(OPC_E_BADRIGHTS), &Txt::ResBadRights);
    EXPECT_EQ(&Txt::ErrorString(KOS_E_ITEM_REMOVED), &Txt::ResItemRemoved);
}

TEST(ErrorString, AnyOtherCodeIsUnknown)
{
    const uint32_t others[] = {0x00000002u, 0x80004003u, 0x8000FFFFu, 0xC0040203u, 0xC0040002u,
                               0xC0040012u, 0xC0040FFFu, 0xC0041006u, 0x0004000Cu, 0x00040010u,
                               0x80070005u, 0xFFFFFFFFu};
    for (uint32_t code : others) {
        SCOPED_TRACE(testing::Message() << std::hex << code);
        EXPECT_EQ(&Txt::ErrorString(static_cast<HRESULT>(code)), &Txt::ResUnknown);
    }
    EXPECT_EQ(Bytes(Txt::ResUnknown), "Unknown.");
}

TEST(DetailHeader, EachColumnHasItsTitle)
{
    const char* const titles[] = {
        nullptr,          "Name",          "Node Id",         "System Id/SRS",    "IP Addresses",
        nullptr,          "Description file", "Property file", "Update file",     "Tokengroup Id",
        "Connection state", "Module type", "Slot",            "Value",            "Quality",
        "Timestamp",      "Data type",     "Rights",          "Description",      "Symbolic name",
        "PID",            "Item Id",       nullptr,           nullptr,            "Timestamp",
        "Kind",           "Message",
    };
    for (uint32_t column = 0; column < std::size(titles); ++column) {
        SCOPED_TRACE(column);
        const TOM_String* title = Txt::DetailHeader(column);
        if (titles[column] == nullptr) {
            EXPECT_EQ(title, nullptr);
        } else {
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(Bytes(*title), titles[column]);
        }
    }
}

TEST(DetailHeader, NumbersOutsideTheColumnsHaveNoTitle)
{
    for (uint32_t column : {27u, 28u, 100u, 0x10000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Txt::DetailHeader(column), nullptr) << column;
    }
}

TEST(DetailHeader, TheTwoTimestampColumnsHaveTitlesOfTheirOwn)
{
    EXPECT_EQ(Txt::DetailHeader(15), &Txt::ColTimestamp);
    EXPECT_EQ(Txt::DetailHeader(24), &Txt::ColMessageTimestamp);
    EXPECT_NE(Txt::DetailHeader(15), Txt::DetailHeader(24));
}

} // namespace
