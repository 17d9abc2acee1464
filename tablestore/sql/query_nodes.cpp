// The naming rules of source tables and of select items.
#include "tablestore/sql/query_nodes.h"

#include "tablestore/expr/engine_link.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// The directory part of a path: everything up to its last delimiter or drive colon.
std::string PathPart(const std::string& Path) {
  const size_t last = Path.find_last_of("\\:");
  // The delimiter or colon itself stays in the result: "C:\data\orders" gives "C:\data\",
  // "C:orders" gives "C:", and a bare "orders" gives an empty string.
  return last == std::string::npos ? std::string() : Path.substr(0, last + 1);
}

}  // namespace

void TResultField::SetColumnName(std::string_view Name) {
  ColumnName = Name;
  // A result name that is already set, such as an alias, is kept. "*" stands for no single column,
  // so it leaves the result name empty.
  if (ResultName.Empty() && ColumnName.View() != "*") ResultName = ColumnName.View();
}

void TSourceTable::SetTableName(std::string_view Name) {
  const std::string name = NormalizePathDelimiters(std::string(Name));
  if (name == TableName.View()) return;
  // Keeps the caller's spelling, because TableName loses both the path and the data-file
  // extension.
  WrittenName = Name;
  TableName = ExtractFileBaseName(name, TableDataExtension());
  const TQueryStatement& statement = *Query->Statement;
  const bool serverClient = statement.IsServerClientSession();
  if (HasPathInfo(name)) {
    const std::string path = PathPart(name);
    if (serverClient) {
      DatabaseName = TrimBackslashes(path);
    } else if (IsMemoryDatabase(path)) {
      DatabaseName = "Memory";
    } else {
      DatabaseName = StripTrailingBackslashes(path);
    }
  } else if (serverClient) {
    DatabaseName = statement.GetDatabaseName();
  } else {
    const TDataDirectory& database = statement.Database();
    DatabaseName = database.IsMemoryDatabase() ? std::string("Memory") : database.GetDirectory();
  }
  // Has to follow the assignment of TableName, whose stripped form is copied here. A correlation
  // name set earlier survives a change of table name.
  if (CorrelationName.Empty()) CorrelationName = TableName.View();
}

void TSourceTable::SetCorrelationName(std::string_view Name) {
  const ShortString<> name(Name);
  if (!(name == CorrelationName)) CorrelationName = name;
}

}  // namespace tablestore
