// The page base, the tab page and the stacked dialog over stub pages that
// count their calls; the boxes are answered through the message box's
// answerer, or pressed on the screen where a test looks at them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Brand_Kit.h"
#include "DW_DataWidget.h"
#include "DW_MessageBox.h"
#include "DW_StackedDialog.h"
#include "GuiDataTree.h"
#include "GuiTestSupport.h"
#include "KO_Log.h"
#include "../support/QtTestApplication.h"

namespace {

// What a stub page was asked, by every page of a test, in order.
struct Calls
{
    std::vector<std::string> list;
    // Page P1 asked to save is entered as "P1.Save".
    void Add(const QString& page, const char* call) { list.push_back(page.toStdString() + "." + call); }
    int Count(const std::string& entry) const
    {
        return static_cast<int>(std::count(list.begin(), list.end(), entry));
    }
};

// A page with one field that answers Validate and Save as told.
class StubPage : public DW_DataWidget
{
public:
    // The reference to calls is kept, so calls must outlive the page. valid and saves fix the
    // page's answers for its whole life.
    StubPage(const QString& name, Calls& calls, bool valid = true, bool saves = true)
        : iCalls(calls), iValid(valid), iSaves(saves)
    {
        // The name does two jobs: it starts each entry in Calls, and the stacked dialog shows it
        // as its window title.
        setObjectName(name);
        auto* layout = new QGridLayout(this);
        auto* label = new QLabel("&Name:", this);
        layout->addWidget(label, 0, 0);
        iEdit = new QLineEdit(this);
        label->setBuddy(iEdit);
        layout->addWidget(iEdit, 0, 1);
        // SlotDirty also takes a number, so the signature in the text picks the overload for
        // strings. Each change of the field then marks the page dirty through the same path an
        // operator's typing takes.
        connect(iEdit, SIGNAL(textChanged(const QString&)), this, SLOT(SlotDirty(const QString&)));
    }
    bool Save() override
    {
        // Entered before the outcome is decided, so a failed attempt is counted too. Only a save
        // that succeeds clears the dirty flag.
        iCalls.Add(objectName(), "Save");
        if (iSaves)
            iDirty = false;
        return iSaves;
    }
    bool Validate() override
    {
        iCalls.Add(objectName(), "Validate");
        return iValid;
    }
    void ShowHelp() override
    {
        // Enters the call and then runs the base class's help, so a test can check both who was
        // asked and which page opened.
        iCalls.Add(objectName(), "ShowHelp");
        DW_DataWidget::ShowHelp();
    }
    // setText signals only when the text differs. The added letter makes sure that it does, and so
    // that the page becomes dirty.
    void MakeDirty() { iEdit->setText(iEdit->text() + "x"); }
    void ReportConfigChange() { Q_EMIT SignalConfigChanged(); }
    QLineEdit* Edit() const { return iEdit; }

protected:
    void DoInitialize() override { iCalls.Add(objectName(), "DoInitialize"); }

private:
    Calls& iCalls;
    bool iValid;
    bool iSaves;
    QLineEdit* iEdit = nullptr;
};

// The boxes the answerer saw, as "kind|caption|text|buttons".
struct Boxes
{
    explicit Boxes(std::vector<int> answers = {}) : iAnswers(std::move(answers))
    {
        // Installed for the life of this object and put back by the destructor. The answerer
        // captures this, which is why copying is deleted: a copy would restore the answerer a
        // second time.
        iPrevious = DW_MessageBox::SetAnswerer([this](const DW_MessageBox::Box& box) {
            seen.push_back(std::to_string(box.kind) + "|" + box.caption.toStdString() + "|" +
                           box.text.toStdString() + "|" + std::to_string(box.buttons));
            // Once the given answers are used up each box gets 0, the result of a box closed
            // without a button. A test that expects no box can therefore pass no answers and still
            // return if one appears.
            if (iAnswers.empty())
                return 0;
            const int answer = iAnswers.front();
            iAnswers.erase(iAnswers.begin());
            return answer;
        });
    }
    ~Boxes() { DW_MessageBox::SetAnswerer(iPrevious); }
    Boxes(const Boxes&) = delete;
    Boxes& operator=(const Boxes&) = delete;

    std::vector<std::string> seen;

private:
    std::vector<int> iAnswers;
    DW_MessageBox::Answerer iPrevious;
};

constexpr int kYes = DW_MessageBox::BUTTON_YES;
constexpr int kNo = DW_MessageBox::BUTTON_NO;
constexpr int kOk = DW_MessageBox::BUTTON_OK;
// Kind 2 is the warning, Old is the caption taken from the page's name, and 12 is Yes (4) with No
// (8). The line below has kind 1, the information box, with Ok alone.
const std::string kSaveQuestion = "2|Old|Save Old ?|12";
const std::string kSavingAborted = "1|Old|Saving aborted.|1";

// Collects the debug lines in memory and points KOVA_REGISTRY_DIR at a temporary folder for one
// test. iCalls belongs to the fixture, so it outlives the pages that a test body makes and that
// refer to it.
class Pages : public testing::Test
{
protected:
    void SetUp() override
    {
        QtTestApplication<QApplication>("test_opc_dw");
        ASSERT_TRUE(iRegistry.isValid());
        qputenv("KOVA_REGISTRY_DIR", iRegistry.path().toLocal8Bit());
        iPreviousSink = KO_SetLogSink(&iLog);
        KO_LogTask::Instance().SetDebugMode(true);
    }
    void TearDown() override
    {
        KO_LogTask::Instance().SetDebugMode(false);
        KO_SetLogSink(iPreviousSink);
        qunsetenv("KOVA_REGISTRY_DIR");
    }
    std::vector<std::string> DebugLines() const
    {
        std::vector<std::string> lines;
        // Joins text and detail, so a change to 42 reads "Dirty:|42".
        for (const auto& line : iLog.Lines())
            if (line.category == KO_LogCategory::Debug)
                lines.push_back(line.text + "|" + line.detail);
        return lines;
    }

    QTemporaryDir iRegistry;
    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousSink = nullptr;
    Calls iCalls;
};

// A ready dialog, as the command interface makes it.
std::unique_ptr<DW_StackedDialog> MakeDialog()
{
    auto dialog = std::make_unique<DW_StackedDialog>(nullptr);
    // Called before a page is taken. The dialog has no parent and is not shown yet; a test that
    // needs its layout or visibility shows it itself.
    dialog->Initialize();
    return dialog;
}

} // namespace

TEST_F(Pages, APageIsCleanUntilAnEditorReportsAChange)
{
    StubPage page("Page", iCalls);
    EXPECT_FALSE(page.IsDirty());
    page.SlotDirty(42);
    EXPECT_TRUE(page.IsDirty());
    StubPage typed("Typed", iCalls);
    // Each key signals the whole text so far, so two keys log "a" and then "ab". The second line
    // shows that a page already dirty still logs the change.
    QTest::keyClicks(typed.Edit(), "ab");
    EXPECT_TRUE(typed.IsDirty());
    EXPECT_EQ(DebugLines(), (std::vector<std::string>{"Dirty:|42", "Dirty:|a", "Dirty:|ab"}));

    // Without debug logging the flag is set all the same.
    KO_LogTask::Instance().SetDebugMode(false);
    iLog.Clear();
    StubPage quiet("Quiet", iCalls);
    quiet.SlotDirty(QString("x"));
    EXPECT_TRUE(quiet.IsDirty());
    EXPECT_TRUE(iLog.Lines().empty());
}

TEST_F(Pages, InitializeAttachesToTheNodeOfTheContextAndFillsThePageOnce)
{
    GuiDataTree tree;
    struct Case
    {
        const char* what;
        DTS_TagBase* node;
    };
    for (const Case& c : {Case{"no node", nullptr}, Case{"Module3", tree.Node("Module3")}}) {
        SCOPED_TRACE(c.what);
        iCalls.list.clear();
        StubPage page("Page", iCalls);
        // With no node the page gets a default context, whose element is expected to be null.
        std::unique_ptr<KOG_Context> context =
            c.node ? std::make_unique<KOG_Context>(c.node) : std::make_unique<KOG_Context>();
        page.Initialize(*context);
        EXPECT_EQ(iCalls.list, std::vector<std::string>{"Page.DoInitialize"});
        EXPECT_EQ(page.Context().Element(), c.node);
        // The page's context is its own: it outlives the caller's.
        context.reset();
        EXPECT_EQ(page.Context().Element(), c.node);
    }
}

TEST_F(Pages, WarningAndInformationShowTheProductNameAndAnOkButton)
{
    Boxes boxes;
    StubPage page("Page", iCalls);
    page.ShowWarning("Name not valid.");
    // The markup and the ampersand must reach the box unchanged, as the expected line below shows.
    page.ShowInformation("Text with <b>markup</b> & more");
    const std::string product = Brand_Kit::ProductName();
    EXPECT_EQ(boxes.seen, (std::vector<std::string>{"2|" + product + "|Name not valid.|1",
                                                    "1|" + product + "|Text with <b>markup</b> & more|1"}));
}

TEST_F(Pages, ShowHelpOpensThePagesHelpContext)
{
    HelpCatcher help;
    help.AddPage("vantor.chm::/page.htm");
    StubPage page("Page", iCalls);
    page.SetHelpContext("vantor.chm::/page.htm");
    // Goes through the slot and not through ShowHelp directly, so the way from the slot to the
    // help page is covered as well.
    page.SlotInvokeHelp();
    ASSERT_EQ(help.opened.size(), 1u);
    EXPECT_EQ(help.opened[0], QUrl::fromLocalFile(help.Folder() + "/vantor.chm/page.htm"));
}

TEST_F(Pages, ATabPagePassesTheOperationsToItsPagesUpToTheFirstFailure)
{
    // valid, saves and dirty hold one entry for each page and must be equally long, since the loop
    // below indexes all three by the size of valid.
    struct Case
    {
        const char* what;
        std::vector<bool> valid, saves, dirty;
        bool isDirty, validate, save;
        std::vector<std::string> calls; // of Validate, then of Save
    };
    const std::vector<Case> cases = {
        {"no pages", {}, {}, {}, false, true, true, {}},
        {"all pass", {true, true, true}, {true, true, true}, {false, false, false}, false, true, true,
         {"P1.Validate", "P2.Validate", "P3.Validate", "P1.Save", "P2.Save", "P3.Save"}},
        {"second invalid", {true, false, true}, {true, true, true}, {false, false, true}, true, false, true,
         {"P1.Validate", "P2.Validate", "P1.Save", "P2.Save", "P3.Save"}},
        {"second fails to save", {true, true, true}, {true, false, true}, {false, true, false}, true, true,
         false, {"P1.Validate", "P2.Validate", "P3.Validate", "P1.Save", "P2.Save"}},
    };
    // Validate and Save are called independently. With the second page invalid, Validate stops
    // after P2, yet Save still goes through P1, P2 and P3 and succeeds. With the second failing to
    // save, P3 is not asked to save.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iCalls.list.clear();
        DW_TabDataWidget tabs;
        std::vector<StubPage*> pages;
        for (size_t i = 0; i < c.valid.size(); ++i) {
            auto* page = new StubPage(QString("P%1").arg(i + 1), iCalls, c.valid[i], c.saves[i]);
            // Made dirty before it is added, so IsDirty has to ask the page itself and cannot
            // depend on hearing of a later change.
            if (c.dirty[i])
                page->MakeDirty();
            tabs.AddWidget(page, TOM_String(QString("Tab %1").arg(i + 1)));
            pages.push_back(page);
        }
        // Has to come before Save, which clears the dirty flag of the stub pages. Validate comes
        // before Save because the expected calls are listed in that order.
        EXPECT_EQ(tabs.IsDirty(), c.isDirty);
        EXPECT_EQ(tabs.Validate(), c.validate);
        EXPECT_EQ(tabs.Save(), c.save);
        EXPECT_EQ(iCalls.list, c.calls);
        ASSERT_EQ(tabs.TabWidget()->count(), static_cast<int>(pages.size()));
        for (size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ(tabs.TabWidget()->tabText(static_cast<int>(i)), QString("Tab %1").arg(i + 1));
    }
}

TEST_F(Pages, ATabPageAsksTheHelpOfItsCurrentTabAndForwardsConfigurationChanges)
{
    DW_TabDataWidget empty;
    // The tab page has a help context of its own, but without a current tab it is not used and
    // nothing opens.
    empty.SetHelpContext("vantor.chm::/own.htm");
    HelpCatcher help;
    empty.ShowHelp(); // no current page: nothing
    EXPECT_TRUE(help.opened.empty());

    DW_TabDataWidget tabs;
    auto* first = new StubPage("P1", iCalls);
    auto* second = new StubPage("P2", iCalls);
    tabs.AddWidget(first, "One");
    tabs.AddWidget(second, "Two");
    help.AddPage("vantor.chm::/two.htm");
    second->SetHelpContext("vantor.chm::/two.htm");
    // Selects the second tab, so the help request must reach P2 and leave P1 out of the list.
    tabs.TabWidget()->setCurrentIndex(1);
    iCalls.list.clear();
    tabs.SlotInvokeHelp();
    EXPECT_EQ(iCalls.list, std::vector<std::string>{"P2.ShowHelp"});
    ASSERT_EQ(help.opened.size(), 1u);
    EXPECT_EQ(help.opened[0], QUrl::fromLocalFile(help.Folder() + "/vantor.chm/two.htm"));

    // Watches the tab page and not the inner page, so the one signal counted is the forwarded one.
    QSignalSpy changed(&tabs, &DW_DataWidget::SignalConfigChanged);
    second->ReportConfigChange();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(Pages, TheStackedDialogHasItsGridAndButtons)
{
    auto dialog = MakeDialog();
    auto* page = new StubPage("Properties for BUSCOM Resource - [ BUSCOM1 ]", iCalls);
    dialog->Take(page);
    // Shown so that the layout places the buttons; their x positions are compared below.
    dialog->show();
    QStringList texts;
    for (QPushButton* button : {dialog->OkButton(), dialog->CancelButton(), dialog->ApplyButton(),
                                dialog->HelpButton()})
        texts << button->text();
    EXPECT_EQ(texts, (QStringList{"&Ok", "&Cancel", "&Apply", "&Help"}));
    EXPECT_TRUE(dialog->OkButton()->isDefault());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Properties for BUSCOM Resource - [ BUSCOM1 ]");
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->columnCount(), 6);
    EXPECT_EQ(grid->rowMinimumHeight(1), 270);
    int row, column, rowSpan, columnSpan;
    // The page is not in the grid itself. Its parent widget is, in row 1 from column 1 across four
    // columns, which leaves columns 0 and 5 free on either side.
    grid->getItemPosition(grid->indexOf(page->parentWidget()), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ((std::vector<int>{row, column, rowSpan, columnSpan}), (std::vector<int>{1, 1, 1, 4}));
    // The buttons left to right in columns 1 to 4, in Tab order after the page.
    EXPECT_LT(dialog->OkButton()->x(), dialog->CancelButton()->x());
    EXPECT_LT(dialog->CancelButton()->x(), dialog->ApplyButton()->x());
    EXPECT_LT(dialog->ApplyButton()->x(), dialog->HelpButton()->x());
    page->Edit()->setFocus();
    QWidget* order = page->Edit();
    QStringList tabOrder;
    for (int i = 0; i < 4; ++i) {
        order = order->nextInFocusChain();
        // The focus chain also holds widgets that Tab skips, such as labels and containers. The
        // chain is a ring and contains the page's field, which takes focus, so the loop ends.
        while (order->focusPolicy() == Qt::NoFocus)
            order = order->nextInFocusChain();
        // Anything else that takes focus uses up one of the four steps, so a stray widget between
        // the buttons leaves the list short and fails the test.
        if (auto* button = qobject_cast<QPushButton*>(order))
            tabOrder << button->text();
    }
    EXPECT_EQ(tabOrder, (QStringList{"&Ok", "&Cancel", "&Apply", "&Help"}));
    page->Edit()->setText("BUSCOM1");
    SaveScreenshot(dialog.get(), "stacked-dialog");
}

TEST_F(Pages, TakeOffersToSaveADirtyPageBeforeItIsReplaced)
{
    struct Case
    {
        const char* what;
        bool oldDirty;
        bool oldValid;
        std::vector<int> answers;
        std::vector<std::string> boxes;
        // In the last case Yes leads to Validate, which fails. The message is answered with Ok,
        // Save is not called, the old page stays with its changes and the new one is deleted.
        bool newShown; // else the old page stays and the new one is deleted
        int oldSaves;
    };
    const std::vector<Case> cases = {
        {"clean old page: no question", false, true, {}, {}, true, 0},
        {"dirty, No: changes dropped", true, true, {kNo}, {kSaveQuestion}, true, 0},
        {"dirty, closed otherwise: dropped", true, true, {0}, {kSaveQuestion}, true, 0},
        {"dirty, Yes: saved", true, true, {kYes}, {kSaveQuestion}, true, 1},
        {"dirty, Yes, invalid: old stays", true, false, {kYes, kOk}, {kSaveQuestion, kSavingAborted}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iCalls.list.clear();
        auto dialog = MakeDialog();
        auto* old = new StubPage("Old", iCalls, c.oldValid);
        dialog->Take(old);
        if (c.oldDirty)
            old->MakeDirty();
        // A QPointer turns null when its object is deleted. It is read right after Take with no
        // event loop run in between, so the page must be deleted at once and not by deleteLater.
        QPointer<StubPage> oldWatch(old);
        auto* fresh = new StubPage("New", iCalls);
        QPointer<StubPage> freshWatch(fresh);
        // Set up after the first Take, so only the boxes of the replacement are recorded. The spy
        // below starts late for the same reason.
        Boxes boxes(c.answers);
        QSignalSpy changed(dialog.get(), &DW_StackedDialog::SignalConfigChanged);
        dialog->Take(fresh);
        EXPECT_EQ(boxes.seen, c.boxes);
        EXPECT_EQ(iCalls.Count("Old.Save"), c.oldSaves);
        if (c.newShown) {
            EXPECT_TRUE(oldWatch.isNull());
            ASSERT_FALSE(freshWatch.isNull());
            EXPECT_EQ(dialog->CurrentPage(), fresh);
            EXPECT_EQ(dialog->windowTitle(), "New");
            fresh->ReportConfigChange();
        } else {
            EXPECT_TRUE(freshWatch.isNull());
            ASSERT_FALSE(oldWatch.isNull());
            EXPECT_EQ(dialog->CurrentPage(), old);
            EXPECT_EQ(dialog->windowTitle(), "Old");
            EXPECT_TRUE(old->IsDirty());
            old->ReportConfigChange();
        }
        // The page shown reports through the dialog once.
        EXPECT_EQ(changed.count(), 1);
    }
}

TEST_F(Pages, OkApplyAndCancelOfTheStackedDialog)
{
    struct Case
    {
        const char* what;
        // Works on the dialog it is handed, because each case gets a new one inside the loop.
        std::function<void(DW_StackedDialog&)> act;
        bool valid;
        std::vector<std::string> calls;
        std::vector<std::string> boxes;
        bool visible;
        bool pageKept;
    };
    const std::string aborted = "1|Page|Saving aborted.|1";
    // Takes the getter of a button and not the button, since no dialog exists yet when the table
    // is built. The getter is called on the dialog of the case when the act runs.
    auto click = [](QPushButton* (DW_StackedDialog::*button)() const) {
        return [button](DW_StackedDialog& d) { QTest::mouseClick((d.*button)(), Qt::LeftButton); };
    };
    // Ok hides the dialog and keeps the page whether or not the page is valid, while Apply leaves
    // the dialog open. Cancel, Escape and the window's close hide it and delete the page, and the
    // changes are dropped without a question.
    const std::vector<Case> cases = {
        {"Apply, valid", click(&DW_StackedDialog::ApplyButton), true, {"Page.Validate", "Page.Save"}, {}, true,
         true},
        {"Apply, invalid", click(&DW_StackedDialog::ApplyButton), false, {"Page.Validate"}, {aborted}, true, true},
        {"Ok, valid", click(&DW_StackedDialog::OkButton), true, {"Page.Validate", "Page.Save"}, {}, false, true},
        {"Ok, invalid", click(&DW_StackedDialog::OkButton), false, {"Page.Validate"}, {aborted}, false, true},
        {"Enter presses Ok", [](DW_StackedDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, true,
         {"Page.Validate", "Page.Save"}, {}, false, true},
        {"Cancel on a dirty page", click(&DW_StackedDialog::CancelButton), true, {}, {}, false, false},
        {"Escape as Cancel", [](DW_StackedDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, true, {}, {},
         false, false},
        {"the window's close", [](DW_StackedDialog& d) { d.close(); }, true, {}, {}, false, false},
        {"Help", click(&DW_StackedDialog::HelpButton), true, {"Page.ShowHelp"}, {}, true, true},
    };
    HelpCatcher help;
    help.AddPage("vantor.chm::/page.htm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iCalls.list.clear();
        auto dialog = MakeDialog();
        auto* page = new StubPage("Page", iCalls, c.valid);
        page->SetHelpContext("vantor.chm::/page.htm");
        QPointer<StubPage> watch(page);
        dialog->Take(page);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        // Dirty in each case, so the empty box lists of the Cancel cases show that no question was
        // asked and not that there was nothing to ask about.
        page->MakeDirty();
        // The single Ok is used up only by the cases with an invalid page, which show the message
        // that saving was aborted.
        Boxes boxes({kOk});
        c.act(*dialog);
        EXPECT_EQ(iCalls.list, c.calls);
        EXPECT_EQ(boxes.seen, c.boxes);
        EXPECT_EQ(dialog->isVisible(), c.visible);
        EXPECT_EQ(!watch.isNull(), c.pageKept);
        if (!c.pageKept) {
            // The dialog must forget the deleted page, or a later Take would work on a pointer to
            // freed memory.
            EXPECT_EQ(dialog->CurrentPage(), nullptr);
        }
    }
}

TEST_F(Pages, OkKeepsThePageSoThatTheNextTakeAsksForIt)
{
    auto dialog = MakeDialog();
    // An invalid page, so Ok stops at Validate and the page is still dirty when the next one
    // arrives.
    auto* page = new StubPage("Old", iCalls, false);
    dialog->Take(page);
    page->MakeDirty();
    {
        // Limited to this block so that the message about the aborted save is answered and
        // recorded apart from the question below.
        Boxes boxes({kOk});
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    }
    EXPECT_FALSE(dialog->isVisible());
    Boxes boxes({kNo});
    // The answer is No, so the page is replaced without another attempt to save, and one question
    // is all that is recorded.
    dialog->Take(new StubPage("New", iCalls));
    EXPECT_EQ(boxes.seen, std::vector<std::string>{kSaveQuestion});
    EXPECT_EQ(dialog->windowTitle(), "New");
}

TEST_F(Pages, AChangeReportedInsideATabPageLeavesTheDialogOnce)
{
    auto dialog = MakeDialog();
    auto* tabs = new DW_TabDataWidget;
    tabs->setObjectName("Options");
    auto* page = new StubPage("P1", iCalls);
    tabs->AddWidget(page, "One");
    dialog->Take(tabs);
    QSignalSpy changed(dialog.get(), &DW_StackedDialog::SignalConfigChanged);
    // The signal passes from the page to the tab page and on to the dialog. A dialog connected to
    // the inner page as well would count two.
    page->ReportConfigChange();
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(Pages, SavingAbortedIsAnInformationBoxOverTheDialog)
{
    auto dialog = MakeDialog();
    // The page is invalid, so Save stops at Validate and shows the message.
    dialog->Take(new StubPage("Properties for Module3", iCalls, false));
    dialog->show();
    QString caption;
    QString text;
    QTimer poll;
    // No answerer is set, so the real box opens and Save blocks until it is closed. The timer
    // fires in the box's event loop and presses the button from there.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<DW_MessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        poll.stop();
        caption = box->windowTitle();
        for (QLabel* label : box->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                text = label->text();
        SaveScreenshot(box, "saving-aborted");
        // The box has only an Ok button, so the first one found is the right one. Pressing it ends
        // the box and lets Save return false.
        box->findChildren<QPushButton*>().constFirst()->click();
    });
    poll.start(5);
    EXPECT_FALSE(dialog->Save());
    EXPECT_EQ(caption, "Properties for Module3");
    EXPECT_EQ(text, "Saving aborted.");
}
