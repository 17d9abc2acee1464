// Record access of the query component: its record buffers over the result set, navigation,
// bookmarks, record numbers, the filter, field reads and writes, Locate, Lookup and BLOB streams.
//
// A record buffer holds the data area (each result column at its offset: a text column its
// source size plus one byte, zero-terminated; a float column 8 bytes, in the millisecond form for
// date and time columns; an integer column the width of its source field or 4; a boolean column
// 2 bytes, -1 or 0), then the row index as the 4-byte bookmark, one bookmark-flag byte and the
// calculated fields.
#include <cmath>
#include <cstring>

#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/wide_text.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/typed_text.h"
#include "sqlquery/xq_lexer.h"

namespace sqlquery {
namespace {

bool IsDateKind(TFieldType Type) {
  return Type == ftDate || Type == ftTime || Type == ftDateTime;
}

bool IsDateCast(int16_t Cast) {
  return Cast == tkDATE || Cast == tkTIME || Cast == tkDATETIME;
}

// Whether a float column holds dates and times (kept in the millisecond form in the buffers).
bool HoldsDates(const TxqField& Column) {
  // A column taken from a source field goes by that field's type; the cast type counts only for a
  // column without one.
  if (Column.SourceField() != nullptr) return IsDateKind(Column.SourceField()->DataType());
  return IsDateCast(Column.CastType());
}

// A BLOB value of the current row, copied out of the source dataset when the stream is made.
class TxqBlobStream : public TMemoryStream {
 public:
  TxqBlobStream(TField* Field, int32_t FieldNo, TCustomDataSetQuery* Query)
      : field_(Field), fieldNo_(FieldNo), query_(Query) {}
  ~TxqBlobStream() override = default;

 private:
  TField* field_;
  int32_t fieldNo_;
  TCustomDataSetQuery* query_;
};

// The value of one buffer slot, in the column's own type.
struct SlotValue {
  // Only the member that matches `type` is filled; the others keep their defaults, so a reader has
  // to look at `type` first.
  ExprValueType type = evString;
  std::string text;
  double number = 0;
  int64_t integer = 0;
  bool boolean = false;
};

}  // namespace

// ---- layout and buffers

int32_t TCustomDataSetQuery::ColumnSlotSize(TxqField& Column) const {
  switch (Column.DataType()) {
    case evString:
      // A negative source size counts as 0, so even then the slot has one byte for the terminating
      // zero. A text column of size 10 takes 11 bytes.
      return std::max(Column.SourceSize(), 0) + 1;
    case evFloat:
      return 8;
    case evInteger: {
      const int32_t width = Column.SourceField() != nullptr ? Column.SourceField()->DataSize() : 4;
      // Only the widths 1, 2 and 8 are taken over from the source field; every other size is
      // stored in 4 bytes. StoreColumnFrom and ReadFieldValue branch on exactly these four widths,
      // so a new width has to be added in all three places.
      return width == 1 || width == 2 || width == 8 ? width : 4;
    }
    default:
      return 2;
  }
}

// Packs the slots one after another without alignment and puts the bookkeeping bytes behind them.
// A text of size 10, an integer without a source field and a float get the offsets 0, 11 and 15;
// the data area is then 23 bytes, the row index lies at 23, the flag at 27 and the calculated
// fields start at 28. Buffers are allocated with the size computed here, so a buffer made under an
// earlier layout must not be used with a new one.
void TCustomDataSetQuery::SetupRecordLayout() {
  columnOffsets_.clear();
  columnSizes_.clear();
  int32_t offset = 0;
  TxqFields& columns = resultSet_->Fields();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TxqField& column = *columns.Items(i);
    const int32_t size = ColumnSlotSize(column);
    // The offset is kept in the column too, because the code that stores and reads slots finds
    // them through DisplayOffset.
    column.SetDisplayOffset(offset);
    columnOffsets_.push_back(offset);
    columnSizes_.push_back(size);
    offset += size;
  }
  recordDataSize_ = offset;
  bookmarkOffset_ = offset;
  // The 5 bytes are the 4-byte row index and the flag byte after it.
  calcFieldsOffset_ = offset + 5;
  recordBufferSize_ = calcFieldsOffset_ + CalcFieldsSize();
}

TRecordBuffer TCustomDataSetQuery::AllocRecordBuffer() {
  // At least one byte is allocated, as the record size is 0 until a layout has been set up.
  auto* buffer = new uint8_t[static_cast<size_t>(std::max(recordBufferSize_, 1))];
  std::memset(buffer, 0, static_cast<size_t>(std::max(recordBufferSize_, 1)));
  return buffer;
}

void TCustomDataSetQuery::FreeRecordBuffer(TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

uint16_t TCustomDataSetQuery::GetRecordSize() {
  return static_cast<uint16_t>(recordDataSize_ + CalcFieldsSize() + 5);
}

void TCustomDataSetQuery::InternalInitRecord(TRecordBuffer Buffer) {
  std::memset(Buffer, 0, static_cast<size_t>(std::max(recordBufferSize_, 1)));
}

void TCustomDataSetQuery::ClearCalcFields(TRecordBuffer Buffer) {
  // The zeros also clear the leading byte of each calculated value, which GetFieldData reads as
  // "no value", so every calculated field becomes null until it is set again.
  if (CalcFieldsSize() > 0) {
    std::memset(Buffer + calcFieldsOffset_, 0, static_cast<size_t>(CalcFieldsSize()));
  }
}

int32_t TCustomDataSetQuery::BufferRow(TRecordBuffer Buffer) const {
  // The row index is 0-based and may lie at an odd address, since the slots before it are packed;
  // it is therefore loaded with LoadLE and not through an int32_t pointer.
  return LoadLE<int32_t>(Buffer + bookmarkOffset_);
}

// Turns the 0-based row index used by the buffers into the 1-based record number of the result
// set. On an index out of range it returns false and leaves the result cursor where it was, so a
// caller that goes on to read column values has to check the answer.
bool TCustomDataSetQuery::MoveResultTo(int32_t Row) {
  if (!resultSet_ || Row < 0 || Row >= resultSet_->GetRecordCount()) return false;
  resultSet_->SetRecNo(Row + 1);
  return true;
}

// Writes the current result row's value of `Column` into its slot of `Buffer`.
void TCustomDataSetQuery::StoreColumn(TRecordBuffer Buffer, TxqField& Column) {
  // Takes whatever row the result set stands on, so the caller must have moved it to the buffer's
  // row first.
  StoreColumnFrom(Buffer, Column, resultSet_ ? resultSet_->CurrentRowBytes() : nullptr);
}

// Writes `Column`'s value in the result row bytes `Row` into its slot of `Buffer`; a null column,
// or no row, leaves the slot zero.
void TCustomDataSetQuery::StoreColumnFrom(TRecordBuffer Buffer, TxqField& Column,
                                          const uint8_t* Row) {
  uint8_t* slot = Buffer + Column.DisplayOffset();
  const auto size = static_cast<size_t>(ColumnSlotSize(Column));
  // The whole slot is cleared before anything is copied: a shorter text leaves no tail of the
  // previous one, and a null value reads as zero.
  std::memset(slot, 0, size);
  const uint8_t* value = Row != nullptr ? TResultSet::ValueIn(Row, Column) : nullptr;
  if (value == nullptr) return;
  switch (Column.DataType()) {
    case evString: {
      // The length is bounded by the column's data size, because a text that fills its space need
      // not end in a zero.
      const size_t length = strnlen(reinterpret_cast<const char*>(value), Column.DataSize());
      // At most size - 1 bytes are copied, so the last byte of the slot stays zero. With an
      // 11-byte slot a text of 14 bytes keeps its first 10.
      std::memcpy(slot, value, std::min(length, size - 1));
      break;
    }
    case evFloat: {
      double number = LoadLE<double>(value);
      // Zero is stored unconverted, and ReadFieldValue leaves a zero alone in the same way; the
      // two conditions must stay alike or dates would not come back as they were stored.
      if (HoldsDates(Column) && number != 0) number = DateTimeToNativeDateTime(number);
      StoreLE<double>(slot, number);
      break;
    }
    case evInteger: {
      // The result row holds integers in 32 bits; going through int64_t extends the sign for an
      // 8-byte slot.
      const int64_t number = LoadLE<int32_t>(value);
      if (size == 1) *slot = static_cast<uint8_t>(number);
      if (size == 2) StoreLE<int16_t>(slot, static_cast<int16_t>(number));
      if (size == 4) StoreLE<int32_t>(slot, static_cast<int32_t>(number));
      if (size == 8) StoreLE<int64_t>(slot, number);
      break;
    }
    case evBoolean:
      StoreLE<int16_t>(slot, LoadLE<uint16_t>(value) != 0 ? -1 : 0);
      break;
  }
}

void TCustomDataSetQuery::FillBuffer(TRecordBuffer Buffer, int32_t Row) {
  // Filling a buffer moves the cursor of the result set but not currentIndex_. That lets counting,
  // searching and Lookup run over rows with filterBuffer_ while the dataset keeps its position.
  // The callers pass rows below cachedRowCount_.
  MoveResultTo(Row);
  // The row's bytes are read once for all its columns.
  const uint8_t* row = resultSet_ ? resultSet_->CurrentRowBytes() : nullptr;
  TxqFields& columns = resultSet_->Fields();
  for (int32_t i = 0; i < columns.Count(); ++i) StoreColumnFrom(Buffer, *columns.Items(i), row);
  // The buffer remembers its row here; later field reads and writes go back to that result row
  // through BufferRow.
  StoreLE<int32_t>(Buffer + bookmarkOffset_, Row);
  Buffer[bookmarkOffset_ + 4] = bfCurrent;
}

// ---- the filter

bool TCustomDataSetQuery::RowAccepted(TRecordBuffer Buffer) {
  // With the filter switched on but neither an expression nor a handler present, each row is
  // accepted.
  if (!Filtered() || (!filterExpr_ && !OnFilterRecord())) return true;
  // In state dsFilter, RecordBufferInUse returns filterBuffer_, so the fields read by the handler
  // or the expression come from the candidate row and not from the active record. The previous
  // buffer is saved because this call may run inside another use of filterBuffer_.
  TRecordBuffer saved_buffer = filterBuffer_;
  filterBuffer_ = Buffer;
  const TDataSetState saved = SetTempState(dsFilter);
  bool accept = true;
  try {
    if (OnFilterRecord()) OnFilterRecord()(this, accept);
    // Both conditions have to hold: the expression is evaluated only for a row the handler has let
    // through.
    if (accept && filterExpr_ && filterExpr_->Expression() != nullptr) {
      accept = filterExpr_->Expression()->GetAsBoolean();
    }
  } catch (...) {
    // Handler and expression may raise; without restoring here the dataset would stay in dsFilter
    // and go on reading its fields from the filter buffer.
    RestoreState(saved);
    filterBuffer_ = saved_buffer;
    throw;
  }
  RestoreState(saved);
  filterBuffer_ = saved_buffer;
  return accept;
}

// ---- reading records

TGetResult TCustomDataSetQuery::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  if (!resultSet_) return grEOF;
  // The loop skips rejected rows for gmNext and gmPrior. With 5 rows of which the filter takes 1
  // and 4, gmNext from row 1 passes 2 and 3 and returns row 4; a further gmNext gives grEOF.
  for (;;) {
    switch (GetMode) {
      case gmCurrent:
        if (currentIndex_ < 0) return grBOF;
        if (currentIndex_ >= cachedRowCount_) return grEOF;
        break;
      case gmNext:
        // At the end the index is parked one past the last row, the place InternalLast uses, so a
        // following gmPrior returns the last row. In an empty result the index -1 meets the limit
        // -1 and ends here as well.
        if (currentIndex_ >= cachedRowCount_ - 1) {
          currentIndex_ = cachedRowCount_;
          return grEOF;
        }
        ++currentIndex_;
        break;
      case gmPrior:
        // Parks before the first row, as InternalFirst does, so that the next gmNext returns row
        // 0.
        if (currentIndex_ <= 0) {
          currentIndex_ = -1;
          return grBOF;
        }
        --currentIndex_;
        break;
    }
    FillBuffer(Buffer, currentIndex_);
    // The calculated fields are made before the filter is asked, since a filter may refer to them.
    GetCalcFields(Buffer);
    if (RowAccepted(Buffer)) return grOK;
    // gmCurrent does not move, so going round again would test the same row forever; a rejected
    // row is reported instead.
    if (GetMode == gmCurrent) {
      if (DoCheck) throw EDataSetQueryError("GetRecord: Invalid record");
      return grError;
    }
  }
}

// Chooses the buffer that field access works on from the dataset's state. The temporary states set
// around filtering and calculating thus redirect field reads without the fields knowing.
TRecordBuffer TCustomDataSetQuery::RecordBufferInUse() {
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsOldValue:
    case dsCurValue:
    case dsBlockRead:
      return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc:
      return CalcBuffer();
    case dsFilter:
      return filterBuffer_;
    default:
      // In the remaining states there is no record; the callers take null as "no value" or do
      // nothing.
      return nullptr;
  }
}

// Field numbers are 1-based and columns 0-based. A field with a number below 1, or beyond the
// columns of the result, has no column and gives null.
TxqField* TCustomDataSetQuery::ColumnOfField(TField* Field) {
  if (!resultSet_ || Field->FieldNo() < 1) return nullptr;
  const int32_t index = Field->FieldNo() - 1;
  if (index >= resultSet_->Fields().Count()) return nullptr;
  return resultSet_->Fields().Items(index);
}

// Reads the slot of `Column` in `Buffer` and writes it into `Dest` in the native form of the
// field's type; false when the field's type has no value here.
bool TCustomDataSetQuery::ReadFieldValue(TField* Field, TxqField& Column, TRecordBuffer Buffer,
                                         void* Dest) {
  const uint8_t* slot = Buffer + Column.DisplayOffset();
  const auto size = static_cast<size_t>(ColumnSlotSize(Column));
  // The work is done in two steps: the slot is decoded by the column's type, then the value is
  // converted to the field's type. The two types need not agree, so every field case goes through
  // the conversions below.
  SlotValue value;
  value.type = Column.DataType();
  switch (Column.DataType()) {
    case evString:
      value.text.assign(reinterpret_cast<const char*>(slot),
                        strnlen(reinterpret_cast<const char*>(slot), size));
      break;
    case evFloat:
      value.number = LoadLE<double>(slot);
      if (HoldsDates(Column) && value.number != 0) {
        // From here on the number is an ordinary date-time value, not the buffer's millisecond
        // form; the date and time cases below convert it once more for the field.
        value.number = NativeDateTimeToDateTime(value.number);
      }
      break;
    case evInteger:
      if (size == 1) value.integer = static_cast<int8_t>(*slot);
      if (size == 2) value.integer = LoadLE<int16_t>(slot);
      if (size == 4) value.integer = LoadLE<int32_t>(slot);
      if (size == 8) value.integer = LoadLE<int64_t>(slot);
      break;
    case evBoolean:
      value.boolean = LoadLE<int16_t>(slot) != 0;
      break;
  }
  const auto as_double = [&]() -> double {
    switch (value.type) {
      case evString: {
        double number = 0;
        // Text that is not a number counts as 0 instead of raising.
        return TryStrToFloat(value.text, number) ? number : 0;
      }
      case evFloat:
        return value.number;
      case evInteger:
        return static_cast<double>(value.integer);
      default:
        return value.boolean ? 1 : 0;
    }
  };
  const auto as_integer = [&]() -> int64_t {
    if (value.type == evInteger) return value.integer;
    if (value.type == evBoolean) return value.boolean ? 1 : 0;
    // A fraction is rounded, not cut off. In the default rounding mode halves go to the even
    // neighbour: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int64_t>(std::nearbyint(as_double()));
  };
  switch (Field->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
      // For a column that is not text the string comes from the result set's current row, not from
      // the slot. GetFieldData has moved the result to the buffer's row before calling, which this
      // depends on.
      std::string text = value.type == evString ? value.text : Column.GetAsString();
      const size_t limit = static_cast<size_t>(std::max(Field->DataSize() - 1, 0));
      // Leaves room for the terminating zero that the copy below includes: a field of 11 data
      // bytes receives at most 10 characters.
      if (text.size() > limit) text.resize(limit);
      std::memcpy(Dest, text.c_str(), text.size() + 1);
      return true;
    }
    case ftWideString: {
      const std::u16string wide =
          AnsiToWide(value.type == evString ? value.text : Column.GetAsString());
      ConvertToNative(ftWideString, Field->Size(), &wide, Dest);
      return true;
    }
    case ftSmallint:
      StoreLE<int16_t>(Dest, static_cast<int16_t>(as_integer()));
      return true;
    case ftWord:
      StoreLE<uint16_t>(Dest, static_cast<uint16_t>(as_integer()));
      return true;
    case ftInteger:
    case ftAutoInc:
      StoreLE<int32_t>(Dest, static_cast<int32_t>(as_integer()));
      return true;
    case ftLargeint:
      StoreLE<int64_t>(Dest, as_integer());
      return true;
    case ftBoolean:
      StoreLE<uint16_t>(Dest, value.type == evBoolean ? (value.boolean ? 0xFFFF : 0)
                                                      : (as_integer() != 0 ? 0xFFFF : 0));
      return true;
    case ftFloat:
    case ftCurrency:
      StoreLE<double>(Dest, as_double());
      return true;
    case ftBCD: {
      // An integer becomes Currency directly, without a detour through a double.
      const Currency money = value.type == evInteger ? Currency::FromInt64(value.integer)
                                                     : Currency::FromDouble(as_double());
      ConvertToNative(ftBCD, Field->Size(), &money, Dest);
      return true;
    }
    case ftDate:
      StoreLE<int32_t>(Dest, DateTimeToNativeDate(as_double()));
      return true;
    case ftTime:
      StoreLE<int32_t>(Dest, DateTimeToNativeTime(as_double()));
      return true;
    case ftDateTime:
      StoreLE<double>(Dest, DateTimeToNativeDateTime(as_double()));
      return true;
    default:
      return false;
  }
}

bool TCustomDataSetQuery::GetFieldData(TField* Field, void* Buffer) {
  if (Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup) {
    TRecordBuffer record = RecordBufferInUse();
    if (record == nullptr) return false;
    const uint8_t* area = record + calcFieldsOffset_ + Field->Offset();
    // The first byte of a calculated field's area tells whether it has a value; the value itself
    // starts one byte later.
    if (area[0] == 0) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, area + 1, static_cast<size_t>(Field->DataSize()));
    return true;
  }
  TxqField* column = ColumnOfField(Field);
  if (column == nullptr || !cursorOpen_) return false;
  TRecordBuffer record = RecordBufferInUse();
  if (record == nullptr) return false;
  // The order matters: IsNull looks at the result set's current row, which must first be the row
  // of this buffer.
  if (!MoveResultTo(BufferRow(record)) || column->IsNull()) return false;
  // A zero in a column from a date or time source field is reported as null, so such a field does
  // not show the zero date.
  if (column->SourceField() != nullptr && IsDateKind(column->SourceField()->DataType()) &&
      column->GetAsFloat() == 0) {
    return false;
  }
  // Without a destination the caller only asks whether there is a value, so the answer is given
  // before any conversion.
  if (Buffer == nullptr) return true;
  return ReadFieldValue(Field, *column, record, Buffer);
}

// ---- editing

// A value written into the query changes its result row at once (the buffer is filled again from
// it); the source datasets never change.
void TCustomDataSetQuery::WriteFieldValue(TField* Field, TxqField& Column, TRecordBuffer Buffer,
                                          const void* Source) {
  // No source means null: the value is cleared in the result row, and the slot is filled again
  // from it.
  if (Source == nullptr) {
    Column.Clear();
    StoreColumn(Buffer, Column);
    return;
  }
  switch (Field->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
      // The bound keeps the read inside the field's data when the text has no terminating zero.
      Column.SetAsString(std::string(
          static_cast<const char*>(Source),
          strnlen(static_cast<const char*>(Source), static_cast<size_t>(Field->DataSize()))));
      break;
    case ftWideString: {
      std::u16string wide;
      ConvertFromNative(ftWideString, Field->Size(), Source, &wide);
      Column.SetAsString(WideToAnsi(wide));
      break;
    }
    case ftSmallint:
      Column.SetAsInteger(LoadLE<int16_t>(Source));
      break;
    case ftWord:
      Column.SetAsInteger(LoadLE<uint16_t>(Source));
      break;
    case ftInteger:
    case ftAutoInc:
      Column.SetAsInteger(LoadLE<int32_t>(Source));
      break;
    case ftLargeint:
      Column.SetAsFloat(static_cast<double>(LoadLE<int64_t>(Source)));
      break;
    case ftBoolean:
      Column.SetAsBoolean(LoadLE<uint16_t>(Source) != 0);
      break;
    case ftFloat:
    case ftCurrency:
      Column.SetAsFloat(LoadLE<double>(Source));
      break;
    case ftBCD: {
      Currency money;
      ConvertFromNative(ftBCD, Field->Size(), Source, &money);
      Column.SetAsFloat(money.ToDouble());
      break;
    }
    case ftDate:
      Column.SetAsFloat(NativeDateToDateTime(LoadLE<int32_t>(Source)));
      break;
    case ftTime:
      // A time keeps no date: the day part of the value is 0.
      Column.SetAsFloat(NativeTimeToDateTime(LoadLE<int32_t>(Source)));
      break;
    case ftDateTime:
      Column.SetAsFloat(NativeDateTimeToDateTime(LoadLE<double>(Source)));
      break;
    default:
      // A field type without a case changes neither the result row nor the buffer.
      return;
  }
  StoreColumn(Buffer, Column);
}

void TCustomDataSetQuery::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState state = State();
  TRecordBuffer record = RecordBufferInUse();
  if (Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup) {
    if (record == nullptr) return;
    uint8_t* area = record + calcFieldsOffset_ + Field->Offset();
    // Writing null to a calculated field only resets its leading byte; the old value bytes stay
    // but are no longer read.
    area[0] = Buffer != nullptr ? 1 : 0;
    if (Buffer != nullptr) std::memcpy(area + 1, Buffer, static_cast<size_t>(Field->DataSize()));
  } else {
    // Result columns can be written in these four states only; in others, browsing included, the
    // call raises. Calculated and lookup fields are handled above without this test, because they
    // are filled while the state is dsCalcFields.
    if (state != dsEdit && state != dsInsert && state != dsFilter && state != dsNewValue) {
      DatabaseError(SNotEditing, this);
    }
    TxqField* column = ColumnOfField(Field);
    if (column == nullptr || record == nullptr || !MoveResultTo(BufferRow(record))) return;
    // Validation comes before the write, so if it raises, the result row and the buffer still hold
    // the old value.
    Field->Validate(Buffer);
    WriteFieldValue(Field, *column, record, Buffer);
  }
  // No change event is sent for values set while calculating, filtering or setting new values.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
  }
}

// Records cannot be added to a query result: the refusal comes before the dataset makes a new
// record, so nothing is lost silently at Post.
void TCustomDataSetQuery::DoBeforeInsert() {
  throw EDataSetQueryError("Records cannot be inserted into a query result");
}

void TCustomDataSetQuery::InternalAddRecord(TRecordBuffer, bool) {
  throw EDataSetQueryError("Records cannot be inserted into a query result");
}

void TCustomDataSetQuery::InternalPost() {
  // An edit needs no work here, since SetFieldData has already put each value into the result row.
  if (State() == dsInsert)
    throw EDataSetQueryError("Records cannot be inserted into a query result");
}

void TCustomDataSetQuery::InternalEdit() {
  // Fetching other records moves currentIndex_, so it is set back to the row of the active record
  // before editing starts.
  currentIndex_ = BufferRow(ActiveBuffer());
}

void TCustomDataSetQuery::InternalDelete() {
  if (!MoveResultTo(currentIndex_)) DatabaseError(SRecordNotFound, this);
  resultSet_->Delete();
  // The cached count has to follow the deletion, as navigation, bookmarks and searches take their
  // upper bound from it.
  cachedRowCount_ = resultSet_->GetRecordCount();
  // When the last row goes, the index ends just past the end: with 5 rows and index 4 the count
  // becomes 4, and index 4 now means "after the last row".
  if (currentIndex_ >= cachedRowCount_) currentIndex_ = cachedRowCount_;
}

void TCustomDataSetQuery::InternalHandleException() {
  HandleCurrentApplicationException();
}

// ---- navigation and bookmarks

void TCustomDataSetQuery::InternalFirst() {
  currentIndex_ = -1;
}

void TCustomDataSetQuery::InternalLast() {
  currentIndex_ = cachedRowCount_;
}

void TCustomDataSetQuery::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
  // A bookmark is just the 4-byte row index, so it holds good only as long as the rows keep their
  // places.
  std::memcpy(Data, Buffer + bookmarkOffset_, 4);
}

void TCustomDataSetQuery::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
  std::memcpy(Buffer + bookmarkOffset_, Data, 4);
}

TBookmarkFlag TCustomDataSetQuery::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[bookmarkOffset_ + 4]);
}

void TCustomDataSetQuery::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[bookmarkOffset_ + 4] = static_cast<uint8_t>(Value);
}

bool TCustomDataSetQuery::BookmarkValid(TBookmarkPtr Bookmark) {
  if (Bookmark == nullptr) return false;
  const int32_t row = LoadLE<int32_t>(Bookmark);
  // Only the range is checked; a row that the filter hides still has a valid bookmark.
  return row >= 0 && row < cachedRowCount_;
}

int32_t TCustomDataSetQuery::CompareBookmarks(TBookmarkPtr Bookmark1, TBookmarkPtr Bookmark2) {
  // A missing bookmark compares like row 0.
  const int32_t a = Bookmark1 != nullptr ? LoadLE<int32_t>(Bookmark1) : 0;
  const int32_t b = Bookmark2 != nullptr ? LoadLE<int32_t>(Bookmark2) : 0;
  return a < b ? -1 : (a > b ? 1 : 0);
}

void TCustomDataSetQuery::InternalGotoBookmark(TBookmarkPtr Bookmark) {
  // A missing bookmark becomes -1 and so ends in the error below, like an index out of range.
  const int32_t row = Bookmark != nullptr ? LoadLE<int32_t>(Bookmark) : -1;
  if (row < 0 || row >= cachedRowCount_) {
    throw EDataSetQueryError("Bookmark " + std::to_string(row) + " not found");
  }
  currentIndex_ = row;
}

void TCustomDataSetQuery::InternalSetToRecord(TRecordBuffer Buffer) {
  currentIndex_ = BufferRow(Buffer);
}

bool TCustomDataSetQuery::IsSequenced() {
  // Under a filter a record number is not a row's position but has to be counted, so the dataset
  // does not call itself sequenced.
  return !Filtered();
}

// The 1-based number among the rows the filter accepts of row `Row`, 0 when it is not accepted.
int32_t TCustomDataSetQuery::AcceptedRowNumber(int32_t Row) {
  // Counts from the first row on every call, so the cost grows with the row number. If the filter
  // takes rows 1, 3 and 4, row 3 gives 2 and row 2 gives 0.
  int32_t number = 0;
  for (int32_t i = 0; i <= Row && i < cachedRowCount_; ++i) {
    FillBuffer(filterBuffer_, i);
    if (RowAccepted(filterBuffer_)) {
      ++number;
    } else if (i == Row) {
      return 0;
    }
  }
  return number;
}

// The row of the `Number`-th accepted row, -1 when there are fewer.
int32_t TCustomDataSetQuery::RowOfAccepted(int32_t Number) {
  // The counter is raised before it is compared, so a number of 0 or less matches nothing and
  // gives -1. With rows 1, 3 and 4 accepted, number 2 gives row 3.
  int32_t seen = 0;
  for (int32_t i = 0; i < cachedRowCount_; ++i) {
    FillBuffer(filterBuffer_, i);
    if (RowAccepted(filterBuffer_) && ++seen == Number) return i;
  }
  return -1;
}

int32_t TCustomDataSetQuery::GetRecordCount() {
  CheckActive();
  if (!Filtered()) return cachedRowCount_;
  // The filtered count is not cached: each call evaluates the filter for every row.
  int32_t count = 0;
  for (int32_t i = 0; i < cachedRowCount_; ++i) {
    FillBuffer(filterBuffer_, i);
    if (RowAccepted(filterBuffer_)) ++count;
  }
  return count;
}

int32_t TCustomDataSetQuery::GetRecNo() {
  // A closed or empty dataset has no record number; -1 keeps that apart from 0, which under a
  // filter means a row that is not accepted.
  if (!Active() || IsEmpty()) return -1;
  const int32_t row = BufferRow(ActiveBuffer());
  if (!Filtered()) return row + 1;
  return AcceptedRowNumber(row);
}

void TCustomDataSetQuery::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  int32_t row = -1;
  if (!Filtered()) {
    if (Value >= 1 && Value <= cachedRowCount_) row = Value - 1;
  } else {
    row = RowOfAccepted(Value);
  }
  // A number without a row is ignored without an error, and no scroll events are fired.
  if (row < 0) return;
  // The event comes before the index changes, so an exception raised in it leaves the position as
  // it was.
  DoBeforeScroll();
  currentIndex_ = row;
  Resync({rmCenter});
  DoAfterScroll();
}

void TCustomDataSetQuery::SetBlockReadSize(int32_t Value) {
  if (Value == BlockReadSize()) return;
  // Only 0 and -1 pass this test and end block reading; the record buffers are then fetched again
  // around the current record.
  if (Value > 0 || Value < -1) {
    TDataSet::SetBlockReadSize(Value);
    return;
  }
  TDataSet::SetBlockReadSize(0);
  CursorPosChanged();
  Resync({});
}

// ---- searching

// The first row (among the rows the filter shows, when filtered) whose key columns equal the
// values: texts with the case and partial-key options, numbers and booleans by value.
int32_t TCustomDataSetQuery::FindRow(const std::vector<TField*>& Fields,
                                     const std::vector<Variant>& Values, TLocateOptions Options) {
  // The columns are looked up once before the scan, so a key field without a result column raises
  // at once, even when there are no rows.
  std::vector<TxqField*> columns;
  for (TField* field : Fields) {
    TxqField* column = ColumnOfField(field);
    if (column == nullptr) DatabaseErrorFmt(SFieldNotFound, {field->FieldName()}, this);
    columns.push_back(column);
  }
  for (int32_t row = 0; row < cachedRowCount_; ++row) {
    if (Filtered()) {
      FillBuffer(filterBuffer_, row);
      if (!RowAccepted(filterBuffer_)) continue;
    }
    // Needed for the unfiltered case, and also after the filter, whose code may have moved the
    // result cursor.
    MoveResultTo(row);
    bool match = true;
    for (size_t k = 0; k < columns.size() && match; ++k) {
      TxqField& column = *columns[k];
      const Variant& key = Values[k];
      // A null or empty key matches null columns only; it is never compared by value.
      if (key.IsNull() || key.IsEmpty()) {
        match = column.IsNull();
        continue;
      }
      switch (column.DataType()) {
        case evString: {
          std::string text = column.GetAsString();
          const std::string wanted = key.AsString();
          // The text is cut to the key's length and then compared as usual: "Smithson" matches the
          // key "Smith", while a text shorter than the key is left as it is.
          if (Options.Contains(loPartialKey) && text.size() > wanted.size()) {
            text.resize(wanted.size());
          }
          match = Options.Contains(loCaseInsensitive) ? AnsiCompareText(text, wanted) == 0
                                                      : AnsiCompareStr(text, wanted) == 0;
          break;
        }
        case evFloat:
          // Nulls are ruled out first, so that a null column cannot match a key of 0. The
          // comparison is exact, without a tolerance.
          match = !column.IsNull() && column.GetAsFloat() == key.AsDouble();
          break;
        case evInteger:
          match = !column.IsNull() && column.GetAsInteger() == key.AsInteger();
          break;
        case evBoolean:
          match = !column.IsNull() && column.GetAsBoolean() == key.AsBoolean();
          break;
      }
    }
    if (match) return row;
  }
  return -1;
}

namespace {

std::vector<Variant> KeyValues(const Variant& Values, size_t Count) {
  std::vector<Variant> keys;
  if (Values.IsArray()) {
    for (int32_t i = Values.LowBound(); i <= Values.HighBound(); ++i)
      keys.push_back(Values.GetElement(i));
  } else {
    keys.push_back(Values);
  }
  // Makes the list as long as the field list, which FindRow indexes without a check. Surplus
  // values are dropped and absent ones become empty variants: with 3 fields and 2 values, the
  // third column has to be null.
  keys.resize(Count);
  return keys;
}

}  // namespace

bool TCustomDataSetQuery::Locate(const std::string& KeyFields, const Variant& SoughtValues,
                                 TLocateOptions Options) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  GetFieldList(fields, KeyFields);
  if (fields.empty()) DatabaseError(SNoFieldsForLocate, this);
  const int32_t row = FindRow(fields, KeyValues(SoughtValues, fields.size()), Options);
  // The found flag is set on failure too, before returning; the position is then unchanged and no
  // scroll events are fired.
  SetFound(row >= 0);
  if (row < 0) return false;
  // The row found is one the filter shows; the query lands on it by its place among all rows.
  DoBeforeScroll();
  currentIndex_ = row;
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

Variant TCustomDataSetQuery::Lookup(const std::string& KeyFields, const Variant& SoughtValues,
                                    const std::string& ResultFields) {
  CheckBrowseMode();
  std::vector<TField*> fields;
  GetFieldList(fields, KeyFields);
  if (fields.empty()) DatabaseError(SNoFieldsForLocate, this);
  const int32_t row = FindRow(fields, KeyValues(SoughtValues, fields.size()), {});
  // No match gives an empty variant. The search is made without options, so the case and the full
  // length of texts count.
  if (row < 0) return Variant();
  // The row is read into the filter buffer, its calculated fields made there, and the values
  // taken from it; the cursor does not move.
  FillBuffer(filterBuffer_, row);
  GetCalcFields(filterBuffer_);
  // The state dsFilter makes the field reads below take their values from filterBuffer_ instead of
  // the active record. It has to be restored on both ways out.
  const TDataSetState saved = SetTempState(dsFilter);
  Variant result;
  try {
    result = FieldValues(ResultFields);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return result;
}

// ---- BLOBs

// The BLOB of the current row, read from its source field at the row's main-table record. A
// column of another table than the main one has no record to read from and gives an empty
// stream, as do the write modes (nothing written to the query is stored).
std::unique_ptr<TStream> TCustomDataSetQuery::CreateBlobStream(TField* Field,
                                                               TBlobStreamMode Mode) {
  auto stream = std::make_unique<TxqBlobStream>(Field, Field->FieldNo(), this);
  if (Mode != bmRead) return stream;
  TRecordBuffer record = RecordBufferInUse();
  TxqField* column = ColumnOfField(Field);
  if (record == nullptr || column == nullptr || !MoveResultTo(BufferRow(record))) return stream;
  TField* source = column->SourceField();
  // A computed column has no source field and ends here with an empty stream, as does a null
  // value.
  if (source == nullptr || !source->IsBlob() || column->IsNull()) return stream;
  TDataSet* dataset = source->DataSet();
  if (dataset != resultSet_->SourceDataSet()) return stream;
  const THeldBookmark mark = resultSet_->FindBookmark(resultSet_->GetSourceBookmark());
  // The bookmark is checked before it is used, so a source record that can no longer be found
  // gives an empty stream instead of an error.
  if (mark.Empty() || !dataset->BookmarkValid(mark)) return stream;
  // This moves the cursor of the source dataset itself. The bytes are copied into the stream at
  // once, so the stream does not depend on where that dataset goes later.
  dataset->GotoBookmark(mark);
  std::vector<uint8_t> bytes;
  dataset->GetBlobFieldData(source->FieldNo(), bytes);
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end; the reader has to start at the first byte.
  stream->SetPosition(0);
  return stream;
}

}  // namespace sqlquery
