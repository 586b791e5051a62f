// Number texts that the detail view's setters accept.
#ifndef DTS_TEXT_INTERNAL_H
#define DTS_TEXT_INTERNAL_H

#include "TOM_String.h"

#include <cstdint>

// A non-empty run of decimal digits that fits 32 bits, nothing else: no
// sign, no blanks.
inline bool DTS_ParseDecimal(const TOM_String& text, uint32_t& number)
{
    if (text.isEmpty()) {
        return false;
    }
    uint64_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c.unicode() - u'0');
        if (value > UINT32_MAX) {
            return false;
        }
    }
    number = static_cast<uint32_t>(value);
    return true;
}

#endif
