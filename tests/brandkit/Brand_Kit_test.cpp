// The edition's values as the server reads them from the branding library,
// and its two pictures as Qt loads them.
#include "Brand_Kit.h"

#include <QColor>
#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Compares the values that Brand_Kit's static accessors and the IDS_HELP_ constants give with
// literals written here, so a changed edition value needs the same change in this code. Texts, ids
// and switches are compared directly. The two pictures are checked in two ways: ReadXpmForm reads
// the raw XPM strings and tests their structure, then Qt decodes the same strings into a QImage,
// whose colours ColoursOf gathers into a set. The tests share no state and can run in any order.
TEST(BrandKit, NamesTheProductAndItsRegistryKey)
{
    EXPECT_STREQ(Brand_Kit::ProductName(), "KOVA OPC-Server");
    EXPECT_STREQ(Brand_Kit::RegistryLocalMachine(), "SOFTWARE\\KOVA\\KOVA OPC-Server");
}

TEST(BrandKit, AboutTextIsTheVendorAndTwoContactLines)
{
    const QStringList lines = QString::fromUtf8(Brand_Kit::AboutText()).split('\n');
    // Stops the test unless there are exactly three lines, since lines[0] is read next. A trailing
    // newline would count too: split would return a fourth, empty entry.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QString::fromUtf8(Brand_Kit::Vendor()));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.trimmed().isEmpty());
    }
}

// EXPECT_EQ on two const char* compares the addresses, not the text. An accessor that filled a new
// buffer on each call would fail here even with equal text, and callers could not keep its
// pointer.
TEST(BrandKit, TextAccessorsAnswerTheSameAddressOnEveryCall)
{
    using TextAccessor = const char* (*)();
    const std::vector<TextAccessor> accessors = {&Brand_Kit::AboutText, &Brand_Kit::ProductName,
                                                 &Brand_Kit::RegistryLocalMachine,
                                                 &Brand_Kit::Vendor};
    for (TextAccessor accessor : accessors) {
        const char* first = accessor();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(accessor(), first);
        EXPECT_EQ(accessor(), first);
    }
    EXPECT_EQ(Brand_Kit::Logo(), Brand_Kit::Logo());
    EXPECT_EQ(Brand_Kit::Icon(), Brand_Kit::Icon());
}

// The class id field by field: {5C3E91A4-7D28-4B6F-A0E3-2F84C6D17B95}.
void ExpectServerClassId(const CLSID& clsid)
{
    EXPECT_EQ(clsid.Data1, 0x5C3E91A4u);
    EXPECT_EQ(clsid.Data2, 0x7D28u);
    EXPECT_EQ(clsid.Data3, 0x4B6Fu);
    // Data4 is a byte array, so its bytes stand in the order of the written id, A0E3 and then
    // 2F84C6D17B95, and memcmp can compare all eight at once.
    const BYTE tail[8] = {0xA0, 0xE3, 0x2F, 0x84, 0xC6, 0xD1, 0x7B, 0x95};
    EXPECT_EQ(std::memcmp(clsid.Data4, tail, sizeof tail), 0);
}

TEST(BrandKit, ClassIdIsTheServersOnEveryCall)
{
    ExpectServerClassId(Brand_Kit::OPCServerClsid());
    // The second call shows that the first did not alter what is returned.
    ExpectServerClassId(Brand_Kit::OPCServerClsid());
}

TEST(BrandKit, ResourceIdsAndSwitchesOfThisEdition)
{
    EXPECT_EQ(Brand_Kit::IconResId(), 200u);
    EXPECT_EQ(Brand_Kit::OPCServerResId(), 33000u);
    EXPECT_TRUE(Brand_Kit::ParametrizeAllowed());
    EXPECT_TRUE(Brand_Kit::AutoConfigAllowed());
}

struct HelpContext {
    const char* constant;
    // Address of the constant rather than its value: the table holds where the pointer lives, and
    // the loop dereferences it only when comparing.
    const char* const* value;
    const char* expected;
};

TEST(BrandKit, HelpContextsNamePagesOfTheHelpFile)
{
    const std::vector<HelpContext> contexts = {
        {"IDS_HELP_MAIN", &IDS_HELP_MAIN, "kos_help.chm::/contents.htm"},
        {"IDS_HELP_DEFAULT_CONTEXT", &IDS_HELP_DEFAULT_CONTEXT, "kos_help.chm::/contents.htm"},
        {"IDS_HELP_CONTEXT_ROOT", &IDS_HELP_CONTEXT_ROOT, "kos_help.chm::/menu.htm#root"},
        {"IDS_HELP_CONTEXT_RESOURCE_BUSCOM", &IDS_HELP_CONTEXT_RESOURCE_BUSCOM,
         "kos_help.chm::/menu-11.htm"},
        {"IDS_HELP_CONTEXT_RESOURCE_OPC", &IDS_HELP_CONTEXT_RESOURCE_OPC,
         "kos_help.chm::/menu-11.htm"},
        {"IDS_HELP_CONTEXT_RESOURCE_QUERN4", &IDS_HELP_CONTEXT_RESOURCE_QUERN4,
         "kos_help.chm::/menu-11.htm"},
        {"IDS_HELP_CONTEXT_MODULE_QUERN4", &IDS_HELP_CONTEXT_MODULE_QUERN4,
         "kos_help.chm::/menu-11.htm"},
        {"IDS_HELP_CONTEXT_VARIABLE_BUSCOM", &IDS_HELP_CONTEXT_VARIABLE_BUSCOM,
         "kos_help.chm::/menu-11.htm"},
        {"IDS_HELP_CONTEXT_VARIABLE_QUERN4", &IDS_HELP_CONTEXT_VARIABLE_QUERN4,
         "kos_help.chm::/menu-11.htm"},
        {"IDS_HELP_CONTEXT_PROPERTY_DYN_VALUE", &IDS_HELP_CONTEXT_PROPERTY_DYN_VALUE,
         "kos_help.chm::/menu-11.htm"},
        {"IDS_HELP_CONTEXT_PROPERTY_STAT_VALUE", &IDS_HELP_CONTEXT_PROPERTY_STAT_VALUE,
         "kos_help.chm::/menu-11.htm"},
        {"IDS_HELP_DIALOG_ROOT", &IDS_HELP_DIALOG_ROOT, "kos_help.chm::/menu-9.htm"},
        {"IDS_HELP_DIALOG_RESOURCE_BUSCOM", &IDS_HELP_DIALOG_RESOURCE_BUSCOM,
         "kos_help.chm::/menu-15.htm#pgfId-1003038"},
        {"IDS_HELP_DIALOG_RESOURCE_QUERN4", &IDS_HELP_DIALOG_RESOURCE_QUERN4,
         "kos_help.chm::/menu-15.htm#pgfId-1003050"},
        {"IDS_HELP_DIALOG_RESOURCE_OPC", &IDS_HELP_DIALOG_RESOURCE_OPC,
         "kos_help.chm::/menu-15.htm"},
        {"IDS_HELP_DIALOG_MODULE_QUERN4", &IDS_HELP_DIALOG_MODULE_QUERN4,
         "kos_help.chm::/menu-15.htm#pgfId-1003057"},
        {"IDS_HELP_DIALOG_VARIABLE_DYN_VALUE", &IDS_HELP_DIALOG_VARIABLE_DYN_VALUE,
         "kos_help.chm::/menu-15.htm#pgfId-1003059"},
        {"IDS_HELP_DIALOG_VARIABLE_STAT_VALUE", &IDS_HELP_DIALOG_VARIABLE_STAT_VALUE,
         "kos_help.chm::/menu-15.htm#pgfId-1003059"},
        {"IDS_HELP_DIALOG_NEVRO", &IDS_HELP_DIALOG_NEVRO, "kos_help.chm::/menu-9.htm#pgfId-998484"},
        {"IDS_HELP_DIALOG_LOGFILES", &IDS_HELP_DIALOG_LOGFILES,
         "kos_help.chm::/menu-9.htm#pgfId-998760"},
        {"IDS_HELP_DIALOG_WINDOW", &IDS_HELP_DIALOG_WINDOW,
         "kos_help.chm::/menu-9.htm#pgfId-998782"},
        {"IDS_HELP_DIALOG_INSERT", &IDS_HELP_DIALOG_INSERT, "kos_help.chm::/menu-12.htm"},
        {"IDS_HELP_DIALOG_UPDATE", &IDS_HELP_DIALOG_UPDATE, "kos_help.chm::/menu-13.htm"},
        {"IDS_HELP_DIALOG_REMOVE", &IDS_HELP_DIALOG_REMOVE, "kos_help.chm::/menu-14.htm"},
        {"IDS_HELP_DIALOG_PRINT", &IDS_HELP_DIALOG_PRINT, "kos_help.chm::/menu-7.htm"},
    };
    // Guards the table itself: an entry dropped or added by mistake fails here, before any text is
    // compared.
    ASSERT_EQ(contexts.size(), 25u);
    for (const HelpContext& context : contexts) {
        // All entries are checked by the same two lines, so the trace is what tells which constant
        // failed.
        SCOPED_TRACE(context.constant);
        ASSERT_NE(*context.value, nullptr);
        EXPECT_STREQ(*context.value, context.expected);
    }
}

// What an XPM image declares in its header and colour lines, and whether its
// pixel rows fit them.
struct XpmForm {
    int width = 0;
    int height = 0;
    QStringList colourSpecs;
    // Starts true and is only ever cleared, so one bad row or pixel is enough and later good rows
    // cannot hide it.
    bool rowsFit = true;
};

// Walks the array by the counts in its own header: xpm[0] is the header, then come the colour
// lines, then the pixel rows. For "16 16 5 1" the colours are xpm[1] to xpm[5] and the rows xpm[6]
// to xpm[21]. The array must hold at least 1 + colours + height strings.
XpmForm ReadXpmForm(const char* const* xpm)
{
    XpmForm form;
    int colours = 0;
    int charsPerPixel = 0;
    // Only one character per pixel is handled, because the keys below are single chars. Any other
    // header returns early with rowsFit false and no colour specs.
    if (std::sscanf(xpm[0], "%d %d %d %d", &form.width, &form.height, &colours, &charsPerPixel) != 4 ||
        charsPerPixel != 1) {
        form.rowsFit = false;
        return form;
    }
    QSet<char> keys;
    for (int i = 1; i <= colours; ++i) {
        const QString line = QString::fromLatin1(xpm[i]);
        // The key is taken from the raw line, before trimming, because a space is a valid key.
        keys.insert(xpm[i][0]);
        // Example: ". c #01a0c6" loses its key, is trimmed to "c #01a0c6", and the part from field
        // 1 on is "#01a0c6".
        form.colourSpecs << line.mid(1).trimmed().section(' ', 1);  // behind "c"
    }
    for (int row = 0; row < form.height; ++row) {
        const char* pixels = xpm[1 + colours + row];
        if (static_cast<int>(std::strlen(pixels)) != form.width) {
            form.rowsFit = false;
        }
        for (const char* p = pixels; *p != '\0'; ++p) {
            if (!keys.contains(*p)) {
                form.rowsFit = false;
            }
        }
    }
    return form;
}

// The distinct colours of an image; every transparent pixel counts as 0.
QSet<QRgb> ColoursOf(const QImage& image)
{
    QSet<QRgb> colours;
    // Converted to one format with an alpha channel, so the loop need not care which format Qt
    // chose when loading.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            // Transparent pixels may carry any RGB bits, so they are folded into one value. Opaque
            // black is 0xFF000000 and stays distinct from that 0.
            colours.insert(qAlpha(pixel) == 0 ? 0u : pixel);
        }
    }
    return colours;
}

TEST(BrandKit, LogoIsA90By55PictureInTheBrandColours)
{
    const XpmForm form = ReadXpmForm(Brand_Kit::Logo());
    EXPECT_STREQ(Brand_Kit::Logo()[0], "90 55 3 1");
    EXPECT_TRUE(form.rowsFit);
    EXPECT_THAT(form.colourSpecs, ::testing::UnorderedElementsAre("None", "#01a0c6", "#ffffff"));

    const QImage logo(Brand_Kit::Logo());
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(logo.size(), QSize(90, 55));
    // qRgb sets alpha to 0xFF, which matches opaque pixels. Because the sets must be equal, a
    // colour that is declared but used by no pixel fails as well as an unexpected one.
    const QSet<QRgb> expected = {0u, qRgb(0x01, 0xa0, 0xc6), qRgb(0xff, 0xff, 0xff)};
    EXPECT_EQ(ColoursOf(logo), expected);
}

TEST(BrandKit, IconIsA16By16PictureInFiveColours)
{
    const XpmForm form = ReadXpmForm(Brand_Kit::Icon());
    EXPECT_STREQ(Brand_Kit::Icon()[0], "16 16 5 1");
    EXPECT_TRUE(form.rowsFit);
    // Here the colours are compared as the names written in the XPM. The set below holds what Qt
    // makes of them: Gray0 is black, Gray100 is white and None is the transparent 0.
    EXPECT_THAT(form.colourSpecs,
                ::testing::UnorderedElementsAre("Gray0", "Blue", "#008000", "Gray100", "None"));

    const QImage icon(Brand_Kit::Icon());
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(16, 16));
    const QSet<QRgb> expected = {0u, qRgb(0, 0, 0), qRgb(0, 0, 0xff), qRgb(0, 0x80, 0),
                                 qRgb(0xff, 0xff, 0xff)};
    EXPECT_EQ(ColoursOf(icon), expected);
}

} // namespace
