// The definitions CREATE TABLE, CREATE INDEX and ALTER TABLE build at preparation (field and
// index descriptors, the full-text descriptor, the table options ALTER keeps), the errors of the
// builders at the column or clause at fault, and the definitions read back from the tables the
// statements made or changed.
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/sql/tests/sql_tables.h"
#include "tablestore/sql/tests/sql_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/locale_string_list.h"
#include "tablestore/storage/lib/memory_utils.h"

namespace tablestore::sql_test {
namespace definition_builders_test {
namespace {

// A field descriptor as text: number, name, type.sub-type, the size or decimals written, and
// the options that are set.
std::string FieldText(const FieldDescriptor& Field, bool WithNumber = true) {
  // Options at zero or empty add nothing, so a descriptor with an option nobody expected fails the
  // string comparison just as one with a missing option does. Field 2 named b, type 1, sub-type 0,
  // size 20, required and with default x reads "2 b 1.0(20) NOT NULL DEFAULT x".
  std::string text = WithNumber ? std::to_string(Field.FieldNumber()) + " " : std::string();
  text += Field.Name() + " " + std::to_string(Field.FieldType()) + "." +
          std::to_string(Field.SubType());
  if (Field.Size() != 0) text += "(" + std::to_string(Field.Size()) + ")";
  // Size and decimals are written independently: the DECIMAL(10,2) column is expected as "8.0,2",
  // with decimals but no size.
  if (Field.Decimals() != 0) text += "," + std::to_string(Field.Decimals());
  if (Field.Required()) text += " NOT NULL";
  if (Field.CharCase() != 0) text += " CASE" + std::to_string(Field.CharCase());
  if (!Field.DefaultValue().empty()) text += " DEFAULT " + Field.DefaultValue();
  if (!Field.MinValue().empty()) text += " MIN " + Field.MinValue();
  if (!Field.MaxValue().empty()) text += " MAX " + Field.MaxValue();
  if (Field.CompressionLevel() != 0) text += " Z" + std::to_string(Field.CompressionLevel());
  if (!Field.Description().empty()) text += " '" + Field.Description() + "'";
  if (Field.Calculated()) text += " COMPUTED";
  return text;
}

// An index descriptor as text: name, flags and its field numbers (descending ones marked).
std::string IndexText(const IndexDescriptor& Index) {
  // A primary key has an empty name in these tests, so its text begins with the space of the first
  // flag or of the bracket, as in " U [1]". A descriptor with no name, flags or fields gives "
  // []".
  std::string text = Index.Name();
  if (Index.Unique()) text += " U";
  if (Index.CaseInsensitive()) text += " N";
  if (Index.Descending()) text += " D";
  if (Index.Compression() != 0) text += " C" + std::to_string(Index.Compression());
  if (Index.NoCounts()) text += " T";
  text += " [";
  for (int32_t i = 0; i < Index.FieldCount(); ++i) {
    if (i != 0) text += ",";
    // Negative numbers stand for the pseudo columns a key may name: the cases below expect -1 for
    // RecordID and -2 for RecordHash.
    text += std::to_string(Index.FieldNumber(i));
    if (Index.FieldDescending(i)) text += "d";
  }
  return text + "]";
}

// Keeps the order of the descriptors, so comparing the lists also checks the position of each
// column.
std::vector<std::string> FieldTexts(const std::vector<FieldDescriptor>& Fields,
                                    bool WithNumbers = true) {
  std::vector<std::string> texts;
  for (const FieldDescriptor& field : Fields) texts.push_back(FieldText(field, WithNumbers));
  return texts;
}

// The fixture keeps one current statement in statement_. Prepared, Run and PrepareError each
// replace it, so a TDataQuery reference from Prepared is valid only until the next of these calls.
// Stored reads through a cursor of its own and leaves the current statement alone, so a test can
// compare a built query with the table it made.
class DefinitionBuildersTest : public TSqlTest {
 protected:
  // Prepares Text as a fresh statement; its query holds the definitions built.
  TDataQuery& Prepared(const std::string& Text) {
    statement_ = std::make_unique<TQueryStatement>(*database_);
    statement_->Prepare(Text, 1, 1);
    return *statement_->Query();
  }
  // Prepares and executes in one go and ignores the result cursor. An engine error is not caught
  // here and so ends the test that called it.
  void Run(const std::string& Text) {
    Prepared(Text);
    TDataCursor* result = nullptr;
    statement_->Execute(result, 0, {}, {}, false, false, false);
  }
  // The error preparing Text raises.
  TParseError PrepareError(const std::string& Text) {
    // The statement is only prepared, never executed, so the text under test changes no table even
    // when it is accepted. Success returns an empty TParseError, which the tests recognise by a
    // Code of 0.
    statement_ = std::make_unique<TQueryStatement>(*database_);
    try {
      statement_->Prepare(Text, 1, 1);
    } catch (const EStoreEngineError& e) {
      return {e.ErrorCode(), e.ContextMessage(), e.Line(), e.Column()};
    }
    return {};
  }

  // The stored definition of a table: its fields (without numbers, which the table layer makes
  // its positions), its indexes and the full-text slot.
  struct TStored {
    std::vector<std::string> Fields;
    // Slot 0, the primary key, comes first, so the list has at least one entry even for a table
    // without other indexes.
    std::vector<std::string> Indexes;
    std::string Text;
    std::string Description;
    int32_t IndexPageSize = 0;
    uint16_t UserMajorVersion = 0;
    int32_t RecordCount = 0;
  };
  TStored Stored(const std::string& Table) {
    // A new cursor reads the definition from the table itself and not from the statement that
    // built it. It is local, so it is gone before the test runs its next statement on the same
    // table.
    TDataCursor cursor(*database_);
    cursor.SetTableName(Table);
    cursor.OpenCursor();
    TStored stored;
    for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
      stored.Fields.push_back(FieldText(cursor.GetFieldDefAt(i), false));
      // This check is what allows the field numbers to be left out of Fields: each number must
      // equal its position, counted from 1.
      EXPECT_EQ(cursor.GetFieldDefAt(i).FieldNumber(), i);
    }
    // The bound is inclusive because GetIndexCount leaves out the primary key in slot 0: a table
    // with one further index has a count of 1 and slots 0 and 1.
    for (int32_t slot = 0; slot <= cursor.GetIndexCount(); ++slot) {
      stored.Indexes.push_back(IndexText(cursor.GetIndexDef(slot)));
    }
    stored.Text = IndexText(cursor.GetIndexDef(kTextIndexSlot));
    stored.Description = cursor.GetTableDescription();
    stored.IndexPageSize = cursor.GetIndexPageSize();
    stored.UserMajorVersion = cursor.GetUserMajorVersion();
    stored.RecordCount = cursor.GetRecordCount();
    return stored;
  }
};

// Each case is checked twice: first the descriptors as preparation built them, then the definition
// read back after executing that same statement.
TEST_F(DefinitionBuildersTest, CreateTableBuildsTheDescriptorsTheTableThenHolds) {
  // 70 and 120 characters exceed the limits of 60 and 100 that the last case expects. Its TEXT
  // INDEX clause also writes the name at full length, and the expected [2,1] shows that it still
  // finds field 1.
  const std::string longName(70, 'n');
  const std::string longText(120, 'x');
  const struct {
    std::string Text;
    std::vector<std::string> Fields;
    std::vector<std::string> Indexes;  // slot 0 first
    std::string TextIndex;
    // Separate from Indexes because the stored key can differ from the built one: the plain
    // PRIMARY KEY (a) is built as " [1]" but read back as " U [1]", made unique by the table.
    std::vector<std::string> StoredIndexes;
  } cases[] = {
      {"CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x', PRIMARY KEY (a))",
       {"1 a 6.0", "2 b 1.0(20) NOT NULL DEFAULT x"},
       {" [1]"},
       " []",
       {" U [1]"}},
      // No comma before the key; the key's columns found by name ignoring case, RecordHash too.
      {"CREATE TABLE t (a INTEGER, b CHAR(4) UNIQUE NOCASE PRIMARY KEY (B DESC, recordhash) "
       "COMPRESS FULL)",
       {"1 a 6.0", "2 b 1.31(4)"},
       {" U N D C3 [2d,-2]"},
       " []",
       {" U N D C3 [2d,-2]"}},
      // Without a key the table is kept in RecordID order.
      {"CREATE TABLE t (a DECIMAL(10,2), m MONEY, g GUID, d DATE DESCRIPTION 'day' MIN "
       "'2020-01-01' MAX '2030-12-31', w WIDECHAR(8), v VARBYTES(16), o MEMO COMPRESS 6, "
       "s VARCHAR(5) DEFAULT -3 CHARCASE UPPER, i AUTOINC)",
       {"1 a 8.0,2", "2 m 7.21", "3 g 1.50(38)", "4 d 2.0 MIN 2020-01-01 MAX 2030-12-31 'day'",
        "5 w 1.32(8)", "6 v 15.0(16)", "7 o 3.22 Z6", "8 s 1.0(5) CASE2 DEFAULT -3", "9 i 6.29"},
       {" U [-1]"},
       " []",
       {" U [-1]"}},
      // Names cut to 60 characters, descriptions to 100; the full-text index on its columns.
      {"CREATE TABLE t (" + longName + " VARCHAR(10) DESCRIPTION '" + longText +
           "', b MEMO TEXT INDEX (b, " + longName + " DESC) STOP WORDS 'a an' DESCRIPTION 'x')",
       {"1 " + std::string(60, 'n') + " 1.0(10) '" + std::string(100, 'x') + "'", "2 b 3.22"},
       {" U [-1]"},
       "Sys Text C3 T [2,1]",
       {" U [-1]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TDataQuery& query = Prepared(c.Text);
    EXPECT_EQ(FieldTexts(query.FieldDescs), c.Fields);
    std::vector<std::string> indexes;
    for (const IndexDescriptor& index : query.IndexDescs) indexes.push_back(IndexText(index));
    EXPECT_EQ(indexes, c.Indexes);
    // IndexCount does not count the key in slot 0, so a table with nothing but its primary key has
    // 0.
    EXPECT_EQ(query.IndexCount, c.Indexes.size() - 1);
    ASSERT_NE(query.TextIndexDesc, nullptr);
    EXPECT_EQ(IndexText(*query.TextIndexDesc), c.TextIndex);
    for (size_t i = 0; i < query.CreateFields.size(); ++i) {
      EXPECT_EQ(query.CreateFields[i]->FieldNo, static_cast<int16_t>(i + 1));
    }
    EXPECT_EQ(statement_->ResultTableName().Str(), "t");

    // Executes the statement already inspected instead of calling Run, which would prepare a new
    // one and leave query dangling before its fields are compared below.
    TDataCursor* result = nullptr;
    statement_->Execute(result, 0, {}, {}, false, false, false);
    const TStored stored = Stored("t");
    // Compared without numbers with what the builder made, which was itself checked against the
    // case above.
    EXPECT_EQ(stored.Fields, FieldTexts(query.FieldDescs, false));
    EXPECT_EQ(stored.Indexes, c.StoredIndexes);
    // The full-text slot is compared only for a case that declares such an index; " []" is the
    // text of an empty descriptor.
    if (!c.TextIndex.empty() && c.TextIndex != " []") {
      EXPECT_EQ(stored.Text, c.TextIndex);
    }
    // Must come last in the loop: it replaces the statement that owns query, and it frees the name
    // t for the next case.
    Run("DROP TABLE t");
  }
}

TEST_F(DefinitionBuildersTest, CreateIndexTakesTheFieldNumbersOfTheOpenTable) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c DATE)");
  // The columns are matched ignoring case and numbered as in t: c is 3, B finds b as 2, and
  // RecordID is -1. One descending column is enough to set the D flag of the whole index.
  TDataQuery& query = Prepared("CREATE UNIQUE NOCASE INDEX ByCB ON t (c DESC, B, RecordID)");
  ASSERT_EQ(query.IndexDescs.size(), 1u);
  EXPECT_EQ(IndexText(query.IndexDescs[0]), "ByCB U N D [3d,2,-1]");
  // The build looked at the table and let it go.
  EXPECT_FALSE(statement_->GetResultCursor()->IsOpen());
  TDataCursor* result = nullptr;
  statement_->Execute(result, 0, {}, {}, false, false, false);
  // The new index lands in slot 1, behind the default RecordID key that t got for want of a
  // written one.
  EXPECT_EQ(Stored("t").Indexes, (std::vector<std::string>{" U [-1]", "ByCB U N D [3d,2,-1]"}));
}

// The steps form a chain: each alters the table the step before it left, so the expected numbers
// hold only in this order.
TEST_F(DefinitionBuildersTest, AlterTableChangesTheTablesDefinitionStepByStep) {
  // None of the steps writes a page size, so finding 8192 after each one shows that ALTER took the
  // value over from the table.
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c DATE, PRIMARY KEY (a) INDEX PAGE SIZE 8192)");
  // The rows have to stay valid through all steps: b is filled in both because it becomes NOT
  // NULL, and a differs because unique keys are later built on it. Both rows must still be counted
  // after each step.
  InsertRows(*database_, "t", {{"1", "one", "2024-01-31"}, {"2", "two", "NULL"}});
  const struct {
    std::string Text;
    // Numbers here are those of the table before the step, listed in the new order; an added
    // column gets the next number after the old ones. Adding d at position 2 of a three-column
    // table gives 1, 4, 2, 3. Once stored, the columns are renumbered by position, so the next
    // step starts with d as 2.
    std::vector<std::string> Built;   // the field descriptors as the builder made them
    std::vector<std::string> Fields;  // as read back
    // The key follows its column when that one moves: after a goes from position 1 to 3, the key
    // reads " U [3]" although the statement names no key.
    std::vector<std::string> Indexes;
  } steps[] = {
      {"ALTER TABLE t ADD d MONEY AT 2",
       {"1 a 6.0", "4 d 7.21", "2 b 1.0(10)", "3 c 2.0"},
       {"a 6.0", "d 7.21", "b 1.0(10)", "c 2.0"},
       {" U [1]"}},
      {"ALTER TABLE t REDEFINE b bb VARCHAR(30) DESCRIPTION 'renamed' NOT NULL",
       {"1 a 6.0", "2 d 7.21", "3 bb 1.0(30) NOT NULL 'renamed'", "4 c 2.0"},
       {"a 6.0", "d 7.21", "bb 1.0(30) NOT NULL 'renamed'", "c 2.0"},
       {" U [1]"}},
      // Only moved: the type and options stay.
      {"ALTER TABLE t REDEFINE a AT 3",
       {"2 d 7.21", "3 bb 1.0(30) NOT NULL 'renamed'", "1 a 6.0", "4 c 2.0"},
       {"d 7.21", "bb 1.0(30) NOT NULL 'renamed'", "a 6.0", "c 2.0"},
       {" U [3]"}},
      {"ALTER TABLE t DROP COLUMN IF EXISTS x, DROP c",
       {"1 d 7.21", "2 bb 1.0(30) NOT NULL 'renamed'", "3 a 6.0"},
       {"d 7.21", "bb 1.0(30) NOT NULL 'renamed'", "a 6.0"},
       {" U [3]"}},
      {"ALTER TABLE t DROP PRIMARY KEY, ADD NOCASE PRIMARY KEY (bb DESC, a)",
       {"1 d 7.21", "2 bb 1.0(30) NOT NULL 'renamed'", "3 a 6.0"},
       {"d 7.21", "bb 1.0(30) NOT NULL 'renamed'", "a 6.0"},
       {" U N D [2d,3]"}},
      // An existing column skipped; a position past the end appends.
      {"ALTER TABLE t ADD COLUMN IF NOT EXISTS A INTEGER, ADD e INTEGER AT 99",
       {"1 d 7.21", "2 bb 1.0(30) NOT NULL 'renamed'", "3 a 6.0", "4 e 6.0"},
       {"d 7.21", "bb 1.0(30) NOT NULL 'renamed'", "a 6.0", "e 6.0"},
       {" U N D [2d,3]"}},
      {"ALTER TABLE t REDEFINE PRIMARY KEY (a DESC) DESCRIPTION 'kept' USER MAJOR VERSION 3",
       {"1 d 7.21", "2 bb 1.0(30) NOT NULL 'renamed'", "3 a 6.0", "4 e 6.0"},
       {"d 7.21", "bb 1.0(30) NOT NULL 'renamed'", "a 6.0", "e 6.0"},
       {" U D [3d]"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Text);
    TDataQuery& query = Prepared(step.Text);
    // Compared before execution, while the descriptors still carry the old numbers that tell
    // existing columns from added ones.
    EXPECT_EQ(FieldTexts(query.FieldDescs), step.Built);
    EXPECT_FALSE(statement_->GetResultCursor()->IsOpen());
    TDataCursor* result = nullptr;
    statement_->Execute(result, 0, {}, {}, false, false, false);
    const TStored stored = Stored("t");
    EXPECT_EQ(stored.Fields, step.Fields);
    EXPECT_EQ(stored.Indexes, step.Indexes);
    // Options not written keep the table's values.
    EXPECT_EQ(stored.IndexPageSize, 8192);
    EXPECT_EQ(stored.RecordCount, 2);
  }
  const TStored stored = Stored("t");
  EXPECT_EQ(stored.Description, "kept");
  EXPECT_EQ(stored.UserMajorVersion, 3);
  // A later ALTER without options keeps them.
  Run("ALTER TABLE t ADD f INTEGER");
  EXPECT_EQ(Stored("t").Description, "kept");
  EXPECT_EQ(Stored("t").UserMajorVersion, 3);
}

TEST_F(DefinitionBuildersTest, AlterKeepsATablesEncryptionUnlessAnotherIsWritten) {
  Run("CREATE TABLE secret (a INTEGER ENCRYPTED WITH 'pw1')");
  session_.AddPassword("pw1");
  Run("ALTER TABLE secret ADD b INTEGER");
  // Returns the column count with the password, so that one comparison shows both that the ALTER
  // took effect and which password the table now has. "2 pw1" means a and b under the first
  // password.
  const auto encryption = [this] {
    TDataCursor cursor(*database_);
    cursor.SetTableName("secret");
    cursor.OpenCursor();
    EXPECT_TRUE(cursor.GetTableEncrypted());
    return std::to_string(cursor.GetFieldCount()) + " " + cursor.GetTablePassword();
  };
  EXPECT_EQ(encryption(), "2 pw1");
  session_.AddPassword("pw2");
  Run("ALTER TABLE secret ADD c INTEGER ENCRYPTED WITH 'pw2'");
  // With the first password gone from the session, the last reading can open the table only
  // through the second, which shows that the table no longer depends on the old one.
  session_.RemovePassword("pw1");
  EXPECT_EQ(encryption(), "3 pw2");
}

// The full-text parameters: CREATE takes the character sets written and the stop words only
// when STOP WORDS was written; ALTER changes all three only when STOP WORDS was written.
TEST_F(DefinitionBuildersTest, FullTextParametersChangeOnlyWithStopWords) {
  // Sums the parameters up as the number of stop words, the first of them, and whether # and % are
  // among the space characters, with a dash for one that is not. "1 zebra -%" is a single stop
  // word zebra, with % a space character and # not.
  const auto params = [this] {
    TDataCursor cursor(*database_);
    cursor.SetTableName("notes");
    cursor.OpenCursor();
    cursor.LoadTextIndexParams();
    const TLocaleStringList& words = cursor.GetTextIndexStopWords();
    // An empty list has no entry 0 to read, hence the test of the count.
    std::string text =
        std::to_string(words.Count()) + " " + (words.Count() > 0 ? words.Strings(0) : "");
    const std::string spaces = CharSetToString(cursor.GetTextIndexSpaceChars());
    return text + " " + (spaces.find('#') != std::string::npos ? "#" : "-") +
           (spaces.find('%') != std::string::npos ? "%" : "-");
  };
  Run("CREATE TABLE notes (a INTEGER, b VARCHAR(40) TEXT INDEX (b) SPACE CHARS '#')");
  const std::string defaults = params();
  // No stop words were written, yet the list must not be empty: a count of zero would make the
  // text start with "0 ".
  EXPECT_NE(defaults.substr(0, 2), "0 ");
  // The two marks are taken from the end because the stop word before them varies in length. # is
  // set although STOP WORDS is absent, as CREATE takes the written characters either way.
  EXPECT_EQ(defaults.substr(defaults.size() - 2), "#-");
  Run("ALTER TABLE notes TEXT INDEX (b) SPACE CHARS '%'");
  // The ALTER wrote % without STOP WORDS, so nothing may differ, neither the words nor the marks.
  EXPECT_EQ(params(), defaults);
  Run("ALTER TABLE notes TEXT INDEX (b) STOP WORDS 'zebra' SPACE CHARS '%'");
  // With STOP WORDS written, the new space characters replace the old set instead of adding to it:
  // # is gone and % is there.
  EXPECT_EQ(params(), "1 zebra -%");
  Run("DROP TABLE notes");
  Run("CREATE TABLE notes (b VARCHAR(40) TEXT INDEX (b) STOP WORDS 'yak' SPACE CHARS '#%')");
  EXPECT_EQ(params(), "1 yak #%");
}

TEST_F(DefinitionBuildersTest, BuildersRefuseColumnsAndKeysAtTheirPlace) {
  // Two tables for the two states of a key: t has a written one, which ADD PRIMARY KEY must refuse
  // to replace, while plain has only the default one.
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
  Run("CREATE TABLE plain (a INTEGER)");
  const struct {
    std::string Text;
    std::string Message;
    // Has to be long enough for its first occurrence in Text to be the place at fault. In the last
    // case "b" alone would be found in DROP b, so "b)" is used to reach the key.
    std::string At;  // the text at the error's place
  } cases[] = {
      {"CREATE TABLE u (a INTEGER, PRIMARY KEY (a, x))",
       "Expected column name but instead found x in CREATE TABLE SQL statement", "x))"},
      {"CREATE TABLE u (a VARCHAR(9) TEXT INDEX (q))",
       "Expected column name but instead found q in CREATE TABLE SQL statement", "q))"},
      {"CREATE INDEX ix ON t (b, zz)",
       "Expected column name but instead found zz in CREATE INDEX SQL statement", "zz"},
      {"ALTER TABLE t ADD B INTEGER", "Duplicate B column not allowed in ALTER TABLE SQL statement",
       "B INTEGER"},
      {"ALTER TABLE t REDEFINE x INTEGER",
       "Expected column name but instead found x in ALTER TABLE SQL statement", "x INTEGER"},
      {"ALTER TABLE t DROP COLUMN x",
       "Expected column name but instead found x in ALTER TABLE SQL statement", "x"},
      {"ALTER TABLE t ADD PRIMARY KEY (b)",
       "Cannot REDEFINE an existing primary index using the ADD keyword in ALTER TABLE SQL "
       "statement",
       "ADD"},
      // The key refers to the columns as the statement leaves them.
      {"ALTER TABLE t DROP b, REDEFINE PRIMARY KEY (b)",
       "Expected column name but instead found b in ALTER TABLE SQL statement", "b)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TParseError error = PrepareError(c.Text);
    EXPECT_EQ(error.Code, STORE_SQLPARSE);
    EXPECT_EQ(error.Message, c.Message);
    EXPECT_EQ(error.Line, 1);
    // find counts from 0 and error columns from 1. In "ALTER TABLE t DROP COLUMN x" the x is at
    // offset 26, so column 27 is expected.
    EXPECT_EQ(error.Column, static_cast<int32_t>(c.Text.find(c.At)) + 1);
  }
  // A table with the default key takes ADD, also after its key went.
  EXPECT_EQ(PrepareError("ALTER TABLE plain ADD PRIMARY KEY (a)").Code, 0);
  // The refusal of ADD depends on the key as the earlier clauses leave it, not on the key the
  // stored table has.
  EXPECT_EQ(PrepareError("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (b)").Code, 0);
  // Nothing was changed by the refused statements.
  EXPECT_EQ(Stored("t").Fields, (std::vector<std::string>{"a 6.0", "b 1.0(10)"}));
  EXPECT_FALSE(database_->TableExists("u", false));
}

TEST_F(DefinitionBuildersTest, AlterNeverGrowsATablePastItsColumnLimit) {
  std::string text = "CREATE TABLE wide (";
  // Fills the table to exactly kMaxFieldDescs columns, c1 to c1023, so that a single further
  // column is one too many.
  for (int32_t i = 1; i <= kMaxFieldDescs; ++i) {
    text += (i == 1 ? "c" : ", c") + std::to_string(i) + " SMALLINT";
  }
  Run(text + ")");
  // Held open, so that the table's structure is checked on its first open only.
  TDataCursor holder(*database_);
  holder.SetTableName("wide");
  holder.OpenCursor();
  // The table is already full, yet the error names the duplicate: that check comes before the one
  // for the limit.
  const TParseError error = PrepareError("ALTER TABLE wide ADD c5 SMALLINT, ADD z SMALLINT");
  EXPECT_EQ(error.Code, STORE_SQLPARSE);
  EXPECT_EQ(error.Message, "Duplicate c5 column not allowed in ALTER TABLE SQL statement");
  // The count goes 1023, still 1023 as the existing c5 is skipped, 1022 after DROP c1, 1023 with
  // y, and z would be the 1024th. The limit therefore applies to the running count, and the error
  // points at z and not at the first ADD.
  const std::string over =
      "ALTER TABLE wide ADD IF NOT EXISTS c5 SMALLINT, DROP c1, ADD y SMALLINT, ADD z SMALLINT";
  const TParseError full = PrepareError(over);
  EXPECT_EQ(full.Code, STORE_SQLPARSE);
  EXPECT_EQ(full.Message, "Maximum number of columns (1023) exceeded in ALTER TABLE SQL statement");
  EXPECT_EQ(full.Column, static_cast<int32_t>(over.find("z SMALLINT")) + 1);
  // Within the limit the same statement is built.
  TDataQuery& query = Prepared("ALTER TABLE wide DROP c1, ADD y SMALLINT");
  EXPECT_EQ(query.FieldDescs.size(), static_cast<size_t>(kMaxFieldDescs));
  EXPECT_EQ(query.FieldDescs.back().Name(), "y");
  // The number of the dropped c1 is not reused: y gets 1024, one past the old columns, although
  // only 1023 descriptors remain. A built field number can thus exceed the column limit while the
  // count does not.
  EXPECT_EQ(query.FieldDescs.back().FieldNumber(), kMaxFieldDescs + 1);
}

// Preparation succeeds with an empty field list, and executing that statement must neither raise
// an error nor create the table.
TEST_F(DefinitionBuildersTest, AlterIfExistsOfAMissingTableBuildsNothing) {
  TDataQuery& query = Prepared("ALTER TABLE IF EXISTS gone ADD a INTEGER");
  EXPECT_TRUE(query.FieldDescs.empty());
  TDataCursor* result = nullptr;
  statement_->Execute(result, 0, {}, {}, false, false, false);
  EXPECT_FALSE(database_->TableExists("gone", false));
}

}  // namespace
}  // namespace definition_builders_test
}  // namespace tablestore::sql_test
