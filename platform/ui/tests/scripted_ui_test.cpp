/*
 * Exercises ScriptedUi, an IUi that plays the user from a script. A test queues answers, calls the
 * dialog methods, which draw from the front of that queue, and then reads the recorded calls back.
 * Boxes with only an OK button draw nothing, while a question that finds no fitting answer raises
 * EInvalidOperation and leaves the queue as it was. Only the first test goes through the
 * process-wide pointer of SetUi; the others call their own fake directly and share no state.
 */
#include "platform/ui/testing/scripted_ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/ui/store_password_model.h"

TEST(UiTest, InstalledImplementationIsReachedThroughUi) {
  // The installed pointer is process-wide, so the test clears it first rather than rely on what
  // ran before.
  SetUi(nullptr);
  EXPECT_FALSE(UiInstalled());
  EXPECT_THROW(Ui(), EInvalidOperation);
  {
    ScriptedUi fake;
    SetUi(&fake);
    Ui().Beep(bsExclamation);
    // An ASSERT, because the lines below index Calls[0], which must exist.
    ASSERT_EQ(fake.Calls.size(), 1u);
    EXPECT_EQ(fake.Calls[0].Kind, "Beep");
    EXPECT_EQ(fake.Calls[0].Code, bsExclamation);
  }
  EXPECT_FALSE(UiInstalled());  // a fake going away takes itself out
}

TEST(ScriptedUiTest, AnswersInOrderAndOkBoxesTakeNone) {
  ScriptedUi ui;
  ui.AnswerModal(mrNo);
  ui.AnswerText("555-1234");
  // The mrNo at the front of the queue has to survive this box and the next two, which offer only
  // OK, and reach the Yes/No question after them.
  EXPECT_EQ(ui.MessageDlg("Version: 1.0", mtError, MsgDlgButton(mbOK)), mrOk);
  ui.ShowMessage("e-mail sent");
  EXPECT_EQ(ui.MessageBox("Done", "Checks", MB_OK | MB_ICONINFORMATION), IDOK);
  EXPECT_EQ(ui.MessageDlg("Use no password?", mtConfirmation, mbYesNo), mrNo);
  std::string number = "old";
  EXPECT_TRUE(ui.InputQuery("Give the phone number", "Previous number was:", number));
  EXPECT_EQ(number, "555-1234");
  // Two answers were queued and two questions drew them, so none is left over.
  EXPECT_EQ(ui.PendingAnswers(), 0u);

  auto boxes = ui.CallsOf("MessageDlg");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].Text, "Use no password?");
  EXPECT_EQ(boxes[1].Code, mtConfirmation);
  EXPECT_EQ(boxes[1].Buttons, mbYesNo);
  auto inputs = ui.CallsOf("InputQuery");
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].Caption, "Give the phone number");
  EXPECT_EQ(inputs[0].Value, "old");  // what the box offered
}

TEST(ScriptedUiTest, UnexpectedQuestionsFailLoudly) {
  ScriptedUi ui;
  std::string text;
  // With an empty queue the fake raises instead of making up a default button.
  EXPECT_THROW(ui.MessageDlg("Execute query?", mtConfirmation, mbYesNo), EInvalidOperation);
  ui.AnswerModal(mrYes);
  EXPECT_THROW(ui.InputMemo("url", "Give the url", text), EInvalidOperation);
  EXPECT_EQ(ui.PendingAnswers(), 1u);  // a misfit answer stays for the question it was meant for
  // The queue now holds mrYes and then a cancel, so the same question asked twice gets IDYES first
  // and IDCANCEL second, although MB_YESNO shows no Cancel button.
  ui.AnswerCancel();
  EXPECT_EQ(ui.MessageBox("Sure?", "Checks", MB_YESNO), IDYES);
  EXPECT_EQ(ui.MessageBox("Sure?", "Checks", MB_YESNO), IDCANCEL);
}

TEST(ScriptedUiTest, CancelLeavesValuesAlone) {
  ScriptedUi ui;
  // One cancel for each of the four dialogs below.
  for (int i = 0; i < 4; ++i) ui.AnswerCancel();
  std::string value = "kept";
  EXPECT_FALSE(ui.InputPassword("Password Dialog", "Enter password:", value));
  EXPECT_FALSE(ui.OpenDialog({"Choose the file", "exe|*.exe", "/opt", ""}, value));
  EXPECT_EQ(value, "kept");
  std::string folder = "stale";
  EXPECT_FALSE(ui.BrowseForFolder("Choose a new Database Directory", "/data", folder));
  // The folder dialog differs from the others here: a cancel empties the caller's string, so
  // "stale" does not survive.
  EXPECT_EQ(folder, "");
  TFontChoice font{"Courier New", 10};
  EXPECT_FALSE(ui.FontDialog("Choose a fixed font", true, font));
  EXPECT_EQ(font.Name, "Courier New");
}

TEST(ScriptedUiTest, InputLineKeepsItsLimitAndPosition) {
  ScriptedUi ui;
  TDialogPosition position;  // unset: the box is centred
  std::string value = "abc";
  // The 300 characters are cut to the limit of 255 and the call still succeeds. The unset position
  // of -1, -1 comes back as the fake's CentredPosition.
  ui.AnswerText(std::string(300, 'x'));
  ASSERT_TRUE(ui.InputLine("Caption", "Prompt", value, 255, position));
  EXPECT_EQ(value.size(), 255u);
  EXPECT_EQ(position.Top, ui.CentredPosition.Top);
  EXPECT_EQ(position.Left, ui.CentredPosition.Left);

  // The position given with the answer is where the box stands when it closes, and it replaces the
  // centred one from the call before.
  ui.AnswerText("moved", TDialogPosition{10, 20});
  ASSERT_TRUE(ui.InputLine("Caption", "Prompt", value, 255, position));
  EXPECT_EQ(position.Top, 10);
  EXPECT_EQ(position.Left, 20);
  ui.AnswerCancel();
  EXPECT_FALSE(ui.InputLine("Caption", "Prompt", value, 255, position));
  // Text and position are both still those of the last OK, as a cancel writes neither.
  EXPECT_EQ(value, "moved");
  EXPECT_EQ(position.Top, 10);
}

TEST(ScriptedUiTest, KeepsClipboardCursorAndRunsEventsDuringProcessMessages) {
  ScriptedUi ui;
  ui.SetClipboardText("line");
  EXPECT_EQ(ui.ClipboardText(), "line");
  ui.SetScreenCursor(crSQLWait);
  EXPECT_EQ(ui.ScreenCursor(), crSQLWait);
  int stops = 0;
  // The hook runs inside each ProcessMessages call, which lets a test act in the middle of code
  // that pumps events.
  ui.OnProcessMessages = [&] { ++stops; };
  ui.ProcessMessages();
  ui.ProcessMessages();
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(ui.CallsOf("ProcessMessages").size(), 2u);
  ui.AnswerFont(TFontChoice{"Times New Roman", 12});
  TFontChoice font{"Arial", 9};
  EXPECT_TRUE(ui.FontDialog("Choose a proportional font", false, font));
  EXPECT_EQ(font.Name, "Times New Roman");
  EXPECT_EQ(font.Size, 12);
}

TEST(ScriptedUiTest, ListChoicePicksOneOfTheItems) {
  ScriptedUi ui;
  const std::vector<std::string> devices = {"/dev/ttyACM0", "/dev/ttyUSB0"};
  std::string choice = "/dev/ttyUSB0";
  ui.AnswerText("/dev/ttyACM0");
  ASSERT_TRUE(ui.ChooseFromList("Select a modem", devices, choice));
  EXPECT_EQ(choice, "/dev/ttyACM0");
  auto calls = ui.CallsOf("ChooseFromList");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Caption, "Select a modem");
  // The record keeps the whole list in one string, its items joined by line feeds in the order
  // given.
  EXPECT_EQ(calls[0].Text, "/dev/ttyACM0\n/dev/ttyUSB0");
  EXPECT_EQ(calls[0].Value, "/dev/ttyUSB0");  // the item marked when the list opened

  ui.AnswerCancel();
  EXPECT_FALSE(ui.ChooseFromList("Select a modem", devices, choice));
  EXPECT_EQ(choice, "/dev/ttyACM0");
  // An answer that is not among the items raises instead of being returned, and the earlier choice
  // stays.
  ui.AnswerText("/dev/ttyS9");
  EXPECT_THROW(ui.ChooseFromList("Select a modem", devices, choice), EInvalidOperation);
  EXPECT_EQ(choice, "/dev/ttyACM0");
}

TEST(ScriptedUiTest, PasswordDialogsArePlayedOnTheirModel) {
  class TList : public IPasswordSession {
   public:
    std::vector<std::string> Added;
    void AddPassword(const std::string& Password) override { Added.push_back(Password); }
    void RemovePassword(const std::string&) override {}
    void RemoveAllPasswords() override { Added.clear(); }
  };
  TList session;
  ScriptedUi ui;
  TStorePasswordModel model(session);
  EXPECT_THROW(ui.StorePasswordDialog(model), EInvalidOperation);
  // A different refusal from the one above: the queue is not empty now, but its front answer is of
  // the wrong kind.
  ui.AnswerText("not for a password dialog");
  EXPECT_THROW(ui.StorePasswordDialog(model), EInvalidOperation);
  // The script acts on the real model as a user would, so the password reaches the session through
  // OKButtonClick and not through the fake.
  ui.AnswerPasswordDialog([](TStorePasswordModel& Dialog) {
    Dialog.SetEditText("typed");
    Dialog.OKButtonClick();
    return true;
  });
  // The queue is now text, script, cancel. The InputQuery below must draw the text before the
  // script can reach the front.
  ui.AnswerCancel();
  std::string answer;
  EXPECT_TRUE(ui.InputQuery("", "", answer));  // the text answer refused above is still first
  EXPECT_EQ(answer, "not for a password dialog");
  EXPECT_TRUE(ui.StorePasswordDialog(model));
  EXPECT_EQ(session.Added, std::vector<std::string>{"typed"});
  EXPECT_EQ(ui.Calls.back().Caption, "Enter password");
  EXPECT_EQ(ui.Calls.back().Value, "typed");
  EXPECT_FALSE(ui.StorePasswordDialog(model));
}
