// CREATE TABLE, ALTER TABLE and CREATE INDEX: column definitions with their types and options,
// index definitions, and the table options, in the fixed order in which they are read.
#include <string>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/index_descriptor.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// Words that end the column list of CREATE TABLE. INDEX (of INDEX PAGE SIZE) and LAST (of LAST
// AUTOINC) are not among them: after a comma they start a column.
constexpr const char* kColumnListEnd[] = {"CONSTRAINT",  "PRIMARY", "UNIQUE", "NOCASE",    "TEXT",
                                          "DESCRIPTION", "BLOB",    "LOCALE", "ENCRYPTED", "USER"};
constexpr const char* kPrimaryKeyStart[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"};
constexpr const char* kDropPrimaryKeyStart[] = {"CONSTRAINT", "PRIMARY"};
// Words after REDEFINE's column that are no new name.
constexpr const char* kRedefineNameEnd[] = {
    "AT",      "DESCRIPTION", "NOT",       "NULLABLE", "DEFAULT", "MIN",     "MINIMUM", "MAX",
    "MAXIMUM", "CHARCASE",    "COMPRESS",  "TEXT",     "STOP",    "SPACE",   "INCLUDE", "INDEX",
    "BLOB",    "LOCALE",      "ENCRYPTED", "USER",     "LAST",    "NOBACKUP"};
// Words of a column default, minimum or maximum that stand for themselves.
constexpr const char* kValueWords[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
                                       "CURRENT_GUID", "TRUE",         "FALSE"};

constexpr int32_t kMaxIndexColumns = IndexDescriptor::kMaxFields;

}  // namespace

// ---- CREATE TABLE ------------------------------------------------------------------------------

void TDataQuery::ParseCreateTable() {
  TExpressionParser& parser = Parser();
  IfNotExists = ParseIfNotExists();
  TableName = ReadTableName();
  parser.ExpectAndNext('(');
  while (!parser.TokenIs(')') && !IsAnyKeyword(kColumnListEnd)) {
    if (CreateFields.size() >= static_cast<size_t>(kMaxFieldDescs)) {
      Verifier().RaiseErrorAt(
          parser.Line(), parser.TokenColumn(),
          "Maximum number of columns (" + std::to_string(kMaxFieldDescs) + ") exceeded");
    }
    CreateFields.push_back(NewNode<TCreateField>());
    TCreateField& field = *CreateFields.back();
    ParseColumnDefinition(field, true, false);
    if (!parser.TokenIs(',')) ParseColumnOptions(field);
    if (!parser.SkipIf(',')) break;
  }
  if (IsAnyKeyword(kPrimaryKeyStart)) {
    CreateIndexes.push_back(NewNode<TCreateIndex>());
    TCreateIndex& index = *CreateIndexes.back();
    index.Line = parser.Line();
    index.Column = parser.TokenColumn();
    ParsePrimaryKey(index);
  }
  ParseTableOptions(false);
  parser.ExpectAndNext(')');
  ExpectStatementEnd();
}

void TDataQuery::ParseColumnDefinition(TCreateField& Field, bool TypeRequired, bool NewName) {
  TExpressionParser& parser = Parser();
  TExpressionVerifier& verifier = Verifier();
  parser.MarkStart();
  TExpressionHolder& holder = NewName ? Field.NewNameToken : Field.NameToken;
  holder.Reset(parser.ParsePrimary(0));
  TExpToken& name = *holder;
  verifier.CheckIsColumn(&name);
  if (NewName) {
    Field.NewName = name.ColumnName;
  } else {
    Field.ColumnName = name.ColumnName;
  }
  if (parser.ParseDataType(&name, 0, !TypeRequired)) {
    const bool precisionType = name.DataType == kTypeBcd || name.DataType == kTypeFloat;
    if (precisionType && name.GetArgument(1) != nullptr && name.GetArgument(2) == nullptr) {
      // A precision needs its scale.
      verifier.RaiseTokenError(name.GetArgument(1), "Expected expression but instead found )");
    }
    verifier.SetTypeSize(&name);
    Field.DataType = name.DataType;
    Field.SubType = name.SubType;
    if (name.DataType == kTypeString) {
      Field.Size = static_cast<int16_t>(name.DataSize() - 1);
    } else if (name.DataType == kTypeBcd) {
      Field.Decimals = name.Scale;
    } else if (name.DataType == kTypeBytes || name.DataType == kTypeVarBytes) {
      Field.Size = static_cast<int16_t>(name.DataSize());
    }
  }
  const std::string text = parser.TextSinceMark();
  Field.Definition = NewName ? Field.Definition.Str() + " " + text : text;
}

void TDataQuery::ParseColumnOptions(TCreateField& Field) {
  TExpressionParser& parser = Parser();
  if (SkipKeyword("DESCRIPTION")) {
    Field.Description = parser.TokenText();
    Field.DescriptionGiven = true;
    parser.NextToken();
  }
  if (SkipKeyword("NOT")) {
    RequireKeyword("NULL");
    Field.Required = true;
    Field.RequiredGiven = true;
  } else if (SkipKeyword("NULLABLE")) {
    Field.Required = false;
    Field.RequiredGiven = true;
  }
  if (SkipKeyword("DEFAULT")) {
    Field.DefaultText = ParseColumnValue("default expression");
    Field.DefaultGiven = true;
  }
  if (SkipKeyword("MIN") || SkipKeyword("MINIMUM")) {
    Field.MinText = ParseColumnValue("minimum expression");
    Field.MinGiven = true;
  }
  if (SkipKeyword("MAX") || SkipKeyword("MAXIMUM")) {
    Field.MaxText = ParseColumnValue("maximum expression");
    Field.MaxGiven = true;
  }
  if (SkipKeyword("CHARCASE")) {
    if (SkipKeyword("UPPER")) {
      Field.CharCase = kCharCaseUpper;
    } else if (SkipKeyword("LOWER")) {
      Field.CharCase = kCharCaseLower;
    } else if (SkipKeyword("NOCHANGE")) {
      Field.CharCase = kCharCaseNoChange;
    } else {
      parser.RaiseExpected("UPPER, LOWER, or NOCHANGE", false);
    }
    Field.CharCaseGiven = true;
  }
  if (SkipKeyword("COMPRESS")) {
    Field.Compression = static_cast<uint8_t>(ReadInteger(0, kMaxCompressionLevel));
    Field.CompressionGiven = true;
  }
}

std::string TDataQuery::ParseColumnValue(const char* What) {
  TExpressionParser& parser = Parser();
  std::string text;
  if (IsAnyKeyword(kValueWords) || parser.IsStringToken() || parser.TokenIs(kTokenInteger) ||
      parser.TokenIs(kTokenFloat)) {
    text = parser.TokenText();
  } else if (parser.TokenIs('+') || parser.TokenIs('-')) {
    text = parser.RawTokenText();
    parser.NextToken();
    // A sign goes with a number only.
    if (!parser.TokenIs(kTokenInteger) && !parser.TokenIs(kTokenFloat)) {
      parser.RaiseExpected(What, false);
    }
    text += parser.TokenText();
  } else {
    parser.RaiseExpected(What, false);
  }
  parser.NextToken();
  return std::string(ShortString<>(text).View());
}

// ---- Indexes -----------------------------------------------------------------------------------

void TDataQuery::ParsePrimaryKey(TCreateIndex& Index) {
  // The constraint's name is not kept.
  if (SkipKeyword("CONSTRAINT")) Parser().NextToken();
  ParseIndexFlags(Index);
  RequireKeyword("PRIMARY");
  RequireKeyword("KEY");
  ParseIndexColumns(Index);
  ParseIndexCompression(Index);
}

void TDataQuery::ParseIndexFlags(TCreateIndex& Index) {
  if (SkipKeyword("UNIQUE")) Index.Unique = true;
  if (SkipKeyword("NOCASE")) Index.NoCase = true;
}

void TDataQuery::ParseIndexColumns(TCreateIndex& Index) {
  TExpressionParser& parser = Parser();
  parser.ExpectAndNext('(');
  do {
    if (Index.Columns.size() >= static_cast<size_t>(kMaxIndexColumns)) {
      Verifier().RaiseErrorAt(
          parser.Line(), parser.TokenColumn(),
          "Maximum number of index columns (" + std::to_string(kMaxIndexColumns) + ") exceeded");
    }
    ParseIndexColumn(Index);
  } while (parser.SkipIf(','));
  parser.ExpectAndNext(')');
}

void TDataQuery::ParseIndexColumn(TCreateIndex& Index) {
  TExpressionParser& parser = Parser();
  Index.Columns.push_back(NewNode<TCreateIndexField>());
  TCreateIndexField& column = *Index.Columns.back();
  parser.MarkStart();
  column.Column.Reset(parser.ParsePrimary(0));
  column.Text = parser.TextSinceMark();
  if (SkipKeyword("ASC") || SkipKeyword("ASCENDING")) {
    column.Descending = false;
  } else if (SkipKeyword("DESC") || SkipKeyword("DESCENDING")) {
    column.Descending = true;
  }
  Verifier().CheckIsColumn(column.Column.Get());
  column.ColumnName = column.Column->ColumnName;
}

void TDataQuery::ParseIndexCompression(TCreateIndex& Index) {
  if (!SkipKeyword("COMPRESS")) return;
  if (SkipKeyword("FULL")) {
    Index.Compression = kKeyCompressionBoth;
  } else if (SkipKeyword("DUPBYTE")) {
    Index.Compression = kKeyCompressionLeading;
  } else if (SkipKeyword("TRAILBYTE")) {
    Index.Compression = kKeyCompressionTrailing;
  } else if (SkipKeyword("NONE")) {
    Index.Compression = kKeyCompressionNone;
  } else {
    Parser().RaiseExpected("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
  }
}

// ---- Table options -----------------------------------------------------------------------------

void TDataQuery::ParseTableOptions(bool WithNoBackup) {
  TExpressionParser& parser = Parser();
  ParseTextIndex();
  if (SkipKeyword("DESCRIPTION")) {
    Description = parser.TokenText();
    DescriptionGiven = true;
    parser.NextToken();
  }
  if (SkipKeyword("INDEX")) {
    RequireKeyword("PAGE");
    RequireKeyword("SIZE");
    IndexPageSize = static_cast<int32_t>(ReadInteger(0, INT32_MAX));
    IndexPageSizeGiven = true;
  }
  if (SkipKeyword("BLOB")) {
    RequireKeyword("BLOCK");
    RequireKeyword("SIZE");
    BlobBlockSize = static_cast<int32_t>(ReadInteger(0, INT32_MAX));
    BlobBlockSizeGiven = true;
  }
  ParseLocale();
  ParseEncrypted();
  for (int32_t i = 0; i < 2 && SkipKeyword("USER"); ++i) {
    if (SkipKeyword("MAJOR")) {
      RequireKeyword("VERSION");
      UserMajorVersion = static_cast<int16_t>(ReadInteger(0, INT16_MAX));
      UserMajorVersionGiven = true;
    } else if (SkipKeyword("MINOR")) {
      RequireKeyword("VERSION");
      UserMinorVersion = static_cast<uint16_t>(ReadInteger(0, UINT16_MAX));
      UserMinorVersionGiven = true;
    } else {
      parser.RaiseExpected("MAJOR or MINOR", false);
    }
  }
  if (SkipKeyword("LAST")) {
    RequireKeyword("AUTOINC");
    LastAutoInc = static_cast<int32_t>(ReadInteger(0, INT32_MAX));
  }
  if (WithNoBackup && SkipKeyword("NOBACKUP")) NoBackup = true;
}

void TDataQuery::ParseTextIndex() {
  if (!SkipKeyword("TEXT")) return;
  RequireKeyword("INDEX");
  TextIndex = NewNode<TCreateIndex>();
  TextIndex->Line = Parser().Line();
  TextIndex->Column = Parser().TokenColumn();
  ParseIndexColumns(*TextIndex);
  if (SkipKeyword("STOP")) {
    RequireKeyword("WORDS");
    SplitToStringList(ParseTextValue(), StopWords);
    for (int32_t i = 0; i < StopWords.Count(); ++i) CountParsed(NameBytes(StopWords.Strings(i)));
    StopWordsGiven = true;
  }
  if (SkipKeyword("SPACE")) {
    RequireKeyword("CHARS");
    SpaceChars = StringToCharSet(ParseTextValue());
  }
  if (SkipKeyword("INCLUDE")) {
    RequireKeyword("CHARS");
    IncludeChars = StringToCharSet(ParseTextValue());
  }
}

std::string TDataQuery::ParseTextValue() {
  TExpressionHolder tree(Parser().ParseAdditive(0));
  if (const TExpToken* column = FirstColumnReference(tree.Get())) {
    Verifier().RaiseKindExpected(column, KindBit(kKindConstant));
  }
  Verifier().Verify(tree.Get(), false, false);
  const TPoolToken value(EvaluateExpression(tree.Get(), nullptr, nullptr, nullptr, 0));
  if (value->IsNull != 0) return std::string();
  if (value->DataType == kTypeString || value->DataType == kTypeBlob) {
    return std::string(ShortString<>(TokenText(*value)).View());
  }
  const TPoolToken text(AllocPoolToken());
  text->DataType = kTypeString;
  text->SetDataSize(static_cast<int32_t>(ShortString<>::kCapacity) + 1);
  CastValue(*text, *value);
  return std::string(TokenText(*text));
}

// ---- ALTER TABLE -------------------------------------------------------------------------------

void TDataQuery::ParseAlterTable() {
  TExpressionParser& parser = Parser();
  IfExists = ParseIfExists();
  TableName = ReadTableName();
  while (parser.IsKeyword("ADD") || parser.IsKeyword("REDEFINE") || parser.IsKeyword("DROP")) {
    ParseAlterAction();
    if (!parser.SkipIf(',')) break;
  }
  ParseTableOptions(true);
  ExpectStatementEnd();
}

void TDataQuery::ParseAlterAction() {
  TExpressionParser& parser = Parser();
  const int32_t line = parser.Line();
  const int32_t column = parser.TokenColumn();
  const bool add = parser.IsKeyword("ADD");
  const bool drop = parser.IsKeyword("DROP");
  parser.NextToken();

  if (drop ? IsAnyKeyword(kDropPrimaryKeyStart) : IsAnyKeyword(kPrimaryKeyStart)) {
    CreateIndexes.push_back(NewNode<TCreateIndex>());
    TCreateIndex& index = *CreateIndexes.back();
    index.Line = line;
    index.Column = column;
    index.IsAdd = add;
    index.IsDrop = drop;
    index.IsRedefine = !add && !drop;
    if (!drop) {
      ParsePrimaryKey(index);
    } else {
      if (SkipKeyword("CONSTRAINT")) parser.NextToken();
      RequireKeyword("PRIMARY");
      RequireKeyword("KEY");
    }
    return;
  }

  SkipKeyword("COLUMN");
  CreateFields.push_back(NewNode<TCreateField>());
  TCreateField& field = *CreateFields.back();
  if (drop) {
    field.IsDrop = true;
    field.IfExists = ParseIfExists();
    ParseColumnDefinition(field, false, false);
    return;
  }
  if (add) {
    field.IsAdd = true;
    field.IfNotExists = ParseIfNotExists();
    ParseColumnDefinition(field, true, false);
  } else {
    field.IsRedefine = true;
    field.IfExists = ParseIfExists();
    ParseColumnDefinition(field, false, false);
    if (!IsAnyKeyword(kRedefineNameEnd) && !parser.TokenIs(';') && !parser.TokenIs(',') &&
        !parser.TokenIs(kTokenEnd)) {
      ParseColumnDefinition(field, false, true);
    }
  }
  if (parser.TokenIs(',')) return;
  if (SkipKeyword("AT")) field.Position = static_cast<uint16_t>(ReadInteger(0, UINT16_MAX));
  ParseColumnOptions(field);
}

// ---- CREATE INDEX ------------------------------------------------------------------------------

void TDataQuery::ParseCreateIndex() {
  TExpressionParser& parser = Parser();
  CreateIndexes.push_back(NewNode<TCreateIndex>());
  TCreateIndex& index = *CreateIndexes.back();
  index.Line = parser.Line();
  index.Column = parser.TokenColumn();
  index.Unique = IndexUnique;
  index.NoCase = IndexNoCase;
  ParseIndexFlags(index);
  IndexUnique = index.Unique;
  IndexNoCase = index.NoCase;
  if (index.Unique || index.NoCase) RequireKeyword("INDEX");
  IfNotExists = ParseIfNotExists();
  if (!parser.IsNameToken()) parser.RaiseExpected("index name", false);
  index.IndexName = parser.TokenText();
  parser.NextToken();
  RequireKeyword("ON");
  TableName = ReadTableName();
  ParseIndexColumns(index);
  ParseIndexCompression(index);
  ExpectStatementEnd();
}

}  // namespace tablestore
