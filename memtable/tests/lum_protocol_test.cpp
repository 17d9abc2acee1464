// The delta handler and the stream-format protocol of the in-memory table.
#include <gtest/gtest.h>

#include "memtable/lum_delta_handler.h"
#include "memtable/lum_mem_table.h"
#include "memtable/lum_stream_format.h"
#include "memtable/tests/mem_table_support.h"
#include "platform/data/fields.h"
#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"

using namespace memtable;
using namespace memtest;

namespace {

// Records each change the handler is given as "<kind> <ID>".
class RecordingHandler : public TlumCustomDeltaHandler {
 public:
  // While retry_inserts_ is above zero an insert is answered with Retry and the state usModified,
  // so the same record comes back through ApplyModify. That gives "insert 4" followed by "modify
  // 4" for one record.
  void ApplyInsert(bool& Retry, TUpdateStatus& State) override {
    Log("insert");
    if (retry_inserts_ > 0) {
      --retry_inserts_;
      State = usModified;
      Retry = true;
    }
  }
  void ApplyDelete(bool&, TUpdateStatus&) override { Log("delete"); }
  void ApplyModify(bool&, TUpdateStatus&) override { Log("modify"); }
  void ApplyUnmodified(bool&, TUpdateStatus&) override { Log("none"); }

  std::vector<std::string> calls;
  // How many further inserts will ask for a retry; zero, the default, takes every insert at the
  // first call.
  int retry_inserts_ = 0;

 private:
  // The ID is read from the record being resolved, not through the table's cursor, so deleted
  // records can be logged too.
  void Log(const char* Kind) {
    Variant id = RecordValue(CurrentRecord(), DataSet()->FieldByName("ID"));
    calls.push_back(std::string(Kind) + " " + VarToStr(id));
  }
};

TEST(LumDeltaHandler, HandsEachRecordsChangeToItsOperation) {
  RecordingHandler handler;
  // A handler with no table must throw; FAIL() ends the test if ResolveChanges returns normally.
  try {
    handler.ResolveChanges();
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Delta handler is not assigned to any memorytables.");
  }
  auto table = MakePeopleTable();
  table->Open();
  AddPerson(*table, 1, "kept", 0);
  AddPerson(*table, 2, "edited", 0);
  AddPerson(*table, 3, "deleted", 0);
  // The first three records are added before versioning starts, so they form the baseline: record
  // 1, never touched again, is reported as "none".
  table->SetEnableVersioning(true);
  table->SetVersioningMode(mtvmAllSinceCheckPoint);
  AddPerson(*table, 4, "inserted then edited", 0);
  // The cursor is still on record 4 after it was added. Editing a record that is itself new leaves
  // it an insert, which is why only "insert 4" is expected.
  table->Edit();
  table->FieldByName("Amount")->SetAsFloat(4);
  table->Post();
  // An insert and a delete of the same record cancel out, yet the record is still handed over, as
  // "none 5".
  AddPerson(*table, 5, "inserted then deleted", 0);
  table->Delete();
  ASSERT_TRUE(table->Locate("ID", 2, {}));
  table->Edit();
  table->FieldByName("Amount")->SetAsFloat(2);
  table->Post();
  ASSERT_TRUE(table->Locate("ID", 3, {}));
  table->Delete();

  table->SetDeltaHandler(&handler);
  EXPECT_EQ(handler.DataSet(), table.get());
  handler.ResolveChanges();
  // The calls follow the order in which the records were added, not the order of the changes: 2
  // and 3 were changed last but come before 4 and 5.
  EXPECT_EQ(handler.calls,
            (std::vector<std::string>{"none 1", "modify 2", "delete 3", "insert 4", "none 5"}));
  EXPECT_TRUE(table->AttachedAutoRefresh());

  // Resolving does not use up the changes, so a second pass reports them all again. Only record 4
  // is an insert, so just one of the two allowed retries is spent.
  handler.calls.clear();
  handler.retry_inserts_ = 2;
  handler.ResolveChanges();
  EXPECT_EQ(handler.calls, (std::vector<std::string>{"none 1", "modify 2", "delete 3", "insert 4",
                                                     "modify 4", "none 5"}));
  // The handler outlives the table here, and must drop its pointer when the table is destroyed.
  table.reset();
  EXPECT_EQ(handler.DataSet(), nullptr);
}

// A small text format: a line of field names, then a line per record, tab-separated.
class LineFormat : public TlumCustomStreamFormat {
 public:
  // SaveFields() holds field indexes, with a negative entry for a field that is left out.
  void WriteStructure(TDataSet* DataSet) override {
    std::string line;
    for (int32_t i : SaveFields()) {
      if (i < 0) continue;
      line += (line.empty() ? "" : "\t") + DataSet->Fields()[i]->FieldName();
    }
    Put(line);
  }
  void WriteRecords(TDataSet* DataSet) override {
    for (DataSet->First(); !DataSet->Eof(); DataSet->Next()) {
      std::string line;
      // A flag is needed because the first value may be an empty string: testing line.empty()
      // would then lose a tab and shift the columns.
      bool first = true;
      for (int32_t i : SaveFields()) {
        if (i < 0) continue;
        line += (first ? "" : "\t") + DataSet->Fields()[i]->AsString();
        first = false;
      }
      Put(line);
    }
  }
  // Reads everything from the stream's current position to its end and splits it into lines_,
  // which ListFieldNames and ReadRecords use afterwards. Only text ended by a newline counts as a
  // line, which Put guarantees for saved data.
  void ReadStructure(TDataSet*) override {
    lines_.clear();
    std::string text(static_cast<size_t>(WorkStream()->Size() - WorkStream()->Position()), '\0');
    if (!text.empty()) WorkStream()->ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines_.push_back(Split(text.substr(start, end - start)));
    }
  }
  // Until a structure has been read the base class supplies the names; after that the header row
  // does, so columns follow the order in the text.
  void ListFieldNames(TDataSet* DataSet, std::vector<std::string>& List) override {
    if (lines_.empty()) {
      TlumCustomStreamFormat::ListFieldNames(DataSet, List);
    } else {
      List = lines_[0];
    }
  }
  // An unknown name leaves FieldIndex as the caller set it.
  void MatchLoadField(TDataSet* DataSet, const std::string& Name, int32_t, int32_t& FieldIndex,
                      int32_t, int32_t) override {
    if (TField* field = DataSet->FindField(Name)) FieldIndex = field->Index();
  }
  // Row 0 is the header, so records start at row 1. LoadFields() is indexed by column and gives
  // the target field, negative to skip it. A short row leaves its remaining fields unset, and
  // surplus columns are ignored.
  void ReadRecords(TDataSet* DataSet) override {
    for (size_t row = 1; row < lines_.size(); ++row) {
      DataSet->Append();
      for (size_t i = 0; i < LoadFields().size() && i < lines_[row].size(); ++i) {
        if (LoadFields()[i] >= 0) DataSet->Fields()[LoadFields()[i]]->SetAsString(lines_[row][i]);
      }
      DataSet->Post();
    }
  }

 private:
  void Put(const std::string& Line) {
    const std::string text = Line + "\n";
    WorkStream()->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  }
  // Keeps empty parts, so columns stay aligned: "a\t\tb" gives "a", "" and "b", and an empty line
  // gives one empty part.
  static std::vector<std::string> Split(const std::string& Line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = Line.find('\t', start)) != std::string::npos; start = end + 1) {
      parts.push_back(Line.substr(start, end - start));
    }
    parts.push_back(Line.substr(start));
    return parts;
  }

  // The split text of the last ReadStructure, header row first; it stays filled until the next
  // one.
  std::vector<std::vector<std::string>> lines_;
};

std::string Saved(TlumMemTable& Table, TlumCustomStreamFormat& Format) {
  TStringStream stream;
  Table.SaveWithFormat(stream, &Format);
  return stream.DataString();
}

TEST(LumStreamFormat, DefaultOptionsLeaveOutCalculatedAndLookupFields) {
  TlumMemTable table;
  table.FieldDefs().Add("ID", ftInteger);
  table.FieldDefs().Add("Hidden", ftString, 5);
  table.FieldDefs().Add("Memo", ftMemo);
  table.Open();
  table.FieldByName("Hidden")->SetVisible(false);
  table.AppendRecord({Variant(1), Variant("h"), Variant("m")});
  LineFormat format;
  EXPECT_EQ(Saved(table, format), "ID\tHidden\tMemo\n1\th\tm\n");
  // Hidden was saved above although it is not visible; these two settings drop it and the memo,
  // leaving ID alone.
  format.SetOption(sfoNonVisible, 2);
  format.SetOption(sfoBlobs, 2);
  EXPECT_EQ(Saved(table, format), "ID\n1\n");
}

TEST(LumStreamFormat, SavesAllRecordsPastTheFilterAndLoadsThemBack) {
  auto table = MakePeopleTable();
  table->Open();
  AddPerson(*table, 1, "a", 1.5);
  AddPerson(*table, 2, "b", 2);
  // The filter hides record 1, yet the saved text must hold both records, and the filter must be
  // active again afterwards.
  table->SetFilter("ID = 2");
  table->SetFiltered(true);
  LineFormat format;
  const std::string text = Saved(*table, format);
  EXPECT_EQ(text, "ID\tName\tAmount\n1\ta\t1.5\n2\tb\t2\n");
  EXPECT_TRUE(table->Filtered());
  EXPECT_EQ(table->RecordCount(), 1);

  auto copy = MakePeopleTable();
  copy->Open();
  TStringStream stream(text);
  copy->LoadFromStream(stream, &format);
  EXPECT_EQ(Column(*copy, "Amount"), (std::vector<std::string>{"1.5", "2"}));

  // The base class used as it stands matches no field, so the load fails with an exception.
  TlumCustomStreamFormat matches_nothing;
  TStringStream again(text);
  try {
    copy->LoadWithFormat(again, &matches_nothing);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Couldnt determine field count for load.");
  }
  EXPECT_EQ(copy->RecordCount(), 2) << "a failed load restores the table";
  // The table must also still accept new records after the failed load.
  AddPerson(*copy, 3, "c", 3);
  EXPECT_EQ(copy->RecordCount(), 3);
  try {
    copy->SaveWithFormat(again, nullptr);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "No format specified.");
  }
}

TEST(LumStreamFormat, FilesAppendAndPersistentFilesWithBackup) {
  testing_support::TempDir dir;
  const std::string file = dir.path().string() + "/people.txt";
  testing_support::WriteFileBytes(file, "old\n");
  auto table = MakePeopleTable();
  table->Open();
  AddPerson(*table, 1, "a", 1);
  LineFormat format;
  // With this placement the saved text goes after the existing content, so the "old" line
  // survives.
  format.SetOption(sfoPlacement, 1);
  table->SaveToFile(file, &format);
  EXPECT_EQ(testing_support::ReadFileBytes(file), "old\nID\tName\tAmount\n1\ta\t1\n");

  LineFormat persistent;
  auto stored = MakePeopleTable();
  stored->SetPersistentFormat(&persistent);
  stored->SetPersistentFile(dir.path().string() + "/stored.txt");
  stored->SetPersistent(true);
  stored->SetPersistentBackup(true);
  stored->SetPersistentBackupExt(".bak");
  // Nothing has been written to stored.txt yet, so this first open starts with an empty table;
  // Close then writes the file and the next Open reads it.
  stored->Open();
  AddPerson(*stored, 7, "kept", 7);
  stored->Close();
  EXPECT_EQ(testing_support::ReadFileBytes(dir.path().string() + "/stored.txt"),
            "ID\tName\tAmount\n7\tkept\t7\n");
  stored->Open();
  EXPECT_EQ(Ids(*stored), (std::vector<int32_t>{7}));
  AddPerson(*stored, 8, "more", 8);
  stored->Close();
  // The second Close keeps the previous file under the backup extension, which replaces ".txt", so
  // the backup holds record 7 only while the new file holds 7 and 8.
  EXPECT_EQ(testing_support::ReadFileBytes(dir.path().string() + "/stored.bak"),
            "ID\tName\tAmount\n7\tkept\t7\n");
  EXPECT_EQ(testing_support::ReadFileBytes(dir.path().string() + "/stored.txt"),
            "ID\tName\tAmount\n7\tkept\t7\n8\tmore\t8\n");
}

}  // namespace
