// KOB_Properties: the builder of property lists, the text lists that attach
// OPC item properties (units, engineering ranges, labels, colours, ...) to
// the tags of one station, and the one routine that creates or updates a
// property node (AddProperty), which the other builders call as well.
//
// For a carrier tag T in the group P the tree holds: below P, under
// PROPERTY_CONTAINER_INDEX, the properties parent "<P>_Properties"; below
// that, under T's index, T's property group named as T; in it, under the
// property id, one DTS_PropertyTag per property, named with the
// catalogue's short name.
//
// Every call that touches the tree is made with the data-tree lock held.
#ifndef KOB_PROPERTIES_H
#define KOB_PROPERTIES_H

#include "DTS_TagGroup.h"
#include "IP_OpcInfo.h"
#include "KOB_Builder.h"
#include "Ole.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

class DTS_PropertyTag;
class DTS_Tag;
class DTS_TagBase;

class KOB_Properties : public KOB_Builder
{
public:
    // Element types of the nodes made for properties.
    static constexpr uint32_t kPropertiesParentType = 0x8000300;
    static constexpr uint32_t kPropertyGroupType = 0x4000300;
    static constexpr uint32_t kDynamicPropertyType = 0xB11C;
    static constexpr uint32_t kStaticPropertyType = 0xC11C;
    static constexpr uint16_t kQualityGood = 192;

    // `fileName` is the list to read, or the directory to save into.
    explicit KOB_Properties(const TOM_String& fileName);
    ~KOB_Properties() override;

    // Reads the list and attaches its properties to the tags below `hook_p`
    // (usually a station's link); `selection` is not used. Bad lines are
    // reported and skipped; false only when the header cannot be read.
    bool Build(DTS_TagGroup* hook_p, const TOM_String& selection) override;
    uint32_t FileType() const override { return kFileTypeProperties; }
    // Writes every property node below `group_p` (in practice a resource)
    // into the group's property list; a group without one is given
    // "<item id>_prop.txt" in the builder's directory. False when the list
    // cannot be written.
    bool Save(DTS_TagGroup* group_p) override;

    // One line of a list: the carrier, the property (id or name), the value
    // and the description, each trimmed. Reports and skips a bad line;
    // true when the property was attached.
    bool AddEntry(const TOM_String& tagName, const TOM_String& property, const TOM_String& value,
                  const TOM_String& description);

    // Creates or updates the property `propertyId` of `tag_p` (not null)
    // with `value` converted to the catalogue's type and `description` (the
    // catalogue's when empty); `node_pp` receives the node when given. False
    // when the id is unknown (nothing changes) or the value does not
    // convert (the tag's property group may have been made).
    static bool AddProperty(DTS_Tag* tag_p, uint32_t propertyId, const VARIANT& value,
                            const TOM_String& description, bool visible,
                            DTS_PropertyTag** node_pp = nullptr);
    // Moves the property group of `source_p` to `destination_p` (both not
    // null), replacing the destination's, and hands over the EU limits, EU
    // type, description and process range. Nothing when the source has no
    // property group.
    static void TakeProperties(DTS_Tag* source_p, DTS_Tag* destination_p);

private:
    // AddProperty into `group_p`, the property group of `tag_p`: found or
    // made, and handed back, when null. `entry` is the property's catalogue
    // entry (not null). `value` is the caller's own, without reference: the
    // node takes it over, or it is cleared. The node and the carrier are
    // stamped `timeStamp`.
    static bool AddPropertyIn(DTS_TagGroup*& group_p, DTS_Tag* tag_p,
                              IP_OpcInfo::PropertyIterator entry, VARIANT& value,
                              const TOM_String& description, bool visible,
                              const FILETIME& timeStamp, DTS_PropertyTag** node_pp);
    // Clears the last line's carrier.
    void ForgetCarrier();
    // Fills the tags of the hook and their names for one Build.
    void CollectTags();
    // The carrier `tagName` names: the tag after the last line's carrier in
    // walk order when its name matches, else through the name table, else
    // as a dotted path below the hook's parent and each group above it.
    DTS_Tag* FindCarrier(const TOM_String& tagName);
    // The slot of iNameSlots that holds the tag whose name folds to
    // `folded`, or the free slot where it would go.
    size_t NameSlotOf(QStringView folded, uint32_t hash) const;
    // The place in iPropertyTexts of `property` (not empty), entered when
    // the list names it for the first time.
    size_t PropertyTextOf(const TOM_String& property);

    DTS_TagGroup* iHook_p = nullptr;
    // The tags below the hook in walk order (null for a namesake that its
    // name does not find: the last in walk order is found), filled at the
    // start of each Build.
    std::vector<DTS_Tag*> iTagsInOrder;
    // The name table of iTagsInOrder: open addressing on the hash of the
    // folded name, at most half full. A slot holds the hash and the place
    // + 1 (0: free); names are compared with the tag's own, so the table
    // holds no text and costs no allocation per tag.
    struct NameSlot {
        uint32_t hash = 0;
        uint32_t place = 0;
    };
    std::vector<NameSlot> iNameSlots;
    // The place in iTagsInOrder after the last carrier found there: lists
    // name the tags in the order of the tree, so it is the next line's guess.
    size_t iNextTag = 0;
    // The property texts of the list, for one Build: each with its
    // catalogue entry (null: it names none), the description its last line
    // gave (the nodes share one text) and the text the line after it named
    // last time (lists give each tag's properties in the same order, so it
    // is the next line's guess). The map finds the others.
    struct PropertyText {
        QString text;
        IP_OpcInfo::PropertyIterator entry = nullptr;
        TOM_String description;
        size_t next = SIZE_MAX;
    };
    std::vector<PropertyText> iPropertyTexts;
    QHash<QString, size_t> iPropertyPlaces;
    size_t iLastProperty = SIZE_MAX;
    // A list gives the properties of one tag on consecutive lines: the last
    // line's carrier name (a copy of its own), the carrier it named and its
    // property group (null until the first property is attached), for one
    // Build.
    QString iCarrierName;
    DTS_Tag* iCarrier_p = nullptr;
    DTS_TagGroup* iCarrierGroup_p = nullptr;
    // The time of the Build, the stamp of every property it attaches: the
    // tree lock is held throughout, so nothing stamps a carrier in between.
    FILETIME iBuildTime{};
};

#endif
