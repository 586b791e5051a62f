// DTS_Filter: the predicate of the tree walks (DTS_TagGroup::Collect and
// CollectNodes): one excluded node, or a wildcard name pattern and a kind of
// node. The browse filter of the OPC server derives from it.
#ifndef DTS_FILTER_H
#define DTS_FILTER_H

#include "TOM_String.h"

#include <cstdint>

class DTS_TagBase;

class DTS_Filter
{
public:
    // The kind of node that passes.
    enum Kind : uint32_t {
        KIND_ANY = 0,
        KIND_GROUP = 1,
        KIND_READABLE_TAG = 2,  // a tag whose access rights have bit 0 set
        KIND_WRITABLE_TAG = 3,  // a tag whose access rights have bit 1 set
        KIND_TAG = 4,
        KIND_EN_TAG = 5,        // a tag of the communication process
        KIND_WRITABLE_EN_TAG = 6,
        KIND_RESOURCE = 7,
        KIND_KK_LINK = 8,
        KIND_EN_POOL = 9,       // a Quern4 module included
        KIND_PROPERTY_TAG = 10,
    };

    // Pattern and second text, kind KIND_ANY.
    DTS_Filter(const TOM_String& namePattern, const TOM_String& secondText);
    // Pattern and kind, empty second text.
    DTS_Filter(const TOM_String& namePattern, uint32_t kind);
    // Passes every node but `excluded_p`.
    explicit DTS_Filter(const DTS_TagBase* excluded_p);
    DTS_Filter(const DTS_Filter&) = default;
    DTS_Filter& operator=(const DTS_Filter&) = default;
    virtual ~DTS_Filter();

    // Whether `toFilter_p` (not null) passes: with an excluded node, every
    // other node passes; otherwise the name must match the pattern (letter
    // case ignored; an empty pattern matches every name) and the node must
    // be of the kind. An unknown kind is an internal error.
    virtual bool Filter(DTS_TagBase* toFilter_p) const;

    const TOM_String& NamePattern() const { return iNamePattern; }
    const TOM_String& SecondText() const { return iSecondText; }
    const DTS_TagBase* Excluded() const { return iExcluded_p; }
    uint32_t FilterKind() const { return iKind; }

    // Whether `name` matches the wildcard `pattern` with letter case
    // ignored (MatchPattern over the UTF-16 texts).
    static bool NameMatches(const TOM_String& name, const TOM_String& pattern);

protected:
    DTS_Filter();

private:
    TOM_String iNamePattern;
    TOM_String iSecondText; // carried and copied; empty in every use (note 1 in the source)
    const DTS_TagBase* iExcluded_p;
    uint32_t iKind;
};

#endif
