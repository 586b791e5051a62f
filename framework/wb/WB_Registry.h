// WB_RegistryWrapper: reads and writes single typed values of the registry,
// 32-bit numbers and texts, each addressed by a root key, a key path and a
// value name. Every access opens the key afresh; every failed access is
// reported through the overridable ReportError, so that a subclass can log
// it. Keys are never created by a write: they come from installation
// (WB_RegistryCreateKey).
//
// The registry is a small typed store with one file per root key, kept in
// $KOVA_REGISTRY_DIR, else in the user's configuration folder (note 1 in
// WB_RegistryStore.cpp). Key paths and value names compare without regard
// to letter case; texts reach the store in their Latin-1 form.
#ifndef WB_REGISTRY_H
#define WB_REGISTRY_H

#include <cstdint>
#include <vector>

#include "TOM_String.h"

// Root keys, with the values they have always had.
using WB_HKEY = uint32_t;
constexpr WB_HKEY WB_HKEY_CLASSES_ROOT = 0x80000000u;
constexpr WB_HKEY WB_HKEY_CURRENT_USER = 0x80000001u;
constexpr WB_HKEY WB_HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr WB_HKEY WB_HKEY_USERS = 0x80000003u;

// Value types: a text with its terminating NUL, and a 4-byte number.
constexpr uint32_t WB_REG_SZ = 1;
constexpr uint32_t WB_REG_DWORD = 4;

class WB_RegistryWrapper
{
public:
    // Exit code of the stop raised by a null buffer, size or data pointer.
    static constexpr int kErrNullArgument = 0x6A;
    // Texts are read into a buffer of this many bytes, the NUL included.
    static constexpr uint32_t kStringBufferSize = 1000;

    WB_RegistryWrapper() = default;
    virtual ~WB_RegistryWrapper();

    WB_RegistryWrapper(const WB_RegistryWrapper&) = delete;
    WB_RegistryWrapper& operator=(const WB_RegistryWrapper&) = delete;

    // A REG_DWORD of exactly 4 bytes; `destination` changes only on success.
    bool ReadDword(WB_HKEY root, const TOM_String& key, const TOM_String& name,
                   uint32_t& destination);
    // A REG_SZ whose stored size (NUL included) is below kStringBufferSize;
    // the text ends at the first NUL or at the stored size, whichever comes
    // first. `destination` changes only on success.
    bool ReadString(WB_HKEY root, const TOM_String& key, const TOM_String& name,
                    TOM_String& destination);
    // Writes the 4 bytes of `value` as REG_DWORD.
    bool WriteDword(WB_HKEY root, const TOM_String& key, const TOM_String& name, uint32_t value);
    // Writes the Latin-1 text with its NUL (length + 1 bytes) as REG_SZ.
    bool WriteString(WB_HKEY root, const TOM_String& key, const TOM_String& name,
                     const TOM_String& text);

    // Reads the value into `data_p`, whose size `*size_p` gives; on success
    // `*size_p` becomes the stored size. Fails when the key or value is
    // missing, the stored type is not `expectedType` or the buffer is too
    // small. Null `data_p` or `size_p` is a caller's fault (assertion).
    bool Read(WB_HKEY root, const TOM_String& key, const TOM_String& name, uint32_t expectedType,
              void* data_p, uint32_t* size_p);
    // Sets the value to `size` bytes of `data_p` with the given type, in a
    // key that must exist. Null `data_p` is a caller's fault (assertion).
    bool Write(WB_HKEY root, const TOM_String& key, const TOM_String& name, uint32_t type,
               const void* data_p, uint32_t size);

protected:
    // Called after every failed read or write; does nothing here.
    virtual void ReportError(WB_HKEY root, const TOM_String& key, const TOM_String& name);
};

// Creates the key and every missing key above it (installation, class
// registration, tests); true when the key exists afterwards. An empty path
// names the root key, which always exists.
bool WB_RegistryCreateKey(WB_HKEY root, const TOM_String& key);

// Removes the key and every key below it (class unregistration); false
// when the key does not exist or the store cannot be saved. The root key
// (empty path) is never removed.
bool WB_RegistryDeleteKey(WB_HKEY root, const TOM_String& key);

// Removes one value of a key (the empty name is the key's default value);
// false when the key or the value does not exist.
bool WB_RegistryDeleteValue(WB_HKEY root, const TOM_String& key, const TOM_String& name);

// The file that holds the root's keys, for messages that name it; empty
// for an unknown root.
TOM_String WB_RegistryFilePath(WB_HKEY root);

// Whether the key exists; the root key always does.
bool WB_RegistryKeyExists(WB_HKEY root, const TOM_String& key);

// The names of the keys directly below `key`; false when it does not exist.
bool WB_RegistrySubKeys(WB_HKEY root, const TOM_String& key, std::vector<TOM_String>& names);

#endif
