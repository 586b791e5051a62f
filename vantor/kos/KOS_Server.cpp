// The OPC server object of one client connection.
#include "KOS_Server.h"

#include <chrono>
#include <thread>

#include "Brand_Kit.h"
#include "DTS_Root.h"
#include "DTS_Tag.h"
#include "DTS_TagGroup.h"
#include "EV_Events.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_CommandInterface.h"
#include "KOS_EnumString.h"
#include "KOS_Filter.h"
#include "KOS_Group.h"
#include "KOS_GroupEnum.h"
#include "KOS_MainTask.h"
#include "KO_Log.h"
#include "KO_OPCTaskControl.h"
#include "Com_Registrar.h"
#include "TXT_Catalogue.h"
#include "WB_Process.h"

std::atomic<uint32_t> KOS_Server::gLiveCount{0};

namespace {

TOM_String Identity(const void* object)
{
    return TOM_String(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)));
}

// The node of an item id, or null; the caller holds the data-tree lock.
DTS_TagBase* FindNode(const TOM_String& itemId)
{
    return KOC_ConfigManagerTask::GetTagBaseByItemId(itemId);
}

// The tag of an item id: OPC_E_UNKNOWNITEMID for no node,
// OPC_E_INVALIDITEMID for a node that is no tag. Under the data-tree lock.
HRESULT FindTag(const TOM_String& itemId, DTS_Tag*& tag_p)
{
    DTS_TagBase* node_p = FindNode(itemId);
    if (node_p == nullptr)
        return OPC_E_UNKNOWNITEMID;
    tag_p = node_p->Tag();
    return tag_p == nullptr ? OPC_E_INVALIDITEMID : S_OK;
}

} // namespace

KOS_Server::KOS_Server()
{
    {
        KOC_DataTreeGuard guard;
        iBrowsePosition.Enable(gConfigManagerTask.Root());
    }
    KO_LogDebug(Txt::ServerClientRequest, Identity(this));
    while (gMainTask.GetStatus() == KOS_MainTask::STATE_NO_CONFIG)
        std::this_thread::sleep_for(std::chrono::milliseconds(kNoConfigWaitMs));
    gLiveCount.fetch_add(1);
}

KOS_Server::~KOS_Server()
{
    KO_LogDebug(Txt::ServerClientRelease + ClientName(), Identity(this));
    if (gLiveCount.fetch_sub(1) == 1)
        KOG_CommandInterface::PostEvent(new EV_BaseEvent(KOG_CommandInterface::kEventNoClients));
}

HRESULT KOS_Server::Create(REFIID iid, void** result)
{
    // A server that is ending makes no new server object; the client starts
    // the next server.
    if (!gMainTask.EnterCreation()) {
        *result = nullptr;
        return CO_E_SERVER_STOPPING;
    }
    HRESULT hr = Com_CreateObject<KOS_Server>(iid, result);
    gMainTask.LeaveCreation();
    return hr;
}

OPCGroupBase* KOS_Server::CreateGroup(const OPCGroupArgs& args)
{
    auto* group_p = new (std::nothrow) Com_Object<KOS_Group>();
    if (group_p != nullptr)
        group_p->Initialize(args);
    return group_p;
}

HRESULT KOS_Server::DoGetPropertyCount(const TOM_String& itemId, DWORD& count, void*& tag)
{
    KOC_DataTreeGuard guard;
    count = 0;
    tag = nullptr;
    DTS_TagBase* node_p = FindNode(itemId);
    if (node_p == nullptr)
        return OPC_E_UNKNOWNITEMID;
    if (DTS_Tag* tag_p = node_p->Tag()) {
        count = tag_p->PropertyCount();
        tag = tag_p;
    }
    return S_OK;
}

HRESULT KOS_Server::DoQueryAvailableProperties(void* tag, DWORD count, DWORD* ids,
                                               LPOLESTR* descriptions, VARTYPE* types)
{
    KOC_DataTreeGuard guard;
    return static_cast<DTS_Tag*>(tag)->PropertyInfo(count, ids, descriptions, types);
}

HRESULT KOS_Server::DoGetItemProperties(const TOM_String& itemId, DWORD count, const DWORD* ids,
                                        VARIANT* values, HRESULT* errors)
{
    KOC_DataTreeGuard guard;
    DTS_Tag* tag_p = nullptr;
    if (HRESULT hr = FindTag(itemId, tag_p); FAILED(hr))
        return hr;
    HRESULT result = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        VARIANT value;
        VariantInit(&value);
        errors[i] = tag_p->GetProperty(ids[i], &value);
        if (FAILED(errors[i]))
            result = S_FALSE;
        else if (FAILED(VariantCopy(&values[i], &value)))
            errors[i] = E_OUTOFMEMORY, result = S_FALSE;
        VariantClear(&value);
    }
    return result;
}

HRESULT KOS_Server::DoLookupItemIDs(const TOM_String& itemId, DWORD count, const DWORD* ids,
                                    LPOLESTR* itemIds, HRESULT* errors)
{
    KOC_DataTreeGuard guard;
    DTS_Tag* tag_p = nullptr;
    if (HRESULT hr = FindTag(itemId, tag_p); FAILED(hr))
        return hr;
    for (DWORD i = 0; i < count; ++i) {
        TOM_String text;
        errors[i] = tag_p->LookupPropertyItemId(ids[i], text);
        if (FAILED(errors[i]))
            text = TOM_String();
        itemIds[i] = text.ToCoTaskMem();
        if (itemIds[i] == nullptr)
            errors[i] = E_OUTOFMEMORY;
    }
    return S_OK;
}

void KOS_Server::DoGetStatus(OPCSERVERSTATUS& status)
{
    static const TOM_String kVendor(Brand_Kit::Vendor());
    status.ftStartTime = gMainTask.GetStartTime();
    SYSTEMTIME now;
    GetSystemTime(&now);
    SystemTimeToFileTime(&now, &status.ftCurrentTime);
    status.ftLastUpdateTime = LastUpdateTime();
    status.dwServerState = static_cast<OPCSERVERSTATE>(gMainTask.GetStatus());
    status.dwGroupCount = GroupCount();
    status.dwBandWidth = 0;
    status.wMajorVersion = KO_OPCTaskControl::kVersionMajor;
    status.wMinorVersion = KO_OPCTaskControl::kVersionMinor;
    status.wBuildNumber = KO_OPCTaskControl::kVersionBuild;
    status.wReserved = 0;
    status.szVendorInfo = kVendor.ToCoTaskMem();
}

// Address-space browsing

DTS_TagGroup* KOS_Server::BrowsePosition()
{
    DTS_TagGroup* position_p = KOS_EnumString::AttachedGroup(iBrowsePosition);
    if (position_p == nullptr) {
        position_p = gConfigManagerTask.Root();
        iBrowsePosition.Enable(position_p);
    }
    return position_p;
}

namespace {

// The first group that the browser walk reaches below `group_p` under the
// name `name`, compared literally with letter case ignored (note 2).
DTS_TagGroup* ChildGroupNamed(const DTS_TagGroup& group_p, const TOM_String& name)
{
    DTS_TagList nodes;
    group_p.CollectNodesNamed(nodes, name);
    for (DTS_TagBase* node_p : nodes)
        if (DTS_TagGroup* child_p = node_p->TagGroup())
            return child_p;
    return nullptr;
}

// The node GetItemID answers for `dataId` below `position_p`: a child of
// that name, else the one child the text matches as a pattern, else the
// node of `dataId` as a full item id; null when none.
DTS_TagBase* ItemIdNode(const DTS_TagGroup& position_p, const TOM_String& dataId)
{
    DTS_TagList nodes;
    position_p.CollectNodesNamed(nodes, dataId);
    if (!nodes.empty())
        return nodes.front();
    position_p.CollectNodes(nodes, DTS_Filter(dataId, DTS_Filter::KIND_ANY), false);
    if (nodes.size() == 1)
        return nodes.front();
    return KOC_ConfigManagerTask::GetTagBaseByItemId(dataId);
}

} // namespace

HRESULT KOS_Server::DoChangeBrowsePosition(OPCBROWSEDIRECTION direction, const TOM_String& name)
{
    KOC_DataTreeGuard guard;
    DTS_TagGroup* const root_p = gConfigManagerTask.Root();
    DTS_TagGroup* position_p = BrowsePosition();
    DTS_TagGroup* target_p = nullptr;
    switch (direction) {
    case OPC_BROWSE_UP:
        if (position_p == root_p)
            return E_FAIL;
        // The position hangs below the root (BrowsePosition): the chain ends
        // there.
        target_p = position_p->Parent();
        while (target_p != root_p && !target_p->IsVisibleByBrowser())
            target_p = target_p->Parent();
        break;
    case OPC_BROWSE_DOWN:
        target_p = ChildGroupNamed(*position_p, name);
        break;
    case OPC_BROWSE_TO:
        if (name.isEmpty()) {
            target_p = root_p;
        } else if (DTS_TagBase* node_p = KOC_ConfigManagerTask::GetTagBaseByItemId(name)) {
            target_p = node_p->TagGroup();
        }
        break;
    default:
        return E_INVALIDARG;
    }
    if (target_p == nullptr)
        return E_INVALIDARG;
    if (target_p != position_p)
        iBrowsePosition.Enable(target_p);
    return S_OK;
}

HRESULT KOS_Server::DoBrowseOPCItemIDs(OPCBROWSETYPE type, const TOM_String& criteria,
                                       VARTYPE dataType, DWORD accessRights,
                                       IEnumString** result)
{
    if (type != OPC_BRANCH && type != OPC_LEAF && type != OPC_FLAT)
        return E_INVALIDARG;
    return KOS_HandOut<KOS_EnumString>(
        IID_IEnumString, reinterpret_cast<void**>(result), [&](KOS_EnumString& enumerator) {
            KOC_DataTreeGuard guard;
            enumerator.Initialize(BrowsePosition(),
                                  KOS_Filter(type, criteria, dataType, accessRights));
        });
}

HRESULT KOS_Server::DoGetItemID(const TOM_String& dataId, LPOLESTR* itemId)
{
    TOM_String text;
    {
        KOC_DataTreeGuard guard;
        DTS_TagGroup* position_p = BrowsePosition();
        if (dataId.isEmpty()) {
            // The root names nothing: its id is the empty one.
            if (position_p != gConfigManagerTask.Root())
                text = position_p->ItemId();
        } else {
            DTS_TagBase* node_p = ItemIdNode(*position_p, dataId);
            if (node_p == nullptr)
                return E_INVALIDARG;
            text = node_p->ItemId();
        }
    }
    *itemId = text.ToCoTaskMem();
    return *itemId == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Group enumerators

HRESULT KOS_Server::DoCreateGroupEnumString(std::vector<TOM_String> names, IUnknown** result)
{
    return KOS_HandOut<KOS_GroupEnumString>(
        IID_IEnumString, reinterpret_cast<void**>(result), [&](KOS_GroupEnumString& enumerator) {
            for (const TOM_String& name : names)
                enumerator.AddName(name);
            enumerator.Reset();
        });
}

HRESULT KOS_Server::DoCreateGroupEnumUnknown(std::vector<IUnknown*> groups, IUnknown** result)
{
    bool taken = false;
    const HRESULT hr = KOS_HandOut<KOS_GroupEnumUnknown>(
        IID_IEnumUnknown, reinterpret_cast<void**>(result), [&](KOS_GroupEnumUnknown& enumerator) {
            for (IUnknown* group : groups)
                enumerator.AddGroup(group);
            enumerator.Reset();
            taken = true;
        });
    if (!taken) {
        for (IUnknown* group : groups)
            group->Release();
    }
    return hr;
}

namespace {

// The server's keys below HKEY_CLASSES_ROOT: the two ProgIDs, the class with
// its program, and the AppID. CLSID and AppID are shared parents.
const char* const kRegistryScript = R"(
HKCR
{
    %PROGID% = s '%DESCRIPTION%'
    {
        CLSID = s '%CLSID%'
    }
    %VIPROGID% = s '%DESCRIPTION%'
    {
        CLSID = s '%CLSID%'
        OPC
        {
            val Vendor = s '%VENDOR%'
        }
    }
    NoRemove CLSID
    {
        ForceRemove %CLSID% = s '%DESCRIPTION%'
        {
            ProgID = s '%PROGID%'
            VersionIndependentProgID = s '%VIPROGID%'
            LocalServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'both'
            }
        }
    }
    NoRemove AppID
    {
        ForceRemove %CLSID% = s '%DESCRIPTION%'
    }
}
)";

} // namespace

TOM_String KOS_Server::ClsidText()
{
    OLECHAR text[40] = {};
    StringFromGUID2(Brand_Kit::OPCServerClsid(), text, 40);
    return TOM_String(text);
}

HRESULT KOS_Server::UpdateRegistry(bool registering)
{
    static const bool kAdded =
        (Com_AddRegistryScript(Brand_Kit::OPCServerResId(), kRegistryScript), true);
    (void)kAdded;
    const std::vector<Com_Replacement> replacements = {
        {"MODULE", TOM_String(WB_ExecutablePath().c_str())},
        {"CLSID", ClsidText()},
        {"PROGID", kProgId},
        {"VIPROGID", kVersionIndependentProgId},
        {"DESCRIPTION", kDescription},
        {"VENDOR", Brand_Kit::Vendor()},
    };
    return Com_UpdateRegistryFromResource(Brand_Kit::OPCServerResId(), registering, replacements);
}

// Notes
// 1. Opening, closing or updating a configuration deletes nodes on the
//    configuration manager's thread. The browse position is a DTS_Item, which
//    the tree detaches when its group goes; a position that is detached, or
//    whose group has been taken out of the tree, is the root again, so a
//    client that browsed before a reload gets sound answers after it.
// 2. Moving down and the first step of GetItemID compare a child's name
//    literally, as the item-id lookup does: as a wildcard pattern a name
//    that OPC_BRANCH lists, such as "Pump[1]" or "Line#A", would not match
//    itself, and the client could not enter the branch it was shown.
