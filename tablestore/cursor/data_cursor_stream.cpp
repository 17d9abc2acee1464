// TDataCursor: table streams, a self-describing binary image of the cursor's records: the
// engine signature digest, the writing engine's version, the field descriptions (type, data
// size, scale, name) and, per record and field, a presence byte and the value (a BLOB as its
// length and bytes).
//
// A stream to load is untrusted: every item is bounds-checked before it is read, each value is
// read at the size the stream declares for its type and converted from there, and a failure
// names what was wrong; the records appended before it stay.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/progress_reporter.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/expr/value_conversion.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

// 4.09 as Currency.
constexpr int64_t kStreamEngineVersion = 40900;
// Streams of engines before 4.02 give data sizes in one byte.
constexpr int64_t kFirstWordSizeVersion = 40200;
constexpr int32_t kMaxStreamFields = 1024;
constexpr size_t kSignatureSize = 16;
constexpr int32_t kMaxStringDataSize = 2 * 512 + 1;
constexpr int32_t kMaxBytesSize = 512;

// One field a stream describes, and the cursor's field it goes to.
struct TStreamField {
  uint8_t Type = 0;
  uint16_t Size = 0;
  uint8_t Scale = 0;
  std::string Name;
  int16_t Number = 0;
};

// Whether a stream may declare the data size for the type: the size the type always has, or
// for strings, bytes and varbytes a size a field can have.
bool PossibleSize(uint8_t Type, uint16_t Size) {
  if (Type == kFieldTypeString) return Size >= 2 && Size <= kMaxStringDataSize;
  if (Type == kFieldTypeBytes || Type == kFieldTypeVarBytes) {
    return Size >= 1 && Size <= kMaxBytesSize;
  }
  if (FieldTypeName(Type).empty()) return false;
  FieldDescriptor field;
  field.SetFieldType(Type);
  SetFieldDataSize(field);
  return field.DataSize() == Size;
}

}  // namespace

// ---- Save
// ----------------------------------------------------------------------------------------------

std::vector<uint8_t> TDataCursor::SaveToStream(bool HasProgressHandler,
                                               const std::function<void(size_t Bytes)>& Growing) {
  RequireOpen();
  if (IsRemote()) return RemoteSaveToStream(HasProgressHandler);
  std::vector<uint8_t> block;
  const auto grow = [&](size_t More) {
    if (Growing) Growing(block.size() + More);
  };
  const auto put = [&](const void* Bytes, size_t Count) {
    const auto* bytes = static_cast<const uint8_t*>(Bytes);
    block.insert(block.end(), bytes, bytes + Count);
  };
  const auto putInt = [&](auto Value) {
    uint8_t bytes[sizeof Value];
    WriteLE(bytes, Value);
    put(bytes, sizeof bytes);
  };
  put(DataEngine()->SignatureDigest().data(), kSignatureSize);
  putInt(kStreamEngineVersion);
  putInt(static_cast<int16_t>(GetFieldCount()));
  for (int32_t position = 1; position <= GetFieldCount(); ++position) {
    const FieldDescriptor& field = GetFieldDefAt(position);
    const std::string name = field.Name();
    putInt(field.FieldType());
    putInt(field.DataSize());
    putInt(field.Scale());
    putInt(static_cast<uint8_t>(name.size()));
    put(name.data(), name.size());
  }
  TProgressReporter progress(*this);
  const int32_t total = GetRecordCount();
  std::vector<uint8_t> record(static_cast<size_t>(recordSize_), 0);
  std::vector<uint8_t> blob;
  int32_t done = 0;
  SetToBegin();
  try {
    while (GetNextRecord(record) == 0) {
      // The record's bytes but its BLOBs', which are told one by one.
      size_t recordBytes = 0;
      for (int32_t position = 1; position <= GetFieldCount(); ++position) {
        const FieldDescriptor& field = GetFieldDefAt(position);
        const bool empty = record[field.Offset()] == 0;
        recordBytes += 1 + (empty                                 ? 0
                            : field.FieldType() == kFieldTypeBlob ? sizeof(int32_t)
                                                                  : field.DataSize());
      }
      grow(recordBytes);
      for (int32_t position = 1; position <= GetFieldCount(); ++position) {
        const FieldDescriptor& field = GetFieldDefAt(position);
        const uint8_t* slot = record.data() + field.Offset();
        putInt(slot[0]);
        if (slot[0] == 0) continue;
        if (field.FieldType() == kFieldTypeBlob) {
          const int32_t size = OpenBlob(position, record, kBlobOpenRead, {.AutoFree = true});
          grow(sizeof(int32_t) + static_cast<size_t>(size));
          blob.resize(static_cast<size_t>(size));
          GetBlob(position, record, 0, size, blob.data());
          FreeBlob(position, record);
          putInt(size);
          put(blob.data(), blob.size());
        } else {
          put(slot + 1, field.DataSize());
        }
      }
      progress.Report(++done, total);
    }
  } catch (...) {
    Quietly([this] { FreeAllBlobs(false); });
    throw;
  }
  progress.Finish();
  return block;
}

// ---- Load
// ----------------------------------------------------------------------------------------------

void TDataCursor::LoadFromStream(std::span<const uint8_t> Stream, bool HasProgressHandler) {
  RequireOpen();
  if (IsRemote()) {
    // The server checks the stream.
    RemoteLoadFromStream(Stream, HasProgressHandler);
    return;
  }
  TProgressReporter progress(*this);
  if (Stream.empty()) {
    progress.Finish();
    return;
  }
  size_t at = 0;
  const auto fail = [&](const char* Text, const std::string& Field = {}) {
    RaiseError(STORE_LOADSTREAMERROR, Field, {}, Text);
  };
  const auto left = [&] { return Stream.size() - at; };
  const uint8_t* bytes = Stream.data();

  if (left() < kSignatureSize ||
      (std::memcmp(bytes, DataEngine()->SignatureDigest().data(), kSignatureSize) != 0 &&
       std::memcmp(bytes, TDataEngine::DefaultSignatureDigest().data(), kSignatureSize) != 0)) {
    fail("Invalid signature in stream data");
  }
  at += kSignatureSize;
  if (left() < sizeof(int64_t)) fail("Invalid engine version number in stream data");
  const int64_t version = ReadLE<int64_t>(bytes + at);
  at += sizeof(int64_t);
  const bool wordSizes = version >= kFirstWordSizeVersion;
  if (left() < sizeof(int16_t)) fail("Invalid field count in stream data");
  const int16_t count = ReadLE<int16_t>(bytes + at);
  at += sizeof(int16_t);
  if (count < 0 || count > kMaxStreamFields) fail("Invalid field count in stream data");
  std::vector<TStreamField> described(static_cast<size_t>(count));
  for (TStreamField& field : described) {
    const size_t sizeBytes = wordSizes ? 2 : 1;
    if (left() < 1 + sizeBytes + 1 + 1) fail("Invalid field definitions in stream data");
    field.Type = bytes[at++];
    field.Size = wordSizes ? ReadLE<uint16_t>(bytes + at) : bytes[at];
    at += sizeBytes;
    field.Scale = bytes[at++];
    const uint8_t length = bytes[at++];
    if (left() < length) fail("Invalid field definitions in stream data");
    field.Name.assign(reinterpret_cast<const char*>(bytes + at), length);
    at += length;
    if (field.Type != kFieldTypeBlob && !PossibleSize(field.Type, field.Size)) {
      fail("Invalid field definitions in stream data");
    }
    field.Number = FieldDefByName(field.Name).FieldNumber();
  }

  std::vector<uint8_t> record(static_cast<size_t>(recordSize_), 0);
  std::vector<uint8_t> value;
  // The records appended join the cursor's range, whatever ends the load.
  struct TRangeAgain {
    TDataCursor& Cursor;
    ~TRangeAgain() {
      Quietly([this] {
        Cursor.RecalcRange();
        Cursor.SetToBegin();
      });
    }
  } rangeAgain{*this};
  try {
    while (at < Stream.size()) {
      InitRecord(record);
      for (const TStreamField& item : described) {
        const FieldDescriptor& field = GetTableFieldDef(item.Number);
        const std::string name = field.Name();
        if (left() < 1) fail("Invalid NULL byte in stream data", name);
        if (bytes[at++] != 1) {
          SetTableFieldValue(item.Number, record, {});
          continue;
        }
        if (field.FieldType() == kFieldTypeBlob) {
          if (item.Type != kFieldTypeBlob) fail("Invalid data value in stream data", name);
          if (left() < sizeof(int32_t)) fail("Invalid BLOB field size in stream data", name);
          const int32_t length = ReadLE<int32_t>(bytes + at);
          at += sizeof(int32_t);
          if (length < 0) fail("Invalid BLOB field size in stream data", name);
          if (left() < static_cast<size_t>(length)) {
            fail("Invalid BLOB data value in stream data", name);
          }
          OpenBlob(item.Number, record, kBlobOpenReadWrite,
                   {.ByTableField = true, .AutoFree = true});
          PutBlob(item.Number, record, 0, length, bytes + at, true);
          at += static_cast<size_t>(length);
          continue;
        }
        // The value at the size the stream declares, converted when it is not the field's own.
        if (item.Type == kFieldTypeBlob) fail("Invalid data value in stream data", name);
        if (left() < item.Size) fail("Invalid data value in stream data", name);
        value.assign(std::max<size_t>(
                         {item.Size, field.DataSize(), static_cast<size_t>(kConversionTextRoom)}),
                     0);
        std::memcpy(value.data(), bytes + at, item.Size);
        at += item.Size;
        if ((item.Type != field.FieldType() || item.Size != field.DataSize()) &&
            !ConvertFieldValue(item.Type, item.Size, item.Scale, value, field.Scale(),
                               field.DataSize(), field.FieldType())) {
          fail("Invalid data value in stream data", name);
        }
        SetTableFieldValue(item.Number, record,
                           std::span<const uint8_t>(value).first(field.DataSize()));
      }
      AppendRecord(record, {.ComputeHash = true});
      FreeAllBlobs(false);
      progress.Report(static_cast<int64_t>(at), static_cast<int64_t>(Stream.size()));
    }
  } catch (...) {
    Quietly([this] { FreeAllBlobs(false); });
    throw;
  }
  progress.Finish();
}

}  // namespace tablestore
