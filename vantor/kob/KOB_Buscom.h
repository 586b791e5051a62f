// KOB_Buscom: the builder of a BUSCOM controller's variable list: per
// variable its name, data type (BOOL, UINT, Real) and read and/or write
// address in the controller's bus address space (0-2047, 4096-8191). The
// list is the table the programming tool exports (English or German titles)
// or the comma-separated form that Save writes. Build makes the pools "Read"
// and "Write" below the controller's link and numbers their descriptors
// (CalcDescrIDs), filling gaps with hidden placeholders; Save writes the
// list back.
//
// The caller holds the data-tree lock.
#ifndef KOB_BUSCOM_H
#define KOB_BUSCOM_H

#include "KOB_Builder.h"

#include <QHash>

#include <cstdint>
#include <map>

class DTS_EnPool;
class DTS_EnTag;

class KOB_Buscom : public KOB_Builder
{
public:
    // Added to the address of a BOOL variable: bits and words are two
    // address spaces, and in key order every word comes before every bit.
    static constexpr uint32_t KOB_BOOL_MARKER = 0x10000;
    // Element type of a variable.
    static constexpr uint32_t kTagElementType = 0x1000B019;
    static constexpr uint32_t kReadPoolId = 1;
    static constexpr uint32_t kWritePoolId = 2;

    // `fileName` is the list to read, or the folder to save into.
    explicit KOB_Buscom(const TOM_String& fileName) : KOB_Builder(fileName) {}
    // Destroys what a failed Build left (nothing after a finished one).
    ~KOB_Buscom() override;

    // Reads the list into the pools "Read" and "Write" below `hook_p`, the
    // controller's link (a DTS_KKLink); `selection` is not used. The first
    // bad line is reported and nothing is added.
    bool Build(DTS_TagGroup* hook_p, const TOM_String& selection) override;
    uint32_t FileType() const override { return kFileTypeBuscom; }
    // Writes the controller `hook_p` (its resource) into its description
    // file, "<item id>.txt" in the builder's folder when it has none: the
    // read and read/write variables, then the write-only ones. False when
    // the list cannot be written.
    bool Save(DTS_TagGroup* hook_p) override;

    // A variable of one pool by its key, and its key by its name.
    struct VariableMap {
        std::map<uint32_t, DTS_EnTag*> byKey;
        QHash<QString, uint32_t> keyOfName;
    };

    // One line (name, type, read, write, event; trimmed): true when its
    // variable was made or the line skipped; false after its error is
    // reported.
    bool ProcessRecord(const TOM_String fields[]);
    // Makes the tag(s) of a variable and enters them in the map(s).
    bool CreateVariable(const TOM_String& name, VARTYPE type, uint32_t address, bool read,
                        bool write);
    // Whether neither the key nor the name is in `map` yet; otherwise the
    // entry first in key order that matches is reported ("Address not
    // unique." or "Variable name not unique.") in `column`.
    bool CheckUnique(const VariableMap& map, const TOM_String& name, uint32_t key, int column);
    // The common fields of a variable or placeholder.
    static void InitEnTag(DTS_EnTag* tag_p, VARTYPE type, uint32_t rights);
    // Numbers the variables of `map` into `pool_p` with placeholders in the
    // gaps. False (logged) when a variable overlaps a Real below it.
    bool CalcDescrIDs(VariableMap& map, DTS_EnPool* pool_p);

private:
    // Destroys the tags still outside the pools and the pools.
    void Discard();

    VariableMap iReadMap;
    VariableMap iWriteMap;
    DTS_EnPool* iReadPool_p = nullptr;
    DTS_EnPool* iWritePool_p = nullptr;
};

#endif
