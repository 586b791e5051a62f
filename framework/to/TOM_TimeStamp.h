// TOM_TimeStamp: a signed time difference held as whole seconds plus
// milliseconds. Both fields carry the same sign once normalised.
#ifndef TOM_TIMESTAMP_H
#define TOM_TIMESTAMP_H

#include <cstdint>

class TOM_TimeStamp
{
public:
    constexpr TOM_TimeStamp() = default;
    constexpr TOM_TimeStamp(int32_t seconds, int32_t milliSeconds)
        : iSeconds(seconds), iMilliSeconds(milliSeconds)
    {
    }

    // Copies both fields into `destination`.
    void Get(TOM_TimeStamp& destination) const;

    // Sets the seconds and brings the milliseconds to the same sign.
    void SetSeconds(int32_t seconds);

    // Makes seconds and milliseconds agree in sign by one borrow or carry of
    // 1000 ms. The milliseconds are expected within -999..999; larger values
    // are not reduced.
    void Normalize();

    friend constexpr bool operator==(const TOM_TimeStamp&, const TOM_TimeStamp&) = default;

    int32_t iSeconds = 0;
    int32_t iMilliSeconds = 0;
};

#endif
