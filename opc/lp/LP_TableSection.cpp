// The table section of a print job and its lines.
#include "LP_TableSection.h"

#include "Sys_Assert.h"

namespace {

constexpr int kLpAssertError = 0x6666;

void CheckColumn(int column)
{
    // The accessors cast the column to size_t after this check; a column of -1 would otherwise
    // become a huge index.
    KO_ASSERT_AS(0 <= column && column < LP_MaxCountOfColumns,
                 "0 <= column && column < LP_MaxCountOfColumns", kLpAssertError);
}

} // namespace

const TOM_String& LP_TableLine::Cell(int column) const
{
    CheckColumn(column);
    return iCells[static_cast<size_t>(column)];
}

void LP_TableLine::SetCell(int column, const TOM_String& text)
{
    CheckColumn(column);
    iCells[static_cast<size_t>(column)] = text;
}

// One line exists from the start, so front() and back() are valid at any time. Until the first
// AddLine they are the same line, and SetCell then writes into the title.
LP_TableSection::LP_TableSection() : iLines(1) {}

LP_TableSection::~LP_TableSection() = default;

void LP_TableSection::SetTitleCell(const TOM_String& text, int column)
{
    iLines.front().SetCell(column, text);
}

void LP_TableSection::SetCell(const TOM_String& text, int column)
{
    iLines.back().SetCell(column, text);
}

void LP_TableSection::AddLine()
{
    iLines.emplace_back();
}

void LP_TableSection::SetStretch(int column, int factor)
{
    CheckColumn(column);
    // 0 is the initial value and marks a column without a stretch factor, so it cannot be set as
    // one.
    KO_ASSERT_AS(factor > 0, "factor > 0", kLpAssertError);
    iStretch[static_cast<size_t>(column)] = factor;
}

int LP_TableSection::Stretch(int column) const
{
    CheckColumn(column);
    return iStretch[static_cast<size_t>(column)];
}
