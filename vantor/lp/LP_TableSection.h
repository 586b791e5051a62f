// LP_TableSection: a section that prints a table of up to six text columns:
// the title line (the column headings) first, then one line per object.
// Each column is as wide as its widest cell; when the table is wider than
// the page, the columns with a stretch factor give up the excess if they
// can, else all columns shrink alike. A cell wider than its column is
// wrapped into several text lines.
#ifndef LP_TABLESECTION_H
#define LP_TABLESECTION_H

#include "LP_PrintSet.h"
#include "TOM_String.h"

#include <array>
#include <vector>

constexpr int LP_MaxCountOfColumns = 6;

// One line of a table: six cell texts, empty at first, with their natural
// widths and the line's height once laid out.
class LP_TableLine
{
public:
    const TOM_String& Cell(int column) const;
    void SetCell(int column, const TOM_String& text);

    // The cell's width in characters of `charWidth` pixels.
    int NaturalWidth(int column, int charWidth) const;
    // Wraps each cell wider than its column (widths in pixels, 0: unused)
    // after every whole number of characters that fit, and sets the height
    // to the most text lines of a cell times `lineSpacing`.
    void Wrap(const std::array<int, LP_MaxCountOfColumns>& widths, int charWidth, int lineSpacing);
    int Height() const { return iHeight; }

private:
    std::array<TOM_String, LP_MaxCountOfColumns> iCells;
    int iHeight = 0;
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
    // The column widths in pixels after Paginate.
    int Width(int column) const;

    // Fits the columns into `bodyWidth` with gaps of one character between
    // them and wraps the lines; as Paginate does.
    void Layout(int bodyWidth, int charWidth, int lineSpacing);

    void Paginate(int& y, uint32_t& pages, LP_PrintSet& set) override;
    void Print(int& y, LP_PrintSet& set) override;

private:
    std::vector<LP_TableLine> iLines;
    std::array<int, LP_MaxCountOfColumns> iStretch{};
    std::array<int, LP_MaxCountOfColumns> iWidths{};
};

#endif
