// KK_Control: the controller network configuration of this bus instance
// (gKKControl): the memory budget, the own node, one link per controller
// with its orders, the hash index that finds a link by node id, the pools
// that links, orders, order-list cells, source stretches and multi-order
// stretches come from, and the words other tasks read (bus instance, role,
// operating mode, whether the stored configuration was loaded).
//
// It applies the configuration records 51000-51009 and answers them,
// stores the configuration in partition 2 of the flash image and rebuilds
// it from there, and uploads it back record by record.
//
// Locking: the link table (list, index, links and their orders) is guarded
// by one reader-writer lock (KK_TableLock). Every change holds it
// exclusively; a reader holds ReadGuard across the lookup and the use of
// the link it found.
#ifndef KK_CONTROL_H
#define KK_CONTROL_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "KK_KovaLink.h"
#include "KK_OrderBase.h"
#include "KK_TableLock.h"
#include "TOM_FixMemoryBase.h"

class DD_DataDictionary;
class NL_NetPort;
class PG_FlashIf;
class TOM_VarMemory;
struct OseBaseMessage;

// A block of the link pool: the link and its place in the ascending list.
struct KK_LinkNode
{
    KK_LinkNode* next;
    KK_LinkNode* prev;
    KK_KovaLink link;
};

// A slot of the link index; node id 0 marks a free slot.
struct KK_IndexEntry
{
    uint32_t nodeId;
    KK_KovaLink* link;
};

class KK_Control
{
public:
    static constexpr uint32_t DEFAULT_LINKS = 8;
    static constexpr uint32_t DEFAULT_ORDERS = 16;
    static constexpr uint32_t DEFAULT_RANGES = 4;
    static constexpr uint32_t START_INDEX_SIZE = 13;
    // The multi-entry pool holds as many stretches as its 3,455,000 bytes
    // held in 24-byte blocks.
    static constexpr uint32_t MULTI_ENTRIES = 3455000 / 24;
    static constexpr uint16_t PARTITION = 2;
    static constexpr uint32_t IMAGE_HEADER_SIZE = 26;
    static constexpr uint32_t IMAGE_FORMAT = 4;
    static constexpr uint16_t PROTOCOL_UDP_PORT = 6010;
    // Check values of the pools.
    static constexpr uint32_t LINK_POOL_TAG = 0x51515151;
    static constexpr uint32_t ORDER_LIST_POOL_TAG = 0x74747474;
    static constexpr uint32_t ORDER_POOL_TAG = 0x12348765;
    static constexpr uint32_t RANGE_POOL_TAG = 0x12345678;
    static constexpr uint32_t MULTI_POOL_TAG = 0x46464646;

    // The one control object of the process, over the process's variable
    // memory, data dictionary and flash image.
    static KK_Control& Instance();

    // A control object without memory; the pools get theirs from `source`.
    KK_Control(TOM_VarMemory& source, DD_DataDictionary& dictionary, PG_FlashIf& flash);
    ~KK_Control();
    KK_Control(const KK_Control&) = delete;
    KK_Control& operator=(const KK_Control&) = delete;

    // The port of the protocol task that every link sends through (one per
    // process; the protocol task sets it when it opens its port).
    static void SetProtoPort(NL_NetPort* port) { gProtoPort.store(port); }
    static NL_NetPort* GetProtoPort() { return gProtoPort.load(); }
    // Sets the port (the protocol task's Init) and binds every link to it:
    // the links that the control task's Init loaded before have none.
    void UseProtoPort(NL_NetPort* port);

    // The first memory: 8 links, 16 order-list cells, 16 orders, 4 ranges,
    // the multi-entry pool and a 13-slot index. False when the variable
    // memory cannot give it.
    bool AssignFirstMemory();
    // Empties the link table, then sizes the four pools and the index for
    // the budget. False, with the pools and the index left without memory,
    // when the budget overflows, gives a pool fewer than two blocks, or the
    // variable memory cannot give it.
    bool AssignRessources(uint32_t maxLinks, uint32_t maxOrders, uint32_t maxRanges);

    // The reader's hold on the link table.
    std::shared_lock<KK_TableLock> ReadGuard() { return std::shared_lock<KK_TableLock>(iLock); }
    // The slot of the node's link, or a null slot. The caller holds
    // ReadGuard across the lookup and the use of the link.
    KK_KovaLink* const& FindLink(uint32_t nodeId);
    // Appends a copy of the link in node-id order and indexes it.
    bool AddLink(const KK_KovaLink& link);
    // Removes the link and rebuilds the index.
    bool DeleteLink(uint32_t nodeId);
    // Destroys every link (their orders with them) and clears the index.
    void ClearLinks();
    // Runs `visit` on each link in list order under ReadGuard.
    template <class Visit>
    void ForEachLink(Visit visit)
    {
        auto guard = ReadGuard();
        for (KK_LinkNode* node = iFirst_p; node; node = node->next)
            visit(node->link);
    }

    // The head of the ascending link list (null when empty; the list ends
    // with null), for walks that hold ReadGuard, like the protocol's node
    // cursor.
    KK_LinkNode* FirstNode() const { return iFirst_p; }

    // The stored image: its size, its resumable store (false = call again)
    // and the start-up rebuild from partition 2.
    uint32_t GetFlashSize();
    bool Serialize();
    // Drops a store stopped half way: the next one begins the image again.
    void ResetStore();
    PG_FlashIf& Flash() { return iFlash; }
    void InitFlash();

    // The records 51000-51009 as the control task takes them; with
    // `unconfigured` false, 51004 and 51007 go to the protocol task.
    void HandleRecord(OseBaseMessage** msg, bool unconfigured);
    int32_t HandleAddLink(OseBaseMessage** msg);
    void HandleDeleteLink(OseBaseMessage** msg);
    void HandleDelOneOrder(OseBaseMessage** msg);
    void HandleAddLinkOrder(OseBaseMessage** msg);
    // Resets the link and starts it in the state the mode asks for.
    void StartLinkByMode(KK_KovaLink& link, bool flag, uint32_t mode);

    // Upload start (50030; in Unconfigured with a rebuild first) and the
    // next record (50031); each consumes its request.
    void UploadStart(OseBaseMessage** request, bool unconfigured);
    void UploadNext(OseBaseMessage** request);

    // Whether a role runs as one of a redundant pair (4, 8, 0x40, 0x80).
    static bool IsPairRole(uint32_t role) { return role == 4 || role == 8 || role == 0x40 || role == 0x80; }

    // The words other tasks read.
    std::atomic<uint32_t> busInstance{1};
    std::atomic<uint32_t> role{2};
    std::atomic<uint32_t> operatingMode{1};
    std::atomic<bool> configLoaded{false};
    // The KK tasks of this instance (0 = not known).
    std::atomic<uint32_t> protoTask{0};
    std::atomic<uint32_t> primaryTask{0};
    std::atomic<uint32_t> secondaryTask{0};
    // The same four tasks of the twin instance, learnt by the control
    // task's hunt (0 = not known), and which of them are found: bit 0
    // control, bit 1 protocol, bit 2 primary, bit 3 secondary.
    std::atomic<uint32_t> twinControl{0};
    std::atomic<uint32_t> twinProto{0};
    std::atomic<uint32_t> twinPrimary{0};
    std::atomic<uint32_t> twinSecondary{0};
    std::atomic<uint8_t> twinFound{0};

    uint32_t GetMaxLinks() const { return iMaxLinks; }
    uint32_t GetMaxOrders() const { return iMaxOrders; }
    uint32_t GetMaxRanges() const { return iMaxRanges; }
    uint32_t GetInterTokenTime() const { return iInterTokenTime; }
    uint32_t GetTokenAliveTime() const { return iTokenAliveTime; }
    uint32_t GetIndexSize() const { return iIndexSize; }
    uint32_t GetLinkCount() const { return iLinkCount; }
    // Links destroyed so far (a deletion, or the table emptied): a walk that
    // kept its place from one hold of ReadGuard to the next finds its nodes
    // again by id once this has changed. The caller holds ReadGuard.
    uint32_t GetDestroyedLinks() const { return iDestroyedLinks; }
    const KK_KovaLink& OwnNode() const { return iOwnNode; }
    // The pools orders are made from (for the link's answer orders).
    KK_OrderPools OrderPools() { return Pools(); }
    // Free blocks of the pools, in the order links, order-list cells,
    // orders, ranges, multi entries.
    std::vector<uint32_t> FreeCounts();
    // The slot a node id stands in (index size when none): for tests of
    // the probing.
    uint32_t SlotOf(uint32_t nodeId);
    // The lookup as a walk of size - 1 probes that an empty slot does not
    // end, answering the same slots: for the test that compares the two.
    KK_KovaLink* FindLinkFullWalk(uint32_t nodeId);

private:
    struct Area
    {
        void* block = nullptr; // as the variable memory gave it
    };
    // The bus instance from the base configuration, kept in busInstance.
    bool BusTwo();
    void UpdateBusInstance();
    // Gives `pool` room for `count` objects of `size` bytes (8-aligned).
    bool GivePool(TOM_FixMemoryBase& pool, Area& area, uint32_t count, uint32_t size,
                  uint32_t tag);
    void TakePool(TOM_FixMemoryBase& pool, Area& area);
    bool GiveIndex(uint32_t size);
    void TakeIndex();
    bool AssignPools(uint32_t links, uint32_t cells, uint32_t orders, uint32_t ranges,
                     uint32_t indexSize);
    bool IndexInsert(uint32_t nodeId, KK_KovaLink* link);
    int64_t IndexFind(uint32_t nodeId) const;
    void RebuildIndex();
    KK_LinkNode* NewNode();
    void InsertSorted(KK_LinkNode* node);
    void Unlink(KK_LinkNode* node);
    void DestroyNode(KK_LinkNode* node);
    KK_OrderPools Pools();
    NL_NetAddress OwnAddress(uint32_t hostAddress) const;

    // Records.
    void SetMemSize(OseBaseMessage* msg);
    void CtrlIdent(OseBaseMessage* msg);
    void CtrlDataVersion(OseBaseMessage* msg);
    void CtrlTimes(OseBaseMessage* msg);
    void LinkDataVersion(OseBaseMessage* msg);
    void DelAllOrder(OseBaseMessage* msg);
    bool CheckOrderEntries(const uint8_t* bytes, uint32_t length);
    void MakeOrderEntries(const uint8_t* bytes, uint32_t length);
    // Forwards the record to `task` as `signal` with its sender kept; false
    // when the task is not known.
    bool Forward(OseBaseMessage** msg, uint32_t task, uint32_t signal);

    // Store and upload steps.
    bool WritePending();
    void UploadEnd(const OseBaseMessage& request);

    static std::atomic<NL_NetPort*> gProtoPort;

    TOM_VarMemory& iSource;
    DD_DataDictionary& iDictionary;
    PG_FlashIf& iFlash;
    KK_TableLock iLock;

    uint32_t iMaxLinks = 0;
    uint32_t iMaxOrders = 0;
    uint32_t iMaxRanges = 0;
    uint32_t iInterTokenTime = 0;
    uint32_t iTokenAliveTime = 0;

    KK_KovaLink iOwnNode;
    KK_LinkNode* iFirst_p = nullptr;
    KK_LinkNode* iLast_p = nullptr;
    uint32_t iLinkCount = 0;
    uint32_t iDestroyedLinks = 0;
    KK_IndexEntry* iIndex_p = nullptr;
    uint32_t iIndexSize = 0;
    Area iIndexArea;

    TOM_FixMemoryBase iLinkPool{nullptr, 0, sizeof(KK_LinkNode), LINK_POOL_TAG};
    TOM_FixMemoryBase iOrderListPool{nullptr, 0, sizeof(KK_OrderCell), ORDER_LIST_POOL_TAG};
    TOM_FixMemoryBase iOrderPool{nullptr, 0, KK_ORDER_BLOCK_SIZE, ORDER_POOL_TAG};
    TOM_FixMemoryBase iRangePool{nullptr, 0, 16, RANGE_POOL_TAG};
    TOM_FixMemoryBase iMultiEntryPool{nullptr, 0, 24, MULTI_POOL_TAG};
    Area iLinkArea, iOrderListArea, iOrderArea, iRangeArea, iMultiArea;

    // The store in progress: phase 0 idle, 1 header, 2 own node, 3 links;
    // the node id of the last link stored (0 before the first); the bytes
    // of the current step and how many of them are written.
    uint32_t iSerializePhase = 0;
    uint32_t iSerializeAfter = 0;
    std::vector<uint8_t> iPending;
    uint32_t iPendingAt = 0;
    // The upload in progress: phase 0 idle, 1-5; the link being uploaded.
    uint32_t iUploadPhase = 0;
    uint32_t iUploadNode = 0;
};

// The control object of the process.
extern KK_Control& gKKControl;

#endif
