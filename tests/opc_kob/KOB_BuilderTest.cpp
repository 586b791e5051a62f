// The builder base's error report and the builder factory with its
// file-type and version check, over files the tests write.
#include "KOB_AllXml.h"
#include "KOB_Builder.h"
#include "KOB_BuildStrategy.h"
#include "KOB_Properties.h"
#include "KOF_CSVFormat.h"
#include "KOB_TestFixture.h"

#include <memory>

namespace {

using Factory = BuilderTest;

// The text a line of the log shows for the file at `path`.
std::string Text(const QString& path)
{
    return path.toStdString();
}

// Each case writes its bytes to a file, asks the factory for a builder and compares the whole log.
// A row with type 0 must give no builder and exactly one log line; any other row must give a
// builder of that type and an empty log.
TEST_F(Factory, picksTheBuilderByTheFileTypeLineOrRefusesWithTheLogLine)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        // Zero works as the marker for a refusal because the rows that expect a builder name one
        // of the kFileType constants.
        uint32_t type; // 0: no builder
        const char* error; // the log line behind "<file>:"; empty when none
    };
    // This line precedes the header in the "long" case, so a very long line without a match must
    // be passed over and the search go on. That file also ends without a line break, so its
    // version line must be read up to the end of the file.
    const std::string longLine(200000, 'x');
    // The rows pin rules that are easy to break: the version counts only after the file type
    // ("early"), a commented version is skipped ("quern" takes 1.0, not 9.9), case and blanks
    // around the equals sign don't matter ("oddcase"), and the RES docu headings need no version
    // line at all. BUSCOM accepts 0.0 as well as 1.0.
    const std::vector<Case> cases = {
        {"xml", "// FileType=allxml\r\n<!-- FILETYPE ALLXML -->\r\n", KOB_Builder::kFileTypeAllXml, ""},
        {"resprop", "FileType=Resource_Properties\r\nTypeVersion=1.0\r\n",
         KOB_Builder::kFileTypeSubscriber, ""},
        {"bus10", "FileType=BUSCOM\r\nTypeVersion=1.0\r\n", KOB_Builder::kFileTypeBuscom, ""},
        {"bus00", "FileType=BUSCOM\r\nTypeVersion=0.0\r\n", KOB_Builder::kFileTypeBuscom, ""},
        {"q11", "FileType=Quern4\r\nTypeVersion=1.1\r\n", 0,
         "\"TypeVersion=1.1\",Type version not valid."},
        {"q20", "FileType=Quern4\r\nTypeVersion=2.0\r\n", 0,
         "\"TypeVersion=2.0\",Type version not valid."},
        {"early", "TypeVersion=1.0\r\nFileType=Properties\r\n", 0, "Type version not found."},
        {"resdocu", "RES docu generated 10/24/2008\r\nA;B;C\r\n", KOB_Builder::kFileTypeBuscom, ""},
        {"resdoku", "res-doku GENERIERT\r\n", KOB_Builder::kFileTypeBuscom, ""},
        {"neither", "Name,Id\r\nTag,1\r\n", 0, "File type not found."},
        {"empty", "", 0, "File type not found."},
        {"binary", std::string("\x00\x01\xff\xfe\r\x1a", 6) + "\n\x80\x90", 0, "File type not found."},
        {"headeronly", "FileType=Properties\r\n", 0, "Type version not found."},
        {"oddcase", "  fILEtYPE = properties\r\n  typeVERSION = 1.0\r\n",
         KOB_Builder::kFileTypeProperties, ""},
        {"passive", "FileType=Passive_Node\r\nTypeVersion=1.0\r\n", KOB_Builder::kFileTypePassiveNode,
         ""},
        {"quern", "FileType=Quern4 // the rack\r\n// TypeVersion=9.9\r\nTypeVersion=1.0\r\n",
         KOB_Builder::kFileTypeQuern4, ""},
        {"unknown", "FileType=Bogus\r\n", 0, "\"FileType=Bogus\",File type not valid."},
        {"nodot", "FileType=BUSCOM\r\nTypeVersion=1\r\n", 0, "\"TypeVersion=1\",Type version not valid."},
        {"noequals", "FileType=BUSCOM\r\nTypeVersion 1.0\r\n", 0, "Type version not found."},
        {"negative", "FileType=BUSCOM\r\nTypeVersion=-1.0\r\n", 0,
         "\"TypeVersion=-1.0\",Type version not valid."},
        {"letters", "FileType=BUSCOM\r\nTypeVersion=a.b\r\n", 0,
         "\"TypeVersion=a.b\",Type version not valid."},
        {"long", longLine + "\r\nFileType=Properties\r\nTypeVersion=1.0", KOB_Builder::kFileTypeProperties,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is compared as a whole, so lines left by the previous case would fail this one.
        iLog.Clear();
        const QString path = WriteFile(c.name, c.bytes);
        // The factory returns a raw pointer that the caller must delete; the unique_ptr does so at
        // the end of each round.
        std::unique_ptr<KOB_Builder> builder(KOB_BuildStrategy::CreateBuilder(TOM_String(path)));
        if (c.type == 0) {
            EXPECT_EQ(builder, nullptr);
            const std::vector<std::string> expected = {Text(path) + ":" + c.error};
            EXPECT_EQ(Lines(), expected);
        } else {
            // A failed ASSERT leaves the whole test, so the remaining rows don't run; without it
            // the calls below would go through a null pointer.
            ASSERT_NE(builder, nullptr);
            EXPECT_EQ(builder->FileType(), c.type);
            EXPECT_EQ(builder->FileName(), TOM_String(path));
            EXPECT_TRUE(Lines().empty());
        }
    }
}

// Two different open failures: a name that this test never creates, and a directory, which exists
// but can't be read as a file.
TEST_F(Factory, aFileThatCannotBeOpenedLogsTheSystemsCodeAndText)
{
    const QString missing = iDir.filePath("missing.txt");
    EXPECT_EQ(KOB_BuildStrategy::CreateBuilder(TOM_String(missing)), nullptr);
    const QString folder = iDir.path();
    EXPECT_EQ(KOB_BuildStrategy::CreateBuilder(TOM_String(folder)), nullptr);
    // The codes take two forms: the missing file gives the plain system number 2, while the
    // directory gives EISDIR combined with 0x20000000. On Linux EISDIR is 21, so the line starts
    // with 536870933.
    const std::vector<std::string> expected = {
        "2 with File: " + Text(missing) + ",in your language \"No such file or directory\"",
        std::to_string(0x20000000 | EISDIR) + " with File: " + Text(folder) +
            ",in your language \"Is a directory\""};
    EXPECT_EQ(Lines(), expected);
}

// A builder that reads its file with a format handler, as the text-list
// builders do.
class ReadingBuilder : public KOB_Builder
{
public:
    // The handler must be set before ReadHeader is called through it. Reading the header here
    // leaves the reader behind the type and version lines, so the tests start at the first record.
    explicit ReadingBuilder(const TOM_String& fileName) : KOB_Builder(fileName)
    {
        SetFormatHandler(new KOF_CSVFormat(fileName));
        FormatHandler()->ReadHeader();
    }
    KOF_FormatHandler* Reader() const { return FormatHandler(); }
    bool Record(TOM_String fields[], int count) { return NextRecord(fields, count); }
};

// A cell passed as third argument counts from zero and is shown from one: 0 becomes "Cell: 1" and
// 2 becomes "Cell: 3". Without that argument the cell comes from the handler's own field counter,
// again plus one.
TEST_F(Factory, reportErrorNamesFileLineAndCellWithAFormatHandler)
{
    const QString path = WriteFile("list.txt", "FileType=Properties\r\nTypeVersion=1.0\r\nA,B,C\r\n");
    ReadingBuilder builder{TOM_String(path)};
    ASSERT_TRUE(builder.Reader()->NextLine());
    TOM_String field;
    ASSERT_TRUE(builder.Reader()->NextField(field));
    ASSERT_TRUE(builder.Reader()->NextField(field));
    const uint32_t line = builder.Reader()->LineNumber();
    const uint32_t fieldCounter = builder.Reader()->FieldNumber();
    builder.ReportError("Bad.", "B", 0);
    builder.ReportError("Bad.", "B", 2);
    builder.ReportError("Bad.", "B");
    const std::string head = "File: " + Text(path) + ",Line: " + std::to_string(line) + ", Cell: ";
    const std::vector<std::string> expected = {head + "1, \"B\",Bad.", head + "3, \"B\",Bad.",
                                               head + std::to_string(fieldCounter + 1) + ", \"B\",Bad."};
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(line, 3u);
}

// A double quote that does not close on its line is reported with the
// file, line and cell of its field; the record is the line as it reads.
TEST_F(Factory, aQuoteLeftOpenOnItsLineIsReportedWithFileLineAndCell)
{
    const QString path = WriteFile("list.txt", "FileType=Properties\r\nTypeVersion=1.0\r\n"
                                               "\"Pl\r\nc\",1\r\n"
                                               "a,\"b;c\",d\r\n"
                                               "x,y \"z\r\n"
                                               "e,f,\"g\r\n");
    ReadingBuilder builder{TOM_String(path)};
    const std::vector<std::vector<std::string>> expected = {
        {"\"Pl", "", ""}, {"c\"", "1", ""}, {"a", "b;c", "d"}, {"x", "y \"z", ""}, {"e", "f"}};
    for (const auto& record : expected) {
        TOM_String fields[3];
        const int count = static_cast<int>(record.size());
        ASSERT_TRUE(builder.Record(fields, count));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(fields[i].toStdString(), record[static_cast<size_t>(i)]);
    }
    const std::string file = "File: " + Text(path) + ",Line: ";
    const std::string message = "Double quote not closed on its line.";
    // The report puts the field between quotes without escaping its own, hence the doubled quote
    // before Pl and after c.
    EXPECT_EQ(Lines(), (std::vector<std::string>{file + "3, Cell: 1, \"\"Pl\"," + message,
                                                 file + "4, Cell: 1, \"c\"\"," + message,
                                                 file + "6, Cell: 2, \"y \"z\"," + message}));
}

TEST_F(Factory, reportErrorWithoutAFormatHandlerIsTheContextFollowedByTheMessage)
{
    KOB_AllXml builder("config.xml");
    builder.ReportError("Bad element.", "Line 4: ");
    builder.ReportError("Only the message.", "");
    EXPECT_EQ(Lines(), std::vector<std::string>({"Line 4: Bad element.", "Only the message."}));
}

} // namespace
