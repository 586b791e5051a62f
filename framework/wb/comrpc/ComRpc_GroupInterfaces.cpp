// The group's interfaces on the wire: IOPCGroupStateMgt, IOPCItemMgt,
// IOPCSyncIO, IOPCAsyncIO and IOPCAsyncIO2 (argument lists as
// ComRpc_Marshal_internal.h's note 1 has them).
#include "ComRpc_Marshal_internal.h"

using namespace ComRpc_Marshal;

namespace {

// IOPCGroupStateMgt ----------------------------------------------------

bool StubState(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
               ComRpc_Encoder& reply)
{
    // As in the enumerators' stubs, object may be null for a decoding alone, so self is first used
    // after COMRPC_DECODED.
    auto* self = static_cast<IOPCGroupStateMgt*>(object);
    switch (method) {
    case 3: { // GetState
        // One flag for each out pointer of GetState, in the order of its parameters: want[0] is
        // the update rate, want[7] the server's group handle.
        bool want[8] = {};
        bool decoded = true;
        // Once a flag fails to decode, the && keeps the loop from reading on, and the remaining
        // flags stay false.
        for (bool& flag : want)
            decoded = decoded && GetFlag(in, flag);
        COMRPC_DECODED(decoded);
        DWORD rate = 0;
        BOOL active = 0;
        // GetState allocates the name for its caller, which here is the stub, so it sits in an
        // Owned and not in a bare pointer.
        Owned<LPOLESTR> name;
        LONG bias = 0;
        FLOAT deadband = 0;
        LCID lcid = 0;
        OPCHANDLE client = 0, server = 0;
        StubReply r(self->GetState(want[0] ? &rate : nullptr, want[1] ? &active : nullptr,
                                   want[2] ? &name.v : nullptr, want[3] ? &bias : nullptr,
                                   want[4] ? &deadband : nullptr, want[5] ? &lcid : nullptr,
                                   want[6] ? &client : nullptr, want[7] ? &server : nullptr));
        // The values go out in the order of the ValueOut list in StateProxy::GetState. The reader
        // has no names to go by, so both lists have to change together.
        if (r.Succeeded()) {
            r.Value(want[0], rate);
            r.Value(want[1], active);
            r.Value(want[2], name.v);
            r.Value(want[3], bias);
            r.Value(want[4], deadband);
            r.Value(want[5], lcid);
            r.Value(want[6], client);
            r.Value(want[7], server);
        }
        return r.Commit(reply);
    }
    case 4: { // SetState
        // An optional keeps a null pointer apart from a pointer to zero. For active, null leaves
        // the group's state as it is, while a pointer to 0 switches the group off.
        std::optional<DWORD> rate;
        bool wantRevised = false;
        std::optional<BOOL> active;
        std::optional<LONG> bias;
        std::optional<FLOAT> deadband;
        std::optional<LCID> lcid;
        std::optional<OPCHANDLE> client;
        // The flag for the revised rate comes second, between the requested rate and active,
        // because the arguments travel in the order of SetState's parameters.
        COMRPC_DECODED(GetOptional(in, rate) && GetFlag(in, wantRevised) &&
                       GetOptional(in, active) && GetOptional(in, bias) &&
                       GetOptional(in, deadband) && GetOptional(in, lcid) &&
                       GetOptional(in, client));
        DWORD revised = 0;
        // Pointer turns each optional back into what the caller passed: the address of the value,
        // or null for one left out.
        StubReply r(self->SetState(Pointer(rate), wantRevised ? &revised : nullptr,
                                   Pointer(active), Pointer(bias), Pointer(deadband),
                                   Pointer(lcid), Pointer(client)));
        if (r.Succeeded())
            r.Value(wantRevised, revised);
        return r.Commit(reply);
    }
    case 5: { // SetName
        Owned<LPOLESTR> name;
        COMRPC_DECODED(in.GetString(name.v));
        return StubReply(self->SetName(name.v)).Commit(reply);
    }
    case 6: { // CloneGroup
        Owned<LPOLESTR> name;
        IID iid{};
        bool wantGroup = false;
        // The iid has two uses: CloneGroup is asked for that interface, and the reply then exports
        // the new group under it, so the client gets a proxy of the kind it named.
        COMRPC_DECODED(in.GetString(name.v) && in.GetGuid(iid) && GetFlag(in, wantGroup));
        Held group;
        StubReply r(self->CloneGroup(name.v, iid, wantGroup ? group.Out<IUnknown>() : nullptr));
        // No interface is written when the clone failed or the caller gave no place for it;
        // group.p would then hold nothing to export.
        if (r.Succeeded() && wantGroup)
            ComRpc_PutInterface(port, r.Out(), group.p, iid);
        return r.Commit(reply);
    }
    }
    // Reached for a method number without a case of its own, which is thereby refused like
    // arguments that do not decode.
    return false;
}

// The client's side of StubState: each method writes its in arguments in the order the stub
// decodes them and names the place for each result. The numbers 3 to 6 are the stub's cases.
class StateProxy : public ProxyBase<IOPCGroupStateMgt>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT GetState(DWORD* pUpdateRate, BOOL* pActive, LPOLESTR* ppName, LONG* pTimeBias,
                     FLOAT* pPercentDeadband, LCID* pLCID, OPCHANDLE* phClientGroup,
                     OPCHANDLE* phServerGroup) override
    {
        ComRpc_Encoder c;
        // GetState has no in arguments, so the encoder is handed over empty; the eight flags the
        // stub reads come from CallOuts, one for each ValueOut, null pointers included.
        return CallOuts(3, c, ValueOut{pUpdateRate}, ValueOut{pActive}, ValueOut{ppName},
                        ValueOut{pTimeBias}, ValueOut{pPercentDeadband}, ValueOut{pLCID},
                        ValueOut{phClientGroup}, ValueOut{phServerGroup});
    }
    HRESULT SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                     LONG* pTimeBias, FLOAT* pPercentDeadband, LCID* pLCID,
                     OPCHANDLE* phClientGroup) override
    {
        ComRpc_Encoder c;
        PutOptional(c, pRequestedUpdateRate);
        // Written by hand, as the flag lies among the in arguments. CallOuts puts its flags behind
        // everything already encoded, which would not match the stub's order; hence plain Call
        // with its own reader below.
        PutFlag(c, pRevisedUpdateRate != nullptr);
        PutOptional(c, pActive);
        PutOptional(c, pTimeBias);
        PutOptional(c, pPercentDeadband);
        PutOptional(c, pLCID);
        PutOptional(c, phClientGroup);
        // The place may be null. The stub then sent no revised rate, since it was told so by the
        // flag.
        return Call(4, c, [&](ProxyOuts& o) { return o.Value(pRevisedUpdateRate); });
    }
    HRESULT SetName(LPCOLESTR szName) override
    {
        ComRpc_Encoder c;
        c.PutString(szName);
        return Call(5, c);
    }
    HRESULT CloneGroup(LPCOLESTR szName, REFIID riid, IUnknown** ppUnk) override
    {
        ComRpc_Encoder c;
        c.PutString(szName);
        c.PutGuid(riid);
        // riid travels as an argument and is also given to InterfaceOut, so that what comes back
        // is read as the interface that was asked for.
        return CallOuts(6, c, InterfaceOut{ppUnk, riid});
    }
};

// IOPCItemMgt ----------------------------------------------------------

bool StubItems(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
               ComRpc_Encoder& reply)
{
    auto* self = static_cast<IOPCItemMgt*>(object);
    DWORD count = 0;
    bool wantErrors = false;
    // Shared by the cases below, since the item methods other than CreateEnumerator answer with
    // one HRESULT for each item.
    OutArray<HRESULT> errors;
    switch (method) {
    case 3:   // AddItems
    // The two methods take the same item definitions and give the same results; ValidateItems has
    // one argument more, the blob flag.
    case 4: { // ValidateItems
        InItemDefs items;
        BOOL blobUpdate = 0;
        bool wantResults = false;
        // The && fixes the order of reading: count has to be known before the items it sizes. The
        // blob flag is read for method 4 alone; for method 3 the test on the left skips it, as
        // AddItems does not send it.
        COMRPC_DECODED(in.GetU32(count) && items.Get(in, count) &&
                       (method == 3 || in.GetI32(blobUpdate)) && GetFlag(in, wantResults) &&
                       GetFlag(in, wantErrors));
        OutArray<OPCITEMRESULT> results;
        // Set before the call, so that the arrays the object allocates have their length on record
        // whichever way the method answers.
        results.n = errors.n = count;
        StubReply r(method == 3
                        ? self->AddItems(count, items.p(), wantResults ? &results.p : nullptr,
                                         wantErrors ? &errors.p : nullptr)
                        : self->ValidateItems(count, items.p(), blobUpdate,
                                              wantResults ? &results.p : nullptr,
                                              wantErrors ? &errors.p : nullptr));
        if (r.Succeeded()) {
            // Both arrays are announced before either is written; then the results go first and
            // the errors second, as the proxy lists its ArrayOuts.
            r.ArraysRoom(count, std::pair{wantResults, results.p}, std::pair{wantErrors, errors.p});
            r.Array(wantResults, results.p, count);
            r.Array(wantErrors, errors.p, count);
        }
        return r.Commit(reply);
    }
    case 5:   // RemoveItems
    // RemoveItems and SetActiveState differ on the wire by one value, the active flag between the
    // handles and the errors flag.
    case 6: { // SetActiveState
        InArray<OPCHANDLE> handles;
        BOOL active = 0;
        COMRPC_DECODED(in.GetU32(count) && handles.Get(in, count) &&
                       (method == 5 || in.GetI32(active)) && GetFlag(in, wantErrors));
        errors.n = count;
        // A null place tells the object that the caller did not ask for the errors; the stub then
        // sends none either.
        HRESULT** place = wantErrors ? &errors.p : nullptr;
        StubReply r(method == 5 ? self->RemoveItems(count, handles.p, place)
                                : self->SetActiveState(count, handles.p, active, place));
        if (r.Succeeded())
            r.Array(wantErrors, errors.p, count);
        return r.Commit(reply);
    }
    case 7: { // SetClientHandles
        // One count serves both arrays, and the handles pair up by position. With a count of 3,
        // three server handles come first, then the three client handles for them.
        InArray<OPCHANDLE> handles, clients;
        COMRPC_DECODED(in.GetU32(count) && handles.Get(in, count) && clients.Get(in, count) &&
                       GetFlag(in, wantErrors));
        errors.n = count;
        StubReply r(self->SetClientHandles(count, handles.p, clients.p,
                                           wantErrors ? &errors.p : nullptr));
        if (r.Succeeded())
            r.Array(wantErrors, errors.p, count);
        return r.Commit(reply);
    }
    // Same layout as SetClientHandles, with a VARTYPE for each item in place of the client's
    // handle.
    case 8: { // SetDatatypes
        InArray<OPCHANDLE> handles;
        InArray<VARTYPE> types;
        COMRPC_DECODED(in.GetU32(count) && handles.Get(in, count) && types.Get(in, count) &&
                       GetFlag(in, wantErrors));
        errors.n = count;
        StubReply r(self->SetDatatypes(count, handles.p, types.p,
                                       wantErrors ? &errors.p : nullptr));
        if (r.Succeeded())
            r.Array(wantErrors, errors.p, count);
        return r.Commit(reply);
    }
    case 9: { // CreateEnumerator
        IID iid{};
        bool wantEnum = false;
        COMRPC_DECODED(in.GetGuid(iid) && GetFlag(in, wantEnum));
        Held list;
        // The caller chooses the enumerator by iid. For IID_IEnumOPCItemAttributes the client's
        // side is EnumItemsProxy in ComRpc_EnumInterfaces.cpp.
        StubReply r(self->CreateEnumerator(iid, wantEnum ? list.Out<IUnknown>() : nullptr));
        if (r.Succeeded() && wantEnum)
            ComRpc_PutInterface(port, r.Out(), list.p, iid);
        return r.Commit(reply);
    }
    }
    return false;
}

// The client's side of StubItems. An array is preceded by its count, because the stub needs the
// number before it can read the elements.
class ItemsProxy : public ProxyBase<IOPCItemMgt>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                     HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwCount);
        PutArray(c, pItemArray, dwCount);
        // Both ArrayOuts carry dwCount, the number the stub also passes to r.Array, so the two
        // sides agree on the length of the results.
        return CallOuts(3, c, ArrayOut{ppAddResults, dwCount}, ArrayOut{ppErrors, dwCount});
    }
    HRESULT ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                          OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwCount);
        PutArray(c, pItemArray, dwCount);
        // Belongs behind the items and ahead of the out flags that CallOuts adds; that is where
        // the stub looks for it when the method is 4.
        c.PutI32(bBlobUpdate);
        return CallOuts(4, c, ArrayOut{ppValidationResults, dwCount},
                        ArrayOut{ppErrors, dwCount});
    }
    HRESULT RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwCount);
        PutArray(c, phServer, dwCount);
        return CallOuts(5, c, ArrayOut{ppErrors, dwCount});
    }
    HRESULT SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                           HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwCount);
        PutArray(c, phServer, dwCount);
        c.PutI32(bActive);
        return CallOuts(6, c, ArrayOut{ppErrors, dwCount});
    }
    HRESULT SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                             HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwCount);
        PutArray(c, phServer, dwCount);
        // The count is not repeated for the second array, as the stub reads both with the one it
        // already has.
        PutArray(c, phClient, dwCount);
        return CallOuts(7, c, ArrayOut{ppErrors, dwCount});
    }
    HRESULT SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                         HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwCount);
        PutArray(c, phServer, dwCount);
        PutArray(c, pRequestedDatatypes, dwCount);
        return CallOuts(8, c, ArrayOut{ppErrors, dwCount});
    }
    HRESULT CreateEnumerator(REFIID riid, IUnknown** ppUnk) override
    {
        ComRpc_Encoder c;
        c.PutGuid(riid);
        // Like CloneGroup, riid both asks for the interface and tells the proxy how to read the
        // answer.
        return CallOuts(9, c, InterfaceOut{ppUnk, riid});
    }
};

// IOPCSyncIO -----------------------------------------------------------

bool StubSync(ComRpc_Port&, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
              ComRpc_Encoder& reply)
{
    // The port has no name in the parameter list, because no method of this interface hands out an
    // object that would need exporting.
    auto* self = static_cast<IOPCSyncIO*>(object);
    DWORD count = 0;
    InArray<OPCHANDLE> handles;
    bool wantErrors = false;
    OutArray<HRESULT> errors;
    switch (method) {
    case 3: { // Read
        DWORD source = 0;
        bool wantValues = false;
        // The data source comes ahead of the count, following Read's parameters. It travels as a
        // plain 32-bit number and gets its enum type back at the call.
        COMRPC_DECODED(in.GetU32(source) && in.GetU32(count) && handles.Get(in, count) &&
                       GetFlag(in, wantValues) && GetFlag(in, wantErrors));
        OutArray<OPCITEMSTATE> values;
        values.n = errors.n = count;
        StubReply r(self->Read(static_cast<OPCDATASOURCE>(source), count, handles.p,
                               wantValues ? &values.p : nullptr,
                               wantErrors ? &errors.p : nullptr));
        if (r.Succeeded()) {
            // Values and errors run in parallel: entry i of both belongs to handles entry i. That
            // is why one count covers all three arrays.
            r.ArraysRoom(count, std::pair{wantValues, values.p}, std::pair{wantErrors, errors.p});
            r.Array(wantValues, values.p, count);
            r.Array(wantErrors, errors.p, count);
        }
        return r.Commit(reply);
    }
    case 4: { // Write
        // Write sends a VARIANT for each handle and gets nothing back but the errors, so there is
        // no flag for values here.
        InArray<VARIANT> values;
        COMRPC_DECODED(in.GetU32(count) && handles.Get(in, count) && values.Get(in, count) &&
                       GetFlag(in, wantErrors));
        errors.n = count;
        StubReply r(self->Write(count, handles.p, values.p, wantErrors ? &errors.p : nullptr));
        if (r.Succeeded())
            r.Array(wantErrors, errors.p, count);
        return r.Commit(reply);
    }
    }
    return false;
}

// The client's side of StubSync. Read hands over its arguments and waits for the values in the
// reply of the same call.
class SyncProxy : public ProxyBase<IOPCSyncIO>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                 OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwSource);
        c.PutU32(dwCount);
        PutArray(c, phServer, dwCount);
        return CallOuts(3, c, ArrayOut{ppItemValues, dwCount}, ArrayOut{ppErrors, dwCount});
    }
    HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                  HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwCount);
        PutArray(c, phServer, dwCount);
        // Done here because the return below leaves without reaching CallOuts. The caller's place
        // must not keep an old pointer that it might take for an array to free.
        Reset(ppErrors);
        // Encoding VARIANTs can fail, unlike the handles before them, whose result is not looked
        // at. The caller then gets its answer on the spot and nothing is sent to the server.
        if (!PutArray(c, pItemValues, dwCount))
            return DISP_E_BADVARTYPE;
        return CallOuts(4, c, ArrayOut{ppErrors, dwCount});
    }
};

// IOPCAsyncIO ----------------------------------------------------------

bool StubAsync(ComRpc_Port&, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
               ComRpc_Encoder& reply)
{
    auto* self = static_cast<IOPCAsyncIO*>(object);
    // In this interface the transaction number is the server's: it is a result of Read, Write and
    // Refresh, and an argument only for Cancel.
    DWORD connection = 0, count = 0, source = 0, transaction = 0;
    InArray<OPCHANDLE> handles;
    bool wantTransaction = false, wantErrors = false;
    OutArray<HRESULT> errors;
    switch (method) {
    case 3:   // Read
    case 4: { // Write
        InArray<VARIANT> values;
        // After the connection the layouts part. Read sends source, count, handles; Write sends
        // count, handles, values. Each test on method skips what the other one sends, and both end
        // with the two flags.
        COMRPC_DECODED(in.GetU32(connection) && (method == 4 || in.GetU32(source)) &&
                       in.GetU32(count) && handles.Get(in, count) &&
                       (method == 3 || values.Get(in, count)) && GetFlag(in, wantTransaction) &&
                       GetFlag(in, wantErrors));
        errors.n = count;
        // The places are worked out once, as both branches of the call below pass the same two.
        DWORD* transactionPlace = wantTransaction ? &transaction : nullptr;
        HRESULT** errorsPlace = wantErrors ? &errors.p : nullptr;
        StubReply r(method == 3
                        ? self->Read(connection, static_cast<OPCDATASOURCE>(source), count,
                                     handles.p, transactionPlace, errorsPlace)
                        : self->Write(connection, count, handles.p, values.p, transactionPlace,
                                      errorsPlace));
        // The transaction number goes before the errors, matching the order ValueOut, ArrayOut in
        // AsyncProxy.
        if (r.Succeeded()) {
            r.Value(wantTransaction, transaction);
            r.Array(wantErrors, errors.p, count);
        }
        return r.Commit(reply);
    }
    case 5: { // Refresh
        // Refresh names no items, so it has neither count nor handles, and no errors for each item
        // either.
        COMRPC_DECODED(in.GetU32(connection) && in.GetU32(source) &&
                       GetFlag(in, wantTransaction));
        StubReply r(self->Refresh(connection, static_cast<OPCDATASOURCE>(source),
                                  wantTransaction ? &transaction : nullptr));
        if (r.Succeeded())
            r.Value(wantTransaction, transaction);
        return r.Commit(reply);
    }
    case 6: { // Cancel
        // Here the number comes in: it is the one an earlier Read, Write or Refresh gave the
        // client.
        COMRPC_DECODED(in.GetU32(transaction));
        return StubReply(self->Cancel(transaction)).Commit(reply);
    }
    }
    return false;
}

// The client's side of StubAsync. The calls return with the transaction number and the errors; the
// item data is not part of these replies.
class AsyncProxy : public ProxyBase<IOPCAsyncIO>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT Read(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                 DWORD* pTransactionID, HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwConnection);
        c.PutU32(dwSource);
        c.PutU32(dwCount);
        PutArray(c, phServer, dwCount);
        return CallOuts(3, c, ValueOut{pTransactionID}, ArrayOut{ppErrors, dwCount});
    }
    HRESULT Write(DWORD dwConnection, DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                  DWORD* pTransactionID, HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwConnection);
        c.PutU32(dwCount);
        PutArray(c, phServer, dwCount);
        // As in SyncProxy::Write, the place is reset before the encoding that may end the call
        // early.
        Reset(ppErrors);
        if (!PutArray(c, pItemValues, dwCount))
            return DISP_E_BADVARTYPE;
        return CallOuts(4, c, ValueOut{pTransactionID}, ArrayOut{ppErrors, dwCount});
    }
    HRESULT Refresh(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD* pTransactionID) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwConnection);
        c.PutU32(dwSource);
        return CallOuts(5, c, ValueOut{pTransactionID});
    }
    HRESULT Cancel(DWORD dwTransactionID) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwTransactionID);
        return Call(6, c);
    }
};

// IOPCAsyncIO2 ---------------------------------------------------------

bool StubAsync2(ComRpc_Port&, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                ComRpc_Encoder& reply)
{
    auto* self = static_cast<IOPCAsyncIO2*>(object);
    // The roles are turned round from IOPCAsyncIO: the client picks the transaction number and
    // sends it, and the server answers with a cancel number, which Cancel2 later takes.
    DWORD count = 0, transaction = 0, cancel = 0, source = 0;
    InArray<OPCHANDLE> handles;
    bool wantCancel = false, wantErrors = false;
    OutArray<HRESULT> errors;
    switch (method) {
    case 3:   // Read
    case 4: { // Write
        InArray<VARIANT> values;
        // The transaction number follows the arrays, as in the method's parameters. For Read the
        // test on method skips the values, so it comes right behind the handles.
        COMRPC_DECODED(in.GetU32(count) && handles.Get(in, count) &&
                       (method == 3 || values.Get(in, count)) && in.GetU32(transaction) &&
                       GetFlag(in, wantCancel) && GetFlag(in, wantErrors));
        errors.n = count;
        DWORD* cancelPlace = wantCancel ? &cancel : nullptr;
        HRESULT** errorsPlace = wantErrors ? &errors.p : nullptr;
        StubReply r(method == 3
                        ? self->Read(count, handles.p, transaction, cancelPlace, errorsPlace)
                        : self->Write(count, handles.p, values.p, transaction, cancelPlace,
                                      errorsPlace));
        // The cancel number and the errors are written when the call succeeded; otherwise the
        // reply carries no results from this stub.
        if (r.Succeeded()) {
            r.Value(wantCancel, cancel);
            r.Array(wantErrors, errors.p, count);
        }
        return r.Commit(reply);
    }
    case 5: { // Refresh2
        // Refresh2 covers no particular items: the source, the client's transaction number and the
        // flag for the cancel number are all it has.
        COMRPC_DECODED(in.GetU32(source) && in.GetU32(transaction) && GetFlag(in, wantCancel));
        StubReply r(self->Refresh2(static_cast<OPCDATASOURCE>(source), transaction,
                                   wantCancel ? &cancel : nullptr));
        if (r.Succeeded())
            r.Value(wantCancel, cancel);
        return r.Commit(reply);
    }
    case 6: { // Cancel2
        COMRPC_DECODED(in.GetU32(cancel));
        return StubReply(self->Cancel2(cancel)).Commit(reply);
    }
    case 7: { // SetEnable
        BOOL enable = 0;
        // Read as a signed 32-bit value, so the BOOL reaches the object with the number the client
        // gave and is not narrowed to 0 or 1.
        COMRPC_DECODED(in.GetI32(enable));
        return StubReply(self->SetEnable(enable)).Commit(reply);
    }
    case 8: { // GetEnable
        // The flag is the call's one argument. For a null pointer on the client's side the object
        // sees null too and decides what to answer.
        bool wantEnable = false;
        COMRPC_DECODED(GetFlag(in, wantEnable));
        BOOL enable = 0;
        StubReply r(self->GetEnable(wantEnable ? &enable : nullptr));
        if (r.Succeeded())
            r.Value(wantEnable, enable);
        return r.Commit(reply);
    }
    }
    return false;
}

// The client's side of StubAsync2. A method that returns a cancel number names it before the
// errors, in the order the stub writes them.
class Async2Proxy : public ProxyBase<IOPCAsyncIO2>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
                 HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwCount);
        PutArray(c, phServer, dwCount);
        c.PutU32(dwTransactionID);
        return CallOuts(3, c, ValueOut{pdwCancelID}, ArrayOut{ppErrors, dwCount});
    }
    HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                  DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwCount);
        PutArray(c, phServer, dwCount);
        Reset(ppErrors);
        if (!PutArray(c, pItemValues, dwCount))
            return DISP_E_BADVARTYPE;
        // Can be written only after the values have encoded well, since the stub expects it behind
        // them; a failed array has already returned above.
        c.PutU32(dwTransactionID);
        return CallOuts(4, c, ValueOut{pdwCancelID}, ArrayOut{ppErrors, dwCount});
    }
    HRESULT Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwSource);
        c.PutU32(dwTransactionID);
        return CallOuts(5, c, ValueOut{pdwCancelID});
    }
    HRESULT Cancel2(DWORD dwCancelID) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwCancelID);
        return Call(6, c);
    }
    HRESULT SetEnable(BOOL bEnable) override
    {
        ComRpc_Encoder c;
        c.PutI32(bEnable);
        return Call(7, c);
    }
    HRESULT GetEnable(BOOL* pbEnable) override
    {
        ComRpc_Encoder c;
        return CallOuts(8, c, ValueOut{pbEnable});
    }
};

// The number in each row is one past the last case of its stub: IOPCSyncIO ends at 4 and has 5,
// IOPCItemMgt ends at 9 and has 10. A method added to a stub needs this number raised, and a call
// in the proxy with the same index and argument order.
const ComRpc_Interface kInterfaces[] = {
    {&IID_IOPCGroupStateMgt, "IOPCGroupStateMgt", 7, &StubState,
     &Make<StateProxy, IID_IOPCGroupStateMgt>},
    {&IID_IOPCItemMgt, "IOPCItemMgt", 10, &StubItems, &Make<ItemsProxy, IID_IOPCItemMgt>},
    {&IID_IOPCSyncIO, "IOPCSyncIO", 5, &StubSync, &Make<SyncProxy, IID_IOPCSyncIO>},
    {&IID_IOPCAsyncIO, "IOPCAsyncIO", 7, &StubAsync, &Make<AsyncProxy, IID_IOPCAsyncIO>},
    {&IID_IOPCAsyncIO2, "IOPCAsyncIO2", 9, &StubAsync2, &Make<Async2Proxy, IID_IOPCAsyncIO2>},
};

} // namespace

std::span<const ComRpc_Interface> ComRpc_GroupInterfaces()
{
    // Refers to the static table above and copies nothing, so the rows' addresses stay the same
    // for the life of the process.
    return kInterfaces;
}
