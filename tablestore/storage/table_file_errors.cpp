/*
 * Collects the database and table names, empty without a table, and raises the code with them
 * through the engine object.
 */
#include "tablestore/storage/table_file_errors.h"

#include <string>

#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

void RaiseTableError(uint16_t Code, const IDataTable* Table, std::string_view Field,
                     std::string_view Index) {
  const std::string database = Table != nullptr ? Table->GetDatabaseName() : std::string();
  const std::string table = Table != nullptr ? Table->GetTableName() : std::string();
  const EngineErrorSite site{.Database = database, .Table = table, .Field = Field, .Index = Index};
  // Without an engine the throw below raises the error; it also keeps this function from returning
  // should RaiseError come back.
  if (TDataEngine* engine = DataEngine()) engine->RaiseError(Code, site);
  throw EStoreEngineError(Code, MakeErrorContext(Code, site));
}

}  // namespace tablestore
