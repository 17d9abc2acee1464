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
class TEngineFile;

// True for a bare table name: not empty nor ".", no control character (a NUL would end the
// name for the operating system), no drive, no "\" or "/" and no parent reference (".."). The
// SQL statements check every table name they end up with here as well.
bool IsBareTableName(const std::string& Name);

// True for a table name a client may use on Database: a bare name none of whose files (data,
// index, BLOB, their backup and upgrade copies) is a symbolic link, in a directory whose real
// path is the database's (the directory may itself be a link). A link is never followed: reading
// or writing the table would reach a file elsewhere, or another table's. The one check of every
// table name a server client sends.
bool ConfinedClientTable(const TDataDirectory& Database, const std::string& TableName);

// The full path of a file that a client names, inside Database's directory ("Memory": directly
// in the session's private directory, never below it). Empty when the name is empty, holds a
// control character (a NUL would end it for the operating system), is absolute, has a drive or a
// ".." part, or names a table's file (its data, index or BLOB file, or their backup or
// upgrade copies) or the database's lock file; empty too when on disk it lies outside the
// directory's real path (a symbolic link on its way leads out; the directory may itself be a link),
// or the file itself is a symbolic link, which is never followed.
std::string ConfinedClientFile(const TDataDirectory& Database, const std::string& FileName);

// Whether an export may replace an existing file of Database's directory: always, but in a server
// client's session only for a user who may change records (insert, update or delete) or create
// tables there. An export needs no right: any other user exports to a new file only, so that
// reading a table never destroys a file of the folder (a backup, another user's export).
bool MayReplaceClientFile(const TDataDirectory& Database);

// For a server client's session: has File, which the client named inside Database's directory
// ("Memory": the session's private directory), opened and created without following a symbolic
// link anywhere below that directory, so that no link put in place after the name was checked
// leads the engine elsewhere (TEngineFile::SetBeneath). Nothing for any other session.
void ConfineClientFile(TEngineFile& File, const TDataDirectory& Database);

// A server client's database by the name the server lists it under: opened at the directory the
// session's path hook gives (which refuses a name the client may not reach), with the user's
// rights from the rights hook; when Right is not negative, the user must hold that right on it.
// When taking the rights or the check fails the database is closed again.
TDataDirectory* OpenClientDatabase(TDataSession& Session, const std::string& Name,
                                   int32_t Right = -1);

}  // namespace tablestore
