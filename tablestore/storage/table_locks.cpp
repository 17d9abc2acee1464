#include "tablestore/storage/table_locks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/rtl/string_list.h"
#include "platform/rtl/threads.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/numeric_utils.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/lock_file_format.h"
#include "tablestore/storage/lock_waits.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

// The list's own lock is tried this often, this many milliseconds apart.
constexpr uint16_t kListLockRetries = 32768;
constexpr uint16_t kListLockWait = 3;
// Opening an existing lock file is tried this often, this many milliseconds apart.
constexpr int kOpenAttempts = 11;
constexpr uint32_t kOpenWait = 100;
// A reader locks one byte r - 1 of a region, r from 1 to this.
constexpr int32_t kReadSlots = 65534;
// A refused release is tried again this often, this many milliseconds apart.
constexpr uint16_t kReleaseRetries = 2;
constexpr uint16_t kReleaseWait = 1;

const TEngineLimits& Limits() {
  return DataEngine()->Limits();
}

const TEngineSettings& Settings() {
  return DataEngine()->Settings;
}

// The recovery region: the size of a table region, just below all of them.
int64_t RecoveryRegionStart() {
  return Limits().TableReadLockBase - Limits().LockAreaSize * (kMaxLockFileSlots + 1);
}

// How many bytes a look draws before it takes the region for held by a recoverer: another
// looker holds the byte drawn one time in 65534, a recoverer every byte.
constexpr int kLookDraws = 8;

// The journal-owner region lies below the recovery region: a byte for each process id (2^22 is
// the most the system gives) and each of 512 journal numbers of a process, in 2^31 bytes, which
// fit below the recovery region also in a lock file without large-file support.
constexpr int64_t kOwnerProcesses = int64_t{1} << 22;
constexpr int64_t kOwnerJournals = 512;

int64_t JournalOwnerByte(uint32_t Process, uint32_t Number) {
  return RecoveryRegionStart() - kOwnerProcesses * kOwnerJournals +
         int64_t{Process % kOwnerProcesses} * kOwnerJournals + int64_t{Number % kOwnerJournals};
}

// The lock objects of this process that have a database open with its list read, by the file
// object they share: whose slots a new list would contradict.
std::mutex& ListHoldersLock() {
  static std::mutex lock;
  return lock;
}
std::map<const TBaseFile*, int>& ListHolders() {
  static std::map<const TBaseFile*, int> holders;
  return holders;
}

// Errors of the operating system that mean the directory cannot be written by this process.
bool IsReadOnlyError(int32_t Error) {
  return Error == EACCES || Error == EPERM || Error == EROFS;
}

// A name a creator makes the lock file under before it puts it in place: the lock file's name,
// "-", the creator's process number, "-" and a number of that process (the name without its
// directory).
bool IsCreatorsName(const std::string& Name) {
  const std::string prefix = kLockFileName + "-";
  if (Name.size() <= prefix.size() ||
      CompareShortText(Name.substr(0, prefix.size()), prefix) != 0) {
    return false;
  }
  const std::string numbers = Name.substr(prefix.size());
  const size_t dash = numbers.find('-');
  const auto digits = [](const std::string& Text) {
    return !Text.empty() && Text.find_first_not_of("0123456789") == std::string::npos;
  };
  return dash != std::string::npos && digits(numbers.substr(0, dash)) &&
         digits(numbers.substr(dash + 1));
}

// Deletes the files creators of the lock file left in the directory (with its trailing
// delimiter) when they died before they put them in place. A file is deleted only while this
// process holds it exclusively, which is refused while anyone else holds it: its creator, alive,
// holds it from its creation until it has its place (a creator that has not taken hold of it
// yet then fails to, and takes another name), and every process that has the database open
// holds the lock file, which a creator killed between the two names of a second name left under
// both.
void DeleteLeftCreations(const std::string& Directory) {
  TStringList names;
  DataEngine()->GetFileNames(false, Directory + kLockFileName + "-*", names, true);
  for (int32_t i = 0; i < names.Count(); ++i) {
    if (!IsCreatorsName(names.Strings(i))) continue;
    const std::string name = Directory + names.Strings(i);
    const TOsFileHandle held = OsOpenFile(name, true, true, false, true);
    if (held == kOsInvalidFileHandle) continue;
    OsDeleteHeldFile(held, name);
    OsCloseFile(held);
  }
}

}  // namespace

// ---- TDataTableLocks ---------------------------------------------------------------------------

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& Owner, int32_t SlotNumber,
                                 const std::string& TableName)
    : owner_(Owner),
      slotNumber_(SlotNumber),
      tableName_(TableName.substr(0, kMaxLockFileNameLength)) {}

int64_t TDataTableLocks::RegionStart() const {
  return Limits().TableReadLockBase - Limits().LockAreaSize * slotNumber_;
}

int64_t TDataTableLocks::TransactionByte() const {
  return Limits().TableTransLockBase - slotNumber_;
}

void TDataTableLocks::Raise(uint16_t Code) const {
  DataEngine()->RaiseError(Code,
                           {.Database = owner_.database_.GetDatabaseName(), .Table = tableName_});
}

bool TDataTableLocks::ReadLock() {
  if (owner_.lockingDisabled_) return true;
  if (held_ != 0) return false;
  TEngineFile& file = owner_.lockFile_;
  uint16_t slot = 0;
  const bool locked = TDataDirectoryLocks::TryWithRetries(
      Settings().TableReadLockRetryCount, Settings().TableReadLockWaitTime, [&] {
        slot = TDataDirectoryLocks::DrawReadSlot();
        return file.LockRegion(true, RegionStart() + slot - 1, 1);
      });
  if (!locked) Raise(STORE_READLOCK);
  readSlot_ = slot;
  held_ |= kHeldRead;
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if (owner_.lockingDisabled_ || (held_ & kHeldRead) == 0) return;
  if (!owner_.GiveBack(RegionStart() + readSlot_ - 1, 1)) Raise(STORE_READUNLOCK);
  held_ &= static_cast<uint8_t>(~kHeldRead);
}

bool TDataTableLocks::WriteLock(bool WithTransaction) {
  if (owner_.lockingDisabled_) return false;
  if ((held_ & kHeldWrite) != 0) return false;
  TEngineFile& file = owner_.lockFile_;
  const uint16_t retries = Settings().TableWriteLockRetryCount;
  const uint16_t wait = Settings().TableWriteLockWaitTime;
  bool tookTransaction = false;
  if (WithTransaction && (held_ & kHeldTransaction) == 0) {
    const bool locked = TDataDirectoryLocks::TryWithRetries(
        retries, wait, [&] { return file.LockRegion(true, TransactionByte(), 1); });
    if (!locked) Raise(STORE_WRITELOCK);
    held_ |= kHeldTransaction;
    tookTransaction = true;
  }
  const int64_t size = Limits().LockAreaSize;
  const bool locked = TDataDirectoryLocks::TryWithRetries(
      retries, wait, [&] { return file.LockRegion(true, RegionStart(), size); });
  if (!locked) {
    // Only what this call took is given back: a transaction byte held before stays held.
    if (tookTransaction && owner_.GiveBack(TransactionByte(), 1)) {
      held_ &= static_cast<uint8_t>(~kHeldTransaction);
    }
    Raise(STORE_WRITELOCK);
  }
  held_ |= kHeldWrite;
  return tookTransaction;
}

uint8_t TDataTableLocks::OwnHeld() const {
  return held_ & static_cast<uint8_t>(~owner_.heldAll_);
}

void TDataTableLocks::WriteUnlock(bool WithTransaction) {
  if (owner_.lockingDisabled_ || (held_ & kHeldWrite) == 0) return;
  const uint8_t own = OwnHeld();
  const bool withTransaction = WithTransaction && (own & kHeldTransaction) != 0;
  if ((own & kHeldWrite) != 0) {
    // A writer outside a transaction gives back its region and its transaction byte together
    // where one call can, else one after the other.
    if (withTransaction &&
        owner_.GiveBackTogether({RegionStart(), Limits().LockAreaSize}, {TransactionByte(), 1})) {
      held_ &= static_cast<uint8_t>(~(kHeldWrite | kHeldTransaction));
      return;
    }
    if (!owner_.GiveBack(RegionStart(), Limits().LockAreaSize)) Raise(STORE_WRITEUNLOCK);
    held_ &= static_cast<uint8_t>(~kHeldWrite);
  }
  if (withTransaction) {
    if (!owner_.GiveBack(TransactionByte(), 1)) Raise(STORE_WRITEUNLOCK);
    held_ &= static_cast<uint8_t>(~kHeldTransaction);
  }
}

bool TDataTableLocks::TryWriteLock() {
  if (owner_.lockingDisabled_ || (held_ & kHeldWrite) != 0) return true;
  if (!owner_.lockFile_.LockRegion(true, RegionStart(), Limits().LockAreaSize)) return false;
  held_ |= kHeldWrite;
  return true;
}

bool TDataTableLocks::TransLock() {
  if (owner_.lockingDisabled_) return true;
  if ((held_ & kHeldTransaction) != 0) return false;
  TEngineFile& file = owner_.lockFile_;
  const bool locked = TDataDirectoryLocks::TryWithRetries(
      Settings().TableWriteLockRetryCount, Settings().TableWriteLockWaitTime,
      [&] { return file.LockRegion(true, TransactionByte(), 1); });
  if (!locked) Raise(STORE_TRANSLOCK);
  held_ |= kHeldTransaction;
  return true;
}

void TDataTableLocks::TransUnlock() {
  if (owner_.lockingDisabled_ || (OwnHeld() & kHeldTransaction) == 0) return;
  if (!owner_.GiveBack(TransactionByte(), 1)) Raise(STORE_TRANSUNLOCK);
  held_ &= static_cast<uint8_t>(~kHeldTransaction);
}

// ---- TDataDirectoryLocks -----------------------------------------------------------------------

TDataDirectoryLocks::TDataDirectoryLocks(IDataDirectory& Database) : database_(Database) {}

TDataDirectoryLocks::~TDataDirectoryLocks() {
  if (heldList_ != nullptr) {
    const std::lock_guard<std::mutex> guard(ListHoldersLock());
    if (--ListHolders()[heldList_] == 0) ListHolders().erase(heldList_);
  }
  if (lockFile_.Opened()) {
    ReleaseHeldLocks();
    lockFile_.Close();
  }
  slots_.clear();
}

bool TDataDirectoryLocks::GiveBack(int64_t Start, int64_t Length) {
  return TryWithRetries(kReleaseRetries, kReleaseWait,
                        [&] { return lockFile_.LockRegion(false, Start, Length); });
}

bool TDataDirectoryLocks::GiveBackTogether(const TOsRange& First, const TOsRange& Second) {
  const std::array<TOsRange, 2> ranges{First, Second};
  return lockFile_.UnlockRegions(ranges);
}

bool TDataDirectoryLocks::GiveBackListLocks() {
  if ((listHeld_ & kHeldRead) != 0 && GiveBack(ListLockStart() + readSlot_ - 1, 1)) {
    listHeld_ &= static_cast<uint8_t>(~kHeldRead);
  }
  if ((listHeld_ & kHeldWrite) != 0 && GiveBack(ListLockStart(), Limits().LockAreaSize)) {
    listHeld_ &= static_cast<uint8_t>(~kHeldWrite);
  }
  return listHeld_ == 0;
}

bool TDataDirectoryLocks::ReleaseHeldLocks() {
  // The regions belong to the file object that every database of the process on this directory
  // shares: what this object holds would stay locked for the others after it is gone. What is
  // given back loses its flag; what the system still refuses keeps it.
  if (lockingDisabled_) return true;
  GiveBackListLocks();
  if (lookSlot_ != 0 && GiveBack(RecoveryRegionStart() + lookSlot_ - 1, 1)) lookSlot_ = 0;
  for (uint8_t flag : {kHeldWrite, kHeldTransaction}) {
    if ((heldAll_ & flag) == 0) continue;
    const TLockSpan all = AllSlotsSpan(flag);
    if (!GiveBack(all.Start, all.Length)) continue;
    SetHeldAll(flag, false);
  }
  bool slotsFree = true;
  for (const auto& slot : slots_) {
    // The flags the whole-database locks set are not the slot's own.
    const uint8_t own = slot->held_ & static_cast<uint8_t>(~heldAll_);
    const auto release = [&](uint8_t Flag, int64_t Start, int64_t Length) {
      if ((own & Flag) != 0 && GiveBack(Start, Length)) slot->held_ &= static_cast<uint8_t>(~Flag);
    };
    release(kHeldRead, slot->RegionStart() + slot->readSlot_ - 1, 1);
    release(kHeldWrite, slot->RegionStart(), Limits().LockAreaSize);
    release(kHeldTransaction, slot->TransactionByte(), 1);
    if ((slot->held_ & static_cast<uint8_t>(~heldAll_)) != 0) slotsFree = false;
  }
  return slotsFree && heldAll_ == 0 && listHeld_ == 0 && lookSlot_ == 0;
}

// The waits give up at once while they are cancelled (TLockWaits: a server that stops).
bool TDataDirectoryLocks::TryWithRetries(uint16_t Retries, uint16_t WaitTime,
                                         const std::function<bool()>& Lock) {
  for (int32_t failed = 0;; ++failed) {
    if (Lock()) return true;
    if (failed >= Retries || !TLockWaits::Wait(WaitTime)) return false;
  }
}

uint16_t TDataDirectoryLocks::DrawReadSlot() {
  return static_cast<uint16_t>(Random(kReadSlots) + 1);
}

void TDataDirectoryLocks::Raise(uint16_t Code) const {
  DataEngine()->RaiseError(Code, {.Database = database_.GetDatabaseName()});
}

void TDataDirectoryLocks::DisableLocking() {
  lockingDisabled_ = true;
  if (lockFile_.Opened()) lockFile_.Close();
}

void TDataDirectoryLocks::Open() {
  if (lockFile_.Opened() && listRead_) return;
  const bool inMemory = database_.IsMemoryDatabase();
  const std::string directory = database_.GetDirectory();
  lockFile_.SetFileName(directory + kLockFileName);
  lockFile_.SetInMemory(inMemory);
  lockFile_.SetHidden(true);
  lockingDisabled_ = false;
  // An in-memory store has no other process, nor one that died.
  if (!inMemory) DeleteLeftCreations(directory);
  bool built = false;
  if (!lockFile_.Exists()) {
    const TMade made =
        !inMemory && OsFileReadOnlyState(directory) == 1 ? TMade::Refused : CreateLockFile();
    // A folder this process may not write in: locking is switched off, unless another process,
    // which may, made the lock file meanwhile and locks with it; then this one opens it too.
    if (made == TMade::Refused && !lockFile_.Exists()) {
      DisableLocking();
      return;
    }
    built = made == TMade::Built;
  }
  for (int listAttempt = 1;; ++listAttempt) {
    for (int attempt = 1;; ++attempt) {
      if (!lockFile_.Exists()) Raise(STORE_LOCKREADLOCK);
      try {
        lockFile_.SetReadOnly(false);
        lockFile_.Open();
        break;
      } catch (const EStoreEngineError&) {
        if (attempt >= kOpenAttempts) Raise(STORE_LOCKREADLOCK);
        Sleep(kOpenWait);
      }
    }
    // A lock file this process may not write: nobody can take the list's write lock for it.
    if (lockFile_.ReadOnly() || lockFile_.ReadOnlyAttribute()) {
      DisableLocking();
      return;
    }
    if (built) {
      HoldList();
      return;
    }
    bool read = false;
    try {
      read = ReadListAtOpen();
    } catch (...) {
      // A lock the system would not take back keeps the file open, so that it can still be given
      // back before this object goes.
      if (ReleaseHeldLocks()) lockFile_.Close();
      throw;
    }
    if (read) {
      HoldList();
      return;
    }
    // A list without a whole header, or a damaged one, that another process has open: an opener
    // that found it so as well (and waits for the others to let go of the file), or a process
    // that keeps slots of the list as it was. The file is let go for a while, so that an opener
    // that is then alone with it can make the list anew; the others read that list.
    if (ReleaseHeldLocks()) lockFile_.Close();
    if (listAttempt >= kOpenAttempts || lockFile_.Opened()) Raise(STORE_LOCKREADLOCK);
    Sleep(kOpenWait / 2 + static_cast<uint32_t>(Random(static_cast<int32_t>(kOpenWait))));
  }
}

void TDataDirectoryLocks::HoldList() {
  if (heldList_ != nullptr) return;
  heldList_ = lockFile_.File();
  const std::lock_guard<std::mutex> guard(ListHoldersLock());
  ++ListHolders()[heldList_];
}

bool TDataDirectoryLocks::ListHeldInProcess() const {
  const std::lock_guard<std::mutex> guard(ListHoldersLock());
  return ListHolders().contains(lockFile_.File());
}

TDataDirectoryLocks::TMade TDataDirectoryLocks::CreateLockFile() {
  // The list is made whole and durable under a name of this creator's own, and only then takes
  // the lock file's name, by a rename that never replaces a file: an opener never finds the file
  // without its whole list (not even after a power cut, the list being on disk before the name
  // is), and of two creators at once the one whose rename comes second reads the other's list.
  // The new file is held from its creation until it has its place, so that no opener takes it
  // for one a dead creator left (DeleteLeftCreations).
  static std::atomic<uint32_t> made{0};
  for (;;) {
    TEngineFile file;
    file.SetInMemory(lockFile_.InMemory());
    file.SetHidden(true);
    file.SetFileName(lockFile_.FileName() + "-" + std::to_string(OsGetCurrentProcessId()) + "-" +
                     std::to_string(made.fetch_add(1)));
    try {
      // Made new, never through a name that stands for something already.
      file.CreateNewFile();
    } catch (const EStoreEngineError& e) {
      if (IsReadOnlyError(e.OSErrorCode())) return TMade::Refused;
      // A file a creator of the same process number left, or one an opener deleting it holds
      // this moment: the next number. No number comes twice, so this ends.
      if (e.OSErrorCode() == EEXIST || e.OSErrorCode() == EWOULDBLOCK) continue;
      Raise(STORE_LOCKWRITELOCK);
    }
    int32_t error = 0;
    try {
      changeCounter_ = 0;
      BuildListFromTables();
      WriteList(file, 0);
      file.RenameHeld(lockFile_.FileName());
      file.Close();
      return TMade::Built;
    } catch (const EStoreEngineError& e) {
      error = e.OSErrorCode();
    } catch (...) {
      // The table list could not be had: told as the lock file's failure below.
    }
    ForgetList();
    // Nobody else knows the new file's name: it goes.
    file.Close();
    try {
      file.Delete();
    } catch (const EStoreEngineError&) {
      // Left beside the lock file, which it never stands for, until the next opener deletes it.
    }
    // Another creator was first: its list is read as any opener reads it.
    if (lockFile_.Exists()) return TMade::Found;
    // An opener deleted the new file as one a dead creator left, before this process took hold
    // of it: another name.
    if (error == ENOENT) continue;
    // The file system can neither rename without replacing nor give a file a second name.
    if (error == EOPNOTSUPP) return CreateInPlace();
    Raise(STORE_LOCKWRITELOCK);
  }
}

TDataDirectoryLocks::TMade TDataDirectoryLocks::CreateInPlace() {
  // Exclusively, so that of two creators at once one makes the list and the other reads it; an
  // opener meanwhile waits for the file to be let go. A power cut before the list is on disk
  // leaves one that cannot be read, which the next opener alone with it makes anew.
  try {
    lockFile_.CreateNewFile();
  } catch (const EStoreEngineError& e) {
    if (lockFile_.Exists()) return TMade::Found;
    if (IsReadOnlyError(e.OSErrorCode())) return TMade::Refused;
    Raise(STORE_LOCKWRITELOCK);
  }
  try {
    changeCounter_ = 0;
    BuildListFromTables();
    WriteList(lockFile_, 0);
  } catch (...) {
    // A half-written list is not left for the next opener (the deletion is refused should one
    // have opened it since).
    ForgetList();
    lockFile_.Close();
    try {
      lockFile_.Delete();
    } catch (const EStoreEngineError&) {
      // Found torn by the next opener, which makes it anew when it is alone with it.
    }
    Raise(STORE_LOCKWRITELOCK);
  }
  lockFile_.Close();
  return TMade::Built;
}

void TDataDirectoryLocks::ForgetList() {
  slots_.clear();
  listRead_ = false;
  changeCounter_ = 0;
}

void TDataDirectoryLocks::BuildListFromTables() {
  TStringList names;
  database_.GetTableNames(names);
  for (int32_t i = 0; i < names.Count() && SlotCount() < kMaxLockFileSlots; ++i) {
    if (FindSlot(names.Strings(i)) == nullptr) AppendSlot(names.Strings(i));
  }
}

void TDataDirectoryLocks::AppendSlot(const std::string& TableName) {
  slots_.push_back(std::make_unique<TDataTableLocks>(*this, SlotCount() + 1, TableName));
  // The whole-database regions cover every slot, listed before they were taken or after: a
  // table listed under them holds what they hold, and so takes no lock of its own inside them,
  // which the system would refuse a commit's write lock over.
  slots_.back()->held_ = heldAll_;
}

TDataTableLocks* TDataDirectoryLocks::FindSlot(const std::string& TableName) const {
  // A slot holds as much of the name as the list can.
  const std::string listed = TableName.substr(0, kMaxLockFileNameLength);
  for (const auto& slot : slots_) {
    if (CompareShortText(slot->TableName(), listed) == 0) return slot.get();
  }
  return nullptr;
}

bool TDataDirectoryLocks::ReadList() {
  uint8_t head[8] = {};
  // A file cut short (a power cut that came before its header was on disk) holds no list.
  if (lockFile_.ReadAt(kLockFileCounterOffset, head, 8, true) < 8) return false;
  const int32_t counter = ReadLE<int32_t>(head);
  if (listRead_ && counter == changeCounter_) return true;
  const int32_t length = ReadLE<int32_t>(head + 4);
  if (!IsValidTableListLength(length)) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(length - 4));
  if (!bytes.empty() &&
      lockFile_.ReadAt(kLockFileNamesOffset, bytes.data(), length - 4, true) != length - 4) {
    return false;
  }
  std::vector<std::string> names;
  if (!DecodeTableNames(bytes, names) || names.size() < slots_.size()) return false;
  for (size_t i = slots_.size(); i < names.size(); ++i) AppendSlot(names[i]);
  changeCounter_ = counter;
  listRead_ = true;
  return true;
}

void TDataDirectoryLocks::WriteList(TEngineFile& File, int32_t Known) {
  // The names new to the file go first and are made durable, then the counter and L that cover
  // them: a power cut in between leaves the list as it was (names past its length are no part of
  // it), never a length that runs past its names. The names the file holds already stay as they
  // are. Lists change only when a table is new to them: the two syncs cost nothing that matters.
  std::vector<std::string> names;
  names.reserve(slots_.size());
  for (const auto& slot : slots_) names.push_back(slot->TableName());
  const std::vector<uint8_t> list = EncodeTableList(names);
  const std::vector<uint8_t> held = EncodeTableList(std::vector<std::string>(
      names.begin(), names.begin() + std::min<size_t>(Known, names.size())));
  const int32_t counter = NextAutoInc(changeCounter_);
  if (list.size() > held.size()) {
    File.WriteAt(kLockFileLengthOffset + static_cast<int64_t>(held.size()),
                 list.data() + held.size(), static_cast<int32_t>(list.size() - held.size()));
    File.Flush();
  }
  uint8_t head[8];
  WriteLE<int32_t>(head, counter);
  std::memcpy(head + 4, list.data(), 4);
  File.WriteAt(kLockFileCounterOffset, head, 8);
  File.Flush();
  changeCounter_ = counter;
  listRead_ = true;
}

bool TDataDirectoryLocks::ReadListAtOpen() {
  ListReadLock();
  bool read = false;
  try {
    read = ReadList();
  } catch (...) {
    // The failure is what the caller hears about, also when the release fails too.
    GiveBackListLocks();
    throw;
  }
  ListReadUnlock();
  if (read) return true;
  UnderListWriteLock([&] { read = ReadList() || RebuildListAlone(); });
  return read;
}

bool TDataDirectoryLocks::RebuildListAlone() {
  // Slots are shared only by processes that have the list at the same time, each holding the
  // file open (shared) while it has the database open. A list that cannot be read (a power cut
  // tore it, or the file holds none) is made anew from the database's tables only when no one
  // else has the file open: not another database of this process (whose file object this one
  // shares) and not another process, which the cut of the file to nothing refuses while it holds
  // the file. Anyone that opens it from then on waits for this list's write lock.
  if (!slots_.empty() || lockFile_.File() == nullptr || ListHeldInProcess()) return false;
  try {
    lockFile_.WriteAt(0, nullptr, 0);
  } catch (const EStoreEngineError&) {
    return false;
  }
  BuildListFromTables();
  try {
    WriteList(lockFile_, 0);
  } catch (...) {
    slots_.clear();
    listRead_ = false;
    throw;
  }
  return true;
}

void TDataDirectoryLocks::UnderListWriteLock(const std::function<void()>& Work) {
  ListWriteLock();
  try {
    Work();
  } catch (...) {
    GiveBackListLocks();
    RaiseListWriteFailure();
  }
  ListWriteUnlock();
}

void TDataDirectoryLocks::RaiseListWriteFailure() const {
  try {
    throw;
  } catch (const EStoreEngineError& e) {
    if (e.ErrorCode() == STORE_DATABASEFULL || e.ErrorCode() == STORE_LOCKWRITELOCK) throw;
    Raise(STORE_LOCKWRITELOCK);
  }
}

int64_t TDataDirectoryLocks::ListLockStart() {
  return Limits().TableLockTop - Limits().LockAreaSize;
}

void TDataDirectoryLocks::ListReadLock() {
  // A lock of the list still held from a refused release would stand in this one's way for
  // every try: it goes first.
  if (!GiveBackListLocks()) Raise(STORE_LOCKREADLOCK);
  uint16_t slot = 0;
  const bool locked = TryWithRetries(kListLockRetries, kListLockWait, [&] {
    slot = DrawReadSlot();
    return lockFile_.LockRegion(true, ListLockStart() + slot - 1, 1);
  });
  if (!locked) Raise(STORE_LOCKREADLOCK);
  readSlot_ = slot;
  listHeld_ |= kHeldRead;
}

void TDataDirectoryLocks::ListReadUnlock() {
  if (!GiveBack(ListLockStart() + readSlot_ - 1, 1)) Raise(STORE_LOCKREADUNLOCK);
  listHeld_ &= static_cast<uint8_t>(~kHeldRead);
}

void TDataDirectoryLocks::ListWriteLock() {
  if (!GiveBackListLocks()) Raise(STORE_LOCKWRITELOCK);
  const int64_t size = Limits().LockAreaSize;
  if (!TryWithRetries(kListLockRetries, kListLockWait,
                      [&] { return lockFile_.LockRegion(true, ListLockStart(), size); })) {
    Raise(STORE_LOCKWRITELOCK);
  }
  listHeld_ |= kHeldWrite;
}

void TDataDirectoryLocks::ListWriteUnlock() {
  if (!GiveBack(ListLockStart(), Limits().LockAreaSize)) Raise(STORE_LOCKWRITEUNLOCK);
  listHeld_ &= static_cast<uint8_t>(~kHeldWrite);
}

TDataTableLocks& TDataDirectoryLocks::GetTableLocks(const std::string& TableName) {
  if (lockingDisabled_) {
    if (TDataTableLocks* slot = FindSlot(TableName)) return *slot;
    if (SlotCount() >= kMaxLockFileSlots) Raise(STORE_DATABASEFULL);
    AppendSlot(TableName);
    return *slots_.back();
  }
  // Without its file the list's lock could only be waited for in vain.
  if (!lockFile_.Opened()) Raise(STORE_LOCKWRITELOCK);
  TDataTableLocks* found = nullptr;
  UnderListWriteLock([&] {
    if (!ReadList()) Raise(STORE_LOCKWRITELOCK);
    found = FindSlot(TableName);
    if (found != nullptr) return;
    if (SlotCount() >= kMaxLockFileSlots) Raise(STORE_DATABASEFULL);
    AppendSlot(TableName);
    try {
      WriteList(lockFile_, SlotCount() - 1);
    } catch (...) {
      slots_.pop_back();
      throw;
    }
    found = slots_.back().get();
  });
  return *found;
}

void TDataDirectoryLocks::SetHeldAll(uint8_t Flag, bool Value) {
  heldAll_ = Value ? heldAll_ | Flag : heldAll_ & static_cast<uint8_t>(~Flag);
  for (const auto& slot : slots_) {
    if (Value) {
      slot->held_ |= Flag;
    } else {
      slot->held_ &= static_cast<uint8_t>(~Flag);
    }
  }
}

TDataDirectoryLocks::TLockSpan TDataDirectoryLocks::AllSlotsSpan(uint8_t Flag) {
  const TEngineLimits& limits = Limits();
  if (Flag == kHeldTransaction) {
    return {limits.TableTransLockBase - limits.MaxLockSlots, limits.MaxLockSlots};
  }
  return {limits.TableWriteLockBase - limits.AllSlotsWriteAreaSize, limits.AllSlotsWriteAreaSize};
}

void TDataDirectoryLocks::LockAllSlots(bool Lock, uint8_t Flag, uint16_t Code) {
  if (lockingDisabled_) return;
  const TEngineSettings& settings = Settings();
  const bool transaction = Flag == kHeldTransaction;
  const TLockSpan span = AllSlotsSpan(Flag);
  if (!Lock) {
    if (!GiveBack(span.Start, span.Length)) Raise(Code);
  } else {
    const uint16_t retries =
        transaction ? settings.TableTransLockRetryCount : settings.TableWriteLockRetryCount;
    const uint16_t wait =
        transaction ? settings.TableTransLockWaitTime : settings.TableWriteLockWaitTime;
    if (!TryWithRetries(retries, wait,
                        [&] { return lockFile_.LockRegion(true, span.Start, span.Length); })) {
      Raise(Code);
    }
  }
  SetHeldAll(Flag, Lock);
}

void TDataDirectoryLocks::TransLockAll() {
  if ((heldAll_ & kHeldTransaction) != 0) return;
  LockAllSlots(true, kHeldTransaction, STORE_TRANSLOCK);
}

void TDataDirectoryLocks::TransUnlockAll() {
  LockAllSlots(false, kHeldTransaction, STORE_TRANSUNLOCK);
}

void TDataDirectoryLocks::WriteLockAll() {
  if ((heldAll_ & kHeldWrite) != 0) return;
  // The system refuses a range over one this process holds: a slot's read lock (an enclosing
  // operation's, or one a record's lock left) goes first, the write regions keeping everyone
  // else out meanwhile.
  if (!lockingDisabled_) {
    for (const auto& slot : slots_) slot->ReadUnlock();
  }
  LockAllSlots(true, kHeldWrite, STORE_TRANSLOCK);
}

void TDataDirectoryLocks::WriteUnlockAll() {
  LockAllSlots(false, kHeldWrite, STORE_TRANSUNLOCK);
}

void TDataDirectoryLocks::WriteAndTransUnlockAll() {
  if (lockingDisabled_) return;
  const TLockSpan write = AllSlotsSpan(kHeldWrite);
  const TLockSpan trans = AllSlotsSpan(kHeldTransaction);
  if (!GiveBackTogether({write.Start, write.Length}, {trans.Start, trans.Length})) {
    WriteUnlockAll();
    TransUnlockAll();
    return;
  }
  SetHeldAll(kHeldWrite | kHeldTransaction, false);
}

bool TDataDirectoryLocks::TryRecoveryLock() {
  if (lockingDisabled_) return true;
  return lockFile_.LockRegion(true, RecoveryRegionStart(), Limits().LockAreaSize);
}

void TDataDirectoryLocks::RecoveryUnlock() {
  if (lockingDisabled_) return;
  if (!GiveBack(RecoveryRegionStart(), Limits().LockAreaSize)) Raise(STORE_LOCKWRITEUNLOCK);
}

bool TDataDirectoryLocks::TryRecoveryLook() {
  if (lockingDisabled_) return true;
  // A look still held from a refused release would stand in this one's way: it goes first.
  if (lookSlot_ != 0) EndRecoveryLook();
  for (int draw = 0; draw < kLookDraws; ++draw) {
    const uint16_t slot = DrawReadSlot();
    if (lockFile_.LockRegion(true, RecoveryRegionStart() + slot - 1, 1)) {
      lookSlot_ = slot;
      return true;
    }
  }
  return false;
}

void TDataDirectoryLocks::EndRecoveryLook() {
  if (lockingDisabled_ || lookSlot_ == 0) return;
  if (!GiveBack(RecoveryRegionStart() + lookSlot_ - 1, 1)) Raise(STORE_LOCKWRITEUNLOCK);
  lookSlot_ = 0;
}

bool TDataDirectoryLocks::TryJournalOwnerLock(uint32_t Process, uint32_t Number) {
  if (lockingDisabled_) return true;
  return lockFile_.LockRegion(true, JournalOwnerByte(Process, Number), 1);
}

void TDataDirectoryLocks::JournalOwnerUnlock(uint32_t Process, uint32_t Number) {
  if (lockingDisabled_) return;
  if (!GiveBack(JournalOwnerByte(Process, Number), 1)) Raise(STORE_LOCKWRITEUNLOCK);
}

bool TDataDirectoryLocks::JournalOwnerHeld(uint32_t Process, uint32_t Number) {
  if (lockingDisabled_) return true;
  const int64_t byte = JournalOwnerByte(Process, Number);
  if (!lockFile_.LockRegion(true, byte, 1)) return true;
  GiveBack(byte, 1);
  return false;
}

}  // namespace tablestore
