// The configuration manager task: root, lock, device strategy, item-id
// lookup, and the requests that change the configuration.
#include "KOC_ConfigManagerTask.h"

#include "Brand_Kit.h"
#include "DTS_Item.h"
#include "DTS_Root.h"
#include "EV_Events.h"
#include "KOC_ConfigStrategy.h"
#include "KOC_ItemIdResolver.h"
#include "KOC_Messages.h"
#include "KOD_DeviceStrategy.h"
#include "KOG_CommandInterface.h"
#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"
#include "WB_WinAppTimer.h"

// Runs the thread that owns the data tree and applies configuration requests to it one at a time.
// Run receives a message, Dispatch picks its route by signal, and a two-state table chooses the
// handler: until a device strategy arrives, configuration requests are discarded; afterwards they
// are carried out. A request brings its own strategy object and name on the heap, and the handler
// that ends the message frees both. Tree, device strategy and state live in the one global task
// object, and the tree is shared with other threads through the recursive data-tree lock.
KO_INIT_GLOBAL_DATA

namespace {
constexpr int kKocAssertError = 0x6666;

using Row = TOF_Transition<KOC_ConfigManagerTask>;
using State = TOF_State<KOC_ConfigManagerTask>;

// Declared ahead because the rows and the states refer to each other: a row holds the address of
// its next state, and a state holds its rows.
extern const State kWaitingForDeviceStrategy;
extern const State kWorking;

// The requests a state does not serve are dropped without an answer, log
// line or feedback; DropRequest frees what they carry (note 2).
constexpr Row kWaitingRows[] = {
    {KOC_Sig::TakeDeviceStrategy, &kWorking, &KOC_ConfigManagerTask::DoTakeDeviceStrategy},
    {KOC_Sig::ConfigurationAdd, &kWaitingForDeviceStrategy, &KOC_ConfigManagerTask::DropRequest},
    {KOC_Sig::ConfigurationInsert, &kWaitingForDeviceStrategy,
     &KOC_ConfigManagerTask::DropRequest},
    {KOC_Sig::ConfigurationRemove, &kWaitingForDeviceStrategy,
     &KOC_ConfigManagerTask::DropRequest},
    {KOC_Sig::ConfigurationUpdate, &kWaitingForDeviceStrategy,
     &KOC_ConfigManagerTask::DropRequest},
};
// A second hand-over goes to DropRequest, which deletes the strategy it brings; the one in use
// stays, and the sender gets no DeviceStrategyTaken answer.
constexpr Row kWorkingRows[] = {
    {KOC_Sig::ConfigurationAdd, &kWorking, &KOC_ConfigManagerTask::DoConfigurationAdd},
    {KOC_Sig::ConfigurationInsert, &kWorking, &KOC_ConfigManagerTask::DoConfigurationInsert},
    {KOC_Sig::ConfigurationRemove, &kWorking, &KOC_ConfigManagerTask::DoConfigurationRemove},
    {KOC_Sig::ConfigurationUpdate, &kWorking, &KOC_ConfigManagerTask::DoConfigurationUpdate},
    {KOC_Sig::TakeDeviceStrategy, &kWorking, &KOC_ConfigManagerTask::DropRequest},
};
constexpr State kWaitingForDeviceStrategy(kWaitingRows, 0);
constexpr State kWorking(kWorkingRows, 1);

} // namespace

KOC_ConfigManagerTask gConfigManagerTask;
uint32_t gConfigManagerTaskId = 0;

KOC_ConfigManagerTask::KOC_ConfigManagerTask()
    : iDeviceStrategy_p(nullptr), iRoot_p(new DTS_Root),
      iMachine{this, &kWaitingForDeviceStrategy}
{
    iRoot_p->SetElementType(kRootElementType);
}

KOC_ConfigManagerTask::~KOC_ConfigManagerTask()
{
    // Held until both pointers are null, so no other holder of the lock sees a half-destroyed
    // tree. The tree goes first, while GetDeviceStrategy still returns the strategy.
    KOC_DataTreeGuard guard;
    delete iRoot_p;
    iRoot_p = nullptr;
    delete iDeviceStrategy_p;
    iDeviceStrategy_p = nullptr;
}

std::recursive_mutex& KOC_ConfigManagerTask::DataTreeLock()
{
    // The language runs this initialisation once even when several threads make the first call
    // together, so they all get the same mutex.
    static std::recursive_mutex* lock_p = new std::recursive_mutex;
    return *lock_p;
}

void KOC_ConfigManagerTask::Run()
{
    for (;;) {
        OseBaseMessage* msg_p = Sys::Receive();
        Dispatch(&msg_p);
    }
}

void KOC_ConfigManagerTask::Dispatch(OseBaseMessage** msg_pp)
{
    // The receive loop hands over each message it takes.
    KO_ASSERT(msg_pp && *msg_pp, kKocAssertError);
    uint32_t signal = (*msg_pp)->sig_no;
    // The length check makes sure the message reaches up to the timer field before timerId is
    // read; a shorter expiry keeps its own signal. The id is also written back to sig_no, because
    // the handlers and DropRequest read the signal from the message.
    if (signal == SysSig::TimerExpiry &&
        (*msg_pp)->messageLength >= offsetof(WB_TimerExpiryMsg, timer)) {
        signal = reinterpret_cast<WB_TimerExpiryMsg*>(*msg_pp)->timerId;
        (*msg_pp)->sig_no = signal;
    }
    if (signal >= KOC_Sig::RangeFirst && signal <= KOC_Sig::RangeLast) {
        // The handler consumes the message here, so it must not be touched after this call.
        iMachine.current->Trigger(signal, msg_pp, iMachine);
        return;
    }
    TOS_Task::Dispatch(msg_pp);
}

bool KOC_ConfigManagerTask::HasTakenDeviceStrategy() const
{
    // Tells the state of the machine, not whether a strategy is set: a direct call of
    // SetDeviceStrategy leaves the state alone, so this can be false while GetDeviceStrategy is
    // not null.
    return iMachine.current == &kWorking;
}

void KOC_ConfigManagerTask::DoTakeDeviceStrategy(OseBaseMessage** msg_pp)
{
    KO_ASSERT_AS(msg_pp && *msg_pp, "TOF_MsgAvail( msg_pp )", kKocAssertError);
    KOC_DataTreeGuard guard;
    auto* deviceMsg_p = static_cast<KOC_TakeDeviceStrategyMsg*>(*msg_pp);
    // main always hands over a strategy.
    KO_ASSERT_AS(deviceMsg_p->deviceStrategy_p, "deviceMsg_p->deviceStrategy_p", kKocAssertError);
    SetDeviceStrategy(deviceMsg_p->deviceStrategy_p);
    // The task owns the strategy from here on, so the message gives up its pointer.
    deviceMsg_p->deviceStrategy_p = nullptr;
    KO_LogDebug(Txt::StartDeviceStrategyInitialized, Txt::Empty);
    OseBaseMessage* answer_p =
        Sys::AllocMsg(sizeof(OseBaseMessage), KOC_Sig::DeviceStrategyTaken);
    // Must come before FreeMsg, since the address of the answer is read from the request.
    Sys::Send(&answer_p, Sys::CurrentThreadId(), (*msg_pp)->sender);
    Sys::FreeMsg(msg_pp);
}

void KOC_ConfigManagerTask::DropRequest(OseBaseMessage** msg_pp)
{
    if (msg_pp == nullptr || *msg_pp == nullptr)
        return;
    switch ((*msg_pp)->sig_no) {
    case KOC_Sig::TakeDeviceStrategy:
        // This message carries no name or configuration strategy, so it must not reach the default
        // branch.
        delete static_cast<KOC_TakeDeviceStrategyMsg*>(*msg_pp)->deviceStrategy_p;
        break;
    case KOC_Sig::ConfigurationInsert:
        // An insert carries an item reference on top of what the other requests carry; the fall
        // through frees the name and the strategy as well.
        delete static_cast<KOC_ConfigInsertMsg*>(*msg_pp)->item_p;
        [[fallthrough]];
    default: {
        auto* configMsg_p = static_cast<KOC_ConfigMsg*>(*msg_pp);
        delete configMsg_p->name_p;
        delete configMsg_p->configStrategy_p;
        break;
    }
    }
    Sys::FreeMsg(msg_pp);
}

void KOC_ConfigManagerTask::SetDeviceStrategy(KOD_DeviceStrategy* strategy_p)
{
    if (strategy_p == nullptr) {
        iDeviceStrategy_p = nullptr;
        return;
    }
    // The root exists from construction to destruction.
    KO_ASSERT_AS(iRoot_p, "iRoot_p", kKocAssertError);
    iRoot_p->SetHelpContext(IDS_HELP_CONTEXT_ROOT);
    // Binding comes before the pointer is stored, so GetDeviceStrategy still gives the former
    // value, null at the first hand-over, while Initialize runs.
    bool initialized = strategy_p->Initialize(this);
    iDeviceStrategy_p = strategy_p;
    // A failed bind does not stop the hand-over: DoTakeDeviceStrategy still answers its sender.
    if (!initialized) {
        KO_LogError(Txt::ComDriverInitFailed, Txt::Empty);
    }
}

// Common path of Add, Update and Remove, which differ only in the expected signal, the strategy
// method and the feedback number. For example, Remove passes ConfigurationRemove,
// KOC_ConfigStrategy::Remove and 5.
void KOC_ConfigManagerTask::DoNamedRequest(OseBaseMessage** msg_pp, uint32_t signal,
                                           Operation operation, int32_t feedback)
{
    // The state machine hands each handler the message of its own signal.
    KO_ASSERT_AS(msg_pp && *msg_pp, "TOF_MsgAvail( msg_pp )", kKocAssertError);
    KO_ASSERT((*msg_pp)->sig_no == signal, kKocAssertError);
    auto* configMsg_p = static_cast<KOC_ConfigMsg*>(*msg_pp);
    // The senders always give both.
    KO_ASSERT_AS(configMsg_p->name_p, "name_p", kKocAssertError);
    KO_ASSERT_AS(configMsg_p->configStrategy_p, "configStrategy_p", kKocAssertError);
    configMsg_p->configStrategy_p->Initialize(this);
    // The call through the member pointer is still virtual, so the override of the request's own
    // strategy class runs, not the base method that answers 0.
    int status = (configMsg_p->configStrategy_p->*operation)(*configMsg_p->name_p);
    // The event is made from the name, so it has to be posted before the name is deleted.
    KOG_CommandInterface::PostEvent(new EV_Feedback(feedback, status, *configMsg_p->name_p));
    delete configMsg_p->name_p;
    configMsg_p->name_p = nullptr;
    delete configMsg_p->configStrategy_p;
    configMsg_p->configStrategy_p = nullptr;
    Sys::FreeMsg(msg_pp);
}

void KOC_ConfigManagerTask::DoConfigurationAdd(OseBaseMessage** msg_pp)
{
    DoNamedRequest(msg_pp, KOC_Sig::ConfigurationAdd, &KOC_ConfigStrategy::Add, kFeedbackAdd);
}

void KOC_ConfigManagerTask::DoConfigurationUpdate(OseBaseMessage** msg_pp)
{
    DoNamedRequest(msg_pp, KOC_Sig::ConfigurationUpdate, &KOC_ConfigStrategy::Update,
                   kFeedbackUpdate);
}

void KOC_ConfigManagerTask::DoConfigurationRemove(OseBaseMessage** msg_pp)
{
    DoNamedRequest(msg_pp, KOC_Sig::ConfigurationRemove, &KOC_ConfigStrategy::Remove,
                   kFeedbackRemove);
}

void KOC_ConfigManagerTask::DoConfigurationInsert(OseBaseMessage** msg_pp)
{
    // Taken before the item is asked for its node and released last, so the node cannot be removed
    // by another lock holder between the lookup and the insert. The lock is recursive, so Insert
    // may take it again.
    KOC_DataTreeGuard guard;
    KO_ASSERT_AS(msg_pp && *msg_pp, "TOF_MsgAvail( msg_pp )", kKocAssertError);
    KO_ASSERT((*msg_pp)->sig_no == KOC_Sig::ConfigurationInsert, kKocAssertError);
    auto* insertMsg_p = static_cast<KOC_ConfigInsertMsg*>(*msg_pp);
    KO_ASSERT_AS(insertMsg_p->name_p, "name_p", kKocAssertError);
    KO_ASSERT_AS(insertMsg_p->configStrategy_p, "configStrategy_p", kKocAssertError);
    insertMsg_p->configStrategy_p->Initialize(this);
    // Stays in force when the request has no item or the item has no node: Insert is then not
    // called, and the window receives feedback 3 with status 2.
    int status = kStatusAborted;
    if (insertMsg_p->item_p != nullptr && insertMsg_p->item_p->Element() != nullptr) {
        status = insertMsg_p->configStrategy_p->Insert(insertMsg_p->item_p->Element(),
                                                       *insertMsg_p->name_p);
    }
    KOG_CommandInterface::PostEvent(
        new EV_Feedback(kFeedbackInsert, status, *insertMsg_p->name_p));
    delete insertMsg_p->name_p;
    insertMsg_p->name_p = nullptr;
    delete insertMsg_p->configStrategy_p;
    insertMsg_p->configStrategy_p = nullptr;
    // Still under the lock, as detaching an item requires (note 1).
    delete insertMsg_p->item_p;
    insertMsg_p->item_p = nullptr;
    Sys::FreeMsg(msg_pp);
}

DTS_TagBase* KOC_ConfigManagerTask::GetTagBaseByItemId(QStringView itemId,
                                                       DTS_TagGroup* group_p)
{
    // The resolver lives for this call only, so the whole id is walked from the start. "A.B" finds
    // A below the start group, then B below A; "A..B" and "A.B." give the same node, and an empty
    // id gives null.
    return KOC_ItemIdResolver(group_p).Resolve(itemId);
}

// Notes
// 1. The lock is made on first use and never destroyed: items are detached
//    under it from any thread and at any time, also by objects destroyed
//    after this one at process exit.
// 2. A request that comes before the hand-over, or a second hand-over, is
//    ignored; what it carries (name, strategy, item reference, device
//    strategy) belongs to the task like any request's, so it is freed with
//    the message instead of being lost.
