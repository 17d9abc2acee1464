// TlumBlobStream: the stream through which a BLOB field of an in-memory table is read and
// written.
//
// Reading copies the field's value of the active record into the stream (a buffer copy without
// a value of its own reads the stored record's, which must still be the same record). Writing
// collects the new value; Close stores it in the active record (the new value is made first,
// so a failure leaves the old one in place) and may raise. Destroying a stream that was not
// closed stores the value all the same and hands a failure to the runtime's exception hook.
//
// The stream belongs to its creator and must not outlive the table's record buffers. Not
// thread-safe.
#pragma once

#include "memtable/lum_types.h"
#include "platform/data/field.h"
#include "platform/rtl/streams.h"

namespace memtable {

class TlumBlobStream : public TMemoryStream {
 public:
  TlumBlobStream(TField* Field, TBlobStreamMode Mode);
  ~TlumBlobStream() override;
  TlumBlobStream(const TlumBlobStream&) = delete;
  TlumBlobStream& operator=(const TlumBlobStream&) = delete;

  int64_t Write(const void* Buffer, int64_t Count) override;
  void SetSize(int64_t NewSize) override;
  bool Modified() const { return modified_; }
  // Stores a written value in the record; nothing when nothing was written.
  void Close();

 private:
  TField* field_;
  int32_t fieldNo_;
  TlumCustomMemTable* table_;
  TBlobStreamMode mode_;
  bool modified_ = false;
  TlumRecord* work_ = nullptr;
  TlumRecord* stored_ = nullptr;
};

}  // namespace memtable
