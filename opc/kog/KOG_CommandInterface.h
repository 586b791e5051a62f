// KOG_CommandInterface: the receiver of the events that tasks post to the
// GUI thread. Tasks never touch widgets; they post custom events (type
// QEvent::User, EV_BaseEvent and its kinds), which the GUI application
// object takes apart by their event number on its own thread.
//
// This holds the posting and the receiver's place; the operator window's
// handling of each event number joins HandleEvent.
#ifndef KOG_COMMANDINTERFACE_H
#define KOG_COMMANDINTERFACE_H

#include <QObject>

class QEvent;

class KOG_CommandInterface : public QObject
{
public:
    // Exit code of the stop raised by a second receiver.
    static constexpr int kErrSecondInterface = 0x71;

    // Becomes the receiver of posted events; one exists at a time. Lives on
    // the GUI thread.
    KOG_CommandInterface();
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

protected:
    // One custom event, on the GUI thread; the event stays the loop's.
    virtual void HandleEvent(QEvent* event);
};

#endif
