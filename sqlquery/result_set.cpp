/*
 * Keeps a statement's result rows as fixed-width byte records and gives typed access to their
 * columns, with one store in memory blocks and another in a temporary mapped file. A row starts
 * with a four-byte source bookmark handle, followed for each column by a two-byte null flag and
 * the value. The typed accessors convert a value and pass its bytes to the owning set, which
 * applies them to the current row, so a row must be chosen with SetRecNo or made with Insert
 * first. Columns are added while the set holds no rows, because they fix the row's width. Both
 * stores keep the order of rows apart from their bytes, so sorting and deleting leave the bytes
 * where they lie.
 */
#include "sqlquery/result_set.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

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

// RowIsNull tests the flag for zero only, so a newly inserted, zero-filled row reads as null in
// every column until something is written.
constexpr uint16_t kHoldsValue = 0xFFFF;

// Being noreturn, this lets the value-returning accessors below end in a call to it without a
// return statement.
[[noreturn]] void Fail(const std::string& Message) {
  throw EDataSetQueryError(Message);
}

// Bytes a column takes in the row: its null flag and its value (a text padded to even width).
int32_t ColumnWidth(ExprValueType Type, int32_t DataSize) {
  // The two flag bytes are included: a text of 5 bytes takes 5 + 1 + 2 = 8, as does one of 6, a
  // float 8 + 2 and an integer 4 + 2. The default is the boolean, held as a 16-bit number.
  switch (Type) {
    case evString:
      return DataSize + DataSize % 2 + 2;
    case evFloat:
      return 10;
    case evInteger:
      return 6;
    default:
      return 4;
  }
}

// The type a cast code gives a column, or `type` for a code without one.
ExprValueType CastResultType(int16_t CastType, ExprValueType Type) {
  switch (CastType) {
    case tkCHAR:
      return evString;
    case tkINTEGER:
      return evInteger;
    case tkBOOLEAN:
      return evBoolean;
    // Dates, times and money have no column class of their own; their values are held as doubles.
    case tkDATE:
    case tkTIME:
    case tkDATETIME:
    case tkFLOAT:
    case tkMONEY:
      return evFloat;
    default:
      return Type;
  }
}

}  // namespace

// ---- columns

Variant TxqField::GetAsVariant() {
  // The accessors of the base class refuse the conversion by throwing; a column class overrides
  // those it supports.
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

// False means that the column is null or the set has no current row; the stores then leave Buffer
// untouched.
bool TxqField::ReadBuffer(uint8_t* Buffer) {
  return owner_->ResultSet()->GetColumnData(*this, Buffer);
}

void TxqField::WriteBuffer(const uint8_t* Buffer) {
  owner_->ResultSet()->SetColumnData(*this, Buffer);
}

bool TxqField::IsNull() {
  return owner_->ResultSet()->GetIsNull(*this);
}

void TxqField::SetNull() {
  owner_->ResultSet()->SetNull(*this);
}

// For a text field the length comes from Size() rather than DataSize(); a column without a source
// field answers with its own width in the row.
int32_t TxqField::SourceSize() const {
  if (sourceField_ == nullptr) return dataSize_;
  if (IsTextType(sourceField_->DataType())) return sourceField_->Size();
  return sourceField_->DataSize();
}

std::string TxqStringField::GetAsString() {
  return ReadText(*this, DataSize()).value_or(std::string());
}

void TxqStringField::SetAsString(const std::string& Value) {
  WriteText(*this, DataSize(), Value);
}

// A null reads as 0 without its text being converted.
double TxqStringField::GetAsFloat() {
  return IsNull() ? 0 : StrToFloat(GetAsString());
}
void TxqStringField::SetAsFloat(double Value) {
  SetAsString(FloatToStr(Value));
}
int32_t TxqStringField::GetAsInteger() {
  return IsNull() ? 0 : StrToInt(GetAsString());
}
void TxqStringField::SetAsInteger(int32_t Value) {
  SetAsString(IntToStr(Value));
}

// Only the first letter decides: "Yes" and "true" are true, while "1", an empty text and a null
// are false.
bool TxqStringField::GetAsBoolean() {
  const std::string text = GetAsString();
  return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

void TxqStringField::SetAsBoolean(bool Value) {
  SetAsString(BooleanLetter(Value));
}

Variant TxqStringField::GetAsVariant() {
  return IsNull() ? Null() : Variant(GetAsString());
}

void TxqStringField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull()) {
    Clear();
  } else {
    SetAsString(Value.AsString());
  }
}

// SetNull has to come last, because storing a value marks the column as holding one. The other
// column classes clear themselves in the same order, which leaves an empty value under the null
// flag.
void TxqStringField::Clear() {
  SetAsString(std::string());
  SetNull();
}

double TxqFloatField::GetAsFloat() {
  return ReadValue<double>(*this).value_or(0);
}

void TxqFloatField::SetAsFloat(double Value) {
  WriteValue<double>(*this, CanonicalZero(Value));
}

std::string TxqFloatField::GetAsString() {
  return IsNull() ? "" : FloatToStr(GetAsFloat());
}

// An empty text makes the column null instead of going to the parser.
void TxqFloatField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
  } else {
    SetAsFloat(ParseFloatValue(Value));
  }
}

int32_t TxqFloatField::GetAsInteger() {
  return IsNull() ? 0 : RoundToInt32(GetAsFloat());
}
void TxqFloatField::SetAsInteger(int32_t Value) {
  SetAsFloat(Value);
}
Variant TxqFloatField::GetAsVariant() {
  return IsNull() ? Null() : Variant(GetAsFloat());
}

void TxqFloatField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull()) {
    Clear();
  } else {
    SetAsFloat(Value.AsDouble());
  }
}

void TxqFloatField::Clear() {
  SetAsFloat(0);
  SetNull();
}

int32_t TxqIntegerField::GetAsInteger() {
  return ReadValue<int32_t>(*this).value_or(0);
}

void TxqIntegerField::SetAsInteger(int32_t Value) {
  WriteValue<int32_t>(*this, Value);
}

std::string TxqIntegerField::GetAsString() {
  return IsNull() ? "" : IntToStr(GetAsInteger());
}
void TxqIntegerField::SetAsString(const std::string& Value) {
  SetAsInteger(ParseIntegerValue(Value));
}
double TxqIntegerField::GetAsFloat() {
  return GetAsInteger();
}
void TxqIntegerField::SetAsFloat(double Value) {
  SetAsInteger(RoundToInt32(Value));
}
Variant TxqIntegerField::GetAsVariant() {
  return IsNull() ? Null() : Variant(GetAsInteger());
}

void TxqIntegerField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull()) {
    Clear();
  } else {
    SetAsInteger(Value.AsInteger());
  }
}

void TxqIntegerField::Clear() {
  SetAsInteger(0);
  SetNull();
}

// The value takes 16 bits, matching the two value bytes that ColumnWidth reserves, and any nonzero
// number counts as true.
bool TxqBooleanField::GetAsBoolean() {
  return ReadValue<uint16_t>(*this).value_or(0) != 0;
}

void TxqBooleanField::SetAsBoolean(bool Value) {
  WriteValue<uint16_t>(*this, Value ? 1 : 0);
}

std::string TxqBooleanField::GetAsString() {
  return IsNull() ? "" : BooleanLetter(GetAsBoolean());
}
void TxqBooleanField::SetAsString(const std::string& Value) {
  SetAsBoolean(ParseBooleanValue(Value));
}
Variant TxqBooleanField::GetAsVariant() {
  return IsNull() ? Null() : Variant(GetAsBoolean());
}

void TxqBooleanField::SetAsVariant(const Variant& Value) {
  if (Value.IsNull()) {
    Clear();
  } else {
    SetAsBoolean(Value.AsBoolean());
  }
}

void TxqBooleanField::Clear() {
  SetAsBoolean(false);
  SetNull();
}

// ---- the set

TResultSet::TResultSet() : fields_(this) {}

TResultSet::~TResultSet() = default;

// The set shares ownership of the reserve, while the bookmarks get only a plain pointer to it,
// which is good for as long as reserve_ keeps the object alive.
void TResultSet::SetReserve(std::shared_ptr<TBlockReserve> Reserve) {
  reserve_ = std::move(Reserve);
  bookmarks_.SetReserve(reserve_.get());
}

TxqField* TResultSet::AddField(const std::string& FieldName, const std::string& ColumnExpr,
                               bool UseDisplayLabel, int16_t CastLength, int16_t CastType,
                               bool FromOtherTable, TField* SourceField, int32_t DataSize,
                               ExprValueType DataType) {
  // Rows are laid out and addressed by the record size, so widening it under existing rows would
  // make every later row be looked for at the wrong offset.
  if (GetRecordCount() > 0) Fail("Columns cannot be added to a result set that holds rows");
  // The column's class follows the type after the cast, so that a value never takes more room
  // than the row gives it.
  const ExprValueType type = CastResultType(CastType, DataType);
  // The upper limit is what dataSize_, a 16-bit field, can hold.
  if (type == evString && (DataSize < 1 || DataSize > std::numeric_limits<uint16_t>::max())) {
    Fail("Invalid size " + std::to_string(DataSize) + " of text column " + FieldName);
  }
  // Column numbers count from 1, whereas fields_.Items counts from 0.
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
  field->fieldName_ = FieldName;
  field->columnExpr_ = ColumnExpr;
  field->useDisplayLabel_ = UseDisplayLabel;
  field->castLength_ = CastLength;
  field->castType_ = CastType;
  field->fromOtherTable_ = FromOtherTable;
  field->sourceField_ = SourceField;
  field->dataType_ = type;
  // The value's size is the column's width less its flag, for example 10 - 2 = 8 for a float. A
  // text keeps its exact size here; its padding byte counts only in the record size.
  const int32_t value_size = type == evString ? DataSize : ColumnWidth(type, 0) - 2;
  field->dataSize_ = static_cast<uint16_t>(value_size);
  // The offset is that of the null flag, and the value follows two bytes later. With the four
  // handle bytes in front, a first text column of size 5 starts at 4 and takes 8 bytes, so the
  // next column starts at 12.
  field->bufferOffset_ = static_cast<uint32_t>(recordSize_);
  recordSize_ += ColumnWidth(type, value_size);
  // The pointer is taken before the move, since fields_ owns the column afterwards.
  TxqField* added = field.get();
  fields_.Add(std::move(field));
  return added;
}

// Columns are tried in order, each by its name and then by its expression, so an earlier column
// whose expression matches wins over a later one with that name. FieldByName does the same search
// but throws where this returns null.
TxqField* TResultSet::FindField(const std::string& Name) {
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    TxqField* field = fields_.Items(i);
    if (AnsiCompareText(field->FieldName(), Name) == 0 ||
        AnsiCompareText(field->ColumnExpr(), Name) == 0) {
      return field;
    }
  }
  return nullptr;
}

TxqField* TResultSet::FieldByName(const std::string& Name) {
  TxqField* field = FindField(Name);
  if (field == nullptr) Fail("Field " + Name + " was not found");
  return field;
}

void TResultSet::SetRecNo(int32_t N) {
  // An unchanged number returns before the range check, so asking again for -1, the position of a
  // cleared set, does not throw.
  if (N == recNo_) return;
  if (!IsRow(N)) Fail("Recno out of range");
  recNo_ = N;
}

// The base class behaves as a set without rows: every column is null and writing a null does
// nothing.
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
  // The four bytes of the source bookmark handle remain in front of whatever columns are added
  // next.
  recordSize_ = 4;
}

// Returns the list's order only if it names each row from 1 to the count exactly once; for two
// rows, {2, 2} fails at the second 2. The stores therefore index with it unchecked, and a list
// that does not match throws before their order is touched.
std::vector<int32_t> TResultSet::SortedOrder(TxqSortList& SortList) {
  const int32_t count = GetRecordCount();
  if (SortList.Count() != count) Fail("Sort list does not match the result set");
  std::vector<int32_t> order = SortList.SourceRecnos();
  std::vector<bool> used(static_cast<size_t>(count) + 1, false);
  for (const int32_t row : order) {
    if (row < 1 || row > count || used[static_cast<size_t>(row)]) {
      Fail("Sort list does not match the result set");
    }
    used[static_cast<size_t>(row)] = true;
  }
  return order;
}

void TResultSet::ReleaseBookmark(int32_t Value) {
  // Only positive handles refer to a held bookmark; 0 means the row has none, and negative values
  // are passed over too.
  if (Value > 0) bookmarks_.Release(Value);
}

void TResultSet::ReleaseAllBookmarks() {
  bookmarks_.Clear();
}

const uint8_t* TResultSet::ValueIn(const uint8_t* Row, const TxqField& Column) {
  return RowIsNull(Row, Column) ? nullptr : Row + Column.BufferOffset() + 2;
}

TRecordKey TResultSet::KeyOf(const TxqField& Column, bool Desc) {
  // The last two members are the offsets of the value and of its null flag within the row: 14 and
  // 12 for a column at offset 12.
  return TRecordKey{Column.DataType(), Column.DataSize(), Desc, Column.BufferOffset() + 2,
                    static_cast<int32_t>(Column.BufferOffset())};
}

// Gives equal values equal bytes, so that keys can be compared with memcmp, as DISTINCT does. A
// null becomes all zeros and returns false. Bytes after a text's terminator are cleared because
// they may be left over from a longer value; strnlen stops at the width if there is no terminator.
bool TResultSet::ReadKeyBytes(TxqField& Column, uint8_t* Bytes) {
  const size_t width = Column.DataSize();
  if (!Column.ReadBuffer(Bytes)) {
    std::memset(Bytes, 0, width);
    return false;
  }
  if (Column.DataType() == evString) {
    const size_t length = strnlen(reinterpret_cast<const char*>(Bytes), width);
    std::memset(Bytes + length, 0, width - length);
  }
  return true;
}

bool TResultSet::ReadColumn(const uint8_t* Row, const TxqField& Column, uint8_t* Buffer) {
  if (RowIsNull(Row, Column)) return false;
  std::memcpy(Buffer, Row + Column.BufferOffset() + 2, Column.DataSize());
  return true;
}

// Buffer must supply the column's full DataSize bytes, even for a shorter text. Writing also ends
// a null state.
void TResultSet::WriteColumn(uint8_t* Row, const TxqField& Column, const uint8_t* Buffer) {
  StoreLE<uint16_t>(Row + Column.BufferOffset(), kHoldsValue);
  std::memcpy(Row + Column.BufferOffset() + 2, Buffer, Column.DataSize());
}

bool TResultSet::RowIsNull(const uint8_t* Row, const TxqField& Column) {
  return LoadLE<uint16_t>(Row + Column.BufferOffset()) == 0;
}

void TResultSet::MarkNull(uint8_t* Row, const TxqField& Column) {
  StoreLE<uint16_t>(Row + Column.BufferOffset(), 0);
}

// ---- memory store

TMemResultSet::~TMemResultSet() {
  // The clearing happens while this class's members still exist, so the row blocks can go back to
  // the reserve.
  Clear();
}

uint8_t* TMemResultSet::CurrentRow() {
  const int32_t n = GetRecNo();
  if (n < 1 || n > GetRecordCount()) return nullptr;
  // While inOrder_ holds, row n lies at place n - 1 and slots_ is not consulted; otherwise slots_
  // gives the place. The place's high bits choose the block and its low bits the row inside it:
  // with a shift of 3, place 10 is row 2 of block 1.
  const size_t place = inOrder_ ? static_cast<size_t>(n - 1) : slots_[static_cast<size_t>(n - 1)];
  return blocks_[place >> blockShift_].get() +
         (place & ((size_t{1} << blockShift_) - 1)) * static_cast<size_t>(RecordSize());
}

// Writes out the order that inOrder_ implied (row n at place n - 1), which is needed before a row
// is taken from the middle and the numbers stop matching the places.
void TMemResultSet::ListPlaces() {
  if (!inOrder_) return;
  slots_.resize(places_);
  for (size_t place = 0; place < places_; ++place) slots_[place] = static_cast<uint32_t>(place);
  inOrder_ = false;
}

bool TMemResultSet::GetColumnData(TxqField& Column, uint8_t* Buffer) {
  const uint8_t* row = CurrentRow();
  return row != nullptr && ReadColumn(row, Column, Buffer);
}

void TMemResultSet::SetColumnData(TxqField& Column, const uint8_t* Buffer) {
  if (uint8_t* row = CurrentRow()) WriteColumn(row, Column, Buffer);
}

bool TMemResultSet::GetIsNull(TxqField& Column) {
  const uint8_t* row = CurrentRow();
  return row != nullptr && RowIsNull(row, Column);
}

void TMemResultSet::SetNull(TxqField& Column) {
  if (uint8_t* row = CurrentRow()) MarkNull(row, Column);
}

void TMemResultSet::SortWithList(TxqSortList& SortList) {
  const std::vector<int32_t> order = SortedOrder(SortList);
  std::vector<uint32_t> sorted(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const auto row = static_cast<size_t>(order[i] - 1);
    // The list speaks of current row numbers, which must be translated through the present order.
    // With slots_ {4, 0, 2}, the order {3, 1, 2} gives {2, 4, 0}. Bytes and bookmark handles do
    // not move.
    sorted[i] = inOrder_ ? static_cast<uint32_t>(row) : slots_[row];
  }
  slots_ = std::move(sorted);
  inOrder_ = false;
}

void TMemResultSet::SortByKeys(const std::vector<TRecordKey>& Keys, std::vector<uint32_t>* Former) {
  const size_t mask = (size_t{1} << blockShift_) - 1;
  const auto size = static_cast<size_t>(RecordSize());
  const auto count = static_cast<uint32_t>(GetRecordCount());
  // Turns a zero-based rank in the present order into the address of that row's bytes, as
  // CurrentRow does for a row number. Former, where given, receives the zero-based former rank for
  // each new one, which is why SortRows adds 1 to it.
  const auto row_at = [&](uint32_t Rank) {
    const size_t place = inOrder_ ? Rank : slots_[Rank];
    return static_cast<const uint8_t*>(blocks_[place >> blockShift_].get() + (place & mask) * size);
  };
  OrderSlotsByKeys(Keys, count, row_at, inOrder_, slots_, Former);
}

void TMemResultSet::DropRowBytes() {
  if (TBlockReserve* reserve = Reserve().get()) {
    // Blocks go back with the size they were taken at, so this has to run before Insert works out
    // blockBytes_ for a new row width.
    for (std::unique_ptr<uint8_t[]>& block : blocks_) reserve->Give(std::move(block), blockBytes_);
  }
  blocks_.clear();
  places_ = 0;
  inOrder_ = true;
  // Swapping with an empty vector frees the list's memory, which clear() would keep.
  std::vector<uint32_t>().swap(slots_);
}

void TMemResultSet::ClearRecords() {
  ReleaseAllBookmarks();
  DropRowBytes();
  SetCurrent(-1);
}

void TMemResultSet::Insert() {
  // Rows are counted and placed in 32 bits (a row number is an int32_t).
  if (places_ >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    Fail("The result holds too many rows");
  }
  // The rows per block are settled at the first row and hold until the set is empty again, since
  // the row width cannot change in between.
  if (places_ == 0) blockShift_ = TBlockReserve::EntriesShift(static_cast<size_t>(RecordSize()));
  const size_t per_block = size_t{1} << blockShift_;
  const auto size = static_cast<size_t>(RecordSize());
  // places_ counts the places used, including those of deleted rows. A new block is needed when
  // all are taken: with 8 rows to a block and 2 blocks, at 16.
  if (places_ == blocks_.size() * per_block) {
    if (places_ == 0) blockBytes_ = TBlockReserve::BlockBytes(size);
    blocks_.push_back(TakeBlock(Reserve().get(), blockBytes_));
  }
  if (!inOrder_) slots_.push_back(static_cast<uint32_t>(places_));
  // A block may carry bytes of earlier use, for instance after DropLastRow. Zeros give the new row
  // no bookmark and nulls in all its columns.
  std::memset(blocks_[places_ >> blockShift_].get() + (places_ & (per_block - 1)) * size, 0, size);
  ++places_;
  SetCurrent(GetRecordCount());
}

void TMemResultSet::Delete() {
  if (!IsRow(GetRecNo())) return;
  // The bookmark must be released while the row is still current, because after the erase the same
  // number means the next row.
  FreeSourceBookmark();
  ListPlaces();
  // Only the entry in the order goes; the place stays unused until the set is emptied. The current
  // number is kept, so the following row becomes current, or the new last one if the end was
  // deleted.
  slots_.erase(slots_.begin() + (GetRecNo() - 1));
  // Without rows the set may take more columns: the next row starts blocks of the new width.
  if (slots_.empty()) DropRowBytes();
  if (GetRecNo() > GetRecordCount()) SetCurrent(GetRecordCount());
}

// Gives the current row's place back to the next Insert, which keeps memory from growing while
// FoldRow discards rows. That works only if the row is both last in order and in the last place
// used; after a sort the last row may lie at place 2 of 5, and then it is deleted the ordinary
// way.
void TMemResultSet::DropLastRow() {
  const int32_t n = GetRecNo();
  if (!IsRow(n)) return;
  const size_t place = inOrder_ ? static_cast<size_t>(n - 1) : slots_[static_cast<size_t>(n - 1)];
  if (n != GetRecordCount() || place + 1 != places_) {
    Delete();
    return;
  }
  FreeSourceBookmark();
  if (!inOrder_) slots_.pop_back();
  --places_;
  if (GetRecordCount() == 0) DropRowBytes();
  SetCurrent(GetRecordCount());
}

void TMemResultSet::Clear() {
  ClearRecords();
  TResultSet::Clear();
}

void TMemResultSet::SetSourceBookmark(int32_t Value) {
  if (uint8_t* row = CurrentRow()) {
    // The row's former handle is released before it is overwritten, so marking a row with
    // kRowToDelete also gives up its bookmark.
    FreeSourceBookmark();
    StoreLE<int32_t>(row, Value);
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

TFileResultSet::TFileResultSet(int32_t MapSize) : fileName_(GetTemporaryFileName("~xq")) {
  try {
    // The destructor does not run for an object whose constructor throws, so the temporary file
    // has to be removed here.
    file_ = std::make_unique<TMemMapFile>(fileName_, true, MapSize, kMemMapCreate);
  } catch (...) {
    ::unlink(fileName_.c_str());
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

// Reads the whole current row into buffer_, which all the accessors share: the pointer holds only
// until the next ReadRow or Insert. Null means that the file is closed or no row is current.
uint8_t* TFileResultSet::ReadRow() {
  if (!file_ || !IsRow(GetRecNo())) return nullptr;
  buffer_.resize(static_cast<size_t>(RecordSize()));
  file_->Seek(positions_[static_cast<size_t>(GetRecNo() - 1)]);
  file_->Read(buffer_.data(), RecordSize());
  return buffer_.data();
}

// Writes buffer_ back over the current row, so a ReadRow of the same row must come before it, with
// no change of the current row in between.
void TFileResultSet::WriteRow() {
  file_->Seek(positions_[static_cast<size_t>(GetRecNo() - 1)]);
  file_->Write(buffer_.data(), RecordSize());
}

bool TFileResultSet::GetColumnData(TxqField& Column, uint8_t* Buffer) {
  const uint8_t* row = ReadRow();
  return row != nullptr && ReadColumn(row, Column, Buffer);
}

void TFileResultSet::SetColumnData(TxqField& Column, const uint8_t* Buffer) {
  // The row is read first so that its other columns and its bookmark handle are written back
  // unchanged.
  if (uint8_t* row = ReadRow()) {
    WriteColumn(row, Column, Buffer);
    WriteRow();
  }
}

bool TFileResultSet::GetIsNull(TxqField& Column) {
  const uint8_t* row = ReadRow();
  return row != nullptr && RowIsNull(row, Column);
}

void TFileResultSet::SetNull(TxqField& Column) {
  if (uint8_t* row = ReadRow()) {
    MarkNull(row, Column);
    WriteRow();
  }
}

void TFileResultSet::SortWithList(TxqSortList& SortList) {
  std::vector<int32_t> sorted;
  for (int32_t row : SortedOrder(SortList)) {
    // Only the file offsets are rearranged; the rows stay where they were written.
    sorted.push_back(positions_[static_cast<size_t>(row - 1)]);
  }
  positions_ = std::move(sorted);
}

void TFileResultSet::ClearRecords() {
  ReleaseAllBookmarks();
  // The file keeps its length, so rows inserted later are appended after the abandoned ones.
  positions_.clear();
  SetCurrent(-1);
}

void TFileResultSet::Insert() {
  TMemMapFile& file = File();
  buffer_.assign(static_cast<size_t>(RecordSize()), 0);
  // A new row is written at the end of the file, zero-filled like one in memory, and its offset is
  // remembered as its position.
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

// Unlike the memory store, this one takes no rows after Clear: the file is closed and removed, and
// Insert then throws through File(). A second call, such as the destructor's, finds no file and
// skips that step.
void TFileResultSet::Clear() {
  ClearRecords();
  TResultSet::Clear();
  if (file_) {
    file_.reset();
    ::unlink(fileName_.c_str());
  }
}

void TFileResultSet::SetSourceBookmark(int32_t Value) {
  // A row that can be read also proves that the file is open, so file_ is used directly below.
  if (ReadRow() == nullptr) return;
  FreeSourceBookmark();
  uint8_t bytes[4];
  StoreLE<int32_t>(bytes, Value);
  // The seek is needed after FreeSourceBookmark, which moves the file position. Only the four
  // handle bytes at the row's start are written.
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
  // Zeroing the stored handle keeps a later call from releasing the same bookmark again.
  const uint8_t zero[4] = {0, 0, 0, 0};
  file_->Seek(positions_[static_cast<size_t>(GetRecNo() - 1)]);
  file_->Write(zero, 4);
}

}  // namespace sqlquery
