// The main port's requests that maintain a client's tables: creating, altering, verifying and
// repairing, upgrading, emptying, deleting, renaming, optimising and copying them, importing and
// exporting delimited text, loading and saving table streams, and adding and deleting indexes.
//
// Each request names the client's cursor first; the user's right on the cursor's database is
// checked right after it (11288), before anything else is read. A request that names a table
// sets the name on the cursor, which asks for an exclusive open, before the engine runs. Table
// names are bare and files lie inside the database's directory (11288 otherwise); counts and
// values that do not hold together are refused with 15002 before the engine runs.
//
// Long operations report to the client through the cursor's hooks, which the relay bytes point
// at this connection's callback senders; the hooks stay installed after the request.
#include <array>
#include <string>
#include <vector>

#include "platform/rtl/string_list.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/frame_codec.h"
#include "tablestore/storage/index_descriptor.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/storage/table_file_headers.h"

namespace tablestore {

namespace {

// The stop-word count that asks for the default stop words.
constexpr int32_t kDefaultStopWords = -1;

TServerThread& ThreadOf(TObject* Owner) {
  return *static_cast<TServerThread*>(Owner);
}

// ---- Relays: the cursor's hooks pointed at the connection's callbacks ------------------------

void RelayProgress(TServerThread& Thread, TDataCursor& Cursor) {
  Cursor.SetProgressHandler(&Thread, [](TObject* Owner, TDataCursor&, int32_t Percent) {
    ThreadOf(Owner).SendProgressCallback(static_cast<uint16_t>(Percent));
  });
}

// Progress relayed when the byte asks for it, and no longer relayed when it does not.
void SetOrClearProgress(TServerThread& Thread, TDataCursor& Cursor, bool Relay) {
  if (Relay) {
    RelayProgress(Thread, Cursor);
  } else {
    Cursor.SetProgressHandler(nullptr, {});
  }
}

void RelayDataLost(TServerThread& Thread, TDataCursor& Cursor) {
  Cursor.SetDataLostHandler(&Thread, [](TObject* Owner, TDataCursor&, uint8_t Kind,
                                        const std::string& Name, bool& MayContinue,
                                        bool& StopAsking) {
    ThreadOf(Owner).SendDataLostCallback(Kind, Name, MayContinue, StopAsking);
  });
}

void RelaySteppedProgress(TServerThread& Thread, TDataCursor& Cursor) {
  Cursor.SetSteppedProgressHandler(
      &Thread, [](TObject* Owner, TDataCursor&, const std::string& Step, int32_t Percent) {
        ThreadOf(Owner).SendSteppedProgressCallback(Step, static_cast<uint16_t>(Percent));
      });
}

void RelayLog(TServerThread& Thread, TDataCursor& Cursor) {
  Cursor.SetLogHandler(&Thread, [](TObject* Owner, TDataCursor&, const std::string& Text) {
    ThreadOf(Owner).SendLogCallback(Text);
  });
}

bool ReadFlag(TFrameReader& Request) {
  return Request.ReadValue<uint8_t>() != 0;
}

// ---- Request parts -----------------------------------------------------------------------------

// The client's cursor that the request names, the user's Right on its database checked before
// anything else is read (no right to check when Right is negative).
TDataCursor& MaintainedCursor(TServerThread& Thread, int32_t& Handle, int32_t Right) {
  TDataCursor& cursor = ServerCursor(Thread, Handle);
  if (Right >= 0) Thread.CheckDatabaseRight(Right, cursor.Database());
  return cursor;
}

// Names the table the engine works on: a bare name, opened exclusively by the operation (the
// cursor never asks for a read-only open).
void NameTable(TServerThread& Thread, TDataCursor& Cursor, const std::string& Name) {
  CheckClientTableName(Thread, Cursor.Database(), Name);
  Cursor.SetTableName(Name);
  Cursor.SetExclusive(true);
}

// A field count followed by that many descriptors.
std::vector<FieldDescriptor> ReadFieldDescriptors(TFrameReader& Request) {
  const uint16_t count = Request.ReadValue<uint16_t>();
  if (count > kMaxTableFields) RefuseBrokenRequest();
  std::vector<FieldDescriptor> fields;
  fields.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    fields.push_back(
        FieldDescriptor::FromBytes(ReadClientValue(Request, FieldDescriptor::kSize)));
  }
  return fields;
}

IndexDescriptor ReadIndexDescriptor(TFrameReader& Request) {
  return IndexDescriptor::FromBytes(ReadClientValue(Request, IndexDescriptor::kSize));
}

// The table-wide settings, full-text parameters, fields and indexes of a CREATETABLE or an
// ALTERTABLE.
struct TRequestedTable {
  TNewTableSettings Settings;
  TStringList StopWords;
  // CREATETABLE: an existing table may be replaced; ALTERTABLE: no backups are kept.
  bool Option = false;
  bool ProgressRelay = false;
  bool DataLostRelay = false;
  std::vector<FieldDescriptor> Fields;
  int32_t SecondaryCount = 0;
  std::array<IndexDescriptor, 32> Indexes{};
};

void ReadTableDefinition(TFrameReader& Request, bool Alter, TRequestedTable& Definition) {
  TNewTableSettings& settings = Definition.Settings;
  settings.LocaleId = Request.ReadValue<uint32_t>();
  settings.UserMajorVersion = Request.ReadValue<uint16_t>();
  settings.UserMinorVersion = Request.ReadValue<uint16_t>();
  settings.Encrypted = ReadFlag(Request);
  settings.Password = Request.ReadString();
  settings.Description = Request.ReadString();
  settings.IndexPageSize = Request.ReadValue<int32_t>();
  settings.BlobBlockSize = Request.ReadValue<int32_t>();
  settings.LastAutoInc = Request.ReadValue<int32_t>();
  const int32_t words = Request.ReadValue<int32_t>();
  if (words < kDefaultStopWords) RefuseBrokenRequest();
  // Each word is read before it is kept: a count beyond the frame fails on the first missing.
  for (int32_t i = 0; i < words; ++i) Definition.StopWords.Add(Request.ReadString());
  settings.StopWords = words == kDefaultStopWords ? nullptr : &Definition.StopWords;
  settings.SpaceChars = StringToCharSet(Request.ReadString());
  settings.IncludeChars = StringToCharSet(Request.ReadString());
  Definition.Option = ReadFlag(Request);
  if (Alter) {
    Definition.ProgressRelay = ReadFlag(Request);
    Definition.DataLostRelay = ReadFlag(Request);
  }
  settings.Overwrite = !Alter && Definition.Option;
  Definition.Fields = ReadFieldDescriptors(Request);
  Definition.SecondaryCount = Request.ReadValue<uint8_t>();
  if (Definition.SecondaryCount > kMaxSecondaryIndexes) RefuseBrokenRequest();
  for (int32_t slot = 0; slot <= Definition.SecondaryCount; ++slot) {
    Definition.Indexes[size_t(slot)] = ReadIndexDescriptor(Request);
  }
  Definition.Indexes[kTextIndexSlot] = ReadIndexDescriptor(Request);
}

// ---- Whole tables ------------------------------------------------------------------------------

void HandleCreateTable(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, RightCreate);
  TFrameReader& request = Thread.Request();
  const std::string name = request.ReadString();
  const bool temporary = ReadFlag(request);
  TRequestedTable definition;
  ReadTableDefinition(request, false, definition);
  NameTable(Thread, cursor, name);
  cursor.SetTemporary(temporary);
  cursor.CreateTable(definition.Settings, definition.Fields, definition.SecondaryCount,
                     definition.Indexes);
  ReplyEmpty(Thread);
}

void HandleAlterTable(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, RightAlter);
  TFrameReader& request = Thread.Request();
  const std::string name = request.ReadString();
  TRequestedTable definition;
  ReadTableDefinition(request, true, definition);
  NameTable(Thread, cursor, name);
  if (definition.ProgressRelay) RelayProgress(Thread, cursor);
  if (definition.DataLostRelay) RelayDataLost(Thread, cursor);
  cursor.AlterTable(definition.Settings, definition.Option, definition.Fields,
                    definition.SecondaryCount, definition.Indexes, definition.ProgressRelay,
                    definition.DataLostRelay);
  ReplyEmpty(Thread);
}

void HandleRepairTable(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, RightMaintain);
  TFrameReader& request = Thread.Request();
  const std::string name = request.ReadString();
  const bool verifyOnly = ReadFlag(request);
  const bool restamp = ReadFlag(request);
  const bool progress = ReadFlag(request);
  const bool log = ReadFlag(request);
  const bool forceIndexRebuild = ReadFlag(request);
  NameTable(Thread, cursor, name);
  if (progress) RelaySteppedProgress(Thread, cursor);
  if (log) RelayLog(Thread, cursor);
  const bool sound = cursor.RepairTable(verifyOnly, restamp, progress, log, forceIndexRebuild);
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<uint8_t>(sound ? 1 : 0);
  Thread.EncodeFrame();
}

void HandleUpgradeTable(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, RightMaintain);
  TFrameReader& request = Thread.Request();
  const std::string name = request.ReadString();
  const bool progress = ReadFlag(request);
  const bool log = ReadFlag(request);
  NameTable(Thread, cursor, name);
  if (progress) RelaySteppedProgress(Thread, cursor);
  if (log) RelayLog(Thread, cursor);
  cursor.UpgradeTable(progress, log);
  ReplyEmpty(Thread);
}

void HandleEmptyTable(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, RightDelete);
  cursor.EmptyTable();
  ReplyCursorState(Thread, cursor);
}

void HandleDeleteTable(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, RightDrop);
  NameTable(Thread, cursor, Thread.Request().ReadString());
  cursor.DeleteTable();
  ReplyEmpty(Thread);
}

void HandleRenameTable(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, RightRename);
  const std::string name = Thread.Request().ReadString();
  const std::string newName = Thread.Request().ReadString();
  CheckClientTableName(Thread, cursor.Database(), newName);
  NameTable(Thread, cursor, name);
  cursor.RenameTable(newName);
  ReplyEmpty(Thread);
}

void HandleOptimizeTable(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, RightMaintain);
  TFrameReader& request = Thread.Request();
  const std::string name = request.ReadString();
  const std::string indexName = request.ReadString();
  const bool suppressBackups = ReadFlag(request);
  const bool progress = ReadFlag(request);
  NameTable(Thread, cursor, name);
  if (progress) RelayProgress(Thread, cursor);
  cursor.OptimizeTable(indexName, suppressBackups, progress);
  ReplyEmpty(Thread);
}

// The destination database is a server database by name: the engine resolves it through the
// session's hooks and checks the right to create tables there.
void HandleCopyTable(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, RightCreate);
  TFrameReader& request = Thread.Request();
  const std::string database = request.ReadString();
  const std::string table = request.ReadString();
  const bool copyIndexes = ReadFlag(request);
  const bool progress = ReadFlag(request);
  CheckClientDestinationTable(Thread, cursor.Database(), database, table);
  SetOrClearProgress(Thread, cursor, progress);
  cursor.CopyTable(database, table, copyIndexes, progress);
  ReplyCursorState(Thread, cursor);
}

// ---- Delimited text and table streams ----------------------------------------------------------

void HandleTransfer(TServerThread& Thread) {
  const bool import = Thread.RequestCode() == REQUEST_IMPORTTABLE;
  int32_t handle = 0;
  // Exporting needs no right, yet writes the server's disk: its file is confined all the same,
  // and replaces an existing one only for a user who may change the database.
  TDataCursor& cursor = MaintainedCursor(Thread, handle, import ? RightInsert : -1);
  ApplyClientPosition(Thread, cursor, handle);
  TFrameReader& request = Thread.Request();
  const std::string fileName = request.ReadString();
  const auto delimiter = static_cast<char>(request.ReadValue<uint8_t>());
  const std::vector<FieldDescriptor> fields = ReadFieldDescriptors(request);
  const std::string dateFormat = request.ReadString();
  const std::string timeFormat = request.ReadString();
  const auto decimalSeparator = static_cast<char>(request.ReadValue<uint8_t>());
  const bool namesLine = ReadFlag(request);
  const bool progress = ReadFlag(request);
  const std::string file = import ? CheckClientFileName(Thread, cursor.Database(), fileName)
                                  : CheckClientExportFile(Thread, cursor.Database(), fileName);
  if (progress) RelayProgress(Thread, cursor);
  if (import) {
    cursor.ImportTable(file, delimiter, fields, dateFormat, timeFormat, decimalSeparator,
                       namesLine, progress);
  } else {
    // An export that would take more disk than the session may is refused and its file removed.
    TDiskWatch watch(Thread, file, [file] { OsDeleteFile(file); });
    cursor.ExportTable(file, delimiter, fields, dateFormat, timeFormat, decimalSeparator,
                       namesLine, progress);
    watch.Finish();
  }
  ReplyCursorState(Thread, cursor);
}

void HandleLoadFromStream(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, RightInsert);
  ApplyClientPosition(Thread, cursor, handle);
  TFrameReader& request = Thread.Request();
  const int32_t size = request.ReadValue<int32_t>();
  if (size < 0) RefuseBrokenRequest();
  const std::vector<uint8_t> stream = ReadClientValue(request, size);
  const bool progress = ReadFlag(request);
  if (progress) RelayProgress(Thread, cursor);
  cursor.LoadFromStream(stream, progress);
  ReplyCursorState(Thread, cursor);
}

void HandleSaveToStream(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, -1);
  ApplyClientPosition(Thread, cursor, handle);
  const bool progress = ReadFlag(Thread.Request());
  if (progress) RelayProgress(Thread, cursor);
  // The size, the stream and the state, each parameter with its length: the stream stops as
  // soon as it could no longer fit one reply, and its bytes are counted while it is held.
  const int64_t around = (4 + 4) + 4 + CursorStateBytes(cursor);
  TCountedCopy held(Thread, 0);
  const std::vector<uint8_t> stream = cursor.SaveToStream(progress, [&](size_t Bytes) {
    CheckReplyFits(around + static_cast<int64_t>(Bytes));
    held.GrowTo(static_cast<int64_t>(Bytes));
  });
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<int32_t>(static_cast<int32_t>(stream.size()));
  Thread.Reply().WriteParam(stream.data(), static_cast<int32_t>(stream.size()));
  WriteCursorState(Thread.Reply(), cursor);
  Thread.EncodeFrame();
}

// ---- Indexes -----------------------------------------------------------------------------------

void HandleAddIndex(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, RightCreate);
  ApplyClientPosition(Thread, cursor, handle);
  const IndexDescriptor index = ReadIndexDescriptor(Thread.Request());
  const uint8_t progress = Thread.Request().ReadValue<uint8_t>();
  SetOrClearProgress(Thread, cursor, progress != 0);
  if (Thread.RequestCode() == REQUEST_ADDPRIMARYINDEX) {
    cursor.AddPrimaryIndex(index, progress);
  } else {
    cursor.AddSecondaryIndex(index, progress);
  }
  ReplyCursorState(Thread, cursor);
}

void HandleDeleteIndex(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = MaintainedCursor(Thread, handle, RightDrop);
  ApplyClientPosition(Thread, cursor, handle);
  if (Thread.RequestCode() == REQUEST_DELETEINDEX) {
    cursor.DeleteIndex(Thread.Request().ReadString());
  } else {
    cursor.DeleteAllIndexes();
  }
  ReplyCursorState(Thread, cursor);
}

}  // namespace

void InstallMaintenanceRequests(TDataServer& Server) {
  Server.SetRequestHandler(REQUEST_CREATETABLE, HandleCreateTable);
  Server.SetRequestHandler(REQUEST_ALTERTABLE, HandleAlterTable);
  Server.SetRequestHandler(REQUEST_REPAIRTABLE, HandleRepairTable);
  Server.SetRequestHandler(REQUEST_UPGRADETABLE, HandleUpgradeTable);
  Server.SetRequestHandler(REQUEST_EMPTYTABLE, HandleEmptyTable);
  Server.SetRequestHandler(REQUEST_DELETETABLE, HandleDeleteTable);
  Server.SetRequestHandler(REQUEST_RENAMETABLE, HandleRenameTable);
  Server.SetRequestHandler(REQUEST_OPTIMIZETABLE, HandleOptimizeTable);
  Server.SetRequestHandler(REQUEST_COPYTABLE, HandleCopyTable);
  Server.SetRequestHandler(REQUEST_IMPORTTABLE, HandleTransfer);
  Server.SetRequestHandler(REQUEST_EXPORTTABLE, HandleTransfer);
  Server.SetRequestHandler(REQUEST_LOADFROMSTREAM, HandleLoadFromStream);
  Server.SetRequestHandler(REQUEST_SAVETOSTREAM, HandleSaveToStream);
  Server.SetRequestHandler(REQUEST_ADDPRIMARYINDEX, HandleAddIndex);
  Server.SetRequestHandler(REQUEST_ADDSECONDARYINDEX, HandleAddIndex);
  Server.SetRequestHandler(REQUEST_DELETEINDEX, HandleDeleteIndex);
  Server.SetRequestHandler(REQUEST_DELETEALLINDEXES, HandleDeleteIndex);
}

}  // namespace tablestore
