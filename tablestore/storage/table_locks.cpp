#include "tablestore/storage/table_locks.h"

#include <array>
#include <cerrno>
#include <cstring>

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

// Errors of the operating system that mean the directory cannot be written by this process.
bool IsReadOnlyError(int32_t Error) {
  return Error == EACCES || Error == EPERM || Error == EROFS;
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
  bool built = false;
  if (!lockFile_.Exists()) {
    if (!inMemory && OsFileReadOnlyState(directory) == 1) {
      DisableLocking();
      return;
    }
    built = CreateLockFile();
    if (lockingDisabled_) return;
  }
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
  if (built) return;
  try {
    ReadListAtOpen();
  } catch (...) {
    // A lock the system would not take back keeps the file open, so that it can still be given
    // back before this object goes.
    if (ReleaseHeldLocks()) lockFile_.Close();
    throw;
  }
}

bool TDataDirectoryLocks::CreateLockFile() {
  try {
    lockFile_.CreateNewFile();
  } catch (const EStoreEngineError& e) {
    if (lockFile_.Exists()) return false;
    if (IsReadOnlyError(e.OSErrorCode())) {
      DisableLocking();
      return false;
    }
    Raise(STORE_LOCKWRITELOCK);
  }
  try {
    changeCounter_ = 0;
    BuildListFromTables();
    WriteList();
  } catch (...) {
    // A half-written list must not be left for the next opener; the file is this process's.
    lockFile_.Close();
    try {
      lockFile_.Delete();
    } catch (const EStoreEngineError&) {
      // The next opener finds the list damaged and says so.
    }
    Raise(STORE_LOCKWRITELOCK);
  }
  lockFile_.Close();
  return true;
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
}

TDataTableLocks* TDataDirectoryLocks::FindSlot(const std::string& TableName) const {
  // A slot holds as much of the name as the list can.
  const std::string listed = TableName.substr(0, kMaxLockFileNameLength);
  for (const auto& slot : slots_) {
    if (CompareShortText(slot->TableName(), listed) == 0) return slot.get();
  }
  return nullptr;
}

bool TDataDirectoryLocks::ReadList(uint16_t Code) {
  uint8_t head[8] = {};
  const int32_t read = lockFile_.ReadAt(kLockFileCounterOffset, head, 8, true);
  if (read < 8) {
    // Nothing written yet, or a creator that did not finish.
    if (read == 0 || !listRead_) return false;
    Raise(Code);
  }
  const int32_t counter = ReadLE<int32_t>(head);
  if (listRead_ && counter == changeCounter_) return true;
  const int32_t length = ReadLE<int32_t>(head + 4);
  if (!IsValidTableListLength(length)) Raise(Code);
  std::vector<uint8_t> bytes(static_cast<size_t>(length - 4));
  if (!bytes.empty() &&
      lockFile_.ReadAt(kLockFileNamesOffset, bytes.data(), length - 4, true) != length - 4) {
    Raise(Code);
  }
  std::vector<std::string> names;
  if (!DecodeTableNames(bytes, names) || names.size() < slots_.size()) Raise(Code);
  for (size_t i = slots_.size(); i < names.size(); ++i) AppendSlot(names[i]);
  changeCounter_ = counter;
  listRead_ = true;
  return true;
}

void TDataDirectoryLocks::WriteList() {
  std::vector<std::string> names;
  names.reserve(slots_.size());
  for (const auto& slot : slots_) names.push_back(slot->TableName());
  const std::vector<uint8_t> list = EncodeTableList(names);
  const int32_t counter = NextAutoInc(changeCounter_);
  std::vector<uint8_t> bytes(4 + list.size());
  WriteLE<int32_t>(bytes.data(), counter);
  std::memcpy(bytes.data() + 4, list.data(), list.size());
  lockFile_.WriteAt(kLockFileCounterOffset, bytes.data(), static_cast<int32_t>(bytes.size()));
  lockFile_.Flush();
  changeCounter_ = counter;
  listRead_ = true;
}

void TDataDirectoryLocks::ReadListAtOpen() {
  ListReadLock();
  bool present = false;
  try {
    present = ReadList(STORE_LOCKREADLOCK);
  } catch (...) {
    // The failure is what the caller hears about, also when the release fails too.
    GiveBackListLocks();
    throw;
  }
  ListReadUnlock();
  if (present) return;
  UnderListWriteLock([this] {
    if (!ReadList(STORE_LOCKWRITELOCK)) {
      BuildListFromTables();
      WriteList();
    }
  });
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
    if (!ReadList(STORE_LOCKWRITELOCK)) Raise(STORE_LOCKWRITELOCK);
    found = FindSlot(TableName);
    if (found != nullptr) return;
    if (SlotCount() >= kMaxLockFileSlots) Raise(STORE_DATABASEFULL);
    AppendSlot(TableName);
    try {
      WriteList();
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

}  // namespace tablestore
