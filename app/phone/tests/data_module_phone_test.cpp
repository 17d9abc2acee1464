// The telephony module over the recording line: the saved modem checked at creation, dialing
// with its normalising and the call time-out, touch-tone codes, hanging up and the modem choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/phone/tests/phone_fixture.h"
#include "app/shell/form_controls.h"
#include "general/general_state.h"
#include "general/settings_file.h"

namespace phonetest {
namespace {

using app::TDataModulePhone;

class DataModulePhoneTest : public PhoneTest {
 protected:
  // Creation is left to the test, which must first set the devices and the saved modem that the
  // constructor checks. Reset telephony_ before a second call: the new module is built before the
  // old one is destroyed, and that destruction cancels the call on the shared line.
  TDataModulePhone& Make() {
    telephony_ = std::make_unique<TDataModulePhone>(line_, timers_);
    return *telephony_;
  }
  // The default "(none)" tells a missing setting from one stored as an empty text.
  std::string Saved(const char* Key) const {
    return general::AppIni->ReadString("Phone", Key, "(none)");
  }
};

TEST_F(DataModulePhoneTest, TheSavedModemIsCheckedAgainstTheDeviceList) {
  struct Case {
    std::string what;
    std::vector<std::string> devices;
    std::string saved;   // "(none)": no setting
    std::string answer;  // the device picked in the dialog; empty: cancelled; "-": no dialog
    std::string device;  // the module's device name afterwards
    std::string stored;  // "SelectedDevice" afterwards
  };
  // Case is ignored when matching, but the saved spelling survives: "/DEV/TTYUSB0" matches the
  // listed "/dev/ttyUSB0" and stays in capitals in both the name and the setting. For "NO MODEM"
  // the setting stays as it was, while the device name becomes "No modem".
  const std::vector<Case> cases = {
      {"no line device at all", {}, "/dev/ttyUSB0", "-", "No modem", "No modem"},
      {"a listed device, in another case",
       {"/dev/ttyUSB0"},
       "/DEV/TTYUSB0",
       "-",
       "/DEV/TTYUSB0",
       "/DEV/TTYUSB0"},
      {"a device that went away, another picked",
       {"/dev/ttyACM0"},
       "/dev/ttyUSB0",
       "/dev/ttyACM0",
       "/dev/ttyACM0",
       "/dev/ttyACM0"},
      {"none saved, none picked", {"/dev/ttyACM0"}, "(none)", "", "No modem", "No modem"},
      // Once the user has said no modem, the next start does not ask again (Setup > Modem does).
      {"no modem chosen before", {"/dev/ttyACM0"}, "No modem", "-", "No modem", "No modem"},
      {"no modem chosen before, in another case",
       {"/dev/ttyACM0"},
       "NO MODEM",
       "-",
       "No modem",
       "NO MODEM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line_.Calls.clear();
    line_.Devices = c.devices;
    // Empties the choice left by the case before, so the check of SelectedDevice below sees what
    // this module set.
    line_.SetSelectedDevice("");
    if (c.saved == "(none)") {
      general::AppIni->DeleteKey("Phone", "SelectedDevice");
    } else {
      general::AppIni->WriteString("Phone", "SelectedDevice", c.saved);
    }
    // The answer is queued before Make because the dialog runs inside the constructor. For "-"
    // nothing is queued, and the dialog count below must be 0.
    if (c.answer == "") ui_.AnswerCancel();
    if (c.answer != "" && c.answer != "-") ui_.AnswerText(c.answer);
    TDataModulePhone& module = Make();
    EXPECT_EQ(module.DeviceName, c.device);
    EXPECT_EQ(module.DeviceReady, c.device != "No modem");
    EXPECT_EQ(Saved("SelectedDevice"), c.stored);
    auto dialogs = line_.CallsOf("SelectDevice");
    EXPECT_EQ(dialogs.size(), c.answer == "-" ? 0u : 1u);
    if (!dialogs.empty()) {
      EXPECT_EQ(dialogs[0].Text, TDataModulePhone::kSelectCaption);
    }
    // "No modem" is a name for the module and the setting; the line itself gets an empty device.
    EXPECT_EQ(line_.SelectedDevice(), c.device == "No modem" ? "" : c.device);
    EXPECT_FALSE(module.AccessOption || module.CallWaitOption || module.BusyRedialOption);
    telephony_.reset();
  }
}

TEST_F(DataModulePhoneTest, DialNumberNormalisesDialsAndTimesOutVoiceCallsOnly) {
  struct Case {
    std::string number;
    bool voice;
    std::string dialed;  // empty: nothing dialed
  };
  // Punctuation between digit groups becomes one hyphen, so "(212) 555-1234" gives "212-555-1234",
  // and letters become their keypad digits, so FLOWERS gives 3569377. A semicolon refuses the
  // whole number instead of being dropped. The order matters: the data call follows two voice
  // calls, so it also shows that a time-out still running from the call before is stopped.
  const std::vector<Case> cases = {
      {"(212) 555-1234", true, "212-555-1234"},
      {"1-800-FLOWERS", true, "1-800-3569377"},
      {"555.1234", false, "555-1234"},
      {"555;ATH", true, ""},
      {"", true, ""},
  };
  TDataModulePhone& module = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    line_.Calls.clear();
    ui_.Calls.clear();
    // The markers "before" and "stale" show the difference between the two outputs on refusal: the
    // saved number is left alone, but the result is emptied.
    general::AppIni->WriteString("Phone", "Phone_number", "before");
    std::string result = "stale";
    module.DialNumber(c.number, c.voice, result);
    EXPECT_EQ(result, c.dialed);
    auto dials = line_.CallsOf("Dial");
    if (c.dialed.empty()) {
      EXPECT_TRUE(dials.empty());
      EXPECT_EQ(Saved("Phone_number"), "before");
      // An empty number is passed over silently; a refused one gives one message.
      EXPECT_EQ(ui_.CallsOf("MessageDlg").size(), c.number.empty() ? 0u : 1u);
      continue;
    }
    ASSERT_EQ(dials.size(), 1u);
    EXPECT_EQ(dials[0].Text, c.dialed);
    EXPECT_EQ(dials[0].Voice, c.voice);
    EXPECT_EQ(Saved("Phone_number"), c.dialed);
    EXPECT_EQ(module.Timer1().Active(), c.voice);
    // A second voice call in a row must still leave one time-out running, not two.
    EXPECT_EQ(timers_.ActiveCount(TDataModulePhone::kCallTimeoutMs), c.voice ? 1 : 0);
  }
}

TEST_F(DataModulePhoneTest, ALineThatFailsIsShownAndNothingIsKept) {
  TDataModulePhone& module = Make();
  general::AppIni->WriteString("Phone", "Phone_number", "before");
  // The line's own text must reach the user unchanged, as the last check compares it whole.
  line_.DialFailure = "Modem /dev/ttyUSB0 answered NO DIALTONE to ATDT5551234;";
  std::string result = "stale";
  module.DialNumber("555-1234", true, result);
  EXPECT_EQ(result, "");
  EXPECT_FALSE(module.Timer1().Active());
  EXPECT_EQ(Saved("Phone_number"), "before");
  EXPECT_EQ(Errors(), std::vector<std::string>{line_.DialFailure});
}

TEST_F(DataModulePhoneTest, ADataCallThatFailsLaterIsShownAndOtherOutcomesAreNot) {
  TDataModulePhone& module = Make();
  std::string result;
  module.DialNumber("555-1234", false, result);
  // The result is filled as soon as dialing starts, so a later failure can reach the user only
  // through the line's change of state.
  ASSERT_EQ(result, "555-1234");
  for (TCallState state : {TCallState::RedialWait, TCallState::Dialing, TCallState::DataCall}) {
    line_.SetCallState(state);
  }
  EXPECT_TRUE(Errors().empty());
  const std::string busy = "Modem /dev/ttyUSB0 answered BUSY to ATDT5551234";
  line_.SetCallState(TCallState::Failed, busy);
  EXPECT_EQ(Errors(), std::vector<std::string>{busy});
  // Once the module is gone the device tells nobody.
  telephony_.reset();
  line_.SetCallState(TCallState::Failed, busy);
  // The one error is the earlier one; the second failure added nothing.
  EXPECT_EQ(Errors().size(), 1u);
}

TEST_F(DataModulePhoneTest, SendCodeSendsTheCodeAsTonesAndKeepsTheCallUp) {
  struct Case {
    std::string code;
    bool addHash;
    bool lastFour;
    std::string result;
    std::string tones;  // empty: none sent
  };
  // With lastFour, "123456789" is cut to "6789", while "12" is shorter than four and goes whole.
  // The result and the tones can differ: "12-34" is returned with its hyphen but sent as "1234". A
  // semicolon refuses the code, leaving both empty.
  const std::vector<Case> cases = {
      {"123456789", false, true, "6789", "6789"},
      {"1234", true, false, "1234#", "1234#"},
      {"12", false, true, "12", "12"},
      {"12-34", false, false, "12-34", "1234"},
      {"12;ATH", false, false, "", ""},
  };
  TDataModulePhone& module = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    line_.TonesSent.clear();
    std::string result = "stale";
    // Each case dials again because SendCode stops the time-out; without a running timer the check
    // after it would prove nothing. Even the refused code stops it.
    module.DialNumber("5551234", true, result);
    ASSERT_TRUE(module.Timer1().Active());
    module.SendCode(c.code, c.addHash, result, c.lastFour);
    EXPECT_EQ(result, c.result);
    EXPECT_FALSE(module.Timer1().Active());
    EXPECT_EQ(line_.TonesSent,
              c.tones.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.tones});
  }
  // In a data call the line takes no tones.
  line_.TonesSent.clear();
  std::string result;
  module.DialNumber("5551234", false, result);
  module.SendCode("1234", false, result, false);
  EXPECT_TRUE(line_.TonesSent.empty());
}

TEST_F(DataModulePhoneTest, HangingUpCancelsThenWaitsAndTheTimeOutCancels) {
  TDataModulePhone& module = Make();
  std::string result;
  module.DialNumber("5551234", true, result);
  line_.Calls.clear();
  // The item stands for the menu command that HangUpAndMark ticks and disables.
  app::TMenuItem item("Hangup1", "Hang up", "");
  module.HangUpAndMark(&item);
  ASSERT_EQ(line_.Calls.size(), 2u);
  EXPECT_EQ(line_.Calls[0].Kind, "CancelCall");
  EXPECT_EQ(line_.Calls[1].Kind, "WaitTicks");
  EXPECT_EQ(line_.Calls[1].Ticks, TDataModulePhone::kHangUpTicks);
  EXPECT_TRUE(item.Checked());
  EXPECT_FALSE(item.Enabled());
  EXPECT_FALSE(module.Timer1().Active());

  // Two minutes after a voice dial the call is cancelled without a wait.
  module.DialNumber("5551234", true, result);
  line_.Calls.clear();
  // FireInterval returns how many timers fired, so 1 also shows that hanging up left no second
  // time-out behind.
  EXPECT_EQ(timers_.FireInterval(TDataModulePhone::kCallTimeoutMs), 1);
  ASSERT_EQ(line_.Calls.size(), 1u);
  EXPECT_EQ(line_.Calls[0].Kind, "CancelCall");
  EXPECT_EQ(line_.CallState(), TCallState::Idle);
  EXPECT_FALSE(module.Timer1().Active());

  // Destroying the module hangs up.
  line_.Calls.clear();
  telephony_.reset();
  // The line is already idle here, so the destructor cancels without depending on a call being up.
  EXPECT_EQ(line_.CallsOf("CancelCall").size(), 1u);
}

TEST_F(DataModulePhoneTest, SetupModemTakesTheChoiceAndStoreModemChoiceOnlySavesIt) {
  line_.Devices = {"/dev/ttyACM0", "/dev/ttyUSB0"};
  // The saved device is in the list, so creation asks nothing and the answer queued next goes to
  // SetupModem.
  general::AppIni->WriteString("Phone", "SelectedDevice", "/dev/ttyACM0");
  TDataModulePhone& module = Make();
  ui_.AnswerText("/dev/ttyUSB0");
  module.SetupModem();
  EXPECT_EQ(module.DeviceName, "/dev/ttyUSB0");
  EXPECT_TRUE(module.DeviceReady);
  EXPECT_EQ(line_.SelectedDevice(), "/dev/ttyUSB0");
  EXPECT_TRUE(line_.EnableVoice());
  EXPECT_EQ(Saved("SelectedDevice"), "/dev/ttyUSB0");

  // Picks a device other than the one in use, so that the setting and DeviceName differ afterwards
  // and show that only the setting was written.
  ui_.AnswerText("/dev/ttyACM0");
  module.StoreModemChoice();
  EXPECT_EQ(Saved("SelectedDevice"), "/dev/ttyACM0");
  EXPECT_EQ(module.DeviceName, "/dev/ttyUSB0");

  // Cancelling does not keep the modem in use: the name, the setting and voice mode all go to the
  // state of having no modem.
  ui_.AnswerCancel();
  module.SetupModem();
  EXPECT_EQ(module.DeviceName, "No modem");
  EXPECT_FALSE(module.DeviceReady);
  EXPECT_FALSE(line_.EnableVoice());
  EXPECT_EQ(Saved("SelectedDevice"), "No modem");
}

}  // namespace
}  // namespace phonetest
