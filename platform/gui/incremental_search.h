// TIncrementalSearch: a line editor that moves a dataset to the first record matching what the
// user has typed so far.
//
// With an index search installed (OnFindNearest, which answers false when the dataset has no
// active index to search), the typed text goes to the nearest key of the active index;
// otherwise the search field is located by a partial, case-insensitive match (the dataset stays
// where it was when nothing matches). With the delay on, the search runs 500 ms after the last
// keystroke instead of at each one.
//
// Owned by its parent widget; the data source is not owned. User-interface thread only; a
// failing search goes to the application's exception handler.
#pragma once

#include <QLineEdit>
#include <QTimer>
#include <functional>
#include <string>

#include "platform/data/data_source.h"

namespace gui {

class TIncrementalSearch : public QLineEdit {
 public:
  static constexpr int kSearchDelayMs = 500;

  explicit TIncrementalSearch(QWidget* Parent = nullptr);

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* Source) { dataSource_ = Source; }
  // The field a located search compares; empty: the dataset's first field.
  const std::string& SearchField() const { return searchField_; }
  void SetSearchField(const std::string& Name) { searchField_ = Name; }
  bool Delayed() const { return delayed_; }
  void SetDelayed(bool Value) { delayed_ = Value; }
  // What is typed turns into upper case (before the search sees it).
  bool UpperCase() const { return upperCase_; }
  void SetUpperCase(bool Value);

  // Searches the text now; true when a record was found (always true after an index search).
  bool SearchNow();
  // A delayed search is waiting for its time.
  bool SearchPending() const { return timer_.isActive(); }

  // Searches the active index for the nearest key; false when there is no index to search.
  std::function<bool(const std::string& Text)> OnFindNearest;

 private:
  void TextEdited();

  TDataSource* dataSource_ = nullptr;
  std::string searchField_;
  bool delayed_ = false;
  bool upperCase_ = false;
  QTimer timer_;
};

}  // namespace gui
