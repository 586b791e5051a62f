// Registration scripts and component categories over a registry store in a
// temporary folder.
#include <gtest/gtest.h>

#include <QStringList>

#include "Com_Categories.h"
#include "Com_Opc.h"
#include "Com_Registrar.h"
#include "ComTestSupport.h"
#include "WB_Registry.h"
#include "WB_Registry_internal.h"

using namespace comtest;

namespace {

// The script covers the syntax the tests rely on: nested keys, `val` for named values, `s` for
// text and `d` for a number, and placeholders between percent signs. Inside quotes, `%%` stands
// for one percent sign and `''` for one apostrophe, so '100%% Kova''s' is stored as 100% Kova's.
// `NoRemove` keeps a shared parent when unregistering, and `ForceRemove` empties a key before it
// is written.
const char* const kScript = R"(
HKCR
{
    Kova.Sample.1 = s 'Kova Sample'
    {
        CLSID = s '%CLSID%'
    }
    Kova.Sample = s 'Kova Sample'
    {
        CLSID = s '%CLSID%'
        OPC
        {
            val Vendor = s '%VENDOR%'
        }
    }
    NoRemove CLSID
    {
        ForceRemove %CLSID% = s 'Kova Sample'
        {
            ProgID = s 'Kova.Sample.1'
            VersionIndependentProgID = s 'Kova.Sample'
            LocalServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'both'
                val Level = d '0x10'
            }
        }
    }
    NoRemove AppID
    {
        '%CLSID%' = s '100%% Kova''s'
    }
}
)";

// Must stay the text form of `CLSID_Sample`: the category tests pass that id to the manager and
// then look for the result under this string.
const char* const kClsid = "{1A2B3C4D-0005-4000-8000-000000000005}";

// The module path has a single apostrophe on purpose. It is expected back unchanged, so a
// replacement must be able to hold a quote without ending the quoted text it is put into.
std::vector<Com_Replacement> Replacements()
{
    return {{"MODULE", "/opt/kova's/bin/vantor"}, {"CLSID", kClsid}, {"VENDOR", "Kova GmbH"}};
}

// Gives each test a fresh fixture with a registry store of its own and one foreign key in it.
class Registration : public testing::Test
{
protected:
    void SetUp() override
    {
        // Something of others that the script must leave alone.
        ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_CLASSES_ROOT, "Other\\Key"));
    }

    QStringList Keys() const
    {
        // Sorting makes two listings comparable whatever order the store returns. Only key paths
        // are listed, so values need their own checks through `Text`.
        QStringList keys = WB_RegistryStore::KeyPaths(WB_HKEY_CLASSES_ROOT);
        keys.sort(Qt::CaseInsensitive);
        return keys;
    }

    std::string Text(const char* key, const char* name)
    {
        // The marker stays in place if the read does not fill the string, so a missing value shows
        // up in a failed comparison as such and not as an empty text.
        TOM_String text("<missing>");
        iRegistry.ReadString(WB_HKEY_CLASSES_ROOT, key, name, text);
        return text.toStdString();
    }

    // Declared before the wrapper, so it is constructed first and destroyed last.
    ScopedRegistry iStore;
    WB_RegistryWrapper iRegistry;
};

TEST_F(Registration, ScriptWritesItsKeysAndValuesWithPlaceholdersFilledIn)
{
    ASSERT_EQ(Com_RunRegistryScript(kScript, true, Replacements()), S_OK);

    const std::string clsidKey = std::string("CLSID\\") + kClsid;
    EXPECT_EQ(Text("Kova.Sample.1", ""), "Kova Sample");
    EXPECT_EQ(Text("Kova.Sample.1\\CLSID", ""), kClsid);
    EXPECT_EQ(Text("Kova.Sample\\OPC", "Vendor"), "Kova GmbH");
    EXPECT_EQ(Text(clsidKey.c_str(), ""), "Kova Sample");
    EXPECT_EQ(Text((clsidKey + "\\ProgID").c_str(), ""), "Kova.Sample.1");
    EXPECT_EQ(Text((clsidKey + "\\VersionIndependentProgID").c_str(), ""), "Kova.Sample");
    EXPECT_EQ(Text((clsidKey + "\\LocalServer32").c_str(), ""), "/opt/kova's/bin/vantor");
    EXPECT_EQ(Text((clsidKey + "\\LocalServer32").c_str(), "ThreadingModel"), "both");
    // Starts at 0 so that a read that stores nothing cannot pass. The script's '0x10' has to be
    // taken as hexadecimal, giving 16.
    uint32_t level = 0;
    EXPECT_TRUE(iRegistry.ReadDword(WB_HKEY_CLASSES_ROOT,
                                    TOM_String((clsidKey + "\\LocalServer32").c_str()), "Level",
                                    level));
    EXPECT_EQ(level, 0x10u);
    EXPECT_EQ(Text((std::string("AppID\\") + kClsid).c_str(), ""), "100% Kova's");

    // Registering again gives the same store.
    QStringList once = Keys();
    ASSERT_EQ(Com_RunRegistryScript(kScript, true, Replacements()), S_OK);
    EXPECT_EQ(Keys(), once);
}

TEST_F(Registration, UnregisteringLeavesTheStoreAsItWasButForTheSharedParents)
{
    QStringList before = Keys();
    ASSERT_EQ(Com_RunRegistryScript(kScript, true, Replacements()), S_OK);
    ASSERT_EQ(Com_RunRegistryScript(kScript, false, Replacements()), S_OK);
    // The two parents marked `NoRemove` are the only additions that survive. The list is sorted
    // again because the appended names would otherwise stand last, while `Keys` returns them in
    // order.
    QStringList expected = before + QStringList{"AppID", "CLSID"};
    expected.sort(Qt::CaseInsensitive);
    EXPECT_EQ(Keys(), expected);

    // The keys are gone now: a failure, and nothing else happens.
    EXPECT_EQ(Com_RunRegistryScript(kScript, false, Replacements()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Keys(), expected);
}

TEST_F(Registration, ForceRemoveDropsWhatAnEarlierRegistrationLeftBelowTheKey)
{
    // The leftover key sits directly under the class key that the script marks with `ForceRemove`,
    // and the script itself never names it.
    const std::string stale = std::string("CLSID\\") + kClsid + "\\Stale";
    ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_CLASSES_ROOT, stale.c_str()));
    ASSERT_EQ(Com_RunRegistryScript(kScript, true, Replacements()), S_OK);
    EXPECT_FALSE(WB_RegistryKeyExists(WB_HKEY_CLASSES_ROOT, stale.c_str()));
}

TEST_F(Registration, BadScriptsChangeNothing)
{
    // One fault per script, in order: an unclosed quote, an unclosed brace, an unknown root, a
    // value directly under the root, an unknown type letter, a number that is not one, a
    // placeholder without a replacement, and a lone percent sign. Several have a valid beginning,
    // so nothing may be written until the whole script has been read.
    const char* const bad[] = {
        "HKCR { Kova = s 'unclosed }",
        "HKCR { Kova = s 'x' { ",
        "HKXX { Kova }",
        "HKCR { val Top = s 'x' }",
        "HKCR { Kova = x 'y' }",
        "HKCR { Kova { val N = d 'twelve' } }",
        "HKCR { %UNKNOWN% }",
        "HKCR { Kova = s '50% off' }",
    };
    QStringList before = Keys();
    // Both directions must refuse the script, since a half-understood one could just as well
    // delete the wrong keys.
    for (const char* script : bad) {
        EXPECT_EQ(Com_RunRegistryScript(script, true, Replacements()), E_INVALIDARG) << script;
        EXPECT_EQ(Com_RunRegistryScript(script, false, Replacements()), E_INVALIDARG) << script;
    }
    EXPECT_EQ(Com_RunRegistryScript(nullptr, true, Replacements()), E_INVALIDARG);
    EXPECT_EQ(Keys(), before);
}

TEST_F(Registration, ScriptIsFoundByItsResourceId)
{
    // Ties the text to a number, after which the script can be run by that number alone. The id
    // 33099 used further down is one this test never adds.
    Com_AddRegistryScript(33000, kScript);
    EXPECT_EQ(Com_UpdateRegistryFromResource(33000, true, Replacements()), S_OK);
    EXPECT_TRUE(WB_RegistryKeyExists(WB_HKEY_CLASSES_ROOT, "Kova.Sample"));
    EXPECT_EQ(Com_UpdateRegistryFromResource(33000, false, Replacements()), S_OK);
    EXPECT_FALSE(WB_RegistryKeyExists(WB_HKEY_CLASSES_ROOT, "Kova.Sample"));
    EXPECT_EQ(Com_UpdateRegistryFromResource(33099, true, Replacements()),
              HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
}

// Adds the component categories manager to the registry fixture, so what the manager writes can be
// read back through `Text`.
class Categories : public Registration
{
protected:
    void SetUp() override
    {
        // The base part has to be called explicitly, as overriding `SetUp` would otherwise skip it
        // and leave out the foreign key.
        Registration::SetUp();
        ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr,
                                   CLSCTX_INPROC_SERVER, IID_ICatRegister, iManager.OutVoid()),
                  S_OK);
    }

    // As a member of the derived class it is destroyed before the members of `Registration`, so
    // the manager is let go while the store still exists.
    Com_Ptr<ICatRegister> iManager;
};

TEST_F(Categories, OpcCategoriesAreWrittenAndRemovedForAClass)
{
    // The locale becomes the name of the value in hexadecimal without a prefix: 0x409 is read back
    // as "409".
    CATEGORYINFO infos[2] = {
        Com_MakeCategoryInfo(CATID_OPCDAServer10, 0x409, u"OPC Data Access Servers Version 1.0"),
        Com_MakeCategoryInfo(CATID_OPCDAServer20, 0x409, u"OPC Data Access Servers Version 2.0")};
    ASSERT_EQ(iManager->RegisterCategories(2, infos), S_OK);
    EXPECT_EQ(Text("Component Categories\\{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}", "409"),
              "OPC Data Access Servers Version 1.0");
    EXPECT_EQ(Text("Component Categories\\{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}", "409"),
              "OPC Data Access Servers Version 2.0");

    CATID catids[2] = {CATID_OPCDAServer10, CATID_OPCDAServer20};
    ASSERT_EQ(iManager->RegisterClassImplCategories(CLSID_Sample, 2, catids), S_OK);
    const std::string implemented = std::string("CLSID\\") + kClsid + "\\Implemented Categories";
    std::vector<TOM_String> marks;
    ASSERT_TRUE(WB_RegistrySubKeys(WB_HKEY_CLASSES_ROOT, implemented.c_str(), marks));
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].toStdString(), "{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}");
    EXPECT_EQ(marks[1].toStdString(), "{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}");

    // A count of 1 limits the removal to the first id, so the mark for the 2.0 category has to
    // remain.
    EXPECT_EQ(iManager->UnRegisterClassImplCategories(CLSID_Sample, 1, catids), S_OK);
    ASSERT_TRUE(WB_RegistrySubKeys(WB_HKEY_CLASSES_ROOT, implemented.c_str(), marks));
    ASSERT_EQ(marks.size(), 1u);
    // The first of the two ids is already gone, and the call still succeeds. With the last mark
    // removed, the parent key goes as well.
    EXPECT_EQ(iManager->UnRegisterClassImplCategories(CLSID_Sample, 2, catids), S_OK);
    EXPECT_FALSE(WB_RegistryKeyExists(WB_HKEY_CLASSES_ROOT, implemented.c_str()));
    // The categories themselves stay.
    EXPECT_TRUE(WB_RegistryKeyExists(WB_HKEY_CLASSES_ROOT,
                                     "Component Categories\\{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}"));
}

TEST_F(Categories, DescriptionsAreCutTo127Characters)
{
    // `szDescription` has room for 128 characters including the NUL, so 127 of the 200 are kept.
    std::u16string longText(200, u'x');
    CATEGORYINFO info = Com_MakeCategoryInfo(CATID_OPCDAServer10, 0x409, longText.c_str());
    ASSERT_EQ(iManager->RegisterCategories(1, &info), S_OK);
    std::string stored = Text("Component Categories\\{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}", "409");
    EXPECT_EQ(stored, std::string(127, 'x'));

    // A record whose text fills the whole array without its NUL.
    std::fill(std::begin(info.szDescription), std::end(info.szDescription), u'y');
    // Another locale gives the second record a value of its own, "407", so the text read back
    // cannot be the one stored before.
    info.lcid = 0x407;
    ASSERT_EQ(iManager->RegisterCategories(1, &info), S_OK);
    stored = Text("Component Categories\\{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}", "407");
    EXPECT_EQ(stored, std::string(127, 'y'));
}

TEST_F(Categories, NullArraysAreRefused)
{
    // A null array is an error only when the count says there is something to read; with a count
    // of 0, further down, the same null is accepted.
    EXPECT_EQ(iManager->RegisterCategories(1, nullptr), E_POINTER);
    EXPECT_EQ(iManager->RegisterClassImplCategories(CLSID_Sample, 1, nullptr), E_POINTER);
    EXPECT_EQ(iManager->UnRegisterClassImplCategories(CLSID_Sample, 1, nullptr), E_POINTER);
    EXPECT_EQ(iManager->RegisterCategories(0, nullptr), S_OK);
    // Another context does not find the in-process manager.
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_LOCAL_SERVER,
                               IID_ICatRegister, &out),
              REGDB_E_CLASSNOTREG);
}

} // namespace
