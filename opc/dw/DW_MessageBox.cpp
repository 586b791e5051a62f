// The operator GUI's message box.
#include "DW_MessageBox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <cstdio>
#include <map>
#include <mutex>

#include "Sys_Global.h"
#include "TXT_Catalogue.h"

// Asks the user a question in a modal dialog, or lets an installed answerer reply in its place.
// Information and Stop both go through Show, which prefers the answerer and otherwise opens the
// dialog, but only on the GUI thread. The answerer sits in one process-wide slot behind a mutex,
// and the result is the flag of the pressed button, or 0 for none.
KO_INIT_GLOBAL_DATA

namespace {

struct AnswererSlot
{
    std::mutex lock;
    DW_MessageBox::Answerer answerer;
};

AnswererSlot& Slot()
{
    // Allocated once and not destroyed, so calls from exit handlers still find a live mutex.
    static AnswererSlot* slot = new AnswererSlot;
    return *slot;
}

QMessageBox::Icon IconOf(int kind)
{
    switch (kind) {
    case DW_MessageBox::KIND_WARNING:
        return QMessageBox::Warning;
    case DW_MessageBox::KIND_CRITICAL:
        return QMessageBox::Critical;
    default:
        return QMessageBox::Information;
    }
}

int ShowModal(QWidget* parent, const DW_MessageBox::Box& box)
{
    struct ButtonDef
    {
        int flag;
        const TOM_String& label;
        QMessageBox::ButtonRole role;
    };
    static const ButtonDef kButtons[] = {
        {DW_MessageBox::BUTTON_OK, Txt::ButtonOk, QMessageBox::AcceptRole},
        {DW_MessageBox::BUTTON_CANCEL, Txt::ButtonCancel, QMessageBox::RejectRole},
        {DW_MessageBox::BUTTON_YES, Txt::ButtonYes, QMessageBox::YesRole},
        {DW_MessageBox::BUTTON_NO, Txt::ButtonNo, QMessageBox::NoRole},
        {DW_MessageBox::BUTTON_HELP, Txt::ButtonHelp, QMessageBox::HelpRole},
    };
    QMessageBox dialog(IconOf(box.kind), box.caption, box.text, QMessageBox::NoButton, parent);
    // Maps each added button back to its flag, because exec's own result does not identify custom
    // buttons by our flags.
    std::map<QAbstractButton*, int> flags;
    for (const ButtonDef& def : kButtons) {
        if (box.buttons & def.flag)
            flags[dialog.addButton(def.label, def.role)] = def.flag;
    }
    dialog.exec();
    auto it = flags.find(dialog.clickedButton());
    // 0 covers a button that is not in the map, such as the OK button Qt adds by itself when no
    // flag matched.
    return it == flags.end() ? 0 : it->second;
}

} // namespace

int DW_MessageBox::Show(QWidget* parent, const Box& box)
{
    Answerer answerer;
    {
        // Copied under the lock but called after its release: the mutex is not recursive, so an
        // answerer that calls Show or SetAnswerer would otherwise deadlock.
        std::lock_guard<std::mutex> guard(Slot().lock);
        answerer = Slot().answerer;
    }
    if (answerer)
        return answerer(box);
    // Widgets exist only in a GUI process and only on its GUI thread.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // The cast also gives null for an application object without widgets.
    if (app == nullptr || QThread::currentThread() != app->thread())
        return 0;
    return ShowModal(parent, box);
}

int DW_MessageBox::Information(QWidget* parent, const TOM_String& caption, const TOM_String& text,
                               int buttons, const TOM_String& helpContext)
{
    return Show(parent, Box{KIND_INFORMATION, caption, text, buttons, helpContext});
}

void DW_MessageBox::Stop(const TOM_String& caption, const TOM_String& text)
{
    // Written before the box opens, since exec blocks until someone answers.
    std::fprintf(stderr, "%s\n", text.toStdString().c_str());
    std::fflush(stderr);
    bool answered;
    {
        std::lock_guard<std::mutex> guard(Slot().lock);
        answered = static_cast<bool>(Slot().answerer);
    }
    // Nobody can click on the offscreen platform, so exec would not return; an answerer still gets
    // the call.
    if (!answered && QGuiApplication::platformName() == QLatin1String("offscreen"))
        return;
    Show(nullptr, Box{KIND_CRITICAL, caption, text, BUTTON_OK, TOM_String()});
}

DW_MessageBox::Answerer DW_MessageBox::SetAnswerer(Answerer answerer)
{
    std::lock_guard<std::mutex> guard(Slot().lock);
    // Handed back so that the caller can reinstall it later; an empty answerer brings the dialog
    // back.
    Answerer previous = std::move(Slot().answerer);
    Slot().answerer = std::move(answerer);
    return previous;
}
