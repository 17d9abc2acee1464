/*
 * Converts log entries to and from a fixed-size binary record. Both directions go through the same
 * table of byte offsets, numbers as little-endian and texts as bounded short strings, so a change
 * to a field's place or width must be made in the encoder and the decoder together.
 */
#include "tablestore/server/server_log.h"

#include <span>

#include "platform/rtl/short_string.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// A text field takes its capacity plus one byte: the message starts at 10 and holds 255
// characters, so the next field starts at 10 + 256 = 266.
constexpr size_t kDateTimeAt = 0;
constexpr size_t kCategoryAt = 8;
constexpr size_t kKindAt = 9;
constexpr size_t kMessageAt = 10;
constexpr size_t kServerVersionAt = 266;
constexpr size_t kClientVersionAt = 274;
constexpr size_t kAddressAt = 282;
constexpr size_t kEncryptedAt = 343;
constexpr size_t kUserAt = 344;
constexpr size_t kRequestCodeAt = 375;
constexpr size_t kRequestNameAt = 377;
constexpr size_t kThreadIdAt = 408;
constexpr size_t kSessionAt = 412;
// Checks only the end of the layout, 412 + 4 = 416; an overlap between earlier fields would still
// compile.
static_assert(kSessionAt + 4 == kServerLogRecordSize);

// Capacity must match the field's width in the offset table, since nothing here checks that At +
// Capacity + 1 stays inside the field.
template <size_t Capacity>
void PutText(TServerLogRecord& Record, size_t At, const std::string& Text) {
  ShortString<Capacity>(Text).Encode(std::span<uint8_t>(Record.data() + At, Capacity + 1));
}

template <size_t Capacity>
std::string GetText(const TServerLogRecord& Record, size_t At) {
  ShortString<Capacity> text;
  ShortString<Capacity>::Decode(std::span<const uint8_t>(Record.data() + At, Capacity + 1), text);
  return text.Str();
}

}  // namespace

TServerLogRecord EncodeLogRecord(const TLogEntry& Entry) {
  TServerLogRecord record{};
  WriteLE<double>(record.data() + kDateTimeAt, Entry.DateTime);
  record[kCategoryAt] = Entry.Category;
  record[kKindAt] = Entry.Kind;
  PutText<255>(record, kMessageAt, Entry.Message);
  WriteLE<int64_t>(record.data() + kServerVersionAt, Entry.ServerVersion);
  WriteLE<int64_t>(record.data() + kClientVersionAt, Entry.ClientVersion);
  PutText<60>(record, kAddressAt, Entry.ClientAddress);
  record[kEncryptedAt] = Entry.Encrypted ? 1 : 0;
  PutText<30>(record, kUserAt, Entry.UserName);
  WriteLE<uint16_t>(record.data() + kRequestCodeAt, Entry.RequestCode);
  PutText<30>(record, kRequestNameAt, RequestCodeName(Entry.RequestCode));
  WriteLE<uint32_t>(record.data() + kThreadIdAt, Entry.ThreadId);
  WriteLE<int32_t>(record.data() + kSessionAt, Entry.SessionHandle);
  return record;
}

TLogEntry DecodeLogRecord(const TServerLogRecord& Record, std::string* RequestName) {
  TLogEntry entry;
  entry.DateTime = ReadLE<double>(Record.data() + kDateTimeAt);
  entry.Category = Record[kCategoryAt];
  entry.Kind = Record[kKindAt];
  entry.Message = GetText<255>(Record, kMessageAt);
  entry.ServerVersion = ReadLE<int64_t>(Record.data() + kServerVersionAt);
  entry.ClientVersion = ReadLE<int64_t>(Record.data() + kClientVersionAt);
  entry.ClientAddress = GetText<60>(Record, kAddressAt);
  // Any nonzero byte reads as true, though the encoder writes only 1.
  entry.Encrypted = Record[kEncryptedAt] != 0;
  entry.UserName = GetText<30>(Record, kUserAt);
  entry.RequestCode = ReadLE<uint16_t>(Record.data() + kRequestCodeAt);
  // The name comes from the record's own bytes, not from a lookup of the code, and is skipped when
  // the caller passes null.
  if (RequestName != nullptr) *RequestName = GetText<30>(Record, kRequestNameAt);
  entry.ThreadId = ReadLE<uint32_t>(Record.data() + kThreadIdAt);
  entry.SessionHandle = ReadLE<int32_t>(Record.data() + kSessionAt);
  return entry;
}

}  // namespace tablestore
