// Media release and the process's table of named clipboard formats.
#include "Com_DataTransfer.h"

#include <QHash>
#include <QString>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Names by number (from 0xC000) and numbers by the name's case-folded form.
struct FormatTable
{
    // Held for each use of both containers, which must grow together: names[i] belongs to number
    // 0xC000 + i.
    std::mutex lock;
    std::vector<std::string> names;
    QHash<QString, UINT> numbers;
};

FormatTable& Formats()
{
    static FormatTable* table = new FormatTable;
    return *table;
}

// From 0xC000 up to here there is room for 16384 names.
constexpr UINT kLastClipboardFormat = 0xFFFF;

} // namespace

void ReleaseStgMedium(STGMEDIUM* medium)
{
    if (medium == nullptr)
        return;
    // A release object takes over the freeing, so the handle is not freed here as well.
    if (medium->pUnkForRelease != nullptr)
        medium->pUnkForRelease->Release();
    else if (medium->tymed == TYMED_HGLOBAL)
        WB_GlobalFree(medium->hGlobal);
    // After this reset a second call on the same medium frees nothing.
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

UINT RegisterClipboardFormat(const char* name)
{
    if (name == nullptr || *name == '\0')
        return 0;
    // Names differing only in case share a number; the first spelling is the one kept.
    QString key = QString::fromLatin1(name).toCaseFolded();
    FormatTable& table = Formats();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.numbers.constFind(key);
    if (found != table.numbers.constEnd())
        return found.value();
    // Names are never removed, so the count gives the next number: the third name gets 0xC002.
    UINT number = kFirstClipboardFormat + static_cast<UINT>(table.names.size());
    if (number > kLastClipboardFormat)
        return 0;
    table.names.emplace_back(name);
    table.numbers.insert(key, number);
    return number;
}

int GetClipboardFormatName(UINT format, char* buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return 0;
    buffer[0] = '\0';
    FormatTable& table = Formats();
    std::lock_guard<std::mutex> guard(table.lock);
    // The first test keeps the unsigned subtraction from wrapping round.
    if (format < kFirstClipboardFormat || format - kFirstClipboardFormat >= table.names.size())
        return 0;
    const std::string& name = table.names[format - kFirstClipboardFormat];
    // One byte is left for the NUL: an eight-character name with size 5 is cut to four characters,
    // and 4 is returned.
    size_t copied = std::min(name.size(), static_cast<size_t>(size - 1));
    memcpy(buffer, name.data(), copied);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
}
