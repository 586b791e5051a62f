/*
 * Gives the property pages a common way to lay out rows and to move text between a field and a
 * detail column of the page's node. Text flows from the node through NodeText and ReadField into
 * the widget, and back through FieldText into either CheckField, which only tests it, or
 * ApplyField, which stores it.
 */
#include "DWP_Fields.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "DW_DataWidget.h"
#include "DW_FileDialog.h"
#include "KOG_ComboBox.h"
#include "KOG_Context.h"
#include "KOG_LineEdit.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"

namespace DWP_Fields {

QGridLayout* MakeGrid(QWidget* page, int rows)
{
    auto* layout_p = new QGridLayout(page);
    layout_p->setContentsMargins(5, 5, 5, 5);
    layout_p->setSpacing(10);
    // With 3 rows, rows 0 and 2 stretch and row 1 holds the content, so callers number their rows
    // from 1 to rows - 2.
    layout_p->setRowStretch(0, 50);
    layout_p->setRowStretch(rows - 1, 50);
    layout_p->setColumnStretch(1, 100);
    layout_p->setColumnMinimumWidth(1, 100);
    return layout_p;
}

void Row::SetVisible(bool visible)
{
    label->setVisible(visible);
    field->setVisible(visible);
    if (search != nullptr)
        search->setVisible(visible);
}

Row AddRow(QGridLayout* grid, int row, const TOM_String& text, QWidget* field, bool withSearch)
{
    // The labels and buttons get the grid's widget as parent, so the grid must already be
    // installed on a page, as MakeGrid does.
    QWidget* page = grid->parentWidget();
    Row r;
    r.label = new QLabel(text, page);
    // Plain text keeps the label's & accelerator working, since Qt offers it only for plain text
    // labels; the buddy then receives the focus.
    r.label->setTextFormat(Qt::PlainText);
    r.label->setBuddy(field);
    r.field = field;
    grid->addWidget(r.label, row, 0);
    grid->addWidget(field, row, 1);
    if (withSearch) {
        r.search = new QPushButton(Txt::ButtonSearch, page);
        grid->addWidget(r.search, row, 2);
    }
    return r;
}

TOM_String NodeText(const KOG_Context& context, DetailColumn column)
{
    TOM_String text;
    DTS_TagBase* node_p = context.Element();
    if (node_p == nullptr || !node_p->DetailText(column, text))
        return TOM_String();
    return text;
}

void ReadField(const KOG_Context& context, QWidget* field, DetailColumn column)
{
    const TOM_String text = NodeText(context, column);
    if (auto* combo_p = qobject_cast<KOG_ComboBox*>(field))
        combo_p->SetCurrentText(text);
    else if (auto* edit_p = qobject_cast<QLineEdit*>(field))
        edit_p->setText(text);
}

TOM_String FieldText(const QWidget* field)
{
    if (auto* combo_p = qobject_cast<const QComboBox*>(field))
        return TOM_String(combo_p->currentText());
    if (auto* edit_p = qobject_cast<const QLineEdit*>(field))
        return TOM_String(edit_p->text());
    return TOM_String();
}

bool CheckField(DW_DataWidget* page, const KOG_Context& context, QWidget* field, DetailColumn column,
                const TOM_String& message)
{
    if (context.CheckText(static_cast<int>(column), FieldText(field)))
        return true;
    // The warning comes first, while the refused text is still in the field; only then does the
    // node's text replace it.
    page->ShowWarning(message);
    ReadField(context, field, column);
    return false;
}

bool ApplyField(KOG_Context& context, const QWidget* field, DetailColumn column)
{
    return context.CheckValue(static_cast<int>(column), FieldText(field));
}

void SearchFile(QWidget* page, QLineEdit* field, const TOM_String& caption)
{
    const TOM_String name = DW_FileDialog::OpenFileName(page, caption, TOM_String(field->text()), TOM_String());
    // An empty name means that the dialog was cancelled, and the old text stays.
    if (!name.isEmpty())
        field->setText(name);
}

} // namespace DWP_Fields
