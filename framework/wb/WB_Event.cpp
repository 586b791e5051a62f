// The auto-reset event over an eventfd.
#include "WB_Event.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Sys.h"

namespace {

uint64_t MonotonicMs() { return Sys::GetCounter() / Sys::GetCountsPerMs(); }

} // namespace

WB_Event::WB_Event() : iFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (iFd < 0)
        iError = errno;
}

WB_Event::~WB_Event()
{
    if (iFd >= 0)
        close(iFd);
}

void WB_Event::Set()
{
    const uint64_t one = 1;
    // Fails only when the count would overflow: it is set already.
    [[maybe_unused]] ssize_t written = write(iFd, &one, sizeof one);
}

bool WB_Event::WaitFor(int timeoutMs)
{
    pollfd entry{iFd, POLLIN, 0};
    int ready = poll(&entry, 1, timeoutMs);
    if (ready <= 0)
        return false;
    uint64_t count = 0;
    // Reading takes the whole count: the event is reset.
    return read(iFd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

bool WB_Event::Wait(uint32_t ms)
{
    const uint64_t deadline = MonotonicMs() + ms;
    for (;;) {
        const uint64_t now = MonotonicMs();
        const uint64_t left = deadline > now ? deadline - now : 0;
        // An interrupted or spurious wake waits again for the time left.
        if (WaitFor(static_cast<int>(left > INT_MAX ? INT_MAX : left)))
            return true;
        if (MonotonicMs() >= deadline)
            return false;
    }
}

void WB_Event::Wait()
{
    while (!WaitFor(-1)) {
    }
}
