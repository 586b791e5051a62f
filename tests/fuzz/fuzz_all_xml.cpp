// Fuzz target of the all-in-one XML configuration file: any bytes, written
// to a file, are built into a fresh root. Checks: the build ends and holds;
// after a build that succeeds every station has its all-XML link under its
// own node id, every multi-order message is within its size bound and names
// that link, and every tag can be streamed at its type.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "KOB_AllXml.h"
#include "KOC_ConfigManagerTask.h"
#include "FuzzSupport.h"
#include "KO_Log.h"
#include "PG_PadtMsg.h"

namespace {

const TOM_String& InputFile()
{
    static const FuzzInputFile file("all_xml");
    return file.name;
}

void CheckTree(DTS_Root& root)
{
    for (const auto& [id, child_p] : root.Children()) {
        auto* resource_p = dynamic_cast<DTS_Resource*>(child_p);
        Check(resource_p != nullptr);
        DTS_KKLink* link_p = resource_p->Link();
        Check(link_p != nullptr && link_p->IsAllXml() && link_p->LinkId() == id);
        for (const DTS_OwnedMsg& order : link_p->MultiOrders()) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(order.get());
            uint16_t length = 0;
            std::memcpy(&length, bytes + PG_PADT_HDLC_LEN_OFFSET, sizeof(length));
            Check(length >= 72 && length <= KOB_AllXml::kMaxMultiOrderData);
            const uint32_t linkId = uint32_t{bytes[44]} << 24 | uint32_t{bytes[45]} << 16 |
                                    uint32_t{bytes[46]} << 8 | bytes[47];
            Check(linkId == id);
        }
    }
    DTS_TagList tags;
    root.Collect(tags, DTS_Filter(TOM_String(), DTS_Filter::KIND_EN_POOL), true);
    for (DTS_TagBase* node_p : tags) {
        if (auto* pool_p = dynamic_cast<DTS_EnPool*>(node_p)) {
            for (DTS_EnTag* tag_p : pool_p->EnTags()) {
                Check(DTS_EnTag::IsStreamable(tag_p->DDType(), tag_p->IsModbusReal(), tag_p->Value().vt));
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QuietLog();
    // The settings the builder writes back go to a store that does not exist.
    static const bool storeSet = qputenv(
        "KOVA_REGISTRY_DIR",
        QDir::temp().filePath(QString("kova_fuzz_all_xml_registry_%1").arg(QCoreApplication::applicationPid())).toLocal8Bit());
    (void)storeSet;
    if (!WriteInput(InputFile(), data, size))
        return 0;
    KOC_DataTreeGuard guard;
    DTS_Root root;
    KOB_AllXml builder(InputFile());
    if (builder.Build(&root, "*")) {
        CheckTree(root);
    }
    return 0;
}
