// Detail column titles and result-code error strings.
#include "TXT_Lookup.h"

#include <array>

namespace Txt {

namespace {
// Indexed by the column number; columns without a title hold null.
const std::array<const TOM_String*, 27> kDetailHeaders = {
    nullptr,              // 0: no column
    &ColName,             // 1
    &ColNodeId,           // 2
    &ColSystemId,         // 3
    &ColIpAddresses,      // 4
    nullptr,              // 5: the root's configuration file, shown without a title
    &ColDescriptionFile,  // 6
    &ColPropertyFile,     // 7
    &ColUpdateFile,       // 8
    &ColTokengroupId,     // 9
    &ColConnectionState,  // 10
    &ColModuleType,       // 11
    &ColSlot,             // 12
    &ColValue,            // 13
    &ColQuality,          // 14
    &ColTimestamp,        // 15
    &ColDataType,         // 16
    &ColRights,           // 17
    &ColDescription,      // 18
    &ColSymbolicName,     // 19
    &ColPid,              // 20
    &ColItemId,           // 21
    nullptr,              // 22
    nullptr,              // 23
    &ColMessageTimestamp, // 24
    &ColMessageKind,      // 25
    &ColMessage,          // 26
};
} // namespace

// Null means either a column without a title or a number past the end of the table, so a caller
// has to test the pointer before using it.
const TOM_String* DetailHeader(uint32_t column)
{
    // The table has 27 entries: 26 yields the message title, 27 yields null. A negative number
    // converted to the unsigned parameter becomes huge and fails the same test.
    return column < kDetailHeaders.size() ? kDetailHeaders[column] : nullptr;
}

// Returns a reference to a catalogue string, so nothing is copied and there is a text for every
// code.
const TOM_String& ErrorString(HRESULT code)
{
    // The whole 32-bit value must match, severity bit included; codes are not grouped by facility
    // or by success and failure.
    switch (code) {
    case S_OK: return ResOk;
    case S_FALSE: return ResFalse;
    case E_INVALIDARG: return ResInvalidArg;
    case E_FAIL: return ResFail;
    case E_OUTOFMEMORY: return ResOutOfMemory;
    case E_NOTIMPL: return ResNotImpl;
    case E_NOINTERFACE: return ResNoInterface;
    // These server codes run from 0xC0041000 to 0xC0041005. Case labels must differ, so a new code
    // equal to a listed one fails to compile.
    case KOS_E_QUALITY_CONFIG_ERROR: return ResQualityConfigError;
    case KOS_E_QUALITY_COMM_FAILURE: return ResQualityCommFailure;
    case KOS_E_QUALITY_DEVICE_FAILURE: return ResQualityDeviceFailure;
    case KOS_E_QUALITY_NOT_CONNECTED: return ResQualityNotConnected;
    case KOS_E_QUALITY_NOT_GOOD: return ResQualityNotGood;
    case KOS_E_ITEM_REMOVED: return ResItemRemoved;
    case OPC_E_BADRIGHTS: return ResBadRights;
    case OPC_E_BADTYPE: return ResBadType;
    case OPC_E_DUPLICATENAME: return ResDuplicateName;
    case OPC_E_INVALIDCONFIGFILE: return ResInvalidConfigFile;
    case OPC_E_INVALIDFILTER: return ResInvalidFilter;
    case OPC_E_INVALIDHANDLE: return ResInvalidHandle;
    case OPC_E_INVALIDITEMID: return ResInvalidItemId;
    case OPC_E_NOTFOUND: return ResNotFound;
    case OPC_E_PUBLIC: return ResPublic;
    case OPC_E_RANGE: return ResRange;
    case OPC_E_UNKNOWNITEMID: return ResUnknownItemId;
    case OPC_E_UNKNOWNPATH: return ResUnknownPath;
    // The OPC_S_ codes are successes with a remark, so a caller that asks for text only on failure
    // never gets here with them.
    case OPC_S_CLAMP: return ResClamp;
    case OPC_S_INUSE: return ResInUse;
    case OPC_S_UNSUPPORTEDRATE: return ResUnsupportedRate;
    // Catches unlisted successes as well as failures.
    default: return ResUnknown;
    }
}

} // namespace Txt
