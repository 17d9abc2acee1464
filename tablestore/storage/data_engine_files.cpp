// The engine's open-file registries, and the registry operations of the engine's facade.
#include "tablestore/storage/data_engine_files.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/string_list.h"
#include "tablestore/storage/base_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// -1, 0 or 1: the names trimmed of blanks and compared ignoring case under the user's locale.
// Names the locale only sorts alike ("ss" and sharp s, "2" and superscript 2) are different files
// on disk, so they are different entries too: such a tie goes to the names' characters, compared
// ignoring case as the operating-system layer finds a file.
int CompareFileNames(const std::string& A, const std::string& B) {
  // The binary search in FindFile and each insertion into files_ rest on this order. A change here
  // must keep it one consistent order over all names, or registered files are no longer found.
  const std::string a = Trim(A);
  const std::string b = Trim(B);
  const int order = CompareShortText(a, b);
  if (order != 0) return order;
  return LocaleCompare(0, a.c_str(), b.c_str(), true, 0);
}

}  // namespace

// ---- TOpenFileRegistry --------------------------------------------------------------------------

TOpenFileRegistry::TOpenFileRegistry(TDataEngine& Engine, bool InMemory)
    : engine_(Engine), inMemory_(InMemory) {}

TOpenFileRegistry::~TOpenFileRegistry() {
  Clear();
}

// Index is not checked: it must come from a FindFile that returned true, with lock_ held since
// then. The registry keeps ownership of the object.
TBaseFile* TOpenFileRegistry::FileAt(int32_t Index) const {
  return files_[static_cast<size_t>(Index)].get();
}

// The new object is not registered yet. Callers insert it into files_ only once the file has been
// created or opened, so after a failure it is simply freed with its unique_ptr.
std::unique_ptr<TBaseFile> TOpenFileRegistry::NewFileObject(const std::string& Name) const {
  std::unique_ptr<TBaseFile> file;
  if (inMemory_) {
    auto memory = std::make_unique<TMemoryFile>(engine_);
    if (chargeMaker_) memory->SetCharge(chargeMaker_(Name));
    file = std::move(memory);
  } else
    file = std::make_unique<TPhysicalFile>(engine_);
  file->SetName(Name);
  return file;
}

// Only in-memory files made after this call get a charge from Maker; those already registered keep
// what they have.
void TOpenFileRegistry::SetChargeMaker(TMemoryFileChargeMaker Maker) {
  TSectionGuard guard(lock_);
  chargeMaker_ = std::move(Maker);
}

// Callers in this class already hold lock_ when they come here, so the lock must let the same
// thread enter again. Index means something only while the list stays unchanged: the entry when
// found, otherwise the place where Name belongs.
bool TOpenFileRegistry::FindFile(const std::string& Name, int32_t& Index) const {
  TSectionGuard guard(lock_);
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(files_.size()) - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int order = CompareFileNames(FileAt(middle)->Name(), Name);
    if (order == 0) {
      Index = middle;
      return true;
    }
    if (order < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  // For "d" among "a", "c", "e": middle 1 is "c", so low becomes 2; middle 2 is "e", so high
  // becomes 1 and the loop ends with 2, the place between "c" and "e". An empty list gives 0.
  Index = low;
  return false;
}

bool TOpenFileRegistry::FileExists(const std::string& Name) const {
  TSectionGuard guard(lock_);
  int32_t index = 0;
  if (FindFile(Name, index)) return true;
  // A disk file need not be registered to exist, so the disk is asked as well; an in-memory file
  // has no existence outside the list.
  return !inMemory_ && OsFileExists(Name);
}

void TOpenFileRegistry::AddMatchingNames(const std::string& Pattern, TStrings& List,
                                         bool WithExtensions) const {
  TSectionGuard guard(lock_);
  for (const auto& file : files_) {
    const std::string& name = file->Name();
    // The pattern is held against the whole registered name, directory included, although only the
    // bare name is added.
    if (!MatchesWildcard(name, Pattern)) continue;
    // Either slash ends the directory: in "data\orders.dat" the cut is at 4 and the bare name
    // starts at 5.
    const size_t cut = name.find_last_of("\\/");
    const std::string bare = cut == std::string::npos ? name : name.substr(cut + 1);
    List.Add(WithExtensions ? bare : RemoveFileExt(bare, std::string()));
  }
}

TFileOpenResult TOpenFileRegistry::CreateFile(const std::string& Name,
                                              const TFileCreateOptions& Options) {
  TSectionGuard guard(lock_);
  TFileOpenResult result;
  int32_t index = 0;
  TBaseFile* file = nullptr;
  std::unique_ptr<TBaseFile> made;
  if (FindFile(Name, index)) {
    file = FileAt(index);
    // A closed entry is used again with the new options; an open one is never recreated under its
    // holders.
    if (file->OpenCount() > 0) return {.Handle = -STORE_OSEACCES};
    // An in-memory file exists as long as it is registered.
    if (Options.CreateNew && inMemory_) return {.Handle = -STORE_OSEACCES};
  } else {
    made = NewFileObject(Name);
    file = made.get();
  }
  // A created file is exclusive, so OpenFile turns away a second opener until this one has closed
  // it.
  file->SetExclusive(true);
  file->SetTemporary(Options.Temporary);
  file->SetHidden(Options.Hidden);
  file->SetCreateNew(Options.CreateNew);
  file->SetBeneath(Options.Beneath);
  result.Handle = file->CreateFile();
  if (result.Failed()) return result;
  result.File = file;
  // The index from FindFile still holds because lock_ was kept throughout. Moving the unique_ptr
  // leaves the object where it is, so result.File stays valid.
  if (made) files_.insert(files_.begin() + index, std::move(made));
  return result;
}

TFileOpenResult TOpenFileRegistry::OpenFile(const std::string& Name,
                                            const TFileOpenOptions& Options) {
  TSectionGuard guard(lock_);
  TFileOpenResult result;
  int32_t index = 0;
  TBaseFile* file = nullptr;
  std::unique_ptr<TBaseFile> made;
  if (FindFile(Name, index)) {
    file = FileAt(index);
    if (file->OpenCount() > 0) {
      // A second opener joins only if neither side wants the file for itself: one exclusive party,
      // old or new, is enough to refuse.
      if (file->Exclusive() || Options.Exclusive) return {.Handle = -STORE_OSEACCES};
      // A confined file is not taken over from an opener that may have reached it otherwise.
      if (!Options.Beneath.empty() && Options.Beneath != file->Beneath()) {
        return {.Handle = -STORE_OSEACCES};
      }
    } else {
      // With no handle open, this opener decides how the file is held. Later openers that share it
      // do not change these four settings.
      file->SetExclusive(Options.Exclusive);
      file->SetTemporary(Options.Temporary);
      file->SetHidden(Options.Hidden);
      file->SetBeneath(Options.Beneath);
    }
  } else {
    if (inMemory_) return {.Handle = -STORE_OSENOENT};
    made = NewFileObject(Name);
    made->SetExclusive(Options.Exclusive);
    made->SetTemporary(Options.Temporary);
    made->SetHidden(Options.Hidden);
    made->SetBeneath(Options.Beneath);
    file = made.get();
  }
  file->SetReadOnly(Options.ReadOnly);
  result.Handle = file->OpenFile();
  if (result.Failed()) return result;
  // What the caller learns is the state of the file object after opening, not what Options asked
  // for.
  result.ReadOnly = file->ReadOnly();
  result.ReadOnlyByAttribute = file->ReadOnlyByAttribute();
  result.File = file;
  if (made) files_.insert(files_.begin() + index, std::move(made));
  return result;
}

int32_t TOpenFileRegistry::CloseFile(TBaseFile* File, int32_t Handle) {
  TSectionGuard guard(lock_);
  // Found by identity: a file object is never looked at before it is known to be registered.
  const auto entry = std::find_if(files_.begin(), files_.end(),
                                  [File](const auto& Entry) { return Entry.get() == File; });
  if (entry == files_.end() || File->OpenCount() == 0) return -STORE_OSENOENT;
  File->CloseHandle(Handle);
  // The entry outlives this handle as long as others are open; what follows happens at the last
  // close only.
  if (File->OpenCount() > 0) return 0;
  if (File->Temporary()) {
    // Must come before the erase, which frees the object.
    File->Delete();
    files_.erase(entry);
  } else if (!inMemory_) {
    // A disk file's object goes with its last handle, so File is dangling after this. An in-memory
    // file stays registered, since dropping its entry would destroy the file itself.
    files_.erase(entry);
  }
  return 0;
}

int32_t TOpenFileRegistry::RenameFile(const std::string& OldName, const std::string& NewName) {
  TSectionGuard guard(lock_);
  int32_t index = 0;
  // The new name is taken if any entry bears it, open or closed.
  if (FindFile(NewName, index)) return -STORE_OSEACCES;
  if (FindFile(OldName, index)) {
    TBaseFile* file = FileAt(index);
    if (file->OpenCount() > 0) return -STORE_OSEACCES;
    // The file is renamed before the list is touched, so a failure leaves the entry in its old
    // place.
    const int32_t result = file->Rename(NewName);
    if (result != 0) return result;
    std::unique_ptr<TBaseFile> moved = std::move(files_[static_cast<size_t>(index)]);
    // The entry leaves the list before the search for its new place, which needs the remaining
    // names in order. Renaming "a" to "d" among "a", "b", "c" leaves "b", "c" and gives index 2.
    files_.erase(files_.begin() + index);
    FindFile(NewName, index);
    files_.insert(files_.begin() + index, std::move(moved));
    return 0;
  }
  if (inMemory_) return -STORE_OSENOENT;
  // An unregistered disk file is renamed through a passing object that never enters the list.
  return NewFileObject(OldName)->Rename(NewName);
}

// Unlike RenameFile, this renames a file that is open, for its one exclusive holder. File is
// looked up by address, so a stale pointer gives an error rather than being followed.
int32_t TOpenFileRegistry::RenameHeldFile(TBaseFile* File, const std::string& NewName) {
  TSectionGuard guard(lock_);
  const auto entry = std::find_if(files_.begin(), files_.end(),
                                  [File](const auto& Entry) { return Entry.get() == File; });
  if (entry == files_.end()) return -STORE_OSENOENT;
  int32_t index = 0;
  if (!File->Exclusive() || File->OpenCount() != 1 || FindFile(NewName, index)) {
    return -STORE_OSEACCES;
  }
  const int32_t result = File->RenameHeld(NewName);
  if (result != 0) return result;
  // Only the owning pointer moves within the list; the object keeps its address, so the holder's
  // File remains valid.
  std::unique_ptr<TBaseFile> moved = std::move(*entry);
  files_.erase(entry);
  FindFile(NewName, index);
  files_.insert(files_.begin() + index, std::move(moved));
  return 0;
}

int32_t TOpenFileRegistry::DeleteFile(const std::string& Name) {
  TSectionGuard guard(lock_);
  int32_t index = 0;
  if (FindFile(Name, index)) {
    TBaseFile* file = FileAt(index);
    if (file->OpenCount() > 0) return -STORE_OSEACCES;
    // The result is kept in a variable because the erase frees the object.
    const int32_t result = file->Delete();
    files_.erase(files_.begin() + index);
    return result;
  }
  if (inMemory_) return -STORE_OSENOENT;
  return NewFileObject(Name)->Delete();
}

namespace {

// Shared by all registries of the process; atomic because each registry's lock guards only its own
// list.
std::atomic<uint64_t> registryClears{0};

}  // namespace

// Counts calls of Clear, not files. A changed value tells a caller that file pointers it kept from
// before may be dead.
uint64_t FileObjectsFreed() {
  return registryClears.load();
}

void TOpenFileRegistry::Clear() {
  std::vector<std::unique_ptr<TBaseFile>> files;
  {
    TSectionGuard guard(lock_);
    // The swap empties the registry in one step: other threads find it empty and usable while the
    // old objects are still being freed. Pointers handed out earlier die even if their handles
    // were open.
    files.swap(files_);
  }
  ++registryClears;
  // Freed outside the lock: a file object may close its operating-system handle as it goes.
  files.clear();
}

// Gives copies in list order, so the result stays usable after the lock is released.
std::vector<std::string> TOpenFileRegistry::Names() const {
  TSectionGuard guard(lock_);
  std::vector<std::string> names;
  names.reserve(files_.size());
  for (const auto& file : files_) names.push_back(file->Name());
  return names;
}

// ---- The engine's registry operations -----------------------------------------------------------

TOpenFileRegistry& TDataEngine::Registry(bool InMemory) {
  // The two registries have separate lists and locks, so one name can stand for a disk file and an
  // in-memory file at once.
  return InMemory ? memoryFiles_ : diskFiles_;
}

// The registry's lock is released on return, so another thread may shift the entries before Index
// is used.
bool TDataEngine::FindFile(const std::string& Name, bool InMemory, int32_t& Index) {
  return Registry(InMemory).FindFile(Name, Index);
}

bool TDataEngine::FileExists(const std::string& Name, bool InMemory) {
  return Registry(InMemory).FileExists(Name);
}

bool TDataEngine::GetFileNames(bool InMemory, const std::string& Pattern, TStrings& List,
                               bool WithExtensions) {
  List.Clear();
  // The disk registry is no directory listing, as it drops files when they are closed; disk names
  // therefore come from ListFiles.
  if (!InMemory) return ListFiles(List, Pattern, WithExtensions);
  memoryFiles_.AddMatchingNames(Pattern, List, WithExtensions);
  return true;
}

// Thread id 1234567 and counter 0 give "123450" plus the extension. The name is not reserved:
// until the file is created, a second call may return the same one.
std::string TDataEngine::GetUniqueFileName(const std::string& Directory,
                                           const std::string& Extension, bool InMemory) {
  const std::string prefix =
      AddTrailingBackslash(Directory) + std::to_string(OsGetCurrentThreadId()).substr(0, 5);
  for (uint64_t counter = 0;; ++counter) {
    std::string name = prefix + std::to_string(counter) + Extension;
    if (!FileExists(name, InMemory)) return name;
  }
}

TFileOpenResult TDataEngine::CreateFile(const std::string& Name,
                                        const TFileCreateOptions& Options) {
  return Registry(Options.InMemory).CreateFile(Name, Options);
}

TFileOpenResult TDataEngine::OpenFile(const std::string& Name, const TFileOpenOptions& Options) {
  return Registry(Options.InMemory).OpenFile(Name, Options);
}

// InMemory must be the value the file was opened with; in the other registry File is not found and
// the call returns -STORE_OSENOENT.
int32_t TDataEngine::CloseFile(TBaseFile* File, bool InMemory, int32_t Handle) {
  return Registry(InMemory).CloseFile(File, Handle);
}

int32_t TDataEngine::RenameFile(const std::string& OldName, bool InMemory,
                                const std::string& NewName) {
  return Registry(InMemory).RenameFile(OldName, NewName);
}

int32_t TDataEngine::RenameHeldFile(TBaseFile* File, bool InMemory, const std::string& NewName) {
  return Registry(InMemory).RenameHeldFile(File, NewName);
}

int32_t TDataEngine::DeleteFile(const std::string& Name, bool InMemory) {
  return Registry(InMemory).DeleteFile(Name);
}

std::vector<std::string> TDataEngine::RegisteredFileNames(bool InMemory) {
  return Registry(InMemory).Names();
}

}  // namespace tablestore
