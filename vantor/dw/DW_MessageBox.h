// DW_MessageBox: the modal message box of the operator GUI: the icon of its
// kind (information, warning, critical), a text, a row of buttons chosen by
// flags and a help context that the Help button opens. The result is the
// flag of the button the operator chose, 0 when the box was closed without
// one (Escape, the window's close button).
//
// A test, or a process without a GUI, installs an answerer that takes the
// box's place: it sees the box and gives the answer.
#ifndef DW_MESSAGEBOX_H
#define DW_MESSAGEBOX_H

#include <QDialog>

#include <functional>

#include "TOM_String.h"

class QBoxLayout;
class QLabel;
class QPushButton;

class DW_MessageBox : public QDialog
{
    Q_OBJECT

public:
    // Kinds of box.
    static constexpr int KIND_INFORMATION = 1;
    static constexpr int KIND_WARNING = 2;
    static constexpr int KIND_CRITICAL = 3;
    // Buttons, by flag: "&Ok", "&Cancel", "&Yes", "&No", "&Help". They stand
    // left to right as OK, Yes, No, Cancel, Help; Yes is the default button
    // over OK.
    static constexpr int BUTTON_OK = 0x01;
    static constexpr int BUTTON_CANCEL = 0x02;
    static constexpr int BUTTON_YES = 0x04;
    static constexpr int BUTTON_NO = 0x08;
    static constexpr int BUTTON_HELP = 0x10;

    // What a box shows.
    struct Box
    {
        int kind = KIND_INFORMATION;
        TOM_String caption;
        TOM_String text;
        int buttons = BUTTON_OK;
        TOM_String helpContext;
    };
    using Answerer = std::function<int(const Box& box)>;

    // A modal box; texts are shown as plain text.
    DW_MessageBox(QWidget* parent, const TOM_String& caption, const TOM_String& text, int kind,
                  int buttons, const TOM_String& helpContext);
    ~DW_MessageBox() override;

    DW_MessageBox() = delete;
    DW_MessageBox(const DW_MessageBox&) = delete;
    DW_MessageBox& operator=(const DW_MessageBox&) = delete;

    // Shows the box modally on the GUI thread and returns the chosen
    // button's flag; 0 when the box was closed otherwise or no GUI runs.
    static int Show(QWidget* parent, const Box& box);
    // A box of the kind named, shown through Show.
    static int Information(QWidget* parent, const TOM_String& caption, const TOM_String& text,
                           int buttons, const TOM_String& helpContext);
    static int Warning(QWidget* parent, const TOM_String& caption, const TOM_String& text,
                       int buttons, const TOM_String& helpContext);
    static int Critical(QWidget* parent, const TOM_String& caption, const TOM_String& text,
                        int buttons, const TOM_String& helpContext);

    // A stop box of the server, made before or without a window: writes the
    // text and a line feed to standard error, then shows it as a critical
    // box with an Ok button when an answerer is installed or a GUI runs on a
    // display (not on the offscreen platform, where nobody could answer).
    static void Stop(const TOM_String& caption, const TOM_String& text);

    // Whether somebody can answer a box over `parent` (may be null): an
    // answerer is installed, or a GUI runs on a display (not offscreen) and
    // the parent, when given, is shown. A box that nobody can answer must
    // not be asked: its modal loop would wait for ever.
    static bool CanBeAnswered(const QWidget* parent);

    // Installs the answerer that replaces every box from now on (empty: the
    // boxes show again); returns the one installed before.
    static Answerer SetAnswerer(Answerer answerer);

protected Q_SLOTS:
    void SlotOk();
    void SlotCancel();
    void SlotYes();
    void SlotNo();
    // Opens the help at the box's help context; the box stays open.
    void SlotHelp();

private:
    QPushButton* InsertButton(const TOM_String& text, QBoxLayout* layout, const char* slot);

    QLabel* iIconLabel_p = nullptr;
    QLabel* iTextLabel_p = nullptr;
    TOM_String iHelpContext;
};

#endif
