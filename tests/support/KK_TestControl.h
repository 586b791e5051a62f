// A controller network control object of its own, for the kk tests, the
// fuzz targets and the benchmarks: a variable memory and a data dictionary
// of its own, over the process's flash image.
#ifndef KK_TEST_CONTROL_H
#define KK_TEST_CONTROL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "DD_DataDictionary.h"
#include "KK_Control.h"
#include "PG_FlashIf.h"
#include "TOM_VarMemory.h"

struct KK_TestControl
{
    static constexpr uint32_t kDictionaryBytes = 1u << 20;

    explicit KK_TestControl(uint32_t memoryBytes = 24u << 20)
        : area(memoryBytes / 8), memory(area.data(), memoryBytes, 10000),
          dictionaryArea(kDictionaryBytes / 8),
          dictionaryMemory(dictionaryArea.data(), kDictionaryBytes, 40000),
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

    std::vector<uint64_t> area;
    TOM_VarMemory memory;
    std::vector<uint64_t> dictionaryArea;
    TOM_VarMemory dictionaryMemory;
    std::unique_ptr<DD_DataDictionary> dictionary;
    std::unique_ptr<KK_Control> control;
};

#endif
