// A device strategy that records what the data tree asks of it, installed in
// the configuration manager for the life of the object.
#ifndef DTS_FAKEDEVICESTRATEGY_H
#define DTS_FAKEDEVICESTRATEGY_H

#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceStrategy.h"
#include "Sys.h"

#include <string>
#include <vector>

class DTS_FakeDeviceStrategy : public KOD_DeviceStrategy
{
public:
    DTS_FakeDeviceStrategy() { gConfigManagerTask.SetDeviceStrategy(this); }
    ~DTS_FakeDeviceStrategy() override { gConfigManagerTask.SetDeviceStrategy(nullptr); }

    bool WriteRequest(DTS_EnTag* tag_p) override
    {
        writes.push_back(tag_p);
        return true;
    }
    void PostMessage(OseBaseMessage** message_pp) override { Sys::FreeMsg(message_pp); }
    int NewConfiguration(DTS_TagGroup* group_p) override
    {
        calls.push_back("new");
        groups.push_back(group_p);
        return 0;
    }
    int PreDeleteConfiguration(DTS_TagGroup* group_p) override
    {
        calls.push_back("predelete");
        groups.push_back(group_p);
        return 0;
    }
    int StartOnlineConfiguration() override
    {
        calls.push_back("online");
        return 0;
    }

    std::vector<DTS_EnTag*> writes;
    std::vector<std::string> calls;
    std::vector<DTS_TagGroup*> groups;
};

#endif
