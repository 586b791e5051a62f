// The system's texts of its own result codes.
#include "Ole_Error.h"

// Maps a result code to a fixed English text with one switch, keeping no state and calling
// nothing. The returned pointer refers to a string literal, so it stays valid for the whole run
// and must not be freed or written to. It is never null: a code without a case gives an empty
// string.
const char* Ole_ErrorText(HRESULT code)
{
    switch (code) {
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_POINTER: return "Invalid pointer";
    case E_ABORT: return "Operation aborted";
    case E_FAIL: return "Unspecified error";
    case E_UNEXPECTED: return "Catastrophic failure";
    // The whole 32-bit value is compared, so a Win32 error converted by HRESULT_FROM_WIN32 can
    // land here too: error 5 becomes 0x80070005, which is E_ACCESSDENIED.
    case E_ACCESSDENIED: return "Access is denied.";
    case E_HANDLE: return "The handle is invalid.";
    case E_OUTOFMEMORY: return "Not enough memory resources are available to complete this operation.";
    case E_INVALIDARG: return "The parameter is incorrect.";
    case DISP_E_TYPEMISMATCH: return "Type mismatch.";
    case DISP_E_BADVARTYPE: return "Bad variable type.";
    case DISP_E_OVERFLOW: return "Out of present range.";
    case DISP_E_BADINDEX: return "Invalid index.";
    case DISP_E_ARRAYISLOCKED: return "Memory is locked.";
    case RPC_E_SERVERFAULT: return "The server threw an exception.";
    case RPC_E_CHANGED_MODE: return "Cannot change thread mode after it is set.";
    case RPC_E_DISCONNECTED: return "The object invoked has disconnected from its clients.";
    case RPC_E_TIMEOUT: return "This operation returned because the timeout period expired.";
    case RPC_E_INVALIDMETHOD: return "The method called does not exist on the server.";
    case RPC_E_CLIENT_CANTUNMARSHAL_DATA: return "The client cannot unmarshal the return data.";
    case RPC_E_SERVER_CANTUNMARSHAL_DATA: return "The server cannot unmarshal the data of the call.";
    case CLASS_E_NOAGGREGATION: return "Class does not support aggregation (or class object is remote)";
    case CLASS_E_CLASSNOTAVAILABLE: return "ClassFactory cannot supply requested class";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case REGDB_E_WRITEREGDB: return "Could not write key to registry";
    case CO_E_CLASSSTRING: return "Invalid class string";
    case CO_E_OBJNOTREG: return "Object is not registered";
    case CO_E_SERVER_EXEC_FAILURE: return "Server execution failed";
    case CO_E_SERVER_STOPPING: return "Object server is stopping when OLE service contacts it";
    case OLE_E_NOCONNECTION: return "There is no connection for this connection ID";
    // S_OK and S_FALSE end here, as do failures without a case such as the DV_E and CONNECT_E
    // codes, so an empty text does not prove success.
    default: return "";
    }
}
