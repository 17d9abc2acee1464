// A small dataset over rows of Variants held in a vector, for the query engine's tests.
//
// Columns are declared before the dataset opens; rows may be added directly at any time (they
// behave as if posted). Each row has a unique id, which is its bookmark. Dates are TDateTime
// doubles, texts of string, memo and BLOB columns std::string values; Null marks a null value.
// The dataset walks, filters through OnFilterRecord and keeps calculated fields as every row
// dataset does (platform/data/testing/row_dataset.h), and edits, appends and deletes like any
// dataset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/data/testing/row_dataset.h"
#include "platform/rtl/variant.h"

namespace sqltest {

class TArrayDataSet : public datatest::TRowDataSet {
 public:
  explicit TArrayDataSet(TComponent* AOwner = nullptr);
  ~TArrayDataSet() override;

  // A column: a field definition of the type and size.
  void AddColumn(const std::string& Name, TFieldType Type, int32_t Size = 0);
  // A row with one value per column (missing values are Null).
  void AddRow(std::vector<Variant> Values);
  int32_t RowCount() const { return static_cast<int32_t>(rows_.size()); }
  // The stored value of a row (0-based) and column.
  const Variant& Value(int32_t Row, const std::string& Column) const;

  bool BookmarkValid(TBookmarkPtr Bookmark) override;
  int32_t CompareBookmarks(TBookmarkPtr Bookmark1, TBookmarkPtr Bookmark2) override;
  bool GetFieldData(TField* Field, void* Buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* Field, const void* Buffer) override;
  using TDataSet::SetFieldData;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  void SetFiltered(bool Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override;

  // How many times the dataset moved to a bookmark (for tests that count positioning).
  int32_t GotoBookmarkCalls() const { return gotoCalls_; }

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  uint16_t GetRecordSize() override { return 0; }
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = RowCount(); }
  void InternalGotoBookmark(TBookmarkPtr Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return open_; }
  void InternalInitFieldDefs() override {}
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalPost() override;
  void InternalDelete() override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;

  int32_t RowTotal() const override { return RowCount(); }
  bool RowShows(int32_t Index) override { return Visible(Index); }
  void FillRow(datatest::TRowBuffer* B, int32_t Index) override;

 private:
  struct Row {
    int32_t Id = 0;
    std::vector<Variant> Values;
  };
  struct Buffer;
  static Buffer* AsBuffer(TRecordBuffer B);
  Buffer* BufferInUse();
  int32_t IndexOf(int32_t Id) const;
  bool Visible(int32_t Index);

  std::vector<Row> rows_;
  int32_t columns_ = 0;
  int32_t nextId_ = 1;
  bool open_ = false;
  int32_t gotoCalls_ = 0;
  Buffer* filterBuffer_ = nullptr;
};

// The column's values in row order, as text ("NULL" for null), for comparisons in tests.
std::vector<std::string> ColumnTexts(TDataSet& DataSet, const std::string& Column);

}  // namespace sqltest
