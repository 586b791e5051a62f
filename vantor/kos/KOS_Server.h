// KOS_Server: the OPC server object a client gets from the server's class
// object; one per connection. It answers the hooks of OPCServerBase from
// the data tree and the server state of the main task, keeps the client's
// browse position and the process's count of live server objects, and
// makes the browse and group enumerators.
#ifndef KOS_SERVER_H
#define KOS_SERVER_H

#include <atomic>

#include "DTS_Item.h"
#include "FTB_OPCServerBase.h"

class DTS_TagGroup;

class KOS_Server : public OPCServerBase
{
public:
    // The wait step of a client that connects while no configuration is
    // loaded, in ms.
    static constexpr uint32_t kNoConfigWaitMs = 100;

    // Logs "Client request server", waits while the server state is 3 (no
    // configuration), counts the object.
    KOS_Server();
    // Logs "Client release server, Name= "; the last server object posts
    // event 13 to the operator window.
    ~KOS_Server() override;

    // The creator of the class object: a new server asked for `iid`.
    static HRESULT Create(REFIID iid, void** result);
    // The server's names in the registry.
    static constexpr const char* kProgId = "KOVA.OPCServer.3";
    static constexpr const char* kVersionIndependentProgId = "KOVA.OPCServer";
    static constexpr const char* kDescription = "KOVA OPC Data Access Server";

    // Writes (registering) or removes the server's keys below
    // HKEY_CLASSES_ROOT through the program's registry script: both ProgIDs,
    // CLSID\{class id} with LocalServer32 = this program's path, AppID.
    static HRESULT UpdateRegistry(bool registering);
    // The class id in braces.
    static TOM_String ClsidText();

    static uint32_t LiveCount() { return gLiveCount.load(); }

protected:
    OPCGroupBase* CreateGroup(const OPCGroupArgs& args) override;
    HRESULT DoGetPropertyCount(const TOM_String& itemId, DWORD& count, void*& tag) override;
    HRESULT DoQueryAvailableProperties(void* tag, DWORD count, DWORD* ids,
                                       LPOLESTR* descriptions, VARTYPE* types) override;
    HRESULT DoGetItemProperties(const TOM_String& itemId, DWORD count, const DWORD* ids,
                                VARIANT* values, HRESULT* errors) override;
    HRESULT DoLookupItemIDs(const TOM_String& itemId, DWORD count, const DWORD* ids,
                            LPOLESTR* itemIds, HRESULT* errors) override;
    void DoGetStatus(OPCSERVERSTATUS& status) override;
    HRESULT DoChangeBrowsePosition(OPCBROWSEDIRECTION direction,
                                   const TOM_String& name) override;
    HRESULT DoBrowseOPCItemIDs(OPCBROWSETYPE type, const TOM_String& criteria,
                               VARTYPE dataType, DWORD accessRights,
                               IEnumString** result) override;
    HRESULT DoGetItemID(const TOM_String& dataId, LPOLESTR* itemId) override;
    HRESULT DoCreateGroupEnumString(std::vector<TOM_String> names, IUnknown** result) override;
    HRESULT DoCreateGroupEnumUnknown(std::vector<IUnknown*> groups, IUnknown** result) override;

private:
    // The browse position, back at the root when its group has left the
    // tree. Under the data-tree lock.
    DTS_TagGroup* BrowsePosition();

    // The group at which this client browses: an attachment, so that a
    // configuration that goes deletes no node under it (note 1 in the
    // source). Only under the data-tree lock.
    DTS_Item iBrowsePosition;
    static std::atomic<uint32_t> gLiveCount;
};

#endif
