// The settable wall clock.
#include "WB_LocalTime.h"

#include <atomic>

namespace {

std::atomic<WB_LocalTimeSource> gSource{nullptr};

} // namespace

void WB_GetLocalTime(SYSTEMTIME& now)
{
    // Loaded once, so the pointer tested is the pointer called, even if another thread swaps the
    // source in between.
    WB_LocalTimeSource source = gSource.load();
    if (source)
        source(now);
    else
        GetLocalTime(&now);
}

void WB_SetLocalTimeSource(WB_LocalTimeSource source)
{
    gSource.store(source);
}
