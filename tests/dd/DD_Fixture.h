// A dictionary of the test's own, with its areas taken from a memory of the
// test's own, and a pool whose ranges are 4, 2 and 8 bytes long.
#ifndef DD_FIXTURE_H
#define DD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "DD_DataDictionary.h"
#include "DiagEvents.h"
#include "DiagSysLog.h"
#include "TOM_VarMemory.h"

class DdFixture : public testing::Test
{
protected:
    explicit DdFixture(uint32_t sourceSize = 1u << 20)
        : iArea(sourceSize / 8), iSource(iArea.data(), sourceSize, 10000),
          iDd(std::make_unique<DD_DataDictionary>(iSource))
    {
        DiagSysLog::Instance().Clear();
    }

    // Pool `pool` with ranges of 4, 2 and 8 bytes (types 19, 18, 20) whose
    // initial values are 0x10.., 0x20.. and 0x30.. counting up.
    void AddSmallPool(uint16_t pool)
    {
        ASSERT_TRUE(iDd->AddPool(pool, "Small", 32, 8, 1));
        const uint8_t r0[4] = {0x10, 0x11, 0x12, 0x13};
        const uint8_t r1[2] = {0x20, 0x21};
        const uint8_t r2[8] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
        ASSERT_TRUE(iDd->AddDescriptor(pool, 0, 19, 4, r0));
        ASSERT_TRUE(iDd->AddDescriptor(pool, 1, 18, 2, r1));
        ASSERT_TRUE(iDd->AddDescriptor(pool, 2, 20, 8, r2));
    }

    // The live bytes of a pool (its used length), read under its lock.
    std::vector<uint8_t> LiveBytes(uint16_t pool)
    {
        std::vector<uint8_t> bytes;
        if (DD_Pool* p = iDd->LockPool(pool)) {
            bytes.assign(p->GetData(), p->GetData() + p->GetUsedLength());
            iDd->UnlockPool(pool);
        }
        return bytes;
    }

    std::vector<DiagRecord> Events(uint32_t eventId) { return DiagEvents(eventId); }

    std::vector<uint64_t> iArea;
    TOM_VarMemory iSource;
    std::unique_ptr<DD_DataDictionary> iDd;
};

#endif
