// The field widgets of the dialog pages and status windows.
#include <QScrollBar>

#include "KOG_ComboBox.h"
#include "KOG_FocusOut_internal.h"
#include "KOG_LineEdit.h"
#include "KOG_MultiLineEdit.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

namespace KOG_FocusOut {

void Notify(const std::function<void()>& notify)
{
    // GUI thread only: a flag of the thread.
    static thread_local bool running = false;
    if (running)
        return;
    running = true;
    notify();
    running = false;
}

} // namespace KOG_FocusOut

KOG_LineEdit::KOG_LineEdit(QWidget* parent) : QLineEdit(parent) {}

KOG_LineEdit::~KOG_LineEdit() = default;

void KOG_LineEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    KOG_FocusOut::Notify([this] {
        emit SignalFocusOut();
        emit SignalFocusOut(text());
    });
}

KOG_ComboBox::KOG_ComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
}

KOG_ComboBox::~KOG_ComboBox() = default;

bool KOG_ComboBox::SetCurrentText(const TOM_String& text)
{
    for (int i = 0; i < count(); ++i) {
        if (itemText(i) == text) {
            setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

void KOG_ComboBox::focusOutEvent(QFocusEvent* e)
{
    // The plain widget's handling: a read-only box has no line edit to tell.
    QWidget::focusOutEvent(e);
    KOG_FocusOut::Notify([this] {
        emit SignalFocusOut();
        emit SignalFocusOut(currentText());
    });
}

KOG_MultiLineEdit::KOG_MultiLineEdit(QWidget* parent) : QPlainTextEdit(parent) {}

KOG_MultiLineEdit::~KOG_MultiLineEdit() = default;

void KOG_MultiLineEdit::SlotShowLastLine()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void KOG_MultiLineEdit::SlotAppendAndShowLastLine(const TOM_String& text)
{
    SlotShowLastLine();
    appendPlainText(text);
}
