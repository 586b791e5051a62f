// The builders' common part.
#include "KOB_Builder.h"

#include "DTS_TagGroup.h"
#include "KOF_FileHandler.h"
#include "KOF_FormatHandler.h"
#include "KO_Log.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

#include <QDir>

#include <algorithm>
#include <mutex>

KO_INIT_GLOBAL_DATA

KOB_Builder::KOB_Builder(const TOM_String& fileName) : iFileName(fileName) {}

KOB_Builder::~KOB_Builder()
{
    delete iFormatHandler_p;
    iFormatHandler_p = nullptr;
}

bool KOB_Builder::Build(DTS_TagGroup*, const TOM_String&)
{
    return false;
}

uint32_t KOB_Builder::FileType() const
{
    return kFileTypeNone;
}

bool KOB_Builder::Save(DTS_TagGroup*)
{
    return false;
}

void KOB_Builder::ReportError(const TOM_String& message, const TOM_String& context, int column) const
{
    TOM_String line;
    if (iFormatHandler_p == nullptr) {
        line = context + message;
    } else {
        const uint32_t cell =
            column < 0 ? iFormatHandler_p->FieldNumber() + 1 : static_cast<uint32_t>(column) + 1;
        line = Txt::CfgFileLabel + " " + iFileName + "," + Txt::CfgLineLabel + " " +
               TOM_String(iFormatHandler_p->LineNumber()) + ", " + Txt::CfgCellLabel + " " +
               TOM_String(cell) + ", \"" + context + "\"," + message;
    }
    KO_LogError(line, Txt::Empty);
}

void KOB_Builder::SetFormatHandler(KOF_FormatHandler* handler_p)
{
    if (handler_p != iFormatHandler_p) {
        delete iFormatHandler_p;
        iFormatHandler_p = handler_p;
    }
}

bool KOB_Builder::NextRecord(TOM_String fields[], int count)
{
    if (iFormatHandler_p == nullptr || !iFormatHandler_p->NextLine()) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        TOM_String& field = fields[i];
        if (!iFormatHandler_p->NextField(field)) {
            field.clear();
        }
        // Most fields have no blanks around them: no copy for those. Read
        // through a view, which cannot make the field's text its own.
        const QStringView text(field);
        if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace())) {
            field.Trimm(TOM_String::TRIMM_ALL);
        }
    }
    // A double quote left open is a fault of the file; the line is taken
    // as it reads.
    const int open = iFormatHandler_p->OpenQuoteColumn();
    if (open >= 0 && open < count) {
        ReportError(Txt::CfgQuoteNotClosed, fields[open], open);
    }
    return true;
}

TOM_String KOB_Builder::SaveFileName(const TOM_String& current, DTS_TagGroup* group_p,
                                     const TOM_String& extension,
                                     void (DTS_TagGroup::*store)(const TOM_String&)) const
{
    if (current.isEmpty()) {
        const TOM_String name = group_p->ItemId() + extension;
        (group_p->*store)(name);
        return InFolder(iFileName, name);
    }
    // A relative name is taken in the builder's folder; the process's
    // current folder stays as it is (note 1).
    if (IsAbsolute(current)) {
        return current;
    }
    return InFolder(iFileName, current);
}

namespace {

std::mutex gListFolderLock;
TOM_String gListFolder; // under gListFolderLock

} // namespace

TOM_String KOB_Builder::ListFolder()
{
    std::lock_guard<std::mutex> guard(gListFolderLock);
    return gListFolder;
}

void KOB_Builder::SetListFolder(const TOM_String& folder)
{
    // Resolved once, against the current folder of now.
    const TOM_String absolute =
        folder.isEmpty() || IsAbsolute(folder)
            ? folder
            : TOM_String(QDir::current().absoluteFilePath(QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/'))));
    std::lock_guard<std::mutex> guard(gListFolderLock);
    gListFolder = absolute;
}

TOM_String KOB_Builder::InListFolder(const TOM_String& name)
{
    if (name.isEmpty() || IsAbsolute(name)) {
        return name;
    }
    const TOM_String folder = ListFolder();
    return folder.isEmpty() ? name : InFolder(folder, name);
}

bool KOB_Builder::IsAbsolute(const TOM_String& fileName)
{
    return fileName.startsWith(QLatin1Char('/')) || fileName.startsWith(QLatin1Char('\\'));
}

TOM_String KOB_Builder::InFolder(const TOM_String& folder, const TOM_String& name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ||
        folder.endsWith(QLatin1Char('\\'))) {
        return folder + name;
    }
    return folder + "/" + name;
}

TOM_String KOB_Builder::FolderOf(const TOM_String& fileName)
{
    const qsizetype cut =
        std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? TOM_String() : TOM_String(fileName.left(cut));
}

// Notes
// 1. A save took its builder's folder as the process's current folder, so
//    that the list's relative names resolved there; a relative folder then
//    pointed one folder further at the next save ("saved/saved/x.opc"), and
//    the list being written beside the old current folder could no longer be
//    put in place. The names are joined to the folder instead.
