// The strategy of one channel as far as it is built: its start posts the
// attach event to its own task, the connect request gives it its fields,
// and the online reconfiguration starts only on the connected, leading
// channel whose own station is in the tree. The pipe's far side is a
// pipe_peer process.
#include "KOD_MonoRilkStrategy.h"

#include <gtest/gtest.h>

#include <string>

#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_TestLink.h"
#include "KOD_DeviceSideSupport.h"
#include "KOD_Messages.h"
#include "KOD_RilkManager.h"
#include "KOD_Signals.h"
#include "KO_Log.h"
#include "PipePeerProcess.h"

namespace {

using namespace kodtest;

class KOD_MonoRilk : public testing::Test
{
protected:
    void SetUp() override
    {
        iChannel.SetBusNumber(2);
        iChannel.SetOwnTaskId(iOwnTask.Id());
        ASSERT_TRUE(iChannel.Initialize(&gConfigManagerTask));
    }

    PipeFolder iPipes;
    Recorder iOwnTask;
    KOD_MonoRilkStrategy iChannel;
};

TEST_F(KOD_MonoRilk, itsStartAttachesOnItsOwnTaskAndAConnectRequestOfItsBusGivesItsFields)
{
    EXPECT_EQ(iOwnTask.TakeSignals(), std::vector<uint32_t>{KOD_Sig::Attach});
    EXPECT_FALSE(iChannel.WriteRequest(nullptr));

    KOD_TryConnect other{107, 1, 2, 1, 1, 1};
    EXPECT_FALSE(iChannel.TakeConnectRequest(other));
    EXPECT_EQ(iChannel.OwnLinkId(), 0u);
    KOD_TryConnect own{107, 0x0A0B0C0D, 0x01020304, 2, 0, 1};
    ASSERT_TRUE(iChannel.TakeConnectRequest(own));
    EXPECT_EQ(iChannel.OwnLinkId(), 107u);
    EXPECT_EQ(iChannel.Ip1(), 0x0A0B0C0Du);
    EXPECT_EQ(iChannel.Ip2(), 0x01020304u);
    EXPECT_FALSE(iChannel.IsSingle());
    EXPECT_TRUE(iChannel.IsLeading());
}

TEST_F(KOD_MonoRilk, theOnlineChangeStartsOnlyOnTheConnectedLeadingChannelThatFindsItsStation)
{
    iOwnTask.Take();
    // Not connected: 1, whatever the flags.
    ASSERT_TRUE(iChannel.TakeConnectRequest({107, 0, 0, 2, 0, 1}));
    EXPECT_EQ(iChannel.StartOnlineConfiguration(), 1);
    EXPECT_EQ(iChannel.NewConfiguration(nullptr), 1);

    auto peer = ConnectToPeer(iPipes, iChannel.Pipe(), iOwnTask.Id(), 2);
    // Connected but not leading: 2, nothing sent.
    ASSERT_TRUE(iChannel.TakeConnectRequest({107, 0, 0, 2, 0, 0}));
    EXPECT_EQ(iChannel.StartOnlineConfiguration(), 2);
    EXPECT_EQ(iChannel.PreDeleteConfiguration(nullptr), 2);
    EXPECT_TRUE(iOwnTask.Take().empty());

    // Leading, with the own station in the tree: the start event.
    ASSERT_TRUE(iChannel.TakeConnectRequest({107, 0, 0, 2, 0, 1}));
    {
        KOC_DataTreeGuard guard;
        auto* own = AddNode<DTS_Resource>(gConfigManagerTask.Root(), 107, "Own");
        AddNode<DTS_KKLink>(own, 107, "Link", false);
        gConfigManagerTask.Root()->UpdateMaps();
    }
    EXPECT_EQ(iChannel.StartOnlineConfiguration(), 0);
    EXPECT_EQ(iOwnTask.TakeSignals(), std::vector<uint32_t>{KOD_Sig::StartOnlineConfig});

    // The own station gone: the error, and both channels suspended.
    {
        KOC_DataTreeGuard guard;
        DTS_TagBase* own = gConfigManagerTask.Root()->Child(107);
        gConfigManagerTask.Root()->Remove(own);
        delete own;
    }
    StartDeviceTasks();
    Recorder deviceSide;
    DeviceRecorder device(deviceSide);
    KOD_RilkManager manager;
    ASSERT_TRUE(manager.Initialize(&gConfigManagerTask));
    Recorder channel1;
    Recorder channel2;
    manager.Channel(1).SetOwnTaskId(channel1.Id());
    manager.Channel(2).SetOwnTaskId(channel2.Id());
    KO_LogMemorySink sink;
    KO_LogSink* before = KO_SetLogSink(&sink);
    EXPECT_EQ(iChannel.StartOnlineConfiguration(), 1);
    KO_SetLogSink(before);
    ASSERT_FALSE(sink.Lines().empty());
    EXPECT_EQ(sink.Lines().front().text, "The Node Id for this OPC-Server not found !");
    EXPECT_EQ(channel1.TakeSignals(), std::vector<uint32_t>{KOD_Sig::Suspend});
    EXPECT_EQ(channel2.TakeSignals(), std::vector<uint32_t>{KOD_Sig::Suspend});
    EXPECT_TRUE(iOwnTask.Take().empty());

    // The stop closes the connected pipe.
    iChannel.Stop();
    EXPECT_NE(iChannel.Pipe().GetState(), WB_DuplexPipe::STATE_CONNECTED);
    EXPECT_TRUE(peer->Take("disconnected"));
    ParkChannelTasks();
    WaitForTask(gDeviceTaskId);
}

} // namespace
