// Connection points: advise, unadvise and the point's lookup.
#include "Com_ConnectionPoint.h"

#include <algorithm>

#include "Com_HandleTable.h"

// Keeps the sinks that clients connect to an object and finds an object's point by callback
// interface. A client goes from FindConnectionPoint to Advise, which stores the sink under a new
// cookie, and later hands that cookie to Unadvise. The connection list, the cookie counter and the
// round count are guarded by the owner's object lock, which CallSinks holds while it calls out.
// During such a round Unadvise only empties the slot, and ReleaseUnadvised completes the removal
// afterwards.
Com_ConnectionPoint::Com_ConnectionPoint(Com_ObjectRoot& owner,
                                         IConnectionPointContainer& container, REFIID iid)
    : iOwner(owner), iContainer(container), iIid(iid)
{
}

Com_ConnectionPoint::~Com_ConnectionPoint()
{
    // The list is moved out under the lock and released after it, so a sink's Release does not run
    // under the lock taken here.
    std::vector<Connection> connections;
    {
        std::lock_guard<Com_ObjectLock> guard(iOwner.ObjectLock());
        connections.swap(iConnections);
    }
    for (const Connection& connection : connections) {
        if (connection.sink != nullptr)
            Com_SafeCall([&] { return static_cast<HRESULT>(connection.sink->Release()); });
    }
}

HRESULT Com_ConnectionPoint::QueryInterface(REFIID iid, void** result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = nullptr;
    if (iOwner.IsDisconnected())
        return RPC_E_DISCONNECTED;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint)
        return E_NOINTERFACE;
    // The count is the container's, so a client that holds only the point keeps the whole object
    // alive.
    AddRef();
    *result = static_cast<IConnectionPoint*>(this);
    return S_OK;
}

HRESULT Com_ConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (iid == nullptr)
        return E_POINTER;
    if (iOwner.IsDisconnected())
        return RPC_E_DISCONNECTED;
    *iid = iIid;
    return S_OK;
}

HRESULT Com_ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (container == nullptr)
        return E_POINTER;
    *container = nullptr;
    if (iOwner.IsDisconnected())
        return RPC_E_DISCONNECTED;
    iContainer.AddRef();
    *container = &iContainer;
    return S_OK;
}

HRESULT Com_ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (cookie == nullptr)
        return E_POINTER;
    *cookie = 0;
    if (iOwner.IsDisconnected())
        return RPC_E_DISCONNECTED;
    if (sink == nullptr)
        return E_POINTER;
    void* callback = nullptr;
    // Asked before the lock is taken, since this runs the client's code. The reference it returns
    // is the one the connection keeps, so no AddRef follows.
    HRESULT hr = Com_SafeCall([&] { return sink->QueryInterface(iIid, &callback); });
    if (FAILED(hr) || callback == nullptr)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<Com_ObjectLock> guard(iOwner.ObjectLock());
    // Cookies count up, skipping 0 and those still in use.
    DWORD next = Com_NextFreeKey(iLastCookie, [this](DWORD key) {
        return std::any_of(iConnections.begin(), iConnections.end(),
                           [key](const Connection& c) { return c.cookie == key; });
    });
    iLastCookie = next;
    // The pointer is really the iIid interface, kept as its IUnknown base; CallSinks casts it
    // back, so its Sink type must match iIid. The list may grow during a round because CallSinks
    // goes by index.
    iConnections.push_back(Connection{next, static_cast<IUnknown*>(callback)});
    *cookie = next;
    return S_OK;
}

HRESULT Com_ConnectionPoint::Unadvise(DWORD cookie)
{
    if (iOwner.IsDisconnected())
        return RPC_E_DISCONNECTED;
    IUnknown* sink = nullptr;
    {
        std::lock_guard<Com_ObjectLock> guard(iOwner.ObjectLock());
        auto found = std::find_if(iConnections.begin(), iConnections.end(),
                                  [cookie](const Connection& c) { return c.cookie == cookie; });
        // Emptied slots carry cookie 0, so a search for 0 could find one; it has to be refused
        // explicitly.
        if (cookie == 0 || found == iConnections.end())
            return CONNECT_E_NOCONNECTION;
        if (iRounds != 0) {
            // Released when the rounds end (note 1 in the header).
            iUnadvised.push_back(found->sink);
            *found = Connection{0, nullptr};
            return S_OK;
        }
        sink = found->sink;
        iConnections.erase(found);
    }
    // The pointer was copied out before the erase, so the release can wait until the lock is gone.
    // The cast only fits the count to Com_SafeCall, whose result is ignored.
    Com_SafeCall([&] { return static_cast<HRESULT>(sink->Release()); });
    return S_OK;
}

HRESULT Com_ConnectionPoint::EnumConnections(IEnumConnections** connections)
{
    if (connections != nullptr)
        *connections = nullptr;
    return E_NOTIMPL;
}

void Com_ConnectionPoint::ReleaseUnadvised()
{
    std::vector<IUnknown*> unadvised;
    {
        std::lock_guard<Com_ObjectLock> guard(iOwner.ObjectLock());
        // Another thread can take the lock between the round's end and this point and finish the
        // cleanup first; the list is then empty.
        if (iRounds != 0 || iUnadvised.empty())
            return;
        std::erase_if(iConnections, [](const Connection& c) { return c.sink == nullptr; });
        unadvised.swap(iUnadvised);
    }
    for (IUnknown* sink : unadvised)
        Com_SafeCall([&] {
            sink->Release();
            return S_OK;
        });
}

size_t Com_ConnectionPoint::SinkCount() const
{
    std::lock_guard<Com_ObjectLock> guard(iOwner.ObjectLock());
    // With three sinks advised and one unadvised in a running round, the list still has three
    // slots but the result is 2.
    return static_cast<size_t>(std::count_if(iConnections.begin(), iConnections.end(),
                                             [](const Connection& c) { return c.sink != nullptr; }));
}

HRESULT Com_ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** points)
{
    if (points != nullptr)
        *points = nullptr;
    return E_NOTIMPL;
}

HRESULT Com_ConnectionPointContainer::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
    if (point == nullptr)
        return E_POINTER;
    *point = nullptr;
    if (iOwner.IsDisconnected())
        return RPC_E_DISCONNECTED;
    // Points are tried in the order they were added, so the first of two with the same interface
    // wins.
    for (Com_ConnectionPoint* candidate : iPoints) {
        if (candidate->Interface() == iid) {
            candidate->AddRef();
            *point = candidate;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}
