// The build strategy: the builder factory, opening, saving and closing a
// configuration, adding and updating resources, and the edits of a loaded
// configuration.
#include "KOB_BuildStrategy.h"

#include "Brand_Kit.h"
#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "DTS_Item.h"
#include "DTS_KKLink.h"
#include "DTS_PropertyTag.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "DTS_Tag.h"
#include "DTS_TagGroup.h"
#include "EV_Events.h"
#include "IP_ConfigInfo.h"
#include "KOA_RegistryInterface.h"
#include "KOB_AllXml.h"
#include "KOB_Buscom.h"
#include "KOB_PassiveNode.h"
#include "KOB_Properties.h"
#include "KOB_Quern4.h"
#include "KOB_Subscriber.h"
#include "KOC_ConfigManagerTask.h"
#include "KOC_Messages.h"
#include "KOD_DeviceStrategy.h"
#include "KOF_FileHandler.h"
#include "KOF_FormatHandler.h"
#include "KOG_CommandInterface.h"
#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"
#include "WB_File.h"
#include "WB_Process.h"

#include <QHash>

#include <cstdio>
#include <string>

// Loads, saves and edits the plant tree and keeps the device side in step with it. A configuration
// file goes through CreateBuilder, which picks the builder from the file's header lines; the
// builder fills the tree, the maps are updated and the device strategy is given the new
// configuration. A change inside a station follows a fixed order: the device side is told of the
// deletion while the station is still in the tree, the station is detached, changed, attached
// again and announced as new. Public operations hold a KOC_DataTreeGuard and call each other, so
// the guard has to nest. The Send functions only post such an edit to the configuration manager's
// task.
KO_INIT_GLOBAL_DATA

namespace {

constexpr int kKobAssertError = 0x6666;

// Deletes a builder that has done its work. A builder reads its file into a
// document many times the size of the tree it builds; the heap keeps that
// memory for later allocations unless it is handed back, and a large plant
// would hold it for the whole of the process's life.
void EndBuild(KOB_Builder* builder_p)
{
    // The builder goes first, because the memory of its document has to be free before the heap
    // can hand it back. FileType and other results must be read before this call.
    delete builder_p;
    WB_ReturnFreeHeap();
}

// The group of a tag's OPC item properties, or null (also for a node that
// is no tag).
DTS_TagGroup* TagPropertyGroup(DTS_TagBase* element_p)
{
    DTS_Tag* tag_p = element_p->Tag();
    return tag_p != nullptr ? tag_p->PropertyGroup() : nullptr;
}

// The names of the temporary objects of an update.
const char* const kTmpResourceName = "tmpResource";
// None of these names reaches the live tree: Update moves only the children of the temporary link
// across, not the link, its resource or the holder.
const char* const kTmpLinkName = "tmplink";
const char* const kHolderName = "holder";

// The event carries the item id as it is at the time of the call, so a rename or move has to be
// complete before this is called.
void PostTreeChanged(DTS_TagBase* node_p)
{
    // The operator window refreshes its views on the feedback.
    KOG_CommandInterface::PostEvent(
        new EV_Feedback(KOB_BuildStrategy::kFeedbackTreeChanged, 0, node_p->ItemId()));
}

// The EnTags on all levels below `group_p`, in tree order.
DTS_TagList CollectEnTags(const DTS_TagGroup* group_p)
{
    // NeedUpdate pairs two of these lists by position and so depends on the tree order of the
    // result.
    DTS_TagList list;
    group_p->Collect(list, DTS_Filter(Txt::Empty, DTS_Filter::KIND_EN_TAG), true);
    return list;
}

// A header line of a list: its text before the comment, if any.
bool ReadHeaderLine(KOF_FileHandler& file, TOM_String& line)
{
    // ReadLine gives 0 for a line that was read. Any other result ends the search in the callers,
    // which then report that the key was not found.
    if (file.ReadLine(line) != 0) {
        return false;
    }
    // The comment is cut before the callers search the line, so a key word inside a comment does
    // not count.
    KOF_FormatHandler::StripComment(line);
    return true;
}

// A decimal number as the version texts hold it: leading blanks skipped,
// an optional sign, at least one digit; what follows the digits is not read.
bool ReadVersionNumber(const QString& text, uint32_t& number)
{
    const std::string bytes = text.toStdString();
    int value = 0;
    // Text such as " 12x" gives 12, while "x12" converts nothing and fails, leaving the caller's
    // number as it was.
    if (std::sscanf(bytes.c_str(), "%d", &value) != 1) {
        return false;
    }
    number = static_cast<uint32_t>(value); // a negative number is compared as a huge one
    return true;
}

} // namespace

KOB_BuildStrategy::~KOB_BuildStrategy() = default;

// Has to run before Add, Remove or Update: they reach the tree through Root, which asserts that
// ConfigManager() is set.
bool KOB_BuildStrategy::Initialize(KOC_ConfigManagerTask* configManager_p)
{
    return KOC_ConfigStrategy::Initialize(configManager_p);
}

// Insert uses this root together with FindResource, RemoveElement and InsertElement, which take
// the root of gConfigManagerTask. The manager given to Initialize therefore has to be that global
// one.
DTS_Root* KOB_BuildStrategy::Root() const
{
    KO_ASSERT(ConfigManager(), kKobAssertError);
    return ConfigManager()->Root();
}

// The result may be null, and the callers test for it: the tree can then still be edited, with no
// device side to inform.
KOD_DeviceStrategy* KOB_BuildStrategy::DeviceStrategy() const
{
    KO_ASSERT(ConfigManager(), kKobAssertError);
    return ConfigManager()->GetDeviceStrategy();
}

// The first "%s" is replaced as plain text and not by a printf call, so a percent sign in the name
// does no harm. An empty name stands for the whole tree and is shown as Txt::CfgRootName. A format
// without "%s" comes back unchanged.
TOM_String KOB_BuildStrategy::FormatNamed(const TOM_String& format, const TOM_String& name)
{
    TOM_String text(format);
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0) {
        text.replace(at, 2, name.isEmpty() ? Txt::CfgRootName : name);
    }
    return text;
}

// With a line the message reads path:"line",message and without one path:message. The line is
// passed where the reader of the log needs to see the text that was refused.
void KOB_BuildStrategy::ReportFileError(const TOM_String& fileName, const TOM_String& message,
                                        const TOM_String* line_p)
{
    TOM_String text = fileName + ":";
    if (line_p != nullptr) {
        text = text + "\"" + *line_p + "\",";
    }
    KO_LogError(text + message, Txt::Empty);
}

// Reads header lines until one decides the type. The caller owns the returned builder, which is
// given only the file name; null means that the reason has been logged already.
KOB_Builder* KOB_BuildStrategy::CreateBuilder(const TOM_String& fileName)
{
    KOF_FileHandler file;
    // 0 means the file is open; any other value is an error code, which goes into the message both
    // as a number and as the system's text.
    const uint32_t openResult = file.Open(fileName, KOF_FileHandler::kModeRead);
    if (openResult != 0) {
        const TOM_String systemText(QString::fromLatin1(WB_FileErrorText(openResult).c_str()));
        KO_LogError(TOM_String(openResult) + " " + Txt::CfgWithFileLabel + " " + fileName + "," +
                        Txt::CfgInYourLanguage + " \"" + systemText + "\"",
                    Txt::Empty);
        return nullptr;
    }
    TOM_String line;
    while (ReadHeaderLine(file, line)) {
        const qsizetype at = line.indexOf(Txt::FileTypeKey, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            // The search starts at the type key, so a word in front of the key does not count. The
            // tests below run in order, and the first word found on the line decides.
            auto has = [&](const TOM_String& word) {
                return line.indexOf(word, at, Qt::CaseInsensitive) >= 0;
            };
            // The highest version accepted for the types that need a version line. The two limits
            // are shared by these types, so raising one here raises it for each of them.
            constexpr uint32_t kMajor = 1;
            constexpr uint32_t kMinor = 0;
            // The all-in-one file is accepted on its type word alone; no version line is looked
            // for.
            if (has(Txt::KeyAllXml)) {
                return new KOB_AllXml(fileName);
            }
            if (has(Txt::KeyResource)) {
                // Open and Add both get their builder here, so without this permission neither can
                // load a subscriber list. The check comes before the version is read, so a refused
                // file gives only this one error.
                if (!Brand_Kit::AutoConfigAllowed()) {
                    ReportFileError(fileName, Txt::CfgFileTypeNotAllowed);
                    return nullptr;
                }
                return CheckTypeVersion(file, fileName, kMajor, kMinor)
                           ? new KOB_Subscriber(fileName)
                           : nullptr;
            }
            if (has(Txt::KeyQuern4)) {
                return CheckTypeVersion(file, fileName, kMajor, kMinor) ? new KOB_Quern4(fileName)
                                                                        : nullptr;
            }
            if (has(Txt::KeyBuscom)) {
                return CheckTypeVersion(file, fileName, kMajor, kMinor) ? new KOB_Buscom(fileName)
                                                                        : nullptr;
            }
            if (has(Txt::KeyProperties)) {
                return CheckTypeVersion(file, fileName, kMajor, kMinor)
                           ? new KOB_Properties(fileName)
                           : nullptr;
            }
            if (has(Txt::KeyPassiveNode)) {
                return CheckTypeVersion(file, fileName, kMajor, kMinor)
                           ? new KOB_PassiveNode(fileName)
                           : nullptr;
            }
            // An unknown type ends the search at once. Reading on could let a Buscom marker
            // further down pick a builder for a file that names another type.
            ReportFileError(fileName, Txt::CfgFileTypeNotValid, &line);
            return nullptr;
        }
        // A Buscom list may lack the type key and is then known by its marker text in either
        // language, without a version check. Because lines are taken in order, a marker above the
        // type key decides before the key is seen.
        if (line.contains(Txt::BuscomMarkerGerman, Qt::CaseInsensitive) ||
            line.contains(Txt::BuscomMarkerEnglish, Qt::CaseInsensitive)) {
            return new KOB_Buscom(fileName);
        }
    }
    ReportFileError(fileName, Txt::CfgFileTypeNotFound);
    return nullptr;
}

// Reads on from where CreateBuilder stopped, so the version has to stand on a line below the type
// line. Each failure is logged here, and the caller only has to return null.
bool KOB_BuildStrategy::CheckTypeVersion(KOF_FileHandler& file, const TOM_String& fileName,
                                         uint32_t maxMajor, uint32_t maxMinor)
{
    TOM_String line;
    qsizetype at = -1;
    while (at < 0) {
        if (!ReadHeaderLine(file, line)) {
            ReportFileError(fileName, Txt::CfgTypeVersionNotFound);
            return false;
        }
        at = line.indexOf(Txt::FileTypeVersionKey, 0, Qt::CaseInsensitive);
    }
    // Searched from the key onwards, so a separator earlier on the line is not mistaken for the
    // one that belongs to the version.
    const qsizetype equals = line.indexOf(Txt::FileKeySeparator, at);
    if (equals < 0) {
        ReportFileError(fileName, Txt::CfgTypeVersionNotFound);
        return false;
    }
    const qsizetype dot = line.indexOf(QLatin1Char('.'), equals + 1);
    uint32_t major = 0;
    uint32_t minor = 0;
    // The separator is taken to be one character long. For "1.0" after it, the text up to the dot
    // gives major 1 and the single character behind the dot gives minor 0. With the limits 1 and 0
    // that passes, while "1.1" and "2.0" fail. The dot is tested first because the positions
    // depend on it.
    const bool valid = dot >= 0 && ReadVersionNumber(line.mid(equals + 1, dot - equals - 1), major) &&
                       ReadVersionNumber(line.mid(dot + 1, 1), minor) && major <= maxMajor &&
                       minor <= maxMinor;
    if (!valid) {
        ReportFileError(fileName, Txt::CfgTypeVersionNotValid, &line);
    }
    return valid;
}

// Empties the tree without any device calls, so it suits only objects the device side has not been
// told of, as after a failed build in Open. Remove just detaches a child; deleting it is left to
// this loop, which starts again from the first child each time because the removal changes the
// map.
void KOB_BuildStrategy::ClearRoot(DTS_Root* root_p)
{
    while (root_p->Count() > 0) {
        DTS_TagBase* child_p = root_p->Children().begin()->second;
        const bool removeOk = root_p->Remove(child_p);
        KO_ASSERT(removeOk, kKobAssertError);
        delete child_p;
    }
    root_p->UpdateMaps();
}

// The old configuration is closed before the new file is even looked at, so a failed Open leaves
// an empty tree and not the previous plant. It works on the global task directly and does not need
// Initialize.
bool KOB_BuildStrategy::Open(const TOM_String& fileName)
{
    KOC_DataTreeGuard guard;
    Close();
    DTS_Root* root_p = gConfigManagerTask.Root();
    KO_ASSERT(root_p, kKobAssertError);
    bool built = false;
    if (KOB_Builder* builder_p = CreateBuilder(fileName)) {
        const uint32_t type = builder_p->FileType();
        // Only these two types describe a plant that can stand on its own below the root; the
        // other builders' files are refused here.
        if (type == KOB_Builder::kFileTypeSubscriber || type == KOB_Builder::kFileTypeAllXml) {
            built = builder_p->Build(root_p, Txt::CfgSelectAll);
            if (!built) {
                ClearRoot(root_p);
            }
        } else {
            KO_LogError(TOM_String::Arg(Txt::CfgUnexpectedFileType, fileName), Txt::Empty);
        }
        EndBuild(builder_p);
    }
    // Reached for a missing builder, an unexpected type and a failed build alike. Each has logged
    // its own cause, and this line adds which file was given up.
    if (!built) {
        TOM_String text(Txt::CfgAddAborted);
        text.replace(text.indexOf(QLatin1String("%s")), 2, fileName);
        KO_LogError(text, Txt::Empty);
        return false;
    }
    // The maps are brought up to date before the device side is handed the new objects; Add,
    // Update and InsertElement keep the same order.
    root_p->UpdateMaps();
    if (KOD_DeviceStrategy* strategy_p = gConfigManagerTask.GetDeviceStrategy()) {
        strategy_p->NewConfiguration(root_p);
    }
    PostTreeChanged(root_p);
    return true;
}

// Writes the subscriber format whatever type of file the tree came from.
bool KOB_BuildStrategy::Save(const TOM_String& fileName)
{
    KOC_DataTreeGuard guard;
    DTS_Root* root_p = gConfigManagerTask.Root();
    KO_ASSERT(root_p, kKobAssertError);
    // With a file name given, the groups collected here lose their references to separate
    // description and property files. This changes the live tree and not a copy, so the references
    // stay cleared after the save.
    if (!fileName.isEmpty()) {
        DTS_TagList groups;
        root_p->Collect(groups, DTS_Filter(Txt::Empty, DTS_Filter::KIND_GROUP), true);
        for (DTS_TagBase* node_p : groups) {
            DTS_TagGroup* group_p = node_p->TagGroup();
            group_p->SetDescriptionFile(Txt::Empty);
            group_p->SetPropertyFile(Txt::Empty);
        }
    }
    KOB_Subscriber builder(fileName);
    return builder.Save(root_p);
}

// Takes a child of the root out of the tree and deletes it, so child_p is dangling afterwards. A
// group goes through RemoveElement, as resource and element at once, so that the device side hears
// of the deletion while the station still exists.
void KOB_BuildStrategy::RemoveResource(DTS_Root* root_p, KOD_DeviceStrategy* strategy_p,
                                       DTS_TagBase* child_p)
{
    if (DTS_TagGroup* group_p = child_p->TagGroup()) {
        RemoveElement(group_p, child_p);
    } else {
        // No group, nothing the device side knows of.
        const bool removeOk = root_p->Remove(child_p);
        KO_ASSERT(removeOk, kKobAssertError);
        root_p->UpdateMaps();
        if (strategy_p != nullptr) {
            strategy_p->StartOnlineConfiguration();
        }
    }
    delete child_p;
}

// Removes the stations one by one through Remove, so that the device side is told of each, and
// then puts the server settings back. Each pass removes at least the first child, which is what
// ends the loop.
bool KOB_BuildStrategy::Close()
{
    KOC_DataTreeGuard guard;
    DTS_Root* root_p = gConfigManagerTask.Root();
    KO_ASSERT(root_p, kKobAssertError);
    // Remove needs a strategy with its manager set, and this object may not have been initialised,
    // so a local one is prepared for the loop.
    KOB_BuildStrategy strategy;
    strategy.Initialize(&gConfigManagerTask);
    while (root_p->Count() > 0) {
        DTS_TagBase* child_p = root_p->Children().begin()->second;
        // Index and item id are copied now because Remove may delete the child. The test further
        // down compares child_p only as an address and uses the object only when the tree still
        // holds it.
        const uint32_t index = child_p->Index();
        const TOM_String itemId = child_p->ItemId();
        strategy.Remove(itemId);
        // A child that its item id does not single out (a sibling of the same
        // name in other letter case) is still there: it leaves directly, with
        // the same device calls, so that the loop ends.
        if (root_p->Child(index) == child_p) {
            RemoveResource(root_p, gConfigManagerTask.GetDeviceStrategy(), child_p);
            KO_LogInfo(FormatNamed(Txt::CfgRemoveSuccessful, itemId), Txt::Empty);
        }
    }
    // An all-in-one file brings server settings and a root element type of its own. They return to
    // fixed values here so that they do not carry over into the next configuration.
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetAllowSave(true);
    settings.SetIntertokenTimeout(0);
    settings.SetTokenaliveTimeout(0);
    settings.SetAutoConfig(true);
    root_p->SetElementType(KOC_ConfigManagerTask::kRootElementType);
    PostTreeChanged(root_p);
    return true;
}

// One child below the root is enough; what it contains is not examined.
bool KOB_BuildStrategy::HasUseableConfig()
{
    KOC_DataTreeGuard guard;
    return gConfigManagerTask.Root()->Count() > 0;
}

// Reads the file named in the registry settings and accepts only a subscriber list; an all-in-one
// file, which Open takes, is refused here. The hook has to be a group. An empty name selects the
// whole list.
bool KOB_BuildStrategy::BuildSubscriber(DTS_TagBase* hook_p, const TOM_String& name)
{
    DTS_TagGroup* group_p = hook_p != nullptr ? hook_p->TagGroup() : nullptr;
    if (group_p == nullptr) {
        return false;
    }
    const TOM_String cfgfile = KOA_RegistryInterface::Instance().Cfgfile();
    KOB_Builder* builder_p = CreateBuilder(cfgfile);
    if (builder_p == nullptr) {
        return false;
    }
    bool built = false;
    if (builder_p->FileType() == KOB_Builder::kFileTypeSubscriber) {
        built = builder_p->Build(group_p, name.isEmpty() ? Txt::CfgSelectAll : name);
    } else {
        KO_LogError(Txt::CfgFileTypeNotValid, cfgfile);
    }
    EndBuild(builder_p);
    return built;
}

// Adds one station of the configured list, or the whole list when the name is empty. In the second
// case the root itself counts as the added group and is announced as a whole.
int KOB_BuildStrategy::Add(const TOM_String& name)
{
    KOC_DataTreeGuard guard;
    DTS_Root* root_p = Root();
    if (!BuildSubscriber(root_p, name)) {
        KO_LogError(FormatNamed(Txt::CfgAddAborted, name), Txt::Empty);
        return kResultAborted;
    }
    root_p->UpdateMaps();
    // A build that succeeds does not prove that the list held the wanted name, so the name is
    // looked up in the tree, and a miss is reported as not found.
    DTS_TagBase* added_p = name.isEmpty() ? root_p : root_p->FindByName(name);
    DTS_TagGroup* group_p = added_p != nullptr ? added_p->TagGroup() : nullptr;
    if (group_p == nullptr) {
        KO_LogError(FormatNamed(Txt::CfgAddNotFound, name), Txt::Empty);
        return kResultNotFound;
    }
    if (KOD_DeviceStrategy* strategy_p = DeviceStrategy()) {
        strategy_p->NewConfiguration(group_p);
    }
    KO_LogInfo(FormatNamed(Txt::CfgAddSuccessful, name), Txt::Empty);
    return kResultDone;
}

// Handles three cases: an OPC property leaves quietly, a whole station leaves for good, and
// anything inside a station makes the station leave and come back without it. The root itself is
// refused. itemId is used again for the log after the element is deleted, so it must not refer to
// text that the element owns.
int KOB_BuildStrategy::Remove(const TOM_String& itemId)
{
    KOC_DataTreeGuard guard;
    DTS_Root* root_p = Root();
    DTS_TagBase* element_p = KOC_ConfigManagerTask::GetTagBaseByItemId(itemId, root_p);
    if (element_p == nullptr || element_p == root_p) {
        KO_LogError(FormatNamed(Txt::CfgRemoveNotFound, itemId), Txt::Empty);
        return kResultNotFound;
    }
    KOD_DeviceStrategy* strategy_p = DeviceStrategy();
    if (dynamic_cast<DTS_PropertyTag*>(element_p) != nullptr) {
        // An OPC item property is the server's own: the device side has no
        // part in it.
        DTS_TagGroup* parent_p = element_p->Parent();
        KO_ASSERT_AS(parent_p, "toRemove->Parent()", kKobAssertError);
        const bool removeOk = parent_p->Remove(element_p);
        KO_ASSERT(removeOk, kKobAssertError);
        delete element_p;
    } else {
        // A direct child of the root that carries this name is the station itself.
        DTS_TagBase* resource_p = root_p->FindByName(itemId);
        if (resource_p == nullptr || resource_p->Parent() != root_p) {
            // Otherwise the station is found by climbing. From a tag, the walk goes up through its
            // parents until it reaches the node whose parent is the root.
            resource_p = element_p;
            while (resource_p->Parent() != root_p) {
                resource_p = resource_p->Parent();
                KO_ASSERT_AS(resource_p, "parentSearch_p", kKobAssertError);
            }
        }
        if (resource_p == element_p) {
            RemoveResource(root_p, strategy_p, element_p);
        } else {
            // The resource leaves whole and comes back without the element.
            DTS_TagGroup* group_p = resource_p->TagGroup();
            KO_ASSERT_AS(group_p, "resource_p->Group()", kKobAssertError);
            // This detaches the whole station and not just element_p, which still hangs in its own
            // parent and is taken out below.
            RemoveElement(group_p, element_p);
            DTS_TagGroup* parent_p = element_p->Parent();
            KO_ASSERT_AS(parent_p, "toRemove->Parent() && toRemove->Parent()->Group()",
                         kKobAssertError);
            const bool removeOk = parent_p->Remove(element_p);
            KO_ASSERT(removeOk, kKobAssertError);
            delete element_p;
            // The station keeps its index while detached and so returns to the same place below
            // the root.
            const bool addOk = root_p->Add(group_p->Index(), group_p) == DTS_TagGroup::TAG_ADD_OK;
            KO_ASSERT(addOk, kKobAssertError);
            root_p->UpdateMaps();
            if (strategy_p != nullptr) {
                strategy_p->NewConfiguration(group_p);
            }
        }
    }
    KO_LogInfo(FormatNamed(Txt::CfgRemoveSuccessful, itemId), Txt::Empty);
    return kResultDone;
}

// The factory both creates the object and attaches it to the tree. A property is then finished,
// since the device side has no part in it; anything else is taken out and put back in step with
// the device side.
int KOB_BuildStrategy::Insert(DTS_TagBase* logicalParent_p, const TOM_String& insertText)
{
    KOC_DataTreeGuard guard;
    KO_ASSERT_AS(logicalParent_p, "logicalParent_p", kKobAssertError);
    // A stale insert page may send a text that names nothing here.
    DTS_TagBase* object_p = insertText.isEmpty()
                                ? nullptr
                                : IP_ConfigInfo::CreateDTSObject(logicalParent_p, insertText);
    if (object_p == nullptr) {
        KO_LogInfo(FormatNamed(Txt::CfgInsertAborted, insertText), Txt::Empty);
        return kResultAborted;
    }
    if (dynamic_cast<DTS_PropertyTag*>(object_p) == nullptr) {
        // The device side sees the resource leave as it was and come back
        // with the new object in it (note 1).
        DTS_Root* root_p = Root();
        DTS_TagGroup* resource_p = FindResource(object_p);
        DTS_TagGroup* directParent_p = object_p->Parent();
        KO_ASSERT_AS(directParent_p, "directParent_p", kKobAssertError);
        const bool removeOk = directParent_p->Remove(object_p);
        KO_ASSERT_AS(removeOk, "removeOk", kKobAssertError);
        root_p->UpdateMaps();
        // A new station is its own resource and has already left the tree, so there is nothing old
        // for the device side to delete.
        if (resource_p != object_p) {
            RemoveElement(resource_p, object_p);
        }
        // The object returns under the index the factory gave it. For a new station this is
        // already the add to the root, which InsertElement then leaves out.
        const bool addOk =
            directParent_p->Add(object_p->Index(), object_p) == DTS_TagGroup::TAG_ADD_OK;
        KO_ASSERT_AS(addOk, "addOk", kKobAssertError);
        InsertElement(resource_p, object_p);
    }
    KO_LogInfo(FormatNamed(Txt::CfgInsertSuccessful, object_p->ItemId()), Txt::Empty);
    return kResultDone;
}

// The element has to be attached below the root: a detached one runs out of parents and ends in
// the assertion. Insert and ChangeIndex therefore ask for the resource before they take anything
// out.
DTS_TagGroup* KOB_BuildStrategy::FindResource(DTS_TagBase* element_p)
{
    KO_ASSERT_AS(element_p, "element_p", kKobAssertError);
    DTS_Root* root_p = gConfigManagerTask.Root();
    KO_ASSERT_AS(root_p, "root_p", kKobAssertError);
    KO_ASSERT_AS(element_p != root_p, "element_p != root_p", kKobAssertError);
    DTS_TagBase* resource_p = root_p->FindByName(element_p->ItemId());
    if (resource_p == nullptr) {
        resource_p = element_p;
        while (resource_p->Parent() != root_p) {
            resource_p = resource_p->Parent();
            KO_ASSERT_AS(resource_p, "parentSearch_p", kKobAssertError);
        }
    }
    DTS_TagGroup* group_p = resource_p->TagGroup();
    KO_ASSERT_AS(group_p, "resource_p->Group()", kKobAssertError);
    return group_p;
}

// Detaches resource_p from the root and deletes nothing: the caller must bring it back with
// InsertElement or an add of its own, or delete it. element_p is only checked for null.
bool KOB_BuildStrategy::RemoveElement(DTS_TagGroup* resource_p, DTS_TagBase* element_p)
{
    KO_ASSERT_AS(resource_p, "resource_p", kKobAssertError);
    KO_ASSERT_AS(element_p, "element_p", kKobAssertError);
    DTS_Root* root_p = gConfigManagerTask.Root();
    KO_ASSERT_AS(root_p, "root_p", kKobAssertError);
    KOD_DeviceStrategy* strategy_p = gConfigManagerTask.GetDeviceStrategy();
    // Has to come before the removal, so that the device side can still find the station in the
    // tree as it knows it.
    if (strategy_p != nullptr) {
        strategy_p->PreDeleteConfiguration(resource_p);
    }
    const bool removeOk = root_p->Remove(resource_p);
    KO_ASSERT_AS(removeOk, "removeOk", kKobAssertError);
    root_p->UpdateMaps();
    // Called only after the station has left the tree, so the online configuration starts without
    // it.
    if (strategy_p != nullptr) {
        strategy_p->StartOnlineConfiguration();
    }
    return true;
}

// The counterpart of RemoveElement: attaches the station again under its old index and announces
// it. Changes inside the station have to be finished before this call.
bool KOB_BuildStrategy::InsertElement(DTS_TagGroup* resource_p, DTS_TagBase* element_p)
{
    KO_ASSERT_AS(resource_p, "resource_p", kKobAssertError);
    KO_ASSERT_AS(element_p, "element_p", kKobAssertError);
    DTS_Root* root_p = gConfigManagerTask.Root();
    KO_ASSERT_AS(root_p, "root_p", kKobAssertError);
    // When both are the same object, the caller has already added the station to the root, as
    // Insert and ChangeIndex do; a second add would fail the assertion.
    if (resource_p != element_p) {
        const bool addOk = root_p->Add(resource_p->Index(), resource_p) == DTS_TagGroup::TAG_ADD_OK;
        KO_ASSERT_AS(addOk, "addOk", kKobAssertError);
    }
    root_p->UpdateMaps();
    if (KOD_DeviceStrategy* strategy_p = gConfigManagerTask.GetDeviceStrategy()) {
        strategy_p->NewConfiguration(resource_p);
    }
    return true;
}

// Hands an edit over to the configuration manager's task, so that the calling thread does not
// touch the tree. The message owns the copied name, the new strategy object and the item. item_p
// is used only for an insert.
void KOB_BuildStrategy::SendRequest(uint32_t signal, const TOM_String& name, DTS_Item* item_p)
{
    const bool insert = signal == KOC_Sig::ConfigurationInsert;
    // Only the insert message has room for an item, so the block size has to follow the signal;
    // the cast further down relies on it.
    auto* configMsg_p = static_cast<KOC_ConfigMsg*>(Sys::AllocMsg(
        insert ? sizeof(KOC_ConfigInsertMsg) : sizeof(KOC_ConfigMsg), signal));
    configMsg_p->name_p = new TOM_String(name);
    configMsg_p->configStrategy_p = new KOB_BuildStrategy;
    if (insert) {
        static_cast<KOC_ConfigInsertMsg*>(configMsg_p)->item_p = item_p;
    }
    Sys::Send(&configMsg_p, Sys::CurrentThreadId(), gConfigManagerTaskId);
    // The send takes the block with everything it points to.
    KO_ASSERT_AS(configMsg_p == nullptr, "configMsg_p== 0", kKobAssertError);
}

void KOB_BuildStrategy::SendUpdate(const TOM_String& itemId)
{
    SendRequest(KOC_Sig::ConfigurationUpdate, itemId, nullptr);
}

void KOB_BuildStrategy::SendRemove(const TOM_String& itemId)
{
    SendRequest(KOC_Sig::ConfigurationRemove, itemId, nullptr);
}

void KOB_BuildStrategy::SendInsert(const TOM_String& insertText, const DTS_Item& item)
{
    // Declared outside the block so that the guard is released before the message is sent, and the
    // tree is not held during the send.
    DTS_Item* copy_p = nullptr;
    {
        // The copy attaches to the node, whose list of items the tree's
        // users share.
        KOC_DataTreeGuard guard;
        // An item without a node is replaced by an empty one, so the insert message carries an
        // item object in either case.
        copy_p = item.Element() != nullptr ? new DTS_Item(item) : new DTS_Item;
    }
    SendRequest(KOC_Sig::ConfigurationInsert, insertText, copy_p);
}

// Builds the station anew from its own list file below a temporary link in target_p. The live
// station is only read, for its file, index, kind and item id.
bool KOB_BuildStrategy::RebuildResource(DTS_TagGroup* resource_p, DTS_TagGroup* target_p)
{
    KO_ASSERT(resource_p && target_p, kKobAssertError);
    KOB_Builder* builder_p = CreateBuilder(KOB_Builder::InListFolder(resource_p->UpdateFile()));
    // The file may have been replaced since the station was built; a list of another kind cannot
    // update it.
    if (builder_p == nullptr || builder_p->FileType() != resource_p->ResourceKind()) {
        KO_LogError(Txt::CfgFileTypeNotValid, Txt::Empty);
        // Build has not run, so there is no large document whose memory would have to go back to
        // the heap. Deleting a null builder is harmless.
        delete builder_p;
        return false;
    }
    // Once added, the link belongs to target_p and is destroyed with the temporary tree, also when
    // the build fails.
    auto* link_p = new DTS_KKLink(target_p, kTmpLinkName, true);
    const bool addOk = target_p->Add(resource_p->Index(), link_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(addOk, kKobAssertError);
    const bool built = builder_p->Build(link_p, Txt::Empty);
    EndBuild(builder_p);
    if (!built) {
        KO_LogError(FormatNamed(Txt::CfgUpdateAborted, resource_p->ItemId()), Txt::Empty);
    }
    return built;
}

// Compares only the EnTags: first their number, then each pair at the same place in tree order.
// The same tags in another order therefore count as a change as soon as CompareConfig sees two
// unlike tags in one place.
bool KOB_BuildStrategy::NeedUpdate(DTS_TagGroup* resource_p, DTS_TagGroup* target_p)
{
    const DTS_TagList oldTags = CollectEnTags(resource_p);
    const DTS_TagList newTags = CollectEnTags(target_p);
    if (oldTags.size() != newTags.size()) {
        return true;
    }
    bool differs = false;
    for (size_t i = 0; i < oldTags.size(); ++i) {
        if (!oldTags[i]->EnTag()->CompareConfig(*newTags[i]->EnTag())) {
            differs = true;
        }
    }
    return differs;
}

// Carries the properties and the clients' items from the old tags to the new tags of the same
// name, so that items stay attached across an update.
void KOB_BuildStrategy::TransferItems(DTS_TagGroup* resource_p, DTS_TagGroup* target_p)
{
    QHash<QString, DTS_EnTag*> newTags;
    for (DTS_TagBase* node_p : CollectEnTags(target_p)) {
        // Names are folded, so a tag whose name changed only in letter case still finds its
        // successor. If two new tags fold to the same name, the later one in tree order is kept.
        newTags.insert(DTS_TagGroup::FoldedName(node_p->Name()), node_p->EnTag());
    }
    if (newTags.isEmpty()) {
        return;
    }
    for (DTS_TagBase* node_p : CollectEnTags(resource_p)) {
        DTS_EnTag* newTag_p = newTags.value(DTS_TagGroup::FoldedName(node_p->Name()), nullptr);
        // The tag is no longer in the list. Its items stay with the old tag, which Update destroys
        // at its end.
        if (newTag_p == nullptr) {
            continue;
        }
        DTS_EnTag* oldTag_p = node_p->EnTag();
        KOB_Properties::TakeProperties(oldTag_p, newTag_p);
        // A copy of the list, because Enable moves the item to the new tag and may change the old
        // tag's list during the loop.
        const std::vector<DTS_Item*> items = oldTag_p->Items();
        for (DTS_Item* item_p : items) {
            item_p->Enable(newTag_p);
        }
    }
}

// Moves the children one way, from source to destination, with their indexes. The destination has
// to be empty, since an index already in use would make the add fail.
void KOB_BuildStrategy::SwapChildren(DTS_TagGroup* source_p, DTS_TagGroup* destination_p)
{
    KO_ASSERT_AS(destination_p->Count() == 0, "destination_p->Count() == 0", kKobAssertError);
    while (source_p->Count() > 0) {
        DTS_TagBase* child_p = source_p->Children().begin()->second;
        const bool removeOk = source_p->Remove(child_p);
        KO_ASSERT(removeOk, kKobAssertError);
        const bool addOk = destination_p->Add(child_p->Index(), child_p) == DTS_TagGroup::TAG_ADD_OK;
        KO_ASSERT(addOk, kKobAssertError);
    }
}

// Rebuilds the station in a temporary tree, compares it, and exchanges only the children of its
// link, so the station and link objects themselves survive. Up to TransferItems the live tree is
// untouched, and each earlier return leaves the plant as it was.
int KOB_BuildStrategy::Update(const TOM_String& itemId)
{
    KOC_DataTreeGuard guard;
    DTS_Root* root_p = Root();
    DTS_TagBase* node_p = KOC_ConfigManagerTask::GetTagBaseByItemId(itemId, root_p);
    DTS_TagGroup* resource_p = node_p != nullptr ? node_p->TagGroup() : nullptr;
    if (resource_p == nullptr) {
        KO_LogError(FormatNamed(Txt::CfgUpdateNotFound, itemId), Txt::Empty);
        return kResultNotFound;
    }
    // A resource without a link has no children to exchange.
    auto* realResource_p = dynamic_cast<DTS_Resource*>(resource_p);
    DTS_KKLink* link_p = realResource_p != nullptr ? realResource_p->Link() : nullptr;
    if (link_p == nullptr || resource_p->Parent() != root_p) {
        KO_LogError(FormatNamed(Txt::CfgUpdateAborted, itemId), Txt::Empty);
        return kResultAborted;
    }
    // Destroyed on every way out, the holder first.
    DTS_Root tmpRoot;
    auto* tmpResource_p = new DTS_Resource(&tmpRoot, kTmpResourceName, true);
    const bool tmpOk = tmpRoot.Add(resource_p->Index(), tmpResource_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(tmpOk, kKobAssertError);
    // Takes the old children during the exchange and keeps them alive until Update returns, after
    // the device side has received the new ones. The guard was declared first and is released
    // last, so they are also destroyed under it.
    DTS_TagGroup holder(nullptr, kHolderName, false);

    if (!RebuildResource(resource_p, tmpResource_p)) {
        return kResultAborted;
    }
    DTS_KKLink* tmpLink_p = tmpResource_p->Link();
    if (tmpLink_p == nullptr) {
        KO_LogError(FormatNamed(Txt::CfgUpdateAborted, itemId), Txt::Empty);
        return kResultAborted;
    }
    // An unchanged list ends here, so the station is not stopped and started for nothing.
    if (!NeedUpdate(resource_p, tmpResource_p)) {
        KO_LogInfo(FormatNamed(Txt::CfgUpdateUpToDate, itemId), Txt::Empty);
        return kResultUpToDate;
    }
    // Has to run while both trees are whole: after the exchange, resource_p would hold the new
    // tags and the old ones would be in the holder.
    TransferItems(resource_p, tmpResource_p);

    KOD_DeviceStrategy* strategy_p = DeviceStrategy();
    if (strategy_p != nullptr) {
        strategy_p->PreDeleteConfiguration(resource_p);
    }
    const bool removeOk = root_p->Remove(resource_p);
    KO_ASSERT(removeOk, kKobAssertError);
    if (strategy_p != nullptr) {
        strategy_p->StartOnlineConfiguration();
    }
    // The order matters: the old children must leave link_p before the new ones come in, because
    // SwapChildren demands an empty destination.
    SwapChildren(link_p, &holder);
    SwapChildren(tmpLink_p, link_p);
    const bool addOk = root_p->Add(resource_p->Index(), resource_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(addOk, kKobAssertError);
    root_p->UpdateMaps();
    if (strategy_p != nullptr) {
        strategy_p->NewConfiguration(resource_p);
    }
    KO_LogInfo(FormatNamed(Txt::CfgUpdateSuccessful, itemId), Txt::Empty);
    return kResultDone;
}

// Renames the element together with the property nodes whose names follow it. The index stays the
// same and no device call is made.
bool KOB_BuildStrategy::ChangeName(DTS_TagBase* element_p, const TOM_String& newName)
{
    KOC_DataTreeGuard guard;
    KO_ASSERT_AS(!newName.isEmpty(), "!newName.IsEmpty()", kKobAssertError);
    KO_ASSERT(element_p, kKobAssertError);
    KO_ASSERT(element_p->Parent(), kKobAssertError);
    // A name already in use below the same parent is refused before anything is changed; the
    // element's own present name counts as in use too.
    if (element_p->Parent()->FindByName(newName) != nullptr) {
        return false;
    }
    if (DTS_TagGroup* group_p = element_p->TagGroup()) {
        if (DTS_TagBase* properties_p = group_p->Child(DTS_TagGroup::PROPERTY_CONTAINER_INDEX)) {
            // The property container of a group is named after the group with a suffix, so it has
            // to change with it.
            properties_p->SetName(newName + Txt::PropertiesSuffix);
        }
    }
    if (DTS_TagGroup* properties_p = TagPropertyGroup(element_p)) {
        // The property group of a tag bears the tag's plain name, without a suffix.
        properties_p->SetName(newName);
    }
    element_p->SetName(newName);
    PostTreeChanged(element_p);
    return true;
}

// Moves an element to a free index below the same parent. To move a tag from 5 to 9, child 9 must
// not exist; the station then leaves, the tag's property group moves from 5 to 9, the tag follows,
// and the station returns. An index in use gives false with nothing changed.
bool KOB_BuildStrategy::ChangeIndex(DTS_TagBase* element_p, uint32_t newIndex)
{
    KOC_DataTreeGuard guard;
    KO_ASSERT_AS(element_p, "element_p", kKobAssertError);
    KO_ASSERT_AS(element_p->Parent(), "element_p->Parent()", kKobAssertError);
    DTS_TagGroup* parent_p = element_p->Parent();
    if (parent_p->Child(newIndex) != nullptr) {
        return false;
    }
    // Looked up now because the climb to the root needs the element to be still attached.
    DTS_TagGroup* resource_p = FindResource(element_p);
    RemoveElement(resource_p, element_p);
    // The property group is keyed by its tag's index in the property container.
    if (DTS_TagGroup* properties_p = TagPropertyGroup(element_p)) {
        // The container is read before the removal, since it is needed for the add once the group
        // is detached.
        DTS_TagGroup* container_p = properties_p->Parent();
        const bool removeOk = container_p->Remove(properties_p);
        KO_ASSERT(removeOk, kKobAssertError);
        const bool addOk = container_p->Add(newIndex, properties_p) == DTS_TagGroup::TAG_ADD_OK;
        KO_ASSERT(addOk, kKobAssertError);
    }
    // Called before the element is added under its new index.
    element_p->NotifyItems(true);
    if (element_p != resource_p) {
        // A resource has left its parent, the root, already.
        const bool removeOk = parent_p->Remove(element_p);
        KO_ASSERT(removeOk, kKobAssertError);
    }
    // For a station, parent_p is the root, so this add already brings it back, and InsertElement
    // only updates the maps and announces it.
    const bool addOk = parent_p->Add(newIndex, element_p) == DTS_TagGroup::TAG_ADD_OK;
    KO_ASSERT(addOk, kKobAssertError);
    InsertElement(resource_p, element_p);
    PostTreeChanged(element_p);
    return true;
}

// Gives each link a block of maxCountOfPools ids, so equal remote ids on two links do not clash.
// If the block were 100, pool 7 on link 2 would become 207, and on link 0 it would stay 7. The
// assertions keep the remote id inside its block; without that limit, ids of neighbouring links
// could overlap.
uint32_t KOB_BuildStrategy::CreateLocalPoolId(uint32_t linkId, uint32_t remotePoolId)
{
    KO_ASSERT(linkId < maxCountOfLinks, kKobAssertError);
    KO_ASSERT(remotePoolId < maxCountOfPools, kKobAssertError);
    return remotePoolId + maxCountOfPools * linkId;
}

// Notes
// 1. The new object comes out of the factory attached in the tree. It is
//    taken out again at once, so that the resource the device side is told
//    to delete is the one it knows; then the resource leaves, the object
//    goes in, and the resource comes back. A new station is its own
//    resource and is only announced.
