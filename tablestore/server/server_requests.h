// The main port's request handlers on client sessions, databases, cursors, records and BLOBs,
// installed on every server object; and the checks they share.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tablestore/server/budget_shares.h"

namespace tablestore {

class TBlobBuffer;
class TDataCursor;
class TDataDirectory;
class TDataServer;
class TFrameReader;
class TFrameWriter;
class TSafeObject;
class TServerThread;

// Installs the handlers of the session, database and information requests.
void InstallSessionRequests(TDataServer& Server);
// Installs the handlers of the cursor life cycle, navigation and record reading.
void InstallCursorRequests(TDataServer& Server);
// Installs the handlers of record changes, locks, flushing and the table's size.
void InstallRecordRequests(TDataServer& Server);
// Installs the handlers of record blocks.
void InstallRecordBlockRequests(TDataServer& Server);
// Installs the handlers of BLOBs, filters and the full-text index parameters.
void InstallBlobFilterRequests(TDataServer& Server);
// Installs the handlers of table maintenance, delimited text, table streams and indexes.
void InstallMaintenanceRequests(TDataServer& Server);
// Installs the handlers of database backups and restores.
void InstallBackupRequests(TDataServer& Server);
// Installs the handlers of SQL statements and server procedures.
void InstallStatementRequests(TDataServer& Server);

// ---- Checks and replies that the handlers share -------------------------------------------

// The most BLOB values one request may carry.
constexpr int32_t kMaxRequestBlobs = 1024;
// The longest SQL text a client may prepare: room for an INSERT that carries a BLOB of several
// megabytes as hexadecimal text.
constexpr int32_t kMaxStatementText = 16 * 1024 * 1024;
// The most table passwords one session may hold: each keeps its own cipher context, and one that
// is removed is kept too (a table may still use it), so that distinct texts without end would
// grow the session without end.
constexpr int32_t kMaxSessionPasswords = 256;
// Refuses a request whose values do not hold together (a length unlike its data, a negative
// count, a number out of range): 15002, before the engine runs.
[[noreturn]] void RefuseBrokenRequest();
// Refuses, with 11279 and before anything is allocated, a request whose answer (ReplyBytes of
// parameters) could not fit one frame.
void CheckReplyFits(int64_t ReplyBytes);
// Bytes that a handler holds while it works (a copy of a request's parameter, an answer it
// builds), counted in the user's share of the server's budget and in the budget (TShareAllowance):
// 15002 when either has no room for them. Given back when it goes.
class TCountedCopy {
 public:
  TCountedCopy(TServerThread& Thread, int64_t Bytes);
  ~TCountedCopy();
  TCountedCopy(const TCountedCopy&) = delete;
  TCountedCopy& operator=(const TCountedCopy&) = delete;
  // Holds Bytes from now on: what they are more than before is taken as above.
  void GrowTo(int64_t Bytes);

 private:
  TShareAllowance allowance_;
  int64_t bytes_ = 0;
};
// A reply of status 0 without parameters.
void ReplyEmpty(TServerThread& Thread);
// Hands out Object, just made for the client in a database (which lists it and frees it with
// itself), and replies with its handle; when the reply fails the object is freed now.
void ReplyWithNewHandle(TServerThread& Thread, TSafeObject* Object);

// ---- Parts that the cursor requests share --------------------------------------------------

// The cursor that the next parameter names (its handle in Handle); 11308 for any other handle.
TDataCursor& ServerCursor(TServerThread& Thread, int32_t& Handle);
// From now on the BLOBs that the client's cursor opens count in the user's share of the server's
// budget, from before their data is read until they are freed (blob_filter_requests.cpp).
void CountClientBlobs(TServerThread& Thread, TDataCursor& Cursor);
// Fills a client cursor's open BLOB with the bytes a record's append or modification sent for
// it, counted in the user's share as all it holds: refused (15002) when the share has no room for
// them, the BLOB then empty.
void FillClientBlob(TBlobBuffer& Blob, std::span<const uint8_t> Data);
// The next parameter, which must hold exactly Size bytes (a record, a key, a bookmark): 15002
// otherwise.
std::vector<uint8_t> ReadClientValue(TFrameReader& Request, int32_t Size);
// Reads the client's position (bookmark, BOF, EOF) and applies it when the cursor was marked
// after a read of several records (the client walked on from its own cache); the mark is
// cleared. Otherwise the server cursor already stands where the client's does.
void ApplyClientPosition(TServerThread& Thread, TDataCursor& Cursor, int32_t Handle);
// The open table's whole structure (TableStructure): the read-only answers, the data header
// and the field descriptors, the index header and the index descriptors with the full-text one,
// and the BLOB header.
void WriteTableStructure(TServerThread& Thread, TDataCursor& Cursor);
// The cursor's state as the client mirrors it.
void WriteCursorState(TFrameWriter& Reply, TDataCursor& Cursor);
// A reply of status 0 with the cursor's state.
void ReplyCursorState(TServerThread& Thread, TDataCursor& Cursor);
// The bytes of one CursorState on the wire, parameter lengths included.
int64_t CursorStateBytes(TDataCursor& Cursor);

// The table's full-text index parameters as the cursor holds them: the stop words (count, then
// each), the space characters and the include characters.
void WriteTextIndexParams(TFrameWriter& Reply, TDataCursor& Cursor);

// True when the cursor is the result of one of the session's SQL statements: it belongs to the
// statement, and the client may not close or free it.
bool IsStatementResult(TServerThread& Thread, const TDataCursor& Cursor);

// Raises 11288 (naming the user and the database) for a table name that a client sends with a
// drive, a path delimiter ("\" or "/") or a parent reference (".."), or whose files are symbolic
// links that lead out of the database's directory (ConfinedClientTable): a client names tables
// inside its database only. Every request that names a table checks it here.
void CheckClientTableName(TServerThread& Thread, TDataDirectory& Database,
                          const std::string& TableName);
// The same for the table a copy makes (COPYTABLE, SAVERESULT) in the database the client names
// as the destination: checked in that database's directory, Own's when the name is empty.
void CheckClientDestinationTable(TServerThread& Thread, TDataDirectory& Own,
                                 const std::string& DatabaseName, const std::string& TableName);
// The full path of a file that a client names (a backup, an import or an export), inside its
// database's directory ("Memory": the session's private directory); 11288 naming the user and
// the database for a name outside it or one of the database's own files.
std::string CheckClientFileName(TServerThread& Thread, TDataDirectory& Database,
                                const std::string& FileName);
// The same for the file of an export, which 11288 refuses too when the file exists and the user
// may not replace it (MayReplaceClientFile).
std::string CheckClientExportFile(TServerThread& Thread, TDataDirectory& Database,
                                  const std::string& FileName);

}  // namespace tablestore
