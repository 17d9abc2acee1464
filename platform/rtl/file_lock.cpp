/*
 * Takes a whole-file write lock and checks that the locked file is still the one the name leads
 * to, opening and locking again until both agree. Errors go through Fail, which closes the
 * descriptor before it throws.
 */
#include "platform/rtl/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/exceptions.h"

namespace {

[[noreturn]] void Fail(int& Fd, const std::string& What, const std::string& Path, int Error) {
  // Error was read from errno before this close, which may change it.
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
  throw EInOutError(What + " " + Path + ": " + std::strerror(Error));
}

}  // namespace

void LockFileUnderName(int& Fd, const std::string& Path, int Flags) {
  for (;;) {
    if (Fd < 0) {
      Fd = ::open(Path.c_str(), Flags | O_CLOEXEC, 0666);
      if (Fd < 0) Fail(Fd, "Cannot open", Path, errno);
    }
    struct flock whole {};
    // Start and length stay zero, which covers the file to its end however it grows.
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // A signal can interrupt the wait, which is then resumed.
    while (::fcntl(Fd, F_OFD_SETLKW, &whole) != 0) {
      if (errno != EINTR) Fail(Fd, "Cannot lock", Path, errno);
    }
    struct stat held;
    struct stat named;
    if (::fstat(Fd, &held) != 0) Fail(Fd, "Cannot lock", Path, errno);
    // Device and inode together identify a file; a missing name counts as a mismatch too.
    if (::stat(Path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      return;
    }
    // Replaced or moved away while this copy waited: the lock of a file nobody writes any more
    // guards nothing.
    ::close(Fd);
    Fd = -1;
  }
}

void UnlockFile(int Fd) {
  struct flock whole {};
  whole.l_type = F_UNLCK;
  whole.l_whence = SEEK_SET;
  ::fcntl(Fd, F_OFD_SETLK, &whole);
}

TFileNameLock::TFileNameLock(const std::string& Path) {
  LockFileUnderName(fd_, Path, O_RDWR | O_CREAT);
}

TFileNameLock::~TFileNameLock() {
  // Closing the descriptor releases its lock.
  if (fd_ >= 0) ::close(fd_);
}
