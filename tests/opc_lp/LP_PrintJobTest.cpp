// The print job on a printer set to a PDF file: the fitting of the columns,
// the wrapping of wide cells, the header's space above the body, and the
// pages with their footers.
#include "LP_PrintSet.h"
#include "LP_TableSection.h"
#include "../support/LP_PdfTarget.h"
#include "../support/QtTestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <string>
#include <vector>

// The font library keeps a cache for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

using Widths = std::array<int, LP_MaxCountOfColumns>;

// A table of one line whose cells have the given numbers of characters.
LP_TableSection* Table(const std::vector<int>& characters, const std::vector<int>& stretch)
{
    auto* table = new LP_TableSection;
    for (size_t column = 0; column < characters.size(); ++column)
        table->SetTitleCell(TOM_String(QString(characters[column], QLatin1Char('x'))), static_cast<int>(column));
    for (size_t column = 0; column < stretch.size(); ++column)
        if (stretch[column] != 0)
            table->SetStretch(static_cast<int>(column), stretch[column]);
    return table;
}

Widths WidthsOf(const LP_TableSection& table)
{
    Widths widths{};
    for (int column = 0; column < LP_MaxCountOfColumns; ++column)
        widths[static_cast<size_t>(column)] = table.Width(column);
    return widths;
}

// Character width 10, line spacing 12: the body's width in characters is
// what the cases give.
constexpr int K = 10;
constexpr int L = 12;

TEST(LP_TableSection, columnsKeepTheirWidthsWhenTheyFitElseTheStretchableOnesShrinkFirst)
{
    struct Case
    {
        const char* what;
        std::vector<int> characters;
        std::vector<int> stretch;
        int bodyCharacters; // W / K; five gaps of one character are taken off
        Widths widths;
    };
    const Case cases[] = {
        {"fits", {10, 20, 5}, {0, 1, 0}, 40, {100, 200, 50, 0, 0, 0}},
        {"exactly", {10, 20, 5}, {0, 1, 0}, 40, {100, 200, 50, 0, 0, 0}},
        {"the stretchable one absorbs", {10, 40, 5}, {0, 1, 0}, 45, {100, 250, 50, 0, 0, 0}},
        {"two stretchable ones share", {10, 40, 20}, {0, 1, 1}, 45, {100, 200, 100, 0, 0, 0}},
        {"too much for the stretchable: all shrink", {30, 10, 20}, {0, 1, 0}, 35, {150, 50, 100, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<LP_TableSection> table(Table(c.characters, c.stretch));
        table->Layout(c.bodyCharacters * K, K, L);
        Widths expected = c.widths;
        // A used column keeps one character at least.
        for (size_t column = 0; column < c.characters.size(); ++column)
            expected[column] = std::max(expected[column], K);
        EXPECT_EQ(WidthsOf(*table), expected);
    }
}

TEST(LP_TableSection, aWideCellWrapsIntoTextLinesOfItsColumnsWidth)
{
    // 30 characters fitted to 12: body 17 characters, five gaps.
    std::unique_ptr<LP_TableSection> table(Table({30}, {1}));
    table->Layout(17 * K, K, L);
    EXPECT_EQ(table->Width(0), 12 * K);
    const QString text = table->Lines()[0].Cell(0);
    EXPECT_EQ(text.split('\n'), (QStringList{QString(12, 'x'), QString(12, 'x'), QString(6, 'x')}));
    EXPECT_EQ(table->Lines()[0].Height(), 3 * L);

    // Columns narrower than one character: one character per text line.
    std::unique_ptr<LP_TableSection> narrow(Table({30, 30}, {}));
    narrow->Layout(1, K, L);
    EXPECT_EQ(narrow->Width(0), K);
    EXPECT_EQ(narrow->Width(1), K);
    EXPECT_EQ(narrow->Lines()[0].Height(), 30 * L);
    EXPECT_EQ(narrow->Lines()[0].Cell(0).count('\n'), 29);
}

// Records where the body begins and what the job's geometry is.
class Probe : public LP_SectionBase
{
public:
    void Paginate(int&, uint32_t&, LP_PrintSet&) override {}
    void Print(int& y, LP_PrintSet& set) override
    {
        firstY = y;
        topMargin = set.TopMargin();
        lineSpacing = set.LineSpacing();
    }
    int firstY = -1;
    int topMargin = 0;
    int lineSpacing = 0;
};

class LP_PrintJob : public testing::Test
{
protected:
    void SetUp() override
    {
        QtTestApplication<QApplication>("test_opc_lp");
        ASSERT_TRUE(iDir.isValid());
    }
    QTemporaryDir iDir;
};

} // namespace

TEST_F(LP_PrintJob, aHeaderOfThreeLinesPutsTheBodyFiveLineSpacingsBelowTheTopMargin)
{
    LP_PdfTarget target(iDir.filePath("probe.pdf"), true);
    LP_PrintSet set;
    set.SetHeaderText("first\nsecond\nthird");
    auto* probe = new Probe;
    set.AddSection(probe);
    ASSERT_TRUE(set.Setup(nullptr));
    set.Print();
    ASSERT_TRUE(target.printed);
    EXPECT_EQ(target.pages, 1u);
    EXPECT_GT(probe->lineSpacing, 0);
    EXPECT_GT(probe->topMargin, 0);
    EXPECT_EQ(probe->firstY - probe->topMargin, 5 * probe->lineSpacing);
}

TEST_F(LP_PrintJob, aJobThatCannotBeWrittenIsReportedAsFailed)
{
    LP_PdfTarget target(iDir.filePath("missing/report.pdf"), true);
    LP_PrintSet set;
    set.AddSection(new LP_TableSection);
    ASSERT_TRUE(set.Setup(nullptr));
    EXPECT_FALSE(set.Print());
    EXPECT_EQ(target.prints, 1);
    EXPECT_FALSE(QFile::exists(iDir.filePath("missing/report.pdf")));
}

TEST_F(LP_PrintJob, aLongTableRunsOverPagesEachWithHeaderAndFooter)
{
    const QString file = iDir.filePath("long.pdf");
    LP_PdfTarget target(file, true);
    LP_PrintSet set;
    set.SetHeaderText("Report <b>&amp;</b>");
    auto* table = new LP_TableSection;
    table->SetTitleCell("Name", 0);
    for (int i = 0; i < 400; ++i) {
        table->AddLine();
        table->SetCell(TOM_String(QString("Line %1").arg(i)), 0);
    }
    set.AddSection(table);
    ASSERT_TRUE(set.Setup(nullptr));
    set.Print();
    ASSERT_TRUE(target.printed);
    ASSERT_GE(target.pages, 3u);
    const QString text = PdfText(file);
    if (text.isEmpty())
        GTEST_SKIP() << "pdftotext is missing (scripts/setup installs poppler-utils)";
    for (uint32_t page = 1; page <= target.pages; ++page)
        EXPECT_TRUE(text.contains(QString("Page %1 of %2").arg(page).arg(target.pages))) << page;
    EXPECT_EQ(text.count("Report <b>&amp;</b>"), static_cast<qsizetype>(target.pages));
    EXPECT_TRUE(text.contains("Line 399")) << text.right(600).toStdString();
}
