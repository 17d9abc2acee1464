// Directories, system information, errors and the fault plan of the operating-system layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/mask.h"
#include "platform/rtl/native_path.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/threads.h"
#include "platform/rtl/wide_text.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/os_layer_internal.h"
#include "tablestore/storage/lib/os_random.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace os_internal {

namespace {

thread_local int lastError = 0;

struct FaultState {
  std::mutex Lock;
  bool Active = false;
  bool Spent = false;
  TOsFaultPlan Plan;
  int64_t Calls = 0;
  int64_t Failures = 0;
  std::vector<TOsFileOperation> Log;
};

FaultState& Faults() {
  static FaultState state;
  return state;
}

}  // namespace

void SetLastError(int Error) {
  lastError = Error;
  errno = Error;
}

void SetLastErrorFromErrno() {
  SetLastError(errno);
}

TSpareDescriptors::TSpareDescriptors() {
  for (int& spare : spare_) spare = -1;
  for (int& spare : spare_) {
    spare = open("/", O_PATH | O_CLOEXEC);
    if (spare >= 0) continue;
    // Any failure here is a lack of descriptors (or of the memory for one).
    SetLastError(errno == ENFILE || errno == ENOMEM ? errno : EMFILE);
    held_ = false;
    return;
  }
}

TSpareDescriptors::~TSpareDescriptors() {
  const int saved = errno;
  for (const int spare : spare_) {
    if (spare >= 0) close(spare);
  }
  errno = saved;
}

bool FaultInjected(TOsFileOperation Operation) {
  FaultState& f = Faults();
  std::unique_lock<std::mutex> guard(f.Lock);
  if (!f.Active || (f.Plan.Operations & Operation) == 0) return false;
  const int64_t call = f.Calls++;
  if (f.Plan.FailAfter < 0) f.Log.push_back(Operation);
  if (f.Plan.FailAfter < 0 || f.Spent || call < f.Plan.FailAfter) return false;
  if (f.Plan.Once) f.Spent = true;
  ++f.Failures;
  if (f.Plan.Action == TOsFaultAction::Pause || f.Plan.Action == TOsFaultAction::PauseAndFail) {
    // Other threads' operations are counted, and may pause too, meanwhile.
    const uint32_t pause = f.Plan.PauseMilliseconds;
    const bool fail = f.Plan.Action == TOsFaultAction::PauseAndFail;
    const int error = f.Plan.Error;
    guard.unlock();
    Sleep(pause);
    if (fail) SetLastError(error);
    return fail;
  }
  if (f.Plan.Action != TOsFaultAction::Fail) {
    // A crash at this call: nothing after it reaches the files.
    if (f.Plan.Action == TOsFaultAction::PowerCut) OsSimulatePowerCut();
    kill(getpid(), SIGKILL);
  }
  SetLastError(f.Plan.Error);
  return true;
}

bool RefusedName(const std::string& Name) {
  if (Name.find('\0') == std::string::npos) return false;
  SetLastError(EINVAL);
  return true;
}

bool AbilityMissing(TOsFileSystemAbility Ability) {
  FaultState& f = Faults();
  const std::lock_guard<std::mutex> guard(f.Lock);
  return f.Active && (f.Plan.Missing & Ability) != 0;
}

std::string SysPath(const std::string& Name) {
  return NativeFileName(Name);
}

std::string SystemPathOf(const std::string& NativePath) {
  std::string path = Utf8ToAnsi(NativePath);
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace os_internal

using os_internal::RefusedName;
using os_internal::SetLastError;
using os_internal::SetLastErrorFromErrno;
using os_internal::SysPath;
using os_internal::SystemPathOf;

namespace {

bool IsDelimiter(char C) {
  return C == '\\' || C == '/';
}

// The runtime's mask for the name pattern of a directory search: "*" any run and "?" one
// character, letters ignoring case; "[" stands for itself here, as in the system's patterns; and
// "*.*" matches every name, with or without a dot.
TMask FilePatternMask(const std::string& Pattern) {
  if (Pattern == "*.*") return TMask("*");
  std::string mask;
  for (const char c : Pattern) mask += c == '[' ? std::string("[[]") : std::string(1, c);
  return TMask(mask);
}

}  // namespace

bool OsDirectoryExists(const std::string& Path) {
  if (RefusedName(Path)) return false;
  struct stat info {};
  if (stat(SysPath(Path).c_str(), &info) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return S_ISDIR(info.st_mode);
}

bool OsForceDirectories(const std::string& Path) {
  if (Path.empty() || RefusedName(Path)) return false;
  std::string path = Path;
  if (IsDelimiter(path.back())) path.pop_back();
  if (path.empty()) return OsDirectoryExists(AltPathDelimiter);  // the root itself
  if (OsDirectoryExists(path)) return true;
  const size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos && !OsForceDirectories(path.substr(0, cut + 1))) return false;
  if (mkdir(SysPath(path).c_str(), 0777) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno();
    return false;
  }
  return OsDirectoryExists(path);
}

bool ListFiles(TStrings& List, const std::string& Pattern, bool WithExtensions) {
  List.Clear();
  const size_t cut = Pattern.find_last_of("\\/");
  const std::string namePattern = cut == std::string::npos ? Pattern : Pattern.substr(cut + 1);
  std::string directory = ".";
  if (cut != std::string::npos) directory = cut == 0 ? "/" : SysPath(Pattern.substr(0, cut));
  const TMask mask = FilePatternMask(namePattern);
  const os_internal::TSpareDescriptors spares;
  if (!spares.Held()) return false;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    SetLastErrorFromErrno();
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    struct stat info {};
    if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
    // A name the code page cannot hold exactly is left out: its look-alike text would open
    // another file, or none, when the table store uses it.
    std::string name;
    if (!TryUtf8ToAnsi(entry->d_name, name)) continue;
    if (!mask.Matches(name)) continue;
    List.Add(WithExtensions ? name : RemoveFileExt(name, std::string()));
  }
  closedir(dir);
  return true;
}

namespace {

// The random characters mkdtemp puts after a private directory's prefix.
constexpr char kPrivateSuffix[] = "XXXXXX";
constexpr size_t kPrivateSuffixLength = sizeof(kPrivateSuffix) - 1;
// How often a private directory is made anew when a sweep of abandoned ones takes it first.
constexpr int kLockedDirectoryAttempts = 8;

bool SameFile(const struct stat& A, const struct stat& B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// What came of locking a directory just made.
enum class TNewLock {
  // Held: the descriptor keeps it.
  Held,
  // The file system takes no such lock: the directory is used unlocked.
  Unsupported,
  // A sweep of abandoned directories took the directory first (and removes it).
  Taken,
  // The directory cannot be opened (the last error says why).
  Failed,
};

// Locks the directory just made at Path for the process; Descriptor keeps a lock held.
TNewLock LockNewDirectory(const std::string& Path, int& Descriptor) {
  Descriptor = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Descriptor < 0) {
    if (errno == ENOENT) return TNewLock::Taken;
    SetLastErrorFromErrno();
    return TNewLock::Failed;
  }
  if (flock(Descriptor, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(Descriptor);
    Descriptor = -1;
    return held ? TNewLock::Taken : TNewLock::Unsupported;
  }
  // A sweep may have locked, emptied and removed the directory before the lock was taken here.
  struct stat held {};
  struct stat named {};
  if (fstat(Descriptor, &held) != 0 || lstat(Path.c_str(), &named) != 0 || !SameFile(held, named)) {
    close(Descriptor);
    Descriptor = -1;
    return TNewLock::Taken;
  }
  return TNewLock::Held;
}

}  // namespace

std::string OsCreatePrivateDirectory(const std::string& Parent, const std::string& Prefix,
                                     TOsFileHandle* Lock) {
  if (Lock != nullptr) *Lock = kOsInvalidFileHandle;
  if (RefusedName(Parent) || RefusedName(Prefix)) return std::string();
  std::string parent = SysPath(Parent);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  for (int attempt = 0; attempt < kLockedDirectoryAttempts; ++attempt) {
    std::string pattern = parent + "/" + AnsiToUtf8(Prefix) + kPrivateSuffix;
    if (mkdtemp(pattern.data()) == nullptr) {
      SetLastErrorFromErrno();
      return std::string();
    }
    if (Lock == nullptr) return SystemPathOf(pattern) + PathDelimiter;
    int descriptor = -1;
    switch (LockNewDirectory(pattern, descriptor)) {
      case TNewLock::Held:
        *Lock = descriptor;
        return SystemPathOf(pattern) + PathDelimiter;
      case TNewLock::Unsupported:
        return SystemPathOf(pattern) + PathDelimiter;
      case TNewLock::Taken:
        continue;
      case TNewLock::Failed:
        rmdir(pattern.c_str());
        return std::string();
    }
  }
  SetLastError(EBUSY);
  return std::string();
}

void OsUnlockDirectory(TOsFileHandle Lock) {
  if (Lock >= 0) close(Lock);
}

namespace {

constexpr int kMaxRemovedDepth = 64;

// Empties the open directory Folder (the descriptor is taken over and closed) and removes each
// entry; a subdirectory is opened without following a link and emptied the same way. False when
// anything stays.
bool RemoveEntriesOf(int Folder, int Depth) {
  DIR* dir = fdopendir(Folder);
  if (dir == nullptr) {
    SetLastErrorFromErrno();
    close(Folder);
    return false;
  }
  bool removed = true;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    if (unlinkat(dirfd(dir), name.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      SetLastErrorFromErrno();
      removed = false;
      continue;
    }
    if (Depth >= kMaxRemovedDepth) {
      SetLastError(ELOOP);
      removed = false;
      continue;
    }
    const int child =
        openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      SetLastErrorFromErrno();
      removed = false;
    } else if (!RemoveEntriesOf(child, Depth + 1)) {
      removed = false;
    } else if (unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) {
      SetLastErrorFromErrno();
      removed = false;
    }
  }
  closedir(dir);
  return removed;
}

}  // namespace

bool OsRemoveDirectoryTree(const std::string& Path) {
  if (RefusedName(Path)) return false;
  std::string path = SysPath(Path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (!RemoveEntriesOf(folder, 0)) return false;
  if (rmdir(path.c_str()) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

int32_t OsRemoveAbandonedDirectories(const std::string& Parent, const std::string& Prefix) {
  if (RefusedName(Parent) || RefusedName(Prefix)) return 0;
  const int parent = open(SysPath(Parent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    SetLastErrorFromErrno();
    return 0;
  }
  const std::string prefix = AnsiToUtf8(Prefix);
  std::vector<std::string> names;
  if (DIR* dir = fdopendir(fcntl(parent, F_DUPFD_CLOEXEC, 0))) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() == prefix.size() + kPrivateSuffixLength && name.starts_with(prefix)) {
        names.push_back(name);
      }
    }
    closedir(dir);
  }
  int32_t removed = 0;
  for (const std::string& name : names) {
    // Not a link, a directory of this user, and locked by no process (the lock is taken here
    // and held until the directory is gone).
    const int folder =
        openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat info {};
    if (fstat(folder, &info) != 0 || info.st_uid != geteuid() ||
        flock(folder, LOCK_EX | LOCK_NB) != 0) {
      close(folder);
      continue;
    }
    const int contents = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (contents >= 0 && RemoveEntriesOf(contents, 0) &&
        unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) {
      ++removed;
    }
    close(folder);
  }
  close(parent);
  return removed;
}

std::string OsGetCurrentDirectory() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) {
    SetLastErrorFromErrno();
    return std::string();
  }
  return SystemPathOf(buffer);
}

std::string OsGetTempPath() {
  const char* fromEnvironment = std::getenv("TMPDIR");
  std::string path =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/tmp";
  if (path.back() != '/') path.push_back('/');
  return SystemPathOf(path);
}

std::string OsGetComputerName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) {
    SetLastErrorFromErrno();
    return std::string();
  }
  return Utf8ToAnsi(buffer).substr(0, 15);
}

uint32_t OsGetCurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}

uint32_t OsGetCurrentThreadId() {
  return static_cast<uint32_t>(gettid());
}

Currency OsGetVersionNumber() {
  struct utsname names {};
  if (uname(&names) != 0) return Currency();
  unsigned major = 0, minor = 0;
  if (std::sscanf(names.release, "%u.%u", &major, &minor) < 1) return Currency();
  // "major.minor" read back as a decimal number: 4.10 gives 4.1.
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u", major, minor);
  return Currency::FromDouble(std::strtod(text, nullptr));
}

int32_t OsGetPlatformId() {
  return 2;
}

uint32_t OsGetTickCount() {
  return GetTickCount();
}

uint32_t TicksElapsed(uint32_t Start, uint32_t Finish) {
  return Finish - Start;
}

double OsGetUtcDateTime() {
  const TDateTime local = Now();
  uint16_t year, month, day, hour, minute, second, msec;
  DecodeDate(local, year, month, day);
  DecodeTime(local, hour, minute, second, msec);
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  const time_t moment = mktime(&fields);
  struct tm utc {};
  if (moment == static_cast<time_t>(-1) || gmtime_r(&moment, &utc) == nullptr) return local;
  return EncodeDate(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday) +
         EncodeTime(utc.tm_hour, utc.tm_min, utc.tm_sec, msec);
}

bool OsRandomBytes(void* Buffer, size_t Count) {
  auto* bytes = static_cast<uint8_t*>(Buffer);
  size_t filled = 0;
  while (filled < Count) {
    const ssize_t n = getrandom(bytes + filled, Count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  return true;
}

std::string NewGuidString() {
  uint8_t bytes[16] = {};
  if (!OsRandomBytes(bytes, sizeof bytes)) {
    // Without the system's generator fall back to the runtime's; a GUID must still come out.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(Random(256));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the standard variant
  char text[39];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

int32_t OsGetLastError() {
  return os_internal::lastError;
}

int32_t OsGetLastSocketError() {
  return errno;
}

int32_t EngineErrorOfErrno(int Errno) {
  switch (Errno) {
    case ENOENT:
    case ENOTDIR:
      return STORE_OSENOENT;
    case EMFILE:
    case ENFILE:
      return STORE_OSEMFILE;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EEXIST:
    case EWOULDBLOCK:
    case EISDIR:
    case EROFS:
      return STORE_OSEACCES;
    case EBADF:
      return STORE_OSEBADF;
    case ENOMEM:
      return STORE_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return STORE_OSENODEV;
    case EXDEV:
      return STORE_OSENOTSAM;
    default:
      return STORE_OSUNKNOWN;
  }
}

int32_t OsErrorToEngineError() {
  return EngineErrorOfErrno(OsGetLastError());
}

void OsSetFaultPlan(const TOsFaultPlan& Plan) {
  auto& f = os_internal::Faults();
  std::lock_guard<std::mutex> guard(f.Lock);
  f.Active = true;
  f.Spent = false;
  f.Plan = Plan;
  f.Calls = 0;
  f.Failures = 0;
  f.Log.clear();
}

void OsClearFaultPlan() {
  auto& f = os_internal::Faults();
  std::lock_guard<std::mutex> guard(f.Lock);
  f.Active = false;
}

int64_t OsFaultCallCount() {
  auto& f = os_internal::Faults();
  std::lock_guard<std::mutex> guard(f.Lock);
  return f.Calls;
}

std::vector<TOsFileOperation> OsFaultCallLog() {
  auto& f = os_internal::Faults();
  std::lock_guard<std::mutex> guard(f.Lock);
  return f.Log;
}

int64_t OsFaultFailureCount() {
  auto& f = os_internal::Faults();
  std::lock_guard<std::mutex> guard(f.Lock);
  return f.Failures;
}

}  // namespace tablestore
