// ComRpc_Types: the structures of the OPC and data-transfer interfaces on
// the wire, field by field, through the encoder and decoder of ComRpc_Wire
// (layouts in note 1). Each type has a Put, a Get that makes what it reads
// in task memory (or a new global block) and leaves the value empty when it
// fails, and a Clear that frees what a value holds.
#ifndef COMRPC_TYPES_H
#define COMRPC_TYPES_H

#include "Com_DataTransfer.h"
#include "Com_Opc.h"
#include "ComRpc_Wire.h"

#include <memory>
#include <vector>

// Reads of structures that hold a VARIANT or allocate fail for a value the
// wire does not carry; writes of those answer false with nothing written.
void ComRpc_PutFileTime(ComRpc_Encoder& out, const FILETIME& time);
bool ComRpc_GetFileTime(ComRpc_Decoder& in, FILETIME& time);

// A blob: u32 byte count and the bytes (a null blob counts as empty).
void ComRpc_PutBlob(ComRpc_Encoder& out, DWORD size, const BYTE* blob);
bool ComRpc_GetBlob(ComRpc_Decoder& in, DWORD& size, BYTE*& blob);

// A format by the name of its registered number (note 2).
void ComRpc_PutFormat(ComRpc_Encoder& out, const FORMATETC& format);
bool ComRpc_GetFormat(ComRpc_Decoder& in, FORMATETC& format);

// A medium: u32 tymed, and for TYMED_HGLOBAL the block's bytes. False for
// any other medium (nothing written).
bool ComRpc_PutMedium(ComRpc_Encoder& out, const STGMEDIUM& medium);
// The receiver's medium holds a new block of its own (no pUnkForRelease);
// ReleaseStgMedium gives it back.
bool ComRpc_GetMedium(ComRpc_Decoder& in, STGMEDIUM& medium);

// Item definitions and item results travel as one block each (note 3):
// fixed-size records and, behind them, one area of every string and one of
// every blob, so that tens of thousands of items cost a pass over the
// records and a copy of each area. The count comes first and must equal the
// method's count argument.
void ComRpc_PutItemDefs(ComRpc_Encoder& out, const OPCITEMDEF* defs, uint32_t count);

// Definitions read from a block. Their strings and blobs point into two
// blocks this object holds (one copy of each area), valid while it lives.
class ComRpc_ItemDefs
{
public:
    // Reads a block of `count` definitions. False, with nothing kept and
    // `in` refused, for a block that is cut, whose counts disagree with its
    // records or with its areas, or whose strings miss their terminating
    // zero.
    bool Get(ComRpc_Decoder& in, uint32_t count);
    // The definitions (a valid place for none too).
    OPCITEMDEF* Data() { return iDefs.data(); }

private:
    std::vector<OPCITEMDEF> iDefs;
    std::unique_ptr<OLECHAR[]> iText;
    std::unique_ptr<BYTE[]> iBlobs;
};

void ComRpc_PutItemResults(ComRpc_Encoder& out, const OPCITEMRESULT* results, uint32_t count);
// The bytes ComRpc_PutItemResults writes.
size_t ComRpc_ItemResultsSize(const OPCITEMRESULT* results, uint32_t count);
// Reads a block of `count` results into a task-memory array, each blob in
// task memory of its own (COM's rule for OPCITEMRESULT); false, with
// nothing made, as ComRpc_ItemDefs::Get.
bool ComRpc_GetItemResults(ComRpc_Decoder& in, uint32_t count, OPCITEMRESULT*& results);
void ComRpc_ClearItemResult(OPCITEMRESULT& result);

bool ComRpc_PutItemState(ComRpc_Encoder& out, const OPCITEMSTATE& state);
// The bytes ComRpc_PutItemState writes for `state` (for an array value
// the least).
size_t ComRpc_ItemStateSize(const OPCITEMSTATE& state);
bool ComRpc_GetItemState(ComRpc_Decoder& in, OPCITEMSTATE& state);
void ComRpc_ClearItemState(OPCITEMSTATE& state);

bool ComRpc_PutItemAttributes(ComRpc_Encoder& out, const OPCITEMATTRIBUTES& attributes);
bool ComRpc_GetItemAttributes(ComRpc_Decoder& in, OPCITEMATTRIBUTES& attributes);
void ComRpc_ClearItemAttributes(OPCITEMATTRIBUTES& attributes);

void ComRpc_PutServerStatus(ComRpc_Encoder& out, const OPCSERVERSTATUS& status);
bool ComRpc_GetServerStatus(ComRpc_Decoder& in, OPCSERVERSTATUS& status);
void ComRpc_ClearServerStatus(OPCSERVERSTATUS& status);

// Notes
// 1. Layouts (numbers at their width, strings and VARIANTs as in
//    ComRpc_Wire's notes):
//    FILETIME          u64 (high word << 32 | low word)
//    FORMATETC         string name, u16 number, u32 aspect, i32 index,
//                      u32 tymed (note 2; the target device never travels)
//    STGMEDIUM         u32 tymed; with TYMED_HGLOBAL u32 byte count, bytes
//    OPCITEMDEF[]      note 3
//    OPCITEMRESULT[]   note 3
//    OPCITEMSTATE      u32 client handle, FILETIME, u16 quality,
//                      u16 reserved, VARIANT
//    OPCITEMATTRIBUTES string access path, string item id, i32 active,
//                      u32 client handle, u32 server handle, u32 rights,
//                      blob, u16 requested type, u16 canonical type,
//                      u32 EU type, VARIANT EU info
//    OPCSERVERSTATUS   FILETIME start, current, last update, u32 state,
//                      u32 group count, u32 band width, u16 major, minor,
//                      build, reserved, string vendor
// 2. Each process numbers its registered formats itself, so a format from
//    0xC000 up travels by its name (the sender's GetClipboardFormatName)
//    and the receiver registers the name to find its own number; the u16
//    number is the sender's and counts only for a format without name
//    (name null). A name that the receiver cannot register is refused.
// 3. Blocks of items.
//    OPCITEMDEF[]      u32 count, u32 text units, u32 blob bytes; count
//                      records of 24 bytes: u32 access path units, u32
//                      item id units (0xFFFFFFFF for a null string), i32
//                      active, u32 client handle, u32 blob bytes, u16
//                      requested type, u16 reserved; the text area (each
//                      string that is not null, access path then item id,
//                      record by record, its units and a zero unit); the
//                      blob area (the blobs record by record)
//    OPCITEMRESULT[]   u32 count, u32 blob bytes; count records of 16
//                      bytes: u32 server handle, u16 canonical type, u16
//                      reserved, u32 access rights, u32 blob bytes; the
//                      blob area
//    The records' counts must use up each area exactly. A string whose
//    units the record gives is taken to its first zero, as the in-process
//    call takes it.

#endif
