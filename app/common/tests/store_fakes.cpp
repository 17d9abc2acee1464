/*
 * Lets tests use in-memory tables and queries through the interfaces of stored ones, and starts
 * and stops the common library around a test. The fakes pass most work to their base classes and
 * adapt only index names, searches and statement text, or record calls for a test to read.
 */
#include "app/common/tests/store_fakes.h"

#include "platform/data/fields.h"
#include "platform/rtl/ansi_text.h"

namespace apptest {

TFakeStoreTable::TFakeStoreTable(const std::string& Name) : tableName_(Name) {
  SetName(Name);
}

void TFakeStoreTable::OpenWithPrimary() {
  Open();
  // The index takes its field from Fields(), so the table is opened first.
  AddIndex("PRIMARY", Fields()[0]->FieldName(), {});
  memtable::TlumMemTable::SetIndexName("PRIMARY");
}

std::string TFakeStoreTable::IndexName() {
  const std::string& name = memtable::TlumMemTable::IndexName();
  // Callers see the primary index as an empty name; SetIndexName maps it back.
  return name == "PRIMARY" ? std::string() : name;
}

void TFakeStoreTable::SetIndexName(const std::string& Name) {
  memtable::TlumMemTable::SetIndexName(Name.empty() ? "PRIMARY" : Name);
}

bool TFakeStoreTable::FindKey(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  return memtable::TlumMemTable::FindKey(KeyValues);
}

void TFakeStoreTable::FindNearest(const std::vector<Variant>& KeyValues) {
  // Only the first key value takes part, and the list must not be empty.
  Locate(CurrentIndex()->FieldText(), KeyValues.front(), {loPartialKey});
}

void TFakeStoreTable::AlterTable(const app::TAlterTableArguments& Arguments) {
  // Thrown before recording, so Alters holds accepted calls only.
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
  Alters.push_back(Arguments);
}

void TFakeStoreTable::InternalRefresh() {
  ++Refreshes;
  memtable::TlumMemTable::InternalRefresh();
}

TFakeStoreQuery::TFakeStoreQuery() : sqlquery::TDataSetQuery(nullptr) {
  SetName("StoreQuery1");
}

void TFakeStoreQuery::Register(TDataSet& DataSet, const std::string& Alias) {
  sqlquery::TQueryDataSetItem* item = DataSets().Add();
  item->SetDataSet(&DataSet);
  if (item->Alias() != Alias) item->SetAlias(Alias);
}

void TFakeStoreQuery::InternalOpen() {
  // The table store's row limit: a trailing " top 1" keeps the first row only.
  std::string text = TrimRight(SQL().Text());
  // The size test keeps substr in range and leaves a text that is nothing but the suffix alone.
  // The shortened statement stays in SQL() afterwards.
  if (text.size() > 6 && SameText(text.substr(text.size() - 6), " top 1")) {
    SQL().SetText(text.substr(0, text.size() - 6));
  }
  sqlquery::TDataSetQuery::InternalOpen();
}

void OpenWorkTable(app::TlumMemTable& Work) {
  Work.SetName("lumTemp");
  // AppendRecord callers rely on this field order.
  Work.FieldDefs().Add("Budget", ftString, 20);
  Work.FieldDefs().Add("Dates", ftDate);
  Work.FieldDefs().Add("Withd", ftCurrency);
  Work.FieldDefs().Add("Dep", ftCurrency);
  Work.FieldDefs().Add("PaidToFm", ftString, 35);
  Work.FieldDefs().Add("Comments", ftString, 40);
  Work.Open();
}

void AppTest::SetUp() {
  SetUi(&ui_);
  general::TGeneralSetup setup;
  setup.ProgramFile = dir_.file("prog");
  general::InitializeGeneral(setup);
  // This global outlives a test, so it is reset here.
  general::ErrorFlag = false;
}

void AppTest::TearDown() {
  while (general::AppIni != nullptr) general::FinalizeGeneral();
  // ui_ dies with the fixture, so the global pointer to it is cleared.
  SetUi(nullptr);
}

}  // namespace apptest
