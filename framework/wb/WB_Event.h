// WB_Event: an auto-reset event, the stand-in of an unnamed Windows event,
// over an eventfd. Set wakes the waiter, or the next one to wait, and the
// wait resets the event.
#ifndef WB_EVENT_H
#define WB_EVENT_H

#include <cstdint>

class WB_Event
{
public:
    // An event that cannot be made (no file descriptor left) is not made:
    // its owner asks Made() before it relies on it, since nothing could
    // wake it.
    WB_Event();
    ~WB_Event();
    WB_Event(const WB_Event&) = delete;
    WB_Event& operator=(const WB_Event&) = delete;

    // Whether the event exists; else Error() is the system's error.
    bool Made() const { return iFd >= 0; }
    int Error() const { return iError; }

    void Set();
    // Waits until the event is set or `ms` milliseconds (on the monotonic
    // clock) have passed; true, and the event reset, when it was set.
    bool Wait(uint32_t ms);
    // Waits without time-out; the event is reset.
    void Wait();

private:
    bool WaitFor(int timeoutMs);

    int iFd;
    int iError = 0;
};

#endif
