// bench_opc_kob: a controller's bus-communication list of 1,024 or 8,192
// variables (read-only, write-only and read/write; BOOL, UINT and Real; both
// address ranges) read into a fresh link, beside making the same pools,
// tags, placeholders and properties directly with the data-tree classes.
#include "Brand_Kit.h"
#include "DTS_EnPool.h"
#include "DTS_EnRWTag.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "KOB_BuildStrategy.h"
#include "KOB_Buscom.h"
#include "KOB_Properties.h"
#include "KOB_Subscriber.h"
#include "KOC_ConfigManagerTask.h"
#include "KO_Log.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both the builder and MakePools derive the local pool ids from this node id, so RecipeFor finds
// the pools again with it.
constexpr uint32_t kNodeId = 5;
constexpr uint32_t kProperties[] = {1, 2, 3, 4, 5, 6, 101};

// The next free address of a space (0-2047, then 4096-8191), `step` apart.
uint32_t NextAddress(uint32_t& next, uint32_t step)
{
    // The jump happens on the call after the first range is used up: with step 2 the addresses run
    // 2044, 2046, 4096. The upper end is not checked, so the caller's count must keep within 8191.
    if (next > 2047 && next < 4096) {
        next = 4096;
    }
    const uint32_t address = next;
    next += step;
    return address;
}

// The list of `count` variables, written once per size.
class ListFile
{
public:
    explicit ListFile(int count)
    {
        iPath = iDir.filePath("plc.txt");
        QFile file(iPath);
        file.open(QIODevice::WriteOnly);
        file.write("FileType=BUSCOM\r\nTypeVersion=1.0\r\n");
        uint32_t nextWord = 0;
        uint32_t nextBit = 0;
        char line[96];
        for (int i = 0; i < count; ++i) {
            // Three in eight are words, each given two addresses for a Real.
            const bool word = i % 8 < 3;
            const char* type = word ? (i % 2 == 0 ? "UINT" : "Real") : "BOOL";
            const uint32_t address = word ? NextAddress(nextWord, 2) : NextAddress(nextBit, 1);
            const std::string text = std::to_string(address);
            // The remainder of i by 3 picks the access: 0 fills the read address only, 1 the write
            // address only, 2 both with the same address. So i = 0 gives "Var_00000,UINT,0,,", i =
            // 1 "Var_00001,Real,,2," and i = 2 "Var_00002,UINT,4,4,".
            const char* read = i % 3 != 1 ? text.c_str() : "";
            const char* write = i % 3 != 0 ? text.c_str() : "";
            const int size = std::snprintf(line, sizeof line, "Var_%05d,%s,%s,%s,\r\n", i, type,
                                           read, write);
            file.write(line, size);
        }
    }
    TOM_String Path() const { return TOM_String(iPath); }

private:
    // Removes the directory and the list in it when destroyed, so the path is good only as long as
    // this object lives.
    QTemporaryDir iDir;
    QString iPath;
};

const ListFile& List(int count)
{
    static std::map<int, std::unique_ptr<ListFile>> lists;
    // A size asked for the first time gets a null entry here, which is filled below. The entries
    // stay until the program ends, and the files with them.
    std::unique_ptr<ListFile>& list = lists[count];
    if (!list) {
        list = std::make_unique<ListFile>(count);
    }
    return *list;
}

// A root with the controller whose link is the hook.
struct Controller {
    Controller()
    {
        // The members are initialized before this body runs, so root can be handed over as the
        // parent and link_p filled in through its address.
        resource_p = KOB_Subscriber::CreateSubscriber(&root, "Plc", kNodeId,
                                                      KOB_Builder::kFileTypeBuscom, TOM_String(),
                                                      TOM_String(), TOM_String(), 0, &link_p);
    }
    DTS_Root root;
    DTS_Resource* resource_p = nullptr;
    DTS_KKLink* link_p = nullptr;
};

// What one descriptor of a built pool is: enough to make it again.
struct Descriptor {
    uint32_t id;
    TOM_String name;
    VARTYPE type;
    uint32_t rights;
    bool visible;
    bool rwTag;     // the read half of a read/write variable
    bool writeHalf; // its write half
    uint32_t busAddress;
};
struct Recipe {
    std::vector<Descriptor> read;
    std::vector<Descriptor> write;
};

// Reads the facts back from the finished tags, so the baseline repeats what the builder made and
// not what the list says. The pool must not be null.
std::vector<Descriptor> RecipeOf(DTS_EnPool* pool_p)
{
    std::vector<Descriptor> recipe;
    for (const auto& [index, node_p] : pool_p->Children()) {
        DTS_EnTag* tag_p = node_p->EnTag();
        if (tag_p == nullptr) {
            continue;
        }
        // The type is that of the tag's current value, which is why MakeTag has to give each new
        // tag a value of the same type.
        recipe.push_back({index, tag_p->Name(), tag_p->Value().vt, tag_p->AccessRights(),
                          tag_p->IsVisibleByBrowser(), dynamic_cast<DTS_EnRWTag*>(tag_p) != nullptr,
                          dynamic_cast<DTS_EnRWWriteTag*>(tag_p) != nullptr,
                          tag_p->BuscomAddress()});
    }
    return recipe;
}

// The pools the builder makes of the list, read once per size.
const Recipe& RecipeFor(int count)
{
    static std::map<int, Recipe> recipes;
    auto found = recipes.find(count);
    if (found == recipes.end()) {
        // Declared before the controller, so the tree is also torn down while the guard is still
        // held.
        KOC_DataTreeGuard guard;
        Controller controller;
        KOB_Buscom builder(List(count).Path());
        builder.Build(controller.link_p, TOM_String());
        Recipe recipe;
        // 1 is the read pool and 2 the write pool, the same numbers that MakePools gives its own
        // pools.
        recipe.read = RecipeOf(dynamic_cast<DTS_EnPool*>(
            controller.link_p->Child(KOB_BuildStrategy::CreateLocalPoolId(kNodeId, 1))));
        recipe.write = RecipeOf(dynamic_cast<DTS_EnPool*>(
            controller.link_p->Child(KOB_BuildStrategy::CreateLocalPoolId(kNodeId, 2))));
        found = recipes.emplace(count, std::move(recipe)).first;
    }
    return found->second;
}

// The tag of one descriptor with the fields the builder gives it.
void MakeTag(DTS_EnPool* pool_p, const Descriptor& descriptor, DTS_EnTag* tag_p)
{
    tag_p->SetAccessRights(descriptor.rights);
    tag_p->SetEUType(DTS_Tag::EU_NONE);
    tag_p->UpdateScaling();
    tag_p->SetHelpContext(IDS_HELP_CONTEXT_VARIABLE_BUSCOM);
    VARIANT value;
    VariantInit(&value);
    // Changing an empty variant to the wanted type yields that type's zero, such as false for
    // VT_BOOL or 0.0 for VT_R4.
    VariantChangeType(&value, &value, 0, descriptor.type);
    tag_p->SetValue(&value);
    (void)tag_p->SetDDType(descriptor.type == VT_BOOL ? DTS_EnTag::DD_BOOL : DTS_EnTag::DD_WORD,
                           descriptor.type == VT_R4);
    pool_p->Add(descriptor.id, tag_p);
    if (descriptor.rights == 0) {
        return; // a placeholder
    }
    tag_p->SetRemoteDescrID(descriptor.id);
    // Nothing is lost in the cast, as the list's addresses end at 8191.
    tag_p->SetBuscomAddress(static_cast<uint16_t>(descriptor.busAddress));
    tag_p->SetElementType(KOB_Buscom::kTagElementType);
    VARIANT empty;
    VariantInit(&empty);
    for (uint32_t property : kProperties) {
        KOB_Properties::AddProperty(tag_p, property, empty, TOM_String(), true);
    }
    tag_p->SetDescription("BUSCOM");
}

// Makes the write pool's tags first, because the constructor of a read/write tag takes its write
// half.
void MakePools(DTS_KKLink* link_p, const Recipe& recipe)
{
    auto* read_p = new DTS_EnPool(link_p, "Read", false);
    auto* write_p = new DTS_EnPool(link_p, "Write", false);
    std::map<uint32_t, DTS_EnRWWriteTag*> halves; // by bus address
    for (const Descriptor& descriptor : recipe.write) {
        DTS_EnTag* tag_p = nullptr;
        if (descriptor.writeHalf) {
            auto* half_p = new DTS_EnRWWriteTag(write_p, descriptor.name, false);
            // Words and bits are numbered separately, so an address alone is ambiguous: Var_00017
            // (Real) and Var_00023 (BOOL) are both read/write at address 14. The offset lies above
            // any 16-bit address and keeps them apart, as keys 14 and 65550.
            halves[descriptor.busAddress + (descriptor.type == VT_BOOL ? 0x10000u : 0u)] = half_p;
            tag_p = half_p;
        } else {
            tag_p = new DTS_EnTag(write_p, descriptor.name, descriptor.visible);
        }
        MakeTag(write_p, descriptor, tag_p);
    }
    for (const Descriptor& descriptor : recipe.read) {
        // The key must be formed just as in the loop above. A key that is not in the map would add
        // a null half instead of failing.
        DTS_EnTag* tag_p =
            descriptor.rwTag
                ? new DTS_EnRWTag(read_p, descriptor.name,
                                  halves[descriptor.busAddress +
                                         (descriptor.type == VT_BOOL ? 0x10000u : 0u)],
                                  true)
                : new DTS_EnTag(read_p, descriptor.name, descriptor.visible);
        MakeTag(read_p, descriptor, tag_p);
    }
    for (auto [pool_p, remote] : {std::pair{read_p, 1u}, std::pair{write_p, 2u}}) {
        pool_p->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
        // Remote id 1 gives direction 0 for the read pool, 2 gives direction 1 for the write pool.
        pool_p->SetDirection(remote - 1);
        pool_p->SetRemotePoolID(remote);
        link_p->Add(KOB_BuildStrategy::CreateLocalPoolId(kNodeId, remote), pool_p);
    }
}

void BM_BuscomBuild(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // Writes the list if need be, before any timing starts.
    const TOM_String path = List(count).Path();
    KO_LogMemorySink log; // a bad line would show here
    KO_LogSink* previous = KO_SetLogSink(&log);
    KOC_DataTreeGuard guard;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a link without pools; making it and tearing it down are kept out of
        // the time.
        auto controller = std::make_unique<Controller>();
        state.ResumeTiming();
        // Constructed within the timed part, so whatever it does with the file counts as well.
        KOB_Buscom builder(path);
        if (!builder.Build(controller->link_p, TOM_String()))
            state.SkipWithError("build failed");
        state.PauseTiming();
        controller.reset();
        state.ResumeTiming();
    }
    // The sink is a local object, so the previous one must be back in place before this function
    // returns.
    KO_SetLogSink(previous);
    if (!log.Lines().empty())
        state.SkipWithError(log.Lines().front().text.c_str());
    // The time reported is for a whole list; divide by this for the time per variable.
    state.counters["variables"] = count;
}
// 8192 is the most the addresses allow: its 3072 words take two each, 6144 in all, which is
// exactly 2048 + 4096. The 1024 list stays within the first range.
BENCHMARK(BM_BuscomBuild)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

void BM_BuscomBuild_Baseline(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // Called ahead of the guard below, since a first call takes a guard of its own and runs the
    // real builder, neither of which belongs in the measured loop.
    const Recipe& recipe = RecipeFor(count);
    KOC_DataTreeGuard guard;
    for (auto _ : state) {
        state.PauseTiming();
        auto controller = std::make_unique<Controller>();
        state.ResumeTiming();
        MakePools(controller->link_p, recipe);
        state.PauseTiming();
        controller.reset();
        state.ResumeTiming();
    }
    state.counters["variables"] = count;
}
BENCHMARK(BM_BuscomBuild_Baseline)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

} // namespace
