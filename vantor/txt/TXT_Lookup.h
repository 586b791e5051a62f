// The lookups that pick a catalogue text by a number: the titles of the
// detail columns and the error strings of the OPC server's result codes.
#ifndef TXT_LOOKUP_H
#define TXT_LOOKUP_H

#include <cstdint>

#include "TXT_Catalogue.h"
#include "wb/ole/Ole_Error.h"

// The server's own results of an item write that the item's state refuses.
constexpr HRESULT KOS_E_QUALITY_CONFIG_ERROR = static_cast<HRESULT>(0xC0041000u);
constexpr HRESULT KOS_E_QUALITY_COMM_FAILURE = static_cast<HRESULT>(0xC0041001u);
constexpr HRESULT KOS_E_QUALITY_DEVICE_FAILURE = static_cast<HRESULT>(0xC0041002u);
constexpr HRESULT KOS_E_QUALITY_NOT_CONNECTED = static_cast<HRESULT>(0xC0041003u);
constexpr HRESULT KOS_E_QUALITY_NOT_GOOD = static_cast<HRESULT>(0xC0041004u);
constexpr HRESULT KOS_E_ITEM_REMOVED = static_cast<HRESULT>(0xC0041005u);

namespace Txt {

// The title of detail column `column` (1 Name ... 26 Message), or null for a
// number that has no title: 5, 22, 23 and every number outside 1 to 26.
const TOM_String* DetailHeader(uint32_t column);

// The error string of a result code: the general COM results, the OPC Data
// Access results and the server's own item write results; "Unknown." for
// any other code.
const TOM_String& ErrorString(HRESULT code);

} // namespace Txt

#endif
