// The safe replacement of a whole file: written beside it, flushed, renamed over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/os_layer_internal.h"

namespace tablestore {

using os_internal::FaultInjected;
using os_internal::RecordBeforeEntryChange;
using os_internal::RecordFileSynced;
using os_internal::SetLastError;
using os_internal::SetLastErrorFromErrno;
using os_internal::SysPath;

namespace {

// A name beside Target that no other writer, in this process or another, chooses at once.
std::string PendingName(const std::string& Target) {
  // The process id keeps processes apart and the counter keeps calls within one apart: in process
  // 812 the first two calls for a.dat give a.dat.~812-0 and a.dat.~812-1.
  static std::atomic<uint32_t> counter{0};
  return Target + ".~" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

bool WriteAll(int Descriptor, const uint8_t* Data, int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    // A write may take fewer bytes than asked: if 4 of 10 go out, the next round sends 6 from Data
    // + 4.
    const ssize_t n = write(Descriptor, Data + done, static_cast<size_t>(Count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<int32_t>(n);
  }
  return true;
}

// Makes the rename itself durable; a failure here leaves a whole file in place either way.
void SyncDirectoryOf(const std::string& Path) {
  const size_t cut = Path.find_last_of('/');
  // The slash stays in, so that /a.dat gives / and not an empty path.
  const std::string directory = cut == std::string::npos ? "." : Path.substr(0, cut + 1);
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (fsync(fd) == 0) os_internal::RecordFolderSynced(directory);
  close(fd);
}

}  // namespace

bool OsReplaceFile(const std::string& Name, const void* Data, int32_t Count, bool Private) {
  if (Count < 0 || (Data == nullptr && Count > 0)) {
    SetLastError(EINVAL);
    return false;
  }
  if (os_internal::RefusedName(Name)) return false;
  const std::string target = SysPath(Name);
  struct stat info {};
  // Renaming needs write access to the directory only, so a target with no write bit at all (0444,
  // say) would be replaced unless refused here.
  if (stat(target.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && (info.st_mode & 0222) == 0) {
    SetLastError(EACCES);
    return false;
  }
  if (FaultInjected(osfoCreate)) return false;
  const std::string pending = PendingName(target);
  // Must precede open, so that a recorded list of entries lacks the pending name.
  RecordBeforeEntryChange(pending);
  const int fd =
      open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Private ? 0600 : 0666);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  bool descriptorOpen = true;
  const auto fail = [&](bool FromErrno) {
    // Taken before close and unlink, which may change errno; an injected fault has left its error
    // as the last error instead.
    const int error = FromErrno ? errno : static_cast<int>(OsGetLastError());
    if (descriptorOpen) close(fd);
    unlink(pending.c_str());
    SetLastError(error);
    return false;
  };
  // The umask can take bits from the mode given to open; this sets exactly 0600.
  if (Private && fchmod(fd, 0600) != 0) return fail(true);
  if (FaultInjected(osfoWrite)) return fail(false);
  if (!WriteAll(fd, static_cast<const uint8_t*>(Data), Count)) return fail(true);
  if (FaultInjected(osfoFlush)) return fail(false);
  // Flushed before the rename, or a power cut could leave the target's name on incomplete content.
  if (fsync(fd) != 0) return fail(true);
  RecordFileSynced(fd);
  // Cleared first: Linux releases the descriptor even when close fails, and a second close could
  // hit another thread's file.
  descriptorOpen = false;
  if (close(fd) != 0) return fail(true);
  if (FaultInjected(osfoRename)) return fail(false);
  RecordBeforeEntryChange(target);
  if (rename(pending.c_str(), target.c_str()) != 0) return fail(true);
  SyncDirectoryOf(target);
  return true;
}

}  // namespace tablestore
