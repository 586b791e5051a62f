// The LED bit field: which changes tell the OPC task, what the message
// carries, a change before the OPC task runs, and changes from many threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "HwLeds.h"
#include "Sys.h"
#include "WB_RilkTaskIds.h"
#include "WB_ThreadQueue.h"

namespace {

// The LED messages that reached the calling thread, without waiting.
std::vector<uint32_t> TakeLedMessages()
{
    std::vector<uint32_t> bytes;
    WB_Msg msg;
    while (WB_PeekMessage(msg, WB_WM_MESSAGE, WB_WM_MESSAGE, true)) {
        auto* block = reinterpret_cast<OseBaseMessage*>(msg.wParam);
        EXPECT_EQ(block->sig_no, 142160u);
        EXPECT_EQ(block->messageLength, 20u);
        EXPECT_EQ(block->receiver, Sys::CurrentThreadId());
        bytes.push_back(static_cast<HwLedMsg*>(block)->leds);
        Sys::FreeMsg(&block);
    }
    return bytes;
}

class HwLedsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        gOPCProcessId = 0;
        HwLeds::Clear(0xFF);
        // The test thread plays the OPC task.
        gOPCProcessId = Sys::CurrentThreadId();
        TakeLedMessages();
    }
    void TearDown() override { gOPCProcessId = 0; }
};

TEST_F(HwLedsTest, OnlyChangesOfTheShownLampsAreSentAndCarryTheWholeByte)
{
    enum Op { Set, Clear, Toggle };
    struct Step
    {
        Op op;
        uint32_t mask;
        uint8_t leds;             // afterwards
        std::vector<uint32_t> sent;
    };
    const Step steps[] = {
        {Set, 0x01, 0x01, {}},           // bit 0: not shown
        {Set, 0x04, 0x05, {0x05}},       // Primary
        {Set, 0x04, 0x05, {0x05}},       // again, though nothing changed
        {Set, 0x102, 0x07, {}},          // bit 8 is no LED; bit 1 not shown
        {Set, 0x180, 0x87, {0x87}},      // Mono (bit 8 ignored)
        {Toggle, 0x41, 0xC6, {0xC6}},    // Redundant on, bit 0 off
        {Clear, 0x02, 0xC4, {}},         // not shown
        {Clear, 0x20, 0xC4, {0xC4}},     // Secondary: already clear, sent anyway
        {Toggle, 0xE4, 0x20, {0x20}},    // all shown lamps flip
        {Clear, 0xFF, 0x00, {0x00}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.op << " " << std::hex << s.mask);
        if (s.op == Set)
            HwLeds::Set(s.mask);
        else if (s.op == Clear)
            HwLeds::Clear(s.mask);
        else
            HwLeds::Toggle(s.mask);
        EXPECT_EQ(HwLeds::Get(), s.leds);
        EXPECT_EQ(TakeLedMessages(), s.sent);
    }
}

TEST_F(HwLedsTest, BeforeTheOpcTaskRunsTheByteIsKeptAndTheNextMessageCarriesIt)
{
    gOPCProcessId = 0;
    HwLeds::Set(HwLeds::MONO);
    HwLeds::Set(0x01);
    gOPCProcessId = Sys::CurrentThreadId();
    EXPECT_TRUE(TakeLedMessages().empty());
    HwLeds::Set(HwLeds::PRIMARY);
    EXPECT_EQ(TakeLedMessages(), std::vector<uint32_t>{0x85});
}

TEST_F(HwLedsTest, ChangesFromManyThreadsLoseNoBit)
{
    gOPCProcessId = 0; // no messages: only the byte counts here
    std::vector<std::thread> threads;
    for (uint32_t bit = 0; bit < 8; ++bit) {
        threads.emplace_back([bit] {
            for (int i = 0; i < 20000; ++i) {
                HwLeds::Toggle(1u << bit);
                HwLeds::Set(1u << bit);
                HwLeds::Clear(1u << bit);
            }
            HwLeds::Set(1u << bit);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(HwLeds::Get(), 0xFF);
}

} // namespace
