/*
 * Runs each information module test over a started library and a new database folder, fills the
 * tables through the module and reads them back as text. SetUp only prepares the links: a test
 * calls Open or Seed before Add, AddPath or a reader, since these use module_ unchecked.
 */
#include "app/info/tests/info_test_support.h"

#include <filesystem>

#include "general/general_startup.h"
#include "general/general_state.h"
#include "platform/rtl/ansi_text.h"

namespace infotest {

void InfoTest::SetUp() {
  general::TGeneralSetup setup;
  setup.ProgramFile = (components_.dir.path() / "prog").string();
  general::InitializeGeneral(setup);
  general::ErrorFlag = false;
  std::filesystem::create_directory(components_.dir.path() / "db");
  folder_ = components_.Directory() + "\\db";
  links_.DatabaseDirectory = [this] { return folder_; };
  links_.ShowStatus = [this](const std::string& Message) { statuses_.push_back(Message); };
}

void InfoTest::TearDown() {
  // The module writes its settings as it closes, so it goes before the library. The loop then
  // finalizes until AppIni is null, so that no start carries over into the next test.
  module_.reset();
  while (general::AppIni != nullptr) general::FinalizeGeneral();
}

app::TInfoModule& InfoTest::Open() {
  // The new module is built before the assignment destroys an old one, so close an open module
  // first, as Seed does.
  module_ = std::make_unique<app::TInfoModule>(links_);
  return *module_;
}

void InfoTest::Close() {
  module_.reset();
}

void InfoTest::Add(const TEntry& Entry) {
  app::TInfoModule& module = *module_;
  // The order counts: the record is prepared, edited and posted, and the text set, before
  // AddKeyText is called.
  module.PrepareEntryRecord(false);
  app::TlumMemTable& record = module.lumTempInfo();
  record.Edit();
  record.FieldByName("Key1")->SetAsString(Entry.K1);
  record.FieldByName("Key2")->SetAsString(Entry.K2);
  record.FieldByName("Key3")->SetAsString(Entry.K3);
  record.FieldByName("Dates")->SetAsDateTime(Entry.Date);
  record.FieldByName("IRead")->SetAsBoolean(Entry.Read);
  record.FieldByName("IOwn")->SetAsBoolean(Entry.Own);
  record.Post();
  module.State().TextToAdd = Entry.Text;
  module.AddKeyText();
}

void InfoTest::Seed(const std::vector<TEntry>& Entries) {
  if (!module_) Open();
  for (const TEntry& entry : Entries) Add(entry);
  Close();
  Open();
}

void InfoTest::AddPath(const std::string& K1, const std::string& K2, const std::string& K3,
                       const std::string& C1, const std::string& C2, const std::string& C3,
                       const std::string& CountryCode) {
  app::TStoreTable& ukey3 = module_->Ukey3();
  // Values go by field position: three keys, three cross keys, country code, two flags off and a
  // fixed date.
  ukey3.AppendRecord({Variant(K1), Variant(K2), Variant(K3), Variant(C1), Variant(C2), Variant(C3),
                      Variant(CountryCode), Variant(false), Variant(false),
                      Variant(EncodeDate(2024, 1, 1))});
}

namespace {

// The rows, the table's filter and current record left as they were.
Strings Rows(TDataSet& Table, int Fields) {
  Strings rows;
  // An empty table has no record to mark; the empty mark later skips the jump back.
  TBookmark mark = Table.IsEmpty() ? TBookmark() : Table.GetBookmark();
  bool filtered = Table.Filtered();
  Table.SetFiltered(false);
  Table.First();
  while (!Table.Eof()) {
    std::string row;
    for (int i = 0; i < Fields; ++i) row += (i > 0 ? "|" : "") + Table.Fields()[i]->AsString();
    rows.push_back(row);
    Table.Next();
  }
  // The filter returns before the jump, so the bookmark is sought among the rows it was taken
  // from.
  Table.SetFiltered(filtered);
  if (!mark.Empty()) {
    Table.GotoBookmark(mark);
    Table.FreeBookmark(mark);
  }
  return rows;
}

}  // namespace

Strings InfoTest::InfoRows() {
  return Rows(module_->Info(), 5);
}

Strings InfoTest::Ukey3Rows() {
  // Seven fields end at the country code, leaving out the flags and the date.
  return Rows(module_->Ukey3(), 7);
}

Strings InfoTest::PhoneRows() {
  return Rows(module_->Phone(), 2);
}

std::string InfoTest::Current() {
  app::TStoreTable& info = module_->Info();
  if (info.IsEmpty()) return "(empty)";
  return info.FieldByName("Key1")->AsString() + "/" + info.FieldByName("Key2")->AsString() + "/" +
         info.FieldByName("Key3")->AsString() + "/" + info.FieldByName("LineNo")->AsString();
}

}  // namespace infotest
