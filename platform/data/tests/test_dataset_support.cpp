/*
 * Implements an in-memory dataset whose records live in a vector, plus helpers that fill and read
 * one. Opening computes the slot layout, and later reads and writes of stored, non-BLOB fields
 * find their bytes through it. Data moves by copy: a stored row goes into a record buffer, fields
 * read and write that buffer, and posting copies it back. The dataset's state decides which buffer
 * a field sees, which lets filters, calculations and old values share one access path. The cursor
 * is an index that shifts with inserts and deletes, so bookmarks and buffers identify rows by id.
 */
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/data/native_forms.h"
#include "platform/data/tests/test_dataset.h"

namespace datatest {

// Holds the same data as a TestRow, on top of the id, flag and calculated values of the base
// buffer.
struct TTestDataSet::Buffer : TRowBuffer {
  std::vector<uint8_t> Slots;
  std::map<int32_t, std::optional<std::string>> Blobs;
};

TTestDataSet::Buffer* TTestDataSet::AsBuffer(TRecordBuffer B) {
  return static_cast<Buffer*>(AsRowBuffer(B));
}

TTestDataSet::TTestDataSet(TComponent* AOwner) : TRowDataSet(AOwner), masterLink_(this) {
  masterLink_.OnMasterChange = [this](TObject*) { MasterChanged(); };
  // Losing the master is handled like a change of it: with the link inactive, Visible skips the
  // master comparison, so the rows have to be walked again.
  masterLink_.OnMasterDisable = [this](TObject*) { MasterChanged(); };
}

TTestDataSet::~TTestDataSet() {
  Destroying();
  // Closing must happen here, while virtual calls still reach this class; from a base destructor
  // InternalClose would no longer be dispatched to it and the two buffers would leak.
  Close();
  masterLink_.SetDataSource(nullptr);
}

void TTestDataSet::SetMasterSource(TDataSource* Value) {
  // Checked before the link is changed, so a refused source leaves the former link in place. Null
  // skips the check and just unlinks.
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(SCircularDataLink, this);
  masterLink_.SetDataSource(Value);
}

void TTestDataSet::SetWideBookmarks(bool Value) {
  wideBookmarks_ = Value;
  // A new generation invalidates 8-byte bookmarks taken earlier, as BookmarkValid compares the
  // number stored in them.
  ++generation_;
  SetBookmarkSize(Value ? 8 : 4);
}

// --- Layout and buffers ---

TRecordBuffer TTestDataSet::AllocRecordBuffer() {
  if (failAlloc_) {
    failAlloc_ = false;
    throw EOutOfMemory("Out of memory");
  }
  auto* b = new Buffer;
  b->Slots.assign(static_cast<size_t>(slotsSize_), 0);
  b->Calc.assign(static_cast<size_t>(CalcFieldsSize()), 0);
  // The cast goes through TRowBuffer first because AsRowBuffer turns the raw pointer back into
  // that base, from which AsBuffer casts down again.
  return reinterpret_cast<TRecordBuffer>(static_cast<TRowBuffer*>(b));
}

uint16_t TTestDataSet::GetRecordSize() {
  return static_cast<uint16_t>(slotsSize_);
}

void TTestDataSet::InternalInitRecord(TRecordBuffer B) {
  Buffer* b = AsBuffer(B);
  b->Id = -1;
  std::fill(b->Slots.begin(), b->Slots.end(), 0);
  b->Blobs.clear();
}

// Lays out the columns one after another, each as a has-value byte plus its native form. For the
// columns of MakePeople that puts ID at 0, Name at 5 (after 1 + 4 bytes) and Amount at 17 (after 1
// + 11), 26 bytes in total.
void TTestDataSet::InternalOpen() {
  std::vector<TFieldDefListEntry> defs = FieldDefList();
  offsets_.assign(defs.size() + 2, -1);
  slotsSize_ = 0;
  for (const TFieldDefListEntry& entry : defs) {
    if (entry.FieldNo >= static_cast<int32_t>(offsets_.size()))
      offsets_.resize(entry.FieldNo + 1, -1);
    offsets_[entry.FieldNo] = slotsSize_;
    slotsSize_ += 1 + NativeDataSize(entry.Def->DataType(), entry.Def->Size());
  }
  // Rows survive closing, so they are fitted to the new slot size; added bytes are zero, which
  // reads as no value.
  for (TestRow& row : rows_) row.Slots.resize(static_cast<size_t>(slotsSize_), 0);
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetBookmarkSize(wideBookmarks_ ? 8 : 4);
  // Allocated after the layout and the fields are set up, since AllocRecordBuffer takes its sizes
  // from slotsSize_ and CalcFieldsSize.
  filterBuffer_ = AsBuffer(AllocRecordBuffer());
  oldBuffer_ = AsBuffer(AllocRecordBuffer());
  pos_ = -1;
  open_ = true;
}

void TTestDataSet::InternalClose() {
  delete filterBuffer_;
  filterBuffer_ = nullptr;
  delete oldBuffer_;
  oldBuffer_ = nullptr;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  open_ = false;
  pos_ = -1;
}

// --- Bookmarks ---

void TTestDataSet::GetBookmarkData(TRecordBuffer B, void* Data) {
  TRowDataSet::GetBookmarkData(B, Data);
  if (BookmarkSize() == 8) StoreLE<int32_t>(static_cast<uint8_t*>(Data) + 4, generation_);
}

int32_t TTestDataSet::RowIndexOf(int32_t Id) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].Id == Id) return static_cast<int32_t>(i);
  }
  return -1;
}

bool TTestDataSet::BookmarkValid(TBookmarkPtr Bookmark) {
  if (Bookmark == nullptr) return false;
  if (BookmarkSize() == 8 && LoadLE<int32_t>(Bookmark + 4) != generation_) return false;
  return RowIndexOf(LoadLE<int32_t>(Bookmark)) >= 0;
}

// Orders by position in the vector, not by id: a row with id 4 inserted in front of id 1 compares
// as less. An id no longer present has index -1 and sorts before the existing rows.
int32_t TTestDataSet::CompareBookmarks(TBookmarkPtr Bookmark1, TBookmarkPtr Bookmark2) {
  if (Bookmark1 == nullptr || Bookmark2 == nullptr)
    return TDataSet::CompareBookmarks(Bookmark1, Bookmark2);
  const int32_t a = RowIndexOf(LoadLE<int32_t>(Bookmark1));
  const int32_t b = RowIndexOf(LoadLE<int32_t>(Bookmark2));
  return a < b ? -1 : (a > b ? 1 : 0);
}

void TTestDataSet::InternalGotoBookmark(TBookmarkPtr Bookmark) {
  if (!BookmarkValid(Bookmark)) DatabaseError(SRecordNotFound, this);
  pos_ = RowIndexOf(LoadLE<int32_t>(Bookmark));
}

void TTestDataSet::InternalSetToRecord(TRecordBuffer B) {
  const int32_t index = RowIndexOf(AsBuffer(B)->Id);
  // A buffer whose id matches no stored row leaves the cursor where it is.
  if (index >= 0) pos_ = index;
}

// --- Navigation ---

void TTestDataSet::InternalFirst() {
  // Before the first row, not on it, so that one step forward arrives at row 0; InternalLast
  // likewise stops one past the end.
  pos_ = -1;
}

void TTestDataSet::InternalLast() {
  pos_ = static_cast<int32_t>(rows_.size());
}

// A row must pass the master comparison first and then the filter handler. ForceFilter applies the
// handler even when Filtered is off, which FindRecord relies on.
bool TTestDataSet::Visible(int32_t Index, bool ForceFilter) {
  if (masterLink_.Active() && !masterLink_.Fields().empty()) {
    std::vector<TField*> detail;
    GetFieldList(detail, detailFields_);
    FillRow(filterBuffer_, Index);
    // In this state ActiveRecordBuffer returns filterBuffer_, so the detail fields below read the
    // row under test and not the current record. The saved state has to be restored before either
    // way out.
    TDataSetState saved = SetTempState(dsFilter);
    bool match = true;
    for (size_t i = 0; i < detail.size() && i < masterLink_.Fields().size(); ++i) {
      // Values are compared as text, so the two fields may differ in type. If the field lists
      // differ in length, the surplus names are ignored.
      match = match && detail[i]->AsString() == masterLink_.Fields()[i]->AsString();
    }
    RestoreState(saved);
    if (!match) return false;
  }
  if (!(Filtered() || ForceFilter) || !OnFilterRecord()) return true;
  FillRow(filterBuffer_, Index);
  return FilterAccepts();
}

void TTestDataSet::FillRow(TRowBuffer* B, int32_t Index) {
  auto* b = static_cast<Buffer*>(B);
  const TestRow& row = rows_[static_cast<size_t>(Index)];
  b->Id = row.Id;
  b->Slots = row.Slots;
  b->Blobs = row.Blobs;
  b->Flag = bfCurrent;
}

TGetResult TTestDataSet::GetRecord(TRecordBuffer B, TGetMode GetMode, bool DoCheck) {
  (void)DoCheck;
  ++getRecordCalls_;
  if (GetMode == gmPrior && failPriorFetch_) {
    failPriorFetch_ = false;
    DatabaseError("Fetch failed", this);
  }
  return WalkToRecord(B, GetMode);
}

int32_t TTestDataSet::GetRecordCount() {
  CheckActive();
  int32_t n = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(rows_.size()); ++i) n += Visible(i, false) ? 1 : 0;
  return n;
}

int32_t TTestDataSet::GetRecNo() {
  if (!Active() || IsEmpty()) return -1;
  const int32_t index = RowIndexOf(AsBuffer(ActiveBuffer())->Id);
  int32_t n = 0;
  // Counts the visible rows up to and including the current one: with rows 0, 2 and 5 visible and
  // the record at index 5, the result is 3.
  for (int32_t i = 0; i <= index; ++i) n += Visible(i, false) ? 1 : 0;
  return n;
}

bool TTestDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  CursorPosChanged();
  const auto count = static_cast<int32_t>(rows_.size());
  // A restart begins outside the rows, so the first or last row is itself a candidate: searching
  // backward through 3 rows starts at index 2.
  if (Restart) pos_ = GoForward ? -1 : count;
  int32_t p = GoForward ? pos_ + 1 : pos_ - 1;
  while (p >= 0 && p < count && !Visible(p, true)) p += GoForward ? 1 : -1;
  const bool found = p >= 0 && p < count;
  if (found) {
    pos_ = p;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  // Without a match there is no Resync, so the buffers keep their records.
  return found;
}

// --- Field data ---

TTestDataSet::Buffer* TTestDataSet::ActiveRecordBuffer() {
  switch (State()) {
    case dsBrowse:
    case dsBlockRead:
      // An empty dataset has no record to read, and the null makes GetFieldData report no value.
      return IsEmpty() ? nullptr : AsBuffer(ActiveBuffer());
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return AsBuffer(ActiveBuffer());
    case dsCalcFields:
    case dsInternalCalc:
      return AsBuffer(CalcBuffer());
    case dsFilter:
    case dsSetKey:  // the filter record doubles as the search key
      return filterBuffer_;
    case dsOldValue:
      // InternalEdit fills this copy and a posted edit marks it with id -1; without a copy the
      // active record serves as its own old value.
      return oldBuffer_ != nullptr && oldBuffer_->Id >= 0 ? oldBuffer_ : AsBuffer(ActiveBuffer());
    default:
      return nullptr;
  }
}

// Returns whether the field has a value, and copies it only when Dest is given. For a BLOB this
// tells just its presence; the bytes come through CreateBlobStream.
bool TTestDataSet::GetFieldData(TField* Field, void* Dest) {
  Buffer* b = ActiveRecordBuffer();
  if (b == nullptr) return false;
  // Field numbers below 1 have no slot in the row, so their values are kept in the buffer's
  // calculated part.
  if (Field->FieldNo() < 1) return GetCalcFieldData(*b, Field, Dest);
  if (Field->IsBlob()) {
    auto it = b->Blobs.find(Field->FieldNo());
    return it != b->Blobs.end() && it->second.has_value();
  }
  const auto offset = static_cast<size_t>(offsets_[static_cast<size_t>(Field->FieldNo())]);
  if (b->Slots[offset] == 0) return false;
  if (Dest != nullptr)
    std::memcpy(Dest, &b->Slots[offset + 1], static_cast<size_t>(Field->DataSize()));
  return true;
}

void TTestDataSet::SetFieldData(TField* Field, const void* Source) {
  const TDataSetState state = State();
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields &&
      state != dsFilter && state != dsNewValue && state != dsInternalCalc) {
    DatabaseError(SNotEditing, this);
  }
  Buffer* b = ActiveRecordBuffer();
  if (Field->FieldNo() < 1) {
    SetCalcFieldData(*b, Field, Source);
  } else {
    // While fields are being calculated, stored columns are closed to writing; calculated ones
    // took the branch above.
    if (state == dsCalcFields) DatabaseError(SNotEditing, this);
    if (Field->ReadOnly() && state != dsFilter)
      DatabaseErrorFmt(SFieldReadOnly, {Field->DisplayName()}, this);
    // Validation runs before the slot is touched, so a value it rejects by raising leaves the
    // buffer as it was.
    Field->Validate(Source);
    const auto offset = static_cast<size_t>(offsets_[static_cast<size_t>(Field->FieldNo())]);
    b->Slots[offset] = Source != nullptr ? 1 : 0;
    const auto size = static_cast<size_t>(Field->DataSize());
    if (Source != nullptr) {
      std::memcpy(&b->Slots[offset + 1], Source, size);
    } else {
      // Zeroing the bytes makes a cleared slot identical to one that was never set.
      std::fill_n(&b->Slots[offset + 1], size, 0);
    }
  }
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
  }
}

std::unique_ptr<TStream> TTestDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && State() != dsEdit && State() != dsInsert) DatabaseError(SNotEditing, this);
  Buffer* b = ActiveRecordBuffer();
  if (b == nullptr) return std::make_unique<TWriteBackBlobStream>(std::nullopt, bmRead, nullptr);
  // Creates a null entry if there is none, which GetFieldData still reports as no value. The
  // stream keeps this pointer; other map entries may come and go, but it must finish before
  // FillRow or InternalInitRecord replaces the buffer's BLOBs.
  std::optional<std::string>* slot = &b->Blobs[Field->FieldNo()];
  return std::make_unique<TWriteBackBlobStream>(
      *slot, Mode, [this, Field, slot](std::optional<std::string> Value) {
        *slot = std::move(Value);
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
      });
}

// --- Editing ---

void TTestDataSet::StoreBuffer(const Buffer* B, TestRow& Row) {
  Row.Slots = B->Slots;
  Row.Blobs = B->Blobs;
}

void TTestDataSet::NumberNewRow(TestRow& Row) {
  for (TField* field : Fields()) {
    if (field->DataType() != ftAutoInc || field->FieldNo() < 1) continue;
    const auto offset = static_cast<size_t>(offsets_[static_cast<size_t>(field->FieldNo())]);
    // A value supplied by the caller wins over the row's id.
    if (Row.Slots[offset] != 0) continue;
    Row.Slots[offset] = 1;
    StoreLE<int32_t>(&Row.Slots[offset + 1], Row.Id);
  }
}

void TTestDataSet::InternalEdit() {
  Buffer* active = AsBuffer(ActiveBuffer());
  *oldBuffer_ = *active;
}

void TTestDataSet::InternalPost() {
  // Fails before anything is changed, so the same post can be tried again once the counter has run
  // down.
  if (failPosts_ > 0) {
    --failPosts_;
    DatabaseError("Record locked by another user", this);
  }
  Buffer* b = AsBuffer(ActiveBuffer());
  if (State() == dsEdit) {
    // Looked up by id because the cursor may stand elsewhere by now.
    const int32_t index = RowIndexOf(b->Id);
    if (index < 0) DatabaseError(SRecordNotFound, this);
    StoreBuffer(b, rows_[static_cast<size_t>(index)]);
    pos_ = index;
    oldBuffer_->Id = -1;
    return;
  }
  TestRow row;
  // Ids are handed out upward and not reused, so a bookmark of a deleted row cannot come to mean a
  // newer one.
  row.Id = nextId_++;
  StoreBuffer(b, row);
  NumberNewRow(row);
  int32_t at = static_cast<int32_t>(rows_.size());
  // For an insert, the buffer's id names the row to insert before: with ids 1, 2, 3 and a buffer
  // id of 2, new row 4 lands at index 1, giving 1, 4, 2, 3. If that row is gone, the new one goes
  // to the end.
  if (b->Flag == bfInserted) {
    const int32_t before = RowIndexOf(b->Id);
    if (before >= 0) at = before;
  } else if (b->Flag == bfBOF) {
    at = 0;
  }
  rows_.insert(rows_.begin() + at, row);
  pos_ = at;
}

void TTestDataSet::InternalAddRecord(TRecordBuffer B, bool Append) {
  TestRow row;
  row.Id = nextId_++;
  StoreBuffer(AsBuffer(B), row);
  NumberNewRow(row);
  // The cursor can stand outside the rows: before the first it means the end here, and a position
  // past the end is cut back to the row count so that the insertion point exists.
  int32_t at = Append || pos_ < 0 ? static_cast<int32_t>(rows_.size())
                                  : std::min(pos_, static_cast<int32_t>(rows_.size()));
  rows_.insert(rows_.begin() + at, row);
  pos_ = at;
}

void TTestDataSet::InternalDelete() {
  if (pos_ < 0 || pos_ >= static_cast<int32_t>(rows_.size())) DatabaseError(SRecordNotFound, this);
  // The cursor keeps its index, which now denotes the row after the erased one, or the end if that
  // was the last.
  rows_.erase(rows_.begin() + pos_);
}

TUpdateStatus TTestDataSet::UpdateStatus() {
  return State() == dsInsert ? usInserted : (Modified() ? usModified : usUnmodified);
}

// --- Filters and the master link ---

void TTestDataSet::Refilter() {
  // Filters and master links may be set before opening; there is nothing to walk then, and opening
  // starts from the first row anyway.
  if (!Active()) return;
  CheckBrowseMode();
  First();
}

void TTestDataSet::SetFiltered(bool Value) {
  // Compared before the base call, which overwrites the old setting; setting the same value again
  // must not move the cursor.
  const bool changed = Value != Filtered();
  TDataSet::SetFiltered(Value);
  if (changed) Refilter();
}

void TTestDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  TDataSet::SetOnFilterRecord(Value);
  if (Filtered()) Refilter();
}

void TTestDataSet::MasterChanged() {
  // Counted even while the dataset is closed, when Refilter does nothing.
  ++masterChanges_;
  Refilter();
}

}  // namespace datatest

namespace datatest {

std::unique_ptr<TTestDataSet> MakePeople(const std::vector<std::string>& Names, TComponent* Owner) {
  auto ds = std::make_unique<TTestDataSet>(Owner);
  ds->FieldDefs().Add("ID", ftInteger, 0, true);
  ds->FieldDefs().Add("Name", ftString, 10);
  ds->FieldDefs().Add("Amount", ftCurrency);
  ds->Open();
  for (size_t i = 0; i < Names.size(); ++i) {
    // ID equals the row's internal id here because both count from 1. The values are given in the
    // order the columns were added above.
    ds->AppendRecord({Variant(static_cast<int32_t>(i + 1)), Variant(Names[i]),
                      Variant(static_cast<double>((i + 1) * 10))});
  }
  // Appending leaves the last record current, so the cursor is taken back.
  ds->First();
  return ds;
}

// Moves the dataset's cursor and leaves it at the end. An empty dataset is at its end at once and
// gives an empty list.
std::vector<std::string> NamesInOrder(TDataSet& DataSet) {
  std::vector<std::string> names;
  DataSet.First();
  while (!DataSet.Eof()) {
    names.push_back(DataSet.FieldByName("Name")->AsString());
    DataSet.Next();
  }
  return names;
}

// Exceptions of other types are not caught, so an unexpected failure reaches the test framework
// instead of passing as a message.
std::string ThrownMessage(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EDatabaseError& e) {
    return e.Message();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

}  // namespace datatest
