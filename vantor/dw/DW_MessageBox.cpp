// The operator GUI's message box.
#include "DW_MessageBox.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <mutex>

#include "Brand_Kit.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"
#include "WB_Help.h"

// Builds a modal question from a kind, two texts and a set of button flags, and turns the
// operator's click into the matching flag. Information, Warning, Critical and Stop pack their
// arguments into a Box and go through Show, which hands it to the installed answerer or else runs
// a dialog until done() ends it. The answerer sits in one process-wide slot behind a mutex, which
// Show, Stop, CanBeAnswered and SetAnswerer take. CanBeAnswered is for callers to ask beforehand;
// Show does not consult it.
KO_INIT_GLOBAL_DATA

namespace {

// Exit code of a broken layout or button set-up.
constexpr int kDwAssertError = 0x6668;

// The mutex guards the answerer against being replaced while another thread reads it. It is held
// for the access to the slot, not while an answerer runs.
struct AnswererSlot
{
    std::mutex lock;
    DW_MessageBox::Answerer answerer;
};

// The slot is created on first use, which C++ makes thread-safe, and is never deleted, so a box
// raised late in the process's exit still finds a live mutex.
AnswererSlot& Slot()
{
    static AnswererSlot* slot = new AnswererSlot;
    return *slot;
}

// The toolkit's standard message-box icon of `kind`, at the style's size.
QPixmap IconOf(const QWidget* box, int kind)
{
    // The information icon is the starting value, so a kind that is neither warning nor critical
    // gets it too.
    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxInformation;
    if (kind == DW_MessageBox::KIND_WARNING)
        icon = QStyle::SP_MessageBoxWarning;
    else if (kind == DW_MessageBox::KIND_CRITICAL)
        icon = QStyle::SP_MessageBoxCritical;
    QStyle* style = box->style();
    int size = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    return style->standardIcon(icon, nullptr, box).pixmap(size, size);
}

} // namespace

DW_MessageBox::DW_MessageBox(QWidget* parent, const TOM_String& caption, const TOM_String& text,
                             int kind, int buttons, const TOM_String& helpContext)
    : QDialog(parent)
{
    setModal(true);
    auto* mainLayout_p = new QVBoxLayout(this);
    KO_ASSERT(mainLayout_p, kDwAssertError);
    mainLayout_p->setContentsMargins(5, 5, 5, 5);
    mainLayout_p->setSpacing(10);

    auto* messageLayout_p = new QHBoxLayout;
    KO_ASSERT(messageLayout_p, kDwAssertError);
    messageLayout_p->setSpacing(10);
    mainLayout_p->addLayout(messageLayout_p);
    iIconLabel_p = new QLabel(this);
    iIconLabel_p->setPixmap(IconOf(this, kind));
    iIconLabel_p->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    messageLayout_p->addWidget(iIconLabel_p, 0);
    // Texts come from configuration files and settings: never markup.
    iTextLabel_p = new QLabel(this);
    iTextLabel_p->setTextFormat(Qt::PlainText);
    iTextLabel_p->setText(text);
    messageLayout_p->addWidget(iTextLabel_p, 1);

    auto* buttonLayoutContainer_p = new QGridLayout;
    KO_ASSERT(buttonLayoutContainer_p, kDwAssertError);
    mainLayout_p->addLayout(buttonLayoutContainer_p);
    auto* buttonsLayout_p = new QHBoxLayout;
    KO_ASSERT(buttonsLayout_p, kDwAssertError);
    buttonsLayout_p->setSpacing(10);
    // The button row stands in column 1 between two empty columns of equal stretch, which keeps it
    // centred however wide the text makes the box.
    buttonLayoutContainer_p->addLayout(buttonsLayout_p, 0, 1);
    buttonLayoutContainer_p->setColumnStretch(0, 1);
    buttonLayoutContainer_p->setColumnStretch(2, 1);

    // The order of these tests is the order of the buttons on screen. Yes, No and Cancel together
    // are 0x04 | 0x08 | 0x02 = 0x0E and give a row of three with Yes as default. With OK and Yes
    // both set, the later setDefault call wins, so moving the Yes test above this one would change
    // the default button.
    if (buttons & BUTTON_OK)
        InsertButton(Txt::ButtonOk, buttonsLayout_p, SLOT(SlotOk()))->setDefault(true);
    if (buttons & BUTTON_YES)
        InsertButton(Txt::ButtonYes, buttonsLayout_p, SLOT(SlotYes()))->setDefault(true);
    if (buttons & BUTTON_NO)
        InsertButton(Txt::ButtonNo, buttonsLayout_p, SLOT(SlotNo()));
    if (buttons & BUTTON_CANCEL)
        InsertButton(Txt::ButtonCancel, buttonsLayout_p, SLOT(SlotCancel()));
    if (buttons & BUTTON_HELP)
        InsertButton(Txt::ButtonHelp, buttonsLayout_p, SLOT(SlotHelp()));

    setWindowTitle(caption);
    setWindowIcon(QIcon(QPixmap(Brand_Kit::Icon())));
    iHelpContext = helpContext;
}

DW_MessageBox::~DW_MessageBox() = default;

// Takes the slot as the text that SLOT() makes, so a misspelt name shows up as a failed connect at
// run time and not when compiling. The button is a child of the box and is deleted with it. It is
// returned so that the constructor can make it the default.
QPushButton* DW_MessageBox::InsertButton(const TOM_String& text, QBoxLayout* layout,
                                         const char* slot)
{
    KO_ASSERT(slot, kDwAssertError);
    auto* button_p = new QPushButton(text, this);
    KO_ASSERT(button_p, kDwAssertError);
    layout->addWidget(button_p);
    bool ok = static_cast<bool>(connect(button_p, SIGNAL(clicked()), this, slot));
    KO_ASSERT(ok, kDwAssertError);
    return button_p;
}

// done() closes the box and makes the flag the result of exec(). Since each flag is non-zero, 0
// stays free for a box closed by Escape or its close button, which QDialog reports as Rejected.
void DW_MessageBox::SlotOk() { done(BUTTON_OK); }
void DW_MessageBox::SlotCancel() { done(BUTTON_CANCEL); }
void DW_MessageBox::SlotYes() { done(BUTTON_YES); }
void DW_MessageBox::SlotNo() { done(BUTTON_NO); }
void DW_MessageBox::SlotHelp() { WB_Help::ShowHelp(iHelpContext); }

int DW_MessageBox::Show(QWidget* parent, const Box& box)
{
    Answerer answerer;
    {
        std::lock_guard<std::mutex> guard(Slot().lock);
        // The answerer is copied under the lock and called after its release. It may therefore
        // show another box or call SetAnswerer itself; with the lock still held, that would
        // deadlock, because std::mutex cannot be taken twice by one thread.
        answerer = Slot().answerer;
    }
    if (answerer)
        return answerer(box);
    // Widgets exist only in a GUI process and only on its GUI thread.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // The cast also gives null for an application object without widgets. The 0 returned here
    // looks to the caller like a box closed without a button.
    if (app == nullptr || QThread::currentThread() != app->thread())
        return 0;
    DW_MessageBox dialog(parent, box.caption, box.text, box.kind, box.buttons, box.helpContext);
    return dialog.exec();
}

int DW_MessageBox::Information(QWidget* parent, const TOM_String& caption, const TOM_String& text,
                               int buttons, const TOM_String& helpContext)
{
    return Show(parent, Box{KIND_INFORMATION, caption, text, buttons, helpContext});
}

int DW_MessageBox::Warning(QWidget* parent, const TOM_String& caption, const TOM_String& text,
                           int buttons, const TOM_String& helpContext)
{
    return Show(parent, Box{KIND_WARNING, caption, text, buttons, helpContext});
}

int DW_MessageBox::Critical(QWidget* parent, const TOM_String& caption, const TOM_String& text,
                            int buttons, const TOM_String& helpContext)
{
    return Show(parent, Box{KIND_CRITICAL, caption, text, buttons, helpContext});
}

void DW_MessageBox::Stop(const TOM_String& caption, const TOM_String& text)
{
    // Written and flushed before any box is tried, so the text is out even when no box appears or
    // the box stays open for long.
    std::fprintf(stderr, "%s\n", text.toStdString().c_str());
    std::fflush(stderr);
    bool answered;
    {
        // Only whether an answerer exists is noted here, and the lock ends with this block,
        // because Show takes the same mutex.
        std::lock_guard<std::mutex> guard(Slot().lock);
        answered = static_cast<bool>(Slot().answerer);
    }
    // An installed answerer is still asked on the offscreen platform; without one, showing the box
    // there would wait in exec() with nobody to close it.
    if (!answered && QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    // Show makes its own check for an application and the GUI thread, so a call without them ends
    // with the text on standard error.
    Show(nullptr, Box{KIND_CRITICAL, caption, text, BUTTON_OK, TOM_String()});
}

bool DW_MessageBox::CanBeAnswered(const QWidget* parent)
{
    {
        std::lock_guard<std::mutex> guard(Slot().lock);
        // An answerer settles the question at once: thread, platform and the parent's visibility
        // matter only for a real box.
        if (Slot().answerer)
            return true;
    }
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr || QThread::currentThread() != app->thread())
        return false;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    // Reached on the GUI thread with a platform that is neither offscreen nor minimal. A parent
    // that is given but hidden still makes the answer false.
    return parent == nullptr || parent->isVisible();
}

DW_MessageBox::Answerer DW_MessageBox::SetAnswerer(Answerer answerer)
{
    // The swap happens under one lock, so no other thread sees the slot between the old and the
    // new answerer. A call to Show that has already copied the old one still finishes with it.
    std::lock_guard<std::mutex> guard(Slot().lock);
    Answerer previous = std::move(Slot().answerer);
    Slot().answerer = std::move(answerer);
    return previous;
}
