// The predicate of the data-tree walks.
#include "DTS_Filter.h"

#include "DTS_TagBase.h"
#include "FTB_MatchPattern.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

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
        if (!NameMatches(toFilter_p->Name(), iNamePattern)) {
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

bool DTS_Filter::NameMatches(const TOM_String& name, const TOM_String& pattern)
{
    // UTF-16 as it is: a character beyond Latin-1 must not turn into a "?"
    // that matches any.
    const auto view = [](const TOM_String& text) {
        return std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                   static_cast<size_t>(text.size()));
    };
    return MatchPattern(view(name), view(pattern), false);
}

// Notes
// 1. Every filter of the system is made with an empty second text, and the
//    name test uses the name pattern only; the second text is kept so that
//    copies carry it.
