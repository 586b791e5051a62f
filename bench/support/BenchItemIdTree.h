// The tree of the item-id benchmarks: 50,000 tags, 40 stations with 4
// pools of 250 tags each, and one station with a single pool of 10,000
// tags, below a root the benchmark gives, with the item id of every tag
// (all of them, those of the first small pool, those of the big pool).
#ifndef BENCH_ITEM_ID_TREE_H
#define BENCH_ITEM_ID_TREE_H

#include "DTS_EnPool.h"
#include "DTS_KKLink.h"
#include "DTS_Root.h"
#include "DTS_Tag.h"
#include "KOC_ConfigManagerTask.h"

#include <cstdio>
#include <string>
#include <vector>

struct BenchItemIds {
    std::vector<TOM_String> itemIds;       // as the tree gives them
    std::vector<std::string> lowerCased;   // for a baseline of a plain map
};

class BenchItemIdTree
{
public:
    static constexpr int kStations = 40;
    static constexpr int kPoolsPerStation = 4;
    static constexpr int kTagsPerPool = 250;
    static constexpr int kBigPoolTags = 10000;

    // Builds the stations below `root` (under the data-tree lock); each tag
    // made is passed to `remember` with the ids list of its small or big
    // pool, or null.
    template <class Remember>
    static void Build(DTS_Root& root, Remember&& remember)
    {
        KOC_DataTreeGuard guard;
        char name[32];
        for (int station = 0; station <= kStations; ++station) {
            std::snprintf(name, sizeof name, "Station%02d", station);
            auto* resource = new DTS_TagGroup(&root, name, true);
            root.Add(static_cast<uint32_t>(station + 1), resource);
            auto* link = new DTS_KKLink(resource, "Link", false);
            resource->Add(static_cast<uint32_t>(station + 1), link);
            const bool big = station == kStations;
            for (int pool = 0; pool < (big ? 1 : kPoolsPerStation); ++pool) {
                std::snprintf(name, sizeof name, big ? "BigPool" : "Pool%d", pool);
                auto* group = new DTS_EnPool(link, name, true);
                link->Add(static_cast<uint32_t>(22 * (station + 1) + pool), group);
                const int tags = big ? kBigPoolTags : kTagsPerPool;
                for (int index = 0; index < tags; ++index) {
                    std::snprintf(name, sizeof name, "Tag%05d", index);
                    auto* tag = new DTS_Tag(group, name, true);
                    group->Add(static_cast<uint32_t>(index + 1), tag);
                    remember(tag, big ? 2 : station == 0 && pool == 0 ? 1 : 0);
                }
            }
        }
        root.UpdateMaps();
    }

    // The tree built once below the process's own root (the configuration
    // manager's), for every benchmark of a program: its tags in order and
    // their item ids.
    struct Plant {
        std::vector<DTS_Tag*> tags;
        std::vector<TOM_String> itemIds;
    };
    static const Plant& Shared()
    {
        static const Plant plant = [] {
            Plant made;
            Build(*gConfigManagerTask.Root(), [&made](DTS_Tag* tag, int) {
                made.tags.push_back(tag);
                made.itemIds.push_back(tag->ItemId());
            });
            return made;
        }();
        return plant;
    }
};

#endif
