#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "FTB_OPCGroupBase.h"
#include "WB_Event.h"

// The update threads of the test's groups park in their first wait: the
// test runs the cycles itself.
class ParkedClock : public OPCCycleClock
{
public:
    uint32_t Tick() override { return 0; }
    void Wait(WB_Event& timer, uint32_t) override
    {
        {
            std::lock_guard<std::mutex> guard(iLock);
            ++iParked;
            iChanged.notify_all();
        }
        timer.Wait();
        std::lock_guard<std::mutex> guard(iLock);
        --iParked;
    }
    void WaitParked(int count)
    {
        std::unique_lock<std::mutex> lock(iLock);
        iChanged.wait(lock, [&] { return iParked >= count; });
    }

private:
    std::mutex iLock;
    std::condition_variable iChanged;
    int iParked = 0;
};
