// A file mapped into memory, read and written like a stream, and the temporary files the query
// engine keeps its file-backed sort lists and result sets in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sqlquery {

// Open modes of TMemMapFile: read-only, read-write, or a new empty file (truncating an old one).
inline constexpr uint16_t kMemMapReadOnly = 0;
inline constexpr uint16_t kMemMapReadWrite = 2;
inline constexpr uint16_t kMemMapCreate = 0xFFFF;

// Owns the open file and its mapping; not thread-safe. Every access is checked against the
// mapped size: reading or writing past it raises EDataSetQueryError "Position beyond EOF" and
// touches nothing. Failures to open or map raise EDataSetQueryError as well.
class TMemMapFile {
 public:
  // Opens `file_name` by `mode` and maps `max_size` bytes (the whole file when 0), growing a
  // writable file to that size with its disk space reserved ("Failed to create file mapping"
  // when the disk cannot hold it). With `map_now` false the view is mapped at the first access.
  TMemMapFile(std::string FileName, bool MapNow, int32_t MaxSize, uint16_t Mode);
  ~TMemMapFile();
  TMemMapFile(const TMemMapFile&) = delete;
  TMemMapFile& operator=(const TMemMapFile&) = delete;

  void Read(void* Buffer, int32_t Count);
  void Write(const void* Buffer, int32_t Count);
  void Seek(int32_t Offset) { position_ = Offset; }
  // The size of the mapping: MaxSize when given, else the file's size when it was opened.
  int32_t Size() const { return maxSize_ != 0 ? maxSize_ : fileSize_; }
  void Unmap();

  const std::string& FileName() const { return fileName_; }
  int32_t MaxSize() const { return maxSize_; }
  int32_t FileSize() const { return fileSize_; }
  uint16_t Mode() const { return mode_; }
  int32_t Position() const { return position_; }
  // The end of the furthest write so far.
  int32_t VirtualSize() const { return virtualSize_; }

 private:
  void MapView();
  void CheckRange(int32_t Count) const;

  std::string fileName_;
  int32_t maxSize_;
  int32_t fileSize_ = 0;
  uint16_t mode_;
  int fd_ = -1;
  uint8_t* view_ = nullptr;
  int32_t position_ = 0;
  int32_t virtualSize_ = 0;
};

// A new, empty file with a unique name made from `prefix` in the system's temporary folder (the
// TMPDIR environment variable, else /tmp); returns its path. Raises EDataSetQueryError when no
// file can be made.
std::string GetTemporaryFileName(const std::string& Prefix);

}  // namespace sqlquery
