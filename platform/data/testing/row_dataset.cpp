/*
 * Walks the cursor over rows that a descendant supplies through RowTotal, RowShows and FillRow,
 * and handles the parts of a record buffer that do not depend on the stored values. WalkToRecord
 * settles the position first, then fills the buffer and computes its calculated fields.
 */
#include "platform/data/testing/row_dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/data/fields.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/exceptions.h"

namespace datatest {

TGetResult TRowDataSet::WalkToRecord(TRecordBuffer B, TGetMode GetMode) {
  const int32_t count = RowTotal();
  switch (GetMode) {
    case gmCurrent:
      // The position may stand outside the rows or on one that no longer shows, so staying put can
      // fail too.
      if (pos_ < 0) return grBOF;
      if (pos_ >= count || !RowShows(pos_)) return grEOF;
      break;
    case gmNext: {
      // From -1 the search starts at row 0. If row 0 is hidden and row 1 shows, p ends at 1.
      int32_t p = std::max(pos_, -1) + 1;
      while (p < count && !RowShows(p)) ++p;
      if (p >= count) {
        pos_ = count;
        return grEOF;
      }
      pos_ = p;
      break;
    }
    case gmPrior: {
      // Clamping to the count keeps the index valid when the position lies past the last row: with
      // 3 rows the search starts at row 2.
      int32_t p = std::min(pos_, count) - 1;
      while (p >= 0 && !RowShows(p)) --p;
      if (p < 0) {
        pos_ = -1;
        return grBOF;
      }
      pos_ = p;
      break;
    }
  }
  // The row goes in first, because the calculation reads its values.
  FillRow(AsRowBuffer(B), pos_);
  GetCalcFields(B);
  return grOK;
}

bool TRowDataSet::FilterAccepts() {
  const TDataSetState saved = SetTempState(dsFilter);
  bool accept = true;
  try {
    OnFilterRecord()(this, accept);
  } catch (...) {
    // The handler may throw, and the dataset must not be left in the filter state.
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return accept;
}

bool TRowDataSet::GetCalcFieldData(const TRowBuffer& B, TField* Field, void* Dest) {
  const auto offset = static_cast<size_t>(Field->Offset());
  if (B.Calc[offset] == 0) return false;
  // A null Dest only asks whether there is a value.
  if (Dest != nullptr) {
    std::memcpy(Dest, &B.Calc[offset + 1], static_cast<size_t>(Field->DataSize()));
  }
  return true;
}

void TRowDataSet::SetCalcFieldData(TRowBuffer& B, TField* Field, const void* Source) {
  const auto offset = static_cast<size_t>(Field->Offset());
  B.Calc[offset] = Source != nullptr ? 1 : 0;
  if (Source != nullptr) {
    std::memcpy(&B.Calc[offset + 1], Source, static_cast<size_t>(Field->DataSize()));
  }
}

void TRowDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  // The virtual destructor lets this free a descendant's larger buffer.
  delete AsRowBuffer(Buffer);
  Buffer = nullptr;
}

void TRowDataSet::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
  StoreLE<int32_t>(Data, AsRowBuffer(Buffer)->Id);
}

void TRowDataSet::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
  AsRowBuffer(Buffer)->Id = LoadLE<int32_t>(Data);
}

TBookmarkFlag TRowDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return AsRowBuffer(Buffer)->Flag;
}

void TRowDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  AsRowBuffer(Buffer)->Flag = Value;
}

void TRowDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  std::vector<uint8_t>& calc = AsRowBuffer(Buffer)->Calc;
  std::fill(calc.begin(), calc.end(), 0);
}

void TRowDataSet::InternalHandleException() {
  HandleCurrentApplicationException();
}

TWriteBackBlobStream::TWriteBackBlobStream(const std::optional<std::string>& Value,
                                           TBlobStreamMode Mode, TStore Store)
    : mode_(Mode), store_(std::move(Store)) {
  if (Mode == bmWrite || !Value.has_value() || Value->empty()) return;
  WriteBuffer(Value->data(), static_cast<int64_t>(Value->size()));
  // Writing moved the position to the end; readers have to start at the first byte.
  SetPosition(0);
}

TWriteBackBlobStream::~TWriteBackBlobStream() {
  if (mode_ == bmRead) return;
  std::string bytes(static_cast<size_t>(Size()), '\0');
  if (!bytes.empty()) std::memcpy(bytes.data(), Memory(), bytes.size());
  // An empty stream is stored as null, so an empty string does not survive as a value.
  store_(bytes.empty() ? std::nullopt : std::optional<std::string>(std::move(bytes)));
}

}  // namespace datatest
