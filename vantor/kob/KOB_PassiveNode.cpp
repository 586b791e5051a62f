// The passive-node list: reading a node's variables into its two pools, and
// writing them back.
#include "KOB_PassiveNode.h"

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "IP_ConfigInfo.h"
#include "KOB_BuildStrategy.h"
#include "KOF_CSVFormat.h"
#include "KOF_CSVSerializer.h"
#include "KOF_FileHandler.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"
#include "WB_SystemInfo.h"

#include <cstring>
#include <memory>

KO_INIT_GLOBAL_DATA

namespace {

constexpr int kKobAssertError = 0x6666;
constexpr int kFieldCount = 4;
constexpr int kNodeLineFields = 2;
// The fields of a variable line, which are also the columns of its reports.
constexpr int kColumnName = 0;
constexpr int kColumnType = 1;
constexpr int kColumnDescriptorId = 2;
constexpr int kColumnRight = 3;
constexpr int kColumnAddress = 1;
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
constexpr uint32_t kMaxDescriptorId = 0xFFFF;

// A data type of the list: its name, the type of a tag's value and the
// data-dictionary type.
struct PassiveType {
    const TOM_String& name;
    VARTYPE valueType;
    uint8_t ddType;
};

const PassiveType kTypes[] = {
    {Txt::PnTypeBool, VT_BOOL, DTS_EnTag::DD_BOOL},
    {Txt::PnTypeByte, VT_UI1, DTS_EnTag::DD_BYTE},
    {Txt::PnTypeSint, VT_I2, DTS_EnTag::DD_SINT},
    {Txt::PnTypeUsint, VT_UI1, DTS_EnTag::DD_USINT},
    {Txt::PnTypeInt, VT_I2, DTS_EnTag::DD_INT},
    {Txt::PnTypeUint, VT_I4, DTS_EnTag::DD_UINT},
    {Txt::PnTypeDint, VT_I4, DTS_EnTag::DD_DINT},
    {Txt::PnTypeUdint, VT_I4, DTS_EnTag::DD_UDINT},
    {Txt::PnTypeWord, VT_I4, DTS_EnTag::DD_WORD},
    {Txt::PnTypeDword, VT_I4, DTS_EnTag::DD_DWORD},
    {Txt::PnTypeReal, VT_R4, DTS_EnTag::DD_REAL},
};

// The row of a type name, compared with letter case; null when none.
const PassiveType* FindType(const TOM_String& name)
{
    for (const PassiveType& type : kTypes) {
        if (QString(name) == QString(type.name)) {
            return &type;
        }
    }
    return nullptr;
}

// A descriptor id: decimal digits only, at most 65535, since only the low
// 16 bits travel and are written back.
bool ReadDescriptorId(const TOM_String& text, uint32_t& id)
{
    return text.ParseUnsigned(id) && id <= kMaxDescriptorId;
}

std::unique_ptr<DTS_EnPool> NewPool(DTS_TagGroup* link_p, const TOM_String& name,
                                    uint32_t direction, uint32_t remoteId)
{
    auto pool = std::make_unique<DTS_EnPool>(link_p, name, false);
    pool->SetDirection(direction);
    pool->SetRemotePoolID(remoteId);
    pool->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
    return pool;
}

} // namespace

bool KOB_PassiveNode::Build(DTS_TagGroup* hook_p, const TOM_String&)
{
    KO_ASSERT_AS(hook_p, "hook_p", kKobAssertError);
    if (FormatHandler() == nullptr) {
        SetFormatHandler(new KOF_CSVFormat(FileName()));
        if (!FormatHandler()->ReadHeader()) {
            return false;
        }
    }
    iNameLines.clear();
    TOM_String fields[kFieldCount];
    if (NextRecord(fields, kNodeLineFields)) {
        if (!CheckNodeLine(fields[0], fields[1], hook_p)) {
            return false;
        }
    }
    // The pools hold their tags out of the tree until the whole list is
    // read; a failure destroys them with their tags.
    std::unique_ptr<DTS_EnPool> readPool =
        NewPool(hook_p, Txt::PnReadPool, DTS_EnPool::DIRECTION_READ, kReadPoolId);
    std::unique_ptr<DTS_EnPool> writePool =
        NewPool(hook_p, Txt::PnWritePool, DTS_EnPool::DIRECTION_WRITE, kWritePoolId);
    while (NextRecord(fields, kFieldCount)) {
        if (!ProcessRecord(fields[0], fields[1], fields[2], fields[3], readPool.get(),
                           writePool.get())) {
            return false;
        }
    }
    const uint32_t linkId = hook_p->Index();
    for (std::unique_ptr<DTS_EnPool>* pool : {&readPool, &writePool}) {
        const uint32_t poolId =
            KOB_BuildStrategy::CreateLocalPoolId(linkId, (*pool)->RemotePoolID());
        const bool addOk = hook_p->Add(poolId, pool->get()) == DTS_TagGroup::TAG_ADD_OK;
        KO_ASSERT(addOk, kKobAssertError); // a node's link holds no other pools
        pool->release();
    }
    return true;
}

bool KOB_PassiveNode::CheckNodeLine(const TOM_String&, const TOM_String& address,
                                    const DTS_TagGroup* link_p)
{
    KO_ASSERT_AS(link_p, "link_p", kKobAssertError);
    const QByteArray text = address.toLatin1();
    const uint32_t netAddress = WB_SystemInfo::NetAddrFromText(text.constData());
    if (netAddress == kNoAddress) {
        ReportError(Txt::PnIpNotValid, address, kColumnAddress);
        return false;
    }
    uint8_t bytes[4];
    std::memcpy(bytes, &netAddress, sizeof bytes); // network order: the last byte last
    const int lastByte = bytes[3];
    if ((lastByte - 1) / 2 != static_cast<int64_t>(link_p->Index())) {
        ReportError(Txt::PnIpNotMatchingId + TOM_String(link_p->Index()), address, kColumnAddress);
        return false;
    }
    if (lastByte % 2 == 0) {
        ReportError(Txt::PnChannel2NotSupported, address, kColumnAddress);
        return false;
    }
    return true;
}

bool KOB_PassiveNode::ProcessRecord(const TOM_String& name, const TOM_String& type,
                                    const TOM_String& descriptorId, const TOM_String& right,
                                    DTS_EnPool* readPool_p, DTS_EnPool* writePool_p)
{
    if (name.isEmpty() && type.isEmpty() && descriptorId.isEmpty() && right.isEmpty()) {
        return true;
    }
    DTS_EnPool* pool_p = nullptr;
    uint32_t rights = 0;
    if (right == Txt::PnRightsWrite) { // letter case ignored
        pool_p = writePool_p;
        rights = DTS_Tag::RIGHTS_WRITE;
    } else if (right == Txt::PnRightsRead) {
        pool_p = readPool_p;
        rights = DTS_Tag::RIGHTS_READ;
    } else {
        ReportError(Txt::PnAccessRightsInvalid, right, kColumnRight);
        return false;
    }
    uint32_t id = 0;
    // A second variable under one id would be lost (note 1).
    if (!ReadDescriptorId(descriptorId, id) || pool_p->Child(id) != nullptr) {
        ReportError(Txt::PnDescriptorIdInvalid, descriptorId, kColumnDescriptorId);
        return false;
    }
    const PassiveType* row_p = FindType(type);
    if (row_p == nullptr) {
        ReportError(Txt::PnDataTypeNotSupported, type, kColumnType);
        return false;
    }
    // Names are not checked, but a name given before makes the item ids
    // of two variables one (note 2).
    const uint32_t line = FormatHandler() != nullptr ? FormatHandler()->LineNumber() : 0;
    const QString key = QString(name).toCaseFolded();
    const auto first = iNameLines.constFind(key);
    if (first != iNameLines.cend()) {
        ReportError(Txt::PnNameNotUnique + TOM_String(first.value()), name, kColumnName);
    } else {
        iNameLines.insert(key, line);
    }
    auto* tag_p = new DTS_EnTag(pool_p, name, true);
    VARIANT value;
    VariantInit(&value);
    VariantChangeType(&value, &value, 0, row_p->valueType);
    tag_p->SetValue(&value);
    VariantClear(&value);
    tag_p->SetAccessRights(rights);
    tag_p->SetRemoteDescrID(id);
    const bool typed = tag_p->SetDDType(row_p->ddType, false);
    KO_ASSERT(typed, kKobAssertError); // every row of the table streams
    tag_p->SetBigEndian(true);
    tag_p->SetElementType(kTagElementType);
    const bool addOk = pool_p->Add(id, tag_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(addOk, kKobAssertError); // the id was free
    tag_p->NotifyItems(true);
    return true;
}

bool KOB_PassiveNode::Save(DTS_TagGroup* hook_p)
{
    KO_ASSERT_AS(hook_p, "hook_p", kKobAssertError);
    const TOM_String fileName = SaveFileName(hook_p->DescriptionFile(), hook_p,
                                             Txt::ExtPassiveNode, &DTS_TagGroup::SetDescriptionFile);
    KOF_CSVSerializer writer;
    if (!writer.Open(fileName, Txt::KeyPassiveNode, 1, 0)) {
        return false;
    }
    auto* resource_p = dynamic_cast<DTS_Resource*>(hook_p);
    const uint32_t nodeId =
        resource_p != nullptr && resource_p->Link() != nullptr ? resource_p->Link()->Index() : 0;
    bool written = writer.WriteField(hook_p->Name()) &&
                   writer.WriteLastField(
                       IP_ConfigInfo::TextForNetIp(IP_ConfigInfo::DefaultNetIp1(nodeId)));
    DTS_TagList tags;
    hook_p->Collect(tags, DTS_Filter(Txt::Empty, DTS_Filter::KIND_EN_TAG), true);
    for (size_t i = 0; written && i < tags.size(); ++i) {
        DTS_EnTag* tag_p = tags[i]->EnTag();
        TOM_String typeName;
        for (const PassiveType& type : kTypes) {
            if (type.ddType == tag_p->DDType()) {
                typeName = type.name;
                break;
            }
        }
        const auto* pool_p = dynamic_cast<const DTS_EnPool*>(tag_p->Parent());
        const bool read = pool_p == nullptr || pool_p->Direction() == DTS_EnPool::DIRECTION_READ;
        written = writer.WriteField(tag_p->Name()) && writer.WriteField(typeName) &&
                  writer.WriteField(TOM_String(tag_p->Index() & kMaxDescriptorId)) &&
                  writer.WriteLastField(read ? Txt::PnRightsRead : Txt::PnRightsWrite);
    }
    // A failed line leaves the previous list in place (KOF_CSVSerializer).
    return writer.Close() && written;
}

// Notes
// 1. A pool keys its tags by descriptor id: a second variable under an id
//    the pool holds could not be added and would vanish while the build
//    reported success. It is refused as an invalid descriptor id.
// 2. Variable names are not checked: a list may name two variables alike,
//    and both are taken. Both pools are hidden, so the two share one item
//    id and a client reaches only one of them; the second is reported with
//    its line and that of the first, compared as names compare (letter
//    case ignored).
