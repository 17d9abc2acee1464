// Records carried out of and into tables: delimited text export and import, table streams
// saved and loaded; round trips, and damaged files and streams refused with their exact texts,
// the records before the damage kept.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {
namespace data_cursor_transfer_test {
namespace {

using testing_support::ErrorCodeOf;

// The descriptor comes back without a field number. Callers number the whole list from 1
// afterwards, so a field swapped in later must be in place before that numbering loop runs.
FieldDescriptor Field(const std::string& Name, uint8_t Type, uint16_t Size = 0) {
  FieldDescriptor field;
  field.SetName(Name);
  field.SetFieldType(Type);
  field.SetSize(Size);
  return field;
}

// The error a call raised (code 0 when none).
struct Raised {
  int32_t Code = 0;
  std::string Message;
  std::string Field;
  int32_t Line = 0;
  int32_t Column = 0;
};

// Turns an exception into a value, so that a test can compare code, text, field and position after
// the call and still look at what the table kept. Only EStoreEngineError is caught; another
// exception leaves this function and fails the test. A call that succeeds returns the defaults:
// code 0 and empty texts.
template <typename TAction>
Raised RaisedBy(TAction&& Action) {
  Raised raised;
  try {
    Action();
  } catch (const EStoreEngineError& e) {
    // The values are assigned by position, so their order must match the members of Raised. Line
    // and Column are both int32_t, and swapping them would compile without a complaint.
    raised = {e.ErrorCode(), e.ContextMessage(), e.FieldName(), e.Line(), e.Column()};
  }
  return raised;
}

// Gives each test its own engine session and data directory, and tables of one fixed six-field
// layout. The helpers rely on that layout: Notes is field 6, and the import and export helpers
// keep the separator and the formats the same on both sides of a round trip.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override { database_ = session_.OpenDataDirectory("Db", dir_.dir()); }

  // Id INTEGER, Name STRING(NameSize), Day DATE, Amount BCD(2), Rate FLOAT, Notes MEMO; Notes
  // is a string of 20 with NotesAsString. Opened exclusively.
  TDataCursor& Make(const std::string& Name, uint16_t NameSize = 20, bool NotesAsString = false) {
    // The positions in this list matter: index 3 (Amount) gets its decimals, index 5 (Notes) its
    // subtype or its replacement by a string. A field inserted before them would shift these
    // indexes as well as the field number 6 used by Notes and SetNotes.
    std::vector<FieldDescriptor> fields = {
        Field("Id", kFieldTypeInteger), Field("Name", kFieldTypeString, NameSize),
        Field("Day", kFieldTypeDate),   Field("Amount", kFieldTypeBcd),
        Field("Rate", kFieldTypeFloat), Field("Notes", kFieldTypeBlob)};
    fields[3].SetDecimals(2);
    fields[5].SetSubType(22);
    if (NotesAsString) fields[5] = Field("Notes", kFieldTypeString, 20);
    // Runs after the possible replacement of fields[5], since the new descriptor carries no number
    // yet. Index 0 becomes field 1 and index 5 becomes field 6.
    for (size_t i = 0; i < fields.size(); ++i)
      fields[i].SetFieldNumber(static_cast<int16_t>(i + 1));
    std::array<IndexDescriptor, 32> indexes{};
    TNewTableSettings settings;
    // One cursor creates the table and a second one opens it for the test. The name must not have
    // been used before in the same test, which is why the loops over cases build names with an
    // index.
    TDataCursor creator(*database_);
    creator.SetTableName(Name);
    creator.SetExclusive(true);
    creator.CreateTable(settings, fields, 0, indexes);
    auto* cursor = new TDataCursor(*database_);
    cursor->SetTableName(Name);
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    return *cursor;
  }
  // Copies the descriptors of the open table in its own order; field positions count from 1, so
  // the loop includes GetFieldCount().
  static std::vector<FieldDescriptor> Columns(TDataCursor& Cursor) {
    std::vector<FieldDescriptor> columns;
    for (int32_t p = 1; p <= Cursor.GetFieldCount(); ++p)
      columns.push_back(Cursor.GetFieldDefAt(p));
    return columns;
  }
  std::string PathOf(const std::string& Name) const { return dir_.file(Name); }
  // Whether the (exclusive) cursor's table passes verification, its records' hashes among the
  // checks; the cursor is open again afterwards.
  static bool Verified(TDataCursor& Cursor) {
    // The cursor is closed before the verification and reopened after it whatever the result, so
    // callers can go on using it but must not count on its earlier position.
    Cursor.CloseCursor();
    const bool sound = Cursor.RepairTable(true, false, false, false, false);
    Cursor.OpenCursor();
    return sound;
  }
  // Binary mode keeps CR and LF exactly as given, which the line-end cases depend on. The
  // temporary stream is destroyed at the end of the statement, so the text is flushed and the file
  // closed before an import opens it.
  void WriteText(const std::string& Name, const std::string& Text) const {
    std::ofstream(PathOf(Name), std::ios::binary) << Text;
  }
  // Binary again, so that comparisons see the line ends as they were written. A file that is
  // missing or empty gives an empty string, not an error.
  std::string ReadText(const std::string& Name) const {
    std::ifstream in(PathOf(Name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int32_t Import(TDataCursor& Cursor, const std::string& Name, bool Header = false) {
    // With a header the column list is left empty and the file's first line names the columns;
    // without one the values are taken in the order of the table's fields.
    const std::vector<FieldDescriptor> columns =
        Header ? std::vector<FieldDescriptor>{} : Columns(Cursor);
    return Cursor.ImportTable(PathOf(Name), ',', columns, "yyyy-mm-dd", "hh:nn:ss", '.', Header,
                              false);
  }
  int32_t Export(TDataCursor& Cursor, const std::string& Name, bool Header = false) {
    return Cursor.ExportTable(PathOf(Name), ',', Columns(Cursor), "yyyy-mm-dd", "hh:nn:ss", '.',
                              Header, false);
  }
  // The memo of the record at the cursor's position N (1-based, in its order).
  std::string Notes(TDataCursor& Cursor, int32_t N) {
    // One buffer of the table's record size is reused for each step, so after the loop it holds
    // record N. N must be at least 1: with 0 nothing is read and the zero-filled buffer would look
    // like a NULL memo.
    std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
    Cursor.SetToBegin();
    // EXPECT and not ASSERT, because ASSERT in GoogleTest returns without a value and cannot be
    // used in a function that returns a string.
    for (int32_t i = 0; i < N; ++i) EXPECT_EQ(Cursor.GetNextRecord(record), 0);
    // The byte at a field's offset tells whether it has a value; 0 means NULL, and then no BLOB is
    // opened.
    if (record[Cursor.GetFieldDefAt(6).Offset()] == 0) return "NULL";
    // OpenBlob returns the length of the memo, which sizes the string GetBlob fills. The same
    // record buffer goes through open, read and free.
    const int32_t size = Cursor.OpenBlob(6, record, kBlobOpenRead);
    std::string text(static_cast<size_t>(size), '\0');
    Cursor.GetBlob(6, record, 0, size, text.data());
    Cursor.FreeBlob(6, record);
    return text;
  }
  // Replaces the memo of record N, counted from 1 like in Notes. An ASSERT that fails here leaves
  // only this helper; the calling test carries on, with the failure recorded.
  void SetNotes(TDataCursor& Cursor, int32_t N, const std::string& Text) {
    std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
    Cursor.SetToBegin();
    for (int32_t i = 0; i < N; ++i) ASSERT_EQ(Cursor.GetNextRecord(record), 0);
    ASSERT_EQ(Cursor.GetCurrentRecord(record, true), 0);
    Cursor.OpenBlob(6, record, kBlobOpenReadWrite);
    // The text is written into the opened BLOB from offset 0, then ModifyRecord stores the record
    // that refers to it, and only after that is the BLOB freed.
    Cursor.PutBlob(6, record, 0, static_cast<int32_t>(Text.size()), Text.data());
    Cursor.ModifyRecord(record, {});
    Cursor.FreeBlob(6, record);
  }

  // Must stay above session_, whose initializer calls it; members are initialized in the order of
  // their declaration.
  testing_support::SessionEngine engine_;
  TDataSession& session_ = engine_.NewSession();
  ::testing_support::TempDir dir_;
  TDataDirectory* database_ = nullptr;
};

// Four records, each with its own edge: doubled inner quotes; an empty name; a leading blank
// before the number, an empty single-quoted text and a value for the memo; an apostrophe inside
// unquoted text, with no line end after the last record. The export shows the outcome: record 3
// comes out as "3,,,,0.25," with its name and memo NULL, and Bob's keeps its apostrophe.
const char* const kSample =
    "1,\"Anna \"\"A\"\"\",2024-01-31,12.5,1.5,\r\n"
    "2,,2024-02-29,,,\r\n"
    " 3,'',,,0.25,'ignored'\r\n"
    "4,Bob's,,-3,,";

// The first export is checked against expected text, then imported into a second table and
// exported again. Equal files show that what the export writes is read back without a change, the
// header line included.
TEST_F(TransferTest, ExportAndImportRoundTrip) {
  TDataCursor& first = Make("First");
  WriteText("in.txt", kSample);
  EXPECT_EQ(Import(first, "in.txt"), 4);
  EXPECT_EQ(Export(first, "out.txt", true), 4);
  const std::string out = ReadText("out.txt");
  // Text in double quotes with inner quotes doubled; NULLs and BLOBs as nothing.
  EXPECT_EQ(out.substr(0, out.find("\r\n", out.find("\r\n") + 2) + 2),
            "Id,Name,Day,Amount,Rate,Notes\r\n1,\"Anna \"\"A\"\"\",2024-01-31,12.5,1.5,\r\n");
  EXPECT_NE(out.find("\r\n3,,,,0.25,\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n4,\"Bob's\",,-3,,\r\n"), std::string::npos) << out;
  TDataCursor& second = Make("Second");
  EXPECT_EQ(Import(second, "out.txt", true), 4);
  EXPECT_EQ(Export(second, "again.txt", true), 4);
  // The comparison is between two exports and not with in.txt, since the export normalizes quotes,
  // blanks and the missing last line end.
  EXPECT_EQ(ReadText("again.txt"), out);
  // Imported records carry their hashes, as every stored record does.
  EXPECT_TRUE(Verified(first));
  EXPECT_TRUE(Verified(second));
}

// Times and time stamps go out and come back in with the time formats an export takes, minutes
// written "nn" or "mm".
TEST_F(TransferTest, TimesComeBackWithTheFormatTheyWentOutWith) {
  // Two tables are made from the same descriptors, so the column list taken from one also fits the
  // other.
  std::vector<FieldDescriptor> fields = {Field("Id", kFieldTypeInteger),
                                         Field("At", kFieldTypeTime),
                                         Field("Moment", kFieldTypeTimestamp)};
  for (size_t i = 0; i < fields.size(); ++i) fields[i].SetFieldNumber(static_cast<int16_t>(i + 1));
  std::array<IndexDescriptor, 32> indexes{};
  for (const char* name : {"Out", "In"}) {
    TDataCursor creator(*database_);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    creator.CreateTable(TNewTableSettings{}, fields, 0, indexes);
  }
  const auto open = [&](const char* Name) -> TDataCursor& {
    auto* cursor = new TDataCursor(*database_);
    cursor->SetTableName(Name);
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    return *cursor;
  };
  TDataCursor& out = open("Out");
  TDataCursor& in = open("In");
  // The parts of the values differ on purpose: in 2020-02-29 12:07:00 the month is 02 and the
  // minute 07, so a mix-up of the two meanings of "mm" would show in the exported text. The
  // leading zeros must come back too.
  WriteText("times.txt", "1,12:07:00,2020-02-29 12:07:00\r\n2,23:59:58,1999-12-31 00:00:01\r\n");
  for (const char* timeFormat : {"hh:nn:ss", "hh:mm:ss"}) {
    SCOPED_TRACE(timeFormat);
    // Imports add to what a table holds, so without emptying both tables the second format would
    // export four records instead of two.
    in.EmptyTable();
    out.EmptyTable();
    const std::vector<FieldDescriptor> columns = Columns(out);
    ASSERT_EQ(out.ImportTable(PathOf("times.txt"), ',', columns, "yyyy-mm-dd", timeFormat, '.',
                              false, false),
              2);
    ASSERT_EQ(out.ExportTable(PathOf("out.txt"), ',', columns, "yyyy-mm-dd", timeFormat, '.', false,
                              false),
              2);
    EXPECT_EQ(ReadText("out.txt"), ReadText("times.txt"));
    EXPECT_EQ(in.ImportTable(PathOf("out.txt"), ',', columns, "yyyy-mm-dd", timeFormat, '.', false,
                             false),
              2);
    ASSERT_EQ(
        in.ExportTable(PathOf("in.txt"), ',', columns, "yyyy-mm-dd", timeFormat, '.', false, false),
        2);
    EXPECT_EQ(ReadText("in.txt"), ReadText("times.txt"));
  }
}

// Each case gets a fresh table, so Kept counts just the records before the damage. Lines and
// columns count from 1. For a bad value the column is where the value starts: in "1,a,2024-13-45"
// that is 5. For an extra value it is the value itself: the 7 in "2,b,,,,,7" stands at column 9
// and is the seventh value for six fields. Lines such as "1,a" with fewer values than fields are
// accepted.
TEST_F(TransferTest, ABadImportNamesLineAndColumnAndKeepsTheRecordsBefore) {
  struct Case {
    const char* Name;
    std::string Text;
    int32_t Code;
    std::string Message;
    int32_t Line;
    int32_t Column;
    int32_t Kept;
  };
  // About 70000 characters in one quoted value, more than the 64 KB a line may have. Its case
  // leaves the message empty and the column 0, which the loop below takes as "do not compare".
  const std::string longLine = "1,\"" + std::string(70000, 'x') + "\"\r\n";
  const std::vector<Case> cases = {
      {"CR without LF", "1,a\r\n2,b\rx", STORE_IMPORTERROR,
       "Expected \n but instead found x in import data", 2, 5, 1},
      {"CR at the end", "1,a\r", STORE_IMPORTERROR, "Missing \n in import data", 1, 5, 0},
      {"LF without CR", "1,a\r\n2,b\n3,c\n", STORE_IMPORTERROR, "Missing \r in import data", 2, 4,
       1},
      {"an extra value", "1,a\r\n2,b,,,,,7\r\n", STORE_IMPORTERROR,
       "Invalid number of fields in import data", 2, 9, 1},
      {"a bad integer", "1,a\r\n2,b\r\nthree,c\r\n", STORE_IMPORTERROR,
       "Invalid expression three found in import data", 3, 1, 2},
      {"a bad date", "1,a,2024-13-45\r\n", STORE_IMPORTERROR,
       "Invalid expression 2024-13-45 found in import data", 1, 5, 0},
      {"a line over 64 KB", "1,a\r\n" + longLine, STORE_IMPORTERROR, "", 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The difference of addresses is the index of the case, giving T0, T1 and so on. It needs c to
    // be a reference into the vector; a copy would have an unrelated address.
    const std::string table = std::string("T") + std::to_string(&c - cases.data());
    TDataCursor& cursor = Make(table);
    WriteText("bad.txt", c.Text);
    const Raised raised = RaisedBy([&] { Import(cursor, "bad.txt"); });
    EXPECT_EQ(raised.Code, c.Code);
    if (!c.Message.empty()) {
      EXPECT_EQ(raised.Message, c.Message);
    }
    EXPECT_EQ(raised.Line, c.Line);
    if (c.Column != 0) {
      EXPECT_EQ(raised.Column, c.Column);
    }
    EXPECT_EQ(cursor.GetTableRecordCount(), c.Kept);
  }
}

TEST_F(TransferTest, LinesAcrossTheRefillAndHeaderLines) {
  TDataCursor& cursor = Make("Many");
  std::string text;
  for (int32_t id = 1; id <= 3000; ++id) {
    text += std::to_string(id) + ",\"name number " + std::to_string(id) + "\"\r\n";
  }
  // Beyond the first 64 KB: the line and column count on over the refill.
  text += "3001,x,,bad\r\n";
  // Guards the premise of the test: if the lines were made shorter, the file could fit in one
  // buffer and the refill would go untested.
  ASSERT_GT(text.size(), 65536u);
  WriteText("many.txt", text);
  const Raised raised = RaisedBy([&] { Import(cursor, "many.txt"); });
  EXPECT_EQ(raised.Message, "Invalid expression bad found in import data");
  EXPECT_EQ(raised.Line, 3001);
  // In "3001,x,,bad" the number takes columns 1 to 4, x stands at 6 and the bad date starts at 9.
  // A count that restarted at the refill would give another line or column.
  EXPECT_EQ(raised.Column, 9);
  EXPECT_EQ(cursor.GetTableRecordCount(), 3000);

  TDataCursor& named = Make("Named");
  // The header names the columns in another order than the table and leaves the rest out, so
  // values must be placed by name: "x" goes to Name and 5 to Id.
  WriteText("named.txt", "Name,Id\r\n\"x\",5\r\n");
  EXPECT_EQ(Import(named, "named.txt", true), 1);
  WriteText("unknown.txt", "Name,Nothing\r\n");
  EXPECT_EQ(ErrorCodeOf([&] { Import(named, "unknown.txt", true); }), STORE_OUTOFRANGE);
  std::string names;
  // Builds a header of 1024 columns, which is refused for their number.
  for (int32_t n = 0; n < 1024; ++n) names += n == 0 ? "Id" : ",Id";
  WriteText("wide.txt", names + "\r\n");
  EXPECT_EQ(RaisedBy([&] { Import(named, "wide.txt", true); }).Message,
            "Invalid number of fields in import data");
  WriteText("empty.txt", "");
  // Neither a column list nor a header line is given, so there is nothing to place values in; the
  // export below is refused for the same lack, with its own code and text.
  EXPECT_EQ(RaisedBy([&] {
              named.ImportTable(PathOf("empty.txt"), ',', {}, "", "", '.', false, false);
            }).Message,
            "No fields specified in import data");
  const Raised none =
      RaisedBy([&] { named.ExportTable(PathOf("x.txt"), ',', {}, "", "", '.', false, false); });
  EXPECT_EQ(none.Code, STORE_EXPORTERROR);
  EXPECT_EQ(none.Message, "No fields specified for export data");
}

// BLOBs are exported as nothing, so the text comparison covers only the other fields; the memos
// are read back one by one. The three checked cover a memo of more than 64 KB, a NULL and a short
// one.
TEST_F(TransferTest, SaveAndLoadRoundTripWithNullsAndBlobs) {
  TDataCursor& source = Make("Source");
  WriteText("in.txt", kSample);
  Import(source, "in.txt");
  const std::string memo(70000, 'm');
  SetNotes(source, 1, memo);
  SetNotes(source, 4, "short");
  const std::vector<uint8_t> stream = source.SaveToStream(false);
  TDataCursor& target = Make("Target");
  target.LoadFromStream(stream, false);
  Export(source, "source.txt");
  Export(target, "target.txt");
  EXPECT_EQ(ReadText("target.txt"), ReadText("source.txt"));
  EXPECT_EQ(Notes(target, 1), memo);
  EXPECT_EQ(Notes(target, 2), "NULL");
  EXPECT_EQ(Notes(target, 4), "short");
  // An empty table: the header and descriptions alone, which load nothing.
  TDataCursor& empty = Make("Empty");
  const std::vector<uint8_t> bare = empty.SaveToStream(false);
  // Loading adds records and does not replace the table, so the count stays at 4 after a stream
  // without records and after one without any bytes.
  target.LoadFromStream(bare, false);
  EXPECT_EQ(target.GetTableRecordCount(), 4);
  target.LoadFromStream({}, false);
  EXPECT_EQ(target.GetTableRecordCount(), 4);
  EXPECT_TRUE(Verified(target));
}

// A caller that bounds what the stream may hold (the server, by what one reply carries) stops
// the save as soon as the stream would pass the bound: the records after it are not read, nor a
// BLOB past it, and the BLOBs the save opened are freed.
TEST_F(TransferTest, ASaveStopsAsSoonAsTheStreamWouldPassItsCallersBound) {
  TDataCursor& source = Make("Source");
  std::string lines;
  for (int i = 1; i <= 100; ++i) lines += std::to_string(i) + ",name" + std::to_string(i) + ",,,,\r\n";
  WriteText("in.txt", lines);
  Import(source, "in.txt");
  // Puts the one large item in the middle: 49 records stand before it and 50 after it, so a save
  // that went on too long would be noticed in the number of calls.
  SetNotes(source, 50, std::string(70000, 'm'));
  const std::vector<uint8_t> whole = source.SaveToStream(false);
  struct TCase {
    const char* Name;
    size_t Bound;
    // The most times the bound is asked: once a record and once a BLOB, before each is read.
    int32_t MostTold;
  };
  // With 20000 the call for the memo of 70000 bytes is the one that passes: 50 calls for records
  // and 1 for the BLOB make 51. With 1000 the small records pass it first, since Id and Name alone
  // take 5 + 22 bytes: 49 records hold at least 49 * 27 = 1323.
  for (const TCase& c : {TCase{"the memo of the fiftieth record passes it", 20000, 51},
                         TCase{"records before the memo pass it", 1000, 49}}) {
    SCOPED_TRACE(c.Name);
    size_t largest = 0;
    int32_t told = 0;
    const Raised raised = RaisedBy([&] {
      // The callback gets the size the stream would reach and stops the save by raising; the error
      // passes through SaveToStream to RaisedBy.
      source.SaveToStream(false, [&](size_t Bytes) {
        ++told;
        largest = std::max(largest, Bytes);
        if (Bytes > c.Bound) DataEngine()->RaiseError(STORE_INTERNALLIMIT);
      });
    });
    EXPECT_EQ(raised.Code, STORE_INTERNALLIMIT);
    EXPECT_LE(told, c.MostTold);
    // The largest size ever announced is below that of the whole stream, so the save did not run
    // to its end before it noticed the bound.
    EXPECT_LT(largest, whole.size());
  }
  // Nothing of the stopped saves is left open: the next save is whole.
  EXPECT_EQ(source.SaveToStream(false), whole);
}

// Cuts the stream at every length short of the whole. A cut between parts (nothing at all, the
// header alone, the header and one record) loads without error; any other must fail with the text
// of the part it falls in.
TEST_F(TransferTest, EveryCutOfAStreamFailsWithItsTextKeepingTheWholeRecords) {
  TDataCursor& source = Make("Source");
  WriteText("in.txt", "1,a,2024-01-31,1.25,2,\r\n2,,,,,\r\n");
  Import(source, "in.txt");
  SetNotes(source, 2, "memo");
  // The stream of an empty table of the same layout gives the length of everything before the
  // first record.
  const std::vector<uint8_t> header = Make("Empty").SaveToStream(false);
  const std::vector<uint8_t> stream = source.SaveToStream(false);
  // The first record: Id, Name, Day, Amount, Rate and a NULL memo.
  const size_t firstEnd = header.size() + 5 + 22 + 5 + 35 + 9 + 1;
  TDataCursor& target = Make("Target");
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The target is shared by all cuts and a load keeps the records before the damage, so it must
    // be emptied for the count at the end to belong to this cut alone.
    target.EmptyTable();
    const Raised raised = RaisedBy(
        [&] { target.LoadFromStream(std::span<const uint8_t>(stream).first(cut), false); });
    std::string text;
    // The order of the branches gives the layout of the header: signature up to byte 16, engine
    // version up to 24, field count up to 26, then the field definitions. The clean cuts come
    // first because 0 would otherwise fall under the signature.
    if (cut == 0 || cut == header.size() || cut == firstEnd) {
      text = "";
    } else if (cut < 16) {
      text = "Invalid signature in stream data";
    } else if (cut < 24) {
      text = "Invalid engine version number in stream data";
    } else if (cut < 26) {
      text = "Invalid field count in stream data";
    } else if (cut < header.size()) {
      text = "Invalid field definitions in stream data";
    }
    // Inside a record the exact text depends on which byte is lost, so one of four is accepted,
    // but the field must be named.
    if (cut > header.size() && cut != firstEnd) {
      EXPECT_EQ(raised.Code, STORE_LOADSTREAMERROR);
      EXPECT_FALSE(raised.Field.empty());
      EXPECT_TRUE(raised.Message == "Invalid NULL byte in stream data" ||
                  raised.Message == "Invalid data value in stream data" ||
                  raised.Message == "Invalid BLOB field size in stream data" ||
                  raised.Message == "Invalid BLOB data value in stream data")
          << raised.Message;
    } else {
      EXPECT_EQ(raised.Message, text);
      EXPECT_EQ(raised.Code, text.empty() ? 0 : STORE_LOADSTREAMERROR);
    }
    // The first record is kept once it is complete, even when the second one fails.
    EXPECT_EQ(target.GetTableRecordCount(), cut >= firstEnd ? 1 : 0);
  }
}

TEST_F(TransferTest, ChangedStreamsAndOtherFieldLayouts) {
  TDataCursor& source = Make("Source");
  WriteText("in.txt", "7,abcdefghijklmno,,,,\r\n");
  Import(source, "in.txt");
  SetNotes(source, 1, "memo");
  const std::vector<uint8_t> stream = source.SaveToStream(false);
  // Offset of the two-byte field count, after the signature and the engine version. The first
  // definition follows at 26: its type byte, its two-byte size at 27 and the first letter of its
  // name at 31.
  const size_t counts = 24;
  const size_t firstField = 26;
  // After the descriptions: the presence byte and value of Id.
  const size_t header = Make("Empty").SaveToStream(false).size();
  // The memo is the last value of the only record, so the stream ends with its four-byte length
  // and the four bytes of "memo".
  const size_t memoLength = stream.size() - 4 - 4;
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Change;
    int32_t Code;
    std::string Message;
  };
  // Most cases change one value in a sound stream, so the error can be traced to it. A length of 5
  // is one byte more than is left, the smallest excess. The changed name still has a valid form
  // but matches no field of the target, so it fails with the code of an unknown column in an
  // import header.
  const std::vector<Case> cases = {
      {"signature", [](std::vector<uint8_t>& S) { S[3] ^= 1; }, STORE_LOADSTREAMERROR,
       "Invalid signature in stream data"},
      {"field count 1025", [&](std::vector<uint8_t>& S) { WriteLE<int16_t>(&S[counts], 1025); },
       STORE_LOADSTREAMERROR, "Invalid field count in stream data"},
      {"negative field count", [&](std::vector<uint8_t>& S) { WriteLE<int16_t>(&S[counts], -1); },
       STORE_LOADSTREAMERROR, "Invalid field count in stream data"},
      {"unknown type", [&](std::vector<uint8_t>& S) { S[firstField] = 99; }, STORE_LOADSTREAMERROR,
       "Invalid field definitions in stream data"},
      {"integer of 3 bytes",
       [&](std::vector<uint8_t>& S) { WriteLE<uint16_t>(&S[firstField + 1], 3); },
       STORE_LOADSTREAMERROR, "Invalid field definitions in stream data"},
      {"unknown name", [&](std::vector<uint8_t>& S) { S[firstField + 5] = 'X'; }, STORE_OUTOFRANGE,
       ""},
      {"Id's presence byte cleared, its value read as what follows",
       [&](std::vector<uint8_t>& S) { S[header] = 0; }, STORE_LOADSTREAMERROR,
       "Invalid BLOB data value in stream data"},
      {"negative BLOB length",
       [&](std::vector<uint8_t>& S) { WriteLE<int32_t>(&S[memoLength], -4); },
       STORE_LOADSTREAMERROR, "Invalid BLOB field size in stream data"},
      {"BLOB longer than the stream",
       [&](std::vector<uint8_t>& S) { WriteLE<int32_t>(&S[memoLength], 5); }, STORE_LOADSTREAMERROR,
       "Invalid BLOB data value in stream data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case works on a copy, so that changes do not add up.
    std::vector<uint8_t> changed = stream;
    c.Change(changed);
    TDataCursor& target = Make(std::string("C") + std::to_string(&c - cases.data()));
    const Raised raised = RaisedBy([&] { target.LoadFromStream(changed, false); });
    EXPECT_EQ(raised.Code, c.Code);
    EXPECT_EQ(raised.Message, c.Message);
    EXPECT_EQ(target.GetTableRecordCount(), c.Code == 0 ? 1 : 0);
  }
  // A shorter name field takes the longer one cut by the conversion; a memo aimed at a string
  // field is refused.
  TDataCursor& narrow = Make("Narrow", 5);
  const Raised cut = RaisedBy([&] { narrow.LoadFromStream(stream, false); });
  // Both outcomes are accepted: a load that cuts the 15 letters to 5, or a refusal of the value.
  EXPECT_TRUE(cut.Code == 0 || cut.Message == "Invalid data value in stream data");
  TDataCursor& text = Make("Text", 20, true);
  const Raised refused = RaisedBy([&] { text.LoadFromStream(stream, false); });
  EXPECT_EQ(refused.Message, "Invalid data value in stream data");
  EXPECT_EQ(refused.Field, "Notes");
  EXPECT_EQ(text.GetTableRecordCount(), 0);
}

}  // namespace
}  // namespace data_cursor_transfer_test
}  // namespace tablestore
