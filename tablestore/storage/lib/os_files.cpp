// Files, share modes and byte-range locks of the operating-system layer.
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/rtl/native_path.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/os_layer_internal.h"

namespace tablestore {

using os_internal::AbilityMissing;
using os_internal::FaultInjected;
using os_internal::RecordBeforeDelete;
using os_internal::RecordBeforeEntryChange;
using os_internal::RecordBeforeFileChange;
using os_internal::RecordFileSynced;
using os_internal::RecordFolderSynced;
using os_internal::RefusedName;
using os_internal::SetLastError;
using os_internal::SetLastErrorFromErrno;
using os_internal::SysPath;
using os_internal::TSpareDescriptors;

namespace {

struct FileId {
  dev_t Device;
  ino_t Inode;
  bool operator<(const FileId& Other) const {
    return Device != Other.Device ? Device < Other.Device : Inode < Other.Inode;
  }
};

struct OpenFile {
  bool ReadOnly;
  // Holds the exclusive share-mode lock: no other handle can have the file open.
  bool Exclusive;
  FileId Id;
  // The file's first kHeadLength bytes mapped (nil while not mapped), for writing too unless the
  // handle is read-only, and how many of them the file held when they were mapped, less what this
  // process cut since.
  uint8_t* Head = nullptr;
  int64_t HeadKnown = 0;
  // Reads of the head through this handle so far; kNeverMapped once mapping it or reading the
  // map failed.
  uint8_t HeadReads = 0;
};

// What a handle stores through maps of its file's body: the writes to each page since the file
// was last flushed, the pieces mapped, and the file's length as far as the handle knows it (-1:
// not known).
struct BodyWrites {
  struct Piece {
    uint8_t* Address;
    // When a store last used it (the handle's count of stores), for giving back the piece
    // unused longest.
    uint64_t LastUse;
  };
  std::unordered_map<int64_t, uint32_t> Writes;
  std::unordered_map<int64_t, Piece> Pieces;
  uint64_t Stores = 0;
  int64_t KnownLength = -1;
  // A store met a bus error, or mapping failed: the handle writes with calls from now on.
  bool Refused = false;
};

// A handle's head, its file's first kHeadLength bytes, is mapped at its second read: a table
// file's header (its first 512 bytes) is read again at every lock that checks for other
// processes' changes, and written at every commit; a file read once is not mapped. Only reads
// and writes of those bytes go through the map, and writes only of bytes the file held when it
// was mapped: no file of this system is ever cut shorter than its header, so the map holds them
// as a read or a write would even after a cut by another process, which a map cannot tell.
constexpr int64_t kHeadLength = 512;
constexpr uint8_t kMapAtRead = 2;
constexpr uint8_t kNeverMapped = 255;

// A page of a file's body (past its first memory page) that one handle writes again and again
// between two flushes (an index page on the path of every insert, the leaf that takes a run of
// appended keys) is stored through a map of the file, without a system call: a write call costs
// about as much as the bytes of a whole page copied many times over, and a commit writes a few
// bytes into each of several such pages. The first kWritesBeforeMap writes of a page since the
// file's last flush go to the system: the first store into a page through a map costs a fault
// (and one again after each flush, which leaves the page clean and its map read-only), worth
// paying only for a page that is written often; a flushed commit's pages are thus always
// written with calls. Only bytes the file held when this process last knew its length are
// stored there: a store past the end of the file would be lost in the file's last page, where a
// write would have lengthened it. The file's length is known from the handle's own writes and
// cuts since one look at it; no other process cuts a table's file below what it held when this
// one wrote there (a journal's undo only cuts the growth of a transaction that others'
// locks kept this process away from, and a shared handle cannot cut at all).
constexpr uint32_t kWritesBeforeMap = 8;
// The body is mapped in pieces of this size, at most kMappedPieces of them per handle (beyond,
// the one unused longest is given back: the pages of a large index written on every commit lie
// in many pieces, and each piece mapped anew costs a fault at each of its pages' next store) and
// kProcessPieces in the process: the system allows a process only so many maps, and the memory
// allocator and new threads need theirs. A write that finds no room for a piece is made with a
// call. The pages stored into count as the process's own memory while they are mapped.
constexpr int64_t kPieceLength = int64_t{1} << 20;
constexpr size_t kMappedPieces = 64;
constexpr size_t kProcessPieces = 1024;
// At most this many pages' counts are kept per handle; beyond, they are forgotten and counted
// anew (a long run of writes to pages each written a few times).
constexpr size_t kCountedPages = 1 << 14;

// ---- Reads from and writes to a mapped head
//
// A file cut to nothing under its map (by another program: this system never cuts a file below
// its header) makes a read of the map raise a bus error instead of reading short, and so does a
// store the disk has no room for (a file system that writes every change to a new place). The read
// or write catches it: the handler jumps back into it, which then fails, and the caller reads or
// writes with a system call, which tells the file's true length or the disk's error.

thread_local sigjmp_buf* busErrorJump = nullptr;
struct sigaction otherBusHandler {};

void OnBusError(int Signal, siginfo_t* Info, void* Context) {
  if (busErrorJump != nullptr) siglongjmp(*busErrorJump, 1);
  // Not a read of a map: the handler there before this one has it, or the default.
  if ((otherBusHandler.sa_flags & SA_SIGINFO) != 0 && otherBusHandler.sa_sigaction != nullptr) {
    otherBusHandler.sa_sigaction(Signal, Info, Context);
    return;
  }
  if (otherBusHandler.sa_handler == SIG_IGN) return;
  if (otherBusHandler.sa_handler == SIG_DFL || otherBusHandler.sa_handler == nullptr) {
    signal(Signal, SIG_DFL);
    raise(Signal);
    return;
  }
  otherBusHandler.sa_handler(Signal);
}

// Installs OnBusError unless it is the handler now, keeping the one it replaces; false when the
// system refuses. Checked at each map, so that a handler installed meanwhile (a crash log's) is
// put behind it.
bool GuardBusErrors() {
  struct sigaction now {};
  if (sigaction(SIGBUS, nullptr, &now) != 0) return false;
  if ((now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == OnBusError) return true;
  struct sigaction guard {};
  guard.sa_sigaction = OnBusError;
  // Not blocked while it runs: the jump back leaves the handler without restoring the mask.
  guard.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&guard.sa_mask);
  struct sigaction replaced {};
  if (sigaction(SIGBUS, &guard, &replaced) != 0) return false;
  otherBusHandler = replaced;
  return true;
}

// Stores Count bytes at To in order, a word at a time: a process killed in the middle leaves
// the bytes before some point stored and none after it but those of the word it was storing.
// The fences keep the compiler from merging or reordering the stores; the processor makes them
// visible in order.
void StoreInOrder(uint8_t* To, const uint8_t* From, int64_t Count) {
  int64_t at = 0;
  for (; Count - at >= 8; at += 8) {
    uint64_t word;
    std::memcpy(&word, From + at, sizeof word);
    std::memcpy(To + at, &word, sizeof word);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  for (; at < Count; ++at) {
    To[at] = From[at];
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
}

// Runs Copy, which reads or writes a map; false when it met a bus error (the file no longer
// holds the bytes, or the disk has no room for a store).
template <typename TCopy>
bool GuardedCopy(const TCopy& Copy) {
  sigjmp_buf jump;
  // The mask is not saved (that would cost a system call at every copy): the jump back from the
  // handler leaves the bus error blocked wherever the handler ran with it blocked (a handler that
  // a sanitizer's runtime calls from its own), and a bus error while blocked ends the process, so
  // it is unblocked here, on the rare way back.
  if (sigsetjmp(jump, 0) != 0) {
    busErrorJump = nullptr;
    sigset_t busError;
    sigemptyset(&busError);
    sigaddset(&busError, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &busError, nullptr);
    return false;
  }
  busErrorJump = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Copy();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  busErrorJump = nullptr;
  return true;
}

// Copies Count bytes of a map; false when the file no longer holds them.
bool CopyFromMap(const uint8_t* From, void* To, int32_t Count) {
  return GuardedCopy([&] { std::memcpy(To, From, static_cast<size_t>(Count)); });
}

// Stores Count bytes into a map in order (StoreInOrder); false when the store met a bus error,
// which leaves the bytes before some point stored.
bool CopyToMap(uint8_t* To, const void* From, int64_t Count) {
  return GuardedCopy([&] { StoreInOrder(To, static_cast<const uint8_t*>(From), Count); });
}

// A positional write reaches the system in pieces of at most a memory page that never cross a
// multiple of it. The system's file cache holds a file in blocks as large as the write that
// brought them in (up to megabytes on current Linux file systems), and a later change of a few
// bytes marks the whole block changed: the next sync then writes all of it to the disk.
// Positional writes change table files in place, a few bytes in each of several pages per
// commit, so a block larger than a page costs every later commit that touches it the rest of the
// block (at 16 KiB, more than twice what a one-row flushed commit needs). A large write costs a
// system call per page instead; the file system still sends neighbouring pages to the disk
// together. Blocks the system's read-ahead builds when a file is read (a table opened after a
// restart) are not affected by this. Pages the handle wrote since the file's last flush are in
// the cache already, in blocks a write call built: a write running on through them is one call.
int64_t PageSize() {
  static const int64_t size = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<int64_t>(page) : int64_t{4096};
  }();
  return size;
}

struct HeldRegion {
  TOsFileHandle Handle;
  int64_t Start;
  int64_t Length;
  int64_t Last() const { return Start + (Length - 1); }
};

// The handles this layer opened and the byte ranges they hold, process-wide. One lock guards
// both, and is held around the OS lock calls so that the table and the OS agree.
class FileTable {
 public:
  static FileTable& Instance() {
    static FileTable table;
    return table;
  }

  void Add(TOsFileHandle Handle, bool ReadOnly, bool Exclusive, FileId Id) {
    std::lock_guard<std::mutex> guard(lock_);
    files_[Handle] = OpenFile{ReadOnly, Exclusive, Id};
  }

  // Forgets the handle and its regions and closes its descriptor, which releases its OS locks.
  // Both happen under the table's lock: a region must not leave the table while its OS lock is
  // still held, or another handle of this process would be refused a range that looks free.
  bool Close(TOsFileHandle Handle) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = files_.find(Handle);
    if (found == files_.end()) return Fail(EBADF);
    auto& regions = regions_[found->second.Id];
    std::erase_if(regions, [Handle](const auto& Entry) { return Entry.second.Handle == Handle; });
    if (regions.empty()) regions_.erase(found->second.Id);
    UnmapHead(found->second);
    if (const auto body = bodies_.find(Handle); body != bodies_.end()) {
      UnmapBody(body->second);
      bodies_.erase(body);
    }
    files_.erase(found);
    if (close(Handle) != 0) return Fail(errno);
    return true;
  }

  // False for a handle this layer did not open.
  bool Find(TOsFileHandle Handle, OpenFile& File) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = files_.find(Handle);
    if (found == files_.end()) return false;
    File = found->second;
    return true;
  }

  // The handle's first page mapped for reading, when a read of bytes before End may take them
  // from there: nil while the page is not mapped (it is mapped at the kMapAtRead-th read) or the
  // file did not hold those bytes when it was mapped.
  const uint8_t* MappedHead(TOsFileHandle Handle, int64_t End) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = files_.find(Handle);
    if (found == files_.end()) return nullptr;
    OpenFile& file = found->second;
    if (file.Head == nullptr && file.HeadReads != kNeverMapped && ++file.HeadReads >= kMapAtRead) {
      MapHead(Handle, file);
    }
    return file.Head != nullptr && End <= file.HeadKnown ? file.Head : nullptr;
  }

  // The handle's first page mapped for writing, when a write of bytes before End may be stored
  // there: nil while the page is not mapped (a write does not map it), the handle is read-only,
  // or the file did not hold those bytes when it was mapped.
  uint8_t* WritableHead(TOsFileHandle Handle, int64_t End) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = files_.find(Handle);
    if (found == files_.end()) return nullptr;
    const OpenFile& file = found->second;
    return file.Head != nullptr && !file.ReadOnly && End <= file.HeadKnown ? file.Head : nullptr;
  }

  // A read or write of the handle's map failed: it is read and written with system calls from
  // now on.
  void DropHead(TOsFileHandle Handle) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = files_.find(Handle);
    if (found == files_.end()) return;
    UnmapHead(found->second);
    found->second.HeadReads = kNeverMapped;
  }

  // The handle cuts the file at Size: no map of the file in this process holds bytes past it,
  // and no handle of it stores past it into its body's map.
  void CutHead(TOsFileHandle Handle, int64_t Size) {
    std::lock_guard<std::mutex> guard(lock_);
    VisitHandlesOfFile(Handle, [Size](OpenFile& File, BodyWrites* Body) {
      File.HeadKnown = std::min(File.HeadKnown, Size);
      if (Body == nullptr) return;
      if (Body->KnownLength > Size) Body->KnownLength = Size;
      Body->Writes.clear();
    });
  }

  // Stores Count bytes at Offset, all in one memory page of the file's body, through the
  // handle's map of that page when the page is written often enough (kWritesBeforeMap); counts
  // the write either way, and tells whether the handle wrote the page before since the file's
  // last flush. False when the caller is to write them with a call (and then tell Lengthened
  // where the file now ends); a store that fails leaves the bytes before some point stored,
  // which the call then writes over.
  bool StoreIntoBody(TOsFileHandle Handle, int64_t Offset, const void* Buffer, int32_t Count,
                     bool& WrittenBefore) {
    WrittenBefore = false;
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = files_.find(Handle);
    if (found == files_.end() || found->second.ReadOnly) return false;
    const int64_t page = Offset / PageSize();
    if (page == 0) return false;
    BodyWrites& body = bodies_[Handle];
    if (body.Refused) return false;
    if (body.Writes.size() >= kCountedPages) body.Writes.clear();
    const uint32_t writes = ++body.Writes[page];
    WrittenBefore = writes > 1;
    if (writes <= kWritesBeforeMap) return false;
    if (body.KnownLength < 0) {
      struct stat info {};
      if (fstat(Handle, &info) != 0) return false;
      body.KnownLength = info.st_size;
    }
    if (Offset + Count > body.KnownLength) return false;
    uint8_t* piece = MappedPiece(Handle, body, Offset / kPieceLength);
    if (piece == nullptr) return false;
    if (CopyToMap(piece + Offset % kPieceLength, Buffer, Count)) return true;
    UnmapBody(body);
    body.Refused = true;
    return false;
  }

  // Counts a write of the body's page that holds Offset when the handle wrote that page before
  // since the file's last flush, and says so; false (nothing counted) otherwise.
  bool CountIfWrittenBefore(TOsFileHandle Handle, int64_t Offset) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto body = bodies_.find(Handle);
    if (body == bodies_.end() || body->second.Refused) return false;
    const auto page = body->second.Writes.find(Offset / PageSize());
    if (page == body->second.Writes.end() || page->second == 0) return false;
    ++page->second;
    return true;
  }

  // A write call of the handle ended at End: the file is at least that long.
  void Lengthened(TOsFileHandle Handle, int64_t End) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto body = bodies_.find(Handle);
    if (body != bodies_.end() && body->second.KnownLength >= 0) {
      body->second.KnownLength = std::max(body->second.KnownLength, End);
    }
  }

  // The handle flushed the file, or started writing its pages to the disk: the pages are clean
  // again, their maps read-only until a store faults, for every handle of the file; they are
  // counted anew.
  void Flushed(TOsFileHandle Handle) {
    std::lock_guard<std::mutex> guard(lock_);
    VisitHandlesOfFile(Handle, [](OpenFile&, BodyWrites* Body) {
      if (Body != nullptr) Body->Writes.clear();
    });
  }

  bool Lock(TOsFileHandle Handle, int64_t Offset, int64_t Length) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto file = files_.find(Handle);
    if (file == files_.end()) return Fail(EBADF);
    auto& regions = regions_[file->second.Id];
    const HeldRegion wanted{Handle, Offset, Length};
    // The held regions never overlap: only the last one starting at or before the wanted
    // range's end can reach into it.
    const auto after = regions.upper_bound(wanted.Last());
    if (after != regions.begin() && std::prev(after)->second.Last() >= wanted.Start) {
      if (regions.empty()) regions_.erase(file->second.Id);
      return Fail(EWOULDBLOCK);
    }
    if (!OsRangeLock(Handle, file->second.ReadOnly ? F_RDLCK : F_WRLCK, Offset, Length)) {
      const int error = errno;
      if (regions.empty()) regions_.erase(file->second.Id);
      return Fail(error == EACCES || error == EAGAIN ? EWOULDBLOCK : error);
    }
    regions.emplace_hint(after, wanted.Start, wanted);
    return true;
  }

  // Unlocks ranges the handle holds (OsUnlockFileRanges).
  bool Unlock(TOsFileHandle Handle, std::span<const TOsRange> Ranges) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto file = files_.find(Handle);
    if (file == files_.end()) return Fail(EBADF);
    const auto held = regions_.find(file->second.Id);
    if (held == regions_.end() || Ranges.empty()) return Fail(ENOLCK);
    auto& regions = held->second;
    int64_t first = std::numeric_limits<int64_t>::max();
    int64_t last = 0;
    std::vector<int64_t> starts;
    starts.reserve(Ranges.size());
    for (const TOsRange& range : Ranges) {
      const auto it = regions.find(range.Offset);
      if (it == regions.end() || it->second.Handle != Handle || it->second.Length != range.Length) {
        return Fail(ENOLCK);
      }
      first = std::min(first, it->second.Start);
      last = std::max(last, it->second.Last());
      starts.push_back(range.Offset);
    }
    // A range named twice is found among the sorted starts: a commit names thousands of records'
    // bytes at once, too many to compare each with all the others.
    std::sort(starts.begin(), starts.end());
    if (std::adjacent_find(starts.begin(), starts.end()) != starts.end()) return Fail(ENOLCK);
    // The handle holds no other range from the first byte to the last when it holds as many
    // there as the ranges named.
    size_t between = 0;
    for (auto it = regions.lower_bound(first); it != regions.end() && it->first <= last; ++it) {
      if (it->second.Handle == Handle) ++between;
    }
    // One call or none: a range of its own between them, or a span too long to name, and the
    // handle keeps every range (the caller unlocks them one by one).
    if (between != Ranges.size() || last - first == std::numeric_limits<int64_t>::max()) {
      return Fail(EBUSY);
    }
    if (!OsRangeLock(Handle, F_UNLCK, first, last - first + 1)) return Fail(errno);
    for (const TOsRange& range : Ranges) regions.erase(range.Offset);
    if (regions.empty()) regions_.erase(held);
    return true;
  }

  // Unlocks part of a range the handle holds (OsUnlockFilePart): the system keeps the bytes
  // around the part locked, and so does the table, as the ranges before and after it.
  bool UnlockPart(TOsFileHandle Handle, int64_t Offset, int64_t Length) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto file = files_.find(Handle);
    if (file == files_.end()) return Fail(EBADF);
    const auto held = regions_.find(file->second.Id);
    if (held == regions_.end()) return Fail(ENOLCK);
    auto& regions = held->second;
    const HeldRegion part{Handle, Offset, Length};
    const auto after = regions.upper_bound(part.Start);
    if (after == regions.begin()) return Fail(ENOLCK);
    const HeldRegion whole = std::prev(after)->second;
    if (whole.Handle != Handle || whole.Last() < part.Last()) return Fail(ENOLCK);
    if (!OsRangeLock(Handle, F_UNLCK, part.Start, part.Length)) return Fail(errno);
    regions.erase(whole.Start);
    if (whole.Start < part.Start) {
      regions.emplace(whole.Start, HeldRegion{Handle, whole.Start, part.Start - whole.Start});
    }
    if (part.Last() < whole.Last()) {
      regions.emplace(part.Last() + 1, HeldRegion{Handle, part.Last() + 1, whole.Last() - part.Last()});
    }
    if (regions.empty()) regions_.erase(held);
    return true;
  }

 private:
  static bool Fail(int Error) {
    SetLastError(Error);
    return false;
  }

  // Calls Visit(file, body or nil) for every handle of the file the handle has open, itself
  // included; the table's lock is held.
  template <typename TVisit>
  void VisitHandlesOfFile(TOsFileHandle Handle, const TVisit& Visit) {
    const auto found = files_.find(Handle);
    if (found == files_.end()) return;
    const FileId id = found->second.Id;
    for (auto& [handle, file] : files_) {
      if (file.Id.Device != id.Device || file.Id.Inode != id.Inode) continue;
      const auto body = bodies_.find(handle);
      Visit(file, body != bodies_.end() ? &body->second : nullptr);
    }
  }

  // Maps the file's head for reading, and for writing unless the handle is read-only; a failure
  // leaves it unmapped for good.
  static void MapHead(TOsFileHandle Handle, OpenFile& File) {
    File.HeadReads = kNeverMapped;
    struct stat info {};
    if (fstat(Handle, &info) != 0 || info.st_size <= 0 || !GuardBusErrors()) return;
    const int access = File.ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    void* address = mmap(nullptr, static_cast<size_t>(kHeadLength), access, MAP_SHARED, Handle, 0);
    if (address == MAP_FAILED) return;
    File.Head = static_cast<uint8_t*>(address);
    File.HeadKnown = std::min<int64_t>(info.st_size, kHeadLength);
  }

  // The piece of the handle's body map with the given number, mapped now when it is not; nil
  // when the process has no room for another piece, or mapping fails (the handle then stores no
  // more through maps).
  uint8_t* MappedPiece(TOsFileHandle Handle, BodyWrites& Body, int64_t Number) {
    ++Body.Stores;
    if (const auto mapped = Body.Pieces.find(Number); mapped != Body.Pieces.end()) {
      mapped->second.LastUse = Body.Stores;
      return mapped->second.Address;
    }
    if (Body.Pieces.size() >= kMappedPieces) {
      const auto oldest = std::min_element(
          Body.Pieces.begin(), Body.Pieces.end(),
          [](const auto& A, const auto& B) { return A.second.LastUse < B.second.LastUse; });
      munmap(oldest->second.Address, static_cast<size_t>(kPieceLength));
      Body.Pieces.erase(oldest);
      --mappedPieces_;
    }
    if (mappedPieces_ >= kProcessPieces) return nullptr;
    void* address = GuardBusErrors()
                        ? mmap(nullptr, static_cast<size_t>(kPieceLength), PROT_READ | PROT_WRITE,
                               MAP_SHARED, Handle, Number * kPieceLength)
                        : MAP_FAILED;
    if (address == MAP_FAILED) {
      UnmapBody(Body);
      Body.Refused = true;
      return nullptr;
    }
    ++mappedPieces_;
    Body.Pieces[Number] = {static_cast<uint8_t*>(address), Body.Stores};
    return static_cast<uint8_t*>(address);
  }

  void UnmapBody(BodyWrites& Body) {
    for (const auto& [number, piece] : Body.Pieces) {
      munmap(piece.Address, static_cast<size_t>(kPieceLength));
    }
    mappedPieces_ -= Body.Pieces.size();
    Body.Pieces.clear();
  }

  static void UnmapHead(OpenFile& File) {
    if (File.Head != nullptr) munmap(File.Head, static_cast<size_t>(kHeadLength));
    File.Head = nullptr;
    File.HeadKnown = 0;
  }

  static bool OsRangeLock(TOsFileHandle Handle, short Type, int64_t Offset, int64_t Length) {
    struct flock range {};
    range.l_type = Type;
    range.l_whence = SEEK_SET;
    range.l_start = Offset;
    range.l_len = Length;
    range.l_pid = 0;
    return fcntl(Handle, F_OFD_SETLK, &range) == 0;
  }

  std::mutex lock_;
  std::unordered_map<TOsFileHandle, OpenFile> files_;
  // The body maps and page counts of the handles that wrote with positional writes.
  std::unordered_map<TOsFileHandle, BodyWrites> bodies_;
  // The pieces of body maps the process holds, of all handles.
  size_t mappedPieces_ = 0;
  // Per file, the held regions by their first byte; a record lock per changed record of a long
  // transaction makes these many, so they are found by search rather than by a walk.
  std::map<FileId, std::map<int64_t, HeldRegion>> regions_;
};

// Looks up a handle of this layer; records EBADF for any other number.
bool KnownHandle(TOsFileHandle Handle, OpenFile& File) {
  if (FileTable::Instance().Find(Handle, File)) return true;
  SetLastError(EBADF);
  return false;
}

bool HasWriteBits(const struct stat& Info) {
  return (Info.st_mode & 0222) != 0;
}

// Closes a descriptor without disturbing the error already recorded.
void CloseQuietly(int Descriptor) {
  const int saved = errno;
  close(Descriptor);
  errno = saved;
}

// True when Path (its last part not followed when it is a symbolic link, for NoFollow) names the
// file Info describes.
bool NameStandsFor(const std::string& Path, bool NoFollow, const struct stat& Info) {
  struct stat named {};
  const int found = NoFollow ? lstat(Path.c_str(), &named) : stat(Path.c_str(), &named);
  return found == 0 && named.st_dev == Info.st_dev && named.st_ino == Info.st_ino;
}

// How many times an open starts again on a name that went to another file under it before it
// gives up (EBUSY): a name can only be taken away so often while it is being opened.
constexpr int kOpenAttempts = 8;

// Finishes an open or create of the descriptor opened by Path: refuses directories, takes the
// share-mode lock and registers the handle. Closes the descriptor and returns -1 on failure.
// A removal or rename holds the file alone across its check and its change of the name, so an
// opener that met the file then is refused its lock; one that opened the file a moment before
// the change and took its lock after it would go on with a file that nobody else finds under the
// name: both are told to open the name again (Moved) rather than go on with it.
TOsFileHandle AdoptDescriptor(int Descriptor, bool ReadOnly, bool Exclusive,
                              const std::string& Path, bool NoFollow, bool& Moved) {
  Moved = false;
  struct stat info {};
  if (fstat(Descriptor, &info) != 0) {
    SetLastErrorFromErrno();
    CloseQuietly(Descriptor);
    return kOsInvalidFileHandle;
  }
  if (S_ISDIR(info.st_mode)) {
    SetLastError(EISDIR);
    CloseQuietly(Descriptor);
    return kOsInvalidFileHandle;
  }
  if (flock(Descriptor, (Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    SetLastErrorFromErrno();
    Moved = errno == EWOULDBLOCK && !NameStandsFor(Path, NoFollow, info);
    CloseQuietly(Descriptor);
    return kOsInvalidFileHandle;
  }
  if (!NameStandsFor(Path, NoFollow, info)) {
    Moved = true;
    SetLastError(EBUSY);
    CloseQuietly(Descriptor);
    return kOsInvalidFileHandle;
  }
  FileTable::Instance().Add(Descriptor, ReadOnly, Exclusive, FileId{info.st_dev, info.st_ino});
  return Descriptor;
}

// Opens (Open: the descriptor, or -1 with the last error set, and the path it opened) and takes
// the file into use as AdoptDescriptor does, again while the name went to another file under the
// opener.
template <typename TOpen>
TOsFileHandle OpenNamed(bool NoFollow, bool ReadOnly, bool Exclusive, const TOpen& Open) {
  const TSpareDescriptors spares;
  if (!spares.Held()) return kOsInvalidFileHandle;
  for (int attempt = 1;; ++attempt) {
    std::string path;
    const int fd = Open(path);
    if (fd < 0) return kOsInvalidFileHandle;
    bool moved = false;
    const TOsFileHandle handle = AdoptDescriptor(fd, ReadOnly, Exclusive, path, NoFollow, moved);
    if (!moved) return handle;
    if (attempt == kOpenAttempts) {
      SetLastError(EBUSY);
      return kOsInvalidFileHandle;
    }
  }
}

// Refuses (EACCES) an existing file without write permission bits.
bool RefuseReadOnlyFile(const std::string& Path) {
  struct stat info {};
  if (stat(Path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && !HasWriteBits(info)) {
    SetLastError(EACCES);
    return true;
  }
  return false;
}

// Holds a file alone for a change of its name: the probe's descriptor keeps the exclusive
// share-mode lock until the hold ends, so that no opener takes the file into use between the
// check and the change (AdoptDescriptor). Free is false (EBUSY recorded) while a handle anywhere
// holds the file open; a name that cannot be opened for the test is not held through this layer
// and is free, unless the process has no descriptor (or memory) left for the test: the check
// could not be made, and Free is false with that error.
class TSoleHold {
 public:
  explicit TSoleHold(const std::string& Path) {
    const TSpareDescriptors spares;
    if (!spares.Held()) {
      free_ = false;
      return;
    }
    probe_ = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (probe_ < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
        SetLastErrorFromErrno();
        free_ = false;
      }
      return;
    }
    if (flock(probe_, LOCK_EX | LOCK_NB) == 0) return;
    CloseQuietly(probe_);
    probe_ = -1;
    free_ = false;
    SetLastError(EBUSY);
  }
  ~TSoleHold() {
    if (probe_ >= 0) CloseQuietly(probe_);
  }
  TSoleHold(const TSoleHold&) = delete;
  TSoleHold& operator=(const TSoleHold&) = delete;

  bool Free() const { return free_; }

 private:
  int probe_ = -1;
  bool free_ = true;
};

int32_t DosDateTime(time_t Time) {
  struct tm local {};
  if (localtime_r(&Time, &local) == nullptr) return -1;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return -1;
  const uint32_t date =
      (uint32_t(year - 1980) << 9) | (uint32_t(local.tm_mon + 1) << 5) | uint32_t(local.tm_mday);
  const uint32_t time =
      (uint32_t(local.tm_hour) << 11) | (uint32_t(local.tm_min) << 5) | uint32_t(local.tm_sec / 2);
  return static_cast<int32_t>(date << 16 | time);
}

// The native path of a name whose directory part is found ignoring case and whose last part is
// spelled as given.
std::string LiteralLastPart(const std::string& Name) {
  const size_t cut = Name.find_last_of("\\/");
  if (cut == std::string::npos) return AnsiToUtf8(Name);
  return SysPath(Name.substr(0, cut)) + "/" + AnsiToUtf8(Name.substr(cut + 1));
}

// Removes the file a create has just made and could not take into use, so that no empty file is
// left for the next opener to find. A file that another opener already holds (it opened the new
// name before the share lock was taken: the lock is refused as held) is theirs now and stays:
// removing it would leave them working on a file that nobody else can find. The last error is
// kept.
void RemoveCreatedFile(const std::string& Path, const struct stat& Created) {
  const int error = static_cast<int>(OsGetLastError());
  if (error == EWOULDBLOCK) return;
  struct stat now {};
  if (stat(Path.c_str(), &now) == 0 && now.st_dev == Created.st_dev &&
      now.st_ino == Created.st_ino) {
    unlink(Path.c_str());
  }
  SetLastError(error);
}

bool ValidCount(const void* Buffer, int32_t Count) {
  if (Count < 0 || (Buffer == nullptr && Count > 0)) {
    SetLastError(EINVAL);
    return false;
  }
  return true;
}

}  // namespace

TOsFileHandle OsOpenFile(const std::string& Name, bool ReadOnly, bool Exclusive, bool /*Temporary*/,
                         bool /*Hidden*/) {
  if (FaultInjected(osfoOpen) || RefusedName(Name)) return kOsInvalidFileHandle;
  return OpenNamed(false, ReadOnly, Exclusive, [&](std::string& Path) {
    Path = SysPath(Name);
    if (!ReadOnly && RefuseReadOnlyFile(Path)) return -1;
    const int fd = open(Path.c_str(), (ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) SetLastErrorFromErrno();
    return fd;
  });
}

TOsFileHandle OsCreateFile(const std::string& Name, bool /*Temporary*/, bool /*Hidden*/) {
  if (FaultInjected(osfoCreate) || RefusedName(Name)) return kOsInvalidFileHandle;
  const TOsFileHandle handle = OpenNamed(false, false, true, [&](std::string& Path) {
    Path = SysPath(Name);
    if (RefuseReadOnlyFile(Path)) return -1;
    RecordBeforeEntryChange(Path);
    // Not truncated on open: a file held open elsewhere must be refused with its content intact.
    const int fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) SetLastErrorFromErrno();
    return fd;
  });
  if (handle == kOsInvalidFileHandle) return handle;
  RecordBeforeFileChange(handle);
  if (ftruncate(handle, 0) != 0) {
    SetLastErrorFromErrno();
    const int saved = errno;
    OsCloseFile(handle);
    SetLastError(saved);
    return kOsInvalidFileHandle;
  }
  return handle;
}

TOsFileHandle OsCreateNewFile(const std::string& Name, bool /*Temporary*/, bool /*Hidden*/) {
  if (FaultInjected(osfoCreate) || RefusedName(Name)) return kOsInvalidFileHandle;
  const std::string path = SysPath(Name);
  const TSpareDescriptors spares;
  if (!spares.Held()) return kOsInvalidFileHandle;
  RecordBeforeEntryChange(path);
  // A file made here and removed or renamed by another process before the share lock was taken
  // is not this opener's any more: the name is made anew.
  for (int attempt = 1;; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      SetLastErrorFromErrno();
      return kOsInvalidFileHandle;
    }
    struct stat created {};
    if (fstat(fd, &created) != 0) created = {};
    TOsFileHandle handle = kOsInvalidFileHandle;
    bool moved = false;
    if (FaultInjected(osfoLock)) {
      CloseQuietly(fd);
    } else {
      handle = AdoptDescriptor(fd, false, true, path, false, moved);
    }
    if (handle != kOsInvalidFileHandle) {
      RecordBeforeFileChange(handle);
      return handle;
    }
    RemoveCreatedFile(path, created);
    if (!moved) return handle;
    if (attempt == kOpenAttempts) {
      SetLastError(EBUSY);
      return handle;
    }
  }
}

namespace {

// Refuses (EACCES, the descriptor closed) what is no regular file, or one without write
// permission bits opened for Writing; else the descriptor blocks again.
bool Refused(int Descriptor, bool Writing) {
  struct stat info {};
  if (fstat(Descriptor, &info) != 0) {
    SetLastErrorFromErrno();
    CloseQuietly(Descriptor);
    return true;
  }
  if (!S_ISREG(info.st_mode) || (Writing && !HasWriteBits(info))) {
    CloseQuietly(Descriptor);
    SetLastError(EACCES);
    return true;
  }
  fcntl(Descriptor, F_SETFL, fcntl(Descriptor, F_GETFL) & ~O_NONBLOCK);
  return false;
}

// The descriptor of the file Name inside Folder, opened with Flags (O_NOFOLLOW added) from the
// opened Folder one part at a time, no part a symbolic link; -1 with the last error set.
int OpenBeneath(const std::string& Folder, const std::string& Name, int Flags) {
  if (RefusedName(Folder) || RefusedName(Name)) return -1;
  std::string folder = SysPath(Folder);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string path = SysPath(Name);
  if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
      path[folder.size()] != '/') {
    SetLastError(EACCES);
    return -1;
  }
  int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  size_t start = folder.size() + 1;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
    const bool last = slash == std::string::npos;
    int next = -1;
    if (part.empty() || part == "." || part == "..") {
      SetLastError(part.empty() ? ENOENT : EACCES);
    } else {
      // Not blocking: a pipe planted under the name must not hold the opener up.
      next = last ? openat(at, part.c_str(), Flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666)
                  : openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) SetLastErrorFromErrno();
    }
    CloseQuietly(at);
    if (next < 0) return next;
    if (last) return Refused(next, (Flags & O_ACCMODE) != O_RDONLY) ? -1 : next;
    at = next;
    start = slash + 1;
  }
}

}  // namespace

TOsFileHandle OsOpenFileBeneath(const std::string& Folder, const std::string& Name, bool ReadOnly,
                                bool Exclusive) {
  if (FaultInjected(osfoOpen)) return kOsInvalidFileHandle;
  return OpenNamed(true, ReadOnly, Exclusive, [&](std::string& Path) {
    Path = SysPath(Name);
    return OpenBeneath(Folder, Name, ReadOnly ? O_RDONLY : O_RDWR);
  });
}

TOsFileHandle OsCreateFileBeneath(const std::string& Folder, const std::string& Name, bool New) {
  if (FaultInjected(osfoCreate) || RefusedName(Folder) || RefusedName(Name))
    return kOsInvalidFileHandle;
  RecordBeforeEntryChange(SysPath(Name));
  const TOsFileHandle handle = OpenNamed(true, false, true, [&](std::string& Path) {
    Path = SysPath(Name);
    // Not truncated on open: a file held open elsewhere must be refused with its content intact.
    return OpenBeneath(Folder, Name, O_RDWR | O_CREAT | (New ? O_EXCL : 0));
  });
  if (handle == kOsInvalidFileHandle) return handle;
  RecordBeforeFileChange(handle);
  if (ftruncate(handle, 0) != 0) {
    const int saved = errno;
    OsCloseFile(handle);
    SetLastError(saved);
    return kOsInvalidFileHandle;
  }
  return handle;
}

bool OsCloseFile(TOsFileHandle Handle) {
  return FileTable::Instance().Close(Handle);
}

namespace {

// Reads Count bytes, fewer only at the end of the file, at Offset (the position kept) or, for an
// Offset of -1, at the position: the bytes read, or -1 when the read fails.
int32_t ReadUntilEnd(TOsFileHandle Handle, char* Buffer, int32_t Count, int64_t Offset) {
  int32_t done = 0;
  while (done < Count) {
    const auto left = static_cast<size_t>(Count - done);
    const ssize_t n = Offset < 0 ? read(Handle, Buffer + done, left)
                                 : pread(Handle, Buffer + done, left, Offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      return -1;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

}  // namespace

int32_t OsReadFile(TOsFileHandle Handle, void* Buffer, int32_t Count) {
  if (FaultInjected(osfoRead)) return -1;
  OpenFile file{};
  if (!KnownHandle(Handle, file)) return -1;
  if (!ValidCount(Buffer, Count)) return -1;
  return ReadUntilEnd(Handle, static_cast<char*>(Buffer), Count, -1);
}

int32_t OsReadFileAt(TOsFileHandle Handle, int64_t Offset, void* Buffer, int32_t Count) {
  if (FaultInjected(osfoRead)) return -1;
  OpenFile file{};
  if (!KnownHandle(Handle, file)) return -1;
  if (!ValidCount(Buffer, Count)) return -1;
  if (Offset < 0) {
    SetLastError(EINVAL);
    return -1;
  }
  // A read of the first bytes, where every table file keeps its header, comes from the page
  // mapped into memory, without a system call: the map shows what the file holds now, as a read
  // would, the writes of other processes included.
  if (Count > 0 && Offset < kHeadLength && Count <= kHeadLength - Offset) {
    FileTable& files = FileTable::Instance();
    if (const uint8_t* head = files.MappedHead(Handle, Offset + Count)) {
      if (CopyFromMap(head + Offset, Buffer, Count)) return Count;
      files.DropHead(Handle);
    }
  }
  return ReadUntilEnd(Handle, static_cast<char*>(Buffer), Count, Offset);
}

namespace {

// Writes Count bytes at Offset (the position kept) or, without Positional, at the
// position, after the checks every write makes: the bytes written, or -1 when the write fails.
int32_t WriteWhole(TOsFileHandle Handle, const void* Buffer, int32_t Count, bool Positional,
                   int64_t Offset) {
  if (FaultInjected(osfoWrite)) return -1;
  OpenFile file{};
  if (!KnownHandle(Handle, file)) return -1;
  if (file.ReadOnly || (Positional && Offset < 0)) {
    SetLastError(file.ReadOnly ? EACCES : EINVAL);
    return -1;
  }
  if (!ValidCount(Buffer, Count)) return -1;
  RecordBeforeFileChange(Handle);
  // A write of the first bytes, where every table file keeps its header, is stored into the
  // mapped page, without a system call, where the file held them when it was mapped: the bytes
  // are then in the file as a write leaves them, for every reader and for a sync.
  if (Positional && Count > 0 && Offset < kHeadLength && Count <= kHeadLength - Offset) {
    FileTable& files = FileTable::Instance();
    if (uint8_t* head = files.WritableHead(Handle, Offset + Count)) {
      if (CopyToMap(head + Offset, Buffer, Count)) return Count;
      files.DropHead(Handle);
    }
  }
  const auto* p = static_cast<const char*>(Buffer);
  FileTable& files = FileTable::Instance();
  int32_t done = 0;
  while (done < Count) {
    auto left = static_cast<size_t>(Count - done);
    if (Positional) {
      const int64_t piece = PageSize();
      const int64_t room = piece - (Offset + done) % piece;
      left = std::min(left, static_cast<size_t>(room));
      bool writtenBefore = false;
      if (files.StoreIntoBody(Handle, Offset + done, p + done, static_cast<int32_t>(left),
                              writtenBefore)) {
        done += static_cast<int32_t>(left);
        continue;
      }
      // Pages this handle wrote before since the file's last flush are in the file's cache in
      // blocks of their own already, where a call builds no larger block: a write that goes on
      // from one such page into the next is made with one call.
      while (writtenBefore && done + static_cast<int32_t>(left) < Count &&
             files.CountIfWrittenBefore(Handle, Offset + done + static_cast<int64_t>(left))) {
        left += std::min(static_cast<size_t>(piece), static_cast<size_t>(Count - done) - left);
      }
    }
    const ssize_t n =
        Positional ? pwrite(Handle, p + done, left, Offset + done) : write(Handle, p + done, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno();
      return -1;
    }
    done += static_cast<int32_t>(n);
    if (Positional) files.Lengthened(Handle, Offset + done);
  }
  return done;
}

}  // namespace

int32_t OsWriteFile(TOsFileHandle Handle, const void* Buffer, int32_t Count) {
  return WriteWhole(Handle, Buffer, Count, false, 0);
}

int32_t OsWriteFileAt(TOsFileHandle Handle, int64_t Offset, const void* Buffer, int32_t Count) {
  return WriteWhole(Handle, Buffer, Count, true, Offset);
}

int64_t OsSeekFile(TOsFileHandle Handle, int64_t Offset, int Origin) {
  OpenFile file{};
  if (!KnownHandle(Handle, file)) return -1;
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (Origin < kOsSeekFromStart || Origin > kOsSeekFromEnd) {
    SetLastError(EINVAL);
    return -1;
  }
  const off_t position = lseek(Handle, Offset, kWhence[Origin]);
  if (position < 0) SetLastErrorFromErrno();
  return position;
}

int64_t OsFileLength(TOsFileHandle Handle) {
  OpenFile file{};
  if (!KnownHandle(Handle, file)) return -1;
  struct stat info {};
  if (fstat(Handle, &info) != 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  return info.st_size;
}

bool OsSetEndOfFile(TOsFileHandle Handle) {
  if (FaultInjected(osfoSetEnd)) return false;
  OpenFile file{};
  if (!KnownHandle(Handle, file)) return false;
  if (file.ReadOnly) {
    SetLastError(EACCES);
    return false;
  }
  // Another handle on the file, in this process or another, must not see it cut under its feet:
  // a shared handle cuts only while it can hold the file alone for the moment.
  if (!file.Exclusive && flock(Handle, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    flock(Handle, LOCK_SH | LOCK_NB);
    SetLastError(error == EWOULDBLOCK ? EBUSY : error);
    return false;
  }
  const off_t position = lseek(Handle, 0, SEEK_CUR);
  RecordBeforeFileChange(Handle);
  if (position >= 0) FileTable::Instance().CutHead(Handle, position);
  const bool cut = position >= 0 && ftruncate(Handle, position) == 0;
  const int error = errno;
  if (!file.Exclusive) flock(Handle, LOCK_SH | LOCK_NB);
  if (!cut) {
    SetLastError(error);
    return false;
  }
  return true;
}

bool OsFlushFile(TOsFileHandle Handle) {
  if (FaultInjected(osfoFlush)) return false;
  OpenFile file{};
  if (!KnownHandle(Handle, file)) return false;
  // The file's data and what reading it back needs (its length, its blocks) reach the disk;
  // times of access and change need not, which spares a metadata write when the length stays.
  FileTable::Instance().Flushed(Handle);
  if (fdatasync(Handle) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  RecordFileSynced(Handle);
  return true;
}

bool OsStartFileWrites(TOsFileHandle Handle, int64_t Offset, int64_t Count) {
  OpenFile file{};
  if (!KnownHandle(Handle, file)) return false;
  if (Offset < 0 || Count <= 0) {
    SetLastError(EINVAL);
    return false;
  }
  FileTable::Instance().Flushed(Handle);
  if (sync_file_range(Handle, Offset, Count, SYNC_FILE_RANGE_WRITE) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool OsTruncateFile(TOsFileHandle Handle, int64_t Size) {
  if (FaultInjected(osfoSetEnd)) return false;
  OpenFile file{};
  if (!KnownHandle(Handle, file)) return false;
  if (file.ReadOnly || Size < 0) {
    SetLastError(file.ReadOnly ? EACCES : EINVAL);
    return false;
  }
  RecordBeforeFileChange(Handle);
  FileTable::Instance().CutHead(Handle, Size);
  if (ftruncate(Handle, Size) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool OsMapFile(TOsFileHandle Handle, int64_t Length, TOsFileMap& Map) {
  Map = {};
  OpenFile file{};
  if (!KnownHandle(Handle, file)) return false;
  if (file.ReadOnly || Length <= 0) {
    SetLastError(file.ReadOnly ? EACCES : EINVAL);
    return false;
  }
  // The disk space of the whole room is taken first: a store into a hole the disk can no longer
  // fill (disk full) would kill the process with a bus error instead of failing a call. A file
  // system that allocates anew at every write (btrfs, ZFS, NFS) can still have no room for a
  // store: OsWriteMapped catches the bus error then, as the reads and writes of a head do.
  if (const int error = posix_fallocate(Handle, 0, Length); error != 0) {
    SetLastError(error);
    return false;
  }
  if (!GuardBusErrors()) {
    SetLastErrorFromErrno();
    return false;
  }
  void* address =
      mmap(nullptr, static_cast<size_t>(Length), PROT_READ | PROT_WRITE, MAP_SHARED, Handle, 0);
  if (address == MAP_FAILED) {
    SetLastErrorFromErrno();
    return false;
  }
  Map = {Handle, static_cast<uint8_t*>(address), Length};
  return true;
}

void OsUnmapFile(TOsFileMap& Map) {
  if (Map.Address != nullptr) munmap(Map.Address, static_cast<size_t>(Map.Length));
  Map = {};
}

bool OsWriteMapped(const TOsFileMap& Map, int64_t Offset, const void* Bytes, int64_t Count) {
  if (FaultInjected(osfoWrite)) return false;
  if (Map.Address == nullptr || Offset < 0 || Count < 0 || Offset > Map.Length - Count) {
    SetLastError(EINVAL);
    return false;
  }
  RecordBeforeFileChange(Map.Handle);
  if (CopyToMap(Map.Address + Offset, Bytes, Count)) return true;
  // The disk had no room for a page of the map, or the file was cut under it.
  SetLastError(EIO);
  return false;
}

bool OsSyncFolder(const std::string& Path) {
  if (FaultInjected(osfoSyncFolder) || RefusedName(Path)) return false;
  std::string folder = SysPath(Path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) folder = ".";
  const TSpareDescriptors spares;
  if (!spares.Held()) return false;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  const bool synced = fsync(fd) == 0;
  if (!synced) SetLastErrorFromErrno();
  CloseQuietly(fd);
  if (synced) RecordFolderSynced(folder);
  return synced;
}

namespace {

// Whether Offset and Length name bytes of a file (at least one, none past the largest offset);
// false with EINVAL otherwise.
bool RangeAccepted(int64_t Offset, int64_t Length) {
  if (OsIsByteRange(Offset, Length)) return true;
  SetLastError(EINVAL);
  return false;
}

}  // namespace

bool OsLockFile(TOsFileHandle Handle, int64_t Offset, int64_t Length) {
  if (FaultInjected(osfoLock)) return false;
  if (!RangeAccepted(Offset, Length)) return false;
  return FileTable::Instance().Lock(Handle, Offset, Length);
}

bool OsUnlockFile(TOsFileHandle Handle, int64_t Offset, int64_t Length) {
  if (FaultInjected(osfoLock)) return false;
  const TOsRange range{Offset, Length};
  return FileTable::Instance().Unlock(Handle, std::span(&range, 1));
}

bool OsUnlockFileRanges(TOsFileHandle Handle, std::span<const TOsRange> Ranges) {
  if (FaultInjected(osfoLock)) return false;
  return FileTable::Instance().Unlock(Handle, Ranges);
}

bool OsUnlockFilePart(TOsFileHandle Handle, int64_t Offset, int64_t Length) {
  if (FaultInjected(osfoLock)) return false;
  if (!RangeAccepted(Offset, Length)) return false;
  return FileTable::Instance().UnlockPart(Handle, Offset, Length);
}

namespace {

// Removes the name, told first to a recording of what a power cut could leave; false with the
// system's answer.
bool UnlinkRecorded(const std::string& Path) {
  RecordBeforeDelete(Path);
  if (unlink(Path.c_str()) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace

bool OsDeleteFile(const std::string& Name) {
  if (RefusedName(Name)) return false;
  const std::string path = SysPath(Name);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    SetLastError(EISDIR);
    return false;
  }
  if (!HasWriteBits(info)) {
    SetLastError(EACCES);
    return false;
  }
  const TSoleHold hold(path);
  if (!hold.Free()) return false;
  // Counted once the file is found free: a pause here stretches the moment between that check
  // and the removal.
  if (FaultInjected(osfoDelete)) return false;
  return UnlinkRecorded(path);
}

namespace {

// True when the handle holds its file exclusively and the path stands for that file; else false
// with EBUSY (not held exclusively), ENOENT (another file) or the system's answer.
bool HoldsFileNamed(TOsFileHandle Handle, const std::string& Path) {
  OpenFile file{};
  if (!KnownHandle(Handle, file)) return false;
  if (!file.Exclusive) {
    SetLastError(EBUSY);
    return false;
  }
  struct stat named {};
  if (stat(Path.c_str(), &named) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (named.st_dev != file.Id.Device || named.st_ino != file.Id.Inode) {
    SetLastError(ENOENT);
    return false;
  }
  return true;
}

}  // namespace

bool OsDeleteHeldFile(TOsFileHandle Handle, const std::string& Name) {
  if (FaultInjected(osfoDelete) || RefusedName(Name)) return false;
  const std::string path = SysPath(Name);
  if (!HoldsFileNamed(Handle, path)) return false;
  return UnlinkRecorded(path);
}

namespace {

// rename(From, To) that fails (EEXIST) rather than replace a file of the name; -1 with errno set.
int RenameNoReplace(const std::string& From, const std::string& To) {
  if (AbilityMissing(osfsRenameNoReplace)) {
    errno = EINVAL;
    return -1;
  }
  return renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE);
}

// link(From, To); -1 with errno set.
int SecondName(const std::string& From, const std::string& To) {
  if (AbilityMissing(osfsHardLinks)) {
    errno = EPERM;
    return -1;
  }
  return link(From.c_str(), To.c_str());
}

// What a file system answers when it cannot do a rename that refuses to replace, or a second
// name: the call is not for it, rather than refused for this file.
bool Unsupported(int Error) {
  return Error == EINVAL || Error == ENOSYS || Error == EOPNOTSUPP || Error == ENOTSUP;
}

}  // namespace

bool OsRenameFile(const std::string& OldName, const std::string& NewName) {
  if (RefusedName(OldName) || RefusedName(NewName)) return false;
  const std::string from = SysPath(OldName);
  std::string to = SysPath(NewName);
  struct stat info {};
  if (stat(from.c_str(), &info) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // A new name that differs from the old one only in letter case finds the file itself: the file
  // takes the new spelling.
  const bool respelled = to == from;
  if (respelled) {
    to = LiteralLastPart(NewName);
    if (to == from) {
      SetLastError(EEXIST);
      return false;
    }
  }
  const TSoleHold hold(from);
  if (!hold.Free()) return false;
  // Counted once the file is found free: a pause here stretches the moment between that check
  // and the rename.
  if (FaultInjected(osfoRename)) return false;
  RecordBeforeEntryChange(from);
  RecordBeforeEntryChange(to);
  if ((respelled ? rename(from.c_str(), to.c_str()) : RenameNoReplace(from, to)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool OsRenameHeldFile(TOsFileHandle Handle, const std::string& OldName,
                      const std::string& NewName) {
  if (FaultInjected(osfoRename) || RefusedName(OldName) || RefusedName(NewName)) return false;
  const std::string from = SysPath(OldName);
  // A name that differs from an existing one only in letter case is that one's.
  const std::string to = SysPath(NewName);
  if (!HoldsFileNamed(Handle, from)) return false;
  RecordBeforeEntryChange(from);
  RecordBeforeEntryChange(to);
  if (RenameNoReplace(from, to) == 0) return true;
  if (!Unsupported(errno)) {
    SetLastErrorFromErrno();
    return false;
  }
  // A second name refuses an existing one as the rename would have.
  if (SecondName(from, to) != 0) {
    SetLastError(errno == EPERM || Unsupported(errno) ? EOPNOTSUPP : errno);
    return false;
  }
  // The file has its new name: an old one left beside it (the removal refused) only costs a
  // file of the folder.
  unlink(from.c_str());
  return true;
}

int32_t OsFileReadOnlyState(const std::string& Name) {
  struct stat info {};
  if (RefusedName(Name)) return -1;
  if (stat(SysPath(Name).c_str(), &info) != 0) {
    SetLastError(ENOENT);
    return -1;
  }
  return HasWriteBits(info) ? 0 : 1;
}

int32_t OsFileAge(const std::string& Name) {
  struct stat info {};
  if (RefusedName(Name)) return -1;
  if (stat(SysPath(Name).c_str(), &info) != 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  if (S_ISDIR(info.st_mode)) {
    SetLastError(EISDIR);
    return -1;
  }
  return DosDateTime(info.st_mtime);
}

bool OsFileExists(const std::string& Name) {
  struct stat info {};
  if (RefusedName(Name)) return false;
  if (stat(SysPath(Name).c_str(), &info) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return !S_ISDIR(info.st_mode);
}

}  // namespace tablestore
