// KOG_LineEdit: a line edit of the dialog pages that tells when the operator
// leaves it, so that the page can check the field at once.
#ifndef KOG_LINEEDIT_H
#define KOG_LINEEDIT_H

#include <QLineEdit>

class KOG_LineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit KOG_LineEdit(QWidget* parent);
    ~KOG_LineEdit() override;

    KOG_LineEdit(const KOG_LineEdit&) = delete;
    KOG_LineEdit& operator=(const KOG_LineEdit&) = delete;

Q_SIGNALS:
    // On leaving, in this order; the second with the text.
    void SignalFocusOut();
    void SignalFocusOut(const QString& text);

protected:
    void focusOutEvent(QFocusEvent* e) override;
};

#endif
