// The work database of a table rebuild: the place where the new table is built before it takes
// the old one's place. Every table is rebuilt in its own database (its own folder, or the
// in-memory database): a rename from another folder (the session's private directory) could
// cross file systems, where it is a copy that a crash can leave half done, and the swap that
// puts the new files in place must be a set of renames within one folder.
#pragma once

#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"

namespace tablestore {

// Opens the work database for a table of Database and closes it again when it goes (the
// database object is shared by reference count). Used on the thread of the session.
class TWorkDatabase {
 public:
  explicit TWorkDatabase(TDataDirectory& Database)
      : session_(Database.Session()),
        database_(session_.OpenDataDirectory(
            Database.DatabaseName(),
            Database.IsMemoryDatabase() ? std::string() : Database.GetDirectory())) {}
  ~TWorkDatabase() { session_.CloseDataDirectory(database_, false); }
  TWorkDatabase(const TWorkDatabase&) = delete;
  TWorkDatabase& operator=(const TWorkDatabase&) = delete;

  TDataDirectory& Database() const { return *database_; }

 private:
  TDataSession& session_;
  TDataDirectory* database_;
};

}  // namespace tablestore
