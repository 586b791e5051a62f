// The seam between the class table and the local-server transport: a class
// object registered with CLSCTX_LOCAL_SERVER is also served to other
// processes, and a class this process does not hold is asked of its local
// server. The transport (wb/comrpc) installs its hooks; without them the
// object layer stays within its process.
#ifndef COM_LOCAL_SERVER_H
#define COM_LOCAL_SERVER_H

#include "Com_Base.h"

struct Com_LocalServerHooks
{
    // The class object `object` of `clsid`, registered under `cookie` for a
    // local server, starts serving other processes. A failure takes the
    // registration back and is CoRegisterClassObject's result.
    HRESULT (*serve)(REFCLSID clsid, IUnknown* object, DWORD cookie);
    // The registration `cookie` was revoked: no further process reaches it.
    // Called for every revoked cookie, served or not.
    void (*withdraw)(DWORD cookie);
    // The class object of `clsid`, which this process does not hold, from
    // its local server (started when none runs), as interface `iid`.
    HRESULT (*getClassObject)(REFCLSID clsid, REFIID iid, void** object);
    // CoDisconnectObject: other processes lose their references to `object`.
    void (*disconnect)(IUnknown* object);
};

// Installs the hooks (null removes them); they stay for the process's life.
void Com_SetLocalServerHooks(const Com_LocalServerHooks* hooks);

#endif
