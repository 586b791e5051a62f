// DW_StackedDialog: the one dialog frame in which the GUI shows a page
// (DW_DataWidget): properties, insertion, options, the print filter. It owns
// the page it shows, offers to save a changed page before another replaces
// it, validates before it saves, and has "&Ok" (the default), "&Cancel",
// "&Apply" and "&Help" for whatever page it holds. Its caption is the page's
// object name.
//
// Ok saves and hides the dialog but keeps the page; Cancel, Escape and the
// window's close button drop the page without asking.
#ifndef DW_STACKEDDIALOG_H
#define DW_STACKEDDIALOG_H

#include <QDialog>

class DW_DataWidget;
class QCloseEvent;
class QPushButton;
class QStackedWidget;

class DW_StackedDialog : public QDialog
{
    Q_OBJECT

public:
    // Not modal; builds the grid and the buttons, connects nothing yet.
    explicit DW_StackedDialog(QWidget* parent);
    ~DW_StackedDialog() override;

    DW_StackedDialog() = delete;
    DW_StackedDialog(const DW_StackedDialog&) = delete;
    DW_StackedDialog& operator=(const DW_StackedDialog&) = delete;

    // Connects the buttons; the owner calls it once after construction.
    virtual void Initialize();

    // Shows `new_p` (not null; the dialog owns it from now on). A dirty page
    // shown before is offered for saving first; when that fails, `new_p` is
    // deleted and the old page stays.
    void Take(DW_DataWidget* new_p);
    // Validates and saves the current page (there must be one); "Saving
    // aborted." when either fails.
    bool Save();

    // The page shown, null without one.
    DW_DataWidget* CurrentPage() const;
    QPushButton* OkButton() const { return iOkButton; }
    QPushButton* CancelButton() const { return iCancelButton; }
    QPushButton* ApplyButton() const { return iApplyButton; }
    QPushButton* HelpButton() const { return iHelpButton; }

public Q_SLOTS:
    void SlotWidgetChangedConfig();
    // Escape closes the dialog as Cancel does.
    void reject() override;

protected Q_SLOTS:
    void SlotOk();
    void SlotApply();
    void SlotHelp();

Q_SIGNALS:
    void SignalConfigChanged();

protected:
    // Hides the dialog and deletes its page unasked.
    void closeEvent(QCloseEvent* e) override;

private:
    // True when the current page may be given up: clean, or saved or
    // dropped after the question "Save <name> ?".
    bool AskToSave();

    QStackedWidget* iWidgetStack = nullptr;
    QPushButton* iOkButton = nullptr;
    QPushButton* iCancelButton = nullptr;
    QPushButton* iApplyButton = nullptr;
    QPushButton* iHelpButton = nullptr;
};

#endif
