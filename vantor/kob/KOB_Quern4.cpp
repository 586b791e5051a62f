// The Quern4 module list: reading it into modules and their catalogue tags,
// and writing it back.
#include "KOB_Quern4.h"

#include "Brand_Kit.h"
#include "DTS_EnControlTag.h"
#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "FTB_MatchPattern.h"
#include "IP_ConfigInfo.h"
#include "KOB_BuildStrategy.h"
#include "KOB_Properties.h"
#include "KOC_Quern4Info.h"
#include "KOF_CSVFormat.h"
#include "KOF_CSVSerializer.h"
#include "KOF_FileHandler.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

#include <memory>

// Turns a rack's module list into a tree of modules and catalogue tags, and a tree back into a
// list. Build holds the target link in iLink_p while it feeds each record to AddEntry, which
// checks the line and hands it to AddQuern4Module; that makes the module, has ProcessType fill it
// with tags, and only then applies the module's own property list. AddQuern4Module takes its link
// as an argument and does not touch iLink_p, so it also works outside a Build. Save needs no link
// either: it starts from the rack resource and collects the modules below it.
KO_INIT_GLOBAL_DATA

namespace {

constexpr int kKobAssertError = 0x6666;
// One more than the last column index. Build sizes its field array with it, and Save has to write
// the same number of fields in the same order.
constexpr int kFieldCount = 4;
// The fields of a line, which are also the columns of its error reports.
constexpr int kColumnSlot = 0;
constexpr int kColumnType = 1;
constexpr int kColumnName = 2;
constexpr int kColumnPropertyFile = 3;
// Catalogue tags are read only.
constexpr uint32_t kTagRights = 1;

bool Matches(const TOM_String& name, const TOM_String& pattern)
{
    // Both byte arrays are named locals because the string views passed on do not own their text.
    const QByteArray text = name.toLatin1();
    const QByteArray wildcards = pattern.toLatin1();
    return MatchPattern(std::string_view(text.constData(), text.size()),
                        std::string_view(wildcards.constData(), wildcards.size()), false);
}

// Adds the property `id` with an empty value, or with `value`.
void AddOwnProperty(DTS_EnTag* tag_p, uint32_t id, const VARIANT* value_p = nullptr)
{
    VARIANT empty;
    VariantInit(&empty);
    KOB_Properties::AddProperty(tag_p, id, value_p != nullptr ? *value_p : empty, Txt::Empty,
                                true);
}

} // namespace

// Holds because Build sets iLink_p back to null on each of its return paths; a new early return
// there must do the same.
KOB_Quern4::~KOB_Quern4()
{
    KO_ASSERT_AS(iLink_p == nullptr, "iLink_p==0", kKobAssertError);
}

// Expects the rack's link, whereas Save expects the rack itself. A format handler that is already
// set is used as it stands, without reading the header here; otherwise one is made from the file
// name and its header must be readable before any record is taken.
bool KOB_Quern4::Build(DTS_TagGroup* hook_p, const TOM_String&)
{
    KO_ASSERT_AS(hook_p, "hook_p", kKobAssertError);
    KO_ASSERT_AS(iLink_p == nullptr, "iLink_p==0", kKobAssertError);
    iLink_p = hook_p;
    if (FormatHandler() == nullptr) {
        SetFormatHandler(new KOF_CSVFormat(FileName()));
        if (!FormatHandler()->ReadHeader()) {
            iLink_p = nullptr;
            return false;
        }
    }
    TOM_String fields[kFieldCount];
    bool built = true;
    // `built` is tested first, so no further record is read once a line has failed, and the
    // reported error is that of the first bad line.
    while (built && NextRecord(fields, kFieldCount)) {
        built = AddEntry(fields);
    }
    if (!built) {
        // A rack is built whole or not at all.
        while (iLink_p->Count() > 0) {
            // The first child is fetched afresh on each pass because Remove changes the map.
            // Remove only detaches the child, so it is deleted here. The loop empties the link
            // completely, including children it held before this Build.
            DTS_TagBase* child_p = iLink_p->Children().begin()->second;
            const bool removeOk = iLink_p->Remove(child_p);
            KO_ASSERT(removeOk, kKobAssertError);
            delete child_p;
        }
    }
    iLink_p = nullptr;
    return built;
}

// Runs only inside Build, as it relies on iLink_p. The checks go from slot to type to uniqueness,
// and nothing is created until they have passed, so a refused line leaves no module behind.
bool KOB_Quern4::AddEntry(const TOM_String fields[])
{
    const TOM_String& slotText = fields[kColumnSlot];
    const TOM_String& type = fields[kColumnType];
    const TOM_String& nameText = fields[kColumnName];
    const TOM_String& propertyFile = fields[kColumnPropertyFile];
    // Only a line with all four fields empty is skipped as blank. A line that gives just a type
    // goes on and is refused for its missing slot.
    if (slotText.isEmpty() && type.isEmpty() && nameText.isEmpty() && propertyFile.isEmpty()) {
        return true;
    }
    if (slotText.isEmpty()) {
        ReportError(Txt::Q4MissingSlot, slotText, kColumnSlot);
        return false;
    }
    long long number = 0;
    // Checked as read, before it is narrowed: 4294967297 is no slot 1.
    if (!slotText.ScanDecimal(number) || number < 0 || number > UINT32_MAX ||
        !IP_ConfigInfo::IsSlotNoValid(static_cast<uint32_t>(number))) {
        ReportError(Txt::Q4InvalidSlot, slotText, kColumnSlot);
        return false;
    }
    const auto slot = static_cast<uint32_t>(number);
    if (type.isEmpty()) {
        ReportError(Txt::Q4MissingModuleType, type, kColumnType);
        return false;
    }
    // Settled before the uniqueness check, so that a generated name is also compared with the
    // names written out in earlier lines.
    const TOM_String name = nameText.isEmpty() ? IP_ConfigInfo::ModuleName(slot, type) : nameText;
    for (const auto& [index, child_p] : iLink_p->Children()) {
        const auto* pool_p = dynamic_cast<const DTS_EnPool*>(child_p);
        if (pool_p == nullptr) {
            continue;
        }
        // Compares the slot kept in the pool, not the child's index, which is a pool id computed
        // from link index and slot. If two lines both say slot 5, the second is refused here.
        if (pool_p->RemotePoolID() == slot) {
            ReportError(Txt::Q4SlotNotUnique, TOM_String(slot), kColumnSlot);
            return false;
        }
        if (pool_p->Name() == name) {
            ReportError(Txt::Q4NameNotUnique, name, kColumnName);
            return false;
        }
    }
    // Null comes back for an unknown module type or an occupied pool id. A property list that
    // fails to build still yields a module, so it does not fail the line.
    return AddQuern4Module(iLink_p, slot, type, propertyFile, name) != nullptr;
}

DTS_Quern4Module* KOB_Quern4::AddQuern4Module(DTS_TagGroup* link_p, uint32_t slot,
                                              const TOM_String& type,
                                              const TOM_String& propertyFile,
                                              const TOM_String& name)
{
    KO_ASSERT_AS(link_p, "link_p", kKobAssertError);
    // Kept in a local so that the characters passed to `info` stay valid for as long as `info` is
    // used.
    const QByteArray typeText = type.toLatin1();
    const KOC_Quern4Info info(typeText.constData());
    if (!info.IsValid()) {
        ReportError(Txt::Q4ModuleTypeInvalid, type, kColumnType);
        return nullptr;
    }
    // The link's index is the station's node id, so the pool id depends on both.
    // KOB_Subscriber::ChangeNodeId recomputes it with the same function from RemotePoolID, which
    // must therefore keep holding the slot.
    const uint32_t poolId = KOB_BuildStrategy::CreateLocalPoolId(link_p->Index(), slot);
    if (link_p->Child(poolId) != nullptr) {
        // Build and the insertion rules pick free slots; a pool of another
        // kind under the id is refused as well.
        ReportError(Txt::Q4SlotNotUnique, TOM_String(slot), kColumnSlot);
        return nullptr;
    }
    auto module = std::make_unique<DTS_Quern4Module>(
        link_p, name.isEmpty() ? IP_ConfigInfo::ModuleName(slot, type) : name, true);
    DTS_Quern4Module* module_p = module.get();
    module_p->SetPropertyFile(propertyFile);
    module_p->SetModuleType(type);
    module_p->SetDirection(DTS_EnPool::DIRECTION_READ);
    // The slot is stored twice: AddEntry checks uniqueness against RemotePoolID, while Save writes
    // Slot. The two must agree.
    module_p->SetRemotePoolID(slot);
    module_p->SetSlot(static_cast<uint16_t>(slot));
    module_p->SetElementType(kModuleElementType);
    module_p->SetHelpContext(IDS_HELP_CONTEXT_MODULE_QUERN4);
    module_p->NotifyItems(true);
    // The tags are made before the module joins the link and before its property list is built on
    // it.
    ProcessType(info, module_p);
    module_p->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
    const bool addOk = link_p->Add(poolId, module_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(addOk, kKobAssertError); // the id is free, and the link is a rack's
    // The link now holds the module. Without the release, the smart pointer would delete it on
    // return and leave the link with a dangling pointer.
    module.release();

    if (!propertyFile.isEmpty()) {
        std::unique_ptr<KOB_Builder> builder(
            KOB_BuildStrategy::CreateBuilder(InListFolder(propertyFile)));
        // No builder, a file of another type and a failed build all end in the same report. The
        // type is tested before Build, so a list of another kind is never built onto the module.
        const bool built = builder != nullptr && builder->FileType() == kFileTypeProperties &&
                           builder->Build(module_p, Txt::Empty);
        if (!built) {
            ReportError(Txt::CfgFileError, propertyFile, kColumnPropertyFile);
        }
    }
    return module_p;
}

// Walks the catalogue records of one module type until GetNextTag returns null. Every record
// becomes a tag, but only named ones receive properties: six OPC ones and a description, seven in
// all. A name matching the current-value pattern brings one more, making eight; one matching the
// limit-value pattern brings five, making twelve.
bool KOB_Quern4::ProcessType(const KOC_Quern4Info& info, DTS_Quern4Module* module_p)
{
    KO_ASSERT_AS(module_p, "module_p", kKobAssertError);
    unsigned short iterator = info.GetTagIterator();
    while (const KOC_Quern4Info::TagInfo* record_p = info.GetNextTag(iterator)) {
        // The records are packed: each field is read by value (note 1).
        const unsigned short id = record_p->id;
        const VARTYPE varType = record_p->varType;
        const char* recordName = record_p->name;
        const unsigned char control = record_p->control;
        const ULONG statusMask = record_p->statusMask;
        const char* description = record_p->description;

        const bool named = recordName[0] != '\0';
        TOM_String name(recordName);
        // A record without a name still gets a tag, under a placeholder built from its id, so its
        // position in the module is not lost.
        if (!named) {
            name.Sprintf(Txt::Q4PlaceholderFormat.toLatin1().constData(), static_cast<int>(id));
        }
        DTS_EnTag* tag_p = nullptr;
        if (control != 0) {
            auto* controlTag_p = new DTS_EnControlTag(module_p, name, named);
            VARIANT reference;
            VariantInit(&reference);
            const HRESULT copied = record_p->CopyDefaultValue(&reference);
            if (FAILED(copied)) {
                // If the default cannot be copied, the tag is still made and its reference value
                // carries the failure code as a VT_ERROR. The variant is cleared before its type
                // is overwritten, since afterwards its old content could no longer be released.
                VariantClear(&reference);
                reference.vt = VT_ERROR;
                reference.scode = copied;
            }
            controlTag_p->SetReferenceValue(&reference);
            VariantClear(&reference);
            controlTag_p->SetErrorCode(statusMask);
            tag_p = controlTag_p;
        } else {
            tag_p = new DTS_EnTag(module_p, name, named);
        }
        // The catalogue holds words and bits only.
        KO_ASSERT_AS(varType == VT_I4 || varType == VT_BOOL,
                     "tagInfo_p->varType == VT_I4 || tagInfo_p->varType == VT_BOOL", kKobAssertError);
        tag_p->SetAccessRights(kTagRights);
        tag_p->SetRemoteDescrID(id);
        tag_p->SetElementType(kTagElementType);
        tag_p->SetHelpContext(IDS_HELP_CONTEXT_VARIABLE_QUERN4);
        VARIANT value;
        VariantInit(&value);
        // Converting an empty variant in place gives the zero of the wanted type: 0 for VT_I4,
        // VARIANT_FALSE for VT_BOOL. The tag thus starts with a value of its catalogue type.
        VariantChangeType(&value, &value, 0, varType);
        tag_p->SetValue(&value);
        VariantClear(&value);
        const bool typed =
            tag_p->SetDDType(varType == VT_I4 ? DTS_EnTag::DD_WORD : DTS_EnTag::DD_BOOL, false);
        KO_ASSERT(typed, kKobAssertError);
        const bool addOk = module_p->Add(id, tag_p) == DTS_TagGroup::TAG_ADD_OK;
        KO_ASSERT(addOk, kKobAssertError); // the ids of a type are its record positions
        tag_p->NotifyItems(true);
        if (!named) {
            continue;
        }
        for (uint32_t property = kFirstOpcProperty; property <= kLastOpcProperty; ++property) {
            AddOwnProperty(tag_p, property);
        }
        VARIANT text;
        VariantInit(&text);
        // The type must be VT_BSTR for the VariantClear below to free the string.
        text.vt = VT_BSTR;
        text.bstrVal = TOM_String(description).ToBSTR();
        AddOwnProperty(tag_p, kDescriptionProperty, &text);
        VariantClear(&text);
        // Letter case is ignored, as names are compared elsewhere: the
        // catalogue writes "LimitValue" (note 2).
        if (Matches(name, Txt::Q4CurrentValuePattern)) {
            AddOwnProperty(tag_p, kCurrentPerCentProperty);
        }
        if (Matches(name, Txt::Q4LimitValuePattern)) {
            for (uint32_t property = kFirstLimitProperty; property <= kLastLimitProperty;
                 ++property) {
                AddOwnProperty(tag_p, property);
            }
        }
    }
    return true;
}

bool KOB_Quern4::Save(DTS_TagGroup* hook_p)
{
    KO_ASSERT_AS(hook_p, "hook_p", kKobAssertError);
    auto* resource_p = dynamic_cast<DTS_Resource*>(hook_p);
    KO_ASSERT_AS(resource_p, "hook_p->IsKindOf( DTS_Resource )", kKobAssertError);
    const TOM_String& path = FileName();
    const TOM_String fileName = SaveFileName(resource_p->DescriptionFile(), resource_p,
                                             Txt::ExtQuern4, &DTS_TagGroup::SetDescriptionFile);
    KOF_CSVSerializer writer;
    if (!writer.Open(fileName, Txt::KeyQuern4, 1, 0)) {
        return false;
    }
    DTS_TagList pools;
    // The modules hang below the rack's link, not directly below the rack. The filter takes pools
    // of any kind, so the cast in the loop picks out the modules.
    resource_p->Collect(pools, DTS_Filter(Txt::Empty, DTS_Filter::KIND_EN_POOL), true);
    for (DTS_TagBase* node_p : pools) {
        auto* module_p = dynamic_cast<DTS_Quern4Module*>(node_p);
        if (module_p == nullptr) {
            continue;
        }
        KOB_Properties properties(path);
        // Saved before the module's line is written, because PropertyFile is read for that line
        // and should reflect the state after this save.
        if (!properties.Save(module_p)) {
            writer.Close();
            return false;
        }
        // The order must match the column constants that AddEntry reads by. The first field that
        // cannot be written ends the save.
        if (!writer.WriteField(TOM_String(module_p->Slot())) ||
            !writer.WriteField(module_p->ModuleType()) || !writer.WriteField(module_p->Name()) ||
            !writer.WriteLastField(module_p->PropertyFile())) {
            writer.Close();
            return false;
        }
    }
    // A failing Close makes the whole save fail, even when every line was accepted.
    return writer.Close();
}

// Notes
// 1. The catalogue's records cross the library boundary packed to single
//    bytes; no reference may bind to one of their fields.
// 2. The computed properties follow the tag names of the catalogue:
//    "CurrentValue1", "LimitValue1_1" and so on. The name patterns are
//    compared without regard to letter case, as the server compares names
//    and item ids everywhere; compared with case, the limit-value tags of
//    the limit monitor would get none of their properties.
