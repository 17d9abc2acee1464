// The naming rules of source tables: databases named by paths, the in-memory database, the
// data-file extension, a server client's session naming databases, and correlation names that
// survive a later renaming.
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

// "{dir}" stands for the directory of the statement's database.
TEST_F(SourceTableTest, FromTablesNameTheirDatabases) {
  const struct {
    const char* Text;
    const char* Naming;
  } cases[] = {
      {"SELECT * FROM cust", "{dir}|cust|cust"},
      {"SELECT * FROM db\\cust", "db|cust|cust"},
      {"SELECT * FROM \"c:\\data\\cust\"", "c:\\data|cust|cust"},
      {"SELECT * FROM \"c:/data/cust\"", "c:\\data|cust|cust"},
      {"SELECT * FROM memory\\cust", "Memory|cust|cust"},
      {"SELECT * FROM \"\\MEMORY\\cust\"", "Memory|cust|cust"},
      {"SELECT * FROM \"cust.dat\"", "{dir}|cust|cust"},
      {"SELECT * FROM \"CUST.DAT\" c", "{dir}|CUST|c"},
      {"SELECT * FROM \"cust.txt\"", "{dir}|cust.txt|cust.txt"},
      {"SELECT * FROM \"c:cust\"", "c:|cust|cust"},
      {"SELECT * FROM db\\cust AS x", "db|cust|x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TDataQuery& query = Query(c.Text);
    ASSERT_EQ(query.Sources.size(), 1u);
    std::string naming = c.Naming;
    if (naming.starts_with("{dir}")) naming.replace(0, 5, database_->GetDirectory());
    EXPECT_EQ(Naming(*query.Sources[0]), naming);
  }
  // The directory keeps its delimiter, as the database holds it.
  EXPECT_TRUE(database_->GetDirectory().ends_with("\\"));
}

// A remote client's session on a server names databases, never directories: a path part is a
// database name, and a bare table is in the statement's database.
TEST_F(SourceTableTest, AServerClientsSessionNamesDatabases) {
  const TServerEngineScope server;
  const struct {
    const char* Text;
    const char* Naming;
  } cases[] = {
      {"SELECT * FROM cust", "Main|cust|cust"},
      {"SELECT * FROM Sales\\cust", "Sales|cust|cust"},
      {"SELECT * FROM \"\\Sales\\cust.dat\" c", "Sales|cust|c"},
      {"SELECT * FROM \"/Sales/cust\"", "Sales|cust|cust"},
      {"SELECT * FROM memory\\cust", "memory|cust|cust"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    ASSERT_TRUE(session_.IsServerClientSession());
    const TDataQuery& query = Query(c.Text);
    ASSERT_EQ(query.Sources.size(), 1u);
    EXPECT_EQ(Naming(*query.Sources[0]), c.Naming);
  }
  // A session acting for local code names directories again.
  session_.SetLocalAccess(true);
  EXPECT_EQ(Naming(*Query("SELECT * FROM Sales\\cust").Sources[0]), "Sales|cust|cust");
  EXPECT_EQ(Query("SELECT * FROM cust").Sources[0]->DatabaseName.Str(), database_->GetDirectory());
  session_.SetLocalAccess(false);
}

TEST_F(SourceTableTest, TheInMemoryDatabaseNamesItsTablesMemory) {
  TDataDirectory* memory = session_.OpenDataDirectory("Memory", "");
  TQueryStatement statement(*memory);
  statement.ParseText("SELECT * FROM cust", 1, 1);
  EXPECT_EQ(Naming(*statement.Query()->Sources[0]), "Memory|cust|cust");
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
