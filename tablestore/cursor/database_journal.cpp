#include "tablestore/cursor/database_journal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <random>
#include <utility>

#include "platform/rtl/ansi_text.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/buffered_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/lib/byte_runs.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/spare_nodes.h"
#include "tablestore/storage/table_file_headers.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

namespace {

std::atomic<bool> disabledForTests{false};
// A journal starts again from its beginning once it is this long, or its table or file numbers
// reach this count.
constexpr int64_t kRewindLength = 64 << 10;
constexpr size_t kRewindNumber = 60000;
// The room made for the journal when it is made, mapped into memory: a generation and the scope
// that passes its rewind length are written there without a system call; what lies past it is
// written to the file.
constexpr int64_t kMappedLength = 256 << 10;
std::atomic<uint32_t> journalCounter{0};

// Equal bytes between two changes of a range are kept with them when fewer than this: an Undo
// record of their own would cost about as much.
constexpr int64_t kJoinedGap = 24;

uint32_t FirstSalt() {
  std::random_device random;
  return random();
}

// The first place from At on where Old and New differ; Count when they do not.
int64_t FirstDifference(const uint8_t* Old, const uint8_t* New, int64_t At, int64_t Count) {
  return At + static_cast<int64_t>(
                  FirstDifferingByte(Old + At, New + At, static_cast<size_t>(Count - At)));
}

// The runs [start, end) of the Count bytes where Old and New differ, those fewer than kJoinedGap
// equal bytes apart joined, in Runs.
void ChangedRuns(const uint8_t* Old, const uint8_t* New, int64_t Count,
                 std::vector<std::pair<int64_t, int64_t>>& Runs) {
  Runs.clear();
  int64_t at = FirstDifference(Old, New, 0, Count);
  while (at < Count) {
    const int64_t start = at;
    int64_t end = at + 1;
    // The run goes on while its next difference lies fewer than kJoinedGap bytes past its end;
    // a word at a time, where whole words remain.
    for (at = end; at < Count && at - end < kJoinedGap;) {
      if (Count - at >= 8) {
        const uint64_t diff = LoadWord(Old + at) ^ LoadWord(New + at);
        if (diff != 0) {
          if (at + FirstDifferingInWord(diff) - end >= kJoinedGap) break;
          end = at + LastDifferingInWord(diff) + 1;
        }
        at += 8;
      } else {
        if (Old[at] != New[at]) end = at + 1;
        ++at;
      }
    }
    Runs.emplace_back(start, end);
    at = FirstDifference(Old, New, at, Count);
  }
}

// A scope's lists keep their room for the next scope up to this many bytes of old images.
constexpr size_t kSpareImageBytes = 64 * 1024;

}  // namespace

TDatabaseJournal::TDatabaseJournal(const std::string& Directory, TDataDirectoryLocks* Locks)
    : directory_(Directory), locks_(Locks), salt_(FirstSalt()) {}

TDatabaseJournal::~TDatabaseJournal() {
  if (handle_ == kOsInvalidFileHandle) return;
  // What finished swaps could not delete before is tried once more.
  for (auto swap = swaps_.begin(); swap != swaps_.end();) {
    const bool cleared = swap->second.Done && DeleteLitter(swap->second);
    swap = cleared ? swaps_.erase(swap) : std::next(swap);
  }
  OsUnmapFile(map_);
  OsCloseFile(handle_);
  // A journal with an open scope is left for recovery; a finished one goes.
  if (Idle()) OsDeleteFile(fileName_);
  GiveBackOwnerByte();
}

void TDatabaseJournal::GiveBackOwnerByte() {
  if (!ownerHeld_) return;
  ownerHeld_ = false;
  Quietly([this] { locks_->JournalOwnerUnlock(OsGetCurrentProcessId(), ownerNumber_); });
}

bool TDatabaseJournal::DeleteLitter(const TSwap& Swap) {
  bool cleared = true;
  for (const std::string& name : Swap.Litter) {
    if (OsFileExists(name) && !OsDeleteFile(name)) cleared = false;
  }
  return cleared;
}

void TDatabaseJournal::SyncClosedFile(const std::string& Name) {
  TEngineFile file;
  file.SetFileName(Name);
  file.SetExclusive(true);
  file.Open();
  try {
    file.Flush();
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
}

void TDatabaseJournal::SetDisabledForTests(bool Value) {
  disabledForTests = Value;
}

bool TDatabaseJournal::DisabledForTests() {
  return disabledForTests;
}

namespace {

// Why the operating system refused to make or open a file, and what to do about it.
std::string RefusalReason(int Error) {
  switch (Error) {
    case EACCES:
    case EPERM:
      return "permission denied: give this user read and write access to it";
    case EMFILE:
      return "no file descriptor left in this process: close files, or raise its limit "
             "(ulimit -n)";
    case ENFILE:
      return "no file descriptor left in the system: close files, or raise its limit";
    default:
      return std::strerror(Error);
  }
}

}  // namespace

void RaiseJournalFileError(const std::string& Database, const std::string& Name,
                           const std::string& What) {
  const int error = static_cast<int>(OsGetLastError());
  const size_t cut = Name.find_last_of("\\/");
  const std::string fileName = cut == std::string::npos ? Name : Name.substr(cut + 1);
  DataEngine()->RaiseError(
      static_cast<uint16_t>(EngineErrorOfErrno(error)),
      {.Database = Database, .Table = fileName + " (" + What + ": " + RefusalReason(error) + ")"});
}

std::string TDatabaseJournal::RelativeName(const std::string& FileName) const {
  // The name as the directory gives it needs no comparison under the locale.
  if (FileName.size() > directory_.size() &&
      (FileName.compare(0, directory_.size(), directory_) == 0 ||
       AnsiCompareText(FileName.substr(0, directory_.size()), directory_) == 0)) {
    return FileName.substr(directory_.size());
  }
  return FileName;
}

void TDatabaseJournal::RaiseWriteError() const {
  const std::string& name = fileName_.empty() ? directory_ : fileName_;
  // A sync of the folder needs a descriptor for it: none left is no fault of the disk.
  const int error = static_cast<int>(OsGetLastError());
  if (error == EMFILE || error == ENFILE) {
    RaiseJournalFileError(RemoveTrailingBackslash(directory_), name, "cannot be written");
  }
  DataEngine()->RaiseError(STORE_WRITEERR, {.Table = name});
}

uint16_t TDatabaseJournal::NumberOfTable(const std::string& Name) {
  const auto found = tableNumbers_.find(Name);
  if (found != tableNumbers_.end()) return found->second;
  const auto number = static_cast<uint16_t>(tableNumbers_.size() + 1);
  tableNumbers_[Name] = number;
  TJournalRecord record;
  record.Kind = TJournalRecordKind::Table;
  record.Table = number;
  record.Name = Name;
  Append(record);
  return number;
}

TDatabaseJournal::TTableScope& TDatabaseJournal::ScopeOf(const IDataTable& Table) {
  const auto found = scopes_.find(&Table);
  if (found != scopes_.end()) return found->second;
  if (RewindDue()) Rewind();
  const std::string name = Table.GetTableName();
  TTableScope& scope = PlaceSpareNode(scopes_, spareScopes_, &Table)->second;
  scope.Number = NumberOfTable(name);
  // Each commit makes a scope of its tables: their keys are made once.
  auto key = scopeKeys_.find(name);
  if (key == scopeKeys_.end()) key = scopeKeys_.emplace(name, HoldKey(name)).first;
  scope.Key = key->second;
  return scope;
}

std::string TDatabaseJournal::HoldKey(const std::string& TableName) {
  return AnsiUpperCase(RemoveFileExt(Trim(TableName), DataEngine()->Settings.TableDataExtension));
}

TDatabaseJournal::TFileScope& TDatabaseJournal::FileScopeOf(TTableScope& Scope,
                                                            TBufferedFile& File) {
  const auto found = Scope.Files.find(&File);
  if (found != Scope.Files.end()) return found->second;
  TFileScope& scope = PlaceSpareNode(Scope.Files, spareFiles_, &File)->second;
  scope.OldSize = File.CurrentSize();
  if (scope.OldSize == 0) {
    scope.Untracked = true;
    return scope;
  }
  // Writes of earlier commits that were not flushed become durable before a flushed commit
  // keeps bytes of theirs: a power cut must not lose them from the file and keep them here.
  if (durable_ && File.Unsynced()) File.Flush();
  // A file keeps the number a File record gave it for the rest of the generation: the commits
  // that follow one another in the journal name it once.
  auto numbered = fileNumbers_.find(File.FileName());
  if (numbered == fileNumbers_.end() || numbered->second.second != Scope.Number) {
    const uint16_t number = nextFile_++;
    TJournalRecord named;
    named.Kind = TJournalRecordKind::File;
    named.File = number;
    named.Table = Scope.Number;
    named.Name = RelativeName(File.FileName());
    Append(named);
    if (numbered == fileNumbers_.end()) {
      numbered = fileNumbers_.emplace(File.FileName(), std::pair{number, Scope.Number}).first;
    }
    numbered->second = {number, Scope.Number};
  }
  scope.Number = numbered->second.first;
  TJournalRecord size;
  size.Kind = TJournalRecordKind::Size;
  size.File = scope.Number;
  size.Offset = scope.OldSize;
  Append(size);
  File.TrackWrittenUnits(true);
  return scope;
}

void TDatabaseJournal::TFileScope::Reset() {
  Number = 0;
  OldSize = 0;
  Kept.clear();
  Held.clear();
  Compared.clear();
  if (ImageBytes.capacity() > kSpareImageBytes) {
    std::string().swap(ImageBytes);
    std::vector<TImage>().swap(Images);
  }
  ImageBytes.clear();
  Images.clear();
  HeaderWritten = false;
  Untracked = false;
}

void TDatabaseJournal::DropScope(TTableScopes::iterator Scope) {
  // A few of each are kept: as many as a commit of a few tables uses.
  constexpr size_t kSpareScopes = 4;
  constexpr size_t kSpareFiles = 3 * kSpareScopes;
  TFileScopes& files = Scope->second.Files;
  while (!files.empty()) {
    files.begin()->first->TrackWrittenUnits(false);
    TKeptRanges& kept = files.begin()->second.Kept;
    while (!kept.empty()) SpareKept(kept.extract(kept.begin()));
    TFileScopes::node_type node = files.extract(files.begin());
    if (spareFiles_.size() < kSpareFiles) {
      node.mapped().Reset();
      spareFiles_.push_back(std::move(node));
    }
  }
  TTableScopes::node_type node = scopes_.extract(Scope);
  if (spareScopes_.size() < kSpareScopes) spareScopes_.push_back(std::move(node));
}

void TDatabaseJournal::BeforeWrite(TBufferedFile& File, int64_t Offset, const void* Bytes,
                                   int32_t Count) {
  if (undoing_ || disabledForTests) return;
  IDataTable& table = File.Table();
  TTableScope& tableScope = ScopeOf(table);
  TFileScope& scope = FileScopeOf(tableScope, File);
  if (scope.Untracked) return;
  if (Offset < static_cast<int64_t>(TableFileHeader::kSize) && Count != 0)
    scope.HeaderWritten = true;
  // The write of a run whose changes Prepare kept, or of a part of it (the part that differs
  // from the disk), needs nothing more.
  const auto next = std::upper_bound(
      scope.Compared.begin(), scope.Compared.end(), Offset,
      [](int64_t At, const TFileScope::TCompared& Run) { return At < Run.Offset; });
  if (next != scope.Compared.begin()) {
    TFileScope::TCompared& compared = *std::prev(next);
    if (compared.Image != nullptr && Offset < compared.Offset + compared.Count) {
      const int64_t into = Offset - compared.Offset;
      const bool same = static_cast<const uint8_t*>(compared.Image) + into == Bytes && Count != 0 &&
                        into + Count <= compared.Count;
      // The run is written once: a later write into it is another.
      compared.Image = nullptr;
      if (same && scope.HeaderWritten) return;
    }
  }
  if (!scope.HeaderWritten) {
    // The header goes first, with its change counter moved; it is marked for writing again, so
    // that the flush that ends the scope writes its final values.
    scope.HeaderWritten = true;
    File.WriteHeader(true);
    File.HeaderChanged();
  }
  const int64_t end = Count == 0 ? File.CurrentSize() : Offset + Count;
  Keep(File, scope, Offset, end, Count == 0 ? nullptr : static_cast<const uint8_t*>(Bytes), true);
  WritePending(durable_);
}

void TDatabaseJournal::Prepare(TBufferedFile& File, bool ForceHeader) {
  if (undoing_ || disabledForTests) return;
  IDataTable& table = File.Table();
  TTableScope& tableScope = ScopeOf(table);
  TFileScope& scope = FileScopeOf(tableScope, File);
  if (scope.Untracked) return;
  scope.Compared.clear();
  // A scope's flush is its last unless the scope is held (a structure change in several
  // flushes): only a held scope holds the old bytes a flush leaves as they were.
  const bool holdRest = Held(tableScope);
  // The header the flush writes is made now, so that only the bytes of it that change are kept;
  // one that the flush does not write is written by the first write of a unit with its change
  // counter moved, made only then: its old bytes are kept whole.
  const auto headerSize = static_cast<int64_t>(TableFileHeader::kSize);
  if (const uint8_t* header = File.StageHeader(ForceHeader)) {
    Keep(File, scope, 0, headerSize, header, holdRest);
    scope.Compared.push_back({0, header, headerSize});
  } else {
    Keep(File, scope, 0, headerSize, nullptr, holdRest);
  }
  // Units past the old end need nothing: the undo cuts the file there.
  File.RenderPendingRuns(
      scope.OldSize,
      [&](int64_t Offset, const uint8_t* Image, int64_t Count) {
        Keep(File, scope, Offset, Offset + Count, Image, holdRest);
        scope.Compared.push_back({Offset, Image, Count});
      },
      [&](int64_t Bytes) { ReserveForKept(scope, Bytes); });
  // In the order of their offsets, as the header and the runs in file order come.
  const auto byOffset = [](const TFileScope::TCompared& A, const TFileScope::TCompared& B) {
    return A.Offset < B.Offset;
  };
  if (!std::is_sorted(scope.Compared.begin(), scope.Compared.end(), byOffset)) {
    std::sort(scope.Compared.begin(), scope.Compared.end(), byOffset);
  }
}

void TDatabaseJournal::Keep(TBufferedFile& File, TFileScope& Scope, int64_t Start, int64_t End,
                            const uint8_t* New, bool HoldRest) {
  End = std::min(End, Scope.OldSize);
  if (Start >= End) return;
  // The parts of [Start, End) whose old bytes are not kept yet.
  std::vector<std::pair<int64_t, int64_t>>& missing = missing_;
  missing.clear();
  int64_t from = Start;
  auto kept = Scope.Kept.upper_bound(Start);
  if (kept != Scope.Kept.begin()) {
    auto before = std::prev(kept);
    if (before->second > from) from = before->second;
  }
  for (; from < End && kept != Scope.Kept.end() && kept->first < End; ++kept) {
    if (kept->first > from) missing.emplace_back(from, kept->first);
    from = std::max(from, kept->second);
  }
  if (from < End) missing.emplace_back(from, End);
  for (const auto& [start, end] : missing) {
    bool allHeld = false;
    // The old bytes, where they are copied, go to the journal's work area, which keeps its room.
    std::string& old = oldBytes_;
    if (New == nullptr) {
      OldBytes(File, Scope, start, end, allHeld, old);
      KeepBytes(Scope, start, old.data(), old.size());
      AddKept(Scope, start, end);
      continue;
    }
    // The old bytes are compared where the file knows them, when none are to be held: a copy
    // only where they are read back or held.
    const uint8_t* oldBytes = nullptr;
    int64_t count = end - start;
    if (!HoldRest && Scope.Held.empty()) {
      const TBufferedFile::TKnownBytes known = File.DiskBytesAt(start);
      if (known.Length >= count) oldBytes = known.Bytes;
    }
    if (oldBytes == nullptr) {
      OldBytes(File, Scope, start, end, allHeld, old);
      oldBytes = reinterpret_cast<const uint8_t*>(old.data());
      count = static_cast<int64_t>(old.size());
    }
    // Only what the write changes. The old bytes of the rest stay on disk until a write changes
    // them, which keeps them then; in a held scope, whose files are written again and again,
    // they are also held, so that they need no reading back.
    std::vector<std::pair<int64_t, int64_t>>& changed = changed_;
    ChangedRuns(oldBytes, New + (start - Start), count, changed);
    for (const auto& [a, b] : changed) {
      KeepBytes(Scope, start + a, oldBytes + a, static_cast<size_t>(b - a));
      AddKept(Scope, start + a, start + b);
    }
    if (count < end - start) AddKept(Scope, start + count, end);
    const bool whole =
        changed.size() == 1 && changed.front().first == 0 && changed.front().second == count;
    if (HoldRest && !allHeld && !whole) HoldOldBytes(Scope, start, std::move(old));
  }
}

void TDatabaseJournal::OldBytes(TBufferedFile& File, TFileScope& Scope, int64_t Start, int64_t End,
                                bool& Held, std::string& Bytes) {
  Bytes.clear();
  Bytes.reserve(static_cast<size_t>(End - Start));
  Held = true;
  int64_t at = Start;
  while (at < End) {
    auto held = Scope.Held.upper_bound(at);
    if (held != Scope.Held.begin()) {
      const auto& [heldStart, heldBytes] = *std::prev(held);
      const int64_t heldEnd = heldStart + static_cast<int64_t>(heldBytes.size());
      if (at < heldEnd) {
        const int64_t length = std::min(End, heldEnd) - at;
        Bytes.append(heldBytes, static_cast<size_t>(at - heldStart), static_cast<size_t>(length));
        at += length;
        continue;
      }
    }
    Held = false;
    int64_t limit = End;
    if (held != Scope.Held.end()) limit = std::min(limit, held->first);
    // Where the file knows its disk's bytes from memory, they come from there; else they are
    // read back.
    const TBufferedFile::TKnownBytes known = File.DiskBytesAt(at);
    const int64_t length = std::min(limit - at, known.Length);
    if (known.Bytes != nullptr) {
      Bytes.append(reinterpret_cast<const char*>(known.Bytes), static_cast<size_t>(length));
      at += length;
      continue;
    }
    const size_t size = Bytes.size();
    Bytes.resize(size + static_cast<size_t>(length));
    // Read as the file's own reads are, so that it knows what it read (a run it is about to
    // write is then written only where it differs).
    const int32_t read = File.ReadAt(at, Bytes.data() + size, static_cast<int32_t>(length), true);
    if (read < length) {
      // The file ends here.
      Bytes.resize(size + static_cast<size_t>(std::max(read, 0)));
      break;
    }
    at += length;
  }
}

void TDatabaseJournal::HoldOldBytes(TFileScope& Scope, int64_t Start, std::string Bytes) {
  const int64_t end = Start + static_cast<int64_t>(Bytes.size());
  // The held ranges it overlaps are cut back to what lies outside it: the bytes inside are the
  // same old bytes.
  auto held = Scope.Held.upper_bound(Start);
  if (held != Scope.Held.begin()) {
    const auto before = std::prev(held);
    const int64_t beforeEnd = before->first + static_cast<int64_t>(before->second.size());
    if (beforeEnd > Start) {
      if (beforeEnd > end) {
        Scope.Held[end] = before->second.substr(static_cast<size_t>(end - before->first));
      }
      before->second.resize(static_cast<size_t>(Start - before->first));
      if (before->second.empty()) Scope.Held.erase(before);
    }
  }
  for (held = Scope.Held.lower_bound(Start); held != Scope.Held.end() && held->first < end;) {
    const int64_t heldEnd = held->first + static_cast<int64_t>(held->second.size());
    if (heldEnd > end) {
      Scope.Held[end] = held->second.substr(static_cast<size_t>(end - held->first));
    }
    held = Scope.Held.erase(held);
  }
  Scope.Held[Start] = std::move(Bytes);
}

void TDatabaseJournal::AddKept(TFileScope& Scope, int64_t Start, int64_t End) {
  if (Start >= End) return;
  TKeptRanges& kept = Scope.Kept;
  // A commit keeps its runs in file order: a range that starts past the last one kept is placed
  // at the end without a search.
  if (!kept.empty()) {
    const auto last = std::prev(kept.end());
    if (last->first <= Start) {
      if (last->second >= Start) {
        last->second = std::max(last->second, End);
      } else {
        PlaceSpareNode(kept, spareKept_, kept.end(), Start)->second = End;
      }
      return;
    }
  }
  auto next = kept.upper_bound(Start);
  // The range before that reaches Start takes the new one in; else one begins at Start.
  TKeptRanges::iterator merged;
  if (next != kept.begin() && std::prev(next)->second >= Start) {
    merged = std::prev(next);
  } else {
    merged = PlaceSpareNode(kept, spareKept_, next, Start);
    merged->second = End;
  }
  merged->second = std::max(merged->second, End);
  // Those after it that it reaches join it.
  while (next != kept.end() && next->first <= merged->second) {
    merged->second = std::max(merged->second, next->second);
    SpareKept(kept.extract(next++));
  }
}

void TDatabaseJournal::SpareKept(TKeptRanges::node_type Range) {
  constexpr size_t kSpareRanges = 64;
  if (spareKept_.size() < kSpareRanges) spareKept_.push_back(std::move(Range));
}

void TDatabaseJournal::ReserveForKept(TFileScope& Scope, int64_t Bytes) {
  // The old bytes come to at most Bytes; the records' headers to half as much again when the
  // changed pieces lie about 40 bytes apart (every other record of a narrow table); and the next
  // file's header and first records fit behind them, so that they do not move these again. A
  // commit that outgrows this grows its room as before.
  constexpr size_t kNextFileRoom = 16 * 1024;
  const auto bytes = static_cast<size_t>(Bytes);
  pending_.reserve(pending_.size() + bytes + bytes / 2 + kNextFileRoom);
  Scope.ImageBytes.reserve(Scope.ImageBytes.size() + bytes);
  Scope.Images.reserve(Scope.Images.size() + bytes / 64 + 1);
}

void TDatabaseJournal::KeepBytes(TFileScope& Scope, int64_t Offset, const void* Bytes,
                                 size_t Count) {
  if (Count == 0) return;
  AppendUndoRecord(pending_, salt_, Scope.Number, Offset, Bytes, Count);
  Scope.Images.push_back({Offset, Scope.ImageBytes.size(), Count});
  Scope.ImageBytes.append(static_cast<const char*>(Bytes), Count);
}

void TDatabaseJournal::Append(const TJournalRecord& Record) {
  AppendJournalRecord(pending_, salt_, Record);
}

bool TDatabaseJournal::RewindDue() const {
  // Scopes that ended stay behind their Commit records: the journal grows by each commit's
  // records until it is long, or its numbers run out, and starts again from its beginning
  // only then (one write per record run, never a seek). A flushed commit starts it again
  // whenever it can: its records are written and synced, then its Commit record behind them,
  // and each sync leaves the pages it wrote to be marked changed anew by the next write. From
  // the beginning, a commit whose records fit one page changes only that page, twice; records
  // that follow earlier ones often cross into the next page.
  return Idle() && (handle_ == kOsInvalidFileHandle || restartDue_ || offset_ >= kRewindLength ||
                    (durable_ && offset_ > kJournalHeaderSize) || nextFile_ >= kRewindNumber ||
                    tableNumbers_.size() >= kRewindNumber);
}

void TDatabaseJournal::Rewind() {
  restartDue_ = false;
  ++salt_;
  offset_ = 0;
  tableNumbers_.clear();
  fileNumbers_.clear();
  nextFile_ = 1;
  pending_ = EncodeJournalHeader(salt_);
}

void TDatabaseJournal::Create() {
  const std::string prefix =
      directory_ + kJournalNamePrefix + std::to_string(OsGetCurrentProcessId());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const uint32_t number = journalCounter.fetch_add(1);
    const std::string name = prefix + "-" + std::to_string(number) + kJournalExtension;
    handle_ = OsCreateNewFile(name, false, false);
    // A recovery may have taken the new file for an empty one of a dead process before this
    // handle held it, and deleted it: the name must still be the file held.
    if (handle_ != kOsInvalidFileHandle && !OsFileExists(name)) {
      OsCloseFile(handle_);
      handle_ = kOsInvalidFileHandle;
      continue;
    }
    // Its owner's byte of the lock file, which goes with this process's table locks, tells
    // others it lives. Held by another journal of the byte (a number of this process far
    // behind), or taken for a moment by an opener that looks at it: the file goes (empty) and
    // another name is made.
    if (handle_ != kOsInvalidFileHandle && locks_ != nullptr &&
        !locks_->TryJournalOwnerLock(OsGetCurrentProcessId(), number)) {
      OsDeleteHeldFile(handle_, name);
      OsCloseFile(handle_);
      handle_ = kOsInvalidFileHandle;
      continue;
    }
    if (handle_ != kOsInvalidFileHandle) {
      ownerNumber_ = number;
      ownerHeld_ = locks_ != nullptr;
      fileName_ = name;
      folderSynced_ = false;
      // Its room is made and mapped now (a file of zeros, which recovery takes for a journal
      // that recorded nothing); without it, the records are written to the file.
      if (OsTruncateFile(handle_, kMappedLength)) OsMapFile(handle_, kMappedLength, map_);
      return;
    }
    // Taken, or held for a moment by a recovery that looked at it: another name.
    if (OsGetLastError() != EEXIST && OsGetLastError() != EWOULDBLOCK) {
      RaiseJournalFileError(RemoveTrailingBackslash(directory_), name,
                            "the journal of this change cannot be made");
    }
  }
  RaiseWriteError();
}

std::string TDatabaseJournal::EnsureFile() {
  if (disabledForTests) return {};
  if (handle_ == kOsInvalidFileHandle) {
    // Made with its header, as its first scope would make it.
    if (RewindDue()) Rewind();
    WritePending(false);
  }
  return fileName_;
}

void TDatabaseJournal::WritePending(bool Sync) {
  if (!pending_.empty()) {
    if (handle_ == kOsInvalidFileHandle) Create();
    if (!Store(offset_, pending_, Sync)) RaiseWriteError();
    offset_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
    synced_ = false;
  }
  if (!Sync || synced_ || handle_ == kOsInvalidFileHandle) return;
  if (!OsFlushFile(handle_)) RaiseWriteError();
  // The journal's own name must outlast a power cut as long as its content does.
  if (!folderSynced_) {
    if (!OsSyncFolder(directory_)) RaiseWriteError();
    folderSynced_ = true;
  }
  synced_ = true;
}

bool TDatabaseJournal::Store(int64_t Offset, const std::string& Bytes, bool Synced) {
  const auto count = static_cast<int64_t>(Bytes.size());
  // Bytes about to be synced are written: a sync makes the system take back the writability of
  // the mapped pages it writes, and the next store to each of them costs more than a write.
  if (map_.Address == nullptr || Synced || Offset > map_.Length - count) {
    return OsWriteFileAt(handle_, Offset, Bytes.data(), static_cast<int32_t>(count)) == count;
  }
  // The stores go in order, so that a process killed in the middle leaves whole records and at
  // most one cut short; the first word of a generation's header goes last, so that a new file
  // killed in its first write has zeros there (a rewound one has the same word there already).
  constexpr int64_t kFirstWord = 8;
  const bool stored =
      Offset == 0 && count > kFirstWord
          ? OsWriteMapped(map_, kFirstWord, Bytes.data() + kFirstWord, count - kFirstWord) &&
                OsWriteMapped(map_, 0, Bytes.data(), kFirstWord)
          : OsWriteMapped(map_, Offset, Bytes.data(), count);
  if (stored) return true;
  // A store met a bus error: the disk had no room for a page of the room (a file system that
  // allocates at every write), or the file was cut under the map. The map is given up and what
  // follows is written to the file; the scope fails, and the next one starts the journal again
  // from its beginning, with a header that was written, not one that may be gone.
  OsUnmapFile(map_);
  restartDue_ = true;
  return false;
}

bool TDatabaseJournal::InScope(const IDataTable& Table) const {
  return scopes_.count(&Table) != 0;
}

void TDatabaseJournal::Commit(const std::vector<const IDataTable*>& Tables) {
  EndScopes(Tables, false);
}

void TDatabaseJournal::EndScopes(const std::vector<const IDataTable*>& Tables, bool Force) {
  std::vector<const IDataTable*> ending;
  for (const IDataTable* table : Tables) {
    const auto found = scopes_.find(table);
    if (found != scopes_.end() && (Force || !Held(found->second))) ending.push_back(table);
  }
  TJournalRecord record;
  record.Kind = TJournalRecordKind::Commit;
  for (const IDataTable* table : ending) {
    const auto found = scopes_.find(table);
    // A table that only made new files kept nothing: there is nothing to end.
    const auto& files = found->second.Files;
    if (std::any_of(files.begin(), files.end(),
                    [](const auto& File) { return !File.second.Untracked; })) {
      record.Tables.push_back(found->second.Number);
    }
  }
  if (!record.Tables.empty()) {
    Append(record);
    WritePending(durable_);
  }
  for (const IDataTable* table : ending) {
    const auto found = scopes_.find(table);
    DropScope(found);
  }
}

void TDatabaseJournal::Hold(const std::string& TableName) {
  if (disabledForTests) return;
  ++holds_[HoldKey(TableName)];
}

void TDatabaseJournal::Release(const std::string& TableName) {
  const std::string key = HoldKey(TableName);
  const auto hold = holds_.find(key);
  if (hold == holds_.end() || --hold->second > 0) return;
  holds_.erase(hold);
  TJournalRecord record;
  record.Kind = TJournalRecordKind::Commit;
  std::vector<const IDataTable*> ending;
  for (const auto& [table, scope] : scopes_) {
    if (scope.Key != key) continue;
    ending.push_back(table);
    const auto& files = scope.Files;
    if (std::any_of(files.begin(), files.end(),
                    [](const auto& File) { return !File.second.Untracked; })) {
      record.Tables.push_back(scope.Number);
    }
  }
  if (const auto closed = heldClosed_.find(key); closed != heldClosed_.end()) {
    if (std::find(record.Tables.begin(), record.Tables.end(), closed->second) ==
        record.Tables.end()) {
      record.Tables.push_back(closed->second);
    }
    heldClosed_.erase(closed);
  }
  for (const IDataTable* table : ending) {
    DropScope(scopes_.find(table));
  }
  if (!record.Tables.empty()) Append(record);
  std::vector<std::string> finished;
  for (auto& [swapKey, swap] : swaps_) {
    if (!swap.DonePending || HoldKey(swapKey) != key) continue;
    // What the hold did on the new files is on the disk before the swap counts.
    for (const std::string& name : swap.Placed) {
      if (OsFileExists(name)) SyncClosedFile(name);
    }
    TJournalRecord done;
    done.Kind = TJournalRecordKind::SwapDone;
    done.Table = swap.Number;
    Append(done);
    swap.DonePending = false;
    swap.Done = true;
    finished.push_back(swapKey);
  }
  WritePending(durable_ || !finished.empty());
  for (const std::string& swapKey : finished) {
    if (DeleteLitter(swaps_[swapKey])) EndSwap(swapKey);
  }
}

bool TDatabaseJournal::Undo(const std::vector<const IDataTable*>& Tables) {
  bool undone = true;
  undoing_ = true;
  lastUndoKeptCache_ = true;
  try {
    for (const IDataTable* table : Tables) {
      const auto found = scopes_.find(table);
      if (found == scopes_.end()) continue;
      // The bytes a held scope kept before the files were last opened are in the journal only:
      // its undo is left to recovery.
      if (heldClosed_.count(found->second.Key) != 0) {
        DataEngine()->RaiseError(STORE_WRITEERR, {.Table = fileName_});
      }
      for (auto& [file, scope] : found->second.Files) {
        if (scope.Untracked) continue;
        for (auto image = scope.Images.rbegin(); image != scope.Images.rend(); ++image) {
          file->WriteAt(image->Offset, scope.ImageBytes.data() + image->At,
                        static_cast<int32_t>(image->Count));
        }
        if (file->GetSize() > scope.OldSize) file->TruncateTo(scope.OldSize);
        // What the file knew of its disk is no longer so.
        file->ForgetDiskImages();
        if (durable_) file->Flush();
        // What the cache wrote is pending again, for a retry of the commit.
        if (!file->RemarkWrittenUnits()) lastUndoKeptCache_ = false;
      }
    }
    EndScopes(Tables, true);
  } catch (...) {
    undone = false;
  }
  undoing_ = false;
  if (!undone) Abandon();
  return undone;
}

void TDatabaseJournal::Forget(const IDataTable& Table) {
  const auto found = scopes_.find(&Table);
  if (found == scopes_.end()) return;
  const auto& files = found->second.Files;
  if (Held(found->second) && std::any_of(files.begin(), files.end(),
                                         [](const auto& File) { return !File.second.Untracked; })) {
    // Its records stay in force until the hold ends.
    heldClosed_[found->second.Key] = found->second.Number;
  }
  DropScope(found);
}

void TDatabaseJournal::Abandon() {
  for (auto& [table, scope] : scopes_) {
    for (auto& [file, fileScope] : scope.Files) file->TrackWrittenUnits(false);
  }
  scopes_.clear();
  swaps_.clear();
  heldClosed_.clear();
  pending_.clear();
  OsUnmapFile(map_);
  if (handle_ != kOsInvalidFileHandle) OsCloseFile(handle_);
  handle_ = kOsInvalidFileHandle;
  fileName_.clear();
  synced_ = true;
  GiveBackOwnerByte();
}

void TDatabaseJournal::BeginSwap(const std::string& Key,
                                 const std::vector<std::pair<std::string, std::string>>& Renames,
                                 const std::vector<std::string>& Litter,
                                 const std::vector<std::string>& Built) {
  if (disabledForTests) return;
  if (RewindDue()) Rewind();
  TJournalRecord record;
  record.Kind = TJournalRecordKind::Renames;
  // Its own number: a swap never ends with a commit of a table of the same name.
  record.Table = NumberOfTable(":swap:" + Key);
  for (const auto& [from, to] : Renames) {
    record.Renames.emplace_back(RelativeName(from), RelativeName(to));
  }
  for (const std::string& name : Litter) record.Litter.push_back(RelativeName(name));
  for (const std::string& name : Built) record.Built.push_back(RelativeName(name));
  Append(record);
  TSwap& swap = swaps_[Key];
  swap = {record.Table, false, false, Litter, {}};
  for (const auto& [from, to] : Renames) {
    if (std::find(Built.begin(), Built.end(), from) != Built.end()) swap.Placed.push_back(to);
  }
  WritePending(true);
}

bool TDatabaseJournal::SwapDone(const std::string& Key) {
  const auto found = swaps_.find(Key);
  if (found == swaps_.end()) return true;
  if (holds_.count(HoldKey(Key)) != 0) {
    found->second.DonePending = true;
    return false;
  }
  TJournalRecord record;
  record.Kind = TJournalRecordKind::SwapDone;
  record.Table = found->second.Number;
  Append(record);
  WritePending(true);
  found->second.Done = true;
  return true;
}

void TDatabaseJournal::EndSwap(const std::string& Key) {
  const auto found = swaps_.find(Key);
  if (found == swaps_.end()) return;
  TJournalRecord record;
  record.Kind = TJournalRecordKind::Commit;
  record.Tables.push_back(found->second.Number);
  Append(record);
  swaps_.erase(found);
  WritePending(false);
}

TJournalHold::TJournalHold(TDatabaseJournal* Journal, std::string TableName)
    : journal_(Journal), tableName_(std::move(TableName)) {
  if (journal_ != nullptr) journal_->Hold(tableName_);
}

TJournalHold::~TJournalHold() {
  if (journal_ != nullptr) Quietly([this] { journal_->Release(tableName_); });
}

void TJournalHold::Finish() {
  TDatabaseJournal* journal = journal_;
  journal_ = nullptr;
  if (journal != nullptr) journal->Release(tableName_);
}

}  // namespace tablestore
