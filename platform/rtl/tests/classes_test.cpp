/*
 * Checks component ownership, persistent assignment and collections through small subclasses that
 * record the calls they get. Components are created with an owner that frees them, so the tests
 * delete owners, or let them go out of scope, and then read the log. Collection items get their
 * names from their IDs, which lets a list of names show both identity and position. Refused
 * operations are also checked for what they leave behind, such as an unchanged name or owner.
 */
#include "platform/rtl/classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace {

// A component that records what it hears, into a log shared by the test.
class TRecorder : public TComponent {
 public:
  // The log is borrowed and may be null. It must outlive the component, because the destructor
  // still writes to it.
  TRecorder(TComponent* AOwner, std::string Tag, std::vector<std::string>* Log)
      : TComponent(AOwner), tag_(std::move(Tag)), log_(Log) {}
  // Runs before the base destructor, which is why "free x" stands in the log ahead of the notices
  // that others receive about x.
  ~TRecorder() override {
    if (log_ != nullptr) log_->push_back("free " + tag_);
  }

  int loaded = 0;
  TComponent* watched = nullptr;

 protected:
  // Clears watched when that component goes away, so the pointer does not dangle. Notices about
  // other components are logged but leave it alone.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (log_ != nullptr && Operation == opRemove) log_->push_back(tag_ + " hears removal");
    if (Operation == opRemove && AComponent == watched) watched = nullptr;
  }
  void Loaded() override {
    TComponent::Loaded();
    ++loaded;
  }

 private:
  std::string tag_;
  std::vector<std::string>* log_;
};

}  // namespace

TEST(TComponentTest, OwnerFreesItsComponentsLastCreatedFirst) {
  std::vector<std::string> log;
  auto* owner = new TComponent(nullptr);
  auto* a = new TRecorder(owner, "a", &log);
  auto* b = new TRecorder(owner, "b", &log);
  auto* c = new TRecorder(owner, "c", &log);
  a->SetName("First");
  ASSERT_EQ(owner->ComponentCount(), 3);
  EXPECT_EQ(owner->Components(0), a);
  EXPECT_EQ(owner->Components(2), c);
  EXPECT_EQ(owner->FindComponent("FIRST"), a);
  // b and c have no name at this point, yet an empty name must not find them.
  EXPECT_EQ(owner->FindComponent(""), nullptr);
  EXPECT_THROW(owner->Components(3), EListError);

  delete b;  // leaves its owner's list at once
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(1), c);
  // Freeing b has written to the log as well; clearing it leaves just the entries from the owner's
  // destruction.
  log.clear();
  delete owner;
  // c goes first; a, still alive then, hears of it through the owner.
  EXPECT_EQ(log, (std::vector<std::string>{"free c", "a hears removal", "free a"}));
}

TEST(TComponentTest, NamesAreIdentifiersUniqueWithinTheOwner) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName("Table1");
  struct Case {
    std::string name;
    std::string message;
  };
  // The accented name is split after \xe4 because a hex escape takes in all hex digits that
  // follow, and the b of "ble" is one.
  const Case bad[] = {
      {"1Table", "'1Table' is not a valid component name"},
      {"My Table", "'My Table' is not a valid component name"},
      {"T\xe4"
       "ble",
       "'T\xe4"
       "ble' is not a valid component name"},
      {"TABLE1", "A component named TABLE1 already exists"},
  };
  for (const Case& c : bad) {
    try {
      b->SetName(c.name);
      ADD_FAILURE() << c.name;
    } catch (const EComponentError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // A refused name must leave the old one in place, here the empty one, so the next row starts
    // from the same state.
    EXPECT_EQ(b->Name(), "");
  }
  b->SetName("_Table_2");
  a->SetName("table1");  // a component may change the case of its own name
  EXPECT_EQ(owner.FindComponent("TABLE1"), a);
  // Taking a component with a clashing name into another owner is refused too.
  TComponent other(nullptr);
  auto* clash = new TComponent(&other);
  clash->SetName("Table1");
  EXPECT_THROW(owner.InsertComponent(clash), EComponentError);
  // The clash has to be found before the component leaves its old owner, or it would end up with
  // none and nobody would free it.
  EXPECT_EQ(clash->Owner(), &other);
}

TEST(TComponentTest, OwnershipCannotFormACircle) {
  TComponent root(nullptr);
  auto* child = new TComponent(&root);
  auto* grandchild = new TComponent(child);
  // The root would become owned by its own grandchild. The next line tries the shortest circle, a
  // component that owns itself.
  EXPECT_THROW(grandchild->InsertComponent(&root), EComponentError);
  EXPECT_THROW(child->InsertComponent(child), EComponentError);
  EXPECT_EQ(root.Owner(), nullptr);
  EXPECT_EQ(child->Owner(), &root);
  // Moving a component to another owner is fine.
  root.InsertComponent(grandchild);
  EXPECT_EQ(grandchild->Owner(), &root);
  // The move takes the component out of its former owner's list, so it has one owner to free it
  // and not two.
  EXPECT_EQ(child->ComponentCount(), 0);
  EXPECT_EQ(root.ComponentCount(), 2);
}

TEST(TComponentTest, FreeNotificationReachesComponentsOfOtherOwners) {
  std::vector<std::string> log;
  auto* data = new TRecorder(nullptr, "data", &log);
  auto* form = new TComponent(nullptr);
  auto* grid = new TRecorder(form, "grid", &log);
  auto* label = new TRecorder(form, "label", &log);
  grid->watched = data;
  // data and grid share no owner, so this request is what lets grid hear that data is gone and
  // drop its pointer.
  data->FreeNotification(grid);
  delete data;
  EXPECT_EQ(grid->watched, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"free data", "grid hears removal"}));

  // After RemoveFreeNotification nothing is heard; the listener going first leaves no link.
  log.clear();
  auto* data2 = new TRecorder(nullptr, "data2", &log);
  data2->FreeNotification(grid);
  data2->FreeNotification(label);
  data2->RemoveFreeNotification(grid);
  delete label;  // its link with data2 goes with it
  // Freeing label wrote entries of its own. What is left to check is that data2 goes without
  // calling label, which no longer exists, or grid, which was unsubscribed.
  log.clear();
  delete data2;
  EXPECT_EQ(log, (std::vector<std::string>{"free data2"}));
  delete form;
}

TEST(TComponentTest, StateFollowsLoadingDesigningAndDestroying) {
  TComponent owner(nullptr);
  // A null log keeps this recorder silent; only its count of Loaded calls matters here.
  auto* rec = new TRecorder(&owner, "r", nullptr);
  rec->BeginLoading();
  EXPECT_NE(rec->ComponentState() & csLoading, 0u);
  rec->EndLoading();
  EXPECT_EQ(rec->ComponentState() & csLoading, 0u);
  EXPECT_EQ(rec->loaded, 1);

  // The flag has to reach the component that exists already as well as one added afterwards.
  owner.SetDesigning(true);
  auto* later = new TComponent(&owner);
  EXPECT_NE(rec->ComponentState() & csDesigning, 0u);
  EXPECT_NE(later->ComponentState() & csDesigning, 0u);

  // While the owner is destroyed, its components see csDestroying on it and on themselves.
  struct TProbe : TComponent {
    using TComponent::TComponent;
    // Owner() still answers here because a derived destructor runs before that of its base. The
    // result is true only if the parent raised csDestroying before it began to free its
    // components.
    ~TProbe() override { *seen = Owner() != nullptr && (Owner()->ComponentState() & csDestroying); }
    bool* seen = nullptr;
  };
  bool seen = false;
  auto* parent = new TComponent(nullptr);
  (new TProbe(parent))->seen = &seen;
  delete parent;
  EXPECT_TRUE(seen);
}

namespace {

class TColor : public TPersistent {
 public:
  int value = 0;
  // A null source also fails the cast and goes on to the base class, which raises the error that
  // names both classes.
  void Assign(TPersistent* Source) override {
    if (auto* other = dynamic_cast<TColor*>(Source)) {
      value = other->value;
      return;
    }
    TPersistent::Assign(Source);
  }
};

// Has no Assign of its own and serves as a source that the other classes do not know.
class TShape : public TPersistent {};

}  // namespace

TEST(TPersistentTest, AssignCopiesKnownSourcesAndNamesUnknownOnes) {
  TColor a, b;
  b.value = 7;
  a.Assign(&b);
  EXPECT_EQ(a.value, 7);
  TShape shape;
  struct Case {
    TPersistent* source;
    const char* message;
  };
  const Case cases[] = {
      {&shape, "Cannot assign a TShape to a TColor"},
      {nullptr, "Cannot assign a nil to a TColor"},
  };
  for (const Case& c : cases) {
    try {
      a.Assign(c.source);
      ADD_FAILURE() << c.message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

namespace {

class TParamItem : public TCollectionItem {
 public:
  std::string name;
  void Assign(TPersistent* Source) override {
    if (auto* other = dynamic_cast<TParamItem*>(Source)) {
      name = other->name;
      return;
    }
    TCollectionItem::Assign(Source);
  }
  // Reports a change to this item alone, so Update receives the item and not null.
  void Touch() { Changed(false); }

 protected:
  std::string GetDisplayName() const override { return name.empty() ? "(unnamed)" : name; }
};

// Records every Update and SetItemName call.
class TParamList : public TOwnedCollection {
 public:
  // The item class passed here is what the collection creates in Add and Insert, and it makes the
  // casts to TParamItem in this class valid.
  explicit TParamList(TPersistent* Owner) : TOwnedCollection(Owner, ItemClassOf<TParamItem>()) {}
  TParamItem* Param(int32_t I) const { return static_cast<TParamItem*>(Items(I)); }
  std::vector<std::string> updates;

 protected:
  // A null item stands for a change to the collection as a whole, such as an added item.
  void Update(TCollectionItem* Item) override {
    updates.push_back(Item == nullptr ? "all" : Item->DisplayName());
  }
  // Names a new item after its ID, so "P2" remains recognizable wherever the item moves.
  void SetItemName(TCollectionItem* Item) override {
    static_cast<TParamItem*>(Item)->name = "P" + std::to_string(Item->ID());
  }
};

std::vector<std::string> Names(const TParamList& List) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < List.Count(); ++i) out.push_back(List.Param(i)->name);
  return out;
}

}  // namespace

TEST(TCollectionTest, ItemsKeepIdsAndPositions) {
  TComponent owner(nullptr);
  TParamList list(&owner);
  EXPECT_EQ(list.Owner(), &owner);
  list.Add();
  list.Add();
  // The third item gets ID 2 but goes to the front, which shows that IDs follow creation and not
  // position.
  list.Insert(0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"P2", "P0", "P1"}));
  EXPECT_EQ(list.Param(0)->Collection(), &list);
  list.Delete(1);
  list.Add();  // IDs are never reused
  EXPECT_EQ(Names(list), (std::vector<std::string>{"P2", "P1", "P3"}));
  EXPECT_EQ(list.FindItemID(1), list.Items(1));
  EXPECT_EQ(list.FindItemID(0), nullptr);

  // Moves P2 from the front to the end and shifts the others down. With three items 2 is the last
  // index, so 3 is refused below.
  list.Items(0)->SetIndex(2);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"P1", "P3", "P2"}));
  EXPECT_EQ(list.Items(2)->Index(), 2);
  EXPECT_THROW(list.Items(0)->SetIndex(3), EListError);
  EXPECT_THROW(list.Items(3), EListError);
  EXPECT_THROW(list.Insert(4), EListError);

  delete list.Items(1);  // a freed item leaves its collection
  EXPECT_EQ(Names(list), (std::vector<std::string>{"P1", "P2"}));

  TParamList other(nullptr);
  TCollectionItem* moved = list.Items(0);
  // The item changes hands without being copied: the pointer stays the same, and its index is
  // counted in the new collection.
  moved->SetCollection(&other);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(other.Items(0), moved);
  EXPECT_EQ(moved->Index(), 0);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(TCollectionTest, UpdateRunsPerChangeOrOnceAfterEndUpdate) {
  TParamList list(nullptr);
  list.Add();
  auto* item = static_cast<TParamItem*>(list.Add());
  item->Touch();
  EXPECT_EQ(list.updates, (std::vector<std::string>{"all", "all", "P1"}));

  list.updates.clear();
  // The calls nest, so the first EndUpdate reports nothing. The three changes in between, the one
  // to a single item included, then come out as one "all".
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add();
  item->Touch();
  list.Delete(0);
  list.EndUpdate();
  EXPECT_TRUE(list.updates.empty());
  list.EndUpdate();
  EXPECT_EQ(list.updates, (std::vector<std::string>{"all"}));
}

TEST(TCollectionTest, AssignCopiesEveryItem) {
  TParamList source(nullptr), target(nullptr);
  source.Add();
  source.Add();
  source.Param(1)->name = "Custom";
  target.Add();
  target.Assign(&source);
  // The item target had before is gone, and "Custom" shows that names are copied, since naming by
  // ID would give "P1".
  EXPECT_EQ(Names(target), (std::vector<std::string>{"P0", "Custom"}));
  EXPECT_EQ(target.Items(1)->DisplayName(), "Custom");
  TShape shape;
  EXPECT_THROW(target.Assign(&shape), EConvertError);
}
