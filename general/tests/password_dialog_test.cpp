/*
 * A new password has to be typed twice, and it reaches the global WorkText only if both entries
 * match. One test steps the dialog object through its states by hand; the other lets
 * RunPasswordDialog use queued answers and checks its outcome against WorkFlag, WorkText and the
 * boxes shown.
 */
#include "general/password_dialog.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "general/tests/general_fixture.h"

namespace general {
namespace {

using PasswordDialogTest = GeneralTest;

TEST_F(PasswordDialogTest, StateMachine) {
  Start();
  TMyPasswordDlg dialog;
  EXPECT_EQ(dialog.Label1Caption, "Enter password:");
  dialog.PasswordEditText = "secret";
  // The first OK does not finish the dialog: it keeps the entry, empties the edit field and asks
  // for the second one.
  dialog.PasswordOK();
  EXPECT_FALSE(dialog.FirstEntry());
  EXPECT_EQ(dialog.Label1Caption, "Enter password again:");
  EXPECT_EQ(dialog.PasswordEditText, "");
  EXPECT_TRUE(dialog.FocusEditRequested());
  EXPECT_FALSE(dialog.FormClose()) << "kept open for the second entry";
  dialog.PasswordEditText = "secret";
  dialog.PasswordOK();
  EXPECT_TRUE(dialog.Done());
  EXPECT_TRUE(dialog.FormClose());
  EXPECT_TRUE(WorkFlag);
  EXPECT_EQ(WorkText, "secret");
}

TEST_F(PasswordDialogTest, Runs) {
  Start();
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> answers;  // nullopt: Cancel
    bool flag;
    std::string text;
    size_t errors;
    TPasswordOutcome outcome;
  };
  using enum TPasswordOutcome;
  // An empty first entry ends the run at once, unconfirmed and without a message. Entries are
  // compared with case, so "pw" and "PW" differ.
  const Case cases[] = {
      {"same twice", {"pw", "pw"}, true, "pw", 0, kConfirmed},
      {"different", {"pw", "other"}, false, "", 1, kNotConfirmed},
      {"cancel first", {std::nullopt}, false, "", 0, kCancelled},
      {"cancel second", {"pw", std::nullopt}, false, "", 0, kCancelled},
      {"empty first", {""}, false, "", 0, kNotConfirmed},
      {"case differs", {"pw", "PW"}, false, "", 1, kNotConfirmed},
  };
  for (const Case& c : cases) {
    ui_.Calls.clear();
    // Stale values go in first, so a run that fails or is cancelled must be seen to clear them.
    WorkText = "stale number to dial";
    WorkFlag = true;
    for (const auto& answer : c.answers) {
      if (answer) {
        ui_.AnswerText(*answer);
      } else {
        ui_.AnswerCancel();
      }
    }
    EXPECT_EQ(RunPasswordDialog("Enter your new database password"), c.outcome) << c.name;
    EXPECT_EQ(WorkFlag, c.flag) << c.name;
    EXPECT_EQ(WorkText, c.text) << c.name;
    // No answer may be left over, which shows that the dialog did not stop asking too early.
    EXPECT_EQ(ui_.PendingAnswers(), 0u) << c.name;
    auto boxes = ui_.CallsOf("MessageDlg");
    ASSERT_EQ(boxes.size(), c.errors) << c.name;
    if (c.errors > 0) {
      EXPECT_EQ(boxes[0].Text.substr(0, 27), "Passwords are not the same!");
    }
    auto asked = ui_.CallsOf("InputPassword");
    // The caller's text is used for the first prompt only; the second has fixed wording.
    EXPECT_EQ(asked[0].Text, "Enter your new database password") << c.name;
    if (asked.size() > 1) {
      EXPECT_EQ(asked[1].Text, "Enter password again:") << c.name;
    }
  }
}

}  // namespace
}  // namespace general
