// KOB_PassiveNode: the builder of a passive node's list (".opc"): a node
// the server reaches only as a data partner. The first line after the header
// names the node and its channel-1 address; each further line one variable
// (name, data type, descriptor id, "r" or "w"). Build makes the pools "Read"
// and "Write" below the node's link with one tag per variable; Save writes
// the list back.
//
// The caller holds the data-tree lock.
#ifndef KOB_PASSIVENODE_H
#define KOB_PASSIVENODE_H

#include "KOB_Builder.h"

#include <QHash>
#include <QString>

#include <cstdint>

class DTS_EnPool;

class KOB_PassiveNode : public KOB_Builder
{
public:
    // Element type of a variable.
    static constexpr uint32_t kTagElementType = 0xB000;
    // Remote pool ids of the two pools.
    static constexpr uint32_t kReadPoolId = 1;
    static constexpr uint32_t kWritePoolId = 2;

    // `fileName` is the list to read, or the folder to save into.
    explicit KOB_PassiveNode(const TOM_String& fileName) : KOB_Builder(fileName) {}

    // Reads the list into the pools "Read" and "Write" below `hook_p`, the
    // node's link (not null); `selection` is not used. The first bad line
    // is reported (KOB_Builder::ReportError) and nothing is added.
    bool Build(DTS_TagGroup* hook_p, const TOM_String& selection) override;
    uint32_t FileType() const override { return kFileTypePassiveNode; }
    // Writes the node `hook_p` (its resource) into its description file,
    // "<item id>.opc" in the builder's folder when it has none. False when
    // the list cannot be written.
    bool Save(DTS_TagGroup* hook_p) override;

    // The node line: a channel-1 address whose last byte belongs to the
    // node id of `link_p`. False after its error is reported.
    bool CheckNodeLine(const TOM_String& name, const TOM_String& address,
                       const DTS_TagGroup* link_p);
    // One variable line (fields trimmed) into the pool of its right. True
    // when it was made or skipped; false after its error is reported. A
    // name given before in the list is reported with both lines and taken.
    bool ProcessRecord(const TOM_String& name, const TOM_String& type,
                       const TOM_String& descriptorId, const TOM_String& right,
                       DTS_EnPool* readPool_p, DTS_EnPool* writePool_p);

private:
    // The line of each variable name read by this Build, by its case-folded
    // name.
    QHash<QString, uint32_t> iNameLines;
};

#endif
