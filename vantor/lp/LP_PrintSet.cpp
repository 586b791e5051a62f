// The print job: header, sections, pagination and the pages on the printer.
#include "LP_PrintSet.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <atomic>
#include <cmath>

#include "Sys_Assert.h"
#include "TXT_Catalogue.h"

namespace {

constexpr int kLpAssertError = 0x6666;

std::atomic<LP_PrintTarget*>& Target()
{
    static std::atomic<LP_PrintTarget*> target{nullptr};
    return target;
}

// Courier 8 pt, normal, upright; the system's fixed-pitch font where no
// Courier is installed.
QFont PrintFont()
{
    QFont font(QStringLiteral("Courier"), 8, QFont::Normal, false);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    if (!QFontInfo(font).fixedPitch()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(8);
        font.setWeight(QFont::Normal);
        font.setItalic(false);
    }
    return font;
}

} // namespace

LP_SectionBase::~LP_SectionBase() = default;

LP_PrintTarget::~LP_PrintTarget() = default;

LP_PrintSet::LP_PrintSet() = default;

LP_PrintSet::~LP_PrintSet() = default;

bool LP_PrintSet::Setup(QWidget* parent_p)
{
    iParent_p = parent_p;
    LP_PrintTarget* target_p = Target().load();
    return target_p != nullptr ? target_p->Setup(parent_p, *this) : RunPrinterDialog(parent_p);
}

void LP_PrintSet::AddSection(LP_SectionBase* section_p)
{
    KO_ASSERT_AS(section_p, "section_p", kLpAssertError);
    iSections.emplace_back(section_p);
}

bool LP_PrintSet::Print()
{
    if (LP_PrintTarget* target_p = Target().load())
        return target_p->Print(*this);
    return PrintPages();
}

LP_PrintTarget* LP_PrintSet::SetTarget(LP_PrintTarget* target_p)
{
    return Target().exchange(target_p);
}

QPrinter& LP_PrintSet::Printer()
{
    if (!iPrinter)
        iPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *iPrinter;
}

bool LP_PrintSet::RunPrinterDialog(QWidget* parent_p)
{
    QPrintDialog dialog(&Printer(), parent_p);
    return dialog.exec() == QDialog::Accepted;
}

bool LP_PrintSet::PrintPages()
{
    QPainter painter;
    if (!painter.begin(&Printer()))
        return false;
    iPainter = &painter;
    painter.setFont(PrintFont());
    const QFontMetrics metrics = painter.fontMetrics();
    iLineSpacing = std::max(1, metrics.lineSpacing());
    // A column never gets narrower than one character (note 1).
    // Rounded up, so that a column of n characters holds n characters.
    const QFontMetricsF exact(painter.font(), painter.device());
    iCharWidth = std::max(1, static_cast<int>(std::ceil(exact.horizontalAdvance(QLatin1Char('A')))));

    QPrinter& printer = Printer();
    iPageWidth = printer.width();
    iPageHeight = printer.height();
    iLeftMargin = printer.widthMM() > 0 ? static_cast<int>(iPageWidth / double(printer.widthMM()) * 10) : 0;
    iTopMargin = printer.heightMM() > 0 ? static_cast<int>(iPageHeight / double(printer.heightMM()) * 10) : 0;
    const int headerLines = 1 + static_cast<int>(iHeaderText.count(QLatin1Char('\n')));
    iBodyTop = iTopMargin + (headerLines + 2) * iLineSpacing;
    iFooterTop = iPageHeight - 2 * iLineSpacing;
    iBodyBottom = iPageHeight - 3 * iLineSpacing;
    iHeaderWidth = iPageWidth - iLeftMargin;

    iPageCount = 1;
    int y = iBodyTop;
    for (const auto& section : iSections)
        section->Paginate(y, iPageCount, *this);

    iCurrentPage = 0;
    NewPage();
    y = iBodyTop;
    for (const auto& section : iSections)
        section->Print(y, *this);
    PrintFooter();
    iPainter = nullptr;
    return painter.end();
}

void LP_PrintSet::NewPage()
{
    if (iCurrentPage != 0)
        PrintFooter();
    ++iCurrentPage;
    if (iCurrentPage > iPageCount)
        return;
    if (iCurrentPage != 1)
        Printer().newPage();
    iPainter->drawText(iLeftMargin, iTopMargin, iHeaderWidth, iBodyTop - iTopMargin,
                       Qt::AlignLeft | Qt::AlignTop, iHeaderText);
}

void LP_PrintSet::PrintFooter()
{
    const QString footer = Txt::PrintPage + QString::number(iCurrentPage) + Txt::PrintOf +
                           QString::number(iPageCount);
    iPainter->drawText(iLeftMargin, iFooterTop, iPageWidth - iLeftMargin, 2 * iLineSpacing,
                       Qt::AlignHCenter | Qt::AlignTop, footer);
}

// Notes
//
// 1. Wrapping divides a column's width by the width of one character; a
//    column narrower than one character would give zero characters per text
//    line. The character width is at least one pixel, and the table keeps
//    every column at least one character wide.
