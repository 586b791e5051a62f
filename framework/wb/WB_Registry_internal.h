// The registry store behind WB_RegistryWrapper: one file per root key,
// loaded for every access and saved atomically after every change.
#ifndef WB_REGISTRY_INTERNAL_H
#define WB_REGISTRY_INTERNAL_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "WB_Registry.h"

namespace WB_RegistryStore {

// Outcome of an access, in the terms of the registry calls it stands for.
enum class Status {
    Ok,
    NoKey,     // the root key is unknown or the key does not exist
    NoValue,   // the key exists, the value does not
    BadValue,  // a type the store does not keep, or a number not of 4 bytes
    SaveFailed // the store file could not be written
};

// The stored type and bytes of a value.
Status Query(WB_HKEY root, const QString& key, const QString& name, uint32_t& type,
             QByteArray& data);

// Sets a value in an existing key and saves the store. Only REG_SZ and
// REG_DWORD values of exactly 4 bytes are kept.
Status Set(WB_HKEY root, const QString& key, const QString& name, uint32_t type,
           const QByteArray& data);

// Creates the key and its missing parents and saves the store.
Status CreateKey(WB_HKEY root, const QString& key);

// Removes the key with every key below it and saves the store; NoKey when
// the key does not exist. The root key itself is never removed.
Status DeleteKey(WB_HKEY root, const QString& key);

// Removes one value of a key and saves the store.
Status DeleteValue(WB_HKEY root, const QString& key, const QString& name);

// The names of the keys directly below `key` (empty: the root key), in the
// store's order; NoKey when the key does not exist.
Status SubKeys(WB_HKEY root, const QString& key, QStringList& names);

// The full paths of every key of the root, in the store's order.
QStringList KeyPaths(WB_HKEY root);

// The file that holds the root's keys; empty for an unknown root.
QString FilePath(WB_HKEY root);

} // namespace WB_RegistryStore

#endif
