// The enumerator interfaces of strings and of objects. Next hands out up to
// `count` elements and advances past them (S_OK when all were handed out,
// else S_FALSE); Skip advances; Reset goes back to the first element; Clone
// makes another enumerator over the same elements.
#ifndef COM_ENUM_H
#define COM_ENUM_H

#include "Com_Base.h"

inline constexpr IID IID_IEnumString = {
    0xE7F0AD46, 0x7C1C, 0x48FE, {0x9D, 0x81, 0x31, 0x71, 0x1F, 0xB9, 0x1A, 0x5F}};
inline constexpr IID IID_IEnumUnknown = {
    0x323F9B3A, 0x7639, 0x43D9, {0xB3, 0x31, 0xBD, 0xE4, 0xF5, 0x10, 0xD3, 0xD7}};

// Strings are task-memory copies that the caller frees.
class IEnumString : public IUnknown
{
public:
    virtual HRESULT Next(ULONG count, LPOLESTR* elements, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumString** copy) = 0;

protected:
    ~IEnumString() = default;
};

// Each object comes with a reference that the caller releases.
class IEnumUnknown : public IUnknown
{
public:
    virtual HRESULT Next(ULONG count, IUnknown** elements, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumUnknown** copy) = 0;

protected:
    ~IEnumUnknown() = default;
};

#endif
