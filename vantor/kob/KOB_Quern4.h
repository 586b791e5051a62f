// KOB_Quern4: the builder of a Quern4 rack's module list, one line per I/O
// module: slot (1-21), module type of the catalogue (KOC_Quern4Info), name
// (empty: "%02d_%s" of slot and type) and the module's property list. Build
// reads the list into modules below the rack's link, each with one tag per
// catalogue record of its type; Save writes the list back from the tree.
// AddQuern4Module, the making of one module, also serves the insertion of a
// single module by the operator.
//
// The caller holds the data-tree lock.
#ifndef KOB_QUERN4_H
#define KOB_QUERN4_H

#include "KOB_Builder.h"

#include <cstdint>

class DTS_Quern4Module;
class KOC_Quern4Info;

class KOB_Quern4 : public KOB_Builder
{
public:
    // Element types of a module and of its tags.
    static constexpr uint32_t kModuleElementType = 0x0400A01C;
    static constexpr uint32_t kTagElementType = 0x1000B019;
    // Properties of a named catalogue tag: the OPC ones, and its
    // description.
    static constexpr uint32_t kFirstOpcProperty = 1;
    static constexpr uint32_t kLastOpcProperty = 6;
    static constexpr uint32_t kDescriptionProperty = 101;
    // Computed properties: the per-cent value of a current value, the
    // channel use, mode, mode text and values of a limit value.
    static constexpr uint32_t kCurrentPerCentProperty = 5105;
    static constexpr uint32_t kFirstLimitProperty = 5100;
    static constexpr uint32_t kLastLimitProperty = 5104;

    // `fileName` is the list to read, or the directory to save into.
    explicit KOB_Quern4(const TOM_String& fileName) : KOB_Builder(fileName) {}
    // No file: for AddQuern4Module alone.
    KOB_Quern4() : KOB_Builder(TOM_String()) {}
    // The builder is not in the middle of a Build.
    ~KOB_Quern4() override;

    // Reads the list into modules below `hook_p`, the rack's link (not
    // null); `selection` is not used. True when every line was built.
    // The first bad line is reported (KOB_Builder::ReportError), the link
    // is emptied and the result is false; a property list that does not
    // build is only reported.
    bool Build(DTS_TagGroup* hook_p, const TOM_String& selection) override;
    uint32_t FileType() const override { return kFileTypeQuern4; }
    // Writes the modules below the rack `hook_p` (a DTS_Resource) into its
    // description file, one line per module in ascending slot, each
    // module's property list beside it. A rack without a description file
    // is given "<item id>.txt" in the builder's directory. False when a
    // list cannot be written.
    bool Save(DTS_TagGroup* hook_p) override;

    // Makes the module of catalogue type `type` in `slot` (1-21, free in
    // the link) below `link_p` (not null), named `name` or, when empty,
    // by slot and type, with its catalogue tags, and builds its property
    // list `propertyFile` when one is named ("File error" reported when it
    // does not build; the module stays). Null, reported, when the
    // catalogue does not know the type.
    DTS_Quern4Module* AddQuern4Module(DTS_TagGroup* link_p, uint32_t slot, const TOM_String& type,
                                      const TOM_String& propertyFile, const TOM_String& name);
    // Makes one tag below `module_p` for every catalogue record of `info`,
    // in catalogue order, with its OPC item properties. True.
    bool ProcessType(const KOC_Quern4Info& info, DTS_Quern4Module* module_p);

private:
    // One line of the list, its four fields trimmed: true when it was
    // built or skipped; false after its error is reported.
    bool AddEntry(const TOM_String fields[]);

    DTS_TagGroup* iLink_p = nullptr;
};

#endif
