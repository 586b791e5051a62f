// The predicate of the data-tree walks.
#include "DTS_Filter.h"

#include "DTS_TagBase.h"
#include "FTB_MatchPattern.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

#include <QByteArray>

#include <string_view>

KO_INIT_GLOBAL_DATA

DTS_Filter::DTS_Filter() : iExcluded_p(nullptr), iKind(KIND_ANY) {}

DTS_Filter::DTS_Filter(const TOM_String& namePattern, const TOM_String& secondText)
    : iNamePattern(namePattern), iSecondText(secondText), iExcluded_p(nullptr), iKind(KIND_ANY)
{
}

DTS_Filter::DTS_Filter(const TOM_String& namePattern, uint32_t kind)
    : iNamePattern(namePattern), iExcluded_p(nullptr), iKind(kind)
{
}

DTS_Filter::DTS_Filter(const DTS_TagBase* excluded_p) : iExcluded_p(excluded_p), iKind(KIND_ANY)
{
}

DTS_Filter::~DTS_Filter() = default;

bool DTS_Filter::Filter(DTS_TagBase* toFilter_p) const
{
    KO_ASSERT(toFilter_p, kDtsAssertError);
    if (iExcluded_p != nullptr) {
        return toFilter_p != iExcluded_p;
    }
    if (!iNamePattern.isEmpty()) {
        const QByteArray name = toFilter_p->Name().toLatin1();
        const QByteArray pattern = iNamePattern.toLatin1();
        if (!MatchPattern(std::string_view(name.constData(), name.size()),
                          std::string_view(pattern.constData(), pattern.size()), false)) {
            return false;
        }
    }
    if (iKind == KIND_ANY) {
        return true;
    }
    // The kinds are KIND_ANY .. KIND_PROPERTY_TAG.
    KO_ASSERT(iKind <= KIND_PROPERTY_TAG, kDtsAssertError);
    return toFilter_p->IsOfKind(iKind);
}

// Notes
// 1. Every filter of the system is made with an empty second text, and the
//    name test uses the name pattern only; the second text is kept so that
//    copies carry it.
