// A seeded random run of inserts, edits, deletes, key lookups and bookmarks through two tables
// attached to one store, each with an index of its own, checked against a std::multimap of the
// keys and a map of the texts.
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
  // Without AutoRefresh a table's cursor stays where it was while the other table's changes
  // move the records of its index.
  Model(uint32_t Seed, bool AutoRefresh) : random_(Seed) {
    owner_.FieldDefs().Add("ID", ftInteger);
    owner_.FieldDefs().Add("K", ftInteger);
    owner_.FieldDefs().Add("S", ftString, 20);
    owner_.SetPerformance(mtpfBalanced);
    clone_.SetAttachedTo(&owner_);
    clone_.Open();
    owner_.AddIndex("ByK", "K", {});
    clone_.AddIndex("ByS", "S:D", {});
    owner_.SetAttachedAutoRefresh(AutoRefresh);
    clone_.SetAttachedAutoRefresh(AutoRefresh);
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
      Pick(0, 1) == 0 ? Lookup() : Mark();
    } else {
      owner_.SetIndexName(Pick(0, 1) == 0 ? "ByK" : "");
      clone_.SetIndexName(Pick(0, 1) == 0 ? "ByS" : "");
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

    // The clone's own index orders the texts descending, nulls last.
    const std::string clone_index = clone_.IndexName();
    clone_.SetIndexName("ByS");
    std::vector<std::string> texts;
    for (clone_.First(); !clone_.Eof(); clone_.Next()) {
      TField* s = clone_.FieldByName("S");
      ASSERT_EQ(s->IsNull() ? "" : s->AsString(), texts_[clone_.FieldByName("ID")->AsInteger()]);
      texts.push_back(s->IsNull() ? "" : s->AsString());
    }
    ASSERT_TRUE(std::is_sorted(texts.rbegin(), texts.rend()))
        << "the clone's index is out of order";
    clone_.SetIndexName(clone_index);

    // A bookmark names its record as long as the record lives.
    if (!mark_.Empty()) {
      const bool alive = texts_.count(markId_) > 0;
      ASSERT_EQ(owner_.BookmarkValid(mark_), alive);
      if (alive) {
        owner_.GotoBookmark(mark_);
        ASSERT_EQ(owner_.FieldByName("ID")->AsInteger(), markId_);
      }
    }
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

  std::multimap<int32_t, int32_t>::iterator ModelEntry(int32_t Id) {
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
      if (it->second == Id) return it;
    }
    return keys_.end();
  }

  // Puts a table on a record: found by its ID, or wherever a random record number lands, or
  // where the cursor already is (the other table's changes may have moved the records under it
  // meanwhile, or deleted its record).
  int32_t OnAnyRecord(TlumMemTable& Table) {
    const int way = Pick(0, 2);
    if (way == 2 && !Table.IsEmpty() && Table.State() == dsBrowse) {
      return Table.FieldByName("ID")->AsInteger();
    }
    if (way == 0) {
      const int32_t id = AnyRecord()->second;
      EXPECT_TRUE(Table.Locate("ID", id, {}));
      return id;
    }
    Table.SetRecNo(Pick(1, Table.RecordCount()));
    return Table.FieldByName("ID")->AsInteger();
  }

  void SetText(TlumMemTable& Table, int32_t Id) {
    if (Pick(0, 3) == 0) {
      Table.FieldByName("S")->Clear();
      texts_[Id] = "";
    } else {
      texts_[Id] = "text " + std::to_string(Pick(0, 40));
      Table.FieldByName("S")->SetAsString(texts_[Id]);
    }
  }

  void Insert() {
    TlumMemTable& table = AnyTable();
    const int32_t id = nextId_++;
    const int32_t key = Pick(0, 30);
    if (Pick(0, 1) == 0 || table.IsEmpty()) {
      table.Append();
    } else {
      table.SetRecNo(Pick(1, table.RecordCount()));
      table.Insert();
    }
    table.FieldByName("ID")->SetAsInteger(id);
    table.FieldByName("K")->SetAsInteger(key);
    SetText(table, id);
    table.Post();
    keys_.emplace(key, id);
  }

  void Edit() {
    TlumMemTable& table = AnyTable();
    const int32_t id = OnAnyRecord(table);
    auto it = ModelEntry(id);
    if (it == keys_.end()) {
      // The other table deleted the record under this cursor: its change is refused.
      table.Edit();
      table.FieldByName("K")->SetAsInteger(0);
      EXPECT_THROW(table.Post(), EMemTableInvalidRecord);
      table.Cancel();
      return;
    }
    const int32_t key = Pick(0, 30);
    table.Edit();
    table.FieldByName("K")->SetAsInteger(key);
    if (Pick(0, 1) == 0) SetText(table, id);
    table.Post();
    keys_.erase(it);
    keys_.emplace(key, id);
  }

  void Remove() {
    TlumMemTable& table = AnyTable();
    const int32_t id = OnAnyRecord(table);
    auto it = ModelEntry(id);
    if (it == keys_.end()) {
      EXPECT_THROW(table.Delete(), EMemTableInvalidRecord);
      return;
    }
    table.Delete();
    keys_.erase(it);
    texts_.erase(id);
  }

  void Mark() {
    markId_ = OnAnyRecord(owner_);
    mark_ = owner_.GetBookmark();
  }

  void Lookup() {
    owner_.SetIndexName("ByK");
    const int32_t key = Pick(-1, 31);
    const bool found = owner_.FindKey({Variant(key)});
    ASSERT_EQ(found, keys_.count(key) > 0) << "key " << key;
    if (found) {
      ASSERT_EQ(owner_.FieldByName("K")->AsInteger(), key);
    }
  }

  std::mt19937 random_;
  TlumMemTable owner_;
  TlumMemTable clone_;
  std::multimap<int32_t, int32_t> keys_;
  // The text of every live record by ID ("" for null).
  std::map<int32_t, std::string> texts_;
  TBookmark mark_;
  int32_t markId_ = 0;
  int32_t nextId_ = 1;
};

TEST(LumModel, RandomChangesThroughTwoAttachedTablesMatchTheModel) {
  for (uint32_t seed : {1u, 2u, 3u, 20240611u}) {
    const bool auto_refresh = seed % 2 == 0;
    SCOPED_TRACE(testing::Message() << "seed " << seed << (auto_refresh ? "" : ", no refresh"));
    Model model(seed, auto_refresh);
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
