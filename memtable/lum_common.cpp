// TlumCommon: layout, records and slots, attach list, transactions and settings.
#include "memtable/lum_common.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <new>

#include "memtable/mem_table_errors.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/checked_int.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/threads.h"

namespace memtable {

namespace {

// A store refuses the record whose serial would bring the counter to this value.
constexpr int32_t kSerialLimit = 2147483600;

// The store's lock word as the kernel's 32-bit futex word.
int* FutexWord(const std::atomic<uint32_t>* Word) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(int) &&
                std::atomic<uint32_t>::is_always_lock_free);
  // The kernel wants the address of a plain int. The assertion ensures that the atomic has that
  // size and no hidden lock; the const_cast lets const methods wait on the word too.
  return reinterpret_cast<int*>(const_cast<std::atomic<uint32_t>*>(Word));
}

bool MayBeVarLength(TFieldType Type) {
  return Type == ftString || Type == ftBytes || Type == ftVarBytes || Type == ftFixedChar ||
         Type == ftWideString;
}

}  // namespace

TlumCommon::TlumCommon(TlumAttachedView* Owner) : owner_(Owner) {
  NewDataIdentity();
}

TlumCommon::~TlumCommon() {
  // Tables still attached to a store whose owner goes get a store of their own, so that none
  // is left on a freed one.
  for (TlumAttachedView* table : std::vector<TlumAttachedView*>(attached_)) {
    if (table != nullptr && table != owner_) table->OwnerStoreGone();
  }
  attached_.clear();
  attachedOpen_.clear();
  for (TlumRecord*& record : recordSlots_) {
    if (record != nullptr) FreeRecord(record, true, true);
    record = nullptr;
  }
}

// Returns once this thread has the lock. A word of 0 is free, and 2 is taken with possible
// sleepers. The exchange both marks the word and tries to take it: an old value of 0 means the
// lock is now held here. The word then stays at 2, because other threads may still be asleep and
// need a wake-up later.
void TlumCommon::WaitForLock(uint32_t State) const {
  if (State != 2) State = lockWord_.exchange(2, std::memory_order_seq_cst);
  while (State != 0) {
    // Sleeps only while the word still reads 2; a wake-up, early or not, just tries again.
    syscall(SYS_futex, FutexWord(&lockWord_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    State = lockWord_.exchange(2, std::memory_order_seq_cst);
  }
}

void TlumCommon::WakeLockWaiter(const std::atomic<uint32_t>* Word) {
  // The kernel only looks the address up among its sleepers. Should the store be gone by now,
  // the worst a wake on its old address does is wake a sleeper on memory reused since, which
  // goes back to check its own word, as every sleeper does after any wake-up.
  syscall(SYS_futex, FutexWord(Word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// --- Layout ---

void TlumCommon::LayoutRecord(int32_t FieldCount) {
  // A record body holds the fixed fields, the calculated-field area, the variable-length slots and
  // the bookmark area, in this order. The slots need a second pass, since varStart_ is known only
  // after the first has sized the fixed part. Records made under an earlier layout must not be
  // read with the new offsets. The guard is taken again in ResetModifiedBits, so the lock has to
  // allow nesting on one thread.
  TlumStoreLock guard(*this);
  TDataSet& owner = owner_->ViewDataSet();
  std::vector<TFieldDefListEntry> defs = owner.FieldDefList();
  if (defs.empty()) throw EMemTableError(kMsgNoFields);
  if (static_cast<int32_t>(defs.size()) > kMaxFields) throw EMemTableError(kMsgTooManyFieldDefs);
  // Field numbers index the arrays as FieldNo - 1, so they are checked before any array is
  // touched.
  for (const TFieldDefListEntry& entry : defs) {
    if (entry.FieldNo < 1 || entry.FieldNo > kMaxFields) {
      throw EMemTableError(kMsgTooManyFieldDefs);
    }
  }
  std::fill(std::begin(fieldOffsets_), std::end(fieldOffsets_), 0);
  std::fill(std::begin(fieldFlags_), std::end(fieldFlags_), 0);
  std::fill(std::begin(fieldModified_), std::end(fieldModified_), false);
  // Every attach entry, used or empty, has a bookmark slot of its own.
  bookmarkSize_ = attachMaxCount_ * kBookmarkSlotSize;
  int32_t fixed = 0;
  for (const TFieldDefListEntry& entry : defs) {
    TFieldDef* def = entry.Def;
    const TFieldType type = def->DataType();
    if (!IsStorableType(type)) {
      TField* field = owner.FieldByNumber(entry.FieldNo);
      std::string display = field != nullptr ? field->DisplayName() : entry.FullName;
      throw EMemTableError(std::string(kMsgFieldDefPrefix) + entry.FullName + " (" + display + ")" +
                           Format(kMsgDatatypeNotSupported, {int32_t{type}}));
    }
    uint8_t& flags = fieldFlags_[entry.FieldNo - 1];
    // A BLOB kind's value always lives outside the fixed part.
    const bool always_var = IsBlobType(type);
    // A string of size 12 stays in the fixed part and one of 13 gets a slot, while mtpfFast keeps
    // both in the fixed part. For types other than BLOB kinds the setup handler has the last word.
    const bool var =
        always_var || (MayBeVarLength(type) && def->Size() > 12 && performance_ != mtpfFast);
    if (var) flags |= kFieldVarLength;
    if (!always_var) owner_->SetupField(entry.FieldNo, flags);
    if (always_var) flags |= kFieldVarLength;
    if ((flags & kFieldVarLength) == 0) {
      fieldOffsets_[entry.FieldNo - 1] = fixed;
      fixed += FieldValueSize(type, def->Size()) + 1;
    }
  }
  calcStart_ = fixed;
  calcSize_ = owner_->CalcAreaSize();
  varStart_ = calcStart_ + calcSize_;
  varCount_ = 0;
  for (const TFieldDefListEntry& entry : defs) {
    uint8_t& flags = fieldFlags_[entry.FieldNo - 1];
    if ((flags & kFieldVarLength) == 0) continue;
    if (performance_ == mtpfSmall) flags |= kFieldCompressed;
    // The third such field lands at varStart_ + 2 * kVarSlotSize. Slots lie without gaps, which
    // the loops over varCount_ in this class depend on.
    fieldOffsets_[entry.FieldNo - 1] = varStart_ + varCount_ * kVarSlotSize;
    ++varCount_;
  }
  fieldCount_ = FieldCount;
  maxFieldNo_ = 0;
  for (const TFieldDefListEntry& entry : defs) maxFieldNo_ = std::max(maxFieldNo_, entry.FieldNo);
  fixedSize_ = varStart_;
  // The bookmark area comes last, so that a stored record, which is never read as a cursor's
  // buffer, ends before it.
  storedDataSize_ = varStart_ + varCount_ * kVarSlotSize;
  bookmarkStart_ = storedDataSize_;
  dataSize_ = bookmarkStart_ + bookmarkSize_;
  recordSize_ = dataSize_ + static_cast<int32_t>(sizeof(TlumRecord));
  ResetModifiedBits();
}

uint8_t TlumCommon::FieldFlags(int32_t FieldNo) const {
  TlumStoreLock guard(*this);
  // The modified state is kept apart and merged in only here, so that resetting it leaves the
  // layout flags alone. FieldNo must lie between 1 and kMaxFields; it is not checked.
  const uint8_t flags = fieldFlags_[FieldNo - 1];
  return fieldModified_[FieldNo - 1] ? static_cast<uint8_t>(flags | kFieldModified) : flags;
}

void TlumCommon::SetFieldModified(int32_t FieldNo) {
  if (FieldNo < 1 || FieldNo > kMaxFields) return;
  TlumStoreLock guard(*this);
  fieldModified_[FieldNo - 1] = true;
}

bool TlumCommon::FieldModified(int32_t FieldNo) const {
  if (FieldNo < 1 || FieldNo > kMaxFields) return false;
  TlumStoreLock guard(*this);
  return fieldModified_[FieldNo - 1];
}

void TlumCommon::ResetModifiedBits() {
  TlumStoreLock guard(*this);
  // Bits beyond the highest laid-out field are never set.
  std::fill_n(fieldModified_, std::max(maxFieldNo_, 0), false);
}

// --- Records ---

TlumRecord* TlumCommon::AllocRecord(bool Zeroed) {
  // Makes a cursor's buffer, bookmark area included. Without zeroing, the variable-length slots
  // must be set before FreeValues or MoveValues takes their bytes for pointers.
  TlumRecord* record = AllocBlock(dataSize_);
  if (Zeroed) std::memset(record->Body(), 0, static_cast<size_t>(dataSize_));
  return record;
}

// DataBytes is the size of the body alone. The header keeps the allocation value that the pool
// reported, because Release has to hand it back to pool_.Free.
TlumRecord* TlumCommon::AllocBlock(int32_t DataBytes) {
  TlumStoreLock guard(*this);
  const size_t size = sizeof(TlumRecord) + static_cast<size_t>(DataBytes);
  uint8_t allocation = 0;
  void* block = pool_.Allocate(size, allocation);
  auto* record = new (block) TlumRecord();
  record->Allocation = allocation;
  return record;
}

// The link to the older version lives in versions_, and Release erases that entry, so the link is
// read first.
void TlumCommon::FreeChain(TlumRecord* Record) {
  while (Record != nullptr) {
    TlumRecord* older = Older(Record);
    FreeValues(Record);
    Release(Record);
    Record = older;
  }
}

// Older versions go only with a stored record. A copy from DuplicateRecord carries the same older
// link as its source, and freeing the chain through the copy would leave the source pointing at
// freed versions.
void TlumCommon::FreeRecord(TlumRecord* Record, bool FreeValuesToo, bool FreeOlder) {
  if (Record == nullptr) return;
  TlumStoreLock guard(*this);
  if (FreeValuesToo) FreeValues(Record);
  if (FreeOlder && (Record->Marks & kMarkStored) != 0 && !versions_.empty()) {
    FreeChain(Older(Record));
  }
  Release(Record);
}

void TlumCommon::Release(TlumRecord* Record) {
  // versions_ is keyed by address. If the entry stayed, a new record given the same block would
  // inherit this one's history.
  if (!versions_.empty()) versions_.erase(Record);
  const uint8_t allocation = Record->Allocation;
  Record->~TlumRecord();
  pool_.Free(Record, allocation);
}

TlumRecord* TlumCommon::Older(const TlumRecord* Record) const {
  TlumStoreLock guard(*this);
  if (versions_.empty()) return nullptr;
  const auto entry = versions_.find(Record);
  return entry == versions_.end() ? nullptr : entry->second.older;
}

int32_t TlumCommon::Level(const TlumRecord* Record) const {
  TlumStoreLock guard(*this);
  if (versions_.empty()) return 0;
  const auto entry = versions_.find(Record);
  return entry == versions_.end() ? 0 : entry->second.level;
}

TlumRecord* TlumCommon::OldestVersion(int32_t Slot, int32_t Serial) const {
  TlumStoreLock guard(*this);
  TlumRecord* record = StoredRecord(Slot, Serial);
  for (TlumRecord* older = Older(record); older != nullptr; older = Older(older)) record = older;
  return record;
}

// An entry exists only while it says something: with no older version and level 0 it is erased,
// here or in SetLevel. So versions_ stays empty in a store without history, which other methods
// use as a shortcut.
void TlumCommon::SetOlder(const TlumRecord* Record, TlumRecord* Older) {
  TlumStoreLock guard(*this);
  if (Older != nullptr) {
    versions_[Record].older = Older;
    return;
  }
  if (versions_.empty()) return;
  const auto entry = versions_.find(Record);
  if (entry == versions_.end()) return;
  entry->second.older = nullptr;
  if (entry->second.level == 0) versions_.erase(entry);
}

void TlumCommon::SetLevel(const TlumRecord* Record, int32_t Level) {
  TlumStoreLock guard(*this);
  if (Level > 0) {
    versions_[Record].level = Level;
    return;
  }
  if (versions_.empty()) return;
  const auto entry = versions_.find(Record);
  if (entry == versions_.end()) return;
  entry->second.level = 0;
  if (entry->second.older == nullptr) versions_.erase(entry);
}

// Marks and Allocation stay To's own, since they tell what To is and how its block is freed. Of a
// variable-length slot only the has-value flag is copied: two records sharing one buffer would
// free it twice. A set flag without a buffer sends VarValue to the stored record.
void TlumCommon::CopyHeaderAndFixed(const TlumRecord* From, TlumRecord* To) {
  To->Position = From->Position;
  To->Slot = From->Slot;
  To->Serial = From->Serial;
  To->Status = From->Status;
  std::memcpy(To->Body(), From->Body(), static_cast<size_t>(fixedSize_));
  for (int32_t i = 0; i < varCount_; ++i) {
    const int32_t offset = varStart_ + i * kVarSlotSize;
    To->Body()[offset] = From->Body()[offset];
  }
}

TlumRecord* TlumCommon::DuplicateRecord(const TlumRecord* Record, bool WithValues) {
  TlumStoreLock guard(*this);
  // A copy is a stored record or an older version of one, without a bookmark area.
  TlumRecord* copy = AllocBlock(storedDataSize_);
  // The fixed part is copied whole; only the variable-length slots start empty.
  std::memset(copy->Body() + varStart_, 0, static_cast<size_t>(storedDataSize_ - varStart_));
  CopyHeaderAndFixed(Record, copy);
  try {
    // A fresh block has no versions; only a record with some hands them on.
    if (!versions_.empty()) {
      SetOlder(copy, Older(Record));
      SetLevel(copy, Level(Record));
    }
    // Without values the copy has flags over empty slots, so its values are read from the stored
    // record with the same slot and serial.
    if (!WithValues) return copy;
    for (int32_t i = 0; i < varCount_; ++i) {
      const int32_t offset = varStart_ + i * kVarSlotSize;
      const uint8_t* value = VarValue(Record, offset);
      uint8_t* slot = copy->Body() + offset;
      if (value == nullptr) {
        slot[0] = 0;
        continue;
      }
      SetVarBuffer(slot, NewVarBuffer(VarBufferData(value), VarBufferSize(value)));
      slot[0] = kHasValue;
    }
  } catch (...) {
    // The older versions still belong to the source, so they are not freed. Slots not yet reached
    // are null from the memset above.
    FreeRecord(copy, true, false);
    throw;
  }
  return copy;
}

// Hands From's values over to To without copying them. A buffer in From replaces To's; a cleared
// flag without a buffer drops To's value; a set flag without a buffer means that From only
// referred to the stored value, and To keeps what it has. Moved buffers leave From, so freeing
// From later does not touch them.
void TlumCommon::MoveValues(TlumRecord* From, TlumRecord* To) {
  for (int32_t i = 0; i < varCount_; ++i) {
    const int32_t offset = varStart_ + i * kVarSlotSize;
    uint8_t* from = From->Body() + offset;
    uint8_t* to = To->Body() + offset;
    uint8_t* buffer = VarBuffer(from);
    if (buffer != nullptr) {
      FreeVarBuffer(VarBuffer(to));
      SetVarBuffer(to, buffer);
      SetVarBuffer(from, nullptr);
    } else if (from[0] == 0) {
      FreeVarBuffer(VarBuffer(to));
      SetVarBuffer(to, nullptr);
    }
  }
  // CopyHeaderAndFixed overwrites slot and serial, but To must keep its own place and identity.
  // Position and Status do come from From.
  const int32_t slot = To->Slot;
  const int32_t serial = To->Serial;
  CopyHeaderAndFixed(From, To);
  To->Slot = slot;
  To->Serial = serial;
}

void TlumCommon::FreeValues(TlumRecord* Record) {
  if (Record == nullptr) return;
  for (int32_t i = 0; i < varCount_; ++i) {
    uint8_t* slot = Record->Body() + varStart_ + i * kVarSlotSize;
    FreeVarBuffer(VarBuffer(slot));
    // The null pointer keeps a second pass from freeing the buffer again. The has-value flag is
    // left as it is.
    SetVarBuffer(slot, nullptr);
  }
}

uint8_t* TlumCommon::CalcFieldPointer(const TlumRecord* Record, const TField* Field) const {
  const int32_t offset = calcStart_ + Field->Offset();
  // The field and one more byte must fit in the area: with calcSize_ 10, a field of 4 bytes at
  // offset 4 fits (9), one of 6 bytes does not (11) and gives null.
  if (Field->Offset() < 0 || Field->Offset() + Field->DataSize() + 1 > calcSize_) return nullptr;
  return Record->Body() + offset;
}

// Finds a value in three steps: a cleared flag means none; a buffer in the record itself wins;
// otherwise a record that is not stored falls back on the stored record it names, and StoredRecord
// raises if that one is gone. The result stays owned by the record it was found in.
const uint8_t* TlumCommon::VarValue(const TlumRecord* Record, int32_t Offset) const {
  const uint8_t* slot = Record->Body() + Offset;
  if (slot[0] == 0) return nullptr;
  const uint8_t* buffer = VarBuffer(slot);
  if (buffer != nullptr || (Record->Marks & kMarkStored) != 0) return buffer;
  const TlumRecord* stored = StoredRecord(Record->Slot, Record->Serial);
  if (stored == Record) return nullptr;
  return VarBuffer(stored->Body() + Offset);
}

// --- Slots ---

void TlumCommon::StoreRecord(TlumRecord* Record) {
  TlumStoreLock guard(*this);
  // Checked before anything changes, on both paths, so that a refused record is not stored.
  if (nextSerial_ >= kSerialLimit - 1) throw EMemTableFatalError(kMsgBookmarkCounter);
  // Freed slots are used again, the last freed first. Otherwise the list grows, and nextSlot_
  // matches its size, so the new number is the index of the new entry.
  if (!freeSlots_.empty()) {
    Record->Slot = freeSlots_.back();
    freeSlots_.pop_back();
    recordSlots_[static_cast<size_t>(Record->Slot)] = Record;
  } else {
    Record->Slot = nextSlot_++;
    recordSlots_.push_back(Record);
  }
  // A reused slot still gets a new serial: a copy naming slot 3 with serial 7 does not match a
  // record stored there later with serial 12.
  Record->Serial = nextSerial_++;
  Record->Marks |= kMarkStored;
  if (enableVersioning_) Record->Status = kStatusInserted;
}

// Gives up the slot but does not free the record. The comparison turns away a buffer copy or a
// record already released; otherwise one slot could enter freeSlots_ twice and be given to two
// records.
void TlumCommon::ReleaseSlot(TlumRecord* Record) {
  TlumStoreLock guard(*this);
  if (Record->Slot < 0 || Record->Slot >= SlotCount()) return;
  if (recordSlots_[static_cast<size_t>(Record->Slot)] != Record) return;
  freeSlots_.push_back(int32_t{Record->Slot});
  recordSlots_[static_cast<size_t>(Record->Slot)] = nullptr;
}

int32_t TlumCommon::SlotCount() const {
  return static_cast<int32_t>(recordSlots_.size());
}

TlumRecord* TlumCommon::RecordAt(int32_t Slot) const {
  if (Slot < 0 || Slot >= SlotCount()) return nullptr;
  return recordSlots_[static_cast<size_t>(Slot)];
}

TlumRecord* TlumCommon::FindStored(int32_t Slot, int32_t Serial) const {
  TlumRecord* record = RecordAt(Slot);
  if (record == nullptr || record->Serial != Serial) return nullptr;
  return record;
}

// Raises instead of returning null, so callers such as VarValue use the result unchecked.
TlumRecord* TlumCommon::StoredRecord(int32_t Slot, int32_t Serial) const {
  TlumRecord* record = FindStored(Slot, Serial);
  if (record == nullptr) RaiseInvalidRecord();
  return record;
}

// Leaves the attached tables alone, so their cursors and indexes must let go of the records first,
// as EmptyForAll arranges. Slots and serials start again at 0 and an old pair may match a new
// record; the new data identity marks the change.
void TlumCommon::EmptyStore() {
  TlumStoreLock guard(*this);
  for (TlumRecord*& record : recordSlots_) {
    if (record != nullptr) FreeRecord(record, true, true);
    record = nullptr;
  }
  recordSlots_.clear();
  freeSlots_.clear();
  versions_.clear();
  nextSlot_ = 0;
  nextSerial_ = 0;
  deletedMarks_ = 0;
  NewDataIdentity();
}

void TlumCommon::SetNextSerial(int32_t Value) {
  TlumStoreLock guard(*this);
  nextSerial_ = Value;
}

void TlumCommon::NewDataIdentity() {
  uint32_t next;
  do {
    next = static_cast<uint32_t>(Random(std::numeric_limits<int32_t>::max()));
  } while (next == dataIdentity_);
  dataIdentity_ = next;
}

// --- Attach list ---

int32_t TlumCommon::AddAttached(TlumAttachedView* Table) {
  TlumStoreLock guard(*this);
  // An empty entry already counts in attachMaxCount_, so it can be taken while other tables are
  // open. This cannot slip past a sole user, whose claim requires a list of exactly one entry, its
  // own.
  auto free_entry = std::find(attached_.begin(), attached_.end(), nullptr);
  if (free_entry != attached_.end()) {
    *free_entry = Table;
    const auto index = free_entry - attached_.begin();
    attachedOpen_[static_cast<size_t>(index)] = 0;
    return static_cast<int32_t>(index);
  }
  // A further entry widens the bookmark area at the next layout, which does not fit the buffers of
  // open tables.
  if (AnyAttachedActive() || soleUser_ != nullptr) throw EMemTableError(kMsgTableMustBeClosed);
  // With the room reserved, the second push_back cannot fail after the first, and both lists keep
  // the same length.
  attachedOpen_.reserve(attached_.size() + 1);
  attached_.push_back(Table);
  attachedOpen_.push_back(0);
  attachMaxCount_ = static_cast<int32_t>(attached_.size());
  return attachMaxCount_ - 1;
}

void TlumCommon::RemoveAttached(TlumAttachedView* Table) {
  TlumStoreLock guard(*this);
  for (size_t i = 0; i < attached_.size(); ++i) {
    if (attached_[i] != Table) continue;
    // The entry is emptied and not erased, because erasing would shift the attach index, and so
    // the bookmark slot, of every table behind it.
    attached_[i] = nullptr;
    attachedOpen_[i] = 0;
  }
  if (soleUser_ == Table) soleUser_ = nullptr;
}

void TlumCommon::SetAttachedOpen(const TlumAttachedView* Table, bool Open) {
  TlumStoreLock guard(*this);
  for (size_t i = 0; i < attached_.size(); ++i) {
    if (attached_[i] == Table) attachedOpen_[i] = Open ? 1 : 0;
  }
}

// Refused when the list has a second entry, even an empty one. While the claim stands, AddAttached
// and SetAttachMaxCount refuse to change the list; EndSoleUse or RemoveAttached ends it.
bool TlumCommon::ClaimSoleUse(const TlumAttachedView* Table) {
  TlumStoreLock guard(*this);
  if (attached_.size() != 1 || attached_.front() != Table) return false;
  soleUser_ = Table;
  return true;
}

void TlumCommon::EndSoleUse(const TlumAttachedView* Table) {
  TlumStoreLock guard(*this);
  if (soleUser_ == Table) soleUser_ = nullptr;
}

int32_t TlumCommon::AttachIndexOf(const TlumAttachedView* Table) const {
  auto it = std::find(attached_.begin(), attached_.end(), Table);
  return it == attached_.end() ? -1 : static_cast<int32_t>(it - attached_.begin());
}

bool TlumCommon::AnyAttachedActive() const {
  TlumStoreLock guard(*this);
  return std::any_of(attachedOpen_.begin(), attachedOpen_.end(),
                     [](uint8_t Open) { return Open != 0; });
}

// Takes no lock itself; its callers hold it. Entry and open flag are read afresh at each step, so
// a table closed by an earlier visit is passed over.
template <class Operation>
void TlumCommon::ForEachOpen(const Operation& Visit) const {
  // By position: an operation may close a table, which only empties its entry.
  for (size_t i = 0; i < attached_.size(); ++i) {
    TlumAttachedView* table = attached_[i];
    if (table != nullptr && attachedOpen_[i] != 0) Visit(*table);
  }
}

void TlumCommon::CloseAttached(TlumAttachedView* Except) {
  TlumStoreLock guard(*this);
  for (size_t i = attached_.size(); i-- > 0;) {
    TlumAttachedView* table = attached_[i];
    if (table != nullptr && table != Except) table->ViewDataSet().Close();
  }
}

void TlumCommon::RefreshAttached(TlumAttachedView* Except) {
  TlumStoreLock guard(*this);
  ForEachOpen([Except](TlumAttachedView& Table) {
    TDataSet& dataset = Table.ViewDataSet();
    // Tables in the middle of an edit or insert are left as they are.
    if (&Table != Except && dataset.State() == dsBrowse) dataset.Refresh();
  });
}

void TlumCommon::EmptyForAll() {
  TlumStoreLock guard(*this);
  // The tables go first: their buffers and indexes refer to the records that EmptyStore frees.
  ForEachOpen([](TlumAttachedView& Table) { Table.ResetCursorForEmpty(); });
  EmptyStore();
}

void TlumCommon::RebuildAttachedIndexes(const TlumAttachedView* Origin) {
  TlumStoreLock guard(*this);
  ForEachOpen([Origin](TlumAttachedView& Table) { Table.RebuildIndexes(&Table == Origin); });
}

void TlumCommon::MarkAttachedIndexesDirty() {
  TlumStoreLock guard(*this);
  ForEachOpen([](TlumAttachedView& Table) { Table.MarkIndexesDirty(); });
}

void TlumCommon::SyncAttachedIndexes() {
  TlumStoreLock guard(*this);
  ForEachOpen([](TlumAttachedView& Table) { Table.SyncIndexes(); });
}

void TlumCommon::MaintainAttachedIndexes(TlumAttachedView* Origin, uint8_t Operation,
                                         int32_t Position, TlumRecord* Record,
                                         TlumRecord* NewRecord) {
  TlumStoreLock guard(*this);
  std::vector<TlumIndexMove> moves;
  try {
    ForEachOpen([&](TlumAttachedView& Table) {
      const bool origin = &Table == Origin;
      Table.MaintainIndexes(Operation, Record, origin, origin ? Position : -1, NewRecord, moves);
    });
  } catch (...) {
    // An edit that fails keeps its old values, so every index goes back to where it was.
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
      // A move from 5 to 2 is undone by removing entry 2 and then inserting the record at 5. To
      // counts in the list without the record, so the removal has to come first.
      TlumReferences& refs = *move->References;
      if (move->To >= 0) refs.erase(static_cast<size_t>(move->To));
      if (move->From >= 0) refs.insert(static_cast<size_t>(move->From), move->Record);
    }
    throw;
  }
}

void TlumCommon::ForgetInIndexes(const TlumRecord* Record) {
  TlumStoreLock guard(*this);
  ForEachOpen([Record](TlumAttachedView& Table) { Table.ForgetInIndexes(Record); });
}

// --- Transactions ---

std::vector<TlumRecord*> TlumCommon::ChangedAtCurrentLevel() const {
  // The records are gathered before the callers act on them, because SetOlder, SetLevel and
  // Release erase entries of versions_, which would upset a walk over the map.
  std::vector<TlumRecord*> changed;
  for (const auto& [record, versioning] : versions_) {
    // Versions share their stored record's slot; only the record in the slot is stored.
    if (versioning.level == transactionLevel_ && RecordAt(record->Slot) == record) {
      changed.push_back(RecordAt(record->Slot));
    }
  }
  return changed;
}

void TlumCommon::CommitLevel() {
  // transactionLevel_ is the level being ended and is not changed here or in RollbackLevel, so
  // DecLevel has to come afterwards.
  TlumStoreLock guard(*this);
  for (TlumRecord* record : ChangedAtCurrentLevel()) {
    if (transactionLevel_ <= 1) {
      FreeChain(Older(record));
      SetOlder(record, nullptr);
    } else {
      // A nested level's own versions go; the state from before it stays, so that the outer
      // level can still be rolled back.
      TlumRecord* older = Older(record);
      // Committing level 2 with a record at level 2 over versions at levels 2 and 1 frees the
      // first version, keeps the second and links the record to it. Cutting each link first makes
      // FreeChain free one version only.
      while (older != nullptr && Level(older) >= transactionLevel_) {
        TlumRecord* next = Older(older);
        SetOlder(older, nullptr);
        FreeChain(older);
        older = next;
      }
      SetOlder(record, older);
    }
    // At level 1 this gives 0, and with no older version left the entry in versions_ disappears.
    SetLevel(record, transactionLevel_ - 1);
  }
}

void TlumCommon::RollbackLevel() {
  TlumStoreLock guard(*this);
  // Slot by slot in ascending order, so that the slots of rolled back inserts are freed (and
  // reused, last freed first) in the same order however the versions are kept.
  std::vector<int32_t> slots;
  for (const TlumRecord* record : ChangedAtCurrentLevel()) slots.push_back(int32_t{record->Slot});
  std::sort(slots.begin(), slots.end());
  for (const int32_t slot : slots) {
    TlumRecord* record = recordSlots_[static_cast<size_t>(slot)];
    // A record changed several times in one level steps back version by version: with levels 2, 2
    // and 1, rolling back level 2 discards the first two and ends at the third. Indexes are not
    // touched here, so the caller has to bring them in step with the replaced records.
    while (record != nullptr && Level(record) == transactionLevel_) {
      if (record->Status == kStatusUnmodified) break;
      if (record->Status == kStatusInserted) {
        FreeRecord(record, true, true);
        freeSlots_.push_back(slot);
        recordSlots_[static_cast<size_t>(slot)] = nullptr;
        break;
      }
      TlumRecord* older = Older(record);
      if (older == nullptr) {
        // A commit of a nested level dropped the versions: the state before this level is no
        // longer known, so the record stays as it is and joins the level below.
        SetLevel(record, transactionLevel_ - 1);
        break;
      }
      // The older version takes the record's place; it is a stored record from now on.
      older->Slot = record->Slot;
      // With the same slot and serial, copies that name the record still find it. The stored mark
      // is needed because copying a record does not carry it over, and VarValue and FreeRecord go
      // by it.
      older->Serial = record->Serial;
      older->Marks |= kMarkStored;
      // The older version keeps its own link to the rest of the chain, so only the undone version
      // is freed.
      SetOlder(record, nullptr);
      FreeRecord(record, true, false);
      recordSlots_[static_cast<size_t>(slot)] = older;
      record = older;
    }
  }
}

void TlumCommon::IncLevel() {
  TlumStoreLock guard(*this);
  ++transactionLevel_;
}

void TlumCommon::DecLevel() {
  TlumStoreLock guard(*this);
  if (transactionLevel_ > 0) --transactionLevel_;
}

int32_t TlumCommon::TransactionLevel() const {
  TlumStoreLock guard(*this);
  return transactionLevel_;
}

// --- Properties ---

void TlumCommon::SetStandalone(bool Value) {
  // With more than one table attached, either value is refused. The lock is taken by hand, so each
  // way out, the throw included, must release it.
  EnterLock();
  const auto users = std::count_if(attached_.begin(), attached_.end(),
                                   [](TlumAttachedView* Table) { return Table != nullptr; });
  if (users > 1) {
    LeaveLock();
    throw EMemTableError(kMsgChildrenAttached);
  }
  standalone_ = Value;
  LeaveLock();
}

void TlumCommon::SetPerformance(TlumPerformance Value) {
  TlumStoreLock guard(*this);
  // Takes effect at the next LayoutRecord; the current offsets and flags stay as they are.
  performance_ = Value;
}

void TlumCommon::SetVersioningMode(TlumVersioningMode Value) {
  TlumStoreLock guard(*this);
  versioningMode_ = Value;
}

void TlumCommon::SetEnableVersioning(bool Value) {
  TlumStoreLock guard(*this);
  enableVersioning_ = Value;
}

void TlumCommon::SetAutoIncMinValue(int32_t Value) {
  TlumStoreLock guard(*this);
  autoIncMin_ = Value;
  // Only ever raises the counter: with a last value of 5, a minimum of 100 sets it to 99, just
  // below the minimum, while a last value of 250 stays.
  if (autoIncLast_ < Value) autoIncLast_ = CheckedSub(Value, int32_t{1});
}

void TlumCommon::SetAutoIncLast(int32_t Value) {
  TlumStoreLock guard(*this);
  autoIncLast_ = Value;
}

int32_t TlumCommon::AttachMaxCount() const {
  TlumStoreLock guard(*this);
  return attachMaxCount_;
}

void TlumCommon::SetAttachMaxCount(int32_t Value) {
  TlumStoreLock guard(*this);
  // Growing adds empty entries that AddAttached can later fill while tables are open. Shrinking
  // works only when the entries cut off are empty. Either way the bookmark area follows at the
  // next LayoutRecord, hence the demand that all tables be closed.
  if (Value == attachMaxCount_) return;
  if (Value <= 0) throw ERangeError(kMsgInvalidArgument);
  if (AnyAttachedActive() || soleUser_ != nullptr) throw EMemTableError(kMsgTableMustBeClosed);
  // An attach index still held by a table must keep its place in every bookmark area.
  for (size_t i = static_cast<size_t>(Value); i < attached_.size(); ++i) {
    if (attached_[i] != nullptr) throw ERangeError(kMsgInvalidArgument);
  }
  attached_.resize(static_cast<size_t>(Value), nullptr);
  attachedOpen_.resize(static_cast<size_t>(Value), 0);
  attachMaxCount_ = Value;
}

uint32_t TlumCommon::LocaleID() const {
  TlumStoreLock guard(*this);
  return localeId_;
}

void TlumCommon::SetLocaleID(uint32_t Value) {
  TlumStoreLock guard(*this);
  localeId_ = Value;
  // Splits the value into its parts: 0x10407 gives sort 1, language 7 and sublanguage 0x0407 >> 10
  // = 1.
  sortId_ = (Value >> 16) & 15;
  languageId_ = Value & 255;
  subLanguageId_ = (Value & 65535) >> 10;
}

void TlumCommon::RecomputeLocaleID() {
  // The reverse of the split in SetLocaleID: sublanguage 1, language 7 and sort 1 give 0x0407 |
  // 0x10000 = 0x10407. The mask keeps an oversized sublanguage out of the sort bits. The setters
  // call this with the lock held.
  localeId_ = (((subLanguageId_ << 10) | languageId_) & 0xFFFF) | (sortId_ << 16);
}

uint32_t TlumCommon::LanguageID() const {
  TlumStoreLock guard(*this);
  return languageId_;
}

void TlumCommon::SetLanguageID(uint32_t Value) {
  TlumStoreLock guard(*this);
  languageId_ = Value;
  RecomputeLocaleID();
}

uint32_t TlumCommon::SubLanguageID() const {
  TlumStoreLock guard(*this);
  return subLanguageId_;
}

void TlumCommon::SetSubLanguageID(uint32_t Value) {
  TlumStoreLock guard(*this);
  subLanguageId_ = Value;
  RecomputeLocaleID();
}

uint32_t TlumCommon::SortID() const {
  TlumStoreLock guard(*this);
  return sortId_;
}

void TlumCommon::SetSortID(uint32_t Value) {
  TlumStoreLock guard(*this);
  sortId_ = Value;
  RecomputeLocaleID();
}

}  // namespace memtable
