// The object layer's base: IUnknown and IClassFactory, the process's class
// table (CoRegisterClassObject, CoGetClassObject, CoCreateInstance), the
// per-thread apartment bookkeeping (CoInitializeEx, CoUninitialize) and the
// disconnection of an object from its clients (CoDisconnectObject).
//
// Objects live in this process and clients call them directly. Interface
// ids are fixed values of this project; the OPC ids that clients know by
// their published values keep those (Com_Opc.h).
#ifndef COM_BASE_H
#define COM_BASE_H

#include "wb/ole/Ole.h"

// Interface ids of the base layer.
inline constexpr IID IID_IUnknown = {
    0xE6E84104, 0x77E7, 0x4A7D, {0x85, 0x7B, 0x32, 0xC6, 0x49, 0x66, 0x1B, 0xAF}};
inline constexpr IID IID_IClassFactory = {
    0xCD30DCF5, 0xC6F1, 0x4A8F, {0x90, 0x6B, 0x35, 0xF7, 0xAC, 0x86, 0xBD, 0x05}};

// The root of every interface: identity, and a reference count that keeps
// the object alive. Methods never throw.
class IUnknown
{
public:
    // The object's interface `iid` with one reference more in `*object`;
    // E_NOINTERFACE (and `*object` null) when the object has none,
    // E_POINTER for a null `object`.
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// A class object: makes the objects of one class.
class IClassFactory : public IUnknown
{
public:
    // A new object (no aggregation: `outer` must be null) asked for `iid`.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    // TRUE holds the module's lock count, FALSE gives one back.
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Where a class object serves (CLSCTX), combinable.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

// How often a registered class object serves (REGCLS).
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
constexpr DWORD REGCLS_SUSPENDED = 4;

// Apartment kinds of CoInitializeEx.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Enters the calling thread into an apartment: S_OK the first time, S_FALSE
// for each further call of the same kind, RPC_E_CHANGED_MODE for the other
// kind, E_INVALIDARG for a non-null `reserved` or unknown flags. Each
// successful call wants its CoUninitialize.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
// Leaves once; a call without a matching CoInitializeEx does nothing.
void CoUninitialize();
// How many CoInitializeEx calls of the calling thread await their
// CoUninitialize.
ULONG Com_ThreadInitCount();

// Enters `object` (a class object, normally an IClassFactory) into the
// process's class table for `clsid` with its context and use flags. The
// table holds one reference until the cookie in `*cookie` revokes it.
// E_INVALIDARG for a null object or cookie pointer or a context without a
// server bit. With the transport installed (Com_LocalServer.h), a class
// object for CLSCTX_LOCAL_SERVER is also served to other processes; when it
// cannot be, the registration is taken back and the transport's failure
// returned.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags,
                              DWORD* cookie);
// Takes the class object out of the table; CO_E_OBJNOTREG for a cookie
// that was never issued or is revoked already.
HRESULT CoRevokeClassObject(DWORD cookie);
// The class object of `clsid` for one of the contexts asked for, as
// interface `iid`: a registered one (a REGCLS_SINGLEUSE registration serves
// once), or for CLSCTX_INPROC_SERVER one of the layer's own classes (the
// component category manager), or for CLSCTX_LOCAL_SERVER the class object
// of another process through the transport (when installed).
// REGDB_E_CLASSNOTREG when none serves.
// `serverInfo` names another machine and must be null here.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid,
                         void** object);
// A new object of `clsid` through its class object, asked for `iid`.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object);
// Cuts the clients of an object of this layer off: every interface method
// then answers RPC_E_DISCONNECTED, while AddRef and Release keep counting,
// so the object goes at its last Release. An object of another kind has no
// connections to cut (S_OK). Other processes' references to it, held by the
// transport, are released. E_INVALIDARG for null.
HRESULT CoDisconnectObject(IUnknown* object, DWORD reserved);

#endif
