// DTS_EnTag: a process-image tag. Its value is one descriptor of a pool in
// the data dictionary of the communication process: the controller data that
// arrives in read responses and leaves in write orders. Besides the value it
// holds the data-dictionary description of the descriptor (type code, size,
// remote descriptor id, byte order, Modbus-real flag) and the codec between
// the value and the bytes of a message (StreamIn, StreamOut).
//
// A client write does not go to the device directly: the tag stores the
// value and hands itself to the device strategy as a write request.
//
// The tag sits in a pool (DTS_EnPool), whose index is the local pool id; the
// tag's own index is its local descriptor id. Callers hold the data-tree lock.
#ifndef DTS_ENTAG_H
#define DTS_ENTAG_H

#include "DTS_Filter.h"
#include "DTS_Tag.h"
#include "Sys_ByteCursor.h"

#include <cstdint>

// A data-dictionary type code with its byte size and the value type that the
// all-in-one configuration file pairs with it.
struct DTS_DDTypeInfo {
    uint8_t code;
    const char* name;   // as the all-in-one configuration file names it
    uint16_t size;      // bytes of one value
    VARTYPE valueType;  // VT_ARRAY|VT_I4 for DD_TIME: low and high 32 bits of a count
};

class DTS_EnTag : public DTS_Tag
{
public:
    // Data-dictionary type codes; 0, 5, 9, 13 to 16 and above 19 are invalid.
    enum DDTypeCode : uint8_t {
        DD_BOOL = 1,
        DD_SINT = 2,
        DD_INT = 3,
        DD_DINT = 4,
        DD_USINT = 6,
        DD_UINT = 7,
        DD_UDINT = 8,
        DD_REAL = 10,
        DD_LREAL = 11,
        DD_TIME = 12,
        DD_BYTE = 17,
        DD_WORD = 18,
        DD_DWORD = 19,
    };

    // Dynamic write order id: no write pending, write requested; ids of
    // orders begin at kFirstDynOrderId.
    static constexpr uint16_t NO_WRITE_PENDING = 0;
    static constexpr uint16_t WRITE_REQUESTED = 1;
    static constexpr uint16_t kFirstDynOrderId = 32768;

    // All data-dictionary fields 0, little-endian.
    DTS_EnTag(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    ~DTS_EnTag() override;

    DTS_EnTag* EnTag() override;
    // Answers writable process-image tags (DTS_Filter::KIND_WRITABLE_EN_TAG)
    // by the access rights, then the tag's kinds. Final and inline: the
    // write-order pass asks it of every marked tag of a pool.
    bool IsOfKind(uint32_t kind) const final
    {
        if (kind == DTS_Filter::KIND_WRITABLE_EN_TAG) {
            return (AccessRights() & RIGHTS_WRITE) != 0;
        }
        return DTS_Tag::IsOfKind(kind);
    }
    TOM_String Dump() const override;

    // A client write: CreateWriteRequest.
    bool ItemSetValue(const VARIANT* value) override;
    // A write of raw bits (property writes in binary or hexadecimal): the
    // same road without unscaling.
    bool ItemSetRawValue(const VARIANT* raw) override;

    // The table of the valid type codes, and the entry of one code (null
    // for an invalid code).
    static const DTS_DDTypeInfo* FindDDType(uint8_t code);
    static const DTS_DDTypeInfo* DDTypesBegin();
    static const DTS_DDTypeInfo* DDTypesEnd();

    // Whether a tag of this type code, Modbus-real flag and value type can
    // be streamed: a valid code, a size the codec handles (1, 2, 4 or 8
    // bytes, the Modbus real doubling the type's size), and a value the
    // codec can hold at that size (a number at 1, 2 and 4 bytes; a double or
    // a time array at 8). The builders refuse a configuration that fails it,
    // so that no read response meets such a tag (note 1). A float is
    // carried only at its own width (VT_R4 at 4 bytes, VT_R8 at 8).
    static bool IsStreamable(uint8_t ddType, bool modbusReal, VARTYPE valueType);

    // Sets the type code, the Modbus-real flag and the sizes, when the tag's
    // value (given first) can be streamed at that type (IsStreamable); else
    // false and nothing changes.
    [[nodiscard]] bool SetDDType(uint8_t ddType, bool modbusReal);
    uint8_t DDType() const { return iDDType; }
    uint16_t DDTypeSize() const { return iDDTypeSize; }
    uint16_t DDMemSize() const { return iDDMemSize; }
    bool IsModbusReal() const { return iIsModbusReal; }
    // Descriptors the tag occupies: 2 for a Modbus real, else 1.
    uint16_t ModbusRealFactor() const { return iIsModbusReal ? 2 : 1; }

    // Decodes the value from the DDMemSize bytes at the cursor and stores it
    // (PutValue: items marked, timestamp kept) when its bits changed; the
    // cursor moves past the bytes either way. True when the value changed.
    // When fewer bytes remain, or the cursor is short already, or the value
    // cannot be carried at the tag's size (IsStreamable), nothing is read,
    // the value stays and the cursor is short (Sys_ByteCursor).
    bool StreamIn(Sys_ReadCursor& cursor);
    // Encodes the value into the DDMemSize bytes at the cursor, the exact
    // inverse of StreamIn. Writes nothing, and leaves the cursor short, when
    // the bytes do not fit or the value cannot be carried.
    void StreamOut(Sys_WriteCursor& cursor);

    // Stores a client's value as DTS_Tag::ItemSetValue does, converted to
    // the stored value's type, and asks the device strategy to write the
    // tag. False, with no change and no write request, when the value does
    // not convert, the converted value lies outside the descriptor's range
    // (a VT_I4 in a DD_WORD takes 0 to 65535), the tag cannot be streamed,
    // or no device strategy is installed (notes 2 and 3 in the source).
    bool CreateWriteRequest(const VARIANT* value);

    // Whether the two tags have the same configuration: index, name (exact
    // case), visibility, value type, remote descriptor id, type code, size,
    // bus address, and of the parent pools direction, local and remote pool
    // id (low 16 bits). Both tags must have a parent.
    bool CompareConfig(const DTS_EnTag& other) const;

    // The local descriptor id (the node's index).
    uint32_t LocalDescrID() const { return Index(); }

    // Set directly by the builders.
    uint32_t RemoteDescrID() const { return iRemoteDescrID; }
    void SetRemoteDescrID(uint32_t id) { iRemoteDescrID = id; }
    uint16_t BuscomAddress() const { return iBuscomAddress; }
    void SetBuscomAddress(uint16_t address) { iBuscomAddress = address; }
    bool IsBigEndian() const { return iBigEndian; }
    void SetBigEndian(bool bigEndian) { iBigEndian = bigEndian; }
    // Set directly by the controller link as it builds and removes orders.
    uint16_t DynWriteOrderId() const { return iDynWriteOrderId; }
    void SetDynWriteOrderId(uint16_t id) { iDynWriteOrderId = id; }
    // Asks the processor to fetch, ahead of a walk that reads the mark, the
    // mark with the fields beside it (note 1) and the object's head (the
    // index, read when the tag is marked).
    void PrefetchDynWriteOrderId() const
    {
        __builtin_prefetch(this);
        __builtin_prefetch(&Value());
        __builtin_prefetch(&iDynWriteOrderId);
    }

private:
    // Converts `raw` in place to the stored value's type; false when it does
    // not convert, or the stored value is of no type the codec carries.
    bool ToStoredType(VARIANT& raw) const;
    // Whether `raw`, of the stored type, can be streamed out and lies in the
    // range of the descriptor's type and size (note 2).
    bool FitsDescriptor(const VARIANT& raw) const;
    // Takes over `raw` (owned; cleared when refused) when it converts, then
    // requests the write; the result of CreateWriteRequest.
    bool StoreAndRequestWrite(VARIANT& raw);
    // The 8-byte codec of StreamIn and StreamOut.
    bool StreamIn8(const uint8_t* bytes);
    void StreamOut8(uint8_t* bytes) const;

    // What the write-order pass reads of a tag first, right behind the
    // value and the access rights (note 1).
    uint16_t iDynWriteOrderId;
    uint16_t iDDMemSize;
    bool iIsModbusReal;
    bool iBigEndian;
    uint8_t iDDType;
    uint16_t iDDTypeSize;
    uint16_t iBuscomAddress;
    uint32_t iRemoteDescrID;
};

// Note 1: the layout of a tag for the write-order pass.
// The pass walks a pool and reads each tag's mark; of a marked tag it reads
// the access rights, the size, the byte order, the Modbus-real flag and the
// value, and writes the mark. DTS_Tag ends with its value and access rights
// and the fields above follow them, so that all of these lie within 26
// bytes, one cache line or two, beside the index in the node's first line
// (DTS_TagBase keeps it there: behind its texts it fell in the second line
// of most tags, and the index's line was not the one fetched ahead). Spread
// over the object as they were, a marked tag cost three or four lines, and
// the pass waited for the access rights' line in a fifth of its time. The
// tag is also 16 bytes smaller, so that the node pool's blocks of it are
// 256 bytes apart.

#endif
