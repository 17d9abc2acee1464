// TDBNavigator: the row of buttons that moves through a dataset and edits it: first, prior
// page, prior, next, next page, last, insert, delete, edit, post, cancel, refresh, bookmark and
// back to the bookmark. Each button is enabled by the dataset's state and place; any may be
// hidden; the data source can be switched at any time. Delete asks first.
//
// Owned by its parent widget; the data source is not owned. User-interface thread only; a
// failing button hands its exception to the application's exception handler.
#pragma once

#include <QToolButton>
#include <QWidget>
#include <array>
#include <memory>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"

namespace gui {

enum TNavigateBtn {
  nbFirst,
  nbPriorPage,
  nbPrior,
  nbNext,
  nbNextPage,
  nbLast,
  nbInsert,
  nbDelete,
  nbEdit,
  nbPost,
  nbCancel,
  nbRefresh,
  nbSaveBookmark,
  nbRestoreBookmark
};
inline constexpr int kNavigateButtonCount = 14;

class TDBNavigator : public QWidget {
 public:
  explicit TDBNavigator(QWidget* Parent = nullptr);
  ~TDBNavigator() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Source);
  // Records a page button moves.
  void SetPageSize(int Value) { pageSize_ = std::max(1, Value); }
  void SetButtonVisible(TNavigateBtn Button, bool Visible);
  QToolButton* Button(TNavigateBtn Button) const { return buttons_[Button]; }
  bool ButtonEnabled(TNavigateBtn Button) const { return buttons_[Button]->isEnabled(); }
  // Runs a button's action as a click does.
  void BtnClick(TNavigateBtn Button);
  void UpdateButtons();

 private:
  class TLink;
  std::unique_ptr<TLink> link_;
  std::array<QToolButton*, kNavigateButtonCount> buttons_{};
  TBookmark bookmark_;
  int pageSize_ = 10;
};

}  // namespace gui
