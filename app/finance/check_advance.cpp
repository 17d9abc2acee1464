// Future transactions of the finance module: when the earliest pending one falls due.
#include "app/finance/check_module.h"
#include "platform/data/field.h"
#include "platform/rtl/clock.h"

namespace finance {

bool TCheckModule::AdvanceDue() {
  app::TStoreTable& advance = *StoreAdvance;
  TDataSet& rows = advance;
  const std::string saved = advance.IndexName();
  advance.SetIndexName("Dateax");
  bool found = advance.FindKey({Variant("Y")});
  // Rows that could not be taken over in this session are passed over.
  while (found && passedOver_.count(rows.FieldByName("RecNo")->AsInteger()) != 0) {
    rows.Next();
    found = !rows.Eof() && rows.FieldByName("DBChecked")->AsString() == "Y";
  }
  advance.SetIndexName(saved);
  if (!found) return false;
  Trans.TransDate = rows.FieldByName("Dates")->AsDateTime();
  return Date() >= Trans.TransDate;
}

}  // namespace finance
