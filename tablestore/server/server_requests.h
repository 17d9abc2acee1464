// The main port's request handlers on client sessions, databases, cursors, records and BLOBs,
// installed on every server object; and the checks they share.
#pragma once

#include <string>

namespace tablestore {

class TDataDirectory;
class TDataServer;
class TServerThread;

// Installs the handlers of the session, database and information requests.
void InstallSessionRequests(TDataServer& Server);
// Installs the handlers of the cursor life cycle, navigation and record reading.
void InstallCursorRequests(TDataServer& Server);

// Raises 11288 (naming the user and the database) for a table name that a client sends with a
// drive, a path delimiter ("\" or "/") or a parent reference (".."): a client names tables
// inside its database only.
void CheckClientTableName(TServerThread& Thread, TDataDirectory& Database,
                          const std::string& TableName);

}  // namespace tablestore
