// The plant from a data tree, and from the all-in-one XML file.
#include "KS_Plant.h"

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "KOB_AllXml.h"
#include "KOB_Builder.h"
#include "KOC_ConfigManagerTask.h"
#include "KO_Log.h"

namespace {

// Limits two things: descriptors run up to 65534, so a pool has at most 65535 ranges, and an image
// holds at most 65535 bytes. Offsets, lengths and range counts of a pool made here therefore fit
// 16 bits, which the simulator's casts rely on.
constexpr uint32_t kMaxPoolBytes = 0xFFFF;

bool AddPool(DTS_EnPool& pool, KS_Controller& controller, std::string& error)
{
    KS_Pool out;
    out.id = static_cast<uint16_t>(pool.RemotePoolID());
    out.stationPool = static_cast<uint16_t>(pool.LocalPoolId());
    out.readable = pool.Direction() == DTS_EnPool::DIRECTION_READ;
    out.name = pool.Name().toStdString();
    uint32_t offset = 0;
    for (DTS_EnTag* tag_p : pool.EnTags()) {
        const uint16_t factor = tag_p->ModbusRealFactor();
        // A tag with factor n takes n successive descriptors of equal size: 8 bytes with factor 2
        // at descriptor 5 become ranges 5 and 6 of 4 bytes each.
        const auto size = static_cast<uint16_t>(tag_p->DDMemSize() / factor);
        for (uint16_t part = 0; part < factor; ++part) {
            const uint32_t descriptor = tag_p->LocalDescrID() + part;
            if (descriptor >= kMaxPoolBytes) {
                error = "pool " + out.name + " has a descriptor beyond 65534";
                return false;
            }
            // Growing the list fills skipped descriptors with default ranges of size 0, the mark
            // of a descriptor the pool does not have.
            if (out.ranges.size() <= descriptor)
                out.ranges.resize(descriptor + 1);
            out.ranges[descriptor] = KS_Range{offset, size, tag_p->IsBigEndian(), tag_p->Name().toStdString()};
            // Bytes are packed in the order of the tags, not of the descriptors, so neighbouring
            // descriptors need not be neighbours in the image.
            offset += size;
        }
    }
    if (offset > kMaxPoolBytes) {
        error = "pool " + out.name + " holds more than 65535 bytes";
        return false;
    }
    out.bytes.assign(offset, 0);
    // `out` may have been moved from even when the id is taken, so the message below is built from
    // `pool`.
    if (!controller.pools.emplace(out.id, std::move(out)).second) {
        error = "controller " + std::to_string(controller.nodeId) + " has pool " +
                std::to_string(pool.RemotePoolID() & 0xFFFF) + " twice";
        return false;
    }
    return true;
}

} // namespace

bool KS_Pool::RangesSpan(uint16_t first, uint16_t count, uint32_t& offset, uint32_t& length) const
{
    // The sum is formed in 32 bits: first 65535 with count 2 gives 65537 and is refused, where 16
    // bits would wrap to 1.
    if (count == 0 || uint32_t{first} + count > ranges.size())
        return false;
    offset = ranges[first].offset;
    length = 0;
    for (uint32_t i = first; i < uint32_t{first} + count; ++i) {
        // Ranges lie one after the other; a gap is a descriptor the pool
        // does not have.
        if (ranges[i].size == 0 || ranges[i].offset != offset + length)
            return false;
        // With sizes 4, 2 and 8 at offsets 0, 4 and 6, first 1 and count 2 give offset 4 and
        // length 10.
        length += ranges[i].size;
    }
    return true;
}

bool KS_Pool::StretchSpan(uint16_t first, uint32_t length, uint32_t& offset) const
{
    if (first >= ranges.size() || ranges[first].size == 0)
        return false;
    offset = ranges[first].offset;
    // The stretch may end inside a later range; it is held against the image's end. In an image of
    // 14 bytes, 10 bytes from offset 4 fit and 11 do not.
    return length > 0 && offset + length <= bytes.size();
}

bool KS_PlantFromTree(const DTS_TagGroup& root, KS_Plant& plant, std::string& error)
{
    // Filled apart and moved into `plant` at the end, so a failure leaves the caller's plant as it
    // was.
    KS_Plant out;
    bool station = false;
    for (const auto& [id, child_p] : root.Children()) {
        const auto* resource_p = dynamic_cast<const DTS_Resource*>(child_p);
        DTS_KKLink* link_p = resource_p ? resource_p->Link() : nullptr;
        // Children that are no resource, or a resource without a link, take no part in the plant.
        if (link_p == nullptr)
            continue;
        if (resource_p->ResourceKind() == KOB_Builder::kFileTypeOpcServer) {
            out.stationId = link_p->LinkId();
            out.stationIp1 = link_p->Ip1();
            out.stationIp2 = link_p->Ip2();
            station = true;
            continue;
        }
        KS_Controller controller;
        controller.nodeId = link_p->LinkId();
        controller.name = resource_p->Name().toStdString();
        controller.ip1 = link_p->Ip1();
        controller.ip2 = link_p->Ip2();
        controller.port1 = link_p->Port1();
        controller.port2 = link_p->Port2();
        controller.major = link_p->MajorVersion();
        controller.minor = link_p->MinorVersion();
        for (const auto& [index, node_p] : link_p->Children())
            if (auto* pool_p = dynamic_cast<DTS_EnPool*>(node_p))
                if (!AddPool(*pool_p, controller, error))
                    return false;
        out.controllers.push_back(std::move(controller));
    }
    if (!station) {
        error = "the plant has no OPC station";
        return false;
    }
    if (out.controllers.empty()) {
        error = "the plant has no controller";
        return false;
    }
    plant = std::move(out);
    return true;
}

bool KS_LoadPlant(const std::string& path, KS_Plant& plant, std::string& error)
{
    // The builder's lines go to a sink of this call; the first error is
    // the one to tell.
    KO_LogMemorySink log;
    KO_LogSink* previous = KO_SetLogSink(&log);
    KOC_DataTreeGuard guard;
    DTS_Root root;
    KOB_AllXml builder{TOM_String(QString::fromStdString(path))};
    const bool built = builder.Build(&root, TOM_String("*"));
    // `log` is a local object, so the former sink is put back before any return.
    KO_SetLogSink(previous);
    if (!built) {
        // Stands when the builder failed without logging a line of category Error.
        error = "cannot load " + path;
        for (const auto& line : log.Lines())
            if (line.category == KO_LogCategory::Error) {
                error = line.text + (line.detail.empty() ? "" : " " + line.detail);
                break;
            }
        return false;
    }
    return KS_PlantFromTree(root, plant, error);
}
