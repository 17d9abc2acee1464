// TStoreDataSet: import from and export to delimited text files and loading from and saving to
// table streams, on the dataset's cursor or on one the subclass opened for the operation.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/data/db_errors.h"
#include "platform/rtl/streams.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_database_binding.h"
#include "tablestore/components/store_dataset.h"
#include "tablestore/cursor/data_cursor.h"

namespace tablestore {

namespace {

// Import and export call this before IsOwnTransferCursor, so a refused text stops the transfer
// before a pending edit is touched.
void CheckTransferTexts(const std::string& FileName, const std::string& DateFormat,
                        const std::string& TimeFormat, const TComponent* Component) {
  CheckEngineText(FileName, Component);
  CheckEngineText(DateFormat, Component);
  CheckEngineText(TimeFormat, Component);
}

// Every field of Cursor in order.
std::vector<FieldDescriptor> EveryField(const TDataCursor& Cursor) {
  std::vector<FieldDescriptor> fields;
  // Positions start at 1 and include GetFieldCount itself.
  for (int32_t position = 1; position <= Cursor.GetFieldCount(); ++position) {
    fields.push_back(Cursor.GetFieldDefAt(position));
  }
  return fields;
}

}  // namespace

void TStoreDataSet::ImportTable(const std::string& FileName, char Delimiter, bool ReadHeaders,
                                const std::vector<std::string>& FieldNames,
                                const std::string& DateFormat, const std::string& TimeFormat,
                                char DecimalSeparator) {
  // Has to come first, as the next statement dereferences cursor_, which a closed dataset cannot
  // offer.
  CheckActive();
  ImportIntoCursor(*cursor_, FileName, Delimiter, ReadHeaders, FieldNames, DateFormat, TimeFormat,
                   DecimalSeparator);
}

void TStoreDataSet::ExportTable(const std::string& FileName, char Delimiter, bool WriteHeaders,
                                const std::vector<std::string>& FieldNames,
                                const std::string& DateFormat, const std::string& TimeFormat,
                                char DecimalSeparator) {
  CheckActive();
  ExportFromCursor(*cursor_, FileName, Delimiter, WriteHeaders, FieldNames, DateFormat, TimeFormat,
                   DecimalSeparator);
}

void TStoreDataSet::LoadFromStream(TStream& Stream) {
  CheckActive();
  LoadIntoCursor(*cursor_, Stream);
}

void TStoreDataSet::SaveToStream(TStream& Stream) {
  CheckActive();
  SaveFromCursor(*cursor_, Stream);
}

// More than a test: for the dataset's own cursor it also settles a pending edit through
// CheckBrowseMode. Callers therefore ask once, before any work, and hand the answer to
// RunTransfer. A cursor opened by a subclass leaves the dataset's state alone.
bool TStoreDataSet::IsOwnTransferCursor(const TDataCursor& Cursor) {
  const bool own = &Cursor == cursor_ && Active();
  if (own) CheckBrowseMode();
  return own;
}

// Runs Work and brings the dataset back in line with its cursor whether Work succeeds or raises,
// since a transfer that fails halfway may already have moved the cursor or changed records. Reread
// is true for import and load, which change the table, and false for export and save, which need
// only the position back.
void TStoreDataSet::RunTransfer(TDataCursor& Cursor, bool Own, const TProgressEvent& Event,
                                bool Reread, const std::function<void(bool Progress)>& Work) {
  auto resync = [&] {
    if (!Own) return;
    // The remembered position is declared stale first; otherwise UpdateCursorPos could take the
    // cursor as already being on the active record and leave it where the transfer ended.
    CursorPosChanged();
    UpdateCursorPos();
    if (!Reread) return;
    Cursor.Refresh();
    Resync({});
  };
  try {
    // The forwarders live only in this block, so they are gone before resync runs on either path.
    TReportForwarders forwarders(*this, Cursor);
    Work(forwarders.Progress(Event));
  } catch (...) {
    resync();
    throw;
  }
  resync();
}

void TStoreDataSet::ImportIntoCursor(TDataCursor& Cursor, const std::string& FileName,
                                     char Delimiter, bool ReadHeaders,
                                     const std::vector<std::string>& FieldNames,
                                     const std::string& DateFormat, const std::string& TimeFormat,
                                     char DecimalSeparator) {
  CheckTransferTexts(FileName, DateFormat, TimeFormat, this);
  const bool own = IsOwnTransferCursor(Cursor);
  // With a header line the file names its fields; otherwise the list does (a name the table
  // lacks leaves an entry without a name, whose column is skipped), or every field in order.
  std::vector<FieldDescriptor> fields;
  if (!ReadHeaders) {
    if (FieldNames.empty()) {
      fields = EveryField(Cursor);
    } else {
      for (const std::string& name : FieldNames) {
        // The empty entry keeps the columns aligned. For the names A, X, B with X missing from the
        // table, the list still has three entries and B still takes the third column.
        fields.push_back(Cursor.FieldExists(name) ? Cursor.FieldDefByName(name)
                                                  : FieldDescriptor());
      }
    }
  }
  RunTransfer(Cursor, own, OnImportProgress, true, [&](bool Progress) {
    Cursor.ImportTable(FileName, Delimiter, fields, DateFormat, TimeFormat, DecimalSeparator,
                       ReadHeaders, Progress);
  });
}

void TStoreDataSet::ExportFromCursor(TDataCursor& Cursor, const std::string& FileName,
                                     char Delimiter, bool WriteHeaders,
                                     const std::vector<std::string>& FieldNames,
                                     const std::string& DateFormat, const std::string& TimeFormat,
                                     char DecimalSeparator) {
  CheckTransferTexts(FileName, DateFormat, TimeFormat, this);
  const bool own = IsOwnTransferCursor(Cursor);
  std::vector<FieldDescriptor> fields;
  // The list sets the column order. It is resolved before RunTransfer, so a failing lookup happens
  // before the export starts.
  if (FieldNames.empty()) {
    fields = EveryField(Cursor);
  } else {
    for (const std::string& name : FieldNames) fields.push_back(Cursor.FieldDefByName(name));
  }
  RunTransfer(Cursor, own, OnExportProgress, false, [&](bool Progress) {
    Cursor.ExportTable(FileName, Delimiter, fields, DateFormat, TimeFormat, DecimalSeparator,
                       WriteHeaders, Progress);
  });
}

void TStoreDataSet::LoadIntoCursor(TDataCursor& Cursor, TStream& Stream) {
  const bool own = IsOwnTransferCursor(Cursor);
  const int64_t size = Stream.Size();
  // Checked before the buffer is allocated, because the whole stream is held in memory. The
  // largest size accepted is 2147483647 bytes.
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) DatabaseError(SStreamTooLarge, this);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  // Reads from the start wherever the caller left the stream. A failing read raises before the
  // cursor has been given anything, so the table keeps its records.
  Stream.SetPosition(0);
  if (size > 0) Stream.ReadBuffer(buffer.data(), size);
  RunTransfer(Cursor, own, OnLoadFromStreamProgress, true,
              [&](bool Progress) { Cursor.LoadFromStream(buffer, Progress); });
}

void TStoreDataSet::SaveFromCursor(TDataCursor& Cursor, TStream& Stream) {
  const bool own = IsOwnTransferCursor(Cursor);
  std::vector<uint8_t> buffer;
  RunTransfer(Cursor, own, OnSaveToStreamProgress, false,
              [&](bool Progress) { buffer = Cursor.SaveToStream(Progress); });
  // The target is emptied only once the cursor has delivered the complete image, so a failing save
  // leaves the stream's old content in place. An empty image leaves a stream of size 0.
  Stream.SetSize(0);
  Stream.SetPosition(0);
  if (!buffer.empty()) Stream.WriteBuffer(buffer.data(), static_cast<int64_t>(buffer.size()));
}

}  // namespace tablestore
