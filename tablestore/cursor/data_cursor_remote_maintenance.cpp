// TDataCursor on a remote session: the whole-table operations that the server runs on its own
// cursor (creating, altering, verifying and repairing, upgrading, emptying, deleting, renaming,
// optimising and copying a table, delimited text, table streams, adding and deleting indexes) and
// the data header of a closed cursor's table.
//
// The entry checks run here as on a local session, so that a request the server would refuse
// is not sent. Whether the cursor has a progress, log or data-lost hook travels as a flag; the
// hooks stay here and are called by the server's callbacks while the request runs.
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/remote_cursor_call.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/index_file.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// Keeps a missing list apart from an empty one, which is sent as a count of 0.
constexpr int32_t kNoStopWordList = -1;

void WriteFlag(TFrameWriter& Params, bool Value) {
  Params.WriteValue<uint8_t>(Value ? 1 : 0);
}

}  // namespace

// Writes the part that creating and altering have in common. The order of the values is the
// request's format. Options is called in the middle, where the two differ: creating puts one flag
// there, altering three.
void TDataCursor::WriteRemoteTableDefinition(TFrameWriter& Params,
                                             const TNewTableSettings& Settings,
                                             const std::function<void()>& Options,
                                             std::span<const FieldDescriptor> Fields,
                                             int32_t SecondaryIndexCount,
                                             std::span<const IndexDescriptor, 32> Indexes) {
  Params.WriteValue<uint32_t>(Settings.LocaleId);
  Params.WriteValue<uint16_t>(Settings.UserMajorVersion);
  Params.WriteValue<uint16_t>(Settings.UserMinorVersion);
  WriteFlag(Params, Settings.Encrypted);
  Params.WriteString(Settings.Password);
  Params.WriteString(Settings.Description);
  Params.WriteValue<int32_t>(Settings.IndexPageSize);
  Params.WriteValue<int32_t>(Settings.BlobBlockSize);
  Params.WriteValue<int32_t>(Settings.LastAutoInc);
  if (Settings.StopWords == nullptr) {
    Params.WriteValue<int32_t>(kNoStopWordList);
  } else {
    Params.WriteValue<int32_t>(Settings.StopWords->Count());
    for (int32_t i = 0; i < Settings.StopWords->Count(); ++i) {
      Params.WriteString(Settings.StopWords->Strings(i));
    }
  }
  Params.WriteString(CharSetToString(Settings.SpaceChars));
  Params.WriteString(CharSetToString(Settings.IncludeChars));
  Options();
  // The count travels in 16 bits, so Fields must hold no more than 65535 entries.
  Params.WriteValue<uint16_t>(static_cast<uint16_t>(Fields.size()));
  for (const FieldDescriptor& field : Fields) {
    Params.WriteParam(field.Bytes().data(), FieldDescriptor::kSize);
  }
  // The count leaves out the primary index, but its descriptor is sent as slot 0. A count of 2 is
  // followed by the descriptors of slots 0, 1 and 2 and then the text index.
  Params.WriteValue<uint8_t>(static_cast<uint8_t>(SecondaryIndexCount));
  for (int32_t slot = 0; slot <= SecondaryIndexCount; ++slot) {
    Params.WriteParam(Indexes[size_t(slot)].Bytes().data(), IndexDescriptor::kSize);
  }
  // Sent in every case and not included in the count, so the server can expect one more descriptor
  // after the numbered slots.
  Params.WriteParam(Indexes[kTextIndexSlot].Bytes().data(), IndexDescriptor::kSize);
}

void TDataCursor::RemoteCreateTable(const TNewTableSettings& Settings,
                                    std::span<const FieldDescriptor> Fields,
                                    int32_t SecondaryIndexCount,
                                    std::span<const IndexDescriptor, 32> Indexes) {
  TRemoteCursorCall call(*this, REQUEST_CREATETABLE);
  TFrameWriter& params = call.Params();
  params.WriteString(tableName_);
  WriteFlag(params, temporary_);
  // The lambda runs inside this call and writes to the same params, so the overwrite flag lands
  // between the character sets and the field count.
  WriteRemoteTableDefinition(
      params, Settings, [&] { WriteFlag(params, Settings.Overwrite); }, Fields,
      SecondaryIndexCount, Indexes);
  call.Send();
}

void TDataCursor::RemoteAlterTable(const TNewTableSettings& Settings, bool SuppressBackups,
                                   std::span<const FieldDescriptor> Fields,
                                   int32_t SecondaryIndexCount,
                                   std::span<const IndexDescriptor, 32> Indexes,
                                   bool HasProgressHandler, bool HasDataLostHandler) {
  TRemoteCursorCall call(*this, REQUEST_ALTERTABLE);
  TFrameWriter& params = call.Params();
  params.WriteString(tableName_);
  // The three flags take the place that the overwrite flag has when creating. They are plain
  // bytes, so a changed order would not show up as an error here.
  WriteRemoteTableDefinition(
      params, Settings,
      [&] {
        WriteFlag(params, SuppressBackups);
        WriteFlag(params, HasProgressHandler);
        WriteFlag(params, HasDataLostHandler);
      },
      Fields, SecondaryIndexCount, Indexes);
  call.Send();
}

// The five flags follow the table name in the order of the method's parameters. The answer is a
// single byte, and no cursor state is read after it.
bool TDataCursor::RemoteRepairTable(bool VerifyOnly, bool Restamp, bool HasProgressHandler,
                                    bool HasLogHandler, bool ForceIndexRebuild) {
  TRemoteCursorCall call(*this, REQUEST_REPAIRTABLE);
  TFrameWriter& params = call.Params();
  params.WriteString(tableName_);
  WriteFlag(params, VerifyOnly);
  WriteFlag(params, Restamp);
  WriteFlag(params, HasProgressHandler);
  WriteFlag(params, HasLogHandler);
  WriteFlag(params, ForceIndexRebuild);
  return call.Send().ReadValue<uint8_t>() != 0;
}

void TDataCursor::RemoteUpgradeTable(bool HasProgressHandler, bool HasLogHandler) {
  TRemoteCursorCall call(*this, REQUEST_UPGRADETABLE);
  call.Params().WriteString(tableName_);
  WriteFlag(call.Params(), HasProgressHandler);
  WriteFlag(call.Params(), HasLogHandler);
  call.Send();
}

// Works on the open cursor, so the handle alone names the table. The state is read back because
// the position and record count held here no longer apply.
void TDataCursor::RemoteEmptyTable() {
  TRemoteCursorCall call(*this, REQUEST_EMPTYTABLE);
  call.Send();
  ReadRemoteState();
}

void TDataCursor::RemoteDeleteTable() {
  TRemoteCursorCall call(*this, REQUEST_DELETETABLE);
  call.Params().WriteString(tableName_);
  call.Send();
}

// The old name goes first, then the new one. tableName_ is not changed here, so this cursor goes
// on naming the table by the old one until its caller sets it.
void TDataCursor::RemoteRenameTable(const std::string& NewName) {
  TRemoteCursorCall call(*this, REQUEST_RENAMETABLE);
  call.Params().WriteString(tableName_);
  call.Params().WriteString(NewName);
  call.Send();
}

void TDataCursor::RemoteOptimizeTable(const std::string& IndexName, bool SuppressBackups,
                                      bool HasProgressHandler) {
  TRemoteCursorCall call(*this, REQUEST_OPTIMIZETABLE);
  TFrameWriter& params = call.Params();
  params.WriteString(tableName_);
  params.WriteString(IndexName);
  WriteFlag(params, SuppressBackups);
  WriteFlag(params, HasProgressHandler);
  call.Send();
}

// Only the destination is named, since the source is the table of the cursor whose handle starts
// the request. The state is read back in case the copying moved the server's cursor.
void TDataCursor::RemoteCopyTable(const std::string& DestinationDatabase,
                                  const std::string& DestinationName, bool CopyIndexes,
                                  bool HasProgressHandler) {
  TRemoteCursorCall call(*this, REQUEST_COPYTABLE);
  TFrameWriter& params = call.Params();
  params.WriteString(DestinationDatabase);
  params.WriteString(DestinationName);
  WriteFlag(params, CopyIndexes);
  WriteFlag(params, HasProgressHandler);
  call.Send();
  ReadRemoteState();
}

// Code chooses the operation; the parameters have the same layout for each. Only the file's name
// is sent, not its contents. The position goes first and the state is read back, so this cursor
// follows wherever the transfer leaves the server's.
void TDataCursor::RemoteTransfer(uint16_t Code, const std::string& FileName, char Delimiter,
                                 std::span<const FieldDescriptor> Fields,
                                 const std::string& DateFormat, const std::string& TimeFormat,
                                 char DecimalSeparator, bool NamesLine, bool HasProgressHandler) {
  TRemoteCursorCall call(*this, Code);
  call.WritePosition();
  TFrameWriter& params = call.Params();
  params.WriteString(FileName);
  // char may be signed; the cast keeps the byte itself, so a delimiter held as -89 is sent as 167.
  params.WriteValue<uint8_t>(static_cast<uint8_t>(Delimiter));
  params.WriteValue<uint16_t>(static_cast<uint16_t>(Fields.size()));
  for (const FieldDescriptor& field : Fields) {
    params.WriteParam(field.Bytes().data(), FieldDescriptor::kSize);
  }
  params.WriteString(DateFormat);
  params.WriteString(TimeFormat);
  params.WriteValue<uint8_t>(static_cast<uint8_t>(DecimalSeparator));
  WriteFlag(params, NamesLine);
  WriteFlag(params, HasProgressHandler);
  call.Send();
  ReadRemoteState();
}

// The length is sent as an int32 ahead of the data, so the stream must be smaller than 2 GiB.
void TDataCursor::RemoteLoadFromStream(std::span<const uint8_t> Stream, bool HasProgressHandler) {
  TRemoteCursorCall call(*this, REQUEST_LOADFROMSTREAM);
  call.WritePosition();
  call.Params().WriteValue<int32_t>(static_cast<int32_t>(Stream.size()));
  call.Params().WriteParam(Stream.data(), static_cast<int32_t>(Stream.size()));
  WriteFlag(call.Params(), HasProgressHandler);
  call.Send();
  ReadRemoteState();
}

std::vector<uint8_t> TDataCursor::RemoteSaveToStream(bool HasProgressHandler) {
  TRemoteCursorCall call(*this, REQUEST_SAVETOSTREAM);
  call.WritePosition();
  WriteFlag(call.Params(), HasProgressHandler);
  TFrameReader& reply = call.Send();
  const int32_t size = reply.ReadValue<int32_t>();
  // Checked before the size is used for reading. The second check then catches a reply that holds
  // fewer bytes than it announced.
  if (size < 0) RaiseBrokenReply();
  std::vector<uint8_t> stream = reply.ReadBytes(size);
  if (static_cast<int32_t>(stream.size()) != size) RaiseBrokenReply();
  // The state lies behind the stream's bytes and can be read only after them. If it is broken, the
  // stream is not returned either.
  ReadRemoteState();
  return stream;
}

// The local descriptors change only after Send has returned, so an index that the server refuses
// leaves them as they were.
void TDataCursor::RemoteAddIndex(const IndexDescriptor& Index, bool Secondary, uint8_t Flag) {
  TRemoteCursorCall call(*this, Secondary ? REQUEST_ADDSECONDARYINDEX : REQUEST_ADDPRIMARYINDEX);
  call.WritePosition();
  call.Params().WriteParam(Index.Bytes().data(), IndexDescriptor::kSize);
  call.Params().WriteValue<uint8_t>(Flag);
  call.Send();
  // The table's copy of the descriptors follows the server's; no page is touched here.
  TIndexFile& file = *table_->GetIndexFile();
  if (Secondary) {
    file.AddIndexDef(Index);
  } else {
    file.SetPrimaryIndexDef(Index);
  }
  ClearRange();
  // A new primary key may change the bookmark of the active order.
  UseIndex(activeIndex_);
  UpdateFilteredFlag();
  ReadRemoteState();
}

// A negative Slot deletes all indexes and sends no name. Otherwise the server goes by Name and the
// local removal by Slot, so the two must mean the same index.
void TDataCursor::RemoteDeleteIndexes(int32_t Slot, const std::string& Name) {
  TRemoteCursorCall call(*this, Slot < 0 ? REQUEST_DELETEALLINDEXES : REQUEST_DELETEINDEX);
  call.WritePosition();
  if (Slot >= 0) call.Params().WriteString(Name);
  call.Send();
  ClearRange();
  if (Slot >= 0) {
    RemoveIndexPages(Slot);
  } else {
    // Runs downward, so that the slots still to come keep their numbers even if a removal closes
    // the gap. With an index count of 3 the order is 3, 2, 1, 0.
    for (int32_t slot = table_->GetIndexCount(); slot >= 0; --slot) RemoveIndexPages(slot);
  }
  // The cursor goes to the primary order whichever index was deleted, and does so before the state
  // is read, because the reply's bookmark is checked against the active order.
  UseIndex(kPrimaryIndexSlot);
  UpdateFilteredFlag();
  ReadRemoteState();
}

void TDataCursor::RemoteGetDataHeader(std::span<uint8_t, kTableHeaderSize> Header,
                                      std::string& Password) const {
  // The request names the table; the cursor itself is not changed by it.
  TRemoteCursorCall call(const_cast<TDataCursor&>(*this), REQUEST_GETDATAHEADER);
  call.Params().WriteString(tableName_);
  TFrameReader& reply = call.Send();
  // Fails unless exactly kTableHeaderSize bytes arrive. The password follows in the same reply, so
  // it has to be read after the header and while call is still in scope.
  ReadExactParam(reply, Header);
  Password = call.Session().ReadReplyText();
}

}  // namespace tablestore
