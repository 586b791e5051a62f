// The file and folder choosers of the GUI.
#include "DW_FileDialog.h"

#include <QFileDialog>

#include "KO_Log.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

// Asks for a path with a Qt dialog and reduces the outcome to a text that is empty when nothing
// usable was chosen. The open and save operations share FileName, which prepares the dialog, while
// BrowseForFolder prepares its own; both then call Run. Run gets the answer from the chooser in
// the process-wide slot when one is installed, otherwise from the operator.
KO_INIT_GLOBAL_DATA

namespace {

constexpr int kDwAssertError = 0x6668;

DW_FileDialog::Chooser& TheChooser()
{
    // Made at the first call and never deleted, so the slot stays usable while other static
    // objects are destroyed at exit.
    static auto* chooser = new DW_FileDialog::Chooser;
    return *chooser;
}

// The chooser's answer, else the operator's.
std::optional<QString> Run(QFileDialog& dialog)
{
    if (TheChooser()) {
        dialog.show();
        std::optional<QString> answer = TheChooser()(dialog);
        dialog.hide();
        return answer;
    }
    // A dialog accepted with no selected file counts as a cancel, and the check also keeps
    // constFirst away from an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void LogDialogError(int code)
{
    KO_LogDebug(TOM_String(Txt::DlgFileDialogError + QString::number(code)), Txt::Empty);
}

TOM_String FileName(QWidget* parent, const TOM_String& title, const TOM_String& initialName,
                    const TOM_String& filter, bool save)
{
    // The dialog belongs to the top-level window around the parent, which is the window that
    // WindowModal blocks; a null parent gives a dialog without an owner.
    QFileDialog dialog(parent ? parent->window() : nullptr);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile admits a name that does not exist yet, which saving needs; ExistingFile below
        // refuses one.
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    dialog.setWindowModality(Qt::WindowModal);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    if (!filter.isEmpty())
        dialog.setNameFilter(filter);
    // The name buffer holds 999 characters: a longer initial name is cut.
    if (!initialName.isEmpty())
        dialog.selectFile(initialName.left(DW_FileDialog::kMaxPath));
    // The dialog must be fully set up by now, because a chooser inspects it as it stands.
    const std::optional<QString> chosen = Run(dialog);
    if (!chosen) {
        LogDialogError(0);
        return TOM_String();
    }
    // Counted in QString's 16-bit units: 999 pass, 1000 are refused. The log shows the code in
    // decimal, so 0x3003 appears as 12291.
    if (chosen->size() > DW_FileDialog::kMaxPath) {
        LogDialogError(DW_FileDialog::kBufferTooSmall);
        return TOM_String();
    }
    return TOM_String(*chosen);
}

} // namespace

TOM_String DW_FileDialog::OpenFileName(QWidget* parent, const TOM_String& title, const TOM_String& initialName,
                                       const TOM_String& filter)
{
    return FileName(parent, title, initialName, filter, false);
}

TOM_String DW_FileDialog::SaveFileName(QWidget* parent, const TOM_String& title, const TOM_String& initialName,
                                       const TOM_String& filter)
{
    return FileName(parent, title, initialName, filter, true);
}

TOM_String DW_FileDialog::BrowseForFolder(QWidget* parent_p, const TOM_String& title)
{
    // Checked first because the next line calls window() on the parent. Unlike FileName, this path
    // has no length limit and a cancel writes no log line.
    KO_ASSERT_AS(parent_p, "parent_p", kDwAssertError);
    QFileDialog dialog(parent_p->window(), title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setWindowModality(Qt::WindowModal);
    const std::optional<QString> chosen = Run(dialog);
    if (!chosen)
        return TOM_String();
    return TOM_String(*chosen);
}

DW_FileDialog::Chooser DW_FileDialog::SetChooser(Chooser chooser)
{
    // The old chooser is moved out before the slot is overwritten, so a caller can put it back
    // later by passing the returned value in again.
    Chooser previous = std::move(TheChooser());
    TheChooser() = std::move(chooser);
    return previous;
}
