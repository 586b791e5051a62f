// The operator window.
#include "KOG_MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Brand_Kit.h"
#include "DTS_TagBase.h"
#include "KOA_RegistryInterface.h"
#include "KOG_Context.h"
#include "KOG_Images.h"
#include "KOG_ListView.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

// Builds the operator window and routes its controls. The constructor only stores the command
// interface; Init then makes menus, status bar, tool bar and views, and connects them last. Most
// commands go by string-based connections straight to the command interface, while the window
// itself handles its size, clearing the message list and passing on close requests. Whether
// editing is allowed decides which menu entries and buttons exist, so the later enabling methods
// look up each one and skip what was not built. Detail views arrive from outside:
// TakeNewDetailView adds one to the stack, and RaiseDetailView brings it to the front.
KO_INIT_GLOBAL_DATA

namespace {

constexpr int kKogAssertError = 0x6668;

// The text of the condition is passed along with the check. Connections are made before the macro,
// into bOk, so making them does not depend on how the macro treats its argument.
#define KOG_ASSERT(cond) KO_ASSERT_AS((cond), #cond, kKogAssertError)
// Pointers are named as their members are.
#define KOG_ASSERT_PTR(ptr) KO_ASSERT_AS((ptr) != nullptr, #ptr, kKogAssertError)

// The size a new window opens at: the overview beside the widest detail
// view, a pool's seven columns with their usual texts and a vertical scroll
// bar, and a message view of a dozen lines; within a 1280 x 800 screen with
// its window frame and task bar.
constexpr int kFirstWidth = 1024;
constexpr int kFirstHeight = 640;

// Asked anew on each call. Menus and buttons are built once from the answer, so a later change
// would reach only the context menus of detail views taken after it.
bool EditingAllowed()
{
    return KOA_RegistryInterface::ParametrizeAllowed();
}

} // namespace

// Makes no child widgets: the other methods need Init to have run. The stored object is the
// receiver of the string-based connections and must have the slots named there.
KOG_MainWindow::KOG_MainWindow(QObject* commandInterface)
    : QMainWindow(nullptr), iCommandInterface_p(commandInterface)
{
}

KOG_MainWindow::~KOG_MainWindow() = default;

// To be called once, since a second run would add another set of menus and another tool bar.
// InitConnections has to stay last: it uses the status label from InitStatusbar and the overview
// from InitViews.
void KOG_MainWindow::Init()
{
    setWindowTitle(QString::fromUtf8(Brand_Kit::ProductName()));
    setWindowIcon(QIcon(QPixmap(Brand_Kit::Icon())));
    resize(kFirstWidth, kFirstHeight);
    InitMenus();
    InitStatusbar();
    InitToolbars();
    InitViews();
    InitConnections();
}

// Adds one command to a menu and files its action under `id`, where MenuAction finds it for
// enabling. The menu owns the action. `slot` must come from the SLOT macro and name a slot of
// `receiver`.
QAction* KOG_MainWindow::InsertItem(QMenu* menu, int id, const QString& text,
                                    const QKeySequence& shortcut, QObject* receiver,
                                    const char* slot, const char* const* image)
{
    QAction* action = menu->addAction(text);
    action->setShortcut(shortcut);
    // The slot is looked up by its text at run time. A misspelled name still compiles, but connect
    // then returns an invalid connection, which converts to false and trips the assertion.
    bool bOk = static_cast<bool>(connect(action, SIGNAL(triggered()), receiver, slot));
    KOG_ASSERT(bOk);
    if (image != nullptr)
        action->setIcon(QIcon(QPixmap(image)));
    // An id used twice would replace the earlier action here, leaving that one in its menu but out
    // of reach of MenuAction.
    iMenuActions[id] = action;
    return action;
}

// Null for an id that was not filed, such as ID_SAVE in a window built without editing; callers
// test for it. Looking up with find keeps a miss from adding a null entry to the map.
QAction* KOG_MainWindow::MenuAction(int id) const
{
    auto it = iMenuActions.find(id);
    return it == iMenuActions.end() ? nullptr : it->second;
}

// Commands that change or print the configuration are left out, not greyed, when editing is not
// allowed. The window is the parent of the menus because the menu bar does not take ownership in
// addMenu.
void KOG_MainWindow::InitMenus()
{
    const bool edit = EditingAllowed();
    QObject* ci = iCommandInterface_p;

    auto* file_p = new QMenu(Txt::MenuFile, this);
    KOG_ASSERT_PTR(file_p);
    if (edit)
        InsertItem(file_p, ID_NEW, Txt::MenuNew, QKeySequence(Qt::CTRL | Qt::Key_N), ci,
                   SLOT(SlotNew()), KOG_Images::New);
    InsertItem(file_p, ID_OPEN, Txt::MenuOpen, QKeySequence(Qt::CTRL | Qt::Key_O), ci,
               SLOT(SlotOpen()), KOG_Images::Open);
    // Without editing the File menu comes down to Open, a separator, DCOM configuration, Options,
    // a separator and Exit.
    if (edit) {
        InsertItem(file_p, ID_SAVE, Txt::MenuSave, QKeySequence(Qt::CTRL | Qt::Key_S), ci,
                   SLOT(SlotSave()), KOG_Images::Save);
        InsertItem(file_p, ID_SAVE_AS, Txt::MenuSaveAs, QKeySequence(), ci, SLOT(SlotSaveAs()),
                   nullptr);
        file_p->addSeparator();
        InsertItem(file_p, ID_PRINT, Txt::MenuPrint, QKeySequence(Qt::CTRL | Qt::Key_P), ci,
                   SLOT(SlotPrint()), KOG_Images::Print);
    }
    file_p->addSeparator();
    InsertItem(file_p, ID_DCOM_CONFIG, Txt::MenuDcomConfig, QKeySequence(), ci, SLOT(SlotDCom()),
               nullptr);
    InsertItem(file_p, ID_OPTIONS, Txt::MenuOptions, QKeySequence(), ci, SLOT(SlotOptions()),
               KOG_Images::Options);
    file_p->addSeparator();
    // Exit calls the window's own close(), so it takes the same way through closeEvent as the
    // close button of the window frame, and can be refused there.
    InsertItem(file_p, ID_EXIT, Txt::MenuExit, QKeySequence(Qt::CTRL | Qt::Key_X), this,
               SLOT(close()), nullptr);
    menuBar()->addMenu(file_p);

    if (edit) {
        auto* edit_p = new QMenu(Txt::MenuEdit, this);
        KOG_ASSERT_PTR(edit_p);
        InsertItem(edit_p, ID_INSERT, Txt::MenuInsert, QKeySequence(Qt::CTRL | Qt::Key_I), ci,
                   SLOT(SlotInsert()), KOG_Images::Insert);
        InsertItem(edit_p, ID_UPDATE, Txt::MenuUpdate, QKeySequence(Qt::CTRL | Qt::Key_U), ci,
                   SLOT(SlotUpdate()), KOG_Images::Update);
        InsertItem(edit_p, ID_REMOVE, Txt::MenuRemove, QKeySequence(Qt::CTRL | Qt::Key_R), ci,
                   SLOT(SlotRemove()), KOG_Images::Remove);
        edit_p->addSeparator();
        InsertItem(edit_p, ID_PROPERTIES, Txt::MenuProperties,
                   QKeySequence(Qt::ALT | Qt::Key_Return), ci, SLOT(SlotProperties()),
                   KOG_Images::Properties);
        // This is the action that stands for the whole menu in the menu bar, not one of its
        // entries. Without editing there is no ID_EDIT entry, and MenuAction gives null for it.
        iMenuActions[ID_EDIT] = menuBar()->addMenu(edit_p);
    }

    auto* mode_p = new QMenu(Txt::MenuMode, this);
    KOG_ASSERT_PTR(mode_p);
    InsertItem(mode_p, ID_TEST_MODE, Txt::MenuTestMode, QKeySequence(), ci, SLOT(SlotTestMode()),
               KOG_Images::TestMode);
    InsertItem(mode_p, ID_RUN, Txt::MenuRun, QKeySequence(), ci, SLOT(SlotRun()), KOG_Images::Run);
    InsertItem(mode_p, ID_SUSPEND, Txt::MenuSuspend, QKeySequence(), ci, SLOT(SlotSuspend()),
               KOG_Images::Suspend);
    iMenuActions[ID_MODE] = menuBar()->addMenu(mode_p);

    auto* window_p = new QMenu(Txt::MenuWindow, this);
    KOG_ASSERT_PTR(window_p);
    InsertItem(window_p, ID_HIDE, Txt::MenuHide, QKeySequence(), ci, SLOT(SlotHide()),
               KOG_Images::Hide);
    // This entry and the next three go to the window instead of the command interface: three to
    // slots that Qt's QWidget provides, the last to SlotClearMessageView.
    InsertItem(window_p, ID_MINIMIZE, Txt::MenuMinimize, QKeySequence(), this,
               SLOT(showMinimized()), nullptr);
    InsertItem(window_p, ID_NORMAL, Txt::MenuNormal, QKeySequence(), this, SLOT(showNormal()),
               nullptr);
    InsertItem(window_p, ID_MAXIMIZE, Txt::MenuMaximize, QKeySequence(), this,
               SLOT(showMaximized()), nullptr);
    InsertItem(window_p, ID_CLEAR_MESSAGE_VIEW, Txt::MenuClearMessageView, QKeySequence(), this,
               SLOT(SlotClearMessageView()), nullptr);
    iMenuActions[ID_WINDOW] = menuBar()->addMenu(window_p);

    auto* help_p = new QMenu(Txt::MenuHelp, this);
    KOG_ASSERT_PTR(help_p);
    InsertItem(help_p, ID_ONLINE_HELP, Txt::MenuOnlineHelp, QKeySequence(), ci,
               SLOT(SlotOnlineHelp()), nullptr);
    InsertItem(help_p, ID_ABOUT, Txt::MenuAbout, QKeySequence(), ci, SLOT(SlotAbout()), nullptr);
    iMenuActions[ID_HELP] = menuBar()->addMenu(help_p);
}

// Makes the label that InitConnections later feeds with the server status.
void KOG_MainWindow::InitStatusbar()
{
    // A temporary field that status messages may cover.
    auto* dummy_p = new QWidget(statusBar());
    KOG_ASSERT_PTR(dummy_p);
    // The stretch factors 2 and 1 share the width: of 900 free pixels about 600 go to this field
    // and 300 to the status label.
    statusBar()->addWidget(dummy_p, 2);
    iServerStatus_p = new QLabel(statusBar());
    KOG_ASSERT_PTR(iServerStatus_p);
    // The label gets its text from a signal. Qt's default format would guess, and show text that
    // looks like markup as rich text.
    iServerStatus_p->setTextFormat(Qt::PlainText);
    // A permanent widget stays visible while a temporary message covers the field on the left.
    statusBar()->addPermanentWidget(iServerStatus_p, 1);
}

// Needs iToolBar_p to exist. The button has its own connection to the command interface and shares
// no action with the menu entry of the same command, so enabling one leaves the other as it was;
// SetContextValues and SetSaveEnabled therefore set both.
QToolButton* KOG_MainWindow::InsertButton(const char* const* image, const QString& text,
                                          const char* slot, const char* name)
{
    auto* button = new QToolButton(iToolBar_p);
    button->setIcon(QIcon(QPixmap(image)));
    button->setText(text);
    button->setToolTip(text);
    button->setObjectName(QString::fromLatin1(name));
    bool bOk = static_cast<bool>(connect(button, SIGNAL(clicked()), iCommandInterface_p, slot));
    KOG_ASSERT(bOk);
    iToolBar_p->addWidget(button);
    return button;
}

// The pointers of buttons skipped for lack of editing are not assigned here. SetContextValues and
// SetSaveEnabled take a null pointer to mean that there is no such button.
void KOG_MainWindow::InitToolbars()
{
    const bool edit = EditingAllowed();
    iToolBar_p = new QToolBar(this);
    KOG_ASSERT_PTR(iToolBar_p);
    addToolBar(iToolBar_p);

    if (edit)
        iButtonNew_p = InsertButton(KOG_Images::New, Txt::ToolNewConfiguration, SLOT(SlotNew()),
                                    "NewButton");
    iButtonOpen_p = InsertButton(KOG_Images::Open, Txt::ToolOpenConfiguration, SLOT(SlotOpen()),
                                 "OpenButton");
    if (edit) {
        iButtonSave_p = InsertButton(KOG_Images::Save, Txt::ToolSaveConfiguration,
                                     SLOT(SlotSave()), "SaveButton");
        iToolBar_p->addSeparator();
        iButtonPrint_p = InsertButton(KOG_Images::Print, Txt::ToolPrintConfiguration,
                                      SLOT(SlotPrint()), "PrintButton");
    }
    iButtonOptions_p = InsertButton(KOG_Images::Options, Txt::ToolShowOptions,
                                    SLOT(SlotOptions()), "OptButton");
    iToolBar_p->addSeparator();
    // Without this block the bar reads Open, Options, separator, test mode, run, suspend,
    // separator, hide, separator, "?".
    if (edit) {
        iButtonInsert_p = InsertButton(KOG_Images::Insert, Txt::ToolInsertObject,
                                       SLOT(SlotInsert()), "InsertButton");
        iButtonUpdate_p = InsertButton(KOG_Images::Update, Txt::ToolUpdateObject,
                                       SLOT(SlotUpdate()), "UpdateButton");
        iButtonRemove_p = InsertButton(KOG_Images::Remove, Txt::ToolRemoveObject,
                                       SLOT(SlotRemove()), "RemoveButton");
        iButtonProperties_p = InsertButton(KOG_Images::Properties, Txt::ToolShowProperties,
                                           SLOT(SlotProperties()), "PropertiesButton");
        iToolBar_p->addSeparator();
    }
    iButtonTestMode_p = InsertButton(KOG_Images::TestMode, Txt::ToolTestMode,
                                     SLOT(SlotTestMode()), "TestModeButton");
    iButtonRun_p = InsertButton(KOG_Images::Run, Txt::ToolConnect, SLOT(SlotRun()), "RunButton");
    iButtonSuspend_p = InsertButton(KOG_Images::Suspend, Txt::ToolDisconnect,
                                    SLOT(SlotSuspend()), "SuspendButton");
    iToolBar_p->addSeparator();
    iButtonHide_p = InsertButton(KOG_Images::Hide, Txt::ToolHideApplication, SLOT(SlotHide()),
                                 "hideButton");
    iToolBar_p->addSeparator();

    // Made by hand because InsertButton needs an image, and this button shows a character instead.
    iButtonAbout_p = new QToolButton(iToolBar_p);
    KOG_ASSERT_PTR(iButtonAbout_p);
    iButtonAbout_p->setText("?");
    iButtonAbout_p->setObjectName("aboutButton");
    iButtonAbout_p->setToolTip(Txt::ToolProductInfo);
    bool bOk = static_cast<bool>(
        connect(iButtonAbout_p, SIGNAL(clicked()), iCommandInterface_p, SLOT(SlotAbout())));
    KOG_ASSERT(bOk);
    iToolBar_p->addWidget(iButtonAbout_p);
}

// Nests two splitters: the outer one stacks the upper area over the message list, the inner one
// sets the overview beside the detail side. A splitter takes in its child widgets in the order
// they are created, so moving these lines changes the layout.
void KOG_MainWindow::InitViews()
{
    iMainSplitter_p = new QSplitter(Qt::Vertical, this);
    KOG_ASSERT_PTR(iMainSplitter_p);
    iMainSplitter_p->setObjectName("iMainSplitter_p");
    iElementsSplitter_p = new QSplitter(Qt::Horizontal, iMainSplitter_p);
    KOG_ASSERT_PTR(iElementsSplitter_p);
    iElementsSplitter_p->setObjectName("iElementsSplitter_p");
    iMessageView_p = new QListWidget(iMainSplitter_p);
    KOG_ASSERT_PTR(iMessageView_p);
    iMessageView_p->setSelectionMode(QAbstractItemView::NoSelection);
    // A line longer than the view wraps at word breaks, also after the
    // window is made narrower: every message is read whole without
    // scrolling sideways.
    iMessageView_p->setWordWrap(true);

    iOverView_p = new KOG_ListView(iElementsSplitter_p);
    KOG_ASSERT_PTR(iOverView_p);
    iOverView_p->setRootIsDecorated(true);
    iOverView_p->setColumnCount(1);
    iOverView_p->setHeaderLabels({Txt::TreeStructure});

    // Groups the line naming the current node with the detail stack below it, so that the splitter
    // moves both as one pane. Stretch 0 and 1 give extra height to the stack alone.
    auto* box_p = new QWidget(iElementsSplitter_p);
    KOG_ASSERT_PTR(box_p);
    auto* layout = new QVBoxLayout(box_p);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    iLabelCurrentContext_p = new QLabel(box_p);
    KOG_ASSERT_PTR(iLabelCurrentContext_p);
    iLabelCurrentContext_p->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    // Item ids come from configuration files: never markup.
    iLabelCurrentContext_p->setTextFormat(Qt::PlainText);
    layout->addWidget(iLabelCurrentContext_p, 0);
    iDetailStack_p = new QStackedWidget(box_p);
    KOG_ASSERT_PTR(iDetailStack_p);
    iDetailStack_p->setObjectName("Detail view stack");
    layout->addWidget(iDetailStack_p, 1);

    // A blank list until the first detail view arrives.
    auto* blank = new QTreeWidget(iDetailStack_p);
    blank->setColumnCount(0);
    iDetailStack_p->addWidget(blank);
    iDetailStack_p->setCurrentWidget(blank);

    // Widening the window widens only the detail side.
    iElementsSplitter_p->setSizes({200, 100});
    // Index 0 is the overview and index 1 the detail side, by order of creation.
    iElementsSplitter_p->setStretchFactor(0, 0);
    iElementsSplitter_p->setStretchFactor(1, 1);

    setCentralWidget(iMainSplitter_p);
}

// The status text goes from the command interface directly into the label, without a slot of the
// window. Both ends must exist already, hence the place at the end of Init.
void KOG_MainWindow::InitConnections()
{
    bool bOk = static_cast<bool>(connect(iCommandInterface_p,
                                         SIGNAL(SignalOpcStatusChanged(const QString&)),
                                         iServerStatus_p, SLOT(setText(const QString&))));
    KOG_ASSERT(bOk);
    // Only the overview's statistics key is connected here; TakeNewDetailView makes no such
    // connection for detail views.
    bOk = static_cast<bool>(connect(iOverView_p, SIGNAL(SignalCtrlAltShiftL()),
                                    iCommandInterface_p, SLOT(SlotShowStatistics())));
    KOG_ASSERT(bOk);
}

// Adds a view to the stack without showing it; RaiseDetailView does that. Hand over each view
// once, as a second call would double its connections and run the slots twice per event. The
// result is always true: failures go to the assertions.
bool KOG_MainWindow::TakeNewDetailView(QTreeWidget* newDetailView_p)
{
    KOG_ASSERT_PTR(newDetailView_p);
    // The stack becomes the view's parent and deletes it at the latest with itself. A
    // KOG_ListViewItem that owns the view holds it in a QPointer, which turns null in that case,
    // so the entry does not delete it again.
    iDetailStack_p->addWidget(newDetailView_p);
    // The slot takes fewer arguments than the signal sends, which Qt permits: the column is
    // dropped.
    bool bOk = static_cast<bool>(
        connect(newDetailView_p, SIGNAL(itemDoubleClicked(QTreeWidgetItem*, int)),
                iCommandInterface_p, SLOT(SlotDetails(QTreeWidgetItem*))));
    KOG_ASSERT(bOk);
    if (EditingAllowed()) {
        // With this policy Qt emits the signal instead of calling the view's own context menu
        // handler. For a scrolling view such as this one the point is in coordinates of the
        // viewport, not of the whole widget.
        newDetailView_p->setContextMenuPolicy(Qt::CustomContextMenu);
        bOk = static_cast<bool>(
            connect(newDetailView_p, SIGNAL(customContextMenuRequested(const QPoint&)),
                    iCommandInterface_p, SLOT(SlotShowElementsContextMenu(const QPoint&))));
        KOG_ASSERT(bOk);
    }
    // Only the new current item is passed on, not the previous one. It can be null, for instance
    // when the view is cleared.
    bOk = static_cast<bool>(
        connect(newDetailView_p, SIGNAL(currentItemChanged(QTreeWidgetItem*, QTreeWidgetItem*)),
                iCommandInterface_p, SLOT(SlotCurrentItemChanged(QTreeWidgetItem*))));
    KOG_ASSERT(bOk);
    return true;
}

// The view must have gone through TakeNewDetailView before. For a widget that is not in the stack,
// Qt only prints a warning and the page shown stays.
void KOG_MainWindow::RaiseDetailView(QWidget* toRaise_p)
{
    KOG_ASSERT_PTR(toRaise_p);
    iDetailStack_p->setCurrentWidget(toRaise_p);
}

// Brings menu entries and buttons in line with what the node permits. A node with the capability
// bits 0x0A (0x02 and 0x08) enables Update and Properties and disables Insert and Remove. A
// context without a node disables all four and leaves the label alone.
void KOG_MainWindow::SetContextValues(const KOG_Context& context)
{
    struct Command
    {
        int id;
        QToolButton* button;
        bool enabled;
    };
    // One row ties a menu id to its tool button and to one capability. In a window built without
    // editing both lookups come up empty, and the loops below do nothing.
    const Command commands[] = {
        {ID_INSERT, iButtonInsert_p, context.CanInsert()},
        {ID_UPDATE, iButtonUpdate_p, context.CanUpdate()},
        {ID_REMOVE, iButtonRemove_p, context.CanRemove()},
        {ID_PROPERTIES, iButtonProperties_p, context.HasProperties()},
    };
    for (const Command& c : commands) {
        if (QAction* action = MenuAction(c.id))
            action->setEnabled(c.enabled);
    }
    for (const Command& c : commands) {
        if (c.button != nullptr)
            c.button->setEnabled(c.enabled);
    }
    if (DTS_TagBase* element_p = context.Element())
        iLabelCurrentContext_p->setText(" " + element_p->ItemId());
}

// Save As has a menu entry but no button, so it appears only in the loop. Without editing none of
// the three exists and the call has no effect.
void KOG_MainWindow::SetSaveEnabled(bool enable)
{
    if (iButtonSave_p != nullptr)
        iButtonSave_p->setEnabled(enable);
    for (int id : {ID_SAVE, ID_SAVE_AS}) {
        if (QAction* action = MenuAction(id))
            action->setEnabled(enable);
    }
}

void KOG_MainWindow::SlotClearMessageView()
{
    KOG_ASSERT_PTR(iMessageView_p);
    // Deletes the list's items, so a pointer to one of them must not be kept beyond this call.
    iMessageView_p->clear();
}

// Reached from the window frame and from the Exit entry. The decision lies with whoever receives
// SignalClose, and without a receiver the window stays open.
void KOG_MainWindow::closeEvent(QCloseEvent* e_p)
{
    KOG_ASSERT_PTR(e_p);
    // Only a slot that accepts the request closes the window.
    e_p->ignore();
    // Qt reads the accepted flag as soon as this handler returns. A receiver must therefore be
    // called directly, not through a queued connection, and must not keep the event pointer.
    emit SignalClose(e_p);
}
