// A seeded random run of record inserts and deletes against a model, at two page sizes: after
// every few steps the cursor's walks in a unique and a non-unique index and in physical order,
// its record count, and positioning by record number must agree with the model. The seed is
// printed; STORE_TEST_SEED repeats a run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tablestore/cursor/tests/cursor_test_support.h"

namespace tablestore {
namespace data_cursor_model_test {
namespace {

using testing_support::Current;
using testing_support::DeletePerson;
using testing_support::Ids;
using testing_support::InsertPerson;
using testing_support::kById;
using testing_support::kByName;
using testing_support::PeopleTable;
using testing_support::WalkBackward;
using testing_support::WalkForward;

// Text that is not a number, or is empty, gives the seed 0 rather than a random one, because
// strtoul returns 0 when it reads no digits.
uint32_t TestSeed() {
  if (const char* text = std::getenv("STORE_TEST_SEED")) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  }
  return std::random_device()();
}

// Slot is what the insert returned and what the delete is given later; RecordId breaks ties
// between equal names.
struct ModelRecord {
  int32_t Slot = 0;
  int32_t RecordId = 0;
  std::string Name;
};

class CursorModelTest : public ::testing::TestWithParam<int32_t> {
 protected:
  // The ids in the order of the index.
  std::vector<int32_t> ById() const {
    // The map is keyed by id, so walking it already gives ascending order.
    std::vector<int32_t> ids;
    for (const auto& [id, record] : model_) ids.push_back(id);
    return ids;
  }
  std::vector<int32_t> ByName() const {
    // Sorts by name, then by RecordId, as text and not by number: with id 9 named N2 and id 4
    // named N10, the result is 4, 9. The id comes last only to be carried along.
    std::set<std::tuple<std::string, int32_t, int32_t>> order;
    for (const auto& [id, record] : model_) order.insert({record.Name, record.RecordId, id});
    std::vector<int32_t> ids;
    for (const auto& entry : order) ids.push_back(std::get<2>(entry));
    return ids;
  }

  // An ASSERT here leaves only this method, so the calling loop tests HasFatalFailure to stop. The
  // method moves the cursor and leaves it with no active index.
  void Check(TDataCursor& Cursor, std::mt19937& Random, const std::string& Where) {
    const auto size = static_cast<int32_t>(model_.size());
    const std::pair<uint8_t, std::vector<int32_t>> orders[] = {{kById, ById()},
                                                               {kByName, ByName()}};
    for (const auto& [index, expected] : orders) {
      SCOPED_TRACE(Where + ", index " + std::to_string(index));
      Cursor.SetIndexNumber(index);
      ASSERT_EQ(Cursor.GetRecordCount(), size);
      ASSERT_EQ(Ids(WalkForward(Cursor)), expected);
      std::vector<int32_t> backward(expected.rbegin(), expected.rend());
      ASSERT_EQ(Ids(WalkBackward(Cursor)), backward);
      // Record numbers count from 1, so number 1 must show expected[0]. An empty model skips the
      // probes, since a distribution from 1 to 0 is undefined.
      for (int32_t probe = 0; probe < 4 && size > 0; ++probe) {
        const int32_t number = std::uniform_int_distribution<int32_t>(1, size)(Random);
        ASSERT_TRUE(Cursor.SetToRecordNo(number));
        ASSERT_EQ(Current(Cursor).Id, expected[static_cast<size_t>(number - 1)]) << number;
      }
      EXPECT_FALSE(Cursor.SetToRecordNo(size + 1));
      EXPECT_TRUE(Cursor.Eof());
    }
    Cursor.SetIndexNumber(kNoActiveIndex);
    const std::vector<int32_t> physical = Ids(WalkForward(Cursor));
    const std::vector<int32_t> ids = ById();
    // The model does not predict physical order, so the ids are compared as sets.
    ASSERT_EQ(std::set<int32_t>(physical.begin(), physical.end()),
              std::set<int32_t>(ids.begin(), ids.end()))
        << Where;
    ASSERT_EQ(Cursor.GetRecordCount(), size) << Where;
  }

  std::map<int32_t, ModelRecord> model_;
};

TEST_P(CursorModelTest, RandomInsertsAndDeletesAgreeWithTheModel) {
  const uint32_t seed = TestSeed();
  // std::endl flushes, so the seed is on the output even if the run crashes later.
  std::cout << "seed " << seed << std::endl;
  SCOPED_TRACE(::testing::Message() << "seed " << seed << ", page size " << GetParam());
  std::mt19937 random(seed);
  PeopleTable people(GetParam());
  TDataCursor& cursor = people.Open();
  int32_t nextId = 0;
  for (int32_t step = 1; step <= 360 && !HasFatalFailure(); ++step) {
    const bool growing = step <= 240;
    // About 75 of 100 steps insert up to step 240, then 30 of 100, so the table first grows and
    // then shrinks. An empty model forces an insert, as a delete needs a record to pick.
    const bool insert = model_.empty() ||
                        std::uniform_int_distribution<int32_t>(0, 99)(random) < (growing ? 75 : 30);
    if (insert) {
      // Each insert has its own block of three ids, 1 to 3, then 4 to 6, so ids never repeat but
      // leave random gaps.
      const int32_t id = ++nextId * 3 - std::uniform_int_distribution<int32_t>(0, 2)(random);
      // Few names, so that the name index holds many equal values.
      const std::string name =
          "N" + std::to_string(std::uniform_int_distribution<int32_t>(0, 20)(random));
      const int32_t slot = InsertPerson(cursor, {id, name, "Oslo"});
      // The record id is read before another insert can replace it.
      model_[id] = {slot, cursor.GetLastRecordID(), name};
    } else {
      auto it = model_.begin();
      std::advance(it, std::uniform_int_distribution<size_t>(0, model_.size() - 1)(random));
      // The slot is read through the iterator, so the erase, which invalidates it, comes after.
      DeletePerson(cursor, it->second.Slot);
      model_.erase(it);
    }
    if (step % 40 == 0) Check(cursor, random, "step " + std::to_string(step));
  }
}

// The smaller page holds fewer keys, so the same number of records spreads over more index pages.
INSTANTIATE_TEST_SUITE_P(PageSizes, CursorModelTest, ::testing::Values(1024, 4096),
                         [](const ::testing::TestParamInfo<int32_t>& Info) {
                           return "Page" + std::to_string(Info.param);
                         });

}  // namespace
}  // namespace data_cursor_model_test
}  // namespace tablestore
