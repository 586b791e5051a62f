// WB_Event: an auto-reset event, the stand-in of an unnamed Windows event.
// Set wakes one waiter, or the next one to wait, and resets itself then.
#ifndef WB_EVENT_H
#define WB_EVENT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

class WB_Event
{
public:
    WB_Event() = default;
    WB_Event(const WB_Event&) = delete;
    WB_Event& operator=(const WB_Event&) = delete;

    void Set()
    {
        std::lock_guard<std::mutex> guard(iLock);
        iSignalled = true;
        iChanged.notify_one();
    }

    // Waits until the event is set or `ms` milliseconds have passed; true,
    // and the event reset, when it was set.
    bool Wait(uint32_t ms)
    {
        std::unique_lock<std::mutex> lock(iLock);
        iChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return iSignalled; });
        return std::exchange(iSignalled, false);
    }

    // Waits without time-out; the event is reset.
    void Wait()
    {
        std::unique_lock<std::mutex> lock(iLock);
        iChanged.wait(lock, [this] { return iSignalled; });
        iSignalled = false;
    }

private:
    std::mutex iLock;
    std::condition_variable iChanged;
    bool iSignalled = false;
};

#endif
