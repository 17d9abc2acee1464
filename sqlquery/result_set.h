// Result sets: the rows a statement produces, with typed columns, held in memory (TMemResultSet)
// or in a mapped temporary file (TFileResultSet).
//
// A row is RecordSize bytes, laid out alike in both stores (little-endian): at offset 0 the
// 4-byte source bookmark (0 none; a positive handle of a bookmark of SourceDataSet, owned by the
// row; -2 marks a row the analyser will delete), then per column a 2-byte null flag (0 null,
// 0xFFFF a value) followed by the value: a text zero-terminated in DataSize bytes and padded to
// an even width, a Float as an 8-byte double, an Integer as a signed 32-bit integer, a Boolean as
// a 16-bit word 0 or 1. A new row is all zero bytes: no bookmark, every column null.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/variant.h"
#include "sqlquery/bookmark_table.h"
#include "sqlquery/expression.h"
#include "sqlquery/key_order.h"
#include "sqlquery/owning_list.h"

class TDataSet;
class TField;

namespace sqlquery {

class TResultSet;
class TxqFields;
class TxqSortList;
class TMemMapFile;

// Row marker of a row that the analyser will delete.
inline constexpr int32_t kRowToDelete = -2;

// One result column. Reads of a null column, or without a current row, give the type's empty
// value (empty text, 0, false; Null as a variant). The base raises EDataSetQueryError
// "Cannot read field as ..." / "Cannot assign field as ..." for every access; each typed column
// answers the ones its type supports.
class TxqField {
 public:
  TxqField(TxqFields* Owner, int32_t ColNumber) : owner_(Owner), colNumber_(ColNumber) {}
  virtual ~TxqField() = default;
  TxqField(const TxqField&) = delete;
  TxqField& operator=(const TxqField&) = delete;

  virtual Variant GetAsVariant();
  // A Null variant makes the column null.
  virtual void SetAsVariant(const Variant& Value) = 0;
  virtual std::string GetAsString();
  virtual void SetAsString(const std::string& Value);
  virtual double GetAsFloat();
  virtual void SetAsFloat(double Value);
  virtual int32_t GetAsInteger();
  virtual void SetAsInteger(int32_t Value);
  virtual bool GetAsBoolean();
  virtual void SetAsBoolean(bool Value);
  // Stores the type's empty value, then marks the column null.
  virtual void Clear() = 0;

  // The value's bytes in the current row: false without a current row or when null.
  bool ReadBuffer(uint8_t* Buffer);
  // Stores the value's bytes and marks the column as holding a value.
  void WriteBuffer(const uint8_t* Buffer);
  bool IsNull();
  void SetNull();
  // The declared size of the source field (its characters for text, fixed text, wide text and
  // GUID fields, else its data size), or DataSize without a source field.
  int32_t SourceSize() const;

  TxqFields* Owner() const { return owner_; }
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& Value) { fieldName_ = Value; }
  const std::string& ColumnExpr() const { return columnExpr_; }
  void SetColumnExpr(const std::string& Value) { columnExpr_ = Value; }
  ExprValueType DataType() const { return dataType_; }
  uint16_t DataSize() const { return dataSize_; }
  uint32_t BufferOffset() const { return bufferOffset_; }
  int32_t DisplayOffset() const { return displayOffset_; }
  void SetDisplayOffset(int32_t Value) { displayOffset_ = Value; }
  TField* SourceField() const { return sourceField_; }
  void SetSourceField(TField* Value) { sourceField_ = Value; }
  int16_t CastType() const { return castType_; }
  int16_t CastLength() const { return castLength_; }
  bool UseDisplayLabel() const { return useDisplayLabel_; }
  void SetUseDisplayLabel(bool Value) { useDisplayLabel_ = Value; }
  bool FromOtherTable() const { return fromOtherTable_; }
  void SetFromOtherTable(bool Value) { fromOtherTable_ = Value; }
  int32_t ColNumber() const { return colNumber_; }

 private:
  friend class TResultSet;
  TxqFields* owner_;
  std::string fieldName_;
  std::string columnExpr_;
  ExprValueType dataType_ = evString;
  uint16_t dataSize_ = 0;
  uint32_t bufferOffset_ = 0;
  int32_t displayOffset_ = 0;
  TField* sourceField_ = nullptr;
  int16_t castType_ = 0;
  int16_t castLength_ = 0;
  bool useDisplayLabel_ = false;
  bool fromOtherTable_ = false;
  int32_t colNumber_;
};

class TxqStringField : public TxqField {
 public:
  using TxqField::TxqField;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::string GetAsString() override;
  // Stores the text cut to DataSize - 1 characters.
  void SetAsString(const std::string& Value) override;
  double GetAsFloat() override;
  void SetAsFloat(double Value) override;
  int32_t GetAsInteger() override;
  void SetAsInteger(int32_t Value) override;
  // True when the text starts with T, t, Y or y.
  bool GetAsBoolean() override;
  void SetAsBoolean(bool Value) override;
  void Clear() override;
};

class TxqFloatField : public TxqField {
 public:
  using TxqField::TxqField;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::string GetAsString() override;
  // The empty text clears; a text that is no number raises "Invalid floating point value %s".
  void SetAsString(const std::string& Value) override;
  double GetAsFloat() override;
  void SetAsFloat(double Value) override;
  // Rounded to the nearest integer, halves to even.
  int32_t GetAsInteger() override;
  void SetAsInteger(int32_t Value) override;
  void Clear() override;
};

class TxqIntegerField : public TxqField {
 public:
  using TxqField::TxqField;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  std::string GetAsString() override;
  // Raises "Invalid integer value %s" for a text that is no 32-bit integer.
  void SetAsString(const std::string& Value) override;
  double GetAsFloat() override;
  // Rounded to the nearest integer, halves to even.
  void SetAsFloat(double Value) override;
  int32_t GetAsInteger() override;
  void SetAsInteger(int32_t Value) override;
  void Clear() override;
};

class TxqBooleanField : public TxqField {
 public:
  using TxqField::TxqField;
  Variant GetAsVariant() override;
  void SetAsVariant(const Variant& Value) override;
  // "T" or "F".
  std::string GetAsString() override;
  // Empty is false; a start of "FALSE" or "TRUE" (any case) is false or true; anything else
  // raises "Invalid boolean value %s".
  void SetAsString(const std::string& Value) override;
  bool GetAsBoolean() override;
  void SetAsBoolean(bool Value) override;
  void Clear() override;
};

// The owning list of a result set's columns, in column order. Deleting a column leaves the rows'
// layout as it is.
class TxqFields : public TOwningList<TxqField> {
 public:
  explicit TxqFields(TResultSet* Owner) : owner_(Owner) {}
  TResultSet* ResultSet() const { return owner_; }

 private:
  TResultSet* owner_;
};

// The store-independent part of a result set. A result set belongs to one query on one thread.
// Errors are EDataSetQueryError.
class TResultSet {
 public:
  TResultSet();
  virtual ~TResultSet();
  TResultSet(const TResultSet&) = delete;
  TResultSet& operator=(const TResultSet&) = delete;

  TxqFields& Fields() { return fields_; }
  int32_t RecordSize() const { return recordSize_; }
  const std::shared_ptr<TBlockReserve>& Reserve() const { return reserve_; }
  // The dataset whose bookmarks the rows hold; without one, bookmarks are dropped unreleased.
  TDataSet* SourceDataSet() const { return sourceDataset_; }
  void SetSourceDataSet(TDataSet* Dataset) { sourceDataset_ = Dataset; }
  // The reserve the set takes the blocks of its rows and their bookmarks from and gives them
  // back to when its rows are dropped (block_reserve.h); nil: the heap. Set before the first row.
  void SetReserve(std::shared_ptr<TBlockReserve> Reserve);

  // Appends a column of `data_type` (a text of `data_size` characters, 1 to 65535). A cast type
  // (the token code of its type word, xq_lexer.h) decides the column's type instead: CHAR text,
  // INTEGER integer, BOOLEAN boolean, DATE, TIME, DATETIME, FLOAT/NUMERIC and MONEY float; other
  // codes keep `data_type`. Every column is added before the first row.
  TxqField* AddField(const std::string& FieldName, const std::string& ColumnExpr,
                     bool UseDisplayLabel, int16_t CastLength, int16_t CastType,
                     bool FromOtherTable, TField* SourceField, int32_t DataSize,
                     ExprValueType DataType);
  // The first column whose name or expression text equals `name` (case ignored), or nullptr.
  TxqField* FindField(const std::string& Name);
  // As FindField, raising "Field %s was not found" when there is none.
  TxqField* FieldByName(const std::string& Name);

  int32_t GetRecNo() const { return recNo_; }
  // Makes row `n` current: nothing when it already is, else "Recno out of range" outside
  // 1..count.
  void SetRecNo(int32_t N);

  // The bookmark handles of the rows: AddBookmark keeps a bookmark and returns the handle to
  // store with SetSourceBookmark; FindBookmark gives it back (empty for an unknown handle).
  int32_t AddBookmark(const TBookmark& Bookmark) { return bookmarks_.Add(Bookmark); }
  int32_t AddBookmark(const THeldBookmark& Bookmark) { return bookmarks_.Add(Bookmark); }
  THeldBookmark FindBookmark(int32_t Handle) const { return bookmarks_.Find(Handle); }

  // The current row's bytes, nullptr without a current row; valid until the set moves to, reads
  // or changes another row.
  virtual const uint8_t* CurrentRowBytes() = 0;
  // A column's value bytes in a row's bytes, nullptr where the column is null.
  static const uint8_t* ValueIn(const uint8_t* Row, const TxqField& Column);
  // A column's value as a key of the rows' bytes (key_order.h); a null value reads as the type's
  // empty value, as a sort list takes it.
  static TRecordKey KeyOf(const TxqField& Column, bool Desc);
  // Reads the current row's value of Column into Bytes (its DataSize) as a key holds it: a text's
  // bytes after its first zero are zeroed, since keys compare as whole byte runs. False for a null
  // value, whose bytes are zeroed, so that it reads as the type's empty value.
  static bool ReadKeyBytes(TxqField& Column, uint8_t* Bytes);

  // The store's operations on the current row.
  virtual bool GetColumnData(TxqField& Column, uint8_t* Buffer);
  virtual void SetColumnData(TxqField& Column, const uint8_t* Buffer) = 0;
  virtual bool GetIsNull(TxqField& Column);
  virtual void SetNull(TxqField& Column);
  virtual int32_t GetRecordCount();
  // Reorders the rows by a sort list that names every row exactly once: row i of the new order
  // is the row whose number sort list row i holds.
  virtual void SortWithList(TxqSortList& SortList) = 0;
  // Drops every row, releasing the rows' bookmarks.
  virtual void ClearRecords() = 0;
  // Appends a zeroed row and makes it current.
  virtual void Insert() = 0;
  // Removes the current row, releasing its bookmark.
  virtual void Delete() = 0;
  // Removes every column (the stores also drop their rows).
  virtual void Clear();
  // Stores `value` as the current row's source bookmark, releasing the one it held.
  virtual void SetSourceBookmark(int32_t Value) = 0;
  virtual int32_t GetSourceBookmark() = 0;
  virtual void FreeSourceBookmark() = 0;

 protected:
  // For the stores: whether `n` names a row, the current row, the row order the sort list
  // gives, and the bookmark a row holds.
  bool IsRow(int32_t N) { return N >= 1 && N <= GetRecordCount(); }
  void SetCurrent(int32_t N) { recNo_ = N; }
  std::vector<int32_t> SortedOrder(TxqSortList& SortList);
  void ReleaseBookmark(int32_t Value);
  void ReleaseAllBookmarks();

  // Values in a row's bytes.
  static bool ReadColumn(const uint8_t* Row, const TxqField& Column, uint8_t* Buffer);
  static void WriteColumn(uint8_t* Row, const TxqField& Column, const uint8_t* Buffer);
  static bool RowIsNull(const uint8_t* Row, const TxqField& Column);
  static void MarkNull(uint8_t* Row, const TxqField& Column);

 private:
  TxqFields fields_;
  int32_t recNo_ = -1;
  int32_t recordSize_ = 4;
  TDataSet* sourceDataset_ = nullptr;
  std::shared_ptr<TBlockReserve> reserve_;
  TBookmarkTable bookmarks_;
};

// Rows in memory, one after the other in one block.
class TMemResultSet final : public TResultSet {
 public:
  TMemResultSet() = default;
  ~TMemResultSet() override;

  const uint8_t* CurrentRowBytes() override { return CurrentRow(); }
  bool GetColumnData(TxqField& Column, uint8_t* Buffer) override;
  void SetColumnData(TxqField& Column, const uint8_t* Buffer) override;
  bool GetIsNull(TxqField& Column) override;
  void SetNull(TxqField& Column) override;
  int32_t GetRecordCount() override {
    return static_cast<int32_t>(inOrder_ ? places_ : slots_.size());
  }
  void SortWithList(TxqSortList& SortList) override;
  // Reorders the rows by keys of their columns (KeyOf), as a sort list filled from the same
  // columns would, rows with equal keys in the order they stood; with Former, sets it to the
  // rows' former numbers less one, in their new order.
  void SortByKeys(const std::vector<TRecordKey>& Keys, std::vector<uint32_t>* Former = nullptr);
  void ClearRecords() override;
  void Insert() override;
  void Delete() override;
  // Removes the current row when it is the last one inserted, as Delete does, and gives its
  // place to the next row inserted; any other row is deleted.
  void DropLastRow();
  void Clear() override;
  void SetSourceBookmark(int32_t Value) override;
  int32_t GetSourceBookmark() override;
  void FreeSourceBookmark() override;

 private:
  uint8_t* CurrentRow();
  // Lists every row's place in slots_, before the first reordering or deletion.
  void ListPlaces();
  // Gives the rows' blocks back (to the reserve when there is one) and forgets every place.
  void DropRowBytes();

  // The rows' bytes: blocks of 2^block_shift_ rows (fixed by the first row's insertion), as many
  // as a reserve's block holds, taken from the reserve or the heap as the rows grow, so adding a
  // row never moves the others. Each row is zeroed as it is inserted, not the block as it is taken.
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t blockShift_ = 0;
  // The bytes of every block of the rows (TBlockReserve::BlockBytes): a reserve's block whatever
  // the rows' width, or one row when a row is larger.
  size_t blockBytes_ = 0;
  size_t places_ = 0;
  // While in_order_, row n is at place n - 1 and slots_ is empty, so appending a row writes no
  // slot; after that slots_[n - 1] is the place of row n, so reordering and deleting rows move
  // row numbers, not bytes; the bytes of a deleted row stay until the rows are cleared.
  bool inOrder_ = true;
  std::vector<uint32_t> slots_;
};

// Rows in a mapped temporary file ("~xq" in the system's temporary folder) of `map_size` bytes,
// read and written through one row buffer. A row that does not fit raises; file space is not
// reused. Clear closes and deletes the file: after it the set holds no rows and takes none.
class TFileResultSet final : public TResultSet {
 public:
  explicit TFileResultSet(int32_t MapSize);
  ~TFileResultSet() override;

  const uint8_t* CurrentRowBytes() override { return ReadRow(); }
  bool GetColumnData(TxqField& Column, uint8_t* Buffer) override;
  void SetColumnData(TxqField& Column, const uint8_t* Buffer) override;
  bool GetIsNull(TxqField& Column) override;
  void SetNull(TxqField& Column) override;
  int32_t GetRecordCount() override { return static_cast<int32_t>(positions_.size()); }
  void SortWithList(TxqSortList& SortList) override;
  void ClearRecords() override;
  void Insert() override;
  void Delete() override;
  void Clear() override;
  void SetSourceBookmark(int32_t Value) override;
  int32_t GetSourceBookmark() override;
  void FreeSourceBookmark() override;
  const std::string& FileName() const { return fileName_; }

 private:
  // Reads the current row into the row buffer; nullptr without a current row.
  uint8_t* ReadRow();
  void WriteRow();
  TMemMapFile& File();

  std::string fileName_;
  std::unique_ptr<TMemMapFile> file_;
  std::vector<int32_t> positions_;
  std::vector<uint8_t> buffer_;
};

}  // namespace sqlquery
