// Shared internals of the operating-system layer's source files.
#pragma once

#include <string>

#include "tablestore/storage/lib/os_layer.h"

namespace tablestore::os_internal {

// Records an error number as the calling thread's last error of the layer (errno too).
void SetLastError(int Error);
// Records errno as the last error.
void SetLastErrorFromErrno();

// Holds kOsSpareDescriptors descriptors (of the root folder, opened for no access) for its life: a
// call of the layer that takes descriptors of its own takes them while it holds these, so that
// once it ends the process still has them free, whatever it kept. What runs out of descriptors
// after the table store (the program's report of the error, a crash log, a sanitizer's checks,
// which need two for a pipe) can still have them. Held is false, with EMFILE or ENFILE as the
// last error, when they could not be taken: the call then takes none and fails so.
class TSpareDescriptors {
 public:
  TSpareDescriptors();
  ~TSpareDescriptors();
  TSpareDescriptors(const TSpareDescriptors&) = delete;
  TSpareDescriptors& operator=(const TSpareDescriptors&) = delete;

  bool Held() const { return held_; }

 private:
  int spare_[kOsSpareDescriptors];
  bool held_ = true;
};

// True when the fault plan makes this call of the operation fail; the last error is then set.
bool FaultInjected(TOsFileOperation Operation);
// True when the fault plan takes the file system to lack the ability.
bool AbilityMissing(TOsFileSystemAbility Ability);

// The power-cut recording (os_power_cut.cpp); each hook does nothing while it does not run and
// keeps errno. Before a write, truncation or end-of-file change of an open file:
void RecordBeforeFileChange(int Descriptor);
// After a successful flush of the file:
void RecordFileSynced(int Descriptor);
// Before a file of the path is created or renamed (either name):
void RecordBeforeEntryChange(const std::string& Path);
// Before the file of the path is deleted:
void RecordBeforeDelete(const std::string& Path);
// After a successful sync of the directory:
void RecordFolderSynced(const std::string& Folder);

// True, with EINVAL as the last error, when the name holds a NUL: the operating system would end
// the path there and reach another file than the one named ("Ledger.dat\0.csv" is Ledger.dat).
// Every call of the layer that takes a name refuses such a name before it reaches the system.
bool RefusedName(const std::string& Name);
// The UTF-8 path for a name of the system, an existing entry found ignoring case.
std::string SysPath(const std::string& Name);
// A path of the system ("\" between the parts) for a UTF-8 path of the operating system.
std::string SystemPathOf(const std::string& NativePath);

}  // namespace tablestore::os_internal
