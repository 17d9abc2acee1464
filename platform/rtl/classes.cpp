/*
 * Implements objects that copy themselves by double dispatch, component trees tied together by
 * owner lists and free-notification links, and collections that hold their items in unique_ptrs.
 * Membership is recorded on both sides, as a child list plus a back pointer, so the insert and
 * remove methods change the two together. Destructors rely on this: a dying component leaves its
 * owner's list, and an item deleted directly leaves its collection. Collection changes are
 * reported through Update, which is held back while updateCount_ is above zero.
 */
#include "platform/rtl/classes.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <typeinfo>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"

// ---------------------------------------------------------------------------------------------
// TObject and TPersistent

namespace {

// The unqualified name of a type: namespaces and template arguments are dropped.
std::string ShortTypeName(const std::type_info& Type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status);
  // __cxa_demangle returns a malloc'ed buffer, or null on failure, so the text is copied before
  // std::free; the raw type name is the fallback.
  std::string name = status == 0 && demangled != nullptr ? demangled : Type.name();
  std::free(demangled);
  // Template arguments go first because they may contain "::" themselves: ns::TList<ns::TItem>
  // becomes ns::TList, then TList. Cutting at the last "::" first would leave "TItem>".
  size_t angle = name.find('<');
  if (angle != std::string::npos) name.erase(angle);
  size_t colon = name.rfind("::");
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

}  // namespace

std::string TObject::ClassName() const {
  return ShortTypeName(typeid(*this));
}

void TPersistent::Assign(TPersistent* Source) {
  // AssignError does not return, so a nil Source is not dereferenced below.
  if (Source == nullptr) AssignError(nullptr);
  Source->AssignTo(this);
}

// Reached when neither side handled the pair. The roles swap: Dest raises the error and names this
// object as the source.
void TPersistent::AssignTo(TPersistent* Dest) {
  Dest->AssignError(this);
}

void TPersistent::AssignError(TPersistent* Source) {
  std::string source_name = Source != nullptr ? Source->ClassName() : "nil";
  throw EConvertError("Cannot assign a " + source_name + " to a " + ClassName());
}

// ---------------------------------------------------------------------------------------------
// TComponent

namespace {

bool IsValidIdent(const std::string& Name) {
  if (Name.empty()) return false;
  auto letter = [](unsigned char C) { return std::isalpha(C) != 0 || C == '_'; };
  // std::isalpha depends on the C locale, so bytes from 0x80 up are refused explicitly. This keeps
  // names ASCII, as SameName expects.
  if (!letter(Name[0]) || static_cast<unsigned char>(Name[0]) >= 0x80) return false;
  return std::all_of(Name.begin() + 1, Name.end(), [&](char Ch) {
    auto c = static_cast<unsigned char>(Ch);
    return c < 0x80 && (letter(c) || std::isdigit(c) != 0);
  });
}

// Component names are identifiers, so plain ASCII case folding compares them.
bool SameName(const std::string& A, const std::string& B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) ==
                  std::tolower(static_cast<unsigned char>(Y));
         });
}

void EraseOne(std::vector<TComponent*>& List, TComponent* Item) {
  auto it = std::find(List.begin(), List.end(), Item);
  if (it != List.end()) List.erase(it);
}

}  // namespace

// The derived part is not built yet, so the opInsert message that comes back to this component
// runs TComponent's Notification, not an override. The name is still empty, so the duplicate check
// passes.
TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Everyone that asked is told before this component's own components go.
  while (!freeNotifies_.empty()) {
    // Both halves of the link are removed before the call, so the list shrinks on each pass and
    // other will not try to notify this component when it dies later.
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    EraseOne(other->freeNotifies_, this);
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int32_t Index) const {
  if (Index < 0 || Index >= ComponentCount()) ListIndexError(Index);
  return components_[Index];
}

TComponent* TComponent::FindComponent(const std::string& AName) const {
  // Unnamed components have an empty name_; without this test an empty search would return the
  // first of them.
  if (AName.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (SameName(c->name_, AName)) return c;
  }
  return nullptr;
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& NewName) const {
  if (NewName.empty()) return;
  TComponent* found = FindComponent(NewName);
  // A match with AComponent itself is allowed, so a component can change just the case of its
  // name, as from edit1 to Edit1.
  if (found != nullptr && found != AComponent) {
    throw EComponentError("A component named " + NewName + " already exists");
  }
}

void TComponent::SetName(const std::string& NewName) {
  if (NewName == name_) return;
  if (!NewName.empty() && !IsValidIdent(NewName)) {
    throw EComponentError("'" + NewName + "' is not a valid component name");
  }
  if (owner_ != nullptr) owner_->ValidateRename(this, NewName);
  name_ = NewName;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->owner_ == this) return;
  // An owner inside its own components would free itself twice.
  for (TComponent* c = this; c != nullptr; c = c->owner_) {
    if (c == AComponent) throw EComponentError("A component cannot own itself or its owner");
  }
  // Checked before the old owner lets go, so a name clash leaves AComponent where it was.
  ValidateRename(AComponent, AComponent->name_);
  if (AComponent->owner_ != nullptr) AComponent->owner_->RemoveComponent(AComponent);
  components_.push_back(AComponent);
  AComponent->owner_ = this;
  if ((state_ & csDesigning) != 0) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->owner_ != this) return;
  // Sent while AComponent is still in components_, so the base Notification passes it to
  // AComponent as well as to its siblings.
  Notification(AComponent, opRemove);
  EraseOne(components_, AComponent);
  AComponent->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
  // The list is read afresh on each pass, because deleting one component may take others out of it
  // too.
  while (!components_.empty()) {
    TComponent* last = components_.back();
    // Its destructor leaves this list through RemoveComponent.
    delete last;
  }
}

void TComponent::LinkFreeNotification(TComponent* AComponent) {
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), AComponent) == freeNotifies_.end()) {
    freeNotifies_.push_back(AComponent);
  }
}

void TComponent::UnlinkFreeNotification(TComponent* AComponent) {
  EraseOne(freeNotifies_, AComponent);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  // Components of one owner already hear of each other through it.
  if (owner_ != nullptr && AComponent->owner_ == owner_) return;
  LinkFreeNotification(AComponent);
  AComponent->LinkFreeNotification(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  UnlinkFreeNotification(AComponent);
  AComponent->UnlinkFreeNotification(this);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // Cuts any explicit link to the leaving component. An override that does not call this base
  // version also keeps the message from the components it owns.
  if (Operation == opRemove && AComponent != nullptr) RemoveFreeNotification(AComponent);
  // Pass the message to the owned components; one of them may leave meanwhile, so walk a copy
  // and skip those that are gone.
  std::vector<TComponent*> snapshot = components_;
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    // The lookup compares addresses only, so a pointer freed earlier in the walk is not followed.
    if (std::find(components_.begin(), components_.end(), *it) != components_.end()) {
      (*it)->Notification(AComponent, Operation);
    }
  }
}

void TComponent::Destroying() {
  // Once an owner's call has marked the whole subtree, the destructors of its components return
  // here at once.
  if ((state_ & csDestroying) != 0) return;
  state_ |= csDestroying;
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::Loaded() {
  state_ &= ~csLoading;
}

void TComponent::SetDesigning(bool Value) {
  if (Value) {
    state_ |= csDesigning;
  } else {
    state_ &= ~csDesigning;
  }
  for (TComponent* c : components_) c->SetDesigning(Value);
}

// ---------------------------------------------------------------------------------------------
// TCollectionItem

TCollectionItem::~TCollectionItem() {
  // Delete and ~TCollection clear the link before freeing an item, so this branch serves an item
  // deleted directly while still in a collection.
  if (collection_ != nullptr) {
    // The collection holds this item in a unique_ptr: take it back without a second delete.
    collection_->RemoveItem(this).release();
  }
}

void TCollectionItem::SetCollection(TCollection* Value) {
  if (Value == collection_) return;
  std::unique_ptr<TCollectionItem> self;
  if (collection_ != nullptr) {
    // The old collection drops the item and reports the change before the new one appends it under
    // a new ID.
    self = collection_->RemoveItem(this);
  } else {
    // An item outside any collection is owned by its caller, who hands it over here.
    self.reset(this);
  }
  if (Value != nullptr) {
    Value->InsertItem(std::move(self), Value->Count());
  } else {
    self.release();
  }
}

int32_t TCollectionItem::Index() const {
  if (collection_ == nullptr) return -1;
  const auto& items = collection_->items_;
  // The position is searched for, not stored, so inserts and moves need no renumbering; the cost
  // grows with the number of items.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].get() == this) return static_cast<int32_t>(i);
  }
  return -1;
}

void TCollectionItem::SetIndex(int32_t Value) {
  if (collection_ == nullptr || Value == Index()) return;
  collection_->MoveItem(this, Value);
}

std::string TCollectionItem::GetDisplayName() const {
  return ClassName();
}

// The base ignores the text and only reports a change; a class that stores a name overrides this
// together with GetDisplayName.
void TCollectionItem::SetDisplayName(const std::string&) {
  Changed(false);
}

void TCollectionItem::Changed(bool AllItems) {
  // Changes made inside an update block are not reported one by one; the last EndUpdate covers
  // them with a single Update(nullptr).
  if (collection_ == nullptr || collection_->updateCount_ != 0) return;
  collection_->Update(AllItems ? nullptr : this);
}

TPersistent* TCollectionItem::GetOwner() const {
  return collection_;
}

// ---------------------------------------------------------------------------------------------
// TCollection

TCollection::TCollection(TCollectionItemClass ItemClass) : itemClass_(std::move(ItemClass)) {
  if (!itemClass_) throw EInvalidOperation("A collection needs an item class");
}

TCollection::~TCollection() {
  updateCount_ = 1;  // no Update calls into a collection being destroyed
  while (!items_.empty()) {
    std::unique_ptr<TCollectionItem> last = std::move(items_.back());
    items_.pop_back();
    // With the link cut, the item's destructor does not call back into this list.
    last->collection_ = nullptr;
  }
}

TCollectionItem* TCollection::Add() {
  return Insert(Count());
}

TCollectionItem* TCollection::Insert(int32_t Index) {
  // Checked before the item is made, since InsertItem does not check its index.
  if (Index < 0 || Index > Count()) ListIndexError(Index);
  std::unique_ptr<TCollectionItem> item = itemClass_();
  if (!item) throw EInvalidOperation("The collection's item class made no item");
  TCollectionItem* result = item.get();
  InsertItem(std::move(item), Index);
  return result;
}

void TCollection::Delete(int32_t Index) {
  TCollectionItem* item = Items(Index);
  // RemoveItem calls Update before the item is freed, so an override runs when the item is no
  // longer listed but still exists.
  std::unique_ptr<TCollectionItem> owned = RemoveItem(item);
  owned.reset();
}

void TCollection::Clear() {
  if (items_.empty()) return;
  // The block turns one Update per deleted item into one at the end. The handler closes it on an
  // exception too, or later changes would stay unreported.
  BeginUpdate();
  try {
    while (!items_.empty()) Delete(Count() - 1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) ListIndexError(Index);
  return items_[Index].get();
}

TCollectionItem* TCollection::FindItemID(int32_t ID) const {
  for (const auto& item : items_) {
    if (item->id_ == ID) return item.get();
  }
  return nullptr;
}

void TCollection::BeginUpdate() {
  ++updateCount_;
}

void TCollection::EndUpdate() {
  // An unmatched EndUpdate is ignored, so the count cannot go negative. In nested blocks 2 to 1
  // stays silent and 1 to 0 reports.
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) Changed();
}

void TCollection::Assign(TPersistent* Source) {
  // A nil Source fails the cast as well and gets the base's error.
  auto* source = dynamic_cast<TCollection*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Clearing would otherwise empty the source before it is copied.
  if (source == this) return;
  BeginUpdate();
  try {
    Clear();
    for (const auto& item : source->items_) Add()->Assign(item.get());
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::SetItemName(TCollectionItem*) {}

void TCollection::Changed() {
  if (updateCount_ == 0) Update(nullptr);
}

void TCollection::InsertItem(std::unique_ptr<TCollectionItem> Item, int32_t Index) {
  TCollectionItem* item = Item.get();
  items_.insert(items_.begin() + Index, std::move(Item));
  item->collection_ = this;
  // Clear does not reset the counter: after items 0, 1 and 2 are cleared, the next one gets 3, so
  // an old ID does not find a new item.
  item->id_ = nextId_++;
  SetItemName(item);
  Changed();
}

std::unique_ptr<TCollectionItem> TCollection::RemoveItem(TCollectionItem* Item) {
  auto it =
      std::find_if(items_.begin(), items_.end(),
                   [&](const std::unique_ptr<TCollectionItem>& P) { return P.get() == Item; });
  if (it == items_.end()) return nullptr;
  std::unique_ptr<TCollectionItem> owned = std::move(*it);
  items_.erase(it);
  owned->collection_ = nullptr;
  Changed();
  return owned;
}

void TCollection::MoveItem(TCollectionItem* Item, int32_t NewIndex) {
  if (NewIndex < 0 || NewIndex >= Count()) ListIndexError(NewIndex);
  // Item must belong to this collection, otherwise Index() gives -1 and the access below is out of
  // range.
  int32_t current = Item->Index();
  std::unique_ptr<TCollectionItem> owned = std::move(items_[current]);
  items_.erase(items_.begin() + current);
  // NewIndex is the final position, counted after the removal: moving A in A B C D to 2 leaves B C
  // D, then gives B C A D.
  items_.insert(items_.begin() + NewIndex, std::move(owned));
  Changed();
}
