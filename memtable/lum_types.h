// The in-memory table's shared vocabulary: compare options, progress codes, storage and
// versioning modes, the record header and the helpers that read and write the parts of a
// record's data area (null bytes, variable-length slots, bookmark slots).
//
// A record is one allocation: the TlumRecord header followed by its data area. Stored records,
// the table's record buffers and the key buffers all have this form, so the framework's
// TRecordBuffer of an in-memory table is the address of a TlumRecord; a stored record's data
// area ends before the bookmark area, which only buffers use. Plain data; not
// thread-safe by itself (the store's lock guards stored records).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "memtable/lum_record_pool.h"
#include "platform/data/db_types.h"
#include "platform/rtl/variant.h"

namespace memtable {

class TlumCustomMemTable;
class TlumMemTable;
class TlumIndex;

// One bit each, as stored per field in a field list's option byte.
enum TlumMemTableCompareOption : uint8_t {
  mtcoDescending,
  mtcoCaseInsensitive,
  mtcoPartialKey,
  mtcoIgnoreNullKey,
  mtcoIgnoreLocale,
  mtcoUnique,
  mtcoNonMaintained,
};
using TlumMemTableCompareOptions = TSetOf<TlumMemTableCompareOption>;

// The option byte's bits.
inline constexpr uint8_t kOptDescending = 1;
inline constexpr uint8_t kOptCaseInsensitive = 2;
inline constexpr uint8_t kOptPartialKey = 4;
inline constexpr uint8_t kOptIgnoreNullKey = 8;
inline constexpr uint8_t kOptIgnoreLocale = 16;
inline constexpr uint8_t kOptUnique = 32;
inline constexpr uint8_t kOptNonMaintained = 64;

inline uint8_t OptionByte(TlumMemTableCompareOptions Options) {
  return static_cast<uint8_t>(Options.Bits());
}

enum TlumProgressCode : uint8_t {
  mtpcLoad,
  mtpcSave,
  mtpcEmpty,
  mtpcPack,
  mtpcCheckPoint,
  mtpcSearch,
  mtpcCopy,
  mtpcUpdate,
  mtpcSort,
};
using TlumProgressCodes = TSetOf<TlumProgressCode>;

enum TlumPerformance : uint8_t { mtpfFast, mtpfBalanced, mtpfSmall };
enum TlumVersioningMode : uint8_t { mtvm1SinceCheckPoint, mtvmAllSinceCheckPoint };

// Update status of a record (also the framework's TUpdateStatus ordinals).
inline constexpr uint8_t kStatusUnmodified = 0;
inline constexpr uint8_t kStatusModified = 1;
inline constexpr uint8_t kStatusInserted = 2;
inline constexpr uint8_t kStatusDeleted = 3;

// Bits of a field's entry in the store's FieldFlags.
inline constexpr uint8_t kFieldVarLength = 1;
inline constexpr uint8_t kFieldCompressed = 2;
inline constexpr uint8_t kFieldModified = 4;

// Bit 0 of Marks: the record is owned by the store.
inline constexpr uint8_t kMarkStored = 1;

// The largest number of fields a layout may hold.
inline constexpr int32_t kMaxFields = 256;

// A null byte's "has a value" mark as the table writes it.
inline constexpr uint8_t kHasValue = 2;

// A variable-length slot: a null byte, then the address of a value buffer (a 32-bit byte count
// followed by that many bytes), or nil.
inline constexpr int32_t kVarSlotSize = 1 + static_cast<int32_t>(sizeof(uint8_t*));

// A bookmark slot of a record buffer: the stored record's slot and serial (32-bit each), then
// the framework's bookmark flag, then three unused bytes.
inline constexpr int32_t kBookmarkSlotSize = 12;

// A bookmark as the table hands it out: slot, serial and the store's DataIdentity, 32-bit
// little-endian each. The serial makes a bookmark of a deleted or replaced record detectable.
inline constexpr int32_t kBookmarkSize = 12;

// The header is packed to 2 bytes, as record blocks are aligned (TlumRecordPool), so that a
// record takes the 14 bytes of its header and its data area, rounded up to an even number. It holds
// what every stored record needs; the versioning state of the few records that have one (the
// older version, the transaction level of the last change) is kept by the store beside them
// (TlumCommon::Older, TlumCommon::Level), so that a table that keeps no versions does not pay
// for it in every record.
#pragma pack(push, 2)
struct TlumRecord {
  int32_t Position = -1;
  int32_t Slot = -1;
  int32_t Serial = -1;
  // The marks (kMarkStored) and the update status (kStatusUnmodified .. kStatusDeleted) share
  // one byte.
  uint8_t Marks : 4 = 0;
  uint8_t Status : 4 = 0;
  // The record allocator's class of the record's block (TlumRecordPool); the store's own
  // bookkeeping, never copied between records.
  uint8_t Allocation = 0;

  // The data area: it follows the header in the record's block, so that the record keeps no
  // address of its own data.
  uint8_t* Body() const {
    return reinterpret_cast<uint8_t*>(const_cast<TlumRecord*>(this)) + sizeof(TlumRecord);
  }
};
#pragma pack(pop)
static_assert(alignof(TlumRecord) <= TlumRecordPool::kAlignment);
static_assert(sizeof(TlumRecord) == 14);

// A list of record references as the store's slots and the indexes hold them; a long list takes
// its storage from the system directly, so that what it leaves when it grows goes back at once.
using TlumRecordList = std::vector<TlumRecord*, TlumArrayAllocator<TlumRecord*>>;

// Gives a record the header of a fresh one, keeping its data area and allocation.
inline void ResetHeader(TlumRecord* Record) {
  const uint8_t allocation = Record->Allocation;
  *Record = TlumRecord();
  Record->Allocation = allocation;
}

inline TlumRecord* AsRecord(TRecordBuffer Buffer) {
  return reinterpret_cast<TlumRecord*>(Buffer);
}
inline TRecordBuffer AsBuffer(TlumRecord* Record) {
  return reinterpret_cast<TRecordBuffer>(Record);
}

// --- Value buffers of variable-length fields ---

inline uint8_t* VarBuffer(const uint8_t* Slot) {
  uint8_t* p;
  std::memcpy(&p, Slot + 1, sizeof p);
  return p;
}
inline void SetVarBuffer(uint8_t* Slot, uint8_t* Buffer) {
  std::memcpy(Slot + 1, &Buffer, sizeof Buffer);
}
inline int32_t VarBufferSize(const uint8_t* Buffer) {
  int32_t n;
  std::memcpy(&n, Buffer, sizeof n);
  return n;
}
inline const uint8_t* VarBufferData(const uint8_t* Buffer) {
  return Buffer + 4;
}
// --- Kinds of values written into records and read by filters ---

// True for every number kind of a Variant: the whole numbers (VarTypeIsInteger), floating point,
// currency, dates.
bool IsNumberValue(const Variant& V);

// A new value buffer holding Size bytes of Data.
uint8_t* NewVarBuffer(const void* Data, int32_t Size);
void FreeVarBuffer(uint8_t* Buffer);

}  // namespace memtable
