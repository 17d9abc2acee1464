// The main port's request handlers on client sessions, databases, cursors, records and BLOBs,
// installed on every server object; and the checks they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tablestore {

class TDataCursor;
class TDataDirectory;
class TDataServer;
class TFrameReader;
class TFrameWriter;
class TServerThread;

// Installs the handlers of the session, database and information requests.
void InstallSessionRequests(TDataServer& Server);
// Installs the handlers of the cursor life cycle, navigation and record reading.
void InstallCursorRequests(TDataServer& Server);
// Installs the handlers of record changes, locks, flushing and the table's size.
void InstallRecordRequests(TDataServer& Server);

// ---- Parts that the cursor requests share --------------------------------------------------

// The cursor that the next parameter names (its handle in Handle); 11308 for any other handle.
TDataCursor& ServerCursor(TServerThread& Thread, int32_t& Handle);
// The next parameter, which must hold exactly Size bytes (a record, a key, a bookmark): 15002
// otherwise.
std::vector<uint8_t> ReadClientValue(TFrameReader& Request, int32_t Size);
// Reads the client's position (bookmark, BOF, EOF) and applies it when the cursor was marked
// after a read of several records (the client walked on from its own cache); the mark is
// cleared. Otherwise the server cursor already stands where the client's does.
void ApplyClientPosition(TServerThread& Thread, TDataCursor& Cursor, int32_t Handle);
// The cursor's state as the client mirrors it.
void WriteCursorState(TFrameWriter& Reply, TDataCursor& Cursor);
// A reply of status 0 with the cursor's state.
void ReplyCursorState(TServerThread& Thread, TDataCursor& Cursor);

// Raises 11288 (naming the user and the database) for a table name that a client sends with a
// drive, a path delimiter ("\" or "/") or a parent reference (".."): a client names tables
// inside its database only.
void CheckClientTableName(TServerThread& Thread, TDataDirectory& Database,
                          const std::string& TableName);

}  // namespace tablestore
