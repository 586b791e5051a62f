// The message box: its buttons in their order, the default, the results, the
// help button, the keyboard, the layout, and the answerer that takes its place.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

#include "DW_MessageBox.h"
#include "GuiTestSupport.h"
#include "../support/QtTestApplication.h"

// The font library keeps a cache for the life of the process, which the leak
// checker of the test build would otherwise report once a widget has shown.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its exact name, hence the C linkage. Each line of the
    // text is one suppression, and this one drops leaks whose call stack passes through the named
    // library.
    return "leak:libfontconfig.so\n";
}

namespace {

QApplication& TestApplication() { return QtTestApplication<QApplication>("test_opc_dw"); }

// The sum of the button bits: Ok 1, Cancel 2, Yes 4, No 8 and Help 16 give 31. In the same way 12
// is Yes with No, and 17 is Ok with Help.
constexpr int kAll = 0x1F;

// The box's push buttons from left to right.
std::vector<QPushButton*> ButtonsOf(QWidget* box)
{
    // findChildren follows the object tree and not the screen, so the buttons are sorted by where
    // they stand. The box must have been laid out before, or the positions mean nothing.
    std::vector<QPushButton*> buttons;
    for (QPushButton* button : box->findChildren<QPushButton*>())
        buttons.push_back(button);
    std::sort(buttons.begin(), buttons.end(), [box](QPushButton* a, QPushButton* b) {
        // Both positions are taken in the box's coordinates, since x() alone is relative to each
        // button's own parent.
        return a->mapTo(box, QPoint()).x() < b->mapTo(box, QPoint()).x();
    });
    return buttons;
}

QStringList TextsOf(const std::vector<QPushButton*>& buttons)
{
    QStringList texts;
    for (QPushButton* button : buttons)
        texts << button->text();
    return texts;
}

// Runs `act` on the modal box as soon as one shows.
void PollForBox(const std::function<void(DW_MessageBox*)>& act)
{
    auto* box = qobject_cast<DW_MessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) {
        // Tries again from the event loop instead of waiting here, because the box can only appear
        // while that loop runs. The timer holds its own copy of act, as the caller's may be gone
        // when it fires.
        QTimer::singleShot(5, [act] { PollForBox(act); });
        return;
    }
    act(box);
}

// Runs `act` on the next modal box as soon as it shows.
void OnNextBox(const std::function<void(DW_MessageBox*)>& act)
{
    // Returns at once, so it must be called before the call that blocks in the box, whose event
    // loop then fires the timer. An act that captures locals by reference is fine as long as the
    // box shows and is answered before those locals end.
    QTimer::singleShot(0, [act] { PollForBox(act); });
}

// Gives each test its own empty folder through KOVA_REGISTRY_DIR. The variable is unset in
// TearDown, before the member that owns the folder is destroyed and removes it.
class MessageBox : public testing::Test
{
protected:
    void SetUp() override
    {
        TestApplication();
        ASSERT_TRUE(iRegistry.isValid());
        qputenv("KOVA_REGISTRY_DIR", iRegistry.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("KOVA_REGISTRY_DIR"); }

    QTemporaryDir iRegistry;
};

TEST_F(MessageBox, ButtonsStandInTheirOrderWithTheirDefaultAndResults)
{
    // The order on screen is not that of the bits: with the full mask Cancel (2) stands after No
    // (8). Yes is the default even when Ok is there, and a box without buttons has no default.
    struct Case
    {
        int mask;
        QStringList buttons;
        QString defaultButton;
        // A button's result is its own bit, and -1 marks Help, which does not end the box.
        std::vector<int> results; // of each button, left to right
    };
    const Case cases[] = {
        {12, {"&Yes", "&No"}, "&Yes", {4, 8}},
        {3, {"&Ok", "&Cancel"}, "&Ok", {1, 2}},
        {17, {"&Ok", "&Help"}, "&Ok", {1, -1}},
        {0, {}, "", {}},
        {kAll, {"&Ok", "&Yes", "&No", "&Cancel", "&Help"}, "&Yes", {1, 4, 8, 2, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        // A click ends the box, so each button needs a new one. Mask 12 is shown four times: once
        // for Yes, once for No, then for Escape and for close.
        for (size_t i = 0; i < c.results.size(); ++i) {
            if (c.results[i] < 0)
                continue; // Help leaves the box open: see below.
            QStringList shown;
            QString defaultShown;
            OnNextBox([&](DW_MessageBox* box) {
                auto buttons = ButtonsOf(box);
                shown = TextsOf(buttons);
                for (QPushButton* button : buttons) {
                    if (button->isDefault())
                        defaultShown += button->text();
                }
                QTest::mouseClick(buttons[i], Qt::LeftButton);
            });
            EXPECT_EQ(DW_MessageBox::Warning(nullptr, "vantor", "Save ?", c.mask, ""),
                      c.results[i]);
            EXPECT_EQ(shown, c.buttons);
            EXPECT_EQ(defaultShown, c.defaultButton);
        }
        // Escape, and the window's close button, give 0.
        for (bool escape : {true, false}) {
            QStringList shown;
            OnNextBox([&](DW_MessageBox* box) {
                shown = TextsOf(ButtonsOf(box));
                if (escape)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->close();
            });
            // Holds for masks with a Cancel button too: Escape gives 0 and not Cancel's 2.
            EXPECT_EQ(DW_MessageBox::Information(nullptr, "vantor", "Text", c.mask, ""), 0);
            EXPECT_EQ(shown, c.buttons);
        }
    }
}

TEST_F(MessageBox, EnterPressesTheDefaultAndTabMovesThroughTheButtons)
{
    // The key goes to the box and not to a button, so the 4 can only come from the default, Yes.
    OnNextBox([](DW_MessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
    EXPECT_EQ(DW_MessageBox::Warning(nullptr, "vantor", "Save ?", 12, ""), 4);

    QStringList focused;
    OnNextBox([&](DW_MessageBox* box) {
        box->activateWindow();
        // Keyboard focus needs an active window. If the box never becomes active it is rejected,
        // since otherwise the modal call would not return; the list of focused buttons then stays
        // empty and the test fails.
        if (!QTest::qWaitForWindowActive(box)) {
            box->reject();
            return;
        }
        // Two buttons and three rounds show that Tab wraps around: Ok, Cancel, Ok. The third Tab
        // leaves the focus on Cancel, so the space key below gives 2.
        for (int i = 0; i < 3; ++i) {
            auto* button = qobject_cast<QPushButton*>(box->focusWidget());
            focused << (button ? button->text() : QString());
            QTest::keyClick(box->focusWidget(), Qt::Key_Tab);
        }
        QTest::keyClick(box->focusWidget(), Qt::Key_Space);
    });
    int result = DW_MessageBox::Information(nullptr, "vantor", "Text", 3, "");
    EXPECT_EQ(focused, (QStringList{"&Ok", "&Cancel", "&Ok"}));
    EXPECT_EQ(result, 2);
}

TEST_F(MessageBox, HelpOpensTheBoxsContextAndLeavesItOpen)
{
    HelpCatcher help;
    help.AddPage("vantor.chm::/box.htm");
    bool stillOpen = false;
    OnNextBox([&](DW_MessageBox* box) {
        auto buttons = ButtonsOf(box);
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        // Read between the two clicks: Help must have left the box open, and the click on Ok then
        // ends it with 1.
        stillOpen = box->isVisible();
        QTest::mouseClick(buttons[0], Qt::LeftButton);
    });
    EXPECT_EQ(DW_MessageBox::Information(nullptr, "vantor", "Text", 17, "vantor.chm::/box.htm#a"),
              1);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(help.opened.size(), 1u);
    QUrl page = QUrl::fromLocalFile(help.Folder() + "/vantor.chm/box.htm");
    // The part of the context after # becomes the fragment of the address and does not belong to
    // the file name.
    page.setFragment("a");
    EXPECT_EQ(help.opened[0], page);

    // A context the help cannot open is told through the answerer, which
    // takes the place of that box alone here.
    std::vector<DW_MessageBox::Box> told;
    DW_MessageBox::SetAnswerer([&](const DW_MessageBox::Box& box) {
        told.push_back(box);
        return DW_MessageBox::BUTTON_OK;
    });
    // Run through exec() and not through one of the static calls, so this box really shows and can
    // be clicked although an answerer is set. Only the failure message goes to the answerer.
    DW_MessageBox box(nullptr, "vantor", "Text", DW_MessageBox::KIND_WARNING, 17, "missing.htm");
    OnNextBox([&](DW_MessageBox* shown) {
        auto buttons = ButtonsOf(shown);
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        stillOpen = shown->isVisible();
        QTest::mouseClick(buttons[0], Qt::LeftButton);
    });
    EXPECT_EQ(box.exec(), 1);
    // The answerer refers to the local list, so it is removed before the list goes out of scope.
    DW_MessageBox::SetAnswerer(nullptr);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].text.toStdString(), "Help Invoke failed");
    // Still the one page from the first half: the missing page opened nothing.
    EXPECT_EQ(help.opened.size(), 1u);
}

TEST_F(MessageBox, IconStandsLeftAndALongPlainTextWidensOnlyTheText)
{
    struct Kind
    {
        int kind;
        const char* screenshot;
    };
    for (Kind k : {Kind{DW_MessageBox::KIND_INFORMATION, "message-box-information"},
                   Kind{DW_MessageBox::KIND_WARNING, "message-box-warning"},
                   Kind{DW_MessageBox::KIND_CRITICAL, "message-box-critical"}}) {
        DW_MessageBox box(nullptr, "vantor", "Do you want to save the configuration?", k.kind,
                          kAll, "");
        // show() does not block, unlike exec(), so the box can be looked at from here without a
        // timer.
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        EXPECT_FALSE(SaveScreenshot(&box, k.screenshot).isEmpty());
    }

    // Texts from configuration files: no mnemonic, no markup, any length.
    QString shortText = "A&B <b>Kühl</b>";
    // The added letters have no space among them, so the text offers no word boundary to wrap at.
    QString longText = shortText + QString(1000, QChar('x'));
    int iconWidth[2];
    int textWidth[2];
    int i = 0;
    for (const QString& text : {shortText, longText}) {
        DW_MessageBox box(nullptr, "vantor", TOM_String(text), DW_MessageBox::KIND_WARNING, 1, "");
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        auto labels = box.findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 2);
        // The icon is the label that has a pixmap, whichever was created first. If neither had
        // one, the second label would be taken for the icon and the check below would fail.
        QLabel* icon = labels[0]->pixmap().isNull() ? labels[1] : labels[0];
        QLabel* label = icon == labels[0] ? labels[1] : labels[0];
        EXPECT_FALSE(icon->pixmap().isNull());
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_LT(icon->geometry().right(), label->geometry().left());
        iconWidth[i] = icon->width();
        textWidth[i] = label->width();
        ++i;
    }
    EXPECT_EQ(iconWidth[0], iconWidth[1]);
    EXPECT_GT(textWidth[1], textWidth[0]);
}

TEST_F(MessageBox, AnswererTakesTheBoxesPlace)
{
    std::vector<DW_MessageBox::Box> seen;
    DW_MessageBox::SetAnswerer([&seen](const DW_MessageBox::Box& box) {
        seen.push_back(box);
        return DW_MessageBox::BUTTON_YES;
    });
    // The answer comes back as given, without a check against the mask: Yes (4) is returned here
    // although the box has only an Ok button.
    EXPECT_EQ(DW_MessageBox::Information(nullptr, "vantor", "i", 1, "ctx"), 4);
    EXPECT_EQ(DW_MessageBox::Warning(nullptr, "vantor", "w", 12, ""), 4);
    EXPECT_EQ(DW_MessageBox::Critical(nullptr, "vantor", "c", 3, ""), 4);
    DW_MessageBox::SetAnswerer(nullptr);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, DW_MessageBox::KIND_INFORMATION);
    EXPECT_EQ(seen[0].helpContext, "ctx");
    EXPECT_EQ(seen[1].kind, DW_MessageBox::KIND_WARNING);
    EXPECT_EQ(seen[1].buttons, 12);
    EXPECT_EQ(seen[2].kind, DW_MessageBox::KIND_CRITICAL);
    EXPECT_EQ(seen[2].text, "c");
}

} // namespace
