// The device task and the channel tasks on their own threads: which events
// reach the device strategy, the channel strategy, the device task and the
// channel's pipe, and what is freed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KOD_DeviceSideSupport.h"
#include "KOD_Signals.h"
#include "PipePeerProcess.h"
#include "PipePeerProtocol.h"
#include "WB_DuplexPipe.h"

namespace {

using namespace kodtest;

// A timer expiry (36 bytes) that carries `event`.
OseBaseMessage* TimerExpiry(uint32_t event)
{
    OseBaseMessage* msg_p = Sys::AllocMsg(36, SysSig::TimerExpiry);
    std::memcpy(reinterpret_cast<uint8_t*>(msg_p) + 16, &event, sizeof event);
    return msg_p;
}

void Post(OseBaseMessage* msg_p, uint32_t taskId)
{
    Sys::Send(&msg_p, Sys::CurrentThreadId(), taskId);
}

class KOD_Routing : public testing::Test
{
protected:
    // A request to task `taskId` and its confirmation.
    static void Ask(uint32_t taskId, uint32_t request, uint32_t confirmation)
    {
        OseBaseMessage* request_p = Sys::AllocMsg(sizeof(OseBaseMessage), request);
        Sys::Send(&request_p, Sys::CurrentThreadId(), taskId);
        const uint32_t confirm[] = {1, confirmation};
        OseBaseMessage* confirm_p = Sys::Receive(confirm);
        Sys::FreeMsg(&confirm_p);
    }
    // The tasks stay registered for the other tests: the requests go
    // straight to them.
    static void Shutdown(uint32_t taskId) { Ask(taskId, SysSig::ShutdownRequest, SysSig::ShutdownConfirm); }

    void SetUp() override
    {
        StartDeviceTasks();
        gRilkDriverTask1.SetRilkDriver(&iChannel);
    }
    void TearDown() override
    {
        ParkChannelTasks();
        WaitForTask(gDeviceTaskId);
    }

    PipeFolder iPipes;
    Recorder iDeviceSide;
    Recorder iChannelSide;
    DeviceRecorder iDevice{iDeviceSide};
    ChannelRecorder iChannel{iChannelSide};
};

TEST_F(KOD_Routing, eachEventReachesTheStrategyTheTaskOrThePipeOfItsRangeAndNothingElse)
{
    // The far side of channel 1's pipe.
    std::unique_ptr<PipePeerProcess> peerProcess =
        ConnectToPeer(iPipes, iChannel.Pipe(), iChannelSide.Id(), 1);
    PipePeerProcess& peer = *peerProcess;

    enum Where { Device, Channel, Pipe, Nowhere };
    struct Case
    {
        bool toChannelTask;
        bool asTimer; // carried by a timer expiry
        uint32_t event;
        Where where;
    };
    const std::vector<Case> cases = {
        // The device task: the manager's range, also from a timer.
        {false, true, 142205, Device},
        {false, false, 142200, Device},
        {false, false, 142299, Device},
        {false, false, 142199, Nowhere},
        {false, false, 142300, Nowhere},
        {false, false, 143001, Nowhere},
        // A channel task: channel events, programming answers and signals;
        // an expiry that is of none of the channel's timers is stale,
        // whatever it carries.
        {true, false, 142100, Channel},
        {true, false, 142199, Channel},
        {true, true, 142150, Nowhere},
        {true, false, 82000, Channel},
        {true, false, 82028, Channel},
        {true, false, 82029, Nowhere},
        {true, false, 82199, Nowhere},
        {true, false, 82200, Channel},
        {true, false, 82207, Channel},
        {true, false, 82208, Nowhere},
        {true, false, 19999, Nowhere},
        {true, false, 20000, Channel},
        {true, false, 20064, Channel},
        {true, false, 20065, Nowhere},
        // Messages for rilk leave over the pipe.
        {true, false, 143000, Pipe},
        {true, false, 143099, Pipe},
        {true, true, 143099, Nowhere},
        {true, false, 143100, Nowhere},
        // The manager's events go on to the device task.
        {true, false, 142200, Device},
        {true, false, 142222, Device},
        {true, true, 142222, Nowhere},
        {true, false, 142299, Device},
        {true, false, 142300, Nowhere},
    };
    std::vector<uint32_t> device;
    std::vector<uint32_t> channel;
    std::vector<std::string> pipe;
    for (const Case& c : cases) {
        OseBaseMessage* msg_p = c.asTimer ? TimerExpiry(c.event) : Sys::AllocMsg(20, c.event);
        const std::vector<uint8_t> bytes = BlockBytes(msg_p);
        Post(msg_p, c.toChannelTask ? gRilkDriverTask1Id : gDeviceTaskId);
        if (c.where == Device)
            device.push_back(c.event);
        if (c.where == Channel)
            channel.push_back(c.event);
        if (c.where == Pipe) {
            std::vector<uint8_t> sent = bytes;
            std::memcpy(sent.data(), &c.event, sizeof c.event); // the carried event
            pipe.push_back(PipePeer::ToHex(sent.data(), sent.size()));
        }
    }
    WaitForTask(gRilkDriverTask1Id);
    WaitForTask(gDeviceTaskId);
    EXPECT_EQ(iDeviceSide.TakeSignals(), device);
    EXPECT_EQ(iChannelSide.TakeSignals(), channel);
    // The pipe's frames, byte for byte apart from the thread ids, in order.
    for (const std::string& expected : pipe) {
        std::string line;
        ASSERT_TRUE(peer.Take("msg ", &line));
        const std::string hex = line.substr(4);
        ASSERT_EQ(hex.size(), expected.size());
        EXPECT_EQ(hex.substr(0, 8) + hex.substr(24), expected.substr(0, 8) + expected.substr(24));
    }
    iChannel.Pipe().Close(false);
    EXPECT_EQ(peer.CountUnread("msg "), 0);
}

TEST_F(KOD_Routing, aChannelEventBeforeAStrategyIsBoundIsFreedWithoutEffect)
{
    for (uint32_t event : {142100u, 142150u, 82005u, 20002u, 143001u})
        Post(Sys::AllocMsg(20, event), gUnboundRilkTaskId);
    // The manager's events still go on.
    Post(Sys::AllocMsg(16, 142204), gUnboundRilkTaskId);
    WaitForTask(gUnboundRilkTaskId);
    WaitForTask(gDeviceTaskId);
    EXPECT_EQ(iDeviceSide.TakeSignals(), std::vector<uint32_t>{142204});
    EXPECT_TRUE(iChannelSide.TakeSignals().empty());
}

TEST_F(KOD_Routing, theDeviceTaskStopsTheDeviceStrategyWhenItShutsDownAndConfirms)
{
    Shutdown(gDeviceTaskId);
    EXPECT_EQ(iDevice.stops.load(), 1);
    // Shut down, it hands the strategy nothing more (the wait's Init
    // request, after it, starts the task again).
    Post(Sys::AllocMsg(16, 142204), gDeviceTaskId);
    WaitForTask(gDeviceTaskId);
    EXPECT_TRUE(iDeviceSide.TakeSignals().empty());
}

// The process's end takes the channel strategies down after their tasks
// confirmed their shutdown, while the pipes may still bring messages: a task
// that confirmed its shutdown routes nothing more to its strategy (or to its
// pipe).
TEST_F(KOD_Routing, aChannelTaskThatShutDownRoutesNothingToItsStrategy)
{
    Shutdown(gRilkDriverTask1Id);
    for (uint32_t event : {142100u, 142150u, 82005u, 143001u})
        Post(Sys::AllocMsg(20, event), gRilkDriverTask1Id);
    Post(TimerExpiry(142100), gRilkDriverTask1Id);
    // The wait's Init request, after them, starts the task again.
    WaitForTask(gRilkDriverTask1Id);
    EXPECT_TRUE(iChannelSide.TakeSignals().empty());
    Post(Sys::AllocMsg(20, 142100), gRilkDriverTask1Id);
    WaitForTask(gRilkDriverTask1Id);
    EXPECT_EQ(iChannelSide.TakeSignals(), std::vector<uint32_t>{142100});
}

} // namespace
