// A fixture for tests of the query component: two small named datasets and a query over them.
//
// people: ID integer, Name string(10), Dept string(5), Amount currency, Born date, Active
// boolean, Notes memo. depts: Code string(5), Title string(20). Both are open; the query knows
// them under the aliases "people" and "depts".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/tests/array_dataset.h"
#include "sqlquery/tests/query_test.h"

namespace sqlquery {

class QueryComponentTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    people_ = std::make_unique<sqltest::TArrayDataSet>();
    people_->SetName("People");
    people_->AddColumn("ID", ftInteger);
    people_->AddColumn("Name", ftString, 10);
    people_->AddColumn("Dept", ftString, 5);
    people_->AddColumn("Amount", ftCurrency);
    people_->AddColumn("Born", ftDate);
    people_->AddColumn("Active", ftBoolean);
    people_->AddColumn("Notes", ftMemo);
    AddPerson(1, "Ann", "A", 10.5, EncodeDate(1970, 1, 2), true, "first");
    AddPerson(2, "Bob", "B", 20, EncodeDate(1980, 5, 6), false, "second");
    AddPerson(3, "Cid", "A", 30.25, EncodeDate(1990, 9, 10), true, Variant::Null());
    AddPerson(4, "Dee", "C", Variant::Null(), Variant::Null(), false, Variant::Null());
    people_->Open();
    depts_ = std::make_unique<sqltest::TArrayDataSet>();
    depts_->SetName("Depts");
    depts_->AddColumn("Code", ftString, 5);
    depts_->AddColumn("Title", ftString, 20);
    depts_->AddRow({Variant("A"), Variant("Accounts")});
    depts_->AddRow({Variant("B"), Variant("Buying")});
    depts_->AddRow({Variant("D"), Variant("Delivery")});
    depts_->Open();
    query_ = std::make_unique<TDataSetQuery>(nullptr);
    Register(people_.get(), "people");
    Register(depts_.get(), "depts");
  }
  void TearDown() override {
    query_.reset();
    depts_.reset();
    people_.reset();
    QueryTest::TearDown();
  }

  void AddPerson(int32_t Id, const char* Name, const char* Dept, Variant Amount, Variant Born,
                 bool Active, Variant Notes) {
    people_->AddRow(
        {Variant(Id), Variant(Name), Variant(Dept), Amount, Born, Variant(Active), Notes});
  }
  void Register(TDataSet* Dataset, const std::string& Alias) {
    TQueryDataSetItem* item = query_->DataSets().Add();
    item->SetAlias(Alias);
    item->SetDataSet(Dataset);
  }
  void SetSql(const std::string& Text) {
    TStringList lines;
    lines.SetText(Text);
    query_->Close();
    query_->SQL().Assign(&lines);
  }
  // Opens the statement and returns every row as texts ("NULL" for null), the query left open.
  std::vector<std::vector<std::string>> Rows(const std::string& Text) {
    SetSql(Text);
    query_->Open();
    return CurrentRows();
  }
  std::vector<std::vector<std::string>> CurrentRows() {
    std::vector<std::vector<std::string>> rows;
    query_->First();
    while (!query_->Eof()) {
      std::vector<std::string> row;
      for (TField* field : query_->Fields()) {
        row.push_back(field->IsNull() ? std::string("NULL") : field->AsString());
      }
      rows.push_back(row);
      query_->Next();
    }
    return rows;
  }
  std::vector<std::string> FieldNames() {
    std::vector<std::string> names;
    for (TField* field : query_->Fields()) names.push_back(field->FieldName());
    return names;
  }
  void Exec(const std::string& Text) {
    SetSql(Text);
    query_->ExecSQL();
  }
  // The message of the error of type E that opening (or executing) the statement raises; "no
  // error" when it raises none.
  template <class E = Exception>
  std::string OpenError(const std::string& Text) {
    return ErrorOf<E>(Text, [this] { query_->Open(); });
  }
  template <class E = Exception>
  std::string ExecError(const std::string& Text) {
    return ErrorOf<E>(Text, [this] { query_->ExecSQL(); });
  }

 private:
  template <class E, class Run>
  std::string ErrorOf(const std::string& Text, Run Action) {
    SetSql(Text);
    try {
      Action();
    } catch (const E& e) {
      return e.Message();
    }
    return "no error";
  }

 protected:
  std::unique_ptr<sqltest::TArrayDataSet> people_;
  std::unique_ptr<sqltest::TArrayDataSet> depts_;
  std::unique_ptr<TDataSetQuery> query_;
};

using TextRows = std::vector<std::vector<std::string>>;

}  // namespace sqlquery
