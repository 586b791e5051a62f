// DW_DataWidget: the base of every page that a dialog shows: the option
// pages, the property pages, the insert page, the print filter and the tab
// page. A page knows the data-tree node it is about (its context), whether
// the operator changed anything (its dirty flag) and its help page. Dialogs
// drive every page through the same five operations: IsDirty, Save,
// Validate, ShowHelp and DoInitialize.
//
// How the GUI uses a page: make it with no parent, Initialize it with the
// context of the chosen tree entry, SetHelpContext, set its object name (the
// stacked dialog's caption), connect what the caller needs, and hand it to a
// dialog (DW_StackedDialog::Take).
//
// DW_TabDataWidget shows several pages as the tabs of one tab widget and
// passes the five operations through to them.
#ifndef DW_DATAWIDGET_H
#define DW_DATAWIDGET_H

#include <QWidget>

#include <vector>

#include "KOG_Context.h"
#include "TOM_String.h"

class QTabWidget;

class DW_DataWidget : public QWidget
{
    Q_OBJECT

public:
    // No parent: the page becomes a child of the stack or tab that takes it.
    DW_DataWidget();
    ~DW_DataWidget() override;

    DW_DataWidget(const DW_DataWidget&) = delete;
    DW_DataWidget& operator=(const DW_DataWidget&) = delete;

    // True once an editor reported a change through SlotDirty.
    virtual bool IsDirty();
    // Stores the page's values; true when stored.
    virtual bool Save() = 0;
    // True when the page's input may be stored; a page tells the operator
    // what is wrong itself (ShowWarning).
    virtual bool Validate() = 0;
    // Opens the online help at the page's help context.
    virtual void ShowHelp();

    // Attaches the page's context to the node of `context`, when it has one,
    // and fills the page (DoInitialize, once).
    void Initialize(KOG_Context& context);
    void SetHelpContext(const TOM_String& helpContext);
    const TOM_String& HelpContext() const { return iHelpContext; }
    const KOG_Context& Context() const { return iContext; }

    // A Warning or Information box with an Ok button, the product name as
    // caption and this page as parent; the answer is not needed.
    void ShowWarning(const TOM_String& text);
    void ShowInformation(const TOM_String& text);

public Q_SLOTS:
    // Marks the page changed; the debug log names the change ("Dirty:").
    void SlotDirty(const QString& text);
    void SlotDirty(int value);
    // Runs ShowHelp.
    void SlotInvokeHelp();

Q_SIGNALS:
    // The page changed the configuration itself (an insertion).
    void SignalConfigChanged();

protected:
    // Fills the page's widgets from its context.
    virtual void DoInitialize() = 0;

    bool iDirty = false;
    KOG_Context iContext;
    TOM_String iHelpContext;
};

class DW_TabDataWidget : public DW_DataWidget
{
    Q_OBJECT

public:
    DW_TabDataWidget();
    ~DW_TabDataWidget() override;

    DW_TabDataWidget(const DW_TabDataWidget&) = delete;
    DW_TabDataWidget& operator=(const DW_TabDataWidget&) = delete;

    // Adds `add_p` (not null) as the last tab, titled `tabTitle` (not
    // empty), and forwards its configuration changes.
    void AddWidget(DW_DataWidget* add_p, const TOM_String& tabTitle);

    // The first dirty page makes the tab page dirty.
    bool IsDirty() override;
    // Each page in order up to the first that fails; true when none fails.
    bool Save() override;
    bool Validate() override;
    // The help of the page in the current tab.
    void ShowHelp() override;

    QTabWidget* TabWidget() const { return iTabWidget; }

public Q_SLOTS:
    void SlotInvokeHelp();
    void SlotWidgetChangedConfig();

protected:
    // Nothing here: a derived tab page adds its pages.
    void DoInitialize() override;

private:
    QTabWidget* iTabWidget = nullptr;
    std::vector<DW_DataWidget*> iPages;
};

#endif
