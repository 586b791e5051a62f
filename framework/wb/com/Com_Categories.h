// Component categories: the category manager (CoCreateInstance of
// CLSID_StdComponentCategoriesMgr, in process) with its ICatRegister,
// which keeps categories and the categories a class implements in the
// registry store under HKEY_CLASSES_ROOT:
//   Component Categories\{catid}            value "409" (the locale in hex)
//                                           = the description
//   CLSID\{clsid}\Implemented Categories\{catid}
#ifndef COM_CATEGORIES_H
#define COM_CATEGORIES_H

#include "Com_Base.h"

inline constexpr IID IID_ICatRegister = {
    0x5E8D7A0B, 0xC0CB, 0x442A, {0xA7, 0xA1, 0x66, 0xC5, 0x7B, 0x0D, 0xF6, 0x7D}};
inline constexpr CLSID CLSID_StdComponentCategoriesMgr = {
    0x2316D0B6, 0x69DB, 0x4267, {0xA7, 0x67, 0xD2, 0xDD, 0x29, 0x9D, 0xD6, 0x0A}};

// The longest description kept, in characters.
constexpr int kCategoryDescriptionMax = 127;

struct CATEGORYINFO
{
    CATID catid;
    LCID lcid;
    OLECHAR szDescription[kCategoryDescriptionMax + 1];
};

class ICatRegister : public IUnknown
{
public:
    // Enters each category with its description for its locale; a
    // description is read up to its NUL or its 127th character.
    virtual HRESULT RegisterCategories(ULONG count, CATEGORYINFO* categories) = 0;
    // Marks the class as implementing each category.
    virtual HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) = 0;
    // Takes the marks away (the categories themselves stay).
    virtual HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                  CATID* catids) = 0;

protected:
    ~ICatRegister() = default;
};

// A category record with the description cut to 127 characters (null: empty).
CATEGORYINFO Com_MakeCategoryInfo(REFGUID catid, LCID lcid, const OLECHAR* description);

// The creator of the category manager, for the class table.
HRESULT Com_CreateCategoryManager(REFIID iid, void** result);

#endif
