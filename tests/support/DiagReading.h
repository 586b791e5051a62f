// The diagnosis records of a running rilk, read from its reader service
// (port 6011) by a reader of the test's own: registered, walked from the
// first record to the last, released.
#ifndef DIAG_READING_H
#define DIAG_READING_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DiagReaderClient.h"
#include "DiagSysLog.h"

// The records of the service at `service`, read by a reader bound to `own`
// (both host order), oldest first.
inline std::vector<DiagRecord> ReadDiagnosis(uint32_t own, uint32_t service)
{
    DiagReaderClient reader;
    std::vector<DiagRecord> records;
    DiagAnswer answer;
    EXPECT_EQ(reader.Open(own), 0);
    reader.SetService(service);
    EXPECT_TRUE(reader.Register(answer));
    bool more = reader.Ask(DiagFrame::ReadFirst, answer);
    while (more && answer.frameType == DiagFrame::ReadAnswer && answer.status == DiagReadStatus::Record) {
        records.push_back(answer.record);
        more = reader.Ask(DiagFrame::ReadNext, answer);
    }
    reader.Ask(DiagFrame::Release, answer);
    return records;
}

#endif
