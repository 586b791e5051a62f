// The multi orders: the stretch list with its merge rule, the stored image
// and the upload record.
#include "KK_MultiOrder.h"

#include <algorithm>

#include "DD_DataDictionary.h"
#include "DiagSysLog.h"
#include "KK_Signals.h"
#include "KOE_LinkOrder.h"
#include "PG_FlashIf.h"

// Five little-endian u16, 10 bytes in all, in the order InitFlash reads them back; a change to one
// needs the same change in the other and in kFlashSize.
void KK_Stretch::Serialize(Sys_WriteCursor& out) const
{
    for (uint16_t word : {pool, secondPool, firstRange, rangeCount, byteLen})
        out.WriteU16LE(word);
}

bool KK_Stretch::InitFlash(Sys_ReadCursor& in)
{
    KK_Stretch read;
    for (uint16_t* word : {&read.pool, &read.secondPool, &read.firstRange, &read.rangeCount,
                           &read.byteLen})
        in.ReadU16LE(*word);
    // One check covers all five reads. They went into a local, so a short image leaves this
    // stretch as it was.
    if (in.IsShort())
        return false;
    *this = read;
    return true;
}

KK_StretchList::~KK_StretchList()
{
    while (KK_MultiEntry* entry = iFirst_p) {
        // The next pointer is taken before the block goes back to the pool, as the entry must not
        // be read after that.
        iFirst_p = entry->next;
        iPool_p->Free(entry);
    }
}

bool KK_StretchList::Append(const KK_Stretch& stretch)
{
    static_assert(sizeof(KK_MultiEntry) <= 24, "a stretch fits its block");
    // The count is kept and stored as u16, so a list of 65535 stretches refuses more even when the
    // pool still has blocks.
    if (iPool_p->GetFreeCount() == 0 || iCount == 0xFFFF)
        return false;
    auto* entry = ::new (iPool_p->Alloc()) KK_MultiEntry{nullptr, stretch};
    // Walking the links rather than the entries makes the empty list no special case: the tail is
    // then iFirst_p itself.
    KK_MultiEntry** tail = &iFirst_p;
    while (*tail)
        tail = &(*tail)->next;
    *tail = entry;
    ++iCount;
    return true;
}

void KK_StretchList::Remove(KK_MultiEntry* entry)
{
    // `at` points to the link that leads to the entry, so the first entry is unlinked like any
    // other. An entry not in the list changes nothing.
    for (KK_MultiEntry** at = &iFirst_p; *at; at = &(*at)->next) {
        if (*at == entry) {
            *at = entry->next;
            iPool_p->Free(entry);
            --iCount;
            return;
        }
    }
}

// Each pass looks for one held stretch that meets `joined`, widens it and starts again from the
// head, since the wider span may meet entries already passed. Every pass that joins after the
// first also removes an entry, so the loop ends. Without a match the list is untouched.
bool KK_StretchList::Merge(const KK_Stretch& stretch, DD_DataDictionary& dictionary)
{
    KK_Stretch joined = stretch;
    KK_MultiEntry* widened = nullptr;
    // A widened stretch may now meet another one: join until none is left
    // (note 1).
    for (bool found = true; found;) {
        found = false;
        for (KK_MultiEntry* entry = iFirst_p; entry; entry = entry->next) {
            KK_Stretch& held = entry->stretch;
            // End() is one past the last range, so equality means touching: 0-2 ends at 3 and
            // meets a stretch that starts at 3. The widened entry is skipped because it would
            // always match itself.
            if (entry == widened || held.pool != joined.pool ||
                held.secondPool != joined.secondPool || held.firstRange > joined.End() ||
                joined.firstRange > held.End())
                continue;
            // Both bounds are worked out before `held` is overwritten, as End() depends on the
            // fields set next.
            const uint32_t start = std::min(held.firstRange, joined.firstRange);
            const uint32_t end = std::max(held.End(), joined.End());
            held.firstRange = static_cast<uint16_t>(start);
            held.rangeCount = static_cast<uint16_t>(std::min<uint32_t>(end - start, 0xFFFF));
            // The length is asked for anew; adding the two old lengths would count overlapping
            // ranges twice.
            held.byteLen = dictionary.GetByteLength(held.pool, held.firstRange, held.rangeCount);
            // The later match survives. With 0-2 and 5-6 held, adding 3-4 first makes 0-4 (count
            // 5), then the entry of 5-6 becomes 0-6 (count 7) and the block of 0-4 is freed.
            if (widened)
                Remove(widened);
            widened = entry;
            joined = held;
            found = true;
            break;
        }
    }
    return widened != nullptr;
}

// The order keeps the addresses of the dictionary and the entry pool, and its list frees into that
// pool when destroyed, so both must outlive it.
KK_MultiOrderBase::KK_MultiOrderBase(uint16_t id, uint32_t kind, const KK_OrderPools& pools)
    : KK_OrderBase(id), iKind(kind), iDictionary_p(pools.dictionary),
      iStretches(*pools.multiEntries)
{
}

void KK_MultiOrderBase::Serialize(Sys_WriteCursor& out) const
{
    // A head of 5 bytes (id, transfer kind, stretch count) that LoadAs reads back; GetFlashSize
    // counts on the same layout.
    out.WriteU16LE(iId);
    out.WriteU8(static_cast<uint8_t>(iKind));
    out.WriteU16LE(iStretches.GetCount());
    for (const KK_MultiEntry* entry = iStretches.First(); entry; entry = entry->next)
        entry->stretch.Serialize(out);
}

bool KK_MultiOrderBase::Describe(KOE_LinkOrder& record) const
{
    record.orderId = iId;
    record.orderParam1 = 0;
    record.orderParam2 = 0;
    if (GetKind() == KK_OrderKind::MultiRead)
        record.orderType = KK_OrderKind::MultiRead;
    else
        record.orderType = KK_TransferKind::IsCyclic(iKind) ? KK_OrderKind::MultiWrite
                                                            : KK_OrderKind::DynMultiWrite;
    record.ranges.clear();
    for (const KK_MultiEntry* entry = iStretches.First(); entry; entry = entry->next) {
        const KK_Stretch& s = entry->stretch;
        // The record takes the byte length before the range count and the second pool last, unlike
        // KK_Stretch.
        record.ranges.push_back(RangeDef{s.pool, s.firstRange, s.byteLen, s.rangeCount, s.secondPool});
    }
    return true;
}

// A null order is allowed: its stretches are then read past and the result is NoRoom. Only a
// failed read gives Broken, and it stops at once.
KK_Load KK_MultiOrderBase::LoadInto(KK_MultiOrderBase* order, uint16_t count, PG_FlashIf& flash)
{
    bool kept = true;
    // Every stretch is read, kept or not, so that the next order is in step.
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t bytes[KK_Stretch::kFlashSize];
        Sys_ReadCursor in(bytes, sizeof bytes);
        KK_Stretch stretch;
        if (!ReadImage(flash, bytes, sizeof bytes) || !stretch.InitFlash(in))
            return KK_Load::Broken;
        // The stored byte length is not passed on; AddStretch takes it from the dictionary as it
        // is now. After the first refusal no more stretches are added.
        if (order && kept)
            kept = order->AddStretch(stretch.pool, stretch.secondPool, stretch.firstRange,
                                     stretch.rangeCount);
    }
    return order && kept ? KK_Load::Ok : KK_Load::NoRoom;
}

template <class T>
T* KK_MultiOrderBase::LoadAs(PG_FlashIf& flash, const KK_OrderPools& pools, KK_Load& result)
{
    uint8_t head[5];
    result = KK_Load::Broken;
    if (!ReadImage(flash, head, sizeof head))
        return nullptr;
    Sys_ReadCursor in(head, sizeof head);
    uint16_t id = 0, count = 0;
    uint8_t kind = 0;
    in.ReadU16LE(id);
    in.ReadU8(kind);
    in.ReadU16LE(count);
    if (!KK_TransferKind::IsValid(kind))
        return nullptr;
    // The check asks for a block per stored stretch before the order is made. Too few blocks leave
    // it null, and LoadInto still reads over its stretches.
    T* order = pools.multiEntries->GetFreeCount() >= count
                   ? Make<T>(*pools.orders, id, uint32_t{kind}, pools)
                   : nullptr;
    result = LoadInto(order, count, flash);
    if (result != KK_Load::Ok) {
        // Deleting a partly filled order also returns the blocks its list had taken.
        delete order;
        return nullptr;
    }
    return order;
}

bool KK_MultiWriteOrder::AddStretch(uint16_t pool, uint16_t secondPool, uint16_t firstRange,
                                    uint16_t rangeCount)
{
    const KK_Stretch stretch{pool, secondPool, firstRange, rangeCount,
                             iDictionary_p->GetByteLength(pool, firstRange, rangeCount)};
    // Merging comes first and needs no free block, so a stretch that meets a held one is accepted
    // even when the pool is empty.
    if (iStretches.Merge(stretch, *iDictionary_p) || iStretches.Append(stretch))
        return true;
    DiagSysLog::Report(KK_Event::StretchNoRoom, DIAG_WARN, __LINE__, iId, 0, 0);
    return false;
}

KK_MultiWriteOrder* KK_MultiWriteOrder::Load(PG_FlashIf& flash, const KK_OrderPools& pools,
                                             KK_Load& result)
{
    return LoadAs<KK_MultiWriteOrder>(flash, pools, result);
}

bool KK_MultiReadOrder::AddStretch(uint16_t pool, uint16_t secondPool, uint16_t firstRange,
                                   uint16_t rangeCount)
{
    const KK_Stretch stretch{pool, secondPool, firstRange, rangeCount,
                             iDictionary_p->GetByteLength(pool, firstRange, rangeCount)};
    // Nothing is merged here, so overlapping or equal stretches stay separate entries in the order
    // they were added.
    if (iStretches.Append(stretch))
        return true;
    DiagSysLog::Report(KK_Event::StretchNoRoom, DIAG_WARN, __LINE__, iId, 0, 0);
    return false;
}

// The image does not say whether it holds a write or a read order; the caller settles that by the
// Load it calls.
KK_MultiReadOrder* KK_MultiReadOrder::Load(PG_FlashIf& flash, const KK_OrderPools& pools,
                                           KK_Load& result)
{
    return LoadAs<KK_MultiReadOrder>(flash, pools, result);
}

// Notes
// 1. A new stretch that bridges two held ones (3-4 between 0-2 and 5-6)
//    widens the first and then meets the second; the two become one, so
//    that no two stretches of the list overlap or touch. The widened count
//    runs from the smaller start to the larger end.
