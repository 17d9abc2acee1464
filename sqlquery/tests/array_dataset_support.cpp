/*
 * Keeps the rows in a vector and serves them to the dataset machinery through record buffers that
 * hold copies, so an edit reaches the vector only when it is posted. Rows are identified by an
 * ascending id that doubles as the bookmark, and IndexOf turns an id back into a position. Field
 * reads and writes first ask BufferInUse which buffer the current state works on, then convert
 * between Variants and native field bytes. Filtering fills a separate buffer, which exists only
 * while the dataset is open.
 */
#include <cstring>
#include <optional>
#include <string>

#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/exceptions.h"
#include "sqlquery/tests/array_dataset.h"

namespace sqltest {

struct TArrayDataSet::Buffer : datatest::TRowBuffer {
  // Id 0 means no stored row: ids start at 1, so IndexOf(0) finds nothing.
  Buffer() { Id = 0; }
  std::vector<Variant> Values;
};

TArrayDataSet::Buffer* TArrayDataSet::AsBuffer(TRecordBuffer B) {
  return static_cast<Buffer*>(AsRowBuffer(B));
}

namespace {

// A stored value in the native buffer form of the field's type.
void ToNative(TField* Field, const Variant& Value, void* Dest) {
  const TFieldType type = Field->DataType();
  switch (type) {
    case ftSmallint:
      StoreLE<int16_t>(Dest, static_cast<int16_t>(Value.AsInteger()));
      break;
    case ftWord:
      StoreLE<uint16_t>(Dest, static_cast<uint16_t>(Value.AsInteger()));
      break;
    case ftInteger:
    case ftAutoInc:
      StoreLE<int32_t>(Dest, Value.AsInteger());
      break;
    case ftLargeint:
      StoreLE<int64_t>(Dest, Value.AsInt64());
      break;
    case ftBoolean:
      // True is written with all 16 bits set, while FromNative takes any nonzero word as true.
      StoreLE<uint16_t>(Dest, Value.AsBoolean() ? 0xFFFF : 0);
      break;
    case ftFloat:
    case ftCurrency:
      StoreLE<double>(Dest, Value.AsDouble());
      break;
    case ftDate:
      StoreLE<int32_t>(Dest, DateTimeToNativeDate(Value.AsDouble()));
      break;
    case ftTime:
      StoreLE<int32_t>(Dest, DateTimeToNativeTime(Value.AsDouble()));
      break;
    case ftDateTime:
      StoreLE<double>(Dest, DateTimeToNativeDateTime(Value.AsDouble()));
      break;
    case ftBCD: {
      const Currency money = Value.AsCurrency();
      ConvertToNative(ftBCD, Field->Size(), &money, Dest);
      break;
    }
    default: {
      std::string text = Value.AsString();
      const auto limit = static_cast<size_t>(Field->Size());
      // The text is cut to the field size and its terminating zero follows, so at most Size + 1
      // bytes are written: with size 5, "Hamburg" is stored as "Hambu" in 6 bytes.
      if (text.size() > limit) text.resize(limit);
      std::memcpy(Dest, text.c_str(), text.size() + 1);
      break;
    }
  }
}

Variant FromNative(TField* Field, const void* Source) {
  switch (Field->DataType()) {
    case ftSmallint:
      return Variant(static_cast<int32_t>(LoadLE<int16_t>(Source)));
    case ftWord:
      return Variant(static_cast<int32_t>(LoadLE<uint16_t>(Source)));
    case ftInteger:
    case ftAutoInc:
      return Variant(LoadLE<int32_t>(Source));
    case ftLargeint:
      return Variant(LoadLE<int64_t>(Source));
    case ftBoolean:
      return Variant(LoadLE<uint16_t>(Source) != 0);
    case ftFloat:
    case ftCurrency:
      return Variant(LoadLE<double>(Source));
    case ftDate:
      return Variant(NativeDateToDateTime(LoadLE<int32_t>(Source)));
    case ftTime:
      return Variant(NativeTimeToDateTime(LoadLE<int32_t>(Source)));
    case ftDateTime:
      return Variant(NativeDateTimeToDateTime(LoadLE<double>(Source)));
    case ftBCD: {
      Currency money;
      ConvertFromNative(ftBCD, Field->Size(), Source, &money);
      return Variant(money);
    }
    default:
      return Variant(std::string(static_cast<const char*>(Source)));
  }
}

}  // namespace

TArrayDataSet::TArrayDataSet(TComponent* AOwner) : TRowDataSet(AOwner) {}

TArrayDataSet::~TArrayDataSet() {
  // Closing must happen in this destructor: once the base destructor runs, virtual calls no longer
  // reach this class's InternalClose, and the filter buffer would not be freed.
  Destroying();
  Close();
}

void TArrayDataSet::AddColumn(const std::string& Name, TFieldType Type, int32_t Size) {
  FieldDefs().Add(Name, Type, Size);
  ++columns_;
  // Rows added before the column get Null in it, so every row keeps one value per column.
  for (Row& row : rows_) row.Values.resize(static_cast<size_t>(columns_), Variant::Null());
}

void TArrayDataSet::AddRow(std::vector<Variant> Values) {
  // Pads a short row with Null and drops values beyond the last column. Unassigned Variants then
  // become Null too, so stored rows have one form of missing value.
  Values.resize(static_cast<size_t>(columns_), Variant::Null());
  for (Variant& value : Values) {
    if (value.IsEmpty()) value = Variant::Null();
  }
  rows_.push_back({nextId_++, std::move(Values)});
}

const Variant& TArrayDataSet::Value(int32_t Row, const std::string& Column) const {
  // Both lookups use at(), so a row outside the vector throws std::out_of_range; a negative one
  // becomes a huge index and throws as well.
  return rows_.at(static_cast<size_t>(Row))
      .Values.at(
          static_cast<size_t>(const_cast<TArrayDataSet*>(this)->FieldDefs().IndexOf(Column)));
}

TRecordBuffer TArrayDataSet::AllocRecordBuffer() {
  auto* b = new Buffer;
  b->Values.assign(static_cast<size_t>(columns_), Variant::Null());
  b->Calc.assign(static_cast<size_t>(CalcFieldsSize()), 0);
  // Converted to the base type before the reinterpret_cast, because AsBuffer goes back through
  // TRowBuffer and the pointer must match that type.
  return reinterpret_cast<TRecordBuffer>(static_cast<datatest::TRowBuffer*>(b));
}

void TArrayDataSet::InternalInitRecord(TRecordBuffer B) {
  AsBuffer(B)->Id = 0;
  AsBuffer(B)->Values.assign(static_cast<size_t>(columns_), Variant::Null());
}

void TArrayDataSet::InternalOpen() {
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // A bookmark is the row's int32_t id, hence four bytes.
  SetBookmarkSize(4);
  // Allocated after the fields are bound, since the buffer's calculated part is sized from
  // CalcFieldsSize().
  filterBuffer_ = AsBuffer(AllocRecordBuffer());
  pos_ = -1;
  open_ = true;
}

void TArrayDataSet::InternalClose() {
  delete filterBuffer_;
  filterBuffer_ = nullptr;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  open_ = false;
}

// Returns the row's position, or -1. The search relies on rows only being appended with a growing
// id and ids never being reused after a delete. With ids 1, 2, 4, looking for 3 ends at position
// 2, whose id 4 differs, so the result is -1.
int32_t TArrayDataSet::IndexOf(int32_t Id) const {
  // Ids grow with the rows, so a binary search finds them.
  size_t low = 0;
  size_t high = rows_.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (rows_[mid].Id < Id) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low < rows_.size() && rows_[low].Id == Id ? static_cast<int32_t>(low) : -1;
}

bool TArrayDataSet::BookmarkValid(TBookmarkPtr Bookmark) {
  return Bookmark != nullptr && IndexOf(LoadLE<int32_t>(Bookmark)) >= 0;
}

int32_t TArrayDataSet::CompareBookmarks(TBookmarkPtr Bookmark1, TBookmarkPtr Bookmark2) {
  if (Bookmark1 == nullptr || Bookmark2 == nullptr) {
    return TDataSet::CompareBookmarks(Bookmark1, Bookmark2);
  }
  const int32_t a = LoadLE<int32_t>(Bookmark1);
  const int32_t b = LoadLE<int32_t>(Bookmark2);
  // Ids ascend with position, so comparing them gives the row order without a lookup.
  return a < b ? -1 : (a > b ? 1 : 0);
}

void TArrayDataSet::InternalGotoBookmark(TBookmarkPtr Bookmark) {
  // Counted before the lookup, so a failed move counts too.
  ++gotoCalls_;
  const int32_t index = Bookmark != nullptr ? IndexOf(LoadLE<int32_t>(Bookmark)) : -1;
  if (index < 0) DatabaseError(SRecordNotFound, this);
  pos_ = index;
}

void TArrayDataSet::InternalSetToRecord(TRecordBuffer B) {
  const int32_t index = IndexOf(AsBuffer(B)->Id);
  // A buffer whose row is gone, or was never stored, leaves the position as it was.
  if (index >= 0) pos_ = index;
}

void TArrayDataSet::FillRow(datatest::TRowBuffer* B, int32_t Index) {
  auto* b = static_cast<Buffer*>(B);
  b->Id = rows_[static_cast<size_t>(Index)].Id;
  b->Values = rows_[static_cast<size_t>(Index)].Values;
  b->Flag = bfCurrent;
}

bool TArrayDataSet::Visible(int32_t Index) {
  if (!Filtered() || !OnFilterRecord()) return true;
  // The handler reads its fields from this buffer, which BufferInUse returns in dsFilter; the
  // active record's buffer is not touched.
  FillRow(filterBuffer_, Index);
  return FilterAccepts();
}

TGetResult TArrayDataSet::GetRecord(TRecordBuffer B, TGetMode GetMode, bool DoCheck) {
  (void)DoCheck;
  return WalkToRecord(B, GetMode);
}

TArrayDataSet::Buffer* TArrayDataSet::BufferInUse() {
  switch (State()) {
    case dsBrowse:
    case dsBlockRead:
      // With no rows there is no current record, so null is returned and fields read as null. The
      // editing states below skip this test, which lets a first row be inserted into an empty
      // dataset.
      return IsEmpty() ? nullptr : AsBuffer(ActiveBuffer());
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsOldValue:
      return AsBuffer(ActiveBuffer());
    case dsCalcFields:
    case dsInternalCalc:
      return AsBuffer(CalcBuffer());
    case dsFilter:
      return filterBuffer_;
    default:
      return nullptr;
  }
}

bool TArrayDataSet::GetFieldData(TField* Field, void* Dest) {
  Buffer* b = BufferInUse();
  if (b == nullptr) return false;
  // Stored fields are numbered from 1; lower numbers are calculated fields, kept in the buffer's
  // Calc bytes instead of Values.
  if (Field->FieldNo() < 1) return GetCalcFieldData(*b, Field, Dest);
  const Variant& value = b->Values[static_cast<size_t>(Field->FieldNo() - 1)];
  if (value.IsNull() || value.IsEmpty()) return false;
  // A null Dest only asks whether there is a value. BLOB fields also get just that answer, their
  // content being read through CreateBlobStream.
  if (Dest != nullptr && !Field->IsBlob()) ToNative(Field, value, Dest);
  return true;
}

void TArrayDataSet::SetFieldData(TField* Field, const void* Source) {
  Buffer* b = BufferInUse();
  if (b == nullptr) DatabaseError(SNotEditing, this);
  if (Field->FieldNo() < 1) {
    SetCalcFieldData(*b, Field, Source);
  } else {
    if (State() != dsEdit && State() != dsInsert && State() != dsFilter) {
      DatabaseError(SNotEditing, this);
    }
    // Validated before the assignment, so a validation that raises leaves the old value in the
    // buffer.
    Field->Validate(Source);
    b->Values[static_cast<size_t>(Field->FieldNo() - 1)] =
        Source != nullptr ? FromNative(Field, Source) : Variant::Null();
  }
  // No change event goes out while calculating or filtering, as those writes are not edits of the
  // record.
  if (State() != dsCalcFields && State() != dsFilter) {
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
  }
}

std::unique_ptr<TStream> TArrayDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  Buffer* b = BufferInUse();
  if (b == nullptr) {
    return std::make_unique<datatest::TWriteBackBlobStream>(std::nullopt, bmRead, nullptr);
  }
  Variant* slot = &b->Values[static_cast<size_t>(Field->FieldNo() - 1)];
  std::optional<std::string> value;
  // bmWrite starts without the old content; the other modes begin with the stored value, if there
  // is one.
  if (Mode != bmWrite && !slot->IsNull() && !slot->IsEmpty()) value = slot->AsString();
  return std::make_unique<datatest::TWriteBackBlobStream>(
      value, Mode, [slot](std::optional<std::string> Bytes) {
        *slot = Bytes.has_value() ? Variant(std::move(*Bytes)) : Variant::Null();
      });
}

void TArrayDataSet::InternalAddRecord(TRecordBuffer B, bool Append) {
  (void)Append;
  // Goes to the end even for an insert, because IndexOf needs the ids in ascending order.
  rows_.push_back({nextId_++, AsBuffer(B)->Values});
  pos_ = RowCount() - 1;
}

void TArrayDataSet::InternalPost() {
  Buffer* b = AsBuffer(ActiveBuffer());
  if (State() == dsEdit) {
    // Found by id rather than by pos_, which need not still stand on the edited row. The row keeps
    // its id, so its bookmarks stay valid.
    const int32_t index = IndexOf(b->Id);
    if (index < 0) DatabaseError(SRecordNotFound, this);
    rows_[static_cast<size_t>(index)].Values = b->Values;
    pos_ = index;
    return;
  }
  rows_.push_back({nextId_++, b->Values});
  pos_ = RowCount() - 1;
}

void TArrayDataSet::InternalDelete() {
  if (pos_ < 0 || pos_ >= RowCount()) DatabaseError(SRecordNotFound, this);
  // pos_ is left alone and now stands on the row that followed, or equals RowCount() after the
  // last row is deleted.
  rows_.erase(rows_.begin() + pos_);
}

int32_t TArrayDataSet::GetRecordCount() {
  if (!Filtered() || !OnFilterRecord()) return RowCount();
  int32_t n = 0;
  for (int32_t i = 0; i < RowCount(); ++i) n += Visible(i) ? 1 : 0;
  return n;
}

int32_t TArrayDataSet::GetRecNo() {
  if (!Active() || IsEmpty()) return -1;
  const int32_t index = IndexOf(AsBuffer(ActiveBuffer())->Id);
  if (!Filtered()) return index + 1;
  // Counts the visible rows up to and including the current one: if only positions 0 and 3 pass,
  // the row at 3 has number 2. An unsaved new row has index -1 and gives 0.
  int32_t n = 0;
  for (int32_t i = 0; i <= index; ++i) n += Visible(i) ? 1 : 0;
  return n;
}

void TArrayDataSet::SetFiltered(bool Value) {
  TDataSet::SetFiltered(Value);
  // Restarting at the first row makes the walk apply the new setting, as the current row may no
  // longer pass.
  if (Active()) First();
}

void TArrayDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  TDataSet::SetOnFilterRecord(Value);
  if (Active() && Filtered()) First();
}

std::vector<std::string> ColumnTexts(TDataSet& DataSet, const std::string& Column) {
  std::vector<std::string> texts;
  TField* field = DataSet.FieldByName(Column);
  // Walks from the first row whatever the current position, and leaves the dataset at its end.
  // Rows the filter hides do not appear in the result.
  DataSet.First();
  while (!DataSet.Eof()) {
    texts.push_back(field->IsNull() ? std::string("NULL") : field->AsString());
    DataSet.Next();
  }
  return texts;
}

}  // namespace sqltest
