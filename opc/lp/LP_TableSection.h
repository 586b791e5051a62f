// LP_TableSection: a section that prints a table of up to six text columns:
// the title line (the column headings) first, then one line per object.
// Columns with a stretch factor share the width the others leave.
#ifndef LP_TABLESECTION_H
#define LP_TABLESECTION_H

#include "LP_PrintSet.h"
#include "TOM_String.h"

#include <array>
#include <vector>

constexpr int LP_MaxCountOfColumns = 6;

// One line of a table: six cell texts, empty at first.
class LP_TableLine
{
public:
    const TOM_String& Cell(int column) const;
    void SetCell(int column, const TOM_String& text);

private:
    std::array<TOM_String, LP_MaxCountOfColumns> iCells;
};

class LP_TableSection : public LP_SectionBase
{
public:
    // A table with an empty title line.
    LP_TableSection();
    ~LP_TableSection() override;

    // Cell `column` (0-5) of the title line, and of the last line.
    void SetTitleCell(const TOM_String& text, int column);
    void SetCell(const TOM_String& text, int column);
    // Appends an empty line, which becomes the last line.
    void AddLine();
    // Marks column `column` (0-5) as one that may shrink; `factor` > 0.
    void SetStretch(int column, int factor);

    // The lines, the title line first.
    const std::vector<LP_TableLine>& Lines() const { return iLines; }
    int Stretch(int column) const;

private:
    std::vector<LP_TableLine> iLines;
    std::array<int, LP_MaxCountOfColumns> iStretch{};
};

#endif
