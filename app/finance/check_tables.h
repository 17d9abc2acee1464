// The finance ledger's stored tables and in-memory working tables as data: every field in
// order with its type, size, required flag and default, and every index the finance windows
// rely on. The finance module builds its components from these descriptions, creates a missing
// table from them on its first opening, and refuses a stored table whose fields are not these.
#pragma once

#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "app/common/store_components.h"
#include "platform/data/db_types.h"

namespace finance {

struct TFieldLayout {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  // The table store's default-value text ("False", "Y", "0"); empty for none.
  std::string DefaultValue;
  // The picture a numeric field is shown in; empty for the field's own.
  std::string DisplayFormat;
};

struct TIndexLayout {
  // Empty for the primary index.
  std::string Name;
  std::string Fields;
  // The fields ordered newest first (descending).
  std::string DescFields;
  bool Unique = false;
};

struct TTableLayout {
  std::string TableName;
  std::vector<TFieldLayout> Fields;
  // The primary index first when the table has one over fields; none: record-number order.
  std::vector<TIndexLayout> Indexes;
};

// The nine stored tables, in the module's component order: Checks, Advance, Temp, ChFi,
// Curency, BudgetList, PaidTo, BudNam, UtilRates.
const std::vector<TTableLayout>& StoredTableLayouts();
const TTableLayout& StoredTableLayout(const std::string& TableName);

// The 25 fields of the transaction record as the work tables hold them. AutoIncRecNo makes
// RecNo an auto-increment field (else a plain integer), SignedCheckNo a signed CKNumber (else
// unsigned), SortField adds NSort before Memo.
std::vector<TFieldLayout> WorkTableFields(bool AutoIncRecNo, bool SignedCheckNo, bool SortField);

// Gives the closed table component the layout's field and index definitions.
void DefineStoredTable(app::TStoreTable& Table, const TTableLayout& Layout);

// Compares the definitions of the stored table (read from its files) with the layout: the same
// field names in the same order with the same types and sizes. A difference raises
// EGeneralError naming the table and the first field that differs; nothing is changed.
void CheckStoredTableFields(app::TStoreTable& Table, const TTableLayout& Layout);

// Gives the open table's numeric fields the display formats of the layout.
void ApplyDisplayFormats(TDataSet& Table, const TTableLayout& Layout);

// Gives the closed in-memory table the fields.
void DefineMemTable(app::TlumMemTable& Table, const std::vector<TFieldLayout>& Fields);

}  // namespace finance
