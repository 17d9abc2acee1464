#include "platform/devices/testing/recording_telephony.h"

#include <gtest/gtest.h>

#include "platform/ui/testing/scripted_ui.h"

using testing_support::TRecordingTelephony;

namespace {

TEST(RecordingTelephonyTest, RecordsTheLineAsTheModemWouldUseIt) {
  ScriptedUi ui;
  SetUi(&ui);
  TRecordingTelephony line;
  line.Devices = {"/dev/ttyACM0", "/dev/ttyUSB0"};
  ui.AnswerText("/dev/ttyUSB0");
  EXPECT_EQ(line.SelectDevice("Select a modem"), "/dev/ttyUSB0");
  EXPECT_EQ(line.SelectedDevice(), "") << "selecting changes nothing by itself";
  EXPECT_EQ(ui.CallsOf("ChooseFromList").size(), 1u);

  line.Dial("555-1234");
  line.SendTones("6789#");
  EXPECT_EQ(line.CallState(), TCallState::VoiceCall);
  line.SetEnableVoice(false);
  line.Dial("555-1234");
  line.SendTones("1234#");
  EXPECT_EQ(line.CallState(), TCallState::Dialing);
  // The second SendTones is logged as a call but adds no tones, because the line is in a data
  // call.
  EXPECT_EQ(line.TonesSent, std::vector<std::string>{"6789#"}) << "no tones in a data call";
  int notices = 0;
  line.OnCallState = [&] { ++notices; };
  line.SetCallState(TCallState::Failed, "Modem answered BUSY");
  EXPECT_EQ(notices, 1);
  line.CancelCall();
  line.WaitTicks(20);
  EXPECT_EQ(line.CallState(), TCallState::Idle);
  EXPECT_EQ(line.TicksWaited, 20);

  // Text here makes the next Dial throw. That Dial is still logged, as the last entry of the list
  // below shows.
  line.DialFailure = "Modem /dev/ttyUSB0 answered NO DIALTONE to ATDT5551234";
  EXPECT_THROW(line.Dial("5551234"), ETelephonyError);
  EXPECT_EQ(line.LastError(), line.DialFailure);

  std::vector<std::string> kinds;
  for (const auto& call : line.Calls) kinds.push_back(call.Kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"SelectDevice", "Dial", "SendTones", "Dial",
                                             "SendTones", "CancelCall", "WaitTicks", "Dial"}));
  EXPECT_TRUE(line.CallsOf("Dial")[0].Voice);
  EXPECT_FALSE(line.CallsOf("Dial")[1].Voice);
  // The scripted UI is local to this test, so it is unregistered before it goes.
  SetUi(nullptr);
}

}  // namespace
