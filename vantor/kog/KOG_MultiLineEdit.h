// KOG_MultiLineEdit: a multi-line text of the status windows that can scroll
// to its end.
#ifndef KOG_MULTILINEEDIT_H
#define KOG_MULTILINEEDIT_H

#include <QPlainTextEdit>

#include "TOM_String.h"

class KOG_MultiLineEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit KOG_MultiLineEdit(QWidget* parent);
    ~KOG_MultiLineEdit() override;

    KOG_MultiLineEdit(const KOG_MultiLineEdit&) = delete;
    KOG_MultiLineEdit& operator=(const KOG_MultiLineEdit&) = delete;

public Q_SLOTS:
    // Scrolls to the last line.
    void SlotShowLastLine();
    // Scrolls to the last line, then appends `text` as a new last line.
    void SlotAppendAndShowLastLine(const TOM_String& text);
};

#endif
