// The message box: its buttons, and the answerer that takes its place.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "DW_MessageBox.h"
#include "../support/QtTestApplication.h"

// The font library keeps a cache for the life of the process, which the leak
// checker of the test build would otherwise report once a widget has shown.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

QApplication& TestApplication() { return QtTestApplication<QApplication>("test_opc_dw"); }

// Presses the button labelled `label` of the next modal box as soon as it shows,
// and keeps what the box offered.
struct Operator
{
    QString label;
    QStringList offered;
    QString caption;
    QString text;

    void PressOnNextBox()
    {
        QTimer::singleShot(0, [this] { Press(); });
    }

    void Press()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QTimer::singleShot(10, [this] { Press(); });
            return;
        }
        caption = box->windowTitle();
        text = box->text();
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            offered << button->text();
            if (button->text() == label)
                chosen = button;
        }
        if (chosen != nullptr)
            chosen->click();
        else
            box->reject();
    }
};

TEST(MessageBox, ReturnsTheFlagOfThePressedButton)
{
    TestApplication();
    struct Case
    {
        const char* press;
        int result;
    };
    const int all = DW_MessageBox::BUTTON_OK | DW_MessageBox::BUTTON_CANCEL |
                    DW_MessageBox::BUTTON_YES | DW_MessageBox::BUTTON_NO |
                    DW_MessageBox::BUTTON_HELP;
    for (Case c : {Case{"&Ok", 0x01}, Case{"&Cancel", 0x02}, Case{"&Yes", 0x04},
                   Case{"&No", 0x08}, Case{"&Help", 0x10}}) {
        SCOPED_TRACE(c.press);
        Operator person{c.press};
        person.PressOnNextBox();
        int result = DW_MessageBox::Show(
            nullptr, DW_MessageBox::Box{DW_MessageBox::KIND_WARNING, "vantor", "Save ?", all, ""});
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(person.offered.size(), 5);
        EXPECT_EQ(person.caption, "vantor");
        EXPECT_EQ(person.text, "Save ?");
    }
}

TEST(MessageBox, AnswererTakesTheBoxesPlace)
{
    DW_MessageBox::Box seen;
    DW_MessageBox::SetAnswerer([&seen](const DW_MessageBox::Box& box) {
        seen = box;
        return DW_MessageBox::BUTTON_OK;
    });
    EXPECT_EQ(DW_MessageBox::Information(nullptr, "vantor", "Help Invoke failed",
                                         DW_MessageBox::BUTTON_OK, "ctx"),
              DW_MessageBox::BUTTON_OK);
    DW_MessageBox::SetAnswerer(nullptr);
    EXPECT_EQ(seen.kind, DW_MessageBox::KIND_INFORMATION);
    EXPECT_EQ(seen.caption, "vantor");
    EXPECT_EQ(seen.text, "Help Invoke failed");
    EXPECT_EQ(seen.buttons, DW_MessageBox::BUTTON_OK);
    EXPECT_EQ(seen.helpContext, "ctx");
}

} // namespace
