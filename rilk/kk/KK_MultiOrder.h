// The multi orders: a list of stretches over several pools in one frame.
// KK_MultiWriteOrder writes stretches of the station into the peer and
// merges stretches that overlap or touch; KK_MultiReadOrder reads the
// peer's stretches in the order received; the multi data order is the
// answer owed to a peer's multi read. The stretches are blocks of the
// multi-entry pool and go back with their order.
#ifndef KK_MULTI_ORDER_H
#define KK_MULTI_ORDER_H

#include <cstdint>

#include "KK_OrderBase.h"

class DD_DataDictionary;

// One stretch: pool, second pool (carried to the peer unchanged), first
// range, range count and the byte length of those ranges. Stored as five
// u16 in this order.
struct KK_Stretch
{
    static constexpr uint32_t kFlashSize = 10;

    uint16_t pool = 0;
    uint16_t secondPool = 0;
    uint16_t firstRange = 0;
    uint16_t rangeCount = 0;
    uint16_t byteLen = 0;
    bool operator==(const KK_Stretch&) const = default;

    void Serialize(Sys_WriteCursor& out) const;
    bool InitFlash(Sys_ReadCursor& in);
    // One past the last range.
    uint32_t End() const { return uint32_t{firstRange} + rangeCount; }
};

// A block of the multi-entry pool.
struct KK_MultiEntry
{
    KK_MultiEntry* next;
    KK_Stretch stretch;
};

// The stretches of one multi order, in list order.
class KK_StretchList
{
public:
    explicit KK_StretchList(TOM_FixMemoryBase& pool) : iPool_p(&pool) {}
    ~KK_StretchList();
    KK_StretchList(const KK_StretchList&) = delete;
    KK_StretchList& operator=(const KK_StretchList&) = delete;

    // Appends a stretch; false when the pool has no block.
    bool Append(const KK_Stretch& stretch);
    // Widens a stretch of the same two pools that overlaps or touches
    // `stretch` to cover both, the byte length from `dictionary`, and
    // joins whatever the widened one then meets; false when none does.
    bool Merge(const KK_Stretch& stretch, DD_DataDictionary& dictionary);
    uint16_t GetCount() const { return iCount; }
    const KK_MultiEntry* First() const { return iFirst_p; }

private:
    void Remove(KK_MultiEntry* entry);

    TOM_FixMemoryBase* iPool_p;
    KK_MultiEntry* iFirst_p = nullptr;
    uint16_t iCount = 0;
};

// The common part of the two stored multi orders: order id, the order's
// transfer kind and the stretch list; stored as 5 + 10 per stretch.
class KK_MultiOrderBase : public KK_OrderBase
{
public:
    bool IsCyclic() const override { return KK_TransferKind::IsCyclic(iKind); }
    uint32_t GetFlashSize() const override { return 5 + KK_Stretch::kFlashSize * iStretches.GetCount(); }
    void Serialize(Sys_WriteCursor& out) const override;
    bool Describe(KOE_LinkOrder& record) const override;

    // Adds a stretch of the range count given, its byte length from the
    // dictionary; false when it is refused (no room).
    virtual bool AddStretch(uint16_t pool, uint16_t secondPool, uint16_t firstRange,
                            uint16_t rangeCount) = 0;
    const KK_StretchList& Stretches() const { return iStretches; }
    uint32_t GetTransferKind() const { return iKind; }

protected:
    KK_MultiOrderBase(uint16_t id, uint32_t kind, const KK_OrderPools& pools);
    // Reads the stretches of a stored order and adds each.
    static KK_Load LoadInto(KK_MultiOrderBase* order, uint16_t count, PG_FlashIf& flash);
    template <class T>
    static T* LoadAs(PG_FlashIf& flash, const KK_OrderPools& pools, KK_Load& result);

    uint32_t iKind;
    DD_DataDictionary* iDictionary_p;
    KK_StretchList iStretches;
};

// KK_MultiWriteOrder (kind 8): stretches of the station written into the peer.
class KK_MultiWriteOrder : public KK_MultiOrderBase
{
public:
    KK_MultiWriteOrder(uint16_t id, uint32_t kind, const KK_OrderPools& pools)
        : KK_MultiOrderBase(id, kind, pools)
    {
    }
    uint32_t GetKind() const override { return KK_OrderKind::MultiWrite; }
    bool AnsweredBy(uint32_t frameType) const override;
    bool CanAnswer() const override { return iSentAsAnswer == 0; }
    int Execute(KK_KovaLink& link, uint16_t answerId) override;
    bool TakeAnswer(KK_KovaLink& link, OseBaseMessage** frame) override;
    bool IsSentAsAnswer() const { return iSentAsAnswer != 0; }
    bool AddStretch(uint16_t pool, uint16_t secondPool, uint16_t firstRange,
                    uint16_t rangeCount) override;
    static KK_MultiWriteOrder* Load(PG_FlashIf& flash, const KK_OrderPools& pools,
                                    KK_Load& result);
    void ForEachCyclicSource(KK_KovaLink& link, SourceStep step) const override;

private:
    uint8_t iSentAsAnswer = 0;
};

// KK_MultiReadOrder (kind 9): stretches of the peer read into the station.
class KK_MultiReadOrder : public KK_MultiOrderBase
{
public:
    KK_MultiReadOrder(uint16_t id, uint32_t kind, const KK_OrderPools& pools)
        : KK_MultiOrderBase(id, kind, pools)
    {
    }
    uint32_t GetKind() const override { return KK_OrderKind::MultiRead; }
    bool AnsweredBy(uint32_t frameType) const override;
    int Execute(KK_KovaLink& link, uint16_t answerId) override;
    bool TakeAnswer(KK_KovaLink& link, OseBaseMessage** frame) override;
    bool AddStretch(uint16_t pool, uint16_t secondPool, uint16_t firstRange,
                    uint16_t rangeCount) override;
    static KK_MultiReadOrder* Load(PG_FlashIf& flash, const KK_OrderPools& pools,
                                   KK_Load& result);
};

// Multi data order (kind 10): the answer owed to a peer's multi read, with
// the stretches the peer asked for.
class KK_MultiDataOrder : public KK_OrderBase
{
public:
    KK_MultiDataOrder(uint16_t peerId, TOM_FixMemoryBase& multiEntries)
        : KK_OrderBase(peerId), iStretches(multiEntries)
    {
    }
    uint32_t GetKind() const override { return KK_OrderKind::MultiData; }
    bool IsCyclic() const override { return false; }
    int Execute(KK_KovaLink& link, uint16_t answerId) override;
    KK_StretchList& Stretches() { return iStretches; }

private:
    KK_StretchList iStretches;
};

#endif
