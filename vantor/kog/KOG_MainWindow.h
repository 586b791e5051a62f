// KOG_MainWindow: the operator window of vantor: menus, one tool bar, a status
// field with the server state and three views: the configuration tree
// "Structure" (upper left), the item id of the current element over the stack
// of detail views (upper right) and the message view (below), whose lines
// wrap at the view's width. It holds no logic of its own: every menu entry
// and tool button goes to a slot of the command interface, which also
// decides whether the window may close.
//
// Menu entries keep the fixed ids by which other code enables them (2-26 and
// 29); the entries and tool buttons that edit a configuration exist only when
// the edition allows editing.
#ifndef KOG_MAINWINDOW_H
#define KOG_MAINWINDOW_H

#include <QKeySequence>
#include <QMainWindow>

#include <map>

class KOG_Context;
class KOG_ListView;
class QAction;
class QCloseEvent;
class QLabel;
class QListWidget;
class QMenu;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;

class KOG_MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Menu entry ids.
    enum MenuId {
        ID_NEW = 2,
        ID_OPEN = 3,
        ID_SAVE = 4,
        ID_SAVE_AS = 5,
        ID_PRINT = 6,
        ID_DCOM_CONFIG = 7,
        ID_OPTIONS = 8,
        ID_EXIT = 9,
        ID_EDIT = 10,
        ID_INSERT = 11,
        ID_UPDATE = 12,
        ID_REMOVE = 13,
        ID_PROPERTIES = 14,
        ID_MODE = 15,
        ID_TEST_MODE = 16,
        ID_RUN = 17,
        ID_SUSPEND = 18,
        ID_WINDOW = 19,
        ID_HIDE = 20,
        ID_MINIMIZE = 21,
        ID_NORMAL = 22,
        ID_MAXIMIZE = 23,
        ID_CLEAR_MESSAGE_VIEW = 24,
        ID_HELP = 25,
        ID_ONLINE_HELP = 26,
        ID_CONTEXT_HELP = 27,
        ID_ABOUT = 29,
    };

    // A top-level window whose commands go to `commandInterface` (not owned);
    // builds nothing yet.
    explicit KOG_MainWindow(QObject* commandInterface);
    ~KOG_MainWindow() override;

    KOG_MainWindow(const KOG_MainWindow&) = delete;
    KOG_MainWindow& operator=(const KOG_MainWindow&) = delete;

    // Builds the window: caption and icon, 1024 x 640, menus, status field,
    // tool bar, views, connections.
    void Init();

    // Adds a detail view (not null) to the detail stack without raising it
    // and connects its double-click, current-entry and (when editing is
    // allowed) context-menu signals to the command interface.
    bool TakeNewDetailView(QTreeWidget* newDetailView_p);
    // Shows `toRaise_p` (not null) on top of the detail stack.
    void RaiseDetailView(QWidget* toRaise_p);
    // Enables Insert, Update, Remove and Properties as the context allows;
    // a context with a node shows " " and its item id over the stack.
    void SetContextValues(const KOG_Context& context);
    // Enables Save and Save as.
    void SetSaveEnabled(bool enable);

    KOG_ListView* OverView() const { return iOverView_p; }
    QListWidget* MessageView() const { return iMessageView_p; }
    // The menu entry of `id`, null when the edition leaves it out.
    QAction* MenuAction(int id) const;

public Q_SLOTS:
    // Removes all lines of the message view.
    void SlotClearMessageView();

Q_SIGNALS:
    // Every close request; the window closes only when a slot accepts it.
    void SignalClose(QCloseEvent* e);

protected:
    void closeEvent(QCloseEvent* e_p) override;

private:
    void InitMenus();
    void InitStatusbar();
    void InitToolbars();
    void InitViews();
    void InitConnections();
    QAction* InsertItem(QMenu* menu, int id, const QString& text, const QKeySequence& shortcut,
                        QObject* receiver, const char* slot, const char* const* image);
    QToolButton* InsertButton(const char* const* image, const QString& text, const char* slot,
                              const char* name);

    QObject* iCommandInterface_p = nullptr;
    QToolBar* iToolBar_p = nullptr;
    QSplitter* iMainSplitter_p = nullptr;
    QSplitter* iElementsSplitter_p = nullptr;
    KOG_ListView* iOverView_p = nullptr;
    QListWidget* iMessageView_p = nullptr;
    QLabel* iServerStatus_p = nullptr;
    QStackedWidget* iDetailStack_p = nullptr;
    QLabel* iLabelCurrentContext_p = nullptr;
    QToolButton* iButtonNew_p = nullptr;
    QToolButton* iButtonOpen_p = nullptr;
    QToolButton* iButtonSave_p = nullptr;
    QToolButton* iButtonPrint_p = nullptr;
    QToolButton* iButtonOptions_p = nullptr;
    QToolButton* iButtonInsert_p = nullptr;
    QToolButton* iButtonUpdate_p = nullptr;
    QToolButton* iButtonRemove_p = nullptr;
    QToolButton* iButtonProperties_p = nullptr;
    QToolButton* iButtonTestMode_p = nullptr;
    QToolButton* iButtonRun_p = nullptr;
    QToolButton* iButtonSuspend_p = nullptr;
    QToolButton* iButtonHide_p = nullptr;
    QToolButton* iButtonAbout_p = nullptr;
    // Qt keeps no menu ids: the entries by id.
    std::map<int, QAction*> iMenuActions;
};

#endif
