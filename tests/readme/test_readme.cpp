// The README's opcclient examples, run as written against the running sample
// plant: every indented line of README.md that starts with `opcclient` is one
// command (a `#` and what follows it is its comment; an item id that the
// comment of a browse names must be among the items it lists). The plant runs as
// scripts/run lays it out, on networks 127.47.1.0/24 and 127.47.2.0/24 of
// this test's own; each command runs in its pipe folder and registry store.
// The README's lurkcon example runs the same way, its addresses moved to
// those networks: the built lurkcon must register with the rilk of each bus.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LurkconChild.h"
#include "OpcClientProcess.h"
#include "SamplePlant.h"

namespace {

const QString kGood = "0x00C0";
// How long the controllers may take to answer after vantor runs.
constexpr int kAnswerWaitMs = 60000;

// The opcclient command lines of the README, each split into its words
// (without the program's name).
std::vector<QStringList> ReadmeCommands(std::vector<QString>* comments = nullptr)
{
    std::vector<QStringList> commands;
    std::ifstream readme(KOVA_README_PATH);
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("    ", 0) != 0)
            continue;
        QString text = QString::fromStdString(line);
        const qsizetype hash = text.indexOf('#');
        const QString comment = hash >= 0 ? text.mid(hash + 1) : QString();
        text = text.left(hash).trimmed();
        QStringList words = text.split(' ', Qt::SkipEmptyParts);
        if (words.size() > 1 && words[0] == "opcclient") {
            commands.push_back(words.mid(1));
            if (comments != nullptr)
                comments->push_back(comment);
        }
    }
    return commands;
}

// The README's text with every line break and the indentation after it
// folded into one space, as a paragraph reads.
QString ReadmeProse()
{
    std::ifstream readme(KOVA_README_PATH);
    std::ostringstream text;
    text << readme.rdbuf();
    static const QRegularExpression kBreak("\\s*\n\\s*");
    return QString::fromStdString(text.str()).replace(kBreak, " ");
}

// An address of the sample's networks moved to the test's own, as
// SamplePlant moves the plant's (127.0.1.x to 127.47.1.x, 127.0.2.x to
// 127.47.2.x).
std::string OnTestNetworks(QString address)
{
    address.replace(QRegularExpression("^127\\.0\\.([12])\\."), "127.47.\\1.");
    return address.toStdString();
}

// The records of `lines` whose first field is `kind`.
QList<QStringList> RecordsOf(const QList<QStringList>& lines, const QString& kind)
{
    QList<QStringList> records;
    for (const QStringList& line : lines)
        if (!line.isEmpty() && line[0] == kind)
            records.append(line);
    return records;
}

// Whether kksim reports, within ten seconds, a write whose bytes are the
// integer `value` in network order ("write NODE POOL RANGE LENGTH HEX BUS TIME").
bool ControllerGets(PipePeerProcess& sim, long long value)
{
    QElapsedTimer waited;
    waited.start();
    std::string line;
    while (waited.elapsed() < 10000 && sim.Take("write ", &line, static_cast<int>(10000 - waited.elapsed()))) {
        const QStringList words = QString::fromStdString(line).split(' ');
        bool ok = false;
        const int length = words.size() == 8 ? words[4].toInt(&ok) : 0;
        if (ok && words[5] == QString::number(value, 16).rightJustified(2 * length, '0'))
            return true;
    }
    return false;
}

// The number after `--changes`, 0 when the command has none.
int ChangesOf(const QStringList& command)
{
    const qsizetype at = command.indexOf("--changes");
    return at >= 0 && at + 1 < command.size() ? command[at + 1].toInt() : 0;
}

class Readme : public testing::Test
{
protected:
    // Runs `command` to its end; its exit code, its records in `lines`.
    int Run(const QStringList& command, QList<QStringList>& lines)
    {
        OpcClientProcess client(OPCCLIENT_PATH, iPlant.Pipes(), iPlant.Registry());
        const int code = client.Run(command);
        lines = client.Lines();
        iPlant.Drain();
        return code;
    }

    SamplePlant iPlant;
};

TEST_F(Readme, everyOpcclientExampleRunsAgainstTheSamplePlantAsWritten)
{
    std::vector<QString> comments;
    const std::vector<QStringList> commands = ReadmeCommands(&comments);
    ASSERT_FALSE(commands.empty()) << "no opcclient example in " KOVA_README_PATH;
    std::vector<std::string> kinds;
    for (const QStringList& command : commands)
        kinds.push_back(command[0].toStdString());
    // The README's section shows each command of the client once at least.
    for (const char* kind : {"status", "browse", "props", "read", "write", "watch"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;

    ASSERT_NO_FATAL_FAILURE(iPlant.Start(47, 1, 3));

    for (size_t c = 0; c < commands.size(); ++c) {
        const QStringList& command = commands[c];
        const std::string shown = "opcclient " + command.join(' ').toStdString();
        SCOPED_TRACE(shown);
        const QString& kind = command[0];
        QList<QStringList> lines;
        // Only what this command makes the controllers write counts.
        while (iPlant.Sim().Take("write ", nullptr, 0)) {
        }
        int code = Run(command, lines);
        // A read gives good quality once the controllers answer.
        QElapsedTimer waited;
        waited.start();
        auto allGood = [&] {
            const QList<QStringList> values = RecordsOf(lines, "value");
            return !values.isEmpty() && std::all_of(values.begin(), values.end(), [](const QStringList& v) {
                return v.size() == 5 && v[3] == kGood;
            });
        };
        while (kind == "read" && code == 0 && !allGood() && waited.elapsed() < kAnswerWaitMs)
            code = Run(command, lines);

        QString text;
        for (const QStringList& line : lines)
            text += line.join('\t') + '\n';
        EXPECT_EQ(code, 0) << text.toStdString();
        EXPECT_TRUE(RecordsOf(lines, "error").isEmpty()) << text.toStdString();
        if (kind == "status") {
            ASSERT_EQ(RecordsOf(lines, "status").size(), 1) << text.toStdString();
            EXPECT_EQ(RecordsOf(lines, "status")[0].value(2).toStdString(), "Running") << text.toStdString();
        } else if (kind == "browse") {
            EXPECT_FALSE(RecordsOf(lines, "item").isEmpty()) << text.toStdString();
            // An item the comment names as an example is among those listed.
            static const QRegularExpression kItemId("Controller[0-9]+\\.[A-Za-z0-9_.]*[A-Za-z0-9_]");
            for (const QRegularExpressionMatch& named : kItemId.globalMatch(comments[c])) {
                const QString id = named.captured();
                const QList<QStringList> items = RecordsOf(lines, "item");
                EXPECT_TRUE(std::any_of(items.begin(), items.end(),
                                        [&](const QStringList& item) { return item.value(1) == id; }))
                    << id.toStdString() << " not listed:\n" << text.toStdString();
            }
        } else if (kind == "props") {
            EXPECT_FALSE(RecordsOf(lines, "prop").isEmpty()) << text.toStdString();
        } else if (kind == "read") {
            EXPECT_TRUE(allGood()) << text.toStdString();
        } else if (kind == "write") {
            // Nothing on success, and the controllers get the values.
            EXPECT_TRUE(lines.isEmpty()) << text.toStdString();
            for (const QString& operand : command.mid(1)) {
                bool integer = false;
                const long long value = operand.section('=', 1).toLongLong(&integer);
                if (integer && value >= 0) {
                    EXPECT_TRUE(ControllerGets(iPlant.Sim(), value)) << operand.toStdString();
                }
            }
        } else if (kind == "watch") {
            const qsizetype values = RecordsOf(lines, "value").size();
            EXPECT_GE(values, 1) << text.toStdString();
            if (const int changes = ChangesOf(command); changes > 0) {
                EXPECT_EQ(values, changes) << text.toStdString();
            }
        } else {
            ADD_FAILURE() << "a command this test does not check";
        }
    }
}

TEST_F(Readme, lurkconExampleReadsTheRilkOfEachBusAsWritten)
{
    const QString prose = ReadmeProse();
    // The example, its bus-2 target and the usage line it follows.
    static const QRegularExpression kUsage("`lurkcon/lurkcon LOCAL-IP TARGET-IP LOCAL-PORT \\[LOG-FILE\\]`");
    static const QRegularExpression kExample(
        "with the sample plant running, `lurkcon ([^`]*)` reads the `rilk` of bus 1 \\(`([^`]*)` for bus 2\\)");
    ASSERT_TRUE(kUsage.match(prose).hasMatch()) << "no lurkcon usage in " KOVA_README_PATH;
    const QRegularExpressionMatch example = kExample.match(prose);
    ASSERT_TRUE(example.hasMatch()) << "no lurkcon example in " KOVA_README_PATH;
    const QStringList words = example.captured(1).split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(words.size(), 3) << "LOCAL-IP TARGET-IP LOCAL-PORT: " << example.captured(1).toStdString();
    static const QRegularExpression kSampleAddress("^127\\.0\\.[12]\\.[0-9]+$");
    for (const QString& address : {words[0], words[1], example.captured(2)})
        EXPECT_TRUE(kSampleAddress.match(address).hasMatch()) << address.toStdString();

    ASSERT_NO_FATAL_FAILURE(iPlant.Start(47, 1, 3));

    // Bus 1 as written, then bus 2 with its target in place of bus 1's;
    // one after the other, as both use the same local address and port.
    const std::string local = OnTestNetworks(words[0]);
    for (const QString& target : {words[1], example.captured(2)}) {
        const std::vector<std::string> args{local, OnTestNetworks(target), words[2].toStdString()};
        SCOPED_TRACE("lurkcon " + args[0] + " " + args[1] + " " + args[2]);
        lurktest::LurkconChild lurkcon(args);
        ASSERT_TRUE(lurkcon.Started());
        // Registered with that rilk and reading: the title names the target
        // and the reader id the rilk gave.
        const std::string connected = "Verbunden mit " + args[1] + " - Reader ID ";
        auto reads = [&] {
            for (const std::string& title : lurkcon.Titles())
                if (title.rfind(connected, 0) == 0)
                    return true;
            return false;
        };
        childtest::ChildProgram::WaitFor([&] { return reads() || !lurkcon.Running(); },
                                         std::chrono::seconds(30));
        iPlant.Drain();
        EXPECT_TRUE(reads()) << "titles:\n" << lurkcon.Stderr() << "console:\n" << lurkcon.Stdout();
        EXPECT_TRUE(lurkcon.Stop()) << lurkcon.Stderr();
    }
}

} // namespace
