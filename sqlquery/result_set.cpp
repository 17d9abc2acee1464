#include "sqlquery/result_set.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/data/field.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/mem_map_file.h"
#include "sqlquery/query_arithmetic.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/sort_list.h"
#include "sqlquery/typed_text.h"
#include "sqlquery/xq_lexer.h"

namespace sqlquery {
namespace {

constexpr uint16_t kHoldsValue = 0xFFFF;

[[noreturn]] void Fail(const std::string& message) {
  throw EDataSetQueryError(message);
}

// Bytes a column takes in the row: its null flag and its value (a text padded to even width).
int32_t ColumnWidth(ExprValueType type, int32_t data_size) {
  switch (type) {
    case evString:
      return data_size + data_size % 2 + 2;
    case evFloat:
      return 10;
    case evInteger:
      return 6;
    default:
      return 4;
  }
}

// The type a cast code gives a column, or `type` for a code without one.
ExprValueType CastResultType(int16_t cast_type, ExprValueType type) {
  switch (cast_type) {
    case tkCHAR:
      return evString;
    case tkINTEGER:
      return evInteger;
    case tkBOOLEAN:
      return evBoolean;
    case tkDATE:
    case tkTIME:
    case tkDATETIME:
    case tkFLOAT:
    case tkMONEY:
      return evFloat;
    default:
      return type;
  }
}

}  // namespace

// ---- columns

Variant TxqField::GetAsVariant() {
  Fail("Cannot read field as string");
}
std::string TxqField::GetAsString() {
  Fail("Cannot read field as string");
}
void TxqField::SetAsString(const std::string&) {
  Fail("Cannot assign field as string");
}
double TxqField::GetAsFloat() {
  Fail("Cannot read field as float");
}
void TxqField::SetAsFloat(double) {
  Fail("Cannot assign field as float");
}
int32_t TxqField::GetAsInteger() {
  Fail("Cannot read field as integer");
}
void TxqField::SetAsInteger(int32_t) {
  Fail("Cannot assign field as integer");
}
bool TxqField::GetAsBoolean() {
  Fail("Cannot read field as boolean");
}
void TxqField::SetAsBoolean(bool) {
  Fail("Cannot assign field as boolean");
}

bool TxqField::ReadBuffer(uint8_t* buffer) {
  return owner_->ResultSet()->GetColumnData(*this, buffer);
}

void TxqField::WriteBuffer(const uint8_t* buffer) {
  owner_->ResultSet()->SetColumnData(*this, buffer);
}

bool TxqField::IsNull() {
  return owner_->ResultSet()->GetIsNull(*this);
}

void TxqField::SetNull() {
  owner_->ResultSet()->SetNull(*this);
}

int32_t TxqField::SourceSize() const {
  if (source_field_ == nullptr) return data_size_;
  if (IsTextType(source_field_->DataType())) return source_field_->Size();
  return source_field_->DataSize();
}

std::string TxqStringField::GetAsString() {
  return ReadText(*this, DataSize()).value_or(std::string());
}

void TxqStringField::SetAsString(const std::string& value) {
  WriteText(*this, DataSize(), value);
}

double TxqStringField::GetAsFloat() {
  return IsNull() ? 0 : StrToFloat(GetAsString());
}
void TxqStringField::SetAsFloat(double value) {
  SetAsString(FloatToStr(value));
}
int32_t TxqStringField::GetAsInteger() {
  return IsNull() ? 0 : StrToInt(GetAsString());
}
void TxqStringField::SetAsInteger(int32_t value) {
  SetAsString(IntToStr(value));
}

bool TxqStringField::GetAsBoolean() {
  const std::string text = GetAsString();
  return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

void TxqStringField::SetAsBoolean(bool value) {
  SetAsString(BooleanLetter(value));
}

Variant TxqStringField::GetAsVariant() {
  return IsNull() ? Null() : Variant(GetAsString());
}

void TxqStringField::SetAsVariant(const Variant& value) {
  if (value.IsNull()) {
    Clear();
  } else {
    SetAsString(value.AsString());
  }
}

void TxqStringField::Clear() {
  SetAsString(std::string());
  SetNull();
}

double TxqFloatField::GetAsFloat() {
  return ReadValue<double>(*this).value_or(0);
}

void TxqFloatField::SetAsFloat(double value) {
  WriteValue<double>(*this, CanonicalZero(value));
}

std::string TxqFloatField::GetAsString() {
  return IsNull() ? "" : FloatToStr(GetAsFloat());
}

void TxqFloatField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
  } else {
    SetAsFloat(ParseFloatValue(value));
  }
}

int32_t TxqFloatField::GetAsInteger() {
  return IsNull() ? 0 : RoundToInt32(GetAsFloat());
}
void TxqFloatField::SetAsInteger(int32_t value) {
  SetAsFloat(value);
}
Variant TxqFloatField::GetAsVariant() {
  return IsNull() ? Null() : Variant(GetAsFloat());
}

void TxqFloatField::SetAsVariant(const Variant& value) {
  if (value.IsNull()) {
    Clear();
  } else {
    SetAsFloat(value.AsDouble());
  }
}

void TxqFloatField::Clear() {
  SetAsFloat(0);
  SetNull();
}

int32_t TxqIntegerField::GetAsInteger() {
  return ReadValue<int32_t>(*this).value_or(0);
}

void TxqIntegerField::SetAsInteger(int32_t value) {
  WriteValue<int32_t>(*this, value);
}

std::string TxqIntegerField::GetAsString() {
  return IsNull() ? "" : IntToStr(GetAsInteger());
}
void TxqIntegerField::SetAsString(const std::string& value) {
  SetAsInteger(ParseIntegerValue(value));
}
double TxqIntegerField::GetAsFloat() {
  return GetAsInteger();
}
void TxqIntegerField::SetAsFloat(double value) {
  SetAsInteger(RoundToInt32(value));
}
Variant TxqIntegerField::GetAsVariant() {
  return IsNull() ? Null() : Variant(GetAsInteger());
}

void TxqIntegerField::SetAsVariant(const Variant& value) {
  if (value.IsNull()) {
    Clear();
  } else {
    SetAsInteger(value.AsInteger());
  }
}

void TxqIntegerField::Clear() {
  SetAsInteger(0);
  SetNull();
}

bool TxqBooleanField::GetAsBoolean() {
  return ReadValue<uint16_t>(*this).value_or(0) != 0;
}

void TxqBooleanField::SetAsBoolean(bool value) {
  WriteValue<uint16_t>(*this, value ? 1 : 0);
}

std::string TxqBooleanField::GetAsString() {
  return IsNull() ? "" : BooleanLetter(GetAsBoolean());
}
void TxqBooleanField::SetAsString(const std::string& value) {
  SetAsBoolean(ParseBooleanValue(value));
}
Variant TxqBooleanField::GetAsVariant() {
  return IsNull() ? Null() : Variant(GetAsBoolean());
}

void TxqBooleanField::SetAsVariant(const Variant& value) {
  if (value.IsNull()) {
    Clear();
  } else {
    SetAsBoolean(value.AsBoolean());
  }
}

void TxqBooleanField::Clear() {
  SetAsBoolean(false);
  SetNull();
}

// ---- the set

TResultSet::TResultSet() : fields_(this) {}

TResultSet::~TResultSet() = default;

TxqField* TResultSet::AddField(const std::string& field_name, const std::string& column_expr,
                               bool use_display_label, int16_t cast_length, int16_t cast_type,
                               bool from_other_table, TField* source_field, int32_t data_size,
                               ExprValueType data_type) {
  if (GetRecordCount() > 0) Fail("Columns cannot be added to a result set that holds rows");
  // The column's class follows the type after the cast, so that a value never takes more room
  // than the row gives it.
  const ExprValueType type = CastResultType(cast_type, data_type);
  if (type == evString && (data_size < 1 || data_size > std::numeric_limits<uint16_t>::max())) {
    Fail("Invalid size " + std::to_string(data_size) + " of text column " + field_name);
  }
  const int32_t col_number = fields_.Count() + 1;
  std::unique_ptr<TxqField> field;
  switch (type) {
    case evString:
      field = std::make_unique<TxqStringField>(&fields_, col_number);
      break;
    case evFloat:
      field = std::make_unique<TxqFloatField>(&fields_, col_number);
      break;
    case evInteger:
      field = std::make_unique<TxqIntegerField>(&fields_, col_number);
      break;
    default:
      field = std::make_unique<TxqBooleanField>(&fields_, col_number);
      break;
  }
  field->field_name_ = field_name;
  field->column_expr_ = column_expr;
  field->use_display_label_ = use_display_label;
  field->cast_length_ = cast_length;
  field->cast_type_ = cast_type;
  field->from_other_table_ = from_other_table;
  field->source_field_ = source_field;
  field->data_type_ = type;
  const int32_t value_size = type == evString ? data_size : ColumnWidth(type, 0) - 2;
  field->data_size_ = static_cast<uint16_t>(value_size);
  field->buffer_offset_ = static_cast<uint32_t>(record_size_);
  record_size_ += ColumnWidth(type, value_size);
  TxqField* added = field.get();
  fields_.Add(std::move(field));
  return added;
}

TxqField* TResultSet::FindField(const std::string& name) {
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    TxqField* field = fields_.Items(i);
    if (AnsiCompareText(field->FieldName(), name) == 0 ||
        AnsiCompareText(field->ColumnExpr(), name) == 0) {
      return field;
    }
  }
  return nullptr;
}

TxqField* TResultSet::FieldByName(const std::string& name) {
  TxqField* field = FindField(name);
  if (field == nullptr) Fail("Field " + name + " was not found");
  return field;
}

void TResultSet::SetRecNo(int32_t n) {
  if (n == rec_no_) return;
  if (!IsRow(n)) Fail("Recno out of range");
  rec_no_ = n;
}

bool TResultSet::GetColumnData(TxqField&, uint8_t*) {
  return false;
}
bool TResultSet::GetIsNull(TxqField&) {
  return true;
}
void TResultSet::SetNull(TxqField&) {}
int32_t TResultSet::GetRecordCount() {
  return 0;
}

void TResultSet::Clear() {
  fields_.Clear();
  record_size_ = 4;
}

std::vector<int32_t> TResultSet::SortedOrder(TxqSortList& sort_list) {
  const int32_t count = GetRecordCount();
  if (sort_list.Count() != count) Fail("Sort list does not match the result set");
  std::vector<int32_t> order;
  std::vector<bool> used(static_cast<size_t>(count) + 1, false);
  for (int32_t i = 1; i <= count; ++i) {
    sort_list.SetRecNo(i);
    const int32_t row = sort_list.GetSourceRecno();
    if (row < 1 || row > count || used[static_cast<size_t>(row)]) {
      Fail("Sort list does not match the result set");
    }
    used[static_cast<size_t>(row)] = true;
    order.push_back(row);
  }
  return order;
}

void TResultSet::ReleaseBookmark(int32_t value) {
  if (value > 0) bookmarks_.Release(value);
}

void TResultSet::ReleaseAllBookmarks() {
  bookmarks_.Clear();
}

const uint8_t* TResultSet::ValueIn(const uint8_t* row, const TxqField& column) {
  return RowIsNull(row, column) ? nullptr : row + column.BufferOffset() + 2;
}

bool TResultSet::ReadColumn(const uint8_t* row, const TxqField& column, uint8_t* buffer) {
  if (RowIsNull(row, column)) return false;
  std::memcpy(buffer, row + column.BufferOffset() + 2, column.DataSize());
  return true;
}

void TResultSet::WriteColumn(uint8_t* row, const TxqField& column, const uint8_t* buffer) {
  StoreLE<uint16_t>(row + column.BufferOffset(), kHoldsValue);
  std::memcpy(row + column.BufferOffset() + 2, buffer, column.DataSize());
}

bool TResultSet::RowIsNull(const uint8_t* row, const TxqField& column) {
  return LoadLE<uint16_t>(row + column.BufferOffset()) == 0;
}

void TResultSet::MarkNull(uint8_t* row, const TxqField& column) {
  StoreLE<uint16_t>(row + column.BufferOffset(), 0);
}

// ---- memory store

TMemResultSet::~TMemResultSet() {
  Clear();
}

namespace {

// The power of two of the rows per block of a memory result set: at most 64 KiB of rows, at
// least one row, so that a row's block and place in it are a shift and a mask away.
size_t BlockShift(int32_t record_size) {
  size_t shift = 0;
  while ((size_t{2} << shift) * static_cast<size_t>(record_size) <= 65536) ++shift;
  return shift;
}

}  // namespace

uint8_t* TMemResultSet::CurrentRow() {
  const int32_t n = GetRecNo();
  if (n < 1 || n > GetRecordCount()) return nullptr;
  const size_t place = in_order_ ? static_cast<size_t>(n - 1) : slots_[static_cast<size_t>(n - 1)];
  return blocks_[place >> block_shift_].get() +
         (place & ((size_t{1} << block_shift_) - 1)) * static_cast<size_t>(RecordSize());
}

void TMemResultSet::ListPlaces() {
  if (!in_order_) return;
  slots_.resize(places_);
  for (size_t place = 0; place < places_; ++place) slots_[place] = place;
  in_order_ = false;
}

bool TMemResultSet::GetColumnData(TxqField& column, uint8_t* buffer) {
  const uint8_t* row = CurrentRow();
  return row != nullptr && ReadColumn(row, column, buffer);
}

void TMemResultSet::SetColumnData(TxqField& column, const uint8_t* buffer) {
  if (uint8_t* row = CurrentRow()) WriteColumn(row, column, buffer);
}

bool TMemResultSet::GetIsNull(TxqField& column) {
  const uint8_t* row = CurrentRow();
  return row != nullptr && RowIsNull(row, column);
}

void TMemResultSet::SetNull(TxqField& column) {
  if (uint8_t* row = CurrentRow()) MarkNull(row, column);
}

void TMemResultSet::SortWithList(TxqSortList& sort_list) {
  const std::vector<int32_t> order = SortedOrder(sort_list);
  ListPlaces();
  std::vector<size_t> sorted;
  sorted.reserve(slots_.size());
  for (int32_t row : order) sorted.push_back(slots_[static_cast<size_t>(row - 1)]);
  slots_ = std::move(sorted);
}

void TMemResultSet::ClearRecords() {
  ReleaseAllBookmarks();
  blocks_.clear();
  places_ = 0;
  in_order_ = true;
  std::vector<size_t>().swap(slots_);
  SetCurrent(-1);
}

void TMemResultSet::Insert() {
  if (places_ == 0) block_shift_ = BlockShift(RecordSize());
  const size_t per_block = size_t{1} << block_shift_;
  const auto size = static_cast<size_t>(RecordSize());
  if (places_ == blocks_.size() * per_block) {
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(per_block * size));
  }
  if (!in_order_) slots_.push_back(places_);
  std::memset(blocks_[places_ >> block_shift_].get() + (places_ & (per_block - 1)) * size, 0, size);
  ++places_;
  SetCurrent(GetRecordCount());
}

void TMemResultSet::Delete() {
  if (!IsRow(GetRecNo())) return;
  FreeSourceBookmark();
  ListPlaces();
  slots_.erase(slots_.begin() + (GetRecNo() - 1));
  if (GetRecNo() > GetRecordCount()) SetCurrent(GetRecordCount());
}

void TMemResultSet::Clear() {
  ClearRecords();
  TResultSet::Clear();
}

void TMemResultSet::SetSourceBookmark(int32_t value) {
  if (uint8_t* row = CurrentRow()) {
    FreeSourceBookmark();
    StoreLE<int32_t>(row, value);
  }
}

int32_t TMemResultSet::GetSourceBookmark() {
  const uint8_t* row = CurrentRow();
  return row ? LoadLE<int32_t>(row) : 0;
}

void TMemResultSet::FreeSourceBookmark() {
  if (uint8_t* row = CurrentRow()) {
    ReleaseBookmark(LoadLE<int32_t>(row));
    StoreLE<int32_t>(row, 0);
  }
}

// ---- file store

TFileResultSet::TFileResultSet(int32_t map_size) : file_name_(GetTemporaryFileName("~xq")) {
  try {
    file_ = std::make_unique<TMemMapFile>(file_name_, true, map_size, kMemMapCreate);
  } catch (...) {
    ::unlink(file_name_.c_str());
    throw;
  }
}

TFileResultSet::~TFileResultSet() {
  Clear();
}

TMemMapFile& TFileResultSet::File() {
  if (!file_) Fail("The result file is closed");
  return *file_;
}

uint8_t* TFileResultSet::ReadRow() {
  if (!file_ || !IsRow(GetRecNo())) return nullptr;
  buffer_.resize(static_cast<size_t>(RecordSize()));
  file_->Seek(positions_[static_cast<size_t>(GetRecNo() - 1)]);
  file_->Read(buffer_.data(), RecordSize());
  return buffer_.data();
}

void TFileResultSet::WriteRow() {
  file_->Seek(positions_[static_cast<size_t>(GetRecNo() - 1)]);
  file_->Write(buffer_.data(), RecordSize());
}

bool TFileResultSet::GetColumnData(TxqField& column, uint8_t* buffer) {
  const uint8_t* row = ReadRow();
  return row != nullptr && ReadColumn(row, column, buffer);
}

void TFileResultSet::SetColumnData(TxqField& column, const uint8_t* buffer) {
  if (uint8_t* row = ReadRow()) {
    WriteColumn(row, column, buffer);
    WriteRow();
  }
}

bool TFileResultSet::GetIsNull(TxqField& column) {
  const uint8_t* row = ReadRow();
  return row != nullptr && RowIsNull(row, column);
}

void TFileResultSet::SetNull(TxqField& column) {
  if (uint8_t* row = ReadRow()) {
    MarkNull(row, column);
    WriteRow();
  }
}

void TFileResultSet::SortWithList(TxqSortList& sort_list) {
  std::vector<int32_t> sorted;
  for (int32_t row : SortedOrder(sort_list)) {
    sorted.push_back(positions_[static_cast<size_t>(row - 1)]);
  }
  positions_ = std::move(sorted);
}

void TFileResultSet::ClearRecords() {
  ReleaseAllBookmarks();
  positions_.clear();
  SetCurrent(-1);
}

void TFileResultSet::Insert() {
  TMemMapFile& file = File();
  buffer_.assign(static_cast<size_t>(RecordSize()), 0);
  const int32_t position = file.VirtualSize();
  file.Seek(position);
  file.Write(buffer_.data(), RecordSize());
  positions_.push_back(position);
  SetCurrent(GetRecordCount());
}

void TFileResultSet::Delete() {
  if (!IsRow(GetRecNo())) return;
  FreeSourceBookmark();
  positions_.erase(positions_.begin() + (GetRecNo() - 1));
  if (GetRecNo() > GetRecordCount()) SetCurrent(GetRecordCount());
}

void TFileResultSet::Clear() {
  ClearRecords();
  TResultSet::Clear();
  if (file_) {
    file_.reset();
    ::unlink(file_name_.c_str());
  }
}

void TFileResultSet::SetSourceBookmark(int32_t value) {
  if (ReadRow() == nullptr) return;
  FreeSourceBookmark();
  uint8_t bytes[4];
  StoreLE<int32_t>(bytes, value);
  file_->Seek(positions_[static_cast<size_t>(GetRecNo() - 1)]);
  file_->Write(bytes, 4);
}

int32_t TFileResultSet::GetSourceBookmark() {
  const uint8_t* row = ReadRow();
  return row ? LoadLE<int32_t>(row) : 0;
}

void TFileResultSet::FreeSourceBookmark() {
  const uint8_t* row = ReadRow();
  if (row == nullptr) return;
  ReleaseBookmark(LoadLE<int32_t>(row));
  const uint8_t zero[4] = {0, 0, 0, 0};
  file_->Seek(positions_[static_cast<size_t>(GetRecNo() - 1)]);
  file_->Write(zero, 4);
}

}  // namespace sqlquery
