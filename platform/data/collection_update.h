// Changes to a collection made inside its update bracket, so that the collection reports them
// once, at the end, whether they succeed or fail. Used by the definition collections and the
// parameter list.
#pragma once

#include "platform/rtl/classes.h"

// Calls Change between Collection's BeginUpdate and EndUpdate; EndUpdate runs on failure too,
// and the failure passes on.
template <class ChangeFn>
void WithinUpdate(TCollection& Collection, ChangeFn&& Change) {
  Collection.BeginUpdate();
  try {
    Change();
  } catch (...) {
    Collection.EndUpdate();
    throw;
  }
  Collection.EndUpdate();
}

// Calls Change inside the update bracket of Item's collection, or plainly when Item belongs to
// none: how a definition item copies itself so that its collection reports the copy once.
template <class ChangeFn>
void WithinItemUpdate(TCollectionItem& Item, ChangeFn&& Change) {
  if (Item.Collection() != nullptr) {
    WithinUpdate(*Item.Collection(), Change);
  } else {
    Change();
  }
}

// Adds an item of class Item inside Collection's update bracket and has Fill set it up; an item
// that Fill fails on is taken out again, so that a failed add leaves nothing behind.
template <class Item, class FillFn>
Item* AddFilledItem(TCollection& Collection, FillFn&& Fill) {
  Item* item = nullptr;
  WithinUpdate(Collection, [&] {
    item = static_cast<Item*>(Collection.Add());
    try {
      Fill(item);
    } catch (...) {
      Collection.Delete(item->Index());
      throw;
    }
  });
  return item;
}
