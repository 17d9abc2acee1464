// The work database of a table rebuild: the place where the new table is built before it takes
// the old one's place. A table of the in-memory database is rebuilt there; any other table in
// the session's private directory.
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
        database_(
            Database.IsMemoryDatabase()
                ? session_.OpenDataDirectory(Database.DatabaseName(), "")
                : session_.OpenDataDirectory(session_.GetPrivateDir(), session_.GetPrivateDir())) {}
  ~TWorkDatabase() { session_.CloseDataDirectory(database_, false); }
  TWorkDatabase(const TWorkDatabase&) = delete;
  TWorkDatabase& operator=(const TWorkDatabase&) = delete;

  TDataDirectory& Database() const { return *database_; }

 private:
  TDataSession& session_;
  TDataDirectory* database_;
};

}  // namespace tablestore
