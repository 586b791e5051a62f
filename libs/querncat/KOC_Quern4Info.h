// The catalogue of Quern4 module types: for each type its catalogue number,
// display name and the tag records of its process image. A caller selects one
// type by its type string and walks its tags, or walks all types.
#ifndef KOC_QUERN4INFO_H
#define KOC_QUERN4INFO_H

#include "wb/ole/Ole.h"

#define QUERNCAT_EXPORT __attribute__((visibility("default")))

class QUERNCAT_EXPORT KOC_Quern4Info {
public:
    // The records are packed to single bytes and read in place by the caller;
    // see note 1 at the end of the file.
#pragma pack(push, 1)
    // One tag of a module's process image.
    struct TagInfo {
        // Always the record's position in its type's array.
        unsigned short id;
        // VT_I4 or VT_BOOL.
        VARTYPE varType;
        // "" for a placeholder, never null.
        const char* name;
        // 1 for the module status tags, 0 for all others.
        unsigned char control;
        // For a status tag the value it has while the module is in order;
        // VT_EMPTY when control is 0. Read it with DefaultValue or
        // CopyDefaultValue: the field is not aligned.
        VARIANT defaultValue;
        // For a status tag the error code that stands for a value other than
        // defaultValue; 0 when control is 0.
        ULONG statusMask;
        // "" for a placeholder, never null.
        const char* description;

        // The default value as an aligned shallow copy.
        VARIANT DefaultValue() const
        {
            VARIANT value = defaultValue;
            return value;
        }
        // Copies the default value into `dest` with VariantCopy.
        HRESULT CopyDefaultValue(VARIANT* dest) const
        {
            const VARIANT value = defaultValue;
            return VariantCopy(dest, &value);
        }
    };

    // One module type.
    struct ModuleInfo {
        // The catalogue number as five digits, e.g. "70510"; the lookup key.
        const char* type;
        // Number of records in `tags` (0 to 49).
        unsigned short tagCount;
        // The type's tag array; null when tagCount is 0.
        const TagInfo* tags;
        // Display name, e.g. "4-fold Input Module 70510".
        const char* name;
    };
#pragma pack(pop)

    // Selects the module type whose type string equals `type` exactly
    // (case-sensitive, whole text). No match, or null, leaves the object
    // invalid.
    explicit KOC_Quern4Info(const char* type);
    virtual ~KOC_Quern4Info();

    KOC_Quern4Info() = delete;
    KOC_Quern4Info(const KOC_Quern4Info&) = delete;
    KOC_Quern4Info& operator=(const KOC_Quern4Info&) = delete;

    // True when a module type is selected.
    bool IsValid() const;
    // The selected type's number of tag records; 0 when none is selected.
    unsigned short GetCountOfTags() const;

    // Tag iteration: start with GetTagIterator and call GetNextTag until it
    // returns null. The iterator is the caller's, so iterations may overlap.
    unsigned short GetTagIterator() const;
    // The record at `iterator`, advancing it; null (iterator unchanged) when
    // no type is selected or all records were returned.
    const TagInfo* GetNextTag(unsigned short& iterator) const;

    // The catalogue's version, the same as the server's: 3.56.4.
    static unsigned short GetMajorVersion();
    static unsigned short GetMinorVersion();
    static unsigned short GetBuildVersion();

    // Module iteration over all types in catalogue order, in the same way.
    static unsigned short GetModuleIterator();
    static const ModuleInfo* GetNextModule(unsigned short& iterator);

private:
    const ModuleInfo* iModule_p;
};

// The layout is packed: no padding anywhere.
static_assert(sizeof(KOC_Quern4Info::TagInfo) ==
              2 * sizeof(unsigned short) + 2 * sizeof(const char*) + 1 + sizeof(VARIANT) +
                  sizeof(ULONG));
static_assert(sizeof(KOC_Quern4Info::ModuleInfo) ==
              sizeof(unsigned short) + 2 * sizeof(const char*) + sizeof(const KOC_Quern4Info::TagInfo*));

// Note 1: the records cross the library boundary packed to single bytes,
// each field right after the previous one. Pointers have the host's width, so
// the record sizes come from sizeof, never from fixed byte counts. Most fields
// of a record in an array then lie unaligned: read them by value into a
// local, and bind no pointer or reference to one (passing a field to a
// function that takes `const T&` does so too). The default value is read
// through DefaultValue or CopyDefaultValue, which copy it to aligned storage.

#endif
