// The table section of a print job and its lines.
#include "LP_TableSection.h"

#include <QPainter>

#include <algorithm>
#include <numeric>

#include "Sys_Assert.h"

namespace {

// Collects lines of text cells, fits their columns to the page width and draws them with page
// breaks. The first line of the vector holds the headings, and the last one is the line being
// filled. Paginate calls Layout, which sets the column widths and wraps the cell texts in place;
// Print uses these results without computing them, so it has to come after Paginate.
constexpr int kLpAssertError = 0x6666;

void CheckColumn(int column)
{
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

int LP_TableLine::NaturalWidth(int column, int charWidth) const
{
    return static_cast<int>(Cell(column).size()) * charWidth;
}

void LP_TableLine::Wrap(const std::array<int, LP_MaxCountOfColumns>& widths, int charWidth, int lineSpacing)
{
    int lines = 1;
    for (int column = 0; column < LP_MaxCountOfColumns; ++column) {
        const int width = widths[static_cast<size_t>(column)];
        TOM_String& text = iCells[static_cast<size_t>(column)];
        // A cell exactly as wide as its column goes on but stays whole: 10 characters of 8 pixels
        // in 80 pixels give a count of 1 and no break.
        if (width == 0 || width > NaturalWidth(column, charWidth))
            continue;
        // At least one character per text line (note 1 of LP_PrintSet.cpp).
        const qsizetype perLine = std::max(1, width / charWidth);
        // Rounds up: 25 characters at 10 per line make 34 / 10 = 3 text lines.
        const qsizetype count = (text.size() + perLine - 1) / perLine;
        // Each break already inserted moves the rest by one, hence k - 1: 25 characters at 10 per
        // line get their breaks at 10 and 21.
        for (qsizetype k = 1; k < count; ++k)
            text.insert(k * perLine + (k - 1), QLatin1Char('\n'));
        lines = std::max(lines, static_cast<int>(count));
    }
    iHeight = lines * lineSpacing;
}

// The title line exists from the start, so front() and back() are valid at once; until the first
// AddLine, SetCell writes into the title line.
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
    KO_ASSERT_AS(factor > 0, "factor > 0", kLpAssertError);
    iStretch[static_cast<size_t>(column)] = factor;
}

int LP_TableSection::Stretch(int column) const
{
    CheckColumn(column);
    return iStretch[static_cast<size_t>(column)];
}

int LP_TableSection::Width(int column) const
{
    CheckColumn(column);
    return iWidths[static_cast<size_t>(column)];
}

void LP_TableSection::Layout(int bodyWidth, int charWidth, int lineSpacing)
{
    for (const LP_TableLine& line : iLines)
        for (int column = 0; column < LP_MaxCountOfColumns; ++column)
            iWidths[static_cast<size_t>(column)] =
                std::max(iWidths[static_cast<size_t>(column)], line.NaturalWidth(column, charWidth));
    // Six columns have five gaps of one character between them.
    const long long available = bodyWidth - 5LL * charWidth;
    const auto sum = [this] { return std::accumulate(iWidths.begin(), iWidths.end(), 0LL); };
    if (sum() > available) {
        const long long excess = sum() - available;
        long long stretchable = 0;
        for (int column = 0; column < LP_MaxCountOfColumns; ++column)
            if (iStretch[static_cast<size_t>(column)] != 0)
                stretchable += iWidths[static_cast<size_t>(column)];
        // Stretch columns give up the excess in proportion to their widths: with 60 too many,
        // columns of 200 and 100 shrink to 160 and 80. The size of a factor does not matter here,
        // only that it is not 0.
        if (stretchable > excess) {
            for (int column = 0; column < LP_MaxCountOfColumns; ++column)
                if (iStretch[static_cast<size_t>(column)] != 0)
                    iWidths[static_cast<size_t>(column)] = static_cast<int>(
                        iWidths[static_cast<size_t>(column)] * (1.0 - double(excess) / double(stretchable)));
        }
        const long long total = sum();
        // Still too wide when the stretch columns could not give enough; then one ratio applies to
        // all columns: 1000 into 800 turns a width of 300 into 240.
        if (total > available && total > 0)
            for (int& width : iWidths)
                width = static_cast<int>(width * double(std::max(0LL, available)) / double(total));
        // A used column keeps at least one character.
        for (int column = 0; column < LP_MaxCountOfColumns; ++column)
            if (iWidths[static_cast<size_t>(column)] != 0 || iLines.front().NaturalWidth(column, charWidth) != 0)
                iWidths[static_cast<size_t>(column)] = std::max(iWidths[static_cast<size_t>(column)], charWidth);
    }
    for (LP_TableLine& line : iLines)
        line.Wrap(iWidths, charWidth, lineSpacing);
}

void LP_TableSection::Paginate(int& y, uint32_t& pages, LP_PrintSet& set)
{
    Layout(set.BodyWidth(), set.CharWidth(), set.LineSpacing());
    for (const LP_TableLine& line : iLines) {
        if (y + line.Height() > set.BodyBottom()) {
            ++pages;
            y = set.BodyTop();
        }
        y += line.Height();
    }
}

void LP_TableSection::Print(int& y, LP_PrintSet& set)
{
    const int charWidth = set.CharWidth();
    for (const LP_TableLine& line : iLines) {
        // This test must stay the same as the one in Paginate, or the counted pages differ from
        // the printed ones.
        if (y + line.Height() > set.BodyBottom()) {
            set.NewPage();
            y = set.BodyTop();
        }
        int x = set.LeftMargin();
        for (int column = 0; column < LP_MaxCountOfColumns; ++column) {
            const int width = iWidths[static_cast<size_t>(column)];
            set.Painter().drawText(x, y, width, line.Height(),
                                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextDontClip,
                                   line.Cell(column));
            // An unused column still takes its gap, which Layout has allowed for.
            x += width + charWidth;
        }
        y += line.Height();
    }
}
