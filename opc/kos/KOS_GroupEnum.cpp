// The enumerators of a server's groups, and the steps of every list
// enumerator of the server.
#include "KOS_GroupEnum.h"

#include <algorithm>

#include "Sys_Assert.h"

namespace {

constexpr int kKosAssertError = 0x6122;

} // namespace

// Lends KOS_ListNext two callbacks for strings: one fills a slot with a task-memory copy and
// reports failure when it gets null, the other frees a filled slot and clears it. The caller of
// the enumerator frees the strings it receives with CoTaskMemFree.
HRESULT KOS_ListNextStrings(std::span<const TOM_String> list, size_t& position, ULONG count,
                            LPOLESTR* out, ULONG* fetched)
{
    return KOS_ListNext(
        list, position, count, out, fetched,
        [](const TOM_String& text, LPOLESTR& slot) {
            slot = text.ToCoTaskMem();
            return slot != nullptr;
        },
        [](LPOLESTR& slot) {
            CoTaskMemFree(slot);
            slot = nullptr;
        });
}

HRESULT KOS_ListSkip(size_t size, size_t& position, ULONG count)
{
    // The comparison comes first because the subtraction is unsigned: a position beyond the size
    // would wrap to a huge remainder.
    const size_t left = size > position ? size - position : 0;
    const size_t skipped = std::min<size_t>(left, count);
    position += skipped;
    // With 5 entries, position 3 and count 4, two entries are left, the position stops at 5 and
    // the answer is S_FALSE. A count of 0 gives S_OK even at the end.
    return skipped == count ? S_OK : S_FALSE;
}

// KOS_GroupEnumString
// Calls on one enumerator from several threads are serialised by its
// object lock, so that the position never tears.

std::span<const Com_InterfaceEntry> KOS_GroupEnumString::Interfaces()
{
    static constexpr Com_InterfaceEntry kTable[] = {
        COM_INTERFACE_ENTRY(KOS_GroupEnumString, IEnumString)};
    return kTable;
}

// Takes no object lock, so names belong in the list before the enumerator is shared between
// threads.
void KOS_GroupEnumString::AddName(const TOM_String& name) { iNames.push_back(name); }

HRESULT KOS_GroupEnumString::Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched)
{
    COM_RETURN_IF_DISCONNECTED();
    std::lock_guard<std::recursive_mutex> guard(ObjectLock());
    return KOS_ListNextStrings(iNames, iPosition, celt, rgelt, pceltFetched);
}

HRESULT KOS_GroupEnumString::Skip(ULONG celt)
{
    COM_RETURN_IF_DISCONNECTED();
    std::lock_guard<std::recursive_mutex> guard(ObjectLock());
    return KOS_ListSkip(iNames.size(), iPosition, celt);
}

HRESULT KOS_GroupEnumString::Reset()
{
    COM_RETURN_IF_DISCONNECTED();
    std::lock_guard<std::recursive_mutex> guard(ObjectLock());
    iPosition = 0;
    return S_OK;
}

HRESULT KOS_GroupEnumString::Clone(IEnumString** ppEnum)
{
    COM_RETURN_IF_DISCONNECTED();
    if (ppEnum == nullptr)
        return E_INVALIDARG;
    *ppEnum = nullptr;
    auto* clone = new (std::nothrow) Com_Object<KOS_GroupEnumString>();
    if (clone == nullptr)
        return E_OUTOFMEMORY;
    // This temporary reference keeps the clone alive through QueryInterface. The Release below
    // then leaves the caller's reference as the only one, or destroys the clone when the query
    // failed.
    clone->AddRef();
    {
        // Only the source needs locking, as no other thread knows the clone yet.
        std::lock_guard<std::recursive_mutex> guard(ObjectLock());
        clone->iNames = iNames;
    }
    const HRESULT hr = clone->QueryInterface(IID_IEnumString, reinterpret_cast<void**>(ppEnum));
    clone->Release();
    return hr;
}

// KOS_GroupEnumUnknown

std::span<const Com_InterfaceEntry> KOS_GroupEnumUnknown::Interfaces()
{
    static constexpr Com_InterfaceEntry kTable[] = {
        COM_INTERFACE_ENTRY(KOS_GroupEnumUnknown, IEnumUnknown)};
    return kTable;
}

void KOS_GroupEnumUnknown::AddGroup(IUnknown* pInterface)
{
    // The server adds the interfaces its groups gave it.
    KO_ASSERT(pInterface, kKosAssertError);
    Com_Ptr<IUnknown> group;
    *group.Out() = pInterface; // adopts the caller's reference
    // Moving hands the adopted reference to the list without counting it again.
    iGroups.push_back(std::move(group));
}

HRESULT KOS_GroupEnumUnknown::Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched)
{
    COM_RETURN_IF_DISCONNECTED();
    std::lock_guard<std::recursive_mutex> guard(ObjectLock());
    return KOS_ListNext(
        std::span<const Com_Ptr<IUnknown>>(iGroups), iPosition, celt, rgelt, pceltFetched,
        [](const Com_Ptr<IUnknown>& group, IUnknown*& slot) {
            slot = group.Get();
            // The caller gets a reference of its own for each slot and must release it; the list
            // keeps its own, so the groups stay valid for later calls.
            slot->AddRef();
            return true;
        },
        [](IUnknown*& slot) {
            // Undoes exactly the AddRef of the filling callback, leaving the list's reference in
            // place.
            slot->Release();
            slot = nullptr;
        });
}

HRESULT KOS_GroupEnumUnknown::Skip(ULONG celt)
{
    COM_RETURN_IF_DISCONNECTED();
    std::lock_guard<std::recursive_mutex> guard(ObjectLock());
    // Skipping moves only the position, so no reference counts change.
    return KOS_ListSkip(iGroups.size(), iPosition, celt);
}

HRESULT KOS_GroupEnumUnknown::Reset()
{
    COM_RETURN_IF_DISCONNECTED();
    std::lock_guard<std::recursive_mutex> guard(ObjectLock());
    iPosition = 0;
    return S_OK;
}

HRESULT KOS_GroupEnumUnknown::Clone(IEnumUnknown** ppEnum)
{
    COM_RETURN_IF_DISCONNECTED();
    if (ppEnum == nullptr)
        return E_INVALIDARG;
    *ppEnum = nullptr;
    auto* clone = new (std::nothrow) Com_Object<KOS_GroupEnumUnknown>();
    if (clone == nullptr)
        return E_OUTOFMEMORY;
    // Same reference handling as in the string enumerator's Clone: if QueryInterface fails, the
    // Release destroys the clone and with it the group references it copied.
    clone->AddRef();
    {
        std::lock_guard<std::recursive_mutex> guard(ObjectLock());
        clone->iGroups = iGroups; // each copy takes a reference of its own
    }
    const HRESULT hr = clone->QueryInterface(IID_IEnumUnknown, reinterpret_cast<void**>(ppEnum));
    clone->Release();
    return hr;
}
