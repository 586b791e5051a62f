// The enumerators of a server's groups that CreateGroupEnumerator hands
// out: KOS_GroupEnumString with the groups' names, KOS_GroupEnumUnknown
// with their IOPCGroupStateMgt interfaces. Each is a fixed list that the
// server fills before handing it out, with a position; both count in the
// module's lock count while they live. Also the steps that every list
// enumerator of the server shares (KOS_ListNext, KOS_ListSkip).
#ifndef KOS_GROUPENUM_H
#define KOS_GROUPENUM_H

#include <span>
#include <vector>

#include "Com_Enum.h"
#include "Com_Object.h"
#include "TOM_String.h"

// Next of a list enumerator over `list` from `position`: hands out up to
// `count` elements into `out` through `give` (false: out of memory; the
// elements handed out in this call are taken back through `takeBack`, the
// position stays, E_OUTOFMEMORY) and moves past them. S_OK when `count`
// were handed out, else S_FALSE; `out` null gives E_INVALIDARG.
template <class Element, class Out, class Give, class TakeBack>
HRESULT KOS_ListNext(std::span<const Element> list, size_t& position, ULONG count, Out* out,
                     ULONG* fetched, Give&& give, TakeBack&& takeBack)
{
    if (fetched != nullptr)
        *fetched = 0;
    if (out == nullptr)
        return E_INVALIDARG;
    ULONG given = 0;
    for (; given < count && position + given < list.size(); ++given) {
        if (!give(list[position + given], out[given])) {
            for (ULONG i = 0; i < given; ++i)
                takeBack(out[i]);
            return E_OUTOFMEMORY;
        }
    }
    position += given;
    if (fetched != nullptr)
        *fetched = given;
    return given == count ? S_OK : S_FALSE;
}

// Next over texts: task-memory UTF-16 copies that the caller frees.
HRESULT KOS_ListNextStrings(std::span<const TOM_String> list, size_t& position, ULONG count,
                            LPOLESTR* out, ULONG* fetched);

// Skip of a list enumerator: moves by up to `count` elements, stopping at
// the end; S_OK when all were skipped, else S_FALSE.
HRESULT KOS_ListSkip(size_t size, size_t& position, ULONG count);

class KOS_GroupEnumString : public Com_ObjectRoot, public IEnumString
{
public:
    KOS_GroupEnumString() = default;
    static std::span<const Com_InterfaceEntry> Interfaces();

    // Appends a copy of `name`; only before the enumerator is handed out.
    void AddName(const TOM_String& name);

    HRESULT Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    // A new enumerator over a copy of the list, at its first element.
    HRESULT Clone(IEnumString** ppEnum) override;

private:
    std::vector<TOM_String> iNames;
    size_t iPosition = 0;
    Com_ModuleLockHolder iModuleLock;
};

class KOS_GroupEnumUnknown : public Com_ObjectRoot, public IEnumUnknown
{
public:
    KOS_GroupEnumUnknown() = default;
    static std::span<const Com_InterfaceEntry> Interfaces();

    // Appends `pInterface` (not null) with the reference the caller
    // obtained for it; only before the enumerator is handed out.
    void AddGroup(IUnknown* pInterface);

    // Each pointer handed out carries a reference for the caller.
    HRESULT Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) override;
    HRESULT Skip(ULONG celt) override;
    HRESULT Reset() override;
    // A new enumerator over the same groups (each with a reference of its
    // own), at its first element.
    HRESULT Clone(IEnumUnknown** ppEnum) override;

private:
    std::vector<Com_Ptr<IUnknown>> iGroups;
    size_t iPosition = 0;
    Com_ModuleLockHolder iModuleLock;
};

#endif
