// Connection points: how an object calls back into its clients. A client
// finds a point by the callback interface (IConnectionPointContainer) and
// advises its sink there (IConnectionPoint); the owner calls every sink
// through CallSinks under its object lock.
#ifndef COM_CONNECTION_POINT_H
#define COM_CONNECTION_POINT_H

#include <initializer_list>
#include <vector>

#include "Com_Object.h"

inline constexpr IID IID_IConnectionPointContainer = {
    0xA6273746, 0xDD03, 0x4D39, {0xB0, 0xF4, 0x4E, 0x7F, 0xA0, 0xD2, 0xAC, 0x28}};
inline constexpr IID IID_IConnectionPoint = {
    0x9F0FADF3, 0xEEC8, 0x4935, {0x82, 0x23, 0x6F, 0x4F, 0x32, 0x85, 0x66, 0x25}};

// Enumerators of points and connections are not offered (E_NOTIMPL).
class IEnumConnectionPoints;
class IEnumConnections;
class IConnectionPointContainer;

class IConnectionPoint : public IUnknown
{
public:
    // The callback interface of the point.
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    // Connects `sink`, which must have the point's interface; `*cookie`
    // names the connection for Unadvise.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown
{
public:
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// One connection point of an object, a member of the object. Its
// reference count is the object's; its own identity answers only
// IUnknown and IConnectionPoint. Sinks are kept and called under the
// owner's object lock and released when the point goes.
class Com_ConnectionPoint final : public IConnectionPoint
{
public:
    // `owner` is the object the point belongs to, `container` its
    // IConnectionPointContainer, `iid` the callback interface.
    Com_ConnectionPoint(Com_ObjectRoot& owner, IConnectionPointContainer& container, REFIID iid);
    ~Com_ConnectionPoint();
    Com_ConnectionPoint(const Com_ConnectionPoint&) = delete;
    Com_ConnectionPoint& operator=(const Com_ConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID iid, void** result) override;
    ULONG AddRef() override { return iContainer.AddRef(); }
    ULONG Release() override { return iContainer.Release(); }

    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** connections) override;

    const IID& Interface() const { return iIid; }
    size_t SinkCount() const;

    // Calls `call(Sink*)` for every sink in advise order under the owner's
    // object lock. A sink that throws gives RPC_E_SERVERFAULT. After each
    // call `next(result, threw)` says whether to go on. Returns the last
    // call's result, S_OK when there was no sink. A sink may unadvise
    // itself or another during its call: it is not destroyed before the
    // round ends (note 1).
    template <class Sink, class Call, class Next>
    HRESULT CallSinks(Call&& call, Next&& next)
    {
        HRESULT last = S_OK;
        {
            std::lock_guard<Com_ObjectLock> guard(iOwner.ObjectLock());
            ++iRounds;
            // A sink advised during the round waits for the next one.
            const size_t count = iConnections.size();
            for (size_t i = 0; i < count; ++i) {
                IUnknown* unknown = iConnections[i].sink;
                if (unknown == nullptr)
                    continue; // unadvised during the round
                Sink* sink = static_cast<Sink*>(unknown);
                bool threw = false;
                try {
                    last = call(sink);
                } catch (...) {
                    // The sink's exception stays here (see Com_SafeCall).
                    last = RPC_E_SERVERFAULT;
                    threw = true;
                }
                if (!next(last, threw))
                    break;
            }
            if (--iRounds != 0 || iUnadvised.empty())
                return last;
        }
        ReleaseUnadvised();
        return last;
    }

    // The rule of the callbacks: stop after the first sink that answers
    // other than S_OK; a sink that throws does not stop the others.
    template <class Sink, class Call>
    HRESULT CallSinks(Call&& call)
    {
        return CallSinks<Sink>(std::forward<Call>(call),
                               [](HRESULT hr, bool threw) { return hr == S_OK || threw; });
    }

private:
    struct Connection
    {
        DWORD cookie;
        IUnknown* sink; // the sink's interface of the point, one reference
    };

    // After the last running round: the emptied slots go, and the
    // references of the sinks unadvised meanwhile are given back, outside
    // the object lock. Nothing is done while another round has begun since:
    // its end does it.
    void ReleaseUnadvised();

    Com_ObjectRoot& iOwner;
    IConnectionPointContainer& iContainer;
    IID iIid;
    // In advise order; while a round runs, an unadvised sink leaves its
    // slot empty (cookie 0, no sink) and its reference in iUnadvised.
    std::vector<Connection> iConnections;
    std::vector<IUnknown*> iUnadvised;
    // Rounds running on the thread that holds the object lock (a sink may
    // call the point again).
    int iRounds = 0;
    DWORD iLastCookie = 0;
};

// IConnectionPointContainer over the object's points, for a class that
// derives from it and lists the points (members) it offers.
class Com_ConnectionPointContainer : public IConnectionPointContainer
{
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

protected:
    // `owner` is the object itself (its root).
    explicit Com_ConnectionPointContainer(Com_ObjectRoot* owner) : iOwner(*owner) {}
    ~Com_ConnectionPointContainer() = default;
    Com_ConnectionPointContainer(const Com_ConnectionPointContainer&) = delete;
    Com_ConnectionPointContainer& operator=(const Com_ConnectionPointContainer&) = delete;
    void AddConnectionPoint(Com_ConnectionPoint& point) { iPoints.push_back(&point); }

private:
    Com_ObjectRoot& iOwner;
    std::vector<Com_ConnectionPoint*> iPoints;
};

// Note 1: sinks that unadvise while they are called.
// A sink called back may unadvise itself or another sink (on this thread:
// the object lock is recursive). While a round runs, Unadvise only empties
// the sink's slot and keeps the point's reference on it: the list does not
// move under the loop, so no sink is skipped, none is destroyed while it
// is being called, and a sink unadvised before its turn is no longer
// called. When the last round ends, the slots go and those references are
// given back, after the object lock is released, since a sink's last
// Release runs its owner's code. A round thus costs no reference count
// per sink, nor a copy of the list.

#endif
