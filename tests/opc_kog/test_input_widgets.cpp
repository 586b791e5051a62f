// The field widgets: focus-out notices, selection by text, the multi-line
// text's scrolling, and a box opened while a field is left.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

#include "DW_MessageBox.h"
#include "GuiTestApp.h"
#include "KOG_ComboBox.h"
#include "KOG_LineEdit.h"
#include "KOG_MultiLineEdit.h"

namespace {

// A window of fields; the first has the focus.
class Fields : public testing::Test
{
protected:
    void SetUp() override { iLayout = new QVBoxLayout(&iWindow); }

    template <typename Field>
    Field* Add()
    {
        // The window is the parent and deletes the field, so tests keep plain pointers. Tab
        // follows the order in which the widgets were created, so the order of the Add calls
        // decides which field gets the focus next.
        auto* field = new Field(&iWindow);
        iLayout->addWidget(field);
        return field;
    }

    void Show(QWidget* focused)
    {
        iWindow.show();
        // Qt gives the keyboard focus only in an active window, so hasFocus below could fail
        // without this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&iWindow));
        focused->setFocus();
        ASSERT_TRUE(focused->hasFocus());
    }

    // Members are built in the order they are declared, so this reference has to stay above
    // iWindow.
    QApplication& iApplication = GuiTestApplication(); // before any widget
    QWidget iWindow;
    QVBoxLayout* iLayout = nullptr;
};

TEST_F(Fields, LeavingAFieldSignalsTwiceWithTheTextLast)
{
    auto* edit = Add<KOG_LineEdit>();
    auto* combo = Add<KOG_ComboBox>();
    auto* other = Add<QPushButton>();
    edit->setText("A&B <b>");
    combo->addItems({"one", "two"});
    combo->setCurrentIndex(1);
    EXPECT_FALSE(combo->isEditable());
    QStringList notices;
    // Both overloads of both widgets write into one list, so the comparison at the end checks
    // their order as well as their number and text.
    QObject::connect(edit, qOverload<>(&KOG_LineEdit::SignalFocusOut), [&] { notices << "edit"; });
    QObject::connect(edit, qOverload<const QString&>(&KOG_LineEdit::SignalFocusOut),
                     [&](const QString& text) { notices << "edit:" + text; });
    QObject::connect(combo, qOverload<>(&KOG_ComboBox::SignalFocusOut),
                     [&] { notices << "combo"; });
    QObject::connect(combo, qOverload<const QString&>(&KOG_ComboBox::SignalFocusOut),
                     [&](const QString& text) { notices << "combo:" + text; });
    Show(edit);

    // The edit is left by key, the combo box by a setFocus call. Either way the plain signal comes
    // first, then the one with the text; "two" is the entry at index 1.
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_TRUE(combo->hasFocus());
    other->setFocus();
    EXPECT_EQ(notices, (QStringList{"edit", "edit:A&B <b>", "combo", "combo:two"}));
}

TEST_F(Fields, SetCurrentTextTakesTheFirstWholeExactMatch)
{
    auto* combo = Add<KOG_ComboBox>();
    EXPECT_FALSE(combo->SetCurrentText("Beta")); // empty box
    EXPECT_EQ(combo->currentIndex(), -1);
    combo->addItems({"Alpha", "Beta", "alpha", "Beta", "Al"});
    struct Case
    {
        const char* text;
        bool found;
        int indexAfter;
    };
    // The rows share one box and build on each other: a failed search expects the index of the
    // last hit, so "ALPHA" keeps the 2 set by "alpha", and "A" and "" keep the 4 set by "Al".
    // Moving a row changes what the rows after it must expect.
    const Case cases[] = {
        {"Beta", true, 1},   // the first of two
        {"alpha", true, 2},  // case counts
        {"ALPHA", false, 2}, // no match: the current entry stays
        {"Al", true, 4},     // whole texts, not prefixes
        {"A", false, 4},
        {"", false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(combo->SetCurrentText(c.text), c.found);
        EXPECT_EQ(combo->currentIndex(), c.indexAfter);
    }
}

TEST_F(Fields, MultiLineTextScrollsToItsEndBeforeAppending)
{
    auto* text = Add<KOG_MultiLineEdit>();
    iWindow.resize(300, 120);
    Show(text);
    for (int i = 0; i < 100; ++i)
        text->appendPlainText(QString("line %1").arg(i));
    QScrollBar* bar = text->verticalScrollBar();
    // Without a scroll range, value and maximum would both be 0 and the checks below would pass
    // whatever the slots do.
    ASSERT_GT(bar->maximum(), 0);

    bar->setValue(0);
    text->SlotShowLastLine();
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolled first, the text follows the appended line to the end.
    bar->setValue(0);
    text->SlotAppendAndShowLastLine("last");
    EXPECT_EQ(text->document()->lastBlock().text(), "last");
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(Fields, ABoxOpenedWhileLeavingGivesOneCheckAndOneBox)
{
    auto* first = Add<KOG_LineEdit>();
    auto* second = Add<KOG_LineEdit>();
    Add<QPushButton>();
    int firstChecks = 0;
    int secondChecks = 0;
    int boxes = 0;
    // A page checks a field on leaving and tells the operator in a box; it
    // puts the focus back on the field it refused.
    QObject::connect(first, qOverload<>(&KOG_LineEdit::SignalFocusOut), [&] {
        ++firstChecks;
        // Set before exec, which blocks in an event loop of its own: the timer fires inside that
        // loop, while the box is the active modal widget, and done() ends the exec.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<DW_MessageBox*>(QApplication::activeModalWidget())) {
                ++boxes;
                box->done(DW_MessageBox::BUTTON_OK);
            }
        });
        DW_MessageBox box(&iWindow, "vantor", "Value not allowed.",
                          DW_MessageBox::KIND_WARNING, DW_MessageBox::BUTTON_OK, "");
        box.exec();
        first->setFocus();
    });
    QObject::connect(second, qOverload<>(&KOG_LineEdit::SignalFocusOut), [&] { ++secondChecks; });
    Show(first);

    QTest::keyClick(first, Qt::Key_Tab);
    QApplication::processEvents();
    // The focus leaves the first field once and is put back by its own handler. Neither the box
    // nor that return may start a second check, and the second field must not report being left.
    EXPECT_EQ(firstChecks, 1);
    EXPECT_EQ(secondChecks, 0);
    EXPECT_EQ(boxes, 1);
}

} // namespace
