// The automation-value layer in one include: types and result codes, GUIDs,
// task memory, BSTR, SAFEARRAY, VARIANT with conversions, time values.
#ifndef OLE_H
#define OLE_H

#include "Ole_Types.h"
#include "Ole_Error.h"
#include "Ole_Guid.h"
#include "Ole_Memory.h"
#include "Ole_Bstr.h"
#include "Ole_SafeArray.h"
#include "Ole_Variant.h"
#include "Ole_Time.h"

#endif
