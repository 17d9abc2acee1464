// The references of an index kept in runs (TlumReferences), and the table's indexes over more
// records than a run holds: every change lands at the position an array would put it at, checked
// against std::vector, and deletes, inserts and edits through the table leave every index in the
// order, and the cursor at the record, that a list of the ids says.
#include "memtable/lum_references.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "memtable/lum_mem_table.h"
#include "platform/data/fields.h"

using namespace memtable;

namespace {

constexpr int32_t kRun = static_cast<int32_t>(TlumReferences::kRunSize);

// --- The runs against an array ---

class ReferencesModel {
 public:
  explicit ReferencesModel(size_t Records) : records_(Records) {}

  TlumRecord* Record(size_t I) { return &records_[I % records_.size()]; }

  // The first Count records as one array, as a list filled or sorted at once holds them.
  void AssignFirst(size_t Count) {
    TlumRecordList flat;
    model_.clear();
    for (size_t i = 0; i < Count; ++i) {
      flat.push_back(Record(i));
      model_.push_back(Record(i));
    }
    refs_.Assign(std::move(flat));
  }
  void PushBack(size_t I) {
    refs_.push_back(Record(I));
    model_.push_back(Record(I));
  }
  void Insert(size_t Position, size_t I) {
    refs_.insert(Position, Record(I));
    model_.insert(model_.begin() + static_cast<std::ptrdiff_t>(Position), Record(I));
  }
  void Erase(size_t Position) {
    refs_.erase(Position);
    model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(Position));
  }
  size_t Size() const { return model_.size(); }
  TlumReferences& Refs() { return refs_; }
  std::vector<TlumRecord*>& Model() { return model_; }

  // Every position reads as the array's, and so do the whole list's copies.
  void Check(const std::string& Where) {
    ASSERT_EQ(refs_.size(), model_.size()) << Where;
    ASSERT_EQ(refs_.empty(), model_.empty()) << Where;
    for (size_t i = 0; i < model_.size(); ++i) {
      ASSERT_EQ(refs_[i], model_[i]) << Where << ", position " << i;
    }
    const TlumRecordList flat = refs_.Flat();
    ASSERT_TRUE(std::equal(flat.begin(), flat.end(), model_.begin(), model_.end())) << Where;
    std::vector<TlumRecord*> visited;
    refs_.ForEach([&](TlumRecord* Record) { visited.push_back(Record); });
    ASSERT_EQ(visited, model_) << Where;
  }

 private:
  std::vector<TlumRecord> records_;
  TlumReferences refs_;
  std::vector<TlumRecord*> model_;
};

TEST(LumReferences, ChangesLandWhereAnArrayPutsThem) {
  struct Case {
    const char* name;
    size_t filled;
    // One change on the list; false when the case is done.
    std::function<bool(ReferencesModel&, int32_t Step, std::mt19937& Random)> change;
  };
  const auto positions_at_run_edges = [](size_t Size) {
    std::vector<size_t> out;
    for (int32_t edge = kRun; edge < static_cast<int32_t>(Size) + 1; edge += kRun) {
      for (int32_t d : {-1, 0, 1}) {
        if (edge + d >= 0 && edge + d < static_cast<int32_t>(Size)) out.push_back(edge + d);
      }
    }
    return out;
  };
  const Case cases[] = {
      // A walk deleting nine records in ten, as a DELETE ... WHERE does.
      {"delete walk forward", 3 * kRun + 7,
       [pos = size_t{0}](ReferencesModel& M, int32_t Step, std::mt19937&) mutable {
         if (pos >= M.Size()) return false;
         if (Step % 10 == 9) {
           ++pos;
         } else {
           M.Erase(pos);
         }
         return true;
       }},
      {"delete walk backward", 3 * kRun + 7,
       [](ReferencesModel& M, int32_t Step, std::mt19937&) {
         const int32_t pos = static_cast<int32_t>(M.Size()) - 1 - Step / 10;
         if (pos < 0 || Step >= 3 * kRun) return false;
         M.Erase(static_cast<size_t>(pos));
         return true;
       }},
      {"delete at random places until two are left", 2 * kRun + 3,
       [](ReferencesModel& M, int32_t, std::mt19937& R) {
         if (M.Size() <= 2) return false;
         M.Erase(R() % M.Size());
         return true;
       }},
      {"delete around every run edge", 4 * kRun,
       [&](ReferencesModel& M, int32_t Step, std::mt19937&) {
         const std::vector<size_t> edges = positions_at_run_edges(M.Size());
         if (Step >= 40 || edges.empty()) return false;
         M.Erase(edges[static_cast<size_t>(Step) % edges.size()]);
         return true;
       }},
      {"delete a whole run and the runs beside it", 4 * kRun,
       [](ReferencesModel& M, int32_t Step, std::mt19937&) {
         if (Step >= 2 * kRun + 2) return false;
         M.Erase(static_cast<size_t>(kRun - 1));
         return true;
       }},
      // Inserts at one place split the run there again and again.
      {"insert at one place", kRun + 5,
       [](ReferencesModel& M, int32_t Step, std::mt19937&) {
         if (Step >= 5 * kRun) return false;
         M.Insert(static_cast<size_t>(kRun / 2), static_cast<size_t>(Step));
         return true;
       }},
      {"insert around every run edge and at both ends", 3 * kRun,
       [&](ReferencesModel& M, int32_t Step, std::mt19937&) {
         if (Step >= 60) return false;
         std::vector<size_t> places = positions_at_run_edges(M.Size());
         places.push_back(0);
         places.push_back(M.Size());
         M.Insert(places[static_cast<size_t>(Step) % places.size()], static_cast<size_t>(Step));
         return true;
       }},
      {"inserts, deletes and appends at random", kRun,
       [](ReferencesModel& M, int32_t Step, std::mt19937& R) {
         if (Step >= 8 * kRun) return false;
         const uint32_t op = R() % 10;
         if (op < 4 && M.Size() > 0) {
           M.Erase(R() % M.Size());
         } else if (op < 8) {
           M.Insert(R() % (M.Size() + 1), static_cast<size_t>(Step));
         } else {
           M.PushBack(static_cast<size_t>(Step));
         }
         return true;
       }},
      // Most records go, then the list grows again from its end and its middle.
      {"empty nearly, then grow again", 6 * kRun,
       [](ReferencesModel& M, int32_t Step, std::mt19937& R) {
         if (Step < 6 * kRun - 3) {
           M.Erase(R() % M.Size());
         } else if (Step < 9 * kRun) {
           if (Step % 2 == 0) {
             M.PushBack(static_cast<size_t>(Step));
           } else {
             M.Insert(R() % (M.Size() + 1), static_cast<size_t>(Step));
           }
         } else {
           return false;
         }
         return true;
       }},
  };
  for (const Case& c : cases) {
    for (const bool one_array : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (one_array ? ", filled as one array" : ", appended"));
      ReferencesModel m(c.filled + 10 * kRun);
      if (one_array) {
        m.AssignFirst(c.filled);
      } else {
        for (size_t i = 0; i < c.filled; ++i) m.PushBack(i);
      }
      m.Check("filled");
      std::mt19937 random(31);
      int32_t step = 0;
      Case current = c;
      while (current.change(m, step, random)) {
        // Reading every position after every change would take the square of the count.
        if (step % 97 == 0) m.Check("step " + std::to_string(step));
        ++step;
      }
      m.Check("at the end");
    }
  }
}

TEST(LumReferences, WholeListOperations) {
  ReferencesModel m(3 * kRun);
  for (size_t i = 0; i < 3 * static_cast<size_t>(kRun); ++i) m.PushBack(i % 5);
  m.Erase(static_cast<size_t>(kRun) + 3);
  m.Insert(7, 2);
  // Every reference to one record goes, wherever it stands.
  TlumRecord* two = m.Record(2);
  m.Refs().Remove(two);
  std::erase(m.Model(), two);
  m.Check("after Remove");
  m.Refs().Remove(two);
  m.Check("after removing what is not there");
  // Set writes one position; Assign takes an array in its order.
  m.Refs().Set(static_cast<size_t>(kRun) + 1, m.Record(4));
  m.Model()[static_cast<size_t>(kRun) + 1] = m.Record(4);
  m.Check("after Set");
  TlumRecordList reversed(m.Model().rbegin(), m.Model().rend());
  m.Refs().Assign(TlumRecordList(reversed));
  std::reverse(m.Model().begin(), m.Model().end());
  m.Check("after Assign");
  m.Refs().clear();
  m.Model().clear();
  m.Check("after clear");
  m.PushBack(1);
  m.Check("after a push onto the cleared list");
}

// --- The table's indexes over more records than a run holds ---

// Records (ID, K, Name): K takes 13 values, so that equal keys stand side by side in ByK;
// ByName orders the names descending. The row order is the order of the ids.
class ManyRecords : public ::testing::Test {
 protected:
  static constexpr int32_t kCount = 3 * kRun + 100;

  void SetUp() override { Fill(); }

  // A new table of kCount records, and the order of each index as the model's.
  void Fill() {
    table_ = std::make_unique<TlumMemTable>();
    table_->FieldDefs().Add("ID", ftInteger);
    table_->FieldDefs().Add("K", ftInteger);
    table_->FieldDefs().Add("Name", ftString, 8);
    table_->Open();
    for (int32_t id = 1; id <= kCount; ++id) Add(id);
    table_->AddIndex("ByK", "K", {});
    // Descending, compared byte by byte as std::string compares.
    table_->AddIndex("ByName", "Name:DL", {});
    order_.clear();
    for (const std::string& index : kIndexes) order_[index] = Walk(index);
  }

  static int32_t KeyOf(int32_t Id) { return (Id * 7) % 13; }
  static std::string NameOf(int32_t Id) { return "n" + std::to_string((Id * 389) % 5003); }

  void Add(int32_t Id) {
    table_->Append();
    SetValues(Id, KeyOf(Id));
    table_->Post();
  }
  void SetValues(int32_t Id, int32_t K) {
    table_->FieldByName("ID")->SetAsInteger(Id);
    table_->FieldByName("K")->SetAsInteger(K);
    table_->FieldByName("Name")->SetAsString(NameOf(Id));
  }
  int32_t Id() { return table_->FieldByName("ID")->AsInteger(); }
  int32_t K() { return table_->FieldByName("K")->AsInteger(); }

  // The ids in the order of an index, unfiltered; the current index is put back.
  std::vector<int32_t> Walk(const std::string& Index) {
    const std::string current = table_->IndexName();
    const bool filtered = table_->Filtered();
    table_->SetFiltered(false);
    table_->SetIndexName(Index);
    std::vector<int32_t> ids;
    for (table_->First(); !table_->Eof(); table_->Next()) ids.push_back(Id());
    table_->SetIndexName(current);
    table_->SetFiltered(filtered);
    return ids;
  }

  void Forget(int32_t Id) {
    for (auto& [index, ids] : order_) std::erase(ids, Id);
  }

  void ExpectEveryIndexAsTheModel(const std::string& Where) {
    for (const std::string& index : kIndexes) {
      EXPECT_EQ(Walk(index), order_[index]) << Where << ", index '" << index << "'";
    }
  }

  const std::vector<std::string> kIndexes = {"", "ByK", "ByName"};
  std::unique_ptr<TlumMemTable> table_;
  std::map<std::string, std::vector<int32_t>> order_;
};

TEST_F(ManyRecords, DeleteWalksLeaveEveryIndexAndTheCursorAsTheModelSays) {
  struct Case {
    const char* name;
    const char* index;
    // Which records the walk deletes.
    bool (*goes)(int32_t Id, int32_t K);
    // Narrows what the walk sees: a filter text, or a range on ByK of the keys 4 to 9.
    const char* filter;
    bool range;
    // The keys the walk sees.
    bool (*sees)(int32_t K);
  };
  const auto all = [](int32_t) { return true; };
  const Case cases[] = {
      {"nine in ten in the row order", "", [](int32_t Id, int32_t) { return Id % 10 != 0; },
       nullptr, false, all},
      {"whole key groups in ByK", "ByK", [](int32_t, int32_t K) { return K < 11; }, nullptr, false,
       all},
      {"every other name in ByName", "ByName", [](int32_t Id, int32_t) { return Id % 2 == 0; },
       nullptr, false, all},
      {"under a filter in the row order", "", [](int32_t Id, int32_t) { return Id % 3 != 0; },
       "K <> 3", false, [](int32_t K) { return K != 3; }},
      {"under a filter in ByK", "ByK", [](int32_t Id, int32_t) { return Id % 4 != 1; }, "K > 2",
       false, [](int32_t K) { return K > 2; }},
      {"within a range of ByK", "ByK", [](int32_t Id, int32_t) { return Id % 5 != 0; }, nullptr,
       true, [](int32_t K) { return K >= 4 && K <= 9; }},
      {"every record in ByName", "ByName", [](int32_t, int32_t) { return true; }, nullptr, false,
       all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill();
    table_->SetIndexName(c.index);
    const auto visible = [&](int32_t Id) { return c.sees(KeyOf(Id)); };
    if (c.filter != nullptr) {
      table_->SetFilter(c.filter);
      table_->SetFiltered(true);
    }
    if (c.range) table_->SetRange({Variant(4)}, {Variant(9)});
    std::vector<int32_t>& current = order_[c.index];
    table_->First();
    int32_t deletes = 0;
    while (!table_->Eof()) {
      const int32_t id = Id();
      ASSERT_TRUE(visible(id)) << id;
      if (!c.goes(id, K())) {
        table_->Next();
        continue;
      }
      const auto at = std::find(current.begin(), current.end(), id);
      ASSERT_NE(at, current.end());
      // The cursor goes on to the next record the walk sees, or back to the one before it when
      // none follows.
      auto next = std::find_if(at + 1, current.end(), visible);
      auto before = std::find_if(std::make_reverse_iterator(at), current.rend(), visible);
      const int32_t expected = next != current.end()      ? *next
                               : before != current.rend() ? *before
                                                          : 0;
      table_->Delete();
      ++deletes;
      Forget(id);
      if (expected == 0) {
        ASSERT_TRUE(table_->IsEmpty() || table_->Eof()) << "after deleting " << id;
        break;
      }
      ASSERT_EQ(Id(), expected) << "after deleting " << id;
      const auto place = std::find(current.begin(), current.end(), expected);
      ASSERT_EQ(table_->RecNo(), static_cast<int32_t>(place - current.begin()) + 1)
          << "after deleting " << id;
      if (next == current.end()) break;  // back on a record the walk has passed
    }
    EXPECT_GT(deletes, kRun);
    if (c.range) table_->CancelRange();
    table_->SetFiltered(false);
    ExpectEveryIndexAsTheModel("after the walk");
    // A key search on the index that follows the deletes finds the first record of its key.
    table_->SetIndexName("ByK");
    for (int32_t k = 0; k < 13; ++k) {
      const auto first = std::find_if(order_["ByK"].begin(), order_["ByK"].end(),
                                      [k](int32_t Id) { return KeyOf(Id) == k; });
      ASSERT_EQ(table_->FindKey({Variant(k)}), first != order_["ByK"].end()) << "key " << k;
      if (first != order_["ByK"].end()) {
        EXPECT_EQ(Id(), *first) << "key " << k;
      }
    }
  }
}

TEST_F(ManyRecords, DeletesAtRunEdgesOfTheCurrentIndex) {
  for (const std::string& index : kIndexes) {
    SCOPED_TRACE("index '" + index + "'");
    Fill();
    table_->SetIndexName(index);
    // A bookmark of a record that stays leads back to it after the others went.
    std::vector<int32_t>& current = order_[index];
    table_->SetRecNo(2 * kRun + 50);
    const int32_t marked = Id();
    const TBookmark mark = table_->GetBookmark();
    for (int32_t recno : {kRun, kRun + 1, kRun - 1, 2 * kRun, 2 * kRun + 1, 1, kRun}) {
      table_->SetRecNo(recno);
      ASSERT_EQ(table_->RecNo(), recno);
      const int32_t id = Id();
      ASSERT_EQ(id, current[static_cast<size_t>(recno - 1)]);
      ASSERT_NE(id, marked);
      table_->Delete();
      Forget(id);
      EXPECT_EQ(table_->RecNo(), recno) << "after deleting " << id;
      EXPECT_EQ(Id(), current[static_cast<size_t>(recno - 1)]) << "after deleting " << id;
    }
    table_->Last();
    const int32_t last = Id();
    table_->Delete();
    Forget(last);
    EXPECT_EQ(Id(), current.back()) << "after deleting the last record";
    EXPECT_EQ(table_->RecNo(), static_cast<int32_t>(current.size()));
    table_->GotoBookmark(mark);
    EXPECT_EQ(Id(), marked);
    EXPECT_EQ(table_->RecordCount(), static_cast<int32_t>(current.size()));
    ExpectEveryIndexAsTheModel("after the deletes");
  }
}

// A delete finds the record in an index that is not current by searching its key and scanning
// the records of that key; the scan reports its progress every hundred records it passes.
TEST_F(ManyRecords, ADeleteAmongManyEqualKeysReportsTheScanOfTheKey) {
  for (const int32_t offset : {0, 1, 99, 100, 101, 200, -1}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    Fill();
    const std::vector<int32_t>& by_k = order_["ByK"];
    const auto group =
        std::find_if(by_k.begin(), by_k.end(), [](int32_t Id) { return KeyOf(Id) == 5; });
    const int32_t start = static_cast<int32_t>(group - by_k.begin());
    const int32_t size = static_cast<int32_t>(
        std::count_if(by_k.begin(), by_k.end(), [](int32_t Id) { return KeyOf(Id) == 5; }));
    ASSERT_GT(size, 201);
    const int32_t place = start + (offset >= 0 ? offset : size - 1);
    const int32_t id = by_k[static_cast<size_t>(place)];
    const std::vector<int32_t>& rows = order_[""];
    table_->SetRecNo(static_cast<int32_t>(std::find(rows.begin(), rows.end(), id) - rows.begin()) +
                     1);
    ASSERT_EQ(Id(), id);
    std::vector<int32_t> reported;
    table_->SetProgressFlags(TlumProgressCodes{mtpcSearch});
    table_->OnProgress = [&](TDataSet*, int32_t Percentage, TlumProgressCode) {
      reported.push_back(Percentage);
    };
    table_->Delete();
    // ByK: its search, then the scan from the first record of the key; ByName: its search, which
    // lands on the record itself.
    std::vector<int32_t> expected = {0, 100};
    for (int32_t pos = start + 100; pos <= place; pos += 100) {
      expected.push_back(pos * 100 / kCount);
    }
    expected.insert(expected.end(), {0, 100});
    EXPECT_EQ(reported, expected);
    Forget(id);
    ExpectEveryIndexAsTheModel("after the delete");
  }
}

// Inserts before the cursor and edits of keys move references within runs and split them; each
// index keeps the order the model gives: the row order at the cursor, a sorted index before the
// first record of an equal or greater key.
TEST_F(ManyRecords, InsertsAndEditsKeepEveryIndexAsTheModelSays) {
  std::vector<int32_t>& rows = order_[""];
  std::vector<int32_t>& by_k = order_["ByK"];
  std::vector<int32_t>& by_name = order_["ByName"];
  std::vector<int32_t> keys(kCount + 3 * kRun + 1);
  for (int32_t id = 1; id <= kCount; ++id) keys[static_cast<size_t>(id)] = KeyOf(id);
  const auto key = [&](int32_t Id) { return keys[static_cast<size_t>(Id)]; };
  const auto place_by_k = [&](int32_t Id) {
    by_k.insert(std::find_if(by_k.begin(), by_k.end(),
                             [&](int32_t Other) { return key(Other) >= key(Id); }),
                Id);
  };
  const auto place_by_name = [&](int32_t Id) {
    // Descending: before the first name that is not greater.
    by_name.insert(std::find_if(by_name.begin(), by_name.end(),
                                [&](int32_t Other) { return NameOf(Other) <= NameOf(Id); }),
                   Id);
  };
  std::mt19937 random(5);
  int32_t next_id = kCount + 1;
  for (int32_t step = 0; step < 3 * kRun; ++step) {
    const int32_t recno =
        step % 3 == 0 ? kRun + 1 : 1 + static_cast<int32_t>(random() % rows.size());
    table_->SetRecNo(recno);
    if (step % 4 != 3) {
      // A new record before the current one.
      const int32_t id = next_id++;
      keys[static_cast<size_t>(id)] = KeyOf(id);
      table_->Insert();
      SetValues(id, key(id));
      table_->Post();
      rows.insert(rows.begin() + (recno - 1), id);
      place_by_k(id);
      place_by_name(id);
    } else {
      // A new key for the current record.
      const int32_t id = Id();
      keys[static_cast<size_t>(id)] = (key(id) + 5) % 13;
      table_->Edit();
      table_->FieldByName("K")->SetAsInteger(key(id));
      table_->Post();
      std::erase(by_k, id);
      place_by_k(id);
    }
  }
  ExpectEveryIndexAsTheModel("after the inserts and edits");
}

}  // namespace
