// KOB_AllXml: the builder of the all-in-one XML configuration file. One
// document describes the whole plant: the server's own settings (attributes
// of the document element), every station with its link, the link's multi
// read and multi write orders, its pools, their tags and the tags' OPC
// properties. Build reads it into the tree below the given group and, after
// the last station, hands the server settings to the settings object. The
// file is never written: Save is the base's (false).
//
// Every error is one Error line, "<path>: <message>", where the path names
// the element and its ancestors as "<tag id='…'> " from the document element
// down; the first error stops the build. A plant that could not run whole is
// refused the same way: a node id outside the protocol's range, an address
// that is no address, a station without an address on a bus the plant uses,
// or two stations at one address on a bus (CheckBuses).
#ifndef KOB_ALLXML_H
#define KOB_ALLXML_H

#include "KOB_Builder.h"
#include "KOE_LinkOrder.h"

#include <QFile>
#include <QDomElement>
#include <QHash>
#include <QString>

#include <cstdint>
#include <set>
#include <vector>

class DTS_EnPool;
class DTS_EnTag;
class DTS_KKLink;
class DTS_Resource;
class QDomNode;

class KOB_AllXml : public KOB_Builder
{
public:
    // The data message of a multi order (head, ranges and the values of
    // its ranges) may not exceed this many bytes.
    static constexpr uint32_t kMaxMultiOrderData = 950;
    // The order types of the multi orders.
    static constexpr uint8_t kMultiReadOrderType = 9;
    static constexpr uint8_t kMultiWriteOrderType = 8;
    // Element types the build gives the root, resources, pools, tags and
    // property nodes.
    static constexpr uint32_t kRootElementType = 0x20001008;
    static constexpr uint32_t kVisibleAmElementType = 0x40000000;
    static constexpr uint32_t kPoolElementType = 0x04000000;
    static constexpr uint32_t kTagElementType = 0x10000000;
    static constexpr uint32_t kPropertyElementType = 0x00000100;
    // The node ids the network carries: 0 marks a free entry of the
    // communication process's link table and 4294967295 a link without a
    // node, so neither can name a station.
    static constexpr uint32_t kMinNodeId = 1;
    static constexpr uint32_t kMaxNodeId = 0xFFFFFFFEu;

    explicit KOB_AllXml(const TOM_String& fileName);
    ~KOB_AllXml() override;

    // Builds the whole file below `hook_p` (the selection is ignored) and
    // sets the server settings; true on success. Objects built before an
    // error stay below `hook_p`; the caller discards them.
    bool Build(DTS_TagGroup* hook_p, const TOM_String& selection) override;
    uint32_t FileType() const override { return kFileTypeAllXml; }

private:
    // The number rule: absent or empty text gives `defaultValue` unless
    // `required`; otherwise an unsigned decimal number of at most 32 bits.
    // The value (the default too) must lie in [minimum, maximum]. Stores
    // the value only on success; reports and fails otherwise.
    bool ReadNumber(uint32_t& value, bool required, const QDomElement& element,
                    const TOM_String& name, uint32_t defaultValue, uint32_t minimum,
                    uint32_t maximum);
    bool ReadNumber(uint16_t& value, bool required, const QDomElement& element,
                    const TOM_String& name, uint16_t defaultValue, uint16_t minimum = 0,
                    uint16_t maximum = 0xFFFF);
    // One Error line: the path of `node` (empty for a node that is no
    // element), ": ", the message with @@1-@@4 replaced.
    void ReportElementError(const QDomNode& node, const TOM_String& message,
                            const TOM_String& a1 = TOM_String(), const TOM_String& a2 = TOM_String(),
                            const TOM_String& a3 = TOM_String(),
                            const TOM_String& a4 = TOM_String()) const;
    // Replaces . * ? [ ] # by _, strips white space off both ends and logs
    // the change as information.
    static void AdjustName(TOM_String& name);

    bool ReadServerAttributes(const QDomElement& element);
    // Each bus that `channels` uses (bit 0 bus 1, bit 1 bus 2): every
    // station has an address of its own on it. Reports the first station
    // that has none, or that has one an earlier station has.
    bool CheckBuses(uint32_t channels);
    bool BuildResource(DTS_TagGroup* parent_p, const QDomElement& element,
                       DTS_Resource*& resource_p, DTS_KKLink*& link_p);
    bool BuildMultiOrder(DTS_KKLink* link_p, const QDomElement& element, uint8_t orderType);
    bool ReadRangeDef(std::vector<RangeDef>& ranges, uint32_t& byteSum, const QDomElement& element);
    bool BuildPool(DTS_KKLink* link_p, const TOM_String& resourceName, const QDomElement& element);
    bool BuildEnTag(DTS_EnPool* pool_p, const QDomElement& element);
    bool BuildProperty(DTS_EnTag* tag_p, const QDomElement& element);
    // The code and the default cdt text of a "ddtype" text; reports and
    // fails for a text the table does not have.
    bool DDTypeFromText(const QDomElement& element, const TOM_String& text, uint8_t& code,
                        TOM_String& defaultCdt);
    // The value type of `cdt` for the DD code; reports the mismatch and
    // fails when the pair is not allowed.
    bool CheckCdt(const QDomElement& element, uint8_t code, const TOM_String& ddText,
                  const TOM_String& cdt, VARTYPE& valueType);
    // Calls `visit` with each child element in document order (other child
    // nodes are skipped); false at the first false.
    template <class Visit>
    bool ForEachChild(const QDomElement& element, Visit&& visit);
    // True when `child` is named `name`; else reports it as unexpected.
    bool IsExpected(const QDomElement& child, const TOM_String& name) const;
    // Reports the first child node of `element`, if any: "rangedef" and
    // "property" have none.
    bool CheckNoChildren(const QDomElement& element);

    QFile iFile;
    std::set<uint16_t> iPoolIds;
    // The line of each entag name of the pool being built, by its
    // case-folded name.
    QHash<QString, int> iEnTagLines;
    // Multi-order ids by the low 16 bits that their messages carry (note 1
    // in the source).
    std::set<uint16_t> iOrderIds;
    // The addresses of each station built, in document order, for
    // CheckBuses; `given` is false where the attribute was empty (its
    // address then is the loopback stand-in). Cleared when Build ends.
    struct StationAddresses
    {
        QDomElement element;
        TOM_String name;
        uint32_t id = 0;
        uint32_t ip[2] = {0, 0};
        bool given[2] = {false, false};
    };
    std::vector<StationAddresses> iStations;
};

#endif
