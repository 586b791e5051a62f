// The records of one event id in the process's diagnosis log, oldest first.
#ifndef DIAG_EVENTS_H
#define DIAG_EVENTS_H

#include <cstdint>
#include <vector>

#include "DiagSysLog.h"

inline std::vector<DiagRecord> DiagEvents(uint32_t eventId)
{
    std::vector<DiagRecord> found;
    for (const DiagRecord& record : DiagSysLog::Instance().Records())
        if (record.eventId == eventId)
            found.push_back(record);
    return found;
}

#endif
