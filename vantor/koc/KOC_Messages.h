// The signals of the configuration manager task (141000..141999) and the
// layouts of its messages. The blocks stay inside the process; the receiver
// owns the block and everything its pointers reach, and frees all of it.
#ifndef KOC_MESSAGES_H
#define KOC_MESSAGES_H

#include <cstdint>

#include "OseBaseMessage.h"
#include "Sys_Signals.h"

class DTS_Item;
class KOC_ConfigStrategy;
class KOD_DeviceStrategy;
class TOM_String;

namespace KOC_Sig {
constexpr uint32_t TakeDeviceStrategy = SysSig::VantorConfigManager + 0;   // 141000
constexpr uint32_t ConfigurationAdd = SysSig::VantorConfigManager + 3;     // 141003
constexpr uint32_t ConfigurationInsert = SysSig::VantorConfigManager + 4;  // 141004
constexpr uint32_t ConfigurationUpdate = SysSig::VantorConfigManager + 5;  // 141005
constexpr uint32_t ConfigurationRemove = SysSig::VantorConfigManager + 6;  // 141006
constexpr uint32_t DeviceStrategyTaken = SysSig::VantorConfigManager + 7;  // 141007, head only
constexpr uint32_t RangeFirst = SysSig::VantorConfigManager;
constexpr uint32_t RangeLast = SysSig::VantorConfigManager + 999;
} // namespace KOC_Sig

// 141000 from main: the device strategy (a heap object, not null) that the
// task owns from now on.
struct KOC_TakeDeviceStrategyMsg : OseBaseMessage
{
    KOD_DeviceStrategy* deviceStrategy_p;
};

// 141003, 141005, 141006: a name and the strategy made for this one request,
// both heap objects. 141004 uses the insert form below.
struct KOC_ConfigMsg : OseBaseMessage
{
    TOM_String* name_p;
    KOC_ConfigStrategy* configStrategy_p;
};

// 141004: also the reference (a heap DTS_Item) to the node to insert at.
struct KOC_ConfigInsertMsg : KOC_ConfigMsg
{
    DTS_Item* item_p;
};

#endif
