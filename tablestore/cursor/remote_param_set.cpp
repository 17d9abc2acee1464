/*
 * Converts parameter sets between a record in memory and the parameters of a frame, and prepares a
 * received set for local use. Writing checks the whole set first, then sends the count, the
 * descriptors and the values; reading takes them in that order, because the descriptors determine
 * the record's layout. A BLOB slot's reference changes meaning on the way: an index into Blobs in
 * memory, zero on the wire, a new index after reading, and a view's handle in the record that
 * RecordWithBlobViews returns.
 */
#include "tablestore/cursor/remote_param_set.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tablestore/expr/custom_function_call.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

// A BLOB value: the has-value byte, the int32 length and the int32 reference.
constexpr size_t kBlobValueSize = 9;
// The data size a BLOB's descriptor must state: length and reference, without the has-value byte.
constexpr size_t kBlobDataSize = 8;

// Raises through the engine when there is one; the throw covers the case without an engine, so
// control never returns to the caller.
[[noreturn]] void RaiseBrokenSet() {
  if (TDataEngine* engine = DataEngine()) engine->RaiseError(STORE_UNCOMPRESS);
  throw EStoreEngineError(STORE_UNCOMPRESS, MakeErrorContext(STORE_UNCOMPRESS, {}));
}

[[noreturn]] void RaiseBadBlobReference() {
  if (TDataEngine* engine = DataEngine()) engine->RaiseError(STORE_INVALIDBLOBHANDLE);
  throw EStoreEngineError(STORE_INVALIDBLOBHANDLE,
                          MakeErrorContext(STORE_INVALIDBLOBHANDLE, {}));
}

// The next parameter, which must hold exactly Count bytes.
void ReadExact(TFrameReader& Reader, void* Into, int32_t Count) {
  if (Reader.ReadParam(Into, Count) != Count) RaiseBrokenSet();
}

bool IsBlob(const FieldDescriptor& Descriptor) {
  return Descriptor.FieldType() == kFieldTypeBlob;
}

// The bytes a descriptor's value takes: its data size and the has-value byte.
size_t ValueSize(const FieldDescriptor& Descriptor) {
  // A value with a data size of 4 takes 5 bytes, both in the record and on the wire.
  return static_cast<size_t>(Descriptor.DataSize()) + 1;
}

// The record the descriptors lay out: each value inside it, none over another, a BLOB value of
// exactly its 9 bytes. Its size; 15002 otherwise.
size_t CheckedRecordSize(std::span<const FieldDescriptor> Descriptors) {
  std::vector<std::pair<size_t, size_t>> spans;
  spans.reserve(Descriptors.size());
  for (const FieldDescriptor& descriptor : Descriptors) {
    if (IsBlob(descriptor) && descriptor.DataSize() != kBlobDataSize) RaiseBrokenSet();
    spans.emplace_back(descriptor.Offset(), descriptor.Offset() + ValueSize(descriptor));
  }
  // Sorted by start, the values need comparing only with their neighbours. With data size 4 at
  // offset 0 the first value covers bytes 0 to 4, so a next one at offset 5 is accepted and one at
  // 4 is refused.
  std::sort(spans.begin(), spans.end());
  size_t end = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i > 0 && spans[i].first < spans[i - 1].second) RaiseBrokenSet();
    end = std::max(end, spans[i].second);
  }
  return end;
}

}  // namespace

void WriteParamSet(TFrameWriter& Writer, std::span<const FieldDescriptor> Descriptors,
                   std::span<const uint8_t> Record, const TBlobDataProc& BlobData) {
  if (Descriptors.size() > static_cast<size_t>(kMaxParamSetValues)) RaiseBrokenSet();
  // Everything is checked and gathered before the first byte is written.
  std::vector<std::span<const uint8_t>> blobs(Descriptors.size());
  for (size_t i = 0; i < Descriptors.size(); ++i) {
    const FieldDescriptor& descriptor = Descriptors[i];
    const size_t offset = descriptor.Offset();
    // A BLOB counts with its fixed 9 bytes whatever its descriptor says, because the length at +1
    // and the reference at +5 are read from the slot. In a record of 20 bytes a BLOB at offset 11
    // just fits, and one at 12 raises.
    const size_t size = IsBlob(descriptor) ? kBlobValueSize : ValueSize(descriptor);
    if (offset + size > Record.size()) RaiseBrokenSet();
    // The length and reference of an absent BLOB are not looked at, so they may hold anything; it
    // goes out with length 0 and an empty data parameter.
    if (!IsBlob(descriptor) || Record[offset] == 0) continue;
    const int32_t length = ReadLE<int32_t>(Record.data() + offset + 1);
    if (length < 0) RaiseBrokenSet();
    // A present but empty BLOB needs no lookup, so its reference may be invalid.
    if (length == 0) continue;
    const std::span<const uint8_t> data = BlobData(Record.data() + offset);
    if (data.size() < static_cast<size_t>(length)) RaiseBrokenSet();
    // The source may hold more than the slot's length; only that many bytes are sent.
    blobs[i] = data.first(static_cast<size_t>(length));
  }
  Writer.WriteValue<uint16_t>(static_cast<uint16_t>(Descriptors.size()));
  for (const FieldDescriptor& descriptor : Descriptors) {
    Writer.WriteParam(descriptor.Bytes().data(), FieldDescriptor::kSize);
  }
  for (size_t i = 0; i < Descriptors.size(); ++i) {
    const FieldDescriptor& descriptor = Descriptors[i];
    const uint8_t* value = Record.data() + descriptor.Offset();
    if (!IsBlob(descriptor)) {
      Writer.WriteParam(value, static_cast<int32_t>(ValueSize(descriptor)));
      continue;
    }
    // The reference means nothing to the receiver; the length is that of the data that follows.
    uint8_t slot[kBlobValueSize] = {};
    // Keeps an absent BLOB distinct from an empty one, as both travel with length 0.
    slot[0] = value[0];
    WriteLE<int32_t>(slot + 1, static_cast<int32_t>(blobs[i].size()));
    Writer.WriteParam(slot, kBlobValueSize);
    // Written even when empty, since the reader expects a data parameter after every BLOB slot.
    Writer.WriteParam(blobs[i].data(), static_cast<int32_t>(blobs[i].size()));
  }
}

void WriteParamSet(TFrameWriter& Writer, const TServerProcedureData& Data) {
  WriteParamSet(Writer, Data.Descriptors, Data.Record,
                [&Data](const uint8_t* Slot) -> std::span<const uint8_t> {
                  // The reference follows the has-value byte and the 4-byte length, hence +5.
                  const uint32_t index = ReadLE<uint32_t>(Slot + 5);
                  if (index >= Data.Blobs.size()) RaiseBadBlobReference();
                  return Data.Blobs[index];
                });
}

void ReadParamSet(TFrameReader& Reader, TServerProcedureData& Data) {
  Data.Clear();
  try {
    const uint16_t count = Reader.ReadValue<uint16_t>();
    // Tested before the resize, so an announced count cannot make the list grow past 1024
    // descriptors.
    if (count > kMaxParamSetValues) RaiseBrokenSet();
    Data.Descriptors.resize(count);
    for (FieldDescriptor& descriptor : Data.Descriptors) {
      ReadExact(Reader, descriptor.Bytes().data(), FieldDescriptor::kSize);
    }
    // Sized only once all descriptors are in; the check guarantees that every value written below
    // stays inside the record. Gaps between values remain zero.
    Data.Record.assign(CheckedRecordSize(Data.Descriptors), 0);
    for (const FieldDescriptor& descriptor : Data.Descriptors) {
      uint8_t* value = Data.Record.data() + descriptor.Offset();
      const auto size = static_cast<int32_t>(ValueSize(descriptor));
      ReadExact(Reader, value, size);
      if (!IsBlob(descriptor)) continue;
      const int32_t length = ReadLE<int32_t>(value + 1);
      std::vector<uint8_t> bytes = Reader.ReadBytes(kMaxFrameSize);
      // The sign is tested first, as a negative length would turn into a huge size in the cast.
      if (length < 0 || bytes.size() != static_cast<size_t>(length)) RaiseBrokenSet();
      // Replaces the reference that arrived with the index the bytes are about to get, so it must
      // precede the push_back. Absent BLOBs take an entry too: the second BLOB descriptor gets
      // index 1 even when the first has no value.
      WriteLE<uint32_t>(value + 5, static_cast<uint32_t>(Data.Blobs.size()));
      Data.Blobs.push_back(std::move(bytes));
    }
  } catch (...) {
    Data.Clear();
    throw;
  }
}

std::vector<uint8_t> RecordWithBlobViews(const TServerProcedureData& Data,
                                         std::vector<std::unique_ptr<TExternalValueView>>& Views) {
  // The references are replaced in a copy; Data keeps its indexes and can still be written by
  // WriteParamSet.
  std::vector<uint8_t> record = Data.Record;
  for (const FieldDescriptor& descriptor : Data.Descriptors) {
    if (!IsBlob(descriptor)) continue;
    const size_t offset = descriptor.Offset();
    // A slot that is absent, reaches past the record or has another data size is left as it was,
    // without an error and without a view.
    if (offset + kBlobValueSize > record.size() || record[offset] == 0 ||
        descriptor.DataSize() != kBlobDataSize) {
      continue;
    }
    const uint32_t index = ReadLE<uint32_t>(&record[offset + 5]);
    if (index >= Data.Blobs.size()) RaiseBadBlobReference();
    const std::vector<uint8_t>& blob = Data.Blobs[index];
    Views.push_back(
        std::make_unique<TExternalValueView>(blob.data(), static_cast<int32_t>(blob.size())));
    // The slot's length is not rewritten here; only the reference changes, from index to handle.
    WriteLE<uint32_t>(&record[offset + 5], Views.back()->Handle());
  }
  return record;
}

}  // namespace tablestore
