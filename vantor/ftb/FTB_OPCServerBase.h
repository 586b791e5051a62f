// OPCServerBase: the generic layer of the OPC server object.
//
// One server object serves one client. It offers IOPCServer, IOPCCommon,
// IOPCBrowseServerAddressSpace, IOPCItemProperties and a connection point
// for IOPCShutdown. It checks the arguments, allocates the out-arrays and
// keeps the groups; everything that needs the data tree goes to the hooks
// that the server class implements.
//
// The group map is shared by the server and its groups (OPCGroupMap): a
// group erases its own entry under the server lock when it is destroyed,
// also when it outlives its server (a client still held it).
#ifndef FTB_OPCSERVERBASE_H
#define FTB_OPCSERVERBASE_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "FTB_OPCGroupBase.h"

class OPCServerBase : public Com_ObjectRoot,
                      public IOPCServer,
                      public IOPCCommon,
                      public IOPCBrowseServerAddressSpace,
                      public IOPCItemProperties,
                      public Com_ConnectionPointContainer
{
public:
    static constexpr LCID kLocaleEnglishUs = 0x409;
    static constexpr LCID kLocaleSystemDefault = 0x800;

    // Joins the set of live servers.
    OPCServerBase();
    // Leaves the set; every group still in the map is disconnected from its
    // clients; the server's own references go, so a group goes at once or
    // at the last Release of a client that still holds it.
    ~OPCServerBase() override;

    static std::span<const Com_InterfaceEntry> Interfaces();

    // IOPCServer
    HRESULT AddGroup(LPCOLESTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                     OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                     DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                     REFIID riid, IUnknown** ppUnk) override;
    HRESULT GetErrorString(HRESULT dwError, LCID dwLocale, LPOLESTR* ppString) override;
    HRESULT GetGroupByName(LPCOLESTR szName, REFIID riid, IUnknown** ppUnk) override;
    HRESULT GetStatus(OPCSERVERSTATUS** ppServerStatus) override;
    HRESULT RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) override;
    HRESULT CreateGroupEnumerator(DWORD dwScope, REFIID riid, IUnknown** ppUnk) override;

    // IOPCCommon
    HRESULT SetLocaleID(LCID dwLcid) override;
    HRESULT GetLocaleID(LCID* pdwLcid) override;
    HRESULT QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) override;
    HRESULT GetErrorString(HRESULT dwError, LPOLESTR* ppString) override;
    HRESULT SetClientName(LPCOLESTR szName) override;

    // IOPCBrowseServerAddressSpace
    HRESULT QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) override;
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection,
                                 LPCOLESTR szString) override;
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCOLESTR szFilterCriteria,
                             VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                             IEnumString** ppIEnumString) override;
    HRESULT GetItemID(LPOLESTR szItemDataID, LPOLESTR* szItemID) override;
    HRESULT BrowseAccessPaths(LPCOLESTR szItemID, IEnumString** ppIEnumAccessPaths) override;

    // IOPCItemProperties
    HRESULT QueryAvailableProperties(LPOLESTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                     LPOLESTR** ppDescriptions,
                                     VARTYPE** ppvtDataTypes) override;
    HRESULT GetItemProperties(LPOLESTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                              VARIANT** ppvData, HRESULT** ppErrors) override;
    HRESULT LookupItemIDs(LPOLESTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                          LPOLESTR** ppszNewItemIDs, HRESULT** ppErrors) override;

    // The first group not marked removed whose name is `name` exactly, or
    // null. Takes the server lock.
    OPCGroupBase* FindGroupByName(const TOM_String& name);
    // The last update time becomes now (UTC). Takes the server lock.
    void SetLastUpdateTime();
    FILETIME LastUpdateTime();
    // Sends ShutdownRequest(reason) to every IOPCShutdown sink, each from a
    // thread of its own; returns once each notifier has started.
    void NotifyShutdown(const TOM_String& reason);
    // Waits at most `timeout` until every notifier started so far has had
    // its client's answer (or failed); true when none is left. The process
    // calls it before its end closes the clients' connections, so that a
    // notice on its way is not lost.
    static bool WaitForShutdownNotices(std::chrono::milliseconds timeout);

    // The live servers in creation order, under the server-list lock.
    static std::recursive_mutex& ServerListLock();
    static const std::vector<OPCServerBase*>& LiveServers();

protected:
    // A new group made from `args` for this server, not yet in the map, with
    // no reference; null when it cannot be made.
    virtual OPCGroupBase* CreateGroup(const OPCGroupArgs& args) = 0;

    // The hooks of the data tree and of the group enumerators. Texts of a
    // client (item ids, browse names and criteria) reach them as UTF-16.
    // The properties of `itemId`: OPC_E_UNKNOWNITEMID for no node, S_OK and
    // 0 for a node that is not a tag; `tag` carries the node to the fill.
    virtual HRESULT DoGetPropertyCount(const TOM_String& itemId, DWORD& count, void*& tag) = 0;
    virtual HRESULT DoQueryAvailableProperties(void* tag, DWORD count, DWORD* ids,
                                               LPOLESTR* descriptions, VARTYPE* types) = 0;
    virtual HRESULT DoGetItemProperties(const TOM_String& itemId, DWORD count,
                                        const DWORD* ids, VARIANT* values, HRESULT* errors) = 0;
    virtual HRESULT DoLookupItemIDs(const TOM_String& itemId, DWORD count, const DWORD* ids,
                                    LPOLESTR* itemIds, HRESULT* errors) = 0;
    virtual void DoGetStatus(OPCSERVERSTATUS& status) = 0;
    virtual const TOM_String& DoGetErrorString(HRESULT code, LCID locale);
    virtual OPCNAMESPACETYPE DoQueryOrganization() { return OPC_NS_HIERARCHIAL; }
    virtual HRESULT DoChangeBrowsePosition(OPCBROWSEDIRECTION direction, const TOM_String& name);
    virtual HRESULT DoBrowseOPCItemIDs(OPCBROWSETYPE type, const TOM_String& filter,
                                       VARTYPE dataType, DWORD accessRights,
                                       IEnumString** result);
    virtual HRESULT DoGetItemID(const TOM_String& dataId, LPOLESTR* itemId);
    virtual HRESULT DoBrowseAccessPaths(const TOM_String& itemId, IEnumString** result);
    // A new enumerator, asked for as IEnumString, of the names of the
    // groups not marked removed, in ascending handle order.
    virtual HRESULT DoCreateGroupEnumString(std::vector<TOM_String> names, IUnknown** result);
    // The same, asked for as IEnumUnknown, of the groups' IOPCGroupStateMgt
    // interfaces; the hook takes over the reference each carries.
    virtual HRESULT DoCreateGroupEnumUnknown(std::vector<IUnknown*> groups, IUnknown** result);

    // The number of groups in the map, removed ones still held included.
    DWORD GroupCount();
    const TOM_String& ClientName() const { return iClientName; }

private:
    std::shared_ptr<OPCGroupMap> iMap;
    FILETIME iLastUpdateTime{};
    LCID iLocaleId = kLocaleSystemDefault;
    TOM_String iClientName;
    Com_ConnectionPoint iShutdownPoint;
};

#endif
