// Table information of an open and a closed cursor: slot, page and block numbers, the
// description, the last update and the encryption of the table; the cursor's hooks and the
// progress of a stage reported through them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/progress_reporter.h"
#include "tablestore/cursor/tests/cursor_test_support.h"

namespace tablestore {
namespace {

using testing_support::DeletePerson;
using testing_support::PeopleTable;

TEST(CursorTableInfoTest, OpenFromTheTableClosedFromTheHeader) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  const std::vector<int32_t> slots = people.Fill(cursor, 5);
  DeletePerson(cursor, slots[1]);
  // Free slots count among the physical records.
  EXPECT_EQ(cursor.GetPhysicalRecordCount(), 5);
  EXPECT_EQ(cursor.GetTableRecordCount(), 4);
  EXPECT_GT(cursor.GetLastIndexPage(), 0);
  EXPECT_EQ(cursor.GetLastBlobBlock(), 0);
  EXPECT_EQ(cursor.GetTableDescription(), "People of the tests");
  EXPECT_FALSE(cursor.GetTableEncrypted());
  EXPECT_EQ(cursor.GetTablePassword(), "");
  const TDateTime updated = cursor.GetLastUpdated();
  // A date of this century.
  EXPECT_GT(updated, 36526.0);
  EXPECT_LT(updated, 73051.0);

  TDataCursor closed(people.Database());
  closed.SetTableName("People");
  EXPECT_EQ(closed.GetTableDescription(), "People of the tests");
  EXPECT_FALSE(closed.GetTableEncrypted());
  EXPECT_EQ(closed.GetTablePassword(), "");
  EXPECT_DOUBLE_EQ(closed.GetLastUpdated(), updated);
  EXPECT_FALSE(closed.IsOpen());
  EXPECT_THROW(closed.GetPhysicalRecordCount(), EInvalidOperation);
  EXPECT_THROW(closed.GetLastIndexPage(), EInvalidOperation);
  TDataCursor missing(people.Database());
  missing.SetTableName("Nowhere");
  EXPECT_EQ(testing_support::ErrorCodeOf([&] { missing.GetTableDescription(); }), STORE_OSENOENT);
}

// Without hooks the four calls do nothing, the data-lost answers left as they were.
TEST(CursorHooksTest, CallsWithoutAHookDoNothing) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  cursor.DoProgress(50);
  cursor.DoSteppedProgress("Stage", 50);
  cursor.DoLogMessage("a line");
  for (const bool answer : {true, false}) {
    bool mayContinue = answer;
    bool stopAsking = !answer;
    cursor.DoDataLost(1, "Index", mayContinue, stopAsking);
    EXPECT_EQ(mayContinue, answer);
    EXPECT_EQ(stopAsking, !answer);
  }
}

// A stage reports whole percentages each time they have grown by the step, and ends with 100
// once; a named stage goes to the stepped-progress hook with its text.
TEST(CursorHooksTest, ProgressComesInStepsAndEndsWithOneHundred) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  std::vector<int32_t> plain;
  std::vector<std::string> stepped;
  cursor.SetProgressHandler(
      nullptr, [&](TObject*, TDataCursor&, int32_t Percent) { plain.push_back(Percent); });
  cursor.SetSteppedProgressHandler(
      nullptr, [&](TObject*, TDataCursor&, const std::string& Step, int32_t Percent) {
        stepped.push_back(Step + " " + std::to_string(Percent));
      });
  struct Case {
    uint16_t ProgressSteps;
    int64_t Total;
    std::vector<int32_t> Reported;
  };
  const Case cases[] = {
      {20, 20, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100}},
      {5, 10, {20, 40, 60, 80, 100}},
      {20, 3, {33, 67, 100}},
      {2, 3, {67, 100}},
      {3, 7, {43, 86, 100}},
      {20, 0, {100}},
      // No steps: one report at the end.
      {0, 4, {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ProgressSteps) + " steps over " + std::to_string(c.Total));
    people.Session().SetProgressSteps(c.ProgressSteps);
    plain.clear();
    TProgressReporter progress(cursor);
    for (int64_t done = 1; done <= c.Total; ++done) progress.Report(done, c.Total);
    progress.Finish();
    progress.Finish();
    EXPECT_EQ(plain, c.Reported);
  }
  people.Session().SetProgressSteps(4);
  plain.clear();
  TProgressReporter stage(cursor, std::string("Copying"));
  for (int64_t done = 1; done <= 2; ++done) stage.Report(done, 2);
  stage.Finish();
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(stepped, (std::vector<std::string>{"Copying 50", "Copying 100"}));
}

}  // namespace
}  // namespace tablestore
