// KOG_CommandInterface: the receiver of the events that tasks post to the
// GUI thread. Tasks never touch widgets; they post custom events (type
// QEvent::User, EV_BaseEvent and its kinds), which the GUI application
// object takes apart by their event number on its own thread.
//
// The object made with the program's arguments is the operator GUI of
// vantor: it owns the Qt application object, builds the main window in
// Initialize and runs the event loop in Exec. A receiver made without
// arguments (tests that record posted events) builds a window only when
// Initialize is called.
//
// Without a display (neither DISPLAY nor WAYLAND_DISPLAY set and no platform
// chosen) the application runs on Qt's offscreen platform and keeps serving.
#ifndef KOG_COMMANDINTERFACE_H
#define KOG_COMMANDINTERFACE_H

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>

#include "DTS_TagBase.h"
#include "TOM_String.h"

#include <vector>

class KOG_MainWindow;
class QApplication;
class QMenu;
class QTreeWidget;
class QTimer;
class QCloseEvent;
class QEvent;
class QPoint;
class QTreeWidgetItem;
class KOG_ListView;
class KOG_ListViewItem;
class EV_RilkLed;
class EV_RilkTokenTimes;
class SW_Statistics;
class DW_StackedDialog;
class DW_DataWidget;

// The mode commands of the operator (the channel pair manager's triggers);
// tests put a recorder in their place.
class KOG_ModeCommands
{
public:
    virtual ~KOG_ModeCommands() = default;
    virtual void TriggerRun() = 0;
    virtual void TriggerSuspend() = 0;
    virtual void TriggerTestMode() = 0;
};

// The detail columns of an element type, as IP_GuiInfo lists them.
using DetailColumnList = std::vector<DetailColumn>;

class KOG_CommandInterface : public QObject
{
    Q_OBJECT

public:
    // Exit code of the stop raised by a second receiver.
    static constexpr int kErrSecondInterface = 0x71;

    // Becomes the receiver of posted events; one exists at a time. Lives on
    // the GUI thread.
    KOG_CommandInterface();
    // The operator GUI: makes the Qt application object with the program's
    // arguments (both must live as long as this object) and becomes the
    // receiver. One exists, on the program's first thread.
    KOG_CommandInterface(int& argc, char** argv);
    // Stops receiving; events still queued for it are deleted.
    ~KOG_CommandInterface() override;

    KOG_CommandInterface(const KOG_CommandInterface&) = delete;
    KOG_CommandInterface& operator=(const KOG_CommandInterface&) = delete;

    // Posts `event` from any thread to the receiver, which owns it from now
    // on; without a receiver the event is deleted at once.
    static void PostEvent(QEvent* event);

    // Hands the custom events to HandleEvent; the event loop deletes them
    // after delivery.
    bool event(QEvent* event) override;

    // Builds the main window, the property and insert dialogs, the context
    // menu of the overview, the connections, and starts the refresh and its
    // watchdog.
    void Initialize();
    // Opens the configuration file of the setting "Cfgfile", sets the
    // server state 4 (suspended), or 2 (failed) when the file could not be
    // opened, runs the channels (KOD_RilkManager::TriggerRun) when the
    // configuration is usable and the channel pair manager is the device
    // side, and runs the event loop until the application quits;
    // answers the loop's result. Needs the application
    // object of the second constructor.
    int Exec();
    // The start-up's configuration (steps 4 to 6 of Exec): sets the server
    // state 4, opens the file of "Cfgfile", sets state 2 when that fails
    // (the reason is in the log and the message view) and runs the channels
    // when the configuration is usable.
    void OpenStartConfiguration();

    // The server state text of the last event 6 or 7; empty before one.
    const TOM_String& GetStateText() const { return iStateText; }

    // The main window, null before Initialize.
    KOG_MainWindow* MainWindow() const { return iMainWindow.get(); }
    QMenu* ElementsContextMenu() const { return iElementsContextMenu_p; }
    QTimer* UpdateTimer() const { return iUpdateTimer; }
    QTimer* CheckupTimer() const { return iCheckupTimer; }
    // The dialogs of the properties and options, and of insertion; null
    // before Initialize.
    DW_StackedDialog* PropertyDialog() const { return iPropertyDialog_p; }
    DW_StackedDialog* InsertDialog() const { return iInsertDialog_p; }
    // The print dialog, null before the first print.
    DW_StackedDialog* PrintDialog() const { return iPrintDialog_p; }
    // The configuration changed since it was opened or saved.
    bool IsDirty() const { return iDirty; }
    // The statistics window, null before its first showing.
    SW_Statistics* Statistics() const { return iStatistics_p; }

    // Takes every text of the log's view queue into the message view; at
    // the limit of the settings the oldest lines go. The view lays its
    // wrapped lines out again for each change it is shown, so lines that
    // came together are added together and the last one is shown once: a
    // burst of log lines costs the view one layout, not one per line.
    void UpdateMessageView();
    // Refreshes the cells of the shown detail view whose rows' elements
    // changed since the last refresh; takes the data-tree lock.
    void UpdateDetailView();
    // Brings the overview in line with the data tree (new, renamed and gone
    // elements) and the current entry's detail view with its element; takes
    // the data-tree lock.
    void ConfigChanged();

    // The overview entry whose detail view is shown, and the entry (in the
    // overview or the detail view) the element commands act on; null when
    // none, and cleared whenever the entry goes.
    KOG_ListViewItem* CurrentOverViewItem() const { return iCurrentOverViewItem_p; }
    KOG_ListViewItem* CurrentContextItem() const { return iCurrentContextItem_p; }
    // An entry is going (its destructor): the receiver forgets it.
    static void ForgetItem(KOG_ListViewItem* item_p);

    // The intervals of the refresh, the watchdog and the statistics window
    // in milliseconds (1000, 5000 and 500); set before Initialize.
    struct Intervals
    {
        int update = 1000;
        int checkup = 5000;
        int statistics = 500;
    };
    static void SetIntervals(const Intervals& intervals);
    static const Intervals& GetIntervals();
    // The watchdog's clock; null gives the wall clock back.
    using Clock = std::function<QDateTime()>;
    static void SetClock(Clock clock);
    // The mode commands; null gives the channel pair manager back (its
    // triggers run only while a manager exists).
    static void SetModeCommands(KOG_ModeCommands* commands);
    // The external program of "DCOM-Config", started detached; empty (the
    // default: Linux has none) makes the command report a failed start.
    static void SetDComCommand(const QString& program);
    static KOG_ModeCommands& ModeCommands();

    // GUI event numbers handled here.
    static constexpr int32_t kEventConfigAdded = 1;
    static constexpr int32_t kEventConfigRemoved = 5;
    static constexpr int32_t kEventServerState = 6;
    static constexpr int32_t kEventServerTestState = 7;
    static constexpr int32_t kEventViewMessage = 8;
    static constexpr int32_t kEventShowWindow = 9;
    static constexpr int32_t kEventTokenTimes = 10;
    static constexpr int32_t kEventLeds = 11;
    static constexpr int32_t kEventContext = 12;
    static constexpr int32_t kEventNoClients = 13;
    // Exit code of a programming error in the event entry.
    static constexpr int kErrBadEvent = 0x72;

public Q_SLOTS:
    // The operator's commands: the receivers of the main window's menu
    // entries, tool buttons and views. SlotNew answers whether the
    // configuration was closed.
    bool SlotNew();
    void SlotOpen();
    void SlotSave();
    void SlotSaveAs();
    void SlotPrint();
    void SlotOptions();
    void SlotContextHelp();
    void SlotInsert();
    void SlotUpdate();
    void SlotRemove();
    void SlotProperties();
    void SlotTestMode();
    void SlotRun();
    void SlotSuspend();
    void SlotHide();
    void SlotOnlineHelp();
    void SlotAbout();
    void SlotOverViewSelectionChanged(QTreeWidgetItem* item);
    void SlotWantToQuit(QCloseEvent* e);
    void SlotCurrentItemChanged(QTreeWidgetItem* item);
    void SlotDCom();
    void SlotShowStatistics();
    void SlotSetDirty();
    void SlotDetails(QTreeWidgetItem* item);

protected Q_SLOTS:
    void SlotUpdateTimer();
    void SlotUpdateCheckup();
    // The context menu of a tree view, at `position` in its viewport.
    void SlotShowElementsContextMenu(const QPoint& position);

Q_SIGNALS:
    void SignalOpcStatusChanged(const QString& text);
    void SignalDetailContext(const QString& text);
    void SignalConfigChanged();
    void SignalChannel1Leds(const EV_RilkLed& leds);
    void SignalChannel2Leds(const EV_RilkLed& leds);
    void SignalChannel1Times(const EV_RilkTokenTimes& times);
    void SignalChannel2Times(const EV_RilkTokenTimes& times);

protected:
    // One custom event, on the GUI thread; the event stays the loop's.
    virtual void HandleEvent(QEvent* event);

private:
    // The end of a server started by COM once its last server object has
    // gone (event 13): logs "No OPC-Clients present, exit application." and
    // closes the window, unless a client came in the meantime (it is
    // served) or is on its way (asked again after kEndAskAgainMs).
    void EndWithoutClients();
    // The four steps of the refresh.
    void Refresh();
    // The overview entries below `parent_p` in line with its element's
    // children, recursively through the entries whose children are shown;
    // an entry never opened only shows whether it can be opened.
    void CheckDTSInLevel(KOG_ListViewItem* parent_p);
    // Builds the entries of the children of an overview entry opened for
    // the first time (nothing when they are built already).
    void ShowChildren(QTreeWidgetItem* item);
    // Builds the overview entries on the way down to `element_p`'s, as far
    // as the nodes on the way have entries.
    void ShowPathTo(DTS_TagBase* element_p);
    // The detail view of `item_p` with the columns and rows of its element.
    void CheckDetailView(KOG_ListViewItem* item_p);
    // A new detail view with `columns` (ended by 0).
    KOG_ListView* NewDetailView(const DetailColumnList& columns);
    void ShowContextMenu(QTreeWidget* view_p, QTreeWidgetItem* item_p, const QPoint& position);
    // A Warning box over the window with the product's name as caption.
    int Ask(const TOM_String& text, int buttons, const char* helpContext);
    // The current element's name, or "Error" without one.
    TOM_String CurrentName() const;
    // Closes the dialogs and the statistics window; false when the property
    // dialog stays.
    bool CloseDialogs();
    // Saves under `target` (empty: the current names); a failure tells the
    // operator and keeps iDirty.
    bool SaveAs(const TOM_String& target);
    void ShowPage(DW_StackedDialog* dialog_p, DW_DataWidget* page_p);
    static QDateTime Now();

    std::unique_ptr<QApplication> iApplication;
    std::unique_ptr<KOG_MainWindow> iMainWindow;
    QTimer* iUpdateTimer = nullptr;
    QTimer* iCheckupTimer = nullptr;
    QDateTime iLastUpdate;
    QMenu* iElementsContextMenu_p = nullptr;
    TOM_String iStateText;
    SW_Statistics* iStatistics_p = nullptr;
    DW_StackedDialog* iPropertyDialog_p = nullptr;
    DW_StackedDialog* iInsertDialog_p = nullptr;
    DW_StackedDialog* iPrintDialog_p = nullptr;
    KOG_ListViewItem* iCurrentOverViewItem_p = nullptr;
    KOG_ListViewItem* iCurrentContextItem_p = nullptr;
    bool iDirty = false;
    // The end without clients is being asked (one chain of asks at a time).
    bool iEndAsked = false;
    static constexpr int kEndAskAgainMs = 50;
};

#endif
