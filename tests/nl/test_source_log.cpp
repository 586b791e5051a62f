// The account of frames dropped for their source: one line a minute per
// source, and a bounded memory of sources.
#include <gtest/gtest.h>

#include "NL_SourceLog.h"

namespace {

NL_NetAddress Source(uint32_t n, uint16_t port = 6010)
{
    return NL_NetAddress::FromHostOrder(0x7F000100 + n, port);
}

TEST(NlSourceLog, EachSourceIsLoggedAtMostOnceAMinuteWithWhatCameMeanwhile)
{
    NL_SourceLog log;
    const uint64_t t = 5000;
    NL_SourceLog::Note n = log.Count(Source(1), t);
    EXPECT_TRUE(n.log);
    EXPECT_EQ(n.since, 1u);
    EXPECT_FALSE(log.Count(Source(1), t + 10).log);
    // Another port of the same address is another source.
    EXPECT_TRUE(log.Count(Source(1, 6011), t + 20).log);
    EXPECT_FALSE(log.Count(Source(1), t + NL_SourceLog::QUIET_MS - 1).log);
    n = log.Count(Source(1), t + NL_SourceLog::QUIET_MS);
    EXPECT_TRUE(n.log);
    EXPECT_FALSE(n.others);
    EXPECT_EQ(n.since, 3u);
    EXPECT_EQ(log.Total(), 5u);
}

TEST(NlSourceLog, SourcesBeyondItsMemoryShareOneLineAMinuteUntilASlotIsQuietAgain)
{
    NL_SourceLog log;
    const uint64_t t = 1000;
    for (uint32_t i = 0; i < NL_SourceLog::SOURCES; ++i)
        ASSERT_TRUE(log.Count(Source(i), t + i).log);
    NL_SourceLog::Note n = log.Count(Source(900), t + 100);
    EXPECT_TRUE(n.log);
    EXPECT_TRUE(n.others);
    n = log.Count(Source(901), t + 200);
    EXPECT_FALSE(n.log);
    EXPECT_TRUE(n.others);
    // The remembered ones are still remembered.
    EXPECT_FALSE(log.Count(Source(3), t + 300).log);
    // Once the first slot's minute is over, a new source takes it (the
    // one logged longest ago) and has its own line.
    n = log.Count(Source(902), t + NL_SourceLog::QUIET_MS);
    EXPECT_TRUE(n.log);
    EXPECT_FALSE(n.others);
    EXPECT_FALSE(log.Count(Source(902), t + NL_SourceLog::QUIET_MS + 1).log);
    EXPECT_FALSE(log.Count(Source(1), t + NL_SourceLog::QUIET_MS).log);
    EXPECT_EQ(log.Total(), NL_SourceLog::SOURCES + 6);
}

} // namespace
