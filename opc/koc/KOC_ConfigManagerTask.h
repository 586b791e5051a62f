// KOC_ConfigManagerTask: the owner of the data tree. The one object,
// gConfigManagerTask, exists from static initialisation to process exit and
// holds the root of the tree, the data-tree lock and the device strategy.
//
// This is the part the data tree relies on; the task's message handling
// (hand-over of the device strategy, configuration requests) joins it.
#ifndef KOC_CONFIGMANAGERTASK_H
#define KOC_CONFIGMANAGERTASK_H

#include "DTS_Root.h"
#include "TOM_String.h"

#include <mutex>

class DTS_TagBase;
class DTS_TagGroup;
class KOD_DeviceStrategy;

class KOC_ConfigManagerTask
{
public:
    // Creates the root (DTS_Root): named "Root", invisible to the browser,
    // so that item ids begin below it.
    KOC_ConfigManagerTask();
    // Destroys the tree under the data-tree lock.
    ~KOC_ConfigManagerTask();

    KOC_ConfigManagerTask(const KOC_ConfigManagerTask&) = delete;
    KOC_ConfigManagerTask& operator=(const KOC_ConfigManagerTask&) = delete;

    // The root of the process's tree; never null while the process runs.
    DTS_Root* Root() const { return iRoot_p; }

    // The device strategy, or null until it has been handed over.
    KOD_DeviceStrategy* GetDeviceStrategy() const { return iDeviceStrategy_p; }
    // Takes over the device strategy that main hands over; null withdraws
    // it. The caller keeps it alive while it is set.
    void SetDeviceStrategy(KOD_DeviceStrategy* strategy_p) { iDeviceStrategy_p = strategy_p; }

    // The data-tree lock: recursive, since the tree calls back into code
    // that takes it again. Usable from static initialisation to the last
    // exit handler (note 1 in the source). Hold it through KOC_DataTreeGuard.
    static std::recursive_mutex& DataTreeLock();

    // The node that an OPC item id names, or null ("unknown item"). The id
    // is split at "." (empty parts skipped); each part names, literally and
    // with letter case ignored, a node visible by the browser below the
    // node found so far, invisible groups being transparent. A part that
    // names no node or more than one gives null. Starts at `group_p`, or at
    // the root when null. The caller holds the data-tree lock. The cost
    // grows with the parts of the id, not with the size of the tree.
    static DTS_TagBase* GetTagBaseByItemId(const TOM_String& itemId,
                                           DTS_TagGroup* group_p = nullptr);

private:
    KOD_DeviceStrategy* iDeviceStrategy_p;
    DTS_Root* iRoot_p;
};

extern KOC_ConfigManagerTask gConfigManagerTask;

// Holds the data-tree lock for the life of the scope, on every way out.
class KOC_DataTreeGuard
{
public:
    KOC_DataTreeGuard() : iGuard(KOC_ConfigManagerTask::DataTreeLock()) {}

private:
    std::lock_guard<std::recursive_mutex> iGuard;
};

#endif
