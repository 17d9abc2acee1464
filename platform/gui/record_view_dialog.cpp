#include "platform/gui/record_view_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "platform/data/dataset.h"
#include "platform/data/db_errors.h"
#include "platform/data/field.h"
#include "platform/gui/date_entry.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/rich_edit.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/typed_input.h"
#include "platform/gui/window_fit.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"

namespace gui {

namespace {

bool IsDateField(TField* Field) {
  return Field->DataType() == ftDate || Field->DataType() == ftDateTime;
}

// The widest a dialog of rows grows to show its rows whole.
constexpr int kMaxRowsWidth = 1200;

QDate ToQDate(double Value) {
  uint16_t year = 0, month = 0, day = 0;
  DecodeDate(Value, year, month, day);
  return QDate(year, month, day);
}

// One labelled editor of the window.
struct TEditor {
  std::string FieldName;
  // The text editor; for a date with the date picker, the picker's own.
  QLineEdit* Line = nullptr;
  QCheckBox* Check = nullptr;
  TDateEntry* Date = nullptr;
  TDBRichEdit* Memo = nullptr;
  bool KeptReadOnly = false;
};

// The window: the editors follow the current record through a data link.
class TWindow : public QDialog {
 public:
  TWindow(QWidget* Parent, TDataSource& Source, uint32_t Options,
          const std::vector<std::string>& Names, const std::vector<TRecordViewRow>& Rows)
      : QDialog(Parent), link_(*this) {
    auto* outer = new QVBoxLayout(this);
    auto* area = new QScrollArea(this);
    area->setWidgetResizable(true);
    auto* inner = new QWidget(area);
    area->setWidget(inner);
    outer->addWidget(area);
    TDataSet* dataset = Source.DataSet();
    if (!Rows.empty()) {
      // Each row's fields side by side, a label before each editor.
      auto* rows = new QVBoxLayout(inner);
      for (const TRecordViewRow& row : Rows) {
        auto* line = new QHBoxLayout;
        for (const TRecordViewField& shown : row) {
          TField* field = dataset->FieldByName(shown.FieldName);
          QWidget* editor = AddEditor(field, Source, Options, shown.ReadOnly, inner);
          auto* label = new QLabel(
              ToQString(shown.Label.empty() ? field->DisplayName() : shown.Label), inner);
          label->setBuddy(editor);
          line->addWidget(label);
          line->addWidget(editor, IsMemoType(field->DataType()) ? 1 : 0);
        }
        line->addStretch();
        rows->addLayout(line);
      }
      rows->addStretch();
      // Wide enough for its longest row (up to a screen's width), not scrolled sideways.
      area->setMinimumWidth(std::min(inner->sizeHint().width() + 2 * area->frameWidth() +
                                         area->verticalScrollBar()->sizeHint().width(),
                                     kMaxRowsWidth));
    } else {
      auto* form = new QFormLayout(inner);
      std::vector<TField*> fields;
      if (Names.empty()) {
        for (TField* field : dataset->Fields()) {
          if (field->Visible()) fields.push_back(field);
        }
      } else {
        for (const std::string& name : Names) fields.push_back(dataset->FieldByName(name));
      }
      for (TField* field : fields) {
        form->addRow(ToQString(field->DisplayName() + ":"),
                     AddEditor(field, Source, Options, false, inner));
      }
    }
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, Guarded([this] { Confirm(); }));
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons_);
    link_.SetDataSource(&Source);
    Load();
  }

  ~TWindow() override {
    // An editor holding the focus loses it as it is deleted with the window, after this
    // window's own parts are gone: its end of editing must not reach them.
    for (const TEditor& editor : editors_) {
      if (editor.Line != nullptr) QObject::disconnect(editor.Line, nullptr, this, nullptr);
    }
    link_.SetDataSource(nullptr);
  }

  // Cancel, Escape and closing the window.
  void reject() override {
    done_ = true;
    GuardSlot([this] {
      TDataSet* dataset = link_.Active() ? link_.DataSet() : nullptr;
      if (dataset != nullptr && (dataset->State() == dsEdit || dataset->State() == dsInsert)) {
        dataset->Cancel();
      }
    });
    QDialog::reject();
  }

 private:
  // Makes the field's editor under Parent and keeps it; KeptReadOnly: the dialog does not let
  // the field change.
  QWidget* AddEditor(TField* Field, TDataSource& Source, uint32_t Options, bool KeptReadOnly,
                     QWidget* Parent) {
    TEditor editor;
    editor.FieldName = Field->FieldName();
    editor.KeptReadOnly = KeptReadOnly;
    QWidget* widget = nullptr;
    const bool readOnly = KeptReadOnly || !Field->CanModify();
    if (Field->DataType() == ftBoolean) {
      editor.Check = new QCheckBox(Parent);
      editor.Check->setEnabled(!readOnly);
      connect(editor.Check, &QCheckBox::clicked, this,
              Guarded([this, name = editor.FieldName](bool On) { WriteBoolean(name, On); }));
      widget = editor.Check;
    } else if (IsDateField(Field) && (Options & TRecordViewDialog::kDatePickerOption) != 0) {
      // Typed freely, as the line editors are, with a calendar to pick a day from.
      editor.Date = new TDateEntry(Parent);
      editor.Date->setDisplayFormat(ToQString(CurrentFormatSettings()->ShortDateFormat));
      editor.Line = editor.Date->lineEdit();
      editor.Line->setReadOnly(readOnly);
      editor.Date->OnCalendarClicked =
          Guarded([this, name = editor.FieldName](const QDate&) { WriteLine(name, true); });
      FollowLine(editor.Line, editor.FieldName);
      widget = editor.Date;
    } else if (IsMemoType(Field->DataType())) {
      editor.Memo = new TDBRichEdit(Parent);
      editor.Memo->SetWordWrap(true);
      editor.Memo->setMinimumHeight(4 * fontMetrics().height());
      editor.Memo->SetDataSource(&Source);
      editor.Memo->SetDataField(editor.FieldName);
      // The editor follows the field's own read-only switch; kept read-only, it takes no input.
      if (KeptReadOnly) editor.Memo->setEnabled(false);
      widget = editor.Memo;
    } else {
      editor.Line = new QLineEdit(Parent);
      editor.Line->setReadOnly(readOnly);
      // A text stops at its field's size; a date or amount is judged when it is written.
      PrepareFieldEditor(*editor.Line, *Field);
      FollowLine(editor.Line, editor.FieldName);
      widget = editor.Line;
    }
    widget->setObjectName(ToQString(editor.FieldName));
    editors_.push_back(editor);
    return widget;
  }

  class TLink : public TDataLink {
   public:
    explicit TLink(TWindow& Window) : window_(Window) {}

   protected:
    void ActiveChanged() override { window_.Load(); }
    void RecordChanged(TField* Field) override {
      (void)Field;
      window_.Load();
    }
    void UpdateData() override { window_.WritePending(); }

   private:
    TWindow& window_;
  };

  TField* FieldOf(const std::string& Name) {
    TDataSet* dataset = link_.Active() ? link_.DataSet() : nullptr;
    return dataset == nullptr ? nullptr : dataset->FindField(Name);
  }

  // Shows the current record in the editors.
  void Load() {
    if (writing_) return;
    loading_ = true;
    for (TEditor& editor : editors_) {
      TField* field = FieldOf(editor.FieldName);
      if (editor.Check != nullptr) {
        editor.Check->setChecked(field != nullptr && !field->IsNull() && field->AsBoolean());
      } else if (editor.Line != nullptr) {
        if (editor.Date != nullptr && field != nullptr && !field->IsNull()) {
          editor.Date->setDate(ToQDate(field->AsDateTime()), false);
        }
        editor.Line->setText(field == nullptr ? QString() : ToQString(field->Text()));
        editor.Line->setModified(false);
      }
    }
    loading_ = false;
  }

  // Runs a write to the record with the dataset in edit mode.
  void Write(const std::string& Name, const std::function<void(TField&)>& Apply) {
    if (loading_) return;
    TField* field = FieldOf(Name);
    if (field == nullptr || !field->CanModify() || KeptReadOnly(Name)) return;
    writing_ = true;
    try {
      if (link_.Edit()) Apply(*field);
    } catch (...) {
      writing_ = false;
      throw;
    }
    writing_ = false;
  }

  void WriteBoolean(const std::string& Name, bool On) {
    Write(Name, [On](TField& Field) { Field.SetAsBoolean(On); });
  }

  // Writes the editor's text to the field when the user changed it (or Picked it from the
  // calendar).
  void WriteLine(const std::string& Name, bool Picked = false) {
    for (TEditor& editor : editors_) {
      if (editor.FieldName != Name || editor.Line == nullptr ||
          !(Picked || editor.Line->isModified())) {
        continue;
      }
      std::string text = FromQString(editor.Line->text());
      // What is no date or number is refused as typed; the editor keeps it to be mended.
      if (TField* field = FieldOf(Name)) {
        const std::string refusal = FieldTextRefusal(*field, text);
        if (!refusal.empty() && field->CanModify() && !KeptReadOnly(Name)) {
          editor.Line->setFocus();
          throw EDatabaseError(refusal);
        }
      }
      Write(Name, [&text](TField& Field) { Field.SetText(text); });
      editor.Line->setModified(false);
    }
  }

  // An editor's editing finished: its text is written (or refused) unless OK is on its way,
  // which writes what is pending, or the dialog is ending. So Enter (which presses OK) and a
  // click on OK or Cancel (whose button takes the focus first) leave it to OK or drop it, as do
  // a message box opening over the window (the refusal's own) and the window going once it is
  // answered: a text is refused once, with one box, a text that Cancel drops is never refused,
  // and a cancelled record stays as it was. A menu of the window (a popup) has it written first, as
  // leaving the editor for another one does, since its command may change the record.
  void FinishLine(const std::string& Name) {
    if (std::exchange(entered_, false) || done_) return;
    if (QApplication::activePopupWidget() == nullptr) {
      const QWidget* modal = QApplication::activeModalWidget();
      if (modal != nullptr && modal != this) return;
      const QWidget* focus = focusWidget();
      if (focus != nullptr && buttons_->isAncestorOf(focus)) return;
    }
    WriteLine(Name);
  }

  // Connects the line editor's end of editing, Enter first: Enter presses OK after it.
  void FollowLine(QLineEdit* Line, const std::string& Name) {
    connect(Line, &QLineEdit::returnPressed, this, [this] { entered_ = true; });
    connect(Line, &QLineEdit::editingFinished, this,
            Guarded([this, Name] { FinishLine(Name); }));
  }

  bool KeptReadOnly(const std::string& Name) const {
    for (const TEditor& editor : editors_) {
      if (editor.FieldName == Name && editor.KeptReadOnly) return true;
    }
    return false;
  }

  void WritePending() {
    for (TEditor& editor : editors_) {
      if (editor.Line != nullptr && editor.Line->isModified()) WriteLine(editor.FieldName);
      if (editor.Memo != nullptr && !editor.KeptReadOnly) editor.Memo->UpdateRecord();
    }
  }

  // OK: what is pending goes to the record, which is posted; a failure keeps the dialog.
  void Confirm() {
    entered_ = false;
    WritePending();
    TDataSet* dataset = link_.Active() ? link_.DataSet() : nullptr;
    if (dataset != nullptr && (dataset->State() == dsEdit || dataset->State() == dsInsert)) {
      dataset->Post();
    }
    done_ = true;
    accept();
  }

  TLink link_;
  std::vector<TEditor> editors_;
  QDialogButtonBox* buttons_ = nullptr;
  // Enter was pressed in an editor: its end of editing leaves the text to OK.
  bool entered_ = false;
  // The dialog was answered (OK took the record, or it was cancelled).
  bool done_ = false;
  bool loading_ = false;
  bool writing_ = false;
};

}  // namespace

TRecordViewDialog::TRecordViewDialog(QWidget* Parent) : parent_(Parent) {}

TRecordViewDialog::~TRecordViewDialog() {
  delete window_.data();
}

QDialog* TRecordViewDialog::Window() const {
  return window_.data();
}

bool TRecordViewDialog::Execute() {
  if (dataSource_ == nullptr || dataSource_->DataSet() == nullptr) return false;
  if (!dataSource_->DataSet()->Active()) dataSource_->DataSet()->Open();
  delete window_.data();
  auto* window = new TWindow(parent_, *dataSource_, options_, fieldNames_, rows_);
  window_ = window;
  window->setWindowTitle(ToQString(caption_));
  window->resize(std::max(window->sizeHint().width(), 360),
                 std::min(window->sizeHint().height() + 20, 600));
  // Its caption whole in the title bar, the whole dialog on its screen.
  FitWindow(*window);
  if (OnInitDialog) OnInitDialog(*window);
  if (!modal_) {
    QObject::connect(window, &QDialog::finished, window, &QObject::deleteLater);
    window->show();
    return true;
  }
  int result = window->exec();
  delete window_.data();
  return result == QDialog::Accepted;
}

}  // namespace gui
