// A seeded random run of inserts, edits, deletes and key lookups through two tables attached
// to one store, checked against a std::multimap of the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "memtable/lum_mem_table.h"
#include "platform/data/fields.h"

using namespace memtable;

namespace {

class Model {
 public:
  explicit Model(uint32_t Seed) : random_(Seed) {
    owner_.FieldDefs().Add("ID", ftInteger);
    owner_.FieldDefs().Add("K", ftInteger);
    owner_.FieldDefs().Add("S", ftString, 20);
    owner_.SetPerformance(mtpfBalanced);
    clone_.SetAttachedTo(&owner_);
    clone_.Open();
    owner_.AddIndex("ByK", "K", {});
  }

  void Step() {
    const int op = Pick(0, 9);
    if (op <= 3 || keys_.empty()) {
      Insert();
    } else if (op <= 5) {
      Edit();
    } else if (op <= 7) {
      Remove();
    } else if (op == 8) {
      Lookup();
    } else {
      owner_.SetIndexName(Pick(0, 1) == 0 ? "ByK" : "");
    }
  }

  void Check() {
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (const auto& [key, id] : keys_) expected.emplace_back(key, id);
    std::sort(expected.begin(), expected.end());

    const std::string index = owner_.IndexName();
    owner_.SetIndexName("ByK");
    std::vector<std::pair<int32_t, int32_t>> seen;
    for (owner_.First(); !owner_.Eof(); owner_.Next()) {
      seen.emplace_back(owner_.FieldByName("K")->AsInteger(),
                        owner_.FieldByName("ID")->AsInteger());
    }
    for (size_t i = 1; i < seen.size(); ++i) {
      ASSERT_LE(seen[i - 1].first, seen[i].first) << "the index is out of order at " << i;
    }
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen, expected);
    owner_.SetIndexName(index);

    std::vector<int32_t> ids;
    for (clone_.First(); !clone_.Eof(); clone_.Next())
      ids.push_back(clone_.FieldByName("ID")->AsInteger());
    std::sort(ids.begin(), ids.end());
    std::vector<int32_t> model_ids;
    for (const auto& [key, id] : keys_) model_ids.push_back(id);
    std::sort(model_ids.begin(), model_ids.end());
    ASSERT_EQ(ids, model_ids);
    ASSERT_EQ(clone_.RecordCount(), static_cast<int32_t>(keys_.size()));
  }

 private:
  int Pick(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(random_); }
  TlumMemTable& AnyTable() { return Pick(0, 1) == 0 ? owner_ : clone_; }

  // An existing ID and its place in the model.
  std::multimap<int32_t, int32_t>::iterator AnyRecord() {
    auto it = keys_.begin();
    std::advance(it, Pick(0, static_cast<int>(keys_.size()) - 1));
    return it;
  }

  void Insert() {
    TlumMemTable& table = AnyTable();
    const int32_t id = next_id_++;
    const int32_t key = Pick(0, 30);
    if (Pick(0, 1) == 0 || table.IsEmpty()) {
      table.Append();
    } else {
      table.SetRecNo(Pick(1, table.RecordCount()));
      table.Insert();
    }
    table.FieldByName("ID")->SetAsInteger(id);
    table.FieldByName("K")->SetAsInteger(key);
    if (Pick(0, 3) != 0) table.FieldByName("S")->SetAsString("s" + std::to_string(key));
    table.Post();
    keys_.emplace(key, id);
  }

  void Edit() {
    auto it = AnyRecord();
    TlumMemTable& table = AnyTable();
    ASSERT_TRUE(table.Locate("ID", it->second, {}));
    const int32_t key = Pick(0, 30);
    table.Edit();
    table.FieldByName("K")->SetAsInteger(key);
    table.Post();
    const int32_t id = it->second;
    keys_.erase(it);
    keys_.emplace(key, id);
  }

  void Remove() {
    auto it = AnyRecord();
    TlumMemTable& table = AnyTable();
    ASSERT_TRUE(table.Locate("ID", it->second, {}));
    table.Delete();
    keys_.erase(it);
  }

  void Lookup() {
    owner_.SetIndexName("ByK");
    const int32_t key = Pick(-1, 31);
    const bool found = owner_.FindKey({Variant(key)});
    ASSERT_EQ(found, keys_.count(key) > 0) << "key " << key;
    if (found) ASSERT_EQ(owner_.FieldByName("K")->AsInteger(), key);
  }

  std::mt19937 random_;
  TlumMemTable owner_;
  TlumMemTable clone_;
  std::multimap<int32_t, int32_t> keys_;
  int32_t next_id_ = 1;
};

TEST(LumModel, RandomChangesThroughTwoAttachedTablesMatchTheModel) {
  for (uint32_t seed : {1u, 2u, 3u, 20240611u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Model model(seed);
    for (int step = 1; step <= 400; ++step) {
      model.Step();
      if (testing::Test::HasFatalFailure()) return;
      if (step % 40 == 0) {
        model.Check();
        if (testing::Test::HasFatalFailure()) return;
      }
    }
    model.Check();
  }
}

}  // namespace
