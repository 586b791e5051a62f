// LP_PrintSet: one print job: the page header text and the sections to
// print, owned in the order added, printed on a QPrinter in Courier 8 pt
// (the system's fixed-pitch font where Courier is missing) with margins of
// 10 mm: a pagination pass counts the pages, the printing pass puts the
// header on every page and "Page n of m" at its foot.
//
// Setting up and printing go through a print target: by default the
// printer dialog (QPrintDialog; Qt's Linux dialog offers printing to a PDF
// file) and the job on the printer. A test may install another target: one
// that keeps what it is given, or one that sets the printer to a PDF file
// and prints the pages (PrintPages) without a dialog.
#ifndef LP_PRINTSET_H
#define LP_PRINTSET_H

#include "TOM_String.h"

#include <cstdint>
#include <memory>
#include <vector>

class LP_PrintSet;
class QPainter;
class QPrinter;
class QWidget;

// A section of a print job: it counts the pages it needs from the position
// `y` on, and prints itself from there, both in device pixels.
class LP_SectionBase
{
public:
    LP_SectionBase() = default;
    virtual ~LP_SectionBase();
    LP_SectionBase(const LP_SectionBase&) = delete;
    LP_SectionBase& operator=(const LP_SectionBase&) = delete;

    virtual void Print(int& y, LP_PrintSet& set) = 0;
    virtual void Paginate(int& y, uint32_t& pages, LP_PrintSet& set) = 0;
};

// What sets up a printer and prints a job on it.
class LP_PrintTarget
{
public:
    virtual ~LP_PrintTarget();
    // Shows the printer set-up below `parent_p` (may be null); true when
    // the user confirms.
    virtual bool Setup(QWidget* parent_p, LP_PrintSet& set) = 0;
    // Prints the job's sections under its header; false when the job could
    // not be printed.
    virtual bool Print(LP_PrintSet& set) = 0;
};

class LP_PrintSet
{
public:
    // An empty job: no sections, empty header.
    LP_PrintSet();
    // Deletes the sections.
    virtual ~LP_PrintSet();
    LP_PrintSet(const LP_PrintSet&) = delete;
    LP_PrintSet& operator=(const LP_PrintSet&) = delete;

    // The target's set-up, with `parent_p` kept as the dialog's parent.
    bool Setup(QWidget* parent_p);
    // The text at the head of every page; line feeds separate its lines.
    void SetHeaderText(const TOM_String& text) { iHeaderText = text; }
    const TOM_String& HeaderText() const { return iHeaderText; }
    // Appends `section_p` (not null), owned from now on.
    void AddSection(LP_SectionBase* section_p);
    // Prints every section through the target; false when that failed.
    bool Print();

    const std::vector<std::unique_ptr<LP_SectionBase>>& Sections() const { return iSections; }
    QWidget* Parent() const { return iParent_p; }

    // Installs the target of every job (not owned; null: the printer) and
    // answers the one before.
    static LP_PrintTarget* SetTarget(LP_PrintTarget* target_p);

    // The printer of the job, made at the first use.
    QPrinter& Printer();
    // The printer dialog on Printer(); true when confirmed.
    bool RunPrinterDialog(QWidget* parent_p);
    // The job on Printer(): pagination, then the pages with header and
    // footer. False when the printer cannot be painted on or the job not
    // be finished (a PDF file that cannot be written).
    bool PrintPages();

    // What the sections lay out with, valid while PrintPages runs.
    QPainter& Painter() { return *iPainter; }
    int LineSpacing() const { return iLineSpacing; }
    // The width of one character of the fixed-pitch font, at least 1.
    int CharWidth() const { return iCharWidth; }
    int LeftMargin() const { return iLeftMargin; }
    int TopMargin() const { return iTopMargin; }
    int BodyTop() const { return iBodyTop; }
    int BodyBottom() const { return iBodyBottom; }
    // The width between the margins.
    int BodyWidth() const { return iPageWidth - 2 * iLeftMargin; }
    uint32_t PageCount() const { return iPageCount; }
    uint32_t CurrentPage() const { return iCurrentPage; }
    // Closes the open page with its footer and opens the next with its
    // header.
    void NewPage();

private:
    void PrintFooter();

    TOM_String iHeaderText;
    std::vector<std::unique_ptr<LP_SectionBase>> iSections;
    QWidget* iParent_p = nullptr;
    std::unique_ptr<QPrinter> iPrinter;
    QPainter* iPainter = nullptr;
    uint32_t iPageCount = 0;
    uint32_t iCurrentPage = 0;
    int iLineSpacing = 1;
    int iCharWidth = 1;
    int iPageWidth = 0;
    int iPageHeight = 0;
    int iLeftMargin = 0;
    int iTopMargin = 0;
    int iBodyTop = 0;
    int iBodyBottom = 0;
    int iFooterTop = 0;
    int iHeaderWidth = 0;
};

#endif
