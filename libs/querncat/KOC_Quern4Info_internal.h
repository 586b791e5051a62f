// The catalogue's tables, shared between the lookups and the table source.
#ifndef KOC_QUERN4INFO_INTERNAL_H
#define KOC_QUERN4INFO_INTERNAL_H

#include "KOC_Quern4Info.h"

// Number of module types; the module table holds one more record, the
// terminator with a null type.
constexpr unsigned short kQuern4ModuleCount = 22;

extern const KOC_Quern4Info::ModuleInfo gQuern4Modules[kQuern4ModuleCount + 1];

#endif
