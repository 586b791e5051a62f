// The wall clock of the log and the file headers: the local date and time
// now. Tests set a clock of their own so that time stamps are known.
#ifndef WB_LOCALTIME_H
#define WB_LOCALTIME_H

#include "Ole_Time.h"

// A clock: fills `now` with the local date and time.
using WB_LocalTimeSource = void (*)(SYSTEMTIME& now);

// The local date and time from the clock in force.
void WB_GetLocalTime(SYSTEMTIME& now);

// Makes `source` the clock; null restores the system clock.
void WB_SetLocalTimeSource(WB_LocalTimeSource source);

#endif
