// Data transfer: the clipboard formats of the OPC streams and the release
// of a medium.
#include <gtest/gtest.h>

#include <QString>

#include "Com_DataTransfer.h"
#include "ComTestSupport.h"

using namespace comtest;

namespace {

// The string is built from the returned length alone. The buffer is not initialised, so for an
// unknown number the length of 0 is what makes the result empty.
std::string NameOf(UINT format)
{
    char buffer[64];
    int length = GetClipboardFormatName(format, buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(length));
}

TEST(ClipboardFormat, OpcStreamsGetStableNumbersWhateverTheLetterCase)
{
    const char* const names[] = {"OPCSTMFORMATDATA", "OPCSTMFORMATDATATIME",
                                 "OPCSTMFORMATWRITECOMPLETE"};
    UINT numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        numbers[i] = RegisterClipboardFormat(names[i]);
        // Registered formats lie in the range from 0xC000 up, apart from the predefined clipboard
        // formats.
        EXPECT_GE(numbers[i], 0xC000u);
    }
    EXPECT_NE(numbers[0], numbers[1]);
    EXPECT_NE(numbers[1], numbers[2]);
    EXPECT_NE(numbers[0], numbers[2]);

    // Another letter case finds the same entry and does not change the spelling stored with it, as
    // the names read back below show.
    EXPECT_EQ(RegisterClipboardFormat("opcstmformatdata"), numbers[0]);
    EXPECT_EQ(RegisterClipboardFormat("OpcStmFormatDataTime"), numbers[1]);
    EXPECT_EQ(RegisterClipboardFormat("OPCSTMFORMATWRITECOMPLETE"), numbers[2]);

    // The name comes back as it was first registered.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(NameOf(numbers[i]), names[i]);
}

TEST(ClipboardFormat, BadNamesAndNumbersGetNothing)
{
    EXPECT_EQ(RegisterClipboardFormat(""), 0u);
    EXPECT_EQ(RegisterClipboardFormat(nullptr), 0u);
    EXPECT_EQ(NameOf(0), "");
    // The first number lies just below the registered range, the second inside it but without a
    // name.
    EXPECT_EQ(NameOf(0xBFFF), "");
    EXPECT_EQ(NameOf(0xFFFF), "");

    UINT number = RegisterClipboardFormat("Kova test format");
    char small[5];
    // Five bytes hold four characters and the terminator, so the name is cut to "Kova" and the
    // returned length leaves the terminator out.
    EXPECT_EQ(GetClipboardFormatName(number, small, sizeof small), 4);
    EXPECT_STREQ(small, "Kova");
    EXPECT_EQ(GetClipboardFormatName(number, nullptr, 10), 0);
    EXPECT_EQ(GetClipboardFormatName(number, small, 0), 0);
}

// An object whose release the medium leaves to it.
class Holder : public Com_ObjectRoot, public IFoo
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {COM_INTERFACE_ENTRY(Holder, IFoo)};
        return kTable;
    }
    HRESULT Foo(LONG, LONG*) override { return S_OK; }
};

TEST(StgMedium, ReleaseFreesTheBlockOrReleasesTheObjectThatOwnsIt)
{
    WB_SharedMem stream;
    uint32_t word = 42;
    ASSERT_TRUE(stream.Write(&word, sizeof word));
    // Detach hands the block over to the medium. With no pUnkForRelease, ReleaseStgMedium has to
    // free the block itself.
    STGMEDIUM medium{TYMED_HGLOBAL, stream.Detach(), nullptr};
    ReleaseStgMedium(&medium); // the sanitizer tells a leak
    EXPECT_EQ(medium.tymed, TYMED_NULL);
    EXPECT_EQ(medium.hGlobal, nullptr);

    auto* holder = new Com_Object<Holder>;
    // Two references: one for the medium to release, one for the test, so that the count can still
    // be read afterwards.
    holder->AddRef();
    holder->AddRef();
    WB_HGLOBAL block = WB_GlobalAlloc(WB_GMEM_MOVEABLE, 8);
    // With pUnkForRelease set, the release goes to that object and the block is not freed. The
    // count falls from 2 to 1, and the test has to free the block itself.
    medium = STGMEDIUM{TYMED_HGLOBAL, block, holder->GetUnknown()};
    ReleaseStgMedium(&medium);
    EXPECT_EQ(holder->RefCount(), 1u);
    EXPECT_EQ(medium.pUnkForRelease, nullptr);
    EXPECT_EQ(WB_GlobalSize(block), 8u); // still the owner's
    WB_GlobalFree(block);
    holder->Release();

    // Null and empty media are left alone.
    ReleaseStgMedium(nullptr);
    STGMEDIUM empty{TYMED_NULL, nullptr, nullptr};
    ReleaseStgMedium(&empty);
    // The type promises a block but there is none: nothing is freed, yet the medium is still
    // marked as empty.
    STGMEDIUM emptyBlock{TYMED_HGLOBAL, nullptr, nullptr};
    ReleaseStgMedium(&emptyBlock);
    EXPECT_EQ(emptyBlock.tymed, TYMED_NULL);
}

} // namespace
