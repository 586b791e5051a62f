// The enumerators of a server's groups, and the steps of every list
// enumerator of the server.
#include "KOS_GroupEnum.h"

#include <algorithm>

#include "Sys_Assert.h"

namespace {

constexpr int kKosAssertError = 0x6122;

} // namespace

HRESULT KOS_ListNextStrings(std::span<const TOM_String> list, size_t& position, ULONG count,
                            LPOLESTR* out, ULONG* fetched)
{
    // With 5 texts, position 3 and count 4, two copies go out, the position becomes 5 and the
    // result is S_FALSE. If the second copy fails, the first is freed and its slot nulled, and the
    // position stays 3, so a repeated call loses no text.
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
    // The test keeps the unsigned subtraction from wrapping if position is past size. A count of 0
    // gives S_OK even at the end.
    const size_t left = size > position ? size - position : 0;
    const size_t skipped = std::min<size_t>(left, count);
    position += skipped;
    return skipped == count ? S_OK : S_FALSE;
}

std::span<const Com_InterfaceEntry> KOS_GroupEnumString::Interfaces()
{
    static constexpr Com_InterfaceEntry kTable[] = {
        COM_INTERFACE_ENTRY(KOS_GroupEnumString, IEnumString)};
    return kTable;
}

void KOS_GroupEnumString::AddName(const TOM_String& name) { iElements.push_back(name); }

HRESULT KOS_GroupEnumString::Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched)
{
    COM_RETURN_IF_DISCONNECTED();
    std::lock_guard<Com_ObjectLock> guard(ObjectLock());
    return KOS_ListNextStrings(iElements, iPosition, celt, rgelt, pceltFetched);
}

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
    iElements.push_back(std::move(group));
}

HRESULT KOS_GroupEnumUnknown::Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched)
{
    COM_RETURN_IF_DISCONNECTED();
    std::lock_guard<Com_ObjectLock> guard(ObjectLock());
    // The span is spelled out because the template cannot deduce Element from a vector.
    return KOS_ListNext(
        std::span<const Com_Ptr<IUnknown>>(iElements), iPosition, celt, rgelt, pceltFetched,
        [](const Com_Ptr<IUnknown>& group, IUnknown*& slot) {
            // The slot takes a plain pointer, so it needs a reference of its own: the client's
            // Release must not use up the one the list holds. This step cannot fail, so the
            // take-back below only completes the template's arguments.
            slot = group.Get();
            slot->AddRef();
            return true;
        },
        [](IUnknown*& slot) {
            slot->Release();
            slot = nullptr;
        });
}
