// The order base, the write family's base and the single-stretch orders:
// their stored images and their upload records.
#include "KK_Orders.h"

#include <algorithm>
#include <cstdint>

#include "KK_MultiOrder.h"
#include "KOE_LinkOrder.h"
#include "PG_FlashIf.h"
#include "Sys_Assert.h"

namespace {

// The error value of a write order made against its contract.
constexpr int kErrNoStretch = 55030;

} // namespace

void KK_OrderBase::operator delete(KK_OrderBase* order, std::destroying_delete_t)
{
    // The destroying form of delete receives the order still alive. The pool pointer is a member
    // of the order, so it is copied out before the destructor ends the object, and the block is
    // freed last.
    TOM_FixMemoryBase* pool = order->iPool_p;
    order->~KK_OrderBase();
    pool->Free(order);
}

bool KK_OrderBase::ReadImage(PG_FlashIf& flash, uint8_t* bytes, uint32_t length)
{
    return flash.Read(bytes, length);
}

// The kind is capped at 65535 before it is narrowed. Without the cap a kind of 65537 would be cut
// to 1 and pass for another kind.
KK_WriteOrderBase::KK_WriteOrderBase(uint16_t id, uint16_t destPool, uint16_t destRange,
                                     uint16_t rangeCount, uint16_t byteLen, uint32_t kind)
    : KK_OrderBase(id), iByteLen(byteLen), iDestPool(destPool), iDestRange(destRange),
      iRangeCount(rangeCount), iKind(static_cast<uint16_t>(std::min<uint32_t>(kind, UINT16_MAX)))
{
    // Only the measure that fits the kind is kept. BytesOnce with length 20 and count 3 keeps 20
    // and 0. With length 0 and count 3 both end as 0, and the assertion below trips.
    if (kind == KK_TransferKind::BytesCyclic || kind == KK_TransferKind::BytesOnce)
        iRangeCount = 0;
    else if (kind == KK_TransferKind::RangesCyclic || kind == KK_TransferKind::RangesOnce)
        iByteLen = 0;
    // A write order moves at least one byte or one range.
    KO_ASSERT_AS((iByteLen > 0) || (iRangeCount > 0), "(byteLen>0)||(descCount>0)", kErrNoStretch);
}

// Read order

KK_ReadOrder::KK_ReadOrder(uint16_t id, uint16_t destPool, uint16_t destRange, uint16_t byteLen,
                           uint16_t srcPool, uint16_t srcRange, uint16_t rangeCount, uint32_t kind)
    : KK_OrderBase(id), iByteLen(byteLen), iDestRange(destRange), iDestPool(destPool),
      iSrcPool(srcPool), iSrcRange(srcRange), iRangeCount(rangeCount), iKind(kind)
{
}

// Seven words and one kind byte make the 15 bytes of kFlashSize. The peer's side (the source)
// comes before the station's, and Load must read the words in this same order.
void KK_ReadOrder::Serialize(Sys_WriteCursor& out) const
{
    for (uint16_t word : {iId, iSrcPool, iSrcRange, iByteLen, iDestPool, iDestRange, iRangeCount})
        out.WriteU16LE(word);
    out.WriteU8(static_cast<uint8_t>(iKind));
}

KK_ReadOrder* KK_ReadOrder::Load(PG_FlashIf& flash, const KK_OrderPools& pools, KK_Load& result)
{
    uint8_t image[kFlashSize];
    // Broken is set up front, so each early return below reports it without further work.
    result = KK_Load::Broken;
    if (!ReadImage(flash, image, sizeof image))
        return nullptr;
    Sys_ReadCursor in(image, sizeof image);
    uint16_t id = 0, srcPool = 0, srcRange = 0, byteLen = 0, destPool = 0, destRange = 0, count = 0;
    uint8_t kind = 0;
    for (uint16_t* word : {&id, &srcPool, &srcRange, &byteLen, &destPool, &destRange, &count})
        in.ReadU16LE(*word);
    in.ReadU8(kind);
    if (!KK_TransferKind::IsValid(kind))
        return nullptr;
    // The constructor takes the destination first, while the image holds the source first, so the
    // arguments are matched by name and not by position in the image.
    KK_ReadOrder* order =
        Make<KK_ReadOrder>(*pools.orders, id, destPool, destRange, byteLen, srcPool, srcRange, count,
                           uint32_t{kind});
    // By now the whole image has been read, so with NoRoom the flash already stands behind this
    // order and the caller can tell a full pool from a bad image.
    result = order ? KK_Load::Ok : KK_Load::NoRoom;
    return order;
}

bool KK_ReadOrder::Describe(KOE_LinkOrder& record) const
{
    // The range is always the station's side, the two words the peer's.
    record.orderId = iId;
    record.orderParam1 = iSrcPool;
    record.orderParam2 = iSrcRange;
    record.orderType = KK_OrderKind::Read;
    record.ranges = {RangeDef{iDestPool, iDestRange, iByteLen, iRangeCount, 0}};
    return true;
}

// Write order

KK_WriteOrder::KK_WriteOrder(uint16_t id, uint16_t destPool, uint16_t destRange,
                             uint16_t rangeCount, uint16_t byteLen, uint32_t kind,
                             uint16_t srcPool, uint16_t srcRange)
    : KK_WriteOrderBase(id, destPool, destRange, rangeCount, byteLen, kind), iSrcRange(srcRange),
      iSrcPool(srcPool)
{
}

// The size is that of a read order, but the destination pair comes first here and the source pair
// after the length. An image of one kind read as the other would swap the two sides.
void KK_WriteOrder::Serialize(Sys_WriteCursor& out) const
{
    for (uint16_t word : {iId, iDestPool, iDestRange, iByteLen, iSrcPool, iSrcRange, iRangeCount})
        out.WriteU16LE(word);
    out.WriteU8(static_cast<uint8_t>(iKind));
}

KK_WriteOrder* KK_WriteOrder::Load(PG_FlashIf& flash, const KK_OrderPools& pools, KK_Load& result)
{
    uint8_t image[kFlashSize];
    result = KK_Load::Broken;
    if (!ReadImage(flash, image, sizeof image))
        return nullptr;
    Sys_ReadCursor in(image, sizeof image);
    uint16_t id = 0, destPool = 0, destRange = 0, byteLen = 0, srcPool = 0, srcRange = 0, count = 0;
    uint8_t kind = 0;
    for (uint16_t* word : {&id, &destPool, &destRange, &byteLen, &srcPool, &srcRange, &count})
        in.ReadU16LE(*word);
    in.ReadU8(kind);
    const bool bytes = kind == KK_TransferKind::BytesCyclic || kind == KK_TransferKind::BytesOnce;
    // This repeats the constructor's contract on the stored values, so that a bad image is
    // answered with Broken and does not reach the assertion. A byte kind with length 0 is refused
    // even when its count is 3.
    if (!KK_TransferKind::IsValid(kind) || (bytes ? byteLen == 0 : count == 0))
        return nullptr;
    KK_WriteOrder* order = Make<KK_WriteOrder>(*pools.orders, id, destPool, destRange, count,
                                               byteLen, uint32_t{kind}, srcPool, srcRange);
    result = order ? KK_Load::Ok : KK_Load::NoRoom;
    return order;
}

// The sides are the reverse of the read order's: the peer is the destination here, so its pool and
// range fill the two words, and the station's source becomes the range.
bool KK_WriteOrder::Describe(KOE_LinkOrder& record) const
{
    record.orderId = iId;
    record.orderParam1 = iDestPool;
    record.orderParam2 = iDestRange;
    record.orderType = KK_OrderKind::Write;
    record.ranges = {RangeDef{iSrcPool, iSrcRange, iByteLen, iRangeCount, 0}};
    return true;
}

// Compound write order

void KK_ComSource::Serialize(Sys_WriteCursor& out) const
{
    out.WriteU16LE(iPool);
    out.WriteU16LE(iRange);
    out.WriteU16LE(iByteLen);
}

bool KK_ComSource::InitFlash(Sys_ReadCursor& in)
{
    // The words go into a local first and are copied over only when the cursor did not run short,
    // so a failed read leaves this object as it was.
    KK_ComSource read;
    in.ReadU16LE(read.iPool);
    in.ReadU16LE(read.iRange);
    in.ReadU16LE(read.iByteLen);
    if (in.IsShort())
        return false;
    *this = read;
    return true;
}

// The base gets a range count of 0. With a range kind it would also clear the byte length, leaving
// nothing to move, and its assertion would trip; such an order needs a byte kind and a length
// above 0.
KK_CompWriteOrder::KK_CompWriteOrder(uint16_t id, uint16_t destPool, uint16_t destRange,
                                     uint16_t byteLen, uint32_t kind, TOM_FixMemoryBase& rangePool)
    : KK_WriteOrderBase(id, destPool, destRange, 0, byteLen, kind), iRangePool_p(&rangePool)
{
}

// This runs inside KK_OrderBase's operator delete, before the order's own block is freed. Each
// entry's next is read before its block goes back to the range pool.
KK_CompWriteOrder::~KK_CompWriteOrder()
{
    while (KK_ComSourceEntry* entry = iFirst_p) {
        iFirst_p = entry->next;
        iRangePool_p->Free(entry);
    }
}

bool KK_CompWriteOrder::AddSource(const KK_ComSource& source)
{
    // With 8-byte pointers the entry is 8 + 6 = 14 bytes, padded to 16, which just fits. Another
    // field in KK_ComSource would break this.
    static_assert(sizeof(KK_ComSourceEntry) <= 16, "a source stretch fits its block");
    // The count is stored as a u16, so the list stops at 65535 entries; one more would wrap the
    // count to 0 while the list stayed full.
    if (iRangePool_p->GetFreeCount() == 0 || iSourceCount == 0xFFFF)
        return false;
    auto* entry = ::new (iRangePool_p->Alloc()) KK_ComSourceEntry{nullptr, source};
    (iLast_p ? iLast_p->next : iFirst_p) = entry;
    iLast_p = entry;
    ++iSourceCount;
    return true;
}

// The head takes 13 bytes, with the kind byte in its middle, and each source adds 6. Two sources
// give 13 + 12 = 25, the same as GetFlashSize; the two must change together.
void KK_CompWriteOrder::Serialize(Sys_WriteCursor& out) const
{
    out.WriteU16LE(iId);
    out.WriteU16LE(iDestPool);
    out.WriteU16LE(iDestRange);
    out.WriteU16LE(iByteLen);
    out.WriteU8(static_cast<uint8_t>(iKind));
    out.WriteU16LE(iRangeCount);
    out.WriteU16LE(iSourceCount);
    for (const KK_ComSourceEntry* entry = iFirst_p; entry; entry = entry->next)
        entry->source.Serialize(out);
}

KK_CompWriteOrder* KK_CompWriteOrder::Load(PG_FlashIf& flash, const KK_OrderPools& pools,
                                           KK_Load& result)
{
    uint8_t head[13];
    result = KK_Load::Broken;
    if (!ReadImage(flash, head, sizeof head))
        return nullptr;
    Sys_ReadCursor in(head, sizeof head);
    uint16_t id = 0, destPool = 0, destRange = 0, byteLen = 0, count = 0, sources = 0;
    uint8_t kind = 0;
    in.ReadU16LE(id);
    in.ReadU16LE(destPool);
    in.ReadU16LE(destRange);
    in.ReadU16LE(byteLen);
    in.ReadU8(kind);
    // The count is read only to bring the cursor to the number of sources; it is not handed to the
    // constructor.
    in.ReadU16LE(count);
    in.ReadU16LE(sources);
    // A compound write moves the bytes of its sources: a byte kind with a
    // length (it never has ranges of its own).
    const bool bytes = kind == KK_TransferKind::BytesCyclic || kind == KK_TransferKind::BytesOnce;
    if (!bytes || byteLen == 0)
        return nullptr;
    KK_CompWriteOrder* order = nullptr;
    // The order is made only when the range pool has a block for each of its sources, which is why
    // the result of AddSource is not looked at below. With 3 sources and 2 free blocks the order
    // stays null, the 3 stretches are still read, and the result is NoRoom.
    if (pools.ranges->GetFreeCount() >= sources)
        order = Make<KK_CompWriteOrder>(*pools.orders, id, destPool, destRange, byteLen,
                                        uint32_t{kind}, *pools.ranges);
    // Every source is read, kept or not, so that the next order is in step.
    for (uint16_t i = 0; i < sources; ++i) {
        uint8_t bytes[KK_ComSource::kFlashSize];
        Sys_ReadCursor at(bytes, sizeof bytes);
        KK_ComSource source;
        if (!ReadImage(flash, bytes, sizeof bytes) || !source.InitFlash(at)) {
            // The stretches added so far go back to the range pool through the order's destructor.
            // The result still holds Broken from the start.
            delete order;
            return nullptr;
        }
        if (order)
            order->AddSource(source);
    }
    result = order ? KK_Load::Ok : KK_Load::NoRoom;
    return order;
}

bool KK_CompWriteOrder::Describe(KOE_LinkOrder& record) const
{
    record.orderId = iId;
    record.orderParam1 = iDestPool;
    record.orderParam2 = iDestRange;
    record.orderType = KK_OrderKind::CompWrite;
    // The sources are appended one by one, so ranges left in the record from an earlier use must
    // go first. The single-stretch orders replace the whole list instead.
    record.ranges.clear();
    for (const KK_ComSourceEntry* entry = iFirst_p; entry; entry = entry->next)
        record.ranges.push_back(RangeDef{entry->source.GetPool(), entry->source.GetRange(),
                                         entry->source.GetByteLength(), 0, 0});
    return true;
}

// The kind has to be known before the call, since the images do not hold it. Orders made from a
// peer's requests, such as data orders, have no case here and end as Broken.
KK_OrderBase* KK_LoadOrder(uint8_t kind, PG_FlashIf& flash, const KK_OrderPools& pools,
                           KK_Load& result)
{
    switch (kind) {
    case KK_OrderKind::Read:
        return KK_ReadOrder::Load(flash, pools, result);
    case KK_OrderKind::Write:
        return KK_WriteOrder::Load(flash, pools, result);
    case KK_OrderKind::CompWrite:
        return KK_CompWriteOrder::Load(flash, pools, result);
    case KK_OrderKind::MultiWrite:
        return KK_MultiWriteOrder::Load(flash, pools, result);
    case KK_OrderKind::MultiRead:
        return KK_MultiReadOrder::Load(flash, pools, result);
    default:
        // The size of any other kind is unknown: nothing behind it can be read.
        result = KK_Load::Broken;
        return nullptr;
    }
}
