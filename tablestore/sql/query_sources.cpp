// The source tables of a query: opening their databases and cursors, their record buffers, the
// joins they drive, and the lookups that bind column references to them for verification and
// read their values for evaluation.
#include <algorithm>
#include <string>

#include "tablestore/cursor/client_paths.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_nodes.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

// ---- TSourceTable ------------------------------------------------------------------------------

TSourceTable::~TSourceTable() {
  // The order matters: joins and conditions go while the cursor they work with still exists, and
  // the cursor is closed before its database reference is given back, since it was opened on that
  // database.
  Joins.clear();
  RecordCondition.Reset();
  RecordBuffer.clear();
  delete Cursor;  // closes it
  Cursor = nullptr;
  if (Database != nullptr) Database->Session().CloseDataDirectory(Database, false);
}

// Checks the name, opens the database that DatabaseName selects, checks the name again against
// that database and then opens the cursor. Database and Cursor are overwritten without a look at
// their old values, so the source must not be open yet.
void TSourceTable::Open() {
  Query->RequireBareTableName(TableName.Str(), WrittenName.Str());
  TDataSession& session = Query->Statement->GetSession();
  const std::string name = DatabaseName.Str();
  if (session.IsServerClientSession()) {
    Database = OpenClientDatabase(session, name, RightRead);
  } else if (IsMemoryDatabase(name)) {
    Database = session.OpenDataDirectory("Memory", "");
  } else {
    Database = session.OpenDataDirectory("", name);
  }
  Query->RequireTableNameIn(*Database, TableName.Str(), WrittenName.Str());
  if (Exclusive) Query->CheckMayHoldWriters(*Database);
  auto* cursor = new TDataCursor(*Database);
  // Until the assignment to Cursor below, only this local pointer holds the new cursor, so a
  // failure has to free it here. The database is already in its member and is given back by the
  // destructor.
  try {
    cursor->SetTableName(TableName.Str());
    cursor->SetExclusive(Exclusive);
    cursor->SetSqlSource(true);
    cursor->OpenCursor();
  } catch (...) {
    delete cursor;
    throw;
  }
  Cursor = cursor;
  // The buffer stays empty until AllocSourceBuffers sizes it from the open cursor;
  // ReadSourceColumn refuses to read from one that is too small.
  RecordSize = 0;
  RecordBuffer.clear();
  Query->CountCursor(*cursor);
}

IExprCursor* TSourceTable::LinkedCursor() {
  return Cursor;
}

// Keeps one edge per target where the kinds allow it. A chained edge to the target takes over the
// new kind, and an edge of the same kind just gains the condition. An inner edge followed by a
// left join to the same target does not merge, so a second edge is appended.
TJoin* TSourceTable::AddJoin(uint8_t Kind, TExpToken* Condition, TSourceTable* Target) {
  // Takes ownership at once, so the tree is freed if anything below throws before it is released.
  TExpressionHolder condition(Condition);
  for (const auto& join : Joins) {
    if (join->Target != Target) continue;
    if (join->JoinKind != kJoinChained && join->JoinKind != Kind) continue;
    join->JoinKind = Kind;
    if (condition.Get() != nullptr) {
      // The condition may have been cut out of a larger tree; the link to its former parent must
      // not survive in its new place.
      condition->Parent = nullptr;
      CombineConditions(join->Condition.Ref(), condition.Release());
    }
    return join.get();
  }
  if (condition.Get() != nullptr) condition->Parent = nullptr;
  Joins.push_back(std::make_unique<TJoin>(this, Kind, condition.Release(), Target));
  return Joins.back().get();
}

// ---- Opening ------------------------------------------------------------------------------------

void TDataQuery::OpenSources() {
  for (size_t i = 0; i < Sources.size(); ++i) {
    TSourceTable& source = *Sources[i];
    source.Open();
    // Levels follow the list order and start at 1, so the source at index 0 becomes the driving
    // table.
    source.JoinLevel = static_cast<int16_t>(i + 1);
  }
  // Without a locale given in the statement, the first source's table decides. This needs the open
  // cursor, so it comes after the loop.
  if (!LocaleGiven && !Sources.empty()) LocaleId = Sources.front()->Cursor->GetLocaleID();
}

// Sources that already have a cursor are skipped, so a repeated call opens nothing twice.
void TDataQuery::OpenFunctionTables() {
  for (const auto& source : FunctionTables) {
    if (source->Cursor == nullptr) source->Open();
  }
}

// Needs OpenSources first, as the cursors of Sources are used unchecked, while function tables may
// still be closed and are then passed over. Each buffer is zero-filled, so a row held from before
// is lost.
void TDataQuery::AllocSourceBuffers() {
  for (const auto& source : Sources) {
    source->RecordSize = source->Cursor->GetRecordSize();
    source->RecordBuffer.assign(static_cast<size_t>(source->RecordSize), 0);
  }
  for (const auto& source : FunctionTables) {
    if (source->Cursor == nullptr) continue;
    source->RecordSize = source->Cursor->GetRecordSize();
    source->RecordBuffer.assign(static_cast<size_t>(source->RecordSize), 0);
  }
}

void TDataQuery::RefreshSources() {
  for (const auto& source : Sources) source->Cursor->Refresh();
}

void TDataQuery::RefreshFunctionTables() {
  for (const auto& source : FunctionTables) {
    if (source->Cursor == nullptr) {
      // A function table without a cursor cannot supply a value, so this is reported as an error
      // of the statement, with no position in its text.
      Verifier().RaiseErrorAt(0, 0, "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    }
    source->Cursor->Refresh();
  }
}

// ---- Finding columns ----------------------------------------------------------------------------

TSourceTable* TDataQuery::FindSource(std::string_view CorrelationName) const {
  // An empty name means the first source. If two sources share a correlation name, the earlier one
  // in the list is returned.
  if (Sources.empty()) return nullptr;
  if (CorrelationName.empty()) return Sources.front().get();
  const std::string name(CorrelationName);
  for (const auto& source : Sources) {
    if (CompareShortText(source->CorrelationName.Str(), name) == 0) return source.get();
  }
  return nullptr;
}

// Finds the source, and the field number where a column is named. For an empty column name or "*"
// it returns true with FieldNo 0, so a caller that needs a real column must test the number too,
// as ResolveSourceColumn does.
bool TDataQuery::FindColumnSource(std::string_view CorrelationName, std::string_view ColumnName,
                                  TSourceTable*& Source, int16_t& FieldNo) const {
  Source = nullptr;
  FieldNo = 0;
  const bool wholeSource = ColumnName.empty() || ColumnName == "*";
  const std::string column(ColumnName);
  const auto fieldOf = [&](const TSourceTable& Each) -> int16_t {
    // A source that is not open has no known columns; 0 means "not found" here.
    if (Each.Cursor == nullptr) return 0;
    const FieldDescriptor* field = Each.Cursor->TableFieldDefByName(column);
    return field == nullptr ? int16_t{0} : field->FieldNumber();
  };
  if (!CorrelationName.empty()) {
    TSourceTable* source = FindSource(CorrelationName);
    if (source == nullptr) return false;
    if (wholeSource) {
      Source = source;
      return true;
    }
    FieldNo = fieldOf(*source);
    if (FieldNo == 0) return false;
    Source = source;
    return true;
  }
  if (wholeSource) {
    Source = FindSource({});
    return Source != nullptr;
  }
  // An unqualified column goes to the first source that has it: with customers before orders and
  // "id" in both, "id" binds to customers.
  for (const auto& source : Sources) {
    const int16_t number = fieldOf(*source);
    if (number != 0) {
      Source = source.get();
      FieldNo = number;
      return true;
    }
  }
  return false;
}

namespace {

// Binds the column references of a tree and gathers their correlation names.
void BindColumns(const TDataQuery& Query, TExpToken* Node, std::string& First, bool& Several) {
  if (Node == nullptr) return;
  switch (Node->Kind) {
    case kKindColumn: {
      TSourceTable* source = nullptr;
      int16_t fieldNo = 0;
      if (Query.FindColumnSource(Node->Qualifier, Node->ColumnName, source, fieldNo)) {
        Node->SourceLink = source;
        Node->FieldNo = fieldNo;
        // Writing the correlation name back lets an unqualified reference count as its table when
        // the names are compared below.
        Node->Qualifier = source->CorrelationName.Str();
      }
      const std::string& name = Node->Qualifier;
      // A reference that was neither bound nor qualified names no table and does not count.
      if (name.empty()) return;
      if (First.empty()) {
        // The first name found is the yardstick. Each later name is compared with it alone, which
        // is enough to tell one table from several.
        First = name;
      } else if (CompareShortText(First, name) != 0) {
        Several = true;
      }
      return;
    }
    case kKindUnary:
      BindColumns(Query, Node->Left, First, Several);
      return;
    case kKindBinary:
    case kKindCompare:
      BindColumns(Query, Node->Left, First, Several);
      BindColumns(Query, Node->Right, First, Several);
      return;
    case kKindExtended:
    case kKindFunction:
      for (TExpToken* argument : Node->Arguments) BindColumns(Query, argument, First, Several);
      return;
    default:
      return;
  }
}

}  // namespace

// Binds the tree's columns as a side effect, although the method is const. "o.Total > 100" gives
// false and Name "o"; "o.Id = c.Id" gives true and an empty Name. A tree without columns gives
// false and an empty Name too, so the two results must be read together.
bool TDataQuery::ReferencesSeveralTables(TExpToken* Tree, std::string& Name) const {
  std::string first;
  bool several = false;
  BindColumns(*this, Tree, first, several);
  Name = several ? std::string() : first;
  return several;
}

// Takes the query as an untyped pointer, which must be a TDataQuery. On success the node gets its
// source, field number and the table's type data; on failure it is left unchanged.
bool TDataQuery::ResolveSourceColumn(void* Query, TExpToken* Node) {
  const auto& query = *static_cast<const TDataQuery*>(Query);
  TSourceTable* source = nullptr;
  int16_t fieldNo = 0;
  if (!query.FindColumnSource(Node->Qualifier, Node->ColumnName, source, fieldNo) || fieldNo == 0) {
    return false;
  }
  // The cursor needs no check: a field number other than 0 can only have come from an open one.
  const FieldDescriptor& field = source->Cursor->GetTableFieldDef(fieldNo);
  Node->SourceLink = source;
  Node->FieldNo = fieldNo;
  Node->Qualifier = source->CorrelationName.Str();
  Node->DataType = field.FieldType();
  Node->SubType = field.SubType();
  Node->SetDataSize(field.DataSize());
  Node->Scale = field.Scale();
  return true;
}

// The record passed in is ignored. The value comes from the buffer of the source the column was
// bound to, so one expression can read the current rows of several joined tables.
void TDataQuery::ReadSourceColumn(void* Query, const void* /*Record*/, TExpToken* Result) {
  auto* source = dynamic_cast<TSourceTable*>(Result->SourceLink);
  // Catches a column that was never bound, a closed source, and a buffer AllocSourceBuffers has
  // not yet sized, before raw record bytes are read.
  if (source == nullptr || source->Cursor == nullptr ||
      source->RecordBuffer.size() < static_cast<size_t>(source->Cursor->GetRecordSize())) {
    static_cast<TDataQuery*>(Query)->RaiseError("Internal error: column " + Result->ColumnName +
                                                " has no source table");
  }
  TDataCursor::ResolveColumn(source->Cursor, source->RecordBuffer.data(), Result);
}

}  // namespace tablestore
