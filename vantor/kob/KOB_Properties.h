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
#include "KOB_Builder.h"
#include "Ole.h"

#include <QHash>
#include <QString>

#include <unordered_map>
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
    // made, and handed back, when null. The node and the carrier are stamped
    // `timeStamp`.
    static bool AddPropertyIn(DTS_TagGroup*& group_p, DTS_Tag* tag_p, uint32_t propertyId,
                              const VARIANT& value, const TOM_String& description, bool visible,
                              const FILETIME& timeStamp, DTS_PropertyTag** node_pp);
    // Clears the last line's carrier.
    void ForgetCarrier();
    // Fills the tags of the hook and their names for one Build.
    void CollectTags();
    // The carrier `tagName` names: the tag after the last line's carrier in
    // walk order when its name matches, else through the name dictionary,
    // else as a dotted path below the hook's parent and each group above it.
    DTS_Tag* FindCarrier(const TOM_String& tagName);

    DTS_TagGroup* iHook_p = nullptr;
    // The tags below the hook in walk order (null for a namesake that its
    // name does not find: the last in walk order is found), and the folded
    // names to their places there; filled at the start of each Build. Looked
    // up with views, so that a line's name needs no string of its own.
    std::vector<DTS_Tag*> iTagsInOrder;
    std::unordered_map<QString, size_t, DTS_FoldedNameHash, DTS_FoldedNameEqual> iTags;
    // The place in iTagsInOrder after the last carrier found there: lists
    // name the tags in the order of the tree, so it is the next line's guess.
    size_t iNextTag = 0;
    // Property texts of the list to their ids (0: none), for one Build.
    QHash<QString, uint32_t> iPropertyIds;
    // Property id to the description its last line gave, for one Build.
    QHash<uint32_t, TOM_String> iDescriptions;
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
