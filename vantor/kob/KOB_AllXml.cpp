// KOB_AllXml: reads the all-in-one XML configuration file into the tree.
#include "KOB_AllXml.h"

#include "Brand_Kit.h"
#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_PropertyTag.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "IP_OpcInfo.h"
#include "KOA_RegistryInterface.h"
#include "KOB_Properties.h"
#include "KOC_ConfigManagerTask.h"
#include "KOE_PadtMsg.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"
#include "WB_SystemInfo.h"

#include <QDomDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

KO_INIT_GLOBAL_DATA

namespace {

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
// Deepest element nesting that the parser is given: the file has five
// levels; far deeper documents are refused before the tree is built, so
// that neither the parser nor the document's clean-up recurses without end.
constexpr int kMaxNesting = 64;
// Largest file read: far above any plant (a tag takes some 100 bytes), and
// far below what the document and the tree could not hold.
constexpr qint64 kMaxFileSize = qint64{512} * 1024 * 1024;

// The value types a "cdt" may name, and the width class each belongs to:
// a DD code accepts the types of its class.
enum class CdtClass { Bool, Int8, Int16, Int32, Real4, Real8, Time };

struct CdtEntry {
    const char* name;
    VARTYPE type;
    CdtClass cls;
};

constexpr CdtEntry kCdtTable[] = {
    {"VT_BOOL", VT_BOOL, CdtClass::Bool},
    {"VT_UI1", VT_UI1, CdtClass::Int8},
    {"VT_I1", VT_I1, CdtClass::Int8},
    {"VT_UI2", VT_UI2, CdtClass::Int16},
    {"VT_I2", VT_I2, CdtClass::Int16},
    {"VT_UI4", VT_UI4, CdtClass::Int32},
    {"VT_I4", VT_I4, CdtClass::Int32},
    {"VT_R4", VT_R4, CdtClass::Real4},
    {"VT_R8", VT_R8, CdtClass::Real8},
    {"VT_I4|VT_ARRAY", VT_I4 | VT_ARRAY, CdtClass::Time},
};

// The class of a DD code; false for a code the file does not use.
bool ClassOfCode(uint8_t code, CdtClass& cls)
{
    switch (code) {
    case DTS_EnTag::DD_BOOL:
        cls = CdtClass::Bool;
        return true;
    case DTS_EnTag::DD_SINT:
    case DTS_EnTag::DD_USINT:
    case DTS_EnTag::DD_BYTE:
        cls = CdtClass::Int8;
        return true;
    case DTS_EnTag::DD_INT:
    case DTS_EnTag::DD_UINT:
    case DTS_EnTag::DD_WORD:
        cls = CdtClass::Int16;
        return true;
    case DTS_EnTag::DD_DINT:
    case DTS_EnTag::DD_UDINT:
    case DTS_EnTag::DD_DWORD:
        cls = CdtClass::Int32;
        return true;
    case DTS_EnTag::DD_REAL:
        cls = CdtClass::Real4;
        return true;
    case DTS_EnTag::DD_LREAL:
        cls = CdtClass::Real8;
        return true;
    case DTS_EnTag::DD_TIME:
        cls = CdtClass::Time;
        return true;
    default:
        return false;
    }
}

// The zero of a value type; the time array holds two VT_I4 zeros.
void ZeroOf(VARTYPE type, VARIANT& value)
{
    VariantInit(&value);
    if (type == (VT_I4 | VT_ARRAY)) {
        value.vt = type;
        value.parray = SafeArrayCreateVector(VT_I4, 0, 2);
        return;
    }
    value.vt = type;
    value.llVal = 0;
}

// The attribute's text, absent giving empty text. A copy of its own, not
// one that shares the document's: the tree keeps names and texts for good,
// and a shared text would keep the document's memory from going back
// (note 5).
TOM_String Attribute(const QDomElement& element, const TOM_String& name)
{
    QString text = element.attribute(name);
    text.detach();
    return TOM_String(text);
}

// Latin-1 bytes of a text for the C conversions.
QByteArray Latin1(const TOM_String& text)
{
    return text.toLatin1();
}

// Whether the elements of `bytes` nest deeper than kMaxNesting, and the
// line where they do. A quick scan of the markup alone (comments, CDATA,
// processing instructions, declarations and quoted attribute values are
// stepped over); it counts exactly for a well-formed document, and the
// parser judges everything else.
bool NestsTooDeeply(const QByteArray& bytes, uint32_t& line)
{
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    int depth = 0;
    line = 1;
    auto skipPast = [&](const char* marker, size_t length) {
        const QByteArrayView rest(p, end - p);
        const qsizetype at = rest.indexOf(QByteArrayView(marker, static_cast<qsizetype>(length)));
        const char* stop = at < 0 ? end : p + at + length;
        line += static_cast<uint32_t>(std::count(p, stop, '\n'));
        p = stop;
    };
    while (p < end) {
        const char* open = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (open == nullptr) {
            break;
        }
        line += static_cast<uint32_t>(std::count(p, open, '\n'));
        p = open;
        const QByteArrayView rest(p, end - p);
        if (rest.startsWith("<!--")) {
            skipPast("-->", 3);
        } else if (rest.startsWith("<![CDATA[")) {
            skipPast("]]>", 3);
        } else if (rest.startsWith("<?")) {
            skipPast("?>", 2);
        } else if (rest.startsWith("<!")) {
            skipPast(">", 1);
        } else if (rest.startsWith("</")) {
            --depth;
            skipPast(">", 1);
        } else {
            // A start tag: to its '>' outside quotes; "/>" closes it at once.
            char quote = 0;
            char last = 0;
            ++p;
            while (p < end && (quote != 0 || *p != '>')) {
                if (*p == '\n') {
                    ++line;
                }
                if (quote != 0) {
                    if (*p == quote) {
                        quote = 0;
                    }
                } else if (*p == '"' || *p == '\'') {
                    quote = *p;
                }
                last = *p;
                ++p;
            }
            if (p < end) {
                ++p;
            }
            if (last != '/' && ++depth > kMaxNesting) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

KOB_AllXml::KOB_AllXml(const TOM_String& fileName) : KOB_Builder(fileName), iFile(fileName) {}

KOB_AllXml::~KOB_AllXml() = default;

template <class Visit>
bool KOB_AllXml::ForEachChild(const QDomElement& element, Visit&& visit)
{
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isElement() && !visit(node.toElement())) {
            return false;
        }
    }
    return true;
}

bool KOB_AllXml::IsExpected(const QDomElement& child, const TOM_String& name) const
{
    if (child.tagName() != QString(name)) {
        ReportElementError(child, Txt::XmlMsgUnexpectedTag);
        return false;
    }
    return true;
}

bool KOB_AllXml::ReadNumber(uint32_t& value, bool required, const QDomElement& element,
                            const TOM_String& name, uint32_t defaultValue, uint32_t minimum,
                            uint32_t maximum)
{
    const TOM_String text = Attribute(element, name);
    uint32_t number = defaultValue;
    if (text.isEmpty()) {
        if (required) {
            ReportElementError(element, Txt::XmlMsgMissingAttribute, name);
            return false;
        }
    } else {
        bool ok = false;
        // Wider than 32 bits here: everything above is refused as well.
        const qulonglong wide = text.toULongLong(&ok, 10);
        if (!ok || wide > kMax32) {
            ReportElementError(element, Txt::XmlMsgNotANumber, name, text);
            return false;
        }
        number = static_cast<uint32_t>(wide);
    }
    if (number < minimum) {
        ReportElementError(element, Txt::XmlMsgBelowMinimum, name, TOM_String(number),
                           TOM_String(minimum));
        return false;
    }
    if (number > maximum) {
        ReportElementError(element, Txt::XmlMsgAboveMaximum, name, TOM_String(number),
                           TOM_String(maximum));
        return false;
    }
    value = number;
    return true;
}

bool KOB_AllXml::ReadNumber(uint16_t& value, bool required, const QDomElement& element,
                            const TOM_String& name, uint16_t defaultValue, uint16_t minimum,
                            uint16_t maximum)
{
    uint32_t wide = 0;
    if (!ReadNumber(wide, required, element, name, defaultValue, minimum, maximum)) {
        return false;
    }
    value = static_cast<uint16_t>(wide);
    return true;
}

void KOB_AllXml::ReportElementError(const QDomNode& node, const TOM_String& message,
                                    const TOM_String& a1, const TOM_String& a2,
                                    const TOM_String& a3, const TOM_String& a4) const
{
    TOM_String path;
    for (QDomElement element = node.toElement(); !element.isNull();
         element = element.parentNode().toElement()) {
        path = TOM_String::Arg(Txt::XmlMsgPathStep, TOM_String(element.tagName()), Txt::XmlAttrId,
                               Attribute(element, Txt::XmlAttrId), path);
    }
    ReportError(path + ": " + TOM_String::Arg(message, a1, a2, a3, a4), TOM_String(), -1);
}

void KOB_AllXml::AdjustName(TOM_String& name)
{
    static const QRegularExpression pattern(QStringLiteral("[\\.\\*\\?\\[\\]\\#]"));
    TOM_String adjusted(QString(name).replace(pattern, QStringLiteral("_")).trimmed());
    if (QString(adjusted) != QString(name)) {
        KO_LogInfo(TOM_String::Arg(Txt::XmlMsgNameAdjusted, name, adjusted), TOM_String());
        name = adjusted;
    }
}

bool KOB_AllXml::Build(DTS_TagGroup* hook_p, const TOM_String&)
{
    if (!iFile.open(QIODevice::ReadOnly)) {
        ReportError(TOM_String::Arg(Txt::XmlMsgOpenFailed, FileName()), TOM_String(), -1);
        return false;
    }
    // Read in one piece into a buffer of the file's size, so that the
    // buffer does not grow step by step; a file that changes meanwhile is
    // read as far as it goes.
    QByteArray bytes;
    const qint64 size = iFile.size();
    if (size > kMaxFileSize) {
        ReportError(TOM_String::Arg(Txt::XmlMsgParseError, FileName(), Txt::XmlMsgFileTooBig,
                                    TOM_String(uint32_t{1}), TOM_String(uint32_t{0})),
                    TOM_String(), -1);
        return false;
    }
    if (size > 0) {
        bytes.resize(static_cast<qsizetype>(size));
        const qint64 got = iFile.read(bytes.data(), size);
        bytes.resize(got < 0 ? 0 : static_cast<qsizetype>(got));
    } else {
        bytes = iFile.readAll();
    }

    // Nesting first (kMaxNesting); the parser's own errors come from the
    // document below.
    uint32_t deepLine = 0;
    if (NestsTooDeeply(bytes, deepLine)) {
        ReportError(TOM_String::Arg(Txt::XmlMsgParseError, FileName(), Txt::XmlMsgTooDeep,
                                    TOM_String(deepLine), TOM_String(uint32_t{0})),
                    TOM_String(), -1);
        return false;
    }

    QDomDocument document;
    QString parserMessage;
    int errorLine = 0;
    int errorColumn = 0;
    // Parsed on a thread of its own (note 5).
    bool parsed = false;
    std::thread parser([&] {
        parsed = document.setContent(bytes, &parserMessage, &errorLine, &errorColumn);
    });
    parser.join();
    if (!parsed) {
        ReportError(TOM_String::Arg(Txt::XmlMsgParseError, FileName(), TOM_String(parserMessage),
                                    TOM_String(static_cast<int32_t>(errorLine)),
                                    TOM_String(static_cast<int32_t>(errorColumn))),
                    TOM_String(), -1);
        return false;
    }
    const QDomElement top = document.documentElement();
    const bool built = ForEachChild(top, [&](const QDomElement& element) {
        const QString tag = element.tagName();
        const bool opcServer = tag == QString(Txt::XmlElemOpcServer);
        if (!opcServer && tag != QString(Txt::XmlElemAm) && !IsExpected(element, Txt::XmlElemLink)) {
            return false;
        }
        DTS_Resource* resource_p = nullptr;
        DTS_KKLink* link_p = nullptr;
        const bool resourceBuilt = BuildResource(hook_p, element, resource_p, link_p);
        if (resource_p == nullptr) {
            return false;
        }
        if (opcServer) {
            resource_p->SetResourceKind(kFileTypeOpcServer);
            resource_p->SetElementType(0);
            resource_p->SetHelpContext(TOM_String(IDS_HELP_CONTEXT_RESOURCE_OPC));
        } else {
            resource_p->SetResourceKind(kFileTypePassiveNode);
            // The link's pool of the lowest id decides.
            uint32_t type = kPoolElementType;
            if (link_p != nullptr) {
                for (const auto& [index, child_p] : link_p->Children()) {
                    if (dynamic_cast<DTS_EnPool*>(child_p) != nullptr) {
                        if (child_p->IsVisibleByBrowser()) {
                            type = kVisibleAmElementType;
                        }
                        break;
                    }
                }
            }
            resource_p->SetElementType(type);
        }
        return resourceBuilt;
    });
    // The stations' elements belong to the document, which goes with this
    // call.
    const bool whole = built && ReadServerAttributes(top);
    iStations.clear();
    if (!whole) {
        return false;
    }
    DTS_Root* root_p = gConfigManagerTask.Root();
    if (root_p != nullptr) {
        root_p->SetElementType(kRootElementType);
    }
    return true;
}

bool KOB_AllXml::ReadServerAttributes(const QDomElement& element)
{
    uint32_t nodeId = 0;
    uint32_t channels = 0;
    uint32_t allowSave = 0;
    uint32_t interToken = 0;
    uint32_t tokenAlive = 0;
    uint32_t primary = 0;
    uint32_t secondary = 0;
    if (!ReadNumber(nodeId, true, element, Txt::XmlAttrId, 0, kMinNodeId, kMaxNodeId) ||
        !ReadNumber(channels, false, element, Txt::XmlAttrChannels, 3, 1, 3) ||
        !ReadNumber(allowSave, false, element, Txt::XmlAttrAllowSave, 0, 0, 1) ||
        !ReadNumber(interToken, true, element, Txt::XmlAttrInterTokenTimeout, 0, 0, kMax32) ||
        !ReadNumber(tokenAlive, true, element, Txt::XmlAttrTokenAliveTimeout, 0, 0, kMax32) ||
        !ReadNumber(primary, false, element, Txt::XmlAttrPrimaryTimeout, 0, 0, kMax32) ||
        !ReadNumber(secondary, false, element, Txt::XmlAttrSecondaryIntervall, 0, 0, kMax32)) {
        return false;
    }
    if (!CheckBuses(channels)) {
        return false;
    }
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetNodeid(nodeId);
    settings.SetChannels(channels);
    settings.SetAllowSave(allowSave != 0);
    settings.SetIntertokenTimeout(interToken);
    settings.SetTokenaliveTimeout(tokenAlive);
    settings.SetAutoConfig(false);
    settings.SetPrimaryTimeout(primary);
    settings.SetSecondaryIntervall(secondary);
    return true;
}

bool KOB_AllXml::CheckBuses(uint32_t channels)
{
    for (uint32_t bus = 0; bus < 2; ++bus) {
        if ((channels & (1u << bus)) == 0) {
            continue;
        }
        const TOM_String& attribute = bus == 0 ? Txt::XmlAttrIp1 : Txt::XmlAttrIp2;
        std::map<uint32_t, const StationAddresses*> byAddress;
        for (const StationAddresses& station : iStations) {
            if (!station.given[bus]) {
                ReportElementError(station.element, Txt::XmlMsgMissingAttribute, attribute);
                return false;
            }
            const auto [at, added] = byAddress.emplace(station.ip[bus], &station);
            if (!added) {
                ReportElementError(station.element, Txt::XmlMsgAddressNotUnique, attribute,
                                   Attribute(station.element, attribute), at->second->name,
                                   TOM_String(at->second->id));
                return false;
            }
        }
    }
    return true;
}

bool KOB_AllXml::BuildResource(DTS_TagGroup* parent_p, const QDomElement& element,
                               DTS_Resource*& resource_p, DTS_KKLink*& link_p)
{
    // A station needs a name; one that adjusts to nothing is reported as
    // missing too (note 3).
    TOM_String name = Attribute(element, Txt::XmlAttrName);
    AdjustName(name);
    if (name.isEmpty()) {
        ReportElementError(element, Txt::XmlMsgMissingAttribute, Txt::XmlAttrName);
        return false;
    }
    if (parent_p->FindByName(name) != nullptr) {
        ReportElementError(element, Txt::XmlMsgNotUnique, Txt::XmlAttrName, name);
        return false;
    }
    uint32_t tokengroup = 0;
    uint32_t id = 0;
    if (!ReadNumber(tokengroup, true, element, Txt::XmlAttrTokenGroup, 0, 0, kMax32) ||
        !ReadNumber(id, true, element, Txt::XmlAttrId, 0, kMinNodeId, kMaxNodeId)) {
        return false;
    }
    const TOM_String ip1Text = Attribute(element, Txt::XmlAttrIp1);
    const TOM_String ip2Text = Attribute(element, Txt::XmlAttrIp2);
    uint32_t ip1 = WB_SystemInfo::NetAddrFromText(Latin1(ip1Text).constData());
    uint32_t ip2 = WB_SystemInfo::NetAddrFromText(Latin1(ip2Text).constData());
    const bool ip1Valid = ip1 != 0 && ip1 != kMax32;
    const bool ip2Valid = ip2 != 0 && ip2 != kMax32;
    if (!ip1Valid && !ip2Valid) {
        ReportElementError(element, Txt::XmlMsgBothIpInvalid, ip1Text, ip2Text);
        return false;
    }
    // An address written wrong would leave the station off its bus
    // (note 6).
    if (!ip1Valid && !ip1Text.isEmpty()) {
        ReportElementError(element, Txt::XmlMsgValueNotValid, Txt::XmlAttrIp1, ip1Text);
        return false;
    }
    if (!ip2Valid && !ip2Text.isEmpty()) {
        ReportElementError(element, Txt::XmlMsgValueNotValid, Txt::XmlAttrIp2, ip2Text);
        return false;
    }
    StationAddresses addresses{element, name, id, {ip1, ip2}, {ip1Valid, ip2Valid}};
    const uint32_t loopback = WB_SystemInfo::NetAddrFromText("127.0.0.1");
    if (!ip1Valid) {
        ip1 = loopback;
    }
    if (!ip2Valid) {
        ip2 = loopback;
    }
    uint16_t port1 = 0;
    uint16_t port2 = 0;
    uint16_t majorVer = 0;
    uint16_t minorVer = 0;
    uint32_t timeout = 0;
    uint32_t errorTimeout = 0;
    uint32_t redTimeout = 0;
    uint32_t redErrorTimeout = 0;
    uint32_t mode = 0;
    uint32_t possibleRole = 0;
    if (!ReadNumber(port1, false, element, Txt::XmlAttrPort1, 6010) ||
        !ReadNumber(port2, false, element, Txt::XmlAttrPort2, 6010) ||
        !ReadNumber(majorVer, false, element, Txt::XmlAttrMajorVer, 1) ||
        !ReadNumber(minorVer, false, element, Txt::XmlAttrMinorVer, 1) ||
        !ReadNumber(timeout, false, element, Txt::XmlAttrTimeout, 16, 0, kMax32) ||
        !ReadNumber(errorTimeout, false, element, Txt::XmlAttrErrorTimeout, 3, 0, kMax32) ||
        !ReadNumber(redTimeout, false, element, Txt::XmlAttrRedTimeout, 16, 0, kMax32) ||
        !ReadNumber(redErrorTimeout, false, element, Txt::XmlAttrRedErrorTimeout, 3, 0, kMax32) ||
        !ReadNumber(mode, false, element, Txt::XmlAttrMode, 1, 1, 3) ||
        !ReadNumber(possibleRole, false, element, Txt::XmlAttrPossibleRole, 255, 0, kMax32)) {
        return false;
    }

    auto* resource = new DTS_Resource(parent_p, name, true);
    // A node id that another station has already is refused by the parent
    // (note 2).
    if (parent_p->Add(id, resource) != DTS_TagGroup::TAG_ADD_OK) {
        delete resource;
        ReportElementError(element, Txt::XmlMsgInsertFailed, TOM_String(id));
        return false;
    }
    resource->NotifyItems(true);
    resource_p = resource;
    auto* link = new DTS_KKLink(resource, Txt::XmlLinkName, false);
    if (resource->Add(id, link) != DTS_TagGroup::TAG_ADD_OK) {
        delete link;
        ReportElementError(element, Txt::XmlMsgInsertFailed, TOM_String(id));
        return false;
    }
    link->SetTokengroup(tokengroup);
    link->NotifyItems(true);
    link->SetIp1(ip1);
    link->SetIp2(ip2);
    link->SetPort1(port1);
    link->SetPort2(port2);
    link->SetTimeout(timeout);
    link->SetErrorTimeout(errorTimeout);
    link->SetRedTimeout(redTimeout);
    link->SetRedErrorTimeout(redErrorTimeout);
    link->SetMajorVersion(majorVer);
    link->SetMinorVersion(minorVer);
    link->SetMode(mode);
    link->SetPossibleRole(possibleRole);
    link->SetAllXml(true);
    link_p = link;
    iStations.push_back(addresses);

    return ForEachChild(element, [&](const QDomElement& child) {
        const QString tag = child.tagName();
        if (tag == QString(Txt::XmlElemMultiReadOrder)) {
            return BuildMultiOrder(link, child, kMultiReadOrderType);
        }
        if (tag == QString(Txt::XmlElemMultiWriteOrder)) {
            return BuildMultiOrder(link, child, kMultiWriteOrderType);
        }
        return IsExpected(child, Txt::XmlElemPool) && BuildPool(link, name, child);
    });
}

bool KOB_AllXml::BuildMultiOrder(DTS_KKLink* link_p, const QDomElement& element, uint8_t orderType)
{
    uint32_t id = 0;
    if (!ReadNumber(id, true, element, Txt::XmlAttrId, 0, 0, kMax32)) {
        return false;
    }
    // The message carries the low 16 bits only (note 1).
    if (!iOrderIds.insert(static_cast<uint16_t>(id)).second) {
        ReportElementError(element, Txt::XmlMsgOrderIdNotUnique, TOM_String(id));
        return false;
    }
    std::vector<RangeDef> ranges;
    uint32_t byteSum = 0;
    if (!ForEachChild(element, [&](const QDomElement& child) {
            return IsExpected(child, Txt::XmlElemRangeDef) && ReadRangeDef(ranges, byteSum, child);
        })) {
        return false;
    }
    if (ranges.empty()) {
        ReportElementError(element, Txt::XmlMsgNoRangeDef);
        return false;
    }
    const uint64_t size = uint64_t{KOE_PADT_RECORD_OFFSET} + KOE_LinkOrder::kFixedSize +
                          uint64_t{KOE_LinkOrder::kRangeSize} * ranges.size() + byteSum;
    if (size > kMaxMultiOrderData) {
        ReportElementError(element, Txt::XmlMsgMultiOrderTooBig, TOM_String(uint64_t{size}),
                           TOM_String(kMaxMultiOrderData));
        return false;
    }
    KKC_AddLinkOrder record;
    record.order.linkId = link_p->LinkId();
    record.order.orderId = static_cast<uint16_t>(id);
    record.order.orderType = orderType;
    record.order.ranges = std::move(ranges);
    WB_MsgPtr message = KOE_Encode(record);
    OseBaseMessage* block_p = message.release();
    link_p->AddMultiOrder(&block_p);
    return true;
}

bool KOB_AllXml::ReadRangeDef(std::vector<RangeDef>& ranges, uint32_t& byteSum,
                              const QDomElement& element)
{
    RangeDef range;
    if (!ReadNumber(range.srcPool, true, element, Txt::XmlAttrSrcPool, 0) ||
        !ReadNumber(range.descStart, true, element, Txt::XmlAttrDescStart, 0) ||
        !ReadNumber(range.byteLen, true, element, Txt::XmlAttrByteLen, 0) ||
        !ReadNumber(range.descCount, true, element, Txt::XmlAttrDescCnt, 0) ||
        !ReadNumber(range.destPool, true, element, Txt::XmlAttrDestPool, 0)) {
        return false;
    }
    if (!CheckNoChildren(element)) {
        return false;
    }
    ranges.push_back(range);
    byteSum += range.byteLen;
    return true;
}

bool KOB_AllXml::CheckNoChildren(const QDomElement& element)
{
    const QDomNode child = element.firstChild();
    if (!child.isNull()) {
        ReportElementError(child, Txt::XmlMsgUnexpectedTag);
        return false;
    }
    return true;
}

bool KOB_AllXml::BuildPool(DTS_KKLink* link_p, const TOM_String& resourceName,
                           const QDomElement& element)
{
    uint16_t id = 0;
    if (!ReadNumber(id, true, element, Txt::XmlAttrId, 0)) {
        return false;
    }
    if (!iPoolIds.insert(id).second) {
        ReportElementError(element, Txt::XmlMsgPoolIdNotUnique, TOM_String(id));
        return false;
    }
    const TOM_String dirText = Attribute(element, Txt::XmlAttrDir);
    uint32_t direction = DTS_EnPool::DIRECTION_READ;
    if (QString(dirText) == QString(Txt::XmlValRead)) {
        direction = DTS_EnPool::DIRECTION_READ;
    } else if (QString(dirText) == QString(Txt::XmlValWrite)) {
        direction = DTS_EnPool::DIRECTION_WRITE;
    } else {
        ReportElementError(element, Txt::XmlMsgValueNotValid, Txt::XmlAttrDir, dirText);
        return false;
    }
    TOM_String name = Attribute(element, Txt::XmlAttrName);
    AdjustName(name);
    uint32_t visible = 0;
    if (!ReadNumber(visible, false, element, Txt::XmlAttrVisible, name.isEmpty() ? 0 : 1, 0, 1)) {
        return false;
    }
    if (visible != 0 && link_p->FindByName(name) != nullptr) {
        ReportElementError(element, Txt::XmlMsgPoolNameNotUnique, name, resourceName);
        return false;
    }
    uint16_t remote = 0;
    if (!ReadNumber(remote, false, element, Txt::XmlAttrRemote, id)) {
        return false;
    }
    auto* pool = new DTS_EnPool(link_p, name, visible != 0);
    if (link_p->Add(id, pool) != DTS_TagGroup::TAG_ADD_OK) {
        delete pool;
        ReportElementError(element, Txt::XmlMsgInsertFailed, TOM_String(id));
        return false;
    }
    pool->NotifyItems(true);
    pool->SetDirection(direction);
    pool->SetRemotePoolID(remote);
    pool->SetElementType(kPoolElementType);

    iEnTagLines.clear();
    if (!ForEachChild(element, [&](const QDomElement& child) {
            return IsExpected(child, Txt::XmlElemEnTag) && BuildEnTag(pool, child);
        })) {
        return false;
    }

    // The descriptors of a pool follow each other without gaps; a
    // bus-communication real takes two.
    uint32_t expected = 0;
    for (DTS_EnTag* tag_p : pool->EnTags()) {
        if (tag_p->Index() != expected) {
            ReportElementError(element, TOM_String(QString(Txt::XmlMsgEntagIdGap)
                                                       .arg(tag_p->Index())
                                                       .arg(expected)));
            return false;
        }
        expected += tag_p->ModbusRealFactor();
    }
    return true;
}

bool KOB_AllXml::DDTypeFromText(const QDomElement& element, const TOM_String& text, uint8_t& code,
                                TOM_String& defaultCdt)
{
    for (const DTS_DDTypeInfo* info_p = DTS_EnTag::DDTypesBegin(); info_p != DTS_EnTag::DDTypesEnd();
         ++info_p) {
        if (QString(text) == QLatin1String(info_p->name)) {
            for (const CdtEntry& entry : kCdtTable) {
                if (entry.type == info_p->valueType) {
                    code = info_p->code;
                    defaultCdt = TOM_String(entry.name);
                    return true;
                }
            }
        }
    }
    ReportElementError(element, Txt::XmlMsgValueNotValid, Txt::XmlAttrDdType, text);
    return false;
}

bool KOB_AllXml::CheckCdt(const QDomElement& element, uint8_t code, const TOM_String& ddText,
                          const TOM_String& cdt, VARTYPE& valueType)
{
    CdtClass cls{};
    if (ClassOfCode(code, cls)) {
        for (const CdtEntry& entry : kCdtTable) {
            if (entry.cls == cls && QString(cdt) == QLatin1String(entry.name)) {
                valueType = entry.type;
                return true;
            }
        }
    }
    ReportElementError(element, Txt::XmlMsgTypeMismatch, Txt::XmlAttrCdt, cdt, Txt::XmlAttrDdType,
                       ddText);
    return false;
}

bool KOB_AllXml::BuildEnTag(DTS_EnPool* pool_p, const QDomElement& element)
{
    uint16_t id = 0;
    if (!ReadNumber(id, true, element, Txt::XmlAttrId, 0)) {
        return false;
    }
    TOM_String name = Attribute(element, Txt::XmlAttrName);
    if (name.isEmpty()) {
        ReportElementError(element, Txt::XmlMsgMissingAttribute, Txt::XmlAttrName);
        return false;
    }
    AdjustName(name);
    const TOM_String ddText = Attribute(element, Txt::XmlAttrDdType);
    uint8_t code = 0;
    TOM_String defaultCdt;
    if (!DDTypeFromText(element, ddText, code, defaultCdt)) {
        return false;
    }
    TOM_String cdt = Attribute(element, Txt::XmlAttrCdt);
    if (cdt.isEmpty()) {
        cdt = defaultCdt;
    }
    uint32_t buscomReal = 0;
    if (!ReadNumber(buscomReal, false, element, Txt::XmlAttrBuscomReal, 0, 0, 1)) {
        return false;
    }
    VARTYPE valueType = VT_EMPTY;
    if (buscomReal != 0) {
        code = DTS_EnTag::DD_UINT;
        valueType = VT_R4;
    } else if (!CheckCdt(element, code, ddText, cdt, valueType)) {
        return false;
    }
    // Whatever the tables allow must also be what the codec streams.
    if (!DTS_EnTag::IsStreamable(code, buscomReal != 0, valueType)) {
        ReportElementError(element, Txt::XmlMsgTypeMismatch, Txt::XmlAttrCdt, cdt, Txt::XmlAttrDdType,
                           ddText);
        return false;
    }
    const TOM_String description = Attribute(element, Txt::XmlAttrDescription);
    const TOM_String endianText = Attribute(element, Txt::XmlAttrEndian);
    bool bigEndian = true;
    if (endianText.isEmpty() || QString(endianText) == QString(Txt::XmlValBig)) {
        bigEndian = true;
    } else if (QString(endianText) == QString(Txt::XmlValLittle)) {
        bigEndian = false;
    } else {
        ReportElementError(element, Txt::XmlMsgValueNotValid, Txt::XmlAttrEndian, endianText);
        return false;
    }
    uint16_t remote = 0;
    uint32_t visible = 0;
    if (!ReadNumber(remote, false, element, Txt::XmlAttrRemote, id) ||
        !ReadNumber(visible, false, element, Txt::XmlAttrVisible, 1, 0, 1)) {
        return false;
    }
    // Names are not checked, but a name given before in the pool makes the
    // item ids of two tags one (note 2).
    const QString key = QString(name).toCaseFolded();
    const auto first = iEnTagLines.constFind(key);
    if (first != iEnTagLines.cend()) {
        ReportElementError(element, Txt::XmlMsgEntagNameNotUnique, name,
                           TOM_String(static_cast<int32_t>(first.value())),
                           TOM_String(static_cast<int32_t>(element.lineNumber())), FileName());
    } else {
        iEnTagLines.insert(key, element.lineNumber());
    }
    auto* tag = new DTS_EnTag(pool_p, name, visible != 0);
    if (pool_p->Add(id, tag) != DTS_TagGroup::TAG_ADD_OK) {
        delete tag;
        ReportElementError(element, Txt::XmlMsgInsertFailed, TOM_String(id));
        return false;
    }
    VARIANT zero;
    ZeroOf(valueType, zero);
    tag->SetValue(&zero);
    VariantClear(&zero);
    tag->NotifyItems(true);
    tag->SetDescription(description);
    tag->SetRemoteDescrID(remote);
    tag->SetBigEndian(bigEndian);
    const bool typed = tag->SetDDType(code, buscomReal != 0);
    // Checked above with IsStreamable.
    KO_ASSERT(typed, 0x6667);
    tag->SetElementType(kTagElementType);
    tag->SetAccessRights(pool_p->Direction() == DTS_EnPool::DIRECTION_READ ? 1 : 2);
    tag->NotifyItems(true);

    if (!ForEachChild(element, [&](const QDomElement& child) {
            return IsExpected(child, Txt::XmlElemProperty) && BuildProperty(tag, child);
        })) {
        return false;
    }
    return true;
}

bool KOB_AllXml::BuildProperty(DTS_EnTag* tag_p, const QDomElement& element)
{
    uint16_t id = 0;
    const TOM_String idText = Attribute(element, Txt::XmlAttrId);
    // A wrong "id" is reported, and "pid" is asked all the same.
    if (!ReadNumber(id, false, element, Txt::XmlAttrId, 0)) {
        id = 0;
    }
    uint32_t propertyId = id;
    const TOM_String pidText = Attribute(element, Txt::XmlAttrPid);
    if (propertyId == 0) {
        propertyId = IP_OpcInfo::PropertyIdFromText(pidText);
    }
    if (propertyId == 0) {
        ReportElementError(element, Txt::XmlMsgPropertyIdNotFound, Txt::XmlAttrId, idText,
                           Txt::XmlAttrPid, pidText);
        return false;
    }
    const TOM_String valueText = Attribute(element, Txt::XmlAttrValue);
    VARIANT value;
    VariantInit(&value);
    if (!valueText.isEmpty()) {
        valueText.ToVariant(VT_BSTR, &value);
    }
    const TOM_String description = Attribute(element, Txt::XmlAttrDescription);
    DTS_PropertyTag* property_p = nullptr;
    const bool added =
        KOB_Properties::AddProperty(tag_p, propertyId, value, description, true, &property_p);
    VariantClear(&value);
    if (!added || property_p == nullptr) {
        ReportElementError(element, Txt::XmlMsgCreatePropertyFailed, TOM_String(propertyId),
                           valueText);
        return false;
    }
    property_p->SetElementType(kPropertyElementType);
    return CheckNoChildren(element);
}

// Notes
// 1. Multi-order ids may be written up to 4294967295, but the order message
//    carries only the low 16 bits, by which the communication process knows
//    its orders: 1 and 65537 would be one order there. So the ids are kept
//    unique by those 16 bits, and the second of such a pair is refused as
//    not unique.
// 2. The parent group refuses a second station under a node id it holds
//    already. Unchecked, that station and everything below it would drop
//    out of the configuration while the build reports success; it is
//    refused as a failed insert instead, and the build fails.
// 3. A station name of blanks alone becomes empty when it is adjusted; the
//    build must still say why it stops, so that case gets the message of a
//    missing name.
// 4. Entag names are not checked: a pool may hold two tags of one name
//    (letter case ignored, as names compare), and both are taken. They
//    share one item id, so a client reaches only one of them; the second
//    is reported with its line, the first one's and the file.
// 5. The document takes many times the memory of the tree built from it (a
//    plant of 40,000 tags: some 120 MB against 25), and the heap keeps what
//    is freed. Parsed on the builder's own thread, the document's nodes lay
//    among the holes of the parser's passing allocations, the tree's small
//    allocations then filled those holes, and once the document was gone
//    hardly a page was free as a whole: the process kept its peak for good.
//    A thread of its own gets a heap arena of its own, so the document and
//    the parser's passing allocations lie apart from the tree, and the
//    build's end (KOB_BuildStrategy) hands their pages back. That needs the
//    tree to keep no text that shares the document's data (Attribute): one
//    such name per tag, between the freed nodes, left no page free.
// 6. Each station is one node of the network, reached on each bus at its
//    own address. A station whose address on a bus the plant uses is
//    missing or written wrong (127.0.1.300), or that shares its address
//    with another station (the server's own included), would not run on
//    that bus: its link would talk to the loopback stand-in, or two links
//    to one peer, and nothing would say so. Such a plant is refused whole
//    before it runs. An address left empty takes the loopback stand-in
//    only where its bus is not used.
