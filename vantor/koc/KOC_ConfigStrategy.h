// KOC_ConfigStrategy: one configuration change as the operator window asks
// for it. The build strategy implements it; a request carries a fresh object
// to the configuration manager task, which binds it to itself, runs the one
// operation on its own thread and destroys it. Status 0 is success; other
// values are the implementation's failures, which it logs itself.
#ifndef KOC_CONFIGSTRATEGY_H
#define KOC_CONFIGSTRATEGY_H

class DTS_TagBase;
class KOC_ConfigManagerTask;
class TOM_String;

class KOC_ConfigStrategy
{
public:
    KOC_ConfigStrategy() = default;
    virtual ~KOC_ConfigStrategy();

    KOC_ConfigStrategy(const KOC_ConfigStrategy&) = delete;
    KOC_ConfigStrategy& operator=(const KOC_ConfigStrategy&) = delete;

    // Binds the strategy to the task (not null), through which it reaches
    // the root, the data-tree lock and the device strategy. True: ready.
    virtual bool Initialize(KOC_ConfigManagerTask* configManager_p);
    // The operations on `name`; each answers a status. The base has no
    // operation to offer and answers 0.
    virtual int Update(const TOM_String& name);
    virtual int Add(const TOM_String& name);
    virtual int Remove(const TOM_String& name);
    // Inserts `name` at `node_p` (not null).
    virtual int Insert(DTS_TagBase* node_p, const TOM_String& name);

    KOC_ConfigManagerTask* ConfigManager() const { return iConfigManager_p; }

private:
    KOC_ConfigManagerTask* iConfigManager_p = nullptr;
};

#endif
