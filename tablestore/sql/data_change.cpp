// INSERT, UPDATE and DELETE: their preparation and their execution.
#include <string>

#include "tablestore/sql/data_query.h"

namespace tablestore {

void TDataQuery::PrepareDataChange() {
  RaiseError("SQL statements of kind " + std::to_string(StatementKind) +
             " cannot be prepared by this engine");
}

void TDataQuery::ExecuteDataChange() {
  RaiseError("SQL statements of kind " + std::to_string(StatementKind) +
             " cannot be executed by this engine");
}

}  // namespace tablestore
