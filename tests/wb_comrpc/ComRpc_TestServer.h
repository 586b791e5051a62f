// vantor's real server objects for the transport's tests: the class object
// registered once per process, and a tree of the test's own below the
// process's root: "Station1" with R1 (read only, VT_I2 7), W1 (read and
// write, VT_I2 0), Level (VT_R8 100.0, analog 0 to 200, EU units "m3") and Text (VT_BSTR
// "abc"), so that the item ids are "Station1.R1" and so on. The log goes to
// memory while the tree lives.
#ifndef COMRPC_TESTSERVER_H
#define COMRPC_TESTSERVER_H

#include <gtest/gtest.h>

#include <thread>

#include "DTS_Root.h"
#include "DTS_PropertyTag.h"
#include "DTS_Tag.h"
#include "FTB_OPCGroupBase.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_MainTask.h"
#include "KOS_Server.h"
#include "KO_Log.h"
#include "../opc_dts/DTS_TestTree.h"
#include "../opc_dts/DTS_TestValues.h"
#include "../opc_kos/KOS_TestClient.h"
#include "../opc_kos/KOS_TestTags.h"
#include "../support/DTS_FakeDeviceStrategy.h"

class ComRpc_TestServer
{
public:
    static constexpr uint32_t kStationNodeId = 83;

    ComRpc_TestServer()
    {
        EXPECT_EQ(RegisterServerOnce(), S_OK);
        iPreviousLog = KO_SetLogSink(&iLog);
        iGroupsBefore = OPCGroupBase::LiveCount();
        iServersBefore = KOS_Server::LiveCount();
        gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
        KOC_DataTreeGuard guard;
        iStation = DTS_TestTree::AddGroup(gConfigManagerTask.Root(), kStationNodeId, "Station1",
                                          true);
        Var value;
        SetI2(value, 7);
        r1 = AddTestTag<DTS_Tag>(iStation, 1, "R1", value, DTS_Tag::RIGHTS_READ);
        SetI2(value, 0);
        w1 = AddTestTag<DTS_Tag>(iStation, 2, "W1", value,
                                 DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE);
        SetR8(value, 100.0);
        level = AddTestTag<DTS_Tag>(iStation, 3, "Level", value,
                                    DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE);
        SetEuRange(level, 0.0, 200.0);
        // The EU units of Level, a property tag of the station's property
        // container.
        auto* container = DTS_TestTree::AddGroup(
            iStation, DTS_TagGroup::PROPERTY_CONTAINER_INDEX, "Station1_Properties", true);
        auto* properties = DTS_TestTree::AddGroup(container, 3, "Level", true);
        auto* unit = new DTS_PropertyTag(properties, "UNIT", true);
        EXPECT_EQ(properties->Add(100, unit), DTS_TagGroup::TAG_ADD_OK);
        SetText(value, "m3");
        unit->SetValue(&value.v);
        unit->SetDescription("EU Units");
        SetText(value, "abc");
        text = AddTestTag<DTS_Tag>(iStation, 4, "Text", value, DTS_Tag::RIGHTS_READ);
    }

    ~ComRpc_TestServer()
    {
        // Groups whose last reference a thread of their own held go on
        // that thread.
        while (OPCGroupBase::LiveCount() > iGroupsBefore ||
               KOS_Server::LiveCount() > iServersBefore)
            std::this_thread::yield();
        {
            KOC_DataTreeGuard guard;
            gConfigManagerTask.Root()->Remove(iStation);
            delete iStation;
        }
        KO_SetLogSink(iPreviousLog);
    }

    // Changes a tag as the device side does, under the data-tree lock.
    static void Set(DTS_Tag* tag, const Var& value)
    {
        KOC_DataTreeGuard guard;
        tag->SetValue(&value.v);
        tag->SetQuality(OPC_QUALITY_GOOD);
    }

    DTS_Tag* r1 = nullptr;
    DTS_Tag* w1 = nullptr;
    DTS_Tag* level = nullptr;
    DTS_Tag* text = nullptr;

private:
    DTS_FakeDeviceStrategy iDevice;
    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousLog = nullptr;
    DTS_TagGroup* iStation = nullptr;
    uint32_t iGroupsBefore = 0;
    uint32_t iServersBefore = 0;
};

#endif
