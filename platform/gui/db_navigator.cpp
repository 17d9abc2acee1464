/*
 * Builds a row of tool buttons that drives whatever dataset its data link points at. Notifications
 * from the link lead to UpdateButtons, which works out the enabled states afresh from the dataset
 * and the saved bookmark. Clicks go the other way, through BtnClick to the dataset, and finish
 * with the same update. The value of a TNavigateBtn is the common index for a button's look, its
 * place in the array and its action.
 */
#include "platform/gui/db_navigator.h"

#include <QHBoxLayout>

#include "platform/gui/slot_guard.h"
#include "platform/ui/ui.h"

namespace gui {

namespace {

struct TButtonLook {
  const char* Text;
  const char* Hint;
};

// The order must follow TNavigateBtn, since the constructor uses one index for the look, the
// object name and the action: entry 6 shows "+", is named "nav6" and runs nbInsert.
const TButtonLook kLooks[kNavigateButtonCount] = {
    {"|<", "First record"},   {"<<", "Prior page"},    {"<", "Prior record"},
    {">", "Next record"},     {">>", "Next page"},     {">|", "Last record"},
    {"+", "Insert record"},   {"-", "Delete record"},  {"^", "Edit record"},
    {"OK", "Post edit"},      {"X", "Cancel edit"},    {"R", "Refresh data"},
    {"B", "Bookmark record"}, {"GB", "Go to bookmark"}};

}  // namespace

class TDBNavigator::TLink : public TDataLink {
 public:
  explicit TLink(TDBNavigator& Navigator) : navigator_(Navigator) {}

 protected:
  void ActiveChanged() override { navigator_.UpdateButtons(); }
  void DataSetChanged() override { navigator_.UpdateButtons(); }
  void EditingChanged() override { navigator_.UpdateButtons(); }

 private:
  TDBNavigator& navigator_;
};

TDBNavigator::TDBNavigator(QWidget* Parent)
    : QWidget(Parent), link_(std::make_unique<TLink>(*this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  for (int i = 0; i < kNavigateButtonCount; ++i) {
    auto* button = new QToolButton(this);
    button->setText(kLooks[i].Text);
    button->setToolTip(kLooks[i].Hint);
    button->setStatusTip(kLooks[i].Hint);
    button->setObjectName(QString("nav%1").arg(i));
    connect(button, &QToolButton::clicked, this,
            Guarded([this, i](bool) { BtnClick(static_cast<TNavigateBtn>(i)); }));
    layout->addWidget(button);
    buttons_[static_cast<size_t>(i)] = button;
  }
  UpdateButtons();
}

TDBNavigator::~TDBNavigator() {
  // Detached while the buttons and the bookmark still exist, because a notification from the link
  // runs UpdateButtons, which reads both.
  link_->SetDataSource(nullptr);
}

TDataSource* TDBNavigator::DataSource() const {
  return link_->DataSource();
}

void TDBNavigator::SetDataSource(TDataSource* Source) {
  link_->SetDataSource(Source);
  // A bookmark belongs to the dataset it was taken from, so it is dropped before the buttons are
  // worked out again.
  bookmark_ = TBookmark();
  UpdateButtons();
}

void TDBNavigator::SetButtonVisible(TNavigateBtn Button, bool Visible) {
  buttons_[Button]->setVisible(Visible);
}

// Without an active dataset all the buttons go off. On the first of several records, with Bof set,
// the three backward buttons are off and the three forward ones on. Post and Cancel do not depend
// on the dataset being non-empty, only on its being edited.
void TDBNavigator::UpdateButtons() {
  TDataSet* dataset = link_->Active() ? link_->DataSet() : nullptr;
  bool active = dataset != nullptr;
  bool editing = active && (dataset->State() == dsEdit || dataset->State() == dsInsert);
  bool canModify = active && dataset->CanModify() && !link_->ReadOnly();
  bool empty = !active || dataset->IsEmpty();
  bool up = active && !dataset->Bof() && !empty;
  bool down = active && !dataset->Eof() && !empty;
  buttons_[nbFirst]->setEnabled(up);
  buttons_[nbPriorPage]->setEnabled(up);
  buttons_[nbPrior]->setEnabled(up);
  buttons_[nbNext]->setEnabled(down);
  buttons_[nbNextPage]->setEnabled(down);
  buttons_[nbLast]->setEnabled(down);
  buttons_[nbInsert]->setEnabled(canModify);
  buttons_[nbDelete]->setEnabled(canModify && !empty);
  buttons_[nbEdit]->setEnabled(canModify && !editing && !empty);
  buttons_[nbPost]->setEnabled(canModify && editing);
  buttons_[nbCancel]->setEnabled(canModify && editing);
  buttons_[nbRefresh]->setEnabled(active && !editing);
  buttons_[nbSaveBookmark]->setEnabled(active && !empty);
  buttons_[nbRestoreBookmark]->setEnabled(active && !bookmark_.Empty());
}

// Can be called without a click, so it looks for the dataset itself; it does not ask whether the
// button is enabled.
void TDBNavigator::BtnClick(TNavigateBtn Button) {
  TDataSet* dataset = link_->Active() ? link_->DataSet() : nullptr;
  if (dataset == nullptr) return;
  switch (Button) {
    case nbFirst:
      dataset->First();
      break;
    case nbPriorPage:
      dataset->MoveBy(-pageSize_);
      break;
    case nbPrior:
      dataset->Prior();
      break;
    case nbNext:
      dataset->Next();
      break;
    case nbNextPage:
      dataset->MoveBy(pageSize_);
      break;
    case nbLast:
      dataset->Last();
      break;
    case nbInsert:
      dataset->Insert();
      break;
    case nbDelete:
      if (Ui().MessageDlg("Delete record?", mtConfirmation, mbOKCancel) == mrOk) dataset->Delete();
      break;
    case nbEdit:
      dataset->Edit();
      break;
    case nbPost:
      dataset->Post();
      break;
    case nbCancel:
      dataset->Cancel();
      break;
    case nbRefresh:
      dataset->Refresh();
      break;
    case nbSaveBookmark:
      bookmark_ = dataset->GetBookmark();
      break;
    case nbRestoreBookmark:
      if (!bookmark_.Empty() && dataset->BookmarkValid(bookmark_)) dataset->GotoBookmark(bookmark_);
      break;
  }
  // Needed after saving a bookmark in particular: that changes only bookmark_, and the button
  // leading back to it depends on that.
  UpdateButtons();
}

}  // namespace gui
