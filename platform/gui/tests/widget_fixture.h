// The fixture of the widget tests: a small in-memory table of people with a text, a Boolean, a
// date, an amount, a memo, a date and time and an amount held as money (BCD; these two empty),
// a data source over it, and the scripted user interface installed with the error-box handler,
// so that reported failures are recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include "memtable/lum_mem_table.h"
#include "platform/data/data_source.h"
#include "platform/data/fields.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/testing/gui_test_support.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/testing/scripted_ui.h"

namespace gui {

class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::App();
    SetUi(&ui_);
    previousHandler_ = SetApplicationExceptionHandler(nullptr);
    InstallGuiExceptionHandler();
    table_.SetName("People");
    table_.FieldDefs().Add("ID", ftInteger);
    table_.FieldDefs().Add("Name", ftString, 20);
    table_.FieldDefs().Add("Paid", ftBoolean);
    table_.FieldDefs().Add("Dates", ftDate);
    table_.FieldDefs().Add("Amount", ftCurrency);
    table_.FieldDefs().Add("Notes", ftMemo);
    table_.FieldDefs().Add("Stamp", ftDateTime);
    table_.FieldDefs().Add("Cost", ftBCD, 4);
    table_.Open();
    const struct {
      const char* Name;
      bool Paid;
      int Day;
      double Amount;
      const char* Notes;
    } rows[] = {{"Alice", true, 1, 10.5, "plain note"},
                {"Bob", false, 2, 20, "{\\rtf1 {\\b bold} note}"},
                {"Barbara", true, 3, 5.25, ""},
                {"Carl", false, 4, -7, ""},
                {"bea", false, 5, 0, ""}};
    int id = 1;
    for (const auto& row : rows) {
      table_.AppendRecord({Variant(id++), Variant(row.Name), Variant(row.Paid),
                           Variant::FromDateTime(EncodeDate(2004, 3, row.Day)), Variant(row.Amount),
                           *row.Notes == 0 ? Variant::Null() : Variant(row.Notes)});
    }
    table_.First();
    source_.SetDataSet(&table_);
  }
  void TearDown() override {
    SetApplicationExceptionHandler(previousHandler_);
    SetUi(nullptr);
  }

  int CurrentId() { return table_.FieldByName("ID")->AsInteger(); }
  // The IDs of the records the dataset shows, in order.
  std::vector<int> VisibleIds() {
    std::vector<int> ids;
    for (table_.First(); !table_.Eof(); table_.Next()) ids.push_back(CurrentId());
    return ids;
  }

  ScriptedUi ui_;
  ApplicationExceptionHandler previousHandler_;
  memtable::TlumMemTable table_;
  TDataSource source_{nullptr};
};

}  // namespace gui
