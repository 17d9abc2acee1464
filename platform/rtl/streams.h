// Byte streams: the abstract TStream and its memory, file and string forms.
//
// Components read and write BLOBs, settings and text files through these. A stream has a
// position and a size; Read and Write move the position by the bytes they transfer and report
// how many that was, while ReadBuffer and WriteBuffer insist on the whole count and raise
// EReadError or EWriteError on a short transfer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Open modes of TFileStream: one access mode or'ed with one share mode, or fmCreate alone.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFFFF;

// The base of every stream. Not thread-safe: one user at a time.
class TStream {
 public:
  virtual ~TStream() = default;

  // Read and Write transfer up to Count bytes at the position and return how many they did
  // (0 for a negative Count).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Moves the position and returns the new one.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  // Changes the size; the base stream cannot, and raises EStreamError.
  virtual void SetSize(int64_t NewSize);

  int64_t Position();
  void SetPosition(int64_t Pos);
  // The size, found by seeking to the end and back unless a stream knows it directly.
  virtual int64_t Size();

  // Exactly Count bytes or EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position into this stream; Count 0 copies the whole of
  // Source from its beginning. A short read raises EReadError. Returns the bytes copied.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A stream over a growable block of memory that it owns. Positions past the end are allowed:
// reading there gives nothing, writing there fills the gap with zero bytes.
class TMemoryStream : public TStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  // The stream's bytes; valid until the next change of size.
  const void* Memory() const { return data_.data(); }
  void* Memory() { return data_.data(); }
  void Clear();

  // Replace the contents with the whole of the stream or file, position 0.
  void LoadFromStream(TStream& Stream);
  void LoadFromFile(const std::string& FileName);
  // Write the whole contents, whatever the position.
  void SaveToStream(TStream& Stream);
  void SaveToFile(const std::string& FileName);

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// A stream over an open file. The file name is Windows-1252 text with "\" or "/" delimiters.
// Opening fails with EFOpenError "Cannot open file %s", creating with EFCreateError
// "Cannot create file %s". Share modes are whole-file advisory locks, so two streams of this
// or another process that deny each other conflict as the share modes say (fmShareCompat
// and fmShareExclusive deny everything, fmShareDenyWrite and fmShareDenyRead admit only
// other deny-write or deny-read openers, fmShareDenyNone takes no lock). fmCreate creates
// or truncates the file and holds it exclusively. The file is closed by the destructor.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& FileName, uint16_t Mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Raises EStreamError when the file cannot be resized.
  void SetSize(int64_t NewSize) override;

  const std::string& FileName() const { return fileName_; }
  int Handle() const { return fd_; }

 private:
  std::string fileName_;
  int fd_ = -1;
};

// A stream over a byte string (Windows-1252 text or any bytes), with the memory stream's
// rules for positions past the end.
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string AString = std::string());

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  const std::string& DataString() const { return data_; }
  // Up to Count bytes from the position.
  std::string ReadString(int64_t Count);
  void WriteString(const std::string& AString);

 private:
  std::string data_;
  int64_t position_ = 0;
};
