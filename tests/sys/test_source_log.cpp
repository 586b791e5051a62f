// The account of frames dropped for their source: one line a minute per
// source, and a bounded memory of sources.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "Sys_SourceLog.h"

namespace {

WB_SocketSource Source(uint32_t n, uint16_t port = 6010)
{
    return WB_SocketSource{htonl(0x7F000100 + n), htons(port)};
}

TEST(SysSourceLog, EachSourceIsLoggedAtMostOnceAMinuteWithWhatCameMeanwhile)
{
    Sys_SourceLog log;
    const uint64_t t = 5000;
    Sys_SourceLog::Note n = log.Count(Source(1), t);
    EXPECT_TRUE(n.log);
    EXPECT_EQ(n.since, 1u);
    EXPECT_FALSE(log.Count(Source(1), t + 10).log);
    // Another port of the same address is another source.
    EXPECT_TRUE(log.Count(Source(1, 6011), t + 20).log);
    EXPECT_FALSE(log.Count(Source(1), t + Sys_SourceLog::QUIET_MS - 1).log);
    n = log.Count(Source(1), t + Sys_SourceLog::QUIET_MS);
    EXPECT_TRUE(n.log);
    EXPECT_FALSE(n.others);
    EXPECT_EQ(n.since, 3u);
    EXPECT_EQ(log.Total(), 5u);
}

TEST(SysSourceLog, SourcesBeyondItsMemoryShareOneLineAMinuteUntilASlotIsQuietAgain)
{
    Sys_SourceLog log;
    const uint64_t t = 1000;
    for (uint32_t i = 0; i < Sys_SourceLog::SOURCES; ++i)
        ASSERT_TRUE(log.Count(Source(i), t + i).log);
    Sys_SourceLog::Note n = log.Count(Source(900), t + 100);
    EXPECT_TRUE(n.log);
    EXPECT_TRUE(n.others);
    n = log.Count(Source(901), t + 200);
    EXPECT_FALSE(n.log);
    EXPECT_TRUE(n.others);
    // The remembered ones are still remembered.
    EXPECT_FALSE(log.Count(Source(3), t + 300).log);
    // Once the first slot's minute is over, a new source takes it (the
    // one logged longest ago) and has its own line.
    n = log.Count(Source(902), t + Sys_SourceLog::QUIET_MS);
    EXPECT_TRUE(n.log);
    EXPECT_FALSE(n.others);
    EXPECT_FALSE(log.Count(Source(902), t + Sys_SourceLog::QUIET_MS + 1).log);
    EXPECT_FALSE(log.Count(Source(1), t + Sys_SourceLog::QUIET_MS).log);
    EXPECT_EQ(log.Total(), Sys_SourceLog::SOURCES + 6);
}

} // namespace
