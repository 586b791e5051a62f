// Objects of the layer: the object root (reference count, object lock,
// disconnection), the wrapper Com_Object<T> that gives a class its IUnknown
// from an interface table, the module's lock count, the generic class
// object, the smart pointer Com_Ptr and Com_SafeCall, the guard around
// calls into a client's code.
//
// A class derives from Com_ObjectRoot and from its interfaces, implements
// the interfaces' own methods, and lists them:
//
//   class Sample : public Com_ObjectRoot, public IFoo, public IBar {
//   public:
//       static std::span<const Com_InterfaceEntry> Interfaces() {
//           static constexpr Com_InterfaceEntry kTable[] = {
//               COM_INTERFACE_ENTRY(Sample, IFoo), COM_INTERFACE_ENTRY(Sample, IBar)};
//           return kTable;
//       }
//       HRESULT Foo() override { COM_RETURN_IF_DISCONNECTED(); ... }
//   };
//
// Objects are made as Com_Object<Sample> (Com_CreateObject); the first
// entry of the table is the object's IUnknown. Every interface method
// begins with COM_RETURN_IF_DISCONNECTED (note 1).
#ifndef COM_OBJECT_H
#define COM_OBJECT_H

#include <atomic>
#include <mutex>
#include <new>
#include <span>
#include <utility>

#include "Com_Base.h"

// One row of an interface table: an interface id and the cast from the
// class to that interface.
struct Com_InterfaceEntry
{
    const IID* iid;
    IUnknown* (*cast)(void* object);
};

template <class T, class I>
IUnknown* Com_CastTo(void* object)
{
    return static_cast<I*>(static_cast<T*>(object));
}

#define COM_INTERFACE_ENTRY(Class, Interface)                                                      \
    Com_InterfaceEntry { &IID_##Interface, &Com_CastTo<Class, Interface> }

// Answers a method of a disconnected object.
#define COM_RETURN_IF_DISCONNECTED()                                                               \
    do {                                                                                           \
        if (this->IsDisconnected())                                                                \
            return RPC_E_DISCONNECTED;                                                             \
    } while (0)

// The lock of an object: recursive, since a sink called under it may call
// the object back on the same thread. A plain mutex with the holding thread
// and the depth beside it costs what the mutex costs; a recursive pthread
// mutex cost a third more on every call to the sinks (note 2).
class Com_ObjectLock
{
public:
    Com_ObjectLock() = default;
    Com_ObjectLock(const Com_ObjectLock&) = delete;
    Com_ObjectLock& operator=(const Com_ObjectLock&) = delete;

    void lock()
    {
        const void* self = &tThreadMark;
        if (iHolder.load(std::memory_order_relaxed) == self) {
            ++iDepth;
            return;
        }
        iMutex.lock();
        iHolder.store(self, std::memory_order_relaxed);
        iDepth = 1;
    }
    // Only by the thread that holds the lock.
    void unlock()
    {
        if (--iDepth != 0)
            return;
        iHolder.store(nullptr, std::memory_order_relaxed);
        iMutex.unlock();
    }

private:
    // Its address names the thread.
    static inline thread_local char tThreadMark = 0;

    std::mutex iMutex;
    // The thread that holds iMutex, null when none does.
    std::atomic<const void*> iHolder{nullptr};
    // Locks taken by the holder; changed only by it.
    unsigned iDepth = 0;
};

// The state every object of the layer has.
class Com_ObjectRoot
{
public:
    Com_ObjectRoot() = default;
    virtual ~Com_ObjectRoot() = default;
    Com_ObjectRoot(const Com_ObjectRoot&) = delete;
    Com_ObjectRoot& operator=(const Com_ObjectRoot&) = delete;

    // The interlocked reference count; each returns the new count.
    ULONG InternalAddRef() { return iRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG InternalRelease() { return iRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    ULONG RefCount() const { return iRefCount.load(std::memory_order_relaxed); }
    // One reference more unless the count is 0 (the object is being
    // destroyed or not yet handed out): for the object's own threads.
    bool InternalAddRefIfAlive()
    {
        ULONG count = iRefCount.load(std::memory_order_relaxed);
        while (count != 0) {
            if (iRefCount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    // The object's own lock; its connection points keep their sinks under
    // it and call them under it. Recursive: a sink may call back.
    Com_ObjectLock& ObjectLock() const { return iObjectLock; }

    // Set for good by CoDisconnectObject.
    bool IsDisconnected() const { return iDisconnected.load(std::memory_order_acquire); }
    void Disconnect() { iDisconnected.store(true, std::memory_order_release); }

private:
    std::atomic<ULONG> iRefCount{0};
    std::atomic<bool> iDisconnected{false};
    mutable Com_ObjectLock iObjectLock;
};

// QueryInterface over a table; `object` is the class's `this`.
HRESULT Com_QueryInterface(Com_ObjectRoot& root, void* object,
                           std::span<const Com_InterfaceEntry> table, REFIID iid, void** result);

// The wrapper that makes a class an object: IUnknown from the class's
// table, destruction at the last Release.
template <class T>
class Com_Object final : public T
{
public:
    template <class... Args>
    explicit Com_Object(Args&&... args) : T(std::forward<Args>(args)...)
    {
    }

    HRESULT QueryInterface(REFIID iid, void** result) override
    {
        return Com_QueryInterface(*this, static_cast<T*>(this), T::Interfaces(), iid, result);
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        ULONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }

    // The object's own IUnknown: the first interface of its table.
    IUnknown* GetUnknown() { return T::Interfaces()[0].cast(static_cast<T*>(this)); }
};

// A new Com_Object<T>, made with `args`, asked for `iid`: the object lives
// on only if the query succeeds. E_POINTER for null `result`,
// E_OUTOFMEMORY when it cannot be made.
template <class T, class... Args>
HRESULT Com_CreateObject(REFIID iid, void** result, Args&&... args)
{
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    auto* object = new (std::nothrow) Com_Object<T>(std::forward<Args>(args)...);
    if (object == nullptr)
        return E_OUTOFMEMORY;
    object->AddRef();
    HRESULT hr = object->QueryInterface(iid, result);
    object->Release();
    return hr;
}

// The module's lock count: live enumerators and IClassFactory::LockServer
// hold it, so a server program knows that it is still in use.
void Com_ModuleLock();
// Gives one lock back; false (count unchanged) when none is held.
bool Com_ModuleUnlock();
long Com_ModuleLockCount();

// Holds one module lock for its life: a member of enumerators.
class Com_ModuleLockHolder
{
public:
    Com_ModuleLockHolder() { Com_ModuleLock(); }
    ~Com_ModuleLockHolder() { Com_ModuleUnlock(); }
    Com_ModuleLockHolder(const Com_ModuleLockHolder&) = delete;
    Com_ModuleLockHolder& operator=(const Com_ModuleLockHolder&) = delete;
};

// Makes one object of a class for a class object; the same contract as
// IClassFactory::CreateInstance without the outer unknown.
using Com_Creator = HRESULT (*)(REFIID iid, void** result);

// The generic class object: CreateInstance through a creator, LockServer
// on the module's lock count.
class Com_ClassFactory : public Com_ObjectRoot, public IClassFactory
{
public:
    explicit Com_ClassFactory(Com_Creator creator) : iCreator(creator) {}

    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(Com_ClassFactory, IClassFactory)};
        return kTable;
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** result) override;
    HRESULT LockServer(BOOL lock) override;

private:
    Com_Creator iCreator;
};

// A new class object over `creator`, as interface `iid`.
HRESULT Com_CreateClassFactory(Com_Creator creator, REFIID iid, void** result);

// Calls into code of a client (a sink, an advise sink): an exception never
// leaves the call; it is answered RPC_E_SERVERFAULT, as a call that failed.
template <class Call>
HRESULT Com_SafeCall(Call&& call) noexcept
{
    try {
        return std::forward<Call>(call)();
    } catch (...) {
        return RPC_E_SERVERFAULT;
    }
}

// Holds one reference on an interface.
template <class I>
class Com_Ptr
{
public:
    Com_Ptr() = default;
    // Takes a new reference on `p`.
    explicit Com_Ptr(I* p) : iP(p)
    {
        if (iP)
            iP->AddRef();
    }
    Com_Ptr(const Com_Ptr& other) : Com_Ptr(other.iP) {}
    Com_Ptr(Com_Ptr&& other) noexcept : iP(std::exchange(other.iP, nullptr)) {}
    Com_Ptr& operator=(Com_Ptr other) noexcept
    {
        std::swap(iP, other.iP);
        return *this;
    }
    ~Com_Ptr() { Reset(); }

    void Reset()
    {
        if (I* p = std::exchange(iP, nullptr))
            p->Release();
    }
    // For out parameters: the held reference goes first.
    I** Out()
    {
        Reset();
        return &iP;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    I* Get() const { return iP; }
    I* operator->() const { return iP; }
    explicit operator bool() const { return iP != nullptr; }

private:
    I* iP = nullptr;
};

// Note 1: disconnection.
// Clients hold the object's own interface pointers, so a disconnected object
// cannot be cut off from outside: it answers for itself. IUnknown stays
// whole (AddRef and Release count, QueryInterface answers RPC_E_DISCONNECTED),
// every other method returns RPC_E_DISCONNECTED through the guard, and the
// object is destroyed only at its last Release, so no client pointer dangles.
// Connection points and the layer's own classes carry the guard already.
//
// Note 2: the object lock.
// A thread sees the holder equal to itself only when it stored it itself
// and has not yet cleared it: another thread's store never writes this
// thread's mark, so the relaxed read decides rightly without a fence, and
// the depth is read and written only by the thread that holds the mutex.
// The mutex orders everything the holders do under the lock.

#endif
