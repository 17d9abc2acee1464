// Sort lists: small tables of fixed-layout key records used for ORDER BY, GROUP BY, DISTINCT and
// joins, held in memory (TMemSortList) or in a mapped temporary file (TFileSortList).
//
// A record is RecordSize bytes: the 4-byte source reference at offset 0 (a result row number, or
// the handle of a dataset bookmark when the list was made for bookmarks), then each key field at
// its BufferOffset in the order the fields were added, with no null flags and no padding: a text
// zero-terminated in DataSize = declared size + 1 bytes, a Float as an 8-byte double, an Integer
// as a signed 32-bit integer, a Boolean as a 16-bit word 0 or 1, all little-endian. A new record
// is all zero bytes.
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

namespace sqlquery {

class TxqSortList;
class TSrtFields;
class TMemMapFile;

// One sort key. Reads without a current record give the type's empty value; a subclass reads 0,
// false or an empty text for the types it does not hold and ignores writes of them.
class TSrtField {
 public:
  explicit TSrtField(TSrtFields* Owner) : owner_(Owner) {}
  virtual ~TSrtField() = default;

  virtual std::string GetAsString();
  virtual void SetAsString(const std::string& Value);
  virtual double GetAsFloat() { return 0; }
  virtual void SetAsFloat(double) {}
  virtual int32_t GetAsInteger() { return 0; }
  virtual void SetAsInteger(int32_t) {}
  virtual bool GetAsBoolean() { return false; }
  virtual void SetAsBoolean(bool) {}

  ExprValueType DataType() const { return dataType_; }
  int32_t DataSize() const { return dataSize_; }
  bool Desc() const { return desc_; }
  uint32_t BufferOffset() const { return bufferOffset_; }

  // The field's bytes in the current record; ReadBuffer is false without a current record.
  bool ReadBuffer(uint8_t* Buffer);
  void WriteBuffer(const uint8_t* Buffer);

 protected:
  TSrtFields* owner_;

 private:
  friend class TxqSortList;
  ExprValueType dataType_ = evString;
  int32_t dataSize_ = 0;
  bool desc_ = false;
  uint32_t bufferOffset_ = 0;
};

class TSrtStringField : public TSrtField {
 public:
  using TSrtField::TSrtField;
  std::string GetAsString() override;
  void SetAsString(const std::string& Value) override;
};

class TSrtFloatField : public TSrtField {
 public:
  using TSrtField::TSrtField;
  std::string GetAsString() override;
  // An empty text stores 0; a text that is no number raises "Invalid floating point value %s".
  void SetAsString(const std::string& Value) override;
  double GetAsFloat() override;
  void SetAsFloat(double Value) override;
};

class TSrtIntegerField : public TSrtField {
 public:
  using TSrtField::TSrtField;
  std::string GetAsString() override;
  // Raises "Invalid integer value %s" for a text that is no 32-bit integer.
  void SetAsString(const std::string& Value) override;
  int32_t GetAsInteger() override;
  void SetAsInteger(int32_t Value) override;
};

class TSrtBooleanField : public TSrtField {
 public:
  using TSrtField::TSrtField;
  // "T" or "F".
  std::string GetAsString() override;
  // Empty is false; a start of "FALSE" or "TRUE" (any case) is false or true; anything else
  // raises "Invalid boolean value %s".
  void SetAsString(const std::string& Value) override;
  bool GetAsBoolean() override;
  void SetAsBoolean(bool Value) override;
};

// The owning list of a sort list's key fields, in key order.
class TSrtFields : public TOwningList<TSrtField> {
 public:
  explicit TSrtFields(TxqSortList* Owner) : owner_(Owner) {}
  TxqSortList* SortList() const { return owner_; }

 private:
  TxqSortList* owner_;
};

// The store-independent part of a sort list. One sort list serves one step of one execution on
// one thread. Errors are EDataSetQueryError.
class TxqSortList {
 public:
  explicit TxqSortList(bool UsingBookmarks);
  virtual ~TxqSortList();
  TxqSortList(const TxqSortList&) = delete;
  TxqSortList& operator=(const TxqSortList&) = delete;

  TSrtFields& Fields() { return fields_; }
  int32_t RecordSize() const { return recordSize_; }
  bool UsingBookmarks() const { return usingBookmarks_; }
  TDataSet* BookmarkDataSet() const { return bookmarkDataset_; }
  void SetBookmarkDataSet(TDataSet* Dataset) { bookmarkDataset_ = Dataset; }

  // Appends a key of `type`: a text of `size` characters, or a number or boolean. Every field is
  // added before the first record.
  void AddField(ExprValueType Type, int32_t Size, bool Desc);

  int32_t GetRecNo() const { return recNo_; }
  // Makes record `n` current; "Recno out of range" outside 1..count.
  void SetRecNo(int32_t N);
  int32_t Count() { return GetRecordCount(); }

  // Whether records a and b hold byte-identical keys.
  bool IsEqual(int32_t A, int32_t B);
  // Orders the records by the fields: by field 0, then by field 1 among records with equal field
  // 0, and so on; keys compare by value in their type (texts by bytes), descending fields
  // reversed. Records with equal keys keep the order they were inserted in, in every store.
  virtual void Sort();

  // Compares the first field of record `n` with `key` (Null standing for the type's empty
  // value): below 0, 0 or above 0 as the record is below, equal to or above it.
  int Compare(int32_t N, const Variant& Key);
  // Binary search over a list sorted on field 0: whether `key` is there, and in `position` the
  // first record not below it.
  bool Find(const Variant& Key, int32_t& Position);
  // Lists the records whose first field equals `key`; FilterFirst and FilterNext walk them.
  void Filter(const Variant& Key);
  void FilterFirst();
  void FilterNext();
  bool FilterEof() const { return filterEof_; }
  bool FilterBof() const { return filterBof_; }

  // The bookmark handles of a list made for bookmarks: Add keeps a bookmark and returns the
  // handle to store with SetSourceRecno; Find gives it back (empty for an unknown handle).
  int32_t AddBookmark(const TBookmark& Bookmark) { return bookmarks_.Add(Bookmark); }
  THeldBookmark FindBookmark(int32_t Handle) const { return bookmarks_.Find(Handle); }

  // The source reference of every record, in the list's order.
  std::vector<int32_t> SourceRecnos();
  // The fields as keys of the records' bytes.
  std::vector<TRecordKey> Keys() const;

  // The store's operations.
  // The current record's bytes, nullptr when there is none.
  virtual uint8_t* GetRecordBuffer() = 0;
  // Where a store that holds every record in place keeps them: record n (1..count) is `size`
  // bytes at base + slots[n - 1] * size, or at base + (n - 1) * size without slots, valid until
  // the next insertion, exchange, sort or clearing.
  struct TInPlace {
    const uint8_t* base = nullptr;
    const uint32_t* slots = nullptr;
    size_t size = 0;
    const uint8_t* At(int32_t N) const {
      const size_t place = slots != nullptr ? slots[N - 1] : static_cast<size_t>(N - 1);
      return base + place * size;
    }
  };
  // Fills `records` and answers true for a store that holds its records in place.
  virtual bool InPlace(TInPlace& Records) const {
    (void)Records;
    return false;
  }
  virtual bool ReadField(TSrtField& Field, uint8_t* Buffer);
  virtual void WriteField(TSrtField& Field, const uint8_t* Buffer);
  virtual void SetSourceRecno(int32_t Value) = 0;
  virtual int32_t GetSourceRecno() = 0;
  virtual int32_t GetRecordCount() = 0;
  // Appends a zero-filled record and makes it current.
  virtual void Insert() = 0;
  // Makes room for `count` records in all, so that inserting that many moves nothing.
  virtual void Reserve(int32_t Count) { (void)Count; }
  virtual void Exchange(int32_t A, int32_t B) = 0;
  // Drops every record and field (and the bookmarks the records held).
  virtual void Clear();

 protected:
  // For the stores: the current record, and dropping the bookmarks before the records go.
  void SetCurrent(int32_t N) { recNo_ = N; }
  // Raises "Recno out of range" unless 1 <= n <= count.
  void CheckRecNo(int32_t N);
  void ReleaseBookmarks();
  // Writes the current record's bytes back after WriteField changed them (file store).
  virtual void RecordChanged() {}

 private:
  struct KeyValue;
  KeyValue ReadKey(TSrtField& Field);
  int CompareKey(TSrtField& Field, const KeyValue& Key);
  static int CompareBytes(const TSrtField& Field, const uint8_t* Record, const KeyValue& Key);
  static int CompareValues(TSrtField& Field, const KeyValue& Own, const KeyValue& Key);
  bool KeyInFieldType(const Variant& Key, KeyValue& Value);
  int CompareWith(int32_t N, const Variant& Key, const KeyValue* Value);
  // Find with the key already in the first field's type (`fast`), or nullptr when it is not.
  bool FindFrom(const Variant& Key, const KeyValue* Fast, int32_t& Position);
  std::vector<uint8_t> KeyBytes(int32_t N);

  TSrtFields fields_;
  int32_t recNo_ = -1;
  int32_t recordSize_ = 4;
  bool usingBookmarks_;
  TDataSet* bookmarkDataset_ = nullptr;
  TBookmarkTable bookmarks_;
  std::vector<int32_t> filterList_;
  int32_t filterIndex_ = -1;
  bool filterBof_ = false;
  bool filterEof_ = false;
};

// Records in memory, one after the other in one block.
class TMemSortList final : public TxqSortList {
 public:
  explicit TMemSortList(bool UsingBookmarks) : TxqSortList(UsingBookmarks) {}

  // The same order, reached through a word of each record's leading keys and, among equal
  // words, by comparing the remaining fields of two records at once (key_order.h); records with
  // equal keys keep the order they stood in.
  void Sort() override;
  uint8_t* GetRecordBuffer() override;
  bool InPlace(TInPlace& Records) const override;
  void SetSourceRecno(int32_t Value) override;
  int32_t GetSourceRecno() override;
  int32_t GetRecordCount() override { return static_cast<int32_t>(places_); }
  void Insert() override;
  void Reserve(int32_t Count) override;
  void Exchange(int32_t A, int32_t B) override;
  void Clear() override;

 private:
  // The place of record n.
  size_t PlaceOf(int32_t N) const {
    return inOrder_ ? static_cast<size_t>(N - 1) : slots_[static_cast<size_t>(N - 1)];
  }
  // Lists every record's place in slots_, before the first exchange.
  void ListPlaces();

  // The records one after the other in one block, places_ of them. While in_order_, record n is
  // at place n - 1 and slots_ is empty, so inserting writes no slot; after an exchange or a sort
  // slots_[n - 1] is the place of record n, so reordering records moves numbers, not bytes.
  std::vector<uint8_t> store_;
  size_t places_ = 0;
  bool inOrder_ = true;
  std::vector<uint32_t> slots_;
};

// Records in a mapped temporary file ("~xq" in the system's temporary folder) of `map_size`
// bytes, read and written through one record buffer. A record that does not fit raises; file
// space is not reused. The file is deleted with the list.
class TFileSortList final : public TxqSortList {
 public:
  TFileSortList(bool UsingBookmarks, int32_t MapSize);
  ~TFileSortList() override;

  uint8_t* GetRecordBuffer() override;
  void SetSourceRecno(int32_t Value) override;
  int32_t GetSourceRecno() override;
  int32_t GetRecordCount() override { return static_cast<int32_t>(positions_.size()); }
  void Insert() override;
  void Exchange(int32_t A, int32_t B) override;
  void Clear() override;
  const std::string& FileName() const { return fileName_; }

 protected:
  void RecordChanged() override;

 private:
  std::string fileName_;
  std::unique_ptr<TMemMapFile> file_;
  std::vector<int32_t> positions_;
  std::vector<uint8_t> buffer_;
};

}  // namespace sqlquery
