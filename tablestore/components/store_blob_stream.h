// TStoreBlobStream: the stream through which controls and code read and write one BLOB field
// (memo, graphic, binary) of the current record of a table-store dataset. It opens the field's
// BLOB in the dataset's cursor for as long as it lives and moves its own position over it;
// changes go into the cursor's open BLOB and reach the table when the record is posted.
//
// A stream made while the field is already written in this edit shares the BLOB the earlier
// stream left open. A stream on a dataset without a current record opens nothing: it reads and
// writes nothing. Not thread-safe. Construction raises "Field '%s' cannot be modified" and
// "Table is not in edit or insert mode" for a write that is not allowed, and the engine's error
// when the BLOB cannot be opened (a record changed by another session is read again first, at
// most ten times). The destructor hands its failures to the dataset's exception handling.
#pragma once

#include <cstdint>

#include "platform/data/db_types.h"
#include "platform/rtl/streams.h"

class TBlobField;
class TField;

namespace tablestore {

class TStoreBaseDataSet;

class TStoreBlobStream : public TStream {
 public:
  // Field must be a BLOB field of a table-store dataset (else EInvalidCast).
  TStoreBlobStream(TField* Field, TBlobStreamMode Mode);
  ~TStoreBlobStream() override;
  TStoreBlobStream(const TStoreBlobStream&) = delete;
  TStoreBlobStream& operator=(const TStoreBlobStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  // Count, or 0 when nothing was opened or the stream was made for reading.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // No bounds: reads past the end give fewer bytes.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Grows with zero bytes or cuts; the same size changes nothing.
  void SetSize(int64_t NewSize) override;
  int64_t Size() override { return GetBlobSize(); }
  // Cuts the BLOB at the position.
  void Truncate();
  int32_t GetBlobSize();
  bool Opened() const { return opened_; }
  bool Modified() const { return modified_; }

 private:
  // Position as the cursor takes it; false for a negative position or one past 32 bits.
  bool CursorPosition(int32_t& Offset) const;

  TBlobField* field_;
  TStoreBaseDataSet* dataset_;
  TBlobStreamMode mode_;
  uint8_t* record_ = nullptr;
  int32_t fieldNo_ = 0;
  bool opened_ = false;
  bool modified_ = false;
  int64_t position_ = 0;
};

}  // namespace tablestore
