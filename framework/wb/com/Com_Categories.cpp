// The component category manager over the registry store.
#include "Com_Categories.h"

#include <algorithm>

#include "Com_Object.h"
#include "WB_Registry.h"

namespace {

// Turns the category calls into keys and values of the registry store and keeps no state of its
// own between calls. A category is a key with one description per locale; a class's mark is a bare
// subkey under the class's own key. The registering calls work entry by entry and stop at the
// first failed write, so entries written before it stay.
const char* const kCategoriesKey = "Component Categories";
const char* const kClassesKey = "CLSID";
const char* const kImplementedKey = "Implemented Categories";

TOM_String GuidText(REFGUID guid)
{
    // A GUID in braces with its hyphens takes 38 characters and a NUL, so 40 is enough.
    OLECHAR text[40];
    StringFromGUID2(guid, text, 40);
    return TOM_String(text);
}

TOM_String ImplementedKey(REFCLSID clsid)
{
    // The callers append a backslash and the category's GUID text to reach a single mark.
    return TOM_String(kClassesKey) + "\\" + GuidText(clsid) + "\\" + kImplementedKey;
}

// The value name of a locale: its number in hex, "409" for 0x409.
TOM_String LocaleName(LCID lcid) { return TOM_String(static_cast<uint32_t>(lcid), 16); }

class CategoryManager : public Com_ObjectRoot, public ICatRegister
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        // Static, so the span handed out stays valid after the return.
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(CategoryManager, ICatRegister)};
        return kTable;
    }

    HRESULT RegisterCategories(ULONG count, CATEGORYINFO* categories) override
    {
        COM_RETURN_IF_DISCONNECTED();
        if (count > 0 && categories == nullptr)
            return E_POINTER;
        WB_RegistryWrapper registry;
        for (ULONG i = 0; i < count; ++i) {
            const CATEGORYINFO& info = categories[i];
            // A description that fills the array has no NUL of its own.
            const OLECHAR* text = info.szDescription;
            // With no NUL among the first 127 characters, `end` is text + 127 and the last array
            // element is not read. For "abc" the length end - text is 3.
            const OLECHAR* end = std::find(text, text + kCategoryDescriptionMax, u'\0');
            TOM_String description(QString::fromUtf16(text, end - text));
            TOM_String key = TOM_String(kCategoriesKey) + "\\" + GuidText(info.catid);
            // The locale names the value, so one category can hold several descriptions: 0x409 is
            // written to "409" and 0x407 to "407" under the same key.
            if (!WB_RegistryCreateKey(WB_HKEY_CLASSES_ROOT, key) ||
                !registry.WriteString(WB_HKEY_CLASSES_ROOT, key, LocaleName(info.lcid),
                                      description))
                return REGDB_E_WRITEREGDB;
        }
        return S_OK;
    }

    HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) override
    {
        COM_RETURN_IF_DISCONNECTED();
        if (count > 0 && catids == nullptr)
            return E_POINTER;
        for (ULONG i = 0; i < count; ++i) {
            // The key itself is the mark and gets no value. Whether the category was registered is
            // not checked.
            if (!WB_RegistryCreateKey(WB_HKEY_CLASSES_ROOT,
                                      ImplementedKey(clsid) + "\\" + GuidText(catids[i])))
                return REGDB_E_WRITEREGDB;
        }
        return S_OK;
    }

    // A mark that is not there is gone already; the key of the marks goes
    // with its last mark.
    HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) override
    {
        COM_RETURN_IF_DISCONNECTED();
        if (count > 0 && catids == nullptr)
            return E_POINTER;
        TOM_String implemented = ImplementedKey(clsid);
        for (ULONG i = 0; i < count; ++i)
            WB_RegistryDeleteKey(WB_HKEY_CLASSES_ROOT, implemented + "\\" + GuidText(catids[i]));
        std::vector<TOM_String> remaining;
        // With marks A and B, taking A away leaves B listed and the parent key stays; taking B
        // away then empties it and the parent goes too. When the subkeys cannot be listed, the
        // parent is left alone.
        if (WB_RegistrySubKeys(WB_HKEY_CLASSES_ROOT, implemented, remaining) && remaining.empty())
            WB_RegistryDeleteKey(WB_HKEY_CLASSES_ROOT, implemented);
        return S_OK;
    }
};

} // namespace

CATEGORYINFO Com_MakeCategoryInfo(REFGUID catid, LCID lcid, const OLECHAR* description)
{
    // The empty braces zero the whole array. The loop writes index 126 at most, so index 127 stays
    // zero and ends the text.
    CATEGORYINFO info{catid, lcid, {}};
    for (int i = 0; description != nullptr && i < kCategoryDescriptionMax && description[i]; ++i)
        info.szDescription[i] = description[i];
    return info;
}

HRESULT Com_CreateCategoryManager(REFIID iid, void** result)
{
    return Com_CreateObject<CategoryManager>(iid, result);
}
