// KOD_DeviceStrategy: the interface through which the configuration manager
// and the data tree drive the device side of vantor (the link to the
// communication processes). The channel pair manager and the strategy of one
// channel implement it.
#ifndef KOD_DEVICESTRATEGY_H
#define KOD_DEVICESTRATEGY_H

#include "OseBaseMessage.h"

class DTS_EnTag;
class DTS_Root;
class DTS_TagGroup;
class KOC_ConfigManagerTask;

class KOD_DeviceStrategy
{
public:
    KOD_DeviceStrategy();
    // Forgets the configuration manager.
    virtual ~KOD_DeviceStrategy();

    KOD_DeviceStrategy(const KOD_DeviceStrategy&) = delete;
    KOD_DeviceStrategy& operator=(const KOD_DeviceStrategy&) = delete;

    // Binds the strategy to the configuration manager task (not null),
    // through which it reaches the data tree, its lock and the settings.
    virtual bool Initialize(KOC_ConfigManagerTask* configManager_p);
    // Stops the device side; the base does nothing.
    virtual void Stop();
    // A client wrote `tag_p`: accept it as a write to the device (true) or
    // refuse it (false).
    virtual bool WriteRequest(DTS_EnTag* tag_p) = 0;
    // Runs the message at *message_pp through the strategy's state table in
    // the calling thread; the strategy owns the block from then on and
    // clears the pointer when it frees or passes it on.
    virtual void PostMessage(OseBaseMessage** message_pp) = 0;
    // The configuration below `group_p` (the root, or one resource) is new
    // or changed and in the tree.
    virtual int NewConfiguration(DTS_TagGroup* group_p) = 0;
    // The configuration below `group_p` is about to be withdrawn; it is
    // still in the tree.
    virtual int PreDeleteConfiguration(DTS_TagGroup* group_p) = 0;
    // A resource has left the tree: start the online reconfiguration.
    virtual int StartOnlineConfiguration() = 0;

    KOC_ConfigManagerTask* ConfigManager() const { return iConfigManager_p; }
    // The data tree's root, null without a configuration manager or tree;
    // use it under the data-tree lock.
    DTS_Root* TreeRoot() const;

private:
    KOC_ConfigManagerTask* iConfigManager_p;
};

#endif
