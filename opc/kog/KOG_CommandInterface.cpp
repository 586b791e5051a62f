// Posting events into the GUI thread.
#include "KOG_CommandInterface.h"

#include <QCoreApplication>
#include <QEvent>

#include <mutex>

#include "Sys_Assert.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

namespace {

// The receiver; the lock keeps a post from racing the receiver's end.
struct Receiver
{
    std::mutex lock;
    KOG_CommandInterface* object = nullptr;
};

Receiver& TheReceiver()
{
    static Receiver* receiver = new Receiver;
    return *receiver;
}

} // namespace

KOG_CommandInterface::KOG_CommandInterface()
{
    std::lock_guard<std::mutex> guard(TheReceiver().lock);
    // Posted events have one place to go.
    KO_ASSERT(TheReceiver().object == nullptr, kErrSecondInterface);
    TheReceiver().object = this;
}

KOG_CommandInterface::~KOG_CommandInterface()
{
    std::lock_guard<std::mutex> guard(TheReceiver().lock);
    TheReceiver().object = nullptr;
}

void KOG_CommandInterface::PostEvent(QEvent* event)
{
    if (event == nullptr)
        return;
    std::lock_guard<std::mutex> guard(TheReceiver().lock);
    if (TheReceiver().object == nullptr) {
        delete event;
        return;
    }
    QCoreApplication::postEvent(TheReceiver().object, event);
}

bool KOG_CommandInterface::event(QEvent* event)
{
    if (event->type() == QEvent::User) {
        HandleEvent(event);
        return true;
    }
    return QObject::event(event);
}

void KOG_CommandInterface::HandleEvent(QEvent*) {}
