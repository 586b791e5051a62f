// A device strategy that records what the data tree asks of it, installed in
// the configuration manager for the life of the object. `named` lists each
// call with the name of the group it names ("predelete Rack1", "online",
// "new Rack1"); `onCall`, when set, sees each call as it happens, while the
// tree is as the call finds it.
#ifndef DTS_FAKEDEVICESTRATEGY_H
#define DTS_FAKEDEVICESTRATEGY_H

#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceStrategy.h"
#include "Sys.h"

#include <functional>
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
        Note("new", group_p);
        groups.push_back(group_p);
        return 0;
    }
    int PreDeleteConfiguration(DTS_TagGroup* group_p) override
    {
        Note("predelete", group_p);
        groups.push_back(group_p);
        return 0;
    }
    int StartOnlineConfiguration() override
    {
        Note("online", nullptr);
        return 0;
    }

    std::vector<DTS_EnTag*> writes;
    std::vector<std::string> calls;
    std::vector<DTS_TagGroup*> groups;
    std::vector<std::string> named;
    std::function<void(const std::string& call, DTS_TagGroup* group_p)> onCall;

private:
    void Note(const char* call, DTS_TagGroup* group_p)
    {
        calls.push_back(call);
        named.push_back(group_p != nullptr ? std::string(call) + " " + group_p->Name().toStdString()
                                           : std::string(call));
        if (onCall) {
            onCall(call, group_p);
        }
    }
};

#endif
