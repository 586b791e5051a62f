// The server object's interfaces on the wire: IOPCServer, IOPCCommon,
// IOPCItemProperties, IOPCBrowseServerAddressSpace and
// IOPCServerPublicGroups (argument lists as ComRpc_Marshal_internal.h's
// note 1 has them).
#include "ComRpc_Marshal_internal.h"

using namespace ComRpc_Marshal;

namespace {

// IOPCServer -----------------------------------------------------------

bool StubServer(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                ComRpc_Encoder& reply)
{
    // The cast is right only when object is this interface's own pointer, which the table's
    // contract promises. A null object stays null through it and means a decode-only run, so
    // nothing may be called on self before the COMRPC_DECODED line of a case.
    auto* self = static_cast<IOPCServer*>(object);
    switch (method) {
    case 3: { // AddGroup
        Owned<LPOLESTR> name;
        BOOL active = 0;
        DWORD rate = 0, lcid = 0;
        OPCHANDLE client = 0;
        // An optional keeps "the caller passed no pointer" apart from "the caller passed a pointer
        // to 0"; the object has to see that difference for the time bias and the deadband.
        std::optional<LONG> bias;
        std::optional<FLOAT> deadband;
        bool wantServer = false, wantRate = false, wantGroup = false;
        IID iid{};
        // The chain reads the fields in the order ServerProxy::AddGroup writes them and stops at
        // the first that fails. The third flag comes after the interface id because the out
        // pointers keep their place in the method's parameter list, where riid stands between
        // pRevisedUpdateRate and ppUnk.
        COMRPC_DECODED(in.GetString(name.v) && in.GetI32(active) && in.GetU32(rate) &&
                       in.GetU32(client) && GetOptional(in, bias) && GetOptional(in, deadband) &&
                       in.GetU32(lcid) && GetFlag(in, wantServer) && GetFlag(in, wantRate) &&
                       in.GetGuid(iid) && GetFlag(in, wantGroup));
        // These locals take the place of the caller's out variables. The object gets their address
        // where the caller gave a pointer and null where it did not, so it can refuse a missing
        // pointer just as it would for a caller in its own process.
        OPCHANDLE server = 0;
        DWORD revised = 0;
        Held group;
        StubReply r(self->AddGroup(name.v, active, rate, client, Pointer(bias), Pointer(deadband),
                                   lcid, wantServer ? &server : nullptr,
                                   wantRate ? &revised : nullptr, iid,
                                   wantGroup ? group.Out<IUnknown>() : nullptr));
        // Success codes other than S_OK carry the out arguments too. A rate request of 100 that
        // the server raises to 250 can come back with such a code, and the revised 250 must still
        // reach the caller. What is written here depends on the want flags, and the proxy reads by
        // the same rule from its own pointers.
        if (r.Succeeded()) {
            r.Value(wantServer, server);
            r.Value(wantRate, revised);
            // The group is exported under the id the caller asked for, since the proxy checks the
            // id in the reply against its riid. The export takes a reference of its own for the
            // peer, apart from the one the object returned into group.
            if (wantGroup)
                ComRpc_PutInterface(port, r.Out(), group.p, iid);
        }
        return r.Commit(reply);
    }
    case 4: { // GetErrorString
        // This error code is data to be looked up, not the outcome of the call. A lookup of E_FAIL
        // can itself succeed, so the reply starts with the result of GetErrorString and the text
        // follows it.
        HRESULT error = 0;
        LCID locale = 0;
        bool wantText = false;
        COMRPC_DECODED(in.GetI32(error) && in.GetU32(locale) && GetFlag(in, wantText));
        Owned<LPOLESTR> text;
        StubReply r(self->GetErrorString(error, locale, wantText ? &text.v : nullptr));
        if (r.Succeeded())
            r.Value(wantText, text.v);
        return r.Commit(reply);
    }
    case 5: { // GetGroupByName
        Owned<LPOLESTR> name;
        IID iid{};
        bool wantGroup = false;
        COMRPC_DECODED(in.GetString(name.v) && in.GetGuid(iid) && GetFlag(in, wantGroup));
        Held group;
        StubReply r(self->GetGroupByName(name.v, iid, wantGroup ? group.Out<IUnknown>() : nullptr));
        // Nothing may be written for a group the caller gave no place for: the proxy would not
        // read it, and bytes left over make it refuse the whole reply.
        if (r.Succeeded() && wantGroup)
            ComRpc_PutInterface(port, r.Out(), group.p, iid);
        return r.Commit(reply);
    }
    case 6: { // GetStatus
        bool wantStatus = false;
        COMRPC_DECODED(GetFlag(in, wantStatus));
        OPCSERVERSTATUS* status = nullptr;
        StubReply r(self->GetStatus(wantStatus ? &status : nullptr));
        if (r.Succeeded() && wantStatus) {
            // A flag goes before the structure because the method may succeed and still leave the
            // pointer null. The proxy reads the flag first and then knows whether a structure
            // follows.
            PutFlag(r.Out(), status != nullptr);
            if (status != nullptr)
                ComRpc_PutServerStatus(r.Out(), *status);
        }
        // The status block is the object's allocation handed over to the caller, here the stub. It
        // is freed whatever the result was, and after the encoding above, which still reads it.
        // Its contents are cleared first, as freeing the block alone would not release what it
        // points to.
        if (status != nullptr) {
            ComRpc_ClearServerStatus(*status);
            CoTaskMemFree(status);
        }
        return r.Commit(reply);
    }
    case 7: { // RemoveGroup
        OPCHANDLE group = 0;
        BOOL force = 0;
        COMRPC_DECODED(in.GetU32(group) && in.GetI32(force));
        // With no out arguments the reply is the bare result, so the temporary can be committed at
        // once. The same form serves the other methods of this kind below.
        return StubReply(self->RemoveGroup(group, force)).Commit(reply);
    }
    case 8: { // CreateGroupEnumerator
        DWORD scope = 0;
        IID iid{};
        bool wantEnum = false;
        COMRPC_DECODED(in.GetU32(scope) && in.GetGuid(iid) && GetFlag(in, wantEnum));
        Held list;
        StubReply r(self->CreateGroupEnumerator(scope, iid, wantEnum ? list.Out<IUnknown>() : nullptr));
        if (r.Succeeded() && wantEnum)
            ComRpc_PutInterface(port, r.Out(), list.p, iid);
        return r.Commit(reply);
    }
    }
    // An index without a case ends here with nothing called and the reply untouched, which the
    // connection treats like arguments that do not decode. A method added to the interface needs a
    // case here, a method in the proxy and a higher count in kInterfaces.
    return false;
}

// The caller's half of IOPCServer. It shares no code with StubServer, so the two must be changed
// together: the number given to Call or CallOuts is the stub's case label, the arguments go out in
// the order the stub decodes them, and the out arguments are read in the order it writes them.
class ServerProxy : public ProxyBase<IOPCServer>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT AddGroup(LPCOLESTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                     OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                     DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                     REFIID riid, IUnknown** ppUnk) override
    {
        ComRpc_Encoder c;
        c.PutString(szName);
        c.PutI32(bActive);
        c.PutU32(dwRequestedUpdateRate);
        c.PutU32(hClientGroup);
        // The optional values are encoded by pointer, so a null bias or deadband arrives as null
        // and not as 0.
        PutOptional(c, pTimeBias);
        PutOptional(c, pPercentDeadband);
        c.PutU32(dwLCID);
        PutFlag(c, phServerGroup != nullptr);
        PutFlag(c, pRevisedUpdateRate != nullptr);
        c.PutGuid(riid);
        PutFlag(c, ppUnk != nullptr);
        // The interface pointer is cleared before the call, so that a call that fails, or a
        // connection that has gone, does not leave the caller with an old value it might release.
        Reset(ppUnk);
        // AddGroup spells out its flags and reads instead of using CallOuts, because its interface
        // id lies between two of the flags. The reads are joined by && so that a value that does
        // not decode stops the rest.
        return Call(3, c, [&](ProxyOuts& o) {
            return o.Value(phServerGroup) && o.Value(pRevisedUpdateRate) &&
                   o.Interface(Port(), ppUnk, riid);
        });
    }
    HRESULT GetErrorString(HRESULT dwError, LCID dwLocale, LPOLESTR* ppString) override
    {
        ComRpc_Encoder c;
        c.PutI32(dwError);
        c.PutU32(dwLocale);
        // No flag is written here by hand although the stub reads one after the locale: CallOuts
        // has to supply it from the ValueOut. Adding a PutFlag before it would shift the fields
        // and make the stub refuse the call.
        return CallOuts(4, c, ValueOut{ppString});
    }
    HRESULT GetGroupByName(LPCOLESTR szName, REFIID riid, IUnknown** ppUnk) override
    {
        ComRpc_Encoder c;
        c.PutString(szName);
        c.PutGuid(riid);
        // riid is used twice: encoded above for the object to answer, and given to InterfaceOut so
        // that the returned pointer is imported as that same interface.
        return CallOuts(5, c, InterfaceOut{ppUnk, riid});
    }
    HRESULT GetStatus(OPCSERVERSTATUS** ppServerStatus) override
    {
        ComRpc_Encoder c;
        PutFlag(c, ppServerStatus != nullptr);
        Reset(ppServerStatus);
        return Call(6, c, [&](ProxyOuts& o) {
            // Without a place for the status the stub wrote nothing after the result, so nothing
            // may be read, not even the flag.
            if (ppServerStatus == nullptr)
                return true;
            bool given = false;
            if (!GetFlag(o.In(), given))
                return false;
            if (!given)
                return true;
            auto* status = static_cast<OPCSERVERSTATUS*>(CoTaskMemAlloc(sizeof(OPCSERVERSTATUS)));
            // One branch serves both failures, since CoTaskMemFree accepts null. The caller's
            // pointer is set further down, once the structure has decoded whole, so it does not
            // point to a half-filled block.
            if (status == nullptr || !ComRpc_GetServerStatus(o.In(), *status)) {
                CoTaskMemFree(status);
                return false;
            }
            *ppServerStatus = status;
            // The status can decode well and the reply still be refused, for instance for bytes
            // left after it. This undo then frees the contents and the block, and the exchange
            // nulls the caller's pointer in the same step so that it is not left dangling.
            o.OnFailure([ppServerStatus] {
                ComRpc_ClearServerStatus(**ppServerStatus);
                CoTaskMemFree(std::exchange(*ppServerStatus, nullptr));
            });
            return true;
        });
    }
    HRESULT RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) override
    {
        ComRpc_Encoder c;
        c.PutU32(hServerGroup);
        c.PutI32(bForce);
        return Call(7, c);
    }
    HRESULT CreateGroupEnumerator(DWORD dwScope, REFIID riid, IUnknown** ppUnk) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwScope);
        c.PutGuid(riid);
        return CallOuts(8, c, InterfaceOut{ppUnk, riid});
    }
};

// IOPCCommon -----------------------------------------------------------

bool StubCommon(ComRpc_Port&, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                ComRpc_Encoder& reply)
{
    auto* self = static_cast<IOPCCommon*>(object);
    switch (method) {
    case 3: { // SetLocaleID
        LCID locale = 0;
        COMRPC_DECODED(in.GetU32(locale));
        return StubReply(self->SetLocaleID(locale)).Commit(reply);
    }
    case 4: { // GetLocaleID
        bool wantLocale = false;
        COMRPC_DECODED(GetFlag(in, wantLocale));
        LCID locale = 0;
        // The object writes into a local, and the value goes into the reply on success alone; a
        // failed call sends just its result.
        StubReply r(self->GetLocaleID(wantLocale ? &locale : nullptr));
        if (r.Succeeded())
            r.Value(wantLocale, locale);
        return r.Commit(reply);
    }
    case 5: { // QueryAvailableLocaleIDs
        bool wantCount = false, wantIds = false;
        COMRPC_DECODED(GetFlag(in, wantCount) && GetFlag(in, wantIds));
        DWORD count = 0;
        OutArray<LCID> ids;
        StubReply r(self->QueryAvailableLocaleIDs(wantCount ? &count : nullptr,
                                                  wantIds ? &ids.p : nullptr));
        // The object fills count during the call, so this copy has to come after it. If the caller
        // gave no count place, count is still 0 here.
        ids.n = count;
        if (r.Succeeded()) {
            // The count goes ahead of the ids because the proxy needs it to read them.
            r.Value(wantCount, count);
            r.Array(wantIds, ids.p, count);
        }
        return r.Commit(reply);
    }
    case 6: { // GetErrorString
        HRESULT error = 0;
        bool wantText = false;
        // Unlike method 4 of IOPCServer, this one takes no locale, so the same named call has a
        // shorter argument list here and another index. The two cases cannot be exchanged.
        COMRPC_DECODED(in.GetI32(error) && GetFlag(in, wantText));
        Owned<LPOLESTR> text;
        StubReply r(self->GetErrorString(error, wantText ? &text.v : nullptr));
        if (r.Succeeded())
            r.Value(wantText, text.v);
        return r.Commit(reply);
    }
    case 7: { // SetClientName
        Owned<LPOLESTR> name;
        COMRPC_DECODED(in.GetString(name.v));
        return StubReply(self->SetClientName(name.v)).Commit(reply);
    }
    }
    return false;
}

// The caller's half of IOPCCommon, with the method numbers of StubCommon. It keeps no copy of the
// locale or the client name: both live with the object, so GetLocaleID asks the peer each time.
class CommonProxy : public ProxyBase<IOPCCommon>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT SetLocaleID(LCID dwLcid) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwLcid);
        return Call(3, c);
    }
    HRESULT GetLocaleID(LCID* pdwLcid) override
    {
        ComRpc_Encoder c;
        return CallOuts(4, c, ValueOut{pdwLcid});
    }
    HRESULT QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) override
    {
        ComRpc_Encoder c;
        PutFlag(c, pdwCount != nullptr);
        PutFlag(c, pdwLcid != nullptr);
        Reset(pdwLcid);
        // Without a count place the ids cannot be counted: the real method
        // refuses that, so the reply brings none.
        return Call(5, c, [&](ProxyOuts& o) {
            DWORD count = 0;
            if (pdwCount == nullptr)
                return pdwLcid == nullptr || o.Array(pdwLcid, 0);
            // The comma expression makes the assignment count as true. Without it a count of 0
            // would end the chain as false, the ids would not be read, and a valid empty answer
            // would be refused. The count is stored before the ids are read because their number
            // depends on it.
            return o.Value(&count) && ((*pdwCount = count), true) && o.Array(pdwLcid, count);
        });
    }
    HRESULT GetErrorString(HRESULT dwError, LPOLESTR* ppString) override
    {
        ComRpc_Encoder c;
        c.PutI32(dwError);
        return CallOuts(6, c, ValueOut{ppString});
    }
    HRESULT SetClientName(LPCOLESTR szName) override
    {
        ComRpc_Encoder c;
        c.PutString(szName);
        return Call(7, c);
    }
};

// IOPCItemProperties ---------------------------------------------------

bool StubProperties(ComRpc_Port&, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                    ComRpc_Encoder& reply)
{
    auto* self = static_cast<IOPCItemProperties*>(object);
    switch (method) {
    case 3: { // QueryAvailableProperties
        Owned<LPOLESTR> id;
        bool wantCount = false, wantIds = false, wantTexts = false, wantTypes = false;
        COMRPC_DECODED(in.GetString(id.v) && GetFlag(in, wantCount) && GetFlag(in, wantIds) &&
                       GetFlag(in, wantTexts) && GetFlag(in, wantTypes));
        DWORD count = 0;
        OutArray<DWORD> ids;
        OutArray<LPOLESTR> texts;
        OutArray<VARTYPE> types;
        StubReply r(self->QueryAvailableProperties(
            id.v, wantCount ? &count : nullptr, wantIds ? &ids.p : nullptr,
            wantTexts ? &texts.p : nullptr, wantTypes ? &types.p : nullptr));
        // One count serves the three arrays, which run in parallel: entry 2 of the ids, the texts
        // and the types describes the same property. It is copied after the call because the
        // object sets it there.
        ids.n = texts.n = types.n = count;
        if (r.Succeeded()) {
            r.Value(wantCount, count);
            r.Array(wantIds, ids.p, count);
            r.Array(wantTexts, texts.p, count);
            r.Array(wantTypes, types.p, count);
        }
        return r.Commit(reply);
    }
    // The two methods take the same arguments and differ in their first out array, VARIANTs for
    // method 4 and strings for method 5, so they share the decoding. wantValues therefore means
    // "wants the item ids" in the second case.
    case 4:   // GetItemProperties
    case 5: { // LookupItemIDs
        Owned<LPOLESTR> id;
        DWORD count = 0;
        InArray<DWORD> properties;
        bool wantValues = false, wantErrors = false;
        // The count is read before the property ids because it says how many to expect. It is the
        // caller's figure, and the id array must decode with it before the object is called.
        COMRPC_DECODED(in.GetString(id.v) && in.GetU32(count) && properties.Get(in, count) &&
                       GetFlag(in, wantValues) && GetFlag(in, wantErrors));
        OutArray<HRESULT> errors;
        // Here the count is an in argument, known before the call, so it is set beforehand, unlike
        // in method 3. A request for 3 properties gives 3 values and 3 errors.
        errors.n = count;
        if (method == 4) {
            OutArray<VARIANT> values;
            values.n = count;
            StubReply r(self->GetItemProperties(id.v, count, properties.p,
                                                wantValues ? &values.p : nullptr,
                                                wantErrors ? &errors.p : nullptr));
            if (r.Succeeded()) {
                // Both arrays are sent on any success code. A call in which some properties failed
                // returns S_FALSE, and the caller then needs the errors to tell which values
                // count.
                r.Array(wantValues, values.p, count);
                r.Array(wantErrors, errors.p, count);
            }
            return r.Commit(reply);
        }
        OutArray<LPOLESTR> ids;
        ids.n = count;
        StubReply r(self->LookupItemIDs(id.v, count, properties.p, wantValues ? &ids.p : nullptr,
                                        wantErrors ? &errors.p : nullptr));
        if (r.Succeeded()) {
            r.Array(wantValues, ids.p, count);
            r.Array(wantErrors, errors.p, count);
        }
        return r.Commit(reply);
    }
    }
    return false;
}

// The caller's half of IOPCItemProperties. In the first method the array length comes back in the
// reply; in the other two it is the dwCount the caller passed in.
class PropertiesProxy : public ProxyBase<IOPCItemProperties>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT QueryAvailableProperties(LPOLESTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                     LPOLESTR** ppDescriptions, VARTYPE** ppvtDataTypes) override
    {
        ComRpc_Encoder c;
        c.PutString(szItemID);
        PutFlag(c, pdwCount != nullptr);
        PutFlag(c, ppPropertyIDs != nullptr);
        PutFlag(c, ppDescriptions != nullptr);
        PutFlag(c, ppvtDataTypes != nullptr);
        Reset(ppPropertyIDs);
        Reset(ppDescriptions);
        Reset(ppvtDataTypes);
        return Call(3, c, [&](ProxyOuts& o) {
            DWORD count = 0;
            // The count is in the reply only if the caller gave a place for it. Without one it
            // stays 0, and any arrays asked for are read as empty, which matches the stub, whose
            // own count is then 0 as well.
            if (pdwCount != nullptr) {
                if (!o.Value(&count))
                    return false;
                *pdwCount = count;
            }
            return o.Array(ppPropertyIDs, count) && o.Array(ppDescriptions, count) &&
                   o.Array(ppvtDataTypes, count);
        });
    }
    HRESULT GetItemProperties(LPOLESTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                              VARIANT** ppvData, HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutString(szItemID);
        c.PutU32(dwCount);
        PutArray(c, pdwPropertyIDs, dwCount);
        // Both arrays are read with the dwCount that was sent, so the reply needs no separate
        // count value. The order, values before errors, is that of the stub's flags and of its
        // writes.
        return CallOuts(4, c, ArrayOut{ppvData, dwCount}, ArrayOut{ppErrors, dwCount});
    }
    HRESULT LookupItemIDs(LPOLESTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                          LPOLESTR** ppszNewItemIDs, HRESULT** ppErrors) override
    {
        ComRpc_Encoder c;
        c.PutString(szItemID);
        c.PutU32(dwCount);
        PutArray(c, pdwPropertyIDs, dwCount);
        return CallOuts(5, c, ArrayOut{ppszNewItemIDs, dwCount}, ArrayOut{ppErrors, dwCount});
    }
};

// IOPCBrowseServerAddressSpace -----------------------------------------

bool StubBrowse(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                ComRpc_Encoder& reply)
{
    auto* self = static_cast<IOPCBrowseServerAddressSpace*>(object);
    switch (method) {
    case 3: { // QueryOrganization
        bool wantType = false;
        COMRPC_DECODED(GetFlag(in, wantType));
        // The start value gives the reply a defined type even if the object succeeds without
        // setting one.
        OPCNAMESPACETYPE type = OPC_NS_FLAT;
        StubReply r(self->QueryOrganization(wantType ? &type : nullptr));
        // The enum travels as a u32, so its size in either process does not matter; the proxy
        // casts it back.
        if (r.Succeeded())
            r.Value(wantType, static_cast<uint32_t>(type));
        return r.Commit(reply);
    }
    case 4: { // ChangeBrowsePosition
        DWORD direction = 0;
        Owned<LPOLESTR> text;
        COMRPC_DECODED(in.GetU32(direction) && in.GetString(text.v));
        // The direction is cast back from its u32 and handed on as sent; judging it is left to the
        // object, whose result goes back to the caller.
        return StubReply(self->ChangeBrowsePosition(static_cast<OPCBROWSEDIRECTION>(direction),
                                                    text.v))
            .Commit(reply);
    }
    case 5: { // BrowseOPCItemIDs
        DWORD type = 0, rights = 0;
        Owned<LPOLESTR> filter;
        VARTYPE vt = 0;
        bool wantEnum = false;
        // The filter's type is the one 16-bit field in this list. Reading it as 32 bits would take
        // two bytes of the access rights and misplace what follows.
        COMRPC_DECODED(in.GetU32(type) && in.GetString(filter.v) && in.GetU16(vt) &&
                       in.GetU32(rights) && GetFlag(in, wantEnum));
        Held list;
        StubReply r(self->BrowseOPCItemIDs(static_cast<OPCBROWSETYPE>(type), filter.v, vt, rights,
                                           wantEnum ? list.Out<IEnumString>() : nullptr));
        if (r.Succeeded() && wantEnum)
            ComRpc_PutInterface(port, r.Out(), list.p, IID_IEnumString);
        return r.Commit(reply);
    }
    case 6: { // GetItemID
        Owned<LPOLESTR> name;
        bool wantId = false;
        COMRPC_DECODED(in.GetString(name.v) && GetFlag(in, wantId));
        Owned<LPOLESTR> id;
        StubReply r(self->GetItemID(name.v, wantId ? &id.v : nullptr));
        if (r.Succeeded())
            r.Value(wantId, id.v);
        return r.Commit(reply);
    }
    case 7: { // BrowseAccessPaths
        Owned<LPOLESTR> id;
        bool wantEnum = false;
        COMRPC_DECODED(in.GetString(id.v) && GetFlag(in, wantEnum));
        Held list;
        StubReply r(self->BrowseAccessPaths(id.v, wantEnum ? list.Out<IEnumString>() : nullptr));
        if (r.Succeeded() && wantEnum)
            ComRpc_PutInterface(port, r.Out(), list.p, IID_IEnumString);
        return r.Commit(reply);
    }
    }
    return false;
}

// The caller's half of IOPCBrowseServerAddressSpace. The browse position belongs to the object,
// not to this proxy, so a ChangeBrowsePosition affects later calls made through any proxy of the
// same object, and their order matters.
class BrowseProxy : public ProxyBase<IOPCBrowseServerAddressSpace>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) override
    {
        ComRpc_Encoder c;
        PutFlag(c, pNameSpaceType != nullptr);
        // This is written out instead of using CallOuts because the wire value is a u32 and the
        // caller's variable an enum. It is read into a local and stored after it has decoded, so a
        // refused reply does not write a partial value.
        return Call(3, c, [&](ProxyOuts& o) {
            uint32_t type = 0;
            if (pNameSpaceType == nullptr)
                return true;
            if (!o.Value(&type))
                return false;
            *pNameSpaceType = static_cast<OPCNAMESPACETYPE>(type);
            return true;
        });
    }
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCOLESTR szString) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwBrowseDirection);
        c.PutString(szString);
        return Call(4, c);
    }
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCOLESTR szFilterCriteria,
                             VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                             IEnumString** ppIEnumString) override
    {
        ComRpc_Encoder c;
        c.PutU32(dwBrowseFilterType);
        c.PutString(szFilterCriteria);
        c.PutU16(vtDataTypeFilter);
        c.PutU32(dwAccessRightsFilter);
        return CallOuts(5, c, InterfaceOut{ppIEnumString, IID_IEnumString});
    }
    HRESULT GetItemID(LPOLESTR szItemDataID, LPOLESTR* szItemID) override
    {
        ComRpc_Encoder c;
        c.PutString(szItemDataID);
        return CallOuts(6, c, ValueOut{szItemID});
    }
    HRESULT BrowseAccessPaths(LPCOLESTR szItemID, IEnumString** ppIEnumAccessPaths) override
    {
        ComRpc_Encoder c;
        c.PutString(szItemID);
        return CallOuts(7, c, InterfaceOut{ppIEnumAccessPaths, IID_IEnumString});
    }
};

// IOPCServerPublicGroups -----------------------------------------------

bool StubPublicGroups(ComRpc_Port& port, IUnknown* object, uint16_t method, ComRpc_Decoder& in,
                      ComRpc_Encoder& reply)
{
    auto* self = static_cast<IOPCServerPublicGroups*>(object);
    switch (method) {
    case 3: { // GetPublicGroupByName
        Owned<LPOLESTR> name;
        IID iid{};
        bool wantGroup = false;
        COMRPC_DECODED(in.GetString(name.v) && in.GetGuid(iid) && GetFlag(in, wantGroup));
        Held group;
        StubReply r(self->GetPublicGroupByName(name.v, iid,
                                               wantGroup ? group.Out<IUnknown>() : nullptr));
        // The group goes back as in GetGroupByName, under the id the caller asked for, and not at
        // all on failure or without a place for it.
        if (r.Succeeded() && wantGroup)
            ComRpc_PutInterface(port, r.Out(), group.p, iid);
        return r.Commit(reply);
    }
    case 4: { // RemovePublicGroup
        OPCHANDLE group = 0;
        BOOL force = 0;
        COMRPC_DECODED(in.GetU32(group) && in.GetI32(force));
        return StubReply(self->RemovePublicGroup(group, force)).Commit(reply);
    }
    }
    return false;
}

// The caller's half of IOPCServerPublicGroups. A server need not offer this interface; a client
// gets this proxy when its QueryInterface for the id succeeds at the peer.
class PublicGroupsProxy : public ProxyBase<IOPCServerPublicGroups>
{
public:
    using ProxyBase::ProxyBase;

    HRESULT GetPublicGroupByName(LPCOLESTR szName, REFIID riid, IUnknown** ppUnk) override
    {
        ComRpc_Encoder c;
        c.PutString(szName);
        c.PutGuid(riid);
        return CallOuts(3, c, InterfaceOut{ppUnk, riid});
    }
    HRESULT RemovePublicGroup(OPCHANDLE hServerGroup, BOOL bForce) override
    {
        ComRpc_Encoder c;
        c.PutU32(hServerGroup);
        c.PutI32(bForce);
        return Call(4, c);
    }
};

// The number in each entry counts the three IUnknown methods, so it is one more than the last case
// label of the stub: StubServer ends at case 8, hence 9, and StubPublicGroups at case 4, hence 5.
// With a number too low the last methods fall outside the range the table declares.
const ComRpc_Interface kInterfaces[] = {
    {&IID_IOPCServer, "IOPCServer", 9, &StubServer, &Make<ServerProxy, IID_IOPCServer>},
    {&IID_IOPCCommon, "IOPCCommon", 8, &StubCommon, &Make<CommonProxy, IID_IOPCCommon>},
    {&IID_IOPCItemProperties, "IOPCItemProperties", 6, &StubProperties,
     &Make<PropertiesProxy, IID_IOPCItemProperties>},
    {&IID_IOPCBrowseServerAddressSpace, "IOPCBrowseServerAddressSpace", 8, &StubBrowse,
     &Make<BrowseProxy, IID_IOPCBrowseServerAddressSpace>},
    {&IID_IOPCServerPublicGroups, "IOPCServerPublicGroups", 5, &StubPublicGroups,
     &Make<PublicGroupsProxy, IID_IOPCServerPublicGroups>},
};

} // namespace

// The span refers to a constant array with static storage, so pointers to its entries stay valid
// as long as the program runs and nobody has to free them.
std::span<const ComRpc_Interface> ComRpc_ServerInterfaces()
{
    return kInterfaces;
}
