/*
 * Implements byte streams over memory, strings and POSIX files behind one set of calls. Each
 * concrete stream supplies Read, Write, Seek and SetSize, and the base class builds positions,
 * sizes, all-or-error transfers and copying on top of them. Read and Write report a short transfer
 * by their count, which ReadBuffer and WriteBuffer turn into exceptions. The memory and string
 * streams share the Block helpers, which work on a container and a position kept beside it; the
 * file stream leaves the position to its descriptor.
 */
#include "platform/rtl/streams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/native_path.h"

namespace {

// The largest block CopyFrom moves at once.
constexpr int64_t kCopyBlock = 64 * 1024;

// Turns an offset and origin into an absolute position. A result past the end or below zero is
// returned as it is: Readable and WriteEnd then decide what can be transferred there.
int64_t SeekTarget(int64_t Offset, TSeekOrigin Origin, int64_t Position, int64_t Size) {
  int64_t base = 0;
  switch (Origin) {
    case soBeginning:
      base = 0;
      break;
    case soCurrent:
      base = Position;
      break;
    case soEnd:
      base = Size;
      break;
    default:
      throw EStreamError("Invalid stream seek origin");
  }
  // Compares against the limit minus Offset, because adding first would be signed overflow, which
  // is undefined. The sign tests keep the subtraction itself from overflowing.
  if ((Offset > 0 && base > std::numeric_limits<int64_t>::max() - Offset) ||
      (Offset < 0 && base < std::numeric_limits<int64_t>::min() - Offset)) {
    throw EStreamError("Invalid stream position");
  }
  return base + Offset;
}

// Bytes available to read at Position of a block of Size bytes, at most Count.
int64_t Readable(int64_t Position, int64_t Size, int64_t Count) {
  // A position past the end, which Seek permits, reads as the end of the data rather than giving a
  // negative length.
  if (Count <= 0 || Position < 0 || Position >= Size) return 0;
  return std::min(Count, Size - Position);
}

// The end position of a write of Count bytes at Position, or -1 when none can happen.
int64_t WriteEnd(int64_t Position, int64_t Count) {
  if (Count <= 0 || Position < 0) return -1;
  // Tested before the addition so that the sum cannot overflow.
  if (Position > std::numeric_limits<int64_t>::max() - Count) return -1;
  return Position + Count;
}

// Growth fills the new bytes with zeros. Allocation failures from the container leave as
// EOutOfMemory, so callers meet the runtime's own exception types.
template <class Container>
void ResizeBlock(Container& Data, int64_t NewSize) {
  if (NewSize < 0) throw EStreamError("Invalid stream size");
  try {
    Data.resize(static_cast<size_t>(NewSize));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  } catch (const std::length_error&) {
    throw EOutOfMemory("Out of memory");
  }
}

// The transfers of the streams over a block of memory (a byte vector or a string) that they
// own, with the position kept beside it.
template <class Container>
int64_t BlockRead(const Container& Data, int64_t& Position, void* Buffer, int64_t Count) {
  int64_t n = Readable(Position, static_cast<int64_t>(Data.size()), Count);
  if (n > 0) {
    std::memcpy(Buffer, Data.data() + Position, static_cast<size_t>(n));
    Position += n;
  }
  return n;
}

// Overwrites in place and grows the block when the write ends beyond it. After a seek past the end
// the gap reads as zeros: with 4 bytes held, writing 2 at position 10 gives 12 bytes, 4 to 9 being
// zero.
template <class Container>
int64_t BlockWrite(Container& Data, int64_t& Position, const void* Buffer, int64_t Count) {
  int64_t end = WriteEnd(Position, Count);
  if (end < 0) return 0;
  // Must come before the copy, as resizing may move the data. If it raises, Position is still
  // unchanged.
  if (end > static_cast<int64_t>(Data.size())) ResizeBlock(Data, end);
  std::memcpy(Data.data() + Position, Buffer, static_cast<size_t>(Count));
  Position = end;
  return Count;
}

// Shrinking pulls a position beyond the new end back to it; growing leaves the position alone.
template <class Container>
void BlockSetSize(Container& Data, int64_t& Position, int64_t NewSize) {
  ResizeBlock(Data, NewSize);
  if (Position > NewSize) Position = NewSize;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TStream

void TStream::SetSize(int64_t) {
  throw EStreamError("Stream size cannot be changed");
}

int64_t TStream::Position() {
  return Seek(0, soCurrent);
}

void TStream::SetPosition(int64_t Pos) {
  Seek(Pos, soBeginning);
}

// Measures by seeking to the end and back, so the position is briefly moved and then restored. A
// stream whose Seek calls Size() needs its own Size, or the two would call each other without end.
int64_t TStream::Size() {
  int64_t position = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

// Raises unless the full Count arrives. The bytes that did arrive have already been consumed and
// stored in Buffer. A Count of 0 never reaches Read.
void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

// A Count of 0 means the whole source from its start; a positive Count copies from the source's
// current position. Blocks already written stay written if a later one fails.
int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count < 0) throw EStreamError("Invalid stream size");
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  std::vector<uint8_t> block(static_cast<size_t>(std::min(Count, kCopyBlock)));
  int64_t left = Count;
  // Copying 150000 bytes moves two blocks of 65536 and a last one of 18928.
  while (left > 0) {
    int64_t n = std::min(left, kCopyBlock);
    Source.ReadBuffer(block.data(), n);
    WriteBuffer(block.data(), n);
    left -= n;
  }
  return Count;
}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  return BlockRead(data_, position_, Buffer, Count);
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  return BlockWrite(data_, position_, Buffer, Count);
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  position_ = SeekTarget(Offset, Origin, position_, Size());
  return position_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  BlockSetSize(data_, position_, NewSize);
}

// Clearing alone would keep the capacity, so shrink_to_fit asks for the memory to be given back.
void TMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

// Replaces the contents with the whole source, wherever it was positioned, and ends at position 0.
// The bytes go straight into data_, which must therefore have its final size before the read.
void TMemoryStream::LoadFromStream(TStream& Stream) {
  Stream.SetPosition(0);
  int64_t size = Stream.Size();
  SetSize(size);
  position_ = 0;
  Stream.ReadBuffer(data_.data(), size);
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// Writes the whole contents from the first byte, whatever position_ is, at the target's current
// position; position_ does not move.
void TMemoryStream::SaveToStream(TStream& Stream) {
  Stream.WriteBuffer(data_.data(), Size());
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream file(FileName, fmCreate);
  SaveToStream(file);
}

// ---------------------------------------------------------------------------------------------
// TFileStream

namespace {

// The advisory lock a share mode takes: LOCK_EX, LOCK_SH or 0 for none.
int ShareLock(uint16_t Mode) {
  switch (Mode & 0x00F0) {
    case fmShareCompat:
    case fmShareExclusive:
      return LOCK_EX;
    case fmShareDenyWrite:
    case fmShareDenyRead:
      return LOCK_SH;
    default:
      return 0;
  }
}

// Looks at the access bits alone; -1 marks an unknown access mode, which the constructor refuses.
int OpenFlags(uint16_t Mode) {
  switch (Mode & 0x000F) {
    case fmOpenRead:
      return O_RDONLY;
    case fmOpenWrite:
      return O_WRONLY;
    case fmOpenReadWrite:
      return O_RDWR;
    default:
      return -1;
  }
}

}  // namespace

// Opens, checks, locks and, for fmCreate, empties the file, in that order. The lock is advisory:
// it holds back other openers that use flock, not plain reads and writes.
TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : fileName_(FileName) {
  bool create = Mode == fmCreate;
  int flags = create ? O_RDWR | O_CREAT : OpenFlags(Mode);
  int lock = create ? LOCK_EX : ShareLock(Mode);
  auto fail = [&]() -> void {
    if (create) throw EFCreateError("Cannot create file " + FileName);
    throw EFOpenError("Cannot open file " + FileName);
  };
  if (flags < 0 || (!create && (Mode & 0xFF00) != 0)) fail();
  std::string path = NativeFileName(FileName);
  do {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fail();
  struct stat st;
  // A directory can be opened read-only without error, so it has to be ruled out here.
  bool ok = ::fstat(fd_, &st) == 0 && !S_ISDIR(st.st_mode);
  // LOCK_NB makes a conflicting lock fail at once instead of waiting for its holder.
  if (ok && lock != 0) ok = ::flock(fd_, lock | LOCK_NB) == 0;
  // Truncate only once the lock is held, so that a refused create leaves the file alone.
  if (ok && create) ok = ::ftruncate(fd_, 0) == 0;
  // The destructor does not run when a constructor throws, so the descriptor must be closed here.
  if (!ok) {
    ::close(fd_);
    fd_ = -1;
    fail();
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Repeats until Count bytes are in, since one system call may return fewer or be interrupted by a
// signal. The end of the file and an error both stop the loop, and the count so far is returned.
int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  int64_t done = 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  while (done < Count) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30));
    ssize_t n = ::read(fd_, out + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  int64_t done = 0;
  const auto* in = static_cast<const uint8_t*>(Buffer);
  while (done < Count) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(Count - done, 1 << 30));
    ssize_t n = ::write(fd_, in + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  // An unknown origin was mapped to SEEK_END above, so it must be refused before lseek is called.
  if (Origin != soBeginning && Origin != soCurrent && Origin != soEnd) {
    throw EStreamError("Invalid stream seek origin");
  }
  off_t result = ::lseek(fd_, static_cast<off_t>(Offset), whence);
  if (result < 0) throw EStreamError("Invalid stream position");
  return result;
}

void TFileStream::SetSize(int64_t NewSize) {
  if (NewSize < 0 || ::ftruncate(fd_, static_cast<off_t>(NewSize)) != 0) {
    throw EStreamError("Cannot change the size of file " + fileName_);
  }
  // ftruncate does not move the file offset; left beyond the end, it would make the next write
  // leave a gap of zeros.
  if (Position() > NewSize) Seek(NewSize, soBeginning);
}

// ---------------------------------------------------------------------------------------------
// TStringStream

TStringStream::TStringStream(std::string AString) : data_(std::move(AString)) {}

int64_t TStringStream::Read(void* Buffer, int64_t Count) {
  return BlockRead(data_, position_, Buffer, Count);
}

int64_t TStringStream::Write(const void* Buffer, int64_t Count) {
  return BlockWrite(data_, position_, Buffer, Count);
}

int64_t TStringStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  position_ = SeekTarget(Offset, Origin, position_, Size());
  return position_;
}

void TStringStream::SetSize(int64_t NewSize) {
  BlockSetSize(data_, position_, NewSize);
}

// Returns up to Count characters, fewer near the end, and advances past them.
std::string TStringStream::ReadString(int64_t Count) {
  int64_t n = Readable(position_, Size(), Count);
  // substr throws for a start beyond the end, so it is called only when there is something to
  // read.
  std::string result =
      n > 0 ? data_.substr(static_cast<size_t>(position_), static_cast<size_t>(n)) : std::string();
  position_ += n;
  return result;
}

// Writes the bare characters, with no length or terminator, over what lies at the position,
// growing the text where they run past its end.
void TStringStream::WriteString(const std::string& AString) {
  Write(AString.data(), static_cast<int64_t>(AString.size()));
}
