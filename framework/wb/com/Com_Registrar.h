// Class registration: registry scripts, texts that a program holds under a
// resource id and that describe the keys and values of its classes. Run in
// register mode a script creates them in the registry store; in unregister
// mode it removes the keys it owns as whole trees and leaves shared parents
// alone. The script language is described in note 1 of Com_Registrar.cpp.
#ifndef COM_REGISTRAR_H
#define COM_REGISTRAR_H

#include <vector>

#include "TOM_String.h"
#include "wb/ole/Ole.h"

// A placeholder of a script: %NAME% stands for the text.
struct Com_Replacement
{
    const char* name;
    TOM_String text;
};

// Enters the program's script `text` (kept, not copied: a constant of the
// program) under `resourceId`; a second text for the same id replaces it.
void Com_AddRegistryScript(DWORD resourceId, const char* text);

// Runs the script of `resourceId`: HRESULT_FROM_WIN32(
// ERROR_RESOURCE_NAME_NOT_FOUND) when the program holds none, else as
// Com_RunRegistryScript.
HRESULT Com_UpdateRegistryFromResource(DWORD resourceId, bool registering,
                                       const std::vector<Com_Replacement>& replacements);

// Runs a script. S_OK when every step succeeded; E_INVALIDARG for a script
// that does not parse or names an unknown placeholder (nothing is changed
// then); REGDB_E_WRITEREGDB when the store refuses a change (registering
// stops there); HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when a key to
// remove is gone already (unregistering goes on with the others).
HRESULT Com_RunRegistryScript(const char* script, bool registering,
                              const std::vector<Com_Replacement>& replacements);

#endif
