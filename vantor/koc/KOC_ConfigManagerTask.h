// KOC_ConfigManagerTask: the task "ConfigManagerTask", owner of the data
// tree. The one object, gConfigManagerTask, exists from static
// initialisation to process exit and holds the root of the tree, the
// data-tree lock and the device strategy.
//
// Its thread takes the device strategy from main once (141000, answered with
// 141007) and from then on runs the configuration requests of the operator
// window (141003 to 141006), each with the strategy object the request
// brings, and reports each outcome as an EV_Feedback to the GUI thread.
// Requests before the hand-over, and a second hand-over, are dropped.
#ifndef KOC_CONFIGMANAGERTASK_H
#define KOC_CONFIGMANAGERTASK_H

#include "DTS_Root.h"
#include "TOF_State.h"
#include "TOM_String.h"
#include "TOS_Task.h"

#include <cstdint>
#include <mutex>

class DTS_TagBase;
class DTS_TagGroup;
class KOC_ConfigStrategy;
class KOD_DeviceStrategy;

class KOC_ConfigManagerTask : public TOS_Task
{
public:
    // Element type of the root.
    static constexpr uint32_t kRootElementType = 0x1001019;
    // EV_Feedback event numbers of the configuration requests.
    static constexpr int32_t kFeedbackAdd = 1;
    static constexpr int32_t kFeedbackInsert = 3;
    static constexpr int32_t kFeedbackUpdate = 4;
    static constexpr int32_t kFeedbackRemove = 5;
    // Status of an insert without a node to insert at.
    static constexpr int kStatusAborted = 2;

    // Creates the root (DTS_Root): named "Root", invisible to the browser,
    // so that item ids begin below it, of element type kRootElementType.
    // The machine waits for the device strategy.
    KOC_ConfigManagerTask();
    // Destroys the tree and the device strategy under the data-tree lock.
    ~KOC_ConfigManagerTask() override;

    KOC_ConfigManagerTask(const KOC_ConfigManagerTask&) = delete;
    KOC_ConfigManagerTask& operator=(const KOC_ConfigManagerTask&) = delete;

    // Receives and dispatches the task's messages for ever.
    void Run() override;
    // Runs one message (*msg_pp, not null) and consumes it: an application
    // timer's expiry (100005) counts as the signal in its fifth word; the
    // task's own range goes through the state machine; the rest to
    // TOS_Task::Dispatch.
    void Dispatch(OseBaseMessage** msg_pp);

    // The handlers of the state machine; each consumes the message.
    void DoTakeDeviceStrategy(OseBaseMessage** msg_pp);
    void DoConfigurationAdd(OseBaseMessage** msg_pp);
    void DoConfigurationInsert(OseBaseMessage** msg_pp);
    void DoConfigurationUpdate(OseBaseMessage** msg_pp);
    void DoConfigurationRemove(OseBaseMessage** msg_pp);
    // A request the current state does not serve: frees it and all it
    // carries, without an answer.
    void DropRequest(OseBaseMessage** msg_pp);

    // The root of the process's tree; never null while the process runs.
    DTS_Root* Root() const { return iRoot_p; }

    // The device strategy, or null until it has been handed over.
    KOD_DeviceStrategy* GetDeviceStrategy() const { return iDeviceStrategy_p; }
    // Takes `strategy_p` as the device strategy: gives the root its help
    // context, binds the strategy to this task (a failed bind is logged, the
    // strategy kept all the same). Null withdraws the strategy without
    // binding (a test's seam). The previous strategy is not deleted: the
    // task owns only the one main hands over.
    void SetDeviceStrategy(KOD_DeviceStrategy* strategy_p);

    // True once the device strategy has been handed over (state 1).
    bool HasTakenDeviceStrategy() const;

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
    // grows with the parts of the id, not with the size of the tree. Many
    // ids under one hold of the lock: KOC_ItemIdResolver.
    static DTS_TagBase* GetTagBaseByItemId(QStringView itemId,
                                           DTS_TagGroup* group_p = nullptr);
    // The same of a text of the program (a literal converts to it).
    static DTS_TagBase* GetTagBaseByItemId(const TOM_String& itemId,
                                           DTS_TagGroup* group_p = nullptr)
    {
        return GetTagBaseByItemId(QStringView(itemId), group_p);
    }

private:
    // The name-only requests: Add, Update, Remove.
    using Operation = int (KOC_ConfigStrategy::*)(const TOM_String& name);
    void DoNamedRequest(OseBaseMessage** msg_pp, uint32_t signal, Operation operation,
                        int32_t feedback);

    KOD_DeviceStrategy* iDeviceStrategy_p;
    DTS_Root* iRoot_p;
    TOF_Machine<KOC_ConfigManagerTask> iMachine;
};

extern KOC_ConfigManagerTask gConfigManagerTask;
extern uint32_t gConfigManagerTaskId;

// Holds the data-tree lock for the life of the scope, on every way out.
class KOC_DataTreeGuard
{
public:
    KOC_DataTreeGuard() : iGuard(KOC_ConfigManagerTask::DataTreeLock()) {}

private:
    std::lock_guard<std::recursive_mutex> iGuard;
};

#endif
