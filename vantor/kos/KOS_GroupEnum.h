// The enumerators of a server's groups that CreateGroupEnumerator hands
// out: KOS_GroupEnumString with the groups' names, KOS_GroupEnumUnknown
// with their IOPCGroupStateMgt interfaces. Each is a fixed list that the
// server fills before handing it out, with a position; both count in the
// module's lock count while they live. Also what every enumerator of the
// server shares: the steps of a list (KOS_ListNext, KOS_ListSkip) and the
// making of a new object (KOS_HandOut).
#ifndef KOS_GROUPENUM_H
#define KOS_GROUPENUM_H

#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "Com_Enum.h"
#include "Com_Object.h"
#include "TOM_String.h"

// A new Com_Object<T>, filled by `fill` before anyone else sees it, handed
// out as `iid`: it lives on only when the query succeeds. E_OUTOFMEMORY
// when it cannot be made.
template <class T, class Fill>
HRESULT KOS_HandOut(REFIID iid, void** result, Fill&& fill)
{
    *result = nullptr;
    auto* object = new (std::nothrow) Com_Object<T>();
    if (object == nullptr)
        return E_OUTOFMEMORY;
    object->AddRef();
    fill(static_cast<T&>(*object));
    const HRESULT hr = object->QueryInterface(iid, result);
    object->Release();
    return hr;
}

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

// The shape both group enumerators share: a list of `Element` that the
// server fills, a position, Skip, Reset, and a Clone over a copy of the
// list that starts at its first element. Calls on one enumerator from
// several threads are serialised by its object lock.
template <class Derived, class Interface, const IID& kIid, class Element>
class KOS_GroupEnum : public Com_ObjectRoot, public Interface
{
public:
    HRESULT Skip(ULONG celt) override
    {
        COM_RETURN_IF_DISCONNECTED();
        std::lock_guard<Com_ObjectLock> guard(ObjectLock());
        return KOS_ListSkip(iElements.size(), iPosition, celt);
    }

    HRESULT Reset() override
    {
        COM_RETURN_IF_DISCONNECTED();
        std::lock_guard<Com_ObjectLock> guard(ObjectLock());
        iPosition = 0;
        return S_OK;
    }

    HRESULT Clone(Interface** ppEnum) override
    {
        COM_RETURN_IF_DISCONNECTED();
        if (ppEnum == nullptr)
            return E_INVALIDARG;
        return KOS_HandOut<Derived>(kIid, reinterpret_cast<void**>(ppEnum), [this](Derived& clone) {
            std::lock_guard<Com_ObjectLock> guard(ObjectLock());
            clone.iElements = iElements;
        });
    }

protected:
    std::vector<Element> iElements;
    size_t iPosition = 0;

private:
    Com_ModuleLockHolder iModuleLock;
};

class KOS_GroupEnumString
    : public KOS_GroupEnum<KOS_GroupEnumString, IEnumString, IID_IEnumString, TOM_String>
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces();

    // Appends a copy of `name`; only before the enumerator is handed out.
    void AddName(const TOM_String& name);

    HRESULT Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) override;
};

class KOS_GroupEnumUnknown : public KOS_GroupEnum<KOS_GroupEnumUnknown, IEnumUnknown,
                                                  IID_IEnumUnknown, Com_Ptr<IUnknown>>
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces();

    // Appends `pInterface` (not null) with the reference the caller
    // obtained for it; only before the enumerator is handed out.
    void AddGroup(IUnknown* pInterface);

    // Each pointer handed out carries a reference for the caller.
    HRESULT Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) override;
};

#endif
