// The application's table and query components over real tables: the dataset utilities reach
// key searches, filters, statements and a table's restructuring through them.
#include "app/common/store_components.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "platform/data/fields.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/tests/components_test_support.h"

namespace app {
namespace {

class StoreComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = components_.Default().OpenDatabase(components_.Directory());
    people_.SetDatabaseName(components_.Directory());
    people_.SetTableName("People");
    people_.FieldDefs().Add(0, "Name", ftString, 12, true);
    people_.FieldDefs().Add(0, "Town", ftString, 12, false);
    people_.IndexDefs().Add("", "Name", tablestore::icNone, {}, TIndexOptions{ixPrimary, ixUnique});
    people_.CreateTable({});
    people_.Open();
    for (const char* name : {"Ann", "Bob", "Cy"}) {
      people_.AppendRecord({Variant(name), Variant(std::string("T") + name)});
    }
    query_.SetDatabaseName(components_.Directory());
  }
  void TearDown() override {
    query_.Close();
    people_.Close();
    components_.Default().CloseDatabase(database_);
  }

  std::string Current() { return people_.FieldByName("Name")->AsString(); }

  tablestore::testing_support::StartedComponents components_;
  tablestore::TStoreDatabase* database_ = nullptr;
  TStoreTable people_{nullptr};
  TStoreQuery query_{nullptr};
};

TEST_F(StoreComponentsTest, KeySearchesAndFiltersGoThroughTheInterface) {
  IStoreTable& table = people_;
  EXPECT_EQ(table.TableName(), "People");
  EXPECT_TRUE(table.FindKey({Variant("Bob")}));
  EXPECT_EQ(Current(), "Bob");
  EXPECT_FALSE(table.FindKey({Variant("Bz")}));
  EXPECT_EQ(Current(), "Bob");
  table.FindNearest({Variant("Bz")});
  EXPECT_EQ(Current(), "Cy");

  TrySetTableFilter(table, "Town = 'TAnn'");
  EXPECT_TRUE(people_.Filtered());
  EXPECT_EQ(Current(), "Ann");
  // A text the table store cannot parse leaves the table unfiltered.
  TrySetTableFilter(table, "Town = = ");
  EXPECT_FALSE(people_.Filtered());
}

TEST_F(StoreComponentsTest, StatementsRunThroughTheInterface) {
  IStoreQuery& query = query_;
  EXPECT_TRUE(exec_query(query, "update People set Town = 'Ayr' where Name = 'Cy'"));
  query.SetRequestLive(true);
  ASSERT_TRUE(open_query(query, "select * from People where Town = 'Ayr'"));
  EXPECT_TRUE(query.ResultIsLive());
  EXPECT_EQ(query_.FieldByName("Name")->AsString(), "Cy");
  EXPECT_EQ(QueryScalar(query, "select count(*) from People"), 3);
}

// An import the file's text refuses says where in the file: the engine's text, then the line and
// the column.
TEST_F(StoreComponentsTest, AFailedImportSaysItsLineAndColumn) {
  std::ofstream(components_.dir.file("lf.txt"), std::ios::binary) << "Dee,TDee\nEd,TEd\n";
  const std::string file = "\"" + components_.Directory() + "\\lf.txt\"";
  IStoreQuery& query = query_;
  const auto failure = [&](const std::string& Sql) {
    query.SQL().Clear();
    query.SQL().Add(Sql);
    try {
      query.ExecSQL();
    } catch (const std::exception& Error) {
      return std::string(Error.what());
    }
    return std::string();
  };
  EXPECT_EQ(failure("import table People from " + file),
            "Store Engine Error # 11309 An error occurred during the import into the table "
            "'People' - Missing \r in import data at line 1, column 9");
  // A failure that has no place keeps its message as it was.
  const std::string other = failure("insert into People values ('Ann', 'TAnn')");
  EXPECT_FALSE(other.empty());
  EXPECT_EQ(other.find(" at line "), std::string::npos) << other;
}

TEST_F(StoreComponentsTest, AlterationKeepsTheRowsAndTakesTheSettings) {
  people_.Close();
  EncryptTable(people_, "secret");
  components_.Default().AddPassword("secret");
  EXPECT_TRUE(people_.GetEncrypted());
  people_.Open();
  EXPECT_EQ(people_.RecordCount(), 3);

  // A counter the table store cannot hold is refused before the table is touched.
  people_.Close();
  TAlterTableArguments arguments;
  arguments.LastAutoInc = std::numeric_limits<int64_t>::max();
  EXPECT_THROW(people_.AlterTable(arguments), EDatabaseError);
  EXPECT_TRUE(people_.GetEncrypted());
}

}  // namespace
}  // namespace app
