// KOD_DynOrderIdProvider: the ids of the dynamic write orders. A client
// write to a tag of a controller link travels to the partner as a dynamic
// write order that the data tree builds at run time and that is deleted when
// the communication process reports it done. Each such order needs an id
// that is unique across both channels and apart from the ids of the
// configured orders: the provider hands out the 4000 ids from 32768 on,
// round-robin, remembers the link that owns each, and takes them back.
//
// One process-wide object (Instance). It has no lock of its own: every
// caller holds the data-tree lock.
#ifndef KOD_DYNORDERIDPROVIDER_H
#define KOD_DYNORDERIDPROVIDER_H

#include <array>
#include <cstdint>

class DTS_KKLink;

class KOD_DynOrderIdProvider
{
public:
    static constexpr uint16_t kFirstId = 32768;
    static constexpr uint32_t kSlotCount = 4000;

    // All slots free, position 0, nothing in use.
    KOD_DynOrderIdProvider();

    KOD_DynOrderIdProvider(const KOD_DynOrderIdProvider&) = delete;
    KOD_DynOrderIdProvider& operator=(const KOD_DynOrderIdProvider&) = delete;

    // The provider of the process; it lives until the process ends, so that
    // links destroyed at exit can still give their ids back.
    static KOD_DynOrderIdProvider& Instance();

    // Takes the next free id after the one given out last (wrapping after
    // the last slot) and binds it to `linkId`. False, and `id` untouched,
    // when every slot is in use.
    bool Allocate(uint16_t& id, uint32_t linkId);
    // Frees the id when it is bound; a free id, or a number that is no
    // dynamic order id, changes nothing.
    void Release(uint16_t id);
    // Whether the id is bound to a link; false for numbers that are no
    // dynamic order id (they may come from the communication process).
    bool IsUsed(uint16_t id) const;
    // The link that owns the id, looked up in the process's data tree: null
    // and false when the id is free or the tree no longer knows the link.
    bool FindLink(DTS_KKLink*& link_p, uint16_t id) const;
    // The link id bound to the id, when it is used.
    bool LinkIdOf(uint16_t id, uint32_t& linkId) const;

    // Sets the number of ids in use (never negative); a new highest number
    // is logged as a Debug line.
    void SetOrderCounter(int32_t count);
    int32_t OrderCounter() const { return iInUse; }
    int32_t MaxOrderCounter() const { return iMaxInUse; }

private:
    static constexpr uint32_t kFree = 0xFFFFFFFFu;

    // The slot of a dynamic order id, or kSlotCount for any other number.
    static uint32_t SlotOf(uint16_t id);

    std::array<uint32_t, kSlotCount> iSlots; // link id, or kFree
    uint16_t iPosition;                       // the slot given out last
    int32_t iInUse;
    int32_t iMaxInUse;
};

#endif
