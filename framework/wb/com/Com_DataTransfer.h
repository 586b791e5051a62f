// Data transfer of the OPC DA 1.0 streams: IDataObject and IAdviseSink,
// FORMATETC, STGMEDIUM over a global memory block, ReleaseStgMedium, and
// the clipboard formats that name the streams.
#ifndef COM_DATA_TRANSFER_H
#define COM_DATA_TRANSFER_H

#include "Com_Base.h"
#include "WB_SharedMem.h"

inline constexpr IID IID_IDataObject = {
    0x7A1ECB44, 0x8A61, 0x4C23, {0xA0, 0xB3, 0x6C, 0x26, 0xEE, 0xDC, 0x29, 0x09}};
inline constexpr IID IID_IAdviseSink = {
    0x67FCA567, 0x42B8, 0x412B, {0xA3, 0xDB, 0x98, 0xF0, 0x72, 0x35, 0x30, 0x9E}};

typedef WORD CLIPFORMAT;

// Aspects of the data: the content only.
constexpr DWORD DVASPECT_CONTENT = 1;
// Media: none, or a global memory block.
constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;

// Target devices are never used (always null).
struct DVTARGETDEVICE;

struct FORMATETC
{
    CLIPFORMAT cfFormat;
    DVTARGETDEVICE* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};

// The medium of a transfer. With TYMED_HGLOBAL the block belongs to the
// receiver, who gives it back with ReleaseStgMedium: the block is freed,
// or, when `pUnkForRelease` is set, that object is released instead.
struct STGMEDIUM
{
    DWORD tymed;
    WB_HGLOBAL hGlobal;
    IUnknown* pUnkForRelease;
};

// Frees what the medium holds and empties it; null or an empty medium is
// left alone.
void ReleaseStgMedium(STGMEDIUM* medium);

class IAdviseSink : public IUnknown
{
public:
    // New data in the medium; the medium stays the caller's.
    virtual void OnDataChange(FORMATETC* format, STGMEDIUM* medium) = 0;
    // Not used by the data transfer here.
    virtual void OnViewChange(DWORD aspect, LONG index) = 0;
    virtual void OnSave() = 0;
    virtual void OnClose() = 0;

protected:
    ~IAdviseSink() = default;
};

// Enumerators of formats and advise connections are not offered.
class IEnumFORMATETC;
class IEnumSTATDATA;

class IDataObject : public IUnknown
{
public:
    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC* format, FORMATETC* canonical) = 0;
    virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
    virtual HRESULT DAdvise(FORMATETC* format, DWORD advf, IAdviseSink* sink,
                            DWORD* connection) = 0;
    virtual HRESULT DUnadvise(DWORD connection) = 0;
    virtual HRESULT EnumDAdvise(IEnumSTATDATA** advises) = 0;

protected:
    ~IDataObject() = default;
};

// The first number a named format gets.
constexpr UINT kFirstClipboardFormat = 0xC000;

// The number of the format `name`: a new name gets the next free number
// from 0xC000 up, a known name (in any letter case) its number; numbers
// hold for the life of the process. 0 for a null or empty name and when
// every number is taken.
UINT RegisterClipboardFormat(const char* name);

// Copies the name of a registered format, as first registered, into
// `buffer` (at most `size` - 1 characters and a NUL); the characters
// copied, or 0 for a number without name, a null buffer or a size below 1.
int GetClipboardFormatName(UINT format, char* buffer, int size);

#endif
