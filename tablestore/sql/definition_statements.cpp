// The definition, maintenance and table statements (kinds 5 to 17): their preparation and one
// operation per kind.
#include <string>

#include "tablestore/sql/data_query.h"

namespace tablestore {

namespace {

[[noreturn]] void RefuseKind(const TDataQuery& Query, const char* Step) {
  Query.RaiseError("SQL statements of kind " + std::to_string(Query.StatementKind) + " cannot be " +
                   Step + " by this engine");
}

}  // namespace

void TDataQuery::PrepareDefinition() {
  RefuseKind(*this, "prepared");
}
void TDataQuery::ExecuteCreateTable() {
  RefuseKind(*this, "executed");
}
void TDataQuery::ExecuteAlterTable() {
  RefuseKind(*this, "executed");
}
void TDataQuery::ExecuteEmptyTable() {
  RefuseKind(*this, "executed");
}
void TDataQuery::ExecuteOptimizeTable() {
  RefuseKind(*this, "executed");
}
void TDataQuery::ExecuteExportTable() {
  RefuseKind(*this, "executed");
}
void TDataQuery::ExecuteImportTable() {
  RefuseKind(*this, "executed");
}
void TDataQuery::ExecuteVerifyTable() {
  RefuseKind(*this, "executed");
}
void TDataQuery::ExecuteRepairTable() {
  RefuseKind(*this, "executed");
}
void TDataQuery::ExecuteUpgradeTable() {
  RefuseKind(*this, "executed");
}
void TDataQuery::ExecuteDropTable() {
  RefuseKind(*this, "executed");
}
void TDataQuery::ExecuteRenameTable() {
  RefuseKind(*this, "executed");
}
void TDataQuery::ExecuteCreateIndex() {
  RefuseKind(*this, "executed");
}
void TDataQuery::ExecuteDropIndex() {
  RefuseKind(*this, "executed");
}

}  // namespace tablestore
