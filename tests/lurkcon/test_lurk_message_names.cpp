// The catalogue of event names: one table per severity, and the module and
// class names of the events without one.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "LurkMessageNames.h"

namespace {

// The tables are checked in both directions: a row must carry its severity's prefix, and looking
// up its id must give the same name back. Two rows of one table with the same id but different
// names would fail, as the lookup can return just one of them.
TEST(LurkMessageNames, EachSeverityHasItsRowsAndItsOwnPrefix)
{
    struct Case
    {
        uint32_t severity;
        size_t rows;
        const char* prefix;
    };
    // The counts are exact, so an event added to or taken out of a table needs its number changed
    // here.
    for (const Case& c : {Case{LURK_ERR, 62, "ERR_"}, Case{LURK_WARN, 112, "WARN_"},
                          Case{LURK_INFO, 65, "INFO_"}}) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(MessageNames(c.severity).size(), c.rows);
        for (const MessageName& row : MessageNames(c.severity)) {
            EXPECT_EQ(std::strncmp(row.name, c.prefix, std::strlen(c.prefix)), 0) << row.name;
            EXPECT_STREQ(lookupMessageName(c.severity, row.id), row.name);
        }
    }
}

TEST(LurkMessageNames, TheSeverityOfTheRecordChoosesTheName)
{
    struct Case
    {
        uint32_t severity;
        uint32_t id;
        const char* name; // null: none
    };
    // Id 10000 has a name under three severities, so the id alone does not settle the name.
    const Case cases[] = {
        {LURK_ERR, 10000, "ERR_MCM_SYSTEM_ERROR"},
        {LURK_WARN, 10000, "WARN_MCM_KILL_RED"},
        {LURK_INFO, 10000, "INFO_MCM_MONO"},
        {3, 10000, nullptr},
        {0xFFFFFFFF, 10000, nullptr},
        // first and last rows of each table
        {LURK_ERR, 143001, "ERR_KOE_ALIVE_TOKEN_TIMEOUT"},
        {LURK_WARN, 150401, "WARN_WB_TICK_DELAYED"},
        {LURK_INFO, 143106, "INFO_KOE_LOCAL_DATE"},
        {LURK_WARN, 52003, "WARN_KPP_NO_SECONDARY_FOUND"},
        // ids without a name, between and beyond the rows
        {LURK_ERR, 10010, nullptr},
        {LURK_WARN, 20112, nullptr},
        {LURK_INFO, 0, nullptr},
        {LURK_ERR, 0xFFFFFFFF, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.severity) + "/" + std::to_string(c.id));
        const char* name = lookupMessageName(c.severity, c.id);
        if (c.name)
            EXPECT_STREQ(name, c.name);
        else
            EXPECT_EQ(name, nullptr);
    }
}

TEST(LurkMessageNames, ModulesAndClassesBeyondTheTablesPrintTheirNumbersInTheTablesWidth)
{
    EXPECT_EQ(ModuleCodes.size(), 17u);
    for (const char* name : NetClassNames)
        EXPECT_EQ(std::strlen(name), 7u) << name;

    struct Case
    {
        uint32_t id;
        const char* module;
        const char* netClass;
    };
    // The module is id / 10000 and the class id / 1000: 169999 gives 16, the last of the 17 module
    // codes, and 170000 gives 17, past the end. Numbers are padded on the right to three or seven
    // characters but not cut, so 0xFFFFFFFF shows as 429496 and 4294967.
    const Case cases[] = {
        {9, "invalid", "0      "},
        {10999, "MC ", "10     "},
        {35000, "invalid", "35     "},
        {50000, "KK ", "Ctrl   "},
        {55999, "KK ", "Link   "},
        {56000, "KK ", "56     "},
        {169999, "MOD", "169    "},
        {170000, "17 ", "170    "},
        {0xFFFFFFFF, "429496", "4294967"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ModuleCodeOf(c.id), c.module);
        EXPECT_EQ(NetClassOf(c.id), c.netClass);
    }
}

} // namespace
