// What preparing one long statement holds, measured in the process: a long IN list of constants
// costs a small multiple of its text, whatever its items are written as, and a select list past
// the most columns a result may have is refused at its first column too many, before the rest of
// it is read.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/rtl/testing/peak_memory.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/sql/tests/sql_tables.h"
#include "tablestore/sql/tests/sql_test_support.h"

namespace tablestore::sql_test {
namespace {

constexpr size_t kMiB = 1 << 20;

// "SELECT K FROM t WHERE <Column> IN (" and the items Item writes for 1000000, 1000001, ... until
// the text holds Bytes, then ")".
template <typename TItem>
std::string InListStatement(const std::string& Column, size_t Bytes, TItem Item) {
  std::string text = "SELECT K FROM t WHERE " + Column + " IN (";
  for (int64_t n = 1000000; text.size() < Bytes; ++n) {
    if (n != 1000000) text += ',';
    text += Item(n);
  }
  return text + ")";
}

class StatementMemoryTest : public TSqlTest {
 protected:
  void SetUp() override {
    MakeTable(*database_, "t", {{"K"}, {"S", kFieldTypeString, 12}}, {{1}});
    InsertRows(*database_, "t", {{"5", "x"},
                                 {"999999", "1000002"},
                                 {"1000000", "y"},
                                 {"1000007", "1000100"},
                                 {"1065000", "z"},
                                 {"-1000003", "1000003"}});
    // What the first statement of the process sets up (the table's buffers, the result table)
    // is no part of what a long one holds.
    statement_ = std::make_unique<TQueryStatement>(*database_);
    statement_->Prepare("SELECT K FROM t WHERE K IN (1) OR S IN ('a')", 1, 1);
    Rows();
  }

  // Prepares Text in a fresh statement and answers the peak of the process's memory meanwhile, in
  // bytes; -1 when the process cannot measure it.
  double PreparePeak(const std::string& Text) {
    statement_ = std::make_unique<TQueryStatement>(*database_);
    const ::testing_support::PeakMemory peak;
    statement_->Prepare(Text, 1, 1);
    return peak.MiB() < 0 ? -1 : peak.MiB() * kMiB;
  }

  // The rows of the prepared statement, sorted.
  std::vector<std::string> Rows() {
    TDataCursor* result = nullptr;
    statement_->Execute(result, 0, {}, {}, false, false, false);
    std::vector<std::string> rows = ResultRowTexts(*result, 1, "");
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// A list of a megabyte, of numbers, of signed numbers and of texts: each is held in a few times
// its text, and finds what it lists.
TEST_F(StatementMemoryTest, ALongInListOfConstantsHoldsAFewTimesItsText) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> rows;
  } cases[] = {
      {"numbers", InListStatement("K", kMiB, [](int64_t N) { return std::to_string(N); }),
       {"1000000", "1000007", "1065000"}},
      {"signed numbers",
       InListStatement("K", kMiB,
                       [](int64_t N) { return (N % 2 == 1 ? "-" : "") + std::to_string(N); }),
       {"-1000003", "1000000", "1065000"}},
      {"texts",
       InListStatement("S", kMiB, [](int64_t N) { return "'" + std::to_string(N) + "'"; }),
       {"-1000003", "1000007", "999999"}},
  };
  // Where the process cannot measure its peak, each list must still find what it lists.
  bool measured = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double peak = PreparePeak(c.text);
    if (peak < 0) {
      measured = false;
    } else {
      EXPECT_LT(peak, 4.0 * static_cast<double>(c.text.size()));
    }
    EXPECT_EQ(Rows(), c.rows);
  }
  if (!measured) GTEST_SKIP() << "the peak of the process's memory cannot be measured";
}

// 256 KiB of a select list: refused at its 1,025th column, holding a few copies of its text and
// the columns read up to there.
TEST_F(StatementMemoryTest, AWideSelectListIsRefusedAtItsFirstColumnTooMany) {
  std::string text = "SELECT K";
  while (text.size() < kMiB / 4) text += ",K";
  text += " FROM t";
  statement_ = std::make_unique<TQueryStatement>(*database_);
  const ::testing_support::PeakMemory peak;
  try {
    statement_->Prepare(text, 1, 1);
    FAIL() << "the statement was prepared";
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), STORE_SQLPARSE);
    EXPECT_EQ(e.ContextMessage(), "Maximum number of columns (1024) exceeded in SELECT SQL statement");
    EXPECT_EQ(e.Column(), 8 + 2 * 1024);
  }
  if (peak.MiB() < 0) GTEST_SKIP() << "the peak of the process's memory cannot be reset";
  // A column item parses into a few kilobytes (a node, its value buffer, the result field), more
  // in a sanitized build; the whole list would take over a thousand times its text.
  constexpr double kColumnBytes = 8 * 1024;
  EXPECT_LT(peak.MiB() * kMiB, 4.0 * static_cast<double>(text.size()) + 1025 * kColumnBytes);
}

}  // namespace
}  // namespace tablestore::sql_test
