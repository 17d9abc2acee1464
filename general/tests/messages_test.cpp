/*
 * The error state, message boxes, beeps, cursors and string lists are exercised against a fake
 * user interface, which records calls and hands out prepared answers. Global flags such as
 * ErrorFlag and QuietFlag carry state from one call to the next, so the tests set them just before
 * the step they check.
 */
#include "general/messages.h"

#include <gtest/gtest.h>

#include "general/general_error.h"
#include "general/my_string_list.h"
#include "general/tests/general_fixture.h"

namespace general {
namespace {

using MessagesTest = GeneralTest;

TEST_F(MessagesTest, CreatingAGeneralErrorMarksTheErrorState) {
  Start();
  // Cursor and flags start at the opposite of what the constructor must leave, so each check below
  // proves a change.
  ui_.Cursor = crHourGlass;
  QuietFlag = true;
  ErrorFlag = false;
  EMyQuery error("Query failed\rselect x", 0);  // created, never raised
  EXPECT_TRUE(ErrorFlag);
  EXPECT_FALSE(QuietFlag);
  EXPECT_EQ(ui_.Cursor, crDefault);
  ASSERT_EQ(ui_.CallsOf("Beep").size(), 1u);
  EXPECT_EQ(ui_.CallsOf("Beep")[0].Code, bsDefault);
  EXPECT_EQ(error.Code(), 0);
  EXPECT_EQ(EGeneralError("x", 1).Code(), 1);
}

TEST_F(MessagesTest, StopRequestedReportsTheFlagOnce) {
  Start();
  ErrorFlag = true;
  // Reading the request also clears it: this call answers true without running events, and the
  // next one runs them and answers false.
  EXPECT_TRUE(StopRequested());
  EXPECT_TRUE(ui_.CallsOf("ProcessMessages").empty()) << "no events run once stopped";
  EXPECT_FALSE(StopRequested());
  EXPECT_EQ(ui_.CallsOf("ProcessMessages").size(), 1u);
  // Input handled while events run may stop the operation.
  ui_.OnProcessMessages = [] { ErrorFlag = true; };
  EXPECT_TRUE(StopRequested());
  // After termination no events run, so the count stays at 2: one from the plain call and one from
  // the call whose handler set the flag.
  ui_.IsTerminated = true;
  ui_.OnProcessMessages = nullptr;
  EXPECT_FALSE(StopRequested());
  EXPECT_EQ(ui_.CallsOf("ProcessMessages").size(), 2u);
}

TEST_F(MessagesTest, BoxesLogWhatTheyShow) {
  Start();
  VersionText = "1.0.0.0";
  LogAndMaybeShowError("Cannot open");
  EXPECT_TRUE(ErrorFlag);
  ASSERT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
  EXPECT_EQ(ui_.CallsOf("MessageDlg")[0].Text, "Cannot open\rVersion: 1.0.0.0");
  EXPECT_EQ(ui_.CallsOf("MessageDlg")[0].Code, mtError);
  EXPECT_EQ(ui_.CallsOf("BringToFront").size(), 1u);

  // The answer is queued before the call, because Confirm asks for it while it runs.
  ui_.AnswerModal(mrNo);
  EXPECT_FALSE(Confirm("Delete the first bank record?"));
  ui_.AnswerModal(mrYes);
  EXPECT_TRUE(Confirm("Empty?"));
  ShowInfo("Charges should be: 50.00");
  // The error, both questions and the information each add one line; index 0 holds the error.
  ASSERT_EQ(RunLog->Count(), 4);
  // The first 27 characters are the time stamp: 10 for the date, 12 for the time, 2 for AM or PM
  // and 3 spaces. The answer is logged as a final N or Y.
  EXPECT_EQ(RunLog->Strings(1).substr(27), "Delete the first bank record? N");
  EXPECT_EQ(RunLog->Strings(2).substr(27), "Empty? Y");
  EXPECT_EQ(RunLog->Strings(3).substr(27), "Charges should be: 50.00");
}

TEST_F(MessagesTest, BeepsAndCursors) {
  Start();
  QuietFlag = true;
  BeepUnlessQuiet();
  // The warning sounds even in quiet mode, so three calls give two beeps.
  WarningBeep();
  QuietFlag = false;
  BeepUnlessQuiet();
  auto beeps = ui_.CallsOf("Beep");
  ASSERT_EQ(beeps.size(), 2u);
  EXPECT_EQ(beeps[0].Code, bsExclamation);
  EXPECT_EQ(beeps[1].Code, bsDefault);

  ui_.Cursor = crHourGlass;
  SetSqlWaitCursor(false);
  EXPECT_EQ(ui_.Cursor, crSQLWait);
  // A repeated start must not save the wait cursor as the one to restore; passing true ends the
  // wait.
  SetSqlWaitCursor(false);
  SetSqlWaitCursor(true);
  EXPECT_EQ(ui_.Cursor, crHourGlass) << "the cursor before the first wait comes back";
  SetHourglass(true);
  EXPECT_EQ(ui_.Cursor, crDefault);
}

TEST_F(MessagesTest, CopyAllToClipboardJoinsWithoutSeparators) {
  Start();
  TMyStringList list(false);
  list.Add("Key3\r\n");
  list.Add("line 1");
  list.CopyAllToClipboard();
  // The line break in the result comes from the first item itself. Copying also empties the list
  // and beeps once.
  EXPECT_EQ(ui_.Clipboard, "Key3\r\nline 1");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(ui_.CallsOf("Beep").size(), 1u);
}

TEST_F(MessagesTest, SortedListsIgnoreDuplicatesUnsortedAcceptThem) {
  Start();
  TMySortedList sorted(true);
  sorted.Add("b");
  sorted.Add("A");
  // Comparison ignores case, so "a" is dropped as a duplicate of "A", and "A" sorts before "b".
  sorted.Add("a");
  ASSERT_EQ(sorted.Count(), 2);
  EXPECT_EQ(sorted.Strings(0), "A");
  EXPECT_EQ(sorted.LastIndex(), 1);
  sorted.ClearStrings();
  EXPECT_EQ(sorted.Count(), 0);
  // Clearing removes the strings but keeps the sorted mode.
  EXPECT_TRUE(sorted.Sorted());
  TMyStringList unsorted(false);
  unsorted.Add("a");
  unsorted.Add("a");
  EXPECT_EQ(unsorted.Count(), 2);
  TMyStringList* owned = new TMyStringList(false);
  // The caller's own pointer is set to null, so it cannot be used by mistake afterwards.
  my_free(owned);
  EXPECT_EQ(owned, nullptr);
}

}  // namespace
}  // namespace general
