// What the simulator's tests share: the sample plant, frames built with
// the station's own encoders and handed to the simulator as the bytes on
// the wire, and the simulator's answers decoded with the station's
// decoders.
#ifndef KS_TEST_SUPPORT_H
#define KS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KK_Frames.h"
#include "KK_ProtoFrames.h"
#include "KS_Plant.h"
#include "KS_Simulator.h"

namespace kstest {

// 127.45.<test>.<node>, network order.
inline uint32_t Loopback(uint8_t test, uint8_t node)
{
    return uint32_t{127} | uint32_t{45} << 8 | uint32_t{test} << 16 | uint32_t{node} << 24;
}

inline std::string SamplePlantPath()
{
    return std::string(KOVA_SAMPLES_DIR) + "/plant.xml";
}

// The sample plant; the settings the builder writes back go to a store
// that does not exist.
inline KS_Plant SamplePlant()
{
    qputenv("KOVA_REGISTRY_DIR", QDir::temp().filePath("kksim-test-no-store/none").toLocal8Bit());
    KS_Plant plant;
    std::string error;
    EXPECT_TRUE(KS_LoadPlant(SamplePlantPath(), plant, error)) << error;
    return plant;
}

// The wire bytes of an encoded frame.
inline std::vector<uint8_t> Wire(const WB_MsgPtr& block)
{
    EXPECT_TRUE(block);
    if (!block)
        return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.get());
    return std::vector<uint8_t>(bytes + MsgHead::kWireOffset, bytes + block->messageLength);
}

// A received datagram as the station's frame port lays it out.
inline std::vector<uint8_t> Block(const std::vector<uint8_t>& wire)
{
    std::vector<uint8_t> block(MsgHead::kWireOffset + wire.size());
    std::memcpy(block.data() + MsgHead::kWireOffset, wire.data(), wire.size());
    const uint32_t signal = KK_Frame::Received;
    const auto length = static_cast<uint32_t>(block.size());
    std::memcpy(block.data(), &signal, 4);
    std::memcpy(block.data() + 12, &length, 4);
    return block;
}

inline MsgHead HeadOf(const std::vector<uint8_t>& block)
{
    MsgHead head;
    EXPECT_EQ(KK_DecodeHead(block.data(), block.size(), head), KOE_Decode::Ok);
    return head;
}

} // namespace kstest

#endif
