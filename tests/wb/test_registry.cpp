// Registry access over the typed store in a temporary folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "KO_Log.h"
#include "WB_Registry.h"
#include "WB_Registry_internal.h"

namespace {

// SetUp creates this key for every test, because writing a value does not create the key it goes
// to.
const char* const kKey = "SOFTWARE\\Kova\\Server";

// Records every report of a failed access.
class RecordingRegistry : public WB_RegistryWrapper
{
public:
    struct Report
    {
        WB_HKEY root;
        std::string key;
        std::string name;
    };
    std::vector<Report> reports;

protected:
    // Called by the base class when an access fails. It only records, so a test can check both the
    // result of a call and how many reports it caused.
    void ReportError(WB_HKEY root, const TOM_String& key, const TOM_String& name) override
    {
        reports.push_back(Report{root, key.toStdString(), name.toStdString()});
    }
};

class Registry : public testing::Test
{
protected:
    // The folder must be set before the key is created, as it decides where the store file lies.
    // The log sink comes last, so nothing logged while the key is made counts in a test.
    void SetUp() override
    {
        ASSERT_TRUE(iDir.isValid());
        qputenv("KOVA_REGISTRY_DIR", iDir.path().toLocal8Bit());
        ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, kKey));
        iPrevious = KO_SetLogSink(&iLog);
    }
    void TearDown() override
    {
        // The previous sink goes back before the fixture is destroyed, as iLog is a member and
        // must not stay installed beyond its life.
        KO_SetLogSink(iPrevious);
        qunsetenv("KOVA_REGISTRY_DIR");
    }

    QString StoreFile() const { return WB_RegistryStore::FilePath(WB_HKEY_LOCAL_MACHINE); }

    // Replaces the whole file behind the registry's back. The file is closed on return, so the
    // next access finds the complete bytes.
    void WriteStoreFile(const QByteArray& bytes)
    {
        QFile file(StoreFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray ReadStoreFile() const
    {
        QFile file(StoreFile());
        // A file that cannot be opened gives the same empty array as an empty one; tests that
        // compare before and after rely on the file being there.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir iDir;
    KO_LogMemorySink iLog;
    KO_LogSink* iPrevious = nullptr;
    RecordingRegistry iRegistry;
};

TEST_F(Registry, ValuesRoundTripWithKeyAndNameCaseIgnored)
{
    // The value lies above the range of a signed 32-bit number, so a store that kept it as signed
    // would be noticed.
    EXPECT_TRUE(iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, kKey, "LinkTimeout", 0xFFFFFFFEu));
    // The umlaut is two bytes in this source but one character in Latin-1, so the round trip shows
    // a mix-up of the encodings.
    const QString latin1Text = QString::fromUtf8("C:\\Zähler.xml");
    EXPECT_TRUE(iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, kKey, "Cfgfile", TOM_String(latin1Text)));

    RecordingRegistry other; // a second object sees what the first stored
    uint32_t dword = 0;
    TOM_String text;
    EXPECT_TRUE(other.ReadDword(WB_HKEY_LOCAL_MACHINE, "software\\KOVA\\server", "linktimeout", dword));
    EXPECT_TRUE(other.ReadString(WB_HKEY_LOCAL_MACHINE, kKey, "CFGFILE", text));
    EXPECT_EQ(dword, 0xFFFFFFFEu);
    EXPECT_EQ(static_cast<const QString&>(text), latin1Text);
    EXPECT_TRUE(iRegistry.reports.empty());
    EXPECT_TRUE(other.reports.empty());

    // Overwriting keeps one value under the first spelling.
    EXPECT_TRUE(iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, kKey, "LINKTIMEOUT", 7));
    EXPECT_TRUE(other.ReadDword(WB_HKEY_LOCAL_MACHINE, kKey, "LinkTimeout", dword));
    EXPECT_EQ(dword, 7u);
    // The file is lowered first so that both spellings would count; a second write that added its
    // own entry would give 2.
    EXPECT_EQ(ReadStoreFile().toLower().count("linktimeout"), 1);
}

// Keys are addressed by path, so the tree functions must match whole path parts: "AB" begins with
// "A" but does not lie below it.
TEST_F(Registry, KeysGoAsWholeTreesAndDefaultValuesAsNamelessValues)
{
    const WB_HKEY root = WB_HKEY_CLASSES_ROOT;
    // Creating a deep key also makes the keys above it, which is why "A" can take a value next.
    ASSERT_TRUE(WB_RegistryCreateKey(root, "A\\B\\C"));
    ASSERT_TRUE(WB_RegistryCreateKey(root, "AB"));
    ASSERT_TRUE(iRegistry.WriteString(root, "A", "", "default"));
    TOM_String text;
    ASSERT_TRUE(iRegistry.ReadString(root, "A", "", text));
    EXPECT_EQ(text.toStdString(), "default");
    std::vector<TOM_String> below;
    ASSERT_TRUE(WB_RegistrySubKeys(root, "a", below));
    // Only the direct child is listed: "C" lies below "B" and must not appear.
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].toStdString(), "B");
    EXPECT_FALSE(WB_RegistrySubKeys(root, "Missing", below));

    EXPECT_TRUE(WB_RegistryDeleteValue(root, "A", ""));
    // Deleting what is no longer there is a failure, not a silent success; the same holds for a
    // missing key.
    EXPECT_FALSE(WB_RegistryDeleteValue(root, "A", ""));
    EXPECT_FALSE(WB_RegistryDeleteValue(root, "Missing", ""));
    // The key goes with all below it, but the key above it stays.
    EXPECT_TRUE(WB_RegistryDeleteKey(root, "a\\b"));
    EXPECT_FALSE(WB_RegistryKeyExists(root, "A\\B\\C"));
    EXPECT_FALSE(WB_RegistryKeyExists(root, "A\\B"));
    EXPECT_TRUE(WB_RegistryKeyExists(root, "A"));
    EXPECT_TRUE(WB_RegistryDeleteKey(root, "A"));
    EXPECT_TRUE(WB_RegistryKeyExists(root, "AB")); // a longer name, not a key below
    EXPECT_FALSE(WB_RegistryDeleteKey(root, "A"));
    EXPECT_FALSE(WB_RegistryDeleteKey(root, "")); // the root key stays
    EXPECT_TRUE(WB_RegistryKeyExists(root, ""));
}

// No conversion takes place, even for the text "12", which could be read as a number. The
// destination keeps its earlier value, so a caller can preset a default and ignore the result.
TEST_F(Registry, TypeMismatchFailsReportsAndLeavesTheDestination)
{
    ASSERT_TRUE(iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, kKey, "Text", "12"));
    ASSERT_TRUE(iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, kKey, "Number", 12));
    uint32_t dword = 99;
    TOM_String text("unchanged");
    EXPECT_FALSE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, kKey, "Text", dword));
    EXPECT_FALSE(iRegistry.ReadString(WB_HKEY_LOCAL_MACHINE, kKey, "Number", text));
    EXPECT_EQ(dword, 99u);
    EXPECT_EQ(text, "unchanged");
    ASSERT_EQ(iRegistry.reports.size(), 2u);
    EXPECT_EQ(iRegistry.reports[0].root, WB_HKEY_LOCAL_MACHINE);
    EXPECT_EQ(iRegistry.reports[0].key, kKey);
    EXPECT_EQ(iRegistry.reports[0].name, "Text");
    EXPECT_EQ(iRegistry.reports[1].name, "Number");
}

// ReadString takes at most 999 stored bytes, the final NUL included. 998 characters and the NUL
// make 999 and pass; 999 characters make 1000 and fail. A text too long is refused whole, not cut.
TEST_F(Registry, StringsBelowTheBufferSizeAreReadLongerOnesFail)
{
    struct Case
    {
        int length;
        bool read;
    };
    for (Case c : {Case{998, true}, Case{999, false}, Case{1000, false}, Case{5000, false}}) {
        SCOPED_TRACE(c.length);
        // Reports pile up over the life of the object, so each round starts from an empty list to
        // count its own.
        iRegistry.reports.clear();
        TOM_String stored(QString(c.length, 'x'));
        ASSERT_TRUE(iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, kKey, "Long", stored));
        TOM_String text("before");
        EXPECT_EQ(iRegistry.ReadString(WB_HKEY_LOCAL_MACHINE, kKey, "Long", text), c.read);
        EXPECT_EQ(text, c.read ? stored : TOM_String("before"));
        EXPECT_EQ(iRegistry.reports.size(), c.read ? 0u : 1u);
    }
}

TEST_F(Registry, StoredTextWithoutFinalNulEndsAtItsSize)
{
    // Written by hand, without the NUL: the text must not run on.
    std::string nineHundredNinetyNine(999, 'y');
    // The doubled escapes give one backslash after both the compiler and JSON have read them.
    // "Short" has 3 bytes and no NUL, "Inner" has a NUL in the middle and is read up to it, and
    // "Full" has 999 bytes, which just fit because no NUL adds to them.
    WriteStoreFile(QByteArray("{\"SOFTWARE\": {}, \"SOFTWARE\\\\Kova\": {}, "
                              "\"SOFTWARE\\\\Kova\\\\Server\": {"
                              "\"Short\": {\"type\": \"REG_SZ\", \"data\": \"abc\"},"
                              "\"Inner\": {\"type\": \"REG_SZ\", \"data\": \"ab\\u0000cd\\u0000\"},"
                              "\"Full\": {\"type\": \"REG_SZ\", \"data\": \"") +
                   QByteArray::fromStdString(nineHundredNinetyNine) + "\"}}}");
    TOM_String text;
    EXPECT_TRUE(iRegistry.ReadString(WB_HKEY_LOCAL_MACHINE, kKey, "Short", text));
    EXPECT_EQ(text.toStdString(), "abc");
    EXPECT_TRUE(iRegistry.ReadString(WB_HKEY_LOCAL_MACHINE, kKey, "Inner", text));
    EXPECT_EQ(text.toStdString(), "ab");
    EXPECT_TRUE(iRegistry.ReadString(WB_HKEY_LOCAL_MACHINE, kKey, "Full", text));
    EXPECT_EQ(text.toStdString(), nineHundredNinetyNine);
    EXPECT_TRUE(iRegistry.reports.empty());
}

TEST_F(Registry, EmptyTextIsStoredAsOneByte)
{
    ASSERT_TRUE(iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, kKey, "Empty", ""));
    // Filled with something other than zero, so that the NUL found below must have come from the
    // read.
    char buffer[8] = {'x', 'x'};
    // `size` goes in as the room in the buffer and comes back as the bytes stored, here just the
    // NUL.
    uint32_t size = sizeof buffer;
    ASSERT_TRUE(iRegistry.Read(WB_HKEY_LOCAL_MACHINE, kKey, "Empty", WB_REG_SZ, buffer, &size));
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(buffer[0], '\0');
    TOM_String text("before");
    EXPECT_TRUE(iRegistry.ReadString(WB_HKEY_LOCAL_MACHINE, kKey, "Empty", text));
    EXPECT_TRUE(text.isEmpty());
}

// "abc" is stored with its NUL as 4 bytes, one more than the buffer has room for.
TEST_F(Registry, ReadIntoTooSmallBufferFailsAndReports)
{
    ASSERT_TRUE(iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, kKey, "Name", "abc"));
    char buffer[3];
    uint32_t size = sizeof buffer;
    EXPECT_FALSE(iRegistry.Read(WB_HKEY_LOCAL_MACHINE, kKey, "Name", WB_REG_SZ, buffer, &size));
    EXPECT_EQ(iRegistry.reports.size(), 1u);
}

TEST_F(Registry, WriteNeverCreatesAKey)
{
    const char* missing = "SOFTWARE\\Kova\\Missing";
    // The whole file is compared, so a key or an empty entry left behind by a refused write would
    // be seen too.
    QByteArray before = ReadStoreFile();
    EXPECT_FALSE(iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, missing, "Value", 1));
    EXPECT_FALSE(iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, missing, "Text", "t"));
    EXPECT_EQ(ReadStoreFile(), before);
    ASSERT_EQ(iRegistry.reports.size(), 2u);
    EXPECT_EQ(iRegistry.reports[0].key, missing);
    EXPECT_EQ(iRegistry.reports[0].name, "Value");

    // Still missing afterwards; a key made by installation takes the value.
    uint32_t dword = 0;
    EXPECT_FALSE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, missing, "Value", dword));
    ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, missing));
    EXPECT_TRUE(iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, missing, "Value", 1));
}

TEST_F(Registry, ValuesTheStoreCannotKeepAreRefusedAndLeaveTheStore)
{
    ASSERT_TRUE(iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, kKey, "Value", 7));
    // The store already holds a good value under the same name, so a refused write that first
    // removed or changed the old one would fail the comparison.
    const QByteArray before = ReadStoreFile();
    // Eight bytes cover the largest size in the cases, so no write could read beyond the array.
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case
    {
        uint32_t type;
        uint32_t size;
    };
    // A number of other than 4 bytes, and types the store does not keep
    // (REG_BINARY 3, REG_EXPAND_SZ 2, REG_MULTI_SZ 7).
    for (Case c : {Case{WB_REG_DWORD, 2}, Case{WB_REG_DWORD, 8}, Case{WB_REG_DWORD, 0},
                   Case{3, 4}, Case{2, 4}, Case{7, 4}}) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.size);
        iRegistry.reports.clear();
        EXPECT_FALSE(iRegistry.Write(WB_HKEY_LOCAL_MACHINE, kKey, "Value", c.type, bytes, c.size));
        EXPECT_EQ(iRegistry.reports.size(), 1u);
        EXPECT_EQ(ReadStoreFile(), before);
    }
    uint32_t dword = 0;
    EXPECT_TRUE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, kKey, "Value", dword));
    EXPECT_EQ(dword, 7u);
}

// Covers a missing value, a missing key, a root without that key and a root that does not exist,
// for reading and for writing.
TEST_F(Registry, EveryFailedAccessIsReported)
{
    uint32_t dword = 0;
    TOM_String text;
    const WB_HKEY unknownRoot = 0x12345678u;
    EXPECT_FALSE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, kKey, "Missing", dword));
    EXPECT_FALSE(iRegistry.ReadString(WB_HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope", "Missing", text));
    EXPECT_FALSE(iRegistry.ReadDword(WB_HKEY_CURRENT_USER, kKey, "Missing", dword));
    EXPECT_FALSE(iRegistry.ReadDword(unknownRoot, kKey, "X", dword));
    EXPECT_FALSE(iRegistry.WriteDword(unknownRoot, kKey, "X", 1));
    EXPECT_FALSE(WB_RegistryCreateKey(unknownRoot, kKey));
    // Two separators in a row would mean a key part without a name, which is refused.
    EXPECT_FALSE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Double"));
    // Seven calls fail but only five are reported: creating a key is a free function and has no
    // registry object to report through.
    ASSERT_EQ(iRegistry.reports.size(), 5u);
    EXPECT_EQ(iRegistry.reports[2].root, WB_HKEY_CURRENT_USER);
    EXPECT_EQ(iRegistry.reports[3].root, unknownRoot);
}

TEST_F(Registry, DamagedStoreIsLoggedOnceWithThePlaceReadAsEmptyAndNotOverwritten)
{
    const struct
    {
        QByteArray bytes;
        std::string why;
    } damaged[] = {
        {"{ not json", ", line 1, column 3: "},
        {"{\"K\": {\"V\": 1},\n  \"L\": {} ]", ", line 2, column 11: "},
        {"[1, 2]", ", not an object of keys"},
        {"{\"K\": 5}", ", the key \"K\" is no object of values"},
    };
    for (const auto& [bytes, why] : damaged) {
        SCOPED_TRACE(bytes.toStdString());
        iLog.Clear();
        iRegistry.reports.clear();
        WriteStoreFile(bytes);
        uint32_t dword = 0;
        EXPECT_FALSE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, "K", "V", dword));
        // The second read has the same result as the first but must add no second log line.
        EXPECT_FALSE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, "K", "V", dword));
        // Saving would replace the damaged file with an almost empty one and lose what could still
        // be repaired by hand. So writes are refused as well, to the root key too.
        EXPECT_FALSE(iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, "K", "V", 1));
        EXPECT_FALSE(iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, "", "V", 1));
        EXPECT_FALSE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, "K"));
        EXPECT_EQ(ReadStoreFile(), bytes);
        // Two reads and two writes; the failed creation of the key adds no report.
        EXPECT_EQ(iRegistry.reports.size(), 4u);
        auto lines = iLog.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].category, KO_LogCategory::Error);
        // Searching backwards from position 0 can only match at the start, so this checks the
        // prefix and leaves the wording of the parser's message open. The line is printed if it
        // fails.
        EXPECT_EQ(lines[0].detail.rfind(StoreFile().toStdString() + why, 0), 0u) << lines[0].detail;

        // Repaired by hand, it is read again.
        WriteStoreFile("{\"K\": {\"V\": {\"type\": \"REG_DWORD\", \"data\": 4294967295}}}");
        // The damage must not be remembered beyond the repair: the same object reads the new
        // contents, here the largest 32-bit value.
        EXPECT_TRUE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, "K", "V", dword));
        EXPECT_EQ(dword, 0xFFFFFFFFu);
    }
}

// A store that is missing is said once, with its file and the system's
// cause, when a value is read from it; one that cannot be read (a folder
// in its place) once as such, and neither is overwritten.
TEST_F(Registry, AStoreThatIsMissingOrCannotBeReadIsSaidOnceWithItsCause)
{
    // SetUp has made the file by creating the key, so it must be there to be removed.
    ASSERT_TRUE(QFile::remove(StoreFile()));
    uint32_t dword = 0;
    EXPECT_FALSE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, kKey, "V", dword));
    EXPECT_FALSE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, kKey, "V", dword));
    auto lines = iLog.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text + " " + lines[0].detail,
              "Registry store not found, read as empty: " + StoreFile().toStdString() + ", " +
                  strerror(ENOENT));

    iLog.Clear();
    // This succeeds only if nothing stands at the path, so it also shows that the two failed reads
    // did not create the file.
    ASSERT_TRUE(QDir().mkdir(StoreFile()));
    EXPECT_FALSE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, kKey, "V", dword));
    EXPECT_FALSE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, kKey));
    lines = iLog.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Registry store cannot be read, read as empty:");
    EXPECT_EQ(lines[0].detail.rfind(StoreFile().toStdString() + ", ", 0), 0u) << lines[0].detail;
    // The failed creation of a key above must have left the folder in place, not replaced it with
    // a file.
    EXPECT_TRUE(QFileInfo(StoreFile()).isDir());
}

// A value of a wrong type is named once, with the file, key and name; it
// reads as missing, the other values are read, and a save keeps it as it
// stood until a write replaces it.
TEST_F(Registry, AValueOfAWrongTypeIsNamedAndTheRestOfTheStoreIsKept)
{
    // In turn: a type the store does not keep, a number one above the 32-bit maximum, a number
    // with a fraction, a euro sign, which Latin-1 does not have, and a bare number where an object
    // with type and data belongs.
    const QByteArray wrong[] = {
        "{\"type\": \"REG_BINARY\", \"data\": \"x\"}",
        "{\"type\": \"REG_DWORD\", \"data\": 4294967296}",
        "{\"type\": \"REG_DWORD\", \"data\": 1.5}",
        "{\"type\": \"REG_SZ\", \"data\": \"\\u20ac\"}",
        "7",
    };
    for (const QByteArray& value : wrong) {
        SCOPED_TRACE(value.toStdString());
        iLog.Clear();
        WriteStoreFile("{\"K\": {\"V\": " + value +
                       ", \"W\": {\"type\": \"REG_DWORD\", \"data\": 5}}}");
        uint32_t dword = 0;
        EXPECT_FALSE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, "K", "V", dword));
        EXPECT_TRUE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, "K", "W", dword));
        EXPECT_EQ(dword, 5u);
        // Writing the good neighbour saves the whole file, so the unreadable value has to be
        // carried through the save unchanged.
        EXPECT_TRUE(iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, "K", "W", 6));
        const QJsonObject saved = QJsonDocument::fromJson(ReadStoreFile()).object();
        // Parsed values are compared, so spacing and the order of members do not matter. The
        // expected value is wrapped in an array because a JSON document takes only an object or an
        // array at its top, and one row is a bare 7.
        EXPECT_EQ(saved.value("K").toObject().value("V"),
                  QJsonDocument::fromJson("[" + value + "]").array().at(0))
            << ReadStoreFile().toStdString();
        std::vector<std::string> named;
        for (const auto& line : iLog.Lines())
            named.push_back(line.text + " " + line.detail);
        // The two reads and the write all met the bad value, yet it must be named a single time.
        EXPECT_EQ(named, std::vector<std::string>{"Registry value of a wrong type, not read: " +
                                                  StoreFile().toStdString() + ": K\\V"});

        // A write to the bad name itself is allowed and makes it readable again.
        EXPECT_TRUE(iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, "K", "V", 1));
        EXPECT_TRUE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, "K", "V", dword));
        EXPECT_EQ(dword, 1u);
    }
}

// A null argument is a mistake of the caller and ends the process with its own exit code, unlike a
// failed access, which returns false. The last argument is a pattern looked for in the error
// output, here the name of the argument that was null.
TEST(RegistryDeath, NullBufferSizeOrDataIsAMisuse)
{
    WB_RegistryWrapper registry;
    char buffer[4];
    uint32_t size = sizeof buffer;
    EXPECT_EXIT(registry.Read(WB_HKEY_LOCAL_MACHINE, "K", "V", WB_REG_SZ, nullptr, &size),
                testing::ExitedWithCode(WB_RegistryWrapper::kErrNullArgument), "data_p");
    EXPECT_EXIT(registry.Read(WB_HKEY_LOCAL_MACHINE, "K", "V", WB_REG_SZ, buffer, nullptr),
                testing::ExitedWithCode(WB_RegistryWrapper::kErrNullArgument), "size_p");
    EXPECT_EXIT(registry.Write(WB_HKEY_LOCAL_MACHINE, "K", "V", WB_REG_SZ, nullptr, 1),
                testing::ExitedWithCode(WB_RegistryWrapper::kErrNullArgument), "data_p");
}

} // namespace

namespace {

// Two processes that change two values of one store at the same time, 150
// times each: each keeps its last value (a change of one was lost when the
// other's save, loaded before it, replaced the file).
TEST_F(Registry, TwoProcessesChangingOneStoreBothKeepTheirValues)
{
    constexpr uint32_t kRounds = 150;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        // The child reports through its exit code, since a failed expectation in it would not
        // reach the parent. It leaves by _exit so that no destructors run: the fixture's would
        // remove the temporary folder while the others still use it.
        if (children[c] == 0) {
            WB_RegistryWrapper registry;
            const char* const name = c == 0 ? "First" : "Second";
            bool written = true;
            // The write stands before the && so that all rounds run even after one has failed; a
            // single failure still makes the result false.
            for (uint32_t n = 1; n <= kRounds; ++n)
                written = registry.WriteDword(WB_HKEY_LOCAL_MACHINE, kKey, name, n) && written;
            ::_exit(written ? 0 : 1);
        }
    }
    // Both children must have ended before the values are read, or a last write could still be
    // outstanding.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit code has a meaning only if the child ended by itself, so that is asked first; a
        // child killed by a signal counts as failed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (const char* name : {"First", "Second"}) {
        uint32_t value = 0;
        EXPECT_TRUE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, kKey, name, value)) << name;
        // Each child wrote 1 to 150 in order, so anything below 150 means that a save of the other
        // put back an older state.
        EXPECT_EQ(value, kRounds) << name;
    }
}

} // namespace
