/*
 * Builds a small three-field table, fills it and reads it back through the same dataset calls a
 * client would make. The readers walk from First to Eof, so their results follow the table's
 * current order, and they leave the cursor at the end rather than where it stood before.
 */
#include "memtable/tests/mem_table_support.h"

#include "platform/data/fields.h"

namespace memtest {

std::unique_ptr<TlumMemTable> MakePeopleTable(TComponent* Owner) {
  auto table = std::make_unique<TlumMemTable>(Owner);
  table->FieldDefs().Add("ID", ftInteger);
  table->FieldDefs().Add("Name", ftString, 20);
  table->FieldDefs().Add("Amount", ftCurrency);
  return table;
}

void OpenWithClone(TlumMemTable& Owner, TlumMemTable& Clone) {
  Owner.SetAttachMaxCount(2);
  Clone.SetAttachedTo(&Owner);
  Owner.Open();
  Clone.Open();
}

void AddPerson(TlumMemTable& Table, const Variant& Id, const Variant& Name, const Variant& Amount) {
  Table.Append();
  Table.FieldByName("ID")->SetValue(Id);
  Table.FieldByName("Name")->SetValue(Name);
  Table.FieldByName("Amount")->SetValue(Amount);
  Table.Post();
}

std::vector<std::string> Column(TDataSet& Table, const std::string& Field) {
  std::vector<std::string> out;
  Table.First();
  while (!Table.Eof()) {
    TField* field = Table.FieldByName(Field);
    // Null is tested before the text is read, so a null shows up as "<null>" and can't be confused
    // with an empty string.
    out.push_back(field->IsNull() ? "<null>" : field->AsString());
    Table.Next();
  }
  return out;
}

std::vector<int32_t> Ids(TDataSet& Table) {
  std::vector<int32_t> out;
  Table.First();
  while (!Table.Eof()) {
    out.push_back(Table.FieldByName("ID")->AsInteger());
    Table.Next();
  }
  return out;
}

}  // namespace memtest
