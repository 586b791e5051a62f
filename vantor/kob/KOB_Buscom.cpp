// The bus-communication variable list: reading it into the read and write
// pools of a controller's link with numbered descriptors, and writing it back.
#include "KOB_Buscom.h"

#include "Brand_Kit.h"
#include "DTS_EnPool.h"
#include "DTS_EnRWTag.h"
#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "KOB_BuildStrategy.h"
#include "KOB_Properties.h"
#include "KOF_BuscomFormat.h"
#include "KOF_CSVFormat.h"
#include "KOF_CSVSerializer.h"
#include "KOF_FileHandler.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

#include <vector>

// Turns a variable list into tags in two passes. The first takes the list line by line:
// ProcessRecord checks the fields and CreateVariable makes the tags, which wait in a read map and
// a write map sorted by key. The second, CalcDescrIDs, walks each map in that order, since a
// variable's descriptor id depends on those below it, and moves the tags into the pools. The link
// receives the pools last, so until then a failure needs only Discard to undo the work. Save uses
// none of this state: it collects the tags from the tree and relies on what InitEnTag and
// CalcDescrIDs stored in them.
KO_INIT_GLOBAL_DATA

namespace {

constexpr int kKobAssertError = 0x6666;
constexpr int kFieldCount = 5;
// The fields of a line.
constexpr int kFieldName = 0;
constexpr int kFieldType = 1;
constexpr int kFieldRead = 2;
constexpr int kFieldWrite = 3;
constexpr int kFieldEvent = 4;
// The columns of the reports.
constexpr int kColumnName = 0;
constexpr int kColumnType = 1;
// Report columns are not field indexes: the read address is field 2 but column 3, which
// ReportError prints as cell 4.
constexpr int kColumnRead = 3;
constexpr int kColumnWrite = 5;
constexpr uint32_t kLowLast = 2047;
constexpr uint32_t kHighFirst = 4096;
constexpr uint32_t kHighLast = 8191;
// Properties of a variable: the OPC ones, and its description.
constexpr uint32_t kOwnProperties[] = {1, 2, 3, 4, 5, 6, 101};
// Must stay in kOwnProperties: CalcDescrIDs sets the description text only when its loop over that
// table adds this property.
constexpr uint32_t kDescriptionProperty = 101;

// An address of the bus: a leading decimal number in 0-2047 or 4096-8191.
bool ReadAddress(const TOM_String& text, uint32_t& address)
{
    // Scanned into a wide signed type, so that negative and too large numbers can be refused
    // before the cast. 2047 and 4096 pass; 2048, 4095 and 8192 do not. On false `address` is left
    // as it was.
    long long number = 0;
    if (!text.ScanDecimal(number) || number < 0 || number > kHighLast ||
        (number > kLowLast && number < kHighFirst)) {
        return false;
    }
    address = static_cast<uint32_t>(number);
    return true;
}

// The value type a data type text names (letter case ignored); VT_EMPTY
// for none.
VARTYPE TypeOf(const TOM_String& text)
{
    if (text == Txt::BusTypeBool) {
        return VT_BOOL;
    }
    if (text == Txt::BusTypeUint) {
        // A VT_I4 holds the whole range 0-65535 of a UINT; a VT_I2 would end at 32767. Save writes
        // any type other than VT_R4 and VT_BOOL as UINT, so a type added here needs a case there
        // too.
        return VT_I4;
    }
    if (text == Txt::BusTypeReal) {
        return VT_R4;
    }
    return VT_EMPTY;
}

} // namespace

KOB_Buscom::~KOB_Buscom()
{
    Discard();
}

void KOB_Buscom::Discard()
{
    // A read/write tag goes before its write half, which would otherwise
    // look for it in a pool (DTS_EnRWWriteTag).
    for (auto* map : {&iReadMap, &iWriteMap}) {
        for (const auto& [key, tag_p] : map->byKey) {
            // A tag already in a pool is left to that pool; deleting it here as well would destroy
            // it twice.
            if (!tag_p->IsInGroup()) {
                delete tag_p;
            }
        }
        map->byKey.clear();
        map->keyOfName.clear();
    }
    delete iReadPool_p;
    iReadPool_p = nullptr;
    delete iWritePool_p;
    iWritePool_p = nullptr;
}

bool KOB_Buscom::Build(DTS_TagGroup* hook_p, const TOM_String&)
{
    KO_ASSERT_AS(hook_p, "hook_p", kKobAssertError);
    KO_ASSERT_AS(dynamic_cast<DTS_KKLink*>(hook_p), "hook_p->IsKindOf( DTS_KKLink )",
                 kKobAssertError);
    // The returns of Build below leave both pointers null, either through Discard or by handing
    // the pools to the link.
    KO_ASSERT_AS(iReadPool_p == nullptr && iWritePool_p == nullptr,
                 "iReadPool_p == 0 && iWritePool_p == 0", kKobAssertError);
    iReadPool_p = new DTS_EnPool(hook_p, Txt::PnReadPool, false);
    iWritePool_p = new DTS_EnPool(hook_p, Txt::PnWritePool, false);
    if (FormatHandler() == nullptr) {
        SetFormatHandler(new KOF_BuscomFormat(FileName()));
        // The header decides the form of the list: the programming tool's table is tried first,
        // then the comma-separated form. SetFormatHandler deletes the first reader when the second
        // takes its place.
        if (!FormatHandler()->ReadHeader()) {
            SetFormatHandler(new KOF_CSVFormat(FileName()));
            if (!FormatHandler()->ReadHeader()) {
                Discard();
                return false;
            }
        }
    }
    TOM_String fields[kFieldCount];
    while (NextRecord(fields, kFieldCount)) {
        if (!ProcessRecord(fields)) {
            Discard();
            return false;
        }
    }
    // Numbering has to wait for the end of the list: lines may come in any order, and the ids of
    // high words and of bits depend on where the ranges below them end.
    if (!CalcDescrIDs(iReadMap, iReadPool_p) || !CalcDescrIDs(iWriteMap, iWritePool_p)) {
        Discard();
        return false;
    }
    const uint32_t linkId = hook_p->Index();
    const struct {
        DTS_EnPool* pool_p;
        uint32_t direction;
        uint32_t remoteId;
    } pools[] = {{iReadPool_p, DTS_EnPool::DIRECTION_READ, kReadPoolId},
                 {iWritePool_p, DTS_EnPool::DIRECTION_WRITE, kWritePoolId}};
    for (const auto& pool : pools) {
        pool.pool_p->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
        pool.pool_p->SetDirection(pool.direction);
        pool.pool_p->SetRemotePoolID(pool.remoteId);
        const uint32_t poolId = KOB_BuildStrategy::CreateLocalPoolId(linkId, pool.remoteId);
        const bool addOk = hook_p->Add(poolId, pool.pool_p) == DTS_TagGroup::TAG_ADD_OK;
        KO_ASSERT(addOk, kKobAssertError); // a controller's link holds no other pools
    }
    // Everything is in the tree now.
    iReadPool_p = nullptr;
    iWritePool_p = nullptr;
    // With both pool pointers null and the tags held by their pools, this only empties the maps.
    Discard();
    return true;
}

bool KOB_Buscom::ProcessRecord(const TOM_String fields[])
{
    const TOM_String& name = fields[kFieldName];
    const TOM_String& typeText = fields[kFieldType];
    const TOM_String& readText = fields[kFieldRead];
    const TOM_String& writeText = fields[kFieldWrite];
    // Only a line with all five fields empty is skipped here; one that has just an event goes on
    // and is reported for its missing name.
    if (name.isEmpty() && typeText.isEmpty() && readText.isEmpty() && writeText.isEmpty() &&
        fields[kFieldEvent].isEmpty()) {
        return true;
    }
    if (name.isEmpty()) {
        ReportError(Txt::BusMissingName, name, kColumnName);
        return false;
    }
    if (name.contains(QLatin1Char('.'))) {
        ReportError(Txt::BusNameHasDot, name, kColumnName);
        return false;
    }
    if (typeText.isEmpty()) {
        ReportError(Txt::BusMissingDataType, typeText, kColumnType);
        return false;
    }
    const VARTYPE type = TypeOf(typeText);
    if (type == VT_EMPTY) {
        ReportError(Txt::BusInvalidDataType, typeText, kColumnType);
        return false;
    }
    uint32_t writeAddress = 0;
    const bool write = ReadAddress(writeText, writeAddress);
    if (!write && !writeText.isEmpty()) {
        // Reported, but the line goes on: with a valid read address the variable is still made, as
        // read-only. The same holds for a bad read address beside a valid write address.
        ReportError(Txt::BusInvalidAddress, writeText, kColumnWrite);
    }
    uint32_t readAddress = 0;
    const bool read = ReadAddress(readText, readAddress);
    // A read/write variable has one key and one bus address for both directions, so two valid
    // addresses must be equal.
    if (read && write && readAddress != writeAddress) {
        ReportError(Txt::BusAddressesDiffer, readText + Txt::FileFieldSeparator + writeText,
                    kColumnWrite);
        return false;
    }
    if (!read && !readText.isEmpty()) {
        ReportError(Txt::BusInvalidAddress, readText, kColumnRead);
    }
    if (!read && !write) {
        if (!fields[kFieldEvent].isEmpty()) {
            return true; // an event without a place on the bus
        }
        ReportError(Txt::BusMissingAddress, readText + Txt::FileFieldSeparator + writeText,
                    kColumnRead);
        return false;
    }
    // When both addresses are valid they are equal here, so either would do.
    return CreateVariable(name, type, read ? readAddress : writeAddress, read, write);
}

bool KOB_Buscom::CheckUnique(const VariableMap& map, const TOM_String& name, uint32_t key,
                             int column)
{
    // The walk of the map in key order, by index: the first entry that has
    // the key or the name decides the message (note 1).
    const bool keyTaken = map.byKey.count(key) != 0;
    const auto named = map.keyOfName.constFind(name);
    const bool nameTaken = named != map.keyOfName.constEnd();
    // With A at 5 and B at 9 in the map, a new B at 5 is reported for its address (5 is below 9),
    // and a new A at 9 for its name (5 comes first). An exact repeat matches a single entry, and
    // the address is reported.
    if (keyTaken && (!nameTaken || key <= named.value())) {
        // The marker is taken off so that the report shows the address from the list: key 0x10005
        // is reported as 5.
        ReportError(Txt::BusAddressNotUnique, TOM_String(key & ~KOB_BOOL_MARKER), column);
        return false;
    }
    if (nameTaken) {
        ReportError(Txt::BusNameNotUnique, name, column);
        return false;
    }
    return true;
}

bool KOB_Buscom::CreateVariable(const TOM_String& name, VARTYPE type, uint32_t address, bool read,
                                bool write)
{
    // A BOOL at address 5 gets key 65541 and a word at address 5 gets key 5, so the two can stand
    // in one map.
    const uint32_t key = type == VT_BOOL ? address + KOB_BOOL_MARKER : address;
    // Both maps are checked before a tag is made, so a refused variable leaves no half behind. The
    // maps are checked separately: one line may read a name at 5 and another write the same name
    // at 7.
    if ((read && !CheckUnique(iReadMap, name, key, kColumnRead)) ||
        (write && !CheckUnique(iWriteMap, name, key, kColumnWrite))) {
        return false;
    }
    // Once entered, a tag can be found by Discard, which destroys it if no pool has taken it.
    auto enter = [key, &name](VariableMap& map, DTS_EnTag* tag_p) {
        map.byKey.emplace(key, tag_p);
        map.keyOfName.insert(name, key);
    };
    if (read && write) {
        // The write half is made first because the read/write tag is constructed with a pointer to
        // it.
        auto* writeTag_p = new DTS_EnRWWriteTag(iWritePool_p, name, false);
        enter(iWriteMap, writeTag_p);
        InitEnTag(writeTag_p, type, DTS_Tag::RIGHTS_WRITE);
        auto* rwTag_p = new DTS_EnRWTag(iReadPool_p, name, writeTag_p, true);
        enter(iReadMap, rwTag_p);
        InitEnTag(rwTag_p, type, DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE);
    } else if (write) {
        auto* tag_p = new DTS_EnTag(iWritePool_p, name, true);
        enter(iWriteMap, tag_p);
        InitEnTag(tag_p, type, DTS_Tag::RIGHTS_WRITE);
    } else {
        auto* tag_p = new DTS_EnTag(iReadPool_p, name, true);
        enter(iReadMap, tag_p);
        InitEnTag(tag_p, type, DTS_Tag::RIGHTS_READ);
    }
    return true;
}

void KOB_Buscom::InitEnTag(DTS_EnTag* tag_p, VARTYPE type, uint32_t rights)
{
    KO_ASSERT_AS(tag_p, "tag_p", kKobAssertError);
    KO_ASSERT_AS(type != VT_EMPTY, "vt != VT_EMPTY", kKobAssertError);
    tag_p->SetAccessRights(rights);
    tag_p->SetEUType(DTS_Tag::EU_NONE);
    tag_p->UpdateScaling();
    tag_p->SetHelpContext(IDS_HELP_CONTEXT_VARIABLE_BUSCOM);
    VARIANT value;
    VariantInit(&value);
    // Converting an empty VARIANT gives the zero of the type (0, 0.0 or false). The tag thus
    // carries its type from the start, and Save later reads the type from the value.
    VariantChangeType(&value, &value, 0, type);
    tag_p->SetValue(&value);
    VariantClear(&value);
    // UINT and Real share DD_WORD; the second argument tells them apart.
    const bool typed = tag_p->SetDDType(type == VT_BOOL ? DTS_EnTag::DD_BOOL : DTS_EnTag::DD_WORD,
                                        type == VT_R4);
    KO_ASSERT(typed, kKobAssertError); // the three types of the list stream
}

bool KOB_Buscom::CalcDescrIDs(VariableMap& map, DTS_EnPool* pool_p)
{
    KO_ASSERT_AS(pool_p, "pool_p", kKobAssertError);
    uint32_t nextDescrId = 0;
    uint32_t wordLowEnd = 0;
    uint32_t wordEnd = 0;
    uint32_t boolLowEnd = 0;
    // Ids run through four ranges: low words, high words, low bits, high bits, each starting where
    // the one before ended. With a UINT at 10, a Real of size 2 at 20, a UINT at 4098 and BOOLs at
    // 3 and 4097, the ids are 10, 20, 22+2=24, 25+3=28 and 25+4+1=30. An empty range takes no ids.
    for (const auto& [key, tag_p] : map.byKey) {
        const bool isBool = key >= KOB_BOOL_MARKER;
        const uint32_t address = key & ~KOB_BOOL_MARKER;
        const uint32_t size = tag_p->ModbusRealFactor();
        uint32_t id = 0;
        if (!isBool && address <= kLowLast) {
            id = address;
            wordLowEnd = address + size;
            wordEnd = address + size;
        } else if (!isBool) {
            id = wordLowEnd + (address - kHighFirst);
            wordEnd = id + size;
        } else if (address <= kLowLast) {
            id = wordEnd + address;
            boolLowEnd = address + size;
        } else {
            id = wordEnd + boolLowEnd + (address - kHighFirst);
        }
        // A Real of size 2 at 20 moves nextDescrId to 22, so a word at 21 is refused. This can
        // happen only within a range, as a new range starts at or above nextDescrId.
        if (id < nextDescrId) {
            // Logged without ReportError, whose line number comes from the reader, and the reader
            // is already at the end of the list.
            KO_LogError(FileName() + ": " + Txt::BusAddressConflict + tag_p->Name(), Txt::Empty);
            return false;
        }
        // Fills the ids between the end of the previous variable and this one. The second id of a
        // Real is no gap, because nextDescrId has already passed it.
        for (; nextDescrId < id; ++nextDescrId) {
            // Valid addresses number at most 12289 descriptors.
            KO_ASSERT_AS(nextDescrId < KOB_BOOL_MARKER, "nextDescrId < KOB_BOOL_MARKER",
                         kKobAssertError);
            TOM_String name;
            name.Sprintf(Txt::BusPlaceholderFormat.toLatin1().constData(),
                         static_cast<int>(nextDescrId));
            auto* placeholder_p = new DTS_EnTag(pool_p, name, false);
            // The placeholder takes the kind of the variable after the gap. This fits, since the
            // first bit range starts exactly at wordEnd. Rights of 0 are what Save recognises a
            // placeholder by.
            InitEnTag(placeholder_p, isBool ? VT_BOOL : VT_I4, 0);
            const bool addOk = pool_p->Add(nextDescrId, placeholder_p) == DTS_TagGroup::TAG_ADD_OK;
            KO_ASSERT(addOk, kKobAssertError);
        }
        tag_p->SetRemoteDescrID(id);
        // Save writes this address back, not the id, which changes with the rest of the list. The
        // highest address, 8191, fits into 16 bits.
        tag_p->SetBuscomAddress(static_cast<uint16_t>(address));
        tag_p->SetElementType(kTagElementType);
        const bool addOk = pool_p->Add(id, tag_p) == DTS_TagGroup::TAG_ADD_OK;
        KO_ASSERT(addOk, kKobAssertError); // ids grow with the keys
        VARIANT empty;
        VariantInit(&empty);
        bool described = false;
        for (uint32_t property : kOwnProperties) {
            const bool added =
                KOB_Properties::AddProperty(tag_p, property, empty, Txt::Empty, true);
            described = described || (added && property == kDescriptionProperty);
        }
        if (described) {
            tag_p->SetDescription(Txt::BusTagDescription);
        }
        tag_p->NotifyItems(true);
        nextDescrId = id + size;
    }
    return true;
}

bool KOB_Buscom::Save(DTS_TagGroup* hook_p)
{
    KO_ASSERT_AS(hook_p, "hook_p", kKobAssertError);
    const TOM_String fileName = SaveFileName(hook_p->DescriptionFile(), hook_p, Txt::ExtBuscom,
                                             &DTS_TagGroup::SetDescriptionFile);
    KOF_CSVSerializer writer;
    if (!writer.Open(fileName, Txt::KeyBuscom, 1, 0)) {
        return false;
    }
    DTS_TagList tags;
    hook_p->Collect(tags, DTS_Filter(Txt::Empty, DTS_Filter::KIND_EN_TAG), true);
    for (DTS_TagBase* node_p : tags) {
        DTS_EnTag* tag_p = node_p->EnTag();
        const uint32_t rights = tag_p->AccessRights();
        // The read/write tag has both rights and fills both address columns by itself. Writing its
        // write half too would give a second line with the same address, which Build would refuse
        // as not unique.
        if (rights == 0 || dynamic_cast<DTS_EnRWWriteTag*>(tag_p) != nullptr) {
            continue; // a placeholder, or the write half of a read/write variable
        }
        const TOM_String& type = tag_p->Value().vt == VT_R4     ? Txt::BusTypeReal
                                 : tag_p->Value().vt == VT_BOOL ? Txt::BusTypeBool
                                                                : Txt::BusTypeUint;
        const TOM_String address(static_cast<uint32_t>(tag_p->BuscomAddress()));
        // A read/write UINT at 100 gives its name, UINT, 100, 100 and an empty event. Event texts
        // are not kept by Build, so that column is written empty.
        if (!writer.WriteField(tag_p->Name()) || !writer.WriteField(type) ||
            !writer.WriteField((rights & DTS_Tag::RIGHTS_READ) != 0 ? address : Txt::Empty) ||
            !writer.WriteField((rights & DTS_Tag::RIGHTS_WRITE) != 0 ? address : Txt::Empty) ||
            !writer.WriteLastField(Txt::Empty)) {
            writer.Close();
            return false;
        }
    }
    return writer.Close();
}

// Notes
// 1. Names are unique within a map and so are keys, so at most one entry
//    has the name and at most one the key; of the two, the one with the
//    lower key is met first by a walk in key order. An index of the names
//    answers the walk's question without the walk, whose cost grew with the
//    square of the list.
