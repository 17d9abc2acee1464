// The call-time and dial-parameter windows' logic on real tables: call lengths asked and
// stored, the billing cycle's start and sums, the start day, emptying the call times, which
// dialogs keep the window open, and the dial-parameter row in use after the window closes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/phone/phone_dial_data.h"
#include "app/phone/phone_time.h"
#include "app/phone/tests/phone_fixture.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/rtl/clock.h"
#include "tablestore/components/store_table.h"

namespace phonetest {
namespace {

using app::TPhoneTimeLogic;

// The scripted interface that also runs a probe inside every one-line box, while it is up.
class ProbingUi : public ScriptedUi {
 public:
  // Runs before the scripted answer is handed out, so it sees the logic as it is while the caller
  // waits on its dialog. While unset it is skipped, and the boxes behave as in ScriptedUi.
  std::function<void()> Probe;
  bool InputLine(const std::string& Caption, const std::string& Prompt, std::string& Value,
                 int32_t MaxLength, TDialogPosition& Position) override {
    if (Probe) Probe();
    return ScriptedUi::InputLine(Caption, Prompt, Value, MaxLength, Position);
  }
  TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType,
                          TMsgDlgButtons Buttons) override {
    if (Probe) Probe();
    return ScriptedUi::MessageDlg(Msg, DlgType, Buttons);
  }
};

class PhoneTimeTest : public PhoneTest {
 protected:
  // The probing interface goes in after the base set-up and before the modules are made, so
  // dialogs opened from then on reach probing_ and not the fixture's own ui_.
  void SetUp() override {
    PhoneTest::SetUp();
    SetUi(&probing_);
    MakeModules();
  }
  // The base tears down while probing_ is still installed. The pointer is cleared last because
  // probing_ is a member and dies with the fixture.
  void TearDown() override {
    PhoneTest::TearDown();
    SetUi(nullptr);
  }
  // A PhoneTime row.
  void AddCall(TDateTime Date, int32_t Minutes, bool Weekday) {
    app::TStoreTable& times = *Phone().StorePhoneTime;
    // Opens the table on first use and leaves it open, so rows can be added before any logic
    // exists. Weekday is stored as given and is not worked out from Date; Husband and SeqNo are
    // not set here.
    if (!times.Active()) times.Open();
    times.Append();
    times.FieldByName("CallDate")->SetAsDateTime(Date);
    times.FieldByName("Minutes")->SetAsInteger(Minutes);
    times.FieldByName("Weekday")->SetAsBoolean(Weekday);
    times.Post();
  }
  struct Row {
    int32_t SeqNo;
    int32_t Minutes;
    bool Husband;
    bool Weekday;
    TDateTime CallDate;
    bool operator==(const Row&) const = default;
  };
  // Reads the rows with the index name cleared, so their order does not depend on the index the
  // logic has chosen, then puts that name back. The table must already be open, and the record
  // that was current is not restored.
  std::vector<Row> Rows() {
    app::TStoreTable& times = *Phone().StorePhoneTime;
    std::vector<Row> rows;
    std::string index = times.IndexName();
    times.SetIndexName("");
    for (times.First(); !times.Eof(); times.Next()) {
      rows.push_back(
          Row{times.FieldByName("SeqNo")->AsInteger(), times.FieldByName("Minutes")->AsInteger(),
              times.FieldByName("Husband")->AsBoolean(), times.FieldByName("Weekday")->AsBoolean(),
              times.FieldByName("CallDate")->AsDateTime()});
    }
    times.SetIndexName(index);
    return rows;
  }

  ProbingUi probing_;
  // Wednesday 12 March 2025.
  TScopedClock clock_{EncodeDate(2025, 3, 12) + 0.5};
};

TEST(PhoneTimeCycleTest, TheCycleStartsOnTheStartDayOfThisMonthOrTheMonthBefore) {
  struct Case {
    TDateTime today;
    int32_t startDay;
    TDateTime start;
  };
  // On 10 March a start day of 15 has not come yet, so the cycle began on 15 February; on 10
  // January the step back also crosses the year. The 0.9 shows that the time of day is dropped,
  // and a start day of 0 counts as the 1st. Day 28 exists in every month, so stepping back to
  // February still lands on a real date.
  const std::vector<Case> cases = {
      {EncodeDate(2025, 3, 10), 15, EncodeDate(2025, 2, 15)},
      {EncodeDate(2025, 3, 15) + 0.9, 15, EncodeDate(2025, 3, 15)},
      {EncodeDate(2025, 3, 20), 15, EncodeDate(2025, 3, 15)},
      {EncodeDate(2025, 3, 10), 0, EncodeDate(2025, 3, 1)},
      {EncodeDate(2025, 1, 10), 15, EncodeDate(2024, 12, 15)},
      {EncodeDate(2025, 3, 31), 28, EncodeDate(2025, 3, 28)},
      {EncodeDate(2024, 3, 1), 28, EncodeDate(2024, 2, 28)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DateToStr(c.today) + " " + std::to_string(c.startDay));
    EXPECT_EQ(TPhoneTimeLogic::CycleStart(c.today, c.startDay), c.start);
  }
}

TEST_F(PhoneTimeTest, EachAnswerIsOneCallUntilCancelled) {
  TPhoneTimeLogic logic(Phone());
  logic.FormCreate();
  EXPECT_TRUE(logic.Weekday());
  // One Addtime1Click uses up all three answers: 0 and 12 each store a row, and the cancel ends
  // the asking. A length of 0 is a valid call, not a way out.
  probing_.AnswerText("0");
  probing_.AnswerText("12");
  probing_.AnswerCancel();
  logic.Husband1Click();
  logic.Addtime1Click();
  // The clock stands at noon, yet the rows must hold the bare date, because Row compares CallDate
  // exactly.
  const TDateTime today = EncodeDate(2025, 3, 12);
  EXPECT_EQ(Rows(), (std::vector<Row>{{1, 0, false, true, today}, {2, 12, false, true, today}}));
  auto asked = probing_.CallsOf("InputLine");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].Text, "Give the length of the call");
  EXPECT_EQ(asked[0].Value, "0");
  // The third box starts out with 12, the length just accepted.
  EXPECT_EQ(asked[2].Value, "12");
  EXPECT_EQ(logic.StatusText(2), "12 total minutes");

  // Out of range is asked again; cancelling then adds nothing. A Saturday is no weekday.
  probing_.Calls.clear();
  logic.Set_call_date(EncodeDate(2025, 3, 8));
  EXPECT_FALSE(logic.Weekday());
  // 1441 is one above the highest length allowed. The next box shows the range in place of the
  // question.
  probing_.AnswerText("1441");
  probing_.AnswerCancel();
  logic.Addtime1Click();
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_EQ(probing_.CallsOf("InputLine").back().Text, "Must be >= 0 and <= 1440 ");
  probing_.AnswerText("7");
  probing_.AnswerCancel();
  logic.Addtime1Click();
  // SeqNo goes on from 2 to 3, so the refused and cancelled answers used up no number.
  EXPECT_EQ(Rows().back(), (Row{3, 7, false, false, EncodeDate(2025, 3, 8)}));
}

TEST_F(PhoneTimeTest, TheFirstActivationAsksOnceForTheCallLength) {
  TPhoneTimeLogic logic(Phone());
  logic.FormCreate();
  // Activation only reports that a start is due; the box opens in RunPendingStart. On the second
  // round the activation returns false and the count stays at 1.
  EXPECT_TRUE(logic.FormActivate());
  probing_.AnswerCancel();
  logic.RunPendingStart();
  EXPECT_EQ(probing_.CallsOf("InputLine").size(), 1u);
  EXPECT_FALSE(logic.FormActivate());
  logic.RunPendingStart();
  EXPECT_EQ(probing_.CallsOf("InputLine").size(), 1u);
}

TEST_F(PhoneTimeTest, SumsCountTheCycleWeekdaysApartAndEmptySumsShowTheirLabels) {
  // Must be stored before FormCreate, which takes the start day from the settings. With the clock
  // on 12 March the cycle starts on 10 March.
  general::AppIni->WriteInteger("Phone", "start_day", 10);
  AddCall(EncodeDate(2025, 3, 9), 100, true);  // before the cycle
  AddCall(EncodeDate(2025, 3, 10), 5, true);
  AddCall(EncodeDate(2025, 3, 11), 7, false);
  AddCall(EncodeDate(2025, 3, 12), 11, true);
  TPhoneTimeLogic logic(Phone());
  logic.FormCreate();
  EXPECT_EQ(logic.StartDay1.Caption(), "10 Start Day");
  EXPECT_TRUE(logic.GetSums1.Enabled());
  // Weekday minutes are 5 + 11 = 16 and the total is 5 + 7 + 11 = 23. The 11th is a Tuesday stored
  // with Weekday false, so the sum follows the stored flag and not the date.
  EXPECT_EQ(logic.StatusText(1), "16 weekday minutes");
  EXPECT_EQ(logic.StatusText(2), "23 total minutes");

  // Moved to the 12th, the cycle holds one call; to a later start day, none.
  probing_.AnswerText("12");
  logic.StartDay1Click(true);
  EXPECT_EQ(general::AppIni->ReadInteger("Phone", "start_day", 0), 12);
  logic.GetSums1Click();
  EXPECT_EQ(logic.StatusText(1), "11 weekday minutes");
  // Deleting the call of the 12th empties the cycle; the three older rows stay but lie before its
  // start. An empty sum then shows as no number at all, not as 0.
  Phone().StorePhoneTime->Last();
  Phone().StorePhoneTime->Delete();
  logic.GetSums1Click();
  EXPECT_EQ(logic.StatusText(1), " weekday minutes");
  EXPECT_EQ(logic.StatusText(2), " total minutes");
}

TEST_F(PhoneTimeTest, WithoutAStartDayNoSumsAreShownAndAnAnswerOutOfRangeChangesNothing) {
  TPhoneTimeLogic logic(Phone());
  logic.FormCreate();
  EXPECT_FALSE(logic.GetSums1.Enabled());
  EXPECT_EQ(logic.StartDay1.Caption(), "Start Day");
  EXPECT_EQ(logic.StatusText(1), "");
  // 29 is one above the highest start day, so the box comes up again and takes the cancel.
  probing_.AnswerText("29");
  probing_.AnswerCancel();
  logic.StartDay1Click(true);
  EXPECT_EQ(probing_.CallsOf("InputLine")[0].Text, "Give the start day of the billing cycle");
  EXPECT_EQ(logic.StartDay(), 0);
  EXPECT_FALSE(logic.GetSums1.Enabled());
  // The default of -1 comes back, which shows that the key was never written, not even as 0.
  EXPECT_EQ(general::AppIni->ReadInteger("Phone", "start_day", -1), -1);
}

TEST_F(PhoneTimeTest, AStoredStartDayOutOfRangeCountsAsNotSet) {
  for (int stored : {29, 45, -4}) {
    SCOPED_TRACE(stored);
    general::AppIni->WriteInteger("Phone", "start_day", stored);
    TPhoneTimeLogic logic(Phone());
    logic.FormCreate();
    EXPECT_EQ(logic.StartDay(), 0);
    EXPECT_EQ(logic.StartDay1.Caption(), "Start Day");
    EXPECT_FALSE(logic.GetSums1.Enabled());
    EXPECT_EQ(logic.StatusText(1), "");
  }
}

TEST_F(PhoneTimeTest, ItsOwnDialogsDoNotCloseTheWindow) {
  TPhoneTimeLogic logic(Phone());
  logic.FormCreate();
  std::vector<bool> closing;
  // Notes the answer once per box: the call length, the start day and the question before
  // emptying. The lambda refers to two locals while probing_ belongs to the fixture, so no box may
  // open once the test body has ended.
  probing_.Probe = [&] { closing.push_back(logic.CloseOnDeactivate()); };
  probing_.AnswerCancel();
  logic.Addtime1Click();
  probing_.AnswerCancel();
  logic.StartDay1Click(true);
  probing_.AnswerModal(mrNo);
  logic.EmptyTable1Click();
  EXPECT_EQ(closing, (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(logic.CloseOnDeactivate());
}

TEST_F(PhoneTimeTest, EmptyTableReopensTheTablesWhetherOrNotItEmptied) {
  AddCall(EncodeDate(2025, 3, 10), 5, true);
  TPhoneTimeLogic logic(Phone());
  logic.FormCreate();
  probing_.AnswerModal(mrYes);
  logic.EmptyTable1Click();
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(Phone().StorePhoneCodes->Active());
  // The last sequence number goes back to 0 along with the emptied table.
  EXPECT_EQ(Phone().LastSeqNo, 0);

  AddCall(EncodeDate(2025, 3, 10), 5, true);
  // A second table object holds PhoneTime open, which makes the emptying fail. It has no owner, so
  // the unique_ptr alone frees it, and the reset lets go of the table before the checks.
  auto held = std::make_unique<tablestore::TStoreTable>(nullptr);
  held->SetDatabaseName(Phone().DatabaseDirectory());
  held->SetTableName("PhoneTime");
  held->Open();
  probing_.AnswerModal(mrYes);
  logic.EmptyTable1Click();
  held.reset();
  auto boxes = probing_.CallsOf("MessageDlg");
  // Two questions, one per click, and then the error box of the failed second try. The tables must
  // be open again after it, with the one row still there.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].Code, mtError);
  EXPECT_TRUE(Phone().StorePhoneTime->Active());
  EXPECT_TRUE(Phone().StoreCountry->Active());
  EXPECT_EQ(Rows().size(), 1u);
  EXPECT_EQ(probing_.CallsOf("MessageDlg")[0].Text, "Empty Phone Time Table?");
}

using DialDataTest = PhoneTest;

TEST_F(DialDataTest, TheRowCurrentWhenTheWindowClosesIsInUse) {
  MakeModules();
  SetDialCodes({"Outside=9"});
  app::TPhoneDialDataLogic logic(Phone(), Telephony(), nullptr);
  logic.FormActivate();
  EXPECT_TRUE(Phone().StoreLocalPhone->Active());
  logic.AddSame1Click();
  EXPECT_TRUE(logic.AddSame1.Checked());
  // The edit is left unposted on purpose: closing must store it and take up row 2 with Outside 8.
  Phone().StorePhoneCodes->Edit();
  Phone().StorePhoneCodes->FieldByName("Outside")->SetAsString("8");
  logic.FormClose(nullptr);
  EXPECT_EQ(general::AppIni->ReadInteger("Phone", "Phone_ID", 0), 2);
  EXPECT_EQ(Phone().DialCodes().Outside, "8");
  EXPECT_FALSE(Phone().StorePhoneCodes->Active());
  EXPECT_FALSE(general::QuietFlag);

  // Reopened, the window stands on the row in use; another choice takes over on closing.
  logic.FormActivate();
  EXPECT_EQ(Phone().StorePhoneCodes->FieldByName("PhoneCodesID")->AsInteger(), 2);
  // Moving to the first row, with Outside 9, is the whole choice; closing makes it the one in use.
  Phone().StorePhoneCodes->First();
  logic.FormClose(nullptr);
  EXPECT_EQ(Phone().DialCodes().Outside, "9");
}

TEST_F(DialDataTest, TheModemChoiceIsOnlyStoredForTheNextStart) {
  line_.Devices = {"/dev/ttyACM0", "/dev/ttyUSB0"};
  // The device is stored before MakeModules, so Telephony starts out with ttyACM0. The later
  // choice changes the setting and the check mark, while DeviceName stays as it was.
  general::AppIni->WriteString("Phone", "SelectedDevice", "/dev/ttyACM0");
  MakeModules();
  app::TPhoneDialDataLogic logic(Phone(), Telephony(), nullptr);
  ui_.AnswerText("/dev/ttyUSB0");
  logic.SetupModem();
  EXPECT_TRUE(logic.Modem1.Checked());
  EXPECT_EQ(general::AppIni->ReadString("Phone", "SelectedDevice", ""), "/dev/ttyUSB0");
  EXPECT_EQ(Telephony().DeviceName, "/dev/ttyACM0");
}

}  // namespace
}  // namespace phonetest
