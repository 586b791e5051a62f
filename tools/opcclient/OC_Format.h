// OC_Format: the fields of opcclient's value records, appended to the line
// being built: no text of their own per field, for reads and watches of
// tens of thousands of items.
#ifndef OC_FORMAT_H
#define OC_FORMAT_H

#include <string>

#include "Com_Opc.h"

// The en-US text of `value`, as VariantChangeTypeEx to VT_BSTR gives it, in
// UTF-8 and up to its first zero; nothing for a value that has no text.
void OC_AppendValue(std::string& line, const VARIANT& value);
// The UTF-8 of `text` up to its first zero, as QString's conversion gives
// it; nothing for null.
void OC_AppendText(std::string& line, const OLECHAR* text);
// "0x00C0".
void OC_AppendQuality(std::string& line, WORD quality);
// "2026-12-12T10:11:12.345Z" (UTC); nothing for a time past the calendar's end.
void OC_AppendTime(std::string& line, const FILETIME& time);

#endif
