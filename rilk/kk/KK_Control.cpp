// The control object's tables: the pools and their sizing, the link index
// and the ascending link list, the stored image and its rebuild, and the
// upload.
#include "KK_Control.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "DD_DataDictionary.h"
#include "DD_Pool.h"
#include "DiagSysLog.h"
#include "KK_MultiOrder.h"
#include "KK_Orders.h"
#include "KK_Signals.h"
#include "KOE_PadtMsg.h"
#include "MC_BaseConfig.h"
#include "PG_FlashIf.h"
#include "Sys.h"
#include "Sys_Global.h"
#include "TOM_HashSize.h"
#include "TOM_VarMemory.h"
#include "WB_RilkProcess.h"

// Holds the links in pools cut from the variable memory, reachable two ways: an ascending doubly
// linked list for ordered walks and a hash index from node id to link. A budget must be assigned
// before links can be added, and assigning one empties the table first. The same list feeds the
// flash image, which Serialize writes in resumable steps and InitFlash reads back in the same
// order, and the upload, which sends one record per request. The table lock covers the list, the
// index and the pools together.
KO_INIT_GLOBAL_DATA

std::atomic<NL_NetPort*> KK_Control::gProtoPort{nullptr};

KK_Control& gKKControl = KK_Control::Instance();

namespace {

// Pool blocks whose objects hold pointers must start on 8 bytes: a block
// of size s + 4 makes the stride (block and its 4-byte head) a multiple of
// 8, and the area starts 4 bytes before an 8-byte boundary (note 1).
constexpr uint32_t kBlockPad = TOM_FixMemoryBase::HEADER_SIZE;

// The operands are widened to int, so the cast drops what the left shift pushes above 16 bits:
// 0x1234 gives 0x123412 and then 0x3412.
uint16_t SwapBytes(uint16_t value)
{
    return static_cast<uint16_t>(value >> 8 | value << 8);
}

// FindLink returns a reference, so a miss needs a null pointer with static lifetime to refer to.
KK_KovaLink* const kNullSlot = nullptr;

} // namespace

KK_Control& KK_Control::Instance()
{
    static KK_Control control(WB_GetVarMemory(), DD_DataDictionary::Instance(),
                              PG_FlashIf::Instance());
    return control;
}

KK_Control::KK_Control(TOM_VarMemory& source, DD_DataDictionary& dictionary, PG_FlashIf& flash)
    : iSource(source), iDictionary(dictionary), iFlash(flash)
{
}

KK_Control::~KK_Control()
{
    // The links are destroyed while the pools they draw on still have their memory.
    ClearLinks();
    for (auto [pool, area] : {std::pair{&iLinkPool, &iLinkArea}, {&iOrderListPool, &iOrderListArea},
                              {&iOrderPool, &iOrderArea}, {&iRangePool, &iRangeArea},
                              {&iMultiEntryPool, &iMultiArea}})
        TakePool(*pool, *area);
    TakeIndex();
}

// Memory

bool KK_Control::GivePool(TOM_FixMemoryBase& pool, Area& area, uint32_t count, uint32_t size,
                          uint32_t tag)
{
    // A block of size + 4 plus its 4-byte head is a multiple of 8 only if the size itself is one.
    static_assert(sizeof(KK_LinkNode) % 8 == 0 && sizeof(KK_OrderCell) % 8 == 0 &&
                      sizeof(KK_ComSourceEntry) % 8 == 0 && KK_ORDER_BLOCK_SIZE % 8 == 0,
                  "pool objects are whole 8-byte words");
    // With size 24 the block is 28 and the stride 32, so 3 blocks ask for 3 * 32 + 8 = 104 bytes.
    // The extra 8 leave room for the shift below, which is at most 7. The sums are made in 64 bits
    // so that a huge count is refused instead of wrapping.
    const uint64_t block = uint64_t{size} + kBlockPad;
    const uint64_t bytes = uint64_t{count} * (block + TOM_FixMemoryBase::HEADER_SIZE) + 8;
    // One block is no pool; the budget must fit the variable memory's words.
    if (count < 2 || bytes > std::numeric_limits<uint32_t>::max())
        return false;
    void* memory = iSource.Alloc(static_cast<uint32_t>(bytes));
    if (!memory)
        return false;
    area.block = memory;
    auto address = reinterpret_cast<uintptr_t>(memory);
    // An address at 0 mod 8 moves by 4, one at 4 mod 8 by 0, and one at 1 mod 8 by 3.
    const uintptr_t shift = (12 - address % 8) % 8; // to 4 mod 8
    pool.AssignNewMemory(reinterpret_cast<uint8_t*>(memory) + shift,
                         static_cast<uint32_t>(bytes - shift), static_cast<uint32_t>(block), tag);
    return true;
}

// Detaches the pool before its memory is freed, so the pool never refers to freed memory. Block
// size and id are kept. An area without a block is only detached, which lets the clean-up after a
// partial assignment call this for every pool.
void KK_Control::TakePool(TOM_FixMemoryBase& pool, Area& area)
{
    pool.AssignNewMemory(nullptr, 0, pool.GetBlockSize(), pool.GetPoolId());
    if (area.block)
        iSource.Free(area.block);
    area.block = nullptr;
}

// Allocates 8 bytes more than the entries need, so that the table can start on an 8-byte boundary.
// The unaligned pointer is kept in iIndexArea, because that is the one to free. Each entry starts
// with node id 0, the mark of a free slot.
bool KK_Control::GiveIndex(uint32_t size)
{
    const uint64_t bytes = uint64_t{size} * sizeof(KK_IndexEntry) + 8;
    if (size == 0 || bytes > std::numeric_limits<uint32_t>::max())
        return false;
    void* memory = iSource.Alloc(static_cast<uint32_t>(bytes));
    if (!memory)
        return false;
    iIndexArea.block = memory;
    auto address = reinterpret_cast<uintptr_t>(memory);
    auto* table = reinterpret_cast<KK_IndexEntry*>(address + (8 - address % 8) % 8);
    for (uint32_t i = 0; i < size; ++i)
        ::new (&table[i]) KK_IndexEntry{0, nullptr};
    iIndex_p = table;
    iIndexSize = size;
    return true;
}

void KK_Control::TakeIndex()
{
    if (iIndexArea.block)
        iSource.Free(iIndexArea.block);
    iIndexArea.block = nullptr;
    iIndex_p = nullptr;
    iIndexSize = 0;
}

// Replaces the four budget pools and the index as a whole: if one part cannot be had, all of them
// are taken back. The old links are gone in either case. The limits stay 0 until the caller sets
// them after a success, and with a limit of 0 NewNode hands out nothing. The multi-entry pool does
// not depend on the budget and is left alone.
bool KK_Control::AssignPools(uint32_t links, uint32_t cells, uint32_t orders, uint32_t ranges,
                             uint32_t indexSize)
{
    std::unique_lock<KK_TableLock> guard(iLock);
    // The memory is replaced under no link: the links go first (note 2).
    ClearLinks();
    TakePool(iLinkPool, iLinkArea);
    TakePool(iOrderListPool, iOrderListArea);
    TakePool(iOrderPool, iOrderArea);
    TakePool(iRangePool, iRangeArea);
    TakeIndex();
    iMaxLinks = iMaxOrders = iMaxRanges = 0;
    // The chain stops at the first refusal; the parts after it were already emptied above.
    const bool given =
        GivePool(iLinkPool, iLinkArea, links, sizeof(KK_LinkNode), LINK_POOL_TAG) &&
        GivePool(iOrderListPool, iOrderListArea, cells, sizeof(KK_OrderCell), ORDER_LIST_POOL_TAG) &&
        GivePool(iOrderPool, iOrderArea, orders, KK_ORDER_BLOCK_SIZE, ORDER_POOL_TAG) &&
        GivePool(iRangePool, iRangeArea, ranges, sizeof(KK_ComSourceEntry), RANGE_POOL_TAG) &&
        GiveIndex(indexSize);
    if (!given) {
        TakePool(iLinkPool, iLinkArea);
        TakePool(iOrderListPool, iOrderListArea);
        TakePool(iOrderPool, iOrderArea);
        TakePool(iRangePool, iRangeArea);
        TakeIndex();
        return false;
    }
    return true;
}

void KK_Control::UseProtoPort(NL_NetPort* port)
{
    // The port is published before the walk, which then moves the links already in the table to it
    // and keeps both of their addresses.
    SetProtoPort(port);
    std::unique_lock<KK_TableLock> guard(iLock);
    for (KK_LinkNode* node = iFirst_p; node; node = node->next)
        node->link.SetAddresses(port, node->link.GetAddress1(), node->link.GetAddress2());
}

bool KK_Control::AssignFirstMemory()
{
    if (!AssignPools(DEFAULT_LINKS + 1, DEFAULT_ORDERS, DEFAULT_ORDERS, DEFAULT_RANGES,
                     START_INDEX_SIZE))
        return false;
    iMaxLinks = DEFAULT_LINKS;
    iMaxOrders = DEFAULT_ORDERS;
    iMaxRanges = DEFAULT_RANGES;
    std::unique_lock<KK_TableLock> guard(iLock);
    // This pool is given once and then outlives every change of budget; only the destructor takes
    // it back.
    if (!iMultiEntryPool.GetMemory())
        return GivePool(iMultiEntryPool, iMultiArea, MULTI_ENTRIES, sizeof(KK_MultiEntry),
                        MULTI_POOL_TAG);
    return true;
}

// Sizes the pools from the three limits. The link pool gets one block more than the limit, and
// each link adds two order cells: 10 links and 100 orders make 11 link blocks and 120 cells.
// GivePool refuses fewer than two blocks, so a budget needs at least 1 link, 2 orders and 2
// ranges. A refused budget still leaves the table empty and the limits at 0.
bool KK_Control::AssignRessources(uint32_t maxLinks, uint32_t maxOrders, uint32_t maxRanges)
{
    // A budget whose counts overflow is sized as none: every pool refuses it.
    const uint64_t cells = uint64_t{maxOrders} + 2 * uint64_t{maxLinks};
    // The first bound keeps maxLinks + 1 from wrapping, the second keeps the cell count within 32
    // bits.
    const bool counted = maxLinks < 0x7FFFFFFF && cells <= std::numeric_limits<uint32_t>::max();
    if (!AssignPools(counted ? maxLinks + 1 : 0, counted ? static_cast<uint32_t>(cells) : 0,
                     maxOrders, maxRanges, counted ? TOM_HashSize(maxLinks) : 0))
        return false;
    iMaxLinks = maxLinks;
    iMaxOrders = maxOrders;
    iMaxRanges = maxRanges;
    return true;
}

KK_OrderPools KK_Control::Pools()
{
    return KK_OrderPools{&iOrderPool, &iRangePool, &iMultiEntryPool, &iDictionary};
}

// The order is links, order cells, orders, ranges, multi entries, all read under one guard so that
// the counts belong together.
std::vector<uint32_t> KK_Control::FreeCounts()
{
    auto guard = ReadGuard();
    return {iLinkPool.GetFreeCount(), iOrderListPool.GetFreeCount(), iOrderPool.GetFreeCount(),
            iRangePool.GetFreeCount(), iMultiEntryPool.GetFreeCount()};
}

// Index

bool KK_Control::IndexInsert(uint32_t nodeId, KK_KovaLink* link)
{
    if (iIndexSize == 0)
        return false;
    uint32_t slot = nodeId % iIndexSize;
    for (uint32_t probe = 0, step = 1;; ++probe, step += 2) {
        if (iIndex_p[slot].nodeId == 0) {
            iIndex_p[slot] = KK_IndexEntry{nodeId, link};
            return true;
        }
        if (probe + 1 >= iIndexSize)
            return false;
        // The sum is made in 64 bits so that it cannot wrap for a large table.
        slot = static_cast<uint32_t>((uint64_t{slot} + step) % iIndexSize);
    }
}

// Follows the same probe path as IndexInsert; the two must change together. The result is 64 bits
// wide so that -1 stays distinct from every slot number.
int64_t KK_Control::IndexFind(uint32_t nodeId) const
{
    // Id 0 marks a free slot, so a search for it would match an empty entry.
    if (iIndexSize == 0 || nodeId == 0)
        return -1;
    uint32_t slot = nodeId % iIndexSize;
    for (uint32_t probe = 0, step = 1;; ++probe, step += 2) {
        if (iIndex_p[slot].nodeId == nodeId)
            return slot;
        // Every deletion rebuilds the table, so nothing lies behind an
        // empty slot on a probe path (note 3).
        if (iIndex_p[slot].nodeId == 0 || probe + 1 >= iIndexSize)
            return -1;
        slot = static_cast<uint32_t>((uint64_t{slot} + step) % iIndexSize);
    }
}

// The reference points into the index itself. It is good only while the caller holds the table,
// since a rebuild rewrites the entry and a new budget frees it.
KK_KovaLink* const& KK_Control::FindLink(uint32_t nodeId)
{
    // The caller holds the table (ReadGuard, or the change it is making).
    const int64_t slot = IndexFind(nodeId);
    return slot < 0 ? kNullSlot : iIndex_p[slot].link;
}

KK_KovaLink* KK_Control::FindLinkFullWalk(uint32_t nodeId)
{
    auto guard = ReadGuard();
    if (iIndexSize == 0)
        return nullptr;
    uint32_t slot = nodeId % iIndexSize;
    if (iIndex_p[slot].nodeId == nodeId)
        return iIndex_p[slot].link;
    // Unlike IndexFind this walk goes on past empty slots. The home slot was tried above, so size
    // - 1 probes remain.
    for (uint32_t probe = 0, step = 1; probe + 1 < iIndexSize; ++probe, step += 2) {
        slot = static_cast<uint32_t>((uint64_t{slot} + step) % iIndexSize);
        if (iIndex_p[slot].nodeId == nodeId)
            return iIndex_p[slot].link;
    }
    return nullptr;
}

uint32_t KK_Control::SlotOf(uint32_t nodeId)
{
    auto guard = ReadGuard();
    const int64_t slot = IndexFind(nodeId);
    // The index size, one past the last slot, stands for a miss.
    return slot < 0 ? iIndexSize : static_cast<uint32_t>(slot);
}

// Clears all slots and inserts the links in list order, which closes the gap a deletion leaves in
// probe paths. A link may land in another slot than before. One that finds no slot is reported and
// stays in the list. The caller holds the lock.
void KK_Control::RebuildIndex()
{
    for (uint32_t i = 0; i < iIndexSize; ++i)
        iIndex_p[i] = KK_IndexEntry{0, nullptr};
    for (KK_LinkNode* node = iFirst_p; node; node = node->next)
        if (!IndexInsert(node->link.GetNodeId(), &node->link))
            DiagSysLog::Report(KK_Event::IndexNoSlot, DIAG_WARN, __LINE__, node->link.GetNodeId(), 0,
                               0);
}

// List

KK_LinkNode* KK_Control::NewNode()
{
    if (iLinkCount >= iMaxLinks || iLinkPool.GetFreeCount() == 0)
        return nullptr;
    auto* node = static_cast<KK_LinkNode*>(iLinkPool.Alloc());
    // The pool block is raw memory, so the two pointers are set by hand and the link is
    // constructed in place.
    node->next = node->prev = nullptr;
    ::new (&node->link) KK_KovaLink();
    node->link.SetOrderPool(&iOrderListPool);
    node->link.SetDictionary(&iDictionary);
    node->link.SetAnswerPools(Pools());
    return node;
}

// Finds the first node whose id is not smaller and links in front of it; none found means the end
// of the list. With 3 and 7 in the list, 5 goes before 7 and takes 3 as its predecessor. Serialize
// and the upload rely on this order to find their place again by node id.
void KK_Control::InsertSorted(KK_LinkNode* node)
{
    KK_LinkNode* before = iFirst_p;
    while (before && before->link.GetNodeId() < node->link.GetNodeId())
        before = before->next;
    node->next = before;
    node->prev = before ? before->prev : iLast_p;
    (node->prev ? node->prev->next : iFirst_p) = node;
    (before ? before->prev : iLast_p) = node;
    ++iLinkCount;
}

// Takes the node out of the list only. The index still refers to its link until the caller clears
// or rebuilds it, so both belong under one hold of the lock.
void KK_Control::Unlink(KK_LinkNode* node)
{
    (node->prev ? node->prev->next : iFirst_p) = node->next;
    (node->next ? node->next->prev : iLast_p) = node->prev;
    --iLinkCount;
}

void KK_Control::DestroyNode(KK_LinkNode* node)
{
    ++iDestroyedLinks;
    // Construction was in place, so the destructor is called explicitly before the block returns
    // to its pool.
    node->link.~KK_KovaLink();
    iLinkPool.Free(node);
}

void KK_Control::ClearLinks()
{
    // AssignPools calls this with the lock already held, so KK_TableLock has to admit its holder a
    // second time.
    std::unique_lock<KK_TableLock> guard(iLock);
    while (KK_LinkNode* node = iFirst_p) {
        Unlink(node);
        DestroyNode(node);
    }
    for (uint32_t i = 0; i < iIndexSize; ++i)
        iIndex_p[i] = KK_IndexEntry{0, nullptr};
}

// Stores a copy; the caller keeps its own link. Room is checked before the id, so a duplicate
// offered to a full table is reported as no room. Each refusal leaves the list, the index and the
// count as they were.
bool KK_Control::AddLink(const KK_KovaLink& link)
{
    std::unique_lock<KK_TableLock> guard(iLock);
    const uint32_t nodeId = link.GetNodeId();
    if (iLinkCount >= iMaxLinks || iLinkPool.GetFreeCount() == 0) {
        DiagSysLog::Report(KK_Event::LinkNoRoom, DIAG_ERR, __LINE__, nodeId, 0, 0);
        return false;
    }
    if (IndexFind(nodeId) >= 0) {
        DiagSysLog::Report(KK_Event::LinkExists, DIAG_WARN, __LINE__, nodeId, 0, 0);
        return false;
    }
    KK_LinkNode* node = NewNode();
    node->link.CopyRecord(link);
    node->link.SetDictionary(&iDictionary);
    // On bus two the copy's buses are exchanged before the link becomes visible in the table.
    if (BusTwo())
        node->link.ExchangeBuses();
    InsertSorted(node);
    // The node is already in the list here, so a missing index slot has to be undone with Unlink
    // before the node is destroyed.
    if (!IndexInsert(nodeId, &node->link)) {
        DiagSysLog::Report(KK_Event::LinkNoRoom, DIAG_ERR, __LINE__, nodeId, 0, 0);
        Unlink(node);
        DestroyNode(node);
        return false;
    }
    return true;
}

bool KK_Control::DeleteLink(uint32_t nodeId)
{
    std::unique_lock<KK_TableLock> guard(iLock);
    const int64_t slot = IndexFind(nodeId);
    if (slot < 0) {
        DiagSysLog::Report(KK_Event::LinkUnknown, DIAG_WARN, __LINE__, nodeId, 0, 0);
        return false;
    }
    // The index knows the link but not its list node, so the node is found by comparing addresses.
    // This relies on every indexed link being in the list.
    KK_LinkNode* node = iFirst_p;
    while (node && &node->link != iIndex_p[slot].link)
        node = node->next;
    Unlink(node);
    DestroyNode(node);
    // Until this call the index holds a pointer to the destroyed link; the lock keeps readers away
    // meanwhile.
    RebuildIndex();
    return true;
}

// Store

void KK_Control::UpdateBusInstance()
{
    // Every bus number other than 1 counts as bus two.
    busInstance.store(MC_BaseConfig::Get().busNumber == 1 ? 1 : 2);
}

bool KK_Control::BusTwo()
{
    UpdateBusInstance();
    return busInstance.load() == 2;
}

NL_NetAddress KK_Control::OwnAddress(uint32_t hostAddress) const
{
    // Address and port are both handed over in network byte order.
    return NL_NetAddress{WB_HostToNet(hostAddress), SwapBytes(PROTOCOL_UDP_PORT)};
}

// Adds up the same three parts that Serialize writes: header, own node, links. A change to the
// image has to be made in both.
uint32_t KK_Control::GetFlashSize()
{
    auto guard = ReadGuard();
    uint32_t size = IMAGE_HEADER_SIZE + iOwnNode.GetFlashSize();
    for (KK_LinkNode* node = iFirst_p; node; node = node->next)
        size += node->link.GetFlashSize();
    return size;
}

// Writes the rest of iPending piece by piece. On false iPendingAt stays at the first unwritten
// byte, so the next call resumes there. With 100 bytes pending and 40 free, 40 go first; a full
// buffer then gets an opening piece of 16, and the remaining 44 follow if the next buffer has
// room.
bool KK_Control::WritePending()
{
    // A piece that fits the current buffer, or a small one that opens the
    // next buffer when the current one is full.
    constexpr uint32_t kOpeningPiece = 16;
    while (iPendingAt < iPending.size()) {
        const uint32_t left = static_cast<uint32_t>(iPending.size()) - iPendingAt;
        const uint32_t free = iFlash.GetFreeSpace();
        const uint32_t piece = std::min(left, free > 0 ? free : kOpeningPiece);
        if (!DD_FlashWrite(iFlash, iPending.data() + iPendingAt, piece))
            return false;
        iPendingAt += piece;
    }
    iPending.clear();
    iPendingAt = 0;
    return true;
}

// Writes the image as a resumable sequence: header, own node, then the links in ascending order.
// False means that the image is not complete and a later call continues it. Each part is built
// whole in iPending and the progress is advanced before writing, so a resumed call first flushes
// that part and does not build it twice.
bool KK_Control::Serialize()
{
    // Only the control task stores; it alone changes the own node, and the
    // link table is read under the lock one step at a time.
    const bool busTwo = BusTwo();
    if (!WritePending())
        return false;
    if (iSerializePhase == 0) {
        iSerializeAfter = 0;
        iSerializePhase = 1;
    }
    if (iSerializePhase == 1) {
        auto guard = ReadGuard();
        iPending.resize(IMAGE_HEADER_SIZE);
        Sys_WriteCursor out(iPending.data(), iPending.size());
        // InitFlash reads these six words and the 16-bit link count in the same order.
        for (uint32_t word : {iMaxLinks, iMaxOrders, iMaxRanges, IMAGE_FORMAT, iInterTokenTime,
                              iTokenAliveTime})
            out.WriteU32LE(word);
        out.WriteU16LE(static_cast<uint16_t>(iLinkCount));
        iSerializePhase = 2;
        if (!WritePending())
            return false;
    }
    if (iSerializePhase == 2) {
        // The own node's addresses are refreshed from the base configuration before it is stored,
        // which is a change and needs the exclusive lock.
        std::unique_lock<KK_TableLock> guard(iLock);
        iOwnNode.SetAddresses(GetProtoPort(), OwnAddress(MC_BaseConfig::GetOwnIpAddress()),
                              OwnAddress(MC_BaseConfig::GetPartnerIpAddress()));
        iPending.resize(iOwnNode.GetFlashSize());
        Sys_WriteCursor out(iPending.data(), iPending.size());
        iOwnNode.Serialize(out, busTwo);
        iSerializePhase = 3;
        // The part is already copied to iPending, so the table need not stay locked while the
        // flash is written.
        guard.unlock();
        if (!WritePending())
            return false;
    }
    for (;;) {
        {
            auto guard = ReadGuard();
            KK_LinkNode* node = iFirst_p;
            // The place is kept as the id last stored, not as a pointer, since a link may be
            // deleted between two calls. After id 5 the walk goes on at the first id above 5; 0
            // means that none was stored yet.
            while (node && iSerializeAfter != 0 && node->link.GetNodeId() <= iSerializeAfter)
                node = node->next;
            if (!node)
                break;
            iPending.resize(node->link.GetFlashSize());
            Sys_WriteCursor out(iPending.data(), iPending.size());
            node->link.Serialize(out, busTwo);
            iSerializeAfter = node->link.GetNodeId();
        }
        if (!WritePending())
            return false;
    }
    // Back to phase 0, so the next call begins a new image.
    iSerializePhase = 0;
    return true;
}

// Drops an unfinished image. The last stored id needs no reset here, because phase 0 clears it at
// the next Serialize.
void KK_Control::ResetStore()
{
    iPending.clear();
    iPendingAt = 0;
    iSerializePhase = 0;
}

// Rebuilds the table from the stored image under one exclusive lock, so no reader sees it half
// filled. A partition that cannot be read leaves the present links in place. Otherwise they are
// replaced, and the first bad link ends the load: those read before it stay in the table, but
// configLoaded becomes false.
void KK_Control::InitFlash()
{
    std::unique_lock<KK_TableLock> guard(iLock);
    UpdateBusInstance();
    const bool busTwo = BusTwo();
    if (iFlash.ReadPartition(PARTITION) != PG_FlashIf::FL_OK) {
        configLoaded.store(false);
        return;
    }
    bool loaded = false;
    uint8_t header[IMAGE_HEADER_SIZE];
    Sys_ReadCursor in(header, sizeof header);
    uint32_t maxLinks = 0, maxOrders = 0, maxRanges = 0, format = 0, interToken = 0, alive = 0;
    uint16_t links = 0;
    if (iFlash.Read(header, sizeof header)) {
        for (uint32_t* word : {&maxLinks, &maxOrders, &maxRanges, &format, &interToken, &alive})
            in.ReadU32LE(*word);
        in.ReadU16LE(links);
    }
    // If the header could not be read, the limits are still 0, which AssignRessources refuses as
    // well; both cases end with the default budget and nothing loaded.
    if (in.IsShort() || !AssignRessources(maxLinks, maxOrders, maxRanges)) {
        // A stored budget that cannot be had is refused, not a stop.
        DiagSysLog::Report(KK_Event::LinkUnknown, DIAG_ERR, __LINE__, maxLinks, maxOrders,
                           maxRanges);
        AssignRessources(DEFAULT_LINKS, DEFAULT_ORDERS, DEFAULT_RANGES);
    } else {
        const uint8_t single = MC_BaseConfig::Get().singleFlag;
        // The single flag gives 2; otherwise bus two gives 8 and bus one 4.
        role.store(single ? 2 : busTwo ? 8 : 4);
        iInterTokenTime = interToken;
        iTokenAliveTime = alive;
        // Read into a local link first, so a failed read leaves the present own node untouched.
        KK_KovaLink own;
        KK_OrderPools none{};
        // A pool without memory stands in for all three pools, so the own node takes no blocks
        // from those of the links.
        TOM_FixMemoryBase noOrders(nullptr, 0, KK_ORDER_BLOCK_SIZE, 0);
        none.orders = none.ranges = none.multiEntries = &noOrders;
        none.dictionary = &iDictionary;
        loaded = own.InitFlash(iFlash, none, busTwo, GetProtoPort()) == KK_Load::Ok;
        if (loaded) {
            iOwnNode.CopyRecord(own);
            KK_KovaLink::SetStation(own.GetNodeId(), own.GetMajorVer());
            iOwnNode.SetAddresses(GetProtoPort(), OwnAddress(MC_BaseConfig::GetOwnIpAddress()),
                                  OwnAddress(MC_BaseConfig::GetPartnerIpAddress()));
        } else {
            DiagSysLog::Report(KK_Event::LinkUnknown, DIAG_ERR, __LINE__, 0, 0, 0);
        }
        for (uint16_t i = 0; loaded && i < links; ++i) {
            KK_LinkNode* node = NewNode();
            if (!node) {
                DiagSysLog::Report(KK_Event::LinkUnknown, DIAG_ERR, __LINE__, 0xFFFFFFFFu, 0, 0);
                loaded = false;
                break;
            }
            const bool read =
                node->link.InitFlash(iFlash, Pools(), busTwo, GetProtoPort()) == KK_Load::Ok;
            const uint32_t nodeId = node->link.GetNodeId();
            // The index keeps 0 as its free mark and each node id once.
            if (!read || nodeId == 0 || nodeId == KK_KovaLink::NO_NODE || IndexFind(nodeId) >= 0) {
                DiagSysLog::Report(KK_Event::LinkUnknown, DIAG_ERR, __LINE__, nodeId, i, 0);
                // This node was not inserted yet, so it is destroyed without Unlink.
                DestroyNode(node);
                loaded = false;
                break;
            }
            InsertSorted(node);
            if (!IndexInsert(nodeId, &node->link)) {
                DiagSysLog::Report(KK_Event::LinkUnknown, DIAG_ERR, __LINE__, nodeId, 0, 0);
                Unlink(node);
                DestroyNode(node);
                loaded = false;
            }
        }
    }
    iFlash.Close(0);
    configLoaded.store(loaded);
}

// Upload

void KK_Control::UploadEnd(const OseBaseMessage& request)
{
    OseBaseMessage* end = Sys::AllocMsg(KOE_PADT_HEAD_SIZE + 4, KK_Sig::UploadEnd);
    auto* padt = static_cast<PG_PadtMsg*>(end);
    padt->hdlcLen = static_cast<uint16_t>(end->messageLength);
    KOE_SendUploadRecord(end, KK_Sig::UploadEnd, request);
    // Phase 0 means no upload is running; a further step is then answered with UploadNothing.
    iUploadPhase = 0;
}

void KK_Control::UploadStart(OseBaseMessage** request, bool unconfigured)
{
    // Unconfigured, the stored configuration is what goes up.
    if (unconfigured)
        InitFlash();
    if (unconfigured && !configLoaded.load()) {
        OseBaseMessage* none = Sys::AllocMsg(KOE_PADT_HEAD_SIZE + 4, KK_Sig::UploadNothing);
        static_cast<PG_PadtMsg*>(none)->hdlcLen = static_cast<uint16_t>(none->messageLength);
        KOE_SendUploadRecord(none, KK_Sig::UploadNothing, **request);
        iUploadPhase = 0;
    } else {
        // The first record carries the budget, so that the receiver learns the limits before any
        // link.
        KKC_SetMemSize record;
        record.maxLinks = iMaxLinks;
        record.maxOrders = iMaxOrders;
        record.maxRanges = iMaxRanges;
        KOE_SendUploadRecord(KOE_Encode(record).release(), KK_Sig::UploadFirst, **request);
        iUploadPhase = 1;
    }
    // Freed last, since the answers above are addressed from the request.
    Sys::FreeMsg(request);
}

// Answers each request with one record and moves the phase on: identity, data version, times, then
// the links until none has anything left, then the end. The guard is held for the whole step, so
// the table cannot change while a record is built.
void KK_Control::UploadNext(OseBaseMessage** request)
{
    const OseBaseMessage& asked = **request;
    const bool busTwo = BusTwo();
    auto guard = ReadGuard();
    switch (iUploadPhase) {
    case 0: {
        // A step without a start (the tool may ask over the network): no stop.
        DiagSysLog::Report(KK_Event::NoUpload, DIAG_WARN, __LINE__, asked.sender, 0, 0);
        OseBaseMessage* none = Sys::AllocMsg(KOE_PADT_HEAD_SIZE + 4, KK_Sig::UploadNothing);
        static_cast<PG_PadtMsg*>(none)->hdlcLen = static_cast<uint16_t>(none->messageLength);
        KOE_SendUploadRecord(none, KK_Sig::UploadNothing, asked);
        break;
    }
    case 1: {
        KKC_CtrlIdent record;
        record.linkId = iOwnNode.GetNodeId();
        record.name = iOwnNode.GetName();
        record.tokengroup = iOwnNode.GetTokenGroup();
        record.mode = iOwnNode.GetMode();
        record.possiblerole = iOwnNode.GetPossibleRole();
        const uint32_t r = role.load();
        // The roles for bus one and bus two are folded into one value: 4 and 8 both go up as 4,
        // 0x40 and 0x80 as 0x40. 2 stays 2, and any other role becomes 1.
        record.word68 = (r == 4 || r == 8) ? 4 : (r == 0x40 || r == 0x80) ? 0x40 : r == 2 ? 2 : 1;
        KOE_SendUploadRecord(KOE_Encode(record).release(), KK_Sig::UploadRecord, asked);
        iUploadPhase = 2;
        break;
    }
    case 2: {
        KKC_CtrlDataVersion record;
        record.versionMajor = iOwnNode.GetMajorVer();
        record.versionMinor = iOwnNode.GetMinorVer();
        KOE_SendUploadRecord(KOE_Encode(record).release(), KK_Sig::UploadRecord, asked);
        iUploadPhase = 3;
        break;
    }
    case 3: {
        // The limits go back where they came from (the mapping of 51003).
        KKC_CtrlTimes record;
        const KK_KovaLink& own = iOwnNode;
        // Bus one sends its own limits as the link times and the other ones as the red times; bus
        // two sends them the other way round.
        record.linkTimeout = busTwo ? own.GetOtherOwnLimit() : own.GetOwnLimit();
        record.linkErrorTimeout = busTwo ? own.GetOtherStandbyLimit() : own.GetStandbyLimit();
        record.redTimeout = busTwo ? own.GetOwnLimit() : own.GetOtherOwnLimit();
        record.redErrorTimeout = busTwo ? own.GetStandbyLimit() : own.GetOtherStandbyLimit();
        record.interTokenTime = iInterTokenTime;
        record.tokenAliveTime = iTokenAliveTime;
        KOE_SendUploadRecord(KOE_Encode(record).release(), KK_Sig::UploadRecord, asked);
        iUploadPhase = 4;
        // 0 makes the next step start at the head of the list.
        iUploadNode = 0;
        break;
    }
    case 4: {
        // The link being uploaded, or the first one after it.
        KK_LinkNode* node = iFirst_p;
        // If the link was deleted since the last request, this stops at the next higher id.
        while (node && iUploadNode != 0 && node->link.GetNodeId() < iUploadNode)
            node = node->next;
        bool sent = false;
        while (node && !sent) {
            iUploadNode = node->link.GetNodeId();
            // True from Upload means that this link had nothing more to send, so the walk tries
            // the next one within the same request. After a record was sent, iUploadNode stays on
            // this link and the next request asks it again.
            sent = !node->link.Upload(asked, busTwo);
            if (!sent) {
                node = node->next;
                iUploadNode = node ? node->link.GetNodeId() : 0;
            }
        }
        // Also reached at once when the table holds no links.
        if (!sent)
            UploadEnd(asked);
        break;
    }
    default:
        UploadEnd(asked);
        break;
    }
    guard.unlock();
    // asked refers to this message, so it may be freed only after the last answer.
    Sys::FreeMsg(request);
}

// Notes
// 1. The pool puts a 4-byte head in front of every block. With blocks of
//    an 8-byte multiple plus 4, block and head together are a multiple of
//    8, so every block of an area that starts at 4 mod 8 begins on an
//    8-byte boundary, as the links, cells and orders with their pointers
//    need.
// 2. A new budget while links exist (a second download's 51000, the budget
//    reset at every configuration start, the task's shutdown) would take
//    the memory from under the links, and the next start-up would give
//    their blocks to the new pools. The table is emptied first, as the
//    start-up does, so that nothing outlives its memory.
// 3. A miss ends at the first empty slot. Every deletion clears the table
//    and inserts every link again, so the probe path of an entry never
//    crosses an empty slot: the answers are those of the walk of size - 1
//    probes (FindLinkFullWalk), which the tests compare.
