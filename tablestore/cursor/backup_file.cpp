/*
 * Turns the header and part item headers of a backup into little-endian bytes, and reads them back
 * item by item. The encoders only build byte vectors and touch no file. The reader's public
 * methods all draw on ReadBytes, which moves the one shared file position on, so they must be
 * called in the order the items were written. A failed check ends in Refuse, which does not
 * return.
 */
#include "tablestore/cursor/backup_file.h"

#include <algorithm>
#include <utility>

#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

template <typename T>
void Append(std::vector<uint8_t>& Bytes, T Value) {
  uint8_t raw[sizeof(T)];
  WriteLE<T>(raw, Value);
  Bytes.insert(Bytes.end(), raw, raw + sizeof(T));
}

void AppendBytes(std::vector<uint8_t>& Bytes, const std::vector<uint8_t>& More) {
  Bytes.insert(Bytes.end(), More.begin(), More.end());
}

}  // namespace

// An empty text still takes one byte, the zero length.
std::vector<uint8_t> EncodeBackupText(const std::string& Text) {
  const size_t length = std::min(Text.size(), kMaxBackupText);
  std::vector<uint8_t> bytes;
  bytes.reserve(length + 1);
  // The cut to 255 keeps this cast exact: an uncut length of 300 would wrap to 44 and misplace
  // every later item.
  bytes.push_back(static_cast<uint8_t>(length));
  bytes.insert(bytes.end(), Text.begin(), Text.begin() + static_cast<std::ptrdiff_t>(length));
  return bytes;
}

// The order of the fields must match ReadHeader. With an empty description and the single table
// "abc", 8 + 8 + 1 + 4 + 4 = 25 bytes follow the signature.
std::vector<uint8_t> EncodeBackupHeader(const TBackupHeader& Header) {
  std::vector<uint8_t> bytes(Header.Signature.begin(), Header.Signature.end());
  Append<int64_t>(bytes, Header.Version);
  Append<double>(bytes, Header.BackupTime);
  AppendBytes(bytes, EncodeBackupText(Header.Description));
  Append<int32_t>(bytes, static_cast<int32_t>(Header.Tables.size()));
  for (const std::string& name : Header.Tables) AppendBytes(bytes, EncodeBackupText(name));
  return bytes;
}

// A null BlobCount leaves its four bytes out with no marker, so the reading side must know from
// the kind of part whether to call ReadBlobCount before ReadSize.
std::vector<uint8_t> EncodeBackupPartHeader(const std::string& FileName, const int32_t* BlobCount,
                                            int64_t Size) {
  std::vector<uint8_t> bytes = EncodeBackupText(FileName);
  if (BlobCount != nullptr) Append<int32_t>(bytes, *BlobCount);
  Append<int64_t>(bytes, Size);
  return bytes;
}

// ---- TBackupReader
// -------------------------------------------------------------------------------

TBackupReader::TBackupReader(TEngineFile& File, TFail Fail) : file_(File), fail_(std::move(Fail)) {}

void TBackupReader::Refuse(uint16_t Code) {
  fail_(Code);
  // Fail always raises; this keeps a faulty one from going on with bad input.
  DataEngine()->RaiseError(Code);
}

// Seeking by zero from the current place yields the position without moving it.
int64_t TBackupReader::Remaining() {
  const int64_t position = file_.Seek(kSeekFromCurrent, 0);
  return file_.GetSize() - position;
}

void TBackupReader::ReadBytes(void* Buffer, int32_t Count) {
  if (file_.Read(Buffer, Count, true) != Count) Refuse(STORE_READERR);
}

std::string TBackupReader::ReadText() {
  uint8_t length = 0;
  ReadBytes(&length, 1);
  std::string text(length, '\0');
  if (length > 0) ReadBytes(text.data(), length);
  return text;
}

int32_t TBackupReader::ReadInt32() {
  uint8_t raw[4];
  ReadBytes(raw, 4);
  return ReadLE<int32_t>(raw);
}

int64_t TBackupReader::ReadSize() {
  uint8_t raw[8];
  ReadBytes(raw, 8);
  const int64_t size = ReadLE<int64_t>(raw);
  if (size < 0) Refuse(STORE_BADSIGNATURE);
  return size;
}

int32_t TBackupReader::ReadBlobCount() {
  const int32_t count = ReadInt32();
  if (count < 0) Refuse(STORE_BADSIGNATURE);
  return count;
}

TBackupHeader TBackupReader::ReadHeader() {
  TBackupHeader header;
  ReadBytes(header.Signature.data(), static_cast<int32_t>(header.Signature.size()));
  if (!DataEngine()->IsAcceptedSignature(header.Signature)) Refuse(STORE_BADSIGNATURE);
  uint8_t raw[8];
  ReadBytes(raw, 8);
  header.Version = ReadLE<int64_t>(raw);
  ReadBytes(raw, 8);
  header.BackupTime = ReadLE<double>(raw);
  header.Description = ReadText();
  // With 10 bytes left, a count of 11 is refused here, before it can size the reserve below.
  const int32_t count = ReadInt32();
  // Every name takes at least its length byte.
  if (count < 0 || count > Remaining()) Refuse(STORE_BADSIGNATURE);
  header.Tables.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) header.Tables.push_back(ReadText());
  return header;
}

}  // namespace tablestore
