// Lookups in the module catalogue. The object holds only its selection; the
// tables are never written, so every operation may run in any thread.
#include "KOC_Quern4Info.h"

#include <cstring>

#include "KOC_Quern4Info_internal.h"

KOC_Quern4Info::KOC_Quern4Info(const char* type) : iModule_p(nullptr)
{
    if (type == nullptr) {
        return;
    }
    // The whole table is walked, so of two equal type strings the later one
    // would win; the table holds each type string once.
    for (unsigned short i = 0; gQuern4Modules[i].type != nullptr; ++i) {
        if (std::strcmp(type, gQuern4Modules[i].type) == 0) {
            iModule_p = &gQuern4Modules[i];
        }
    }
}

KOC_Quern4Info::~KOC_Quern4Info() { iModule_p = nullptr; }

bool KOC_Quern4Info::IsValid() const { return iModule_p != nullptr; }

unsigned short KOC_Quern4Info::GetCountOfTags() const
{
    return iModule_p != nullptr ? iModule_p->tagCount : 0;
}

unsigned short KOC_Quern4Info::GetTagIterator() const { return 0; }

const KOC_Quern4Info::TagInfo* KOC_Quern4Info::GetNextTag(unsigned short& iterator) const
{
    if (iModule_p == nullptr || iterator >= iModule_p->tagCount) {
        return nullptr;
    }
    return &iModule_p->tags[iterator++];
}

unsigned short KOC_Quern4Info::GetMajorVersion() { return 3; }
unsigned short KOC_Quern4Info::GetMinorVersion() { return 56; }
unsigned short KOC_Quern4Info::GetBuildVersion() { return 4; }

unsigned short KOC_Quern4Info::GetModuleIterator() { return 0; }

const KOC_Quern4Info::ModuleInfo* KOC_Quern4Info::GetNextModule(unsigned short& iterator)
{
    if (iterator >= kQuern4ModuleCount) {
        return nullptr;
    }
    return &gQuern4Modules[iterator++];
}
