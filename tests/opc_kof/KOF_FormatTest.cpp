// The text list readers and writer over real files: the comma-separated
// fields and header, the resource variable table in both languages, and the
// serializer's header, quoting, backup and failed saves.
#include "KOF_BuscomFormat.h"
#include "KOF_CSVFormat.h"
#include "KOF_CSVSerializer.h"

#include <gtest/gtest.h>

#include <QFile>

#include <string>
#include <vector>

#include <sys/resource.h>

#include <csignal>

#include "KO_Log.h"
#include "../support/FileTestSupport.h"

namespace {

using FileTest::ReadBytes;
using FileTest::WriteBytes;
using Fields = std::vector<std::string>;

// Every line's fields, read after ReadHeader.
std::vector<Fields> ReadAllFields(KOF_FormatHandler& reader, bool trim = false)
{
    // A line on which NextField gives nothing, such as one that holds just a comment, still adds
    // an empty entry, so the entries match the successful NextLine calls one to one.
    std::vector<Fields> lines;
    while (reader.NextLine()) {
        Fields fields;
        TOM_String field;
        while (reader.NextField(field)) {
            // Needed for the resource table, whose fields keep the blanks that pad their columns.
            if (trim)
                field.Trimm(TOM_String::TRIMM_ALL);
            fields.push_back(field.toLatin1().toStdString());
        }
        lines.push_back(fields);
    }
    return lines;
}

class CsvFormat : public FileTest::TempFolder
{
protected:
    // Replaces list.csv with `bytes` and reads it from the start. The header check is an EXPECT
    // because an ASSERT returns without a value, which a function with a result cannot do.
    std::vector<Fields> Read(const std::string& bytes)
    {
        WriteBytes(Path("list.csv"), bytes);
        KOF_CSVFormat reader(Name("list.csv"));
        EXPECT_TRUE(reader.ReadHeader());
        return ReadAllFields(reader);
    }
};

TEST_F(CsvFormat, SplitsEachLineIntoTrimmedFields)
{
    // The separator belongs to the whole line: "a;b;c" gives three fields, but "a;b,c" is cut at
    // the comma alone and keeps "a;b". An empty field counts between two commas, while the comma
    // that ends "a,b," opens no third one. Inside closed quotes separators and "//" are plain
    // text, and backslashes stay as they are. Carriage returns vanish wherever they stand.
    const struct
    {
        const char* line;
        Fields fields;
    } cases[] = {
        {"a, b ,c", {"a", "b", "c"}},
        {"a;b;c", {"a", "b", "c"}},
        {"a;b,c", {"a;b", "c"}},
        {"a,,c", {"a", "", "c"}},
        {"a,b,", {"a", "b"}},
        {"// x,y", {}},
        {"a,b // note", {"a", "b"}},
        {"\"x,y\",z", {"x,y", "z"}},
        {"a,\"b;c\"", {"a", "b;c"}},
        {"a,\"http://host/p\",b", {"a", "http://host/p", "b"}},
        {"a,\"C:\\\\srv\\x // y\"", {"a", "C:\\\\srv\\x // y"}},
        // A quote without partner opens nothing: field and comment as cut.
        {"\"open,b", {"\"open", "b"}},
        {"a \"b // c", {"a \"b"}},
        {"a\r,\rb\r", {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<Fields> lines = Read(std::string(c.line) + "\n");
        // Stops here if the line was lost or split, since lines[0] below needs one entry.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.fields);
    }
}

// A record is one line: a double quote without a partner on its line opens
// nothing, and the reader notes the first field that holds one (the
// builder reports it); the line after it is a record of its own.
TEST_F(CsvFormat, AQuoteThatDoesNotCloseOnItsLineIsNotedAndTheRecordEndsWithTheLine)
{
    // openColumns holds one number for each line: the index, counted from 0, of the first field
    // with an open quote, or -1. In the first case `a,"first` opens in field 1, `second",b` in
    // field 0, and `c` has none, which gives {1, 0, -1}.
    const struct
    {
        const char* name;
        const char* bytes;
        std::vector<Fields> lines;
        std::vector<int> openColumns;
    } cases[] = {
        {"line feed", "a,\"first\nsecond\",b\nc\n",
         {{"a", "\"first"}, {"second\"", "b"}, {"c"}}, {1, 0, -1}},
        {"as an older writer wrote it", "\"first\r\nsecond\"\r\nc\r\n",
         {{"\"first"}, {"second\""}, {"c"}}, {0, 0, -1}},
        {"closed on its line", "a,\"b,c\",d\n", {{"a", "b,c", "d"}}, {-1}},
        {"inside a field", "a \"b,c\nd\"\n", {{"a \"b", "c"}, {"d\""}}, {0, 0}},
        {"the second of two", "a,\"b\",\"c\n", {{"a", "b", "\"c"}}, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Path("list.csv"), c.bytes);
        KOF_CSVFormat reader(Name("list.csv"));
        ASSERT_TRUE(reader.ReadHeader());
        std::vector<Fields> lines;
        std::vector<int> openColumns;
        while (reader.NextLine()) {
            Fields fields;
            TOM_String field;
            while (reader.NextField(field))
                fields.push_back(field.toLatin1().toStdString());
            lines.push_back(fields);
            // Asked once the line's fields are read and before NextLine moves on, so the number
            // belongs to the line just stored.
            openColumns.push_back(reader.OpenQuoteColumn());
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(openColumns, c.openColumns);
    }

    // Every line of the file is a line of the reader, with its own number.
    WriteBytes(Path("list.csv"), "\"a\nb\nc\"\nd\n");
    KOF_CSVFormat reader(Name("list.csv"));
    ASSERT_TRUE(reader.ReadHeader());
    for (uint32_t line = 1; line <= 4; ++line) {
        ASSERT_TRUE(reader.NextLine());
        EXPECT_EQ(reader.LineNumber(), line);
    }
    EXPECT_FALSE(reader.NextLine());
}

TEST_F(CsvFormat, DataStartsAfterTheLaterHeaderKeyOutsideComments)
{
    // Either key may come first; data begins on the line after the second one found. Without keys
    // the reader has to return to the start of the file, or "a,b" and "c" in the first case would
    // be lost to the search. Keys named inside a comment do not count, so the fourth case keeps
    // its four lines.
    const struct
    {
        const char* name;
        const char* bytes;
        std::vector<Fields> lines;
    } cases[] = {
        {"no keys: the whole file is data", "a,b\nc\n", {{"a", "b"}, {"c"}}},
        {"keys in any case, comment before",
         "// head\nfiletype=Resource\nTYPEVERSION=1.0\nd1,d2\n",
         {{"d1", "d2"}}},
        {"key line's rest is read as the header's line",
         "TypeVersion=1.0\nFileType=Quern4\nx\n",
         {{"x"}}},
        {"a comment naming a key drops nothing",
         "a,b\nc // FileType of this list\nd // see TypeVersion\ne\n",
         {{"a", "b"}, {"c"}, {"d"}, {"e"}}},
        {"no final line feed", "FileType=BUSCOM\nTypeVersion=1.0\nlast", {{"last"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.bytes), c.lines);
    }
}

TEST_F(CsvFormat, LineAndFieldNumbersNameThePlaceInTheFile)
{
    WriteBytes(Path("list.csv"), "// Generated by: x\r\nFileType=Resource\r\nTypeVersion=1.0\r\n"
                                 "a,b\r\n");
    KOF_CSVFormat reader(Name("list.csv"));
    // The number is that of the line read last: 0 before any reading, 3 after the header because
    // TypeVersion stands on the third line, and 4 for the first data line.
    EXPECT_EQ(reader.LineNumber(), 0u);
    ASSERT_TRUE(reader.ReadHeader());
    EXPECT_EQ(reader.LineNumber(), 3u);
    ASSERT_TRUE(reader.NextLine());
    EXPECT_EQ(reader.LineNumber(), 4u);
    // FieldNumber names the field that NextField would read next, counted from 1, so it is already
    // 1 before the first field and 2 after it.
    EXPECT_EQ(reader.FieldNumber(), 1u);
    TOM_String field;
    ASSERT_TRUE(reader.NextField(field));
    EXPECT_EQ(reader.FieldNumber(), 2u);
    // Field "b" is still unread. Moving on drops the rest of the line instead of handing it out as
    // another line.
    EXPECT_FALSE(reader.NextLine());

    // The search for the keys runs through this file in vain. The line count has to go back
    // together with the position, or the first data line would be reported with a number beyond 1.
    WriteBytes(Path("plain.csv"), "a\nb\n");
    KOF_CSVFormat plain(Name("plain.csv"));
    ASSERT_TRUE(plain.ReadHeader());
    ASSERT_TRUE(plain.NextLine());
    EXPECT_EQ(plain.LineNumber(), 1u);
}

TEST_F(CsvFormat, AMissingFileHasNoLines)
{
    // ReadHeader gives the same answer as for a list without keys, so a caller cannot learn from
    // it that the file is missing. The table reader further down differs: its ReadHeader fails for
    // a missing file.
    KOF_CSVFormat reader(Name("missing.csv"));
    EXPECT_TRUE(reader.ReadHeader());
    EXPECT_FALSE(reader.NextLine());
}

TEST(FormatHandler, StripCommentAndTheOpenOperationsOfTheBase)
{
    TOM_String text("FileType=Resource // written by hand");
    // The result tells whether something was cut. The blank before the slashes stays, so a caller
    // that needs a bare value has to trim it, and the second call finds nothing left to cut.
    EXPECT_TRUE(KOF_FormatHandler::StripComment(text));
    EXPECT_EQ(text.toStdString(), "FileType=Resource ");
    EXPECT_FALSE(KOF_FormatHandler::StripComment(text));

    // The base class refuses each read, yet NextField still empties the field it is given, so a
    // caller that ignores the result does not go on with an old value.
    KOF_FormatHandler base("");
    TOM_String field("stale");
    EXPECT_FALSE(base.ReadHeader());
    EXPECT_FALSE(base.NextLine());
    EXPECT_FALSE(base.NextField(field));
    EXPECT_TRUE(field.isEmpty());
}

// ---------------------------------------------------------------------------
// The resource variable table

class BuscomFormat : public FileTest::TempFolderWithLog
{
};

// The same two variables in the tool's English and German export.
const char kEnglishTable[] =
    "Resource documentation\r\n"
    "RES docu generated 10/24/2008\r\n"
    "\r\n"
    "Variable   Data type  Read  Address  Write  Address  Event\r\n"
    "Motor_On   BOOL       X     100      X      200      E1\r\n"
    "Speed      INT              102\r\n";
// Differs from the English table in more than its words: plain line feeds, no blank line before
// the titles, another case in the marker line, and a read address that starts at offset 29 instead
// of 28. The reader therefore has to take the column offsets from the title line.
const char kGermanTable[] =
    "Ressourcendokumentation\n"
    "res-doku GENERIERT 24.10.2008\n"
    "Variable   Datentyp   Export Adresse Import Adresse  Ereignis\n"
    "Motor_On   BOOL       X      100     X      200      E1\n"
    "Speed      INT               102\n";

TEST_F(BuscomFormat, ReadsTheSameVariablesFromEnglishAndGermanTitles)
{
    // Six fields come back for each variable, and the "X" marks under the read and write titles
    // are not among them. "Speed" ends after its first address; the columns behind the end of the
    // line come back empty instead of missing.
    const std::vector<Fields> expected = {
        {"Motor_On", "BOOL", "100", "200", "E1", ""},
        {"Speed", "INT", "102", "", "", ""},
    };
    for (const char* table : {kEnglishTable, kGermanTable}) {
        SCOPED_TRACE(table);
        WriteBytes(Path("res.txt"), table);
        KOF_BuscomFormat reader(Name("res.txt"));
        ASSERT_TRUE(reader.ReadHeader());
        EXPECT_EQ(ReadAllFields(reader, true), expected);
        EXPECT_TRUE(iLog.Lines().empty());
    }
}

TEST_F(BuscomFormat, FieldsAreTheUntrimmedColumnsAndTheLastStartsAt32767)
{
    std::string table = kEnglishTable;
    // The text before the blanks is 31 characters long, so the padding puts "tail" exactly at
    // offset 32767, where the sixth field begins.
    std::string wide = "Wide       DINT       X     300" + std::string(32767 - 31, ' ') + "tail";
    WriteBytes(Path("res.txt"), table + wide + "\n");
    KOF_BuscomFormat reader(Name("res.txt"));
    ASSERT_TRUE(reader.ReadHeader());
    EXPECT_EQ(reader.LineNumber(), 4u); // the title line
    std::vector<Fields> lines = ReadAllFields(reader);
    ASSERT_EQ(lines.size(), 3u);
    // A field runs from its title's offset up to the next title: 11 characters for the name, and 9
    // for the read address, which lies between offsets 28 and 37. The callers have to trim.
    EXPECT_EQ(lines[0][0], "Motor_On   ");
    EXPECT_EQ(lines[0][2], "100      ");
    EXPECT_EQ(lines[0].size(), 6u);
    EXPECT_EQ(lines[2][5], "tail");
    // The file has seven lines. The NextLine call that met the end has moved the number on to 8.
    EXPECT_EQ(reader.LineNumber(), 8u);
}

TEST_F(BuscomFormat, AMissingTitleIsLoggedOnceAndItsColumnStaysEmpty)
{
    WriteBytes(Path("res.txt"), "RES docu generated\n"
                                "Variable   Data type  Read  Address  Write  Address\n"
                                "Motor_On   BOOL       X     100      X      200      E1\n");
    KOF_BuscomFormat reader(Name("res.txt"));
    // A title that is not found does not fail the header. It costs one log line, and the columns
    // that were found remain usable.
    ASSERT_TRUE(reader.ReadHeader());
    auto lines = iLog.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, KO_LogCategory::Error);
    EXPECT_EQ(lines[0].text, "Buscom file import, column not found: Event");
    EXPECT_EQ(lines[0].detail, "");
    // The write address, before the missing column, runs to the end of the line.
    EXPECT_EQ(ReadAllFields(reader, true),
              (std::vector<Fields>{{"Motor_On", "BOOL", "100", "200      E1", "", ""}}));
}

TEST_F(BuscomFormat, ATableWithoutMarkerOrTitleLineHasNoHeader)
{
    // The three files lack the marker line, the title line and both. Each must fail by itself,
    // since the marker and the titles are both needed to place the columns.
    for (const char* bytes : {"Variable Data type\nx\n", "RES docu generated\nno titles\n", ""}) {
        SCOPED_TRACE(bytes);
        WriteBytes(Path("res.txt"), bytes);
        KOF_BuscomFormat reader(Name("res.txt"));
        EXPECT_FALSE(reader.ReadHeader());
    }
    KOF_BuscomFormat missing(Name("missing.txt"));
    EXPECT_FALSE(missing.ReadHeader());
}

// ---------------------------------------------------------------------------
// The writer

class CsvSerializer : public FileTest::TempFolderWithLog
{
protected:
    // Saves one line holding `field` under `name`.
    bool Save(const QString& name, const TOM_String& field)
    {
        // The result of WriteLastField is not looked at here, because Close also reports a failed
        // write. The numbers 1 and 0 passed to Open become "TypeVersion=1.0" in the header.
        KOF_CSVSerializer writer;
        if (!writer.Open(Name(name), "Resource", 1, 0))
            return false;
        writer.WriteLastField(field);
        return writer.Close();
    }
};

// Compared byte for byte, so the time in the first line is part of the expectation: the tests that
// use it hold while the writer's clock stands at exactly this moment.
const char kHeader[] = "// Generated by: KOVA OPC-Server 10/24/2008 14:03:07.415\r\n"
                       "FileType=Resource\r\n"
                       "TypeVersion=1.0\r\n";

TEST_F(CsvSerializer, WritesTheThreeHeaderLinesAndFieldsWithCarriageReturns)
{
    // The debug line checked at the end depends on this switch. The next test leaves it alone and
    // expects just its error line.
    KO_LogTask::Instance().SetDebugMode(true);
    KOF_CSVSerializer writer;
    ASSERT_TRUE(writer.Open(Name("list.csv"), "Resource", 1, 0));
    EXPECT_TRUE(writer.WriteField("a"));
    EXPECT_TRUE(writer.WriteLastField("b"));
    EXPECT_TRUE(writer.Close());
    EXPECT_EQ(ReadBytes(Path("list.csv")), std::string(kHeader) + "a,b\r\n");
    auto lines = iLog.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, KO_LogCategory::Debug);
    EXPECT_EQ(lines[0].text, "Serializer: ");
    EXPECT_EQ(lines[0].detail, Path("list.csv").toStdString());
}

TEST_F(CsvSerializer, FieldsComeBackAsTheyWereWrittenSaveForDoubleQuotes)
{
    // Between them the rows hold what the format gives a meaning to: the comma, the semicolon, the
    // comment slashes, the double quote and blanks at the ends.
    const std::vector<Fields> rows = {
        {"plain", "a,b", "c"},
        {"x", "last;semi"},
        {"http://host/path", "d // e"},
        {"say \"hi\"", "  padded  "},
    };
    KOF_CSVSerializer writer;
    ASSERT_TRUE(writer.Open(Name("list.csv"), "Properties", 1, 0));
    for (const Fields& row : rows) {
        // Stops one short of the end, as the last field has to go through WriteLastField, which
        // ends the line. A row therefore needs at least one field.
        for (size_t i = 0; i + 1 < row.size(); ++i)
            writer.WriteField(TOM_String(row[i].c_str()));
        writer.WriteLastField(TOM_String(row.back().c_str()));
    }
    ASSERT_TRUE(writer.Close());

    KOF_CSVFormat reader(Name("list.csv"));
    ASSERT_TRUE(reader.ReadHeader());
    // Two values come back changed. The double quotes inside a field are gone, which the writer
    // reports with the file and the field, and the blanks around "padded" are lost because the
    // reader trims.
    EXPECT_EQ(ReadAllFields(reader), (std::vector<Fields>{{"plain", "a,b", "c"},
                                                          {"x", "last;semi"},
                                                          {"http://host/path", "d // e"},
                                                          {"say hi", "padded"}}));
    auto lines = iLog.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, KO_LogCategory::Error);
    EXPECT_EQ(lines[0].detail, Path("list.csv").toStdString() + " say \"hi\"");
}

// A record is one line, so a field with a line break cannot come back as
// written: the save fails, names the file and the field, and leaves the
// list before it in place.
TEST_F(CsvSerializer, AFieldWithALineBreakFailsTheSaveAndKeepsTheListBefore)
{
    ASSERT_TRUE(Save("list.csv", "first"));
    for (const char* field : {"line\nfeed", "carriage\rreturn", "\r\n"}) {
        SCOPED_TRACE(field);
        iLog.Clear();
        KOF_CSVSerializer writer;
        ASSERT_TRUE(writer.Open(Name("list.csv"), "Resource", 1, 0));
        EXPECT_TRUE(writer.WriteField("a"));
        // The refusal sticks: the harmless field after it and Close fail too, so a caller that
        // checks nothing but Close still learns of it. Just the first refusal is logged.
        EXPECT_FALSE(writer.WriteField(field));
        EXPECT_FALSE(writer.WriteLastField("b"));
        EXPECT_FALSE(writer.Close());
        EXPECT_EQ(ReadBytes(Path("list.csv")), std::string(kHeader) + "first\r\n");
        EXPECT_FALSE(QFile::exists(Path("list.csv.saving")));
        auto lines = iLog.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].category, KO_LogCategory::Error);
        EXPECT_EQ(lines[0].text, "Line break in a field, the list is not saved:");
        EXPECT_EQ(lines[0].detail, Path("list.csv").toStdString() + " " + field);
    }
}

TEST_F(CsvSerializer, KeepsTheListBeforeEachSaveAsBackup)
{
    ASSERT_TRUE(Save("list.csv", "first"));
    EXPECT_FALSE(QFile::exists(Path("list.csv.bak")));
    ASSERT_TRUE(Save("list.csv", "second"));
    EXPECT_EQ(ReadBytes(Path("list.csv")), std::string(kHeader) + "second\r\n");
    EXPECT_EQ(ReadBytes(Path("list.csv.bak")), std::string(kHeader) + "first\r\n");
    // Each save refreshes the backup: it is always the list before the last save.
    ASSERT_TRUE(Save("list.csv", "third"));
    EXPECT_EQ(ReadBytes(Path("list.csv")), std::string(kHeader) + "third\r\n");
    EXPECT_EQ(ReadBytes(Path("list.csv.bak")), std::string(kHeader) + "second\r\n");
    EXPECT_FALSE(QFile::exists(Path("list.csv.saving")));
}

TEST_F(CsvSerializer, AFileThatCannotBeCreatedIsLoggedAndNothingChanges)
{
    // An ordinary file stands where the path needs a folder, so creating the list fails even for a
    // user whom no permission stops.
    WriteBytes(Path("plain"), "");
    EXPECT_FALSE(Save("plain/list.csv", "x"));
    auto lines = iLog.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Can't open:");
    EXPECT_EQ(lines[0].detail, Path("plain/list.csv").toStdString() + " 3 Not a directory");
}

// Limits the size of files this process writes for one scope; a write past
// it fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &iOld);
        // The default action of SIGXFSZ ends the process, so the signal is ignored before the
        // limit takes hold.
        iOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = iOld;
        // Lowers just the soft limit. The hard limit stays as it was, which lets an ordinary user
        // raise the soft one again at the end.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The reverse of the constructor's order: the old limit returns first, so no write can
        // meet the small limit with the signal's default action in force.
        setrlimit(RLIMIT_FSIZE, &iOld);
        std::signal(SIGXFSZ, iOldHandler);
    }

private:
    rlimit iOld{};
    void (*iOldHandler)(int);
};

TEST_F(CsvSerializer, ASaveThatFailsPartWayLeavesThePreviousFileAndBackup)
{
    ASSERT_TRUE(Save("list.csv", "first"));
    ASSERT_TRUE(Save("list.csv", "second"));
    const std::string current = ReadBytes(Path("list.csv"));
    const std::string backup = ReadBytes(Path("list.csv.bak"));
    bool allWritten = true;
    bool placed = true;
    {
        FileSizeLimit limit(200);
        KOF_CSVSerializer writer;
        ASSERT_TRUE(writer.Open(Name("list.csv"), "Resource", 1, 0));
        for (int i = 0; i < 50; ++i)
            allWritten = writer.WriteLastField("a field of some length") && allWritten;
        placed = writer.Close();
    }
    EXPECT_FALSE(allWritten);
    EXPECT_FALSE(placed);
    EXPECT_EQ(ReadBytes(Path("list.csv")), current);
    EXPECT_EQ(ReadBytes(Path("list.csv.bak")), backup);
    EXPECT_FALSE(QFile::exists(Path("list.csv.saving")));
    ASSERT_FALSE(iLog.Lines().empty());
    EXPECT_EQ(iLog.Lines()[0].text, "Can't write to:");
}

TEST_F(CsvSerializer, WritingWithoutAnOpenFileStopsTheProcess)
{
    // Runs in a child process, as the call ends the process it is made in. The exit code is the
    // proof that the writer itself stopped it.
    EXPECT_EXIT(KOF_CSVSerializer().Write("x"),
                testing::ExitedWithCode(KOF_CSVSerializer::kErrNotOpen), "");
}

} // namespace
