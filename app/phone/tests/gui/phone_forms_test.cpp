// The call-time and dial-parameter windows on the offscreen screen: the call length asked once
// the window shows, the window kept through its own dialogs and closed when another window
// takes the focus, the dial-parameter row in use after its window closes, its notes edited in
// their dialog, and both windows reached from the main window's menus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include "app/common/db_controls.h"
#include "app/common/finally.h"
#include "app/phone/phone_dial_form.h"
#include "app/phone/phone_modules.h"
#include "app/phone/phone_time_form.h"
#include "app/phone/phone_windows.h"
#include "app/phone/tests/phone_fixture.h"
#include "app/shell/tests/shell_fakes.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/gui/date_entry.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/testing/gui_test_support.h"
#include "platform/gui/testing/window_check.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/format_settings.h"

namespace phonetest {
namespace {

// The scripted interface that runs a probe inside every one-line box, while it is up.
class ProbingUi : public ScriptedUi {
 public:
  std::function<void()> Probe;
  bool InputLine(const std::string& Caption, const std::string& Prompt, std::string& Value,
                 int32_t MaxLength, TDialogPosition& Position) override {
    if (Probe) Probe();
    return ScriptedUi::InputLine(Caption, Prompt, Value, MaxLength, Position);
  }
};

class PhoneFormsTest : public PhoneTest {
 protected:
  void SetUp() override {
    guitest::App();
    PhoneTest::SetUp();
    SetUi(&probing_);
    previousHandler_ = SetApplicationExceptionHandler(nullptr);
    gui::InstallGuiExceptionHandler();
    MakeModules();
  }
  void TearDown() override {
    if (app::Phone_time_form != nullptr) app::Phone_time_form->close();
    if (app::PhoneForm1 != nullptr) app::PhoneForm1->close();
    guitest::Pump();
    SetApplicationExceptionHandler(previousHandler_);
    PhoneTest::TearDown();
  }
  int32_t CallRows() {
    app::TStoreTable& times = *Phone().StorePhoneTime;
    if (!times.Active()) times.Open();
    int32_t rows = 0;
    for (times.First(); !times.Eof(); times.Next()) ++rows;
    return rows;
  }
  // Another window takes the focus, as the window system tells a window that loses it.
  static void LoseFocus(QWidget& Window) {
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&Window, &deactivate);
  }
  // The window gets the focus, as the window system tells a window that takes it.
  static void Activate(QWidget& Window) {
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&Window, &activate);
    guitest::Pump();
  }

  ProbingUi probing_;
  ApplicationExceptionHandler previousHandler_;
  TScopedClock clock_{EncodeDate(2025, 3, 12) + 0.5};
};

TEST_F(PhoneFormsTest, TheCallTimeWindowAsksOnceShownAndOutlivesItsOwnDialogs) {
  QPointer<app::TPhone_time_form> form = &app::PhoneTimeInstance(Phone());
  EXPECT_EQ(form->windowTitle(), "Phone Time");
  {
    // Checked before it is shown: once it shows, losing the focus closes it.
    const guitest::TLayoutProblems problems = guitest::LayoutProblems(*form);
    EXPECT_EQ(problems, guitest::NoProblems());
  }
  // Inside the first question the window loses the focus to the dialog itself.
  probing_.Probe = [&form] {
    if (form) LoseFocus(*form);
  };
  probing_.AnswerText("9");
  probing_.AnswerCancel();
  form->ShowForm();
  Activate(*form);
  ASSERT_FALSE(form.isNull());
  EXPECT_EQ(CallRows(), 1);
  EXPECT_EQ(probing_.CallsOf("InputLine").size(), 2u);
  EXPECT_EQ(form->fcStatusBar1->PanelText(2), "9 total minutes");

  // A later activation asks nothing; another window taking the focus closes it.
  probing_.Probe = nullptr;
  Activate(*form);
  EXPECT_EQ(probing_.CallsOf("InputLine").size(), 2u);
  LoseFocus(*form);
  guitest::Pump();
  EXPECT_TRUE(form.isNull());
  EXPECT_EQ(app::Phone_time_form, nullptr);
  EXPECT_FALSE(Phone().StorePhoneTime->Active());
}

TEST_F(PhoneFormsTest, TheCallDateIsTakenAsTypedOrRefused) {
  TFormatSettings monthFirst = GetFormatSettings();
  monthFirst.ShortDateFormat = "MM/dd/yyyy";
  monthFirst.DateSeparator = '/';
  const TFormatSettings before = GetFormatSettings();
  SetFormatSettings(monthFirst);
  const app::TFinally restore([&before] { SetFormatSettings(before); });
  QPointer<app::TPhone_time_form> form = &app::PhoneTimeInstance(Phone());
  probing_.AnswerCancel();
  form->ShowForm();
  Activate(*form);
  ASSERT_FALSE(form.isNull());
  auto* line = form->DateTimePicker1->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  struct Case {
    const char* typed;
    const char* shown;   // what the field shows afterwards
    TDateTime callDate;  // the call date of new rows afterwards
    bool refused;        // "Invalid date! " + the text, nothing taken
  };
  // Every character is kept as typed; what is no date is refused and the call date stays,
  // never moved to a date the field made up or put back unseen.
  const Case cases[] = {
      {"03/15/2025", "03/15/2025", EncodeDate(2025, 3, 15), false},
      {"12/15/20266", "12/15/20266", EncodeDate(2025, 3, 15), true},
      {"02/30/2025", "02/30/2025", EncodeDate(2025, 3, 15), true},
      {"3/4/25", "03/04/2025", EncodeDate(2025, 3, 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    probing_.Calls.clear();
    general::ErrorFlag = false;
    line->setFocus();
    line->selectAll();
    QTest::keyClicks(line, c.typed);
    QTest::keyClick(line, Qt::Key_Return);
    guitest::Pump();
    ASSERT_FALSE(form.isNull()) << "the message closed the window";
    EXPECT_EQ(line->text().toStdString(), c.shown);
    EXPECT_DOUBLE_EQ(form->Logic().CallDate(), c.callDate);
    const auto boxes = probing_.CallsOf("MessageDlg");
    if (c.refused) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].Text.rfind(std::string("Invalid date! ") + c.typed, 0), 0u)
          << boxes[0].Text;
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
  general::ErrorFlag = false;
}

TEST_F(PhoneFormsTest, TheRowChosenInTheDialParameterWindowIsInUseOnceItCloses) {
  SetDialCodes({"Outside=9"});
  Phone().StorePhoneCodes->Open();
  Phone().AddSameDialCodes();
  Phone().StorePhoneCodes->Edit();
  Phone().StorePhoneCodes->FieldByName("Outside")->SetAsString("7");
  Phone().StorePhoneCodes->Post();
  Phone().LoadDialCodes();
  QPointer<app::TPhoneForm1> form = &app::PhoneForm1Instance(Phone(), Telephony());
  form->ShowForm();
  guitest::Pump();
  EXPECT_EQ(form->windowTitle(), "Phone dial data");
  EXPECT_EQ(guitest::LayoutProblems(*form), guitest::NoProblems());
  ASSERT_TRUE(Phone().StorePhoneCodes->Active());
  EXPECT_EQ(Phone().StorePhoneCodes->FieldByName("PhoneCodesID")->AsInteger(), 1);
  EXPECT_EQ(Phone().StorePhoneCodes->FieldByName("Outside")->DisplayName(), "Outside");
  EXPECT_EQ(Phone().StorePhoneCodes->FieldByName("LongDistance")->DisplayName(), "Long Distance");
  Phone().StorePhoneCodes->Last();
  form->close();
  guitest::Pump();
  EXPECT_TRUE(form.isNull());
  EXPECT_EQ(Phone().DialCodes().Outside, "7");
  EXPECT_EQ(general::AppIni->ReadInteger("Phone", "Phone_ID", 0), 2);
}

TEST_F(PhoneFormsTest, EnteringTheNotesCellEditsTheNotesInTheirDialog) {
  QPointer<app::TPhoneForm1> form = &app::PhoneForm1Instance(Phone(), Telephony());
  form->ShowForm();
  guitest::Pump();
  const auto& columns = form->wwDBGrid1->ShownColumns();
  auto column = [&columns](const std::string& Field) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].FieldName == Field) return static_cast<int>(i);
    }
    return -1;
  };
  ASSERT_GE(column("Notes"), 0);
  int dialogs = 0;
  guitest::WhenModalOpens([&dialogs](QWidget* Dialog) {
    ++dialogs;
    auto* editor = Dialog->findChild<gui::TDBRichEdit*>("EditorDialogEdit");
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "Line out of order");
    static_cast<QDialog*>(Dialog)->accept();
  });
  // Another cell opens nothing; the Notes cell opens the dialog once.
  QAbstractItemModel* model = form->wwDBGrid1->model();
  emit form->wwDBGrid1->activated(model->index(0, column("Outside")));
  EXPECT_EQ(dialogs, 0);
  emit form->wwDBGrid1->activated(model->index(0, column("Notes")));
  EXPECT_EQ(dialogs, 1);
  form->close();
  guitest::Pump();
  app::TStoreTable& codes = *Phone().StorePhoneCodes;
  codes.Open();
  codes.First();
  EXPECT_NE(codes.FieldByName("Notes")->AsString().find("Line out of order"), std::string::npos);
}

// The main window with the phone side registered over the recording line.
class PhoneMainWindowTest : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    guitest::App();
    ShellTest::SetUp();
    RegisterAll();
    line_.Devices = {"/dev/ttyUSB0"};
    general::AppIni->WriteString("Phone", "SelectedDevice", "/dev/ttyUSB0");
    app::RegisterPhoneWindows(modules_, line_, timers_);
  }
  void TearDown() override {
    form_.reset();
    guitest::Pump();
    ShellTest::TearDown();
  }
  testing_support::TRecordingTelephony line_;
};

TEST_F(PhoneMainWindowTest, PhoneTimeOpensTheWindowAndShutDownClosesIt) {
  app::TMainForm1& form = Start();
  ui_.AnswerCancel();
  form.Phonetime1->Click();
  ASSERT_NE(app::Phone_time_form, nullptr);
  QPointer<app::TPhone_time_form> window = app::Phone_time_form;
  guitest::Pump();
  form.ShutDown();
  guitest::Pump();
  EXPECT_TRUE(window.isNull());
}

TEST_F(PhoneMainWindowTest, TheDialParameterWindowIsTableCodeEighteen) {
  app::TMainForm1& form = Start();
  form.Phone2->Click();
  ASSERT_NE(app::PhoneForm1, nullptr);
  EXPECT_EQ(form.ChildForms().size(), 1u);
  form.CloseAllForms();
  guitest::Pump();
  EXPECT_EQ(app::PhoneForm1, nullptr);
  EXPECT_TRUE(form.ChildForms().empty());
  EXPECT_FALSE(form.CallWait1->Enabled());
}

}  // namespace
}  // namespace phonetest
