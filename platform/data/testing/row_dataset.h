// What the small datasets that tests build over rows in memory have in common.
//
// A row dataset keeps its rows in a vector, each with a unique id that is its 4-byte bookmark,
// and its cursor as an index into them (-1 before the first row, the row count after the last).
// This base walks the rows, asks OnFilterRecord about one in the filter state, keeps the
// calculated fields of each record buffer, and answers the bookmark and buffer calls that only
// read the common head of a buffer. A descendant stores the values and says which rows show.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/rtl/streams.h"

namespace datatest {

// The head that every record buffer of a row dataset starts with; a descendant derives its
// buffer from it and creates it in AllocRecordBuffer.
struct TRowBuffer {
  virtual ~TRowBuffer() = default;
  int32_t Id = -1;
  TBookmarkFlag Flag = bfCurrent;
  // Calculated fields: at each field's Offset a has-value byte, then the field's DataSize bytes.
  std::vector<uint8_t> Calc;
};

class TRowDataSet : public TDataSet {
 public:
  using TDataSet::TDataSet;

 protected:
  static TRowBuffer* AsRowBuffer(TRecordBuffer B) { return reinterpret_cast<TRowBuffer*>(B); }

  // The rows the cursor walks over, whether one shows, and copying one into a buffer (its id,
  // its values and the flag bfCurrent).
  virtual int32_t RowTotal() const = 0;
  virtual bool RowShows(int32_t Index) = 0;
  virtual void FillRow(TRowBuffer* B, int32_t Index) = 0;

  // GetRecord's walk: stays on the current row or moves to the next or prior one that shows,
  // fills B from it and computes its calculated fields; grBOF or grEOF (the cursor before the
  // first or after the last row) when there is none.
  TGetResult WalkToRecord(TRecordBuffer B, TGetMode GetMode);
  // OnFilterRecord's answer for the record in the filter buffer, asked in the filter state.
  bool FilterAccepts();
  // A calculated field's value in B (GetFieldData and SetFieldData for a field numbered below 1).
  static bool GetCalcFieldData(const TRowBuffer& B, TField* Field, void* Dest);
  static void SetCalcFieldData(TRowBuffer& B, TField* Field, const void* Source);

  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  void GetBookmarkData(TRecordBuffer Buffer, void* Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const void* Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  void InternalHandleException() override;

  // The cursor: an index into the rows.
  int32_t pos_ = -1;
};

// A BLOB stream over a value held elsewhere (no value for a null one). It starts with the
// value's bytes unless it writes afresh; unless it only reads, it hands its bytes to Store when
// it goes (no value when they are empty).
class TWriteBackBlobStream : public TMemoryStream {
 public:
  using TStore = std::function<void(std::optional<std::string>)>;
  TWriteBackBlobStream(const std::optional<std::string>& Value, TBlobStreamMode Mode, TStore Store);
  ~TWriteBackBlobStream() override;

 private:
  TBlobStreamMode mode_;
  TStore store_;
};

}  // namespace datatest
