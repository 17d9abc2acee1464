/*
 * Drives blob streams over a memo field of a small in-memory table: reading, storing on close or
 * destruction, the checks made on opening, the compression callbacks and a record deleted through
 * an attached table. Most tests take their table from Notes() and compare stream contents through
 * ReadAll(). A write needs Edit before the stream is opened, and the stream has to end before
 * Post.
 */
#include "memtable/lum_blob_stream.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "memtable/lum_mem_table.h"
#include "platform/data/fields.h"

using namespace memtable;

namespace {

// The cursor is left on the single record in browse state, so a test that writes calls Edit first.
std::unique_ptr<TlumMemTable> Notes() {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("ID", ftInteger);
  table->FieldDefs().Add("Note", ftMemo);
  table->Open();
  table->AppendRecord({Variant(1), Variant("first note")});
  table->First();
  return table;
}

// Rewinds before reading, so the whole value comes back wherever the stream stood; the stream is
// left at its end.
std::string ReadAll(TStream& Stream) {
  std::string bytes(static_cast<size_t>(Stream.Size()), '\0');
  Stream.SetPosition(0);
  if (!bytes.empty()) Stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

TEST(LumBlobStream, ReadsWritesAndKeepsAnUnchangedValue) {
  auto table = Notes();
  TField* note = table->FieldByName("Note");
  EXPECT_EQ(note->AsString(), "first note");
  table->Edit();
  table->FieldByName("ID")->SetAsInteger(2);
  table->Post();
  EXPECT_EQ(note->AsString(), "first note") << "an edit of another field keeps the value";

  table->Edit();
  {
    TlumBlobStream stream(note, bmReadWrite);
    EXPECT_EQ(ReadAll(stream), "first note");
    // Puts the new byte behind the ten that are there; at position 0 it would replace the "f".
    stream.Seek(0, soEnd);
    stream.WriteBuffer("!", 1);
    stream.Close();
    EXPECT_FALSE(stream.Modified());
  }
  EXPECT_TRUE(table->Modified());
  table->Post();
  EXPECT_EQ(note->AsString(), "first note!");

  // No byte is written here, so the stream's end alone replaces the value.
  table->Edit();
  { TlumBlobStream stream(note, bmWrite); }
  table->Post();
  EXPECT_TRUE(note->IsNull()) << "a write without bytes stores the empty value";
}

TEST(LumBlobStream, WritingNeedsAnEditStateAndAWritableField) {
  auto table = Notes();
  TField* note = table->FieldByName("Note");
  try {
    TlumBlobStream stream(note, bmWrite);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Dataset is not in edit mode.");
  }
  note->SetReadOnly(true);
  table->Edit();
  try {
    TlumBlobStream stream(note, bmReadWrite);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field Note is read only");
  }
  // The read-only mark holds for writing streams; the same field still opens with bmRead.
  TlumBlobStream reader(note, bmRead);
  EXPECT_EQ(ReadAll(reader), "first note");
}

TEST(LumBlobStream, CompressionCallbacksAndFailuresOfTheStore) {
  auto table = Notes();
  // Reversing undoes itself, so one callback serves both directions: "abc" is stored as "cba" and
  // read back as "abc".
  auto reverse = [](TDataSet*, TStream& From, TStream& To) {
    std::string bytes = ReadAll(From);
    std::reverse(bytes.begin(), bytes.end());
    To.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  };
  table->OnCompressBlobStream = reverse;
  table->OnDecompressBlobStream = reverse;
  TField* note = table->FieldByName("Note");
  table->Edit();
  note->SetAsString("abc");
  table->Post();
  EXPECT_EQ(note->AsString(), "abc");
  // Without the decompression callback the stored bytes come out as they are.
  table->OnDecompressBlobStream = nullptr;
  EXPECT_EQ(note->AsString(), "cba") << "stored through the compression callback";

  table->OnCompressBlobStream = [](TDataSet*, TStream&, TStream&) {
    throw EStreamError("cannot pack");
  };
  table->Edit();
  {
    TlumBlobStream stream(note, bmReadWrite);
    stream.WriteBuffer("new", 3);
    // Close passes the callback's exception to its caller, unlike the destructor exercised below,
    // whose failure goes to the application's handler.
    EXPECT_THROW(stream.Close(), EStreamError);
  }
  EXPECT_EQ(note->AsString(), "cba") << "a failed store keeps the old value";
  std::string reported;
  ApplicationExceptionHandler previous =
      SetApplicationExceptionHandler([&](const std::exception& E) { reported = E.what(); });
  note->SetAsString("lost");  // the field's stream goes without a close: the hook hears of it
  SetApplicationExceptionHandler(previous);
  EXPECT_EQ(reported, "cannot pack");
  table->Cancel();
}

TEST(LumBlobStream, AStreamOnARecordDeletedMeanwhileIsRefused) {
  // Declared before the clone, so that it is destroyed after the table attached to it.
  TlumMemTable owner_table;
  owner_table.FieldDefs().Add("ID", ftInteger);
  owner_table.FieldDefs().Add("Note", ftMemo);
  TlumMemTable clone;
  clone.SetAttachedTo(&owner_table);
  clone.Open();
  TlumMemTable* owner = &owner_table;
  owner->AppendRecord({Variant(1), Variant("first note")});
  owner->First();
  // The owner's edit buffer refers to the stored record before the clone deletes it, which leaves
  // the buffer pointing at a record that is gone.
  owner->Edit();
  clone.First();
  clone.Delete();
  try {
    TlumBlobStream stream(owner->FieldByName("Note"), bmRead);
    FAIL();
  } catch (const EMemTableInvalidRecord& e) {
    EXPECT_EQ(e.Message(), "Invalid record ");
  }
  owner->Cancel();
}

TEST(LumBlobStream, CloseBlobClearsTheValueOfANewRecord) {
  auto table = Notes();
  table->Append();
  table->FieldByName("Note")->SetAsString("pending");
  // The result depends on the state: during an insert the pending text is cleared, during an edit
  // the stored text stays.
  table->CloseBlob(table->FieldByName("Note"));
  EXPECT_TRUE(table->FieldByName("Note")->IsNull());
  table->Cancel();
  table->First();
  table->Edit();
  table->CloseBlob(table->FieldByName("Note"));
  EXPECT_EQ(table->FieldByName("Note")->AsString(), "first note") << "an edit keeps its value";
  table->Cancel();
}

}  // namespace
