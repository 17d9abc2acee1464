// INSERT, UPDATE and DELETE: the changed table as the first source, the target columns and
// values, UPDATE's and DELETE's further sources with their joins and WHERE, and the commit clause.
#include "platform/rtl/ansi_text.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// A value of INSERT names no column, so qualified names are left out here; an UPDATE value may
// read a source's column by its qualifier.
constexpr uint8_t kInsertValueFlags = kParseParameters;
constexpr uint8_t kUpdateValueFlags = kParseParameters | kParseQualifiedNames;

// Without these, the VALUES in INSERT INTO t VALUES (1) would be taken as the correlation name of
// t.
constexpr const char* kInsertStopWords[] = {"VALUES", "SELECT"};
constexpr const char* kUpdateStopWords[] = {"SET"};
// Words that end a plain correlation name in the FROM lists of UPDATE and DELETE. FULL is among
// them so that a FULL join is refused at FULL.
constexpr const char* kChangeFromStopWords[] = {"LEFT", "RIGHT", "INNER",          "JOIN",
                                                "FULL", "WHERE", "NOJOINOPTIMIZE", "COMMIT"};

}  // namespace

void TDataQuery::ParseInsert() {
  TExpressionParser& parser = Parser();
  RequestLive = true;
  RequireKeyword("INTO");
  TSourceTable& target = NewSource(true);
  target.SetTableName(ReadTableName());
  ParseCorrelation(target, kInsertStopWords, true);

  bool selectInParentheses = false;
  // A parenthesis after the table name opens either the column list or the whole SELECT; the next
  // word decides. After a column list the SELECT must stand bare: INSERT INTO t (a) (SELECT ...)
  // is refused at the second parenthesis.
  if (parser.SkipIf('(')) {
    if (parser.IsKeyword("SELECT")) {
      selectInParentheses = true;
    } else {
      do {
        ParseUpdateColumn();
      } while (parser.SkipIf(','));
      parser.ExpectAndNext(')');
    }
  }
  // Without a column list a single star stands for the columns; BindUpdateColumns replaces it with
  // the table's visible fields before the values are counted against them.
  if (UpdateFields.empty()) {
    auto all = NewNode<TUpdateField>();
    all->ColumnName = "*";
    all->Text = "*";
    UpdateFields.push_back(std::move(all));
  }

  if (!selectInParentheses && SkipKeyword("VALUES")) {
    parser.ExpectAndNext('(');
    do {
      ParseUpdateValue(kInsertValueFlags);
    } while (parser.SkipIf(','));
    parser.ExpectAndNext(')');
  } else {
    if (!parser.IsKeyword("SELECT")) parser.RaiseExpected("VALUES or SELECT", false);
    auto source = std::make_unique<TDataQuery>(Statement);
    source->RequestLive = true;
    // InsertSource finds the query by this kind. The reference taken next stays valid after the
    // move, since only ownership of the query passes on.
    source->PartKind = kPartInsertSource;
    TDataQuery& added = *source;
    AddSubQuery(std::move(source));
    ParsePart(added);
    if (selectInParentheses) parser.ExpectAndNext(')');
  }
  if (SkipKeyword("COMMIT")) ParseCommitInterval();
  ExpectStatementEnd();
}

void TDataQuery::ParseUpdate() {
  TExpressionParser& parser = Parser();
  RequestLive = true;
  if (!parser.IsNameToken()) parser.RaiseExpected("table name", false);
  TSourceTable& target = NewSource(true);
  const std::string writtenName = ReadTableName();
  target.SetTableName(writtenName);
  ParseCorrelation(target, kUpdateStopWords, true);

  RequireKeyword("SET");
  // Each pass adds one column and one value, so the same index in UpdateFields and UpdateValues
  // makes a pair; VerifyValues and StoreValues rely on that.
  do {
    ParseUpdateColumn();
    parser.ExpectAndNext('=');
    ParseUpdateValue(kUpdateValueFlags);
  } while (parser.SkipIf(','));

  if (SkipKeyword("FROM")) ParseUpdateFrom(writtenName);
  ParseWhere();
  ParseCommitOptions();
  ExpectStatementEnd();
}

void TDataQuery::ParseUpdateFrom(const std::string& WrittenName) {
  TExpressionParser& parser = Parser();
  TSourceTable& target = *Sources.front();
  const std::string extension = TableDataExtension();

  // The first item names the UPDATE table again; it adds no source.
  int32_t openParens = CountOpenParens();
  // The position is taken before the name is read, so that a mismatch is reported at the name
  // itself.
  const int32_t line = parser.Line();
  const int32_t column = parser.TokenColumn();
  const std::string name = ReadTableName();
  // Path delimiters and the table file extension make no difference: a table written with its
  // extension after UPDATE may stand without it here.
  if (!SameText(RemoveFileExt(NormalizePathDelimiters(name), extension),
                RemoveFileExt(NormalizePathDelimiters(WrittenName), extension))) {
    Verifier().RaiseErrorAt(line, column, "Expected UPDATE table name but instead found " + name);
  }
  bool correlationWritten = false;
  if (SkipKeyword("AS")) {
    if (!parser.IsNameToken()) parser.RaiseExpected("table correlation name", false);
    correlationWritten = true;
  } else if (parser.IsNameToken() && !parser.IsKeyword("EXCLUSIVE") &&
             !IsAnyKeyword(kChangeFromStopWords)) {
    correlationWritten = true;
  }
  // A correlation name may be left out here, but a written one must repeat the target's: UPDATE t
  // x ... FROM t y is refused at y.
  if (correlationWritten) {
    if (CompareShortText(ShortString<>(parser.TokenText()).Str(), target.CorrelationName.Str()) !=
        0) {
      parser.RaiseExpected("UPDATE table correlation name", false);
    }
    parser.NextToken();
  }
  if (SkipKeyword("EXCLUSIVE")) target.Exclusive = true;
  ParseJoins(openParens, true);

  while (parser.SkipIf(',')) {
    HasJoins = true;
    ParseSourceItem(kChangeFromStopWords, true, true);
  }
}

void TDataQuery::ParseDelete() {
  RequestLive = true;
  RequireKeyword("FROM");
  // The first item is the table that loses rows; those after it only help to choose them.
  for (;;) {
    ParseSourceItem(kChangeFromStopWords, true, false);
    if (!Parser().SkipIf(',')) break;
    HasJoins = true;
  }
  ParseWhere();
  ParseCommitOptions();
  ExpectStatementEnd();
}

void TDataQuery::ParseUpdateColumn() {
  TExpressionParser& parser = Parser();
  auto added = NewNode<TUpdateField>();
  TUpdateField& field = *added;
  UpdateFields.push_back(std::move(added));
  parser.MarkStart();
  // Only a primary is read: a full expression would take the equals sign of SET a = 1 as a
  // comparison and leave none for ParseUpdate to expect.
  field.Column.Reset(parser.ParsePrimary(0));
  Verifier().CheckIsColumn(field.Column.Get());
  field.Text = parser.TextSinceMark();
  field.ColumnName = field.Column->ColumnName;
}

void TDataQuery::ParseUpdateValue(uint8_t Flags) {
  TExpressionParser& parser = Parser();
  auto added = NewNode<TUpdateValue>();
  TUpdateValue& value = *added;
  UpdateValues.push_back(std::move(added));
  parser.MarkStart();
  value.Expression.Reset(parser.ParseExpression(Flags));
  value.Text = parser.TextSinceMark();
}

// Called with COMMIT already consumed. INTERVAL must come before FLUSH, either may stand alone,
// and a bare COMMIT is refused.
void TDataQuery::ParseCommitInterval() {
  TExpressionParser& parser = Parser();
  if (SkipKeyword("INTERVAL")) {
    CommitInterval = static_cast<int32_t>(ReadInteger(0, INT32_MAX));
    // Tells a written interval from an absent one, for which a statement running its own
    // transaction works out a default. A written 0 means no intermediate commits; 100 commits
    // after rows 100, 200 and so on.
    CommitIntervalGiven = true;
    if (SkipKeyword("FLUSH")) Flush = true;
  } else if (SkipKeyword("FLUSH")) {
    Flush = true;
  } else {
    parser.RaiseExpected("INTERVAL and/or FLUSH", false);
  }
}

// The order is fixed, with COMMIT ahead of the join option; INSERT calls ParseCommitInterval
// directly and so takes no join option.
void TDataQuery::ParseCommitOptions() {
  if (SkipKeyword("COMMIT")) ParseCommitInterval();
  ParseNoJoinOptimize();
}

}  // namespace tablestore
