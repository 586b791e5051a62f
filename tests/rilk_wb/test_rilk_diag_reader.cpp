// A real rilk read by the diagnosis reader client: a fresh process serves
// the records master control reported at its start on port 6011 of its own
// address.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "DiagReaderClient.h"
#include "RilkChild.h"

namespace {

using rilktest::RilkChild;

constexpr uint32_t kRilkAddress = 0x7F340101;  // 127.52.1.1, instance 1
constexpr uint32_t kReaderAddress = 0x7F34010A; // 127.52.1.10

TEST(RilkDiagReader, AFreshRilkServesTheRecordsOfItsStart)
{
    RilkChild rilk({"127.52.1.1", "127.52.1.2", "1"});
    ASSERT_TRUE(rilk.Started());
    ASSERT_TRUE(rilk.WaitForTaskThreads()) << rilk.Stderr();

    DiagReaderClient reader;
    ASSERT_EQ(reader.Open(kReaderAddress), 0);
    reader.SetService(kRilkAddress);
    // The service answers once master control has started it.
    DiagAnswer answer;
    // The wait also ends when rilk has exited, so that a failed start does not use up the whole
    // timeout; the check of Running() after it tells the two outcomes apart.
    ASSERT_TRUE(RilkChild::WaitFor([&] { return reader.Register(answer, 200) || !rilk.Running(); }));
    ASSERT_TRUE(rilk.Running()) << rilk.Stderr();
    ASSERT_EQ(answer.status, DiagRegisterStatus::Registered);
    EXPECT_EQ(answer.readerId, 1u);

    std::vector<DiagRecord> records;
    ASSERT_TRUE(reader.Ask(DiagFrame::ReadFirst, answer));
    uint32_t counter = 0;
    // The bound on the record count ends the loop even if the service never reports the end.
    // Stopped that way, the last status is still Record and the NoFurther check below fails.
    while (answer.frameType == DiagFrame::ReadAnswer && answer.status == DiagReadStatus::Record &&
           records.size() < DiagSysLog::MAX_RECORDS) {
        // Counters start at 1 and rise by one per record, so a skipped or repeated record shows
        // here.
        EXPECT_EQ(answer.counter, ++counter);
        records.push_back(answer.record);
        ASSERT_TRUE(reader.Ask(DiagFrame::ReadNext, answer));
    }
    EXPECT_EQ(answer.frameType, DiagFrame::ReadAnswer);
    EXPECT_EQ(answer.status, DiagReadStatus::NoFurther);
    // Each event must occur somewhere among the records; their order and any further records do
    // not matter.
    for (uint32_t eventId : {10003u, 10004u, 10005u}) {
        SCOPED_TRACE(eventId);
        auto found = std::find_if(records.begin(), records.end(),
                                  [&](const DiagRecord& r) { return r.eventId == eventId; });
        ASSERT_NE(found, records.end());
        EXPECT_EQ(found->severity, DIAG_WARN);
        // The lower bound rules out a time left at zero or counted from the start of the process.
        EXPECT_GT(found->time.seconds, 1600000000u);
        EXPECT_LT(found->time.millis, 1000u);
    }
    ASSERT_TRUE(reader.Ask(DiagFrame::Release, answer));
    EXPECT_EQ(answer.frameType, DiagFrame::ReleaseAnswer);

    ASSERT_EQ(kill(rilk.Pid(), SIGTERM), 0);
    EXPECT_EQ(rilk.WaitExit(), 0);
}

} // namespace
