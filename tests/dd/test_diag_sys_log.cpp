// The diagnosis event log under a clock the test drives: a burst keeps the
// older records and marks the loss, old records make room, a clock that goes
// back keeps the order, and the reader slots hear of each change.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "DiagSysLog.h"

namespace {

// The test's clock, in milliseconds.
std::atomic<uint64_t> gNowMs{0};

DiagTime TestClock()
{
    uint64_t now = gNowMs.load();
    return DiagTime{static_cast<uint32_t>(now / 1000), static_cast<uint32_t>(now % 1000)};
}

// The events each reader slot heard.
std::vector<uint32_t> gHeard[DiagSysLog::READER_SLOTS];

void Hear(DiagReaderSlot& slot, uint32_t event)
{
    gHeard[reinterpret_cast<uintptr_t>(slot.owner)].push_back(event);
}

class DiagLog : public testing::Test
{
protected:
    void SetUp() override
    {
        gNowMs = 1700000000000ull;
        iLog->SetClock(&TestClock);
        for (auto& heard : gHeard)
            heard.clear();
    }

    // Slots 1 and 3 are in use; the others must hear nothing.
    void UseSlots()
    {
        for (uint32_t i : {1u, 3u}) {
            iLog->Slot(i).inUse = true;
            iLog->Slot(i).trigger = &Hear;
            iLog->Slot(i).owner = reinterpret_cast<void*>(uintptr_t{i});
        }
    }

    // `count` reports with ids first, first + 1, ..., `stepMs` apart.
    void ReportMany(uint32_t first, uint32_t count, uint64_t stepMs = 0)
    {
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_TRUE(iLog->Add(first + i, DIAG_WARN, i, 2, 3, 4));
            gNowMs += stepMs;
        }
    }

    std::unique_ptr<DiagSysLog> iLog = std::make_unique<DiagSysLog>();
};

TEST_F(DiagLog, ARecordCarriesItsArgumentsAndTime)
{
    gNowMs = 1700000123456ull;
    iLog->Add(40017, DIAG_ERR, 11, 22, 33, 44);
    std::vector<DiagRecord> records = iLog->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eventId, 40017u);
    EXPECT_EQ(records[0].severity, DIAG_ERR);
    EXPECT_EQ(records[0].param[0], 11u);
    EXPECT_EQ(records[0].param[3], 44u);
    EXPECT_EQ(records[0].time.seconds, 1700000123u);
    EXPECT_EQ(records[0].time.millis, 456u);
}

TEST_F(DiagLog, ABurstKeepsTheFirst499RecordsAndOneOverflowMarker)
{
    UseSlots();
    ReportMany(1000, 600, 10); // 6 s in all
    std::vector<DiagRecord> records = iLog->Records();
    ASSERT_EQ(records.size(), 500u);
    for (uint32_t i = 0; i < 499; ++i)
        ASSERT_EQ(records[i].eventId, 1000 + i);
    EXPECT_EQ(records[499].eventId, DiagEvent::Overflow);
    EXPECT_EQ(records[499].severity, DIAG_INFO);
    EXPECT_EQ(records[499].param[0], 0u);
    // The marker is stamped with the time of the loss: the 500th report.
    EXPECT_EQ(records[499].time.seconds, records[0].time.seconds + 4);
    EXPECT_EQ(records[499].time.millis, records[0].time.millis + 990);
    // Nothing was removed: the readers heard only of the first record.
    EXPECT_EQ(gHeard[1], std::vector<uint32_t>{DiagEvent::NewRecord});
    EXPECT_EQ(gHeard[3], std::vector<uint32_t>{DiagEvent::NewRecord});
    EXPECT_TRUE(gHeard[0].empty() && gHeard[2].empty() && gHeard[4].empty());
}

TEST_F(DiagLog, PastTenSecondsOldRecordsMakeRoom)
{
    ReportMany(1000, 600);
    UseSlots();
    gNowMs += 10001;
    // Full with the marker: the two oldest go, the new record comes in.
    iLog->Add(2000, DIAG_INFO, 0, 0, 0, 0);
    // One place free: the oldest goes.
    iLog->Add(2001, DIAG_INFO, 0, 0, 0, 0);
    std::vector<DiagRecord> records = iLog->Records();
    ASSERT_EQ(records.size(), 499u);
    EXPECT_EQ(records.front().eventId, 1003u);
    EXPECT_EQ(records[records.size() - 3].eventId, DiagEvent::Overflow);
    EXPECT_EQ(records[records.size() - 2].eventId, 2000u);
    EXPECT_EQ(records.back().eventId, 2001u);
    const std::vector<uint32_t> heard = {DiagEvent::TwoOldestGone, DiagEvent::OldestGone};
    EXPECT_EQ(gHeard[1], heard);
    EXPECT_EQ(gHeard[3], heard);
}

TEST_F(DiagLog, UnderASteadyFlowNoOverflowMarkerIsWritten)
{
    // 25 ms apart: when the log is full its oldest record is 12.5 s old.
    ReportMany(1, 2000, 25);
    std::vector<DiagRecord> records = iLog->Records();
    ASSERT_EQ(records.size(), 499u);
    for (uint32_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i].eventId, 2000 - 498 + i);
}

TEST_F(DiagLog, AClockThatGoesBackMakesRoomAndKeepsTheOrder)
{
    struct Case
    {
        uint32_t reports; // before the clock goes back: 499 leaves one place, 600 none
        size_t size;      // afterwards
    };
    for (const Case& c : {Case{499, 499}, Case{600, 499}}) {
        SCOPED_TRACE(c.reports);
        iLog->Clear();
        ReportMany(1000, c.reports, 1);
        gNowMs -= 5000;
        iLog->Add(3000, DIAG_INFO, 0, 0, 0, 0);
        std::vector<DiagRecord> records = iLog->Records();
        ASSERT_EQ(records.size(), c.size);
        EXPECT_EQ(records.back().eventId, 3000u);
        EXPECT_NE(records.front().eventId, 1000u);
        for (size_t i = 1; i + 1 < records.size(); ++i)
            ASSERT_LT(records[i - 1].eventId, records[i].eventId);
    }
}

TEST_F(DiagLog, TheFirstRecordOfAnEmptyLogIsNewsToTheReaders)
{
    UseSlots();
    iLog->Add(1, DIAG_INFO, 0, 0, 0, 0);
    iLog->Add(2, DIAG_INFO, 0, 0, 0, 0);
    // A clear takes the readers' positions and leaves the log empty.
    iLog->Clear();
    iLog->Slot(3).inUse = false;
    iLog->Add(3, DIAG_INFO, 0, 0, 0, 0);
    EXPECT_EQ(gHeard[1], (std::vector<uint32_t>{DiagEvent::NewRecord, DiagEvent::PositionLost,
                                                DiagEvent::LogEmpty, DiagEvent::NewRecord}));
    EXPECT_EQ(gHeard[3], (std::vector<uint32_t>{DiagEvent::NewRecord, DiagEvent::PositionLost,
                                                DiagEvent::LogEmpty}));
}

TEST_F(DiagLog, ReportsFromManyThreadsKeepTheLogWhole)
{
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (uint32_t i = 0; i < 2000; ++i) {
                gNowMs += 7;
                iLog->Add(t, DIAG_INFO, i, 0, 0, 0);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<DiagRecord> records = iLog->Records();
    EXPECT_EQ(records.size(), iLog->RecordCount());
    EXPECT_GE(records.size(), 499u);
    // Each thread's records stay in the order it made them.
    uint32_t last[4] = {0, 0, 0, 0};
    bool seen[4] = {};
    for (const DiagRecord& r : records) {
        if (r.eventId >= 4)
            continue;
        if (seen[r.eventId]) {
            ASSERT_GT(r.param[0], last[r.eventId]);
        }
        seen[r.eventId] = true;
        last[r.eventId] = r.param[0];
    }
}

TEST(DiagLogNode, TheNodeAddressIsKeptInNetworkOrder)
{
    DiagSysLog::SetNodeAddress(0x7F000B02);
    uint32_t stored = DiagSysLog::GetNodeAddress();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&stored);
    EXPECT_EQ(bytes[0], 0x7F);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2], 0x0B);
    EXPECT_EQ(bytes[3], 0x02);
}

TEST(DiagLogReport, TheProcessLogTakesEveryReport)
{
    uint32_t before = DiagSysLog::Instance().RecordCount();
    EXPECT_TRUE(DiagSysLog::Report(90002, DIAG_INFO, __LINE__, 1, 2, 3));
    EXPECT_EQ(DiagSysLog::Instance().RecordCount(), before + 1);
    EXPECT_EQ(DiagSysLog::Instance().Records().back().eventId, 90002u);
}

} // namespace
