// Configuration rules: slots, default addresses and their texts.
#include "IP_ConfigInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(IP_ConfigInfo, slotsOfARackAreOneToTwentyOne)
{
    EXPECT_FALSE(IP_ConfigInfo::IsSlotNoValid(0));
    EXPECT_TRUE(IP_ConfigInfo::IsSlotNoValid(1));
    EXPECT_TRUE(IP_ConfigInfo::IsSlotNoValid(21));
    EXPECT_FALSE(IP_ConfigInfo::IsSlotNoValid(22));
}

TEST(IP_ConfigInfo, defaultAddressesFollowTheNodeIdAndShowDotted)
{
    struct Row {
        uint32_t nodeId;
        const char* ip1;
        const char* ip2;
    };
    const Row rows[] = {
        {0, "192.168.0.1", "192.168.0.2"},
        {1, "192.168.0.3", "192.168.0.4"},
        {107, "192.168.0.215", "192.168.0.216"},
        {127, "192.168.0.255", "192.168.1.0"}, // the second carries into the third byte
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IP_ConfigInfo::TextForNetIp(IP_ConfigInfo::DefaultNetIp1(row.nodeId)).toStdString(),
                  row.ip1);
        EXPECT_EQ(IP_ConfigInfo::TextForNetIp(IP_ConfigInfo::DefaultNetIp2(row.nodeId)).toStdString(),
                  row.ip2);
    }
    // Network byte order: the first byte in memory is the first number.
    const uint32_t ip = IP_ConfigInfo::DefaultNetIp1(1);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&ip)[0], 192);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&ip)[3], 3);
}

} // namespace
