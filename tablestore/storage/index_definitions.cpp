/*
 * Keeps the index definitions of one table together with the header fields that go with them: the
 * index count, the root and aux page of each slot and the head of the free pages. Secondary
 * indexes fill slots 1 up to the count without gaps; the primary and the text index have slots of
 * their own, which the count leaves out. Methods here that write slots_ call SlotsWritten
 * afterwards, and defsChanged_ tells whether the definitions differ from those last decoded or
 * cleared. Two checks share the key field rules: VerifyStructure raises at the first fault, while
 * VerifyAndRepair reports the faults, mends a copy and, unless it only verifies, puts the copy in
 * place.
 */
#include "tablestore/storage/index_definitions.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/numbers.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/table_file_checks.h"
#include "tablestore/storage/table_file_errors.h"

namespace tablestore {

namespace {

constexpr int32_t kPageHeaderBytes = 13;
// This and the next constant are whole key sizes: KeyFieldSize returns them as they are and adds
// its extra presence byte only for ordinary fields.
constexpr int32_t kRecordIdKeyBytes = 5;
constexpr int32_t kRecordHashKeyBytes = 17;
const std::string kFixedIndexPart = ", error fixed";

// Blanks around a name do not count, so "A " clashes with "A".
bool SameName(const std::string& A, const std::string& B) {
  return CompareShortText(Trim(A), Trim(B)) == 0;
}

// Tells a gap from the end of the key field list: a 0 at Position ends the list only when nothing
// but zeros follows.
bool NonZeroAfter(const IndexDescriptor& Descriptor, int32_t Position) {
  for (int32_t p = Position + 1; p < IndexDescriptor::kMaxFields; ++p) {
    if (Descriptor.FieldNumber(p) != 0) return true;
  }
  return false;
}

// Moves the later entries down by one, each with its direction, since the two lists are matched by
// position. Removing position 1 from 3, 7, 5 leaves 3, 5 and a 0 at the end.
void RemoveKeyField(IndexDescriptor& Descriptor, int32_t Position) {
  for (int32_t p = Position; p + 1 < IndexDescriptor::kMaxFields; ++p) {
    Descriptor.SetFieldNumber(p, Descriptor.FieldNumber(p + 1));
    Descriptor.SetFieldDescending(p, Descriptor.FieldDescending(p + 1));
  }
  Descriptor.SetFieldNumber(IndexDescriptor::kMaxFields - 1, 0);
  Descriptor.SetFieldDescending(IndexDescriptor::kMaxFields - 1, false);
}

// Null, meaning a field the table does not have, counts as not indexable, so callers can pass the
// result of FindField straight in.
bool IsTextIndexField(const FieldDescriptor* Field) {
  if (Field == nullptr) return false;
  return Field->FieldType() == kFieldTypeString ||
         (Field->FieldType() == kFieldTypeBlob && Field->SubType() == kSubTypeMemo);
}

// The key fields of a descriptor as a walk sees them: each entry up to the end of the list is
// valid or not by the given test; a 0 followed by a non-zero number is never valid.
struct TKeyFieldWalk {
  // Valid fields only; this is what the stored field count should be.
  int32_t Found = 0;
  // The sum of the sizes SizeOf gave for the valid fields, without the record ID that a key of a
  // non-unique index also carries.
  int32_t Counted = 0;
  // Set by WalkKeyFields alone; RepairKeyFields leaves it true, as it takes out what is invalid.
  bool AllValid = true;
};

// SizeOf returns the bytes a field takes in a key, or 0 for a field that may not be there. Two
// fields of 5 and 9 bytes give Found 2 and Counted 14. An invalid field is passed over and the
// walk goes on, but at a 0 it ends, so fields behind a gap are not counted.
template <typename TSize>
TKeyFieldWalk WalkKeyFields(const IndexDescriptor& Descriptor, TSize&& SizeOf) {
  TKeyFieldWalk walk;
  for (int32_t p = 0; p < IndexDescriptor::kMaxFields; ++p) {
    const int16_t number = Descriptor.FieldNumber(p);
    if (number == 0) {
      if (NonZeroAfter(Descriptor, p)) walk.AllValid = false;
      break;
    }
    const int32_t size = SizeOf(number);
    if (size == 0) {
      walk.AllValid = false;
      continue;
    }
    walk.Counted += size;
    ++walk.Found;
  }
  return walk;
}

// Removes the invalid key fields of a descriptor, reporting each, and returns what is left.
template <typename TSize>
TKeyFieldWalk RepairKeyFields(IndexDescriptor& Descriptor, TSize&& SizeOf, TCheckReport& Report) {
  TKeyFieldWalk walk;
  int32_t p = 0;
  // Each round either accepts the entry at p or removes it. A removal brings in a 0 at the end of
  // the list, so the loop ends even when no entry is valid.
  while (p < IndexDescriptor::kMaxFields) {
    const int16_t number = Descriptor.FieldNumber(p);
    if (number == 0 && !NonZeroAfter(Descriptor, p)) break;
    // A 0 reached here has a non-zero number behind it. It is treated as an invalid field, so 3,
    // 0, 7 is closed up to 3, 7 and the 7 is then checked in its turn.
    const int32_t size = number == 0 ? 0 : SizeOf(number);
    if (size > 0) {
      walk.Counted += size;
      ++walk.Found;
      ++p;
      continue;
    }
    const std::string text = "Invalid field number " + IntToStr(static_cast<int32_t>(number)) +
                             " in index " + Descriptor.Name();
    Report.Fault(text, text + kFixedIndexPart + " and field " + "removed from index");
    // p stays where it is, because the next entry has just moved into this position and has not
    // been checked yet.
    RemoveKeyField(Descriptor, p);
  }
  return walk;
}

}  // namespace

int32_t IndexDefinitions::CheckedSlot(int32_t N) {
  if (N < 0 || N >= IndexFileHeader::kIndexSlots) throw ERangeError("Index slot out of range");
  return N;
}

// Stamps are unique across all objects in the process and start at 1, as fetch_add returns the
// value before the addition. Relaxed order is enough because only the number itself has to be
// unique; it does not publish other data.
uint64_t IndexDefinitions::NewStamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// For changes of the definitions themselves: besides marking the header it advances the change
// counter and marks the table as written. The page setters below only mark the header.
void IndexDefinitions::HeaderChanged() {
  header_.SetChangeCounter(IncrementCounter(header_.ChangeCounter()));
  header_.SetHeaderChangedMark(true);
  if (table_ != nullptr) table_->SetWritten(true);
}

void IndexDefinitions::InitNew(const TMD5Digest& Signature) {
  header_.StartNew(Signature);
  header_.SetHeaderChangedMark(true);
  ClearDescriptors();
}

// Drops the pages of every slot but keeps the definitions, so the indexes still exist and are
// empty.
void IndexDefinitions::ResetPages() {
  header_.StartEmpty();
  for (int32_t n = 0; n < IndexFileHeader::kIndexSlots; ++n) {
    header_.SetRootPage(n, 0);
    header_.SetAuxPage(n, 0);
  }
  header_.SetHeaderChangedMark(true);
}

// Leaves defsChanged_ false, so a caller for whom the cleared state is a change must set it
// afterwards.
void IndexDefinitions::ClearDescriptors() {
  slots_.fill(IndexDescriptor());
  SlotsWritten();
  defsChanged_ = false;
}

// Out must have room for kDescriptorAreaSize bytes. Unused slots stay zero, which
// AdoptDescriptorArea relies on to find the count again.
void IndexDefinitions::EncodeDescriptorArea(uint8_t* Out) const {
  std::memset(Out, 0, kDescriptorAreaSize);
  // The count comes from the header and may be damaged, so it is cut to the slots there are.
  const int32_t count = std::min<int32_t>(GetIndexCount(), kMaxSecondaryIndexes);
  for (int32_t n = 0; n < IndexFileHeader::kIndexSlots; ++n) {
    // With a count of 2, slots 0, 1 and 2 are written, and the text index slot whatever the count
    // is.
    if (n > count && n != kTextIndexSlot) continue;
    std::memcpy(Out + n * IndexDescriptor::kSize, slots_[n].Bytes().data(), IndexDescriptor::kSize);
  }
}

// The header must already hold the right index count, as it decides which slots are read; whatever
// In holds in unused slots is dropped.
void IndexDefinitions::DecodeDescriptorArea(const uint8_t* In) {
  const int32_t count = std::min<int32_t>(GetIndexCount(), kMaxSecondaryIndexes);
  for (int32_t n = 0; n < IndexFileHeader::kIndexSlots; ++n) {
    if (n > count && n != kTextIndexSlot) {
      slots_[n] = IndexDescriptor();
      continue;
    }
    slots_[n] = IndexDescriptor::FromBytes(
        std::span<const uint8_t>(In + n * IndexDescriptor::kSize, IndexDescriptor::kSize));
  }
  SlotsWritten();
  defsChanged_ = false;
}

// Takes over a descriptor area without relying on the header's index count, which is worked out
// from the area itself. It is all or nothing: if any check fails, the count is 0 and every slot is
// cleared, so the definitions held before are lost in either case.
bool IndexDefinitions::AdoptDescriptorArea(const uint8_t* In) {
  const auto slot = [In](int32_t N) {
    return In + static_cast<size_t>(N) * IndexDescriptor::kSize;
  };
  int32_t count = 0;
  while (count < kMaxSecondaryIndexes && slot(count + 1)[0] != 0) ++count;
  bool whole = true;
  // The first slot whose first byte is 0 ends the list, so the rest must be entirely zero. If slot
  // 1 is used, slot 2 is empty and slot 3 is not, the count is 1 and slot 3 makes the area
  // unsound.
  for (int32_t n = count + 1; n <= kMaxSecondaryIndexes && whole; ++n) {
    const uint8_t* bytes = slot(n);
    whole = std::all_of(bytes, bytes + IndexDescriptor::kSize, [](uint8_t B) { return B == 0; });
  }
  if (whole) {
    // The count goes first because DecodeDescriptorArea reads it, and the checks after that look
    // at the slots and the header, not at In.
    SetIndexCount(count);
    DecodeDescriptorArea(In);
    for (int32_t n = 0; n <= count && whole; ++n) whole = IndexStructureSound(n);
    whole = whole && TextIndexStructureSound();
  }
  if (!whole) {
    SetIndexCount(0);
    ClearDescriptors();
    return false;
  }
  // Set again here because DecodeDescriptorArea has just cleared it.
  defsChanged_ = true;
  return true;
}

void IndexDefinitions::SetRootPage(int32_t N, int32_t Value) {
  // An unchanged value must not mark the header as changed; the other header setters here follow
  // the same rule.
  if (header_.RootPage(N) == Value) return;
  header_.SetRootPage(N, Value);
  header_.SetHeaderChangedMark(true);
}

void IndexDefinitions::SetAuxPage(int32_t N, int32_t Value) {
  if (header_.AuxPage(N) == Value) return;
  header_.SetAuxPage(N, Value);
  header_.SetHeaderChangedMark(true);
}

int32_t IndexDefinitions::GetFreePage() const {
  return header_.FreeOrNextUnit();
}

void IndexDefinitions::SetFreePage(int32_t Value) {
  if (header_.FreeHead() == Value) return;
  header_.SetFreeHead(Value);
  header_.SetHeaderChangedMark(true);
}

void IndexDefinitions::SetIndexCount(int32_t Value) {
  // Checked before the value is narrowed to uint8_t below, where a larger number would wrap into a
  // plausible count.
  if (Value < 0 || Value > kMaxSecondaryIndexes) throw ERangeError("Index count out of range");
  if (header_.IndexCount() == Value) return;
  header_.SetIndexCount(static_cast<uint8_t>(Value));
  header_.SetHeaderChangedMark(true);
}

bool IndexDefinitions::IsValidPageNumber(int32_t N) const {
  return IsValidUnitNumber(N, header_.NextUnit());
}

const IndexDescriptor& IndexDefinitions::GetIndexDef(int32_t N) const {
  return slots_[CheckedSlot(N)];
}

// Looks at the first key field only. A zeroed slot is not the default index, as its first field
// number is 0.
bool IndexDefinitions::IsDefaultPrimaryIndex() const {
  return slots_[kPrimaryIndexSlot].FieldNumber(0) == kRecordIdFieldNumber;
}

bool IndexDefinitions::IndexNameExists(const std::string& Name) const {
  const int32_t count = std::min<int32_t>(GetIndexCount(), kMaxSecondaryIndexes);
  for (int32_t n = 0; n <= count; ++n) {
    if (SameName(slots_[n].Name(), Name)) return true;
  }
  return false;
}

// Copies the definition item by item and leaves the rest of Slot, such as its working flags,
// alone. SetIndexDef therefore clears those itself, and AddIndexDef starts from a fresh
// descriptor.
void IndexDefinitions::CopyDefinition(const IndexDescriptor& Definition, IndexDescriptor& Slot) {
  Slot.SetName(Definition.Name());
  Slot.SetKeySize(Definition.KeySize());
  Slot.SetDescending(Definition.Descending());
  Slot.SetCaseInsensitive(Definition.CaseInsensitive());
  Slot.SetUnique(Definition.Unique());
  Slot.SetNoCounts(Definition.NoCounts());
  Slot.SetCompression(Definition.Compression());
  Slot.SetFieldCount(Definition.FieldCount());
  for (int32_t p = 0; p < IndexDescriptor::kMaxFields; ++p) {
    Slot.SetFieldNumber(p, Definition.FieldNumber(p));
    Slot.SetFieldDescending(p, Definition.FieldDescending(p));
  }
}

const FieldDescriptor* IndexDefinitions::FindField(int16_t Number) const {
  return table_ != nullptr ? table_->FindFieldDef(Number) : nullptr;
}

// Refuses blob fields as keys. Numbers of 0 or less and fields the table does not know pass here;
// IndexStructureSound is the check that finds an unknown field invalid.
void IndexDefinitions::CheckKeyFields(const IndexDescriptor& Definition) const {
  const int32_t count = std::min<int32_t>(Definition.FieldCount(), IndexDescriptor::kMaxFields);
  for (int32_t p = 0; p < count; ++p) {
    const int16_t number = Definition.FieldNumber(p);
    if (number <= 0) continue;
    const FieldDescriptor* field = FindField(number);
    if (field != nullptr && field->FieldType() == kFieldTypeBlob) {
      RaiseTableError(STORE_SEARCHCOLREQD, table_, field->Name(), Definition.Name());
    }
  }
}

// All checks come before the first write, so a refused definition leaves the present primary index
// as it was.
void IndexDefinitions::SetPrimaryIndexDef(const IndexDescriptor& Definition) {
  const IndexDescriptor& primary = slots_[kPrimaryIndexSlot];
  // A zeroed slot holds no primary index yet; only a defined key other than RecordID stands in
  // the way.
  if (primary.FieldNumber(0) != 0 && !IsDefaultPrimaryIndex()) {
    RaiseTableError(STORE_PRIMARYKEYREDEFINE, table_);
  }
  if (Definition.FieldCount() > IndexDescriptor::kMaxFields) {
    RaiseTableError(STORE_INDEXLIMIT, table_);
  }
  CheckKeyFields(Definition);
  IndexDescriptor& slot = slots_[kPrimaryIndexSlot];
  CopyDefinition(Definition, slot);
  // IndexStructureSound accepts a primary index only without a name and unique, so both are forced
  // whatever the definition says.
  slot.SetName(std::string());
  slot.SetUnique(true);
  SlotsWritten();
  SetRootPage(kPrimaryIndexSlot, 0);
  SetAuxPage(kPrimaryIndexSlot, 0);
  HeaderChanged();
  defsChanged_ = true;
}

// Appends the index behind the last one: with a count of 2 it goes to slot 3 and the count becomes
// 3. A refused definition changes nothing.
void IndexDefinitions::AddIndexDef(const IndexDescriptor& Definition) {
  const int32_t count = GetIndexCount();
  if (count >= kMaxSecondaryIndexes || Definition.FieldCount() > IndexDescriptor::kMaxFields) {
    RaiseTableError(STORE_INDEXLIMIT, table_);
  }
  const std::string name = Definition.Name();
  // This also guarantees that name[0] exists for the next test, which looks at the name untrimmed.
  if (Trim(name).empty()) RaiseTableError(STORE_INDEXNAMEREQUIRED, table_);
  if (!IsIdentStartChar(name[0])) RaiseTableError(STORE_INVALIDINDEXNAME, table_, {}, name);
  for (int32_t n = 1; n <= count; ++n) {
    if (SameName(slots_[n].Name(), name)) {
      RaiseTableError(STORE_INDEXEXISTS, table_, {}, name);
    }
  }
  CheckKeyFields(Definition);
  const int32_t slot = count + 1;
  // CopyDefinition does not write everything, so the slot is emptied first to keep nothing of an
  // earlier index.
  slots_[slot] = IndexDescriptor();
  CopyDefinition(Definition, slots_[slot]);
  SlotsWritten();
  SetRootPage(slot, 0);
  SetAuxPage(slot, 0);
  SetIndexCount(slot);
  HeaderChanged();
  defsChanged_ = true;
}

// Replaces a definition in place and drops its root page, since keys built for the old definition
// do not fit the new one. Names and key fields are not checked here, and the aux page, the index
// count and the change counter stay as they are.
void IndexDefinitions::SetIndexDef(int32_t N, const IndexDescriptor& Definition) {
  IndexDescriptor& slot = slots_[CheckedSlot(N)];
  CopyDefinition(Definition, slot);
  slot.ClearWorkingFlags();
  SlotsWritten();
  SetRootPage(N, 0);
  defsChanged_ = true;
}

// Changes only the name and the key fields with their directions. Root page, key size and flags
// are kept, so the stored keys must still be right for the new field numbers.
void IndexDefinitions::UpdateIndexDef(int32_t N, const IndexDescriptor& Definition) {
  IndexDescriptor& slot = slots_[CheckedSlot(N)];
  slot.SetName(Definition.Name());
  for (int32_t p = 0; p < IndexDescriptor::kMaxFields; ++p) {
    slot.SetFieldNumber(p, Definition.FieldNumber(p));
    slot.SetFieldDescending(p, Definition.FieldDescending(p));
  }
  SlotsWritten();
  defsChanged_ = true;
}

// With Remove a secondary index gives up its slot and the later ones move down. Otherwise the slot
// loses its root page but a secondary index or the text index keeps its definition, while the
// primary index falls back to the default one; a primary index that is already the default keeps
// its pages.
void IndexDefinitions::DeleteIndexDef(int32_t N, bool Remove) {
  CheckedSlot(N);
  if (Remove && N >= 1 && N <= kMaxSecondaryIndexes) {
    const int32_t count = GetIndexCount();
    if (N > count) throw ERangeError("No secondary index in this slot");
    // Descriptor, root page and aux page move together, or an index would point at the pages of
    // its neighbour. Deleting slot 2 of 3 moves index 3 to slot 2 and leaves a count of 2.
    for (int32_t n = N; n < kMaxSecondaryIndexes; ++n) {
      slots_[n] = slots_[n + 1];
      SetRootPage(n, header_.RootPage(n + 1));
      SetAuxPage(n, header_.AuxPage(n + 1));
    }
    slots_[kMaxSecondaryIndexes] = IndexDescriptor();
    SetRootPage(kMaxSecondaryIndexes, 0);
    SetAuxPage(kMaxSecondaryIndexes, 0);
    SetIndexCount(count - 1);
  } else if (N != kPrimaryIndexSlot || !IsDefaultPrimaryIndex()) {
    SetRootPage(N, 0);
    if (N == kPrimaryIndexSlot) slots_[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  }
  SlotsWritten();
  HeaderChanged();
  defsChanged_ = true;
}

// ---- Checks ------------------------------------------------------------------------------------

int32_t IndexDefinitions::PageSize() const {
  // 0 without a table, which KeySizeAllowed takes as no limit from the page.
  return table_ != nullptr ? table_->GetIndexPageSize() : 0;
}

bool IndexDefinitions::KeySizeAllowed(int32_t Size) const {
  if (Size < 1 || Size > kMaxKeySize) return false;
  const int32_t pageSize = PageSize();
  // A page size the index file could not have been opened with puts no further limit.
  if (pageSize <= kPageHeaderBytes) return true;
  // Three keys of this size must fit in a page beside its header. A page of 4096 bytes gives (4096
  // - 13) / 3 = 1361, so 1361 passes and 1362 does not, as far as kMaxKeySize allows either.
  return Size <= (pageSize - kPageHeaderBytes) / 3;
}

// The size of a field within a key, or 0 when it cannot be part of one: an unknown field or a
// blob. The two special numbers are answered before the table's own fields are searched.
int32_t IndexDefinitions::KeyFieldSize(int16_t Number) const {
  if (Number == kRecordIdFieldNumber) return kRecordIdKeyBytes;
  if (Number == kRecordHashFieldNumber) return kRecordHashKeyBytes;
  const FieldDescriptor* field = FindField(Number);
  if (field == nullptr || field->FieldType() == kFieldTypeBlob) return 0;
  // The bytes the cursor layer gives the field in a key (a BCD value is keyed as 8 bytes), and
  // its presence byte.
  return FieldKeySize(*field) + 1;
}

// Takes the descriptors as an argument so that VerifyIndex can ask about its mended copy rather
// than slots_. The slot N itself is left out, as it would always match.
bool IndexDefinitions::SecondaryNameTaken(const Slots& Descriptors, int32_t Count,
                                          int32_t N) const {
  for (int32_t m = 1; m <= Count; ++m) {
    if (m != N && SameName(Descriptors[m].Name(), Descriptors[N].Name())) return true;
  }
  return false;
}

// Tests one slot of the primary or a secondary index without changing or reporting anything. Its
// rules match those VerifyIndex repairs by, so a change to one belongs in the other too.
bool IndexDefinitions::IndexStructureSound(int32_t N) const {
  const IndexDescriptor& index = slots_[N];
  const std::string name = index.Name();
  if (N == kPrimaryIndexSlot) {
    if (index.StoredNameLength() != 0 || !index.Unique() || index.FieldNumber(0) == 0) {
      return false;
    }
  } else if (name.empty() || !IsIdentStartChar(name[0]) ||
             index.StoredNameLength() > IndexDescriptor::kMaxNameLength ||
             SecondaryNameTaken(slots_, GetIndexCount(), N)) {
    return false;
  }
  // The stored key size and field count are not looked at here: they only repeat what the key
  // fields give, and a table whose copies of them drifted must still open so that verify can
  // report them and repair can set them right.
  const TKeyFieldWalk walk =
      WalkKeyFields(index, [this](int16_t Number) { return KeyFieldSize(Number); });
  // The size limit applies to the fields' own bytes; the record ID in keys of a non-unique index
  // is not included, and VerifyIndex measures the same way.
  return walk.AllValid && walk.Found >= 1 && KeySizeAllowed(walk.Counted) &&
         IsValidPageNumber(GetRootPage(N)) && IsValidPageNumber(GetAuxPage(N));
}

// Name, key size, compression and NoCounts are fixed for the text index. The walk only asks
// whether each field is a string or a memo, with 1 standing for yes, and Found is not tested, so a
// text index without fields is sound.
bool IndexDefinitions::TextIndexStructureSound() const {
  const IndexDescriptor& index = slots_[kTextIndexSlot];
  const TKeyFieldWalk walk = WalkKeyFields(
      index, [this](int16_t Number) { return IsTextIndexField(FindField(Number)) ? 1 : 0; });
  return index.Name() == kTextIndexName && index.StoredNameLength() == kTextIndexName.size() &&
         index.KeySize() == kTextIndexKeySize && index.Compression() == kKeyCompressionBoth &&
         index.NoCounts() && walk.AllValid && IsValidPageNumber(GetRootPage(kTextIndexSlot)) &&
         IsValidPageNumber(GetAuxPage(kTextIndexSlot));
}

void IndexDefinitions::VerifyStructure() const {
  // The count is tested first because the loop below uses it to index the slots; a count past the
  // limit skips the loop.
  bool sound = IsValidPageNumber(header_.FreeHead()) && GetIndexCount() <= kMaxSecondaryIndexes;
  for (int32_t n = 0; sound && n <= GetIndexCount(); ++n) sound = IndexStructureSound(n);
  if (!sound || !TextIndexStructureSound()) RaiseTableError(STORE_HEADERCORRUPT, table_);
}

void IndexDefinitions::VerifyPages(int32_t N, const std::string& Name, TCheckReport& Report) const {
  if (!IsValidPageNumber(GetRootPage(N))) {
    const std::string text = "Invalid root page pointer for index " + Name;
    Report.Fault(text, text + kFixedIndexPart);
  }
  if (!IsValidPageNumber(GetAuxPage(N))) {
    const std::string text = "Invalid data root page pointer for index " + Name;
    Report.Fault(text, text + kFixedIndexPart);
  }
}

// Mends one descriptor of the copy. The order matters: invalid key fields go first, and only then
// are the key size and field count compared with what is left. Remove is only set here, as taking
// the index out now would renumber the slots the caller is still walking.
void IndexDefinitions::VerifyIndex(Slots& Descriptors, int32_t Count, int32_t N,
                                   TCheckReport& Report, bool& Remove) const {
  IndexDescriptor& index = Descriptors[N];
  const auto fault = [&Report](const std::string& Text) {
    Report.Fault(Text, Text + kFixedIndexPart);
  };
  if (N == kPrimaryIndexSlot) {
    if (index.StoredNameLength() != 0 || !index.Unique() || index.FieldNumber(0) == 0) {
      fault("Invalid primary index definition");
      index.SetName(std::string());
      index.SetUnique(true);
      // Without a first key field nothing of the definition can be used, so the default primary
      // index replaces all of it.
      if (index.FieldNumber(0) == 0) index = IndexDescriptor::DefaultPrimary();
    }
  } else {
    if (index.Name().empty() || !IsIdentStartChar(index.Name()[0])) {
      fault("Invalid index name for index " + index.Name());
      index.SetName("_" + index.Name());
    }
    if (index.StoredNameLength() > IndexDescriptor::kMaxNameLength) {
      fault("Invalid index name (too long) for index " + index.Name());
      index.SetName(index.Name());
    }
    // Sees names already mended in this pass: with "X" in slots 1 and 2, slot 1 is renamed "_X",
    // and slot 2 then has no clash and keeps its name.
    if (SecondaryNameTaken(Descriptors, Count, N)) {
      fault("Duplicate index name for index " + index.Name());
      index.SetName("_" + index.Name());
    }
  }
  const TKeyFieldWalk walk = RepairKeyFields(
      index, [this](int16_t Number) { return KeyFieldSize(Number); }, Report);
  const std::string name = index.Name();
  // Also true when no key field survived the repair, because Counted is then 0 and the least size
  // is 1.
  Remove = !KeySizeAllowed(walk.Counted);
  if (Remove) {
    const std::string text = "Invalid key size of " + IntToStr(walk.Counted) + " for index " + name;
    Report.Fault(text, text + kFixedIndexPart + " and index removed");
  } else {
    // Keys of a non-unique index carry the record ID behind the fields, so 14 bytes of fields are
    // stored as 14 + kKeyRecordIdSize, and as plain 14 when the index is unique.
    const int32_t keySize = walk.Counted + (index.Unique() ? 0 : kKeyRecordIdSize);
    if (index.KeySize() != keySize) {
      fault("Invalid key size of " + IntToStr(static_cast<int32_t>(index.KeySize())) +
            " for index " + name);
      index.SetKeySize(static_cast<uint16_t>(keySize));
    }
  }
  if (index.FieldCount() != walk.Found) {
    fault("Invalid key field count of " + IntToStr(static_cast<int32_t>(index.FieldCount())) +
          " for index " + name);
    index.SetFieldCount(static_cast<uint8_t>(walk.Found));
  }
  VerifyPages(N, name, Report);
}

// The fixed attributes are restored as a set when any of them is off. Unlike the other indexes,
// this one is never marked for removal, even if all its fields turn out invalid.
void IndexDefinitions::VerifyTextIndex(IndexDescriptor& Descriptor, TCheckReport& Report) const {
  const auto fault = [&Report](const std::string& Text) {
    Report.Fault(Text, Text + kFixedIndexPart);
  };
  if (Descriptor.Name() != kTextIndexName ||
      Descriptor.StoredNameLength() != kTextIndexName.size() ||
      Descriptor.KeySize() != kTextIndexKeySize ||
      Descriptor.Compression() != kKeyCompressionBoth || !Descriptor.NoCounts()) {
    fault("Invalid index definition for index " + Descriptor.Name());
    Descriptor.SetName(kTextIndexName);
    Descriptor.SetKeySize(kTextIndexKeySize);
    Descriptor.SetCompression(kKeyCompressionBoth);
    Descriptor.SetNoCounts(true);
  }
  const TKeyFieldWalk walk = RepairKeyFields(
      Descriptor, [this](int16_t Number) { return IsTextIndexField(FindField(Number)) ? 1 : 0; },
      Report);
  if (Descriptor.FieldCount() != walk.Found) {
    fault("Invalid key field count of " + IntToStr(static_cast<int32_t>(Descriptor.FieldCount())) +
          " for index " + Descriptor.Name());
    Descriptor.SetFieldCount(static_cast<uint8_t>(walk.Found));
  }
  VerifyPages(kTextIndexSlot, Descriptor.Name(), Report);
}

bool IndexDefinitions::VerifyAndRepair(TCheckReport& Report) {
  // Corrections go to a copy in both modes, so that both report the same faults.
  Slots descriptors = slots_;
  const int32_t count = std::min<int32_t>(GetIndexCount(), kMaxSecondaryIndexes);
  if (!IsValidPageNumber(header_.FreeHead())) {
    Report.Fault("Invalid free index page pointer",
                 "Invalid free index page pointer" + kFixedIndexPart);
  }
  // Remembered by slot number during the walk and acted on only after the copy is in place.
  std::array<bool, IndexFileHeader::kIndexSlots> remove{};
  for (int32_t n = 0; n <= count; ++n) {
    bool marked = false;
    VerifyIndex(descriptors, count, n, Report, marked);
    remove[n] = marked;
  }
  VerifyTextIndex(descriptors[kTextIndexSlot], Report);
  // A verify-only run ends here, with slots_ and the header as they were.
  if (Report.VerifyOnly()) return Report.Sound();

  // Must come before the deletions, since DeleteIndexDef works on slots_ and would otherwise have
  // its result overwritten.
  slots_ = descriptors;
  SlotsWritten();
  // Goes from the highest slot down because each deletion moves the later indexes. To remove 2 and
  // 4, 4 goes first and 2 is still in place; the other way round, the old 4 would by then be in
  // slot 3. For the primary index, DeleteIndexDef puts the default one back instead of closing the
  // gap.
  for (int32_t n = count; n >= 0; --n) {
    if (remove[n]) DeleteIndexDef(n, true);
  }
  header_.SetVersion(kTableFileVersion);
  header_.SetHeaderChangedMark(true);
  defsChanged_ = true;
  return Report.Sound();
}

}  // namespace tablestore
