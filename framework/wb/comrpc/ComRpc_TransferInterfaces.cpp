// Data transfer and callbacks on the wire: IDataObject and IAdviseSink,
// IConnectionPointContainer and IConnectionPoint, and the OPC sinks
// IOPCDataCallback and IOPCShutdown (argument lists as
// ComRpc_Marshal_internal.h's note 1 has them; note 1 below for what does
// not travel).
#include "ComRpc_Marshal_internal.h"

#include <algorithm>
#include <cstring>

using namespace ComRpc_Marshal;

namespace {

// A medium of the stub, given back when the call is done (unless the
// method took it).
struct OwnedMedium
{
    // Starts as TYMED_NULL because the destructor calls ReleaseStgMedium on every path, also when
    // decoding stops before a medium has been read; an empty medium gives that call nothing to
    // free.
    STGMEDIUM v{TYMED_NULL, nullptr, nullptr};
    // Keeps two cases apart: the caller passed no medium at all (false, the method gets nullptr),
    // or it passed one that is empty (true, the method gets a medium of TYMED_NULL).
    bool given = false;
    ~OwnedMedium() { ReleaseStgMedium(&v); }
    bool Get(ComRpc_Decoder& in)
    {
        if (!GetFlag(in, given))
            return false;
        // No medium is a success, not a decoding error. The proxies write the pair in the same
        // order: the flag, then the medium if the flag is set.
        return !given || ComRpc_GetMedium(in, v);
    }
    STGMEDIUM* Pointer() { return given ? &v : nullptr; }
};

// IDataObject ----------------------------------------------------------

bool StubDataObject(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                    ComRpc_Encoder& reply)
{
    // The cast checks nothing at run time; it holds because kInterfaces pairs this stub with
    // IID_IDataObject. Method numbers start at 3, after the three methods of IUnknown. Each case
    // reads its arguments in the order in which DataObjectProxy writes them, so a change to one
    // side needs the same change on the other. A number without a case ends in false with nothing
    // written to the reply.
    auto* self = static_cast<IDataObject*>(object);
    std::optional<FORMATETC> format;
    switch (method) {
    case 3: { // GetData
        // Tells whether the caller gave a pointer for the result. The object gets a null pointer
        // when the caller passed one, so it answers that case itself, and no medium is written
        // that the proxy would not read.
        bool wantMedium = false;
        COMRPC_DECODED(GetOptional(in, format) && GetFlag(in, wantMedium));
        OwnedMedium medium;
        StubReply r(self->GetData(Pointer(format), wantMedium ? &medium.v : nullptr));
        // ComRpc_PutMedium refuses kinds other than TYMED_NULL and TYMED_HGLOBAL, so the object
        // can succeed and its medium still not travel; Check hands that outcome to the reply. The
        // bytes are copied into the reply, so `medium` can release its own block on return.
        if (r.Succeeded() && wantMedium)
            r.Check(ComRpc_PutMedium(r.Out(), medium.v));
        return r.Commit(reply);
    }
    case 4: { // GetDataHere
        // The medium goes both ways here: the caller's block comes in, the object writes into this
        // copy, and the copy goes back for the proxy to put into the caller's own block.
        OwnedMedium medium;
        COMRPC_DECODED(GetOptional(in, format) && medium.Get(in));
        StubReply r(self->GetDataHere(Pointer(format), medium.Pointer()));
        if (r.Succeeded() && medium.given)
            r.Check(ComRpc_PutMedium(r.Out(), medium.v));
        return r.Commit(reply);
    }
    case 5: { // QueryGetData
        COMRPC_DECODED(GetOptional(in, format));
        return StubReply(self->QueryGetData(Pointer(format))).Commit(reply);
    }
    case 6: { // GetCanonicalFormatEtc
        bool wantCanonical = false;
        COMRPC_DECODED(GetOptional(in, format) && GetFlag(in, wantCanonical));
        // Zeroed first, so that an object which succeeds without filling in every field still
        // sends defined values.
        FORMATETC canonical{0, nullptr, 0, 0, 0};
        StubReply r(self->GetCanonicalFormatEtc(Pointer(format),
                                                wantCanonical ? &canonical : nullptr));
        if (r.Succeeded())
            r.Value(wantCanonical, canonical);
        return r.Commit(reply);
    }
    case 7: { // SetData
        // Ownership of the decoded copy depends on the outcome. When the object fails, or
        // `release` is 0, the copy stays here and the destructor frees it. When it succeeds with
        // `release` set, v is emptied without being released, since otherwise the block would be
        // freed under the object that now owns it.
        OwnedMedium medium;
        BOOL release = 0;
        COMRPC_DECODED(GetOptional(in, format) && medium.Get(in) && in.GetI32(release));
        StubReply r(self->SetData(Pointer(format), medium.Pointer(), release));
        // With `release` the method took the medium when it succeeded.
        if (r.Succeeded() && release)
            medium.v = STGMEDIUM{TYMED_NULL, nullptr, nullptr};
        return r.Commit(reply);
    }
    case 8: { // EnumFormatEtc
        DWORD direction = 0;
        bool wantEnum = false;
        COMRPC_DECODED(in.GetU32(direction) && GetFlag(in, wantEnum));
        IEnumFORMATETC* formats = nullptr;
        return StubReply(self->EnumFormatEtc(direction, wantEnum ? &formats : nullptr))
            .Commit(reply);
    }
    case 9: { // DAdvise
        DWORD advf = 0;
        Held sink;
        bool wantConnection = false;
        // The sink is requested as IID_IAdviseSink, which is what makes the later static_cast from
        // sink.p correct. Held covers the length of the call; by the rules of COM, an object that
        // keeps the sink longer takes its own reference.
        COMRPC_DECODED(GetOptional(in, format) && in.GetU32(advf) &&
                       sink.Get(port, in, IID_IAdviseSink) && GetFlag(in, wantConnection));
        DWORD connection = 0;
        StubReply r(self->DAdvise(Pointer(format), advf, static_cast<IAdviseSink*>(sink.p),
                                  wantConnection ? &connection : nullptr));
        if (r.Succeeded())
            r.Value(wantConnection, connection);
        return r.Commit(reply);
    }
    case 10: { // DUnadvise
        DWORD connection = 0;
        COMRPC_DECODED(in.GetU32(connection));
        return StubReply(self->DUnadvise(connection)).Commit(reply);
    }
    case 11: { // EnumDAdvise
        bool wantEnum = false;
        COMRPC_DECODED(GetFlag(in, wantEnum));
        IEnumSTATDATA* advises = nullptr;
        return StubReply(self->EnumDAdvise(wantEnum ? &advises : nullptr)).Commit(reply);
    }
    }
    return false;
}

// A format whose target device would be lost on the way (note 1).
bool HasDevice(const FORMATETC* format) { return format != nullptr && format->ptd != nullptr; }

// Each method encodes its arguments and sends them under the number that StubDataObject switches
// on. The methods that take a format test it with HasDevice before they encode anything, so such a
// refusal is decided locally and the peer never sees the call.
class DataObjectProxy : public ProxyBase<IDataObject>
{
public:
    using ProxyBase::ProxyBase;

    // The medium is filled from the reply by ReadMedium. When the format is refused here, the
    // caller's medium is left as it was.
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (HasDevice(format))
            return DV_E_DVTARGETDEVICE;
        ComRpc_Encoder c;
        PutOptional(c, format);
        PutFlag(c, medium != nullptr);
        return Call(3, c, [&](ProxyOuts& o) { return ReadMedium(o, medium); });
    }
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (HasDevice(format))
            return DV_E_DVTARGETDEVICE;
        ComRpc_Encoder c;
        PutOptional(c, format);
        PutFlag(c, medium != nullptr);
        // A kind of medium that cannot travel is refused before the call. What has been encoded by
        // then is dropped with the local encoder.
        if (medium != nullptr && !ComRpc_PutMedium(c, *medium))
            return DV_E_TYMED;
        return Call(4, c, [&](ProxyOuts& o) {
            if (medium == nullptr)
                return true;
            // The answer is decoded into a medium of its own, because ComRpc_GetMedium overwrites
            // its target with a new handle. With GetDataHere the caller supplies the storage and
            // expects its own handle to stay and its contents to change, so the bytes are copied
            // across and this temporary block is freed.
            STGMEDIUM filled{TYMED_NULL, nullptr, nullptr};
            if (!ComRpc_GetMedium(o.In(), filled))
                return false;
            CopyInto(filled, *medium);
            ReleaseStgMedium(&filled);
            return true;
        });
    }
    HRESULT QueryGetData(FORMATETC* format) override
    {
        if (HasDevice(format))
            return DV_E_DVTARGETDEVICE;
        ComRpc_Encoder c;
        PutOptional(c, format);
        return Call(5, c);
    }
    HRESULT GetCanonicalFormatEtc(FORMATETC* format, FORMATETC* canonical) override
    {
        if (HasDevice(format)) {
            // COM callers expect out values to be defined after a failure too. No reply will
            // arrive to set this one, so the local refusal clears it.
            if (canonical != nullptr)
                *canonical = FORMATETC{0, nullptr, 0, 0, 0};
            return DV_E_DVTARGETDEVICE;
        }
        ComRpc_Encoder c;
        PutOptional(c, format);
        // The stub reads a flag after the format, yet no PutFlag stands here: ValueOut hands the
        // pointer to CallOuts, which deals with the flag as well as the result. An extra PutFlag
        // would shift what the stub reads. DAdvise and the other users of CallOuts follow the same
        // pattern.
        return CallOuts(6, c, ValueOut{canonical});
    }
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override
    {
        if (HasDevice(format))
            return DV_E_DVTARGETDEVICE;
        ComRpc_Encoder c;
        PutOptional(c, format);
        PutFlag(c, medium != nullptr);
        if (medium != nullptr && !ComRpc_PutMedium(c, *medium))
            return DV_E_TYMED;
        // The flag travels as given, because the object on the other side applies the ownership
        // rule to its own copy. With `release` set and S_OK there are two blocks and two owners:
        // the object keeps the decoded one, and the caller's is freed below. After a failure the
        // caller still owns its medium.
        c.PutI32(release);
        HRESULT hr = Call(7, c);
        // The receiver took its own copy; the caller's medium was handed
        // over.
        if (SUCCEEDED(hr) && release && medium != nullptr)
            ReleaseStgMedium(medium);
        return hr;
    }
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override
    {
        ComRpc_Encoder c;
        c.PutU32(direction);
        PutFlag(c, formats != nullptr);
        Reset(formats);
        return Call(8, c);
    }
    HRESULT DAdvise(FORMATETC* format, DWORD advf, IAdviseSink* sink, DWORD* connection) override
    {
        if (HasDevice(format)) {
            // As with the canonical format above: no reply comes, so the connection number is
            // cleared here.
            if (connection != nullptr)
                *connection = 0;
            return DV_E_DVTARGETDEVICE;
        }
        ComRpc_Encoder c;
        PutOptional(c, format);
        c.PutU32(advf);
        // The interface named here has to be the one the stub asks for in its DAdvise case, and
        // the sink has to stand between the advise flags and the flag for the connection.
        ComRpc_PutInterface(Port(), c, sink, IID_IAdviseSink);
        return CallOuts(9, c, ValueOut{connection});
    }
    HRESULT DUnadvise(DWORD connection) override
    {
        // The number is passed back unchanged; it has a meaning only to the object that handed it
        // out in DAdvise.
        ComRpc_Encoder c;
        c.PutU32(connection);
        return Call(10, c);
    }
    HRESULT EnumDAdvise(IEnumSTATDATA** advises) override
    {
        ComRpc_Encoder c;
        PutFlag(c, advises != nullptr);
        Reset(advises);
        return Call(11, c);
    }

private:
    // Used by GetData. With a null `medium` the stub has written nothing, so nothing may be read.
    // Otherwise the medium is filled directly, and OnFailure registers its release in case the
    // call still fails afterwards: a caller that sees a failed HRESULT does not expect a block it
    // has to free.
    static bool ReadMedium(ProxyOuts& o, STGMEDIUM* medium)
    {
        if (medium == nullptr)
            return true;
        if (!ComRpc_GetMedium(o.In(), *medium))
            return false;
        o.OnFailure([medium] { ReleaseStgMedium(medium); });
        return true;
    }
    // The bytes of `from` into the caller's block, as far as it reaches.
    static void CopyInto(const STGMEDIUM& from, STGMEDIUM& to)
    {
        // Anything but two real memory blocks is left alone without an error, so GetDataHere still
        // reports the object's result and the caller's medium is unchanged.
        if (from.tymed != TYMED_HGLOBAL || to.tymed != TYMED_HGLOBAL || to.hGlobal == nullptr ||
            from.hGlobal == nullptr)
            return;
        // The smaller size bounds both the read and the write. An answer of 64 bytes for a block
        // of 100 changes the first 64 and leaves the other 36; an answer of 100 for a block of 64
        // is cut to 64.
        const size_t size = std::min(WB_GlobalSize(from.hGlobal), WB_GlobalSize(to.hGlobal));
        std::memcpy(WB_GlobalLock(to.hGlobal), WB_GlobalLock(from.hGlobal), size);
        WB_GlobalUnlock(from.hGlobal);
        WB_GlobalUnlock(to.hGlobal);
    }
};

// IAdviseSink ----------------------------------------------------------

bool StubAdviseSink(ComRpc_Port&, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                    ComRpc_Encoder& reply)
{
    // The sink's methods return nothing, so there is no result to pass on. The known methods leave
    // the switch with `break` and share the S_OK reply at the end, which tells the proxy that the
    // call was made; an unknown number returns false before that.
    auto* self = static_cast<IAdviseSink*>(object);
    switch (method) {
    case 3: { // OnDataChange
        std::optional<FORMATETC> format;
        OwnedMedium medium;
        // Format and medium belong to this case and are gone when it ends, before the reply is
        // written. A sink that wants the data later has to copy it during the call.
        COMRPC_DECODED(GetOptional(in, format) && medium.Get(in));
        self->OnDataChange(Pointer(format), medium.Pointer());
        break;
    }
    case 4: { // OnViewChange
        DWORD aspect = 0;
        LONG index = 0;
        COMRPC_DECODED(in.GetU32(aspect) && in.GetI32(index));
        self->OnViewChange(aspect, index);
        break;
    }
    case 5: // OnSave
        COMRPC_DECODED(true);
        self->OnSave();
        break;
    case 6: // OnClose
        COMRPC_DECODED(true);
        self->OnClose();
        break;
    default:
        return false;
    }
    return StubReply(S_OK).Commit(reply);
}

// The interface's methods are void, so the result of Call is dropped and a call that fails goes
// unreported to the notifying code.
class AdviseSinkProxy : public ProxyBase<IAdviseSink>
{
public:
    using ProxyBase::ProxyBase;

    // A medium the wire does not carry reaches the sink as none.
    void OnDataChange(FORMATETC* format, STGMEDIUM* medium) override
    {
        ComRpc_Encoder c;
        PutOptional(c, format);
        PutFlag(c, medium != nullptr);
        if (medium != nullptr && !ComRpc_PutMedium(c, *medium))
            ComRpc_PutMedium(c, STGMEDIUM{TYMED_NULL, nullptr, nullptr});
        Call(3, c);
    }
    void OnViewChange(DWORD aspect, LONG index) override
    {
        ComRpc_Encoder c;
        c.PutU32(aspect);
        c.PutI32(index);
        Call(4, c);
    }
    void OnSave() override
    {
        ComRpc_Encoder c;
        Call(5, c);
    }
    void OnClose() override
    {
        ComRpc_Encoder c;
        Call(6, c);
    }
};

// IOPCDataCallback -----------------------------------------------------

bool StubDataCallback(ComRpc_Port&, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                      ComRpc_Encoder& reply)
{
    auto* self = static_cast<IOPCDataCallback*>(object);
    // Shared by the cases, which use different parts: OnDataChange and OnReadComplete use all of
    // them, OnWriteComplete leaves out `quality`, and OnCancelComplete takes just the transaction
    // and the group.
    DWORD transaction = 0, count = 0;
    OPCHANDLE group = 0;
    HRESULT quality = 0, error = 0;
    InArray<OPCHANDLE> clients;
    InArray<HRESULT> errors;
    switch (method) {
    case 3:   // OnDataChange
    case 4: { // OnReadComplete
        InArray<VARIANT> values;
        InArray<WORD> qualities;
        InArray<FILETIME> times;
        // The count comes before the arrays because each of them is read against it. The five
        // arrays run in parallel: with a count of 2, index 1 of clients, values, qualities, times
        // and errors all describe the second item.
        COMRPC_DECODED(in.GetU32(transaction) && in.GetU32(group) && in.GetI32(quality) &&
                       in.GetI32(error) && in.GetU32(count) && clients.Get(in, count) &&
                       values.Get(in, count) && qualities.Get(in, count) &&
                       times.Get(in, count) && errors.Get(in, count));
        // Both notifications have the same arguments on the wire, so one decoding serves them and
        // the method number picks the call.
        return StubReply(method == 3 ? self->OnDataChange(transaction, group, quality, error, count,
                                                          clients.p, values.p, qualities.p,
                                                          times.p, errors.p)
                                     : self->OnReadComplete(transaction, group, quality, error,
                                                            count, clients.p, values.p,
                                                            qualities.p, times.p, errors.p))
            .Commit(reply);
    }
    case 5: { // OnWriteComplete
        // One HRESULT stands before the count here, not two as in the cases above. Reading a
        // quality as well would take the count for the error and shift everything behind it.
        COMRPC_DECODED(in.GetU32(transaction) && in.GetU32(group) && in.GetI32(error) &&
                       in.GetU32(count) && clients.Get(in, count) && errors.Get(in, count));
        return StubReply(
                   self->OnWriteComplete(transaction, group, error, count, clients.p, errors.p))
            .Commit(reply);
    }
    case 6: { // OnCancelComplete
        COMRPC_DECODED(in.GetU32(transaction) && in.GetU32(group));
        return StubReply(self->OnCancelComplete(transaction, group)).Commit(reply);
    }
    }
    return false;
}

class DataCallbackProxy : public ProxyBase<IOPCDataCallback>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                         HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                         VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                         HRESULT* pErrors) override
    {
        // Shares Values with OnReadComplete; the method number is the one difference between the
        // two on the wire.
        return Values(3, dwTransid, hGroup, hrMasterquality, hrMastererror, dwCount,
                      phClientItems, pvValues, pwQualities, pftTimeStamps, pErrors);
    }
    HRESULT OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                           HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                           VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                           HRESULT* pErrors) override
    {
        return Values(4, dwTransid, hGroup, hrMasterquality, hrMastererror, dwCount,
                      phClientItems, pvValues, pwQualities, pftTimeStamps, pErrors);
    }
    HRESULT OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr,
                            DWORD dwCount, OPCHANDLE* pClienthandles, HRESULT* pErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwTransid);
        c.PutU32(hGroup);
        c.PutI32(hrMastererr);
        c.PutU32(dwCount);
        PutArray(c, pClienthandles, dwCount);
        PutArray(c, pErrors, dwCount);
        return Call(5, c);
    }
    HRESULT OnCancelComplete(DWORD dwTransid, OPCHANDLE hGroup) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwTransid);
        c.PutU32(hGroup);
        return Call(6, c);
    }

private:
    // Writes the arguments in the order StubDataCallback reads them for methods 3 and 4. The count
    // has to precede the arrays, since the stub needs it to read them.
    HRESULT Values(uint16_t method, DWORD transaction, OPCHANDLE group, HRESULT quality,
                   HRESULT error, DWORD count, OPCHANDLE* clients, VARIANT* values,
                   WORD* qualities, FILETIME* times, HRESULT* errors)
    {
        ComRpc_Encoder c;
        c.PutU32(transaction);
        c.PutU32(group);
        c.PutI32(quality);
        c.PutI32(error);
        c.PutU32(count);
        PutArray(c, clients, count);
        // The variants are the array whose outcome is tested, because a VARIANT can hold a type
        // that the encoder does not carry. Returning before Call means that nothing is sent: the
        // sink gets the whole batch or no notification, never a part of it.
        if (!PutArray(c, values, count))
            return DISP_E_BADVARTYPE;
        PutArray(c, qualities, count);
        PutArray(c, times, count);
        PutArray(c, errors, count);
        return Call(method, c);
    }
};

// IOPCShutdown ---------------------------------------------------------

bool StubShutdown(ComRpc_Port&, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                  ComRpc_Encoder& reply)
{
    // The interface has one method of its own, so a single test takes the place of a switch.
    if (method != 3)
        return false;
    // Holds the decoded string for the length of the call. The object has to copy the reason if it
    // needs it after ShutdownRequest returns.
    Owned<LPOLESTR> reason;
    COMRPC_DECODED(in.GetString(reason.v));
    return StubReply(static_cast<IOPCShutdown*>(object)->ShutdownRequest(reason.v)).Commit(reply);
}

class ShutdownProxy : public ProxyBase<IOPCShutdown>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT ShutdownRequest(LPCOLESTR szReason) override
    {
        ComRpc_Encoder c;
        c.PutString(szReason);
        return Call(3, c);
    }
};

// IConnectionPointContainer --------------------------------------------

bool StubContainer(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                   ComRpc_Encoder& reply)
{
    auto* self = static_cast<IConnectionPointContainer*>(object);
    switch (method) {
    case 3: { // EnumConnectionPoints
        bool wantEnum = false;
        COMRPC_DECODED(GetFlag(in, wantEnum));
        IEnumConnectionPoints* points = nullptr;
        return StubReply(self->EnumConnectionPoints(wantEnum ? &points : nullptr)).Commit(reply);
    }
    case 4: { // FindConnectionPoint
        IID iid{};
        bool wantPoint = false;
        COMRPC_DECODED(in.GetGuid(iid) && GetFlag(in, wantPoint));
        // Holds the reference that FindConnectionPoint hands out until ComRpc_PutInterface has
        // dealt with it. Two identifiers are in play: `iid` names the outgoing interface the
        // caller is looking for, while IID_IConnectionPoint is the type of the pointer that goes
        // back.
        Held point;
        StubReply r(self->FindConnectionPoint(iid, wantPoint ? point.Out<IConnectionPoint>()
                                                             : nullptr));
        if (r.Succeeded() && wantPoint)
            ComRpc_PutInterface(port, r.Out(), point.p, IID_IConnectionPoint);
        return r.Commit(reply);
    }
    }
    return false;
}

class ContainerProxy : public ProxyBase<IConnectionPointContainer>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        ComRpc_Encoder c;
        PutFlag(c, points != nullptr);
        Reset(points);
        return Call(3, c);
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        ComRpc_Encoder c;
        c.PutGuid(iid);
        return CallOuts(4, c, InterfaceOut{point, IID_IConnectionPoint});
    }
};

// IConnectionPoint -----------------------------------------------------

bool StubPoint(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
               ComRpc_Encoder& reply)
{
    auto* self = static_cast<IConnectionPoint*>(object);
    switch (method) {
    case 3: { // GetConnectionInterface
        bool wantIid = false;
        COMRPC_DECODED(GetFlag(in, wantIid));
        // Zeroed so that the reply carries a defined value even if the object succeeds without
        // setting it. It is written only when asked for, which matches the proxy's test for a null
        // pointer.
        IID iid{};
        StubReply r(self->GetConnectionInterface(wantIid ? &iid : nullptr));
        if (r.Succeeded() && wantIid)
            r.Out().PutGuid(iid);
        return r.Commit(reply);
    }
    case 4: { // GetConnectionPointContainer
        bool wantContainer = false;
        COMRPC_DECODED(GetFlag(in, wantContainer));
        // Declared before the reply, so it outlives it and the reference is still held when the
        // reply is committed.
        Held container;
        StubReply r(self->GetConnectionPointContainer(
            wantContainer ? container.Out<IConnectionPointContainer>() : nullptr));
        if (r.Succeeded() && wantContainer)
            ComRpc_PutInterface(port, r.Out(), container.p, IID_IConnectionPointContainer);
        return r.Commit(reply);
    }
    case 5: { // Advise
        Held sink;
        bool wantCookie = false;
        COMRPC_DECODED(sink.Get(port, in, IID_IUnknown) && GetFlag(in, wantCookie));
        // The cookie is chosen by the object and goes through as a plain number, which Unadvise
        // later brings back unchanged.
        DWORD cookie = 0;
        StubReply r(self->Advise(sink.p, wantCookie ? &cookie : nullptr));
        if (r.Succeeded())
            r.Value(wantCookie, cookie);
        return r.Commit(reply);
    }
    case 6: { // Unadvise
        DWORD cookie = 0;
        COMRPC_DECODED(in.GetU32(cookie));
        return StubReply(self->Unadvise(cookie)).Commit(reply);
    }
    case 7: { // EnumConnections
        bool wantEnum = false;
        COMRPC_DECODED(GetFlag(in, wantEnum));
        IEnumConnections* connections = nullptr;
        return StubReply(self->EnumConnections(wantEnum ? &connections : nullptr)).Commit(reply);
    }
    }
    return false;
}

class PointProxy : public ProxyBase<IConnectionPoint>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT GetConnectionInterface(IID* iid) override
    {
        ComRpc_Encoder c;
        PutFlag(c, iid != nullptr);
        // A null pointer was announced as "not wanted", so the stub sends no GUID and the lambda
        // succeeds without reading one. This method uses Call with its own reader, and therefore
        // writes its flag itself.
        return Call(3, c, [&](ProxyOuts& o) { return iid == nullptr || o.In().GetGuid(*iid); });
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        ComRpc_Encoder c;
        // The encoder looks empty although the stub reads a flag; that flag comes with
        // InterfaceOut, as for the other calls through CallOuts.
        return CallOuts(4, c, InterfaceOut{container, IID_IConnectionPointContainer});
    }
    // The sink travels as IUnknown: the point asks it for its own
    // interface, which the peer answers with a target of that interface.
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
        ComRpc_Encoder c;
        ComRpc_PutInterface(Port(), c, sink, IID_IUnknown);
        return CallOuts(5, c, ValueOut{cookie});
    }
    HRESULT Unadvise(DWORD cookie) override
    {
        ComRpc_Encoder c;
        c.PutU32(cookie);
        return Call(6, c);
    }
    HRESULT EnumConnections(IEnumConnections** connections) override
    {
        ComRpc_Encoder c;
        PutFlag(c, connections != nullptr);
        Reset(connections);
        return Call(7, c);
    }
};

// Ties each interface to its stub and its proxy. The number is one past the highest method number,
// counting the three of IUnknown: IDataObject has methods 3 to 11, so 12; IOPCShutdown has only
// method 3, so 4. A method added to a stub and proxy needs its number raised here as well.
const ComRpc_Interface kInterfaces[] = {
    {&IID_IDataObject, "IDataObject", 12, &StubDataObject, &Make<DataObjectProxy, IID_IDataObject>},
    {&IID_IAdviseSink, "IAdviseSink", 7, &StubAdviseSink, &Make<AdviseSinkProxy, IID_IAdviseSink>},
    {&IID_IOPCDataCallback, "IOPCDataCallback", 7, &StubDataCallback,
     &Make<DataCallbackProxy, IID_IOPCDataCallback>},
    {&IID_IOPCShutdown, "IOPCShutdown", 4, &StubShutdown, &Make<ShutdownProxy, IID_IOPCShutdown>},
    {&IID_IConnectionPointContainer, "IConnectionPointContainer", 5, &StubContainer,
     &Make<ContainerProxy, IID_IConnectionPointContainer>},
    {&IID_IConnectionPoint, "IConnectionPoint", 8, &StubPoint,
     &Make<PointProxy, IID_IConnectionPoint>},
};

} // namespace

std::span<const ComRpc_Interface> ComRpc_TransferInterfaces()
{
    // The span refers to the constant table above, which lives as long as the program, so callers
    // may keep it.
    return kInterfaces;
}

// Notes
// 1. The enumerators of formats, advise connections, connection points and
//    connections are not offered here (their interfaces are declared
//    only), so their out pointers never travel: the stub's object answers
//    E_NOTIMPL and the caller's pointer stays null. Target devices of a
//    FORMATETC do not travel either: the data object's proxy refuses a
//    format with one (DV_E_DVTARGETDEVICE) rather than send it without,
//    which would ask for another format than the caller's; the server never
//    makes one.
