// The stored table and the stored query as the application's dataset utilities use them.
//
// The table store's dataset components derive from the platform's dataset; what the utilities
// need of them beyond that interface (the active index, key searches, ranges, emptying and
// restructuring a table; the statement text, preparing and running a query) is declared here as
// two narrow interfaces. The application's interposer classes of those components implement
// them by forwarding; tests implement them over the in-memory table and the query over
// datasets. Each interface also carries the state the interposer adds (the saved filter of a
// table).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/variant.h"

namespace app {

// The arguments of the table store's restructuring of a closed table, in the order the
// operation takes them. LastAutoInc -1 keeps the table's own value.
struct TAlterTableArguments {
  uint32_t LocaleId = 0;
  int32_t UserMajorVersion = 0;
  int32_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  int32_t IndexPageSize = 0;
  int32_t BlobBlockSize = 0;
  int64_t LastAutoInc = -1;
  bool TextIndex = false;
  std::vector<std::string> TextIndexFields;
  std::string StopWords;
  std::string SpaceCharacters;
  std::string IncludeCharacters;
};

// A stored table. Failures are the table store's exceptions.
class IStoreTable {
 public:
  virtual ~IStoreTable() = default;
  virtual TDataSet& DataSet() = 0;
  virtual std::string TableName() = 0;
  // The active index by name; empty is the primary index (record-number order).
  virtual std::string IndexName() = 0;
  virtual void SetIndexName(const std::string& Name) = 0;
  // Exact search on the leading fields of the active index; false leaves the record current.
  virtual bool FindKey(const std::vector<Variant>& KeyValues) = 0;
  // The first record at or after the values on the active index.
  virtual void FindNearest(const std::vector<Variant>& KeyValues) = 0;
  virtual void CancelRange() = 0;
  virtual void EmptyTable() = 0;
  // Header values of the table, also of a closed one.
  virtual uint32_t GetLocaleID() = 0;
  virtual int32_t GetUserMajorVersion() = 0;
  virtual int32_t GetUserMinorVersion() = 0;
  virtual void AlterTable(const TAlterTableArguments& Arguments) = 0;

  // The filter state ClearTableFilter keeps and SetTableFilter puts back.
  std::string savedFilter;
  TFilterRecordEvent savedOnFilterRecord;
};

// A stored query. Failures are the table store's exceptions.
class IStoreQuery {
 public:
  virtual ~IStoreQuery() = default;
  virtual TDataSet& DataSet() = 0;
  virtual TStrings& SQL() = 0;
  virtual void SetParamCheck(bool Value) = 0;
  virtual void SetRequestLive(bool Value) = 0;
  virtual void Prepare() = 0;
  virtual void ExecSQL() = 0;
  virtual void UnPrepare() = 0;
  // True when the open result is a live view of its source table (its rows can be edited in
  // place); false for a copied, read-only result.
  virtual bool ResultIsLive() = 0;
};

}  // namespace app
