// The OPC Data Access 1.0/2.0 interfaces, structures and codes that the
// server offers its clients. Text arguments are UTF-16; handles, counts and
// results are 32-bit. Arrays and strings handed out are task memory that
// the caller frees. The categories and IOPCShutdown keep the ids OPC
// clients know; the other interface ids are this project's own.
#ifndef COM_OPC_H
#define COM_OPC_H

#include "Com_Base.h"
#include "Com_ConnectionPoint.h"
#include "Com_DataTransfer.h"
#include "Com_Enum.h"

// Declares the contract between an OPC server and its clients: interface ids, codes, the
// structures that cross the boundary, and abstract interfaces without any code. A client gets
// groups from IOPCServer, adds items to a group through IOPCItemMgt, and then reads or writes by
// the server handles that came back. Handles run in two directions: the client picks its own and
// gets them back with the data, while the server's handles name groups and items in later calls.
// Results arrive either as output arrays of the call or later through IOPCDataCallback.
typedef DWORD OPCHANDLE;

// Component categories of OPC DA servers.
inline constexpr CATID CATID_OPCDAServer10 = {
    0x63D5F430, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
// Differs from the 1.0 category only in the last digit of the first field, F432 against F430, so
// the two are easy to mix up.
inline constexpr CATID CATID_OPCDAServer20 = {
    0x63D5F432, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};

inline constexpr IID IID_IOPCShutdown = {
    0xF31DFDE1, 0x07B6, 0x11D2, {0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
// QueryInterface compares ids bit for bit, so client and server must be built with the same value;
// changing one here cuts off clients built earlier.
inline constexpr IID IID_IOPCServer = {
    0xE71679EE, 0x8600, 0x4DF5, {0xA0, 0xA6, 0xFC, 0x11, 0x6F, 0x84, 0x1A, 0x99}};
inline constexpr IID IID_IOPCCommon = {
    0x7748D52A, 0x16B1, 0x4ED7, {0x95, 0x38, 0x5C, 0xD7, 0x81, 0xF3, 0xD5, 0x70}};
inline constexpr IID IID_IOPCItemProperties = {
    0xA0292160, 0x81D7, 0x47EA, {0xAD, 0x40, 0x27, 0x33, 0x41, 0xB2, 0x96, 0xFC}};
inline constexpr IID IID_IOPCBrowseServerAddressSpace = {
    0x48BD7FBD, 0x1CDD, 0x4BDD, {0xA6, 0xA0, 0x84, 0x16, 0x43, 0x56, 0xA1, 0x9B}};
inline constexpr IID IID_IOPCGroupStateMgt = {
    0xB3490438, 0x3941, 0x41C6, {0x86, 0xD4, 0xC8, 0xE0, 0x05, 0xB6, 0x50, 0xC3}};
inline constexpr IID IID_IOPCItemMgt = {
    0xFC915A9B, 0x4F10, 0x4AC7, {0xB7, 0x95, 0xD2, 0x85, 0x88, 0xE8, 0x1B, 0x9C}};
inline constexpr IID IID_IOPCSyncIO = {
    0x06CB8EB6, 0x01B9, 0x4C3C, {0x9F, 0xCB, 0x8F, 0xC9, 0xD4, 0xED, 0x4D, 0xD8}};
inline constexpr IID IID_IOPCAsyncIO = {
    0xE71B72A6, 0xC57B, 0x45A9, {0x92, 0x76, 0x92, 0xD4, 0xFA, 0x03, 0x95, 0x19}};
inline constexpr IID IID_IOPCAsyncIO2 = {
    0x5D4B7D62, 0xF48A, 0x4DF2, {0xB2, 0x7D, 0xE6, 0x85, 0x2B, 0xD2, 0x0E, 0xB6}};
inline constexpr IID IID_IEnumOPCItemAttributes = {
    0x9782DE8E, 0x72B4, 0x400A, {0x84, 0x9B, 0xB4, 0x74, 0xC5, 0x88, 0x03, 0x7F}};
inline constexpr IID IID_IOPCDataCallback = {
    0xB74215FB, 0xB85E, 0x4C08, {0x84, 0x05, 0xDD, 0x5D, 0xC4, 0xBA, 0x57, 0xE0}};
inline constexpr IID IID_IOPCServerPublicGroups = {
    0x973FB4CA, 0x8648, 0x4362, {0xA3, 0x2F, 0x2F, 0x40, 0x67, 0xE0, 0x5D, 0xD3}};

// Server states of OPCSERVERSTATUS.
enum OPCSERVERSTATE : DWORD {
    // Numbering starts at 1, so a status structure that was merely zeroed holds none of these
    // states.
    OPC_STATUS_RUNNING = 1,
    OPC_STATUS_FAILED = 2,
    OPC_STATUS_NOCONFIG = 3,
    OPC_STATUS_SUSPENDED = 4,
    OPC_STATUS_TEST = 5
};

// Where a read takes its values.
enum OPCDATASOURCE : DWORD { OPC_DS_CACHE = 1, OPC_DS_DEVICE = 2 };

// Up takes one step towards the root and needs no name; down and to use the string passed to
// ChangeBrowsePosition.
enum OPCBROWSEDIRECTION : DWORD { OPC_BROWSE_UP = 1, OPC_BROWSE_DOWN = 2, OPC_BROWSE_TO = 3 };

// Branch and leaf list what lies directly at the browse position; flat lists the items below it
// without regard to levels.
enum OPCBROWSETYPE : DWORD { OPC_BRANCH = 1, OPC_LEAF = 2, OPC_FLAT = 3 };

enum OPCNAMESPACETYPE : DWORD { OPC_NS_HIERARCHIAL = 1, OPC_NS_FLAT = 2 };

// Engineering-unit information of an item.
enum OPCEUTYPE : DWORD { OPC_NOENUM = 0, OPC_ANALOG = 1, OPC_ENUMERATED = 2 };

// Access rights of an item.
constexpr DWORD OPC_READABLE = 0x1;
// Rights are bits and combine: an item that can be both read and written has 0x1 | 0x2 = 0x3.
constexpr DWORD OPC_WRITEABLE = 0x2;

// Quality word: status bits (mask 0xC0), sub-status, limit bits.
constexpr WORD OPC_QUALITY_MASK = 0xC0;
// Keeps main status and sub-status and drops the limit bits: 0x56 & 0xFC = 0x54, which is
// OPC_QUALITY_EGU_EXCEEDED, while 0x56 & OPC_QUALITY_MASK = 0x40, merely uncertain.
constexpr WORD OPC_STATUS_MASK = 0xFC;
constexpr WORD OPC_LIMIT_MASK = 0x03;
// Bad is zero, so no bit can be tested for it; mask the word with OPC_QUALITY_MASK and compare.
constexpr WORD OPC_QUALITY_BAD = 0x00;
constexpr WORD OPC_QUALITY_UNCERTAIN = 0x40;
constexpr WORD OPC_QUALITY_GOOD = 0xC0;
// From here to 0x1C the codes are sub-statuses of bad: their two top bits are zero. They rise in
// steps of 4 because the lowest two bits belong to the limit.
constexpr WORD OPC_QUALITY_CONFIG_ERROR = 0x04;
constexpr WORD OPC_QUALITY_NOT_CONNECTED = 0x08;
constexpr WORD OPC_QUALITY_DEVICE_FAILURE = 0x0C;
constexpr WORD OPC_QUALITY_SENSOR_FAILURE = 0x10;
constexpr WORD OPC_QUALITY_LAST_KNOWN = 0x14;
constexpr WORD OPC_QUALITY_COMM_FAILURE = 0x18;
constexpr WORD OPC_QUALITY_OUT_OF_SERVICE = 0x1C;
// Sub-statuses of uncertain carry its main bits already: 0x44 = 0x40 | 0x04.
constexpr WORD OPC_QUALITY_LAST_USABLE = 0x44;
constexpr WORD OPC_QUALITY_SENSOR_CAL = 0x50;
constexpr WORD OPC_QUALITY_EGU_EXCEEDED = 0x54;
constexpr WORD OPC_QUALITY_SUB_NORMAL = 0x58;
// A good quality with a sub-status, 0xC0 | 0x18. Comparing a whole quality word with
// OPC_QUALITY_GOOD would miss it; 0xD8 & 0xC0 = 0xC0 finds it.
constexpr WORD OPC_QUALITY_LOCAL_OVERRIDE = 0xD8;
constexpr WORD OPC_LIMIT_OK = 0x00;
constexpr WORD OPC_LIMIT_LOW = 0x01;
constexpr WORD OPC_LIMIT_HIGH = 0x02;
// Both limit bits set, so this overlaps low and high. Compare the masked value for equality:
// testing bit 0x01 alone would take a constant value for one at its low limit.
constexpr WORD OPC_LIMIT_CONST = 0x03;

// An item to add or validate.
struct OPCITEMDEF
{
    LPOLESTR szAccessPath;
    LPOLESTR szItemID;
    BOOL bActive;
    // Chosen by the client and meaningless to the server, which hands it back in OPCITEMSTATE and
    // in callbacks so that the client can find its own record.
    OPCHANDLE hClient;
    DWORD dwBlobSize;
    BYTE* pBlob;
    // VT_EMPTY asks for the item's canonical type, that is, no conversion.
    VARTYPE vtRequestedDataType;
    WORD wReserved;
};

// The server's answer for one added or validated item.
struct OPCITEMRESULT
{
    // Names the item in later calls on the same group, such as Read, Write and RemoveItems. It is
    // meaningful only if the matching entry of the error array reports success.
    OPCHANDLE hServer;
    VARTYPE vtCanonicalDataType;
    WORD wReserved;
    DWORD dwAccessRights;
    DWORD dwBlobSize;
    // A block of its own, dwBlobSize bytes long; it has to be freed before the result array that
    // holds the pointer.
    BYTE* pBlob;
};

// One value read.
struct OPCITEMSTATE
{
    // The client's handle, although the read was asked for by server handles.
    OPCHANDLE hClient;
    FILETIME ftTimeStamp;
    WORD wQuality;
    WORD wReserved;
    // May own a string or array, so it needs VariantClear before the array of states is freed.
    VARIANT vDataValue;
};

// One item as the item enumerator lists it.
struct OPCITEMATTRIBUTES
{
    LPOLESTR szAccessPath;
    LPOLESTR szItemID;
    BOOL bActive;
    OPCHANDLE hClient;
    OPCHANDLE hServer;
    DWORD dwAccessRights;
    DWORD dwBlobSize;
    BYTE* pBlob;
    VARTYPE vtRequestedDataType;
    VARTYPE vtCanonicalDataType;
    // Tells how to read vEUInfo: for analog items a low and high range, for enumerated ones a list
    // of state names, for OPC_NOENUM nothing.
    OPCEUTYPE dwEUType;
    VARIANT vEUInfo;
};

// The server's status.
struct OPCSERVERSTATUS
{
    // FILETIME counts 100-nanosecond steps in UTC, so the times need converting before they are
    // shown as local time.
    FILETIME ftStartTime;
    FILETIME ftCurrentTime;
    FILETIME ftLastUpdateTime;
    OPCSERVERSTATE dwServerState;
    DWORD dwGroupCount;
    DWORD dwBandWidth;
    WORD wMajorVersion;
    WORD wMinorVersion;
    WORD wBuildNumber;
    WORD wReserved;
    // Allocated apart from the structure: free the string first, then the structure.
    LPOLESTR szVendorInfo;
};

class IOPCServer : public IUnknown
{
public:
    // The requested rate, in milliseconds, is a wish; pRevisedUpdateRate tells the one the server
    // really uses. The handle stored in phServerGroup is what RemoveGroup takes, while riid
    // selects the interface returned in ppUnk.
    virtual HRESULT AddGroup(LPCOLESTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                             OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                             DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                             REFIID riid, IUnknown** ppUnk) = 0;
    virtual HRESULT GetErrorString(HRESULT dwError, LCID dwLocale, LPOLESTR* ppString) = 0;
    virtual HRESULT GetGroupByName(LPCOLESTR szName, REFIID riid, IUnknown** ppUnk) = 0;
    virtual HRESULT GetStatus(OPCSERVERSTATUS** ppServerStatus) = 0;
    virtual HRESULT RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) = 0;
    virtual HRESULT CreateGroupEnumerator(DWORD dwScope, REFIID riid, IUnknown** ppUnk) = 0;

protected:
    // Protected and not virtual, so code holding an interface pointer cannot delete the object;
    // its lifetime goes through AddRef and Release. The other interfaces here do the same.
    ~IOPCServer() = default;
};

// Scopes of CreateGroupEnumerator.
enum OPCENUMSCOPE : DWORD {
    OPC_ENUM_PRIVATE_CONNECTIONS = 1,
    OPC_ENUM_PUBLIC_CONNECTIONS = 2,
    // The scopes are plain numbers, not bits, even though 1 + 2 = 3 here: OPC_ENUM_PUBLIC is 5,
    // which contains the bits of 4 and 1. Compare for equality.
    OPC_ENUM_ALL_CONNECTIONS = 3,
    OPC_ENUM_PRIVATE = 4,
    OPC_ENUM_PUBLIC = 5,
    OPC_ENUM_ALL = 6
};

class IOPCCommon : public IUnknown
{
public:
    virtual HRESULT SetLocaleID(LCID dwLcid) = 0;
    virtual HRESULT GetLocaleID(LCID* pdwLcid) = 0;
    virtual HRESULT QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) = 0;
    // Takes no locale, unlike the method of the same name in IOPCServer; the locale set by
    // SetLocaleID applies.
    virtual HRESULT GetErrorString(HRESULT dwError, LPOLESTR* ppString) = 0;
    virtual HRESULT SetClientName(LPCOLESTR szName) = 0;

protected:
    ~IOPCCommon() = default;
};

class IOPCItemProperties : public IUnknown
{
public:
    // Fills three parallel arrays of *pdwCount entries: index i describes one property in all
    // three. Each description is a separate string to free before its array.
    virtual HRESULT QueryAvailableProperties(LPOLESTR szItemID, DWORD* pdwCount,
                                             DWORD** ppPropertyIDs, LPOLESTR** ppDescriptions,
                                             VARTYPE** ppvtDataTypes) = 0;
    virtual HRESULT GetItemProperties(LPOLESTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                      VARIANT** ppvData, HRESULT** ppErrors) = 0;
    virtual HRESULT LookupItemIDs(LPOLESTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                  LPOLESTR** ppszNewItemIDs, HRESULT** ppErrors) = 0;

protected:
    ~IOPCItemProperties() = default;
};

// Access paths are not offered; the enumerator type is IEnumString.
class IOPCBrowseServerAddressSpace : public IUnknown
{
public:
    virtual HRESULT QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) = 0;
    // Moves a position that the server remembers, so the results of BrowseOPCItemIDs and GetItemID
    // depend on earlier calls.
    virtual HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection,
                                         LPCOLESTR szString) = 0;
    virtual HRESULT BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType,
                                     LPCOLESTR szFilterCriteria, VARTYPE vtDataTypeFilter,
                                     DWORD dwAccessRightsFilter,
                                     IEnumString** ppIEnumString) = 0;
    // Turns a name found while browsing into the full item id that OPCITEMDEF::szItemID expects;
    // the browsed name alone may not identify the item.
    virtual HRESULT GetItemID(LPOLESTR szItemDataID, LPOLESTR* szItemID) = 0;
    virtual HRESULT BrowseAccessPaths(LPCOLESTR szItemID, IEnumString** ppIEnumAccessPaths) = 0;

protected:
    ~IOPCBrowseServerAddressSpace() = default;
};

class IOPCGroupStateMgt : public IUnknown
{
public:
    virtual HRESULT GetState(DWORD* pUpdateRate, BOOL* pActive, LPOLESTR* ppName,
                             LONG* pTimeBias, FLOAT* pPercentDeadband, LCID* pLCID,
                             OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup) = 0;
    // Inputs are pointers so that a null can mean "leave this setting as it is";
    // pRevisedUpdateRate is the one output.
    virtual HRESULT SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate,
                             BOOL* pActive, LONG* pTimeBias, FLOAT* pPercentDeadband,
                             LCID* pLCID, OPCHANDLE* phClientGroup) = 0;
    virtual HRESULT SetName(LPCOLESTR szName) = 0;
    virtual HRESULT CloneGroup(LPCOLESTR szName, REFIID riid, IUnknown** ppUnk) = 0;

protected:
    ~IOPCGroupStateMgt() = default;
};

class IOPCItemMgt : public IUnknown
{
public:
    // Items succeed or fail one by one: entry i of both output arrays answers pItemArray[i]. The
    // call as a whole can return S_FALSE, which SUCCEEDED accepts, so the error array must be
    // checked as well.
    virtual HRESULT AddItems(DWORD dwCount, OPCITEMDEF* pItemArray,
                             OPCITEMRESULT** ppAddResults, HRESULT** ppErrors) = 0;
    virtual HRESULT ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                                  OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) = 0;
    virtual HRESULT RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) = 0;
    virtual HRESULT SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                                   HRESULT** ppErrors) = 0;
    // The two input arrays are paired by index: the item phServer[i] gets the new client handle
    // phClient[i].
    virtual HRESULT SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                                     HRESULT** ppErrors) = 0;
    virtual HRESULT SetDatatypes(DWORD dwCount, OPCHANDLE* phServer,
                                 VARTYPE* pRequestedDatatypes, HRESULT** ppErrors) = 0;
    virtual HRESULT CreateEnumerator(REFIID riid, IUnknown** ppUnk) = 0;

protected:
    ~IOPCItemMgt() = default;
};

class IOPCSyncIO : public IUnknown
{
public:
    virtual HRESULT Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                         OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) = 0;
    virtual HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                          HRESULT** ppErrors) = 0;

protected:
    ~IOPCSyncIO() = default;
};

// OPC DA 1.0: completions through the IDataObject advise sinks.
class IOPCAsyncIO : public IUnknown
{
public:
    // dwConnection is the number the client got when it set up its advise on the group's
    // IDataObject. The server makes the transaction id, the reverse of IOPCAsyncIO2.
    virtual HRESULT Read(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD dwCount,
                         OPCHANDLE* phServer, DWORD* pTransactionID, HRESULT** ppErrors) = 0;
    virtual HRESULT Write(DWORD dwConnection, DWORD dwCount, OPCHANDLE* phServer,
                          VARIANT* pItemValues, DWORD* pTransactionID, HRESULT** ppErrors) = 0;
    virtual HRESULT Refresh(DWORD dwConnection, OPCDATASOURCE dwSource,
                            DWORD* pTransactionID) = 0;
    virtual HRESULT Cancel(DWORD dwTransactionID) = 0;

protected:
    ~IOPCAsyncIO() = default;
};

// OPC DA 2.0: completions through the IOPCDataCallback connection point.
class IOPCAsyncIO2 : public IUnknown
{
public:
    // Two ids are in play: the client picks dwTransactionID and sees it again in OnReadComplete,
    // while the server returns *pdwCancelID for use with Cancel2 alone.
    virtual HRESULT Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID,
                         DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
    virtual HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                          DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
    // Answered through OnDataChange, not OnReadComplete; the client's transaction id tells the
    // refresh from ordinary changes, which carry 0.
    virtual HRESULT Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID,
                             DWORD* pdwCancelID) = 0;
    virtual HRESULT Cancel2(DWORD dwCancelID) = 0;
    virtual HRESULT SetEnable(BOOL bEnable) = 0;
    virtual HRESULT GetEnable(BOOL* pbEnable) = 0;

protected:
    ~IOPCAsyncIO2() = default;
};

class IEnumOPCItemAttributes : public IUnknown
{
public:
    // Allocates the array itself, where most COM enumerators fill one supplied by the caller.
    // Strings, blob and vEUInfo of each entry must be released before the array.
    virtual HRESULT Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumOPCItemAttributes** ppEnumItemAttributes) = 0;

protected:
    ~IEnumOPCItemAttributes() = default;
};

// The client's sink of data changes and completions (OPC DA 2.0).
class IOPCDataCallback : public IUnknown
{
public:
    // The arrays are inputs that belong to the caller and run parallel over dwCount entries; a
    // sink must copy what it wants to keep beyond the call.
    virtual HRESULT OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                 HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                                 VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                                 HRESULT* pErrors) = 0;
    virtual HRESULT OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                   HRESULT hrMastererror, DWORD dwCount,
                                   OPCHANDLE* phClientItems, VARIANT* pvValues,
                                   WORD* pwQualities, FILETIME* pftTimeStamps,
                                   HRESULT* pErrors) = 0;
    // Carries no values or qualities, just one result for each client handle.
    virtual HRESULT OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr,
                                    DWORD dwCount, OPCHANDLE* pClienthandles,
                                    HRESULT* pErrors) = 0;
    virtual HRESULT OnCancelComplete(DWORD dwTransid, OPCHANDLE hGroup) = 0;

protected:
    ~IOPCDataCallback() = default;
};

// The client's sink of the server's shutdown.
class IOPCShutdown : public IUnknown
{
public:
    virtual HRESULT ShutdownRequest(LPCOLESTR szReason) = 0;

protected:
    ~IOPCShutdown() = default;
};

// Public groups: declared, not offered by the server.
class IOPCServerPublicGroups : public IUnknown
{
public:
    virtual HRESULT GetPublicGroupByName(LPCOLESTR szName, REFIID riid, IUnknown** ppUnk) = 0;
    virtual HRESULT RemovePublicGroup(OPCHANDLE hServerGroup, BOOL bForce) = 0;

protected:
    ~IOPCServerPublicGroups() = default;
};

#endif
