// The component's events (filter and range push, user range, progress, cancel, UDFs, syntax
// errors), its parameters, the separators it works with, and the errors of resolution.
#include <gtest/gtest.h>

#include "platform/data/data_source.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/tests/query_fixture.h"

namespace sqlquery {
namespace {

using QueryEventsTest = QueryComponentTest;

TEST_F(QueryEventsTest, HandledFilterReplacesTheWhere) {
  std::vector<std::string> log;
  query_->OnSetFilter = [&](TObject*, TDataSet* Dataset, const std::string& Filter, bool Joining,
                            bool& Handled) {
    log.push_back("set " + Dataset->Name() + " [" + Filter + "] " + std::to_string(Joining));
    // The dataset's own filter lets only Ann and Dee through.
    people_->SetOnFilterRecord([](TDataSet* Ds, bool& Accept) {
      const std::string name = Ds->FieldByName("Name")->AsString();
      Accept = name == "Ann" || name == "Dee";
    });
    people_->SetFiltered(true);
    Handled = true;
  };
  query_->OnCancelFilter = [&](TObject*, TDataSet* Dataset, bool) {
    log.push_back("cancel " + Dataset->Name());
    people_->SetFiltered(false);
  };
  // The WHERE is not evaluated at all: every record the filter shows is accepted.
  EXPECT_EQ(Rows("select Name from people where people.Amount > 15 and Name <> 'x'"),
            (TextRows{{"Ann"}, {"Dee"}}));
  EXPECT_EQ(log, (std::vector<std::string>{"set People [(Amount > 15 AND Name <> 'x')] 0",
                                           "cancel People"}));
  // A WHERE naming another table is not offered as a filter.
  log.clear();
  Rows("select p.Name from people p join depts d on p.Dept = d.Code where d.Title = 'x'");
  EXPECT_TRUE(log.empty());
}

TEST_F(QueryEventsTest, RangeAndIndexRequests) {
  query_->SetWhereOptimizeMethod(omSetRange);
  std::vector<std::string> log;
  bool accept_index = true;
  query_->OnIndexNeededFor = [&](TObject*, TDataSet* Dataset, const std::string& Fields,
                                 bool Activate, bool, bool& Accept) {
    log.push_back("index " + Dataset->Name() + " " + Fields + " " + std::to_string(Activate) +
                  std::to_string(Accept));
    Accept = accept_index;
  };
  query_->OnSetRange = [&](TObject*, TRelOperator Relation, TDataSet*, const std::string& Fields,
                           const std::string& Start, const std::string& End, bool) {
    log.push_back("range " + std::to_string(Relation) + " " + Fields + " " + Start + ".." + End);
  };
  query_->OnCancelRange = [&](TObject*, TDataSet*, bool) { log.push_back("cancel"); };
  Rows("select Name from people where ID >= 2");
  EXPECT_EQ(log, (std::vector<std::string>{"index People ID 01", "index People ID 11",
                                           "range 2 ID 2..2", "cancel"}));
  // A lower and an upper bound on one field make one closed range.
  log.clear();
  Rows("select Name from people where ID < 4 and ID > 1");
  EXPECT_EQ(log, (std::vector<std::string>{"index People ID 01", "index People ID 11",
                                           "range 0 ID 1..4", "cancel"}));
  // Two comparisons an index could serve: no range is asked for; an OR gives no item at all.
  log.clear();
  Rows("select Name from people where ID >= 2 and Name = 'Bob'");
  Rows("select Name from people where ID >= 2 or Name = 'Bob'");
  EXPECT_TRUE(log.empty());
  // ORDER BY may be served by an index; a descending item prevents the request.
  Rows("select Name from people order by Name");
  EXPECT_EQ(log, (std::vector<std::string>{"index People Name 10"}));
  log.clear();
  Rows("select Name from people order by Name desc");
  EXPECT_TRUE(log.empty());
}

TEST_F(QueryEventsTest, UserRangeEvents) {
  std::vector<std::string> log;
  query_->OnSetUserRange = [&](TObject*, TDataSet* Dataset, const std::string& Index,
                               const std::vector<std::string>& Fields,
                               const std::vector<std::string>& Starts,
                               const std::vector<std::string>& Ends) {
    log.push_back(Dataset->Name() + " " + Index + " " + Fields[0] + " " + Starts[0] + " " +
                  Ends[0]);
  };
  query_->OnCancelUserRange = [&](TObject*, TDataSet*) { log.push_back("cancel"); };
  SetSql("select Name from people set range for fields 'ID' from 1 to :last using index 'byid'");
  query_->Params().ParamByName("last")->SetAsInteger(3);
  query_->Open();
  EXPECT_EQ(log, (std::vector<std::string>{"People byid ID 1 3", "cancel"}));
}

TEST_F(QueryEventsTest, ProgressAndCancel) {
  std::vector<std::string> log;
  query_->OnProgress = [&](TObject*, TQueryProgressStatus Status, int32_t Min, int32_t Max,
                           int32_t Position) {
    log.push_back(std::to_string(Status) + ":" + std::to_string(Min) + "," + std::to_string(Max) +
                  "," + std::to_string(Position));
  };
  query_->OnBeforeQuery = [&](TObject*) { log.push_back("before"); };
  query_->OnAfterQuery = [&](TObject*) { log.push_back("after"); };
  Rows("select Name from people");
  EXPECT_EQ(log, (std::vector<std::string>{"before", "0:1,4,1", "1:0,0,2", "1:0,0,3", "1:0,0,4",
                                           "1:0,0,5", "2:0,0,0", "after"}));
  query_->OnBeforeQuery = nullptr;
  query_->OnAfterQuery = nullptr;
  log.clear();
  Rows("select count(*) from people where ID = 1");
  EXPECT_EQ(log, (std::vector<std::string>{"0:1,4,1", "1:0,0,2", "1:0,0,3", "1:0,0,4", "1:0,0,5",
                                           "2:0,0,0"}));
  // A main table of one record reports only the start and the end.
  auto single = std::make_unique<sqltest::TArrayDataSet>();
  single->AddColumn("A", ftInteger);
  single->AddRow({Variant(1)});
  single->Open();
  Register(single.get(), "single");
  log.clear();
  Rows("select A from single");
  EXPECT_EQ(log, (std::vector<std::string>{"0:1,1,1", "2:0,0,0"}));
  // Cancelled after two records: the rows so far, in walk order, neither sorted nor grouped.
  query_->OnProgress = nullptr;
  int32_t calls = 0;
  query_->OnCancelQuery = [&](TObject*, bool& Cancel) { Cancel = ++calls == 2; };
  EXPECT_EQ(Rows("select Name from people order by Name desc"), (TextRows{{"Ann"}, {"Bob"}}));
  query_.reset();
}

TEST_F(QueryEventsTest, UserFunctions) {
  std::vector<char> separators;
  query_->OnUDFCheck = [](TObject*, const std::string& Name, TParameterList* Params,
                          ExprValueType& Type, int32_t& MaxLen, bool& Accept) {
    Accept = Name == "TWICE" && Params != nullptr && Params->Count() == 1;
    Type = evFloat;
    MaxLen = 0;
  };
  query_->OnUDFSolve = [&](TObject*, const std::string&, TParameterList* Params, Variant& Value) {
    separators.push_back(CurrentFormatSettings()->DecimalSeparator);
    Value = Variant(Params->Items(0)->GetAsFloat() * 2);
  };
  // The user's decimal separator is a comma; the query works with a point and puts it back.
  TFormatSettings settings = *CurrentFormatSettings();
  settings.DecimalSeparator = ',';
  settings.ThousandSeparator = '.';
  TThreadFormatSettings scope(settings);
  EXPECT_EQ(Rows("select twice(Amount) from people where ID = 1")[0][0], "21");
  EXPECT_EQ(separators.front(), '.');
  EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
  SetSql("select twice(Amount, 1) from people");
  EXPECT_THROW(query_->Open(), EDataSetQueryError);
  EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
  EXPECT_EQ(CurrentFormatSettings()->ThousandSeparator, '.');
}

TEST_F(QueryEventsTest, SyntaxErrors) {
  SetSql("select Name\nfrom people where");
  try {
    query_->Open();
    ADD_FAILURE() << "no error";
  } catch (const EDataSetQueryError& e) {
    EXPECT_EQ(e.Message(), " syntax error at line : 2, Column: 18, token: ");
  }
  std::string seen;
  query_->OnSyntaxError = [&](TObject*, const std::string& Message, const std::string& Token,
                              int32_t Line, int32_t Column, int32_t Length) {
    seen = Message + "|" + Token + "|" + std::to_string(Line) + "|" + std::to_string(Column) + "|" +
           std::to_string(Length);
  };
  SetSql("select Name from people where Name = = 'x'");
  EXPECT_THROW(query_->Open(), EAbort);
  EXPECT_EQ(seen, "syntax error|=|1|37|1");
  EXPECT_FALSE(query_->Active());
}

TEST_F(QueryEventsTest, Parameters) {
  SetSql("select Name from people where Name = :who or ID = :id");
  ASSERT_EQ(query_->Params().Count(), 2);
  query_->Params().ParamByName("who")->SetAsString("O'Brien");
  query_->Params().ParamByName("id")->SetAsInteger(2);
  query_->Open();
  EXPECT_EQ(CurrentRows(), (TextRows{{"Bob"}}));
  // A value holding quotes of both kinds stays one literal.
  query_->Close();
  query_->Params().ParamByName("who")->SetAsString("Ann' or 'x\" = \"x");
  query_->Open();
  EXPECT_EQ(CurrentRows(), (TextRows{{"Bob"}}));
  // With ParamCheck off a new text keeps the parameters as they were.
  query_->SetParamCheck(false);
  SetSql("select Name from people where ID = :other");
  EXPECT_EQ(query_->Params().Count(), 2);
  try {
    query_->Open();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Parameter 'other' not found");
  }
}

TEST_F(QueryEventsTest, ParametersFromTheMaster) {
  TDataSource source(nullptr);
  source.SetDataSet(depts_.get());
  query_->SetDataSource(&source);
  SetSql("select Name from people where Dept = :Code order by Name");
  query_->Open();
  EXPECT_EQ(CurrentRows(), (TextRows{{"Ann"}, {"Cid"}}));
  // The master moves: the query opens again with the new value.
  depts_->Next();
  EXPECT_EQ(CurrentRows(), (TextRows{{"Bob"}}));
  query_->SetDataSource(nullptr);
  // A master linked back to the query is refused.
  TDataSource own(nullptr);
  own.SetDataSet(query_.get());
  try {
    query_->SetDataSource(&own);
    ADD_FAILURE() << "no error";
  } catch (const EDataSetQueryError& e) {
    EXPECT_EQ(e.Message(), "Circular data link");
  }
  EXPECT_EQ(query_->DataSource(), nullptr);
}

TEST_F(QueryEventsTest, ResolutionErrors) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"select Name from nowhere", "DataSet nowhere doesn't exists"},
      {"select Nope from people", "Field Nope was not found"},
      {"select Name from people group by Dept",
       "Fields in GROUP BY must also exists in SELECT columns"},
      {"select Name from people group by 2", "No. of fields in GROUP unmatched with SELECT"},
      {"select Name from people order by 3", "Field index incorrect"},
      {"select Name from people order by Dept", "Field people.Dept was not found"},
      {"select Name from people where Dept in "
       "(select p.Dept from people p join depts d on p.Dept = d.Code)",
       "More than one table in FROM clause in subquery"},
      {"select Name from people where ID in (select Code, Title from depts)",
       "Subquery with more than one column"},
      {"select Name from people where ID in (select ID from people) and "
       "ID > all (select ID from people)",
       "In this version all subqueries must be ANY or ALL, but not both"},
      {"select Name from people where ID", "Expresion is not of boolean type !"},
      {"select Name from 'c:\\data\\x.dat'", "DataSet c:\\data\\x.dat doesn't exists"},
      {"select sum(ID) as Total from people order by Total", "Field Total was not found"},
      // One dataset has one cursor: it cannot be walked as two tables.
      {"select a.Name from people a join people b on a.ID = b.ID",
       "DataSet people is named twice in FROM clause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(OpenError(c.sql), c.message);
    EXPECT_FALSE(query_->Active());
  }
}

// ExecSQL reads the statement with the user's separators and runs it with "." and ",", giving
// the user's back afterwards, also after a failure.
TEST_F(QueryEventsTest, ExecSQLRunsWithAPointAndGivesTheSeparatorsBack) {
  TFormatSettings settings = *CurrentFormatSettings();
  settings.DecimalSeparator = ',';
  settings.ThousandSeparator = '.';
  TThreadFormatSettings scope(settings);
  Exec("update people set Amount = Amount + 0.25 where ID = 1");
  EXPECT_DOUBLE_EQ(people_->Value(0, "Amount").AsDouble(), 10.75);
  EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
  EXPECT_EQ(CurrentFormatSettings()->ThousandSeparator, '.');
  EXPECT_THROW(Exec("update people set Amount = Amount / 0 where ID = 1"), Exception);
  EXPECT_EQ(CurrentFormatSettings()->DecimalSeparator, ',');
  EXPECT_EQ(CurrentFormatSettings()->ThousandSeparator, '.');
}

TEST_F(QueryEventsTest, UpdateOfAnUnknownField) {
  try {
    Exec("update people set Nope = 1");
    ADD_FAILURE() << "no error";
  } catch (const EDataSetQueryError& e) {
    EXPECT_EQ(e.Message(), "Field Name Nope not found");
  }
}

TEST_F(QueryEventsTest, TablesNamedByFile) {
  query_->OnResolveDataset = [&](TObject*, const std::string& File, std::string& Name,
                                 TDataSet*& Dataset) {
    EXPECT_EQ(File, "c:\\data\\x.dat");
    EXPECT_EQ(Name, "x");
    // The dataset handed over belongs to the query from now on.
    auto* table = new sqltest::TArrayDataSet();
    table->AddColumn("A", ftInteger);
    table->AddRow({Variant(7)});
    Dataset = table;
  };
  EXPECT_EQ(Rows("select x.A from 'c:\\data\\x.dat'"), (TextRows{{"7"}}));
  query_->Close();
  EXPECT_EQ(query_->DataSets().Count(), 2);
}

}  // namespace
}  // namespace sqlquery
