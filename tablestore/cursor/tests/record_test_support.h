// Test support of record editing: a table of notes (an AutoInc Id, a Name, an Amount, a memo of
// Notes and a binary Picture, the names and notes in the full-text index), records built and read
// through the cursor's field operations, and BLOBs written and read whole. No test framework
// here: the two-process helper uses it too.
#pragma once

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore::testing_support {

// Changes block N of the table's BLOB file in its cache, as damage on disk would show.
inline void ChangeBlobBlock(TDataCursor& Cursor, int32_t N,
                            const std::function<void(TBlock&)>& Change) {
  TBlobFile& file = *Cursor.Table()->GetBlobFile();
  TBuffer* buffer = nullptr;
  file.GetBuffer(nullptr, 0, N, false, kReadAheadNone, buffer);
  Change(*static_cast<TBlock*>(buffer));
  buffer->SetModified(true);
  file.ReleaseBuffer(buffer);
}

// Field numbers of the notes table.
constexpr int32_t kNoteId = 1;
constexpr int32_t kNoteName = 2;
constexpr int32_t kNoteAmount = 3;
constexpr int32_t kNoteText = 4;
constexpr int32_t kNotePicture = 5;
// Index slots of the notes table.
constexpr uint8_t kNotesByName = 1;
constexpr uint8_t kNotesById = 2;

// One note as the tests see it; nullopt is NULL.
struct Note {
  std::optional<int32_t> Id;
  std::optional<std::string> Name;
  double Amount = 0;
  std::string Text;
  std::string Picture;
  bool operator==(const Note&) const = default;
};

inline std::ostream& operator<<(std::ostream& Out, const Note& N) {
  return Out << "{" << (N.Id ? std::to_string(*N.Id) : "NULL") << ", "
             << (N.Name ? *N.Name : std::string("NULL")) << ", " << N.Amount << ", \"" << N.Text
             << "\", " << N.Picture.size() << " bytes}";
}

inline FieldDescriptor NotesField(const std::string& Name, uint8_t Type, uint16_t Size = 0,
                                  uint8_t SubType = 0) {
  FieldDescriptor field = TestField(Name, Type, Size);
  field.SetSubType(SubType);
  return field;
}

// Id AutoInc, Name string of 30, Amount float, Notes memo, Picture binary BLOB (compressed at
// PictureCompression); the default primary index, ByName, ById (unique), and the full-text index
// over Name and Notes.
inline TTableDefinition NotesDefinition(int32_t BlobBlockSize = 512,
                                        uint8_t PictureCompression = 0) {
  TTableDefinition definition;
  definition.IndexPageSize = 1024;
  definition.BlobBlockSize = BlobBlockSize;
  definition.Description = "Notes of the tests";
  definition.Fields = {
      NotesField("Id", kFieldTypeInteger, 0, 29), NotesField("Name", kFieldTypeString, 30),
      NotesField("Amount", kFieldTypeFloat), NotesField("Notes", kFieldTypeBlob, 0, 22),
      NotesField("Picture", kFieldTypeBlob)};
  definition.Fields[kNotePicture - 1].SetCompressionLevel(PictureCompression);
  LayOutTestFields(definition.Fields);
  definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  IndexDescriptor byName;
  byName.SetName("ByName");
  byName.SetFieldCount(1);
  byName.SetFieldNumber(0, kNoteName);
  byName.SetKeySize(static_cast<uint16_t>(1 + definition.Fields[kNoteName - 1].DataSize() + 4));
  definition.Indexes[kNotesByName] = byName;
  IndexDescriptor byId;
  byId.SetName("ById");
  byId.SetUnique(true);
  byId.SetFieldCount(1);
  byId.SetFieldNumber(0, kNoteId);
  byId.SetKeySize(5);
  definition.Indexes[kNotesById] = byId;
  definition.SecondaryIndexCount = 2;
  IndexDescriptor text = DefaultTextIndexDescriptor();
  text.SetFieldCount(2);
  text.SetFieldNumber(0, kNoteName);
  text.SetFieldNumber(1, kNoteText);
  definition.Indexes[kTextIndexSlot] = text;
  return definition;
}

inline std::vector<uint8_t> NewRecord(TDataCursor& Cursor) {
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  Cursor.InitRecord(record);
  return record;
}

inline std::string ReadWholeBlob(TDataCursor& Cursor, int32_t Field, std::vector<uint8_t>& Record) {
  const int32_t size = Cursor.OpenBlob(Field, Record, kBlobOpenRead);
  std::string data(static_cast<size_t>(size), '\0');
  Cursor.GetBlob(Field, Record, 0, size, data.data());
  Cursor.FreeBlob(Field, Record);
  return data;
}

// Opens the BLOB for writing and replaces its contents (the BLOB stays open until the post).
inline void WriteWholeBlob(TDataCursor& Cursor, int32_t Field, std::vector<uint8_t>& Record,
                           const std::string& Data) {
  Cursor.OpenBlob(Field, Record, kBlobOpenReadWrite, {.AutoFree = true});
  Cursor.TruncateBlob(Field, Record, 0);
  Cursor.PutBlob(Field, Record, 0, static_cast<int32_t>(Data.size()), Data.data());
}

// The note's fields written into Record (BLOBs opened and filled, auto-free).
inline void FillNote(TDataCursor& Cursor, std::vector<uint8_t>& Record, const Note& N) {
  if (N.Id) {
    const int32_t id = *N.Id;
    Cursor.SetFieldValue(kNoteId, Record,
                         std::span(reinterpret_cast<const uint8_t*>(&id), sizeof id));
  } else {
    Cursor.SetFieldValue(kNoteId, Record, {});
  }
  if (N.Name) {
    Cursor.SetFieldValue(
        kNoteName, Record,
        std::span(reinterpret_cast<const uint8_t*>(N.Name->c_str()), N.Name->size() + 1));
  } else {
    Cursor.SetFieldValue(kNoteName, Record, {});
  }
  Cursor.SetFieldValue(kNoteAmount, Record,
                       std::span(reinterpret_cast<const uint8_t*>(&N.Amount), sizeof N.Amount));
  WriteWholeBlob(Cursor, kNoteText, Record, N.Text);
  WriteWholeBlob(Cursor, kNotePicture, Record, N.Picture);
}

inline Note NoteOf(TDataCursor& Cursor, const uint8_t* Image) {
  std::vector<uint8_t> record(Image, Image + Cursor.GetRecordSize());
  Note note;
  int32_t id = 0;
  if (Cursor.GetFieldValue(kNoteId, record,
                           std::span(reinterpret_cast<uint8_t*>(&id), sizeof id))) {
    note.Id = id;
  }
  char name[31] = {};
  if (Cursor.GetFieldValue(kNoteName, record,
                           std::span(reinterpret_cast<uint8_t*>(name), sizeof name))) {
    note.Name = std::string(name);
  }
  Cursor.GetFieldValue(kNoteAmount, record,
                       std::span(reinterpret_cast<uint8_t*>(&note.Amount), sizeof note.Amount));
  note.Text = ReadWholeBlob(Cursor, kNoteText, record);
  note.Picture = ReadWholeBlob(Cursor, kNotePicture, record);
  return note;
}

// Appends the note and leaves the cursor on it.
inline void AppendNote(TDataCursor& Cursor, const Note& N) {
  std::vector<uint8_t> record = NewRecord(Cursor);
  FillNote(Cursor, record, N);
  Cursor.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
}

// The note the cursor stands on.
inline Note CurrentNote(TDataCursor& Cursor) {
  return NoteOf(Cursor, Cursor.CurrentRecord());
}

// Begins an edit of the current record, changes it and posts it.
inline void ModifyCurrentNote(TDataCursor& Cursor, const Note& N) {
  const uint8_t* current = Cursor.CurrentRecord();
  std::vector<uint8_t> record(current, current + Cursor.GetRecordSize());
  Cursor.GetCurrentRecord(record, true);
  FillNote(Cursor, record, N);
  Cursor.ModifyRecord(record, {.Unlock = true, .Reposition = true});
}

// A database in a temporary directory with the notes table.
class NotesTable : public TableDatabase {
 public:
  explicit NotesTable(int32_t BlobBlockSize = 512, uint8_t PictureCompression = 0)
      : TableDatabase("Notes", NotesDefinition(BlobBlockSize, PictureCompression)) {}
};

}  // namespace tablestore::testing_support
