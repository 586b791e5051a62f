// The OPC DA 1.0 data streams: the values of items in one global memory
// block under the formats "OPCSTMFORMATDATA" (without time stamps),
// "OPCSTMFORMATDATATIME" (with them) and "OPCSTMFORMATWRITECOMPLETE" (the
// results of a write). All fields are little-endian and without padding.
//
// Data stream: a group header of 20 bytes {u32 size of the stream, u32 item
// count, u32 client group handle, u32 transaction id, u32 status 0}; one
// item header per item, 12 bytes {u32 client handle, u32 offset of the
// value from the stream's start, u16 quality, u16 0}, or 20 bytes with the
// time stamp (FILETIME) behind; then the values one after the other.
//
// A value is a fixed 16-byte image {u16 vt, three u16 0, 8 value bytes},
// whatever the process's own VARIANT looks like (note 1). A VT_BSTR is
// followed by its string {u32 byte length, the UTF-16 text, two zero
// bytes}; an array by a 24-byte descriptor {u16 dimensions, u16 features,
// u32 element size, u32 locks 0, u32 data 0, u32 element count, i32 lower
// bound}, then element size x count bytes of elements (zeros for string
// elements, whose size is 4), then for VT_ARRAY|VT_BSTR every string.
//
// Write-complete stream: {u32 item count, u32 client group handle, u32
// transaction id, u32 status: 1 when any result is a failure, else 0}, then
// per item {u32 client handle, u32 result}.
#ifndef FTB_OPCSTREAM_H
#define FTB_OPCSTREAM_H

#include <span>

#include "Com_DataTransfer.h"
#include "Com_Opc.h"

// The format numbers of the three streams; the names are registered on the
// first call (a registration elsewhere gets the same numbers).
UINT FTB_FormatData();
UINT FTB_FormatDataTime();
UINT FTB_FormatWriteComplete();

// One item of a data stream. `value` is written as it stands.
struct FTB_StreamItem
{
    OPCHANDLE clientHandle;
    WORD quality;
    FILETIME timeStamp;
    const VARIANT* value;
};

// The bytes of a value in a data stream.
size_t FTB_StreamValueSize(const VARIANT& value);

// A data stream of `items` ({with time stamps} when `withTime`) in a new
// global block, locked once, into `block`. E_OUTOFMEMORY (block null) when
// memory is short.
HRESULT FTB_BuildDataStream(bool withTime, OPCHANDLE clientGroup, DWORD transactionId,
                            std::span<const FTB_StreamItem> items, WB_HGLOBAL& block);

// A write-complete stream of `count` client handles and results.
HRESULT FTB_BuildWriteCompleteStream(OPCHANDLE clientGroup, DWORD transactionId, DWORD count,
                                     const OPCHANDLE* clientHandles, const HRESULT* results,
                                     WB_HGLOBAL& block);

#endif
