/*
 * Types into an incremental search box bound to a small table and checks which record becomes
 * current after the keys. Two tests hook OnFindNearest to see the text handed over, and in one of
 * them its answer decides whether the box still locates by itself. Another delays the search and
 * runs it by hand.
 */
#include "platform/gui/incremental_search.h"

#include <QTest>

#include "platform/gui/tests/widget_fixture.h"

namespace gui {
namespace {

using IncrementalSearchTest = WidgetTest;

TEST_F(IncrementalSearchTest, EachKeystrokeLocatesThePartialTextIgnoringCase) {
  TIncrementalSearch search;
  search.SetDataSource(&source_);
  search.SetSearchField("Name");
  const struct {
    const char* Typed;
    int Id;
  } steps[] = {{"b", 2}, {"a", 3}, {"r", 3}, {"x", 3}};
  // The steps build on one another: "b" finds record 2, "ba" moves to 3, and "barx" matches
  // nothing, so the cursor stays on 3.
  for (const auto& step : steps) {
    QTest::keyClicks(&search, step.Typed);
    EXPECT_EQ(CurrentId(), step.Id) << search.text().toStdString();
  }
  EXPECT_FALSE(search.SearchNow()) << "no name starts with barx";
}

TEST_F(IncrementalSearchTest, AnIndexSearchGoesFirst) {
  TIncrementalSearch search;
  search.SetDataSource(&source_);
  search.SetSearchField("Name");
  std::vector<std::string> asked;
  bool indexed = true;
  search.OnFindNearest = [&](const std::string& Text) {
    asked.push_back(Text);
    if (indexed) table_.Last();
    return indexed;
  };
  QTest::keyClicks(&search, "a");
  EXPECT_EQ(CurrentId(), 5) << "moved by the index search";
  // The handler holds this flag by reference, so from here it answers false and the box locates
  // "al" by itself.
  indexed = false;
  QTest::keyClicks(&search, "l");
  EXPECT_EQ(CurrentId(), 1) << "located when there is no index";
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "al"}));
}

TEST_F(IncrementalSearchTest, DelayedSearchWaitsForTheTimer) {
  TIncrementalSearch search;
  search.SetDataSource(&source_);
  search.SetSearchField("Name");
  search.SetDelayed(true);
  QTest::keyClicks(&search, "car");
  EXPECT_TRUE(search.SearchPending());
  EXPECT_EQ(CurrentId(), 1);
  // SearchNow runs the waiting search without the timer, so the test needs no real delay.
  EXPECT_TRUE(search.SearchNow());
  EXPECT_FALSE(search.SearchPending());
  EXPECT_EQ(CurrentId(), 4);
}

TEST_F(IncrementalSearchTest, UpperCaseTurnsWhatIsTypedBeforeTheSearchSeesIt) {
  TIncrementalSearch search;
  search.SetDataSource(&source_);
  search.SetSearchField("Name");
  std::vector<std::string> asked;
  search.OnFindNearest = [&](const std::string& Text) {
    asked.push_back(Text);
    return true;
  };
  search.SetUpperCase(true);
  QTest::keyClicks(&search, "ab");
  EXPECT_EQ(search.text(), "AB");
  EXPECT_EQ(asked, (std::vector<std::string>{"A", "AB"}));
  // Switching off affects later keys: "AB" stays as it is.
  search.SetUpperCase(false);
  QTest::keyClicks(&search, "c");
  EXPECT_EQ(search.text(), "ABc");
}

}  // namespace
}  // namespace gui
