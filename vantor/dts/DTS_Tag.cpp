// The tag: value, quality, timestamp, scaling and item properties.
#include "DTS_Tag.h"

#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_PropertyTag.h"
#include "DTS_TagGroup.h"
#include "DTS_Variant.h"
#include "IP_OpcInfo.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

namespace {

// The properties a tag holds itself (note 1).
enum OwnProperty : uint32_t {
    PID_CANONICAL_TYPE = 1,
    PID_VALUE = 2,
    PID_QUALITY = 3,
    PID_TIMESTAMP = 4,
    PID_ACCESS_RIGHTS = 5,
    PID_SCAN_RATE = 6,
    PID_DESCRIPTION = 101,
    PID_HIGH_EU = 102,
    PID_LOW_EU = 103,
    PID_TIMEZONE = 108,
    PID_CHANNEL_IN_USE = 5100,
    PID_MODE = 5101,
    PID_MODE_TEXT = 5102,
    PID_LIMIT_PER_MILLE = 5103,
    PID_LIMIT_PER_CENT = 5104,
    PID_CURRENT_PER_CENT = 5105,
    PID_CONNECTION_STATE = 5201,
    PID_CONNECTION_STATE_TEXT = 5202,
    PID_BINARY = 5300,
    PID_HEX = 5301,
    PID_TIME_MS = 5302,
    PID_PROCESS_LOW = 5400,
    PID_PROCESS_HIGH = 5401,
    PID_PROCESS_VALUE = 5402,
};

constexpr VARTYPE kTimeArrayType = VT_ARRAY | VT_I4;

void SetError(VARIANT& value, HRESULT error)
{
    VariantInit(&value);
    value.vt = VT_ERROR;
    value.scode = error;
}

bool ToDouble(const VARIANT* value, double& number)
{
    // A number of the type asked for (the list reader makes them) is taken
    // as it is.
    if (value->vt == VT_R8) {
        number = value->dblVal;
        return true;
    }
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeTypeEx(&converted, value, LOCALE_EN_US, 0, VT_R8))) {
        return false;
    }
    number = converted.dblVal;
    return true;
}

bool ToText(const VARIANT* value, TOM_String& text)
{
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeTypeEx(&converted, value, LOCALE_EN_US, 0, VT_BSTR))) {
        return false;
    }
    text = TOM_String(static_cast<const OLECHAR*>(converted.bstrVal));
    VariantClear(&converted);
    return true;
}

// Digits of the raw display of a value in base 2 or 16: by the value's width.
int RawDigits(VARTYPE type, int base)
{
    int bits = 32;
    if (type == VT_I1 || type == VT_UI1) {
        bits = 8;
    } else if (type == VT_I2 || type == VT_UI2) {
        bits = 16;
    }
    return base == 2 ? bits : bits / 4;
}

// The first two elements of a time array as positions, when it has them.
bool TimeArrayBounds(const VARIANT& value, LONG (&indices)[2])
{
    LONG lower = 0;
    LONG upper = 0;
    if (value.vt != kTimeArrayType || value.parray == nullptr ||
        SafeArrayGetDim(value.parray) != 1 || SafeArrayGetElemsize(value.parray) != sizeof(LONG) ||
        FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(value.parray, 1, &upper)) || upper <= lower) {
        return false;
    }
    indices[0] = lower;
    indices[1] = lower + 1;
    return true;
}

FILETIME Now()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return now;
}

// The node as a property tag, or null.
DTS_PropertyTag* AsPropertyTag(DTS_TagBase* node_p)
{
    return dynamic_cast<DTS_PropertyTag*>(node_p);
}

} // namespace

DTS_Tag::DTS_Tag(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser)
    : DTS_Tag(parent_p, name, visibleByBrowser, Now())
{
}

DTS_Tag::DTS_Tag(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser,
                 const FILETIME& timeStamp)
    : DTS_TagBase(parent_p, name, visibleByBrowser),
      iScalingActive(false),
      iQuality(0),
      iEUType(EU_NONE),
      iTimeStamp(timeStamp),
      iLowEU(0.0),
      iHighEU(0.0),
      iProcessLow(0.0),
      iProcessHigh(0.0),
      iAccessRights(0)
{
    // A tag is made below the group that will hold it.
    KO_ASSERT(parent_p, kDtsAssertError);
    VariantInit(&iValue);
}

DTS_Tag::~DTS_Tag()
{
    DetachItems();
    // The property group belongs to this tag unless another node holds the
    // tag's index in the parent now (note 3).
    DTS_TagGroup* parent_p = Parent();
    if (parent_p != nullptr &&
        (parent_p->Child(Index()) == nullptr || parent_p->Child(Index()) == this)) {
        if (DTS_TagGroup* group_p = PropertyGroup()) {
            DTS_TagGroup* container_p = group_p->Parent();
            container_p->Remove(group_p);
            delete group_p;
        }
    }
    VariantClear(&iValue);
}

DTS_Tag* DTS_Tag::Tag()
{
    return this;
}

bool DTS_Tag::IsOfKind(uint32_t kind) const
{
    switch (kind) {
    case DTS_Filter::KIND_READABLE_TAG:
        return (iAccessRights & RIGHTS_READ) != 0;
    case DTS_Filter::KIND_WRITABLE_TAG:
        return (iAccessRights & RIGHTS_WRITE) != 0;
    default:
        return DTS_TagBase::IsOfKind(kind);
    }
}

TOM_String DTS_Tag::Dump() const
{
    TOM_String head;
    head.Sprintf(" ,DTS_Tag iAccessRights: 0x%X, ConfiguredDataType, %d, iQuality %X, iRefCount %d",
                 iAccessRights, static_cast<int>(iValue.vt), static_cast<unsigned>(iQuality),
                 static_cast<int>(RefCount()));
    const TOM_String valueText = DTS_DumpValueText(iValue);
    TOM_String value;
    value.Sprintf(" ,iValue: %s VT=%d ", valueText.toLatin1().constData(),
                  static_cast<int>(iValue.vt));
    return DTS_TagBase::Dump() + head + value + " ,iDescription: " + iDescription;
}

void DTS_Tag::NotifyItems(bool changed)
{
    if (DTS_TagGroup* group_p = PropertyGroup()) {
        for (const auto& [id, property_p] : group_p->Children()) {
            property_p->NotifyItems(changed);
        }
    }
    MarkItemsChanged(changed);
}

bool DTS_Tag::DetailText(DetailColumn column, TOM_String& text) const
{
    switch (column) {
    case DETAIL_VALUE: {
        VARIANT scaled;
        VariantInit(&scaled);
        // Reading may refresh a property tag's mirror of its carrier.
        const_cast<DTS_Tag*>(this)->ScaledValue(&scaled);
        text.FromVariant(scaled);
        VariantClear(&scaled);
        return true;
    }
    case DETAIL_QUALITY:
        text = IP_OpcInfo::TextForQuality(iQuality);
        return true;
    case DETAIL_TIMESTAMP:
        text.FormatFileTime(iTimeStamp);
        return true;
    case DETAIL_DATA_TYPE:
        text = IP_OpcInfo::TextForDataType(CanonicalDataType());
        return true;
    case DETAIL_RIGHTS:
        text = IP_OpcInfo::TextForAccessRights(iAccessRights);
        return true;
    case DETAIL_DESCRIPTION:
        text = iDescription;
        return true;
    default:
        return DTS_TagBase::DetailText(column, text);
    }
}

bool DTS_Tag::SetDetailText(DetailColumn column, const TOM_String& text, bool apply)
{
    if (column == DETAIL_VALUE) {
        VARIANT value;
        VariantInit(&value);
        if (!text.ToVariant(CanonicalDataType(), &value)) {
            return false;
        }
        // Applied, the answer is whether the value was taken (note 2).
        const bool taken = !apply || ItemSetValue(&value);
        VariantClear(&value);
        return taken;
    }
    if (column == DETAIL_DESCRIPTION) {
        if (apply) {
            SetDescription(text);
        }
        return true;
    }
    return DTS_TagBase::SetDetailText(column, text, apply);
}

bool DTS_Tag::ItemSetValue(const VARIANT* value)
{
    KO_ASSERT(value, kDtsAssertError);
    VARIANT raw;
    VariantInit(&raw);
    if (!UnscaleValue(value, &raw)) {
        return false;
    }
    TakeValue(raw);
    return true;
}

bool DTS_Tag::ItemSetRawValue(const VARIANT* raw)
{
    KO_ASSERT(raw, kDtsAssertError);
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(DTS_CopyInd(&copy, raw))) {
        return false;
    }
    TakeValue(copy);
    return true;
}

VARIANT* DTS_Tag::ScaledValue(VARIANT* out)
{
    KO_ASSERT(out, kDtsAssertError);
    VARIANT result;
    VariantInit(&result);
    if (!iScalingActive) {
        DTS_CopyOrError(&result, &iValue);
    } else {
        VARIANT raw;
        VariantInit(&raw);
        const HRESULT converted = VariantChangeTypeEx(&raw, &iValue, LOCALE_EN_US, 0, VT_R8);
        if (FAILED(converted)) {
            SetError(result, converted);
        } else {
            result.vt = VT_R8;
            result.dblVal = (iHighEU - iLowEU) * (raw.dblVal - iProcessLow) /
                                (iProcessHigh - iProcessLow) +
                            iLowEU;
        }
    }
    VariantClear(out);
    *out = result;
    return out;
}

void DTS_Tag::PutValue(const VARIANT* value)
{
    KO_ASSERT(value, kDtsAssertError);
    DTS_CopyOrError(&iValue, value);
    NotifyItems(true);
}

VARIANT* DTS_Tag::ItemValue()
{
    return &iValue;
}

void DTS_Tag::SetQuality(uint16_t quality)
{
    SetQualityAt(quality, Now());
}

void DTS_Tag::SetQualityAt(uint16_t quality, const FILETIME& timeStamp)
{
    iTimeStamp = timeStamp;
    iQuality = quality;
    NotifyItems(true);
}

bool DTS_Tag::CanConvertTo(VARTYPE type)
{
    VARIANT converted;
    VariantInit(&converted);
    const HRESULT result = VariantChangeTypeEx(&converted, &iValue, LOCALE_EN_US, 0, type);
    VariantClear(&converted);
    return SUCCEEDED(result) || type == CanonicalDataType();
}

bool DTS_Tag::SetOwnProperty(uint32_t propertyId, const VARIANT* value)
{
    KO_ASSERT(value, kDtsAssertError);
    double number = 0.0;
    switch (propertyId) {
    case PID_DESCRIPTION: {
        TOM_String text;
        if (!ToText(value, text)) {
            return false;
        }
        SetDescription(text);
        return true;
    }
    case PID_HIGH_EU:
    case PID_LOW_EU:
    case PID_PROCESS_LOW:
    case PID_PROCESS_HIGH:
        if (!ToDouble(value, number)) {
            return false;
        }
        if (propertyId == PID_HIGH_EU) {
            iHighEU = number;
        } else if (propertyId == PID_LOW_EU) {
            iLowEU = number;
        } else if (propertyId == PID_PROCESS_LOW) {
            iProcessLow = number;
        } else {
            iProcessHigh = number;
        }
        UpdateScaling();
        NotifyItems(true);
        return true;
    case PID_BINARY:
        return SetValueFromDigits(value, 2);
    case PID_HEX:
        return SetValueFromDigits(value, 16);
    case PID_TIME_MS:
        return SetValueFromTimeText(value);
    default:
        return false;
    }
}

bool DTS_Tag::GetOwnProperty(uint32_t propertyId, VARIANT* out)
{
    KO_ASSERT(out, kDtsAssertError);
    VARIANT result;
    VariantInit(&result);
    TOM_String text;
    bool isText = false;
    switch (propertyId) {
    case PID_CANONICAL_TYPE:
        result.vt = VT_I2;
        result.iVal = static_cast<SHORT>(CanonicalDataType());
        break;
    case PID_VALUE:
        ScaledValue(&result);
        break;
    case PID_QUALITY:
        result.vt = VT_I2;
        result.iVal = static_cast<SHORT>(iQuality);
        break;
    case PID_TIMESTAMP: {
        SYSTEMTIME fields;
        DATE date = 0.0;
        if (FileTimeToSystemTime(&iTimeStamp, &fields) && SystemTimeToVariantTime(&fields, &date)) {
            result.vt = VT_DATE;
            result.date = date;
        } else {
            SetError(result, E_FAIL);
        }
        break;
    }
    case PID_ACCESS_RIGHTS:
        result.vt = VT_I4;
        result.lVal = static_cast<LONG>(iAccessRights);
        break;
    case PID_SCAN_RATE:
        result.vt = VT_R4;
        result.fltVal = kServerScanRate;
        break;
    case PID_DESCRIPTION:
        text = iDescription;
        isText = true;
        break;
    case PID_HIGH_EU:
        result.vt = VT_R8;
        result.dblVal = iHighEU;
        break;
    case PID_LOW_EU:
        result.vt = VT_R8;
        result.dblVal = iLowEU;
        break;
    case PID_TIMEZONE: {
        TIME_ZONE_INFORMATION zone{};
        GetTimeZoneInformation(&zone);
        result.vt = VT_I4;
        result.lVal = zone.Bias;
        break;
    }
    case PID_CHANNEL_IN_USE:
        result.vt = VT_BOOL;
        result.boolVal = (ValueBits() & 0x8000u) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case PID_MODE:
        result.vt = VT_I2;
        result.iVal = static_cast<SHORT>((ValueBits() >> 12) & 0x7u);
        break;
    case PID_MODE_TEXT:
        if (!ModeText(text)) {
            return false;
        }
        isText = true;
        break;
    case PID_LIMIT_PER_MILLE:
        result.vt = VT_I4;
        result.lVal = static_cast<LONG>(ValueBits() & 0xFFFu);
        break;
    case PID_LIMIT_PER_CENT: {
        VARIANT perMille;
        VariantInit(&perMille);
        if (!GetOwnProperty(PID_LIMIT_PER_MILLE, &perMille) || perMille.vt != VT_I4) {
            VariantClear(&perMille);
            return false;
        }
        result.vt = VT_R4;
        result.fltVal = static_cast<FLOAT>(perMille.lVal * 0.1);
        break;
    }
    case PID_CURRENT_PER_CENT:
        result.vt = VT_R4;
        result.fltVal = static_cast<FLOAT>(static_cast<int32_t>(ValueBits()) * 0.1);
        break;
    case PID_CONNECTION_STATE:
    case PID_CONNECTION_STATE_TEXT: {
        // Served by the tags of a pool of a controller link only (note 4).
        const DTS_TagGroup* parent_p = Parent();
        const auto* link_p =
            parent_p != nullptr ? dynamic_cast<const DTS_KKLink*>(parent_p->Parent()) : nullptr;
        if (link_p == nullptr) {
            return false;
        }
        if (propertyId == PID_CONNECTION_STATE) {
            result.vt = VT_I2;
            result.iVal = static_cast<SHORT>(link_p->ConnectionState());
        } else {
            text = link_p->GetTextForConnectionState();
            isText = true;
        }
        break;
    }
    case PID_BINARY:
    case PID_HEX: {
        const int base = propertyId == PID_BINARY ? 2 : 16;
        text = TOM_String::FromVariantValue(iValue, base, RawDigits(iValue.vt, base));
        isText = true;
        break;
    }
    case PID_TIME_MS: {
        int64_t count = 0;
        if (ReadTimeArray(iValue, count)) {
            text.Sprintf("%lld", static_cast<long long>(count));
        } else {
            text = "?";
        }
        isText = true;
        break;
    }
    case PID_PROCESS_LOW:
        result.vt = VT_R8;
        result.dblVal = iProcessLow;
        break;
    case PID_PROCESS_HIGH:
        result.vt = VT_R8;
        result.dblVal = iProcessHigh;
        break;
    case PID_PROCESS_VALUE:
        DTS_CopyOrError(&result, &iValue);
        break;
    default:
        return false;
    }
    if (isText) {
        result.bstrVal = text.ToBSTR();
        if (result.bstrVal != nullptr) {
            result.vt = VT_BSTR;
        } else {
            SetError(result, E_OUTOFMEMORY);
        }
    }
    VariantClear(out);
    *out = result;
    return true;
}

uint32_t DTS_Tag::PropertyCount()
{
    const DTS_TagGroup* group_p = PropertyGroup();
    return group_p != nullptr ? group_p->Count() : 0;
}

HRESULT DTS_Tag::PropertyInfo(uint32_t maxCount, DWORD* ids, LPOLESTR* descriptions, VARTYPE* types)
{
    const DTS_TagGroup* group_p = PropertyGroup();
    if (group_p == nullptr) {
        return S_OK;
    }
    uint32_t filled = 0;
    for (const auto& [id, node_p] : group_p->Children()) {
        if (filled >= maxCount) {
            break;
        }
        const DTS_PropertyTag* property_p = AsPropertyTag(node_p);
        if (property_p == nullptr) {
            continue;
        }
        ids[filled] = id;
        descriptions[filled] = property_p->Description().ToCoTaskMem();
        types[filled] = property_p->CanonicalDataType();
        ++filled;
    }
    return S_OK;
}

void DTS_Tag::SetValue(const VARIANT* value)
{
    KO_ASSERT(value, kDtsAssertError);
    GetSystemTimeAsFileTime(&iTimeStamp);
    DTS_CopyOrError(&iValue, value);
    NotifyItems(true);
}

bool DTS_Tag::UnscaleValue(const VARIANT* value, VARIANT* raw) const
{
    KO_ASSERT(value && raw, kDtsAssertError);
    VARIANT result;
    VariantInit(&result);
    if (!iScalingActive) {
        if (FAILED(DTS_CopyInd(&result, value))) {
            return false;
        }
    } else {
        VARIANT eu;
        VariantInit(&eu);
        if (FAILED(VariantChangeTypeEx(&eu, value, LOCALE_EN_US, 0, VT_R8))) {
            return false;
        }
        VARIANT process;
        VariantInit(&process);
        process.vt = VT_R8;
        process.dblVal = (eu.dblVal - iLowEU) * (iProcessHigh - iProcessLow) / (iHighEU - iLowEU) +
                         iProcessLow;
        if (FAILED(VariantChangeTypeEx(&result, &process, LOCALE_EN_US, 0, iValue.vt))) {
            return false;
        }
    }
    VariantClear(raw);
    *raw = result;
    return true;
}

void DTS_Tag::UpdateScaling()
{
    iScalingActive = iHighEU - iLowEU != 0.0 && iProcessHigh - iProcessLow != 0.0 &&
                     (iValue.vt & VT_ARRAY) == 0;
}

VARTYPE DTS_Tag::CanonicalDataType() const
{
    return iScalingActive ? static_cast<VARTYPE>(VT_R8) : iValue.vt;
}

void DTS_Tag::SetProcessLow(double processLow)
{
    iProcessLow = processLow;
    UpdateScaling();
    NotifyItems(true);
}

void DTS_Tag::SetProcessHigh(double processHigh)
{
    iProcessHigh = processHigh;
    UpdateScaling();
    NotifyItems(true);
}

void DTS_Tag::SetDescription(const TOM_String& description)
{
    iDescription = description;
    NotifyItems(true);
}

HRESULT DTS_Tag::GetProperty(uint32_t propertyId, VARIANT* out)
{
    if (GetOwnProperty(propertyId, out)) {
        return S_OK;
    }
    if (DTS_PropertyTag* property_p = FindPropertyTag(propertyId)) {
        property_p->ScaledValue(out);
        return S_OK;
    }
    return OPC_E_INVALID_PID;
}

HRESULT DTS_Tag::LookupPropertyItemId(uint32_t propertyId, TOM_String& itemId) const
{
    const DTS_PropertyTag* property_p = FindPropertyTag(propertyId);
    if (property_p == nullptr || !property_p->IsVisibleByBrowser()) {
        return OPC_E_INVALID_PID;
    }
    itemId = property_p->ItemId();
    return S_OK;
}

DTS_TagGroup* DTS_Tag::PropertyGroup() const
{
    DTS_TagGroup* parent_p = Parent();
    DTS_TagBase* container_p = parent_p != nullptr ? parent_p->PropertyContainer() : nullptr;
    DTS_TagGroup* containerGroup_p = container_p != nullptr ? container_p->TagGroup() : nullptr;
    DTS_TagBase* group_p = containerGroup_p != nullptr ? containerGroup_p->Child(Index()) : nullptr;
    return group_p != nullptr ? group_p->TagGroup() : nullptr;
}

DTS_PropertyTag* DTS_Tag::FindPropertyTag(uint32_t propertyId) const
{
    const DTS_TagGroup* group_p = PropertyGroup();
    return group_p != nullptr ? AsPropertyTag(group_p->Child(propertyId)) : nullptr;
}

bool DTS_Tag::ReadTimeArray(const VARIANT& value, int64_t& count)
{
    LONG indices[2] = {0, 0};
    if (!TimeArrayBounds(value, indices)) {
        return false;
    }
    LONG low = 0;
    LONG high = 0;
    if (FAILED(SafeArrayGetElement(value.parray, &indices[0], &low)) ||
        FAILED(SafeArrayGetElement(value.parray, &indices[1], &high))) {
        return false;
    }
    count = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                 static_cast<uint32_t>(low));
    return true;
}

bool DTS_Tag::WriteTimeArray(VARIANT& value, int64_t count)
{
    LONG indices[2] = {0, 0};
    if (!TimeArrayBounds(value, indices)) {
        return false;
    }
    LONG low = static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(count)));
    LONG high = static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(count) >> 32));
    return SUCCEEDED(SafeArrayPutElement(value.parray, &indices[0], &low)) &&
           SUCCEEDED(SafeArrayPutElement(value.parray, &indices[1], &high));
}

bool DTS_Tag::SetValueFromDigits(const VARIANT* value, int base)
{
    TOM_String text;
    if ((iValue.vt & VT_ARRAY) != 0 || !ToText(value, text)) {
        return false;
    }
    // The digits are the value's bits, read unsigned as they are shown.
    VARIANT raw;
    VariantInit(&raw);
    raw.vt = iValue.vt;
    if (!text.ToVariantValue(&raw, base, true)) {
        return false;
    }
    // Taken when parsed and written (note 2).
    return ItemSetRawValue(&raw);
}

bool DTS_Tag::SetValueFromTimeText(const VARIANT* value)
{
    int64_t current = 0;
    TOM_String text;
    if (!ReadTimeArray(iValue, current) || !ToText(value, text)) {
        return false;
    }
    bool parsed = false;
    const qlonglong count = text.toLongLong(&parsed, 10);
    TOM_String printed;
    printed.Sprintf("%lld", static_cast<long long>(count));
    // Only the plain decimal form is taken: no blanks, signs or zeros in
    // front, nothing behind.
    if (!parsed || static_cast<const QString&>(printed) != static_cast<const QString&>(text)) {
        return false;
    }
    VARIANT updated;
    VariantInit(&updated);
    if (FAILED(VariantCopy(&updated, &iValue))) {
        return false;
    }
    const bool taken = WriteTimeArray(updated, count) && ItemSetValue(&updated);
    VariantClear(&updated);
    return taken;
}

bool DTS_Tag::ModeText(TOM_String& text)
{
    VARIANT mode;
    VariantInit(&mode);
    if (!GetOwnProperty(PID_MODE, &mode) || mode.vt != VT_I2) {
        VariantClear(&mode);
        return false;
    }
    switch (mode.iVal) {
    case 0:
        text = Txt::ModeLimitLow;
        return true;
    case 1:
        text = Txt::ModeLimitHigh;
        return true;
    case 4:
        text = Txt::ModeGradientPositive;
        return true;
    case 5:
        text = Txt::ModeGradientNegative;
        return true;
    case 6:
        text = Txt::ModeGradientAbsolute;
        return true;
    default:
        return false; // modes 2, 3 and 7 have no text
    }
}

void DTS_Tag::TakeValue(VARIANT& value)
{
    TakeValue(value, Now());
}

void DTS_Tag::TakeValue(VARIANT& value, const FILETIME& timeStamp)
{
    VariantClear(&iValue);
    iValue = value;
    iTimeStamp = timeStamp;
    NotifyItems(true);
}

// Notes
// 1. Own properties (GetOwnProperty): 1 canonical data type (VT_I2); 2 the
//    scaled value; 3 quality (VT_I2); 4 the UTC timestamp as a date, not
//    shifted to local time (VT_DATE); 5 access rights (VT_I4); 6 scan rate
//    15.0 (VT_R4); 101 description (VT_BSTR); 102 High EU, 103 Low EU
//    (VT_R8); 108 the time-zone bias in minutes (VT_I4). The limit-value
//    channels pack their fields in the value's 32 bits: 5100 bit 15 (VT_BOOL),
//    5101 the mode in bits 12-14 (VT_I2), 5102 its text (modes 2, 3 and 7
//    have none and are not served), 5103 bits 0-11 in per mille (VT_I4),
//    5104 the same in per cent, 5105 the whole value as signed per mille
//    (VT_R4); the tag's kind is not checked. 5201 and 5202 the state of the
//    controller link two levels up (VT_I2, VT_BSTR). 5300 and 5301 the value
//    in base 2 and 16 with 8, 16 or 32 bits by its width (VT_BSTR); 5302 a
//    time array as a signed decimal, "?" for any other value. 5400, 5401
//    the process range (VT_R8); 5402 the stored value. A text that cannot
//    be allocated is VT_ERROR with E_OUTOFMEMORY.
// 2. Writes report what happened to the value: a property write of digits
//    (5300, 5301) or of a time (5302) is taken only when the text parsed
//    and the write was taken, and the detail column 13 answers the write's
//    result when applied. The digits are process bits: they are stored as
//    they are, without the EU unscaling of client values.
// 3. A group takes out each child before it destroys it, so the parent no
//    longer holds a tag when the tag is destroyed; the property group under
//    the tag's index is then the tag's own. When another node holds that
//    index by now, the property group is that node's and stays.
// 4. Properties 5201 and 5202 of a tag that does not sit in a pool of a
//    controller link (a property tag, a tag of a passive node) are not
//    served, so a client asking for them gets OPC_E_INVALID_PID.
