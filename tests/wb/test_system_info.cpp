// System information: host name, the address table, the system version.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "WB_SystemInfo.h"

namespace {

uint32_t Addr(const char* text)
{
    return inet_addr(text);
}

// The table is filled once per process, so one test runs Init.
TEST(SystemInfo, InitFillsTheTableOnceFromTheAddressSource)
{
    WB_SystemInfo::SetNetAddrSource([] {
        return std::vector<uint32_t>{Addr("192.168.10.5"), Addr("10.1.2.3")};
    });
    // Setting a source fills nothing by itself: until Init runs, even an address that the source
    // would give is not local.
    EXPECT_EQ(WB_SystemInfo::GetNetAddrCount(), 0);
    EXPECT_FALSE(WB_SystemInfo::IsLocalNetAddr(Addr("10.1.2.3")));

    WB_SystemInfo::Init();
    EXPECT_EQ(WB_SystemInfo::GetNetAddrCount(), 2);
    uint32_t addr = 0xFFFFFFFF;
    // Table positions count from 1, so 2 gives the second address of the source and 3 is past the
    // end.
    EXPECT_TRUE(WB_SystemInfo::GetNetAddrAsLong(&addr, 2));
    EXPECT_EQ(addr, Addr("10.1.2.3"));
    EXPECT_TRUE(WB_SystemInfo::GetNetAddrAsLong(&addr, 1));
    EXPECT_EQ(addr, Addr("192.168.10.5"));
    // Set to all ones again, so that the 0 below shows that a failed look-up writes its
    // destination too.
    addr = 0xFFFFFFFF;
    EXPECT_FALSE(WB_SystemInfo::GetNetAddrAsLong(&addr, 3));
    EXPECT_EQ(addr, 0u);

    EXPECT_TRUE(WB_SystemInfo::IsLocalNetAddr(Addr("10.1.2.3")));
    EXPECT_FALSE(WB_SystemInfo::IsLocalNetAddr(Addr("10.1.2.4")));
    EXPECT_FALSE(WB_SystemInfo::IsLocalNetAddr(0));

    // A second Init neither adds nor replaces.
    WB_SystemInfo::SetNetAddrSource([] { return std::vector<uint32_t>{Addr("172.16.0.1")}; });
    WB_SystemInfo::Init();
    EXPECT_EQ(WB_SystemInfo::GetNetAddrCount(), 2);
    EXPECT_FALSE(WB_SystemInfo::IsLocalNetAddr(Addr("172.16.0.1")));
    WB_SystemInfo::SetNetAddrSource(nullptr);
}

TEST(SystemInfo, EveryLoopbackAddressIsLocal)
{
    for (const char* text : {"127.0.0.1", "127.12.34.56", "127.255.255.255"})
        EXPECT_TRUE(WB_SystemInfo::IsLocalNetAddr(Addr(text))) << text;
    EXPECT_FALSE(WB_SystemInfo::IsLocalNetAddr(Addr("128.0.0.1")));
}

TEST(SystemInfo, HostNameFitsItsBufferOrFails)
{
    char name[WB_SystemInfo::kHostNameSize];
    // The fill leaves no NUL in the buffer, so strlen finds an end only if GetHostName wrote one.
    memset(name, 'x', sizeof name);
    ASSERT_TRUE(WB_SystemInfo::GetHostName(name, sizeof name));
    size_t length = strlen(name);
    EXPECT_GT(length, 0u);

    // No room for the NUL: false, not a name without its end.
    char tight[WB_SystemInfo::kHostNameSize];
    // The size must count the NUL: a host name of 4 characters fails with size 4 and fits with
    // size 5.
    EXPECT_FALSE(WB_SystemInfo::GetHostName(tight, static_cast<uint8_t>(length)));
    EXPECT_TRUE(WB_SystemInfo::GetHostName(tight, static_cast<uint8_t>(length + 1)));
    EXPECT_STREQ(tight, name);
    EXPECT_FALSE(WB_SystemInfo::GetHostName(tight, 0));
}

TEST(SystemInfo, SystemVersionIsKnown)
{
    EXPECT_GE(WB_SystemInfo::GetOSMajorVersion(), 2u);
}

TEST(SystemInfoDeath, NullDestinationOrIndexZeroIsAMisuse)
{
    uint32_t addr = 0;
    // A null destination and index 0 end with the same exit code, so only the condition in the
    // message tells the two apart.
    EXPECT_EXIT(WB_SystemInfo::GetNetAddrAsLong(nullptr, 1),
                testing::ExitedWithCode(WB_SystemInfo::kErrAddrIndex),
                "Condition: \\(addr_p\\)");
    EXPECT_EXIT(WB_SystemInfo::GetNetAddrAsLong(&addr, 0),
                testing::ExitedWithCode(WB_SystemInfo::kErrAddrIndex),
                "Condition: \\(addrNumber >0\\)");
    EXPECT_EXIT(WB_SystemInfo::GetHostName(nullptr, 10),
                testing::ExitedWithCode(WB_SystemInfo::kErrNullBuffer),
                "Condition: \\(buffer_p\\)");
}

} // namespace
