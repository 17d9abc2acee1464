/*
 * Lets the user edit filter conditions and puts them on a dataset by chaining a handler in front
 * of its OnFilterRecord. Execute opens a window on a copy of the conditions; on OK the window
 * tries to compile them, and only then are they taken over and applied. ApplyFilter compiles them
 * again into a state shared with the installed handler, so later changes reach the handler already
 * in place. When no condition is left, the earlier handler is put back.
 */
#include "platform/gui/filter_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/ui/ui.h"

namespace gui {

// What the installed handler shares with the dialog: the conditions in force, whether the
// dialog still exists, and the filtering switch as it was before the handler came.
struct TFilterDialog::TState {
  // Replaced by ApplyFilter while the handler stays installed; every copy of the handler sees the
  // change through the shared pointer.
  TCompiledFilter Compiled;
  bool Alive = true;
  bool FilteredBefore = false;
};

// The dialog's OnFilterRecord: its conditions, then the handler it was put in front of.
struct TFilterDialog::THandler {
  // Shared ownership, because the dataset may keep the handler longer than the dialog lives.
  // Comparing this pointer also tells one dialog's handler from another's.
  std::shared_ptr<TState> State;
  TFilterRecordEvent Previous;

  // A record refused here never reaches the earlier handler; one that passes may still be refused
  // by it. With the dialog gone or no conditions, the earlier handler alone decides, and without
  // one Accept stays as the caller set it.
  void operator()(TDataSet* DataSet, bool& Accept) const {
    if (State->Alive && !State->Compiled.Empty()) {
      Accept = State->Compiled.Accept(*DataSet);
      if (!Accept) return;
    }
    if (Previous) Previous(DataSet, Accept);
  }
};

namespace {

// The dialog's window, editing a copy of the conditions.
class TFilterWindow : public QDialog {
 public:
  TFilterWindow(QWidget* Parent, TDataSet& DataSet, std::vector<TFieldCondition> Conditions)
      : QDialog(Parent), dataset_(DataSet), working_(std::move(Conditions)) {
    auto* outer = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    outer->addLayout(body);

    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Fields", this));
    fields_ = new QListWidget(this);
    fields_->setObjectName("FieldList");
    for (TField* field : DataSet.Fields()) {
      // A condition on a hidden field cannot be edited here, but it stays in working_ and is
      // handed back with the others unless everything is cleared.
      if (!field->Visible()) continue;
      auto* item = new QListWidgetItem(ToQString(field->DisplayName()), fields_);
      // The condition is tied to the field name; the item's text is only the display name.
      item->setData(Qt::UserRole, ToQString(field->FieldName()));
    }
    left->addWidget(fields_);
    body->addLayout(left);

    auto* right = new QVBoxLayout;
    auto* search = new QGroupBox("Search type", this);
    auto* searchLayout = new QVBoxLayout(search);
    start_ = AddRadio(search, searchLayout, "Match from start", "MatchStart");
    anywhere_ = AddRadio(search, searchLayout, "Match anywhere", "MatchAnywhere");
    exact_ = AddRadio(search, searchLayout, "Exact match", "MatchExact");
    caseSensitive_ = new QCheckBox("Case sensitive", search);
    caseSensitive_->setObjectName("CaseSensitive");
    searchLayout->addWidget(caseSensitive_);
    right->addWidget(search);

    auto* value = new QGroupBox("Field value", this);
    auto* valueLayout = new QFormLayout(value);
    // Radio buttons exclude one another within the same parent, so this pair needs a different
    // group box from the three match types.
    byValue_ = new QRadioButton("By value", value);
    byValue_->setObjectName("ByValue");
    byRange_ = new QRadioButton("By range", value);
    byRange_->setObjectName("ByRange");
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(byValue_);
    kinds->addWidget(byRange_);
    valueLayout->addRow(kinds);
    value_ = AddLine(value, valueLayout, "Value", "Value");
    min_ = AddLine(value, valueLayout, "From", "MinValue");
    max_ = AddLine(value, valueLayout, "To", "MaxValue");
    right->addWidget(value);
    auto* hint = new QLabel(
        "\"%\" stands for any characters; \"or\", \"and\" and \"null\" "
        "combine values.",
        this);
    hint->setWordWrap(true);
    right->addWidget(hint);
    right->addStretch();
    body->addLayout(right);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* clear = buttons->addButton("Clear All", QDialogButtonBox::ResetRole);
    clear->setObjectName("ClearAll");
    connect(clear, &QPushButton::clicked, this, Guarded([this](bool) { ClearAll(); }));
    connect(buttons, &QDialogButtonBox::accepted, this, Guarded([this] { Confirm(); }));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);

    connect(fields_, &QListWidget::currentRowChanged, this,
            Guarded([this](int Row) { SelectField(Row); }));
    connect(byValue_, &QRadioButton::toggled, this, [this](bool) { EnableValueEditors(); });
    // Fields show their mark as soon as a condition is typed.
    for (QLineEdit* line : {value_, min_, max_}) {
      // textEdited comes only from the user's typing, not from setText, so loading a field into
      // the editors does not store it back.
      connect(line, &QLineEdit::textEdited, this, [this](const QString&) { Store(); });
    }
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             start_, anywhere_, exact_, caseSensitive_, byValue_, byRange_}) {
      // Unlike textEdited, toggled is also sent when the code checks a button, which is why Store
      // looks at loading_.
      connect(button, &QAbstractButton::toggled, this, [this](bool) { Store(); });
    }
    // Must come after the connections: the change of row runs SelectField, which loads the first
    // field's condition into the editors.
    if (fields_->count() > 0) fields_->setCurrentRow(0);
    MarkFields();
    resize(520, 340);
  }

  const std::vector<TFieldCondition>& Working() const { return working_; }

  // Keeps what the editors show for the current field.
  void Store() {
    // While a field is being loaded the editors hold a mixture of the old field's values and the
    // new one's, and storing that would overwrite the new field's condition.
    if (current_.empty() || loading_) return;
    TFieldCondition condition;
    condition.FieldName = current_;
    condition.Match = exact_->isChecked()      ? TFilterMatch::kExact
                      : anywhere_->isChecked() ? TFilterMatch::kAnywhere
                                               : TFilterMatch::kStart;
    condition.CaseSensitive = caseSensitive_->isChecked();
    condition.ByRange = byRange_->isChecked();
    condition.Value = FromQString(value_->text());
    condition.MinValue = FromQString(min_->text());
    condition.MaxValue = FromQString(max_->text());
    auto it = Find(current_);
    // Only the chosen mode counts. Switching to "By value" with just "From" filled in removes the
    // condition, though the bound stays in its editor and is stored again if the user switches
    // back before leaving the field. A match type chosen without a value is not kept either.
    if (condition.Blank()) {
      if (it != working_.end()) working_.erase(it);
    } else if (it != working_.end()) {
      *it = condition;
    } else {
      working_.push_back(condition);
    }
    MarkFields();
  }

 private:
  QRadioButton* AddRadio(QWidget* Parent, QVBoxLayout* Layout, const char* Text, const char* Name) {
    auto* radio = new QRadioButton(Text, Parent);
    radio->setObjectName(Name);
    Layout->addWidget(radio);
    return radio;
  }

  QLineEdit* AddLine(QWidget* Parent, QFormLayout* Layout, const char* Label, const char* Name) {
    auto* line = new QLineEdit(Parent);
    line->setObjectName(Name);
    Layout->addRow(Label, line);
    return line;
  }

  std::vector<TFieldCondition>::iterator Find(const std::string& Name) {
    return std::find_if(working_.begin(), working_.end(),
                        [&Name](const TFieldCondition& C) { return C.FieldName == Name; });
  }

  void SelectField(int Row) {
    // Must run before current_ changes, since the editors still show the field being left.
    Store();
    loading_ = true;
    QListWidgetItem* item = fields_->item(Row);
    // The row is -1 when nothing is selected; current_ is then empty, which keeps Store from
    // writing anything.
    current_ = item == nullptr ? std::string() : FromQString(item->data(Qt::UserRole).toString());
    TFieldCondition shown;
    auto it = Find(current_);
    if (it != working_.end()) shown = *it;
    // Qt ignores unchecking the checked button of an exclusive set; it goes off when another one
    // is checked. Exactly one of these three calls passes true, so the order does not matter, and
    // the same goes for the range and value pair below.
    start_->setChecked(shown.Match == TFilterMatch::kStart);
    anywhere_->setChecked(shown.Match == TFilterMatch::kAnywhere);
    exact_->setChecked(shown.Match == TFilterMatch::kExact);
    caseSensitive_->setChecked(shown.CaseSensitive);
    byRange_->setChecked(shown.ByRange);
    byValue_->setChecked(!shown.ByRange);
    value_->setText(ToQString(shown.Value));
    min_->setText(ToQString(shown.MinValue));
    max_->setText(ToQString(shown.MaxValue));
    loading_ = false;
    EnableValueEditors();
  }

  void EnableValueEditors() {
    bool range = byRange_->isChecked();
    value_->setEnabled(!range);
    min_->setEnabled(range);
    max_->setEnabled(range);
  }

  // Fields with a condition show in bold.
  void MarkFields() {
    for (int i = 0; i < fields_->count(); ++i) {
      QListWidgetItem* item = fields_->item(i);
      QFont font = item->font();
      font.setBold(Find(FromQString(item->data(Qt::UserRole).toString())) != working_.end());
      item->setFont(font);
    }
  }

  void ClearAll() {
    working_.clear();
    // SelectField starts with Store, which would put back the condition still shown in the editors
    // if current_ were not emptied first.
    current_.clear();
    SelectField(fields_->currentRow());
  }

  // Compiles only to find values that do not convert; the result is thrown away. On such a value
  // the window stays open with everything typed still in it.
  void Confirm() {
    Store();
    try {
      TCompiledFilter::Compile(dataset_, working_);
    } catch (const EFilterValueError& Error) {
      Ui().MessageDlg(Error.Message(), mtError, MsgDlgButton(mbOK));
      return;
    }
    accept();
  }

  TDataSet& dataset_;
  std::vector<TFieldCondition> working_;
  std::string current_;
  // Set while SelectField fills the editors, to hold off Store.
  bool loading_ = false;
  QListWidget* fields_ = nullptr;
  QRadioButton* start_ = nullptr;
  QRadioButton* anywhere_ = nullptr;
  QRadioButton* exact_ = nullptr;
  QCheckBox* caseSensitive_ = nullptr;
  QRadioButton* byValue_ = nullptr;
  QRadioButton* byRange_ = nullptr;
  QLineEdit* value_ = nullptr;
  QLineEdit* min_ = nullptr;
  QLineEdit* max_ = nullptr;
};

}  // namespace

TFilterDialog::TFilterDialog(QWidget* Parent)
    : parent_(Parent), state_(std::make_shared<TState>()) {}

TFilterDialog::~TFilterDialog() {
  // A handler kept by the dataset (or saved away with its filter) lets every record through.
  state_->Alive = false;
}

TDataSet* TFilterDialog::DataSet() const {
  return dataSource_ == nullptr ? nullptr : dataSource_->DataSet();
}

// Blank conditions are dropped, and the dataset is not touched until ApplyFilter.
void TFilterDialog::SetConditions(const std::vector<TFieldCondition>& Conditions) {
  conditions_.clear();
  for (const TFieldCondition& condition : Conditions) {
    if (!condition.Blank()) conditions_.push_back(condition);
  }
}

// Empties only the list; the dataset goes on filtering by the old conditions until ApplyFilter is
// called.
void TFilterDialog::ClearFilter() {
  conditions_.clear();
}

void TFilterDialog::ApplyFilter() {
  TDataSet* dataset = DataSet();
  if (dataset == nullptr) return;
  // Comes first because it may throw, and at this point neither the dataset nor the shared state
  // has been changed.
  TCompiledFilter compiled = TCompiledFilter::Compile(*dataset, conditions_);
  TFilterRecordEvent current = dataset->OnFilterRecord();
  const THandler* ours = current.target<THandler>();
  // A handler of the same type from another dialog is treated like any foreign one: it is kept as
  // Previous and called after this dialog's own.
  if (ours != nullptr && ours->State != state_) ours = nullptr;
  if (compiled.Empty()) {
    // Done even when this dialog's handler is not the outermost one: if another has been put in
    // front of it, it stays in the chain and just passes records on.
    state_->Compiled = TCompiledFilter();
    if (ours != nullptr) {
      TFilterRecordEvent previous = ours->Previous;
      dataset->SetOnFilterRecord(previous);
      // Filtering stays on if it was on before the handler came, or if the dataset has a filter
      // expression that still needs it.
      dataset->SetFiltered(state_->FilteredBefore || !dataset->Filter().empty());
    }
  } else {
    // The new conditions must be in the shared state before the handler is set, so that any
    // filtering this starts already uses them.
    state_->Compiled = std::move(compiled);
    if (ours == nullptr) {
      // Read only when the handler is first installed. On a later call the switch is already on
      // because of this dialog, and reading it then would lose the original setting.
      state_->FilteredBefore = dataset->Filtered();
      dataset->SetOnFilterRecord(THandler{state_, current});
    } else {
      // The same handler again, so that the dataset filters anew with the new conditions.
      dataset->SetOnFilterRecord(current);
    }
    dataset->SetFiltered(true);
  }
  if (dataset->Active()) dataset->First();
}

// Returns true only when the conditions were confirmed and applied. A dataset that was closed is
// opened for the window and stays open even if the user cancels.
bool TFilterDialog::Execute() {
  TDataSet* dataset = DataSet();
  if (dataset == nullptr) return false;
  if (!dataset->Active()) dataset->Open();
  TFilterWindow window(parent_, *dataset, conditions_);
  window.setWindowTitle(ToQString(caption_));
  // Runs once the window is fully built and before it is shown, so the callback can still adjust
  // its controls.
  if (OnInitDialog) OnInitDialog(window);
  if (window.exec() != QDialog::Accepted) return false;
  std::vector<TFieldCondition> previous = conditions_;
  SetConditions(window.Working());
  try {
    ApplyFilter();
  } catch (...) {
    // If applying fails, the dialog's list goes back to the earlier conditions, so the next
    // Execute does not start from ones that failed.
    conditions_ = previous;
    throw;
  }
  return true;
}

}  // namespace gui
