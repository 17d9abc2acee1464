// The naming rules of source tables: databases named by paths, the in-memory database, the
// data-file extension, and correlation names that survive a later renaming.
#include <string>

#include "tablestore/sql/tests/sql_test_support.h"

namespace tablestore::sql_test {
namespace {

class SourceTableTest : public TSqlTest {
 protected:
  std::string Naming(const TSourceTable& Source) {
    return Source.DatabaseName.Str() + "|" + Source.TableName.Str() + "|" +
           Source.CorrelationName.Str();
  }
};

TEST_F(SourceTableTest, FromTablesNameTheirDatabases) {
  const struct {
    const char* Text;
    const char* Naming;
  } cases[] = {
      {"SELECT * FROM cust", "/data/main/|cust|cust"},
      {"SELECT * FROM db\\cust", "db|cust|cust"},
      {"SELECT * FROM \"c:\\data\\cust\"", "c:\\data|cust|cust"},
      {"SELECT * FROM \"c:/data/cust\"", "c:\\data|cust|cust"},
      {"SELECT * FROM memory\\cust", "Memory|cust|cust"},
      {"SELECT * FROM \"\\MEMORY\\cust\"", "Memory|cust|cust"},
      {"SELECT * FROM \"cust.dat\"", "/data/main/|cust|cust"},
      {"SELECT * FROM \"CUST.DAT\" c", "/data/main/|CUST|c"},
      {"SELECT * FROM \"cust.txt\"", "/data/main/|cust.txt|cust.txt"},
      {"SELECT * FROM \"c:cust\"", "c:|cust|cust"},
      {"SELECT * FROM db\\cust AS x", "db|cust|x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TDataQuery& query = Query(c.Text);
    ASSERT_EQ(query.Sources.size(), 1u);
    EXPECT_EQ(Naming(*query.Sources[0]), c.Naming);
  }
}

TEST_F(SourceTableTest, TheInMemoryDatabaseNamesItsTablesMemory) {
  testing_support::TestDirectory memory("Memory\\", {}, true);
  statement_ = std::make_unique<TQueryStatement>(&memory);
  statement_->ParseText("SELECT * FROM cust", 1, 1);
  EXPECT_EQ(Naming(*statement_->Query()->Sources[0]), "Memory|cust|cust");
  statement_.reset();
}

TEST_F(SourceTableTest, AWrittenCorrelationNameSurvivesRenaming) {
  const TDataQuery& query = Query("SELECT * FROM cust c");
  TSourceTable& source = *query.Sources[0];
  source.SetTableName("db\\orders.dat");
  EXPECT_EQ(Naming(source), "db|orders|c");
  // The same name again changes nothing, not even a database set in between.
  source.DatabaseName = "other";
  source.SetTableName("orders");
  EXPECT_EQ(source.DatabaseName.Str(), "other");
  source.SetCorrelationName("d");
  EXPECT_EQ(source.CorrelationName.Str(), "d");
}

TEST_F(SourceTableTest, TablesOfLastAutoIncAreFunctionTables) {
  TDataQuery& query = *Parse("SELECT * FROM cust").Query();
  IExprSourceLink* link = query.AddSourceTable("db\\orders");
  ASSERT_EQ(query.FunctionTables.size(), 1u);
  EXPECT_EQ(link, query.FunctionTables[0].get());
  EXPECT_EQ(Naming(*query.FunctionTables[0]), "db|orders|orders");
  EXPECT_EQ(link->LinkedCursor(), nullptr);
  EXPECT_EQ(query.Sources.size(), 1u);
}

}  // namespace
}  // namespace tablestore::sql_test
