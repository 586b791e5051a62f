// The process side of the object layer: QueryInterface over a table, the
// module's lock count, apartments, the class table and disconnection.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Com_Base.h"
#include "Com_Categories.h"
#include "Com_HandleTable.h"
#include "Com_LocalServer.h"
#include "Com_Object.h"

namespace {

// Apartment of the calling thread: how many entries await their leave, and
// the kind the first entry chose.
struct Apartment
{
    ULONG count = 0;
    DWORD kind = COINIT_MULTITHREADED;
};
thread_local Apartment tApartment;

std::atomic<long> gModuleLocks{0};

std::atomic<const Com_LocalServerHooks*> gLocalServer{nullptr};

// How often, and with what rest, an object is asked of local servers that
// end as they are reached: about 10 s in all, time for an ending server to
// go and for the next to start.
constexpr int kEndingServerTries = 200;
constexpr auto kEndingServerRest = std::chrono::milliseconds(50);

struct ClassEntry
{
    CLSID clsid;
    IUnknown* object; // one reference, held by the table
    DWORD context;
    DWORD flags;
    DWORD cookie;
    bool used;        // a single-use registration has served
};

struct ClassTable
{
    std::mutex lock;
    std::vector<ClassEntry> entries;
    DWORD lastCookie = 0;
};

ClassTable& Classes()
{
    static ClassTable* table = new ClassTable;
    return *table;
}

// The layer's own in-process classes.
struct BuiltinClass
{
    const CLSID* clsid;
    Com_Creator create;
};
constexpr BuiltinClass kBuiltinClasses[] = {
    {&CLSID_StdComponentCategoriesMgr, &Com_CreateCategoryManager}};

// A registered class object for `clsid` and one of the contexts, with one
// reference for the caller; null when none serves.
IUnknown* TakeRegistered(REFCLSID clsid, DWORD context)
{
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> guard(table.lock);
    for (ClassEntry& entry : table.entries) {
        if (entry.clsid != clsid || (entry.context & context) == 0)
            continue;
        if ((entry.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) {
            if (entry.used)
                continue;
            entry.used = true;
        }
        entry.object->AddRef();
        return entry.object;
    }
    return nullptr;
}

} // namespace

void Com_SetLocalServerHooks(const Com_LocalServerHooks* hooks)
{
    gLocalServer.store(hooks, std::memory_order_release);
}

HRESULT Com_QueryInterface(Com_ObjectRoot& root, void* object,
                           std::span<const Com_InterfaceEntry> table, REFIID iid, void** result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    if (root.IsDisconnected())
        return RPC_E_DISCONNECTED;
    for (const Com_InterfaceEntry& entry : table) {
        if (*entry.iid == iid || (iid == IID_IUnknown && &entry == &table[0])) {
            root.InternalAddRef();
            *result = entry.cast(object);
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

void Com_ModuleLock() { gModuleLocks.fetch_add(1, std::memory_order_relaxed); }

bool Com_ModuleUnlock()
{
    long count = gModuleLocks.load(std::memory_order_relaxed);
    while (count > 0) {
        if (gModuleLocks.compare_exchange_weak(count, count - 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}

long Com_ModuleLockCount() { return gModuleLocks.load(std::memory_order_relaxed); }

HRESULT Com_ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    COM_RETURN_IF_DISCONNECTED();
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    return iCreator(iid, result);
}

HRESULT Com_ClassFactory::LockServer(BOOL lock)
{
    COM_RETURN_IF_DISCONNECTED();
    if (lock) {
        Com_ModuleLock();
        return S_OK;
    }
    // An unlock without its lock would take another holder's count.
    return Com_ModuleUnlock() ? S_OK : E_UNEXPECTED;
}

HRESULT Com_CreateClassFactory(Com_Creator creator, REFIID iid, void** result)
{
    if (creator == nullptr) {
        if (result)
            *result = nullptr;
        return E_INVALIDARG;
    }
    return Com_CreateObject<Com_ClassFactory>(iid, result, creator);
}

HRESULT CoInitializeEx(void* reserved, DWORD coInit)
{
    constexpr DWORD kKnown = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE |
                             COINIT_SPEED_OVER_MEMORY;
    if (reserved != nullptr || (coInit & ~kKnown) != 0)
        return E_INVALIDARG;
    DWORD kind = coInit & COINIT_APARTMENTTHREADED;
    if (tApartment.count > 0 && tApartment.kind != kind)
        return RPC_E_CHANGED_MODE;
    tApartment.kind = kind;
    return ++tApartment.count == 1 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (tApartment.count > 0)
        --tApartment.count;
}

ULONG Com_ThreadInitCount() { return tApartment.count; }

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags,
                              DWORD* cookie)
{
    if (cookie != nullptr)
        *cookie = 0;
    if (object == nullptr || cookie == nullptr || (context & CLSCTX_ALL) == 0)
        return E_INVALIDARG;
    object->AddRef();
    ClassTable& table = Classes();
    std::unique_lock<std::mutex> guard(table.lock);
    // Cookies count up, skipping 0 and any still registered.
    DWORD next = Com_NextFreeKey(table.lastCookie, [&table](DWORD key) {
        return std::any_of(table.entries.begin(), table.entries.end(),
                           [key](const ClassEntry& e) { return e.cookie == key; });
    });
    table.lastCookie = next;
    table.entries.push_back(ClassEntry{clsid, object, context, flags, next, false});
    *cookie = next;
    guard.unlock();
    // Other processes reach a local server's class object through the
    // transport; a class that cannot be served there is not registered.
    const Com_LocalServerHooks* hooks = gLocalServer.load(std::memory_order_acquire);
    if (hooks != nullptr && (context & CLSCTX_LOCAL_SERVER) != 0) {
        HRESULT hr = hooks->serve(clsid, object, next);
        if (FAILED(hr)) {
            CoRevokeClassObject(next);
            *cookie = 0;
            return hr;
        }
    }
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    IUnknown* object = nullptr;
    {
        ClassTable& table = Classes();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = std::find_if(table.entries.begin(), table.entries.end(),
                                  [cookie](const ClassEntry& e) { return e.cookie == cookie; });
        if (cookie == 0 || found == table.entries.end())
            return CO_E_OBJNOTREG;
        object = found->object;
        table.entries.erase(found);
    }
    if (const Com_LocalServerHooks* hooks = gLocalServer.load(std::memory_order_acquire))
        hooks->withdraw(cookie);
    // Released outside the table's lock: the object may go now.
    object->Release();
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid,
                         void** object)
{
    if (object == nullptr)
        return E_INVALIDARG;
    *object = nullptr;
    if (serverInfo != nullptr)
        return E_INVALIDARG;
    if (IUnknown* registered = TakeRegistered(clsid, context)) {
        HRESULT hr = registered->QueryInterface(iid, object);
        registered->Release();
        return hr;
    }
    if (context & CLSCTX_INPROC_SERVER) {
        for (const BuiltinClass& builtin : kBuiltinClasses) {
            if (*builtin.clsid == clsid)
                return Com_CreateClassFactory(builtin.create, iid, object);
        }
    }
    const Com_LocalServerHooks* hooks = gLocalServer.load(std::memory_order_acquire);
    if (hooks != nullptr && (context & CLSCTX_LOCAL_SERVER) != 0)
        return hooks->getClassObject(clsid, iid, object);
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    HRESULT hr = S_OK;
    // A local server that ends just as it is reached (its last client has
    // gone) is asked again once it has gone: the next activation starts it
    // anew. One that says it is ending still holds the connection for a
    // moment, so the next try waits a little.
    int disconnected = 0;
    for (int attempt = 0; attempt < kEndingServerTries; ++attempt) {
        Com_Ptr<IClassFactory> factory;
        hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.OutVoid());
        if (FAILED(hr))
            return hr;
        hr = factory->CreateInstance(outer, iid, object);
        if (gLocalServer.load(std::memory_order_acquire) == nullptr)
            break;
        if (hr == RPC_E_DISCONNECTED && ++disconnected < 2)
            continue;
        if (hr != CO_E_SERVER_STOPPING)
            break;
        factory.Reset();
        std::this_thread::sleep_for(kEndingServerRest);
    }
    return hr;
}

HRESULT CoDisconnectObject(IUnknown* object, DWORD reserved)
{
    if (object == nullptr)
        return E_INVALIDARG;
    // Other processes' references go first, while the object still answers
    // for its identity.
    if (const Com_LocalServerHooks* hooks = gLocalServer.load(std::memory_order_acquire))
        hooks->disconnect(object);
    if (auto* root = dynamic_cast<Com_ObjectRoot*>(object))
        root->Disconnect();
    return S_OK;
}
