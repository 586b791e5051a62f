// Number texts that the detail view's setters accept.
#ifndef DTS_TEXT_INTERNAL_H
#define DTS_TEXT_INTERNAL_H

#include "TOM_String.h"

#include <cstdint>

// A non-empty run of decimal digits that fits 32 bits, nothing else: no
// sign, no blanks.
inline bool DTS_ParseDecimal(const TOM_String& text, uint32_t& number)
{
    return text.ParseUnsigned(number);
}

#endif
