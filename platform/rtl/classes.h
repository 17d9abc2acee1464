// The runtime's object model: persistent objects that copy themselves onto each other,
// components that own other components and tell each other when one goes away, and
// collections of items that belong to them.
//
// None of these classes is thread-safe: components and collections belong to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The root of the runtime's classes: a polymorphic object that knows its class name. Events
// pass their sender as a TObject.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // The class name of the object's dynamic type, without namespaces (for messages).
  std::string ClassName() const;
};

// An event that only names its sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// An object that can copy its state from another (Assign) or onto another (AssignTo).
class TPersistent : public TObject {
 public:
  // Copies Source's state into this object. The base asks Source to assign itself to this
  // (AssignTo); a nil Source, or a pair neither side knows, raises EConvertError
  // "Cannot assign a %s to a %s" with the two class names ("nil" for a nil Source).
  virtual void Assign(TPersistent* Source);

 protected:
  // Copies this object's state into Dest; the base raises the assign error.
  virtual void AssignTo(TPersistent* Dest);
  // The object that owns this one, when it has one (a collection's owner, an item's
  // collection); nil in the base.
  virtual TPersistent* GetOwner() const { return nullptr; }

  // Raises EConvertError "Cannot assign a <Source> to a <this>".
  [[noreturn]] void AssignError(TPersistent* Source);
};

enum TOperation { opInsert, opRemove };

// Bits of TComponent::ComponentState.
using TComponentState = uint32_t;
constexpr TComponentState csLoading = 0x01;
constexpr TComponentState csDesigning = 0x02;
constexpr TComponentState csDestroying = 0x04;

// A named object with an owner. The owner owns its components: it frees them (the last
// created first) when it is freed, and a component that is freed first leaves its owner's
// list. Components are created with new and freed with delete.
//
// Notification(AComponent, Operation) tells a component that AComponent has joined
// (opInsert) or is leaving (opRemove). The owner hears about its components and passes the
// message on to every component it owns; a component outside that family hears about
// another only after FreeNotification. Because the C++ object is not complete while it is
// being built or destroyed, a receiver may only compare AComponent's address with the ones
// it holds (and forget it on opRemove); it must not call it or cast it.
//
// Failures: a name that is not an identifier raises EComponentError "'%s' is not a valid
// component name"; a name already used by another component of the same owner (ignoring
// case) raises EComponentError "A component named %s already exists". The name is then
// unchanged.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& NewName);

  int32_t ComponentCount() const { return static_cast<int32_t>(components_.size()); }
  // The owned components in creation order; a bad index raises EListError.
  TComponent* Components(int32_t Index) const;
  // The owned component of that name (ignoring case); nil when none or the name is empty.
  TComponent* FindComponent(const std::string& AName) const;

  // Takes AComponent from its current owner into this one's list. Taking in this component
  // itself or one of its owners raises EComponentError.
  void InsertComponent(TComponent* AComponent);
  // Takes AComponent out of this one's list without freeing it; it then has no owner.
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, the last created first.
  void DestroyComponents();

  // Asks to hear (Notification with opRemove) when AComponent is freed; AComponent also
  // hears when this one is freed. Components of the same owner hear of each other anyway.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  TComponentState ComponentState() const { return state_; }
  // Marks this component and the ones it owns as being destroyed. A derived destructor that
  // must still see its owned components leave calls it and DestroyComponents() first.
  void Destroying();
  // Marks this component as being loaded (its properties are set before they take effect).
  void BeginLoading() { state_ |= csLoading; }
  // Ends loading: calls Loaded, which lets the component act on its properties.
  void EndLoading() { Loaded(); }
  // Marks or clears the design state of this component and the ones it owns.
  void SetDesigning(bool Value);

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Called when loading ends; the base clears csLoading. Overrides call the base first.
  virtual void Loaded();
  TPersistent* GetOwner() const override { return owner_; }

 private:
  void ValidateRename(TComponent* AComponent, const std::string& NewName) const;
  void LinkFreeNotification(TComponent* AComponent);
  void UnlinkFreeNotification(TComponent* AComponent);

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;    // owned
  std::vector<TComponent*> freeNotifies_;  // not owned; the links are kept on both sides
  TComponentState state_ = 0;
};

class TCollection;

// One item of a TCollection, which owns it. An item joins a collection through the
// collection's Add or Insert (built by the collection's item class) or SetCollection; freeing
// an item takes it out of its collection.
class TCollectionItem : public TPersistent {
 public:
  TCollectionItem() = default;
  ~TCollectionItem() override;

  TCollection* Collection() const { return collection_; }
  // Moves the item into another collection (nil: out of any; the caller then owns it). An item
  // outside any collection must have been made with new: the collection takes it over.
  void SetCollection(TCollection* Value);
  // A number unique within the collection, given when the item joins it.
  int32_t ID() const { return id_; }
  // The item's position in its collection, -1 outside one.
  int32_t Index() const;
  // Moves the item to another position; a bad index raises EListError.
  virtual void SetIndex(int32_t Value);
  // The name shown for the item; the base returns the class name.
  std::string DisplayName() const { return GetDisplayName(); }
  virtual void SetDisplayName(const std::string& Value);

 protected:
  virtual std::string GetDisplayName() const;
  // Tells the collection that this item (or, with AllItems, every item) changed.
  void Changed(bool AllItems);
  TPersistent* GetOwner() const override;

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int32_t id_ = 0;
};

// Makes a new item of a collection's item class.
using TCollectionItemClass = std::function<std::unique_ptr<TCollectionItem>()>;

template <class T>
TCollectionItemClass ItemClassOf() {
  return [] { return std::make_unique<T>(); };
}

// An ordered collection that owns its items. Every change (an item added, removed, moved or
// changed) calls Update (nil: the whole collection changed) unless BeginUpdate is in force;
// the last EndUpdate then calls Update once with nil.
class TCollection : public TPersistent {
 public:
  explicit TCollection(TCollectionItemClass ItemClass);
  ~TCollection() override;

  // New items of the item class, at the end or before position Index (0..Count).
  TCollectionItem* Add();
  TCollectionItem* Insert(int32_t Index);
  // Frees the item at Index.
  void Delete(int32_t Index);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // A bad index raises EListError "List index out of bounds (%d)".
  TCollectionItem* Items(int32_t Index) const;
  // The item with that ID, nil when none.
  TCollectionItem* FindItemID(int32_t ID) const;

  virtual void BeginUpdate();
  virtual void EndUpdate();
  int32_t UpdateCount() const { return updateCount_; }

  // The collection's owner (GetOwner), nil for a plain collection.
  TPersistent* Owner() const { return GetOwner(); }

  // Replaces the items with copies of a collection's items (each new item Assigns from the
  // source item); any other source goes to the base.
  void Assign(TPersistent* Source) override;

 protected:
  // Called after each change outside BeginUpdate/EndUpdate; Item is the changed item, or nil
  // when the collection as a whole changed.
  virtual void Update(TCollectionItem* Item);
  // Called when an item joins the collection, to give it a name where the owner wants one.
  virtual void SetItemName(TCollectionItem* Item);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(std::unique_ptr<TCollectionItem> Item, int32_t Index);
  std::unique_ptr<TCollectionItem> RemoveItem(TCollectionItem* Item);
  void MoveItem(TCollectionItem* Item, int32_t NewIndex);

  TCollectionItemClass itemClass_;
  std::vector<std::unique_ptr<TCollectionItem>> items_;
  int32_t nextId_ = 0;
  int32_t updateCount_ = 0;
};

// A collection that knows its owner (which does not own it by this link).
class TOwnedCollection : public TCollection {
 public:
  TOwnedCollection(TPersistent* AOwner, TCollectionItemClass ItemClass)
      : TCollection(std::move(ItemClass)), owner_(AOwner) {}

 protected:
  TPersistent* GetOwner() const override { return owner_; }

 private:
  TPersistent* owner_;
};
