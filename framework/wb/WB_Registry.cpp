// Typed reads and writes of single registry values.
#include "WB_Registry.h"

#include <cstring>

#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "WB_Registry_internal.h"

KO_INIT_GLOBAL_DATA

WB_RegistryWrapper::~WB_RegistryWrapper() = default;

void WB_RegistryWrapper::ReportError(WB_HKEY, const TOM_String&, const TOM_String&) {}

bool WB_RegistryWrapper::Read(WB_HKEY root, const TOM_String& key, const TOM_String& name,
                              uint32_t expectedType, void* data_p, uint32_t* size_p)
{
    // The caller provides the buffer and its size.
    KO_ASSERT(data_p != nullptr, kErrNullArgument);
    KO_ASSERT(size_p != nullptr, kErrNullArgument);
    uint32_t type = 0;
    QByteArray data;
    bool ok = WB_RegistryStore::Query(root, key, name, type, data) ==
                  WB_RegistryStore::Status::Ok &&
              type == expectedType && static_cast<uint64_t>(data.size()) <= *size_p;
    if (!ok) {
        ReportError(root, key, name);
        return false;
    }
    memcpy(data_p, data.constData(), static_cast<size_t>(data.size()));
    *size_p = static_cast<uint32_t>(data.size());
    return true;
}

bool WB_RegistryWrapper::Write(WB_HKEY root, const TOM_String& key, const TOM_String& name,
                               uint32_t type, const void* data_p, uint32_t size)
{
    // The caller provides the bytes to store.
    KO_ASSERT(data_p != nullptr, kErrNullArgument);
    QByteArray data(static_cast<const char*>(data_p), static_cast<qsizetype>(size));
    if (WB_RegistryStore::Set(root, key, name, type, data) != WB_RegistryStore::Status::Ok) {
        ReportError(root, key, name);
        return false;
    }
    return true;
}

bool WB_RegistryWrapper::ReadDword(WB_HKEY root, const TOM_String& key, const TOM_String& name,
                                   uint32_t& destination)
{
    uint32_t value = 0;
    uint32_t size = sizeof value;
    if (!Read(root, key, name, WB_REG_DWORD, &value, &size))
        return false;
    if (size != sizeof value) {
        ReportError(root, key, name);
        return false;
    }
    destination = value;
    return true;
}

bool WB_RegistryWrapper::ReadString(WB_HKEY root, const TOM_String& key, const TOM_String& name,
                                    TOM_String& destination)
{
    char buffer[kStringBufferSize];
    uint32_t size = sizeof buffer;
    if (!Read(root, key, name, WB_REG_SZ, buffer, &size))
        return false;
    // The NUL must fit below the buffer's end (note 1).
    if (size >= kStringBufferSize) {
        ReportError(root, key, name);
        return false;
    }
    buffer[size] = '\0';
    destination = TOM_String(buffer);
    return true;
}

bool WB_RegistryWrapper::WriteDword(WB_HKEY root, const TOM_String& key, const TOM_String& name,
                                    uint32_t value)
{
    return Write(root, key, name, WB_REG_DWORD, &value, sizeof value);
}

bool WB_RegistryWrapper::WriteString(WB_HKEY root, const TOM_String& key, const TOM_String& name,
                                     const TOM_String& text)
{
    QByteArray latin1 = text.toLatin1();
    // The bytes with their terminating NUL: an empty text stores one byte.
    return Write(root, key, name, WB_REG_SZ, latin1.constData(),
                 static_cast<uint32_t>(latin1.size()) + 1);
}

bool WB_RegistryCreateKey(WB_HKEY root, const TOM_String& key)
{
    return WB_RegistryStore::CreateKey(root, key) == WB_RegistryStore::Status::Ok;
}

bool WB_RegistryDeleteKey(WB_HKEY root, const TOM_String& key)
{
    return WB_RegistryStore::DeleteKey(root, key) == WB_RegistryStore::Status::Ok;
}

bool WB_RegistryDeleteValue(WB_HKEY root, const TOM_String& key, const TOM_String& name)
{
    return WB_RegistryStore::DeleteValue(root, key, name) == WB_RegistryStore::Status::Ok;
}

TOM_String WB_RegistryFilePath(WB_HKEY root)
{
    return TOM_String(WB_RegistryStore::FilePath(root));
}

bool WB_RegistryKeyExists(WB_HKEY root, const TOM_String& key)
{
    QStringList names;
    return WB_RegistryStore::SubKeys(root, key, names) == WB_RegistryStore::Status::Ok;
}

bool WB_RegistrySubKeys(WB_HKEY root, const TOM_String& key, std::vector<TOM_String>& names)
{
    QStringList found;
    if (WB_RegistryStore::SubKeys(root, key, found) != WB_RegistryStore::Status::Ok)
        return false;
    names.clear();
    for (const QString& name : found)
        names.emplace_back(name);
    return true;
}

// Note 1: texts without their NUL.
// A stored REG_SZ normally ends in its NUL, but nothing forces whoever wrote
// it to include one. The text is therefore ended at the stored size (and at
// an earlier NUL, if any), so a value without a final NUL is read whole and
// never runs on into the rest of the buffer. A size of kStringBufferSize
// bytes leaves no room for that NUL and fails like a longer value.
