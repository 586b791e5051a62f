// The property lists and the property nodes of the data tree.
#include "KOB_Properties.h"

#include "Brand_Kit.h"
#include "DTS_Filter.h"
#include "DTS_NodePool.h"
#include "DTS_PropertyTag.h"
#include "DTS_Tag.h"
#include "DTS_TagGroup.h"
#include "DTS_Variant.h"
#include "IP_OpcInfo.h"
#include "KOC_ConfigManagerTask.h"
#include "KOF_CSVFormat.h"
#include "KOF_CSVSerializer.h"
#include "KOF_FileHandler.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstdint>
#include <cstring>

KO_INIT_GLOBAL_DATA

namespace {

constexpr int kKobAssertError = 0x6666;
constexpr int kFieldCount = 4;
// The columns of a line, for the error reports.
constexpr int kColumnTag = 0;
constexpr int kColumnProperty = 1;
constexpr int kColumnValue = 2;
constexpr uint32_t kHighEuId = 102;
constexpr uint32_t kLowEuId = 103;
constexpr uint32_t kStaticMarker = 0xC;

// The group that holds the property groups of the tags of `parent_p`, made
// when missing.
DTS_TagGroup* PropertiesParent(DTS_TagGroup* parent_p)
{
    DTS_TagBase* node_p = parent_p->PropertyContainer();
    if (node_p != nullptr) {
        DTS_TagGroup* container_p = node_p->TagGroup();
        KO_ASSERT(container_p, kKobAssertError);
        return container_p;
    }
    auto* container_p = new DTS_TagGroup(parent_p, parent_p->Name() + Txt::PropertiesSuffix, true);
    container_p->SetElementType(KOB_Properties::kPropertiesParentType);
    const bool addOk = parent_p->Add(DTS_TagGroup::PROPERTY_CONTAINER_INDEX, container_p) ==
                       DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(addOk, kKobAssertError);
    return container_p;
}

// The property group of `tag_p`, made when missing.
DTS_TagGroup* PropertyGroupOf(DTS_Tag* tag_p, bool visible)
{
    if (DTS_TagGroup* group_p = tag_p->PropertyGroup()) {
        return group_p;
    }
    KO_ASSERT(tag_p->Parent(), kKobAssertError);
    DTS_TagGroup* container_p = PropertiesParent(tag_p->Parent());
    auto* group_p = new DTS_TagGroup(container_p, tag_p->Name(), visible);
    group_p->SetElementType(KOB_Properties::kPropertyGroupType);
    const bool addOk = container_p->Add(tag_p->Index(), group_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(addOk, kKobAssertError);
    return group_p;
}

// The name table of a Build starts with this many slots.
constexpr size_t kFirstNameSlots = 16;

// `name` case-folded into `buffer`, as a view of it.
QStringView Folded(QStringView name, QVarLengthArray<char16_t, 64>& buffer)
{
    buffer.resize(name.size());
    DTS_TagGroup::FoldName(name, buffer.data());
    return QStringView(buffer.data(), buffer.size());
}

// Whether the texts are equal as they stand. The texts a line is compared
// with (the last carrier's name, a property, a description) are short and
// mostly equal: compared here, four characters at a time, they cost no call.
bool SameText(QStringView left, QStringView right)
{
    const qsizetype size = left.size();
    if (size != right.size()) {
        return false;
    }
    const char16_t* leftChars = left.utf16();
    const char16_t* rightChars = right.utf16();
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        uint64_t leftWord;
        uint64_t rightWord;
        std::memcpy(&leftWord, leftChars + i, sizeof leftWord);
        std::memcpy(&rightWord, rightChars + i, sizeof rightWord);
        if (leftWord != rightWord) {
            return false;
        }
    }
    for (; i < size; ++i) {
        if (leftChars[i] != rightChars[i]) {
            return false;
        }
    }
    return true;
}

uint32_t NameHash(QStringView folded)
{
    return static_cast<uint32_t>(qHash(folded));
}

// Whether the names are equal with letter case ignored; most are equal as
// they stand, which needs no folding.
bool SameName(QStringView left, QStringView right)
{
    if (left.size() != right.size()) {
        return false;
    }
    if (SameText(left, right)) {
        return true;
    }
    QVarLengthArray<char16_t, 64> leftFolded;
    QVarLengthArray<char16_t, 64> rightFolded;
    return Folded(left, leftFolded) == Folded(right, rightFolded);
}

// Whether the name of `node_p` folds to `folded`.
bool HasFoldedName(const DTS_TagBase* node_p, QStringView folded)
{
    const TOM_String& name = node_p->Name();
    if (name.size() != folded.size()) {
        return false;
    }
    QVarLengthArray<char16_t, 64> own;
    return Folded(name, own) == folded;
}

const TOM_String& HelpContext(bool dynamic)
{
    static const TOM_String dynamicValue(IDS_HELP_CONTEXT_PROPERTY_DYN_VALUE);
    static const TOM_String staticValue(IDS_HELP_CONTEXT_PROPERTY_STAT_VALUE);
    return dynamic ? dynamicValue : staticValue;
}

} // namespace

KOB_Properties::KOB_Properties(const TOM_String& fileName) : KOB_Builder(fileName) {}

KOB_Properties::~KOB_Properties()
{
    KO_ASSERT_AS(iHook_p == nullptr, "iHook_p == nullptr", kKobAssertError);
}

bool KOB_Properties::Build(DTS_TagGroup* hook_p, const TOM_String&)
{
    KO_ASSERT(hook_p, kKobAssertError);
    KO_ASSERT_AS(iHook_p == nullptr, "iHook_p == nullptr", kKobAssertError);
    iHook_p = hook_p;
    GetSystemTimeAsFileTime(&iBuildTime);
    ForgetCarrier();
    CollectTags();
    if (FormatHandler() == nullptr) {
        SetFormatHandler(new KOF_CSVFormat(FileName()));
        if (!FormatHandler()->ReadHeader()) {
            iHook_p = nullptr;
            return false;
        }
    }
    TOM_String fields[kFieldCount];
    while (NextRecord(fields, kFieldCount)) {
        AddEntry(fields[0], fields[1], fields[2], fields[3]);
    }
    iHook_p = nullptr;
    iTagsInOrder.clear();
    iNameSlots.clear();
    iPropertyTexts.clear();
    iPropertyPlaces.clear();
    iLastProperty = SIZE_MAX;
    ForgetCarrier();
    return true;
}

void KOB_Properties::CollectTags()
{
    DTS_TagList nodes;
    iHook_p->CollectNodes(nodes, DTS_Filter(Txt::Empty, DTS_Filter::KIND_EN_TAG), true);
    iTagsInOrder.assign(nodes.size(), nullptr);
    size_t slotCount = kFirstNameSlots;
    while (slotCount < 2 * nodes.size()) {
        slotCount *= 2;
    }
    iNameSlots.assign(slotCount, NameSlot{});
    iNextTag = 0;
    // Of namesakes, the last in walk order is found: taken from the back,
    // the first of a name stays, and the others keep no place.
    QVarLengthArray<char16_t, 64> folded;
    for (size_t i = nodes.size(); i-- > 0;) {
        const QStringView key = Folded(nodes[i]->Name(), folded);
        const uint32_t hash = NameHash(key);
        NameSlot& slot = iNameSlots[NameSlotOf(key, hash)];
        if (slot.place == 0) {
            slot = NameSlot{hash, static_cast<uint32_t>(i + 1)};
            iTagsInOrder[i] = nodes[i]->Tag();
        }
    }
}

size_t KOB_Properties::NameSlotOf(QStringView folded, uint32_t hash) const
{
    const size_t mask = iNameSlots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const NameSlot& slot = iNameSlots[i];
        if (slot.place == 0 ||
            (slot.hash == hash && HasFoldedName(iTagsInOrder[slot.place - 1], folded))) {
            return i;
        }
    }
}

DTS_Tag* KOB_Properties::FindCarrier(const TOM_String& tagName)
{
    if (!iTagsInOrder.empty()) {
        size_t place = iNextTag;
        if (place >= iTagsInOrder.size() || iTagsInOrder[place] == nullptr ||
            !SameName(iTagsInOrder[place]->Name(), tagName)) {
            QVarLengthArray<char16_t, 64> folded;
            const QStringView key = Folded(tagName, folded);
            const NameSlot& slot = iNameSlots[NameSlotOf(key, NameHash(key))];
            place = slot.place != 0 ? slot.place - 1 : iTagsInOrder.size();
        }
        if (place < iTagsInOrder.size()) {
            iNextTag = place + 1;
            return iTagsInOrder[place];
        }
    }
    for (DTS_TagGroup* group_p = iHook_p->Parent(); group_p != nullptr;
         group_p = group_p->Parent()) {
        if (DTS_TagBase* node_p = KOC_ConfigManagerTask::GetTagBaseByItemId(tagName, group_p)) {
            // A path may end at a group, which carries no properties.
            return node_p->Tag();
        }
    }
    return nullptr;
}

size_t KOB_Properties::PropertyTextOf(const TOM_String& property)
{
    size_t place = iLastProperty < iPropertyTexts.size() ? iPropertyTexts[iLastProperty].next
                                                         : SIZE_MAX;
    if (place >= iPropertyTexts.size() ||
        !SameText(iPropertyTexts[place].text, property)) {
        const auto known = iPropertyPlaces.constFind(property);
        if (known != iPropertyPlaces.constEnd()) {
            place = known.value();
        } else {
            // A text of its own: sharing the line's would cost the reader a
            // new buffer for the next line.
            place = iPropertyTexts.size();
            PropertyText& text = iPropertyTexts.emplace_back();
            text.text = QStringView(property).toString();
            const uint32_t id = IP_OpcInfo::PropertyIdFromText(property);
            if (id == 0 || !IP_OpcInfo::FindProperty(text.entry, id)) {
                text.entry = nullptr;
            }
            iPropertyPlaces.insert(text.text, place);
        }
    }
    if (iLastProperty < iPropertyTexts.size()) {
        iPropertyTexts[iLastProperty].next = place;
    }
    iLastProperty = place;
    return place;
}

bool KOB_Properties::AddEntry(const TOM_String& tagName, const TOM_String& property,
                              const TOM_String& value, const TOM_String& description)
{
    if (tagName.isEmpty() && property.isEmpty() && value.isEmpty() && description.isEmpty()) {
        return false;
    }
    if (tagName.isEmpty()) {
        ReportError(Txt::PropListMissingTagName, tagName, kColumnTag);
    }
    if (iCarrier_p == nullptr || !SameText(tagName, iCarrierName)) {
        ForgetCarrier();
        iCarrier_p = FindCarrier(tagName);
        if (iCarrier_p == nullptr) {
            ReportError(Txt::PropListTagNotFound, tagName, kColumnTag);
            return false;
        }
        // Into the name's own buffer: sharing the line's would cost the
        // reader a new one for the next line.
        iCarrierName.resize(tagName.size());
        std::copy(tagName.begin(), tagName.end(), iCarrierName.begin());
    }
    DTS_Tag* tag_p = iCarrier_p;
    if (property.isEmpty()) {
        ReportError(Txt::PropListIdNotFound, property, kColumnProperty);
        return false;
    }
    // A list names few properties many times: each text is mapped once.
    PropertyText& known = iPropertyTexts[PropertyTextOf(property)];
    const IP_OpcInfo::PropertyIterator entry = known.entry;
    if (entry == nullptr) {
        ReportError(Txt::PropListIdNotValid, property, kColumnProperty);
        return false;
    }
    VARIANT converted;
    VariantInit(&converted);
    if (!value.isEmpty() &&
        !value.ToVariant(IP_OpcInfo::PropertyDataType(entry), &converted)) {
        VariantClear(&converted);
        ReportError(Txt::PropListValueNotValid, value, kColumnValue);
        return false;
    }
    // Lists give a property the same description on tag after tag: the
    // nodes share one text, and the reader keeps its field's buffer.
    const TOM_String* text_p = &description;
    if (!description.isEmpty()) {
        if (!SameText(known.description, description)) {
            known.description = TOM_String(QStringView(description).toString());
        }
        text_p = &known.description;
    }
    return AddPropertyIn(iCarrierGroup_p, tag_p, entry, converted, *text_p, true, iBuildTime,
                         nullptr);
}

void KOB_Properties::ForgetCarrier()
{
    iCarrierName.resize(0); // keeps its buffer for the next name
    iCarrier_p = nullptr;
    iCarrierGroup_p = nullptr;
}

bool KOB_Properties::AddProperty(DTS_Tag* tag_p, uint32_t propertyId, const VARIANT& value,
                                 const TOM_String& description, bool visible,
                                 DTS_PropertyTag** node_pp)
{
    KO_ASSERT(tag_p, kKobAssertError);
    IP_OpcInfo::PropertyIterator entry;
    if (propertyId == 0 || !IP_OpcInfo::FindProperty(entry, propertyId)) {
        return false;
    }
    // A copy of the caller's value, its reference followed; one of another
    // type that cannot be copied is stored as the failure, which converts
    // to no type.
    VARIANT owned;
    VariantInit(&owned);
    if (value.vt == IP_OpcInfo::PropertyDataType(entry)) {
        DTS_CopyOrError(&owned, &value);
    } else {
        const HRESULT result = VariantCopy(&owned, &value);
        if (FAILED(result)) {
            VariantClear(&owned);
            owned.vt = VT_ERROR;
            owned.scode = result;
        }
    }
    DTS_TagGroup* group_p = nullptr;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return AddPropertyIn(group_p, tag_p, entry, owned, description, visible, now, node_pp);
}

bool KOB_Properties::AddPropertyIn(DTS_TagGroup*& group_p, DTS_Tag* tag_p,
                                   IP_OpcInfo::PropertyIterator entry, VARIANT& value,
                                   const TOM_String& description, bool visible,
                                   const FILETIME& timeStamp, DTS_PropertyTag** node_pp)
{
    KO_ASSERT(tag_p, kKobAssertError);
    KO_ASSERT(entry, kKobAssertError);
    const uint32_t propertyId = IP_OpcInfo::PropertyId(entry);
    if (group_p == nullptr) {
        // The group and its entry in the container's map take the pool's
        // lock once.
        const DTS_NodePool::Hold pool(DTS_NodePool::Tree());
        group_p = PropertyGroupOf(tag_p, visible);
    }
    if (visible && !group_p->IsVisibleByBrowser()) {
        group_p->SetVisibleByBrowser(true);
    }
    const TOM_String& text =
        description.isEmpty() ? IP_OpcInfo::PropertyDescription(entry) : description;

    // A value of the catalogue's type (as the list reader makes them) is
    // stored as it is: converting it to its own type would only copy it.
    const VARTYPE type = IP_OpcInfo::PropertyDataType(entry);
    if (value.vt != type && VariantChangeType(&value, &value, 0, type) != S_OK) {
        VariantClear(&value);
        return false;
    }

    DTS_PropertyTag* node_p = nullptr;
    if (DTS_TagBase* existing_p = group_p->Child(propertyId)) {
        node_p = dynamic_cast<DTS_PropertyTag*>(existing_p);
        KO_ASSERT(node_p, kKobAssertError);
        node_p->SetVisibleByBrowser(visible);
    } else {
        // So do the node and its entry in the group's map.
        const DTS_NodePool::Hold pool(DTS_NodePool::Tree());
        node_p = new DTS_PropertyTag(group_p, IP_OpcInfo::PropertyName(entry), visible, timeStamp);
        const bool addOk = group_p->Add(propertyId, node_p) == DTS_TagGroup::TAG_ADD_OK;
        KO_ASSERT(addOk, kKobAssertError);
    }
    uint32_t rights = IP_OpcInfo::PropertyRights(entry);
    if ((tag_p->AccessRights() & DTS_Tag::RIGHTS_WRITE) == 0) {
        rights &= ~DTS_Tag::RIGHTS_WRITE;
    }
    node_p->SetAccessRights(rights);
    node_p->NotifyItems(true);
    node_p->SetPropertyCarrier(tag_p);
    node_p->SetQualityAt(kQualityGood, timeStamp);
    node_p->SetDescription(text);
    const bool dynamic = IP_OpcInfo::IsOpcSpecificProperty(entry) != 0;
    node_p->SetHelpContext(HelpContext(dynamic));
    node_p->SetElementType(dynamic ? kDynamicPropertyType : kStaticPropertyType);
    const bool carried = node_p->TakeValueAt(value, timeStamp);
    VariantInit(&value);
    if (propertyId == kHighEuId || propertyId == kLowEuId) {
        tag_p->SetEUType(DTS_Tag::EU_ANALOG);
        // A carrier that took the limit has marked its items and those of
        // its properties already; a mark stays until the next cycle.
        if (!carried) {
            tag_p->NotifyItems(true);
        }
    }
    if (node_pp != nullptr) {
        *node_pp = node_p;
    }
    return true;
}

bool KOB_Properties::Save(DTS_TagGroup* group_p)
{
    KO_ASSERT(group_p, kKobAssertError);
    const TOM_String fileName = SaveFileName(group_p->PropertyFile(), group_p, Txt::ExtProperties,
                                             &DTS_TagGroup::SetPropertyFile);
    KOF_CSVSerializer writer;
    if (!writer.Open(fileName, Txt::KeyProperties, 1, 0)) {
        return false;
    }
    DTS_TagList nodes;
    group_p->Collect(nodes, DTS_Filter(Txt::Empty, DTS_Filter::KIND_PROPERTY_TAG), true);
    for (DTS_TagBase* node_p : nodes) {
        TOM_String carrier;
        TOM_String id;
        TOM_String value;
        TOM_String description;
        node_p->DetailText(DETAIL_CARRIER_NAME, carrier);
        node_p->DetailText(DETAIL_PID, id);
        if (((node_p->ElementType() >> 12) & 0xF) == kStaticMarker) {
            node_p->DetailText(DETAIL_VALUE, value);
        }
        node_p->DetailText(DETAIL_DESCRIPTION, description);
        if (!writer.WriteField(carrier) || !writer.WriteField(id) || !writer.WriteField(value) ||
            !writer.WriteLastField(description)) {
            writer.Close();
            return false;
        }
    }
    return writer.Close();
}

void KOB_Properties::TakeProperties(DTS_Tag* source_p, DTS_Tag* destination_p)
{
    KO_ASSERT(source_p, kKobAssertError);
    KO_ASSERT(destination_p, kKobAssertError);
    DTS_TagGroup* group_p = source_p->PropertyGroup();
    if (group_p == nullptr) {
        return;
    }
    DTS_TagGroup* oldParent_p = group_p->Parent();
    KO_ASSERT(oldParent_p, kKobAssertError);
    const bool removeOk = oldParent_p->Remove(group_p);
    KO_ASSERT(removeOk, kKobAssertError);
    KO_ASSERT(destination_p->Parent(), kKobAssertError);
    DTS_TagGroup* newParent_p = PropertiesParent(destination_p->Parent());
    if (DTS_TagBase* replaced_p = newParent_p->Child(destination_p->Index())) {
        const bool replacedOk = newParent_p->Remove(replaced_p);
        KO_ASSERT(replacedOk, kKobAssertError);
        delete replaced_p;
    }
    const bool addOk = newParent_p->Add(destination_p->Index(), group_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(addOk, kKobAssertError);
    for (const auto& [id, node_p] : group_p->Children()) {
        if (auto* property_p = dynamic_cast<DTS_PropertyTag*>(node_p)) {
            property_p->SetPropertyCarrier(destination_p);
        }
    }
    // The own properties go through the tag's setter, which recomputes the
    // scaling and marks the items.
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_R8;
    number.dblVal = source_p->HighEU();
    destination_p->SetOwnProperty(kHighEuId, &number);
    number.dblVal = source_p->LowEU();
    destination_p->SetOwnProperty(kLowEuId, &number);
    destination_p->SetEUType(source_p->EUType());
    destination_p->NotifyItems(true);
    destination_p->SetDescription(source_p->Description());
    destination_p->SetProcessLow(source_p->ProcessLow());
    destination_p->SetProcessHigh(source_p->ProcessHigh());
    destination_p->UpdateScaling();
    destination_p->NotifyItems(true);
}
