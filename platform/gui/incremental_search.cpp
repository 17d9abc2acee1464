/*
 * Moves a dataset to the first match as the user types. An edit goes to TextEdited, which calls
 * SearchNow at once or restarts the timer that will; SearchNow asks OnFindNearest first and falls
 * back on Locate. Both ways end quietly when there is no open dataset or no text.
 */
#include "platform/gui/incremental_search.h"

#include <QValidator>

#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"

namespace gui {

namespace {

// Accepts every text, turned into upper case as it is typed.
class TUpperCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& Input, int& /*Position*/) const override {
    Input = Input.toUpper();
    return Acceptable;
  }
};

}  // namespace

TIncrementalSearch::TIncrementalSearch(QWidget* Parent) : QLineEdit(Parent) {
  timer_.setSingleShot(true);
  timer_.setInterval(kSearchDelayMs);
  connect(&timer_, &QTimer::timeout, this, [this] { GuardSlot([this] { SearchNow(); }); });
  // textEdited comes only from the user's typing, so text set by code, as in SetUpperCase, starts
  // no search.
  connect(this, &QLineEdit::textEdited, this, Guarded([this](const QString&) { TextEdited(); }));
}

void TIncrementalSearch::SetUpperCase(bool Value) {
  if (Value == upperCase_) return;
  upperCase_ = Value;
  const QValidator* old = validator();
  setValidator(Value ? new TUpperCaseValidator(this) : nullptr);
  // Deleted only after the editor has let go of it.
  delete old;
  if (Value) setText(text().toUpper());
}

void TIncrementalSearch::TextEdited() {
  if (delayed_) {
    timer_.start();
    return;
  }
  SearchNow();
}

bool TIncrementalSearch::SearchNow() {
  // Cancels a waiting delayed search, which would otherwise repeat this one.
  timer_.stop();
  TDataSet* dataset = dataSource_ == nullptr ? nullptr : dataSource_->DataSet();
  std::string text = FromQString(this->text());
  if (dataset == nullptr || !dataset->Active() || text.empty()) return false;
  if (OnFindNearest && OnFindNearest(text)) return true;
  std::string field = searchField_;
  if (field.empty()) {
    if (dataset->FieldCount() == 0) return false;
    field = dataset->Fields()[0]->FieldName();
  }
  return dataset->Locate(field, Variant(text), {loCaseInsensitive, loPartialKey});
}

}  // namespace gui
