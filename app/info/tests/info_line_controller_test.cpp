// The information window's logic on real tables over the recording telephone line: table and
// list modes with the menus they disable, the key list chosen by mouse or by Enter (never by the
// arrow keys alone), the find captions, the bold rule of the grid, the add loop with a file,
// changing keys and cross keys, moving a line first, dialing (busy redial, access calls, the
// automatic hang-up, hanging up on close), the date filter, and playing a sound through a
// stand-in player.
#include "app/info/info_line_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "app/info/tests/date_order.h"
#include "app/info/tests/info_window_fixture.h"
#include "general/date_utils.h"
#include "general/file_operations.h"
#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/launcher.h"
#include "general/settings_file.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"

namespace infotest {
namespace {

using app::TInfoLineLogic;
using app::TInfoRecordDialog;

// List items may be padded with blanks, so both ends are trimmed and the tests can compare with
// the bare keys.
std::vector<std::string> Trimmed(const std::vector<std::string>& Items) {
  std::vector<std::string> result;
  for (const std::string& item : Items) result.push_back(Trim(item));
  return result;
}

// Sets fields of the dialog's record ("Field=value" each) and posts it, as a user's OK does.
void FillRecord(app::TlumMemTable& Record, const std::vector<std::string>& Assignments) {
  // Fields that are not named keep what the dialog opened with, so a test can act as a user who
  // leaves them alone, while "Key2=" empties one. The text is split at the first equals sign, so a
  // value may contain others.
  Record.Edit();
  for (const std::string& assignment : Assignments) {
    const size_t at = assignment.find('=');
    Record.FieldByName(assignment.substr(0, at))->SetAsString(assignment.substr(at + 1));
  }
  Record.Post();
}

void WriteFile(const std::string& Name, const std::string& Text, bool Executable = false) {
  // The stream is a temporary and is closed at the end of this statement. The content is therefore
  // complete, and the file no longer open for writing, before a script is made executable and
  // started.
  std::ofstream(Name) << Text;
  if (Executable) ::chmod(Name.c_str(), 0755);
}

// Base of the window tests. ExpectTableMode checks the menus and controls that have to switch
// together, and GoTo puts the table on a line before a command is run on it.
class InfoLineTest : public InfoWindowTest {
 protected:
  // The menus the list mode disables, enabled or not.
  std::vector<bool> MenusEnabled() {
    TInfoLineLogic& logic = Logic();
    return {logic.Keys1.Enabled(), logic.Dialing1.Enabled(), logic.Filtering1.Enabled(),
            logic.Modify1.Enabled(), logic.Phone1.Enabled()};
  }
  // Grid and list exclude each other: the list box shows exactly when the grid, the navigator and
  // the search fields do not, and the five menus follow the grid. Checking both directions catches
  // a control that was switched one way only.
  void ExpectTableMode(bool Table) {
    TInfoLineLogic& logic = Logic();
    EXPECT_EQ(logic.TableMode(), Table);
    EXPECT_EQ(MenusEnabled(), std::vector<bool>(5, Table));
    EXPECT_EQ(host_.QueryItems, Table);
    EXPECT_EQ(logic.ListBox1.Visible(), !Table);
    EXPECT_EQ(logic.wwDBGrid1.Visible(), Table);
    for (app::TControl* control : {&logic.wwDBNavigator1, &logic.wwIncrementalSearch1,
                                   &logic.wwIncrementalSearch2, &logic.wwIncrementalSearch3}) {
      EXPECT_EQ(control->Visible(), Table) << control->Name();
    }
  }
  // Goes to line Line of the entry.
  void GoTo(const std::string& K1, const std::string& K2, const std::string& K3, int Line) {
    ASSERT_TRUE(Info().Info().FindKey({Variant(K1), Variant(K2), Variant(K3), Variant(Line)}));
  }
};

TEST_F(InfoLineTest, KeyListsSwitchModesAndChooseByClickOrEnterButNotByArrowKeys) {
  AddEntry("Alpha", "Beta", "Gamma", "text one");
  AddEntry("Alpha", "Beta", "Delta", "text two");
  AddEntry("Omega", "Psi", "Chi", "text three");
  TInfoLineLogic& logic = Logic();
  ExpectTableMode(true);

  // Lists the distinct first keys. Entry 0 is the BLANK row, so the keys count from 1, and the
  // status reports 2 items for a list of three rows.
  logic.FindKey1.Click();
  ExpectTableMode(false);
  EXPECT_EQ(Trimmed(view_.ListItems), (std::vector<std::string>{"BLANK", "Alpha", "Omega"}));
  EXPECT_EQ(view_.ListColumns, 4);
  EXPECT_EQ(LastStatus(), "Number of items is 2");
  EXPECT_TRUE(logic.FindKey1.Checked());

  // A click chooses at once.
  logic.KeyOk(1);
  EXPECT_EQ(Trimmed(view_.ListItems), (std::vector<std::string>{"BLANK", "Beta"}));
  EXPECT_EQ(LastStatus(), "Number of items is 1");

  // The query viewer's closing empties the work query; the list is still chosen from.
  Info().StoreQuery1().Close();
  // Enter on Beta goes one level further to the third keys. The closed query must not matter, so
  // the keys chosen so far cannot depend on it.
  logic.DoKeyDown(TInfoLineLogic::kKeyEnter, 1);
  EXPECT_EQ(Trimmed(view_.ListItems), (std::vector<std::string>{"BLANK", "Delta", "Gamma"}));

  // An arrow key moves the selection and fires a click, which chooses nothing.
  logic.DoKeyDown(TInfoLineLogic::kKeyOther, 2);
  // This is the click the arrow key sets off. The keyboard flag makes KeyOk ignore it; otherwise
  // moving through the list would choose the first item passed.
  logic.KeyOk(2);
  EXPECT_TRUE(logic.KeyboardFlag());
  ExpectTableMode(false);
  // Enter chooses although the flag is still set. Gamma is the last level, so the entry is found,
  // the window goes back to the table and the captions take the chosen keys.
  logic.DoKeyDown(TInfoLineLogic::kKeyEnter, 2);
  ExpectTableMode(true);
  EXPECT_EQ(Current(), "Alpha/Beta/Gamma/0");
  EXPECT_EQ(logic.FindPhone1.Caption(), "Find Alpha");
  EXPECT_EQ(logic.FindKey21.Caption(), "Find Beta");
  // Each key waited a tick with events handled.
  EXPECT_EQ(host_.EventWaits, (std::vector<int>{1, 1, 1}));

  // Escape neither chooses nor blocks the next click.
  logic.FindKey1.Click();
  logic.DoKeyDown(TInfoLineLogic::kKeyEscape, 1);
  // Escape has to leave the flag clear, or the next real click would be ignored like one from an
  // arrow key.
  EXPECT_FALSE(logic.KeyboardFlag());
  ExpectTableMode(false);
}

TEST_F(InfoLineTest, AWindowClosedDuringTheKeysWaitChoosesNothing) {
  AddEntry("Alpha", "Beta", "Gamma", "text");
  TInfoLineLogic& logic = Logic();
  logic.FindKey1.Click();
  // DoKeyDown handles events while it waits, so the user can close the window in the middle of it.
  // The handler plays that user.
  host_.DuringWait = [&logic] { logic.FormClose(); };
  logic.DoKeyDown(TInfoLineLogic::kKeyEnter, 1);
  EXPECT_EQ(host_.Forgets, 1);
  // Still the first level's list: nothing was chosen after the close.
  EXPECT_EQ(Trimmed(view_.ListItems), (std::vector<std::string>{"BLANK", "Alpha"}));
  // The choice of Alpha would have moved the list to the second level, so the level still being 1
  // shows that the key was dropped after the wait.
  EXPECT_EQ(Info().State().ListLevel, 1);
}

// With empty tables there is nothing to choose from, and a switch to list mode would leave the
// user with an empty list and disabled menus. The same command switches as soon as one entry
// exists.
TEST_F(InfoLineTest, ListsWithoutRowsStayInTableMode) {
  TInfoLineLogic& logic = Logic();
  logic.FindKey1.Click();
  ExpectTableMode(true);
  logic.Key3Find1.Click();
  ExpectTableMode(true);

  AddEntry("Alpha", "Beta", "Gamma", "text");
  logic.Key3Find1.Click();
  ExpectTableMode(false);
  // The list of whole entries uses one column, where the list of single keys above uses four.
  EXPECT_EQ(view_.ListColumns, 1);
  EXPECT_EQ(LastStatus(), "Choose a key. (This includes filtered out items.)");
}

TEST_F(InfoLineTest, FindCaptionsFollowTheKeys) {
  struct Case {
    std::string K1, K2;
    std::string Phone;
    bool PhoneOn;
    std::string Key2;
    bool Key2On;
  };
  // The second caption needs both keys. In the last row Key2 is set without Key1, and both items
  // fall back to their general captions and are disabled.
  const std::vector<Case> cases = {
      {"", "", "Find key2", false, "Find key3", false},
      {"Alpha", "", "Find Alpha", true, "Find key3", false},
      {"Alpha", "Beta", "Find Alpha", true, "Find Beta", true},
      {"", "Beta", "Find key2", false, "Find key3", false},
  };
  TInfoLineLogic& logic = Logic();
  for (const Case& c : cases) {
    // The keys are set straight in the state, without any entry in the tables, so the captions are
    // tested on the state alone.
    Info().State().K1 = c.K1;
    Info().State().K2 = c.K2;
    logic.UpdateFindCaptions();
    EXPECT_EQ(logic.FindPhone1.Caption(), c.Phone) << c.K1 << "|" << c.K2;
    EXPECT_EQ(logic.FindPhone1.Enabled(), c.PhoneOn) << c.K1 << "|" << c.K2;
    EXPECT_EQ(logic.FindKey21.Caption(), c.Key2) << c.K1 << "|" << c.K2;
    EXPECT_EQ(logic.FindKey21.Enabled(), c.Key2On) << c.K1 << "|" << c.K2;
  }
}

// A run of blanks inside the text marks a header, as its columns are padded. A blank or tab at the
// start rules it out, and so does a sentence that ends with a period and two blanks: the two
// "One." cases differ by a single blank there.
TEST(InfoLineBoldRule, HeaderLinesStandOut) {
  struct Case {
    const char* Text;
    bool Bold;
  };
  const Case cases[] = {
      {"Gamma                Beta                 Alpha               3/2/2025   N D", true},
      {"x   y", true},
      {"   indented   text", false},
      {"\tTabbed   text", false},
      {"One.  Two   three", false},
      {"One. Two   three", true},
      {"plain text", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TInfoLineLogic::BoldCell(c.Text), c.Bold) << "'" << c.Text << "'";
  }
}

TEST_F(InfoLineTest, AddLoopTakesTheChosenFileAndEndsWhenTheDialogIsCancelled) {
  const std::string file = dir_.file("notes.txt");
  WriteFile(file, "notes");
  // The record keeps the day of the file's time.
  const TDateTime fileDate = EncodeDate(2020, 5, 17);
  ASSERT_TRUE(general::SetFileDate(file, fileDate + EncodeTime(10, 0, 0, 0)));
  // The path becomes the text of the entry, and one longer than 76 characters would be cut into
  // several lines, which the row count below does not allow for.
  ASSERT_LE(file.size(), 76u);
  TInfoLineLogic& logic = Logic();

  // Queues the answer for the file question that the click on the next line asks.
  ui_.AnswerText(file);
  logic.File1.Click();
  EXPECT_TRUE(logic.File1.Checked());
  EXPECT_EQ(LastStatus(), "File name is: " + file);
  EXPECT_EQ(general::AppIni->ReadString("Info_section", "directory", ""), dir_.path().string());

  int pass = 0;
  std::string firstMemo;
  TDateTime firstDate = 0;
  // Plays the user of the add dialog: true is OK and false is Cancel. The first pass takes the
  // offered file, the second types a text of its own, and the third cancels, which ends the loop.
  view_.OnDialog = [&](TInfoRecordDialog Dialog) {
    EXPECT_EQ(Dialog, TInfoRecordDialog::Add);
    app::TlumMemTable& record = Info().lumTempInfo();
    ++pass;
    if (pass == 1) {
      firstMemo = record.FieldByName("Memo")->AsString();
      firstDate = record.FieldByName("Dates")->AsDateTime();
      // Memo is not touched here, so the path the dialog opened with becomes the text of the
      // entry.
      FillRecord(record, {"Key1=Files", "Key2=Docs", "Key3=Notes"});
      return true;
    }
    if (pass == 2) {
      FillRecord(record, {"Key1=Files", "Key2=Docs", "Key3=Second",
                          "Memo=  Line  with\r\ndouble   blanks  "});
      return true;
    }
    return false;
  };
  logic.Add1.Click();
  EXPECT_TRUE(logic.Add1.Checked());
  EXPECT_EQ(pass, 3);
  EXPECT_EQ(firstMemo, file);
  EXPECT_DOUBLE_EQ(firstDate, fileDate);
  // The chosen file is used up by the loop, so the item must not stay checked for a later add.
  EXPECT_FALSE(logic.File1.Checked());
  for (const auto& run : view_.Dialogs) EXPECT_EQ(run.Caption, "Record being added");

  const std::vector<std::string> lines = Lines();
  // Two entries with a header and one text line each; the cancelled third pass left nothing.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 18), "Files/Docs/Notes/0");
  EXPECT_EQ(lines[1], "Files/Docs/Notes/1 " + file);
  EXPECT_EQ(lines[2].substr(0, 19), "Files/Docs/Second/0");
  // The line break, the runs of blanks and the blanks at both ends have become single blanks or
  // gone.
  EXPECT_EQ(lines[3], "Files/Docs/Second/1 Line with double blanks");
  GoTo("Files", "Docs", "Notes", 1);
  EXPECT_DOUBLE_EQ(Info().Info().FieldByName("Dates")->AsDateTime(), fileDate);

  // Add One runs one pass; the next file-less add offers no file.
  pass = 10;
  view_.OnDialog = [&](TInfoRecordDialog) {
    ++pass;
    FillRecord(Info().lumTempInfo(), {"Key1=Files", "Key2=Docs", "Key3=Third"});
    return true;
  };
  logic.AddOne1.Click();
  EXPECT_EQ(pass, 11);
  // The new entry adds its header and no text line. Six rows would mean that the file of the
  // earlier add had been offered again.
  EXPECT_EQ(Lines().size(), 5u);
}

TEST_F(InfoLineTest, AddWithAKeyLeftEmptyAsksAgainKeepingWhatWasTyped) {
  TInfoLineLogic& logic = Logic();
  // One opening of the dialog: what it should show first, then what the user does with it.
  struct Pass {
    std::vector<std::string> Fill;  // what the user types into the dialog
    std::string Memo;               // the text the dialog shows when it opens
  };
  const std::string memo = "John lives at 5 Elm street";
  // Key1 is left out at first, then filled with blanks, which count as empty too, and only the
  // third time with a real key. The memo typed once has to come back in the later dialogs.
  const std::vector<Pass> passes = {
      {{"Key2=Smith", "Key3=John", "Memo=" + memo}, ""},
      {{"Key1=  "}, memo},
      {{"Key1=Friends"}, memo},
  };
  size_t pass = 0;
  view_.OnDialog = [&](TInfoRecordDialog) {
    // Cancels a dialog beyond the planned ones, so a loop that does not stop is ended and the list
    // is not read past its end.
    if (pass == passes.size()) return false;
    app::TlumMemTable& record = Info().lumTempInfo();
    SCOPED_TRACE(pass);
    EXPECT_TRUE(general::IsBlank(record.FieldByName("Key1")->AsString()));
    EXPECT_EQ(record.FieldByName("Memo")->AsString(), passes[pass].Memo);
    if (pass > 0) EXPECT_EQ(record.FieldByName("Key3")->AsString(), "John");
    FillRecord(record, passes[pass++].Fill);
    return true;
  };
  logic.AddOne1.Click();
  EXPECT_EQ(pass, passes.size());
  const auto errors = ui_.CallsOf("MessageDlg");
  ASSERT_EQ(errors.size(), 2u);
  for (const UiCall& error : errors) {
    // The text up to the first carriage return is the fixed message; what follows it is not
    // compared.
    EXPECT_EQ(error.Text.substr(0, error.Text.find('\r')), TInfoLineLogic::kMissingKeyMessage);
  }
  const std::vector<std::string> lines = Lines();
  // The two refused attempts must not leave rows behind: there is one header and one line, with
  // the text from the first attempt.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Friends/Smith/John/1 " + memo);

  // Cancelling the dialog that asks again adds nothing.
  pass = 0;
  view_.OnDialog = [&](TInfoRecordDialog) {
    // The first dialog is accepted with an empty Key2, so it has to open once more; the second
    // time it is cancelled, which gives up the whole add.
    if (pass++ > 0) return false;
    FillRecord(Info().lumTempInfo(), {"Key1=Friends", "Key2=", "Key3=Jane", "Memo=Jane"});
    return true;
  };
  logic.AddOne1.Click();
  EXPECT_EQ(pass, 2u);
  EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(InfoLineTest, ChangeKeysAndCrossRunTheirDialogsUnderTheirCaptions) {
  AddCountry("FR", "France", "33");
  AddEntry("Alpha", "Beta", "Gamma", "hello");
  TInfoLineLogic& logic = Logic();

  view_.OnDialog = [&](TInfoRecordDialog Dialog) {
    EXPECT_EQ(Dialog, TInfoRecordDialog::Change);
    // Only Key3 is typed. Key1 and Key2 keep the values the dialog opened with, so the entry stays
    // in its group.
    FillRecord(Info().lumTempInfo(), {"Key3=Gamma2"});
    return true;
  };
  logic.Changekeys1.Click();
  ASSERT_EQ(view_.Dialogs.size(), 1u);
  EXPECT_EQ(view_.Dialogs[0].Caption, "Record being changed");
  // Closing a dialog brings the window to the front again and so activates it. The flag marks that
  // activation as one to pass over.
  EXPECT_TRUE(logic.SkipActivation());
  EXPECT_EQ(Current(), "Alpha/Beta/Gamma2/0");
  EXPECT_EQ(logic.FindKey21.Caption(), "Find Beta");

  // The activation after the dialog is skipped, and only that one.
  logic.FormActivate();
  EXPECT_FALSE(logic.SkipActivation());

  // With a country set, its name is added to the caption. This dialog is cancelled, and the entry
  // must keep the keys it has.
  Info().CountryCode() = "FR";
  view_.OnDialog = [](TInfoRecordDialog) { return false; };
  logic.Changekeys1.Click();
  EXPECT_EQ(view_.Dialogs.back().Caption, "Record being changed France");
  EXPECT_EQ(Current(), "Alpha/Beta/Gamma2/0");

  view_.OnDialog = [&](TInfoRecordDialog Dialog) {
    // The cross command uses the same dialog as the key change and differs in its caption and in
    // what is done with the record.
    EXPECT_EQ(Dialog, TInfoRecordDialog::Change);
    FillRecord(Info().lumTempInfo(), {"Key1=Links", "Key2=Greek", "Key3=Letter"});
    return true;
  };
  logic.Cross1.Click();
  EXPECT_EQ(view_.Dialogs.back().Caption, "Enter Cross key");
  // The typed keys become a path of their own, whose Cross3 field names the entry the window stood
  // on.
  EXPECT_TRUE(Info().Ukey3().FindKey({Variant("Links"), Variant("Greek"), Variant("Letter")}));
  EXPECT_EQ(Info().Ukey3().FieldByName("Cross3")->AsString(), "Gamma2");
  // The window's keys are back on the entry.
  EXPECT_EQ(Info().State().K1 + "/" + Info().State().K2 + "/" + Info().State().K3,
            "Alpha/Beta/Gamma2");
}

TEST_F(InfoLineTest, FirstLineMovesOnlyALineBelowTheFirst) {
  std::string text;
  for (char letter : std::string("abcde")) text += std::string(70, letter) + " ";
  AddEntry("K", "L", "M", text);
  TInfoLineLogic& logic = Logic();
  for (int line : {0, 1}) {
    GoTo("K", "L", "M", line);
    logic.FirstLine1.Click();
  }
  EXPECT_EQ(Shown("info"), (std::vector<std::string>{"This line is already the first line!",
                                                     "This line is already the first line!"}));
  GoTo("K", "L", "M", 5);
  logic.FirstLine1.Click();
  // Moving the line ends with the date filter off, and the item and the caption have to say so.
  EXPECT_FALSE(logic.SetFilter1.Checked());
  EXPECT_EQ(logic.DateButton.Caption(), "No Date Filter");
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  // Line e has come from 5 to 1 and a has moved down to 2, while the header and the five lines are
  // still six rows.
  EXPECT_EQ(lines[1], "K/L/M/1 " + std::string(70, 'e'));
  EXPECT_EQ(lines[2], "K/L/M/2 " + std::string(70, 'a'));
}

TEST_F(InfoLineTest, DialFirstWithoutALineOneDialsNothing) {
  AddEntry("Nil", "No", "Text", "");
  TInfoLineLogic& logic = Logic();
  GoTo("Nil", "No", "Text", 0);
  logic.DialFirst1.Click();
  EXPECT_EQ(LastStatus(), "Not a valid phone number!");
  EXPECT_TRUE(line_.CallsOf("Dial").empty());
  // No call was placed, so there is nothing to hang up and the item stays disabled.
  EXPECT_FALSE(logic.HangUp1.Enabled());
}

TEST_F(InfoLineTest, VoiceDialStartsTheAutomaticHangUpAndEnablesTheCodeItems) {
  AddEntry("Bob", "Home", "Phone", "555-1234 evenings");
  TInfoLineLogic& logic = Logic();
  EXPECT_FALSE(logic.DialCode1.Enabled());
  logic.DialFirst1.Click();
  const auto dials = line_.CallsOf("Dial");
  ASSERT_EQ(dials.size(), 1u);
  // A voice call leaves the line usable for tones, which is why the code items below become
  // available after it.
  EXPECT_TRUE(dials[0].Voice);
  EXPECT_EQ(host_.PrepareDials, 1);
  for (app::TMenuItem* item :
       {&logic.DialCode1, &logic.DialBeeper1, &logic.DialHome1, &logic.One1, &logic.DialFirstCode1,
        &logic.DialSecondCode1, &logic.DialThirdCode1}) {
    EXPECT_TRUE(item->Enabled()) << item->Name();
  }
  // With the timed hang-up the call ends by itself after five seconds.
  EXPECT_FALSE(logic.HangUp1.Enabled());
  EXPECT_TRUE(logic.Timer1().Active());
  // The hang-up adds its words to what the panel shows, so the test puts a number there first.
  host_.Panel1 = "555-1234";
  // Earlier steps may have cancelled calls already, so the test looks for a rise in the count and
  // not for a fixed number.
  const size_t cancels = line_.CallsOf("CancelCall").size();
  EXPECT_EQ(timers_.FireInterval(TInfoLineLogic::kHangUpMs), 1);
  EXPECT_GT(line_.CallsOf("CancelCall").size(), cancels);
  EXPECT_FALSE(logic.Timer1().Active());
  EXPECT_FALSE(logic.DialCode1.Enabled());
  EXPECT_EQ(host_.Panel1, "555-1234 hung up");

  // The code items send a token of the line as tones (after a wait without events).
  logic.DialFirst1.Click();
  // The second call has to be up for tones to be sent. The window stands on the header, so the
  // code item must take its token from the text line below it.
  GoTo("Bob", "Home", "Phone", 0);
  timers_.Waits.clear();
  logic.DialFirstCode1.Click();
  EXPECT_EQ(timers_.Waits, (std::vector<int32_t>{TInfoLineLogic::kCodeTicks}));
  // The first token is the number itself, sent without its hyphen, while the status shows it as
  // written.
  EXPECT_EQ(line_.TonesSent, (std::vector<std::string>{"5551234"}));
  EXPECT_EQ(LastStatus(), "555-1234 dialed");
}

TEST_F(InfoLineTest, BusyPlacesADataCallWithoutCodeItemsOrTimedHangUp) {
  AddEntry("Bob", "Home", "Phone", "555-1234 evenings");
  TInfoLineLogic& logic = Logic();
  EXPECT_TRUE(logic.TimerHangup1.Checked());
  // Busy and the timed hang-up exclude each other: a call that is redialed while busy cannot be
  // ended after five seconds. Checking one clears the other.
  logic.Busy1.Click();
  EXPECT_TRUE(Telephony().BusyRedialOption);
  // Timer Hang up ends as the opposite of Busy.
  EXPECT_FALSE(logic.TimerHangup1.Checked());
  GoTo("Bob", "Home", "Phone", 0);
  logic.DialFirst1.Click();
  const auto dials = line_.CallsOf("Dial");
  ASSERT_EQ(dials.size(), 1u);
  // A data call carries no tones sent by hand, so the code items stay off, and without the timer
  // the user needs Hang Up to end it.
  EXPECT_FALSE(dials[0].Voice);
  EXPECT_EQ(host_.PrepareDials, 0);
  EXPECT_FALSE(logic.DialCode1.Enabled());
  EXPECT_FALSE(logic.Timer1().Active());
  EXPECT_TRUE(logic.HangUp1.Enabled());

  // Hanging up clears Busy and its redial option.
  logic.HangUp1.Click();
  EXPECT_FALSE(logic.Busy1.Checked());
  EXPECT_FALSE(Telephony().BusyRedialOption);
  // The dialer was not prepared for the data call; that happens at the hang-up, when the busy
  // options are withdrawn.
  EXPECT_EQ(host_.PrepareDials, 1);
  EXPECT_FALSE(logic.HangUp1.Enabled());
  EXPECT_TRUE(logic.HangUp1.Checked());
}

TEST_F(InfoLineTest, DialAccessThenDialFirstSendsTheNumberAsTones) {
  // Sets up the access code that the hint shows and that Dial Access sends.
  SetDialCodes({"Access=9"});
  AddEntry("Bob", "Home", "Phone", "555-1234 evenings");
  TInfoLineLogic& logic = Logic();
  EXPECT_EQ(logic.DialAccess1.Hint(), "Dials the access code: 9");
  logic.DialAccess1.Click();
  auto dials = line_.CallsOf("Dial");
  ASSERT_EQ(dials.size(), 1u);
  EXPECT_EQ(dials[0].Text, "9");
  EXPECT_TRUE(dials[0].Voice);
  // The access call waits for a number to follow, so it has to stay up and can be ended by hand.
  EXPECT_TRUE(logic.HangUp1.Enabled());

  GoTo("Bob", "Home", "Phone", 0);
  const size_t cancels = line_.CallsOf("CancelCall").size();
  logic.DialFirst1.Click();
  // There is still a single call and no further cancel: with the access call up, the number goes
  // over it as tones instead of starting a call of its own.
  EXPECT_EQ(line_.CallsOf("Dial").size(), 1u);
  EXPECT_EQ(line_.CallsOf("CancelCall").size(), cancels);
  EXPECT_EQ(line_.TonesSent, (std::vector<std::string>{"5551234"}));
  EXPECT_EQ(LastStatus(), "555-1234 dialed");
}

TEST_F(InfoLineTest, ClosingWithACallUpHangsUp) {
  AddEntry("Bob", "Home", "Phone", "555-1234 evenings");
  TInfoLineLogic& logic = Logic();
  // With the timed hang-up switched off, the call stays up until something ends it, so it is still
  // there when the window closes.
  logic.TimerHangup1.Click();
  EXPECT_FALSE(logic.TimerHangup1.Checked());
  logic.DialFirst1.Click();
  ASSERT_TRUE(logic.HangUp1.Enabled());
  const size_t cancels = line_.CallsOf("CancelCall").size();
  logic.FormClose();
  EXPECT_GT(line_.CallsOf("CancelCall").size(), cancels);
  EXPECT_FALSE(logic.HangUp1.Enabled());
  EXPECT_EQ(host_.Forgets, 1);
  // Closing also resets the filter dialog, so the next window does not start with a filter nobody
  // sees.
  EXPECT_EQ(view_.FilterResets, 1);
  // The old keys are the window's last keys.
  EXPECT_EQ(Info().State().O3, "Phone");
}

TEST_F(InfoLineTest, DateFilterCaptionsTypedDatesAndSetFilter) {
  AddEntry("Old", "Entry", "One", "old", EncodeDate(2024, 12, 1));
  AddEntry("New", "Entry", "Two", "new", EncodeDate(2025, 2, 1));
  TInfoLineLogic& logic = Logic();
  EXPECT_EQ(logic.DateButton.Caption(), "No Date Filter");
  EXPECT_DOUBLE_EQ(view_.Picker, Today);

  view_.Picker = EncodeDate(2025, 1, 15);
  logic.Dates1.Click();
  // The click takes the date from the picker; the caption shows it in the current date format.
  EXPECT_DOUBLE_EQ(Info().State().DateFilter, EncodeDate(2025, 1, 15));
  EXPECT_EQ(logic.DateButton.Caption(), DateToStr(EncodeDate(2025, 1, 15)));
  // A click on the form resets the caption but not the chosen date, as the filter set next still
  // works from 15 January.
  logic.FormClick();
  EXPECT_EQ(logic.DateButton.Caption(), "No Date Filter");

  logic.SetFilter1.Click();
  EXPECT_TRUE(Info().Info().Filtered());
  EXPECT_EQ(logic.DateButton.Caption(), "Date filter:");
  int shown = 0;
  for (Info().Info().First(); !Info().Info().Eof(); Info().Info().Next()) {
    EXPECT_EQ(Info().Info().FieldByName("Key1")->AsString(), "New");
    ++shown;
  }
  // The header and the line of the February entry pass; the December entry lies before the filter
  // date.
  EXPECT_EQ(shown, 2);

  logic.SetFilter1.Click();
  EXPECT_FALSE(Info().Info().Filtered());
  EXPECT_EQ(logic.DateButton.Caption(), "No Date Filter");

  // A typed text that does not read as a date is refused with a message and changes nothing:
  // the filter never moves to a date nobody typed.
  const TDateTime working = logic.WorkingDate();
  const TDateTime filter = Info().State().DateFilter;
  ui_.Calls.clear();
  logic.UserInput("31/31/31x");
  EXPECT_DOUBLE_EQ(logic.WorkingDate(), working);
  EXPECT_DOUBLE_EQ(Info().State().DateFilter, filter);
  const auto refusals = ui_.CallsOf("MessageDlg");
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].Text.find("Invalid date! 31/31/31x"), std::string::npos)
      << refusals[0].Text;
  // Reset so that the refusal above does not reach into the valid date that follows.
  general::ErrorFlag = false;
  const TDateTime typed = EncodeDate(2024, 6, 1);
  logic.UserInput(DateToStr(typed));
  EXPECT_DOUBLE_EQ(logic.WorkingDate(), typed);
  EXPECT_DOUBLE_EQ(view_.Picker, typed);

  // The second click on the item takes the filter date away, which the state holds as 0.
  logic.Dates1.Click();
  EXPECT_EQ(Info().State().DateFilter, 0);
  EXPECT_EQ(logic.DateButton.Caption(), "No Date Filter");
}

TEST_F(InfoLineTest, ATypedDateFilterKeepsItsDayWhenTheOrderOfDatesChanges) {
  TInfoLineLogic& logic = Logic();
  struct Case {
    // The order of dates while the text is typed and the order when the filter is set are
    // separate, because the switch between them is what must not turn the third of May into the
    // fifth of March.
    bool typedDayFirst;
    const char* typed;
    bool usedDayFirst;
    TDateTime kept;  // 0: refused as typed, the filter as it was
  };
  const Case cases[] = {
      {true, "03/05/2026", false, EncodeDate(2026, 5, 3)},
      {true, "25/12/2026", false, EncodeDate(2026, 12, 25)},
      {false, "03/05/2026", true, EncodeDate(2026, 3, 5)},
      {false, "12/25/2026", true, EncodeDate(2026, 12, 25)},
      {false, "25/12/2026", true, 0},
      {true, "12/25/2026", false, 0},
  };
  // Carries the last accepted date from case to case. The two refused texts, with 25 in the place
  // of the month, must leave the filter at 25 December from the cases before, so the order of the
  // cases matters.
  TDateTime filter = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) +
                 (c.typedDayFirst ? " typed day first" : " typed month first"));
    ui_.Calls.clear();
    general::ErrorFlag = false;
    ShowDatesDayFirst(c.typedDayFirst);
    logic.UserInput(c.typed);
    if (c.kept != 0) filter = c.kept;
    EXPECT_EQ(ui_.CallsOf("MessageDlg").size(), c.kept == 0 ? 1u : 0u);
    // The order switched, then Set Filter: the filter is the day typed.
    ShowDatesDayFirst(c.usedDayFirst);
    // The item has to be off at this point, since a click switches it over; the second click below
    // turns it off again for the next case.
    ASSERT_FALSE(logic.SetFilter1.Checked());
    logic.SetFilter1.Click();
    // The filter is compared as text with the date written as an SQL literal, so the display order
    // in force has no part in it.
    EXPECT_EQ(Info().Info().Filter(), "Dates >= " + general::DateSqlLiteral(filter));
    logic.SetFilter1.Click();
  }
  general::ErrorFlag = false;
  // The date order is shared by the whole program, so it is put back for the tests that follow.
  ShowDatesDayFirst(false);
}

// Sets up an entry that names a sound file and a small shell script in the place of the player, so
// tests can choose whether playing goes on or fails.
class InfoLinePlayTest : public InfoLineTest {
 protected:
  // An entry whose line 1 names the sound file, and the player program.
  TInfoLineLogic& Prepare(const std::string& Script) {
    sound_ = dir_.file("tune.wav");
    WriteFile(sound_, "RIFF");
    AddEntry("Sound", "Tune", "One", sound_);
    GoTo("Sound", "Tune", "One", 0);
    TInfoLineLogic& logic = Logic();
    // An empty script leaves the player program alone, for the test that names one itself.
    if (!Script.empty()) {
      const std::string player = dir_.file("player.sh");
      WriteFile(player, "#!/bin/sh\n" + Script + "\n", true);
      logic.Player().Program = player;
    }
    return logic;
  }
  std::string sound_;
};

TEST_F(InfoLinePlayTest, PlayShowsTheBarUntilStopped) {
  // exec puts sleep in the place of the shell, so the process id the player knows is the sleeping
  // process itself. Without it, stopping the shell could leave the sleep behind.
  TInfoLineLogic& logic = Prepare("exec sleep 600");
  logic.Play1.Click();
  EXPECT_TRUE(logic.Play1.Checked());
  EXPECT_TRUE(logic.MediaPlayer1.Visible());
  EXPECT_EQ(logic.MediaPlayer1.Caption(), sound_);
  const pid_t pid = logic.Player().Pid();
  ASSERT_GT(pid, 0);
  logic.StopPlaying();
  EXPECT_FALSE(logic.MediaPlayer1.Visible());
  EXPECT_FALSE(logic.Player().Running());
  // The process is gone and collected.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(InfoLinePlayTest, AnErrorExitReportsCannotPlay) {
  TInfoLineLogic& logic = Prepare("exit 3");
  logic.Play1.Click();
  ASSERT_TRUE(logic.Player().Running());
  siginfo_t info{};
  // Waits for the script to end but, with WNOWAIT, leaves its exit status in place. The player's
  // own poll then finds it, without the test depending on how fast the script runs.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(logic.Player().Pid()), &info, WEXITED | WNOWAIT), 0);
  // One timer answers to the poll interval; its tick reads the exit status, hides the bar and
  // reports the error.
  EXPECT_EQ(timers_.FireInterval(TInfoLineLogic::kPlayerPollMs), 1);
  EXPECT_FALSE(logic.MediaPlayer1.Visible());
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Cannot play " + sound_}));
}

TEST_F(InfoLinePlayTest, APlayerThatCannotStartOrAMissingFileIsReported) {
  TInfoLineLogic& logic = Prepare("");
  // The sound file exists and the program does not, so this failure comes from the start and needs
  // no poll.
  logic.Player().Program = dir_.file("no-such-player");
  logic.Play1.Click();
  EXPECT_FALSE(logic.MediaPlayer1.Visible());
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Cannot play " + sound_}));

  AddEntry("Sound", "Tune", "Two", dir_.file("missing.wav"));
  GoTo("Sound", "Tune", "Two", 0);
  logic.Play1.Click();
  // A missing sound file is found before the player is tried, so it gives a plain message naming
  // the file and not the error of a failed start.
  EXPECT_EQ(Shown("message"),
            (std::vector<std::string>{"Cannot find file " + dir_.file("missing.wav")}));
  EXPECT_FALSE(logic.MediaPlayer1.Visible());
}

TEST_F(InfoLineTest, ActivationSetsTheDialHintFromTheGroupsCountry) {
  AddCountry("FR", "France", "33");
  // The code is set while the entry is added, so that it is stored with the group, and cleared
  // afterwards. FormActivate must then fetch it from the table and cannot just find it still set.
  Info().CountryCode() = "FR";
  AddEntry("Paris", "Office", "Desk", "0123 456");
  Info().CountryCode().clear();
  TInfoLineLogic& logic = Logic();
  logic.FormActivate();
  EXPECT_FALSE(logic.ViewPhone1.Enabled());
  EXPECT_EQ(Info().CountryCode(), "FR");
  EXPECT_EQ(logic.DialFirst1.Hint(), "Dial the first phone number in the line for: France");

  // No path has this key, so the country of the group before has to be dropped; a stale one would
  // put the wrong country into the dial hint.
  Info().State().K1 = "Nowhere";
  logic.FormActivate();
  EXPECT_EQ(Info().CountryCode(), "");
  EXPECT_EQ(logic.DialFirst1.Hint(), "Dial the first phone number in the line");
}

}  // namespace
}  // namespace infotest

namespace infotest {
namespace {

// The questions a command asks, in order.
std::vector<std::string> Questions(const ScriptedUi& Ui) {
  std::vector<std::string> questions;
  for (const UiCall& call : Ui.CallsOf("MessageDlg")) {
    // Only confirmations count, so messages and errors shown by the same command do not disturb
    // the comparison.
    if (call.Code == mtConfirmation) questions.push_back(call.Text);
  }
  return questions;
}

class InfoLineCommandsTest : public InfoLineTest {};

TEST_F(InfoLineCommandsTest, QuestionsAskTheirTextsAndNoChangesNothing) {
  AddCountry("FR", "France", "33");
  AddEntry("Alpha", "Beta", "Gamma", "first line");
  TInfoLineLogic& logic = Logic();
  // The line matters: on a text line Delete Line asks about that line, naming the path with Key3
  // first, while on the header it asks about the whole key.
  GoTo("Alpha", "Beta", "Gamma", 1);
  const std::string path = "Gamma; Beta; Alpha";
  Info().CountryCode() = "FR";
  struct Case {
    app::TMenuItem* Item;
    std::string Question;
  };
  const std::vector<Case> cases = {
      {&logic.DeleteKey1, "Do you wish to delete this key?"},
      {&logic.DeleteLine1, "Deleting this line: " + path},
      {&logic.DeleteRest1, "Deleting rest of line: " + path},
      {&logic.AllAges1, "Get all ages?"},
      {&logic.ChangeFileDate1, "Change the date of first line to " + DateToStr(Today) + "?"},
      {&logic.Country1, "Use country: FR\rFrance"},
      {&logic.EmptyPhone1, "Empty the phone book table?"},
  };
  for (const Case& c : cases) {
    // Cleared for each command, so the list compared below holds the questions of that command
    // alone.
    ui_.Calls.clear();
    ui_.AnswerModal(mrNo);
    c.Item->Click();
    EXPECT_EQ(Questions(ui_), std::vector<std::string>{c.Question}) << c.Item->Name();
  }
  // The menu items that ask before they switch must stay unchecked after a no, and the two rows of
  // the entry must still be there.
  EXPECT_FALSE(logic.AllAges1.Checked());
  EXPECT_FALSE(logic.Country1.Checked());
  EXPECT_EQ(LastStatus(), "");
  EXPECT_EQ(Lines().size(), 2u);

  // On a header line, Delete Line asks as Delete Key does.
  GoTo("Alpha", "Beta", "Gamma", 0);
  ui_.Calls.clear();
  ui_.AnswerModal(mrNo);
  logic.DeleteLine1.Click();
  EXPECT_EQ(Questions(ui_), std::vector<std::string>{"Do you wish to delete this key?"});

  // Yes to the country stores it for the group.
  ui_.AnswerModal(mrYes);
  logic.Country1.Click();
  EXPECT_TRUE(logic.Country1.Checked());
  // The country is stored on the path row of the group, the place from which an activation reads
  // it back.
  ASSERT_TRUE(Info().Ukey3().FindKey({Variant("Alpha"), Variant("Beta")}));
  EXPECT_EQ(Trim(Info().Ukey3().FieldByName("CountryCode")->AsString()), "FR");

  // Without a country the countries window opens instead.
  Info().CountryCode().clear();
  logic.Country1.Click();
  EXPECT_EQ(host_.Countries, 1);
}

TEST_F(InfoLineCommandsTest, PhoneBookIsFilledViewedAndEmptied) {
  AddEntry("Friends", "Bob", "Home", "555-1234 evenings");
  TInfoLineLogic& logic = Logic();
  logic.FormActivate();
  // The phone book is still empty at this point, so there is nothing to view until an entry has
  // been added.
  EXPECT_FALSE(logic.ViewPhone1.Enabled());
  GoTo("Friends", "Bob", "Home", 0);
  logic.AddtoPhone1.Click();
  EXPECT_TRUE(logic.ViewPhone1.Enabled());
  logic.ViewPhone1.Click();
  EXPECT_EQ(view_.TextTitle, "Phone Book Table");
  EXPECT_EQ(view_.TextSize, 8);
  bool listed = false;
  for (const std::string& line : view_.TextLines) {
    // The listing contains other lines and padding, so it is enough that one of the lines contains
    // the text of the entry.
    listed = listed || line.find("555-1234 evenings") != std::string::npos;
  }
  EXPECT_TRUE(listed);
  const std::string book = Info().State().PhoneBookPath;
  ASSERT_TRUE(general::FileExists(book));

  logic.PhoneTable1.Click();
  EXPECT_TRUE(logic.wwDBGrid2.Visible());
  EXPECT_TRUE(logic.wwDBNavigator2.Visible());

  ui_.AnswerModal(mrYes);
  logic.EmptyPhone1.Click();
  // Emptying takes the rows out of the table and disables viewing. The text file made by the
  // viewing is kept under the extension .bak, so its own name is free again.
  EXPECT_TRUE(Info().Phone().IsEmpty());
  EXPECT_FALSE(logic.ViewPhone1.Enabled());
  EXPECT_FALSE(general::FileExists(book));
  EXPECT_TRUE(general::FileExists(general::ChangeFileExt(book, ".bak")));

  // Deactivation hides the phone grid again.
  logic.CloseButtonClick();
  EXPECT_FALSE(logic.wwDBGrid2.Visible());
  EXPECT_FALSE(logic.PhoneTable1.Checked());
}

TEST_F(InfoLineCommandsTest, FieldsDefShowsTheFieldListUntilTheWindowIsLeft) {
  TInfoLineLogic& logic = Logic();
  logic.FieldsDef1.Click();
  EXPECT_TRUE(logic.FieldsDef1.Checked());
  EXPECT_TRUE(logic.Memo1.Visible());
  // The name of a field of the Info table has to appear, which shows that the memo was filled and
  // not merely made visible.
  EXPECT_NE(logic.Memo1.Text().find("Text_"), std::string::npos);
  EXPECT_EQ(general::CurrentMenuItem, &logic.FieldsDef1);
  // Opening the help leaves the field list: the memo is hidden and emptied, and the global pointer
  // to the menu item is cleared with it.
  logic.Help2.Click();
  EXPECT_FALSE(logic.Memo1.Visible());
  EXPECT_EQ(logic.Memo1.Text(), "");
  EXPECT_FALSE(logic.FieldsDef1.Checked());
  EXPECT_EQ(general::CurrentMenuItem, nullptr);
  EXPECT_EQ(host_.Helps, 1);
}

TEST_F(InfoLineCommandsTest, KeywordDialogsChooseTheSearchMode) {
  AddEntry("Cars", "Red", "Fast", "a quick car");
  AddEntry("Cars", "Blue", "Slow", "a slow car");
  AddEntry("Boats", "Red", "Sail", "wind and water");
  TInfoLineLogic& logic = Logic();
  view_.OnDialog = [&](TInfoRecordDialog Dialog) {
    EXPECT_EQ(Dialog, TInfoRecordDialog::KeywordAnd);
    // AnyKey is emptied, so the search goes by the two named levels. Cars alone has two entries
    // and Red alone has two; just one has both, which with the row at index 0 makes two items.
    FillRecord(Info().lumTempKeys(), {"AnyKey=", "Key1=Cars", "Key2=Red"});
    return true;
  };
  logic.KeywordAND1.Click();
  EXPECT_EQ(view_.Dialogs.back().Caption, "Select keywords to find.  Uses AND to find all.");
  EXPECT_TRUE(logic.KeywordAND1.Checked());
  EXPECT_FALSE(Info().State().KeywordOr);
  EXPECT_EQ(view_.ListColumns, 1);
  ASSERT_EQ(view_.ListItems.size(), 2u);
  EXPECT_NE(view_.ListItems[1].find("Fast"), std::string::npos);

  view_.OnDialog = [&](TInfoRecordDialog Dialog) {
    EXPECT_EQ(Dialog, TInfoRecordDialog::KeywordOr);
    // The record still holds the keys of the search before, so they are emptied here. Red is then
    // found under both Cars and Boats, which makes three items.
    FillRecord(Info().lumTempKeys(), {"AnyKey=Red", "Key1=", "Key2="});
    return true;
  };
  logic.KeywordOR1.Click();
  EXPECT_EQ(view_.Dialogs.back().Caption, "Select keywords to find. Uses OR to find any.");
  EXPECT_TRUE(logic.KeywordOR1.Checked());
  EXPECT_FALSE(logic.KeywordAND1.Checked());
  EXPECT_EQ(view_.ListItems.size(), 3u);
  EXPECT_EQ(LastStatus(), "Choose a key. (This includes filtered out items.)");

  // A cancelled dialog searches nothing.
  view_.OnDialog = nullptr;
  const size_t statuses = host_.Statuses.size();
  // Goes back to the table first, so a search that ran in spite of the cancel would be seen as a
  // switch to list mode.
  logic.SetTableMode(true);
  logic.KeywordOR1.Click();
  EXPECT_TRUE(logic.TableMode());
  EXPECT_EQ(host_.Statuses.size(), statuses);
}

TEST_F(InfoLineCommandsTest, BeeperAndCodeItemsSendTonesAndWait) {
  SetDialCodes({"HomePhone=555-9876"});
  AddEntry("Bob", "Home", "Phone", "555-1234 77");
  TInfoLineLogic& logic = Logic();
  logic.DialFirst1.Click();
  ASSERT_TRUE(logic.DialBeeper1.Enabled());
  timers_.Waits.clear();
  logic.DialBeeper1.Click();
  // The beeper gets the digits of the home number followed by a hash sign, while Dial Home at the
  // end of the test sends the same digits without it.
  EXPECT_EQ(line_.TonesSent.back(), "5559876#");
  EXPECT_EQ(timers_.Waits, std::vector<int32_t>{TInfoLineLogic::kBeeperTicks});
  // The beeper's call is hung up after the wait.
  EXPECT_FALSE(logic.DialBeeper1.Enabled());
  EXPECT_FALSE(logic.HangUp1.Enabled());

  // A new call is needed because the beeper item ended the one before.
  logic.DialFirst1.Click();
  ui_.AnswerText("42");
  logic.DialCode1.Click();
  EXPECT_EQ(ui_.CallsOf("InputQuery").back().Caption, "Give the phone code");
  EXPECT_EQ(line_.TonesSent.back(), "42");
  // Sending a code stops the timed hang-up, otherwise the call would end while the user is still
  // entering codes; the items below use the same call.
  EXPECT_FALSE(logic.Timer1().Active());
  logic.One1.Click();
  EXPECT_EQ(LastStatus(), "1 dialed");
  logic.DialHashes1.Click();
  EXPECT_EQ(LastStatus(), "### dialed");
  logic.DialHome1.Click();
  EXPECT_EQ(line_.TonesSent.back(), "5559876");
}

TEST_F(InfoLineCommandsTest, InternetOpensTheLineTargetWithTheBrowser) {
  AddEntry("Web", "Site", "Home", "https://example.org/page more");
  const std::string browser = dir_.file("browser.sh");
  const std::string record = dir_.file("opened.txt");
  WriteFile(browser, "#!/bin/sh\nprintf '%s' \"$1\" > " + record + "\n", true);
  general::DefaultBrowser = browser;
  general::TLauncherSetup previous = general::LauncherSetup();
  general::TLauncherSetup setup = previous;
  // Waits for the started script to end, so the file is complete before it is read and no finished
  // process is left behind.
  setup.OnStarted = [](pid_t Pid) {
    int status = 0;
    ::waitpid(Pid, &status, 0);
  };
  general::SetLauncherSetup(setup);
  TInfoLineLogic& logic = Logic();
  logic.FormActivate();
  EXPECT_TRUE(logic.AltBrowser1.Enabled());
  GoTo("Web", "Site", "Home", 0);
  logic.Internet1.Click();
  // The launcher setup and the browser are shared by the whole program and are put back before the
  // checks, so a failed check cannot leave them changed.
  general::SetLauncherSetup(previous);
  general::DefaultBrowser.clear();
  EXPECT_TRUE(logic.Internet1.Checked());
  std::ifstream opened(record);
  std::string url;
  std::getline(opened, url);
  // The target ends at the first blank, so the word after it in the line is not passed on.
  EXPECT_EQ(url, "https://example.org/page");

  // Without a target the item stays unchecked.
  AddEntry("Web", "Site", "Empty", "");
  GoTo("Web", "Site", "Empty", 0);
  logic.Internet1.Click();
  EXPECT_FALSE(logic.Internet1.Checked());
}

}  // namespace
}  // namespace infotest

namespace infotest {
namespace {

class InfoLineOptionsTest : public InfoLineTest {};

TEST_F(InfoLineOptionsTest, DatePickerOptionFollowsIntoGridDialogsAndSettings) {
  AddEntry("Alpha", "Beta", "Gamma", "text");
  TInfoLineLogic& logic = Logic();
  EXPECT_FALSE(view_.GridDatePicker);
  logic.UseDateTimePicker1.Click();
  EXPECT_TRUE(view_.GridDatePicker);
  logic.Changekeys1.Click();
  ASSERT_FALSE(view_.Dialogs.empty());
  EXPECT_TRUE(view_.Dialogs.back().DatePicker);
  // The option is written to the settings when the window closes, not when it is clicked.
  logic.FormClose();
  EXPECT_TRUE(general::AppIni->ReadBool("Info_section", "Date_Picker", false));

  // The next window starts with it.
  logic_.reset();
  EXPECT_TRUE(Logic().UseDateTimePicker1.Checked());
}

// Checking the item runs the filter dialog and unchecking it resets the filter without running the
// dialog again. The dialog also marks the next activation to be skipped, as the record dialogs do.
TEST_F(InfoLineOptionsTest, FilterDialogRunsWhenCheckedAndIsClearedWhenNot) {
  TInfoLineLogic& logic = Logic();
  logic.Filter1.Click();
  EXPECT_TRUE(logic.Filter1.Checked());
  EXPECT_EQ(view_.FilterRuns, 1);
  EXPECT_TRUE(logic.SkipActivation());
  logic.Filter1.Click();
  EXPECT_FALSE(logic.Filter1.Checked());
  EXPECT_EQ(view_.FilterResets, 1);
}

TEST_F(InfoLineOptionsTest, OldKeysAreSavedAndFound) {
  AddEntry("Alpha", "Beta", "Gamma", "text");
  AddEntry("Omega", "Psi", "Chi", "text");
  TInfoLineLogic& logic = Logic();
  GoTo("Alpha", "Beta", "Gamma", 0);
  logic.SetOldKey1.Click();
  // The saved key goes to the settings at once, so it does not depend on how the window is closed.
  EXPECT_EQ(general::AppIni->ReadString("Info_section", "sel_olda3", ""), "Gamma");
  GoTo("Omega", "Psi", "Chi", 0);
  // The jump starts from the other entry, so arriving at Gamma cannot be mistaken for having
  // stayed there.
  logic.FindSavedOldKey1.Click();
  EXPECT_EQ(Current(), "Alpha/Beta/Gamma/0");
  EXPECT_TRUE(logic.TableMode());
  EXPECT_EQ(logic.FindPhone1.Caption(), "Find Alpha");
  // The keys left become the old keys of the hint.
  EXPECT_EQ(logic.FindOldKey1.Hint(), "Find old key Omega Psi Chi");
}

TEST_F(InfoLineOptionsTest, GridEditsAndDoubleClicks) {
  AddEntry("Alpha", "Beta", "Gamma", "first line");
  TInfoLineLogic& logic = Logic();
  GoTo("Alpha", "Beta", "Gamma", 1);
  app::TStoreTable& table = Info().Info();
  table.Edit();
  // An emptied date is filled in when the cursor leaves the date column. Leaving another column
  // must not touch it, so that is tried first.
  table.FieldByName("Dates")->Clear();
  logic.Grid1ColExit("Text_");
  EXPECT_TRUE(table.FieldByName("Dates")->IsNull());
  logic.Grid1ColExit("Dates");
  EXPECT_DOUBLE_EQ(table.FieldByName("Dates")->AsDateTime(), Today);
  // Drops the edit, so the commands below work on the stored line.
  table.Cancel();

  logic.Age1.Click();
  EXPECT_EQ(LastStatus().substr(0, 5), "Age: ");
  logic.Writepart1.Click();
  // Without a selection to go by, the first word of the line is what reaches the clipboard here.
  EXPECT_EQ(ui_.Clipboard, "first");

  // A double click repeats Play only while Double Click is checked.
  const std::string sound = dir_.file("tune.wav");
  WriteFile(sound, "RIFF");
  AddEntry("Sound", "Tune", "One", sound);
  GoTo("Sound", "Tune", "One", 0);
  const std::string player = dir_.file("player.sh");
  WriteFile(player, "#!/bin/sh\nexec sleep 600\n", true);
  logic.Player().Program = player;
  // Sets the mark without a click, so nothing has been played yet and the double click alone
  // decides whether the player starts.
  logic.Play1.SetChecked(true);
  logic.Grid1DblClick();
  EXPECT_FALSE(logic.Player().Running());
  logic.DoubleClick1.Click();
  logic.Grid1DblClick();
  EXPECT_TRUE(logic.Player().Running());
  EXPECT_TRUE(logic.MediaPlayer1.Visible());
  // Closing the window ends the sound.
  logic.FormClose();
  EXPECT_FALSE(logic.Player().Running());
  EXPECT_FALSE(logic.MediaPlayer1.Visible());
}

}  // namespace
}  // namespace infotest
