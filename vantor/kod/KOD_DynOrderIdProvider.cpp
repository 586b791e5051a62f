// The ids of the dynamic write orders.
#include "KOD_DynOrderIdProvider.h"

#include "DTS_KKLink.h"
#include "DTS_Root.h"
#include "KOC_ConfigManagerTask.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TOM_String.h"

KO_INIT_GLOBAL_DATA

namespace {

constexpr int kKodAssertError = 0x6666;

const char* const kNewMaxText = "New dyn. Order max value: ";

} // namespace

KOD_DynOrderIdProvider::KOD_DynOrderIdProvider() : iPosition(0), iInUse(0), iMaxInUse(0)
{
    // With the position at 0 and Allocate stepping before it looks, the first id given out is
    // 32769; 32768 comes last in the first round.
    iSlots.fill(kFree);
}

KOD_DynOrderIdProvider& KOD_DynOrderIdProvider::Instance()
{
    // Never destroyed: links give their ids back in exit handlers too.
    static KOD_DynOrderIdProvider* const provider_p = new KOD_DynOrderIdProvider;
    return *provider_p;
}

uint32_t KOD_DynOrderIdProvider::SlotOf(uint16_t id)
{
    // Id 32768 gives slot 0 and 36767 gives 3999; 36768 gives 4000 and id 5 wraps to a huge value,
    // so one comparison rejects both sides.
    const uint32_t slot = static_cast<uint32_t>(id) - kFirstId; // wraps below the first id
    return slot < kSlotCount ? slot : kSlotCount;
}

bool KOD_DynOrderIdProvider::Allocate(uint16_t& id, uint32_t linkId)
{
    // One lap at most. When all 4000 slots are taken, the position ends where it began, so a
    // failed call leaves no trace.
    for (uint32_t tries = 0; tries < kSlotCount; ++tries) {
        const uint32_t next = iPosition + 1u;
        iPosition = static_cast<uint16_t>(next < kSlotCount ? next : 0);
        if (iSlots[iPosition] == kFree) {
            // A link id equal to kFree would leave the slot looking free although it was counted.
            iSlots[iPosition] = linkId;
            id = static_cast<uint16_t>(kFirstId + iPosition);
            SetOrderCounter(iInUse + 1);
            return true;
        }
    }
    return false;
}

void KOD_DynOrderIdProvider::Release(uint16_t id)
{
    const uint32_t slot = SlotOf(id);
    // A second release of the same id stops here, so the count drops once per allocation.
    if (slot == kSlotCount || iSlots[slot] == kFree) {
        return;
    }
    SetOrderCounter(iInUse - 1);
    iSlots[slot] = kFree;
}

bool KOD_DynOrderIdProvider::IsUsed(uint16_t id) const
{
    const uint32_t slot = SlotOf(id);
    return slot != kSlotCount && iSlots[slot] != kFree;
}

bool KOD_DynOrderIdProvider::LinkIdOf(uint16_t id, uint32_t& linkId) const
{
    if (!IsUsed(id)) {
        return false;
    }
    // IsUsed has ruled out kSlotCount, which would index one past the array.
    linkId = iSlots[SlotOf(id)];
    return true;
}

bool KOD_DynOrderIdProvider::FindLink(DTS_KKLink*& link_p, uint16_t id) const
{
    link_p = nullptr;
    uint32_t linkId = 0;
    if (LinkIdOf(id, linkId)) {
        link_p = gConfigManagerTask.Root()->FindLink(linkId);
    }
    return link_p != nullptr;
}

void KOD_DynOrderIdProvider::SetOrderCounter(int32_t count)
{
    // Every release follows an allocation of the same slot.
    KO_ASSERT(count >= 0, kKodAssertError);
    // The maximum only rises: counts of 1, 2, 1, 2 log two lines, not three.
    if (count > iMaxInUse) {
        iMaxInUse = count;
        KO_LogDebug(TOM_String(kNewMaxText), TOM_String(count));
    }
    iInUse = count;
}
