// Import, export and table streams through the table component, on an open table and on a
// closed one (which stays closed and lets go of its database), and their progress events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db_consts.h"
#include "platform/rtl/streams.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_table.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/components/tests/store_dataset_test_support.h"

namespace tablestore {
namespace {

using testing_support::Raised;
using testing_support::StartedComponents;
using testing_support::TestTableDefinition;

// People (ID, Name, Town) with three records, and an empty Copy of the same columns.
class TableTransferTest : public ::testing::Test {
 protected:
  // The values of AppendRecord go by column position: ID, Name, Town. Copy is left empty so that a
  // loaded stream can be compared with the three records exactly.
  void SetUp() override {
    MakeTable("People");
    MakeTable("Copy");
    auto people = Table("People");
    people->Open();
    people->AppendRecord({Variant(1), Variant("Ann"), Variant("Ayr")});
    people->AppendRecord({Variant(2), Variant("Bob"), Variant("Bath")});
    people->AppendRecord({Variant(3), Variant("Cy"), Variant("Cork")});
  }

  // ID has the unique index, which is what makes a repeated load of the same records fail. Tests
  // also call this for tables of their own, so a name must be new within the directory.
  void MakeTable(const std::string& Name) {
    const auto columns = std::vector<testing_support::TestColumn>{
        {"ID", ftInteger, 0, true}, {"Name", ftString, 10}, {"Town", ftString, 10}};
    testing_support::CreateTables(components_.Default(), components_.Directory(),
                                  {{Name, TestTableDefinition(columns, {"ID"})}});
  }

  // The table comes back closed, and several tests use it that way, because import, export and
  // streams must also work without an Open by the caller.
  std::unique_ptr<TStoreTable> Table(const std::string& Name) {
    auto table = std::make_unique<TStoreTable>(nullptr);
    table->SetDatabaseName(components_.Directory());
    table->SetTableName(Name);
    return table;
  }

  std::string PathOf(const std::string& Name) const {
    return (components_.dir.path() / Name).string();
  }
  // Binary mode keeps "\r\n" as written on any platform. The stream is a temporary, so the file is
  // flushed and closed when the statement ends, before an import reads it.
  void WriteText(const std::string& Name, const std::string& Text) const {
    std::ofstream(PathOf(Name), std::ios::binary) << Text;
  }
  // Binary again, so that the line ends an export wrote can be compared byte for byte. A file that
  // cannot be opened reads as an empty string.
  std::string ReadText(const std::string& Name) const {
    std::ifstream in(PathOf(Name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Every record as "ID:Name:Town".
  static std::vector<std::string> RowsOf(TDataSet& DataSet) {
    std::vector<std::string> rows;
    // Blank columns appear as empty parts, as in "8:Eve:" for a record without a town. The cursor
    // is left at the end.
    DataSet.First();
    while (!DataSet.Eof()) {
      rows.push_back(DataSet.FieldByName("ID")->AsString() + ":" +
                     DataSet.FieldByName("Name")->AsString() + ":" +
                     DataSet.FieldByName("Town")->AsString());
      DataSet.Next();
    }
    return rows;
  }

  StartedComponents components_;
};

using Rows = std::vector<std::string>;

// Names in the list go by position in the text line. With ID, Shoe, Name the line "8,zzz,Eve" puts
// 8 in ID, drops "zzz" with the unknown Shoe, and puts "Eve" in Name; Town stays blank. With a
// header line, "Town,ID" decides instead, so "Galway,10" becomes record 10 in Galway.
TEST_F(TableTransferTest, ImportTakesItsColumnsFromTheListOrTheHeaderLine) {
  struct Case {
    std::string what;
    std::string text;
    bool readHeaders;
    std::vector<std::string> names;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"every field in order", "7,Dee,Derry\r\n", false, {}, {"7:Dee:Derry"}},
      {"a listed column the table lacks is skipped",
       "8,zzz,Eve\r\n",
       false,
       {"ID", "Shoe", "Name"},
       {"8:Eve:"}},
      {"an empty entry skips its column", "9,zzz,Fay\r\n", false, {"ID", "", "Town"}, {"9::Fay"}},
      {"a header line names the fields, the list is not used",
       "Town,ID\r\nGalway,10\r\n",
       true,
       {"Name", "Town"},
       {"10::Galway"}},
  };
  int32_t number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A table per case, Into1 to Into4, keeps the rows of one import out of the next comparison.
    // The text file can be reused, since writing it again replaces its contents.
    const std::string name = "Into" + std::to_string(++number);
    MakeTable(name);
    auto copy = Table(name);
    WriteText("in.txt", c.text);
    copy->ImportTable(PathOf("in.txt"), ',', c.readHeaders, c.names, "yyyy-mm-dd", "hh:nn:ss", '.');
    // The import ran on a closed table: it opened what it needed by itself, then let go of it. The
    // table is opened below just to read the result.
    EXPECT_FALSE(copy->Active());
    EXPECT_EQ(copy->Holds(), 0);
    copy->Open();
    EXPECT_EQ(RowsOf(*copy), c.rows);
  }
}

TEST_F(TableTransferTest, AnOpenTableShowsTheImportedRecordsAndExportKeepsTheRecord) {
  auto people = Table("People");
  people->Open();
  // Moves to Bob, record 2, so that a cursor put back to the first record after the import would
  // be noticed.
  people->Next();
  WriteText("in.txt", "4,Dee,Derry\r\n");
  int32_t reports = 0;
  uint16_t last = 0;
  // The handler sees the component as the sender, and the last report must be 100, so a progress
  // display can count on reaching its end.
  people->OnImportProgress = [&](TObject* Sender, uint16_t Percent) {
    EXPECT_EQ(Sender, people.get());
    ++reports;
    last = Percent;
  };
  people->ImportTable(PathOf("in.txt"), ',', false, {}, "yyyy-mm-dd", "hh:nn:ss", '.');
  EXPECT_GT(reports, 0);
  EXPECT_EQ(last, 100);
  EXPECT_EQ(people->FieldByName("ID")->AsInteger(), 2);
  // Three records plus the imported one, seen without closing and reopening the table.
  EXPECT_EQ(people->RecordCount(), 4);

  // Last is Dee, record 4, and Prior steps back to Cy, record 3. The export walks the whole table,
  // so a position in the middle shows that it restores the cursor.
  people->Last();
  people->Prior();
  people->ExportTable(PathOf("out.txt"), ';', true, {"Name", "ID"}, "yyyy-mm-dd", "hh:nn:ss", '.');
  EXPECT_EQ(people->FieldByName("ID")->AsInteger(), 3);
  EXPECT_EQ(people->State(), dsBrowse);
  // The columns follow the list, Name before ID, not the table. Headers and numbers are written
  // bare, strings in quotes, and the imported Dee is included.
  EXPECT_EQ(ReadText("out.txt"), "Name;ID\r\n\"Ann\";1\r\n\"Bob\";2\r\n\"Cy\";3\r\n\"Dee\";4\r\n");

  // Export is stricter than import about names: a listed column the table lacks is an error here,
  // while import skips it. The failure still leaves the record and the single hold as they were.
  EXPECT_EQ(
      Raised([&] { people->ExportTable(PathOf("bad.txt"), ',', false, {"Nothing"}, "", "", '.'); }),
      "engine 9985");
  EXPECT_EQ(people->FieldByName("ID")->AsInteger(), 3);
  EXPECT_EQ(people->Holds(), 1);
}

TEST_F(TableTransferTest, NamesAndFormatsOverTheEngineLimitAreRefusedNotCut) {
  auto people = Table("People");
  // The file name alone has 254 characters. The separator and the directory in front of it take
  // the path over 255.
  const std::string longName = PathOf(std::string(250, 'x') + ".txt");
  // One character over the limit, so the check is tried right at its edge.
  const std::string longFormat(256, 'y');
  struct Case {
    std::string what;
    std::function<void()> action;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"import file", [&] { people->ImportTable(longName, ',', false, {}, "", "", '.'); },
       longName},
      {"export file", [&] { people->ExportTable(longName, ',', false, {}, "", "", '.'); },
       longName},
      {"date format",
       [&] { people->ExportTable(PathOf("o.txt"), ',', false, {}, longFormat, "", '.'); },
       longFormat},
      {"time format",
       [&] { people->ImportTable(PathOf("o.txt"), ',', false, {}, "", longFormat, '.'); },
       longFormat},
  };
  for (const Case& c : cases) {
    // The message quotes the text in full, which shows that it was refused as given and not
    // shortened first.
    EXPECT_EQ(Raised(c.action), "'" + c.text + "' is longer than 255 characters") << c.what;
    EXPECT_EQ(people->Holds(), 0) << c.what;
  }
  // The lengths are checked before a file is created, so the refused export leaves none behind.
  EXPECT_FALSE(std::filesystem::exists(PathOf("o.txt")));
}

TEST_F(TableTransferTest, StreamsSaveReplacingTheContentsAndLoadAppending) {
  auto people = Table("People");
  TMemoryStream stream;
  // The stream begins with 5000 foreign bytes and its position at their end. Saving must drop
  // both; bytes left before or after the table would spoil the load below.
  const std::string old(5000, 'o');
  stream.WriteBuffer(old.data(), static_cast<int64_t>(old.size()));
  std::vector<uint16_t> percents;
  people->OnSaveToStreamProgress = [&](TObject*, uint16_t Percent) { percents.push_back(Percent); };
  people->SaveToStream(stream);
  EXPECT_FALSE(people->Active());
  EXPECT_EQ(people->Holds(), 0);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);

  auto copy = Table("Copy");
  copy->Open();
  // A stream of only the old bytes would be refused; the saved one loads whole.
  copy->LoadFromStream(stream);
  // The test never rewinds the stream between saving and loading, so LoadFromStream has to find
  // the start by itself. The open table shows the new records at once.
  EXPECT_EQ(RowsOf(*copy), (Rows{"1:Ann:Ayr", "2:Bob:Bath", "3:Cy:Cork"}));
  // A second load appends again: the unique index refuses it, the records stay.
  EXPECT_EQ(Raised([&] { copy->LoadFromStream(stream); }), "engine 9729");
  // The refused load leaves no part of itself behind: still three records, not four or six.
  EXPECT_EQ(copy->RecordCount(), 3);

  TMemoryStream garbage;
  garbage.WriteBuffer(old.data(), 16);
  // Sixteen bytes that are no saved table are recognised as such and get a different error from
  // the duplicate keys above. The table stays in browse state and keeps its records.
  EXPECT_EQ(Raised([&] { copy->LoadFromStream(garbage); }), "engine 11312");
  EXPECT_EQ(copy->RecordCount(), 3);
  EXPECT_EQ(copy->State(), dsBrowse);
}

// The same call works on a closed TStoreTable, which can open the table for itself. TTestTable has
// no such way, so it reports the closed dataset and works once opened.
TEST_F(TableTransferTest, ADatasetWithoutTheClosedFormNeedsToBeOpen) {
  testing_support::TTestTable table("People");
  table.SetDatabaseName(components_.Directory());
  TMemoryStream stream;
  EXPECT_EQ(Raised([&] { table.SaveToStream(stream); }), SDataSetClosed);
  table.Open();
  table.SaveToStream(stream);
  EXPECT_GT(stream.Size(), 0);
}

TEST_F(TableTransferTest, AClosedTableWithoutANameOrTableFailsAndHoldsNothing) {
  struct Case {
    std::string table;
    std::string failure;
  };
  for (const Case& c : {Case{"", SMissingTableName}, Case{"Nobody", "engine 9729"}}) {
    auto table = Table(c.table);
    TMemoryStream stream;
    const std::string failure = Raised([&] { table->SaveToStream(stream); });
    if (c.table.empty()) {
      EXPECT_EQ(failure, c.failure);
    }
    // Raised returns this text when the action completes without an exception, so the check makes
    // sure that the missing table really was reported.
    EXPECT_NE(failure, "(nothing raised)");
    EXPECT_EQ(table->Holds(), 0);
    EXPECT_FALSE(table->Active());
  }
}

}  // namespace
}  // namespace tablestore
