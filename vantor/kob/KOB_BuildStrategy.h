// KOB_BuildStrategy: the one configuration strategy of vantor. As the
// KOC_ConfigStrategy that the configuration manager task runs, it adds and
// updates resources and removes elements; as static operations it chooses
// the builder of a configuration file, opens, saves and closes the whole
// configuration, and carries out the edits of a loaded configuration that
// the detail view asks for. It tells the device strategy what appears,
// changes or leaves, always in the same order: PreDeleteConfiguration
// while a leaving resource is still in the tree, then out of the tree, then
// StartOnlineConfiguration; NewConfiguration once an entering resource is
// in the tree and the root's maps are rebuilt.
#ifndef KOB_BUILDSTRATEGY_H
#define KOB_BUILDSTRATEGY_H

#include "KOC_ConfigStrategy.h"
#include "TOM_String.h"

#include <cstdint>

class DTS_Item;
class DTS_Resource;
class DTS_Root;
class DTS_TagBase;
class DTS_TagGroup;
class KOB_Builder;
class KOD_DeviceStrategy;
class KOF_FileHandler;

class KOB_BuildStrategy : public KOC_ConfigStrategy
{
public:
    // Results of Update, Add, Remove and Insert.
    static constexpr int kResultDone = 0;
    static constexpr int kResultUpToDate = 1;
    static constexpr int kResultAborted = 2;
    static constexpr int kResultNotFound = 4;

    KOB_BuildStrategy() = default;
    ~KOB_BuildStrategy() override;

    // Binds the strategy to the task (not null). True.
    bool Initialize(KOC_ConfigManagerTask* configManager_p) override;
    // Rebuilds the resource `itemId` names from its update file and puts it
    // in place of the old one, its link keeping its identity and the OPC
    // items of its tags moving to the new tags of the same names. 0 done, 1
    // up to date (nothing changes), 2 aborted (nothing changes), 4 not found.
    int Update(const TOM_String& itemId) override;
    // Builds the resource `name` (all resources when empty) of the
    // configured resource list ("Cfgfile") into the root. 0, 2 or 4.
    int Add(const TOM_String& name) override;
    // Removes the element `itemId` names: an OPC item property leaves
    // without the device side being told; a resource leaves the running
    // configuration; any other element takes its resource out of the
    // running configuration and back without it. Takes the data-tree lock.
    // 0 done, 4 not found.
    int Remove(const TOM_String& itemId) override;
    // Creates the object `insertText` names below `logicalParent_p` (not
    // null; IP_ConfigInfo::CreateDTSObject) and puts the resource it joins
    // back into the running configuration with it; a new station is only
    // announced. The caller holds the data-tree lock. 0 done, 2 aborted
    // (nothing changes: the text names nothing that can be made there).
    int Insert(DTS_TagBase* logicalParent_p, const TOM_String& insertText) override;

    // The builder of `fileName` by its "FileType" line, or of a
    // bus-communication list by its generator line; null (logged) when the
    // file cannot be opened, names no known type or a version above 1.0.
    // The caller owns the builder.
    static KOB_Builder* CreateBuilder(const TOM_String& fileName);
    // Reads on in `file` to the "TypeVersion" line: true when it holds a
    // version major.minor with major <= maxMajor and minor <= maxMinor;
    // otherwise false, logged against `fileName`.
    static bool CheckTypeVersion(KOF_FileHandler& file, const TOM_String& fileName,
                                 uint32_t maxMajor, uint32_t maxMinor);
    // One Error line: "<file>:" then, when `line_p` is given, the line in
    // double quotes and a comma, then the message.
    static void ReportFileError(const TOM_String& fileName, const TOM_String& message,
                                const TOM_String* line_p = nullptr);
    // `format` with its "%s" replaced by `name`, or by "Root" when `name` is
    // empty.
    static TOM_String FormatNamed(const TOM_String& format, const TOM_String& name);

    // Replaces the configuration by the one in `fileName` (a resource list
    // or an all-in-one XML file). The old configuration is closed first, so
    // that a failed open leaves an empty one. Takes the data-tree lock.
    static bool Open(const TOM_String& fileName);
    // Writes the configuration as the resource list `fileName` (empty: the
    // files the resources name). Takes the data-tree lock.
    static bool Save(const TOM_String& fileName);
    // Removes the whole configuration, resets the server options and posts
    // the feedback; the root is empty afterwards. Takes the data-tree lock.
    // True.
    static bool Close();
    // Whether the root has a child. Takes the data-tree lock.
    static bool HasUseableConfig();
    // Builds the resource `name` (all when empty) of the configured resource
    // list below `hook_p` (a group). The caller holds the data-tree lock.
    static bool BuildSubscriber(DTS_TagBase* hook_p, const TOM_String& name);

    // The steps of Update; the caller holds the data-tree lock. Rebuilds
    // `resource_p` from its update file into a link "tmplink" below
    // `target_p`: false (logged) when the file is of another kind or does
    // not build.
    static bool RebuildResource(DTS_TagGroup* resource_p, DTS_TagGroup* target_p);
    // Whether the EnTags below the two groups differ in number or, pair by
    // pair in tree order, in their configuration.
    static bool NeedUpdate(DTS_TagGroup* resource_p, DTS_TagGroup* target_p);
    // Hands the properties and the attached items of every EnTag below
    // `resource_p` to the EnTag of the same name (letter case ignored)
    // below `target_p`.
    static void TransferItems(DTS_TagGroup* resource_p, DTS_TagGroup* target_p);
    // Moves every child of `source_p` under its index into `destination_p`,
    // which must be empty.
    static void SwapChildren(DTS_TagGroup* source_p, DTS_TagGroup* destination_p);

    // The resource of `element_p` (not null, not the root, below the
    // root): the root's child named as its item id when there is one, else
    // its ancestor directly below the root (itself when it is there). The
    // caller holds the data-tree lock.
    static DTS_TagGroup* FindResource(DTS_TagBase* element_p);
    // Takes the resource out of the running configuration: the device side
    // is told before it leaves the root, and after. `element_p` is the
    // element the change is about. The caller holds the data-tree lock.
    // True.
    static bool RemoveElement(DTS_TagGroup* resource_p, DTS_TagBase* element_p);
    // Puts the resource back: into the root under its index unless it is
    // `element_p` itself (which the caller has put there), then the device
    // side is told of it. The caller holds the data-tree lock. True.
    static bool InsertElement(DTS_TagGroup* resource_p, DTS_TagBase* element_p);

    // Hand a request to the configuration manager task and return at once;
    // the task runs them in the order sent and posts the feedback (update
    // 4, remove 5, insert 3) with the result. SendInsert takes a reference
    // of its own to the node `item` refers to (a detached one when `item`
    // is detached: the node was removed meanwhile).
    static void SendUpdate(const TOM_String& itemId);
    static void SendRemove(const TOM_String& itemId);
    static void SendInsert(const TOM_String& insertText, const DTS_Item& item);

    // Renames `element_p` (not null, with a parent) to `newName` (not
    // empty) under the data-tree lock, together with the groups that hold
    // its OPC item properties. False, and nothing changes, when a child of
    // the parent (the element itself included) has that name in any letter
    // case.
    static bool ChangeName(DTS_TagBase* element_p, const TOM_String& newName);

    // Moves `element_p` (not null, with a parent) to `newIndex` in its
    // parent under the data-tree lock, a tag together with its property
    // group; its resource leaves the running configuration before and comes
    // back after, and the operator window is told the element's item id.
    // False, and nothing changes, when the parent holds a child under that
    // index (the element itself included).
    static bool ChangeIndex(DTS_TagBase* element_p, uint32_t newIndex);

    // Link ids and remote pool ids that local pool ids are formed from.
    // Event number of the feedback that tells the operator window the tree
    // was changed by the build strategy (text: the item id).
    static constexpr int32_t kFeedbackTreeChanged = 2;
    static constexpr uint32_t maxCountOfLinks = 127;
    static constexpr uint32_t maxCountOfPools = 22;
    // The local pool id of a pool: remotePoolId + 22 x linkId. A link id of
    // 127 or more or a remote pool id of 22 or more is an internal error;
    // IsLocalPoolIdValid tells beforehand.
    static uint32_t CreateLocalPoolId(uint32_t linkId, uint32_t remotePoolId);
    static bool IsLocalPoolIdValid(uint32_t linkId, uint32_t remotePoolId)
    {
        return linkId < maxCountOfLinks && remotePoolId < maxCountOfPools;
    }

private:
    // The root and the device strategy (may be null) of the bound task.
    DTS_Root* Root() const;
    KOD_DeviceStrategy* DeviceStrategy() const;
    // Takes the root's child `child_p` out of the configuration with the
    // device calls of a removal and deletes it.
    static void RemoveResource(DTS_Root* root_p, KOD_DeviceStrategy* strategy_p,
                               DTS_TagBase* child_p);
    // Removes and deletes every child of the root; rebuilds its maps.
    static void ClearRoot(DTS_Root* root_p);
    // A request of `signal` carrying a copy of `name` and a new strategy
    // (KOC_ConfigInsertMsg for an insert, with `item_p`), sent to the
    // configuration manager task.
    static void SendRequest(uint32_t signal, const TOM_String& name, DTS_Item* item_p);
};

#endif
