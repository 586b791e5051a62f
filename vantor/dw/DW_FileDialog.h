// DW_FileDialog: where the GUI asks the operator for a file or a folder:
// a file to open, a file name to save under, a folder. Each operation runs
// a modal, non-native file dialog owned by the parent's window and gives the
// chosen path back, empty when the operator cancelled.
//
// The file dialogs keep the limits of the common dialogs they stand for: a
// path of more than 999 characters does not fit the file-name buffer and is
// refused like a buffer error (empty result, Debug line with the code). A
// cancelled file dialog writes the Debug line with code 0.
//
// A test installs a chooser that takes the operator's place: it sees the
// prepared dialog, shown, and gives the answer.
#ifndef DW_FILEDIALOG_H
#define DW_FILEDIALOG_H

#include <functional>
#include <optional>

#include "TOM_String.h"

class QFileDialog;
class QWidget;

class DW_FileDialog
{
public:
    DW_FileDialog() = delete;

    // The code of a chosen path that does not fit the file-name buffer.
    static constexpr int kBufferTooSmall = 0x3003;
    // The longest path the file dialogs give back.
    static constexpr int kMaxPath = 999;

    // The full path of an existing file, or an empty text. An empty title
    // gives the dialog's default title; `initialName` is preselected;
    // `filter` as "Description (*.ext)", empty for all files.
    static TOM_String OpenFileName(QWidget* parent, const TOM_String& title, const TOM_String& initialName,
                                   const TOM_String& filter);
    // The same with the save dialog.
    static TOM_String SaveFileName(QWidget* parent, const TOM_String& title, const TOM_String& initialName,
                                   const TOM_String& filter);
    // A folder's path, or an empty text; `parent_p` must be given.
    static TOM_String BrowseForFolder(QWidget* parent_p, const TOM_String& title);

    // Answers for the operator: the chosen path, or nothing for Cancel.
    using Chooser = std::function<std::optional<QString>(QFileDialog& dialog)>;
    // Installs `chooser` (empty: the dialogs run again); returns the one
    // installed before.
    static Chooser SetChooser(Chooser chooser);
};

#endif
