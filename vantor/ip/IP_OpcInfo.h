// IP_OpcInfo: the table of the OPC item properties the server knows (id,
// short name, data type, description, dynamic flag, access rights) and the
// display texts of an item's quality, data type and access rights.
//
// The table is built once (BuildPropertyTable, or the first use of any
// function here, whichever comes first) and never changes afterwards, so it
// is read without a lock from any thread.
#ifndef IP_OPCINFO_H
#define IP_OPCINFO_H

#include "Ole.h"
#include "TOM_String.h"

#include <cstdint>

// One row of the property table.
struct OpcPropertyEntry {
    uint32_t id;
    TOM_String name;        // short name, "VALUE", "HIEU", ...
    VARTYPE dataType;
    TOM_String description; // catalogue text
    uint8_t dynamic;        // 1: supplied at run time, not written to property lists
    uint32_t rights;        // 1 readable, 3 readable and writable
};

class IP_OpcInfo
{
public:
    // A position in the table; stays valid for the life of the process.
    using PropertyIterator = const OpcPropertyEntry*;

    static constexpr uint32_t MAX_RIGHTS = 3;

    // Fills the table with its 37 rows in ascending id.
    static void BuildPropertyTable();

    // Id 0: the first entry. Otherwise the entry with that id; false, with
    // the iterator unchanged, when there is none.
    static bool FindProperty(PropertyIterator& iterator, uint32_t id);
    // Moves to the entry with the next higher id; false once past the last
    // entry, which must then not be read.
    static bool NextProperty(PropertyIterator& iterator);

    static uint32_t PropertyId(const PropertyIterator& iterator);
    static const TOM_String& PropertyName(const PropertyIterator& iterator);
    static VARTYPE PropertyDataType(const PropertyIterator& iterator);
    static const TOM_String& PropertyDescription(const PropertyIterator& iterator);
    static uint8_t IsOpcSpecificProperty(const PropertyIterator& iterator);
    static uint32_t PropertyRights(const PropertyIterator& iterator);

    // "OPC_PROP_": the prefix of a property's symbolic name.
    static const TOM_String& PropertyPrefix();

    // The id a text names, or 0: a leading decimal number (as "%d" reads it)
    // when the table has that id; otherwise, with an optional "OPC_PROP_"
    // prefix dropped, the short name, letter case ignored.
    static uint32_t PropertyIdFromText(const TOM_String& text);

    // Display texts: only the low 16 bits of a quality count; a quality
    // without a word of its own is "Unknown", a type without a name "Not
    // Supported". Rights above MAX_RIGHTS are a caller's fault.
    static const TOM_String& TextForQuality(uint16_t quality);
    static const TOM_String& TextForDataType(VARTYPE dataType);
    static const TOM_String& TextForAccessRights(uint32_t rights);
};

#endif
