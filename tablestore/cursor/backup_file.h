// The layout of a database backup file (docs/formats/backup.md): a header naming the tables,
// then one section per table holding the parts of its data, index and BLOB files.
//
// The encoders give the exact bytes of the header and of a section's item headers; the reader
// takes them back from an open backup file, checking every count, length and size against what
// the file holds, so that a truncated or foreign file gives an engine error and never a crash or
// a runaway allocation. Parts themselves are written and read by the engine's stream copies.
//
// Plain functions and a reader bound to one open file for one pass; not shared between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"
#include "tablestore/storage/lib/md5.h"

namespace tablestore {

class TEngineFile;

// The format version a backup file carries: 4.09 as a Currency (scaled by 10,000).
constexpr int64_t kBackupFormatVersion = 40900;
// The longest text item: a length byte and up to 255 characters.
constexpr size_t kMaxBackupText = 255;

struct TBackupHeader {
  TMD5Digest Signature{};
  int64_t Version = kBackupFormatVersion;
  // Local date and time as a day count.
  TDateTime BackupTime = 0;
  std::string Description;
  // Base names: without directory and data extension.
  std::vector<std::string> Tables;
};

// A length byte and the text's first 255 characters.
std::vector<uint8_t> EncodeBackupText(const std::string& Text);
std::vector<uint8_t> EncodeBackupHeader(const TBackupHeader& Header);
// A part's item header: its file name, (for the data part) the BLOB field count, and the size of
// the file it stands for.
std::vector<uint8_t> EncodeBackupPartHeader(const std::string& FileName, const int32_t* BlobCount,
                                            int64_t Size);

// Reads the items of a backup file at the file's position. Every failure raises through Fail,
// which names the backup file: 12036 for a foreign signature or an impossible count or size, and
// the short read of the file (9217) for a file that ends too soon.
class TBackupReader {
 public:
  using TFail = std::function<void(uint16_t Code)>;

  TBackupReader(TEngineFile& File, TFail Fail);

  // The header; the signature must be the engine's current or default one.
  TBackupHeader ReadHeader();
  std::string ReadText();
  int32_t ReadInt32();
  // A part's size: 0 or more.
  int64_t ReadSize();
  // A section's BLOB field count: 0 or more.
  int32_t ReadBlobCount();

 private:
  void ReadBytes(void* Buffer, int32_t Count);
  int64_t Remaining();
  [[noreturn]] void Refuse(uint16_t Code);

  TEngineFile& file_;
  TFail fail_;
};

}  // namespace tablestore
