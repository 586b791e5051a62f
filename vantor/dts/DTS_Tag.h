// DTS_Tag: the leaf of the data tree that carries one process value: a
// VARIANT with an OPC quality word, a UTC timestamp and access rights, an
// optional linear scaling between a process range and an engineering-unit
// (EU) range, a description and the OPC item properties.
//
// The stored value is the process value (unscaled); clients see it scaled
// (ScaledValue) and write scaled values (ItemSetValue). The properties that
// the tag does not hold itself are property tags in its property group: in
// the tag's parent, the child at PROPERTY_CONTAINER_INDEX is the property
// container; in it, the child under the tag's index is the property group;
// in that, each property tag sits under its property id.
//
// Callers hold the data-tree lock.
#ifndef DTS_TAG_H
#define DTS_TAG_H

#include "DTS_TagBase.h"
#include "Ole.h"

#include <cstdint>

class DTS_PropertyTag;

class DTS_Tag : public DTS_TagBase
{
public:
    // Access-right bits.
    static constexpr uint32_t RIGHTS_READ = 1;
    static constexpr uint32_t RIGHTS_WRITE = 2;
    // EU types.
    static constexpr uint32_t EU_NONE = 0;
    static constexpr uint32_t EU_ANALOG = 1;
    // The scan rate every tag reports (property 6), in milliseconds.
    static constexpr float kServerScanRate = 15.0f;

    // VT_EMPTY, quality 0, stamped now, no rights, no EU type, empty ranges
    // (no scaling). A tag is made below its group: `parent_p` must not be null.
    DTS_Tag(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    // The same, stamped `timeStamp`: a loader that makes many tags at once
    // reads the clock once for all of them.
    DTS_Tag(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser,
            const FILETIME& timeStamp);
    // Detaches the items, then destroys the property group with its
    // property tags (note 3 in the source), then the value.
    ~DTS_Tag() override;

    DTS_Tag* Tag() override;
    // Answers readable (2) and writable (3) tags by the access rights, then
    // the node's kinds.
    bool IsOfKind(uint32_t kind) const override;
    TOM_String Dump() const override;
    // Marks the items of the property tags, then the tag's own items.
    void NotifyItems(bool changed) override;
    // Columns 13 to 18: value (scaled), quality, timestamp (local time),
    // data type, rights, description; others as a node.
    bool DetailText(DetailColumn column, TOM_String& text) const override;
    // Column 13: the text must convert to the canonical data type; applied,
    // the value is written as by a client, and the answer is that write's.
    // Column 18: always allowed; applied, sets the description. Others as a
    // node (the rename check).
    bool SetDetailText(DetailColumn column, const TOM_String& text, bool apply) override;

    // A value written by an OPC client or the GUI, in EU: unscaled into the
    // stored value's type (UnscaleValue), stamped now, items marked. False,
    // and nothing changes, when it does not convert. Tags that pass client
    // writes on (process-image tags, read/write pairs) extend it.
    virtual bool ItemSetValue(const VARIANT* value);
    // A write of raw process bits, already in the stored value's type,
    // without unscaling: stored, stamped now, items marked. False, and
    // nothing changes, when the copy fails. Property writes 5300 and 5301
    // use it; tags that pass client writes on extend it as ItemSetValue.
    virtual bool ItemSetRawValue(const VARIANT* raw);
    // The value as clients see it (scaled: VT_R8) into `out`, which holds a
    // valid VARIANT and is replaced; VT_ERROR with the failure code when the
    // value cannot be copied or converted. Returns `out`.
    virtual VARIANT* ScaledValue(VARIANT* out);
    // Stores a raw value; the timestamp stays.
    virtual void PutValue(const VARIANT* value);
    // The stored VARIANT.
    virtual VARIANT* ItemValue();
    // Stores the quality word, stamped now.
    virtual void SetQuality(uint16_t quality);
    // Stores the quality word, stamped `timeStamp`, and marks the items.
    void SetQualityAt(uint16_t quality, const FILETIME& timeStamp);
    // Whether the value converts to `type`; the canonical data type is
    // always accepted.
    virtual bool CanConvertTo(VARTYPE type);
    // Writes a property the tag holds itself (101, 102, 103, 5300, 5301,
    // 5302, 5400, 5401); false when the id is no such property or the value
    // is not taken.
    virtual bool SetOwnProperty(uint32_t propertyId, const VARIANT* value);
    // Reads a property the tag holds itself into `out` (a valid VARIANT,
    // replaced when served); false, and `out` untouched, when the tag does
    // not serve the id. The table is in note 1 of the source.
    virtual bool GetOwnProperty(uint32_t propertyId, VARIANT* out);
    // Number of children of the property group.
    virtual uint32_t PropertyCount();
    // For each property tag of the property group, in ascending id, while
    // fewer than `maxCount` are filled: its id, its description in task
    // memory (the caller frees it) and its canonical data type. Returns S_OK.
    virtual HRESULT PropertyInfo(uint32_t maxCount, DWORD* ids, LPOLESTR* descriptions,
                                 VARTYPE* types);

    // Stores a value stamped now (a copy; VT_ERROR when the copy fails).
    void SetValue(const VARIANT* value);
    const VARIANT& Value() const { return iValue; }

    // Converts a value in EU into the stored value's type: a copy without
    // scaling; with scaling through the linear map of the two ranges. False
    // when a conversion fails; `raw` (a valid VARIANT) then keeps its value.
    bool UnscaleValue(const VARIANT* value, VARIANT* raw) const;
    // Recomputes the scaling flag: both ranges non-empty, value no array.
    void UpdateScaling();
    bool ScalingActive() const { return iScalingActive; }
    // VT_R8 with scaling, else the stored value's type.
    VARTYPE CanonicalDataType() const;

    // The ends of the process range; each recomputes the scaling flag and
    // marks the items.
    void SetProcessLow(double processLow);
    void SetProcessHigh(double processHigh);
    double ProcessLow() const { return iProcessLow; }
    double ProcessHigh() const { return iProcessHigh; }
    double LowEU() const { return iLowEU; }
    double HighEU() const { return iHighEU; }

    void SetDescription(const TOM_String& description);
    const TOM_String& Description() const { return iDescription; }

    // Set directly by the builders and the communication link.
    uint16_t Quality() const { return iQuality; }
    const FILETIME& TimeStamp() const { return iTimeStamp; }
    void SetTimeStamp(const FILETIME& timeStamp) { iTimeStamp = timeStamp; }
    uint32_t AccessRights() const { return iAccessRights; }
    void SetAccessRights(uint32_t rights) { iAccessRights = rights; }
    uint32_t EUType() const { return iEUType; }
    void SetEUType(uint32_t euType) { iEUType = euType; }

    // An own property, else the value of the property tag of that id:
    // S_OK; OPC_E_INVALID_PID when the tag has neither.
    HRESULT GetProperty(uint32_t propertyId, VARIANT* out);
    // The item id of the visible property tag of that id: S_OK;
    // OPC_E_INVALID_PID when there is none.
    HRESULT LookupPropertyItemId(uint32_t propertyId, TOM_String& itemId) const;
    // The property group, or null.
    DTS_TagGroup* PropertyGroup() const;
    // The property tag of that id in the property group, or null.
    DTS_PropertyTag* FindPropertyTag(uint32_t propertyId) const;

    // A time value: VT_ARRAY|VT_I4 whose first two elements are the low and
    // high 32 bits of a 64-bit count. Read gives the count; false when the
    // value is no such array or holds fewer than two elements. Write stores
    // the count in a value that passes Read; false otherwise.
    static bool ReadTimeArray(const VARIANT& value, int64_t& count);
    static bool WriteTimeArray(VARIANT& value, int64_t count);

protected:
    // Takes over `value` (owned from now on) as the stored value, stamped
    // now or `timeStamp`, items marked.
    void TakeValue(VARIANT& value);
    void TakeValue(VARIANT& value, const FILETIME& timeStamp);

private:
    // The 32 bits of the value that the limit-value properties unpack.
    uint32_t ValueBits() const { return iValue.ulVal; }
    // Property writes 5300 and 5301: the text in `base` as raw bits.
    bool SetValueFromDigits(const VARIANT* value, int base);
    // Property write 5302.
    bool SetValueFromTimeText(const VARIANT* value);
    // Reads property 5101 and names the mode (property 5102).
    bool ModeText(TOM_String& text);

    // The small fields first, in the room the base leaves behind its own;
    // the value and the access rights last, where a process-image tag's
    // own fields follow them (note 1 in DTS_EnTag.h).
    bool iScalingActive;
    uint16_t iQuality;
    uint32_t iEUType;
    FILETIME iTimeStamp;
    double iLowEU;
    double iHighEU;
    double iProcessLow;
    double iProcessHigh;
    TOM_String iDescription;
    VARIANT iValue;
    uint32_t iAccessRights;
};

#endif
