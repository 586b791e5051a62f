// A controller network control object of its own, for the kk tests, the
// fuzz targets and the benchmarks: a variable memory and a data dictionary
// of its own, over the process's flash image.
#ifndef KK_TEST_CONTROL_H
#define KK_TEST_CONTROL_H

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "DD_DataDictionary.h"
#include "KK_Control.h"
#include "PG_FlashIf.h"
#include "TOM_VarMemory.h"

struct KK_TestControl
{
    static constexpr uint32_t kDictionaryBytes = 1u << 20;

    explicit KK_TestControl(uint32_t memoryBytes = 24u << 20)
        : area(ZeroedArea(memoryBytes)), memory(area.get(), memoryBytes, 10000),
          dictionaryArea(ZeroedArea(kDictionaryBytes)),
          dictionaryMemory(dictionaryArea.get(), kDictionaryBytes, 40000),
          dictionary(std::make_unique<DD_DataDictionary>(dictionaryMemory)),
          control(std::make_unique<KK_Control>(memory, *dictionary, PG_FlashIf::Instance()))
    {
    }

    // Pool 1 of eight ranges of 4 bytes; false when the dictionary refuses.
    bool AddSmallPool()
    {
        bool ok = dictionary->Allocate(3, 64, 512) && dictionary->AddPool(1, "P", 128, 16, 1);
        for (uint16_t r = 0; ok && r < 8; ++r)
            ok = dictionary->AddDescriptor(1, r, 19, 4, "abcd");
        return ok;
    }

    // The areas come zeroed from calloc, as the program's own area lies in
    // zeroed static memory: the pages are zero until they are used. Filling
    // them word by word would cost every test (and fuzz input) a write of
    // 25 MB, which the thread sanitizer turns into a quarter of a second.
    struct FreeArea
    {
        void operator()(uint64_t* area) const { std::free(area); }
    };
    using Area = std::unique_ptr<uint64_t[], FreeArea>;
    static Area ZeroedArea(uint32_t bytes)
    {
        Area zeroed(static_cast<uint64_t*>(std::calloc(bytes / 8, 8)));
        if (!zeroed)
            std::abort();
        return zeroed;
    }

    Area area;
    TOM_VarMemory memory;
    Area dictionaryArea;
    TOM_VarMemory dictionaryMemory;
    std::unique_ptr<DD_DataDictionary> dictionary;
    std::unique_ptr<KK_Control> control;
};

#endif
