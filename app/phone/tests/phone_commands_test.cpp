// The main window's phone menus with the phone side registered over real tables and the
// recording line: the settings read at creation, the modem state of the menus, dialing with its
// dashes and prefixes, the automatic hang-up, touch-tone codes, the options and speed dial.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/phone/phone_modules.h"
#include "app/shell/tests/shell_fakes.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/devices/testing/recording_telephony.h"

namespace phonetest {
namespace {

using app::TDataModulePhone;
using app::TPhoneCommands;

// Fixture that adds the phone modules to the shell's test environment. SetUp only registers them;
// the form is made when a test calls Start(), so settings and devices changed before that call are
// the ones the form reads.
class PhoneCommandsTest : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    RegisterAll();
    line_.Devices = {"/dev/ttyUSB0"};
    // Names the one device the recording line offers, so the modem menu starts out checked unless
    // a test changes either side.
    general::AppIni->WriteString("Phone", "SelectedDevice", "/dev/ttyUSB0");
    // The modules get the addresses of line_ and timers_, so what a menu click does can be read
    // back from these members.
    app::RegisterPhoneModules(modules_, {&line_, &timers_, {}});
  }

  // The cast is unchecked and form_ is dereferenced, so this may be called only after Start().
  app::TPhoneModules& Phone() { return static_cast<app::TPhoneModules&>(*form_->PhoneModules()); }
  // Sets the first PhoneCodes row's fields ("Field=value") and loads them.
  void SetDialCodes(const std::vector<std::string>& Assignments) {
    // LoadDialCodes leaves the table closed, hence the check before each edit. The posted row
    // takes effect only through that load, since dialing uses the loaded parameters.
    app::TStoreTable& codes = *Phone().Phone().StorePhoneCodes;
    if (!codes.Active()) codes.Open();
    codes.First();
    codes.Edit();
    for (const std::string& assignment : Assignments) {
      // Splits at the first equals sign: "Access=1234" sets field Access to 1234. Each assignment
      // must contain one.
      std::string::size_type at = assignment.find('=');
      codes.FieldByName(assignment.substr(0, at))->SetAsString(assignment.substr(at + 1));
    }
    codes.Post();
    Phone().Phone().LoadDialCodes();
  }
  // Returns the numbers dialed since line_.Calls was last cleared, in order; tests clear the calls
  // to look at one step alone.
  std::vector<std::string> Dialed() const {
    std::vector<std::string> numbers;
    for (const auto& call : line_.CallsOf("Dial")) numbers.push_back(call.Text);
    return numbers;
  }

  testing_support::TRecordingTelephony line_;
};

TEST_F(PhoneCommandsTest, PhoneMenusFollowTheModemState) {
  app::TMainForm1& form = Start();
  EXPECT_TRUE(form.Modem1->Checked());
  EXPECT_EQ(form.Modem1->Hint(), "Setup Modem. Current modem is /dev/ttyUSB0");
  EXPECT_TRUE(form.Dialing1->Enabled());
  EXPECT_TRUE(form.SpeedDial1->Enabled());
  EXPECT_TRUE(form.Dialphone1->Available());

  // The answer is queued before the click, because the click asks its question at once. Cancelling
  // counts as choosing no modem: the dialing menus go off and "No modem" replaces the stored
  // device.
  ui_.AnswerCancel();
  form.Modem1->Click();
  EXPECT_FALSE(form.Modem1->Checked());
  EXPECT_FALSE(form.Dialing1->Enabled());
  EXPECT_FALSE(form.SpeedDial1->Enabled());
  EXPECT_EQ(general::AppIni->ReadString("Phone", "SelectedDevice", ""), "No modem");
}

TEST_F(PhoneCommandsTest, NoLineDeviceLeavesTheDialingMenusDisabled) {
  // The settings still name /dev/ttyUSB0 here, so this shows that a stored name without a matching
  // device does not enable dialing.
  line_.Devices.clear();
  app::TMainForm1& form = Start();
  EXPECT_FALSE(form.Modem1->Checked());
  EXPECT_FALSE(form.Dialing1->Enabled());
  EXPECT_FALSE(form.SpeedDial1->Enabled());
}

TEST_F(PhoneCommandsTest, PhoneOptionsAreReadOnlyWhereTheirCodesExist) {
  // All three options are stored as on, but only the clock option depends on no dial code, so it
  // alone comes up checked.
  general::AppIni->WriteBool("Phone", "Access", true);
  general::AppIni->WriteBool("Phone", "Call_Wait", true);
  general::AppIni->WriteBool("Phone", "Phone_Reset_Clock", true);
  app::TMainForm1& form = Start();
  // The first run's codes are empty: neither option can be on.
  EXPECT_FALSE(form.Access1->Checked());
  EXPECT_FALSE(form.Access1->Enabled());
  EXPECT_FALSE(form.CallWait1->Checked());
  EXPECT_FALSE(form.CallWait1->Enabled());
  EXPECT_TRUE(form.PhoneResetClock1->Checked());
  SetDialCodes({"Access=1234", "CancelCallWait=*70"});
  // The options are matched against the codes when the form is made, so the form is freed and
  // started again over the same tables. The reference form is dangling from here on; the rest goes
  // through form_.
  form_.reset();

  Start();
  EXPECT_TRUE(form_->Access1->Checked());
  EXPECT_TRUE(form_->CallWait1->Checked());
  EXPECT_TRUE(Phone().Telephony().AccessOption);
  EXPECT_TRUE(Phone().Telephony().CallWaitOption);
  form_->CallWait1->Click();
  EXPECT_FALSE(Phone().Telephony().CallWaitOption);
  // The default passed is true, so the check fails unless the click really stored false.
  EXPECT_FALSE(general::AppIni->ReadBool("Phone", "Call_Wait", true));
  form_->Busy1->Click();
  EXPECT_TRUE(Phone().Telephony().BusyRedialOption);
}

TEST_F(PhoneCommandsTest, DialPhoneAddsDashesAndPrefixesAndHangsUpByItself) {
  struct Case {
    std::string typed;
    bool busy;
    std::string dialed;  // empty: nothing dialed
  };
  const std::vector<Case> cases = {
      {"3125551234", false, "9-1-312-555-1234"},
      {"312-555-1234", false, "9-1-312-555-1234"},
      {"2125551234", false, "9555-1234"},
      {"01144207946", false, "011-442-07946"},
      {"5551234", true, "95551234"},
      {"123", false, ""},
  };
  app::TMainForm1& form = Start();
  // With these codes 2125551234 gets its dashes, loses 212 as the local area code and takes the
  // outside 9: 9555-1234. 3125551234 is not local, so it also takes the long-distance 1:
  // 9-1-312-555-1234. A number starting with 011 gets dashes but no prefix.
  SetDialCodes({"Outside=9", "LongDistance=1", "LocalAreaCode=212"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    line_.Calls.clear();
    // A click toggles the option, so it is clicked only when the state differs from what the case
    // wants.
    if (form.Busy1->Checked() != c.busy) form.Busy1->Click();
    // One form serves all cases. The menus and the timer are put back by hand so that the checks
    // below see this dial's effect and not the previous one's.
    form.Hangup1->SetEnabled(false);
    form.DialCode1->SetEnabled(false);
    form.Timer4().Stop();
    ui_.AnswerText(c.typed);
    form.Dialphone1->Click();
    EXPECT_EQ(line_.CallsOf("CancelCall").size(), 1u);  // the hang-up before the dial
    EXPECT_EQ(Dialed(),
              c.dialed.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.dialed});
    EXPECT_TRUE(form.Dialphone1->Checked());
    // Of the typed numbers only "123" is too short to be placed. A busy-redial call is placed and
    // can be hung up, but gets neither touch-tone codes nor the automatic hang-up.
    bool placed = c.typed.size() > 3;
    EXPECT_EQ(form.Hangup1->Enabled(), placed);
    EXPECT_EQ(form.DialCode1->Enabled(), placed && !c.busy);
    EXPECT_EQ(form.Timer4().Active(), placed && !c.busy);
    if (!c.dialed.empty()) {
      EXPECT_EQ(form.StatusText(1), c.dialed);
    }
  }
  // The next dial offers the last number dialed.
  ui_.AnswerCancel();
  form.Dialphone1->Click();
  EXPECT_EQ(ui_.CallsOf("InputLine").back().Caption, "Give the phone number");
  EXPECT_EQ(ui_.CallsOf("InputLine").back().Text, "Previous number was:");
  // The number is offered as it was dialed, with its prefix. It comes from the 5551234 case, since
  // "123" dialed nothing and left it in place.
  EXPECT_EQ(ui_.CallsOf("InputLine").back().Value, "95551234");
}

TEST_F(PhoneCommandsTest, TheAutomaticHangUpMarksTheStatusAndQuitStartsIt) {
  app::TMainForm1& form = Start();
  ui_.AnswerText("5551234");
  form.Dialphone1->Click();
  // Drops the CancelCall that the dial itself made, so the single one counted below belongs to the
  // timer.
  line_.Calls.clear();
  EXPECT_EQ(Fire(TPhoneCommands::kAutoHangUpMs), 1);
  EXPECT_EQ(line_.CallsOf("CancelCall").size(), 1u);
  EXPECT_EQ(form.StatusText(1), "5551234 hung up");
  EXPECT_FALSE(form.Hangup1->Enabled());
  EXPECT_TRUE(form.Hangup1->Checked());
  EXPECT_FALSE(form.DialCode1->Enabled());
  EXPECT_FALSE(form.Timer4().Active());

  // Quit starts the same hang-up; with no call placed it only disables Dial Code.
  line_.Calls.clear();
  form.Quit1Click();
  EXPECT_TRUE(form.Timer4().Active());
  EXPECT_EQ(Fire(TPhoneCommands::kAutoHangUpMs), 1);
  // Without a placed call the line is left alone, and the status does not get a second "hung up".
  EXPECT_TRUE(line_.CallsOf("CancelCall").empty());
  EXPECT_EQ(form.StatusText(1), "5551234 hung up");

  // After a dial, Quit's timer hangs the call up.
  ui_.AnswerText("5551234");
  form.Dialphone1->Click();
  // Stops the timer the dial started, so the hang-up below can only come from the one Quit starts.
  form.Timer4().Stop();
  line_.Calls.clear();
  form.Quit1Click();
  EXPECT_EQ(Fire(TPhoneCommands::kAutoHangUpMs), 1);
  EXPECT_EQ(line_.CallsOf("CancelCall").size(), 1u);
}

TEST_F(PhoneCommandsTest, DialCodeSendsTheCodeIntoAVoiceCall) {
  app::TMainForm1& form = Start();
  ui_.AnswerText("5551234");
  // The voice call comes first because placing it is what enables Dial Code.
  form.Dialphone1->Click();
  ui_.AnswerText("1234#");
  form.DialCode1->Click();
  EXPECT_TRUE(form.DialCode1->Checked());
  EXPECT_EQ(ui_.CallsOf("InputQuery").back().Caption, "Give the phone code");
  EXPECT_EQ(line_.TonesSent, std::vector<std::string>{"1234#"});
}

TEST_F(PhoneCommandsTest, SpeedItemsAreStoredThroughInputAndDialedAsStored) {
  general::AppIni->WriteString("Phone", "Speed_Name3", "Doctor");
  general::AppIni->WriteString("Phone", "Speed_Number3", "555-0100");
  general::AppIni->WriteString("Phone", "Speed_Number4", "555-0199");
  app::TMainForm1& form = Start();
  EXPECT_EQ(form.Speed31->Caption(), "Doctor");
  EXPECT_EQ(form.Speed31->Hint(), "555-0100");
  // A number without a name of its own is not loaded.
  EXPECT_EQ(form.Speed41->Caption(), "Speed4");
  EXPECT_EQ(form.Speed41->Hint(), "");

  // Dialing one: no prefixes, a voice call with its automatic hang-up.
  SetDialCodes({"Outside=9"});
  form.Speed31->Click();
  EXPECT_EQ(Dialed(), std::vector<std::string>{"555-0100"});
  EXPECT_TRUE(form.Speed31->Checked());
  EXPECT_TRUE(form.Timer4().Active());
  // One with no number only hangs up.
  line_.Calls.clear();
  form.Speed41->Click();
  EXPECT_TRUE(Dialed().empty());
  EXPECT_EQ(line_.CallsOf("CancelCall").size(), 1u);

  // Storing: Input names it, the item takes the last number dialed.
  ui_.AnswerText("Office");
  form.Input1->Click();
  EXPECT_TRUE(form.Input1->Checked());
  EXPECT_EQ(ui_.CallsOf("InputQuery").back().Text, "Press OK, then one of the speed menus.");
  ui_.AnswerText("555-0142");
  form.Speed71->Click();
  EXPECT_EQ(ui_.CallsOf("InputQuery").back().Caption, "The number stored is:");
  EXPECT_EQ(ui_.CallsOf("InputQuery").back().Value, "555-0100");
  EXPECT_EQ(form.Speed71->Caption(), "Office");
  EXPECT_EQ(form.Speed71->Hint(), "555-0142");
  EXPECT_EQ(general::AppIni->ReadString("Phone", "Speed_Name7", ""), "Office");
  EXPECT_EQ(general::AppIni->ReadString("Phone", "Speed_Number7", ""), "555-0142");
  // A blank Input ends storing.
  ui_.AnswerText(" ");
  form.Input1->Click();
  EXPECT_FALSE(form.Input1->Checked());
}

TEST_F(PhoneCommandsTest, StoringBeforeAnyDialIsRefused) {
  app::TMainForm1& form = Start();
  ui_.AnswerText("Office");
  form.Input1->Click();
  form.Speed51->Click();
  ASSERT_FALSE(ui_.CallsOf("MessageDlg").empty());
  // Compares only the first 29 characters, the length of this sentence; the rest of the message is
  // left open.
  EXPECT_EQ(ui_.CallsOf("MessageDlg").back().Text.substr(0, 29), "You must first dial a number!");
  EXPECT_EQ(form.Speed51->Caption(), "Speed5");
}

TEST_F(PhoneCommandsTest, PhoneResetClockRestartsTheClockBeforeADial) {
  app::TMainForm1& form = Start();
  // Moment counts in days, so 65000 ms is added as a fraction of a day: 65 seconds, shown as
  // 00:01:05. With the option off PrepareDial lets the clock run on; with it on the same moment
  // reads 00:00:00.
  Moment += 65000.0 / MSecsPerDay;
  form.PrepareDial();
  EXPECT_EQ(form.StatusText(2), "00:01:05");
  form.PhoneResetClock1->Click();
  EXPECT_TRUE(general::AppIni->ReadBool("Phone", "Phone_Reset_Clock", false));
  form.PrepareDial();
  EXPECT_EQ(form.StatusText(2), "00:00:00");
}

TEST_F(PhoneCommandsTest, OptimizeStopsAtAFailingPhoneModule) {
  app::TMainForm1& form = Start();
  // A second table object keeps Country open in the phone's directory, which makes optimizing that
  // table fail.
  auto held = std::make_unique<tablestore::TStoreTable>(nullptr);
  held->SetDatabaseName(Phone().DatabaseDirectory());
  held->SetTableName("Country");
  held->Open();
  ui_.AnswerModal(mrYes);
  form.Optimize1Click();
  // finance_ is still null, so the run did not go on past the phone module.
  EXPECT_EQ(finance_, nullptr);
  EXPECT_FALSE(form.Optimize1->Checked());
  // Once the table is released the same command succeeds; it asks again, so a new answer is
  // queued.
  held.reset();
  ui_.AnswerModal(mrYes);
  form.Optimize1Click();
  EXPECT_TRUE(form.Optimize1->Checked());
}

}  // namespace
}  // namespace phonetest
