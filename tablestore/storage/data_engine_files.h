// The engine's open-file registries: within one process every table handle that opens a file
// shares one file object from a registry, so its handles, region locks and exclusive flag apply
// across cursors, sessions and threads.
//
// The engine object owns two registries, one of files on disk and one of the files of in-memory
// databases, and reaches them through its facade (TDataEngine::CreateFile, OpenFile, ...).
//
// Ownership: a registry owns every file object in it; a file object lives from its first
// successful create or open until its registry drops it (last close of a disk file or of a
// temporary file, delete, the engine's stop).
// Threads: each registry has its own re-entrant lock, held by every operation for its whole run,
// including the file operations it calls (which take the file's own lock inside). No operation
// holds the other registry's lock, nor any other lock of the engine.
// Failures: results are handle numbers or 0, or negated engine error codes (11013 for a file in
// use, 11010 for a missing in-memory file, the operating system's mapped codes); nothing raises
// except for lack of memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/threads.h"

class TStrings;

namespace tablestore {

class TBaseFile;
class TDataEngine;
class TMemoryFileCharge;

// Makes the count the blocks of a new in-memory file of the name are kept in; nil for a file
// that nothing counts. Called under the registry's lock: it must take no lock of the engine.
using TMemoryFileChargeMaker =
    std::function<std::unique_ptr<TMemoryFileCharge>(const std::string& Name)>;

// How TDataEngine::CreateFile makes a file.
struct TFileCreateOptions {
  // The registry of in-memory database files instead of the one of disk files.
  bool InMemory = false;
  // Deleted when its last handle closes.
  bool Temporary = false;
  bool Hidden = false;
  // Refused when the file exists already.
  bool CreateNew = false;
  // Not empty: the folder the file must lie in, reached without a symbolic link (see
  // TBaseFile::Beneath). A file open already is refused.
  std::string Beneath;
};

// How TDataEngine::OpenFile opens a file.
struct TFileOpenOptions {
  bool InMemory = false;
  // No other handle may be open, nor opened while this one is.
  bool Exclusive = false;
  bool Temporary = false;
  bool Hidden = false;
  // The access asked for; the result tells the access granted.
  bool ReadOnly = false;
  // As for TFileCreateOptions: a file open already is refused.
  std::string Beneath;
};

// What TDataEngine::CreateFile and OpenFile give back.
struct TFileOpenResult {
  // The handle number (1 or more), or a negated engine error code.
  int32_t Handle = 0;
  // The registered file object; nil on failure.
  TBaseFile* File = nullptr;
  // The access granted, and whether read-only was forced by the file's attribute (a created
  // file is never read-only).
  bool ReadOnly = false;
  bool ReadOnlyByAttribute = false;

  bool Failed() const { return Handle < 0; }
};

// How many times the engine's registries freed all their file objects (TDataEngine::Stop): a
// handle opened before the last of them refers to a file object that is gone.
uint64_t FileObjectsFreed();

// One registry: its open files sorted by name. Names compare trimmed of blanks and ignoring case
// under the user's locale; names it only sorts alike ("ss" and sharp s) stay different files.
class TOpenFileRegistry {
 public:
  // The registry of in-memory database files, or of disk files; its file objects belong to the
  // engine object given.
  TOpenFileRegistry(TDataEngine& Engine, bool InMemory);
  ~TOpenFileRegistry();
  TOpenFileRegistry(const TOpenFileRegistry&) = delete;
  TOpenFileRegistry& operator=(const TOpenFileRegistry&) = delete;

  bool InMemory() const { return inMemory_; }

  // Binary search: true when the name is registered; Index is its entry or the place where it
  // would be inserted, as the registry stood during the search.
  bool FindFile(const std::string& Name, int32_t& Index) const;
  // Registered, or (disk files) present on disk.
  bool FileExists(const std::string& Name) const;
  // Adds to the list the names of the registered files that match the wildcard pattern, without
  // their directory and, unless WithExtensions is set, without their extension.
  void AddMatchingNames(const std::string& Pattern, TStrings& List, bool WithExtensions) const;
  // Creates (empties) the file exclusively and opens it: the handle number, or -11013 while the
  // file is open anywhere (with CreateNew also when it exists), or an operating-system error.
  TFileOpenResult CreateFile(const std::string& Name, const TFileCreateOptions& Options);
  // Opens the file and adds a handle: the handle number, or -11013 when the file is held
  // exclusively or exclusive access is asked while it is open, -11010 for a missing in-memory
  // file.
  TFileOpenResult OpenFile(const std::string& Name, const TFileOpenOptions& Options);
  // Closes the handle; the last close drops a disk file and deletes a temporary file. 0, or
  // -11010 for a file that is not registered here or has no handles.
  int32_t CloseFile(TBaseFile* File, int32_t Handle);
  // Refused (-11013) while the file is open or when the new name is registered.
  int32_t RenameFile(const std::string& OldName, const std::string& NewName);
  // Renames a registered file whose one open handle holds it exclusively, which keeps holding it
  // (TBaseFile::RenameHeld); refused (-11013) for a file open otherwise or a new name that is
  // registered.
  int32_t RenameHeldFile(TBaseFile* File, const std::string& NewName);
  // Refused (-11013) while the file is open.
  int32_t DeleteFile(const std::string& Name);
  // Frees every file object (the contents of in-memory files end here).
  void Clear();

  // The names of the registered files, in the registry's order.
  std::vector<std::string> Names() const;
  // In-memory files made from now on are counted by what the maker gives (an empty maker: none).
  void SetChargeMaker(TMemoryFileChargeMaker Maker);

 private:
  TBaseFile* FileAt(int32_t Index) const;
  std::unique_ptr<TBaseFile> NewFileObject(const std::string& Name) const;

  TDataEngine& engine_;
  const bool inMemory_;
  mutable TCriticalSection lock_;
  std::vector<std::unique_ptr<TBaseFile>> files_;
  TMemoryFileChargeMaker chargeMaker_;
};

}  // namespace tablestore
