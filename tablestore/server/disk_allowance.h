// TDiskAllowance: the disk that the sessions of the main port fill for their clients beside the
// tables: the canned results of their SELECTs (kept in each session's private folder, which also
// holds the exports into "Memory") and the exports they write into a database's directory.
//
// Four bounds, checked while such a request writes: what one connection's session holds
// (PerConnection); what the sessions of one user hold together, dead sessions included (PerUser:
// a user's connections, and the sessions it lets die, cannot take what all share); what every
// session holds together (AllConnections); and the room the file system written to keeps free
// (Reserve), which the tables' commits need when the results share their disk. A request that
// would pass one is refused by its connection (TServerThread::CheckDiskUse, TDiskWatch), which
// undoes what the request wrote; every other session goes on.
//
// Each session's use is measured from the file system (the space its files take up) when its own
// requests are checked and kept here, so that a check adds the others' last measures to its own
// fresh one; only when that sum passes AllConnections are the others measured again, so that a
// session's freed results never count against another for longer than needed.
//
// Threads: every connection thread uses the server's one object; it has its own lock and measures
// nothing while holding it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tablestore {

struct TDiskBounds {
  // A canned result or an export of the tables this server serves is far smaller than half a
  // gigabyte; one connection holds no more, so that it cannot fill the disk on its own.
  int64_t PerConnection = int64_t{512} << 20;
  // One user's sessions together, dead sessions' too: a quarter of what all may hold.
  int64_t PerUser = int64_t{1} << 30;
  // Every session's results and exports together, dead sessions' too.
  int64_t AllConnections = int64_t{4} << 30;
  // Free space a results' or export's file system keeps: the room the tables' commits and
  // journals need when they live on the same disk.
  int64_t Reserve = int64_t{256} << 20;
};

class TDiskAllowance {
 public:
  explicit TDiskAllowance(const TDiskBounds& Bounds) : bounds_(Bounds) {}
  TDiskAllowance(const TDiskAllowance&) = delete;
  TDiskAllowance& operator=(const TDiskAllowance&) = delete;

  const TDiskBounds& Bounds() const { return bounds_; }

  // Starts to follow what Owner's private Folder holds (counted from the next check).
  void Follow(const void* Owner, const std::string& Folder);
  // Stops following Owner: its folder is gone.
  void Forget(const void* Owner);
  // The export file Owner writes now, outside its folder (empty: none).
  void SetExport(const void* Owner, const std::string& File);

  // Measures Owner's folder and export, notes them as UserName's (matched ignoring case), and
  // checks the four bounds. Empty when they hold; otherwise the text that tells the client which
  // bound its request would pass.
  std::string Check(const void* Owner, const std::string& UserName);

  // The space the file or the directory tree (links not followed) takes up on its disk; 0 for
  // what does not exist. Names may use either path delimiter.
  static int64_t SpaceTakenBy(const std::string& Path);

 private:
  struct TFollowed {
    std::string Folder;
    std::string Export;
    // The user (upper case) and what the places held when last measured.
    std::string User;
    int64_t Measured = 0;
  };
  static int64_t Measure(const TFollowed& Places);

  const TDiskBounds bounds_;
  std::mutex lock_;
  std::map<const void*, TFollowed> followed_;
};

}  // namespace tablestore
