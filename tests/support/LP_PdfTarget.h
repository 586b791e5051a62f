// A print target for tests: the printer set-up is answered without a dialog
// by setting the job's printer to a PDF file (or cancelled), and the job is
// printed on it as on a printer. Installed for the life of the object.
#ifndef LP_PDFTARGET_H
#define LP_PDFTARGET_H

#include <QPrinter>
#include <QString>

#include "LP_PrintSet.h"
#include "SpawnedProcess.h"

class LP_PdfTarget : public LP_PrintTarget
{
public:
    LP_PdfTarget(const QString& fileName, bool confirm) : iFileName(fileName), iConfirm(confirm)
    {
        iPrevious = LP_PrintSet::SetTarget(this);
    }
    ~LP_PdfTarget() override { LP_PrintSet::SetTarget(iPrevious); }
    LP_PdfTarget(const LP_PdfTarget&) = delete;
    LP_PdfTarget& operator=(const LP_PdfTarget&) = delete;

    bool Setup(QWidget*, LP_PrintSet& set) override
    {
        ++setups;
        if (!iConfirm)
            return false;
        set.Printer().setOutputFormat(QPrinter::PdfFormat);
        set.Printer().setOutputFileName(iFileName);
        return true;
    }
    bool Print(LP_PrintSet& set) override
    {
        ++prints;
        printed = set.PrintPages();
        pages = set.PageCount();
        return printed;
    }

    int setups = 0;
    int prints = 0;
    bool printed = false;
    uint32_t pages = 0;

private:
    QString iFileName;
    bool iConfirm;
    LP_PrintTarget* iPrevious = nullptr;
};

// The texts of a PDF file through pdftotext (poppler-utils), or "" without
// it.
inline QString PdfText(const QString& fileName)
{
    SpawnedProcess process;
    if (!process.Start("pdftotext", {"-layout", fileName.toStdString(), "-"}, false))
        return {};
    std::string text;
    while (!process.WaitEnd(0)) {
        process.WaitReadable(100);
        text += process.Read();
    }
    text += process.Read();
    if (!process.ExitedNormally() || process.ExitCode() != 0)
        return {};
    return QString::fromStdString(text);
}

#endif
