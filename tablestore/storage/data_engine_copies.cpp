// The engine's file copies: backup copies of a table's files, restores, and the copies written
// into and read from a database backup stream. A copy moves a file in 64 KB pieces, plainly or,
// at a compression level above 0, as compressed chunks behind a marker digest and the level.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "tablestore/storage/base_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

// The text whose digest marks a compressed copy (11 characters).
constexpr const char* kCopyMarkerText = "PackedTable";
constexpr int32_t kCopyPiece = 65536;
// A compressed chunk may be a little longer than its piece.
constexpr int32_t kMaxChunk = 2 * kCopyPiece;
constexpr int32_t kCopyHeaderSize = 17;

const TMD5Digest& CopyMarker() {
  static const TMD5Digest digest = [] {
    TMD5Digest d{};
    MD5OfString(kCopyMarkerText, d);
    return d;
  }();
  return digest;
}

// Closes a copy's own handle through the file object when the copy ends, also on failure, so
// that the file is never left open; its registry entry stays.
class THandleCloser {
 public:
  THandleCloser(TBaseFile& File, int32_t Handle) : file_(File), handle_(Handle) {}
  ~THandleCloser() { file_.CloseHandle(handle_); }
  THandleCloser(const THandleCloser&) = delete;
  THandleCloser& operator=(const THandleCloser&) = delete;

 private:
  TBaseFile& file_;
  int32_t handle_;
};

// ---- Copy steps ---------------------------------------------------------------------------------

// A failed step of a copy: the negated engine error code the copy returns.
struct TCopyFailure {
  int32_t Result;
};

// One end of a copy: a file object and the handle through which the copy moves.
struct TCopyEnd {
  TBaseFile& File;
  int32_t Handle;

  // Up to Count bytes; fewer only at the end of the file.
  int32_t ReadSome(void* Buffer, int32_t Count) const {
    const int32_t read = File.Read(Handle, Buffer, Count);
    if (read < 0) throw TCopyFailure{-STORE_READERR};
    return read;
  }
  // Exactly Count bytes: a copy that ends early is damaged.
  void ReadAll(void* Buffer, int32_t Count) const {
    if (ReadSome(Buffer, Count) != Count) throw TCopyFailure{-STORE_READERR};
  }
  void WriteAll(const void* Buffer, int32_t Count) const {
    if (Count > 0 && File.Write(Handle, Buffer, Count) != Count)
      throw TCopyFailure{-STORE_WRITEERR};
  }
  // Ends the file at the current position.
  void SetEnd() const {
    const int32_t result = File.Write(Handle, nullptr, 0);
    if (result < 0) throw TCopyFailure{result == -1 ? -STORE_WRITEERR : result};
  }
  int64_t Position() const { return File.Seek(Handle, kSeekFromCurrent, 0); }
  void MoveTo(int64_t Position) const { File.Seek(Handle, kSeekFromStart, Position); }
};

// The file locks a copy holds while it moves bytes (each file's handles share one file pointer,
// which a seek and its read or write need to themselves), taken in the order given. They are
// given back while the copy's progress is told: a handler may take its time (a server sends the
// percentage to its client, who may read it slowly) and may open tables, and while it runs every
// other thread of the process that reads or writes these files would otherwise wait for it, and
// the engine's registry would be taken after a file's lock. What keeps the copied bytes still is
// not this lock but the callers' table and transaction locks; when they are taken again, each end
// goes back to where the copy left it.
class TCopyLocks {
 public:
  TCopyLocks(const TCopyEnd& First, const TCopyEnd& Second) : ends_{First, Second} { Take(); }
  ~TCopyLocks() { Give(); }
  TCopyLocks(const TCopyLocks&) = delete;
  TCopyLocks& operator=(const TCopyLocks&) = delete;

  template <typename TCall>
  void Outside(TCall&& Call) {
    const int64_t positions[] = {ends_[0].Position(), ends_[1].Position()};
    Give();
    try {
      Call();
    } catch (...) {
      Take();
      throw;
    }
    Take();
    for (size_t i = 0; i < ends_.size(); ++i) ends_[i].MoveTo(positions[i]);
  }

 private:
  void Take() {
    for (const TCopyEnd& end : ends_) end.File.Lock();
  }
  void Give() {
    for (auto end = ends_.rbegin(); end != ends_.rend(); ++end) end->File.Unlock();
  }

  std::array<TCopyEnd, 2> ends_;
};

// Reports the percentage of a copy when it has grown by the step since the last report, outside
// the copy's file locks.
class TCopyProgress {
 public:
  TCopyProgress(const TCopyProgressHandler& Handler, std::string FileName, int32_t Step,
                TCopyLocks& Locks)
      : handler_(Handler), fileName_(std::move(FileName)), step_(Step), locks_(Locks) {}

  void Report(int32_t Percent) const {
    if (handler_) locks_.Outside([&] { handler_(fileName_, Percent); });
  }
  void Advance(int64_t Done, int64_t Total) {
    const int64_t percent = Total > 0 ? Done * 100 / Total : 100;
    if (percent >= last_ + step_) {
      last_ = static_cast<int32_t>(percent);
      Report(last_);
    }
  }

 private:
  const TCopyProgressHandler& handler_;
  std::string fileName_;
  int32_t step_;
  TCopyLocks& locks_;
  int32_t last_ = 0;
};

// Writes the source from its start to the destination's current position: the whole file, or
// exactly its first Size bytes (a file that ends before them fails as a short read).
void WriteCopy(TDataEngine& Engine, const TCopyEnd& Source, const TCopyEnd& Dest, int32_t Level,
               int64_t Size, TCopyProgress& Progress) {
  Progress.Report(0);
  if (Level > 0) {
    uint8_t header[kCopyHeaderSize];
    std::memcpy(header, CopyMarker().data(), CopyMarker().size());
    header[16] = static_cast<uint8_t>(Level);
    Dest.WriteAll(header, kCopyHeaderSize);
  }
  const bool whole = Size == kCopyWholeFile;
  const int64_t total = whole ? Source.File.Seek(Source.Handle, kSeekFromEnd, 0) : Size;
  Source.MoveTo(0);
  std::vector<uint8_t> piece(kCopyPiece);
  int64_t done = 0;
  while (whole || done < total) {
    const int32_t wanted =
        whole ? kCopyPiece : static_cast<int32_t>(std::min<int64_t>(kCopyPiece, total - done));
    const int32_t read = Source.ReadSome(piece.data(), wanted);
    if (read < wanted && !whole) throw TCopyFailure{-STORE_READERR};
    if (read == 0) break;
    if (Level > 0) {
      const std::vector<uint8_t> packed = Engine.Compress(piece.data(), read, Level);
      uint8_t length[4];
      WriteLE<int32_t>(length, static_cast<int32_t>(packed.size()));
      Dest.WriteAll(length, 4);
      Dest.WriteAll(packed.data(), static_cast<int32_t>(packed.size()));
    } else {
      Dest.WriteAll(piece.data(), read);
    }
    done += read;
    Progress.Advance(done, total);
    if (read < kCopyPiece) break;
  }
  Progress.Report(100);
}

// Reads the marker of a compressed copy at the current position; without one, goes back to
// where it started (a plain copy).
bool ReadCopyHeader(const TCopyEnd& Source) {
  const int64_t start = Source.Position();
  uint8_t digest[16];
  if (Source.ReadSome(digest, 16) == 16 &&
      std::memcmp(digest, CopyMarker().data(), CopyMarker().size()) == 0) {
    uint8_t level = 0;
    Source.ReadAll(&level, 1);
    return true;
  }
  Source.MoveTo(start);
  return false;
}

// The length of the next chunk, 0 at the end of the file. A length beyond what a chunk can be
// marks a damaged copy.
int32_t ReadChunkLength(const TCopyEnd& Source) {
  uint8_t bytes[4];
  const int32_t read = Source.ReadSome(bytes, 4);
  if (read == 0) return 0;
  if (read != 4) throw TCopyFailure{-STORE_READERR};
  const int32_t length = ReadLE<int32_t>(bytes);
  if (length < 0 || length > kMaxChunk) throw TCopyFailure{-STORE_UNCOMPRESS};
  return length;
}

// Reads the next chunk and gives its piece of the file (at most Limit bytes).
std::vector<uint8_t> ReadChunk(TDataEngine& Engine, const TCopyEnd& Source, int32_t Length,
                               std::vector<uint8_t>& Buffer, int64_t Limit) {
  Source.ReadAll(Buffer.data(), Length);
  const int32_t most = static_cast<int32_t>(std::min<int64_t>(Limit, kCopyPiece));
  std::vector<uint8_t> piece = Engine.Decompress(Buffer.data(), Length, most);
  if (piece.empty()) throw TCopyFailure{-STORE_UNCOMPRESS};
  return piece;
}

// Stands for "the copy runs to the end of its file" where a walk takes the size of a copy.
constexpr int64_t kWholeCopy = -1;

// Reads the copy that follows its header at the source's position, handing each piece of the
// file to Sink with the count of copy bytes that held it. A copy of kWholeCopy runs to the end
// of its file (a copy file); any other stands for Size bytes of a file (inside a backup
// stream), and one that ends before them is damaged.
template <typename TSink>
void WalkCopy(TDataEngine& Engine, const TCopyEnd& Source, bool Compressed, int64_t Size,
              TSink&& Sink) {
  const bool whole = Size == kWholeCopy;
  std::vector<uint8_t> buffer(Compressed ? kMaxChunk : kCopyPiece);
  for (int64_t done = 0; whole || done < Size;) {
    const int64_t most = whole ? kCopyPiece : std::min<int64_t>(kCopyPiece, Size - done);
    if (Compressed) {
      const int32_t length = ReadChunkLength(Source);
      if (length < 1) {
        if (whole) return;
        throw TCopyFailure{-STORE_READERR};
      }
      const std::vector<uint8_t> piece = ReadChunk(Engine, Source, length, buffer, most);
      Sink(piece.data(), static_cast<int32_t>(piece.size()), length + 4);
      done += static_cast<int64_t>(piece.size());
    } else {
      const int32_t read = Source.ReadSome(buffer.data(), static_cast<int32_t>(most));
      if (read < 1 && !whole) throw TCopyFailure{-STORE_READERR};
      if (read > 0) Sink(buffer.data(), read, read);
      done += read;
      if (whole && read < kCopyPiece) return;
    }
  }
}

// Reads the copy at the source's position that stands for Size bytes of a file.
template <typename TSink>
void WalkStreamCopy(TDataEngine& Engine, const TCopyEnd& Source, int64_t Size, TSink&& Sink) {
  if (Size < 0) throw TCopyFailure{-STORE_READERR};
  WalkCopy(Engine, Source, ReadCopyHeader(Source), Size, std::forward<TSink>(Sink));
}

// Runs a copy step, turning its failure into the copy's result.
template <typename TStep>
int32_t RunCopy(TStep&& Step) {
  try {
    Step();
  } catch (const TCopyFailure& failure) {
    return failure.Result;
  }
  return 0;
}

}  // namespace

// ---- Copies -------------------------------------------------------------------------------------

int32_t TDataEngine::CopyToFile(TBaseFile& Source, int32_t SourceHandle,
                                const std::string& DestName, bool DestInMemory, int32_t Level,
                                const TCopyProgressHandler& Progress, int32_t Step) {
  // The destination is made before the source is locked: the registry's lock is never taken
  // while a file's lock is held.
  const TFileOpenResult created = CreateFile(DestName, {.InMemory = DestInMemory});
  if (created.Failed()) return created.Handle;
  THandleCloser closer(*created.File, created.Handle);
  return CopyToOpenFile(Source, SourceHandle, *created.File, created.Handle, Level, Progress, Step,
                        kCopyWholeFile);
}

int32_t TDataEngine::CopyToOpenFile(TBaseFile& Source, int32_t SourceHandle, TBaseFile& Dest,
                                    int32_t DestHandle, int32_t Level,
                                    const TCopyProgressHandler& Progress, int32_t Step,
                                    int64_t Size) {
  if (Size < 0 && Size != kCopyWholeFile) return -STORE_READERR;
  const TCopyEnd from{Source, SourceHandle};
  const TCopyEnd to{Dest, DestHandle};
  TCopyLocks locks(from, to);
  TCopyProgress progress(Progress, Source.Name(), Step, locks);
  return RunCopy([&] { WriteCopy(*this, from, to, Level, Size, progress); });
}

int32_t TDataEngine::CopyFromFile(TBaseFile& Dest, int32_t DestHandle,
                                  const std::string& SourceName, bool SourceInMemory,
                                  const TCopyProgressHandler& Progress, int32_t Step) {
  const TFileOpenResult opened =
      OpenFile(SourceName, {.InMemory = SourceInMemory, .Exclusive = true, .ReadOnly = true});
  if (opened.Failed()) return opened.Handle;
  TBaseFile* source = opened.File;
  const int32_t sourceHandle = opened.Handle;
  THandleCloser closer(*source, sourceHandle);
  const TCopyEnd from{*source, sourceHandle};
  const TCopyEnd to{Dest, DestHandle};
  TCopyLocks locks(to, from);
  TCopyProgress progress(Progress, Dest.Name(), Step, locks);
  return RunCopy([&] {
    progress.Report(0);
    int64_t total = source->Seek(sourceHandle, kSeekFromEnd, 0);
    from.MoveTo(0);
    const bool compressed = ReadCopyHeader(from);
    if (compressed) total -= kCopyHeaderSize;
    to.MoveTo(0);
    int64_t done = 0;
    WalkCopy(*this, from, compressed, kWholeCopy,
             [&](const uint8_t* Piece, int32_t Count, int32_t Taken) {
               to.WriteAll(Piece, Count);
               done += Taken;
               progress.Advance(done, total);
             });
    // The file ends where the copy does: a shorter copy leaves no stale tail.
    to.SetEnd();
    progress.Report(100);
  });
}

int32_t TDataEngine::CopyFromOpenFile(TBaseFile& Dest, int32_t DestHandle, TBaseFile& Source,
                                      int32_t SourceHandle, int64_t Size,
                                      const TCopyProgressHandler& Progress, int32_t Step) {
  const TCopyEnd to{Dest, DestHandle};
  const TCopyEnd from{Source, SourceHandle};
  TCopyLocks locks(to, from);
  TCopyProgress progress(Progress, Dest.Name(), Step, locks);
  return RunCopy([&] {
    progress.Report(0);
    to.MoveTo(0);
    int64_t done = 0;
    WalkStreamCopy(*this, from, Size,
                   [&](const uint8_t* Piece, int32_t Count, int32_t) {
                     to.WriteAll(Piece, Count);
                     done += Count;
                     progress.Advance(done, Size);
                   });
    to.SetEnd();
    progress.Report(100);
  });
}

int32_t TDataEngine::SkipInOpenFile(TBaseFile& File, int32_t Handle, int64_t Size) {
  TFileLockGuard lock(File);
  return RunCopy([&] {
    WalkStreamCopy(*this, TCopyEnd{File, Handle}, Size, [](const uint8_t*, int32_t, int32_t) {});
  });
}

}  // namespace tablestore
