// An exclusive lock on the file that stands under a name, for the program's files that several
// running copies change: a file replaced whole (a new file renamed over it) or appended to.
//
// Every writer of such a file holds the lock for its whole read, change and write, so no other
// copy's change falls between its reading and its writing. The lock is a write lock of the whole
// file owned by the open file (the system's open-file-description lock): it does not meet the
// flocks by which the runtime's file streams share files, so reading the file (a copy starting
// up) is never refused while another copy saves. A writer that renames a new file over the name
// releases the old file's lock only after the rename, and a waiter that then gets it finds the
// name pointing at another file, lets the old one go and waits for the new one. Paths here are
// the operating system's (see NativeFileName).
#pragma once

#include <string>

// Takes the write lock of Fd, a descriptor of Path open for writing, waiting for other holders
// (other descriptors, in this process or another). When
// Path no longer names the file of Fd once the lock is held (the file was replaced or moved away
// meanwhile), Fd is closed, Path opened again with Flags (O_CREAT creates it, mode 0666 less the
// umask) and locked, until the lock is on the file Path names. On failure Fd is closed (-1) and
// EInOutError is raised with the system's reason.
void LockFileUnderName(int& Fd, const std::string& Path, int Flags);

// Releases the lock LockFileUnderName took on Fd (closing Fd releases it as well).
void UnlockFile(int Fd);

// LockFileUnderName on a descriptor of its own, held for the object's life. The file is created
// empty when missing; it must be writable. Not thread-safe; one owner.
class TFileNameLock {
 public:
  explicit TFileNameLock(const std::string& Path);
  ~TFileNameLock();
  TFileNameLock(const TFileNameLock&) = delete;
  TFileNameLock& operator=(const TFileNameLock&) = delete;

  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};
