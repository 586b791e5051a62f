// DWP_Fields: what the property pages share: one row of a page's grid (label
// with its accelerator and buddy, field, optional "Search .." button), the
// filling of a field from its node's detail column, the focus-out check that
// warns and puts the node's text back, and the file search that fills a
// field.
#ifndef DWP_FIELDS_H
#define DWP_FIELDS_H

#include "DTS_TagBase.h"
#include "TOM_String.h"

class DW_DataWidget;
class KOG_Context;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace DWP_Fields {

// The page's grid: margin 5, spacing 10, the first and the last of `rows`
// rows empty with stretch 50, column 1 with stretch 100 and at least 100
// pixels wide.
QGridLayout* MakeGrid(QWidget* page, int rows);

// One row of the grid: the label `text` in column 0 with `field` as buddy,
// `field` in column 1 and, when `withSearch`, a "Search .." button in
// column 2 (returned, else null).
struct Row
{
    QLabel* label = nullptr;
    QWidget* field = nullptr;
    QPushButton* search = nullptr;
    void SetVisible(bool visible);
};
Row AddRow(QGridLayout* grid, int row, const TOM_String& text, QWidget* field, bool withSearch);

// The node's text of `column`, empty without node or text.
TOM_String NodeText(const KOG_Context& context, DetailColumn column);

// Puts the node's text into `field` (a KOG_LineEdit or a KOG_ComboBox; the
// combo box keeps its entry when none has the text).
void ReadField(const KOG_Context& context, QWidget* field, DetailColumn column);

// The text the field offers: the line's text or the combo box's current one.
TOM_String FieldText(const QWidget* field);

// Checks the field's text for `column` without storing it; on a refusal
// shows `message` in the page's warning box, puts the node's text back and
// answers false. (The field widgets give one focus-out notice per leave,
// however the box moves the focus.)
bool CheckField(DW_DataWidget* page, const KOG_Context& context, QWidget* field, DetailColumn column,
                const TOM_String& message);

// Stores the field's text in `column` (the node's own text is not
// written); the node's verdict.
bool ApplyField(KOG_Context& context, const QWidget* field, DetailColumn column);

// The open-file dialog for `field`, titled `caption`, starting at the
// field's text; a chosen name becomes the field's text, Cancel changes
// nothing.
void SearchFile(QWidget* page, QLineEdit* field, const TOM_String& caption);

} // namespace DWP_Fields

#endif
