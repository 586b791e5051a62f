// The registry store: keys and typed values of one root key in one JSON
// file, read for every access and replaced whole after every change (note 3).
#include "WB_Registry_internal.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "KO_Log.h"
#include "TOM_String.h"
#include "WB_File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WB_RegistryStore {
namespace {

// A file larger than this is no store of settings: read as damaged.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

const char* const kDamagedText = "Registry store damaged, read as empty:";
const char* const kMissingText = "Registry store not found, read as empty:";
const char* const kUnreadableText = "Registry store cannot be read, read as empty:";
const char* const kWrongValueText = "Registry value of a wrong type, not read:";
const char* const kSaveFailedText = "Registry store not saved, the file is as before:";
const char* const kSaveStepFailedText = "Registry store save: a step failed,";
const char* const kLockFailedText = "Registry store not changed, its lock could not be taken:";
// How long a change waits for another process's change of the same store.
constexpr int kChangeLockWaitMs = 5000;
const char* const kTypeSz = "REG_SZ";
const char* const kTypeDword = "REG_DWORD";

struct Value
{
    QString name;
    uint32_t type = 0; // 0: of a wrong type, kept as `raw`
    QByteArray data;
    QJsonValue raw;
};

struct Key
{
    QString path;
    std::vector<Value> values;
};

using Store = std::vector<Key>;

// One lock for every store: a change is a read, a modification and a save.
std::mutex& StoreLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Files reported as damaged since they were last read whole; each damage is
// logged once, not at every access.
QSet<QString>& ReportedDamaged()
{
    static QSet<QString>* reported = new QSet<QString>;
    return *reported;
}

// Store files reported as missing since they were last found.
QSet<QString>& ReportedMissing()
{
    static QSet<QString>* reported = new QSet<QString>;
    return *reported;
}

// Values of a wrong type named since they were found, by file and place.
QSet<QString>& ReportedWrongValues()
{
    static QSet<QString>* reported = new QSet<QString>;
    return *reported;
}

const char* RootFileName(WB_HKEY root)
{
    switch (root) {
    case WB_HKEY_CLASSES_ROOT:
        return "HKEY_CLASSES_ROOT.json";
    case WB_HKEY_CURRENT_USER:
        return "HKEY_CURRENT_USER.json";
    case WB_HKEY_LOCAL_MACHINE:
        return "HKEY_LOCAL_MACHINE.json";
    case WB_HKEY_USERS:
        return "HKEY_USERS.json";
    }
    return nullptr;
}

QString StoreFolder()
{
    QByteArray dir = qgetenv("KOVA_REGISTRY_DIR");
    if (!dir.isEmpty())
        return QString::fromLocal8Bit(dir);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/kova/registry";
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

Key* FindKey(Store& store, const QString& path)
{
    for (Key& key : store) {
        if (SameName(key.path, path))
            return &key;
    }
    return nullptr;
}

// Whether `path` is `key` or a key below it.
bool IsSameOrBelow(const QString& path, const QString& key)
{
    return SameName(path, key) ||
           (path.size() > key.size() && path.at(key.size()) == '\\' &&
            path.startsWith(key, Qt::CaseInsensitive));
}

Value* FindValue(Key& key, const QString& name)
{
    for (Value& value : key.values) {
        if (SameName(value.name, name))
            return &value;
    }
    return nullptr;
}

// A REG_SZ is kept as a JSON string whose characters are the stored bytes,
// the terminating NUL included ("\u0000"); a REG_DWORD as a number. A value
// that is neither is kept as it stands (type 0, `raw`): it reads as missing
// and is written back unchanged (note 4).
Value ParseValue(const QString& name, const QJsonValue& json)
{
    Value value;
    value.name = name;
    value.raw = json;
    if (!json.isObject())
        return value;
    QJsonObject object = json.toObject();
    QString type = object.value("type").toString();
    QJsonValue data = object.value("data");
    if (type == kTypeSz && data.isString()) {
        QString text = data.toString();
        for (QChar c : text) {
            if (c.unicode() > 0xFF)
                return value;
        }
        value.type = WB_REG_SZ;
        value.data = text.toLatin1();
        return value;
    }
    if (type == kTypeDword && data.isDouble()) {
        double number = data.toDouble();
        if (number < 0 || number > 4294967295.0 || number != static_cast<double>(
                                                                 static_cast<uint32_t>(number)))
            return value;
        uint32_t dword = static_cast<uint32_t>(number);
        value.type = WB_REG_DWORD;
        value.data = QByteArray(reinterpret_cast<const char*>(&dword), sizeof dword);
        return value;
    }
    return value;
}

// "line <l>, column <c>" of byte `offset` of `bytes`, both from 1.
QString Place(const QByteArray& bytes, qsizetype offset)
{
    offset = std::clamp<qsizetype>(offset, 0, bytes.size());
    qsizetype line = 1;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < offset; ++i) {
        if (bytes.at(i) == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return QString("line %1, column %2").arg(line).arg(offset - lineStart + 1);
}

// The store in `bytes`; none, with the place and the cause in `error`,
// when the file is not one. Values of a wrong type are kept in it as such.
std::optional<Store> Parse(const QByteArray& bytes, QString& error)
{
    QJsonParseError parse{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError) {
        // Qt's offset is that of the character after the one it stopped at.
        error = Place(bytes, parse.offset - 1) + ": " + parse.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        error = "not an object of keys";
        return std::nullopt;
    }
    Store store;
    QJsonObject keys = document.object();
    for (auto k = keys.begin(); k != keys.end(); ++k) {
        if (!k.value().isObject()) {
            error = "the key \"" + k.key() + "\" is no object of values";
            return std::nullopt;
        }
        Key key{k.key(), {}};
        QJsonObject values = k.value().toObject();
        for (auto v = values.begin(); v != values.end(); ++v)
            key.values.push_back(ParseValue(v.key(), v.value()));
        store.push_back(std::move(key));
    }
    return store;
}

QByteArray Serialise(const Store& store)
{
    QJsonObject keys;
    for (const Key& key : store) {
        QJsonObject values;
        for (const Value& value : key.values) {
            if (value.type == 0) {
                values.insert(value.name, value.raw);
                continue;
            }
            QJsonObject object;
            if (value.type == WB_REG_DWORD) {
                uint32_t dword = 0;
                memcpy(&dword, value.data.constData(), sizeof dword);
                object.insert("type", kTypeDword);
                object.insert("data", static_cast<double>(dword));
            } else {
                object.insert("type", kTypeSz);
                object.insert("data", QString::fromLatin1(value.data));
            }
            values.insert(value.name, object);
        }
        keys.insert(key.path, values);
    }
    return QJsonDocument(keys).toJson(QJsonDocument::Indented);
}

// Says once, until the file is found, that the store `path` is missing:
// with its folder where that is missing too, and the system's cause.
void ReportMissing(const QString& path, int error)
{
    if (ReportedMissing().contains(path))
        return;
    ReportedMissing().insert(path);
    QString missing = path;
    const QString folder = QFileInfo(path).absolutePath();
    struct stat info{};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        missing = folder;
        error = errno;
    }
    KO_LogError(kMissingText, TOM_String(missing + ", " + QString::fromLocal8Bit(strerror(error))));
}

// The root's store; a missing file is an empty store, said once when
// `reportMissing` (the readers of values). A damaged one is reported and
// gives none: readers take it as empty, writers leave it alone. Called
// under the store lock.
std::optional<Store> Load(const QString& path, bool reportMissing = false)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            if (reportMissing)
                ReportMissing(path, error);
            return Store{};
        }
    }
    ReportedMissing().remove(path);
    QFile file(path);
    std::optional<Store> store;
    QString error;
    const char* text = kDamagedText;
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        text = kUnreadableText;
    } else if (file.size() > kMaxFileSize) {
        error = "larger than " + QString::number(kMaxFileSize) + " bytes";
    } else {
        store = Parse(file.readAll(), error);
    }
    if (!store) {
        if (!ReportedDamaged().contains(path)) {
            ReportedDamaged().insert(path);
            KO_LogError(text, TOM_String(path + ", " + error));
        }
        return std::nullopt;
    }
    ReportedDamaged().remove(path);
    // Each value of a wrong type is named once for as long as it stays.
    QSet<QString> wrong;
    for (const Key& key : *store) {
        for (const Value& value : key.values) {
            if (value.type != 0)
                continue;
            const QString where = path + ": " + key.path + "\\" + value.name;
            wrong.insert(where);
            if (!ReportedWrongValues().contains(where))
                KO_LogError(kWrongValueText, TOM_String(where));
        }
    }
    QSet<QString>& reported = ReportedWrongValues();
    for (auto i = reported.begin(); i != reported.end();)
        i = i->startsWith(path + ": ") && !wrong.contains(*i) ? reported.erase(i) : std::next(i);
    reported.unite(wrong);
    return store;
}

// Saves the store whole (WB_FileSave): a save that fails leaves the file as
// it was and is logged with the file and the system's text.
bool Save(const QString& path, const Store& store)
{
    const QByteArray name = QFile::encodeName(path);
    WB_MakePath(QFile::encodeName(QFileInfo(path).absolutePath()).constData());
    const QByteArray bytes = Serialise(store);
    // The file keeps the mode of the one it replaces, without write
    // permission for the group and others (note 2).
    WB_FileSave save;
    uint32_t result = save.Begin(name.constData());
    if (result == 0)
        result = save.Write(bytes.constData(), static_cast<size_t>(bytes.size()));
    if (result == 0)
        result = save.Commit();
    // Each step that failed with its path and cause (note 3); a ".bak"
    // that was not refreshed is said though the save went on.
    for (const WB_FileSave::Failure& failure : save.Failures())
        KO_LogError(kSaveStepFailedText,
                    TOM_String((std::string(failure.step) + " " + failure.path + ", " +
                                WB_FileErrorText(failure.code))
                                   .c_str()));
    if (result != 0) {
        KO_LogError(kSaveFailedText,
                    TOM_String(path) + " " + TOM_String(WB_FileErrorText(result).c_str()));
        return false;
    }
    return true;
}

// The lock of one store's changes across processes (note 5): an exclusive
// flock on "<file>.lock" beside the store, held from the load to the save.
class ChangeLock
{
public:
    explicit ChangeLock(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path + ".lock");
        WB_MakePath(QFile::encodeName(QFileInfo(path).absolutePath()).constData());
        do {
            iFd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (iFd < 0 && errno == EINTR);
        if (iFd < 0) {
            // A folder where no file can be made (read-only, full): the
            // save that follows fails as well and names the store and the
            // cause.
            iHeld = true;
            return;
        }
        // Another process's change takes a few milliseconds; one that holds
        // the lock longer is stopped or starved: the change fails, logged.
        for (int waited = 0;; waited += 10) {
            if (::flock(iFd, LOCK_EX | LOCK_NB) == 0) {
                iHeld = true;
                return;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kChangeLockWaitMs)
                break;
            ::usleep(10 * 1000);
        }
        const int error = errno;
        KO_LogError(kLockFailedText,
                    TOM_String(path + ".lock") + " " +
                        TOM_String(error == EWOULDBLOCK ? "held by another process for 5 s" : std::strerror(error)));
    }
    ~ChangeLock()
    {
        if (iFd >= 0)
            ::close(iFd); // and with it the lock
    }
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;
    bool Held() const { return iHeld; }

private:
    int iFd = -1;
    bool iHeld = false;
};

// Loads the root's store under the lock, lets `change` modify it and saves
// it when the change succeeded. A damaged store is never changed.
template <typename Modify>
Status Change(WB_HKEY root, Modify change)
{
    QString path = FilePath(root);
    if (path.isEmpty())
        return Status::NoKey;
    std::lock_guard<std::mutex> guard(StoreLock());
    const ChangeLock lock(path);
    if (!lock.Held())
        return Status::SaveFailed;
    std::optional<Store> store = Load(path);
    if (!store)
        return Status::NoKey;
    Status status = change(*store);
    if (status != Status::Ok)
        return status;
    return Save(path, *store) ? Status::Ok : Status::SaveFailed;
}

} // namespace

QString FilePath(WB_HKEY root)
{
    const char* name = RootFileName(root);
    return name ? StoreFolder() + "/" + name : QString();
}

Status Query(WB_HKEY root, const QString& key, const QString& name, uint32_t& type,
             QByteArray& data)
{
    QString path = FilePath(root);
    if (path.isEmpty())
        return Status::NoKey;
    std::lock_guard<std::mutex> guard(StoreLock());
    Store store = Load(path, true).value_or(Store{});
    Key* found = FindKey(store, key);
    if (!found) {
        if (!key.isEmpty())
            return Status::NoKey;
        return Status::NoValue; // the root key itself, without values
    }
    Value* value = FindValue(*found, name);
    if (!value || value->type == 0)
        return Status::NoValue;
    type = value->type;
    data = value->data;
    return Status::Ok;
}

Status Set(WB_HKEY root, const QString& key, const QString& name, uint32_t type,
           const QByteArray& data)
{
    // The file keeps texts and numbers only; a number is always 4 bytes.
    if ((type != WB_REG_SZ && type != WB_REG_DWORD) ||
        (type == WB_REG_DWORD && data.size() != sizeof(uint32_t)))
        return Status::BadValue;
    return Change(root, [&](Store& store) {
        Key* found = FindKey(store, key);
        if (!found) {
            // The root key always exists; any other key must have been created.
            if (!key.isEmpty())
                return Status::NoKey;
            store.push_back(Key{QString(), {}});
            found = &store.back();
        }
        if (Value* value = FindValue(*found, name)) {
            value->type = type;
            value->data = data;
            value->raw = QJsonValue();
        } else {
            found->values.push_back(Value{name, type, data, QJsonValue()});
        }
        return Status::Ok;
    });
}

Status CreateKey(WB_HKEY root, const QString& key)
{
    QStringList parts = key.split('\\', Qt::SkipEmptyParts);
    if (parts.join('\\') != key)
        return Status::NoKey; // an empty part names no key
    return Change(root, [&](Store& store) {
        QString prefix;
        for (const QString& part : parts) {
            prefix = prefix.isEmpty() ? part : prefix + '\\' + part;
            if (!FindKey(store, prefix))
                store.push_back(Key{prefix, {}});
        }
        return Status::Ok;
    });
}

Status DeleteKey(WB_HKEY root, const QString& key)
{
    if (key.isEmpty())
        return Status::NoKey;
    return Change(root, [&](Store& store) {
        if (!FindKey(store, key))
            return Status::NoKey;
        std::erase_if(store, [&](const Key& k) { return IsSameOrBelow(k.path, key); });
        return Status::Ok;
    });
}

Status DeleteValue(WB_HKEY root, const QString& key, const QString& name)
{
    return Change(root, [&](Store& store) {
        Key* found = FindKey(store, key);
        if (!found)
            return Status::NoKey;
        Value* value = FindValue(*found, name);
        if (!value)
            return Status::NoValue;
        found->values.erase(found->values.begin() + (value - found->values.data()));
        return Status::Ok;
    });
}

Status SubKeys(WB_HKEY root, const QString& key, QStringList& names)
{
    QString path = FilePath(root);
    if (path.isEmpty())
        return Status::NoKey;
    std::lock_guard<std::mutex> guard(StoreLock());
    Store store = Load(path).value_or(Store{});
    if (!key.isEmpty() && !FindKey(store, key))
        return Status::NoKey;
    names.clear();
    QString prefix = key.isEmpty() ? QString() : key + '\\';
    for (const Key& k : store) {
        if (k.path.isEmpty() || !k.path.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        QString rest = k.path.mid(prefix.size());
        if (!rest.isEmpty() && !rest.contains('\\'))
            names.append(rest);
    }
    return Status::Ok;
}

QStringList KeyPaths(WB_HKEY root)
{
    QStringList paths;
    QString path = FilePath(root);
    if (path.isEmpty())
        return paths;
    std::lock_guard<std::mutex> guard(StoreLock());
    for (const Key& k : Load(path).value_or(Store{}))
        paths.append(k.path);
    return paths;
}

} // namespace WB_RegistryStore

// Note 1: the store's file format.
// Each root key has one file, named after the root ("HKEY_LOCAL_MACHINE.json"),
// in $KOVA_REGISTRY_DIR or else in "kova/registry" below the user's
// configuration folder. The file is one JSON object whose members are the
// keys by their full path ("SOFTWARE\\Vendor\\Product"); every key, parents
// included, is listed, since only listed keys exist. Each key is an object of
// its values by name, each value {"type": "REG_SZ" | "REG_DWORD", "data": ...}.
// A REG_SZ holds the stored bytes as characters U+0000..U+00FF, normally
// ending in "\u0000"; a REG_DWORD holds a whole number 0..4294967295. A file
// that is no JSON object of key objects was not written here: it is logged
// once as damaged, with the place and the cause, and read as empty, so every
// access to it fails and none overwrites it.

// Note 2: who may write the store. HKEY_CLASSES_ROOT names the program a
// client starts with "-Embedding", so a store that others may write lets
// them choose what runs. The folder is created with WB_kDirectoryMode and
// each saved file loses the group's and others' write permission, whatever
// the umask or the replaced file allowed.

// Note 3: saves. A change is saved whole beside the file and renamed over it
// (WB_FileSave, which also keeps the file before the change as "<file>.bak"):
// a full disk or a kill part-way leaves the store as it was before the
// change, and the change is answered as failed (Status::SaveFailed). Each
// step of the save that fails (creating, writing, syncing or closing the
// temporary, the ".bak", the rename, the sync of the folder) is logged with
// its path and the system's text, before the line of the failed change, so
// that a full or read-only folder is told as such and not only as a value
// that could not be written.

// Note 4: a value of a wrong type (another type, a number out of range, a
// character beyond Latin-1) is named once in the log with the file, its key
// and its name; it reads as missing, the rest of the store is read as usual,
// and a save writes it back as it stood, unless a write replaced it.

// Note 5: changes from several processes. A change loads the store, changes
// it and saves it whole; vantor, its -RegServer and a tool may change one
// store at the same time, and without a lock across processes the save of
// one replaced the other's change made meanwhile. Each change holds an
// exclusive flock on "<file>.lock" from its load to its save; the kernel
// frees it when its holder ends. A change that cannot have it within 5 s
// fails (Status::SaveFailed) with one line naming the lock file. Where the
// lock file cannot be made, no save can be either: the change goes on and
// its save names the store and the cause. Reads need
// no lock: a save replaces the file in one rename.
