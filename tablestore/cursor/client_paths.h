// The names by which a client of a database server reaches the server's disk: table names and
// the files of backups, imports and exports. A client names tables of its database only, and
// files inside its database's directory only, never a file the database itself keeps. The
// server's requests and the SQL statements of a server client's session both check here.
#pragma once

#include <cstdint>
#include <string>

namespace tablestore {

class TDataDirectory;
class TDataSession;

// True for a bare table name: no drive, no "\" or "/" and no parent reference ("..").
bool IsBareTableName(const std::string& Name);

// The full path of a file that a client names, inside Database's directory ("Memory": the
// session's private directory). Empty when the name is empty, absolute, has a drive or a ".."
// part, or names a table's file (its data, index or BLOB file, or their backup or upgrade
// copies) or the database's lock file.
std::string ConfinedClientFile(const TDataDirectory& Database, const std::string& FileName);

// A server client's database by the name the server lists it under: opened at the directory the
// session's path hook gives (which refuses a name the client may not reach), with the user's
// rights from the rights hook; when Right is not negative, the user must hold that right on it.
// When taking the rights or the check fails the database is closed again.
TDataDirectory* OpenClientDatabase(TDataSession& Session, const std::string& Name,
                                   int32_t Right = -1);

}  // namespace tablestore
