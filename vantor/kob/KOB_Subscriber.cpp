// The subscriber builder: reading and writing the subscriber list, making a
// station, and the edits of a loaded subscriber.
#include "KOB_Subscriber.h"

#include "Brand_Kit.h"

#include "DTS_EnPool.h"
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "FTB_MatchPattern.h"
#include "IP_ConfigInfo.h"
#include "KOA_RegistryInterface.h"
#include "KOB_BuildStrategy.h"
#include "KOB_Buscom.h"
#include "KOB_PassiveNode.h"
#include "KOB_Properties.h"
#include "KOB_Quern4.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceStrategy.h"
#include "KOF_CSVFormat.h"
#include "KOF_CSVSerializer.h"
#include "KOF_FileHandler.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

#include <memory>
#include <vector>

KO_INIT_GLOBAL_DATA

namespace {

constexpr int kKobAssertError = 0x6666;
constexpr int kFieldCount = 6;
// The fields of a line, which are also the columns of its error reports.
constexpr int kColumnName = 0;
constexpr int kColumnNodeId = 1;
constexpr int kColumnDescriptionFile = 2;
constexpr int kColumnPropertyFile = 3;
constexpr int kColumnUpdateFile = 4;
constexpr int kColumnTokengroup = 5;
constexpr uint32_t kMaxTokengroup = 2147483647u;

bool Matches(const TOM_String& name, const TOM_String& pattern)
{
    const QByteArray text = name.toLatin1();
    const QByteArray wildcards = pattern.toLatin1();
    return MatchPattern(std::string_view(text.constData(), text.size()),
                        std::string_view(wildcards.constData(), wildcards.size()), false);
}

// A token group: decimal digits only, 1 to 2147483647.
bool ReadTokengroup(const TOM_String& text, uint32_t& tokengroup)
{
    return text.ParseUnsigned(tokengroup) && tokengroup >= 1 && tokengroup <= kMaxTokengroup;
}

// Whether the pools of the resource's link can be numbered under `nodeId`.
bool PoolsFitNodeId(const DTS_Resource* resource_p, uint32_t nodeId)
{
    const DTS_KKLink* link_p = resource_p->Link();
    if (link_p == nullptr) {
        return true;
    }
    for (const auto& [index, child_p] : link_p->Children()) {
        const auto* pool_p = dynamic_cast<const DTS_EnPool*>(child_p);
        if (pool_p != nullptr &&
            !KOB_BuildStrategy::IsLocalPoolIdValid(nodeId, pool_p->RemotePoolID())) {
            return false;
        }
    }
    return true;
}

} // namespace

KOB_Subscriber::~KOB_Subscriber()
{
    KO_ASSERT_AS(iHook_p == nullptr, "iHook_p == 0", kKobAssertError);
}

bool KOB_Subscriber::Build(DTS_TagGroup* hook_p, const TOM_String& selection)
{
    KO_ASSERT_AS(hook_p, "hook_p", kKobAssertError);
    auto* root_p = dynamic_cast<DTS_Root*>(hook_p);
    KO_ASSERT_AS(root_p, "hook_p->IsKindOf( DTS_Root )", kKobAssertError);
    iHook_p = root_p;
    // Relative names of the list resolve in its folder (note 1).
    SetListFolder(FolderOf(FileName()));
    SetFormatHandler(new KOF_CSVFormat(FileName()));
    if (!FormatHandler()->ReadHeader()) {
        SetFormatHandler(nullptr);
        iHook_p = nullptr;
        return false;
    }
    TOM_String fields[kFieldCount];
    bool built = true;
    while (built && NextRecord(fields, kFieldCount)) {
        if (Matches(fields[kColumnName], selection)) {
            built = AddEntry(fields);
        }
    }
    iHook_p = nullptr;
    SetFormatHandler(nullptr);
    if (built) {
        KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
        settings.SetAllowSave(true);
        settings.SetIntertokenTimeout(0);
        settings.SetTokenaliveTimeout(0);
        settings.SetAutoConfig(true);
        DTS_Root* processRoot_p = gConfigManagerTask.Root();
        KO_ASSERT_AS(processRoot_p, "gConfigManagerTask.iRoot_p", kKobAssertError);
        root_p->SetElementType(KOC_ConfigManagerTask::kRootElementType);
    }
    return built;
}

const TOM_String& KOB_Subscriber::NodeIdError(uint32_t kind, bool read, long long nodeId)
{
    if (!read) {
        return Txt::SubNodeIdNotValid;
    }
    switch (kind) {
    case kFileTypeBuscom:
        return nodeId >= 0 && nodeId <= UINT32_MAX &&
                       IP_ConfigInfo::IsIndexValidForBuscom(static_cast<uint32_t>(nodeId))
                   ? Txt::Empty
                   : Txt::SubNodeIdBuscomRange;
    case kFileTypeOpcServer:
        return nodeId >= 0 && nodeId <= UINT32_MAX &&
                       IP_ConfigInfo::IsIndexValidForOPCServer(static_cast<uint32_t>(nodeId))
                   ? Txt::Empty
                   : Txt::SubNodeIdOpcServerRange;
    case kFileTypeQuern4:
        return nodeId >= 0 && nodeId <= UINT32_MAX &&
                       IP_ConfigInfo::IsIndexValidForQuern4(static_cast<uint32_t>(nodeId))
                   ? Txt::Empty
                   : Txt::SubNodeIdQuern4Range;
    default:
        // Any node id the pools can be numbered under (note 2).
        return nodeId >= 0 && nodeId < KOB_BuildStrategy::maxCountOfLinks ? Txt::Empty
                                                                          : Txt::SubNodeIdNotValid;
    }
}

bool KOB_Subscriber::AddEntry(const TOM_String fields[])
{
    const TOM_String& name = fields[kColumnName];
    const TOM_String& nodeIdText = fields[kColumnNodeId];
    const TOM_String& descriptionFile = fields[kColumnDescriptionFile];
    const TOM_String& propertyFile = fields[kColumnPropertyFile];
    if (name.isEmpty() && nodeIdText.isEmpty() && descriptionFile.isEmpty() &&
        propertyFile.isEmpty()) {
        return true;
    }
    uint32_t kind = kFileTypeOpcServer;
    std::unique_ptr<KOB_Builder> description;
    if (!descriptionFile.isEmpty()) {
        description.reset(KOB_BuildStrategy::CreateBuilder(InListFolder(descriptionFile)));
        if (description == nullptr) {
            return false; // the factory has said why
        }
        kind = description->FileType();
        // A list of lists, a property list or an all-in-one file describes
        // no station (note 3).
        if (kind != kFileTypeBuscom && kind != kFileTypeQuern4 && kind != kFileTypePassiveNode) {
            ReportError(Txt::SubDescriptionTypeNotValid, descriptionFile, kColumnDescriptionFile);
            return false;
        }
    }
    if (nodeIdText.isEmpty()) {
        ReportError(Txt::SubMissingNodeId, nodeIdText, kColumnNodeId);
        return false;
    }
    long long number = 0;
    const bool read = nodeIdText.ScanDecimal(number);
    const TOM_String& nodeIdError = NodeIdError(kind, read, number);
    if (!nodeIdError.isEmpty()) {
        ReportError(nodeIdError, nodeIdText, kColumnNodeId);
        return false;
    }
    const auto nodeId = static_cast<uint32_t>(number);
    if (iHook_p->Child(nodeId) != nullptr) {
        ReportError(Txt::SubNodeIdNotUnique, nodeIdText, kColumnNodeId);
        return false;
    }
    if (name.isEmpty()) {
        ReportError(Txt::SubMissingName, Txt::Empty, kColumnName);
        return false;
    }
    if (iHook_p->FindByName(name) != nullptr) {
        ReportError(Txt::SubNameNotUnique, name, kColumnName);
        return false;
    }
    uint32_t tokengroup = 0;
    if (!ReadTokengroup(fields[kColumnTokengroup], tokengroup)) {
        ReportError(Txt::SubTokengroupIdNotValid, fields[kColumnTokengroup], kColumnTokengroup);
        return false;
    }
    DTS_KKLink* link_p = nullptr;
    DTS_Resource* resource_p =
        CreateSubscriber(iHook_p, name, nodeId, kind, descriptionFile, propertyFile,
                         fields[kColumnUpdateFile], tokengroup, &link_p);
    KO_ASSERT(resource_p, kKobAssertError); // the node id is free
    if (description != nullptr && !description->Build(link_p, Txt::Empty)) {
        // The station of a failed line does not stay half built (note 4).
        const bool removeOk = iHook_p->Remove(resource_p);
        KO_ASSERT(removeOk, kKobAssertError);
        delete resource_p;
        iHook_p->UpdateMaps();
        return false;
    }
    if (!propertyFile.isEmpty()) {
        std::unique_ptr<KOB_Builder> properties(
            KOB_BuildStrategy::CreateBuilder(InListFolder(propertyFile)));
        if (properties != nullptr && properties->FileType() == kFileTypeProperties) {
            properties->Build(link_p, Txt::Empty);
        }
    }
    return true;
}

bool KOB_Subscriber::Save(DTS_TagGroup* hook_p)
{
    KO_ASSERT_AS(hook_p, "hook_p", kKobAssertError);
    TOM_String folder = FileName();
    TOM_String fileName;
    if (folder.isEmpty()) {
        fileName = KOA_RegistryInterface::Instance().Cfgfile();
        folder = FolderOf(fileName);
        if (!folder.isEmpty()) {
            folder += "/";
        }
    } else {
        fileName = InFolder(folder, hook_p->Name() + Txt::ExtResource);
    }
    if (!folder.isEmpty()) {
        // An existing folder answers 183, and the list's open tells.
        KOF_FileHandler::CreateDirectory(folder);
    }
    KOF_CSVSerializer writer;
    if (!writer.Open(fileName, Txt::KeyResource, 1, 0)) {
        return false;
    }
    DTS_TagList resources;
    hook_p->Collect(resources, DTS_Filter(Txt::Empty, DTS_Filter::KIND_RESOURCE), false);
    for (DTS_TagBase* node_p : resources) {
        DTS_TagGroup* resource_p = node_p->TagGroup();
        KO_ASSERT_AS(resource_p, "resource_p->Group()", kKobAssertError);
        bool saved = true;
        switch (resource_p->ResourceKind()) {
        case kFileTypeBuscom:
            saved = KOB_Buscom(folder).Save(resource_p) && KOB_Properties(folder).Save(resource_p);
            break;
        case kFileTypeQuern4:
            saved = KOB_Quern4(folder).Save(resource_p);
            break;
        case kFileTypePassiveNode:
            // Its list holds no properties: they keep a list of their own (note 5).
            saved = KOB_PassiveNode(folder).Save(resource_p) &&
                    KOB_Properties(folder).Save(resource_p);
            break;
        default:
            break;
        }
        TOM_String nodeId;
        TOM_String tokengroup;
        resource_p->DetailText(DETAIL_NODE_ID, nodeId);
        resource_p->DetailText(DETAIL_TOKENGROUP_ID, tokengroup);
        if (!saved || !writer.WriteField(resource_p->Name()) || !writer.WriteField(nodeId) ||
            !writer.WriteField(resource_p->DescriptionFile()) ||
            !writer.WriteField(resource_p->PropertyFile()) ||
            !writer.WriteField(resource_p->UpdateFile()) || !writer.WriteLastField(tokengroup)) {
            writer.Close();
            return false;
        }
    }
    return writer.Close();
}

bool KOB_Subscriber::CanChangeNodeId(const DTS_Resource* resource_p, uint32_t nodeId)
{
    KO_ASSERT_AS(resource_p, "resource_p", kKobAssertError);
    const DTS_TagGroup* parent_p = resource_p->Parent();
    KO_ASSERT_AS(parent_p, "resource_p->Parent()", kKobAssertError);
    return NodeIdError(resource_p->ResourceKind(), true, nodeId).isEmpty() &&
           parent_p->Child(nodeId) == nullptr && PoolsFitNodeId(resource_p, nodeId);
}

DTS_Resource* KOB_Subscriber::CreateSubscriber(DTS_TagGroup* root_p, const TOM_String& name,
                                               uint32_t nodeId, uint32_t kind,
                                               const TOM_String& descriptionFile,
                                               const TOM_String& propertyFile,
                                               const TOM_String& updateFile, uint32_t tokengroup,
                                               DTS_KKLink** link_pp)
{
    KO_ASSERT_AS(root_p, "root_p", kKobAssertError);
    if (root_p->Child(nodeId) != nullptr) {
        return nullptr;
    }
    auto* resource_p = new DTS_Resource(root_p, name, true);
    resource_p->SetDescriptionFile(descriptionFile);
    resource_p->SetPropertyFile(propertyFile);
    resource_p->SetUpdateFile(updateFile);
    resource_p->SetResourceKind(kind);
    const bool resourceOk = root_p->Add(nodeId, resource_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(resourceOk, kKobAssertError); // the index was free

    auto* link_p = new DTS_KKLink(resource_p, Txt::SubLinkName, false);
    const bool linkOk = resource_p->Add(nodeId, link_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(linkOk, kKobAssertError); // a new resource below the root
    link_p->NotifyItems(true);
    link_p->SetTokengroup(kDefaultTokengroup);
    link_p->SetIp1(IP_ConfigInfo::DefaultNetIp1(nodeId));
    link_p->SetIp2(IP_ConfigInfo::DefaultNetIp2(nodeId));
    link_p->SetPort1(kDefaultPort);
    link_p->SetPort2(kDefaultPort);
    link_p->SetMode(kDefaultMode);
    link_p->SetPossibleRole(kDefaultPossibleRole);

    const uint32_t ownTokengroup = tokengroup != 0 ? tokengroup : kDefaultTokengroup;
    switch (kind) {
    case kFileTypeBuscom:
        resource_p->SetElementType(kBuscomResourceType);
        resource_p->SetHelpContext(IDS_HELP_CONTEXT_RESOURCE_BUSCOM);
        link_p->SetTokengroup(ownTokengroup);
        break;
    case kFileTypeQuern4:
        resource_p->SetElementType(kQuern4RackType);
        resource_p->SetHelpContext(IDS_HELP_CONTEXT_RESOURCE_QUERN4);
        link_p->SetTokengroup(kRackTokengroup);
        link_p->SetPossibleRole(0);
        link_p->SetQuern4Rack(true);
        break;
    case kFileTypeOpcServer:
        resource_p->SetElementType(kOpcServerResourceType);
        resource_p->SetHelpContext(IDS_HELP_CONTEXT_RESOURCE_OPC);
        link_p->SetTokengroup(ownTokengroup);
        break;
    case kFileTypePassiveNode:
        resource_p->SetElementType(kPassiveNodeType);
        link_p->SetTokengroup(kRackTokengroup);
        link_p->SetPossibleRole(0);
        break;
    default:
        break;
    }
    resource_p->NotifyItems(true);
    if (link_pp != nullptr) {
        *link_pp = link_p;
    }
    return resource_p;
}

bool KOB_Subscriber::ChangeNodeId(DTS_Resource* resource_p, uint32_t nodeId)
{
    KOC_DataTreeGuard guard;
    KO_ASSERT(resource_p, kKobAssertError);
    if (!CanChangeNodeId(resource_p, nodeId)) {
        return false;
    }
    DTS_TagGroup* parent_p = resource_p->Parent();
    bool bOk = KOB_BuildStrategy::RemoveElement(resource_p, resource_p);
    KO_ASSERT(bOk, kKobAssertError);
    resource_p->NotifyItems(true);

    if (DTS_KKLink* link_p = resource_p->Link()) {
        bOk = resource_p->Remove(link_p);
        KO_ASSERT(bOk, kKobAssertError);
        link_p->NotifyItems(true);
        bOk = resource_p->Add(nodeId, link_p) == DTS_TagGroup::TAG_ADD_OK;
        KO_ASSERT(bOk, kKobAssertError);
        link_p->SetIp1(IP_ConfigInfo::DefaultNetIp1(nodeId));
        link_p->SetIp2(IP_ConfigInfo::DefaultNetIp2(nodeId));

        // Taken out first, so that no new id meets an old one still there.
        std::vector<DTS_EnPool*> pools;
        for (const auto& [index, child_p] : link_p->Children()) {
            if (auto* pool_p = dynamic_cast<DTS_EnPool*>(child_p)) {
                pools.push_back(pool_p);
            }
        }
        for (DTS_EnPool* pool_p : pools) {
            bOk = link_p->Remove(pool_p);
            KO_ASSERT(bOk, kKobAssertError);
            pool_p->NotifyItems(true);
        }
        for (DTS_EnPool* pool_p : pools) {
            const uint32_t poolId =
                KOB_BuildStrategy::CreateLocalPoolId(nodeId, pool_p->RemotePoolID());
            bOk = link_p->Add(poolId, pool_p) == DTS_TagGroup::TAG_ADD_OK;
            KO_ASSERT(bOk, kKobAssertError);
        }
    }
    const bool addOk = parent_p->Add(nodeId, resource_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(addOk, kKobAssertError);
    bOk = KOB_BuildStrategy::InsertElement(resource_p, resource_p);
    KO_ASSERT(bOk, kKobAssertError);
    return true;
}

bool KOB_Subscriber::ChangeTokengroup(DTS_Resource* resource_p, uint32_t tokengroup)
{
    KOC_DataTreeGuard guard;
    KO_ASSERT(resource_p, kKobAssertError);
    DTS_Root* root_p = gConfigManagerTask.Root();
    KO_ASSERT(root_p, kKobAssertError);
    DTS_KKLink* link_p = resource_p->Link();
    if (link_p == nullptr) {
        return false;
    }
    KOD_DeviceStrategy* strategy_p = gConfigManagerTask.GetDeviceStrategy();
    if (strategy_p != nullptr) {
        strategy_p->PreDeleteConfiguration(resource_p);
    }
    link_p->SetTokengroup(tokengroup);
    if (strategy_p != nullptr) {
        strategy_p->NewConfiguration(resource_p);
    }
    return true;
}

// Notes
// 1. The names in the list are taken in the folder of the list's own file
//    (KOB_Builder::ListFolder), and so are those of the lists it names and
//    of the update files, until the next list is built. The process's
//    current folder stays as it is: a relative folder of a later save
//    still means the same folder.
// 2. A passive node has no range of its own, but its pools are numbered from
//    its node id, which must be below 127 for that; a larger or negative id
//    from a file is refused here instead of stopping the server later.
// 3. A description file that is itself a subscriber list or an all-in-one
//    file has no kind of station; it is refused like a property list.
// 4. A station whose own list does not build leaves the tree again, so that
//    a failed Add leaves no station the device side was never told of.
// 5. The properties of a bus-communication station and of a passive node
//    hang below the station's pools, and only the station's property list
//    holds them; a save that left it out would lose them. A rack's modules
//    save theirs with their own lists.
