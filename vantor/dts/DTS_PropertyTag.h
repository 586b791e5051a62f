// DTS_PropertyTag: one OPC item property of another tag, its carrier, held
// as a tag of its own so that clients can browse, read and write it. It
// sits in the carrier's property group (DTS_Tag) under the property id,
// which is its index. A property the carrier serves itself (description, EU
// range, ...) is mirrored: reading brings the property tag up to date,
// writing hands the value to the carrier.
//
// Callers hold the data-tree lock.
#ifndef DTS_PROPERTYTAG_H
#define DTS_PROPERTYTAG_H

#include "DTS_Tag.h"

class DTS_PropertyTag : public DTS_Tag
{
public:
    // The number of properties of a property tag itself.
    static constexpr uint32_t kOwnPropertyCount = 7;

    // No carrier.
    DTS_PropertyTag(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    // No carrier, stamped `timeStamp` (DTS_Tag).
    DTS_PropertyTag(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser,
                    const FILETIME& timeStamp);
    ~DTS_PropertyTag() override;

    // "OPC_PROP_": the prefix of a property's symbolic name.
    static const TOM_String& PropertyPrefix();

    // Answers DTS_Filter::KIND_PROPERTY_TAG, and the tag's kinds.
    bool IsOfKind(uint32_t kind) const override;
    // The text of DTS_Tag and the carrier's item id.
    TOM_String Dump() const override;
    // Marks only the property tag's own items.
    void NotifyItems(bool changed) override;
    // Column 19 the symbolic name ("OPC_PROP_" and the node name), 20 the
    // property id, 21 the own item id, 22 and 23 the carrier's name and item
    // id (a carrier is required); others as a tag.
    bool DetailText(DetailColumn column, TOM_String& text) const override;

    // Hands the value to the carrier (SetOwnProperty of the property id;
    // taken, the carrier is stamped now), then keeps an unchanged copy
    // itself (a reference read through), stamped now, and marks its items.
    // False when the carrier refused; true when it took it, and without a
    // carrier.
    bool ItemSetValue(const VARIANT* value) override;
    // ItemSetValue with `timeStamp` in place of now, for both stamps.
    bool SetValueAt(const VARIANT* value, const FILETIME& timeStamp);
    // SetValueAt that takes over `value` (owned by the tag from now on: the
    // caller no longer clears it) in place of keeping a copy.
    bool TakeValueAt(VARIANT& value, const FILETIME& timeStamp);
    // First takes over the carrier's own property when it serves the id and
    // it differs (its value, the carrier's timestamp, items marked); then
    // `out` := a copy of the value, not scaled.
    VARIANT* ScaledValue(VARIANT* out) override;
    // Always kOwnPropertyCount.
    uint32_t PropertyCount() override;
    // The seven standard properties 1 to 6 and 101 with their descriptions
    // (task memory, the caller frees them) and types: S_OK. E_INVALIDARG,
    // and nothing filled, unless `maxCount` is kOwnPropertyCount.
    HRESULT PropertyInfo(uint32_t maxCount, DWORD* ids, LPOLESTR* descriptions,
                         VARTYPE* types) override;

    // Set directly by the properties builder; not owning.
    DTS_Tag* PropertyCarrier() const { return iPropertyCarrier_p; }
    void SetPropertyCarrier(DTS_Tag* carrier_p) { iPropertyCarrier_p = carrier_p; }

private:
    // The carrier's part of SetValueAt: true when it took the value, and
    // without a carrier.
    bool HandToCarrier(const VARIANT* value, const FILETIME& timeStamp);

    DTS_Tag* iPropertyCarrier_p;
};

#endif
