// The device strategy as it runs without controllers: test mode.
#include "KOD_RilkManager.h"

#include <gtest/gtest.h>

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_TestLink.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_Tasks.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_TaskManager.h"

namespace {

TEST(KOD_RilkManager, aNewConfigurationReadsGoodAndWritesAreAccepted)
{
    KOC_ConfigManagerTask task;
    KOD_RilkManager manager;
    ASSERT_TRUE(manager.Initialize(&task));
    DTS_EnPool* pool;
    DTS_EnTag* tag;
    {
        KOC_DataTreeGuard guard;
        auto* res = AddNode<DTS_Resource>(task.Root(), 5, "Res");
        auto* link = AddNode<DTS_KKLink>(res, 5, "Link", false);
        pool = AddNode<DTS_EnPool>(link, 111, "Pool");
        tag = AddNode<DTS_EnTag>(pool, 1, "W");
        pool->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
        ASSERT_NE(tag->Quality(), 0xC0);
    }
    EXPECT_EQ(manager.NewConfiguration(task.Root()), 0);
    {
        KOC_DataTreeGuard guard;
        EXPECT_EQ(pool->Errors(), 0u);
        EXPECT_EQ(tag->Quality(), 0xC0);
    }
    EXPECT_TRUE(manager.WriteRequest(tag));
    EXPECT_EQ(manager.PreDeleteConfiguration(task.Root()), 0);
    EXPECT_EQ(manager.StartOnlineConfiguration(), 0);
    OseBaseMessage* msg_p = Sys::AllocMsg(sizeof(OseBaseMessage), 142001);
    manager.PostMessage(&msg_p);
    EXPECT_EQ(msg_p, nullptr);
}

// A strategy that notes its stop.
class StopRecorder : public KOD_RilkManager
{
public:
    void Stop() override { ++stops; }
    int stops = 0;
};

TEST(KOD_DeviceTask, itsShutdownStopsTheDeviceStrategyBeforeItConfirms)
{
    StopRecorder strategy;
    gConfigManagerTask.SetDeviceStrategy(&strategy);
    WB_TaskManager::AddTask("DeviceTask", &gDeviceTask, &gDeviceTaskId, 0, 65536, true);
    WB_TaskManager::Start();
    ASSERT_NE(gDeviceTaskId, 0u);
    WB_TaskManager::TerminateTask(gDeviceTaskId);
    static const uint32_t kConfirm[] = {1, SysSig::ShutdownConfirm};
    OseBaseMessage* confirm_p = Sys::Receive(kConfirm);
    Sys::FreeMsg(&confirm_p);
    EXPECT_EQ(strategy.stops, 1);
    gConfigManagerTask.SetDeviceStrategy(nullptr);
}

} // namespace
