// The process's time zone (TZ) set for a while and restored afterwards, so a
// test can run under POSIX zone rules and needs no time-zone files.
#ifndef SCOPED_TIME_ZONE_H
#define SCOPED_TIME_ZONE_H

#include <cstdlib>
#include <ctime>
#include <string>

class ScopedTimeZone
{
public:
    ScopedTimeZone()
    {
        const char* old = std::getenv("TZ");
        iHadTz = old != nullptr;
        iOldTz = old != nullptr ? old : "";
    }
    ~ScopedTimeZone()
    {
        if (iHadTz) {
            setenv("TZ", iOldTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    // Makes `rule` (e.g. "CET-1CEST,M3.5.0,M10.5.0/3") the zone from now on.
    void Use(const char* rule)
    {
        setenv("TZ", rule, 1);
        tzset();
    }

private:
    bool iHadTz = false;
    std::string iOldTz;
};

#endif
