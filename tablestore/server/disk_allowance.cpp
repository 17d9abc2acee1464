/*
 * Measures the disk taken by each followed owner's folder and export file, and answers whether
 * that owner may go on under the bounds per connection, per user and for all connections, and
 * under the free space to be kept. Follow must come first: SetExport and Check do nothing for an
 * owner that is not in the map. Check returns an empty string when no bound is passed, otherwise
 * the text of the refusal. The lock guards only the map; the file system is walked on copies taken
 * under it, so a slow walk does not hold up other owners.
 */
#include "tablestore/server/disk_allowance.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/native_path.h"

namespace tablestore {

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// Rounds up, so a bound of 1.5 MiB reads "2 MiB" and a single byte "1 MiB".
std::string Megabytes(int64_t Bytes) {
  return std::to_string((Bytes + kMiB - 1) / kMiB) + " MiB";
}

// The space below the native path; nesting deeper than the private folders ever hold is not
// walked.
int64_t SpaceBelow(const std::string& Native, int Depth) {
  struct stat entry {};
  // lstat counts a symbolic link itself and never what it points to, so the walk cannot leave the
  // folder or loop. A place that does not exist counts as 0.
  if (lstat(Native.c_str(), &entry) != 0) return 0;
  // st_blocks counts units of 512 bytes really allocated, so a sparse file counts less than its
  // length.
  int64_t space = int64_t{entry.st_blocks} * 512;
  if (!S_ISDIR(entry.st_mode) || Depth > 8) return space;
  DIR* directory = opendir(Native.c_str());
  if (directory == nullptr) return space;
  // The names are collected and the directory closed before descending, so only one directory is
  // open at a time whatever the depth.
  std::vector<std::string> names;
  while (const dirent* item = readdir(directory)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  for (const std::string& name : names) space += SpaceBelow(Native + "/" + name, Depth + 1);
  return space;
}

// The free space of the file system that holds the path (or its nearest existing parent); -1
// when it cannot be told.
int64_t FreeSpaceAt(std::string Native) {
  while (!Native.empty()) {
    struct statvfs system {};
    if (statvfs(Native.c_str(), &system) == 0) {
      return static_cast<int64_t>(system.f_bavail) * static_cast<int64_t>(system.f_frsize);
    }
    const size_t slash = Native.find_last_of('/');
    if (slash == std::string::npos) return -1;
    // Goes up one level: "/data/x/y" becomes "/data/x". The slash of a path directly under the
    // root is kept.
    Native.erase(slash == 0 ? 1 : slash);
    if (Native == "/") break;
  }
  return -1;
}

}  // namespace

int64_t TDiskAllowance::SpaceTakenBy(const std::string& Path) {
  std::string native = NativeFileName(Path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native.empty() ? 0 : SpaceBelow(native, 0);
}

int64_t TDiskAllowance::Measure(const TFollowed& Places) {
  return SpaceTakenBy(Places.Folder) + (Places.Export.empty() ? 0 : SpaceTakenBy(Places.Export));
}

void TDiskAllowance::Follow(const void* Owner, const std::string& Folder) {
  std::lock_guard<std::mutex> guard(lock_);
  // Following an owner again replaces its whole entry, including the export and the last measure.
  followed_[Owner] = TFollowed{.Folder = Folder};
}

void TDiskAllowance::Forget(const void* Owner) {
  std::lock_guard<std::mutex> guard(lock_);
  followed_.erase(Owner);
}

void TDiskAllowance::SetExport(const void* Owner, const std::string& File) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = followed_.find(Owner);
  if (found != followed_.end()) found->second.Export = File;
}

std::string TDiskAllowance::Check(const void* Owner, const std::string& UserName) {
  const std::string user = AnsiUpperCase(UserName);
  TFollowed own;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = followed_.find(Owner);
    if (found == followed_.end()) return {};
    own = found->second;
  }
  own.User = user;
  own.Measured = Measure(own);
  std::map<const void*, TFollowed> others;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Looked up again because Forget may have run during the measuring; the entry must not come
    // back then.
    const auto found = followed_.find(Owner);
    if (found != followed_.end()) {
      found->second.User = user;
      found->second.Measured = own.Measured;
    }
    for (const auto& [owner, places] : followed_) {
      if (owner != Owner) others.emplace(owner, places);
    }
  }
  if (own.Measured > bounds_.PerConnection) {
    return "The results and exports of this connection would take more than the " +
           Megabytes(bounds_.PerConnection) + " of disk a connection may use";
  }
  // What the user's sessions and all sessions hold, from the others' last measures.
  const auto sums = [&](int64_t& Users, int64_t& All) {
    Users = own.Measured;
    All = own.Measured;
    for (const auto& [owner, places] : others) {
      All += places.Measured;
      if (places.User == user) Users += places.Measured;
    }
  };
  int64_t users = 0;
  int64_t all = 0;
  sums(users, all);
  if (users > bounds_.PerUser || all > bounds_.AllConnections) {
    // The others' measures may be old (their results freed since): they are taken again before
    // anyone is refused.
    for (auto& [owner, places] : others) places.Measured = Measure(places);
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (const auto& [owner, places] : others) {
        const auto found = followed_.find(owner);
        if (found != followed_.end()) found->second.Measured = places.Measured;
      }
    }
    sums(users, all);
  }
  if (users > bounds_.PerUser) {
    return "The results and exports of this user's connections would take more than the " +
           Megabytes(bounds_.PerUser) + " of disk one user may use";
  }
  if (all > bounds_.AllConnections) {
    return "The results and exports of all connections would take more than the " +
           Megabytes(bounds_.AllConnections) + " of disk they may use together";
  }
  for (const std::string& place : {own.Folder, own.Export}) {
    if (place.empty()) continue;
    const int64_t free = FreeSpaceAt(NativeFileName(place));
    // An unknown free space (-1) does not refuse.
    if (free >= 0 && free < bounds_.Reserve) {
      return "The disk of the results and exports has less than " + Megabytes(bounds_.Reserve) +
             " free, which the tables keep";
    }
  }
  return {};
}

}  // namespace tablestore
