// The register window "Checks Line" on the offscreen screen, over the real finance tables: its
// grid's columns and colours, the search boxes and menus driven through the widgets, with the
// user's answers scripted.
#include "app/finance/checks_line_form.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QColor>

#include "app/finance/tests/check_fixture.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/testing/gui_test_support.h"
#include "platform/rtl/format_settings.h"

namespace financetest {
namespace {

using finance::TChecks_Line1;

class RegisterFormTest : public CheckModuleTest {
 protected:
  void SetUp() override {
    guitest::App();
    previousHandler_ = SetApplicationExceptionHandler(nullptr);
    gui::InstallGuiExceptionHandler();
    finance::TCheckModule& module = Open();
    AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                  {"Bank", "Alpha"},
                                  {"Account", "001"},
                                  {"Currency", "$"},
                                  {"MoneyMkt", "B"},
                                  {"Bal", "-30"}});
    Row("Alpha", "3/1/2024", "101", "Grocer", "20", "80");
    Row("Alpha", "3/5/2024", "102", "Landlord", "110", "-30");
  }
  void TearDown() override {
    if (finance::Checks_Line1 != nullptr) finance::Checks_Line1->close();
    guitest::Pump();
    SetApplicationExceptionHandler(previousHandler_);
  }
  void Row(const char* Bank, const char* Date, const char* Check, const char* Payee,
           const char* Withd, const char* Bal) {
    AppendRow(*Module().StoreChecks, {{"Bank", Bank},
                                      {"Account", "001"},
                                      {"Currency", "$"},
                                      {"Dates", Date},
                                      {"CKNumber", Check},
                                      {"PaidToFm", Payee},
                                      {"Withd", Withd},
                                      {"Bal", Bal},
                                      {"Budget", "food"},
                                      {"Comments", "note"}});
  }
  TChecks_Line1& Window() {
    finance::TChecksLineHost host;
    host.TableCode = [this] { return tableCode_; };
    host.HandToSqlBox = [this](const std::string& Statement) { statements_.push_back(Statement); };
    TChecks_Line1& window = finance::ChecksLineInstance(Module(), host);
    window.show();
    guitest::Pump();
    return window;
  }
  int Column(TChecks_Line1& Window, const std::string& Field) {
    const auto& columns = Window.wwDBGrid1->ShownColumns();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].FieldName == Field) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no column " << Field;
    return 0;
  }

  int tableCode_ = 1;
  std::vector<std::string> statements_;
  ApplicationExceptionHandler previousHandler_ = nullptr;
};

TEST_F(RegisterFormTest, ABalanceShownWithAMinusIsRed) {
  // Negative amounts shown with a minus sign ("-$30.00").
  TFormatSettings settings = GetFormatSettings();
  settings.NegCurrFormat = 1;
  SetFormatSettings(settings);
  TChecks_Line1& window = Window();
  gui::TDataSetGridModel& model = window.wwDBGrid1->Model();
  ASSERT_EQ(model.rowCount(), 2);
  const int bal = Column(window, "Bal");
  const int withd = Column(window, "Withd");
  EXPECT_EQ(model.data(model.index(1, bal), Qt::DisplayRole).toString().left(1), "-");
  EXPECT_EQ(model.data(model.index(1, bal), Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
  EXPECT_FALSE(model.data(model.index(0, bal), Qt::ForegroundRole).isValid());
  EXPECT_FALSE(model.data(model.index(1, withd), Qt::ForegroundRole).isValid());
}

}  // namespace
}  // namespace financetest
