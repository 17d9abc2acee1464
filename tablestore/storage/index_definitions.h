// The definitions part of a table's index file: the 512-byte index header and the 32 index
// descriptors, with the operations that add, replace, update and remove index definitions, and
// the checks and repairs of both.
//
// TIndexFile keeps one of these as its header and descriptors; the cursor layer reaches them
// through it. The page size and the table's field definitions come from the owning table
// (IDataTable), which also receives the "written" mark and gives its names to errors. Refusals
// raise EStoreEngineError; a refused operation changes nothing.
//
// Not thread-safe by itself: the table serialises the work on its files.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tablestore/storage/index_descriptor.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/table_file_headers.h"

namespace tablestore {

class FieldDescriptor;
class IDataTable;
class TCheckReport;

class IndexDefinitions {
 public:
  // The descriptor area: 32 slots of 768 bytes.
  static constexpr int32_t kDescriptorAreaSize =
      IndexFileHeader::kIndexSlots * static_cast<int32_t>(IndexDescriptor::kSize);
  // The largest key an index may have.
  static constexpr int32_t kMaxKeySize = 4106;

  // Table may be nil (errors then carry no names, and no page size limits the keys).
  explicit IndexDefinitions(IDataTable* Table) : table_(Table) {}

  IndexFileHeader& Header() { return header_; }
  const IndexFileHeader& Header() const { return header_; }
  bool DefsChanged() const { return defsChanged_; }
  void SetDefsChanged(bool Value) { defsChanged_ = Value; }
  // The in-memory header-changed flag (kept in the header's mark byte).
  bool HeaderChangedFlag() const { return header_.HeaderChangedMark(); }
  void SetHeaderChangedFlag(bool Value) { header_.SetHeaderChangedMark(Value); }
  // Change counter + 1, header-changed flag set, the table marked as written to.
  void HeaderChanged();

  // A fresh file's state: version 6, the signature, next page 1, header changed; every byte of
  // the header and the descriptors otherwise 0.
  void InitNew(const TMD5Digest& Signature);
  // After the pages were cut off: version 6, next page 1, no free pages, all root and auxiliary
  // pages 0, header changed; the change counter and the descriptors stay.
  void ResetPages();
  // Every slot zero, no descriptor change pending.
  void ClearDescriptors();
  // A number that changes at every write of a slot (and that a set of definitions made anew
  // never shares with one made before in the process): an object that keeps a description made
  // from a definition knows it is still the slot's while the stamp it kept is the current one,
  // without comparing the slot's bytes.
  uint64_t Stamp() const { return stamp_; }

  // The descriptor area as written: slots 0 to the secondary count and slot 31 filled, the
  // others zero. Out holds kDescriptorAreaSize bytes.
  void EncodeDescriptorArea(uint8_t* Out) const;
  // Takes slots 0 to the secondary count (at most 30) and slot 31 from the area read; the other
  // slots have no meaning and are cleared. Clears DefsChanged.
  void DecodeDescriptorArea(const uint8_t* In);
  // Takes the definitions of a descriptor area whose header is lost, under the header in
  // memory: the secondary count is the number of named slots from slot 1 on. The area is taken
  // only when it is whole: no named slot after an unnamed one, every slot behind the count zero
  // as written, and every definition passing the quick check. True and DefsChanged set when it
  // was taken; false, with every slot cleared and the count 0, otherwise.
  bool AdoptDescriptorArea(const uint8_t* In);

  // ---- Header values ---------------------------------------------------------------------------

  // N from 0 to 31.
  int32_t GetRootPage(int32_t N) const { return header_.RootPage(N); }
  void SetRootPage(int32_t N, int32_t Value);
  int32_t GetAuxPage(int32_t N) const { return header_.AuxPage(N); }
  void SetAuxPage(int32_t N, int32_t Value);
  // The free-page chain's head, or the next page number when the chain is empty.
  int32_t GetFreePage() const;
  void SetFreePage(int32_t Value);
  int32_t GetIndexCount() const { return header_.IndexCount(); }
  void SetIndexCount(int32_t Value);
  // In an empty file (next page 1) only 0; else 0 to the last page.
  bool IsValidPageNumber(int32_t N) const;

  // ---- Definitions -----------------------------------------------------------------------------

  // N from 0 to 31; any other number raises ERangeError.
  const IndexDescriptor& GetIndexDef(int32_t N) const;
  // The primary index is the default RecordID index (its first key field is -1).
  bool IsDefaultPrimaryIndex() const;
  // The primary or a secondary index has the name (trimmed, ignoring case).
  bool IndexNameExists(const std::string& Name) const;
  // Refused with 9993 when a primary index other than the default one is defined, 9487 for more
  // than 128 fields, 12292 for a BLOB key field.
  void SetPrimaryIndexDef(const IndexDescriptor& Definition);
  // Refused with 9487 (30 secondary indexes exist, or more than 128 fields), 10010 (no name),
  // 10022 (the name does not start like an identifier), 10027 (a secondary index has the name),
  // 12292 (a BLOB key field).
  void AddIndexDef(const IndexDescriptor& Definition);
  // Writes the definition's values into slot N, clears its working flags and its root page.
  void SetIndexDef(int32_t N, const IndexDescriptor& Definition);
  // Changes only the name, the key field numbers and their flags of slot N.
  void UpdateIndexDef(int32_t N, const IndexDescriptor& Definition);
  // With Remove, a secondary index (1 to the secondary count) leaves its slot and the later ones
  // move down; otherwise the index loses its pages (and slot 0 becomes the default primary
  // index when it was not).
  void DeleteIndexDef(int32_t N, bool Remove);

  // ---- Checks ----------------------------------------------------------------------------------

  // The quick check made when a table is opened: raises 8961 at the first fault that keeps the
  // definitions from being used (free-page head, names, key fields and the key size they count,
  // root pages, the full-text descriptor). A stored key size or key field count that differs
  // from the counted one passes: verify reports it and repair corrects it.
  void VerifyStructure() const;
  // Reports every fault; unless only verifying, corrects the definitions, removes the indexes
  // whose keys cannot exist, and sets version 6, the header-changed flag and DefsChanged.
  bool VerifyAndRepair(TCheckReport& Report);

 private:
  using Slots = std::array<IndexDescriptor, IndexFileHeader::kIndexSlots>;

  static int32_t CheckedSlot(int32_t N);
  static uint64_t NewStamp();
  // After a write of any slot.
  void SlotsWritten() { stamp_ = NewStamp(); }
  // Copies the values a definition sets into a slot (name, key size, option bytes, byte 515,
  // compression, key fields and their flags).
  static void CopyDefinition(const IndexDescriptor& Definition, IndexDescriptor& Slot);
  void CheckKeyFields(const IndexDescriptor& Definition) const;
  const FieldDescriptor* FindField(int16_t Number) const;
  int32_t PageSize() const;
  bool KeySizeAllowed(int32_t Size) const;
  // The key bytes a key field counts (0 for one that is not a table field or is a BLOB).
  int32_t KeyFieldSize(int16_t Number) const;
  bool SecondaryNameTaken(const Slots& Descriptors, int32_t Count, int32_t N) const;
  bool IndexStructureSound(int32_t N) const;
  bool TextIndexStructureSound() const;
  void VerifyIndex(Slots& Descriptors, int32_t Count, int32_t N, TCheckReport& Report,
                   bool& Remove) const;
  void VerifyTextIndex(IndexDescriptor& Descriptor, TCheckReport& Report) const;
  void VerifyPages(int32_t N, const std::string& Name, TCheckReport& Report) const;

  IDataTable* table_;
  IndexFileHeader header_;
  bool defsChanged_ = false;
  Slots slots_{};
  uint64_t stamp_ = NewStamp();
};

}  // namespace tablestore
