// KOG_ComboBox: a read-only combo box of the dialog pages that tells when the
// operator leaves it and selects an entry by its text.
#ifndef KOG_COMBOBOX_H
#define KOG_COMBOBOX_H

#include <QComboBox>

#include "TOM_String.h"

class KOG_ComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit KOG_ComboBox(QWidget* parent);
    ~KOG_ComboBox() override;

    KOG_ComboBox(const KOG_ComboBox&) = delete;
    KOG_ComboBox& operator=(const KOG_ComboBox&) = delete;

    // Makes the first entry whose whole text equals `text` (case counts)
    // current; false, and the current entry kept, when none does.
    bool SetCurrentText(const TOM_String& text);

Q_SIGNALS:
    // On leaving, in this order; the second with the current text.
    void SignalFocusOut();
    void SignalFocusOut(const QString& text);

protected:
    void focusOutEvent(QFocusEvent* e) override;
};

#endif
