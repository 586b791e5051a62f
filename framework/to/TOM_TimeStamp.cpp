// TOM_TimeStamp: seconds and milliseconds of a time difference.
#include "TOM_TimeStamp.h"

// Copies a time difference, or replaces its seconds and then settles the sign against the
// milliseconds already held.
void TOM_TimeStamp::Get(TOM_TimeStamp& destination) const
{
    destination.iSeconds = iSeconds;
    destination.iMilliSeconds = iMilliSeconds;
}

void TOM_TimeStamp::SetSeconds(int32_t seconds)
{
    iSeconds = seconds;
    Normalize();
}

void TOM_TimeStamp::Normalize()
{
    // The total stays the same: 2 s and -300 ms become 1 s and 700 ms; zero seconds accept either
    // sign.
    if (iSeconds > 0 && iMilliSeconds < 0) {
        iSeconds -= 1;
        iMilliSeconds += 1000;
    } else if (iSeconds < 0 && iMilliSeconds > 0) {
        iSeconds += 1;
        iMilliSeconds -= 1000;
    }
}
