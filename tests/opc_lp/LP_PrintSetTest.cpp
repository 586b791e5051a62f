// The print job's data side: sections owned in order, the table's title
// line and cells, the stretch of its columns, and the hand-over of set-up and
// printing to the print target.
#include "LP_PrintSet.h"
#include "LP_TableSection.h"
#include "../support/LP_RecordingTarget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks tables and the print set without printing anything. Texts turns a table into one string
// per line, its cells joined by bars, so that an empty cell still shows in a comparison. Arguments
// that break a rule must end the process, which death tests watch from outside. For the hand-over,
// a recording target stands where a printer would, and the test compares what it recorded.
std::vector<std::string> Texts(const LP_TableSection& table)
{
    std::vector<std::string> lines;
    for (const LP_TableLine& line : table.Lines()) {
        std::string text;
        for (int column = 0; column < LP_MaxCountOfColumns; ++column) {
            text += (column > 0 ? "|" : "") + line.Cell(column).toStdString();
        }
        lines.push_back(text);
    }
    return lines;
}

TEST(LP_TableSection, theTitleLineComesFirstAndCellsGoToTheLastLine)
{
    LP_TableSection table;
    table.SetTitleCell("Name", 0);
    table.SetTitleCell("PID", 5);
    table.AddLine();
    table.SetCell("Level", 0);
    table.SetCell("101", 5);
    table.AddLine();
    table.SetTitleCell("Variable", 0); // the title line stays the first
    // Six columns give five bars, so "Variable|||||PID" has its texts in columns 0 and 5. The last
    // line was added but got no cell.
    EXPECT_EQ(Texts(table), (std::vector<std::string>{"Variable|||||PID", "Level|||||101", "|||||"}));
    EXPECT_EQ(table.Stretch(0), 0);
    table.SetStretch(0, 1);
    table.SetStretch(5, 3);
    EXPECT_EQ(table.Stretch(0), 1);
    EXPECT_EQ(table.Stretch(5), 3);
}

TEST(LP_TableSectionDeathTest, aColumnOutsideTheTableOrAFactorBelowOneStopsTheProgram)
{
    // In this style the child process runs the test binary anew up to the statement, instead of
    // going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LP_TableSection table;
    EXPECT_EXIT(table.SetStretch(6, 1), testing::ExitedWithCode(0x66),
                "0 <= column && column < LP_MaxCountOfColumns");
    EXPECT_EXIT(table.SetStretch(-1, 1), testing::ExitedWithCode(0x66),
                "0 <= column && column < LP_MaxCountOfColumns");
    EXPECT_EXIT(table.SetStretch(0, 0), testing::ExitedWithCode(0x66), "factor > 0");
    EXPECT_EXIT(table.SetCell("x", 6), testing::ExitedWithCode(0x66), "column");
    LP_PrintSet set;
    EXPECT_EXIT(set.AddSection(nullptr), testing::ExitedWithCode(0x66), "section_p");
}

TEST(LP_PrintSet, setupAndPrintGoToTheTargetWithTheSectionsInOrder)
{
    LP_PrintSet set;
    {
        // The set is never handed a target, so this one must be gone before the accepting one
        // below is made.
        LP_RecordingTarget target(false);
        EXPECT_FALSE(set.Setup(nullptr));
        EXPECT_EQ(target.setups, 1);
    }
    LP_RecordingTarget target(true);
    set.SetHeaderText("KOVA Configuration\nSubscriber list file: x");
    auto* first = new LP_TableSection;
    auto* second = new LP_TableSection;
    set.AddSection(first);
    set.AddSection(second);
    ASSERT_TRUE(set.Setup(nullptr));
    set.Print();
    EXPECT_EQ(target.header, "KOVA Configuration\nSubscriber list file: x");
    ASSERT_EQ(target.tables.size(), 2u);
    EXPECT_EQ(set.Sections()[0].get(), first);
    EXPECT_EQ(set.Sections()[1].get(), second);
}

} // namespace
