// File access of vantor over the platform's file calls.
#include "KOF_FileHandler.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <string>

#include "KO_Log.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"
#include "WB_File.h"

// Bytes read from the file but not yet handed out (note 1).
struct KOF_FileHandler::ReadBuffer
{
    static constexpr size_t kSize = 4096;
    char bytes[kSize];
    size_t begin = 0;
    size_t end = 0;
};

namespace {

// The name as the file system takes it: '\' is a folder separator as '/'
// is (note 2).
QByteArray NativeName(const TOM_String& name)
{
    QString path(name);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QFile::encodeName(path);
}

// "<path> <code>", the detail of a logged failure.
TOM_String PathAndCode(const TOM_String& path, uint32_t code)
{
    return path + " " + TOM_String(code);
}

} // namespace

KOF_FileHandler::KOF_FileHandler() : iFile(WB_kNoFile) {}

KOF_FileHandler::KOF_FileHandler(const TOM_String& name, uint32_t mode) : KOF_FileHandler()
{
    Open(name, mode);
}

KOF_FileHandler::~KOF_FileHandler()
{
    Close();
}

uint32_t KOF_FileHandler::Open(const TOM_String& name, uint32_t mode)
{
    Close();
    // The modes are fixed by the callers, never read from outside.
    KO_ASSERT(mode <= kModeOpenAlways, kErrOpenMode);
    // Names come from configuration files: a long one is an error, not a stop.
    if (name.size() > kMaxNameLength)
        return WB_FileError::kNameTooLong;
    uint32_t result =
        WB_FileOpen(NativeName(name).constData(), static_cast<WB_FileMode>(mode), iFile);
    iAppending = result == 0 && mode == kModeOpenAlways;
    return result;
}

uint32_t KOF_FileHandler::Close()
{
    if (iReadBuffer)
        iReadBuffer->begin = iReadBuffer->end = 0;
    if (iFile == WB_kNoFile)
        return WB_FileError::kSuccess;
    uint32_t result = WB_FileClose(iFile);
    iFile = WB_kNoFile;
    return result;
}

bool KOF_FileHandler::IsOpen() const
{
    return iFile != WB_kNoFile;
}

uint32_t KOF_FileHandler::Read(uint32_t count, void* buffer, uint32_t* countRead)
{
    size_t done = 0;
    uint32_t result = WB_FileError::kSuccess;
    if (iFile == WB_kNoFile) {
        result = WB_FileError::kInvalidHandle;
    } else if (iReadBuffer && iReadBuffer->begin < iReadBuffer->end) {
        // What ReadLine read ahead comes first.
        done = std::min<size_t>(count, iReadBuffer->end - iReadBuffer->begin);
        std::memcpy(buffer, iReadBuffer->bytes + iReadBuffer->begin, done);
        iReadBuffer->begin += done;
    } else {
        result = WB_FileRead(iFile, buffer, count, done);
    }
    if (countRead)
        *countRead = static_cast<uint32_t>(done);
    return result;
}

uint32_t KOF_FileHandler::Write(uint32_t count, const void* buffer, uint32_t* countWritten)
{
    size_t done = 0;
    uint32_t result = WB_FileWrite(iFile, buffer, count, done);
    if (countWritten)
        *countWritten = static_cast<uint32_t>(done);
    return result;
}

bool KOF_FileHandler::NextByte(char& byte, uint32_t& result)
{
    if (!iReadBuffer)
        iReadBuffer = std::make_unique<ReadBuffer>();
    ReadBuffer& buffer = *iReadBuffer;
    if (buffer.begin == buffer.end) {
        size_t got = 0;
        result = WB_FileRead(iFile, buffer.bytes, ReadBuffer::kSize, got);
        buffer.begin = 0;
        buffer.end = result == 0 ? got : 0;
        if (buffer.end == 0)
            return false;
    }
    byte = buffer.bytes[buffer.begin++];
    return true;
}

uint32_t KOF_FileHandler::ReadLine(TOM_String& line)
{
    line.Clear();
    if (iFile == WB_kNoFile)
        return WB_FileError::kInvalidHandle;
    std::string bytes;
    uint32_t result = WB_FileError::kSuccess;
    bool readSomething = false;
    char byte = 0;
    while (NextByte(byte, result)) {
        readSomething = true;
        if (byte == '\n')
            break;
        if (byte != '\r')
            bytes.push_back(byte);
    }
    line = TOM_String(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (result == WB_FileError::kSuccess && !readSomething)
        return WB_FileError::kEndOfFile;
    return result;
}

QByteArray KOF_FileHandler::TextBytes(const TOM_String& text)
{
    // A carriage return before every line feed, also one that has one already.
    QByteArray bytes(text.size() + text.count(QLatin1Char('\n')), Qt::Uninitialized);
    char* out = bytes.data();
    for (QChar c : text) {
        if (c == QLatin1Char('\n'))
            *out++ = '\r';
        *out++ = c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?';
    }
    return bytes;
}

QByteArray KOF_FileHandler::SystemName(const TOM_String& name)
{
    return NativeName(name);
}

uint32_t KOF_FileHandler::WriteText(const TOM_String& text)
{
    if (iFile == WB_kNoFile)
        return WB_FileError::kInvalidHandle;
    const QByteArray bytes = TextBytes(text);
    // Appended whole or not at all: a log line is never cut.
    if (iAppending)
        return WB_FileAppendWhole(iFile, bytes.constData(), static_cast<size_t>(bytes.size()));
    size_t done = 0;
    return WB_FileAppend(iFile, bytes.constData(), static_cast<size_t>(bytes.size()), done);
}

uint32_t KOF_FileHandler::GetSize(uint32_t& size)
{
    size = 0;
    uint64_t bytes = 0;
    // In mode 3 every write goes to the end, so the position is free to move.
    uint32_t result = iAppending ? WB_FileSizeByEnd(iFile, bytes) : WB_FileSize(iFile, bytes);
    if (result != 0)
        return result;
    // A file grown past 4 GiB is outside input, not a broken invariant.
    if (bytes > UINT32_MAX)
        return WB_FileError::kFileTooLarge;
    size = static_cast<uint32_t>(bytes);
    return WB_FileError::kSuccess;
}

bool KOF_FileHandler::Exists(const TOM_String& name)
{
    KOF_FileHandler file(name, kModeRead);
    return file.IsOpen();
}

uint32_t KOF_FileHandler::Copy(const TOM_String& source, const TOM_String& target)
{
    return WB_FileCopyNew(NativeName(source).constData(), NativeName(target).constData());
}

uint32_t KOF_FileHandler::Move(const TOM_String& source, const TOM_String& target)
{
    return WB_FileMoveNew(NativeName(source).constData(), NativeName(target).constData());
}

uint32_t KOF_FileHandler::Replace(const TOM_String& source, const TOM_String& target)
{
    return WB_FileReplace(NativeName(source).constData(), NativeName(target).constData());
}

uint32_t KOF_FileHandler::Delete(const TOM_String& name)
{
    return WB_FileDelete(NativeName(name).constData());
}

uint32_t KOF_FileHandler::CreateDirectory(const TOM_String& path)
{
    uint32_t result = WB_MakeDirectory(NativeName(path).constData());
    if (result != 0)
        KO_LogDebug(Txt::FileCreateDirectory, PathAndCode(path, result));
    return result;
}

uint32_t KOF_FileHandler::SetCurrentDirectory(const TOM_String& path)
{
    uint32_t result = WB_ChangeDirectory(NativeName(path).constData());
    if (result != 0)
        KO_LogError(Txt::FileSetCurrentDirectory, PathAndCode(path, result));
    return result;
}

std::string KOF_FileHandler::FolderOf(const TOM_String& name)
{
    return QFile::encodeName(QFileInfo(QFile::decodeName(NativeName(name))).path()).toStdString();
}

// Notes
// 1. ReadLine reads a line byte by byte up to its line feed. The bytes come
//    from a block read ahead into the handler, so a line costs one system
//    call per block rather than one per byte; Read hands out what is left of
//    that block before it reads the file again, so mixing the two reads the
//    file in order. A read-only file is the only one ReadLine can read, and
//    Close or Open drops what was read ahead.
// 2. Names come from configuration lists, registry values and dialogs that
//    were written for both '/' and '\' as folder separators. Every name
//    reaches the file system through this class, so the backslashes become
//    separators here, in one place; a file name with a backslash of its own
//    cannot be reached, and none of the system's files has one.
