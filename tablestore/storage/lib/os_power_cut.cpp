// The power-cut recording of the operating-system layer: what a disk that keeps only synced data
// would hold after the power went, for the crash-safety tests.
//
// While the recording runs, the layer's file operations tell it, before they change anything,
// which file or directory they are about to change. The first change of a file since its last
// flush keeps a copy of its content (its durable content); the first change of a directory's
// entries since its last sync keeps the list of its entries (name and file identity), and a file
// deleted keeps its durable content for the moment the deletion is taken back. A flush or a sync
// forgets what it made durable. OsSimulatePowerCut writes the kept state back.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/os_layer_internal.h"

namespace tablestore {

namespace os_internal {

namespace {

using FileKey = std::pair<dev_t, ino_t>;

struct DurableFile {
  std::string Path;
  std::string Bytes;
};

struct Recording {
  std::mutex Lock;
  std::atomic<bool> Active{false};
  // Content as of the last flush, by file.
  std::map<FileKey, DurableFile> Files;
  // Entries as of the last sync, by directory.
  std::map<std::string, std::map<std::string, FileKey>> Folders;
  // Durable content of files deleted meanwhile.
  std::map<FileKey, std::string> Deleted;
};

Recording& State() {
  static Recording recording;
  return recording;
}

std::string ParentOf(const std::string& Path) {
  const size_t cut = Path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return Path.substr(0, cut);
}

std::string WithoutTrailingSlash(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

bool ReadWhole(int Descriptor, std::string& Bytes) {
  Bytes.clear();
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t n = pread(Descriptor, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    Bytes.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

bool ReadPath(const std::string& Path, std::string& Bytes) {
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = ReadWhole(fd, Bytes);
  close(fd);
  return read;
}

void WritePath(const std::string& Path, const std::string& Bytes) {
  const int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  size_t done = 0;
  while (done < Bytes.size()) {
    const ssize_t n = write(fd, Bytes.data() + done, Bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// The regular files of a directory by name.
std::map<std::string, FileKey> ListEntries(const std::string& Folder) {
  std::map<std::string, FileKey> entries;
  DIR* dir = opendir(Folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat info {};
    if (stat((Folder + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    entries[name] = {info.st_dev, info.st_ino};
  }
  closedir(dir);
  return entries;
}

void KeepFolder(Recording& R, const std::string& Path) {
  const std::string folder = ParentOf(Path);
  if (R.Folders.count(folder) == 0) R.Folders[folder] = ListEntries(folder);
}

// The content the disk holds for a file: what was kept at its first change, else (never changed
// since its last flush) what it holds now, found under any name of the directories seen.
bool DurableContent(Recording& R, const FileKey& Key, std::string& Bytes) {
  if (const auto kept = R.Files.find(Key); kept != R.Files.end()) {
    Bytes = kept->second.Bytes;
    return true;
  }
  if (const auto gone = R.Deleted.find(Key); gone != R.Deleted.end()) {
    Bytes = gone->second;
    return true;
  }
  for (const auto& [folder, unused] : R.Folders) {
    for (const auto& [name, key] : ListEntries(folder)) {
      if (key == Key) return ReadPath(folder + "/" + name, Bytes);
    }
  }
  return false;
}

}  // namespace

bool PowerCutRecording() {
  return State().Active.load(std::memory_order_relaxed);
}

void RecordBeforeFileChange(int Descriptor) {
  Recording& r = State();
  if (!r.Active.load(std::memory_order_relaxed)) return;
  const int saved = errno;
  std::lock_guard<std::mutex> guard(r.Lock);
  struct stat info {};
  if (fstat(Descriptor, &info) == 0) {
    const FileKey key{info.st_dev, info.st_ino};
    if (r.Files.count(key) == 0) {
      DurableFile file;
      char link[64];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", Descriptor);
      char target[4096];
      const ssize_t length = readlink(link, target, sizeof target - 1);
      if (length > 0) file.Path.assign(target, static_cast<size_t>(length));
      if (ReadWhole(Descriptor, file.Bytes)) r.Files[key] = std::move(file);
    }
  }
  errno = saved;
}

void RecordFileSynced(int Descriptor) {
  Recording& r = State();
  if (!r.Active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> guard(r.Lock);
  struct stat info {};
  if (fstat(Descriptor, &info) == 0) r.Files.erase({info.st_dev, info.st_ino});
}

void RecordBeforeEntryChange(const std::string& Path) {
  Recording& r = State();
  if (!r.Active.load(std::memory_order_relaxed)) return;
  const int saved = errno;
  std::lock_guard<std::mutex> guard(r.Lock);
  KeepFolder(r, Path);
  errno = saved;
}

void RecordBeforeDelete(const std::string& Path) {
  Recording& r = State();
  if (!r.Active.load(std::memory_order_relaxed)) return;
  const int saved = errno;
  std::lock_guard<std::mutex> guard(r.Lock);
  KeepFolder(r, Path);
  struct stat info {};
  if (stat(Path.c_str(), &info) == 0) {
    const FileKey key{info.st_dev, info.st_ino};
    std::string bytes;
    if (r.Deleted.count(key) == 0 && DurableContent(r, key, bytes)) r.Deleted[key] = bytes;
  }
  errno = saved;
}

void RecordFolderSynced(const std::string& Folder) {
  Recording& r = State();
  if (!r.Active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Folders.erase(WithoutTrailingSlash(Folder));
}

}  // namespace os_internal

void OsStartPowerCutRecording() {
  auto& r = os_internal::State();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Files.clear();
  r.Folders.clear();
  r.Deleted.clear();
  r.Active = true;
}

void OsStopPowerCutRecording() {
  auto& r = os_internal::State();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Active = false;
  r.Files.clear();
  r.Folders.clear();
  r.Deleted.clear();
}

void OsSimulatePowerCut() {
  using namespace os_internal;
  auto& r = State();
  std::lock_guard<std::mutex> guard(r.Lock);
  // Everything is worked out before anything changes: the durable content of a file may be
  // what another name holds now.
  std::map<std::string, std::string> folderFiles;
  for (const auto& [folder, entries] : r.Folders) {
    for (const auto& [name, key] : entries) {
      std::string bytes;
      if (DurableContent(r, key, bytes)) folderFiles[folder + "/" + name] = std::move(bytes);
    }
  }
  std::map<std::string, std::string> otherFiles;
  for (const auto& [key, file] : r.Files) {
    if (file.Path.empty() || r.Folders.count(ParentOf(file.Path)) != 0) continue;
    struct stat info {};
    if (stat(file.Path.c_str(), &info) == 0 && FileKey{info.st_dev, info.st_ino} == key) {
      otherFiles[file.Path] = file.Bytes;
    }
  }
  for (const auto& [folder, unused] : r.Folders) {
    for (const auto& [name, key] : ListEntries(folder)) unlink((folder + "/" + name).c_str());
  }
  for (const auto& [path, bytes] : folderFiles) WritePath(path, bytes);
  for (const auto& [path, bytes] : otherFiles) WritePath(path, bytes);
  r.Files.clear();
  r.Folders.clear();
  r.Deleted.clear();
}

}  // namespace tablestore
